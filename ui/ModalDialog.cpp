#include "ui/ModalDialog.h"
#include <QCoroSignal>
#include <QDialog>
#include <QPointer>

QCoro::Task<int> ShowModal(QDialog *dialog)
{
    QPointer<QDialog> watched(dialog);
    watched->open();
    const int result = co_await qCoro(watched.data(), &QDialog::finished);
    if (!watched)
        co_return QDialog::Rejected;
    watched->deleteLater();
    co_return result;
}
