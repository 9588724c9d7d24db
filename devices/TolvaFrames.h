#pragma once
#include <QByteArray>
#include <QList>

// What one arrival from a Tolva modem holds. A block starting with STX carries raw
// FleetSync frames, each up to and including its ETX; a block starting with "!" carries
// them in printable form, each up to and including "%" or "~"; anything else is one
// 7300 modem packet.
struct TolvaBlock {
    enum class Kind { RawFrames, PrintableFrames, ModemPacket };
    Kind kind = Kind::ModemPacket;
    QList<QByteArray> frames;  // raw frames (STX ... ETX), ready for the FleetSync clients
    bool incomplete = false;   // the rest of the block lacked an end mark and was dropped
};

// Longest arrival a modem may send. A modem sends a few frames or one packet at a time;
// a longer arrival is refused whole with the failure line, so no list of frames and no
// report to the clients and the history can grow with what one peer pushes.
constexpr qsizetype kMaxTolvaBlock = 64 * 1024;

TolvaBlock SplitTolvaBlock(const QByteArray &block);

// "!ABC%" becomes 02 41 42 43 03: the first and last character give way to STX and ETX.
// A frame of one character ("%" alone) gives the empty frame 02 03.
QByteArray PrintableToRaw(const QByteArray &frame);
