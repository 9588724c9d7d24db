// Window-mode startup with a serial port that cannot be opened: the message waits for the
// operator while the server already runs.
#include "tests/ui/UiKit.h"
#include <QCoroTask>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

TEST(StartupWindow, UnansweredSerialPortMessageHoldsBackNeitherTimersNorListeners)
{
    WindowFixture f;
    const int client = FreeClientPort(), tolva = FreePort();
    auto port = [] { return QString::number(FreePort()); };
    f.xdg.writeSettings({{"Network",
                          {{"CLI1_Socket", QString::number(client)}, {"CDPD1_Socket", port()}, {"FS_Socket", port()},
                           {"THRD_Socket", port()}, {"Airlink_Socket", port()},
                           {"Tolva_Socket", QString::number(tolva)}, {"Console_Socket", port()}}},
                         {"Serial", {{"Con1", "1"}, {"CType1", "0"}}},
                         {"SerialDevices", {{"COM1", f.xdg.dataHome() + "/no-such-serial-device"}}}});
    f.window.show();
    bool finished = false;
    QCoro::connect(f.core.Startup(), &f.core, [&] { finished = true; });

    QMessageBox *box = WaitForDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_TRUE(box->isVisible());
    for (QTimer *t : f.core.timers())
        EXPECT_EQ(t->isActive(), t != &f.core.tmrDelay) << t->objectName().toStdString();

    // A Tolva modem's report reaches a mapping client while the message is still open.
    LoopbackClient mapping, modem;
    ASSERT_TRUE(mapping.connectTo(client));
    ASSERT_TRUE(modem.connectTo(tolva));
    const QByteArray report("\x0A\x00\x17\x74\x07\x00\n\r", 8);
    ASSERT_TRUE(WaitFor([&] { return f.core.slotTables.ClientSlots.CountActiveSlots() > 0; }));
    ASSERT_TRUE(modem.send(report));
    EXPECT_TRUE(mapping.readUntil([&](const QByteArray &b) { return b.contains(report); }).contains(report));
    EXPECT_TRUE(box->isVisible());

    // The messages come one after the other, as the operator closes them, each one once.
    QStringList shown;
    for (QMessageBox *b = box; b && shown.size() < 6; b = WaitForDialog<QMessageBox>(500)) {
        shown << b->text();
        b->done(QMessageBox::Ok);
        Pump(50);
    }
    // Opening the port failed; the modem commands skip a port that is not open.
    const QStringList expected{QStringLiteral("Error Opening Connection #1"), kSerialPortProblemText};
    EXPECT_EQ(shown, expected) << shown.join(QLatin1Char('|')).toStdString();
}
