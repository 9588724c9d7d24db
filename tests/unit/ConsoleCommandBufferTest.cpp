// The shared console command buffer: what a run of received chunks leaves behind.
#include "console/ConsoleCommandBuffer.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

const QByteArray DLE(1, ConsoleCommandBuffer::DLE);
const QByteArray CR(1, ConsoleCommandBuffer::CR);
const QByteArray ESC(1, ConsoleCommandBuffer::ESC);

// Splits typed text into one-byte chunks, as keys typed one at a time arrive.
std::vector<QByteArray> Keys(const QByteArray &typed)
{
    std::vector<QByteArray> keys;
    for (char c : typed)
        keys.emplace_back(1, c);
    return keys;
}

std::vector<QByteArray> Join(std::initializer_list<std::vector<QByteArray>> parts)
{
    std::vector<QByteArray> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Case {
    const char *name;
    std::vector<QByteArray> chunks;
    std::vector<QByteArray> commandsRun;
    int cancels;
    QByteArray left;  // what the buffer holds afterwards
};

class ConsoleCommandBufferCases : public ::testing::TestWithParam<Case> {};

// Each non-empty command from feed is recorded and the cancel flags are summed, so a case checks a
// whole run of chunks at once.
TEST_P(ConsoleCommandBufferCases, ChunksGiveCommandsCancelsAndRemainder)
{
    const Case &c = GetParam();
    ConsoleCommandBuffer buffer;
    std::vector<QByteArray> run;
    int cancels = 0;
    for (const QByteArray &chunk : c.chunks) {
        const auto out = buffer.feed(chunk);
        if (!out.command.isEmpty())
            run.push_back(out.command);
        cancels += out.cancel;
    }
    EXPECT_EQ(run, c.commandsRun);
    EXPECT_LE(buffer.text().size(), ConsoleCommandBuffer::Limit);
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_EQ(buffer.text(), c.left);
}

// A1021 with the doubled DLE and an Enter fills 1024 bytes exactly. A1022 with the doubled DLE
// already reaches 1024, leaving no room for the Enter.
const QByteArray A1021(1021, 'a');
const QByteArray A1022(1022, 'a');

// A chunk starting with DLE is stored twice, so a lone DLE becomes two and a whole command in one
// chunk is only collected. A chunk beginning with Enter runs what was begun and empties the
// buffer, and it does nothing when no command was begun. ESC cancels and empties at any point, and
// other bytes outside a command are dropped. Text past the limit is discarded until Enter, which
// runs the first 1024 bytes without it.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleCommandBufferCases,
    ::testing::Values(
        Case{"HelpTypedKeyByKey", Keys("\x10help\r"), {"\x10\x10help\r"}, 0, ""},
        Case{"KeysArrivingTogetherAfterCtrlP", {DLE, "help", CR}, {"\x10\x10help\r"}, 0, ""},
        Case{"TelnetEnterSendsCrLf", {DLE, "v", "e", "r", "\r\n"}, {"\x10\x10ver\r\n"}, 0, ""},
        Case{"WholeCommandInOneChunkIsCollectedNotRun", {"\x10help\r"}, {}, 0, "\x10help\r\x10help\r"},
        Case{"LoneCtrlPIsDoubled", {DLE}, {}, 0, "\x10\x10"},
        Case{"CtrlPThenEnterRunsAnEmptyCommand", {DLE, CR}, {"\x10\x10\r"}, 0, ""},
        Case{"EnterWithoutCtrlPDoesNothing", {CR}, {}, 0, ""},
        Case{"HelpAndEnterWithoutCtrlPDoNothing", Keys("help\r"), {}, 0, ""},
        Case{"OtherBytesOutsideACommandAreIgnored", {"x", "\n", "\x7f", QByteArray(1, '\0'), "\xff"}, {}, 0, ""},
        Case{"EmptyChunkChangesNothing", {DLE, ""}, {}, 0, "\x10\x10"},
        Case{"SecondCtrlPMidCommandLandsTwice", Keys("\x10h\x10"), {}, 0, "\x10\x10h\x10\x10"},
        Case{"EscMidCommandCancelsAndEmpties", Keys("\x10he\x1b"), {}, 1, ""},
        Case{"EscAloneCancels", {ESC}, {}, 1, ""},
        Case{"EscThenEnterRunsNothing", Join({Keys("\x10help\x1b"), {CR}}), {}, 1, ""},
        Case{"TwoCommandsInARow", Join({Keys("\x10ver\r"), Keys("\x10stats\r")}), {"\x10\x10ver\r", "\x10\x10stats\r"}, 0, ""},
        Case{"CommandFillingTheBufferExactlyRuns", {DLE, A1021, CR}, {"\x10\x10" + A1021 + "\r"}, 0, ""},
        // A command longer than the buffer keeps its first Limit bytes and is answered when
        // its Enter comes, never before.
        Case{"OneByteTooLongIsCutAndRunAtItsEnter", {DLE, A1022, CR}, {"\x10\x10" + A1022}, 0, ""},
        Case{"OverLongTypedKeyByKeyRunsOnceAtItsEnter",
             Join({{DLE}, std::vector<QByteArray>(1100, "a"), {CR}}), {"\x10\x10" + A1022}, 0, ""},
        Case{"LargeChunkOpeningWithCtrlPIsKeptUpToTheLimit", {DLE + QByteArray(600, 'a')}, {}, 0,
             (DLE + QByteArray(600, 'a') + DLE + QByteArray(600, 'a')).left(1024)},
        Case{"OverLongCommandSwallowsWhatFollowsUntilItsEnter", {DLE, QByteArray(2000, 'a'), DLE, "x", CR},
             {"\x10\x10" + A1022}, 0, ""},
        Case{"EscCancelsAnOverLongCommand", {DLE, QByteArray(2000, 'a'), ESC, CR}, {}, 1, ""},
        Case{"CommandAfterAnOverLongOneRuns", Join({{DLE, QByteArray(2000, 'a'), CR}, Keys("\x10ver\r")}),
             {"\x10\x10" + A1022, "\x10\x10ver\r"}, 0, ""}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
