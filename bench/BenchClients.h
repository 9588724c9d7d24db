#pragma once
// Loopback peers for the benchmarks, read on their own thread so the server's event loop
// is measured, not the readers.
#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using BenchClock = std::chrono::steady_clock;

struct BenchPeer {
    int fd = -1;
    bool stamped = false;
    std::string pending;
    uint64_t records = 0;
};

// Reads fixed-size report records (optionally stamped) from every peer and notes, for each
// sequence number, when its last copy arrived.
class BenchReaders {
public:
    BenchReaders(int recordSize, int stampSize, size_t maxSeq);
    ~BenchReaders();
    int connect(int port);  // fd, or -1
    void add(int fd, bool stamped);
    void start();
    void stop();
    uint64_t totalRecords() const { return total_.load(); }
    // Time the last peer received sequence seq (nanoseconds on BenchClock), 0 if not all did.
    int64_t lastArrival(size_t seq) const;
    size_t peers() const { return peers_.size(); }

private:
    void run();
    int recordSize_, stampSize_;
    std::vector<BenchPeer> peers_;
    std::vector<std::atomic<int64_t>> last_;
    std::vector<std::atomic<int>> copies_;
    std::atomic<uint64_t> total_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ServerCore;
class HeadlessPrompts;
class QTemporaryDir;

// Connects 50 mapping clients (every other one asks for stamped records with "?5") and 50
// Third Party programs (their greeting read off) to the server's listeners and adds them to
// the readers; false, with a line on stderr, when they do not all connect.
bool ConnectOfficeClients(BenchReaders &readers, ServerCore &core);

// The 8-byte report record the readers recognise: sequence number in data bytes 2..5.
QByteArray ReportRecord(uint32_t seq);

long PeakRssKiB();
// A blocking TCP connection to the loopback port, or -1.
int ConnectLoopback(int port, bool noDelay = false);
// A loopback port that was free a moment ago.
int FreeLocalPort();
// A client port whose next two ports are free as well (back-fill and Airlink link).
int FreeClientPort();
// Runs the server's event loop until `until` holds or ms pass; true when it held.
bool PumpUntil(const std::function<bool()> &until, int ms);
long CurrentRssKiB();
// A size field of another process's /proc status (VmRSS, VmHWM) in KiB, or -1.
long ProcessStatusKiB(qint64 pid, const char *field);

// A whole in-process server on fresh XDG folders, every listener on a free loopback port,
// started, with the keep-alives stopped (they would interleave with the records).
struct BenchWindow;
struct BenchServer {
    BenchServer();
    ~BenchServer();
    // Set by `--window`: every bench server gets the operator window, shown before startup.
    static bool withWindow;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<HeadlessPrompts> prompts;
    std::unique_ptr<ServerCore> core;
    std::shared_ptr<BenchWindow> window;
};
