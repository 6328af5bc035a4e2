// TkvtDataList's queries: finds and lookups, filters, sorting, hierarchies, distinct values and
// groups, and columns taken over from other tables.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace {

// One default-constructed value per requested field, so a failed lookup has the same length as a
// successful one and callers can index it by field position.
QList<TFieldValue> Nulls(qsizetype ACount) { return QList<TFieldValue>(ACount); }

// The key of a cell in Distinct and the groups.
QString GroupKey(const TFieldValue &AValue, bool ACaseSensitive)
{
    // A null cell gets the same key as an empty text, so the two fall into one group. Keys are
    // texts, so cells of different kinds that read alike share a key too.
    if (AValue.IsNull())
        return QString();
    return ACaseSensitive ? AValue.AsString() : Rtl::AnsiLowerCase(AValue.AsString());
}

// How many records hold each distinct stored cell of a column. A column has far fewer distinct
// cells than records as a rule (the copies of a text share one buffer), so a group's key text is
// built once per distinct cell rather than once per record.
class TRawCellCounts {
public:
    using TRawCell = TkvtCellAccess::TRawCell;

    // Growing comes before probing, because Probe needs a table with free entries and the
    // reference it returns would not survive a reallocation. At most half the entries are used: 64
    // entries hold 32 distinct cells, and the next Add doubles the table.
    void Add(const TRawCell &ACell)
    {
        if ((FCount + 1) * 2 > FEntries.size())
            Grow();
        TEntry &entry = Probe(ACell);
        if (entry.Count == 0) {
            entry.Cell = ACell;
            ++FCount;
        }
        ++entry.Count;
    }

    // Visits in table order, which follows the hash and not the records; the caller has to merge
    // cells that lead to the same key.
    template <typename TVisit>
    void ForEach(TVisit AVisit) const
    {
        for (const TEntry &entry : FEntries)
            if (entry.Count > 0)
                AVisit(entry.Cell, entry.Count);
    }

private:
    // A used entry has a count of at least 1, because Add raises it right after claiming the
    // entry, so 0 can mark free ones.
    struct TEntry {
        TRawCell Cell;
        int Count = 0;   // 0: free
    };

    // Linear probing: returns the entry holding the cell, or the free entry where it belongs. It
    // ends only because Add keeps at least half of the table free.
    TEntry &Probe(const TRawCell &ACell)
    {
        // The tag goes into the top bits so that equal payloads of different kinds start at
        // different places. The multiplication spreads the input over the upper half of the
        // product, which is where the index is taken from.
        const quint64 mixed = (ACell.Payload ^ (quint64(ACell.Tag) << 59)) * 0x9E3779B97F4A7C15ULL;
        for (size_t i = size_t(mixed >> 32) & FMask;; i = (i + 1) & FMask) {
            TEntry &entry = FEntries[i];
            if (entry.Count == 0 || entry.Cell == ACell)
                return entry;
        }
    }

    void Grow()
    {
        // Sizes are 64, 128, 256 and so on; a power of two lets FMask replace the modulo. The mask
        // must be renewed before the old entries are probed into the new table.
        std::vector<TEntry> old = std::exchange(FEntries, std::vector<TEntry>(std::max<size_t>(64, FEntries.size() * 2)));
        FMask = FEntries.size() - 1;
        for (const TEntry &entry : old)
            if (entry.Count > 0)
                Probe(entry.Cell) = entry;
    }

    std::vector<TEntry> FEntries;
    size_t FMask = 0;
    size_t FCount = 0;
};

} // namespace

// ---- Finds and lookups ----

namespace {

// The first record from AFrom on whose cell compares equal to AValue; AEnd when none.
template <typename TIterator, typename TReader>
TIterator FindMatch(TIterator AFrom, TIterator AEnd, const TReader &AReader, const TFieldValue &AValue)
{
    // Cell may be used only when the reader is bound to a column; otherwise the value has to be
    // fetched with Read. TRecordOrder makes the same distinction.
    if (AReader.ByColumn())
        return std::find_if(AFrom, AEnd, [&](const auto &ARecord) {
            return AReader.Cell(*ARecord).CompareTo(AValue) == 0;
        });
    return std::find_if(AFrom, AEnd, [&](const auto &ARecord) { return AReader.Read(*ARecord).CompareTo(AValue) == 0; });
}

} // namespace

// Returns the first match in list order, by a linear scan. The pointer stays owned by the table,
// so it is good only as long as the record is not deleted.
TkvtDataRecord *TkvtDataList::FindByField(const QString &AFieldName, const TFieldValue &AValue) const
{
    const Threading::TReadGuard read(FLock);
    const TFieldReader reader(*this, AFieldName);
    const auto it = FindMatch(FList.begin(), FList.end(), reader, AValue);
    return it == FList.end() ? nullptr : it->get();
}

bool TkvtDataList::Exists(const QString &AFieldName, const TFieldValue &AValue) const
{
    return FindByField(AFieldName, AValue) != nullptr;
}

