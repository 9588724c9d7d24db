#pragma once
#include "core/ActivityList.h"
#include <QObject>
#include <QStringList>

class Clock;

// Failures caught by event handlers: the error-log window's list (newest first) and,
// while file logging is on, one line appended to the error file. Never fails its caller.
class ErrorLog : public QObject {
    Q_OBJECT
public:
    static constexpr int WindowLines = 10000;

    ErrorLog(const Clock &clock, QObject *parent = nullptr);

    void LogError(const QString &text);

    // "MM/DD/YYYY HH:MM:SS" of the clock's current time, the prefix callers build their lines on.
    QString stamp() const;
    // The usual handler failure line: date, space, time, two spaces, then what the caller
    // names (label, module and handler, e.g. "RS-232 mod_RX MSK_RX").
    void LogFailure(const QString &what);

    void setLogErrors(int on) { logErrors_ = on; }
    int logErrors() const { return logErrors_; }
    void setErrorFile(const QString &path) { errorFile_ = path; }
    QString errorFile() const { return errorFile_; }

    // While held, lines reach the window at once but wait for the file until release:
    // startup holds them until "Log_Errors" and "Error_File" are loaded, so a line about
    // the settings themselves goes where those settings say, or nowhere.
    void holdFileLines();
    void releaseFileLines();

    ActivityList &windowList() { return window_; }
    const ActivityList &windowList() const { return window_; }

private:
    void appendToFile(const QString &text) const;
    const Clock &clock_;
    ActivityList window_;
    int logErrors_ = 1;
    QString errorFile_;
    bool holding_ = false;
    QStringList held_;
};
