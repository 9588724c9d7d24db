#include "console/ConsoleService.h"
#include "core/ServerCore.h"

ConsoleService::ConsoleService(ServerCore &core) : QObject(&core), core_(core) {}

void ConsoleService::EchoToConsoles(const QByteArray &) {}  // TODO(console)
