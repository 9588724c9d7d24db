// The Network Parameters dialog over a real server core: derived ports, Defaults, the
// Save question and what each answer does to the settings and the connections.
#include "clients/ClientService.h"
#include "server/Subsystems.h"
#include "tests/ui/UiKit.h"
#include "ui/NetworkParamsDialog.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

namespace {

// The six port keys that must stay absent from the settings file until Save is answered Yes.
// Console_Socket is not among them.
const QStringList kPortKeys = {QStringLiteral("CLI1_Socket"), QStringLiteral("CDPD1_Socket"),
                               QStringLiteral("FS_Socket"), QStringLiteral("THRD_Socket"),
                               QStringLiteral("Tolva_Socket"), QStringLiteral("Airlink_Socket")};

struct NetworkParamsDialogTest : ::testing::Test, WindowFixture {
    void SetUp() override { window.show(); }
    // Rejects a dialog that a failed test left open, so the next test does not start under a modal
    // dialog.
    void TearDown() override
    {
        if (dialogOpen())
            dialog->reject();
        Pump(20);
    }

    // ASSERT_NE in this void helper returns only from open() on failure. The test then goes on
    // with a null dialog.
    void open()
    {
        window.openNetworkParameters();
        dialog = WaitForDialog<NetworkParamsDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
    }
    QLineEdit *field(const char *name) const { return dialog->findChild<QLineEdit *>(QLatin1String(name)); }
    void click(const char *name) const { dialog->findChild<QPushButton *>(QLatin1String(name))->click(); }
    // The QPointer turns null once the dialog is destroyed, so this is false both for a hidden
    // dialog and for a deleted one.
    bool dialogOpen() const { return dialog && dialog->isVisible(); }
    // Reads the file through a new SettingsStore, so it sees what is on disk and not the core's
    // values in memory. "<absent>" tells a missing key apart from an empty one.
    QString stored(const QString &key) const
    {
        SettingsStore fresh(xdg.paths());
        fresh.load();
        return fresh.contains(QStringLiteral("Network"), key)
                   ? fresh.getText(QStringLiteral("Network"), key, QString()) : QStringLiteral("<absent>");
    }

    // Tests wait for this pointer to become null to know that the dialog has closed and been
    // deleted.
    QPointer<NetworkParamsDialog> dialog;
};

}  // namespace

TEST_F(NetworkParamsDialogTest, ClientPortTextDerivesTheBackfillAndLinkClientPorts)
{
    core.settings.network.cli1Socket = QStringLiteral("5300");
    open();
    EXPECT_EQ(field("txtClientSocket1")->text(), QStringLiteral("5300"));
    EXPECT_EQ(field("txtClientSocket2")->text(), QStringLiteral("5301")) << "on load";
    EXPECT_EQ(field("txtClientSocketAirlink")->text(), QStringLiteral("5302"));
    EXPECT_TRUE(field("txtClientSocket2")->isReadOnly());
    EXPECT_TRUE(field("txtLocalIP")->isReadOnly());
    EXPECT_TRUE(field("txtLocalHost")->isReadOnly());
    EXPECT_FALSE(field("txtLocalHost")->text().isEmpty());
    EXPECT_FALSE(field("txtClientSocketAirlink")->isVisible()) << "the link-client port is kept hidden";

    // Back-fill is the client port plus 1 and the link port is the client port plus 2. Text that
    // is not a whole number gives empty fields. There is no cap at 65535, 11 digits go past 32
    // bits, and 23 digits, which overflow 64 bits, give empty fields. Surrounding spaces are
    // ignored, so " 7000 " gives 7001 and 7002.
    struct Case { const char *typed; const char *backfill; const char *link; };
    const Case cases[] = {
        {"6000", "6001", "6002"},
        {"", "", ""},                                       // nothing to derive from
        {"abc", "", ""},
        {"60a0", "", ""},
        {"65535", "65536", "65537"},                        // derived as numbers, not as ports
        {"99999999999", "100000000000", "100000000001"},
        {"99999999999999999999999", "", ""},                // beyond any number: nothing
        {" 7000 ", "7001", "7002"},
    };
    for (const Case &c : cases) {
        QLineEdit *client = field("txtClientSocket1");
        // Typing over the selection replaces the old text. An empty string types nothing, so a
        // Backspace removes the selected text instead.
        client->selectAll();
        QTest::keyClicks(client, QLatin1String(c.typed));
        if (*c.typed == '\0')
            QTest::keyClick(client, Qt::Key_Backspace);
        EXPECT_EQ(client->text(), QLatin1String(c.typed));
        EXPECT_EQ(field("txtClientSocket2")->text(), QLatin1String(c.backfill)) << "typed '" << c.typed << "'";
        EXPECT_EQ(field("txtClientSocketAirlink")->text(), QLatin1String(c.link)) << "typed '" << c.typed << "'";
    }
    // The Vantor II port field accepts at most five characters.
    EXPECT_EQ(field("txtCDPDSocket1")->maxLength(), 5);
}

