#pragma once
#include <QByteArray>
#include <optional>

// The five fields a billing line is made of, as 8-bit texts ready to be laid out.
struct BillingFields {
    QByteArray console;    // C: "0".."15"
    QByteArray type;       // M: "B" or "C"
    QByteArray vehicle;    // V: decimal, unpadded
    QByteArray status;     // S: one hex digit (7300) or a decimal number (FleetSync)
    QByteArray timeStamp;  // T: decimal, 0..99
};

// Fields of a 7300 packet (data bytes 1..6, then the two closing characters). Empty when
// the packet is not billed: a byte-1 class of A or B, a byte-4 kind of 1, 3, 4 or 5, or a
// packet too short to hold byte 5.
std::optional<BillingFields> ModemPacketFields(const QByteArray &packet);

enum class FleetSyncBilling {
    Billed,      // fields filled
    NotBilled,   // not a status record ("gE" missing): no line, not a failure
    Unreadable,  // vehicle or status positions hold no number: the caller abandons the record
};

// Fields of a FleetSync/NXDN record as read from the radio (normally ending with ETX).
FleetSyncBilling FleetSyncRecordFields(const QByteArray &record, BillingFields &fields);
