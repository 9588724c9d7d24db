#pragma once
#include <QCoroTask>
#include <QObject>

class ServerCore;

// Radio serial links: connections, modem parameters, receive poll and transmit queue.
// Placeholder: the radio work fills these operations.
class SerialService : public QObject {
    Q_OBJECT
public:
    explicit SerialService(ServerCore &core);

    // False when a connection failed to open (each failure was already reported).
    QCoro::Task<bool> OpenSerialConnections();
    QCoro::Task<bool> SendModemParameters();
    void PollReceive();   // tmr_RX
    void TxQueueStep();   // tmr_TX_Q

private:
    ServerCore &core_;
};
