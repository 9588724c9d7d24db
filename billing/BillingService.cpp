#include "billing/BillingService.h"
#include "core/ServerCore.h"

BillingService::BillingService(ServerCore &core) : QObject(&core), core_(core) {}

// TODO(billing): the fourteen layouts.
void BillingService::BillModemPacket(const QByteArray &) {}
void BillingService::BillFleetSyncRecord(const QByteArray &) {}
void BillingService::SendToBillingPorts(const QByteArray &) {}
