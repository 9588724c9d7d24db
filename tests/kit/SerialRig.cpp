/*
 * Builds an in-process ServerCore whose serial ports are pseudo-terminals. The constructor gives
 * every network listener a free port and makes one PtyPair per requested connection. It writes
 * each pty's device path, enabled flag, type and port number into the settings before creating the
 * core. Tests then run either the full Startup or only openOnly, and drive the serial side through
 * waitBytes, poll and rs232Lines.
 */
#include "tests/kit/SerialRig.h"
#include "serial/SerialService.h"
#include "server/Subsystems.h"
#include <QCoroTask>

namespace testkit {

SerialRig::SerialRig(const std::map<int, int> &connectionTypes,
                     const std::map<QString, std::map<QString, QString>> &extra)
{
    // The Network and ComPort entries are added with emplace, so values already in extra win,
    // while the Serial and SerialDevices entries are always overwritten.
    std::map<QString, std::map<QString, QString>> s = extra;
    const QString client = QString::number(FreePort());
    auto &net = s[QStringLiteral("Network")];
    for (const char *key : {"CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket",
                            "Console_Socket"})
        net.emplace(QLatin1String(key), QString::number(FreePort()));
    net.emplace(QStringLiteral("CLI1_Socket"), client);
    for (const auto &[n, type] : connectionTypes) {
        ptys_[n] = std::make_unique<PtyPair>();
        s[QStringLiteral("SerialDevices")][QStringLiteral("COM%1").arg(n)] = ptys_[n]->slaveName();
        s[QStringLiteral("Serial")][QStringLiteral("Con%1").arg(n)] = QStringLiteral("1");
        s[QStringLiteral("Serial")][QStringLiteral("CType%1").arg(n)] = QString::number(type);
        s[QStringLiteral("Settings")].emplace(QStringLiteral("ComPort%1").arg(n), QString::number(n));
    }
    xdg_.writeSettings(s);
    // The core is created only after the settings file is written, so it reads the pty paths.
    core_ = std::make_unique<ServerCore>(xdg_.paths(), prompts_);
}

// Resetting first destroys the core while the ptys it has open and its directories still exist.
SerialRig::~SerialRig() { core_.reset(); }

void SerialRig::startUp() { QCoro::waitFor(core_->Startup()); }

bool SerialRig::openOnly()
{
    ServerCore &c = *core_;
    // The store must be loaded before the three settings loaders read from it.
    c.store.load();
    LoadConnectionSettings(c.store, c.settings);
    LoadSerialTable(c.store, c.settings);
    LoadProgramOptions(c.store, c.settings);
    return QCoro::waitFor(c.subsystems().serial->OpenSerialConnections());
}

bool SerialRig::waitBytes(int n, qint64 count, int timeoutMs)
{
    // Repeatedly checks how many unread bytes MSComm1 reports on port n until it reaches count or
    // the timeout passes.
    return WaitFor([&] { return core_->MSComm1.bytesWaiting(n) >= count; }, timeoutMs);
}

void SerialRig::poll() { QCoro::waitFor(core_->subsystems().serial->receiver().Poll()); }

QStringList SerialRig::rs232Lines() const
{
    QStringList l;
    for (const QString &line : core_->lstRS232Msgs.lines())
        l << line;
    return l;
}

}  // namespace testkit
