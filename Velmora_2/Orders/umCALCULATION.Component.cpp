// A component's calculation: its layout on sheets or rolls, the material's quantity and cost, the
// print price by colour or by the device's price table, and the fields written back.

#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Orders/umCALCULATION_p.h"

#include "Velmora_2/Model/umDMM.h"

#include "Platform/Rtl/Rtl.Math.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <utility>

using namespace Calculation;

namespace {

// Works out one component of an order item and writes the result into the component's own fields.
// CalcComponent finds the parent item and hands both rows to TComponentCalc, whose constructor
// copies the inputs and cached records and whose Run drives the steps. The steps share member
// variables, so their order matters: the layout yields the counts, area and listing, these yield
// the material quantity, and the quantities are then priced. Print prices come either straight
// from a price table row at or below the run, or from LookupPrintPriceIn, which interpolates
// between two rows. Write stores the values at the end, including a size that the layout may have
// turned.
bool OneOf(int AValue, std::initializer_list<int> AValues)
{
    return std::find(AValues.begin(), AValues.end(), AValue) != AValues.end();
}

// Trunc(A / B), 0 for a zero divisor.
double TruncDiv(double A, double B) { return B == 0 ? 0 : Rtl::TruncDecimal(A / B); }

// A scheme name's character read as a digit, 0 when it is none.
int DigitAt(const QString &AName, qsizetype AIndex)
{
    // The index must lie inside the name, because QString::at does no fallback for a bad one.
    // ParseColorScheme checks for more than two characters before it asks for index 2.
    const QChar c = AName.at(AIndex);
    return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : 0;
}

// Printed colours on the front and back for scheme ids from 201 to 299, whose names
// ParseColorScheme does not read. Id 270, for example, gives 1 and 2.
struct TFrontBack {
    int Id;
    int Front, Back;
};
const TFrontBack kSchemes2xx[] = {{258, 0, 1}, {260, 0, 1}, {262, 0, 2}, {264, 1, 0}, {272, 1, 0}, {266, 1, 1},
                                  {268, 1, 1}, {274, 1, 1}, {276, 1, 1}, {270, 1, 2}, {278, 1, 2}, {280, 2, 0},
                                  {282, 2, 1}, {284, 2, 1}, {286, 2, 2}};

// Factors of the colour, white and gloss prices of UV and sublimation printing.
struct TUVFactors {
    // The price for an id is C times the colour column plus W times the white column plus G times
    // the gloss column. Id 139, with factors 2, 1, 0, costs two colour prices and one white price.
    int Id;
    int C, W, G;
};
const TUVFactors kUVFactors[] = {
    {129, 1, 0, 0}, {136, 1, 0, 0}, {130, 0, 1, 0}, {144, 0, 1, 0}, {131, 1, 1, 0}, {138, 1, 1, 0}, {145, 1, 1, 0},
    {152, 1, 1, 0}, {132, 0, 0, 1}, {160, 0, 0, 1}, {133, 1, 0, 1}, {140, 1, 0, 1}, {161, 1, 0, 1}, {168, 1, 0, 1},
    {135, 1, 1, 1}, {142, 1, 1, 1}, {149, 1, 1, 1}, {156, 1, 1, 1}, {163, 1, 1, 1}, {170, 1, 1, 1}, {177, 1, 1, 1},
    {184, 1, 1, 1}, {137, 2, 0, 0}, {139, 2, 1, 0}, {153, 2, 1, 0}, {146, 0, 2, 0}, {147, 1, 2, 0}, {154, 1, 2, 0},
    {155, 2, 2, 0}, {159, 2, 2, 1}, {187, 2, 2, 1}, {164, 0, 0, 2}, {165, 1, 0, 2}, {172, 1, 0, 2}, {182, 0, 2, 2},
    {183, 1, 2, 2}, {190, 1, 2, 2}, {191, 2, 2, 2}};

// Factors of the black-and-white and colour prices of riso printing.
struct TRisoFactors {
    // The ids are those of kSchemes2xx, but B and K weigh price columns and do not count sides. Id
    // 270 costs one black-and-white price plus two colour prices.
    int Id;
    int B, K;
};
const TRisoFactors kRisoFactors[] = {{258, 0, 1}, {264, 0, 1}, {260, 1, 0}, {272, 1, 0}, {262, 1, 1}, {268, 1, 1},
                                     {274, 1, 1}, {280, 1, 1}, {266, 0, 2}, {270, 1, 2}, {282, 1, 2}, {276, 2, 0},
                                     {278, 2, 1}, {284, 2, 1}, {286, 2, 2}};

// Scans the rows in turn, so a table needs no sorting by id, and the tables above have none. The
// pointer refers to a static table and stays valid. An unknown id gives nullptr, which the callers
// turn into zero prices or zero sides.
template <typename T, size_t N>
const T *FindById(const T (&ATable)[N], int AId)
{
    for (const T &row : ATable)
        if (row.Id == AId)
            return &row;
    return nullptr;
}

// The columns of the component that a price table's selector columns name.
enum class TSelector { Device, Format, Material };

// APrefix and the number's digits, one text per prefix and number, so that the columns of
// those names are found again by the text.
const QString &NumberedField(const QString &APrefix, int ANumber)
{
    static std::map<std::pair<QString, int>, QString> names;
    // The empty text goes in only when the key is new, so the name is built once. References to
    // map entries survive later insertions, which lets callers hold two returned names at the same
    // time.
    const auto [name, added] = names.try_emplace({APrefix, ANumber});
    if (added)
        name->second = APrefix + QString::number(ANumber);
    return name->second;
}

// Type 12 is left out although Layout places it on sheets too. It therefore skips MultiPage, is
// priced by area in PricedQuantity and has its own branch in MaterialQuantity.
bool SheetDevice(int AType) { return OneOf(AType, {1, 2, 4, 5, 6, 7, 8, 10}); }

// Working values of one component, from its inputs to the fields written back.
class TComponentCalc {
public:
    // Reads the inputs once; the later steps work on the members. Only the parent's values and a
    // few flags and figures of the component are still read from rows afterwards.
    TComponentCalc(TCalcRun &ARun, const TCalcRow &AComp, const TCalcRow &AItem)
        : FRun(ARun), FCache(ARun.Cache()), FComp(AComp)
    {
        Q = TCalcRun::ItemQuantity(AItem);
        CompType = AComp.Int(fCOMP_TYPE_ID);
        WorkType = AComp.Int(fWORK_TYPE_ID);
        DeviceID = AComp.Int(fDEVICE_ID);
        MaterialID = AComp.Int(fMATERIAL_ID);
        FormatID = AComp.Int(fPRINTFORMAT_ID);
        ColorID = AComp.Int(fCOLOR_ID);
        W = AComp.Float(fLAY_WIDTH);
        H = AComp.Float(fLAY_HEIGHT);
        M = AComp.Float(fLAY_MARGINS);
        ListingFl = AComp.Bool(fLISTING_FL);
        ManualListing = AComp.Float(fLISTING);

        // The cached records are copied into members. When a lookup finds nothing, the
        // default-constructed member stays, so the later steps need no null checks.
        if (const TCalcDevice *device = FCache.GetDevice(DeviceID))
            Device = *device;
        if (const TCalcFormat *format = FCache.GetFormat(FormatID))
            Format = *format;
        if (const TCalcPrintArea *printArea = FCache.GetPrintArea(DeviceID, FormatID))
            PrintArea = *printArea;
        if (const TCalcMaterial *material = FCache.GetMaterial(MaterialID))
            Material = *material;
        // The name is kept as text because the pricing compares it with exact schemes such as
        // "4+1", while Front and Back hold the parsed counts.
        const TCalcColor *color = FCache.GetColor(ColorID);
        Scheme = color ? color->Name : QString();
        ParseColorScheme(color, ColorID, Front, Back);
    }

