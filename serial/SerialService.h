#pragma once
#include "core/Links.h"
#include <QCoroTask>
#include <QObject>
#include "serial/RadioTxQueue.h"
#include "serial/SerialConnections.h"
#include "serial/SerialReceiver.h"

class CoreState;

// Radio serial links: the sixteen connections and their modem parameters, the receive
// poll and the radio transmit queue.
class SerialService : public QObject, public RadioLink, public SerialPortsLink {
    Q_OBJECT
public:
    explicit SerialService(CoreState &core);

    // False when a connection failed to open (each failure was already reported).
    QCoro::Task<bool> OpenSerialConnections() override { return connections_.OpenSerialConnections(); }
    QCoro::Task<bool> ReopenSerialConnection(int n) { return connections_.ReopenSerialConnection(n); }
    QCoro::Task<bool> SendModemParameters() { return connections_.SendModemParameters(); }
    void PollReceive() { receiver_.PollReceive(); }  // tmr_RX
    void TxQueueStep() { txQueue_.SendStep(); }       // tmr_TX_Q

    SerialConnections &connections() { return connections_; }
    SerialReceiver &receiver() { return receiver_; }
    RadioTxQueue &radioTxQueue() { return txQueue_; }

    bool QueueRadioMessage(const QByteArray &unitKey, const QByteArray &message) override
    {
        return txQueue_.QueueRadioMessage(unitKey, message);
    }
    int ReceiveGauge(int n) const override { return receiver_.indicator(n).value; }

private:
    void onPortLost(int n, const QString &description);
    void onWriteLimitReached(int n);
    CoreState &core_;
    SerialConnections connections_;
    RadioTxQueue txQueue_;
    SerialReceiver receiver_;
};
