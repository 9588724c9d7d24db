// Opening, reopening and closing the serial connections; the modem parameters they get.
#include "server/Subsystems.h"
#include "serial/ModemCommands.h"
#include "serial/SerialService.h"
#include "tests/kit/SerialRig.h"
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Filters the prompts the rig recorded down to the open-failure texts, so a test can check which
// connections failed and how many times each was reported, whatever other prompts appeared.
QStringList OpenErrors(SerialRig &rig)
{
    return rig.prompts().seen().filter(QStringLiteral("Error Opening Connection #"));
}

TEST(SerialConnections, EmptySettingsOpenNothing)
{
    // With no connection configured there is nothing that can fail, so openOnly still reports
    // success and no prompt appears.
    SerialRig rig({});
    EXPECT_TRUE(rig.openOnly());
    // Connections are numbered 1 to 16, and each one must stay closed.
    for (int n = 1; n <= 16; ++n)
        EXPECT_FALSE(rig.core().MSComm1.isOpen(n)) << n;
    EXPECT_TRUE(rig.prompts().seen().isEmpty());
}

TEST(SerialConnections, EachFailingStepShowsItsMessageAndThePortStaysClosed)
{
    // The keys carry the connection number 3 as a suffix; messages is the number of error prompts
    // expected for connection 3.
    struct Case {
        const char *name;
        std::map<QString, QString> settings;
        int messages;
    };
    // In the last case, port 0 and the Q parity fail as two separate steps and give two prompts,
    // so a first failure does not stop the second check; 21 fails as above the accepted port
    // range.
    const Case cases[] = {
        {"port not a number", {{"ComPort3", "abc"}}, 1},
        {"port out of range", {{"ComPort3", "21"}}, 1},
        {"line settings unreadable", {{"Baud3", "fast"}}, 1},
        {"both", {{"ComPort3", "0"}, {"Baud3", "9600,Q,8,1"}}, 2},
    };
    for (const Case &c : cases) {
        std::map<QString, QString> s;
        for (const auto &[k, v] : c.settings)
            s[k] = v;
        // Connection 4 keeps the rig's own settings, so it shows that one failing connection does
        // not keep the others from being opened.
        SerialRig rig({{3, ModemBiDirectional}, {4, ModemBiDirectional}}, {{QStringLiteral("Settings"), s}});
        // openOnly reports false when any connection failed, even though connection 4 opened.
        EXPECT_FALSE(rig.openOnly()) << c.name;
        EXPECT_EQ(OpenErrors(rig), QStringList(c.messages, QStringLiteral("Error Opening Connection #3"))) << c.name;
        EXPECT_FALSE(rig.core().MSComm1.isOpen(3)) << c.name;
        EXPECT_TRUE(rig.core().MSComm1.isOpen(4)) << c.name;  // the others are still handled
    }
}

TEST(SerialConnections, MissingDeviceAndSharedPortFailOnlyTheirConnection)
{
    // Connection 4 is pointed at port 3, which connection 3 opens first and keeps; connection 5 is
    // pointed at port 7, mapped to a device path that does not exist.
    SerialRig rig({{3, ModemBiDirectional}, {4, ModemBiDirectional}, {5, ModemRxOnly}},
                  {{QStringLiteral("Settings"),
                    {{QStringLiteral("ComPort4"), QStringLiteral("3")}, {QStringLiteral("ComPort5"), QStringLiteral("7")}}},
                   {QStringLiteral("SerialDevices"), {{QStringLiteral("COM7"), QStringLiteral("/nonexistent/tty")}}}});
    EXPECT_FALSE(rig.openOnly());
    // Each failing connection gets one prompt, and the prompts come in connection order.
    EXPECT_EQ(OpenErrors(rig), (QStringList{QStringLiteral("Error Opening Connection #4"),
                                            QStringLiteral("Error Opening Connection #5")}));
    EXPECT_TRUE(rig.core().MSComm1.isOpen(3));
    EXPECT_FALSE(rig.core().MSComm1.isOpen(4));
    EXPECT_FALSE(rig.core().MSComm1.isOpen(5));
}

