/*
 * Checks the step after component pricing: costs are written straight into component rows,
 * CalcItemTotals turns them into an item's prices and totals, and CalcOrderTotals sums items into
 * the order. The fixture's helpers create rows tied together by ID: components belong to item 10,
 * and that item to order 1. Both calculations write into the rows in place, so a test keeps the
 * row's pointer and reads results through it. Order totals read the items' stored totals, so where
 * both steps are used the items have to be calculated first.
 */
#include "OrdersTestSupport.h"

#include <cmath>

// Item totals from their components and order totals from their items: price types, discounts and
// markups, the unit-price cut, the rounding of item totals, and the order's sums in kopecks, whole
// roubles for cash, card and mixed payments.
namespace {

using namespace OrdersTest;

// Tolerance for results of plain double arithmetic. Values expected to be rounded or taken over
// unchanged are mostly compared with EXPECT_EQ instead.
constexpr double kMoney = 1e-9;

class Totals : public TCalcFixture {
protected:
    void SetUp() override
    {
        TCalcFixture::SetUp();
        FTab.OrderID = 1;
    }
    // Takes the cells by value so that it can append the keys. The ID is fixed at 10, which allows
    // one such item per fixture and lets Component and Design name it as their parent before it
    // exists.
    TkvtDataRecord *Item(TCells ACells)
    {
        ACells.push_back({"ID", 10});
        ACells.push_back({"PARENT_ID", 1});
        return AddRow(Items(), ACells);
    }
    // An active print component of the item with these retail costs (material, print, works).
    void Component(qint64 AID, double AMat, double APrint, double AWorks, TCells AExtra = {})
    {
        // First costs are half the retail ones for material and print, and works get none, so a
        // mix-up of first and retail costs changes the result.
        TCells cells = {{"ID", AID},           {"PARENT_ID", 10},        {"ACTIVE_FL", true},
                        {"COMP_TYPE_ID", 1},   {"RET_MAT_COST", AMat},   {"RET_PRINT_COST", APrint},
                        {"RET_PREPR_COST", AWorks}, {"FIRST_MAT_COST", AMat / 2}, {"FIRST_PRINT_COST", APrint / 2}};
        // Extras go after the defaults so that a repeated name wins; the test of inactive
        // components depends on this to turn ACTIVE_FL off.
        cells.insert(cells.end(), AExtra.begin(), AExtra.end());
        AddRow(Comps(), cells);
    }
    // The retail cost is written to RET_PRINT_COST too, because these tests don't run the
    // component pricing that copies the contract cost there. No first cost is set.
    void Design(qint64 AID, double ARetail)
    {
        AddRow(Comps(), {{"ID", AID}, {"PARENT_ID", 10}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 13},
                         {"RET_CONTRA_COST", ARetail}, {"RET_PRINT_COST", ARetail}});
    }
};

// A price holds from its own break up to just below the next: 499 pieces cost 499 x 10 = 4990, 500
// cost 500 x 8 = 4000. Below the first break the first price is used.
TEST_F(Totals, QuantityBreakTable)
{
    struct TCase {
        const char *Name;
        int Quantity;
        double Price;
    };
    const TCase cases[] = {
        {"BelowFirstBreak", 50, 10}, {"OnFirstBreak", 100, 10},    {"BelowSecondBreak", 499, 10},
        {"OnSecondBreak", 500, 8},   {"AboveEveryBreak", 2000, 6},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The framework has already called SetUp once, so each case first tears that down and
        // builds anew. The last SetUp is left to the framework's own TearDown, which keeps the
        // calls paired, and no rows or settings pass from case to case.
        TearDown();
        SetUp();
        Settings({{"ROUND_ORDER_ID", 2}});
        const TkvtDataRecord *item =
            Item({{"QUANTITY", c.Quantity}, {"PRICE_TYPE_ID", 3}, {"QUANT_1", 100}, {"QUANT_2", 500}, {"QUANT_3", 1000},
                  {"PRICE_1", 10.0}, {"PRICE_2", 8.0}, {"PRICE_3", 6.0}, {"ADDWORKS_INCL_FL", true},
                  {"MATERIALS_INCL_FL", true}});
        CalcItemTotals(&FTab, 10);
        EXPECT_NEAR(F(item, "RET_TOTAL_COST"), c.Quantity * c.Price, kMoney);
        EXPECT_NEAR(F(item, "RET_ITEM_PRICE"), c.Price, kMoney);
    }
}

