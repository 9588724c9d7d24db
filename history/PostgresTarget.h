#pragma once
#include <QByteArray>
#include <QString>

class QSqlDatabase;

// A PostgreSQL connection string, taken apart: the keyword/value form
// ("host=db1 port=5432 dbname=roadwise user=rw password=...") or the URI form
// ("postgresql://rw:...@db1:5432/roadwise?sslmode=require"). Only describe() and
// redact() texts ever reach a log: they name the host and database, never the password.
struct PostgresTarget {
    QString host;  // a name, an address, or a socket folder (starts with '/')
    int port = 5432;
    QString dbname;
    QString user;
    QByteArray password;
    // The remaining keywords, as the driver's "key=value;key=value" options.
    QString options;
    // Why the text cannot be used; empty when it can.
    QString error;

    static PostgresTarget parse(const QString &connection);
    // The target of [History] Server as read from the settings: empty text there means a
    // sealed value that did not open, which names no database.
    static PostgresTarget fromSetting(const QByteArray &server);
    bool valid() const { return error.isEmpty(); }
    // "host=db1 port=5432 dbname=roadwise user=rw", for error lines.
    QString describe() const;
    // The text with the password blanked out, should a driver message quote it.
    QString redact(QString text) const;
    // A QPSQL connection under that name, set up with this target but not yet opened.
    // The caller checks driverAvailable() first.
    QSqlDatabase addDatabase(const QString &connectionName) const;
    static bool driverAvailable();
    static QString missingDriverText();
};
