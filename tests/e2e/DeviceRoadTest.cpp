// Device traffic through the real binary to the real client fan-out, the history (read
// back over the back-fill port), the FleetSync radio ports and the Tolva modems.
#include "tests/kit/TestKit.h"
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

constexpr int kFleetSyncConnection = 3;
const QByteArray kLoginRequest("\x01\x3F\x0D\x0A", 4);

class DeviceRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = FreeClientPort();
        ASSERT_GT(client, 0);
        cdpd = FreePort();
        fs = FreePort();
        thrd = FreePort();
        tolva = FreePort();
        ASSERT_TRUE(radio.ok());
        const QString n = QString::number(kFleetSyncConnection);
        xdg.writeSettings({{QStringLiteral("Network"),
                            {{QStringLiteral("CLI1_Socket"), QString::number(client)},
                             {QStringLiteral("CDPD1_Socket"), QString::number(cdpd)},
                             {QStringLiteral("FS_Socket"), QString::number(fs)},
                             {QStringLiteral("THRD_Socket"), QString::number(thrd)},
                             {QStringLiteral("Airlink_Socket"), QString::number(FreePort())},
                             {QStringLiteral("Tolva_Socket"), QString::number(tolva)},
                             {QStringLiteral("Console_Socket"), QString::number(FreePort())}}},
                           {QStringLiteral("SerialDevices"), {{QStringLiteral("COM") + n, radio.slaveName()}}},
                           {QStringLiteral("Settings"), {{QStringLiteral("ComPort") + n, n}}},
                           {QStringLiteral("Serial"),
                            {{QStringLiteral("Con") + n, QStringLiteral("1")},
                             {QStringLiteral("CType") + n, QString::number(FleetSyncRadio)}}}});
        server = std::make_unique<ServerProcess>(xdg);
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->waitListening({client, client + 1, cdpd, fs, thrd, tolva})) << server->stderrText().constData();
    }

    // Reads a greeting that ends with LF CR (Third Party programs, FleetSync clients).
    static QByteArray Greeting(LoopbackClient &c)
    {
        return c.readUntil([](const QByteArray &b) { return b.endsWith("\n\r"); });
    }

    TempXdg xdg;
    PtyPair radio;
    std::unique_ptr<ServerProcess> server;
    int client = 0, cdpd = 0, fs = 0, thrd = 0, tolva = 0;
};

