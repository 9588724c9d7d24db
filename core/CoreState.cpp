/*
 * Builds the shared server state and supplies the few answers about it that need code: the version
 * and caption text, the lists of activity lists and timers, trimming, and the keep-alive switch.
 * Members are built in declaration order, so the error log gets the clock before the settings
 * store gets the log. The serial array receives a lookup that reads the store each time it is
 * called.
 */
#include "core/CoreState.h"

QString CoreState::versionText()
{
    return QStringLiteral("%1.%2.%3").arg(VersionMajor).arg(VersionMinor).arg(VersionRevision);
}

QString CoreState::captionFor()
{
    return QStringLiteral("Kestrel Communications - Roadwise Server (version ") + versionText() + QLatin1Char(')');
}

// The prompts reference binds to the startupPrompts member built from pr, not to pr itself, so
// every prompt goes through that wrapper. This depends on startupPrompts being declared before
// prompts.
CoreState::CoreState(const ServerPaths &p, OperatorPrompts &pr, QObject *parent)
    : QObject(parent), paths(p), startupPrompts(pr), prompts(startupPrompts), errorLog(clock, this), store(p, &errorLog),
      lstRS232Msgs(QStringLiteral("lstRS232Msgs"), QStringLiteral("Inbound Data From RS-232 7300 Modems"), UntrimmedListCap, this),
      lstTCPMsgs(QStringLiteral("lstTCPMsgs"), QStringLiteral("Inbound Data From TCP Clients"), UntrimmedListCap, this),
      lstCDPDMsgs(QStringLiteral("lstCDPDMsgs"), QStringLiteral("Inbound Data From Vantor II Modems"), UntrimmedListCap, this),
      lstTolvaMsgs(QStringLiteral("lstTolvaMsgs"), QStringLiteral("Inbound Data from Tolva Network 7300 Modems"), UntrimmedListCap, this),
      lstAirlink(QStringLiteral("lstAirlink"), QStringLiteral("Inbound Data From Airlink WiFi Devices"), UntrimmedListCap, this),
      lstDebug(QStringLiteral("lstDebug"), QStringLiteral("Debug Data"), UntrimmedListCap, this),
      lstMerchant(QStringLiteral("lstMerchant"), QStringLiteral("Merchant Transaction Data"), UntrimmedListCap, this),
      ClientSocket1(QStringLiteral("ClientSocket1"), this),
      ClientSocket2(QStringLiteral("ClientSocket2"), this),
      ClientSocketAirlink(QStringLiteral("ClientSocketAirlink"), this),
      CDPDSocket1(QStringLiteral("CDPDSocket1"), this),
      FS_Socket1(QStringLiteral("FS_Socket1"), this),
      THRD_Socket1(QStringLiteral("THRD_Socket1"), this),
      Airlink_Socket1(QStringLiteral("Airlink_Socket1"), this),
      Tolva_Socket1(QStringLiteral("Tolva_Socket1"), this),
      LocalSocket(QStringLiteral("LocalSocket"), this),
      MSComm1([this](int port) { return SerialDeviceForPort(store, port); }, this)
{
    setObjectName(QStringLiteral("frmMain"));
    // A default path set before any setting is read; setErrorFile can replace it.
    errorLog.setErrorFile(paths.dataFile(QStringLiteral("Errors.txt")));
}

CoreState::~CoreState()
{
    // Stops each timer while every member still exists.
    for (QTimer *t : timers())
        t->stop();
}

QList<ActivityList *> CoreState::activityLists()
{
    // lstDebug and lstMerchant are listed here although TrimActivityLists never trims them; the
    // untrimmed cap alone bounds them.
    return {&lstRS232Msgs, &lstTCPMsgs, &lstCDPDMsgs, &lstTolvaMsgs, &lstAirlink, &lstDebug, &lstMerchant};
}

QList<QTimer *> CoreState::timers()
{
    return {&Timer1, &Timer2, &tmr_Handshake, &tmr_Watchdog, &tmr_TX_Q, &tmr_RX, &tmr_TCPAlive, &tmr_TCPTASKS, &tmrDelay};
}

void CoreState::TrimActivityLists()
{
    // At most one line goes per list per call. Example: a list of 520 lines takes 21 calls to drop
    // to 499.
    for (ActivityList *l : {&lstCDPDMsgs, &lstTCPMsgs, &lstRS232Msgs, &lstTolvaMsgs})
        if (l->count() >= TrimThreshold)
            l->removeFirst();
}

void CoreState::SetSendKeepAlive(bool on)
{
    // The in-memory setting and the stored one change together, stored as 1 or 0, so
    // sendKeepAliveChecked matches what is saved.
    settings.network.cdpdSendKeepAlive = on ? 1 : 0;
    store.setInt(QStringLiteral("Network"), QStringLiteral("CDPD_Send_KeepAlive"), on ? 1 : 0);
}
