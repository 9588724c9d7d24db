/*
 * Builds the two list lines shown for a forwarded packet: its first six bytes as hex, and the text
 * after its first CR.
 */
#include "devices/ReportHeader.h"
#include "core/Conversions.h"

QString ShownHeaderText(const QByteArray &block)
{
    QByteArray text;
    text.reserve(18);
    // A block shorter than six bytes gives fewer hex pairs.
    for (int i = 0; i < 6 && i < block.size(); ++i)
        text += ByteToHex(quint8(block[i])) + ' ';
    return Latin1(text);
}

QByteArray TextAfterFirstCr(const QByteArray &block)
{
    const qsizetype cr = block.indexOf('\r');
    return cr < 0 ? block : block.mid(cr + 1);
}
