#include "history/HistoryDatabase.h"
#include "core/Clock.h"
#include "core/ServerCore.h"
#include "core/Waits.h"
#include "history/BackfillService.h"
#include "history/HistoryPointer.h"
#include "history/HistoryTable.h"
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>

namespace {
const QString kDatabase = QStringLiteral("Database");
const QString kAsciiIndex = QStringLiteral("ASCII_INDEX");
// A failed open is retried at most this often, so a broken file costs no syscalls per report.
constexpr qint64 kReopenIntervalMs = 1000;
// A slice of the nightly walks aims at this much time, far below the 50 ms budget.
constexpr qint64 kSliceTargetMs = 10;

qint64 MonotonicMs()
{
    static QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t.elapsed();
}

// Next slice size: halve after a slow slice, double after a quick one.
qint64 AdaptSlice(qint64 slice, qint64 tookMs)
{
    if (tookMs > kSliceTargetMs)
        return qMax<qint64>(100, slice / 2);
    if (tookMs < kSliceTargetMs / 4)
        return qMin<qint64>(50000, slice * 2);
    return slice;
}
}  // namespace

HistoryDatabase::HistoryDatabase(ServerCore &core) : QObject(&core), core_(core)
{
    pointerSave_.setSingleShot(true);
    pointerSave_.setInterval(PointerSaveDelayMs);
    connect(&pointerSave_, &QTimer::timeout, this, &HistoryDatabase::savePointer);
    // Zero interval: fires once the events of the current turn have been handled.
    commit_.setSingleShot(true);
    commit_.setInterval(0);
    connect(&commit_, &QTimer::timeout, this, &HistoryDatabase::CommitHistory);
    pending_.reserve(MaxBurst);
    backfill_ = std::make_unique<BackfillService>(core, *this);
}

HistoryDatabase::~HistoryDatabase()
{
    backfill_.reset();
    code4initUndo();
}

QString HistoryDatabase::filePath() const { return core_.paths.dataFile(QStringLiteral("history.db")); }

QByteArray HistoryDatabase::todaysFirst() const { return historypointer::FirstOfDay(core_.clock.now().date()); }

void HistoryDatabase::loadPointer()
{
    if (pointerLoaded_)
        return;
    const QByteArray stored = core_.store.getText(kDatabase, kAsciiIndex, QString()).trimmed().toLatin1();
    // A value that is not 14 digits cannot be counted on; today's first pointer stands in.
    pointer_ = historypointer::Value(stored) < 0 ? todaysFirst() : stored;
    pointerLoaded_ = true;
    pointerDirty_ = stored != pointer_;
}

void HistoryDatabase::setPointer(const QByteArray &p)
{
    pointer_ = p;
    pointerDirty_ = true;
    if (!pointerSave_.isActive())
        pointerSave_.start();
}

void HistoryDatabase::savePointer()
{
    if (!pointerLoaded_ || !pointerDirty_)
        return;
    pointerSave_.stop();
    if (core_.store.setText(kDatabase, kAsciiIndex, QString::fromLatin1(pointer_)))
        pointerDirty_ = false;
}

QByteArray HistoryDatabase::GetHistoryPointer()
{
    loadPointer();
    return pointer_;
}

void HistoryDatabase::NextHistoryPointer()
{
    loadPointer();
    setPointer(historypointer::Next(pointer_, todaysFirst()));
}

void HistoryDatabase::CheckHistoryPointerDate()
{
    loadPointer();
    const QByteArray today = core_.clock.now().date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    if (pointer_.left(8) != today) {
        pointer_ = today + "000001";
        pointerDirty_ = true;
    }
    if (table_ && table_->isOpen())
        raiseAboveStored();
    savePointer();
}

HistoryTable *HistoryDatabase::table()
{
    HistoryTable *t = openTable();
    if (t)
        CommitHistory();
    return t;
}

HistoryTable *HistoryDatabase::openTable()
{
    if (table_ && table_->isOpen())
        return table_.get();
    const qint64 now = MonotonicMs();
    if (lastOpenAttemptMs_ >= 0 && now - lastOpenAttemptMs_ < kReopenIntervalMs)
        return nullptr;
    lastOpenAttemptMs_ = now;
    QDir().mkpath(core_.paths.dataDir);
    auto t = std::make_unique<HistoryTable>(filePath());
    if (!t->open())
        return nullptr;
    table_ = std::move(t);
    raiseAboveStored();
    return table_.get();
}

void HistoryDatabase::raiseAboveStored()
{
    // The table is the authority: never hand out a pointer that is already stored.
    loadPointer();
    const qint64 highest = table_->highestPointer();
    if (highest >= 0 && historypointer::Value(pointer_) <= highest)
        setPointer(historypointer::Text(highest + 1));
}

bool HistoryDatabase::code4initVB()
{
    lastOpenAttemptMs_ = -1;
    return table() != nullptr;
}

void HistoryDatabase::code4initUndo()
{
    CommitHistory();
    savePointer();
    table_.reset();
}

