/*
 * Builds the seven subsystems, each on the same core state, and then wires them together by giving
 * each one raw pointers to the siblings it calls. The links are assigned only after every member
 * exists, so any sibling can be named in any order. Subsystems are destroyed in reverse member
 * order, with billing first and history last.
 */
#include "server/Subsystems.h"
#include "billing/BillingService.h"
#include "clients/ClientService.h"
#include "console/ConsoleService.h"
#include "devices/DeviceService.h"
#include "history/HistoryDatabase.h"
#include "payments/PaymentService.h"
#include "serial/SerialService.h"

Subsystems::Subsystems(CoreState &core)
    : history(std::make_unique<HistoryDatabase>(core)),
      serial(std::make_unique<SerialService>(core)),
      clients(std::make_unique<ClientService>(core)),
      devices(std::make_unique<DeviceService>(core)),
      payments(std::make_unique<PaymentService>(core)),
      console(std::make_unique<ConsoleService>(core)),
      billing(std::make_unique<BillingService>(core))
{
    // These are borrowed pointers. The unique_ptr members keep ownership, so the links stay valid
    // only as long as this object lives.
    serial->receiver().links = {history.get(), clients.get(), console.get(), billing.get(), payments.get()};
    clients->links = {history.get(), serial.get(), console.get()};
    devices->links = {history.get(), clients.get(), console.get()};
    devices->setSerialPorts(serial.get());
    billing->serialPorts = serial.get();
    payments->radio = serial.get();
    console->serialPorts = serial.get();
}

Subsystems::~Subsystems() = default;