TEST(SerialConnections, ReopenAppliesNewSettingsAndClosesDisabledOnes)
{
    SerialRig rig({{3, ModemBiDirectional}, {4, ModemBiDirectional}, {6, ModemBiDirectional}});
    ASSERT_TRUE(rig.openOnly());
    ServerCore &core = rig.core();
    SerialConnections &connections = core.subsystems().serial->connections();
    int captions = 0;
    // Counts the caption signals: the single reopen below must emit it exactly once, although it
    // both moves 3 and closes 4.
    QObject::connect(&connections, &SerialConnections::captionsChanged, [&] { ++captions; });

    // Only the in-memory table changes here; the reopen of 3 still closes 4, as the checks after
    // it show.
    core.settings.serial[4].con = 0;                         // the operator disabled 4
    core.settings.connection[3].comPort = QStringLiteral("6");  // and moved 3 onto 6's port
    core.settings.connection[3].baud = QStringLiteral("4800,N,8,1");
    // Port 6 is freed first; while connection 6 holds it, moving 3 onto it would fail like the
    // shared port in the test above.
    core.MSComm1.close(6);
    EXPECT_TRUE(QCoro::waitFor(connections.ReopenSerialConnection(3)));
    EXPECT_TRUE(core.MSComm1.isOpen(3));
    // Port number 6 opens the rig's sixth pty, so the device name must match that pty's slave
    // side.
    EXPECT_EQ(core.MSComm1.deviceName(3), rig.pty(6).slaveName());
    EXPECT_EQ(core.MSComm1.lineSettings(3), QStringLiteral("4800,N,8,1"));
    EXPECT_FALSE(core.MSComm1.isOpen(4));
    EXPECT_EQ(captions, 1);
    // The caption is built from the connection number, the chosen port and the line settings.
    EXPECT_EQ(connections.ConnectionCaption(3), QStringLiteral("Connection #3 as ComPort 6 4800,N,8,1"));
    // What the device sends now arrives on connection 3.
    ASSERT_TRUE(rig.pty(6).write("xyz"));
    EXPECT_TRUE(rig.waitBytes(3, 3));
    // A disabled connection is not reopened.
    EXPECT_TRUE(QCoro::waitFor(connections.ReopenSerialConnection(4)));
    EXPECT_FALSE(core.MSComm1.isOpen(4));
}

TEST(SerialConnections, ModemParametersGoToEveryOpenNonBillingConnection)
{
    // Connection 1 is a radio, 2 a billing output, and 12 and 13 are modems; only 13 gets stored
    // modem values, with spaces around its console number.
    SerialRig rig({{1, FleetSyncRadio}, {2, BillingOutputOnly}, {12, ModemBiDirectional}, {13, ModemTxOnly}},
                  {{QStringLiteral("Settings"),
                    {{QStringLiteral("ConsoleNum13"), QStringLiteral(" 7 ")},
                     {QStringLiteral("Trunking13"), QStringLiteral("Trunking")},
                     {QStringLiteral("Speed13"), QStringLiteral("2400")},
                     {QStringLiteral("COR13"), QStringLiteral("LO")}}}});
    ASSERT_TRUE(rig.openOnly());
    rig.core().MSComm1.close(13);  // a closed port gets nothing
    EXPECT_TRUE(QCoro::waitFor(rig.core().subsystems().serial->SendModemParameters()));
    // The defaults are built with the same encoder applied to a default ConnectionSettings, so
    // connections 1 and 12, which have no stored values, must get exactly this concatenation.
    QByteArray defaults;
    for (const QByteArray &c : ModemParameterCommands(ConnectionSettings{}))
        defaults += c;
    for (int n : {1, 12})
        EXPECT_EQ(rig.pty(n).readUntil([&](const QByteArray &b) { return b.size() >= defaults.size(); }, 3000),
                  defaults) << n;
    // A short 50 ms read shows that the billing output gets nothing.
    EXPECT_TRUE(rig.pty(2).readFor(50).isEmpty());
    EXPECT_TRUE(rig.pty(13).readFor(50).isEmpty());

    // The stored values go out as stored, byte for byte.
    ASSERT_TRUE(QCoro::waitFor(rig.core().subsystems().serial->ReopenSerialConnection(13)));
    QCoro::waitFor(rig.core().subsystems().serial->connections().SendModemParametersTo(13));
    // The console number " 7 " goes out as 7 without its spaces, Speed 2400 appears as SPD=24, and
    // the PTT delay and the PTT polarity, which have no stored value, go out as 05 and HI.
    EXPECT_EQ(rig.pty(13).readFor(100),
              QByteArray("\x10PTT=HI\n\r\x10" "COR=LO\n\r\x10" "CON=7\r\x10" "delay05\r\x10SPD=24\n\r\x10trunk=y\r"));
}

