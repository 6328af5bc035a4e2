/*
 * Tests the hash, tree and full-text indexes of TkvtDataList against what a plain pass over the
 * live records gives. Most tests fill a small table, create indexes, change rows and then compare
 * query results with RecNos worked out by hand. ExpectIndexesMatchTable is the shared check after
 * mixed edits: it recomputes the expected content from the cells, so any index it finds on its
 * three fields must agree with them. The background tests start a run with CreateIndexesAsync and
 * often hold the table's read lock to stop it at a known point. Its events arrive through the main
 * thread's queue, so a test has to run that queue before it can see them, and has to release the
 * lock before it waits for completion.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include "kvtDataList.TestSupport.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;
using kvtDataListTest::RecNosOf;
using kvtDataListTest::Sorted;
using kvtDataListTest::RecNos;
using kvtDataListTest::TClientFormatScope;

namespace {

using TCell = std::pair<const char *, TFieldValue>;

// The record joins the table before its cells are set, so on a table with indexes the cells go
// through the same upkeep as later edits. Field names are read as Latin-1. The table owns the
// returned record.
TkvtDataRecord *AddRow(TkvtDataList &ATable, std::initializer_list<TCell> ACells)
{
    TkvtDataRecord *record = ATable.Add();
    for (const auto &[name, value] : ACells)
        record->SetField(QString::fromLatin1(name), value);
    return record;
}

// The live RecNos whose cell of the field passes the test, ascending.
QList<qint32> LiveWhere(const TkvtDataList &ATable, const QString &AField,
                        const std::function<bool(const TFieldValue &)> &ATest)
{
    QList<qint32> result;
    for (const TkvtDataRecord *record : ATable.GetAll())
        if (ATest(record->GetField(AField)))
            result.append(record->RecNo());
    // Callers sort the index's answer as well, so list order and key order both drop out and the
    // comparison is about membership alone.
    return Sorted(result);
}

// Every index the table has on CODE (hash), QTY (value tree), NAME (text tree and full text)
// holds exactly the live records with their current values, in key order, and nothing stale.
void ExpectIndexesMatchTable(const TkvtDataList &ATable, const QStringList &ATokens = {})
{
    // Trees hold no entry for a null cell, so records with null are left out of the expected
    // lists. The hash index does count them.
    const auto notNull = [](const TFieldValue &AValue) { return !AValue.IsNull(); };
    const std::vector<TkvtDataRecord *> live = ATable.GetAll();
    if (const TkvtHashIndex *hash = ATable.GetHashIndex(u"CODE"_s)) {
        // The total and the lookups below work as a pair. If each live record is found under its
        // current value and the total equals the live count, no room is left for a leftover entry
        // under an old value.
        EXPECT_EQ(hash->GetTotalCount(), int(live.size())) << "one entry per live record";
        for (TkvtDataRecord *record : live) {
            const std::vector<TkvtDataRecord *> found = ATable.FindAllByFieldFast(u"CODE"_s, record->GetField(u"CODE"_s));
            EXPECT_NE(std::find(found.begin(), found.end(), record), found.end()) << "RecNo " << record->RecNo();
        }
    }
    // GetBTreeIndex yields a value tree and is null for a text tree, so a QTY column indexed as
    // text would skip this block.
    if (ATable.GetBTreeIndex(u"QTY"_s)) {
        const QList<qint32> walk = ATable.GetSortedByBTree(u"QTY"_s);
        // Comparing whole lists catches a missing RecNo, a stale one and one that appears twice.
        EXPECT_EQ(Sorted(walk), LiveWhere(ATable, u"QTY"_s, notNull));
        // Checking neighbours is enough to prove the order of the whole walk. Equal values are
        // allowed, hence less-or-equal.
        for (qsizetype i = 1; i < walk.size(); ++i) {
            const TkvtDataRecord *a = ATable.FindByRecNo(walk[i - 1]);
            const TkvtDataRecord *b = ATable.FindByRecNo(walk[i]);
            ASSERT_TRUE(a && b);
            EXPECT_LE(a->GetField(u"QTY"_s).CompareTo(b->GetField(u"QTY"_s)), 0) << "position " << i;
        }
    }
    if (ATable.HasBTreeIndex(u"NAME"_s)) {
        // The text tree's order is checked with Russian collation that ignores case, not by
        // character codes, so "Бумага" and "бумага" may stand next to each other in either order.
        QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const QList<qint32> walk = ATable.GetSortedByBTree(u"NAME"_s);
        EXPECT_EQ(Sorted(walk), LiveWhere(ATable, u"NAME"_s, notNull));
        for (qsizetype i = 1; i < walk.size(); ++i) {
            const TkvtDataRecord *a = ATable.FindByRecNo(walk[i - 1]);
            const TkvtDataRecord *b = ATable.FindByRecNo(walk[i]);
            ASSERT_TRUE(a && b);
            EXPECT_LE(collator.compare(a->GetStr(u"NAME"_s), b->GetStr(u"NAME"_s)), 0) << "position " << i;
        }
    }
    if (ATable.HasFTSIndex(u"NAME"_s)) {
        for (const QString &token : ATokens) {
            // A token is expected wherever the lowered cell text contains it, even in the middle
            // of a word. Only the cell is lowered, so callers must pass lower-case tokens, and
            // each must be a single word no shorter than the index's minimum word length.
            const QList<qint32> expected = LiveWhere(ATable, u"NAME"_s, [&](const TFieldValue &AValue) {
                return AValue.AsString().toLower().contains(token);
            });
            EXPECT_EQ(Sorted(RecNosOf(ATable.SearchFTS(u"NAME"_s, token))), expected) << token.toStdString();
        }
    }
}

// Runs the main thread's queue until ADone holds; false on time-out.
bool RunMainQueueUntil(const std::function<bool()> &ADone)
{
    QDeadlineTimer deadline(ThreadingTest::kWaitMs);
    // The condition is tested before the deadline, so work finished by the last pass still counts
    // as success.
    while (!ADone()) {
        if (deadline.hasExpired())
            return false;
        // When no call was pending the thread gives up its time slice, which lets the pool thread
        // go on instead of being starved by a busy loop.
        if (!Threading::ProcessPendingCalls())
            std::this_thread::yield();
    }
    return true;
}

// ---- Errors ----

TEST(IndexErrors, EveryFailureNamesTheFieldAsWritten)
{
    // Each case runs against the same table, so an action must fail without changing it; the
    // checks after the loop rely on that.
    struct TCase {
        const char *Name;
        std::function<void(TkvtDataList &)> Action;
        QString Message;
        bool TableClass;   // EkvtDataList rather than the general class
    };
    // The spelling in each call differs in many cases from the one used at creation, such as "qty"
    // for QTY. The lookup ignores case, yet the message must repeat the caller's spelling.
    const TCase cases[] = {
        {"CreateIndex_Twice", [](TkvtDataList &t) { t.CreateIndex(u"NAME"_s); },
         u"Index on field \"NAME\" already exists"_s, false},
        {"DropIndex_Missing", [](TkvtDataList &t) { t.DropIndex(u"Qty"_s); },
         u"Index on field \"Qty\" does not exist"_s, false},
        {"RebuildIndex_Missing", [](TkvtDataList &t) { t.RebuildIndex(u"Qty"_s); },
         u"Index on field \"Qty\" does not exist"_s, false},
        {"CreateFTSIndex_Twice", [](TkvtDataList &t) { t.CreateFTSIndex(u"note"_s, 1, QString()); },
         u"FTS Index on field \"note\" already exists"_s, false},
        {"SearchFTS_Missing", [](TkvtDataList &t) { t.SearchFTS(u"Name"_s, u"a"_s); },
         u"FTS Index on field \"Name\" does not exist"_s, false},
        {"CreateBTreeIndex_ValueTreeExists", [](TkvtDataList &t) { t.CreateBTreeIndex(u"qty"_s); },
         u"BTree index on field \"qty\" already exists"_s, true},
        {"CreateBTreeIndex_TextTreeExists", [](TkvtDataList &t) { t.CreateBTreeIndex(u"TITLE"_s); },
         u"BTree index on field \"TITLE\" already exists"_s, true},
        {"DropBTreeIndex_Missing", [](TkvtDataList &t) { t.DropBTreeIndex(u"Code"_s); },
         u"BTree index on field \"Code\" does not exist"_s, true},
        {"FindGreater_OnlyTextTree", [](TkvtDataList &t) { t.FindGreater(u"Title"_s, Rtl::TVariant(1), false); },
         u"B-Tree Index on field \"Title\" does not exist"_s, false},
        {"FindLess_Missing", [](TkvtDataList &t) { t.FindLess(u"code"_s, Rtl::TVariant(1), true); },
         u"B-Tree Index on field \"code\" does not exist"_s, false},
        {"FindRange_Missing", [](TkvtDataList &t) { t.FindRange(u"code"_s, Rtl::TVariant(1), Rtl::TVariant(2)); },
         u"B-Tree Index on field \"code\" does not exist"_s, false},
        {"GetSorted_Missing", [](TkvtDataList &t) { t.GetSorted(u"code"_s, true); },
         u"B-Tree Index on field \"code\" does not exist"_s, false},
        {"GetTopN_Missing", [](TkvtDataList &t) { t.GetTopN(u"code"_s, 3, true); },
         u"B-Tree Index on field \"code\" does not exist"_s, false},
        {"GetMinValue_Missing", [](TkvtDataList &t) { t.GetMinValue(u"code"_s); },
         u"B-Tree Index on field \"code\" does not exist"_s, false},
        {"GetMaxValue_Missing", [](TkvtDataList &t) { t.GetMaxValue(u"code"_s); },
         u"B-Tree Index on field \"code\" does not exist"_s, false},
    };
    TkvtDataList table;
    // The cell types decide which tree a field gets: QTY holds a number and gets a value tree,
    // TITLE holds text and gets a text tree. CODE stays without any index for the "does not exist"
    // cases.
    AddRow(table, {{"NAME", "a"}, {"NOTE", "b"}, {"QTY", 1}, {"TITLE", "t"}, {"CODE", 5}});
    table.CreateIndex(u"Name"_s);
    table.CreateFTSIndex(u"NOTE"_s, 1, QString());
    table.CreateBTreeIndex(u"QTY"_s);
    table.CreateBTreeIndex(u"TITLE"_s);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Action(table);
            ADD_FAILURE() << "no exception";
        } catch (const Rtl::Exception &e) {
            EXPECT_EQ(e.Message(), c.Message);
            // The comparison works both ways: a table-specific exception where the general one is
            // expected fails too.
            EXPECT_EQ(dynamic_cast<const EkvtDataList *>(&e) != nullptr, c.TableClass);
        }
        // An error path that left the read lock held would block the next writer, so the lock is
        // checked after each failure.
        EXPECT_FALSE(table.Lock().IsReadHeldByCurrentThread());
    }
    // Indexed fields are listed in lower case, whatever spelling created them.
    EXPECT_EQ(table.GetIndexedFields(), QStringList{u"name"_s});
    EXPECT_TRUE(table.HasBTreeIndex(u"qty"_s));
    EXPECT_TRUE(table.GetSortedByBTree(u"NOTE"_s).isEmpty()) << "no tree: empty, not an error";
}

TEST(IndexErrors, FailedTreeBuildRegistersNothing)
{
    TkvtDataList table;
    AddRow(table, {{"V", 5}});
    AddRow(table, {{"V", "abc"}});   // a text that is no number cannot be ordered against 5
    EXPECT_THROW(table.CreateBTreeIndex(u"V"_s), Rtl::EVariantTypeCastError);
    // After the throw the field must count as unindexed, so no partly filled tree can answer a
    // query.
    EXPECT_FALSE(table.HasBTreeIndex(u"V"_s));
}

// ---- Upkeep ----

class IndexUpkeepTest : public ::testing::Test {
protected:
    // The rows cover the awkward cells. The number 2 and the text "2" share one hash key, row 3
    // has no QTY and row 4 has no NAME, so both trees start with a record they must leave out.
    IndexUpkeepTest()
    {
        AddRow(FTable, {{"CODE", 1}, {"QTY", 30}, {"NAME", "Бумага мелованная"}});
        AddRow(FTable, {{"CODE", 2}, {"QTY", 10}, {"NAME", "картон"}});
        AddRow(FTable, {{"CODE", 1}, {"NAME", "бумага офсетная"}});
        AddRow(FTable, {{"CODE", "2"}, {"QTY", 20}});
        // This sets the state that UndoAllChanges returns to later. Without it the four rows would
        // themselves count as pending changes.
        FTable.AcceptAllChanges();
        FTable.CreateIndex(u"Code"_s);
        FTable.CreateBTreeIndex(u"qty"_s);
        FTable.CreateBTreeIndex(u"NAME"_s);
        FTable.CreateFTSIndex(u"NAME"_s, 2, QString());
    }

    void Check(const char *AStep)
    {
        SCOPED_TRACE(AStep);
        ExpectIndexesMatchTable(FTable, FTokens);
    }

    // Declared before the table, so the format is in force while rows are added and until the
    // table has been destroyed.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
    // None is shorter than two letters, the minimum word length given to the full-text index. "ме"
    // sits exactly on that limit and matches "мелованная".
    const QStringList FTokens = {u"бумаг"_s, u"картон"_s, u"офс"_s, u"пленка"_s, u"ме"_s};
};

TEST_F(IndexUpkeepTest, AddEditDeleteUndoAndBatchKeepEveryIndexCurrent)
{
    ASSERT_EQ(FTable.GetBTreeIndex(u"NAME"_s), nullptr) << "texts make a text tree";
    Check("created");

    TkvtDataRecord *added = AddRow(FTable, {{"CODE", 3}, {"QTY", 5}, {"NAME", "Пленка"}});
    Check("add");
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 3), added);

    FTable.FindByRecNo(1)->SetField(u"QTY"_s, 40);
    FTable.FindByRecNo(2)->SetField(u"name"_s, u"Картон мелованный"_s);
    // The silent setter must still update the indexes: record 3 is looked up under 7 below.
    FTable.FindByRecNo(3)->SetFieldSilent(u"CODE"_s, 7);
    TkvtDataRecord *updated = FTable.FindByRecNo(4);
    updated->BeginUpdate();
    // Within one grouped update the record leaves the QTY tree, because its value becomes null,
    // and enters the NAME indexes, where it had no text before.
    updated->SetField(u"QTY"_s, TFieldValue());
    updated->SetField(u"NAME"_s, u"бумага"_s);
    updated->EndUpdate();
    Check("edit");
    // Record 3 also had CODE 1 before the edit, so this finds record 1 while the next line shows
    // that record 3 has moved to key 7.
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 1)->RecNo(), 1);
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 7)->RecNo(), 3);

    FTable.Delete(1);
    FTable.Delete(added->RecNo());
    Check("delete");
    // Record 1 is deleted and record 3 now has CODE 7, so key 1 has no record left.
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 1), nullptr);

    // Undo has to bring back record 1, remove the added record and return record 3 to CODE 1,
    // which shows that a silent change is undone as well.
    FTable.UndoAllChanges();
    Check("undo");
    EXPECT_EQ(Sorted(RecNosOf(FTable.FindAllByFieldFast(u"CODE"_s, 1))), (QList<qint32>{1, 3}));
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 3), nullptr);

    FTable.BeginBatchInsert();
    for (int i = 0; i < 3; ++i) {
        TkvtDataRecord *record = FTable.AddFast();
        // LoadField writes a cell without index upkeep, so these rows reach the indexes through
        // EndBatchInsert.
        record->LoadField(u"CODE"_s, 10 + i);
        record->LoadField(u"QTY"_s, 15 + i);
        record->LoadField(u"NAME"_s, u"пленка %1"_s.arg(i));
    }
    FTable.EndBatchInsert();
    Check("batch");
    EXPECT_EQ(FTable.SearchFTS(u"NAME"_s, u"пленка"_s).size(), 3u);

    // Clearing removes the index definitions as well as the rows. A caller who wants them
    // afterwards must create them again.
    FTable.Clear();
    EXPECT_FALSE(FTable.HasIndex(u"CODE"_s));
    EXPECT_FALSE(FTable.HasBTreeIndex(u"QTY"_s));
    EXPECT_FALSE(FTable.HasBTreeIndex(u"NAME"_s));
    EXPECT_FALSE(FTable.HasFTSIndex(u"NAME"_s));
}

TEST_F(IndexUpkeepTest, DropsAndRebuildsTouchOnlyTheirFamily)
{
    // QTY now has a hash index beside its tree, so DropAllIndexes can be seen to remove the one
    // and leave the other.
    FTable.CreateIndex(u"QTY"_s);
    FTable.DropAllIndexes();
    EXPECT_TRUE(FTable.GetIndexedFields().isEmpty());
    EXPECT_TRUE(FTable.HasBTreeIndex(u"QTY"_s));
    EXPECT_TRUE(FTable.HasFTSIndex(u"NAME"_s));
    FTable.DropFTSIndex(u"name"_s);
    // Dropping a full-text index that is already gone is no error, unlike DropIndex and
    // DropBTreeIndex, which throw.
    FTable.DropFTSIndex(u"name"_s);
    EXPECT_FALSE(FTable.HasFTSIndex(u"NAME"_s));
    FTable.DropBTreeIndex(u"Name"_s);
    EXPECT_FALSE(FTable.HasBTreeIndex(u"NAME"_s));

    // Cells written without upkeep are picked up by a rebuild.
    FTable.CreateIndex(u"CODE"_s);
    FTable.FindByRecNo(2)->LoadField(u"CODE"_s, 9);
    // The index answers from its stored keys, where record 2 is still under its old CODE, so the
    // new value 9 is not found until the rebuild.
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 9), nullptr);
    FTable.RebuildIndex(u"code"_s);
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 9)->RecNo(), 2);
    FTable.FindByRecNo(3)->LoadField(u"CODE"_s, 8);
    FTable.RebuildAllIndexes();
    EXPECT_EQ(FTable.FindByFieldFast(u"CODE"_s, 8)->RecNo(), 3);
    ExpectIndexesMatchTable(FTable);
}

// ---- Equality lookups ----

TEST(FindByFieldFast, IndexKeysAgainstCompareTo)
{
    // The two expectations differ because the index compares prepared keys, while the lookup
    // without an index compares values with CompareTo.
    struct TCase {
        const char *Name;
        TFieldValue Stored;
        TFieldValue Sought;
        bool FoundWithIndex;
        bool FoundWithout;
    };
    // The float 1.0 and the integer 1 share a key, but the text "1.0" keeps its own; CompareTo
    // sees a number in all three. In the other direction, the key folds Cyrillic case and treats
    // empty text as null, which CompareTo does not.
    const TCase cases[] = {
        {"AsciiCase", "ABC", "abc", true, true},
        {"CyrillicCase", "БУМАГА", "бумага", true, false},
        {"IntegerAndItsText", 5, "5", true, true},
        {"FloatWithoutFraction", 1.0, 1, true, true},
        {"TextWithFraction", "1.0", 1, false, true},
        {"PaddedNumberText", " 7", 7, false, true},
        {"EmptyTextAndNull", "", TFieldValue(), true, false},
        {"DifferentValue", "abc", "abd", false, false},
    };
    TClientFormatScope format(u',');
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList table;
        // A first row that never matches keeps the target from being found merely by being first.
        AddRow(table, {{"K", "other"}});
        AddRow(table, {{"K", c.Stored}});
        const TkvtDataRecord *target = table.FindByRecNo(2);
        // No index exists yet, so these two lookups scan. The same calls after CreateIndex go
        // through the keys.
        EXPECT_EQ(table.FindByFieldFast(u"K"_s, c.Sought) == target, c.FoundWithout);
        EXPECT_EQ(table.FindAllByFieldFast(u"k"_s, c.Sought).size(), c.FoundWithout ? 1u : 0u);
        table.CreateIndex(u"K"_s);
        EXPECT_EQ(table.FindByFieldFast(u"K"_s, c.Sought) == target, c.FoundWithIndex);
        EXPECT_EQ(table.FindAllByFieldFast(u"k"_s, c.Sought).size(), c.FoundWithIndex ? 1u : 0u);
    }
}

TEST(FindByFieldFast, IndexOrderCaseSensitivityAndDeadRecNos)
{
    TkvtDataList table;
    for (const char *name : {"b", "B", "a", "b"})
        AddRow(table, {{"NAME", name}});
    table.Sort(u"NAME desc"_s);
    // With the flag set the keys keep their case, so record 2 with "B" drops out of the fast
    // lookup, while FindAllByField below still folds case and returns it.
    table.CreateIndex(u"NAME"_s, true);
    EXPECT_EQ(RecNosOf(table.FindAllByFieldFast(u"NAME"_s, u"b"_s)), (QList<qint32>{1, 4}))
        << "a case-sensitive index, in its own order";
    EXPECT_EQ(RecNosOf(table.FindAllByField(u"NAME"_s, u"b"_s)), (QList<qint32>{1, 2, 4})) << "list order, folded";
    table.Delete(1);
    EXPECT_EQ(table.FindByFieldFast(u"NAME"_s, u"b"_s)->RecNo(), 4);

    // A key whose first RecNo has no live record any more still finds the next one.
    table.FindByRecNo(4)->LoadField(u"NAME"_s, u"z"_s);
    AddRow(table, {{"NAME", "b"}});
    table.Delete(4);
    EXPECT_EQ(table.FindByFieldFast(u"NAME"_s, u"b"_s)->RecNo(), 5);
}

TEST(FindIndicesByField, CurrentPositionsInIndexOrder)
{
    TkvtDataList table;
    for (int i = 1; i <= 5; ++i)
        AddRow(table, {{"ID", i}, {"GROUP", i % 2}});
    table.CreateIndex(u"ID"_s);
    table.CreateIndex(u"GROUP"_s);
    // Positions count from 0 and close up after a delete: the list is now 1, 3, 4, 5, so ID 4 sits
    // at position 2.
    table.Delete(2);
    EXPECT_EQ(table.FindIndicesByField(u"ID"_s, 4), QList<int>{2});
    EXPECT_EQ(table.FindIndicesByField(u"GROUP"_s, 1), (QList<int>{0, 1, 3}));
    table.Sort(u"ID desc"_s);   // 5 4 3 1
    EXPECT_EQ(table.FindIndicesByField(u"ID"_s, 4), QList<int>{1});
    // The index still yields records 1, 3, 5 in that order, and their positions in the sorted list
    // 5 4 3 1 are 3, 2 and 0. The result is therefore not ascending.
    EXPECT_EQ(table.FindIndicesByField(u"GROUP"_s, 1), (QList<int>{3, 2, 0}));
    AddRow(table, {{"ID", 6}, {"GROUP", 0}});
    // Record 2 is gone, so group 0 is record 4 at position 1 and the new record 6 at the end,
    // position 4.
    EXPECT_EQ(table.FindIndicesByField(u"GROUP"_s, 0), (QList<int>{1, 4}));
    EXPECT_TRUE(table.FindIndicesByField(u"NOSUCH"_s, 1).isEmpty());
    EXPECT_TRUE(table.FindIndicesByField(u"ID"_s, 99).isEmpty());
}

TEST(FilterConditions, EqualityOnAHashIndexSelectsByKeyInIndexOrder)
{
    TkvtDataList table;
    AddRow(table, {{"CODE", "1.0"}, {"QTY", 1}});
    AddRow(table, {{"CODE", 1}, {"QTY", 2}});
    AddRow(table, {{"CODE", 1}, {"QTY", 3}});
    table.CreateIndex(u"CODE"_s);
    table.Sort(u"QTY desc"_s);
    using enum TFilterOperator;
    // The equality condition comes second and spells the field in lower case, yet it still selects
    // through the index on CODE.
    const QList<TFilterCondition> conditions = {TFilterCondition::Create(u"QTY"_s, foGreater, 1),
                                                TFilterCondition::Create(u"code"_s, foEqual, 1)};
    const QList<TFilterCondition> codeOnly = {TFilterCondition::Create(u"CODE"_s, foEqual, 1)};
    EXPECT_EQ(RecNosOf(table.Filter(conditions, true)), (QList<qint32>{2, 3})) << "the index's order";
    EXPECT_EQ(RecNosOf(table.Filter(codeOnly, true)), (QList<qint32>{2, 3})) << "key equality: \"1.0\" is another key";
    // With any condition enough, record 1 qualifies too: its QTY is not above 1, but the scan
    // compares "1.0" with 1 as numbers and finds them equal.
    EXPECT_EQ(RecNosOf(table.Filter(conditions, false)), (QList<qint32>{3, 2, 1})) << "any: no index";
    table.DropIndex(u"CODE"_s);
    EXPECT_EQ(RecNosOf(table.Filter(conditions, true)), (QList<qint32>{3, 2})) << "a scan in list order";
    EXPECT_EQ(RecNosOf(table.Filter(codeOnly, true)), (QList<qint32>{3, 2, 1}));
}

// ---- Full text and trees ----

TEST(FilterMultiFTS, EachMatchOnceThroughIndexOrScan)
{
    TkvtDataList table;
    AddRow(table, {{"NAME", "Иванов Пётр"}, {"PHONE", "+7 (900) 111-22-33"}});
    AddRow(table, {{"NAME", "Петров Иван"}, {"PHONE", "+7 (900) 444-55-66"}});
    AddRow(table, {{"NAME", "Сидоров"}, {"PHONE", "8 800 ИВАН"}});
    table.CreateFTSIndex(u"NAME"_s, 2, QString());
    // NAME goes through its index and finds records 1 and 2; PHONE has none and is scanned, which
    // adds record 3 despite its upper-case text.
    EXPECT_EQ(Sorted(RecNosOf(table.FilterMultiFTS({u"NAME"_s, u"PHONE"_s}, u"иван"_s))), (QList<qint32>{1, 2, 3}));
    EXPECT_EQ(Sorted(RecNosOf(table.FilterMultiFTS({u"NAME"_s, u"PHONE"_s}, u"111-22"_s))), QList<qint32>{1})
        << "the unindexed field is searched as one substring";
    // A query of blanks does not filter, so the whole table comes back in list order.
    EXPECT_EQ(RecNosOf(table.FilterMultiFTS({u"NAME"_s}, u"  "_s)), (QList<qint32>{1, 2, 3}));
    EXPECT_TRUE(table.FilterMultiFTS({u"NAME"_s}, u"нет"_s).empty());
    // Each word of the query must occur somewhere in the text, in any order. Record 3 contains
    // "ов" but not "ив", so it is left out.
    EXPECT_EQ(Sorted(RecNosOf(table.SearchFTS(u"name"_s, u"ив ов"_s))), (QList<qint32>{1, 2}));
}

TEST(BTreeQueries, ValueTreeRangesAndDeadRecNos)
{
    TkvtDataList table;
    for (const int qty : {40, 10, 30, 20, 10})
        AddRow(table, {{"QTY", qty}});
    // This record has a null QTY and must not appear in any of the results below.
    AddRow(table, {{"OTHER", 1}});
    table.CreateBTreeIndex(u"QTY"_s);
    const auto rv = [](int v) { return Rtl::TVariant(v); };
    // Both bounds are included. Records 2 and 5 share the value 10 and come in RecNo order.
    EXPECT_EQ(RecNosOf(table.FindRange(u"qty"_s, rv(10), rv(30))), (QList<qint32>{2, 5, 4, 3}));
    EXPECT_EQ(RecNosOf(table.FindGreater(u"QTY"_s, rv(30), false)), QList<qint32>{1});
    EXPECT_EQ(RecNosOf(table.FindGreater(u"QTY"_s, rv(30), true)), (QList<qint32>{3, 1}));
    EXPECT_EQ(RecNosOf(table.FindLess(u"QTY"_s, rv(20), false)), (QList<qint32>{2, 5}));
    // Descending order reverses the values but not the records within one value: 2 still stands
    // before 5.
    EXPECT_EQ(RecNosOf(table.GetSorted(u"QTY"_s, false)), (QList<qint32>{1, 3, 4, 2, 5}));
    EXPECT_EQ(table.GetSortedByBTree(u"QTY"_s, false), (QList<qint32>{1, 3, 4, 2, 5}));
    EXPECT_EQ(table.GetMinValue(u"QTY"_s).ToInt64(), 10);
    EXPECT_EQ(table.GetMaxValue(u"QTY"_s).ToInt64(), 40);
    // A cell written without upkeep leaves its old key behind once the record is deleted.
    table.FindByRecNo(2)->LoadField(u"QTY"_s, 99);
    // The tree still holds RecNo 2 under 10. The cut to two takes RecNos 2 and 5, and only 5 is
    // alive, so GetTopN may return fewer records than asked for.
    table.Delete(2);
    EXPECT_EQ(RecNosOf(table.GetTopN(u"QTY"_s, 2, true)), QList<qint32>{5}) << "dead RecNos drop after the cut";
    EXPECT_EQ(RecNosOf(table.GetTopN(u"QTY"_s, 2, false)), (QList<qint32>{1, 3}));
}

// ---- Background indexing ----

class BackgroundIndexingTest : public ::testing::Test {
protected:
    BackgroundIndexingTest()
    {
        // QTY runs from 0 while RecNos start at 1, so the record with QTY 3 is RecNo 4.
        for (int i = 0; i < 50; ++i)
            AddRow(FTable, {{"CODE", i % 7}, {"QTY", i}, {"NAME", u"изделие%1"_s.arg(i)}, {"NOTE", u"n-%1"_s.arg(i)}});
        FTable.SetOnIndexProgress(
            [this](QObject *ASender, int ACurrent, int ATotal, const QString &AKind, const QString &AField) {
                Write(ASender, u"progress %1/%2 %3 %4"_s.arg(ACurrent).arg(ATotal).arg(AKind, AField));
            });
        FTable.SetOnIndexCreated([this](QObject *ASender, const QString &AKind, const QString &AField, bool ASuccess,
                                        qint64 AElapsedMs, const QString &AError) {
            EXPECT_GE(AElapsedMs, 0);
            Write(ASender, u"created %1 %2 %3%4"_s.arg(AKind, AField, ASuccess ? u"ok"_s : u"failed"_s,
                                                          AError.isEmpty() ? QString() : u": "_s + AError));
        });
        // Completions counts finished runs over the whole test, so a test that starts a second run
        // waits for 2, not for 1 again.
        FTable.SetOnAllIndexesCreated([this](QObject *ASender, qint64 ATotalMs) {
            EXPECT_GE(ATotalMs, 0);
            Write(ASender, u"all"_s);
            ++Completions;
        });
    }

    void Write(QObject *ASender, const QString &AEntry)
    {
        // Each event is checked here for its sender, which is null, and for its thread. Log can be
        // a plain list because only the main thread writes to it.
        EXPECT_EQ(ASender, nullptr);
        EXPECT_TRUE(Threading::IsMainThread());
        Log.append(AEntry);
    }

    void WaitForCompletion(int ACount = 1)
    {
        // A failed assertion leaves this helper but not the calling test, whose later checks still
        // run.
        ASSERT_TRUE(RunMainQueueUntil([&] { return Completions >= ACount; }));
        EXPECT_FALSE(FTable.IndexingInProgress());
    }

    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
    QStringList Log;
    int Completions = 0;
};

TEST_F(BackgroundIndexingTest, EventsArriveOnTheMainThreadInOrder)
{
    FTable.BeginRead();   // keeps the run from ending before the flag is read
    FTable.CreateIndexesAsync({u"CODE"_s}, {u"QTY"_s},
                              {TkvtFTSFieldDesc::Make(u"NAME"_s, 3, QString()), TkvtFTSFieldDesc::Make(u"Note"_s, 1, u"-"_s)});
    EXPECT_TRUE(FTable.IndexingInProgress()) << "held by the read lock";
    FTable.EndRead();
    WaitForCompletion();
    // The run works through hash, tree and full-text requests in that order, with one numbering
    // across the three kinds.
    EXPECT_EQ(Log, (QStringList{u"progress 1/4 Hash CODE"_s, u"created Hash CODE ok"_s, u"progress 2/4 BTree QTY"_s,
                                u"created BTree QTY ok"_s, u"progress 3/4 FTS NAME"_s, u"created FTS NAME ok"_s,
                                u"progress 4/4 FTS Note"_s, u"created FTS Note ok"_s, u"all"_s}));
    EXPECT_TRUE(FTable.HasIndex(u"code"_s));
    EXPECT_EQ(RecNosOf(FTable.FindRange(u"QTY"_s, Rtl::TVariant(3), Rtl::TVariant(4))), (QList<qint32>{4, 5}));
    // The word matches item 4 and items 40 to 49, which makes 11.
    EXPECT_EQ(FTable.SearchFTS(u"NAME"_s, u"изделие4"_s).size(), 11u);
    EXPECT_TRUE(FTable.SearchFTS(u"NAME"_s, u"з"_s).empty()) << "its own minimum word length";
    // The hyphen counts as part of a word here, so "n-4" is searched as one piece and matches n-4
    // and n-40 to n-49.
    EXPECT_EQ(FTable.SearchFTS(u"NOTE"_s, u"n-4"_s).size(), 11u) << "its own word characters";
    ExpectIndexesMatchTable(FTable, {u"изделие1"_s});
    // One more pass through the queue shows that nothing arrives after the final event: four pairs
    // and "all" make nine.
    Threading::ProcessPendingCalls();
    EXPECT_EQ(Log.size(), 9);
}

TEST_F(BackgroundIndexingTest, WaitForIndexingReturnsWithTheIndexesInPlace)
{
    FTable.WaitForIndexing(); // no run: returns at once
    // This overload takes plain field names and one minimum word length shared by the full-text
    // fields.
    FTable.CreateIndexesAsync({}, {u"QTY"_s}, QStringList{u"NAME"_s}, 1);
    FTable.WaitForIndexing();
    EXPECT_FALSE(FTable.IndexingInProgress());
    // The indexes must be usable as soon as the wait returns, before the test itself has run the
    // queue for the events.
    EXPECT_TRUE(FTable.HasBTreeIndex(u"QTY"_s));
    EXPECT_EQ(FTable.SearchFTS(u"NAME"_s, u"изделие4"_s).size(), 11u);
    WaitForCompletion();
    EXPECT_EQ(Log.last(), u"all"_s) << "the reports still come";
}

TEST_F(BackgroundIndexingTest, FailedRequestIsReportedAndTheRunGoesOn)
{
    FTable.CreateIndex(u"CODE"_s);
    // The failed request still counts in the total of 3, and its error text repeats the spelling
    // "code" from the request.
    FTable.CreateIndexesAsync({u"code"_s, u"QTY"_s}, {}, QStringList{u"NAME"_s}, 1);
    WaitForCompletion();
    EXPECT_EQ(Log, (QStringList{u"progress 1/3 Hash code"_s,
                                u"created Hash code failed: Index on field \"code\" already exists"_s,
                                u"progress 2/3 Hash QTY"_s, u"created Hash QTY ok"_s, u"progress 3/3 FTS NAME"_s,
                                u"created FTS NAME ok"_s, u"all"_s}));
}

TEST_F(BackgroundIndexingTest, SecondRequestWhileRunningIsIgnored)
{
    FTable.BeginRead();   // the hash build waits for the write lock
    FTable.CreateIndexesAsync({u"CODE"_s}, {}, {});
    // With the first run held by the read lock, this call surely meets a running one. It is
    // dropped without an error or an event and is not kept for later.
    FTable.CreateIndexesAsync({u"QTY"_s}, {u"QTY"_s}, {});
    FTable.EndRead();
    WaitForCompletion();
    EXPECT_EQ(Log, (QStringList{u"progress 1/1 Hash CODE"_s, u"created Hash CODE ok"_s, u"all"_s}));
    EXPECT_FALSE(FTable.HasIndex(u"QTY"_s));
    EXPECT_FALSE(FTable.HasBTreeIndex(u"QTY"_s));

    FTable.CreateIndexesAsync({u"QTY"_s}, {}, {});
    WaitForCompletion(2);
    EXPECT_TRUE(FTable.HasIndex(u"QTY"_s)) << "a new run once the first has ended";
}

TEST_F(BackgroundIndexingTest, HandlerReadWhenSentAndCompletionWhenTheRunEnds)
{
    QStringList replaced;
    FTable.BeginRead();
    FTable.CreateIndexesAsync({u"CODE"_s}, {}, {});
    ASSERT_TRUE(RunMainQueueUntil([&] { return !Log.isEmpty(); }));   // progress sent, build waiting
    // The progress event has already gone to the old handlers. Later events must use whichever
    // handlers are set when they are sent, so Log keeps a single entry.
    FTable.SetOnIndexCreated([&](QObject *, const QString &AKind, const QString &, bool, qint64, const QString &) {
        replaced.append(AKind);
    });
    FTable.SetOnAllIndexesCreated([&](QObject *, qint64) { replaced.append(u"all"_s); });
    FTable.EndRead();
    ASSERT_TRUE(RunMainQueueUntil([&] { return replaced.contains(u"all"_s); }));
    EXPECT_EQ(Log, QStringList{u"progress 1/1 Hash CODE"_s});
    EXPECT_EQ(replaced, (QStringList{u"Hash"_s, u"all"_s}));
}

// The background build reads each cell as text as the table's own build does: texts (shared ones
// too), numbers, booleans, date-times and nulls find the same records.
TEST(BackgroundIndexing, FullTextOfEveryKindOfCellMatchesTheTablesOwnBuild)
{
    // Numbers and date-times are turned into text under the current format, so one scope covers
    // the filling and both builds.
    const TClientFormatScope format{u','};
    const QString shared = u"Общий текст"_s;
    const auto fill = [&](TkvtDataList &ATable) {
        for (int r = 0; r < 300; ++r) {
            TkvtDataRecord *record = ATable.Add();
            switch (r % 6) {
            case 0: record->SetField(u"NAME"_s, u"Клиент-%1 Иванов"_s.arg(r)); break;
            case 1: record->SetField(u"NAME"_s, shared); break;
            case 2: record->SetField(u"NAME"_s, qint64(100 + r)); break;
            // r % 6 is 3 here, so r runs 3, 9, 15 and so on. 3 gives false and 9 gives true, so
            // both values occur.
            case 3: record->SetField(u"NAME"_s, r % 4 == 1); break;
            case 4: record->SetField(u"NAME"_s, Rtl::TDateTime(45000.5 + r)); break;
            // Rows with r % 6 equal to 5 get no NAME and stand for the null cells.
            default: break;
            }
        }
    };
    TkvtDataList background, own;
    fill(background);
    fill(own);
    background.CreateIndexesAsync({}, {}, {TkvtFTSFieldDesc::Make(u"NAME"_s, 1, u"-"_s)});
    background.WaitForIndexing();
    // Same minimum length and same word characters as the background request, so the way of
    // building is the one difference.
    own.CreateFTSIndex(u"NAME"_s, 1, u"-"_s);
    for (const QString &query : {u"клиент-12"_s, u"иванов"_s, u"общий"_s, u"текст"_s, u"105"_s, u"true"_s,
                                 u"false"_s, u"2023"_s, u"13"_s}) {
        EXPECT_EQ(Sorted(RecNosOf(background.SearchFTS(u"NAME"_s, query))),
                  Sorted(RecNosOf(own.SearchFTS(u"NAME"_s, query))))
            << query.toStdString();
    }
    // Agreement alone would also hold if both indexes were empty, so a known count is checked: 300
    // rows in six kinds give 50 with the shared text.
    EXPECT_EQ(background.SearchFTS(u"NAME"_s, u"общий"_s).size(), 50u);
    // Item 1 is the second row, where r is 1, so it holds the shared text and its change lowers
    // the count by one.
    background.GetItem(1)->SetField(u"NAME"_s, u"Другой"_s);
    EXPECT_EQ(background.SearchFTS(u"NAME"_s, u"общий"_s).size(), 49u) << "the index follows later edits";
    // The cells may share this string's buffer with the local variable. A build that lowered the
    // text in place would show here.
    EXPECT_EQ(shared, u"Общий текст"_s);
}

TEST(BackgroundIndexing, DestroyingTheTableWaitsAndSendsNothingMore)
{
    auto *table = new TkvtDataList;
    AddRow(*table, {{"A", 1}, {"B", 2}});
    QStringList log;
    table->SetOnIndexProgress([&](QObject *, int ACurrent, int, const QString &, const QString &AField) {
        log.append(u"progress %1 %2"_s.arg(ACurrent).arg(AField));
    });
    table->SetOnIndexCreated([&](QObject *, const QString &, const QString &AField, bool, qint64, const QString &) {
        log.append(u"created "_s + AField);
    });
    table->SetOnAllIndexesCreated([&](QObject *, qint64) { log.append(u"all"_s); });
    // This holds the first hash build back, so destruction begins while the run is unfinished.
    table->BeginRead();
    table->CreateIndexesAsync({u"A"_s, u"B"_s}, {}, {});
    ASSERT_TRUE(RunMainQueueUntil([&] { return !log.isEmpty(); }));
    // The first build waits for the lock; it is released once destruction has begun.
    const int listener = TkvtDataList::AddDestroyListener([table](TkvtDataList *ATable) {
        if (ATable == table)
            ATable->EndRead();
    });
    {
        const ThreadingTest::TWatchdog watchdog;
        delete table;
    }
    // Listeners are shared by all tables, so one left behind could act on a later table created at
    // the same address.
    TkvtDataList::RemoveDestroyListener(listener);
    Threading::ProcessPendingCalls();
    // Progress for A was delivered before the delete. No result for A, no progress for B and no
    // final event may follow.
    EXPECT_EQ(log, QStringList{u"progress 1 A"_s});
}

// Cells are written on the main thread while the run copies, builds and registers on a pool thread.
// Every index must end up exactly as the table is.
TEST(BackgroundIndexing, ConcurrentWritesEndInIndexesThatMatchTheTable)
{
    TClientFormatScope format(u',');
    TkvtDataList table;
    constexpr int kRows = 20'000;
    table.BeginBatchInsert();
    for (int i = 0; i < kRows; ++i) {
        TkvtDataRecord *record = table.AddFast();
        record->LoadField(u"CODE"_s, i % 500);
        record->LoadField(u"QTY"_s, i % 997);
        record->LoadField(u"NAME"_s, u"лист%1"_s.arg(i % 3001));
    }
    table.EndBatchInsert();
    // This index exists before the run, so the writes must keep it current while the other indexes
    // are being built.
    table.CreateIndex(u"CODE"_s);
    int completions = 0;
    table.SetOnAllIndexesCreated([&](QObject *, qint64) { ++completions; });

    // A fixed seed repeats the same sequence of values on each run. The unsigned arithmetic wraps
    // by design, and the shift discards the low bits, which vary least in such a generator. The
    // bound must not be 0.
    quint32 seed = 12345;
    const auto next = [&](quint32 ABound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % ABound;
    };
    const auto write = [&](int AStep) {
        TkvtDataRecord *record = table.GetItem(int(next(quint32(table.Count()))));
        // Five steps add one record and delete one, so the table stays near 20,000 rows and
        // GetItem has something to pick from.
        switch (AStep % 5) {
        case 0: record->SetField(u"QTY"_s, int(next(2000))); break;
        case 1: record->SetField(u"NAME"_s, u"лист%1"_s.arg(next(4000))); break;
        case 2: record->SetFieldSilent(u"CODE"_s, int(next(600))); break;
        case 3: AddRow(table, {{"CODE", 7}, {"QTY", int(next(50))}, {"NAME", "новый"}}); break;
        case 4: table.Delete(record->RecNo()); break;
        }
    };

    // Holding the read lock keeps the first tree from being registered, so the writes after its
    // copy must be caught up.
    table.BeginRead();
    table.CreateIndexesAsync({}, {u"QTY"_s, u"NAME"_s}, QStringList{u"NAME"_s}, 1);
    for (int step = 0; step < 1500; ++step)
        write(step);
    table.EndRead();
    // Writing goes on into the registration phase. The queue must be run inside the loop, since
    // the completion event arrives through it, and the step limit keeps the loop finite.
    for (int step = 0; step < 20'000 && completions == 0; ++step) {
        write(step);
        Threading::ProcessPendingCalls();
    }
    ASSERT_TRUE(RunMainQueueUntil([&] { return completions == 1; }));
    ExpectIndexesMatchTable(table, {u"лист12"_s, u"новый"_s, u"99"_s});

    // A hash build holds the write lock throughout; writes wait for it.
    table.CreateIndexesAsync({u"QTY"_s}, {}, {});
    for (int step = 0; step < 2000 && completions == 1; ++step) {
        write(step);
        Threading::ProcessPendingCalls();
    }
    ASSERT_TRUE(RunMainQueueUntil([&] { return completions == 2; }));
    ExpectIndexesMatchTable(table);
    // ExpectIndexesMatchTable looks at a hash index on CODE alone, so the new one on QTY gets the
    // same two checks here: each record is found, and the total leaves no stale entry.
    for (TkvtDataRecord *record : table.GetAll()) {
        const std::vector<TkvtDataRecord *> found = table.FindAllByFieldFast(u"QTY"_s, record->GetField(u"QTY"_s));
        ASSERT_NE(std::find(found.begin(), found.end(), record), found.end());
    }
    EXPECT_EQ(table.GetHashIndex(u"QTY"_s)->GetTotalCount(), table.Count());
}

TEST(BackgroundIndexing, ContentReplacedDuringTheRunIsIndexedAfresh)
{
    TkvtDataList table;
    table.BeginBatchInsert();
    for (int i = 0; i < 30'000; ++i)
        table.AddFast()->LoadField(u"QTY"_s, i);
    table.EndBatchInsert();
    bool started = false;
    int completions = 0;
    table.SetOnIndexProgress([&](QObject *, int, int, const QString &, const QString &) { started = true; });
    table.SetOnAllIndexesCreated([&](QObject *, qint64) { ++completions; });
    // Whenever the copy is taken, the tree is registered after the clear and must show the new
    // content. A scan after the start usually lets the copy begin first, so the clear waits for it.
    table.BeginRead();
    table.CreateIndexesAsync({}, {u"QTY"_s}, {});
    // Once the progress event has arrived, the run is known to have started on this request before
    // the content is replaced.
    ASSERT_TRUE(RunMainQueueUntil([&] { return started; }));
    EXPECT_EQ(table.FindByField(u"QTY"_s, -1), nullptr);
    table.Clear();
    // RecNos begin at 1 again after the clear, so the numbers 1 to 3 exist in the old content too.
    // A tree made from the old copy would show itself by its extra entries, as the expected list
    // has exactly three.
    for (int i = 0; i < 3; ++i)
        AddRow(table, {{"QTY", 100 + i}});
    table.EndRead();
    ASSERT_TRUE(RunMainQueueUntil([&] { return completions == 1; }));
    ASSERT_TRUE(table.HasBTreeIndex(u"QTY"_s));
    EXPECT_EQ(table.GetSortedByBTree(u"QTY"_s), (QList<qint32>{1, 2, 3}));
}

} // namespace
