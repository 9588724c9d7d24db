// FleetSync network clients against an in-process server, with radio ports on
// pseudo-terminals.
#include "server/Subsystems.h"
#include "devices/DeviceService.h"
#include "devices/FleetSyncLink.h"
#include "devices/FleetSyncParameters.h"
#include "tests/kit/DeviceKit.h"
#include <QCoroTask>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

class FleetSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The FleetSync array listens on a free port, and that port is copied into the settings.
        port = srv.listen(srv.core->FS_Socket1);
        ASSERT_GT(port, 0);
        core().settings.network.fsSocket = QString::number(port);
    }
    ServerCore &core() { return *srv.core; }
    // Slots are numbered from 1; this waits until the server has marked the expected one active.
    void connectClient(LoopbackClient &c, int slot)
    {
        ASSERT_TRUE(c.connectTo(port));
        ASSERT_TRUE(WaitFor([&] { return core().slotTables.FleetSyncSlots.isActive(slot); }));
    }
    // Serial connection n as an enabled radio port of the given type on a pseudo-terminal.
    void radioPort(int n, PtyPair &pty, qint16 type = FleetSyncRadio, qint16 enabled = 1)
    {
        ASSERT_TRUE(pty.ok());
        // Serial connection n is bound to the pseudo-terminal through the SerialDevices store, its
        // table entry is set, and then its port is opened; an open failure prints the port's
        // error.
        core().store.setText(QStringLiteral("SerialDevices"), QStringLiteral("COM%1").arg(n), pty.slaveName());
        core().settings.serial[size_t(n)] = SerialTableEntry{enabled, type};
        ASSERT_TRUE(core().MSComm1.setPortNumber(n, n));
        ASSERT_TRUE(core().MSComm1.open(n)) << core().MSComm1.errorString(n).toStdString();
    }
    DeviceServer srv;
    int port = 0;
};

TEST_F(FleetSyncTest, EachClientIsGreetedFirstAndGetsTheNextSlot)
{
    // The greeting is "Connect,", the local IP, the listening port, then LF CR in that order.
    const QByteArray greeting = "Connect," + SocketArray::localIP().toLatin1() + ',' + QByteArray::number(port) + "\n\r";
    LoopbackClient a, b;
    connectClient(a, 1);
    connectClient(b, 2);
    EXPECT_EQ(a.readBytes(int(greeting.size())), greeting);
    EXPECT_EQ(b.readBytes(int(greeting.size())), greeting);
}

TEST_F(FleetSyncTest, ClientTextReachesRadioPortsInOrderAndTolvaModemsNotOtherClients)
{
    PtyPair radio3, radio5, modemPort, disabled;
    // Port 5 is set up before port 3, yet both ports must receive the same bytes.
    radioPort(5, radio5);
    radioPort(3, radio3);
    // Port 4 has a modem type and port 6 is disabled; neither may receive client text.
    radioPort(4, modemPort, ModemBiDirectional);
    radioPort(6, disabled, FleetSyncRadio, 0);
    LoopbackClient a, b;
    connectClient(a, 1);
    connectClient(b, 2);
    // Drains the greetings so that later reads see only relayed data.
    a.readFor(50);
    b.readFor(50);
    // The explicit length 10 keeps STX, 0xFF and ETX: 1 + "FS" 2 + 1 + " text" 5 + 1.
    const QByteArray text("\x02" "FS\xFF text\x03", 10);
    ASSERT_TRUE(a.send(text));
    ASSERT_TRUE(WaitFor([&] { return core().lstTCPMsgs.count() == 1; }));
    EXPECT_EQ(radio3.readUntil([&](const QByteArray &got) { return got.size() >= text.size(); }), text);
    EXPECT_EQ(radio5.readUntil([&](const QByteArray &got) { return got.size() >= text.size(); }), text);
    EXPECT_TRUE(modemPort.readFor(100).isEmpty());
    EXPECT_TRUE(disabled.readFor(100).isEmpty());
    // The same text is also handed exactly once to the Tolva output.
    EXPECT_EQ(srv.out->tolvaTexts, QList<QByteArray>{text});
    EXPECT_EQ(core().lstTCPMsgs.line(0), QString::fromLatin1(text));
    // Client text is not relayed to other network clients.
    EXPECT_TRUE(b.readFor(100).isEmpty());
}

TEST_F(FleetSyncTest, TextWithNoRadioOrModemIsOnlyListedAndAClosedPortIsSkipped)
{
    PtyPair radio;
    radioPort(2, radio);
    // The port is closed after setup, and the relay skips it without logging an error.
    core().MSComm1.close(2);
    LoopbackClient a;
    connectClient(a, 1);
    ASSERT_TRUE(a.send("hello"));
    ASSERT_TRUE(WaitFor([&] { return core().lstTCPMsgs.count() == 1; }));
    EXPECT_TRUE(radio.readFor(100).isEmpty());
    EXPECT_EQ(core().errorLog.windowList().count(), 0);
}