TEST_F(NetworkParamsDialogTest, DefaultsThenCancelStoresNoPortButTheKeepAliveSwitch)
{
    // Keep-alive is turned off, and the main window is refreshed to show it, so that Defaults
    // turning it on can be seen in the core, on disk and in the check box.
    core.SetSendKeepAlive(false);
    window.refreshFromCore();
    core.settings.network.cli1Socket = QStringLiteral("7100");
    core.settings.network.tolvaSocket = QStringLiteral("7155");
    open();
    click("btnDefaults");

    const struct { const char *field; const char *value; } defaults[] = {
        {"txtClientSocket1", "5200"}, {"txtClientSocket2", "5201"}, {"txtCDPDSocket1", "5250"},
        {"txtFleetSync", "5251"}, {"txtTHRDSocket", "5252"}, {"txtAirlinkSocket", "5253"}, {"txtTolvaSocket", "5255"},
    };
    for (const auto &d : defaults)
        EXPECT_EQ(field(d.field)->text(), QLatin1String(d.value)) << d.field;
    // The keep-alive switch acts at once, through the main window's box.
    EXPECT_EQ(core.settings.network.cdpdSendKeepAlive, 1);
    EXPECT_EQ(stored(QStringLiteral("CDPD_Send_KeepAlive")), QStringLiteral("1"));
    EXPECT_TRUE(window.findChild<QCheckBox *>(QStringLiteral("chkCDPD"))->isChecked());

    // Cancel must store none of the default ports and must leave the ports in memory (7100 and
    // 7155) as they were.
    click("btnCancel");
    EXPECT_TRUE(WaitFor([&] { return !dialog; }));
    for (const QString &key : kPortKeys)
        EXPECT_EQ(stored(key), QStringLiteral("<absent>")) << key.toStdString();
    EXPECT_EQ(core.settings.network.cli1Socket, QStringLiteral("7100"));
    EXPECT_EQ(core.settings.network.tolvaSocket, QStringLiteral("7155"));
}

