/*
 * Carries the port-free protocol rules. MskFrameCollector decides where a frame ends, one
 * character at a time. MskPacket turns a finished frame into hex keys and the texts sent to
 * clients and the history. PositionTextCollector's finished() is checked before each feed().
 */
#include "serial/MskPacket.h"
#include "core/Conversions.h"

bool MskFrameCollector::feed(char c)
{
    ++consumed_;
    if (dead_)
        return false;
    // Eight characters are already held, and feed returned false for the eighth because it was not
    // CR, so no later character can make a frame.
    if (frame_.size() == FrameLength) {
        // Eight characters without CR in eighth place: nothing that follows can match.
        dead_ = true;
        return false;
    }
    frame_.append(c);
    // A CR before the eighth place is kept as ordinary data and does not end the frame.
    return frame_.size() == FrameLength && c == kCR;
}

QByteArray MskPacket::unitKey() const
{
    // Two hex digits per byte: 0x00 and 0x17 give "0017".
    return ByteToHex(byte(2)) + ByteToHex(byte(3));
}

QByteArray MskPacket::hexLine() const
{
    QByteArray line;
    // 17 is six two-digit bytes plus five separating spaces.
    line.reserve(17);
    for (int i = 1; i <= 6; ++i) {
        if (i > 1)
            line.append(' ');
        line.append(ByteToHex(byte(i)));
    }
    return line;
}

QByteArray MskPacket::consoleDigit() const { return ByteToHex(byte(1)).right(1); }
QByteArray MskPacket::kindDigit() const { return ByteToHex(byte(4)).right(1); }

QByteArray MskPacket::plainPayload() const
{
    QByteArray p;
    p.reserve(8);
    // The seventh byte and the frame's CR are dropped, and LF CR are added in their place.
    p.append(frame_.constData(), 6);
    p.append(kLF).append(kCR);
    return p;
}

QByteArray MskPacket::positionPayload(const QByteArray &positionText) const
{
    QByteArray p;
    p.reserve(8 + positionText.size());
    p.append(frame_.constData(), 6);
    p.append(kLF).append(kCR).append(positionText);
    return p;
}

QByteArray MskPacket::positionHistoryText(const QByteArray &positionText) const
{
    QByteArray p;
    p.reserve(8 + PositionTextCollector::HistoryPart + 2);
    p.append(frame_.constData(), 6);
    p.append(kLF).append(kCR);
    p.append(positionText.left(PositionTextCollector::HistoryPart));
    p.append(kLF).append(kCR);
    return p;
}

bool PositionTextCollector::finished() const
{
    // The text is finished once it reaches MaxLength (80) characters.
    if (ended_ || text_.size() > MaxLength - 1)
        return true;
    // A ",," ends the text only after more than ten characters.
    return text_.size() > 10 && text_.contains(",,");
}

void PositionTextCollector::feed(char c)
{
    text_.append(c);
    // A CR or LF ends the text only when it is the 78th character; anywhere else it is kept as
    // text.
    if (text_.size() != LineEndAt)
        return;
    if (c == kLF) {
        dropNext_ = true;
        // The added CR brings the text to 79 characters, so it ends with LF CR like the other
        // payloads.
        text_.append(kCR);
        ended_ = true;
    } else if (c == kCR) {
        ended_ = true;
    }
}

QByteArray PositionTextCollector::result() const
{
    // A text shorter than six characters is also treated as having no result.
    return text_.size() >= 6 && text_[5] == '>' ? text_ : QByteArray();
}
