// The history table: storing, the pointer across restarts, the nightly archive and purge.
#include "core/OperatorPrompts.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// With no time given, 10:20:30 is used, the time the append test expects stored.
QDateTime At(int y, int m, int d, int hh = 10, int mm = 20, int ss = 30)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss));
}

class HistoryDatabaseTest : public ::testing::Test {
protected:
    // A server core as startup leaves it, up to the history steps, at the given moment.
    void start(const QDateTime &now, bool open = true)
    {
        // The old core is destroyed before the new one is built, so its teardown writes finish
        // before the new core reads the same files.
        core_.reset();
        core_ = std::make_unique<ServerCore>(xdg_.paths(), prompts_);
        // The clock is frozen before load, so every date the core works out at startup comes from
        // now.
        core_->clock.freezeAt(now);
        core_->store.load();
        if (open) {
            // Checks the pointer's date and then opens the table, in that order.
            history().CheckHistoryPointerDate();
            history().code4initVB();
        }
    }
    // Destroying the core is the clean end that the pointer-saving tests rely on.
    void stop() { core_.reset(); }
    HistoryDatabase &history() { return *core_->subsystems().history; }
    QString file() const { return xdg_.paths().dataFile(QStringLiteral("history.db")); }
    void fill(const QList<StoredRecord> &records)
    {
        // The data folder may not exist yet when records are written before any core has started.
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

    // xdg_ and prompts_ are declared before core_, so both outlive every core made from them.
    TempXdg xdg_;
    HeadlessPrompts prompts_{false};
    std::unique_ptr<ServerCore> core_;
};

StoredRecord Dated(const QByteArray &pointer, const QByteArray &date)
{
    return StoredRecord{pointer, "x\n\r", date, "01:00:00", 0};
}

}  // namespace

// Every byte value and the edge blanks must come back unchanged, and each record takes the clock
// time current at its append.
TEST_F(HistoryDatabaseTest, AppendKeepsEveryByteAndStampsPointerDateAndTime)
{
    start(At(2024, 12, 15));
    // 2 blanks + 256 bytes + 4 trailing bytes make a 262-byte payload.
    QByteArray payload = "  ";  // blanks at the edges are data, not padding
    for (int b = 0; b < 256; ++b)
        payload.append(char(b));
    payload += "  \n\r";
    history().AddHistoryRecord(payload);
    // Moving the frozen clock between appends gives the second record its own time.
    core_->clock.freezeAt(At(2024, 12, 15, 23, 59, 59));
    history().AddHistoryRecord("second\n\r");
    Pump(5);  // the turn ends: the burst is committed

    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 2);
    // The pointer is the day's date followed by a six-digit counter; after two appends the next
    // one handed out is 000003.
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
        // asciiIndex is the saved key; stored records dated storedDay are already in the file;
        // next is the pointer expected.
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
    // For example, "stale key after a crash": the key says 000002, but 50 records of that day are
    // stored, so the next is 000051, one past the highest stored.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        // The -wal and -shm side files go too, so nothing from an earlier case survives.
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
        // The pointer reported must also be the one the next stored record gets.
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
    // Three appends took 000001 to 000003, so this fourth gets 000004 and leaves 000005 as the
    // next pointer.
    history().AddHistoryRecord("b\n\r");
    stop();  // ...and at a clean end, with no time to spare.
    EXPECT_TRUE(xdg_.readSettingsText().contains("ASCII_INDEX=20241215000005"));

    // The restart the same day goes on at 000005 instead of starting the day over.
    start(At(2024, 12, 15, 18, 0, 0));
    history().AddHistoryRecord("c\n\r");
    Pump(5);
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows.last().pointer, QByteArray("20241215000005"));
}

TEST_F(HistoryDatabaseTest, UnderSteadyAppendsTheKeyIsRewrittenOnlyOnceEveryGap)
{
    // Each rewrite of the settings file syncs the disk on the event loop.
    start(At(2024, 12, 15));
    history().AddHistoryRecord("a\n\r");
    EXPECT_TRUE(WaitFor([&] { return xdg_.readSettingsText().contains("ASCII_INDEX=20241215000002"); }, 3000));
    history().AddHistoryRecord("b\n\r");
    // Four save delays pass after the second append, yet the key stays unwritten because the save
    // gap since the last write has not ended.
    Pump(HistoryDatabase::PointerSaveDelayMs * 4);
    EXPECT_FALSE(xdg_.readSettingsText().contains("ASCII_INDEX=20241215000003"));
    EXPECT_TRUE(WaitFor([&] { return xdg_.readSettingsText().contains("ASCII_INDEX=20241215000003"); },
                        HistoryDatabase::PointerSaveGapMs + 3000));
}

