// TCalcCache: the handbooks the calculation reads, kept by id and rebuilt when their lists
// change, and the price rows found by break value through indexes on the price tables.

#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Orders/umCALCULATION_p.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Calculation;

namespace {

// Whole numbers below this have no decimals and no exponent under "%f" and "%g".
constexpr double kWholeBoundLimit = 1e15;

// Filter texts of the price tables: a point as decimal separator and no grouping.
const Rtl::TFormatSettings &InvariantFormat()
{
    static const Rtl::TFormatSettings settings = [] {
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Invariant();
        s.ThousandSeparator = QChar();
        return s;
    }();
    return settings;
}

// The bound as "%f", "%g" or "%d" writes it.
QString FormattedBound(const TPriceQuery &AQuery)
{
    // The integer form cuts the fraction towards zero, so 12.7 is written as 12. BoundAsWritten
    // repeats the same cut and must stay in step with this.
    switch (AQuery.Format) {
    case TBoundFormat::bfFixed: return Rtl::Format(QStringLiteral("%f"), {AQuery.BoundValue}, InvariantFormat());
    case TBoundFormat::bfGeneral: return Rtl::Format(QStringLiteral("%g"), {AQuery.BoundValue}, InvariantFormat());
    case TBoundFormat::bfInteger: return QString::number(qint64(AQuery.BoundValue));
    }
    Q_UNREACHABLE();
}

// A filter text reads digits and one point only, so an exponent form is written out in full.
QString PlainDigits(double AValue)
{
    // Fixed notation of a double takes at most about 330 characters, counting the long run of
    // zeros in very small values, so the buffer is large enough. to_chars writes no terminator,
    // hence the length taken from its end pointer.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::fixed);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// Gives GetAddworkPrices an object that outlives the call, so it can return a reference for an id
// without prices.
const std::vector<TCalcAddworkPrice> &NoPrices()
{
    static const std::vector<TCalcAddworkPrice> none;
    return none;
}

// The pointer refers to the value inside the map and ends with it, so it must not be kept across
// Invalidate or a refill.
template <typename TMap>
const typename TMap::mapped_type *FindIn(const TMap &AMap, typename TMap::key_type AKey)
{
    const auto it = AMap.find(AKey);
    return it == AMap.end() ? nullptr : &it->second;
}

} // namespace

// An unknown column reads as 0 for every row. In GetAddWorkPriceIn the breaks then all tie, and
// the first row in list order gives the price.
TCalcAddworkPrice::TBreakReader TCalcAddworkPrice::BreakReader(const QString &AColumn)
{
    if (AColumn == fLISTING)
        return [](const TCalcAddworkPrice &ARow) { return ARow.Listing; };
    if (AColumn == fARBITRARY_NUMBER)
        return [](const TCalcAddworkPrice &ARow) { return ARow.ArbitraryNumber; };
    if (AColumn == fQUANTITY_ITEMS)
        return [](const TCalcAddworkPrice &ARow) { return ARow.QuantityItems; };
    if (AColumn == fPERCENT)
        return [](const TCalcAddworkPrice &ARow) { return double(ARow.Percent); };
    if (AColumn == fFIXED_COST)
        return [](const TCalcAddworkPrice &ARow) { return ARow.FixedCost; };
    return [](const TCalcAddworkPrice &) { return 0.0; };
}

// ---- Price queries ----

QString TPriceQuery::FilterText() const
{
    // Builds the condition in the order selectors, bound, DELETED. A selector PARENT_ID of 12 and
    // an integer bound of at most 500 on LISTING give "PARENT_ID = 12 AND LISTING <= 500 AND
    // DELETED = false".
    QStringList parts;
    for (const TPriceSelector &selector : Selectors)
        parts << selector.FieldName + QStringLiteral(" = ") + QString::number(selector.Value);
    if (Bound != TBoundKind::bkNone) {
        // The digits written out are those of BoundAsWritten, not of BoundValue, so the rounding
        // done by the format is kept and the text means the same number as before.
        QString bound = FormattedBound(*this);
        if (bound.contains(u'E'))
            bound = PlainDigits(BoundAsWritten());
        parts << BreakField + (Bound == TBoundKind::bkAtMost ? QStringLiteral(" <= ") : QStringLiteral(" >= ")) + bound;
    }
    parts << (DeletedAsText ? QStringLiteral("DELETED = 'False'") : QStringLiteral("DELETED = false"));
    return parts.join(QStringLiteral(" AND "));
}

QString TPriceQuery::SortText() const { return BreakField + (Descending ? QStringLiteral(" DESC") : QString()); }

// The number the filter text really compares with, after the rounding of its format. The index
// search uses it in place of BoundValue, so that a row close to the bound falls on the same side
// in both kinds of lookup.
double TPriceQuery::BoundAsWritten() const
{
    if (Format == TBoundFormat::bfInteger)
        return double(qint64(BoundValue));
    // A whole number below 15 digits is written as it is, under "%f" and "%g" alike.
    if (std::trunc(BoundValue) == BoundValue && std::fabs(BoundValue) < kWholeBoundLimit)
        return BoundValue;
    return Rtl::StrToFloat(FormattedBound(*this), InvariantFormat());
}

// The plain way to answer a query: filter, sort and take the top row. It is also the fallback of
// FindPriceRow, so TPriceIndex has to choose the same row as this does.
TkvtDataRecord *FindPriceRowLiteral(const TPriceQuery &AQuery)
{
    if (!AQuery.Table)
        return nullptr;
    const std::vector<TkvtDataRecord *> rows = AQuery.Table->FilterAndSort(AQuery.FilterText(), AQuery.SortText());
    return rows.empty() ? nullptr : rows.front();
}

// The rows of one price table under one kind of query (its selector columns, break column and
// DELETED literal), grouped by selector values, each group sorted by break (nulls first) in list
// order. A table whose cells the groups cannot hold exactly as the filter compares them (texts,
// Booleans, dates or NaN in those columns, virtual fields of those names) is answered by
// FilterAndSort instead.
class TCalcCache::TPriceIndex {
public:
    // Keys are arrays of this fixed size with unused places left at 0. A query with more selectors
    // makes the index literal.
    static constexpr int kMaxSelectors = 3;

