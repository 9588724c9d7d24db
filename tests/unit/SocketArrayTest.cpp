// The socket element array: listen, accept, 8-bit data both ways, close events, element
// number reuse, refused requests and the unsent-output bound.
#include "core/SocketArray.h"
#include "tests/kit/TestKit.h"
#include <QTcpServer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace testkit;

namespace {

// The element numbers one signal of the array named, in order.
template <typename Signal>
std::shared_ptr<QList<int>> Record(SocketArray &array, Signal signal)
{
    auto seen = std::make_shared<QList<int>>();
    QObject::connect(&array, signal, &array, [seen](auto first, auto...) { seen->append(int(first)); });
    return seen;
}

// n bytes that repeat only after 256, so a lost or reordered piece shows.
QByteArray Pattern(int n, int step)
{
    QByteArray bytes;
    bytes.reserve(n);
    for (int i = 0; i < n; ++i)
        bytes.append(char(i * step));
    return bytes;
}

QByteArray AllBytes()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

class SocketArrayTest : public ::testing::Test {
protected:
    SocketArray array{QStringLiteral("TestSocket")};
    int port = 0;
    bool acceptRequests = true;
    int acceptAs = 1;
    QByteArray received[4];

    void SetUp() override
    {
        port = FreePort();
        ASSERT_TRUE(array.listen(port));
        QObject::connect(&array, &SocketArray::connectionRequest, &array, [this](quintptr id) {
            if (acceptRequests)
                array.accept(acceptAs, id);
        });
        QObject::connect(&array, &SocketArray::dataArrival, &array, [this](int n, qint64 bytes) {
            EXPECT_GT(bytes, 0);
            if (n >= 1 && n <= 3)
                received[n] += array.getData(n);
        });
    }

    // Connects a client and waits until the array has accepted it as element n.
    bool connectAs(LoopbackClient &c, int n)
    {
        acceptAs = n;
        return c.connectTo(port) && WaitFor([&] { return array.state(n) == SocketArray::Connected; }, 3000);
    }
};

}  // namespace

TEST_F(SocketArrayTest, EveryByteValueCrossesBothWays)
{
    LoopbackClient c;
    ASSERT_TRUE(connectAs(c, 1));
    const QByteArray all = AllBytes();
    ASSERT_TRUE(c.send(all + all));
    EXPECT_TRUE(WaitFor([&] { return received[1].size() >= 512; }, 3000));
    EXPECT_EQ(received[1], all + all);
    EXPECT_TRUE(array.getData(1).isEmpty()) << "data is fetched once";

    EXPECT_EQ(array.sendData(1, all), SocketArray::SendResult::Sent);
    EXPECT_EQ(c.readBytes(256), all);
}

TEST_F(SocketArrayTest, ElementsAcceptCloseAndTheirNumbersComeBack)
{
    const auto closedSpy = Record(array, &SocketArray::closed);
    LoopbackClient a, b;
    ASSERT_TRUE(connectAs(a, 1));
    ASSERT_TRUE(connectAs(b, 2));
    EXPECT_EQ(array.elements(), (QList<int>{1, 2}));
    EXPECT_FALSE(array.peerAddress(1).isEmpty());

    // The peer closes: a close event names the element, which stays until destroyed.
    a.close();
    ASSERT_TRUE(WaitFor([&] { return closedSpy->size() == 1; }, 3000));
    EXPECT_EQ(closedSpy->at(0), 1);
    EXPECT_NE(array.state(1), SocketArray::Connected);
    EXPECT_TRUE(array.exists(1));
    array.destroy(1);
    EXPECT_FALSE(array.exists(1));
    EXPECT_EQ(array.state(1), 0);

    // Number 1 is free again and serves a new peer; element 2 is untouched.
    LoopbackClient c;
    ASSERT_TRUE(connectAs(c, 1));
    ASSERT_TRUE(c.send("again"));
    EXPECT_TRUE(WaitFor([&] { return received[1] == "again"; }, 3000));
    EXPECT_EQ(array.sendData(2, "to b"), SocketArray::SendResult::Sent);
    EXPECT_EQ(b.readBytes(4), "to b");

    // The server closes element 2: the peer sees the end, and no close event follows.
    array.sendData(2, "bye");
    array.close(2);
    EXPECT_EQ(b.readUntil([](const QByteArray &got) { return got.size() >= 3; }), "bye");
    EXPECT_TRUE(b.waitClosed(3000));
    Pump(100);
    EXPECT_EQ(closedSpy->size(), 1);
    EXPECT_NE(array.state(2), SocketArray::Connected);
    EXPECT_EQ(array.sendData(2, "late"), SocketArray::SendResult::NotConnected);
    array.destroy(2);

    // A reset from the peer is a close event too, never a crash.
    ASSERT_TRUE(c.send("x"));
    c.abortReset();
    EXPECT_TRUE(WaitFor([&] { return closedSpy->size() == 2; }, 3000));
    array.destroy(1);
    EXPECT_TRUE(array.elements().isEmpty());
}

