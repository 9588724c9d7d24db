/*
 * Builds sixteen connection rows from core_.settings.serial, each with an Enabled box, a type
 * combo and a Configure button. rows() reads them back as the table passed to
 * hooks_.saveSerialTable. rows_ is indexed by connection number 1..16, and slot 0 is unused. busy_
 * keeps Configure and Save Settings from overlapping: each sets it before awaiting and clears it
 * afterwards, but only if the dialog still exists. Configure opens a dialog chosen by the row's
 * type, and the row captions come from hooks_.connectionCaption and are refreshed whenever hooks_
 * emits captionsChanged.
 */
#include "ui/SerialCommDialog.h"
#include "core/CoreState.h"
#include "ui/ModalDialog.h"
#include "ui/ModemDialog.h"
#include "ui/SerialPortDialog.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Each entry's position is its stored ctype value. rows() saves the combo index, and runConfigure
// switches on that same index.
const QStringList SerialCommDialog::TypeTexts = {
    QStringLiteral("7300 Bi-Directional"), QStringLiteral("Billing Output Only"), QStringLiteral("7300 Modem TX Only"),
    QStringLiteral("7300 Modem RX Only"), QStringLiteral("FleetSync/NXDN Radio")};

SerialCommDialog::SerialCommDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), core_(core), hooks_(hooks)
{
    setObjectName(QStringLiteral("frmSerialComm"));
    setWindowTitle(QStringLiteral("Serial Communications Setup"));
    auto *outer = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    outer->addLayout(grid);
    for (int n = 1; n <= Count; ++n) {
        Row &r = rows_[size_t(n)];
        r.frame = new QGroupBox(this);
        r.frame->setObjectName(QStringLiteral("fraConnection%1").arg(n));
        auto *line = new QHBoxLayout(r.frame);
        r.enabled = new QCheckBox(QStringLiteral("Enabled"), r.frame);
        r.enabled->setObjectName(QStringLiteral("chkEnabled%1").arg(n));
        r.type = new QComboBox(r.frame);
        r.type->setObjectName(QStringLiteral("cmbType%1").arg(n));
        r.type->addItems(TypeTexts);
        r.configure = new QPushButton(QStringLiteral("Configure"), r.frame);
        r.configure->setObjectName(QStringLiteral("btnConfigure%1").arg(n));
        r.configure->setAutoDefault(false);
        line->addWidget(r.enabled);
        line->addWidget(r.type, 1);
        line->addWidget(r.configure);
        // Connections 1..8 fill column 0 and 9..16 fill column 1. For example, n = 11 goes to row
        // 2, column 1.
        grid->addWidget(r.frame, (n - 1) % 8, (n - 1) / 8);

        const SerialTableEntry &entry = core_.settings.serial[size_t(n)];
        // Only a stored con of exactly 1 shows as enabled; any other value shows the box
        // unchecked.
        r.enabled->setChecked(entry.con == 1);
        // A type written by hand outside the list shows as the first type.
        r.type->setCurrentIndex(entry.ctype >= 0 && entry.ctype < TypeTexts.size() ? entry.ctype : 0);
        // An unchecked row has its type combo and Configure button disabled.
        setRowEnabled(n, r.enabled->isChecked());
        connect(r.enabled, &QCheckBox::clicked, this, [this, n] { enabledClicked(n); });
        connect(r.configure, &QPushButton::clicked, this, [this, n] { QCoro::connect(configure(n), this, [] {}); });
    }
    refreshCaptions();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnSave = new QPushButton(QStringLiteral("Save Settings"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnDefaults = new QPushButton(QStringLiteral("Reset Defaults"), this);
    btnDefaults->setObjectName(QStringLiteral("btnDefaults"));
    for (QPushButton *b : {btnSave, btnDefaults}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    outer->addLayout(buttons);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnSave, &QPushButton::clicked, this, [this] { QCoro::connect(saveSettings(), this, [] {}); });
    connect(btnDefaults, &QPushButton::clicked, this, &SerialCommDialog::resetDefaults);
    connect(&hooks_, &SerialDialogHooks::captionsChanged, this, &SerialCommDialog::refreshCaptions);
}

// The only close in this file is accept() at the end of saveSettings.
void SerialCommDialog::reject() {}

void SerialCommDialog::setRowEnabled(int n, bool on)
{
    rows_[size_t(n)].type->setEnabled(on);
    rows_[size_t(n)].configure->setEnabled(on);
}

void SerialCommDialog::refreshCaptions()
{
    for (int n = 1; n <= Count; ++n)
        rows_[size_t(n)].frame->setTitle(hooks_.connectionCaption ? hooks_.connectionCaption(n) : QString());
}

void SerialCommDialog::enabledClicked(int n)
{
    // clicked fires only on operator clicks, so resetDefaults and the constructor set the row
    // state themselves.
    setRowEnabled(n, rows_[size_t(n)].enabled->isChecked());
    // Until "Save Settings" the connections run as stored; the boxes keep the operator's choice.
    LoadSerialTable(core_.store, core_.settings);
}

void SerialCommDialog::resetDefaults()
{
    for (int n = 1; n <= Count; ++n) {
        // Defaults enable only connection 1 and set every type to the first entry. Nothing is
        // stored until Save Settings.
        rows_[size_t(n)].enabled->setChecked(n == 1);
        rows_[size_t(n)].type->setCurrentIndex(0);
        setRowEnabled(n, n == 1);
    }
}

SerialDialogHooks::Rows SerialCommDialog::rows() const
{
    // Value-initialised, so the unused entries 0 and 17 keep their default contents.
    SerialDialogHooks::Rows table{};
    for (int n = 1; n <= Count; ++n) {
        table[size_t(n)].con = rows_[size_t(n)].enabled->isChecked() ? 1 : 0;
        // qMax turns an unselected combo's -1 into 0, so ctype is never negative.
        table[size_t(n)].ctype = qint16(qMax(0, rows_[size_t(n)].type->currentIndex()));
    }
    return table;
}

QCoro::Task<> SerialCommDialog::configure(int n)
{
    // One dialog at a time: a second click while ports are being opened is not queued.
    if (busy_ || n < 1 || n > Count)
        co_return;
    busy_ = true;
    QPointer<SerialCommDialog> self(this);
    co_await runConfigure(n);
    // If the dialog was destroyed during the await, its members are left alone.
    if (self)
        busy_ = false;
}

QCoro::Task<> SerialCommDialog::runConfigure(int n)
{
    QPointer<SerialCommDialog> self(this);
    // Set before any dialog is built, because SerialPortDialog's constructor reads
    // configuredConnection() into its fixed connection number.
    if (hooks_.setConfiguredConnection)
        hooks_.setConfiguredConnection(n);
    QPointer<QDialog> dialog;
    switch (rows_[size_t(n)].type->currentIndex()) {
    case BillingOutputOnly:
        dialog = new BillingOutputDialog(core_, hooks_, this);
        break;
    case FleetSyncRadio:
        dialog = new FleetSyncDialog(core_, hooks_, this);
        break;
    default: {
        auto *modem = new ModemDialog(core_, hooks_, this);
        dialog = modem;
        // The modem dialog saves the rows as they are currently shown, including Enabled and type
        // changes not yet saved here.
        modem->saveSerialTable = [this] { return hooks_.saveSerialTable(rows()); };
        // The dialog may be destroyed during load, which the check below catches before showing
        // anything.
        co_await modem->load();
        break;
    }
    }
    if (!self || !dialog)
        co_return;
    // Awaited, so busy_ stays set until the configure dialog closes.
    co_await ShowModal(dialog);
}

QCoro::Task<> SerialCommDialog::saveSettings()
{
    // Without a save hook, the button does nothing.
    if (busy_ || !hooks_.saveSerialTable)
        co_return;
    busy_ = true;
    // Disabled for the duration of the save. The dialog closes after the await whatever the hook
    // returned.
    btnSave->setEnabled(false);
    QPointer<SerialCommDialog> self(this);
    co_await hooks_.saveSerialTable(rows());
    if (!self)
        co_return;
    busy_ = false;
    btnSave->setEnabled(true);
    accept();
}
