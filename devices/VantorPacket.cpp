/*
 * Reads only the header of a Vantor II block, taking any type byte other than login or
 * acknowledgement as data.
 */
#include "devices/VantorPacket.h"

std::optional<VantorPacket> VantorPacket::decode(const QByteArray &block)
{
    if (block.size() < HeaderSize || block.size() > MaxBlock)
        return std::nullopt;
    VantorPacket p;
    // E.g. bytes 01 2C give 1 * 256 + 44 = 300.
    p.unitNumber = qint32(quint8(block[1])) * 256 + quint8(block[2]);
    switch (block[3]) {
    case LoginType: p.kind = Kind::Login; break;
    case AcknowledgementType: p.kind = Kind::Acknowledgement; break;
    default: p.kind = Kind::Data; break;
    }
    return p;
}
