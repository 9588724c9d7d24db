// Hexadecimal digit texts to decimal texts.
#include "billing/HexDecimal.h"
#include <gtest/gtest.h>

namespace {
// A hex input, the decimal text expected back, and the ok flag expected.
struct HexCase {
    const char *hex;
    const char *decimal;
    bool ok;
};
}  // namespace

TEST(HexDecimal, ByteTexts)
{
    // One or two uppercase digits convert; empty, lowercase, three digits or a leading blank give
    // an empty result and ok false.
    const HexCase cases[] = {
        {"0", "0", true},   {"F", "15", true},  {"0A", "10", true}, {"A0", "160", true},
        {"FF", "255", true}, {"07", "7", true},
        {"", "", false},    {"a", "", false},   {"1G", "", false},  {"123", "", false},
        {" 1", "", false},
    };
    for (const HexCase &c : cases) {
        SCOPED_TRACE(c.hex);
        // ok starts opposite to the expected value, so the check fails unless the call sets it.
        bool ok = !c.ok;
        EXPECT_EQ(HexByteToDecimal(c.hex, &ok), QByteArray(c.decimal));
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(HexDecimal, WordTexts)
{
    // Exactly four digits convert, for example "0017" to 23; the empty text is accepted and gives
    // empty text.
    const HexCase cases[] = {
        {"0000", "0", true}, {"0017", "23", true}, {"1234", "4660", true}, {"FFFF", "65535", true},
        {"D431", "54321", true}, {"", "", true},
        {"123", "", false}, {"12345", "", false}, {"00g0", "", false}, {"-001", "", false},
    };
    for (const HexCase &c : cases) {
        SCOPED_TRACE(c.hex);
        bool ok = !c.ok;
        EXPECT_EQ(HexWordToDecimal(c.hex, &ok), QByteArray(c.decimal));
        EXPECT_EQ(ok, c.ok);
    }
}
