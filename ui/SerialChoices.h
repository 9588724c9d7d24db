#pragma once
#include <QString>
#include <QStringList>

class QComboBox;

// Helpers shared by the serial dialogs' drop-down lists.
namespace SerialChoices {
// " 1" .. " last": port numbers with the leading blank the number-to-text conversion gives.
QStringList PortNumbers(int last);
// Shows a stored port number (" 5" for "5") or line settings text. A value the list does not
// hold (written by hand, or from another dialog's wider list) is added so that it is shown
// as it is stored; saving it again then tells the operator when it cannot be used.
void ShowStored(QComboBox *list, const QString &text);
// What a list shows: its current text, or nothing while no entry is selected.
QString Shown(const QComboBox *list);
}  // namespace SerialChoices