// An orderly end is a close event alone; a reset (ECONNRESET) is the error 10054 first,
// then the close event, so every family both logs it and frees the connection.
TEST_F(SocketArrayTest, ResetIsAnErrorFollowedByTheCloseAnOrderlyEndOnlyAClose)
{
    struct Case {
        const char *name;
        bool reset;
        QByteArray sentFirst;  // data the peer sends before it goes
    };
    const Case cases[] = {
        {"orderly end", false, {}},
        {"orderly end after data", false, "data"},
        {"reset", true, {}},
        {"reset after data", true, "data"},
    };
    for (const Case &c : cases) {
        QList<QString> events;
        QObject::connect(&array, &SocketArray::error, &array, [&](int n, int number, const QString &text) {
            events << QStringLiteral("error %1 %2 %3").arg(n).arg(number).arg(text);
        });
        QObject::connect(&array, &SocketArray::closed, &array, [&](int n) { events << QStringLiteral("closed %1").arg(n); });
        received[1].clear();
        LoopbackClient peer;
        ASSERT_TRUE(connectAs(peer, 1)) << c.name;
        if (!c.sentFirst.isEmpty()) {
            ASSERT_TRUE(peer.send(c.sentFirst));
            ASSERT_TRUE(WaitFor([&] { return received[1] == c.sentFirst; }, 3000)) << c.name;
        }
        if (c.reset)
            peer.abortReset();
        else
            peer.close();
        ASSERT_TRUE(WaitFor([&] { return events.contains("closed 1"); }, 3000)) << c.name;
        Pump(50);
        const QList<QString> expected = c.reset
            ? QList<QString>{"error 1 10054 Connection reset by peer", "closed 1"}
            : QList<QString>{"closed 1"};
        EXPECT_EQ(events, expected) << c.name;
        array.destroy(1);
        QObject::disconnect(&array, &SocketArray::error, &array, nullptr);
        QObject::disconnect(&array, &SocketArray::closed, &array, nullptr);
    }
}

// A bounded read buffer hands the data over in pieces no larger than the bound, all of it,
// in order, and says whether more is waiting behind a piece.
TEST_F(SocketArrayTest, ReadBufferBoundCutsWhatOneReadHandsOver)
{
    QObject::disconnect(&array, &SocketArray::dataArrival, &array, nullptr);
    array.setReadBufferSize(1000);
    QList<qsizetype> pieces;
    QByteArray all;
    bool morePendingSeen = false;
    QObject::connect(&array, &SocketArray::dataArrival, &array, [&](int n, qint64) {
        const QByteArray piece = array.getData(n);
        pieces << piece.size();
        all += piece;
        morePendingSeen = morePendingSeen || array.morePending(n);
    });
    LoopbackClient c;
    ASSERT_TRUE(connectAs(c, 1));
    const QByteArray sent = Pattern(200000, 7);
    ASSERT_TRUE(c.send(sent));
    ASSERT_TRUE(WaitFor([&] { return all.size() >= sent.size(); }, 10000));
    EXPECT_EQ(all, sent);
    EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), 1000);
    EXPECT_TRUE(morePendingSeen);
    EXPECT_FALSE(array.morePending(1));
}

// A handler that leaves the data where it is: the full inbox stops reading, and only the
// next fetch lets the rest in.
TEST_F(SocketArrayTest, FullReadBufferWaitsForTheFetch)
{
    QObject::disconnect(&array, &SocketArray::dataArrival, &array, nullptr);
    array.setReadBufferSize(1000);
    int arrivals = 0;
    QObject::connect(&array, &SocketArray::dataArrival, &array, [&](int, qint64) { ++arrivals; });
    LoopbackClient c;
    ASSERT_TRUE(connectAs(c, 1));
    const QByteArray sent = Pattern(5000, 13);
    ASSERT_TRUE(c.send(sent));
    ASSERT_TRUE(WaitFor([&] { return arrivals > 0; }, 3000));
    Pump(200);
    EXPECT_EQ(arrivals, 1);
    EXPECT_TRUE(array.morePending(1));
    QByteArray all = array.getData(1);
    EXPECT_EQ(all.size(), 1000);
    ASSERT_TRUE(WaitFor([&] {
        all += array.getData(1);
        return all.size() >= sent.size();
    }, 5000));
    EXPECT_EQ(all, sent);
}

