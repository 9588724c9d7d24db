#pragma once
#include <QByteArray>
#include <array>
#include <functional>

// One waiting radio message: the vehicle it is for, the bytes to write and the number of
// its next attempt, which is also the connection that attempt uses.
struct RadioTxRow {
    QByteArray unitKey;  // empty marks a free row
    QByteArray message;
    int attempt = 0;
    bool empty() const { return unitKey.isEmpty(); }
};

// Messages waiting to go out to vehicles through the transmitting 7300 modems: rows
// 1..500. Each message is offered through connections 1 to 8 in turn, one attempt per
// pass through the queue, until a report from its vehicle acknowledges it or its eighth
// attempt is made. A full queue drops what does not fit, silently.
class RadioTxQueue {
public:
    static constexpr int Rows = 500;
    static constexpr int LastAttempt = 8;

    // Whether connection k transmits radio messages, and the write to its port (a
    // failing write is ignored). Set by the owner; without them nothing is written.
    std::function<bool(int k)> isTransmitter;
    std::function<void(int k, const QByteArray &bytes)> writeToPort;

    // Into the lowest free row as attempt 1; false (and dropped) when every row is taken.
    // A message without a unit key could never be told apart from a free row: refused.
    bool QueueRadioMessage(const QByteArray &unitKey, const QByteArray &message);

    // One tick of tmr_TX_Q: attempt row 1, then every row moves up by one.
    void SendStep();
    void TransmitRadioMessage(const QByteArray &unitKey, const QByteArray &message, int attempt);
    // The next attempt behind everything already waiting; after the last one, dropped.
    void RequeueRadioMessage(const QByteArray &message, const QByteArray &unitKey, int attempt);
    // Frees the most recently queued row for the vehicle; an empty key changes nothing.
    void AcknowledgeRadioMessage(const QByteArray &unitKey);

    int count() const;
    const RadioTxRow &row(int n) const { return rows_[size_t(n)]; }
    void clear();

private:
    int lowestFreeRow() const;
    std::array<RadioTxRow, Rows + 1> rows_;  // row 0 unused
    int highestUsed_ = 0;                     // rows above it are all free
};
