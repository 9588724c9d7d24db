// The port number and line settings of a billing connection.
#include "billing/BillingService.h"
#include "core/CoreState.h"

const std::array<const char *, 8> BillingService::kBillingPortSettings = {
    "300,N,8,1", "1200,N,8,1", "2400,N,8,1", "4800,N,8,1",
    "9600,N,8,1", "19200,N,8,1", "38400,N,8,1", "57600,N,8,1",
};

namespace {
const QString kSettings = QStringLiteral("Settings");
bool ValidConnection(int n) { return n >= 1 && n <= SerialArray::Elements; }
}

BillingService::BillingPort BillingService::LoadBillingPort(int n)
{
    LoadConnectionSettings(core_.store, core_.settings);
    if (!ValidConnection(n))
        return {};
    const ConnectionSettings &c = core_.settings.connection[size_t(n)];
    return {c.comPort.toInt(), c.baud};
}

// Close, configure and open again; every failing step shows the message, then the next
// step runs.
QCoro::Task<> BillingService::ReopenBillingPort(int n, const QString &settings)
{
    core_.MSComm1.close(n);
    if (!core_.MSComm1.setPortNumber(n, core_.settings.connection[size_t(n)].comPort.toInt()))
        co_await ReportSerialPortProblem(core_.prompts);
    if (!core_.MSComm1.setLineSettings(n, settings))
        co_await ReportSerialPortProblem(core_.prompts);
    // The operator may have taken a while over a message: someone else may have opened it.
    if (!core_.MSComm1.isOpen(n) && !core_.MSComm1.open(n))
        co_await ReportSerialPortProblem(core_.prompts);
}

QCoro::Task<> BillingService::ChooseBillingPortNumber(int n, int port)
{
    if (!ValidConnection(n))
        co_return;
    // Memory follows the store at once, so the reopen below and any later one agree.
    core_.settings.connection[size_t(n)].comPort = QString::number(port);
    co_await ReopenBillingPort(n, core_.settings.connection[size_t(n)].baud);
    core_.store.setText(kSettings, ConnectionKey(QStringLiteral("ComPort"), n), QString::number(port));
}

QCoro::Task<> BillingService::ChooseBillingPortSettings(int n, QString settings)
{
    if (!ValidConnection(n))
        co_return;
    core_.settings.connection[size_t(n)].baud = settings;
    co_await ReopenBillingPort(n, settings);
    core_.store.setText(kSettings, ConnectionKey(QStringLiteral("Baud"), n), settings);
}

QCoro::Task<> BillingService::SaveBillingPort(int n, int port)
{
    if (!ValidConnection(n))
        co_return;
    co_await ChooseBillingPortNumber(n, port);
    LoadConnectionSettings(core_.store, core_.settings);
    co_await serialPorts->OpenSerialConnections();
}
