// The batched sends must answer exactly as send(2) does, since the socket array decides
// from each result what stays queued and whether the peer reset the connection.
#include "core/BatchSender.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// A connected loopback TCP pair: `out` is sent on, `in` is the peer.
struct Pair {
    int out = -1, in = -1;
    Pair()
    {
        const int l = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(l, 1) == 0
            && ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
            out = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(out, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                in = ::accept(l, nullptr, nullptr);
        }
        ::close(l);
    }
    ~Pair()
    {
        for (int fd : {out, in})
            if (fd >= 0)
                ::close(fd);
    }
    // The peer goes away with a reset rather than an orderly end.
    void resetByPeer()
    {
        const linger hard {1, 0};
        ::setsockopt(in, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(in);
        in = -1;
        ::usleep(20000);
    }
    std::string drain() const
    {
        std::string got;
        char buf[65536];
        ssize_t r;
        while ((r = ::recv(in, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, size_t(r));
        return got;
    }
};

class BatchSenderTest : public ::testing::TestWithParam<BatchSender::Mode> {
protected:
    void SetUp() override
    {
        if (GetParam() == BatchSender::Mode::FromEnvironment && !sender.batched())
            std::fprintf(stderr, "this kernel offers no io_uring ring: plain sends are tested twice\n");
    }
    BatchSender sender{GetParam()};
};

TEST_P(BatchSenderTest, EachSendGetsItsOwnResultInOrder)
{
    // More peers than one submission holds, each with its own bytes.
    std::vector<Pair> pairs(300);
    std::vector<std::string> texts;
    std::vector<BatchSender::Item> items;
    for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_GE(pairs[i].in, 0);
        texts.push_back("report " + std::to_string(i) + std::string(i % 7, '*'));
    }
    for (size_t i = 0; i < pairs.size(); ++i)
        items.push_back({pairs[i].out, texts[i].data(), texts[i].size(), 0});
    sender.sendAll(items.data(), items.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(items[i].result, ssize_t(texts[i].size())) << i;
        EXPECT_EQ(pairs[i].drain(), texts[i]) << i;
    }
}

TEST_P(BatchSenderTest, FailuresAnswerAsTheSystemCallWould)
{
    Pair full, reset, fine;
    ASSERT_GE(full.in, 0);
    ASSERT_GE(reset.in, 0);
    ASSERT_GE(fine.in, 0);
    const std::string flood(8 << 20, 'x');
    reset.resetByPeer();
    // A failure in the middle of a batch touches neither neighbour.
    BatchSender::Item items[] = {{full.out, flood.data(), flood.size(), 0},
                                 {reset.out, "a", 1, 0},
                                 {-1, "b", 1, 0},
                                 {fine.out, "c", 1, 0}};
    sender.sendAll(items, 4);
    EXPECT_GT(items[0].result, 0);
    EXPECT_LT(items[0].result, ssize_t(flood.size()));  // a peer that does not read takes part
    EXPECT_TRUE(items[1].result == -ECONNRESET || items[1].result == -EPIPE) << items[1].result;
    EXPECT_EQ(items[2].result, -EBADF);
    EXPECT_EQ(items[3].result, 1);
    // Once its buffer is full, the next send is refused at once instead of waiting.
    BatchSender::Item again {full.out, flood.data(), flood.size(), 0};
    sender.sendAll(&again, 1);
    EXPECT_EQ(again.result, -EAGAIN);
    EXPECT_EQ(fine.drain(), "c");
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchSenderTest,
                         ::testing::Values(BatchSender::Mode::FromEnvironment, BatchSender::Mode::Plain),
                         [](const auto &info) {
                             return info.param == BatchSender::Mode::Plain ? std::string("Plain")
                                                                           : std::string("Batched");
                         });

}  // namespace
