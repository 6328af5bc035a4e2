#include "OrdersTestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <cmath>
#include <limits>

// The walk over the open order: when it runs, what it asks of the tab, that a failure writes
// nothing, and the order in which linked components are priced.
namespace {

using namespace OrdersTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Driver : public TCalcFixture {
protected:
    // Two items of two digital components each.
    void FourComponentOrder()
    {
        Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}});
        DigitalHandbooks();
        AddRow(DMM->kvtHB_DEVICES, {{"ID", 9}, {"PARENT_ID", 18}});
        FTab.OrderID = 1;
        AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 2}});
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 1000}});
        AddRow(Items(), {{"ID", 11}, {"PARENT_ID", 1}, {"QUANTITY", 500}});
        DigitalComponent(20, 10);
        DigitalComponent(21, 10);
        DigitalComponent(22, 11);
        DigitalComponent(23, 11);
        AcceptAll();
    }
    void AcceptAll()
    {
        for (int i = 0; i < 10; ++i)
            FTab.List(i)->AcceptAllChanges();
    }
    std::vector<QStringList> SnapshotAll() const
    {
        std::vector<QStringList> all;
        for (int i = 0; i < 10; ++i)
            all.push_back(Snapshot(FTab.List(i)));
        return all;
    }
    bool AnyChanges() const
    {
        for (int i = 0; i < 10; ++i)
            if (FTab.List(i)->HasChanges())
                return true;
        return false;
    }
};

TEST_F(Driver, PricesTheOrderBetweenSuspendAndResume)
{
    FourComponentOrder();
    RecalcCurrentOrder(true);
    EXPECT_EQ(FTab.Calls, QStringList({"suspend", "busy", "refresh", "idle", "resume"}));
    EXPECT_EQ(FTab.BusyAtRefresh, 1);
    EXPECT_EQ(FTab.BusyLevel, 0);
    // Item 11: 21 sheets of 24, 5 material sheets, post-press at 21 between the breaks 10 and 50.
    EXPECT_EQ(F(Items()->GetItem(1), "RET_TOTAL_COST"), 2770);
    EXPECT_FALSE(Comps()->EventsSuspended());
}

TEST_F(Driver, BlockedOrderIsLeftAlone)
{
    FourComponentOrder();
    Orders()->GetItem(0)->LoadField(QStringLiteral("BLOCK_RECALC_FL"), true);
    const std::vector<QStringList> before = SnapshotAll();
    RecalcCurrentOrder(true);
    EXPECT_EQ(SnapshotAll(), before);
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(FTab.Calls, QStringList({"suspend", "resume"}));
}

TEST_F(Driver, UnknownOrderIsLeftAlone)
{
    FourComponentOrder();
    FTab.OrderID = 99;
    RecalcCurrentOrder(true);
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(FTab.Calls, QStringList({"suspend", "resume"}));
}

TEST_F(Driver, WithoutATabNothingHappens)
{
    FourComponentOrder();
    FOrders.Current = nullptr;
    RecalcCurrentOrder(true);
    gOrders.FrORDERS = nullptr;
    RecalcCurrentOrder(true);
    EXPECT_TRUE(FTab.Calls.isEmpty());
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(CalcCache(), nullptr);
}

TEST_F(Driver, FalseOnlyRefreshesTheGridWhileBusy)
{
    FourComponentOrder();
    RecalcCurrentOrder(false);
    EXPECT_EQ(FTab.Calls, QStringList({"busy", "refresh", "idle"}));
    EXPECT_EQ(FTab.BusyAtRefresh, 1);
    EXPECT_FALSE(AnyChanges());
}

TEST_F(Driver, DataModelCallsThroughItsSlot)
{
    FourComponentOrder();
    gOrders.Pricing = &PriceCalculation();
    gOrders.Pricing->RecalcCurrentOrder(true);
    gOrders.Pricing = nullptr;
    EXPECT_EQ(F(Items()->GetItem(0), "RET_TOTAL_COST"), 4900);
}

TEST_F(Driver, OneNotificationPerChangedList)
{
    FourComponentOrder();
    std::array<int, 10> notified{};
    for (int i = 0; i < 10; ++i)
        FTab.List(i)->SetOnDataChanged([&notified, i](QObject *) { ++notified[size_t(i)]; });
    RecalcCurrentOrder(true);
    // Orders, items, components, pre-press, post-press; the other five are not touched.
    EXPECT_EQ(notified, (std::array<int, 10>{1, 1, 0, 1, 0, 1, 1, 0, 0, 0}));
}