TEST_F(SocketArrayTest, RequestsThatNobodyAcceptsAreRefused)
{
    acceptRequests = false;
    const auto requests = Record(array, &SocketArray::connectionRequest);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port));
    EXPECT_TRUE(c.waitClosed(3000));
    EXPECT_EQ(requests->size(), 1);
    EXPECT_TRUE(array.elements().isEmpty());

    // Accepting an unknown request, element 0 or a number in use fails.
    EXPECT_FALSE(array.accept(1, 999999));
    acceptRequests = true;
    LoopbackClient d;
    ASSERT_TRUE(connectAs(d, 1));
    bool secondAccepted = true;
    QObject::disconnect(&array, &SocketArray::connectionRequest, nullptr, nullptr);
    QObject::connect(&array, &SocketArray::connectionRequest, &array, [&](quintptr id) {
        secondAccepted = array.accept(1, id) || array.accept(0, id);
    });
    LoopbackClient e;
    ASSERT_TRUE(e.connectTo(port));
    EXPECT_TRUE(e.waitClosed(3000));
    EXPECT_FALSE(secondAccepted);
    EXPECT_EQ(array.state(1), SocketArray::Connected);
}

TEST_F(SocketArrayTest, SendsPastTheUnsentBoundAreRefusedWithOneEvent)
{
    LoopbackClient c;
    ASSERT_TRUE(connectAs(c, 1));
    const auto limit = Record(array, &SocketArray::sendLimitReached);
    array.setSendLimit(64 * 1024);
    const QByteArray chunk(16 * 1024, 'x');
    // Without returning to the event loop nothing leaves the socket's own buffer.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(array.sendData(1, chunk), SocketArray::SendResult::Sent) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array.sendData(1, "y"), SocketArray::SendResult::OverLimit) << i;
    EXPECT_EQ(limit->size(), 1);
    EXPECT_EQ(limit->at(0), 1);

    // Once the output drains, sends go out again, in order, with nothing refused in between.
    EXPECT_EQ(c.readBytes(4 * chunk.size(), 10000), chunk + chunk + chunk + chunk);
    ASSERT_TRUE(WaitFor([&] { return array.bytesToWrite(1) == 0; }, 3000));
    EXPECT_EQ(array.sendData(1, "z"), SocketArray::SendResult::Sent);
    EXPECT_EQ(c.readBytes(1), "z");
    EXPECT_EQ(limit->size(), 1);
}

TEST_F(SocketArrayTest, ClosedConnectionToAPeerThatNeverReadsIsCutAfterTheLinger)
{
    LoopbackClient c;
    ASSERT_TRUE(connectAs(c, 1));
    array.setSendLimit(256 * 1024 * 1024);
    array.setCloseLinger(300);
    // Fill the kernel's buffers both ways until output stays queued in the socket.
    const QByteArray chunk(1024 * 1024, 'q');
    for (int i = 0; i < 64 && array.bytesToWrite(1) < 4 * chunk.size(); ++i) {
        array.sendData(1, chunk);
        Pump(10);
    }
    ASSERT_GT(array.bytesToWrite(1), 0);
    array.close(1);
    EXPECT_NE(array.state(1), 0) << "still flushing";
    EXPECT_TRUE(WaitFor([&] { return array.state(1) == 0; }, 5000));
    array.destroy(1);
}

TEST_F(SocketArrayTest, MissingElementsAndBadPortsFailQuietly)
{
    EXPECT_EQ(array.sendData(5, "x"), SocketArray::SendResult::NotConnected);
    EXPECT_TRUE(array.getData(5).isEmpty());
    EXPECT_EQ(array.state(5), 0);
    array.close(5);
    array.destroy(5);

    SocketArray other(QStringLiteral("Other"));
    EXPECT_FALSE(other.listen(port)) << "taken";
    EXPECT_FALSE(other.isListening());
    for (const char *bad : {"", "abc", "0", "70000", "-1"})
        EXPECT_FALSE(other.listen(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(array.isListening());
    EXPECT_EQ(array.port(), port);

    QList<int> numbers;
    QObject::connect(&array, &SocketArray::error, &array, [&](int n, int number, const QString &) { numbers << n << number; });
    array.raiseError(3, 10053, "aborted");
    EXPECT_EQ(numbers, (QList<int>{3, 10053}));
}

// Sends wait in the element's outbox until the turn ends; ending the connection in the same
// turn must still deliver them, in order, before the end.
TEST_F(SocketArrayTest, OutputSentInTheTurnOfACloseOrDestroyStillArrives)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "close");
        LoopbackClient c;
        ASSERT_TRUE(connectAs(c, 1));
        ASSERT_EQ(array.sendData(1, "first,"), SocketArray::SendResult::Sent);
        ASSERT_EQ(array.sendData(1, AllBytes()), SocketArray::SendResult::Sent);
        EXPECT_EQ(array.bytesToWrite(1), 6 + 256);
        if (destroy) {
            array.destroy(1);
        } else {
            array.close(1);
        }
        EXPECT_EQ(c.readBytes(6 + 256), "first," + AllBytes());
        EXPECT_TRUE(c.waitClosed());
        if (!destroy)
            array.destroy(1);
    }
}