    // The order is fixed: the layout may turn the piece or clear Q, the manual listing must
    // replace the layout's result before MaterialQuantity adds the adjustment, and PrintCost needs
    // the final Listing and Area.
    void Run()
    {
        // Without an entered length, the contour is the perimeter of the piece with its margins.
        // For W 90, H 50 and M 2 it is (8 + 90 + 50) * 2 = 296, the same as 2 * (94 + 54). Turning
        // the piece later does not change this.
        CutLength = FComp.Bool(fCUT_CONTOUR_LENGTH_FL) ? FComp.Float(fCUT_CONTOUR_LENGTH) : (4 * M + W + H) * 2;
        Layout();
        // The typed-in listing replaces three results at once, while Cols, Rows, OnSheet and Total
        // keep what the layout found.
        if (ListingFl)
            Listing = MaterialQty = Area = ManualListing;
        MaterialQuantity();
        ConvertMaterialUnits();
        MaterialCost();
        // With printing delayed, RunQty and both print costs stay 0.
        if (!FComp.Bool(fDELAYED_PRINTING_FL))
            PrintCost();
        // The second argument is true when no price was due or a retail price was found, and false
        // when a due price came out as 0. It must follow PrintCost, which sets the RunQty and
        // RetUnit it looks at.
        FRun.NotePrintPrice(FComp.Record(), !PrintPriced() || RetUnit != 0);
        ByComponentType();
        Write();
    }

private:
    int Type() const { return Device.DeviceType; }
    // The piece's width with a margin on both sides. It is computed afresh at each call, so it
    // follows a swap of W and H made by Orient.
    double WM() const { return W + 2 * M; }
    double HM() const { return H + 2 * M; }
    bool SingleSided() const { return Scheme == u"1+0" || Scheme == u"4+0"; }

    // Chooses the layout by device type. A type with no branch here, which includes the 0 of a
    // component without a device if that is the record's default, leaves the counts at their
    // initial 0.
    void Layout()
    {
        const int type = Type();
        if (OneOf(type, {1, 2, 4, 5, 6, 7, 8, 10, 12})) {
            if (WM() > 0 && HM() > 0)
                SheetLayout();
            // Runs after SheetLayout because it divides by OnSheet, and it then replaces the
            // Listing that ListingRule set.
            if (WorkType == 2 && SheetDevice(type))
                MultiPage();
        } else if (type == 18) {
            Crucible();
        } else if (OneOf(type, {3, 9, 11, 16, 17})) {
            RollLayout();
        } else if (type == 19 || type == 20) {
            ParentStep();
        } else if (type == 21) {
            Embossing();
        }
    }

    void SheetLayout()
    {
        // These counts are for the piece as entered. Orient compares them with the turned piece
        // and may replace them.
        Cols = TruncDiv(PrintArea.Width, WM());
        Rows = TruncDiv(PrintArea.Height, HM());
        Orient();
        if (WorkType == 8) {
            // Square millimetres divided by 100 give square centimetres. MaterialCost later
            // divides by 10000 for the same work type to reach square metres.
            Area = WM() * HM() * Q / 100;
        } else {
            // A count of 0 can still lose one here when the two margins alone exceed the print
            // width, so the clamp below brings negative counts back to 0.
            if (Cols * W + 2 * M > PrintArea.Width)
                Cols -= 1;
            if (Rows * H + 2 * M > PrintArea.Height)
                Rows -= 1;
            Cols = std::max(Cols, 0.0);
            Rows = std::max(Rows, 0.0);
        }
        ListingRule();
    }

    // Materials kept in sheets or pieces, which the listing rule counts by the sheet.
    static bool SheetCounted(int AUnitsID) { return AUnitsID == 1 || AUnitsID == 5; }

    // Turns the sheet layout into a listing according to the material's unit. It needs the final
    // Cols, Rows and Area, so it comes last in SheetLayout.
    void ListingRule()
    {
        OnSheet = Cols * Rows;
        if (SheetCounted(Material.UnitsID)) {
            // A started sheet counts as a whole one, and Total is what those sheets yield. With 3
            // by 8 pieces on a sheet and Q 100, Listing is 100 / 24 rounded up to 5 and Total is
            // 120. An empty layout gives 0 instead of a division by zero.
            Listing = OnSheet == 0 ? 0 : Rtl::CeilDecimal(Q / OnSheet);
            Total = OnSheet * Listing;
        } else if (Material.UnitsID == 4) {
            // SheetLayout fills Area for WorkType 8 alone, so with another work type this listing
            // is 0.
            Listing = Area;
            Total = Q;
        } else {
            Listing = Total = 0;
        }
    }

    // Lays the pieces side by side across the print width and in rows along the roll. With width
    // 1000, a piece of 300 by 200, margin 10 and Q 10, WM is 320 and HM is 220: 3 fit across, 4
    // rows are needed, the length is 0.88 m and the area 0.704 square metres.
    void RollLayout()
    {
        Cols = W >= 1 ? TruncDiv(PrintArea.Width, WM()) : 0;
        Rows = Cols >= 1 ? Rtl::CeilDecimal(Q / Cols) : 0;
        Orient();
        // Read after Orient, which sets Q to 0 when the piece fits the roll neither way.
        OnSheet = Q;
        if (!FComp.Bool(fONE_LAY_FL)) {
            Area = WM() * HM() * Q / 1'000'000;
            MaterialQty = Q == 0 ? 0 : HM() * Rows / 1000;
        } else {
            // A single lay counts as one piece whatever Q is. Its length is H without the margins,
            // while its area includes them.
            Cols = Rows = 1;
            Area = WM() * HM() / 1'000'000;
            MaterialQty = H / 1000;
        }
        // A device counted in square metres uses up area, not running length.
        if (Device.UnitsID == 3)
            MaterialQty = Area;
        // Both figures are rounded up to a thousandth, so 0.8801 becomes 0.881 and a tiny job does
        // not vanish to 0.
        Area = Rtl::CeilDecimal(Area * 1000) / 1000;
        MaterialQty = Rtl::CeilDecimal(MaterialQty * 1000) / 1000;
        Listing = MaterialQty;
        Total = OnSheet;
    }

