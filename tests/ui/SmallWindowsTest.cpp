// The splash hand-over, the About window, the serial gauges, the list model's batches,
// the screen rule and the twips.
#include "core/ActivityList.h"
#include "tests/kit/TestKit.h"
#include "ui/AboutWindow.h"
#include "ui/ActivityListModel.h"
#include "ui/DisplayRule.h"
#include "ui/SplashWindow.h"
#include "ui/StatusPanel.h"
#include "ui/Twips.h"
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

using namespace testkit;

// Feeds every mix of double-clicks and timer ticks to a fresh splash and expects exactly one
// hand-over and a hidden window, so whichever gesture comes second must be ignored. The lone
// double-click case shows that no tick is needed.
TEST(SplashWindow, HandsOverOnceWhicheverComesFirst)
{
    enum Gesture { DoubleClick, Tick };
    const std::vector<std::vector<Gesture>> cases = {
        {DoubleClick, Tick}, {Tick, DoubleClick}, {Tick, Tick}, {DoubleClick, DoubleClick}, {DoubleClick}};
    for (const auto &gestures : cases) {
        // The 60000 ms timer keeps the real timer from firing within a case, so each tick here
        // comes only from calling onTimer1 directly.
        SplashWindow splash(QStringLiteral("5.1.4"), 60000);
        QSignalSpy handOvers(&splash, &SplashWindow::handOverRequested);
        splash.show();
        for (Gesture g : gestures) {
            if (g == DoubleClick)
                QTest::mouseDClick(&splash, Qt::LeftButton, {}, splash.rect().center());
            else
                splash.onTimer1();
        }
        EXPECT_EQ(handOvers.count(), 1) << "gestures: " << gestures.size();
        EXPECT_FALSE(splash.isVisible());
    }
}

TEST(SplashWindow, ItsTimerHandsOverWithoutAGestureAndShowsTheVersion)
{
    // With a 50 ms timer and no gesture, the splash must hand over by itself; the 200 ms pump
    // afterwards checks that the timer does not fire a second hand-over.
    SplashWindow splash(QStringLiteral("5.1.4"), 50);
    QSignalSpy handOvers(&splash, &SplashWindow::handOverRequested);
    // The label is read before show(), so its text must already be set when the window is
    // constructed.
    EXPECT_EQ(splash.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(), QStringLiteral("Version 5.1.4"));
    splash.show();
    EXPECT_TRUE(WaitFor([&] { return handOvers.count() == 1; }));
    Pump(200);
    EXPECT_EQ(handOvers.count(), 1);
}

TEST(AboutWindow, EscapeOrOkCloses)
{
    for (bool escape : {true, false}) {
        AboutWindow about(QStringLiteral("5.1.4"));
        EXPECT_EQ(about.windowTitle(), QStringLiteral("About Roadwise Server"));
        about.open();
        ASSERT_TRUE(about.isVisible());
        // Pressing Space on the OK button clicks it, giving the second way of closing besides
        // Escape.
        if (escape)
            QTest::keyClick(&about, Qt::Key_Escape);
        else
            QTest::keyClick(about.findChild<QWidget *>(QStringLiteral("cmdOK")), Qt::Key_Space);
        EXPECT_FALSE(about.isVisible()) << (escape ? "Escape" : "Return on OK");
    }
}

