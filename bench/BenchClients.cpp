/*
 * Supplies the benchmarks' plumbing. It has a reader thread that parses fixed-size records from
 * every peer and notes when each sequence number's last copy arrived. It also has helpers for
 * loopback sockets, free ports and /proc memory figures, a bounded event-loop pump, and a fully
 * started in-process server. Peers must be added before start(), because the reader thread walks
 * peers_ without a lock. ConnectOfficeClients fills them from a BenchServer's listeners, and
 * ReportRecord builds the records the readers parse.
 */
#include "bench/BenchClients.h"
#include "bench/BenchWindow.h"
#include "server/ServerCore.h"
#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTcpServer>
#include <arpa/inet.h>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// last_ and copies_ hold one atomic per sequence number below maxSeq; higher numbers are parsed
// but not timed.
BenchReaders::BenchReaders(int recordSize, int stampSize, size_t maxSeq)
    : recordSize_(recordSize), stampSize_(stampSize), last_(maxSeq), copies_(maxSeq)
{
}

BenchReaders::~BenchReaders()
{
    stop();
    // stop() joins the reader first, so no descriptor is closed while the thread may still use it.
    for (auto &p : peers_)
        ::close(p.fd);
}

int ConnectLoopback(int port, bool noDelay)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (noDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int BenchReaders::connect(int port) { return ConnectLoopback(port); }

void BenchReaders::add(int fd, bool stamped)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    BenchPeer p;
    p.fd = fd;
    p.stamped = stamped;
    peers_.push_back(std::move(p));
}

void BenchReaders::start()
{
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "readers");
        run();
    });
}

void BenchReaders::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

int64_t BenchReaders::lastArrival(size_t seq) const
{
    // Zero until every peer's copy is counted: with 100 peers and seq seen 99 times, the result is
    // 0.
    if (seq >= last_.size() || copies_[seq].load() < int(peers_.size()))
        return 0;
    return last_[seq].load();
}

void BenchReaders::run()
{
    // poll, as from the first figures on. An epoll reader was tried: it drains sooner and
    // sleeps more often, so each of the server's sends pays for waking it, and the server's
    // busy share at 1,000 reports/s rose from about 65 % to about 90 %: how the readers
    // wait moves cost between them and what they measure.
    std::vector<pollfd> fds;
    for (auto &p : peers_)
        fds.push_back({p.fd, POLLIN, 0});
    char buf[65536];
    while (!stop_) {
        // The 20 ms timeout bounds how long stop() waits for the loop to see stop_.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        // One timestamp serves everything read in this round.
        const int64_t now = BenchClock::now().time_since_epoch().count();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            BenchPeer &p = peers_[i];
            const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            p.pending.append(buf, size_t(n));
            size_t at = 0;
            while (true) {
                // A stamp (it starts with a pointer digit) precedes a report a stamped peer
                // gets; a report that met another in one modem read gets one stamp for both.
                if (p.stamped && p.pending.size() - at >= size_t(stampSize_) && p.pending[at] >= '0' && p.pending[at] <= '9') {
                    at += size_t(stampSize_);
                    continue;
                }
                // A record never starts with a digit, since ReportRecord begins with 0x0A. So a
                // digit at `at` on a stamped peer is a stamp not yet whole, and parsing waits for
                // more bytes, as it does when less than one record remains.
                if (p.pending.size() - at < size_t(recordSize_) || (p.stamped && p.pending[at] >= '0' && p.pending[at] <= '9'))
                    break;
                const unsigned char *r = reinterpret_cast<const unsigned char *>(p.pending.data() + at);
                // Sequence number in data bytes 2..5.
                const uint32_t seq = uint32_t(r[1]) << 24 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 8 | r[4];
                if (seq < last_.size()) {
                    last_[seq].store(now);
                    copies_[seq].fetch_add(1);
                }
                at += size_t(recordSize_);
                ++p.records;
                ++total_;
            }
            // Only the parsed prefix is dropped; a partial stamp or record waits for the next
            // recv.
            p.pending.erase(0, at);
        }
    }
}

// Takes the last line that begins with field and a colon. atol skips the spaces and stops at the
// unit, so "VmRSS:   1234 kB" gives 1234. It returns -1 when the file cannot be opened or no line
// matches.
static long StatusKiB(const char *path, const char *field)
{
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long v = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':')
            v = std::atol(line + len + 1);
    std::fclose(f);
    return v;
}

long PeakRssKiB() { return StatusKiB("/proc/self/status", "VmHWM"); }
long CurrentRssKiB() { return StatusKiB("/proc/self/status", "VmRSS"); }

long ProcessStatusKiB(qint64 pid, const char *field)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    return StatusKiB(path.c_str(), field);
}

