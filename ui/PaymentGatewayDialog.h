#pragma once
#include <QDialog>

class CoreState;
class QCheckBox;
class QComboBox;
class QLineEdit;

// frmPaymentGateway: the gateway address, the merchant credentials and the test switch.
// The transaction key is never put in the dialog: its box shows a mask while a key is
// stored, and only a key the operator types (or "Defaults") replaces the stored one.
class PaymentGatewayDialog : public QDialog {
    Q_OBJECT
public:
    static const QString DefaultLogin;
    static const QString DefaultKey;

    explicit PaymentGatewayDialog(CoreState &core, QWidget *parent = nullptr);

    void defaults();
    void save();

private:
    CoreState &core_;
    bool keyChanged_ = false;
    QLineEdit *txtURL = nullptr;
    QLineEdit *txtLogin = nullptr;
    QLineEdit *txtTranKey = nullptr;
    QComboBox *cmbMarketType = nullptr;
    QComboBox *cmbDeviceType = nullptr;
    QComboBox *cmbCurrency = nullptr;
    QCheckBox *chkTestRequest = nullptr;
};
