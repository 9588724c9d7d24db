// The history table: storing, the pointer across restarts, the nightly archive and purge.
#include "core/OperatorPrompts.h"
#include "core/ServerCore.h"
#include "core/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

QDateTime At(int y, int m, int d, int hh = 10, int mm = 20, int ss = 30)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss));
}

class HistoryDatabaseTest : public ::testing::Test {
protected:
    // A server core as startup leaves it, up to the history steps, at the given moment.
    void start(const QDateTime &now, bool open = true)
    {
        core_.reset();
        core_ = std::make_unique<ServerCore>(xdg_.paths(), prompts_);
        core_->clock.freezeAt(now);
        core_->store.load();
        if (open) {
            history().CheckHistoryPointerDate();
            history().code4initVB();
        }
    }
    void stop() { core_.reset(); }
    HistoryDatabase &history() { return *core_->subsystems().history; }
    QString file() const { return xdg_.paths().dataFile(QStringLiteral("history.db")); }
    void fill(const QList<StoredRecord> &records)
    {
        QDir().mkpath(xdg_.paths().dataDir);
        ASSERT_TRUE(WriteHistoryRecords(file(), records));
    }
    QStringList debugLines() const
    {
        QStringList out;
        for (const QString &l : core_->lstDebug.lines())
            out << l;
        return out;
    }
    QList<QByteArray> storedDates() const
    {
        QList<QByteArray> out;
        for (const StoredRecord &r : ReadHistoryRecords(file()))
            out << r.date;
        return out;
    }

    TempXdg xdg_;
    HeadlessPrompts prompts_{false};
    std::unique_ptr<ServerCore> core_;
};

StoredRecord Dated(const QByteArray &pointer, const QByteArray &date)
{
    return StoredRecord{pointer, "x\n\r", date, "01:00:00", 0};
}

}  // namespace

TEST_F(HistoryDatabaseTest, AppendKeepsEveryByteAndStampsPointerDateAndTime)
{
    start(At(2024, 12, 15));
    QByteArray payload = "  ";  // blanks at the edges are data, not padding
    for (int b = 0; b < 256; ++b)
        payload.append(char(b));
    payload += "  \n\r";
    history().AddHistoryRecord(payload);
    core_->clock.freezeAt(At(2024, 12, 15, 23, 59, 59));
    history().AddHistoryRecord("second\n\r");
    Pump(5);  // the turn ends: the burst is committed

    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].pointer, QByteArray("20241215000001"));
    EXPECT_EQ(rows[0].data, payload);
    EXPECT_EQ(rows[0].date, QByteArray("12/15/2024"));
    EXPECT_EQ(rows[0].time, QByteArray("10:20:30"));
    EXPECT_EQ(rows[1].pointer, QByteArray("20241215000002"));
    EXPECT_EQ(rows[1].time, QByteArray("23:59:59"));
    EXPECT_LT(rows[0].recNo, rows[1].recNo);
    EXPECT_EQ(history().GetHistoryPointer(), QByteArray("20241215000003"));
}

TEST_F(HistoryDatabaseTest, NextPointerAtStartFollowsTheDayAndNeverFallsToAStoredOne)
{
    struct Case {
        const char *name;
        const char *asciiIndex;  // nullptr: key absent
        QByteArray storedDay;
        int stored;
        QDate today;
        const char *next;
    } cases[] = {
        {"absent key, empty table", nullptr, "", 0, {2024, 12, 15}, "20241215000001"},
        {"yesterday's counter restarts", "20241214000057", "", 0, {2024, 12, 15}, "20241215000001"},
        {"same day continues", "20241215000042", "", 0, {2024, 12, 15}, "20241215000042"},
        {"stale key after a crash", "20241215000002", "20241215", 50, {2024, 12, 15}, "20241215000051"},
        {"garbage key", "garbage", "20241215", 3, {2024, 12, 15}, "20241215000004"},
        {"clock set back a day", "20241215000011", "20241215", 10, {2024, 12, 14}, "20241215000011"},
        {"sequence carried into the date", "20241216000000", "", 0, {2024, 12, 15}, "20241215000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        QFile::remove(file());
        QFile::remove(file() + QStringLiteral("-wal"));
        QFile::remove(file() + QStringLiteral("-shm"));
        if (c.asciiIndex)
            xdg_.writeSettings({{QStringLiteral("Database"), {{QStringLiteral("ASCII_INDEX"), QLatin1String(c.asciiIndex)}}}});
        else
            xdg_.writeSettingsText("");
        if (c.stored)
            fill(DayOfRecords(c.storedDay, c.stored));
        start(QDateTime(c.today, QTime(9, 0)));
        EXPECT_EQ(history().GetHistoryPointer(), QByteArray(c.next));
        history().AddHistoryRecord("y\n\r");
        Pump(5);
        const QList<StoredRecord> rows = ReadHistoryRecords(file());
        ASSERT_EQ(rows.size(), c.stored + 1);
        EXPECT_EQ(rows.last().pointer, QByteArray(c.next));
    }
}

TEST_F(HistoryDatabaseTest, RestartTheSameDayContinuesAndTheKeyIsSavedAtACleanEnd)
{
    start(At(2024, 12, 15));
    for (int i = 0; i < 3; ++i)
        history().AddHistoryRecord("a\n\r");
    // Written a moment after the appends...
    EXPECT_TRUE(WaitFor([&] { return xdg_.readSettingsText().contains("ASCII_INDEX=20241215000004"); }, 3000));
    history().AddHistoryRecord("b\n\r");
    stop();  // ...and at a clean end, with no time to spare.
    EXPECT_TRUE(xdg_.readSettingsText().contains("ASCII_INDEX=20241215000005"));

    start(At(2024, 12, 15, 18, 0, 0));
    history().AddHistoryRecord("c\n\r");
    Pump(5);
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows.last().pointer, QByteArray("20241215000005"));
}

