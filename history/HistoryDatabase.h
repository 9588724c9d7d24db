#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QObject>

class ServerCore;

// The history archive of every report, each under its 14-digit pointer.
// Placeholder: the history work fills these operations (table, pointer, append, nightly
// archive and purge).
class HistoryDatabase : public QObject {
    Q_OBJECT
public:
    explicit HistoryDatabase(ServerCore &core);

    // The pointer the next record will get ("YYYYMMDD" + six-digit sequence).
    QByteArray GetHistoryPointer();
    // Stores the payload under the current pointer, then advances the pointer.
    void AddHistoryRecord(const QByteArray &payload);

    void CheckHistoryPointerDate();
    bool code4initVB();  // opens the archive; false when it cannot be opened
    QCoro::Task<> PurgeBlankHistory();
    QCoro::Task<> ArchiveHistory();

    bool historyBusy = false;
    bool historyArchiving = false;

private:
    ServerCore &core_;
};
