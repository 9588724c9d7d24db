#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>
#include "history/HistoryTable.h"

class ServerCore;
class BackfillService;

// The history archive of every report, each under its 14-digit pointer, kept in the
// SQLite file "history.db" of the data folder (table X_HISTORY).
//
// The pointer lives in memory and the table is its authority: at open, the next pointer is
// raised above the highest stored one, so a pointer is never handed out twice, whatever
// "ASCII_INDEX" in [Database] says after a crash. That key is still written, shortly after
// each change (a few times a second at most) and at a clean end.
//
// Appends are never dropped: replay, purge and archive work in short slices between
// events and never hold the table, so reports keep arriving and being stored meanwhile.
class HistoryDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int PointerSaveDelayMs = 250;
    // Records handled per slice of the nightly walks; each slice is one short statement.
    static constexpr int MaintenanceSlice = 2000;

    explicit HistoryDatabase(ServerCore &core);
    ~HistoryDatabase() override;

    // The pointer the next record will get ("YYYYMMDD" + six-digit sequence).
    QByteArray GetHistoryPointer();
    // Advances the pointer by one (a carry runs into the date digits).
    void NextHistoryPointer();
    // Stores the payload under the current pointer, then advances the pointer. When the
    // history file cannot be opened, nothing is stored and the pointer stays.
    //
    // The appends of one turn of the event loop (one burst of arrivals) share a transaction,
    // committed as soon as the turn ends, or at once when the burst reaches MaxBurst. A
    // commit per report would cap the throughput at the file's pace; a burst's records are
    // durable against a crash of the process once its turn is over. A commit that fails
    // (the file locked by another program, the disk full) is retried; nothing is dropped
    // unless MaxPending records pile up.
    void AddHistoryRecord(const QByteArray &payload);
    // Commits the appends still waiting for the end of their burst; true when none wait.
    bool CommitHistory();
    static constexpr int MaxBurst = 500;
    static constexpr int MaxPending = 100000;
    static constexpr int CommitRetryMs = 1000;

    // At start: a stored pointer of another day restarts at today's first pointer.
    void CheckHistoryPointerDate();
    // Opens the history file (creating it when missing) and raises the pointer above the
    // highest stored; false when it cannot be opened.
    bool code4initVB();
    // Releases the file; the pointer is saved first.
    void code4initUndo();
    QCoro::Task<> PurgeBlankHistory();
    QCoro::Task<> ArchiveHistory();

    // The table, opened on first use, with every pending append committed; null when it
    // cannot be opened.
    HistoryTable *table();
    QString filePath() const;
    BackfillService &backfill() { return *backfill_; }

    // Set only inside a single synchronous table step, never across a wait: the serial
    // poll, which skips while it is set, is never held back by history work.
    bool historyBusy = false;
    // Set while the archive walk runs; the nightly schedule starts nothing meanwhile.
    bool historyArchiving = false;

    // Writes "ASCII_INDEX" now if it changed since the last write.
    void savePointer();

private:
    struct SliceWalk {
        qint64 deleted = 0;
        bool failed = false;  // a statement failed or the table closed
        bool gone = false;    // this object was destroyed during a wait
    };
    // Runs step over from..end in slices sized to stay far below the 50 ms budget.
    QCoro::Task<SliceWalk> deleteInSlices(qint64 from, qint64 end,
                                          std::function<int(HistoryTable &, qint64, qint64)> step);
    HistoryTable *openTable();
    void loadPointer();
    void setPointer(const QByteArray &p);
    void raiseAboveStored();
    QByteArray todaysFirst() const;

    ServerCore &core_;
    std::unique_ptr<HistoryTable> table_;
    std::unique_ptr<BackfillService> backfill_;
    QByteArray pointer_;
    bool pointerLoaded_ = false;
    bool pointerDirty_ = false;
    QTimer pointerSave_;
    // Appends of the current burst, in pointer order, not yet committed.
    std::vector<HistoryRow> pending_;
    QTimer commit_;
    bool commitFailing_ = false;
    qint64 lastOpenAttemptMs_ = -1;
    bool maintenanceRunning_ = false;
};