TEST_F(NetworkParamsDialogTest, SaveAsksAndOnlyYesStoresThePortsAsTyped)
{
    // No must leave the dialog open with nothing stored. Yes stores the text unchanged, even
    // "615x", an empty string or "abc".
    struct Case { bool yes; const char *client; const char *vantor; const char *thirdParty; };
    const Case cases[] = {
        {false, "6100", "6150", "6152"},
        {true, "6100", "615x", ""},                 // stored as typed: no check, no default
        {true, "99999999999", "6150", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.yes ? "Yes" : "No") + " with client port " + c.client);
        // A copy of the settings before the edit. The fields left untouched must be stored with
        // these values, including the hidden link-client field and keep-alive as a number.
        const NetworkSettings before = core.settings.network;
        open();
        field("txtClientSocket1")->setText(QLatin1String(c.client));
        field("txtCDPDSocket1")->setText(QLatin1String(c.vantor));
        field("txtTHRDSocket")->setText(QLatin1String(c.thirdParty));
        click("btnSave");
        QString asked;
        ASSERT_TRUE(Answer(c.yes, &asked));
        EXPECT_EQ(asked, NetworkParamsDialog::SaveQuestion);

        if (!c.yes) {
            EXPECT_TRUE(dialogOpen()) << "No leaves the dialog open";
            for (const QString &key : kPortKeys)
                EXPECT_EQ(stored(key), QStringLiteral("<absent>")) << key.toStdString();
            EXPECT_EQ(core.settings.network.cli1Socket, before.cli1Socket);
            // After No the dialog is still open, so it is cancelled and awaited before the next
            // case opens it again.
            click("btnCancel");
            ASSERT_TRUE(WaitFor([&] { return !dialog; }));
            continue;
        }
        EXPECT_TRUE(WaitFor([&] { return !dialog; }));
        EXPECT_EQ(stored(QStringLiteral("CLI1_Socket")), QLatin1String(c.client));
        EXPECT_EQ(stored(QStringLiteral("CDPD1_Socket")), QLatin1String(c.vantor));
        EXPECT_EQ(stored(QStringLiteral("THRD_Socket")), QLatin1String(c.thirdParty));
        EXPECT_EQ(stored(QStringLiteral("FS_Socket")), before.fsSocket);
        EXPECT_EQ(stored(QStringLiteral("Airlink_Socket")), before.airlinkSocket) << "the hidden field is stored too";
        EXPECT_EQ(stored(QStringLiteral("CDPD_Send_KeepAlive")), QString::number(before.cdpdSendKeepAlive));
        EXPECT_EQ(core.settings.network.cli1Socket, QLatin1String(c.client));
        Pump(20);
    }
}

TEST_F(NetworkParamsDialogTest, SaveYesEndsTheNamedConnectionsAndTheConsoleListenerButNotBackfill)
{
    // Four listeners on free ports, each with one client connected, wait until slot 1 of each
    // table is active before Save.
    struct Listener { SocketArray *sockets; int port = 0; };
    Listener client{&core.ClientSocket1}, backfill{&core.ClientSocket2}, thirdParty{&core.THRD_Socket1},
        console{&core.LocalSocket};
    for (Listener *l : {&client, &backfill, &thirdParty, &console}) {
        l->port = FreePort();
        ASSERT_TRUE(l->sockets->listen(l->port));
    }
    LoopbackClient mapping, replay, program, terminal;
    ASSERT_TRUE(mapping.connectTo(client.port));
    ASSERT_TRUE(replay.connectTo(backfill.port));
    ASSERT_TRUE(program.connectTo(thirdParty.port));
    ASSERT_TRUE(terminal.connectTo(console.port));
    SlotTables &t = core.slotTables;
    ASSERT_TRUE(WaitFor([&] {
        return t.ClientSlots.isActive(1) && t.BackfillSlots.isActive(1) && t.ThirdPartySlots.isActive(1)
               && t.ConsoleSlots.isActive(1);
    }));

    open();
    field("txtClientSocket1")->setText(QString::number(FreePort()));
    click("btnSave");
    // Yes with a new client port must close the client and third-party connections and leave the
    // back-fill and console clients connected.
    ASSERT_TRUE(Answer(true));

    EXPECT_TRUE(mapping.waitClosed(3000));
    EXPECT_TRUE(program.waitClosed(3000));
    // A short 200 ms wait is enough to check for a close that must not happen.
    EXPECT_FALSE(replay.waitClosed(200));
    EXPECT_FALSE(terminal.waitClosed(200)) << "a console already connected stays";
    EXPECT_FALSE(t.ClientSlots.isActive(1));
    EXPECT_TRUE(t.BackfillSlots.isActive(1));
    LoopbackClient lateTerminal, lateMapping;
    // The console listener is closed, so a new console connection is refused. The client listener
    // keeps accepting on its old port until the next start.
    EXPECT_FALSE(lateTerminal.connectTo(console.port, 1000)) << "the console listener is closed";
    EXPECT_TRUE(lateMapping.connectTo(client.port)) << "the new client port applies at the next start";
}

