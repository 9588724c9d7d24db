#pragma once
#include <memory>

class CoreState;
class HistoryDatabase;
class SerialService;
class ClientService;
class DeviceService;
class PaymentService;
class ConsoleService;
class BillingService;

// The subsystems, each built on the shared state and handed the links it calls on the
// others; the server's startup and timers call into them.
class Subsystems {
public:
    explicit Subsystems(CoreState &core);
    ~Subsystems();

    std::unique_ptr<HistoryDatabase> history;
    std::unique_ptr<SerialService> serial;
    std::unique_ptr<ClientService> clients;
    std::unique_ptr<DeviceService> devices;
    std::unique_ptr<PaymentService> payments;
    std::unique_ptr<ConsoleService> console;
    std::unique_ptr<BillingService> billing;
};
