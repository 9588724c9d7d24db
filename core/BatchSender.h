#pragma once
// Hands the kernel a whole turn's sends in one system call.
//
// A report goes to every office client, so each turn ends with one send per client, and
// on a loaded server those sends are most of the event loop's time. Submitted together
// through an io_uring ring they cost one entry into the kernel instead of one each. Every
// send is still non-blocking: a full socket buffer answers at once with EAGAIN, as send(2)
// does, and the caller keeps what was not taken.
//
// Where the kernel has no io_uring (or refuses it, as some containers do), or the
// environment sets ROADWISE_PLAIN_SENDS=1, each send is a plain send(2) with the same results.
#include <cstddef>
#include <memory>
#include <sys/types.h>

struct io_uring;

class BatchSender {
public:
    struct Item {
        int fd = -1;
        const char *data = nullptr;
        size_t size = 0;
        ssize_t result = 0;  // bytes taken, or minus the error number
    };

    // The sender of the calling thread (a ring belongs to the thread that submits to it).
    static BatchSender &forThisThread();

    enum class Mode { FromEnvironment, Plain };
    explicit BatchSender(Mode mode = Mode::FromEnvironment);
    ~BatchSender();
    BatchSender(const BatchSender &) = delete;
    BatchSender &operator=(const BatchSender &) = delete;

    // Sends each item's bytes to its descriptor, without blocking and without SIGPIPE,
    // and fills in its result.
    void sendAll(Item *items, size_t count);
    bool batched() const { return ring_ != nullptr; }

private:
    bool submit(Item *items, size_t count);
    void dropRing();
    static void sendPlain(Item &item);

    std::unique_ptr<io_uring> ring_;
};
