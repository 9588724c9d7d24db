// A process killed while it appends loses nothing it was told was stored, and never hands
// out again a pointer it had shown before the kill.
#include "core/OperatorPrompts.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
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
