// Airlink devices and link clients over loopback against an in-process server.
#include "server/Subsystems.h"
#include "devices/AirlinkLinkStreams.h"
#include "devices/AirlinkMessages.h"
#include "devices/AirlinkServer.h"
#include "devices/DeviceService.h"
#include "tests/kit/DeviceKit.h"
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Returns an empty array when the file cannot be opened.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets an in-process DeviceServer with two listeners on their own ports: devices connect
// to Airlink_Socket1 and link clients to ClientSocketAirlink.
class AirlinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicePort = srv.listen(srv.core->Airlink_Socket1);
        linkPort = srv.listen(srv.core->ClientSocketAirlink);
        ASSERT_GT(devicePort, 0);
        ASSERT_GT(linkPort, 0);
    }
    ServerCore &core() { return *srv.core; }
    SlotTable &devices() { return core().slotTables.AirlinkDeviceSlots; }
    // working is the folder a transfer is written to while it arrives. kept is the folder whose
    // copy remains after forwarding, as the first test shows.
    QString working(const char *name) { return core().paths.dataDir + QStringLiteral("/Airlink Files/") + QLatin1String(name); }
    QString kept(const char *name) { return core().paths.dataDir + QStringLiteral("/Airlink Files Debuger/") + QLatin1String(name); }

    // Waiting for the slot to become active ties the client to a known slot number before anything
    // is sent.
    void connectDevice(LoopbackClient &d, int slot)
    {
        ASSERT_TRUE(d.connectTo(devicePort));
        ASSERT_TRUE(WaitFor([&] { return devices().isActive(slot); }));
    }
    void connectLinkClient(LoopbackClient &c, int slot)
    {
        ASSERT_TRUE(c.connectTo(linkPort));
        ASSERT_TRUE(WaitFor([&] { return core().slotTables.AirlinkClientSlots.isActive(slot); }));
    }
    // Sends one arrival and waits until the server has taken it (an lstAirlink row or a
    // failure line).
    void arrive(LoopbackClient &d, const QByteArray &bytes)
    {
        // The counts are taken before sending, so the wait below notices the reaction to this send
        // and not to an earlier one.
        const int rows = core().lstAirlink.count();
        const int errors = core().errorLog.windowList().count();
        ASSERT_TRUE(d.send(bytes));
        ASSERT_TRUE(WaitFor([&] {
            return core().lstAirlink.count() > rows || core().errorLog.windowList().count() > errors;
        })) << bytes.constData();
    }
    // Counts the failure lines written by the device data handler. The tests use it to check that
    // a piece was refused.
    int failures() { return srv.countErrorLines(QStringLiteral("Air-link Socket frmMain  Airlink_Socket_DataArrival")); }

    DeviceServer srv;
    int devicePort = 0, linkPort = 0;
};

TEST_F(AirlinkTest, TTransferEndToEndLeavesOnlyTheKeptCopy)
{
    LoopbackClient d, link1, link2;
    connectLinkClient(link1, 1);
    connectLinkClient(link2, 2);
    connectDevice(d, 1);
    // The Airlink Files folder does not exist until a transfer needs it.
    EXPECT_FALSE(QDir(core().paths.dataDir + QStringLiteral("/Airlink Files")).exists());

    arrive(d, "T,42,10,");
    EXPECT_EQ(d.readBytes(8), QByteArray("R,42,10,"));
    arrive(d, "abcd");
    EXPECT_EQ(ReadFile(working("Airlink-00042.pbw")), QByteArray("abcd"));
    // Four bytes came first and six now, reaching the declared 10. The device gets D with the
    // identifier padded to 00042. Each link client gets $00042$ followed by the T content, where
    // the trailing "hi" also ends with CR LF.
    arrive(d, "ef\r\nhi");
    EXPECT_EQ(d.readBytes(11), QByteArray("D,00042,10,"));

    const QByteArray expected("$00042$abcdef\r\nhi\r\n");
    EXPECT_EQ(link1.readBytes(int(expected.size())), expected);
    EXPECT_EQ(link2.readBytes(int(expected.size())), expected);
    EXPECT_FALSE(QFile::exists(working("Airlink-00042.pbw")));
    EXPECT_EQ(ReadFile(kept("Airlink-00042.pbw")), QByteArray("abcdef\r\nhi"));

    // One row per arrival. The fourth field is that piece's byte count: empty for the header, 4
    // for "abcd", 6 for "ef\r\nhi".
    const QStringList rows = LinesOf(core().lstAirlink);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("1\n42\n10\n\n")));
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("1\n42\n10\n4\n")));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("1\n42\n10\n6\n")));
    const QStringList debug = LinesOf(core().lstDebug);
    EXPECT_TRUE(debug.filter(QStringLiteral("  T String Received From 42")).size() == 1);
    EXPECT_TRUE(debug.filter(QStringLiteral("  R String Sent To 42")).size() == 1);
    EXPECT_TRUE(debug.filter(QStringLiteral("  D,00042,10,")).size() == 1);
    EXPECT_EQ(failures(), 0);
}

