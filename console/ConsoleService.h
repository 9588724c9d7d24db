#pragma once
#include <QByteArray>
#include <QObject>

class ServerCore;

// The technician's plain-text console on its own port.
// Placeholder: the console work fills the listener and the interpreter.
class ConsoleService : public QObject {
    Q_OBJECT
public:
    explicit ConsoleService(ServerCore &core);

    // Sends the text followed by CR LF to every open console.
    void EchoToConsoles(const QByteArray &text);

    bool EchoSerial = false;
    bool EchoTcp = false;
    bool EchoVantor = false;

private:
    ServerCore &core_;
};
