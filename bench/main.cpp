// Roadwise Server benchmarks. Prints figures; asserts nothing.
//   roadwise-bench fanout          reports/s to 50 mapping clients + 50 Third Party, with history,
//                                  in the SQLite file and in PostgreSQL on this machine
//   roadwise-bench vantor          999 Vantor II units logged in at once: handshake time, server memory
//   roadwise-bench devices         device reports (Tolva, Vantor II) to the same clients, with history
//   roadwise-bench latency [RUNS]  Tolva reports at 1,000/10,000/20,000 per s: p50/p99/max beside a
//                                  bare batching relay, medians of RUNS (5) runs; highest rate delivered
//   roadwise-bench serial          one modem frame from the line to 100 clients and the history
//   roadwise-bench history-append  appends/s and the longest append
//   roadwise-bench history-replay  a million-record replay: time and memory
//   roadwise-bench soak [MINUTES [no-flood]]  the real binary under load and floods: memory every minute
//   roadwise-bench payments        the fan-out at 1,000 reports/s with 25 gateway requests in flight
//   --window (with any mode)       the same with the operator's main window shown (needs a display)
#include "core/EpollDispatcher.h"
#include "bench/BenchClients.h"
#include "clients/ClientService.h"
#include "core/Clock.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include <QApplication>
#include "tests/kit/TestPostgres.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QThread>
#include <QCoroTask>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <csignal>
#include <sys/socket.h>

int VantorUnits();   // DeviceBench.cpp
int DeviceFanout();  // DeviceBench.cpp
int LatencyBench(int runs);  // LatencyBench.cpp
int HistoryAppendBench();  // HistoryBench.cpp
int HistoryReplayBench();  // HistoryBench.cpp


static void Report(ServerCore &core, uint32_t seq)
{
    HistoryDatabase &h = *core.subsystems().history;
    const QByteArray payload = ReportRecord(seq);
    const QByteArray ptr = h.GetHistoryPointer();
    core.subsystems().clients->SendToClients(ClientStamp(ptr, core.clock.now()), payload);
    h.AddHistoryRecord(payload);
}

// The fan-out with every report stored in the SQLite file, then in PostgreSQL on this
// machine (a throw-away cluster that syncs its commits, as a site's does).
static int FanoutOnce(const char *store, const QString &historyServer);

static int Fanout()
{
    if (FanoutOnce("SQLite", QString()) != 0)
        return 1;
    testkit::TestPostgres &cluster = testkit::TestPostgres::durable();
    const QString connection = cluster.ok() ? cluster.createDatabase() : QString();
    if (connection.isEmpty()) {
        std::printf("[PostgreSQL] not measured: %s\n", qPrintable(cluster.error()));
        return 1;
    }
    return FanoutOnce("PostgreSQL", connection);
}

static int FanoutOnce(const char *store, const QString &historyServer)
{
    BenchServer server(historyServer);
    ServerCore &core = *server.core;
    if (!core.subsystems().history->table()) {
        std::printf("[%s] the history cannot be opened\n", store);
        return 1;
    }
    const size_t throughputReports = 20000, latencyReports = 3000;
    BenchReaders readers(8, 32, throughputReports + latencyReports);
    if (!ConnectOfficeClients(readers, core))
        return 1;
    readers.start();
    PumpUntil([] { return false; }, 200);
    const uint64_t before = readers.totalRecords();

    // Throughput: as fast as the event loop takes them, with the sockets served every 50 reports.
    const auto t0 = BenchClock::now();
    for (uint32_t seq = 0; seq < throughputReports; ++seq) {
        Report(core, seq);
        if (seq % 50 == 49)
            QCoreApplication::processEvents();
    }
    const uint64_t expected = before + throughputReports * readers.peers();
    HistoryDatabase &h = *core.subsystems().history;
    PumpUntil([&] { return readers.totalRecords() >= expected && h.pendingCount() == 0; }, 60000);
    const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
    std::printf("[%s] fan-out throughput: %zu reports to %zu clients, each stored: %.0f reports/s (%.2f s)\n",
                store, throughputReports, readers.peers(), throughputReports / secs, secs);

    // Latency at 1,000 reports/s: hand-over to the last client's receipt.
    std::vector<int64_t> sent(latencyReports);
    const auto start = BenchClock::now();
    for (uint32_t i = 0; i < latencyReports; ++i) {
        const auto due = start + std::chrono::microseconds(1000 * i);
        while (BenchClock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
        sent[i] = BenchClock::now().time_since_epoch().count();
        Report(core, uint32_t(throughputReports + i));
        QCoreApplication::processEvents();
    }
    PumpUntil([&] { return readers.lastArrival(throughputReports + latencyReports - 1) != 0; }, 10000);
    std::vector<double> lat;
    for (uint32_t i = 0; i < latencyReports; ++i) {
        const int64_t arrived = readers.lastArrival(throughputReports + i);
        if (arrived)
            lat.push_back((arrived - sent[i]) / 1e6);
    }
    std::sort(lat.begin(), lat.end());
    if (!lat.empty())
        std::printf("[%s] fan-out latency at 1000 reports/s (%zu reports, last of %zu clients): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    store, lat.size(), readers.peers(), lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back());
    // Everything handed over is in the store before the figures count.
    const bool stored = PumpUntil([&] { return h.CommitHistory() && h.pendingCount() == 0; }, 30000);
    std::printf("[%s] every report stored: %s\n", store, stored ? "yes" : "NO");
    std::printf("peak resident memory: %ld KiB\n", PeakRssKiB());
    readers.stop();
    return 0;
}

int SerialBench();  // bench/SerialBench.cpp
int SoakBench(int minutes, bool flood);  // bench/SoakBench.cpp
int PaymentBench();  // bench/PaymentBench.cpp

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    Clock::PinLocalZone();  // as the server does
    // `--window` anywhere: the same runs with the operator window shown (needs a display).
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String("--window"))
            BenchServer::withWindow = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    InstallHeadlessLoop(!BenchServer::withWindow);
    std::unique_ptr<QCoreApplication> application;
    if (BenchServer::withWindow)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("fanout");
    if (mode == QLatin1String("fanout"))
        return Fanout();
    if (mode == QLatin1String("vantor"))
        return VantorUnits();
    if (mode == QLatin1String("devices"))
        return DeviceFanout();
    if (mode == QLatin1String("latency"))
        return LatencyBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
    if (mode == QLatin1String("serial"))
        return SerialBench();
    if (mode == QLatin1String("history-append"))
        return HistoryAppendBench();
    if (mode == QLatin1String("history-replay"))
        return HistoryReplayBench();
    if (mode == QLatin1String("payments"))
        return PaymentBench();
    if (mode == QLatin1String("soak"))
        return SoakBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 30,
                         !(argc > 3 && QLatin1String(argv[3]) == QLatin1String("no-flood")));
    std::fprintf(stderr, "usage: roadwise-bench [--window] fanout|vantor|devices|latency [RUNS]|serial|history-append|history-replay|payments|soak [MINUTES [no-flood]]\n");
    return 2;
}