TEST_F(Totals, BreakTableFallbacksAndIncludedCosts)
{
    Settings({{"ROUND_ORDER_ID", 2}});
    Component(20, 7, 100, 3);
    // The price below the first break above 700 is 0: the price of the largest quantity.
    const TkvtDataRecord *item =
        Item({{"QUANTITY", 700}, {"PRICE_TYPE_ID", 3}, {"QUANT_1", 100}, {"QUANT_2", 500}, {"QUANT_3", 1000},
              {"PRICE_1", 10.0}, {"PRICE_2", 0.0}, {"PRICE_3", 6.0}, {"ADDWORKS_INCL_FL", false},
              {"MATERIALS_INCL_FL", false}});
    CalcItemTotals(&FTab, 10);
    // The price of the largest quantity gives 700 x 6 = 4200; works of 3 and material of 7 are
    // added because neither is included in the table price. The print cost of 100 is covered by
    // that price and is not added.
    EXPECT_NEAR(F(item, "RET_TOTAL_COST"), 700 * 6 + 3 + 7, kMoney);
    // The first cost ignores the table: 7 / 2 for material plus 100 / 2 for print.
    EXPECT_NEAR(F(item, "FIRST_TOTAL_COST"), 53.5, kMoney);
}

// The type decides the sign: 1 takes 10 % of 1000 off, 2 adds it, 0 leaves the total alone.
// DISC_MARKUP_REAL is 100 in all three cases, so it does not tell whether the amount was applied.
TEST_F(Totals, DiscountAndMarkup)
{
    struct TCase {
        const char *Name;
        int Type;
        double Total;
    };
    for (const TCase &c : {TCase{"Discount", 1, 900}, TCase{"Markup", 2, 1100}, TCase{"Neither", 0, 1000}}) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Settings({{"ROUND_ORDER_ID", 2}});
        Component(20, 0, 1000, 0);
        const TkvtDataRecord *item =
            Item({{"QUANTITY", 10}, {"DISC_MARKUP_TYPE_ID", c.Type}, {"DISC_MARKUP_PERCENT", 10.0}});
        CalcItemTotals(&FTab, 10);
        EXPECT_EQ(F(item, "RET_TOTAL_COST_ORIG"), 1000);
        EXPECT_EQ(F(item, "DISC_MARKUP_REAL"), 100);
        EXPECT_NEAR(F(item, "RET_TOTAL_COST"), c.Total, kMoney);
        EXPECT_NEAR(F(item, "RET_ITEM_PRICE"), c.Total / 10, kMoney);
    }
}

// RoundItem 2 raises the unit price to two decimals and the total follows from it. RoundOrder
// works through its low byte: 258 is 256 + 2 and rounds to two decimals, while 300 is 256 + 44 and
// changes nothing. As doubles, 1.005 and 2.675 lie slightly below their decimal text, yet they
// must round up to 1.01 and 2.68.
TEST_F(Totals, UnitPriceCutAndTotalRounding)
{
    struct TCase {
        const char *Name;
        int RoundItem, RoundOrder;
        double Retail, Unit, Total;
    };
    const TCase cases[] = {
        {"CutUpward", 2, 2, 12.341, 12.35, 12.35},
        {"WithinDecimals", 2, 2, 12.34, 12.34, 12.34},
        {"TinyValueExponentForm", 2, 2, 0.00001, 0.01, 0.01},
        {"NoCut", 0, 300, 12.341, 12.341, 12.341},
        {"WholeHalfAwayFromZero", 0, 0, 2.5, 2.5, 3},
        {"LowByteTwoDecimals", 0, 258, 1.005, 1.005, 1.01},
        {"LowByteBeyondDecimalsKeepsAll", 0, 300, 1.23456, 1.23456, 1.23456},
        {"TwoDecimals", 0, 2, 2.675, 2.675, 2.68},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Settings({{"ROUND_ITEM_ID", c.RoundItem}, {"ROUND_ORDER_ID", c.RoundOrder}});
        Component(20, 0, c.Retail, 0);
        const TkvtDataRecord *item = Item({{"QUANTITY", 1}});
        CalcItemTotals(&FTab, 10);
        EXPECT_EQ(F(item, "RET_ITEM_PRICE"), c.Unit);
        EXPECT_EQ(F(item, "RET_TOTAL_COST"), c.Total);
    }
}

