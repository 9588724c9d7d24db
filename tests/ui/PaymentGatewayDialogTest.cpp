// The Payment Gateway dialog over a real server core: the transaction key is never shown or
// stored in clear, an untouched key box keeps the stored key, and only Save stores.
#include "core/Secrets.h"
#include "tests/ui/UiKit.h"
#include "ui/PaymentGatewayDialog.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

namespace {

// The clear key that the tests search for in every control, in the file and in log lines; finding
// it anywhere is a failure.
const QByteArray kKey = "7Kx9Secret42";

// The fixture is both a gtest test and a WindowFixture, so each test gets its own window, core and
// settings directory.
struct PaymentGatewayDialogTest : ::testing::Test, WindowFixture {
    void SetUp() override
    {
        window.show();
        // The key is stored sealed through the store and also held in memory, so the dialog has a
        // key to mask and the file has a sealed value to compare against.
        ASSERT_TRUE(core.store.setSecret(QStringLiteral("Gateway"), QStringLiteral("x_tran_key"), kKey));
        core.settings.gateway.xTranKey = kKey;
        core.settings.gateway.xLogin = QStringLiteral("merchant-1");
        // This records the sealed text on disk, so a test can tell whether a later Save rewrote
        // it.
        sealedBefore = rawKey();
    }
    void TearDown() override
    {
        // A test that fails part-way can leave the modal dialog up; rejecting it here stops it
        // from outliving the fixture.
        if (dialogOpen())
            dialog->reject();
        Pump(20);
    }
    void open()
    {
        window.openPaymentGateway();
        // dialog is a QPointer, so it becomes null once the dialog is deleted, which finish()
        // waits on.
        dialog = WaitForDialog<PaymentGatewayDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
    }
    template <typename T>
    T *child(const char *name) const { return dialog->findChild<T *>(QLatin1String(name)); }
    bool dialogOpen() const { return dialog && dialog->isVisible(); }
    void finish(const char *button)
    {
        child<QPushButton>(button)->click();
        // Waiting for the QPointer to become null means the dialog was deleted, not just hidden,
        // before any result is read.
        ASSERT_TRUE(WaitFor([&] { return !dialog; }));
    }
    QString rawKey() const
    {
        // A fresh store loaded from the same paths reads what is on disk rather than what the core
        // holds in memory; getText returns the text as written, which is the sealed form.
        SettingsStore fresh(xdg.paths());
        fresh.load();
        return fresh.getText(QStringLiteral("Gateway"), QStringLiteral("x_tran_key"), QString());
    }
    QByteArray storedKey() const
    {
        SettingsStore fresh(xdg.paths());
        fresh.load();
        // getSecret returns the unsealed key, so a test can compare it with the clear value that
        // was typed or kept.
        return fresh.getSecret(QStringLiteral("Gateway"), QStringLiteral("x_tran_key"));
    }
    // Every text the dialog holds in any of its controls.
    QStringList texts() const
    {
        QStringList all;
        // Both text and displayText are collected, because in Password mode the shown text differs
        // from the held one.
        for (auto *e : dialog->findChildren<QLineEdit *>())
            all << e->text() << e->displayText();
        for (auto *l : dialog->findChildren<QLabel *>())
            all << l->text();
        // Every combo item is collected, not only the current one.
        for (auto *c : dialog->findChildren<QComboBox *>())
            for (int i = 0; i < c->count(); ++i)
                all << c->itemText(i);
        return all;
    }

    QString sealedBefore;
    QPointer<PaymentGatewayDialog> dialog;
};

}  // namespace

TEST_F(PaymentGatewayDialogTest, ShowsTheSettingsInForceAndTheKeyOnlyAsAMask)
{
    GatewaySettings &g = core.settings.gateway;
    // Each case gives the stored codes together with the list indexes and the tick state the
    // dialog must show for them.
    struct Case { const char *market, *device, *test; int marketIndex, deviceIndex; bool ticked; };
    const Case cases[] = {
        {"2", "7", "N", 1, 6, false},
        {"1", "5", "Y", 0, 4, true},
        {"9", "x", "y", -1, -1, false},  // no such item: none shown; only "Y" ticks
    };
    for (const Case &c : cases) {
        g.xMarketType = QLatin1String(c.market);
        g.xDeviceType = QLatin1String(c.device);
        g.xTestRequest = QLatin1String(c.test);
        g.xCurrencyCode = QStringLiteral("CAD");
        open();
        EXPECT_EQ(child<QLineEdit>("txtLogin")->text(), QStringLiteral("merchant-1"));
        EXPECT_EQ(child<QLineEdit>("txtURL")->text(), g.payGateUrl);
        EXPECT_EQ(child<QComboBox>("cmbMarketType")->currentIndex(), c.marketIndex);
        EXPECT_EQ(child<QComboBox>("cmbDeviceType")->currentIndex(), c.deviceIndex);
        EXPECT_EQ(child<QComboBox>("cmbCurrency")->currentText(), QStringLiteral("CAD"));
        // All three lists are shown but disabled, so they cannot be changed here.
        for (const char *list : {"cmbMarketType", "cmbDeviceType", "cmbCurrency"})
            EXPECT_FALSE(child<QComboBox>(list)->isEnabled()) << list;
        EXPECT_EQ(child<QCheckBox>("chkTestRequest")->isChecked(), c.ticked);

        QLineEdit *key = child<QLineEdit>("txtTranKey");
        EXPECT_EQ(key->echoMode(), QLineEdit::Password);
        // The box must hold some text as a mask, yet the loop below finds the clear key in none of
        // the dialog's texts, so the mask is not the key itself.
        EXPECT_FALSE(key->text().isEmpty()) << "a stored key shows as a mask";
        for (const QString &text : texts())
            EXPECT_FALSE(text.contains(QLatin1String(kKey))) << text.toStdString();
        // Cancel closes the dialog on each round, so the next case opens it fresh with its own
        // settings.
        finish("btnCancel");
    }
}

