#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <array>

// The console's commands, in the order they are matched.
enum class ConsoleCommand {
    Errors,
    Ver,
    Help,
    VantorOn,
    VantorOff,
    TcpOn,
    TcpOff,
    Rs232On,
    Rs232Off,
    RerouteOn,
    RerouteOff,
    Buffers,
    Stats,
    Unknown,
};

// What the console echoes while a switch is on. All off at start; never stored.
struct ConsoleSwitches {
    bool EchoSerial = false;
    bool EchoTcp = false;
    bool EchoVantor = false;
    bool Reroute = false;  // kept for the command set; nothing reads it
};

// The figures "ver", "buffers" and "stats" report, gathered by the caller.
struct ConsoleFigures {
    QByteArray version;  // "major.minor.revision"
    std::array<qint64, 9> receiveGauge{};  // serial connections 1..8; [0] unused
    qint64 vantorActive = 0;
    qint64 vantorErrors = 0;
    qint64 vantorRx = 0;
    qint64 vantorTx = 0;
    qint64 vantorFailed = 0;
    qint64 tcpActive = 0;
    qint64 tcpErrors = 0;
    qint64 tcpRx = 0;
    qint64 tcpTx = 0;
    qint64 tcpFailed = 0;
};

// The command in a buffer that opened with Ctrl-P: the text from its third byte on is
// compared with each command word over the word's length, first match wins, so
// "helpme" is "help" and "version" is "ver". Case matters.
ConsoleCommand MatchConsoleCommand(const QByteArray &buffer);

// The reply to a command: its lines, each ended by CR LF.
QByteArray ConsoleReply(ConsoleCommand command, const ConsoleFigures &figures);

// Turns a switch on or off for the "=on"/"=off" commands; other commands change nothing.
void ApplyConsoleCommand(ConsoleCommand command, ConsoleSwitches &switches);

// Every switch off, as ESC does.
inline void AllEchoesOff(ConsoleSwitches &switches) { switches = ConsoleSwitches{}; }
