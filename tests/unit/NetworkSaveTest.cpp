// What saving new listener ports does to the connections of each TCP family, and what it
// stores.
#include "core/SettingsSaves.h"
#include "devices/DeviceService.h"
#include "devices/VantorServer.h"
#include "server/Subsystems.h"
#include "tests/kit/DeviceKit.h"
#include <gtest/gtest.h>

using namespace testkit;

TEST(NetworkSave, ClosesTheNamedFamiliesFreesTheirSlotsAndStopsTheConsoleListener)
{
    // ServerCore and SlotTables are reached by reference, so the checks after the save see the
    // live tables that the save changed.
    DeviceServer srv;
    ServerCore &core = *srv.core;
    SlotTables &t = core.slotTables;
    struct Family {
        const char *name;
        SocketArray *sockets;
        std::function<bool()> taken;  // the connection holds its slot
        bool closes;
    };
    // The first four families lose their connections and slots on a save; the back-fill, Airlink,
    // Tolva and console connections stay up.
    const Family families[] = {
        {"mapping client", &core.ClientSocket1, [&] { return t.ClientSlots.isActive(1); }, true},
        {"Vantor II", &core.CDPDSocket1, [&] { return t.VantorUnits[1].inUse == 1; }, true},
        {"FleetSync", &core.FS_Socket1, [&] { return t.FleetSyncSlots.isActive(1); }, true},
        {"Third Party", &core.THRD_Socket1, [&] { return t.ThirdPartySlots.isActive(1); }, true},
        {"Back-fill", &core.ClientSocket2, [&] { return t.BackfillSlots.isActive(1); }, false},
        {"Airlink link client", &core.ClientSocketAirlink, [&] { return t.AirlinkClientSlots.isActive(1); }, false},
        {"Airlink device", &core.Airlink_Socket1, [&] { return t.AirlinkDeviceSlots.isActive(1); }, false},
        {"Tolva", &core.Tolva_Socket1, [&] { return t.TolvaSlots.isActive(1); }, false},
        {"console", &core.LocalSocket, [&] { return t.ConsoleSlots.isActive(1); }, false},
    };
    std::vector<std::unique_ptr<LoopbackClient>> peers;
    std::vector<int> ports;
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        // listen returns the port that the family's socket array was bound to, so the same port
        // can be probed again after the save.
        ports.push_back(srv.listen(*f.sockets));
        ASSERT_GT(ports.back(), 0);
        peers.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(peers.back()->connectTo(ports.back()));
        // Accepting is asynchronous, so the test waits until both the slot table and the socket
        // array show connection 1.
        ASSERT_TRUE(WaitFor([&] { return f.taken() && f.sockets->exists(1); }));
    }
    // The Vantor connection has to put an entry in the login queue; otherwise the later check that
    // no retries remain would pass trivially.
    ASSERT_EQ(core.subsystems().devices->vantor().loginQueue().pending(), 1);

    core.CloseNetworkConnections();

    for (size_t i = 0; i < std::size(families); ++i) {
        const Family &f = families[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.taken(), !f.closes);
        EXPECT_EQ(f.sockets->exists(1), !f.closes);
        // A closing peer gets 3 seconds to see the close, while a kept one is only watched for 200
        // ms, just long enough to catch a close that should not happen.
        if (f.closes)
            EXPECT_TRUE(peers[i]->waitClosed(3000));
        else
            EXPECT_FALSE(peers[i]->waitClosed(200));
        // Every listener but the console's keeps taking connections on its old port.
        LoopbackClient probe;
        EXPECT_EQ(probe.connectTo(ports[i], 1000), f.sockets != &core.LocalSocket);
    }
    const VantorLoginQueue &ring = core.subsystems().devices->vantor().loginQueue();
    // No place in the ring may still hold element 1 with tries left, so login retries for the
    // closed Vantor connection must not outlive it.
    for (int p = 0; p < VantorLoginQueue::Places; ++p)
        EXPECT_FALSE(ring.place(p).element == 1 && ring.place(p).triesLeft > 0) << "place " << p;
    EXPECT_EQ(t.VantorUnits.CountLoggedInUnits(), 0);
}

TEST(NetworkSave, StoresTheSevenKeysAsTypedAndKeepsTheConsolePort)
{
    TempXdg xdg;
    SettingsStore store(xdg.paths());
    ServerSettings s;
    NetworkSettings typed;
    // The values include an empty text, letters and a number too large for any port, and all of
    // them must be stored exactly as typed, without checking.
    typed.cli1Socket = QStringLiteral("6000");
    typed.cdpd1Socket = QStringLiteral("");
    typed.fsSocket = QStringLiteral("abc");
    typed.thrdSocket = QStringLiteral("99999999999");
    typed.tolvaSocket = QStringLiteral("6255");
    typed.airlinkSocket = QStringLiteral("6253");
    typed.cdpdSendKeepAlive = 0;
    typed.consoleSocket = QStringLiteral("7777");
    ASSERT_TRUE(SaveNetworkSettings(store, s, typed));

    // Reloading makes the checks read what reached storage rather than what is held in memory.
    store.load();
    const struct { const char *key; QString value; } expected[] = {
        {"CLI1_Socket", "6000"}, {"CDPD1_Socket", ""}, {"FS_Socket", "abc"}, {"THRD_Socket", "99999999999"},
        {"Tolva_Socket", "6255"}, {"Airlink_Socket", "6253"}, {"CDPD_Send_KeepAlive", "0"},
    };
    for (const auto &e : expected) {
        EXPECT_TRUE(store.contains(QStringLiteral("Network"), QLatin1String(e.key))) << e.key;
        EXPECT_EQ(store.getText(QStringLiteral("Network"), QLatin1String(e.key), QStringLiteral("?")), e.value) << e.key;
    }
    // The in-memory settings take the saved values too. The typed console port "7777" is ignored
    // and "1000" stays.
    EXPECT_EQ(s.network.fsSocket, QStringLiteral("abc"));
    EXPECT_EQ(s.network.cdpdSendKeepAlive, 0);
    EXPECT_EQ(s.network.consoleSocket, QStringLiteral("1000")) << "the console port is no dialog's";
}
