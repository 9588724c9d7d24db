// The real binary with Vantor II units, Airlink devices and FleetSync clients.
#include "tests/kit/TestKit.h"
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Starts the real server with a free port for each listener and waits until the link-client port
// (client + 2), the Vantor II, FleetSync and Airlink listeners accept connections.
class DeviceServerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = FreeClientPort();
        ASSERT_GT(client, 0);
        cdpd = FreePort();
        fs = FreePort();
        airlink = FreePort();
        xdg.writeSettings({{QStringLiteral("Network"),
                            {{QStringLiteral("CLI1_Socket"), QString::number(client)},
                             {QStringLiteral("CDPD1_Socket"), QString::number(cdpd)},
                             {QStringLiteral("FS_Socket"), QString::number(fs)},
                             {QStringLiteral("THRD_Socket"), QString::number(FreePort())},
                             {QStringLiteral("Airlink_Socket"), QString::number(airlink)},
                             {QStringLiteral("Tolva_Socket"), QString::number(FreePort())},
                             {QStringLiteral("Console_Socket"), QString::number(FreePort())}}}});
        server = std::make_unique<ServerProcess>(xdg);
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->waitListening({client + 2, cdpd, fs, airlink})) << server->stderrText().constData();
    }
    // Path of a file under the server's data directory in the temporary XDG data home.
    QString dataFile(const QString &name) const { return xdg.dataHome() + QStringLiteral("/Kestrel_ServerV5/") + name; }

    TempXdg xdg;
    std::unique_ptr<ServerProcess> server;
    int client = 0, cdpd = 0, fs = 0, airlink = 0;
};

const QByteArray kLoginRequest("\x01\x3F\x0D\x0A", 4);

TEST_F(DeviceServerProcess, SilentVantorUnitGetsThreeLoginRequestsASecondApart)
{
    LoopbackClient unit;
    ASSERT_TRUE(unit.connectTo(cdpd));
    QElapsedTimer t;
    t.start();
    QList<qint64> arrivals;
    QByteArray got;
    // Reads in 20 ms slices until three 4-byte requests (12 bytes) have come or 10 s pass; each
    // slice adds one arrival time for every whole 4 bytes, so a request split across slices would
    // miscount.
    while (got.size() < 12 && t.elapsed() < 10000) {
        const QByteArray more = unit.readFor(20);
        for (qsizetype i = 0; i < more.size() / 4; ++i)
            arrivals << t.elapsed();
        got += more;
    }
    EXPECT_EQ(got, kLoginRequest + kLoginRequest + kLoginRequest);
    ASSERT_EQ(arrivals.size(), 3);
    // Requests a second apart must be more than half a second apart, which still holds on a loaded
    // machine.
    EXPECT_GT(arrivals[1] - arrivals[0], 500);
    EXPECT_GT(arrivals[2] - arrivals[1], 500);
    // Three requests are the whole series: nothing more follows in the next 2.5 s.
    EXPECT_TRUE(unit.readFor(2500).isEmpty());
}

TEST_F(DeviceServerProcess, LoggedInVantorUnitGetsNoFurtherRequests)
{
    LoopbackClient unit;
    ASSERT_TRUE(unit.connectTo(cdpd));
    ASSERT_EQ(unit.readBytes(4, 5000), kLoginRequest);
    // Login reply for unit 513; three seconds of silence afterwards shows the requests have
    // stopped.
    ASSERT_TRUE(unit.send(QByteArray("\x00\x02\x01\x01\x00\x00", 6)));
    EXPECT_TRUE(unit.readFor(3000).isEmpty());
}

TEST_F(DeviceServerProcess, AirlinkTransferReachesLinkClientAndLeavesTheKeptCopy)
{
    LoopbackClient link, device;
    ASSERT_TRUE(link.connectTo(client + 2));
    ASSERT_TRUE(device.connectTo(airlink));
    // The header announces transfer 42 of 10 bytes; the server confirms it by echoing the fields
    // back with R.
    ASSERT_TRUE(device.send("T,42,10,"));
    ASSERT_EQ(device.readBytes(8), QByteArray("R,42,10,"));
    ASSERT_TRUE(device.send("abcd"));
    // After the first 4 of the 10 bytes, the file being filled holds exactly those bytes.
    ASSERT_TRUE(WaitFor([&] { return QFile(dataFile(QStringLiteral("Airlink Files/Airlink-00042.pbw"))).size() == 4; }));
    ASSERT_TRUE(device.send("efghij"));
    // The 10th byte completes the transfer: D carries the id padded to five digits, and the link
    // client gets "$00042$", the data and CR LF.
    EXPECT_EQ(device.readBytes(11), QByteArray("D,00042,10,"));
    EXPECT_EQ(link.readBytes(19), QByteArray("$00042$abcdefghij\r\n"));
    EXPECT_FALSE(QFile::exists(dataFile(QStringLiteral("Airlink Files/Airlink-00042.pbw"))));
    QFile kept(dataFile(QStringLiteral("Airlink Files Debuger/Airlink-00042.pbw")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("abcdefghij"));
}

TEST_F(DeviceServerProcess, FleetSyncClientIsGreetedWithAddressAndPort)
{
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(fs));
    const QByteArray greeting = c.readUntil([](const QByteArray &b) { return b.endsWith("\n\r"); });
    EXPECT_TRUE(greeting.startsWith("Connect,")) << greeting.constData();
    // The greeting ends with the FleetSync listener's own port and LF CR.
    EXPECT_TRUE(greeting.endsWith("," + QByteArray::number(fs) + "\n\r")) << greeting.constData();
}

}  // namespace
