// The back-fill exchange against an in-process server core over loopback sockets.
#include "core/OperatorPrompts.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/BackfillService.h"
#include "history/HistoryDatabase.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// start() replaces the core, so a test can begin again with a given history file. The clock is
// fixed on 2024-12-15, which is why empty tables answer ?P20241215000000.
class BackfillServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // A core with `records` already in its history file, the back-fill listener up.
    void start(const QList<StoredRecord> &records, int pauseMs = 5)
    {
        // The previous core is dropped before the history file is rewritten and the new core opens
        // it.
        core_.reset();
        if (!records.isEmpty()) {
            QDir().mkpath(xdg_.paths().dataDir);
            ASSERT_TRUE(WriteHistoryRecords(xdg_.paths().dataFile(QStringLiteral("history.db")), records));
        }
        core_ = std::make_unique<ServerCore>(xdg_.paths(), prompts_);
        core_->clock.freezeAt(QDateTime(QDate(2024, 12, 15), QTime(10, 0, 0)));
        history().CheckHistoryPointerDate();
        ASSERT_TRUE(history().code4initVB());
        // pauseMs is the wait between the steps of a reply. With 1000, the first test sees roughly
        // a second between ?Q, ?D, the records and ?F.
        history().backfill().setPauseMs(pauseMs);
        port_ = FreePort();
        ASSERT_TRUE(core_->ClientSocket2.listen(port_));
    }
    HistoryDatabase &history() { return *core_->subsystems().history; }
    QStringList debugLines() const
    {
        QStringList out;
        for (const QString &l : core_->lstDebug.lines())
            out << l;
        return out;
    }
    QStringList errorLines() const
    {
        QStringList out;
        for (const QString &l : core_->errorLog.windowList().lines())
            out << l;
        return out;
    }
    // The whole answer to one request, up to and including "?F".
    QByteArray exchange(LoopbackClient &c, const QByteArray &request)
    {
        EXPECT_TRUE(c.send(request));
        return c.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 20000);
    }
    // On the wire, a record is its pointer, date, time and data with nothing between them.
    static QByteArray Replayed(const QList<StoredRecord> &records)
    {
        QByteArray out;
        for (const StoredRecord &r : records)
            out += r.pointer + r.date + r.time + r.data;
        return out;
    }

    TempXdg xdg_;
    HeadlessPrompts prompts_{false};
    std::unique_ptr<ServerCore> core_;
    int port_ = 0;
};

}  // namespace

TEST_F(BackfillServiceTest, DataRequestAnswersCountStartRecordsAndEndWithOneSecondPauses)
{
    // Record i has pointer 2024121500000(i+1). Asking from 000002 replays indexes 2 to 4, which is
    // why the count is 3.
    const QList<StoredRecord> records = DayOfRecords("20241215", 5);
    start(records, 1000);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(c.send("?D,20241215000002,"));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 5; }), QByteArray("?Q,3,"));
    const qint64 atCount = t.elapsed();
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 2; }), QByteArray("?D"));
    const qint64 atStart = t.elapsed();
    const QByteArray expected = Replayed(records.mid(2));
    EXPECT_EQ(c.readUntil([&](const QByteArray &b) { return b.size() >= expected.size(); }), expected);
    const qint64 atRecords = t.elapsed();
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 2; }), QByteArray("?F"));
    const qint64 atEnd = t.elapsed();
    // 900 rather than 1000 allows for timer slack.
    EXPECT_GE(atStart - atCount, 900);
    EXPECT_GE(atRecords - atStart, 900);
    EXPECT_GE(atEnd - atRecords, 900);
    EXPECT_EQ(debugLines(), (QStringList{QStringLiteral("Found Record #  2"), QStringLiteral("End of file number 6"),
                                         QStringLiteral("Final Packet Sent, Bytes = %1").arg(expected.size())}));
}

TEST_F(BackfillServiceTest, PointerQueryGivesTheNewestStoredPointer)
{
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(c.send("?P"));
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 16; }), QByteArray("?P20241215000000"));
    history().AddHistoryRecord("a\n\r");
    history().AddHistoryRecord("b\n\r");
    ASSERT_TRUE(c.send("?Pwhatever"));
    // After two appends, the answer follows the newest stored pointer, 000002. Text that is not a
    // request gets no reply within 200 ms.
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 16; }), QByteArray("?P20241215000002"));
    ASSERT_TRUE(c.send("hello"));  // ignored
    EXPECT_EQ(c.readFor(200), QByteArray());
}

