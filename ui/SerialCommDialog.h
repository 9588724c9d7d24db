#pragma once
#include "ui/SerialDialogHooks.h"
#include <QCoroTask>
#include <QDialog>
#include <QStringList>
#include <array>

class CoreState;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;

// frmSerialComm, "Serial Communications Setup": the sixteen serial connections, enabled or
// not and of which type, and the way to each connection's own settings dialog. It has no
// close box: "Save Settings" is the way out.
class SerialCommDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int Count = 16;
    static const QStringList TypeTexts;  // positions are the stored ConnectionType values

    SerialCommDialog(CoreState &core, SerialDialogHooks &hooks, QWidget *parent = nullptr);

    // The handlers behind the row and dialog buttons.
    void enabledClicked(int n);
    QCoro::Task<> configure(int n);
    void resetDefaults();
    QCoro::Task<> saveSettings();
    void refreshCaptions();

    // The rows as the table they stand for: box 1 or 0, type position.
    SerialDialogHooks::Rows rows() const;
    bool busy() const { return busy_; }

protected:
    void reject() override;  // Escape does not close it

private:
    struct Row {
        QGroupBox *frame = nullptr;
        QCheckBox *enabled = nullptr;
        QComboBox *type = nullptr;
        QPushButton *configure = nullptr;
    };
    void setRowEnabled(int n, bool on);
    QCoro::Task<> runConfigure(int n);

    CoreState &core_;
    SerialDialogHooks &hooks_;
    std::array<Row, Count + 1> rows_;
    QPushButton *btnSave = nullptr;
    QPushButton *btnDefaults = nullptr;
    bool busy_ = false;  // a Configure or Save is under way
};