TEST_F(PaymentGatewayDialogTest, SaveKeepsAnUntouchedKeyAndSealsANewOne)
{
    struct Case { const char *name; const char *typed; bool clearFirst; const char *expectKey; };
    const Case cases[] = {
        {"untouched", nullptr, false, "7Kx9Secret42"},
        {"replaced", "NewKey-77", true, "NewKey-77"},
        {"typed after the mask", "Z9", false, "Z9"},  // editing the mask starts a new key
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The key is reset at the start of each case, because the previous case's Save replaced
        // it.
        ASSERT_TRUE(core.store.setSecret(QStringLiteral("Gateway"), QStringLiteral("x_tran_key"), kKey));
        core.settings.gateway.xTranKey = kKey;
        // This is the sealed text before the dialog opens, compared after Save in the cases where
        // nothing was typed.
        const QString sealed = rawKey();
        open();
        QLineEdit *key = child<QLineEdit>("txtTranKey");
        if (c.clearFirst)
            key->clear();
        if (c.typed) {
            key->setFocus();
            // end(false) moves the cursor past the mask without selecting it, so the typed keys go
            // after the mask instead of replacing a selection.
            key->end(false);
            QTest::keyClicks(key, QLatin1String(c.typed));
        }
        child<QLineEdit>("txtLogin")->setText(QStringLiteral("merchant-2"));
        child<QCheckBox>("chkTestRequest")->setChecked(true);
        finish("btnSave");

        // Both the in-memory key and the key unsealed from disk must equal the expected clear key.
        EXPECT_EQ(core.settings.gateway.xTranKey, QByteArray(c.expectKey));
        EXPECT_EQ(storedKey(), QByteArray(c.expectKey));
        // Whatever key ends up stored, the value on disk stays sealed.
        EXPECT_TRUE(Secrets::isSealed(rawKey()));
        if (!c.typed) {
            // With no typing, Save must leave the sealed bytes exactly as they were, so an
            // untouched box does not cause a reseal.
            EXPECT_EQ(rawKey(), sealed) << "the stored sealed value is left as it was";
        }
        const QByteArray file = xdg.readSettingsText();
        EXPECT_FALSE(file.contains(c.expectKey)) << "never in clear in the file";
        EXPECT_FALSE(file.contains(kKey));
        EXPECT_TRUE(file.contains("x_login=merchant-2"));
        EXPECT_TRUE(file.contains("x_test_request=Y"));
        EXPECT_EQ(core.settings.gateway.xTestRequest, QStringLiteral("Y"));
        // The error log's lines are searched too, so Save must not write the key into the log.
        for (const QString &line : core.errorLog.windowList().lines())
            EXPECT_FALSE(line.contains(QLatin1String(c.expectKey))) << line.toStdString();
    }
}

TEST_F(PaymentGatewayDialogTest, DefaultsFillTheBoxesAndOnlySaveStoresThem)
{
    // Cancel runs first; because Cancel stores nothing, the Save round still starts from kKey and
    // from the sealedBefore value taken in SetUp.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Cancel");
        // The URL is set away from the default on each round, so the Defaults button visibly
        // changes it.
        core.settings.gateway.payGateUrl = QStringLiteral("https://gateway.example/transact");
        open();
        child<QPushButton>("btnDefaults")->click();
        EXPECT_EQ(child<QLineEdit>("txtURL")->text(), kDefaultGatewayUrl);
        EXPECT_EQ(child<QLineEdit>("txtLogin")->text(), PaymentGatewayDialog::DefaultLogin);
        EXPECT_EQ(child<QLineEdit>("txtTranKey")->echoMode(), QLineEdit::Password);
        finish(save ? "btnSave" : "btnCancel");

        // Save stores the dialog's default key; Cancel leaves kKey.
        EXPECT_EQ(storedKey(), save ? PaymentGatewayDialog::DefaultKey.toUtf8() : kKey);
        // Save reseals, so the raw value differs; Cancel leaves the sealed text untouched.
        EXPECT_EQ(rawKey() == sealedBefore, !save);
        EXPECT_EQ(core.settings.gateway.xLogin, save ? PaymentGatewayDialog::DefaultLogin : QStringLiteral("merchant-1"));
        EXPECT_EQ(core.settings.gateway.payGateUrl,
                  save ? kDefaultGatewayUrl : QStringLiteral("https://gateway.example/transact"));
    }
}
