// The position and card texts that follow a 7300 packet: a position text ends at 80
// characters, at a line end in 78th place or after ",," past the 10th; a card text takes
// its announced length (at least one character). The first byte of the input is the
// announced card length, the rest is what the port delivers.
#include "FuzzKit.h"
#include "serial/MskPacket.h"

namespace {

QList<QByteArray> Seeds()
{
    const QByteArray gps = "$GPS1>";
    const QByteArray body72 = QByteArray(71, 'A') + '\n';
    const QByteArray body72cr = QByteArray(71, 'A') + '\r';
    return {
        '\x14' + gps + body72 + "\rNEXT",
        '\x00' + gps + body72cr + "NEXT",
        '\xFF' + gps + QByteArray(100, 'B'),
        '\x01' + gps + "12,,345678901234",
        '\x05' + QByteArray("$,,PS>") + "1234567890",
        '\x07' + QByteArray("$GPS1:") + QByteArray(90, 'C'),
        '\x03' + gps + "xy\r",
        QByteArray("\x02$GPS>"),
        '\x50' + QByteArray("$GPS1>abc\r") + QByteArray(90, 'D'),
    };
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int cardLength = data[0];
    const QByteArrayView port(data + 1, qsizetype(size - 1));

    PositionTextCollector position;
    qsizetype taken = 0;
    while (!position.finished() && taken < port.size())
        position.feed(port[taken++]);
    const QByteArray &text = position.text();
    FUZZ_CHECK(text.size() <= PositionTextCollector::MaxLength, text);
    // What the collector holds is what it took, plus the CR it adds after an LF in 78th place.
    FUZZ_CHECK(text == port.first(taken) || (position.wantsDroppedCharacter() && text == port.first(taken).toByteArray() + '\r'),
               text);
    if (position.wantsDroppedCharacter())
        FUZZ_CHECK(text.size() == PositionTextCollector::LineEndAt + 1 && text.endsWith("\n\r"), text);
    if (taken < port.size())
        FUZZ_CHECK(position.finished(), text);
    const QByteArray result = position.result();
    FUZZ_CHECK(result.isEmpty() || (result == text && text[5] == '>'), text);

    CardTextCollector card(cardLength);
    taken = 0;
    while (!card.finished() && taken < port.size())
        card.feed(port[taken++]);
    FUZZ_CHECK(card.text() == port.first(taken), card.text());
    FUZZ_CHECK(card.text().size() <= qMax(cardLength, 1), card.text());
    FUZZ_CHECK(card.finished() == (card.text().size() == qMax(cardLength, 1)), card.text());
    FUZZ_CHECK(MaskedCardText(card.text()) == QByteArray(card.text().size(), 'x'), card.text());
    return 0;
}
