/*
 * Records each card transaction as one row, in a local SQLite file or, when a server is
 * configured, in a PostgreSQL table of the same columns plus a serial Id. Each record operation
 * first calls ensureOpen, which opens and migrates the store on demand, so a store that was down
 * is tried again on the next call. Failures go through failed, which reports once and marks the
 * log failing until some call succeeds; a server failure also forces a fresh connection next time.
 * The only card number written is the masked one.
 */
#include "payments/TransactionLog.h"
#include "core/Clock.h"
#include "core/Conversions.h"
#include "payments/CardFields.h"
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace {
// Numbers the connection names so two logs in one process never share a Qt connection.
std::atomic<int> connectionSerial{0};

QString Text(const QByteArray &bytes) { return QString::fromLatin1(bytes); }

// An answer field the gateway left empty is stored as one space.
QString SpaceWhenEmpty(const QByteArray &field) { return field.isEmpty() ? QStringLiteral(" ") : Text(field); }

const char *const kFields =
        "Vehicle TEXT, Sequence TEXT, Reference TEXT, Time TEXT, Date TEXT, Swiped TEXT, CardNumber TEXT, "
        "ExpDate TEXT, Amount TEXT, TransactionData TEXT, Settled TEXT, Response TEXT, Reason TEXT, "
        "TransactionID TEXT, AuthorizationCode TEXT";

// Held while a server creates the tables, so that two servers starting together on one
// database do not both create them.
constexpr qint64 kMigrationLock = 0x5277547848c06701;
}  // namespace

// Nothing is opened here; the first record operation or open does it.
TransactionLog::TransactionLog(QString path, const Clock &clock, Reporter report)
    : path_(std::move(path)),
      clock_(clock),
      report_(std::move(report)),
      connection_(QStringLiteral("transaction-log-%1").arg(connectionSerial.fetch_add(1)))
{
}

TransactionLog::~TransactionLog() { close(); }

QString TransactionLog::location() const { return pg_ ? pg_->describe() : path_; }

// The record of a transaction is the newest one with its vehicle and sequence: both
// repeat over the days. The file has its rowid; the database table a serial Id.
QString TransactionLog::newestRecord() const
{
    // Both forms use the same placeholders, so callers bind :vehicle and :sequence whichever store
    // is in use.
    return pg_ ? QStringLiteral("Id = (SELECT max(Id) FROM Log WHERE Vehicle = :vehicle AND Sequence = :sequence)")
               : QStringLiteral("rowid = (SELECT max(rowid) FROM Log WHERE Vehicle = :vehicle AND Sequence = :sequence)");
}

// The same C-locale format AddLogRecord writes to Date, so the text comparisons in the queries
// match.
QString TransactionLog::today() const { return QLocale::c().toString(clock_.now(), QStringLiteral("MM/dd/yy")); }

bool TransactionLog::failed(const QString &what, const QString &why)
{
    // Only the first failure in a run is reported; server error text passes through redact first.
    if (!failing_ && report_)
        report_(QStringLiteral("Transaction log %1: %2 failed (%3); card transactions go on unrecorded")
                        .arg(location(), what, pg_ ? pg_->redact(why) : why));
    failing_ = true;
    // A server failure makes the next open close and reconnect; a file connection is kept.
    reconnect_ = pg_.has_value();
    return false;
}

void TransactionLog::succeeded()
{
    // Reports recovery once, and only after a failure was reported.
    if (failing_ && report_)
        report_(QStringLiteral("Transaction log %1 works again").arg(location()));
    failing_ = false;
}

bool TransactionLog::run(QSqlQuery &q, const char *what)
{
    if (!q.exec())
        return failed(QLatin1String(what), q.lastError().text());
    return true;
}

bool TransactionLog::open()
{
    // Closing first clears open_, so the code below makes a new connection.
    if (reconnect_)
        close();
    if (open_)
        return true;
    if (!(pg_ ? openPostgres() : openSqlite()))
        return false;
    open_ = true;
    // A migration failure closes the connection, so the next call retries the whole open.
    if (!(pg_ ? migratePostgres() : migrate())) {
        close();
        return false;
    }
    return true;
}

bool TransactionLog::openPostgres()
{
    if (!pg_->valid())
        return failed(QStringLiteral("opening"), QStringLiteral("unusable connection string: ") + pg_->error);
    if (!PostgresTarget::driverAvailable())
        return failed(QStringLiteral("opening"), PostgresTarget::missingDriverText());
    QSqlDatabase db = pg_->addDatabase(connection_);
    if (!db.open())
        return failed(QStringLiteral("opening"), db.lastError().text());
    return true;
}

