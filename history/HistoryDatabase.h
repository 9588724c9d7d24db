#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "core/Links.h"
#include "core/Settings.h"
#include "history/HistoryTable.h"
#include "history/ServerProbe.h"

class CoreState;
class BackfillService;

// The history archive of every report, each under its 14-digit pointer, kept in the
// SQLite file "history.db" of the data folder (table X_HISTORY), or, when [History] Server
// names one, in a PostgreSQL database under the same rules.
//
// A PostgreSQL database that cannot be reached (down, unreachable, refusing us) is waited
// for: appends wait in memory (bounded by count and by bytes) and are written once it
// answers again, in order; it is tried again every CommitRetryMs. One error line tells
// when it stops answering, one when writing goes on. A SQLite file that cannot be opened
// at all stores nothing, as there is nothing to wait for.
//
// The pointer lives in memory and the history file is its authority. Pointers are reserved
// ahead in blocks, as database sequences do: the end of the block is committed to the file
// before any pointer of the block is handed out, and at open the next pointer is raised
// above the highest stored and the highest reserved one. So a pointer a client was shown
// is never handed out again, even after the process was killed before its record was
// stored (the rest of that block is skipped: gaps, never reuse). A clean end gives the
// unused rest of the block back. "ASCII_INDEX" in [Database] is still written, shortly
// after a change but at most once every PointerSaveGapMs (each write syncs the disk on the
// event loop), and at a clean end.
//
// When the file refuses the reservation (locked by another program, disk full), the block
// is reserved in the settings file instead: "ASCII_INDEX" then holds the end of the block
// plus one until the file takes reservations again. Only when neither can be written do
// pointers go on beyond the reservation, with an error line, retried every second.
//
// Appends are never dropped: replay, purge and archive work in short slices between
// events and never hold the table, so reports keep arriving and being stored meanwhile.
// The archive and the purge never delete under a running replay: they wait for it to end
// (new replays are refused meanwhile), so a replay sends exactly the records it counted.
class HistoryDatabase : public QObject, public HistoryLink {
    Q_OBJECT
public:
    static constexpr int PointerSaveDelayMs = 250;
    static constexpr int PointerSaveGapMs = 5000;
    // Pointers reserved at once: the block doubles while blocks last under a second and
    // halves when one lasts over a minute, so a reservation commit stays rare at any rate
    // and a crash skips few pointers at a slow one. A block never runs past the end of the
    // day its first pointer belongs to.
    static constexpr qint64 MinReserveBlock = 1000;
    static constexpr qint64 MaxReserveBlock = 100000;
    // Records handled per slice of the nightly walks; each slice is one short statement.
    static constexpr int MaintenanceSlice = 2000;

    explicit HistoryDatabase(CoreState &core);
    ~HistoryDatabase() override;

    // The pointer the next record will get ("YYYYMMDD" + six-digit sequence).
    QByteArray GetHistoryPointer() override;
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
    void AddHistoryRecord(const QByteArray &payload) override;
    // Commits the appends still waiting for the end of their burst; true when none wait.
    bool CommitHistory();
    static constexpr int MaxBurst = 500;
    static constexpr int MaxPending = 100000;
    static constexpr qint64 MaxPendingBytes = 64LL << 20;
    static constexpr int CommitRetryMs = 1000;
    static constexpr int QuickRetryMs = 5;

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
    // True when the history goes to a PostgreSQL database.
    bool usesServer();
    // Appends waiting to be written.
    size_t pendingCount() const { return pending_.size(); }
    BackfillService &backfill() { return *backfill_; }

    // Set only inside a single synchronous table step, never across a wait: the serial
    // poll, which skips while it is set, is never held back by history work.
    bool historyBusy = false;
    // Set while the archive walk runs or waits for a replay; the nightly schedule starts
    // nothing meanwhile.
    bool historyArchiving = false;

    // Writes "ASCII_INDEX" now if it changed since the last write.
    void savePointer(bool queued = false);
    // The highest pointer reserved for handing out, -1 when none is.
    qint64 reservedPointer() const { return reserved_; }
    // True while the nightly archive or purge runs or waits to run.
    bool maintenanceRunning() const { return maintenanceRunning_; }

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
    std::unique_ptr<HistoryTable> makeTable();
    // False while a database server that did not answer has not answered a knock yet.
    bool readyToConnect();
    // One error line when the store stops taking records, one when it takes them again.
    void storeFailing(const QString &why);
    void storeRecovered();
    QString notOpenText();
    // Drops the oldest waiting appends beyond MaxPending or MaxPendingBytes.
    void trimPending();
    // Holds every waiting and deleting step back while a replay runs, so that what a
    // replay counted is what it sends. False when this object went away meanwhile.
    QCoro::Task<bool> waitForReplays();
    void loadPointer();
    void setPointer(qint64 value);
    void schedulePointerSave();
    void raiseAboveStored();
    // Makes sure the current pointer lies in a durable reservation.
    void ensureReserved();
    bool reserveFrom(qint64 first);
    void releaseReservation();
    QByteArray todaysFirst() const;

    CoreState &core_;
    std::unique_ptr<HistoryTable> table_;
    std::unique_ptr<BackfillService> backfill_;
    QByteArray pointer_;
    qint64 pointerValue_ = -1;  // pointer_ as a number
    bool pointerLoaded_ = false;
    qint64 reserved_ = -1;
    bool reservedInSettings_ = false;
    // Where the reservation went when the history file refused it; an error line tells
    // of each change.
    enum class ReserveTrouble { None, InSettings, Failing };
    ReserveTrouble reserveTrouble_ = ReserveTrouble::None;
    bool reserveTroubleLogged_ = false;
    qint64 reserveBlock_ = MinReserveBlock;
    qint64 blockReservedAtMs_ = -1;
    qint64 lastReserveFailureMs_ = -1;
    bool pointerDirty_ = false;
    QTimer pointerSave_;
    qint64 lastPointerSaveMs_ = -1;
    // Appends of the current burst, in pointer order, not yet committed.
    std::vector<HistoryRow> pending_;
    qint64 pendingBytes_ = 0;
    // [History] Server, read at the first open.
    std::optional<HistorySettings> location_;
    std::optional<PostgresTarget> target_;
    ServerProbe probe_;
    bool knockFirst_ = false;
    QTimer commit_;
    bool commitFailing_ = false;
    bool quickRetried_ = false;
    qint64 lastOpenAttemptMs_ = -1;
    bool maintenanceRunning_ = false;
};
