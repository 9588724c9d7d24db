/*
 * Serves Airlink devices on Airlink_Socket1 and link clients on ClientSocketAirlink. A device
 * arrival is either a header or a piece. A header resets the device's slot row, stores identifier,
 * size, a zero count and the kind, and is answered with R or M. A piece adds to the count and is
 * appended to the working file through AirlinkFiles. The piece that brings the count to the
 * announced size is answered with D or N and stored; the file is then queued to every connected
 * link client through AirlinkLinkStreams, and the working file is deleted.
 */
#include "devices/AirlinkServer.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "devices/AirlinkMessages.h"
#include <QFile>

namespace {
const QString kDataArrivalFailure = QStringLiteral("Air-link Socket frmMain  Airlink_Socket_DataArrival");
const QString kConnectionRequestFailure = QStringLiteral("Air-link Socket frmMain  Airlink_Socket1_ConnectionRequest");
constexpr int kIdentifier = 1, kSize = 2, kCount = 3, kKind = 5;

// Only "1" gives S; any other text reads as T, so the column must be checked first, as handlePiece
// does.
char KindLetter(const QString &column) { return column == QLatin1String("1") ? 'S' : 'T'; }
}  // namespace

AirlinkServer::AirlinkServer(CoreState &core, QObject *parent)
    : QObject(parent), core_(core), files_(core.paths.dataDir), streams_(core.ClientSocketAirlink)
{
    SocketArray &d = core_.Airlink_Socket1;
    connect(&d, &SocketArray::connectionRequest, this, &AirlinkServer::onDeviceConnectionRequest);
    // The byte count the signal carries is ignored; getData takes whatever is there.
    connect(&d, &SocketArray::dataArrival, this, [this](int n, qint64) { onDeviceDataArrival(n); });
    connect(&d, &SocketArray::closed, this, &AirlinkServer::onDeviceClose);
    connect(&d, &SocketArray::error, this, &AirlinkServer::onDeviceError);

    SocketArray &c = core_.ClientSocketAirlink;
    connect(&c, &SocketArray::connectionRequest, this, &AirlinkServer::onLinkClientConnectionRequest);
    // Link clients only receive. What they send is dropped so it cannot pile up unread.
    connect(&c, &SocketArray::dataArrival, this, [this](int n, qint64) { core_.ClientSocketAirlink.getData(n); });
    connect(&c, &SocketArray::closed, this, &AirlinkServer::onLinkClientClose);
    connect(&c, &SocketArray::error, this, &AirlinkServer::onLinkClientError);
}

void AirlinkServer::debugLine(const QString &afterStamp)
{
    core_.lstDebug.add(core_.errorLog.stamp() + afterStamp);
}

void AirlinkServer::failure() { core_.errorLog.LogFailure(kDataArrivalFailure); }

void AirlinkServer::onDeviceConnectionRequest(quintptr requestId)
{
    SlotTable &slots = core_.slotTables.AirlinkDeviceSlots;
    SocketArray &s = core_.Airlink_Socket1;
    const int n = slots.FindFreeSlot();
    // FindFreeSlot gives 0 when none is free, and numbers at or above the refusal bound are
    // refused as well.
    const bool free = n != 0 && n < kAirlinkDeviceRefusalBound;
    if (free && s.exists(n))
        s.destroy(n);  // a left-over element of an earlier connection on this number
    if (!free || !s.accept(n, requestId)) {
        core_.errorLog.LogFailure(kConnectionRequestFailure);
        slots.ReleaseSlot(0);
        for (int column : {kCount, kKind})
            slots.SetColumn(0, column, QString());
        return;
    }
    // Claimed only after the accept succeeded, so a failed accept leaves the slot free.
    slots.ClaimSlot(n);
    debugLine(QStringLiteral(" Connection Request Serviced %1").arg(n));
}

