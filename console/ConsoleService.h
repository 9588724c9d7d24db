#pragma once
#include "console/ConsoleCommandBuffer.h"
#include "console/ConsoleInterpreter.h"
#include "core/Links.h"
#include <QByteArray>
#include <QObject>
#include <vector>

class CoreState;

// The technician's plain-text console on LocalSocket. Every console shares one command
// buffer, and every reply and echo goes to all of them. The switches (EchoSerial,
// EchoTcp, EchoVantor, Reroute) are read by the subsystems that echo their traffic.
class ConsoleService : public QObject, public ConsoleSwitches, public EchoLink {
    Q_OBJECT
public:
    // Connection numbers at or above this are refused: at most 50 consoles at a time.
    static constexpr int RefusalBound = 51;
    // Elements that echoes and replies go to.
    static constexpr int LastElement = 500;
    // Received bytes held for one console before they are read.
    static constexpr qint64 ReadChunk = 4096;

    explicit ConsoleService(CoreState &core);

    // Sends the text, cut like an activity-list line (CutLine), followed by CR LF to every
    // open console.
    void EchoToConsoles(const QByteArray &text) override;
    bool echoes(Traffic traffic) const override;

    const ConsoleCommandBuffer &commandBuffer() const { return buffer_; }

    // The figures "ver", "buffers" and "stats" report, as they stand now.
    ConsoleFigures currentFigures() const;
    // What the receive gauge of serial connection n shows: the bytes waiting on its port,
    // 0..100.
    qint64 ReceiveGaugeValue(int n) const;

    // The serial gauges the figures show; set by the server.
    SerialPortsLink *serialPorts = nullptr;

private:
    void onConnectionRequest(quintptr requestId);
    void onDataArrival(int n);
    void onClosed(int n);
    // Sends bytes as they are to every open console; a failed send skips that console.
    void sendToConsoles(const QByteArray &bytes);

    CoreState &core_;
    ConsoleCommandBuffer buffer_;
    std::vector<int> open_;  // accepted console elements, ascending
};