    // The length starts at infinity, so a side that does not fit loses against one that does, and
    // when neither fits the comparison leaves the straight layout chosen.
    struct TRollFit {
        bool Fits = false;
        double Across = 0, Down = 0, Length = std::numeric_limits<double>::infinity();
    };
    // Pieces across the roll and rows along it; a quantity of 0 fits nothing.
    TRollFit FitOnRoll(double AAcross, double AAlong) const
    {
        TRollFit fit;
        if (AAcross <= 0 || AAcross > PrintArea.Width)
            return fit;
        // Capped by Q, so that two pieces on a roll with room for three are reported as two
        // across. The cap also makes a quantity of 0 end in the test below, before the division by
        // Across.
        fit.Across = std::min(Rtl::TruncDecimal(PrintArea.Width / AAcross), Q);
        if (fit.Across <= 0)
            return fit;
        fit.Fits = true;
        fit.Down = Rtl::CeilDecimal(Q / fit.Across);
        fit.Length = fit.Down * AAlong;
        return fit;
    }

    // Decides whether the piece is turned by 90 degrees and sets Cols and Rows to match. It swaps
    // W and H themselves, so whatever is computed afterwards, and the size written back, uses the
    // turned piece.
    void Orient()
    {
        if (W == 0 || H == 0) {
            Cols = Rows = 0;
            return;
        }
        if (WorkType == 1 || WorkType == 2) {
            // Turns only for a strictly larger count, so a second calculation of the stored,
            // turned size does not flip it back. On 300 by 400, a piece of 100 by 60 without
            // margins fits 3 * 6 = 18 straight and 4 * 5 = 20 turned, and is turned.
            if (FComp.Bool(fAUTO_ORIENT_FL) &&
                Cols * Rows < TruncDiv(PrintArea.Height, WM()) * TruncDiv(PrintArea.Width, HM())) {
                std::swap(W, H);
                Cols = TruncDiv(PrintArea.Width, WM());
                Rows = TruncDiv(PrintArea.Height, HM());
            }
        } else if (WorkType == 3 || WorkType == 7) {
            const TRollFit straight = FitOnRoll(WM(), HM());
            const TRollFit turned = FitOnRoll(HM(), WM());
            // The shorter use of the roll wins. With width 1000, a piece of 320 by 220 and Q 10,
            // straight takes 4 rows of 220, that is 880, and turned takes 3 rows of 320, that is
            // 960, so the piece stays straight.
            const bool turn = FComp.Bool(fAUTO_ORIENT_FL) && turned.Length < straight.Length;
            const TRollFit &chosen = turn ? turned : straight;
            if (!chosen.Fits) {
                // Q is cleared along with the counts, so the layout steps that follow do not count
                // pieces that cannot be placed.
                Cols = Rows = MaterialQty = Area = Q = 0;
                return;
            }
            if (turn)
                std::swap(W, H);
            Cols = chosen.Across;
            Rows = chosen.Down;
            MaterialQty = Device.UnitsID == 3 ? Area : chosen.Length;
        }
    }

    // Recomputes the listing for multi-page work: MPage1 is the page figure for one copy, MPage2
    // how many of them a sheet takes, and MPage3 the sheets for one copy. With no imposition set,
    // or no pages, the plain sheet listing stays.
    void MultiPage()
    {
        const int pages = FComp.Int(fIMPOS_PAGE_CNT);
        const int k = FComp.Int(fIMPOS_ID);
        if (k == 0 || (k > 0 && pages == 0))
            return;
        if (k == 1 && OnSheet > 0) {
            MPage1 = pages;
            MPage2 = 2 * OnSheet;
        } else if (k >= 2) {
            // The multiplication is done in double, so a large k cannot overflow an int. With k 2,
            // 16 pages and 4 places on the sheet, MPage1 is 4 and MPage2 is 2, which makes 2
            // sheets a copy.
            MPage1 = Rtl::CeilDecimal(double(pages) / (double(k) * k));
            MPage2 = Rtl::TruncDecimal(2 * OnSheet / (double(k) * k));
        } else {
            MPage1 = MPage2 = 0;
        }
        if (OnSheet > 0) {
            const int type = Type();
            // Printing on the back halves the sheets, but only for k 1. With 16 pages and 4
            // places, MPage2 is 8, so a copy takes 8 / 8 = 1 sheet with a printed back and 16 / 8
            // = 2 without.
            const bool halves = k == 1 && ((OneOf(type, {1, 2, 4, 5, 6, 8, 10}) && Back > 0) ||
                                           (type == 7 && Front > 0 && Back > 0));
            // MPage2 is truncated to 0 when the sheet has too few places, for instance 8 / 9 for k
            // 3 and 4 places. The test avoids the division, and the listing becomes 0.
            if (MPage2 <= 0)
                MPage3 = 0;
            else
                MPage3 = halves ? (MPage1 / 2) / MPage2 : MPage1 / MPage2;
            Listing = Rtl::CeilDecimal(Q * MPage3);
        }
    }

    // Listing is the number of loads, rounded up, and Total is what they could hold, rounded down.
    // With ratio 2.5 and Q 6 there are 3 loads and a Total of 7.
    void Crucible()
    {
        const double ratio = FComp.Float(fCRUCIBLE_RATIO);
        Listing = ratio == 0 ? 0 : Rtl::CeilDecimal(Q / ratio);
        Total = Rtl::TruncDecimal(Listing * ratio);
    }

    void Embossing()
    {
        Cols = Rows = OnSheet = 1;
        if (ListingFl) {
            Listing = MaterialQty = ManualListing;
        } else {
            // One stroke per front colour and piece, so Front 3 and Q 100 give 300.
            // ParseColorScheme takes Front from ids above 300 as the id less 300.
            Listing = Front * Q;
            MaterialQty = Q * HM() / 1000;
        }
        Total = Q;
    }

