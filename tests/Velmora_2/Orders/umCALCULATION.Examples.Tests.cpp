/*
 * Runs the whole order pricing on small hand-filled tables and checks the figures it writes back
 * for components, works, items and the order. Each test loads settings and handbooks, selects the
 * order through FTab.OrderID, adds the rows, and only then calls RecalcCurrentOrder(true) and
 * reads the records. Rows hang together by PARENT_ID, from work to component to item to order. The
 * expected values build on each other, so a wrong sheet count also shows in the costs, the item
 * price and the order sums.
 */
#include "OrdersTestSupport.h"

// The three worked orders: a digital sheet job with two works, a wide roll job, and an item priced
// by a quantity-break table with a design component. Money to 1e-9, counts exact.
namespace {

using namespace OrdersTest;

// Tolerance for sums and products that a double may not hold exactly, such as 268.8. Counts and
// rounded prices use EXPECT_EQ instead, so that a change in rounding is not hidden.
constexpr double kMoney = 1e-9;

// The builders only load rows; nothing is priced until the test calls RecalcCurrentOrder, so a
// test can still adjust cells in between.
class WorkedExamples : public TCalcFixture {
protected:
    // Example A: digital device and work type 1, a 90 x 50 piece with margin 2 on a 310 x 440
    // print area, 1000 pieces, "4+0", material sheets 640 x 900.
    void DigitalSheetOrder()
    {
        Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}});
        DigitalHandbooks();
        FTab.OrderID = 1;
        AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 1}, {"DELIVERY_COST", 350.5}, {"PAYMENT_SUM", 1000.0},
                          {"ORD_DISC_MARKUP_PERCENT", 5}});
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 1000}, {"PRICE_TYPE_ID", 1},
                         {"DISC_MARKUP_TYPE_ID", 1}, {"DISC_MARKUP_PERCENT", 10.0}});
        DigitalComponent(20, 10);
    }

    // Example B: wide device and work type 3 on a 1000 mm roll, a 300 x 200 piece, 10 pieces.
    void WideRollOrder(int ALineInterpKind)
    {
        // ALineInterpKind chooses how the retail price between two breaks is found: 0 interpolates
        // the retail prices themselves, 1 goes through the retail margin.
        Settings({{"LINE_INTERP_KIND_ID", ALineInterpKind}});
        AddRow(DMM->kvtHB_DEVICES,
               {{"ID", 2}, {"PARENT_ID", 3}, {"UNITS_ID", 3}, {"CALC_METHOD_ID", 2}, {"PRICE_BASE_ID", 1}});
        AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 2}, {"FORMAT_PAR_ID", 11}, {"WIDTH", 1000}, {"DELETED", false}});
        AddRow(DMM->kvtHB_STORAGE, {{"ID", 101}, {"UNITS_ID", 3}, {"CURRENCY_ID", kCurrencyEuro},
                                    {"FIRST_PRICE", 2.0}, {"RET_PRICE", 3.5}, {"WIDTH", 1000}});
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 129}, {"NAME", "CMYK"}});
        // The margins deliberately do not reproduce every retail price, so the two interpolation
        // kinds can be told apart: at 1 square metre, 300 plus 80 percent is 540, while the table
        // holds 550.
        const double square[] = {0.5, 1, 5};
        const double first[] = {400, 300, 250};
        const double ret[] = {700, 550, 450};
        const double margin[] = {75, 80, 85};
        for (int i = 0; i < 3; ++i)
            AddRow(DMM->kvtHB_PRICE_2_WIDE, {{"DEVICE_PAR_ID", 2}, {"PRINT_SQUARE", square[i]}, {"FIRST_PRICE", first[i]},
                                             {"RET_PRICE", ret[i]}, {"RETAIL_MARGIN", margin[i]}, {"DELETED", false}});
        FTab.OrderID = 1;
        AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 2}});
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 10}});
        // AUTO_ORIENT_FL lets the calculation swap the two sides of the piece and store them
        // swapped, so LAY_WIDTH and LAY_HEIGHT are results here as well as input.
        AddRow(Comps(), {{"ID", 20}, {"PARENT_ID", 10}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 1},
                         {"WORK_TYPE_ID", 3}, {"DEVICE_ID", 2}, {"MATERIAL_ID", 101}, {"PRINTFORMAT_ID", 11},
                         {"COLOR_ID", 129}, {"LAY_WIDTH", 300.0}, {"LAY_HEIGHT", 200.0}, {"LAY_MARGINS", 0.0},
                         {"AUTO_ORIENT_FL", true}});
    }
};

