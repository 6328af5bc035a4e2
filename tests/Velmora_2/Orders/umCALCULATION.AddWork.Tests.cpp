/*
 * Prices additional works on one component and compares quantity, prices and costs with
 * hand-worked figures. The fixture stores the order, item and component, Handbook supplies the
 * work's algorithm, minimum sum and price row, and Work adds the row to be priced. CalcAddWork
 * writes its results into that same row, so the pointer from Work is used to read them back.
 * GetAddWorkPrice, the lookup between price breaks, is also called directly against price rows of
 * its own.
 */
#include "OrdersTestSupport.h"

// Pre-press and post-press works: each algorithm's reference value and quantity, the minimum
// sum, and the price between price breaks.
namespace {

using namespace OrdersTest;

constexpr double kMoney = 1e-9;

class AddWork : public TCalcFixture {
protected:
    // A 1000 x 500 piece (perimeter 3 m, area 0.5 m2) run on 42 sheets, "4+1" (5 inks), two pieces.
    void SetUp() override
    {
        TCalcFixture::SetUp();
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 5}, {"NAME", "4+1"}});
        FTab.OrderID = 1;
        AddRow(Orders(), {{"ID", 1}});
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 2}});
        AddRow(Comps(), {{"ID", 20}, {"PARENT_ID", 10}, {"LAY_WIDTH", 1000.0}, {"LAY_HEIGHT", 500.0},
                         {"LISTING", 42.0}, {"FIRST_PRINT_COST", 200.0}, {"RET_PRINT_COST", 300.0},
                         {"FIRST_MAT_COST", 50.0}, {"RET_MAT_COST", 80.0}, {"COMP_INFO_MPAGE_3", 2.6},
                         {"COLOR_ID", 5}});
    }
    // Additional work AID of the algorithm, its algorithm's break column and one price row whose
    // breaks are all 0.
    void Handbook(int AID, int AAlg, int ARefColumn, double AMinSum = 0)
    {
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", AAlg}, {"REF_COLUMN_ID", ARefColumn}});
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", AID}, {"ALG_ID", AAlg}, {"CALC_METHOD_ID", 1}, {"MIN_SUM", AMinSum}});
        // Each price column holds a different figure, so an expected result shows which one the
        // algorithm read: 9 for a fixed cost, 15 % for a share of costs, 2 and 5 for a price per
        // unit.
        AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", AID}, {"FIRST_PRICE", 2.0}, {"RET_PRICE", 5.0},
                                           {"PERCENT", 15}, {"FIXED_COST", 9.0}, {"LISTING", 0}});
    }
    const TkvtDataRecord *Work(qint64 AID, int AAddwork, TCells AExtra = {})
    {
        TCells cells = {{"ID", AID}, {"PARENT_ID", 20}, {"ADDWORK_ID", AAddwork}, {"ARBITRARY_NUMBER", 7.0},
                        {"NUMBER_PER_ITEM", 3}, {"EYELETS_DIST", 300.0}};
        // Extra cells follow the defaults and rely on the later cell of the same name winning;
        // that is how a case replaces EYELETS_DIST 300 with 0.
        cells.insert(cells.end(), AExtra.begin(), AExtra.end());
        return AddRow(PostPress(), cells);
    }
};