    // Derives the listing of a follow-up step from the component it follows. It reads the parent's
    // stored listing, so the parent has to be calculated before this component for the figure to
    // be current.
    void ParentStep()
    {
        if (const TCalcRow parent = FRun.ParentComponent(FComp)) {
            MaterialQty = parent.Float(fCOMP_INFO_MATERIAL);
            const double parentListing = parent.Float(fLISTING);
            TCalcFormat sides;
            if (const TCalcFormat *format = FCache.GetFormat(parent.Int(fPRINTFORMAT_ID)))
                sides = *format;
            const double f = PrintArea.Width;
            const int parentWork = parent.Int(fWORK_TYPE_ID);
            if (OneOf(parentWork, {1, 2, 5, 10})) {
                // A parent on one of these roll devices already has its listing as a roll
                // quantity, so it is passed on without the sheet conversion below.
                if (OneOf(ParentDeviceType(parent), {9, 11})) {
                    Listing = parentListing;
                } else {
                    const double longer = std::max(sides.Width, sides.Height);
                    const double shorter = std::min(sides.Width, sides.Height);
                    // When the longer side fits across the width f, the sheets advance by their
                    // shorter side, otherwise by the longer one. For 1000 sheets of 320 by 450, f
                    // 480 gives 1000 * 340 / 1000 = 340, f 330 gives 470, and f 300 takes neither
                    // side and gives 0.
                    if (f >= longer)
                        Listing = parentListing * (shorter + 20) / 1000;
                    else if (f < shorter)
                        Listing = 0;
                    else
                        Listing = parentListing * (longer + 20) / 1000;
                }
            } else if (OneOf(parentWork, {3, 7, 14})) {
                Listing = parentListing;
            }
        }
        // A manual listing wins over the parent's figure, and a component with no parent id and no
        // manual listing gets 0.
        if (ListingFl)
            Listing = MaterialQty = ManualListing;
        else if (FComp.Int64(fPARENTCOMP_ID) == 0)
            Listing = MaterialQty = 0;
    }

    // The parent's DEVICE_TYPE_ID, which is its device's type where the list does not hold it.
    int ParentDeviceType(const TCalcRow &AParent) const
    {
        const TFieldValue stored = AParent.Get(fDEVICE_TYPE_ID);
        if (!stored.IsNull())
            return stored.AsInteger();
        const TCalcDevice *device = FCache.GetDevice(AParent.Int(fDEVICE_ID));
        return device ? device->DeviceType : 0;
    }

    // Sets MaterialQty from the listing plus the component's adjustment. Type 21 is passed over
    // and keeps the quantity set by Embossing or by the manual listing.
    void MaterialQuantity()
    {
        const int type = Type();
        const double adjust = FComp.Float(fADJUST_LISTING_TH);
        if (SheetDevice(type)) {
            if (Format.Width >= 1 && Format.Height >= 1) {
                const double matW = Material.Width, matH = Material.Height;
                const double fmtW = Format.Width, fmtH = Format.Height;
                const double straight = Rtl::TruncDecimal(matW / fmtW) * Rtl::TruncDecimal(matH / fmtH);
                const double turned = Rtl::TruncDecimal(matW / fmtH) * Rtl::TruncDecimal(matH / fmtW);
                const double per = turned < straight ? Rtl::TruncDecimal((matW / fmtW) * (matH / fmtH))
                                                     : Rtl::TruncDecimal((matH / fmtW) * (matW / fmtH));
                // The listing counts print-format sheets, and per is how many of them one material
                // sheet yields. With per 4, an adjustment of 10 and a listing of 90, the quantity
                // is 25. When per is 0, the earlier value of MaterialQty stays.
                if (per > 0)
                    MaterialQty = Rtl::TruncDecimal((adjust + Listing) / per);
            } else {
                MaterialQty = adjust + Listing;
            }
        } else if (type == 12 && !SheetCounted(Material.UnitsID)) {
            MaterialQty = WM() * HM() * Q / 100;
        } else if (type != 21) {
            // A sheet or piece material on the engraver counts the layout's sheets, not square centimetres.
            MaterialQty = adjust + Listing;
        }
    }

    // Brings the material price to the unit in which MaterialQty is counted, for WorkType 3 alone.
    // It has to run before MaterialCost, and for CompType 5 ByComponentType uses the converted
    // prices too.
    void ConvertMaterialUnits()
    {
        MatFirst = Material.FirstPrice;
        MatRet = Material.RetPrice;
        if (WorkType != 3)
            return;
        // A price per square metre becomes one per running metre: 5 on a material 1600 wide
        // becomes 8. A manual listing is priced by the square, so this conversion is skipped for
        // it.
        if (Material.UnitsID == 3 && Device.UnitsID == 2 && !ListingFl) {
            MatFirst = MatFirst * Material.Width / 1000;
            MatRet = MatRet * Material.Width / 1000;
        } else if (Material.UnitsID == 2 && (Device.UnitsID == 3 || ListingFl)) {
            // A missing width would divide by zero or inflate the price, so the material then
            // costs nothing.
            if (Material.Width < 1) {
                MatFirst = MatRet = 0;
            } else {
                MatFirst = MatFirst / (Material.Width / 1000);
                MatRet = MatRet / (Material.Width / 1000);
            }
        }
    }

    // Applies one cost rule to both the first and the retail price. The contra flag makes both 0,
    // and a rate of 0 means the price is used without conversion, which also bypasses the special
    // area rules.
    void MaterialCost()
    {
        const double rate = CurrencyRate(FCache, Material.CurrencyID);
        const auto cost = [&](double APrice) {
            if (FComp.Bool(fMATERIAL_CONTRA_FL))
                return 0.0;
            if (rate == 0)
                return APrice * MaterialQty;
            if (WorkType == 8 || WorkType == 10) {
                if (Material.UnitsID == 2) {
                    // Running metres priced per square of the material: both currencies alike.
                    if (Material.Width > 0 && Material.Height > 0)
                        return rate * APrice / (Material.Width * Material.Height / 100) * MaterialQty;
                    return MaterialQty > 0 ? rate * APrice * MaterialQty : 0.0;
                }
                // MaterialQty is in square centimetres here and the price is per square metre,
                // hence the 10000.
                return rate * APrice / 10000 * MaterialQty;
            }
            return rate * APrice * MaterialQty;
        };
        FirstMat = cost(MatFirst);
        RetMat = cost(MatRet);
        // A 1+1 scheme doubles the material for this work type, after the contra flag and the rate
        // have had their effect, so a cost of 0 stays 0.
        if (WorkType == 10 && Front == 1 && Back == 1) {
            FirstMat *= 2;
            RetMat *= 2;
        }
    }

    // The quantity that the device type's price refers to: the listing, the area, or for types 16
    // and 17 the cut length in metres over the whole quantity. With CutLength 296 and Q 500 that
    // is 148. An unlisted type gives 0 and so no print cost.
    double PricedQuantity() const
    {
        const int type = Type();
        if (SheetDevice(type) || OneOf(type, {18, 19, 20, 21}))
            return Listing;
        if (OneOf(type, {3, 9, 11, 12}))
            return Area;
        if (type == 16 || type == 17) {
            if (Device.CalcMethodID == 4 || Device.CalcMethodID == 6)
                return CutLength * Q / 1000;
            if (Device.CalcMethodID == 5 || Device.CalcMethodID == 7)
                return Area;
            return Listing;
        }
        return 0;
    }

