/*
 * Turns card texts from vehicle terminals into gateway requests and keeps the transaction log and
 * the result queue in step with them. A swipe is checked for length, descrambled with
 * CardScrambleTable, checked for a same-day duplicate, logged and then authorised; the gateway's
 * answer is queued for the radio and stored in the log. A vehicle's acknowledgement is checked
 * against settled records, captured, marked settled when approved, and its queued answer dropped.
 * ServeResultQueue sends the queue's head over the radio, one message per call. Where a coroutine
 * uses members after an await, it first checks through a QPointer that the service still exists.
 */
#include "payments/PaymentService.h"
#include "billing/HexDecimal.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "core/Settings.h"
#include "core/Waits.h"
#include "payments/GatewayBodies.h"
#include <QPointer>

PaymentService::PaymentService(CoreState &core)
    : QObject(&core),
      core_(core),
      log_(core.paths.dataFile(QStringLiteral("Merchant_Transaction_Log.db")), core.clock,
           [&core](const QString &line) { core.errorLog.LogFailure(line); }),
      gateway_(core.settings.gateway, this)
{
}

PaymentService::~PaymentService() = default;

void PaymentService::FillCardScrambleTable()
{
    const QString text = core_.settings.gateway.cardScrambleTable;
    // The default goes in first, so an empty or unparsable setting leaves it in place; only a
    // non-blank setting that fails to parse is reported.
    CardScrambleTable = DefaultScrambleTable();
    if (text.trimmed().isEmpty())
        return;
    if (const auto table = ParseScrambleTable(text))
        CardScrambleTable = *table;
    else
        core_.errorLog.LogFailure(QStringLiteral("Settings Card_Scramble_Table of [Gateway] is not 110 two-digit "
                                                 "hexadecimal values; the default table is used"));
}

void PaymentService::OpenTransactionLog()
{
    // The card records go where the history goes.
    const HistorySettings history = LoadHistorySettings(core_.store);
    // The server target is set before open, so open connects to it rather than to the local file.
    if (history.usesServer)
        log_.useServer(PostgresTarget::fromSetting(history.server));
    log_.open();
}

void PaymentService::merchant(const QByteArray &line) { core_.lstMerchant.add(Latin1(line)); }

void PaymentService::gatewayFailure(const char *module, const QString &why)
{
    // The merchant list gets only the module name; the reason goes to the error log.
    merchant(QByteArray("SSL Socket Error, module=") + module);
    core_.errorLog.LogFailure(QStringLiteral("PayGate %1 request failed: %2").arg(QLatin1String(module), why));
}

void PaymentService::ProcessCardMessage(const QByteArray &vehicleHex, const QByteArray &cardText,
                                        const QByteArray &console, const QByteArray &kind)
{
    // The task is handed to QCoro with this service as context and an empty continuation, so the
    // call returns at once.
    QCoro::connect(CardMessage(vehicleHex, cardText, console, kind), this, [] {});
}

QCoro::Task<> PaymentService::CardMessage(QByteArray vehicleHex, QByteArray cardText, QByteArray console,
                                          QByteArray kind)
{
    // Vehicle keys are decimal text from here on, the form the log and the queue store.
    const QByteArray vehicle = HexWordToDecimal(vehicleHex);
    if (kind == "1")
        co_await InitialSwipe(vehicle, cardText, console);
    else if (kind == "2")
        co_await TransactionAck(vehicle, cardText);
}

QCoro::Task<> PaymentService::InitialSwipe(QByteArray vehicle, QByteArray cardText, QByteArray console)
{
    merchant("Initial Credit Card Swipe RX'd From " + vehicle + ", (AUTH_ONLY)");
    // Trimmed before the length check, so padding spaces do not count against the 110 characters.
    const QByteArray scrambled = TrimSpaces(cardText);
    if (scrambled.size() > CardTextMax) {
        // The table covers 110 characters: a longer text cannot be read, and guessing at
        // its tail would send a wrong card or amount to the gateway.
        merchant("Card Data From " + vehicle + " Refused: " + QByteArray::number(scrambled.size())
                 + " Characters, At Most 110");
        co_return;
    }
    const SwipeData swipe = ParseSwipe(DescrambleCardData(scrambled, CardScrambleTable));
    // When the log cannot be read, the check reports no duplicate and the swipe still goes to the
    // gateway; a duplicate is neither logged again nor authorised twice.
    if (log_.IsDuplicateSwipe(vehicle, swipe.track, swipe.amount, swipe.sequence)) {
        merchant("INIT/AUTH_Duplicate Credit Card Entry Found in Database for Vehicle Number = " + vehicle
                 + " , SEQ = " + swipe.sequence);
        co_return;
    }
    // Written before the request so the answer stored later has a row to update; its result is not
    // checked, so a failing log does not stop the authorisation.
    log_.AddLogRecord(vehicle, swipe.track, swipe.reference, swipe.amount, swipe.sequence);
    co_await RequestAuthorisation("AUTH_ONLY", swipe.track, swipe.reference, swipe.amount, swipe.sequence, vehicle,
                                  console);
}

