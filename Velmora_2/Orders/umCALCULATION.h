#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVarLengthArray>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class QObject;
class TkvtDataList;
class TkvtDataRecord;

// The price calculation of the order open in the orders workspace: how its components lie on
// sheets and rolls, what their material and printing cost by the price tables, what their
// pre-press and post-press works cost, and the item and order totals. Main thread only; it shows
// nothing and saves nothing. A walk reads and writes the order tab's rows through pending writes
// that reach the lists (as tracked changes) only when the walk has finished, so a walk that fails
// writes nothing.

// Roubles per currency unit when the company settings give no rate of their own.
inline constexpr double kDefaultDollarRate = 80.72;
inline constexpr double kDefaultEuroRate = 94.51;
// Currencies of materials and price rows.
inline constexpr int kCurrencyEuro = 11;
inline constexpr int kCurrencyDollar = 12;
// A print area's key is its device id times this plus its format id.
inline constexpr qint64 kPrintAreaKeyFactor = 1'000'000;
// ROUND_ORDER_ID holds the decimals of the item totals in its low byte; from this many on the
// totals keep every decimal they have.
inline constexpr int kRoundOrderKeepAll = 16;

// ---- The handbook cache ----

// Copies of the handbook values the calculation reads, one per id; the column each one comes from
// is named beside it.
struct TCalcDevice {
    int DeviceType = 0;      // PARENT_ID
    int UnitsID = 0;         // UNITS_ID
    double MinListing = 0;   // MIN_LISTING
    int CalcMethodID = 0;    // CALC_METHOD_ID
    int PriceBaseID = 0;     // PRICE_BASE_ID
};
struct TCalcMaterial {
    double Width = 0;        // WIDTH
    double Height = 0;       // HEIGHT
    int UnitsID = 1;         // UNITS_ID
    int CurrencyID = 0;      // CURRENCY_ID
    double FirstPrice = 0;   // FIRST_PRICE
    double RetPrice = 0;     // RET_PRICE
};
struct TCalcColor {
    QString Name;            // NAME
};
struct TCalcAlgorithm {
    int RefColumnID = 0;     // REF_COLUMN_ID
};
struct TCalcAddwork {
    int CalcMethodID = 0;    // CALC_METHOD_ID
    int AlgID = 0;           // ALG_ID
    double MinSum = 0;       // MIN_SUM
};
struct TCalcFormat {
    double Width = 0;        // WIDTH
    double Height = 0;       // HEIGHT
};
struct TCalcPrintArea {
    double Width = 0;        // WIDTH
    double Height = 0;       // HEIGHT
};
// One price row of an additional work.
struct TCalcAddworkPrice {
    double FirstPrice = 0;       // FIRST_PRICE
    double RetPrice = 0;         // RET_PRICE
    int Percent = 0;             // PERCENT
    double FixedCost = 0;        // FIXED_COST
    double Listing = 0;          // LISTING
    double ArbitraryNumber = 0;  // ARBITRARY_NUMBER
    double QuantityItems = 0;    // QUANTITY_ITEMS

    // What reads the break column of that name ("LISTING", "ARBITRARY_NUMBER", "QUANTITY_ITEMS",
    // "PERCENT", "FIXED_COST") from a row; 0 for any other name.
    using TBreakReader = double (*)(const TCalcAddworkPrice &);
    static TBreakReader BreakReader(const QString &AColumn);
};

// How a price lookup writes its bound into the filter text: "%f" (two decimals), "%g" (general,
// 15 significant digits) or "%d".
enum class TBoundFormat { bfFixed, bfGeneral, bfInteger };
enum class TBoundKind { bkNone, bkAtMost, bkAtLeast };

struct TPriceSelector {
    QString FieldName;
    qint64 Value = 0;
};

// One lookup of a price table: the first row, sorted by the break column, of the rows whose
// selector columns equal their values, whose DELETED is false and whose break column is at most
// (or at least) the bound as the filter text writes it. Rows with equal breaks keep list order.
struct TPriceQuery {
    TkvtDataList *Table = nullptr;
    // Held in place: a lookup allocates nothing for its selectors.
    QVarLengthArray<TPriceSelector, 4> Selectors;
    QString BreakField;
    TBoundKind Bound = TBoundKind::bkNone;
    double BoundValue = 0;
    TBoundFormat Format = TBoundFormat::bfFixed;
    bool Descending = false;
    // "DELETED = 'False'", as the interpolating lookups compare it, instead of "DELETED = false".
    bool DeletedAsText = false;

