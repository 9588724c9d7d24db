#pragma once
// Hostile loopback peers for the flood tests, and the server's resident memory watched
// while they send.
#include <QByteArray>
#include <functional>

namespace testkit {

// Resident memory of a process in KiB (VmRSS of /proc/PID/status); -1 when unreadable.
long ResidentKiB(qint64 pid);

// Bytes a loopback peer on fd sent that the server at serverPort has not yet taken from the
// kernel: what the peer still holds unsent plus the receive queue of the server's end.
qint64 UnreadByServer(int fd, int serverPort);

// Waits until the process's resident memory holds still (within 256 KiB over 100 ms).
bool WaitResidentSteady(qint64 pid, int timeoutMs);

// The resident memory of one process: the level it started from and the highest seen.
class RssWatch {
public:
    explicit RssWatch(qint64 pid);
    void sample();
    // Samples unless one was taken in the last few milliseconds.
    void maybeSample();
    long baseKiB() const { return base_; }
    long peakKiB() const { return peak_; }
    long lastKiB() const { return last_; }
    // Highest level seen above the start.
    long growthKiB() const { return peak_ - base_; }

private:
    qint64 pid_;
    long base_ = -1, peak_ = -1, last_ = -1;
    qint64 lastSampleMs_ = 0;
};

// A raw loopback TCP connection that writes without blocking. A small receive buffer makes
// a peer that never reads push back on the server after a few KiB instead of megabytes.
class FloodPeer {
public:
    FloodPeer() = default;
    ~FloodPeer();
    FloodPeer(const FloodPeer &) = delete;
    FloodPeer &operator=(const FloodPeer &) = delete;

    bool connectTo(int port, int receiveBufferBytes = 0);
    // Writes what the kernel takes now: the count taken, 0 when it takes nothing yet, -1
    // once the server has closed or reset the connection.
    qsizetype writeSome(const char *data, qsizetype size);
    // Bytes sent that the server has not read yet: still in this side's send queue, or
    // waiting in the server's receive queue.
    qint64 unread() const;
    // Reads and drops whatever has arrived; false once the connection is gone.
    bool discardInput();
    // Reads (and keeps) what arrives until pred holds on it or the deadline passes.
    bool readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs);
    bool gone() const { return gone_; }

private:
    int fd_ = -1;
    int localPort_ = 0, remotePort_ = 0;
    bool gone_ = false;
    QByteArray input_;
};

struct FloodOutcome {
    qint64 sent = 0;
    bool cut = false;       // the server ended the connection
    bool timedOut = false;  // the deadline passed before everything went out
};

// Sends message(sentSoFar) again and again until total bytes went out, the connection is
// cut or the deadline passes, sampling the watch as it goes. When paced, each message waits
// until the server has read the one before, so it reaches the server as an arrival of its
// own. With discardInput, what the server answers is read and dropped as it comes.
FloodOutcome Flood(FloodPeer &peer, const std::function<QByteArray(qint64 sentSoFar)> &message, qint64 total,
                   RssWatch &watch, int deadlineMs, bool paced = false, bool discardInput = false);

// Waits, sampling, until the server has read everything the peer sent.
bool WaitConsumed(FloodPeer &peer, RssWatch &watch, int timeoutMs);
// Samples for about ms milliseconds.
void WatchFor(RssWatch &watch, int ms);

}  // namespace testkit
