// The price of an additional work: the run's step for one pre-press or post-press work, and the
// price rows of its algorithm looked up for a reference value.

#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Orders/umCALCULATION_p.h"

#include "Platform/Rtl/Rtl.Math.h"

#include <cmath>

using namespace Calculation;

namespace {

// The inks of the colour schemes above 99.
struct TInkCount {
    int Id;
    int Inks;
};
// InkCount scans this table from the top for colour ids above 99. An id missing here counts as 0
// inks, which brings the quantity of algorithms 12, 13, 14 and 21 to 0.
const TInkCount kInkCounts[] = {
    {130, 1}, {132, 1}, {144, 1}, {160, 1}, {260, 1}, {272, 1}, {301, 1},
    {146, 2}, {164, 2}, {276, 2}, {302, 2},
    {303, 3},
    {129, 4}, {136, 4}, {182, 4}, {258, 4}, {264, 4}, {304, 4},
    {131, 5}, {133, 5}, {138, 5}, {140, 5}, {145, 5}, {152, 5}, {161, 5}, {168, 5}, {262, 5}, {268, 5}, {274, 5}, {280, 5}, {305, 5},
    {135, 6}, {142, 6}, {147, 6}, {149, 6}, {154, 6}, {156, 6}, {163, 6}, {165, 6}, {170, 6}, {172, 6}, {177, 6}, {184, 6}, {278, 6}, {284, 6}, {306, 6},
    {307, 7},
    {137, 8}, {183, 8}, {190, 8}, {266, 8}, {308, 8},
    {139, 9}, {153, 9}, {270, 9}, {282, 9},
    {155, 10}, {286, 10},
    {159, 11}, {175, 11}, {187, 11}, {189, 11},
    {191, 12},
};

// The colour must be in the cache before the table is looked at, so an id listed in kInkCounts
// still gives 0 when the handbook has no such row. Ids 1 to 99 are parsed into front and back: 4
// on the front and 1 on the back give 5.
int InkCount(const TCalcCache &ACache, int AColorID)
{
    const TCalcColor *color = ACache.GetColor(AColorID);
    if (!color)
        return 0;
    if (AColorID >= 1 && AColorID <= 99) {
        int front = 0, back = 0;
        ParseColorScheme(color, AColorID, front, back);
        return front + back;
    }
    for (const TInkCount &count : kInkCounts)
        if (count.Id == AColorID)
            return count.Inks;
    return 0;
}

// The break column an algorithm's REF_COLUMN_ID names; empty for none.
QString BreakColumn(const TCalcAlgorithm *AAlgorithm)
{
    // A null algorithm falls to the default, and the empty name later makes GetAddWorkPriceIn take
    // the first price row without comparing breaks.
    switch (AAlgorithm ? AAlgorithm->RefColumnID : 0) {
    case 1:
    case 2:
    case 3: return fLISTING;
    case 4: return fARBITRARY_NUMBER;
    case 5: return fQUANTITY_ITEMS;
    case 6: return fPERCENT;
    case 7: return fFIXED_COST;
    default: return {};
    }
}

// A count that divides by a distance or a number the user entered; 0 when that is not positive.
double PerDivisor(double AValue, double ADivisor) { return ADivisor <= 0 ? 0 : Rtl::CeilDecimal(AValue / ADivisor); }

} // namespace

// Climbs from the work to its component and from there to the item that holds the quantity. A work
// whose component is not found keeps its figures unchanged.
void Calculation::TCalcRun::CalcAddWork(const TCalcRow &AWork)
{
    if (const TCalcRow comp = Find(Components(), AWork.Int64(fPARENT_ID)))
        CalcAddWork(AWork, comp, ItemQuantity(Find(Items(), comp.Int64(fPARENT_ID))));
}

