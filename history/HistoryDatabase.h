#pragma once
#include <QCoroTask>
#include <QObject>

class ServerCore;

// The history archive of every report. Placeholder: the history work fills these
// operations (pointer, append, nightly archive and purge).
class HistoryDatabase : public QObject {
    Q_OBJECT
public:
    explicit HistoryDatabase(ServerCore &core);

    void CheckHistoryPointerDate();
    bool code4initVB();  // opens the archive; false when it cannot be opened
    QCoro::Task<> PurgeBlankHistory();
    QCoro::Task<> ArchiveHistory();

    bool historyBusy = false;
    bool historyArchiving = false;

private:
    ServerCore &core_;
};
