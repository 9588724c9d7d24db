// Device benchmarks: many Vantor II units at once against the real binary, and device
// reports fanned out to clients and stored.
#include "bench/BenchClients.h"
#include "clients/ClientService.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryTable.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QCoroTask>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


// Raises the soft open-file limit only as far as the hard limit allows, and returns true only if
// it ends at or above `wanted`. For example, with wanted 1199 and a hard limit of 1024, the soft
// limit becomes 1024 and the call returns false even though setrlimit succeeded.
bool RaiseFileLimit(rlim_t wanted)
{
    rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return false;
    if (r.rlim_cur >= wanted)
        return true;
    r.rlim_cur = std::min(wanted, r.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur >= wanted;
}

double MsSince(BenchClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
}

// Reads from a blocking-ish socket until pred holds or the deadline passes.
std::string ReadUntil(int fd, const std::function<bool(const std::string &)> &pred, int ms)
{
    std::string got;
    QDeadlineTimer d(ms);
    char buf[4096];
    // Polling for 20 ms at a time lets the deadline be checked between reads. What has been
    // gathered is returned even if pred never held, so callers must check the text themselves.
    while (!pred(got) && !d.hasExpired()) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A closed connection (0) or a receive error ends the read early.
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

// The console's "stats" command; the keys must arrive as separate chunks, as a terminal sends them.
int VantorActiveConnections(int console)
{
    // Each chunk is followed by a 30 ms pause, so the three reach the server as separate reads.
    for (const char *chunk : {"\x10", "stats", "\r"}) {
        ::send(console, chunk, std::strlen(chunk), 0);
        ::usleep(30000);
    }
    // A busy server may read two chunks as one, which the console rejects: then ask again.
    const std::string reply = ReadUntil(console, [](const std::string &s) {
        // The reply counts as complete once the failed-message-count line has its CRLF, or once
        // the console's error line has arrived.
        const size_t at = s.find("TCP/IP Failed Message Count = ");
        return (at != std::string::npos && s.find("\r\n", at) != std::string::npos)
            || s.find("Error, try again...\r\n") != std::string::npos;
    }, 1000);
    // A reply without the active-connections line gives -1, and the caller simply asks again.
    if (reply.find("Vantor Active Connections = ") == std::string::npos) {
        // "stats" and CR read as one chunk leave the command pending: ESC empties it.
        ::send(console, "\x1b", 1, 0);
        // Waiting for the console's answer to ESC keeps that text out of the next reply.
        ReadUntil(console, [](const std::string &s) { return s.find("HAULTED ***\r\n") != std::string::npos; }, 1000);
        return -1;
    }
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Vantor Active Connections = (\\d+)"))
                                          .match(QString::fromLatin1(reply.data(), qsizetype(reply.size())));
    // -1 if no number follows the label.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The real binary with its own folders and every listener on a free port.
struct ServerBinary {
    // The temporary folder and the ini written into it go away when this object is destroyed. The
    // destructor body stops the process first.
    QTemporaryDir dir;
    QProcess proc;
    // Listener ports, zero until start() picks them.
    int client = 0, cdpd = 0, console = 0;

    bool start()
    {
        client = FreeClientPort();
        cdpd = FreeLocalPort();
        console = FreeLocalPort();
        QDir().mkpath(dir.path() + "/config");
        QDir().mkpath(dir.path() + "/data");
        QFile ini(dir.path() + "/config/Kestrel_ServerV5.ini");
        // Only the client port is checked for zero here.
        if (!client || !ini.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "[Network]\nCLI1_Socket=" + QByteArray::number(client) + "\nCDPD1_Socket=" + QByteArray::number(cdpd)
                          + "\nConsole_Socket=" + QByteArray::number(console) + "\n";
        // The remaining listeners also get free ports, so none of them falls back to a port
        // another program may hold.
        for (const char *k : {"FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket"})
            text += QByteArray(k) + '=' + QByteArray::number(FreeLocalPort()) + '\n';
        ini.write(text);
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The XDG variables point the child at the temporary folders, so it reads the ini written
        // above and keeps its data there.
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The binary is expected next to the benchmark's own executable.
        proc.start(QCoreApplication::applicationDirPath() + "/roadwise-server", {QStringLiteral("--headless")});
        // True once the process has launched, not once it listens; the caller retries the console
        // connection for that reason.
        return proc.waitForStarted(5000);
    }
    ~ServerBinary()
    {
        // Asks the server to terminate and waits up to 10 s, then kills it and waits up to 5 s
        // more.
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(10000))
                proc.kill();
            proc.waitForFinished(5000);
        }
    }
};

}  // namespace

// 999 Vantor II units connected and logged in at once; the server runs as its own process
// so its memory is measured alone.
int VantorUnits()
{
    constexpr int kUnits = 999;
    // The 200 over the unit count leaves room for the console and other descriptors. The limit
    // must be raised before start() so the child inherits it.
    if (!RaiseFileLimit(kUnits + 200)) {  // the server inherits it
        std::fprintf(stderr, "cannot raise the open-file limit to %d\n", kUnits + 200);
        return 1;
    }
    ServerBinary server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    int console = -1;
    // The binary may not be listening yet, so connecting is retried every 50 ms for up to 15 s.
    for (QDeadlineTimer d(15000); console < 0 && !d.hasExpired(); ::usleep(50000))
        console = ConnectLoopback(server.console, true);
    // The read stops at 21 bytes, the greeting's length; anything else, including extra bytes in
    // the same read, fails the comparison.
    if (console < 0 || ReadUntil(console, [](const std::string &s) { return s.size() >= 21; }, 5000) != "Connected To Server\r\n") {
        std::fprintf(stderr, "console did not answer\n");
        return 1;
    }
    const qint64 pid = server.proc.processId();
    const long idleRss = ProcessStatusKiB(pid, "VmRSS");

    // Each unit answers its first login request with a login for unit number i + 1.
    std::vector<int> fds(kUnits, -1);
    // Per unit: how many login requests arrived, and when (ms after t0) the first one was
    // answered.
    std::vector<int> requests(kUnits, 0);
    std::vector<double> answeredAt(kUnits, 0);
    // Tells the reader how many entries of fds are filled; it reads no entry at or beyond this
    // count.
    std::atomic<int> connectedCount {0};
    std::atomic<bool> stop {false};
    BenchClock::time_point t0;
    // The reader thread is the units' side: it watches every connected socket and answers the
    // server's login requests.
    std::thread reader([&] {
        std::vector<pollfd> p;
        std::vector<std::string> pending(kUnits);
        char buf[256];
        while (!stop) {
            const int have = connectedCount.load();
            // New sockets are appended in connect order, so entry i of p is always unit index i.
            while (int(p.size()) < have)
                p.push_back({fds[p.size()], POLLIN, 0});
            // With nothing to watch it sleeps 1 ms. The 20 ms poll timeout makes sure stop and
            // newly connected sockets are noticed.
            if (p.empty() || ::poll(p.data(), p.size(), 20) <= 0) {
                if (p.empty())
                    ::usleep(1000);
                continue;
            }
            for (size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    // poll ignores a negative fd.
                    p[i].fd = -1;  // closed by the server: stop watching
                    continue;
                }
                pending[i].append(buf, size_t(n));
                // Each complete 4-byte request marker is consumed. A partial marker stays in
                // pending until the next read completes it.
                for (size_t at; (at = pending[i].find("\x01\x3F\x0D\x0A")) != std::string::npos;) {
                    pending[i].erase(0, at + 4);
                    // Only the first request gets an answer; later ones are only counted and
                    // reported as "asked more than once".
                    if (requests[i]++ == 0) {
                        const int unit = int(i) + 1;
                        // The unit number goes big-endian in bytes 1 and 2, and byte 3 is set to
                        // 1. For example, index 299 is unit 300, which is 0x012C, giving bytes
                        // 0x01 and 0x2C.
                        const char login[6] = {0, char(unit >> 8), char(unit & 0xFF), 1, 0, 0};
                        ::send(p[i].fd, login, sizeof login, MSG_NOSIGNAL);
                        answeredAt[i] = MsSince(t0);
                    }
                }
            }
        }
    });

    std::vector<double> connectMs(kUnits);
    // t0 is set before the first connectedCount store, so the reader sees it before it answers
    // anything.
    t0 = BenchClock::now();
    for (int i = 0; i < kUnits; ++i) {
        const auto c0 = BenchClock::now();
        fds[i] = ConnectLoopback(server.cdpd, true);
        connectMs[i] = MsSince(c0);
        if (fds[i] < 0) {
            std::fprintf(stderr, "connect %d failed: %s\n", i + 1, std::strerror(errno));
            stop = true;
            reader.join();
            return 1;
        }
        // This is stored after fds[i] is written; the atomic store makes the new fd visible to the
        // reader.
        connectedCount = i + 1;
    }
    const double allConnectedMs = MsSince(t0);
    int active = 0;
    // Each stats query takes at least 90 ms of pauses, so this loop samples the count rather than
    // watching it continuously.
    for (QDeadlineTimer d(60000); active < kUnits && !d.hasExpired();)
        active = VantorActiveConnections(console);
    const double allLoggedInMs = MsSince(t0);
    const long fullRss = ProcessStatusKiB(pid, "VmRSS");
    // VmHWM is the server's peak resident size since it started.
    const long peakRss = ProcessStatusKiB(pid, "VmHWM");
    stop = true;
    reader.join();

    const double lastAnswer = *std::max_element(answeredAt.begin(), answeredAt.end());
    // Units whose socket never received a login request.
    const int unanswered = int(std::count(requests.begin(), requests.end(), 0));
    const int repeated = int(std::count_if(requests.begin(), requests.end(), [](int r) { return r > 1; }));
    std::printf("vantor units: %d connected in %.0f ms (slowest connect %.0f ms, %d over 500 ms); %d logged in (console stats) after %.0f ms\n",
                kUnits, allConnectedMs, *std::max_element(connectMs.begin(), connectMs.end()),
                int(std::count_if(connectMs.begin(), connectMs.end(), [](double ms) { return ms > 500; })), active, allLoggedInMs);
    std::printf("vantor units: last first login request answered at %.0f ms; %d never asked, %d asked more than once\n",
                lastAnswer, unanswered, repeated);
    std::printf("vantor units: server resident memory %.1f MiB idle, %.1f MiB with %d units (peak %.1f MiB)\n",
                idleRss / 1024.0, fullRss / 1024.0, kUnits, peakRss / 1024.0);
    for (int fd : fds)
        ::close(fd);
    ::close(console);
    // Succeeds only if the console reported every unit as active.
    return active == kUnits ? 0 : 1;
}

