#include "clients/ClientService.h"
#include "core/Clock.h"
#include "core/ServerCore.h"

QByteArray ClientStamp(const QByteArray &historyPointer, const QDateTime &now)
{
    return historyPointer + DateText(now).toLatin1() + TimeText(now).toLatin1();
}

ClientService::ClientService(ServerCore &core) : QObject(&core), core_(core) {}

// TODO(clients): the fan-out loops over the slot tables.
void ClientService::SendToClients(const QByteArray &, const QByteArray &) {}
void ClientService::SendToFleetSyncClients(const QByteArray &) {}
void ClientService::SendToTolvaModems(const QByteArray &) {}

void ClientService::RefreshStatus()
{
    // TODO(clients): the status values and the Vantor II windows.
    core_.counters.wrap();
    core_.TrimActivityLists();
}

void ClientService::SendKeepAlives() {}  // TODO(clients)
