// The Program Options dialog over a real server core: what it shows, what Save stores and
// makes live, and that Cancel stores nothing.
#include "tests/ui/UiKit.h"
#include "ui/ProgramOptionsDialog.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

namespace {

// The fixture gives each test its own window and core; dialog is a QPointer that becomes null once
// the dialog is deleted.
struct ProgramOptionsDialogTest : ::testing::Test, WindowFixture {
    void SetUp() override { window.show(); }
    void TearDown() override
    {
        if (dialogOpen())
            dialog->reject();
        Pump(20);
    }
    void open()
    {
        window.openProgramOptions();
        dialog = WaitForDialog<ProgramOptionsDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
    }
    template <typename T>
    T *child(const char *name) const { return dialog->findChild<T *>(QLatin1String(name)); }
    bool dialogOpen() const { return dialog && dialog->isVisible(); }
    QString stored(const char *key) const
    {
        SettingsStore fresh(xdg.paths());
        fresh.load();
        // The marker default tells an absent key apart from one stored as an empty string.
        return fresh.getText(QStringLiteral("Settings"), QLatin1String(key), QStringLiteral("<absent>"));
    }
    // Answers the file dialog of "Change File Name" with a path, or cancels it.
    void chooseFile(const QString &path)
    {
        child<QPushButton>("btnChangeFile")->click();
        QFileDialog *files = WaitForDialog<QFileDialog>();
        ASSERT_NE(files, nullptr);
        // The file dialog must offer only the dialog's own filter.
        EXPECT_EQ(files->nameFilters(), QStringList{ProgramOptionsDialog::FileFilter});
        if (path.isEmpty()) {
            files->reject();
        } else {
            files->selectFile(path);
            static_cast<QDialog *>(files)->accept();  // as the dialog's own Save button does
        }
        // The QPointer becomes null once the file dialog is deleted; the ASSERT fails if that
        // never happens, and the pump then lets the options dialog react to the answer.
        QPointer<QFileDialog> watched(files);
        ASSERT_TRUE(WaitFor([&] { return !watched; }));
        Pump(20);
    }

    QPointer<ProgramOptionsDialog> dialog;
};

}  // namespace

TEST_F(ProgramOptionsDialogTest, ShowsTheOptionsInForceAndTheExampleOfEachFormat)
{
    // The fields are, in order: transmit method, logging, error file and billing format. Here that
    // is simulcast (1), logging off (0), an error file and format 5, all of which the checks below
    // expect to see.
    core.settings.options = {1, 0, QStringLiteral("/tmp/e.txt"), 5};
    open();
    EXPECT_TRUE(child<QRadioButton>("optSimulcast")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("chkLogErrors")->isChecked());
    // Logging is off, so the file button starts disabled.
    EXPECT_FALSE(child<QPushButton>("btnChangeFile")->isEnabled()) << "enabled only while logging is ticked";
    auto *list = child<QComboBox>("cmbBillingType");
    auto *example = child<QLabel>("lblExample");
    // The list holds 14 formats, indexes 0 to 13, so a format number of 20 lies outside it.
    ASSERT_EQ(list->count(), 14);
    EXPECT_EQ(list->currentIndex(), 5);
    // The example is the pattern for format 5, shown in bold.
    EXPECT_EQ(example->text(), QStringLiteral("C-VVV-S<cr><lf>"));
    EXPECT_TRUE(example->font().bold());

    struct Case { int index; const char *listText; const char *example; };
    const Case cases[] = {
        {0, "Generic SpeedCall Type-S, 3 Digit Vehicle ID", "C-VVV-S-TT<cr><lf>"},
        {2, "RAF XCOPE, 5 Digit ID, No Time Stamp", "C-VVVVV-S<lf><cr>"},
        {9, "Command-Alkon, Transcript Billing Protocol", "US VVVV SS<cr>"},
        {10, "Systech, Kestrel Protocol", "CMVVVSSTT"},
        {12, "Systech, Kestrel Protocol, Delim w/ Short Vehicle ID", "C-M-Vxx-S-TT<lf><cr>"},
        {13, "Command-Alkon, SPEEDCALL_C, RIC-C, 3 DIGIT TIME", "C-VVV-SS-TTT<cr><lf>"},
    };
    // Choosing each index must update the example label at once, without Save.
    for (const Case &c : cases) {
        list->setCurrentIndex(c.index);
        EXPECT_EQ(list->currentText(), QLatin1String(c.listText));
        EXPECT_EQ(example->text(), QLatin1String(c.example)) << "format " << c.index;
    }
    // Two clicks take the box from unticked to ticked and back, and the button's enabled state
    // follows each time.
    for (int click = 0; click < 2; ++click) {
        child<QCheckBox>("chkLogErrors")->click();
        EXPECT_EQ(child<QPushButton>("btnChangeFile")->isEnabled(), child<QCheckBox>("chkLogErrors")->isChecked());
    }
}

