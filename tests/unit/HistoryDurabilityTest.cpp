// A process killed while it appends loses nothing it was told was stored.
#include "core/OperatorPrompts.h"
#include "core/ServerCore.h"
#include "core/Subsystems.h"
#include "history/HistoryDatabase.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include <QCoreApplication>
#include <QSet>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testkit;

namespace {

// Child: appends bursts of 1..40 records, as arrivals come, and reports each burst's
// pointers once the event loop has finished the turn the burst arrived in.
[[noreturn]] void AppendForever(const ServerPaths &paths, int reportFd)
{
    HeadlessPrompts prompts(false);
    ServerCore core(paths, prompts);
    core.store.load();
    HistoryDatabase &h = *core.subsystems().history;
    h.CheckHistoryPointerDate();
    if (!h.code4initVB())
        _exit(2);
    QByteArray burst;
    for (unsigned turn = 0;; ++turn) {
        burst.clear();
        for (unsigned i = 0; i <= (turn * 7919) % 40; ++i) {
            const QByteArray p = h.GetHistoryPointer();
            h.AddHistoryRecord("unit 0017 at " + p + "\n\r");
            if (h.GetHistoryPointer() != p)
                burst += p;
        }
        QCoreApplication::processEvents();
        if (::write(reportFd, burst.constData(), size_t(burst.size())) != burst.size())
            _exit(3);
    }
}

// Reads 14-byte pointers from fd until `want` have come (or the pipe ends / times out).
void ReadReports(int fd, QList<QByteArray> &reported, int want)
{
    QByteArray pending;
    char buf[4096];
    while (want < 0 || reported.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, n);
        while (pending.size() >= 14) {
            reported << pending.left(14);
            pending.remove(0, 14);
        }
    }
}

}  // namespace

TEST(HistoryDurability, KilledWhileAppendingKeepsEveryReturnedRecordAndNeverReusesAPointer)
{
    TempXdg xdg;
    const QString file = xdg.paths().dataFile(QStringLiteral("history.db"));
    QSet<QByteArray> allReported;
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
        QList<QByteArray> reported;
        ReadReports(fds[0], reported, want);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ReadReports(fds[0], reported, -1);  // whatever it reported before it died
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own, status " << status;
        ASSERT_GE(reported.size(), want);

        EXPECT_EQ(HistoryIntegrity(file), QStringLiteral("ok"));
        const QList<StoredRecord> rows = ReadHistoryRecords(file);
        QSet<QByteArray> stored;
        for (int i = 0; i < rows.size(); ++i) {
            stored.insert(rows[i].pointer);
            if (i > 0) {
                ASSERT_LT(rows[i - 1].pointer, rows[i].pointer) << "pointer order broken at record " << i;
            }
        }
        allReported += QSet<QByteArray>(reported.begin(), reported.end());
        for (const QByteArray &p : std::as_const(allReported))
            ASSERT_TRUE(stored.contains(p)) << p.constData() << " was reported stored but is gone";

        // The next run, with the settings never told of these records, starts above them.
        HeadlessPrompts prompts(false);
        ServerCore core(xdg.paths(), prompts);
        core.store.load();
        HistoryDatabase &h = *core.subsystems().history;
        h.CheckHistoryPointerDate();
        ASSERT_TRUE(h.code4initVB());
        EXPECT_GT(h.GetHistoryPointer(), rows.last().pointer);
    }
}
