/*
 * Converts history pointers between 14-digit text and numbers, steps them by one, and derives the
 * date keys and archive cutoff that the nightly walks use.
 */
#include "history/HistoryPointer.h"

namespace historypointer {

QByteArray FirstOfDay(const QDate &day)
{
    return day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "000001";
}

qint64 Value(const QByteArray &text)
{
    if (text.size() != Width)
        return -1;
    qint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

QByteArray Text(qint64 value)
{
    return QByteArray::number(value).rightJustified(Width, '0');
}

QByteArray Next(const QByteArray &text, const QByteArray &fallback)
{
    const qint64 v = Value(text);
    return v < 0 ? fallback : Text(v + 1);
}

}  // namespace historypointer

QString HistoryDateKey(const QString &d)
{
    return d.right(2) + d.left(2) + d.mid(3, 2);
}

QDate ArchiveCutoff(const QDate &today)
{
    // A day that falls 30 or more back wraps forward by 30. On 31 March 2024 this gives 1
    // February. On 30 March it gives day 30, which is clamped below to 29 February.
    int day = today.day() - 30;
    if (day <= 0)
        day += 30;
    int month = today.month() - 1;
    int year = today.year();
    if (month == 0) {
        month = 12;
        --year;
    }
    const QDate firstOfMonth(year, month, 1);
    return QDate(year, month, qMin(day, firstOfMonth.daysInMonth()));
}