TEST(SerialConnections, DialogCommandGoesToTheConfiguredConnection)
{
    SerialRig rig({{3, ModemBiDirectional}, {4, ModemBiDirectional}});
    ASSERT_TRUE(rig.openOnly());
    SerialConnections &connections = rig.core().subsystems().serial->connections();
    // ConfiguredConnection starts unset, so the command has no target and the call returns false.
    EXPECT_FALSE(connections.SendModemCommand(ModemCommand::Encode()));  // none configured yet
    connections.ConfiguredConnection = 4;
    EXPECT_TRUE(connections.SendModemCommand(ModemCommand::Encode()));
    // Nine bytes are the leading byte, the six letters and the two line-end bytes of the expected
    // text.
    EXPECT_EQ(rig.pty(4).readUntil([](const QByteArray &b) { return b.size() >= 9; }, 2000), "\x10" "encode\n\r");
    EXPECT_TRUE(rig.pty(3).readFor(50).isEmpty());
}

}  // namespace

// Simulcast sends every queued message through each transmitting modem within a few ticks.
// A modem whose line never takes the output costs one error line and at most the bound in
// unsent bytes; the modem that drains gets every message.
TEST(SerialConnections, RadioQueueToAModemThatNeverDrainsCostsOneLineAndBoundedOutput)
{
    SerialRig rig({{1, ModemBiDirectional}, {2, ModemTxOnly}});
    ASSERT_TRUE(rig.openOnly());
    ServerCore &core = rig.core();
    RadioTxQueue &queue = core.subsystems().serial->radioTxQueue();
    // Each message is 4 leading bytes plus 2000, so 2004 bytes; 40 rounds of 20 make 1,603,200
    // bytes for each modem.
    const QByteArray message = "AB\x12\x34" + QByteArray(2000, 'm');
    // The log may already hold lines from opening, so only the lines added after this point are
    // counted.
    const int linesBefore = core.errorLog.windowList().count();
    QByteArray atModem2;
    for (int round = 0; round < 40; ++round) {  // 40 x 20 messages of 2 kB: far past the bound
        for (int i = 0; i < 20; ++i)
            queue.QueueRadioMessage("1234", message);
        // SendStep is called until the queue is empty, so each round hands all of its 20 messages
        // to both modems.
        while (queue.count() > 0)
            queue.SendStep();
        // Only pty 2 is read while polling, so its output drains; nothing ever reads pty 1, so
        // connection 1 backs up.
        ASSERT_TRUE(WaitFor([&] {
            atModem2 += rig.pty(2).readFor(2);
            return core.MSComm1.bytesToWrite(2) == 0;
        })) << round;
        // Connection 1's unsent output never grows past WriteLimit, because what does not fit is
        // dropped rather than buffered.
        EXPECT_LE(core.MSComm1.bytesToWrite(1), SerialArray::WriteLimit);
    }
    atModem2 += rig.pty(2).readFor(300);
    // 40 × 20 × 2004 = 1,603,200 bytes must reach modem 2, so the stuck modem costs the draining
    // one nothing.
    EXPECT_EQ(atModem2.size(), 40 * 20 * message.size());
    const ActivityList &errors = core.errorLog.windowList();
    ASSERT_EQ(errors.count(), linesBefore + 1);
    EXPECT_TRUE(errors.line(0).endsWith("  RS-232 MSComm1 Connection #1 not draining, output dropped"))
        << errors.line(0).toStdString();
}
