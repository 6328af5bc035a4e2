/*
 * Calculates one component at a time and compares the fields left in its row with hand-worked
 * figures. A case is plain data: handbook rows, the component's cells, the item's quantity and the
 * expected fields. RunCases stores them in a fresh fixture, calls CalcComponent for component 20
 * and reads the same row back. The small builder functions fill handbook rows with plain defaults,
 * so a case states just what matters to it. ParseColorScheme and LookupPrintPrice are also tested
 * directly, because a finished cost mixes their results with the sheet count.
 */
#include "OrdersTestSupport.h"

#include <cmath>
#include <limits>

// One component at a time: its layout on sheets and rolls, its material and its print cost by
// device type, and the two routines behind them, ParseColorScheme and LookupPrintPrice.
namespace {

using namespace OrdersTest;

// Results such as 42 * 0.47 or 1.0 / 3 are not exact in binary, so fields are compared within this
// margin.
constexpr double kMoney = 1e-9;

struct THandbookRow {
    // A pointer to member names the list without naming a data module. The cases are built before
    // RunCases sets the fixture up again, so a plain list pointer could belong to the module of an
    // earlier case; this one is resolved against DMM when the row is added.
    TkvtDataList *TDMM::*List;
    TCells Cells;
};

// The defaults describe a device that counts in sheets and has no minimum run. Units are numbered
// as for materials: 1 sheets, 2 running metres, 3 square metres; materials also use 4, square
// centimetres.
THandbookRow Device(int AID, int AType, int AUnits = 1, int AMethod = 1, int APriceBase = 1, double AMinListing = 0)
{
    return {&TDMM::kvtHB_DEVICES,
            {{"ID", AID}, {"PARENT_ID", AType}, {"UNITS_ID", AUnits}, {"CALC_METHOD_ID", AMethod},
             {"PRICE_BASE_ID", APriceBase}, {"MIN_LISTING", AMinListing}}};
}
// The height stays 0 for a roll, where the width alone limits the layout. DELETED must be written
// as false, because the cache skips a print area without that field.
THandbookRow Area(int ADevice, int AFormat, double AWidth, double AHeight = 0)
{
    return {&TDMM::kvtHB_PRINTAREA,
            {{"DEVICE_PAR_ID", ADevice}, {"FORMAT_PAR_ID", AFormat}, {"WIDTH", AWidth}, {"HEIGHT", AHeight},
             {"DELETED", false}}};
}
THandbookRow Format(int AID, double AWidth, double AHeight)
{
    return {&TDMM::kvtHB_FORMATS, {{"ID", AID}, {"WIDTH", AWidth}, {"HEIGHT", AHeight}}};
}
THandbookRow Material(int AID, int AUnits, double AFirst, double ARet, int ACurrency = 0, double AWidth = 0,
                      double AHeight = 0)
{
    return {&TDMM::kvtHB_STORAGE,
            {{"ID", AID}, {"UNITS_ID", AUnits}, {"FIRST_PRICE", AFirst}, {"RET_PRICE", ARet},
             {"CURRENCY_ID", ACurrency}, {"WIDTH", AWidth}, {"HEIGHT", AHeight}}};
}
THandbookRow Color(int AID, const char *AName) { return {&TDMM::kvtHB_ST_COLORS, {{"ID", AID}, {"NAME", AName}}}; }
// The lookup passes over price rows marked as deleted, so the mark is written out here instead of
// in each case.
THandbookRow Price(TkvtDataList *TDMM::*AList, TCells ACells)
{
    ACells.push_back({"DELETED", false});
    return {AList, std::move(ACells)};
}
THandbookRow SettingsRow(TCells ACells)
{
    ACells.push_back({"ID", 1});
    return {&TDMM::kvtHB_COMMON_SETTINGS, std::move(ACells)};
}

// One line of a case table: what is stored before the calculation and what must be found after it.
// Fields that Expected does not name go unchecked.
struct TComponentCase {
    const char *Name;
    std::vector<THandbookRow> Handbooks;
    TCells Component;
    int Quantity;
    std::vector<std::pair<const char *, double>> Expected;
    // A component of the same item with ID 21, stored as an earlier calculation left it.
    TCells Sibling = {};
    // Whether the print is told to have no price: 1 yes, 0 no, -1 not looked at.
    int NoPrice = -1;
};

class Component : public TCalcFixture {
protected:
    // Cases share the IDs 1, 10 and 20 and many handbook IDs, so each starts from an empty
    // fixture. The handbooks and the sibling must be stored before the calculation, which reads
    // them. CalcComponent runs for ID 20 alone, so component 21 is never recalculated and its run
    // and material reach component 20 just as the case gave them.
    void RunCases(const std::vector<TComponentCase> &ACases)
    {
        for (const TComponentCase &c : ACases) {
            SCOPED_TRACE(c.Name);
            TearDown();
            SetUp();
            for (const THandbookRow &row : c.Handbooks)
                AddRow(DMM->*row.List, row.Cells);
            FTab.OrderID = 1;
            AddRow(Orders(), {{"ID", 1}});
            AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", c.Quantity}});
            if (!c.Sibling.empty()) {
                TCells sibling = c.Sibling;
                sibling.push_back({"ID", 21});
                sibling.push_back({"PARENT_ID", 10});
                AddRow(Comps(), sibling);
            }
            TCells component = c.Component;
            component.push_back({"ID", 20});
            component.push_back({"PARENT_ID", 10});
            const TkvtDataRecord *row = AddRow(Comps(), component);
            CalcComponent(&FTab, 20);
            for (const auto &[field, value] : c.Expected) {
                SCOPED_TRACE(field);
                const double actual = F(row, field);
                EXPECT_TRUE(std::isfinite(actual));
                EXPECT_NEAR(actual, value, kMoney);
            }
            if (c.NoPrice >= 0)
                EXPECT_EQ(PrintHasNoPrice(row), c.NoPrice == 1);
        }
    }
};

// A 90 x 50 piece with margin 2 of work type 1 on device 1 (digital), print area 310 x 440.
TCells SheetPiece(TCells AExtra = {})
{
    // The margin counts on both sides, so the piece takes 94 x 54: 310 / 94 gives 3 across, 440 /
    // 54 gives 8 down, 24 a sheet. 1000 pieces then need 41.7, rounded up to 42 sheets, the run
    // behind many expected costs below.
    TCells cells = {{"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1}, {"LAY_WIDTH", 90.0}, {"LAY_HEIGHT", 50.0},
                    {"LAY_MARGINS", 2.0}};
    // The extra cells must come last to override the defaults, as WORK_TYPE_ID 8 and LAY_MARGINS
    // 200 do.
    cells.insert(cells.end(), AExtra.begin(), AExtra.end());
    return cells;
}
// A 300 x 200 piece of work type 3 on device 2 (wide), a 1000 mm roll.
TCells RollPiece(TCells AExtra = {})
{
    // Ten pieces lie 3 across a 1000 mm roll in 4 rows of 200 mm: 0.8 m of roll for 0.6 m2 of
    // print.
    TCells cells = {{"WORK_TYPE_ID", 3}, {"DEVICE_ID", 2}, {"LAY_WIDTH", 300.0}, {"LAY_HEIGHT", 200.0}};
    cells.insert(cells.end(), AExtra.begin(), AExtra.end());
    return cells;
}

// A piece is turned only if more then fit. Turned, 54 x 94 gives 5 * 4 = 20 against 24, so the
// first stays; the 50 x 90 piece starts at 20, is turned for 24, and its LAY_WIDTH and LAY_HEIGHT
// are swapped in the row. Margins of 200 make a 10 mm piece 410 wide, past 310, so none fit and
// the run must be 0, not a division by zero. The cut length 296 is the perimeter 2 * (94 + 54).
TEST_F(Component, Layouts)
{
    // A material in square centimetres turns the run into an area: 9.4 * 5.4 * 1000 = 50760, with
    // 24 a sheet still reported. LISTING_FL keeps the entered run, so 77 replaces 42 and carries
    // on into the area and the material.
    const THandbookRow digital = Device(1, 1);
    const THandbookRow digitalArea = Area(1, 0, 310, 440);
    // On a roll, turning is judged by length: 200 x 300 fits 5 across in 2 rows, 0.6 m instead of
    // 0.8 m, so the piece is turned. A 1200 x 1100 piece is too wide either way, and its counts
    // and costs must all be 0. ONE_LAY_FL lays out one piece whatever the quantity: 0.2 m and 0.06
    // m2.
    const THandbookRow wide = Device(2, 3, 2);
    const THandbookRow roll = Area(2, 0, 1000);
    // In multi-page work COMP_INFO_MPAGE_3 is the part of a sheet that one item takes: 16 / 48 =
    // 1/3, so 1000 items need 334 sheets; printing both sides halves it to 1/6 and 167. A 640 x
    // 900 material sheet yields four of 320 x 450, so 42 sheets and 6 extra need 48 / 4 = 12. A
    // crucible holding 3 pieces runs 334 times for 1000. Embossing strikes each piece once per
    // ink, 2 * 100 hits, and uses 100 * (50 + 2 * 5) mm = 6 m.
    RunCases({
        {"SheetThreeByEight", {digital, digitalArea}, SheetPiece(), 1000,
         {{"COMP_INFO_HORCNT", 3}, {"COMP_INFO_VERCNT", 8}, {"COMP_INFO_ON_SHEET", 24}, {"LISTING", 42},
          {"COMP_INFO_TOTAL_ITEMS", 1008}, {"COMP_INFO_MATERIAL", 42}, {"CUT_CONTOUR_LENGTH", 296}}},
        {"SheetTurningWouldGiveFewer", {digital, digitalArea}, SheetPiece({{"AUTO_ORIENT_FL", true}}), 1000,
         {{"LAY_WIDTH", 90}, {"LAY_HEIGHT", 50}, {"COMP_INFO_HORCNT", 3}, {"COMP_INFO_VERCNT", 8}}},
        {"SheetTurnedForMore",
         {digital, digitalArea},
         {{"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1}, {"LAY_WIDTH", 50.0}, {"LAY_HEIGHT", 90.0}, {"LAY_MARGINS", 2.0},
          {"AUTO_ORIENT_FL", true}},
         1000,
         {{"LAY_WIDTH", 90}, {"LAY_HEIGHT", 50}, {"COMP_INFO_HORCNT", 3}, {"COMP_INFO_VERCNT", 8}, {"LISTING", 42}}},
        {"SheetPieceLargerThanArea",
         {digital, digitalArea},
         {{"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1}, {"LAY_WIDTH", 10.0}, {"LAY_HEIGHT", 10.0}, {"LAY_MARGINS", 200.0}},
         1000,
         {{"COMP_INFO_HORCNT", 0}, {"COMP_INFO_VERCNT", 1}, {"COMP_INFO_ON_SHEET", 0}, {"LISTING", 0}}},
        {"SheetSquareCentimetres", {digital, digitalArea, Material(5, 4, 0, 0)},
         SheetPiece({{"WORK_TYPE_ID", 8}, {"MATERIAL_ID", 5}}), 1000,
         {{"COMP_INFO_PR_AREA", 50760}, {"LISTING", 50760}, {"COMP_INFO_TOTAL_ITEMS", 1000},
          {"COMP_INFO_ON_SHEET", 24}}},
        {"SheetInRunningMetresHasNoRun", {digital, digitalArea, Material(5, 2, 0, 0)},
         SheetPiece({{"MATERIAL_ID", 5}}), 1000, {{"LISTING", 0}, {"COMP_INFO_TOTAL_ITEMS", 0}}},
        {"MultiPageOneSided", {digital, digitalArea, Color(4, "4+0")},
         SheetPiece({{"WORK_TYPE_ID", 2}, {"IMPOS_ID", 1}, {"IMPOS_PAGE_CNT", 16}, {"COLOR_ID", 4}}), 1000,
         {{"COMP_INFO_MPAGE_1", 16}, {"COMP_INFO_MPAGE_2", 48}, {"COMP_INFO_MPAGE_3", 1.0 / 3}, {"LISTING", 334}}},
        {"MultiPageTwoSided", {digital, digitalArea, Color(8, "4+4")},
         SheetPiece({{"WORK_TYPE_ID", 2}, {"IMPOS_ID", 1}, {"IMPOS_PAGE_CNT", 16}, {"COLOR_ID", 8}}), 1000,
         {{"COMP_INFO_MPAGE_3", 1.0 / 6}, {"LISTING", 167}}},
        {"MultiPageImposedTwice", {digital, digitalArea},
         SheetPiece({{"WORK_TYPE_ID", 2}, {"IMPOS_ID", 2}, {"IMPOS_PAGE_CNT", 16}}), 1000,
         {{"COMP_INFO_MPAGE_1", 4}, {"COMP_INFO_MPAGE_2", 12}, {"COMP_INFO_MPAGE_3", 1.0 / 3}, {"LISTING", 334}}},
        {"MultiPageWithoutPages", {digital, digitalArea},
         SheetPiece({{"WORK_TYPE_ID", 2}, {"IMPOS_ID", 1}, {"IMPOS_PAGE_CNT", 0}}), 1000,
         {{"COMP_INFO_MPAGE_1", 0}, {"COMP_INFO_MPAGE_3", 0}, {"LISTING", 42}}},
        {"ManualRun", {digital, digitalArea}, SheetPiece({{"LISTING_FL", true}, {"LISTING", 77.0}}), 1000,
         {{"LISTING", 77}, {"COMP_INFO_PR_AREA", 77}, {"COMP_INFO_MATERIAL", 77}}},
        {"ManualCutLength", {digital, digitalArea},
         SheetPiece({{"CUT_CONTOUR_LENGTH_FL", true}, {"CUT_CONTOUR_LENGTH", 12.5}}), 1000,
         {{"CUT_CONTOUR_LENGTH", 12.5}}},
        {"MaterialSheetsPerFormatSheet",
         {digital, Area(1, 10, 310, 440), Format(10, 320, 450), Material(100, 1, 0, 0, 0, 640, 900)},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"MATERIAL_ID", 100}, {"ADJUST_LISTING_TH", 6.0}}), 1000,
         {{"COMP_INFO_MATERIAL", 12}}},
        {"MaterialWithoutFormatSize", {digital, digitalArea}, SheetPiece({{"ADJUST_LISTING_TH", 6.0}}), 1000,
         {{"COMP_INFO_MATERIAL", 48}}},
        {"RollStraight", {wide, roll}, RollPiece(), 10,
         {{"COMP_INFO_HORCNT", 3}, {"COMP_INFO_VERCNT", 4}, {"COMP_INFO_ON_SHEET", 10}, {"COMP_INFO_PR_AREA", 0.6},
          {"COMP_INFO_MATERIAL", 0.8}, {"LISTING", 0.8}, {"COMP_INFO_TOTAL_ITEMS", 10}}},
        {"RollTurnedWhenShorter", {wide, roll}, RollPiece({{"AUTO_ORIENT_FL", true}}), 10,
         {{"LAY_WIDTH", 200}, {"LAY_HEIGHT", 300}, {"COMP_INFO_HORCNT", 5}, {"COMP_INFO_VERCNT", 2},
          {"COMP_INFO_MATERIAL", 0.6}}},
        {"RollPieceWiderThanRoll", {wide, roll, Material(7, 3, 5, 8)},
         {{"WORK_TYPE_ID", 3}, {"DEVICE_ID", 2}, {"LAY_WIDTH", 1200.0}, {"LAY_HEIGHT", 1100.0},
          {"AUTO_ORIENT_FL", true}, {"MATERIAL_ID", 7}},
         10,
         {{"COMP_INFO_HORCNT", 0}, {"COMP_INFO_VERCNT", 0}, {"COMP_INFO_PR_AREA", 0}, {"COMP_INFO_MATERIAL", 0},
          {"LISTING", 0}, {"COMP_INFO_ON_SHEET", 0}, {"FIRST_MAT_COST", 0}, {"RET_MAT_COST", 0}}},
        {"RollWithoutQuantity", {wide, roll}, RollPiece({{"AUTO_ORIENT_FL", true}}), 0,
         {{"COMP_INFO_HORCNT", 0}, {"COMP_INFO_VERCNT", 0}, {"COMP_INFO_MATERIAL", 0}, {"LISTING", 0}}},
        {"RollOneLay", {wide, roll}, RollPiece({{"ONE_LAY_FL", true}}), 10,
         {{"COMP_INFO_HORCNT", 1}, {"COMP_INFO_VERCNT", 1}, {"COMP_INFO_PR_AREA", 0.06}, {"COMP_INFO_MATERIAL", 0.2}}},
        {"RollAreaKeepsThreeDecimals",
         {Device(3, 3, 3), Area(3, 0, 1000)},
         {{"WORK_TYPE_ID", 3}, {"DEVICE_ID", 3}, {"LAY_WIDTH", 669.0}, {"LAY_HEIGHT", 1000.0}},
         3,
         {{"COMP_INFO_PR_AREA", 2.007}, {"COMP_INFO_MATERIAL", 2.007}}},
        {"CrucibleRuns", {Device(9, 18)}, {{"DEVICE_ID", 9}, {"CRUCIBLE_RATIO", 3.0}}, 1000,
         {{"LISTING", 334}, {"COMP_INFO_TOTAL_ITEMS", 1002}}},
        {"CrucibleWithoutRatio", {Device(9, 18)}, {{"DEVICE_ID", 9}}, 1000,
         {{"LISTING", 0}, {"COMP_INFO_TOTAL_ITEMS", 0}}},
        {"EmbossingHits", {Device(21, 21), Color(20, "2+0")},
         {{"DEVICE_ID", 21}, {"COLOR_ID", 20}, {"LAY_HEIGHT", 50.0}, {"LAY_MARGINS", 5.0}}, 100,
         {{"LISTING", 200}, {"COMP_INFO_MATERIAL", 6}, {"COMP_INFO_HORCNT", 1}, {"COMP_INFO_TOTAL_ITEMS", 100}}},
        {"EmbossingManualRun", {Device(21, 21)}, {{"DEVICE_ID", 21}, {"LISTING_FL", true}, {"LISTING", 30.0}}, 100,
         {{"LISTING", 30}, {"COMP_INFO_MATERIAL", 30}}},
    });
}

// The cost is price times currency rate times amount: 2 * 90 * 10 = 1800 with the rate of the
// settings, 2 * 94.51 * 10 = 1890.2 with the default euro rate. Material supplied by the
// contractor costs 0, but its amount is still reported. Work type 10 printed on both sides doubles
// the cost: 12.5 * 10 * 2 = 250.
TEST_F(Component, MaterialCosts)
{
    const THandbookRow digital = Device(1, 1);
    const THandbookRow area = Area(1, 10, 310, 440);
    const THandbookRow format = Format(10, 320, 450);
    const TCells sheet = SheetPiece({{"PRINTFORMAT_ID", 10}, {"MATERIAL_ID", 100}});
    // A price is converted to the unit the device counts in. For a device in running metres, 2 per
    // m2 on a 1.5 m wide roll becomes 3 per metre, times 0.8 m; for one in square metres, 2 per
    // metre of a 0.5 m wide roll becomes 4 per m2, times 0.6 m2. Goods use no layout: 10 items at
    // a ratio of 2 sell 20 units, unless SALES_QUANTITY_FL keeps the entered 3.
    RunCases({
        {"OwnDollarRate",
         {SettingsRow({{"CUSTOM_DOLL_FL", true}, {"CUSTOM_DOLL_RATE", 90.0}}), digital, area, format,
          Material(100, 1, 2, 3, kCurrencyDollar, 640, 900)},
         sheet, 1000, {{"FIRST_MAT_COST", 1800}, {"RET_MAT_COST", 2700}}},
        {"DefaultEuroRate", {digital, area, format, Material(100, 1, 2, 3, kCurrencyEuro, 640, 900)}, sheet, 1000,
         {{"FIRST_MAT_COST", 1890.2}, {"RET_MAT_COST", 2835.3}}},
        {"SuppliedByContractor", {digital, area, format, Material(100, 1, 12.5, 20, 0, 640, 900)},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"MATERIAL_ID", 100}, {"MATERIAL_CONTRA_FL", true}}), 1000,
         {{"FIRST_MAT_COST", 0}, {"RET_MAT_COST", 0}, {"COMP_INFO_MATERIAL", 10}}},
        {"WorkType10TwoSidedDoubled",
         {digital, area, format, Material(100, 1, 12.5, 20, 0, 640, 900), Color(11, "1+1")},
         SheetPiece({{"WORK_TYPE_ID", 10}, {"PRINTFORMAT_ID", 10}, {"MATERIAL_ID", 100}, {"COLOR_ID", 11}}), 1000,
         {{"FIRST_MAT_COST", 250}, {"RET_MAT_COST", 400}}},
        {"WorkType8ForeignPerSquareCentimetres", {digital, Area(1, 0, 310, 440), Material(5, 4, 2, 3.5, kCurrencyEuro)},
         SheetPiece({{"WORK_TYPE_ID", 8}, {"MATERIAL_ID", 5}}), 1000,
         {{"FIRST_MAT_COST", 94.51 * 2 / 10000 * 50760}, {"RET_MAT_COST", 94.51 * 3.5 / 10000 * 50760}}},
        {"WorkType8ForeignRunningMetresBySides",
         {digital, Area(1, 0, 310, 440), Material(5, 2, 2, 3, kCurrencyEuro, 1000, 500)},
         SheetPiece({{"WORK_TYPE_ID", 8}, {"MATERIAL_ID", 5}, {"ADJUST_LISTING_TH", 10.0}}), 1000,
         {{"FIRST_MAT_COST", 94.51 * 2 / 5000 * 10}, {"RET_MAT_COST", 94.51 * 3 / 5000 * 10}}},
        {"RollSquareMetresOnRunningMetreDevice", {Device(2, 3, 2), Area(2, 0, 1000), Material(7, 3, 2, 4, 0, 1500)},
         RollPiece({{"MATERIAL_ID", 7}}), 10, {{"FIRST_MAT_COST", 3 * 0.8}, {"RET_MAT_COST", 6 * 0.8}}},
        {"RollRunningMetresOnSquareMetreDevice", {Device(2, 3, 3), Area(2, 0, 1000), Material(7, 2, 2, 4, 0, 500)},
         RollPiece({{"MATERIAL_ID", 7}}), 10, {{"FIRST_MAT_COST", 4 * 0.6}, {"RET_MAT_COST", 8 * 0.6}}},
        // The engraver counts a material kept in square centimetres by the pieces' area, one kept in
        // sheets by the sheets the pieces are laid out on (24 a sheet, 42 sheets).
        {"EngravedSquareCentimetres", {Device(1, 12), area, Material(100, 4, 0.35, 0.9)},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"MATERIAL_ID", 100}}), 1000,
         {{"COMP_INFO_MATERIAL", 50760}, {"FIRST_MAT_COST", 0.35 * 50760}, {"RET_MAT_COST", 0.9 * 50760}}},
        {"EngravedSheets", {Device(1, 12), area, format, Material(100, 1, 14, 28, 0, 320, 450)},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"MATERIAL_ID", 100}}), 1000,
         {{"COMP_INFO_MATERIAL", 42}, {"FIRST_MAT_COST", 14 * 42}, {"RET_MAT_COST", 28 * 42}}},
        {"GoodsSoldByRatio", {Material(7, 1, 2, 5)},
         {{"COMP_TYPE_ID", 5}, {"MATERIAL_ID", 7}, {"SALES_RATIO", 2.0}}, 10,
         {{"SALES_QUANTITY", 20}, {"FIRST_MAT_COST", 40}, {"RET_MAT_COST", 100}}},
        {"GoodsSoldByCount", {Material(7, 1, 2, 5)},
         {{"COMP_TYPE_ID", 5}, {"MATERIAL_ID", 7}, {"SALES_QUANTITY_FL", true}, {"SALES_QUANTITY", 3.0}}, 10,
         {{"SALES_QUANTITY", 3}, {"RET_MAT_COST", 15}}},
    });
}

