/*
 * Checks how two tables are compared, how the outcome reaches a table directly or as a JSON patch,
 * and how three tables are merged. The tests build small tables in memory, run one operation of
 * the shared Diff object and compare the resulting lists, or the table's rows as text. A diff
 * result is worked out first and then passed on together with the same tables to be applied or
 * turned into a patch. The merge tests reuse this setup and add a base with two edited copies.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Diff.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::MakeTable;
using kvtDataListTest::TRows;
using kvtDataListTest::TClientFormatScope;

namespace {

// The rows as "id:name:qty" texts, nulls as "-".
QStringList Rows(const TkvtDataList &ATable) { return kvtDataListTest::RowTexts(ATable, u':'); }

// Keeps the list's order, so comparing with an expected list checks the order of the changes as
// well as their keys.
QStringList Keys(const QList<TRecordChange> &AChanges)
{
    QStringList keys;
    for (const TRecordChange &change : AChanges)
        keys.append(change.KeyValue.AsString());
    return keys;
}

const QStringList kColumns = {u"ID"_s, u"NAME"_s, u"QTY"_s};

class DiffTest : public ::testing::Test {
protected:
    TClientFormatScope Format{u','};
    TkvtDataListDiff Diff;
};

// Rows pair up by key, not by position: ID 1 is at 0 in the first table and at 1 in the second,
// which the two indexes of the first unchanged entry show.
TEST_F(DiffTest, Compare_EqualTablesAreAllUnchanged)
{
    const auto a = MakeTable(kColumns, {{1, u"a"_s, 3}, {2, u"b"_s, 4}});
    const auto b = MakeTable(kColumns, {{2, u"b"_s, 4}, {1, u"a"_s, 3}});
    const TDiffResult diff = Diff.Compare(a.get(), b.get(), u"ID"_s);
    EXPECT_FALSE(diff.HasChanges());
    EXPECT_EQ(diff.Summary(), u"Added: 0, Deleted: 0, Modified: 0, Unchanged: 2"_s);
    EXPECT_EQ(diff.Unchanged[0].SourceIndex, 0);
    EXPECT_EQ(diff.Unchanged[0].TargetIndex, 1);
}

// Key 1 is in both tables with quantity 3 against 9, key 2 is only in the first, key 4 only in the
// second, and key 3 differs just in letter case. The two rows with a null key have different names
// yet turn up in no list, so a null key takes a row out of the comparison.
TEST_F(DiffTest, Compare_FindsAddedDeletedAndModifiedRecords)
{
    const auto a = MakeTable(kColumns, {{1, u"a"_s, 3}, {2, u"b"_s, 4}, {3, u"c"_s, 5}, {TFieldValue(), u"x"_s, 0}});
    const auto b = MakeTable(kColumns, {{3, u"C"_s, 5}, {1, u"a"_s, 9}, {4, u"d"_s, 6}, {TFieldValue(), u"y"_s, 0}});
    const TDiffResult diff = Diff.Compare(a.get(), b.get(), u"id"_s);
    EXPECT_EQ(diff.KeyFieldName, u"id"_s);
    EXPECT_EQ(Keys(diff.Added), QStringList{u"4"_s});
    EXPECT_EQ(diff.Added[0].SourceIndex, -1);
    EXPECT_EQ(diff.Added[0].TargetIndex, 2);
    EXPECT_EQ(Keys(diff.Deleted), QStringList{u"2"_s});
    EXPECT_EQ(diff.Deleted[0].TargetIndex, -1);
    // Texts compare as CompareTo does: "c" and "C" are equal.
    EXPECT_EQ(Keys(diff.Unchanged), QStringList{u"3"_s});
    ASSERT_EQ(Keys(diff.Modified), QStringList{u"1"_s});
    const TRecordChange &modified = diff.Modified[0];
    EXPECT_EQ(modified.FieldChangeCount(), 1);
    EXPECT_TRUE(modified.HasFieldChange(u"QTY"_s));
    EXPECT_EQ(modified.GetFieldChange(u"Qty"_s).FieldName, u"qty"_s);
    EXPECT_EQ(modified.GetFieldChange(u"qty"_s).OldValue.AsInteger(), 3);
    EXPECT_EQ(modified.GetFieldChange(u"qty"_s).NewValue.AsInteger(), 9);
    // Asking for a field that did not change gives an entry with an empty name, not an exception.
    EXPECT_TRUE(modified.GetFieldChange(u"NAME"_s).FieldName.isEmpty());
    EXPECT_EQ(diff.TotalChanges(), 3);
    EXPECT_EQ(Keys(diff.GetAllChanges()), (QStringList{u"4"_s, u"2"_s, u"1"_s}));
}

// By default A1 and a1 are one key. Made case-sensitive they no longer pair, so the row counts as
// one added and one deleted, not as modified.
TEST_F(DiffTest, Compare_KeyCaseFollowsTheOptions)
{
    const auto a = MakeTable({u"K"_s}, {{u"A1"_s}});
    const auto b = MakeTable({u"K"_s}, {{u"a1"_s}});
    EXPECT_EQ(Diff.Compare(a.get(), b.get(), u"K"_s).Summary(), u"Added: 0, Deleted: 0, Modified: 0, Unchanged: 1"_s);
    TDiffOptions options;
    options.CaseSensitive = true;
    const TkvtDataListDiff strict(options);
    EXPECT_EQ(strict.Compare(a.get(), b.get(), u"K"_s).Summary(), u"Added: 1, Deleted: 1, Modified: 0, Unchanged: 0"_s);
}

TEST_F(DiffTest, ValueEquality)
{
    TDiffOptions noNulls;
    noNulls.CompareNulls = false;
    const TkvtDataListDiff strictNulls(noNulls);
    // Each pair has two expected outcomes, one for default options and one with CompareNulls off.
    // They part only for two nulls, which are then no longer equal. A difference of 0.00001 still
    // counts as equal and one of 0.001 does not, so the tolerance lies between them.
    const struct {
        const char *Name;
        TFieldValue A, B;
        bool Equal;
        bool EqualWithoutCompareNulls;
    } cases[] = {
        {"floats within epsilon", 1.00001, 1.00002, true, true},
        {"floats apart", 1.0, 1.001, false, false},
        {"integer against float", 5, 5.00001, true, true},
        {"two nulls", TFieldValue(), TFieldValue(), true, false},
        {"null against empty text", TFieldValue(), u""_s, false, false},
        {"texts ignore ASCII case", u"abc"_s, u"ABC"_s, true, true},
        {"number text against integer", u"12"_s, 12, true, true},
        {"different texts", u"abc"_s, u"abd"_s, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Diff.ValuesEqual(c.A, c.B), c.Equal);
        EXPECT_EQ(strictNulls.ValuesEqual(c.A, c.B), c.EqualWithoutCompareNulls);
    }
    TkvtDataListDiff custom;
    // The texts ab and xy differ but both have length 2, so only the comparer set here can call
    // them equal.
    custom.SetValueComparer([](const TFieldValue &A, const TFieldValue &B) { return A.AsString().size() == B.AsString().size(); });
    EXPECT_TRUE(custom.ValuesEqual(u"ab"_s, u"xy"_s));
    EXPECT_FALSE(custom.ValuesEqual(TFieldValue(), TFieldValue(1)));
}

// STAMP differs in row 1 only, and no row gives EXTRA a value. Row 2 is modified all the same,
// because a column the first table lacks counts as a change even then. With both columns ignored,
// nothing tells the rows apart.
TEST_F(DiffTest, Compare_ColumnsOnlyTheTargetHasAndIgnoredFields)
{
    const auto a = MakeTable({u"ID"_s, u"NAME"_s, u"STAMP"_s}, {{1, u"a"_s, 10}, {2, u"b"_s, 20}});
    const auto b = MakeTable({u"ID"_s, u"NAME"_s, u"STAMP"_s, u"EXTRA"_s}, {{1, u"a"_s, 11}, {2, u"b"_s, 20}});
    const TDiffResult plain = Diff.Compare(a.get(), b.get(), u"ID"_s);
    ASSERT_EQ(plain.Modified.size(), 2);
    EXPECT_TRUE(plain.Modified[1].HasFieldChange(u"EXTRA"_s));
    TDiffOptions options;
    options.IgnoreFields = {u"Stamp"_s, u"extra"_s};
    const TDiffResult ignoring = TkvtDataListDiff(options).Compare(a.get(), b.get(), u"ID"_s);
    EXPECT_EQ(ignoring.Unchanged.size(), 2);
}

// Rows meet by position, and the zero-based position serves as key. Position 1 holds b against B2
// and is modified; positions 3 and 4 exist only in the longer table and are added, or deleted once
// the tables are swapped.
TEST_F(DiffTest, CompareByIndex_PairsPositionsAndKeysThemByPosition)
{
    const auto a = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}, {3, u"c"_s, 3}});
    const auto b = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"B2"_s, 2}, {3, u"c"_s, 3}, {4, u"d"_s, 4}, {5, u"e"_s, 5}});
    const TDiffResult diff = Diff.CompareByIndex(a.get(), b.get());
    EXPECT_TRUE(diff.KeyFieldName.isEmpty());
    EXPECT_EQ(diff.Unchanged.size() + diff.Modified.size(), 3);
    EXPECT_EQ(Keys(diff.Modified), QStringList{u"1"_s});
    EXPECT_EQ(Keys(diff.Added), (QStringList{u"3"_s, u"4"_s}));
    EXPECT_EQ(diff.Added[1].TargetIndex, 4);
    EXPECT_EQ(Diff.CompareByIndex(b.get(), a.get()).Deleted.size(), 2);
}

TEST_F(DiffTest, ApplyDiff_MakesTheFirstTableFollowTheSecond)
{
    // Two rows share key 2, which the second table lacks. Both must go; removing just the first
    // match would leave one behind.
    const auto a = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}, {2, u"b again"_s, 2}, {3, u"c"_s, 3}});
    const auto b = MakeTable(kColumns, {{3, u"c"_s, 30}, {4, u"d"_s, 4}});
    const TDiffResult diff = Diff.Compare(a.get(), b.get(), u"ID"_s);
    Diff.ApplyDiff(a.get(), b.get(), diff, u"ID"_s);
    EXPECT_EQ(Rows(*a), (QStringList{u"3:c:30"_s, u"4:d:4"_s}));
    EXPECT_FALSE(Diff.Compare(a.get(), b.get(), u"ID"_s).HasChanges());
    EXPECT_FALSE(a->Lock().IsWriteHeldByCurrentThread());
}

TEST_F(DiffTest, Patch_LayoutOfTheJson)
{
    TClientFormatScope dot(u'.');
    // An unusual time separator shows that the timestamp keeps its colons whatever the format
    // settings say.
    Rtl::FormatSettings().TimeSeparator = u'.';
    Threading::ManualClock clock(0, QDateTime(QDate(2026, 12, 14), QTime(5, 2, 58)));
    Threading::IClock *previous = Threading::SetDefaultClock(&clock);
    const auto a = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}});
    const auto b = MakeTable({u"ID"_s, u"NAME"_s, u"QTY"_s, u"WHEN"_s, u"OK"_s},
                             {{1, u"a"_s, 1.5, TFieldValue(), true},
                              {3, u"Ёж"_s, TFieldValue(), Rtl::EncodeDate(2024, 5, 1), false}});
    const TDiffResult diff = Diff.Compare(a.get(), b.get(), u"ID"_s);
    const std::unique_ptr<Json::Value> patch = Diff.CreatePatch(a.get(), b.get(), diff);
    // Put back at once, because the clock is a local object and the default must not point to it
    // after the test.
    Threading::SetDefaultClock(previous);
    // Compares the whole text, so the order of the members counts too. Keys are written as text
    // even for integer IDs, a deleted record carries only its key, and a modified one only its
    // changed fields: the equal name is absent, while the null in the new WHEN column is listed.
    EXPECT_EQ(QString::fromUtf8(Json::Write(*patch)),
              uR"({"version":"1.0","keyField":"ID","timestamp":"2026-12-14T05:02:58",)"
              uR"("added":[{"key":"3","data":{"id":3,"name":"Ёж","qty":null,"when":"01.05.2024","ok":false}}],)"
              uR"("deleted":[{"key":"2"}],)"
              uR"("modified":[{"key":"1","fields":{"qty":1.5,"when":null,"ok":true}}],)"
              uR"("summary":{"added":1,"deleted":1,"modified":1,"unchanged":0}})"_s);
}

TEST_F(DiffTest, Patch_AppliedToACopyOfTheSource)
{
    const auto a = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}, {3, u"c"_s, 3}});
    const auto b = MakeTable({u"ID"_s, u"NAME"_s, u"QTY"_s, u"WHEN"_s},
                             {{1, u"a"_s, 10}, {3, u"c"_s, 3}, {4, u"d"_s, 4, Rtl::EncodeDate(2024, 5, 1)}});
    const std::unique_ptr<Json::Value> patch = Diff.CreatePatch(a.get(), b.get(), Diff.Compare(a.get(), b.get(), u"ID"_s));
    const auto copy = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}, {3, u"c"_s, 3}});
    Diff.ApplyPatch(copy.get(), patch.get(), u"ID"_s);
    // Row 1 gets quantity 10, row 2 is gone and row 4 is appended. The WHEN column, which the copy
    // lacked, comes from the patch.
    EXPECT_EQ(Rows(*copy), (QStringList{u"1:a:10:-"_s, u"3:c:3:-"_s, u"4:d:4:01.05.2024"_s}));
    // Numbers come back as floats and date-times as text.
    EXPECT_EQ(copy->GetItem(0)->GetField(u"QTY"_s).FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_EQ(copy->GetItem(2)->GetField(u"ID"_s).FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_EQ(copy->GetItem(2)->GetField(u"WHEN"_s).FieldType(), TThSafeFieldType::tftString);
    Diff.ApplyPatch(copy.get(), nullptr, u"ID"_s);
    EXPECT_EQ(copy->Count(), 3);
}

// The parts run in the order modified, added, deleted. A bad second element in modified leaves row
// 1 at a, so that part is checked whole before it changes a row. A bad added part is met after row
// 1 has become x, and a bad deleted part after row 3 was appended.
TEST_F(DiffTest, Patch_OfTheWrongShapeIsRefusedAfterTheChangesBeforeIt)
{
    const struct {
        const char *Name;
        const char *Patch;
        QStringList Rows;
    } cases[] = {
        {"modified not an array", R"({"modified":{}})", {u"1:a"_s, u"2:b"_s}},
        {"modified element not an object", R"({"modified":[{"key":"1","fields":{"NAME":"x"}},3]})", {u"1:a"_s, u"2:b"_s}},
        {"added not an array", R"({"modified":[{"key":"1","fields":{"NAME":"x"}}],"added":"no"})", {u"1:x"_s, u"2:b"_s}},
        {"deleted element not an object", R"({"added":[{"data":{"ID":3}}],"deleted":[null]})", {u"1:a"_s, u"2:b"_s, u"3:-"_s}},
        {"patch not an object", R"([])", {u"1:a"_s, u"2:b"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto table = MakeTable({u"ID"_s, u"NAME"_s}, {{1, u"a"_s}, {2, u"b"_s}});
        const Json::Value patch = Json::Parse(QByteArray(c.Patch));
        EXPECT_THROW(Diff.ApplyPatch(table.get(), &patch, u"ID"_s), Rtl::EInvalidCast);
        EXPECT_EQ(Rows(*table), c.Rows);
        EXPECT_FALSE(table->Lock().IsWriteHeldByCurrentThread());
    }
}

// A base and two edited copies: ours renames 1 and changes 2's quantity, theirs changes 1's
// quantity and 2's quantity differently, adds 5, deletes 3 and 4 (4 ours also edited).
class MergeTest : public DiffTest {
protected:
    std::unique_ptr<TkvtDataList> Base =
        MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}, {3, u"c"_s, 3}, {4, u"d"_s, 4}});
    std::unique_ptr<TkvtDataList> Ours =
        MakeTable(kColumns, {{1, u"a2"_s, 1}, {2, u"b"_s, 20}, {3, u"c"_s, 3}, {4, u"d2"_s, 4}});
    std::unique_ptr<TkvtDataList> Theirs = MakeTable(kColumns, {{1, u"a"_s, 10}, {2, u"b"_s, 21}, {5, u"e"_s, 5}});
};

// Both sides changed row 1, but in different fields, and row 4 was edited by one side and deleted
// by the other; neither is reported. Only the quantity of row 2, going from 2 to 20 and to 21, is
// a conflict.
TEST_F(MergeTest, Conflicts_OnlyFieldsBothChangedDifferently)
{
    const kvtDiff::TMergeResult manual = Diff.Merge(Base.get(), Ours.get(), Theirs.get(), u"ID"_s,
                                                    TkvtConflictStrategy::csManual);
    ASSERT_EQ(manual.Conflicts.size(), 1);
    const TkvtMergeConflict &conflict = manual.Conflicts[0];
    EXPECT_EQ(conflict.KeyValue.AsInteger(), 2);
    EXPECT_EQ(conflict.FieldName, u"qty"_s);
    EXPECT_EQ(conflict.BaseValue.AsInteger(), 2);
    EXPECT_EQ(conflict.OurValue.AsInteger(), 20);
    EXPECT_EQ(conflict.TheirValue.AsInteger(), 21);
    EXPECT_FALSE(manual.Success);
    EXPECT_EQ(manual.UnresolvedCount(), 1);
    // Our side changed 3 records (1, 2 and 4) and theirs 5 (1 and 2 edited, 5 added, 3 and 4
    // deleted); taking off the open conflict leaves 7.
    EXPECT_EQ(manual.AppliedChanges, 3 + 5 - 1);

    const struct {
        TkvtConflictStrategy Strategy;
        int Resolution;
    } strategies[] = {{TkvtConflictStrategy::csOursWins, 20},
                      {TkvtConflictStrategy::csTheirsWins, 21},
                      {TkvtConflictStrategy::csBaseWins, 2}};
    // A strategy settles the conflict but keeps it in the list, so its resolution can be read
    // afterwards.
    for (const auto &s : strategies) {
        const kvtDiff::TMergeResult merged = Diff.Merge(Base.get(), Ours.get(), Theirs.get(), u"ID"_s, s.Strategy);
        EXPECT_TRUE(merged.Success);
        EXPECT_EQ(merged.Conflicts[0].Resolution.AsInteger(), s.Resolution);
    }

    // Row 2 now has 20 on both sides, and the same change made twice is no conflict.
    Theirs->GetItem(1)->SetField(u"QTY"_s, 20);
    EXPECT_FALSE(Diff.Merge(Base.get(), Ours.get(), Theirs.get(), u"ID"_s, TkvtConflictStrategy::csManual).HasConflicts());
}

TEST_F(MergeTest, Resolver_SeesEachConflictOnce)
{
    int calls = 0;
    const kvtDiff::TMergeResult merged =
        Diff.MergeWithResolver(Base.get(), Ours.get(), Theirs.get(), u"ID"_s, [&](TkvtMergeConflict &AConflict) {
            ++calls;
            AConflict.Resolve(TFieldValue(99));
        });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(merged.Success);
    // Without a resolver the conflict stays open and the merge reports failure instead of
    // throwing.
    EXPECT_FALSE(Diff.MergeWithResolver(Base.get(), Ours.get(), Theirs.get(), u"ID"_s, nullptr).Success);
}

TEST_F(MergeTest, Apply_RefusesUnresolvedConflicts)
{
    const kvtDiff::TMergeResult manual = Diff.Merge(Base.get(), Ours.get(), Theirs.get(), u"ID"_s,
                                                    TkvtConflictStrategy::csManual);
    try {
        Diff.ApplyMergeResult(Base.get(), Ours.get(), Theirs.get(), manual, u"ID"_s);
        ADD_FAILURE() << "no exception";
    } catch (const EkvtDataList &e) {
        EXPECT_EQ(e.Message(), u"Cannot apply merge: unresolved conflicts exist"_s);
    }
    // The refusal comes before the first change, so even rows without a conflict keep their base
    // values.
    EXPECT_EQ(Rows(*Base), (QStringList{u"1:a:1"_s, u"2:b:2"_s, u"3:c:3"_s, u"4:d:4"_s}));
}

// Whether the target is the base or our copy itself, it ends with both sides' changes.
TEST_F(MergeTest, Apply_CarriesOverWhatOnlyTheirCopyChanged)
{
    const kvtDiff::TMergeResult merged = Diff.Merge(Base.get(), Ours.get(), Theirs.get(), u"ID"_s,
                                                    TkvtConflictStrategy::csTheirsWins);
    // Row 1 joins our name a2 with their quantity 10, row 2 takes the resolved 21 and row 3 is
    // deleted. Row 4 stays, as our edit to d2 outweighs their deletion. Row 5 comes from their
    // copy.
    const QStringList expected = {u"1:a2:10"_s, u"2:b:21"_s, u"4:d2:4"_s, u"5:e:5"_s};
    const auto target = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 2}, {3, u"c"_s, 3}, {4, u"d"_s, 4}});
    Diff.ApplyMergeResult(target.get(), Ours.get(), Theirs.get(), merged, u"ID"_s);
    EXPECT_EQ(Rows(*target), expected);
    // Target and our copy are now one table, so the call works on the rows it also takes as input
    // and must still reach the same result.
    Diff.ApplyMergeResult(Ours.get(), Ours.get(), Theirs.get(), merged, u"ID"_s);
    EXPECT_EQ(Rows(*Ours), expected);
}

} // namespace
