// The console over loopback against an in-process server.
#include "console/ConsoleService.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "tests/kit/FloodKit.h"
#include "tests/kit/TestKit.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace testkit;

namespace {

const QByteArray kGreeting = "Connected To Server\r\n";

class ConsoleServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreePort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(core.LocalSocket.listen(port));
    }

    ConsoleService &console() { return *core.subsystems().console; }

    // A console that got its greeting.
    std::unique_ptr<LoopbackClient> open()
    {
        auto c = std::make_unique<LoopbackClient>();
        EXPECT_TRUE(c->connectTo(port));
        EXPECT_EQ(c->readBytes(kGreeting.size()), kGreeting);
        return c;
    }

    // Sends one key at a time, each as its own chunk: waits until the server has taken
    // the key (the shared buffer changes) before the next one goes.
    void type(LoopbackClient &c, const QByteArray &keys)
    {
        for (char k : keys) {
            const QByteArray before = console().commandBuffer().text();
            ASSERT_TRUE(c.send(QByteArray(1, k)));
            ASSERT_TRUE(WaitFor([&] { return console().commandBuffer().text() != before; }))
                << "key " << int(k) << " not taken";
        }
    }

    static QByteArray readReply(LoopbackClient &c, const QByteArray &expected)
    {
        return c.readUntil([&](const QByteArray &b) { return b.size() >= expected.size(); });
    }

    TempXdg xdg;
    HeadlessPrompts prompts{false};
    ServerCore core{xdg.paths(), prompts};
    int port = 0;
};

TEST_F(ConsoleServiceTest, GreetingIsExactAndReplyToKeysTypedOnOneConsoleReachesEveryConsole)
{
    auto a = open();
    auto b = open();
    core.counters.VantorErrorCount = 2;
    core.counters.VantorRxCount = 3;
    core.counters.VantorTxCount = 4;
    core.counters.TcpErrorCount = 7;
    core.counters.TcpRxCount = 8;
    core.counters.TcpTxCount = 9;
    core.slotTables.VantorUnits[5].loggedIn = 1;
    core.slotTables.ClientSlots.ClaimSlot(1);
    core.slotTables.ClientSlots.ClaimSlot(2);

    type(*a, "\x10stats\r");
    const QByteArray stats =
        "\r\n"
        "Vantor Active Connections = 1\r\n"
        "Vantor Error Count = 2\r\n"
        "Vantor RX Count = 3\r\n"
        "Vantor TX Count = 4\r\n"
        "Vantor Falied Message Count = 0\r\n"
        "TCP/IP Active Connections = 2\r\n"
        "TCP/IP Error Count = 7\r\n"
        "TCP/IP RX Count = 8\r\n"
        "TCP/IP TX Count = 9\r\n"
        "TCP/IP Failed Message Count = 0\r\n";
    EXPECT_EQ(readReply(*a, stats), stats);
    EXPECT_EQ(readReply(*b, stats), stats);

    type(*b, "\x10x\r");
    const QByteArray error = "Error, try again...\r\n";
    EXPECT_EQ(readReply(*a, error), error);
    EXPECT_EQ(readReply(*b, error), error);

    type(*a, "\x10version\r");
    const QByteArray ver = "\r\nRoadwise Server (version " + ServerCore::versionText().toLatin1() + ")\r\n";
    EXPECT_EQ(readReply(*b, ver), ver);
}

TEST_F(ConsoleServiceTest, BuffersReportsWhatWaitsOnTheSerialPorts)
{
    auto a = open();
    type(*a, "\x10" "buffers\r");
    QByteArray expected = "\r\n";
    for (int n = 1; n <= 8; ++n)
        expected += "Serial Connection #" + QByteArray::number(n) + " Buffer = 0\r\n";
    EXPECT_EQ(readReply(*a, expected), expected);
}

