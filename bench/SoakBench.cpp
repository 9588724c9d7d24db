// Soak: the real binary under a steady load for a given time, its memory printed every
// minute. Tolva modems report at 5,000 reports/s to steady mapping clients and a Third Party
// program; meanwhile mapping clients come and go, back-fill replays and console sessions run,
// and a hostile peer floods one port after another.
#include "bench/BenchClients.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpServer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kModems = 10;
constexpr int kReportsPerSecond = 5000;
constexpr int kSteadyClients = 4;  // plus one stamped client and one Third Party program
const QByteArray kReport("\x0A\x00\x17\x74\x07\x00\n\r", 8);

std::atomic<bool> stopping {false};
// The consoles share one command buffer: while the flood peer fills it, a session's command
// is lost among its bytes.
std::atomic<bool> floodOnConsole {false};

struct Figures {
    std::atomic<uint64_t> reportBytesSent {0}, reportsUnsent {0};
    std::atomic<uint64_t> clientsCame {0}, clientsFailed {0};
    std::atomic<uint64_t> replays {0}, replayRecords {0}, replaysFailed {0}, replaysMiscounted {0}, replaysRefused {0};
    std::atomic<uint64_t> consoles {0}, consolesFailed {0}, consolesCrowded {0};
    std::atomic<uint64_t> floodBytes {0}, floodCut {0};
};
Figures figures;

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Counts whole reports in a stream read in pieces.
struct ReportCounter {
    QByteArray tail;
    std::atomic<uint64_t> count {0};
    void feed(const char *data, ssize_t n)
    {
        QByteArray s = tail + QByteArray(data, n);
        uint64_t found = 0;
        for (qsizetype at = s.indexOf(kReport); at >= 0; at = s.indexOf(kReport, at + kReport.size()))
            ++found;
        count += found;
        tail = s.right(kReport.size() - 1);
    }
};

// Reads until pred holds on what arrived, the peer closes or the deadline passes.
std::string ReadUntil(int fd, const std::function<bool(const std::string &)> &pred, int ms)
{
    std::string got;
    QDeadlineTimer d(ms);
    char buf[65536];
    while (!pred(got) && !d.hasExpired() && !stopping) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0)
            got.append(buf, size_t(n));
    }
    return got;
}

