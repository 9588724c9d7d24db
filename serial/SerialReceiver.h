#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>

class BillingLink;
class CardLink;
class ClientLink;
class EchoLink;
class HistoryLink;

class CoreState;
class SerialConnections;
class RadioTxQueue;

// The receive indicator of one connection on the main window: a gauge 0..100 of the
// bytes waiting (tool tip: the exact count) and the label "RX #n", green while open.
struct RxIndicator {
    static constexpr quint32 OpenColour = 0x00C000;  // red 0, green 192, blue 0
    static constexpr quint32 ClosedColour = 0x000000;
    int value = 0;
    QString toolTip = QStringLiteral("0");
    quint32 labelColour = ClosedColour;
};

// The serial poll: one MSK frame (or FleetSync record) per connection and tick, the texts
// that follow position and card packets, and where each report goes.
class SerialReceiver : public QObject {
    Q_OBJECT
public:
    // How long a frame or record that stops mid-way may pause before what was collected is
    // dropped: at least this, and three character times at the line's speed.
    static constexpr int MinCharGapMs = 5;
    // Characters one connection may consume in one poll: a line spewing noise cannot keep
    // the poll from the other connections.
    static constexpr int MaxCharsPerPoll = 256;
    // A modem that announces a text and stops sending it must not hold the poll: each text
    // ends once no character came for the gap (counted from the start when none came at
    // all), and in any case at the limit. 80 characters take 0.7 s even at 1200 bit/s,
    // 255 card characters 2.2 s.
    static constexpr int TextGapMs = 300;
    static constexpr int PositionTextLimitMs = 2000;
    static constexpr int CardTextLimitMs = 3000;
    static constexpr int FleetSyncRecordMax = 1024;

    SerialReceiver(CoreState &core, SerialConnections &connections, RadioTxQueue &queue,
                   QObject *parent = nullptr);

    // The tick of tmr_RX: starts a poll unless the previous one is still handling a frame.
    void PollReceive();
    QCoro::Task<> Poll();
    bool pollRunning() const { return pollRunning_; }

    QCoro::Task<> ReceiveFromConnection(int n);
    QCoro::Task<> ReadFleetSyncRecord(int n);
    // The position text of connection n, or empty text when it is not one.
    QCoro::Task<QByteArray> ReadPositionText(int n);
    // Reads the card text and hands it to the card flow; only its masked form goes further.
    QCoro::Task<> ReadCardText(QByteArray unitKey, int n, QByteArray consoleDigit, QByteArray kindDigit,
                               int length);

    const RxIndicator &indicator(int n) const { return indicators_[size_t(n)]; }

    // Where reports go; set by the server before the first poll.
    struct Links {
        HistoryLink *history = nullptr;
        ClientLink *clients = nullptr;
        EchoLink *echo = nullptr;
        BillingLink *billing = nullptr;
        CardLink *cards = nullptr;
    } links;

Q_SIGNALS:
    void indicatorsUpdated();

private:
    QCoro::Task<> handleFrame(int n, QByteArray frame);
    // Reads the history pointer and sends to the clients; the caller appends the history
    // record before its next wait, so the record gets the pointer the stamp carried.
    void sendToClients(const QDateTime &reportTime, const QByteArray &payload);
    void listAndEcho(const QByteArray &line, const QByteArray &echo);
    // True as soon as a byte waits on port n; false after ms without one or once the port closed.
    QCoro::Task<bool> waitForData(int n, int ms);
    int charGapMs(int n) const;
    void updateIndicators();

    CoreState &core_;
    SerialConnections &connections_;
    RadioTxQueue &queue_;
    bool pollRunning_ = false;
    std::array<RxIndicator, 17> indicators_{};
};
