// Which connection numbers a family hands out, and what a release gives back.
#include "core/SlotTables.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// One step on a mapping-client sized table: claim the next free number, or release one.
struct Step {
    char op;       // 'c' claim the found number, 'r' release `n`
    int n;         // released number, or the number the find must give for 'c'
};

struct ReuseCase {
    const char *name;
    std::vector<Step> steps;
    int activeAfter;
};

}  // namespace

TEST(SlotTables, LowestFreeNumberWinsAndCountsFollow)
{
    const ReuseCase cases[] = {
        {"two in a row are consecutive", {{'c', 1}, {'c', 2}}, 2},
        {"a freed lower number comes back first", {{'c', 1}, {'c', 2}, {'c', 3}, {'r', 2}, {'c', 2}, {'c', 4}}, 4},
        {"three accepts and one close", {{'c', 1}, {'c', 2}, {'c', 3}, {'r', 1}}, 2},
        {"releasing a free number changes nothing", {{'r', 5}, {'c', 1}}, 1},
    };
    for (const ReuseCase &c : cases) {
        SlotTable t(52, 50);
        for (const Step &s : c.steps) {
            if (s.op == 'c') {
                ASSERT_EQ(t.FindFreeSlot(), s.n) << c.name;
                t.ClaimSlot(s.n);
            } else {
                t.ReleaseSlot(s.n);
            }
        }
        EXPECT_EQ(t.CountActiveSlots(), c.activeAfter) << c.name;
    }
}

TEST(SlotTables, FullTableFindsNothingUntilSeventeenCloses)
{
    SlotTable t(52, 50);
    EXPECT_EQ(t.CountActiveSlots(), 0);
    for (int n = 1; n <= 50; ++n)
        t.ClaimSlot(t.FindFreeSlot());
    EXPECT_EQ(t.FindFreeSlot(), 0);
    EXPECT_EQ(t.CountActiveSlots(), 50);
    t.ReleaseSlot(17);
    EXPECT_EQ(t.FindFreeSlot(), 17);
}

TEST(SlotTables, ActiveCheckGivesTheNumberBackOnlyForItsOwnMarker)
{
    SlotTable t(52, 50);
    EXPECT_EQ(t.IsSlotActive(QStringLiteral("7")), QString());
    t.ClaimSlot(7);
    EXPECT_EQ(t.IsSlotActive(QStringLiteral("7")), QStringLiteral("7"));
    EXPECT_EQ(t.IsSlotActive(QStringLiteral("07")), QString());
    EXPECT_EQ(t.IsSlotActive(QStringLiteral("x")), QString());
    EXPECT_EQ(t.IsSlotActive(QStringLiteral("99")), QString());
}

TEST(SlotTables, ReleaseClearsTheFormatFlag)
{
    SlotTable t(52, 50);
    t.ClaimSlot(3);
    t.SetFormatFlag(3, QStringLiteral("5"));
    EXPECT_TRUE(t.isStamped(3));
    t.ReleaseSlot(3);
    t.ClaimSlot(3);
    EXPECT_FALSE(t.isStamped(3));
    EXPECT_EQ(t.FormatFlag(3), QString());
}

TEST(SlotTables, VantorElementIsFoundOnlyForLoggedInUnits)
{
    VantorUnitTable v;
    EXPECT_EQ(v.FindVantorElement(88), 0);
    // Element 4 is connected but has not logged in yet: it holds unit number 0.
    v[4].inUse = 1;
    EXPECT_EQ(v.FindVantorElement(0), 0);
    v[9].inUse = 1;
    v[9].unitNumber = 513;
    v[9].loggedIn = 1;
    EXPECT_EQ(v.FindVantorElement(513), 9);
    EXPECT_EQ(v.CountLoggedInUnits(), 1);
    v.ReleaseSlot(9);
    EXPECT_EQ(v.FindVantorElement(513), 0);
    EXPECT_EQ(v[9].element, 9);
    EXPECT_EQ(v.FindFreeSlot(), 1);
}

TEST(SlotTables, VantorRowThousandIsFoundOnceTheRestAreTaken)
{
    VantorUnitTable v;
    for (int n = 1; n <= 999; ++n)
        v[n].inUse = 1;
    EXPECT_EQ(v.FindFreeSlot(), 1000);  // found, and refused by the bound
    EXPECT_GE(v.FindFreeSlot(), kVantorRefusalBound);
}