TEST_F(ConsoleServiceTest, SwitchesEchoToEveryConsoleUntilEscHaltsThemAll)
{
    auto a = open();
    auto b = open();
    type(*a, "\x10tcp=on\r");
    EXPECT_EQ(readReply(*b, "\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(readReply(*a, "\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_TRUE(console().EchoTcp);
    type(*a, "\x10rs232=on\r");
    type(*a, "\x10vantor=on\r");
    EXPECT_TRUE(console().EchoSerial && console().EchoVantor);
    a->readUntil([](const QByteArray &b) { return b.size() >= 12; });
    b->readUntil([](const QByteArray &b) { return b.size() >= 12; });

    // Closing one console leaves the switches and the other console's echoes alone.
    a->close();
    ASSERT_TRUE(WaitFor([&] { return !core.LocalSocket.exists(1); }));
    EXPECT_TRUE(console().EchoTcp);
    console().EchoToConsoles("313233");
    EXPECT_EQ(readReply(*b, "313233\r\n"), "313233\r\n");
    // An echo is cut like a list line.
    const QByteArray cut = QByteArray(512, 'e') + "... [cut, 100000 bytes]\r\n";
    console().EchoToConsoles(QByteArray(100000, 'e'));
    EXPECT_EQ(readReply(*b, cut), cut);

    auto c = open();
    ASSERT_TRUE(c->send("\x1b"));
    const QByteArray halted = "*** ALL DATA HAULTED ***\r\n";
    EXPECT_EQ(readReply(*b, halted), halted);
    EXPECT_EQ(readReply(*c, halted), halted);
    EXPECT_FALSE(console().EchoTcp || console().EchoSerial || console().EchoVantor || console().Reroute);
}

TEST_F(ConsoleServiceTest, OverLongCommandIsAnsweredWhenItsEnterComes)
{
    struct Case {
        QByteArray word;   // what the long command starts with
        qsizetype rest;    // how much follows it
        QByteArray reply;  // the start of the answer at Enter
    };
    const Case cases[] = {
        {"a", 5000, "Error, try again...\r\n"},
        {"help", 5000, "\r\nRoadwise"},  // only the first bytes count, however long the rest
        {"\x01\xff", 8 * 1024 * 1024, "Error, try again...\r\n"},  // a flood of garbage holds 1 KiB
    };
    auto a = open();
    auto b = open();
    for (const Case &c : cases) {
        type(*a, "\x10");
        ASSERT_TRUE(a->send(c.word + QByteArray(c.rest, 'a')));
        ASSERT_TRUE(WaitFor([&] { return console().commandBuffer().text().size() == ConsoleCommandBuffer::Limit; }));
        // The Enter must come in a read of its own, as a typed key does: wait until the server
        // has taken the whole flood from the kernel (a slow build reads it in many pieces).
        ASSERT_TRUE(WaitFor([&] { return UnreadByServer(a->fd(), port) == 0; }, 60000));
        EXPECT_TRUE(a->readFor(200).isEmpty()) << "answered before its Enter: " << c.word.constData();
        ASSERT_TRUE(a->send("\r"));
        EXPECT_TRUE(readReply(*a, c.reply).startsWith(c.reply)) << c.word.constData();
        EXPECT_TRUE(readReply(*b, c.reply).startsWith(c.reply)) << c.word.constData();
        EXPECT_TRUE(console().commandBuffer().text().isEmpty());
        a->readFor(100);
        b->readFor(100);
    }
    // The console still works afterwards.
    type(*a, "\x10ver\r");
    EXPECT_TRUE(readReply(*a, "\r\nRoadwise Server (version ").startsWith("\r\nRoadwise Server (version "));
}

TEST_F(ConsoleServiceTest, SixtyConsolesInSequenceAreAllAccepted)
{
    for (int i = 1; i <= 60; ++i) {
        LoopbackClient c;
        ASSERT_TRUE(c.connectTo(port)) << i;
        ASSERT_EQ(c.readBytes(kGreeting.size()), kGreeting) << "console " << i;
        c.close();
        ASSERT_TRUE(WaitFor([&] { return core.LocalSocket.elements().isEmpty(); })) << i;
    }
    EXPECT_FALSE(core.slotTables.ConsoleSlots.isActive(1));
}

TEST_F(ConsoleServiceTest, FiftyFirstOpenConsoleIsRefusedAndAClosedNumberIsReused)
{
    std::vector<std::unique_ptr<LoopbackClient>> open50;
    for (int i = 1; i <= 50; ++i) {
        open50.push_back(open());
        ASSERT_TRUE(core.LocalSocket.exists(i));
    }
    LoopbackClient extra;
    ASSERT_TRUE(extra.connectTo(port));
    EXPECT_TRUE(extra.waitClosed());
    EXPECT_FALSE(core.LocalSocket.exists(51));
    EXPECT_FALSE(core.slotTables.ConsoleSlots.isActive(51));

    // Consoles 17 (closed by its peer) and 30 (error event) end; the lowest comes back first.
    open50[16]->close();
    core.LocalSocket.raiseError(30, 10053, QStringLiteral("aborted"));
    ASSERT_TRUE(WaitFor([&] { return !core.LocalSocket.exists(17) && !core.LocalSocket.exists(30); }));
    auto again = open();
    EXPECT_TRUE(core.LocalSocket.exists(17));
    auto again2 = open();
    EXPECT_TRUE(core.LocalSocket.exists(30));
    EXPECT_TRUE(open50[29]->waitClosed());

    // The others are still served.
    console().EchoToConsoles("x");
    EXPECT_EQ(readReply(*open50[49], "x\r\n"), "x\r\n");
    EXPECT_EQ(readReply(*again2, "x\r\n"), "x\r\n");
}

}  // namespace
