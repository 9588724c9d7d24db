#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QObject>

class ServerCore;

// The 32-character stamp put in front of a report for clients that asked for it:
// history pointer (14), "MM/DD/YYYY", "HH:MM:SS".
QByteArray ClientStamp(const QByteArray &historyPointer, const QDateTime &now);

// Mapping clients and Third Party programs: listeners, fan-out, keep-alives, status
// refresh and their commands. The fan-out is the hot path of every report.
class ClientService : public QObject {
    Q_OBJECT
public:
    explicit ClientService(ServerCore &core);

    // One report to every connected mapping client (stamped or plain by its flag) and
    // every Third Party program (plain).
    void SendToClients(const QByteArray &stamp, const QByteArray &payload);
    void SendToFleetSyncClients(const QByteArray &payload);
    void SendToTolvaModems(const QByteArray &payload);

    void RefreshStatus();   // tmr_TCPTASKS; trims the activity lists
    void SendKeepAlives();  // tmr_TCPAlive

private:
    ServerCore &core_;
};
