// Fan-out of reports to 50 mapping clients (half of them stamped) and 50 Third Party
// programs over loopback: the throughput, and the latency at 1,000 reports a second.
// The server core runs on the main thread as it does in the server; the receiving
// clients run on one thread of their own so they do not share its event loop.
#include "clients/ClientService.h"
#include "core/ServerCore.h"
#include "core/Subsystems.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMapping = 50;
constexpr int kThirdParty = 50;
constexpr int kStampSize = 32;
constexpr int kPayloadSize = 18;  // 16 hexadecimal digits of the send time, LF, CR

// Both the sender and the receiver thread read the same steady clock, so a send time written into
// a report can be subtracted from the receiver's own reading.
qint64 NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

QByteArray Payload()
{
    // The send time is written as 16 zero-padded hex digits, so a value of 0x1a2b becomes
    // "0000000000001a2b"; with the two-byte "\n\r" ending, that is exactly kPayloadSize bytes. The
    // receiver depends on that fixed length to cut records.
    QByteArray p = QByteArray::number(NowNs(), 16).rightJustified(16, '0');
    p.append("\n\r");
    return p;
}

void PumpFor(int ms)
{
    QDeadlineTimer d(ms);
    while (!d.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The predicate is checked once more after the deadline, so a condition that becomes true at
// expiry still counts as success.
bool PumpUntil(const std::function<bool()> &pred, int ms)
{
    QDeadlineTimer d(ms);
    while (!pred() && !d.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

int FreePort()
{
    QTcpServer s;
    // Returns a port the OS just handed out; the listener closes when s goes out of scope. Returns
    // 0 if listening fails.
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

int ConnectNonBlocking(int port)
{
    // Because the socket is non-blocking, connect returns at once. main learns that the connection
    // was accepted from the server's slot count, not from this call.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

// One receiving connection: cuts the byte stream into reports of a known size.
struct Receiver {
    int fd = -1;
    // 18 bytes for a plain report, or 50 once the connection has asked for stamped lines.
    int recordSize = kPayloadSize;
    int timeOffset = 0;       // where the send time starts inside a report
    // Set for Third Party connections, whose first line, ending in "\n\r", is dropped before any
    // report is counted.
    bool skipGreeting = false;
    QByteArray buffer;
    qint64 received = 0;
};

// The receiving side: all connections polled on one thread.
class Receivers {
public:
    std::vector<Receiver> conns;
    // Written by the receiver thread and polled by the main thread to see when every report has
    // arrived.
    std::atomic<qint64> total{0};
    std::atomic<bool> recordLatency{false};
    std::atomic<bool> stop{false};
    // Filled only by the receiver thread, and only while recordLatency is set.
    std::vector<qint64> latencies;  // ns; read only after the thread ended

    ~Receivers()
    {
        // A std::thread that is still joinable when destroyed calls std::terminate, so an early
        // return from main would abort without this join.
        if (thread_.joinable())
            join();
    }
    // conns must be complete before this call: run() builds its poll list once, and take() indexes
    // conns by the same position.
    void start() { thread_ = std::thread([this] { run(); }); }
    void join()
    {
        stop = true;
        thread_.join();
    }

private:
    void run()
    {
        std::vector<pollfd> fds;
        for (const Receiver &r : conns)
            fds.push_back(pollfd{r.fd, POLLIN, 0});
        char buf[65536];
        while (!stop) {
            // With a 20 ms timeout, stop is seen within about 20 ms even when no data comes.
            // Timeouts and errors just go round the loop again.
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // Zero and negative results from recv are dropped without further handling.
                if (n > 0)
                    take(conns[i], buf, n);
            }
        }
    }

    void take(Receiver &r, const char *data, ssize_t n)
    {
        r.buffer.append(data, n);
        if (r.skipGreeting) {
            const qsizetype end = r.buffer.indexOf("\n\r");
            if (end < 0)
                return;
            r.buffer.remove(0, end + 2);
            r.skipGreeting = false;
        }
        const qint64 now = NowNs();
        qsizetype at = 0;
        qint64 got = 0;
        // Only whole records are taken, and a partial tail stays in the buffer for the next recv.
        // For example, a stamped connection holding 120 bytes yields two records, and 20 bytes are
        // left. Every record in one chunk shares the same arrival time.
        while (r.buffer.size() - at >= r.recordSize) {
            if (recordLatency) {
                const qint64 sent = r.buffer.mid(at + r.timeOffset, 16).toLongLong(nullptr, 16);
                latencies.push_back(now - sent);
            }
            at += r.recordSize;
            ++got;
        }
        r.buffer.remove(0, at);
        r.received += got;
        total += got;
    }

    std::thread thread_;
};

double Percentile(std::vector<qint64> &v, double p)
{
    if (v.empty())
        return 0;
    // k is floor(p·size), capped at the last index. With 1000 values, p = 0.99 gives k = 990, and
    // p = 1.0 gives 1000, capped to 999, which is the maximum. nth_element reorders v in place,
    // and the ns value is divided by 1000 to give µs.
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + qsizetype(k), v.end());
    return double(v[k]) / 1000.0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for a non-numeric argument; the defaults are 20000 reports and 5 seconds.
    const int burst = argc > 1 ? atoi(argv[1]) : 20000;
    const int latencySeconds = argc > 2 ? atoi(argv[2]) : 5;

    QTemporaryDir dir;
    // Both variables are set before ServerCore reads them, so its configuration and data go into
    // the temporary directory.
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toLocal8Bit());
    HeadlessPrompts prompts(false);
    ServerCore core(ServerPaths::fromEnvironment(), prompts);
    ClientService &clients = *core.subsystems().clients;
    const int clientPort = FreePort();
    const int thirdPort = FreePort();
    core.settings.network.thrdSocket = QString::number(thirdPort);
    if (!core.ClientSocket1.listen(clientPort) || !core.THRD_Socket1.listen(thirdPort)) {
        std::fprintf(stderr, "fanout_bench: cannot listen\n");
        return 1;
    }

    Receivers rx;
    // Clients connect one at a time, and each waits until its table shows exactly one more active
    // slot. For i = 50, the first Third Party connection, want is 1.
    for (int i = 0; i < kMapping + kThirdParty; ++i) {
        const bool mapping = i < kMapping;
        Receiver r;
        r.fd = ConnectNonBlocking(mapping ? clientPort : thirdPort);
        r.skipGreeting = !mapping;
        rx.conns.push_back(r);
        SlotTable &slots = mapping ? core.slotTables.ClientSlots : core.slotTables.ThirdPartySlots;
        const int want = mapping ? i + 1 : i - kMapping + 1;
        if (!PumpUntil([&] { return slots.CountActiveSlots() == want; }, 5000)) {
            std::fprintf(stderr, "fanout_bench: connection %d not accepted\n", i + 1);
            return 1;
        }
    }
    // Every other mapping client asks for stamped lines.
    int stamped = 0;
    // i = 0, 2, …, 48 gives 25 stamped clients. Their receivers switch to 50-byte records with the
    // send time after the 32-byte stamp.
    for (int i = 0; i < kMapping; i += 2) {
        ::send(rx.conns[size_t(i)].fd, "?5", 2, MSG_NOSIGNAL);
        rx.conns[size_t(i)].recordSize = kStampSize + kPayloadSize;
        rx.conns[size_t(i)].timeOffset = kStampSize;
        ++stamped;
    }
    if (!PumpUntil([&] {
            int n = 0;
            // Slots are numbered from 1 here; the wait lasts until the server has marked all 25
            // requests.
            for (int s = 1; s <= kMapping; ++s)
                n += core.slotTables.ClientSlots.isStamped(s) ? 1 : 0;
            return n == stamped;
        }, 5000)) {
        std::fprintf(stderr, "fanout_bench: format requests not seen\n");
        return 1;
    }
    // The receiver starts only after every Receiver is configured. The 200 ms pump lets the Third
    // Party greetings arrive and be stripped before any report is sent.
    rx.start();
    PumpFor(200);  // greetings

    // Stamped receivers cut records at 32 + 18 bytes, so the counts match only if the stamp each
    // client gets is 32 bytes long.
    const QByteArray stamp = ClientStamp("20260101000001", QDateTime::currentDateTime());
    const int connections = kMapping + kThirdParty;

    // Throughput: reports handed over as fast as the loop takes them, a batch per turn so
    // the sockets get flushed in between, until every client has every report.
    {
        const qint64 start = NowNs();
        int sent = 0;
        while (sent < burst) {
            for (int k = 0; k < 50 && sent < burst; ++k, ++sent)
                clients.SendToClients(stamp, Payload());
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        // With the defaults, this is 20000 × 100 = 2,000,000 lines. The measured time includes
        // waiting for the last of them.
        const qint64 target = qint64(burst) * connections;
        if (!PumpUntil([&] { return rx.total.load() >= target; }, 120000)) {
            std::fprintf(stderr, "fanout_bench: only %lld of %lld reports arrived\n", (long long)rx.total.load(),
                         (long long)target);
            return 1;
        }
        const double seconds = double(NowNs() - start) / 1e9;
        std::printf("throughput: %d reports to %d clients (%d mapping, %d stamped, %d Third Party) in %.3f s: "
                    "%.0f reports/s, %.0f lines/s\n",
                    burst, connections, kMapping, stamped, kThirdParty, seconds, burst / seconds,
                    double(target) / seconds);
    }

    // Latency: 1,000 reports a second, each stamped with its send time; measured at the
    // receiver for every client.
    {
        // Reports from the throughput phase are already counted, so the target for this phase is
        // added to this starting total.
        const qint64 before = rx.total.load();
        rx.recordLatency = true;
        const int reports = 1000 * latencySeconds;
        int sent = 0;
        const qint64 start = NowNs();
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        pace.setInterval(1);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            // due is the number of milliseconds elapsed plus one, capped at reports. At 2.4 ms it
            // is 3, so a late timer tick catches up by sending several reports at once.
            const qint64 due = std::min<qint64>(reports, (NowNs() - start) / 1000000 + 1);
            while (sent < due) {
                clients.SendToClients(stamp, Payload());
                ++sent;
            }
            if (sent >= reports)
                pace.stop();
        });
        pace.start();
        const qint64 target = before + qint64(reports) * connections;
        if (!PumpUntil([&] { return rx.total.load() >= target; }, latencySeconds * 1000 + 60000)) {
            std::fprintf(stderr, "fanout_bench: latency phase incomplete\n");
            return 1;
        }
        // The join must come before latencies is read, because the receiver thread writes that
        // vector until it ends.
        rx.join();
        // Each Percentile call reorders the vector again, which is harmless because each call
        // selects its own element.
        std::printf("latency at 1000 reports/s for %d s (%zu lines): p50 %.0f us, p99 %.0f us, max %.0f us\n",
                    latencySeconds, rx.latencies.size(), Percentile(rx.latencies, 0.50),
                    Percentile(rx.latencies, 0.99), Percentile(rx.latencies, 1.0));
    }
    std::printf("sent counted: %lld, errors logged: %d\n", (long long)core.counters.TcpTxCount,
                core.errorLog.windowList().count());
    for (const Receiver &r : rx.conns)
        ::close(r.fd);
    return 0;
}
