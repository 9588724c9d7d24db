#include "devices/AirlinkMessages.h"
#include "core/Conversions.h"

std::optional<AirlinkHeader> ParseAirlinkHeader(const QByteArray &arrival)
{
    if (arrival.isEmpty() || (arrival[0] != 'T' && arrival[0] != 'S'))
        return std::nullopt;
    AirlinkHeader h;
    h.kind = arrival[0];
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
    for (char c : identifier)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

std::optional<qint64> AnnouncedAirlinkSize(const QByteArray &size)
{
    const QByteArray digits = size.trimmed();
    if (digits.isEmpty() || digits.size() > 12)
        return std::nullopt;
    qint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxAirlinkTransfer)
        return std::nullopt;
    return value;
}

QByteArray PaddedAirlinkIdentifier(const QByteArray &identifier) { return ZeroPadded(identifier, 5); }

QList<QByteArray> AirlinkFileLines(const QByteArray &file)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = file.size();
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
    for (const QByteArray &line : AirlinkFileLines(file)) {
        content += line;
        if (kind == 'T')
            content += "\r\n";
    }
    return content;
}