    explicit TPriceIndex(const TPriceQuery &AQuery)
        : FTable(AQuery.Table), FAddress(AQuery.Table), FBreakField(AQuery.BreakField),
          FDeletedAsText(AQuery.DeletedAsText)
    {
        for (const TPriceSelector &selector : AQuery.Selectors)
            FSelectorFields << selector.FieldName;
        Build();
    }

    const TkvtDataList *Address() const { return FAddress; }
    bool Alive() const { return !FTable.isNull(); }
    // The order of the selectors counts, since it fixes their places in the key. Bound, direction
    // and selector values are not compared, so one index answers queries that differ in these.
    bool Serves(const TPriceQuery &AQuery) const
    {
        if (AQuery.Table != FAddress || AQuery.DeletedAsText != FDeletedAsText || AQuery.BreakField != FBreakField ||
            AQuery.Selectors.size() != FSelectorFields.size())
            return false;
        for (qsizetype i = 0; i < FSelectorFields.size(); ++i)
            if (AQuery.Selectors[i].FieldName != FSelectorFields[i])
                return false;
        return true;
    }
    bool Literal() const { return FLiteral; }

    // AStale: the row found is no longer the table's; the index must be built again.
    TkvtDataRecord *Find(const TPriceQuery &AQuery, bool &AStale) const
    {
        AStale = false;
        TKey key{};
        for (qsizetype i = 0; i < AQuery.Selectors.size(); ++i)
            key[size_t(i)] = AQuery.Selectors[i].Value;
        const auto group = FGroups.find(key);
        if (group == FGroups.end())
            return nullptr;
        const std::vector<TEntry> &entries = group->second;
        // Null breaks sit at the front of a group. The search for a bound starts behind them,
        // because a null satisfies neither "<=" nor ">=".
        const auto firstValue =
            std::partition_point(entries.begin(), entries.end(), [](const TEntry &E) { return E.IsNull; });
        auto from = firstValue;
        auto to = entries.end();
        // For breaks 100, 500, 500, 1000 and a bound of 500, "at most" keeps 100, 500, 500 and "at
        // least" keeps 500, 500, 1000. The bound itself is inside the range either way.
        if (AQuery.Bound != TBoundKind::bkNone) {
            const double bound = AQuery.BoundAsWritten();
            if (AQuery.Bound == TBoundKind::bkAtMost)
                to = std::upper_bound(firstValue, entries.end(), bound,
                                      [](double B, const TEntry &E) { return B < E.Break; });
            else
                from = std::lower_bound(firstValue, entries.end(), bound,
                                        [](const TEntry &E, double B) { return E.Break < B; });
            if (from == to)
                return nullptr;
        } else if (entries.empty()) {
            return nullptr;
        }
        const TEntry *chosen = nullptr;
        if (AQuery.Descending && from != to) {
            // The largest break, the first of its equals in list order.
            auto run = to - 1;
            // The group is sorted ascending, so the last entry is the largest break but the last
            // of its equals. Walking back to the start of the run reaches the one that comes first
            // in the list.
            while (run != from && (run - 1)->Break == run->Break)
                --run;
            chosen = &*run;
        } else if (AQuery.Bound == TBoundKind::bkNone) {
            // Ascending, or descending over nulls alone: nulls come first ascending, last descending.
            chosen = &entries.front();
        } else {
            chosen = &*from;
        }
        // The order of these tests matters. The record may have been freed, so its pointer is
        // first compared with what the table now holds under that RecNo; StillAsIndexed, which
        // reads through the pointer, runs after that match.
        if (FTable->Count() != FRowCount || FTable->FindByRecNo(chosen->RecNo) != chosen->Record ||
            !StillAsIndexed(*chosen, key)) {
            AStale = true;
            return nullptr;
        }
        return chosen->Record;
    }