TEST_F(AirlinkTest, STransferJoinsLinesAndOvershootReportsTheActualCount)
{
    LoopbackClient d, link;
    connectLinkClient(link, 1);
    connectDevice(d, 1);
    arrive(d, "S,ABCDEF,10,");
    EXPECT_EQ(d.readBytes(12), QByteArray("M,ABCDEF,10,"));
    arrive(d, "ab\r\ncd");
    arrive(d, "ef\rgh\r\n");
    // S headers are answered with M and finished with N. The count is the actual 13 bytes (6 + 7),
    // past the declared 10. The link gets the lines joined, while the kept copy holds the raw
    // bytes.
    EXPECT_EQ(d.readBytes(12), QByteArray("N,ABCDEF,13,"));
    const QByteArray expected("$ABCDEF$abcdefgh");
    EXPECT_EQ(link.readBytes(int(expected.size())), expected);
    EXPECT_EQ(ReadFile(kept("Airlink-ABCDEF.sid")), QByteArray("ab\r\ncdef\rgh\r\n"));

    // A further piece counts as another finished transfer of the same identifier.
    arrive(d, "xy");
    // The count carries on from 13: 13 + 2 gives 15.
    EXPECT_EQ(d.readBytes(12), QByteArray("N,ABCDEF,15,"));
    EXPECT_EQ(link.readBytes(10), QByteArray("$ABCDEF$xy"));
}

TEST_F(AirlinkTest, HeadersThatStartNoTransferAndTheirPieces)
{
    LoopbackClient d;
    connectDevice(d, 1);
    // answer: what the device is told ("" = refused with the failure line, no row); then
    // every piece fails until a new header.
    struct Case { QByteArray header; QByteArray answer; };
    // Headers with an empty or non-numeric size are echoed back, and their pieces fail. A bad
    // identifier, a size over 64 MiB or an overflowing size gets no answer and no row.
    const Case cases[] = {
        {"T,7,", "R,7,,"},
        {"T,42,ten,", "R,42,ten,"},
        {"S,42,,", "M,42,,"},
        {"T,42,1 0,", "R,42,1 0,"},
        {"T,../../x,10,", ""},
        {"T,a b,10,", ""},
        {"T," + QByteArray(65, '9') + ",10,", ""},
        {"T,42,67108865,", ""},
        {"S,42,99999999999999999999,", ""},
    };
    int expectedFailures = 0, rows = 0;
    for (const Case &c : cases) {
        arrive(d, c.header);
        if (c.answer.isEmpty()) {
            ++expectedFailures;
            EXPECT_TRUE(d.readFor(50).isEmpty()) << c.header.constData();
            // A refused header leaves column 1 of slot 1 empty. An answered one stores its size
            // text in column 2.
            EXPECT_EQ(devices().Column(1, 1), QString()) << c.header.constData();
        } else {
            ++rows;
            EXPECT_EQ(d.readBytes(int(c.answer.size())), c.answer) << c.header.constData();
            EXPECT_EQ(devices().Column(1, 2), QString::fromLatin1(c.header.split(',')[2])) << c.header.constData();
        }
        EXPECT_EQ(core().lstAirlink.count(), rows) << c.header.constData();
        for (const QByteArray &piece : {QByteArray("piece"), QByteArray("more")}) {
            arrive(d, piece);
            EXPECT_EQ(failures(), ++expectedFailures) << c.header.constData();
        }
        EXPECT_EQ(core().lstAirlink.count(), rows) << c.header.constData();
    }
    EXPECT_TRUE(d.readFor(100).isEmpty());
    EXPECT_FALSE(QDir(core().paths.dataDir + QStringLiteral("/Airlink Files")).exists());
    // The "../../x" identifier never reached the file system.
    EXPECT_FALSE(QFile::exists(core().paths.dataDir + QStringLiteral("/x.pbw")));
    // A header with a size afterwards works; a negative size is a number, so the first
    // piece already completes its transfer.
    arrive(d, "T,7,2,");
    EXPECT_EQ(d.readBytes(6), QByteArray("R,7,2,"));
    // -5 is a number and the two bytes of "ab" already exceed it, so the first piece finishes the
    // transfer with count 2 and identifier 00008.
    arrive(d, "S,8,-5,");
    EXPECT_EQ(d.readBytes(7), QByteArray("M,8,-5,"));
    arrive(d, "ab");
    EXPECT_EQ(d.readBytes(10), QByteArray("N,00008,2,"));
}

