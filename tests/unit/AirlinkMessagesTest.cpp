/*
 * Checks the Airlink message helpers without sockets: header parsing, identifier and size checks,
 * identifier padding, and turning an uploaded file into the text forwarded for a T or an S
 * transfer. Only an uppercase T or S as the first byte makes a header. A field counts only when a
 * comma closes it. The last test feeds the streaming converter in chunks and requires the same
 * bytes as the whole-file conversion.
 */
#include "devices/AirlinkMessages.h"
#include <gtest/gtest.h>
#include <limits>

TEST(AirlinkMessages, HeaderFieldsSitBetweenCommas)
{
    // Each case gives the input, whether it parses as a header, and the expected kind, identifier
    // and size. Example: "T,42,10" has no comma after 10, so its size comes back empty while 42 is
    // kept.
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
        // ASSERT rather than EXPECT: a wrong has_value ends the test before h is dereferenced.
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
    // Accepted: letters and digits, the empty string, and 64 characters. Rejected: slashes, a
    // space, a dot, non-ASCII bytes, an embedded NUL, and 65 characters.
    for (const QByteArray &ok : {QByteArray("42"), QByteArray("ABC123"), QByteArray(""), QByteArray(64, '7')})
        EXPECT_TRUE(ValidAirlinkIdentifier(ok)) << ok.constData();
    for (const QByteArray &bad : {QByteArray("../x"), QByteArray("a/b"), QByteArray("4 2"), QByteArray("x.y"),
                                  QByteArray("\xE9t\xE9"), QByteArray("a\0b", 3), QByteArray(65, '7')})
        EXPECT_FALSE(ValidAirlinkIdentifier(bad)) << bad.toHex().constData();

    // Empty and non-numeric sizes are no number but not over the limit: such a header is
    // answered and its pieces fail. Only a number above 64 MiB refuses the header.
    constexpr qint64 kHuge = std::numeric_limits<qint64>::max();
    // AirlinkSizeNumber trims spaces and takes a sign. A value past the qint64 range comes back as
    // the qint64 maximum and is over the limit. Exactly 67108864, kMaxAirlinkTransfer, is still
    // allowed, and one more is refused.
    struct Case { QByteArray in; std::optional<qint64> number; bool overLimit; };
    const Case sizes[] = {
        {"10", 10, false}, {"0", 0, false}, {" 10 ", 10, false}, {"+10", 10, false}, {"-5", -5, false},
        {"67108864", kMaxAirlinkTransfer, false}, {"67108865", kMaxAirlinkTransfer + 1, true},
        {"99999999999999999999", kHuge, true}, {"", std::nullopt, false}, {"ten", std::nullopt, false},
        {"1e3", std::nullopt, false}, {"10.5", std::nullopt, false}, {"-", std::nullopt, false},
        {"1 0", std::nullopt, false},
    };
    for (const Case &c : sizes) {
        EXPECT_EQ(AirlinkSizeNumber(c.in), c.number) << c.in.constData();
        EXPECT_EQ(AirlinkSizeOverLimit(c.in), c.overLimit) << c.in.constData();
    }
}

TEST(AirlinkMessages, PaddingNeverCuts)
{
    // Identifiers shorter than five characters are left-padded with zeros. Longer ones stay whole,
    // and the empty one becomes five zeros.
    EXPECT_EQ(PaddedAirlinkIdentifier("42"), "00042");
    EXPECT_EQ(PaddedAirlinkIdentifier("12345"), "12345");
    EXPECT_EQ(PaddedAirlinkIdentifier("ABCDEF"), "ABCDEF");
    EXPECT_EQ(PaddedAirlinkIdentifier(""), "00000");
}

TEST(AirlinkMessages, FileLinesEndAtCrOrCrLf)
{
    // A line ends at a CR or a CR LF, and a lone LF stays inside its line. T content ends every
    // line with CR LF. S content joins the lines with nothing between them. In "ab\r\r\n", the
    // first CR ends "ab" and the CR LF ends an empty second line. A final line end adds no further
    // empty line.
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

TEST(AirlinkMessages, ContentReadInChunksIsTheContentOfTheWholeFile)
{
    // Every split of each file into two chunks, and byte by byte: a CR LF cut between two
    // chunks must still be one line end.
    const QByteArray files[] = {"ab\r\ncd\ref", "ab\r\r\n", "\r\n\r\n\r", "a\nb\r", "\rx", "abc", ""};
    for (const QByteArray &file : files) {
        for (char kind : {'T', 'S'}) {
            const QByteArray whole = AirlinkFileContent(file, kind);
            // The cut runs from 0 to the full size, so an empty first or last chunk is tried too.
            // The empty feed in between must change nothing. Example: "ab\r\r\n" cut at 4 puts the
            // final CR in the first chunk and its LF in the second, and the pair must still count
            // as one line end.
            for (qsizetype cut = 0; cut <= file.size(); ++cut) {
                AirlinkContentConverter converter(kind);
                QByteArray out;
                converter.feed(file.left(cut), out);
                converter.feed(QByteArray(), out);
                converter.feed(file.mid(cut), out);
                converter.finish(out);
                EXPECT_EQ(out, whole) << kind << ' ' << file.toHex().constData() << " cut " << cut;
            }
            AirlinkContentConverter converter(kind);
            QByteArray out;
            // Feeding one byte at a time through the pointer-and-length overload splits every CR
            // LF pair.
            for (char c : file)
                converter.feed(&c, 1, out);
            converter.finish(out);
            EXPECT_EQ(out, whole) << kind << ' ' << file.toHex().constData() << " byte by byte";
        }
    }
}
