/*
 * Changes handbook lists and checks that the calculation cache follows. EnsureCalcCache returns
 * the cache brought up to date with the lists of the current DMM, so the tests call it, or
 * RecalcCurrentOrder, after each change and before reading a result. Some tests look at the copied
 * rows directly; others recalculate a small digital order whose 42 sheets cost 840 at first, so
 * that a stale price shows up as a wrong cost.
 */
#include "OrdersTestSupport.h"

#include "Platform/Json/Json.Parser.h"

// The handbook cache: what it copies, and that every change of its lists reaches the next
// calculation (edits, loads, a new data module, the company settings).
namespace {

using namespace OrdersTest;

constexpr double kMoney = 1e-9;

void Load(TkvtDataList *AList, const char *AJsonArray)
{
    // Loading replaces the rows the list held: an empty array leaves no devices, and the print
    // cost drops to 0.
    const Json::Value rows = Json::Parse(QByteArray(AJsonArray));
    AList->LoadFromJSONArray(&rows);
}

class Cache : public TCalcFixture {
protected:
    // Worked order A.
    void DigitalOrder()
    {
        Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}});
        DigitalHandbooks();
        FTab.OrderID = 1;
        AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 2}});
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 1000}});
        DigitalComponent(20, 10);
    }
    double PrintCost() const { return F(Comps()->GetItem(0), "FIRST_PRINT_COST"); }
};

TEST_F(Cache, PrintAreasSkipDeletedRowsAndTheLastRowWins)
{
    // The last live row wins, so the width is 200. The row for format 6 has no DELETED field and
    // is skipped as well: a row must say false to count. The row for device 0 guards the key: 3000
    // * 1,000,000 + 5 is 3,000,000,005, which wraps to -1,294,967,291 in 32 bits, the very format
    // ID given there, and the lookup would then return 999.
    AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 3000}, {"FORMAT_PAR_ID", 5}, {"WIDTH", 100}, {"DELETED", false}});
    AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 3000}, {"FORMAT_PAR_ID", 5}, {"WIDTH", 200}, {"DELETED", false}});
    AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 3000}, {"FORMAT_PAR_ID", 5}, {"WIDTH", 300}, {"DELETED", true}});
    AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 3000}, {"FORMAT_PAR_ID", 6}, {"WIDTH", 400}});
    // 3000 x 1,000,000 does not fit 32 bits.
    AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 0}, {"FORMAT_PAR_ID", -1294967291}, {"WIDTH", 999}, {"DELETED", false}});
    const TCalcCache *cache = EnsureCalcCache();
    ASSERT_NE(cache->GetPrintArea(3000, 5), nullptr);
    EXPECT_EQ(cache->GetPrintArea(3000, 5)->Width, 200);
    EXPECT_EQ(cache->GetPrintArea(3000, 6), nullptr);
    EXPECT_EQ(cache->GetPrintArea(5, 3000), nullptr);
}

TEST_F(Cache, HandbookCopiesKeepDeletedRowsAndTheLastOfAnID)
{
    // Unlike print areas, devices stay in the cache when deleted, so device 1 is still found. Of
    // the two rows with ID 2 the later one wins. Additional work prices are not reduced to one:
    // both rows of parent 9 are kept in list order.
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 1}, {"PARENT_ID", 1}, {"DELETED", true}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 2}, {"PARENT_ID", 3}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 2}, {"PARENT_ID", 8}, {"MIN_LISTING", 5.5}});
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 7}, {"WIDTH", 640}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 9}, {"FIRST_PRICE", 1.0}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 8}, {"FIRST_PRICE", 2.0}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 9}, {"FIRST_PRICE", 3.0}});
    const TCalcCache *cache = EnsureCalcCache();
    ASSERT_NE(cache->GetDevice(1), nullptr);
    EXPECT_EQ(cache->GetDevice(1)->DeviceType, 1);
    EXPECT_EQ(cache->GetDevice(2)->DeviceType, 8);
    EXPECT_EQ(cache->GetDevice(2)->MinListing, 5.5);
    EXPECT_EQ(cache->GetDevice(3), nullptr);
    // A material without units counts in sheets.
    EXPECT_EQ(cache->GetMaterial(7)->UnitsID, 1);
    ASSERT_EQ(cache->GetAddworkPrices(9).size(), 2u);
    EXPECT_EQ(cache->GetAddworkPrices(9)[0].FirstPrice, 1);
    EXPECT_EQ(cache->GetAddworkPrices(9)[1].FirstPrice, 3);
    EXPECT_TRUE(cache->GetAddworkPrices(10).empty());
}

