// Two real servers on one PostgreSQL history, as a site with a standby machine runs them:
// the first is killed (SIGKILL) during traffic, the second, which shares nothing with it
// but the database, takes over.
#include "tests/kit/StampedReports.h"
#include "tests/kit/TestKit.h"
#include "tests/kit/TestPostgres.h"
#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <signal.h>

using namespace testkit;

TEST(StandbyTakeover, SecondServerContinuesAboveTheFirstOnesPointersAndReplaysItsRecords)
{
    TestPostgres &cluster = TestPostgres::shared();
    ASSERT_TRUE(cluster.ok()) << cluster.error().toStdString();
    const QString connection = cluster.createDatabase();
    ASSERT_FALSE(connection.isEmpty());

    struct Machine {
        TempXdg xdg;
        int client = FreeClientPort();
        int tolva = FreePort();
    };
    Machine first, standby;
    for (Machine *m : {&first, &standby}) {
        ASSERT_GT(m->client, 0);
        m->xdg.writeSettings({{QStringLiteral("Network"), NetworkPorts(m->client, m->tolva)},
                              {QStringLiteral("History"), {{QStringLiteral("Server"), connection}}}});
    }

    // The first server stamps a flood of reports and is killed in the middle of it.
    QByteArray shownByFirst;
    {
        ServerProcess server(first.xdg);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitListening({first.client, first.tolva})) << server.stderrText().constData();
        LoopbackClient stamped, modem;
        ASSERT_TRUE(stamped.connectTo(first.client));
        ASSERT_TRUE(stamped.send("?5"));
        ASSERT_TRUE(modem.connectTo(first.tolva));
        QDeadlineTimer deadline(60000);
        while (ReportPointers(shownByFirst).size() < 3000 && !deadline.hasExpired()) {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(modem.send(kModemPacket));
            shownByFirst += stamped.readFor(1);
        }
        ASSERT_TRUE(modem.send(kModemPacket));
        ::kill(pid_t(server.process().processId()), SIGKILL);
        EXPECT_NE(server.waitExit(), 0);
        shownByFirst += stamped.readUntil([](const QByteArray &) { return false; }, 2000);
    }
    const QList<QByteArray> firstPointers = ReportPointers(shownByFirst);
    ASSERT_GE(firstPointers.size(), 3000);
    // The connection string was sealed in place at start: no password in the file.
    EXPECT_FALSE(first.xdg.readSettingsText().contains("kit-Super-pw"));

    const QList<StoredRecord> stored = ReadPostgresHistory(connection);
    ASSERT_GE(stored.size(), 1000) << "the first server stored too little before the kill";
    QByteArray highest;
    for (const StoredRecord &r : stored)
        highest = qMax(highest, r.pointer);
    for (const QByteArray &p : firstPointers)
        highest = qMax(highest, p);

    ServerProcess server(standby.xdg);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitListening({standby.client, standby.client + 1, standby.tolva})) << server.stderrText().constData();

    // The standby replays what the first one stored.
    LoopbackClient backfill;
    ASSERT_TRUE(backfill.connectTo(standby.client + 1));
    ASSERT_TRUE(backfill.send("?D," + stored.first().pointer + ","));
    QByteArray expected = "?Q," + QByteArray::number(stored.size() - 1) + ",?D";
    for (const StoredRecord &r : stored.mid(1))
        expected += r.pointer + r.date + r.time + r.data;
    expected += "?F";
    const QByteArray replay = backfill.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 120000);
    EXPECT_EQ(replay.size(), expected.size());
    EXPECT_TRUE(replay == expected) << "the replay differs from the stored records";

    // ...and its own reports go on above every pointer the first one stored or showed.
    LoopbackClient stamped, modem;
    ASSERT_TRUE(stamped.connectTo(standby.client));
    ASSERT_TRUE(stamped.send("?5"));
    ASSERT_TRUE(modem.connectTo(standby.tolva));
    QByteArray shown;
    QDeadlineTimer deadline(30000);
    while (ReportPointers(shown).size() < 50 && !deadline.hasExpired()) {
        ASSERT_TRUE(modem.send(kModemPacket));
        shown += stamped.readFor(5);
    }
    const QList<QByteArray> pointers = ReportPointers(shown);
    ASSERT_GE(pointers.size(), 50);
    for (const QByteArray &p : pointers)
        ASSERT_GT(p, highest) << "pointer handed out again";
    server.terminate();
    EXPECT_EQ(server.waitExit(), 0);
    EXPECT_TRUE(ReadPostgresHistory(connection).size() >= stored.size() + pointers.size());
}
