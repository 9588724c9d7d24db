#pragma once
#include <QByteArray>
#include <QString>

// Conversions between characters, decimal text and hexadecimal text. All text here is
// 8-bit: one character per byte, codes 0..255.

// Code of the first character; 0 for empty text.
qint16 AsciiCode(const QByteArray &text);
// n / 16 and n % 16 each written as one character 0..9 or A..F, high first ("05", "FF").
QByteArray DecimalToHexPair(const QByteArray &decimalText);
QByteArray DecimalToHexPair(int n);
// "10".."15" become "A".."F"; any other text comes back unchanged.
QByteArray HexLetterFromNumber(const QByteArray &decimalText);
// "A".."F" give 10..15, empty gives 0, anything else is read as a decimal number.
// A text that is neither (a lower-case letter, say) sets *ok to false and gives 0.
qint16 HexDigitValue(const QByteArray &oneChar, bool *ok = nullptr);
// Two uppercase hexadecimal digits.
QByteArray ByteToHex(quint8 byte);
// Hexadecimal form of the third and fourth characters (the unit number of a report).
QByteArray UnitKeyOf(const QByteArray &text);
// Leading "0"s up to the width; never cuts a longer text.
void ZeroPad(QByteArray &text, int width);
QByteArray ZeroPadded(const QByteArray &text, int width);
QByteArray ZeroPadded(qint64 value, int width);

// Latin-1 is the server's 8-bit code page: bytes and list texts convert losslessly.
inline QString Latin1(const QByteArray &bytes) { return QString::fromLatin1(bytes); }
inline QByteArray Bytes(const QString &text) { return text.toLatin1(); }
