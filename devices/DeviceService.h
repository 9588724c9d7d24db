#pragma once
#include <QObject>
#include <memory>

class ServerCore;
class DeviceOutlets;
class VantorServer;

// Vantor II, Tolva, Airlink and the FleetSync/NXDN link: one server object each,
// built on the core's socket arrays and slot tables.
class DeviceService : public QObject {
    Q_OBJECT
public:
    explicit DeviceService(ServerCore &core);
    ~DeviceService() override;

    void InitVantorTables();     // VantorUnits and VantorLoginQueue at startup
    void HandshakeWalk();        // tmr_Handshake
    void SendVantorKeepAlives(); // every tenth watchdog tick
    void VantorIdleCheck();      // every watchdog tick while keep-alive is on

    VantorServer &vantor() { return *vantor_; }

    // Replaces where device traffic goes (tests record it); null restores the default.
    void setOutlets(std::unique_ptr<DeviceOutlets> outlets);
    DeviceOutlets &outlets() { return *outlets_; }

private:
    ServerCore &core_;
    std::unique_ptr<DeviceOutlets> ownedOutlets_;
    DeviceOutlets *outlets_ = nullptr;
    std::unique_ptr<VantorServer> vantor_;
};
