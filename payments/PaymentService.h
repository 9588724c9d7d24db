#pragma once
#include "core/Links.h"
#include "payments/GatewayClient.h"
#include "payments/ResultQueue.h"
#include "payments/ScrambleTable.h"
#include "payments/TransactionLog.h"
#include <QByteArray>
#include <QCoroTask>
#include <QObject>

class CoreState;

// Card payments: a swipe from a vehicle's terminal is authorised at the gateway, the
// answer goes back over the radio, the vehicle's acknowledgement captures the amount and
// the transaction log records each step. Card data (track, number, expiry) lives only in
// memory for the length of one request; lists and files see the masked number only.
class PaymentService : public QObject, public CardLink {
    Q_OBJECT
public:
    static constexpr int CardTextMax = 110;  // what the scramble table covers

    explicit PaymentService(CoreState &core);
    ~PaymentService() override;

    // Startup: the scramble table from [Gateway] Card_Scramble_Table (the default when it is
    // absent or unusable), and the transaction log, created when missing.
    void FillCardScrambleTable();
    void OpenTransactionLog();

    // Timer1.
    void DeliverResultQueueHead() { ServeResultQueue(); }
    void ServeResultQueue();

    // A whole card text from a vehicle's card terminal: kind "1" a swipe, "2" the
    // acknowledgement of a transaction; other kinds are ignored. Starts the work and
    // returns at once; CardMessage is the same work to wait on.
    void ProcessCardMessage(const QByteArray &vehicleHex, const QByteArray &cardText, const QByteArray &console,
                            const QByteArray &kind) override;
    QCoro::Task<> CardMessage(QByteArray vehicleHex, QByteArray cardText, QByteArray console, QByteArray kind);

    QCoro::Task<bool> RequestAuthorisation(QByteArray type, QByteArray track, QByteArray reference, QByteArray amount,
                                           QByteArray sequence, QByteArray vehicle, QByteArray console);
    QCoro::Task<bool> RequestCapture(QByteArray type, QByteArray sequence, QByteArray authorisationCode,
                                     QByteArray transactionId, QByteArray vehicle);

    // Where the answers for the vehicles go; set by the server.
    RadioLink *radio = nullptr;

    ScrambleTable CardScrambleTable = DefaultScrambleTable();
    TransactionLog &transactionLog() { return log_; }
    ResultQueue &resultQueue() { return results_; }
    GatewayClient &gateway() { return gateway_; }

private:
    QCoro::Task<> InitialSwipe(QByteArray vehicle, QByteArray cardText, QByteArray console);
    QCoro::Task<> TransactionAck(QByteArray vehicle, QByteArray cardText);
    void merchant(const QByteArray &line);
    void gatewayFailure(const char *module, const QString &why);

    CoreState &core_;
    TransactionLog log_;
    ResultQueue results_;
    GatewayClient gateway_;
};