TEST_F(HistoryDatabaseTest, UnopenableFileSkipsAppendsAndReportsTheArchiveFailure)
{
    // Opening fails because a folder sits at the file's path.
    QDir().mkpath(file());  // a folder where the file should be
    start(At(2024, 12, 15, 3, 1, 0));
    EXPECT_FALSE(history().code4initVB());
    const QByteArray before = history().GetHistoryPointer();
    history().AddHistoryRecord("lost\n\r");
    // An append that cannot be stored takes no pointer.
    EXPECT_EQ(history().GetHistoryPointer(), before);
    EXPECT_FALSE(history().historyBusy);
    QCoro::waitFor(history().PurgeBlankHistory());
    QCoro::waitFor(history().ArchiveHistory());
    // The purge logs nothing here; only the archive reports the failure to open.
    EXPECT_EQ(debugLines(), QStringList{QStringLiteral("Error Archiving Backfill Database - Open")});
    EXPECT_FALSE(history().historyArchiving);
}

// The archive deletes records on or before a cutoff behind today, including undated ones, and logs
// how many it removed.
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
    // For example, on 03/15/2024 the records up to 02/15/2024 and the undated one go, and 02/16
    // onward stay.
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
    // Two records have blank pointers ("" and " "), one is dated 01/01/2024 and one 03/14/2024.
    fill({StoredRecord{"", "blank\n\r", "03/14/2024", "01:00:00", 0}, Dated("20240101000001", "01/01/2024"),
          Dated("20240314000001", "03/14/2024"), StoredRecord{" ", "blank\n\r", "03/14/2024", "01:00:00", 0}});
    // At 03:00:59 the tick must start neither job.
    start(At(2024, 3, 15, 3, 0, 59));
    core_->OnNightlyTick();
    Pump(50);
    EXPECT_TRUE(debugLines().isEmpty());
    core_->clock.freezeAt(At(2024, 3, 15, 3, 1, 0));
    core_->OnNightlyTick();
    // The archive removes only the 01/01/2024 record, leaving three.
    ASSERT_TRUE(WaitFor([&] { return debugLines().contains(QStringLiteral("Archiving Complete 1")); }));
    EXPECT_EQ(ReadHistoryRecords(file()).size(), 3);
    core_->clock.freezeAt(At(2024, 3, 15, 3, 5, 0));
    core_->OnNightlyTick();
    // The first record has a blank pointer, so the purge removes both blank ones.
    ASSERT_TRUE(WaitFor([&] { return ReadHistoryRecords(file()).size() == 1; }));
    EXPECT_EQ(ReadHistoryRecords(file()).first().pointer, QByteArray("20240314000001"));
    // The purge's last pause between slices ends before the server does.
    ASSERT_TRUE(WaitFor([&] { return !history().maintenanceRunning(); }));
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
    // 60000 records dated 02/01/2024, all older than the cutoff on 03/15/2024.
    fill(DayOfRecords("20240201", kOld, "02/01/2024"));
    start(At(2024, 3, 15, 3, 1, 0));

    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer beat;
    // A 1 ms timer notes the longest gap between its ticks; a long gap means the archive held the
    // event loop.
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, sinceTick.restart());
        ++ticks;
    });
    bool appendedDuringArchive = false;
    QTimer appender;
    // Fires once, 5 ms after the archive starts, and appends only if the archive is still running.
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
    // The task is held in a variable for the whole wait below.
    QCoro::Task<> archive = history().ArchiveHistory();
    appender.start();
    ASSERT_TRUE(WaitFor([&] { return !history().historyArchiving; }, 60000));
    beat.stop();

    EXPECT_TRUE(appendedDuringArchive);
    EXPECT_EQ(debugLines().last(), QStringLiteral("Archiving Complete %1").arg(kOld));
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), appendedDuringArchive ? 1 : 0);
    // The live record gets the first pointer of 03/15/2024.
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
        // BEGIN IMMEDIATE takes the write lock on a separate connection, so the history's commits
        // fail until the rollback.
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

        history().AddHistoryRecord("a\n\r");
        history().AddHistoryRecord("b\n\r");
        Pump(5);
        history().AddHistoryRecord("c\n\r");
        const auto lines = [&] {
            QString all;
            for (const QString &l : core_->errorLog.windowList().lines())
                all += l + QLatin1Char('\n');
            return all;
        };
        // The first try that runs out is retried at once without a word; the next says so.
        ASSERT_TRUE(WaitFor([&] { return lines().contains(QStringLiteral("History: write failed, retrying")); }, 5000));
        // More retries run during the pump, yet the failure is still reported only once.
        Pump(20);
        EXPECT_TRUE(ReadHistoryRecords(file()).isEmpty());
        EXPECT_EQ(lines().count(QStringLiteral("History: write failed, retrying")), 1) << lines().toStdString();

        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        locker.close();
        // Once the lock is released, all three records are stored, in the order they were
        // appended.
        ASSERT_TRUE(WaitFor([&] { return ReadHistoryRecords(file()).size() == 3; }, 5000));
        EXPECT_TRUE(lines().contains(QStringLiteral("History: writing again after a failed write")));
    }
    // Called after the locker object is gone, so no handle to the connection is left open.
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].pointer, QByteArray("20241215000001"));
    EXPECT_EQ(rows[2].pointer, QByteArray("20241215000003"));
    EXPECT_EQ(rows[2].data, QByteArray("c\n\r"));
}

