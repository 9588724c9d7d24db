#pragma once
#include "clients/StatusValues.h"
#include "core/Links.h"
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

class CoreState;
class SlotTable;
class SocketArray;

// Mapping clients and Third Party programs: listeners, fan-out, keep-alives, status
// refresh and their commands. The fan-out is the hot path of every report.
class ClientService : public QObject, public ClientLink {
    Q_OBJECT
public:
    // The report that keeps an idle mapping client's line alive, behind a fresh stamp.
    static inline const QByteArray KeepAliveBytes = QByteArray("\x11\xFF\xFF\x01\x00\x00\x0A\x0D", 8);

    explicit ClientService(CoreState &core);

    // One report to every connected mapping client (stamped or plain by its flag) and
    // every Third Party program (plain).
    void SendToClients(const QByteArray &stamp, const QByteArray &payload) override;
    void SendToFleetSyncClients(const QByteArray &payload) override;
    void SendToTolvaModems(const QByteArray &payload) override;

    void RefreshStatus();   // tmr_TCPTASKS; trims the activity lists
    void SendKeepAlives();  // tmr_TCPAlive

    // The message and CR LF to the logged-in Vantor II unit with that number; nothing
    // when it is not connected.
    void SendToVantorUnit(const QByteArray &unitNumber, const QByteArray &message);

    // Ends every mapping-client and Third Party connection (network settings saved) and
    // frees their slots, so the connection counts stay true.
    void CloseClientConnections();

    StatusValues &status() { return status_; }

    // What the clients' traffic calls on; set by the server before startup.
    struct Links {
        HistoryLink *history = nullptr;  // the pointer in keep-alives
        RadioLink *radio = nullptr;      // radio messages the clients send
        EchoLink *echo = nullptr;
    } links;

Q_SIGNALS:
    // After every status refresh: the Vantor II unit and login-queue windows refill on it.
    void refreshed();

private:
    // What differs between the mapping-client and the Third Party service.
    struct Family {
        SocketArray &sockets;
        SlotTable &slots;
        bool mapping;
        QString label;           // "Client " or "Third Party Socket "
        QString requestHandler;  // names used in failure lines
        QString closeHandler;
        QString dataHandler;
        // Connections in the middle of an over-long command: what still arrives of it is
        // dropped without another line.
        mutable QSet<int> overLong;
    };

    void connectFamily(const Family &f);
    void onConnectionRequest(const Family &f, quintptr requestId);
    void onClose(const Family &f, int n);
    void onError(const Family &f, int n, int number, const QString &description);
    void onDataArrival(const Family &f, int n);
    // True when the data belongs to an over-long command, which is then dropped.
    bool refuseOverLong(const Family &f, int n, const QByteArray &text);
    void onSendLimitReached(const Family &f, int n);
    void logFailure(const Family &f, const QString &handler);
    void sendToEach(SocketArray &sockets, const SlotTable &slots, const QByteArray &bytes);

    CoreState &core_;
    StatusValues status_;
    Family mapping_;
    Family thirdParty_;
};
