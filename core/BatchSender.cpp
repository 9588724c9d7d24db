#include "core/BatchSender.h"
#include <liburing.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace {
constexpr unsigned kRingEntries = 256;
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
}  // namespace

BatchSender &BatchSender::forThisThread()
{
    thread_local BatchSender sender;
    return sender;
}

BatchSender::BatchSender(Mode mode)
{
    const char *plain = std::getenv("ROADWISE_PLAIN_SENDS");
    if (mode == Mode::Plain || (plain && std::strcmp(plain, "1") == 0))
        return;
    // One submitter, completions taken only when asked for, and a batch submitted whole
    // even when one of its sends fails at once (Linux 6.1 and later). Otherwise plain sends.
    auto ring = std::make_unique<io_uring>();
    io_uring_params params {};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL;
    if (io_uring_queue_init_params(kRingEntries, ring.get(), &params) == 0)
        ring_ = std::move(ring);
}

BatchSender::~BatchSender()
{
    if (ring_)
        io_uring_queue_exit(ring_.get());
}

void BatchSender::sendPlain(Item &item)
{
    const ssize_t w = ::send(item.fd, item.data, item.size, kSendFlags);
    item.result = w >= 0 ? w : -errno;
}

void BatchSender::sendAll(Item *items, size_t count)
{
    for (size_t i = 0; i < count; i += kRingEntries) {
        const size_t n = std::min<size_t>(kRingEntries, count - i);
        for (size_t k = i; k < i + n; ++k)
            items[k].result = 0;
        if (!ring_ || !submit(items + i, n))
            for (size_t k = i; k < i + n; ++k)
                sendPlain(items[k]);
    }
}

void BatchSender::dropRing()
{
    // Sends the ring was given and did not take are discarded with it.
    io_uring_queue_exit(ring_.get());
    ring_.reset();
}

bool BatchSender::submit(Item *items, size_t count)
{
    io_uring *ring = ring_.get();
    for (size_t i = 0; i < count; ++i) {
        io_uring_sqe *sqe = io_uring_get_sqe(ring);
        if (!sqe) {
            dropRing();  // cannot happen with an emptied ring of this size
            return false;
        }
        // MSG_DONTWAIT makes a full socket buffer complete at once with EAGAIN instead of
        // waiting in the ring, so every send has finished when the call returns.
        io_uring_prep_send(sqe, items[i].fd, items[i].data, items[i].size, kSendFlags);
        io_uring_sqe_set_data64(sqe, i);
    }
    int submitted = io_uring_submit_and_wait(ring, unsigned(count));
    while (submitted == -EINTR)
        submitted = io_uring_submit_and_wait(ring, unsigned(count));
    if (submitted < 0) {
        dropRing();  // nothing went out: all of it plain
        return false;
    }
    // Taken in order: what the kernel did not take goes plain after the ring is dropped.
    const size_t taken = std::min(size_t(submitted), count);
    for (size_t reaped = 0; reaped < taken;) {
        io_uring_cqe *cqe = nullptr;
        const int r = io_uring_wait_cqe(ring, &cqe);
        if (r == -EINTR)
            continue;
        if (r < 0)
            break;  // not seen on a working ring; the send's result stays unknown (0)
        const uint64_t i = io_uring_cqe_get_data64(cqe);
        if (i < count)
            items[i].result = cqe->res;
        io_uring_cqe_seen(ring, cqe);
        ++reaped;
    }
    if (taken < count) {
        dropRing();
        for (size_t i = taken; i < count; ++i)
            sendPlain(items[i]);
    }
    return true;
}
