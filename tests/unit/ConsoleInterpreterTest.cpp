// Console command matching, switch effects and the exact reply bytes.
#include "console/ConsoleInterpreter.h"
#include <gtest/gtest.h>

namespace {

using C = ConsoleCommand;

struct MatchCase {
    QByteArray buffer;
    ConsoleCommand expected;
};

// The first two bytes are skipped and each word is compared, case-sensitively, over its own length
// from the third byte. So "version" still matches, while "stat", upper case, a leading space or a
// single DLE match nothing, and "vantor=" alone is none of the on/off words.
TEST(ConsoleInterpreter, CommandWordIsMatchedFromTheThirdByteOverItsOwnLength)
{
    const MatchCase cases[] = {
        {"\x10\x10" "errors\r", C::Errors},
        {"\x10\x10" "ver\r", C::Ver},
        {"\x10\x10" "version\r", C::Ver},  // merely beginning with a word is enough
        {"\x10\x10" "help\r", C::Help},
        {"\x10\x10" "helpme\r", C::Help},
        {"\x10\x10" "vantor=on\r", C::VantorOn},
        {"\x10\x10" "vantor=off\r", C::VantorOff},
        {"\x10\x10" "tcp=on\r", C::TcpOn},
        {"\x10\x10" "tcp=off\r", C::TcpOff},
        {"\x10\x10" "rs232=on\r", C::Rs232On},
        {"\x10\x10" "rs232=off\r", C::Rs232Off},
        {"\x10\x10" "reroute=on\r", C::RerouteOn},
        {"\x10\x10" "reroute=off\r", C::RerouteOff},
        {"\x10\x10" "buffers\r", C::Buffers},
        {"\x10\x10" "stats\r\n", C::Stats},
        {"\x10\x10" "x\r", C::Unknown},
        {"\x10\x10" "\r", C::Unknown},
        {"\x10\x10" "HELP\r", C::Unknown},      // lower case only
        {"\x10\x10" " help\r", C::Unknown},
        {"\x10\x10" "stat\r", C::Unknown},      // shorter than the word
        {"\x10\x10" "vantor=\r", C::Unknown},
        {"\x10" "help\r", C::Unknown},          // one DLE: the word would start at "elp"
        {"\x10", C::Unknown},
        {"", C::Unknown},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(MatchConsoleCommand(c.buffer), c.expected) << c.buffer.toHex(' ').constData();
}

// Member pointers let one loop set all four switches opposite to the expected value, apply the
// command and check that only its own switch moved.
TEST(ConsoleInterpreter, OnAndOffCommandsSetOnlyTheirSwitch)
{
    struct SwitchCase {
        ConsoleCommand command;
        bool ConsoleSwitches::*member;
        bool value;
    };
    const SwitchCase cases[] = {
        {C::VantorOn, &ConsoleSwitches::EchoVantor, true},  {C::VantorOff, &ConsoleSwitches::EchoVantor, false},
        {C::TcpOn, &ConsoleSwitches::EchoTcp, true},        {C::TcpOff, &ConsoleSwitches::EchoTcp, false},
        {C::Rs232On, &ConsoleSwitches::EchoSerial, true},   {C::Rs232Off, &ConsoleSwitches::EchoSerial, false},
        {C::RerouteOn, &ConsoleSwitches::Reroute, true},    {C::RerouteOff, &ConsoleSwitches::Reroute, false},
    };
    bool ConsoleSwitches::*all[] = {&ConsoleSwitches::EchoSerial, &ConsoleSwitches::EchoTcp,
                                    &ConsoleSwitches::EchoVantor, &ConsoleSwitches::Reroute};
    for (const SwitchCase &c : cases) {
        // Start from the opposite of the expected value everywhere.
        ConsoleSwitches s;
        for (auto m : all)
            s.*m = !c.value;
        ApplyConsoleCommand(c.command, s);
        for (auto m : all)
            EXPECT_EQ(s.*m, m == c.member ? c.value : !c.value) << int(c.command);
    }
    // Commands without an on/off form leave every switch as it was. The braces fill EchoSerial,
    // EchoTcp, EchoVantor and Reroute in the order the check below reads them.
    for (ConsoleCommand other : {C::Errors, C::Ver, C::Help, C::Buffers, C::Stats, C::Unknown}) {
        ConsoleSwitches s{true, false, true, false};
        ApplyConsoleCommand(other, s);
        EXPECT_TRUE(s.EchoSerial && !s.EchoTcp && s.EchoVantor && !s.Reroute) << int(other);
    }
}

// Replies are compared byte for byte, so spelling, spacing and the CR LF line ends are all fixed.
TEST(ConsoleInterpreter, RepliesAreExactLinesEndedByCrLf)
{
    ConsoleFigures f;
    // The version text is inserted as given inside the parentheses of the Ver reply.
    f.version = "5.1.4";
    // Only gauge entries 1 to 8 are reported, as Serial Connection #1 to #8, so the leading 0
    // never shows in the Buffers reply.
    f.receiveGauge = {0, 11, 12, 13, 14, 15, 16, 17, 100};
    f.vantorActive = 1;
    f.vantorErrors = 2;
    f.vantorRx = 3;
    f.vantorTx = 4;
    f.vantorFailed = 5;
    f.tcpActive = 6;
    f.tcpErrors = 7;
    // A count beyond 32 bits shows that the figure is printed in full, not truncated.
    f.tcpRx = 922337203685474LL;
    f.tcpTx = 9;
    f.tcpFailed = 10;

    // Every on or off command gives the same OK line, shown here by TcpOn and RerouteOff, and
    // Errors only reports that it is no longer supported.
    const std::pair<ConsoleCommand, QByteArray> cases[] = {
        {C::Errors, "No Longer Supported\r\n"},
        {C::Ver, "\r\nRoadwise Server (version 5.1.4)\r\n"},
        {C::Help,
         "\r\n"
         "Roadwise Server by Kestrel Communications\r\n"
         "All Data Lower Case, ^p to begin command, CR to input\r\n"
         "\r\n"
         "help, ver, errors, vantor=on, vantor=off, tcp=on, tcp=off\r\n"
         "rs232=on, rs232=off, buffers, stats\r\n"
         "ESC = Cancel All Debug Data\r\n"},
        {C::TcpOn, "\r\nOK\r\n"},
        {C::RerouteOff, "\r\nOK\r\n"},
        {C::Buffers,
         "\r\n"
         "Serial Connection #1 Buffer = 11\r\n"
         "Serial Connection #2 Buffer = 12\r\n"
         "Serial Connection #3 Buffer = 13\r\n"
         "Serial Connection #4 Buffer = 14\r\n"
         "Serial Connection #5 Buffer = 15\r\n"
         "Serial Connection #6 Buffer = 16\r\n"
         "Serial Connection #7 Buffer = 17\r\n"
         "Serial Connection #8 Buffer = 100\r\n"},
        {C::Stats,
         "\r\n"
         "Vantor Active Connections = 1\r\n"
         "Vantor Error Count = 2\r\n"
         "Vantor RX Count = 3\r\n"
         "Vantor TX Count = 4\r\n"
         "Vantor Falied Message Count = 5\r\n"
         "TCP/IP Active Connections = 6\r\n"
         "TCP/IP Error Count = 7\r\n"
         "TCP/IP RX Count = 922337203685474\r\n"
         "TCP/IP TX Count = 9\r\n"
         "TCP/IP Failed Message Count = 10\r\n"},
        {C::Unknown, "Error, try again...\r\n"},
    };
    for (const auto &[command, expected] : cases)
        EXPECT_EQ(ConsoleReply(command, f), expected) << int(command);
}

}  // namespace
