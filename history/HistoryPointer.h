#pragma once
#include <QByteArray>
#include <QDate>
#include <QString>

// History pointers: 14 decimal digits, "YYYYMMDD" followed by a six-digit sequence. The
// value grows as one number, so a day that passes 999999 records runs into the date digits.
namespace historypointer {

constexpr int Width = 14;

// Today's first pointer: "YYYYMMDD" + "000001".
QByteArray FirstOfDay(const QDate &day);
// The numeric value of a well-formed pointer (exactly 14 digits), or -1.
qint64 Value(const QByteArray &text);
// The value as 14-digit text (zero-padded; wider values keep all their digits).
QByteArray Text(qint64 value);
// The pointer after `text`; a malformed text counts as `fallback`, which is returned as is.
QByteArray Next(const QByteArray &text, const QByteArray &fallback);

}  // namespace historypointer

// "MM/DD/YYYY" -> "YYMMDD" (12/15/2024 gives 241215). Shorter texts give what their
// characters allow; an empty date gives an empty key.
QString HistoryDateKey(const QString &mmddyyyy);

// The nightly archive keeps records dated after this day: the same day of the previous
// month, except that the 31st becomes the 1st; where that day does not exist (29 and
// 30 March) the last day of February is taken, so no record of the current month goes.
QDate ArchiveCutoff(const QDate &today);
