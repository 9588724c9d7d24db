/*
 * Builds the operator's main window and routes its controls to the core state and to the hook and
 * prompt objects passed in. The constructor lays out a hidden debug strip, seven activity lists
 * (two sharing one tabbed pane) and a status panel inside a client area of fixed twip size, then
 * adds the menus. Questions to the operator are coroutines that await prompts_, each holding a
 * QPointer because the window may be gone when the answer comes. Closing only starts the exit
 * question; after a yes the window calls hooks_.quit, and asking_ and ending_ keep further close
 * requests from asking again.
 */
#include "ui/MainWindow.h"
#include "core/CoreState.h"
#include "ui/AboutWindow.h"
#include "ui/ActivityListModel.h"
#include "ui/ErrorLogWindow.h"
#include "ui/ModalDialog.h"
#include "ui/NetworkParamsDialog.h"
#include "ui/PaymentGatewayDialog.h"
#include "ui/ProgramOptionsDialog.h"
#include "ui/SerialCommDialog.h"
#include "ui/VantorDebugWindow.h"
#include "ui/StatusPanel.h"
#include "ui/Twips.h"
#include "ui/WindowHooks.h"
#include "ui/WindowPrompts.h"
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>

const QString MainWindow::ExitQuestion = QStringLiteral(
    "                    Are you sure you want to exit Roadwise Server?  \n"
    "  CLOSING THE PROGRAM WILL DISCONNECT ALL DEVICES AND SOFTWARE!  ");
const QString MainWindow::ClearCountersQuestion = QStringLiteral("Are You Sure You Want Clear All Counters?");
const QString MainWindow::ClearDebugDataQuestion = QStringLiteral("Are You Sure You Want Clear All Debug Data?");
const QString MainWindow::WrongPasswordMessage =
    QStringLiteral("Wrong password. Please call technical support for assistance.");

namespace {
// The client area, in twips; every control below is placed in it.
constexpr int ClientWidth = 14370, ClientHeight = 8430;
// Each list is ListWidth by ListHeight twips under a 240-twip caption; the tabbed pane spans both,
// caption row included.
constexpr int ListWidth = 6975, ListHeight = 1455;
}  // namespace

