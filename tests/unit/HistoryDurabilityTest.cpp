// A process killed while it appends loses nothing it was told was stored, and never hands
// out again a pointer it had shown before the kill; nor when the kill comes while the
// checkpointer thread folds the log into the file.
#include "core/OperatorPrompts.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryTable.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testkit;

namespace {

// Child: appends bursts of 1..40 records, as arrivals come. Each burst's pointers are
// reported as shown ('S', before the turn ends, as a client gets its stamped lines) and
// then as stored ('C', once the event loop has finished the turn the burst arrived in).
[[noreturn]] void AppendForever(const ServerPaths &paths, int reportFd)
{
    HeadlessPrompts prompts(false);
    ServerCore core(paths, prompts);
    core.store.load();
    HistoryDatabase &h = *core.subsystems().history;
    h.CheckHistoryPointerDate();
    if (!h.code4initVB())
        _exit(2);
    QByteArray shown, stored;
    const auto report = [reportFd](const QByteArray &bytes) {
        if (::write(reportFd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            _exit(3);
    };
    for (unsigned turn = 0;; ++turn) {
        shown.clear();
        stored.clear();
        for (unsigned i = 0; i <= (turn * 7919) % 40; ++i) {
            const QByteArray p = h.GetHistoryPointer();
            h.AddHistoryRecord("unit 0017 at " + p + "\n\r");
            if (h.GetHistoryPointer() != p) {
                shown += 'S' + p;
                stored += 'C' + p;
            }
        }
        report(shown);
        // The rest of a long turn: the kill lands between the shown lines and the commit.
        ::usleep(3000);
        QCoreApplication::processEvents();
        report(stored);
    }
}

// The child's reports: 15 bytes each, a kind and a pointer.
struct Reports {
    int fd = -1;
    QByteArray pending;
    QList<QByteArray> shown, stored;

    // Reads until `want` stored reports have come and a burst was shown but not yet
    // stored (or the pipe ends / times out).
    void read(int want)
    {
        char buf[4096];
        while (want < 0 || stored.size() < want || shown.size() == stored.size()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            pending.append(buf, n);
            qsizetype at = 0;
            for (; pending.size() - at >= 15; at += 15)
                (pending[at] == 'S' ? shown : stored) << pending.mid(at + 1, 14);
            pending.remove(0, at);
        }
    }
};

}  // namespace

TEST(HistoryDurability, KilledWhileAppendingKeepsEveryReturnedRecordAndNeverReusesAPointer)
{
    TempXdg xdg;
    const QString file = xdg.paths().dataFile(QStringLiteral("history.db"));
    QSet<QByteArray> allStored, allShown;
    for (int want : {300, 1500, 4000}) {
        SCOPED_TRACE(want);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            AppendForever(xdg.paths(), fds[1]);
        }
        ::close(fds[1]);
        Reports reports;
        reports.fd = fds[0];
        reports.read(want);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reports.read(-1);  // whatever it reported before it died
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own, status " << status;
        ASSERT_GE(reports.stored.size(), want);

        EXPECT_EQ(HistoryIntegrity(file), QStringLiteral("ok"));
        const QList<StoredRecord> rows = ReadHistoryRecords(file);
        QSet<QByteArray> stored;
        for (int i = 0; i < rows.size(); ++i) {
            stored.insert(rows[i].pointer);
            if (i > 0) {
                ASSERT_LT(rows[i - 1].pointer, rows[i].pointer) << "pointer order broken at record " << i;
            }
        }
        allStored += QSet<QByteArray>(reports.stored.begin(), reports.stored.end());
        for (const QByteArray &p : std::as_const(allStored))
            ASSERT_TRUE(stored.contains(p)) << p.constData() << " was reported stored but is gone";
        for (const QByteArray &p : std::as_const(reports.shown)) {
            ASSERT_FALSE(allShown.contains(p)) << p.constData() << " was shown by two runs";
            allShown.insert(p);
        }

        // The next run, with the settings never told of these records, starts above every
        // pointer shown, stored or not.
        HeadlessPrompts prompts(false);
        ServerCore core(xdg.paths(), prompts);
        core.store.load();
        HistoryDatabase &h = *core.subsystems().history;
        h.CheckHistoryPointerDate();
        ASSERT_TRUE(h.code4initVB());
        ASSERT_FALSE(reports.shown.isEmpty());
        EXPECT_GT(h.GetHistoryPointer(), *std::max_element(reports.shown.begin(), reports.shown.end()));
        EXPECT_GT(h.GetHistoryPointer(), rows.last().pointer);
    }
}

namespace {

// Child: commits batches of 100 records of 1,000 bytes to the table with a small fold size,
// so the checkpointer thread folds megabytes while the commits go on. Reports 'C' and the
// last pointer after each commit, 'K' as a fold starts and 'k' as it ends (from the
// checkpointer thread; pipe writes of 15 bytes do not interleave).
[[noreturn]] void CommitWhileFolding(const QString &file, int reportFd)
{
    const auto report = [reportFd](char kind, const QByteArray &pointer) {
        const QByteArray line = kind + pointer.leftJustified(14, ' ', true);
        if (::write(reportFd, line.constData(), 15) != 15)
            _exit(3);
    };
    HistoryTable t(file);
    t.setCheckpointLimits({.foldBytes = 2 << 20, .idleMs = 1 << 30, .pollMs = 2, .retryMs = 2});
    t.setCheckpointObserver([&](bool started) { report(started ? 'K' : 'k', {}); });
    if (!t.open())
        _exit(2);
    for (qint64 seq = qMax<qint64>(t.highestPointer() + 1, 20241215000001);; seq += 100) {
        std::vector<HistoryRow> rows;
        for (qint64 p = seq; p < seq + 100; ++p)
            rows.push_back(HistoryRow{0, QByteArray::number(p), "12/15/2024", "10:00:00", QByteArray(1000, 'r')});
        if (!t.appendAll(rows))
            _exit(4);
        report('C', QByteArray::number(seq + 99));
    }
}

}  // namespace

TEST(HistoryDurability, KilledWhileTheLogIsFoldedKeepsEveryCommittedRecord)
{
    TempXdg xdg;
    QDir().mkpath(xdg.paths().dataDir);
    const QString file = xdg.paths().dataFile(QStringLiteral("history.db"));
    QSet<QByteArray> committed;
    int killedInFold = 0;
    for (int attempt = 0; attempt < 12 && killedInFold < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            CommitWhileFolding(file, fds[1]);
        }
        ::close(fds[1]);
        // Read until some commits came and a fold has started but not ended: then kill.
        QByteArray pending;
        QList<QByteArray> events;
        int commits = 0;
        const auto readSome = [&](int timeoutMs) {
            char buf[4096];
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                return false;
            pending.append(buf, n);
            qsizetype at = 0;
            for (; pending.size() - at >= 15; at += 15) {
                events << pending.mid(at, 15);
                commits += pending[at] == 'C';
            }
            pending.remove(0, at);
            return true;
        };
        while (!(commits >= 50 && !events.isEmpty() && events.last()[0] == 'K') && readSome(20000)) {}
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        while (readSome(0)) {}
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own, status " << status;
        ASSERT_GE(commits, 50);

        // Was a fold under way when the kill came? The last fold event tells.
        for (qsizetype i = events.size() - 1; i >= 0; --i)
            if (events[i][0] != 'C') {
                killedInFold += events[i][0] == 'K';
                break;
            }
        for (const QByteArray &e : std::as_const(events))
            if (e[0] == 'C')
                committed.insert(e.mid(1, 14));

        EXPECT_EQ(HistoryIntegrity(file), QStringLiteral("ok"));
        QSet<QByteArray> stored;
        for (const StoredRecord &r : ReadHistoryRecords(file))
            stored.insert(r.pointer);
        for (const QByteArray &p : std::as_const(committed))
            ASSERT_TRUE(stored.contains(p)) << p.constData() << " was committed but is gone";
    }
    EXPECT_GE(killedInFold, 3) << "no kill landed while a fold ran";
}
