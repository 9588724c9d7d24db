// The headless event loop: timers, descriptors and wake-ups behave as in Qt's own loop.
// Every other test of this program runs on it as well (tests/kit/TestMain.cpp).
#include "core/EpollDispatcher.h"
#include "tests/kit/TestKit.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace testkit;

namespace {
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd); }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
};
}  // namespace

TEST(EpollDispatcher, IsTheLoopOfThisProgram)
{
    EXPECT_NE(qobject_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance()), nullptr);
}

TEST(EpollDispatcher, TimersFireInOrderAndNotEarly)
{
    QElapsedTimer since;
    since.start();
    const int intervals[] = {40, 0, 15};
    qint64 at[3] = {-1, -1, -1};
    QList<int> order;
    QObject context;
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(intervals[i], &context, [&, i] {
            at[i] = since.elapsed();
            order.append(intervals[i]);
        });
    ASSERT_TRUE(WaitFor([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (QList<int>{0, 15, 40}));
    EXPECT_GE(at[2], 15);
    EXPECT_GE(at[0], 40);
}

TEST(EpollDispatcher, RepeatingTimerStopsFromItsOwnEventAndIsGoneAfter)
{
    QTimer timer;
    int fired = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++fired == 5)
            timer.stop();
    });
    timer.start(2);
    auto *loop = QAbstractEventDispatcher::instance();
    const int id = timer.timerId();
    ASSERT_EQ(loop->registeredTimers(&timer).size(), 1);
    EXPECT_LE(loop->remainingTime(id), 2);
    ASSERT_TRUE(WaitFor([&] { return fired == 5; }, 5000));
    WaitFor([] { return false; }, 30);
    EXPECT_EQ(fired, 5);
    EXPECT_TRUE(loop->registeredTimers(&timer).isEmpty());
    EXPECT_EQ(loop->remainingTime(id), -1);
}

TEST(EpollDispatcher, ATimerDeletedByAnotherTimersEventNeverFires)
{
    auto victim = std::make_unique<QTimer>();
    bool victimFired = false;
    QObject::connect(victim.get(), &QTimer::timeout, [&] { victimFired = true; });
    victim->start(0);
    QTimer killer;
    killer.setSingleShot(true);
    QObject::connect(&killer, &QTimer::timeout, [&] { victim.reset(); });
    // Both due in the same turn, the killer first (the victim is re-armed after it): the
    // deleted one must not be sent its event (the address sanitizer sees it if it is).
    killer.start(0);
    victim->stop();
    victim->start(0);
    ASSERT_TRUE(WaitFor([&] { return !victim; }, 5000));
    WaitFor([] { return false; }, 20);
    EXPECT_FALSE(victimFired);
}

TEST(EpollDispatcher, ReadAndWriteNotifiersFollowTheDescriptor)
{
    SocketPair pair;
    ASSERT_GE(pair.fd[0], 0);
    QSocketNotifier reader(qintptr(pair.fd[0]), QSocketNotifier::Read);
    QSocketNotifier writer(qintptr(pair.fd[0]), QSocketNotifier::Write);
    int reads = 0, writes = 0;
    QObject::connect(&writer, &QSocketNotifier::activated, [&] {
        ++writes;
        writer.setEnabled(false);  // one is enough; the read notifier on the same descriptor stays
    });
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        ++reads;
        char buf[16];
        while (::read(pair.fd[0], buf, sizeof buf) > 0) {
        }
    });
    ASSERT_TRUE(WaitFor([&] { return writes == 1; }, 2000));
    WaitFor([] { return false; }, 20);
    EXPECT_EQ(reads, 0);  // nothing to read yet
    ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return reads == 1; }, 2000));
    // Level-triggered, as poll: data left unread while disabled is reported once enabled.
    reader.setEnabled(false);
    ASSERT_EQ(::write(pair.fd[1], "y", 1), 1);
    WaitFor([] { return false; }, 20);
    EXPECT_EQ(reads, 1);
    reader.setEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return reads == 2; }, 2000));
    EXPECT_EQ(writes, 1);
}

TEST(EpollDispatcher, ANotifierDeletedByTheOneBeforeItIsNotSent)
{
    SocketPair pair;
    auto reader = std::make_unique<QSocketNotifier>(qintptr(pair.fd[0]), QSocketNotifier::Read);
    auto writer = std::make_unique<QSocketNotifier>(qintptr(pair.fd[0]), QSocketNotifier::Write);
    bool writerSent = false;
    QObject::connect(writer.get(), &QSocketNotifier::activated, [&] { writerSent = true; });
    QObject::connect(reader.get(), &QSocketNotifier::activated, [&] {
        writer.reset();
        reader->setEnabled(false);
    });
    writer->setEnabled(false);
    ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
    writer->setEnabled(true);  // readable and writable in the same turn; the read comes first
    ASSERT_TRUE(WaitFor([&] { return !writer || writerSent; }, 2000));
    EXPECT_FALSE(writerSent);
}

TEST(EpollDispatcher, AFileIsAlwaysReady)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("data");
    file.flush();
    QSocketNotifier reader(qintptr(file.handle()), QSocketNotifier::Read);
    int reads = 0;
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        if (++reads == 3)
            reader.setEnabled(false);
    });
    ASSERT_TRUE(WaitFor([&] { return reads == 3; }, 2000));
}

TEST(EpollDispatcher, AnotherThreadWakesABlockedLoop)
{
    // No timer and no descriptor due: the loop sleeps until the other thread posts.
    QEventLoop loop;
    QElapsedTimer since;
    since.start();
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QMetaObject::invokeMethod(&loop, [&] { loop.exit(7); }, Qt::QueuedConnection);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] { loop.exit(-1); });
    guard.start(5000);
    const int code = loop.exec();
    poster.join();
    EXPECT_EQ(code, 7);
    EXPECT_GE(since.elapsed(), 45);
    EXPECT_LT(since.elapsed(), 4000);
}
