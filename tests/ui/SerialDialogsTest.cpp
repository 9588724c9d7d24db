// The serial configuration dialogs over a real server core whose serial ports are
// pseudo-terminals: the connections dialog, the modem, FleetSync and billing port dialogs.
#include "tests/ui/UiKit.h"
#include "ui/ModemDialog.h"
#include "ui/SerialCommDialog.h"
#include "ui/SerialPortDialog.h"
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

using namespace testkit;
using namespace uikit;

namespace {

using Settings = std::map<QString, std::map<QString, QString>>;

// A window over a core whose connections (number -> type) are enabled, each on its own pty
// at the serial port of its number; spare ptys stand for ports no connection uses yet.
struct SerialWindow {
    // The whole settings file is written before the core, hooks and window are made, so all of
    // them see one file; extra may carry any further keys a test needs.
    SerialWindow(const std::map<int, int> &enabled, const std::set<int> &spare = {}, Settings extra = {})
    {
        Settings s = std::move(extra);
        auto &net = s[QStringLiteral("Network")];
        // Each socket key gets its own free port; the client port and the port stored under
        // Tolva_Socket are kept for tests that connect to them.
        const int client = FreeClientPort();
        clientPort = client;
        // std::map::emplace does not overwrite, so a socket key passed in extra takes precedence
        // over the free port picked here.
        net.emplace(QStringLiteral("CLI1_Socket"), QString::number(client));
        for (const char *key : {"CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Console_Socket"})
            net.emplace(QLatin1String(key), QString::number(FreePort()));
        tolvaPort = FreePort();
        net.emplace(QStringLiteral("Tolva_Socket"), QString::number(tolvaPort));
        // Each pty is kept in ptys so that its master end stays available for reading and for
        // closeMaster; its slave name is the device the core opens as COMn.
        auto addPty = [&](int n) {
            ptys[n] = std::make_unique<PtyPair>();
            s[QStringLiteral("SerialDevices")][QStringLiteral("COM%1").arg(n)] = ptys[n]->slaveName();
        };
        for (const auto &[n, type] : enabled) {
            addPty(n);
            // Con n and CType n enable the connection with the given type; ComPort n points it at
            // the port of its own number unless extra already set ComPort n, because emplace keeps
            // the earlier value.
            s[QStringLiteral("Serial")][QStringLiteral("Con%1").arg(n)] = QStringLiteral("1");
            s[QStringLiteral("Serial")][QStringLiteral("CType%1").arg(n)] = QString::number(type);
            s[QStringLiteral("Settings")].emplace(QStringLiteral("ComPort%1").arg(n), QString::number(n));
        }
        // Spare ptys get a device and a ComPort key but no Con key, so their connections start
        // closed.
        for (int n : spare) {
            addPty(n);
            s[QStringLiteral("Settings")].emplace(QStringLiteral("ComPort%1").arg(n), QString::number(n));
        }
        xdg.writeSettings(s);
        core = std::make_unique<ServerCore>(xdg.paths(), prompts);
        hooks = MakeCoreWindowHooks(*core, programDir.path(), [] {});
        window = std::make_unique<MainWindow>(*core, *hooks, prompts);
        prompts.setParentWindow(window.get());
        window->show();
    }
    ~SerialWindow()
    {
        // Dialogs still open are closed first, so the handlers awaiting them end before the
        // window and the core go (a handler whose dialog is destroyed would wait forever).
        // The connections dialog goes last: hiding it would hide the dialogs above it unclosed.
        for (bool connectionsDialog : {false, false, true}) {
            // Each pass rejects the visible dialogs of one kind; running the first kind twice also
            // closes a dialog that shows while the first pass pumps events.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(widget);
                    d && d->isVisible() && bool(qobject_cast<SerialCommDialog *>(d)) == connectionsDialog)
                    d->done(QDialog::Rejected);
            Pump(100);
        }
        // Window, hooks and core are reset in reverse order of creation, so none of them outlives
        // the objects it refers to.
        window.reset();
        hooks.reset();
        core.reset();
    }

    // The settings and ports as startup leaves them, without listeners or timers. Messages
    // of connections that cannot be opened are acknowledged and kept in openMessages.
    bool openPorts()
    {
        core->store.load();
        // Connection and serial tables are read from the freshly loaded store, as startup does,
        // before any port is opened.
        LoadConnectionSettings(core->store, core->settings);
        LoadSerialTable(core->store, core->settings);
        bool done = false, opened = false;
        // The opening runs as a coroutine whose result arrives in this callback, which sets done
        // and opened.
        QCoro::connect(hooks->serial.openSerialConnections(), window.get(), [&](bool ok) {
            opened = ok;
            done = true;
        });
        // Message boxes shown while ports open would hold up the coroutine, so each visible box is
        // recorded and answered inside the wait predicate; after 15 s the wait gives up and opened
        // stays false.
        WaitFor([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                    openMessages << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            return done;
        }, 15000);
        return opened;
    }
    QStringList openMessages;

