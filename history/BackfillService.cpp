/*
 * Serves back-fill connections on ClientSocket2. Each accepted slot gets a Session whose id only
 * grows, so a coroutine resuming after an await can tell its connection from a later one on the
 * same slot. A "?P" arrival is answered at once. A "?D" arrival starts serveDataRequest, which
 * either answers "?F" alone or marks the session searching and runs SendHistory. SendHistory
 * counts the records, sends the count and "?D", then streams records in groups, yielding to the
 * event loop and waiting for slow clients. After every await, the QPointer and present() checks
 * stop work once the service or the connection is gone.
 */
#include "history/BackfillService.h"
#include "core/CoreState.h"
#include "core/Waits.h"
#include "history/BackfillRequest.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryTable.h"
#include <QElapsedTimer>
#include <QPointer>

namespace {
// The walk gives other events a turn after this much work.
constexpr qint64 kWorkSliceMs = 15;
// How often drain looks again at the client's unsent bytes.
constexpr int kDrainPollMs = 5;
// Record numbers counted per turn of the event loop (a few milliseconds' work).
constexpr qint64 kCountSlice = 20000;
// Records read from the table at once: few enough to take a millisecond or two, many
// enough that a million-record replay is not a million statements' worth of locking.
constexpr int kPageRecords = 500;
}  // namespace

BackfillService::BackfillService(CoreState &core, HistoryDatabase &history)
    : QObject(nullptr), core_(core), history_(history)
{
    SocketArray &s = core_.ClientSocket2;
    connect(&s, &SocketArray::connectionRequest, this, &BackfillService::onConnectionRequest);
    connect(&s, &SocketArray::dataArrival, this, &BackfillService::onDataArrival);
    connect(&s, &SocketArray::closed, this, &BackfillService::onClosed);
    connect(&s, &SocketArray::error, this, &BackfillService::onError);
}

// Counts over all connections, so one replay anywhere blocks new "?D" requests and the nightly
// steps that wait on this count.
int BackfillService::searchesRunning() const
{
    int running = 0;
    for (const Session &s : sessions_)
        running += s.searching ? 1 : 0;
    return running;
}

void BackfillService::onConnectionRequest(quintptr requestId)
{
    SlotTable &slots = core_.slotTables.BackfillSlots;
    const int n = slots.FindFreeSlot();
    // A free-slot result of 0 is treated as none.
    if (n == 0 || n >= kClientRefusalBound)
        return;  // left unaccepted: the socket layer refuses it
    if (!core_.ClientSocket2.accept(n, requestId))
        return;
    // The slot is claimed only after accept succeeds, so a failed accept leaves it free.
    slots.ClaimSlot(n);
    // Ids start at 1, so the id 0 of a default Session read for a missing slot means no session.
    sessions_.insert(n, Session{nextSession_++, false, false});
}

void BackfillService::onDataArrival(int n, qint64)
{
    // The data is read before the session check, so an arrival on an unknown slot is still taken
    // off the socket.
    const QByteArray arrived = core_.ClientSocket2.getData(n);
    auto it = sessions_.find(n);
    if (it == sessions_.end())
        return;
    const BackfillRequest request = ParseBackfillRequest(arrived);
    switch (request.kind) {
    case BackfillRequest::PointerQuery:
        core_.ClientSocket2.sendData(n, PointerAnswer(history_.GetHistoryPointer()));
        break;
    case BackfillRequest::DataRequest:
        // The task runs on its own; the handler returns before the replay ends.
        QCoro::connect(serveDataRequest(n, it->id, request.fromPointer), this, [] {});
        break;
    case BackfillRequest::Ignored:
        break;
    }
}

