#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>

class CoreState;
class HistoryDatabase;

// The back-fill listener (ClientSocket2, client port + 1): a client asks for the newest
// pointer ("?P") or for every record after a pointer ("?D,pointer,") and gets the count,
// the start mark, the records in groups of 20 and the end mark, with one-second pauses.
//
// A replay streams: records are read a page at a time by record number, and the walk
// yields to other events between groups and while the client's unsent output is large, so
// a replay of any size never stalls the server or holds the table. One replay runs at a
// time: a "?D" that comes while one runs (on any connection), or while the nightly archive
// or purge runs, gets "?F" alone. Records stored while a replay runs come after its last
// record and reach the client live. A client that stops reading for IdleDeadlineMs ends
// its replay (no "?F": the answer was not whole), so it never holds the search or the
// nightly steps; its unsent output stays under HighWater plus one group.
class BackfillService : public QObject {
    Q_OBJECT
public:
    static constexpr int GroupSteps = 20;
    // Output queued for one client above which the walk waits for it to drain.
    static constexpr qint64 HighWater = 1 << 20;
    // A replay whose client has read nothing for this long ends.
    static constexpr int IdleDeadlineMs = 60000;

    BackfillService(CoreState &core, HistoryDatabase &history);

    // Count, start mark and records after `fromPointer` to connection n. Returns when the
    // walk is over or the connection has gone.
    QCoro::Task<> SendHistory(int n, QByteArray fromPointer);

    // The one-second pauses of the exchange; tests of bulk replays shorten them.
    void setPauseMs(int ms) { pauseMs_ = ms; }
    void setIdleDeadlineMs(int ms) { idleDeadlineMs_ = ms; }
    int searchesRunning() const;

private:
    struct Session {
        quint64 id = 0;
        bool searching = false;
        bool idleEnded = false;  // the running replay ended on the idle deadline
    };
    void onConnectionRequest(quintptr requestId);
    void onDataArrival(int n, qint64 bytes);
    void onClosed(int n);
    void onError(int n, int number, const QString &description);
    QCoro::Task<> serveDataRequest(int n, quint64 session, QByteArray fromPointer);
    QCoro::Task<bool> pause(int n, quint64 session);
    enum class Drain { Drained, Gone, Idle };
    QCoro::Task<Drain> drain(int n, quint64 session);
    QCoro::Task<bool> nextTurn(int n, quint64 session);
    bool present(int n, quint64 session) const;
    bool send(int n, quint64 session, const QByteArray &bytes);
    void requestFailed();

    CoreState &core_;
    HistoryDatabase &history_;
    QHash<int, Session> sessions_;
    quint64 nextSession_ = 1;
    int pauseMs_ = 1000;
    int idleDeadlineMs_ = IdleDeadlineMs;
};
