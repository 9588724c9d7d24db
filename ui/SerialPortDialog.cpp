/*
 * Builds the port dialog for whichever connection hooks_.configuredConnection reports at
 * construction, and n_ keeps that number for the dialog's life. The combos are filled from the
 * Form, then set to the stored values after LoadConnectionSettings refreshes core_.settings from
 * core_.store. Picking a port or line settings calls the matching hook at once. Save applies the
 * shown port again, optionally writes the shown settings text to the store, reloads settings,
 * reopens the serial connections and emits captionsChanged so that the row titles are redrawn.
 * FleetSyncDialog and BillingOutputDialog differ only in their Form, and BillingOutputDialog also
 * resets the configured connection whenever it closes.
 */
#include "ui/SerialPortDialog.h"
#include "core/CoreState.h"
#include "ui/SerialChoices.h"
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace SerialChoices;

SerialPortDialog::SerialPortDialog(CoreState &core, SerialDialogHooks &hooks, const Form &form, QWidget *parent)
    : QDialog(parent), core_(core), hooks_(hooks), n_(hooks.configuredConnection ? hooks.configuredConnection() : 0),
      storeShownSettings_(form.storeShownSettingsOnSave)
{
    // A form with a Cancel button gets a title bar with no close box.
    if (form.cancelButton)
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setObjectName(QLatin1String(form.objectName));
    setWindowTitle(form.caption);

    cmbComPort = new QComboBox(this);
    cmbComPort->setObjectName(QStringLiteral("cmbComPort"));
    cmbComPort->addItems(PortNumbers(form.lastPort));
    cmbBaud = new QComboBox(this);
    cmbBaud->setObjectName(QStringLiteral("cmbBaud"));
    cmbBaud->addItems(form.settings);

    LoadConnectionSettings(core_.store, core_.settings);
    if (n_ >= 1 && n_ <= 16) {
        const ConnectionSettings &c = core_.settings.connection[size_t(n_)];
        // A stored "5" is trimmed and given a leading blank, making " 5" so it matches the entries
        // from PortNumbers.
        ShowStored(cmbComPort, QLatin1Char(' ') + c.comPort.trimmed());
        ShowStored(cmbBaud, c.baud);
    }

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("Com Port"), cmbComPort);
    fields->addRow(QStringLiteral("Properties"), cmbBaud);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("Save"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setAutoDefault(false);
    buttons->addWidget(btnOK);
    if (form.cancelButton) {
        btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
        btnCancel->setObjectName(QStringLiteral("btnCancel"));
        btnCancel->setAutoDefault(false);
        buttons->addWidget(btnCancel);
        connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(fields);
    outer->addLayout(buttons);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // activated fires only on operator choices, not on the ShowStored selections above, so loading
    // does not reconfigure the port.
    connect(cmbComPort, &QComboBox::activated, this, [this] { QCoro::connect(portChosen(), this, [] {}); });
    connect(cmbBaud, &QComboBox::activated, this, [this] { QCoro::connect(settingsChosen(), this, [] {}); });
    connect(btnOK, &QPushButton::clicked, this, [this] { QCoro::connect(save(), this, [] {}); });
}

QCoro::Task<> SerialPortDialog::portChosen()
{
    if (hooks_.choosePort)
        co_await hooks_.choosePort(n_, Shown(cmbComPort), true);
}

QCoro::Task<> SerialPortDialog::settingsChosen()
{
    // With no settings selected, nothing is sent.
    if (hooks_.chooseLineSettings && cmbBaud->currentIndex() >= 0)
        co_await hooks_.chooseLineSettings(n_, cmbBaud->currentText());
}

QCoro::Task<> SerialPortDialog::save()
{
    // The button is disabled while a save is in progress, so a call made meanwhile returns at
    // once.
    if (!btnOK->isEnabled())
        co_return;
    QPointer<SerialPortDialog> self(this);
    btnOK->setEnabled(false);
    // The shown port is applied again on Save even if it is unchanged.
    co_await portChosen();
    if (!self)
        co_return;
    const QString shownSettings = Shown(cmbBaud);
    // Only forms with storeShownSettingsOnSave write the shown settings here; the billing form
    // writes nothing at this step.
    if (storeShownSettings_ && n_ >= 1 && n_ <= 16 && !shownSettings.isEmpty())
        core_.store.setText(QStringLiteral("Settings"), ConnectionKey(QStringLiteral("Baud"), n_), shownSettings);
    LoadConnectionSettings(core_.store, core_.settings);
    if (hooks_.openSerialConnections)
        co_await hooks_.openSerialConnections();
    if (!self)
        co_return;
    // Lets SerialCommDialog retitle its rows with the new port and settings.
    Q_EMIT hooks_.captionsChanged();
    btnOK->setEnabled(true);
    accept();
}

FleetSyncDialog::FleetSyncDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent)
    : SerialPortDialog(core, hooks,
                       {"frmFleetSync", QStringLiteral("Fleet Sync Parameters"), 15,
                        {QStringLiteral("1200,N,8,2"), QStringLiteral("2400,N,8,2"), QStringLiteral("4800,N,8,2"),
                         QStringLiteral("9600,N,8,2"), QStringLiteral("19200,N,8,2")},
                        true, true},
                       parent)
{
}

BillingOutputDialog::BillingOutputDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent)
    : SerialPortDialog(core, hooks,
                       {"frmBillingOutput", QStringLiteral("Billing Port Parameters"), 20,
                        {QStringLiteral("300,N,8,1"), QStringLiteral("1200,N,8,1"), QStringLiteral("2400,N,8,1"),
                         QStringLiteral("4800,N,8,1"), QStringLiteral("9600,N,8,1"), QStringLiteral("19200,N,8,1"),
                         QStringLiteral("38400,N,8,1"), QStringLiteral("57600,N,8,1")},
                        false, false},
                       parent)
{
}

void BillingOutputDialog::done(int result)
{
    // done runs for accept, reject and a window close alike, so the configured connection goes
    // back to 0 on every way out.
    if (hooks_.setConfiguredConnection)
        hooks_.setConfiguredConnection(0);
    QDialog::done(result);
}
