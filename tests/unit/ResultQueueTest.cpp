// The result queue: three sends a tick apart, removal by acknowledgement, a full queue.
#include "payments/ResultQueue.h"
#include <gtest/gtest.h>

namespace {

// Sends left of each tick's row, or -1 for a tick that sent nothing.
QList<int> Ticks(ResultQueue &q, int n, QByteArrayList *vehicles = nullptr)
{
    QList<int> out;
    for (int i = 0; i < n; ++i) {
        const auto row = q.TakeHeadForSending();
        out << (row ? row->sendsLeft : -1);
        if (vehicles && row)
            *vehicles << row->vehicle;
    }
    return out;
}

TEST(ResultQueue, AnAnswerIsSentThreeTimesThenGone)
{
    ResultQueue q;
    ASSERT_TRUE(q.QueueResult("1.0|1|", "23", "97", "0", "1"));
    EXPECT_EQ(Ticks(q, 4), (QList<int>{2, 1, 0, -1}));
    EXPECT_EQ(q.usedRows(), 0);
}

TEST(ResultQueue, AcknowledgementAfterTheFirstSendFreesTheHead)
{
    ResultQueue q;
    q.QueueResult("a|", "23", "97", "0", "1");
    q.QueueResult("b|", "24", "98", "0", "1");
    QByteArrayList sent;
    EXPECT_EQ(Ticks(q, 1, &sent), QList<int>{2});
    q.RemoveQueuedResult("23");
    // The emptied head costs one silent tick, then the next answer moves up.
    EXPECT_EQ(Ticks(q, 3, &sent), (QList<int>{-1, 2, 1}));
    EXPECT_EQ(sent, (QByteArrayList{"23", "24", "24"}));
}

TEST(ResultQueue, RemovalTakesTheHighestRowOfTheVehicle)
{
    ResultQueue q;
    q.QueueResult("first|", "23", "97", "0", "1");
    q.QueueResult("other|", "24", "97", "0", "1");
    q.QueueResult("second|", "23", "98", "0", "1");
    q.RemoveQueuedResult("23");
    EXPECT_EQ(q.row(1).answer, "first|");
    EXPECT_TRUE(q.row(3).isFree());
    q.RemoveQueuedResult("99");  // no match, no change
    EXPECT_EQ(q.usedRows(), 2);
    // A gap further back is filled by the next answer, ahead of older ones.
    q.RemoveQueuedResult("24");
    q.QueueResult("newer|", "25", "1", "0", "1");
    EXPECT_EQ(q.row(2).answer, "newer|");
}

TEST(ResultQueue, AFullQueueDropsTheNextAnswer)
{
    ResultQueue q;
    for (int i = 0; i < ResultQueue::Rows; ++i)
        ASSERT_TRUE(q.QueueResult("a|", QByteArray::number(i), "1", "0", "1"));
    EXPECT_FALSE(q.QueueResult("lost|", "9999", "1", "0", "1"));
    EXPECT_EQ(q.usedRows(), ResultQueue::Rows);
    EXPECT_EQ(q.row(ResultQueue::Rows).vehicle, "499");
}

}  // namespace
