#pragma once
#include <QtGlobal>

// Traffic counters shown on the main window and by the console.
struct TrafficCounters {
    static constexpr qint64 WrapAt = 922337203685475LL;
    qint64 TcpRxCount = 0;
    qint64 TcpTxCount = 0;
    qint64 TcpErrorCount = 0;
    qint64 VantorRxCount = 0;
    qint64 VantorTxCount = 0;
    qint64 VantorErrorCount = 0;

    // A counter that has reached the wrap value starts again from 0.
    void wrap()
    {
        for (qint64 *c : {&TcpRxCount, &TcpTxCount, &TcpErrorCount, &VantorRxCount, &VantorTxCount, &VantorErrorCount})
            if (*c >= WrapAt)
                *c = 0;
    }
    void clear() { *this = TrafficCounters{}; }
};