TEST(StatusGauges, FollowTheirReadings)
{
    // Only gauges 1, 2, 9 and 16 have readings, and every other number gets a default
    // GaugeReading, so the loop also checks the default value, tooltip and colour of unlisted
    // gauges. Gauge 9 pairs value 100 with tooltip 4096, so the bar value and the tooltip are set
    // separately.
    std::map<int, GaugeReading> readings = {
        {1, {0, QStringLiteral("0"), true}},
        {2, {37, QStringLiteral("37"), false}},
        {9, {100, QStringLiteral("4096"), true}},
        {16, {5, QStringLiteral("5"), true}},
    };
    WindowHooks hooks;
    hooks.gauge = [&](int n) { return readings.count(n) ? readings[n] : GaugeReading{}; };
    StatusPanel panel(hooks);
    // Emitting the signal makes the panel read its gauges through hooks.gauge before the widgets
    // are checked.
    Q_EMIT hooks.gaugesChanged();
    for (int n = 1; n <= 16; ++n) {
        const GaugeReading want = readings.count(n) ? readings[n] : GaugeReading{};
        auto *label = panel.findChild<QLabel *>(QStringLiteral("RX%1").arg(n));
        auto *gauge = panel.findChild<QProgressBar *>(QStringLiteral("ProgressBar1_%1").arg(n));
        ASSERT_TRUE(label && gauge) << n;
        EXPECT_EQ(label->text(), QStringLiteral("RX #%1").arg(n));
        EXPECT_EQ(gauge->value(), want.value) << n;
        // The maximum stays 100 whatever the tooltip shows, as gauge 9 proves.
        EXPECT_EQ(gauge->maximum(), 100);
        EXPECT_EQ(gauge->toolTip(), want.toolTip) << n;
        // Polishing first applies any style, so the palette read next reflects the current port
        // state.
        label->ensurePolished();
        const QColor colour = label->palette().color(QPalette::WindowText);
        // Green (0,192,0) marks an open port, and black marks a closed port or a gauge without a
        // reading.
        EXPECT_EQ(colour, want.portOpen ? QColor(0, 192, 0) : QColor(0, 0, 0)) << n;
    }
    // Closing port 1 and emitting again must turn its label back to black, so the colour follows
    // later readings instead of keeping the first one.
    readings[1].portOpen = false;  // the port closed
    Q_EMIT hooks.gaugesChanged();
    auto *label = panel.findChild<QLabel *>(QStringLiteral("RX1"));
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

TEST(ActivityListModel, FollowsTheListInBatches)
{
    using Step = std::function<void(ActivityList &)>;
    // add(n) appends the strings "0" to "n-1". With a cap of 5, add(4) then add(9) pushes 13 lines
    // through the list.
    auto add = [](int n) { return Step([n](ActivityList &l) { for (int i = 0; i < n; ++i) l.add(QString::number(i)); }); };
    const Step removeFirst = [](ActivityList &l) { l.removeFirst(); };
    const Step clear = [](ActivityList &l) { l.clear(); };
    const Step top = [](ActivityList &l) { l.insertFirst(QStringLiteral("top")); };
    struct Case { const char *name; std::vector<Step> steps; };
    const std::vector<Case> cases = {
        {"appends", {add(3)}},
        {"appends past the cap", {add(4), add(9)}},
        {"trim then append", {add(5), removeFirst, removeFirst, add(2)}},
        {"trim everything", {add(3), removeFirst, removeFirst, removeFirst}},
        {"clear then append", {add(5), clear, add(2)}},
        {"insert at the top past the cap", {add(5), top, top}},
    };
    for (const Case &c : cases) {
        // The third argument is the cap of 5 that several cases push past.
        ActivityList list(QStringLiteral("lstTest"), QStringLiteral("Test"), 5);
        ActivityListModel model(list);
        for (const Step &step : c.steps) {
            step(list);
            // Flushing after each step makes every step a separate batch, so the model must handle
            // appends, trims, clears and top inserts one batch at a time.
            model.flush();  // each step is a batch of its own
        }
        QStringList want, got;
        for (const QString &line : list.lines())
            want << line;
        for (int r = 0; r < model.rowCount(); ++r)
            got << model.index(r).data().toString();
        // After every case the model's rows must equal list.lines() in order, including the empty
        // list left by "trim everything".
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(ActivityListModel, ShowsABurstAtTheNextFlushNotLineByLine)
{
    ActivityList list(QStringLiteral("lstTest"), QStringLiteral("Test"));
    ActivityListModel model(list);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    // The adds run without the event loop turning, so the model must still show 0 rows. The rows
    // appear only when the loop runs the pending flush, as a single rowsInserted signal covering
    // all 1000.
    for (int i = 0; i < 1000; ++i)
        list.add(QStringLiteral("line"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return model.rowCount() == 1000; }));
    EXPECT_EQ(inserts.count(), 1);
}

TEST(DisplayRule, WindowOnlyWithAScreenAndWithoutHeadless)
{
    struct Case { QStringList args; std::map<QByteArray, QByteArray> env; bool window; };
    const QString bin = QStringLiteral("roadwise-server");
    // A window needs DISPLAY, WAYLAND_DISPLAY or a QT_QPA_PLATFORM other than offscreen or
    // minimal; the vnc case gets one without DISPLAY. --headless, --version or
    // --set-support-password rule a window out even when a display is present.
    const std::vector<Case> cases = {
        {{bin}, {{"DISPLAY", ":0"}}, true},
        {{bin}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{bin}, {}, false},
        {{bin}, {{"DISPLAY", ""}}, false},
        {{bin, QStringLiteral("--headless")}, {{"DISPLAY", ":0"}}, false},
        {{bin, QStringLiteral("--version")}, {{"DISPLAY", ":0"}}, false},
        {{bin, QStringLiteral("--set-support-password")}, {{"DISPLAY", ":0"}}, false},
        {{bin}, {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}}, false},
        {{bin}, {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "minimal"}}, false},
        {{bin}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
        {{bin}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
    };
    for (const Case &c : cases) {
        // Variables that a case does not list read as a default QByteArray, just as an unset
        // variable would.
        auto env = [&](const char *name) {
            auto it = c.env.find(QByteArray(name));
            return it == c.env.end() ? QByteArray() : it->second;
        };
        EXPECT_EQ(WantsWindow(c.args, env), c.window) << c.args.join(' ').toStdString() << " env " << c.env.size();
    }
}

TEST(Twips, FifteenToAPixelAtNinetySixDpi)
{
    struct Case { int twips; qreal dpi; int pixels; };
    // Pixels are twips times dpi divided by 1440. For example, 14370 twips gives 958 pixels at 96
    // dpi and 1437 at 144 dpi, 975 twips at 192 dpi gives 130, and zero twips gives zero.
    const Case cases[] = {{14370, 96, 958}, {15, 96, 1}, {75, 96, 5}, {14370, 144, 1437}, {975, 192, 130}, {0, 120, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " at " << c.dpi;
}
