#include "devices/VantorLoginQueue.h"
#include <QList>
#include <gtest/gtest.h>

namespace {

QList<qint32> WalkOnce(VantorLoginQueue &q)
{
    QList<qint32> sent;
    q.Walk([&](qint32 e) { sent << e; });
    return sent;
}

}  // namespace

TEST(VantorLoginQueue, EachLinkGetsThreeRequestsThenLeavesTheRing)
{
    VantorLoginQueue q;
    q.Add(4);
    q.Add(9);
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{4, 9}));
    q.Add(2);  // joins between walks and gets its own three
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{4, 9, 2}));
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{4, 9, 2}));
    EXPECT_EQ(q.StartPointer(), 2);
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{2}));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.StartPointer(), 3);
    EXPECT_EQ(q.StopPointer(), 3);
    EXPECT_TRUE(WalkOnce(q).isEmpty());
}

TEST(VantorLoginQueue, MatchedLoginStopsRequestsAndUnknownElementMatchesNothing)
{
    VantorLoginQueue q;
    q.Add(5);
    q.Add(6);
    WalkOnce(q);
    EXPECT_TRUE(q.MatchLogin(5));
    EXPECT_FALSE(q.MatchLogin(5));
    EXPECT_FALSE(q.MatchLogin(77));
    EXPECT_EQ(q.place(0).element, 0);
    EXPECT_EQ(q.place(0).triesLeft, 0);
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{6}));
    // The spent place at the front has left the ring.
    EXPECT_EQ(q.StartPointer(), 1);
}

TEST(VantorLoginQueue, PointersWrapAfterTheLastPlace)
{
    VantorLoginQueue q;
    for (int i = 0; i < VantorLoginQueue::Places - 1; ++i) {
        q.Add(1);
        q.MatchLogin(1);
        WalkOnce(q);
    }
    EXPECT_EQ(q.StopPointer(), 999);
    q.Add(3);
    q.Add(4);
    EXPECT_EQ(q.StopPointer(), 1);
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{3, 4}));
}

TEST(VantorLoginQueue, FullRingNeverOverrunsItsPendingLinks)
{
    // A flood of links that came and went leaves spent places behind one pending link:
    // the new link must still get its requests, and so must the old pending one.
    VantorLoginQueue q;
    q.Add(1);
    for (int i = 0; i < VantorLoginQueue::Places + 200; ++i) {
        q.Add(2 + i % 900);
        q.Forget(2 + i % 900);
    }
    q.Add(500);
    EXPECT_FALSE(q.empty());
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{1, 500}));

    // More pending links than places: the oldest gives way, the ring never reads empty.
    VantorLoginQueue full;
    for (int e = 1; e <= VantorLoginQueue::Places; ++e)
        full.Add(e);
    EXPECT_EQ(full.pending(), VantorLoginQueue::Places - 1);
    const QList<qint32> sent = WalkOnce(full);
    ASSERT_EQ(sent.size(), VantorLoginQueue::Places - 1);
    EXPECT_EQ(sent.first(), 2);
    EXPECT_EQ(sent.last(), VantorLoginQueue::Places);
}

TEST(VantorLoginQueue, ForgottenLinkLeavesNothingForALaterLinkOnTheSameElement)
{
    VantorLoginQueue q;
    q.Add(7);
    WalkOnce(q);
    q.Forget(7);
    q.Add(7);
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{7}));
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{7}));
    EXPECT_EQ(WalkOnce(q), (QList<qint32>{7}));
    EXPECT_TRUE(WalkOnce(q).isEmpty());
}
