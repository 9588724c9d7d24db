/*
 * Helpers that turn characters, decimal text and byte values into hexadecimal text and back, and
 * pad numbers with leading zeros. Each works on 8-bit text. The text overloads of DecimalToHexPair
 * and ZeroPadded convert their input and call the numeric form, and ZeroPadded builds on ZeroPad.
 */
#include "core/Conversions.h"

qint16 AsciiCode(const QByteArray &text)
{
    // Going through quint8 first means a byte above 127 gives 128..255 rather than a negative
    // code.
    return text.isEmpty() ? 0 : qint16(quint8(text.at(0)));
}

static char HexChar(int v)
{
    return v < 10 ? char('0' + v) : char('A' + v - 10);
}

QByteArray DecimalToHexPair(int n)
{
    // Example: n = 200 gives high 12 and low 8, so "C8"; n = 300 gives high 18, written "18", and
    // low 12, "C", so "18C".
    const int high = n / 16;
    const int low = n - 16 * high;
    QByteArray out;
    // Values above 255 give a "digit" above F; write them as their decimal text, as the
    // digit-by-digit rule does.
    out += (high >= 0 && high < 16) ? QByteArray(1, HexChar(high)) : QByteArray::number(high);
    out += (low >= 0 && low < 16) ? QByteArray(1, HexChar(low)) : QByteArray::number(low);
    return out;
}

QByteArray DecimalToHexPair(const QByteArray &decimalText)
{
    // Text that does not parse as a number reads as 0 and so gives "00".
    return DecimalToHexPair(decimalText.trimmed().toInt());
}

QByteArray HexLetterFromNumber(const QByteArray &decimalText)
{
    static const char *names[] = {"10", "11", "12", "13", "14", "15"};
    for (int i = 0; i < 6; ++i)
        if (decimalText == names[i])
            return QByteArray(1, char('A' + i));
    return decimalText;
}

qint16 HexDigitValue(const QByteArray &oneChar, bool *ok)
{
    if (ok)
        *ok = true;
    if (oneChar.isEmpty())
        return 0;
    // Only a single uppercase letter takes this path; "a" or "AB" falls through to the decimal
    // parse, which fails.
    if (oneChar.size() == 1 && oneChar[0] >= 'A' && oneChar[0] <= 'F')
        return qint16(oneChar[0] - 'A' + 10);
    bool good = false;
    const int v = oneChar.trimmed().toInt(&good);
    // The range check keeps the qint16 cast from wrapping: "40000" sets *ok to false and returns
    // 0.
    if (!good || v < -32768 || v > 32767) {
        if (ok)
            *ok = false;
        return 0;
    }
    return qint16(v);
}

QByteArray ByteToHex(quint8 byte)
{
    static const char table[] = "0123456789ABCDEF";
    // High nibble first: byte 171 gives table[10] then table[11], "AB".
    const char out[2] = {table[byte >> 4], table[byte & 15]};
    return QByteArray(out, 2);
}

QByteArray UnitKeyOf(const QByteArray &text)
{
    if (text.size() < 3)
        return {};
    // Text of exactly three characters gives two digits; four or more gives four, and anything
    // past the fourth is ignored.
    QByteArray key = ByteToHex(quint8(text[2]));
    if (text.size() >= 4)
        key += ByteToHex(quint8(text[3]));
    return key;
}

void ZeroPad(QByteArray &text, int width)
{
    // Text already at or beyond the width is left alone; "7" with width 3 becomes "007".
    if (text.size() < width)
        text.prepend(QByteArray(width - text.size(), '0'));
}

QByteArray ZeroPadded(const QByteArray &text, int width)
{
    QByteArray copy = text;
    ZeroPad(copy, width);
    return copy;
}

QByteArray ZeroPadded(qint64 value, int width)
{
    return ZeroPadded(QByteArray::number(value), width);
}
