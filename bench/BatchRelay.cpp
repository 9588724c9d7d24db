/*
 * Runs a bare relay on its own thread with one epoll loop. Three nonblocking loopback listeners
 * accept modem, mapping and third-party peers, and a pipe wakes the loop to end it. Each modem
 * read becomes one report, queued to every mapping and third-party peer, with a 32-byte stamp
 * first for those that sent "?5". After each wake-up, every client with queued bytes gets one
 * send. stop() wakes and joins the thread before closing the listeners and the pipe it polls.
 */
#include "bench/BatchRelay.h"
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

int ListenLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address carries port 0, so the kernel chooses a port and getsockname reads it
    // back into port. On any failure the socket is closed and -1 returned.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The first three values index listeners_ and ports_ in this order; Wake only tags the pipe in
// epoll.
enum Kind : uint32_t { Modem, Mapping, ThirdParty, Wake };

struct Peer {
    int fd = -1;
    Kind kind = Modem;
    bool stamped = false;
    std::string out;  // what this wake-up queued, plus what the last write left
};

}  // namespace

BatchRelay::~BatchRelay() { stop(); }

double BatchRelay::cpuSeconds() const
{
    clockid_t id;
    timespec t {};
    // Returns 0 before start or once stop has joined the thread; the const_cast only reaches
    // native_handle.
    if (!thread_.joinable() || ::pthread_getcpuclockid(const_cast<std::thread &>(thread_).native_handle(), &id) != 0
        || ::clock_gettime(id, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool BatchRelay::start()
{
    // A failure part-way leaves the earlier listeners open until stop() or the destructor closes
    // them.
    for (int i = 0; i < 3; ++i)
        if ((listeners_[i] = ListenLoopback(ports_[i])) < 0)
            return false;
    if (::pipe(wake_) != 0)
        return false;
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "relay");
        run();
    });
    return true;
}

void BatchRelay::stop()
{
    if (thread_.joinable()) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int &fd : listeners_)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    for (int &fd : wake_)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
}

void BatchRelay::run()
{
    const int ep = ::epoll_create1(0);
    // Listeners are keyed by kind with the high bit set; peers by their index.
    constexpr uint64_t kListener = uint64_t(1) << 32;
    for (uint32_t k = 0; k < 3; ++k) {
        // A listener key is 2^32 plus its kind, e.g. 2^32+1 for mapping. Peer keys are vector
        // indices below 2^32, so the high bit tells the two apart.
        epoll_event e {EPOLLIN, {.u64 = kListener | k}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listeners_[k], &e);
    }
    epoll_event w {EPOLLIN, {.u64 = kListener | Wake}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, wake_[0], &w);

    std::vector<Peer> peers;
    std::vector<size_t> clients;
    uint64_t pointer = 20240000000000;
    std::vector<epoll_event> events(256);
    char buf[65536];
    bool backlog = false;
    for (;;) {
        // While unsent bytes remain, the wait lasts at most 1 ms so they are retried without new
        // input; otherwise it blocks.
        const int n = ::epoll_wait(ep, events.data(), int(events.size()), backlog ? 1 : -1);
        // The stamp's date and time, once per wake-up.
        char when[19];
        const std::time_t now = std::time(nullptr);
        // The format gives 18 characters, month/day/year followed directly by the time, and the
        // 19th byte holds the terminator.
        std::strftime(when, sizeof when, "%m/%d/%Y%H:%M:%S", std::localtime(&now));
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key & kListener) {
                const Kind kind = Kind(key & 0xFF);
                if (kind == Wake) {
                    ::close(ep);
                    for (Peer &p : peers)
                        ::close(p.fd);
                    return;
                }
                // Drains every pending connection: the listener is nonblocking, so accept4 fails
                // once none is left.
                while (true) {
                    const int fd = ::accept4(listeners_[kind], nullptr, nullptr, SOCK_NONBLOCK);
                    if (fd < 0)
                        break;
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event e {EPOLLIN, {.u64 = peers.size()}};
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
                    if (kind != Modem)
                        clients.push_back(peers.size());
                    // A peer's key is its index, so peers are only ever appended.
                    peers.push_back(Peer{fd, kind, false, {}});
                }
                continue;
            }
            Peer &from = peers[key];
            const ssize_t got = ::recv(from.fd, buf, sizeof buf, 0);
            // A closed peer leaves epoll but stays in the vector, so the indices after it keep
            // their meaning.
            if (got == 0)
                ::epoll_ctl(ep, EPOLL_CTL_DEL, from.fd, nullptr);
            if (got <= 0)
                continue;
            if (from.kind == Mapping) {
                // A mapping peer becomes stamped once, the first time a single read contains "?5";
                // that also counts it in stamped_.
                if (!from.stamped && std::string(buf, size_t(got)).find("?5") != std::string::npos) {
                    from.stamped = true;
                    ++stamped_;
                }
                continue;
            }
            if (from.kind != Modem)
                continue;
            // One read, one report.
            char stamp[33];
            // 14 pointer digits plus 18 date and time characters make 32; the array's 33rd byte
            // takes the terminator, and only the 32 are appended.
            std::snprintf(stamp, sizeof stamp, "%014llu%s", static_cast<unsigned long long>(pointer++), when);
            for (size_t c : clients) {
                Peer &to = peers[c];
                if (to.stamped)
                    to.out.append(stamp, 32);
                to.out.append(buf, size_t(got));
            }
        }
        backlog = false;
        for (size_t c : clients) {
            Peer &to = peers[c];
            if (to.out.empty())
                continue;
            const ssize_t w = ::send(to.fd, to.out.data(), to.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // Whatever send did not take stays at the front of out, and a failed send removes
            // nothing.
            to.out.erase(0, w > 0 ? size_t(w) : 0);
            backlog = backlog || !to.out.empty();
        }
    }
}
