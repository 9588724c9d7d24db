/*
 * Builds the operator window over a bench server, using hooks with no helpdesk folder and a quit
 * that does nothing.
 */
#include "bench/BenchWindow.h"
#include "app/CoreWindowHooks.h"
#include "server/ServerCore.h"
#include "ui/MainWindow.h"
#include "ui/WindowPrompts.h"
#include <QGuiApplication>
#include <cstdio>

struct BenchWindow {
    explicit BenchWindow(ServerCore &core)
        : hooks(MakeCoreWindowHooks(core, QString(), [] {})), window(core, *hooks, prompts)
    {
        prompts.setParentWindow(&window);
        window.show();
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "main window shown on the \"%s\" platform\n", qPrintable(QGuiApplication::platformName()));
        told = true;
    }
    // Members are built in declaration order and destroyed in reverse, so the window goes before
    // the hooks and prompts it uses.
    WindowPrompts prompts;
    std::unique_ptr<WindowHooks> hooks;
    MainWindow window;
};

std::shared_ptr<BenchWindow> ShowBenchWindow(ServerCore &core) { return std::make_shared<BenchWindow>(core); }
