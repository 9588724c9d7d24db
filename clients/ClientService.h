#pragma once
#include <QObject>

class ServerCore;

// Mapping clients, Third Party programs, back-fill and console connections.
// Placeholder: the client network work fills these operations.
class ClientService : public QObject {
    Q_OBJECT
public:
    explicit ClientService(ServerCore &core);

    void RefreshStatus();   // tmr_TCPTASKS; trims the activity lists
    void SendKeepAlives();  // tmr_TCPAlive

private:
    ServerCore &core_;
};
