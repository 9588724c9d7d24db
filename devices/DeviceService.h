#pragma once
#include <QObject>

class ServerCore;

// Vantor II, Tolva, Airlink and the FleetSync/NXDN link.
// Placeholder: the devices work fills these operations.
class DeviceService : public QObject {
    Q_OBJECT
public:
    explicit DeviceService(ServerCore &core);

    void InitVantorTables();     // VantorUnits and VantorLoginQueue at startup
    void HandshakeWalk();        // tmr_Handshake
    void SendVantorKeepAlives(); // every tenth watchdog tick
    void VantorIdleCheck();      // every watchdog tick while keep-alive is on

private:
    ServerCore &core_;
};
