/*
 * Joins and set operations that read source tables and fill a new one. The key-based joins pass
 * through JoinWhere, which takes both read locks, finds candidate right records for each left
 * record, and has TJoinBuilder check them while TFilterCheck applies the optional filter. The
 * builder notes accepted pairs as record pointers and copies the cells column by column at the
 * end, so the locks must last until Take has run. Union, UnionAll, Intersect and Except_ copy
 * whole records through TRecordCopier, choosing them by key where the operation has one. Result
 * columns are matched by name through EnsureField, and column positions are worked out once per
 * source, not once per record.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Joiner.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Keys_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Rtl/Rtl.Strings.h"

// Must stand before the include: it makes the plain pcre2_ names mean the 16-bit functions.
// QString's UTF-16 text can then be searched without conversion, and match offsets are QString
// positions.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <optional>
#include <vector>

using kvtKeys::TKey;
using kvtKeys::TKeyPositions;
using kvtKeys::TKeySet;

namespace {

// Used by JoinWhere and CrossJoin when the caller gives no right alias.
const QString kDefaultRightAlias = QStringLiteral("R");

// Lower-casing first makes "Id" and "ID" ask for the same column.
int ColumnOf(const TkvtDataList &ATable, const QString &AName) { return ATable.GetFieldIndex(Rtl::AnsiLowerCase(AName)); }

// Where each column of a source lands in the result, worked out once.
struct TColumnMap {
    // Source[i] and Target[i] belong together, so both lists must be equally long before CopyInto
    // runs; it counts by Source alone.
    std::vector<int> Source;
    std::vector<int> Target;

    void CopyInto(const TkvtDataRecord &AFrom, TkvtDataRecord &ATo) const
    {
        for (size_t i = 0; i < Source.size(); ++i)
            ATo.SetFieldByIndex(Target[i], AFrom.GetFieldByIndex(Source[i]));
    }
};

// Every column of the source under its own name (the same result column for every source that
// has the name).
TColumnMap SameNames(const TkvtDataList &ASource, TkvtDataList &AResult)
{
    // The position may differ between the tables: if the result holds id, name and the source
    // holds name, id, the map becomes Source {0, 1} and Target {1, 0}.
    TColumnMap map;
    const QStringList names = ASource.GetAllFieldNames();
    for (int c = 0; c < names.size(); ++c) {
        map.Source.push_back(c);
        map.Target.push_back(AResult.EnsureField(names[c]));
    }
    return map;
}

// The scratch record on which a pair is checked against the filter: the left fields under their
// own names and every right field under alias_name, in a private table.
class TFilterCheck {
public:
    // Right fields get the alias here whether or not the name clashes, unlike in the result. A
    // right field CITY that the left table lacks is R_CITY in the filter but plain CITY in the
    // joined table. The columns are made before Bind, because the binding is made against this
    // table.
    TFilterCheck(const QString &AText, const TkvtDataList &ALeft, const TkvtDataList &ARight,
                 const QString &ARightAlias)
        : FExpression(AText)
    {
        FScratch.BeginWrite();
        const QStringList left = ALeft.GetAllFieldNames();
        for (int c = 0; c < left.size(); ++c) {
            FLeft.Source.push_back(c);
            FLeft.Target.push_back(FScratch.EnsureField(left[c]));
        }
        const QStringList right = ARight.GetAllFieldNames();
        for (int c = 0; c < right.size(); ++c) {
            FRight.Source.push_back(c);
            FRight.Target.push_back(FScratch.EnsureField(ARightAlias + u'_' + right[c]));
        }
        FRecord = FScratch.AddFast();
        FRecord->EnsureCapacity(FScratch.FieldCount());
        FBinding.emplace(FExpression.Bind(FScratch));
    }
    // Closes the BeginWrite of the constructor; the scratch table stays in that write state for
    // the whole life of the checker.
    ~TFilterCheck() { FScratch.EndWrite(); }
    // FRecord points into this object's own FScratch, so a copied checker would write to the
    // record of the other one.
    TFilterCheck(const TFilterCheck &) = delete;
    TFilterCheck &operator=(const TFilterCheck &) = delete;

    bool Passes(const TkvtDataRecord *ALeft, const TkvtDataRecord *ARight)
    {
        // One record serves for every pair, so values of the previous pair must go first. A side
        // passed as null then leaves its fields at the default value, which is how the filter sees
        // an unmatched row of an outer join.
        for (int c = 0; c < FScratch.FieldCount(); ++c)
            FRecord->SetFieldByIndex(c, TFieldValue());
        if (ALeft)
            FLeft.CopyInto(*ALeft, *FRecord);
        if (ARight)
            FRight.CopyInto(*ARight, *FRecord);
        return FExpression.Evaluate(*FRecord, *FBinding);
    }

private:
    // Order matters here: the expression and the scratch table are declared before the binding
    // made from them, so the binding is destroyed while both still exist.
    TFilterExpression FExpression;
    TkvtDataList FScratch;
    TColumnMap FLeft;
    TColumnMap FRight;
    TkvtDataRecord *FRecord = nullptr;
    std::optional<TFilterBinding> FBinding;
};

// Builds the result of JoinWhere: columns as records are met, then the pairs' cells column by
// column.
class TJoinBuilder {
public:
    // Keeps references to both tables and to the options, which must outlive the builder.
    // JoinWhere meets this because its arguments live until it returns.
    TJoinBuilder(const TkvtDataList &ALeft, const TkvtDataList &ARight, std::span<const TJoinCondition> AConditions,
                 const TJoinOptions &AOptions, const QString &ARightAlias)
        : FLeft(ALeft), FRight(ARight), FOptions(AOptions), FRightAlias(ARightAlias),
          FResult(std::make_unique<TkvtDataList>())
    {
        for (const TJoinCondition &condition : AConditions) {
            FLeftKeys.push_back(ColumnOf(ALeft, condition.LeftField));
            FRightKeys.push_back(ColumnOf(ARight, condition.RightField));
        }
        // Right columns used as keys are dropped here, even if several conditions name the same
        // one. FWidth is then the largest number of cells a row can need: 3 left columns and 4
        // right ones with 1 key give 3 + 3 = 6.
        const int rightColumns = ARight.FieldCount();
        for (int c = 0; c < rightColumns; ++c)
            if (std::find(FRightKeys.begin(), FRightKeys.end(), c) == FRightKeys.end())
                FRightColumns.Source.push_back(c);
        FWidth = ALeft.FieldCount() + int(FRightColumns.Source.size());
    }

    // Called for each left record, matched or not, so a non-empty left table gives its columns to
    // the result even when no row comes out. Later calls return at once.
    void MeetLeft()
    {
        if (FLeftMet)
            return;
        FLeftMet = true;
        FLeftColumns = SameNames(FLeft, *FResult);
    }

    // Must come after MeetLeft, so that clashes with left names are seen. With NAME on both sides
    // and alias R, the right one becomes R_NAME. If the left table has no records, its columns
    // were not created and cannot cause a prefix.
    void MeetRight()
    {
        if (FRightMet)
            return;
        FRightMet = true;
        const QStringList names = FRight.GetAllFieldNames();
        for (const int c : FRightColumns.Source) {
            const QString &name = names[c];
            const bool taken = FResult->GetFieldIndex(name) >= 0;
            FRightColumns.Target.push_back(FResult->EnsureField(taken ? FRightAlias + u'_' + name : name));
        }
    }

    // The first condition's key of each record, read in one pass over the column.
    static std::vector<TFieldValue> KeysOf(const TkvtDataList &ATable, int AColumn,
                                           const std::vector<TkvtDataRecord *> &ARecords)
    {
        // The returned keys keep the order of ARecords, so a key is found by its record's position
        // in that list.
        std::vector<TFieldValue> keys;
        keys.reserve(ARecords.size());
        const std::vector<qint32> places = TkvtCellAccess::SlotsOf(ARecords);
        std::vector<TkvtCellAccess::TRawCell> cells(places.size());
        TkvtCellAccess::Read(ATable, AColumn, places, cells.data());
        for (const TkvtCellAccess::TRawCell &cell : cells)
            keys.push_back(TkvtCellStore::ValueOf(cell));
        return keys;
    }

    // The pair matches when every condition's two values compare equal; the first condition's
    // keys come ready.
    bool Matches(const TFieldValue &ALeftKey, const TFieldValue &ARightKey, const TkvtDataRecord &ALeftRecord,
                 const TkvtDataRecord &ARightRecord) const
    {
        // Candidates are found through the first condition alone, so this is where the other
        // conditions are tested. The first key is compared again because a candidate is a
        // proposal, not yet a match.
        if (ALeftKey.CompareTo(ARightKey) != 0)
            return false;
        for (size_t i = 1; i < FLeftKeys.size(); ++i)
            if (ALeftRecord.GetFieldByIndex(FLeftKeys[i]).CompareTo(ARightRecord.GetFieldByIndex(FRightKeys[i])) != 0)
                return false;
        return true;
    }

    // Stores the pointers, not the cells. The source records must therefore stay in place until
    // Take has copied them.
    void Append(const TkvtDataRecord *ALeftRecord, const TkvtDataRecord *ARightRecord)
    {
        FPairLefts.push_back(ALeftRecord);
        FPairRights.push_back(ARightRecord);
    }

    // Meant to be called once, at the end: it moves the table out and leaves the builder without
    // one.
    std::unique_ptr<TkvtDataList> Take()
    {
        {
            // The inner block ends the batch scope before the table is moved out to the caller.
            const TkvtBatchInsertScope batch(*FResult);
            std::vector<TkvtDataRecord *> records;
            records.reserve(FPairLefts.size());
            // Row i of the result is made for pair i, including pairs with a null side. This keeps
            // the places parallel to FPairLefts and FPairRights, which the column copies depend
            // on.
            for (size_t i = 0; i < FPairLefts.size(); ++i) {
                TkvtDataRecord *record = FResult->AddFast();
                record->EnsureCapacity(FWidth);
                records.push_back(record);
            }
            const std::vector<qint32> places = TkvtCellAccess::SlotsOf(records);
            if (FLeftMet && FOptions.IncludeAllLeftFields)
                CopyColumns(FLeft, FLeftColumns, places, FPairLefts);
            // Without the FRightMet test the copy would index an empty Target list, since the
            // right Source list is filled in the constructor and Target only in MeetRight.
            if (FRightMet && FOptions.IncludeAllRightFields)
                CopyColumns(FRight, FRightColumns, places, FPairRights);
        }
        return std::move(FResult);
    }

    int FirstLeftKey() const { return FLeftKeys.front(); }
    int FirstRightKey() const { return FRightKeys.front(); }

private:
    void CopyColumns(const TkvtDataList &ASource, const TColumnMap &AColumns, const std::vector<qint32> &APlaces,
                     const std::vector<const TkvtDataRecord *> &ASourceRecords) const
    {
        // The n-th source place feeds the n-th result place, so both lists must have one entry per
        // pair in the same order.
        const std::vector<qint32> sourcePlaces = TkvtCellAccess::SlotsOf(ASourceRecords);
        for (size_t i = 0; i < AColumns.Source.size(); ++i)
            TkvtCellAccess::Copy(*FResult, AColumns.Target[i], APlaces, ASource, AColumns.Source[i], sourcePlaces);
    }

    const TkvtDataList &FLeft;
    const TkvtDataList &FRight;
    const TJoinOptions &FOptions;
    QString FRightAlias;
    std::unique_ptr<TkvtDataList> FResult;
    std::vector<int> FLeftKeys;
    std::vector<int> FRightKeys;
    TColumnMap FLeftColumns;
    TColumnMap FRightColumns;   // Source filled up front, Target when the first right record is met
    int FWidth = 0;
    bool FLeftMet = false;
    bool FRightMet = false;
    // The result's rows in order: a left and a right record each, either may be nil.
    std::vector<const TkvtDataRecord *> FPairLefts;
    std::vector<const TkvtDataRecord *> FPairRights;
};

// Copies whole records under their own names; a column map per source table.
class TRecordCopier {
public:
    explicit TRecordCopier(TkvtDataList &AResult) : FResult(AResult) {}

    void Copy(const TkvtDataList &ASource, const TkvtDataRecord &ARecord)
    {
        // The map is rebuilt when the source changes, so records should arrive grouped by table;
        // alternating between two tables would rebuild it for each record. The columns are also
        // created here, so a source from which no record is copied adds none.
        if (&ASource != FSource) {
            FSource = &ASource;
            FMap = SameNames(ASource, FResult);
        }
        TkvtDataRecord *record = FResult.AddFast();
        record->EnsureCapacity(FResult.FieldCount());
        FMap.CopyInto(ARecord, *record);
    }

private:
    TkvtDataList &FResult;
    const TkvtDataList *FSource = nullptr;
    TColumnMap FMap;
};

// One deleter with two overloads, so that both the compiled pattern and the match data can be held
// by unique_ptr.
struct TPcre2Deleter {
    void operator()(pcre2_code *ACode) const { pcre2_code_free(ACode); }
    void operator()(pcre2_match_data *AData) const { pcre2_match_data_free(AData); }
};

// A word, a "." and a word; letters of any script count as word characters.
const pcre2_code *AliasedNamePattern()
{
    // Compiled on first use and kept for the rest of the program; the language makes this
    // initialisation thread-safe. A compiled pattern may be shared between threads, while match
    // data may not, which is why PrepareWhereExpression creates its own. PCRE2_MATCH_INVALID_UTF
    // lets text with unpaired surrogates be searched too.
    static const std::unique_ptr<pcre2_code, TPcre2Deleter> pattern = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(u"(\\w+)\\.(\\w+)"), PCRE2_ZERO_TERMINATED,
                                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        Q_ASSERT(code);
        return std::unique_ptr<pcre2_code, TPcre2Deleter>(code);
    }();
    return pattern.get();
}

} // namespace

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::Join(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                                       const QString &ALeftField, const QString &ARightField,
                                                       TJoinType AJoinType)
{
    // The span below points at this local, which is sound because JoinWhere has finished with it
    // before this method returns.
    const TJoinCondition condition = TJoinCondition::Create(ALeftField, ARightField);
    return JoinWhere(ALeft, ARight, std::span(&condition, 1), QString(), AJoinType, TJoinOptions::Default());
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::Join(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                                       std::span<const TJoinCondition> AConditions,
                                                       TJoinType AJoinType, const TJoinOptions &AOptions)
{
    return JoinWhere(ALeft, ARight, AConditions, QString(), AJoinType, AOptions);
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::JoinWhere(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                                            std::span<const TJoinCondition> AJoinConditions,
                                                            const QString &AWhereExpression, TJoinType AJoinType,
                                                            const TJoinOptions &AOptions)
{
    // Checked first because the code below takes the front condition without asking again.
    if (AJoinConditions.empty())
        throw EkvtDataList(QStringLiteral("Join requires at least one condition"));
    const QString rightAlias = AOptions.RightAlias.isEmpty() ? kDefaultRightAlias : AOptions.RightAlias;
    // The default alias has been filled in by now, so "R.QTY" is rewritten to "R_QTY" even if the
    // caller named no alias. An empty left alias gets no default, and then no name is treated as
    // left-qualified.
    const QString where = PrepareWhereExpression(AWhereExpression, AOptions.LeftAlias, rightAlias);
    // For jtInner and jtCross both flags stay false, so unmatched records are dropped.
    const bool keepLeft = AJoinType == TJoinType::jtLeft || AJoinType == TJoinType::jtFull;
    const bool keepRight = AJoinType == TJoinType::jtRight || AJoinType == TJoinType::jtFull;

    // Both locks are held until the function returns, covering the record pointers kept by the
    // builder and the positions used to look up right records.
    const Threading::TReadGuard leftLock(ALeft->Lock());
    const Threading::TReadGuard rightLock(ARight->Lock());
    std::optional<TFilterCheck> filter;
    if (!where.isEmpty())
        filter.emplace(where, *ALeft, *ARight, rightAlias);

    TJoinBuilder builder(*ALeft, *ARight, AJoinConditions, AOptions, rightAlias);
    // A position in rights is also the index into rightKeys and matchedRight, and the positions
    // coming from the index or the key map are used the same way. The four must keep the same
    // order.
    const std::vector<TkvtDataRecord *> lefts = ALeft->GetAll();
    const std::vector<TkvtDataRecord *> rights = ARight->GetAll();
    // The right table's own hash index gives the candidates when it has one; otherwise a key map
    // is built once for the call.
    const QString &rightKeyField = AJoinConditions.front().RightField;
    const bool indexed = ARight->HasIndex(rightKeyField);
    TKeyPositions candidates;
    if (!indexed)
        candidates.Build(rights, builder.FirstRightKey(), AOptions.CaseSensitive);
    std::vector<bool> matchedRight(rights.size(), false);
    const std::vector<TFieldValue> leftKeys = TJoinBuilder::KeysOf(*ALeft, builder.FirstLeftKey(), lefts);
    const std::vector<TFieldValue> rightKeys = TJoinBuilder::KeysOf(*ARight, builder.FirstRightKey(), rights);

    // The key comparison goes first, as the filter has to refill its scratch record for each pair.
    // A pair the filter rejects does not count as a match on either side: if left 7 meets right 7
    // but the filter refuses them, an outer join still treats both as unmatched.
    const auto tryPair = [&](const TkvtDataRecord *ALeftRecord, const TFieldValue &AKey, int APosition, bool &AMatched) {
        const TkvtDataRecord *right = rights[size_t(APosition)];
        if (!builder.Matches(AKey, rightKeys[size_t(APosition)], *ALeftRecord, *right) ||
            (filter && !filter->Passes(ALeftRecord, right)))
            return;
        builder.MeetRight();
        builder.Append(ALeftRecord, right);
        matchedRight[size_t(APosition)] = true;
        AMatched = true;
    };
    // Rows follow the left table's order, with one row per accepted pair, so 2 left and 3 right
    // records sharing a key give 6 rows. For jtFull with left ids 1, 2 and right ids 2, 3 the rows
    // are (1, none), (2, 2) and (none, 3).
    for (size_t l = 0; l < lefts.size(); ++l) {
        const TkvtDataRecord *left = lefts[l];
        const TFieldValue &key = leftKeys[l];
        builder.MeetLeft();
        bool matched = false;
        if (indexed)
            for (const int position : ARight->FindIndicesByField(rightKeyField, key))
                tryPair(left, key, position, matched);
        else
            candidates.ForEach(TKey::Of(key, AOptions.CaseSensitive),
                               [&](int APosition) { tryPair(left, key, APosition, matched); });
        // The unmatched row must pass the filter as well, with the right fields at their default
        // value, so a condition on a right field can still remove it.
        if (!matched && keepLeft && (!filter || filter->Passes(left, nullptr)))
            builder.Append(left, nullptr);
    }
    // Runs after all left records, because only then is it known which right records found no
    // partner. These rows come last, in right table order, and do not show their key value, since
    // right key columns are left out of the result.
    if (keepRight)
        for (size_t i = 0; i < rights.size(); ++i)
            if (!matchedRight[i] && (!filter || filter->Passes(nullptr, rights[i]))) {
                builder.MeetRight();
                builder.Append(nullptr, rights[i]);
            }
    return builder.Take();
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::CrossJoin(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                                            const QString &, const QString &ARightAlias)
{
    // Unlike JoinWhere, the columns are created up front and right names get the prefix without a
    // clash check. An empty source therefore still gives a result with the columns of both tables.
    const QString alias = ARightAlias.isEmpty() ? kDefaultRightAlias : ARightAlias;
    const Threading::TReadGuard leftLock(ALeft->Lock());
    const Threading::TReadGuard rightLock(ARight->Lock());
    auto result = std::make_unique<TkvtDataList>();
    const TColumnMap leftColumns = SameNames(*ALeft, *result);
    TColumnMap rightColumns;
    const QStringList rightNames = ARight->GetAllFieldNames();
    for (int c = 0; c < rightNames.size(); ++c) {
        rightColumns.Source.push_back(c);
        rightColumns.Target.push_back(result->EnsureField(alias + u'_' + rightNames[c]));
    }
    // Fetched once, since the list is walked again for each left record. The left record changes
    // slowest: 3 left and 4 right records give 12 rows, the first 4 sharing the first left record.
    const std::vector<TkvtDataRecord *> rights = ARight->GetAll();
    {
        const TkvtBatchInsertScope batch(*result);
        for (const TkvtDataRecord *left : ALeft->GetAll())
            for (const TkvtDataRecord *right : rights) {
                TkvtDataRecord *record = result->AddFast();
                record->EnsureCapacity(result->FieldCount());
                leftColumns.CopyInto(*left, *record);
                rightColumns.CopyInto(*right, *record);
            }
    }
    return result;
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::Union(const TkvtDataList *AFirst, const TkvtDataList *ASecond,
                                                        const QString &AKeyField, TUnionType AUnionType)
{
    const Threading::TReadGuard firstLock(AFirst->Lock());
    const Threading::TReadGuard secondLock(ASecond->Lock());
    auto result = std::make_unique<TkvtDataList>();
    // The key may sit at a different position in each table, so each gets its own lookup.
    const int firstKey = ColumnOf(*AFirst, AKeyField);
    const int secondKey = ColumnOf(*ASecond, AKeyField);
    const std::vector<TkvtDataRecord *> firsts = AFirst->GetAll();
    const std::vector<TkvtDataRecord *> seconds = ASecond->GetAll();
    {
        const TkvtBatchInsertScope batch(*result);
        TRecordCopier copier(*result);
        TKeySet keys;
        // With first keys 1, 2, 2 and second keys 2, 3, 3: utUnion gives 1, 2, 3; utUnionAll all
        // six; utIntersect one 2, taken from the second table; utExcept gives 1.
        switch (AUnionType) {
        // Insert tells whether the key is new, so the first record with a key wins. That also
        // removes repeats within one table, and a shared key keeps the first table's record.
        case TUnionType::utUnion:
            for (const TkvtDataRecord *record : firsts)
                if (keys.Insert(TKey::Of(record->GetFieldByIndex(firstKey), false)))
                    copier.Copy(*AFirst, *record);
            for (const TkvtDataRecord *record : seconds)
                if (keys.Insert(TKey::Of(record->GetFieldByIndex(secondKey), false)))
                    copier.Copy(*ASecond, *record);
            break;
        case TUnionType::utUnionAll:
            for (const TkvtDataRecord *record : firsts)
                copier.Copy(*AFirst, *record);
            for (const TkvtDataRecord *record : seconds)
                copier.Copy(*ASecond, *record);
            break;
        // The first table supplies just the keys; the copied records and the result's columns come
        // from the second. Keys are not marked as used, so repeats in the second table all stay.
        case TUnionType::utIntersect:
            for (const TkvtDataRecord *record : firsts)
                keys.Insert(TKey::Of(record->GetFieldByIndex(firstKey), false));
            for (const TkvtDataRecord *record : seconds)
                if (keys.Contains(TKey::Of(record->GetFieldByIndex(secondKey), false)))
                    copier.Copy(*ASecond, *record);
            break;
        // The second table is read first, because its full key set must be known before a record
        // of the first can be kept. Repeats within the first table stay.
        case TUnionType::utExcept:
            for (const TkvtDataRecord *record : seconds)
                keys.Insert(TKey::Of(record->GetFieldByIndex(secondKey), false));
            for (const TkvtDataRecord *record : firsts)
                if (!keys.Contains(TKey::Of(record->GetFieldByIndex(firstKey), false)))
                    copier.Copy(*AFirst, *record);
            break;
        }
    }
    return result;
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::UnionAll(std::span<TkvtDataList *const> ADataLists)
{
    auto result = std::make_unique<TkvtDataList>();
    const TkvtBatchInsertScope batch(*result);
    TRecordCopier copier(*result);
    for (const TkvtDataList *table : ADataLists) {
        // Null entries are skipped, so a list of nulls or an empty list gives an empty table.
        if (!table)
            continue;
        // Each table is locked for its own turn only, so the sources are not held still together
        // while the result is built.
        const Threading::TReadGuard lock(table->Lock());
        for (const TkvtDataRecord *record : table->GetAll())
            copier.Copy(*table, *record);
    }
    return result;
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::Intersect(const TkvtDataList *AFirst, const TkvtDataList *ASecond,
                                                            const QString &AKeyField)
{
    return Union(AFirst, ASecond, AKeyField, TUnionType::utIntersect);
}

std::unique_ptr<TkvtDataList> TkvtDataListJoiner::Except_(const TkvtDataList *AFirst, const TkvtDataList *ASecond,
                                                          const QString &AKeyField)
{
    return Union(AFirst, ASecond, AKeyField, TUnionType::utExcept);
}

bool TkvtDataListJoiner::ParseAliasedField(const QString &AAliasedField, QString &AAlias, QString &AField)
{
    // The split is at the first dot: "A.B.C" gives A and "B.C". The return value reports the dot,
    // not a usable alias, so ".NAME" returns true with an empty alias.
    const qsizetype dot = AAliasedField.indexOf(u'.');
    if (dot < 0) {
        AAlias.clear();
        AField = Rtl::Trim(AAliasedField);
        return false;
    }
    AAlias = Rtl::Trim(AAliasedField.left(dot));
    AField = Rtl::Trim(AAliasedField.mid(dot + 1));
    return true;
}

QString TkvtDataListJoiner::PrepareWhereExpression(const QString &AExpression, const QString &ALeftAlias,
                                                   const QString &ARightAlias)
{
    // Returned as it stands when there is nothing to rewrite, before the pattern is needed.
    if (AExpression.isEmpty() || (ALeftAlias.isEmpty() && ARightAlias.isEmpty()))
        return AExpression;
    const pcre2_code *pattern = AliasedNamePattern();
    const std::unique_ptr<pcre2_match_data, TPcre2Deleter> match(
        pcre2_match_data_create_from_pattern(pattern, nullptr));
    const auto subject = reinterpret_cast<PCRE2_SPTR>(AExpression.utf16());
    const auto length = PCRE2_SIZE(AExpression.size());
    QString result;
    result.reserve(AExpression.size());
    // Everything before done is already in result. For "L.NAME = R.NAME" with aliases L and R, the
    // first match covers 0 to 6 and adds "NAME", the second covers 9 to 15 and adds " = " and
    // "R_NAME".
    PCRE2_SIZE done = 0;
    // A result of zero or less, whether no match or an error, ends the loop and the rest is copied
    // unchanged. A match has at least three characters, so done moves forward each time.
    while (done < length && pcre2_match(pattern, subject, length, done, 0, match.get(), nullptr) > 0) {
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match.get());
        const auto part = [&AExpression, ovector](int AGroup) {
            return AExpression.mid(qsizetype(ovector[2 * AGroup]), qsizetype(ovector[2 * AGroup + 1] - ovector[2 * AGroup]));
        };
        result += AExpression.mid(qsizetype(done), qsizetype(ovector[0] - done));
        const QString alias = part(1);
        // Aliases compare without regard to case, and the right prefix takes the caller's
        // spelling, so "r.QTY" becomes "R_QTY". The left alias is tried first and wins if both are
        // the same. Digits are word characters too, so a number such as 1.5 also matches the
        // pattern and passes through the last branch untouched.
        if (!ALeftAlias.isEmpty() && Rtl::SameText(alias, ALeftAlias))
            result += part(2);
        else if (!ARightAlias.isEmpty() && Rtl::SameText(alias, ARightAlias))
            result += ARightAlias + u'_' + part(2);
        else
            result += part(0);
        done = ovector[1];
    }
    result += AExpression.mid(qsizetype(done));
    return result;
}

// A given alias is put before each copied name, clash or not. Exclusions are compared with the
// source name, before the prefix. With a null source or target nothing happens.
void TkvtDataListJoiner::CopyFieldsWithAlias(const TkvtDataRecord *ASource, TkvtDataRecord *ATarget,
                                             const QString &AAlias, bool, const QStringList &AExcludeFields)
{
    if (!ASource || !ATarget)
        return;
    for (const QString &name : ASource->GetFieldNames()) {
        if (AExcludeFields.contains(name, Qt::CaseInsensitive))
            continue;
        ATarget->SetField(AAlias.isEmpty() ? name : AAlias + u'_' + name, ASource->GetField(name));
    }
}

// The alias is used for clashes alone, and clashes are known only through AExistingFields; without
// that list names are copied plain. The list is changed by the call: after CITY was copied once,
// passing the same list again with alias R would give R_CITY.
void TkvtDataListJoiner::CopyFieldsWithAliasFast(const TkvtDataRecord *ASource, TkvtDataRecord *ATarget,
                                                 const QString &AAlias, bool, const QStringList &AExcludeFields,
                                                 const QStringList *ACachedFieldNames, QStringList *AExistingFields)
{
    if (!ASource || !ATarget)
        return;
    const QStringList names = ACachedFieldNames ? *ACachedFieldNames : ASource->GetFieldNames();
    for (const QString &name : names) {
        if (AExcludeFields.contains(name, Qt::CaseInsensitive))
            continue;
        QString target = name;
        if (AExistingFields) {
            const QString lower = Rtl::AnsiLowerCase(name);
            // The binary search needs the list sorted in QString's own order and in lower case.
            if (!AAlias.isEmpty() && std::binary_search(AExistingFields->cbegin(), AExistingFields->cend(), lower))
                target = AAlias + u'_' + name;
            const QString added = Rtl::AnsiLowerCase(target);
            // Inserting at the lower bound keeps the list sorted for the next search. With {"id",
            // "name"} and alias R, NAME is stored as R_NAME and the list becomes {"id", "name",
            // "r_name"}.
            const auto at = std::lower_bound(AExistingFields->begin(), AExistingFields->end(), added);
            if (at == AExistingFields->end() || *at != added)
                AExistingFields->insert(at, added);
        }
        ATarget->LoadField(target, ASource->GetField(name));
    }
}
