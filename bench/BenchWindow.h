#pragma once
#include <memory>

class ServerCore;

// The operator's main window over a bench server, shown as the program shows it, so a run
// measures the server with the window drawing its lists and counters.
struct BenchWindow;
std::shared_ptr<BenchWindow> ShowBenchWindow(ServerCore &core);
