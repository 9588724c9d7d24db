/*
 * Reads and writes SQLite history files through Qt SQL, separately from the server's own table
 * code. Each call goes through WithDatabase, which opens a connection with its own name to the
 * path, runs the given work on it and removes the connection again. When the file will not open,
 * it returns a value-initialized result. The write creates the X_HISTORY table and its pointer
 * index when missing, the read returns rows in rowid order, and DayOfRecords builds records to
 * write.
 */
#include "tests/kit/HistoryFiles.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <functional>

namespace testkit {

namespace {
// The atomic counter gives every call its own connection name, so no two calls ever share one
// registered QSqlDatabase connection.
std::atomic<int> serial{0};

template <typename F>
auto WithDatabase(const QString &path, F &&work) -> decltype(work(std::declval<QSqlDatabase &>()))
{
    const QString name = QStringLiteral("testkit-history-%1").arg(serial.fetch_add(1));
    using R = decltype(work(std::declval<QSqlDatabase &>()));
    // Value-initialized, R is false, an empty list or an empty QString when the open fails.
    R result{};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open())
            result = work(db);
        // The inner scope destroys db before removeDatabase, because Qt warns when a connection is
        // removed while a handle to it is still alive.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}
}  // namespace

bool WriteHistoryRecords(const QString &path, const QList<StoredRecord> &records)
{
    return WithDatabase(path, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS X_HISTORY (Pointer TEXT NOT NULL DEFAULT '', "
                                   "Data BLOB NOT NULL DEFAULT x'', Date TEXT NOT NULL DEFAULT '', "
                                   "Time TEXT NOT NULL DEFAULT '')")))
            return false;
        if (!q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS pointer ON X_HISTORY(Pointer)")))
            return false;
        // All the inserts commit together; a failed insert rolls back the whole batch.
        db.transaction();
        q.prepare(QStringLiteral("INSERT INTO X_HISTORY (Pointer, Data, Date, Time) VALUES (?, ?, ?, ?)"));
        for (const StoredRecord &r : records) {
            q.bindValue(0, QString::fromLatin1(r.pointer));
            // A null QByteArray is replaced by an empty one, so the NOT NULL Data column gets an
            // empty value instead of NULL.
            q.bindValue(1, r.data.isNull() ? QByteArray("") : r.data);
            q.bindValue(2, QString::fromLatin1(r.date));
            q.bindValue(3, QString::fromLatin1(r.time));
            if (!q.exec()) {
                db.rollback();
                return false;
            }
        }
        return db.commit();
    });
}

QList<StoredRecord> ReadHistoryRecords(const QString &path)
{
    return WithDatabase(path, [](QSqlDatabase &db) {
        QList<StoredRecord> out;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // rowid order is insertion order; the rowid becomes recNo.
        if (!q.exec(QStringLiteral("SELECT rowid, Pointer, Data, Date, Time FROM X_HISTORY ORDER BY rowid")))
            return out;
        while (q.next())
            out.append(StoredRecord{q.value(1).toByteArray(), q.value(2).toByteArray(), q.value(3).toByteArray(),
                                    q.value(4).toByteArray(), q.value(0).toLongLong()});
        return out;
    });
}

QString HistoryIntegrity(const QString &path)
{
    const QString r = WithDatabase(path, [](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA integrity_check")) || !q.next())
            return QStringLiteral("cannot check: ") + q.lastError().text();
        return q.value(0).toString();
    });
    // An empty result means the lambda never ran because the open failed.
    return r.isEmpty() ? QStringLiteral("cannot open") : r;
}

QList<StoredRecord> DayOfRecords(const QByteArray &yyyymmdd, int n, const QByteArray &date)
{
    QList<StoredRecord> out;
    for (int i = 1; i <= n; ++i)
        out.append(StoredRecord{yyyymmdd + QByteArray::number(i).rightJustified(6, '0'),
                                "R" + QByteArray::number(i) + "\n\r", date, "10:00:00", 0});
    return out;
}

}  // namespace testkit