namespace {

// Sequence numbers travel in data bytes 2..5; byte 4 of a Vantor II packet is its type,
// so sequence numbers whose byte 4 would read as login (1) or acknowledgement (2) are skipped.
uint32_t DeviceSeq(uint32_t i)
{
    const uint32_t rest = i >> 8;
    // The low byte is kept as it is. The remaining value is spread so that byte 1 takes only
    // 3..255 (253 values), with overflow into byte 2. For example, i=300 has low byte 44 and rest
    // 1, giving byte 1 = 4 and a result of 0x042C = 1068. The mapping increases with i.
    return (i & 0xFF) | (3 + rest % 253) << 8 | (rest / 253) << 16;
}



}  // namespace

// Reports from 50 Tolva modems and 50 Vantor II units through the device listeners to 50
// mapping clients (every other one stamped) and 50 Third Party programs, each stored.
// Devices and readers run on their own threads; this thread runs the server.
int DeviceFanout()
{
    // The result is ignored: the benchmark goes ahead under whatever limit remains.
    RaiseFileLimit(1024);
    BenchServer server;
    ServerCore &core = *server.core;

    constexpr uint32_t kThroughput = 20000, kLatency = 3000, kDevices = 100;
    // The last argument is one past the largest sequence number sent, which holds because
    // DeviceSeq increases with i.
    BenchReaders readers(8, 32, DeviceSeq(kThroughput + kLatency) + 1);
    if (!ConnectOfficeClients(readers, core))
        return 1;

    // Devices 0..49 are Tolva modems, 50..99 Vantor II units that log in as units 1..50.
    std::vector<int> devices;
    for (uint32_t d = 0; d < kDevices; ++d) {
        const int fd = ConnectLoopback(d < 50 ? core.Tolva_Socket1.port() : core.CDPDSocket1.port(), true);
        if (fd < 0)
            return 1;
        devices.push_back(fd);
    }
    // Each Vantor II unit waits for 4 bytes of login request, for up to 5 s, then logs in as unit
    // d-49. The wait's result is not checked, so the login is sent even on timeout.
    for (uint32_t d = 50; d < kDevices; ++d) {
        std::string got;
        PumpUntil([&] {
            char buf[16];
            const ssize_t n = ::recv(devices[d], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                got.append(buf, size_t(n));
            return got.size() >= 4;
        }, 5000);
        const int unit = int(d) - 49;
        const char login[6] = {0, char(unit >> 8), char(unit & 0xFF), 1, 0, 0};
        ::send(devices[d], login, sizeof login, 0);
    }
    // All four populations must be complete before any report is sent.
    if (!PumpUntil([&] { return core.slotTables.ClientSlots.CountActiveSlots() == 50
                              && core.slotTables.ThirdPartySlots.CountActiveSlots() == 50
                              && core.slotTables.TolvaSlots.CountActiveSlots() == 50
                              && core.slotTables.VantorUnits.CountLoggedInUnits() == 50; }, 15000)) {
        std::fprintf(stderr, "peers did not all connect and log in\n");
        return 1;
    }
    // Drain the remaining login requests the walk sent before the logins matched.
    PumpUntil([] { return false; }, 300);
    for (int fd : devices) {
        char buf[64];
        // Non-blocking reads discard whatever is still queued on each device socket.
        while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
    }
    readers.start();
    HistoryDatabase &history = *core.subsystems().history;
    HistoryTable *table = history.table();
    // Without a table, the stored count is later printed as -1.
    const qint64 storedBefore = table ? table->lastRecNo() : 0;

    // Throughput: each device sends its next report once every peer has its previous one,
    // so no two reports share one read on the server's side.
    std::atomic<bool> sendingDone {false};
    const auto t0 = BenchClock::now();
    std::thread sender([&] {
        // outstanding holds the sequence number of a device's report that has not yet reached
        // every reader, or -1 if there is none. Each device has at most one outstanding report.
        std::vector<int64_t> outstanding(kDevices, -1);
        uint32_t next = 0, done = 0;
        while (done < kThroughput) {
            bool idle = true;
            for (uint32_t d = 0; d < kDevices; ++d) {
                if (outstanding[d] >= 0) {
                    // A zero arrival time means some peer has not yet received the report.
                    if (readers.lastArrival(size_t(outstanding[d])) == 0)
                        continue;
                    outstanding[d] = -1;
                    ++done;
                }
                if (next < kThroughput) {
                    const uint32_t seq = DeviceSeq(next++);
                    ::send(devices[d], ReportRecord(seq).constData(), 8, MSG_NOSIGNAL);
                    outstanding[d] = seq;
                    idle = false;
                }
            }
            // It sleeps 50 µs only on passes where no device sent anything.
            if (idle)
                ::usleep(50);
        }
        sendingDone = true;
    });
    // This thread keeps the server's event loop going until the sender reports that every report
    // was confirmed.
    const bool arrived = PumpUntil([&] { return sendingDone.load(); }, 120000);
    const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
    if (!arrived) {
        std::fprintf(stderr, "throughput reports did not all arrive\n");
        // The sender thread may still be running, and returning would destroy a joinable
        // std::thread. _Exit ends the process without unwinding.
        std::_Exit(1);
    }
    sender.join();
    std::printf("device fan-out throughput: %u reports from %u devices to %zu clients, each stored: %.0f reports/s (%.2f s)\n",
                kThroughput, kDevices, readers.peers(), kThroughput / secs, secs);

    // Latency at 1,000 reports/s: device send to the last client's receipt.
    std::vector<int64_t> sent(kLatency);
    // Sends are scheduled at absolute 1 ms offsets from start, so a late send does not push back
    // the later ones. Devices are used in round-robin order.
    std::thread pacer([&] {
        const auto start = BenchClock::now();
        for (uint32_t i = 0; i < kLatency; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
            sent[i] = BenchClock::now().time_since_epoch().count();
            ::send(devices[i % kDevices], ReportRecord(DeviceSeq(kThroughput + i)).constData(), 8, MSG_NOSIGNAL);
        }
    });
    // Waits for the last latency report; the extra 200 ms afterwards gives earlier stragglers time
    // to arrive.
    PumpUntil([&] { return readers.lastArrival(DeviceSeq(kThroughput + kLatency - 1)) != 0; }, 30000);
    pacer.join();
    PumpUntil([] { return false; }, 200);
    std::vector<double> lat;
    // Reports that never reached every client are left out, and their absence shows in the printed
    // count. Clock ticks are converted to ms by dividing by 1e6.
    for (uint32_t i = 0; i < kLatency; ++i)
        if (const int64_t at = readers.lastArrival(DeviceSeq(kThroughput + i)))
            lat.push_back((at - sent[i]) / 1e6);
    std::sort(lat.begin(), lat.end());
    // With all 3000 reports present, p50 is element 1500 and p99 is element 2970.
    if (!lat.empty())
        std::printf("device fan-out latency at 1000 reports/s (%zu of %u reports reached all %zu clients): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    lat.size(), kLatency, readers.peers(), lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back());
    // Counts records added during both phases, measured as growth of the last record number.
    const qint64 stored = table ? table->lastRecNo() - storedBefore : -1;
    std::printf("device fan-out: %lld records stored for %u reports\n", stored, kThroughput + kLatency);
    readers.stop();
    for (int fd : devices)
        ::close(fd);
    return 0;
}
