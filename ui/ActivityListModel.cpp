/*
 * Mirrors an ActivityList as rows of a flat model, holding its own copy of the lines in rows_. The
 * list's signals only count what changed and start a single-shot timer; flush then applies the
 * batch at once, as one removal from the top and one insertion at the bottom, or as a full reset
 * copied from the list when anything else happened or the counts do not add up.
 */
#include "ui/ActivityListModel.h"
#include "core/ActivityList.h"

ActivityListModel::ActivityListModel(ActivityList &list, QObject *parent)
    : QAbstractListModel(parent), list_(list)
{
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(FlushMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ActivityListModel::flush);
    // Lines added at the end and lines dropped from the top are counted; every other change only
    // marks the batch for a reset.
    connect(&list_, &ActivityList::lineAdded, this, [this] { ++added_; schedule(); });
    connect(&list_, &ActivityList::firstRemoved, this, [this] { ++removedFirst_; schedule(); });
    connect(&list_, &ActivityList::lineInsertedFirst, this, [this] { reorder_ = true; schedule(); });
    connect(&list_, &ActivityList::lastRemoved, this, [this] { reorder_ = true; schedule(); });
    connect(&list_, &ActivityList::cleared, this, [this] { reorder_ = true; schedule(); });
    for (const QString &line : list_.lines())
        rows_.append(line);
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    // Other roles, invalid indexes and rows past the end all give an empty value.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size())
        return {};
    return rows_[index.row()];
}

void ActivityListModel::schedule()
{
    // A running timer is not restarted, so a batch is flushed at most FlushMs after its first
    // change, however many follow.
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void ActivityListModel::reset()
{
    beginResetModel();
    rows_.clear();
    rows_.reserve(qsizetype(list_.count()));
    for (const QString &line : list_.lines())
        rows_.append(line);
    endResetModel();
}

void ActivityListModel::flush()
{
    // Stopping here keeps a direct call to flush from being followed by a second, empty flush from
    // the timer.
    flushTimer_.stop();
    const int added = added_, removed = removedFirst_;
    const bool reorder = reorder_;
    added_ = removedFirst_ = 0;
    reorder_ = false;
    // Anything but "some lines left the top, some arrived at the bottom" is shown afresh.
    if (reorder || removed > rows_.size() || rows_.size() - removed + added != list_.count()) {
        reset();
        return;
    }
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), 0, removed - 1);
        // Removing first lets the new rows start right after the rows that remain.
        rows_.remove(0, removed);
        endRemoveRows();
    }
    if (added > 0) {
        const int first = int(rows_.size());
        beginInsertRows(QModelIndex(), first, first + added - 1);
        const auto &lines = list_.lines();
        // The newest lines are the last ones in the list; with 103 lines and 8 added, indexes 95
        // to 102 are copied.
        for (size_t i = lines.size() - size_t(added); i < lines.size(); ++i)
            rows_.append(lines[i]);
        endInsertRows();
    }
}