TEST_F(AddWork, ReferenceValueAndQuantityByAlgorithm)
{
    struct TCase {
        const char *Name;
        int Alg, RefColumn;
        double Quantity, FirstPrice, FirstCost, RetCost, RetPrice;
    };
    // Apart from FixedCost, each cost is quantity times price: 42 sheets at 2 and 5 make 84 and
    // 210. Some algorithms round up and others keep the fraction: 1000 / 300 gives four eyelets a
    // piece, 8 for two, while 500 / 300 * 2 stays 3.33; 2.6 pages become 3. The percentage
    // algorithms use the component's own cost as the price and 0.15 as the quantity, so 200 gives
    // 30. Algorithms 0 and 26 have no quantity, yet their prices are still filled in.
    const TCase cases[] = {
        {"FixedCost", 1, 7, 1, 9, 9, 5, 5},
        {"PerSheet", 2, 1, 42, 2, 84, 210, 5},
        {"PerNumberEntered", 3, 4, 7, 2, 14, 35, 5},
        {"PerPieceTimesNumber", 4, 5, 6, 2, 12, 30, 5},
        {"PercentOfPrint", 5, 6, 0.15, 200, 30, 45, 300},
        {"PercentOfMaterial", 6, 6, 0.15, 50, 7.5, 12, 80},
        {"PerimeterPerPiece", 7, 5, 6, 2, 12, 30, 5},
        {"WidthPerPiece", 8, 5, 2000, 2, 4000, 10000, 5},
        {"HeightPerPiece", 9, 5, 1000, 2, 2000, 5000, 5},
        {"EyeletsAlongWidth", 10, 5, 8, 2, 16, 40, 5},
        {"EyeletsAlongHeightUnrounded", 11, 5, 500.0 / 300 * 2, 2, 2 * 500.0 / 300 * 2, 5 * 500.0 / 300 * 2, 5},
        {"Inks", 12, 0, 5, 2, 10, 25, 5},
        {"InksPerPiece", 13, 5, 10, 2, 20, 50, 5},
        {"InksPerSheet", 14, 1, 210, 2, 420, 1050, 5},
        {"PagesOfImposition", 15, 0, 3, 2, 6, 15, 5},
        {"PercentOfPrintAndMaterial", 16, 6, 0.15, 250, 37.5, 57, 380},
        {"AreaPerPiece", 17, 5, 1, 2, 2, 5, 5},
        {"EyeletsAlongPerimeter", 18, 5, 2, 2, 4, 10, 5},
        {"SheetsPerNumber", 19, 4, 6, 2, 12, 30, 5},
        {"PiecesPerNumber", 20, 4, 1, 2, 2, 5, 5},
        {"InksPerArea", 21, 5, 5, 2, 10, 25, 5},
        {"Perimeter", 24, 0, 3, 2, 6, 15, 5},
        {"Area", 25, 0, 0.5, 2, 1, 2.5, 5},
        {"None", 0, 0, 0, 2, 0, 0, 5},
        {"Unknown", 26, 0, 0, 2, 0, 0, 5},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh fixture per case lets the IDs 100 and 30 be used again and keeps the price rows
        // of earlier algorithms out of the lookup.
        TearDown();
        SetUp();
        Handbook(100, c.Alg, c.RefColumn);
        const TkvtDataRecord *work = Work(30, 100);
        CalcAddWork(&FTab, 30, PostPress());
        EXPECT_NEAR(F(work, "QUANTITY"), c.Quantity, kMoney);
        EXPECT_NEAR(F(work, "FIRST_PRICE"), c.FirstPrice, kMoney);
        EXPECT_NEAR(F(work, "FIRST_COST"), c.FirstCost, kMoney);
        EXPECT_NEAR(F(work, "RET_COST"), c.RetCost, kMoney);
        EXPECT_NEAR(F(work, "RET_PRICE"), c.RetPrice, kMoney);
    }
}

TEST_F(AddWork, DivisorsThatAreNotPositiveGiveNoQuantity)
{
    // These algorithms divide by the named field. Zero would give an infinite quantity and -5 a
    // negative cost, so both must end at 0.
    const std::pair<int, const char *> cases[] = {{10, "EYELETS_DIST"}, {11, "EYELETS_DIST"}, {18, "EYELETS_DIST"},
                                                  {19, "ARBITRARY_NUMBER"}, {20, "ARBITRARY_NUMBER"}};
    for (const auto &[alg, field] : cases)
        for (double divisor : {0.0, -5.0}) {
            SCOPED_TRACE(alg);
            TearDown();
            SetUp();
            Handbook(100, alg, 5);
            const TkvtDataRecord *work = Work(30, 100, {{field, divisor}});
            CalcAddWork(&FTab, 30, PostPress());
            EXPECT_EQ(F(work, "QUANTITY"), 0);
            EXPECT_EQ(F(work, "RET_COST"), 0);
        }
}

TEST_F(AddWork, MinimumSum)
{
    // A computed cost below the minimum: the minimum, spread over the quantity.
    Handbook(100, 2, 1, 500);
    // 42 sheets at 5 make 210, under the minimum of 500, so RET_COST is raised and RET_PRICE
    // becomes 500 / 42, about 11.90. FIRST_COST is not raised and stays 42 * 2.
    const TkvtDataRecord *work = Work(30, 100);
    CalcAddWork(&FTab, 30, PostPress());
    EXPECT_EQ(F(work, "RET_COST"), 500);
    EXPECT_NEAR(F(work, "RET_PRICE"), 500.0 / 42, kMoney);
    EXPECT_EQ(F(work, "FIRST_COST"), 84);

    // No quantity at all: still the minimum, at the looked-up price.
    Handbook(101, 0, 0, 500);
    const TkvtDataRecord *none = Work(31, 101);
    CalcAddWork(&FTab, 31, PostPress());
    EXPECT_EQ(F(none, "QUANTITY"), 0);
    EXPECT_EQ(F(none, "RET_COST"), 500);
    EXPECT_EQ(F(none, "RET_PRICE"), 5);
}

