// Billing lines reaching serial ports, the program options and the billing port settings,
// on an in-process server with pseudo-terminals for ports.
#include "billing/BillingService.h"
#include "core/Conversions.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "tests/kit/TestKit.h"
#include <QCoroTask>
#include <QFile>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

const QByteArray kPacket("\x01\x00\x17\x74\x07\x00\x20\x0D", 8);         // vehicle 23, status 4
const QByteArray kPacketStatus0("\x01\x00\x18\x70\x07\x00\x20\x0D", 8);  // vehicle 24, status 0
const QByteArray kLine("1-023-4-07\r\n");
const QByteArray kLineStatus0("1-024-D-07\r\n");

class BillingPorts : public ::testing::Test {
protected:
    BillingPorts() : core(xdg.paths(), prompts) {}

    BillingService &billing() { return *core.subsystems().billing; }

    // Serial port number `port` is the pty; connection n is set up as given and, when
    // asked, its port opened directly.
    void Attach(int n, int port, PtyPair &pty, qint16 ctype = BillingOutputOnly, qint16 con = 1, bool open = true)
    {
        ASSERT_TRUE(pty.ok());
        core.store.setText(QStringLiteral("SerialDevices"), ConnectionKey(QStringLiteral("COM"), port), pty.slaveName());
        core.settings.serial[size_t(n)] = {con, ctype};
        ASSERT_TRUE(core.MSComm1.setPortNumber(n, port));
        ASSERT_TRUE(core.MSComm1.setLineSettings(n, QStringLiteral("9600,N,8,1")));
        if (open) {
            ASSERT_TRUE(core.MSComm1.open(n)) << core.MSComm1.errorString(n).toStdString();
        }
    }

    static QByteArray ReadLines(PtyPair &pty, int bytes)
    {
        return pty.readUntil([bytes](const QByteArray &got) { return got.size() >= bytes; });
    }

    QString StoredText(const QString &section, const QString &key)
    {
        SettingsStore fresh(xdg.paths());
        fresh.load();
        return fresh.getText(section, key, QStringLiteral("<absent>"));
    }

    TempXdg xdg;
    HeadlessPrompts prompts{false};
    ServerCore core;
};

}  // namespace

TEST_F(BillingPorts, BilledPacketReachesThePortAndTheDebugListSkippedOneNeither)
{
    PtyPair pty;
    Attach(3, 4, pty);
    billing().BillModemPacket(QByteArray("\xA1\x00\x17\x74\x07\x00\x20\x0D", 8));  // class A: not billed
    billing().BillModemPacket(kPacket);
    EXPECT_EQ(ReadLines(pty, kLine.size()), kLine);
    ASSERT_EQ(core.lstDebug.count(), 1);
    EXPECT_EQ(core.lstDebug.last(), Latin1(kLine));
}

TEST_F(BillingPorts, EveryBillingPortGetsEveryLineInOrder)
{
    PtyPair first, second;
    Attach(2, 5, first);
    Attach(9, 11, second);
    billing().BillModemPacket(kPacket);
    billing().BillModemPacket(kPacketStatus0);
    const QByteArray both = kLine + kLineStatus0;
    EXPECT_EQ(ReadLines(first, both.size()), both);
    EXPECT_EQ(ReadLines(second, both.size()), both);
}

TEST_F(BillingPorts, OnlyEnabledOpenBillingConnectionsAreWritten)
{
    PtyPair closed, disabled, modem, unplugged, good;
    Attach(1, 1, closed, BillingOutputOnly, 1, /*open=*/false);
    Attach(2, 2, disabled, BillingOutputOnly, 0);
    Attach(3, 3, modem, ModemBiDirectional);
    Attach(4, 4, unplugged);
    unplugged.closeMaster();  // its adapter is gone: the write fails or the port closes
    Attach(5, 5, good);

    billing().BillModemPacket(kPacket);
    EXPECT_EQ(ReadLines(good, kLine.size()), kLine);
    // The good port has its line, so the others would have theirs by now too.
    EXPECT_TRUE(closed.readFor(200).isEmpty());
    EXPECT_TRUE(disabled.readFor(50).isEmpty());
    EXPECT_TRUE(modem.readFor(50).isEmpty());
    EXPECT_EQ(core.lstDebug.count(), 1);
}

TEST_F(BillingPorts, WithoutBillingConnectionsTheLineIsStillListed)
{
    billing().BillModemPacket(kPacket);
    ASSERT_EQ(core.lstDebug.count(), 1);
    EXPECT_EQ(core.lstDebug.last(), Latin1(kLine));
}

TEST_F(BillingPorts, FleetSyncRecords)
{
    PtyPair pty;
    Attach(1, 1, pty);
    core.settings.options.billingType = 7;

    EXPECT_TRUE(billing().BillFleetSyncRecord(QByteArray("ABC\x03")));  // not a status record
    EXPECT_FALSE(billing().BillFleetSyncRecord(QByteArray("\x02gE1ABCDE000000005\x03")));
    EXPECT_EQ(core.lstDebug.count(), 0);

    EXPECT_TRUE(billing().BillFleetSyncRecord(QByteArray("\x02gE100123000000005\x03")));
    EXPECT_EQ(ReadLines(pty, 15), QByteArray("1-C-123-05-000\r"));
    EXPECT_EQ(core.lstDebug.count(), 1);
}

