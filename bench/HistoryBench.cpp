// History benchmarks:
//   history-append   appends/s through the server's own append in bursts of 1, 10 and 100 per
//                    turn of the event loop (each burst committed as its turn ends), and the
//                    longest burst (how long the event loop stalls on it)
//   history-replay   a replay of a million stored records to one back-fill client: total time,
//                    time beyond the exchange's fixed pauses, and the server's memory growth
#include "bench/BenchClients.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/BackfillService.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryPointer.h"
#include "history/HistoryTable.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoroTask>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {



// A server in fresh folders; `beforeStart` runs once the paths are known, before Startup.
struct HistoryServer {
    QTemporaryDir dir;
    HeadlessPrompts prompts{false};
    std::unique_ptr<ServerCore> core;
    explicit HistoryServer(const std::function<void(ServerCore &)> &beforeStart = {})
    {
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
        core = std::make_unique<ServerCore>(ServerPaths::fromEnvironment(), prompts);
        auto &st = core->store;
        // The back-fill listener takes the client port + 1; look for a free pair.
        int base = 0;
        for (int tries = 0; tries < 50 && !base; ++tries) {
            const int p = FreeLocalPort();
            QTcpServer probe;
            if (p && probe.listen(QHostAddress::LocalHost, quint16(p + 1)))
                base = p;
        }
        st.setText("Network", "CLI1_Socket", QString::number(base));
        for (const char *k : {"CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket", "Console_Socket"})
            st.setText("Network", k, QString::number(FreeLocalPort()));
        QDir().mkpath(core->paths.dataDir);
        if (beforeStart)
            beforeStart(*core);
        QCoro::waitFor(core->Startup());
        core->tmr_TCPAlive.stop();
    }
};

// A payload of 8..80 bytes ending in LF CR, its length fixed by i; no LF inside, so a reader
// can find the end of each replayed record.
QByteArray HistoryPayload(uint32_t i)
{
    const int size = 8 + int((i * 2654435761u) >> 8) % 73;
    QByteArray p(size, 'A');
    const QByteArray n = QByteArray::number(i);
    p.replace(1, qMin<qsizetype>(n.size(), size - 3), n.left(size - 3));
    p[0] = 'U';
    p[size - 2] = '\n';
    p[size - 1] = '\r';
    return p;
}

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
};

Percentiles Spread(std::vector<double> v)
{
    Percentiles r;
    if (v.empty())
        return r;
    std::sort(v.begin(), v.end());
    r.p50 = v[v.size() / 2];
    r.p99 = v[v.size() * 99 / 100];
    r.p999 = v[v.size() * 999 / 1000];
    r.max = v.back();
    return r;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Forgets the peak resident size, so VmHWM then covers only what follows. False when the
// kernel does not allow it.
bool ResetPeakRss()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// One run of `appends` records in bursts of `burst`: each burst is appended and its turn of
// the event loop ended, which commits it. Timed per burst, so the longest stall shows.
bool AppendInBursts(uint32_t appends, uint32_t burst)
{
    HistoryServer server;
    ServerCore &core = *server.core;
    HistoryDatabase &h = *core.subsystems().history;
    HistoryTable *t = h.table();
    if (!t) {
        std::fprintf(stderr, "history file cannot be opened\n");
        return false;
    }
    const qint64 before = t->lastRecNo();
    std::vector<double> took;
    took.reserve(appends / burst + 1);
    size_t payloadBytes = 0;
    const auto t0 = BenchClock::now();
    for (uint32_t i = 0; i < appends;) {
        const auto a = BenchClock::now();
        for (uint32_t k = 0; k < burst && i < appends; ++k, ++i) {
            const QByteArray payload = HistoryPayload(i);
            payloadBytes += size_t(payload.size());
            h.AddHistoryRecord(payload);
        }
        QCoreApplication::processEvents();  // the turn ends: the burst is committed
        took.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - a).count());
    }
    const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
    const qint64 stored = h.table() ? h.table()->lastRecNo() - before : -1;
    const Percentiles s = Spread(took);
    const auto over = [&](double ms) { return std::count_if(took.begin(), took.end(), [&](double d) { return d > ms; }); };
    std::printf("history append, bursts of %u: %u appends (payload %.1f bytes on average), %lld stored: %.0f appends/s (%.2f s)\n",
                burst, appends, double(payloadBytes) / appends, static_cast<long long>(stored), appends / secs, secs);
    std::printf("  burst with its commit: p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, longest %.3f ms; over 1 ms: %ld, over 10 ms: %ld\n",
                s.p50, s.p99, s.p999, s.max, long(over(1.0)), long(over(10.0)));
    const QFileInfo wal(h.filePath() + QStringLiteral("-wal"));
    std::printf("  history file %.1f MiB, write-ahead log %.1f MiB\n", QFileInfo(h.filePath()).size() / 1048576.0,
                wal.exists() ? wal.size() / 1048576.0 : 0.0);
    return stored == appends;
}

}  // namespace

