// Billing lines from 7300 packets and FleetSync records, in every layout.
#include "billing/BillingFields.h"
#include "billing/BillingLayouts.h"
#include <gtest/gtest.h>
#include <optional>

namespace {

// Six data bytes, then the seventh character and CR as a modem sends them.
QByteArray Packet(quint8 b1, quint8 b2, quint8 b3, quint8 b4, quint8 b5)
{
    // The char() casts let byte values above 127, such as 0xFF, go into a char array without a
    // narrowing error; the sixth data byte is always zero here, so each test varies only the first
    // five.
    const char bytes[8] = {char(b1), char(b2), char(b3), char(b4), char(b5), 0x00, 0x20, 0x0D};
    // The length is passed explicitly because the array holds a zero byte, and a QByteArray built
    // from a plain char pointer would stop there.
    return QByteArray(bytes, 8);
}

// Console 1, vehicle 23, kind 7 with status 4, time stamp 7.
const QByteArray kSample = Packet(0x01, 0x00, 0x17, 0x74, 0x07);

// Parsing and formatting are chained here, so this returns nullopt only when ModemPacketFields
// refuses the packet. Every "not billed" row in the table is therefore decided by parsing, never
// by the layout.
std::optional<QByteArray> LineFor(int layout, const QByteArray &packet)
{
    const auto fields = ModemPacketFields(packet);
    if (!fields)
        return std::nullopt;
    // A parsed packet always yields a value here, but for a layout outside the list it is an empty
    // array rather than nullopt, as the test below checks.
    return BillingLine(layout, *fields);
}

// One row of the packet table: a label for the trace, the layout number, the raw eight-byte packet
// (or a shortened one) and the expected line.
struct PacketCase {
    const char *what;
    int layout;
    QByteArray packet;
    const char *line;  // nullptr: the packet is not billed
};

}  // namespace

