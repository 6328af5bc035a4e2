/*
 * Tests the facade that GetDataListCommon returns for a table: its service getters must give the
 * same objects as the units' own accessor functions, and its shortcuts must act on the table it
 * was obtained from. The fixture fills a five-record table before each test and keeps the facade
 * pointer beside it. Tables are compared as text through Rows, or by counts worked out from the
 * fixture's IDs 1 to 5. Several results are also checked against a direct call to the joiner or
 * the diff class, so a shortcut that swapped its arguments would show up.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Common.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Batch.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Clone.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Export.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.History.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.JSON.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Joiner.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Parallel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Relations.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Validation.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.XML.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::MakeTable;
using kvtDataListTest::TRows;
using kvtDataListTest::TClientFormatScope;

namespace {

// The rows as "name=value" cells joined by ";", nulls as "-", columns in the table's order.
QStringList Rows(const TkvtDataList &ATable) { return kvtDataListTest::RowTexts(ATable, u';', true); }

// Counts the tables destroyed while it lives.
class TDestroyCounter {
public:
    // The listener captures this, so the object must keep its address while registered; that is
    // why copying is deleted below. Registration is static on TkvtDataList, not tied to one table.
    TDestroyCounter() : FId(TkvtDataList::AddDestroyListener([this](TkvtDataList *) { ++Destroyed; })) {}
    // Without the removal the listener would outlive the counter and increment a destroyed object
    // when a later table dies.
    ~TDestroyCounter() { TkvtDataList::RemoveDestroyListener(FId); }
    TDestroyCounter(const TDestroyCounter &) = delete;
    TDestroyCounter &operator=(const TDestroyCounter &) = delete;

    int Destroyed = 0;

private:
    int FId;
};

// The fixture's rows are given by position, so their cells must follow this order.
const QStringList kColumns = {u"ID"_s, u"NAME"_s, u"QTY"_s};

class CommonTest : public ::testing::Test {
protected:
    // Record 3 has a null QTY, which the filter and calculation tests rely on. GetItem counts from
    // 0, so GetItem(3) is the record with ID 4.
    CommonTest()
        : Table(MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 5}, {3, u"c"_s, TFieldValue()}, {4, u"d"_s, 2},
                                     {5, u"e"_s, 9}})),
          Common(GetDataListCommon(Table.get()))
    {
    }

    // Members are built in declaration order, so the format scope exists before the table is
    // filled and ends after the table is gone.
    TClientFormatScope Format{u','};
    std::unique_ptr<TkvtDataList> Table;
    // Must stay declared after Table, because its initializer reads Table.get(). It is a plain
    // pointer that the fixture never deletes.
    TkvtDataListCommon *Common;
};

// Sameness is checked by address: repeated calls for one table give one object, and a second table
// gets a facade and a diff object of its own.
TEST_F(CommonTest, Facade_IsOnePerTableAndHandsOutTheUnitsOwnServices)
{
    EXPECT_EQ(GetDataListCommon(Table.get()), Common);
    EXPECT_EQ(Common->DataList(), Table.get());
    TkvtDataList other;
    EXPECT_NE(GetDataListCommon(&other), Common);

    // Both getters return const void * so that services of unrelated types fit in one list and can
    // be compared by address.
    struct TServiceCase {
        const char *Name;
        // Stored as a function rather than a pointer because the getter is called twice, to show
        // that the second call returns the same object.
        std::function<const void *()> FromFacade;
        std::function<const void *()> FromUnit;
    };
    TkvtDataList *t = Table.get();
    const std::vector<TServiceCase> cases = {
        {"JSON", [&] { return Common->JSON(); }, [&] { return GetDataListJSON(t); }},
        {"Binary", [&] { return Common->Binary(); }, [&] { return GetDataListBinary(t); }},
        {"XML", [&] { return Common->XML(); }, [&] { return GetDataListXML(t); }},
        {"Validation", [&] { return Common->Validation(); }, [&] { return GetDataListValidation(t); }},
        {"Aggregate", [&] { return Common->Aggregate(); }, [&] { return GetDataListAggregate(t); }},
        {"Relations", [&] { return Common->Relations(); }, [&] { return GetDataListRelations(t); }},
        {"Batch", [&] { return Common->Batch(); }, [&] { return GetDataListBatch(t); }},
        {"SQL", [&] { return Common->SQL(); }, [&] { return GetDataListSQL(t); }},
        {"Clone", [&] { return Common->Clone(); }, [&] { return GetDataListClone(t); }},
        {"History", [&] { return Common->History(); }, [&] { return GetDataListHistory(t); }},
        {"Parallel", [&] { return Common->Parallel(); }, [&] { return GetDataListParallel(t); }},
        {"Export", [&] { return Common->Export(); }, [&] { return GetDataListExport(t); }},
        {"Expression", [&] { return Common->Expression(); }, [&] { return GetExpressionEngine(t); }},
        {"Observable", [&] { return Common->Observable(); }, [&] { return GetDataListObservable(t); }},
    };
    // The null check comes first and ends the test, since two null pointers would otherwise count
    // as equal.
    for (const TServiceCase &c : cases) {
        const void *first = c.FromFacade();
        ASSERT_NE(first, nullptr) << c.Name;
        EXPECT_EQ(c.FromFacade(), first) << c.Name;
        EXPECT_EQ(c.FromUnit(), first) << c.Name;
    }
    EXPECT_EQ(GetDataListSQL(t)->DataList(), t);
    EXPECT_EQ(Common->Expression()->DataList(), t);

    // Diff has no entry in the case list, so it is checked here for being stable per facade and
    // distinct between tables.
    TkvtDataListDiff *diff = Common->Diff();
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(Common->Diff(), diff);
    EXPECT_NE(GetDataListCommon(&other)->Diff(), diff);
}

// Two behaviours on a null table: these five accessors raise an argument error, while the
// expression engine accessor returns one shared engine that has no table.
TEST(Common, Accessors_WithoutATable)
{
    const struct {
        const char *Name;
        std::function<void()> Call;
    } raising[] = {
        {"Common", [] { GetDataListCommon(nullptr); }},
        {"Observable", [] { GetDataListObservable(nullptr); }},
        {"Binary", [] { GetDataListBinary(nullptr); }},
        {"XML", [] { GetDataListXML(nullptr); }},
        {"Export", [] { GetDataListExport(nullptr); }},
    };
    // An exception of another type is not caught here and fails the test as a whole, so the type
    // is checked along with the message.
    for (const auto &c : raising) {
        try {
            c.Call();
            ADD_FAILURE() << c.Name << " raised nothing";
        } catch (const Rtl::EArgumentNilException &e) {
            EXPECT_EQ(e.Message(), u"ADataList cannot be nil"_s) << c.Name;
        }
    }

    TkvtExpressionEngine *shared = GetExpressionEngine(nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(GetExpressionEngine(nullptr), shared);
    EXPECT_EQ(shared->DataList(), nullptr);
}

// QTY runs 1, 5, null, 2, 9, so "> 4" keeps positions 1 and 4, the records with IDs 2 and 5.
TEST_F(CommonTest, FilterByExpr_CopiesTheMatchingRecordsAndLeavesTheSourceAlone)
{
    const QStringList before = Rows(*Table);
    const std::unique_ptr<TkvtDataList> filtered = Common->FilterByExpr(u"[QTY] > 4"_s);

    ASSERT_NE(filtered, nullptr);
    // With no parent object, the unique_ptr is the sole owner of the result.
    EXPECT_EQ(filtered->parent(), nullptr);
    EXPECT_EQ(Rows(*filtered), (QStringList{before[1], before[4]})) << "a null result is no match";
    EXPECT_EQ(Rows(*Table), before);
    EXPECT_FALSE(Table->HasChanges());
}

// In the evaluation case ID 1 gives 10 DIV -2 = -5 and ID 2 gives 10 DIV -1 = -10, both below zero
// and copied; ID 3 divides by zero. One destroyed table per case shows that the result table
// already exists when the condition fails, even for a syntax error, and is released as the
// exception leaves.
TEST_F(CommonTest, FilterByExpr_FreesItsTableWhenTheConditionFails)
{
    const struct {
        const char *Name;
        QString Condition;
    } cases[] = {
        {"Syntax", u"[QTY] >"_s},
        // Fails on the third record, after two have been copied.
        {"Evaluation", u"10 DIV ([ID] - 3) < 0"_s},
    };
    for (const auto &c : cases) {
        // Created anew for each case, so the count starts at 0 and covers just this call.
        TDestroyCounter counter;
        EXPECT_THROW(Common->FilterByExpr(c.Condition), Rtl::Exception) << c.Name;
        EXPECT_EQ(counter.Destroyed, 1) << c.Name;
    }
    EXPECT_EQ(Table->Count(), 5);
}

// The list keeps a place for a record whose result is null, so positions in it match the table:
// values[2] is the null QTY times 2.
TEST_F(CommonTest, CalcAll_GivesOneValuePerRecordInTableOrder)
{
    const QList<TFieldValue> values = Common->CalcAll(u"[QTY] * 2"_s);
    ASSERT_EQ(values.size(), 5);
    EXPECT_EQ(values[0].AsInteger(), 2);
    EXPECT_EQ(values[1].AsInteger(), 10);
    EXPECT_TRUE(values[2].IsNull());
    EXPECT_EQ(values[4].AsInteger(), 18);
    EXPECT_EQ(Common->Calc(u"[NAME] + '!'"_s, Table->GetItem(3)).AsString(), u"d!"_s);

    // No record means no evaluation result, even though this table has no QTY field.
    TkvtDataList empty;
    EXPECT_TRUE(GetDataListCommon(&empty)->CalcAll(u"[QTY] * 2"_s).isEmpty());
}

// Customers 1 and 2 exist in the fixture table and 7 does not, so the inner join has 2 rows and
// the left join 3. The second table shares ID 5 and adds ID 6: the union has 5 + 2 - 1 = 6
// records, the union of all 7, the intersection 1 and the difference 4.
TEST_F(CommonTest, JoinsAndUnions_AreTheJoinersOwn)
{
    const auto orders = MakeTable({u"ORDER_ID"_s, u"CUSTOMER"_s}, {{10, 1}, {11, 2}, {12, 7}});
    const auto more = MakeTable(kColumns, {{5, u"e"_s, 9}, {6, u"f"_s, 3}});
    TkvtDataListCommon *ordersCommon = GetDataListCommon(orders.get());

    const auto inner = ordersCommon->InnerJoin(Table.get(), u"CUSTOMER"_s, u"ID"_s);
    EXPECT_EQ(inner->Count(), 2);
    EXPECT_EQ(Rows(*inner),
              Rows(*TkvtDataListJoiner::Join(orders.get(), Table.get(), u"CUSTOMER"_s, u"ID"_s, TJoinType::jtInner)));
    const auto left = ordersCommon->LeftJoin(Table.get(), u"CUSTOMER"_s, u"ID"_s);
    EXPECT_EQ(left->Count(), 3);
    // Joined field names come out in lower case, and the right table's names get the prefix "r_"
    // even where they clash with nothing.
    EXPECT_EQ(ordersCommon->CrossJoin(more.get())->GetAllFieldNames(),
              (QStringList{u"order_id"_s, u"customer"_s, u"r_id"_s, u"r_name"_s, u"r_qty"_s}));

    const auto united = Common->Union(more.get(), u"ID"_s);
    EXPECT_EQ(united->Count(), 6);
    EXPECT_EQ(Rows(*united), Rows(*TkvtDataListJoiner::Union(Table.get(), more.get(), u"ID"_s, TUnionType::utUnion)));
    const auto all = Common->UnionAll(more.get());
    // Stops the test if the count is wrong, since GetItem(5) below needs a sixth record; that one
    // is the first of the second table.
    ASSERT_EQ(all->Count(), 7);
    EXPECT_EQ(all->GetItem(5)->GetField(u"ID"_s).AsInteger(), 5) << "this table's records come first";
    EXPECT_EQ(Common->Intersect(more.get(), u"ID"_s)->Count(), 1);
    EXPECT_EQ(Common->Except_(more.get(), u"ID"_s)->Count(), 4);
}

// The differences are those that turn this table into the target: ID 6 is added, ID 3 deleted, ID
// 2 modified, and 1, 4 and 5 are unchanged.
TEST_F(CommonTest, CompareTo_PatchAndApply_MakeThisTableFollowTheOther)
{
    // Cyrillic and a tab in a cell, both written as \u escapes.
    const auto target =
        MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"ёлка\tx"_s, 5}, {4, u"d"_s, 2}, {5, u"e"_s, 9}, {6, u"f"_s, 3}});
    const TDiffResult diff = Common->CompareTo(target.get(), u"ID"_s);
    EXPECT_EQ(diff.Summary(), u"Added: 1, Deleted: 1, Modified: 1, Unchanged: 3"_s);
    EXPECT_EQ(Common->CompareByIndexTo(target.get()).Summary(),
              TkvtDataListDiff().CompareByIndex(Table.get(), target.get()).Summary());

    const QString text = Common->CreatePatchTo(target.get(), u"ID"_s);
    EXPECT_TRUE(text.contains(u"\\u0451\\u043b\\u043a\\u0430\\u0009x"_s)) << qPrintable(text);
    // The whole patch must be printable ASCII, which also rules out raw line breaks.
    for (const QChar ch : text)
        ASSERT_TRUE(ch.unicode() >= 0x20 && ch.unicode() <= 0x7F) << qPrintable(text);

    // The patch is applied to a copy, so that Table still differs from the target when
    // ApplyChangesFrom is tried below.
    const auto copy = MakeTable(kColumns, {});
    for (const TkvtDataRecord *record : Table->GetAll())
        TkvtDataList::CopyAllFields(record, copy->Add());
    const Json::Value patch = Json::Parse(text);
    TkvtDataListDiff().ApplyPatch(copy.get(), &patch, u"ID"_s);
    EXPECT_FALSE(TkvtDataListDiff().Compare(copy.get(), target.get(), u"ID"_s).HasChanges())
        << Rows(*copy).join(u" | "_s).toStdString();

    // One record goes and one comes, so the count stays 5.
    Common->ApplyChangesFrom(target.get(), u"ID"_s);
    EXPECT_FALSE(Common->CompareTo(target.get(), u"ID"_s).HasChanges());
    EXPECT_EQ(Table->Count(), 5);
}

// The record with ID 2 has QTY 5 in the base, 6 here and 7 in theirs. Both sides changed it, which
// makes one conflict, and the chosen strategy settles it at 7. Success is still true because the
// conflict was resolved.
TEST_F(CommonTest, MergeWith_TakesThisTableAsOurs)
{
    const auto base = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 5}});
    const auto theirs = MakeTable(kColumns, {{1, u"a"_s, 1}, {2, u"b"_s, 7}});
    Table->GetItem(1)->SetField(u"QTY"_s, 6);

    const kvtDiff::TMergeResult merged =
        Common->MergeWith(base.get(), theirs.get(), u"ID"_s, TkvtConflictStrategy::csTheirsWins);
    ASSERT_EQ(merged.Conflicts.size(), 1);
    const TkvtMergeConflict &conflict = merged.Conflicts[0];
    EXPECT_EQ(conflict.BaseValue.AsInteger(), 5);
    EXPECT_EQ(conflict.OurValue.AsInteger(), 6);
    EXPECT_EQ(conflict.TheirValue.AsInteger(), 7);
    EXPECT_EQ(conflict.Resolution.AsInteger(), 7);
    EXPECT_TRUE(merged.Success);
    EXPECT_EQ(merged.OurChanges.Added.size(), 3) << "ours has three records the base lacks";
}

// The handlers write tags into one log, cleared between steps, so each step shows which
// subscriptions a table change reaches.
TEST_F(CommonTest, Subscriptions_GoToTheTablesObservable)
{
    TkvtObservable *observable = GetDataListObservable(Table.get());
    QStringList log;
    // The returned handler copies the tag, because ATag is gone once logAs returns, but refers to
    // log, which must therefore outlive the subscriptions.
    const auto logAs = [&log](const QString &ATag) {
        return [&log, ATag](const TObservableEvent &AEvent) {
            log.append(ATag + (AEvent.FieldName.isEmpty() ? QString() : u":"_s + AEvent.FieldName));
        };
    };
    using T = TObservableEventType;
    // The subscriptions are made while this array is initialized, so every handler is active
    // before the first change. The field filter is given as "qty" and still matches the QTY
    // changes below, so letter case does not matter.
    const struct {
        const char *Name;
        TSubscriptionID ID;
        TObservableEventTypes Types;
        QString FieldName;
    } cases[] = {
        {"OnChange", Common->OnChange(logAs(u"change"_s)), {T::oetAny}, QString()},
        {"OnFieldChange", Common->OnFieldChange(u"qty"_s, logAs(u"field"_s)), {T::oetFieldChanged}, u"qty"_s},
        {"OnRecordAdd", Common->OnRecordAdd(logAs(u"add"_s)), {T::oetRecordAdded}, QString()},
        {"OnRecordDelete", Common->OnRecordDelete(logAs(u"delete"_s)), {T::oetRecordDeleted}, QString()},
        {"OnRecordModify", Common->OnRecordModify(logAs(u"modify"_s)), {T::oetRecordModified}, QString()},
    };
    for (const auto &c : cases) {
        TSubscription subscription;
        ASSERT_TRUE(observable->GetSubscription(c.ID, subscription)) << c.Name;
        EXPECT_TRUE(subscription.EventTypes == c.Types) << c.Name;
        EXPECT_EQ(subscription.FieldName, c.FieldName) << c.Name;
    }

    // QTY goes from 1 to 3, then 4, then 5 in the steps below, so each assignment is a real
    // change. A single one reaches the field, modify and general handlers.
    Table->GetItem(0)->SetField(u"QTY"_s, 3);
    EXPECT_TRUE(log.contains(u"field:QTY"_s) && log.contains(u"modify"_s) && log.contains(u"change:QTY"_s))
        << qPrintable(log.join(u' '));
    log.clear();
    TkvtDataRecord *added = Table->Add();
    EXPECT_TRUE(log.contains(u"add"_s) && !log.contains(u"delete"_s)) << qPrintable(log.join(u' '));
    log.clear();
    // Delete takes the record number, not the position in the table.
    Table->Delete(added->RecNo());
    EXPECT_TRUE(log.contains(u"delete"_s) && !log.contains(u"add"_s)) << qPrintable(log.join(u' '));

    // Changes made during a pause are dropped: the log is still empty after resuming.
    log.clear();
    Common->PauseNotifications();
    EXPECT_TRUE(observable->IsPaused());
    Table->GetItem(0)->SetField(u"QTY"_s, 4);
    Common->ResumeNotifications();
    EXPECT_FALSE(observable->IsPaused());
    EXPECT_TRUE(log.isEmpty()) << qPrintable(log.join(u' '));

    // Unlike a pause, a batch holds events back and delivers them afterwards: the log is empty
    // inside the callback and filled once BatchNotify returns.
    Common->BatchNotify([&] {
        EXPECT_TRUE(observable->IsBatching());
        Table->GetItem(0)->SetField(u"QTY"_s, 5);
        EXPECT_TRUE(log.isEmpty());
    });
    EXPECT_TRUE(log.contains(u"field:QTY"_s)) << "delivered when the batch ends";

    Common->Unsubscribe(cases[0].ID);
    EXPECT_FALSE(observable->IsSubscribed(cases[0].ID));
    // Removes the remaining subscriptions as well, checked on the field handler that the single
    // Unsubscribe left in place.
    Common->UnsubscribeAll();
    EXPECT_FALSE(observable->IsSubscribed(cases[1].ID));
}

} // namespace
