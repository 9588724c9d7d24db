#pragma once
#include "devices/DeviceOutlets.h"
#include <QByteArray>
#include <QObject>
#include <memory>

class CoreState;
class SerialPortsLink;
class VantorServer;
class TolvaServer;
class FleetSyncLink;
class FleetSyncParameters;
class AirlinkServer;

// Vantor II, Tolva, Airlink and the FleetSync/NXDN link: one server object each,
// built on the core's socket arrays and slot tables.
class DeviceService : public QObject {
    Q_OBJECT
public:
    explicit DeviceService(CoreState &core);
    ~DeviceService() override;

    void InitVantorTables();     // VantorUnits and VantorLoginQueue at startup
    void HandshakeWalk();        // tmr_Handshake
    void SendVantorKeepAlives(); // every tenth watchdog tick
    void VantorIdleCheck();      // every watchdog tick while keep-alive is on

    // Writes the text to every FleetSync radio serial port.
    void SendToFleetSyncRadios(const QByteArray &text);

    VantorServer &vantor() { return *vantor_; }
    TolvaServer &tolva() { return *tolva_; }
    FleetSyncLink &fleetSync() { return *fleetSync_; }
    FleetSyncParameters &fleetSyncParameters() { return *fleetSyncParameters_; }
    AirlinkServer &airlink() { return *airlink_; }

    // Where device traffic goes, and the serial ports the FleetSync dialog reopens; set by
    // the server before startup.
    DeviceOutlets::Links links;
    void setSerialPorts(SerialPortsLink *ports);

    // Replaces where device traffic goes (tests record it); null restores the default.
    void setOutlets(std::unique_ptr<DeviceOutlets> outlets);
    DeviceOutlets &outlets() { return *outlets_; }

private:
    CoreState &core_;
    std::unique_ptr<DeviceOutlets> ownedOutlets_;
    DeviceOutlets *outlets_ = nullptr;
    std::unique_ptr<VantorServer> vantor_;
    std::unique_ptr<TolvaServer> tolva_;
    std::unique_ptr<FleetSyncLink> fleetSync_;
    std::unique_ptr<FleetSyncParameters> fleetSyncParameters_;
    std::unique_ptr<AirlinkServer> airlink_;
};
