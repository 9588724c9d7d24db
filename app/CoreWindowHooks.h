#pragma once
#include "ui/WindowHooks.h"
#include <functional>
#include <memory>

class ServerCore;

// Fills the window's hooks from the running server: status values, serial gauges, the
// counters, the support password and the helpdesk program under helpdeskDir.
std::unique_ptr<WindowHooks> MakeCoreWindowHooks(ServerCore &core, const QString &helpdeskDir,
                                                 std::function<void()> quit);
