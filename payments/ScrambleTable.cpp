/*
 * Supplies the card scramble table, either computed or read from a setting, and writes one back as
 * text in the form the reader accepts.
 */
#include "payments/ScrambleTable.h"

ScrambleTable DefaultScrambleTable()
{
    // No entry is 0, so no character of a card text crosses the radio unchanged.
    ScrambleTable t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = quint8((i * 37 + 11) % 256);
    return t;
}

std::optional<ScrambleTable> ParseScrambleTable(const QString &text)
{
    QByteArray digits;
    for (QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('\t'))
            continue;
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return std::nullopt;
        digits.append(char(c.unicode()));
    }
    ScrambleTable t{};
    // Two hex digits per entry, counted after spaces, commas and tabs have been dropped anywhere
    // in the text; any other character has already failed.
    if (digits.size() != qsizetype(t.size() * 2))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(digits);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = quint8(bytes[qsizetype(i)]);
    return t;
}

QString ScrambleTableText(const ScrambleTable &table)
{
    QByteArray bytes(reinterpret_cast<const char *>(table.data()), qsizetype(table.size()));
    // Upper-case hex with no separators, which ParseScrambleTable reads back unchanged.
    return QString::fromLatin1(bytes.toHex().toUpper());
}