// True when a stamp starts at `at`: 14 digits, "MM/DD/YYYY", "HH:MM:SS".
bool StampAt(const std::string &s, size_t at)
{
    static const char form[] = "##############" "##/##/####" "##:##:##";
    if (at + 32 > s.size())
        return false;
    for (size_t i = 0; i < 32; ++i) {
        const char want = form[i];
        const char c = s[at + i];
        if (want == '/' || want == ':' ? c != want : !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Records in a replay answer, told apart by their stamps: a record may hold several reports
// or part of one (a modem's bytes are stored as each read found them), and no payload sent
// here holds a digit.
uint64_t ReplayRecords(const std::string &replay)
{
    const size_t start = replay.find("?D");
    if (start == std::string::npos)
        return 0;
    uint64_t records = 0;
    for (size_t at = start + 2; at < replay.size(); ++at)
        if (StampAt(replay, at)) {
            ++records;
            at += 31;
        }
    return records;
}

// Reads and drops what has arrived; false once the peer is gone.
bool Discard(int fd)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Leaves as a well-behaved peer does: says so, reads what is still coming until the server
// closes too, then closes. A close with unread input would reset the connection instead.
void CloseOrderly(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char buf[65536];
    for (QDeadlineTimer d(3000); !d.hasExpired();) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
    ::close(fd);
}

bool SendAll(int fd, const QByteArray &bytes, int ms = 5000)
{
    qsizetype done = 0;
    QDeadlineTimer d(ms);
    while (done < bytes.size() && !d.hasExpired()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p {fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return done == bytes.size();
}

struct Ports {
    int client = 0, thrd = 0, cdpd = 0, fs = 0, airlink = 0, tolva = 0, console = 0;
};

// The real binary with its own folders, every listener on a free port.
struct SoakServer {
    QTemporaryDir dir;
    QProcess proc;
    Ports ports;

    QString errorFile() const { return dir.path() + "/data/Kestrel_ServerV5/Errors.txt"; }

    bool start()
    {
        ports.client = FreeClientPort();
        for (int *p : {&ports.thrd, &ports.cdpd, &ports.fs, &ports.airlink, &ports.tolva, &ports.console})
            *p = FreeLocalPort();
        QDir().mkpath(dir.path() + "/config");
        QDir().mkpath(dir.path() + "/data");
        QFile ini(dir.path() + "/config/Kestrel_ServerV5.ini");
        if (!ports.client || !ini.open(QIODevice::WriteOnly))
            return false;
        const auto line = [](const char *key, int port) { return QByteArray(key) + '=' + QByteArray::number(port) + '\n'; };
        ini.write("[Network]\n" + line("CLI1_Socket", ports.client) + line("THRD_Socket", ports.thrd)
                  + line("CDPD1_Socket", ports.cdpd) + line("FS_Socket", ports.fs) + line("Airlink_Socket", ports.airlink)
                  + line("Tolva_Socket", ports.tolva) + line("Console_Socket", ports.console));
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(QCoreApplication::applicationDirPath() + "/roadwise-server", {QStringLiteral("--headless")});
        if (!proc.waitForStarted(5000))
            return false;
        for (int port : {ports.client, ports.client + 1, ports.client + 2, ports.thrd, ports.cdpd, ports.fs, ports.airlink,
                         ports.tolva, ports.console}) {
            int fd = -1;
            for (QDeadlineTimer d(15000); fd < 0 && !d.hasExpired(); ::usleep(50000))
                fd = ConnectLoopback(port);
            if (fd < 0)
                return false;
            CloseOrderly(fd);  // a greeting may be on its way
        }
        return true;
    }
    ~SoakServer()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(15000))
                proc.kill();
            proc.waitForFinished(5000);
        }
    }
};

// Ten modems sharing 5,000 reports/s; what the server sends them (FleetSync text) is dropped.
void Modems(const Ports &ports)
{
    std::vector<int> fds;
    std::vector<QByteArray> pending(kModems);
    for (int i = 0; i < kModems; ++i) {
        const int fd = ConnectLoopback(ports.tolva, true);
        if (fd < 0) {
            std::fprintf(stderr, "modem %d could not connect\n", i + 1);
            return;
        }
        SetNonBlocking(fd);
        fds.push_back(fd);
    }
    // One report per modem per tick.
    const auto tick = std::chrono::microseconds(1000000LL * kModems / kReportsPerSecond);
    auto next = BenchClock::now();
    while (!stopping) {
        for (int i = 0; i < kModems; ++i) {
            Discard(fds[i]);
            // A server that stops reading backs the modem up; beyond a few KiB the report is
            // counted as not sent instead of queued here without end.
            if (pending[i].size() < 4096)
                pending[i] += kReport;
            else
                ++figures.reportsUnsent;
            const ssize_t n = ::send(fds[i], pending[i].constData(), size_t(pending[i].size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                figures.reportBytesSent += uint64_t(n);
                pending[i].remove(0, n);
            }
        }
        next += tick;
        std::this_thread::sleep_until(next);
    }
    for (int fd : fds)
        CloseOrderly(fd);
}

// Steady office programs that stay for the whole run and count the reports they receive.
struct Steady {
    std::vector<int> fds;
    std::vector<std::unique_ptr<ReportCounter>> counters;
};

void ReadSteady(Steady &steady)
{
    std::vector<pollfd> p;
    for (int fd : steady.fds)
        p.push_back({fd, POLLIN, 0});
    char buf[65536];
    while (!stopping) {
        if (::poll(p.data(), p.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                steady.counters[i]->feed(buf, n);
            else if (n == 0)
                p[i].fd = -1;  // closed by the server: counted no further
        }
    }
}

// Mapping clients that come, read for a second or two and leave: four a second.
void Churn(const Ports &ports)
{
    struct Visit {
        int fd;
        BenchClock::time_point leave;
    };
    std::vector<Visit> visits;
    uint64_t n = 0;
    auto next = BenchClock::now();
    while (!stopping) {
        const auto now = BenchClock::now();
        if (now >= next) {
            next += std::chrono::milliseconds(250);
            const int fd = ConnectLoopback(ports.client);
            if (fd < 0) {
                ++figures.clientsFailed;
            } else {
                SetNonBlocking(fd);
                if (n % 2 == 0)
                    SendAll(fd, "?5");
                visits.push_back({fd, now + std::chrono::milliseconds(1000 + 250 * int(n % 5))});
                ++figures.clientsCame;
            }
            ++n;
        }
        for (auto it = visits.begin(); it != visits.end();) {
            Discard(it->fd);
            if (now >= it->leave) {
                CloseOrderly(it->fd);
                it = visits.erase(it);
            } else {
                ++it;
            }
        }
        ::usleep(10000);
    }
    for (const Visit &v : visits)
        CloseOrderly(v.fd);
}

// A back-fill replay of the last 5,000 records, then a console session, every 10 s each.
void Office(const Ports &ports)
{
    auto next = BenchClock::now() + std::chrono::seconds(5);
    bool replayTurn = true;
    while (!stopping) {
        std::this_thread::sleep_until(next);
        next += std::chrono::seconds(5);
        if (stopping)
            break;
        if (replayTurn) {
            const int fd = ConnectLoopback(ports.client + 1);
            bool ok = fd >= 0 && SendAll(fd, "?P");
            const std::string answer = ok ? ReadUntil(fd, [](const std::string &s) { return s.size() >= 16; }, 10000) : std::string();
            ok = answer.size() >= 16 && answer.compare(0, 2, "?P") == 0;
            if (ok) {
                const qint64 newest = QByteArray::fromStdString(answer.substr(2, 14)).toLongLong();
                const QByteArray from = QByteArray::number(newest - 5000).rightJustified(14, '0');
                ok = SendAll(fd, "?D," + from + ',');
                const std::string replay = ok ? ReadUntil(fd, [](const std::string &s) {
                    return s.size() >= 2 && s.compare(s.size() - 2, 2, "?F") == 0;
                }, 60000) : std::string();
                ok = replay.size() >= 2 && replay.compare(replay.size() - 2, 2, "?F") == 0;
                if (ok && replay == "?F") {
                    // "?F" alone: another connection's replay (the flood peer's, on the
                    // back-fill port) or a nightly step holds the history; one at a time.
                    ++figures.replaysRefused;
                } else if (ok) {
                    const uint64_t records = ReplayRecords(replay);
                    figures.replayRecords += records;
                    // "?Q,count," opens the answer: the records that follow must be that many.
                    const size_t comma = replay.find(',', 3);
                    if (replay.compare(0, 3, "?Q,") != 0 || comma == std::string::npos
                        || std::strtoull(replay.c_str() + 3, nullptr, 10) != records) {
                        if (figures.replaysMiscounted++ == 0)
                            std::printf("soak: a replay announced %s but brought %llu records\n",
                                        replay.substr(0, std::min<size_t>(replay.size(), comma == std::string::npos ? 16 : comma + 1)).c_str(),
                                        (unsigned long long)records);
                    }
                }
            }
            ++(ok ? figures.replays : figures.replaysFailed);
            if (fd >= 0)
                CloseOrderly(fd);
        } else {
            // Keys as a terminal sends them: each its own chunk.
            const bool crowdedAtStart = floodOnConsole.load();
            const int fd = ConnectLoopback(ports.console, true);
            bool ok = fd >= 0 && ReadUntil(fd, [](const std::string &s) { return s.size() >= 21; }, 5000) == "Connected To Server\r\n";
            for (const char *chunk : {"\x10", "stats", "\r"}) {
                ok = ok && SendAll(fd, chunk);
                ::usleep(50000);
            }
            if (ok) {
                const std::string reply = ReadUntil(fd, [](const std::string &s) {
                    const size_t at = s.find("TCP/IP Failed Message Count = ");
                    return (at != std::string::npos && s.find("\r\n", at) != std::string::npos)
                        || s.find("Error, try again...\r\n") != std::string::npos;
                }, 5000);
                ok = reply.find("TCP/IP Failed Message Count = ") != std::string::npos;
            }
            const bool crowded = floodOnConsole.load() || crowdedAtStart;
            ++(ok ? figures.consoles : crowded ? figures.consolesCrowded : figures.consolesFailed);
            if (fd >= 0)
                CloseOrderly(fd);
        }
        replayTurn = !replayTurn;
    }
}

// A hostile peer at 1 MiB/s that moves to the next port every 10 s.
struct FloodShape {
    const char *name;
    int Ports::*port;
    int portOffset;
    QByteArray first;  // sent once, alone
    QByteArray chunk;  // then again and again
};

void Flood(const Ports &ports)
{
    const auto radio = [] {
        QByteArray m(256 * 1024, 'U');
        m[0] = 0x01;
        m[2] = 0x12;
        m[3] = 0x34;
        return m;
    };
    const std::vector<FloodShape> shapes = {
        {"Tolva", &Ports::tolva, 0, "\x02", QByteArray(64 * 1024, 'T')},
        {"mapping client", &Ports::client, 0, {}, radio()},
        {"Vantor II", &Ports::cdpd, 0, QByteArray("\x00\x02\x01\x07\x00\x00\r", 7), QByteArray(64 * 1024, 'V')},
        {"FleetSync", &Ports::fs, 0, "\x02", QByteArray(64 * 1024, 'F')},
        {"console", &Ports::console, 0, "\x10", QByteArray(64 * 1024, 'h')},
        {"Airlink", &Ports::airlink, 0, {}, "T," + QByteArray(256 * 1024, 'A') + ",100,"},
        {"Third Party", &Ports::thrd, 0, {}, radio()},
        {"back-fill", &Ports::client, 1, {}, "?D," + QByteArray(256 * 1024, '9') + ','},
    };
    constexpr int64_t kBytesPerSecond = 1024 * 1024;
    size_t turn = 0;
    while (!stopping) {
        const FloodShape &shape = shapes[turn++ % shapes.size()];
        floodOnConsole = shape.port == &Ports::console;
        const int fd = ConnectLoopback(ports.*shape.port + shape.portOffset);
        const auto end = BenchClock::now() + std::chrono::seconds(10);
        if (fd < 0) {
            ++figures.floodCut;
            std::this_thread::sleep_until(end);
            continue;
        }
        SetNonBlocking(fd);
        bool alive = shape.first.isEmpty() || SendAll(fd, shape.first);
        ::usleep(100000);  // the opening bytes arrive on their own
        const auto start = BenchClock::now();
        int64_t sent = 0;
        while (alive && !stopping && BenchClock::now() < end) {
            const double secs = std::chrono::duration<double>(BenchClock::now() - start).count();
            if (sent > secs * kBytesPerSecond) {
                ::usleep(5000);
                alive = Discard(fd);
                continue;
            }
            alive = SendAll(fd, shape.chunk, 2000) && Discard(fd);
            sent += shape.chunk.size();
            figures.floodBytes += uint64_t(shape.chunk.size());
        }
        if (!alive)
            ++figures.floodCut;
        CloseOrderly(fd);
        std::this_thread::sleep_until(end);
    }
    floodOnConsole = false;
}

// Error-file lines by what they say: the stamp and numbers taken out.
QString Kind(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\s*"));
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    return QString(line).remove(stamp).replace(digits, QStringLiteral("#")).trimmed();
}

// The flood peer's own arrivals fail on purpose, with the failure line of their handler.
bool Expected(const QString &kind) { return kind.contains(QLatin1String("_DataArrival")); }

struct ErrorFile {
    QString path;
    qint64 offset = 0;
    QMap<QString, uint64_t> kinds;
    int shown = 0;
    // New lines since the last call: all, and those the flood peer does not explain.
    std::pair<uint64_t, uint64_t> readNew()
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            return {0, 0};
        const QByteArray text = f.readAll();
        const qsizetype end = text.lastIndexOf('\n') + 1;  // a line still being written waits
        offset += end;
        uint64_t all = 0, other = 0;
        for (const QByteArray &raw : text.left(end).split('\n')) {
            const QString line = QString::fromLatin1(raw).trimmed();
            if (line.isEmpty())
                continue;
            const QString kind = Kind(line);
            ++kinds[kind];
            ++all;
            if (!Expected(kind) && ++other && ++shown <= 20)
                std::printf("  error line not from the flood peer: %s\n", qPrintable(line));
        }
        return {all, other};
    }
};

}  // namespace

int SoakBench(int minutes, bool flood)
{
    SoakServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const Ports ports = server.ports;
    const qint64 pid = server.proc.processId();
    std::printf("soak: %d min at %d reports/s from %d Tolva modems to %d steady clients; 4 mapping clients/s come and go;\n"
                "      a back-fill replay and a console session every 10 s; %s\n",
                minutes, kReportsPerSecond, kModems, kSteadyClients + 2,
                flood ? "a flood peer at 1 MiB/s moving port every 10 s" : "no flood peer");
    std::printf("soak: server resident %.1f MiB at start\n", ProcessStatusKiB(pid, "VmRSS") / 1024.0);

    Steady steady;
    for (int i = 0; i < kSteadyClients + 2; ++i) {
        const bool third = i == kSteadyClients + 1;
        const int fd = ConnectLoopback(third ? ports.thrd : ports.client);
        if (fd < 0) {
            std::fprintf(stderr, "steady client could not connect\n");
            return 1;
        }
        if (i == kSteadyClients)
            SendAll(fd, "?5");  // stamped
        steady.fds.push_back(fd);
        steady.counters.push_back(std::make_unique<ReportCounter>());
    }
    ::usleep(300000);  // the clients are accepted before the first report

    std::vector<std::thread> threads;
    threads.emplace_back(ReadSteady, std::ref(steady));
    threads.emplace_back(Modems, std::cref(ports));
    threads.emplace_back(Churn, std::cref(ports));
    threads.emplace_back(Office, std::cref(ports));
    if (flood)
        threads.emplace_back(Flood, std::cref(ports));

    ErrorFile errors;
    errors.path = server.errorFile();
    const auto t0 = BenchClock::now();
    uint64_t lastSent = 0;
    bool died = false;
    for (int minute = 1; minute <= minutes && !died; ++minute) {
        const auto due = t0 + std::chrono::minutes(minute);
        while (BenchClock::now() < due && !died)
            died = server.proc.waitForFinished(int(std::min<int64_t>(
                1000, std::chrono::duration_cast<std::chrono::milliseconds>(due - BenchClock::now()).count() + 1)));
        if (died)
            break;
        const long rss = ProcessStatusKiB(pid, "VmRSS"), hwm = ProcessStatusKiB(pid, "VmHWM");
        const uint64_t sent = figures.reportBytesSent.load() / uint64_t(kReport.size());
        uint64_t least = UINT64_MAX;
        for (const auto &c : steady.counters)
            least = std::min<uint64_t>(least, c->count.load());
        const auto [newLines, otherLines] = errors.readNew();
        std::printf("minute %3d: resident %7.1f MiB (peak %7.1f) | reports sent %9llu (%5.0f/s), unsent %llu, least received by a steady client %9llu"
                    " | clients came %llu (failed %llu) | replays %llu (%llu records, failed %llu, count not kept %llu, refused while busy %llu) | consoles %llu (failed %llu, %llu more beside the console flood)"
                    " | flood %.0f MiB (cut %llu) | error lines +%llu (%llu not from the flood peer)\n",
                    minute, rss / 1024.0, hwm / 1024.0, (unsigned long long)sent, (sent - lastSent) / 60.0,
                    (unsigned long long)figures.reportsUnsent.load(), (unsigned long long)least,
                    (unsigned long long)figures.clientsCame.load(), (unsigned long long)figures.clientsFailed.load(),
                    (unsigned long long)figures.replays.load(), (unsigned long long)figures.replayRecords.load(),
                    (unsigned long long)figures.replaysFailed.load(), (unsigned long long)figures.replaysMiscounted.load(),
                    (unsigned long long)figures.replaysRefused.load(),
                    (unsigned long long)figures.consoles.load(),
                    (unsigned long long)figures.consolesFailed.load(), (unsigned long long)figures.consolesCrowded.load(), figures.floodBytes.load() / 1048576.0,
                    (unsigned long long)figures.floodCut.load(), (unsigned long long)newLines, (unsigned long long)otherLines);
        std::fflush(stdout);
        lastSent = sent;
    }
    stopping = true;
    for (std::thread &t : threads)
        t.join();
    if (died)
        std::printf("soak: the server ended during the run (exit status %d)\n", server.proc.exitCode());
    errors.readNew();
    std::printf("soak: error-file lines by kind (numbers shown as #):\n");
    for (auto it = errors.kinds.constBegin(); it != errors.kinds.constEnd(); ++it)
        std::printf("  %8llu  %s%s\n", (unsigned long long)it.value(), qPrintable(it.key()),
                    Expected(it.key()) ? "  (flood peer)" : "");
    for (int fd : steady.fds)
        ::close(fd);
    return died ? 1 : 0;
}
