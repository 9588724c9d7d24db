/*
 * Helpers for dialogs: ShowModal opens one window-modal and awaits its result, DialogButton makes
 * a named button that is not auto-default, and RightAlignedRow lines widgets up at the right.
 */
#include "ui/ModalDialog.h"
#include <QHBoxLayout>
#include <QPushButton>
#include <QCoroSignal>
#include <QDialog>
#include <QPointer>

QCoro::Task<int> ShowModal(QDialog *dialog)
{
    QPointer<QDialog> watched(dialog);
    watched->open();
    const int result = co_await qCoro(watched.data(), &QDialog::finished);
    // A dialog destroyed while waiting yields Rejected, and there is nothing left to delete.
    if (!watched)
        co_return QDialog::Rejected;
    watched->deleteLater();
    co_return result;
}

QPushButton *DialogButton(QWidget *owner, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, owner);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

QHBoxLayout *RightAlignedRow(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QWidget *w : widgets)
        row->addWidget(w);
    return row;
}