    void ApplyMinimum()
    {
        // The minimum raises a small run, so 12 becomes 50 when MinListing is 50. A run of 0 is
        // left alone, otherwise an empty component would be charged the minimum.
        if (Device.MinListing >= RunQty && RunQty > 0)
            RunQty = Device.MinListing;
    }

    // Builds the common search: the largest break not above ABound, found by sorting in descending
    // order. With breaks at 1, 100 and 500, a run of 250 gets the row of 100. The format has to
    // suit how the break column is compared.
    TPriceQuery Query(TkvtDataList *ATable, std::initializer_list<TSelector> ASelectors, const QString &ABreak,
                      double ABound, TBoundFormat AFormat) const
    {
        TPriceQuery query;
        query.Table = ATable;
        for (const TSelector selector : ASelectors) {
            switch (selector) {
            case TSelector::Device: query.Selectors.append({QStringLiteral("DEVICE_PAR_ID"), DeviceID}); break;
            case TSelector::Format: query.Selectors.append({QStringLiteral("FORMAT_PAR_ID"), FormatID}); break;
            case TSelector::Material: query.Selectors.append({fMATERIAL_ID, MaterialID}); break;
            }
        }
        query.BreakField = ABreak;
        query.Bound = TBoundKind::bkAtMost;
        query.BoundValue = ABound;
        query.Format = AFormat;
        query.Descending = true;
        return query;
    }

    TkvtDataRecord *DigitalRow(int ABaseColor, double ARun) const
    {
        if (!DMM)
            return nullptr;
        TPriceQuery query = Query(DMM->kvtHB_PRICE_1_DIGITAL, {TSelector::Device, TSelector::Format}, fLISTING, ARun,
                                  TBoundFormat::bfFixed);
        // The base colour selector is added to the device and format, because the digital table
        // holds separate rows for the two base colours.
        query.Selectors.append({QStringLiteral("BASE_COLORF_ID"), ABaseColor});
        return FCache.FindPriceRow(query);
    }

    // Takes the table as a pointer to member, so that DMM is tested before the table is read from
    // it.
    TkvtDataRecord *Lookup(TkvtDataList *TDMM::*ATable, std::initializer_list<TSelector> ASelectors,
                           const QString &ABreak, double ABound, TBoundFormat AFormat) const
    {
        return DMM ? FCache.FindPriceRow(Query(DMM->*ATable, ASelectors, ABreak, ABound, AFormat)) : nullptr;
    }

    // The component prints something that its device's price list prices.
    bool PrintPriced() const
    {
        // RunQty is set by PrintCost, so the answer is meaningful only after that step.
        if (FComp.Bool(fDELAYED_PRINTING_FL) || OneOf(CompType, {5, 6, 13}) || RunQty <= 0)
            return false;
        const int type = Type();
        // Type 6 gives false, in line with PriceByTable, which has no case for it. Type 20 needs
        // at least one side and type 21 at least one front colour to be owed a price.
        if (OneOf(type, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}))
            return ColorID > 0;
        if (type == 20)
            return Front + Back >= 1;
        if (type == 21)
            return Front >= 1;
        return OneOf(type, {12, 16, 17, 18, 19});
    }

