/*
 * Presents operator prompts as dialogs opened with open() and awaited through QCoro, so the event
 * loop keeps running while the operator decides. Each dialog is held in a QPointer because it may
 * be destroyed during the wait, for instance along with its parent. After resuming, a dialog that
 * is gone yields a fallback answer; otherwise the answer is read and the dialog is deleted later.
 */
#include "ui/WindowPrompts.h"
#include <QCoroSignal>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

QCoro::Task<> WindowPrompts::message(QString text)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, Title, text, QMessageBox::Ok, parent_);
    box->setObjectName(QStringLiteral("operatorMessage"));
    box->open();
    // The result is not read, because the message only waits until it is dismissed.
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (box)
        box->deleteLater();
}

QCoro::Task<bool> WindowPrompts::askYesNo(QString text, bool defaultAnswer)
{
    co_return co_await ask(std::move(text), QMessageBox::Question, defaultAnswer);
}

QCoro::Task<bool> WindowPrompts::ask(QString text, QMessageBox::Icon icon, bool defaultAnswer)
{
    QPointer<QMessageBox> box =
        new QMessageBox(icon, Title, text, QMessageBox::Yes | QMessageBox::No, parent_);
    box->setObjectName(QStringLiteral("operatorQuestion"));
    box->setDefaultButton(defaultAnswer ? QMessageBox::Yes : QMessageBox::No);
    // Escape, or closing the box, counts as No.
    box->setEscapeButton(QMessageBox::No);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // A box destroyed while waiting answers No, whatever the default was.
    if (!box)
        co_return false;
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    box->deleteLater();
    co_return yes;
}

QCoro::Task<QString> WindowPrompts::askText(QString prompt, QString defaultText)
{
    QPointer<QInputDialog> dialog = new QInputDialog(parent_);
    dialog->setObjectName(QStringLiteral("operatorInput"));
    dialog->setWindowTitle(Title);
    dialog->setLabelText(prompt);
    dialog->setTextValue(defaultText);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // If the dialog vanished, the default text comes back, while a cancel gives an empty string.
    if (!dialog)
        co_return defaultText;
    const QString text = result == QDialog::Accepted ? dialog->textValue() : QString();
    dialog->deleteLater();
    co_return text;
}

QCoro::Task<std::optional<QString>> WindowPrompts::askPassword(QString prompt, QString title)
{
    QPointer<QInputDialog> dialog = new QInputDialog(parent_);
    dialog->setObjectName(QStringLiteral("operatorPassword"));
    dialog->setWindowTitle(title);
    dialog->setLabelText(prompt);
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // Both a cancel and a vanished dialog give nullopt, while an accepted empty entry gives an
    // empty string.
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> text;
    if (result == QDialog::Accepted)
        text = dialog->textValue();
    dialog->deleteLater();
    co_return text;
}

QCoro::Task<QString> WindowPrompts::askSaveFile(QString caption, QString defaultPath)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent_, caption, defaultPath);
    dialog->setObjectName(QStringLiteral("operatorSaveFile"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QString();
    // A cancel, or an accept with no selected file, gives an empty path, just as a vanished dialog
    // does above.
    const QString path = result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()
                             ? dialog->selectedFiles().first() : QString();
    dialog->deleteLater();
    co_return path;
}
