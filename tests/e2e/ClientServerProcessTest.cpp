// The client listeners as the real server runs them.
#include "core/SocketArray.h"
#include "tests/kit/TestKit.h"
#include <QFile>
#include <gtest/gtest.h>

using namespace testkit;

TEST(ClientListenersInServer, ThirdPartyIsGreetedAndABadCommandIsLoggedToTheErrorFile)
{
    TempXdg xdg;
    const int client = FreeClientPort();
    ASSERT_GT(client, 0);
    const int thrd = FreePort();
    std::map<QString, QString> net{{QStringLiteral("CLI1_Socket"), QString::number(client)},
                                   {QStringLiteral("THRD_Socket"), QString::number(thrd)}};
    for (const char *key : {"CDPD1_Socket", "FS_Socket", "Airlink_Socket", "Tolva_Socket", "Console_Socket"})
        net[QLatin1String(key)] = QString::number(FreePort());
    xdg.writeSettings({{QStringLiteral("Network"), net}});
    ServerProcess server(xdg);
    ASSERT_TRUE(server.start());
    // Both listeners must be up before either client connects; the server's stderr is printed if
    // they never come up.
    ASSERT_TRUE(server.waitListening({client, thrd})) << server.stderrText().constData();

    LoopbackClient third;
    ASSERT_TRUE(third.connectTo(thrd));
    // The Third Party greeting is "Connect,", the local IP, a comma, the listener's port, then LF
    // CR; on port 5000 that is "Connect,<ip>,5000\n\r".
    const QByteArray greeting = "Connect," + SocketArray::localIP().toLatin1() + ',' + QByteArray::number(thrd) + "\n\r";
    EXPECT_EQ(third.readBytes(greeting.size()), greeting);

    LoopbackClient mapping;
    ASSERT_TRUE(mapping.connectTo(client));
    EXPECT_EQ(mapping.readFor(300), QByteArray());  // no greeting for mapping clients
    // A command that the mapping-client handler cannot carry out, so it writes an error line.
    ASSERT_TRUE(mapping.send("!,37"));
    QFile errors(xdg.dataHome() + QStringLiteral("/Kestrel_ServerV5/Errors.txt"));
    QByteArray logged;
    // The log appears some time after the send, so the file is reopened on every poll; logged
    // keeps the last read for the failure message.
    EXPECT_TRUE(WaitFor([&] {
        if (errors.open(QIODevice::ReadOnly)) {
            logged = errors.readAll();
            errors.close();
        }
        return logged.endsWith("  Client frmMain  ClientSocket1_DataArrival\r\n");
    })) << logged.constData();
    // A bad command is logged but does not stop the server.
    EXPECT_TRUE(server.running());
}