TEST_F(BackfillServiceTest, FromPointerChoosesWhereTheReplayStarts)
{
    const QList<StoredRecord> records = DayOfRecords("20241215", 5);
    struct Case {
        const char *request;
        int from;  // index of the first record sent; 5 = none
        const char *debug;  // a line the debug list must show
    } cases[] = {
        {"?D", 0, "Found close match  1"},
        {"?D,,", 0, "Found close match  1"},
        {"?D,20241215000001", 0, "Found close match  1"},  // no second comma: whole table
        {"?D,20000101000001,", 0, "Found close match  1"},
        {"?D,20241215000003,junk", 3, "Found Record #  3"},
        {"?D,20241215000005,", 5, "Zero Records"},
        {"?D,20991231000001,", 5, "Zero Records"},
        {"?D,abc,", 5, "Zero Records"},
    };
    start(records);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        // The debug list is cleared for each case, so contains() sees only this request's lines.
        core_->lstDebug.clear();
        const QList<StoredRecord> sent = records.mid(k.from);
        QByteArray expected = "?Q," + QByteArray::number(sent.size()) + ",";
        if (!sent.isEmpty())
            expected += "?D" + Replayed(sent);
        expected += "?F";
        EXPECT_EQ(exchange(c, k.request), expected);
        EXPECT_TRUE(debugLines().contains(QLatin1String(k.debug))) << debugLines().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(debugLines().contains(QStringLiteral("End of file number 6")));
    }
}

TEST_F(BackfillServiceTest, ArchivedFromPointerAndEmptyTable)
{
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    // An empty table answers ?Q,0, and ?F with no ?D between them.
    EXPECT_EQ(exchange(c, "?D,,"), QByteArray("?Q,0,?F"));
    EXPECT_EQ(debugLines(), (QStringList{QStringLiteral("End of file number 1"), QStringLiteral("Zero Records")}));

    // Records 1 and 2 were archived: a client that last saw 1 gets everything left.
    QList<StoredRecord> records = DayOfRecords("20241215", 5);
    for (int i = 0; i < 2; ++i)
        records[i].date = "01/01/2024";
    start(records);
    // The archive removes the two January records. The named pointer 000001 is then gone, so a
    // close match on the third record starts the replay there.
    QCoro::waitFor(history().ArchiveHistory());
    core_->lstDebug.clear();
    ASSERT_TRUE(c.connectTo(port_));
    EXPECT_EQ(exchange(c, "?D,20241215000001,"), "?Q,3,?D" + Replayed(records.mid(2)) + "?F");
    EXPECT_TRUE(debugLines().contains(QStringLiteral("Found close match  3")));
}

TEST_F(BackfillServiceTest, RecordsGoInGroupsOfTwentySteps)
{
    struct Case {
        int records;
        int fullGroups;
        bool finalLine;
    } cases[] = {{40, 2, true}, {39, 2, false}, {1, 0, true}, {20, 1, true}, {19, 1, false}, {45, 2, true}};
    // Each row gives a record count, the expected number of "1 Packet Sent" lines, and whether a
    // "Final Packet Sent" line appears. With 40, the final line reports 0 bytes. With 39, the
    // second "1 Packet" line covers the last 19 records.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.records);
        // The data folder is wiped, so each case starts from its own history file alone.
        QDir(xdg_.paths().dataDir).removeRecursively();
        const QList<StoredRecord> records = DayOfRecords("20241215", k.records);
        start(records);
        LoopbackClient c;
        ASSERT_TRUE(c.connectTo(port_));
        EXPECT_EQ(exchange(c, "?D"), "?Q," + QByteArray::number(k.records) + ",?D" + Replayed(records) + "?F");
        const QStringList full = debugLines().filter(QStringLiteral("1 Packet Sent, Bytes = "));
        const QStringList final = debugLines().filter(QStringLiteral("Final Packet Sent, Bytes = "));
        EXPECT_EQ(full.size(), k.fullGroups);
        EXPECT_EQ(final.size(), k.finalLine ? 1 : 0);
        if (k.records == 40) {
            EXPECT_EQ(final, QStringList{QStringLiteral("Final Packet Sent, Bytes = 0")});
        }
        if (k.records == 39) {
            EXPECT_EQ(full.last(), QStringLiteral("1 Packet Sent, Bytes = %1").arg(Replayed(records.mid(20)).size()));
        }
    }
}

