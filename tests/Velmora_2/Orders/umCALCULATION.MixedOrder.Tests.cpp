/*
 * Builds one order of six items in data lists, recalculates it in place and compares a text dump
 * of its rows with tables held in the code. SetUp fills the price handbooks first, then the items,
 * components and works; Priced recalculates and has AddRows and Exact turn the rows into lines.
 * The three dumps come from one fixture, so each pricing starts from what the one before it wrote.
 * The expected list is carried forward in the same way, with changed rows replaced and removed
 * ones dropped. Both the order of rows and the order of fields count in the comparison.
 */
#include "OrdersTestSupport.h"

#include <QStringList>

#include <cstdio>
#include <string>

// One order that mixes what the calculation branches on, priced whole three times (as loaded,
// after a quantity edit, after an item is removed): every written field of every row, to the last
// bit, against the values the calculation gave when this order was first written down.
namespace {

using namespace OrdersTest;

// Values in the C rows belong to these names by position alone, so adding, dropping or moving a
// name means rewriting the C rows of the tables below.
const char *const kComponentFields[] = {
    "LAY_WIDTH",         "LAY_HEIGHT",         "LISTING",           "FIRST_MAT_COST",        "RET_MAT_COST",
    "FIRST_PRINT_COST",  "RET_PRINT_COST",     "CUT_CONTOUR_LENGTH", "COMP_INFO_HORCNT",     "COMP_INFO_VERCNT",
    "COMP_INFO_ON_SHEET", "COMP_INFO_TOTAL_ITEMS", "COMP_INFO_PR_AREA", "COMP_INFO_MPAGE_1", "COMP_INFO_MPAGE_2",
    "COMP_INFO_MPAGE_3", "COMP_INFO_MATERIAL", "SALES_QUANTITY",    "FIRST_PREPR_COST",      "RET_PREPR_COST",
    "FIRST_POSTP_COST",  "RET_POSTP_COST"};
// Shared by the A and P rows. In P212 the five values are a quantity of 2000, the prices 0.3 and
// 0.65, and the costs 2000 x 0.3 = 600 and 2000 x 0.65 = 1300.
const char *const kWorkFields[] = {"QUANTITY", "FIRST_PRICE", "RET_PRICE", "FIRST_COST", "RET_COST"};
// Item 10 as loaded shows the chain: 4069.975 less 10.5 % (427.347375) is 3642.627625, about
// 3.6426 a piece. That is raised to 3.65, and 3.65 x 1000 gives the total of 3650, so the total
// follows from the rounded unit price.
const char *const kItemFields[] = {"RET_TOTAL_COST_ORIG",     "DISC_MARKUP_REAL", "IS_EXISTS_DESIGN_FL",
                                   "FIRST_TOTAL_COST",        "RET_TOTAL_COST",   "RET_TOTAL_COST_DES",
                                   "RET_TOTAL_COST_EXCL_DES", "FIRST_ITEM_PRICE", "RET_ITEM_PRICE",
                                   "FIRST_MANUAL_PRICE"};
// ORD_DISC_MARKUP_REAL is reported but not taken off RETAIL_SUM: the items' RET_TOTAL_COST_ORIG
// add up to 6882.9191155, and 3 % of that is 206.487573465.
const char *const kOrderFields[] = {"FIRST_SUM", "RETAIL_SUM", "BALANCE_SUM", "INCOME_SUM", "ORD_DISC_MARKUP_REAL"};

// Rows: O order, I items, C components (then "unpriced" when PrintHasNoPrice), A pre-press, P post-press
// works; each with its ID and the fields above in their order. As loaded:
const char *const kLoaded[] = {
    "O1 4592.5573199999999 6844 6744 2251.4426800000001 206.48757346499994",
    "I10 4069.9749999999995 427.34737499999994 b0 2091.7199999999998 3650 0 3650 2.0917199999999996 3.6499999999999999 2.0917199999999996",
    "I11 371.29500000000002 25.990650000000002 b1 1079.8444999999999 911.94500000000005 512.34500000000003 399.60000000000002 3.2427762762762762 1.2 3.2427762762762762",
    "I12 250 0 b0 100 0 0 0 0 0 0",
    "I13 1318.3049999999998 0 b0 857.86500000000001 1320.9000000000001 0 1320.9000000000001 1.1040733590733591 1.7 1.1040733590733591",
    "I14 535.1441155 13.378602887500001 b0 304.32782000000003 521.77999999999997 0 521.77999999999997 43.475402857142861 74.540000000000006 43.475402857142861",
    "I15 338.19999999999999 0 b0 158.80000000000001 340 0 340 0.6352000000000001 1.3600000000000001 0.6352000000000001",
    "C20 90 50 42 125 200 840 1470 296 3 8 24 1008 0 0 0 0 10 - 100 250 268.80000000000001 529.19999999999993",
    "C21 0 0 19.739999999999998 0 0 157.91999999999999 320.77499999999998 0 0 0 0 0 0 0 0 0 19.739999999999998 - 0 0 600 1299.9999999999998",
    "C22 90 50 42 125 200 840 1470 296 3 8 24 1008 0 0 0 0 10 - 100 250 268.80000000000001 529.19999999999993",
    "C23 148 105 42 125 200 628.20449999999994 1088.5104999999999 518 2 4 8 336 0 0 0 0 10 - 26.640000000000001 43.289999999999999 0 0",
    "C24 0 0 0 0 0 300 512.34500000000003 0 0 0 0 0 0 0 0 0 0 - 0 0 0 0",
    "C25 90 50 0 0 0 0 0 296 3 8 24 0 0 0 0 0 0 - 100 250 0 0",
    "C26 55 85 39 112.5 180 512.26499999999999 887.61833333333345 296 5 4 20 780 0 0 0 0 9 - 0 0 233.09999999999999 505.04999999999995",
    "C27 222 333 0.52600000000000002 95.979219999999998 170.36311550000002 208.34860000000003 364.78100000000001 1118 4 2 7 7 0.52600000000000002 0 0 0 0.52600000000000002 - 0 0 0 0",
    "C28 0 0 84 0 0 58.799999999999997 88.200000000000003 0 0 0 0 252 0 0 0 0 84 - 0 0 100 250",
    "A200 1 100 250 100 250",
    "A220 1 100 250 100 250",
    "A230 666 0.040000000000000001 0.065000000000000002 26.640000000000001 43.289999999999999",
    "A250 1 100 250 100 250",
    "P201 42 6.4000000000000004 12.599999999999998 268.80000000000001 529.19999999999993",
    "P221 42 6.4000000000000004 12.599999999999998 268.80000000000001 529.19999999999993",
    "P212 2000 0.29999999999999999 0.64999999999999991 600 1299.9999999999998",
    "P251 0 8 15 0 0",
    "P261 777 0.29999999999999999 0.64999999999999991 233.09999999999999 505.04999999999995",
    "P281 1 100 250 100 250",
};
// The rows that item 10 at 1001 pieces changes.
const char *const kEdited[] = {
    "O1 4593.1573200000003 6848 6748 2254.8426799999997 206.52657346500001",
    "I10 4071.2749999999996 427.48387499999995 b0 2092.3199999999997 3653.6500000000001 0 3653.6500000000001 2.0902297702297701 3.6499999999999999 2.0917199999999996",
    "C21 0 0 19.739999999999998 0 0 157.91999999999999 320.77499999999998 0 0 0 0 0 0 0 0 0 19.739999999999998 - 0 0 600.60000000000002 1301.2999999999997",
    "P212 2002 0.29999999999999999 0.64999999999999991 600.60000000000002 1301.2999999999997",
};
// Then the rows that removing item 15 and its component changes, and the rows gone.
const char *const kRemoved[] = {
    "O1 4434.3573200000001 6508 6408 2073.6426799999999 196.38057346500003",
};
// Post-press row P281 is not listed, because the test deletes just the item and its component; the
// work's row stays in its list and is still expected with its old values.
const char *const kRemovedRows[] = {"I15", "C28"};

// A cell as exactly as it is held: "-" null, "bN" a Boolean, "iN" an integer, a float to 17 digits.
QString Exact(const TFieldValue &AValue)
{
    // The prefixes make a change of type show up even when the number is the same: a float 10 is
    // written "10" and an integer 10 "i10". The numbers in the tables have no "i", so counts such
    // as COMP_INFO_HORCNT are expected as floats too.
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return QStringLiteral("-");
    case TThSafeFieldType::tftBoolean: return AValue.AsBoolean() ? QStringLiteral("b1") : QStringLiteral("b0");
    case TThSafeFieldType::tftInteger: return QStringLiteral("i") + QString::number(AValue.AsInt64());
    case TThSafeFieldType::tftFloat: {
        char buffer[40];
        // Seventeen significant digits tell any two different doubles apart, so equal text means
        // equal values. The longest such text is 24 characters, well within the buffer. The
        // decimal mark comes from the C locale, and the tables need a point.
        std::snprintf(buffer, sizeof buffer, "%.17g", AValue.AsFloat());
        return QString::fromLatin1(buffer);
    }
    default: return QStringLiteral("?") + AValue.AsString();
    }
}