    SerialCommDialog *openSerialDialog()
    {
        // The menu action is triggered the way the operator would open the dialog.
        window->findChild<QAction *>(QStringLiteral("mnuSerial"))->trigger();
        return WaitForDialog<SerialCommDialog>();
    }

    // Configure on row n of the connections dialog; the dialog of the row's type, once shown.
    template <typename T>
    T *configure(SerialCommDialog *serial, int n)
    {
        serial->findChild<QPushButton *>(QStringLiteral("btnConfigure%1").arg(n))->click();
        // The dialog may follow messages or port work, so the wait allows 5 s.
        return WaitForDialog<T>(5000);
    }

    QString stored(const QString &section, const QString &key) const
    {
        return core->store.getText(section, key, QStringLiteral("<none>"));
    }
    QString setting(const QString &key) const { return stored(QStringLiteral("Settings"), key); }

    TempXdg xdg;
    QTemporaryDir programDir;
    // Keyed by connection or port number; the map owns every pty for the window's whole life.
    std::map<int, std::unique_ptr<PtyPair>> ptys;
    WindowPrompts prompts;
    std::unique_ptr<ServerCore> core;
    std::unique_ptr<WindowHooks> hooks;
    std::unique_ptr<MainWindow> window;
    int clientPort = 0;
    int tolvaPort = 0;
};

// Clicks OK on every message that opens until none has opened for quietMs; their texts.
QStringList AcknowledgeMessages(int quietMs = 800)
{
    QStringList texts;
    // Each box is waited on until it is deleted or hidden, so the next WaitForDialog does not find
    // the same box again; with the default 800 ms, the loop ends 800 ms after the last box is
    // answered.
    while (QMessageBox *box = WaitForDialog<QMessageBox>(quietMs)) {
        texts << box->text();
        QPointer<QMessageBox> watched(box);
        box->button(QMessageBox::Ok)->click();
        WaitFor([watched] { return !watched || !watched->isVisible(); }, 2000);
    }
    return texts;
}

// Counts exact matches only, so a message that merely contains the text is not counted.
int CountOf(const QStringList &texts, const QString &text) { return int(texts.count(text)); }

QByteArray ReadBytes(PtyPair &pty, qsizetype count)
{
    // Reads from the pty master until at least count bytes have arrived or 5 s have passed; a
    // short read then shows up as a mismatch in the caller's comparison.
    return pty.readUntil([count](const QByteArray &b) { return b.size() >= count; }, 5000);
}

void Choose(QDialog *d, const char *combo, const QString &text)
{
    auto *c = d->findChild<QComboBox *>(QLatin1String(combo));
    ASSERT_NE(c, nullptr) << combo;
    const int i = c->findText(text);
    // findText returns -1 when no item matches, so a missing choice fails here instead of
    // selecting nothing.
    ASSERT_GE(i, 0) << combo << " " << text.toStdString();
    c->setCurrentIndex(i);
    // setCurrentIndex alone does not emit activated, which Qt emits only for a user's pick, so it
    // is emitted by hand for dialogs that react to it.
    Q_EMIT c->activated(i);
}

