/*
 * Shows an ActivityList in one list view through an ActivityListModel, in a window kept above
 * others; the view fills the window less a margin, and closing the window empties the list.
 */
#include "ui/ErrorLogWindow.h"
#include "core/ActivityList.h"
#include "ui/ActivityListModel.h"
#include "ui/Twips.h"
#include <QCloseEvent>
#include <QGuiApplication>
#include <QListView>
#include <QScreen>

ErrorLogWindow::ErrorLogWindow(ActivityList &log, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), log_(log)
{
    setObjectName(QStringLiteral("frmErrorLog"));
    setWindowTitle(QStringLiteral("TCP/IP Error Log"));
    List1 = new QListView(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setUniformItemSizes(true);
    List1->setModel(new ActivityListModel(log_, List1));
    const TwipScale tw = TwipScale::forWidget(this);
    // It opens at 7200 by 3600 twips, centred on the primary screen's free area when there is one.
    resize(tw(7200), tw(3600));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void ErrorLogWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int margin = TwipScale::forWidget(this)(MarginTwips);
    // qMax keeps the view's size from going negative when the window is smaller than the margin.
    List1->setGeometry(0, 0, qMax(0, width() - margin), qMax(0, height() - margin));
}

void ErrorLogWindow::closeEvent(QCloseEvent *event)
{
    log_.clear();
    QWidget::closeEvent(event);
}
