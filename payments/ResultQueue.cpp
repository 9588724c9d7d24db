/*
 * Holds gateway answers in a fixed array of rows and builds the radio message for the one being
 * sent. QueueResult fills the lowest free row and RemoveQueuedResult frees a row in place.
 * TakeHeadForSending counts the head down and, once it is spent or free, shifts every row up by
 * one, so a row freed in the middle stays as a gap until it reaches the head. BuildResultReply
 * turns a row's answer into the terminal's byte message.
 */
#include "payments/ResultQueue.h"
#include "billing/HexDecimal.h"
#include "core/Conversions.h"
#include "payments/CardFields.h"
#include "payments/ResponseText.h"
#include <QLocale>

bool ResultQueue::QueueResult(const QByteArray &answer, const QByteArray &vehicle, const QByteArray &sequence,
                              const QByteArray &reference, const QByteArray &console)
{
    if (answer.isEmpty())
        return false;  // an empty answer would read as a free row
    // Gaps left by removals are refilled, so a new answer can sit ahead of older ones.
    for (int n = 1; n <= Rows; ++n) {
        Row &r = rows_[size_t(n)];
        if (r.isFree()) {
            r = Row{answer, vehicle, sequence, reference, console, Sends};
            return true;
        }
    }
    return false;
}

void ResultQueue::RemoveQueuedResult(const QByteArray &vehicle)
{
    // Only one row is freed per call, scanning from row 500 down.
    for (int n = Rows; n >= 1; --n) {
        Row &r = rows_[size_t(n)];
        if (!r.isFree() && r.vehicle == vehicle) {
            r = Row{};
            return;
        }
    }
}

void ResultQueue::removeHead()
{
    // Each row moves one place toward row 1, and row 500 is cleared.
    for (int n = 1; n < Rows; ++n)
        rows_[size_t(n)] = std::move(rows_[size_t(n + 1)]);
    rows_[Rows] = Row{};
}

std::optional<ResultQueue::Row> ResultQueue::TakeHeadForSending()
{
    Row &head = rows_[1];
    // A free head, left by RemoveQueuedResult, is dropped without sending so the next row moves
    // up.
    if (head.isFree()) {
        removeHead();
        return std::nullopt;
    }
    // With Sends at 3 a row goes out on three calls, with 2, 1 and 0 left, and leaves on the
    // third.
    --head.sendsLeft;
    Row sent = head;
    if (head.sendsLeft <= 0)
        removeHead();
    return sent;
}

int ResultQueue::usedRows() const
{
    int used = 0;
    for (int n = 1; n <= Rows; ++n)
        used += rows_[size_t(n)].isFree() ? 0 : 1;
    return used;
}

namespace {
// A conversion that fails gives 0 for that byte.
char ByteOfHex(const QByteArray &hex)
{
    bool ok = false;
    const int v = HexByteToDecimal(hex, &ok).toInt();
    return ok ? char(v) : char(0);
}
}  // namespace

QByteArray BuildResultReply(const QByteArray &answer, const QByteArray &vehicle, const QByteArray &sequence,
                            const QByteArray &reference, const QByteArray &console, const QDateTime &now)
{
    auto field = [&](int n) { return DelimitedField(answer, n, '|'); };
    bool isNumber = false;
    // A numeric reason code picks the table text; otherwise the fourth field is shown as it
    // stands.
    const qint64 reason = field(3).trimmed().toLongLong(&isNumber);
    const QByteArray display = isNumber ? ResponseDisplayText(reason) : field(4);
    bool seqOk = false;
    const int seq = sequence.toInt(&seqOk);
    // A sequence that is not a number or lies outside 0..255 gives no character.
    const QByteArray seqChar = seqOk && seq >= 0 && seq <= 255 ? QByteArray(1, char(seq)) : QByteArray();

    QByteArray text = field(2);
    for (const QByteArray &f : {display, reference, QLocale::c().toString(now, QStringLiteral("MM/dd/yy")).toLatin1(),
                                QLocale::c().toString(now, QStringLiteral("hh:mm AP")).toLatin1(), field(5),
                                ZeroPadded(field(8), 5), seqChar})
        text.append('^').append(f);
    // The length travels in one byte: a longer text (only a malformed answer makes one)
    // is cut so that the length and the text still agree.
    text.truncate(255);

    bool vehicleOk = false;
    const int number = vehicle.toInt(&vehicleOk);
    // Vehicle 300 gives "12C", padded to "012C", and the two bytes 0x01 and 0x2C; a vehicle
    // outside 0..0xFFFF gives two zero bytes.
    const QByteArray hex = vehicleOk && number >= 0 && number <= 0xFFFF ? ZeroPadded(QByteArray::number(number, 16).toUpper(), 4)
                                                                        : QByteArray();
    QByteArray message;
    message.reserve(7 + text.size());
    message.append(char(1));
    // A console digit of 3 gives "83" and the byte 0x83.
    message.append(ByteOfHex("8" + console));
    message.append(hex.isEmpty() ? char(0) : ByteOfHex(hex.left(2)));
    message.append(hex.isEmpty() ? char(0) : ByteOfHex(hex.mid(2, 2)));
    message.append(char(0xE0));
    message.append(char(0));
    message.append(char(text.size()));
    message.append(text);
    return message;
}
