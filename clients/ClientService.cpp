#include "clients/ClientService.h"
#include "clients/ClientCommand.h"
#include "core/Conversions.h"
#include "core/CoreState.h"

ClientService::ClientService(CoreState &core)
    : QObject(&core), core_(core), status_(this),
      mapping_{core.ClientSocket1, core.slotTables.ClientSlots, true, QStringLiteral("Client "),
               QStringLiteral("ClientSocket1_ConnectionRequest"), QStringLiteral("ClientSocket1_Close"),
               QStringLiteral("ClientSocket1_DataArrival"), {}},
      thirdParty_{core.THRD_Socket1, core.slotTables.ThirdPartySlots, false, QStringLiteral("Third Party Socket "),
                  QStringLiteral("THRD_Socket1_ConnectionRequest"), QStringLiteral("THRD_Socket1_Close"),
                  QStringLiteral("THRD_Socket_DataArrival"), {}}
{
    connectFamily(mapping_);
    connectFamily(thirdParty_);
    // One read hands over at most one byte more than a command may hold: enough to tell
    // an over-long command, never a megabyte at once.
    for (SocketArray *s : {&core.ClientSocket1, &core.THRD_Socket1})
        s->setReadBufferSize(ClientCommand::MaxBytes + 1);
}

void ClientService::connectFamily(const Family &f)
{
    connect(&f.sockets, &SocketArray::connectionRequest, this, [this, &f](quintptr id) { onConnectionRequest(f, id); });
    connect(&f.sockets, &SocketArray::closed, this, [this, &f](int n) { onClose(f, n); });
    connect(&f.sockets, &SocketArray::error, this,
            [this, &f](int n, int number, const QString &description) { onError(f, n, number, description); });
    connect(&f.sockets, &SocketArray::dataArrival, this, [this, &f](int n, qint64) { onDataArrival(f, n); });
    connect(&f.sockets, &SocketArray::sendLimitReached, this, [this, &f](int n) { onSendLimitReached(f, n); });
}

void ClientService::logFailure(const Family &f, const QString &handler)
{
    core_.errorLog.LogFailure(f.label + QLatin1String("frmMain  ") + handler);
}

void ClientService::onConnectionRequest(const Family &f, quintptr requestId)
{
    const int n = f.slots.FindFreeSlot();
    if (n == 0) {
        // A full mapping-client table refuses quietly; Third Party programs get a line.
        if (!f.mapping)
            logFailure(f, f.requestHandler);
        return;
    }
    if (n >= kClientRefusalBound)
        return;
    if (!f.sockets.accept(n, requestId)) {
        if (!f.mapping)
            logFailure(f, f.requestHandler);
        return;
    }
    if (!f.mapping) {
        const QByteArray greeting = "Connect," + Bytes(SocketArray::localIP()) + ','
                                    + Bytes(core_.settings.network.thrdSocket) + "\n\r";
        if (f.sockets.sendData(n, greeting) != SocketArray::SendResult::Sent) {
            // Gone before it could be greeted: leave neither element nor slot behind.
            f.sockets.destroy(n);
            logFailure(f, f.requestHandler);
            return;
        }
    }
    f.overLong.remove(n);
    f.slots.ClaimSlot(n);
}

void ClientService::onClose(const Family &f, int n)
{
    f.overLong.remove(n);
    f.slots.ReleaseSlot(n);
    f.sockets.destroy(n);
}

void ClientService::onError(const Family &f, int n, int number, const QString &description)
{
    if (f.mapping)
        ++core_.counters.TcpErrorCount;
    if (number == 10053)
        onClose(f, n);
    core_.errorLog.LogError(core_.errorLog.stamp() + QLatin1Char(' ') + f.label + QString::number(number)
                            + QLatin1Char(' ') + description);
}

void ClientService::onSendLimitReached(const Family &f, int n)
{
    // Once per episode: the connection stopped reading and its output hit the bound.
    // Reports to it are dropped until it drains; everyone else is served as usual.
    core_.errorLog.LogFailure(f.label + QLatin1String("frmMain  ") + QLatin1String("SendToClients #")
                              + QString::number(n) + QLatin1String(" not reading, reports dropped"));
}

void ClientService::onDataArrival(const Family &f, int n)
{
    const QByteArray text = f.sockets.getData(n);
    if (text.isEmpty() || refuseOverLong(f, n, text))
        return;
    const ClientCommand c = DecodeClientCommand(text, f.mapping);
    switch (c.kind) {
    case ClientCommand::FormatRequest:
        f.slots.SetFormatFlag(n, QStringLiteral("5"));
        return;
    case ClientCommand::Unsplittable:
        logFailure(f, f.dataHandler);
        return;
    case ClientCommand::VantorMessage:
        SendToVantorUnit(c.unitNumber, c.message);
        break;
    case ClientCommand::RadioMessage:
        links.radio->QueueRadioMessage(c.unitKey, c.message);
        break;
    }
    const QDateTime now = core_.clock.now();
    const QString line = Latin1(HexDump(c.message)) + QLatin1String("  -- ") + DateText(now) + QLatin1String("  ")
                         + TimeText(now);
    core_.lstTCPMsgs.add(line);
    if (links.echo->echoes(EchoLink::TcpTraffic))
        links.echo->EchoToConsoles(Bytes(line));
    ++core_.counters.TcpRxCount;
}

bool ClientService::refuseOverLong(const Family &f, int n, const QByteArray &text)
{
    // A read that fills the socket's buffer holds more than a command may. The command
    // goes on for as long as reads come full with more waiting behind them; its first
    // piece writes the failure line, the rest is dropped quietly.
    const bool continuing = f.overLong.contains(n);
    const bool full = text.size() > ClientCommand::MaxBytes;
    if (!continuing && !full)
        return false;
    if (full && f.sockets.morePending(n))
        f.overLong.insert(n);
    else
        f.overLong.remove(n);
    if (!continuing)
        logFailure(f, f.dataHandler);
    return true;
}

void ClientService::SendToVantorUnit(const QByteArray &unitNumber, const QByteArray &message)
{
    bool ok = false;
    const int unit = unitNumber.trimmed().toInt(&ok);
    if (!ok)
        return;
    const int element = core_.slotTables.VantorUnits.FindVantorElement(unit);
    if (element == 0 || core_.CDPDSocket1.state(element) != SocketArray::Connected)
        return;
    QByteArray out;
    out.reserve(message.size() + 2);
    out += message;
    out += "\r\n";
    if (core_.CDPDSocket1.sendData(element, out) == SocketArray::SendResult::Sent)
        ++core_.counters.VantorTxCount;
}

void ClientService::CloseClientConnections()
{
    for (const Family *f : {&mapping_, &thirdParty_})
        for (int n = 1; n <= f->slots.searched(); ++n)
            if (f->slots.isActive(n)) {
                f->overLong.remove(n);
                f->sockets.destroy(n);  // queued output still goes out; no close event
                f->slots.ReleaseSlot(n);
            }
}