// N is deduced from the field array, so a list can grow without a separate count to keep in step.
template <size_t N>
void AddRows(QStringList &ALines, const char *ATag, const TkvtDataList *AList, const char *const (&AFields)[N],
             bool AWithPrintFlag = false)
{
    // Rows come out in list order, which here is the order SetUp adds them: P212 follows P221
    // because component 22 is created before that work. Moving a block in SetUp therefore moves
    // lines in the tables.
    for (const TkvtDataRecord *row : AList->GetAll()) {
        QString line = QString::fromLatin1(ATag) + row->GetField(QStringLiteral("ID")).AsString();
        for (const char *field : AFields)
            line += u' ' + Exact(row->GetField(QString::fromLatin1(field)));
        // None of the expected rows ends in "unpriced", so a component whose print price is no
        // longer found fails on this suffix as well as on its costs.
        if (AWithPrintFlag)
            line += PrintHasNoPrice(row) ? QStringLiteral(" unpriced") : QString();
        ALines << line;
    }
}

// Works added here take their component's ID with one more digit, so 212 belongs to component 21
// and 261 to component 26; this makes a differing A or P line easy to trace back.
class MixedOrder : public TCalcFixture {
protected:
    void SetUp() override
    {
        TCalcFixture::SetUp();
        // With ROUND_ITEM_ID 2 unit prices are raised to two decimals. The euro rate reaches
        // component 27: 0.526 x 2.0 x 91.235 = 95.97922 for its material.
        Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}, {"CUSTOM_EURO_FL", true}, {"CUSTOM_EURO_RATE", 91.235}});
        DigitalHandbooks();
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 11}, {"NAME", "1+1"}});
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 1}, {"NAME", "1+0"}});
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 129}, {"NAME", "CMYK"}});
        // Device 2: digital, interpolating between breaks, black-and-white rows too.
        AddRow(DMM->kvtHB_DEVICES,
               {{"ID", 2}, {"PARENT_ID", 1}, {"UNITS_ID", 1}, {"CALC_METHOD_ID", 2}, {"PRICE_BASE_ID", 1},
                {"MIN_LISTING", 15.0}});
        // The area decides how many pieces fit on a sheet. Component 23 takes 148 + 2 x 1.5 = 151
        // by 108 mm, so 2 fit across 305 and 4 along 435, 8 in all; 333 pieces then need 42
        // sheets.
        AddRow(DMM->kvtHB_PRINTAREA,
               {{"DEVICE_PAR_ID", 2}, {"FORMAT_PAR_ID", 10}, {"WIDTH", 305}, {"HEIGHT", 435}, {"DELETED", false}});
        // Sheet counts are kept off these breaks so that interpolation matters. Component 26
        // prints 39 sheets: between 16.65 at 20 and 11.1 at 50 the price is 16.65 - 5.55 x 19 / 30
        // = 13.135, and 39 of them cost 512.265.
        const int listing[] = {1, 20, 50, 100};
        for (int colour = 1; colour <= 2; ++colour)
            for (int i = 0; i < 4; ++i)
                AddRow(DMM->kvtHB_PRICE_1_DIGITAL,
                       {{"DEVICE_PAR_ID", 2}, {"FORMAT_PAR_ID", 10}, {"BASE_COLORF_ID", colour},
                        {"LISTING", listing[i]}, {"FIRST_PRICE", 33.3 / (i + colour)}, {"RET_PRICE", 57.7 / (i + colour)},
                        {"RET_PRICE_DSIDE", 1.65}, {"RETAIL_MARGIN", 70.0 + i}, {"DELETED", false}});
        // Device 3: wide roll, material in euro.
        AddRow(DMM->kvtHB_DEVICES,
               {{"ID", 3}, {"PARENT_ID", 3}, {"UNITS_ID", 3}, {"CALC_METHOD_ID", 2}, {"PRICE_BASE_ID", 1}});
        AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 3}, {"FORMAT_PAR_ID", 11}, {"WIDTH", 1000}, {"DELETED", false}});
        AddRow(DMM->kvtHB_STORAGE, {{"ID", 101}, {"UNITS_ID", 3}, {"CURRENCY_ID", kCurrencyEuro},
                                    {"FIRST_PRICE", 2.0}, {"RET_PRICE", 3.55}, {"WIDTH", 1000}});
        // Component 27 needs 0.526, just past the first break, so its price lies between 400 and
        // 325: 400 - 75 x 0.026 / 0.5 = 396.1, and 396.1 x 0.526 = 208.3486.
        const double square[] = {0.5, 1, 5};
        for (int i = 0; i < 3; ++i)
            AddRow(DMM->kvtHB_PRICE_2_WIDE, {{"DEVICE_PAR_ID", 3}, {"PRINT_SQUARE", square[i]},
                                             {"FIRST_PRICE", 400.0 - 75 * i}, {"RET_PRICE", 700.0 - 125 * i},
                                             {"RETAIL_MARGIN", 75.0 + 5 * i}, {"DELETED", false}});
        // Device 7: laminating that follows its item's first component.
        AddRow(DMM->kvtHB_DEVICES, {{"ID", 7}, {"PARENT_ID", 20}, {"CALC_METHOD_ID", 1}});
        AddRow(DMM->kvtHB_PRINTAREA, {{"DEVICE_PAR_ID", 7}, {"FORMAT_PAR_ID", 10}, {"WIDTH", 330}, {"DELETED", false}});
        AddRow(DMM->kvtHB_PRICE_13_LAMIN, {{"DEVICE_PAR_ID", 7}, {"FORMAT_PAR_ID", 10}, {"LISTING", 0},
                                          {"FIRST_PRICE_1", 10.0}, {"RET_PRICE_1", 20.5}, {"DELETED", false}});
        // This is the row component 21 uses: its listing of 19.74 is past 10, giving 19.74 x 8 =
        // 157.92 and 19.74 x 16.25 = 320.775.
        AddRow(DMM->kvtHB_PRICE_13_LAMIN, {{"DEVICE_PAR_ID", 7}, {"FORMAT_PAR_ID", 10}, {"LISTING", 10},
                                          {"FIRST_PRICE_1", 8.0}, {"RET_PRICE_1", 16.25}, {"DELETED", false}});
        // Device 8: crucible.
        AddRow(DMM->kvtHB_DEVICES, {{"ID", 8}, {"PARENT_ID", 18}, {"CALC_METHOD_ID", 1}});
        AddRow(DMM->kvtHB_PRICE_12_CRUCIBLE, {{"DEVICE_PAR_ID", 8}, {"LISTING", 0}, {"FIRST_PRICE", 0.9},
                                             {"RET_PRICE", 1.35}, {"DELETED", false}});
        // Component 28 reaches this row with a listing of 84, so it costs 84 x 0.7 = 58.8 and 84 x
        // 1.05 = 88.2.
        AddRow(DMM->kvtHB_PRICE_12_CRUCIBLE, {{"DEVICE_PAR_ID", 8}, {"LISTING", 50}, {"FIRST_PRICE", 0.7},
                                             {"RET_PRICE", 1.05}, {"DELETED", false}});
        // Works: by quantity (algorithm 4, per item) with a minimum, and by ink count (13).
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", 4}, {"REF_COLUMN_ID", 5}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", 13}, {"REF_COLUMN_ID", 5}});
        // The minimum of 75 does not show in the results, since the costs of this work here, 600
        // and 233.1 at the least, are above it.
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 202}, {"ALG_ID", 4}, {"CALC_METHOD_ID", 2}, {"MIN_SUM", 75.0}});
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 203}, {"ALG_ID", 13}, {"CALC_METHOD_ID", 1}});
        for (int i = 0; i < 3; ++i) {
            // The breaks are 0, 100 and 400, not evenly spaced. Both 2000 and 777 are past the
            // last one and take 0.3 and 0.65.
            AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 202}, {"QUANTITY_ITEMS", 100 * i * i},
                                               {"FIRST_PRICE", 0.5 - 0.1 * i}, {"RET_PRICE", 0.95 - 0.15 * i}});
            // Work 230 is charged for 666, twice the 333 pieces, yet its prices are 0.04 and 0.065
            // from the break at 250. The break is thus found with 333; 666 would have reached the
            // one at 500.
            AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 203}, {"QUANTITY_ITEMS", 250 * i},
                                               {"FIRST_PRICE", 0.03 + 0.01 * i}, {"RET_PRICE", 0.07 - 0.005 * i}});
        }

        FTab.OrderID = 1;
        // Payment type 1 drops the kopecks: item totals of 6744.625 and delivery of 99.995 make
        // about 6844.62, and RETAIL_SUM is 6844. The 100 already paid leaves a balance of 6744.
        AddRow(Orders(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 1}, {"DELIVERY_COST", 99.995}, {"PAYMENT_SUM", 100.0},
                          {"ORD_DISC_MARKUP_PERCENT", 3}});
        // Calculated, 10.5 % discount: a digital print, its laminating, an inactive spare.
        AddRow(Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 1000}, {"PRICE_TYPE_ID", 1},
                         {"DISC_MARKUP_TYPE_ID", 1}, {"DISC_MARKUP_PERCENT", 10.5}});
        DigitalComponent(20, 10);
        Component(21, 10, {{"COMP_TYPE_ID", 4}, {"WORK_TYPE_ID", 4}, {"DEVICE_ID", 7}, {"PRINTFORMAT_ID", 10},
                           {"COLOR_ID", 1}, {"PARENTCOMP_ID", 20}});
        // The spare is still priced, with the same costs in C22 as in C20, but item 10's 4069.975
        // is the sum of components 20 and 21 alone.
        DigitalComponent(22, 10)->LoadField(QStringLiteral("ACTIVE_FL"), false);
        AddRow(PostPress(), {{"ID", 212}, {"PARENT_ID", 21}, {"ADDWORK_ID", 202}, {"NUMBER_PER_ITEM", 2}});
        // Manual price at a half kopeck with a 7 % markup, and a design.
        AddRow(Items(), {{"ID", 11}, {"PARENT_ID", 1}, {"QUANTITY", 333}, {"PRICE_TYPE_ID", 2},
                         {"RET_MANUAL_PRICE", 1.115}, {"DISC_MARKUP_TYPE_ID", 2}, {"DISC_MARKUP_PERCENT", 7.0}});
        // Colour 11 is priced from the rows of base colour 2 and multiplied by RET_PRICE_DSIDE: at
        // 42 sheets 9.065 x 1.65 = 14.95725, and 42 of those make 628.2045. The factor applies to
        // the first cost as well as the retail one.
        Component(23, 11, {{"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 1}, {"DEVICE_ID", 2}, {"MATERIAL_ID", 100},
                           {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 11}, {"LAY_WIDTH", 148.0}, {"LAY_HEIGHT", 105.0},
                           {"LAY_MARGINS", 1.5}, {"AUTO_ORIENT_FL", true}});
        // Its contract costs become its print costs. The retail 512.345 is added to item 11 after
        // the markup and the unit-price rounding: 1.2 x 333 = 399.6, and with the design 911.945.
        Component(24, 11, {{"COMP_TYPE_ID", 13}, {"FIRST_CONTRA_COST", 300.0}, {"RET_CONTRA_COST", 512.345}});
        AddRow(PrePress(), {{"ID", 230}, {"PARENT_ID", 23}, {"ADDWORK_ID", 203}});
        // Nothing to make.
        AddRow(Items(), {{"ID", 12}, {"PARENT_ID", 1}, {"QUANTITY", 0}});
        // With no pieces the print and post-press costs are 0, but the pre-press work still costs
        // 100 and 250. These stay in FIRST_TOTAL_COST and RET_TOTAL_COST_ORIG, while the item's
        // retail total is 0.
        DigitalComponent(25, 12);
        // A quantity-break table with its works and materials added.
        AddRow(Items(), {{"ID", 13}, {"PARENT_ID", 1}, {"QUANTITY", 777}, {"PRICE_TYPE_ID", 3}, {"QUANT_1", 100},
                         {"QUANT_2", 500}, {"QUANT_3", 1000}, {"PRICE_1", 1.0}, {"PRICE_2", 0.815}, {"PRICE_3", 0.6},
                         {"ADDWORKS_INCL_FL", false}, {"MATERIALS_INCL_FL", false}});
        // Item 13 adds this component's retail material and works to the table price: 777 x 0.815
        // = 633.255, plus 180 and 505.05, is 1318.305. AUTO_ORIENT_FL is not set, so the layout
        // stays at 5 by 4 although turned pieces would fit 3 by 7.
        Component(26, 13, {{"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 1}, {"DEVICE_ID", 2}, {"MATERIAL_ID", 100},
                           {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}, {"LAY_WIDTH", 55.0}, {"LAY_HEIGHT", 85.0},
                           {"LAY_MARGINS", 2.0}});
        AddRow(PostPress(), {{"ID", 261}, {"PARENT_ID", 26}, {"ADDWORK_ID", 202}, {"NUMBER_PER_ITEM", 1}});
        // A wide roll job in euro, turned to fit.
        AddRow(Items(), {{"ID", 14}, {"PARENT_ID", 1}, {"QUANTITY", 7}, {"DISC_MARKUP_TYPE_ID", 1},
                         {"DISC_MARKUP_PERCENT", 2.5}});
        // As given, 333 + 2 mm fits twice across the 1000 mm roll; turned, 222 + 2 mm fits four
        // times. So C27 shows the sides swapped, 222 by 333.
        Component(27, 14, {{"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 3}, {"DEVICE_ID", 3}, {"MATERIAL_ID", 101},
                           {"PRINTFORMAT_ID", 11}, {"COLOR_ID", 129}, {"LAY_WIDTH", 333.0}, {"LAY_HEIGHT", 222.0},
                           {"LAY_MARGINS", 1.0}, {"AUTO_ORIENT_FL", true}});
        // Crucible, removed in the third pricing.
        AddRow(Items(), {{"ID", 15}, {"PARENT_ID", 1}, {"QUANTITY", 250}});
        // 250 pieces at 3 a unit need 83.3, taken as 84, which yields the 252 in
        // COMP_INFO_TOTAL_ITEMS.
        Component(28, 15, {{"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 14}, {"DEVICE_ID", 8}, {"CRUCIBLE_RATIO", 3.0}});
        AddRow(PostPress(), {{"ID", 281}, {"PARENT_ID", 28}, {"ADDWORK_ID", 201}});
    }

    void Component(qint64 AID, qint64 AItemID, const TCells &ACells)
    {
        // The row is created active and the caller's cells are loaded after that, so a cell given
        // in ACells replaces a default of the same name.
        TkvtDataRecord *row = AddRow(Comps(), {{"ID", AID}, {"PARENT_ID", AItemID}, {"ACTIVE_FL", true}});
        for (const auto &[name, value] : ACells)
            row->LoadField(QString::fromLatin1(name), value);
    }

    // Recalculates the live rows, then returns text copies, which later edits and pricings can't
    // alter. The tags are added in the order O, I, C, A, P, the order of the expected tables.
    QStringList Priced()
    {
        RecalcCurrentOrder(true);
        QStringList lines;
        AddRows(lines, "O", Orders(), kOrderFields);
        AddRows(lines, "I", Items(), kItemFields);
        AddRows(lines, "C", Comps(), kComponentFields, true);
        AddRows(lines, "A", PrePress(), kWorkFields);
        AddRows(lines, "P", PostPress(), kWorkFields);
        return lines;
    }
};

TEST_F(MixedOrder, EveryWrittenFieldAsBefore)
{
    const QStringList loaded = Priced();
    // One more piece still fits the same 42 sheets, so C20 does not change. FIRST_ITEM_PRICE moves
    // to 2.09023, while FIRST_MANUAL_PRICE keeps 2.09172 from the first pricing, which is why the
    // edit must follow a pricing of the same rows.
    Items()->FindByField(QStringLiteral("ID"), 10)->SetField(QStringLiteral("QUANTITY"), 1001);
    const QStringList edited = Priced();
    // Each record number is looked up right before its own deletion, so it is not a stale
    // position.
    Comps()->Delete(Comps()->FindByField(QStringLiteral("ID"), 28)->RecNo());
    Items()->Delete(Items()->FindByField(QStringLiteral("ID"), 15)->RecNo());
    const QStringList removed = Priced();
    QStringList expected;
    for (const char *line : kLoaded)
        expected << QString::fromLatin1(line);
    // A fatal assertion in a lambda leaves just the lambda. A wrong row count therefore stops the
    // row comparison of that stage, before any index could run past the end, and the later stages
    // are still checked.
    const auto expect = [&expected](const QStringList &AActual) {
        ASSERT_EQ(AActual.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            EXPECT_EQ(AActual[i].toStdString(), expected[i].toStdString());
    };
    // A row's line replaced by the one with its tag and ID.
    const auto change = [&expected](const auto &ALines) {
        // Rows are matched on the whole first word, so a tag such as "I1" could not hit "I10". The
        // replaced line keeps its place in the list.
        for (const char *line : ALines) {
            const QString text = QString::fromLatin1(line);
            for (QString &row : expected)
                if (row.section(u' ', 0, 0) == text.section(u' ', 0, 0))
                    row = text;
        }
    };
    expect(loaded);
    // The changes build on one another: kRemoved is applied to the list already changed by
    // kEdited, so the stages must stay in this order.
    change(kEdited);
    expect(edited);
    change(kRemoved);
    for (const char *gone : kRemovedRows)
        expected.removeIf([gone](const QString &ARow) { return ARow.section(u' ', 0, 0) == QLatin1StringView(gone); });
    expect(removed);
}

} // namespace
