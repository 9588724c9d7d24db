/*
 * Builds the payment gateway form and loads it from the gateway settings in force. On Save it
 * hands the URL, the login, the test flag and a new transaction key to SaveGatewaySettings, the
 * key only when the operator changed it. A stored key is never put in the box: a mask stands in
 * for it, and keyChanged_ records whether the box now holds a new key, set either by an edit or by
 * defaults(). Market type, device type and currency are shown but cannot be changed.
 */
#include "ui/PaymentGatewayDialog.h"
#include "ui/ModalDialog.h"
#include "core/CoreState.h"
#include "core/SettingsSaves.h"
#include "ui/Twips.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// defaults() fills these in for the operator to replace.
const QString PaymentGatewayDialog::DefaultLogin = QStringLiteral("Your Login ID");
const QString PaymentGatewayDialog::DefaultKey = QStringLiteral("PayGate Trnasaction Key");

namespace {
// Stands in the key box for a stored key; it is not the key and is never stored.
const QString kStoredKeyMask = QStringLiteral("\x01\x01\x01\x01\x01\x01\x01\x01");

// The list item at a stored 1-based position; none when the text is no position in the list.
int ItemIndex(const QString &stored, int count)
{
    bool ok = false;
    const int position = stored.trimmed().toInt(&ok);
    // With a count of 7, " 3 " gives index 2, while 0, 8 or non-numeric text gives -1, an empty
    // box.
    return ok && position >= 1 && position <= count ? position - 1 : -1;
}
}  // namespace

PaymentGatewayDialog::PaymentGatewayDialog(CoreState &core, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      core_(core)
{
    setObjectName(QStringLiteral("frmPaymentGateway"));
    setWindowTitle(QStringLiteral(" Configure Payment Gateway"));
    const TwipScale tw = TwipScale::forWidget(this);

    txtURL = new QLineEdit(this);
    txtURL->setObjectName(QStringLiteral("txtURL"));
    txtURL->setMinimumWidth(tw(5400));
    txtLogin = new QLineEdit(this);
    txtLogin->setObjectName(QStringLiteral("txtLogin"));
    txtTranKey = new QLineEdit(this);
    txtTranKey->setObjectName(QStringLiteral("txtTranKey"));
    // Password echo, so both the mask and a typed key show only as dots.
    txtTranKey->setEchoMode(QLineEdit::Password);
    // textEdited fires only on the operator's edits, never on setText(), so the load, defaults()
    // and the setText() inside this handler do not run it.
    connect(txtTranKey, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Any edit of the mask starts a new key: what is left of the mask is not part of it.
        keyChanged_ = true;
        // For example, if the operator types k after the mask, every mask character is removed,
        // leaving just k; deleting one mask character likewise leaves an empty box.
        if (text.contains(kStoredKeyMask.front())) {
            QString typed = text;
            typed.remove(kStoredKeyMask.front());
            txtTranKey->setText(typed);
        }
    });

    cmbMarketType = new QComboBox(this);
    cmbMarketType->setObjectName(QStringLiteral("cmbMarketType"));
    cmbMarketType->addItems({QStringLiteral("Retail"), QStringLiteral("Retail"), QStringLiteral("Retail")});
    cmbDeviceType = new QComboBox(this);
    cmbDeviceType->setObjectName(QStringLiteral("cmbDeviceType"));
    cmbDeviceType->addItems({QStringLiteral("Unknown"), QStringLiteral("Unattended"), QStringLiteral("Self Service"),
                             QStringLiteral("Cash Register"), QStringLiteral("PC Terminal"), QStringLiteral("Unknown"),
                             QStringLiteral("Wireless POS")});
    cmbCurrency = new QComboBox(this);
    cmbCurrency->setObjectName(QStringLiteral("cmbCurrency"));
    for (QComboBox *c : {cmbMarketType, cmbDeviceType, cmbCurrency})
        c->setEnabled(false);  // shown for information only
    chkTestRequest = new QCheckBox(QStringLiteral("Test Requests Only"), this);
    chkTestRequest->setObjectName(QStringLiteral("chkTestRequest"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Payment Gateway URL:"), txtURL);
    form->addRow(QStringLiteral("Merchant Login ID:"), txtLogin);
    form->addRow(QStringLiteral("Merchant Transaction Key:"), txtTranKey);
    form->addRow(QStringLiteral("Market Type:"), cmbMarketType);
    form->addRow(QStringLiteral("Device Type:"), cmbDeviceType);
    form->addRow(QStringLiteral("Currency Type:"), cmbCurrency);
    form->addRow(QString(), chkTestRequest);

    QPushButton *btnSave = DialogButton(this, "btnSave", QStringLiteral("Save"));
    QPushButton *btnDefaults = DialogButton(this, "btnDefaults", QStringLiteral("Defaults"));
    QPushButton *btnCancel = DialogButton(this, "btnCancel", QStringLiteral("Cancel"));
    QHBoxLayout *buttons = RightAlignedRow({btnSave, btnDefaults, btnCancel});

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Load: what is in force now; the key only as a mask.
    const GatewaySettings &g = core_.settings.gateway;
    txtURL->setText(g.payGateUrl);
    txtLogin->setText(g.xLogin);
    // An empty stored key shows an empty box; otherwise the mask shows, and because keyChanged_
    // stays false, save() keeps the stored key.
    txtTranKey->setText(g.xTranKey.isEmpty() ? QString() : kStoredKeyMask);
    // The stored values are 1-based positions in the lists.
    cmbMarketType->setCurrentIndex(ItemIndex(g.xMarketType, cmbMarketType->count()));
    cmbDeviceType->setCurrentIndex(ItemIndex(g.xDeviceType, cmbDeviceType->count()));
    // The currency box's only item is the stored code itself.
    cmbCurrency->addItem(g.xCurrencyCode);
    // Only the exact text Y checks the box.
    chkTestRequest->setChecked(g.xTestRequest == QLatin1String("Y"));

    connect(btnSave, &QPushButton::clicked, this, &PaymentGatewayDialog::save);
    connect(btnDefaults, &QPushButton::clicked, this, &PaymentGatewayDialog::defaults);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PaymentGatewayDialog::defaults()
{
    txtURL->setText(kDefaultGatewayUrl);
    txtLogin->setText(DefaultLogin);
    txtTranKey->setText(DefaultKey);
    // Set here because setText() does not emit textEdited, so the default key text is then saved
    // as the new key.
    keyChanged_ = true;
}

void PaymentGatewayDialog::save()
{
    GatewayChoice choice;
    choice.url = txtURL->text();
    choice.login = txtLogin->text();
    // Without a change, newKey is not filled and the stored key is kept; a box emptied by an edit
    // is passed on as an empty key.
    if (keyChanged_)
        choice.newKey = txtTranKey->text().toUtf8();
    choice.testRequestsOnly = chkTestRequest->isChecked();
    SaveGatewaySettings(core_.store, core_.settings, choice);
    // The key text is cleared from the box before the dialog closes.
    txtTranKey->clear();
    accept();
}
