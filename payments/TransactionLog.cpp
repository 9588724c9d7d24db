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
std::atomic<int> connectionSerial{0};

QString Text(const QByteArray &bytes) { return QString::fromLatin1(bytes); }

// An answer field the gateway left empty is stored as one space.
QString SpaceWhenEmpty(const QByteArray &field) { return field.isEmpty() ? QStringLiteral(" ") : Text(field); }

// The record of a transaction is the newest one with its vehicle and sequence: both
// repeat over the days.
const char *const kNewestRecord =
        "rowid = (SELECT max(rowid) FROM Log WHERE Vehicle = :vehicle AND Sequence = :sequence)";
}  // namespace

TransactionLog::TransactionLog(QString path, const Clock &clock, Reporter report)
    : path_(std::move(path)),
      clock_(clock),
      report_(std::move(report)),
      connection_(QStringLiteral("transaction-log-%1").arg(connectionSerial.fetch_add(1)))
{
}

TransactionLog::~TransactionLog() { close(); }

QString TransactionLog::today() const { return QLocale::c().toString(clock_.now(), QStringLiteral("MM/dd/yy")); }

bool TransactionLog::failed(const QString &what, const QString &why)
{
    if (!failing_ && report_)
        report_(QStringLiteral("Transaction log %1: %2 failed (%3); card transactions go on unrecorded")
                        .arg(path_, what, why));
    failing_ = true;
    return false;
}

void TransactionLog::succeeded()
{
    if (failing_ && report_)
        report_(QStringLiteral("Transaction log %1 works again").arg(path_));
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
    if (open_)
        return true;
    {
        QSqlDatabase db = QSqlDatabase::contains(connection_) ? QSqlDatabase::database(connection_, false)
                                                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(path_);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open())
            return failed(QStringLiteral("opening"), db.lastError().text());
    }
    open_ = true;
    if (!migrate()) {
        close();
        return false;
    }
    return true;
}

bool TransactionLog::ensureOpen() { return open_ || open(); }

bool TransactionLog::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // Same durability as the history: a record is in the write-ahead log before the call
    // returns, so a killed process loses no money record it went on from.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return failed(QStringLiteral("opening"), q.lastError().text());
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failed(QStringLiteral("opening"), q.lastError().text());
    const int version = q.value(0).toInt();
    if (version > SchemaVersion)
        return failed(QStringLiteral("opening"), QStringLiteral("file of a newer version (%1)").arg(version));
    if (version == SchemaVersion)
        return true;
    const QString steps[] = {
            QStringLiteral("BEGIN"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS Log (Vehicle TEXT, Sequence TEXT, Reference TEXT, Time TEXT, "
                           "Date TEXT, Swiped TEXT, CardNumber TEXT, ExpDate TEXT, Amount TEXT, TransactionData TEXT, "
                           "Settled TEXT, Response TEXT, Reason TEXT, TransactionID TEXT, AuthorizationCode TEXT)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS Log_Transaction ON Log (Vehicle, Sequence)"),
            QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion),
            QStringLiteral("COMMIT"),
    };
    for (const QString &step : steps) {
        if (!q.exec(step)) {
            const QString why = q.lastError().text();
            q.exec(QStringLiteral("ROLLBACK"));
            return failed(QStringLiteral("creating the table"), why);
        }
    }
    return true;
}

void TransactionLog::close()
{
    if (QSqlDatabase::contains(connection_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
    open_ = false;
}

bool TransactionLog::IsDuplicateSwipe(const QByteArray &vehicle, const QByteArray &track, const QByteArray &amount,
                                      const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    const TrackCard card = CardOfTrack(track);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT 1 FROM Log WHERE Vehicle = :vehicle AND Sequence = :sequence AND CardNumber = :card "
                             "AND ExpDate = :expiry AND Amount = :amount AND Date = :today LIMIT 1"));
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    q.bindValue(QStringLiteral(":card"), Text(MaskedCardNumber(card.number)));
    q.bindValue(QStringLiteral(":expiry"), Text(card.expiry));
    q.bindValue(QStringLiteral(":amount"), Text(amount));
    q.bindValue(QStringLiteral(":today"), today());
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
              + QLatin1String(kNewestRecord));
    q.bindValue(QStringLiteral(":response"), SpaceWhenEmpty(DelimitedField(answer, 2, '|')));
    q.bindValue(QStringLiteral(":reason"), SpaceWhenEmpty(DelimitedField(answer, 4, '|').left(ReasonWidth)));
    q.bindValue(QStringLiteral(":id"), Text(ZeroPadded(DelimitedField(answer, 8, '|'), 5)));
    q.bindValue(QStringLiteral(":auth"), SpaceWhenEmpty(DelimitedField(answer, 5, '|')));
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    if (!run(q, "storing a gateway answer"))
        return false;
    succeeded();
    return q.numRowsAffected() > 0;
}

bool TransactionLog::IsAlreadySettled(const QByteArray &vehicle, const QByteArray &sequence)
{
    if (!ensureOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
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
    q.prepare(QStringLiteral("UPDATE Log SET Settled = 'Yes' WHERE ") + QLatin1String(kNewestRecord));
    q.bindValue(QStringLiteral(":vehicle"), Text(vehicle));
    q.bindValue(QStringLiteral(":sequence"), Text(sequence));
    if (!run(q, "marking a transaction settled"))
        return false;
    succeeded();
    return q.numRowsAffected() > 0;
}
