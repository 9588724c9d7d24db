#pragma once
#include "core/OperatorPrompts.h"
#include <QMessageBox>
#include <QPointer>
#include <optional>

class QWidget;

// The operator's questions and messages as message boxes, input boxes and file dialogs.
// Each is opened without a nested event loop and its answer awaited, so traffic keeps
// flowing while it waits on the desk.
class WindowPrompts : public OperatorPrompts {
public:
    inline static const QString Title = QStringLiteral("Roadwise Server");

    void setParentWindow(QWidget *parent) { parent_ = parent; }

    QCoro::Task<> message(QString text) override;
    QCoro::Task<bool> askYesNo(QString text, bool defaultAnswer) override;
    QCoro::Task<QString> askText(QString prompt, QString defaultText) override;
    QCoro::Task<QString> askSaveFile(QString caption, QString defaultPath) override;

    // Yes/No with the icon the question calls for.
    QCoro::Task<bool> ask(QString text, QMessageBox::Icon icon, bool defaultAnswer);
    // A masked input box; no value when cancelled.
    QCoro::Task<std::optional<QString>> askPassword(QString prompt, QString title);

private:
    QPointer<QWidget> parent_;
};
