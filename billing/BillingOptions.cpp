// Program options: transmit method, error logging and the billing format.
#include "billing/BillingLayouts.h"
#include "billing/BillingService.h"
#include "core/IniFile.h"
#include "core/CoreState.h"
#include <QFileInfo>

namespace {
const QString kSettings = QStringLiteral("Settings");
}

bool BillingService::SaveProgramOptions(const ProgramOptionsChoice &choice)
{
    if (choice.billingType < 0 || choice.billingType >= BillingLayoutCount)
        return false;
    ProgramOptions &o = core_.settings.options;
    o.txMethod = choice.simulcast ? 1 : 0;
    o.logErrors = choice.logErrors ? 1 : 0;
    // A name the settings store refuses (one holding a line end) is not taken in memory
    // either: the log would write somewhere the next start no longer knows about.
    const bool nameRefused = choice.newErrorFile && !IniFile::writableValue(*choice.newErrorFile);
    if (choice.newErrorFile && !nameRefused)
        o.errorFile = *choice.newErrorFile;
    o.billingType = qint16(choice.billingType);

    bool stored = !nameRefused;
    stored = core_.store.setInt(kSettings, QStringLiteral("TX_Method"), o.txMethod) && stored;
    stored = core_.store.setInt(kSettings, QStringLiteral("Log_Errors"), o.logErrors) && stored;
    stored = core_.store.setText(kSettings, QStringLiteral("Error_File"), o.errorFile) && stored;
    stored = core_.store.setInt(kSettings, QStringLiteral("Billing_Type"), o.billingType) && stored;

    core_.errorLog.setLogErrors(o.logErrors);
    core_.errorLog.setErrorFile(o.errorFile);
    return stored;
}

QCoro::Task<QString> BillingService::AskErrorFileName(QString current)
{
    QString chosen = co_await core_.prompts.askSaveFile(QStringLiteral("Change File Name"), current);
    if (!chosen.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
        chosen += QStringLiteral(".txt");
    co_return chosen;
}
