#include "devices/FleetSyncParameters.h"
#include "core/ServerCore.h"
#include "core/Subsystems.h"
#include "serial/SerialService.h"

namespace {
const QString kSettingsSection = QStringLiteral("Settings");
bool ValidConnection(int n) { return n >= 1 && n <= 16; }
}  // namespace

QStringList FleetSyncParameters::PropertyChoices()
{
    return {QStringLiteral("1200,N,8,2"), QStringLiteral("2400,N,8,2"), QStringLiteral("4800,N,8,2"),
            QStringLiteral("9600,N,8,2"), QStringLiteral("19200,N,8,2")};
}

FleetSyncParameters::Shown FleetSyncParameters::Load(int n)
{
    LoadConnectionSettings(core_.store, core_.settings);
    Shown shown;
    for (int p = 1; p <= 15; ++p)
        shown.comPorts << QLatin1Char(' ') + QString::number(p);
    shown.properties = PropertyChoices();
    if (ValidConnection(n)) {
        shown.port = core_.settings.connection[size_t(n)].comPort;
        shown.settings = core_.settings.connection[size_t(n)].baud;
    }
    return shown;
}

bool FleetSyncParameters::reopen(int n, const QString &settings)
{
    SerialArray &ports = core_.MSComm1;
    if (ports.isOpen(n))
        ports.close(n);
    return ports.setLineSettings(n, settings) && ports.open(n);
}

QCoro::Task<bool> FleetSyncParameters::ChoosePort(int n, QString choice)
{
    const QString port = choice.remove(QLatin1Char(' '));
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!ValidConnection(n) || !ok) {
        co_await ReportSerialPortProblem(core_.prompts);
        co_return false;
    }
    SerialArray &ports = core_.MSComm1;
    if (ports.isOpen(n))
        ports.close(n);
    if (!ports.setPortNumber(n, number) || !reopen(n, core_.settings.connection[size_t(n)].baud)) {
        co_await ReportSerialPortProblem(core_.prompts);
        co_return false;
    }
    core_.store.setText(kSettingsSection, ConnectionKey(QStringLiteral("ComPort"), n), port);
    core_.settings.connection[size_t(n)].comPort = port;
    co_return true;
}

QCoro::Task<bool> FleetSyncParameters::ChooseSettings(int n, QString settings)
{
    if (!ValidConnection(n) || !reopen(n, settings)) {
        co_await ReportSerialPortProblem(core_.prompts);
        co_return false;
    }
    core_.store.setText(kSettingsSection, ConnectionKey(QStringLiteral("Baud"), n), settings);
    core_.settings.connection[size_t(n)].baud = settings;
    co_return true;
}

QCoro::Task<QStringList> FleetSyncParameters::Save(int n, QString port, QString settings)
{
    co_await ChoosePort(n, port);
    if (ValidConnection(n))
        core_.store.setText(kSettingsSection, ConnectionKey(QStringLiteral("Baud"), n), settings);
    LoadConnectionSettings(core_.store, core_.settings);
    co_await core_.subsystems().serial->OpenSerialConnections();
    QStringList captions;
    for (int c = 1; c <= 16; ++c) {
        const ConnectionSettings &cs = core_.settings.connection[size_t(c)];
        captions << QStringLiteral("Connection #%1 as ComPort %2 %3").arg(c).arg(cs.comPort, cs.baud);
    }
    co_return captions;
}
