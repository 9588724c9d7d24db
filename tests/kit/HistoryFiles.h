#pragma once
// Direct access to a history file, independent of the server's own table class: tests
// fill a file before a server opens it and read back what the server stored.
#include <QByteArray>
#include <QList>
#include <QString>

namespace testkit {

struct StoredRecord {
    QByteArray pointer;
    QByteArray data;
    QByteArray date;  // "MM/DD/YYYY"
    QByteArray time;  // "HH:MM:SS"
    qint64 recNo = 0;  // filled on read
};

// Appends the records in one transaction, creating the file and table when missing.
bool WriteHistoryRecords(const QString &path, const QList<StoredRecord> &records);
// Every record in record-number order.
QList<StoredRecord> ReadHistoryRecords(const QString &path);
// "ok" for a sound file; otherwise the first complaint of the integrity check.
QString HistoryIntegrity(const QString &path);

// n records of one day: pointers day + 000001 .. day + n, payloads "R<i>" + LF CR.
QList<StoredRecord> DayOfRecords(const QByteArray &yyyymmdd, int n, const QByteArray &date = "12/15/2024");

}  // namespace testkit