TEST_F(WorkedExamples, A_DigitalSheetWithPrePressAndPostPress)
{
    DigitalSheetOrder();
    RecalcCurrentOrder(true);

    const TkvtDataRecord *comp = Comps()->GetItem(0);
    // With the margin on both sides the piece takes 94 x 54: 310 / 94 gives 3 across and 440 / 54
    // gives 8 down, 24 on a sheet.
    EXPECT_EQ(F(comp, "COMP_INFO_HORCNT"), 3);
    EXPECT_EQ(F(comp, "COMP_INFO_VERCNT"), 8);
    EXPECT_EQ(F(comp, "COMP_INFO_ON_SHEET"), 24);
    // 1000 / 24 = 41.67, so 42 sheets are run and yield 42 x 24 = 1008 pieces, more than were
    // ordered.
    EXPECT_EQ(F(comp, "LISTING"), 42);
    EXPECT_EQ(F(comp, "COMP_INFO_TOTAL_ITEMS"), 1008);
    EXPECT_EQ(F(comp, "COMP_INFO_MATERIAL"), 10);
    EXPECT_NEAR(F(comp, "FIRST_MAT_COST"), 125, kMoney);
    EXPECT_NEAR(F(comp, "RET_MAT_COST"), 200, kMoney);
    EXPECT_NEAR(F(comp, "FIRST_PRINT_COST"), 840, kMoney);
    EXPECT_NEAR(F(comp, "RET_PRINT_COST"), 1470, kMoney);
    EXPECT_NEAR(F(comp, "FIRST_PREPR_COST"), 100, kMoney);
    EXPECT_NEAR(F(comp, "RET_PREPR_COST"), 250, kMoney);
    EXPECT_NEAR(F(comp, "FIRST_POSTP_COST"), 268.8, kMoney);
    EXPECT_NEAR(F(comp, "RET_POSTP_COST"), 529.2, kMoney);

    const TkvtDataRecord *post = PostPress()->GetItem(0);
    // The work is counted in printed sheets, not in pieces: 42 x 6.4 = 268.8 and 42 x 12.6 =
    // 529.2, the post-press costs of the component above.
    EXPECT_EQ(F(post, "QUANTITY"), 42);
    EXPECT_NEAR(F(post, "FIRST_PRICE"), 6.4, kMoney);
    EXPECT_NEAR(F(post, "RET_PRICE"), 12.6, kMoney);
    const TkvtDataRecord *pre = PrePress()->GetItem(0);
    EXPECT_EQ(F(pre, "QUANTITY"), 1);
    EXPECT_NEAR(F(pre, "FIRST_COST"), 100, kMoney);
    EXPECT_NEAR(F(pre, "RET_COST"), 250, kMoney);

    const TkvtDataRecord *item = Items()->GetItem(0);
    // The item adds up material, print, pre-press and post-press: 125 + 840 + 100 + 268.8 =
    // 1333.8, and for retail 200 + 1470 + 250 + 529.2 = 2449.2.
    EXPECT_NEAR(F(item, "FIRST_TOTAL_COST"), 1333.8, kMoney);
    EXPECT_NEAR(F(item, "RET_TOTAL_COST_ORIG"), 2449.2, kMoney);
    EXPECT_NEAR(F(item, "DISC_MARKUP_REAL"), 244.92, kMoney);
    // Markup type 1 takes the 10 percent off: 2449.2 - 244.92 = 2204.28, or 2.20428 a piece, which
    // goes up to 2.21. The total is then the rounded price times 1000, so it is 2210 and not
    // 2204.28.
    EXPECT_EQ(F(item, "RET_ITEM_PRICE"), 2.21);
    EXPECT_EQ(F(item, "RET_TOTAL_COST"), 2210);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_EXCL_DES"), 2210);
    EXPECT_NEAR(F(item, "FIRST_ITEM_PRICE"), 1.3338, kMoney);

    const TkvtDataRecord *order = Orders()->GetItem(0);
    // 2210 plus the delivery of 350.5 is 2560.5, stored as 2560. The balance takes off the 1000
    // already paid, and the income takes off the first cost of 1333.8.
    EXPECT_EQ(F(order, "RETAIL_SUM"), 2560);
    EXPECT_EQ(F(order, "BALANCE_SUM"), 1560);
    EXPECT_NEAR(F(order, "INCOME_SUM"), 1226.2, kMoney);
    EXPECT_NEAR(F(order, "FIRST_SUM"), 1333.8, kMoney);
    // 5 percent of the unrounded, undiscounted 2449.2. The amount is recorded, but the retail sum
    // of 2560 above does not contain it.
    EXPECT_NEAR(F(order, "ORD_DISC_MARKUP_REAL"), 122.46, kMoney);
}

