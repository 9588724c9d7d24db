/*
 * Accepts Tolva modem connections into free slots of TolvaSlots and routes what they send.
 * FleetSync frames go to the FleetSync clients, and anything else of at least six bytes is
 * forwarded as a report. Every forwarded item is also listed in lstTolvaMsgs. A slot is claimed
 * only after a successful accept and released on close; socket error 10053 is handled as a close.
 * Failures go to the error log under fixed labels that carry no detail of the input.
 */
#include "devices/TolvaServer.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "devices/DeviceOutlets.h"
#include "devices/ReportHeader.h"
#include "devices/TolvaFrames.h"

namespace {
const QString kConnectionRequestFailure = QStringLiteral("Tolva Socket frmMain  Tolva_Socket_ConnectionRequest");
const QString kDataArrivalFailure = QStringLiteral("Tolva frmMain  Tolva_Socket_DataArrival");
}  // namespace

TolvaServer::TolvaServer(CoreState &core, DeviceOutlets *&outlets, QObject *parent)
    : QObject(parent), core_(core), outlets_(outlets)
{
    SocketArray &s = core_.Tolva_Socket1;
    connect(&s, &SocketArray::connectionRequest, this, &TolvaServer::onConnectionRequest);
    connect(&s, &SocketArray::dataArrival, this, [this](int n, qint64) { onDataArrival(n); });
    connect(&s, &SocketArray::closed, this, &TolvaServer::onClose);
    connect(&s, &SocketArray::error, this, &TolvaServer::onError);
}

void TolvaServer::onConnectionRequest(quintptr requestId)
{
    SlotTable &slots = core_.slotTables.TolvaSlots;
    const int n = slots.FindFreeSlot();
    // 0 from FindFreeSlot counts as no free slot, and numbers from kClientRefusalBound up are
    // refused as well.
    if (n == 0 || n >= kClientRefusalBound) {
        core_.errorLog.LogFailure(kConnectionRequestFailure);
        return;
    }
    SocketArray &s = core_.Tolva_Socket1;
    // A socket element left from an earlier link on this number is destroyed before the new
    // request is accepted on it.
    if (s.exists(n))
        s.destroy(n);
    if (!s.accept(n, requestId)) {
        core_.errorLog.LogFailure(kConnectionRequestFailure);
        return;
    }
    // Claiming only after accept succeeds leaves the slot free when the accept fails.
    slots.ClaimSlot(n);
}

void TolvaServer::onDataArrival(int n)
{
    const QDateTime now = core_.clock.now();
    const QByteArray block = core_.Tolva_Socket1.getData(n);
    // The size check comes before any splitting, so an oversized arrival yields no frames and no
    // list lines at all.
    if (block.size() > kMaxTolvaBlock) {
        core_.errorLog.LogFailure(kDataArrivalFailure);
        return;
    }
    const TolvaBlock split = SplitTolvaBlock(block);
    if (split.kind != TolvaBlock::Kind::ModemPacket) {
        for (const QByteArray &frame : split.frames) {
            outlets_->sendToFleetSyncClients(frame);
            core_.lstTolvaMsgs.add(Latin1(frame));
        }
        if (split.incomplete)
            core_.errorLog.LogFailure(kDataArrivalFailure);
        return;
    }
    // A modem packet must hold at least the six header bytes that ShownHeaderText lists; shorter
    // ones are only logged.
    if (block.size() < 6) {
        core_.errorLog.LogFailure(kDataArrivalFailure);
        return;
    }
    outlets_->forwardReport(now, block);
    core_.lstTolvaMsgs.add(ShownHeaderText(block));
    core_.lstTolvaMsgs.add(Latin1(TextAfterFirstCr(block)));
}

void TolvaServer::onClose(int n)
{
    core_.slotTables.TolvaSlots.ReleaseSlot(n);
    core_.Tolva_Socket1.destroy(n);
}

void TolvaServer::onError(int n, int number, const QString &description)
{
    // Error 10053 also ends the link, freeing its slot and element before the error is logged;
    // other errors are only logged.
    if (number == 10053)
        onClose(n);
    core_.errorLog.LogError(core_.errorLog.stamp() + QStringLiteral(" Tolva Socket %1 ").arg(number) + description);
}
