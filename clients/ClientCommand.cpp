/*
 * Splits one client arrival into the command it asks for, and renders bytes as hexadecimal for the
 * TCP message list.
 */
#include "clients/ClientCommand.h"
#include "core/Conversions.h"

ClientCommand DecodeClientCommand(const QByteArray &text, bool fromMappingClient)
{
    ClientCommand c;
    // From a Third Party program, "?5" is not a request and goes on as a radio message.
    if (fromMappingClient && text.startsWith("?5")) {
        c.kind = ClientCommand::FormatRequest;
        return c;
    }
    if (text.startsWith('!')) {
        const qsizetype first = text.indexOf(',');
        const qsizetype second = first < 0 ? -1 : text.indexOf(',', first + 1);
        if (second < 0) {
            c.kind = ClientCommand::Unsplittable;
            return c;
        }
        c.kind = ClientCommand::VantorMessage;
        // For "!x,12,HELLO" the commas sit at 2 and 5, giving unit "12" and message "HELLO".
        c.unitNumber = text.mid(first + 1, second - first - 1);
        c.message = text.mid(second + 1);
        return c;
    }
    c.kind = ClientCommand::RadioMessage;
    c.message = text;
    c.unitKey = UnitKeyOf(text);
    return c;
}

QByteArray HexDump(const QByteArray &text)
{
    static const char digits[] = "0123456789ABCDEF";
    // Three bytes per input byte are all written below, so the uninitialised buffer ends fully
    // set.
    QByteArray out(text.size() * 3, Qt::Uninitialized);
    char *o = out.data();
    for (char ch : text) {
        const auto b = quint8(ch);
        *o++ = ' ';
        *o++ = digits[b >> 4];
        *o++ = digits[b & 15];
    }
    return out;
}
