#pragma once
#include <QByteArray>

// Hexadecimal digit texts read as decimal texts. Digits are "0".."9" and capitals "A".."F";
// anything else makes the text unreadable: the result is empty and *ok is set to false.

// One or two digits, the first the high one: "0".."255".
QByteArray HexByteToDecimal(const QByteArray &hex, bool *ok = nullptr);
// Exactly four digits, most significant first: "0".."65535". An empty text gives an empty
// text and counts as read.
QByteArray HexWordToDecimal(const QByteArray &hex, bool *ok = nullptr);
