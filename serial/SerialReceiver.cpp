/*
 * A timer tick starts one detached Poll, which walks connections 1..Count in turn, awaiting each,
 * then refreshes the receive indicators; pollRunning_ keeps any second poll out until that walk
 * ends. A modem connection feeds its bytes one at a time to an MskFrameCollector until a frame
 * completes, and handleFrame then decodes it. handleFrame may first read the position or card text
 * that follows on the same port, then passes the report to clients, lists, history and the
 * transmit queue. A FleetSync connection reads one record up to ETX instead. Every await is
 * followed by a QPointer check, so a receiver destroyed during a wait touches none of its members
 * afterwards.
 */
#include "serial/SerialReceiver.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "core/Links.h"
#include "core/Waits.h"
#include "serial/MskPacket.h"
#include "serial/RadioTxQueue.h"
#include "serial/SerialConnections.h"
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <chrono>
#include <cmath>

// These three texts go to the error log in three cases: a frame handler threw, a port closed
// during a position text, or a port closed during a card text.
static const QString kFrameFailure = QStringLiteral("RS-232 mod_RX MSK_RX");
static const QString kPositionFailure = QStringLiteral("RS-232 mod_RX MSK_RX_GPS");
static const QString kCardFailure = QStringLiteral("RS-232 mod_RX MSK_RX_CC");
// A FleetSync record ends at this byte, which is kept as the record's last byte.
static constexpr char ETX = 3;

SerialReceiver::SerialReceiver(CoreState &core, SerialConnections &connections, RadioTxQueue &queue,
                               QObject *parent)
    : QObject(parent), core_(core), connections_(connections), queue_(queue)
{
}

void SerialReceiver::PollReceive()
{
    // A poll still waiting inside a frame or its text keeps its connection's bytes to
    // itself: a second poll would read them out from under it.
    if (pollRunning_)
        return;
    // The poll runs detached from the tick, and the empty continuation discards its completion;
    // the tick returns at once.
    QCoro::connect(Poll(), this, [] {});
}

// The history archive no longer needs the poll held off while it searches, purges or
// archives: appends run beside those, so historyBusy does not stop the poll and reports
// are never left waiting in the ports.
QCoro::Task<> SerialReceiver::Poll()
{
    // Poll is public, so it repeats the guard for callers that bypass PollReceive.
    if (pollRunning_)
        co_return;
    pollRunning_ = true;
    QPointer<SerialReceiver> alive(this);
    for (int n = 1; n <= SerialConnections::Count; ++n) {
        co_await ReceiveFromConnection(n);
        // When the receiver was destroyed during the wait, pollRunning_ is left untouched because
        // the object is gone.
        if (!alive)
            co_return;
    }
    // The indicators are refreshed once per finished walk, after every connection had its turn, so
    // byte counts read here reflect what this poll left behind.
    updateIndicators();
    pollRunning_ = false;
}

void SerialReceiver::updateIndicators()
{
    for (int n = 1; n <= SerialConnections::Count; ++n) {
        // Indexed directly by connection number, so slot 0 is never written here.
        RxIndicator &r = indicators_[size_t(n)];
        const qint64 waiting = core_.MSComm1.bytesWaiting(n);
        // The gauge is capped while the tool tip shows the true count: 340 bytes waiting gives
        // value 100 and tool tip "340".
        r.value = int(qMin<qint64>(waiting, 100));
        r.toolTip = QString::number(waiting);
        r.labelColour = core_.MSComm1.isOpen(n) ? RxIndicator::OpenColour : RxIndicator::ClosedColour;
    }
    Q_EMIT indicatorsUpdated();
}

int SerialReceiver::charGapMs(int n) const
{
    qint32 baud = 9600;
    SerialArray::parseLineSettings(core_.MSComm1.lineSettings(n), &baud, nullptr, nullptr, nullptr);
    // For example, at 9600 baud one character is about 1.04 ms, and three are 3.125, rounded up to
    // 4, so the floor of 5 wins; at 1200 baud, 8.33 ms times three gives 25 ms. qMax(baud, 1)
    // keeps a zero speed from dividing by zero.
    const double charMs = 10000.0 / qMax(baud, 1);  // start, eight data and stop bit
    return qMax(MinCharGapMs, int(std::ceil(3 * charMs)));
}

QCoro::Task<bool> SerialReceiver::waitForData(int n, int ms)
{
    QPointer<SerialReceiver> alive(this);
    QElapsedTimer waited;
    waited.start();
    SerialArray *ports = &core_.MSComm1;
    for (;;) {
        if (ports->bytesWaiting(n) > 0)
            co_return true;
        // Each slice waits at most 50 ms, so with ms = 120 the loop wakes at least three times
        // before giving up.
        const qint64 left = ms - waited.elapsed();
        if (left <= 0 || !ports->isOpen(n))
            co_return false;
        // Any connection's arrival wakes this; the short slices also notice a closed port.
        co_await WaitForSignal(ports, &SerialArray::dataWaiting, int(qMin<qint64>(left, 50)));
        if (!alive)
            co_return false;
    }
}

