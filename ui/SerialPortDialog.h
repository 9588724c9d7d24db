#pragma once
#include "ui/SerialDialogHooks.h"
#include <QCoroTask>
#include <QDialog>
#include <QStringList>

class CoreState;
class QComboBox;
class QPushButton;

// The port and line settings of one serial connection (the one being configured): each
// choice closes, reconfigures and reopens the port and is stored at once; "Save" applies
// the port once more and opens the serial connections again. Billing outputs and
// FleetSync/NXDN radios each have their own form of it.
class SerialPortDialog : public QDialog {
    Q_OBJECT
public:
    QCoro::Task<> portChosen();
    QCoro::Task<> settingsChosen();
    QCoro::Task<> save();
    int connection() const { return n_; }

protected:
    struct Form {
        const char *objectName;
        QString caption;
        int lastPort;
        QStringList settings;
        bool storeShownSettingsOnSave;
        bool cancelButton;  // fixed dialog without control box, closed by "Save" or "Cancel"
    };
    SerialPortDialog(CoreState &core, SerialDialogHooks &hooks, const Form &form, QWidget *parent);

    CoreState &core_;
    SerialDialogHooks &hooks_;
    int n_;
    bool storeShownSettings_;
    QComboBox *cmbComPort = nullptr;
    QComboBox *cmbBaud = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
};

// frmFleetSync, "Fleet Sync Parameters".
class FleetSyncDialog : public SerialPortDialog {
    Q_OBJECT
public:
    FleetSyncDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent = nullptr);
};

// frmBillingOutput, "Billing Port Parameters". Closing it in any way ends the configuring
// of its connection.
class BillingOutputDialog : public SerialPortDialog {
    Q_OBJECT
public:
    BillingOutputDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent = nullptr);

protected:
    void done(int result) override;
};