TEST(BillingLayout, ModemPacketsInEveryLayoutAndTheirEdges)
{
    // Rows are grouped by what they vary: every layout on kSample, then status, time stamp,
    // vehicle and console edges, and finally the class and kind filters and a short packet. For
    // example, time stamp 100 must still print as 99 in layout 0, and 255 must print as 099 in the
    // three-digit layout 7.
    const PacketCase cases[] = {
        {"layout 0", 0, kSample, "1-023-4-07\r\n"},
        {"layout 1", 1, kSample, "1-00023-4-07\r\n"},
        {"layout 2", 2, kSample, "1-00023-4\n\r"},
        {"layout 3", 3, kSample, "1-00023-4-07\n\r"},
        {"layout 4", 4, kSample, "1-C-023-4-07\r"},
        {"layout 5", 5, kSample, "1-023-4\r\n"},
        {"layout 6", 6, kSample, "1-023-04-07\r\n"},
        {"layout 7", 7, kSample, "1-C-023-04-007\r"},
        {"layout 8", 8, kSample, "1-C-0023-04-007\r"},
        {"layout 9 has no console", 9, kSample, "US 0023 04\r"},
        {"layout 10 ends LF CR", 10, kSample, "1C0230407\n\r"},
        {"layout 11 ends LF CR", 11, kSample, "1C230407\n\r"},
        {"layout 12 two-digit status", 12, kSample, "1-C-23-04-07\n\r"},
        {"layout 13", 13, kSample, "1-023-04-007\r\n"},

        {"status 0 is D, type B", 4, Packet(0x01, 0x00, 0x17, 0x70, 0x07), "1-B-023-D-07\r"},
        {"status 0 in layout 0", 0, Packet(0x01, 0x00, 0x17, 0x70, 0x07), "1-023-D-07\r\n"},
        {"status 0 in layout 11 carries B", 11, Packet(0x01, 0x00, 0x17, 0x70, 0x07), "1B230D07\n\r"},
        {"layout 10 writes C even for type B", 10, Packet(0x01, 0x00, 0x17, 0x70, 0x07), "1C0230D07\n\r"},
        {"status A keeps its digit and type C", 4, Packet(0x01, 0x00, 0x17, 0x7A, 0x07), "1-C-023-A-07\r"},
        {"status F two wide", 6, Packet(0x01, 0x00, 0x17, 0x7F, 0x07), "1-023-0F-07\r\n"},

        {"time stamp 99 kept", 0, Packet(0x01, 0x00, 0x17, 0x74, 99), "1-023-4-99\r\n"},
        {"time stamp 100 becomes 99", 0, Packet(0x01, 0x00, 0x17, 0x74, 100), "1-023-4-99\r\n"},
        {"time stamp 255 becomes 099", 7, Packet(0x01, 0x00, 0x17, 0x74, 0xFF), "1-C-023-04-099\r"},
        {"time stamp 0", 13, Packet(0x01, 0x00, 0x17, 0x74, 0x00), "1-023-04-000\r\n"},

        {"vehicle 0", 0, Packet(0x01, 0x00, 0x00, 0x74, 0x07), "1-000-4-07\r\n"},
        {"vehicle 0 unpadded", 11, Packet(0x01, 0x00, 0x00, 0x74, 0x07), "1C00407\n\r"},
        {"vehicle 65535 written whole", 0, Packet(0x01, 0xFF, 0xFF, 0x74, 0x07), "1-65535-4-07\r\n"},
        {"vehicle 65535 in four digits", 8, Packet(0x01, 0xFF, 0xFF, 0x74, 0x07), "1-C-65535-04-007\r"},
        {"vehicle 54321 not cut", 0, Packet(0x01, 0xD4, 0x31, 0x74, 0x07), "1-54321-4-07\r\n"},
        {"vehicle 7 in five digits", 1, Packet(0x01, 0x00, 0x07, 0x74, 0x07), "1-00007-4-07\r\n"},
        {"vehicle 7 short", 11, Packet(0x01, 0x00, 0x07, 0x74, 0x07), "1C70407\n\r"},
        {"vehicle 7 delimited short", 12, Packet(0x01, 0x00, 0x07, 0x74, 0x07), "1-C-7-04-07\n\r"},

        {"console 15", 0, Packet(0x0F, 0x00, 0x17, 0x74, 0x07), "15-023-4-07\r\n"},
        {"console 10 with type", 4, Packet(0x0A, 0x00, 0x17, 0x74, 0x07), "10-C-023-4-07\r"},
        {"console 15 run together", 10, Packet(0x0F, 0x00, 0x17, 0x74, 0x07), "15C0230407\n\r"},
        {"console ignored by layout 9", 9, Packet(0x0F, 0x00, 0x17, 0x74, 0x07), "US 0023 04\r"},
        {"class C is billed", 0, Packet(0xC3, 0x00, 0x17, 0x74, 0x07), "3-023-4-07\r\n"},

        {"class A skipped", 0, Packet(0xA1, 0x00, 0x17, 0x74, 0x07), nullptr},
        {"class B skipped", 0, Packet(0xB1, 0x00, 0x17, 0x74, 0x07), nullptr},
        {"kind 1 skipped", 0, Packet(0x01, 0x00, 0x17, 0x14, 0x07), nullptr},
        {"kind 3 skipped", 0, Packet(0x01, 0x00, 0x17, 0x34, 0x07), nullptr},
        {"kind 4 skipped", 0, Packet(0x01, 0x00, 0x17, 0x44, 0x07), nullptr},
        {"kind 5 skipped", 0, Packet(0x01, 0x00, 0x17, 0x54, 0x07), nullptr},
        {"kind 0 billed", 0, Packet(0x01, 0x00, 0x17, 0x04, 0x07), "1-023-4-07\r\n"},
        {"kind 2 billed", 0, Packet(0x01, 0x00, 0x17, 0x24, 0x07), "1-023-4-07\r\n"},
        {"kind 6 billed", 0, Packet(0x01, 0x00, 0x17, 0x64, 0x07), "1-023-4-07\r\n"},
        {"kind 9 billed", 0, Packet(0x01, 0x00, 0x17, 0x94, 0x07), "1-023-4-07\r\n"},
        {"kind F billed", 0, Packet(0x01, 0x00, 0x17, 0xF4, 0x07), "1-023-4-07\r\n"},
        {"too short for a time stamp", 0, kSample.left(4), nullptr},
    };
    for (const PacketCase &c : cases) {
        // The label is attached to every failure inside this iteration, so a failing row can be
        // told apart from the other rows in the output.
        SCOPED_TRACE(c.what);
        const auto line = LineFor(c.layout, c.packet);
        // A null expected line means the packet must not be billed at all.
        if (!c.line) {
            EXPECT_FALSE(line.has_value());
            continue;
        }
        // This is ASSERT rather than EXPECT because dereferencing an empty optional on the next
        // line would be undefined. It ends the whole test at the first row that wrongly gives no
        // line.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, QByteArray(c.line));
    }
}

