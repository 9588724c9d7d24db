// The fan-out at 1,000 reports/s with and without card payments under way: 25 gateway
// requests always in flight to an HTTPS gateway on loopback that answers after 3 s.
// Rounds alternate between the two, on the same server and the same clients.
#include "bench/BenchClients.h"
#include "clients/ClientService.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "payments/PaymentService.h"
#include "tests/kit/TestGateway.h"
#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// At one report per millisecond, 3000 reports take 3 s per measurement.
constexpr uint32_t kReports = 3000;
constexpr int kRounds = 3;

struct Latency {
    double p50 = 0, p99 = 0, max = 0;
};

// kReports reports handed over one per millisecond; send to the last client's receipt.
Latency MeasureAt1000(ServerCore &core, BenchReaders &readers, uint32_t firstSeq)
{
    // No modem sockets are involved: each report goes straight to ClientService and
    // HistoryDatabase on this thread, stamped with the history pointer taken before that report is
    // added.
    HistoryDatabase &history = *core.subsystems().history;
    ClientService &clients = *core.subsystems().clients;
    std::vector<int64_t> sent(kReports);
    const auto start = BenchClock::now();
    for (uint32_t i = 0; i < kReports; ++i) {
        const auto due = start + std::chrono::microseconds(1000 * i);
        // Pumps events while waiting, so the server and the payment callbacks keep running between
        // reports.
        while (BenchClock::now() < due)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
        sent[i] = BenchClock::now().time_since_epoch().count();
        const QByteArray payload = ReportRecord(firstSeq + i);
        clients.SendToClients(ClientStamp(history.GetHistoryPointer(), core.clock.now()), payload);
        history.AddHistoryRecord(payload);
        QCoreApplication::processEvents();
    }
    // Waits only for the last report; earlier ones that never arrive are simply left out of lat.
    PumpUntil([&] { return readers.lastArrival(firstSeq + kReports - 1) != 0; }, 10000);
    std::vector<double> lat;
    for (uint32_t i = 0; i < kReports; ++i)
        if (const int64_t at = readers.lastArrival(firstSeq + i))
            lat.push_back((at - sent[i]) / 1e6);
    std::sort(lat.begin(), lat.end());
    if (lat.empty())
        return {};
    // Same nearest-rank picks as Paced: index size/2 and size*99/100.
    return {lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back()};
}

// The upper middle for an even count. With kRounds 3 it is index 1 of three values.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int PaymentBench()
{
    testkit::TestAuthority authority;
    if (!authority.ok()) {
        std::fprintf(stderr, "openssl could not make the gateway's certificates\n");
        return 1;
    }
    testkit::TestGateway gateway(authority);
    // The gateway holds every answer for 3000 ms, so each request keeps its slot that long.
    gateway.slowMs = 3000;

    BenchServer server;
    ServerCore &core = *server.core;
    core.settings.gateway.payGateUrl = gateway.url("/slow");
    core.settings.gateway.caFile = authority.caFile();

    // The sequence numbers run from 0 to kReports*kRounds*2, one measurement per round and mode.
    BenchReaders readers(8, 32, size_t(kReports) * kRounds * 2 + 1);
    if (!ConnectOfficeClients(readers, core))
        return 1;
    readers.start();
    // A predicate that never holds makes PumpUntil simply pump events for the full time.
    PumpUntil([] { return false; }, 300);

    // Each finished request starts the next, so 25 are always in flight while `busy`.
    PaymentService &payments = *core.subsystems().payments;
    bool busy = false;
    int started = 0, approved = 0;
    QObject context;
    // started 59999 gives request number 60000, and 60000 wraps to 1.
    std::function<void()> startOne = [&] {
        const QByteArray n = QByteArray::number(++started % 60000 + 1);
        QCoro::connect(payments.RequestAuthorisation("AUTH_ONLY", "%B4111111111111111^DOE/J^2512101?7", "0", "0001.00",
                                                     n, n, "1"),
                       &context, [&](bool ok) {
                           approved += ok ? 1 : 0;
                           if (busy)
                               startOne();
                       });
    };

    std::vector<double> p50[2], p99[2], max[2];
    uint32_t seq = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int withPayments = 0; withPayments <= 1; ++withPayments) {
            if (withPayments) {
                busy = true;
                // Fills every gateway slot before measuring.
                while (payments.gateway().busySlots() < GatewayClient::Slots)
                    startOne();
                // 4000 exceeds the gateway's 3000 ms delay, so the first answers have come and
                // been replaced before measuring.
                PumpUntil([] { return false; }, 4000);  // past the first answers: steady state
            }
            const Latency l = MeasureAt1000(core, readers, seq);
            seq += kReports;
            p50[withPayments].push_back(l.p50);
            p99[withPayments].push_back(l.p99);
            max[withPayments].push_back(l.max);
            std::printf("round %d, %s: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", round + 1,
                        withPayments ? "25 gateway requests in flight" : "no payments", l.p50, l.p99, l.max);
            std::fflush(stdout);
            if (withPayments) {
                // Stops the refills, waits for the slots to drain, then empties the result queue
                // before the next measurement without payments.
                busy = false;
                PumpUntil([&] { return payments.gateway().busySlots() == 0; }, 30000);
                // The answers queued for the radio are not what is measured.
                while (payments.resultQueue().usedRows() > 0)
                    payments.resultQueue().TakeHeadForSending();
            }
        }
    }
    for (int w = 0; w <= 1; ++w)
        std::printf("median of %d rounds, %s: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", kRounds,
                    w ? "25 gateway requests in flight" : "no payments", Median(p50[w]), Median(p99[w]), Median(max[w]));
    std::printf("gateway: %d authorisations started, %d answered, %lld requests received\n", started, approved,
                qlonglong(gateway.requests.size()));
    readers.stop();
    return 0;
}
