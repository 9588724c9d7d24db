// The main window over a real server core: status panel, debug strip, list events,
// questions and the close confirmation, driven as the operator would.
#include "clients/ClientService.h"
#include "server/Subsystems.h"
#include "tests/ui/UiKit.h"
#include "ui/ActivityListModel.h"
#include "ui/ErrorLogWindow.h"
#include "ui/StatusPanel.h"
#include <QAction>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

namespace {

// Each test shows the fixture's main window before it runs, so the visibility checks on its
// children and on the question boxes see a window that is on screen.
struct MainWindowTest : ::testing::Test, WindowFixture {
    void SetUp() override { window.show(); }

    // Returns the text of the named QLabel child, or "<missing NAME>" when no such label exists,
    // so a wrong or missing name fails the comparison and shows the name instead of dereferencing
    // null.
    QString label(const QString &name) const
    {
        const QLabel *l = window.findChild<QLabel *>(name);
        return l ? l->text() : QStringLiteral("<missing %1>").arg(name);
    }
    // ASSERT_NE inside a void helper returns only from this helper on failure; the calling test
    // goes on, with the failure already recorded.
    void trigger(const QString &actionName)
    {
        QAction *action = window.findChild<QAction *>(actionName);
        ASSERT_NE(action, nullptr) << actionName.toStdString();
        action->trigger();
    }
    // Counts the QMessageBox top-level windows that are visible; each bool adds 0 or 1, so the
    // result is the number of questions on screen.
    int visibleBoxes() const
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<QMessageBox *>(w) && w->isVisible();
        return n;
    }
    // Claims slots 1 through count, so the slot numbering starts at 1; a count of 0 claims
    // nothing.
    void claim(SlotTable &table, int count)
    {
        for (int i = 1; i <= count; ++i)
            table.ClaimSlot(i);
    }
};

}  // namespace

