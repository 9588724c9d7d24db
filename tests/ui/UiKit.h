#pragma once
// Helpers for the window tests: a server core with the program's hooks, and the operator's
// answers to the boxes the windows open.
#include "app/CoreWindowHooks.h"
#include "server/ServerCore.h"
#include "tests/kit/TestKit.h"
#include "ui/MainWindow.h"
#include "ui/WindowHooks.h"
#include "ui/WindowPrompts.h"
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <memory>

namespace uikit {

// The first visible top-level dialog of type T (a message box, an input box), waited for.
template <typename T>
T *WaitForDialog(int timeoutMs = 3000)
{
    T *found = nullptr;
    testkit::WaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<T *>(w); d && d->isVisible()) {
                found = d;
                return true;
            }
        return false;
    }, timeoutMs);
    return found;
}

// Clicks Yes or No on the question that is open; false when none opened.
bool Answer(bool yes, QString *text = nullptr);

struct WindowFixture {
    testkit::TempXdg xdg;
    QTemporaryDir programDir;  // stands for the folder of the binary (helpdesk/helpdesk)
    WindowPrompts prompts;
    ServerCore core{xdg.paths(), prompts};
    int quits = 0;
    std::unique_ptr<WindowHooks> hooks = MakeCoreWindowHooks(core, programDir.path(), [this] { ++quits; });
    MainWindow window{core, *hooks, prompts};
    WindowFixture() { prompts.setParentWindow(&window); }
};

}  // namespace uikit
