// The 250 ms status refresh: values shown, counters wrapped, lists trimmed.
#include "clients/ClientService.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "tests/kit/TestKit.h"
#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Each test gets its own core in a temporary directory, and it reads the client service and its
// status values through references into that core.
struct ClientStatus : ::testing::Test {
    TempXdg xdg;
    HeadlessPrompts prompts{false};
    ServerCore core{xdg.paths(), prompts};
    ClientService &clients = *core.subsystems().clients;
    StatusValues &status = clients.status();
};

}  // namespace

// Claimed slots count once whatever their index: two client slots show as 2, and one Vantor unit
// logged in shows as 1. Labels differ in spacing around '=', and changed fires on the first
// refresh but not on a second one with equal values.
TEST_F(ClientStatus, ShowsEveryCountAndCounterAndSignalsOnlyOnChange)
{
    core.slotTables.ClientSlots.ClaimSlot(1);
    core.slotTables.ClientSlots.ClaimSlot(2);
    core.slotTables.BackfillSlots.ClaimSlot(1);
    core.slotTables.FleetSyncSlots.ClaimSlot(4);
    core.slotTables.ThirdPartySlots.ClaimSlot(1);
    core.slotTables.TolvaSlots.ClaimSlot(9);
    core.slotTables.VantorUnits[3].loggedIn = 1;
    TrafficCounters &c = core.counters;
    c.VantorErrorCount = 5;
    c.VantorRxCount = 6;
    c.VantorTxCount = 7;
    c.TcpErrorCount = 8;
    c.TcpRxCount = 9;
    c.TcpTxCount = 10;

    int changes = 0;
    QObject::connect(&status, &StatusValues::changed, [&] { ++changes; });
    clients.RefreshStatus();
    const StatusValues::Values want{1, 5, 6, 7, 2, 1, 1, 1, 1, 8, 9, 10};
    EXPECT_EQ(status.values(), want);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(status.text(StatusValues::ClientConnections), QStringLiteral("Number of Client Connections = 2"));
    EXPECT_EQ(status.text(StatusValues::TcpErrors), QStringLiteral("Total Receive TCP/IP Errors =8"));
    clients.RefreshStatus();
    EXPECT_EQ(changes, 1);
}

TEST_F(ClientStatus, CounterAtTheWrapValueShowsItForOneTickThenZero)
{
    // A counter is shown as it is up to WrapAt; the refresh after it reaches WrapAt shows 0.
    core.counters.TcpTxCount = TrafficCounters::WrapAt - 1;
    clients.RefreshStatus();
    EXPECT_EQ(status.value(StatusValues::TcpSent), TrafficCounters::WrapAt - 1);
    ++core.counters.TcpTxCount;
    clients.RefreshStatus();
    EXPECT_EQ(status.value(StatusValues::TcpSent), TrafficCounters::WrapAt);
    clients.RefreshStatus();
    EXPECT_EQ(status.value(StatusValues::TcpSent), 0);
}

// A list over 499 lines loses only its oldest line per refresh, so 520 lines need 21 ticks to
// reach 499. A list already at 499 is left alone.
TEST_F(ClientStatus, LongListsLoseOneOldestLinePerTick)
{
    for (int i = 0; i < 520; ++i)
        core.lstTCPMsgs.add(QString::number(i));
    for (int i = 0; i < 499; ++i)
        core.lstRS232Msgs.add(QString::number(i));
    clients.RefreshStatus();
    EXPECT_EQ(core.lstTCPMsgs.count(), 519);
    EXPECT_EQ(core.lstTCPMsgs.line(0), QStringLiteral("1"));
    EXPECT_EQ(core.lstRS232Msgs.count(), 499);
    for (int i = 0; i < 30; ++i)
        clients.RefreshStatus();
    EXPECT_EQ(core.lstTCPMsgs.count(), 499);
}