TEST_F(AirlinkTest, PieceOnANewConnectionFailsEvenWithCountAndKindLeftInTheRow)
{
    LoopbackClient a;
    connectDevice(a, 1);
    arrive(a, "T,42,100,");
    arrive(a, "abc");
    a.close();
    ASSERT_TRUE(WaitFor([&] { return !devices().isActive(1); }));
    // The slot row keeps its count of 3 after the disconnect. The test shows that this is not
    // enough for a new connection on slot 1 to continue the transfer.
    EXPECT_EQ(devices().Column(1, 3), QStringLiteral("3"));
    EXPECT_TRUE(core().lstDebug.last().contains(QStringLiteral(" Disconnect Serviced 1")));
    LoopbackClient b;
    connectDevice(b, 1);
    const int rows = core().lstAirlink.count();
    arrive(b, "more");
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(core().lstAirlink.count(), rows);
    // The partial working file from the first connection stays on disk with its three bytes.
    EXPECT_EQ(ReadFile(working("Airlink-00042.pbw")), QByteArray("abc"));
}

TEST_F(AirlinkTest, HeaderWithPieceInOneReadLosesThePiece)
{
    LoopbackClient d;
    connectDevice(d, 1);
    arrive(d, "T,5,4,abcd");
    // The header and "abcd" arrive in one read. Only the header is taken: the count stays 0 and no
    // working file is created.
    EXPECT_EQ(d.readBytes(6), QByteArray("R,5,4,"));
    EXPECT_EQ(devices().Column(1, 3), QStringLiteral("0"));
    EXPECT_FALSE(QFile::exists(working("Airlink-00005.pbw")));
}

TEST_F(AirlinkTest, DeviceErrorsAndTheHundredAndFirstDevice)
{
    LoopbackClient a;
    connectDevice(a, 1);
    // Error 10060 is logged but leaves the device connected. Error 10053 closes the socket, frees
    // the slot and writes the debug line instead.
    core().Airlink_Socket1.raiseError(1, 10060, QStringLiteral("timed out"));
    EXPECT_TRUE(devices().isActive(1));
    EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral(" Air-link Socket 10060 timed out")));
    core().Airlink_Socket1.raiseError(1, 10053, QStringLiteral("aborted"));
    EXPECT_FALSE(devices().isActive(1));
    EXPECT_FALSE(core().Airlink_Socket1.exists(1));
    EXPECT_TRUE(core().lstDebug.last().endsWith(QStringLiteral(" TCP Socket Error 1 aborted")));

    // Claiming all 100 device slots leaves none for the next connection. It is refused with a
    // ConnectionRequest failure line, and the server closes it.
    for (int n = 1; n <= 100; ++n)
        devices().ClaimSlot(n);
    LoopbackClient extra;
    ASSERT_TRUE(extra.connectTo(devicePort));
    ASSERT_TRUE(WaitFor([&] { return srv.countErrorLines(QStringLiteral("Air-link Socket frmMain  Airlink_Socket1_ConnectionRequest")) == 1; }));
    EXPECT_TRUE(extra.waitClosed());
}