std::vector<TkvtDataRecord *> TkvtDataList::FindAllByField(const QString &AFieldName, const TFieldValue &AValue) const
{
    const Threading::TReadGuard read(FLock);
    const TFieldReader reader(*this, AFieldName);
    std::vector<TkvtDataRecord *> result;
    // Each search resumes one past the previous hit, so the whole list is scanned once and the
    // matches come out in list order.
    for (auto it = FindMatch(FList.begin(), FList.end(), reader, AValue); it != FList.end();
         it = FindMatch(it + 1, FList.end(), reader, AValue))
        result.push_back(it->get());
    return result;
}

TFieldValue TkvtDataList::Lookup(const QString &AKeyField, const TFieldValue &AKeyValue,
                                 const QString &AResultField) const
{
    // Held over both the find and the reading of the field, so no writer can remove the record in
    // between. FindByField takes the read lock again inside this one, so the lock has to allow
    // nested reads by one thread.
    const Threading::TReadGuard read(FLock);
    const TkvtDataRecord *record = FindByField(AKeyField, AKeyValue);
    // A null result is ambiguous: either no record has the key, or its result field is null.
    // Exists tells the two apart.
    return record ? record->GetField(AResultField) : TFieldValue();
}

// The values come in the order of AResultFields, one per name, also when no record was found.
QList<TFieldValue> TkvtDataList::Lookup(const QString &AKeyField, const TFieldValue &AKeyValue,
                                        const QStringList &AResultFields) const
{
    const Threading::TReadGuard read(FLock);
    const TkvtDataRecord *record = FindByField(AKeyField, AKeyValue);
    if (!record)
        return Nulls(AResultFields.size());
    QList<TFieldValue> result;
    result.reserve(AResultFields.size());
    for (const QString &name : AResultFields)
        result.append(record->GetField(name));
    return result;
}

QList<TFieldValue> TkvtDataList::LookupFields(const QString &AKeyField, const TFieldValue &AKeyValue,
                                              const QString &AResultFieldList) const
{
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList names;
    for (const QString &part : AResultFieldList.split(separators)) {
        const QString name = Rtl::Trim(part);
        // Empty parts are dropped: "Name; City,,Zip" asks for Name, City and Zip. The result
        // therefore lines up with the remaining names, not with the separators in the text.
        if (!name.isEmpty())
            names.append(name);
    }
    if (names.isEmpty())
        return {};
    return Lookup(AKeyField, AKeyValue, names);
}

TFieldValue TkvtDataList::LookupMultiKey(const QStringList &AKeyFields, const QList<TFieldValue> &AKeyValues,
                                         const QString &AResultField) const
{
    const QList<TFieldValue> values = LookupMultiKey(AKeyFields, AKeyValues, QStringList{AResultField});
    // first() needs a non-empty list; the overload returns exactly one value here, found or not,
    // because it was given one result field.
    return values.first();
}

QList<TFieldValue> TkvtDataList::LookupMultiKey(const QStringList &AKeyFields, const QList<TFieldValue> &AKeyValues,
                                                const QStringList &AResultFields) const
{
    // Checked before the lock is taken, since the loop below indexes AKeyValues by the position of
    // the key field.
    if (AKeyFields.size() != AKeyValues.size())
        throw Rtl::Exception(QStringLiteral("Number of field names must match number of values"));
    // Without this exit the comparison loop would have nothing to test and the first record would
    // count as a match.
    if (AKeyFields.isEmpty())
        return Nulls(AResultFields.size());
    const Threading::TReadGuard read(FLock);
    // Resolves the field names once per call instead of once per record; readers[k] belongs to
    // AKeyValues[k].
    std::vector<TFieldReader> readers;
    readers.reserve(size_t(AKeyFields.size()));
    for (const QString &name : AKeyFields)
        readers.emplace_back(*this, name);
    for (const auto &record : FList) {
        bool matches = true;
        // Stops at the first key that differs, so putting the most selective field first saves
        // reads.
        for (size_t k = 0; matches && k < readers.size(); ++k)
            matches = readers[k].Read(*record).CompareTo(AKeyValues[qsizetype(k)]) == 0;
        if (!matches)
            continue;
        QList<TFieldValue> result;
        result.reserve(AResultFields.size());
        for (const QString &name : AResultFields)
            result.append(record->GetField(name));
        return result;
    }
    return Nulls(AResultFields.size());
}

// ---- Filters ----

bool TkvtDataList::MatchCondition(const TkvtDataRecord &ARecord, const TFilterCondition &ACondition) const
{
    // Builds a node for a single test. Filter builds its nodes once and reuses them, which is the
    // cheaper way for many records.
    return TConditionNode(ACondition).Matches(ARecord.GetField(ACondition.FieldName));
}

