// Fan-out latency at set rates: 50 Tolva modems to 50 mapping clients (every other one
// stamped) and 50 Third Party programs, every report stored, side by side with BatchRelay
// on clients of the same kind, in the same run. The server runs on this thread; modems,
// readers and the relay on their own.
#include "bench/BatchRelay.h"
#include "bench/BenchClients.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryTable.h"
#include <QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <functional>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <pthread.h>
#include <thread>

namespace {

constexpr int kModems = 50;

struct Side {
    const char *name;
    BenchReaders *readers;
    std::vector<int> modems;
    std::function<double()> cpuSeconds;  // of the thread that serves this side
};

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    uint32_t sent = 0, delivered = 0;
    double sentPerSecond = 0;
    double cpuShare = 0;  // the serving thread's CPU time over the run's wall time
};

// `count` reports at `rate` from the modems in turn, sequence numbers from `base`; the
// latency of each is its send to its arrival at the last of the clients.
Figures Paced(Side &side, uint32_t base, uint32_t count, double rate)
{
    // Send times in BenchClock counts, indexed by report. Only the pacer writes them, and they are
    // read only after the join; the division by 1e6 below turns the differences into milliseconds.
    std::vector<int64_t> sent(count);
    // The pacer sets this when it has sent everything. The server is served on this thread, so
    // this thread has to keep pumping events until then.
    std::atomic<bool> done{false};
    double sendSecs = 0;
    const double cpuBefore = side.cpuSeconds();
    const auto wallBefore = BenchClock::now();
    std::thread pacer([&] {
        ::pthread_setname_np(::pthread_self(), "pacer");
        const auto start = BenchClock::now();
        for (uint32_t i = 0; i < count; ++i) {
            // The schedule is fixed from start, not from the previous send, so a late send does
            // not push back later ones: at 10000/s, report 25 is due 2.5 ms after start.
            const auto due = start + std::chrono::nanoseconds(int64_t(double(i) * 1e9 / rate));
            // When the pacer is behind, it sends at once and does not sleep. sentPerSecond then
            // shows whether it kept up with the offered rate.
            if (BenchClock::now() < due)
                std::this_thread::sleep_until(due);
            const uint32_t seq = base + i;
            // The sequence number goes big-endian into bytes 1 to 4: seq 258 gives the bytes 0, 0,
            // 1, 2. The readers look it up with lastArrival(seq).
            const char record[8] = {0x0A, char(seq >> 24), char(seq >> 16), char(seq >> 8), char(seq), 0x20, 0x0A, 0x0D};
            sent[i] = BenchClock::now().time_since_epoch().count();
            ::send(side.modems[i % kModems], record, sizeof record, MSG_NOSIGNAL);
        }
        sendSecs = std::chrono::duration<double>(BenchClock::now() - start).count();
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 600000);
    pacer.join();
    // Everything that will arrive does so well within two seconds of the last send.
    uint32_t arrived = 0;
    // Counts the leading run of arrived reports, resuming where the last check stopped. A report
    // missing in the middle halts the count, so the wait runs its full limit, but the loop below
    // still gathers every later arrival.
    PumpUntil([&] {
        while (arrived < count && side.readers->lastArrival(base + arrived) != 0)
            ++arrived;
        return arrived == count;
    }, 2000);
    // The wall time covers both the pacing and the drain, the same interval over which the CPU
    // time is taken.
    const double wall = std::chrono::duration<double>(BenchClock::now() - wallBefore).count();
    const double cpu = side.cpuSeconds() - cpuBefore;
    std::vector<double> lat;
    lat.reserve(count);
    // A report with no arrival (lastArrival 0) is left out, so delivered counts only the reports
    // that reached the last client.
    for (uint32_t i = 0; i < count; ++i)
        if (const int64_t at = side.readers->lastArrival(base + i))
            lat.push_back(double(at - sent[i]) / 1e6);
    std::sort(lat.begin(), lat.end());
    Figures f;
    f.sent = count;
    f.delivered = uint32_t(lat.size());
    f.sentPerSecond = count / std::max(sendSecs, 1e-9);
    f.cpuShare = cpu / std::max(wall, 1e-9);
    if (!lat.empty()) {
        // Nearest rank on the sorted list: with 30000 latencies, p50 is index 15000 and p99 is
        // index 29700. size*99/100 stays below size for any non-empty list.
        f.p50 = lat[lat.size() / 2];
        f.p99 = lat[lat.size() * 99 / 100];
        f.max = lat.back();
    }
    return f;
}

// Takes a copy, so the caller's order is kept. An even count gives the mean of the two middle
// values: {1,4,2,3} gives 2.5. An empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Stops at the first failed connect, and the sockets already opened stay in side.modems.
bool ConnectModems(Side &side, int port)
{
    for (int i = 0; i < kModems; ++i) {
        const int fd = ConnectLoopback(port, true);
        if (fd < 0)
            return false;
        side.modems.push_back(fd);
    }
    return true;
}

// The relay's clients, as ConnectOfficeClients makes the server's.
bool ConnectRelayClients(BenchReaders &readers, const BatchRelay &relay)
{
    // The first 50 go to the mapping port and the rest to the Third Party port. Even-numbered
    // mapping clients 0, 2 … 48 send "?5" and are added as stamped, 25 in all, which is the number
    // the final wait expects the relay to report.
    for (int i = 0; i < 100; ++i) {
        const int fd = readers.connect(i < 50 ? relay.mappingPort() : relay.thirdPartyPort());
        if (fd < 0)
            return false;
        const bool stamped = i < 50 && i % 2 == 0;
        if (stamped)
            ::send(fd, "?5", 2, 0);
        readers.add(fd, stamped);
    }
    return PumpUntil([&] { return relay.stampedClients() == 25; }, 5000);
}

}  // namespace

