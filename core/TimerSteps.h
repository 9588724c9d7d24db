#pragma once
#include <QTime>
#include <QtGlobal>

// The decisions the main timers make on each tick, kept apart from the timers so they
// can be checked without waiting minutes or hours.

// One tmr_Watchdog tick: Vantor II keep-alives when the countdown stands at 1 (the 10th
// tick after startup and every 10th after that); the idle check on every tick while
// "CDPD_Send_KeepAlive" is 1. Lowers the countdown, back to 10 after 0.
struct WatchdogStep {
    bool sendKeepAlives = false;
    bool idleCheck = false;
};
WatchdogStep AdvanceWatchdog(qint16 &countdown, qint16 sendKeepAliveSetting);

// Timer2: the nightly history work due at this time of day. The clock's text
// "HH:MM:SS AMPM" is compared, so only 03:01:00 AM and 03:05:00 AM count, never PM.
enum class NightlyTask { None, Archive, Purge };
NightlyTask NightlyTaskAt(const QTime &time);

// tmr_TX_Q runs 500 ms to its first tick, then this interval: sequential 150 ms,
// simulcast 5 ms.
int TxQueueInterval(qint16 txMethod);
