#pragma once
#include <QWidget>

class ActivityList;
class QListView;

// frmErrorLog: the error log, newest line first, above every other window. Closing it
// empties it; the next logged line starts it afresh.
class ErrorLogWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int MarginTwips = 75;

    explicit ErrorLogWindow(ActivityList &log, QWidget *parent = nullptr);
    QListView *list() const { return List1; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ActivityList &log_;
    QListView *List1;
};
