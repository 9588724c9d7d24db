#include "payments/CardFields.h"

QByteArray DelimitedField(const QByteArray &text, int n, char delimiter)
{
    if (n < 1)
        return {};
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype d = text.indexOf(delimiter, start);
        if (d < 0)
            return {};
        start = d + 1;
    }
    const qsizetype end = text.indexOf(delimiter, start);
    if (end < 0)
        return {};
    return text.mid(start, end - start);
}

QByteArray DescrambleCardData(const QByteArray &text, const ScrambleTable &table)
{
    const qsizetype n = qMin(text.size(), qsizetype(table.size()));
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(quint8(text[i]) ^ table[size_t(i)]);
    return out;
}

QByteArray TrimSpaces(const QByteArray &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    return text.mid(b, e - b);
}

QByteArray SequenceOf(const QByteArray &twoCharacters)
{
    if (twoCharacters.size() < 2)
        return {};
    return QByteArray::number(int(quint8(twoCharacters[0])) + int(quint8(twoCharacters[1])));
}

SwipeData ParseSwipe(const QByteArray &unscrambled)
{
    SwipeData d;
    d.track = TrimSpaces(unscrambled.mid(0, 79));
    d.reference = TrimSpaces(unscrambled.mid(80, 16));
    if (d.reference.isEmpty())
        d.reference = "0";
    const QByteArray cents = unscrambled.mid(96, 6);
    if (cents.size() >= 2)
        d.amount = cents.left(cents.size() - 2) + '.' + cents.right(2);
    d.sequence = SequenceOf(unscrambled.mid(102, 2));
    return d;
}

TrackCard CardOfTrack(const QByteArray &track)
{
    TrackCard c;
    c.letter = track.mid(1, 1);
    c.keyed = c.letter == "M";
    const qsizetype caret = track.indexOf('^', 2);
    if (caret < 0)
        return c;  // no number and no expiry can be told apart
    c.number = track.mid(2, caret - 2);
    if (c.keyed) {
        c.expiry = track.mid(caret + 3, 4);
    } else {
        const qsizetype second = track.indexOf('^', caret + 1);
        if (second >= 0)
            c.expiry = track.mid(second + 1, 4);
    }
    return c;
}

QByteArray MaskedCardNumber(const QByteArray &number)
{
    return QByteArray(12, 'x') + number.right(4);
}
