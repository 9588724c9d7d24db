#pragma once
#include "core/OperatorPrompts.h"
#include <QObject>
#include <QStringList>

// Hands every prompt to the operator's prompts. While startup runs, a message does not hold
// its caller: it is shown at once, or after the ones before it are closed, and the caller
// goes on. So a serial port nobody is there to acknowledge holds back no listener.
class StartupPrompts : public QObject, public OperatorPrompts {
    Q_OBJECT
public:
    explicit StartupPrompts(OperatorPrompts &operatorPrompts, QObject *parent = nullptr);

    void setHoldsNoCaller(bool on) { holdsNoCaller_ = on; }
    // Messages shown or waiting to be shown, the open one included.
    int messagesOpen() const { return int(waiting_.size()) + (showing_ ? 1 : 0); }

    QCoro::Task<> message(QString text) override;
    QCoro::Task<bool> askYesNo(QString text, bool defaultAnswer) override;
    QCoro::Task<QString> askText(QString prompt, QString defaultText) override;
    QCoro::Task<QString> askSaveFile(QString caption, QString defaultPath) override;

private:
    QCoro::Task<> showInTurn();
    OperatorPrompts &inner_;
    QStringList waiting_;
    bool holdsNoCaller_ = false;
    bool showing_ = false;
};