// The cost is the run times a price put together from the price rows. "4+1" adds the rows of base
// colours 1 and 2, 10 + 3 for each of 42 sheets. "1+1" on price base 2 is looked up by its 84
// printed sides, which lands on break 50 rather than 1 or 100, and the 4 found there is charged
// for both sides. "4+4" multiplies 10 by the row's side factor 1.6.
TEST_F(Component, PrintCosts)
{
    const THandbookRow area = Area(1, 10, 310, 440);
    const auto digitalRow = [](int ABaseColor, int AListing, double AFirst, double ARet, TCells AExtra = {}) {
        TCells cells = {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"BASE_COLORF_ID", ABaseColor},
                        {"LISTING", AListing}, {"FIRST_PRICE", AFirst}, {"RET_PRICE", ARet}};
        cells.insert(cells.end(), AExtra.begin(), AExtra.end());
        return Price(&TDMM::kvtHB_PRICE_1_DIGITAL, cells);
    };
    // COLOR_ID 4 is just a key: each case stores its own scheme name under it, so the same piece
    // can be printed on one side or on both.
    const TCells sheet = SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}});
    // The minimum run changes the charge and not the run: 42 sheets cost 100 * 10 = 1000 while
    // LISTING stays 42, and an empty run is not raised at all. UV colour 139 costs 2 * 10 + 3 = 23
    // a sheet, and riso colour 270 costs 1 + 2 * 2 = 5. Silk screen chooses its price column by
    // ink count, so "2+1" reads COLOR_3. The engraver's factor acts on RET_PRINT_COST alone: 20 *
    // 8 * 3 = 480 against 20 * 5 = 100. The cutter takes the price row of its own material and
    // skips that of material 8.
    RunCases({
        {"FourPlusOneFrontAndBack",
         {Device(1, 1), area, Color(4, "4+1"), digitalRow(1, 1, 10, 20),
          digitalRow(2, 1, 3, 5, {{"CURRENCY_ID", kCurrencyEuro}})},
         sheet, 1000, {{"FIRST_PRINT_COST", 42 * 13}, {"RET_PRINT_COST", 42 * 25}}},
        {"OneAndOneOnPriceBase2",
         {Device(1, 1, 1, 1, 2), area, Color(4, "1+1"), digitalRow(2, 50, 4, 6), digitalRow(2, 100, 3, 5),
          digitalRow(2, 1, 9, 9)},
         sheet, 1000, {{"FIRST_PRINT_COST", 42 * 4 * 2}, {"RET_PRINT_COST", 42 * 6 * 2}}},
        {"TwoSidedByRowFactor",
         {Device(1, 1), area, Color(4, "4+4"), digitalRow(1, 1, 10, 20, {{"RET_PRICE_DSIDE", 1.6}})},
         sheet, 1000, {{"FIRST_PRINT_COST", 42 * 16}, {"RET_PRINT_COST", 42 * 32}}},
        {"DollarRow",
         {Device(1, 1), area, Color(4, "4+0"), digitalRow(1, 1, 1, 2, {{"CURRENCY_ID", kCurrencyDollar}})},
         sheet, 1000, {{"FIRST_PRINT_COST", 80.72 * 42}, {"RET_PRINT_COST", 80.72 * 2 * 42}}},
        {"DelayedPrinting",
         {Device(1, 1), area, Color(4, "4+0"), digitalRow(1, 1, 10, 20), Material(100, 1, 1, 2)},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}, {"MATERIAL_ID", 100}, {"DELAYED_PRINTING_FL", true}}),
         1000, {{"FIRST_PRINT_COST", 0}, {"RET_PRINT_COST", 0}, {"RET_MAT_COST", 84}}},
        {"MinimumRun",
         {Device(1, 1, 1, 1, 1, 100), area, Color(4, "4+0"), digitalRow(1, 1, 30, 50), digitalRow(1, 100, 10, 18)},
         sheet, 1000, {{"FIRST_PRINT_COST", 1000}, {"RET_PRINT_COST", 1800}, {"LISTING", 42}}},
        {"MinimumWithoutRun",
         {Device(1, 1, 1, 1, 1, 100), area, Color(4, "4+0"), digitalRow(1, 1, 30, 50)},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}, {"LAY_MARGINS", 200.0}}), 1000,
         {{"FIRST_PRINT_COST", 0}, {"RET_PRINT_COST", 0}}},
        {"WithoutColourNoPrice", {Device(1, 1), area, digitalRow(1, 1, 30, 50)}, SheetPiece({{"PRINTFORMAT_ID", 10}}),
         1000, {{"FIRST_PRINT_COST", 0}}},
        {"UVColourAndWhite",
         {Device(1, 8), area,
          Price(&TDMM::kvtHB_PRICE_7_UV, {{"DEVICE_PAR_ID", 1}, {"PRINT_SQUARE", 0}, {"FIRST_PRICE", 10.0},
                                          {"FIRST_PRICE_WHITE", 3.0}, {"FIRST_PRICE_GLOSSY", 100.0},
                                          {"RET_PRICE", 20.0}, {"RET_PRICE_WHITE", 6.0}, {"RET_PRICE_GLOSSY", 200.0}})},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 139}}), 1000,
         {{"FIRST_PRINT_COST", 42 * 23}, {"RET_PRINT_COST", 42 * 46}}},
        {"RisoBlackAndTwoColours",
         {Device(1, 7), area,
          Price(&TDMM::kvtHB_PRICE_6_RISO, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"LISTING", 0},
                                            {"FIRST_PRICE_BW", 1.0}, {"FIRST_PRICE_COLOR", 2.0},
                                            {"RET_PRICE_BW", 3.0}, {"RET_PRICE_COLOR", 4.0}})},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 270}}), 1000,
         {{"FIRST_PRINT_COST", 42 * 5}, {"RET_PRINT_COST", 42 * 11}}},
        {"SilkByInks",
         {Device(1, 4), area, Color(5, "2+1"),
          Price(&TDMM::kvtHB_PRICE_3_SILK, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"LISTING", 0},
                                            {"FIRST_PRICE_COLOR_3", 7.0}, {"RET_PRICE_COLOR_3", 9.0}})},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 5}}), 1000,
         {{"FIRST_PRINT_COST", 42 * 7}, {"RET_PRINT_COST", 42 * 9}}},
        {"EngravingByAreaAndFactor",
         {Device(1, 12), area,
          Price(&TDMM::kvtHB_PRICE_9_GRAVER, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"AREA_SQUARE", 0},
                                             {"FIRST_PRICE", 5.0}, {"RET_PRICE", 8.0}})},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"LISTING_FL", true}, {"LISTING", 2.0}, {"PRICEKOEFF_ID", 3}}), 10,
         {{"COMP_INFO_PR_AREA", 20}, {"FIRST_PRINT_COST", 100}, {"RET_PRINT_COST", 480}}},
        {"CutterByLengthAndMaterial",
         {Device(1, 16, 2, 4), Area(1, 0, 1000),
          Price(&TDMM::kvtHB_PRICE_11_CUTTER, {{"DEVICE_PAR_ID", 1}, {"MATERIAL_ID", 8}, {"CUT_LENGTH", 0},
                                               {"FIRST_PRICE", 50.0}, {"RET_PRICE", 60.0}}),
          Price(&TDMM::kvtHB_PRICE_11_CUTTER, {{"DEVICE_PAR_ID", 1}, {"MATERIAL_ID", 7}, {"CUT_LENGTH", 0},
                                               {"FIRST_PRICE", 2.0}, {"RET_PRICE", 3.0}})},
         {{"WORK_TYPE_ID", 3}, {"DEVICE_ID", 1}, {"MATERIAL_ID", 7}, {"LAY_WIDTH", 100.0}, {"LAY_HEIGHT", 100.0}}, 10,
         {{"COMP_INFO_PR_AREA", 4}, {"FIRST_PRINT_COST", 8}, {"RET_PRINT_COST", 12}}},
        {"CrucibleByRun",
         {Device(9, 18),
          Price(&TDMM::kvtHB_PRICE_12_CRUCIBLE, {{"DEVICE_PAR_ID", 9}, {"LISTING", 100}, {"FIRST_PRICE", 1.5},
                                                 {"RET_PRICE", 2.5}})},
         {{"DEVICE_ID", 9}, {"CRUCIBLE_RATIO", 3.0}}, 1000,
         {{"FIRST_PRINT_COST", 334 * 1.5}, {"RET_PRINT_COST", 334 * 2.5}}},
        {"EmbossingByHits",
         {Device(21, 21), Color(20, "2+0"),
          Price(&TDMM::kvtHB_PRICE_10_EMBOSS, {{"DEVICE_PAR_ID", 21}, {"FORMAT_PAR_ID", 0}, {"QUANTITY", 50},
                                               {"FIRST_PRICE_HIT_2", 0.5}, {"RET_PRICE_HIT_2", 1.0}})},
         {{"DEVICE_ID", 21}, {"COLOR_ID", 20}}, 100, {{"FIRST_PRINT_COST", 100}, {"RET_PRINT_COST", 200}}},
        {"ContractorWork", {}, {{"COMP_TYPE_ID", 6}, {"FIRST_CONTRA_COST", 300.0}, {"RET_CONTRA_COST", 450.0}}, 10,
         {{"FIRST_PRINT_COST", 300}, {"RET_PRINT_COST", 450}}},
    });
}