TEST_F(WorkedExamples, A_SecondRunChangesNothing)
{
    DigitalSheetOrder();
    RecalcCurrentOrder(true);
    // Accepting clears the marks of the first run, so HasChanges below can only report what the
    // second run altered.
    for (TkvtDataList *list : {Orders(), Items(), Comps(), PrePress(), PostPress()})
        list->AcceptAllChanges();
    RecalcCurrentOrder(true);
    for (TkvtDataList *list : {Orders(), Items(), Comps(), PrePress(), PostPress()})
        EXPECT_FALSE(list->HasChanges());
}

TEST_F(WorkedExamples, B_WideRollTurnedInEuro)
{
    WideRollOrder(0);
    RecalcCurrentOrder(true);

    const TkvtDataRecord *comp = Comps()->GetItem(0);
    // Unturned, 3 pieces fit across 1000 mm and 10 pieces need 4 rows of 200, or 800 mm of roll.
    // Turned, 5 fit across and 2 rows of 300 need only 600 mm, so the turned layout wins.
    EXPECT_EQ(F(comp, "LAY_WIDTH"), 200);
    EXPECT_EQ(F(comp, "LAY_HEIGHT"), 300);
    EXPECT_EQ(F(comp, "COMP_INFO_HORCNT"), 5);
    EXPECT_EQ(F(comp, "COMP_INFO_VERCNT"), 2);
    // The full roll width is charged: 1 m x 0.6 m = 0.6 square metres.
    EXPECT_EQ(F(comp, "COMP_INFO_PR_AREA"), 0.6);
    EXPECT_EQ(F(comp, "COMP_INFO_MATERIAL"), 0.6);
    EXPECT_EQ(F(comp, "LISTING"), 0.6);
    // 0.6 x 2.0 = 1.2 euro and 0.6 x 3.5 = 2.1 euro; both are multiplied by the same rate of
    // 94.51.
    EXPECT_NEAR(F(comp, "FIRST_MAT_COST"), 113.412, kMoney);
    EXPECT_NEAR(F(comp, "RET_MAT_COST"), 198.471, kMoney);
    EXPECT_NEAR(F(comp, "FIRST_PRINT_COST"), 228, kMoney);
    EXPECT_NEAR(F(comp, "RET_PRINT_COST"), 402, kMoney);

    // 0.6 lies a fifth of the way from break 0.5 to 1: 400 - 0.2 x 100 = 380 and 700 - 0.2 x 150 =
    // 670. Times the area of 0.6 this gives the 228 and 402 above.
    const TPrintPrice price = LookupPrintPrice(2, 3, 2, 0.6, 1, 1, 0, 0, 11);
    EXPECT_NEAR(price.FirstPrice, 380, kMoney);
    EXPECT_NEAR(price.RetPrice, 670, kMoney);
    EXPECT_EQ(price.SideFactor, 1);
}