std::vector<TkvtDataRecord *> TkvtDataList::Filter(const QList<TFilterCondition> &AConditions, bool AMatchAll) const
{
    // No conditions means no restriction, also with AMatchAll false, where the loop below would
    // otherwise keep nothing.
    if (AConditions.isEmpty())
        return GetAll();
    // The nodes lower-case the text patterns once for the whole pass.
    std::vector<std::unique_ptr<TConditionNode>> nodes;
    nodes.reserve(size_t(AConditions.size()));
    for (const TFilterCondition &condition : AConditions)
        nodes.push_back(std::make_unique<TConditionNode>(condition));

    const Threading::TReadGuard read(FLock);
    // Built under the lock and used only while it is held; nodes, readers and AConditions share
    // their indexes.
    std::vector<TFieldReader> readers;
    readers.reserve(nodes.size());
    for (const TFilterCondition &condition : AConditions)
        readers.emplace_back(*this, condition.FieldName);
    const auto matches = [&](const TkvtDataRecord &ARecord, size_t AIndex) {
        return nodes[AIndex]->Matches(readers[AIndex].Read(ARecord));
    };

    std::vector<TkvtDataRecord *> result;
    // Only when all conditions must hold may one of them pick the candidates. With any-match,
    // records that satisfy just another condition would be lost.
    if (AMatchAll) {
        // The first equality on a hash-indexed field picks the candidates, by index-key equality
        // and in the index's order; the other conditions test them.
        for (qsizetype c = 0; c < AConditions.size(); ++c) {
            const TFilterCondition &condition = AConditions[c];
            if (condition.Operator != TFilterOperator::foEqual)
                continue;
            // The index map is keyed by lower-case field name, so the condition's name is folded
            // before the search.
            const auto index = FIndexes.find(Rtl::AnsiLowerCase(condition.FieldName));
            if (index == FIndexes.end())
                continue;
            for (TkvtDataRecord *record : LiveRecords(index->second->Find(condition.Value))) {
                bool keep = true;
                // Condition c is skipped because the index has already answered it; testing stops
                // at the first other condition that fails.
                for (size_t i = 0; keep && i < nodes.size(); ++i)
                    keep = i == size_t(c) || matches(*record, i);
                if (keep)
                    result.push_back(record);
            }
            // The first usable index settles the query, even when it yields no candidate; further
            // indexed conditions are tested like ordinary ones.
            return result;
        }
    }
    for (const auto &record : FList) {
        // Starts as the answer for "no condition decided". With match-all the first failure turns
        // it to false; with match-any the first success turns it to true. In both cases the first
        // result differing from AMatchAll ends the test.
        bool keep = AMatchAll;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (matches(*record, i) != AMatchAll) {
                keep = !AMatchAll;
                break;
            }
        }
        if (keep)
            result.push_back(record.get());
    }
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataList::Filter(const QString &AExpression) const
{
    if (Rtl::Trim(AExpression).isEmpty())
        return GetAll();
    // Parsed before the lock is taken, so a writer is not held up by it. The binding to this table
    // is made once, under the same lock as the loop that uses it.
    const TFilterExpression expression(AExpression);
    const Threading::TReadGuard read(FLock);
    const TFilterBinding binding = expression.Bind(*this);
    std::vector<TkvtDataRecord *> result;
    for (const auto &record : FList)
        if (expression.Evaluate(*record, binding))
            result.push_back(record.get());
    return result;
}

// ---- Sorting ----

namespace {

// Reduces a comparison result to -1, 0 or 1, which can be negated for a descending key without
// overflow, unlike the smallest int.
int Sign(int AValue) { return (AValue > 0) - (AValue < 0); }

} // namespace

