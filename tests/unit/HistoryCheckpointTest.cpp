// The history's write-ahead log: folded by the checkpointer thread while the owner goes on
// writing, truncated when idle, and kept bounded by the owner itself when folds fall behind.
#include "history/HistoryTable.h"
#include "history/WalIndex.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Rows with 1,000-byte payloads, so the log grows by about 1 MiB every 1,000 rows.
std::vector<HistoryRow> Batch(qint64 first, int n)
{
    std::vector<HistoryRow> rows;
    for (int i = 0; i < n; ++i) {
        const qint64 seq = first + i;
        QByteArray data = "R" + QByteArray::number(seq);
        data.append(1000 - data.size(), '.');
        rows.push_back(HistoryRow{0, QByteArray::number(20241215000000 + seq), "12/15/2024", "10:00:00", data});
    }
    return rows;
}

qint64 FileSize(const QString &path)
{
    QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

class HistoryCheckpointTest : public ::testing::Test {
protected:
    QString file() const { return dir_.filePath(QStringLiteral("history.db")); }
    QString wal() const { return file() + QStringLiteral("-wal"); }
    // Appends n rows in batches of 100; false when a commit fails.
    bool append(HistoryTable &t, int n)
    {
        for (int done = 0; done < n; done += 100)
            if (!t.appendAll(Batch(next_, 100)))
                return false;
            else
                next_ += 100;
        return true;
    }

    QTemporaryDir dir_;
    qint64 next_ = 1;
};

}  // namespace

TEST_F(HistoryCheckpointTest, TheThreadFoldsAPassedLogWhileWritesGoOnAndTruncatesItOnceIdle)
{
    HistoryTable t(file());
    std::atomic<int> started{0}, ended{0};
    t.setCheckpointLimits({.foldBytes = 512 << 10, .idleMs = 300, .pollMs = 10, .retryMs = 5});
    t.setCheckpointObserver([&](bool start) { ++(start ? started : ended); });
    ASSERT_TRUE(t.open()) << t.lastError().toStdString();
    const qint64 emptyFile = FileSize(file());

    // One commit takes the log far past the fold size; the thread folds it while this
    // thread goes on committing.
    ASSERT_TRUE(t.appendAll(Batch(next_, 3500)));
    next_ += 3500;
    ASSERT_GE(FileSize(wal()), 3 << 20);
    for (int i = 0; i < 100 && ended.load() == 0; ++i)
        ASSERT_TRUE(append(t, 100));
    EXPECT_TRUE(WaitFor([&] { return ended.load() > 0; }, 10000)) << "no checkpoint ran";
    // Once a fold took everything, the next commit starts the log over, its file cut back
    // to four fold sizes.
    bool restarted = false;
    for (QDeadlineTimer d(15000); !restarted && !d.hasExpired();) {
        ASSERT_TRUE(append(t, 100));
        Pump(20);
        restarted = FileSize(wal()) <= (2 << 20) + (1 << 19);
    }
    EXPECT_TRUE(restarted) << FileSize(wal());
    EXPECT_GT(FileSize(file()), emptyFile + (1 << 20)) << "nothing reached the file itself";

    // Left alone, the log is emptied.
    EXPECT_TRUE(WaitFor([&] { return FileSize(wal()) == 0; }, 10000)) << FileSize(wal());
    EXPECT_EQ(t.lastRecNo(), next_ - 1);
    // Another reader sees every row without the log.
    t.close();
    EXPECT_EQ(started.load(), ended.load()) << "the thread outlived the table";
    EXPECT_EQ(HistoryIntegrity(file()), QStringLiteral("ok"));
    EXPECT_EQ(ReadHistoryRecords(file()).size(), next_ - 1);
}

// Commits that never pause long enough for a fold to finish first, as on a busy server:
// the log must still start over now and then, without the writer folding it itself.
TEST_F(HistoryCheckpointTest, UnderSteadyWritesTheLogStillStartsOver)
{
    HistoryTable t(file());
    t.setCheckpointLimits({.foldBytes = 512 << 10, .idleMs = 1 << 30, .pollMs = 10, .retryMs = 2, .restartBytes = 1 << 20});
    t.setWalBounds({.maxBytes = 16 << 20, .checkMs = 0, .recoveredMs = 60000});
    QList<bool> said;
    t.setWalWatcher([&](bool behind) { said << behind; });
    ASSERT_TRUE(t.open()) << t.lastError().toStdString();
    WalIndex index(file());
    quint32 highest = 0;
    int restarts = 0;
    for (QDeadlineTimer d(20000); restarts < 3 && !d.hasExpired();) {
        ASSERT_TRUE(t.appendAll(Batch(next_, 10)));
        next_ += 10;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        WalState now;
        if (!index.read(now))
            continue;
        if (now.frames < highest)
            ++restarts;
        highest = now.frames;
    }
    EXPECT_GE(restarts, 3);
    EXPECT_TRUE(said.isEmpty()) << "the writer had to fold the log itself";
    t.close();
    EXPECT_EQ(ReadHistoryRecords(file()).size(), next_ - 1);
}

TEST_F(HistoryCheckpointTest, ALogTheThreadCannotFoldIsFoldedByTheWriterAndSaidOnceEachWay)
{
    HistoryTable t(file());
    // The thread never folds here, as when it cannot keep up.
    t.setCheckpointLimits({.foldBytes = qint64(1) << 40, .idleMs = 1 << 30, .pollMs = 50, .retryMs = 50});
    constexpr qint64 kMax = 3 << 20;
    // Long enough that a loaded machine's slow rounds between two folds do not count as
    // having recovered.
    t.setWalBounds({.maxBytes = kMax, .checkMs = 0, .recoveredMs = 3000});
    QList<bool> said;
    t.setWalWatcher([&](bool behind) { said << behind; });
    ASSERT_TRUE(t.open());

    qint64 largest = 0;
    for (int round = 0; round < 40; ++round) {  // about 16 MiB of log
        ASSERT_TRUE(append(t, 400));
        largest = qMax(largest, FileSize(wal()));
    }
    EXPECT_EQ(said, QList<bool>{true});
    // Bounded: over the limit by at most the batch that crossed it.
    EXPECT_LE(largest, kMax + (1 << 20));

    // Writes that need no fold for recoveredMs: said once more.
    Pump(3100);
    ASSERT_TRUE(append(t, 100));
    EXPECT_EQ(said, (QList<bool>{true, false}));
    ASSERT_TRUE(append(t, 100));
    EXPECT_EQ(said.size(), 2);
    EXPECT_EQ(t.lastRecNo(), next_ - 1);
}
