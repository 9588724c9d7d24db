#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "core/TimerSteps.h"
#include "clients/ClientService.h"
#include "devices/DeviceService.h"
#include "devices/FleetSyncLink.h"
#include "devices/VantorServer.h"
#include "history/HistoryDatabase.h"
#include "payments/PaymentService.h"
#include "serial/SerialService.h"
#include <QDir>
#include <QLocale>

ServerCore::ServerCore(const ServerPaths &p, OperatorPrompts &pr, QObject *parent)
    : CoreState(p, pr, parent)
{
    setUpTimers();
    subsystems_ = std::make_unique<Subsystems>(*this);
}

ServerCore::~ServerCore()
{
    for (QTimer *t : timers())
        t->stop();
    subsystems_.reset();
}

void ServerCore::setUpTimers()
{
    struct TimerSetup { QTimer *timer; const char *name; int interval; void (ServerCore::*tick)(); };
    const TimerSetup setups[] = {
        {&Timer1, "Timer1", 11000, &ServerCore::OnResultQueueTick},
        {&Timer2, "Timer2", 100, &ServerCore::OnNightlyTick},
        {&tmr_Handshake, "tmr_Handshake", 1000, &ServerCore::OnHandshakeTick},
        {&tmr_Watchdog, "tmr_Watchdog", 60000, &ServerCore::OnWatchdogTick},
        {&tmr_TX_Q, "tmr_TX_Q", 500, &ServerCore::OnTxQueueTick},
        {&tmr_RX, "tmr_RX", 100, &ServerCore::OnRxTick},
        {&tmr_TCPAlive, "tmr_TCPAlive", 30000, &ServerCore::OnKeepAliveTick},
        {&tmr_TCPTASKS, "tmr_TCPTASKS", 250, &ServerCore::OnStatusTick},
        {&tmrDelay, "tmrDelay", 1, nullptr},
    };
    for (const TimerSetup &s : setups) {
        s.timer->setParent(this);
        s.timer->setObjectName(QLatin1String(s.name));
        s.timer->setInterval(s.interval);
        if (s.interval < 1000)
            s.timer->setTimerType(Qt::PreciseTimer);
        if (s.tick)
            connect(s.timer, &QTimer::timeout, this, s.tick);
    }
}

QCoro::Task<> ServerCore::Startup()
{
    QDir().mkpath(paths.dataDir);
    // 2. Settings, in their fixed order. Error lines about them wait for the file until
    // "Log_Errors" and "Error_File" are known.
    errorLog.holdFileLines();
    store.load();
    LoadConnectionSettings(store, settings);
    LoadNetworkSettings(store, settings);
    LoadSerialTable(store, settings);
    LoadProgramOptions(store, settings);
    LoadGatewaySettings(store, settings);
    SealPlainGatewayKey(store);
    errorLog.setLogErrors(settings.options.logErrors);
    errorLog.setErrorFile(settings.options.errorFile);
    errorLog.releaseFileLines();

    Subsystems &sub = *subsystems_;
    // 3. Card scramble table.
    sub.payments->FillCardScrambleTable();
    sub.payments->OpenTransactionLog();
    // 4. History pointer date.
    sub.history->CheckHistoryPointerDate();
    // 5. Start time text.
    const QDateTime now = clock.now();
    const QLocale locale;
    startTimeText = QStringLiteral("Server Started At: ") + locale.toString(now.time(), QLocale::LongFormat)
                    + QLatin1Char(' ') + locale.toString(now.date(), QLocale::ShortFormat);
    // 6. The keep-alive check box reads the loaded switch (sendKeepAliveChecked).
    // 7, 8. History engine and blank-record purge.
    sub.history->code4initVB();
    co_await sub.history->PurgeBlankHistory();

    // Every timer runs from here on, and the messages of the serial steps wait for the
    // operator on their own: nothing the operator has not answered yet holds back the status
    // refresh, the serial poll, the queues or the listeners.
    for (QTimer *t : timers())
        if (t != &tmrDelay)
            t->start();
    startupPrompts.setHoldsNoCaller(true);

    // 9-13: a failing step shows the serial port message and startup goes on.
    if (!co_await sub.serial->OpenSerialConnections())
        co_await ReportSerialPortProblem(prompts);
    // 11. The window is shown by its owner when there is one.
    captionText = captionFor();
    if (!co_await sub.serial->SendModemParameters())
        co_await ReportSerialPortProblem(prompts);

    // 14-16: listeners; a port that is taken or invalid leaves that listener down, silently.
    startListenersFirstHalf();
    sub.devices->InitVantorTables();
    watchdogCountdown = 10;
    startListenersSecondHalf();

    startupPrompts.setHoldsNoCaller(false);
    started_ = true;
    Q_EMIT startupFinished();
}

void ServerCore::startListenersFirstHalf()
{
    const NetworkSettings &n = settings.network;
    ClientSocket1.listen(n.cli1Socket);
    bool ok = false;
    const int client = n.cli1Socket.trimmed().toInt(&ok);
    if (ok) {
        ClientSocket2.listen(client + 1);
        ClientSocketAirlink.listen(client + 2);
    }
    CDPDSocket1.listen(n.cdpd1Socket);
}

void ServerCore::startListenersSecondHalf()
{
    const NetworkSettings &n = settings.network;
    FS_Socket1.listen(n.fsSocket);
    THRD_Socket1.listen(n.thrdSocket);
    Airlink_Socket1.listen(n.airlinkSocket);
    Tolva_Socket1.listen(n.tolvaSocket);
    LocalSocket.listen(n.consoleSocket);
}

void ServerCore::OnTxQueueTick()
{
    tmr_TX_Q.setInterval(TxQueueInterval(settings.options.txMethod));
    subsystems_->serial->TxQueueStep();
}

void ServerCore::OnWatchdogTick()
{
    const WatchdogStep step = AdvanceWatchdog(watchdogCountdown, settings.network.cdpdSendKeepAlive);
    if (step.sendKeepAlives)
        subsystems_->devices->SendVantorKeepAlives();
    if (step.idleCheck)
        subsystems_->devices->VantorIdleCheck();
}

void ServerCore::CloseNetworkConnections()
{
    LocalSocket.stopListening();
    subsystems_->clients->CloseClientConnections();
    subsystems_->devices->vantor().CloseAllLinks();
    subsystems_->devices->fleetSync().CloseAllConnections();
}

void ServerCore::OnKeepAliveTick() { subsystems_->clients->SendKeepAlives(); }
void ServerCore::OnStatusTick() { subsystems_->clients->RefreshStatus(); }
void ServerCore::OnRxTick() { subsystems_->serial->PollReceive(); }
void ServerCore::OnHandshakeTick() { subsystems_->devices->HandshakeWalk(); }
void ServerCore::OnResultQueueTick() { subsystems_->payments->DeliverResultQueueHead(); }

void ServerCore::OnNightlyTick()
{
    HistoryDatabase &h = *subsystems_->history;
    const NightlyTask task = NightlyTaskAt(clock.now().time());
    if (task == NightlyTask::Archive && !h.historyArchiving)
        QCoro::connect(h.ArchiveHistory(), this, [] {});
    if (task == NightlyTask::Purge && !h.historyArchiving)
        QCoro::connect(h.PurgeBlankHistory(), this, [] {});
}
