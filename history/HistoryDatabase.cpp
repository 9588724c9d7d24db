#include "history/HistoryDatabase.h"
#include "core/Clock.h"
#include "core/CoreState.h"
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
// How often a nightly step that waits for a replay looks again.
constexpr int kReplayPollMs = 50;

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

HistoryDatabase::HistoryDatabase(CoreState &core) : QObject(&core), core_(core)
{
    pointerSave_.setSingleShot(true);
    connect(&pointerSave_, &QTimer::timeout, this, [this] {
        lastPointerSaveMs_ = MonotonicMs();
        savePointer(true);
    });
    // Zero interval: fires once the events of the current turn have been handled.
    commit_.setSingleShot(true);
    commit_.setInterval(0);
    connect(&commit_, &QTimer::timeout, this, &HistoryDatabase::CommitHistory);
    pending_.reserve(MaxBurst);
    backfill_ = std::make_unique<BackfillService>(core, *this);
    // A database server that answers a knock is tried at once, not at the next retry.
    connect(&probe_, &ServerProbe::answered, this, [this] {
        lastOpenAttemptMs_ = -1;
        if (!pending_.empty())
            commit_.start(0);
    });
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
    pointerValue_ = historypointer::Value(pointer_);
    pointerLoaded_ = true;
    pointerDirty_ = stored != pointer_;
}

void HistoryDatabase::setPointer(qint64 value)
{
    pointerValue_ = value;
    pointer_ = historypointer::Text(value);
    pointerDirty_ = true;
    schedulePointerSave();
}

void HistoryDatabase::schedulePointerSave()
{
    if (pointerSave_.isActive())
        return;
    // Shortly after a change, but not again within PointerSaveGapMs of the last write this
    // timer made: each is a whole replacement of the settings file.
    const qint64 sinceSaved = lastPointerSaveMs_ < 0 ? PointerSaveGapMs : MonotonicMs() - lastPointerSaveMs_;
    pointerSave_.start(int(qMax<qint64>(PointerSaveDelayMs, PointerSaveGapMs - sinceSaved)));
}

void HistoryDatabase::savePointer(bool queued)
{
    if (!pointerLoaded_ || !pointerDirty_)
        return;
    pointerSave_.stop();
    // While the settings file holds the reservation, the key never falls below it.
    const qint64 value = reservedInSettings_ ? qMax(pointerValue_, reserved_ + 1) : pointerValue_;
    const QString text = QString::fromLatin1(historypointer::Text(value));
    if (queued) {
        // The saves while reports flow: the file's replacement, with its disk sync, is the
        // settings store's thread's business, not the event loop's.
        core_.store.setTextQueued(kDatabase, kAsciiIndex, text);
        pointerDirty_ = false;
    } else if (core_.store.setText(kDatabase, kAsciiIndex, text)) {
        pointerDirty_ = false;
    }
}

QByteArray HistoryDatabase::GetHistoryPointer()
{
    loadPointer();
    return pointer_;
}

void HistoryDatabase::NextHistoryPointer()
{
    loadPointer();
    setPointer(pointerValue_ + 1);
    ensureReserved();
}

void HistoryDatabase::CheckHistoryPointerDate()
{
    loadPointer();
    const QByteArray today = core_.clock.now().date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    if (pointer_.left(8) != today) {
        pointer_ = today + "000001";
        pointerValue_ = historypointer::Value(pointer_);
        pointerDirty_ = true;
    }
    if (table_ && table_->isOpen())
        raiseAboveStored();
    savePointer();
}

void HistoryDatabase::ensureReserved()
{
    if (pointerValue_ <= reserved_)
        return;
    // After a failure the next try waits a while: not a settings write per report.
    const qint64 now = MonotonicMs();
    if (lastReserveFailureMs_ >= 0 && now - lastReserveFailureMs_ < kReopenIntervalMs)
        return;
    reserveFrom(pointerValue_);
}

