// Vantor II units over loopback against an in-process server.
#include "devices/DeviceService.h"
#include "devices/VantorPacket.h"
#include "devices/VantorServer.h"
#include "server/Subsystems.h"
#include "tests/kit/DeviceKit.h"
#include "core/Conversions.h"
#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Six header bytes, unit big-endian in bytes 1 and 2 and type in byte 3, the others zero, then the
// tail; Packet(513, 1) is 00 02 01 01 00 00.
QByteArray Packet(int unit, int type, const QByteArray &tail = {})
{
    QByteArray b(6, '\0');
    b[1] = char(unit >> 8);
    b[2] = char(unit & 0xFF);
    b[3] = char(type);
    return b + tail;
}

class VantorTest : public ::testing::Test {
protected:
    // Every client connects to this port, where the server accepts links on CDPDSocket1.
    void SetUp() override { port = srv.listen(srv.core->CDPDSocket1); ASSERT_GT(port, 0); }

    ServerCore &core() { return *srv.core; }
    VantorServer &vantor() { return srv.core->subsystems().devices->vantor(); }
    VantorUnitTable &units() { return srv.core->slotTables.VantorUnits; }

    // Connects a unit and waits until the server has taken it on row `row`.
    void connectUnit(LoopbackClient &c, int row)
    {
        ASSERT_TRUE(c.connectTo(port));
        // Waiting for both the row's inUse flag and the socket element keeps a test from sending
        // before the server has taken the link.
        ASSERT_TRUE(WaitFor([&] { return units()[row].inUse == 1 && core().CDPDSocket1.exists(row); }));
    }
    void sendAndWait(LoopbackClient &c, const QByteArray &bytes, const std::function<bool()> &done)
    {
        ASSERT_TRUE(c.send(bytes));
        ASSERT_TRUE(WaitFor(done));
    }

    DeviceServer srv;
    int port = 0;
};

TEST_F(VantorTest, SilentUnitGetsThreeLoginRequestsOnePerWalk)
{
    core().viewAllDebugData = true;
    LoopbackClient c;
    connectUnit(c, 1);
    // A new link starts at AcceptCountdown; any packet sets PacketCountdown instead.
    EXPECT_EQ(units()[1].idleCountdown, VantorServer::AcceptCountdown);
    for (int walk = 1; walk <= 5; ++walk) {
        // Each tick walks the login ring once: the link gets a four-byte request on the first
        // three walks and nothing after, and then leaves the ring.
        core().OnHandshakeTick();
        const QByteArray got = c.readFor(100);
        EXPECT_EQ(got, walk <= 3 ? kVantorLoginRequest : QByteArray()) << "walk " << walk;
    }
    EXPECT_EQ(LinesOf(core().lstCDPDMsgs),
              QStringList({QStringLiteral("TX # 1 Handshake"), QStringLiteral("TX # 1 Handshake"),
                           QStringLiteral("TX # 1 Handshake")}));
    EXPECT_TRUE(vantor().loginQueue().empty());
}

TEST_F(VantorTest, HandshakeTimerPacesRequestsASecondApart)
{
    LoopbackClient c;
    connectUnit(c, 1);
    // The real timer replaces manual ticks; reading stops at three requests or after eight
    // seconds.
    core().tmr_Handshake.start();
    QByteArray got;
    QList<qint64> arrivals;
    QElapsedTimer t;
    t.start();
    while (got.size() < 12 && t.elapsed() < 8000) {
        const QByteArray more = c.readFor(20);
        if (!more.isEmpty()) {
            arrivals << t.elapsed();
            got += more;
        }
    }
    EXPECT_EQ(got, kVantorLoginRequest + kVantorLoginRequest + kVantorLoginRequest);
    ASSERT_EQ(arrivals.size(), 3);
    // The bounds leave room for scheduling delays while still showing roughly one request a
    // second, and nothing more arrives after the third.
    EXPECT_LT(arrivals[0], 1600);
    EXPECT_GT(arrivals[1] - arrivals[0], 600);
    EXPECT_GT(arrivals[2] - arrivals[1], 600);
    EXPECT_TRUE(c.readFor(1500).isEmpty());
}

