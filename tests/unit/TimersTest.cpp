// The nine timers of the main window and the decisions they make on each tick.
#include "server/ServerCore.h"
#include "core/TimerSteps.h"
#include "tests/kit/TestKit.h"
#include <QCoroTask>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Every listener on a free port, so an in-process startup takes nothing that is in use.
std::map<QString, std::map<QString, QString>> FreePortSettings(const QString &txMethod)
{
    // Each listener takes its own call to FreePort, and the settings are grouped by section name
    // first, then by key within the section.
    auto port = [] { return QString::number(FreePort()); };
    return {{"Network",
             {{"CLI1_Socket", port()}, {"CDPD1_Socket", port()}, {"FS_Socket", port()}, {"THRD_Socket", port()},
              {"Airlink_Socket", port()}, {"Tolva_Socket", port()}, {"Console_Socket", port()}}},
            {"Settings", {{"TX_Method", txMethod}}}};
}

}  // namespace

TEST(Timers, NineTimersWithTheirNamesIntervalsAndStatesAfterStartup)
{
    // TempXdg holds the settings for this core, and ServerCore reads them through xdg.paths();
    // HeadlessPrompts(false) stands in for any prompt the startup would show.
    TempXdg xdg;
    xdg.writeSettings(FreePortSettings("0"));
    HeadlessPrompts prompts(false);
    ServerCore core(xdg.paths(), prompts);
    // QCoro::waitFor runs an event loop until the Startup coroutine finishes, so every timer is
    // set up before the checks below.
    QCoro::waitFor(core.Startup());
    ASSERT_TRUE(core.started());

    // After startup tmrDelay is the only timer expected to be stopped, and the loop below expects
    // all nine to repeat rather than fire once.
    const struct { QTimer *timer; const char *name; int interval; bool active; } cases[] = {
        {&core.Timer1, "Timer1", 11000, true},
        {&core.Timer2, "Timer2", 100, true},
        {&core.tmr_Handshake, "tmr_Handshake", 1000, true},
        {&core.tmr_Watchdog, "tmr_Watchdog", 60000, true},
        {&core.tmr_TX_Q, "tmr_TX_Q", 500, true},
        {&core.tmr_RX, "tmr_RX", 100, true},
        {&core.tmr_TCPAlive, "tmr_TCPAlive", 30000, true},
        {&core.tmr_TCPTASKS, "tmr_TCPTASKS", 250, true},
        {&core.tmrDelay, "tmrDelay", 1, false},
    };
    // A size of nine, with each of the nine distinct timers found in the list, means the list
    // holds exactly these timers and nothing else.
    ASSERT_EQ(core.timers().size(), 9);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.timer->objectName(), QLatin1String(c.name));
        EXPECT_EQ(c.timer->interval(), c.interval);
        EXPECT_EQ(c.timer->isActive(), c.active);
        EXPECT_FALSE(c.timer->isSingleShot());
        EXPECT_TRUE(core.timers().contains(c.timer));
    }
    // The watchdog countdown starts at 10, so the first keep-alive goes out on the tenth watchdog
    // tick, as the AdvanceWatchdog trace below shows.
    EXPECT_EQ(core.watchdogCountdown, 10);
}

TEST(Timers, TransmitQueueTimerRuns500ThenItsMethodsInterval)
{
    const struct { const char *txMethod; int interval; } cases[] = {{"0", 150}, {"1", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.txMethod);
        TempXdg xdg;
        xdg.writeSettings(FreePortSettings(QLatin1String(c.txMethod)));
        HeadlessPrompts prompts(false);
        ServerCore core(xdg.paths(), prompts);
        QCoro::waitFor(core.Startup());
        // The startup interval is 500 whatever TX_Method says, and only a tick replaces it: 150
        // for method "0", 5 for method "1".
        EXPECT_EQ(core.tmr_TX_Q.interval(), 500);
        // The first tick sets the interval of every later one.
        int ticks = 0;
        QObject::connect(&core.tmr_TX_Q, &QTimer::timeout, &core, [&] { ++ticks; });
        // Waiting for three ticks rather than one leaves the first tick, whose handling sets the
        // new interval, well behind the check.
        ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }, 5000));
        EXPECT_EQ(core.tmr_TX_Q.interval(), c.interval);
        EXPECT_TRUE(core.tmr_TX_Q.isActive());
    }
}