void Click(QDialog *d, const char *button)
{
    auto *b = d->findChild<QAbstractButton *>(QLatin1String(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

bool Closed(const QPointer<QDialog> &d, int timeoutMs = 8000)
{
    // True once the dialog is deleted or hidden within the timeout.
    return WaitFor([&d] { return !d || !d->isVisible(); }, timeoutMs);
}

// ---- the serial connections dialog ----

TEST(SerialCommDialog, ShowsTheTableAndHasNoWayOutButSave)
{
    // Only connection 3 is enabled, as a receive-only modem.
    SerialWindow w({{3, ModemRxOnly}});
    ASSERT_TRUE(w.openPorts());
    SerialCommDialog *d = w.openSerialDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), QStringLiteral("frmSerialComm"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Serial Communications Setup"));
    // The dialog has no close button and, below, Escape leaves it open, so Save is the only way
    // out.
    EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Rows without a stored port show port 1 in their caption; row 3 shows its stored port 3.
    for (int n = 1; n <= 16; ++n) {
        const bool on = n == 3;
        EXPECT_EQ(d->findChild<QCheckBox *>(QStringLiteral("chkEnabled%1").arg(n))->isChecked(), on) << n;
        auto *type = d->findChild<QComboBox *>(QStringLiteral("cmbType%1").arg(n));
        EXPECT_EQ(type->count(), 5);
        // The type index matches the enum value, so row 3's list sits at ModemRxOnly.
        EXPECT_EQ(type->currentIndex(), on ? int(ModemRxOnly) : 0) << n;
        EXPECT_EQ(type->isEnabled(), on) << n;
        EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("btnConfigure%1").arg(n))->isEnabled(), on) << n;
        EXPECT_EQ(d->findChild<QGroupBox *>(QStringLiteral("fraConnection%1").arg(n))->title().toStdString(),
                  QStringLiteral("Connection #%1 as ComPort %2 9600,N,8,1").arg(n).arg(on ? 3 : 1).toStdString());
    }
    EXPECT_EQ(d->findChild<QComboBox *>(QStringLiteral("cmbType3"))->itemText(4), QStringLiteral("FleetSync/NXDN Radio"));
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    // Every row's caption fits its frame.
    auto *frame = d->findChild<QGroupBox *>(QStringLiteral("fraConnection16"));
    EXPECT_GE(frame->width(), frame->fontMetrics().horizontalAdvance(frame->title()));
}

TEST(SerialCommDialog, EnabledClickResetsTheTableToTheStoredOneButKeepsTheBoxes)
{
    SerialWindow w({{3, ModemBiDirectional}});
    ASSERT_TRUE(w.openPorts());
    SerialCommDialog *d = w.openSerialDialog();
    ASSERT_NE(d, nullptr);
    // Editing the in-memory table directly stands in for drift; ticking any row must reload the
    // table from the store.
    w.core->settings.serial[3].con = 0;  // the table in memory went astray
    w.core->settings.serial[7].ctype = FleetSyncRadio;
    auto *box = d->findChild<QCheckBox *>(QStringLiteral("chkEnabled12"));
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(d->findChild<QComboBox *>(QStringLiteral("cmbType12"))->isEnabled());
    EXPECT_TRUE(d->findChild<QPushButton *>(QStringLiteral("btnConfigure12"))->isEnabled());
    // Connection 3 is enabled again and connection 7's type is back to 0, while row 12's tick
    // lives only in the dialog.
    EXPECT_EQ(w.core->settings.serial[3].con, 1);  // as stored
    EXPECT_EQ(w.core->settings.serial[7].ctype, 0);
    EXPECT_EQ(w.core->settings.serial[12].con, 0);  // not stored until Save
    EXPECT_EQ(w.stored(QStringLiteral("Serial"), QStringLiteral("Con12")), QStringLiteral("<none>"));
    box->click();
    EXPECT_FALSE(d->findChild<QComboBox *>(QStringLiteral("cmbType12"))->isEnabled());
}

TEST(SerialCommDialog, ResetDefaultsThenSaveEnablesOnlyConnectionOne)
{
    // Connections 3 and 4 are open, and port 1 has a device but no connection.
    SerialWindow w({{3, BillingOutputOnly}, {4, ModemBiDirectional}}, {1});
    ASSERT_TRUE(w.openPorts());
    ServerCore &core = *w.core;
    ASSERT_TRUE(core.MSComm1.isOpen(3) && core.MSComm1.isOpen(4) && !core.MSComm1.isOpen(1));
    QPointer<QDialog> d = w.openSerialDialog();
    ASSERT_TRUE(d);
    // Defaults changes only the dialog; the store still holds Con3=1 until Save.
    Click(d, "btnDefaults");
    EXPECT_EQ(core.store.getText(QStringLiteral("Serial"), QStringLiteral("Con3"), {}), QStringLiteral("1"));  // not yet
    Click(d, "btnSave");
    ASSERT_TRUE(Closed(d));
    // Save reopens the ports, and connection 1's pty exists, so no message appears.
    EXPECT_TRUE(AcknowledgeMessages(200).isEmpty());
    EXPECT_TRUE(core.MSComm1.isOpen(1));
    EXPECT_EQ(core.MSComm1.deviceName(1), w.ptys[1]->slaveName());
    EXPECT_FALSE(core.MSComm1.isOpen(3));
    EXPECT_FALSE(core.MSComm1.isOpen(4));
    for (int n = 1; n <= 16; ++n) {
        // After the reset every CType is 0, and only Con1 is 1.
        EXPECT_EQ(w.stored(QStringLiteral("Serial"), QStringLiteral("Con%1").arg(n)), n == 1 ? "1" : "0") << n;
        EXPECT_EQ(w.stored(QStringLiteral("Serial"), QStringLiteral("CType%1").arg(n)), QStringLiteral("0")) << n;
    }
}

// ---- the modem dialog ----

TEST(ModemDialog, ShowsTheStoredValuesAndSendsWhatShowingThemChooses)
{
    // Stored values for connection 3 that the dialog must show; the stored PTT delay of 12 shows
    // as 1.2, the number divided by ten.
    SerialWindow w({{3, ModemBiDirectional}}, {},
                   {{QStringLiteral("Settings"),
                     {{QStringLiteral("PTTDealy3"), QStringLiteral("12")}, {QStringLiteral("COR3"), QStringLiteral("LO")},
                      {QStringLiteral("ValidateCOR3"), QStringLiteral("1")}, {QStringLiteral("Speed3"), QStringLiteral("2400")},
                      {QStringLiteral("ConsoleNum3"), QStringLiteral("7")}, {QStringLiteral("Trunking3"), QStringLiteral("Trunking")}}}});
    ASSERT_TRUE(w.openPorts());
    SerialCommDialog *serial = w.openSerialDialog();
    ASSERT_NE(serial, nullptr);
    auto *d = w.configure<ModemDialog>(serial, 3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), QStringLiteral("frmComm"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Modem Parameters"));
    // configuredConnection records which connection the open dialog belongs to; Save later sets it
    // back to 0.
    EXPECT_EQ(w.hooks->serial.configuredConnection(), 3);
    auto combo = [d](const char *name) { return d->findChild<QComboBox *>(QLatin1String(name)); };
    // Port texts carry a leading space, so " 3" is port 3; the list offers 15 ports.
    EXPECT_EQ(combo("cmbComPort")->currentText(), QStringLiteral(" 3"));
    EXPECT_EQ(combo("cmbComPort")->count(), 15);
    EXPECT_EQ(combo("cmbBaud")->currentText(), QStringLiteral("9600,N,8,1"));
    EXPECT_FALSE(combo("cmbBaud")->isEnabled());
    EXPECT_EQ(combo("cmbSpeed")->currentText(), QStringLiteral("2400"));
    EXPECT_EQ(combo("cmbConsole")->currentText(), QStringLiteral("7"));
    EXPECT_EQ(combo("cmbType")->currentText(), QStringLiteral("Trunking"));
    EXPECT_EQ(combo("cmbPTTDelay")->currentText(), QStringLiteral("1.2"));
    EXPECT_EQ(combo("cmbPTTDelay")->count(), 25);
    EXPECT_TRUE(d->findChild<QAbstractButton *>(QStringLiteral("optCORLO"))->isChecked());
    // No AIR3 key was stored, yet the high option is ticked, and the load then stores AIR3=HI.
    EXPECT_TRUE(d->findChild<QAbstractButton *>(QStringLiteral("optAIRHI"))->isChecked());
    EXPECT_TRUE(d->findChild<QAbstractButton *>(QStringLiteral("chkValidate1"))->isChecked());
    // Only one of the two command buttons is visible at a time.
    EXPECT_TRUE(d->findChild<QWidget *>(QStringLiteral("Command1"))->isVisible());
    EXPECT_FALSE(d->findChild<QWidget *>(QStringLiteral("Command2"))->isVisible());
    // COR, On Air, PTT delay and the ticked validate box, in that order, and stored again.
    const QByteArray loadBytes = "\x10" "COR=LO\n\r" "\x10PTT=HI\n\r" "\x10" "delay12\r" "\x10valid=y\r";
    // Showing the dialog writes these bytes to connection 3's pty, and they are read back from its
    // master.
    EXPECT_EQ(ReadBytes(*w.ptys[3], loadBytes.size()), loadBytes);
    // The load stores the On Air value it sent, even though the file had none.
    EXPECT_EQ(w.setting(QStringLiteral("AIR3")), QStringLiteral("HI"));
    EXPECT_TRUE(AcknowledgeMessages(200).isEmpty());
}

TEST(ModemDialog, EachChangeGoesToTheModemAtOnceAndIsStored)
{
    SerialWindow w({{3, ModemBiDirectional}});
    ASSERT_TRUE(w.openPorts());
    ModemDialog *d = w.configure<ModemDialog>(w.openSerialDialog(), 3);
    ASSERT_NE(d, nullptr);
    // Draining what the load sent means each case reads only its own bytes.
    w.ptys[3]->readFor(300);  // what the load sent
    struct Case {
        const char *name;
        std::function<void()> act;
        QByteArray bytes;
        const char *key;
        const char *stored;
    };
    // Cases run in order on one dialog, so the validate box's first click ticks it after the load
    // left it clear, and the second click clears it; key and stored are null for buttons that only
    // send.
    const Case cases[] = {
        {"speed 2400", [d] { Choose(d, "cmbSpeed", QStringLiteral("2400")); }, "\x10SPD=24\n\r", "Speed3", "2400"},
        {"PTT delay 1.2", [d] { Choose(d, "cmbPTTDelay", QStringLiteral("1.2")); }, "\x10" "delay12\r", "PTTDealy3", "12"},
        {"validate ticked", [d] { Click(d, "chkValidate1"); }, "\x10valid=y\r", "ValidateCOR3", "1"},
        {"validate cleared", [d] { Click(d, "chkValidate1"); }, "\x10valid=n\r", "ValidateCOR3", "0"},
        {"console 15", [d] { Choose(d, "cmbConsole", QStringLiteral("15")); }, "\x10" "CON=15\r", "ConsoleNum3", "15"},
        {"trunking", [d] { Choose(d, "cmbType", QStringLiteral("Trunking")); }, "\x10trunk=y\r", "Trunking3", "Trunking"},
        {"COR low", [d] { Click(d, "optCORLO"); }, "\x10" "COR=LO\n\r", "COR3", "LO"},
        {"on air low", [d] { Click(d, "optAIRLO"); }, "\x10PTT=LO\n\r", "AIR3", "LO"},
        {"encode", [d] { Click(d, "Command1"); }, "\x10" "encode\n\r", nullptr, nullptr},
        {"stop", [d] { Click(d, "Command2"); }, "\x1b", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        c.act();
        EXPECT_EQ(ReadBytes(*w.ptys[3], c.bytes.size()), c.bytes) << c.name;
        if (c.key) {
            EXPECT_EQ(w.setting(QLatin1String(c.key)), QLatin1String(c.stored)) << c.name;
        }
    }
    // No stray bytes may follow the last case.
    EXPECT_TRUE(w.ptys[3]->readFor(100).isEmpty());
    EXPECT_TRUE(AcknowledgeMessages(200).isEmpty());
}

// A connection that is not enabled has no open port: the load's PTT delay command fails once,
// the dialog still shows the stored values, and later changes are stored though not sent.
TEST(ModemDialog, OnAClosedPortTheMessageComesOnceAndChoicesAreStillStored)
{
    // Port 5 has a device and a ComPort key but no Con key, so its connection stays closed.
    SerialWindow w({}, {5}, {{QStringLiteral("Settings"), {{QStringLiteral("PTTDealy5"), QStringLiteral("12")}}}});
    ASSERT_TRUE(w.openPorts());
    SerialCommDialog *serial = w.openSerialDialog();
    ASSERT_NE(serial, nullptr);
    // configure is called directly because row 5's button is disabled while the row is unticked;
    // the coroutine is tied to serial with an empty callback.
    QCoro::connect(serial->configure(5), serial, [] {});  // row 5 is not ticked
    // The message is answered before the dialog is waited on, because it is raised while the
    // dialog loads.
    EXPECT_EQ(AcknowledgeMessages(), QStringList{kSerialPortProblemText});
    auto *d = WaitForDialog<ModemDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QComboBox *>(QStringLiteral("cmbPTTDelay"))->currentText(), QStringLiteral("1.2"));
    EXPECT_EQ(w.setting(QStringLiteral("PTTDealy5")), QStringLiteral("12"));

    // Encode on a closed port sends nothing and says nothing, but the buttons swap.
    Click(d, "Command1");
    EXPECT_FALSE(d->findChild<QWidget *>(QStringLiteral("Command1"))->isVisible());
    EXPECT_TRUE(d->findChild<QWidget *>(QStringLiteral("Command2"))->isVisible());
    // Changing On Air on a closed port raises no message, and the value is still stored.
    Click(d, "optAIRLO");
    EXPECT_TRUE(AcknowledgeMessages(300).isEmpty());
    EXPECT_EQ(w.setting(QStringLiteral("AIR5")), QStringLiteral("LO"));

    // Changing the speed on the closed port reports once more, so each such send gives one
    // message, yet the value is stored and nothing reaches the pty.
    Choose(d, "cmbSpeed", QStringLiteral("2400"));
    EXPECT_EQ(AcknowledgeMessages(), QStringList{kSerialPortProblemText});
    EXPECT_EQ(w.setting(QStringLiteral("Speed5")), QStringLiteral("2400"));
    EXPECT_TRUE(w.ptys[5]->readFor(100).isEmpty());
    EXPECT_FALSE(w.core->MSComm1.isOpen(5));
}

TEST(ModemDialog, SaveSendsTheWholeSetInOrderThenReopensAndCloses)
{
    // Connection 3 is a modem, and port 4 is spare for the move below.
    SerialWindow w({{3, ModemBiDirectional}}, {4});
    ASSERT_TRUE(w.openPorts());
    SerialCommDialog *serial = w.openSerialDialog();
    QPointer<QDialog> d = w.configure<ModemDialog>(serial, 3);
    ASSERT_TRUE(d);
    w.ptys[3]->readFor(300);
    // Choosing port 4 reopens connection 3 on port 4's pty at once and stores ComPort3=4.
    Choose(d, "cmbComPort", QStringLiteral(" 4"));  // the modem moves to port 4
    ASSERT_TRUE(WaitFor([&] { return w.core->MSComm1.isOpen(3); }));
    EXPECT_EQ(w.core->MSComm1.deviceName(3), w.ptys[4]->slaveName());
    EXPECT_EQ(w.setting(QStringLiteral("ComPort3")), QStringLiteral("4"));
    Click(d, "btnOK");
    // OK is disabled while the set is being sent, so a second click cannot start another save.
    EXPECT_FALSE(d->findChild<QWidget *>(QStringLiteral("btnOK"))->isEnabled());
    ASSERT_TRUE(Closed(d));
    // With no stored values, the set carries the dialog's defaults; the hex comparison makes a
    // mismatch readable byte by byte.
    const QByteArray expected = "\x1b" "\x10valid=n\r" "\x10" "delay05\r" "\x10SPD=12\n\r" "\x10trunk=n\r"
                                "\x10" "CON=1\r" "\x10" "COR=HI\n\r" "\x10PTT=HI\n\r";
    EXPECT_EQ(ReadBytes(*w.ptys[4], expected.size()).toHex(' ').toStdString(), expected.toHex(' ').toStdString());
    // Nothing goes to the pty of the old port 3.
    EXPECT_TRUE(w.ptys[3]->readFor(100).isEmpty());
    EXPECT_EQ(w.setting(QStringLiteral("Baud3")), QStringLiteral("9600,N,8,1"));
    EXPECT_EQ(w.hooks->serial.configuredConnection(), 0);
    EXPECT_TRUE(w.core->MSComm1.isOpen(3));
    // The connections dialog shows the new port at once.
    EXPECT_EQ(serial->findChild<QGroupBox *>(QStringLiteral("fraConnection3"))->title(),
              QStringLiteral("Connection #3 as ComPort 4 9600,N,8,1"));
    EXPECT_TRUE(AcknowledgeMessages(200).isEmpty());
    EXPECT_TRUE(serial->isVisible());
    // The connections dialog stays open and is no longer busy once the modem dialog has closed.
    EXPECT_FALSE(serial->busy());
}

// A USB adapter pulled while its dialog is open: the next command says so once, the choice
// is still stored, and the dialog stays usable.
TEST(ModemDialog, APortThatVanishesIsReportedAndTheDialogGoesOn)
{
    SerialWindow w({{3, ModemBiDirectional}});
    ASSERT_TRUE(w.openPorts());
    ModemDialog *d = w.configure<ModemDialog>(w.openSerialDialog(), 3);
    ASSERT_NE(d, nullptr);
    // Closing the master makes the device vanish for the core, which then closes connection 3.
    w.ptys[3]->closeMaster();
    ASSERT_TRUE(WaitFor([&] { return !w.core->MSComm1.isOpen(3); }));
    Choose(d, "cmbConsole", QStringLiteral("9"));
    EXPECT_EQ(AcknowledgeMessages(), QStringList{kSerialPortProblemText});
    // The choice is stored even though sending it failed.
    EXPECT_EQ(w.setting(QStringLiteral("ConsoleNum3")), QStringLiteral("9"));
    Click(d, "chkValidate1");  // only sent to an open port: nothing to report
    EXPECT_TRUE(AcknowledgeMessages(300).isEmpty());
    EXPECT_EQ(w.setting(QStringLiteral("ValidateCOR3")), QStringLiteral("1"));
    EXPECT_TRUE(d->isVisible());
}

// ---- the FleetSync and billing port dialogs ----

TEST(SerialPortDialogs, ChoicesReopenThePortAndAreStoredAtOnce)
{
    struct Case {
        const char *name;
        int type;
        const char *objectName;
        const char *caption;
        int ports;
        int settings;
        QString newSettings;
    };
    const Case cases[] = {
        {"FleetSync", FleetSyncRadio, "frmFleetSync", "Fleet Sync Parameters", 15, 5, QStringLiteral("19200,N,8,2")},
        {"billing", BillingOutputOnly, "frmBillingOutput", "Billing Port Parameters", 20, 8, QStringLiteral("57600,N,8,1")},
    };
    for (const Case &c : cases) {
        // Connection 6 uses the case's type, with port 7 spare for the move.
        SerialWindow w({{6, c.type}}, {7});
        ASSERT_TRUE(w.openPorts());
        SerialCommDialog *serial = w.openSerialDialog();
        QPointer<QDialog> d = w.configure<SerialPortDialog>(serial, 6);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->objectName(), QLatin1String(c.objectName));
        EXPECT_EQ(d->windowTitle(), QLatin1String(c.caption));
        auto *port = d->findChild<QComboBox *>(QStringLiteral("cmbComPort"));
        auto *props = d->findChild<QComboBox *>(QStringLiteral("cmbBaud"));
        // The length of the port list depends on the dialog type: 15 in the first case and 20 in
        // the second.
        EXPECT_EQ(port->count(), c.ports) << c.name;
        EXPECT_EQ(port->currentText(), QStringLiteral(" 6")) << c.name;
        // A FleetSync list has no "9600,N,8,1": the stored text is still shown as it is.
        EXPECT_EQ(props->currentText(), QStringLiteral("9600,N,8,1")) << c.name;
        EXPECT_GE(props->count(), c.settings) << c.name;

        // Each choice reopens the port with the new line settings and stores them at once.
        Choose(d, "cmbBaud", c.newSettings);
        EXPECT_TRUE(w.core->MSComm1.isOpen(6)) << c.name;
        EXPECT_EQ(w.core->MSComm1.lineSettings(6), c.newSettings) << c.name;
        EXPECT_EQ(w.setting(QStringLiteral("Baud6")), c.newSettings) << c.name;
        // Moving to port 7 keeps the line settings that were just chosen.
        Choose(d, "cmbComPort", QStringLiteral(" 7"));
        EXPECT_EQ(w.core->MSComm1.deviceName(6), w.ptys[7]->slaveName()) << c.name;
        EXPECT_EQ(w.core->MSComm1.lineSettings(6), c.newSettings) << c.name;
        EXPECT_EQ(w.setting(QStringLiteral("ComPort6")), QStringLiteral("7")) << c.name;

        Click(d, "btnOK");
        ASSERT_TRUE(Closed(d)) << c.name;
        EXPECT_TRUE(AcknowledgeMessages(200).isEmpty()) << c.name;
        EXPECT_TRUE(w.core->MSComm1.isOpen(6)) << c.name;
        EXPECT_EQ(w.core->MSComm1.deviceName(6), w.ptys[7]->slaveName()) << c.name;
        // The connections dialog's caption shows the new port and the new settings as soon as this
        // dialog closes.
        EXPECT_EQ(serial->findChild<QGroupBox *>(QStringLiteral("fraConnection6"))->title(),
                  QStringLiteral("Connection #6 as ComPort 7 ") + c.newSettings)
            << c.name;
        if (c.type == BillingOutputOnly) {  // closing the billing dialog ends its configuring
            EXPECT_EQ(w.hooks->serial.configuredConnection(), 0) << c.name;
        }
    }
}

TEST(SerialPortDialogs, FleetSyncCancelKeepsWhatWasChosen)
{
    SerialWindow w({{6, FleetSyncRadio}});
    ASSERT_TRUE(w.openPorts());
    QPointer<QDialog> d = w.configure<FleetSyncDialog>(w.openSerialDialog(), 6);
    ASSERT_TRUE(d);
    // Cancel does not roll back a choice that has already been applied to the port and stored.
    Choose(d, "cmbBaud", QStringLiteral("19200,N,8,2"));
    Click(d, "btnCancel");
    ASSERT_TRUE(Closed(d));
    EXPECT_EQ(w.core->MSComm1.lineSettings(6), QStringLiteral("19200,N,8,2"));
    EXPECT_TRUE(w.core->MSComm1.isOpen(6));
    EXPECT_EQ(w.setting(QStringLiteral("Baud6")), QStringLiteral("19200,N,8,2"));
}

// Port texts written by hand, a device that goes away, the file changed while the dialog is
// open: one message each, nothing stored that was not chosen, and keys written by hand kept.
TEST(SerialPortDialogs, BadPortsAreReportedAndNothingUnchosenIsStored)
{
    struct Case {
        const char *name;
        QString storedPort;  // ComPort6 in the file
        bool vanish;         // the device goes away while the dialog is open
        int messages;        // on Save
        QString portAfter;   // ComPort6 afterwards
    };
    // Each bad case gives exactly one message on OK, and ComPort6 keeps the text it was written
    // with, so nothing the operator did not choose is stored.
    const Case cases[] = {
        {"text in the port key", QStringLiteral("abc"), false, 1, QStringLiteral("abc")},
        {"empty port key", QString(), false, 1, QString()},
        {"huge port number", QStringLiteral("99999999999"), false, 1, QStringLiteral("99999999999")},
        {"device pulled", QStringLiteral("6"), true, 1, QStringLiteral("6")},
    };
    for (const Case &c : cases) {
        // Because the constructor uses emplace for ComPort n, the text passed here replaces the
        // pty number for connection 6.
        SerialWindow w({{6, BillingOutputOnly}}, {},
                       {{QStringLiteral("Settings"), {{QStringLiteral("ComPort6"), c.storedPort}}}});
        // The result is not checked, because opening fails for the bad keys.
        w.openPorts();  // "Error Opening Connection #6" for the bad keys
        QPointer<QDialog> d = w.configure<BillingOutputDialog>(w.openSerialDialog(), 6);
        ASSERT_TRUE(d) << c.name;
        if (c.vanish) {
            w.ptys[6]->closeMaster();
            ASSERT_TRUE(WaitFor([&] { return !w.core->MSComm1.isOpen(6); })) << c.name;
        }
        // Someone edits the settings file meanwhile; the dialog's writes keep that key.
        QByteArray text = w.xdg.readSettingsText();
        // The key is added only on disk, after the core has read the file; finding HandWritten
        // after the reload shows that the dialog's writes keep keys already in the file.
        text.replace("[Settings]\n", "[Settings]\nHandWritten=yes\n");
        w.xdg.writeSettingsText(text);
        Click(d, "btnOK");
        const QStringList messages = AcknowledgeMessages();
        EXPECT_EQ(CountOf(messages, kSerialPortProblemText), c.messages) << c.name;
        ASSERT_TRUE(Closed(d)) << c.name;
        // Any message left after the dialog closes is answered, so it cannot block the end of the
        // case.
        AcknowledgeMessages(200);
        w.core->store.load();
        EXPECT_EQ(w.core->store.getText(QStringLiteral("Settings"), QStringLiteral("ComPort6"), {}), c.portAfter) << c.name;
        EXPECT_EQ(w.setting(QStringLiteral("HandWritten")), QStringLiteral("yes")) << c.name;
        EXPECT_TRUE(w.window->isVisible()) << c.name;
    }
}

// ---- layout ----

// Names every visible control that is smaller than it needs to show its text, or that
// overlaps another control of the same frame.
QStringList LayoutFaults(QWidget *dialog)
{
    QStringList faults;
    const QList<QWidget *> widgets = dialog->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // Child windows are skipped, since they are placed independently of the dialog's layout.
        if (!w->isVisibleTo(dialog) || w->isWindow())
            continue;
        const QSize need = w->minimumSizeHint();
        if (w->width() < need.width() || w->height() < need.height())
            faults << QStringLiteral("%1 %2 clipped").arg(QLatin1String(w->metaObject()->className()), w->objectName());
        // Only siblings are compared, because geometry() is relative to the parent; the pointer
        // comparison w < other reports each overlapping pair once.
        for (QWidget *other : widgets)
            if (other != w && other->parentWidget() == w->parentWidget() && other->isVisibleTo(dialog) &&
                !other->isWindow() && w < other && w->geometry().intersects(other->geometry()))
                faults << QStringLiteral("%1 overlaps %2").arg(w->objectName(), other->objectName());
    }
    return faults;
}

