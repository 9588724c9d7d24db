// The real binary: listeners, single instance, signals.
#include "tests/kit/TestKit.h"
#include <QFileInfo>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Gives each named listener its own free port. settings() writes them under the Network group with
// the keys the server reads, and all() lists every port the tests expect to be listening.
struct Ports {
    int client, cdpd, fs, thrd, airlink, tolva, console;
    std::map<QString, std::map<QString, QString>> settings() const
    {
        return {{QStringLiteral("Network"),
                 {{QStringLiteral("CLI1_Socket"), QString::number(client)},
                  {QStringLiteral("CDPD1_Socket"), QString::number(cdpd)},
                  {QStringLiteral("FS_Socket"), QString::number(fs)},
                  {QStringLiteral("THRD_Socket"), QString::number(thrd)},
                  {QStringLiteral("Airlink_Socket"), QString::number(airlink)},
                  {QStringLiteral("Tolva_Socket"), QString::number(tolva)},
                  {QStringLiteral("Console_Socket"), QString::number(console)}}}};
    }
    // client + 1 and client + 2 have no settings key of their own, yet the tests expect them to
    // listen alongside the configured client port.
    QList<int> all() const { return {client, client + 1, client + 2, cdpd, fs, thrd, airlink, tolva, console}; }
};

Ports FreePorts()
{
    return Ports{FreeClientPort(), FreePort(), FreePort(), FreePort(), FreePort(), FreePort(), FreePort()};
}

}  // namespace

TEST(ServerStartup, EveryListenerStartsOnItsPortAndPlusOnePlusTwoAreNumbers)
{
    TempXdg xdg;
    const Ports ports = FreePorts();
    xdg.writeSettings(ports.settings());
    ServerProcess server(xdg);
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.waitListening(ports.all())) << server.stderrText().constData();
}

// The taken port must cost only its own listener: every other port still listens and the process
// keeps running.
TEST(ServerStartup, TakenPortLeavesOnlyThatListenerDown)
{
    TempXdg xdg;
    const Ports ports = FreePorts();
    xdg.writeSettings(ports.settings());
    // The squatter binds before the server starts, so the server's own listen on that port is the
    // one that meets a taken port.
    QTcpServer squatter;  // another program holds the Third Party port
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, quint16(ports.thrd)));
    ServerProcess server(xdg);
    ASSERT_TRUE(server.start());
    QList<int> others = ports.all();
    others.removeAll(ports.thrd);
    EXPECT_TRUE(server.waitListening(others));
    EXPECT_TRUE(server.running());
    // The squatter still owns its port: a connection reaches it, not the server.
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(ports.thrd));
    // A pending connection on the squatter shows the connect above reached the other program, not
    // a server socket sharing the port.
    EXPECT_TRUE(WaitFor([&] { return squatter.hasPendingConnections(); }, 3000));
}

// Both instances get the same settings and data directories, which is what makes the second one a
// duplicate.
TEST(ServerStartup, SecondInstanceEndsSilentlyAndFirstKeepsServing)
{
    TempXdg xdg;
    const Ports ports = FreePorts();
    xdg.writeSettings(ports.settings());
    ServerProcess first(xdg);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitListening(ports.all()));
    // A snapshot of the settings text; after the second instance exits it must match byte for
    // byte, so that instance wrote nothing.
    const QByteArray settingsBefore = xdg.readSettingsText();

    ServerProcess second(xdg);
    ASSERT_TRUE(second.start());
    // An exit code of 0 and an empty stderr mean the duplicate ended without reporting an error.
    EXPECT_EQ(second.waitExit(10000), 0);
    EXPECT_TRUE(second.stderrText().isEmpty());
    EXPECT_EQ(xdg.readSettingsText(), settingsBefore);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(PortAccepts(ports.client));
}

TEST(ServerStartup, SigtermAndSigintEndTheProcessCleanly)
{
    // The whole scenario runs twice, each time with fresh directories and ports: the first pass
    // stops the server with terminate() (SIGTERM), the second with SIGINT sent directly.
    for (bool useInt : {false, true}) {
        TempXdg xdg;
        const Ports ports = FreePorts();
        xdg.writeSettings(ports.settings());
        ServerProcess server(xdg);
        ASSERT_TRUE(server.start());
        // Waiting only for the client port is enough to know startup reached the listeners before
        // the signal arrives.
        ASSERT_TRUE(server.waitListening({ports.client}));
        if (useInt)
            ::kill(pid_t(server.process().processId()), SIGINT);
        else
            server.terminate();
        EXPECT_EQ(server.waitExit(10000), 0) << (useInt ? "SIGINT" : "SIGTERM");
        // The history let go of its file: the checkpointer thread ended and the last
        // connection folded the write-ahead log and removed it.
        const QString history = xdg.paths().dataFile(QStringLiteral("history.db"));
        // The database file must survive shutdown, while its -wal companion must be gone.
        EXPECT_TRUE(QFileInfo::exists(history));
        EXPECT_FALSE(QFileInfo::exists(history + QStringLiteral("-wal")));
    }
}

TEST(ServerStartup, VersionAndHelpPrintAndExit)
{
    TempXdg xdg;
    // These arguments need no ports or settings; only the environment is set so the process sees
    // the temporary directories.
    for (const char *arg : {"--version", "--help"}) {
        QProcess p;
        p.setProcessEnvironment(xdg.environment());
        p.start(ServerBinary(), {QString::fromLatin1(arg)});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        // The argument is compared as a QByteArray to pick the expected text: the version string
        // for --version, the --headless option in the --help output.
        EXPECT_TRUE(out.contains(arg == QByteArray("--version") ? "5.1.4" : "--headless")) << out.constData();
    }
}
