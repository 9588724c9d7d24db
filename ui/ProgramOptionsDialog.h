#pragma once
#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <optional>

class CoreState;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class WindowHooks;
struct BillingFormatText;

// frmProgramOptions: transmit method, billing line format and error logging. Nothing is
// stored until "Save"; the saved choices apply at once.
class ProgramOptionsDialog : public QDialog {
    Q_OBJECT
public:
    static const QString FileFilter;

    ProgramOptionsDialog(CoreState &core, WindowHooks &hooks, QWidget *parent = nullptr);

    QCoro::Task<> changeFileName();
    void save();

private:
    void formatChosen(int index);

    CoreState &core_;
    WindowHooks &hooks_;
    QList<BillingFormatText> formats_;
    std::optional<QString> chosenFile_;  // set by "Change File Name" while this dialog is open
    bool choosing_ = false;
    QRadioButton *optSequential = nullptr;
    QRadioButton *optSimulcast = nullptr;
    QComboBox *cmbBillingType = nullptr;
    QLabel *lblExample = nullptr;
    QCheckBox *chkLogErrors = nullptr;
    QPushButton *btnChangeFile = nullptr;
};
