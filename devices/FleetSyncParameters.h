#pragma once
#include <QCoroTask>
#include <QString>
#include <QStringList>

class CoreState;
class SerialPortsLink;

// The operations behind the "Fleet Sync Parameters" dialog for one FleetSyncRadio
// connection: port number and line settings, each applied to the open port and stored
// as soon as it is chosen. A step that fails tells the operator and the dialog goes on.
class FleetSyncParameters {
public:
    struct Shown {
        QStringList comPorts;    // " 1" .. " 15"
        QStringList properties;  // the five line settings offered
        QString port;            // connection n's stored port number
        QString settings;        // connection n's stored line settings
    };

    explicit FleetSyncParameters(CoreState &core) : core_(core) {}

    // The ports Save reopens; set by the server.
    SerialPortsLink *serialPorts = nullptr;

    Shown Load(int n);
    // False when a step failed (the operator was told); the choice is stored either way,
    // except a port choice that is not a port number.
    QCoro::Task<bool> ChoosePort(int n, QString choice);
    QCoro::Task<bool> ChooseSettings(int n, QString settings);
    // Applies and stores both, reopens the serial connections and gives the captions of
    // the sixteen connection frames ("Connection #3 as ComPort 4 9600,N,8,2").
    QCoro::Task<QStringList> Save(int n, QString port, QString settings);

    static QStringList PropertyChoices();

private:
    QCoro::Task<bool> reopen(int n, QString settings, bool numberSet);
    CoreState &core_;
};
