/*
 * Runs the Vantor II side of CDPDSocket1. A connection request takes a free VantorUnits row,
 * accepts the link on the same element number and queues it for the login requests that
 * HandshakeWalk sends on each call. Logins that match the queue mark the row logged in; data, and
 * logins while debug data is shown, is forwarded, listed and optionally echoed. Each packet resets
 * the row's idle countdown, which VantorIdleCheck lowers once per call and acts on at zero.
 * teardown frees the element, the row and its queued requests together.
 */
#include "devices/VantorServer.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "devices/DeviceOutlets.h"
#include "devices/ReportHeader.h"
#include "devices/VantorPacket.h"

namespace {
const QString kDataArrivalFailure = QStringLiteral("Vantor frmMain  CDPDSocket1_DataArrival");
const QString kConnectionRequestFailure = QStringLiteral("Vantor frmMain  CDPDSocket1_ConnectionRequest");
}  // namespace

VantorServer::VantorServer(CoreState &core, DeviceOutlets *&outlets, QObject *parent)
    : QObject(parent), core_(core), outlets_(outlets)
{
    SocketArray &s = core_.CDPDSocket1;
    connect(&s, &SocketArray::connectionRequest, this, &VantorServer::onConnectionRequest);
    connect(&s, &SocketArray::dataArrival, this, [this](int n, qint64) { onDataArrival(n); });
    connect(&s, &SocketArray::closed, this, &VantorServer::onClose);
    connect(&s, &SocketArray::error, this, &VantorServer::onError);
}

void VantorServer::InitVantorTables()
{
    core_.slotTables.VantorUnits.Initialise();
    queue_.clear();
}

bool VantorServer::keepAliveOn() const
{
    // The same switch the watchdog tick reads before it runs the idle check.
    return core_.settings.network.cdpdSendKeepAlive == 1;
}

void VantorServer::debugLine(const QString &text)
{
    if (core_.viewAllDebugData)
        core_.lstCDPDMsgs.add(text);
}

void VantorServer::onConnectionRequest(quintptr requestId)
{
    VantorUnitTable &units = core_.slotTables.VantorUnits;
    const int n = units.FindFreeSlot();
    // 0 from FindFreeSlot means no free row, and rows from kVantorRefusalBound up are refused too.
    // The request id is appended straight after the message text, with no separator.
    if (n == 0 || n >= kVantorRefusalBound) {
        core_.errorLog.LogError(core_.errorLog.stamp()
                                + QLatin1String("  Maximum Number Of Vantor II Connections Exceeded")
                                + QString::number(requestId));
        return;
    }
    // A new link gets the short AcceptCountdown, so one that never sends reaches zero on the
    // second idle check.
    units[n].idleCountdown = AcceptCountdown;
    units[n].inUse = 1;
    SocketArray &s = core_.CDPDSocket1;
    if (s.exists(n))
        s.destroy(n);  // a left-over element of an earlier link on this number
    if (!s.accept(n, requestId)) {
        core_.errorLog.LogFailure(kConnectionRequestFailure);
        // The peer went before it was accepted: nothing will ever close this row, so
        // free it now rather than leave it taken while keep-alives are off.
        units.ReleaseSlot(n);
        return;
    }
    // Only accepted links are queued, so a refused or failed request never receives login
    // requests.
    queue_.Add(n);
}

void VantorServer::HandshakeWalk()
{
    if (queue_.empty())
        return;
    SocketArray &s = core_.CDPDSocket1;
    queue_.Walk([&](qint32 element) {
        s.sendData(element, kVantorLoginRequest);
        debugLine(QStringLiteral("TX # %1 Handshake").arg(element));
    });
}

void VantorServer::onDataArrival(int n)
{
    const QDateTime now = core_.clock.now();
    QByteArray block = core_.CDPDSocket1.getData(n);
    const std::optional<VantorPacket> packet = VantorPacket::decode(block);
    // n must be a real row, 1 to Rows - 1, before VantorUnits[n] is touched; a bad header or
    // element is only logged.
    if (!packet || n < 1 || n >= VantorUnitTable::Rows) {
        core_.errorLog.LogFailure(kDataArrivalFailure);
        return;
    }
    VantorUnit &row = core_.slotTables.VantorUnits[n];
    const QString unit = QString::number(packet->unitNumber);
    switch (packet->kind) {
    case VantorPacket::Kind::Acknowledgement:
        // An acknowledgement only resets the countdown; it is neither forwarded, counted nor
        // listed outside the debug line.
        row.idleCountdown = PacketCountdown;
        debugLine(QStringLiteral("RX ACK # %1 - Unit %2 %3").arg(n).arg(unit, TimeText(now)));
        return;
    case VantorPacket::Kind::Login:
        row.idleCountdown = PacketCountdown;
        // The type byte is rewritten before anything is forwarded, so clients see type 8 rather
        // than 1 for a login.
        block[3] = VantorPacket::ForwardedLoginType;
        // The login is matched by element number, not unit number. A login with no pending request
        // still resets the countdown and shows its debug line, but leaves loggedIn unchanged.
        if (queue_.MatchLogin(n)) {
            row.loggedIn = 1;
            row.unitNumber = packet->unitNumber;
        }
        debugLine(QStringLiteral("LOGIN # %1 %2").arg(n).arg(unit));
        // Logins reach the clients only while the operator watches the debug data.
        if (!core_.viewAllDebugData)
            return;
        break;
    case VantorPacket::Kind::Data:
        break;
    }
    outlets_->forwardReport(now, block);
    // Setting the countdown here covers data packets, which do not reset it in the switch.
    row.idleCountdown = PacketCountdown;
    ++core_.counters.VantorRxCount;
    const QString header = ShownHeaderText(block);
    const QByteArray rest = TextAfterFirstCr(block);
    core_.lstCDPDMsgs.add(header);
    const bool echo = outlets_->vantorEchoOn();
    // vantorEchoOn is read once, so either both the header and the rest are echoed or neither is.
    if (echo)
        outlets_->echoVantor(Bytes(header));
    core_.lstCDPDMsgs.add(Latin1(rest));
    if (echo)
        outlets_->echoVantor(rest);
}

