// Mapping clients and Third Party programs over loopback against a server core in this
// process: accepting, greeting, fan-out, keep-alives, errors and commands.
#include "clients/ClientCommand.h"
#include "clients/ClientService.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "serial/SerialService.h"
#include "tests/kit/TestKit.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace testkit;

namespace {

// The server clock is frozen at this instant, so every timestamp in lines and keep-alives is fixed
// text.
const QDateTime kNow(QDate(2026, 3, 4), QTime(7, 8, 9));
// Eight bytes in all. Two reports make 16, the length the plain readers take.
const QByteArray kReport = QByteArrayLiteral("\x41\x00\x17\x20\xFF\x80\x0A\x0D");  // six bytes, LF CR

struct ClientNet : ::testing::Test {
    TempXdg xdg;
    HeadlessPrompts prompts{false};
    // Members are built in declaration order, so the core exists before the references below take
    // its subsystems and tables.
    ServerCore core{xdg.paths(), prompts};
    ClientService &clients = *core.subsystems().clients;
    SlotTable &mappingSlots = core.slotTables.ClientSlots;
    SlotTable &thirdSlots = core.slotTables.ThirdPartySlots;
    int clientPort = 0;
    int thirdPort = 0;

    void SetUp() override
    {
        core.clock.freezeAt(kNow);
        // The test opens the two listeners itself, instead of through startup, and then records
        // their ports in the settings.
        ASSERT_TRUE(Listen(core.ClientSocket1, clientPort));
        ASSERT_TRUE(Listen(core.THRD_Socket1, thirdPort));
        core.settings.network.cli1Socket = QString::number(clientPort);
        core.settings.network.thrdSocket = QString::number(thirdPort);
    }

    static bool Listen(SocketArray &a, int &port)
    {
        // FreePort can race with other processes, so up to twenty fresh ports are tried before
        // giving up.
        for (int i = 0; i < 20; ++i)
            if (a.listen(port = FreePort()))
                return true;
        return false;
    }

    // Connects and waits until the server has taken the connection into a slot.
    std::unique_ptr<LoopbackClient> Join(int port, SlotTable &slots)
    {
        auto c = std::make_unique<LoopbackClient>();
        // Waiting for exactly one more active slot shows the server accepted this connection, not
        // just the kernel.
        const int before = slots.CountActiveSlots();
        EXPECT_TRUE(c->connectTo(port));
        EXPECT_TRUE(WaitFor([&] { return slots.CountActiveSlots() == before + 1; }));
        return c;
    }
    std::unique_ptr<LoopbackClient> Mapping() { return Join(clientPort, mappingSlots); }
    std::unique_ptr<LoopbackClient> ThirdParty()
    {
        auto c = Join(thirdPort, thirdSlots);
        // The greeting is consumed here, so later reads see only what the test causes.
        c->readBytes(Greeting().size());
        return c;
    }
    QByteArray Greeting() const
    {
        // The greeting ends "\n\r" (LF then CR) and names this machine's address and the Third
        // Party port.
        return "Connect," + SocketArray::localIP().toLatin1() + ',' + QByteArray::number(thirdPort) + "\n\r";
    }

    // Takes requests on a socket array whose own service is not part of this test, into
    // the lowest free element, unless that service already took them.
    void ServeUnserved(SocketArray &a, std::function<int()> freeNumber, std::function<void(int)> taken)
    {
        // The lambda holds the array by reference and lives as long as the core. It claims the
        // lowest free number only when accept succeeds, so a request already taken elsewhere is
        // left alone.
        QObject::connect(&a, &SocketArray::connectionRequest, &core, [&a, freeNumber, taken](quintptr id) {
            const int n = freeNumber();
            if (n > 0 && a.accept(n, id))
                taken(n);
        });
    }

    int ErrorLines() const { return core.errorLog.windowList().count(); }
    // Row 0 is taken as the newest line.
    QString NewestErrorLine() const { return core.errorLog.windowList().count() ? core.errorLog.windowList().line(0) : QString(); }
};

}  // namespace