TEST_F(BackfillServiceTest, SecondRequestOnTheSameConnectionGetsTheEndMarkAtOnce)
{
    const QList<StoredRecord> records = DayOfRecords("20241215", 5);
    start(records, 1000);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(c.send("?D"));
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 5; }), QByteArray("?Q,5,"));
    ASSERT_TRUE(c.send("?D"));
    // A second ?D, sent while the first replay sits in its one-second pauses, gets ?F within 500
    // ms. The first replay still runs to its own ?F.
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 2; }, 500), QByteArray("?F"));
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 10000), "?D" + Replayed(records) + "?F");
}

TEST_F(BackfillServiceTest, OneReplayAtATimeAndAppendsAreStoredMeanwhile)
{
    const QList<StoredRecord> records = DayOfRecords("20241215", 5);
    start(records, 300);
    LoopbackClient a, b;
    ASSERT_TRUE(a.connectTo(port_));
    ASSERT_TRUE(b.connectTo(port_));
    ASSERT_TRUE(a.send("?D"));
    EXPECT_EQ(a.readUntil([](const QByteArray &x) { return x.size() >= 5; }), QByteArray("?Q,5,"));
    // Another connection's request while a's replay runs: the end mark alone, at once.
    ASSERT_TRUE(b.send("?D,20241215000004,"));
    // b's request gets ?F alone while a's replay runs. historyBusy stays false during the replay,
    // so the live append is written at once.
    EXPECT_EQ(b.readUntil([](const QByteArray &x) { return x.size() >= 2; }, 250), QByteArray("?F"));
    EXPECT_EQ(history().backfill().searchesRunning(), 1);
    EXPECT_FALSE(history().historyBusy);
    history().AddHistoryRecord("live\n\r");  // not lost, and not part of the replay
    EXPECT_EQ(a.readUntil([](const QByteArray &x) { return x.endsWith("?F"); }, 10000), "?D" + Replayed(records) + "?F");
    // Once it is over, b is served, live record included.
    ASSERT_TRUE(WaitFor([&] { return history().backfill().searchesRunning() == 0; }));
    const QList<StoredRecord> stored = ReadHistoryRecords(history().filePath());
    ASSERT_EQ(stored.size(), 6);
    EXPECT_EQ(stored.last().pointer, QByteArray("20241215000006"));
    EXPECT_EQ(stored.last().data, QByteArray("live\n\r"));
    // From 000004, b gets the fifth record and the live one, pointer 000006, as a count of 2.
    EXPECT_EQ(exchange(b, "?D,20241215000004,"), "?Q,2,?D" + Replayed(stored.mid(4)) + "?F");
}

TEST_F(BackfillServiceTest, NightlyArchiveWaitsForARunningReplayAndThenDeletes)
{
    // 30 records a month old and 10 recent; the clock just before the archive's minute.
    QList<StoredRecord> records = DayOfRecords("20241110", 30, "11/10/2024");
    for (StoredRecord &r : DayOfRecords("20241214", 10, "12/14/2024"))
        records << r;
    start(records, 300);
    core_->clock.freezeAt(QDateTime(QDate(2024, 12, 15), QTime(3, 0, 59)));
    // One nightly tick just before the archive's minute and one at it. The archive is started
    // during the replay and waits, with historyArchiving set, until the replay has ended.
    core_->OnNightlyTick();
    LoopbackClient c, other;
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(other.connectTo(port_));
    ASSERT_TRUE(c.send("?D"));
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 6; }), QByteArray("?Q,40,"));
    core_->clock.freezeAt(QDateTime(QDate(2024, 12, 15), QTime(3, 1, 0)));
    core_->OnNightlyTick();
    Pump(20);
    EXPECT_TRUE(history().historyArchiving);
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.endsWith("?F"); }, 10000), "?D" + Replayed(records) + "?F");
    // The archive ran after the replay, and deleted what it had to.
    ASSERT_TRUE(WaitFor([&] { return debugLines().contains(QStringLiteral("Archiving Complete 30")); }));
    const QStringList lines = debugLines();
    // The replay's "Final Packet Sent" line (40 records, 0 bytes) comes before the archiving line.
    // Afterwards the 30 month-old records are gone and 10 remain.
    EXPECT_LT(lines.indexOf(QStringLiteral("Final Packet Sent, Bytes = 0")), lines.indexOf(QStringLiteral("Archiving Backfill Database")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ReadHistoryRecords(history().filePath()).size(), 10);
    EXPECT_EQ(exchange(other, "?D"), "?Q,10,?D" + Replayed(records.mid(30)) + "?F");
}