namespace {
// Runs statements on the history file through a connection of the test's own.
QList<QVariantList> Sql(const QString &path, const QStringList &statements)
{
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("direct"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString &s : statements) {
            EXPECT_TRUE(q.exec(s)) << s.toStdString() << ": " << q.lastError().text().toStdString();
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i);
                rows << row;
            }
        }
        // The query is finished and the connection closed, and the QSqlDatabase goes out of scope,
        // before removeDatabase is called.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
    return rows;
}
}  // namespace

TEST_F(HistoryDatabaseTest, FileOfTheFirstVersionIsUpgradedInPlaceAndRecordNumbersAreNeverReused)
{
    // A file exactly as the first version made it, with five records.
    QDir().mkpath(xdg_.paths().dataDir);
    // The first version's layout: no record-number column and user_version 1.
    Sql(file(), {QStringLiteral("PRAGMA journal_mode=WAL"),
                 QStringLiteral("CREATE TABLE IF NOT EXISTS X_HISTORY (Pointer TEXT NOT NULL DEFAULT '', Data BLOB NOT NULL "
                                "DEFAULT x'', Date TEXT NOT NULL DEFAULT '', Time TEXT NOT NULL DEFAULT '')"),
                 QStringLiteral("CREATE INDEX IF NOT EXISTS pointer ON X_HISTORY(Pointer)"),
                 QStringLiteral("PRAGMA user_version=1")});
    QList<StoredRecord> records = DayOfRecords("20241110", 5, "11/10/2024");
    // A record with a NUL byte and an 0xFF byte checks that the upgrade copies data as raw bytes.
    records[2].data = QByteArray("\x00\xff 8-bit\n\r", 10);
    fill(records);

    start(At(2024, 12, 15, 3, 1, 0));
    // Starting the core upgrades the file to user_version 2.
    EXPECT_EQ(Sql(file(), {QStringLiteral("PRAGMA user_version")}).value(0).value(0).toInt(), 2);
    const QList<StoredRecord> kept = ReadHistoryRecords(file());
    ASSERT_EQ(kept.size(), 5);
    for (int i = 0; i < 5; ++i) {
        // The upgrade numbers the five records 1 to 5 in their stored order.
        EXPECT_EQ(kept[i].recNo, i + 1);
        EXPECT_EQ(kept[i].pointer, records[i].pointer);
        EXPECT_EQ(kept[i].data, records[i].data);
        EXPECT_EQ(kept[i].date, records[i].date);
    }
    // The pointer index is there and used.
    const QString plan = Sql(file(), {QStringLiteral("EXPLAIN QUERY PLAN SELECT rowid FROM X_HISTORY WHERE Pointer = 'x'")})
                             .value(0).value(3).toString();
    EXPECT_TRUE(plan.contains(QStringLiteral("pointer"))) << plan.toStdString();

    // The archive empties the table; the next record still gets a new number.
    QCoro::waitFor(history().ArchiveHistory());
    ASSERT_TRUE(debugLines().contains(QStringLiteral("Archiving Complete 5")));
    history().AddHistoryRecord("after\n\r");
    Pump(5);
    stop();
    start(At(2024, 12, 15, 9, 0, 0));  // a second open leaves an upgraded file as it is
    history().AddHistoryRecord("later\n\r");
    Pump(5);
    const QList<StoredRecord> rows = ReadHistoryRecords(file());
    ASSERT_EQ(rows.size(), 2);
    // The archive emptied the table of records 1 to 5, so the next appends get 6 and then 7, and
    // no number is used twice.
    EXPECT_EQ(rows[0].recNo, 6);
    EXPECT_EQ(rows[1].recNo, 7);
    EXPECT_EQ(rows[1].data, QByteArray("later\n\r"));
    EXPECT_EQ(Sql(file(), {QStringLiteral("PRAGMA user_version")}).value(0).value(0).toInt(), 2);
}

