// Telling apart what a mapping client or Third Party program sent.
#include "clients/ClientCommand.h"
#include "clients/ClientService.h"
#include "serial/RadioTxQueue.h"
#include <gtest/gtest.h>

namespace {

// One expected decoding: the received text and whether a mapping client sent it, then the kind,
// unit number, message and unit key it must yield.
struct DecodeCase {
    const char *name;
    QByteArray text;
    bool mapping;
    ClientCommand::Kind kind;
    QByteArray unitNumber;
    QByteArray message;
    QByteArray unitKey;
};

}  // namespace

// A mapping client's "?5" is a format request whatever follows, but from a Third Party it is a
// radio message. "!" text needs two commas, its first field is ignored, then come the unit number
// and a message that keeps later commas. Other text is a radio message passed whole, keyed by the
// uppercase hex of bytes 3 and 4.
TEST(ClientCommand, DecodesEachKindByItsFirstCharacters)
{
    const QByteArray radio6("\x41\x42\x12\x34\x43\x0D", 6);
    const DecodeCase cases[] = {
        {"format request", "?5", true, ClientCommand::FormatRequest, {}, {}, {}},
        {"format request, rest ignored", "?5!,1,x", true, ClientCommand::FormatRequest, {}, {}, {}},
        {"?5 from a Third Party is radio", "?5", false, ClientCommand::RadioMessage, {}, "?5", {}},
        {"Vantor message keeps its commas", "!,37,HELLO,WORLD", true, ClientCommand::VantorMessage, "37",
         "HELLO,WORLD", {}},
        {"Vantor first field ignored", "!XYZ,513,", false, ClientCommand::VantorMessage, "513", "", {}},
        {"Vantor with one comma", "!,37", true, ClientCommand::Unsplittable, {}, {}, {}},
        {"Vantor with no comma", "!37", false, ClientCommand::Unsplittable, {}, {}, {}},
        {"radio message key from bytes 3 and 4", radio6, true, ClientCommand::RadioMessage, {}, radio6, "1234"},
        {"three bytes give two digits", QByteArray("ab\xFF", 3), true, ClientCommand::RadioMessage, {},
         QByteArray("ab\xFF", 3), "FF"},
        {"two bytes give no key", "ab", false, ClientCommand::RadioMessage, {}, "ab", {}},
        {"second command in the same read goes along", QByteArrayLiteral("AB\x00\x17x!,1,y"), true,
         ClientCommand::RadioMessage, {}, QByteArrayLiteral("AB\x00\x17x!,1,y"), "0017"},
    };
    for (const DecodeCase &c : cases) {
        const ClientCommand got = DecodeClientCommand(c.text, c.mapping);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        EXPECT_EQ(got.unitNumber, c.unitNumber) << c.name;
        EXPECT_EQ(got.message, c.message) << c.name;
        EXPECT_EQ(got.unitKey, c.unitKey) << c.name;
    }
}

TEST(ClientCommand, HexDumpIsSpaceAndTwoUppercaseDigitsPerByte)
{
    EXPECT_EQ(HexDump("Hi"), QByteArray(" 48 69"));
    EXPECT_EQ(HexDump(QByteArray("\x00\xFF\x0a", 3)), QByteArray(" 00 FF 0A"));
    EXPECT_EQ(HexDump({}), QByteArray());
}

TEST(ClientCommand, StampIsPointerDateAndTimeIn32Characters)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(7, 8, 9));
    // A 14-character pointer, then MM/dd/yyyy, then hh:mm:ss: 14 + 10 + 8 = 32 characters.
    const QByteArray stamp = ClientStamp("20260304000042", t);
    EXPECT_EQ(stamp, QByteArray("2026030400004203/04/202607:08:09"));
    EXPECT_EQ(stamp.size(), 32);
}

// A message with an empty unit key is refused and takes no row; rows count from 1 and a new row
// starts at attempt 1.
TEST(ClientCommand, RadioMessageWithoutUnitKeyTakesNoRow)
{
    RadioTxQueue q;
    EXPECT_FALSE(q.QueueRadioMessage({}, "?5"));
    EXPECT_EQ(q.count(), 0);
    ASSERT_TRUE(q.QueueRadioMessage("1234", "msg"));
    EXPECT_EQ(q.row(1).unitKey, QByteArray("1234"));
    EXPECT_EQ(q.row(1).message, QByteArray("msg"));
    EXPECT_EQ(q.row(1).attempt, 1);
}

// Once every row is used the next message is refused, and the last row keeps number Rows - 1,
// which the expected "499" ties to 500 rows.
TEST(ClientCommand, FullRadioQueueDropsTheNextMessage)
{
    RadioTxQueue q;
    for (int i = 0; i < RadioTxQueue::Rows; ++i)
        ASSERT_TRUE(q.QueueRadioMessage("0017", QByteArray::number(i)));
    EXPECT_FALSE(q.QueueRadioMessage("0018", "lost"));
    EXPECT_EQ(q.row(RadioTxQueue::Rows).message, QByteArray("499"));
}