// A print that its device's price list gives no price, as the silk screen on a format it has no
// row for, is told so; one priced, one without anything to print and a contractor's work are not.
TEST_F(Component, PrintWithoutAPriceIsTold)
{
    const THandbookRow area = Area(1, 10, 310, 440);
    // The row covers format 11 while the first piece is on format 10, so there are 42 sheets to
    // print and no price for them. Two later cases also cost 0 but have nothing to print now, so
    // PrintHasNoPrice must tell the reason for a zero and not just the zero.
    const THandbookRow silkRow =
        Price(&TDMM::kvtHB_PRICE_3_SILK, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 11}, {"LISTING", 0},
                                          {"FIRST_PRICE_COLOR_1", 7.0}, {"RET_PRICE_COLOR_1", 9.0}});
    RunCases({
        {"SilkOnAFormatWithoutARow", {Device(1, 4), area, Color(5, "1+0"), silkRow},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 5}}), 1000, {{"RET_PRINT_COST", 0}}, {}, 1},
        {"SilkOnItsFormat", {Device(1, 4), Area(1, 11, 310, 440), Color(5, "1+0"), silkRow},
         SheetPiece({{"PRINTFORMAT_ID", 11}, {"COLOR_ID", 5}}), 1000, {{"RET_PRINT_COST", 42 * 9}}, {}, 0},
        {"NothingToPrint", {Device(1, 4), area, silkRow}, SheetPiece({{"PRINTFORMAT_ID", 10}}), 1000,
         {{"RET_PRINT_COST", 0}}, {}, 0},
        {"PrintingLater", {Device(1, 4), area, Color(5, "1+0"), silkRow},
         SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", 5}, {"DELAYED_PRINTING_FL", true}}), 1000,
         {{"RET_PRINT_COST", 0}}, {}, 0},
        {"ContractorWork", {}, {{"COMP_TYPE_ID", 6}, {"RET_CONTRA_COST", 450.0}}, 10, {{"RET_PRINT_COST", 450}}, {}, 0},
    });
}