TEST_F(VantorTest, LoginForUnit513MatchesAndStopsRequests)
{
    LoopbackClient c;
    connectUnit(c, 1);
    core().OnHandshakeTick();
    EXPECT_EQ(c.readBytes(4), kVantorLoginRequest);
    // A type 1 packet is a login; unit 513 is matched to the link's ring place, which stops
    // further requests.
    sendAndWait(c, Packet(513, 1), [&] { return units()[1].loggedIn == 1; });
    EXPECT_EQ(units()[1].unitNumber, 513);
    EXPECT_EQ(units()[1].idleCountdown, VantorServer::PacketCountdown);
    EXPECT_EQ(units().CountLoggedInUnits(), 1);
    // Unit 513 maps back to socket element 1.
    EXPECT_EQ(units().FindVantorElement(513), 1);
    // Two ticks that would still have carried requests send nothing.
    core().OnHandshakeTick();
    core().OnHandshakeTick();
    EXPECT_TRUE(c.readFor(200).isEmpty());
    // Debug data off: the login is not forwarded, not counted and not listed.
    EXPECT_TRUE(srv.out->reports.isEmpty());
    EXPECT_EQ(core().counters.VantorRxCount, 0);
    EXPECT_EQ(core().lstCDPDMsgs.count(), 0);
}

TEST_F(VantorTest, LoginWithDebugOnIsForwardedWithType8)
{
    core().viewAllDebugData = true;
    LoopbackClient c;
    connectUnit(c, 1);
    sendAndWait(c, Packet(513, 1), [&] { return !srv.out->reports.isEmpty(); });
    // The forwarded login has byte 3 rewritten from 1 to 8, the rest unchanged.
    EXPECT_EQ(srv.out->reports.first(), Packet(513, 8));
    EXPECT_EQ(units()[1].loggedIn, 1);
    EXPECT_EQ(core().counters.VantorRxCount, 1);
    EXPECT_EQ(LinesOf(core().lstCDPDMsgs),
              QStringList({QStringLiteral("LOGIN # 1 513"), QStringLiteral("00 02 01 08 00 00 "),
                           Latin1(Packet(513, 8))}));
}

TEST_F(VantorTest, LoginAfterTheTriesRanOutChangesNothing)
{
    LoopbackClient c;
    connectUnit(c, 1);
    // Three ticks spend all the link's tries, so it has left the ring.
    for (int i = 0; i < 3; ++i)
        core().OnHandshakeTick();
    // The late login still counts as a packet and resets the countdown, which the wait watches,
    // but finds nothing to match: the unit stays logged out and 513 maps to element 0.
    sendAndWait(c, Packet(513, 1), [&] { return units()[1].idleCountdown == VantorServer::PacketCountdown; });
    EXPECT_EQ(units()[1].loggedIn, 0);
    EXPECT_EQ(units().FindVantorElement(513), 0);
}

TEST_F(VantorTest, DataPacketIsForwardedWholeAndListedAsHeaderAndText)
{
    // With echo on, the listed lines are also collected in vantorEchoes.
    srv.out->echoOn = true;
    LoopbackClient c;
    connectUnit(c, 1);
    // 0x41 is a data type; the listed text is everything after the first carriage return, keeping
    // the trailing newline and carriage return.
    const QByteArray block = Packet(513, 0x41, "\rSTATUS 7\n\r");
    sendAndWait(c, block, [&] { return !srv.out->reports.isEmpty(); });
    EXPECT_EQ(srv.out->reports, QList<QByteArray>{block});
    EXPECT_EQ(core().counters.VantorRxCount, 1);
    EXPECT_EQ(units()[1].idleCountdown, VantorServer::PacketCountdown);
    EXPECT_EQ(LinesOf(core().lstCDPDMsgs),
              QStringList({QStringLiteral("00 02 01 41 00 00 "), QStringLiteral("STATUS 7\n\r")}));
    EXPECT_EQ(srv.out->vantorEchoes, (QList<QByteArray>{"00 02 01 41 00 00 ", "STATUS 7\n\r"}));
}

