#pragma once
#include "ui/SerialDialogHooks.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

// The connection counts and traffic counters the status panel shows.
struct StatusCounts {
    qint64 clientConnections = 0;
    qint64 backfillConnections = 0;
    qint64 fleetSyncConnections = 0;
    qint64 tolvaConnections = 0;
    qint64 tcpReceived = 0;
    qint64 tcpSent = 0;
    qint64 tcpErrors = 0;
    qint64 vantorConnections = 0;
    qint64 vantorReceived = 0;
    qint64 vantorSent = 0;
    qint64 vantorErrors = 0;
    qint64 thirdPartyConnections = 0;
};

// One serial receive gauge: its position 0..100, its tool tip and whether the port is open.
struct GaugeReading {
    int value = 0;
    QString toolTip = QStringLiteral("0");
    bool portOpen = false;
};

// One billing line layout as the Program Options dialog lists it.
struct BillingFormatText {
    QString listText;
    QString example;
};

// What the operator confirmed in the Program Options dialog.
struct ProgramOptionsChoice {
    bool simulcast = false;
    bool logErrors = true;
    std::optional<QString> newErrorFile;  // only when "Change File Name" chose one
    int billingType = 0;
};

// Everything the windows need from the subsystems, in one place: the windows include only
// the core and this, and the program fills the functions in and raises the signals.
class WindowHooks : public QObject {
    Q_OBJECT
public:
    static constexpr int GaugeCount = 16;

    explicit WindowHooks(QObject *parent = nullptr) : QObject(parent) {}

    std::function<StatusCounts()> status;
    std::function<GaugeReading(int connection)> gauge;  // connection 1..16
    std::function<void()> clearCounters;                 // the six traffic counters only
    std::function<bool(const QByteArray &entry)> checkSupportPassword;
    std::function<bool()> startHelpdesk;                 // false when it could not be started
    std::function<void()> quit;                          // the clean end, as on SIGTERM
    // Network Parameters "Save": ends the connections of the services whose ports change.
    std::function<void()> closeNetworkConnections;
    // Program Options: the fourteen billing layouts, and storing what the operator saved.
    std::function<QList<BillingFormatText>()> billingFormats;
    std::function<bool(const ProgramOptionsChoice &)> saveProgramOptions;
    // The lines of the two Vantor II debug windows (unit table; login queue).
    std::function<QStringList()> vantorUnitLines;
    std::function<QStringList()> vantorLoginQueueLines;
    SerialDialogHooks serial;                            // the serial configuration dialogs

Q_SIGNALS:
    void statusChanged();   // after a status refresh that changed a value
    void gaugesChanged();   // after every serial receive poll
    void statusRefreshed(); // after every status refresh, changed or not (four times a second)
};