MainWindow::MainWindow(CoreState &core, WindowHooks &hooks, WindowPrompts &prompts, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      core_(core), hooks_(hooks), prompts_(prompts)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(CoreState::captionFor());
    const TwipScale tw = TwipScale::forWidget(this);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    central->setFixedSize(tw(ClientWidth), tw(ClientHeight));
    setCentralWidget(central);

    // The strip's check boxes and the status panel must exist before refreshFromCore below, which
    // writes into them.
    buildDebugStrip(central);
    buildLists(central);
    status_ = new StatusPanel(hooks_, central);
    // Just below the lowest lists (which end at 5895), so no list edge hides under it.
    status_->setGeometry(tw.rect(120, 5925, 14175, 2445));
    buildMenus();

    // Values are read now and again when the core reports that startup has finished.
    connect(&core_, &CoreState::startupFinished, this, &MainWindow::refreshFromCore);
    connect(&hooks_, &WindowHooks::statusChanged, this, [this] { status_->setStartTime(core_.startTimeText); });
    refreshFromCore();

    // With a fixed-size constraint, the window follows its fixed client area plus the menu bar and
    // cannot be resized; adjustSize settles that size before rect() is used to centre the window.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow()
{
    // The error log window is made without a parent, so nothing else deletes it; the QPointer is
    // null if it is already gone, and deleting null does nothing.
    delete errorLogWindow_;
}

void MainWindow::buildDebugStrip(QWidget *central)
{
    const TwipScale tw = TwipScale::forWidget(this);
    fraDebug = new QFrame(central);
    fraDebug->setObjectName(QStringLiteral("fraDebug"));
    fraDebug->setGeometry(tw.rect(120, 0, 14175, 495));
    // The filter watches the strip frame for a double-click, which shows the hidden controls.
    fraDebug->installEventFilter(this);
    auto *strip = new QHBoxLayout(fraDebug);
    strip->setContentsMargins(tw(60), 0, tw(60), 0);

    chkCDPD = new QCheckBox(QStringLiteral("Send Keep Alive Messages"), fraDebug);
    chkCDPD->setObjectName(QStringLiteral("chkCDPD"));
    // clicked fires only for the operator's clicks, not for setChecked in refreshFromCore, so
    // refreshing never writes back into the core.
    connect(chkCDPD, &QCheckBox::clicked, this, [this](bool on) { core_.SetSendKeepAlive(on); });
    chkDebug = new QCheckBox(QStringLiteral("View All Debug Data"), fraDebug);
    chkDebug->setObjectName(QStringLiteral("chkDebug"));
    connect(chkDebug, &QCheckBox::clicked, this, [this](bool on) { core_.viewAllDebugData = on; });
    Command1 = new QPushButton(QStringLiteral("VantorII Debug Screen"), fraDebug);
    Command1->setObjectName(QStringLiteral("Command1"));
    connect(Command1, &QPushButton::clicked, this, &MainWindow::openVantorDebugScreen);
    Command2 = new QPushButton(QStringLiteral("VantorII HS Array"), fraDebug);
    Command2->setObjectName(QStringLiteral("Command2"));
    connect(Command2, &QPushButton::clicked, this, &MainWindow::openVantorHsArray);
    for (QWidget *w : {static_cast<QWidget *>(chkCDPD), static_cast<QWidget *>(chkDebug),
                       static_cast<QWidget *>(Command1), static_cast<QWidget *>(Command2)}) {
        strip->addWidget(w);
        // All four stay hidden until revealDebugStrip; the stretch after them keeps them at the
        // left.
        w->setVisible(false);
    }
    strip->addStretch(1);
}

QListView *MainWindow::makeListView(ActivityList &list, QWidget *parent, bool errorLogShortcut)
{
    auto *view = new QListView(parent);
    // The list's name becomes the view's object name, which listView later searches for.
    view->setObjectName(list.name());
    view->setUniformItemSizes(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(new ActivityListModel(list, view));
    view->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Keep showing the newest line while the operator has not scrolled away from it.
    auto atBottom = std::make_shared<bool>(true);
    connect(view->model(), &QAbstractItemModel::rowsAboutToBeInserted, view, [view, atBottom] {
        *atBottom = view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum();
    });
    connect(view->model(), &QAbstractItemModel::rowsInserted, view, [view, atBottom] {
        if (*atBottom)
            view->scrollToBottom();
    });

    // With ActionsContextMenu, a right-click on the view shows these actions.
    auto *clear = new QAction(QStringLiteral("Clear This List"), view);
    clear->setObjectName(list.name() + QStringLiteral("Clear"));
    // A list's own clear acts at once, unlike the menu's Clear Debug Data.
    connect(clear, &QAction::triggered, this, [this, &list] { clearList(list); });
    view->addAction(clear);
    if (errorLogShortcut) {
        auto *log = new QAction(QStringLiteral("Show TCP/IP Error Log"), view);
        log->setObjectName(list.name() + QStringLiteral("ErrorLog"));
        connect(log, &QAction::triggered, this, &MainWindow::showErrorLog);
        view->addAction(log);
    }
    return view;
}

void MainWindow::buildLists(QWidget *central)
{
    const TwipScale tw = TwipScale::forWidget(this);
    struct Pane { ActivityList *list; int left, top; bool errorLogShortcut; };
    // Left column at 120 and right at 7320 twips; each pane is 240 + 1455 = 1695 twips tall, so
    // rows 1800 apart leave a 105-twip gap, and the lowest ends at 5895.
    const Pane panes[] = {
        {&core_.lstCDPDMsgs, 120, 600, true},
        {&core_.lstTCPMsgs, 120, 2400, true},
        {&core_.lstDebug, 7320, 2400, false},
        {&core_.lstRS232Msgs, 120, 4200, true},
        {&core_.lstTolvaMsgs, 7320, 4200, false},
    };
    for (const Pane &p : panes) {
        auto *caption = new QLabel(p.list->caption(), central);
        caption->setObjectName(p.list->name() + QStringLiteral("Caption"));
        caption->setGeometry(tw.rect(p.left, p.top, ListWidth, 240));
        makeListView(*p.list, central, p.errorLogShortcut)->setGeometry(tw.rect(p.left, p.top + 240, ListWidth, ListHeight));
    }
    // Merchant transactions and Airlink devices share the first right-hand pane, one tab each.
    auto *tabs = new QTabWidget(central);
    tabs->setObjectName(QStringLiteral("tabMerchantAirlink"));
    tabs->setDocumentMode(true);
    // The tabbed pane fills the first right-hand slot, caption row included; each tab is titled
    // with its list's caption.
    tabs->setGeometry(tw.rect(7320, 600, ListWidth, 240 + ListHeight));
    for (ActivityList *list : {&core_.lstMerchant, &core_.lstAirlink})
        tabs->addTab(makeListView(*list, tabs, false), list->caption());
}

void MainWindow::buildMenus()
{
    QMenu *program = menuBar()->addMenu(QStringLiteral("Program"));
    program->setObjectName(QStringLiteral("mnuProgram"));
    // Exit goes through close, so it meets the same confirmation as the window's close button.
    QAction *exit = program->addAction(QStringLiteral("Exit Program"), this, &QWidget::close);
    exit->setObjectName(QStringLiteral("mnuExit"));

    QMenu *configure = menuBar()->addMenu(QStringLiteral("Configure"));
    configure->setObjectName(QStringLiteral("mnuConfigure"));
    configure->addAction(QStringLiteral("Network Parameters"), this, &MainWindow::openNetworkParameters)
        ->setObjectName(QStringLiteral("mnuNetwork"));
    configure->addAction(QStringLiteral("Serial Communications"), this, &MainWindow::openSerialCommunications)
        ->setObjectName(QStringLiteral("mnuSerial"));
    configure->addAction(QStringLiteral("Program Options"), this, &MainWindow::openProgramOptions)
        ->setObjectName(QStringLiteral("mnuOptions"));
    configure->addAction(QStringLiteral("Payment Gateway"), this, &MainWindow::openPaymentGateway)
        ->setObjectName(QStringLiteral("mnuGateway"));

    QMenu *view = menuBar()->addMenu(QStringLiteral("View"));
    view->setObjectName(QStringLiteral("mnuView"));
    QAction *log = view->addAction(QStringLiteral("TCP/IP Error Log"), this, &MainWindow::showErrorLog);
    log->setObjectName(QStringLiteral("mnuErrorLog"));
    log->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // The menu starts the coroutine and connects it with an empty continuation, tied to this
    // window as context.
    view->addAction(QStringLiteral("Clear Debug Data"), this, [this] { QCoro::connect(clearDebugData(), this, [] {}); })
        ->setObjectName(QStringLiteral("mnuClearDebug"));
    view->addAction(QStringLiteral("Clear Counters"), this, [this] { QCoro::connect(clearCounters(), this, [] {}); })
        ->setObjectName(QStringLiteral("mnuClearCounters"));

    QMenu *help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    help->addAction(QStringLiteral("About"), this, &MainWindow::showAbout)->setObjectName(QStringLiteral("mnuAbout"));
    help->addAction(QStringLiteral("Technical Support"), this,
                    [this] { QCoro::connect(technicalSupport(), this, [] {}); })
        ->setObjectName(QStringLiteral("mnuSupport"));
}

QListView *MainWindow::listView(const ActivityList &list) const
{
    // Relies on makeListView naming each view after its list; the search reaches views inside the
    // tabs and gives null when no view has that name.
    return findChild<QListView *>(list.name());
}

void MainWindow::refreshFromCore()
{
    chkCDPD->setChecked(core_.sendKeepAliveChecked());
    chkDebug->setChecked(core_.viewAllDebugData);
    status_->setStartTime(core_.startTimeText);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The event is still passed to the base filter, so the double-click is not swallowed.
    if (watched == fraDebug && event->type() == QEvent::MouseButtonDblClick)
        revealDebugStrip();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::revealDebugStrip()
{
    for (QWidget *w : {static_cast<QWidget *>(chkCDPD), static_cast<QWidget *>(chkDebug),
                       static_cast<QWidget *>(Command1), static_cast<QWidget *>(Command2)})
        w->setVisible(true);
}

void MainWindow::clearList(ActivityList &list)
{
    list.clear();
}

ErrorLogWindow *MainWindow::errorLogWindow() const
{
    // Null until the log is first shown, and again after the window is destroyed.
    return errorLogWindow_.data();
}

void MainWindow::showErrorLog()
{
    // One window is made on first use and reused; show and raise bring it to the front each time.
    if (!errorLogWindow_)
        errorLogWindow_ = new ErrorLogWindow(core_.errorLog.windowList());
    errorLogWindow_->show();
    errorLogWindow_->raise();
}

QCoro::Task<> MainWindow::clearDebugData()
{
    QPointer<MainWindow> self(this);
    // It returns on a no, or when the window was destroyed while the question was open.
    if (!co_await prompts_.ask(ClearDebugDataQuestion, QMessageBox::Critical, false) || !self)
        co_return;
    // Six lists are cleared; lstTolvaMsgs is left as it is.
    for (ActivityList *list : {&core_.lstCDPDMsgs, &core_.lstDebug, &core_.lstRS232Msgs, &core_.lstTCPMsgs,
                               &core_.lstAirlink, &core_.lstMerchant})
        list->clear();
}

QCoro::Task<> MainWindow::clearCounters()
{
    QPointer<MainWindow> self(this);
    if (!co_await prompts_.ask(ClearCountersQuestion, QMessageBox::Critical, false) || !self)
        co_return;
    // With no hook set, a yes does nothing more.
    if (hooks_.clearCounters)
        hooks_.clearCounters();
}

QCoro::Task<> MainWindow::technicalSupport()
{
    QPointer<MainWindow> self(this);
    const std::optional<QString> entry =
        co_await prompts_.askPassword(QStringLiteral("Enter Password"), QStringLiteral("Password Required"));
    if (!self)
        co_return;
    const QByteArray typed = entry.value_or(QString()).toUtf8();  // Cancel counts as an empty entry
    // With no checking hook set, every entry ends in the wrong-password message.
    if (hooks_.checkSupportPassword && hooks_.checkSupportPassword(typed)) {
        // A helpdesk program that is missing or will not start is not reported.
        if (hooks_.startHelpdesk)
            hooks_.startHelpdesk();
        co_return;
    }
    co_await prompts_.message(WrongPasswordMessage);
}

void MainWindow::showAbout()
{
    // A fresh dialog each time, deleted when it closes; open shows it window-modal and returns at
    // once.
    auto *about = new AboutWindow(CoreState::versionText(), this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window stays until the operator confirms; the answer comes back later.
    event->ignore();
    // The close is refused even after a yes, leaving the end to hooks_.quit; while a question is
    // open or after a yes, further requests start no new question.
    if (!asking_ && !ending_)
        QCoro::connect(confirmExit(), this, [] {});
}

QCoro::Task<> MainWindow::confirmExit()
{
    asking_ = true;
    QPointer<MainWindow> self(this);
    const bool yes = co_await prompts_.ask(ExitQuestion, QMessageBox::NoIcon, false);
    // If the window died while waiting, the coroutine returns without touching its members.
    if (!self)
        co_return;
    // Cleared before the answer is checked, so after a no the next close asks again.
    asking_ = false;
    if (!yes)
        co_return;
    ending_ = true;
    if (hooks_.quit)
        hooks_.quit();
}

void MainWindow::openNetworkParameters()
{
    // A dialog of this type already on screen is raised rather than opened a second time.
    if (auto *open = findChild<NetworkParamsDialog *>(); open && open->isVisible())
        return open->raise();
    // The dialog's keep-alive box acts through this window's box, which stores the switch.
    auto *dialog = new NetworkParamsDialog(core_, hooks_, [this](bool on) {
        chkCDPD->setChecked(on);
        core_.SetSendKeepAlive(on);
    }, this);
    // ShowModal schedules the dialog's deletion once it finishes.
    QCoro::connect(ShowModal(dialog), this, [](int) {});
}
void MainWindow::openSerialCommunications()
{
    if (auto *open = findChild<SerialCommDialog *>(); open && open->isVisible())
        return open->raise();
    QCoro::connect(ShowModal(new SerialCommDialog(core_, hooks_.serial, this)), this, [](int) {});
}
void MainWindow::openProgramOptions()
{
    if (auto *open = findChild<ProgramOptionsDialog *>(); open && open->isVisible())
        return open->raise();
    QCoro::connect(ShowModal(new ProgramOptionsDialog(core_, hooks_, this)), this, [](int) {});
}
void MainWindow::openPaymentGateway()
{
    if (auto *open = findChild<PaymentGatewayDialog *>(); open && open->isVisible())
        return open->raise();
    QCoro::connect(ShowModal(new PaymentGatewayDialog(core_, this)), this, [](int) {});
}
void MainWindow::openVantorDebugScreen()
{
    const QString name = QStringLiteral("frmVantorDebug");
    // Each debug window is found by its object name among direct children, made once and kept; it
    // refreshes on every statusRefreshed.
    auto *window = findChild<VantorDebugWindow *>(name, Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new VantorDebugWindow(name, hooks_.vantorUnitLines, this);
        connect(&hooks_, &WindowHooks::statusRefreshed, window, &VantorDebugWindow::refresh);
    }
    window->show();
    window->raise();
}
void MainWindow::openVantorHsArray()
{
    // Same class under a different name and line source, so the two windows are found and kept
    // apart.
    const QString name = QStringLiteral("frmVantorDebug2");
    auto *window = findChild<VantorDebugWindow *>(name, Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new VantorDebugWindow(name, hooks_.vantorLoginQueueLines, this);
        connect(&hooks_, &WindowHooks::statusRefreshed, window, &VantorDebugWindow::refresh);
    }
    window->show();
    window->raise();
}