    // Starts from nothing each time, so it serves both the constructor and the rebuild after a
    // stale find. The row count is taken here for Find to compare with later.
    void Build()
    {
        FGroups.clear();
        FRowCount = FTable ? FTable->Count() : 0;
        FLiteral = FSelectorFields.size() > kMaxSelectors;
        TkvtDataList *table = FTable.data();
        if (FLiteral || !table)
            return;
        QStringList fields = FSelectorFields;
        fields << FBreakField << fDELETED;
        // Cells are read below by stored column number, which would bypass a virtual field of the
        // same name, so such a table is ruled out before any row is read.
        for (const QString &field : fields)
            if (table->IsVirtualField(field)) {
                FLiteral = true;
                return;
            }
        std::vector<int> &selectorColumns = FSelectorColumns;
        selectorColumns.clear();
        for (const QString &field : FSelectorFields)
            selectorColumns.push_back(table->GetFieldIndex(field.toLower()));
        const int breakColumn = FBreakColumn = table->GetFieldIndex(FBreakField.toLower());
        const int deletedColumn = FDeletedColumn = table->GetFieldIndex(fDELETED.toLower());
        // The column numbers hold for this schema generation; StillAsIndexed goes back to reading
        // by name once the generation differs.
        FColumnsGeneration = table->SchemaGeneration();
        // The value has the type of the literal in the filter text, text or Boolean, so that rows
        // are accepted here on the same comparison.
        const TFieldValue notDeleted = FDeletedAsText ? TFieldValue(QStringLiteral("False")) : TFieldValue(false);

        for (TkvtDataRecord *record : table->GetAll()) {
            const TFieldValue &deleted = record->Cell(deletedColumn);
            // A null DELETED equals neither literal, so the row is left out just like a deleted
            // one.
            if (deleted.IsNull() || deleted.CompareTo(notDeleted) != 0)
                continue;
            TKey key{};
            bool matchable = true;
            for (size_t i = 0; i < selectorColumns.size() && matchable; ++i) {
                const TFieldValue &cell = record->Cell(selectorColumns[i]);
                switch (cell.FieldType()) {
                // A null selector equals no number, so the row can be skipped without giving up
                // the index.
                case TThSafeFieldType::tftNull: matchable = false; break;
                case TThSafeFieldType::tftInteger: key[i] = cell.IntValue(); break;
                // A cell of 12.0 goes under key 12, while 12.5 matches no integer and is skipped.
                // The limit of 9.2e18 lies just under the qint64 maximum, so the conversion cannot
                // overflow.
                case TThSafeFieldType::tftFloat: {
                    const double value = cell.FloatValue();
                    if (std::isnan(value)) {
                        FLiteral = true;
                        return;
                    }
                    // Only a whole number equals the integer a filter text names.
                    if (std::trunc(value) != value || std::fabs(value) >= 9.2e18)
                        matchable = false;
                    else
                        key[i] = qint64(value);
                    break;
                }
                default: FLiteral = true; return;
                }
            }
            if (!matchable)
                continue;
            TEntry entry{0.0, false, record->RecNo(), record};
            const TFieldValue &breakCell = record->Cell(breakColumn);
            // Rows with a null break are kept, because a query without a bound can still choose
            // them.
            switch (breakCell.FieldType()) {
            case TThSafeFieldType::tftNull: entry.IsNull = true; break;
            case TThSafeFieldType::tftInteger: entry.Break = double(breakCell.IntValue()); break;
            case TThSafeFieldType::tftFloat:
                entry.Break = breakCell.FloatValue();
                // NaN compares false with everything, which would break the ordering that the sort
                // and the binary searches depend on.
                if (std::isnan(entry.Break)) {
                    FLiteral = true;
                    return;
                }
                break;
            default: FLiteral = true; return;
            }
            FGroups[key].push_back(entry);
        }
        // The sort must be stable: Find takes the first of equal breaks as the first in list
        // order. Two nulls count as equal, so they keep their list order too.
        for (auto &[key, entries] : FGroups)
            std::stable_sort(entries.begin(), entries.end(), [](const TEntry &A, const TEntry &B) {
                if (A.IsNull != B.IsNull)
                    return A.IsNull;
                return !A.IsNull && A.Break < B.Break;
            });
    }

private:
    using TKey = std::array<qint64, kMaxSelectors>;
    // Declared ahead because the signature of StillAsIndexed names it before its definition.
    struct TEntry;

