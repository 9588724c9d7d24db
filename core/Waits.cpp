/*
 * Timed waits, each driven by its own local QTimer. WaitSeconds polls the clock in ticks of at
 * most 10 ms rather than relying on one long timer.
 */
#include "core/Waits.h"
#include "core/Clock.h"
#include <QCoroTimer>
#include <QTimer>

QCoro::Task<> WaitMilliseconds(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Clamped to 1..32767 ms, so zero or a negative delay still waits 1 ms.
    timer.start(qBound(1, ms, 32767));
    co_await timer;
}

static double SecondsSinceMidnight(const QDateTime &t)
{
    return t.time().msecsSinceStartOfDay() / 1000.0;
}

QCoro::Task<> WaitSeconds(double seconds, const Clock &clock)
{
    const double start = SecondsSinceMidnight(clock.now());
    double target = start + seconds;
    bool moved = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const double now = SecondsSinceMidnight(clock.now());
        // A time below the start means midnight passed. For example, start 86399.5 plus 1 s gives
        // a target of 86400.5, which becomes 0.5.
        if (now < start && !moved) {
            target -= 86400.0;
            moved = true;
        }
        if (now >= target)
            co_return;
        const double left = (target - now) * 1000.0;
        tick.setSingleShot(true);
        tick.start(int(qBound(1.0, left, 10.0)));
        co_await tick;
    }
}