TEST_F(AirlinkTest, LinkClientsComeAndGoAndWhatTheySendIsDropped)
{
    LoopbackClient a, b;
    connectLinkClient(a, 1);
    connectLinkClient(b, 2);
    // 256 KiB from a link client is read and gets no answer. The error raised next closes client 1
    // only.
    ASSERT_TRUE(a.send(QByteArray(256 * 1024, 'z')));
    Pump(100);
    core().ClientSocketAirlink.raiseError(1, 10053, QStringLiteral("aborted"));
    EXPECT_FALSE(core().slotTables.AirlinkClientSlots.isActive(1));
    EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral(" ClientAirlink 10053 aborted")));
    b.close();
    ASSERT_TRUE(WaitFor([&] { return !core().slotTables.AirlinkClientSlots.isActive(2); }));
    // With all 50 link slots claimed, a new link client is closed.
    for (int n = 1; n <= 50; ++n)
        core().slotTables.AirlinkClientSlots.ClaimSlot(n);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(linkPort));
    EXPECT_TRUE(c.waitClosed());
}

// A file whose lines are 999 characters, with one CR LF split across the 64 KiB read
// chunks; a T file re-ends its lines with CR LF.
QByteArray BigFile(int size)
{
    QByteArray file(size, 'q');
    for (int i = 1000; i < size; i += 1000)
        file[i] = '\r';
    file[64 * 1024 - 1] = '\r';
    file[64 * 1024] = '\n';
    return file;
}

TEST_F(AirlinkTest, FileLargerThanTheUsualSendBoundStillReachesLinkClients)
{
    LoopbackClient d, link;
    connectLinkClient(link, 1);
    connectDevice(d, 1);
    // "R,77,6291456," is 13 bytes: five for "R,77,", seven digits, and the closing comma.
    const int size = 6 * 1024 * 1024;
    const QByteArray file = BigFile(size);
    arrive(d, "T,77," + QByteArray::number(size) + ',');
    ASSERT_EQ(d.readBytes(13), "R,77," + QByteArray::number(size) + ',');
    ASSERT_TRUE(d.send(file));
    const QByteArray answer = "D,00077," + QByteArray::number(size) + ',';
    EXPECT_EQ(d.readBytes(int(answer.size()), 20000), answer);
    const QByteArray expected = "$00077$" + AirlinkFileContent(file, 'T');
    const QByteArray got = link.readBytes(int(expected.size()), 20000);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // The kept copy has the raw size. Only the bytes sent to link clients are converted.
    EXPECT_EQ(QFile(kept("Airlink-00077.pbw")).size(), size);
}

TEST_F(AirlinkTest, LinkClientThatStopsReadingIsCutAndALateReaderGetsEveryByte)
{
    LoopbackClient d, late, stuck;
    connectLinkClient(late, 1);
    connectLinkClient(stuck, 2);
    connectDevice(d, 1);
    const int size = 24 * 1024 * 1024;
    const QByteArray file = BigFile(size);
    arrive(d, "S,9," + QByteArray::number(size) + ',');
    const QByteArray header = "M,9," + QByteArray::number(size) + ',';
    ASSERT_EQ(d.readBytes(int(header.size())), header);
    ASSERT_TRUE(d.send(file));
    const QByteArray answer = "N,00009," + QByteArray::number(size) + ',';
    ASSERT_EQ(d.readBytes(int(answer.size()), 20000), answer);
    // Gives the forwarding time to fill both clients' sockets up to their bounds.
    Pump(300);

    // Neither client has read yet: each holds a small window of output, the rest waits
    // on disk, and the working file is already gone.
    EXPECT_FALSE(QFile::exists(working("Airlink-00009.sid")));
    AirlinkLinkStreams &streams = core().subsystems().devices->airlink().linkStreams();
    for (int n : {1, 2}) {
        // The socket of each client holds under 1 MiB. The rest, more than the send limit, waits
        // in the backlog.
        EXPECT_LT(core().ClientSocketAirlink.bytesToWrite(n), 1024 * 1024) << n;
        EXPECT_GT(streams.backlog(n), core().ClientSocketAirlink.sendLimit()) << n;
    }

    const QByteArray expected = "$00009$" + AirlinkFileContent(file, 'S');
    const QByteArray got = late.readBytes(int(expected.size()), 30000);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // The late reader's backlog drains to zero once it has read the whole file.
    EXPECT_EQ(streams.backlog(1), 0);

    // The next file finds the stuck client behind by more than its send bound: it goes,
    // with one line; the reader gets the file.
    arrive(d, "T,10,3,");
    ASSERT_EQ(d.readBytes(7), QByteArray("R,10,3,"));
    arrive(d, "xyz");
    EXPECT_EQ(late.readBytes(12), QByteArray("$00010$xyz\r\n"));
    const QString cut = QStringLiteral("ClientAirlink frmMain  ForwardAirlinkFile #2 not reading, link closed");
    EXPECT_EQ(srv.countErrorLines(cut), 1);
    EXPECT_FALSE(core().slotTables.AirlinkClientSlots.isActive(2));
    EXPECT_FALSE(core().ClientSocketAirlink.exists(2));
    EXPECT_EQ(streams.backlog(2), 0);
    arrive(d, "more");
    // A later arrival writes no second line for the client already closed.
    EXPECT_EQ(srv.countErrorLines(cut), 1);
}

