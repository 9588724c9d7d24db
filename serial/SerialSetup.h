#pragma once
#include "core/ModemChange.h"
#include "core/Settings.h"
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <array>

class CoreState;
class SerialConnections;

// What the serial configuration dialogs do to the connections, the ports and the stored
// settings. Every step that fails on a port shows the serial port problem message and the
// next step still runs, so the operator's choice is stored even when its port is missing.
class SerialSetup {
public:
    using Rows = std::array<SerialTableEntry, 18>;  // 1..16 used

    SerialSetup(CoreState &core, SerialConnections &connections);

    // The serial connections dialog's Save: its rows become the in-memory table, the
    // connections are opened again, then "Con" and "CType" of 1..16 are stored.
    QCoro::Task<bool> SaveSerialTable(Rows rows);

    // A port number chosen for connection n (" 5" as the list shows it): the port is closed
    // when open, takes the number (and, when asked, the connection's stored line settings),
    // is opened and the number is stored under "ComPort" n. A choice that is not a port
    // number 1..20 is reported and nothing is stored.
    QCoro::Task<bool> ChoosePort(int n, QString choice, bool applyStoredSettings);
    // Line settings chosen for connection n: applied with a close and open, stored under "Baud" n.
    QCoro::Task<bool> ChooseLineSettings(int n, QString settings);

    // One change of the modem dialog for connection n: the value is kept in memory and
    // stored, and its command goes to the modem. False when a command that was due could
    // not be written (reported).
    QCoro::Task<bool> ApplyModemChange(int n, ModemChange change, QString value);

private:
    QCoro::Task<> reportProblems(int count);
    bool store(const QString &base, int n, const QString &value);
    CoreState &core_;
    QPointer<SerialConnections> connections_;
};
