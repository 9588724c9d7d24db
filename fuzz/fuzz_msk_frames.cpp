// MSK frames as the serial poll takes them from a 7300 modem line: a frame collector per
// poll, at most 256 characters a poll, the packet's fields and texts, and the position or
// card text that follows its packet. Each chunk of the input is what the port held before
// it ran empty for longer than the gap, so a frame cut by a break is dropped.
#include "FuzzKit.h"
#include "serial/MskPacket.h"

namespace {

constexpr int kMaxCharsPerPoll = 256;  // as the serial poll allows one connection

QList<QByteArray> Seeds()
{
    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    const QByteArray gps = "$GPS1>";
    return {
        hex("0A0017740700200D"),
        hex("000A0017740700200D"),
        hex("0A00177407000D41"),
        hex("0A0017740700200D0A0018740700200D"),
        hex("FF0A0017740700200D0A0017740700200D"),
        QByteArray(8, '\r'),
        hex("0A00175407400D0D") + gps + QByteArray(71, 'A') + "\n\rNEXT",
        hex("0A00171407400D0D") + gps + "12,,345678901234" + hex("0A0017740700200D"),
        hex("0A00171407410D0D") + hex("0A0017740700200D"),
        hex("0A00178B07140D0D") + QByteArray(20, '7') + hex("0A0017740700200D"),
        hex("0AFFFFF4FFFFFF0D"),
        fuzzkit::Join({hex("0A001774"), hex("0700200D"), hex("0A0017740700200D")}),
        fuzzkit::Join({hex("0A00175407400D0D") + "$GPS", "1>abc\r", hex("0A00178B07000D0D") + "Z"}),
    };
}

void CheckPacket(const QByteArray &frame)
{
    FUZZ_CHECK(frame.size() == MskFrameCollector::FrameLength && frame.endsWith('\r'), frame);
    const MskPacket p(frame);
    const QByteArray six = frame.left(6);
    FUZZ_CHECK(p.hexLine() == six.toHex(' ').toUpper(), frame);
    FUZZ_CHECK(p.unitKey() == frame.mid(1, 2).toHex().toUpper(), frame);
    FUZZ_CHECK(p.consoleDigit().size() == 1 && p.kindDigit().size() == 1, frame);
    FUZZ_CHECK(p.plainPayload() == six + "\n\r", frame);
    FUZZ_CHECK(p.isCard() == (p.kind() == MskPacket::CardKind), frame);
    FUZZ_CHECK(!p.hasPositionText() || p.isPositionReport(), frame);
    FUZZ_CHECK(!(p.isCard() && p.isPositionReport()), frame);
    FUZZ_CHECK(p.cardLength() >= 0 && p.cardLength() <= 255, frame);
}

// Takes the text that follows a packet from the chunk, as the poll would before the gap.
void TakeText(const MskPacket &p, QByteArrayView chunk, qsizetype &at)
{
    if (p.hasPositionText()) {
        PositionTextCollector text;
        while (!text.finished() && at < chunk.size())
            text.feed(chunk[at++]);
        if (text.wantsDroppedCharacter() && at < chunk.size())
            ++at;
        const QByteArray position = text.result();
        FUZZ_CHECK(text.text().size() <= PositionTextCollector::MaxLength, text.text());
        FUZZ_CHECK(position.isEmpty() || (position.size() >= 6 && position[5] == '>'), position);
        const QByteArray history = p.positionHistoryText(position);
        FUZZ_CHECK(history.size() == 8 + qMin<qsizetype>(position.size(), PositionTextCollector::HistoryPart) + 2,
                   history);
        FUZZ_CHECK(p.positionPayload(position) == p.plainPayload() + position, position);
    } else if (p.isCard()) {
        CardTextCollector card(p.cardLength());
        while (!card.finished() && at < chunk.size())
            card.feed(chunk[at++]);
        FUZZ_CHECK(card.text().size() <= qMax(p.cardLength(), 1), card.text());
        FUZZ_CHECK(MaskedCardText(card.text()) == QByteArray(card.text().size(), 'x'), card.text());
    }
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    for (const QByteArrayView chunk : fuzzkit::Chunks(input)) {
        qsizetype at = 0;
        while (at < chunk.size()) {  // one poll of this connection
            MskFrameCollector collector;
            bool complete = false;
            while (at < chunk.size() && collector.consumed() < kMaxCharsPerPoll) {
                if (collector.feed(chunk[at++])) {
                    complete = true;
                    break;
                }
                FUZZ_CHECK(collector.frame().size() <= MskFrameCollector::FrameLength, collector.frame());
                FUZZ_CHECK(!collector.isDead() || collector.frame().size() == MskFrameCollector::FrameLength,
                           collector.frame());
            }
            if (!complete)
                continue;  // cut by the poll's bound or the gap: dropped
            CheckPacket(collector.frame());
            TakeText(MskPacket(collector.frame()), chunk, at);
        }
    }
    return 0;
}
