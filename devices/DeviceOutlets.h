#pragma once
#include <QByteArray>
#include <QDateTime>

class ClientLink;
class EchoLink;
class HistoryLink;

// Where device traffic leaves this subsystem: the client fan-outs, the history and the
// console echo. The default sends through the links the server handed the devices; tests
// put a recording one in its place to see what a device produced.
class DeviceOutlets {
public:
    struct Links {
        HistoryLink *history = nullptr;
        ClientLink *clients = nullptr;
        EchoLink *echo = nullptr;
    };
    explicit DeviceOutlets(const Links &links) : links_(links) {}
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
    const Links &links_;
};
