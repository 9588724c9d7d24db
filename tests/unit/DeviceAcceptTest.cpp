// A connection request that the socket layer cannot accept, in each device family that
// logs it: one failure line, the slot stays free and the next request is served.
#include "server/Subsystems.h"
#include "devices/AirlinkServer.h"
#include "devices/DeviceService.h"
#include "devices/FleetSyncLink.h"
#include "devices/TolvaServer.h"
#include "tests/kit/DeviceKit.h"
#include <gtest/gtest.h>

using namespace testkit;

// Each family gets the same check: a request that cannot be accepted, then a real client on the
// same socket array.
TEST(DeviceAccept, UnacceptableRequestLogsAndLeavesTheSlotFree)
{
    DeviceServer srv;
    ServerCore &core = *srv.core;
    DeviceService &devices = *core.subsystems().devices;
    struct Family {
        const char *line;
        SocketArray &array;
        SlotTable &slots;
        // Wraps each family's own connection-request handler so the loop can drive all three the
        // same way.
        std::function<void(quintptr)> request;
    };
    const Family families[] = {
        {"Tolva Socket frmMain  Tolva_Socket_ConnectionRequest", core.Tolva_Socket1, core.slotTables.TolvaSlots,
         [&](quintptr id) { devices.tolva().onConnectionRequest(id); }},
        {"FleetSync frmMain  FS_Socket1_ConnectionRequest", core.FS_Socket1, core.slotTables.FleetSyncSlots,
         [&](quintptr id) { devices.fleetSync().onConnectionRequest(id); }},
        {"Air-link Socket frmMain  Airlink_Socket1_ConnectionRequest", core.Airlink_Socket1,
         core.slotTables.AirlinkDeviceSlots, [&](quintptr id) { devices.airlink().onDeviceConnectionRequest(id); }},
    };
    for (const Family &f : families) {
        // 424242 is not the id of any pending connection, so the accept fails inside the handler
        // and the family's error line is logged once.
        f.request(424242);
        EXPECT_EQ(srv.countErrorLines(QLatin1String(f.line)), 1) << f.line;
        // A free slot of 1 means the failed request claimed nothing in the table.
        EXPECT_EQ(f.slots.FindFreeSlot(), 1) << f.line;
        // The array starts listening only after the failure, so the client below must get slot 1,
        // which shows the next request is still served.
        const int port = srv.listen(f.array);
        ASSERT_GT(port, 0);
        LoopbackClient c;
        ASSERT_TRUE(c.connectTo(port));
        EXPECT_TRUE(WaitFor([&] { return f.slots.isActive(1); })) << f.line;
    }
}
