/*
 * Each dialog action changes the in-memory settings in core_, acts on the port through MSComm1 and
 * writes the value under the "Settings" section of the store. Failures on the port are counted,
 * and only after the store write is each one reported with its own awaited
 * ReportSerialPortProblem. connections_ is a QPointer, so a SerialConnections destroyed across an
 * await is seen as null.
 */
#include "serial/SerialSetup.h"
#include "core/Conversions.h"
#include "core/CoreState.h"
#include "serial/ModemCommands.h"
#include "serial/SerialConnections.h"

static const QString kSettingsSection = QStringLiteral("Settings");

SerialSetup::SerialSetup(CoreState &core, SerialConnections &connections) : core_(core), connections_(&connections) {}

static bool ValidConnection(int n) { return n >= 1 && n <= SerialConnections::Count; }

QCoro::Task<> SerialSetup::reportProblems(int count)
{
    // The reports are awaited one after another, so two failures show two messages in turn.
    for (int i = 0; i < count; ++i)
        co_await ReportSerialPortProblem(core_.prompts);
}

bool SerialSetup::store(const QString &base, int n, const QString &value)
{
    // The key is formed from the base name and the connection number by ConnectionKey.
    return core_.store.setText(kSettingsSection, ConnectionKey(base, n), value);
}

QCoro::Task<bool> SerialSetup::SaveSerialTable(Rows rows)
{
    // Only entries 1..Count are copied; the rest of the 18 rows are ignored.
    for (int n = 1; n <= SerialConnections::Count; ++n)
        core_.settings.serial[size_t(n)] = rows[size_t(n)];
    QPointer<SerialConnections> connections = connections_;
    // False both when the connections were already gone and when they vanished while opening.
    const bool opened = connections ? co_await connections->OpenSerialConnections() : false;
    if (!connections)
        co_return false;
    // What is stored is what the operator saved, even if the table in memory was reloaded
    // from the store while the ports were being opened.
    ServerSettings saved;
    // A fresh ServerSettings with only its serial table filled is what ::SaveSerialTable writes
    // from.
    saved.serial = rows;
    ::SaveSerialTable(core_.store, saved);
    co_return opened;
}

QCoro::Task<bool> SerialSetup::ChoosePort(int n, QString choice, bool applyStoredSettings)
{
    // remove works on the by-value copy: " 5" becomes "5" and the number 5.
    const QString port = choice.remove(QLatin1Char(' '));
    bool isNumber = false;
    const int number = port.toInt(&isNumber);
    // Choices like "21" or "COM5" are reported once, and nothing is closed or stored.
    if (!ValidConnection(n) || !isNumber || number < 1 || number > 20 || !connections_) {
        co_await reportProblems(1);
        co_return false;
    }
    SerialArray &ports = core_.MSComm1;
    ConnectionSettings &c = core_.settings.connection[size_t(n)];
    int failures = 0;
    // The port is closed before taking a new number or settings.
    if (ports.isOpen(n))
        ports.close(n);
    if (!ports.setPortNumber(n, number))
        ++failures;
    // The connection's stored line settings are applied only when applyStoredSettings is set.
    if (applyStoredSettings && !ports.setLineSettings(n, c.baud))
        ++failures;
    // A port whose number or settings were refused is not opened on what it had before.
    if (failures == 0 && (connections_->deviceInUse(n) || !ports.open(n)))
        ++failures;
    // The number is kept and stored even after a failure: if port 7 cannot open, "7" is still
    // stored, one problem is reported and the result is false.
    c.comPort = port;
    store(QStringLiteral("ComPort"), n, port);
    co_await reportProblems(failures);
    co_return failures == 0;
}

QCoro::Task<bool> SerialSetup::ChooseLineSettings(int n, QString settings)
{
    if (!ValidConnection(n) || !connections_) {
        co_await reportProblems(1);
        co_return false;
    }
    SerialArray &ports = core_.MSComm1;
    int failures = 0;
    if (ports.isOpen(n))
        ports.close(n);
    // Refused settings count one failure and skip the open.
    if (!ports.setLineSettings(n, settings))
        ++failures;
    if (failures == 0 && (connections_->deviceInUse(n) || !ports.open(n)))
        ++failures;
    // The settings are kept and stored whether or not they were accepted.
    core_.settings.connection[size_t(n)].baud = settings;
    store(QStringLiteral("Baud"), n, settings);
    co_await reportProblems(failures);
    co_return failures == 0;
}

QCoro::Task<bool> SerialSetup::ApplyModemChange(int n, ModemChange change, QString value)
{
    if (!ValidConnection(n)) {
        co_await reportProblems(1);
        co_return false;
    }
    ConnectionSettings &c = core_.settings.connection[size_t(n)];
    QByteArray command;
    QString key;
    bool onlyWhenOpen = false;
    switch (change) {
    case ModemChange::Speed:
        // The first two characters plus "00" make the speed: "12" gives "1200", and " 9600" trims
        // to "96" and gives "9600"; the stored value is this form.
        c.speed = value.trimmed().left(2) + QStringLiteral("00");
        value = c.speed;
        key = QStringLiteral("Speed");
        command = ModemCommand::Speed(value);
        break;
    case ModemChange::Console:
        // value itself loses its spaces, so the stored text matches the command.
        c.consoleNum = value.remove(QLatin1Char(' '));
        key = QStringLiteral("ConsoleNum");
        command = ModemCommand::Console(value);
        break;
    case ModemChange::RadioType:
        c.trunking = value;
        key = QStringLiteral("Trunking");
        command = ModemCommand::Trunk(value);
        break;
    case ModemChange::PttDelay:
        c.pttDelay = QString::fromLatin1(ZeroPadded(value.trimmed().toLatin1(), 2));
        value = c.pttDelay;
        key = QStringLiteral("PTTDealy");
        command = ModemCommand::Delay(value);
        break;
    case ModemChange::CorPolarity:
        c.cor = value;
        key = QStringLiteral("COR");
        command = ModemCommand::Cor(value);
        // Speed, Console, RadioType and PttDelay commands are written even to a closed port, so a
        // failed write is reported. This kind and those after it are skipped on a closed port and
        // count as sent.
        onlyWhenOpen = true;
        break;
    case ModemChange::AirPolarity:
        c.air = value;
        key = QStringLiteral("AIR");
        command = ModemCommand::Ptt(value);
        onlyWhenOpen = true;
        break;
    case ModemChange::Validate:
        c.validateCor = value;
        key = QStringLiteral("ValidateCOR");
        // Only exactly "1" turns validation on.
        command = ModemCommand::Valid(value == QLatin1String("1"));
        onlyWhenOpen = true;
        break;
    case ModemChange::EncodeTone:
        // The two tone commands set no key, so nothing is stored for them.
        command = ModemCommand::Encode();
        onlyWhenOpen = true;
        break;
    case ModemChange::StopTone:
        command = ModemCommand::StopTone();
        onlyWhenOpen = true;
        break;
    }
    bool sent = true;
    if (!onlyWhenOpen || core_.MSComm1.isOpen(n))
        sent = core_.MSComm1.write(n, command);
    // The value is stored before any report, so the operator's choice is kept even when the write
    // failed.
    if (!key.isEmpty())
        store(key, n, value);
    if (!sent)
        co_await reportProblems(1);
    co_return sent;
}
