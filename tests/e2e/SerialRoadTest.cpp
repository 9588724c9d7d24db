// One report from a radio modem on its whole road through the real binary: the clients, the
// Third Party programs, the billing port, the history (read back through back-fill) and the
// radio transmit queue it acknowledges.
#include "core/SocketArray.h"
#include "serial/ModemCommands.h"
#include "serial/SerialConnections.h"
#include "core/Settings.h"
#include "tests/kit/TestKit.h"
#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

QByteArray Hex(const char *text) { return QByteArray::fromHex(text); }

const QByteArray kStatusFrame = Hex("0A0017740700200D");  // kind 7, status 4, unit 0017, console 10
const QByteArray kStatusPayload = Hex("0A00177407000A0D");

QDateTime StampTime(const QByteArray &dateTime)  // "MM/DD/YYYYHH:MM:SS"
{
    return QDateTime::fromString(QString::fromLatin1(dateTime), QStringLiteral("MM/dd/yyyyHH:mm:ss"));
}

// Connections 1 and 3 bi-directional modems, 5 a billing output, 8 a transmit-only modem,
// each on its own pseudo-terminal; one plain and one stamped mapping client and one Third
// Party program connected.
struct SerialRoad : ::testing::Test {
    static constexpr int kBillingType = 7;  // C "-" M "-" V3 "-" S2 "-" T3 CR
    TempXdg xdg;
    std::map<int, std::unique_ptr<PtyPair>> pty;
    std::unique_ptr<ServerProcess> server;
    int clientPort = 0, thrdPort = 0;
    LoopbackClient plain, stamped, third;

    void SetUp() override
    {
        clientPort = FreeClientPort();
        ASSERT_GT(clientPort, 0);
        thrdPort = FreePort();
        std::map<QString, std::map<QString, QString>> s;
        auto &net = s[QStringLiteral("Network")];
        net[QStringLiteral("CLI1_Socket")] = QString::number(clientPort);
        net[QStringLiteral("THRD_Socket")] = QString::number(thrdPort);
        for (const char *key : {"CDPD1_Socket", "FS_Socket", "Airlink_Socket", "Tolva_Socket", "Console_Socket"})
            net[QLatin1String(key)] = QString::number(FreePort());
        const std::map<int, int> types{{1, ModemBiDirectional}, {3, ModemBiDirectional}, {5, BillingOutputOnly},
                                       {8, ModemTxOnly}};
        for (const auto &[n, type] : types) {
            pty[n] = std::make_unique<PtyPair>();
            ASSERT_TRUE(pty[n]->ok());
            s[QStringLiteral("SerialDevices")][QStringLiteral("COM%1").arg(n)] = pty[n]->slaveName();
            s[QStringLiteral("Settings")][QStringLiteral("ComPort%1").arg(n)] = QString::number(n);
            s[QStringLiteral("Serial")][QStringLiteral("Con%1").arg(n)] = QStringLiteral("1");
            s[QStringLiteral("Serial")][QStringLiteral("CType%1").arg(n)] = QString::number(type);
        }
        s[QStringLiteral("Settings")][QStringLiteral("Billing_Type")] = QString::number(kBillingType);
        xdg.writeSettings(s);

        server = std::make_unique<ServerProcess>(xdg);
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->waitListening({clientPort, clientPort + 1, thrdPort}, 20000))
            << server->stderrText().constData();
        ASSERT_TRUE(plain.connectTo(clientPort));
        ASSERT_TRUE(stamped.connectTo(clientPort));
        ASSERT_TRUE(stamped.send("?5"));
        ASSERT_TRUE(third.connectTo(thrdPort));
        const QByteArray greeting = "Connect," + SocketArray::localIP().toLatin1() + ',' + QByteArray::number(thrdPort) + "\n\r";
        ASSERT_EQ(third.readBytes(greeting.size()), greeting);
    }

    void TearDown() override
    {
        if (server) {
            server->terminate();
            EXPECT_EQ(server->waitExit(), 0);
        }
    }

    // The whole history, read back through the back-fill service.
    QByteArray replayAll()
    {
        LoopbackClient backfill;
        if (!backfill.connectTo(clientPort + 1))
            return "no back-fill connection";
        backfill.send("?D,,");
        return backfill.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 15000);
    }
    QByteArray newestPointer()
    {
        LoopbackClient backfill;
        if (!backfill.connectTo(clientPort + 1))
            return "no back-fill connection";
        backfill.send("?P");
        return backfill.readBytes(16);
    }
};

