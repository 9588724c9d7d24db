#pragma once
#include <QByteArray>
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
    // A whole card text from a vehicle's card terminal. Placeholder until the card flow
    // exists: does nothing.
    void ProcessCardMessage(const QByteArray &vehicleHex, const QByteArray &cardText,
                            const QByteArray &console, const QByteArray &kind);

    std::array<quint8, 110> CardScrambleTable{};

private:
    ServerCore &core_;
};