TEST_F(HistoryDatabaseTest, UnopenableFileSkipsAppendsAndReportsTheArchiveFailure)
{
    QDir().mkpath(file());  // a folder where the file should be
    start(At(2024, 12, 15, 3, 1, 0));
    EXPECT_FALSE(history().code4initVB());
    const QByteArray before = history().GetHistoryPointer();
    history().AddHistoryRecord("lost\n\r");
    EXPECT_EQ(history().GetHistoryPointer(), before);
    EXPECT_FALSE(history().historyBusy);
    QCoro::waitFor(history().PurgeBlankHistory());
    QCoro::waitFor(history().ArchiveHistory());
    EXPECT_EQ(debugLines(), QStringList{QStringLiteral("Error Archiving Backfill Database - Open")});
    EXPECT_FALSE(history().historyArchiving);
}

TEST_F(HistoryDatabaseTest, ArchiveKeepsRecordsDatedAfterTheCutoff)
{
    struct Case {
        QDate today;
        QList<QByteArray> dates;
        QList<QByteArray> kept;
    } cases[] = {
        {{2024, 3, 15},
         {"12/31/2023", "01/31/2024", "02/14/2024", "02/15/2024", "", "02/16/2024", "03/01/2024", "03/15/2024"},
         {"02/16/2024", "03/01/2024", "03/15/2024"}},
        {{2024, 3, 31}, {"01/31/2024", "02/01/2024", "02/02/2024", "03/31/2024"}, {"02/02/2024", "03/31/2024"}},
        {{2023, 3, 30}, {"02/27/2023", "02/28/2023", "03/01/2023", "03/29/2023"}, {"03/01/2023", "03/29/2023"}},
        {{2025, 1, 1}, {"11/30/2024", "12/01/2024", "12/02/2024", "12/31/2024", "01/01/2025"},
         {"12/02/2024", "12/31/2024", "01/01/2025"}},
        // Across a century the two-digit year would call January older than December.
        {{2100, 1, 15}, {"12/15/2099", "12/16/2099", "01/10/2100"}, {"12/16/2099", "01/10/2100"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString());
        stop();
        QFile::remove(file());
        QList<StoredRecord> records;
        for (int i = 0; i < c.dates.size(); ++i)
            records << Dated("2000010100000" + QByteArray::number(i), c.dates[i]);
        fill(records);
        start(QDateTime(c.today, QTime(3, 1, 0)));
        QCoro::waitFor(history().ArchiveHistory());
        EXPECT_EQ(storedDates(), c.kept);
        EXPECT_EQ(debugLines(), (QStringList{QStringLiteral("Archiving Backfill Database"),
                                             QStringLiteral("Archiving Complete %1").arg(c.dates.size() - c.kept.size())}));
        EXPECT_FALSE(history().historyArchiving);
        EXPECT_FALSE(history().historyBusy);
    }
}

TEST_F(HistoryDatabaseTest, ArchiveOfAnEmptyTableIsAnError)
{
    start(At(2024, 3, 15, 3, 1, 0));
    QCoro::waitFor(history().ArchiveHistory());
    EXPECT_EQ(debugLines(), (QStringList{QStringLiteral("Archiving Backfill Database"),
                                         QStringLiteral("Error Archiving Backfill Database")}));
    EXPECT_FALSE(history().historyArchiving);
}

TEST_F(HistoryDatabaseTest, NightlyTickRunsArchiveAt0301AndPurgeAt0305)
{
    fill({StoredRecord{"", "blank\n\r", "03/14/2024", "01:00:00", 0}, Dated("20240101000001", "01/01/2024"),
          Dated("20240314000001", "03/14/2024"), StoredRecord{" ", "blank\n\r", "03/14/2024", "01:00:00", 0}});
    start(At(2024, 3, 15, 3, 0, 59));
    core_->OnNightlyTick();
    Pump(50);
    EXPECT_TRUE(debugLines().isEmpty());
    core_->clock.freezeAt(At(2024, 3, 15, 3, 1, 0));
    core_->OnNightlyTick();
    ASSERT_TRUE(WaitFor([&] { return debugLines().contains(QStringLiteral("Archiving Complete 1")); }));
    EXPECT_EQ(ReadHistoryRecords(file()).size(), 3);
    core_->clock.freezeAt(At(2024, 3, 15, 3, 5, 0));
    core_->OnNightlyTick();
    ASSERT_TRUE(WaitFor([&] { return ReadHistoryRecords(file()).size() == 1; }));
    EXPECT_EQ(ReadHistoryRecords(file()).first().pointer, QByteArray("20240314000001"));
}

TEST_F(HistoryDatabaseTest, PurgeDeletesBlankPointersOnlyWhenTheFirstRecordIsBlank)
{
    struct Case {
        const char *name;
        QList<QByteArray> pointers;
        QList<QByteArray> kept;
    } cases[] = {
        {"first blank", {"", "20241215000001", "   ", "20241215000002", ""}, {"20241215000001", "20241215000002"}},
        {"first stored", {"20241215000001", "", "20241215000002"}, {"20241215000001", "", "20241215000002"}},
        {"only blanks", {" ", ""}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        QFile::remove(file());
        QList<StoredRecord> records;
        for (const QByteArray &p : c.pointers)
            records << Dated(p, "12/15/2024");
        fill(records);
        start(At(2024, 12, 15));
        QCoro::waitFor(history().PurgeBlankHistory());
        QList<QByteArray> kept;
        for (const StoredRecord &r : ReadHistoryRecords(file()))
            kept << r.pointer;
        EXPECT_EQ(kept, c.kept);
        EXPECT_FALSE(history().historyBusy);
    }
}

TEST_F(HistoryDatabaseTest, ArchiveOfALargeTableLetsEverythingElseRun)
{
    // Old records to delete, in slices; appends and timers carry on meanwhile.
    constexpr int kOld = 60000;
    fill(DayOfRecords("20240201", kOld, "02/01/2024"));
    start(At(2024, 3, 15, 3, 1, 0));

    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, sinceTick.restart());
        ++ticks;
    });
    bool appendedDuringArchive = false;
    QTimer appender;
    appender.setSingleShot(true);
    appender.setInterval(5);
    QObject::connect(&appender, &QTimer::timeout, [&] {
        if (history().historyArchiving) {
            EXPECT_FALSE(history().historyBusy);  // the serial poll keeps going
            history().AddHistoryRecord("live\n\r");
            appendedDuringArchive = true;
        }
    });
    beat.start();
    sinceTick.restart();
    QCoro::Task<> archive = history().ArchiveHistory();
    appender.start();
    ASSERT_TRUE(WaitFor([&] { return !history().historyArchiving; }, 60000));
    beat.stop();

    EXPECT_TRUE(appendedDuringArchive);
    EXPECT_EQ(debugLines().last(), QStringLiteral("Archiving Complete %1").arg(kOld));
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), appendedDuringArchive ? 1 : 0);
    EXPECT_EQ(rows.first().pointer, QByteArray("20240315000001"));
    EXPECT_GT(ticks, 5);
    EXPECT_LT(longestGap, 250) << "the archive held the event loop";
}

