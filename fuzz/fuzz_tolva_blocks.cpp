// One arrival from a Tolva modem: raw FleetSync frames after STX, printable frames after
// "!", or a 7300 packet whose header and text are listed.
#include "FuzzKit.h"
#include "devices/ReportHeader.h"
#include "devices/TolvaFrames.h"

namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;

QList<QByteArray> Seeds()
{
    const auto r = [](const QByteArray &inner) { return STX + inner + ETX; };
    return {
        r("AB") + r("CD"),
        r(QByteArray("\xFF\x00\x0D", 3)),
        r("AB") + STX + "CD",
        QByteArray(1, STX),
        "!12%!34~",
        "!12%x34%",
        "!%",
        "!ab%%",
        "!12%!34",
        QByteArray("\x11\x00\x07\x21\x00\x00\rtext", 11),
        r("gE1000230000000004"),
    };
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray block = fuzzkit::Bytes(data, size);
    const TolvaBlock split = SplitTolvaBlock(block);
    using K = TolvaBlock::Kind;

    if (block.isEmpty() || (block[0] != STX && block[0] != '!')) {
        FUZZ_CHECK(split.kind == K::ModemPacket && split.frames.isEmpty() && !split.incomplete, block);
        if (block.size() >= 6) {
            FUZZ_CHECK(ShownHeaderText(block) == QString::fromLatin1(block.left(6).toHex(' ').toUpper() + ' '), block);
            const QByteArray rest = TextAfterFirstCr(block);
            FUZZ_CHECK(block.endsWith(rest), block);
            const qsizetype cut = block.size() - rest.size();
            FUZZ_CHECK(cut == 0 ? !block.contains('\r') : block.indexOf('\r') == cut - 1, block);
        }
        return 0;
    }

    // Every frame ends with its end mark (printable ones become STX ... ETX), and the frames
    // account for the block up to where an end mark was last seen; what is left lacked one.
    FUZZ_CHECK(split.kind == (block[0] == STX ? K::RawFrames : K::PrintableFrames), block);
    const QByteArrayView whole(block);
    qsizetype used = 0;
    for (const QByteArray &frame : split.frames) {
        FUZZ_CHECK(!frame.isEmpty() && frame.back() == ETX && used < block.size(), frame);
        if (split.kind == K::RawFrames) {
            FUZZ_CHECK(whole.sliced(used).startsWith(frame), block);
            FUZZ_CHECK(frame.indexOf(ETX) == frame.size() - 1, frame);
            used += frame.size();
        } else {
            FUZZ_CHECK(split.kind == K::PrintableFrames, block);
            FUZZ_CHECK(frame.size() >= 2 && frame.front() == STX, frame);
            const QByteArrayView inner = QByteArrayView(frame).sliced(1, frame.size() - 2);
            FUZZ_CHECK(!inner.contains('%') && !inner.contains('~'), frame);
            const qsizetype taken = frame.size() == 2 ? (block[used] == '%' || block[used] == '~' ? 1 : 2) : frame.size();
            FUZZ_CHECK(whole.sliced(used + 1).startsWith(inner), block);
            used += taken;
        }
    }
    FUZZ_CHECK(split.incomplete == (used < block.size()), block);
    FUZZ_CHECK(used <= block.size(), block);
    return 0;
}