// With no pieces there is nothing to divide by, so unit prices are 0 instead of infinite. The
// print cost of 100 drops out of the retail total, and the design's 500 remains.
TEST_F(Totals, NoQuantityLeavesTheDesign)
{
    Component(20, 0, 100, 0);
    Design(21, 500);
    const TkvtDataRecord *item = Item({{"QUANTITY", 0}});
    CalcItemTotals(&FTab, 10);
    EXPECT_EQ(F(item, "FIRST_ITEM_PRICE"), 0);
    EXPECT_EQ(F(item, "RET_ITEM_PRICE"), 0);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_EXCL_DES"), 0);
    EXPECT_EQ(F(item, "RET_TOTAL_COST"), 500);
    EXPECT_EQ(F(item, "FIRST_MANUAL_PRICE"), 0);
}

TEST_F(Totals, InactiveComponentIsLeftOut)
{
    Settings({{"ROUND_ORDER_ID", 2}});
    Component(20, 0, 100, 0);
    Component(21, 0, 900, 0, {{"ACTIVE_FL", false}});
    Design(22, 500);
    // Index 2 is the design, the third component added; another component put before it would
    // shift the index to a different row.
    Comps()->GetItem(2)->LoadField(QStringLiteral("ACTIVE_FL"), false);
    const TkvtDataRecord *item = Item({{"QUANTITY", 10}});
    CalcItemTotals(&FTab, 10);
    EXPECT_EQ(F(item, "RET_TOTAL_COST"), 100);
    EXPECT_FALSE(item->GetField(QStringLiteral("IS_EXISTS_DESIGN_FL")).AsBoolean());
}

// The discount touches the manual price alone: 10 x 10 = 100, less 10 % is 90, or 9 a piece, and
// the design's 500 is then added in full. The component's retail 200 plays no part, but half of it
// is the first cost of 100, which gives 100 / 10 = 10 for FIRST_MANUAL_PRICE.
TEST_F(Totals, ManualPriceWithDesign)
{
    Settings({{"ROUND_ORDER_ID", 2}});
    Component(20, 0, 200, 0);
    Design(21, 500);
    const TkvtDataRecord *item = Item({{"QUANTITY", 10}, {"PRICE_TYPE_ID", 2}, {"RET_MANUAL_PRICE", 10.0},
                                       {"DISC_MARKUP_TYPE_ID", 1}, {"DISC_MARKUP_PERCENT", 10.0}});
    CalcItemTotals(&FTab, 10);
    EXPECT_EQ(F(item, "FIRST_MANUAL_PRICE"), 10);
    EXPECT_EQ(F(item, "FIRST_TOTAL_COST"), 100);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_ORIG"), 100);
    EXPECT_EQ(F(item, "RET_ITEM_PRICE"), 9);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_EXCL_DES"), 90);
    EXPECT_EQ(F(item, "RET_TOTAL_COST"), 590);
}

// The components add up to 700 with the design. Its 500 is left out of the unit price, (700 - 500)
// / 10 = 20, and comes back in the total.
TEST_F(Totals, CalculatedPriceTakesTheDesignOut)
{
    Settings({{"ROUND_ORDER_ID", 2}});
    Component(20, 0, 200, 0);
    Design(21, 500);
    const TkvtDataRecord *item = Item({{"QUANTITY", 10}});
    CalcItemTotals(&FTab, 10);
    EXPECT_EQ(F(item, "RET_ITEM_PRICE"), 20);
    EXPECT_EQ(F(item, "RET_TOTAL_COST"), 700);
    EXPECT_EQ(F(item, "RET_TOTAL_COST_DES"), 500);
}

