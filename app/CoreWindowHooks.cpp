/*
 * Builds the callbacks the operator window calls. Each is a lambda that reaches into the running
 * server's subsystems by reference, so the core and its subsystems must outlive the returned
 * hooks. The window reads status counts and receive gauges, runs commands such as clearing
 * counters or saving program options, and drives the serial dialogs through a nested set filled by
 * FillSerialDialogHooks. Notifications flow the other way: subsystem signals are connected to the
 * hooks' own signals, with the hooks object as receiver so those connections end when it is
 * destroyed.
 */
#include "app/CoreWindowHooks.h"
#include "billing/BillingLayouts.h"
#include "billing/BillingService.h"
#include "clients/ClientService.h"
#include "devices/DeviceService.h"
#include "devices/VantorServer.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "serial/SerialService.h"
#include "serial/SerialSetup.h"
#include <QFileInfo>
#include <QProcess>

// The serial configuration dialogs' operations on the serial subsystem.
static void FillSerialDialogHooks(ServerCore &core, SerialDialogHooks &hooks)
{
    SerialConnections &connections = core.subsystems().serial->connections();
    // One SerialSetup is shared by every lambda that copies this pointer, so it stays alive while
    // any of those callbacks exists. The connections, captured by reference, must outlive the
    // hooks instead.
    auto setup = std::make_shared<SerialSetup>(core, connections);
    hooks.configuredConnection = [&connections] { return connections.ConfiguredConnection; };
    hooks.setConfiguredConnection = [&connections](int n) { connections.ConfiguredConnection = n; };
    hooks.connectionCaption = [&connections](int n) { return connections.ConnectionCaption(n); };
    hooks.saveSerialTable = [setup](SerialDialogHooks::Rows rows) { return setup->SaveSerialTable(rows); };
    hooks.openSerialConnections = [&connections] { return connections.OpenSerialConnections(); };
    hooks.reopenSerialConnection = [&connections](int n) { return connections.ReopenSerialConnection(n); };
    hooks.choosePort = [setup](int n, QString choice, bool applySettings) {
        return setup->ChoosePort(n, choice, applySettings);
    };
    hooks.chooseLineSettings = [setup](int n, QString settings) { return setup->ChooseLineSettings(n, settings); };
    hooks.applyModemChange = [setup](int n, ModemChange change, QString value) {
        return setup->ApplyModemChange(n, change, value);
    };
    // Caption changes in the serial subsystem are re-emitted as the dialog hooks' own signal.
    QObject::connect(&connections, &SerialConnections::captionsChanged, &hooks, &SerialDialogHooks::captionsChanged);
}

std::unique_ptr<WindowHooks> MakeCoreWindowHooks(ServerCore &core, const QString &helpdeskDir,
                                                 std::function<void()> quit)
{
    auto hooks = std::make_unique<WindowHooks>();
    StatusValues &status = core.subsystems().clients->status();
    SerialReceiver &receiver = core.subsystems().serial->receiver();

    // Each call reads the twelve values anew into a fresh StatusCounts, so the window holds a
    // copy, not live references.
    hooks->status = [&status] {
        StatusCounts c;
        c.clientConnections = status.value(StatusValues::ClientConnections);
        c.backfillConnections = status.value(StatusValues::BackfillConnections);
        c.fleetSyncConnections = status.value(StatusValues::FleetSyncConnections);
        c.tolvaConnections = status.value(StatusValues::TolvaConnections);
        c.tcpReceived = status.value(StatusValues::TcpReceived);
        c.tcpSent = status.value(StatusValues::TcpSent);
        c.tcpErrors = status.value(StatusValues::TcpErrors);
        c.vantorConnections = status.value(StatusValues::ActiveVantorConnections);
        c.vantorReceived = status.value(StatusValues::VantorReceived);
        c.vantorSent = status.value(StatusValues::VantorSent);
        c.vantorErrors = status.value(StatusValues::VantorErrors);
        c.thirdPartyConnections = status.value(StatusValues::ThirdPartyConnections);
        return c;
    };
    hooks->gauge = [&receiver](int n) {
        const RxIndicator &indicator = receiver.indicator(n);
        // The gauge counts as open only when the label colour equals OpenColour; any other colour
        // reads as not open.
        return GaugeReading{indicator.value, indicator.toolTip, indicator.labelColour == RxIndicator::OpenColour};
    };
    hooks->clearCounters = [&core] { core.counters.clear(); };
    hooks->checkSupportPassword = [&core](const QByteArray &entry) { return CheckSupportPassword(core.store, entry); };
    // The folder is captured by value. With helpdeskDir "/srv/app" this starts
    // "/srv/app/helpdesk/helpdesk" detached, working in "/srv/app/helpdesk". It returns false when
    // that file is missing or not executable, otherwise whatever startDetached reports.
    hooks->startHelpdesk = [helpdeskDir] {
        const QString program = helpdeskDir + QStringLiteral("/helpdesk/helpdesk");
        if (!QFileInfo(program).isExecutable())
            return false;
        return QProcess::startDetached(program, {}, helpdeskDir + QStringLiteral("/helpdesk"));
    };
    hooks->quit = std::move(quit);
    hooks->closeNetworkConnections = [&core] { core.CloseNetworkConnections(); };
    // One entry per element of kBillingLayoutTexts, in that order, with both texts decoded as
    // Latin-1.
    hooks->billingFormats = [] {
        QList<BillingFormatText> formats;
        for (const BillingLayoutText &t : kBillingLayoutTexts)
            formats.append({QString::fromLatin1(t.listText), QString::fromLatin1(t.example)});
        return formats;
    };
    BillingService &billing = *core.subsystems().billing;
    hooks->saveProgramOptions = [&billing](const ProgramOptionsChoice &c) {
        // Only these four fields of the choice are passed to the billing service.
        return billing.SaveProgramOptions({c.simulcast, c.logErrors, c.newErrorFile, c.billingType});
    };
    VantorServer &vantor = core.subsystems().devices->vantor();
    hooks->vantorUnitLines = [&vantor] { return vantor.UnitTableLines(); };
    hooks->vantorLoginQueueLines = [&vantor] { return vantor.LoginQueueLines(); };
    FillSerialDialogHooks(core, hooks->serial);

    QObject::connect(&status, &StatusValues::changed, hooks.get(), &WindowHooks::statusChanged);
    QObject::connect(core.subsystems().clients.get(), &ClientService::refreshed, hooks.get(),
                     &WindowHooks::statusRefreshed);
    QObject::connect(&receiver, &SerialReceiver::indicatorsUpdated, hooks.get(), &WindowHooks::gaugesChanged);
    return hooks;
}
