/*
 * Reads short hexadecimal texts through one shared digit loop and gives the value as decimal text,
 * with *ok reporting whether it could be read.
 */
#include "billing/HexDecimal.h"

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Value of a run of hexadecimal digits; -1 when any character is not one.
int HexValue(const QByteArray &hex)
{
    int value = 0;
    for (char c : hex) {
        const int d = DigitValue(c);
        if (d < 0)
            return -1;
        // The callers allow at most four digits, so "FFFF" reaches 65535 and no more.
        value = value * 16 + d;
    }
    return value;
}

QByteArray Result(int value, bool *ok)
{
    if (ok)
        *ok = value >= 0;
    return value >= 0 ? QByteArray::number(value) : QByteArray();
}

}  // namespace

QByteArray HexByteToDecimal(const QByteArray &hex, bool *ok)
{
    // A length of 0 or of 3 or more becomes -1, giving an empty result.
    return Result(hex.size() == 1 || hex.size() == 2 ? HexValue(hex) : -1, ok);
}

QByteArray HexWordToDecimal(const QByteArray &hex, bool *ok)
{
    if (hex.isEmpty()) {
        if (ok)
            *ok = true;
        return {};
    }
    return Result(hex.size() == 4 ? HexValue(hex) : -1, ok);
}
