#pragma once
#include <QObject>
#include <array>

class ServerCore;

// Card payments. Placeholder: the payments work fills the card flow and result queue.
class PaymentService : public QObject {
    Q_OBJECT
public:
    explicit PaymentService(ServerCore &core);

    void FillCardScrambleTable();
    void DeliverResultQueueHead();  // Timer1

    std::array<quint8, 110> CardScrambleTable{};

private:
    ServerCore &core_;
};