TEST_F(AddWork, OwnCostsOfAlgorithm22)
{
    // Algorithm 22 takes the costs already stored in the work's row. With a quantity of 1 they
    // become the prices too, and the 2 and 5 of the price row go unused.
    Handbook(100, 22, 0);
    const TkvtDataRecord *work = Work(30, 100, {{"FIRST_COST", 11.0}, {"RET_COST", 13.0}});
    CalcAddWork(&FTab, 30, PostPress());
    EXPECT_EQ(F(work, "QUANTITY"), 1);
    EXPECT_EQ(F(work, "FIRST_PRICE"), 11);
    EXPECT_EQ(F(work, "FIRST_COST"), 11);
    EXPECT_EQ(F(work, "RET_COST"), 13);
    EXPECT_EQ(F(work, "RET_PRICE"), 13);
}

TEST_F(AddWork, MissingRowsWriteNothing)
{
    // Work 31 names a component that does not exist, work 32 does not exist itself, and the last
    // call has no list. Comparing the whole list catches a write to any field.
    AddRow(PostPress(), {{"ID", 31}, {"PARENT_ID", 99}, {"ADDWORK_ID", 100}});
    const QStringList before = Snapshot(PostPress());
    CalcAddWork(&FTab, 31, PostPress());
    CalcAddWork(&FTab, 32, PostPress());
    CalcAddWork(&FTab, 31, nullptr);
    EXPECT_EQ(Snapshot(PostPress()), before);
}

TEST_F(AddWork, PriceBetweenBreaks)
{
    const int breaks[] = {100, 500, 1000};
    const double first[] = {10, 8, 6};
    for (int i = 0; i < 3; ++i)
        AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 100}, {"QUANTITY_ITEMS", breaks[i]},
                                           {"FIRST_PRICE", first[i]}, {"RET_PRICE", 2 * first[i]}});
    // Equal breaks: the first in list order.
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 101}, {"LISTING", 100}, {"FIRST_PRICE", 10.0}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 101}, {"LISTING", 100}, {"FIRST_PRICE", 11.0}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 101}, {"LISTING", 200}, {"FIRST_PRICE", 20.0}});
    // The dearer upper row: the price still moves down from the lower one.
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 102}, {"LISTING", 100}, {"FIRST_PRICE", 10.0}});
    AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 102}, {"LISTING", 500}, {"FIRST_PRICE", 14.0}});

    struct TCase {
        const char *Name;
        int Addwork, Method;
        const char *Column;
        double X, First, Ret;
    };
    // At 300, halfway from break 100 to 500, method 2 gives 10 - (10 - 8) * 200 / 400 = 9; method
    // 1 keeps the lower row's 10, and method 3 gives 0. Beyond the breaks the nearest row applies
    // unchanged: 10 at 50, 6 at 5000. With an empty column name there is no break to compare, so
    // the first row is taken.
    const TCase cases[] = {
        {"LinearBetween", 100, 2, "QUANTITY_ITEMS", 300, 9, 18},
        {"StepBetween", 100, 1, "QUANTITY_ITEMS", 300, 10, 20},
        {"OtherMethodBetween", 100, 3, "QUANTITY_ITEMS", 300, 0, 0},
        {"BelowEveryBreak", 100, 2, "QUANTITY_ITEMS", 50, 10, 20},
        {"OnABreak", 100, 2, "QUANTITY_ITEMS", 500, 8, 16},
        {"AboveEveryBreak", 100, 2, "QUANTITY_ITEMS", 5000, 6, 12},
        {"EqualBreaksFirstWins", 101, 1, "LISTING", 150, 10, 0},
        {"DearerUpperRow", 102, 2, "LISTING", 300, 8, 0},
        {"NoBreakColumnFirstRow", 100, 2, "", 300, 10, 20},
        {"NoPriceRows", 999, 2, "LISTING", 300, 0, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TAddWorkPrice price;
        GetAddWorkPrice(4, c.Addwork, c.Method, price, QString::fromLatin1(c.Column), c.X);
        EXPECT_NEAR(price.FirstPrice, c.First, kMoney);
        EXPECT_NEAR(price.RetPrice, c.Ret, kMoney);
        EXPECT_EQ(price.Factor, 1);
    }
}

} // namespace
