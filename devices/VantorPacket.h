#pragma once
#include <QByteArray>
#include <optional>

// The six-byte header of a block from a Vantor II unit: byte 2 and 3 the unit number
// (big-endian), byte 4 the packet type. Nothing past the header is interpreted.
struct VantorPacket {
    enum class Kind { Login, Acknowledgement, Data };
    static constexpr int HeaderSize = 6;
    // Longest block a unit may send at once. Units send one short packet at a time; a
    // longer block is refused whole, so no report to the clients and the history grows
    // with what one peer pushes.
    static constexpr qsizetype MaxBlock = 64 * 1024;
    static constexpr char LoginType = 1;
    static constexpr char AcknowledgementType = 2;
    // Byte 4 of a login is rewritten to this before the login is shown to clients.
    static constexpr char ForwardedLoginType = 8;

    Kind kind = Kind::Data;
    qint32 unitNumber = 0;

    // Empty for a block too short to hold a header or longer than MaxBlock.
    static std::optional<VantorPacket> decode(const QByteArray &block);
};

// Frames the server sends to units.
inline const QByteArray kVantorLoginRequest = QByteArray("\x01\x3F\x0D\x0A", 4);
inline const QByteArray kVantorKeepAlive = QByteArray("\x01\x81\x00\x00\x0F\x00\x00", 7);