void HistoryDatabase::AddHistoryRecord(const QByteArray &payload)
{
    if (!openTable())
        return;
    const QDateTime now = core_.clock.now();
    loadPointer();
    pending_.push_back(HistoryRow{0, pointer_, DateText(now).toLatin1(), TimeText(now).toLatin1(), payload});
    NextHistoryPointer();
    if (pending_.size() >= size_t(MaxBurst) && !commitFailing_)
        CommitHistory();
    else if (!commit_.isActive())
        commit_.start(0);
}

bool HistoryDatabase::CommitHistory()
{
    if (pending_.empty())
        return true;
    commit_.stop();
    HistoryTable *t = openTable();
    historyBusy = true;
    const bool ok = t && t->appendAll(pending_);
    historyBusy = false;
    if (ok) {
        pending_.clear();
        if (commitFailing_)
            core_.errorLog.LogFailure(QStringLiteral("History: writing again after a failed write"));
        commitFailing_ = false;
        return true;
    }
    if (!commitFailing_)
        core_.errorLog.LogFailure(QStringLiteral("History: write failed, retrying: ")
                                  + (t ? t->lastError() : QStringLiteral("file cannot be opened")));
    commitFailing_ = true;
    if (pending_.size() > size_t(MaxPending)) {
        const size_t drop = pending_.size() - size_t(MaxPending);
        pending_.erase(pending_.begin(), pending_.begin() + qsizetype(drop));
        core_.errorLog.LogFailure(QStringLiteral("History: %1 records dropped, the file stays unwritable").arg(drop));
    }
    commit_.start(CommitRetryMs);
    return false;
}

QCoro::Task<> HistoryDatabase::PurgeBlankHistory()
{
    if (maintenanceRunning_)
        co_return;
    HistoryTable *t = table();
    if (!t)
        co_return;
    const std::optional<HistoryRow> first = t->first();
    // Blank records are looked for only when the very first record is one.
    if (!first || !first->pointer.isEmpty())
        co_return;
    maintenanceRunning_ = true;
    QPointer<HistoryDatabase> self(this);
    // Named, not a temporary in the co_await: GCC mishandles temporaries there.
    const std::function<int(HistoryTable &, qint64, qint64)> step
        = [](HistoryTable &table, qint64 from, qint64 to) { return table.deleteBlankPointers(from, to); };
    const qint64 from = first->recNo, end = t->lastRecNo();
    co_await deleteInSlices(from, end, step);
    if (self)
        maintenanceRunning_ = false;
}

QCoro::Task<HistoryDatabase::SliceWalk> HistoryDatabase::deleteInSlices(
    qint64 from, qint64 end, std::function<int(HistoryTable &, qint64, qint64)> step)
{
    // Short statements with a wait between them: reports keep arriving and being stored.
    SliceWalk walk;
    QPointer<HistoryDatabase> self(this);
    HistoryTable *t = table_ && table_->isOpen() ? table_.get() : nullptr;
    qint64 slice = MaintenanceSlice;
    if (!t)
        walk.failed = true;
    while (t && from <= end) {
        const qint64 to = qMin(end, from + slice - 1);
        QElapsedTimer took;
        took.start();
        historyBusy = true;
        const int n = step(*t, from, to);
        historyBusy = false;
        if (n < 0) {
            walk.failed = true;
            co_return walk;
        }
        walk.deleted += n;
        slice = AdaptSlice(slice, took.elapsed());
        from = to + 1;
        co_await WaitMilliseconds(1);
        if (!self) {
            walk.gone = true;
            co_return walk;
        }
        t = table_ && table_->isOpen() ? table_.get() : nullptr;
        if (!t)
            walk.failed = true;
    }
    co_return walk;
}

QCoro::Task<> HistoryDatabase::ArchiveHistory()
{
    if (maintenanceRunning_)
        co_return;
    HistoryTable *t = table();
    ActivityList &debug = core_.lstDebug;
    if (!t) {
        historyArchiving = false;
        debug.add(QStringLiteral("Error Archiving Backfill Database - Open"));
        co_return;
    }
    maintenanceRunning_ = true;
    historyArchiving = true;
    debug.add(QStringLiteral("Archiving Backfill Database"));
    const QDate today = core_.clock.now().date();
    const std::optional<HistoryRow> first = t->first();
    bool failed = !first;
    qint64 deleted = 0;
    if (first) {
        const QString cutoffKey = ArchiveCutoff(today).toString(QStringLiteral("yyyyMMdd"));
        QPointer<HistoryDatabase> self(this);
        const std::function<int(HistoryTable &, qint64, qint64)> step
            = [cutoffKey](HistoryTable &table, qint64 from, qint64 to) { return table.deleteDatedUpTo(from, to, cutoffKey); };
        const qint64 from = first->recNo, end = t->lastRecNo();
        const SliceWalk walk = co_await deleteInSlices(from, end, step);
        if (!self || walk.gone)
            co_return;
        failed = walk.failed;
        deleted = walk.deleted;
    }
    historyArchiving = false;
    maintenanceRunning_ = false;
    if (failed)
        debug.add(QStringLiteral("Error Archiving Backfill Database"));
    else
        debug.add(QStringLiteral("Archiving Complete ") + QString::number(deleted));
}
