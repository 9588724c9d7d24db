#pragma once
#include <QByteArray>

// The pieces of the 7300 modem protocol that need no port: framing, the packet's fields
// and the texts one report becomes, and the rules that end a position or card text.

inline constexpr char kCR = '\r';
inline constexpr char kLF = '\n';

// Collects one MSK frame character by character: eight characters with CR eighth.
// Once more than eight have arrived without a match the frame can never complete: the
// rest is only counted (the buffer never grows past eight) and dropped by the caller
// when the port runs empty.
class MskFrameCollector {
public:
    static constexpr int FrameLength = 8;
    // True when this character completed a frame.
    bool feed(char c);
    bool isEmpty() const { return frame_.isEmpty(); }
    bool isDead() const { return dead_; }
    int consumed() const { return consumed_; }
    const QByteArray &frame() const { return frame_; }

private:
    QByteArray frame_;
    bool dead_ = false;
    int consumed_ = 0;
};

// One complete frame: six data bytes, an unused seventh byte and CR.
class MskPacket {
public:
    enum Kind { CardKind = 8, PositionKind = 5, MaybePositionKind = 1 };
    static constexpr quint8 PositionFollows = 64;  // '@' in byte 6 of a kind 1 packet

    explicit MskPacket(const QByteArray &frame) : frame_(frame) {}

    // Data byte 1..6 (1-based, as the modem documents them).
    quint8 byte(int i) const { return quint8(frame_[i - 1]); }
    int kind() const { return byte(4) >> 4; }
    bool isCard() const { return kind() == CardKind; }
    bool hasPositionText() const
    {
        return kind() == PositionKind || (kind() == MaybePositionKind && byte(6) == PositionFollows);
    }
    bool isPositionReport() const { return kind() == PositionKind || kind() == MaybePositionKind; }
    int cardLength() const { return byte(6); }

    QByteArray unitKey() const;       // "0017"
    QByteArray hexLine() const;       // "0A 00 17 74 07 00"
    QByteArray consoleDigit() const;  // low four bits of byte 1, one hex digit
    QByteArray kindDigit() const;     // low four bits of byte 4, one hex digit
    const QByteArray &frame() const { return frame_; }

    // Six data bytes, LF, CR: what clients and the history get of a report.
    QByteArray plainPayload() const;
    // The plain payload followed by the position text (clients).
    QByteArray positionPayload(const QByteArray &positionText) const;
    // The plain payload, at most 77 characters of the position text, LF, CR (history).
    QByteArray positionHistoryText(const QByteArray &positionText) const;

private:
    QByteArray frame_;
};

// The rules that end a position text. Between the checks the reader takes one character
// at a time from the port; the text never exceeds MaxLength characters.
class PositionTextCollector {
public:
    static constexpr int MaxLength = 80;
    static constexpr int LineEndAt = 78;
    static constexpr int HistoryPart = 77;

    // Checked before each character is read.
    bool finished() const;
    void feed(char c);
    // After an LF in 78th place the character that follows it on the port is dropped.
    bool wantsDroppedCharacter() const { return dropNext_; }
    void droppedCharacterTaken() { dropNext_ = false; }
    const QByteArray &text() const { return text_; }
    // The text when its sixth character is ">", otherwise empty.
    QByteArray result() const;

private:
    QByteArray text_;
    bool ended_ = false;
    bool dropNext_ = false;
};

// A card text of the announced length; a length of 0 still takes one character.
class CardTextCollector {
public:
    explicit CardTextCollector(int length) : length_(length) {}
    bool finished() const { return text_.size() >= qMax(length_, 1); }
    void feed(char c) { text_.append(c); }
    const QByteArray &text() const { return text_; }

private:
    int length_;
    QByteArray text_;
};

// The only form of a card text that may be shown or stored: its length in "x"s.
inline QByteArray MaskedCardText(const QByteArray &cardText) { return QByteArray(cardText.size(), 'x'); }
