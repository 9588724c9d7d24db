/*
 * While holdsNoCaller_ is set, message() queues its text and returns, and a single showInTurn task
 * shows the queue in order. Otherwise every call, questions included, waits on the operator's
 * prompts.
 */
#include "core/StartupPrompts.h"
#include <QPointer>

StartupPrompts::StartupPrompts(OperatorPrompts &operatorPrompts, QObject *parent)
    : QObject(parent), inner_(operatorPrompts)
{
}

QCoro::Task<> StartupPrompts::message(QString text)
{
    if (!holdsNoCaller_) {
        co_await inner_.message(std::move(text));
        co_return;
    }
    waiting_.append(std::move(text));
    // Starts the loop without awaiting it, so the caller goes on. While one loop is showing, a new
    // text only joins its queue.
    if (!showing_)
        QCoro::connect(showInTurn(), this, [] {});
}

QCoro::Task<> StartupPrompts::showInTurn()
{
    QPointer<StartupPrompts> alive(this);
    showing_ = true;
    while (!waiting_.isEmpty()) {
        const QString text = waiting_.takeFirst();
        co_await inner_.message(text);
        // The wrapper may be gone once the prompt closes, and then its members must not be
        // touched.
        if (!alive)
            co_return;
    }
    showing_ = false;
}

QCoro::Task<bool> StartupPrompts::askYesNo(QString text, bool defaultAnswer)
{
    co_return co_await inner_.askYesNo(std::move(text), defaultAnswer);
}

QCoro::Task<QString> StartupPrompts::askText(QString prompt, QString defaultText)
{
    co_return co_await inner_.askText(std::move(prompt), std::move(defaultText));
}

QCoro::Task<QString> StartupPrompts::askSaveFile(QString caption, QString defaultPath)
{
    co_return co_await inner_.askSaveFile(std::move(caption), std::move(defaultPath));
}
