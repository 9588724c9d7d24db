/*
 * Builds every subsystem on the same core and owns each through a unique_ptr. The destructor is
 * defined here, where the full types are known.
 */
#include "core/Subsystems.h"
#include "billing/BillingService.h"
#include "clients/ClientService.h"
#include "console/ConsoleService.h"
#include "devices/DeviceService.h"
#include "history/HistoryDatabase.h"
#include "payments/PaymentService.h"
#include "serial/SerialService.h"

// Members are built in declaration order, history first and billing last, and are destroyed in
// reverse.
Subsystems::Subsystems(ServerCore &core)
    : history(std::make_unique<HistoryDatabase>(core)),
      serial(std::make_unique<SerialService>(core)),
      clients(std::make_unique<ClientService>(core)),
      devices(std::make_unique<DeviceService>(core)),
      payments(std::make_unique<PaymentService>(core)),
      console(std::make_unique<ConsoleService>(core)),
      billing(std::make_unique<BillingService>(core))
{
}

Subsystems::~Subsystems() = default;