    // A table whose events are held back tells nobody of its changes: the row found must still
    // carry the values it was indexed under.
    bool StillAsIndexed(const TEntry &AEntry, const TKey &AKey) const
    {
        // Reads the record again and compares selectors, DELETED and break with the indexed
        // values. This catches an edit in place, which changes neither the row count nor the
        // record's address.
        const TkvtDataRecord *record = AEntry.Record;
        // The columns of the build, while the schema stands and no virtual field hides them.
        const bool sameSchema = FTable->SchemaGeneration() == FColumnsGeneration;
        const TkvtVirtualFields &virtualFields = FTable->VirtualFields();
        const auto read = [&](const QString &AName, int AColumn) {
            return sameSchema && (virtualFields.Count() == 0 || !virtualFields.Exists(AName)) ? record->Cell(AColumn)
                                                                                              : record->GetField(AName);
        };
        for (qsizetype i = 0; i < FSelectorFields.size(); ++i)
            if (read(FSelectorFields[i], FSelectorColumns[size_t(i)]).CompareTo(TFieldValue(AKey[size_t(i)])) != 0)
                return false;
        const TFieldValue deleted = read(fDELETED, FDeletedColumn);
        if (deleted.IsNull() ||
            deleted.CompareTo(FDeletedAsText ? TFieldValue(QStringLiteral("False")) : TFieldValue(false)) != 0)
            return false;
        const TFieldValue breakValue = read(FBreakField, FBreakColumn);
        if (AEntry.IsNull)
            return breakValue.IsNull();
        return !breakValue.IsNull() && breakValue.CompareTo(TFieldValue(AEntry.Break)) == 0;
    }

    // std::array has no standard hash. Multiplying after each value makes the position count, so
    // keys (1, 2) and (2, 1) are mixed differently.
    struct TKeyHash {
        size_t operator()(const TKey &AKey) const
        {
            size_t hash = 0;
            for (qint64 value : AKey)
                hash = (hash ^ std::hash<qint64>()(value)) * 0x9E3779B97F4A7C15ULL;
            return hash;
        }
    };
    // RecNo is kept beside the pointer so that Find can check the record with the table before
    // reading it. The record belongs to the table, not to the index.
    struct TEntry {
        double Break;
        bool IsNull;
        qint32 RecNo;
        TkvtDataRecord *Record;
    };