QCoro::Task<> SerialReceiver::ReceiveFromConnection(int n)
{
    if (connections_.ConnectionTypeOf(n) == FleetSyncRadio) {
        co_await ReadFleetSyncRecord(n);
        co_return;
    }
    QPointer<SerialReceiver> alive(this);
    SerialArray &ports = core_.MSComm1;
    // Nothing waiting means no collector is built and no wait is spent on this connection.
    if (ports.bytesWaiting(n) <= 0)
        co_return;
    // The collector lives only for this call, so a partial frame abandoned at any co_return is
    // discarded and never carried into the next poll.
    MskFrameCollector collector;
    for (;;) {
        while (ports.bytesWaiting(n) > 0) {
            // For example, 256 bytes fed without completing a frame end the turn; those bytes are
            // lost and later bytes stay in the port.
            if (collector.consumed() >= MaxCharsPerPoll)
                co_return;  // dropped; the rest waits for the next poll
            const QByteArray c = ports.read(n);
            if (c.isEmpty())
                co_return;
            // Only one frame is handled per connection and poll; bytes behind it stay in the port
            // unless the text readers below take them.
            if (collector.feed(c[0])) {
                try {
                    co_await handleFrame(n, collector.frame());
                } catch (...) {
                    // core_ is a member reference, so the failure is logged only while the
                    // receiver still exists.
                    if (alive)
                        core_.errorLog.LogFailure(kFrameFailure);
                }
                co_return;
            }
        }
        // The port ran empty before a frame completed: give the rest a moment to arrive,
        // else drop what was collected.
        const bool more = co_await waitForData(n, charGapMs(n));
        if (!alive || !more)
            co_return;
    }
}

void SerialReceiver::sendToClients(const QDateTime &reportTime, const QByteArray &payload)
{
    const QByteArray pointer = links.history->GetHistoryPointer();
    links.clients->SendToClients(ClientStamp(pointer, reportTime), payload);
}

void SerialReceiver::listAndEcho(const QByteArray &line, const QByteArray &echo)
{
    core_.lstRS232Msgs.add(Latin1(line));
    if (links.echo->echoes(EchoLink::SerialTraffic))
        links.echo->EchoToConsoles(echo);
}

QCoro::Task<> SerialReceiver::handleFrame(int n, QByteArray frame)
{
    QPointer<SerialReceiver> alive(this);
    const MskPacket packet(frame);
    const QDateTime reportTime = core_.clock.now();
    // For connection 3 the prefix is "#3  -  ", put before the list line of the position text or
    // of a plain frame's hex.
    const QByteArray connectionPrefix = "#" + QByteArray::number(n) + "  -  ";

    // A position report whose packet announces no text goes on with an empty position; a text read
    // that failed also yields empty text, and the report is still sent.
    if (packet.isPositionReport()) {
        QByteArray position;
        if (packet.hasPositionText()) {
            position = co_await ReadPositionText(n);
            if (!alive)
                co_return;
        }
        const QByteArray hex = packet.hexLine();
        // In each branch no await lies between sendToClients and AddHistoryRecord, which keeps the
        // stamp's pointer and the record's pointer the same.
        sendToClients(reportTime, packet.positionPayload(position));
        listAndEcho(hex, hex);
        listAndEcho(connectionPrefix + position, position);
        links.history->AddHistoryRecord(packet.positionHistoryText(position));
        queue_.AcknowledgeRadioMessage(QByteArray());  // a position report acknowledges nothing
        co_return;
    }

    const QByteArray unitKey = packet.unitKey();
    const QByteArray plain = packet.plainPayload();
    // The card text is read and handed on before clients get the plain payload, and no hex line is
    // listed for a card.
    if (packet.isCard()) {
        co_await ReadCardText(unitKey, n, packet.consoleDigit(), packet.kindDigit(), packet.cardLength());
        if (!alive)
            co_return;
        sendToClients(reportTime, plain);
        links.history->AddHistoryRecord(plain);
        queue_.AcknowledgeRadioMessage(unitKey);
        co_return;
    }

    // Only packets that are neither position reports nor cards are billed, before anything else is
    // done with them.
    links.billing->BillModemPacket(packet.frame());
    const QByteArray hex = packet.hexLine();
    sendToClients(reportTime, plain);
    listAndEcho(connectionPrefix + hex, hex);
    links.history->AddHistoryRecord(plain);
    queue_.AcknowledgeRadioMessage(unitKey);
}