// The unit price shows which quantity was used, as 100 is divided by it. QUANTITY_CUSTOM counts
// only with its flag set, sets multiply whichever quantity was chosen (4 x 5 = 20), and a missing
// set count acts as 1.
TEST_F(Totals, QuantityOfCustomRunsAndSets)
{
    struct TCase {
        const char *Name;
        TCells Cells;
        double Quantity;
    };
    const TCase cases[] = {
        {"Plain", {{"QUANTITY", 2}, {"QUANTITY_CUSTOM", 4}}, 2},
        {"Custom", {{"QUANTITY", 2}, {"QUANTITY_CUSTOM", 4}, {"QUANTITY_CUSTOM_FL", true}}, 4},
        {"Sets", {{"QUANTITY", 2}, {"PRICE_FOR_COMPL_FL", true}, {"QUANTITY_IN_COMPL", 5}}, 10},
        {"CustomSets",
         {{"QUANTITY", 2}, {"QUANTITY_CUSTOM", 4}, {"QUANTITY_CUSTOM_FL", true}, {"PRICE_FOR_COMPL_FL", true},
          {"QUANTITY_IN_COMPL", 5}},
         20},
        {"SetsWithoutCount", {{"QUANTITY", 2}, {"PRICE_FOR_COMPL_FL", true}}, 2},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Settings({{"ROUND_ORDER_ID", 16}});
        Component(20, 0, 100, 0);
        const TkvtDataRecord *item = Item(c.Cells);
        CalcItemTotals(&FTab, 10);
        EXPECT_NEAR(F(item, "RET_ITEM_PRICE"), 100 / c.Quantity, kMoney);
    }
}

// The sum is 1000 + 234.56 + 10.5 delivery = 1245.06; item 12 belongs to order 2 and stays out.
// The 5 % is taken of the original totals, 1400 x 0.05 = 70, and is reported without lowering the
// sum. A payment above the sum gives a negative balance.
TEST_F(Totals, OrderByPaymentType)
{
    AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"RET_TOTAL_COST", 1000.0}, {"FIRST_TOTAL_COST", 400.0},
                     {"RET_TOTAL_COST_ORIG", 1100.0}});
    AddRow(Items(), {{"ID", 11}, {"PARENT_ID", 1}, {"RET_TOTAL_COST", 234.56}, {"FIRST_TOTAL_COST", 100.0},
                     {"RET_TOTAL_COST_ORIG", 300.0}});
    AddRow(Items(), {{"ID", 12}, {"PARENT_ID", 2}, {"RET_TOTAL_COST", 99999.0}});
    TkvtDataRecord *order =
        AddRow(Orders(), {{"ID", 1}, {"DELIVERY_COST", 10.5}, {"PAYMENT_SUM", 2000.0}, {"ORD_DISC_MARKUP_PERCENT", 5}});
    // Cash, card and mixed payments (0, 1, 3) drop the kopecks; a transfer and an online payment
    // keep them.
    const double retail[] = {1245, 1245, 1245.06, 1245, 1245.06};
    for (int type = 0; type <= 4; ++type) {
        SCOPED_TRACE(type);
        // One order row serves all five types, so this also shows that a recalculation replaces
        // the earlier sums and does not add to them.
        order->SetField(QStringLiteral("PAYMENT_TYPE_ID"), type);
        CalcOrderTotals(&FTab);
        EXPECT_EQ(F(order, "RETAIL_SUM"), retail[type]);
        EXPECT_NEAR(F(order, "BALANCE_SUM"), retail[type] - 2000, kMoney);
        EXPECT_NEAR(F(order, "INCOME_SUM"), retail[type] - 500, kMoney);
        EXPECT_EQ(F(order, "FIRST_SUM"), 500);
        EXPECT_NEAR(F(order, "ORD_DISC_MARKUP_REAL"), 70, kMoney);
    }
}

