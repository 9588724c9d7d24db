#pragma once
// A throw-away PostgreSQL cluster for the tests: its own folder, a free loopback port,
// run by a user that is not root (the "postgres" user when the tests run as root). It
// starts on first use, once per test process, and is stopped and removed at exit.
#include <QByteArray>
#include <QList>
#include <QString>
#include "tests/kit/HistoryFiles.h"

namespace testkit {

class TestPostgres {
public:
    // The shared cluster, started on first call; check ok() (error() says why not).
    static TestPostgres &shared();
    // A cluster of its own that syncs its commits to the disk, as a site's does (the
    // shared one does not: the tests kill servers, never the machine). For benchmarks.
    static TestPostgres &durable();
    ~TestPostgres();

    bool ok() const { return error_.isEmpty(); }
    const QString &error() const { return error_; }
    int port() const { return port_; }

    // A new empty database owned by the superuser; its connection string ("host=127.0.0.1
    // port=N dbname=NAME user=postgres"). Empty on failure.
    QString createDatabase();
    // A login role without rights on the databases it did not create.
    QString connectionAs(const QString &dbname, const QString &role, const QString &password = QString());
    bool createRole(const QString &role, const QString &password);

    // The server stopped fast (clients cut off) and started again on the same port.
    bool stop();
    bool start();

    // Runs one statement as superuser in dbname; false on error.
    bool exec(const QString &dbname, const QString &sql);

private:
    explicit TestPostgres(bool fsync);
    bool run(const QStringList &command, QString *output = nullptr);

    QString bin_;
    QString dir_;
    int port_ = 0;
    bool asPostgresUser_ = false;
    bool fsync_ = false;
    int databases_ = 0;
    QString error_;
};

// Every record of X_HISTORY in the database, in record-number order.
QList<StoredRecord> ReadPostgresHistory(const QString &connection);

}  // namespace testkit
