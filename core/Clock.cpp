/*
 * Supplies the server's now as real time shifted by an offset, or as a frozen moment, and formats
 * dates and times into fixed-width stamp texts.
 */
#include "core/Clock.h"
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <ctime>

void Clock::PinLocalZone()
{
    // A TZ already set is left as it is, and without /etc/localtime there is no file to name.
    if (qEnvironmentVariableIsSet("TZ") || !QFile::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
}

QDateTime Clock::now() const
{
    if (frozen_)
        return frozenAt_;
    QDateTime real = QDateTime::currentDateTime();
    return offsetMs_ ? real.addMSecs(offsetMs_) : real;
}

void Clock::setNow(const QDateTime &when)
{
    frozen_ = false;
    // Only the gap from real time is kept, so now() keeps running: set to 03:00 and read a minute
    // later, it gives 03:01.
    offsetMs_ = QDateTime::currentDateTime().msecsTo(when);
}

void Clock::freezeAt(const QDateTime &when)
{
    frozen_ = true;
    frozenAt_ = when;
}

void Clock::advance(qint64 ms)
{
    // While frozen, advance moves the fixed moment; otherwise it adds to the offset.
    if (frozen_)
        frozenAt_ = frozenAt_.addMSecs(ms);
    else
        offsetMs_ += ms;
}

void Clock::reset()
{
    frozen_ = false;
    offsetMs_ = 0;
}

// Every report is stamped with both, so they are formatted by hand: QDateTime::toString
// parses its format on every call. Years outside 0..9999 keep the general form.
QString DateText(const QDateTime &t)
{
    const QDate d = t.date();
    if (!d.isValid() || d.year() < 0 || d.year() > 9999)
        return t.toString(QStringLiteral("MM/dd/yyyy"));
    char text[11];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", d.month(), d.day(), d.year());
    return QString::fromLatin1(text, 10);
}

QString TimeText(const QDateTime &t)
{
    if (!t.isValid())
        return {};
    const QTime c = t.time();
    char text[9];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour(), c.minute(), c.second());
    return QString::fromLatin1(text, 8);
}
