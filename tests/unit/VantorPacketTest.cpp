/*
 * Checks how raw blocks decode into Vantor packets and how a block's header and text are shown.
 * decode reads a six-byte header, taking the kind from byte 3 and a big-endian unit number from
 * bytes 1 and 2, and refuses blocks shorter than six bytes or longer than MaxBlock.
 * ShownHeaderText renders the first six bytes as hex; TextAfterFirstCr returns what follows the
 * first carriage return. Each test walks a table of cases.
 */
#include "devices/ReportHeader.h"
#include "devices/VantorPacket.h"
#include <gtest/gtest.h>

namespace {

// Builds a block from ints so bytes above 127 can be written as plain numbers.
QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(char(v));
    return b;
}

}  // namespace

TEST(VantorPacket, HeaderDecodesKindAndBigEndianUnit)
{
    // Byte 3 of 1 is Login, 2 Acknowledgement, any other value Data; the unit is byte 1 times 256
    // plus byte 2, so 2,1 gives 513 and 0xFF,0xFE gives 65534, whatever bytes 0, 4 and 5 hold.
    struct Case { const char *name; QByteArray block; VantorPacket::Kind kind; qint32 unit; };
    const Case cases[] = {
        {"login 513", B({0, 2, 1, 1, 0, 0}), VantorPacket::Kind::Login, 513},
        {"ack 1", B({0xFF, 0, 1, 2, 0xFF, 0xFF}), VantorPacket::Kind::Acknowledgement, 1},
        {"data with bytes above 127", B({0, 0xFF, 0xFE, 0x80, 0, 0}), VantorPacket::Kind::Data, 65534},
        {"type 0 is data", B({0, 0, 0, 0, 0, 0}), VantorPacket::Kind::Data, 0},
        {"type 8 is data", B({0, 0, 7, 8, 0, 0, '\r', 'x'}), VantorPacket::Kind::Data, 7},
        {"longest block", B({0, 0, 9, 0x30, 0, 0}) + QByteArray(VantorPacket::MaxBlock - 6, 'x'),
         VantorPacket::Kind::Data, 9},
    };
    for (const Case &c : cases) {
        const auto p = VantorPacket::decode(c.block);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_EQ(p->kind, c.kind) << c.name;
        EXPECT_EQ(p->unitNumber, c.unit) << c.name;
    }
}

TEST(VantorPacket, BlockShorterThanHeaderOrOverTheBoundIsNotAPacket)
{
    // Six header bytes plus MaxBlock minus five filler bytes is one byte over the bound.
    const QByteArray tooLong = B({0, 0, 9, 0x30, 0, 0}) + QByteArray(VantorPacket::MaxBlock - 5, 'x');
    for (const QByteArray &b : {QByteArray(), B({1}), B({0, 2, 1, 1, 0}), tooLong})
        EXPECT_FALSE(VantorPacket::decode(b).has_value()) << b.left(16).toHex().constData();
}

TEST(ReportHeader, HeaderTextAndTextAfterFirstCr)
{
    struct Case { QByteArray block; QString header; QByteArray rest; };
    const Case cases[] = {
        {B({0, 2, 1, 0x41, 0xAB, 0x0F}) + "\rHELLO", QStringLiteral("00 02 01 41 AB 0F "), "HELLO"},
        {B({1, 2, 3, 4, 5, 6}), QStringLiteral("01 02 03 04 05 06 "), B({1, 2, 3, 4, 5, 6})},
        // The first CR counts, even inside the header; later CRs stay in the text.
        {B({0x0D, 2, 3, 4, 5, 6}) + "a\rb", QStringLiteral("0D 02 03 04 05 06 "), B({2, 3, 4, 5, 6}) + "a\rb"},
        {B({1, 2, 3, 4, 5, 6, 0x0D}), QStringLiteral("01 02 03 04 05 06 "), QByteArray()},
    };
    for (const Case &c : cases) {
        // Always six uppercase two-digit hex bytes each followed by a space, eighteen characters,
        // whatever the block's length beyond six.
        EXPECT_EQ(ShownHeaderText(c.block), c.header);
        EXPECT_EQ(ShownHeaderText(c.block).size(), 18);
        // With no carriage return the whole block comes back; a carriage return as the last byte
        // leaves nothing.
        EXPECT_EQ(TextAfterFirstCr(c.block), c.rest) << c.block.toHex().constData();
    }
}