// A column's cells as 64-bit ordinals whose order is CompareTo's, for columns of one kind (with
// nulls): integers, texts (ranked, equal texts sharing a rank), floats without NaN, date-times or
// booleans. Any other column answers false and is compared cell by cell.
namespace {

// Below any other ordinal, so nulls come first in ascending order and last in descending order.
constexpr qint64 kNullOrdinal = std::numeric_limits<qint64>::min();

// Doubles to integers of the same order; -0 and 0 compare equal, so they map alike.
qint64 DoubleOrdinal(double AValue)
{
    // Positive doubles already order like their bits. Negative ones order backwards, so their
    // lower 63 bits are flipped: -2.0 (C000000000000000) becomes BFFFFFFFFFFFFFFF, which is below
    // -1.0's C00FFFFFFFFFFFFF. Only a NaN pattern could map to kNullOrdinal, and ColumnOrdinals
    // turns NaN floats away.
    const qint64 bits = std::bit_cast<qint64>(AValue == 0.0 ? 0.0 : AValue);
    return bits ^ ((bits >> 63) & std::numeric_limits<qint64>::max());
}

// A text as CompareText orders it: a..z folded to A..Z; then plain code-unit order is the order.
QStringView FoldedForOrder(const QString &AText, std::deque<QString> &AFolded)
{
    const auto lower = [](QChar c) { return c >= u'a' && c <= u'z'; };
    if (std::none_of(AText.cbegin(), AText.cend(), lower))
        return AText;
    // The copy is detached when the loop writes to it, so the cell's own text is not changed. A
    // deque leaves its existing elements in place as it grows.
    QString &folded = AFolded.emplace_back(AText);
    for (QChar &c : folded)
        if (lower(c))
            c = QChar(c.unicode() - (u'a' - u'A'));
    return folded;
}

// Characters ADepth to ADepth + 2 of a key in one number of the same order: 21 bits each, 0 past
// the end (a shorter text sorts first).
quint64 CharsAt(QStringView AKey, qsizetype ADepth)
{
    quint64 packed = 0;
    for (qsizetype k = 0; k < 3; ++k) {
        const qsizetype at = ADepth + k;
        // Adding 1 keeps a real U+0000 apart from the end of the text. "AB" packs as 66, 67, 0 and
        // "ABC" as 66, 67, 68, so the shorter one is smaller. The largest value, 65536, needs 17
        // of the 21 bits.
        packed = packed << 21 | (at < AKey.size() ? quint64(AKey[at].unicode()) + 1 : 0);
    }
    return packed;
}

// Sorts AOrder[AFrom, ATo) by AKeys, whose first ADepth characters are known to be equal: a
// three-way radix quicksort on three characters at a time, which looks at the characters after a
// shared opening only once.
// AChars is scratch as long as AOrder, shared by the recursion (its ranges never overlap).
void SortTexts(const std::vector<QStringView> &AKeys, std::vector<quint32> &AOrder, std::vector<quint64> &AChars,
               size_t AFrom, size_t ATo, qsizetype ADepth)
{
    // Short ranges are left to the comparison sort below, where packing characters and
    // partitioning would not pay off.
    while (ATo - AFrom > 16) {
        for (size_t i = AFrom; i < ATo; ++i)
            AChars[i] = CharsAt(AKeys[AOrder[i]], ADepth);
        // Taken from the middle, so input that is already sorted splits evenly instead of peeling
        // off one element at a time.
        const quint64 pivot = AChars[AFrom + (ATo - AFrom) / 2];
        size_t less = AFrom, i = AFrom, greater = ATo;
        // Between the steps [AFrom, less) is below the pivot, [less, i) equals it, [i, greater) is
        // untested and [greater, ATo) is above it. AChars and AOrder must be swapped together, or
        // the packed characters would no longer belong to their texts.
        while (i < greater) {
            if (AChars[i] < pivot) {
                std::swap(AChars[less], AChars[i]);
                std::swap(AOrder[less++], AOrder[i++]);
            } else if (AChars[i] > pivot) {
                // i stays where it is, because the element swapped in from the end has not been
                // tested yet.
                --greater;
                std::swap(AChars[i], AChars[greater]);
                std::swap(AOrder[i], AOrder[greater]);
            } else {
                ++i;
            }
        }
        // The outer parts differ from the pivot somewhere in these three characters, so they are
        // sorted again from the same depth. The calls overwrite AChars only within their own
        // range.
        SortTexts(AKeys, AOrder, AChars, AFrom, less, ADepth);
        SortTexts(AKeys, AOrder, AChars, greater, ATo, ADepth);
        // The equal part goes on with the next characters, unless its texts ended here.
        if ((pivot & 0x1FFFFF) == 0)
            return;
        AFrom = less;
        // The loop continues with the equal part instead of recursing, so a long shared opening
        // does not deepen the call stack.
        ATo = greater;
        ADepth += 3;
    }
    // Compares only what follows the shared opening. Equal texts may end up in either order, which
    // does no harm because TextOrdinals gives them the same rank.
    std::sort(AOrder.begin() + qsizetype(AFrom), AOrder.begin() + qsizetype(ATo), [&](quint32 A, quint32 B) {
        return AKeys[A].sliced(std::min(ADepth, AKeys[A].size())).compare(AKeys[B].sliced(std::min(ADepth, AKeys[B].size()))) < 0;
    });
}

// Ranks of text cells, equal texts sharing one. Cells that share a text buffer are told apart by
// its address; each distinct text is folded once and the distinct texts are sorted once.
void TextOrdinals(const std::vector<TFieldValue> &ACells, std::vector<qint64> &AOrdinals)
{
    // Buffer address to distinct id, by open addressing.
    std::vector<std::pair<const QString *, quint32>> addresses(std::bit_ceil(std::max<size_t>(64, ACells.size() / 4)));
    size_t mask = addresses.size() - 1;
    std::vector<const QString *> distinct;
    std::vector<quint32> ids(ACells.size());
    const auto slotOf = [&](const QString *AText) {
        // The lowest address bits hardly vary because of alignment, so they are dropped before
        // mixing. As in TRawCellCounts the probing ends only because at least half of the slots
        // stay free.
        size_t i = size_t((quintptr(AText) >> 4) * 0x9E3779B97F4A7C15ULL >> 20) & mask;
        while (addresses[i].first && addresses[i].first != AText)
            i = (i + 1) & mask;
        return i;
    };
    for (size_t i = 0; i < ACells.size(); ++i) {
        if (ACells[i].IsNull())
            continue;
        const QString *text = &ACells[i].StringValue();
        size_t slot = slotOf(text);
        if (!addresses[slot].first) {
            // The table doubles when the new text would fill more than half of it. The mask has to
            // change before the entries are placed again, and the slot found earlier belongs to
            // the old table, so it is looked up anew.
            if ((distinct.size() + 1) * 2 > addresses.size()) {
                std::vector<std::pair<const QString *, quint32>> old(addresses.size() * 2);
                std::swap(old, addresses);
                mask = addresses.size() - 1;
                for (const auto &entry : old)
                    if (entry.first)
                        addresses[slotOf(entry.first)] = entry;
                slot = slotOf(text);
            }
            // Ids count up from 0 and index distinct, keys and rank alike. Equal texts in
            // different buffers get different ids here and are brought together by their rank.
            addresses[slot] = {text, quint32(distinct.size())};
            distinct.push_back(text);
        }
        ids[i] = addresses[slot].second;
    }
    std::deque<QString> folded;
    std::vector<QStringView> keys;
    keys.reserve(distinct.size());
    for (const QString *text : distinct)
        keys.push_back(FoldedForOrder(*text, folded));
    std::vector<quint32> order(distinct.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<quint64> chars(order.size());
    SortTexts(keys, order, chars, 0, order.size(), 0);
    std::vector<qint64> rank(distinct.size());
    for (size_t r = 0; r < order.size(); ++r) {
        // Equal neighbours take over the rank of the first one. For the texts b, A, a the sorted
        // order is A, a, b with ranks 0, 0, 2; the gap is harmless because ranks are only
        // compared.
        const bool sameAsPrevious = r > 0 && keys[order[r - 1]] == keys[order[r]];
        rank[order[r]] = sameAsPrevious ? rank[order[r - 1]] : qint64(r);
    }
    // A null cell's id is still the initial 0 and means nothing, so the null test has to come
    // first.
    for (size_t i = 0; i < ACells.size(); ++i)
        AOrdinals[i] = ACells[i].IsNull() ? kNullOrdinal : rank[ids[i]];
}

// The cells of one field, read once for every pass over them.
template <typename FCell>
bool ColumnOrdinals(size_t ACount, FCell ACell, std::vector<qint64> &AOrdinals)
{
    using enum TThSafeFieldType;
    std::vector<TFieldValue> cells;
    cells.reserve(ACount);
    TThSafeFieldType kind = tftNull;
    bool hasNull = false;
    bool hasSentinel = false;   // an integer that nulls could not be told from
    for (size_t i = 0; i < ACount; ++i) {
        const TFieldValue &cell = cells.emplace_back(ACell(i));
        const TThSafeFieldType type = cell.FieldType();
        if (type == tftNull) {
            hasNull = true;
            continue;
        }
        // The first non-null cell sets the kind and any later cell of another kind ends the
        // attempt. Nulls fit every kind, and a column of nulls alone succeeds with equal ordinals.
        if (kind != tftNull && type != kind)
            return false;
        kind = type;
        if (type == tftFloat && std::isnan(cell.FloatValue()))
            return false;
        hasSentinel = hasSentinel || (type == tftInteger && cell.IntValue() == kNullOrdinal);
    }
    // The smallest 64-bit integer has the same ordinal as null. Either may occur alone; together
    // they would wrongly compare equal.
    if (hasNull && hasSentinel)
        return false;
    // The vector is reused from one sort key to the next, so all its elements are written anew
    // below.
    AOrdinals.resize(ACount);
    if (kind == tftString) {
        TextOrdinals(cells, AOrdinals);
        return true;
    }
    for (size_t i = 0; i < ACount; ++i) {
        const TFieldValue &cell = cells[i];
        switch (cell.FieldType()) {
        case tftNull: AOrdinals[i] = kNullOrdinal; break;
        case tftInteger: AOrdinals[i] = cell.IntValue(); break;
        case tftFloat: AOrdinals[i] = DoubleOrdinal(cell.FloatValue()); break;
        case tftDateTime: AOrdinals[i] = DoubleOrdinal(cell.DateTimeValue().Value()); break;
        case tftBoolean: AOrdinals[i] = cell.BoolValue() ? 1 : 0; break;
        // A column containing a text has kind tftString and was already finished by TextOrdinals.
        case tftString: Q_UNREACHABLE();
        }
    }
    return true;
}

// What the ranked sort moves around: K ordinals and the element's index in the original range, so
// comparisons do not touch the records.
template <size_t K>
struct TRankedItem {
    std::array<qint64, K> Keys;
    quint32 Position;
};

} // namespace

// The sort conditions with their fields resolved once. CompareTo is not transitive across mixed
// kinds (a text that reads as a number compares numerically with numbers, by text with texts), so
// the sort must stay within bounds whatever the comparisons say: a merge sort does. Columns of
// one kind are sorted by precomputed ordinals instead, which gives the same order without
// reaching into the records for every comparison.
class TkvtDataList::TRecordOrder {
public:
    TRecordOrder(const TkvtDataList &ATable, const QList<TSortCondition> &AConditions)
    {
        FKeys.reserve(size_t(AConditions.size()));
        for (const TSortCondition &condition : AConditions) {
            FKeys.push_back(TKey{TFieldReader(ATable, condition.FieldName),
                                 condition.Direction == TSortDirection::asdDescending});
            // One field that cannot be read by column switches the whole order to Read. With no
            // conditions the flag stays true, but Compare then finds all records equal.
            FByColumn = FByColumn && FKeys.back().Reader.ByColumn();
        }
    }

