#include "billing/BillingService.h"
#include "billing/BillingFields.h"
#include "billing/BillingLayouts.h"
#include "core/Conversions.h"
#include "core/CoreState.h"

BillingService::BillingService(CoreState &core) : QObject(&core), core_(core) {}

void BillingService::BillModemPacket(const QByteArray &packet)
{
    if (const auto fields = ModemPacketFields(packet))
        WriteLine(*fields);
}

bool BillingService::BillFleetSyncRecord(const QByteArray &record)
{
    BillingFields fields;
    switch (FleetSyncRecordFields(record, fields)) {
    case FleetSyncBilling::Billed:
        WriteLine(fields);
        return true;
    case FleetSyncBilling::NotBilled:
        return true;
    case FleetSyncBilling::Unreadable:
        break;
    }
    return false;
}

void BillingService::WriteLine(const BillingFields &fields)
{
    // The format is read per line so a change in the options applies from the next one.
    const QByteArray line = BillingLine(core_.settings.options.billingType, fields);
    if (line.isEmpty())
        return;  // a hand-edited Billing_Type naming no layout
    SendToBillingPorts(line);
    core_.lstDebug.add(Latin1(line));
}

void BillingService::SendToBillingPorts(const QByteArray &line)
{
    for (int n = 1; n <= SerialArray::Elements; ++n) {
        const SerialTableEntry &entry = core_.settings.serial[size_t(n)];
        if (entry.con != 1 || entry.ctype != BillingOutputOnly || !core_.MSComm1.isOpen(n))
            continue;
        core_.MSComm1.write(n, line);  // a failing port must not keep the line from the others
    }
}
