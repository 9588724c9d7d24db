#pragma once
#include <QByteArray>
#include <QDateTime>

class ServerCore;

// Where device traffic leaves this subsystem: the client fan-outs, the history and the
// console echo. The default sends to the other services; tests put a recording one in
// its place to see what a device produced.
class DeviceOutlets {
public:
    explicit DeviceOutlets(ServerCore &core) : core_(core) {}
    virtual ~DeviceOutlets() = default;

    // One report to the mapping clients and Third Party programs, then into the history
    // under the pointer its stamp carries (nothing runs in between).
    virtual void forwardReport(const QDateTime &received, const QByteArray &block);
    virtual void sendToFleetSyncClients(const QByteArray &frame);
    virtual void sendToTolvaModems(const QByteArray &text);
    // The consoles' Vantor II echo switch, and the echo itself.
    virtual bool vantorEchoOn() const;
    virtual void echoVantor(const QByteArray &line);

protected:
    ServerCore &core_;
};
