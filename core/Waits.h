#pragma once
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <coroutine>

class Clock;

// Timed waits that let every other event run meanwhile. Each wait has its own timer,
// so concurrent waits each last their own time.
QCoro::Task<> WaitMilliseconds(int ms);
// Waits on seconds since midnight of the clock; when midnight passes during the wait
// the target moves back by one day, once.
QCoro::Task<> WaitSeconds(double seconds, const Clock &clock);

// Resumes on the loop after the first emission of `signal` or after ms, whichever comes
// first. QCoro's own wait on a signal with a timeout leaves its queued connection behind:
// an emission queued just before the timeout, or a second one, reaches a wait that has
// already ended. Here the connection is cut at the first of the two, and the resumption is
// an event of an object that goes with the wait.
class SignalOrTimeout {
public:
    template <typename Sender, typename Signal>
    SignalOrTimeout(Sender *sender, Signal signal, int ms)
    {
        connection_ = QObject::connect(sender, signal, &waker_, [this] { finish(); });
        timer_.setSingleShot(true);
        timer_.setInterval(ms);
        QObject::connect(&timer_, &QTimer::timeout, &waker_, [this] { finish(); });
    }
    SignalOrTimeout(const SignalOrTimeout &) = delete;
    SignalOrTimeout &operator=(const SignalOrTimeout &) = delete;
    ~SignalOrTimeout() { QObject::disconnect(connection_); }

    struct Awaiter {
        SignalOrTimeout *wait;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const
        {
            wait->waiting_ = waiting;
            wait->timer_.start();
        }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void finish()
    {
        if (finished_)
            return;
        finished_ = true;
        timer_.stop();
        QObject::disconnect(connection_);
        QMetaObject::invokeMethod(&waker_, [waiting = waiting_] { waiting.resume(); }, Qt::QueuedConnection);
    }

    QObject waker_;
    QTimer timer_;
    QMetaObject::Connection connection_;
    std::coroutine_handle<> waiting_;
    bool finished_ = false;
};

template <typename Sender, typename Signal>
QCoro::Task<> WaitForSignal(Sender *sender, Signal signal, int ms)
{
    SignalOrTimeout wait(sender, signal, ms);
    co_await wait.operator co_await();
}