QCoro::Task<QByteArray> SerialReceiver::ReadPositionText(int n)
{
    QPointer<SerialReceiver> alive(this);
    SerialArray &ports = core_.MSComm1;
    PositionTextCollector text;
    // A fixed 50 ms pause comes before the first read, so the first gap check starts after it.
    co_await WaitMilliseconds(50);
    if (!alive)
        co_return QByteArray();
    QElapsedTimer clock;
    clock.start();
    qint64 lastChar = 0;
    while (!text.finished()) {
        if (!ports.isOpen(n)) {
            core_.errorLog.LogFailure(kPositionFailure);
            co_return QByteArray();
        }
        if (ports.bytesWaiting(n) > 0) {
            const QByteArray c = ports.read(n);
            // An empty read still moves lastChar, so the gap counts from this attempt.
            if (!c.isEmpty())
                text.feed(c[0]);
            lastChar = clock.elapsed();
            continue;
        }
        // The deadline is the sooner of 300 ms after the last character and the overall limit.
        // With no character at all, lastChar stays 0 and the text ends at 300 ms. With characters
        // every 100 ms, the limit ends it at 2000 ms.
        const qint64 left = qMin(lastChar + TextGapMs, qint64(PositionTextLimitMs)) - clock.elapsed();
        if (left <= 0)
            break;
        co_await waitForData(n, int(left));
        if (!alive)
            co_return QByteArray();
    }
    if (text.wantsDroppedCharacter()) {
        // The CR after the LF belongs to this text, not to the next frame.
        if (co_await waitForData(n, 50)) {
            if (!alive)
                co_return QByteArray();
            // The extra byte is read and discarded.
            ports.read(n);
        }
        // It is marked as taken even when no byte came within 50 ms.
        text.droppedCharacterTaken();
    }
    co_return text.result();
}

QCoro::Task<> SerialReceiver::ReadCardText(QByteArray unitKey, int n, QByteArray consoleDigit,
                                           QByteArray kindDigit, int length)
{
    QPointer<SerialReceiver> alive(this);
    SerialArray &ports = core_.MSComm1;
    // The collector is sized by the length the packet announced.
    CardTextCollector card(length);
    co_await WaitMilliseconds(50);
    if (!alive)
        co_return;
    QElapsedTimer clock;
    clock.start();
    qint64 lastChar = 0;
    while (!card.finished()) {
        if (!ports.isOpen(n)) {
            // Part of a card text from a port that went away is never passed on.
            core_.errorLog.LogFailure(kCardFailure);
            co_return;
        }
        if (ports.bytesWaiting(n) > 0) {
            const QByteArray c = ports.read(n);
            if (!c.isEmpty())
                card.feed(c[0]);
            lastChar = clock.elapsed();
            continue;
        }
        // Same deadline rule as the position text, with a 3000 ms limit: silence from the start
        // ends the text at 300 ms.
        const qint64 left = qMin(lastChar + TextGapMs, qint64(CardTextLimitMs)) - clock.elapsed();
        if (left <= 0)
            break;  // a short text goes on as read
        co_await waitForData(n, int(left));
        if (!alive)
            co_return;
    }
    // A half-second wait on the core clock comes before the card flow sees the text.
    co_await WaitSeconds(0.5, core_.clock);
    if (!alive)
        co_return;
    // Only this call gets the unmasked text; the merchant list and the consoles get the masked
    // form.
    links.cards->ProcessCardMessage(unitKey, card.text(), consoleDigit, kindDigit);
    const QByteArray masked = MaskedCardText(card.text());
    core_.lstMerchant.add(Latin1(masked));
    if (links.echo->echoes(EchoLink::SerialTraffic))
        links.echo->EchoToConsoles(masked);
}

QCoro::Task<> SerialReceiver::ReadFleetSyncRecord(int n)
{
    QPointer<SerialReceiver> alive(this);
    SerialArray &ports = core_.MSComm1;
    if (ports.bytesWaiting(n) <= 0)
        co_return;
    QByteArray record;
    // The record is capped at FleetSyncRecordMax bytes even when no ETX comes.
    while (record.size() < FleetSyncRecordMax) {
        if (ports.bytesWaiting(n) <= 0) {
            // The wait happens only when the port is empty, so a record already buffered is read
            // without pausing.
            const bool more = co_await waitForData(n, charGapMs(n));
            if (!alive)
                co_return;
            if (!more)
                break;  // handled as it is; its rest comes as the next record
        }
        const QByteArray c = ports.read(n);
        if (c.isEmpty())
            break;
        // The whole read is appended, but only its first byte is checked for ETX.
        record.append(c);
        if (c[0] == ETX)
            break;
    }
    if (record.isEmpty())
        co_return;
    // The raw record is listed for debugging before billing decides whether it goes further.
    core_.lstDebug.add(Latin1(record));
    // A status record whose vehicle or status billing cannot read is abandoned.
    if (!links.billing->BillFleetSyncRecord(record))
        co_return;
    links.clients->SendToFleetSyncClients(record);
}