    int Compare(const TkvtDataRecord &A, const TkvtDataRecord &B) const
    {
        // The first key that differs decides and later keys only break ties. A descending key
        // flips just its own result.
        for (const TKey &key : FKeys) {
            const int order = FByColumn ? key.Reader.Cell(A).CompareTo(key.Reader.Cell(B))
                                        : key.Reader.Read(A).CompareTo(key.Reader.Read(B));
            if (order != 0)
                return key.Descending ? -Sign(order) : Sign(order);
        }
        return 0;
    }

    // Sorts any range of pointers to records: the table's own list in Sort, or the plain pointers
    // of a result in FilterAndSort. Records with equal keys keep their order on both paths.
    template <typename TRange>
    void SortRange(TRange &ARange) const
    {
        // Positions are stored in 32 bits, hence the upper limit. SortRanked is compiled for one
        // to three keys; with more keys, or a column without ordinals, the general merge sort
        // takes over.
        if (FByColumn && ARange.size() >= kMinRankedSort && ARange.size() <= std::numeric_limits<quint32>::max()) {
            switch (FKeys.size()) {
            case 1:
                if (SortRanked<1>(ARange))
                    return;
                break;
            case 2:
                if (SortRanked<2>(ARange))
                    return;
                break;
            case 3:
                if (SortRanked<3>(ARange))
                    return;
                break;
            default: break;
            }
        }
        std::stable_sort(ARange.begin(), ARange.end(),
                         [this](const auto &A, const auto &B) { return Compare(*A, *B) < 0; });
    }

private:
    // Below this the ordinals cost more than they save.
    static constexpr size_t kMinRankedSort = 256;

