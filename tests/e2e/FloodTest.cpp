// Hostile peers against the real binary: on every listener, and on a serial line that never
// drains, 32 MiB of what hurts that port's parser most. The server's resident memory must
// stay within a fixed bound of where it started, and it must go on serving: a Tolva modem's
// report still reaches a mapping client afterwards.
#include "tests/kit/FloodKit.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace testkit;

namespace {

// Under AddressSanitizer the resident figure is mostly shadow memory and the quarantine of
// freed blocks, so it says nothing about the server's own buffers: there the floods and the
// check that the server still serves run, but the memory bound is not asserted.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 kFlood = 32 * MiB;
constexpr long kGrowthBoundKiB = 48 * 1024;
constexpr int kFloodDeadlineMs = 60000;
constexpr qint64 kChunk = 64 * 1024;

// The server, its ports, and the watch on its memory.
struct FloodRig {
    TempXdg xdg;
    PtyPair radio;  // a FleetSync radio line whose other side is never read
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<RssWatch> watch;
    int client = 0, thrd = 0, cdpd = 0, fs = 0, airlink = 0, tolva = 0, console = 0;
    std::vector<std::unique_ptr<FloodPeer>> peers;

    // A connection to port that stays open until the test ends, as a hostile peer would
    // keep it: what the server still holds for it afterwards counts too.
    FloodPeer &peer(int port, int receiveBufferBytes = 0)
    {
        peers.push_back(std::make_unique<FloodPeer>());
        EXPECT_TRUE(peers.back()->connectTo(port, receiveBufferBytes)) << port;
        return *peers.back();
    }

