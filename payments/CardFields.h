#pragma once
#include <QByteArray>
#include <array>

// The pieces of a card message from a vehicle's terminal. All text is 8-bit, one
// character per byte. Nothing here keeps or shows card data; callers hold it only for
// the length of one request.

// The n-th field (n from 1) of text split at delimiter: the characters after the
// (n-1)-th delimiter up to the n-th. A field must be followed by its delimiter to be
// found; otherwise, or for n below 1, the result is empty.
QByteArray DelimitedField(const QByteArray &text, int n, char delimiter);

using ScrambleTable = std::array<quint8, 110>;
// Character i is combined (exclusive or) with entry i; the table covers 110 characters,
// and a longer text is cut to them (callers refuse such texts first).
QByteArray DescrambleCardData(const QByteArray &text, const ScrambleTable &table);

// Leading and trailing spaces removed (only spaces: a scrambled text may hold any byte).
QByteArray TrimSpaces(const QByteArray &text);

// The sum of the two characters' codes as decimal text ("AB" gives "131"); empty when
// the text holds fewer than two characters.
QByteArray SequenceOf(const QByteArray &twoCharacters);

// The values an unscrambled swipe text carries at its fixed positions.
struct SwipeData {
    QByteArray track;      // 1..79, trimmed
    QByteArray reference;  // 81..96, trimmed, "0" when empty
    QByteArray amount;     // 97..102 as "0012.34"; empty when fewer than two digits arrived
    QByteArray sequence;   // 103..104 summed
};
SwipeData ParseSwipe(const QByteArray &unscrambled);

// The card as its track gives it. Character 2 is the format letter: "M" for a keyed
// card, anything else is read as swiped.
struct TrackCard {
    QByteArray letter;  // the format letter itself
    bool keyed = false;
    QByteArray number;  // between the format letter and the first "^"
    QByteArray expiry;  // swiped: 4 after the second "^"; keyed: 4 from 3 after the first "^"
};
TrackCard CardOfTrack(const QByteArray &track);

// Twelve "x" and the number's last four characters: the only form a card number is shown
// or stored in.
QByteArray MaskedCardNumber(const QByteArray &number);
