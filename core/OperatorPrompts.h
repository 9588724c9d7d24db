#pragma once
#include <QCoroTask>
#include <QString>
#include <QStringList>

// Every question or message for the operator goes through here. The window shows
// dialogs; headless mode and tests answer with the default at once. Callers await the
// answer, so the event loop never blocks on a prompt.
class OperatorPrompts {
public:
    virtual ~OperatorPrompts() = default;
    virtual QCoro::Task<> message(QString text) = 0;
    virtual QCoro::Task<bool> askYesNo(QString text, bool defaultAnswer) = 0;
    virtual QCoro::Task<QString> askText(QString prompt, QString defaultText) = 0;
    virtual QCoro::Task<QString> askSaveFile(QString caption, QString defaultPath) = 0;
};

// Writes every text to standard error and answers with the default; keeps what it saw
// so tests can look.
class HeadlessPrompts : public OperatorPrompts {
public:
    explicit HeadlessPrompts(bool echoToStderr = true) : echo_(echoToStderr) {}
    QCoro::Task<> message(QString text) override;
    QCoro::Task<bool> askYesNo(QString text, bool defaultAnswer) override;
    QCoro::Task<QString> askText(QString prompt, QString defaultText) override;
    QCoro::Task<QString> askSaveFile(QString caption, QString defaultPath) override;

    const QStringList &seen() const { return seen_; }

private:
    void note(const QString &text);
    bool echo_;
    QStringList seen_;
};

inline const QString kSerialPortProblemText =
    QStringLiteral("Problem Opening Serial Port.  Please Verify That Valid Port Is Selected");

// The one message box shown when a serial port cannot be handled.
QCoro::Task<> ReportSerialPortProblem(OperatorPrompts &prompts);