void VantorServer::SendVantorKeepAlives()
{
    if (!keepAliveOn())
        return;
    SocketArray &s = core_.CDPDSocket1;
    VantorUnitTable &units = core_.slotTables.VantorUnits;
    for (int n = 1; n < VantorUnitTable::Rows; ++n) {
        const VantorUnit &u = units[n];
        // Keep-alives go to u.element, not to the row number n. Rows not logged in, or whose
        // element is not Connected, are skipped.
        if (u.loggedIn == 0 || s.state(u.element) != SocketArray::Connected)
            continue;
        s.sendData(u.element, kVantorKeepAlive);
        debugLine(QStringLiteral("TX Keep Alive #%1 %2").arg(u.element).arg(TimeText(core_.clock.now())));
    }
}

void VantorServer::VantorIdleCheck()
{
    SocketArray &s = core_.CDPDSocket1;
    VantorUnitTable &units = core_.slotTables.VantorUnits;
    for (int n = 1; n < VantorUnitTable::Rows; ++n) {
        VantorUnit &u = units[n];
        if (u.inUse != 1)
            continue;
        // The countdown drops by one per call; e.g. PacketCountdown 11 reaches zero on the
        // eleventh call after the last packet.
        if (--u.idleCountdown > 0)
            continue;
        // The state is taken before close, so the test below uses the link as it was before this
        // call.
        const int state = s.state(n);
        s.close(n);
        // If the element still exists and its earlier state was not 0, the row stays in use and
        // only a timeout is listed; since the countdown is now at or below zero, the next call
        // tries again.
        if (s.exists(n) && state != 0) {
            debugLine(QStringLiteral("TIMEOUT # %1 %2").arg(n).arg(TimeText(core_.clock.now())));
            continue;
        }
        teardown(n);
        debugLine(QStringLiteral("TEARDOWN # %1 %2").arg(n).arg(TimeText(core_.clock.now())));
    }
}

void VantorServer::CloseAllLinks()
{
    VantorUnitTable &units = core_.slotTables.VantorUnits;
    for (int n = 1; n < VantorUnitTable::Rows; ++n)
        if (units[n].inUse == 1)
            teardown(n);
}

void VantorServer::teardown(int n)
{
    // All three go together, so a new link on element n starts with no leftover socket, row state
    // or queued requests.
    core_.CDPDSocket1.destroy(n);
    core_.slotTables.VantorUnits.ReleaseSlot(n);
    queue_.Forget(n);
}

void VantorServer::onClose(int n)
{
    // Out-of-range elements are ignored, which also keeps onError from tearing down rows that do
    // not exist.
    if (n < 1 || n >= VantorUnitTable::Rows)
        return;
    debugLine(QStringLiteral("CLOSE # %1 %2").arg(n).arg(TimeText(core_.clock.now())));
    teardown(n);
}

void VantorServer::onError(int n, int number, const QString &description)
{
    // Errors 10035 to 10037 are dropped entirely: not counted, not logged, and the link stays
    // open.
    if (number >= 10035 && number <= 10037)
        return;
    ++core_.counters.VantorErrorCount;
    // Any other error ends the link before it is logged.
    onClose(n);
    core_.errorLog.LogError(core_.errorLog.stamp() + QStringLiteral("  Vantor %1  ").arg(number) + description);
}

QStringList VantorServer::UnitTableLines() const
{
    QStringList lines;
    const VantorUnitTable &units = core_.slotTables.VantorUnits;
    // Rows 1 to 95 are listed whether or not they are in use.
    for (int n = 1; n <= 95; ++n) {
        const VantorUnit &u = units[n];
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                     .arg(n).arg(u.element).arg(u.unitNumber).arg(u.loggedIn).arg(u.idleCountdown).arg(u.inUse);
    }
    return lines;
}

QStringList VantorServer::LoginQueueLines() const
{
    QStringList lines;
    lines << QStringLiteral("Start Pointer = %1").arg(queue_.StartPointer())
          << QStringLiteral("Stop Pointer = %1").arg(queue_.StopPointer());
    // Places 0 to 94 are listed by index, not from StartPointer, so the window shows the raw ring,
    // spent places included.
    for (int p = 0; p <= 94; ++p) {
        const VantorLoginQueue::Place &pl = queue_.place(p);
        lines << QStringLiteral("%1\t%2\t%3").arg(p).arg(pl.element).arg(pl.triesLeft);
    }
    return lines;
}
