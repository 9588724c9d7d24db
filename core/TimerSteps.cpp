/*
 * Per-tick timer decisions that take their state and settings as arguments, so no timer is needed
 * to run them.
 */
#include "core/TimerSteps.h"

WatchdogStep AdvanceWatchdog(qint16 &countdown, qint16 sendKeepAliveSetting)
{
    WatchdogStep step;
    // The countdown is read before it is lowered. From 10, the 10th tick sees 1, drops to 0 and is
    // reset to 10.
    step.sendKeepAlives = countdown == 1;
    if (--countdown <= 0)
        countdown = 10;
    step.idleCheck = sendKeepAliveSetting == 1;
    return step;
}

NightlyTask NightlyTaskAt(const QTime &time)
{
    // The twelve-hour text: hour 0 reads "12", so 03 AM is exactly hour 3.
    if (!time.isValid() || time.hour() != 3 || time.second() != 0)
        return NightlyTask::None;
    if (time.minute() == 1)
        return NightlyTask::Archive;
    if (time.minute() == 5)
        return NightlyTask::Purge;
    return NightlyTask::None;
}

int TxQueueInterval(qint16 txMethod)
{
    // Any method other than 1 gets the sequential 150 ms.
    return txMethod == 1 ? 5 : 150;
}