    // Becomes null when the table is destroyed, which is how Alive tells a dead index.
    QPointer<TkvtDataList> FTable;
    // Used for comparison only and not dereferenced, so it may outlive the table.
    const TkvtDataList *FAddress;
    QStringList FSelectorFields;
    QString FBreakField;
    bool FDeletedAsText;
    bool FLiteral = false;
    int FRowCount = 0;
    // The columns of the selector, break and DELETED fields in the schema of the last build.
    std::vector<int> FSelectorColumns;
    int FBreakColumn = -1;
    int FDeletedColumn = -1;
    quint64 FColumnsGeneration = 0;
    // Groups are created by adding an entry, so none is empty after a build, and a selector
    // combination without usable rows has no group.
    std::unordered_map<TKey, std::vector<TEntry>, TKeyHash> FGroups;
};

// ---- The cache ----

TCalcCache::TCalcCache() = default;

// The lists can outlive the cache, so the living ones must drop their handler or they would call
// into a destroyed object. Lists already gone read as null and are skipped.
TCalcCache::~TCalcCache()
{
    for (const QPointer<TkvtDataList> &list : FWatched)
        if (list)
            list->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TCalcCache::SourceChanged));
}

// The order must match the TSource values, which Initialize uses to index FSources. Without DMM
// all entries are null and the cache fills with empty maps.
std::array<TkvtDataList *, TCalcCache::srcCount> TCalcCache::CurrentSources()
{
    if (!DMM)
        return {};
    return {DMM->kvtHB_DEVICES,      DMM->kvtHB_STORAGE,  DMM->kvtHB_ST_COLORS,
            DMM->kvtHB_ST_ALGORITHMS, DMM->kvtHB_ADDWORKS, DMM->kvtHB_FORMATS,
            DMM->kvtHB_PRINTAREA,    DMM->kvtHB_ADDWORKS_PRICE, DMM->kvtHB_COMMON_SETTINGS};
}

// Two tests are needed: a different address means the list was replaced, while the same address
// with a null QPointer means the old list died and another now stands in its place.
bool TCalcCache::SourcesChanged() const
{
    const std::array<TkvtDataList *, srcCount> current = CurrentSources();
    for (size_t i = 0; i < current.size(); ++i)
        if (FSources[i].Address != current[i] || (FSources[i].Address && FSources[i].List.isNull()))
            return true;
    return false;
}

void TCalcCache::BindSources()
{
    const std::array<TkvtDataList *, srcCount> current = CurrentSources();
    for (size_t i = 0; i < current.size(); ++i) {
        FSources[i] = TBoundList{current[i], current[i]};
        WatchTable(current[i]);
    }
}

// Subscribes once per living table. FWatched is not cleared by Invalidate, so binding the same
// lists again adds no second subscription. Destroyed lists are removed first to keep the vector
// from growing.
void TCalcCache::WatchTable(TkvtDataList *ATable)
{
    if (!ATable)
        return;
    std::erase_if(FWatched, [](const QPointer<TkvtDataList> &AList) { return AList.isNull(); });
    if (std::find(FWatched.begin(), FWatched.end(), ATable) != FWatched.end())
        return;
    ATable->Observers().Subscribe(TkvtDataChangeEvent(this, &TCalcCache::SourceChanged));
    FWatched.emplace_back(ATable);
}

// A change in a handbook list empties the whole cache, price indexes included; a change in another
// watched table drops just the indexes on it. Nothing is read again here: that waits for the next
// use.
void TCalcCache::SourceChanged(QObject *ASender)
{
    for (const TBoundList &source : FSources)
        if (source.Address && source.Address == ASender) {
            Invalidate();
            return;
        }
    DropPriceIndexes(ASender);
}

// Indexes whose table has died go as well. IndexFor passes nullptr to remove just those, since an
// index is built for a non-null table.
void TCalcCache::DropPriceIndexes(const QObject *ATable)
{
    std::erase_if(FPriceIndexes, [ATable](const std::unique_ptr<TPriceIndex> &AIndex) {
        return !AIndex->Alive() || AIndex->Address() == ATable;
    });
}

