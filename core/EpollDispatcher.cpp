/*
 * Implements a Qt event dispatcher on a Linux epoll set, with an eventfd for wake-ups. Socket
 * notifiers are grouped per descriptor in watches_, and updateWatch keeps the kernel's interest
 * set, or the alwaysReady_ fallback, in step with them. Timers are kept by id in timers_ and
 * ordered by due time in queue_; the two must always be changed together. Each processEvents call
 * runs one turn. It drains the wake-up and sends posted events, waits in epoll no longer than the
 * next due timer, delivers notifier events, then fires the timers that are due.
 */
#include "core/EpollDispatcher.h"
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

EpollDispatcher::EpollDispatcher(QObject *parent) : QAbstractEventDispatcher(parent)
{
    // CLOEXEC keeps both descriptors out of child processes. The nonblocking eventfd means a read
    // with nothing pending returns at once instead of stalling the loop.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event e {};
        e.events = EPOLLIN;
        e.data.fd = wake_;
        // If the eventfd cannot join the set, wake_ becomes -1, so isValid reports false and
        // InstallHeadlessLoop falls back to Qt's loop.
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e) != 0) {
            ::close(wake_);
            wake_ = -1;
        }
    }
}

EpollDispatcher::~EpollDispatcher()
{
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    if (fd < 0)
        return;
    // operator[] creates the entry for a new descriptor. Up to three notifiers, one per type,
    // share a single epoll registration, and a second notifier of the same type replaces the
    // first.
    Watch &w = watches_[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read: w.read = notifier; break;
    case QSocketNotifier::Write: w.write = notifier; break;
    case QSocketNotifier::Exception: w.exception = notifier; break;
    }
    updateWatch(fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    // Only the slot holding this exact notifier is cleared, so a replacement of the same type
    // registered in the meantime is kept.
    for (QSocketNotifier **slot : {&it->read, &it->write, &it->exception})
        if (*slot == notifier)
            *slot = nullptr;
    updateWatch(fd);
}

void EpollDispatcher::updateWatch(int fd)
{
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    Watch &w = *it;
    // The mask is the union of the present notifier types; read plus write gives EPOLLIN|EPOLLOUT.
    const uint32_t events = (w.read ? uint32_t(EPOLLIN) : 0u) | (w.write ? uint32_t(EPOLLOUT) : 0u)
                            | (w.exception ? uint32_t(EPOLLPRI) : 0u);
    const auto ready = std::find(alwaysReady_.begin(), alwaysReady_.end(), fd);
    // With no notifier left, the descriptor leaves the epoll set, the always-ready list and
    // watches_.
    if (events == 0) {
        // A descriptor closed before its notifier went has already left the set.
        if (w.registered)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        if (ready != alwaysReady_.end())
            alwaysReady_.erase(ready);
        watches_.erase(it);
        return;
    }
    epoll_event e {};
    e.events = events;
    e.data.fd = fd;
    // A descriptor that was closed and opened again left the set with the close.
    int rc = ::epoll_ctl(epoll_, w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e);
    // ENOENT on MOD means the kernel already dropped the descriptor, so it is added again. EEXIST
    // on ADD means it is still present, so it is modified instead.
    if (rc != 0 && errno == ENOENT)
        rc = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    else if (rc != 0 && errno == EEXIST)
        rc = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
    w.registered = rc == 0;
    // Regular files cannot be watched; poll calls them always ready, and so does this.
    if (!w.registered && ready == alwaysReady_.end())
        alwaysReady_.push_back(fd);
    else if (w.registered && ready != alwaysReady_.end())
        alwaysReady_.erase(ready);
}

void EpollDispatcher::deliver(int fd, bool readable, bool writable, bool exceptional, int &handled)
{
    // A handler may remove or replace any notifier, its own included: look again each time.
    const auto send = [&](QSocketNotifier *Watch::*which) {
        // A handler may remove or replace any notifier, so the watch is looked up fresh before
        // each send.
        auto it = watches_.constFind(fd);
        if (it == watches_.constEnd() || !((*it).*which))
            return;
        // SockAct is the event a QSocketNotifier turns into its activated signal.
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent((*it).*which, &event);
        ++handled;
    };
    if (readable)
        send(&Watch::read);
    if (writable)
        send(&Watch::write);
    if (exceptional)
        send(&Watch::exception);
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    // Bad ids, negative intervals and null objects are ignored. Registering an existing id first
    // drops its old schedule.
    if (timerId < 1 || interval < 0 || !object)
        return;
    unregisterTimer(timerId);
    // An interval of 0 is due at once; because activateTimers re-arms from now, it then fires
    // every turn.
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(interval);
    timers_.insert(timerId, Timer{object, interval, timerType, due, false});
    queue_.emplace(due, timerId);
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    auto it = timers_.find(timerId);
    if (it == timers_.end())
        return false;
    // equal_range on the due time finds this id among timers sharing that instant. It finds it
    // only while queue_ and timers_ agree on due.
    auto [first, last] = queue_.equal_range(it->due);
    for (auto q = first; q != last; ++q)
        if (q->second == timerId) {
            queue_.erase(q);
            break;
        }
    timers_.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    QList<int> ids;
    // Ids are collected first, because unregisterTimer erases from timers_ and would invalidate
    // this iterator.
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it)
        if (it->object == object)
            ids.append(it.key());
    for (int id : ids)
        unregisterTimer(id);
    return !ids.isEmpty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (auto it = timers_.cbegin(); it != timers_.cend(); ++it)
        if (it->object == object)
            list.append(TimerInfo(it.key(), int(std::min<qint64>(it->interval, INT_MAX)), it->type));
    return list;
}