    // Finds the unit prices for the device type and multiplies them by the run. The pricing
    // methods may change RunQty, so the costs are formed after them.
    void PrintCost()
    {
        const int type = Type();
        RunQty = PricedQuantity();
        ApplyMinimum();
        if (OneOf(type, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18}))
            PrintPriceByColour();
        else if (OneOf(type, {12, 19, 20}))
            PrintPriceFollowing();
        else if (type == 21)
            PrintPriceEmbossing();
        // Currency is filled in by the digital case of PriceByTable. Prices from
        // LookupPrintPriceIn have already been multiplied by their row's rate, and Currency stays
        // 0 for them.
        const double rate = CurrencyRate(FCache, Currency);
        FirstPrint = rate == 0 ? FirstUnit * RunQty : rate * FirstUnit * RunQty;
        RetPrint = rate == 0 ? RetUnit * RunQty : rate * RetUnit * RunQty;
    }

    void PrintPriceByColour()
    {
        const int type = Type();
        const int method = Device.CalcMethodID;
        const int priceBase = Device.PriceBaseID;
        // The sides differ in base colour, so each is looked up separately, 1 for the front and 2
        // for the back, and the prices are added. The sum already covers both sides, which is why
        // the method returns before the side factor.
        if (Scheme == u"4+1") {
            TPrintPrice front, back;
            if (method == 2) {
                if (type >= 1 && type <= 3)
                    front = LookupPrintPriceIn(FCache, method, type, DeviceID, RunQty, priceBase, 1, Front, Back,
                                               FormatID);
                if (type == 1 || type == 2)
                    back = LookupPrintPriceIn(FCache, method, type, DeviceID, RunQty, priceBase, 2, Front, Back,
                                              FormatID);
            } else if (type == 1 || type == 2) {
                const auto direct = [&](int ABaseColor) {
                    TPrintPrice price;
                    const TkvtDataRecord *row = DigitalRow(ABaseColor, RunQty);
                    price.FirstPrice = FCache.HandbookFloat(row, fFIRST_PRICE);
                    price.RetPrice = FCache.HandbookFloat(row, fRET_PRICE);
                    return price;
                };
                front = direct(1);
                back = direct(2);
            }
            FirstUnit = front.FirstPrice + back.FirstPrice;
            RetUnit = front.RetPrice + back.RetPrice;
            return;
        }
        // The schemes printed in one colour, 1+0 and 1+1, use base colour 2, and the other schemes
        // use 1.
        const int baseColor = Scheme == u"1+0" || Scheme == u"1+1" ? 2 : 1;
        double first = 0, ret = 0, side = 1;
        if (method == 2) {
            TPrintPrice price;
            if (type >= 1 && type <= 3)
                price = LookupPrintPriceIn(FCache, method, type, DeviceID, RunQty, priceBase, baseColor, Front, Back,
                                           FormatID);
            first = price.FirstPrice;
            ret = price.RetPrice;
            // One-sided work costs the price once. For two sides, price base 1 takes the factor
            // from the table and the other base doubles the price.
            side = SingleSided() ? 1 : (priceBase == 1 ? price.SideFactor : 2);
        } else {
            PriceByTable(first, ret, side);
        }
        // Types 16, 17 and 18 have a price without any colour scheme. For the other types, a
        // component without a colour keeps unit prices of 0.
        if (ColorID > 0 || OneOf(type, {16, 17, 18})) {
            FirstUnit = first * side;
            RetUnit = ret * side;
        }
    }

    // The price pair of the device type's table for a scheme other than "4+1" and a calculation
    // method other than 2.
    void PriceByTable(double &AFirst, double &ARet, double &ASide)
    {
        const int type = Type();
        const auto pair = [&](const TkvtDataRecord *ARow, const QString &AFirstField, const QString &ARetField) {
            AFirst = FCache.HandbookFloat(ARow, AFirstField);
            ARet = FCache.HandbookFloat(ARow, ARetField);
        };
        switch (type) {
        case 18:
            pair(Lookup(&TDMM::kvtHB_PRICE_12_CRUCIBLE, {TSelector::Device}, fLISTING, RunQty, TBoundFormat::bfFixed),
                 fFIRST_PRICE, fRET_PRICE);
            break;
        case 3:
            pair(Lookup(&TDMM::kvtHB_PRICE_2_WIDE, {TSelector::Device}, QStringLiteral("PRINT_SQUARE"), RunQty,
                        TBoundFormat::bfGeneral),
                 fFIRST_PRICE, fRET_PRICE);
            break;
        case 8:
        case 9:
        case 10:
        case 11: {
            const TkvtDataRecord *row =
                type <= 9 ? Lookup(&TDMM::kvtHB_PRICE_7_UV, {TSelector::Device}, QStringLiteral("PRINT_SQUARE"), RunQty,
                                   TBoundFormat::bfGeneral)
                          : Lookup(&TDMM::kvtHB_PRICE_8_SUBLIM, {TSelector::Device, TSelector::Format},
                                   QStringLiteral("PRINT_SQUARE"), RunQty, TBoundFormat::bfGeneral);
            // An id outside the factor table leaves both prices at 0, even when a price row was
            // found.
            if (const TUVFactors *f = FindById(kUVFactors, ColorID)) {
                const auto combine = [&](const QString &AColour, const QString &AWhite, const QString &AGloss) {
                    return f->C * FCache.HandbookFloat(row, AColour) +
                           f->W * FCache.HandbookFloat(row, AWhite) +
                           f->G * FCache.HandbookFloat(row, AGloss);
                };
                AFirst = combine(fFIRST_PRICE, QStringLiteral("FIRST_PRICE_WHITE"),
                                 QStringLiteral("FIRST_PRICE_GLOSSY"));
                ARet = combine(fRET_PRICE, QStringLiteral("RET_PRICE_WHITE"), QStringLiteral("RET_PRICE_GLOSSY"));
            }
            break;
        }
        case 1:
        case 2: {
            const int priceBase = Device.PriceBaseID;
            if (priceBase != 1 && priceBase != 2)
                break;
            const int baseColor = Scheme == u"1+0" || Scheme == u"1+1" ? 2 : 1;
            // With price base 2 the table's breaks count printed sides. A run of 100 printed on
            // both sides is looked up at 200, and the price found is then doubled by ASide.
            const double run = priceBase == 2 && Back > 0 ? 2 * RunQty : RunQty;
            const TkvtDataRecord *row = DigitalRow(baseColor, run);
            if (row && ColorID >= 1) {
                pair(row, fFIRST_PRICE, fRET_PRICE);
                Currency = FCache.HandbookInt(row, QStringLiteral("CURRENCY_ID"));
                if (SingleSided())
                    ASide = 1;
                else
                    ASide = priceBase == 1 ? FCache.HandbookFloat(row, QStringLiteral("RET_PRICE_DSIDE"), 1) : 2;
            }
            break;
        }
        case 4:
        case 5: {
            const TkvtDataRecord *row =
                Lookup(type == 4 ? &TDMM::kvtHB_PRICE_3_SILK : &TDMM::kvtHB_PRICE_4_TAMPO,
                       {TSelector::Device, TSelector::Format}, fLISTING, RunQty, TBoundFormat::bfFixed);
            if (row && ColorID >= 1) {
                // The column is chosen by the total number of colours, so 2 on the front and 1 on
                // the back read FIRST_PRICE_COLOR_3.
                pair(row, NumberedField(QStringLiteral("FIRST_PRICE_COLOR_"), Front + Back),
                     NumberedField(QStringLiteral("RET_PRICE_COLOR_"), Front + Back));
            }
            break;
        }
        case 7: {
            const TkvtDataRecord *row = Lookup(&TDMM::kvtHB_PRICE_6_RISO, {TSelector::Device, TSelector::Format}, fLISTING,
                                               RunQty, TBoundFormat::bfFixed);
            if (const TRisoFactors *f = FindById(kRisoFactors, ColorID)) {
                AFirst = f->B * FCache.HandbookFloat(row, QStringLiteral("FIRST_PRICE_BW")) +
                         f->K * FCache.HandbookFloat(row, QStringLiteral("FIRST_PRICE_COLOR"));
                ARet = f->B * FCache.HandbookFloat(row, QStringLiteral("RET_PRICE_BW")) +
                       f->K * FCache.HandbookFloat(row, QStringLiteral("RET_PRICE_COLOR"));
            }
            break;
        }
        case 16:
        case 17: {
            const int method = Device.CalcMethodID;
            if (OneOf(method, {4, 5, 6, 7})) {
                // The lists are named because the conditional below cannot choose between braced
                // lists. Their arrays live to the end of the block, so the copy passed to Lookup
                // stays valid during the call.
                const std::initializer_list<TSelector> byMaterial = {TSelector::Device, TSelector::Material};
                const std::initializer_list<TSelector> byDevice = {TSelector::Device};
                pair(Lookup(&TDMM::kvtHB_PRICE_11_CUTTER, method <= 5 ? byMaterial : byDevice,
                            QStringLiteral("CUT_LENGTH"), RunQty, TBoundFormat::bfGeneral),
                     fFIRST_PRICE, fRET_PRICE);
            }
            break;
        }
        default: break;
        }
    }

    void PrintPriceFollowing()
    {
        const int type = Type();
        RunQty = type == 12 ? Area : Listing;
        ApplyMinimum();
        if (type == 12) {
            const TkvtDataRecord *row = Lookup(&TDMM::kvtHB_PRICE_9_GRAVER, {TSelector::Device, TSelector::Format},
                                               QStringLiteral("AREA_SQUARE"), RunQty, TBoundFormat::bfGeneral);
            if (row) {
                FirstUnit = FCache.HandbookFloat(row, fFIRST_PRICE);
                // The coefficient raises or lowers the retail price alone.
                RetUnit = FCache.HandbookFloat(row, fRET_PRICE) * FComp.Int(fPRICEKOEFF_ID);
                // A manual listing is taken as the area of one piece, so 25 with Q 4 becomes 100.
                // Otherwise Area already covers the quantity.
                if (ListingFl)
                    Area = Q * Area;
                // The minimum applied above serves to choose the break. Once a row is found, the
                // charge is for the real area.
                RunQty = Area;
            }
        } else if (type == 19) {
            const TkvtDataRecord *row =
                Lookup(&TDMM::kvtHB_PRICE_14_TPRESS, {TSelector::Device}, fLISTING, RunQty, TBoundFormat::bfFixed);
            FirstUnit = FCache.HandbookFloat(row, QStringLiteral("FIRST_PRICE_1"));
            RetUnit = FCache.HandbookFloat(row, QStringLiteral("RET_PRICE_1"));
        } else {
            const TkvtDataRecord *row = Lookup(&TDMM::kvtHB_PRICE_13_LAMIN, {TSelector::Device, TSelector::Format}, fLISTING,
                                               RunQty, TBoundFormat::bfFixed);
            if (row && Front + Back >= 1) {
                // The column follows the number of sides or colours counted by the scheme, so 1
                // and 1 read FIRST_PRICE_2.
                FirstUnit = FCache.HandbookFloat(row, NumberedField(QStringLiteral("FIRST_PRICE_"), Front + Back));
                RetUnit = FCache.HandbookFloat(row, NumberedField(QStringLiteral("RET_PRICE_"), Front + Back));
            }
        }
    }

    void PrintPriceEmbossing()
    {
        RunQty = Listing;
        ApplyMinimum();
        // The break is found by the number of pieces, while the cost is charged on RunQty, which
        // counts strokes. The price column comes from Front, so 3 reads FIRST_PRICE_HIT_3.
        const TkvtDataRecord *row = Lookup(&TDMM::kvtHB_PRICE_10_EMBOSS, {TSelector::Device, TSelector::Format}, fQUANTITY,
                                           Q, TBoundFormat::bfInteger);
        FirstUnit = FCache.HandbookFloat(row, NumberedField(QStringLiteral("FIRST_PRICE_HIT_"), Front));
        RetUnit = FCache.HandbookFloat(row, NumberedField(QStringLiteral("RET_PRICE_HIT_"), Front));
    }

    // Overrides costs for the special component types, so it must come after MaterialCost and
    // PrintCost.
    void ByComponentType()
    {
        if (CompType == 5) {
            // An entered quantity has priority, then the ratio per piece, and without either a
            // single unit is sold. With ratio 0.5 and Q 40, Sold is 20. The material costs are
            // then formed from Sold, replacing those based on MaterialQty.
            if (FComp.Bool(fSALES_QUANTITY_FL))
                Sold = FComp.Float(fSALES_QUANTITY);
            else if (const double ratio = FComp.Float(fSALES_RATIO); ratio > 0)
                Sold = ratio * Q;
            else
                Sold = 1;
            FirstMat = MatFirst * Sold;
            RetMat = MatRet * Sold;
        } else if (CompType == 6 || CompType == 13) {
            // These types take their print cost as entered on the component, in place of any
            // computed one.
            FirstPrint = FComp.Float(fFIRST_CONTRA_COST);
            RetPrint = FComp.Float(fRET_CONTRA_COST);
        }
    }

    void Write()
    {
        // W and H go back as the layout left them, so the next calculation starts from the turned
        // piece.
        FComp.Set(fLAY_WIDTH, W);
        FComp.Set(fLAY_HEIGHT, H);
        FComp.Set(fLISTING, Listing);
        FComp.Set(fFIRST_MAT_COST, FirstMat);
        FComp.Set(fRET_MAT_COST, RetMat);
        FComp.Set(fFIRST_PRINT_COST, FirstPrint);
        FComp.Set(fRET_PRINT_COST, RetPrint);
        FComp.Set(fCUT_CONTOUR_LENGTH, CutLength);
        FComp.Set(fCOMP_INFO_HORCNT, Cols);
        FComp.Set(fCOMP_INFO_VERCNT, Rows);
        FComp.Set(fCOMP_INFO_ON_SHEET, OnSheet);
        FComp.Set(fCOMP_INFO_TOTAL_ITEMS, Total);
        const int type = Type();
        // For types 16 and 17 the field holds what the method charges by, the run of cut length or
        // the area. With any other method the stored value is not touched.
        if (type == 16 || type == 17) {
            if (Device.CalcMethodID == 4 || Device.CalcMethodID == 6)
                FComp.Set(fCOMP_INFO_PR_AREA, RunQty);
            else if (Device.CalcMethodID == 5 || Device.CalcMethodID == 7)
                FComp.Set(fCOMP_INFO_PR_AREA, Area);
        } else {
            FComp.Set(fCOMP_INFO_PR_AREA, Area);
        }
        FComp.Set(fCOMP_INFO_MPAGE_1, MPage1);
        FComp.Set(fCOMP_INFO_MPAGE_2, MPage2);
        FComp.Set(fCOMP_INFO_MPAGE_3, MPage3);
        FComp.Set(fCOMP_INFO_MATERIAL, MaterialQty);
        if (CompType == 5)
            FComp.Set(fSALES_QUANTITY, Sold);
    }

    TCalcRun &FRun;
    TCalcCache &FCache;
    TCalcRow FComp;

    // Inputs.
    double Q = 0;
    int CompType = 0, WorkType = 0, DeviceID = 0, MaterialID = 0, FormatID = 0, ColorID = 0;
    // Piece width, height and margin in millimetres. Orient may swap W and H, so their meaning is
    // fixed only after Layout.
    double W = 0, H = 0, M = 0;
    bool ListingFl = false;
    double ManualListing = 0;
    TCalcDevice Device;
    TCalcFormat Format;
    TCalcPrintArea PrintArea;
    TCalcMaterial Material;
    QString Scheme;
    int Front = 0, Back = 0;

    // Working values.
    double CutLength = 0;
    // Area is in square centimetres after SheetLayout and in square metres after RollLayout, and a
    // manual listing replaces it, so a price must match the branch that filled it.
    double Cols = 0, Rows = 0, OnSheet = 0, Listing = 0, Total = 0, Area = 0, MaterialQty = 0;
    // RunQty is the quantity charged, which ApplyMinimum may have raised above the listing or
    // area.
    double MPage1 = 0, MPage2 = 0, MPage3 = 0, RunQty = 0;
    double FirstUnit = 0, RetUnit = 0;
    int Currency = 0;
    double MatFirst = 0, MatRet = 0, FirstMat = 0, RetMat = 0, FirstPrint = 0, RetPrint = 0, Sold = 0;
};

} // namespace