int FreeLocalPort()
{
    QTcpServer s;
    // The listener closes on return, so the port is known free only at that moment.
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

int FreeClientPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int p = FreeLocalPort();
        QTcpServer a, b;
        // Keeping p below 65000 keeps p+2 a valid port. Up to 50 candidates are tried, and 0 is
        // returned when none has both neighbours free.
        if (p > 0 && p < 65000 && a.listen(QHostAddress::LocalHost, quint16(p + 1))
            && b.listen(QHostAddress::LocalHost, quint16(p + 2)))
            return p;
    }
    return 0;
}

bool PumpUntil(const std::function<bool()> &until, int ms)
{
    // A real event loop, as the server runs it: it sleeps in poll() while nothing happens
    // instead of spinning, which would take a core from the peers on a small machine.
    if (until())
        return true;
    // The deadline starts after the first check, and until() is tested every millisecond on a
    // precise timer. The final call decides the result, so a condition met just as time runs out
    // still counts.
    QDeadlineTimer d(ms);
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (until() || d.hasExpired())
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return until();
}

bool ConnectOfficeClients(BenchReaders &readers, ServerCore &core)
{
    for (int i = 0; i < 50; ++i) {
        const int fd = readers.connect(core.ClientSocket1.port());
        if (fd < 0) {
            std::fprintf(stderr, "connect failed\n");
            return false;
        }
        readers.add(fd, i % 2 == 0);
        // Only even clients ask for stamps. Each waits until the server shows i+1 active client
        // slots before sending "?5", so the request goes out after its slot is active.
        if (i % 2 == 0) {
            PumpUntil([&] { return core.slotTables.ClientSlots.CountActiveSlots() >= i + 1; }, 5000);
            ::send(fd, "?5", 2, 0);
        }
    }
    for (int i = 0; i < 50; ++i) {
        const int fd = readers.connect(core.THRD_Socket1.port());
        if (fd < 0) {
            std::fprintf(stderr, "connect failed\n");
            return false;
        }
        std::string greeting;  // ends with LF CR; not a record
        // The greeting is consumed here, before the peer joins the readers, so it is never parsed
        // as a record.
        PumpUntil([&] {
            char c;
            while (::recv(fd, &c, 1, MSG_DONTWAIT) == 1) {
                greeting += c;
                if (greeting.size() >= 2 && greeting.compare(greeting.size() - 2, 2, "\n\r") == 0)
                    return true;
            }
            return false;
        }, 5000);
        readers.add(fd, false);
    }
    if (!PumpUntil([&] { return core.slotTables.ClientSlots.CountActiveSlots() == 50
                              && core.slotTables.ThirdPartySlots.CountActiveSlots() == 50; }, 10000)) {
        std::fprintf(stderr, "clients did not all connect\n");
        return false;
    }
    PumpUntil([] { return false; }, 300);  // the "?5" requests settle
    return true;
}

QByteArray ReportRecord(uint32_t seq)
{
    // Byte 0 is 0x0A, never a digit, which is how the readers tell a record from a stamp.
    QByteArray p(8, '\0');
    p[0] = 0x0A;
    p[1] = char(seq >> 24);
    p[2] = char(seq >> 16);
    p[3] = char(seq >> 8);
    p[4] = char(seq);
    p[5] = 0x20;
    p[6] = 0x0A;
    p[7] = 0x0D;
    return p;
}

BenchServer::BenchServer(const QString &historyServer)
    : dir(std::make_unique<QTemporaryDir>()), prompts(std::make_unique<HeadlessPrompts>(false))
{
    // Set before ServerPaths::fromEnvironment, so the server's settings and data go under the
    // temporary folder, which dir removes after the core is gone.
    qputenv("XDG_CONFIG_HOME", (dir->path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir->path() + "/data").toLocal8Bit());
    core = std::make_unique<ServerCore>(ServerPaths::fromEnvironment(), *prompts);
    // Every listener's port is written to the settings before Startup, so startup binds those
    // ports.
    core->store.setText("Network", "CLI1_Socket", QString::number(FreeClientPort()));
    for (const char *k : {"CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket", "Console_Socket"})
        core->store.setText("Network", k, QString::number(FreeLocalPort()));
    if (withWindow)
        window = ShowBenchWindow(*core);
    if (!historyServer.isEmpty())
        core->store.setSecret("History", "Server", historyServer.toLatin1());
    // Blocks until startup finishes, so the listeners are open when the constructor returns.
    QCoro::waitFor(core->Startup());
    core->tmr_TCPAlive.stop();
}

bool BenchServer::withWindow = false;

BenchServer::~BenchServer()
{
    window.reset();  // before the core it binds to
}