TEST(BillingLayout, LayoutNumberOutsideTheListGivesNoLine)
{
    const auto fields = ModemPacketFields(kSample);
    ASSERT_TRUE(fields.has_value());
    // 14 is one past the last layout in the table and -1 is below the first; both must give an
    // empty line.
    EXPECT_TRUE(BillingLine(14, *fields).isEmpty());
    EXPECT_TRUE(BillingLine(-1, *fields).isEmpty());
}

namespace {

// STX, "gE", one character, vehicle at 5..9, six characters, status at 16..18, ETX.
QByteArray FleetRecord(const QByteArray &vehicle, const QByteArray &status)
{
    // Callers pass exactly five vehicle characters and three status characters, so each field
    // lands where the comment above places it. Shorter arguments would shift the status and the
    // ETX.
    return "\x02gE1" + vehicle + "000000" + status + "\x03";
}

// One row of the record table: the layout, the raw record, the value FleetSyncRecordFields must
// return, and the expected line, which is null for rows that are not billed.
struct RecordCase {
    const char *what;
    int layout;
    QByteArray record;
    FleetSyncBilling result;
    const char *line;
};

}  // namespace

TEST(BillingLayout, FleetSyncRecords)
{
    using R = FleetSyncBilling;
    // Billed rows show a three-digit status written whole, a fractional vehicle "012.7" cut to 12,
    // and a record with no ETX still billed. NotBilled covers records without the lowercase "gE"
    // and empty input. Unreadable covers records that have "gE" but hold non-numeric, blank or
    // missing fields.
    const RecordCase cases[] = {
        {"vehicle 123 status 5, layout 7", 7, FleetRecord("00123", "005"), R::Billed, "1-C-123-05-000\r"},
        {"layout 0", 0, FleetRecord("00123", "005"), R::Billed, "1-123-5-00\r\n"},
        {"layout 9", 9, FleetRecord("00123", "005"), R::Billed, "US 0123 05\r"},
        {"three-digit status written whole", 6, FleetRecord("00123", "123"), R::Billed, "1-123-123-00\r\n"},
        {"status 0 stays a number", 4, FleetRecord("00042", "000"), R::Billed, "1-C-042-0-00\r"},
        {"fraction truncated", 11, FleetRecord("012.7", "  9"), R::Billed, "1C120900\n\r"},
        {"record ending inside the status", 0, QByteArray("\x02gE100123000000") + "05", R::Billed, "1-123-5-00\r\n"},

        {"no gE", 0, QByteArray("\x02GE100123000000005\x03"), R::NotBilled, nullptr},
        {"short record without gE", 0, QByteArray("ABC\x03"), R::NotBilled, nullptr},
        {"empty record", 0, QByteArray(), R::NotBilled, nullptr},
        {"letters in the vehicle", 0, FleetRecord("00A23", "005"), R::Unreadable, nullptr},
        {"ETX inside the status", 0, QByteArray("\x02gE100123000000") + "05\x03", R::Unreadable, nullptr},
        {"too short to reach the status", 0, QByteArray("\x02gE100123"), R::Unreadable, nullptr},
        {"too short to reach the vehicle", 0, QByteArray("\x02gE\x03"), R::Unreadable, nullptr},
        {"blank status", 0, FleetRecord("00123", "   "), R::Unreadable, nullptr},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh BillingFields for each row keeps one row's parsed values from leaking into the
        // next row's line.
        BillingFields fields;
        ASSERT_EQ(FleetSyncRecordFields(c.record, fields), c.result);
        // The line is compared only for rows that expect one; what the fields hold after a
        // NotBilled or Unreadable result is not checked.
        if (c.line) {
            EXPECT_EQ(BillingLine(c.layout, fields), QByteArray(c.line));
        }
    }
}