bool HistoryDatabase::reserveFrom(qint64 first)
{
    const qint64 now = MonotonicMs();
    if (blockReservedAtMs_ >= 0) {
        const qint64 lasted = now - blockReservedAtMs_;
        if (lasted < 1000)
            reserveBlock_ = qMin(reserveBlock_ * 2, MaxReserveBlock);
        else if (lasted > 60000)
            reserveBlock_ = qMax(reserveBlock_ / 2, MinReserveBlock);
    }
    const qint64 endOfDay = first - first % 1000000 + 999999;
    const qint64 end = qMin(first + reserveBlock_ - 1, endOfDay);
    HistoryTable *t = table_ && table_->isOpen() ? table_.get() : nullptr;
    historyBusy = true;
    const bool inFile = t && t->setReservedPointer(end);
    historyBusy = false;
    if (inFile) {
        reserved_ = end;
        blockReservedAtMs_ = now;
        lastReserveFailureMs_ = -1;
        if (reservedInSettings_) {
            // The key may go back to the plain next pointer.
            reservedInSettings_ = false;
            pointerDirty_ = true;
            schedulePointerSave();
        }
        if (reserveTroubleLogged_)
            core_.errorLog.LogFailure(QStringLiteral("History: pointers reserved in the history file again"));
        reserveTrouble_ = ReserveTrouble::None;
        reserveTroubleLogged_ = false;
        return true;
    }
    const QString why = t ? t->lastError() : notOpenText();
    if (core_.store.setText(kDatabase, kAsciiIndex, QString::fromLatin1(historypointer::Text(end + 1)))) {
        // A database server that is away has said so in its own line, which covers this.
        if (reserveTrouble_ != ReserveTrouble::InSettings && !(commitFailing_ && usesServer())) {
            core_.errorLog.LogFailure(QStringLiteral("History: pointers reserved in the settings file: ") + why);
            reserveTroubleLogged_ = true;
        }
        reserved_ = end;
        reservedInSettings_ = true;
        reserveTrouble_ = ReserveTrouble::InSettings;
        blockReservedAtMs_ = now;
        lastReserveFailureMs_ = -1;
        return true;
    }
    lastReserveFailureMs_ = now;
    if (reserveTrouble_ != ReserveTrouble::Failing) {
        core_.errorLog.LogFailure(QStringLiteral("History: pointers cannot be reserved ahead: ") + why);
        reserveTroubleLogged_ = true;
    }
    reserveTrouble_ = ReserveTrouble::Failing;
    return false;
}

void HistoryDatabase::releaseReservation()
{
    // At a clean end nothing more is handed out: the next start goes on without a gap.
    if (!table_ || !table_->isOpen() || reserved_ < pointerValue_)
        return;
    if (table_->setReservedPointer(pointerValue_ - 1)) {
        reserved_ = pointerValue_ - 1;
        if (reservedInSettings_) {
            reservedInSettings_ = false;
            pointerDirty_ = true;
        }
    }
}

HistoryTable *HistoryDatabase::table()
{
    HistoryTable *t = openTable();
    if (t)
        CommitHistory();
    return t;
}

bool HistoryDatabase::usesServer()
{
    if (!location_)
        location_ = LoadHistorySettings(core_.store);
    return location_->usesServer;
}

std::unique_ptr<HistoryTable> HistoryDatabase::makeTable()
{
    if (usesServer()) {
        // A sealed value that does not open names no database: nothing is written anywhere.
        if (!target_)
            target_ = PostgresTarget::fromSetting(location_->server);
        return std::make_unique<HistoryTable>(*target_);
    }
    QDir().mkpath(core_.paths.dataDir);
    auto t = std::make_unique<HistoryTable>(filePath());
    const qint64 maxMiB = t->walBounds().maxBytes >> 20;
    t->setWalWatcher([this, maxMiB](bool fallingBehind) {
        core_.errorLog.LogFailure(
            fallingBehind ? QStringLiteral("History: log checkpoints fall behind; the server folds the log itself "
                                           "while it is over %1 MiB")
                                .arg(maxMiB)
                          : QStringLiteral("History: log checkpoints keep up again"));
    });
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
    if (table_)
        knockFirst_ = true;  // the connection was lost
    if (!readyToConnect())
        return nullptr;
    std::unique_ptr<HistoryTable> t = makeTable();
    if (!t->open()) {
        knockFirst_ = t->isPostgres();
        // A database that may answer later is waited for; a file that cannot be opened
        // stores nothing and says so when it is used.
        if (t->isPostgres())
            storeFailing(t->location() + QStringLiteral(" cannot be used, records wait in memory: ") + t->lastError());
        return nullptr;
    }
    table_ = std::move(t);
    raiseAboveStored();
    if (pending_.empty())
        storeRecovered();
    return table_.get();
}

QString HistoryDatabase::notOpenText()
{
    return usesServer() ? QStringLiteral("database cannot be reached") : QStringLiteral("file cannot be opened");
}

bool HistoryDatabase::readyToConnect()
{
    if (!usesServer() || !knockFirst_ || !target_)
        return true;
    // A local socket answers at once or not at all; a host list is left to the driver.
    const PostgresTarget &t = *target_;
    if (!t.valid() || t.host.isEmpty() || t.host.startsWith(QLatin1Char('/')) || t.host.contains(QLatin1Char(',')))
        return true;
    if (probe_.takeAnswer())
        return true;
    probe_.knock(t.host, t.port);
    return false;
}