// Does nothing while the cache is filled. Otherwise the lists are bound first, because the fills
// below read through FSources, and the flag is set last.
void TCalcCache::Initialize()
{
    if (FInitializedFlag)
        return;
    BindSources();
    // A list that is missing leaves its map empty. In the maps filled with insert_or_assign, a
    // repeated id keeps the values of its last row.
    const auto each = [this](TSource ASource, auto AFill) {
        if (TkvtDataList *list = FSources[ASource].List.data())
            for (const TkvtDataRecord *row : list->GetAll())
                AFill(row);
    };
    FDeviceCache.clear();
    each(srcDevices, [this](const TkvtDataRecord *ARow) {
        FDeviceCache.insert_or_assign(ARow->GetInt(fID),
                                      TCalcDevice{ARow->GetInt(fPARENT_ID), ARow->GetInt(QStringLiteral("UNITS_ID")),
                                                  ARow->GetFloat(QStringLiteral("MIN_LISTING")),
                                                  ARow->GetInt(QStringLiteral("CALC_METHOD_ID")),
                                                  ARow->GetInt(QStringLiteral("PRICE_BASE_ID"))});
    });
    FMaterialCache.clear();
    each(srcMaterials, [this](const TkvtDataRecord *ARow) {
        FMaterialCache.insert_or_assign(
            ARow->GetInt(fID),
            TCalcMaterial{ARow->GetFloat(QStringLiteral("WIDTH")), ARow->GetFloat(QStringLiteral("HEIGHT")),
                          ARow->GetInt(QStringLiteral("UNITS_ID"), 1), ARow->GetInt(QStringLiteral("CURRENCY_ID")),
                          ARow->GetFloat(fFIRST_PRICE), ARow->GetFloat(fRET_PRICE)});
    });
    FColorCache.clear();
    each(srcColors, [this](const TkvtDataRecord *ARow) {
        FColorCache.insert_or_assign(ARow->GetInt(fID), TCalcColor{ARow->GetStr(QStringLiteral("NAME"))});
    });
    FAlgorithmCache.clear();
    each(srcAlgorithms, [this](const TkvtDataRecord *ARow) {
        FAlgorithmCache.insert_or_assign(ARow->GetInt(fID),
                                         TCalcAlgorithm{ARow->GetInt(QStringLiteral("REF_COLUMN_ID"))});
    });
    FAddworkCache.clear();
    each(srcAddworks, [this](const TkvtDataRecord *ARow) {
        FAddworkCache.insert_or_assign(ARow->GetInt(fID),
                                       TCalcAddwork{ARow->GetInt(QStringLiteral("CALC_METHOD_ID")),
                                                    ARow->GetInt(QStringLiteral("ALG_ID")),
                                                    ARow->GetFloat(QStringLiteral("MIN_SUM"))});
    });
    FFormatCache.clear();
    each(srcFormats, [this](const TkvtDataRecord *ARow) {
        FFormatCache.insert_or_assign(ARow->GetInt(fID), TCalcFormat{ARow->GetFloat(QStringLiteral("WIDTH")),
                                                                     ARow->GetFloat(QStringLiteral("HEIGHT"))});
    });
    FPrintAreaCache.clear();
    if (TkvtDataList *areas = FSources[srcPrintAreas].List.data())
        for (const TkvtDataRecord *row : areas->Filter(QStringLiteral("DELETED = false"))) {
            // Device and format ids are packed into one key, widened to 64 bits before the
            // multiplication so that it cannot overflow an int. GetPrintArea must compute the key
            // the same way.
            const qint64 key = qint64(row->GetInt(QStringLiteral("DEVICE_PAR_ID"))) * kPrintAreaKeyFactor +
                               row->GetInt(QStringLiteral("FORMAT_PAR_ID"));
            FPrintAreaCache.insert_or_assign(key, TCalcPrintArea{row->GetFloat(QStringLiteral("WIDTH")),
                                                                 row->GetFloat(QStringLiteral("HEIGHT"))});
        }
    // Rows are appended in list order, and that order matters: GetAddWorkPriceIn takes the front
    // row when there is no break, and the first of equal breaks.
    FAddworkPriceCache.clear();
    each(srcAddworkPrices, [this](const TkvtDataRecord *ARow) {
        FAddworkPriceCache[ARow->GetInt(fPARENT_ID)].push_back(
            TCalcAddworkPrice{ARow->GetFloat(fFIRST_PRICE), ARow->GetFloat(fRET_PRICE), ARow->GetInt(fPERCENT),
                              ARow->GetFloat(fFIXED_COST), ARow->GetFloat(fLISTING),
                              ARow->GetFloat(fARBITRARY_NUMBER), ARow->GetFloat(fQUANTITY_ITEMS)});
    });
    ReadSettings(FSources[srcSettings].List.data());
    FInitializedFlag = true;
}