TEST(SerialDialogs, EveryDialogShowsItsControlsWholeAndApart)
{
    // One connection for each dialog type, and a stored Baud3 so that the third dialog shows a
    // non-default setting.
    SerialWindow w({{1, ModemBiDirectional}, {2, BillingOutputOnly}, {3, FleetSyncRadio}}, {},
                   {{QStringLiteral("Settings"), {{QStringLiteral("Baud3"), QStringLiteral("19200,N,8,2")}}}});
    ASSERT_TRUE(w.openPorts());
    SerialCommDialog *serial = w.openSerialDialog();
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(LayoutFaults(serial), QStringList());
    for (int n = 1; n <= 3; ++n) {
        serial->findChild<QPushButton *>(QStringLiteral("btnConfigure%1").arg(n))->click();
        QPointer<QDialog> d;
        if (n == 1)
            d = WaitForDialog<ModemDialog>(5000);
        else
            d = WaitForDialog<SerialPortDialog>(5000);
        ASSERT_TRUE(d) << n;
        EXPECT_EQ(LayoutFaults(d), QStringList()) << d->objectName().toStdString();
        // The modem dialog is closed through its save coroutine and the others by reject.
        if (n == 1)
            QCoro::connect(static_cast<ModemDialog *>(d.data())->save(), d.data(), [] {});
        else
            d->reject();
        ASSERT_TRUE(Closed(d)) << n;
        // Waiting until the connections dialog is no longer busy keeps the next Configure click
        // from landing while the previous close is still running.
        WaitFor([&] { return !serial->busy(); }, 3000);
    }
}

