/*
 * Splits one Tolva arrival into FleetSync frames. Raw blocks are cut after each ETX. Printable
 * blocks are cut after each '%' or '~' and rewritten into STX…ETX form, so callers only ever
 * receive raw frames. A block that does not begin with STX or '!' comes back as a modem packet
 * with no frames.
 */
#include "devices/TolvaFrames.h"

namespace {
constexpr char STX = 0x02;
constexpr char ETX = 0x03;

qsizetype PrintableEnd(const QByteArray &block, qsizetype from)
{
    for (qsizetype i = from; i < block.size(); ++i)
        if (block[i] == '%' || block[i] == '~')
            return i;
    return -1;
}
}  // namespace

QByteArray PrintableToRaw(const QByteArray &frame)
{
    QByteArray raw;
    raw.reserve(frame.size() + 2);
    raw.append(STX);
    if (frame.size() > 2)
        raw.append(frame.constData() + 1, frame.size() - 2);
    raw.append(ETX);
    return raw;
}

TolvaBlock SplitTolvaBlock(const QByteArray &block)
{
    TolvaBlock out;
    // Only the first byte decides the kind; later frames in the same block are not checked for
    // their own start mark.
    if (block.isEmpty() || (block[0] != STX && block[0] != '!'))
        return out;
    const bool raw = block[0] == STX;
    out.kind = raw ? TolvaBlock::Kind::RawFrames : TolvaBlock::Kind::PrintableFrames;
    qsizetype at = 0;
    while (at < block.size()) {
        const qsizetype end = raw ? block.indexOf(ETX, at) : PrintableEnd(block, at);
        if (end < 0) {
            out.incomplete = true;
            break;
        }
        // end - at + 1 keeps the end mark in the frame; e.g. "!AB%!C~" gives "!AB%" and "!C~",
        // which become 02 41 42 03 and 02 43 03.
        const QByteArray frame = block.mid(at, end - at + 1);
        out.frames << (raw ? frame : PrintableToRaw(frame));
        at = end + 1;
    }
    return out;
}
