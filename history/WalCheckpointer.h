#pragma once
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Folds the history file's write-ahead log back into the file on a thread of its own, over
// a connection of its own, so the disk syncs of a checkpoint never hold up the event loop.
//
// This is the server's one second thread. It shares nothing with the event loop but the
// database file, whose locks SQLite keeps: a passive checkpoint never takes the writer's
// lock, so the loop's commits go on while it copies and syncs. Only when the loop has left
// the file alone for IdleMs is the log truncated to nothing, and then only once everything
// in it was folded, which holds the writer's lock for the length of one truncate.
//
// The log is folded once it passes foldBytes: a writer restarts the log (and syncs its new
// header) after each complete fold, so folds are kept rare, not run on every tick. Writes
// that overtake a fold leave a few frames behind it, and under steady writes the log would
// never start over; past restartBytes those frames are folded with the writer's lock held
// (a commit waits a few milliseconds for it).
class WalCheckpointer {
public:
    struct Limits {
        qint64 foldBytes = 32LL << 20;
        int idleMs = 2000;
        int pollMs = 50;
        // After a fold that writes overtook, the next try comes this soon.
        int retryMs = 10;
        // Past this, a fold that commits overtook is finished with the writer's lock held,
        // at most lockedFoldFrames of it, so the log starts over.
        qint64 restartBytes = 128LL << 20;
        quint32 lockedFoldFrames = 64;
    };
    // Told on the worker thread as each checkpoint starts (true) and ends (false).
    using Observer = std::function<void(bool started)>;

    WalCheckpointer(QString databasePath, Limits limits, Observer observer = {});
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    void start();
    // Ends the thread; a checkpoint under way is finished first. Safe to call twice.
    void stop();

private:
    void run();
    bool sleep(int ms);  // false when asked to stop

    const QString path_;
    const Limits limits_;
    const Observer observer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
