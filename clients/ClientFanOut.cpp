// The outbound side: every report to every connected client, keep-alives, status refresh.
#include "clients/ClientService.h"
#include "core/Conversions.h"
#include "core/CoreState.h"

// Sends are asynchronous, so nothing runs between two of them; sendData itself refuses a
// slot whose connection has gone, and that refusal is not a send.
void ClientService::SendToClients(const QByteArray &stamp, const QByteArray &payload)
{
    SocketArray &sockets = core_.ClientSocket1;
    const SlotTable &slots = core_.slotTables.ClientSlots;
    QByteArray stamped;  // made once, for the first client that asked for it
    bool haveStamped = false;
    for (int n = 1; n <= slots.searched(); ++n) {
        if (!slots.isActive(n))
            continue;
        SocketArray::SendResult sent;
        if (slots.isStamped(n)) {
            if (!haveStamped) {
                stamped.reserve(stamp.size() + payload.size());
                stamped.append(stamp).append(payload);
                haveStamped = true;
            }
            sent = sockets.sendData(n, stamped);
        } else {
            sent = sockets.sendData(n, payload);
        }
        // A send refused over the output limit counts as well: it was attempted.
        if (sent != SocketArray::SendResult::NotConnected)
            ++core_.counters.TcpTxCount;
    }
    sendToEach(core_.THRD_Socket1, core_.slotTables.ThirdPartySlots, payload);
}

void ClientService::sendToEach(SocketArray &sockets, const SlotTable &slots, const QByteArray &bytes)
{
    for (int n = 1; n <= slots.searched(); ++n)
        if (slots.isActive(n))
            sockets.sendData(n, bytes);
}

void ClientService::SendToFleetSyncClients(const QByteArray &payload)
{
    sendToEach(core_.FS_Socket1, core_.slotTables.FleetSyncSlots, payload);
}

void ClientService::SendToTolvaModems(const QByteArray &payload)
{
    sendToEach(core_.Tolva_Socket1, core_.slotTables.TolvaSlots, payload);
}

void ClientService::SendKeepAlives()
{
    SocketArray &sockets = core_.ClientSocket1;
    const SlotTable &slots = core_.slotTables.ClientSlots;
    HistoryLink &history = *links.history;
    const QDateTime now = core_.clock.now();
    const QByteArray when = Bytes(DateText(now)) + Bytes(TimeText(now));
    for (int n = 1; n <= slots.searched(); ++n) {
        if (!slots.isActive(n) || sockets.state(n) != SocketArray::Connected)
            continue;
        // Every client gets the pointer as it stands at its own send.
        sockets.sendData(n, history.GetHistoryPointer() + when + KeepAliveBytes);
    }
    sendToEach(core_.FS_Socket1, core_.slotTables.FleetSyncSlots, QByteArrayLiteral("P"));
    sendToEach(core_.THRD_Socket1, core_.slotTables.ThirdPartySlots, QByteArrayLiteral("\r\n"));
}

void ClientService::RefreshStatus()
{
    const TrafficCounters &c = core_.counters;
    const SlotTables &t = core_.slotTables;
    status_.set({
        t.VantorUnits.CountLoggedInUnits(),
        c.VantorErrorCount,
        c.VantorRxCount,
        c.VantorTxCount,
        t.ClientSlots.CountActiveSlots(),
        t.BackfillSlots.CountActiveSlots(),
        t.FleetSyncSlots.CountActiveSlots(),
        t.ThirdPartySlots.CountActiveSlots(),
        t.TolvaSlots.CountActiveSlots(),
        c.TcpErrorCount,
        c.TcpRxCount,
        c.TcpTxCount,
    });
    // After the values are shown: a counter at the wrap value shows it for one tick.
    core_.counters.wrap();
    core_.TrimActivityLists();
    Q_EMIT refreshed();
}