void AirlinkServer::onDeviceDataArrival(int n)
{
    const QByteArray arrival = core_.Airlink_Socket1.getData(n);
    if (arrival.isEmpty())
        return;  // nothing arrived: not a piece, so it must not count as one
    // A number outside the device range gets the failure line without any slot row being touched.
    if (n < 1 || n >= kAirlinkDeviceRefusalBound) {
        failure();
        return;
    }
    // The same first-letter test that ParseAirlinkHeader makes, so every arrival handleHeader
    // receives parses.
    const bool header = !arrival.isEmpty() && (arrival[0] == 'T' || arrival[0] == 'S');
    if (!(header ? handleHeader(n, arrival) : handlePiece(n, arrival))) {
        failure();
        return;
    }
    const SlotTable &slots = core_.slotTables.AirlinkDeviceSlots;
    const QChar lf(10);
    // One entry per handled arrival, with fields separated by LF: element, identifier, announced
    // size, this piece's length (blank for a header) and the stamp. The columns are read after
    // handling, so a header's new values show.
    core_.lstAirlink.add(QString::number(n) + lf + slots.Column(n, kIdentifier) + lf + slots.Column(n, kSize) + lf
                         + (header ? QString() : QString::number(arrival.size())) + lf + core_.errorLog.stamp());
}

bool AirlinkServer::handleHeader(int n, const QByteArray &arrival)
{
    SlotTable &slots = core_.slotTables.AirlinkDeviceSlots;
    // Cleared first, so a refused header also ends the transfer the row held: its later pieces
    // find no count and fail.
    for (int column : {kIdentifier, kSize, kCount, kKind})
        slots.SetColumn(n, column, QString());
    const std::optional<AirlinkHeader> h = ParseAirlinkHeader(arrival);
    // The identifier becomes a file name, and the size bounds what the device may write:
    // a header failing either starts no transfer, so its pieces are refused too. An empty
    // or non-numeric size is answered and stored; the pieces after it fail.
    if (!h || !ValidAirlinkIdentifier(h->identifier) || AirlinkSizeOverLimit(h->size))
        return false;
    const bool t = h->kind == 'T';
    slots.SetColumn(n, kIdentifier, Latin1(h->identifier));
    slots.SetColumn(n, kSize, Latin1(h->size));
    slots.SetColumn(n, kCount, QStringLiteral("0"));
    slots.SetColumn(n, kKind, t ? QStringLiteral("0") : QStringLiteral("1"));
    const QString id = Latin1(h->identifier);
    debugLine((t ? QStringLiteral("  T String Received From ") : QStringLiteral("  S String Received From ")) + id);
    // Identifier and size are echoed as received, not padded: "R,id,size," for T and "M,id,size,"
    // for S.
    core_.Airlink_Socket1.sendData(n, (t ? "R," : "M,") + h->identifier + ',' + h->size + ',');
    debugLine((t ? QStringLiteral("  R String Sent To ") : QStringLiteral("  M String Sent To ")) + id);
    return true;
}

bool AirlinkServer::handlePiece(int n, const QByteArray &piece)
{
    SlotTable &slots = core_.slotTables.AirlinkDeviceSlots;
    const QByteArray padded = PaddedAirlinkIdentifier(Bytes(slots.Column(n, kIdentifier)));
    bool countOk = false;
    // With no accepted header the count is empty or non-numeric, so the piece fails. The row's
    // count is still set to this piece's size first.
    const qint64 before = slots.Column(n, kCount).toLongLong(&countOk);
    const qint64 count = (countOk ? before : 0) + piece.size();
    slots.SetColumn(n, kCount, QString::number(count));
    const std::optional<qint64> size = AirlinkSizeNumber(Bytes(slots.Column(n, kSize)));
    const QString kindColumn = slots.Column(n, kKind);
    if (!countOk || !size || (kindColumn != QLatin1String("0") && kindColumn != QLatin1String("1")))
        return false;
    const char kind = KindLetter(kindColumn);
    // Until the count reaches the announced size, a piece is only appended. Example: with size
    // "100" and pieces of 60 and 40, the first gives count 60 and is stored, and the second gives
    // 100 and completes the file.
    if (count < *size)
        return files_.StoreAirlinkPiece(piece, padded, kind);

    // Carries the padded identifier and the actual count, which exceeds the announced size when
    // the last piece overshoots.
    const QByteArray answer = (kind == 'T' ? "D," : "N,") + padded + ',' + QByteArray::number(count) + ',';
    core_.Airlink_Socket1.sendData(n, answer);
    debugLine(QStringLiteral("  ") + Latin1(answer));
    // The answer has already gone out. If storing the last piece fails, nothing is forwarded and
    // the working file stays.
    if (!files_.StoreAirlinkPiece(piece, padded, kind))
        return false;
    // Forwarding opens the file before it is deleted, so queued clients go on reading from the
    // open handle.
    ForwardAirlinkFile(padded, kind);
    files_.DeleteAirlinkFile(padded, kind);
    return true;
}