    // Everything but the bytes that go out; the flood stops early when the server cuts it.
    FloodOutcome send(FloodPeer &peer, const QByteArray &bytes, bool paced = false)
    {
        return Flood(peer, [&](qint64 sent) { return bytes.mid(sent); }, bytes.size(), *watch, 10000, paced, true);
    }
};

struct FloodRow {
    const char *name;
    std::function<FloodOutcome(FloodRig &)> flood;
    bool radioLine = false;
    int storedRecords = 0;
};

void PrintTo(const FloodRow &row, std::ostream *os) { *os << row.name; }

FloodOutcome operator+(FloodOutcome a, const FloodOutcome &b)
{
    a.sent += b.sent;
    a.cut = a.cut || b.cut;
    a.timedOut = a.timedOut || b.timedOut;
    return a;
}

// The same chunk over and over, with a different first chunk.
std::function<QByteArray(qint64)> Endless(const QByteArray &first, char fill)
{
    const QByteArray body(kChunk, fill);
    return [first, body](qint64 sent) { return sent == 0 ? first + body : body; };
}

// A radio message of 1 MiB whose third and fourth bytes make a unit key, as a queued
// message to a vehicle has.
QByteArray RadioMessage()
{
    QByteArray m(MiB, 'U');
    m[0] = 0x01;
    m[1] = 0x01;
    m[2] = 0x12;
    m[3] = 0x34;
    return m;
}

FloodOutcome FloodOfRadioMessages(FloodRig &rig, int port)
{
    FloodPeer &peer = rig.peer(port);
    const QByteArray m = RadioMessage();
    FloodOutcome out = Flood(peer, [&](qint64) { return m; }, kFlood, *rig.watch, kFloodDeadlineMs, true, true);
    WaitConsumed(peer, *rig.watch, 10000);
    return out;
}

// The first bytes, then the fill without a break; waits until the server has read it all.
FloodOutcome Stream(FloodRig &rig, int port, const QByteArray &first, char fill)
{
    FloodPeer &peer = rig.peer(port);
    FloodOutcome out = Flood(peer, Endless(first, fill), kFlood, *rig.watch, kFloodDeadlineMs, false, true);
    WaitConsumed(peer, *rig.watch, 10000);
    return out;
}

const FloodRow kRows[] = {
    {"MappingClient", [](FloodRig &rig) { return FloodOfRadioMessages(rig, rig.client); }},
    {"ThirdParty", [](FloodRig &rig) { return FloodOfRadioMessages(rig, rig.thrd); }},
    // A replay of a large history to a client that never reads, and data requests with
    // pointers of a megabyte on another connection.
    {"Backfill",
     [](FloodRig &rig) {
         FloodPeer &stalled = rig.peer(rig.client + 1, 4096);
         FloodOutcome out = rig.send(stalled, "?D,,", true);
         FloodPeer &requests = rig.peer(rig.client + 1);
         const QByteArray request = "?D," + QByteArray(MiB - 4, '9') + ',';
         out = out + Flood(requests, [&](qint64) { return request; }, kFlood, *rig.watch, kFloodDeadlineMs, true, true);
         EXPECT_TRUE(stalled.readUntil([](const QByteArray &in) { return in.startsWith("?Q,200000,"); }, 30000));
         WatchFor(*rig.watch, 1000);
         return out;
     },
     false, 200000},
    // Headers whose identifiers are a megabyte long, then a transfer announcing 64 MiB
    // whose pieces keep coming.
    {"AirlinkDevice",
     [](FloodRig &rig) {
         FloodPeer &device = rig.peer(rig.airlink);
         const QByteArray longHeader = "T," + QByteArray(MiB - 8, 'A') + ",100,";
         FloodOutcome out = Flood(device, [&](qint64) { return longHeader; }, 8 * MiB, *rig.watch, kFloodDeadlineMs, true, true);
         out = out + rig.send(device, "T,42,67108864,", true);
         EXPECT_TRUE(device.readUntil([](const QByteArray &in) { return in.endsWith("R,42,67108864,"); }, 10000));
         out = out + Flood(device, Endless({}, 'p'), kFlood - out.sent, *rig.watch, kFloodDeadlineMs, false, true);
         WaitConsumed(device, *rig.watch, 10000);
         return out;
     }},
    // One 32 MiB transfer forwarded to twenty link clients that never read.
    {"AirlinkLinkClients",
     [](FloodRig &rig) {
         for (int i = 0; i < 20; ++i)
             rig.peer(rig.client + 2, 4096);
         FloodPeer &device = rig.peer(rig.airlink);
         FloodOutcome out = rig.send(device, "T,7," + QByteArray::number(kFlood) + ',', true);
         QByteArray line = QByteArray(1022, 'x') + "\r\n";
         const QByteArray lines = line.repeated(kChunk / line.size());
         out = out + Flood(device, [&](qint64) { return lines; }, kFlood, *rig.watch, kFloodDeadlineMs, false, true);
         EXPECT_TRUE(device.readUntil([](const QByteArray &in) { return in.contains("D,00007,"); }, 30000));
         WatchFor(*rig.watch, 1500);
         return out;
     }},
    // A data packet whose text after the CR never ends.
    {"VantorII", [](FloodRig &rig) { return Stream(rig, rig.cdpd, QByteArray("\x00\x02\x01\x07\x00\x00\r", 7), 'V'); }},
    // A record that never gets its ETX.
    {"FleetSyncClient", [](FloodRig &rig) { return Stream(rig, rig.fs, "\x02", 'F'); }},
    // A frame that never gets its ETX.
    {"Tolva", [](FloodRig &rig) { return Stream(rig, rig.tolva, "\x02", 'T'); }},
    // DLE opens a command that never ends.
    {"Console",
     [](FloodRig &rig) {
         FloodPeer &console = rig.peer(rig.console);
         FloodOutcome out = rig.send(console, "\x10", true);
         out = out + Flood(console, Endless({}, 'h'), kFlood - 1, *rig.watch, kFloodDeadlineMs, false, true);
         WaitConsumed(console, *rig.watch, 10000);
         return out;
     }},
    // FleetSync frames for a radio whose serial line never drains.
    {"FleetSyncRadioLine",
     [](FloodRig &rig) {
         FloodPeer &dispatch = rig.peer(rig.fs);
         const QByteArray frames = ('\x02' + QByteArray(1022, 'R') + '\x03').repeated(kChunk / 1024);
         FloodOutcome out = Flood(dispatch, [&](qint64) { return frames; }, kFlood, *rig.watch, kFloodDeadlineMs, false, true);
         WaitConsumed(dispatch, *rig.watch, 10000);
         return out;
     },
     true},
};

class FloodTest : public ::testing::TestWithParam<FloodRow> {
protected:
    static constexpr int kRadioConnection = 3;