// Laminating (device 7) and thermo-press (device 8) follow component 21, which printed 42 sheets
// of the 320 x 450 format; the laminator's print area is as wide as the case says.
TEST_F(Component, ParentStep)
{
    const THandbookRow format = Format(10, 320, 450);
    const THandbookRow laminator = Device(7, 20);
    const THandbookRow lamination = Price(&TDMM::kvtHB_PRICE_13_LAMIN, {{"DEVICE_PAR_ID", 7}, {"FORMAT_PAR_ID", 10},
                                                                       {"LISTING", 0}, {"FIRST_PRICE_1", 10.0},
                                                                       {"RET_PRICE_1", 20.0}});
    const THandbookRow oneColour = Color(1, "1+0");
    const auto laminated = [](TCells AExtra = {}) {
        TCells cells = {{"DEVICE_ID", 7}, {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 1}, {"PARENTCOMP_ID", 21}};
        cells.insert(cells.end(), AExtra.begin(), AExtra.end());
        return cells;
    };
    // The parent's run of 42 and its material of 10 differ on purpose: a step that read the wrong
    // field would show it.
    const auto parent = [](int AWorkType, int ADeviceType = 1) {
        return TCells{{"WORK_TYPE_ID", AWorkType}, {"DEVICE_TYPE_ID", ADeviceType}, {"PRINTFORMAT_ID", 10},
                      {"LISTING", 42.0}, {"COMP_INFO_MATERIAL", 10.0}};
    };
    // One side of the sheet must fit across the laminator; the other runs lengthwise with 20 mm
    // added. At 330 wide, 320 goes across and each sheet takes 0.47 m. At 450 the longer side fits
    // across, which leaves 0.34 m. At 300 neither fits, and the run is 0.
    const std::vector<THandbookRow> handbooks330 = {format, laminator, Area(7, 10, 330), lamination, oneColour};
    // The parent's work type and device type decide what is passed on. Work types 1 and 5 from a
    // sheet device give a length per sheet; work type 2 on device type 9, and work type 3, hand
    // over the run of 42 as it is; work type 4 gives nothing. Without PARENTCOMP_ID component 21
    // is ignored although it is stored.
    RunCases({
        {"AreaBetweenTheSides", handbooks330, laminated(), 1000,
         {{"LISTING", 42 * 0.47}, {"COMP_INFO_MATERIAL", 42 * 0.47}, {"FIRST_PRINT_COST", 10 * 42 * 0.47},
          {"RET_PRINT_COST", 20 * 42 * 0.47}},
         parent(1)},
        {"AreaCoversBothSides", {format, laminator, Area(7, 10, 450), lamination, oneColour}, laminated(), 1000,
         {{"LISTING", 42 * 0.34}, {"FIRST_PRINT_COST", 10 * 42 * 0.34}}, parent(5)},
        {"AreaNarrowerThanTheSheet", {format, laminator, Area(7, 10, 300), lamination, oneColour}, laminated(), 1000,
         {{"LISTING", 0}, {"FIRST_PRINT_COST", 0}, {"RET_PRINT_COST", 0}}, parent(10)},
        {"SheetsOfARollDevice", handbooks330, laminated(), 1000, {{"LISTING", 42}, {"RET_PRINT_COST", 20 * 42}},
         parent(2, 9)},
        {"RollParentGivesItsRun", handbooks330, laminated(), 1000, {{"LISTING", 42}}, parent(3)},
        {"OtherWorkGivesNoRun", handbooks330, laminated(), 1000, {{"LISTING", 0}, {"FIRST_PRINT_COST", 0}},
         parent(4)},
        {"ManualRun", handbooks330, laminated({{"LISTING_FL", true}, {"LISTING", 7.0}}), 1000,
         {{"LISTING", 7}, {"COMP_INFO_MATERIAL", 7}, {"FIRST_PRINT_COST", 70}}, parent(1)},
        {"WithoutParent", handbooks330, {{"DEVICE_ID", 7}, {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 1}}, 1000,
         {{"LISTING", 0}, {"COMP_INFO_MATERIAL", 0}}, parent(1)},
        {"ThermoPress",
         {Device(8, 19), Price(&TDMM::kvtHB_PRICE_14_TPRESS, {{"DEVICE_PAR_ID", 8}, {"LISTING", 40},
                                                              {"FIRST_PRICE_1", 3.0}, {"RET_PRICE_1", 4.0}})},
         {{"DEVICE_ID", 8}, {"PARENTCOMP_ID", 21}}, 1000,
         {{"LISTING", 42}, {"FIRST_PRINT_COST", 3 * 42}, {"RET_PRINT_COST", 4 * 42}}, parent(7)},
    });
}