// A component that cannot be priced (a crucible run over a NaN ratio raises EInvalidOp) at each
// position in turn: the walk fails, nothing is written or tracked, and the tab is handed back
// idle, refreshed and resumed. With no such component the walk succeeds.
TEST_F(Driver, FailureAtAnyComponentWritesNothing)
{
    const qint64 components[] = {20, 21, 22, 23};
    for (int n = 0; n <= 4; ++n) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        FourComponentOrder();
        if (n < 4) {
            TkvtDataRecord *bad = Comps()->FindByField(QStringLiteral("ID"), components[n]);
            bad->LoadField(QStringLiteral("DEVICE_ID"), 9);
            bad->LoadField(QStringLiteral("CRUCIBLE_RATIO"), kNaN);
        }
        const std::vector<QStringList> before = SnapshotAll();
        if (n < 4) {
            EXPECT_THROW(RecalcCurrentOrder(true), Rtl::EInvalidOp);
            EXPECT_EQ(SnapshotAll(), before);
            EXPECT_FALSE(AnyChanges());
        } else {
            RecalcCurrentOrder(true);
            EXPECT_TRUE(Items()->HasChanges());
        }
        EXPECT_EQ(FTab.Calls, QStringList({"suspend", "busy", "refresh", "idle", "resume"}));
        EXPECT_EQ(FTab.BusyLevel, 0);
        EXPECT_FALSE(Comps()->EventsSuspended());
    }
}

class LinkedComponents : public Driver {
protected:
    // A laminator (device 7, type 20) that follows a digital component; its print area is 330 wide,
    // between the sides of the parent's 320 x 450 format, so it laminates (450 + 20) mm per sheet.
    void Laminator(qint64 AID, qint64 AItemID, qint64 AParentComp, int AInternalIndex = 0)
    {
        AddRow(Comps(), {{"ID", AID}, {"PARENT_ID", AItemID}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 4},
                         {"WORK_TYPE_ID", 4}, {"DEVICE_ID", 7}, {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 1},
                         {"PARENTCOMP_ID", AParentComp}, {"INTERNAL_INDEX", AInternalIndex}});
    }
    void LaminatorHandbooks()
    {
        Settings({});
        DigitalHandbooks();
        AddRow(DMM->kvtHB_DEVICES, {{"ID", 7}, {"PARENT_ID", 20}, {"CALC_METHOD_ID", 1}});
        AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 7}, {"FORMAT_PAR_ID", 10}, {"WIDTH", 330}, {"DELETED", false}});
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 1}, {"NAME", "1+0"}});
        AddRow(DMM->kvtHB_PRICE_13_LAMIN, {{"DEVICE_PAR_ID", 7}, {"FORMAT_PAR_ID", 10}, {"LISTING", 0},
                                          {"FIRST_PRICE_1", 10.0}, {"RET_PRICE_1", 20.0}, {"DELETED", false}});
        FTab.OrderID = 1;
        AddRow(Orders(), {{"ID", 1}});
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 1000}});
    }
};

TEST_F(LinkedComponents, ParentListedLaterIsPricedFirst)
{
    LaminatorHandbooks();
    Laminator(19, 10, 20);
    DigitalComponent(20, 10)->LoadField(QStringLiteral("INTERNAL_INDEX"), 1);
    RecalcCurrentOrder(true);
    const TkvtDataRecord *lamin = Comps()->GetItem(0);
    EXPECT_DOUBLE_EQ(F(lamin, "LISTING"), 42 * 470 / 1000.0);
    EXPECT_DOUBLE_EQ(F(lamin, "FIRST_PRINT_COST"), 10 * 42 * 470 / 1000.0);
    EXPECT_DOUBLE_EQ(F(lamin, "RET_PRINT_COST"), 20 * 42 * 470 / 1000.0);
    EXPECT_DOUBLE_EQ(F(lamin, "COMP_INFO_MATERIAL"), 42 * 470 / 1000.0);
}

