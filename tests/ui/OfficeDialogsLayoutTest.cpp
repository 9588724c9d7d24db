// Every office dialog and debug window, opened from its main-window slot, lays its controls
// out whole: no caption cut short, no two visible controls on top of each other.
#include "tests/ui/UiKit.h"
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <gtest/gtest.h>

using namespace testkit;
using namespace uikit;

namespace {

// Maps the widget's origin into the coordinates of its top-level window and keeps its size, so
// widgets under different parents can be compared with each other and with the form's rect.
QRect InWindow(const QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// The controls an operator reads or clicks (frames are containers, checked for their caption).
bool IsControl(const QWidget *w)
{
    // qobject_cast yields null for any other class, so only these five families count; check boxes
    // and radio buttons count through QAbstractButton.
    return qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w)
           || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w)
           || qobject_cast<const QListView *>(w);
}

}  // namespace

TEST(OfficeDialogsLayout, EachOpensFromItsSlotWithNothingClippedOrOverlapping)
{
    WindowFixture f;
    f.window.show();
    f.window.revealDebugStrip();
    // Each case pairs the object name the form is looked up by with the main-window slot that
    // opens it, called below through a member-function pointer.
    struct Case { const char *form; void (MainWindow::*open)(); };
    const Case cases[] = {
        {"frmNetworkParams", &MainWindow::openNetworkParameters},
        {"frmProgramOptions", &MainWindow::openProgramOptions},
        {"frmPaymentGateway", &MainWindow::openPaymentGateway},
        {"frmVantorDebug", &MainWindow::openVantorDebugScreen},
        {"frmVantorDebug2", &MainWindow::openVantorHsArray},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        (f.window.*c.open)();
        QWidget *form = nullptr;
        // The form may appear only after events run, so the lookup repeats inside WaitFor until a
        // visible child of that name exists; if it never does, the ASSERT ends the test before
        // form is used.
        ASSERT_TRUE(WaitFor([&] {
            form = f.window.findChild<QWidget *>(QLatin1String(c.form));
            return form && form->isVisible();
        }));
        // Pumping events after the form shows lets queued layout work finish before any geometry
        // is read.
        Pump(20);
        EXPECT_FALSE(form->windowTitle().isEmpty());

        QList<QWidget *> controls;
        for (QWidget *w : form->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(form))
                continue;
            // Unnamed widgets are reported by class name, so a failure message still says which
            // control failed.
            const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                            : w->objectName();
            if (auto *box = qobject_cast<QGroupBox *>(w)) {
                // A group box is checked only for its title fitting its width and is then skipped,
                // so it never joins controls and never counts as overlapping the controls it
                // holds.
                EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->title())) << name.toStdString();
                continue;
            }
            if (!IsControl(w) || (w->parentWidget() && IsControl(w->parentWidget())))
                continue;  // parts of a control (a list's viewport, a box's line edit) go with it
            // minimumSizeHint is the least size the widget's style needs to show its content, so
            // anything smaller means text is cut.
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name.toStdString() << " is cut short";
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name.toStdString() << " is cut short";
            EXPECT_TRUE(form->rect().contains(InWindow(w))) << name.toStdString() << " reaches outside";
            controls << w;
        }
        // Each unordered pair is compared once because j starts after i; for example, 4 controls
        // give 6 checks.
        for (int i = 0; i < controls.size(); ++i)
            for (int j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(InWindow(controls[i]).intersects(InWindow(controls[j])))
                    << controls[i]->objectName().toStdString() << " overlaps " << controls[j]->objectName().toStdString();
        // Closing and pumping before the next case means no form from the previous case is still
        // showing.
        form->close();
        Pump(20);
    }
}
