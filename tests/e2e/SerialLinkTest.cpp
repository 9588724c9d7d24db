// The radio serial links over pseudo-terminals, with the server in this process.
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "serial/ModemCommands.h"
#include "serial/SerialService.h"
#include "tests/kit/SerialRig.h"
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Turns hex text into raw bytes, so each frame in these tests reads as the bytes that cross the
// line.
QByteArray Hex(const char *text) { return QByteArray::fromHex(text); }
const QByteArray kStatusFrame = Hex("0A0017740700200D");  // kind 7 from unit 0017
// The RS-232 list line expected for kStatusFrame on connection 3: the "#3  -  " prefix, then the
// frame's first six bytes in spaced hex; the last two bytes do not show.
const QString kStatusLine = QStringLiteral("#3  -  0A 00 17 74 07 00");

// Joins, in order, every command ModemParameterCommands gives for default ConnectionSettings, so a
// test can compare the whole startup stream a modem port receives in one check.
QByteArray DefaultModemParameters()
{
    QByteArray all;
    for (const QByteArray &c : ModemParameterCommands(ConnectionSettings{}))
        all += c;
    return all;
}

TEST(SerialLink, StartupSendsModemParametersThenAStatusFrameIsListedAndAcknowledges)
{
    // Connection 3 is a modem and connection 4 a billing output, so the test can show that
    // parameters reach one and not the other.
    SerialRig rig({{3, ModemBiDirectional}, {4, BillingOutputOnly}});
    ASSERT_TRUE(rig.pty(3).ok());
    QElapsedTimer t;
    QByteArray first, rest;
    // Startup runs as a coroutine; connecting an empty continuation starts it without blocking, so
    // the test can read the pseudo-terminal while the parameters go out.
    QCoro::connect(rig.core().Startup(), &rig.core(), [] {});
    // The first read stops at the first "\n\r". The timer starts only after it, so the pause check
    // below measures the gaps between commands and leaves out the time before the first one.
    first = rig.pty(3).readUntil([](const QByteArray &b) { return b.endsWith("\n\r"); });
    t.start();
    const QByteArray want = DefaultModemParameters();
    // The second read stops once first and rest together reach the expected length, or after 5000
    // ms.
    rest = rig.pty(3).readUntil([&](const QByteArray &b) { return first.size() + b.size() >= want.size(); }, 5000);
    EXPECT_EQ(first + rest, want);
    // The bound of 1100 sits below 5 × 250 = 1250 ms, which leaves room for timer jitter.
    EXPECT_GE(t.elapsed(), 1100);  // five quarter-second pauses
    ASSERT_TRUE(WaitFor([&] { return rig.core().started(); }, 30000));
    EXPECT_TRUE(rig.pty(4).readFor(200).isEmpty());  // a billing output gets no parameters

    // With the transmit timer stopped, nothing steps the queue, so any change to its count can
    // come only from the status frame's acknowledgement.
    rig.core().tmr_TX_Q.stop();
    RadioTxQueue &q = rig.core().subsystems().serial->radioTxQueue();
    // Two queued messages, one per unit; kStatusFrame comes from unit 0017, so only 0018's message
    // should be left.
    q.QueueRadioMessage("0017", "HELLO\r\n");
    q.QueueRadioMessage("0018", "OTHER\r\n");
    ASSERT_TRUE(rig.pty(3).write(kStatusFrame));
    ASSERT_TRUE(WaitFor([&] { return rig.core().lstRS232Msgs.count() > 0; }));
    EXPECT_EQ(rig.rs232Lines(), QStringList{kStatusLine});
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(q.row(2).unitKey, "0018");
    // Connection 3 is open and shows the open colour; connection 5 was never configured in this
    // rig and shows the closed colour.
    const RxIndicator &rx3 = rig.core().subsystems().serial->receiver().indicator(3);
    EXPECT_EQ(rx3.labelColour, RxIndicator::OpenColour);
    EXPECT_EQ(rig.core().subsystems().serial->receiver().indicator(5).labelColour, RxIndicator::ClosedColour);
}