    // The filter and the sort as FilterAndSort reads them. A bound that "%g" writes with an
    // exponent, which filter texts cannot hold, is written with its plain digits.
    QString FilterText() const;
    QString SortText() const;
    // The bound as the filter text writes it: run 99.996 is 100 under "%f".
    double BoundAsWritten() const;
};

// The first row of FilterAndSort over the query's filter and sort texts; nullptr when none.
TkvtDataRecord *FindPriceRowLiteral(const TPriceQuery &AQuery);

// Indexed: each price table gets sorted indexes over its selector columns, built on first use and
// dropped when the table changes. Literal: every lookup is a FilterAndSort of its filter text.
enum class TPriceLookupMode { plmIndexed, plmLiteral };

// Columns of field names, found by the address of the name's text and a key of the table (its
// address or its schema generation) before any hashing. A slot keeps the name it was filled for,
// so that address cannot come back with other characters while it is kept.
template <size_t N>
class TColumnsByName {
public:
    // AResolve() gives the column when the slot holds another name or key.
    template <typename TResolve>
    int Find(quint64 AKey, const QString &AName, TResolve &&AResolve)
    {
        const QChar *text = AName.constData();
        TSlot &slot = FSlots[size_t((quintptr(text) >> 4) ^ (AKey >> 6) ^ AKey) % N];
        if (slot.Key != AKey || slot.Name.constData() != text || slot.Name.size() != AName.size())
            slot = TSlot{AKey, AName, AResolve()};
        return slot.Column;
    }

private:
    struct TSlot {
        quint64 Key = 0;
        QString Name;
        int Column = -1;
    };
    std::array<TSlot, N> FSlots;
};

// The handbook values of the data module's lists, copied and keyed by id, with the rates and
// rounding of the company settings row (ID 1), and the indexes of the price tables. Any change of
// a source list or of the settings list (an edit, a merge, a load) invalidates the copies; the
// next Initialize fills them again from the lists of the data module of that moment.
class TCalcCache {
public:
    TCalcCache();
    ~TCalcCache();
    TCalcCache(const TCalcCache &) = delete;
    TCalcCache &operator=(const TCalcCache &) = delete;

    // Fills everything once; nothing while initialized.
    void Initialize();
    // Back to unfilled, price indexes included.
    void Invalidate();
    bool FInitialized() const { return FInitializedFlag; }

    // nullptr when there is no such row.
    const TCalcDevice *GetDevice(int AID) const;
    const TCalcMaterial *GetMaterial(int AID) const;
    const TCalcColor *GetColor(int AID) const;
    const TCalcAlgorithm *GetAlgorithm(int AID) const;
    const TCalcAddwork *GetAddwork(int AID) const;
    const TCalcFormat *GetFormat(int AID) const;
    // The print area that is not deleted, by device and format.
    const TCalcPrintArea *GetPrintArea(qint64 ADeviceID, qint64 AFormatID) const;
    // In list order; empty when the work has none.
    const std::vector<TCalcAddworkPrice> &GetAddworkPrices(int AAddworkID) const;

    double FCurRateEuro() const { return FRateEuro; }
    double FCurRateDollar() const { return FRateDollar; }
    int FLine_interp_kind_id() const { return FLineInterpKindID; }
    // ROUND_ITEM_ID and ROUND_ORDER_ID of the settings row.
    int RoundItemID() const { return FRoundItemID; }
    int RoundOrderID() const { return FRoundOrderID; }

    TkvtDataRecord *FindPriceRow(const TPriceQuery &AQuery);
    // A cell of a handbook row (a price row found above) as TkvtDataRecord::GetField reads it,
    // the name's column kept while the table's schema stands; GetFloat and GetInt's defaults
    // replace a null, and a missing row reads as the default.
    TFieldValue HandbookCell(const TkvtDataRecord *ARow, const QString &AName);
    double HandbookFloat(const TkvtDataRecord *ARow, const QString &AName, double ADefault = 0);
    qint32 HandbookInt(const TkvtDataRecord *ARow, const QString &AName, qint32 ADefault = 0);
    TPriceLookupMode PriceLookupMode() const { return FLookupMode; }
    void SetPriceLookupMode(TPriceLookupMode AMode) { FLookupMode = AMode; }

    // The lists of the data module of this moment differ from the ones the copies came from.
    bool SourcesChanged() const;

private:
    class TPriceIndex;
    enum TSource { srcDevices, srcMaterials, srcColors, srcAlgorithms, srcAddworks, srcFormats, srcPrintAreas,
                   srcAddworkPrices, srcSettings, srcCount };

