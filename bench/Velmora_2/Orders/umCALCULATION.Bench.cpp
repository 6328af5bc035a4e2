/*
 * Builds one order and its price lists in memory, then times a quantity edit followed by
 * RecalcCurrentOrder in three variants. Order() makes the fixture at its first call and the
 * benchmarks share it, so each starts from the quantity the previous one left. RecalcCurrentOrder
 * is given no order: the fixture has to set the globals DMM and gOrders before calling it.
 * BM_Recalc200 sets the lookup mode on the shared calculation cache, makes one untimed edit, times
 * the loop, checks that the order got a sum and puts the indexed mode back.
 */
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/umCALCULATION.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/DataListFill.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// Recalculating an order of 200 items of 3 components with a pre-press and a post-press work each,
// priced from 13 price tables of 10,000 rows, after one quantity edit: ours through the indexed
// lookups, the peer through FilterAndSort of each lookup's filter text; and ours again with the
// cache emptied first.
namespace {

constexpr int kItems = 200;
constexpr int kComponentsPerItem = 3;
constexpr int kRowsPerTable = 10'000;
constexpr int kDevicesPerType = 20;
constexpr int kFormats = 5;
constexpr int kWorkBreaks = 50;

// Describes how one price list is generated. List is a pointer to a member of TDMM, so it is
// applied to a module with ->*. BreakField is the column that holds the price breaks and BreakStep
// the distance between two of them; the three flags name the further key columns, each of which
// multiplies the number of row groups.
struct TPriceTable {
    TkvtDataList *TDMM::*List;
    int DeviceType;
    const char *BreakField;
    double BreakStep;
    bool ByFormat, ByColour, ByMaterial;
};

// The position in this array matters: devices, print areas and order components all find their
// table by index. DeviceType must differ between entries, because device IDs are derived from it.
const TPriceTable kTables[] = {
    {&TDMM::kvtHB_PRICE_1_DIGITAL, 1, "LISTING", 1, true, true, false},
    {&TDMM::kvtHB_PRICE_2_WIDE, 3, "PRINT_SQUARE", 0.01, false, false, false},
    {&TDMM::kvtHB_PRICE_3_SILK, 4, "LISTING", 1, true, false, false},
    {&TDMM::kvtHB_PRICE_4_TAMPO, 5, "LISTING", 1, true, false, false},
    {&TDMM::kvtHB_PRICE_6_RISO, 7, "LISTING", 1, true, false, false},
    {&TDMM::kvtHB_PRICE_7_UV, 8, "PRINT_SQUARE", 1, false, false, false},
    {&TDMM::kvtHB_PRICE_8_SUBLIM, 10, "PRINT_SQUARE", 1, true, false, false},
    {&TDMM::kvtHB_PRICE_9_GRAVER, 12, "AREA_SQUARE", 10, true, false, false},
    {&TDMM::kvtHB_PRICE_10_EMBOSS, 21, "QUANTITY", 2, true, false, false},
    {&TDMM::kvtHB_PRICE_11_CUTTER, 16, "CUT_LENGTH", 0.5, false, false, true},
    {&TDMM::kvtHB_PRICE_12_CRUCIBLE, 18, "LISTING", 1, false, false, false},
    {&TDMM::kvtHB_PRICE_13_LAMIN, 20, "LISTING", 0.1, true, false, false},
    {&TDMM::kvtHB_PRICE_14_TPRESS, 19, "LISTING", 0.1, false, false, false},
};

const char *const kPriceColumns[] = {
    "FIRST_PRICE",        "RET_PRICE",       "FIRST_PRICE_1",       "RET_PRICE_1",       "FIRST_PRICE_2",
    "RET_PRICE_2",        "FIRST_PRICE_COLOR_2", "RET_PRICE_COLOR_2", "FIRST_PRICE_BW",   "RET_PRICE_BW",
    "FIRST_PRICE_COLOR",  "RET_PRICE_COLOR", "FIRST_PRICE_WHITE",   "RET_PRICE_WHITE",   "FIRST_PRICE_HIT_1",
    "RET_PRICE_HIT_1",    "RETAIL_MARGIN"};

// Device 3 of type 21 gets ID 2103. The IDs stay unique as long as AIndex is below 100.
int DeviceID(int AType, int AIndex) { return AType * 100 + AIndex; }

using bench::Fill;
using bench::Set;

class TOrderOf200 {
public:
    // The globals come first and the recalculation last, when handbooks, prices and order are all
    // filled. It prices the whole order once before any edit.
    TOrderOf200()
    {
        DMM = FDMM.get();
        FOrders.Current = &FTab;
        gOrders.FrORDERS = &FOrders;
        FillHandbooks();
        FillPriceTables();
        FillOrder();
        RecalcCurrentOrder(true);
    }
    // The order is detached and the cache freed while the module still exists; the members
    // themselves are destroyed after this body.
    ~TOrderOf200()
    {
        gOrders.FrORDERS = nullptr;
        FreeCalcCache();
        DMM = nullptr;
    }

