#pragma once
#include "core/ActivityList.h"
#include "core/Clock.h"
#include "core/Counters.h"
#include "core/ErrorLog.h"
#include "core/OperatorPrompts.h"
#include "core/SerialArray.h"
#include "core/Settings.h"
#include "core/SlotTables.h"
#include "core/StartupPrompts.h"
#include "core/SocketArray.h"
#include <QObject>
#include <QTimer>

// The state every subsystem reads and the window shows: settings, lists, error log, the
// socket and serial element arrays, slot tables, counters, the clock and the timers. It
// knows no subsystem; the server builds the subsystems on it and wires them together.
class CoreState : public QObject {
    Q_OBJECT
public:
    static constexpr int VersionMajor = ROADWISE_VERSION_MAJOR;
    static constexpr int VersionMinor = ROADWISE_VERSION_MINOR;
    static constexpr int VersionRevision = ROADWISE_VERSION_REVISION;
    static QString versionText();
    static QString captionFor();

    CoreState(const ServerPaths &paths, OperatorPrompts &prompts, QObject *parent = nullptr);
    ~CoreState() override;

    // Every activity list keeps at most this many lines: the lists the status refresh never
    // trims, and the trimmed ones too, whose one line per tick falls behind sustained traffic.
    static constexpr int UntrimmedListCap = 10000;
    // The four serial/TCP lists lose their oldest line per status tick while they hold this many.
    static constexpr int TrimThreshold = 500;
    void TrimActivityLists();

    Clock clock;
    ServerPaths paths;
    // Every prompt of every subsystem passes here (see StartupPrompts).
    StartupPrompts startupPrompts;
    OperatorPrompts &prompts;
    ErrorLog errorLog;
    SettingsStore store;
    ServerSettings settings;
    TrafficCounters counters;
    SlotTables slotTables;

    ActivityList lstRS232Msgs;
    ActivityList lstTCPMsgs;
    ActivityList lstCDPDMsgs;
    ActivityList lstTolvaMsgs;
    ActivityList lstAirlink;
    ActivityList lstDebug;
    ActivityList lstMerchant;
    QList<ActivityList *> activityLists();

    SocketArray ClientSocket1;
    SocketArray ClientSocket2;
    SocketArray ClientSocketAirlink;
    SocketArray CDPDSocket1;
    SocketArray FS_Socket1;
    SocketArray THRD_Socket1;
    SocketArray Airlink_Socket1;
    SocketArray Tolva_Socket1;
    SocketArray LocalSocket;
    SerialArray MSComm1;

    // The server's timers, named and timed by the server that runs them.
    QTimer Timer1;
    QTimer Timer2;
    QTimer tmr_Handshake;
    QTimer tmr_Watchdog;
    QTimer tmr_TX_Q;
    QTimer tmr_RX;
    QTimer tmr_TCPAlive;
    QTimer tmr_TCPTASKS;
    QTimer tmrDelay;  // kept for the window's timer list; each wait has its own timer
    QList<QTimer *> timers();

    qint16 watchdogCountdown = 10;
    QString startTimeText;  // lblStartTime
    QString captionText;    // frmMain caption
    // "Send Keep Alive Messages": the check box shows and sets the stored switch.
    bool sendKeepAliveChecked() const { return settings.network.cdpdSendKeepAlive == 1; }
    void SetSendKeepAlive(bool on);
    bool viewAllDebugData = false;  // chkDebug

Q_SIGNALS:
    // The startup sequence has ended: listeners, ports and timers run.
    void startupFinished();
};