// A total on half a rouble stays on it from the item to the order's sum and balance of a transfer
// or an online payment, and drops to the rouble below for cash, card and mixed payments; the
// order's sum is in kopecks even when its items' doubles add up past them or fall short of a rouble.
TEST_F(Totals, HalvesAndKopecksReachTheOrderByItsPaymentType)
{
    struct TItem {
        double Price;
        int Quantity;
        double Total;
    };
    struct TCase {
        const char *Name;
        std::vector<TItem> Items;
        double Sum;
    };
    // As doubles, 0.1 + 0.2 comes to slightly more than 0.3, and 0.7 + 0.2 + 0.1, added in this
    // order, to slightly less than 1. Dropping the fraction of the latter without first rounding
    // to kopecks would give 0. The half in 549.5 sits on an odd rouble, so rounding to even would
    // give 550, not 549.
    const TCase cases[] = {
        {"12,11 x 750", {{12.11, 750, 9082.5}}, 9082.5},
        {"10,99 x 50, a half on an odd rouble", {{10.99, 50, 549.5}}, 549.5},
        {"two items whose doubles add up past the kopeck", {{0.1, 1, 0.1}, {0.2, 1, 0.2}}, 0.3},
        {"three items whose doubles fall short of a rouble", {{0.7, 1, 0.7}, {0.2, 1, 0.2}, {0.1, 1, 0.1}}, 1},
    };
    for (const TCase &c : cases) {
        for (int type = 0; type <= 4; ++type) {
            SCOPED_TRACE(testing::Message() << c.Name << ", payment type " << type);
            TearDown();
            SetUp();
            Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}});
            TkvtDataRecord *order = AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", type}});
            std::vector<TkvtDataRecord *> items;
            for (const TItem &i : c.Items) {
                const qint64 id = 10 + qint64(items.size());
                items.push_back(AddRow(Items(), {{"ID", id}, {"PARENT_ID", 1}, {"QUANTITY", i.Quantity},
                                                 {"PRICE_TYPE_ID", 2}, {"RET_MANUAL_PRICE", i.Price}}));
                // Each item must be calculated before the order, which adds up the RET_TOTAL_COST
                // written here. The items have no components: the manual price alone makes the
                // total.
                CalcItemTotals(&FTab, id);
            }
            CalcOrderTotals(&FTab);
            for (size_t n = 0; n < items.size(); ++n) {
                EXPECT_EQ(F(items[n], "RET_ITEM_PRICE"), c.Items[n].Price);
                EXPECT_EQ(F(items[n], "RET_TOTAL_COST"), c.Items[n].Total);
            }
            // Types 2 and 4 keep the kopecks. For the others the fraction is cut off, so 549.5
            // becomes 549 and 0.3 becomes 0.
            const double sum = type == 2 || type == 4 ? c.Sum : std::trunc(c.Sum);
            EXPECT_EQ(F(order, "RETAIL_SUM"), sum);
            EXPECT_EQ(F(order, "BALANCE_SUM"), sum) << "nothing paid: the whole sum is owed";
            // Paying exactly the requested sum must bring the balance to 0 with no tolerance,
            // which fails if the balance is taken from an unrounded total.
            order->SetField(QStringLiteral("PAYMENT_SUM"), sum);
            CalcOrderTotals(&FTab);
            EXPECT_EQ(F(order, "BALANCE_SUM"), 0) << "paid as asked: nothing owed";
        }
    }
}

// Order 5 and item 11 do not exist, and the last call has no tab at all. Each must return without
// touching the rows that are there, order 1 and item 10, so both lists are compared with snapshots
// taken beforehand.
TEST_F(Totals, MissingRowsWriteNothing)
{
    FTab.OrderID = 5;
    AddRow(Orders(), {{"ID", 1}});
    AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}});
    const QStringList orders = Snapshot(Orders()), items = Snapshot(Items());
    CalcOrderTotals(&FTab);
    CalcItemTotals(&FTab, 11);
    CalcOrderTotals(nullptr);
    EXPECT_EQ(Snapshot(Orders()), orders);
    EXPECT_EQ(Snapshot(Items()), items);
}

} // namespace
