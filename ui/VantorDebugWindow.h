#pragma once
#include <QAbstractListModel>
#include <QStringList>
#include <QWidget>
#include <functional>

class QListView;

// The lines of a debug window, read again from their source on every refill.
class DebugLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    DebugLinesModel(std::function<QStringList()> source, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void refill();

private:
    std::function<QStringList()> source_;
    QStringList lines_;
};

// frmVantorDebug (the unit table) and frmVantorDebug2 (the login queue): "Vantor II Debug",
// a list and "Exit". Not modal; refilled by the status refresh while shown.
class VantorDebugWindow : public QWidget {
    Q_OBJECT
public:
    VantorDebugWindow(const QString &formName, std::function<QStringList()> source, QWidget *parent = nullptr);

    // Empties and refills the list, when the window is shown.
    void refresh();
    QListView *list() const { return list_; }
    DebugLinesModel *model() const { return model_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QListView *list_;
    DebugLinesModel *model_;
};