TEST_F(WorkedExamples, B_MarginInterpolation)
{
    WideRollOrder(1);
    RecalcCurrentOrder(true);
    // The margin becomes 75 - 0.2 x 5 = 74 percent and is put on 400, the first price of break
    // 0.5, not on the interpolated 380: 400 x 1.74 = 696, times 0.6 is 417.6.
    EXPECT_NEAR(F(Comps()->GetItem(0), "RET_PRINT_COST"), 417.6, kMoney);
    EXPECT_NEAR(LookupPrintPrice(2, 3, 2, 0.6, 1, 1, 0, 0, 11).RetPrice, 696, kMoney);
    // 75 - 0.1 x 5 = 74.5, rounded away from zero.
    EXPECT_NEAR(LookupPrintPrice(2, 3, 2, 0.55, 1, 1, 0, 0, 11).RetPrice, 700, kMoney);
}

TEST_F(WorkedExamples, C_BreakTableWithWorksAndDesign)
{
    Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 0}});
    AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", 1}, {"REF_COLUMN_ID", 7}});
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 300}, {"ALG_ID", 1}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 300}, {"FIXED_COST", 40.0}, {"RET_PRICE", 150.0}});
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 102}, {"FIRST_PRICE", 1.0}, {"RET_PRICE", 2.0}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 5}, {"PARENT_ID", 6}});
    FTab.OrderID = 1;
    AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 2}});
    // 700 pieces fall between the breaks 500 and 1000 and take the price of the lower one, 8.0,
    // without interpolation. The two INCL flags say whether that price already covers works and
    // materials.
    AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 700}, {"PRICE_TYPE_ID", 3}, {"QUANT_1", 100},
                     {"QUANT_2", 500}, {"QUANT_3", 1000}, {"PRICE_1", 10.0}, {"PRICE_2", 8.0}, {"PRICE_3", 6.0},
                     {"ADDWORKS_INCL_FL", false}, {"MATERIALS_INCL_FL", true}, {"DISC_MARKUP_TYPE_ID", 2},
                     {"DISC_MARKUP_PERCENT", 10.0}});
    // A print component whose material (not added) and works (added) count, and a design.
    AddRow(Comps(), {{"ID", 20}, {"PARENT_ID", 10}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 1},
                     {"DEVICE_ID", 5}, {"MATERIAL_ID", 102}});
    // A design has no run to price; its two contra costs are carried over as its print costs.
    AddRow(Comps(), {{"ID", 21}, {"PARENT_ID", 10}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 13},
                     {"FIRST_CONTRA_COST", 300.0}, {"RET_CONTRA_COST", 500.0}});
    AddRow(PostPress(), {{"ID", 30}, {"PARENT_ID", 20}, {"ADDWORK_ID", 300}});

    RecalcCurrentOrder(true);

    const TkvtDataRecord *item = Items()->GetItem(0);
    // 700 x 8.0 = 5600, plus 150 for the work that the table price does not include.
    EXPECT_NEAR(F(item, "RET_TOTAL_COST_ORIG"), 5750, kMoney);
    EXPECT_NEAR(F(item, "DISC_MARKUP_REAL"), 575, kMoney);
    // Type 2 adds the 10 percent: 5750 + 575 = 6325. The design's 500 is taken out before the
    // piece price is formed, 5825 / 700 = 8.321, which goes up to 8.33; 700 x 8.33 = 5831, and
    // with the 500 put back the total is 6331.
    EXPECT_EQ(F(item, "RET_ITEM_PRICE"), 8.33);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_EXCL_DES"), 5831);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_DES"), 500);
    EXPECT_EQ(F(item, "RET_TOTAL_COST"), 6331);
    EXPECT_TRUE(item->GetField(QStringLiteral("IS_EXISTS_DESIGN_FL")).AsBoolean());
    EXPECT_NEAR(F(Comps()->GetItem(1), "RET_PRINT_COST"), 500, kMoney);
    EXPECT_NEAR(F(Comps()->GetItem(1), "FIRST_PRINT_COST"), 300, kMoney);
}

} // namespace