// Connections 3 and 4 open as bi-directional modems; nothing runs but what a test calls.
struct PolledLink : ::testing::Test {
    SerialRig rig{{{3, ModemBiDirectional}, {4, ModemBiDirectional}}};
    // SetUp fails the test if the ports do not open; after that, a test reads only through
    // rig.poll() or Poll().
    void SetUp() override { ASSERT_TRUE(rig.openOnly()); }
    ServerCore &core() { return rig.core(); }
    SerialReceiver &receiver() { return core().subsystems().serial->receiver(); }
    // Writes the bytes on connection n's line and waits until the server's port holds them.
    void send(int n, const QByteArray &bytes)
    {
        // The wait target is the count before the write plus the new bytes, so bytes still waiting
        // from an earlier send don't end the wait early.
        const qint64 before = core().MSComm1.bytesWaiting(n);
        ASSERT_TRUE(rig.pty(n).write(bytes));
        ASSERT_TRUE(rig.waitBytes(n, before + bytes.size()));
    }
    // Every line any list, the error log or the prompts hold.
    QStringList everything()
    {
        QStringList all;
        // Collects every activity list, then the error log, then the prompts, so a test can prove
        // that a text shows up nowhere.
        for (ActivityList *l : core().activityLists())
            for (const QString &line : l->lines())
                all << line;
        for (const QString &line : core().errorLog.windowList().lines())
            all << line;
        return all + rig.prompts().seen();
    }
};

TEST_F(PolledLink, FramingDropsWhatIsNotEightCharactersEndingInCarriageReturn)
{
    send(3, Hex("000A0017740700200D"));  // CR ninth
    rig.poll();
    // Nine bytes with the CR ninth give no line, and the poll still takes all nine off the port.
    EXPECT_TRUE(rig.rs232Lines().isEmpty());
    EXPECT_EQ(core().MSComm1.bytesWaiting(3), 0);
    // Two frames in one write: a poll lists one frame and leaves the other 8 bytes for the next
    // poll.
    send(3, kStatusFrame + kStatusFrame);
    rig.poll();
    EXPECT_EQ(rig.rs232Lines(), QStringList{kStatusLine});
    EXPECT_EQ(core().MSComm1.bytesWaiting(3), 8);  // the second frame waits for the next poll
    rig.poll();
    EXPECT_EQ(rig.rs232Lines(), (QStringList{kStatusLine, kStatusLine}));
}

TEST_F(PolledLink, PositionReports)
{
    // Kind 1 without '@': sent on at once with an empty text.
    send(3, Hex("0A00171407410D0D"));
    rig.poll();
    // The frame gets its own hex line, and then a separate "#3  -  " line carries the empty text.
    EXPECT_EQ(rig.rs232Lines(), (QStringList{"0A 00 17 14 07 41", "#3  -  "}));

    // Kind 1 with '@' waits for its text, which arrives a little later.
    core().lstRS232Msgs.clear();
    // 6 + 71 + 2 = 79 bytes: "$GPS1>", 71 'A's and "\n\r".
    const QByteArray text = QByteArray("$GPS1>") + QByteArray(71, 'A') + "\n\r";
    send(3, Hex("0A00171407400D0D"));
    bool done = false;
    // Poll runs as a coroutine and sets done when it finishes. After 100 ms of pumping it must
    // still be waiting, because the text has not arrived.
    QCoro::connect(receiver().Poll(), &core(), [&] { done = true; });
    Pump(100);
    EXPECT_FALSE(done);
    // The text and a status frame go in one write; the poll must take exactly the text and leave
    // the frame whole.
    ASSERT_TRUE(rig.pty(3).write(text + kStatusFrame));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(rig.rs232Lines(),
              (QStringList{"0A 00 17 14 07 40", QStringLiteral("#3  -  ") + QString::fromLatin1(text)}));
    // The CR after the LF went with the text: the next frame is whole.
    rig.poll();
    EXPECT_EQ(rig.rs232Lines().last(), kStatusLine);
}