void AirlinkServer::ForwardAirlinkFile(const QByteArray &padded, char kind)
{
    const SlotTable &slots = core_.slotTables.AirlinkClientSlots;
    SocketArray &clients = core_.ClientSocketAirlink;
    std::shared_ptr<QFile> file;
    // Client elements 1 to 50 are walked. Only those with an active slot and a connected socket
    // get the file.
    for (int c = 1; c <= 50; ++c) {
        const QString number = QString::number(c);
        // A slot counts as active when IsSlotActive gives back its own number as text.
        if (slots.IsSlotActive(number) != number || clients.state(c) != SocketArray::Connected)
            continue;
        if (!file) {
            // Opened once for every client; it stays readable after the working file is
            // deleted, for as long as a client still has to receive it.
            file = std::make_shared<QFile>(files_.workingFile(padded, kind));
            // Opened only when at least one client qualifies. If the open fails, no client gets
            // the file and the walk ends.
            if (!file->open(QIODevice::ReadOnly))
                return;
        }
        // A client that is too far behind is closed, and the walk goes on to the other clients.
        if (!streams_.queue(c, file, padded, kind))
            cutLinkClient(c);
    }
}

void AirlinkServer::cutLinkClient(int n)
{
    core_.errorLog.LogFailure(QStringLiteral("ClientAirlink frmMain  ForwardAirlinkFile #%1 not reading, link closed").arg(n));
    // Goes through the normal close, so the client's queue, slot and socket all go.
    onLinkClientClose(n);
}

void AirlinkServer::onDeviceClose(int n)
{
    core_.slotTables.AirlinkDeviceSlots.ReleaseSlot(n);
    core_.Airlink_Socket1.destroy(n);
    debugLine(QStringLiteral(" Disconnect Serviced %1").arg(n));
}

void AirlinkServer::onDeviceError(int n, int number, const QString &description)
{
    // Error number 10053 closes the element before the error is logged; any other error leaves it
    // open.
    if (number == 10053)
        onDeviceClose(n);
    debugLine(QStringLiteral(" TCP Socket Error %1 ").arg(n) + description);
    core_.errorLog.LogError(core_.errorLog.stamp() + QStringLiteral(" Air-link Socket %1 ").arg(number) + description);
}

void AirlinkServer::onLinkClientConnectionRequest(quintptr requestId)
{
    SlotTable &slots = core_.slotTables.AirlinkClientSlots;
    SocketArray &s = core_.ClientSocketAirlink;
    const int n = slots.FindFreeSlot();
    // A request that cannot be taken is refused (closed) by the socket layer.
    if (n == 0 || n >= kClientRefusalBound)
        return;
    // A left-over element on this number is removed and any queue still held for it is dropped, so
    // a new client never receives files meant for an earlier one.
    if (s.exists(n))
        s.destroy(n);
    streams_.drop(n);
    if (s.accept(n, requestId))
        slots.ClaimSlot(n);
}

void AirlinkServer::onLinkClientClose(int n)
{
    // Files still queued for this client are forgotten before its slot is released and its socket
    // destroyed.
    streams_.drop(n);
    core_.slotTables.AirlinkClientSlots.ReleaseSlot(n);
    core_.ClientSocketAirlink.destroy(n);
}

void AirlinkServer::onLinkClientError(int n, int number, const QString &description)
{
    // Only error number 10053 closes the client; every error is logged.
    if (number == 10053)
        onLinkClientClose(n);
    core_.errorLog.LogError(core_.errorLog.stamp() + QStringLiteral(" ClientAirlink %1 ").arg(number) + description);
}
