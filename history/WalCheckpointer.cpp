#include "history/WalCheckpointer.h"
#include "history/WalIndex.h"
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cstring>

namespace {
std::atomic<int> checkpointerSerial{0};

// One checkpoint; true when every frame the log held as it began was folded into the file
// (commits made meanwhile are not counted).
bool Checkpoint(QSqlDatabase &db, const char *mode)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(QLatin1String(mode))) || !q.next())
        return false;
    // busy, frames in the log, frames folded
    return q.value(0).toInt() == 0 && q.value(1).toLongLong() == q.value(2).toLongLong();
}
}  // namespace

WalCheckpointer::WalCheckpointer(QString databasePath, Limits limits, Observer observer)
    : path_(std::move(databasePath)), limits_(limits), observer_(std::move(observer))
{
}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::start()
{
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void WalCheckpointer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool WalCheckpointer::sleep(int ms)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void WalCheckpointer::run()
{
    const QString name = QStringLiteral("history-checkpoint-%1").arg(checkpointerSerial.fetch_add(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path_);
        // Never waits on a lock either: a checkpoint that meets one is simply tried again.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (db.open()) {
            // The log is synced before a fold and the file after it, as the writer expects.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            const auto checkpoint = [&](const char *mode) {
                if (observer_)
                    observer_(true);
                const bool done = Checkpoint(db, mode);
                if (observer_)
                    observer_(false);
                return done;
            };
            QElapsedTimer sinceChange;
            sinceChange.start();
            WalIndex index(path_);
            WalState seen;
            bool truncated = true;
            int wait = limits_.pollMs;
            while (sleep(wait)) {
                wait = limits_.pollMs;
                WalState now;
                if (!index.read(now))
                    continue;
                if (std::memcmp(now.header, seen.header, sizeof now.header) != 0) {
                    seen = now;
                    sinceChange.restart();
                    truncated = false;
                }
                if (now.folded < now.frames && now.bytes() >= limits_.foldBytes) {
                    // A writer starts the log over only when it finds every frame folded,
                    // and under steady writes a passive fold is always overtaken by a few
                    // commits: the log would grow until the writer folds it itself. So
                    // past restartBytes the last few frames are folded with the writer's
                    // lock held, and a commit waits for that (a few milliseconds).
                    bool ok = checkpoint("PASSIVE");
                    WalState after;
                    if (ok && now.bytes() >= limits_.restartBytes) {
                        // Passive rounds first, each leaving less behind, so the lock is
                        // held for a handful of frames and two syncs.
                        for (int round = 0; ok && round < 8 && index.read(after)
                             && after.frames - after.folded > limits_.lockedFoldFrames / 4;
                             ++round)
                            ok = checkpoint("PASSIVE");
                        if (ok && index.read(after) && after.folded < after.frames)
                            ok = after.frames - after.folded <= limits_.lockedFoldFrames && checkpoint("RESTART");
                    }
                    if (!ok)
                        wait = limits_.retryMs;
                } else if (!truncated && sinceChange.elapsed() >= limits_.idleMs) {
                    // Folded first without the writer's lock, so the truncate holds it briefly.
                    if (now.folded == now.frames || checkpoint("PASSIVE"))
                        checkpoint("TRUNCATE");
                    truncated = true;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
}
