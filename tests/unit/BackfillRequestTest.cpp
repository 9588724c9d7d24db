// Requests of back-fill clients, decoded without sockets.
#include "history/BackfillRequest.h"
#include <gtest/gtest.h>

TEST(BackfillRequest, TableOfArrivals)
{
    using K = BackfillRequest::Kind;
    // Only "?P" or "?D" at byte 0 counts. A data request's pointer is what lies between its first
    // and second comma, and anything between "?D" and the first comma is skipped. With no second
    // comma, or nothing between the two, the pointer is kWholeHistoryPointer.
    struct Case { QByteArray arrived; K kind; QByteArray from; } cases[] = {
        {"?P", K::PointerQuery, {}},
        {"?P anything\r\n", K::PointerQuery, {}},
        {"?D,20241215000041,", K::DataRequest, "20241215000041"},
        {"?D,20241215000041,trailing,more", K::DataRequest, "20241215000041"},
        {"?Dxyz,123,", K::DataRequest, "123"},
        {"?D,abc,", K::DataRequest, "abc"},            // searched as text, finds nothing after it
        {"?D", K::DataRequest, kWholeHistoryPointer},
        {"?D,,", K::DataRequest, kWholeHistoryPointer},
        {"?D,20241215000041", K::DataRequest, kWholeHistoryPointer},  // no second comma
        {QByteArray("?D,\x00\xff,", 6), K::DataRequest, QByteArray("\x00\xff", 2)},
        {"?d,1,", K::Ignored, {}},
        {"P?", K::Ignored, {}},
        {"?", K::Ignored, {}},
        {"", K::Ignored, {}},
        {" ?P", K::Ignored, {}},
        // A peer's megabyte is not kept: the head decides against 14-digit pointers.
        {"?D,20241215000041" + QByteArray(1 << 20, '9') + ",", K::DataRequest, "20241215000041" + QByteArray(18, '9')},
        {"?D," + QByteArray(1 << 20, 'x'), K::DataRequest, kWholeHistoryPointer},
    };
    for (const Case &c : cases) {
        const BackfillRequest r = ParseBackfillRequest(c.arrived);
        EXPECT_EQ(r.kind, c.kind) << c.arrived.left(40).toHex().constData();
        EXPECT_EQ(r.fromPointer, c.from) << c.arrived.left(40).toHex().constData();
    }
}

TEST(BackfillRequest, Answers)
{
    // The pointer answer is one less than the pointer given, with a decimal borrow: 20241216000000
    // gives 20241215999999. The count answer is "?Q," + n + ",".
    EXPECT_EQ(PointerAnswer("20241215000042"), QByteArray("?P20241215000041"));
    EXPECT_EQ(PointerAnswer("20241215000001"), QByteArray("?P20241215000000"));
    EXPECT_EQ(PointerAnswer("20241216000000"), QByteArray("?P20241215999999"));
    EXPECT_EQ(CountAnswer(0), QByteArray("?Q,0,"));
    EXPECT_EQ(CountAnswer(1234567), QByteArray("?Q,1234567,"));
}
