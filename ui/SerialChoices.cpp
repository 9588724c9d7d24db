/*
 * Fills and reads the serial dialogs' combo boxes: port lists with a leading blank, stored values
 * that are added when the list lacks them, and the shown text.
 */
#include "ui/SerialChoices.h"
#include <QComboBox>

namespace SerialChoices {

QStringList PortNumbers(int last)
{
    QStringList l;
    for (int i = 1; i <= last; ++i)
        l << QLatin1Char(' ') + QString::number(i);
    return l;
}

void ShowStored(QComboBox *list, const QString &text)
{
    int i = list->findText(text, Qt::MatchExactly);
    // Empty text is never added, so it leaves index -1 with nothing selected. For example, " 20"
    // shown in a list that ends at " 15" is appended as entry 16 and selected.
    if (i < 0 && !text.isEmpty()) {
        list->addItem(text);
        i = list->count() - 1;
    }
    list->setCurrentIndex(i);
}

QString Shown(const QComboBox *list)
{
    return list->currentIndex() < 0 ? QString() : list->currentText();
}

}  // namespace SerialChoices
