/*
 * Measures how a server process copes with hostile loopback peers on Linux. FloodPeer writes raw
 * non-blocking TCP, Flood drives it with a message generator supplied by the caller, and RssWatch
 * samples the target's VmRSS from /proc along the way. How far the server has read is judged from
 * the kernel alone: the peer's unsent bytes (SIOCOUTQ) plus the receive queue of the server's end,
 * parsed from /proc/net/tcp and tcp6. Every waiting loop calls maybeSample, so the peak is caught
 * while sending and not only at the end.
 */
#include "tests/kit/FloodKit.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

namespace {

qint64 NowMs()
{
    // The static clock starts on the first call, so values are milliseconds since first use; only
    // differences between them are used.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// The receive queue of the server's end of a loopback connection, from the kernel's socket
// tables: the row whose local port is the server's and whose remote port is ours.
qint64 ServerReceiveQueue(int serverPort, int peerPort)
{
    // The server's socket can be listed in either table, depending on the address family it was
    // opened with, so both are searched.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f{QString::fromLatin1(table)};
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Starting at 1 skips the header row.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // simplified() collapses the column padding, so split(' ') yields fields: 1 is the
            // local address, 2 the remote address, and 4 is tx_queue:rx_queue.
            const QList<QByteArray> cols = lines[i].simplified().split(' ');
            if (cols.size() < 5)
                continue;
            const auto portOf = [](const QByteArray &address) {
                // Addresses are hex "ADDR:PORT" and the port follows the last colon, read in base
                // 16; for example "0100007F:1F90" gives 8080.
                return address.mid(address.lastIndexOf(':') + 1).toInt(nullptr, 16);
            };
            if (portOf(cols[1]) != serverPort || portOf(cols[2]) != peerPort)
                continue;
            // The receive queue is the hex number after the colon in column 4; for example
            // "00000000:000001A4" gives 420 bytes.
            return cols[4].mid(cols[4].indexOf(':') + 1).toLongLong(nullptr, 16);
        }
    }
    // No matching row counts the same as an empty queue.
    return 0;
}

}  // namespace

qint64 UnreadByServer(int fd, int serverPort)
{
    sockaddr_in local {};
    socklen_t len = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0)
        return 0;
    int queued = 0;
    ::ioctl(fd, SIOCOUTQ, &queued);
    // Our local port is the remote port on the server's row of the table.
    return qint64(queued) + ServerReceiveQueue(serverPort, ntohs(local.sin_port));
}

long ResidentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool WaitResidentSteady(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    long before = ResidentKiB(pid);
    while (!deadline.hasExpired()) {
        ::usleep(100000);
        const long now = ResidentKiB(pid);
        // Two readings 100 ms apart that differ by under 256 KiB count as steady. A reading of -1
        // (process gone) never counts, so that case runs to the deadline.
        if (now > 0 && std::abs(now - before) < 256)
            return true;
        before = now;
    }
    return false;
}

RssWatch::RssWatch(qint64 pid) : pid_(pid)
{
    // All three figures start from one reading; if it is -1, the first positive sample becomes the
    // peak.
    base_ = peak_ = last_ = ResidentKiB(pid_);
    lastSampleMs_ = NowMs();
}

void RssWatch::sample()
{
    const long now = ResidentKiB(pid_);
    lastSampleMs_ = NowMs();
    if (now < 0)
        return;  // the process is gone; the last figures stand
    last_ = now;
    if (now > peak_)
        peak_ = now;
}

void RssWatch::maybeSample()
{
    // The 5 ms throttle keeps /proc reads from dominating the tight send loops that call this.
    if (NowMs() - lastSampleMs_ >= 5)
        sample();
}

FloodPeer::~FloodPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FloodPeer::connectTo(int port, int receiveBufferBytes)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return false;
    // Before the connect, so the window the server sees is small from the start.
    if (receiveBufferBytes > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    sockaddr_in local {};
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &len);
    localPort_ = ntohs(local.sin_port);
    remotePort_ = port;
    return true;
}

qsizetype FloodPeer::writeSome(const char *data, qsizetype size)
{
    if (fd_ < 0 || gone_)
        return -1;
    // MSG_NOSIGNAL turns a write to a reset connection into an error instead of a SIGPIPE that
    // would kill the test process.
    const ssize_t n = ::send(fd_, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        pollfd p {fd_, POLLOUT, 0};
        ::poll(&p, 1, 2);
        return 0;
    }
    // Any other error marks the peer gone for good; later calls return -1 without touching the
    // socket.
    gone_ = true;
    return -1;
}

qint64 FloodPeer::unread() const
{
    if (fd_ < 0 || gone_)
        return 0;
    int queued = 0;
    ::ioctl(fd_, SIOCOUTQ, &queued);
    // The roles are reversed from the table's view: the server's port is our remote port.
    return qint64(queued) + ServerReceiveQueue(remotePort_, localPort_);
}

bool FloodPeer::discardInput()
{
    char buf[65536];
    while (fd_ >= 0 && !gone_) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            input_.append(buf, n);
            // Only the newest input is kept: enough to find an answer that has just come.
            if (input_.size() > 256 * 1024)
                input_.remove(0, input_.size() - 64 * 1024);
            continue;
        }
        // recv returning 0 is an orderly close by the server.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            gone_ = true;
        break;
    }
    return !gone_;
}

bool FloodPeer::readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred(input_)) {
        if (deadline.hasExpired() || !discardInput())
            return pred(input_);
        pollfd p {fd_, POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return true;
}

FloodOutcome Flood(FloodPeer &peer, const std::function<QByteArray(qint64)> &message, qint64 total, RssWatch &watch,
                   int deadlineMs, bool paced, bool discardInput)
{
    FloodOutcome out;
    QDeadlineTimer deadline(deadlineMs);
    while (out.sent < total) {
        // The generator receives the bytes sent so far; an empty message ends the flood early with
        // neither flag set.
        QByteArray m = message(out.sent);
        if (m.isEmpty())
            break;
        // The last message is cut so sent never passes total; for example, with total 1000, sent
        // 990 and a 64-byte message, only 10 bytes go out.
        if (m.size() > total - out.sent)
            m.truncate(total - out.sent);
        for (qsizetype at = 0; at < m.size();) {
            const qsizetype n = peer.writeSome(m.constData() + at, m.size() - at);
            if (n < 0) {
                out.cut = true;
                return out;
            }
            at += n;
            out.sent += n;
            if (discardInput)
                peer.discardInput();
            watch.maybeSample();
            // The deadline is checked after every write, including writes that took 0 bytes, so a
            // server that stops reading ends the flood with timedOut.
            if (deadline.hasExpired()) {
                out.timedOut = true;
                return out;
            }
        }
        // The remaining time is clamped at 0 before it is passed as the wait timeout.
        if (paced && !WaitConsumed(peer, watch, int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            // A failed wait is a cut if the connection is gone, otherwise a timeout.
            out.timedOut = !peer.gone();
            out.cut = peer.gone();
            return out;
        }
    }
    return out;
}

bool WaitConsumed(FloodPeer &peer, RssWatch &watch, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (peer.unread() > 0) {
        if (deadline.hasExpired())
            return false;
        watch.maybeSample();
        ::usleep(1000);
    }
    // A final forced sample records memory at the moment the server has taken everything.
    watch.sample();
    return !peer.gone();
}

void WatchFor(RssWatch &watch, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        watch.maybeSample();
        ::usleep(2000);
    }
    // A forced sample at the end, so the last figure is not skipped by the 5 ms throttle.
    watch.sample();
}

}  // namespace testkit
