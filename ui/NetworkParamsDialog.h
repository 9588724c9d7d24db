#pragma once
#include "ui/WindowPrompts.h"
#include <QCoroTask>
#include <QDialog>
#include <functional>

class CoreState;
class QCheckBox;
class QLineEdit;
class WindowHooks;

// frmNetworkParams: the machine's address and the listening ports of every TCP service.
// Ports are stored only on "Save", after the operator agrees that the active connections
// close; they apply at the next start. The keep-alive box acts at once, like the main
// window's box it mirrors.
class NetworkParamsDialog : public QDialog {
    Q_OBJECT
public:
    static const QString SaveQuestion;

    // setKeepAlive: sets the switch through the main window's box, which stores it.
    NetworkParamsDialog(CoreState &core, WindowHooks &hooks, std::function<void(bool)> setKeepAlive,
                        QWidget *parent = nullptr);

    void defaults();
    QCoro::Task<> save();

private:
    void clientPortChanged(const QString &text);
    void keepAliveClicked(bool on);

    CoreState &core_;
    WindowHooks &hooks_;
    std::function<void(bool)> setKeepAlive_;
    WindowPrompts prompts_;  // questions open over this dialog
    bool asking_ = false;
    QLineEdit *txtLocalIP = nullptr;
    QLineEdit *txtLocalHost = nullptr;
    QLineEdit *txtClientSocket1 = nullptr;
    QLineEdit *txtClientSocket2 = nullptr;
    QLineEdit *txtClientSocketAirlink = nullptr;
    QLineEdit *txtCDPDSocket1 = nullptr;
    QCheckBox *chkCDPD = nullptr;
    QLineEdit *txtFleetSync = nullptr;
    QLineEdit *txtTHRDSocket = nullptr;
    QLineEdit *txtTolvaSocket = nullptr;
    QLineEdit *txtAirlinkSocket = nullptr;
};
