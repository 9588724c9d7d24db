// The two waits that let other events run.
#include "core/Clock.h"
#include "core/Waits.h"
#include "tests/kit/TestKit.h"
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace testkit;

TEST(Waits, ConcurrentWaitsEachLastTheirOwnTime)
{
    QElapsedTimer since;
    qint64 shortEnd = -1, longEnd = -1;
    int otherEvents = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++otherEvents; });
    other.start(10);
    QObject context;
    since.start();
    // The long wait starts first: a shared timer would be restarted by the short one and
    // end both after 50 ms.
    QCoro::connect(WaitMilliseconds(300), &context, [&] { longEnd = since.elapsed(); });
    QCoro::connect(WaitMilliseconds(50), &context, [&] { shortEnd = since.elapsed(); });
    ASSERT_TRUE(WaitFor([&] { return longEnd >= 0 && shortEnd >= 0; }, 5000));
    EXPECT_GE(shortEnd, 45);
    EXPECT_LT(shortEnd, longEnd);
    EXPECT_GE(longEnd, 295);
    EXPECT_LT(longEnd, 3000);
    EXPECT_GE(otherEvents, 3) << "other events run during the waits";
}

TEST(Waits, WaitSecondsCountsSecondsSinceMidnightAndSurvivesMidnight)
{
    const QDate today = QDate::currentDate();
    const struct { QTime start; double seconds; bool crossesMidnight; } cases[] = {
        {QTime(12, 0, 0), 0.2, false},
        {QTime(23, 59, 59, 900), 0.25, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start.toString("hh:mm:ss.zzz").toStdString());
        // Leaked on failure: a wait that never ends must not outlive its clock.
        auto clock = std::make_unique<Clock>();
        clock->setNow(QDateTime(today, c.start));
        bool done = false;
        QObject context;
        QElapsedTimer since;
        since.start();
        QCoro::connect(WaitSeconds(c.seconds, *clock), &context, [&] { done = true; });
        if (!WaitFor([&] { return done; }, 5000)) {
            (void)clock.release();
            FAIL() << "the wait did not end";
        }
        EXPECT_GE(since.elapsed(), qint64(c.seconds * 1000) - 15);
        EXPECT_LT(since.elapsed(), 3000);
        const QDateTime after = clock->now();
        EXPECT_EQ(after.date() > today, c.crossesMidnight);
        if (c.crossesMidnight) {
            EXPECT_GE(after.time(), QTime(0, 0, 0, 150));
        }
    }
}

// A signal wait ends once, on its first emission or its timeout; what comes after reaches
// nothing (under the address sanitizer, a late emission into an ended wait fails here).
TEST(Waits, SignalWaitEndsOnceWhateverComesAfter)
{
    struct Case { const char *name; int emissions; int timeoutMs; bool byTimeout; };
    const Case cases[] = {
        {"two emissions in one turn", 2, 1000, false},
        {"no emission", 0, 30, true},
        {"emission after the timeout", 1, 1, true},
    };
    for (const Case &c : cases) {
        QObject sender;
        QObject context;
        int ended = 0;
        QElapsedTimer since;
        since.start();
        QCoro::connect(WaitForSignal(&sender, &QObject::objectNameChanged, c.timeoutMs), &context, [&] { ++ended; });
        if (c.byTimeout)
            WaitFor([&] { return ended > 0; }, 5000);
        for (int i = 0; i < c.emissions; ++i)
            sender.setObjectName(QString::number(i));
        ASSERT_TRUE(WaitFor([&] { return ended > 0; }, 5000)) << c.name;
        WaitFor([] { return false; }, 20);
        sender.setObjectName(QStringLiteral("late"));
        WaitFor([] { return false; }, 20);
        EXPECT_EQ(ended, 1) << c.name;
        if (c.byTimeout)
            EXPECT_GE(since.elapsed(), c.timeoutMs) << c.name;
        else
            EXPECT_LT(since.elapsed(), c.timeoutMs) << c.name;
    }
}