// Colour (1), white (10) and gloss (100) prices, so the combined price spells the factors.
TEST_F(Component, UVAndSublimationColourTable)
{
    struct TCase {
        int ColorID;
        double Factors;
    };
    // Read Factors by digit: ones are colour, tens white, hundreds gloss. Thus 139 with 12 is two
    // colour layers and one white, 12 a sheet, 42 * 12 in all. IDs 128 and 192 lie just outside
    // the priced range and 134 within it; all three must cost 0.
    const TCase cases[] = {{129, 1},   {136, 1},   {130, 10},  {144, 10},  {131, 11},  {152, 11},  {132, 100},
                           {160, 100}, {133, 101}, {168, 101}, {135, 111}, {184, 111}, {137, 2},   {139, 12},
                           {153, 12},  {146, 20},  {147, 21},  {154, 21},  {155, 22},  {159, 122}, {187, 122},
                           {164, 200}, {165, 201}, {172, 201}, {182, 220}, {183, 221}, {190, 221}, {191, 222},
                           {134, 0},   {128, 0},   {192, 0}};
    const TCells prices = {{"PRINT_SQUARE", 0},         {"FIRST_PRICE", 1.0},      {"FIRST_PRICE_WHITE", 10.0},
                           {"FIRST_PRICE_GLOSSY", 100.0}, {"RET_PRICE", 2.0},       {"RET_PRICE_WHITE", 20.0},
                           {"RET_PRICE_GLOSSY", 200.0}};
    const auto row = [&prices](TkvtDataList *TDMM::*AList, TCells ASelectors) {
        ASelectors.insert(ASelectors.end(), prices.begin(), prices.end());
        return Price(AList, ASelectors);
    };
    // The sublimation row of another format has a higher break: only the format keeps it out.
    const THandbookRow otherFormat = Price(&TDMM::kvtHB_PRICE_8_SUBLIM, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 11},
                                                                        {"PRINT_SQUARE", 10}, {"FIRST_PRICE", 1000.0},
                                                                        {"RET_PRICE", 1000.0}});
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.ColorID);
        const std::vector<std::pair<const char *, double>> expected = {{"FIRST_PRINT_COST", 42 * c.Factors},
                                                                       {"RET_PRINT_COST", 84 * c.Factors}};
        const TCells piece = SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", c.ColorID}});
        // The same factors hold for both device types, but the UV row names no format, while
        // sublimation rows are told apart by it.
        RunCases({
            {"UV", {Device(1, 8), Area(1, 10, 310, 440), row(&TDMM::kvtHB_PRICE_7_UV, {{"DEVICE_PAR_ID", 1}})}, piece,
             1000, expected},
            {"Sublimation",
             {Device(1, 10), Area(1, 10, 310, 440), otherFormat,
              row(&TDMM::kvtHB_PRICE_8_SUBLIM, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}})},
             piece, 1000, expected},
        });
    }
}