void HistoryDatabase::storeFailing(const QString &why)
{
    if (!commitFailing_)
        core_.errorLog.LogFailure(QStringLiteral("History: ") + why);
    commitFailing_ = true;
}

void HistoryDatabase::storeRecovered()
{
    quickRetried_ = false;
    if (commitFailing_)
        core_.errorLog.LogFailure(QStringLiteral("History: writing again after a failed write"));
    commitFailing_ = false;
}

void HistoryDatabase::trimPending()
{
    size_t drop = 0;
    qint64 bytes = pendingBytes_;
    while (drop < pending_.size() && (pending_.size() - drop > size_t(MaxPending) || bytes > MaxPendingBytes))
        bytes -= pending_[drop++].data.size();
    if (drop == 0)
        return;
    pending_.erase(pending_.begin(), pending_.begin() + qsizetype(drop));
    pendingBytes_ = bytes;
    core_.errorLog.LogFailure(QStringLiteral("History: %1 records dropped, the history stays unwritable").arg(drop));
}

void HistoryDatabase::raiseAboveStored()
{
    // The file is the authority: never hand out a pointer that is stored or was reserved
    // (and so may have been shown to a client) by an earlier run.
    loadPointer();
    const qint64 floor = qMax(table_->highestPointer(), table_->reservedPointer());
    if (floor >= 0 && pointerValue_ <= floor)
        setPointer(floor + 1);
    ensureReserved();
}

bool HistoryDatabase::code4initVB()
{
    lastOpenAttemptMs_ = -1;
    return table() != nullptr;
}

void HistoryDatabase::code4initUndo()
{
    CommitHistory();
    releaseReservation();
    savePointer();
    table_.reset();
}

void HistoryDatabase::AddHistoryRecord(const QByteArray &payload)
{
    // While a database is away the record waits; reconnecting is the commit's business.
    if (!usesServer() && !openTable())
        return;
    const QDateTime now = core_.clock.now();
    loadPointer();
    pending_.push_back(HistoryRow{0, pointer_, DateText(now).toLatin1(), TimeText(now).toLatin1(), payload});
    pendingBytes_ += payload.size();
    if (commitFailing_)
        trimPending();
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
    size_t stored = 0;
    const bool ok = t && t->appendAll(pending_, &stored);
    if (!ok && stored > 0) {
        // What went in stays in: the retry goes on with the rest.
        for (size_t i = 0; i < stored; ++i)
            pendingBytes_ -= pending_[i].data.size();
        pending_.erase(pending_.begin(), pending_.begin() + qsizetype(stored));
    }
    historyBusy = false;
    if (ok) {
        pending_.clear();
        pendingBytes_ = 0;
        storeRecovered();
        return true;
    }
    // The checkpointer's truncate of an idle log holds the file for a moment: one quick,
    // silent retry before a failure counts.
    if (!commitFailing_ && !quickRetried_) {
        quickRetried_ = true;
        commit_.start(QuickRetryMs);
        return false;
    }
    storeFailing(QStringLiteral("write failed, retrying: ")
                 + (t ? t->lastError() : notOpenText()));
    trimPending();
    commit_.start(CommitRetryMs);
    return false;
}

QCoro::Task<bool> HistoryDatabase::waitForReplays()
{
    QPointer<HistoryDatabase> self(this);
    while (backfill_ && backfill_->searchesRunning() > 0) {
        co_await WaitMilliseconds(kReplayPollMs);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> HistoryDatabase::PurgeBlankHistory()
{
    if (maintenanceRunning_)
        co_return;
    maintenanceRunning_ = true;
    QPointer<HistoryDatabase> self(this);
    if (!co_await waitForReplays())
        co_return;
    HistoryTable *t = table();
    const std::optional<HistoryRow> first = t ? t->first() : std::nullopt;
    // Blank records are looked for only when the very first record is one.
    if (!first || !first->pointer.isEmpty()) {
        maintenanceRunning_ = false;
        co_return;
    }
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
    maintenanceRunning_ = true;
    historyArchiving = true;
    if (!co_await waitForReplays())
        co_return;
    HistoryTable *t = table();
    ActivityList &debug = core_.lstDebug;
    if (!t) {
        historyArchiving = false;
        maintenanceRunning_ = false;
        debug.add(QStringLiteral("Error Archiving Backfill Database - Open"));
        co_return;
    }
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