QCoro::Task<> PaymentService::TransactionAck(QByteArray vehicle, QByteArray cardText)
{
    QPointer<PaymentService> alive(this);
    merchant("Transaction ACK RX'd, Finalizing The Transaction From " + vehicle + ", (PRIOR_AUTH_CAPTURE)");
    const QByteArray sequence = SequenceOf(cardText.left(2));
    const QByteArray authorisation = DelimitedField(cardText, 2, '^');
    // The transaction id is taken from the text with a '^' appended; the authorisation code from
    // the text as it came.
    const QByteArray transactionId = DelimitedField(cardText + '^', 3, '^');
    // Only a capture already marked settled today is refused; a failed read lets the capture go
    // on.
    if (log_.IsAlreadySettled(vehicle, sequence)) {
        merchant("SETTLE/CAPTURE_Duplicate Credit Card Entry Found in Database for Vehicle Number = " + vehicle
                 + " , SEQ = " + sequence);
        co_return;
    }
    const bool approved = co_await RequestCapture("PRIOR_AUTH_CAPTURE", sequence, authorisation, transactionId, vehicle);
    if (!alive)
        co_return;
    // The queued answer is removed and the line written whether or not the capture was approved;
    // only the settled mark depends on it.
    if (approved)
        log_.MarkSettled(vehicle, sequence);
    merchant("Final Capture ACK Received from " + vehicle);
    results_.RemoveQueuedResult(vehicle);
}

QCoro::Task<bool> PaymentService::RequestAuthorisation(QByteArray type, QByteArray track, QByteArray reference,
                                                       QByteArray amount, QByteArray sequence, QByteArray vehicle,
                                                       QByteArray console)
{
    QPointer<PaymentService> alive(this);
    QByteArray body = AuthorisationBody(core_.settings.gateway, type, track, reference, amount, sequence, vehicle);
    const int slot = gateway_.takeSlot();
    if (slot == 0) {
        gatewayFailure("card_process", QStringLiteral("all %1 request slots busy").arg(GatewayClient::Slots));
        co_return false;
    }
    // Three seconds pass on the core clock before the post, with the slot already held; the check
    // after each wait stops work for a service destroyed meanwhile.
    co_await WaitSeconds(1, core_.clock);
    if (!alive)
        co_return false;
    co_await WaitSeconds(2, core_.clock);
    if (!alive)
        co_return false;
    GatewayClient::Result result = co_await gateway_.post(slot, std::move(body));
    if (!alive)
        co_return false;
    if (!result.ok) {
        gatewayFailure("card_process", result.why);
        co_return false;
    }
    // A '|' is appended so the answer's last field also ends in a separator; the same text goes to
    // the queue and to the log.
    const QByteArray answer = result.body + '|';
    results_.QueueResult(answer, vehicle, sequence, reference, console);
    log_.StoreGatewayAnswer(answer, vehicle, sequence);
    merchant("Credit Card Transaction Posted to PayGate from " + vehicle + ", SEQ=" + sequence + ", Amount=" + amount);
    co_return true;
}

QCoro::Task<bool> PaymentService::RequestCapture(QByteArray type, QByteArray sequence, QByteArray authorisationCode,
                                                 QByteArray transactionId, QByteArray vehicle)
{
    QPointer<PaymentService> alive(this);
    QByteArray body = CaptureBody(core_.settings.gateway, type, sequence, authorisationCode, transactionId);
    const int slot = gateway_.takeSlot();
    if (slot == 0) {
        gatewayFailure("card_settle", QStringLiteral("all %1 request slots busy").arg(GatewayClient::Slots));
        co_return false;
    }
    GatewayClient::Result result = co_await gateway_.post(slot, std::move(body));
    if (!alive)
        co_return false;
    if (!result.ok) {
        gatewayFailure("card_settle", result.why);
        co_return false;
    }
    const QByteArray answer = result.body + '|';
    merchant("Credit Card CAPTURE Posted to PayGate from " + vehicle);
    // Approved only when the fifth byte is '1': for an answer "1|1|1|..." that byte is the first
    // of the third field.
    co_return answer.size() >= 5 && answer[4] == '1';
}

void PaymentService::ServeResultQueue()
{
    const std::optional<ResultQueue::Row> row = results_.TakeHeadForSending();
    if (!row)
        return;
    // sendsLeft is already counted down, so a fresh row shows 2, then 1, then 0 over its three
    // sends.
    merchant(QByteArray::number(row->sendsLeft) + " Sending Transaction Results to " + row->vehicle
             + ", SEQ=" + row->sequence + ", Reference=" + row->reference);
    const QByteArray message = BuildResultReply(row->answer, row->vehicle, row->sequence, row->reference, row->console,
                                                core_.clock.now());
    radio->QueueRadioMessage(row->vehicle, message);
}