// A component whose parent item is not found is left as it is, with none of its fields written.
void Calculation::TCalcRun::CalcComponent(const TCalcRow &AComponent)
{
    const TCalcRow item = Find(Items(), AComponent.Int64(fPARENT_ID));
    if (!item)
        return;
    TComponentCalc(*this, AComponent, item).Run();
}

// Reads the counts by id range: 1 to 99 from the name's first and third characters, so "4+1" gives
// 4 and 1; 201 to 299 from kSchemes2xx; above 300 as the id less 300, so 303 gives 3 on the front.
// Any other id, a null colour or a name that is too short gives 0 for both.
void ParseColorScheme(const TCalcColor *AColor, int AColorID, int &AFront, int &ABack)
{
    AFront = ABack = 0;
    if (!AColor)
        return;
    if (AColorID >= 1 && AColorID <= 99) {
        if (AColor->Name.size() > 2) {
            AFront = DigitAt(AColor->Name, 0);
            ABack = DigitAt(AColor->Name, 2);
        }
    } else if (AColorID >= 201 && AColorID <= 299) {
        if (const TFrontBack *scheme = FindById(kSchemes2xx, AColorID)) {
            AFront = scheme->Front;
            ABack = scheme->Back;
        }
    } else if (AColorID > 300) {
        AFront = AColorID - 300;
    }
}

