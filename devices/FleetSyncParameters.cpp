/*
 * Backs the Fleet Sync Parameters dialog. Load gives the choices and connection n's stored port
 * and line settings. ChoosePort and ChooseSettings close the port, apply the choice in memory,
 * reopen the port and store the choice. Save applies the port, stores the settings, reloads every
 * connection's settings and reopens all serial connections. Each failed step awaits a report to
 * the operator, and the remaining steps still run.
 */
#include "devices/FleetSyncParameters.h"
#include "core/CoreState.h"
#include "core/Links.h"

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
    // Port choices carry a leading space, " 1" to " 15", which ChoosePort strips.
    for (int p = 1; p <= 15; ++p)
        shown.comPorts << QLatin1Char(' ') + QString::number(p);
    shown.properties = PropertyChoices();
    // An n outside 1 to 16 leaves port and settings empty.
    if (ValidConnection(n)) {
        shown.port = core_.settings.connection[size_t(n)].comPort;
        shown.settings = core_.settings.connection[size_t(n)].baud;
    }
    return shown;
}

QCoro::Task<bool> FleetSyncParameters::reopen(int n, QString settings, bool numberSet)
{
    // Each step that fails tells the operator, and the next step still runs.
    bool ok = numberSet;
    if (!numberSet)
        co_await ReportSerialPortProblem(core_.prompts);
    if (!core_.MSComm1.setLineSettings(n, settings)) {
        ok = false;
        co_await ReportSerialPortProblem(core_.prompts);
    }
    // The operator may have taken a while over a message: someone else may have opened it.
    if (!core_.MSComm1.isOpen(n) && !core_.MSComm1.open(n)) {
        ok = false;
        co_await ReportSerialPortProblem(core_.prompts);
    }
    co_return ok;
}

QCoro::Task<bool> FleetSyncParameters::ChoosePort(int n, QString choice)
{
    // Removing every space turns " 4" into "4"; text that is still not a number leaves the port
    // number unset.
    const QString port = choice.remove(QLatin1Char(' '));
    bool numeric = false;
    const int number = port.toInt(&numeric);
    if (!ValidConnection(n)) {
        co_await ReportSerialPortProblem(core_.prompts);
        co_return false;
    }
    core_.MSComm1.close(n);
    // The port is closed before the number is tried, so reopen runs even when the new number is
    // refused.
    const bool numberSet = numeric && core_.MSComm1.setPortNumber(n, number);
    // Memory follows the store at once, so this reopen and any later one agree.
    if (numberSet)
        core_.settings.connection[size_t(n)].comPort = port;
    // Reopened with connection n's stored line settings, which this call does not change.
    const bool ok = co_await reopen(n, core_.settings.connection[size_t(n)].baud, numberSet);
    // The choice is kept even when the port would not open, as the dialog offers it.
    if (numberSet)
        core_.store.setText(kSettingsSection, ConnectionKey(QStringLiteral("ComPort"), n), port);
    co_return ok;
}

QCoro::Task<bool> FleetSyncParameters::ChooseSettings(int n, QString settings)
{
    if (!ValidConnection(n)) {
        co_await ReportSerialPortProblem(core_.prompts);
        co_return false;
    }
    core_.MSComm1.close(n);
    // Kept in memory and in the store without any check; only the reopen can report a failure.
    core_.settings.connection[size_t(n)].baud = settings;
    const bool ok = co_await reopen(n, settings, true);
    core_.store.setText(kSettingsSection, ConnectionKey(QStringLiteral("Baud"), n), settings);
    co_return ok;
}

QCoro::Task<QStringList> FleetSyncParameters::Save(int n, QString port, QString settings)
{
    // ChoosePort's result is not used: its failures were already reported, and Save goes on.
    co_await ChoosePort(n, port);
    if (ValidConnection(n))
        core_.store.setText(kSettingsSection, ConnectionKey(QStringLiteral("Baud"), n), settings);
    LoadConnectionSettings(core_.store, core_.settings);
    // serialPorts must be set before Save runs.
    co_await serialPorts->OpenSerialConnections();
    QStringList captions;
    // The captions come from the settings just reloaded from the store, so they show what was
    // stored, whether or not each port opened.
    for (int c = 1; c <= 16; ++c) {
        const ConnectionSettings &cs = core_.settings.connection[size_t(c)];
        captions << QStringLiteral("Connection #%1 as ComPort %2 %3").arg(c).arg(cs.comPort, cs.baud);
    }
    co_return captions;
}