TEST_F(BillingPorts, SavedProgramOptionsAreStoredAndLiveAtOnce)
{
    core.settings.options.errorFile = xdg.dataHome() + QStringLiteral("/old.txt");
    core.settings.options.logErrors = 0;
    core.errorLog.setLogErrors(0);
    core.store.setText(QStringLiteral("Settings"), QStringLiteral("Error_File"), core.settings.options.errorFile);

    // Without a new file name the error file stays; the format governs the next line.
    ASSERT_TRUE(billing().SaveProgramOptions({.simulcast = true, .logErrors = false, .newErrorFile = {}, .billingType = 4}));
    EXPECT_EQ(core.settings.options.txMethod, 1);
    EXPECT_EQ(core.settings.options.errorFile, xdg.dataHome() + QStringLiteral("/old.txt"));
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("TX_Method")), QStringLiteral("1"));
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Log_Errors")), QStringLiteral("0"));
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Billing_Type")), QStringLiteral("4"));
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Error_File")), xdg.dataHome() + QStringLiteral("/old.txt"));
    billing().BillModemPacket(kPacket);
    EXPECT_EQ(core.lstDebug.last(), QStringLiteral("1-C-023-4-07\r"));

    // Ticking logging with a chosen file starts file logging at once.
    const QString chosen = QCoro::waitFor(billing().AskErrorFileName(xdg.dataHome() + QStringLiteral("/new")));
    EXPECT_EQ(chosen, xdg.dataHome() + QStringLiteral("/new.txt"));
    ASSERT_TRUE(billing().SaveProgramOptions({.simulcast = false, .logErrors = true, .newErrorFile = chosen, .billingType = 4}));
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Error_File")), chosen);
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("TX_Method")), QStringLiteral("0"));
    core.errorLog.LogError(QStringLiteral("a line"));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a line\r\n"));
    EXPECT_FALSE(QFile::exists(xdg.dataHome() + QStringLiteral("/old.txt")));

    // A list position that names no layout changes nothing.
    EXPECT_FALSE(billing().SaveProgramOptions({.simulcast = true, .logErrors = false, .newErrorFile = {}, .billingType = 14}));
    EXPECT_EQ(core.settings.options.billingType, 4);
    EXPECT_EQ(core.settings.options.txMethod, 0);
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Billing_Type")), QStringLiteral("4"));

    // A name holding line ends would add a section to the settings file; it is refused in
    // the file and in memory alike, and the log goes on in the file it had.
    const QString forged = xdg.dataHome() + QStringLiteral("/a\n[Network]\nCLI1_Socket=1");
    EXPECT_FALSE(billing().SaveProgramOptions({.simulcast = false, .logErrors = true, .newErrorFile = forged, .billingType = 4}));
    EXPECT_EQ(core.settings.options.errorFile, chosen);
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Error_File")), chosen);
    core.errorLog.LogError(QStringLiteral("another line"));
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(file.readAll(), QByteArray("a line\r\nanother line\r\n"));
}

TEST_F(BillingPorts, ErrorFileNameKeepsItsOwnExtension)
{
    EXPECT_EQ(QCoro::waitFor(billing().AskErrorFileName(QStringLiteral("/var/log/roadwise.log"))),
              QStringLiteral("/var/log/roadwise.log"));
}

TEST_F(BillingPorts, ChoosingPortAndSpeedReopensAndStoresAtOnce)
{
    PtyPair pty;
    core.store.setText(QStringLiteral("SerialDevices"), QStringLiteral("COM7"), pty.slaveName());
    core.store.setText(QStringLiteral("SerialDevices"), QStringLiteral("COM8"), xdg.dataHome() + QStringLiteral("/no-such-tty"));
    core.settings.serial[3] = {1, BillingOutputOnly};

    QCoro::waitFor(billing().ChooseBillingPortNumber(3, 7));
    EXPECT_TRUE(core.MSComm1.isOpen(3));
    EXPECT_EQ(core.MSComm1.portNumber(3), 7);
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("ComPort3")), QStringLiteral("7"));
    QCoro::waitFor(billing().ChooseBillingPortSettings(3, QStringLiteral("19200,N,8,1")));
    EXPECT_TRUE(core.MSComm1.isOpen(3));
    EXPECT_EQ(core.MSComm1.lineSettings(3), QStringLiteral("19200,N,8,1"));
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("Baud3")), QStringLiteral("19200,N,8,1"));
    EXPECT_TRUE(prompts.seen().isEmpty());
    billing().BillModemPacket(kPacket);
    EXPECT_EQ(ReadLines(pty, kLine.size()), kLine);

    // A port that cannot be opened shows the message; the choice is stored all the same.
    QCoro::waitFor(billing().ChooseBillingPortNumber(3, 8));
    EXPECT_FALSE(core.MSComm1.isOpen(3));
    EXPECT_EQ(prompts.seen(), QStringList{kSerialPortProblemText});
    EXPECT_EQ(StoredText(QStringLiteral("Settings"), QStringLiteral("ComPort3")), QStringLiteral("8"));

    // Save puts it back on the working port and reloads the stored connection settings.
    core.settings.connection[5].comPort = QStringLiteral("unsaved");
    QCoro::waitFor(billing().SaveBillingPort(3, 7));
    EXPECT_EQ(prompts.seen().size(), 1);
    EXPECT_EQ(core.settings.connection[5].comPort, QStringLiteral("1"));
    EXPECT_TRUE(core.MSComm1.isOpen(3));
    EXPECT_EQ(core.settings.connection[3].comPort, QStringLiteral("7"));
    EXPECT_EQ(core.settings.connection[3].baud, QStringLiteral("19200,N,8,1"));
    const BillingService::BillingPort shown = billing().LoadBillingPort(3);
    EXPECT_EQ(shown.port, 7);
    EXPECT_EQ(shown.settings, QStringLiteral("19200,N,8,1"));
}
