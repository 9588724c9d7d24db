#pragma once
// An in-process server for the device tests: a core with its device listeners on free
// ports and a recording of everything the devices hand to clients, history and consoles.
#include "server/ServerCore.h"
#include "devices/DeviceOutlets.h"
#include "tests/kit/TestKit.h"
#include <QList>
#include <memory>

namespace testkit {

class RecordingOutlets : public DeviceOutlets {
public:
    using DeviceOutlets::DeviceOutlets;
    void forwardReport(const QDateTime &received, const QByteArray &block) override;
    void sendToFleetSyncClients(const QByteArray &frame) override;
    void sendToTolvaModems(const QByteArray &text) override;
    bool vantorEchoOn() const override { return echoOn; }
    void echoVantor(const QByteArray &line) override;

    bool echoOn = false;

    QList<QByteArray> reports;  // blocks handed to clients and history, in order
    QList<QDateTime> reportTimes;
    QList<QByteArray> fleetSyncFrames;
    QList<QByteArray> tolvaTexts;
    QList<QByteArray> vantorEchoes;
};

class DeviceServer {
public:
    DeviceServer();
    ~DeviceServer();

    // Starts the listener of the array on a free port and returns the port.
    int listen(SocketArray &array);
    int countErrorLines(const QString &containing) const;
    QString lastErrorLine() const;

    TempXdg xdg;
    HeadlessPrompts prompts{false};
    std::unique_ptr<ServerCore> core;
    RecordingOutlets *out = nullptr;
};

// Lines of an activity list as one list, for readable expectations.
QStringList LinesOf(const ActivityList &list);

}  // namespace testkit