TEST_F(PolledLink, AnnouncedTextsThatNeverComeDoNotHoldTheConnection)
{
    // lines is the RS-232 output each case expects. A card report gives none, so the card case
    // expects an empty list.
    struct Case { const char *name; QByteArray frame; QStringList lines; QString merchant; };
    const Case cases[] = {
        {"position", Hex("0A00175407400D0D"), {"0A 00 17 54 07 40", "#3  -  "}, QString()},
        {"card of 255", Hex("0A00178B07FF0D0D"), {}, QString()},
    };
    for (const Case &c : cases) {
        core().lstRS232Msgs.clear();
        core().lstMerchant.clear();
        send(3, c.frame);
        QElapsedTimer t;
        t.start();
        // Whatever the wait for a missing text is, the poll must give it up in under 5 s.
        rig.poll();
        EXPECT_LT(t.elapsed(), 5000) << c.name;
        EXPECT_EQ(rig.rs232Lines(), c.lines) << c.name;
        // The connection reads its next frame normally.
        send(3, kStatusFrame);
        rig.poll();
        EXPECT_EQ(rig.rs232Lines().last(), kStatusLine) << c.name;
    }
    // The card case ran last, so the newest merchant line is its own.
    EXPECT_EQ(core().lstMerchant.lines().back(), QString());  // the card text came empty
}

TEST_F(PolledLink, CardTextsReachOnlyTheCardFlowAndShowMasked)
{
    // masked is the count of 'x' expected, one per character actually received and not per
    // character announced: the third case announces 255, sends 16 and expects 16.
    struct Case { QByteArray frame; QByteArray text; int masked; };
    const Case cases[] = {
        {Hex("0A00178B07140D0D"), "4111111111111111=259", 20},
        {Hex("0A00178B07000D0D"), "9", 1},                          // length 0 still takes one
        {Hex("0A00178B07FF0D0D"), "5500000000000004", 16},          // 255 announced, 16 sent
    };
    for (const Case &c : cases) {
        core().lstMerchant.clear();
        // The frame and its text arrive in one write, as a modem would send them.
        send(3, c.frame + c.text);
        rig.poll();
        ASSERT_EQ(core().lstMerchant.count(), 1);
        EXPECT_EQ(core().lstMerchant.line(0), QString(c.masked, QLatin1Char('x')));
        // Searching every list, the error log and the prompts shows the clear card text never left
        // the card flow.
        for (const QString &line : everything())
            EXPECT_FALSE(line.contains(QString::fromLatin1(c.text))) << line.toStdString();
    }
    EXPECT_TRUE(rig.rs232Lines().isEmpty());  // card reports have no RS-232 line
}

TEST_F(PolledLink, HostileInputLeavesOtherConnectionsReading)
{
    // 4 × 256 = 1024 bytes, each byte value four times.
    QByteArray noise;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            noise.append(char(b));
    send(3, noise);
    // A valid frame on connection 4 in the same round must still be listed despite the noise on 3.
    send(4, Hex("0B0018740700200D"));
    rig.poll();
    // One poll takes a bounded share of the noise; the gauge shows at most 100.
    EXPECT_EQ(receiver().indicator(3).value, 100);
    // The tooltip shows the bytes still waiting: 1024 − MaxCharsPerPoll after one poll, while the
    // gauge above stays clamped at 100.
    EXPECT_EQ(receiver().indicator(3).toolTip, QString::number(noise.size() - SerialReceiver::MaxCharsPerPoll));
    EXPECT_EQ(receiver().indicator(4).value, 0);
    // At most eight more polls to drain connection 3; the loop stops early once it is empty.
    for (int i = 0; i < 8 && core().MSComm1.bytesWaiting(3) > 0; ++i)
        rig.poll();
    EXPECT_EQ(core().MSComm1.bytesWaiting(3), 0);
    EXPECT_TRUE(rig.rs232Lines().contains(QStringLiteral("#4  -  0B 00 18 74 07 00")));
    // An over-long position text stops at 80 characters; what follows is line noise.
    core().lstRS232Msgs.clear();
    send(3, Hex("0A00175407400D0D") + "$GPS1>" + QByteArray(300, 'Z'));
    for (int i = 0; i < 8 && core().MSComm1.bytesWaiting(3) > 0; ++i)
        rig.poll();
    ASSERT_GE(rig.rs232Lines().size(), 2);
    // Index 0 holds the frame's hex line and index 1 its text: 6 characters of "$GPS1>" plus 74
    // 'Z's make 80. The remaining 226 'Z's count as noise.
    EXPECT_EQ(rig.rs232Lines()[1], QStringLiteral("#3  -  $GPS1>") + QString(74, QLatin1Char('Z')));
    send(3, kStatusFrame);
    rig.poll();
    EXPECT_EQ(rig.rs232Lines().last(), kStatusLine);
}

