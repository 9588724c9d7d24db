#pragma once
#include "ui/SerialDialogHooks.h"
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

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
    SerialDialogHooks serial;                            // the serial configuration dialogs

Q_SIGNALS:
    void statusChanged();   // after a status refresh that changed a value
    void gaugesChanged();   // after every serial receive poll
};
