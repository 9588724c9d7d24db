#include "history/HistoryTable.h"
#include "history/WalIndex.h"
#include <QElapsedTimer>
#include <QSqlError>
#include <QVariant>
#include <atomic>
#include <limits>

namespace {
std::atomic<int> connectionSerial{0};

QByteArray TrimmedBytes(const QVariant &v)
{
    return v.toByteArray().trimmed();
}

qint64 MonotonicMs()
{
    static const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t.elapsed();
}
}  // namespace

HistoryTable::HistoryTable(QString path)
    : path_(std::move(path)),
      connection_(QStringLiteral("history-%1").arg(connectionSerial.fetch_add(1)))
{
}

HistoryTable::HistoryTable(PostgresTarget target)
    : pg_(std::move(target)),
      connection_(QStringLiteral("history-%1").arg(connectionSerial.fetch_add(1)))
{
}

HistoryTable::~HistoryTable() { close(); }

QString HistoryTable::location() const
{
    return pg_ ? QStringLiteral("PostgreSQL ") + pg_->describe() : path_;
}

bool HistoryTable::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(sql))
        return fail(q);
    return true;
}

bool HistoryTable::fail(const QSqlQuery &q)
{
    return fail(q.lastError().text());
}

bool HistoryTable::fail(const QString &error)
{
    if (pg_) {
        lastError_ = pg_->redact(error);
        lost_ = true;
    } else
        lastError_ = error;
    return false;
}

QSqlQuery HistoryTable::query(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(sql);
    return q;
}

bool HistoryTable::open()
{
    if (open_ && !lost_)
        return true;
    close();
    if (!(pg_ ? openPostgres() : openSqlite())) {
        close();
        return false;
    }
    return true;
}

bool HistoryTable::openPostgres()
{
    if (!pg_->valid())
        return fail(QStringLiteral("unusable connection string: ") + pg_->error);
    if (!PostgresTarget::driverAvailable())
        return fail(PostgresTarget::missingDriverText());
    {
        QSqlDatabase db = pg_->addDatabase(connection_);
        if (!db.open())
            return fail(db.lastError().text());
        open_ = true;
        lost_ = false;
    }
    // The file's promise: a commit survives a crash of this process once it returns, and
    // does not wait for a disk sync. PostgreSQL keeps that promise without syncing each
    // commit (its own crash may lose the last fraction of a second). A site that chose a
    // stricter setting for the database or role (synchronous replication) keeps it.
    QSqlQuery source = query(QStringLiteral("SELECT source FROM pg_settings WHERE name = 'synchronous_commit'"));
    if (!source.exec() || !source.next())
        return fail(source);
    const bool chosen = source.value(0).toString() != QLatin1String("default");
    source.finish();
    if (!chosen && !exec(QStringLiteral("SET synchronous_commit TO off")))
        return false;
    return migratePostgres();
}

bool HistoryTable::openSqlite()
{
    {
        QSqlDatabase db = QSqlDatabase::contains(connection_) ? QSqlDatabase::database(connection_, false)
                                                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path_);
        // The checkpointer holds the writer's lock for the last frames of a fold (about a
        // millisecond): a commit waits that out rather than leave its records unstored
        // past the turn. Another process that holds the file longer costs the loop at most
        // this long per try; the commit is then retried later.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(LockWaitMs));
        if (!db.open()) {
            lastError_ = db.lastError().text();
            return false;
        }
        open_ = true;
        lost_ = false;
    }
    // WAL with synchronous=NORMAL: a committed transaction is in the log before the call
    // returns, so a killed process loses nothing it was told was stored. A commit never
    // folds the log into the file (that syncs the disk): the checkpointer thread does.
    bool ok = exec(QStringLiteral("PRAGMA journal_mode=WAL")) && exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
                    && exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"))
                    // A log that starts over keeps its file, so the header sync that
                    // follows is a plain data sync; only one grown far past the fold size
                    // is cut back.
                    && exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(4 * checkpointLimits_.foldBytes))
                    && migrate();
    if (!ok)
        return false;
    walCheckedMs_ = loopFoldMs_ = -1;
    walBehind_ = false;
    checkpointer_ = std::make_unique<WalCheckpointer>(path_, checkpointLimits_, checkpointObserver_);
    checkpointer_->start();
    return true;
}

