#pragma once
#include <QByteArray>
#include "history/PostgresTarget.h"
#include <QString>
#include <functional>
#include <optional>

class Clock;
class QSqlQuery;

// Every card transaction, one record per processed swipe, in an SQLite file of the data
// folder or, like the history, in a PostgreSQL database (table "Log", fifteen text fields). It refuses a swipe already processed today,
// keeps the gateway's answer and whether the amount was captured. Records are only added
// and updated. Card data never reaches the file: only the masked number and the expiry.
//
// A failing operation does not stop the card flow (queries answer false, writes are not
// made), but it is never silent: the first failure of an episode writes one line through
// the reporter, and the first success after it says the log works again.
class TransactionLog {
public:
    static constexpr int SchemaVersion = 1;
    static constexpr int ReasonWidth = 30;

    using Reporter = std::function<void(const QString &line)>;
    TransactionLog(QString path, const Clock &clock, Reporter report);
    ~TransactionLog();
    TransactionLog(const TransactionLog &) = delete;
    TransactionLog &operator=(const TransactionLog &) = delete;

    // Keeps the log in this PostgreSQL database instead of the file; before open().
    void useServer(PostgresTarget target) { pg_ = std::move(target); }

    // Creates the file and the table when missing; false (with its line) when unusable.
    bool open();
    void close();

    bool IsDuplicateSwipe(const QByteArray &vehicle, const QByteArray &track, const QByteArray &amount,
                          const QByteArray &sequence);
    bool AddLogRecord(const QByteArray &vehicle, const QByteArray &track, const QByteArray &reference,
                      const QByteArray &amount, const QByteArray &sequence);
    bool StoreGatewayAnswer(const QByteArray &answer, const QByteArray &vehicle, const QByteArray &sequence);
    bool IsAlreadySettled(const QByteArray &vehicle, const QByteArray &sequence);
    bool MarkSettled(const QByteArray &vehicle, const QByteArray &sequence);

    bool failing() const { return failing_; }
    QString path() const { return path_; }
    bool usesServer() const { return pg_.has_value(); }
    // The file, or the database as its error lines name it (never with the password).
    QString location() const;

private:
    bool ensureOpen();
    bool openSqlite();
    bool openPostgres();
    bool migrate();
    bool migratePostgres();
    QString newestRecord() const;
    bool run(QSqlQuery &q, const char *what);
    bool failed(const QString &what, const QString &why);
    void succeeded();
    QString today() const;

    QString path_;
    const Clock &clock_;
    Reporter report_;
    QString connection_;
    bool open_ = false;
    bool failing_ = false;
    // A failed statement on the database server may have lost the connection: the next
    // operation connects anew.
    bool reconnect_ = false;
    std::optional<PostgresTarget> pg_;
};