TEST(Timers, WatchdogKeepAliveEveryTenthTickIdleCheckOnlyWhileSwitchedOn)
{
    // Only setting 1 turns the idle check on; setting 2 behaves like 0, and keep-alives do not
    // depend on the setting at all.
    for (qint16 setting : {qint16(1), qint16(0), qint16(2)}) {
        SCOPED_TRACE(setting);
        qint16 countdown = 10;
        QList<int> keepAliveTicks;
        int idleChecks = 0;
        // Trace from 10: ticks 1 to 9 bring the countdown down to 1, tick 10 sends keep-alives and
        // resets it to 10, tick 20 does the same, and ticks 21 to 25 leave it at 5.
        for (int tick = 1; tick <= 25; ++tick) {
            const WatchdogStep step = AdvanceWatchdog(countdown, setting);
            if (step.sendKeepAlives)
                keepAliveTicks.append(tick);
            idleChecks += step.idleCheck ? 1 : 0;
            // The countdown stays between 1 and 10 after every step, never 0.
            EXPECT_GE(countdown, 1);
            EXPECT_LE(countdown, 10);
        }
        EXPECT_EQ(keepAliveTicks, (QList<int>{10, 20}));
        EXPECT_EQ(idleChecks, setting == 1 ? 25 : 0);
        EXPECT_EQ(countdown, 5);
    }

    // The core's own countdown follows the same steps.
    TempXdg xdg;
    HeadlessPrompts prompts(false);
    ServerCore core(xdg.paths(), prompts);
    // This core is never started, so the countdown is set by hand and OnWatchdogTick is driven
    // directly, without the timer.
    core.watchdogCountdown = 10;
    for (int tick = 1; tick <= 9; ++tick)
        core.OnWatchdogTick();
    EXPECT_EQ(core.watchdogCountdown, 1);
    core.OnWatchdogTick();
    EXPECT_EQ(core.watchdogCountdown, 10);
}

// Only the one whole second 03:01:00 gives Archive and only 03:05:00 gives Purge, on the 24-hour
// clock. Afternoon times that show the same digits on a 12-hour clock, and 00:01, give None.
TEST(Timers, NightlyWorkRunsAtThreeOhOneAndThreeOhFiveInTheMorningOnly)
{
    const QDate day(2026, 6, 30);
    const struct { QTime time; NightlyTask task; } cases[] = {
        {QTime(3, 1, 0), NightlyTask::Archive},
        {QTime(3, 1, 0, 900), NightlyTask::Archive},  // every tick within that second
        {QTime(3, 0, 59, 999), NightlyTask::None},
        {QTime(3, 1, 1), NightlyTask::None},
        {QTime(15, 1, 0), NightlyTask::None},  // "03:01:00 PM"
        {QTime(3, 5, 0), NightlyTask::Purge},
        {QTime(3, 5, 0, 500), NightlyTask::Purge},
        {QTime(15, 5, 0), NightlyTask::None},
        {QTime(0, 1, 0), NightlyTask::None},   // "12:01:00 AM"
        {QTime(13, 1, 0), NightlyTask::None},  // "01:01:00 PM"
    };
    // The clock is frozen, so now() returns exactly the time set for each case, milliseconds
    // included.
    Clock clock;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time.toString("hh:mm:ss.zzz").toStdString());
        clock.freezeAt(QDateTime(day, c.time));
        EXPECT_EQ(NightlyTaskAt(clock.now().time()), c.task);
    }
}
