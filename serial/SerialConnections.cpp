#include "serial/SerialConnections.h"
#include "core/CoreState.h"
#include "core/Waits.h"
#include "serial/ModemCommands.h"
#include <QPointer>

SerialConnections::SerialConnections(CoreState &core, QObject *parent) : QObject(parent), core_(core) {}

static bool ValidConnection(int n) { return n >= 1 && n <= SerialConnections::Count; }

bool SerialConnections::isEnabled(int n) const
{
    return ValidConnection(n) && core_.settings.serial[size_t(n)].con == 1;
}

qint16 SerialConnections::ConnectionTypeOf(int n) const
{
    return ValidConnection(n) ? core_.settings.serial[size_t(n)].ctype : qint16(-1);
}

QCoro::Task<> SerialConnections::reportOpenError(int n)
{
    co_await core_.prompts.message(QStringLiteral("Error Opening Connection #") + QString::number(n));
}

// Two connections on one device would steal each other's bytes. The system refuses a second
// open of a serial device only for unprivileged users, so the check is made here.
bool SerialConnections::deviceInUse(int n) const
{
    const QString device = core_.MSComm1.deviceName(n);
    for (int i = 1; i <= Count; ++i)
        if (i != n && core_.MSComm1.isOpen(i) && core_.MSComm1.deviceName(i) == device)
            return true;
    return false;
}

QCoro::Task<bool> SerialConnections::openConnection(int n)
{
    QPointer<SerialConnections> alive(this);
    SerialArray &ports = core_.MSComm1;
    if (ports.isOpen(n)) {
        ports.close(n);
        co_await WaitMilliseconds(ReopenPauseMs);
        if (!alive)
            co_return false;
    }
    // The settings are read again after every wait: a dialog may have changed them.
    bool ok = true;
    bool portOk = false;
    const int port = core_.settings.connection[size_t(n)].comPort.trimmed().toInt(&portOk);
    if (!portOk || !ports.setPortNumber(n, port)) {
        ok = false;
        co_await reportOpenError(n);
        if (!alive)
            co_return false;
    }
    if (!ports.setLineSettings(n, core_.settings.connection[size_t(n)].baud)) {
        ok = false;
        co_await reportOpenError(n);
        if (!alive)
            co_return false;
    }
    // Reads take one character at a time: SerialArray::read always does.
    // A port whose number or settings were refused stays closed rather than opening
    // whatever device or speed the element had before.
    if (!ok)
        co_return false;
    if (ports.isOpen(n))
        co_return true;  // another reopen finished first, with the same settings
    if (deviceInUse(n) || !ports.open(n)) {
        co_await reportOpenError(n);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SerialConnections::closeDisabledConnections()
{
    for (int n = 1; n <= Count; ++n)
        if (!isEnabled(n) && core_.MSComm1.isOpen(n))
            core_.MSComm1.close(n);
    co_return true;
}

QCoro::Task<bool> SerialConnections::OpenSerialConnections()
{
    QPointer<SerialConnections> alive(this);
    bool allOk = true;
    for (int n = 1; n <= Count; ++n) {
        if (!isEnabled(n))
            continue;
        allOk = co_await openConnection(n) && allOk;
        if (!alive)
            co_return false;
    }
    co_await closeDisabledConnections();
    co_return allOk;
}

QCoro::Task<bool> SerialConnections::ReopenSerialConnection(int n)
{
    QPointer<SerialConnections> alive(this);
    bool ok = true;
    if (isEnabled(n)) {
        ok = co_await openConnection(n);
        if (!alive)
            co_return false;
    }
    co_await closeDisabledConnections();
    Q_EMIT captionsChanged();
    co_return ok;
}

QString SerialConnections::ConnectionCaption(int n) const
{
    if (!ValidConnection(n))
        return QString();
    const ConnectionSettings &c = core_.settings.connection[size_t(n)];
    return QStringLiteral("Connection #") + QString::number(n) + QStringLiteral(" as ComPort ") + c.comPort
           + QLatin1Char(' ') + c.baud;
}

QCoro::Task<> SerialConnections::SendModemParametersTo(int n)
{
    QPointer<SerialConnections> alive(this);
    const QList<QByteArray> commands = ModemParameterCommands(core_.settings.connection[size_t(n)]);
    for (int i = 0; i < commands.size(); ++i) {
        if (i > 0) {
            co_await WaitSeconds(0.25, core_.clock);
            if (!alive)
                co_return;
        }
        core_.MSComm1.write(n, commands[i]);  // a closed port takes nothing: ignored
    }
}

QCoro::Task<bool> SerialConnections::SendModemParameters()
{
    QPointer<SerialConnections> alive(this);
    for (int n = 1; n <= Count; ++n) {
        if (ConnectionTypeOf(n) == BillingOutputOnly || !core_.MSComm1.isOpen(n))
            continue;
        co_await SendModemParametersTo(n);
        if (!alive)
            co_return false;
    }
    co_return true;
}

bool SerialConnections::SendModemCommand(const QByteArray &command)
{
    return ValidConnection(ConfiguredConnection) && core_.MSComm1.write(ConfiguredConnection, command);
}
