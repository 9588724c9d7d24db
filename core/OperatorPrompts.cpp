/*
 * Answers prompts without an operator. Each call records its text through note and completes at
 * once with the caller's default, so awaiting it never suspends. ReportSerialPortProblem sends the
 * fixed serial-port text through whichever prompts object it is given.
 */
#include "core/OperatorPrompts.h"
#include <cstdio>

void HeadlessPrompts::note(const QString &text)
{
    seen_.append(text);
    // Keeps at most the 1000 newest texts by dropping the oldest one each time the list grows past
    // that.
    if (seen_.size() > 1000)
        seen_.removeFirst();
    if (echo_)
        std::fprintf(stderr, "roadwise-server: %s\n", text.toLocal8Bit().constData());
}

QCoro::Task<> HeadlessPrompts::message(QString text)
{
    note(text);
    co_return;
}

QCoro::Task<bool> HeadlessPrompts::askYesNo(QString text, bool defaultAnswer)
{
    note(text);
    co_return defaultAnswer;
}

QCoro::Task<QString> HeadlessPrompts::askText(QString prompt, QString defaultText)
{
    note(prompt);
    co_return defaultText;
}

QCoro::Task<QString> HeadlessPrompts::askSaveFile(QString caption, QString defaultPath)
{
    note(caption);
    co_return defaultPath;
}

QCoro::Task<> ReportSerialPortProblem(OperatorPrompts &prompts)
{
    co_await prompts.message(kSerialPortProblemText);
}
