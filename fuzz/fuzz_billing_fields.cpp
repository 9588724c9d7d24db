// The billing readers: the fields of a 7300 packet and of a FleetSync/NXDN record, laid
// out in every billing layout, and the hexadecimal digit readers. The whole input is read
// both as a packet and as a record.
#include "FuzzKit.h"
#include "billing/BillingFields.h"
#include "billing/BillingLayouts.h"
#include "billing/HexDecimal.h"

namespace {

QByteArray Packet(quint8 b1, quint8 b2, quint8 b3, quint8 b4, quint8 b5)
{
    const char bytes[8] = {char(b1), char(b2), char(b3), char(b4), char(b5), 0x00, 0x20, 0x0D};
    return QByteArray(bytes, 8);
}

QByteArray FleetRecord(const QByteArray &vehicle, const QByteArray &status)
{
    return "\x02gE1" + vehicle + "000000" + status + "\x03";
}

QList<QByteArray> Seeds()
{
    return {
        Packet(0x01, 0x00, 0x17, 0x74, 0x07),
        Packet(0x01, 0x00, 0x17, 0x70, 0x07),
        Packet(0x01, 0xFF, 0xFF, 0x7F, 0xFF),
        Packet(0xA1, 0x00, 0x17, 0x74, 0x07),
        Packet(0x01, 0x00, 0x17, 0x54, 0x07),
        Packet(0x01, 0x00, 0x17, 0x74, 0x07).left(4),
        FleetRecord("00123", "005"),
        FleetRecord("012.7", "  9"),
        FleetRecord("-0012", "+12"),
        QByteArray("\x02gE100123000000") + "05",
        QByteArray("\x02GE100123000000005\x03"),
        FleetRecord("00A23", "005"),
        QByteArray("\x02gE100123000000") + "05\x03",
        FleetRecord("00123", "   "),
        "FF", "0A", "ABCD", "12345", "a0",
    };
}

// A line is its fields and one terminator: nothing a peer sent can end it early. The
// layout (-1..14, two of them outside the list) comes from the input's last byte, so each
// input lays out one line and stays quick.
void CheckLine(const BillingFields &fields, const QByteArray &input)
{
    const int layout = quint8(input.back()) % (BillingLayoutCount + 2) - 1;
    const QByteArray line = BillingLine(layout, fields);
    if (layout < 0 || layout >= BillingLayoutCount) {
        FUZZ_CHECK(line.isEmpty(), input);
        return;
    }
    const qsizetype end = line.endsWith("\r\n") || line.endsWith("\n\r") ? 2 : line.endsWith('\r') ? 1 : 0;
    FUZZ_CHECK(end > 0, input);
    const QByteArray body = line.left(line.size() - end);
    FUZZ_CHECK(!body.isEmpty() && !body.contains('\r') && !body.contains('\n'), input);
}

bool Number(const QByteArray &text, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok && v >= low && v <= high && QByteArray::number(v) == text;
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzkit::Bytes(data, size);

    if (const std::optional<BillingFields> f = ModemPacketFields(input)) {
        FUZZ_CHECK(input.size() >= 5, input);
        FUZZ_CHECK(Number(f->console, 0, 15) && Number(f->vehicle, 0, 65535) && Number(f->timeStamp, 0, 99), input);
        FUZZ_CHECK((f->type == "B" && f->status == "D") || (f->type == "C" && f->status.size() == 1), input);
        CheckLine(*f, input);
    }

    BillingFields record;
    switch (FleetSyncRecordFields(input, record)) {
    case FleetSyncBilling::Billed:
        FUZZ_CHECK(input.mid(1, 2) == "gE", input);
        FUZZ_CHECK(Number(record.vehicle, -9999, 99999) && Number(record.status, -99, 999), input);
        CheckLine(record, input);
        break;
    case FleetSyncBilling::NotBilled:
        FUZZ_CHECK(input.mid(1, 2) != "gE", input);
        break;
    case FleetSyncBilling::Unreadable:
        FUZZ_CHECK(input.mid(1, 2) == "gE", input);
        break;
    }

    // The digit readers on the first characters of the input.
    for (int n = 0; n <= 5 && n <= input.size(); ++n) {
        const QByteArray digits = input.left(n);
        bool ok = false;
        const QByteArray byte = HexByteToDecimal(digits, &ok);
        FUZZ_CHECK(ok ? Number(byte, 0, 255) && (n == 1 || n == 2) : byte.isEmpty(), digits);
        const QByteArray word = HexWordToDecimal(digits, &ok);
        FUZZ_CHECK(ok ? (n == 0 ? word.isEmpty() : Number(word, 0, 65535) && n == 4) : word.isEmpty(), digits);
        if (ok && n == 4)
            FUZZ_CHECK(word.toInt() == digits.toInt(nullptr, 16), digits);
    }
    return 0;
}
