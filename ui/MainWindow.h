#pragma once
#include <QCoroTask>
#include <QMainWindow>
#include <QPointer>

class ActivityList;
class AboutWindow;
class ErrorLogWindow;
class QCheckBox;
class QFrame;
class QListView;
class QPushButton;
class CoreState;
class StatusPanel;
class WindowHooks;
class WindowPrompts;

// frmMain: the operator's view of the server. It shows the core's lists and values and
// calls its operations; closing it asks first.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static const QString ExitQuestion;
    static const QString ClearCountersQuestion;
    static const QString ClearDebugDataQuestion;
    static const QString WrongPasswordMessage;

    MainWindow(CoreState &core, WindowHooks &hooks, WindowPrompts &prompts, QWidget *parent = nullptr);
    ~MainWindow() override;

    QListView *listView(const ActivityList &list) const;
    ErrorLogWindow *errorLogWindow() const;

    // The handlers behind the menus and list events.
    void revealDebugStrip();
    void clearList(ActivityList &list);        // a list's own clear: at once, no question
    void showErrorLog();
    QCoro::Task<> clearDebugData();
    QCoro::Task<> clearCounters();
    QCoro::Task<> technicalSupport();
    void showAbout();
    // Reads what the core set at startup: the keep-alive switch and the start time.
    void refreshFromCore();

public Q_SLOTS:
    // Filled in by the configuration dialogs work; until then they open nothing.
    void openNetworkParameters();
    void openSerialCommunications();
    void openProgramOptions();
    void openPaymentGateway();
    void openVantorDebugScreen();
    void openVantorHsArray();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> confirmExit();
    void buildDebugStrip(QWidget *central);
    void buildLists(QWidget *central);
    void buildMenus();
    QListView *makeListView(ActivityList &list, QWidget *parent, bool errorLogShortcut);

    CoreState &core_;
    WindowHooks &hooks_;
    WindowPrompts &prompts_;
    QFrame *fraDebug = nullptr;
    QCheckBox *chkCDPD = nullptr;
    QCheckBox *chkDebug = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    StatusPanel *status_ = nullptr;
    QPointer<ErrorLogWindow> errorLogWindow_;
    bool asking_ = false;
    bool ending_ = false;
};
