#pragma once
#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>
#include "history/PostgresTarget.h"
#include "history/WalCheckpointer.h"

class WalIndex;

// One stored history record. recNo is the record number: records are numbered in the
// order they were appended, which is also their pointer order.
struct HistoryRow {
    qint64 recNo = 0;
    QByteArray pointer;
    QByteArray date;
    QByteArray time;
    QByteArray data;
};

// The X_HISTORY table, in its SQLite file or in a PostgreSQL database: Pointer, Data (bytes
// kept exactly), Date, Time, RecNo as the record number, index "pointer" on Pointer. The
// file, table and index are created when missing. Every call is short: no statement or
// transaction stays open between calls, so a caller may interleave appends with long
// walks in slices.
//
// Schema versions (SQLite: PRAGMA user_version; PostgreSQL: table X_SCHEMA), each older
// store upgraded in place at open:
//   1  record number = plain rowid (SQLite hands a deleted top number out again)
//   2  RecNo INTEGER PRIMARY KEY AUTOINCREMENT (PostgreSQL: BIGSERIAL), so a number is
//      never reused, even after the table was emptied; table X_POINTER_RESERVE holds the
//      pointer reservation. A PostgreSQL database starts at version 2.
//
// In PostgreSQL a failed statement most likely means a lost connection (the server
// stopped, the network went): the table then counts as closed, and the next open()
// connects afresh. The write-ahead-log upkeep below is SQLite's alone.
class HistoryTable {
public:
    static constexpr int SchemaVersion = 2;
    // The longest a statement on the file waits for another connection's lock.
    static constexpr int LockWaitMs = 20;

    explicit HistoryTable(QString path);
    explicit HistoryTable(PostgresTarget target);
    ~HistoryTable();
    HistoryTable(const HistoryTable &) = delete;
    HistoryTable &operator=(const HistoryTable &) = delete;

    // Opens (creating when missing); false when the file cannot be opened or set up.
    bool open();
    bool isOpen() const { return open_ && !lost_; }
    bool isPostgres() const { return pg_.has_value(); }
    // Where the records are, for error lines: the file, or the database without password.
    QString location() const;
    void close();
    const QString &path() const { return path_; }
    QString lastError() const { return lastError_; }

    // The write-ahead log is folded into the file by a WalCheckpointer thread, never inside
    // a commit. Should the log still pass maxBytes (folds cannot keep up, or another
    // program holds a read open), this connection folds it itself after its writes, at
    // most every checkMs, and tells the watcher once; and once more when no such fold was
    // needed for recoveredMs.
    struct WalBounds {
        qint64 maxBytes = 256LL << 20;
        int checkMs = 250;
        int recoveredMs = 60000;
    };
    void setWalBounds(const WalBounds &bounds) { walBounds_ = bounds; }
    const WalBounds &walBounds() const { return walBounds_; }
    using WalWatcher = std::function<void(bool fallingBehind)>;
    void setWalWatcher(WalWatcher watcher) { walWatcher_ = std::move(watcher); }
    // Both take effect at the next open.
    void setCheckpointLimits(const WalCheckpointer::Limits &limits) { checkpointLimits_ = limits; }
    void setCheckpointObserver(WalCheckpointer::Observer observer) { checkpointObserver_ = std::move(observer); }

    // One record in its own transaction: once this returns true the record survives a
    // crash of the process (write-ahead log; synchronous=NORMAL).
    bool append(const QByteArray &pointer, const QByteArray &data, const QByteArray &date,
                const QByteArray &time);
    // Every row (recNo ignored), in order. In the file one transaction: all are stored or,
    // on failure, none. In PostgreSQL each statement of up to 2^MaxInsertShift rows
    // commits on its own (a transaction around them would cost two more round trips to
    // the server); stored, when given, tells how many of the first rows are in.
    bool appendAll(const std::vector<HistoryRow> &rows, size_t *stored = nullptr);

    // Highest well-formed (14-digit) pointer stored, or -1.
    qint64 highestPointer();
    // The first record in record-number order.
    std::optional<HistoryRow> first();
    // Highest record number, 0 when the table is empty.
    qint64 lastRecNo();
    // Records with after < recNo <= upTo.
    qint64 count(qint64 after, qint64 upTo);
    // Record number of the record stored under exactly this pointer.
    std::optional<qint64> findPointer(const QByteArray &pointer);
    // Record number of the first record, in pointer order, whose pointer is greater.
    std::optional<qint64> firstAbove(const QByteArray &pointer);
    // Up to `limit` records with after < recNo <= upTo, in record order.
    QList<HistoryRow> page(qint64 after, qint64 upTo, int limit);

    // Deletes, among records from..to (inclusive), those whose Pointer is blank; the
    // number deleted, or -1 on failure.
    int deleteBlankPointers(qint64 from, qint64 to);
    // Deletes, among records from..to (inclusive), those whose Date ("MM/DD/YYYY") is on
    // or before the day whose "YYYYMMDD" is cutoffKey, and those with no usable Date.
    int deleteDatedUpTo(qint64 from, qint64 to, const QString &cutoffKey);

    int schemaVersion();

    // The highest pointer reserved for handing out, or -1 when none was ever reserved.
    qint64 reservedPointer();
    // Stores the reservation (one short transaction); false when the file refuses it.
    bool setReservedPointer(qint64 upTo);

private:
    bool exec(const QString &sql);
    bool migrate();
    bool upgradeFromVersion1();
    bool fail(const QSqlQuery &q);
    bool fail(const QString &error);
    bool openSqlite();
    bool openPostgres();
    bool migratePostgres();
    // 2^shift rows in one statement.
    bool insertRows(const HistoryRow *rows, int shift);
    QSqlQuery query(const QString &sql);
    // After a write: folds the log on this connection while it is over walBounds_.maxBytes.
    void watchWal();

    QString path_;
    std::optional<PostgresTarget> pg_;
    QString connection_;
    bool open_ = false;
    bool lost_ = false;
    QString lastError_;
    // Appends go up to 2^MaxInsertShift rows to a statement, in power-of-two sizes: in
    // PostgreSQL each statement is a round trip to the server. Prepared on first use.
    static constexpr int MaxInsertShift = 8;
    std::array<std::optional<QSqlQuery>, MaxInsertShift + 1> insertQueries_;
    std::optional<QSqlQuery> pageQuery_;
    std::optional<QSqlQuery> reserveQuery_;
    WalCheckpointer::Limits checkpointLimits_;
    WalCheckpointer::Observer checkpointObserver_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
    WalWatcher walWatcher_;
    WalBounds walBounds_;
    std::unique_ptr<WalIndex> walIndex_;
    qint64 walCheckedMs_ = -1;
    qint64 loopFoldMs_ = -1;  // last fold this connection had to do itself
    bool walBehind_ = false;
};
