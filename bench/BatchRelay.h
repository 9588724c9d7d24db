#pragma once
// The ceiling the server's fan-out is measured against: a bare relay on one thread that
// takes each modem read as one report and hands it to every client, stamped for those that
// asked with "?5", with one write per client per wake-up. It stores nothing.
#include <atomic>
#include <thread>
#include <vector>

class BatchRelay {
public:
    BatchRelay() = default;
    ~BatchRelay();
    // Listens on three loopback ports and starts the thread; false when a port fails.
    bool start();
    void stop();
    int modemPort() const { return ports_[0]; }
    int mappingPort() const { return ports_[1]; }
    int thirdPartyPort() const { return ports_[2]; }
    int stampedClients() const { return stamped_.load(); }
    // The relay thread's CPU time so far, in seconds.
    double cpuSeconds() const;

private:
    void run();

    int listeners_[3] = {-1, -1, -1};
    int ports_[3] = {0, 0, 0};
    int wake_[2] = {-1, -1};
    std::atomic<int> stamped_{0};
    std::thread thread_;
};