TEST_F(PolledLink, VanishedDeviceClosesItsPortAndLogsOnce)
{
    // A baseline, so only errors logged by this test are counted.
    const int errorsBefore = core().errorLog.windowList().count();
    // Closing the master end makes the device vanish; the server must notice and close port 3
    // itself.
    rig.pty(3).closeMaster();
    ASSERT_TRUE(WaitFor([&] { return !core().MSComm1.isOpen(3); }));
    // This poll runs with port 3 already closed and must log nothing more; the count check below
    // allows exactly one new line.
    rig.poll();
    send(4, kStatusFrame);
    rig.poll();
    EXPECT_EQ(rig.rs232Lines(), QStringList{QStringLiteral("#4  -  0A 00 17 74 07 00")});
    EXPECT_EQ(core().errorLog.windowList().count(), errorsBefore + 1);
    EXPECT_TRUE(core().errorLog.windowList().line(0).contains(QStringLiteral("RS-232 MSComm1 Connection #3")));
    EXPECT_EQ(receiver().indicator(3).labelColour, RxIndicator::ClosedColour);
    EXPECT_EQ(receiver().indicator(4).labelColour, RxIndicator::OpenColour);
}

TEST_F(PolledLink, DeviceVanishingWhileATextIsAwaitedFailsOnlyThatText)
{
    // failure is text that must appear exactly once in the error log; lines is the RS-232 output
    // expected before the cut.
    struct Case { int n; QByteArray bytes; QString failure; QStringList lines; };
    const Case cases[] = {
        {3, Hex("0A00175407400D0D"), QStringLiteral("RS-232 mod_RX MSK_RX_GPS"),
         {QStringLiteral("0A 00 17 54 07 40"), QStringLiteral("#3  -  ")}},
        {4, Hex("0A00178B07140D0D") + "4111", QStringLiteral("RS-232 mod_RX MSK_RX_CC"), {}},
    };
    for (const Case &c : cases) {
        core().lstRS232Msgs.clear();
        send(c.n, c.bytes);
        bool done = false;
        QCoro::connect(receiver().Poll(), &core(), [&] { done = true; });
        // After 120 ms the poll must still be waiting for the announced text.
        Pump(120);
        ASSERT_FALSE(done) << c.n;
        rig.pty(c.n).closeMaster();
        ASSERT_TRUE(WaitFor([&] { return done; })) << c.n;
        // Copies the log lines into a QStringList so filter can count the matching ones.
        const QStringList errors(core().errorLog.windowList().lines().begin(), core().errorLog.windowList().lines().end());
        EXPECT_EQ(errors.filter(c.failure).size(), 1) << c.n;
        EXPECT_EQ(rig.rs232Lines(), c.lines) << c.n;
    }
    EXPECT_EQ(core().lstMerchant.count(), 0);  // the cut-off card text went nowhere
}

TEST_F(PolledLink, BusyHistoryDoesNotHoldThePoll)
{
    // Even with history marked busy, the poll lists the frame and does not wait for it.
    core().subsystems().history->historyBusy = true;
    send(3, kStatusFrame);
    rig.poll();
    EXPECT_EQ(rig.rs232Lines(), QStringList{kStatusLine});
}