TEST_F(ProgramOptionsDialogTest, SaveStoresAndAppliesTheChoicesAndCancelStoresNothing)
{
    const QString oldFile = programDir.filePath(QStringLiteral("old-errors.txt"));
    const QString newFile = programDir.filePath(QStringLiteral("new-errors"));
    struct Case { const char *name; bool simulcast; bool logErrors; int format; QString file; bool save; };
    const Case cases[] = {
        {"cancel after changes", true, false, 7, newFile, false},
        {"save without a new file", true, true, 13, QString(), true},
        {"save with a new file", false, true, 0, newFile, true},
        {"file dialog cancelled", false, true, 4, QStringLiteral("-"), true},
        {"logging off", false, false, 11, QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings file is removed, so an absent key after Cancel shows that this case wrote
        // nothing, not that an earlier case left it.
        QFile::remove(xdg.paths().settingsFile);
        // Logging starts the other way round, so every case changes it.
        const qint16 loggingBefore = c.logErrors ? 0 : 1;
        core.settings.options = {0, loggingBefore, oldFile, 2};
        // The error log is set to match the options, so any change after Save shows in the log
        // itself as well as in the options.
        core.errorLog.setLogErrors(loggingBefore);
        core.errorLog.setErrorFile(oldFile);
        open();
        (c.simulcast ? child<QRadioButton>("optSimulcast") : child<QRadioButton>("optSequential"))->click();
        child<QComboBox>("cmbBillingType")->setCurrentIndex(c.format);
        auto *logging = child<QCheckBox>("chkLogErrors");
        // A case with a file goes through the file dialog; "-" marks the case where that dialog is
        // cancelled, which chooseFile does when given an empty path.
        if (!c.file.isEmpty()) {
            if (!logging->isChecked())
                logging->click();  // "Change File Name" needs logging ticked
            chooseFile(c.file == QLatin1String("-") ? QString() : c.file);
        }
        // The logging box is set last, because choosing a file may have ticked it.
        if (logging->isChecked() != c.logErrors)
            logging->click();
        // The dialog is deleted after either button, which the QPointer wait below relies on.
        child<QPushButton>(c.save ? "btnSave" : "btnCancel")->click();
        ASSERT_TRUE(WaitFor([&] { return !dialog; }));

        const ProgramOptions &o = core.settings.options;
        if (!c.save) {
            for (const char *key : {"TX_Method", "Log_Errors", "Error_File", "Billing_Type"})
                EXPECT_EQ(stored(key), QStringLiteral("<absent>")) << key;
            // After Cancel the options and the error log keep the values set before the dialog
            // opened.
            EXPECT_EQ(o.billingType, 2) << "the previous format stays in force";
            EXPECT_EQ(o.txMethod, 0);
            EXPECT_EQ(core.errorLog.errorFile(), oldFile);
            EXPECT_EQ(core.errorLog.logErrors(), loggingBefore);
            continue;
        }
        // A name chosen without an extension is saved with ".txt" added, so new-errors becomes
        // new-errors.txt; a cancelled file dialog, or no file dialog at all, keeps the old file.
        const QString file = c.file == newFile ? newFile + QStringLiteral(".txt") : oldFile;
        EXPECT_EQ(stored("TX_Method"), c.simulcast ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(stored("Log_Errors"), c.logErrors ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(stored("Billing_Type"), QString::number(c.format));
        EXPECT_EQ(stored("Error_File"), file);
        EXPECT_EQ(o.txMethod, c.simulcast ? 1 : 0);
        EXPECT_EQ(o.billingType, c.format);
        // The error log must already follow the new logging state, with no restart needed.
        EXPECT_EQ(core.errorLog.logErrors(), c.logErrors ? 1 : 0) << "live at once";
        EXPECT_EQ(core.errorLog.errorFile(), file);
    }
}

TEST_F(ProgramOptionsDialogTest, AFormatNumberTheListDoesNotHoldShowsNoneAndIsNotStoredUntilOneIsChosen)
{
    // 20 is past the last index, 13.
    core.settings.options.billingType = 20;
    open();
    EXPECT_EQ(child<QComboBox>("cmbBillingType")->currentIndex(), -1);
    EXPECT_TRUE(child<QLabel>("lblExample")->text().isEmpty());
    // Save with no format chosen must leave the dialog open and store nothing.
    child<QPushButton>("btnSave")->click();
    Pump(20);
    EXPECT_TRUE(dialogOpen());
    EXPECT_EQ(stored("Billing_Type"), QStringLiteral("<absent>"));
    // Once index 3 is chosen, Save closes the dialog and stores "3".
    child<QComboBox>("cmbBillingType")->setCurrentIndex(3);
    child<QPushButton>("btnSave")->click();
    ASSERT_TRUE(WaitFor([&] { return !dialog; }));
    EXPECT_EQ(stored("Billing_Type"), QStringLiteral("3"));
}
