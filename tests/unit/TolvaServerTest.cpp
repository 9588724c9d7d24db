// Tolva modems over loopback against an in-process server.
#include "server/Subsystems.h"
#include "devices/TolvaFrames.h"
#include "tests/kit/DeviceKit.h"
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Each test gets a fresh in-process server; SetUp starts Tolva_Socket1 listening and keeps the
// port it was given.
class TolvaTest : public ::testing::Test {
protected:
    void SetUp() override { port = srv.listen(srv.core->Tolva_Socket1); ASSERT_GT(port, 0); }
    ServerCore &core() { return *srv.core; }
    void connectModem(LoopbackClient &c, int slot)
    {
        ASSERT_TRUE(c.connectTo(port));
        // An accepted modem claims the lowest free Tolva slot, so the first modem lands in slot 1
        // and the second in slot 2; waiting for the slot means the accept has finished.
        ASSERT_TRUE(WaitFor([&] { return core().slotTables.TolvaSlots.isActive(slot); }));
    }
    DeviceServer srv;
    int port = 0;
};

TEST_F(TolvaTest, RawAndPrintableFramesGoToFleetSyncClientsOnly)
{
    LoopbackClient m;
    connectModem(m, 1);
    ASSERT_TRUE(m.send(QByteArray("\x02" "AB\x03\x02" "CD\x03")));
    // Raw frames reach the clients unchanged, while printable frames arrive already converted to
    // raw form.
    ASSERT_TRUE(WaitFor([&] { return srv.out->fleetSyncFrames.size() == 2; }));
    ASSERT_TRUE(m.send(QByteArray("!12%!34~")));
    ASSERT_TRUE(WaitFor([&] { return srv.out->fleetSyncFrames.size() == 4; }));
    const QList<QByteArray> expected{"\x02" "AB\x03", "\x02" "CD\x03", "\x02" "12\x03", "\x02" "34\x03"};
    EXPECT_EQ(srv.out->fleetSyncFrames, expected);
    EXPECT_EQ(LinesOf(core().lstTolvaMsgs).size(), 4);
    EXPECT_EQ(core().lstTolvaMsgs.line(2), QStringLiteral("\x02" "12\x03"));
    EXPECT_TRUE(srv.out->reports.isEmpty());
}

TEST_F(TolvaTest, ModemPacketGoesToClientsAndHistoryWithTwoLines)
{
    LoopbackClient m;
    connectModem(m, 1);
    // The length is passed explicitly because the block holds zero bytes, which a C-string
    // constructor would stop at.
    const QByteArray block("\x11\x00\x07\x21\x00\x00\rHELLO", 12);
    ASSERT_TRUE(m.send(block));
    ASSERT_TRUE(WaitFor([&] { return srv.out->reports.size() == 1; }));
    EXPECT_EQ(srv.out->reports.first(), block);
    EXPECT_TRUE(srv.out->fleetSyncFrames.isEmpty());
    // The history shows the six bytes before the carriage return as spaced hex on one line, and
    // the text after it on a second line.
    EXPECT_EQ(LinesOf(core().lstTolvaMsgs), QStringList({QStringLiteral("11 00 07 21 00 00 "), QStringLiteral("HELLO")}));
}

TEST_F(TolvaTest, IncompleteOrShortBlocksWriteTheFailureLine)
{
    LoopbackClient m;
    connectModem(m, 1);
    QByteArray tooLong;
    // Whole frames are added until the block is just past kMaxTolvaBlock, so the block is refused
    // for its size alone.
    while (tooLong.size() <= kMaxTolvaBlock)
        tooLong += "\x02" "A\x03";  // whole frames, one arrival over the bound: none sent
    struct Case { QByteArray block; int framesSent; };
    const Case cases[] = {
        {tooLong, 0},
        {QByteArray("\x02" "AB\x03\x02" "C"), 1},  // frames before the break still go
        {QByteArray("!12"), 0},
        {QByteArray("\x11\x00\x07", 3), 0},
        {QByteArray(1, 'x'), 0},
    };
    // Every case adds exactly one failure line, while frames keeps a running total of frames that
    // still got through.
    int lines = 0, frames = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(m.send(c.block));
        ++lines;
        frames += c.framesSent;
        ASSERT_TRUE(WaitFor([&] { return srv.countErrorLines(QStringLiteral("Tolva frmMain  Tolva_Socket_DataArrival")) == lines; }))
            << c.block.left(16).toHex().constData();
        EXPECT_EQ(srv.out->fleetSyncFrames.size(), frames);
        // This lets pending events run before the next block is sent.
        Pump(30);
    }
    EXPECT_TRUE(srv.out->reports.isEmpty());
    // Still served afterwards.
    ASSERT_TRUE(m.send(QByteArray("\x02Z\x03")));
    EXPECT_TRUE(WaitFor([&] { return srv.out->fleetSyncFrames.size() == frames + 1; }));
}

TEST_F(TolvaTest, Error10053ReleasesTheSlotOtherErrorsAreOnlyLogged)
{
    LoopbackClient a, b;
    connectModem(a, 1);
    connectModem(b, 2);
    // An error other than 10053 only writes a log line and leaves the slot claimed; 10053 frees
    // the slot and destroys the socket element too.
    core().Tolva_Socket1.raiseError(2, 10060, QStringLiteral("timed out"));
    EXPECT_TRUE(core().slotTables.TolvaSlots.isActive(2));
    EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral(" Tolva Socket 10060 timed out")));
    core().Tolva_Socket1.raiseError(1, 10053, QStringLiteral("aborted"));
    EXPECT_FALSE(core().slotTables.TolvaSlots.isActive(1));
    EXPECT_FALSE(core().Tolva_Socket1.exists(1));
    EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral(" Tolva Socket 10053 aborted")));
    EXPECT_EQ(core().errorLog.windowList().count(), 2);
    // Closing modem b releases slot 2 through its close event, and a new modem then gets slot 1
    // again.
    b.close();
    ASSERT_TRUE(WaitFor([&] { return core().slotTables.TolvaSlots.CountActiveSlots() == 0; }));
    LoopbackClient c;
    connectModem(c, 1);
}

TEST_F(TolvaTest, FiftyFirstModemIsRefusedWithTheFailureLine)
{
    // Claiming all 50 slots in the table leaves the next connection request with no free slot, so
    // it is refused, logged and closed.
    for (int n = 1; n <= 50; ++n)
        core().slotTables.TolvaSlots.ClaimSlot(n);
    LoopbackClient m;
    ASSERT_TRUE(m.connectTo(port));
    ASSERT_TRUE(WaitFor([&] { return srv.countErrorLines(QStringLiteral("Tolva Socket frmMain  Tolva_Socket_ConnectionRequest")) == 1; }));
    EXPECT_TRUE(m.waitClosed());
}

}  // namespace