    struct TKey {
        TFieldReader Reader;
        bool Descending;
    };

    template <size_t K, typename TRange>
    bool SortRanked(TRange &ARange) const
    {
        const size_t n = ARange.size();
        std::vector<TRankedItem<K>> items(n);
        std::vector<qint64> ordinals;
        for (size_t k = 0; k < K; ++k) {
            const TFieldReader &reader = FKeys[k].Reader;
            // Giving up here is harmless, because ARange is not touched until the ordinals of each
            // key exist.
            if (!ColumnOrdinals(n, [&](size_t i) { return reader.Cell(*ARange[i]); }, ordinals))
                return false;
            for (size_t i = 0; i < n; ++i)
                items[i].Keys[k] = ordinals[i];
        }
        for (size_t i = 0; i < n; ++i)
            items[i].Position = quint32(i);
        std::array<bool, K> descending{};
        for (size_t k = 0; k < K; ++k)
            descending[k] = FKeys[k].Descending;
        // A descending key swaps the comparison instead of reversing the result, so ties keep
        // their original order in that direction as well.
        std::stable_sort(items.begin(), items.end(), [&](const TRankedItem<K> &A, const TRankedItem<K> &B) {
            for (size_t k = 0; k < K; ++k)
                if (A.Keys[k] != B.Keys[k])
                    return descending[k] ? A.Keys[k] > B.Keys[k] : A.Keys[k] < B.Keys[k];
            return false;
        });
        TRange sorted;
        // Reserving before the first move means no allocation can fail halfway, when part of the
        // owning pointers would already have left ARange.
        sorted.reserve(n);
        for (const TRankedItem<K> &item : items)
            sorted.push_back(std::move(ARange[item.Position]));
        ARange = std::move(sorted);
        return true;
    }