// Black-and-white (1) and colour (10) prices.
TEST_F(Component, RisoColourTable)
{
    struct TCase {
        int ColorID;
        double Factors;
    };
    // Tens are colour and ones black, so 270 with 21 costs 2 * 10 + 1 a sheet. 129 has a price for
    // UV and sublimation but must not get one here.
    const TCase cases[] = {{258, 10}, {264, 10}, {260, 1},  {272, 1},  {262, 11}, {268, 11}, {274, 11}, {280, 11},
                           {266, 20}, {270, 21}, {282, 21}, {276, 2},  {278, 12}, {284, 12}, {286, 22}, {129, 0},
                           {259, 0}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.ColorID);
        RunCases({{"Riso",
                   {Device(1, 7), Area(1, 10, 310, 440),
                    Price(&TDMM::kvtHB_PRICE_6_RISO, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"LISTING", 0},
                                                      {"FIRST_PRICE_BW", 1.0}, {"FIRST_PRICE_COLOR", 10.0},
                                                      {"RET_PRICE_BW", 2.0}, {"RET_PRICE_COLOR", 20.0}})},
                   SheetPiece({{"PRINTFORMAT_ID", 10}, {"COLOR_ID", c.ColorID}}),
                   1000,
                   {{"FIRST_PRINT_COST", 42 * c.Factors}, {"RET_PRINT_COST", 84 * c.Factors}}}});
    }
}

