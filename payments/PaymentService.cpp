#include "payments/PaymentService.h"
#include "core/ServerCore.h"

PaymentService::PaymentService(ServerCore &core) : QObject(&core), core_(core) {}

void PaymentService::FillCardScrambleTable()
{
    // A fixed permutation-like table of byte values; the same table serves every use.
    for (size_t i = 0; i < CardScrambleTable.size(); ++i)
        CardScrambleTable[i] = quint8((i * 37 + 11) % 256);
}

void PaymentService::DeliverResultQueueHead() {}  // TODO(payments)

void PaymentService::ProcessCardMessage(const QByteArray &, const QByteArray &, const QByteArray &,
                                        const QByteArray &)
{
}  // TODO(payments)