TEST_F(VantorTest, AcknowledgementOnlyResetsTheCountdown)
{
    core().viewAllDebugData = true;
    LoopbackClient c;
    connectUnit(c, 1);
    // Type 2 is an acknowledgement; the wait is for its single list line.
    sendAndWait(c, Packet(513, 2), [&] { return core().lstCDPDMsgs.count() == 1; });
    EXPECT_TRUE(core().lstCDPDMsgs.line(0).startsWith(QStringLiteral("RX ACK # 1 - Unit 513 ")));
    EXPECT_EQ(units()[1].idleCountdown, VantorServer::PacketCountdown);
    EXPECT_TRUE(srv.out->reports.isEmpty());
    EXPECT_EQ(core().counters.VantorRxCount, 0);
    EXPECT_TRUE(srv.out->vantorEchoes.isEmpty());
}

TEST_F(VantorTest, ShortBlocksWriteTheFailureLineAndChangeNothing)
{
    LoopbackClient c;
    connectUnit(c, 1);
    // One byte and five bytes, both shorter than the six-byte header.
    const QByteArray blocks[] = {QByteArray(1, '\x01'), QByteArray("\x00\x02\x01\x01\x00", 5)};
    int lines = 0;
    for (const QByteArray &b : blocks) {
        // Each bad block adds one DataArrival error line, so the count is awaited one block at a
        // time; Pump gives late processing time before the next block.
        sendAndWait(c, b, [&] { return srv.countErrorLines(QStringLiteral("CDPDSocket1_DataArrival")) == lines + 1; });
        ++lines;
        EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral("  Vantor frmMain  CDPDSocket1_DataArrival")));
        Pump(50);
    }
    // The countdown still at AcceptCountdown shows neither bad block counted as a packet.
    EXPECT_EQ(units()[1].idleCountdown, VantorServer::AcceptCountdown);
    EXPECT_EQ(units()[1].loggedIn, 0);
    EXPECT_TRUE(srv.out->reports.isEmpty());
    EXPECT_EQ(core().lstCDPDMsgs.count(), 0);
    // The link is still served.
    sendAndWait(c, Packet(9, 0x30), [&] { return srv.out->reports.size() == 1; });
}

TEST_F(VantorTest, SocketErrorsBelow10038AreIgnoredOthersTearDown)
{
    LoopbackClient c;
    connectUnit(c, 1);
    // Codes 10035 to 10037 leave link, counters and error window untouched; 10053 counts an error,
    // closes the socket, frees the row and logs the code with its text.
    for (int ignored : {10035, 10036, 10037})
        core().CDPDSocket1.raiseError(1, ignored, QStringLiteral("busy"));
    EXPECT_EQ(core().counters.VantorErrorCount, 0);
    EXPECT_TRUE(core().CDPDSocket1.exists(1));
    EXPECT_EQ(core().errorLog.windowList().count(), 0);

    core().CDPDSocket1.raiseError(1, 10053, QStringLiteral("Connection aborted"));
    EXPECT_EQ(core().counters.VantorErrorCount, 1);
    EXPECT_FALSE(core().CDPDSocket1.exists(1));
    EXPECT_EQ(units()[1].inUse, 0);
    EXPECT_EQ(core().errorLog.windowList().count(), 1);
    EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral("  Vantor 10053  Connection aborted")));
    EXPECT_TRUE(c.waitClosed());
    // The ring place that held this link now reads element 0.
    EXPECT_EQ(vantor().loginQueue().place(0).element, 0);
}

TEST_F(VantorTest, PeerCloseReleasesTheRowAndTheNumberIsReused)
{
    core().viewAllDebugData = true;
    LoopbackClient a, b;
    connectUnit(a, 1);
    connectUnit(b, 2);
    a.close();
    ASSERT_TRUE(WaitFor([&] { return units()[1].inUse == 0; }));
    EXPECT_FALSE(core().CDPDSocket1.exists(1));
    EXPECT_TRUE(core().lstCDPDMsgs.last().startsWith(QStringLiteral("CLOSE # 1 ")));
    LoopbackClient c;
    connectUnit(c, 1);
    // The new link on element 1 gets its own three requests, not what was left of the old one.
    int requests = 0;
    for (int i = 0; i < 5; ++i) {
        core().OnHandshakeTick();
        // Each request is four bytes, so bytes read divided by four counts requests.
        requests += int(c.readFor(60).size() / 4);
    }
    EXPECT_EQ(requests, 3);
}