QCoro::Task<> BackfillService::serveDataRequest(int n, quint64 session, QByteArray fromPointer)
{
    // One search at a time, and none while the nightly steps delete: a request meanwhile,
    // on this connection or another, gets the end mark alone.
    if (searchesRunning() > 0 || history_.maintenanceRunning()) {
        send(n, session, "?F");
        co_return;
    }
    // Both flags are set before the first await, so a request arriving during the replay sees this
    // one running.
    sessions_[n].searching = true;
    sessions_[n].idleEnded = false;
    QPointer<BackfillService> self(this);
    co_await SendHistory(n, std::move(fromPointer));
    if (!self)
        co_return;
    auto it = sessions_.find(n);
    // The slot may have closed and been reused by a new connection; the old replay must not touch
    // that connection's flags.
    if (it == sessions_.end() || it->id != session)
        co_return;
    it->searching = false;
    // An idle end means the answer was not whole, so no end mark is sent.
    if (!it->idleEnded)
        send(n, session, "?F");
}

bool BackfillService::present(int n, quint64 session) const
{
    auto it = sessions_.constFind(n);
    return it != sessions_.constEnd() && it->id == session && core_.ClientSocket2.state(n) == SocketArray::Connected;
}

bool BackfillService::send(int n, quint64 session, const QByteArray &bytes)
{
    if (!present(n, session))
        return false;
    // An empty group, such as the final one when the count is a multiple of GroupSteps, counts as
    // sent.
    if (bytes.isEmpty())
        return true;
    return core_.ClientSocket2.sendData(n, bytes) == SocketArray::SendResult::Sent;
}

void BackfillService::requestFailed()
{
    core_.errorLog.LogFailure(QStringLiteral("Client frmMain  ClientSocket2_DataArrival"));
}

QCoro::Task<bool> BackfillService::pause(int n, quint64 session)
{
    QPointer<BackfillService> self(this);
    // Reports whether the same connection is still connected after the wait.
    co_await WaitMilliseconds(pauseMs_);
    co_return self && present(n, session);
}

QCoro::Task<bool> BackfillService::nextTurn(int n, quint64 session)
{
    QPointer<BackfillService> self(this);
    co_await WaitMilliseconds(1);
    co_return self && present(n, session);
}

QCoro::Task<BackfillService::Drain> BackfillService::drain(int n, quint64 session)
{
    // Waits until most of the client's output has left; any progress restarts the deadline.
    QPointer<BackfillService> self(this);
    QElapsedTimer idle;
    idle.start();
    // The deadline is restarted only when unsent bytes shrink. The loop ends once unsent is at
    // most HighWater / 4 (256 KiB with 1 MiB).
    qint64 unsent = core_.ClientSocket2.bytesToWrite(n);
    do {
        co_await WaitMilliseconds(kDrainPollMs);
        if (!self || !present(n, session))
            co_return Drain::Gone;
        const qint64 now = core_.ClientSocket2.bytesToWrite(n);
        if (now < unsent)
            idle.restart();
        unsent = now;
        if (idle.elapsed() >= idleDeadlineMs_)
            co_return Drain::Idle;
    } while (unsent > HighWater / 4);
    co_return Drain::Drained;
}