void HistoryTable::watchWal()
{
    if (pg_)
        return;
    // A clock read per write, a read of the wal-index a few times a second.
    const qint64 now = MonotonicMs();
    if (walCheckedMs_ >= 0 && now - walCheckedMs_ < walBounds_.checkMs)
        return;
    walCheckedMs_ = now;
    WalState state;
    if (!walIndex_)
        walIndex_ = std::make_unique<WalIndex>(path_);
    const qint64 size = walIndex_->read(state) ? state.bytes() : 0;
    if (size <= walBounds_.maxBytes) {
        if (walBehind_ && now - loopFoldMs_ >= walBounds_.recoveredMs) {
            walBehind_ = false;
            if (walWatcher_)
                walWatcher_(false);
        }
        return;
    }
    // Synced here, on the loop, rather than let the log grow without limit. Busy (the
    // checkpointer is at it) returns at once.
    QSqlQuery q = query(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    q.exec();
    q.finish();
    loopFoldMs_ = now;
    if (!walBehind_) {
        walBehind_ = true;
        if (walWatcher_)
            walWatcher_(true);
    }
}

void HistoryTable::close()
{
    // The thread first: the connection closed last folds what is left and removes the log.
    checkpointer_.reset();
    walIndex_.reset();
    for (auto &q : insertQueries_)
        q.reset();
    pageQuery_.reset();
    reserveQuery_.reset();
    if (QSqlDatabase::contains(connection_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
    open_ = false;
    lost_ = false;
}

namespace {
// The table as version 2 makes it. RecNo aliases the rowid, so rowid still names it.
const char kCreateTable[] = "CREATE TABLE X_HISTORY (RecNo INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "Pointer TEXT NOT NULL DEFAULT '', Data BLOB NOT NULL DEFAULT x'', "
                            "Date TEXT NOT NULL DEFAULT '', Time TEXT NOT NULL DEFAULT '')";
const char kCreateIndex[] = "CREATE INDEX IF NOT EXISTS pointer ON X_HISTORY(Pointer)";
const char kCreateReserve[] = "CREATE TABLE IF NOT EXISTS X_POINTER_RESERVE ("
                              "Id INTEGER PRIMARY KEY CHECK (Id = 1), Reserved INTEGER NOT NULL)";
}  // namespace

bool HistoryTable::migrate()
{
    const int version = schemaVersion();
    if (version < 0)
        return false;
    if (version > SchemaVersion) {
        lastError_ = QStringLiteral("history file of a newer version (%1)").arg(version);
        return false;
    }
    QSqlQuery probe = query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'X_HISTORY'"));
    if (!probe.exec() || !probe.next())
        return fail(probe);
    const bool exists = probe.value(0).toInt() > 0;
    probe.finish();
    if (exists && version >= SchemaVersion)
        return true;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) {
        lastError_ = db.lastError().text();
        return false;
    }
    // A file without the table is new; one with it and an older version is upgraded.
    const bool ok = (exists ? upgradeFromVersion1() : exec(QLatin1String(kCreateTable)))
                    && exec(QLatin1String(kCreateIndex)) && exec(QLatin1String(kCreateReserve))
                    && exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion));
    if (!ok || !db.commit()) {
        if (ok)
            lastError_ = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

namespace {
// The same table in PostgreSQL. Pointers compare byte by byte, whatever the database's
// collation: the pointer rules order them as digit strings.
const char *const kCreatePostgres[] = {
    "CREATE TABLE IF NOT EXISTS X_HISTORY (RecNo BIGSERIAL PRIMARY KEY, "
    "Pointer TEXT COLLATE \"C\" NOT NULL DEFAULT '', Data BYTEA NOT NULL DEFAULT ''::bytea, "
    "Date TEXT NOT NULL DEFAULT '', Time TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS pointer ON X_HISTORY(Pointer)",
    "CREATE TABLE IF NOT EXISTS X_POINTER_RESERVE (Id INTEGER PRIMARY KEY CHECK (Id = 1), Reserved BIGINT NOT NULL)",
};
// Serialises the setup of two servers that open the same new database at once.
constexpr qint64 kMigrationLock = 0x526f616477697365;  // "Roadwise"
}  // namespace

bool HistoryTable::migratePostgres()
{
    // A database already at this version needs no rights beyond reading and writing rows.
    const int version = schemaVersion();
    if (version < 0)
        return false;
    if (version > SchemaVersion)
        return fail(QStringLiteral("history database of a newer version (%1)").arg(version));
    if (version == SchemaVersion)
        return true;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return fail(db.lastError().text());
    QSqlQuery lock = query(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
    lock.addBindValue(kMigrationLock);
    bool ok = lock.exec() && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS X_SCHEMA (Version INTEGER NOT NULL)"));
    if (!ok && lock.lastError().isValid())
        fail(lock);
    lock.finish();
    for (const char *sql : kCreatePostgres)
        ok = ok && exec(QLatin1String(sql));
    ok = ok && exec(QStringLiteral("DELETE FROM X_SCHEMA"))
         && exec(QStringLiteral("INSERT INTO X_SCHEMA (Version) VALUES (%1)").arg(SchemaVersion));
    if (ok && !db.commit())
        ok = fail(db.lastError().text());
    if (!ok)
        db.rollback();
    return ok;
}

bool HistoryTable::upgradeFromVersion1()
{
    // SQLite cannot add AUTOINCREMENT to a table: the records move to a new one under
    // their own record numbers, which also starts its sequence at the highest of them.
    return exec(QStringLiteral("ALTER TABLE X_HISTORY RENAME TO X_HISTORY_V1"))
           && exec(QLatin1String(kCreateTable))
           && exec(QStringLiteral("INSERT INTO X_HISTORY (RecNo, Pointer, Data, Date, Time) "
                                  "SELECT rowid, Pointer, Data, Date, Time FROM X_HISTORY_V1 ORDER BY rowid"))
           && exec(QStringLiteral("DROP TABLE X_HISTORY_V1"));
}

qint64 HistoryTable::reservedPointer()
{
    QSqlQuery q = query(QStringLiteral("SELECT Reserved FROM X_POINTER_RESERVE WHERE Id = 1"));
    if (!q.exec())
        return fail(q), -1;
    return q.next() ? q.value(0).toLongLong() : -1;
}

bool HistoryTable::setReservedPointer(qint64 upTo)
{
    if (!isOpen())
        return false;
    if (!reserveQuery_) {
        reserveQuery_.emplace(QSqlDatabase::database(connection_, false));
        if (!reserveQuery_->prepare(QStringLiteral("INSERT INTO X_POINTER_RESERVE (Id, Reserved) VALUES (1, ?) "
                                                       "ON CONFLICT (Id) DO UPDATE SET Reserved = excluded.Reserved"))) {
            fail(*reserveQuery_);
            reserveQuery_.reset();
            return false;
        }
    }
    QSqlQuery &q = *reserveQuery_;
    q.bindValue(0, upTo);
    const bool ok = q.exec();
    if (!ok)
        fail(q);
    q.finish();
    return ok;
}

int HistoryTable::schemaVersion()
{
    if (pg_) {
        QSqlQuery probe = query(QStringLiteral("SELECT to_regclass('x_schema') IS NOT NULL"));
        if (!probe.exec() || !probe.next())
            return fail(probe), -1;
        if (!probe.value(0).toBool())
            return 0;
        QSqlQuery q = query(QStringLiteral("SELECT coalesce(max(Version), 0) FROM X_SCHEMA"));
        return q.exec() && q.next() ? q.value(0).toInt() : (fail(q), -1);
    }
    QSqlQuery q = query(QStringLiteral("PRAGMA user_version"));
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

bool HistoryTable::insertRows(const HistoryRow *rows, int shift)
{
    const int n = 1 << shift;
    std::optional<QSqlQuery> &prepared = insertQueries_[size_t(shift)];
    if (!prepared) {
        QStringList values;
        for (int i = 0; i < n; ++i)
            values << QStringLiteral("(?, ?, ?, ?)");
        prepared.emplace(QSqlDatabase::database(connection_, false));
        if (!prepared->prepare(QStringLiteral("INSERT INTO X_HISTORY (Pointer, Data, Date, Time) VALUES ")
                               + values.join(QLatin1Char(',')))) {
            fail(*prepared);
            prepared.reset();
            return false;
        }
    }
    QSqlQuery &q = *prepared;
    for (int i = 0; i < n; ++i) {
        const HistoryRow &r = rows[i];
        q.bindValue(4 * i, QString::fromLatin1(r.pointer));
        q.bindValue(4 * i + 1, r.data.isNull() ? QByteArray("") : r.data);
        q.bindValue(4 * i + 2, QString::fromLatin1(r.date));
        q.bindValue(4 * i + 3, QString::fromLatin1(r.time));
    }
    const bool ok = q.exec();
    if (!ok)
        fail(q);
    q.finish();
    return ok;
}

bool HistoryTable::append(const QByteArray &pointer, const QByteArray &data, const QByteArray &date,
                          const QByteArray &time)
{
    const HistoryRow row{0, pointer, date, time, data};
    if (!isOpen() || !insertRows(&row, 0))
        return false;
    watchWal();
    return true;
}

bool HistoryTable::appendAll(const std::vector<HistoryRow> &rows, size_t *stored)
{
    if (stored)
        *stored = 0;
    if (!isOpen())
        return false;
    if (rows.empty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const bool oneTransaction = !pg_;
    if (oneTransaction && !db.transaction())
        return fail(db.lastError().text());
    const size_t n = rows.size();
    for (size_t i = 0; i < n;) {
        int shift = MaxInsertShift;
        while ((size_t(1) << shift) > n - i)
            --shift;
        if (!insertRows(&rows[i], shift)) {
            if (oneTransaction)
                db.rollback();
            else if (stored)
                *stored = i;
            return false;
        }
        i += size_t(1) << shift;
    }
    if (oneTransaction && !db.commit()) {
        fail(db.lastError().text());
        db.rollback();
        return false;
    }
    if (stored)
        *stored = n;
    watchWal();
    return true;
}

qint64 HistoryTable::highestPointer()
{
    // Walks the index from the top; the length test skips hand-made odd keys.
    QSqlQuery q = query(QStringLiteral("SELECT Pointer FROM X_HISTORY WHERE Pointer BETWEEN '00000000000000' AND "
                                       "'99999999999999' AND length(Pointer) = 14 ORDER BY Pointer DESC LIMIT 64"));
    if (!q.exec())
        return fail(q), -1;
    while (q.next()) {
        const QByteArray p = q.value(0).toByteArray();
        bool digits = true;
        for (char c : p)
            digits = digits && c >= '0' && c <= '9';
        if (digits)
            return p.toLongLong();
    }
    return -1;
}

std::optional<HistoryRow> HistoryTable::first()
{
    const QList<HistoryRow> rows = page(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 1);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

qint64 HistoryTable::lastRecNo()
{
    QSqlQuery q = query(QStringLiteral("SELECT coalesce(max(RecNo), 0) FROM X_HISTORY"));
    return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
}

qint64 HistoryTable::count(qint64 after, qint64 upTo)
{
    QSqlQuery q = query(QStringLiteral("SELECT count(*) FROM X_HISTORY WHERE RecNo > ? AND RecNo <= ?"));
    q.addBindValue(after);
    q.addBindValue(upTo);
    return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
}

std::optional<qint64> HistoryTable::findPointer(const QByteArray &pointer)
{
    QSqlQuery q = query(QStringLiteral("SELECT RecNo FROM X_HISTORY WHERE Pointer = ? ORDER BY RecNo LIMIT 1"));
    q.addBindValue(QString::fromLatin1(pointer));
    if (q.exec() && q.next())
        return q.value(0).toLongLong();
    return std::nullopt;
}

std::optional<qint64> HistoryTable::firstAbove(const QByteArray &pointer)
{
    QSqlQuery q = query(QStringLiteral("SELECT RecNo FROM X_HISTORY WHERE Pointer > ? ORDER BY Pointer, RecNo LIMIT 1"));
    q.addBindValue(QString::fromLatin1(pointer));
    if (q.exec() && q.next())
        return q.value(0).toLongLong();
    return std::nullopt;
}

QList<HistoryRow> HistoryTable::page(qint64 after, qint64 upTo, int limit)
{
    QList<HistoryRow> rows;
    if (!isOpen())
        return rows;
    // Prepared once: a replay reads a million records a page at a time. The text fields
    // come as their stored bytes, sparing a round trip through UTF-16 per field.
    if (!pageQuery_) {
        pageQuery_.emplace(QSqlDatabase::database(connection_, false));
        pageQuery_->setForwardOnly(true);
        const QString fields = pg_ ? QStringLiteral("RecNo, Pointer, Date, Time, Data")
                                   : QStringLiteral("RecNo, CAST(Pointer AS BLOB), CAST(Date AS BLOB), "
                                                    "CAST(Time AS BLOB), Data");
        if (!pageQuery_->prepare(QStringLiteral("SELECT ") + fields
                                 + QStringLiteral(" FROM X_HISTORY WHERE RecNo > ? AND RecNo <= ? "
                                                  "ORDER BY RecNo LIMIT ?"))) {
            fail(*pageQuery_);
            pageQuery_.reset();
            return rows;
        }
    }
    QSqlQuery &q = *pageQuery_;
    q.bindValue(0, after);
    q.bindValue(1, upTo);
    q.bindValue(2, limit);
    if (!q.exec()) {
        fail(q);
        q.finish();
        return rows;
    }
    rows.reserve(limit);
    while (q.next()) {
        HistoryRow r;
        r.recNo = q.value(0).toLongLong();
        r.pointer = TrimmedBytes(q.value(1));
        r.date = TrimmedBytes(q.value(2));
        r.time = TrimmedBytes(q.value(3));
        r.data = q.value(4).toByteArray();
        rows.append(std::move(r));
    }
    // Ends the statement, so no read stays open between calls.
    q.finish();
    return rows;
}

int HistoryTable::deleteBlankPointers(qint64 from, qint64 to)
{
    QSqlQuery q = query(QStringLiteral("DELETE FROM X_HISTORY WHERE RecNo BETWEEN ? AND ? "
                                       "AND trim(coalesce(Pointer, '')) = ''"));
    q.addBindValue(from);
    q.addBindValue(to);
    if (!q.exec())
        return fail(q), -1;
    watchWal();
    return q.numRowsAffected();
}

int HistoryTable::deleteDatedUpTo(qint64 from, qint64 to, const QString &cutoffKey)
{
    // "MM/DD/YYYY" read as "YYYYMMDD"; a blank or short Date gives a key that sorts low.
    QSqlQuery q = query(QStringLiteral(
        "DELETE FROM X_HISTORY WHERE RecNo BETWEEN ? AND ? AND "
        "(substr(trim(coalesce(Date, '')), 7, 4) || substr(trim(coalesce(Date, '')), 1, 2) || "
        "substr(trim(coalesce(Date, '')), 4, 2)) <= ?"));
    q.addBindValue(from);
    q.addBindValue(to);
    q.addBindValue(cutoffKey);
    if (!q.exec())
        return fail(q), -1;
    watchWal();
    return q.numRowsAffected();
}
