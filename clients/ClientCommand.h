#pragma once
#include <QByteArray>

// What one data arrival from a mapping client or Third Party program asks for. One
// arrival is one command, whatever it holds: there is no line framing on the way in.
struct ClientCommand {
    // A command longer than this is refused: nothing is sent, queued, listed or counted.
    static constexpr qsizetype MaxBytes = 4096;

    enum Kind {
        FormatRequest,  // "?5": stamped report lines from now on (mapping clients only)
        VantorMessage,  // "!" field, unit number, message: straight to one Vantor II unit
        RadioMessage,   // anything else: queued for the radio modems
        Unsplittable,   // "!" without two commas: nothing can be done with it
    };
    Kind kind = RadioMessage;
    QByteArray unitNumber;  // VantorMessage: the decimal text between the first two commas
    QByteArray message;     // VantorMessage: all after the second comma; RadioMessage: all
    QByteArray unitKey;     // RadioMessage: UnitKeyOf the whole text
};

ClientCommand DecodeClientCommand(const QByteArray &text, bool fromMappingClient);

// " 48 69" for "Hi": a space and two uppercase hexadecimal digits per byte.
QByteArray HexDump(const QByteArray &text);
