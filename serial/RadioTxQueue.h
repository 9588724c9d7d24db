#pragma once
#include <QByteArray>
#include <array>

// Messages waiting to go out to vehicles over the radio modems: rows 1..500 of unit key,
// message and attempt number. The send step and the acknowledgement belong to the
// radio transmit work.
struct RadioTxRow {
    QByteArray unitKey;
    QByteArray message;
    int attempt = 0;
    // A row without a unit key is free, whatever message it still holds.
    bool empty() const { return unitKey.isEmpty(); }
};

class RadioTxQueue {
public:
    static constexpr int Rows = 500;

    // Puts the message in the first free row; false when all 500 rows are taken.
    bool QueueRadioMessage(const QByteArray &unitKey, const QByteArray &message);
    int count() const;
    RadioTxRow &row(int n) { return rows_[size_t(n)]; }
    const RadioTxRow &row(int n) const { return rows_[size_t(n)]; }

private:
    std::array<RadioTxRow, Rows + 1> rows_;
};
