#pragma once
// The headless server's event loop: Qt's own loop, waiting in epoll instead of poll.
//
// Qt's Unix loops hand the kernel the whole list of watched descriptors on every turn
// and walk it again afterwards; with a hundred office clients and as many modems that
// was a tenth of the loop's time under load. Here each descriptor is registered once
// and a turn costs what is ready, not what is open. Timers, posted events, wake-ups and
// interruption keep the semantics of Qt's loop: every expired timer fires once per
// turn (a zero timer every turn), posted events are sent at the start of each turn,
// aboutToBlock comes before a wait and awake after it.
//
// The window keeps the loop of its platform, which also reads the window system.
#include <QAbstractEventDispatcher>
#include <QHash>
#include <atomic>
#include <chrono>
#include <map>
#include <vector>

class EpollDispatcher final : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    // False when the kernel refused the epoll or eventfd descriptor; use Qt's loop then.
    bool isValid() const { return epoll_ >= 0 && wake_ >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        QSocketNotifier *read = nullptr, *write = nullptr, *exception = nullptr;
        bool registered = false;  // in the epoll set (false: a file epoll refuses, always ready)
    };
    struct Timer {
        QObject *object;
        qint64 interval;
        Qt::TimerType type;
        Clock::time_point due;
        bool firing = false;  // its event is being delivered: not again until that returns
    };

    void updateWatch(int fd);
    void deliver(int fd, bool readable, bool writable, bool exceptional, int &handled);
    int activateTimers();
    int waitMs(bool canWait) const;
    void drainWake();

    int epoll_ = -1;
    int wake_ = -1;  // eventfd: wakeUp from any thread
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> interrupted_{false};
    QHash<int, Watch> watches_;  // by descriptor
    std::vector<int> alwaysReady_;  // descriptors epoll refuses (regular files): ready every turn
    QHash<int, Timer> timers_;  // by timer id
    std::multimap<Clock::time_point, int> queue_;  // due time -> timer id
};

// Before the application object: the epoll loop for the main thread when `headless`;
// otherwise, or when the kernel refuses it, Qt's own.
void InstallHeadlessLoop(bool headless);
