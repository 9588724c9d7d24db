#pragma once
#include <QCoroTask>
#include <QObject>
#include "serial/RadioTxQueue.h"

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

    RadioTxQueue &radioTxQueue() { return txQueue_; }

private:
    ServerCore &core_;
    RadioTxQueue txQueue_;
};