    // One quantity edit, then the recalculation it starts.
    void EditAndRecalc()
    {
        // Switches between two values so that every edit is a real change. The first call takes
        // item 0 from its initial 100 to 1001, the next to 1000, then 1001 again.
        FQuantity = FQuantity == 1000 ? 1001 : 1000;
        FTab.kvtWO_PROD()->GetItem(0)->SetField(QStringLiteral("QUANTITY"), FQuantity);
        RecalcCurrentOrder(true);
    }
    double OrderSum() const
    {
        return FTab.kvtWO_ORDERS()->GetItem(0)->GetField(QStringLiteral("RETAIL_SUM")).AsFloat();
    }

private:
    void FillHandbooks()
    {
        Fill(FDMM->kvtHB_COMMON_SETTINGS, 1, [](TkvtDataRecord *ARow, int) {
            Set(ARow, "ID", 1);
            Set(ARow, "ROUND_ITEM_ID", 2);
            Set(ARow, "ROUND_ORDER_ID", 2);
        });
        // Makes 20 devices for each of the 13 tables, 260 in all: index 25 falls to the second
        // table, type 3, and gets ID 305.
        Fill(FDMM->kvtHB_DEVICES, int(std::size(kTables)) * kDevicesPerType, [](TkvtDataRecord *ARow, int AIndex) {
            const TPriceTable &table = kTables[AIndex / kDevicesPerType];
            const int type = table.DeviceType;
            Set(ARow, "ID", DeviceID(type, AIndex % kDevicesPerType));
            Set(ARow, "PARENT_ID", type);
            Set(ARow, "UNITS_ID", 1);
            Set(ARow, "PRICE_BASE_ID", 1);
            // Half the digital and all wide devices interpolate between breaks.
            const bool interpolate = type == 3 || (type == 1 && AIndex % 2 == 1);
            // Type 16 gets method 4, the interpolating devices 2 and the others 1: device 100 has
            // 1, device 101 has 2.
            Set(ARow, "CALC_METHOD_ID", type == 16 ? 4 : (interpolate ? 2 : 1));
        });
        Fill(FDMM->kvtHB_FORMATS, kFormats, [](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "ID", AIndex + 1);
            Set(ARow, "WIDTH", 320.0);
            Set(ARow, "HEIGHT", 450.0);
        });
        // One row for each pair of device and format, 1,300 in all. Index 507 is device 101 in the
        // running count, thus ID 801 of the sixth table, with format 3.
        Fill(FDMM->kvtHB_PRINTAREA, int(std::size(kTables)) * kDevicesPerType * kFormats,
             [](TkvtDataRecord *ARow, int AIndex) {
                 const int device = AIndex / kFormats;
                 const TPriceTable &table = kTables[device / kDevicesPerType];
                 Set(ARow, "DEVICE_PAR_ID", DeviceID(table.DeviceType, device % kDevicesPerType));
                 Set(ARow, "FORMAT_PAR_ID", AIndex % kFormats + 1);
                 Set(ARow, "WIDTH", table.DeviceType == 16 ? 1000.0 : 310.0);
                 Set(ARow, "HEIGHT", 440.0);
                 Set(ARow, "DELETED", false);
             });
        Fill(FDMM->kvtHB_STORAGE, 10, [](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "ID", AIndex + 1);
            Set(ARow, "WIDTH", 640.0);
            Set(ARow, "HEIGHT", 900.0);
            Set(ARow, "UNITS_ID", 1);
            Set(ARow, "FIRST_PRICE", 12.5);
            Set(ARow, "RET_PRICE", 20.0);
        });
        // These are the colour IDs that FillOrder gives to components; an ID used there and absent
        // here would have no row in the list.
        const std::pair<int, const char *> colours[] = {{4, "4+0"}, {11, "1+1"}, {12, "1+0"}, {139, "UV"},
                                                        {270, "RISO"}};
        Fill(FDMM->kvtHB_ST_COLORS, int(std::size(colours)), [&colours](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "ID", colours[AIndex].first);
            Set(ARow, "NAME", colours[AIndex].second);
        });
        Fill(FDMM->kvtHB_ST_ALGORITHMS, 2, [](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "ID", AIndex == 0 ? 2 : 4);
            Set(ARow, "REF_COLUMN_ID", AIndex == 0 ? 1 : 5);
        });
        // Work 1 uses algorithm 2 and work 2 algorithm 4, the two IDs filled just above.
        Fill(FDMM->kvtHB_ADDWORKS, 2, [](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "ID", AIndex + 1);
            Set(ARow, "ALG_ID", AIndex == 0 ? 2 : 4);
            Set(ARow, "CALC_METHOD_ID", 2);
            Set(ARow, "MIN_SUM", 50.0);
        });
        // The first 50 rows belong to work 1, the rest to work 2. Prices fall as the breaks rise:
        // index 53 is work 2, step 3, with LISTING 30, QUANTITY_ITEMS 300 and prices 9.7 and 19.4.
        // At the last step, 49, they are still positive, 5.1 and 10.2.
        Fill(FDMM->kvtHB_ADDWORKS_PRICE, 2 * kWorkBreaks, [](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "PARENT_ID", AIndex / kWorkBreaks + 1);
            const int step = AIndex % kWorkBreaks;
            Set(ARow, "LISTING", step * 10);
            Set(ARow, "QUANTITY_ITEMS", step * 100);
            Set(ARow, "FIRST_PRICE", 10.0 - step * 0.1);
            Set(ARow, "RET_PRICE", 20.0 - step * 0.2);
        });
    }

    void FillPriceTables()
    {
        for (const TPriceTable &table : kTables) {
            // Counts the key combinations of the table; its rows are shared evenly among them. The
            // digital table has 20 * 5 * 2 = 200 groups of 50 breaks, the wide one 20 groups of
            // 500. The group count has to divide kRowsPerTable, or the surplus rows would wrap
            // round to the keys of the first groups and repeat them.
            const int groups = kDevicesPerType * (table.ByFormat ? kFormats : 1) * (table.ByColour ? 2 : 1) *
                               (table.ByMaterial ? 2 : 1);
            const int breaks = kRowsPerTable / groups;
            Fill(FDMM.get()->*table.List, kRowsPerTable, [&table, breaks](TkvtDataRecord *ARow, int AIndex) {
                // The group number is taken apart like a number of mixed base: device first, then
                // format, colour and material, each present only if its flag is set. Digital row
                // 6123 is group 122, step 23: device 102, format 2, colour 2. Each division must
                // use the same count as its factor in groups.
                int group = AIndex / breaks;
                const int step = AIndex % breaks;
                Set(ARow, "DEVICE_PAR_ID", DeviceID(table.DeviceType, group % kDevicesPerType));
                group /= kDevicesPerType;
                if (table.ByFormat) {
                    Set(ARow, "FORMAT_PAR_ID", group % kFormats + 1);
                    group /= kFormats;
                }
                if (table.ByColour) {
                    Set(ARow, "BASE_COLORF_ID", group % 2 + 1);
                    group /= 2;
                }
                if (table.ByMaterial)
                    Set(ARow, "MATERIAL_ID", group % 2 + 1);
                // Breaks start at 0, so even the smallest value has a break at or below it.
                Set(ARow, table.BreakField, step * table.BreakStep);
                // Every price column gets the same falling price, 100, 50, 33.3 and so on, so a
                // lookup finds a price above zero whichever of these columns it reads.
                for (const char *column : kPriceColumns)
                    Set(ARow, column, 100.0 / (step + 1));
                Set(ARow, "RET_PRICE_DSIDE", 1.5);
                Set(ARow, "CURRENCY_ID", 0);
                Set(ARow, "DELETED", false);
            });
        }
    }

    // Rows are linked by ID ranges: order 1 owns items 1000 to 1199, item 1000 + n owns the three
    // components from 10,000 + 3n, and each component has one work in either work list.
    void FillOrder()
    {
        FTab.OrderID = 1;
        Fill(FTab.kvtWO_ORDERS(), 1, [](TkvtDataRecord *ARow, int) {
            Set(ARow, "ID", 1);
            Set(ARow, "PAYMENT_TYPE_ID", 2);
        });
        Fill(FTab.kvtWO_PROD(), kItems, [](TkvtDataRecord *ARow, int AIndex) {
            Set(ARow, "ID", 1000 + AIndex);
            Set(ARow, "PARENT_ID", 1);
            // Quantities run from 100 to 1095, so the items do not all ask for the same thing.
            Set(ARow, "QUANTITY", 100 + AIndex * 5);
        });
        const int components = kItems * kComponentsPerItem;
        Fill(FTab.kvtWO_PROD_COMP(), components, [](TkvtDataRecord *ARow, int AIndex) {
            // Components go round the 13 tables in turn, so every table is used by 46 or 47 of the
            // 600.
            const TPriceTable &table = kTables[AIndex % std::size(kTables)];
            const int type = table.DeviceType;
            const bool roll = type == 3 || type == 16;
            Set(ARow, "ID", 10'000 + AIndex);
            Set(ARow, "PARENT_ID", 1000 + AIndex / kComponentsPerItem);
            Set(ARow, "ACTIVE_FL", true);
            Set(ARow, "COMP_TYPE_ID", 1);
            Set(ARow, "WORK_TYPE_ID", roll ? 3 : (type == 12 ? 8 : 1));
            // Moves on to the next device after each full round of the tables: component 30 is in
            // round 2 at table index 4, type 7, and gets device 702.
            Set(ARow, "DEVICE_ID", DeviceID(type, (AIndex / int(std::size(kTables))) % kDevicesPerType));
            Set(ARow, "PRINTFORMAT_ID", AIndex % kFormats + 1);
            Set(ARow, "MATERIAL_ID", AIndex % 2 + 1);
            // The colour follows the device type: 139 for types 8 and 10, 270 for 7, 4 or 11 by
            // turns for 1, 4 and 5, and 12 for the rest.
            const int colour = type == 8 || type == 10 ? 139 : (type == 7 ? 270 : (type == 1 || type == 4 || type == 5 ? (AIndex % 2 ? 11 : 4) : 12));
            Set(ARow, "COLOR_ID", colour);
            Set(ARow, "LAY_WIDTH", roll ? 300.0 : 90.0);
            Set(ARow, "LAY_HEIGHT", roll ? 200.0 : 50.0);
            Set(ARow, "LAY_MARGINS", 2.0);
            Set(ARow, "AUTO_ORIENT_FL", true);
            Set(ARow, "CRUCIBLE_RATIO", 3.0);
            // Laminating and thermo-press follow the item's first component.
            Set(ARow, "PARENTCOMP_ID", 10'000 + AIndex / kComponentsPerItem * kComponentsPerItem);
        });
        // Both lists are filled by the same code; the work number, 1 for pre-press and 2 for
        // post-press, also separates their IDs, which start at 100,000 and 200,000.
        for (TkvtDataList *works : {FTab.kvtWO_PROD_COMP_PREPR(), FTab.kvtWO_PROD_COMP_POSTP()}) {
            const int addwork = works == FTab.kvtWO_PROD_COMP_PREPR() ? 1 : 2;
            Fill(works, components, [addwork](TkvtDataRecord *ARow, int AIndex) {
                Set(ARow, "ID", addwork * 100'000 + AIndex);
                Set(ARow, "PARENT_ID", 10'000 + AIndex);
                Set(ARow, "ADDWORK_ID", addwork);
            });
        }
    }

    // FDMM is declared first and so destroyed last, and FOrders, which points to FTab, goes before
    // FTab.
    std::unique_ptr<TDMM> FDMM = std::make_unique<TDMM>();
    ModelTest::TTestOrderTab FTab;
    ModelTest::TTestOrders FOrders;
    int FQuantity = 1000;
};

// Built at the first call, so a run filtered to other benchmarks does not pay for filling the
// tables.
TOrderOf200 &Order()
{
    static TOrderOf200 order;
    return order;
}

// An unpriced order would make the timing meaningless, so the whole run is ended, not just this
// benchmark. The negated comparison also catches a NaN sum, which a test for <= 0 would let
// through.
void CheckPriced(const TOrderOf200 &AOrder)
{
    if (!(AOrder.OrderSum() > 0)) {
        std::fprintf(stderr, "recalc_200: the order was not priced\n");
        std::abort();
    }
}

void BM_Recalc200(benchmark::State &AState, TPriceLookupMode AMode, bool ACold)
{
    TOrderOf200 &order = Order();
    // The mode is set before the untimed edit, so that edit already runs with the lookups to be
    // measured and the warm variants start with a filled cache.
    EnsureCalcCache()->SetPriceLookupMode(AMode);
    order.EditAndRecalc();
    for (auto _ : AState) {
        // Emptying the cache is inside the timed loop, so the cold figure includes it as well as
        // the refilling.
        if (ACold)
            EnsureCalcCache()->Invalidate();
        order.EditAndRecalc();
    }
    CheckPriced(order);
    EnsureCalcCache()->SetPriceLookupMode(TPriceLookupMode::plmIndexed);
}

void BM_Recalc200_Ours(benchmark::State &AState) { BM_Recalc200(AState, TPriceLookupMode::plmIndexed, false); }
void BM_Recalc200_FilterAndSort(benchmark::State &AState) { BM_Recalc200(AState, TPriceLookupMode::plmLiteral, false); }
void BM_Recalc200_Cold(benchmark::State &AState) { BM_Recalc200(AState, TPriceLookupMode::plmIndexed, true); }

BENCHMARK(BM_Recalc200_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recalc200_FilterAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recalc200_Cold)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("recalc_200", "BM_Recalc200_Ours", "filterandsort", "BM_Recalc200_FilterAndSort",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("recalc_200_cold", "BM_Recalc200_Cold", "", "", bench::Unit::Milliseconds);