    static std::array<TkvtDataList *, srcCount> CurrentSources();
    void BindSources();
    void ReadSettings(const TkvtDataList *ASettings);
    void SourceChanged(QObject *ASender);
    void WatchTable(TkvtDataList *ATable);
    void DropPriceIndexes(const QObject *ATable);
    TPriceIndex &IndexFor(const TPriceQuery &AQuery);

    std::unordered_map<int, TCalcDevice> FDeviceCache;
    std::unordered_map<int, TCalcMaterial> FMaterialCache;
    std::unordered_map<int, TCalcColor> FColorCache;
    std::unordered_map<int, TCalcAlgorithm> FAlgorithmCache;
    std::unordered_map<int, TCalcAddwork> FAddworkCache;
    std::unordered_map<int, TCalcFormat> FFormatCache;
    std::unordered_map<qint64, TCalcPrintArea> FPrintAreaCache;
    std::unordered_map<int, std::vector<TCalcAddworkPrice>> FAddworkPriceCache;
    double FRateEuro = kDefaultEuroRate;
    double FRateDollar = kDefaultDollarRate;
    int FLineInterpKindID = 0;
    int FRoundItemID = 0;
    int FRoundOrderID = 0;
    bool FInitializedFlag = false;

    // The lists the copies came from: the pointer to tell them from other lists, and a guard that
    // tells when one is gone.
    struct TBoundList {
        const TkvtDataList *Address = nullptr;
        QPointer<TkvtDataList> List;
    };
    std::array<TBoundList, srcCount> FSources;
    // Every list whose changes are watched (sources and price tables).
    std::vector<QPointer<TkvtDataList>> FWatched;
    std::vector<std::unique_ptr<TPriceIndex>> FPriceIndexes;
    // Columns of the handbook names read, by the table's schema generation (unique in the process).
    TColumnsByName<128> FKeptColumns;
    TPriceLookupMode FLookupMode = TPriceLookupMode::plmIndexed;
};

// The process-wide cache: made on first use, filled by EnsureCalcCache, which first drops copies
// taken from lists the data module no longer has.
TCalcCache *EnsureCalcCache();
// nullptr before the first EnsureCalcCache and after FreeCalcCache.
TCalcCache *CalcCache();
void FreeCalcCache();

// ---- The calculation ----

// Recalculates the order of the visible order tab; with false it only refreshes the order grid in
// the busy state. Rethrows what failed, after the grid refresh, the end of the busy state and the
// resumption of the tab's events; nothing is written then.
void RecalcCurrentOrder(bool AForce);
// One step on the tab's rows, written at once. Missing rows are skipped.
void CalcItemTotals(ICalcOrderTab *ATab, qint64 AItemID);
void CalcOrderTotals(ICalcOrderTab *ATab);
// The order totals as CalcOrderTotals writes them, written only when one of them is a kopeck or
// more away from what the open order holds (its items changed under it); an order that is
// blocked for recalculation keeps its totals. Whether anything was written.
bool CalcOrderTotalsWhenStale(ICalcOrderTab *ATab);
void CalcComponent(ICalcOrderTab *ATab, qint64 ACompID);
// AWorks is the pre-press or post-press list that holds the work.
void CalcAddWork(ICalcOrderTab *ATab, qint64 AWorkID, TkvtDataList *AWorks);
// Whether the last calculation of the component found no price for its print: its device has a
// price list and there is something to print, but the list gives it no price.
bool PrintHasNoPrice(const TkvtDataRecord *AComponent);

// The colour counts of a scheme: "4+1" (ids 1 to 99) is 4 and 1; both 0 without a record.
void ParseColorScheme(const TCalcColor *AColor, int AColorID, int &AFront, int &ABack);

struct TPrintPrice {
    double FirstPrice = 0;
    double SideFactor = 1;
    double RetPrice = 0;
};
// The digital (device types 1, 2) or wide (3) print price for the quantity AX between two price
// breaks of the process-wide cache's tables; the initial values for other types and price bases.
TPrintPrice LookupPrintPrice(int ACalcMethod, int ADeviceType, int ADeviceID, double AX, int APriceBase,
                             int ABaseColorID, int AFront, int ABack, int AFormatID);

struct TAddWorkPrice {
    double FirstPrice = 0;
    double Factor = 1;
    double RetPrice = 0;
    int Percent = 0;
};
// The price of an additional work for the reference value AX in the break column; unchanged when
// the work has no price rows.
void GetAddWorkPrice(int AAlgID, int AAddworkID, int ACalcMethod, TAddWorkPrice &APrice, const QString &ABreakColumn,
                     double AX);

// What the data model calls through gOrders.Pricing.
IPriceCalculation &PriceCalculation();
