/*
 * Answers the next message box with Yes or No, optionally returning its text, and waits until the
 * box closes before returning.
 */
#include "tests/ui/UiKit.h"
#include <QAbstractButton>
#include <QPointer>

namespace uikit {

bool Answer(bool yes, QString *text)
{
    QMessageBox *box = WaitForDialog<QMessageBox>();
    if (!box)
        return false;
    if (text)
        *text = box->text();
    QAbstractButton *button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
    // Returns false when the box lacks the requested button.
    if (!button)
        return false;
    button->click();
    // Let the awaiting handler run on.
    QPointer<QMessageBox> watched(box);
    testkit::WaitFor([watched] { return !watched || !watched->isVisible(); }, 2000);
    testkit::Pump(20);
    return true;
}

}  // namespace uikit