TEST_F(VantorTest, SilentLinkIsClosedAtSecondWatchdogTickAndReleasedAtThird)
{
    core().viewAllDebugData = true;
    LoopbackClient c;
    connectUnit(c, 1);
    core().OnWatchdogTick();
    // The first tick brings the countdown to 1 and leaves the link open; the second closes it and
    // logs TIMEOUT but keeps the row in use until the socket reads state 0, and the third then
    // logs TEARDOWN and frees row and element.
    EXPECT_EQ(units()[1].idleCountdown, 1);
    EXPECT_TRUE(core().CDPDSocket1.exists(1));
    core().OnWatchdogTick();
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(core().lstCDPDMsgs.last().startsWith(QStringLiteral("TIMEOUT # 1 ")));
    EXPECT_EQ(units()[1].inUse, 1);
    ASSERT_TRUE(WaitFor([&] { return core().CDPDSocket1.state(1) == 0; }));
    core().OnWatchdogTick();
    EXPECT_TRUE(core().lstCDPDMsgs.last().startsWith(QStringLiteral("TEARDOWN # 1 ")));
    EXPECT_EQ(units()[1].inUse, 0);
    EXPECT_FALSE(core().CDPDSocket1.exists(1));
}

TEST_F(VantorTest, WithKeepAliveOffSilentLinksStayAndGetNoKeepAlives)
{
    // With keep-alive off, 25 ticks neither close the silent link nor send it anything.
    core().settings.network.cdpdSendKeepAlive = 0;
    LoopbackClient c;
    connectUnit(c, 1);
    core().OnHandshakeTick();
    sendAndWait(c, Packet(513, 1), [&] { return units()[1].loggedIn == 1; });
    // Drains anything pending so the final read sees only what the ticks sent.
    c.readFor(50);
    for (int i = 0; i < 25; ++i)
        core().OnWatchdogTick();
    EXPECT_EQ(units()[1].inUse, 1);
    EXPECT_EQ(core().CDPDSocket1.state(1), SocketArray::Connected);
    EXPECT_TRUE(c.readFor(200).isEmpty());
}

TEST_F(VantorTest, KeepAliveGoesToLoggedInUnitsOnEveryTenthTick)
{
    LoopbackClient in, waiting;
    connectUnit(in, 1);
    connectUnit(waiting, 2);
    core().OnHandshakeTick();
    in.readBytes(4);
    waiting.readBytes(4);
    sendAndWait(in, Packet(513, 1), [&] { return units()[1].loggedIn == 1; });
    core().viewAllDebugData = true;
    for (int tick = 1; tick <= 10; ++tick) {
        // An acknowledgement before each tick keeps the logged-in link from being idle-closed;
        // only the tenth tick sends a keep-alive, and only to the logged-in unit.
        sendAndWait(in, Packet(513, 2), [&] { return units()[1].idleCountdown == VantorServer::PacketCountdown; });
        core().OnWatchdogTick();
        const QByteArray got = in.readFor(60);
        EXPECT_EQ(got, tick == 10 ? kVantorKeepAlive : QByteArray()) << "tick " << tick;
        // Zeroing the countdown lets the next wait see the acknowledgement's reset.
        units()[1].idleCountdown = 0;  // so the next acknowledgement is seen to land
    }
    EXPECT_TRUE(waiting.readFor(100).isEmpty());
    EXPECT_TRUE(LinesOf(core().lstCDPDMsgs).filter(QStringLiteral("TX Keep Alive #1 ")).size() == 1);
}