TEST_F(ClientNet, ThirdPartyIsGreetedAndMappingClientIsNot)
{
    LoopbackClient third;
    ASSERT_TRUE(third.connectTo(thirdPort));
    const QByteArray greeting = Greeting();
    EXPECT_EQ(third.readBytes(greeting.size()), greeting);
    EXPECT_TRUE(greeting.endsWith("\x0A\x0D"));

    auto mapping = Mapping();
    // A mapping client gets no greeting. 300 ms of silence shows it.
    EXPECT_EQ(mapping->readFor(300), QByteArray());
    EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(ClientNet, StampedClientGetsStampAndPayloadOthersThePayloadAlone)
{
    // With no one connected, nothing is counted as sent.
    clients.SendToClients("x", kReport);
    EXPECT_EQ(core.counters.TcpTxCount, 0);

    auto plain = Mapping();
    auto stamped = Mapping();
    auto third = ThirdParty();
    ASSERT_TRUE(stamped->send("?5 and the rest is ignored"));
    // Only the second mapping connection asked for "?5", so only slot 2 gets stamped. The text
    // after "?5" has no effect.
    ASSERT_TRUE(WaitFor([&] { return mappingSlots.isStamped(2); }));
    EXPECT_FALSE(mappingSlots.isStamped(1));

    const QByteArray stamp = ClientStamp(core.subsystems().history->GetHistoryPointer(), kNow);
    ASSERT_EQ(stamp.size(), 32);
    clients.SendToClients(stamp, kReport);
    clients.SendToClients(stamp, kReport);
    EXPECT_EQ(plain->readBytes(16), kReport + kReport);
    // 80 bytes is two copies of the 32-byte stamp plus the 8-byte report.
    EXPECT_EQ(stamped->readBytes(80), stamp + kReport + stamp + kReport);
    EXPECT_EQ(third->readBytes(16), kReport + kReport);
    // 4 is two mapping clients times two reports. The Third Party copies are not counted.
    EXPECT_EQ(core.counters.TcpTxCount, 4);
    // The format request is neither listed nor counted.
    EXPECT_EQ(core.lstTCPMsgs.count(), 0);
    EXPECT_EQ(core.counters.TcpRxCount, 0);
}

TEST_F(ClientNet, PeerCloseFreesTheSlotAndServerCloseToo)
{
    auto a = Mapping();
    auto b = Mapping();
    auto third = ThirdParty();
    a->close();
    ASSERT_TRUE(WaitFor([&] { return mappingSlots.CountActiveSlots() == 1; }));
    // The peer's close frees slot 1 and removes socket element 1.
    EXPECT_FALSE(core.ClientSocket1.exists(1));

    // Closing from the server side empties both tables at once, and each peer sees the close.
    clients.CloseClientConnections();
    EXPECT_EQ(mappingSlots.CountActiveSlots(), 0);
    EXPECT_EQ(thirdSlots.CountActiveSlots(), 0);
    EXPECT_TRUE(b->waitClosed());
    EXPECT_TRUE(third->waitClosed());
    clients.SendToClients("x", kReport);
    EXPECT_EQ(core.counters.TcpTxCount, 0);
    EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(ClientNet, KeepAlivesTakeEachFamilysForm)
{
    int fsPort = 0;
    ASSERT_TRUE(Listen(core.FS_Socket1, fsPort));
    SlotTable &fsSlots = core.slotTables.FleetSyncSlots;
    ServeUnserved(core.FS_Socket1, [&] { return fsSlots.FindFreeSlot(); }, [&](int n) { fsSlots.ClaimSlot(n); });

    auto mapping = Mapping();
    auto third = ThirdParty();
    auto fleet = Join(fsPort, fsSlots);
    const QByteArray pointer = core.subsystems().history->GetHistoryPointer();
    clients.SendKeepAlives();

    const QByteArray line = mapping->readBytes(40);
    // 40 bytes: the 14-character history pointer, the 18-character frozen date and time, then
    // eight fixed bytes ending LF CR.
    EXPECT_EQ(line, pointer + "03/04/202607:08:09" + QByteArrayLiteral("\x11\xFF\xFF\x01\x00\x00\x0A\x0D"));
    // Third Party programs get a bare CR LF, and FleetSync gets a line ending in 'P'.
    EXPECT_EQ(third->readBytes(2), QByteArray("\r\n"));
    EXPECT_TRUE(fleet->readUntil([](const QByteArray &b) { return b.endsWith('P'); }, 3000).endsWith('P'));
    // Keep-alives are not counted as transmissions.
    EXPECT_EQ(core.counters.TcpTxCount, 0);
}

TEST_F(ClientNet, FiftyFirstConnectionIsRefusedAndAFreedNumberReturns)
{
    std::vector<std::unique_ptr<LoopbackClient>> mapping, third;
    for (int i = 0; i < 50; ++i) {
        mapping.push_back(Mapping());
        third.push_back(ThirdParty());
    }
    LoopbackClient extraMapping, extraThird;
    // The 51st connection is closed. The mapping listener refuses it without logging, but the
    // Third Party listener logs one line.
    ASSERT_TRUE(extraMapping.connectTo(clientPort));
    EXPECT_TRUE(extraMapping.waitClosed());
    EXPECT_EQ(ErrorLines(), 0);
    ASSERT_TRUE(extraThird.connectTo(thirdPort));
    EXPECT_TRUE(extraThird.waitClosed());
    ASSERT_EQ(ErrorLines(), 1);
    EXPECT_EQ(NewestErrorLine(), QStringLiteral("03/04/2026 07:08:09  Third Party Socket frmMain  THRD_Socket1_ConnectionRequest"));
    EXPECT_EQ(mappingSlots.CountActiveSlots(), 50);
    EXPECT_EQ(thirdSlots.CountActiveSlots(), 50);

    // Index 16 is the 17th connection, so slot 17 is freed, and the next connection gets it back
    // as the lowest free number.
    mapping[16]->close();
    ASSERT_TRUE(WaitFor([&] { return !mappingSlots.isActive(17); }));
    auto again = Mapping();
    EXPECT_TRUE(mappingSlots.isActive(17));
}

TEST_F(ClientNet, SocketErrorsAreCountedLoggedAndAbortedOnesClosed)
{
    struct Case {
        bool mapping;
        int number;
        bool closes;
        qint64 counted;
        const char *line;
    };
    // 10053 closes the connection and 10060 leaves it open. Only mapping-client errors go into
    // TcpErrorCount, but every case logs a line.
    const Case cases[] = {
        {true, 10053, true, 1, "03/04/2026 07:08:09 Client 10053 Connection aborted"},
        {true, 10060, false, 1, "03/04/2026 07:08:09 Client 10060 Connection aborted"},
        {false, 10053, true, 0, "03/04/2026 07:08:09 Third Party Socket 10053 Connection aborted"},
        {false, 10060, false, 0, "03/04/2026 07:08:09 Third Party Socket 10060 Connection aborted"},
    };
    for (const Case &c : cases) {
        SocketArray &sockets = c.mapping ? core.ClientSocket1 : core.THRD_Socket1;
        SlotTable &slots = c.mapping ? mappingSlots : thirdSlots;
        auto peer = c.mapping ? Mapping() : ThirdParty();
        // This holds because each earlier case left both tables empty, so connections fill from
        // slot 1 upward.
        const int n = slots.FindFreeSlot() - 1;  // the peer took the lowest free number
        ASSERT_TRUE(slots.isActive(n)) << c.line;
        const qint64 errorsBefore = core.counters.TcpErrorCount;
        const int linesBefore = ErrorLines();

        sockets.raiseError(n, c.number, QStringLiteral("Connection aborted"));
        EXPECT_EQ(core.counters.TcpErrorCount - errorsBefore, c.counted) << c.line;
        EXPECT_EQ(ErrorLines(), linesBefore + 1) << c.line;
        EXPECT_EQ(NewestErrorLine(), QString::fromLatin1(c.line));
        EXPECT_EQ(slots.isActive(n), !c.closes) << c.line;
        EXPECT_EQ(sockets.exists(n), !c.closes) << c.line;
        if (c.closes)
            EXPECT_TRUE(peer->waitClosed()) << c.line;
        else
            clients.CloseClientConnections();
    }
}

TEST_F(ClientNet, PeerResetIsCountedAndLoggedAsAnErrorAndFreesTheSlot)
{
    struct Case {
        bool mapping;
        bool reset;
        qint64 counted;
        const char *line;  // the error line, or nullptr for an orderly end
    };
    const Case cases[] = {
        {true, true, 1, "03/04/2026 07:08:09 Client 10054 Connection reset by peer"},
        {false, true, 0, "03/04/2026 07:08:09 Third Party Socket 10054 Connection reset by peer"},
        {true, false, 0, nullptr},
        {false, false, 0, nullptr},
    };
    for (const Case &c : cases) {
        SocketArray &sockets = c.mapping ? core.ClientSocket1 : core.THRD_Socket1;
        SlotTable &slots = c.mapping ? mappingSlots : thirdSlots;
        auto peer = c.mapping ? Mapping() : ThirdParty();
        const int n = slots.FindFreeSlot() - 1;
        ASSERT_TRUE(slots.isActive(n));
        const qint64 errorsBefore = core.counters.TcpErrorCount;
        const int linesBefore = ErrorLines();
        if (c.reset)
            peer->abortReset();
        else
            peer->close();
        ASSERT_TRUE(WaitFor([&] { return !slots.isActive(n) && !sockets.exists(n); })) << c.mapping << c.reset;
        // The reset's error can arrive after the slot is freed, so events are pumped a little
        // longer before counting.
        Pump(50);
        EXPECT_EQ(core.counters.TcpErrorCount - errorsBefore, c.counted);
        EXPECT_EQ(ErrorLines(), linesBefore + (c.line ? 1 : 0));
        if (c.line) {
            EXPECT_EQ(NewestErrorLine(), QString::fromLatin1(c.line));
        }
    }
}

TEST_F(ClientNet, OverLongCommandIsRefusedWithItsFailureLineAndNothingElse)
{
    auto mapping = Mapping();
    auto third = ThirdParty();
    const QByteArray radioHead = QByteArrayLiteral("AB\x12\x34");
    // MaxBytes bounds one command. A length of max+1 is refused, while exactly max is accepted as
    // a command (the last case).
    const qsizetype max = ClientCommand::MaxBytes;
    struct Case {
        bool fromMapping;
        QByteArray text;
        const char *failure;  // the failure line's handler, or nullptr when it is a command
    };
    // The cases are one byte over, far over, an over-long message command, an over-long "?5", and
    // a Third Party case over the bound. Each refusal is a single failure line.
    const Case cases[] = {
        {true, radioHead + QByteArray(max + 1 - radioHead.size(), 'r'), "Client frmMain  ClientSocket1_DataArrival"},
        {true, radioHead + QByteArray(32 * 1024, 'r'), "Client frmMain  ClientSocket1_DataArrival"},
        {true, "!,37," + QByteArray(20000, 'v'), "Client frmMain  ClientSocket1_DataArrival"},
        {true, "?5" + QByteArray(max, 'f'), "Client frmMain  ClientSocket1_DataArrival"},
        {false, radioHead + QByteArray(32 * 1024, 't'), "Third Party Socket frmMain  THRD_Socket_DataArrival"},
        {true, radioHead + QByteArray(max - radioHead.size(), 'r'), nullptr},  // at the bound: a command
    };
    for (const Case &c : cases) {
        const qint64 rxBefore = core.counters.TcpRxCount;
        const int listBefore = core.lstTCPMsgs.count();
        const int errorsBefore = ErrorLines();
        const RadioTxQueue &queue = core.subsystems().serial->radioTxQueue();
        const int queuedBefore = queue.count();
        ASSERT_TRUE((c.fromMapping ? mapping : third)->send(c.text));
        // Either the command is counted or a failure line is written; no case ends silently.
        ASSERT_TRUE(WaitFor([&] { return core.counters.TcpRxCount != rxBefore || ErrorLines() != errorsBefore; }))
            << c.text.size();
        // What is left of the command arrives and is dropped without another line.
        (c.fromMapping ? mapping : third)->readFor(300);
        if (c.failure) {
            EXPECT_EQ(ErrorLines(), errorsBefore + 1) << c.text.size();
            // A refusal leaves no count, no list line and no queued radio row, and it gives no
            // stamp.
            EXPECT_EQ(NewestErrorLine(), QStringLiteral("03/04/2026 07:08:09  ") + QLatin1String(c.failure));
            EXPECT_EQ(core.counters.TcpRxCount, rxBefore);
            EXPECT_EQ(core.lstTCPMsgs.count(), listBefore);
            EXPECT_EQ(queue.count(), queuedBefore);
            EXPECT_FALSE(mappingSlots.FormatFlag(1) == "5") << "an over-long \"?5\" asks for nothing";
        } else {
            EXPECT_EQ(core.counters.TcpRxCount, rxBefore + 1);
            EXPECT_EQ(queue.count(), queuedBefore + 1);
            // The list line shows the start of the hex dump and a mark that it was cut.
            const QString line = core.lstTCPMsgs.last();
            const QString dump = QString::fromLatin1(HexDump(c.text) + "  -- 03/04/2026  07:08:09");
            // The list line keeps the first MaxLineChars characters of the dump and adds the full
            // dump's length in the marker.
            EXPECT_EQ(line, dump.left(MaxLineChars) + QStringLiteral("... [cut, %1 bytes]").arg(dump.size()));
        }
        // The connection goes on serving ordinary commands.
        const qint64 rx = core.counters.TcpRxCount;
        // After any refusal, the connection still handles the next short command normally.
        ASSERT_TRUE((c.fromMapping ? mapping : third)->send("AB\x56\x78"));
        ASSERT_TRUE(WaitFor([&] { return core.counters.TcpRxCount == rx + 1; })) << c.text.size();
        EXPECT_EQ(core.lstTCPMsgs.last(), QString::fromLatin1(HexDump("AB\x56\x78") + "  -- 03/04/2026  07:08:09"));
    }
}

TEST_F(ClientNet, ClientThatStopsReadingCostsOneLineAndBoundedMemory)
{
    const qint64 limit = 1024 * 1024;
    // Each connection may hold at most 1 MiB of unsent data.
    core.ClientSocket1.setSendLimit(limit);
    auto stalled = Mapping();
    auto reader = Mapping();
    const QByteArray payload(64 * 1024, '\xA5');
    // 300 reports of 64 KiB is 19200 KiB, which is over eighteen times the limit.
    const int reports = 300;  // far more than the limit and the kernel's buffers together
    for (int i = 0; i < reports; ++i) {
        clients.SendToClients("x", payload);
        // The second client reads every report, so only the first one falls behind.
        ASSERT_EQ(reader->readBytes(payload.size()).size(), payload.size()) << i;
        EXPECT_LE(core.ClientSocket1.bytesToWrite(1), limit);
    }
    // 600 counts both clients' copies of each report, including the ones dropped for the stalled
    // client.
    EXPECT_EQ(core.counters.TcpTxCount, 2 * reports);
    ASSERT_EQ(ErrorLines(), 1);
    // The stalled client costs exactly one line for the whole run, and its slot stays active.
    EXPECT_EQ(NewestErrorLine(), QStringLiteral("03/04/2026 07:08:09  Client frmMain  SendToClients #1 not reading, reports dropped"));
    EXPECT_TRUE(mappingSlots.isActive(1));

    // Once it reads again it gets the reports that come after.
    stalled->readFor(500);
    // Once the backlog drains, reports are sent to this client again.
    ASSERT_TRUE(WaitFor([&] { return core.ClientSocket1.bytesToWrite(1) == 0; }));
    clients.SendToClients("x", "END\n\r");
    EXPECT_TRUE(stalled->readUntil([](const QByteArray &b) { return b.endsWith("END\n\r"); }).endsWith("END\n\r"));
    EXPECT_EQ(ErrorLines(), 1);
}

TEST_F(ClientNet, CommandsAreListedCountedQueuedOrRefused)
{
    auto mapping = Mapping();
    auto third = ThirdParty();
    const QByteArray radio = QByteArrayLiteral("AB\x12\x34\xFF\r");
    struct Case {
        bool fromMapping;
        QByteArray text;
        QByteArray shown;    // hex-dumped into the list, empty when nothing is listed
        const char *failure; // the failure line's handler, or nullptr
    };
    // The cases are a radio command, a "?5", and a message command that lists only its text
    // ("HI"). A message command with no text, or one without its comma, is refused.
    const Case cases[] = {
        {true, radio, radio, nullptr},
        {false, "?5", "?5", nullptr},
        {true, "!,88,HI", "HI", nullptr},
        {true, "!,37", {}, "Client frmMain  ClientSocket1_DataArrival"},
        {false, "!37", {}, "Third Party Socket frmMain  THRD_Socket_DataArrival"},
    };
    for (const Case &c : cases) {
        const qint64 rxBefore = core.counters.TcpRxCount;
        const int listBefore = core.lstTCPMsgs.count();
        const int errorsBefore = ErrorLines();
        ASSERT_TRUE((c.fromMapping ? mapping : third)->send(c.text));
        ASSERT_TRUE(WaitFor([&] { return core.counters.TcpRxCount != rxBefore || ErrorLines() != errorsBefore; }))
            << c.text.constData();
        if (c.failure) {
            EXPECT_EQ(NewestErrorLine(), QStringLiteral("03/04/2026 07:08:09  ") + QLatin1String(c.failure));
            EXPECT_EQ(core.counters.TcpRxCount, rxBefore);
            EXPECT_EQ(core.lstTCPMsgs.count(), listBefore);
        } else {
            EXPECT_EQ(core.counters.TcpRxCount, rxBefore + 1);
            EXPECT_EQ(core.lstTCPMsgs.last(), QString::fromLatin1(HexDump(c.shown) + "  -- 03/04/2026  07:08:09"));
            EXPECT_EQ(ErrorLines(), errorsBefore);
        }
    }
    const RadioTxQueue &queue = core.subsystems().serial->radioTxQueue();
    // The two bytes after "AB" become the unit key "1234" as hex text. The whole command, CR
    // included, is the queued message, on its first attempt.
    EXPECT_EQ(queue.row(1).unitKey, QByteArray("1234"));
    EXPECT_EQ(queue.row(1).message, radio);
    EXPECT_EQ(queue.row(1).attempt, 1);
    // "?5" from a Third Party program has no unit key: it is never sent, and takes no row.
    EXPECT_TRUE(queue.row(2).empty());
    EXPECT_EQ(queue.count(), 1);
    // No unit 88 was connected, so the "!,88,HI" message was listed but never sent.
    EXPECT_EQ(core.counters.VantorTxCount, 0);
}

TEST_F(ClientNet, VantorMessageReachesTheLoggedInUnit)
{
    int cdpdPort = 0;
    ASSERT_TRUE(Listen(core.CDPDSocket1, cdpdPort));
    VantorUnitTable &units = core.slotTables.VantorUnits;
    // The test marks the CDPD element as in use itself, playing the part of that listener's own
    // service.
    ServeUnserved(core.CDPDSocket1, [&] { return units.FindFreeSlot(); }, [&](int n) { units[n].inUse = 1; });
    LoopbackClient unit;
    ASSERT_TRUE(unit.connectTo(cdpdPort));
    ASSERT_TRUE(WaitFor([&] { return !core.CDPDSocket1.elements().isEmpty(); }));
    const int n = core.CDPDSocket1.elements().first();
    // Unit 513 is marked logged in on that element, so a message addressed to 513 goes to it.
    units[n].unitNumber = 513;
    units[n].loggedIn = 1;

    auto mapping = Mapping();
    // Everything after the second comma is the message, including its own comma. The unit gets it
    // followed by CR LF.
    ASSERT_TRUE(mapping->send("!,513,HELLO,WORLD"));
    const QByteArray got = unit.readUntil([](const QByteArray &b) { return b.endsWith("HELLO,WORLD\r\n"); });
    EXPECT_TRUE(got.endsWith("HELLO,WORLD\r\n")) << got.toHex().constData();
    EXPECT_EQ(core.counters.VantorTxCount, 1);
    EXPECT_EQ(core.counters.TcpRxCount, 1);
    EXPECT_EQ(core.lstTCPMsgs.last(), QString::fromLatin1(HexDump("HELLO,WORLD") + "  -- 03/04/2026  07:08:09"));
}
