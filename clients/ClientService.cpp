#include "clients/ClientService.h"
#include "core/ServerCore.h"

ClientService::ClientService(ServerCore &core) : QObject(&core), core_(core) {}

void ClientService::RefreshStatus()
{
    // TODO(clients): the status values and the Vantor II windows.
    core_.counters.wrap();
    core_.TrimActivityLists();
}

void ClientService::SendKeepAlives() {}  // TODO(clients)
