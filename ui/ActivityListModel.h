#pragma once
#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QTimer>

class ActivityList;

// Shows an activity list in a view. Lines arrive far faster than anyone reads them, so
// the model follows the list in batches, a few times a second: a burst of thousands of
// lines costs one insert and one remove, not one per line.
class ActivityListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int FlushMs = 250;

    explicit ActivityListModel(ActivityList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    ActivityList &list() { return list_; }
    // Brings the rows up to the list now (the timer does it otherwise).
    void flush();

private:
    void schedule();
    void reset();
    ActivityList &list_;
    QList<QString> rows_;
    QTimer flushTimer_;
    int added_ = 0;
    int removedFirst_ = 0;
    bool reorder_ = false;  // cleared, inserted at the top or lost its last line
};
