// What console terminals send: chunks into the shared command buffer (Ctrl-P opens a
// command, Enter runs it, ESC cancels every echo), the command matched, its switch set
// and its reply made. Each chunk of the input is one received chunk.
#include "FuzzKit.h"
#include "console/ConsoleCommandBuffer.h"
#include "console/ConsoleInterpreter.h"

namespace {

QList<QByteArray> Keys(const QByteArray &typed)
{
    QList<QByteArray> keys;
    for (char c : typed)
        keys << QByteArray(1, c);
    return keys;
}

QList<QByteArray> Seeds()
{
    using fuzzkit::Join;
    const QByteArray dle(1, ConsoleCommandBuffer::DLE);
    QList<QByteArray> seeds;
    for (const char *word : {"help\r", "ver\r", "version\r", "errors\r", "vantor=on\r", "vantor=off\r", "tcp=on\r",
                             "tcp=off\r", "rs232=on\r", "rs232=off\r", "reroute=on\r", "reroute=off\r", "buffers\r",
                             "stats\r\n", "HELP\r", "stat\r"})
        seeds << Join(Keys(dle + word));
    seeds << Join({dle, "help", "\r"}) << Join({dle, "v", "e", "r", "\r\n"}) << QByteArray("\x10help\r")
          << Join(Keys("\x10he\x1b")) << Join(Keys("\x10help\x1b") << "\r") << Join(Keys("\x10h\x10"))
          << Join({dle, QByteArray(1021, 'a'), "\r"}) << Join({dle, QByteArray(1022, 'a'), "\r"})
          << Join({dle + QByteArray(600, 'a')}) << Join({dle, QByteArray(1100, 'a'), dle, "x", "\r"});
    return seeds;
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ConsoleCommandBuffer buffer;
    ConsoleSwitches switches;
    ConsoleFigures figures;
    figures.version = "5.1.4";
    for (const QByteArrayView chunk : fuzzkit::Chunks(QByteArrayView(data, qsizetype(size)))) {
        const ConsoleCommandBuffer::Outcome out = buffer.feed(fuzzkit::Bytes(chunk));
        FUZZ_CHECK(buffer.text().size() <= ConsoleCommandBuffer::Limit, chunk);
        if (out.cancel) {
            FUZZ_CHECK(buffer.text().isEmpty() && chunk.startsWith(ConsoleCommandBuffer::ESC), chunk);
            AllEchoesOff(switches);
        }
        if (out.command.isEmpty())
            continue;
        FUZZ_CHECK(out.command.startsWith(ConsoleCommandBuffer::DLE), out.command);
        FUZZ_CHECK(out.command.size() <= ConsoleCommandBuffer::Limit, out.command);
        FUZZ_CHECK(chunk.startsWith(ConsoleCommandBuffer::CR) && buffer.text().isEmpty(), chunk);
        const ConsoleCommand command = MatchConsoleCommand(out.command);
        ApplyConsoleCommand(command, switches);
        const QByteArray reply = ConsoleReply(command, figures);
        FUZZ_CHECK(!reply.isEmpty() && reply.endsWith("\r\n"), out.command);
    }
    // Any text at all, not only what the buffer lets through, is matched safely.
    const QByteArray whole = fuzzkit::Bytes(data, size);
    const ConsoleCommand command = MatchConsoleCommand(whole);
    FUZZ_CHECK(command == ConsoleCommand::Unknown || whole.size() > 2, whole);
    return 0;
}