    std::vector<TKey> FKeys;
    bool FByColumn = true;
};

// "Name desc, Age" gives Name descending and Age ascending. Only the second word is looked at,
// ignoring case; anything other than desc or descending means ascending, and further words are
// ignored.
QList<TSortCondition> TkvtDataList::ParseSortExpression(const QString &AText)
{
    QList<TSortCondition> result;
    if (Rtl::Trim(AText).isEmpty())
        return result;
    static const QRegularExpression blanks(QStringLiteral("[ \t]"));
    for (const QString &part : AText.split(u',')) {
        const QString trimmed = Rtl::Trim(part);
        // Skips the empty parts left by a doubled or trailing comma.
        if (trimmed.isEmpty())
            continue;
        const QStringList pieces = trimmed.split(blanks, Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            continue;
        const QString direction = pieces.size() > 1 ? Rtl::LowerCase(pieces[1]) : QString();
        const bool descending = direction == u"desc" || direction == u"descending";
        result.append(TSortCondition::Create(Rtl::Trim(pieces[0]), descending ? TSortDirection::asdDescending
                                                                              : TSortDirection::asdAscending));
    }
    return result;
}

void TkvtDataList::Sort(const QList<TSortCondition> &ASortConditions)
{
    // The list itself is reordered, so readers must be kept out. There is no NotifyDataChanged
    // call here, unlike in the methods that take over columns.
    const Threading::TWriteGuard write(FLock);
    LeaveDenseRecNos();
    TRecordOrder(*this, ASortConditions).SortRange(FList);
}

void TkvtDataList::Sort(const QString &ASortExpression)
{
    // An expression that yields no condition leaves the table as it is and does not take the write
    // lock.
    const QList<TSortCondition> conditions = ParseSortExpression(ASortExpression);
    if (!conditions.isEmpty())
        Sort(conditions);
}

std::vector<TkvtDataRecord *> TkvtDataList::FilterAndSort(const QList<TFilterCondition> &AFilterConditions,
                                                          const QList<TSortCondition> &ASortConditions,
                                                          bool AMatchAll) const
{
    std::vector<TkvtDataRecord *> result = Filter(AFilterConditions, AMatchAll);
    // Only the vector of pointers is sorted and the table keeps its order. Records with equal keys
    // stay in the order Filter returned them, which is the index's order when it used one.
    if (result.size() > 1 && !ASortConditions.isEmpty())
        TRecordOrder(*this, ASortConditions).SortRange(result);
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataList::FilterAndSort(const QString &AFilterExpression,
                                                          const QList<TSortCondition> &ASortConditions) const
{
    std::vector<TkvtDataRecord *> result = Filter(AFilterExpression);
    if (result.size() > 1 && !ASortConditions.isEmpty())
        TRecordOrder(*this, ASortConditions).SortRange(result);
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataList::FilterAndSort(const QString &AFilterExpression,
                                                          const QString &ASortExpression) const
{
    std::vector<TkvtDataRecord *> result = Filter(AFilterExpression);
    // With at most one record there is nothing to order, so the sort expression is not even
    // parsed.
    if (result.size() <= 1)
        return result;
    const QList<TSortCondition> conditions = ParseSortExpression(ASortExpression);
    if (!conditions.isEmpty())
        TRecordOrder(*this, conditions).SortRange(result);
    return result;
}

// ---- Hierarchies ----

void TkvtDataList::DeleteWithChildren(const QString &AIDFieldName, const QString &AParentIDFieldName, qint64 ARootID)
{
    // One write lock covers the search, the walk and the deletions, so the tree cannot change
    // between them.
    const Threading::TWriteGuard write(FLock);
    const TFieldReader id(*this, AIDFieldName);
    const TFieldReader parent(*this, AParentIDFieldName);
    const auto rootIt = std::find_if(FList.begin(), FList.end(), [&](const auto &ARecord) {
        const TFieldValue value = id.Read(*ARecord);
        // The null test comes first so that a record without an ID is not taken for the root
        // through its converted value. If several records carry the ID, the first in the list is
        // the root.
        return !value.IsNull() && value.AsInt64() == ARootID;
    });
    if (rootIt == FList.end())
        return;
    TkvtDataRecord *root = rootIt->get();

    // Parent value -> the records naming it, in list order; built once for the whole walk.
    QHash<qint64, std::vector<TkvtDataRecord *>> children;
    for (const auto &record : FList) {
        const TFieldValue ownId = id.Read(*record);
        const TFieldValue parentId = parent.Read(*record);
        // A record without its own ID is left out and so is not deleted as a child, even if its
        // parent field names a deleted record.
        if (!ownId.IsNull() && !parentId.IsNull())
            children[parentId.AsInt64()].push_back(record.get());
    }

    // Depth first, each record after its own children. A record is entered once, so a cycle of
    // parent links ends the walk.
    struct TFrame {
        // Points into the children map, which is therefore not modified once the walk has begun.
        const std::vector<TkvtDataRecord *> *Children;
        size_t Next;
        TkvtDataRecord *Record;   // nullptr for the root's frame
    };
    const auto childrenOf = [&](qint64 AParentValue) -> const std::vector<TkvtDataRecord *> * {
        const auto it = children.constFind(AParentValue);
        return it == children.cend() ? nullptr : &it.value();
    };
    // The root counts as entered from the start, so a descendant that names it as a child cannot
    // bring it in a second time.
    QSet<const TkvtDataRecord *> entered{root};
    std::vector<qint32> order;
    std::vector<TFrame> stack{TFrame{childrenOf(ARootID), 0, nullptr}};
    while (!stack.empty()) {
        // This reference becomes invalid with the push_back below; Next is advanced before that,
        // and the frame is fetched anew in the next round. The explicit stack keeps deep trees off
        // the call stack.
        TFrame &frame = stack.back();
        if (frame.Children && frame.Next < frame.Children->size()) {
            TkvtDataRecord *child = (*frame.Children)[frame.Next++];
            if (!entered.contains(child)) {
                entered.insert(child);
                stack.push_back(TFrame{childrenOf(id.Read(*child).AsInt64()), 0, child});
            }
            continue;
        }
        if (frame.Record)
            order.push_back(frame.Record->RecNo());
        stack.pop_back();
    }
    // The root goes last. With 2 and 3 under root 1 and 4 under 2, the order is 4, 2, 3, 1.
    order.push_back(root->RecNo());
    // Deleting starts only after the walk is complete, so the walk does not follow a pointer to a
    // record already gone.
    for (const qint32 recNo : order)
        DeleteRecord_Internal(recNo, true);
}

// ---- Distinct values and groups ----

QList<TFieldValue> TkvtDataList::Distinct(const QString &AFieldName, bool ACaseSensitive) const
{
    const Threading::TReadGuard read(FLock);
    const int column = FindColumn(AFieldName);
    QHash<QString, TFieldValue> first;
    for (const auto &record : FList) {
        const TFieldValue &value = record->Cell(column);
        const QString key = GroupKey(value, ACaseSensitive);
        if (!first.contains(key))
            first.insert(key, value);
    }
    // The values come in hash order, not list order; each is the cell of the first record with its
    // key, so the spelling met first is the one returned.
    return first.values();
}

std::vector<TkvtDataRecord *> TkvtDataList::DistinctRecords(const QString &AFieldName, bool ACaseSensitive) const
{
    const Threading::TReadGuard read(FLock);
    const int column = FindColumn(AFieldName);
    // Used only to recognise repeats; the result itself follows list order and holds the first
    // record of each key.
    QSet<QString> seen;
    std::vector<TkvtDataRecord *> result;
    for (const auto &record : FList) {
        const QString key = GroupKey(record->Cell(column), ACaseSensitive);
        if (!seen.contains(key)) {
            seen.insert(key);
            result.push_back(record.get());
        }
    }
    return result;
}

std::unique_ptr<TkvtRecordGroups> TkvtDataList::GroupBy(const QString &AFieldName, bool ACaseSensitive) const
{
    const Threading::TReadGuard read(FLock);
    const int column = FindColumn(AFieldName);
    auto groups = std::make_unique<TkvtRecordGroups>();
    // A missing group is created on first access. Within a group the records keep list order, and
    // the pointers still belong to the table.
    for (const auto &record : FList)
        (*groups)[GroupKey(record->Cell(column), ACaseSensitive)].push_back(record.get());
    return groups;
}

std::unique_ptr<TkvtGroupCounts> TkvtDataList::GroupByCount(const QString &AFieldName, bool ACaseSensitive) const
{
    const Threading::TReadGuard read(FLock);
    const int column = FindColumn(AFieldName);
    TRawCellCounts distinct;
    // Cells are fetched in blocks through fixed buffers: 2500 records take blocks of 1024, 1024
    // and 452.
    constexpr size_t kBlock = 1024;
    std::array<const TkvtDataRecord *, kBlock> records;
    std::array<TkvtCellAccess::TRawCell, kBlock> cells;
    for (size_t from = 0; from < FList.size(); from += kBlock) {
        const size_t count = std::min(kBlock, FList.size() - from);
        for (size_t i = 0; i < count; ++i)
            records[i] = FList[from + i].get();
        TkvtCellAccess::Read(*this, column, TkvtCellAccess::SlotsOf(std::span(records.data(), count)), cells.data());
        for (size_t i = 0; i < count; ++i)
            distinct.Add(cells[i]);
    }
    auto counts = std::make_unique<TkvtGroupCounts>();
    // Different cells can lead to one key, so the counts are added up: "Ab" three times and "AB"
    // twice give 5 under "ab" when case is ignored.
    distinct.ForEach([&](const TkvtCellAccess::TRawCell &ACell, int ACount) {
        (*counts)[GroupKey(TkvtCellStore::ValueOf(ACell), ACaseSensitive)] += ACount;
    });
    return counts;
}

// ---- Combining tables ----

void TkvtDataList::CopyAllFields(const TkvtDataRecord *Source, TkvtDataRecord *Target)
{
    if (!Source || !Target)
        return;
    // Fields that only the target has are left alone; those of the same name are overwritten.
    for (const QString &name : Source->GetFieldNames())
        Target->SetField(name, Source->GetField(name));
}

void TkvtDataList::MergeColumnsFrom(TkvtDataList *ASource, const QString &AKeyField)
{
    if (!ASource || ASource->Count() == 0 || Count() == 0)
        return;
    // Keys are compared as lower-case text, so an integer key can match a text key that reads the
    // same. When the source repeats a key, insert replaces the earlier record and the last one
    // counts.
    QHash<QString, const TkvtDataRecord *> sourceByKey;
    QStringList columns;
    {
        const Threading::TReadGuard read(ASource->FLock);
        const int keyColumn = ASource->FindColumn(AKeyField);
        for (const auto &record : ASource->FList) {
            const TFieldValue &key = record->Cell(keyColumn);
            if (!key.IsNull())
                sourceByKey.insert(Rtl::AnsiLowerCase(key.AsString()), record.get());
        }
        columns = ASource->FFieldNames;
    }
    if (columns.isEmpty())
        return;
    {
        const Threading::TWriteGuard write(FLock);
        const int keyColumn = FindColumn(AKeyField);
        for (const auto &record : FList) {
            const TFieldValue &key = record->Cell(keyColumn);
            // Null keys are left out on both sides, so records without a key are not matched with
            // each other.
            if (key.IsNull())
                continue;
            const TkvtDataRecord *source = sourceByKey.value(Rtl::AnsiLowerCase(key.AsString()), nullptr);
            if (!source)
                continue;
            for (const QString &column : columns)
                if (!Rtl::SameText(column, AKeyField))
                    record->LoadField(column, source->GetField(column));
        }
    }
    // Sent after the write lock's block has ended, so handlers run without it and can read the
    // table.
    NotifyDataChanged();
}

void TkvtDataList::AppendColumnsFrom(TkvtDataList *ASource)
{
    if (!ASource)
        return;
    const int sourceCount = ASource->Count();
    if (sourceCount == 0)
        return;
    const int count = Count();
    // Records are paired by position, not by a key, so unequal counts would leave some without a
    // partner. The message names this table's count first: "Record count mismatch: 3 vs 5".
    if (count > 0 && count != sourceCount)
        throw Rtl::Exception(Rtl::Format(QStringLiteral("Record count mismatch: %d vs %d"), {count, sourceCount}));
    {
        const Threading::TReadGuard read(ASource->FLock);
        const QStringList columns = ASource->FFieldNames;
        const Threading::TWriteGuard write(FLock);
        // The counts were checked before the locks were taken; the smaller of the current sizes
        // keeps the index within both lists.
        const size_t n = std::min(FList.size(), ASource->FList.size());
        for (size_t i = 0; i < n; ++i) {
            TkvtDataRecord &record = *FList[i];
            const TkvtDataRecord &source = *ASource->FList[i];
            for (const QString &column : columns)
                if (!record.HasField(column))
                    record.LoadField(column, source.GetField(column));
        }
    }
    NotifyDataChanged();
}
