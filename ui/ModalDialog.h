#pragma once
#include <QCoroTask>

#include <QString>
#include <initializer_list>

class QDialog;
class QHBoxLayout;
class QPushButton;
class QWidget;

// Shows the dialog window-modal and waits for it to finish without a nested event loop;
// the dialog is deleted afterwards. Gives the result code (Rejected when it vanished).
QCoro::Task<int> ShowModal(QDialog *dialog);

// A dialog's push button under its form name. None is a default button, so Enter in a
// field never presses Save by accident.
QPushButton *DialogButton(QWidget *owner, const char *name, const QString &text);
// The buttons in a row at the right edge, in the order given.
QHBoxLayout *RightAlignedRow(std::initializer_list<QWidget *> widgets);
