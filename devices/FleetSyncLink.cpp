/*
 * Accepts dispatch programs on FS_Socket1 and greets each one with the local address and the
 * configured socket setting. Whatever they send goes to the FleetSync radio ports, to the Tolva
 * modems through the outlets, and into the TCP message list. FleetSyncSlots tracks the connected
 * elements; a close, or error number 10053, releases the slot and destroys the element.
 */
#include "devices/FleetSyncLink.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "devices/DeviceOutlets.h"

namespace {
const QString kConnectionRequestFailure = QStringLiteral("FleetSync frmMain  FS_Socket1_ConnectionRequest");
}  // namespace

FleetSyncLink::FleetSyncLink(CoreState &core, DeviceOutlets *&outlets, QObject *parent)
    : QObject(parent), core_(core), outlets_(outlets)
{
    SocketArray &s = core_.FS_Socket1;
    connect(&s, &SocketArray::connectionRequest, this, &FleetSyncLink::onConnectionRequest);
    connect(&s, &SocketArray::dataArrival, this, [this](int n, qint64) { onDataArrival(n); });
    connect(&s, &SocketArray::closed, this, &FleetSyncLink::onClose);
    connect(&s, &SocketArray::error, this, &FleetSyncLink::onError);
}

QByteArray FleetSyncLink::greeting() const
{
    // Ends with LF then CR, in that order.
    return "Connect," + Bytes(SocketArray::localIP()) + ',' + Bytes(core_.settings.network.fsSocket) + "\n\r";
}

void FleetSyncLink::onConnectionRequest(quintptr requestId)
{
    SlotTable &slots = core_.slotTables.FleetSyncSlots;
    const int n = slots.FindFreeSlot();
    SocketArray &s = core_.FS_Socket1;
    // No free slot, or a number at or above the refusal bound, logs the failure line.
    if (n == 0 || n >= kClientRefusalBound) {
        core_.errorLog.LogFailure(kConnectionRequestFailure);
        return;
    }
    if (s.exists(n))
        s.destroy(n);
    if (!s.accept(n, requestId)) {
        core_.errorLog.LogFailure(kConnectionRequestFailure);
        return;
    }
    // The greeting goes out and the slot is claimed only after a successful accept.
    s.sendData(n, greeting());
    slots.ClaimSlot(n);
}

void FleetSyncLink::SendToFleetSyncRadios(const QByteArray &text)
{
    // Serial connections 1 to 16 are tried in order, with settings.serial indexed from 1.
    for (int n = 1; n <= 16; ++n) {
        const SerialTableEntry &e = core_.settings.serial[size_t(n)];
        // A refused write (the port failing, or its unsent output at its bound) loses the
        // text for that port only; the other ports, the modems and the list still get it.
        if (e.con != 0 && e.ctype == FleetSyncRadio && core_.MSComm1.isOpen(n))
            core_.MSComm1.write(n, text);
    }
}

void FleetSyncLink::onDataArrival(int n)
{
    const QByteArray text = core_.FS_Socket1.getData(n);
    SendToFleetSyncRadios(text);
    // The text goes on unchanged, and nothing here checks whether it is empty.
    outlets_->sendToTolvaModems(text);
    core_.lstTCPMsgs.add(Latin1(text));
}

void FleetSyncLink::CloseAllConnections()
{
    SlotTable &slots = core_.slotTables.FleetSyncSlots;
    // Only slots up to searched() are walked, and each active one is closed directly.
    for (int n = 1; n <= slots.searched(); ++n)
        if (slots.isActive(n))
            onClose(n);  // queued output still goes out; no close event
}

void FleetSyncLink::onClose(int n)
{
    core_.slotTables.FleetSyncSlots.ReleaseSlot(n);
    core_.FS_Socket1.destroy(n);
}

void FleetSyncLink::onError(int n, int number, const QString &description)
{
    if (number == 10053)
        onClose(n);
    core_.errorLog.LogError(core_.errorLog.stamp() + QStringLiteral("  FleetSync %1  ").arg(number) + description);
}
