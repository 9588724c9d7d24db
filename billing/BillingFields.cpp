#include "billing/BillingFields.h"

std::optional<BillingFields> ModemPacketFields(const QByteArray &packet)
{
    if (packet.size() < 5)
        return std::nullopt;
    const auto byte = [&](int n) { return quint8(packet[n - 1]); };
    const int packetClass = byte(1) >> 4;
    const int kind = byte(4) >> 4;
    if (packetClass == 0xA || packetClass == 0xB || kind == 1 || kind == 3 || kind == 4 || kind == 5)
        return std::nullopt;

    static const char hexDigits[] = "0123456789ABCDEF";
    BillingFields f;
    f.console = QByteArray::number(byte(1) & 0x0F);
    f.vehicle = QByteArray::number((byte(2) << 8) | byte(3));
    f.timeStamp = QByteArray::number(qMin<int>(byte(5), 99));
    const int status = byte(4) & 0x0F;
    if (status == 0) {
        // The billing systems read a status 0 as a type-B report with status D.
        f.status = QByteArrayLiteral("D");
        f.type = QByteArrayLiteral("B");
    } else {
        f.status = QByteArray(1, hexDigits[status]);
        f.type = QByteArrayLiteral("C");
    }
    return f;
}

namespace {

// Characters from 1-based position `from`, at most `count` of them (empty past the end).
QByteArray Mid(const QByteArray &text, int from, int count)
{
    return from - 1 < text.size() ? text.mid(from - 1, count) : QByteArray();
}

// A decimal number (spaces around it, a sign and a fraction allowed) truncated toward
// zero; nothing when the text is not one.
std::optional<qint64> TruncatedNumber(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    qint64 whole = 0;
    int digits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits)
        whole = whole * 10 + (t[i] - '0');
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            ++digits;
    if (digits == 0 || i != t.size())
        return std::nullopt;
    return negative ? -whole : whole;
}

}  // namespace

FleetSyncBilling FleetSyncRecordFields(const QByteArray &record, BillingFields &fields)
{
    if (Mid(record, 2, 2) != "gE")
        return FleetSyncBilling::NotBilled;
    const auto vehicle = TruncatedNumber(Mid(record, 5, 5));
    const auto status = TruncatedNumber(Mid(record, 16, 3));
    if (!vehicle || !status)
        return FleetSyncBilling::Unreadable;
    fields.console = QByteArrayLiteral("1");
    fields.type = QByteArrayLiteral("C");
    fields.vehicle = QByteArray::number(*vehicle);
    fields.status = QByteArray::number(*status);
    fields.timeStamp = QByteArrayLiteral("0");
    return FleetSyncBilling::Billed;
}
