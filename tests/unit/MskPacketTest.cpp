// MSK framing, packet fields and the rules that end position and card texts.
#include "serial/MskPacket.h"
#include <QList>
#include <gtest/gtest.h>

namespace {

// Turns a hex literal into raw frame bytes, so each case can spell out every byte, including the
// carriage return.
QByteArray Hex(const char *text) { return QByteArray::fromHex(text); }

// Feeds the bytes one by one; returns every frame that completed, and where.
QList<QByteArray> FramesOf(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    MskFrameCollector c;
    for (char ch : bytes) {
        if (c.feed(ch)) {
            frames << c.frame();
            // Once a collector has completed a frame it is swapped for a fresh one, so
            // back-to-back frames can be counted; the "two frames" case below expects 2.
            c = MskFrameCollector();
        }
    }
    return frames;
}

struct FramingCase {
    const char *name;
    QByteArray bytes;
    int frames;
};

TEST(MskFraming, EightCharactersWithCarriageReturnEighthAndNothingElse)
{
    // A frame is accepted only when exactly eight bytes arrive with a CR as the eighth. A
    // misaligned start kills the collector for good, so even the well-formed frame after one noise
    // byte is never counted. CRs in earlier places do not end a frame, which is why eight CRs make
    // one frame.
    const FramingCase cases[] = {
        {"example status frame", Hex("0A0017740700200D"), 1},
        {"CR ninth", Hex("000A0017740700200D"), 0},
        {"CR seventh", Hex("0A00177407000D"), 0},
        {"CR seventh then more", Hex("0A00177407000D41"), 0},
        {"two frames back to back", Hex("0A0017740700200D0A0018740700200D"), 2},
        {"noise ahead of a frame never realigns", Hex("FF0A0017740700200D0A0017740700200D"), 0},
        {"all CRs", QByteArray(8, '\r'), 1},
    };
    for (const FramingCase &c : cases)
        EXPECT_EQ(FramesOf(c.bytes).size(), c.frames) << c.name;
}

TEST(MskFraming, DeadFrameStaysBoundedWhileCountingWhatItSwallows)
{
    MskFrameCollector c;
    // The values cycle through 0 to 255, so they include CRs, but the eighth byte is not one, so
    // the collector is dead from then on. Its stored frame stays at eight bytes while consumed()
    // still counts all 10000.
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE(c.feed(char(i & 0xFF)));
    EXPECT_TRUE(c.isDead());
    EXPECT_EQ(c.frame().size(), 8);
    EXPECT_EQ(c.consumed(), 10000);
}

TEST(MskPacket, ExampleStatusFrameGivesItsTexts)
{
    // Traced against these expectations, byte 0x74 gives kind 7 and kindDigit "4", 0x0A gives
    // consoleDigit "A", bytes 0x00 0x17 give unitKey "0017", and hexLine and plainPayload use only
    // the first six bytes.
    const MskPacket p(Hex("0A0017740700200D"));
    EXPECT_EQ(p.kind(), 7);
    EXPECT_FALSE(p.isPositionReport());
    EXPECT_FALSE(p.isCard());
    EXPECT_EQ(p.unitKey(), "0017");
    EXPECT_EQ(p.hexLine(), "0A 00 17 74 07 00");
    EXPECT_EQ(p.consoleDigit(), "A");
    EXPECT_EQ(p.kindDigit(), "4");
    EXPECT_EQ(p.plainPayload(), Hex("0A0017740700") + "\n\r");
}

TEST(MskPacket, KindDecidesWhatFollows)
{
    struct Case { const char *frame; bool position, text, card; };
    // Kind 5 always carries position text. Kind 1 carries it only when the sixth byte is '@'
    // (0x40). Kind 8 is a card whose length is in the sixth byte, and kind 15 is neither.
    const Case cases[] = {
        {"0A00175407400D0D", true, true, false},   // kind 5: text whatever byte 6 says
        {"0A00171407400D0D", true, true, false},   // kind 1 with '@'
        {"0A00171407410D0D", true, false, false},  // kind 1 without
        {"0A00178B07140D0D", false, false, true},  // kind 8, card of 0x14 = 20 characters
        {"0AFFFFF4FFFFFF0D", false, false, false}, // kind 15: status
    };
    for (const Case &c : cases) {
        const MskPacket p(Hex(c.frame));
        EXPECT_EQ(p.isPositionReport(), c.position) << c.frame;
        EXPECT_EQ(p.hasPositionText(), c.text) << c.frame;
        EXPECT_EQ(p.isCard(), c.card) << c.frame;
    }
    EXPECT_EQ(MskPacket(Hex("0A00178B07140D0D")).cardLength(), 20);
    EXPECT_EQ(MskPacket(Hex("0A00178B07140D0D")).kindDigit(), "B");
    EXPECT_EQ(MskPacket(Hex("0AFFFFF4FFFFFF0D")).unitKey(), "FFFF");
}

TEST(MskPacket, PositionTextsForClientsAndHistory)
{
    const MskPacket p(Hex("0A00175407400D0D"));
    const QByteArray text = QByteArray("12345>") + QByteArray(71, 'P') + "\n\r";  // 79 characters
    ASSERT_EQ(text.size(), 79);
    const QByteArray six = Hex("0A0017540740");
    // The client payload keeps all 79 characters of the text. The history text keeps only the
    // first 77 and then adds its own line end, and with an empty text it is just the six bytes and
    // two line ends.
    EXPECT_EQ(p.positionPayload(text), six + "\n\r" + text);
    EXPECT_EQ(p.positionHistoryText(text), six + "\n\r" + text.left(77) + "\n\r");
    EXPECT_EQ(p.positionHistoryText(QByteArray()), six + "\n\r\n\r");
}

// Feeds characters while the collector wants them; returns how many it took.
int Feed(PositionTextCollector &c, const QByteArray &port)
{
    int taken = 0;
    // Feeding stops as soon as the collector finishes, so the returned count shows where the text
    // ended and which port characters are left for whoever reads next.
    while (!c.finished() && taken < port.size())
        c.feed(port[taken++]);
    return taken;
}

TEST(PositionText, EndingRules)
{
    const QByteArray gps = QByteArray("$GPS1>");
    struct Case {
        const char *name;
        QByteArray port;
        int taken;
        QByteArray result;
        bool dropNext;
    };
    // The six characters of "$GPS1>" plus 71 letters plus the line end make 78, the one place
    // where a line end ends the text.
    const QByteArray body72 = QByteArray(71, 'A') + '\n';  // text of 78 ending LF
    const QByteArray body72cr = QByteArray(71, 'A') + '\r';
    const QByteArray noEnd = gps + QByteArray(100, 'B');
    const QByteArray commas = gps + "12,,345678901234";
    const QByteArray earlyCommas = QByteArray("$,,PS>") + "1234567890";
    // An LF as the 78th character gets a CR added, and the collector then asks for the next port
    // character (here the '\r') to be dropped. With no line end the text stops at 80. A double
    // comma stops it at 11 even when the commas come early. If the sixth character is not '>', 80
    // characters are swallowed and nothing is returned. The "short text" case stops only because
    // the port ran out.
    const Case cases[] = {
        {"78 ending LF gets CR", gps + body72 + "\rNEXT", 78, gps + body72 + '\r', true},
        {"78 ending CR", gps + body72cr + "NEXT", 78, gps + body72cr, false},
        {"no line end stops at 80", noEnd, 80, noEnd.left(80), false},
        {"double comma stops at 11", commas, 11, commas.left(11), false},
        {"double comma early still needs 11", earlyCommas, 11, earlyCommas.left(11), false},
        {"sixth not '>' is dropped", QByteArray("$GPS1:") + QByteArray(90, 'C'), 80, QByteArray(), false},
        {"short text as far as it came", gps + "xy\r", 9, gps + "xy\r", false},
        {"five characters", QByteArray("$GPS>"), 5, QByteArray(), false},
    };
    for (const Case &c : cases) {
        PositionTextCollector t;
        EXPECT_EQ(Feed(t, c.port), c.taken) << c.name;
        EXPECT_EQ(t.result(), c.result) << c.name;
        EXPECT_EQ(t.wantsDroppedCharacter(), c.dropNext) << c.name;
        EXPECT_LE(t.text().size(), PositionTextCollector::MaxLength) << c.name;
    }
}

TEST(PositionText, LineEndOnlyCountsAtSeventyEighth)
{
    // A CR before the 78th character does not end the text.
    PositionTextCollector t;
    // A CR in the 10th place is just a character, so all 80 are taken.
    EXPECT_EQ(Feed(t, QByteArray("$GPS1>abc\r") + QByteArray(90, 'D')), 80);
}

TEST(CardText, TakesTheAnnouncedLengthAndAtLeastOne)
{
    const QByteArray port(300, '7');
    // An announced length of 0 still takes one character. The port holds 300 characters, which
    // covers the largest length tried, 255.
    for (int length : {0, 1, 20, 255}) {
        CardTextCollector c(length);
        int taken = 0;
        while (!c.finished())
            c.feed(port[taken++]);
        EXPECT_EQ(c.text().size(), qMax(length, 1)) << length;
        // MaskedCardText replaces every character with 'x' and keeps the length.
        EXPECT_EQ(MaskedCardText(c.text()), QByteArray(qMax(length, 1), 'x'));
    }
}

}  // namespace