// Every label must read "0" before any refresh. Then each value gets a distinct number from 1 to
// 12, so a label showing another label's value would be caught.
TEST_F(MainWindowTest, StatusPanelShowsEachValueBesideItsCaptionAfterTheRefresh)
{
    struct Case { const char *name; const char *caption; qint64 value; };
    const Case cases[] = {
        {"lblTCPActive", "Number of Client Connections = ", 2},
        {"lblTCPActive2", "Number of Client Back-fill  = ", 3},
        {"lblFSActive", "FleetSync Client Connections = ", 4},
        {"lblTolvaActive", "Tolva Connections = ", 6},
        {"lblTCPRX", "Total Received TCP/IP Packets = ", 11},
        {"lblTCPTX", "Total Sent TCP/IP Packets = ", 12},
        {"lblTCP_Error", "Total Receive TCP/IP Errors =", 10},
        {"lblCDPDActive", "Active Vantor II Connections = ", 1},
        {"lblCDPDRX", "Total Received Vantor II Packets = ", 8},
        {"lblCDPDTX", "Total Sent Vantor II Packets = ", 9},
        {"lblCDPD_Error", "Total Receive Vantor II Errors =", 7},
        {"lblTHRDActive", "Number of Third Party Connections =", 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(label(QLatin1String(c.name)), QStringLiteral("0")) << c.name;

    claim(core.slotTables.ClientSlots, 2);
    claim(core.slotTables.BackfillSlots, 3);
    claim(core.slotTables.FleetSyncSlots, 4);
    claim(core.slotTables.ThirdPartySlots, 5);
    claim(core.slotTables.TolvaSlots, 6);
    // A single unit marked as logged in is expected to show as 1 active Vantor II connection.
    core.slotTables.VantorUnits[3].loggedIn = 1;
    core.counters.VantorErrorCount = 7;
    core.counters.VantorRxCount = 8;
    core.counters.VantorTxCount = 9;
    core.counters.TcpErrorCount = 10;
    core.counters.TcpRxCount = 11;
    core.counters.TcpTxCount = 12;
    // The labels are read only after this tick, which copies the slot counts and counters into the
    // panel.
    core.OnStatusTick();

    for (const Case &c : cases) {
        const QString name = QLatin1String(c.name);
        // Each value label has a sibling with "Caption" appended to its name. The captions are
        // compared exactly, including the double space in the back-fill caption and the missing
        // trailing space after some "=" signs.
        EXPECT_EQ(label(name + QStringLiteral("Caption")), QLatin1String(c.caption)) << c.name;
        EXPECT_EQ(label(name), QString::number(c.value)) << c.name;
    }
    EXPECT_TRUE(label(QStringLiteral("lblStartTime")).startsWith(QStringLiteral("Server Started At:")));
}

TEST_F(MainWindowTest, DebugStripStaysHiddenUntilADoubleClickAndNeverHidesAgain)
{
    const QStringList names = {QStringLiteral("chkCDPD"), QStringLiteral("chkDebug"), QStringLiteral("Command1"),
                               QStringLiteral("Command2")};
    // Counts how many of the four debug-strip widgets are visible; findChild is dereferenced
    // directly, so all four names must exist.
    auto shown = [&] {
        int n = 0;
        for (const QString &name : names)
            n += window.findChild<QWidget *>(name)->isVisible();
        return n;
    };
    EXPECT_EQ(shown(), 0);
    QWidget *strip = window.findChild<QWidget *>(QStringLiteral("fraDebug"));
    ASSERT_NE(strip, nullptr);
    // Five pixels in from the strip's right edge at half its height, a spot meant to hit the strip
    // itself rather than one of the controls inside it.
    const QPoint emptySpot(strip->width() - 5, strip->height() / 2);
    // The second double-click checks that the strip stays shown instead of toggling back to
    // hidden.
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseDClick(strip, Qt::LeftButton, {}, emptySpot);
        EXPECT_EQ(shown(), 4) << "after double-click " << click;
    }
}

TEST_F(MainWindowTest, DebugStripSwitchesSetTheCore)
{
    window.revealDebugStrip();
    auto *keepAlive = window.findChild<QCheckBox *>(QStringLiteral("chkCDPD"));
    auto *viewAll = window.findChild<QCheckBox *>(QStringLiteral("chkDebug"));
    EXPECT_EQ(keepAlive->isChecked(), core.settings.network.cdpdSendKeepAlive == 1) << "shows the switch";
    EXPECT_FALSE(viewAll->isChecked());
    // View-all starts unchecked, so the first round turns it on and the second turns it off.
    // Keep-alive flips in both rounds from whatever the core held.
    for (int click = 0; click < 2; ++click) {
        keepAlive->click();
        viewAll->click();
        const bool on = keepAlive->isChecked();
        EXPECT_EQ(viewAll->isChecked(), click == 0);
        EXPECT_EQ(core.settings.network.cdpdSendKeepAlive, on ? 1 : 0);
        // The default of -1 makes a missing key fail the check, because only 1 or 0 are accepted.
        EXPECT_EQ(core.store.getInt(QStringLiteral("Network"), QStringLiteral("CDPD_Send_KeepAlive"), -1), on ? 1 : 0);
        EXPECT_EQ(core.viewAllDebugData, viewAll->isChecked());
    }
}

TEST_F(MainWindowTest, EachListClearsAloneAtOnceAndThreeOfferTheErrorLog)
{
    const QList<ActivityList *> lists = core.activityLists();
    const QStringList withErrorLog = {QStringLiteral("lstCDPDMsgs"), QStringLiteral("lstTCPMsgs"),
                                      QStringLiteral("lstRS232Msgs")};
    // For each list in turn: put one line in every list, clear the target through its
    // "<name>Clear" action, and check that only the target was emptied.
    for (ActivityList *target : lists) {
        for (ActivityList *l : lists)
            l->add(QStringLiteral("line of ") + l->name());
        trigger(target->name() + QStringLiteral("Clear"));
        // Lets queued events run so that a question box, had the clear raised one, would already
        // be visible.
        Pump(10);
        EXPECT_EQ(visibleBoxes(), 0) << "clearing one list asks nothing";
        for (ActivityList *l : lists)
            EXPECT_EQ(l->count(), l == target ? 0 : 1) << "clearing " << target->name().toStdString()
                                                           << ", looking at " << l->name().toStdString();
        // Empties every list so the next target starts from the same one-line state.
        for (ActivityList *l : lists)
            l->clear();

        // Only the Vantor II, TCP/IP and RS232 lists have a "<name>ErrorLog" action; the check
        // also requires it to be absent on the others.
        const bool offers = withErrorLog.contains(target->name());
        EXPECT_EQ(window.findChild<QAction *>(target->name() + QStringLiteral("ErrorLog")) != nullptr, offers)
            << target->name().toStdString();
    }
    trigger(QStringLiteral("lstTCPMsgsErrorLog"));
    ASSERT_NE(window.errorLogWindow(), nullptr);
    EXPECT_TRUE(window.errorLogWindow()->isVisible());
    EXPECT_EQ(window.errorLogWindow()->windowTitle(), QStringLiteral("TCP/IP Error Log"));
}

TEST_F(MainWindowTest, ViewMenuQuestionsClearOnlyOnYes)
{
    struct Case { const char *action; const char *question; bool yes; };
    const Case cases[] = {
        {"mnuClearCounters", "Are You Sure You Want Clear All Counters?", false},
        {"mnuClearCounters", "Are You Sure You Want Clear All Counters?", true},
        {"mnuClearDebug", "Are You Sure You Want Clear All Debug Data?", false},
        {"mnuClearDebug", "Are You Sure You Want Clear All Debug Data?", true},
    };
    // Each action is answered No and then Yes. The counters and two client slots are set up again
    // before every case so each answer starts from the same state.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.yes ? " Yes" : " No"));
        // All six counters are non-zero, so reading 0 afterwards can only mean the clear happened.
        core.counters = TrafficCounters{1, 2, 3, 4, 5, 6};
        claim(core.slotTables.ClientSlots, 2);
        for (ActivityList *l : core.activityLists())
            l->add(QStringLiteral("a line"));

        trigger(QLatin1String(c.action));
        QString asked;
        ASSERT_TRUE(Answer(c.yes, &asked));
        EXPECT_EQ(asked, QLatin1String(c.question));

        const bool counters = c.yes && c.action == std::string_view("mnuClearCounters");
        const TrafficCounters &t = core.counters;
        for (qint64 v : {t.TcpRxCount, t.TcpTxCount, t.TcpErrorCount, t.VantorRxCount, t.VantorTxCount, t.VantorErrorCount})
            EXPECT_EQ(v == 0, counters);
        core.OnStatusTick();
        // After four rounds of claiming slots 1 and 2, the label is still expected to read 2, and
        // a counter clear must not touch the connection counts.
        EXPECT_EQ(label(QStringLiteral("lblTCPActive")), QStringLiteral("2")) << "connection counts stay";
        if (counters) {
            EXPECT_EQ(label(QStringLiteral("lblTCPRX")), QStringLiteral("0"));
        }

        const bool lists = c.yes && c.action == std::string_view("mnuClearDebug");
        for (ActivityList *l : core.activityLists()) {
            // Clearing the debug data is expected to empty every list except lstTolvaMsgs, which
            // keeps its line.
            const bool cleared = lists && l != &core.lstTolvaMsgs;
            EXPECT_EQ(l->count(), cleared ? 0 : 1) << l->name().toStdString();
            l->clear();
        }
    }
}

