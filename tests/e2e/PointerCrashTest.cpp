// The real binary killed (SIGKILL) while it stamps a flood of modem reports to a mapping
// client, then started again: no pointer the client was ever shown comes twice.
#include "tests/kit/StampedReports.h"
#include "tests/kit/TestKit.h"
#include <QDeadlineTimer>
#include <QSet>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

using namespace testkit;

TEST(PointerCrash, KilledServersNeverShowAPointerTwice)
{
    TempXdg xdg;
    const int client = FreeClientPort();
    const int tolva = FreePort();
    ASSERT_GT(client, 0);
    xdg.writeSettings({{QStringLiteral("Network"), NetworkPorts(client, tolva)}});
    QSet<QByteArray> seen;
    for (int want : {2000, 5000, 9000}) {
        SCOPED_TRACE(want);
        ServerProcess server(xdg);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitListening({client, tolva})) << server.stderrText().constData();
        LoopbackClient stamped, modem;
        ASSERT_TRUE(stamped.connectTo(client));
        ASSERT_TRUE(stamped.send("?5"));
        ASSERT_TRUE(modem.connectTo(tolva));

        // Reports as fast as the modem can send them; the kill comes in the middle.
        QByteArray stream;
        int shown = 0;
        QDeadlineTimer deadline(60000);
        while (shown < want && !deadline.hasExpired()) {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(modem.send(kModemPacket));
            const QByteArray got = stamped.readFor(1);
            stream += got;
            shown += int(got.count('/')) / 2;  // two in each stamp's date, none elsewhere
        }
        ASSERT_GE(shown, want) << "the flood did not reach the client";
        // The kill follows a stamped line's arrival as closely as it can: the server has
        // just written it and may not have stored its record yet.
        stream += stamped.readFor(20);
        ASSERT_TRUE(modem.send(kModemPacket));
        pollfd p{stamped.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        ::kill(pid_t(server.process().processId()), SIGKILL);
        EXPECT_NE(server.waitExit(), 0);
        stream += stamped.readUntil([](const QByteArray &) { return false; }, 3000);  // to its end

        const QList<QByteArray> pointers = ReportPointers(stream);
        ASSERT_GE(pointers.size(), want);
        for (const QByteArray &p : pointers) {
            ASSERT_FALSE(seen.contains(p)) << p.constData() << " shown twice";
            seen.insert(p);
        }
    }
}