int HistoryAppendBench()
{
    // A burst of one is a report that arrives alone: a commit each. Larger bursts are what a
    // busy server sees when several reports arrive in one turn of the event loop.
    bool ok = true;
    for (uint32_t burst : {1u, 10u, 100u})
        ok = AppendInBursts(50000, burst) && ok;
    return ok ? 0 : 1;
}

namespace {

constexpr qint64 kReplayRecords = 1000000;
// Stored pointers run from here + 1 upwards, in record order.
constexpr qint64 kReplayBase = 20261201000000;

// Writes the records straight into the file in one transaction, after the server's own
// table class has created it, so the schema is the server's.
bool FillHistory(const QString &path, qint64 records)
{
    {
        HistoryTable table(path);
        if (!table.open()) {
            std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(path), qPrintable(table.lastError()));
            return false;
        }
    }
    bool ok = false;
    const QString name = QStringLiteral("bench-fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            // A one-off bulk load: no write-ahead log to grow to the whole table's size.
            q.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
            q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
            ok = db.transaction();
            q.prepare(QStringLiteral("INSERT INTO X_HISTORY (Pointer, Data, Date, Time) VALUES (?, ?, ?, ?)"));
            for (qint64 i = 1; ok && i <= records; ++i) {
                q.bindValue(0, QString::fromLatin1(historypointer::Text(kReplayBase + i)));
                q.bindValue(1, HistoryPayload(uint32_t(i)));
                q.bindValue(2, QStringLiteral("12/01/2026"));
                q.bindValue(3, QStringLiteral("%1:%2:%3").arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                                   .arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')));
                ok = q.exec();
            }
            if (!ok)
                std::fprintf(stderr, "fill failed: %s\n", qPrintable(q.lastError().text()));
            ok = ok && db.commit();
            q.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The back-fill client: a blocking socket on its own thread that checks every record of
// the answer as it streams past, keeping nothing but a small carry-over buffer.
class ReplayClient {
public:
    explicit ReplayClient(int fd) : fd_(fd) {}
    ~ReplayClient()
    {
        stop();
        ::close(fd_);
    }
    // Ends the reading thread; its figures may be read after this.
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    void start(const QByteArray &request)
    {
        thread_ = std::thread([this, request] { run(request); });
    }
    bool done() const { return done_.load(); }
    long peakRssKiB() const { return peakRss_.load(); }

    // Nanoseconds on BenchClock.
    int64_t sent = 0, countAt = 0, startAt = 0, firstRecordAt = 0, lastRecordAt = 0, endAt = 0;
    int64_t announced = -1, records = 0, recordBytes = 0;
    std::string fault;

private:
    static int64_t now() { return BenchClock::now().time_since_epoch().count(); }

    void run(const QByteArray &request)
    {
        sent = now();
        if (::send(fd_, request.constData(), size_t(request.size()), 0) != request.size()) {
            finish("request not sent");
            return;
        }
        std::string pending;
        char buf[65536];
        int64_t sampled = 0;
        pollfd p{fd_, POLLIN, 0};
        while (!stop_.load()) {
            const int64_t t = now();
            if (t - sampled > 10'000'000) {  // resident size every 10 ms
                sampled = t;
                peakRss_.store(std::max(peakRss_.load(), CurrentRssKiB()));
            }
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                finish("connection closed early");
                return;
            }
            pending.append(buf, size_t(n));
            size_t at = 0;
            const bool over = parse(pending, at);
            pending.erase(0, at);
            if (over)
                return;
        }
    }

    // Takes what it can from `in` from `at` on; true once the answer is over.
    bool parse(const std::string &in, size_t &at)
    {
        while (true) {
            const size_t left = in.size() - at;
            if (announced < 0) {
                const size_t end = in.find(',', at + 3);
                if (left < 3 || end == std::string::npos)
                    return false;
                if (in.compare(at, 3, "?Q,") != 0)
                    return finish("answer does not begin with the count");
                const std::string digits = in.substr(at + 3, end - at - 3);
                if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                    return finish("count is not a number");
                announced = std::strtoll(digits.c_str(), nullptr, 10);
                countAt = now();
                at = end + 1;
            } else if (!startAt && announced > 0) {
                if (left < 2)
                    return false;
                if (in.compare(at, 2, "?D") != 0)
                    return finish("no start mark after the count");
                startAt = now();
                at += 2;
            } else if (records < announced) {
                // 14-digit pointer, "MM/DD/YYYY", "HH:MM:SS", payload up to LF CR.
                const size_t lf = in.find('\n', at + 32);
                if (lf == std::string::npos || lf + 1 >= in.size())
                    return false;
                const QByteArray pointer = QByteArray::fromRawData(in.data() + at, 14);
                const qint64 expected = kReplayBase + records + 1;
                if (historypointer::Value(pointer) != expected || in[lf + 1] != '\r')
                    return finish("record " + std::to_string(records + 1) + " out of order or malformed");
                const size_t size = lf + 2 - at;
                if (int(size - 32) != HistoryPayload(uint32_t(records + 1)).size())
                    return finish("record " + std::to_string(records + 1) + " has the wrong payload");
                if (!firstRecordAt)
                    firstRecordAt = now();
                recordBytes += int64_t(size);
                ++records;
                at += size;
                if (records == announced)
                    lastRecordAt = now();
            } else {
                if (left < 2)
                    return false;
                if (in.compare(at, 2, "?F") != 0)
                    return finish("no end mark after the records");
                endAt = now();
                at += 2;
                return finish({});
            }
        }
    }

    bool finish(const std::string &why)
    {
        fault = why;
        done_.store(true);
        return true;
    }

    int fd_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::atomic<long> peakRss_{0};
};

}  // namespace

int HistoryReplayBench()
{
    const auto fill0 = BenchClock::now();
    bool filled = false;
    HistoryServer server([&](ServerCore &core) {
        filled = FillHistory(core.subsystems().history->filePath(), kReplayRecords);
    });
    if (!filled)
        return 1;
    const double fillSecs = std::chrono::duration<double>(BenchClock::now() - fill0).count();
    ServerCore &core = *server.core;
    std::printf("history replay: %lld records stored and server started in %.1f s\n",
                static_cast<long long>(kReplayRecords), fillSecs);

    const int port = core.ClientSocket2.port();
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        std::fprintf(stderr, "back-fill port %d does not answer\n", port);
        return 1;
    }
    if (!PumpUntil([&] { return core.slotTables.BackfillSlots.CountActiveSlots() == 1; }, 5000)) {
        std::fprintf(stderr, "back-fill connection not accepted\n");
        ::close(fd);
        return 1;
    }
    PumpUntil([] { return false; }, 200);  // the start-up settles

