/*
 * Builds an in-process server core for device tests and swaps its device outlets for a recorder.
 * RecordingOutlets appends each report with its receive time, each FleetSync frame, Tolva text and
 * Vantor echo to its lists, then calls the base DeviceOutlets, so recording leaves delivery
 * unchanged. DeviceServer creates the core from its temporary directories, installs the recorder,
 * keeps a plain pointer to it in out, and lets tests open listeners on free ports and read the
 * error log.
 */
#include "tests/kit/DeviceKit.h"
#include "server/Subsystems.h"
#include "devices/DeviceService.h"
#include <QDir>

namespace testkit {

void RecordingOutlets::forwardReport(const QDateTime &received, const QByteArray &block)
{
    reports << block;
    reportTimes << received;
    DeviceOutlets::forwardReport(received, block);
}

void RecordingOutlets::sendToFleetSyncClients(const QByteArray &frame)
{
    fleetSyncFrames << frame;
    DeviceOutlets::sendToFleetSyncClients(frame);
}

void RecordingOutlets::sendToTolvaModems(const QByteArray &text)
{
    tolvaTexts << text;
    DeviceOutlets::sendToTolvaModems(text);
}

void RecordingOutlets::echoVantor(const QByteArray &line)
{
    vantorEchoes << line;
    DeviceOutlets::echoVantor(line);
}

// core is built in the initializer list from xdg and prompts, which works only because both are
// declared before core in the class.
DeviceServer::DeviceServer() : core(std::make_unique<ServerCore>(xdg.paths(), prompts))
{
    QDir().mkpath(core->paths.dataDir);
    auto rec = std::make_unique<RecordingOutlets>(core->subsystems().devices->links);
    // The plain pointer is taken before ownership moves to the device service; it stays valid as
    // long as the core keeps these outlets.
    out = rec.get();
    core->subsystems().devices->setOutlets(std::move(rec));
    core->subsystems().devices->InitVantorTables();
}

DeviceServer::~DeviceServer() = default;

int DeviceServer::listen(SocketArray &array)
{
    // A port found free can be taken before the array listens on it, so up to 20 fresh ports are
    // tried; 0 means every try failed.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = FreePort();
        if (port > 0 && array.listen(port))
            return port;
    }
    return 0;
}

int DeviceServer::countErrorLines(const QString &containing) const
{
    int count = 0;
    for (const QString &l : core->errorLog.windowList().lines())
        count += l.contains(containing) ? 1 : 0;
    return count;
}

QString DeviceServer::lastErrorLine() const
{
    const ActivityList &l = core->errorLog.windowList();
    return l.count() ? l.line(0) : QString();
}

QStringList LinesOf(const ActivityList &list)
{
    QStringList lines;
    for (const QString &l : list.lines())
        lines << l;
    return lines;
}

}  // namespace testkit
