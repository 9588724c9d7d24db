#pragma once

// The changes the modem dialog makes to one 7300 modem, each sent as its command.
enum class ModemChange {
    Speed,       // "1200" or "2400"
    Console,     // "1".."15"
    RadioType,   // "Trunking" or "Conv."
    PttDelay,    // the delay list's position counting from 1 ("12" for 1.2 s)
    CorPolarity, // "HI" or "LO"; sent only to an open port
    AirPolarity, // "HI" or "LO"; sent only to an open port
    Validate,    // "1" ticked, "0" not; sent only to an open port
    EncodeTone,  // start the MSK test tone; sent only to an open port, nothing stored
    StopTone,    // end it; sent only to an open port, nothing stored
};
