#pragma once
#include <QByteArray>
#include <QObject>

class CoreState;
class DeviceOutlets;

// The FleetSync/NXDN network link: dispatch software connects here; what it sends goes
// unchanged to every FleetSync radio serial port and every Tolva modem.
class FleetSyncLink : public QObject {
    Q_OBJECT
public:
    FleetSyncLink(CoreState &core, DeviceOutlets *&outlets, QObject *parent = nullptr);

    // Written to every enabled, open serial connection of type FleetSyncRadio, in
    // connection order; a port that cannot be written is skipped.
    void SendToFleetSyncRadios(const QByteArray &text);
    QByteArray greeting() const;
    // Ends every connected dispatch program and frees its slot (the network dialog's Save).
    void CloseAllConnections();

    void onConnectionRequest(quintptr requestId);
    void onDataArrival(int n);
    void onClose(int n);
    void onError(int n, int number, const QString &description);

private:
    CoreState &core_;
    DeviceOutlets *&outlets_;
};
