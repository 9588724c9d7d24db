#pragma once
// Modem reports sent to a running server and the stamped lines its clients see.
#include <QByteArray>
#include <QList>
#include <QString>
#include <map>

namespace testkit {

// A Tolva 7300 modem packet: no digits in it, so stamps are easy to pick out.
inline const QByteArray kModemPacket("\x0A\x00\x17\x74\x07\x00\n\r", 8);

// The pointers of the stamped report lines in `stream` (keep-alives, which carry the
// next pointer rather than a record's, are left out).
QList<QByteArray> ReportPointers(const QByteArray &stream);

// [Network] with the given client and Tolva ports and free ones for every other listener.
std::map<QString, QString> NetworkPorts(int client, int tolva);

}  // namespace testkit