TEST_F(DeviceRoad, VantorAndTolvaReportsReachClientsAndHistoryUnderTheirStamps)
{
    LoopbackClient stamped, plain, third;
    ASSERT_TRUE(stamped.connectTo(client));
    ASSERT_TRUE(stamped.send("?5"));
    ASSERT_TRUE(plain.connectTo(client));
    ASSERT_TRUE(third.connectTo(thrd));
    ASSERT_TRUE(Greeting(third).startsWith("Connect,"));

    LoopbackClient unit;
    ASSERT_TRUE(unit.connectTo(cdpd));
    ASSERT_EQ(unit.readBytes(4), kLoginRequest);
    ASSERT_TRUE(unit.send(QByteArray("\x00\x02\x01\x01\x00\x00", 6)));  // login as unit 513
    // A matched login stops the requests that come a second apart.
    ASSERT_TRUE(unit.readFor(1500).isEmpty());

    ASSERT_TRUE(plain.send("!,513,HELLO"));
    EXPECT_EQ(unit.readBytes(7), QByteArray("HELLO\r\n"));
    EXPECT_TRUE(unit.readFor(200).isEmpty());

    // 8-bit bytes on purpose: they must come back from the history as they went in.
    const QByteArray vantorData("\x00\x02\x01\x07\xC8\x11\rPOS\xB0 1\n\r", 15);
    ASSERT_TRUE(unit.send(vantorData));
    const QByteArray vantorStamped = stamped.readBytes(32 + vantorData.size());
    EXPECT_EQ(vantorStamped.mid(32), vantorData);
    const QRegularExpression stampForm(QStringLiteral("^\\d{14}\\d\\d/\\d\\d/\\d{4}\\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(stampForm.match(QString::fromLatin1(vantorStamped.left(32))).hasMatch()) << vantorStamped.constData();
    EXPECT_EQ(plain.readBytes(vantorData.size()), vantorData);
    EXPECT_EQ(third.readBytes(vantorData.size()), vantorData);

    LoopbackClient modem;
    ASSERT_TRUE(modem.connectTo(tolva));
    const QByteArray tolvaPacket("\x0A\x00\x17\x74\x07\x00\n\r", 8);
    ASSERT_TRUE(modem.send(tolvaPacket));
    const QByteArray tolvaStamped = stamped.readBytes(32 + tolvaPacket.size());
    EXPECT_EQ(tolvaStamped.mid(32), tolvaPacket);
    EXPECT_TRUE(stampForm.match(QString::fromLatin1(tolvaStamped.left(32))).hasMatch()) << tolvaStamped.constData();
    EXPECT_GT(tolvaStamped.left(14), vantorStamped.left(14));
    EXPECT_EQ(plain.readBytes(tolvaPacket.size()), tolvaPacket);
    EXPECT_EQ(third.readBytes(tolvaPacket.size()), tolvaPacket);
    EXPECT_TRUE(modem.readFor(200).isEmpty());  // a report is not sent back to the modems

    // The replay form is the stamped live form, so each record is exactly what the
    // stamped client saw: stored under the pointer its stamp carried.
    LoopbackClient backfill;
    ASSERT_TRUE(backfill.connectTo(client + 1));
    ASSERT_TRUE(backfill.send("?D,,"));
    EXPECT_EQ(backfill.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 15000),
              "?Q,2,?D" + vantorStamped + tolvaStamped + "?F");
    EXPECT_TRUE(server->running());
}

TEST_F(DeviceRoad, FleetSyncTextReachesRadioPortsAndTolvaModemsAndModemFramesReachTheClient)
{
    LoopbackClient dispatch;
    ASSERT_TRUE(dispatch.connectTo(fs));
    ASSERT_TRUE(Greeting(dispatch).startsWith("Connect,"));

    // The modem's frame arriving at the client also shows the modem has been accepted.
    LoopbackClient modem;
    ASSERT_TRUE(modem.connectTo(tolva));
    ASSERT_TRUE(modem.send("\x02" "AB\x03\x02" "CD\x03"));
    EXPECT_EQ(dispatch.readBytes(8), QByteArray("\x02" "AB\x03\x02" "CD\x03"));

    // The radio port first gets the modem parameters of the start, ending with "trunk=".
    const QByteArray parameters = radio.readUntil([](const QByteArray &b) {
        const qsizetype at = b.indexOf("trunk=");
        return at >= 0 && b.indexOf('\r', at) >= 0;
    }, 10000);
    ASSERT_TRUE(parameters.endsWith('\r')) << parameters.constData();

    const QByteArray text("\x02" "1001,GO TO DEPOT\xA7\x03");
    ASSERT_TRUE(dispatch.send(text));
    EXPECT_EQ(radio.readUntil([&](const QByteArray &b) { return b.size() >= text.size(); }), text);
    EXPECT_EQ(modem.readBytes(text.size()), text);
    EXPECT_TRUE(dispatch.readFor(300).isEmpty());  // not echoed to its sender
    EXPECT_TRUE(server->running());
}

TEST_F(DeviceRoad, RadioRecordsReachTheClientUnlessBillingCannotReadTheirStatus)
{
    LoopbackClient dispatch;
    ASSERT_TRUE(dispatch.connectTo(fs));
    ASSERT_TRUE(Greeting(dispatch).startsWith("Connect,"));
    // A status record ("gE") whose vehicle is no number is abandoned; a readable one and
    // a record that is no status record go on unchanged, in order.
    const QByteArray unreadable("\x02gE1ABCDE000000005\x03");
    const QByteArray status("\x02gE100123000000005\x03");
    const QByteArray other("ABC\x03");
    ASSERT_TRUE(radio.write(unreadable + status + other));
    const QByteArray expected = status + other;
    EXPECT_EQ(dispatch.readBytes(int(expected.size()), 10000), expected);
    EXPECT_TRUE(dispatch.readFor(300).isEmpty());
}

}  // namespace