    void SetUp() override
    {
        const FloodRow &row = GetParam();
        rig.client = FreeClientPort();
        ASSERT_GT(rig.client, 0);
        for (int *p : {&rig.thrd, &rig.cdpd, &rig.fs, &rig.airlink, &rig.tolva, &rig.console})
            *p = FreePort();
        std::map<QString, std::map<QString, QString>> settings{
            {QStringLiteral("Network"),
             {{QStringLiteral("CLI1_Socket"), QString::number(rig.client)},
              {QStringLiteral("THRD_Socket"), QString::number(rig.thrd)},
              {QStringLiteral("CDPD1_Socket"), QString::number(rig.cdpd)},
              {QStringLiteral("FS_Socket"), QString::number(rig.fs)},
              {QStringLiteral("Airlink_Socket"), QString::number(rig.airlink)},
              {QStringLiteral("Tolva_Socket"), QString::number(rig.tolva)},
              {QStringLiteral("Console_Socket"), QString::number(rig.console)}}}};
        if (row.radioLine) {
            ASSERT_TRUE(rig.radio.ok());
            const QString n = QString::number(kRadioConnection);
            settings[QStringLiteral("SerialDevices")][QStringLiteral("COM") + n] = rig.radio.slaveName();
            settings[QStringLiteral("Settings")][QStringLiteral("ComPort") + n] = n;
            settings[QStringLiteral("Serial")][QStringLiteral("Con") + n] = QStringLiteral("1");
            settings[QStringLiteral("Serial")][QStringLiteral("CType") + n] = QString::number(FleetSyncRadio);
        }
        rig.xdg.writeSettings(settings);
        if (row.storedRecords > 0) {
            ASSERT_TRUE(QDir().mkpath(rig.xdg.paths().dataDir));
            const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
            ASSERT_TRUE(WriteHistoryRecords(rig.xdg.paths().dataFile(QStringLiteral("history.db")),
                                            DayOfRecords(today, row.storedRecords)));
        }
        rig.server = std::make_unique<ServerProcess>(rig.xdg);
        // To a file: a pipe that nobody reads while the test floods would stall the server.
        rig.server->process().setStandardErrorFile(rig.xdg.dataHome() + QStringLiteral("/server-stderr.txt"));
        ASSERT_TRUE(rig.server->start());
        ASSERT_TRUE(rig.server->waitListening({rig.client, rig.client + 1, rig.client + 2, rig.thrd, rig.cdpd, rig.fs,
                                               rig.airlink, rig.tolva, rig.console}));
        if (row.radioLine) {  // the modem parameters of the start have gone out to the line
            ASSERT_FALSE(rig.radio.readUntil([](const QByteArray &b) { return b.contains("trunk="); }, 10000).isEmpty());
        }
        // The start's own allocations settle before the level is taken.
        ASSERT_TRUE(WaitResidentSteady(rig.server->process().processId(), 10000));
        rig.watch = std::make_unique<RssWatch>(rig.server->process().processId());
        ASSERT_GT(rig.watch->baseKiB(), 0);
    }

    // A report from a Tolva modem reaches a mapping client. The report goes again until it
    // arrives: the client may not be accepted yet when the first one is handled.
    bool TolvaReportReachesMappingClient()
    {
        LoopbackClient mapping, modem;
        if (!mapping.connectTo(rig.client) || !modem.connectTo(rig.tolva))
            return false;
        const QByteArray report("\x0A\x00\x17\x74\x07\x00\n\r", 8);
        QByteArray seen;
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (!modem.send(report))
                return false;
            seen += mapping.readUntil([&](const QByteArray &b) { return (seen + b).contains(report); }, 1000);
            if (seen.contains(report))
                return true;
        }
        return false;
    }

    FloodRig rig;
};

TEST_P(FloodTest, MemoryStaysBoundedAndTheServerStillServes)
{
    const FloodRow &row = GetParam();
    QElapsedTimer took;
    took.start();
    const FloodOutcome out = row.flood(rig);
    const double seconds = took.elapsed() / 1000.0;
    rig.watch->sample();
    EXPECT_TRUE(rig.server->running()) << row.name;
    EXPECT_TRUE(TolvaReportReachesMappingClient()) << row.name;
    rig.watch->sample();
    const RssWatch &w = *rig.watch;
    std::printf("[ flood    ] %-19s %5.1f MiB sent in %5.1f s%s%s; resident %6.1f MiB before, %6.1f peak (+%.1f), %6.1f after\n",
                row.name, double(out.sent) / MiB, seconds, out.cut ? ", cut by the server" : "",
                out.timedOut ? ", not all taken" : "", w.baseKiB() / 1024.0, w.peakKiB() / 1024.0,
                w.growthKiB() / 1024.0, w.lastKiB() / 1024.0);
    if (kMemoryIsMeaningful) {
        EXPECT_LT(w.growthKiB(), kGrowthBoundKiB) << row.name << " grew the server by " << w.growthKiB() / 1024 << " MiB";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPort, FloodTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FloodRow> &info) { return std::string(info.param.name); });

}  // namespace