// The settings are the row with id 1. A missing row is passed on as null to the SafeGet calls. A
// custom rate counts only when its flag is set; otherwise the default constant is used, whatever
// the rate field holds.
void TCalcCache::ReadSettings(const TkvtDataList *ASettings)
{
    const TkvtDataRecord *row = ASettings ? ASettings->FindByFieldFast(fID, 1) : nullptr;
    FRateDollar = TkvtDataRecord::SafeGetBool(row, QStringLiteral("CUSTOM_DOLL_FL"))
                      ? TkvtDataRecord::SafeGetFloat(row, QStringLiteral("CUSTOM_DOLL_RATE"))
                      : kDefaultDollarRate;
    FRateEuro = TkvtDataRecord::SafeGetBool(row, QStringLiteral("CUSTOM_EURO_FL"))
                    ? TkvtDataRecord::SafeGetFloat(row, QStringLiteral("CUSTOM_EURO_RATE"))
                    : kDefaultEuroRate;
    FLineInterpKindID = TkvtDataRecord::SafeGetInt(row, QStringLiteral("LINE_INTERP_KIND_ID"));
    FRoundItemID = TkvtDataRecord::SafeGetInt(row, QStringLiteral("ROUND_ITEM_ID"));
    FRoundOrderID = TkvtDataRecord::SafeGetInt(row, QStringLiteral("ROUND_ORDER_ID"));
}

// Pointers and references handed out by the getters, and indexes, are dead after this. The
// bindings and subscriptions stay, and the next Initialize fills the maps again.
void TCalcCache::Invalidate()
{
    FDeviceCache.clear();
    FMaterialCache.clear();
    FColorCache.clear();
    FAlgorithmCache.clear();
    FAddworkCache.clear();
    FFormatCache.clear();
    FPrintAreaCache.clear();
    FAddworkPriceCache.clear();
    FPriceIndexes.clear();
    FInitializedFlag = false;
}

// The getters do not fill the cache: before Initialize, or after Invalidate, they find nothing and
// return nullptr, as for an unknown id.
const TCalcDevice *TCalcCache::GetDevice(int AID) const { return FindIn(FDeviceCache, AID); }
const TCalcMaterial *TCalcCache::GetMaterial(int AID) const { return FindIn(FMaterialCache, AID); }
const TCalcColor *TCalcCache::GetColor(int AID) const { return FindIn(FColorCache, AID); }
const TCalcAlgorithm *TCalcCache::GetAlgorithm(int AID) const { return FindIn(FAlgorithmCache, AID); }
const TCalcAddwork *TCalcCache::GetAddwork(int AID) const { return FindIn(FAddworkCache, AID); }
const TCalcFormat *TCalcCache::GetFormat(int AID) const { return FindIn(FFormatCache, AID); }

const TCalcPrintArea *TCalcCache::GetPrintArea(qint64 ADeviceID, qint64 AFormatID) const
{
    return FindIn(FPrintAreaCache, ADeviceID * kPrintAreaKeyFactor + AFormatID);
}

const std::vector<TCalcAddworkPrice> &TCalcCache::GetAddworkPrices(int AAddworkID) const
{
    const auto *prices = FindIn(FAddworkPriceCache, AAddworkID);
    return prices ? *prices : NoPrices();
}

// Returns the index that serves the query or builds one. Watching the table first means that its
// later changes drop the index. The indexes are held by pointer, so growth of the vector does not
// move them, but a reference ends when its index is dropped.
TCalcCache::TPriceIndex &TCalcCache::IndexFor(const TPriceQuery &AQuery)
{
    for (const std::unique_ptr<TPriceIndex> &index : FPriceIndexes)
        if (index->Alive() && index->Serves(AQuery))
            return *index;
    DropPriceIndexes(nullptr);
    WatchTable(AQuery.Table);
    FPriceIndexes.push_back(std::make_unique<TPriceIndex>(AQuery));
    return *FPriceIndexes.back();
}