// ---- traffic while the dialogs wait on the operator ----

TEST(SerialDialogs, TrafficFlowsWhileTheDialogAndItsMessageAreOpen)
{
    // Port 5 is spare and no connection is enabled; the full Startup runs here instead of
    // openPorts, so the network listeners are up.
    SerialWindow w({}, {5});
    QCoro::waitFor(w.core->Startup());
    SerialCommDialog *serial = w.openSerialDialog();
    ASSERT_NE(serial, nullptr);
    QCoro::connect(serial->configure(5), serial, [] {});  // closed port: the message waits
    // The message stays open while traffic flows below.
    QMessageBox *box = WaitForDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), kSerialPortProblemText);

    // A client and a sender connect to the two stored ports; bytes sent from the second must reach
    // the first while the modal message and dialog stay open.
    LoopbackClient client;
    ASSERT_TRUE(client.connectTo(w.clientPort));
    LoopbackClient modem;
    ASSERT_TRUE(modem.connectTo(w.tolvaPort));
    // The explicit length of 8 keeps the bytes after the zero byte, which a plain C-string
    // constructor would drop.
    const QByteArray report("\x0A\x00\x17\x74\x07\x00\n\r", 8);
    ASSERT_TRUE(modem.send(report));
    EXPECT_EQ(client.readBytes(report.size()), report);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(serial->isVisible());

    // Answering the message lets configure go on and show the modem dialog.
    EXPECT_EQ(AcknowledgeMessages(), QStringList{kSerialPortProblemText});
    EXPECT_NE(WaitForDialog<ModemDialog>(), nullptr);
}

}  // namespace
