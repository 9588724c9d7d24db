// One block from a Vantor II unit: the six-byte header (unit number, packet type), the
// forwarded login's rewritten type, and the header and text lines the block is listed as.
#include "FuzzKit.h"
#include "devices/ReportHeader.h"
#include "devices/VantorPacket.h"

namespace {

QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(char(v));
    return b;
}

QList<QByteArray> Seeds()
{
    return {
        B({0, 2, 1, 1, 0, 0}),
        B({0xFF, 0, 1, 2, 0xFF, 0xFF}),
        B({0, 0xFF, 0xFE, 0x80, 0, 0}),
        B({0, 0, 0, 0, 0, 0}),
        B({0, 0, 7, 8, 0, 0, '\r', 'x'}),
        B({0, 2, 1, 1, 0}),
        B({0, 2, 1, 0x41, 0xAB, 0x0F}) + "\rHELLO",
        B({0x0D, 2, 3, 4, 5, 6}) + "a\rb",
        B({1, 2, 3, 4, 5, 6, 0x0D}),
    };
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray block = fuzzkit::Bytes(data, size);  // a login's rewrite detaches a copy
    const std::optional<VantorPacket> packet = VantorPacket::decode(block);
    FUZZ_CHECK(packet.has_value() == (block.size() >= VantorPacket::HeaderSize), block);
    if (!packet)
        return 0;
    FUZZ_CHECK(packet->unitNumber == quint8(block[1]) * 256 + quint8(block[2]), block);
    const VantorPacket::Kind expected = block[3] == VantorPacket::LoginType ? VantorPacket::Kind::Login
        : block[3] == VantorPacket::AcknowledgementType                    ? VantorPacket::Kind::Acknowledgement
                                                                           : VantorPacket::Kind::Data;
    FUZZ_CHECK(packet->kind == expected, block);
    if (packet->kind == VantorPacket::Kind::Login) {
        block[3] = VantorPacket::ForwardedLoginType;  // as the server forwards a login
        FUZZ_CHECK(VantorPacket::decode(block)->kind == VantorPacket::Kind::Data, block);
    }

    const QString header = ShownHeaderText(block);
    FUZZ_CHECK(header.size() == 18 && header == QString::fromLatin1(block.left(6).toHex(' ').toUpper() + ' '), block);
    const QByteArray rest = TextAfterFirstCr(block);
    FUZZ_CHECK(block.endsWith(rest), block);
    const qsizetype cut = block.size() - rest.size();
    FUZZ_CHECK(cut == 0 ? !block.contains('\r') : block.indexOf('\r') == cut - 1, block);
    return 0;
}
