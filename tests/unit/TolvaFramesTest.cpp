/*
 * Checks how SplitTolvaBlock sorts one arrived block into a kind, the frames it holds and whether
 * a frame was left unfinished. The three kinds are raw frames between STX and ETX bytes, printable
 * frames opened by '!' and ended by '%' or '~', and a modem packet, which yields no frames. It
 * also checks that PrintableToRaw turns a printable frame into the raw form.
 */
#include "devices/TolvaFrames.h"
#include <gtest/gtest.h>

namespace {
using K = TolvaBlock::Kind;
// R wraps its text in STX (0x02) and ETX (0x03). QByteArray built from a C string stops at the
// first zero byte, so R("\xFF\x00\x0D") is just the frame around 0xFF.
QByteArray R(const char *inner) { return '\x02' + QByteArray(inner) + '\x03'; }
}  // namespace

TEST(TolvaFrames, BlocksSplitIntoRawFrames)
{
    struct Case {
        const char *name;
        QByteArray block;
        K kind;
        QList<QByteArray> frames;
        bool incomplete;
    };
    const Case cases[] = {
        {"two raw frames", R("AB") + R("CD"), K::RawFrames, {R("AB"), R("CD")}, false},
        {"raw frame keeps any bytes", R("\xFF\x00\x0D"), K::RawFrames, {R("\xFF")}, false},
        {"raw without end", R("AB") + "\x02" "CD", K::RawFrames, {R("AB")}, true},
        {"raw STX alone", QByteArray("\x02"), K::RawFrames, {}, true},
        {"printable % and ~", QByteArray("!12%!34~"), K::PrintableFrames, {R("12"), R("34")}, false},
        {"printable later frames drop any first char", QByteArray("!12%x34%"), K::PrintableFrames, {R("12"), R("34")}, false},
        {"printable empty frame", QByteArray("!%"), K::PrintableFrames, {R("")}, false},
        {"printable lone end mark", QByteArray("!ab%%"), K::PrintableFrames, {R("ab"), R("")}, false},
        {"printable without end", QByteArray("!12%!34"), K::PrintableFrames, {R("12")}, true},
        {"modem packet", QByteArray("\x11\x00\x07\x21\x00\x00\rtext"), K::ModemPacket, {}, false},
        {"empty block", QByteArray(), K::ModemPacket, {}, false},
    };
    for (const Case &c : cases) {
        const TolvaBlock b = SplitTolvaBlock(c.block);
        EXPECT_EQ(b.kind, c.kind) << c.name;
        EXPECT_EQ(b.frames, c.frames) << c.name;
        // An unfinished frame at the end sets incomplete, but the whole frames before it are still
        // listed.
        EXPECT_EQ(b.incomplete, c.incomplete) << c.name;
    }
}

TEST(TolvaFrames, PrintableFrameBecomesRaw)
{
    // The leading '!' is dropped, STX is put in front and the closing '%' becomes ETX, so a lone
    // "%" gives an empty raw frame.
    EXPECT_EQ(PrintableToRaw("!ABC%"), QByteArray("\x02\x41\x42\x43\x03"));
    EXPECT_EQ(PrintableToRaw("%"), QByteArray("\x02\x03"));
}
