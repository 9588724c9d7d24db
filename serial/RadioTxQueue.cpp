#include "serial/RadioTxQueue.h"

bool RadioTxQueue::QueueRadioMessage(const QByteArray &unitKey, const QByteArray &message)
{
    for (int n = 1; n <= Rows; ++n) {
        if (rows_[size_t(n)].empty()) {
            rows_[size_t(n)] = RadioTxRow{unitKey, message, 1};
            return true;
        }
    }
    return false;
}

int RadioTxQueue::count() const
{
    int c = 0;
    for (int n = 1; n <= Rows; ++n)
        c += rows_[size_t(n)].empty() ? 0 : 1;
    return c;
}
