#pragma once
#include <QByteArray>

// One arrival of data on a back-fill connection, taken whole as one request.
struct BackfillRequest {
    enum Kind { Ignored, PointerQuery, DataRequest };
    Kind kind = Ignored;
    QByteArray fromPointer;  // DataRequest: replay every record after this pointer
};

// Characters of a from-pointer that are kept: a text compares with a 14-digit pointer
// as its first 15 characters do.
inline constexpr qsizetype kFromPointerLimit = 32;

// The from-pointer that asks for the whole table.
inline constexpr char kWholeHistoryPointer[] = "20000101000001";

// "?P..." asks for the newest pointer; "?D,from,..." for the records after `from` (the
// text between the first and second comma; missing or empty means the whole table).
// Anything else is ignored.
BackfillRequest ParseBackfillRequest(const QByteArray &arrived);

// "?P" + the pointer of the newest record: the next pointer less one, as a number.
QByteArray PointerAnswer(const QByteArray &nextPointer);
// "?Q," + count + ","
QByteArray CountAnswer(qint64 count);
