#include "devices/DeviceOutlets.h"
#include "clients/ClientService.h"
#include "console/ConsoleService.h"
#include "core/ServerCore.h"
#include "core/Subsystems.h"
#include "history/HistoryDatabase.h"

void DeviceOutlets::forwardReport(const QDateTime &received, const QByteArray &block)
{
    Subsystems &sub = core_.subsystems();
    const QByteArray pointer = sub.history->GetHistoryPointer();
    sub.clients->SendToClients(ClientStamp(pointer, received), block);
    sub.history->AddHistoryRecord(block);
}

void DeviceOutlets::sendToFleetSyncClients(const QByteArray &frame)
{
    core_.subsystems().clients->SendToFleetSyncClients(frame);
}

void DeviceOutlets::sendToTolvaModems(const QByteArray &text)
{
    core_.subsystems().clients->SendToTolvaModems(text);
}

bool DeviceOutlets::vantorEchoOn() const { return core_.subsystems().console->EchoVantor; }

void DeviceOutlets::echoVantor(const QByteArray &line) { core_.subsystems().console->EchoToConsoles(line); }
