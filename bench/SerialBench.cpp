// roadwise-bench serial: one radio modem frame from its last byte written on the line to
// its delivery to 100 clients (50 mapping, half stamped, 50 Third Party) and to the history,
// with the server in this process and the modem on a pseudo-terminal.
#include "bench/BenchClients.h"
#include "core/ActivityList.h"
#include "server/ServerCore.h"
#include "core/Settings.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "serial/SerialConnections.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QCoroTask>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <cstdio>
#include <pty.h>
#include <random>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {



int64_t Now() { return BenchClock::now().time_since_epoch().count(); }

// Frame i: kind 7 status report from unit 0000, time stamp byte i. The readers take data
// bytes 2..5 as the sequence number: 0x7400 + i.
constexpr uint32_t kSeqBase = 0x7400;
QByteArray Frame(int i)
{
    QByteArray f(8, '\0');
    f[0] = 0x0A;
    f[3] = 0x74;
    f[4] = char(i);
    f[6] = 0x20;
    f[7] = 0x0D;
    return f;
}

struct Stats {
    double p50 = 0, p99 = 0, max = 0;
    size_t n = 0;
};
Stats Summarise(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}
void Print(const char *what, const Stats &s)
{
    std::printf("  %-48s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  (%zu samples)\n", what, s.p50, s.p99, s.max, s.n);
}

}  // namespace

int SerialBench()
{
    constexpr int kFrames = 200;
    constexpr int kConnection = 3;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "openpty failed\n");
        return 1;
    }
    for (int fd : {master, slave}) {
        termios t {};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }

    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
    HeadlessPrompts prompts(false);
    auto core = std::make_unique<ServerCore>(ServerPaths::fromEnvironment(), prompts);
    auto &st = core->store;
    st.setText("Network", "CLI1_Socket", QString::number(FreeLocalPort()));
    for (const char *k : {"CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket", "Console_Socket"})
        st.setText("Network", k, QString::number(FreeLocalPort()));
    const QString n = QString::number(kConnection);
    st.setText("SerialDevices", "COM" + n, QString::fromLocal8Bit(name));
    st.setText("Settings", "ComPort" + n, n);
    st.setText("Settings", "Baud" + n, "9600,N,8,1");
    st.setText("Serial", "Con" + n, "1");
    st.setText("Serial", "CType" + n, QString::number(ModemBiDirectional));
    QCoro::waitFor(core->Startup());
    core->tmr_TCPAlive.stop();  // keep-alives would interleave with the records
    if (!core->MSComm1.isOpen(kConnection)) {
        std::fprintf(stderr, "serial connection did not open\n");
        return 1;
    }
    {  // the modem parameters sent at start
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        char buf[256];
        PumpUntil([] { return false; }, 100);
        while (::read(master, buf, sizeof buf) > 0) {}
    }

    BenchReaders readers(8, 32, kSeqBase + 256);
    if (!ConnectOfficeClients(readers, *core))
        return 1;
    readers.start();

    // Stored: the list line comes right before the append, in the same handler with no
    // wait between; a queued call runs once that handler has returned.
    HistoryDatabase &history = *core->subsystems().history;
    std::vector<int64_t> stored(kFrames, 0);
    QObject::connect(&core->lstRS232Msgs, &ActivityList::lineAdded, core.get(), [&](const QString &line) {
        bool ok = false;
        const int i = line.mid(line.size() - 5, 2).toInt(&ok, 16);  // byte 5 of "... 74 XX 00"
        const QByteArray before = history.GetHistoryPointer();
        QMetaObject::invokeMethod(core.get(), [&, i, ok, before] {
            if (ok && i >= 0 && i < kFrames && history.GetHistoryPointer() != before)
                stored[size_t(i)] = Now();
        }, Qt::QueuedConnection);
    });
    std::vector<int64_t> ticks;
    QObject::connect(&core->tmr_RX, &QTimer::timeout, core.get(), [&] { ticks.push_back(Now()); });

    // The modem side writes on its own thread, each frame at a time unrelated to the poll.
    std::vector<int64_t> written(kFrames, 0);
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> gap(150, 230);
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
            const QByteArray f = Frame(i);
            ssize_t done = 0;
            while (done < f.size()) {
                const ssize_t w = ::write(master, f.constData() + done, size_t(f.size() - done));
                if (w > 0)
                    done += w;
            }
            written[size_t(i)] = Now();
        }
        writerDone = true;
    });
    const int64_t t0 = Now();
    PumpUntil([&] { return writerDone.load() && readers.lastArrival(kSeqBase + kFrames - 1) != 0
                           && stored[kFrames - 1] != 0; }, kFrames * 400 + 10000);
    writer.join();
    PumpUntil([] { return false; }, 200);
    const double runSecs = (Now() - t0) / 1e9;

    std::vector<double> toClients, toHistory, tickWait, afterTick;
    size_t lostClients = 0, lostHistory = 0;
    for (int i = 0; i < kFrames; ++i) {
        const int64_t w = written[size_t(i)];
        const int64_t c = readers.lastArrival(kSeqBase + uint32_t(i));
        const int64_t h = stored[size_t(i)];
        c ? toClients.push_back((c - w) / 1e6) : void(++lostClients);
        h ? toHistory.push_back((h - w) / 1e6) : void(++lostHistory);
        // The tick whose poll handled the frame: the last one before its delivery. A tick
        // that came before the bytes reached the port's buffer found nothing.
        const auto tick = std::upper_bound(ticks.begin(), ticks.end(), c);
        if (c && tick != ticks.begin() && *(tick - 1) >= w) {
            tickWait.push_back((*(tick - 1) - w) / 1e6);
            afterTick.push_back((c - *(tick - 1)) / 1e6);
        }
    }
    std::vector<double> tickGaps;
    for (size_t i = 1; i < ticks.size(); ++i)
        tickGaps.push_back((ticks[i] - ticks[i - 1]) / 1e6);

    std::printf("serial road: %d frames on connection %d over %.1f s, each to %zu clients (25 stamped mapping, "
                "25 plain, 50 Third Party) and the history\n", kFrames, kConnection, runSecs, readers.peers());
    Print("last byte written -> last of 100 clients", Summarise(toClients));
    Print("last byte written -> stored in history", Summarise(toHistory));
    Print("  of which: waiting for the poll that took it", Summarise(tickWait));
    Print("  of which: that tick -> last of 100 clients", Summarise(afterTick));
    Print("tmr_RX tick interval (bound: 100 ms)", Summarise(tickGaps));
    std::printf("  pacing bound: a frame waits up to one poll interval (%d ms) for its tick\n", core->tmr_RX.interval());
    if (lostClients || lostHistory)
        std::printf("  NOT DELIVERED: %zu frames to some client, %zu frames to the history\n", lostClients, lostHistory);
    std::printf("peak resident memory: %ld KiB\n", PeakRssKiB());
    readers.stop();
    core.reset();
    ::close(master);
    ::close(slave);
    return lostClients || lostHistory ? 1 : 0;
}
