/*
 * Keeps the radio messages as a fixed table with 1-based rows. highestUsed_ bounds every scan.
 * SendStep transmits row 1 on the connection numbered by its attempt and requeues it as the next
 * attempt in the lowest free row. It then shifts every row up by one. For example, a lone attempt
 * 1 in row 1 goes out on connection 1 and is requeued into row 2 as attempt 2. The shift then
 * moves it back to row 1.
 */
#include "serial/RadioTxQueue.h"
#include <algorithm>

int RadioTxQueue::lowestFreeRow() const
{
    for (int n = 1; n <= Rows; ++n)
        if (rows_[size_t(n)].empty())
            return n;
    // 0 means all 500 rows are taken.
    return 0;
}

bool RadioTxQueue::QueueRadioMessage(const QByteArray &unitKey, const QByteArray &message)
{
    // Row 0 is never used, so 0 here means the message was refused.
    const int n = unitKey.isEmpty() ? 0 : lowestFreeRow();
    if (n == 0)
        return false;
    rows_[size_t(n)] = RadioTxRow{unitKey, message, 1};
    highestUsed_ = std::max(highestUsed_, n);
    return true;
}

void RadioTxQueue::SendStep()
{
    if (!rows_[1].empty()) {
        // Copies: the attempt re-queues into this same table.
        const RadioTxRow head = rows_[1];
        TransmitRadioMessage(head.unitKey, head.message, head.attempt);
    }
    // Every row moves up, free or not, so a freed row in the middle leaves at the head.
    // Rows above the highest used one are free already: moving them changes nothing.
    if (highestUsed_ >= 1) {
        // With highestUsed_ 3, rows 2..3 become rows 1..2, row 3 is cleared and highestUsed_ drops
        // to 2.
        std::move(rows_.begin() + 2, rows_.begin() + highestUsed_ + 1, rows_.begin() + 1);
        rows_[size_t(highestUsed_)] = RadioTxRow{};
        --highestUsed_;
    }
}

void RadioTxQueue::TransmitRadioMessage(const QByteArray &unitKey, const QByteArray &message, int attempt)
{
    const int k = attempt;
    // An attempt number outside 1..16, or a missing callback, writes nothing but still leads to
    // the requeue.
    if (k >= 1 && k <= 16 && isTransmitter && writeToPort && isTransmitter(k))
        writeToPort(k, message);
    RequeueRadioMessage(message, unitKey, attempt);
}

void RadioTxQueue::RequeueRadioMessage(const QByteArray &message, const QByteArray &unitKey, int attempt)
{
    const int n = lowestFreeRow();
    // Attempt 8 (LastAttempt) is never requeued.
    if (attempt >= LastAttempt || n == 0)
        return;
    rows_[size_t(n)] = RadioTxRow{unitKey, message, attempt + 1};
    highestUsed_ = std::max(highestUsed_, n);
}

void RadioTxQueue::AcknowledgeRadioMessage(const QByteArray &unitKey)
{
    if (unitKey.isEmpty())
        return;
    // Scans from the highest row down and frees only the first match; other rows for the same
    // vehicle keep waiting.
    for (int n = highestUsed_; n >= 1; --n) {
        if (rows_[size_t(n)].unitKey == unitKey) {
            // highestUsed_ is not lowered here, so the freed row leaves through the shift in
            // SendStep.
            rows_[size_t(n)] = RadioTxRow{};
            return;
        }
    }
}

int RadioTxQueue::count() const
{
    int c = 0;
    for (int n = 1; n <= highestUsed_; ++n)
        c += rows_[size_t(n)].empty() ? 0 : 1;
    return c;
}

void RadioTxQueue::clear()
{
    rows_.fill(RadioTxRow{});
    highestUsed_ = 0;
}
