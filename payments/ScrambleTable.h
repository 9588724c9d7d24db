#pragma once
#include "payments/CardFields.h"
#include <QString>
#include <optional>

// The table the vehicles' card terminals scramble card texts with. It is an installation
// constant: [Gateway] Card_Scramble_Table holds the 110 values as two hexadecimal digits
// each, entry 1 first, with optional spaces or commas between them.
ScrambleTable DefaultScrambleTable();
// The table a setting names; nullopt when it does not give exactly 110 values.
std::optional<ScrambleTable> ParseScrambleTable(const QString &text);
QString ScrambleTableText(const ScrambleTable &table);