bool TransactionLog::openSqlite()
{
    {
        // The named connection is reused when it already exists; the handle lives only inside this
        // block.
        QSqlDatabase db = QSqlDatabase::contains(connection_) ? QSqlDatabase::database(connection_, false)
                                                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path_);
        // A busy timeout of 0 makes a locked file fail at once instead of waiting.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open())
            return failed(QStringLiteral("opening"), db.lastError().text());
    }
    return true;
}

bool TransactionLog::ensureOpen() { return open(); }

bool TransactionLog::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // Same durability as the history: a record is in the write-ahead log before the call
    // returns, so a killed process loses no money record it went on from.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return failed(QStringLiteral("opening"), q.lastError().text());
    // user_version carries the schema version; one lower than SchemaVersion runs the steps below
    // in one transaction.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failed(QStringLiteral("opening"), q.lastError().text());
    const int version = q.value(0).toInt();
    if (version > SchemaVersion)
        return failed(QStringLiteral("opening"), QStringLiteral("file of a newer version (%1)").arg(version));
    if (version == SchemaVersion)
        return true;
    const QString steps[] = {
            QStringLiteral("BEGIN"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS Log (%1)").arg(QLatin1String(kFields)),
            QStringLiteral("CREATE INDEX IF NOT EXISTS Log_Transaction ON Log (Vehicle, Sequence)"),
            QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion),
            QStringLiteral("COMMIT"),
    };
    for (const QString &step : steps) {
        if (!q.exec(step)) {
            // The error text is taken before ROLLBACK, which would replace it.
            const QString why = q.lastError().text();
            q.exec(QStringLiteral("ROLLBACK"));
            return failed(QStringLiteral("creating the table"), why);
        }
    }
    return true;
}

bool TransactionLog::migratePostgres()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // A database already at this version needs no rights beyond reading and writing rows.
    if (!q.exec(QStringLiteral("SELECT to_regclass('log_schema') IS NOT NULL")) || !q.next())
        return failed(QStringLiteral("opening"), q.lastError().text());
    if (q.value(0).toBool()) {
        if (!q.exec(QStringLiteral("SELECT coalesce(max(Version), 0) FROM Log_Schema")) || !q.next())
            return failed(QStringLiteral("opening"), q.lastError().text());
        const int version = q.value(0).toInt();
        if (version > SchemaVersion)
            return failed(QStringLiteral("opening"), QStringLiteral("database of a newer version (%1)").arg(version));
        if (version == SchemaVersion)
            return true;
    }
    // The earlier result set is finished before the transaction starts.
    q.finish();
    if (!db.transaction())
        return failed(QStringLiteral("creating the table"), db.lastError().text());
    QSqlQuery lock(db);
    // The advisory lock lasts until commit or rollback, so a second server waits here and then
    // runs the steps against tables already there, which IF NOT EXISTS allows.
    lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
    lock.addBindValue(kMigrationLock);
    // The old version row is deleted before the new one is inserted, leaving one row for
    // max(Version) to read.
    const QString steps[] = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS Log_Schema (Version INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS Log (Id BIGSERIAL PRIMARY KEY, %1)").arg(QLatin1String(kFields)),
            QStringLiteral("CREATE INDEX IF NOT EXISTS Log_Transaction ON Log (Vehicle, Sequence)"),
            QStringLiteral("DELETE FROM Log_Schema"),
            QStringLiteral("INSERT INTO Log_Schema (Version) VALUES (%1)").arg(SchemaVersion),
    };
    // why keeps the first error; every later step is skipped once it is set, and any error ends in
    // a rollback.
    QString why;
    if (!lock.exec())
        why = lock.lastError().text();
    lock.finish();
    for (const QString &step : steps)
        if (why.isEmpty() && !q.exec(step))
            why = q.lastError().text();
    q.finish();
    if (why.isEmpty() && !db.commit())
        why = db.lastError().text();
    if (why.isEmpty())
        return true;
    db.rollback();
    return failed(QStringLiteral("creating the table"), why);
}

