/*
 * Appends the date text and then the time text of now to the history pointer.
 */
#include "core/Links.h"
#include "core/Clock.h"
#include "core/Conversions.h"

QByteArray ClientStamp(const QByteArray &historyPointer, const QDateTime &now)
{
    return historyPointer + Bytes(DateText(now)) + Bytes(TimeText(now));
}
