#include "history/BackfillRequest.h"
#include "history/HistoryPointer.h"

BackfillRequest ParseBackfillRequest(const QByteArray &arrived)
{
    BackfillRequest r;
    if (arrived.startsWith("?P")) {
        r.kind = BackfillRequest::PointerQuery;
    } else if (arrived.startsWith("?D")) {
        r.kind = BackfillRequest::DataRequest;
        const qsizetype first = arrived.indexOf(',');
        const qsizetype second = first < 0 ? -1 : arrived.indexOf(',', first + 1);
        // Only the head of a longer text can matter against 14-digit pointers, and a
        // peer's text is never kept whole.
        if (second > first + 1)
            r.fromPointer = arrived.mid(first + 1, qMin(second - first - 1, kFromPointerLimit));
        else
            r.fromPointer = kWholeHistoryPointer;
    }
    return r;
}

QByteArray PointerAnswer(const QByteArray &nextPointer)
{
    const qint64 v = historypointer::Value(nextPointer);
    return "?P" + QByteArray::number(v > 0 ? v - 1 : 0);
}

QByteArray CountAnswer(qint64 count)
{
    return "?Q," + QByteArray::number(count) + ',';
}