// Tries the index first and falls back to filtering the table in literal mode or when the index
// cannot hold the table's cells. A null result means no row matches or there is no table.
TkvtDataRecord *TCalcCache::FindPriceRow(const TPriceQuery &AQuery)
{
    if (!AQuery.Table)
        return nullptr;
    if (FLookupMode == TPriceLookupMode::plmLiteral)
        return FindPriceRowLiteral(AQuery);
    TPriceIndex &index = IndexFor(AQuery);
    if (index.Literal())
        return FindPriceRowLiteral(AQuery);
    // A null row has two meanings, told apart by this flag: no match, which is the answer, or an
    // outdated index, which calls for one rebuild and a second search. If that is stale too, the
    // table is filtered directly.
    bool stale = false;
    TkvtDataRecord *row = index.Find(AQuery, stale);
    if (!stale)
        return row;
    // The table changed while its events were held back.
    index.Build();
    row = index.Find(AQuery, stale);
    return stale ? FindPriceRowLiteral(AQuery) : row;
}

// Reads by column number where it can. A record without an owner, or a name that is a virtual
// field, has to be read by name. The kept column is asked for by schema generation, so a changed
// schema does not reuse an old number.
TFieldValue TCalcCache::HandbookCell(const TkvtDataRecord *ARow, const QString &AName)
{
    if (!ARow)
        return TFieldValue();
    const TkvtDataList *table = ARow->Owner();
    if (!table || (table->VirtualFields().Count() > 0 && table->VirtualFields().Exists(AName)))
        return ARow->GetField(AName);
    const int column = FKeptColumns.Find(table->SchemaGeneration(), AName,
                                         [&] { return table->GetFieldIndex(AName.toLower()); });
    return ARow->Cell(column);
}

// The default stands in for a null cell or a null row, not for a stored 0, which is returned as 0.
double TCalcCache::HandbookFloat(const TkvtDataRecord *ARow, const QString &AName, double ADefault)
{
    const TFieldValue value = HandbookCell(ARow, AName);
    return value.IsNull() ? ADefault : value.AsFloat();
}

qint32 TCalcCache::HandbookInt(const TkvtDataRecord *ARow, const QString &AName, qint32 ADefault)
{
    const TFieldValue value = HandbookCell(ARow, AName);
    return value.IsNull() ? ADefault : value.AsInteger();
}

// A currency other than these two gives 0, so a caller that multiplies by the rate gets 0 and one
// that divides must check first.
double Calculation::CurrencyRate(const TCalcCache &ACache, int ACurrencyID)
{
    if (ACurrencyID == kCurrencyEuro)
        return ACache.FCurRateEuro();
    if (ACurrencyID == kCurrencyDollar)
        return ACache.FCurRateDollar();
    return 0;
}

// ---- The process-wide instance ----

namespace {

// A local static is created on first use, which avoids depending on the start-up order of globals.
// It holds nothing until EnsureCalcCache fills it.
std::unique_ptr<TCalcCache> &Instance()
{
    static std::unique_ptr<TCalcCache> cache;
    return cache;
}

} // namespace

// The steps depend on their order. Sources are compared only for a filled cache, as before that
// nothing is bound; Invalidate then clears the flag, without which Initialize would return at once
// and keep the old data.
TCalcCache *EnsureCalcCache()
{
    std::unique_ptr<TCalcCache> &cache = Instance();
    if (!cache)
        cache = std::make_unique<TCalcCache>();
    if (cache->FInitialized() && cache->SourcesChanged())
        cache->Invalidate();
    cache->Initialize();
    return cache.get();
}

// Gives nullptr before the first EnsureCalcCache and after FreeCalcCache, and does not refresh:
// the cache it returns may be empty after a change in a list.
TCalcCache *CalcCache() { return Instance().get(); }

// Runs the destructor, which unsubscribes from the lists. Pointers taken earlier are dead after
// this, and the next EnsureCalcCache creates a new cache.
void FreeCalcCache() { Instance().reset(); }
