// The console of the real binary: its listener on Console_Socket, greeting, ESC and the
// bound on open consoles.
#include "tests/kit/TestKit.h"
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QThread>
#include <memory>
#include <vector>

using namespace testkit;

namespace {

const QByteArray kGreeting = "Connected To Server\r\n";

class ConsoleProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        consolePort = FreePort();
        ASSERT_GT(consolePort, 0);
        // Every listener on a port of its own, so nothing here collides with other runs.
        std::map<QString, QString> network;
        for (const char *key : {"CLI1_Socket", "CDPD1_Socket", "FS_Socket", "THRD_Socket", "Airlink_Socket", "Tolva_Socket"})
            network[QLatin1String(key)] = QString::number(FreePort());
        network[QStringLiteral("Console_Socket")] = QString::number(consolePort);
        xdg.writeSettings({{QStringLiteral("Network"), network}});
        server = std::make_unique<ServerProcess>(xdg);
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->waitListening({consolePort})) << server->stderrText().constData();
    }

    std::unique_ptr<LoopbackClient> open()
    {
        auto c = std::make_unique<LoopbackClient>();
        EXPECT_TRUE(c->connectTo(consolePort));
        EXPECT_EQ(c->readBytes(kGreeting.size()), kGreeting);
        return c;
    }

    TempXdg xdg;
    int consolePort = 0;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(ConsoleProcessTest, GreetsAndEscOnOneConsoleHaltsEchoesOnAll)
{
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a->send("\x1b"));
    const QByteArray halted = "*** ALL DATA HAULTED ***\r\n";
    EXPECT_EQ(a->readBytes(halted.size()), halted);
    EXPECT_EQ(b->readBytes(halted.size()), halted);
    EXPECT_TRUE(server->running());
}

TEST_F(ConsoleProcessTest, FiftyOpenAtOnceThenRefusedUntilOneCloses)
{
    std::vector<std::unique_ptr<LoopbackClient>> consoles;
    for (int i = 0; i < 50; ++i)
        consoles.push_back(open());
    LoopbackClient refused;
    ASSERT_TRUE(refused.connectTo(consolePort));
    EXPECT_TRUE(refused.waitClosed());

    consoles.front()->close();
    // The close reaches the server some time later; until then a request is refused.
    // Each refusal is quick, so retry against a deadline rather than a count: a loaded
    // machine may take a while to deliver the close.
    bool greeted = false;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!greeted && elapsed.elapsed() < 15000) {
        LoopbackClient c;
        ASSERT_TRUE(c.connectTo(consolePort));
        greeted = c.readUntil([](const QByteArray &b) { return b.size() >= kGreeting.size(); }, 2000) == kGreeting;
        if (!greeted)
            QThread::msleep(20);
    }
    EXPECT_TRUE(greeted);
    EXPECT_TRUE(server->running());
}

}  // namespace