TEST_F(Component, MissingRowsWriteNothing)
{
    // Component 20 names item 99, which does not exist, and so has no quantity to work from;
    // component 21 is not there, and the last call has no tab. Stored values must survive, so not
    // even zeros may be written.
    FTab.OrderID = 1;
    AddRow(Items(), {{"ID", 10}, {"QUANTITY", 5}});
    AddRow(Comps(), {{"ID", 20}, {"PARENT_ID", 99}, {"LAY_WIDTH", 5.0}});
    const QStringList before = Snapshot(Comps());
    CalcComponent(&FTab, 20);
    CalcComponent(&FTab, 21);
    CalcComponent(nullptr, 20);
    EXPECT_EQ(Snapshot(Comps()), before);
}

TEST_F(Component, ParseColorScheme)
{
    struct TCase {
        const char *Name;
        bool HasRecord;
        const char *SchemeName;
        int Id;
        int Front, Back;
    };
    // The ID decides where the counts come from. A low ID reads the digits around the plus, so
    // "4+1" gives 4 and 1, while letters or a short name give 0. ID 150 ignores that same name.
    // 258, 282 and 286 are looked up in a table, and above 300 the ID carries the front count
    // itself: 305 gives 5. Zero, negative and unlisted IDs give 0 on both sides.
    const TCase cases[] = {
        {"FourAndOne", true, "4+1", 5, 4, 1},
        {"FourAndFour", true, "4+4", 8, 4, 4},
        {"ShortName", true, "12", 3, 0, 0},
        {"LettersCountZero", true, "CM+K", 6, 0, 0},
        {"NoRecord", false, "4+1", 5, 0, 0},
        {"TableBackOnly", true, "", 258, 0, 1},
        {"TableTwoAndTwo", true, "", 286, 2, 2},
        {"TableTwoAndOne", true, "", 282, 2, 1},
        {"NotInTable", true, "", 250, 0, 0},
        {"AboveThreeHundred", true, "", 305, 5, 0},
        {"ThreeHundred", true, "", 300, 0, 0},
        {"Hundreds", true, "4+1", 150, 0, 0},
        {"Zero", true, "4+1", 0, 0, 0},
        {"Negative", true, "4+1", -3, 0, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TCalcColor color{QString::fromLatin1(c.SchemeName)};
        // No case expects -1, so a function that left an output unwritten would fail.
        int front = -1, back = -1;
        ParseColorScheme(c.HasRecord ? &color : nullptr, c.Id, front, back);
        EXPECT_EQ(front, c.Front);
        EXPECT_EQ(back, c.Back);
    }
}

// The digital rows fall in price over the breaks 10, 50 and 100. The wide rows put a euro row
// below one without a currency, to show that each is converted by its own rate.
class PrintPriceLookup : public TCalcFixture {
protected:
    void SetUp() override
    {
        TCalcFixture::SetUp();
        const int listing[] = {10, 50, 100};
        const double first[] = {30, 20, 10};
        const double ret[] = {50, 35, 18};
        for (int i = 0; i < 3; ++i)
            AddRow(DMM->kvtHB_PRICE_1_DIGITAL,
                   {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"BASE_COLORF_ID", 1}, {"LISTING", listing[i]},
                    {"FIRST_PRICE", first[i]}, {"RET_PRICE", ret[i]}, {"RET_PRICE_DSIDE", 1.5},
                    {"DELETED", false}});
        AddRow(DMM->kvtHB_PRICE_2_WIDE, {{"DEVICE_PAR_ID", 2}, {"PRINT_SQUARE", 1}, {"FIRST_PRICE", 2.0},
                                         {"RET_PRICE", 3.0}, {"CURRENCY_ID", kCurrencyEuro}, {"DELETED", false}});
        AddRow(DMM->kvtHB_PRICE_2_WIDE, {{"DEVICE_PAR_ID", 2}, {"PRINT_SQUARE", 10}, {"FIRST_PRICE", 1.0},
                                         {"RET_PRICE", 2.0}, {"DELETED", false}});
        // The break equals the 0.5 asked for in one case, so if the deleted mark were ignored this
        // row would match exactly and give 99.
        AddRow(DMM->kvtHB_PRICE_2_WIDE, {{"DEVICE_PAR_ID", 2}, {"PRINT_SQUARE", 0.5}, {"FIRST_PRICE", 99.0},
                                         {"RET_PRICE", 99.0}, {"DELETED", true}});
    }
};

