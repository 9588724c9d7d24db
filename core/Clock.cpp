#include "core/Clock.h"
#include <QFile>
#include <cstdlib>
#include <ctime>

void Clock::PinLocalZone()
{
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
    offsetMs_ = QDateTime::currentDateTime().msecsTo(when);
}

void Clock::freezeAt(const QDateTime &when)
{
    frozen_ = true;
    frozenAt_ = when;
}

void Clock::advance(qint64 ms)
{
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

QString DateText(const QDateTime &t) { return t.toString(QStringLiteral("MM/dd/yyyy")); }
QString TimeText(const QDateTime &t) { return t.toString(QStringLiteral("HH:mm:ss")); }
