#pragma once
#include "ui/SerialDialogHooks.h"
#include <QCoroTask>
#include <QDialog>
#include <functional>

class CoreState;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

// frmComm, "Modem Parameters": the serial port and the 7300 modem parameters of the
// connection being configured. Each change goes to the modem as its command at once and is
// stored; "Save" sends the whole set again and is the only way out.
class ModemDialog : public QDialog {
    Q_OBJECT
public:
    static const QString BaudText;  // the one line setting a modem runs at

    ModemDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent = nullptr);

    // Run first: saves the serial connections table (the serial dialog's rows), reloads the
    // connection settings, shows them and sends what showing them counts as choosing.
    std::function<QCoro::Task<bool>()> saveSerialTable;
    QCoro::Task<> load();

    // The handlers behind the controls.
    QCoro::Task<> portChosen();
    QCoro::Task<> speedChosen();
    QCoro::Task<> consoleChosen();
    QCoro::Task<> radioTypeChosen();
    QCoro::Task<> pttDelayChosen();
    QCoro::Task<> corClicked();
    QCoro::Task<> airClicked();
    QCoro::Task<> validateClicked();
    QCoro::Task<> encodeClicked();
    QCoro::Task<> stopClicked();
    QCoro::Task<> save();

    int connection() const { return n_; }

protected:
    void reject() override;  // Escape does not close it
    void done(int result) override;

private:
    QCoro::Task<> apply(ModemChange change, QString value);
    void showStored();

    CoreState &core_;
    SerialDialogHooks &hooks_;
    int n_;
    QComboBox *cmbComPort, *cmbBaud, *cmbSpeed, *cmbConsole, *cmbType, *cmbPTTDelay;
    QRadioButton *optCORHI, *optCORLO, *optAIRHI, *optAIRLO;
    QCheckBox *chkValidate1;
    QPushButton *Command1, *Command2, *btnOK;
};
