// The two Vantor II debug windows over a real server core: opened from the debug strip,
// refilled by the status refresh while shown, with the unit table and the login ring.
#include "tests/ui/UiKit.h"
#include "ui/VantorDebugWindow.h"
#include <QListView>
#include <QPushButton>
#include <QItemSelectionModel>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

namespace {

// Each test gets a fresh WindowFixture: a server core, its window hooks and a main window. The
// Vantor listener CDPDSocket1 is bound to a port picked anew for every test.
struct VantorDebugWindowTest : ::testing::Test, WindowFixture {
    void SetUp() override
    {
        window.show();
        // The Command1 and Command2 buttons clicked by openFrom sit on the debug strip, so the
        // strip is revealed before any test looks them up.
        window.revealDebugStrip();
        port = FreePort();
        ASSERT_TRUE(core.CDPDSocket1.listen(port));
    }
    // Clicks the named button, then finds the window it opened by object name. Command1 maps to
    // frmVantorDebug and any other button to frmVantorDebug2. When no such child exists, it
    // returns null and records a failed expectation.
    VantorDebugWindow *openFrom(const char *button)
    {
        window.findChild<QPushButton *>(QLatin1String(button))->click();
        auto *w = window.findChild<VantorDebugWindow *>(QLatin1String(button) == QLatin1String("Command1")
                                                            ? QStringLiteral("frmVantorDebug")
                                                            : QStringLiteral("frmVantorDebug2"));
        EXPECT_NE(w, nullptr);
        return w;
    }
    // Reads column 0 of every row of the window's list model, so a test can compare the shown text
    // line by line.
    static QStringList lines(const VantorDebugWindow *w)
    {
        QStringList all;
        const QAbstractItemModel *m = w->list()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            all << m->index(r, 0).data().toString();
        return all;
    }
    int port = 0;
};

}  // namespace

TEST_F(VantorDebugWindowTest, BothWindowsFollowAUnitThroughConnectAndLogin)
{
    VantorDebugWindow *units = openFrom("Command1");
    VantorDebugWindow *ring = openFrom("Command2");
    ASSERT_TRUE(units && ring);
    for (VantorDebugWindow *w : {units, ring}) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Vantor II Debug"));
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isModal());
        EXPECT_TRUE(QFontInfo(w->list()->font()).fixedPitch());
    }
    // The ring list starts with the Start and Stop Pointer lines and then shows its rows, which is
    // why its first three lines are checked together.
    ASSERT_EQ(lines(units).size(), 95);
    EXPECT_EQ(lines(units)[0], QStringLiteral("1\t1\t0\t0\t0\t0"));
    ASSERT_EQ(lines(ring).size(), 97);
    EXPECT_EQ(lines(ring).mid(0, 3),
              (QStringList{QStringLiteral("Start Pointer = 0"), QStringLiteral("Stop Pointer = 0"), QStringLiteral("0\t0\t0")}));

    LoopbackClient unit;
    ASSERT_TRUE(unit.connectTo(port));
    // The connection shows up in slot 1 of the core's unit table first. The next expectation
    // proves the window is not refilled until a status refresh runs.
    ASSERT_TRUE(WaitFor([&] { return core.slotTables.VantorUnits[1].inUse == 1; }));
    EXPECT_EQ(lines(units)[0], QStringLiteral("1\t1\t0\t0\t0\t0")) << "nothing changes before the refresh";
    // OnStatusTick is called by hand, so the refill happens at a known point without the timer
    // running.
    core.OnStatusTick();
    EXPECT_EQ(lines(units)[0], QStringLiteral("1\t1\t0\t0\t2\t1"));
    EXPECT_EQ(lines(ring).mid(0, 3),
              (QStringList{QStringLiteral("Start Pointer = 0"), QStringLiteral("Stop Pointer = 1"), QStringLiteral("0\t1\t3")}));

    // The unit logs in as 513 (bytes 2 and 3 are 02 01).
    ASSERT_TRUE(unit.send(QByteArray("\x00\x02\x01\x01\x00\x00", 6)));
    ASSERT_TRUE(WaitFor([&] { return core.slotTables.VantorUnits[1].loggedIn == 1; }));
    core.OnStatusTick();
    // After the login, row 1 carries 513 and 1 in its third and fourth columns, and row 2 stays
    // empty. The ring's first row is back to zeros.
    EXPECT_EQ(lines(units)[0], QStringLiteral("1\t1\t513\t1\t11\t1"));
    EXPECT_EQ(lines(units)[1], QStringLiteral("2\t2\t0\t0\t0\t0"));
    EXPECT_EQ(lines(ring)[2], QStringLiteral("0\t0\t0"));

    // "Exit" closes the window; a hidden window is not refilled.
    units->findChild<QPushButton *>(QStringLiteral("cmdExit"))->click();
    // cmdExit only hides the window. The same object is handed back by openFrom below, which the
    // "one window per kind" check relies on.
    EXPECT_FALSE(units->isVisible());
    unit.close();
    ASSERT_TRUE(WaitFor([&] { return core.slotTables.VantorUnits[1].inUse == 0; }));
    core.OnStatusTick();
    // The row still shows the login values although the unit has gone, because a hidden window is
    // skipped by the refresh.
    EXPECT_EQ(lines(units)[0], QStringLiteral("1\t1\t513\t1\t11\t1"));
    // Shown again, it shows the table as it is now, at once.
    EXPECT_EQ(openFrom("Command1"), units) << "one window per kind";
    // The zeros appear with no further OnStatusTick, so showing the window refills it.
    EXPECT_EQ(lines(units)[0], QStringLiteral("1\t1\t0\t0\t0\t0"));
}

TEST_F(VantorDebugWindowTest, TheRunningStatusTimerRefillsTheShownWindow)
{
    VantorDebugWindow *units = openFrom("Command1");
    ASSERT_NE(units, nullptr);
    // A 250 ms interval gives several ticks within each 3 s wait. The waits read the window text,
    // so they pass only once the timer has refilled it.
    core.tmr_TCPTASKS.setInterval(250);
    core.tmr_TCPTASKS.start();
    LoopbackClient unit;
    ASSERT_TRUE(unit.connectTo(port));
    EXPECT_TRUE(WaitFor([&] { return lines(units)[0] == QStringLiteral("1\t1\t0\t0\t2\t1"); }, 3000));

    // The refills leave the line the operator picked out picked.
    const QModelIndex picked = units->model()->index(40);
    // Row 40 becomes current. The second client changes row 2, and the refill that shows this must
    // keep both the current index and the selection on row 40.
    units->list()->setCurrentIndex(picked);
    LoopbackClient second;
    ASSERT_TRUE(second.connectTo(port));
    EXPECT_TRUE(WaitFor([&] { return lines(units)[1] == QStringLiteral("2\t2\t0\t0\t2\t1"); }, 3000));
    EXPECT_EQ(units->list()->currentIndex().row(), 40);
    EXPECT_TRUE(units->list()->selectionModel()->isSelected(units->model()->index(40)));
    core.tmr_TCPTASKS.stop();
}