TEST_F(AirlinkTest, LinkClientWithTooManyFilesWaitingIsCut)
{
    // Bytes alone never cut here: only the number of files kept open for the client.
    core().ClientSocketAirlink.setSendLimit(qint64(1) << 40);
    LoopbackClient d, stuck;
    connectLinkClient(stuck, 1);
    connectDevice(d, 1);
    const int size = 24 * 1024 * 1024;
    arrive(d, "T,1," + QByteArray::number(size) + ',');
    const QByteArray header = "R,1," + QByteArray::number(size) + ',';
    ASSERT_EQ(d.readBytes(int(header.size())), header);
    ASSERT_TRUE(d.send(BigFile(size)));
    const QByteArray answer = "D,00001," + QByteArray::number(size) + ',';
    ASSERT_EQ(d.readBytes(int(answer.size()), 20000), answer);
    AirlinkLinkStreams &streams = core().subsystems().devices->airlink().linkStreams();
    const QString cut = QStringLiteral("ClientAirlink frmMain  ForwardAirlinkFile #1 not reading, link closed");
    // File 1 plus identifiers 2 through kMaxQueuedFiles + 1 makes kMaxQueuedFiles + 1 files. The
    // client is cut only when the last of them arrives.
    for (int id = 2; id <= AirlinkLinkStreams::kMaxQueuedFiles + 1; ++id) {
        const QByteArray n = QByteArray::number(id);
        arrive(d, "T," + n + ",1,");
        // "R," + n + ",1," is n.size() + 5 bytes. The D answer below is "D,", five padded
        // characters and ",1,", so 10 bytes.
        ASSERT_EQ(d.readBytes(int(n.size()) + 5), "R," + n + ",1,");
        arrive(d, "x");
        ASSERT_EQ(d.readBytes(8 + 2), "D," + PaddedAirlinkIdentifier(n) + ",1,");
        EXPECT_EQ(srv.countErrorLines(cut), id == AirlinkLinkStreams::kMaxQueuedFiles + 1 ? 1 : 0) << id;
    }
    EXPECT_FALSE(core().slotTables.AirlinkClientSlots.isActive(1));
    // Closing the client also drops every file still queued for it.
    EXPECT_EQ(streams.queuedFiles(1), 0);
}

TEST_F(AirlinkTest, GarbageAndFloodsLeaveOtherDevicesServed)
{
    LoopbackClient good;
    connectDevice(good, 1);
    // Sixty short-lived connections: odd i sends one byte, even i sends 64 KiB of a byte from 0x80
    // to 0x8F, and every third is reset. Failed connects are skipped. The first device must still
    // be served, and in the end only its slot stays active.
    for (int i = 0; i < 60; ++i) {
        LoopbackClient f;
        if (f.connectTo(devicePort, 1000)) {
            f.send(i % 2 ? QByteArray(1, char(i)) : QByteArray(64 * 1024, char(0x80 + i % 16)));
            if (i % 3 == 0)
                f.abortReset();
        }
    }
    arrive(good, "T,1,3,");
    EXPECT_EQ(good.readBytes(6), QByteArray("R,1,3,"));
    arrive(good, "xyz");
    EXPECT_EQ(good.readBytes(10), QByteArray("D,00001,3,"));
    ASSERT_TRUE(WaitFor([&] { return devices().CountActiveSlots() == 1; }, 10000));
}

}  // namespace
