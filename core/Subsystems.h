#pragma once
#include <memory>

class ServerCore;
class HistoryDatabase;
class SerialService;
class ClientService;
class DeviceService;
class PaymentService;
class ConsoleService;
class BillingService;

// The subsystems that startup and the timers call into. Each is built with the core it
// serves and owns its own tables.
class Subsystems {
public:
    explicit Subsystems(ServerCore &core);
    ~Subsystems();

    std::unique_ptr<HistoryDatabase> history;
    std::unique_ptr<SerialService> serial;
    std::unique_ptr<ClientService> clients;
    std::unique_ptr<DeviceService> devices;
    std::unique_ptr<PaymentService> payments;
    std::unique_ptr<ConsoleService> console;
    std::unique_ptr<BillingService> billing;
};
