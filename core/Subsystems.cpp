#include "core/Subsystems.h"
#include "clients/ClientService.h"
#include "devices/DeviceService.h"
#include "history/HistoryDatabase.h"
#include "payments/PaymentService.h"
#include "serial/SerialService.h"

Subsystems::Subsystems(ServerCore &core)
    : history(std::make_unique<HistoryDatabase>(core)),
      serial(std::make_unique<SerialService>(core)),
      clients(std::make_unique<ClientService>(core)),
      devices(std::make_unique<DeviceService>(core)),
      payments(std::make_unique<PaymentService>(core))
{
}

Subsystems::~Subsystems() = default;