TEST_F(SerialRoad, StatusReportReachesClientsBillingHistoryAndAcknowledgesItsVehicle)
{
    // The stored modem parameters went out before the listeners started; none to the billing port.
    QByteArray parameters;
    for (const QByteArray &c : ModemParameterCommands(ConnectionSettings{}))
        parameters += c;
    EXPECT_EQ(pty[3]->readUntil([&](const QByteArray &b) { return b.size() >= parameters.size(); }), parameters);

    // Nine characters with CR ninth: nothing anywhere.
    ASSERT_TRUE(pty[3]->write(Hex("000A0017740700200D")));
    EXPECT_EQ(plain.readFor(1000), QByteArray());
    EXPECT_EQ(stamped.readFor(50), QByteArray());
    EXPECT_EQ(third.readFor(50), QByteArray());
    EXPECT_EQ(pty[5]->readFor(50), QByteArray());
    const QByteArray pointerBefore = newestPointer();
    ASSERT_EQ(pointerBefore.size(), 16) << pointerBefore.constData();

    // A radio message for unit 0017 from a mapping client, one for 0018 from a Third Party
    // program; both start out through connection 1.
    const QByteArray forUnit17("AB\x00\x17" "HELLO\r\n", 11);
    const QByteArray forUnit18("AB\x00\x18" "OTHER\r\n", 11);
    ASSERT_TRUE(plain.send(forUnit17));
    ASSERT_TRUE(third.send(forUnit18));
    const QByteArray firstAttempts = pty[1]->readUntil(
        [&](const QByteArray &b) { return b.contains(forUnit17) && b.contains(forUnit18); });
    ASSERT_TRUE(firstAttempts.contains(forUnit17) && firstAttempts.contains(forUnit18)) << firstAttempts.toHex().constData();

    ASSERT_TRUE(pty[3]->write(kStatusFrame));

    EXPECT_EQ(plain.readBytes(8), kStatusPayload);
    EXPECT_EQ(third.readBytes(8), kStatusPayload);
    const QByteArray line = stamped.readBytes(40);
    ASSERT_EQ(line.size(), 40) << line.toHex().constData();
    const QByteArray stamp = line.left(32);
    EXPECT_EQ(line.mid(32), kStatusPayload);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{14}\\d\\d/\\d\\d/\\d{4}\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromLatin1(stamp)).hasMatch()) << stamp.constData();
    const QByteArray pointer = stamp.left(14);
    EXPECT_EQ(pointer.toLongLong(), pointerBefore.mid(2).toLongLong() + 1);
    const QDateTime when = StampTime(stamp.mid(14));
    EXPECT_LE(qAbs(when.secsTo(QDateTime::currentDateTime())), 10);

    // Billing: console 10, vehicle 23, status 4 (type C), time stamp 7.
    EXPECT_EQ(pty[5]->readUntil([](const QByteArray &b) { return b.endsWith('\r'); }), "10-C-023-04-007\r");

    // The history holds the report under the pointer its stamp carried.
    EXPECT_EQ(newestPointer(), "?P" + pointer);
    const QByteArray replay = replayAll();
    ASSERT_TRUE(replay.startsWith("?Q,1,?D" + pointer)) << replay.toHex().constData();
    EXPECT_EQ(replay.size(), 7 + 32 + 8 + 2);
    EXPECT_TRUE(replay.endsWith(kStatusPayload + "?F"));
    // Date and time of storing: the moment of the report, give or take a second boundary.
    EXPECT_LE(qAbs(StampTime(replay.mid(7 + 14, 18)).secsTo(when)), 1) << replay.constData();

    // The report ended the attempts for unit 0017; those for 0018 go on to connection 8.
    const QByteArray eighth = pty[8]->readUntil([&](const QByteArray &b) { return b.contains(forUnit18); }, 8000)
                              + pty[8]->readFor(600);
    EXPECT_EQ(eighth.count(forUnit18), 1) << eighth.toHex().constData();
    EXPECT_FALSE(eighth.contains(forUnit17)) << eighth.toHex().constData();
    EXPECT_EQ(pty[5]->readFor(50), QByteArray());  // a billing output never carries radio messages
}

TEST_F(SerialRoad, PositionReportCarriesItsTextToClientsAndHistoryButNotToBilling)
{
    // 78 characters ending in LF; the CR after it belongs to the text.
    const QByteArray text = "$GPS1>" + QByteArray("4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A").leftJustified(71, ' ') + "\n";
    ASSERT_EQ(text.size(), 78);
    ASSERT_TRUE(pty[3]->write(Hex("0A0017540740" "0D0D") + text + "\r"));

    const QByteArray six = Hex("0A0017540740");
    const QByteArray payload = six + "\n\r" + text + "\r";
    EXPECT_EQ(plain.readBytes(payload.size()), payload);
    EXPECT_EQ(third.readBytes(payload.size()), payload);
    const QByteArray line = stamped.readBytes(32 + payload.size());
    EXPECT_EQ(line.mid(32), payload);
    const QByteArray pointer = line.left(14);

    const QByteArray replay = replayAll();
    ASSERT_TRUE(replay.startsWith("?Q,1,?D" + pointer)) << replay.toHex().constData();
    EXPECT_EQ(replay.mid(7 + 32), six + "\n\r" + text.left(77) + "\n\r" + "?F");
    EXPECT_EQ(pty[5]->readFor(300), QByteArray());
    // Nothing more went to the clients.
    EXPECT_EQ(plain.readFor(100), QByteArray());
    EXPECT_EQ(third.readFor(50), QByteArray());
}

}  // namespace