// Works in four steps: the reference value x, the price looked up for x, the quantity n charged,
// and the costs written back to the row. Nothing is returned; the result is the five fields set at
// the end.
void Calculation::TCalcRun::CalcAddWork(const TCalcRow &AWork, const TCalcRow &AComponent, double AQuantity)
{
    const TCalcRow &comp = AComponent;
    const double q = AQuantity;
    const double w = comp.Float(fLAY_WIDTH);
    const double h = comp.Float(fLAY_HEIGHT);
    const double m = comp.Float(fLAY_MARGINS);
    // Margins are added on both sides of each dimension. With width 200, height 300 and margins 5
    // the sides are 210 and 310, so the perimeter is 2 * 520 / 1000 = 1.04 and the area 210 * 310
    // / 1,000,000 = 0.0651.
    const double perimeter = 2 * ((w + 2 * m) + (h + 2 * m)) / 1000;
    const double area = (w + 2 * m) * (h + 2 * m) / 1'000'000;
    const double listing = comp.Float(fLISTING);
    const double firstPrint = comp.Float(fFIRST_PRINT_COST);
    const double firstMat = comp.Float(fFIRST_MAT_COST);
    const double arbitrary = AWork.Float(fARBITRARY_NUMBER);
    const double eyelets = AWork.Float(fEYELETS_DIST);

    const int addworkID = AWork.Int(fADDWORK_ID);
    TCalcAddwork addwork;
    if (const TCalcAddwork *found = FCache.GetAddwork(addworkID))
        addwork = *found;
    const int alg = addwork.AlgID;
    const QString column = BreakColumn(FCache.GetAlgorithm(alg));
    // Algorithms 7, 17 and 21 compare breaks either with the quantity or with the measure passed
    // in. A break column other than these two gives the reference value 0.
    const auto byColumn = [&](double ALength) {
        if (column == fQUANTITY_ITEMS)
            return q;
        return column == fLISTING ? ALength : 0.0;
    };

    // x selects the price row and is not yet the amount charged. For 5, 6 and 16 it is a cost,
    // which the lookup hands back as the first price.
    double x = 0;
    switch (alg) {
    case 1:
    case 12:
    case 15: x = 1; break;
    case 2:
    case 14: x = listing; break;
    case 3:
    case 19: x = arbitrary; break;
    case 4:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 18:
    case 20: x = q; break;
    case 5: x = firstPrint; break;
    case 6: x = firstMat; break;
    case 7: x = byColumn(perimeter); break;
    case 16: x = firstPrint + firstMat; break;
    case 17:
    case 21: x = byColumn(area); break;
    case 24: x = perimeter; break;
    case 25: x = area; break;
    default: break;
    }

    // Algorithms 22 and 23 take their prices from the work row itself: 22 its costs, 23 its unit
    // prices. With n = 1 for 22, the first cost comes out as it went in, so a repeated run does
    // not change it.
    TAddWorkPrice price;
    if (alg == 22) {
        price.FirstPrice = AWork.Float(fFIRST_COST);
        price.RetPrice = AWork.Float(fRET_COST);
    } else if (alg == 23) {
        price.FirstPrice = AWork.Float(fFIRST_PRICE);
        price.RetPrice = AWork.Float(fRET_PRICE);
    } else {
        GetAddWorkPriceIn(FCache, alg, addworkID, addwork.CalcMethodID, price, column, x);
    }

    // n is the multiplier of the price. An algorithm outside 1 to 25 keeps x = 0 and so n = 0,
    // which leaves a sale cost of MinSum at most.
    double n = x;
    switch (alg) {
    case 1:
    case 22: n = 1; break;
    case 2: n = listing; break;
    case 3: n = arbitrary; break;
    case 4: n = AWork.Int(fNUMBER_PER_ITEM) * q; break;
    // A percentage work charges a share of a cost: a first print cost of 200 at 15 percent gives n
    // = 0.15 and a first cost of 200 * 0.15 = 30.
    case 5:
    case 6:
    case 16: n = price.Percent / 100.0; break;
    case 7: n = perimeter * q; break;
    case 8: n = w * q; break;
    case 9: n = h * q; break;
    case 10: n = PerDivisor(w, eyelets) * q; break;
    case 11: n = eyelets <= 0 ? 0 : h / eyelets * q; break;
    case 12: n = InkCount(FCache, comp.Int(fCOLOR_ID)); break;
    case 13: n = InkCount(FCache, comp.Int(fCOLOR_ID)) * q; break;
    case 14: n = InkCount(FCache, comp.Int(fCOLOR_ID)) * listing; break;
    case 15: n = comp.Int(fCOMP_INFO_MPAGE_3); break;
    case 17: n = area * q; break;
    case 18: n = PerDivisor(perimeter, eyelets) * q; break;
    case 19: n = PerDivisor(listing, arbitrary); break;
    case 20: n = PerDivisor(q, arbitrary); break;
    case 21: n = InkCount(FCache, comp.Int(fCOLOR_ID)) * area * q; break;
    case 23: n = q; break;
    case 24: n = perimeter; break;
    case 25: n = area; break;
    default: break;
    }

    const double firstCost = price.FirstPrice * n;
    double retCost = 0;
    double retUnit = price.RetPrice;
    switch (alg) {
    case 5: retCost = n * comp.Float(fRET_PRINT_COST); break;
    case 6: retCost = n * comp.Float(fRET_MAT_COST); break;
    case 16: retCost = n * (comp.Float(fRET_PRINT_COST) + comp.Float(fRET_MAT_COST)); break;
    default: retCost = n * price.RetPrice; break;
    }
    // These have no looked-up sale price, so the unit price is 0 unless n is positive, when it is
    // derived below from the final cost.
    if (alg == 5 || alg == 6 || alg == 16)
        retUnit = 0;
    // The minimum lifts the sale cost but not the first cost, and it applies at quantity 0 too.
    // With n = 10, a price of 3 and MinSum 50, the cost goes from 30 to 50 and the unit price
    // becomes 5.
    if (addwork.MinSum > retCost)
        retCost = addwork.MinSum;
    // The price entered for algorithm 23 stays: only its cost takes the minimum, else the minimum
    // spread over one quantity would become the price for the next.
    if (n > 0 && alg != 23)
        retUnit = retCost / n;

    AWork.Set(fQUANTITY, n);
    AWork.Set(fFIRST_PRICE, price.FirstPrice);
    AWork.Set(fRET_PRICE, retUnit);
    AWork.Set(fFIRST_COST, firstCost);
    AWork.Set(fRET_COST, retCost);
}