TEST_F(BackfillServiceTest, ReplayRequestedWhileTheArchiveRunsGetsTheEndMarkAlone)
{
    start(DayOfRecords("20241110", 50000, "11/10/2024"), 5);
    core_->clock.freezeAt(QDateTime(QDate(2024, 12, 15), QTime(3, 1, 0)));
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    // The request is sent only after the connection holds slot 1, so it reaches a connection that
    // is already served.
    ASSERT_TRUE(WaitFor([&] { return core_->slotTables.BackfillSlots.isActive(1); }));
    // The request is on its way before the archive starts; it is read at the archive's
    // first pause, long before its last slice.
    ASSERT_TRUE(c.send("?D"));
    // The task is held in a local, so the archive keeps running while the test reads. Its ?F
    // answer comes while historyArchiving is still true. Afterwards all 50000 old records are
    // gone.
    QCoro::Task<> archive = history().ArchiveHistory();
    ASSERT_TRUE(history().historyArchiving);
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 2; }), QByteArray("?F"));
    ASSERT_TRUE(WaitFor([&] { return !history().historyArchiving; }, 30000));
    EXPECT_EQ(exchange(c, "?D"), QByteArray("?Q,0,?F"));
}

TEST_F(BackfillServiceTest, ClientThatStopsReadingEndsItsReplayAndFreesTheSearch)
{
    // Far more than the socket buffers on both sides hold, so the walk must wait.
    QList<StoredRecord> records = DayOfRecords("20241215", 400);
    for (StoredRecord &r : records)
        r.data = QByteArray(64 * 1024, 'x') + "\n\r";
    start(records, 5);
    // 400 records of 64 KiB fill both socket buffers. With a 400 ms idle deadline, the replay
    // gives up on a client that reads nothing for that long.
    history().backfill().setIdleDeadlineMs(400);
    LoopbackClient stalled, next;
    ASSERT_TRUE(stalled.connectTo(port_));
    ASSERT_TRUE(next.connectTo(port_));
    ASSERT_TRUE(stalled.send("?D"));
    ASSERT_TRUE(WaitFor([&] { return history().backfill().searchesRunning() == 1; }));
    int n = 0;
    ASSERT_TRUE(WaitFor([&] {
        // n becomes the connection whose unsent bytes exceed HighWater, the stalled one.
        for (int i : core_->ClientSocket2.elements())
            if (core_->ClientSocket2.bytesToWrite(i) > BackfillService::HighWater)
                n = i;
        return n != 0;
    }, 10000));
    ASSERT_TRUE(WaitFor([&] { return history().backfill().searchesRunning() == 0; }, 10000));
    const QStringList ended = debugLines().filter(QStringLiteral("Replay ended, the client read nothing for 0.4 s"));
    EXPECT_EQ(ended.size(), 1) << debugLines().join(QLatin1Char('|')).toStdString();
    // Unsent output stays bounded, and the connection stays open.
    EXPECT_LT(core_->ClientSocket2.bytesToWrite(n), 2 * BackfillService::HighWater);
    EXPECT_EQ(core_->ClientSocket2.state(n), SocketArray::Connected);
    // The search is free for the next client; the stalled one never gets a false end mark.
    core_->lstDebug.clear();
    // 000399 names the record at index 398, so the replay holds index 399 alone.
    EXPECT_EQ(exchange(next, "?D,20241215000399,"), "?Q,1,?D" + Replayed(records.mid(399)) + "?F");
    const QByteArray got = stalled.readFor(3000);
    EXPECT_TRUE(got.startsWith("?Q,400,?D"));
    EXPECT_FALSE(got.endsWith("?F"));
}

TEST_F(BackfillServiceTest, ClientLeavingDuringAWaitEndsTheRequestAndFreesItsSlot)
{
    start(DayOfRecords("20241215", 5), 300);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(c.send("?D"));
    EXPECT_EQ(c.readUntil([](const QByteArray &b) { return b.size() >= 5; }), QByteArray("?Q,5,"));
    EXPECT_EQ(core_->slotTables.BackfillSlots.CountActiveSlots(), 1);
    c.close();
    ASSERT_TRUE(WaitFor([&] { return history().backfill().searchesRunning() == 0; }));
    // The failure line in the usual form: date, time, two spaces, label, form, two spaces.
    const QString failure = core_->errorLog.stamp() + QStringLiteral("  Client frmMain  ClientSocket2_DataArrival");
    ASSERT_TRUE(WaitFor([&] { return errorLines().contains(failure); })) << errorLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(core_->slotTables.BackfillSlots.CountActiveSlots(), 0);
    history().AddHistoryRecord("after\n\r");
    Pump(5);
    // The append made after the client left is stored as the sixth record.
    EXPECT_EQ(ReadHistoryRecords(history().filePath()).size(), 6);
    // The freed number is handed out again.
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(WaitFor([&] { return core_->slotTables.BackfillSlots.isActive(1); }));
}

