// One arrival from a mapping client or Third Party program, taken whole as one command.
// The first byte of the input says which of the two sent it (low bit set: mapping client).
#include "FuzzKit.h"
#include "clients/ClientCommand.h"
#include "core/Conversions.h"

namespace {

QList<QByteArray> Seeds()
{
    const QByteArray mapping(1, '\x01'), thirdParty(1, '\x00');
    return {
        mapping + "?5",
        mapping + "?5!,1,x",
        thirdParty + "?5",
        mapping + "!,37,HELLO,WORLD",
        thirdParty + "!XYZ,513,",
        mapping + "!,37",
        thirdParty + "!37",
        mapping + QByteArray("\x41\x42\x12\x34\x43\x0D", 6),
        mapping + QByteArray("ab\xFF", 3),
        thirdParty + "ab",
        mapping + QByteArrayLiteral("AB\x00\x17x!,1,y"),
    };
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool mapping = data[0] & 1;
    const QByteArray text = fuzzkit::Bytes(data + 1, size - 1);
    const ClientCommand c = DecodeClientCommand(text, mapping);

    switch (c.kind) {
    case ClientCommand::FormatRequest:
        FUZZ_CHECK(mapping && text.startsWith("?5"), text);
        break;
    case ClientCommand::VantorMessage: {
        FUZZ_CHECK(text.startsWith('!') && !(mapping && text.startsWith("?5")), text);
        FUZZ_CHECK(!c.unitNumber.contains(','), text);
        // The first field (ignored), the unit number and the message, the message whole.
        const QByteArray tail = ',' + c.unitNumber + ',' + c.message;
        FUZZ_CHECK(text.endsWith(tail) && !text.left(text.size() - tail.size()).contains(','), text);
        bool ok = false;
        c.unitNumber.trimmed().toInt(&ok);  // as the service reads it
        break;
    }
    case ClientCommand::Unsplittable:
        FUZZ_CHECK(text.startsWith('!') && text.count(',') < 2, text);
        break;
    case ClientCommand::RadioMessage:
        FUZZ_CHECK(!text.startsWith('!') && !(mapping && text.startsWith("?5")), text);
        FUZZ_CHECK(c.message == text, text);
        FUZZ_CHECK(c.unitKey == UnitKeyOf(text), text);
        FUZZ_CHECK(c.unitKey.size() == (text.size() < 3 ? 0 : text.size() == 3 ? 2 : 4), text);
        FUZZ_CHECK(c.unitKey == text.mid(2, 2).toHex().toUpper() || text.size() < 3, text);
        break;
    }

    // The listed form of a command: a space and two uppercase hex digits per byte.
    const QByteArray dump = HexDump(text);
    FUZZ_CHECK(dump.size() == 3 * text.size(), text);
    FUZZ_CHECK(QByteArray::fromHex(dump) == text && dump.toUpper() == dump, text);
    return 0;
}
