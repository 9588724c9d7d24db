#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

class CoreState;

// The sixteen serial connections: which are in use, what is attached, and opening and
// closing their ports. The table itself is the in-memory settings (connection and serial
// rows 1..16); connection n is served by element n of MSComm1.
class SerialConnections : public QObject {
    Q_OBJECT
public:
    static constexpr int Count = 16;
    static constexpr int ReopenPauseMs = 500;

    explicit SerialConnections(CoreState &core, QObject *parent = nullptr);

    bool isEnabled(int n) const;
    qint16 ConnectionTypeOf(int n) const;

    // Opens every enabled connection (reopening open ones) and closes every open disabled
    // one. Each failing step shows "Error Opening Connection #n"; false when any failed.
    QCoro::Task<bool> OpenSerialConnections();
    // Reopens connection n when enabled, closes every open disabled one, refreshes captions.
    QCoro::Task<bool> ReopenSerialConnection(int n);
    // "Connection #3 as ComPort 4 9600,N,8,1": the serial connections dialog's row caption.
    QString ConnectionCaption(int n) const;

    // The stored modem parameters to every open connection that is not a billing output,
    // each command a quarter second after the one before. Write failures are ignored.
    QCoro::Task<bool> SendModemParameters();
    QCoro::Task<> SendModemParametersTo(int n);
    // One command of the modem dialog to the port of ConfiguredConnection.
    bool SendModemCommand(const QByteArray &command);

    // The connection whose Configure button was pressed last (0: none yet).
    int ConfiguredConnection = 0;
    // True when another open connection already has connection n's device.
    bool deviceInUse(int n) const;

Q_SIGNALS:
    void captionsChanged();

private:
    QCoro::Task<bool> openConnection(int n);
    QCoro::Task<bool> closeDisabledConnections();
    QCoro::Task<> reportOpenError(int n);
    CoreState &core_;
};
