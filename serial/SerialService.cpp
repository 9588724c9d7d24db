#include "serial/SerialService.h"
#include "core/ServerCore.h"

SerialService::SerialService(ServerCore &core) : QObject(&core), core_(core) {}

// TODO(radio): open the sixteen connections, send modem parameters, poll and transmit.
QCoro::Task<bool> SerialService::OpenSerialConnections() { co_return true; }
QCoro::Task<bool> SerialService::SendModemParameters() { co_return true; }
void SerialService::PollReceive() {}
void SerialService::TxQueueStep() {}
