#include "devices/AirlinkMessages.h"
#include <gtest/gtest.h>

TEST(AirlinkMessages, HeaderFieldsSitBetweenCommas)
{
    struct Case { QByteArray in; bool header; char kind; QByteArray id; QByteArray size; };
    const Case cases[] = {
        {"T,42,10,", true, 'T', "42", "10"},
        {"S,42,10,", true, 'S', "42", "10"},
        {"T,42,10,tail,more", true, 'T', "42", "10"},
        {"T,7,", true, 'T', "7", ""},
        {"T,42,10", true, 'T', "42", ""},
        {"T,42", true, 'T', "", ""},
        {"T", true, 'T', "", ""},
        {"Tanything", true, 'T', "", ""},
        {"t,42,10,", false, 0, "", ""},
        {"R,42,10,", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const Case &c : cases) {
        const auto h = ParseAirlinkHeader(c.in);
        ASSERT_EQ(h.has_value(), c.header) << c.in.constData();
        if (!h)
            continue;
        EXPECT_EQ(h->kind, c.kind) << c.in.constData();
        EXPECT_EQ(h->identifier, c.id) << c.in.constData();
        EXPECT_EQ(h->size, c.size) << c.in.constData();
    }
}

TEST(AirlinkMessages, IdentifierAndSizeChecks)
{
    for (const QByteArray &ok : {QByteArray("42"), QByteArray("ABC123"), QByteArray("")})
        EXPECT_TRUE(ValidAirlinkIdentifier(ok)) << ok.constData();
    for (const QByteArray &bad : {QByteArray("../x"), QByteArray("a/b"), QByteArray("4 2"), QByteArray("x.y"),
                                  QByteArray("\xE9t\xE9"), QByteArray("a\0b", 3)})
        EXPECT_FALSE(ValidAirlinkIdentifier(bad)) << bad.toHex().constData();

    struct Case { QByteArray in; std::optional<qint64> out; };
    const Case sizes[] = {
        {"10", 10}, {"0", 0}, {"67108864", kMaxAirlinkTransfer}, {"67108865", std::nullopt},
        {"-5", std::nullopt}, {"", std::nullopt}, {"ten", std::nullopt}, {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case &c : sizes)
        EXPECT_EQ(AnnouncedAirlinkSize(c.in), c.out) << c.in.constData();
}

TEST(AirlinkMessages, PaddingNeverCuts)
{
    EXPECT_EQ(PaddedAirlinkIdentifier("42"), "00042");
    EXPECT_EQ(PaddedAirlinkIdentifier("12345"), "12345");
    EXPECT_EQ(PaddedAirlinkIdentifier("ABCDEF"), "ABCDEF");
    EXPECT_EQ(PaddedAirlinkIdentifier(""), "00000");
}

TEST(AirlinkMessages, FileLinesEndAtCrOrCrLf)
{
    struct Case { QByteArray file; QList<QByteArray> lines; QByteArray t; QByteArray s; };
    const Case cases[] = {
        {"abcdefghij", {"abcdefghij"}, "abcdefghij\r\n", "abcdefghij"},
        {"ab\r\ncd\ref", {"ab", "cd", "ef"}, "ab\r\ncd\r\nef\r\n", "abcdef"},
        {"ab\r", {"ab"}, "ab\r\n", "ab"},
        {"ab\r\r\n", {"ab", ""}, "ab\r\n\r\n", "ab"},
        {"a\nb", {"a\nb"}, "a\nb\r\n", "a\nb"},
        {"", {}, "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AirlinkFileLines(c.file), c.lines) << c.file.toHex().constData();
        EXPECT_EQ(AirlinkFileContent(c.file, 'T'), c.t) << c.file.toHex().constData();
        EXPECT_EQ(AirlinkFileContent(c.file, 'S'), c.s) << c.file.toHex().constData();
    }
}
