/*
 * Bounds each traffic line before it is stored, and keeps a line list whose every change is
 * announced by a signal, so a view can mirror it without rereading. add and insertFirst cut the
 * line, signal it, then drop a line from the opposite end when the cap is passed.
 */
#include "core/ActivityList.h"

static QByteArray CutMark(qsizetype fullLength)
{
    return "... [cut, " + QByteArray::number(fullLength) + " bytes]";
}

QString CutLine(const QString &line)
{
    // A 600-character line keeps its first 512 characters and gains "... [cut, 600 bytes]".
    if (line.size() <= MaxLineChars)
        return line;
    return line.left(MaxLineChars) + QLatin1String(CutMark(line.size()));
}

QByteArray CutLine(const QByteArray &line)
{
    if (line.size() <= MaxLineChars)
        return line;
    return line.left(MaxLineChars) + CutMark(line.size());
}

ActivityList::ActivityList(const QString &name, const QString &caption, int maxLines, QObject *parent)
    : QObject(parent), caption_(caption), maxLines_(maxLines)
{
    setObjectName(name);
}

void ActivityList::add(const QString &text)
{
    const QString line = CutLine(text);
    lines_.push_back(line);
    Q_EMIT lineAdded(line);
    // The new line is signalled before the oldest goes, so a view briefly holds one over the cap.
    if (maxLines_ > 0 && int(lines_.size()) > maxLines_)
        removeFirst();
}

void ActivityList::insertFirst(const QString &text)
{
    const QString line = CutLine(text);
    lines_.push_front(line);
    Q_EMIT lineInsertedFirst(line);
    if (maxLines_ > 0 && int(lines_.size()) > maxLines_) {
        lines_.pop_back();
        Q_EMIT lastRemoved();
    }
}

void ActivityList::clear()
{
    lines_.clear();
    Q_EMIT cleared();
}

void ActivityList::removeFirst()
{
    if (lines_.empty())
        return;
    lines_.pop_front();
    Q_EMIT firstRemoved();
}
