#include "devices/DeviceService.h"
#include "core/ServerCore.h"

DeviceService::DeviceService(ServerCore &core) : QObject(&core), core_(core) {}

// TODO(devices): the Vantor II tables and steps.
void DeviceService::InitVantorTables() {}
void DeviceService::HandshakeWalk() {}
void DeviceService::SendVantorKeepAlives() {}
void DeviceService::VantorIdleCheck() {}
