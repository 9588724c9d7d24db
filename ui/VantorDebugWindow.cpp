/*
 * Shows a read-only list window whose model pulls every line from a function the caller supplies.
 * Showing the window refills the list once, and refresh refills it only while the window is
 * visible, so a hidden window never reads its source.
 */
#include "ui/VantorDebugWindow.h"
#include "ui/Twips.h"
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

DebugLinesModel::DebugLinesModel(std::function<QStringList()> source, QObject *parent)
    : QAbstractListModel(parent), source_(std::move(source))
{
}

int DebugLinesModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so only the invisible root has rows.
    return parent.isValid() ? 0 : int(lines_.size());
}

QVariant DebugLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= lines_.size() || role != Qt::DisplayRole)
        return {};
    return lines_[index.row()];
}

void DebugLinesModel::refill()
{
    // A missing source function yields no rows.
    QStringList fresh = source_ ? source_() : QStringList();
    // A model reset would clear the view's selection and scroll position, so a reset is used only
    // when the row count changes.
    if (fresh.size() == lines_.size()) {
        // Same rows, new content: the line the operator picked out stays picked.
        lines_ = std::move(fresh);
        if (!lines_.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(lines_.size()) - 1), {Qt::DisplayRole});
        return;
    }
    beginResetModel();
    lines_ = std::move(fresh);
    endResetModel();
}

VantorDebugWindow::VantorDebugWindow(const QString &formName, std::function<QStringList()> source, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(formName);
    setWindowTitle(QStringLiteral("Vantor II Debug"));
    const TwipScale tw = TwipScale::forWidget(this);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("List1"));
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QFont terminal(QStringLiteral("Terminal"));
    terminal.setStyleHint(QFont::TypeWriter);
    terminal.setFixedPitch(true);
    // If the named font is not fixed-pitch on this system, the platform's fixed font is used so
    // the columns stay aligned.
    if (!QFontInfo(terminal).fixedPitch())
        terminal = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    list_->setFont(terminal);
    // The model is parented to the list, so it is deleted along with the list.
    model_ = new DebugLinesModel(std::move(source), list_);
    list_->setModel(model_);

    auto *cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    cmdExit->setObjectName(QStringLiteral("cmdExit"));
    connect(cmdExit, &QPushButton::clicked, this, &QWidget::close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdExit);
    layout->addLayout(buttons);
    // 6000 twips makes a window 400 pixels square at 96 dpi.
    resize(tw(6000), tw(6000));
}

void VantorDebugWindow::refresh()
{
    if (isVisible())
        model_->refill();
}

void VantorDebugWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    model_->refill();
}