TEST_F(FleetSyncTest, ErrorsAndClosesReleaseSlotsAndFullTableRefuses)
{
    LoopbackClient a, b;
    connectClient(a, 1);
    connectClient(b, 2);
    // Error 10053 frees slot 1 and logs a line ending "FleetSync 10053  aborted", while 10060
    // below leaves slot 2 active until its peer closes.
    core().FS_Socket1.raiseError(1, 10053, QStringLiteral("aborted"));
    EXPECT_FALSE(core().slotTables.FleetSyncSlots.isActive(1));
    EXPECT_TRUE(srv.lastErrorLine().endsWith(QStringLiteral("  FleetSync 10053  aborted")));
    core().FS_Socket1.raiseError(2, 10060, QStringLiteral("timed out"));
    EXPECT_TRUE(core().slotTables.FleetSyncSlots.isActive(2));
    b.close();
    ASSERT_TRUE(WaitFor([&] { return core().slotTables.FleetSyncSlots.CountActiveSlots() == 0; }));

    // Claiming all 50 slots fills the table, so the next connection is refused with the
    // connection-request error line and is closed.
    for (int n = 1; n <= 50; ++n)
        core().slotTables.FleetSyncSlots.ClaimSlot(n);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(WaitFor([&] { return srv.countErrorLines(QStringLiteral("FleetSync frmMain  FS_Socket1_ConnectionRequest")) == 1; }));
    EXPECT_TRUE(c.waitClosed());
}

TEST_F(FleetSyncTest, ParametersDialogAppliesAndStoresEachChoice)
{
    PtyPair radio;
    radioPort(7, radio);
    FleetSyncParameters &dialog = core().subsystems().devices->fleetSyncParameters();
    core().store.setText(QStringLiteral("Settings"), QStringLiteral("ComPort7"), QStringLiteral("7"));
    // Load lists ports " 1" to " 15" and takes the current port from ComPort7 in the store.
    const FleetSyncParameters::Shown shown = dialog.Load(7);
    ASSERT_EQ(shown.comPorts.size(), 15);
    EXPECT_EQ(shown.comPorts.first(), QStringLiteral(" 1"));
    EXPECT_EQ(shown.comPorts.last(), QStringLiteral(" 15"));
    EXPECT_EQ(shown.properties.last(), QStringLiteral("19200,N,8,2"));
    EXPECT_EQ(shown.port, QStringLiteral("7"));

    // Choosing 19200 and leaving with Cancel: the port runs at 19200 and the choice is stored.
    EXPECT_TRUE(QCoro::waitFor(dialog.ChooseSettings(7, QStringLiteral("19200,N,8,2"))));
    EXPECT_TRUE(core().MSComm1.isOpen(7));
    EXPECT_EQ(core().MSComm1.lineSettings(7), QStringLiteral("19200,N,8,2"));
    EXPECT_EQ(core().store.getText(QStringLiteral("Settings"), QStringLiteral("Baud7"), {}), QStringLiteral("19200,N,8,2"));

    // A port whose device cannot be opened: the operator is told, and the dialog goes on
    // to store the choice all the same; so does a line setting chosen while it is closed.
    core().store.setText(QStringLiteral("SerialDevices"), QStringLiteral("COM12"), QStringLiteral("/nonexistent/tty"));
    // ChoosePort returns false and shows the serial prompt once, but "12" is still stored and
    // copied into the settings without its leading space.
    EXPECT_FALSE(QCoro::waitFor(dialog.ChoosePort(7, QStringLiteral(" 12"))));
    EXPECT_EQ(srv.prompts.seen().count(kSerialPortProblemText), 1);
    EXPECT_FALSE(core().MSComm1.isOpen(7));
    EXPECT_EQ(core().store.getText(QStringLiteral("Settings"), QStringLiteral("ComPort7"), {}), QStringLiteral("12"));
    EXPECT_EQ(core().settings.connection[7].comPort, QStringLiteral("12"));
    // With the port closed, the new setting fails to apply and prompts a second time, yet Baud7 is
    // still stored.
    EXPECT_FALSE(QCoro::waitFor(dialog.ChooseSettings(7, QStringLiteral("2400,N,8,2"))));
    EXPECT_EQ(srv.prompts.seen().count(kSerialPortProblemText), 2);
    EXPECT_EQ(core().store.getText(QStringLiteral("Settings"), QStringLiteral("Baud7"), {}), QStringLiteral("2400,N,8,2"));

    // Save reopens the port on COM7 at 4800 and returns 16 captions; index 6 describes connection
    // 7.
    const QStringList captions = QCoro::waitFor(dialog.Save(7, QStringLiteral(" 7"), QStringLiteral("4800,N,8,2")));
    ASSERT_EQ(captions.size(), 16);
    EXPECT_EQ(captions[6], QStringLiteral("Connection #7 as ComPort 7 4800,N,8,2"));
    EXPECT_EQ(core().settings.connection[7].baud, QStringLiteral("4800,N,8,2"));
    EXPECT_TRUE(core().MSComm1.isOpen(7));
}

}  // namespace