// Fills APrice from the work's cached rows, which stand in list order. A work without rows leaves
// APrice as the caller passed it in, so the caller must initialise it.
void Calculation::GetAddWorkPriceIn(const TCalcCache &ACache, int AAlgID, int AAddworkID, int ACalcMethod,
                                    TAddWorkPrice &APrice, const QString &ABreakColumn, double AX)
{
    const std::vector<TCalcAddworkPrice> &rows = ACache.GetAddworkPrices(AAddworkID);
    if (rows.empty())
        return;
    const TCalcAddworkPrice &first = rows.front();
    switch (AAlgID) {
    case 1:
        APrice.FirstPrice = first.FixedCost;
        APrice.RetPrice = first.RetPrice;
        return;
    // AX passes through as the first price and the row adds the percentage; RetPrice is left alone
    // because the caller computes the sale cost from the component's own costs.
    case 5:
    case 6:
    case 16:
        APrice.FirstPrice = AX;
        APrice.Percent = first.Percent;
        return;
    case 12:
    case 15:
        APrice.FirstPrice = first.FirstPrice;
        APrice.RetPrice = first.RetPrice;
        return;
    default: break;
    }
    if (ABreakColumn.isEmpty()) {
        APrice.FirstPrice = first.FirstPrice;
        APrice.RetPrice = first.RetPrice;
        return;
    }
    // For breaks 100, 500 and 1000 and AX = 300 the bracket is 100 and 500. The rows need not be
    // sorted, since the scan compares them all.
    const TCalcAddworkPrice *lower = nullptr;
    const TCalcAddworkPrice *upper = nullptr;
    double lowerBreak = 0, upperBreak = 0;
    // The nearest breaks at or below and at or above AX, the first of equals in list order.
    const auto bracket = [&](auto ABreakOf) {
        for (const TCalcAddworkPrice &row : rows) {
            const double c = ABreakOf(row);
            if (c <= AX && (!lower || c > lowerBreak)) {
                lower = &row;
                lowerBreak = c;
            }
            if (c >= AX && (!upper || c < upperBreak)) {
                upper = &row;
                upperBreak = c;
            }
        }
    };
    // The break read inline for the usual columns.
    if (ABreakColumn == fLISTING)
        bracket([](const TCalcAddworkPrice &ARow) { return ARow.Listing; });
    else if (ABreakColumn == fQUANTITY_ITEMS)
        bracket([](const TCalcAddworkPrice &ARow) { return ARow.QuantityItems; });
    else
        bracket(TCalcAddworkPrice::BreakReader(ABreakColumn));
    // Outside the range of breaks the nearest row serves both ends, so its price holds flat: AX =
    // 50 with breaks 100 and 500 takes the row of 100.
    if (!lower) {
        lower = upper;
        lowerBreak = upperBreak;
    }
    if (!upper) {
        upper = lower;
        upperBreak = lowerBreak;
    }
    // There is at least one row here, and any two ordinary numbers compare on one side or the
    // other, so both pointers stay null only when NaN is involved.
    if (!lower)
        return;
    // Equal breaks must be settled here, because method 2 below divides by their difference.
    if (AX == lowerBreak || lowerBreak == upperBreak) {
        APrice.FirstPrice = lower->FirstPrice;
        APrice.RetPrice = lower->RetPrice;
    } else if (AX == upperBreak) {
        APrice.FirstPrice = upper->FirstPrice;
        APrice.RetPrice = upper->RetPrice;
    } else if (ACalcMethod == 1) {
        APrice.FirstPrice = lower->FirstPrice;
        APrice.RetPrice = lower->RetPrice;
    } else if (ACalcMethod == 2) {
        // Linear between the two rows for prices that fall as the break grows: 10 at break 100 and
        // 6 at break 500 give, for AX = 300, r = 0.5 and 10 - 4 * 0.5 = 8.
        const double r = (AX - lowerBreak) / (upperBreak - lowerBreak);
        APrice.FirstPrice = lower->FirstPrice - std::fabs(lower->FirstPrice - upper->FirstPrice) * r;
        APrice.RetPrice = lower->RetPrice - std::fabs(lower->RetPrice - upper->RetPrice) * r;
    }
}

// Goes through EnsureCalcCache, so the handbooks are refilled first if their lists changed; a
// calculation run passes its own cache to GetAddWorkPriceIn instead.
void GetAddWorkPrice(int AAlgID, int AAddworkID, int ACalcMethod, TAddWorkPrice &APrice, const QString &ABreakColumn,
                     double AX)
{
    GetAddWorkPriceIn(*EnsureCalcCache(), AAlgID, AAddworkID, ACalcMethod, APrice, ABreakColumn, AX);
}