TEST_F(PolledLink, TickWhilePollWaitsIsSkippedAndFramesStayApart)
{
    send(3, Hex("0A00175407400D0D"));  // announces a position text
    SerialService &serial = *core().subsystems().serial;
    // This poll reads the announced position frame and then waits for its text, so pollRunning
    // stays true.
    serial.PollReceive();
    ASSERT_TRUE(WaitFor([&] { return receiver().pollRunning(); }, 1000));
    send(4, kStatusFrame);
    serial.PollReceive();  // skipped: the earlier poll has not finished
    Pump(150);
    // Connection 4's frame is still fully waiting after 150 ms, so the skipped tick read nothing.
    EXPECT_EQ(core().MSComm1.bytesWaiting(4), 8);
    ASSERT_TRUE(rig.pty(3).write(QByteArray("$GPS1>") + QByteArray(72, 'Q')));
    ASSERT_TRUE(WaitFor([&] { return !receiver().pollRunning(); }));
    // The first poll reached connection 4 after the text.
    EXPECT_EQ(rig.rs232Lines().size(), 3);
    EXPECT_EQ(rig.rs232Lines().last(), QStringLiteral("#4  -  0A 00 17 74 07 00"));
}

TEST(SerialLinkFleetSync, RecordIsListedUnchanged)
{
    SerialRig rig({{2, FleetSyncRadio}});
    ASSERT_TRUE(rig.openOnly());
    // Each poll lists one record. The first ends with and keeps the \x03 byte; the second poll
    // takes the "DE" left over.
    ASSERT_TRUE(rig.pty(2).write(QByteArray("ABC\x03") + "DE"));
    ASSERT_TRUE(rig.waitBytes(2, 6));
    rig.poll();
    EXPECT_EQ(rig.core().lstDebug.lines().back(), QStringLiteral("ABC\x03"));
    rig.poll();
    EXPECT_EQ(rig.core().lstDebug.lines().back(), QStringLiteral("DE"));
    EXPECT_TRUE(rig.rs232Lines().isEmpty());
}

TEST(SerialLinkTransmit, MessageGoesOutThroughPortsOneToEightUntilItsVehicleReports)
{
    std::map<int, int> eight;
    for (int n = 1; n <= 8; ++n)
        eight[n] = ModemBiDirectional;
    SerialRig rig(eight);
    ASSERT_TRUE(rig.openOnly());
    SerialService &serial = *rig.core().subsystems().serial;
    serial.radioTxQueue().QueueRadioMessage("0017", "HELLO\r\n");
    for (int n = 1; n <= 3; ++n) {
        // Each step sends the message out on the next connection in turn: 1, then 2, then 3.
        serial.TxQueueStep();
        EXPECT_EQ(rig.pty(n).readUntil([](const QByteArray &b) { return b.size() >= 7; }, 2000), "HELLO\r\n") << n;
    }
    // Unit 0017's status frame on connection 3 acknowledges the message, so later steps must send
    // it nowhere.
    ASSERT_TRUE(rig.pty(3).write(kStatusFrame));
    ASSERT_TRUE(rig.waitBytes(3, 8));
    rig.poll();
    for (int i = 0; i < 10; ++i)
        serial.TxQueueStep();
    for (int n = 4; n <= 8; ++n)
        EXPECT_TRUE(rig.pty(n).readFor(50).isEmpty()) << n;
    EXPECT_EQ(serial.radioTxQueue().count(), 0);
}

TEST(SerialLinkTransmit, SequentialPaceWritesEachPortInTurn)
{
    std::map<int, int> eight;
    for (int n = 1; n <= 8; ++n)
        eight[n] = n == 2 ? ModemRxOnly : ModemBiDirectional;
    SerialRig rig(eight);
    ASSERT_TRUE(rig.openOnly());
    rig.core().subsystems().serial->radioTxQueue().QueueRadioMessage("0017", "M");
    // The transmit timer drives the sending here, and the test times each port's arrival.
    rig.core().tmr_TX_Q.start();
    QElapsedTimer t;
    t.start();
    QList<qint64> at;
    for (int n = 1; n <= 8; ++n) {
        if (n == 2)
            continue;
        EXPECT_EQ(rig.pty(n).readUntil([](const QByteArray &b) { return !b.isEmpty(); }, 3000), "M") << n;
        at << t.elapsed();
    }
    EXPECT_TRUE(rig.pty(2).readFor(50).isEmpty());
    EXPECT_GE(at.last() - at.first(), 6 * 150 - 50);  // seven tick gaps between ports 1 and 8
    EXPECT_EQ(rig.core().subsystems().serial->radioTxQueue().count(), 0);
}

}  // namespace