// The two close calls are expected to raise a single question. No keeps the window visible and
// requests no quit; Yes through mnuExit requests exactly one.
TEST_F(MainWindowTest, ClosingAsksAndOnlyYesEnds)
{
    window.close();
    window.close();  // a second close while the question is open asks nothing more
    Pump(20);
    EXPECT_EQ(visibleBoxes(), 1);
    QString asked;
    ASSERT_TRUE(Answer(false, &asked));
    EXPECT_EQ(asked, MainWindow::ExitQuestion);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quits, 0);

    trigger(QStringLiteral("mnuExit"));
    ASSERT_TRUE(Answer(true));
    EXPECT_EQ(quits, 1);
}

TEST_F(MainWindowTest, TechnicalSupportStartsTheHelpdeskOnlyForTheRightPassword)
{
    // stored null means no password is set. cancel rejects the input box instead of accepting it.
    // programThere decides whether a helpdesk script exists. starts is whether the script must
    // run.
    struct Case { const char *stored; const char *typed; bool cancel; bool programThere; bool starts; };
    const Case cases[] = {
        {"Desk-42", "Desk-42", false, true, true},
        {"Desk-42", "desk-42", false, true, false},   // case matters
        {"Desk-42", "Desk-42 ", false, true, false},
        {"Desk-42", "", true, true, false},           // Cancel is an empty entry
        {nullptr, "", false, true, false},            // unset: every entry is refused
        {"Desk-42", "Desk-42", false, false, false},  // missing program: silent
    };
    // The script creates the "ran" file beside itself when run, so a file on disk shows whether it
    // was started.
    const QString helpdesk = programDir.filePath(QStringLiteral("helpdesk/helpdesk"));
    const QString ranMark = programDir.filePath(QStringLiteral("helpdesk/ran"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "'" + (c.programThere ? "" : ", no program"));
        // The program folder is rebuilt for every case, so a "ran" mark left by an earlier case
        // cannot make a later check pass.
        QDir(programDir.path()).removeRecursively();
        QDir().mkpath(programDir.filePath(QStringLiteral("helpdesk")));
        if (c.programThere) {
            QFile script(helpdesk);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
            script.close();
            // The script gets owner read, write and execute rights so it can be started directly
            // by its path.
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The stored password is emptied first so the "unset" case really has no password from an
        // earlier case.
        core.store.setText(QStringLiteral("Settings"), QStringLiteral("SupportPassword"), QString());
        if (c.stored) {
            ASSERT_TRUE(SetSupportPassword(core.store, c.stored));
        }

        trigger(QStringLiteral("mnuSupport"));
        QInputDialog *input = WaitForDialog<QInputDialog>();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), QStringLiteral("Password Required"));
        EXPECT_EQ(input->labelText(), QStringLiteral("Enter Password"));
        input->setTextValue(QString::fromUtf8(c.typed));
        c.cancel ? input->reject() : input->accept();

        // Anything other than an accepted entry equal to the stored password counts as wrong. For
        // example, "Desk-42 " against "Desk-42" differs by the trailing space, and Cancel is wrong
        // even when the typed text matches.
        const bool wrong = !(c.stored && !c.cancel && std::string_view(c.stored) == c.typed);
        if (wrong) {
            QMessageBox *box = WaitForDialog<QMessageBox>();
            ASSERT_NE(box, nullptr) << "the wrong-password message";
            EXPECT_EQ(box->text(), MainWindow::WrongPasswordMessage);
            box->button(QMessageBox::Ok)->click();
        } else {
            // After a correct entry, events get time to run so that a message box, if one
            // appeared, would be counted.
            Pump(100);
            EXPECT_EQ(visibleBoxes(), 0);
        }
        if (c.starts) {
            EXPECT_TRUE(WaitFor([&] { return QFile::exists(ranMark); }));
        } else {
            // Gives a wrongly started script time to create its mark before the test checks that
            // the mark is absent.
            Pump(200);
            EXPECT_FALSE(QFile::exists(ranMark));
        }
        Pump(20);
    }
}

