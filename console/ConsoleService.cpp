#include "console/ConsoleService.h"
#include "core/ActivityList.h"
#include "core/CoreState.h"
#include <algorithm>

namespace {
const QByteArray kGreeting = QByteArrayLiteral("Connected To Server\r\n");
const QByteArray kHalted = QByteArrayLiteral("*** ALL DATA HAULTED ***");
}  // namespace

ConsoleService::ConsoleService(CoreState &core) : QObject(&core), core_(core)
{
    SocketArray &s = core_.LocalSocket;
    // A console that pastes (or floods) hands its data over in pieces of this size.
    s.setReadBufferSize(ReadChunk);
    connect(&s, &SocketArray::connectionRequest, this, &ConsoleService::onConnectionRequest);
    connect(&s, &SocketArray::dataArrival, this, [this](int n, qint64) { onDataArrival(n); });
    connect(&s, &SocketArray::closed, this, &ConsoleService::onClosed);
    // An error ends the console just as a close does.
    connect(&s, &SocketArray::error, this, [this](int n, int, const QString &) { onClosed(n); });
}

void ConsoleService::onConnectionRequest(quintptr requestId)
{
    ConsoleSlotTable &slots = core_.slotTables.ConsoleSlots;
    const int n = slots.FindAndClaim();
    if (n == 0)
        return;  // left unaccepted: the socket layer refuses it
    if (n >= RefusalBound || !core_.LocalSocket.accept(n, requestId)) {
        // A number that serves no connection goes straight back, or the table would fill
        // up with refusals and failed accepts.
        slots.ReleaseSlot(n);
        return;
    }
    open_.insert(std::lower_bound(open_.begin(), open_.end(), n), n);
    core_.LocalSocket.sendData(n, kGreeting);  // a greeting that cannot go is skipped
}

void ConsoleService::onClosed(int n)
{
    if (!core_.LocalSocket.exists(n))
        return;
    // The number is released so that consoles can come and go for as long as the server
    // runs; the element goes with it so the number can be accepted on again.
    core_.LocalSocket.close(n);
    core_.LocalSocket.destroy(n);
    core_.slotTables.ConsoleSlots.ReleaseSlot(n);
    open_.erase(std::remove(open_.begin(), open_.end(), n), open_.end());
}

void ConsoleService::onDataArrival(int n)
{
    const QByteArray chunk = core_.LocalSocket.getData(n);
    const ConsoleCommandBuffer::Outcome out = buffer_.feed(chunk);
    if (!out.command.isEmpty()) {
        const ConsoleCommand command = MatchConsoleCommand(out.command);
        ApplyConsoleCommand(command, *this);
        sendToConsoles(ConsoleReply(command, currentFigures()));
    }
    if (out.cancel) {
        AllEchoesOff(*this);
        EchoToConsoles(kHalted);
    }
}

void ConsoleService::EchoToConsoles(const QByteArray &text)
{
    if (open_.empty())
        return;  // the usual case: nobody is watching
    // Cut like an activity-list line: a megabyte from one peer must not become a
    // megabyte in every console's output.
    QByteArray line = CutLine(text);
    line += "\r\n";
    sendToConsoles(line);
}

void ConsoleService::sendToConsoles(const QByteArray &bytes)
{
    // By index: the list is only changed by socket events, but stay safe if one closes.
    for (size_t i = 0; i < open_.size(); ++i)
        if (open_[i] <= LastElement)
            core_.LocalSocket.sendData(open_[i], bytes);
}

qint64 ConsoleService::ReceiveGaugeValue(int n) const
{
    // The gauge value the serial poll last showed for the connection.
    return serialPorts->ReceiveGauge(n);
}

bool ConsoleService::echoes(Traffic traffic) const
{
    switch (traffic) {
    case SerialTraffic: return EchoSerial;
    case TcpTraffic: return EchoTcp;
    case VantorTraffic: return EchoVantor;
    }
    return false;
}

ConsoleFigures ConsoleService::currentFigures() const
{
    ConsoleFigures f;
    f.version = CoreState::versionText().toLatin1();
    for (int n = 1; n <= 8; ++n)
        f.receiveGauge[size_t(n)] = ReceiveGaugeValue(n);
    const TrafficCounters &c = core_.counters;
    f.vantorActive = core_.slotTables.VantorUnits.CountLoggedInUnits();
    f.vantorErrors = c.VantorErrorCount;
    f.vantorRx = c.VantorRxCount;
    f.vantorTx = c.VantorTxCount;
    f.tcpActive = core_.slotTables.ClientSlots.CountActiveSlots();
    f.tcpErrors = c.TcpErrorCount;
    f.tcpRx = c.TcpRxCount;
    f.tcpTx = c.TcpTxCount;
    // Nothing in the server counts failed messages; both counts stay 0.
    return f;
}