TEST_F(NetworkParamsDialogTest, SettingsFileEditedByHandWhileOpenKeepsItsOtherKeys)
{
    struct Case { bool save; };
    // Cancel runs first, then Save. The file is rewritten at the start of each round, so the
    // second round does not see what the first one saved.
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.save ? "Save" : "Cancel");
        xdg.writeSettings({{QStringLiteral("Network"), {{QStringLiteral("CLI1_Socket"), QStringLiteral("5200")}}}});
        open();
        field("txtTolvaSocket")->setText(QStringLiteral("6255"));
        // Meanwhile someone edits the file by hand.
        xdg.writeSettings({{QStringLiteral("Network"), {{QStringLiteral("CLI1_Socket"), QStringLiteral("5900")},
                                                        {QStringLiteral("THRD_Socket"), QStringLiteral("5952")}}},
                           {QStringLiteral("Settings"), {{QStringLiteral("Billing_Type"), QStringLiteral("7")}}}});
        if (c.save) {
            click("btnSave");
            ASSERT_TRUE(Answer(true));
        } else {
            click("btnCancel");
        }
        ASSERT_TRUE(WaitFor([&] { return !dialog; }));

        SettingsStore fresh(xdg.paths());
        fresh.load();
        // A key in another section added by hand, Billing_Type, must survive both Save and Cancel.
        EXPECT_EQ(fresh.getText(QStringLiteral("Settings"), QStringLiteral("Billing_Type"), QString()), QStringLiteral("7"));
        // Save writes what the dialog showed; Cancel leaves the hand edits alone.
        EXPECT_EQ(stored(QStringLiteral("CLI1_Socket")), c.save ? core.settings.network.cli1Socket : QStringLiteral("5900"));
        EXPECT_EQ(stored(QStringLiteral("THRD_Socket")), c.save ? core.settings.network.thrdSocket : QStringLiteral("5952"));
        // Tolva_Socket exists only if Save wrote the 6255 typed in the dialog. Cancel writes
        // nothing and leaves the key absent.
        EXPECT_EQ(stored(QStringLiteral("Tolva_Socket")), c.save ? QStringLiteral("6255") : QStringLiteral("<absent>"));
        Pump(20);
    }
}

TEST_F(NetworkParamsDialogTest, TrafficFlowsWhileTheDialogAndItsQuestionAreOpen)
{
    // A mapping client and a Vantor II unit are connected before the dialog opens; the relay
    // between them is tested while the modal Save question is showing.
    const int clientPort = FreePort(), vantorPort = FreePort();
    ASSERT_TRUE(core.ClientSocket1.listen(clientPort));
    ASSERT_TRUE(core.CDPDSocket1.listen(vantorPort));
    LoopbackClient mapping, unit;
    ASSERT_TRUE(mapping.connectTo(clientPort));
    ASSERT_TRUE(unit.connectTo(vantorPort));
    ASSERT_TRUE(WaitFor([&] { return core.slotTables.ClientSlots.isActive(1) && core.CDPDSocket1.exists(1); }));

    open();
    click("btnSave");
    ASSERT_NE(WaitForDialog<QMessageBox>(), nullptr);
    // A data packet from a Vantor II unit: header (unit 0x0102, type 5), CR and text.
    const QByteArray report = QByteArray("\x00\x01\x02\x05\x00\x00", 6) + "\rREPORT";
    // The 13-byte report (a 6-byte header plus "\rREPORT") is sent twice and must reach the
    // mapping client byte for byte each time, showing that the relay keeps working after the first
    // packet.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(unit.send(report));
        EXPECT_EQ(mapping.readBytes(report.size(), 3000), report) << "report " << i;
    }
    // No on the question must leave the dialog open, as in the Save test.
    ASSERT_TRUE(Answer(false));
    EXPECT_TRUE(dialogOpen());
}
