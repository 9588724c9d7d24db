// The radio transmit queue: order of attempts, acknowledgement and a full queue.
#include "core/Settings.h"
#include "serial/RadioTxQueue.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>

namespace {

// A queue whose writes are recorded as "message@connection".
struct QueueFixture : ::testing::Test {
    // Each test gets a fresh queue, so row numbers and attempt counts always start from the empty
    // state.
    RadioTxQueue q;
    // Entries 1 to 16 stand for connections, and index 0 is never read by these tests.
    std::array<int, 17> types{};  // all ModemBiDirectional
    QList<QByteArray> writes;
    void SetUp() override
    {
        // The queue asks this callback whether a connection can transmit, so changing an entry in
        // types is enough to make the queue skip that connection.
        q.isTransmitter = [this](int k) { return types[size_t(k)] == ModemBiDirectional || types[size_t(k)] == ModemTxOnly; };
        // Each write is recorded as message@connection, so one list shows both the order and the
        // target of every attempt.
        q.writeToPort = [this](int k, const QByteArray &m) { writes << m + '@' + QByteArray::number(k); };
    }
    void steps(int n)
    {
        for (int i = 0; i < n; ++i)
            q.SendStep();
    }
};

TEST_F(QueueFixture, OneMessageGoesThroughConnectionsOneToEightThenLeaves)
{
    ASSERT_TRUE(q.QueueRadioMessage("0017", "M"));
    // One attempt is made per step, on connections 1 to 8 in turn, and after the eighth the
    // message leaves the queue, so the later steps write nothing.
    steps(8);
    EXPECT_EQ(writes, (QList<QByteArray>{"M@1", "M@2", "M@3", "M@4", "M@5", "M@6", "M@7", "M@8"}));
    EXPECT_EQ(q.count(), 0);
    steps(3);
    EXPECT_EQ(writes.size(), 8);
}

TEST_F(QueueFixture, TwoMessagesTakeTurns)
{
    q.QueueRadioMessage("0017", "A");
    q.QueueRadioMessage("0018", "B");
    steps(6);
    // Each step serves the head row and sends it to the back, so two messages alternate, and each
    // moves to its next connection only on its own turn.
    EXPECT_EQ(writes, (QList<QByteArray>{"A@1", "B@1", "A@2", "B@2", "A@3", "B@3"}));
}

TEST_F(QueueFixture, AttemptsOnNonTransmittingConnectionsWriteNothingButCount)
{
    types[2] = ModemRxOnly;
    types[5] = BillingOutputOnly;
    types[6] = FleetSyncRadio;
    q.QueueRadioMessage("0017", "M");
    steps(10);
    // Connections 2, 5 and 6 use up an attempt without writing, so 10 steps give five writes and
    // the message is gone after connection 8.
    EXPECT_EQ(writes, (QList<QByteArray>{"M@1", "M@3", "M@4", "M@7", "M@8"}));
    EXPECT_EQ(q.count(), 0);
}

TEST_F(QueueFixture, ReportFromTheVehicleEndsItsAttempts)
{
    q.QueueRadioMessage("0017", "M");
    q.QueueRadioMessage("0018", "N");
    steps(6);  // M and N each made three attempts
    // The acknowledgement removes M after its third attempt, while N goes on to all eight
    // connections.
    q.AcknowledgeRadioMessage("0017");
    steps(20);
    EXPECT_EQ(writes.count("M@4"), 0);
    const auto of = [this](char m) {
        return std::count_if(writes.begin(), writes.end(), [m](const QByteArray &w) { return w[0] == m; });
    };
    EXPECT_EQ(of('M'), 3);
    EXPECT_EQ(of('N'), 8);
}

TEST_F(QueueFixture, EmptyKeyAcknowledgesNothing)
{
    q.QueueRadioMessage("0017", "M");
    // An empty key matches no row, and a message with an empty key is refused instead of being
    // queued.
    q.AcknowledgeRadioMessage(QByteArray());
    EXPECT_EQ(q.count(), 1);
    EXPECT_FALSE(q.QueueRadioMessage(QByteArray(), "no vehicle"));
    EXPECT_EQ(q.count(), 1);
}

TEST_F(QueueFixture, AcknowledgementTakesTheMostRecentRowForTheVehicle)
{
    q.QueueRadioMessage("0017", "first");
    q.QueueRadioMessage("0018", "other");
    q.QueueRadioMessage("0017", "second");
    // Only the most recent row of the vehicle is removed, so "first" stays queued.
    q.AcknowledgeRadioMessage("0017");
    EXPECT_EQ(q.row(1).message, "first");
    EXPECT_EQ(q.row(2).message, "other");
    EXPECT_TRUE(q.row(3).empty());
}

TEST_F(QueueFixture, FreedRowsAreFilledFromTheLowestAndAFreeHeadLeavesSilently)
{
    q.QueueRadioMessage("0001", "A");
    q.QueueRadioMessage("0002", "B");
    q.QueueRadioMessage("0003", "C");
    q.AcknowledgeRadioMessage("0002");  // row 2 free in the middle
    // A new message takes the lowest free row, even when that puts it ahead of older messages.
    q.QueueRadioMessage("0004", "D");    // lowest free row: row 2, ahead of C
    EXPECT_EQ(q.row(2).message, "D");
    q.AcknowledgeRadioMessage("0001");  // the head row free
    // A free head row uses up a step without writing, and every row behind it moves up one.
    steps(1);                           // nothing written, the free row leaves
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(q.row(1).message, "D");
    EXPECT_EQ(q.row(2).message, "C");
    steps(2);
    EXPECT_EQ(writes, (QList<QByteArray>{"D@1", "C@1"}));
}

TEST_F(QueueFixture, FullQueueDropsNewcomersUntilAStepFreesTheLastRow)
{
    for (int i = 0; i < RadioTxQueue::Rows; ++i)
        ASSERT_TRUE(q.QueueRadioMessage("0001", QByteArray::number(i)));
    EXPECT_FALSE(q.QueueRadioMessage("0002", "lost"));
    EXPECT_EQ(q.count(), RadioTxQueue::Rows);
    // With every row taken, the head's return to the back finds no room, so that message is lost,
    // the count drops by one and the last row is left free for a newcomer.
    steps(1);  // row 1's re-queue finds no free row: dropped too
    EXPECT_EQ(q.count(), RadioTxQueue::Rows - 1);
    EXPECT_TRUE(q.row(RadioTxQueue::Rows).empty());
    EXPECT_TRUE(q.QueueRadioMessage("0002", "fits"));
    EXPECT_EQ(q.row(RadioTxQueue::Rows).message, "fits");
}

TEST_F(QueueFixture, MessageBytesGoOutUnchanged)
{
    QByteArray all;
    // All 256 byte values, including zero and line-end bytes, must reach the port unchanged, in
    // one write.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    q.QueueRadioMessage("00FF", all);
    steps(1);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0], all + "@1");
}

}  // namespace
