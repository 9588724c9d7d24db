/*
 * Turns a collected console command into a command value, its reply text and its switch change.
 * MatchConsoleCommand walks a fixed word table in order and returns the first word the text starts
 * with. ConsoleReply builds CR LF ended lines from figures the caller gathered, and
 * ApplyConsoleCommand flips the echo switches. The three share no state, so a caller can match
 * once, then reply and apply in either order.
 */
#include "console/ConsoleInterpreter.h"

namespace {

struct Word {
    const char *text;
    ConsoleCommand command;
};

// Matched in this order. Each word is compared over its own length only, which is what
// keeps "vantor=off" from being taken for "vantor=on" (they differ in their ninth byte).
constexpr Word kWords[] = {
    {"errors", ConsoleCommand::Errors},
    {"ver", ConsoleCommand::Ver},
    {"help", ConsoleCommand::Help},
    {"vantor=on", ConsoleCommand::VantorOn},
    {"vantor=off", ConsoleCommand::VantorOff},
    {"tcp=on", ConsoleCommand::TcpOn},
    {"tcp=off", ConsoleCommand::TcpOff},
    {"rs232=on", ConsoleCommand::Rs232On},
    {"rs232=off", ConsoleCommand::Rs232Off},
    {"reroute=on", ConsoleCommand::RerouteOn},
    {"reroute=off", ConsoleCommand::RerouteOff},
    {"buffers", ConsoleCommand::Buffers},
    {"stats", ConsoleCommand::Stats},
};

// With empty text this adds just CR LF, the blank line most replies open with.
void Line(QByteArray &out, const QByteArray &text)
{
    out += text;
    out += "\r\n";
}

// Label, decimal value, CR LF: "Vantor RX Count = " with 42 gives "Vantor RX Count = 42\r\n".
void Figure(QByteArray &out, const char *label, qint64 value)
{
    out += label;
    out += QByteArray::number(value);
    out += "\r\n";
}

}  // namespace

ConsoleCommand MatchConsoleCommand(const QByteArray &buffer)
{
    // The first two bytes are the doubled Ctrl-P.
    const QByteArrayView text = QByteArrayView(buffer).sliced(qMin<qsizetype>(2, buffer.size()));
    // Text after a word is ignored: DLE DLE "stats now" fails every earlier word and matches
    // "stats".
    for (const Word &w : kWords)
        if (text.startsWith(QByteArrayView(w.text)))
            return w.command;
    return ConsoleCommand::Unknown;
}

QByteArray ConsoleReply(ConsoleCommand command, const ConsoleFigures &f)
{
    QByteArray out;
    switch (command) {
    case ConsoleCommand::Errors:
        Line(out, "No Longer Supported");
        break;
    case ConsoleCommand::Ver:
        Line(out, {});
        Line(out, "Roadwise Server (version " + f.version + ')');
        break;
    case ConsoleCommand::Help:
        Line(out, {});
        Line(out, "Roadwise Server by Kestrel Communications");
        Line(out, "All Data Lower Case, ^p to begin command, CR to input");
        Line(out, {});
        Line(out, "help, ver, errors, vantor=on, vantor=off, tcp=on, tcp=off");
        Line(out, "rs232=on, rs232=off, buffers, stats");
        Line(out, "ESC = Cancel All Debug Data");
        break;
    // Every switch command gets the same OK; the switch itself changes only through
    // ApplyConsoleCommand.
    case ConsoleCommand::VantorOn:
    case ConsoleCommand::VantorOff:
    case ConsoleCommand::TcpOn:
    case ConsoleCommand::TcpOff:
    case ConsoleCommand::Rs232On:
    case ConsoleCommand::Rs232Off:
    case ConsoleCommand::RerouteOn:
    case ConsoleCommand::RerouteOff:
        Line(out, {});
        Line(out, "OK");
        break;
    case ConsoleCommand::Buffers:
        Line(out, {});
        // Connections 1 to 8 each get one line, read from receiveGauge starting at index 1.
        for (int n = 1; n <= 8; ++n) {
            out += "Serial Connection #" + QByteArray::number(n) + " Buffer = ";
            Line(out, QByteArray::number(f.receiveGauge[size_t(n)]));
        }
        break;
    case ConsoleCommand::Stats:
        Line(out, {});
        Figure(out, "Vantor Active Connections = ", f.vantorActive);
        Figure(out, "Vantor Error Count = ", f.vantorErrors);
        Figure(out, "Vantor RX Count = ", f.vantorRx);
        Figure(out, "Vantor TX Count = ", f.vantorTx);
        Figure(out, "Vantor Falied Message Count = ", f.vantorFailed);
        Figure(out, "TCP/IP Active Connections = ", f.tcpActive);
        Figure(out, "TCP/IP Error Count = ", f.tcpErrors);
        Figure(out, "TCP/IP RX Count = ", f.tcpRx);
        Figure(out, "TCP/IP TX Count = ", f.tcpTx);
        Figure(out, "TCP/IP Failed Message Count = ", f.tcpFailed);
        break;
    // Anything unmatched, an empty command text included, gets this single line with no blank line
    // before it.
    case ConsoleCommand::Unknown:
        Line(out, "Error, try again...");
        break;
    }
    return out;
}

void ApplyConsoleCommand(ConsoleCommand command, ConsoleSwitches &s)
{
    // The reply-only commands and Unknown fall to default and leave every switch as it was.
    switch (command) {
    case ConsoleCommand::VantorOn: s.EchoVantor = true; break;
    case ConsoleCommand::VantorOff: s.EchoVantor = false; break;
    case ConsoleCommand::TcpOn: s.EchoTcp = true; break;
    case ConsoleCommand::TcpOff: s.EchoTcp = false; break;
    case ConsoleCommand::Rs232On: s.EchoSerial = true; break;
    case ConsoleCommand::Rs232Off: s.EchoSerial = false; break;
    case ConsoleCommand::RerouteOn: s.Reroute = true; break;
    case ConsoleCommand::RerouteOff: s.Reroute = false; break;
    default: break;
    }
}