TEST_F(VantorTest, ThousandthConnectionIsRefusedWithItsLine)
{
    // Rows 1 to 999 marked in use leave no free row, so the next connection is refused.
    for (int n = 1; n <= 999; ++n)
        units()[n].inUse = 1;
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(WaitFor([&] { return srv.countErrorLines(QStringLiteral("Maximum Number Of Vantor II")) == 1; }));
    EXPECT_TRUE(c.waitClosed());
    // Date, time, two spaces, then the message with a number straight after "Exceeded".
    EXPECT_TRUE(srv.lastErrorLine().contains(QRegularExpression(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d  Maximum Number Of Vantor II Connections Exceeded\\d+$"))))
        << srv.lastErrorLine().toStdString();
    EXPECT_EQ(units()[1000].inUse, 0);
    // Freeing row 5 lets the next connection take it, so the refusal left nothing behind.
    units()[5].inUse = 0;
    LoopbackClient d;
    connectUnit(d, 5);
}

TEST_F(VantorTest, RequestThatCannotBeAcceptedLeavesItsRowFree)
{
    // Accepting an unknown request fails with one ConnectionRequest line, leaves row 1 free and
    // the ring empty, and the next real connection still gets row 1.
    vantor().onConnectionRequest(987654);  // the peer is already gone
    EXPECT_EQ(srv.countErrorLines(QStringLiteral("  Vantor frmMain  CDPDSocket1_ConnectionRequest")), 1);
    EXPECT_EQ(units()[1].inUse, 0);
    EXPECT_TRUE(vantor().loginQueue().empty());
    LoopbackClient c;
    connectUnit(c, 1);
}

TEST_F(VantorTest, DebugTablesShowRowsAndRing)
{
    LoopbackClient c;
    connectUnit(c, 1);
    const QStringList rows = vantor().UnitTableLines();
    // The table lists 95 rows numbered from 1: row 1 shows the connected link, row 95 is idle.
    ASSERT_EQ(rows.size(), 95);
    EXPECT_EQ(rows[0], QStringLiteral("1\t1\t0\t0\t2\t1"));
    EXPECT_EQ(rows[94], QStringLiteral("95\t95\t0\t0\t0\t0"));
    const QStringList ring = vantor().LoginQueueLines();
    // Two pointer lines then one line per shown place, element then tries left: place 0 holds
    // element 1 with three tries.
    ASSERT_EQ(ring.size(), 97);
    EXPECT_EQ(ring[0], QStringLiteral("Start Pointer = 0"));
    EXPECT_EQ(ring[1], QStringLiteral("Stop Pointer = 1"));
    EXPECT_EQ(ring[2], QStringLiteral("0\t1\t3"));
    EXPECT_EQ(ring[3], QStringLiteral("1\t0\t0"));
}

TEST_F(VantorTest, FloodsAndGarbageLeaveOtherUnitsServed)
{
    LoopbackClient good;
    connectUnit(good, 1);
    core().OnHandshakeTick();
    sendAndWait(good, Packet(513, 1), [&] { return units()[1].loggedIn == 1; });
    // 150 short-lived links: every third sends one to seven 0xFF bytes, every odd one is reset.
    for (int i = 0; i < 150; ++i) {
        LoopbackClient f;
        if (f.connectTo(port, 1000)) {
            if (i % 3 == 0)
                f.send(QByteArray(1 + i % 7, char(0xFF)));
            if (i % 2)
                f.abortReset();
        }
    }
    LoopbackClient big;
    ASSERT_TRUE(big.connectTo(port));
    // Two megabytes of varying bytes on one more link.
    QByteArray garbage(2 * 1024 * 1024, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) & 0xFF);
    big.send(garbage);
    for (int i = 0; i < 5; ++i)
        core().OnHandshakeTick();
    Pump(300);
    // The good unit is still the only one logged in and its next data packet is still forwarded.
    EXPECT_EQ(units().CountLoggedInUnits(), 1);
    const qsizetype before = srv.out->reports.size();
    sendAndWait(good, Packet(513, 0x30, "\rOK"), [&] {
        return srv.out->reports.size() > before && srv.out->reports.last() == Packet(513, 0x30, "\rOK");
    });
    // Every closed flood link gives its row back.
    big.close();
    // Up to ten seconds for every row except the good link's to be released, counting from row 1.
    ASSERT_TRUE(WaitFor([&] {
        int inUse = 0;
        for (int n = 1; n < VantorUnitTable::Rows; ++n)
            inUse += units()[n].inUse;
        return inUse == 1;
    }, 10000));
}

}  // namespace