int EpollDispatcher::remainingTime(int timerId)
{
    auto it = timers_.constFind(timerId);
    if (it == timers_.constEnd())
        return -1;
    // The result is rounded up and clamped to 0..INT_MAX, so an overdue timer reports 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->due - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, INT_MAX));
}

int EpollDispatcher::activateTimers()
{
    // Only timers already due when the turn reached them: one started or re-armed by a
    // timer event waits for the next turn, as in Qt's own loop.
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    // The due ids are copied first, because firing a timer rewrites queue_.
    for (auto q = queue_.begin(); q != queue_.end() && q->first <= now; ++q)
        due.push_back(q->second);
    int fired = 0;
    for (int id : due) {
        auto it = timers_.find(id);
        // Skips a timer removed by an earlier event this turn, and one whose own event is still
        // being delivered, as happens in a nested loop.
        if (it == timers_.end() || it->firing)
            continue;
        QObject *object = it->object;
        auto [first, last] = queue_.equal_range(it->due);
        for (auto q = first; q != last; ++q)
            if (q->second == id) {
                queue_.erase(q);
                break;
            }
        // A late timer does not fire again to catch up: its next turn is one interval away.
        Clock::time_point next = it->due + std::chrono::milliseconds(it->interval);
        if (next <= now)
            next = now + std::chrono::milliseconds(it->interval);
        it->due = next;
        // The timer is re-armed before its event is sent, so a handler that stops or restarts it
        // acts on the new schedule.
        it->firing = true;
        queue_.emplace(next, id);
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        // The timer is looked up again because the handler may have unregistered it.
        if (auto again = timers_.find(id); again != timers_.end())
            again->firing = false;
    }
    return fired;
}

int EpollDispatcher::waitMs(bool canWait) const
{
    // No wait when the caller forbids it or an unwatchable descriptor is always ready. -1 with no
    // timers means waiting until a descriptor or wake-up arrives.
    if (!canWait || !alwaysReady_.empty())
        return 0;
    if (queue_.empty())
        return -1;
    // Rounded up so the wait does not end just short of the due time: 0.4 ms left waits 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue_.begin()->first - Clock::now()).count();
    return int(std::clamp<qint64>(left, 0, INT_MAX));
}

void EpollDispatcher::wakeUp()
{
    // Only the first wake-up since the last drain writes to the eventfd, so repeated calls cost
    // one write.
    if (!wakePending_.exchange(true)) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
}

void EpollDispatcher::interrupt()
{
    // The wake-up ends a wait in progress. The flag makes a turn that is still sending posted
    // events return before it waits.
    interrupted_ = true;
    wakeUp();
}

void EpollDispatcher::drainWake()
{
    // Read before clearing: a wake-up that lands between the two is for an event already
    // posted, which the posted events sent next include.
    if (!wakePending_.load())
        return;
    uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    wakePending_ = false;
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Cleared first, so only an interrupt that arrives during this turn stops it.
    interrupted_ = false;
    Q_EMIT awake();
    drainWake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // A wake-up written after the drain means work was posted, so this turn does not block.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_ && !wakePending_;
    if (canWait)
        Q_EMIT aboutToBlock();
    if (interrupted_)
        return false;

    // Without timers the wait is either unbounded or zero; with timers it is bounded by the next
    // due time.
    int timeout = includeTimers ? waitMs(canWait) : (canWait ? -1 : 0);
    std::array<epoll_event, 256> events;
    // At most 256 ready descriptors are taken per turn. Epoll's default level triggering keeps the
    // rest ready for the next turn.
    int n = ::epoll_wait(epoll_, events.data(), int(events.size()), timeout);
    if (n < 0)
        n = 0;  // a signal: the turn goes on with the timers

    int handled = 0;
    for (int i = 0; i < n; ++i) {
        const int fd = events[size_t(i)].data.fd;
        if (fd == wake_) {
            ++handled;  // drained, and the posted events sent, at the start of the next turn
            continue;
        }
        if (!includeNotifiers)
            continue;
        const uint32_t r = events[size_t(i)].events;
        // Hang-up and error count as both readable and writable, so either side learns of a closed
        // peer; the exception notifier gets only EPOLLPRI.
        deliver(fd, r & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP), r & (EPOLLOUT | EPOLLERR | EPOLLHUP),
                r & EPOLLPRI, handled);
    }
    if (includeNotifiers && !alwaysReady_.empty()) {
        // Copied, because a handler may change alwaysReady_ while it is being walked.
        const std::vector<int> ready = alwaysReady_;
        for (int fd : ready)
            deliver(fd, true, true, false, handled);
    }
    if (includeTimers)
        handled += activateTimers();
    // A wake-up counts as handled, so a woken turn reports true.
    return handled > 0;
}

void InstallHeadlessLoop(bool headless)
{
    if (!headless)
        return;
    // When installed, the dispatcher is owned by QCoreApplication; otherwise it is deleted here.
    auto *loop = new EpollDispatcher;
    if (loop->isValid())
        QCoreApplication::setEventDispatcher(loop);
    else
        delete loop;
}
