#pragma once
#include <QByteArray>
#include <QObject>

class ServerCore;

// Billing lines for status reports, written to every billing output port.
// Placeholder: the billing work fills the layouts and the port output.
class BillingService : public QObject {
    Q_OBJECT
public:
    explicit BillingService(ServerCore &core);

    void BillModemPacket(const QByteArray &packet);
    void BillFleetSyncRecord(const QByteArray &record);
    void SendToBillingPorts(const QByteArray &line);

private:
    ServerCore &core_;
};