QCoro::Task<> BackfillService::SendHistory(int n, QByteArray fromPointer)
{
    // A slot with no session yields id 0, which ends the walk at once.
    const quint64 session = sessions_.value(n).id;
    HistoryTable *t = history_.table();
    if (!t || session == 0)
        co_return;
    ActivityList &debug = core_.lstDebug;

    qint64 after = 0;  // records with a higher record number are sent
    bool any = false;
    // On an exact match, replay starts after the found record. Otherwise, `after` is one below the
    // first record above the pointer, so that record is included. With neither, the count stays 0.
    if (const std::optional<qint64> found = t->findPointer(fromPointer)) {
        after = *found;
        any = true;
        debug.add(QStringLiteral("Found Record # ") + QStringLiteral(" ") + QString::number(*found));
    } else if (const std::optional<qint64> close = t->firstAbove(fromPointer)) {
        after = *close - 1;
        any = true;
        debug.add(QStringLiteral("Found close match ") + QStringLiteral(" ") + QString::number(*close));
    }
    // Records stored from here on come after this one and reach the client live.
    const qint64 last = t->lastRecNo();
    debug.add(QStringLiteral("End of file number ") + QString::number(last + 1));
    QPointer<BackfillService> self(this);
    qint64 count = 0;
    if (any) {
        // Counted a slice at a time: a count over a million records would stall the loop.
        for (qint64 from = after; from < last; from += kCountSlice) {
            HistoryTable *table = history_.table();
            count += table ? table->count(from, qMin(last, from + kCountSlice)) : 0;
            if (from + kCountSlice < last) {
                const bool still = co_await nextTurn(n, session);
                if (!self)
                    co_return;
                if (!still) {
                    requestFailed();
                    co_return;
                }
            }
        }
    }

    bool ok = send(n, session, CountAnswer(count));
    if (ok)
        ok = co_await pause(n, session);
    // With nothing to send, there is a second pause and no "?D"; serveDataRequest then sends the
    // end mark.
    if (ok && count == 0) {
        debug.add(QStringLiteral("Zero Records"));
        ok = co_await pause(n, session);
        if (!ok && self)
            requestFailed();
        co_return;
    }
    if (ok)
        ok = send(n, session, "?D");
    if (ok)
        ok = co_await pause(n, session);
    if (!ok) {
        if (self)
            requestFailed();
        co_return;
    }

    // Steps run from the first record to one past the last; the last step adds nothing,
    // so the final group may be empty.
    const qint64 steps = count + 1;
    QList<HistoryRow> page;
    qsizetype pageAt = 0;
    qint64 cursor = after;
    int counter = 0;
    QByteArray group;
    QElapsedTimer work;
    work.start();
    for (qint64 step = 1; step <= steps; ++step) {
        ++counter;
        // A new page is read only when the current one is used up, from cursor, the record number
        // last sent, up to last.
        if (pageAt == page.size() && step < steps) {
            t = history_.table();
            page = t ? t->page(cursor, last, kPageRecords) : QList<HistoryRow>();
            pageAt = 0;
        }
        if (pageAt < page.size() && step < steps) {
            const HistoryRow &r = page.at(pageAt++);
            cursor = r.recNo;
            group += r.pointer;
            group += r.date;
            group += r.time;
            group += r.data;
        }
        QString line;
        if (counter == GroupSteps)
            line = QStringLiteral("1 Packet Sent, Bytes = ");
        else if (step == steps)
            line = QStringLiteral("Final Packet Sent, Bytes = ");
        else
            continue;
        if (!send(n, session, group)) {
            requestFailed();
            co_return;
        }
        debug.add(line + QString::number(group.size()));
        group.clear();
        counter = 0;
        // Let everything else run: now and then, and whenever the client lags behind.
        const bool lagging = core_.ClientSocket2.bytesToWrite(n) > HighWater;
        if (lagging || work.elapsed() > kWorkSliceMs) {
            bool still = false;
            if (lagging) {
                const Drain d = co_await drain(n, session);
                if (!self)
                    co_return;
                if (d == Drain::Idle) {
                    // Marks the session so serveDataRequest sends no "?F" after this early return.
                    sessions_[n].idleEnded = true;
                    debug.add(QStringLiteral("Replay ended, the client read nothing for %1 s, connection %2")
                                  .arg(idleDeadlineMs_ / 1000.0)
                                  .arg(n));
                    co_return;
                }
                // Gone gives false here and is logged as a failed request.
                still = d == Drain::Drained;
            } else {
                still = co_await nextTurn(n, session);
            }
            if (!self)
                co_return;
            if (!still) {
                requestFailed();
                co_return;
            }
            work.restart();
        }
    }
    // The last pause comes before serveDataRequest sends "?F".
    ok = co_await pause(n, session);
    if (!ok && self)
        requestFailed();
}

void BackfillService::onClosed(int n)
{
    core_.slotTables.BackfillSlots.ReleaseSlot(n);
    core_.ClientSocket2.destroy(n);
    // Removing the session makes present() false for any replay still running on this slot.
    sessions_.remove(n);
}

void BackfillService::onError(int n, int number, const QString &description)
{
    ++core_.counters.TcpErrorCount;
    // Error 10053 is handled as a close; other errors are only counted and logged.
    if (number == 10053)
        onClosed(n);
    core_.errorLog.LogError(core_.errorLog.stamp() + QStringLiteral(" Client2 ") + QString::number(number)
                            + QLatin1Char(' ') + description);
}
