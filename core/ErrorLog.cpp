/*
 * Keeps the error-log window list and appends each line to the error file. Lines are held back
 * from the file during startup, and skipped when file logging is off. The window always gets the
 * line first, newest at the top.
 */
#include "core/ErrorLog.h"
#include "core/Clock.h"
#include <QFile>
#include <utility>

ErrorLog::ErrorLog(const Clock &clock, QObject *parent)
    : QObject(parent), clock_(clock),
      window_(QStringLiteral("List1"), QStringLiteral("Error Log"), WindowLines, this)
{
}

QString ErrorLog::stamp() const
{
    const QDateTime now = clock_.now();
    return DateText(now) + QLatin1Char(' ') + TimeText(now);
}

void ErrorLog::LogFailure(const QString &what)
{
    LogError(stamp() + QLatin1String("  ") + what);
}

void ErrorLog::LogError(const QString &text)
{
    window_.insertFirst(text);
    if (holding_) {
        // While held, at most WindowLines lines wait for the file; later ones reach the window but
        // never the file.
        if (held_.size() < WindowLines)
            held_.append(text);
        return;
    }
    appendToFile(text);
}

void ErrorLog::holdFileLines() { holding_ = true; }

void ErrorLog::releaseFileLines()
{
    holding_ = false;
    // exchange empties held_ before writing, so the held lines are cleared whether or not the file
    // accepts them.
    const QStringList lines = std::exchange(held_, {});
    for (const QString &text : lines)
        appendToFile(text);
}

// Every step that fails is skipped: the caller never learns of it.
void ErrorLog::appendToFile(const QString &text) const
{
    // Lines skipped here are not kept for later, unlike held ones.
    if (logErrors_ == 0 || errorFile_.isEmpty())
        return;
    QFile file(errorFile_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray bytes = text.toLatin1();
    // Received data ends with LF CR; the file keeps one line per entry.
    if (bytes.endsWith('\r'))
        bytes.chop(2);
    // Each entry ends with CR LF in the file.
    bytes.append("\r\n");
    file.write(bytes);
}
