/*
 * Default outlets: each call passes straight to the history, client or echo link set in Links.
 */
#include "devices/DeviceOutlets.h"
#include "core/Links.h"

void DeviceOutlets::forwardReport(const QDateTime &received, const QByteArray &block)
{
    // The pointer is read before the record is added, so the stamp the clients get names the place
    // the block then takes in the history.
    const QByteArray pointer = links_.history->GetHistoryPointer();
    links_.clients->SendToClients(ClientStamp(pointer, received), block);
    links_.history->AddHistoryRecord(block);
}

void DeviceOutlets::sendToFleetSyncClients(const QByteArray &frame) { links_.clients->SendToFleetSyncClients(frame); }

void DeviceOutlets::sendToTolvaModems(const QByteArray &text) { links_.clients->SendToTolvaModems(text); }

bool DeviceOutlets::vantorEchoOn() const { return links_.echo->echoes(EchoLink::VantorTraffic); }

void DeviceOutlets::echoVantor(const QByteArray &line) { links_.echo->EchoToConsoles(line); }