TEST_F(BackfillServiceTest, FiftyFirstConnectionIsNotAcceptedAndTheRestKeepWorking)
{
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(clients.back()->connectTo(port_));
    }
    ASSERT_TRUE(WaitFor([&] { return core_->slotTables.BackfillSlots.CountActiveSlots() == 50; }));
    LoopbackClient extra;
    ASSERT_TRUE(extra.connectTo(port_));
    // The 51st connection is closed by the server while the 50 earlier ones stay active, and the
    // last of them still gets answers.
    EXPECT_TRUE(extra.waitClosed(5000));
    EXPECT_EQ(core_->slotTables.BackfillSlots.CountActiveSlots(), 50);
    ASSERT_TRUE(clients[49]->send("?P"));
    EXPECT_EQ(clients[49]->readUntil([](const QByteArray &b) { return b.size() >= 16; }), QByteArray("?P20241215000000"));
}

TEST_F(BackfillServiceTest, SocketErrorsAreCountedAndLoggedAndAnAbortCloses)
{
    LoopbackClient a, b;
    ASSERT_TRUE(a.connectTo(port_));
    ASSERT_TRUE(b.connectTo(port_));
    ASSERT_TRUE(WaitFor([&] { return core_->slotTables.BackfillSlots.CountActiveSlots() == 2; }));
    core_->ClientSocket2.raiseError(1, 10060, QStringLiteral("Connection timed out"));
    // 10060 is counted and logged but keeps slot 1. 10053 closes connection 2 and frees its slot.
    // Both raise TcpErrorCount.
    EXPECT_EQ(core_->slotTables.BackfillSlots.CountActiveSlots(), 2);
    core_->ClientSocket2.raiseError(2, 10053, QStringLiteral("Software caused connection abort"));
    EXPECT_EQ(core_->slotTables.BackfillSlots.CountActiveSlots(), 1);
    EXPECT_FALSE(core_->ClientSocket2.exists(2));
    EXPECT_EQ(core_->counters.TcpErrorCount, 2);
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], core_->errorLog.stamp() + QStringLiteral(" Client2 10060 Connection timed out"));
    // The error list shows the newest line first, so the later 10053 line is at index 0.
    EXPECT_EQ(lines[0], core_->errorLog.stamp() + QStringLiteral(" Client2 10053 Software caused connection abort"));
}

TEST_F(BackfillServiceTest, LargeReplayStreamsWhileTheServerKeepsStoring)
{
    constexpr int kRecords = 100000;
    const QList<StoredRecord> records = DayOfRecords("20241215", kRecords);
    start(records, 1);
    LoopbackClient c;
    ASSERT_TRUE(c.connectTo(port_));
    int stored = 0;
    QTimer appender;
    appender.setInterval(20);
    // Adds a live record every 20 ms, but only while the replay's search runs.
    QObject::connect(&appender, &QTimer::timeout, [&] {
        if (history().backfill().searchesRunning() > 0) {
            history().AddHistoryRecord("live\n\r");
            ++stored;
        }
    });
    qint64 longestGap = 0;
    QElapsedTimer sinceBeat;
    QTimer beat;
    beat.setInterval(1);
    // A 1 ms timer records the longest gap between its ticks. A gap of 250 ms or more means the
    // replay held the event loop.
    QObject::connect(&beat, &QTimer::timeout, [&] { longestGap = qMax(longestGap, sinceBeat.restart()); });
    appender.start();
    beat.start();
    sinceBeat.start();
    const QByteArray answer = exchange(c, "?D");
    appender.stop();
    beat.stop();
    EXPECT_LT(longestGap, 250) << "the replay held the event loop";
    const QByteArray expected = "?Q," + QByteArray::number(kRecords) + ",?D" + Replayed(records) + "?F";
    EXPECT_EQ(answer.size(), expected.size());
    EXPECT_TRUE(answer == expected);
    EXPECT_GT(stored, 0);
    // The replay holds only the records present when it was asked for. The live ones are still
    // stored, which raises the file's total by stored.
    EXPECT_EQ(ReadHistoryRecords(history().filePath()).size(), kRecords + stored);
}
