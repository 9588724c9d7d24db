/*
 * Parses and checks the header an Airlink device sends to open a transfer, and turns a stored file
 * into what link clients receive. ParseAirlinkHeader splits the header's comma fields.
 * ValidAirlinkIdentifier and AirlinkSizeOverLimit decide whether a transfer may start, and
 * AirlinkSizeNumber reads the size that later pieces are counted against. AirlinkFileContent runs
 * one AirlinkContentConverter over a whole file; the same converter, fed chunk by chunk and then
 * finished, gives the same output for a file read in pieces.
 */
#include "devices/AirlinkMessages.h"
#include "core/Conversions.h"
#include <cstring>
#include <limits>

std::optional<AirlinkHeader> ParseAirlinkHeader(const QByteArray &arrival)
{
    if (arrival.isEmpty() || (arrival[0] != 'T' && arrival[0] != 'S'))
        return std::nullopt;
    AirlinkHeader h;
    h.kind = arrival[0];
    // Each comma is searched for only after the one before it was found, so a later index stays -1
    // once one is missing. Example: "T,42" gives c1 = 1 and c2 = -1, so both identifier and size
    // stay empty.
    const qsizetype c1 = arrival.indexOf(',');
    const qsizetype c2 = c1 < 0 ? -1 : arrival.indexOf(',', c1 + 1);
    const qsizetype c3 = c2 < 0 ? -1 : arrival.indexOf(',', c2 + 1);
    if (c2 >= 0)
        h.identifier = arrival.mid(c1 + 1, c2 - c1 - 1);
    if (c3 >= 0)
        h.size = arrival.mid(c2 + 1, c3 - c2 - 1);
    return h;
}

bool ValidAirlinkIdentifier(const QByteArray &identifier)
{
    if (identifier.size() > kMaxAirlinkIdentifier)
        return false;
    for (char c : identifier)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

std::optional<qint64> AirlinkSizeNumber(const QByteArray &size)
{
    const QByteArray t = size.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    if (i == t.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        const int digit = t[i] - '0';
        // Saturates instead of overflowing: once value * 10 + digit would pass the 64-bit maximum,
        // value is pinned at it. Every later digit keeps it there, because max is always greater
        // than (max - digit) / 10.
        value = value > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                           : value * 10 + digit;
    }
    // A leading minus gives a negative size and "-0" reads as 0; a sign with no digits after it
    // was already refused above.
    return negative ? -value : value;
}

bool AirlinkSizeOverLimit(const QByteArray &size)
{
    const std::optional<qint64> value = AirlinkSizeNumber(size);
    return value && *value > kMaxAirlinkTransfer;
}

QByteArray PaddedAirlinkIdentifier(const QByteArray &identifier) { return ZeroPadded(identifier, 5); }

QList<QByteArray> AirlinkFileLines(const QByteArray &file)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = file.size();
    // A bare LF is not a line end and stays inside its line. Example: "a\r\nb\rc" gives "a", "b"
    // and "c"; a CR as the last byte adds no empty line, while "\r\r" gives an empty one.
    for (qsizetype i = 0; i < n; ++i) {
        if (file[i] != '\r')
            continue;
        lines << file.mid(start, i - start);
        if (i + 1 < n && file[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << file.mid(start);
    return lines;
}

QByteArray AirlinkFileContent(const QByteArray &file, char kind)
{
    QByteArray content;
    content.reserve(file.size() + 64);
    AirlinkContentConverter converter(kind);
    converter.feed(file, content);
    converter.finish(content);
    return content;
}

void AirlinkContentConverter::feed(const char *data, qsizetype size, QByteArray &out)
{
    if (size <= 0)
        return;
    const char *p = data;
    const char *const end = data + size;
    if (p < end && afterCr_ && *p == '\n')
        ++p;  // the LF of a CR LF split between two chunks
    // Cleared at once, because the first byte of this chunk settles a pending CR whether or not it
    // is the LF.
    afterCr_ = false;
    while (p < end) {
        // Each run up to the next CR is copied in one append. For a T file the CR, with any LF
        // after it, becomes CR LF; for an S file it is dropped. Example: T and "ab\rc" give
        // "ab\r\nc", with lineOpen_ left true for finish to close.
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        const char *lineEnd = cr ? cr : end;
        if (lineEnd > p) {
            out.append(p, lineEnd - p);
            lineOpen_ = true;
        }
        if (!cr)
            break;
        if (crlf_)
            out.append("\r\n", 2);
        lineOpen_ = false;
        p = cr + 1;
        // A CR as the chunk's last byte cannot see its LF yet, so afterCr_ lets the next feed skip
        // it.
        if (p == end)
            afterCr_ = true;
        else if (*p == '\n')
            ++p;
    }
}

void AirlinkContentConverter::finish(QByteArray &out)
{
    // Only a T file's unended last line gains CR LF. Both flags are reset, so the converter could
    // start another file.
    if (lineOpen_ && crlf_)
        out.append("\r\n", 2);
    lineOpen_ = false;
    afterCr_ = false;
}