TEST_F(HistoryDatabaseTest, BurstWrittenWhileAnotherProgramLocksTheFileIsStoredOnceTheLockGoes)
{
    start(At(2024, 12, 15));
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(file());
        ASSERT_TRUE(locker.open());
        QSqlQuery lock(locker);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

        history().AddHistoryRecord("a\n\r");
        history().AddHistoryRecord("b\n\r");
        Pump(5);
        history().AddHistoryRecord("c\n\r");
        Pump(5);
        EXPECT_TRUE(ReadHistoryRecords(file()).isEmpty());
        const auto lines = [&] {
            QString all;
            for (const QString &l : core_->errorLog.windowList().lines())
                all += l + QLatin1Char('\n');
            return all;
        };
        EXPECT_EQ(lines().count(QStringLiteral("History: write failed, retrying")), 1) << lines().toStdString();

        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        locker.close();
        ASSERT_TRUE(WaitFor([&] { return ReadHistoryRecords(file()).size() == 3; }, 5000));
        EXPECT_TRUE(lines().contains(QStringLiteral("History: writing again after a failed write")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].pointer, QByteArray("20241215000001"));
    EXPECT_EQ(rows[2].pointer, QByteArray("20241215000003"));
    EXPECT_EQ(rows[2].data, QByteArray("c\n\r"));
}
