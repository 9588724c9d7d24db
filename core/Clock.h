#pragma once
#include <QDateTime>

// The one source of "now" for the server. Tests move it to any date and time
// (midnight, 03:01, the end of March) without waiting; time keeps flowing from there.
class Clock {
public:
    QDateTime now() const;
    // From this moment on, now() reads `when` and advances with the real time.
    void setNow(const QDateTime &when);
    // Freezes now() at `when` until advance() or setNow() moves it.
    void freezeAt(const QDateTime &when);
    void advance(qint64 ms);
    void reset();

    // Call once at start, before any thread exists. With TZ unset, the C library checks
    // /etc/localtime with a stat() on every local-time conversion, several per report;
    // naming that file in TZ reads it once. A change of the machine's zone then takes
    // effect at the next start (daylight saving needs none: its rules are in the file).
    static void PinLocalZone();

private:
    qint64 offsetMs_ = 0;
    bool frozen_ = false;
    QDateTime frozenAt_;
};

// Texts used by log lines and stamps: "MM/DD/YYYY" and "HH:MM:SS".
QString DateText(const QDateTime &t);
QString TimeText(const QDateTime &t);
