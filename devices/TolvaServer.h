#pragma once
#include <QObject>

class CoreState;
class DeviceOutlets;

// The Tolva listener: FleetSync frames from the modems go to the FleetSync network
// clients, 7300 packets to the mapping clients and the history. No login, no keep-alive.
class TolvaServer : public QObject {
    Q_OBJECT
public:
    TolvaServer(CoreState &core, DeviceOutlets *&outlets, QObject *parent = nullptr);

    void onConnectionRequest(quintptr requestId);
    void onDataArrival(int n);
    void onClose(int n);
    void onError(int n, int number, const QString &description);

private:
    CoreState &core_;
    DeviceOutlets *&outlets_;
};