// A parent named by position while it has no server id: the position in the item decides, not a
// component elsewhere whose temporary id happens to be that number.
TEST_F(LinkedComponents, NegativeParentIsThePositionInTheItem)
{
    LaminatorHandbooks();
    AddRow(Items(), {{"ID", 11}, {"PARENT_ID", 1}, {"QUANTITY", 24}});
    DigitalComponent(-1, 11)->LoadField(QStringLiteral("INTERNAL_INDEX"), 1);
    DigitalComponent(-5, 10)->LoadField(QStringLiteral("INTERNAL_INDEX"), 1);
    Laminator(-6, 10, -1, 2);
    RecalcCurrentOrder(true);
    EXPECT_DOUBLE_EQ(F(Comps()->FindByField(QStringLiteral("ID"), -6), "LISTING"), 42 * 470 / 1000.0);

    // No component at that position: nothing to follow.
    Comps()->FindByField(QStringLiteral("ID"), -6)->SetField(QStringLiteral("PARENTCOMP_ID"), -3);
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(Comps()->FindByField(QStringLiteral("ID"), -6), "LISTING"), 0);
}

// Walks over rows that hold their results already: nothing is written or tracked, the follower
// reads its parent's run from the cells (also where a cell holds the same number as an integer),
// and after a quantity edit it reads the parent's new run, not the one the cells held.
TEST_F(LinkedComponents, WalksOverRowsHoldingTheirResultsReadTheCells)
{
    LaminatorHandbooks();
    Laminator(19, 10, 20);
    DigitalComponent(20, 10)->LoadField(QStringLiteral("INTERNAL_INDEX"), 1);
    RecalcCurrentOrder(true);
    AcceptAll();
    const std::vector<QStringList> priced = SnapshotAll();
    const auto expectLaminated = [this](double ASheets) {
        const TkvtDataRecord *lamin = Comps()->GetItem(0);
        EXPECT_DOUBLE_EQ(F(lamin, "LISTING"), ASheets * 470 / 1000.0);
        EXPECT_DOUBLE_EQ(F(lamin, "FIRST_PRINT_COST"), 10 * ASheets * 470 / 1000.0);
        EXPECT_DOUBLE_EQ(F(lamin, "COMP_INFO_MATERIAL"), ASheets * 470 / 1000.0);
    };

    RecalcCurrentOrder(true);
    EXPECT_EQ(SnapshotAll(), priced);
    EXPECT_FALSE(AnyChanges());
    expectLaminated(42);

    TkvtDataRecord *parent = Comps()->FindByField(QStringLiteral("ID"), 20);
    parent->LoadField(QStringLiteral("LISTING"), 42);
    RecalcCurrentOrder(true);
    EXPECT_FALSE(AnyChanges());
    expectLaminated(42);

    Items()->GetItem(0)->SetField(QStringLiteral("QUANTITY"), 2000);
    AcceptAll();
    RecalcCurrentOrder(true);
    EXPECT_DOUBLE_EQ(F(parent, "LISTING"), 84);
    expectLaminated(84);
}

TEST_F(LinkedComponents, ParentCycleEnds)
{
    LaminatorHandbooks();
    Laminator(19, 10, 20);
    Laminator(20, 10, 19);
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(Comps()->GetItem(0), "LISTING"), 0);
    EXPECT_EQ(FTab.Calls.last(), QStringLiteral("resume"));
}

// Algorithm 23 keeps the prices the user entered; the minimum raises the cost only, so a later
// quantity prices from the entered price again.
TEST_F(Driver, EnteredPricesOfAlgorithm23Stay)
{
    Settings({});
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 400}, {"ALG_ID", 23}, {"MIN_SUM", 500.0}});
    FTab.OrderID = 1;
    AddRow(Orders(), {{"ID", 1}});
    TkvtDataRecord *item = AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 10}});
    AddRow(Comps(), {{"ID", 20}, {"PARENT_ID", 10}, {"ACTIVE_FL", true}});
    const TkvtDataRecord *work =
        AddRow(PostPress(), {{"ID", 30}, {"PARENT_ID", 20}, {"ADDWORK_ID", 400}, {"FIRST_PRICE", 5.0}, {"RET_PRICE", 10.0}});
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(work, "RET_COST"), 500);
    EXPECT_EQ(F(work, "RET_PRICE"), 10);
    EXPECT_EQ(F(work, "FIRST_COST"), 50);
    EXPECT_EQ(F(work, "QUANTITY"), 10);
    item->SetField(QStringLiteral("QUANTITY"), 100);
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(work, "RET_COST"), 1000);
    EXPECT_EQ(F(work, "RET_PRICE"), 10);
}

} // namespace
