/*
 * Pulls the pointers out of stamped report lines in a client stream, and builds the [Network]
 * settings section with the two given ports plus ports found free for the other listeners.
 */
#include "tests/kit/StampedReports.h"
#include "tests/kit/TestKit.h"
#include <QRegularExpression>

namespace testkit {

QList<QByteArray> ReportPointers(const QByteArray &stream)
{
    static const QRegularExpression stamp(QStringLiteral("(\\d{14})\\d\\d/\\d\\d/\\d{4}\\d\\d:\\d\\d:\\d\\d"));
    const QString text = QString::fromLatin1(stream);
    QList<QByteArray> out;
    for (auto it = stamp.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype end = m.capturedEnd(0);
        // Latin-1 maps each byte to one character, so the match end is also a byte offset into
        // stream. Only stamps directly followed by the packet's first byte are kept, and a stamp
        // at the very end of the stream is dropped.
        if (end < stream.size() && stream.at(end) == kModemPacket.at(0))
            out << m.captured(1).toLatin1();
    }
    return out;
}

std::map<QString, QString> NetworkPorts(int client, int tolva)
{
    // Each FreePort() call only found a port free at that moment, so another process can still
    // take it before the server binds it.
    return {{QStringLiteral("CLI1_Socket"), QString::number(client)},
            {QStringLiteral("CDPD1_Socket"), QString::number(FreePort())},
            {QStringLiteral("FS_Socket"), QString::number(FreePort())},
            {QStringLiteral("THRD_Socket"), QString::number(FreePort())},
            {QStringLiteral("Airlink_Socket"), QString::number(FreePort())},
            {QStringLiteral("Tolva_Socket"), QString::number(tolva)},
            {QStringLiteral("Console_Socket"), QString::number(FreePort())}};
}

}  // namespace testkit
