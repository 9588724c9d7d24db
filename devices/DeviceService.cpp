/*
 * Builds the device servers and the FleetSync parameter operations on the core, and forwards
 * startup, timer and radio-write calls to the Vantor server and the FleetSync link.
 */
#include "devices/DeviceService.h"
#include "core/CoreState.h"
#include "devices/DeviceOutlets.h"
#include "devices/AirlinkServer.h"
#include "devices/FleetSyncLink.h"
#include "devices/FleetSyncParameters.h"
#include "devices/TolvaServer.h"
#include "devices/VantorServer.h"

// The default outlets keep a reference to the links member, so pointers set there later are the
// ones used. FleetSyncLink holds a reference to the outlets_ pointer itself, so setOutlets
// redirects it without rebuilding it.
DeviceService::DeviceService(CoreState &core)
    : QObject(&core), core_(core), ownedOutlets_(std::make_unique<DeviceOutlets>(links)),
      outlets_(ownedOutlets_.get()), vantor_(std::make_unique<VantorServer>(core, outlets_)),
      tolva_(std::make_unique<TolvaServer>(core, outlets_)),
      fleetSync_(std::make_unique<FleetSyncLink>(core, outlets_)),
      fleetSyncParameters_(std::make_unique<FleetSyncParameters>(core)),
      airlink_(std::make_unique<AirlinkServer>(core))
{
}

DeviceService::~DeviceService() = default;

void DeviceService::setOutlets(std::unique_ptr<DeviceOutlets> outlets)
{
    // Null puts back a new default over the same links; the outlets replaced here are destroyed.
    ownedOutlets_ = outlets ? std::move(outlets) : std::make_unique<DeviceOutlets>(links);
    outlets_ = ownedOutlets_.get();
}

void DeviceService::setSerialPorts(SerialPortsLink *ports) { fleetSyncParameters_->serialPorts = ports; }

void DeviceService::InitVantorTables() { vantor_->InitVantorTables(); }
void DeviceService::HandshakeWalk() { vantor_->HandshakeWalk(); }
void DeviceService::SendVantorKeepAlives() { vantor_->SendVantorKeepAlives(); }
void DeviceService::VantorIdleCheck() { vantor_->VantorIdleCheck(); }
void DeviceService::SendToFleetSyncRadios(const QByteArray &text) { fleetSync_->SendToFleetSyncRadios(text); }