TEST_F(Cache, RatesOfTheSettingsRow)
{
    const TCalcCache *cache = EnsureCalcCache();
    EXPECT_EQ(cache->FCurRateEuro(), kDefaultEuroRate);
    EXPECT_EQ(cache->FCurRateDollar(), kDefaultDollarRate);
    // A custom rate counts only while its flag is set, so 91 is ignored here. The next Settings
    // call passes flags alone and still expects 91, so it must edit the same row and keep its
    // other fields.
    Settings({{"CUSTOM_EURO_FL", true}, {"CUSTOM_EURO_RATE", 100.5}, {"CUSTOM_DOLL_RATE", 91.0},
              {"LINE_INTERP_KIND_ID", 1}});
    cache = EnsureCalcCache();
    EXPECT_EQ(cache->FCurRateEuro(), 100.5);
    EXPECT_EQ(cache->FCurRateDollar(), kDefaultDollarRate);
    EXPECT_EQ(cache->FLine_interp_kind_id(), 1);
    Settings({{"CUSTOM_EURO_FL", false}, {"CUSTOM_DOLL_FL", true}});
    cache = EnsureCalcCache();
    EXPECT_EQ(cache->FCurRateEuro(), kDefaultEuroRate);
    EXPECT_EQ(cache->FCurRateDollar(), 91);
}

TEST_F(Cache, SettingsEditChangesRoundingAtOnce)
{
    DigitalOrder();
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(Items()->GetItem(0), "RET_ITEM_PRICE"), 2.45);
    Settings({{"ROUND_ITEM_ID", 4}});
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(Items()->GetItem(0), "RET_ITEM_PRICE"), 2.4492);
    // The total is taken from the rounded item price: 2.5 * 1000 = 2500.
    Settings({{"ROUND_ITEM_ID", 1}});
    RecalcCurrentOrder(true);
    EXPECT_EQ(F(Items()->GetItem(0), "RET_ITEM_PRICE"), 2.5);
    EXPECT_EQ(F(Items()->GetItem(0), "RET_TOTAL_COST"), 2500);
}

TEST_F(Cache, ReloadedDevicesPriceTheirNewRows)
{
    DigitalOrder();
    RecalcCurrentOrder(true);
    EXPECT_NEAR(PrintCost(), 840, kMoney);
    // The new device has a minimum run of 100, so the 42 sheets are charged as 100 at the price of
    // that break, 10 each, instead of 42 * 20 = 840.
    Load(DMM->kvtHB_DEVICES,
         R"([{"ID":1,"PARENT_ID":1,"UNITS_ID":1,"CALC_METHOD_ID":1,"PRICE_BASE_ID":1,"MIN_LISTING":100}])");
    RecalcCurrentOrder(true);
    EXPECT_NEAR(PrintCost(), 1000, kMoney);
    Load(DMM->kvtHB_DEVICES, "[]");
    RecalcCurrentOrder(true);
    EXPECT_EQ(PrintCost(), 0);
}

TEST_F(Cache, PriceTableEditsReachTheLookups)
{
    DigitalOrder();
    RecalcCurrentOrder(true);
    TkvtDataRecord *row = DMM->kvtHB_PRICE_1_DIGITAL->FindByField(QStringLiteral("LISTING"), 20);
    row->SetField(QStringLiteral("FIRST_PRICE"), 25.0);
    RecalcCurrentOrder(true);
    EXPECT_NEAR(PrintCost(), 42 * 25, kMoney);
    // A break moved past the run.
    row->SetField(QStringLiteral("LISTING"), 43);
    RecalcCurrentOrder(true);
    EXPECT_NEAR(PrintCost(), 42 * 30, kMoney);
}