void TransactionLog::close()
{
    // The handle is scoped so that none is left when removeDatabase runs.
    if (QSqlDatabase::contains(connection_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
    // Clearing reconnect_ here means the reconnect in open happens once per failure.
    open_ = false;
    reconnect_ = false;
}

bool TransactionLog::IsDuplicateSwipe(const QByteArray &vehicle, const QByteArray &track, const QByteArray &amount,
                                      const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    const TrackCard card = CardOfTrack(track);
    // Only masked numbers are stored, so the track's number is masked before the comparison; a
    // swipe counts as a duplicate only on the same date.
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT 1 FROM Log WHERE Vehicle = :vehicle AND Sequence = :sequence AND CardNumber = :card "
                             "AND ExpDate = :expiry AND Amount = :amount AND Date = :today LIMIT 1"));
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    q.bindValue(QStringLiteral(":card"), Text(MaskedCardNumber(card.number)));
    q.bindValue(QStringLiteral(":expiry"), Text(card.expiry));
    q.bindValue(QStringLiteral(":amount"), Text(amount));
    q.bindValue(QStringLiteral(":today"), today());
    // A failed query answers not a duplicate.
    if (!run(q, "checking for a duplicate swipe"))
        return false;
    succeeded();
    return q.next();
}

bool TransactionLog::AddLogRecord(const QByteArray &vehicle, const QByteArray &track, const QByteArray &reference,
                                  const QByteArray &amount, const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    const TrackCard card = CardOfTrack(track);
    const QString masked = Text(MaskedCardNumber(card.number));
    const QDateTime now = clock_.now();
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Settled starts as 'No'; the masked number goes into both CardNumber and TransactionData, and
    // the bind values follow the column order.
    q.prepare(QStringLiteral("INSERT INTO Log (Vehicle, Sequence, Reference, Time, Date, Swiped, CardNumber, ExpDate, "
                             "Amount, TransactionData, Settled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'No')"));
    const QString values[] = {
            Text(vehicle),
            Text(sequence),
            Text(reference),
            QLocale::c().toString(now, QStringLiteral("hh:mm AP")),
            QLocale::c().toString(now, QStringLiteral("MM/dd/yy")),
            Text(card.letter),
            masked,
            Text(card.expiry),
            Text(amount),
            masked,
    };
    for (const QString &v : values)
        q.addBindValue(v);
    if (!run(q, "adding a record"))
        return false;
    succeeded();
    return true;
}

bool TransactionLog::StoreGatewayAnswer(const QByteArray &answer, const QByteArray &vehicle, const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("UPDATE Log SET Response = :response, Reason = :reason, TransactionID = :id, "
                             "AuthorizationCode = :auth WHERE ")
              + newestRecord());
    // Answer fields 2, 4, 5 and 8 fill Response, Reason, AuthorizationCode and TransactionID;
    // empty fields become one space, the reason is cut to ReasonWidth and the id goes through
    // ZeroPadded with 5.
    q.bindValue(QStringLiteral(":response"), SpaceWhenEmpty(DelimitedField(answer, 2, '|')));
    q.bindValue(QStringLiteral(":reason"), SpaceWhenEmpty(DelimitedField(answer, 4, '|').left(ReasonWidth)));
    q.bindValue(QStringLiteral(":id"), Text(ZeroPadded(DelimitedField(answer, 8, '|'), 5)));
    q.bindValue(QStringLiteral(":auth"), SpaceWhenEmpty(DelimitedField(answer, 5, '|')));
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    if (!run(q, "storing a gateway answer"))
        return false;
    succeeded();
    // False when no record of that vehicle and sequence exists, though the query ran.
    return q.numRowsAffected() > 0;
}

bool TransactionLog::IsAlreadySettled(const QByteArray &vehicle, const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // A settled mark only counts on today's date, so the same vehicle and sequence on another day
    // can be captured again.
    q.prepare(QStringLiteral("SELECT 1 FROM Log WHERE Vehicle = :vehicle AND Sequence = :sequence AND Date = :today "
                             "AND Settled = 'Yes' LIMIT 1"));
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    q.bindValue(QStringLiteral(":today"), today());
    if (!run(q, "checking for a settled transaction"))
        return false;
    succeeded();
    return q.next();
}

bool TransactionLog::MarkSettled(const QByteArray &vehicle, const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Marks only the newest record of the vehicle and sequence, whatever its date.
    q.prepare(QStringLiteral("UPDATE Log SET Settled = 'Yes' WHERE ") + newestRecord());
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    if (!run(q, "marking a transaction settled"))
        return false;
    succeeded();
    return q.numRowsAffected() > 0;
}
