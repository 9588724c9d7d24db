// Character, decimal and hexadecimal conversions shared by every protocol.
#include "core/Clock.h"
#include "core/Conversions.h"
#include <gtest/gtest.h>

TEST(Conversions, DecimalToHexPair)
{
    const struct { QByteArray in; QByteArray out; } cases[] = {
        {"0", "00"}, {"5", "05"}, {"10", "0A"}, {"15", "0F"}, {"16", "10"}, {"171", "AB"},
        {"255", "FF"},
        // Above 255 the high half is no longer one digit: written as its decimal text.
        {"256", "160"}, {"300", "18C"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecimalToHexPair(c.in), c.out) << c.in.constData();
    for (int n = 0; n < 256; ++n)
        EXPECT_EQ(DecimalToHexPair(n), ByteToHex(quint8(n))) << n;
}

TEST(Conversions, HexLetterFromNumber)
{
    const struct { QByteArray in; QByteArray out; } cases[] = {
        {"10", "A"}, {"11", "B"}, {"15", "F"}, {"9", "9"}, {"16", "16"}, {"010", "010"}, {"", ""}, {"a", "a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexLetterFromNumber(c.in), c.out) << c.in.constData();
}

TEST(Conversions, HexDigitValue)
{
    const struct { QByteArray in; qint16 value; bool ok; } cases[] = {
        {"A", 10, true}, {"F", 15, true}, {"0", 0, true}, {"9", 9, true}, {"", 0, true},
        {"12", 12, true},  // any other text is read as a decimal number
        // Lower case is neither a hexadecimal digit here nor a number: the conversion fails.
        {"a", 0, false}, {"f", 0, false}, {"G", 0, false}, {"#", 0, false},
    };
    for (const auto &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(HexDigitValue(c.in, &ok), c.value) << c.in.constData();
        EXPECT_EQ(ok, c.ok) << c.in.constData();
    }
}

TEST(Conversions, ByteToHexAndAsciiCodeCoverEveryByte)
{
    EXPECT_EQ(ByteToHex(0), "00");
    EXPECT_EQ(ByteToHex(171), "AB");
    EXPECT_EQ(ByteToHex(255), "FF");
    for (int b = 0; b < 256; ++b) {
        const QByteArray hex = ByteToHex(quint8(b));
        EXPECT_EQ(hex, QByteArray::number(b, 16).toUpper().rightJustified(2, '0'));
        // Codes above 127 are bytes, not negative chars.
        EXPECT_EQ(AsciiCode(QByteArray(1, char(b)) + "Z"), b);
    }
    EXPECT_EQ(AsciiCode(QByteArray()), 0);
}

TEST(Conversions, UnitKeyOf)
{
    const struct { QByteArray in; QByteArray key; } cases[] = {
        {QByteArray("\x10\x20\x01\xC8\x55", 5), "01C8"},  // third and fourth: codes 1 and 200
        {QByteArray("AB\x00\xFF", 4), "00FF"},
        {"ABCD", "4344"},
        {"ABC", "43"},  // shorter when the fourth is missing
        {"AB", ""},     // empty with fewer than three
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UnitKeyOf(c.in), c.key) << c.in.toHex().constData();
}

TEST(Conversions, ZeroPadNeverCuts)
{
    const struct { QByteArray in; int width; QByteArray out; } cases[] = {
        {"7", 3, "007"}, {"1234", 2, "1234"}, {"12", 2, "12"}, {"", 2, "00"}, {"5", 0, "5"},
    };
    for (const auto &c : cases) {
        QByteArray inPlace = c.in;
        ZeroPad(inPlace, c.width);
        EXPECT_EQ(inPlace, c.out);
        EXPECT_EQ(ZeroPadded(c.in, c.width), c.out);
    }
    EXPECT_EQ(ZeroPadded(qint64(42), 6), "000042");
    EXPECT_EQ(ZeroPadded(qint64(1234567), 6), "1234567");
}

TEST(Conversions, Latin1IsLosslessForEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = Latin1(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(Bytes(text), all);
}

// The date and time every record and stamp carries, against Qt's own formatting.
TEST(Conversions, DateAndTimeText)
{
    const struct { QDateTime at; const char *date; const char *time; } cases[] = {
        {QDateTime(QDate(2026, 12, 15), QTime(23, 1, 37)), "12/15/2026", "23:01:37"},
        {QDateTime(QDate(2027, 1, 2), QTime(0, 0, 0)), "01/02/2027", "00:00:00"},
        {QDateTime(QDate(99, 3, 4), QTime(9, 8, 7)), "03/04/0099", "09:08:07"},
        {QDateTime(), "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateText(c.at), QLatin1String(c.date));
        EXPECT_EQ(TimeText(c.at), QLatin1String(c.time));
        EXPECT_EQ(DateText(c.at), c.at.toString(QStringLiteral("MM/dd/yyyy")));
        EXPECT_EQ(TimeText(c.at), c.at.toString(QStringLiteral("HH:mm:ss")));
    }
}
