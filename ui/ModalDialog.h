#pragma once
#include <QCoroTask>

class QDialog;

// Shows the dialog window-modal and waits for it to finish without a nested event loop;
// the dialog is deleted afterwards. Gives the result code (Rejected when it vanished).
QCoro::Task<int> ShowModal(QDialog *dialog);
