#pragma once
#include <QCoroTask>

class Clock;

// Timed waits that let every other event run meanwhile. Each wait has its own timer,
// so concurrent waits each last their own time.
QCoro::Task<> WaitMilliseconds(int ms);
// Waits on seconds since midnight of the clock; when midnight passes during the wait
// the target moves back by one day, once.
QCoro::Task<> WaitSeconds(double seconds, const Clock &clock);