TEST_F(HistoryDatabaseTest, PointersAreReservedAheadInTheFileBeforeTheyAreHandedOut)
{
    const auto reserved = [&] {
        const QList<QVariantList> r = Sql(file(), {QStringLiteral("SELECT Reserved FROM X_POINTER_RESERVE")});
        return r.isEmpty() ? qint64(-1) : r[0][0].toLongLong();
    };
    // Near the end of a day: the first block stops at its last pointer.
    xdg_.writeSettings({{QStringLiteral("Database"), {{QStringLiteral("ASCII_INDEX"), QStringLiteral("20241215999990")}}}});
    start(At(2024, 12, 15));
    // The first block stops at 20241215999999 instead of crossing into the next date.
    EXPECT_EQ(reserved(), 20241215999999);
    qint64 known = reserved();
    qint64 blocks = 0;
    for (int i = 0; i < 30000; ++i) {
        const qint64 p = history().GetHistoryPointer().toLongLong();
        // A pointer past the last reservation read means a new block was taken, and the file must
        // already cover that pointer.
        if (p > known) {
            known = reserved();
            ++blocks;
            ASSERT_LE(p, known) << "pointer " << p << " handed out beyond the stored reservation";
        }
        history().AddHistoryRecord("r\n\r");
        if (i % 100 == 0)
            Pump(1);
    }
    // Blocks grow when they go fast: a reservation commit is rare.
    EXPECT_LT(blocks, 10);
    EXPECT_EQ(history().reservedPointer(), known);

    // A clean end gives the rest of the block back: the next start goes on without a gap.
    const QByteArray next = history().GetHistoryPointer();
    stop();
    // After a clean end, the stored reservation is one below the pointer the next start will hand
    // out.
    EXPECT_EQ(reserved(), next.toLongLong() - 1);
    start(At(2024, 12, 15, 12, 0, 0));
    EXPECT_EQ(history().GetHistoryPointer(), next);

    // After a crash (the reservation stands, nothing was stored above it, the settings
    // lag behind), the next start goes on above the reservation.
    stop();
    // A reservation far above the saved key, 20241216000002, stands for a crash that happened
    // after the reservation but before the settings caught up.
    Sql(file(), {QStringLiteral("UPDATE X_POINTER_RESERVE SET Reserved = 20241216094321")});
    xdg_.writeSettings({{QStringLiteral("Database"), {{QStringLiteral("ASCII_INDEX"), QStringLiteral("20241216000002")}}}});
    start(At(2024, 12, 16, 8, 0, 0));
    // The start takes reservation + 1, 20241216094322, instead of the lagging key.
    EXPECT_EQ(history().GetHistoryPointer(), QByteArray("20241216094322"));
    EXPECT_GE(reserved(), 20241216094322);
}

TEST_F(HistoryDatabaseTest, ReservationGoesToTheSettingsWhileTheFileIsLocked)
{
    start(At(2024, 12, 15));
    const qint64 firstBlockEnd = history().reservedPointer();
    ASSERT_GE(firstBlockEnd, 20241215000001);
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(file());
        ASSERT_TRUE(locker.open());
        QSqlQuery lock(locker);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Past the first block while nothing can be written to the history file.
        QByteArray last;
        // Appends go on until pointers pass the first block by five, while the file stays locked.
        while (history().GetHistoryPointer().toLongLong() <= firstBlockEnd + 5) {
            last = history().GetHistoryPointer();
            history().AddHistoryRecord("r\n\r");
        }
        // The settings file already holds a value above every pointer handed out.
        const QByteArray settings = xdg_.readSettingsText();
        const qsizetype at = settings.indexOf("ASCII_INDEX=");
        ASSERT_GE(at, 0);
        // 12 is the length of "ASCII_INDEX=", and 14 is the number of digits in a pointer.
        EXPECT_GT(settings.mid(at + 12, 14).toLongLong(), last.toLongLong());
        EXPECT_GT(history().reservedPointer(), firstBlockEnd);
        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        locker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QString lines;
    for (const QString &l : core_->errorLog.windowList().lines())
        lines += l + QLatin1Char('\n');
    // The move to the settings file is reported once, not once per block.
    EXPECT_EQ(lines.count(QStringLiteral("History: pointers reserved in the settings file")), 1) << lines.toStdString();
    // firstBlockEnd - 20241215000000 is how many pointers the first block held; more rows than
    // that means the backlog reached the file after the lock was released.
    ASSERT_TRUE(WaitFor([&] { return ReadHistoryRecords(file()).size() > int(firstBlockEnd - 20241215000000); }, 5000));
}