TEST_F(PrintPriceLookup, BreaksAndInterpolation)
{
    struct TCase {
        const char *Name;
        int Method, DeviceType, DeviceID;
        double X;
        int PriceBase, Front, Back;
        TPrintPrice Expected;
    };
    // At 30, halfway from break 10 to 50, the price is 30 - (30 - 20) * 20 / 40 = 25. Outside the
    // breaks the nearest row's prices apply. Price base 2 with a printed back doubles the
    // quantity: 20 becomes 40, three quarters of the way, which gives 22.5. Rows are converted to
    // the base currency before interpolating: from 189.02 to 1, the midpoint 5.5 gives 95.01. When
    // no price is found the result is 0 with a SideFactor of 1.
    const TCase cases[] = {
        {"BelowAllBreaks", 2, 1, 1, 5, 1, 4, 0, {30, 1, 50}},
        {"OnABreak", 2, 1, 1, 50, 1, 4, 0, {20, 1.5, 35}},
        {"Between", 2, 1, 1, 30, 1, 4, 0, {25, 1.25, 42.5}},
        {"AboveAllBreaks", 2, 1, 1, 200, 1, 4, 0, {10, 1.5, 18}},
        {"BetweenWithStepMethod", 1, 1, 1, 30, 1, 4, 0, {0, 1, 0}},
        {"PriceBase2WithABack", 2, 1, 1, 20, 2, 4, 4, {22.5, 1.875, 38.75}},
        {"OtherPriceBase", 2, 1, 1, 30, 3, 4, 0, {0, 1, 0}},
        {"OtherDeviceType", 2, 4, 1, 30, 1, 4, 0, {0, 1, 0}},
        {"UnknownDevice", 2, 1, 7, 30, 1, 4, 0, {0, 1, 0}},
        {"WideEuroRow", 2, 3, 2, 1, 1, 0, 0, {2 * 94.51, 1, 3 * 94.51}},
        {"WideDeletedRowIgnored", 2, 3, 2, 0.5, 1, 0, 0, {2 * 94.51, 1, 3 * 94.51}},
        {"WideBetweenCurrencies", 2, 3, 2, 5.5, 1, 0, 0, {2 * 94.51 - (2 * 94.51 - 1) * 0.5, 1, 3 * 94.51 - (3 * 94.51 - 2) * 0.5}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The literal 1 and 10 are the base colour and format of the digital rows; the wide rows
        // hold neither field and are found without them.
        const TPrintPrice price = LookupPrintPrice(c.Method, c.DeviceType, c.DeviceID, c.X, c.PriceBase, 1, c.Front,
                                                   c.Back, 10);
        EXPECT_NEAR(price.FirstPrice, c.Expected.FirstPrice, kMoney);
        EXPECT_NEAR(price.SideFactor, c.Expected.SideFactor, kMoney);
        EXPECT_NEAR(price.RetPrice, c.Expected.RetPrice, kMoney);
    }
}

} // namespace
