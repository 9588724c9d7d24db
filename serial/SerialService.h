#pragma once
#include <QCoroTask>
#include <QObject>
#include "serial/RadioTxQueue.h"
#include "serial/SerialConnections.h"
#include "serial/SerialReceiver.h"

class ServerCore;

// Radio serial links: the sixteen connections and their modem parameters, the receive
// poll and the radio transmit queue.
class SerialService : public QObject {
    Q_OBJECT
public:
    explicit SerialService(ServerCore &core);

    // False when a connection failed to open (each failure was already reported).
    QCoro::Task<bool> OpenSerialConnections() { return connections_.OpenSerialConnections(); }
    QCoro::Task<bool> ReopenSerialConnection(int n) { return connections_.ReopenSerialConnection(n); }
    QCoro::Task<bool> SendModemParameters() { return connections_.SendModemParameters(); }
    void PollReceive() { receiver_.PollReceive(); }  // tmr_RX
    void TxQueueStep() { txQueue_.SendStep(); }       // tmr_TX_Q

    SerialConnections &connections() { return connections_; }
    SerialReceiver &receiver() { return receiver_; }
    RadioTxQueue &radioTxQueue() { return txQueue_; }

private:
    void onPortLost(int n, const QString &description);
    void onWriteLimitReached(int n);
    ServerCore &core_;
    SerialConnections connections_;
    RadioTxQueue txQueue_;
    SerialReceiver receiver_;
};