    ReplayClient client(fd);
    const long rssBefore = CurrentRssKiB();
    const bool peakReset = ResetPeakRss();

    // The server's event loop runs as it would in service; a timer watches the client and
    // the output the server has queued for it.
    qint64 maxQueued = 0;
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        maxQueued = std::max(maxQueued, core.ClientSocket2.bytesToWrite(1));
        if (client.done())
            loop.quit();
    });
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    watch.start();
    const double cpu0 = ThreadCpuSeconds();
    client.start("?D,,");
    loop.exec();
    const double serverCpu = ThreadCpuSeconds() - cpu0;
    watch.stop();
    client.stop();

    const long rssAfter = CurrentRssKiB();
    const long hwmAfter = PeakRssKiB();
    if (!client.done() || !client.fault.empty()) {
        std::fprintf(stderr, "replay failed: %s (%lld of %lld records)\n",
                     client.done() ? client.fault.c_str() : "no end mark within 300 s",
                     static_cast<long long>(client.records), static_cast<long long>(client.announced));
        return 1;
    }
    const auto ms = [](int64_t from, int64_t to) { return (to - from) / 1e6; };
    // The exchange's fixed pauses: after the count, after the start mark, after the records.
    const int pauses = 3;
    const double pauseMs = 1000.0 * pauses;
    const double total = ms(client.sent, client.endAt);
    std::printf("replay of %lld records (%.1f MiB): total %.3f s, of which %d fixed pauses of 1 s; beyond them %.3f s\n",
                static_cast<long long>(client.records), client.recordBytes / 1048576.0, total / 1000, pauses,
                (total - pauseMs) / 1000);
    std::printf("  request to count %.1f ms, count to start mark %.1f ms, start mark to first record %.1f ms, "
                "records %.1f ms (%.0f records/s), last record to end mark %.1f ms\n",
                ms(client.sent, client.countAt), ms(client.countAt, client.startAt), ms(client.startAt, client.firstRecordAt),
                ms(client.firstRecordAt, client.lastRecordAt),
                client.records / (ms(client.firstRecordAt, client.lastRecordAt) / 1000), ms(client.lastRecordAt, client.endAt));
    // The event loop's thread is the server's; a shared machine stretches the wall-clock figures.
    std::printf("  server thread busy for %.3f s of processor time\n", serverCpu);
    std::printf("  most output queued for the client: %.1f KiB\n", maxQueued / 1024.0);
    std::printf("  resident memory: before %ld KiB, after %ld KiB (%+ld KiB); peak during the replay %ld KiB "
                "(%+ld KiB over before%s); highest sampled every 10 ms %ld KiB (%+ld KiB)\n",
                rssBefore, rssAfter, rssAfter - rssBefore, hwmAfter, hwmAfter - rssBefore,
                peakReset ? "" : ", peak not reset: it may predate the replay", client.peakRssKiB(),
                client.peakRssKiB() - rssBefore);
    return 0;
}