TEST_F(MainWindowTest, ErrorLogWindowShowsNewestFirstAndClosingEmptiesIt)
{
    // Two errors are logged before the window opens; newest-first order puts "second" in row 0.
    core.errorLog.LogError(QStringLiteral("first"));
    core.errorLog.LogError(QStringLiteral("second"));
    trigger(QStringLiteral("mnuErrorLog"));
    ErrorLogWindow *log = window.errorLogWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->windowFlags() & Qt::WindowStaysOnTopHint);
    auto *model = qobject_cast<ActivityListModel *>(log->list()->model());
    // The model is flushed before rows are counted, so the lines already logged are included in
    // the count.
    model->flush();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0).data().toString(), QStringLiteral("second"));

    // The list follows the window, a small margin inside it, and never below zero.
    for (QSize size : {QSize(400, 300), QSize(3, 2), QSize(0, 0), QSize(300, 400)}) {
        // The sizes include 3×2 and 0×0, where a fixed margin would make the list size negative;
        // the list must stay between zero and the window size.
        log->resize(size);
        Pump(5);
        const QSize list = log->list()->size();
        EXPECT_GE(list.width(), 0);
        EXPECT_GE(list.height(), 0);
        EXPECT_LE(list.width(), log->width());
        EXPECT_LE(list.height(), log->height());
        // The margin check applies only to windows wider than 50. There the list must be strictly
        // narrower, and its width margin must equal its height margin.
        if (log->width() > 50) {
            EXPECT_LT(list.width(), log->width());
            EXPECT_EQ(log->width() - list.width(), log->height() - list.height());
        }
    }
    // Closing the window is expected to take it off the error log's window list and empty its
    // model, so a later error shows as the only row.
    log->close();
    EXPECT_EQ(core.errorLog.windowList().count(), 0);
    core.errorLog.LogError(QStringLiteral("third"));
    model->flush();
    EXPECT_EQ(model->rowCount(), 1);
}