int LatencyBench(int runs)
{
    // Raises the soft open-file limit to 1024, capped at the hard limit, when it is lower. The
    // server and the relay run in this process, so both ends of every loopback connection, 150 per
    // side, count against it.
    rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 1024) {
        r.rlim_cur = std::min<rlim_t>(1024, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    BenchServer running;
    ServerCore &core = *running.core;

    const std::vector<double> rates = {1000, 10000, 20000};
    const double seconds = 3;
    const std::vector<double> ceilingRates = {20000, 40000, 60000, 80000, 100000, 120000};
    // Sequence numbers are never reused: both sides draw from one range.
    size_t total = 500;
    for (double rate : rates)
        total += size_t(runs * rate * seconds);
    for (double rate : ceilingRates)
        total += size_t(rate);
    // Both sides draw from one numbering, hence the doubling. Warm-up takes 500 per side, each
    // timed rate takes runs*rate*seconds, and each ceiling rate takes one second's worth. With
    // runs=3 the total is (500 + 279000 + 420000) * 2 = 1399000.
    total *= 2;
    BenchReaders serverReaders(8, 32, total + 1), relayReaders(8, 32, total + 1);
    BatchRelay relay;
    // This lambda is only called from this thread, where the server runs, so the thread CPU clock
    // measures the server's work.
    Side server{"server", &serverReaders, {}, [] {
                    timespec t {};
                    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
                }};
    Side bare{"relay", &relayReaders, {}, [&relay] { return relay.cpuSeconds(); }};
    if (!ConnectOfficeClients(serverReaders, core) || !ConnectModems(server, core.Tolva_Socket1.port())
        || !PumpUntil([&] { return core.slotTables.TolvaSlots.CountActiveSlots() == kModems; }, 10000)) {
        std::fprintf(stderr, "server peers did not all connect\n");
        return 1;
    }
    if (!relay.start() || !ConnectRelayClients(relayReaders, relay) || !ConnectModems(bare, relay.modemPort())) {
        std::fprintf(stderr, "relay peers did not all connect\n");
        return 1;
    }
    serverReaders.start();
    relayReaders.start();
    HistoryTable *table = core.subsystems().history->table();
    // The history record number before any report is sent, so the count printed at the end covers
    // this run only. With no table, -1 is printed.
    const qint64 storedBefore = table ? table->lastRecNo() : 0;

    // One counter across both sides and all phases, so no sequence number is sent twice and every
    // lastArrival lookup belongs to one send.
    uint32_t next = 0;
    for (Side *side : {&server, &bare}) {  // warm-up, not counted
        Paced(*side, next, 500, 1000);
        next += 500;
    }
    std::printf("fan-out latency: %d modems -> 50 mapping clients (25 stamped) + 50 Third Party; %d runs of %.0f s per rate\n",
                kModems, runs, seconds);
    // p50, p99, max, busy of each run, per rate and side.
    std::vector<std::vector<std::vector<double>>> figures(rates.size(), std::vector<std::vector<double>>(8));
    // Within each rate the two sides run back to back, and the rates cycle within each run.
    for (int run = 0; run < runs; ++run)
        for (size_t ri = 0; ri < rates.size(); ++ri)
            for (int s = 0; s < 2; ++s) {
                Side &side = s == 0 ? server : bare;
                const uint32_t count = uint32_t(rates[ri] * seconds);
                const Figures f = Paced(side, next, count, rates[ri]);
                next += count;
                std::printf("  run %d %6.0f/s %-6s p50 %6.3f ms  p99 %7.3f ms  max %7.3f ms  busy %3.0f %%  (%u of %u delivered, sent at %.0f/s)\n",
                            run + 1, rates[ri], side.name, f.p50, f.p99, f.max, 100 * f.cpuShare, f.delivered, f.sent,
                            f.sentPerSecond);
                // figures[rate][s*4+k]: k 0 to 3 are p50, p99, max and busy percent; s 0 is the
                // server and 1 the relay, so index 5 is the relay's p99.
                figures[ri][s * 4 + 0].push_back(f.p50);
                figures[ri][s * 4 + 1].push_back(f.p99);
                figures[ri][s * 4 + 2].push_back(f.max);
                figures[ri][s * 4 + 3].push_back(100 * f.cpuShare);
            }
    std::printf("medians of %d runs:\n", runs);
    for (size_t ri = 0; ri < rates.size(); ++ri) {
        const auto &m = figures[ri];
        // Above 1, the server's tail is longer than the relay's. The 1e-9 floor keeps a zero relay
        // p99 from dividing by zero.
        const double serverP99 = Median(m[1]), relayP99 = Median(m[5]);
        std::printf("  %6.0f reports/s  server p50 %6.3f p99 %7.3f max %7.3f ms busy %3.0f %% | relay p50 %6.3f p99 %7.3f max %7.3f ms busy %3.0f %% | p99 ratio %.2f\n",
                    rates[ri], Median(m[0]), serverP99, Median(m[2]), Median(m[3]), Median(m[4]), relayP99, Median(m[6]),
                    Median(m[7]), serverP99 / std::max(relayP99, 1e-9));
    }

    // The ceiling: the highest offered rate whose every report reached every client, the
    // modems keeping up with the offer.
    for (Side *side : {&server, &bare}) {
        double best = 0;
        for (double rate : ceilingRates) {
            // Each rate is offered for one second's worth of reports. It counts only if all of
            // them arrived and the pacer reached 95% of the offer: at 60000 it must send at
            // 57000/s or more.
            const Figures f = Paced(*side, next, uint32_t(rate), rate);
            next += uint32_t(rate);
            const bool full = f.delivered == f.sent && f.sentPerSecond >= 0.95 * rate;
            std::printf("  %-6s offered %6.0f/s (sent at %6.0f/s): %u of %u delivered, p99 %.3f ms\n", side->name, rate,
                        f.sentPerSecond, f.delivered, f.sent, f.p99);
            // The first rate that fails ends the climb, so best stays 0 if 20000 already fails.
            if (!full)
                break;
            best = rate;
        }
        std::printf("%s: highest rate fully delivered %.0f reports/s\n", side->name, best);
    }
    const qint64 stored = table ? table->lastRecNo() - storedBefore : -1;
    std::printf("server: %lld records stored (modem reads that met in one read are one record)\n", stored);
    for (const QString &line : core.errorLog.windowList().lines())
        if (line.contains(QLatin1String("History")))
            std::printf("server error line: %s\n", qPrintable(line));
    serverReaders.stop();
    relayReaders.stop();
    relay.stop();
    for (int fd : server.modems)
        ::close(fd);
    for (int fd : bare.modems)
        ::close(fd);
    return 0;
}