TEST_F(Cache, PriceTableReloadedWhileItsEventsAreHeldBack)
{
    DigitalOrder();
    RecalcCurrentOrder(true);
    TkvtDataList *table = DMM->kvtHB_PRICE_1_DIGITAL;
    // No change event arrives while events are suspended, so the cache has to notice the reload by
    // other means. The run of 42 then takes the new row at break 40.
    table->SuspendEvents();
    Load(table, R"([{"DEVICE_PAR_ID":1,"FORMAT_PAR_ID":10,"BASE_COLORF_ID":1,"LISTING":5,"FIRST_PRICE":7,"DELETED":false},
                    {"DEVICE_PAR_ID":1,"FORMAT_PAR_ID":10,"BASE_COLORF_ID":1,"LISTING":40,"FIRST_PRICE":3,"DELETED":false}])");
    RecalcCurrentOrder(true);
    EXPECT_NEAR(PrintCost(), 42 * 3, kMoney);
    table->ResumeEvents();
}

TEST_F(Cache, ANewDataModelIsRead)
{
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 1}, {"PARENT_ID", 1}});
    EXPECT_EQ(EnsureCalcCache()->GetDevice(1)->DeviceType, 1);
    auto second = std::make_unique<TDMM>();
    AddRow(second->kvtHB_DEVICES, {{"ID", 1}, {"PARENT_ID", 3}});
    DMM = second.get();
    EXPECT_EQ(EnsureCalcCache()->GetDevice(1)->DeviceType, 3);
    // The old module is destroyed while the cache already reads the second one; the next lookup
    // must not reach back into it. The test ends with DMM and FDMM on the same module again for
    // the fixture's sake.
    FDMM.reset();
    EXPECT_EQ(EnsureCalcCache()->GetDevice(1)->DeviceType, 3);
    FDMM = std::move(second);
    DMM = nullptr;
    EXPECT_EQ(EnsureCalcCache()->GetDevice(1), nullptr);
    DMM = FDMM.get();
}

TEST_F(Cache, InvalidateEmptiesUntilTheNextFill)
{
    AddRow(DMM->kvtHB_FORMATS, {{"ID", 4}, {"WIDTH", 210}, {"HEIGHT", 297}});
    TCalcCache *cache = EnsureCalcCache();
    EXPECT_TRUE(cache->FInitialized());
    cache->Invalidate();
    EXPECT_FALSE(cache->FInitialized());
    EXPECT_EQ(cache->GetFormat(4), nullptr);
    // The refill happens in the same object, so the pointer taken before Invalidate stays good
    // until FreeCalcCache. CalcCache, unlike EnsureCalcCache, does not build a new one.
    EXPECT_EQ(EnsureCalcCache(), cache);
    EXPECT_EQ(cache->GetFormat(4)->Height, 297);
    FreeCalcCache();
    EXPECT_EQ(CalcCache(), nullptr);
}

TEST_F(Cache, LiteralLookupsPriceAlike)
{
    DigitalOrder();
    EnsureCalcCache()->SetPriceLookupMode(TPriceLookupMode::plmLiteral);
    RecalcCurrentOrder(true);
    const QStringList literal = Snapshot(Comps());
    EnsureCalcCache()->SetPriceLookupMode(TPriceLookupMode::plmIndexed);
    // Spoiling the stored cost makes the second calculation write it again; otherwise one that did
    // nothing would match the snapshot too.
    Comps()->GetItem(0)->SetField(QStringLiteral("FIRST_PRINT_COST"), 0.0);
    RecalcCurrentOrder(true);
    EXPECT_EQ(Snapshot(Comps()), literal);
}

} // namespace