// Finds the rows around the run and returns one of them or, for method 2, a price interpolated
// between them. A run below the first break gets that row's price, and one above the last break
// gets the last row's. Both prices come back converted by the rows' currency rates.
TPrintPrice Calculation::LookupPrintPriceIn(TCalcCache &ACache, int ACalcMethod, int ADeviceType, int ADeviceID,
                                            double AX, int APriceBase, int ABaseColorID, int AFront, int ABack,
                                            int AFormatID)
{
    TPrintPrice result;
    if (ADeviceType < 1 || ADeviceType > 3 || (APriceBase != 1 && APriceBase != 2) || !DMM)
        return result;
    const bool digital = ADeviceType != 3;
    TPriceQuery query;
    query.Table = digital ? DMM->kvtHB_PRICE_1_DIGITAL : DMM->kvtHB_PRICE_2_WIDE;
    query.Selectors.append({QStringLiteral("DEVICE_PAR_ID"), ADeviceID});
    if (digital) {
        query.Selectors.append({QStringLiteral("FORMAT_PAR_ID"), AFormatID});
        query.Selectors.append({QStringLiteral("BASE_COLORF_ID"), ABaseColorID});
    }
    query.BreakField = digital ? fLISTING : QStringLiteral("PRINT_SQUARE");
    query.Format = digital ? TBoundFormat::bfFixed : TBoundFormat::bfGeneral;
    query.DeletedAsText = true;
    // With price base 2 a printed back counts the run twice, since the breaks then count sides.
    const double v = APriceBase == 2 && ABack > 0 ? 2 * AX : AX;

    struct TBreakRow {
        const TkvtDataRecord *Row = nullptr;
        double First = 0, Ret = 0, Margin = 0, Side = 1, Break = 0;
    };
    const QString &breakField = query.BreakField;
    const bool singleSided = (AFront == 1 || AFront == 4) && ABack == 0;
    const auto sideOfRow = [&](const TkvtDataRecord *ARow) {
        return digital ? ACache.HandbookFloat(ARow, QStringLiteral("RET_PRICE_DSIDE"), 1) : 1.0;
    };
    const auto sideOfFallback = [&](const TkvtDataRecord *ARow) {
        if (singleSided)
            return 1.0;
        return APriceBase == 1 ? sideOfRow(ARow) : 2.0;
    };
    // The query is shared by the calls, so the bound, its value and the sort direction are set
    // afresh each time. The last argument selects which rule supplies the side factor.
    const auto find = [&](TBoundKind ABound, bool ADescending, bool AFallbackSide) {
        query.Bound = ABound;
        query.BoundValue = v;
        query.Descending = ADescending;
        TBreakRow row;
        row.Row = ACache.FindPriceRow(query);
        if (row.Row) {
            row.First = ACache.HandbookFloat(row.Row, fFIRST_PRICE);
            row.Ret = ACache.HandbookFloat(row.Row, fRET_PRICE);
            row.Margin = ACache.HandbookFloat(row.Row, QStringLiteral("RETAIL_MARGIN"));
            row.Break = ACache.HandbookFloat(row.Row, breakField);
            row.Side = AFallbackSide ? sideOfFallback(row.Row) : sideOfRow(row.Row);
        }
        return row;
    };
    // A row with neither a price nor a break counts as unfilled, and the search then turns to
    // another row.
    const auto empty = [](const TBreakRow &ARow) { return ARow.First == 0 && ARow.Break == 0; };

    TBreakRow lower = find(TBoundKind::bkAtMost, true, false);
    // No usable row at or below the run means taking the first one in ascending order, which is
    // the smallest break.
    if (!lower.Row || empty(lower))
        lower = find(TBoundKind::bkNone, false, true);
    if (!lower.Row)
        return result;
    TBreakRow upper = find(TBoundKind::bkAtLeast, false, true);
    if (upper.Row && empty(upper))
        upper = find(TBoundKind::bkNone, true, false);
    // Each row is converted by its own currency before the two are compared, so rows in different
    // currencies can be interpolated. The structures are separate copies, so a record found twice
    // is still converted once in each.
    for (TBreakRow *row : {&lower, &upper})
        if (row->Row)
            if (const double rate = CurrencyRate(ACache, ACache.HandbookInt(row->Row, QStringLiteral("CURRENCY_ID")));
                rate != 0) {
                row->First *= rate;
                row->Ret *= rate;
            }

    if (AX == lower.Break || !upper.Row)
        return TPrintPrice{lower.First, lower.Side, lower.Ret};
    // Equal breaks occur when both searches reach the same row, and interpolating would then
    // divide by zero.
    if (AX == upper.Break || lower.Break == upper.Break)
        return TPrintPrice{upper.First, upper.Side, upper.Ret};
    if (ACalcMethod != 2)
        return result;
    // The share of the way from the lower to the upper break. For breaks 100 and 200 and v 150 it
    // is 0.5, and first prices of 10 and 6 give 10 - 4 * 0.5 = 8.
    const double r = (v - lower.Break) / (upper.Break - lower.Break);
    result.SideFactor = lower.Side + (upper.Side - lower.Side) * r;
    result.FirstPrice = lower.First - std::fabs(lower.First - upper.First) * r;
    switch (ACache.FLine_interp_kind_id()) {
    case 0: result.RetPrice = lower.Ret - std::fabs(lower.Ret - upper.Ret) * r; break;
    case 1: {
        // This kind interpolates the margin instead of the retail price, brings it to a whole per
        // cent and adds it to the lower row's first price. Margins of 50 and 40 at r 0.5 give 45,
        // so a first price of 10 yields 14.5.
        const double margin =
            Rtl::TruncDecimal(Rtl::RoundMoney(lower.Margin - r * std::fabs(lower.Margin - upper.Margin), 0));
        result.RetPrice = lower.First + margin / 100 * lower.First;
        break;
    }
    default: result.RetPrice = 0; break;
    }
    return result;
}

TPrintPrice LookupPrintPrice(int ACalcMethod, int ADeviceType, int ADeviceID, double AX, int APriceBase,
                             int ABaseColorID, int AFront, int ABack, int AFormatID)
{
    return LookupPrintPriceIn(*EnsureCalcCache(), ACalcMethod, ADeviceType, ADeviceID, AX, APriceBase, ABaseColorID,
                              AFront, ABack, AFormatID);
}
