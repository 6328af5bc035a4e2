/*
 * Tests TkvtDataListJoiner, which builds new tables out of existing ones by key joins, filtered
 * joins, cross joins and set operations, along with its helpers for filter texts and field
 * copying. The fixture supplies orders and customers with a shared key, a null key and keys
 * without a partner; other tests build small tables for one rule. Results are mostly flattened
 * into string lists, so row order is checked along with content. The rules that recur are that
 * left rows lead in their own order, unmatched right rows come last, the right key is not copied,
 * and a right column whose name is taken gets the right alias as prefix.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Joiner.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// Each row of a table as "name=value" pairs over its columns, nulls as "-".
QStringList Rows(const TkvtDataList &ATable) { return kvtDataListTest::RowTexts(ATable, u' ', true); }

void AddRow(TkvtDataList &ATable, const QStringList &ANames, std::initializer_list<TkvtValueArg> AValues)
{
    ATable.Add(ANames, AValues);
}

// Orders 1..4 (order 3 has no customer, order 4 a customer that does not exist) and customers.
class JoinerTest : public ::testing::Test {
protected:
    JoinerTest()
    {
        // ID and NAME occur in both tables on purpose: ID is the right key and NAME is the clash
        // that forces a prefix.
        const QStringList order = {u"ID"_s, u"CUSTOMER_ID"_s, u"NAME"_s, u"QTY"_s};
        AddRow(Orders, order, {1, 10, "визитки", 5});
        AddRow(Orders, order, {2, 20, "буклеты", 1});
        // A null key matches nothing, so this order shows up only where unmatched left rows are
        // kept.
        AddRow(Orders, order, {3, nullptr, "плакаты", 3});
        AddRow(Orders, order, {4, 40, "листовки", 2});
        // The second order for customer 10 makes one right row serve two left rows.
        AddRow(Orders, order, {5, 10, "наклейки", 7});
        const QStringList customer = {u"ID"_s, u"NAME"_s, u"PRICE"_s};
        AddRow(Customers, customer, {10, "Альфа", 5.5});
        AddRow(Customers, customer, {20, "Бета", 12.0});
        // No order refers to customer 30, which makes it the right-only row of the right and full
        // joins.
        AddRow(Customers, customer, {30, "Гамма", 1.0});
    }

    // Sets a comma as decimal sign while a test runs, which is why the expected rows show 5,5.
    TClientFormatScope Format{u','};
    TkvtDataList Orders;
    TkvtDataList Customers;
};

TEST_F(JoinerTest, InnerJoin_OneRowPerMatchedOrderWithoutTheRightKey)
{
    const auto result = TkvtDataListJoiner::Join(&Orders, &Customers, u"CUSTOMER_ID"_s, u"ID"_s, TJoinType::jtInner);
    // Result names are lower-cased. The right NAME meets a left NAME and becomes r_name, PRICE is
    // free and stays bare, and the right ID is left out because the key is already there as
    // customer_id.
    EXPECT_EQ(result->GetAllFieldNames(), (QStringList{u"id"_s, u"customer_id"_s, u"name"_s, u"qty"_s, u"r_name"_s,
                                                       u"price"_s}));
    EXPECT_EQ(Rows(*result), (QStringList{
                                 u"id=1 customer_id=10 name=визитки qty=5 r_name=Альфа price=5,5"_s,
                                 u"id=2 customer_id=20 name=буклеты qty=1 r_name=Бета price=12"_s,
                                 u"id=5 customer_id=10 name=наклейки qty=7 r_name=Альфа price=5,5"_s,
                             }));
    // The result has no Qt parent that could delete it behind the caller's pointer, and its rows
    // do not count as changes.
    EXPECT_EQ(result->parent(), nullptr);
    EXPECT_FALSE(result->HasChanges());
}

TEST_F(JoinerTest, OuterJoins_KeepUnmatchedRowsInOrder)
{
    const struct {
        const char *Name;
        TJoinType Type;
        QStringList Ids;   // order ID, then customer name
    } cases[] = {
        {"left", TJoinType::jtLeft, {u"1 Альфа"_s, u"2 Бета"_s, u"3 -"_s, u"4 -"_s, u"5 Альфа"_s}},
        {"right", TJoinType::jtRight, {u"1 Альфа"_s, u"2 Бета"_s, u"5 Альфа"_s, u"- Гамма"_s}},
        {"full", TJoinType::jtFull, {u"1 Альфа"_s, u"2 Бета"_s, u"3 -"_s, u"4 -"_s, u"5 Альфа"_s, u"- Гамма"_s}},
        {"cross is inner", TJoinType::jtCross, {u"1 Альфа"_s, u"2 Бета"_s, u"5 Альфа"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto result = TkvtDataListJoiner::Join(&Orders, &Customers, u"CUSTOMER_ID"_s, u"ID"_s, c.Type);
        QStringList ids;
        for (const TkvtDataRecord *record : result->GetAll()) {
            const TFieldValue id = record->GetField(u"ID"_s);
            const TFieldValue name = record->GetField(u"R_NAME"_s);
            ids.append((id.IsNull() ? u"-"_s : id.AsString()) + u' ' + (name.IsNull() ? u"-"_s : name.AsString()));
        }
        EXPECT_EQ(ids, c.Ids);
    }
}

TEST_F(JoinerTest, RightJoinOfAnEmptyLeft_HasOnlyTheRightNonKeyColumns)
{
    const TkvtDataList empty;
    const auto result = TkvtDataListJoiner::Join(&empty, &Customers, u"CUSTOMER_ID"_s, u"ID"_s, TJoinType::jtRight);
    // An empty left table has no columns, so the right NAME clashes with nothing and needs no
    // prefix. The key is still left out, even though no left column stands in for it.
    EXPECT_EQ(result->GetAllFieldNames(), (QStringList{u"name"_s, u"price"_s}));
    EXPECT_EQ(result->Count(), 3);
    // The order IDs run from 1 to 5 and the customer IDs are 10, 20 and 30, so no pair matches.
    const auto inner = TkvtDataListJoiner::Join(&Orders, &Customers, u"ID"_s, u"ID"_s, TJoinType::jtInner);
    EXPECT_EQ(inner->Count(), 0);
    // Without a matched or right-only row the right columns never appear.
    EXPECT_EQ(inner->GetAllFieldNames(), (QStringList{u"id"_s, u"customer_id"_s, u"name"_s, u"qty"_s}));
}

TEST_F(JoinerTest, Candidates_AreTriedInRightOrderAndEveryConditionMustHold)
{
    TkvtDataList prices;
    const QStringList names = {u"CODE"_s, u"SIZE"_s, u"COST"_s};
    // The rows differ in the case of either CODE or SIZE, and COST serves as a row number that
    // shows which candidates were taken.
    AddRow(prices, names, {"A", "A4", 1});
    AddRow(prices, names, {"B", "A4", 2});
    AddRow(prices, names, {"a", "A3", 3});
    AddRow(prices, names, {"A", "a4", 4});
    TkvtDataList items;
    AddRow(items, {u"CODE"_s, u"SIZE"_s}, {"A", "A4"});

    const TJoinCondition one[] = {TJoinCondition::Create(u"CODE"_s, u"code"_s)};
    const TJoinCondition two[] = {TJoinCondition::Create(u"CODE"_s, u"CODE"_s),
                                  TJoinCondition::Create(u"SIZE"_s, u"SIZE"_s)};
    const auto costs = [&](std::span<const TJoinCondition> AConditions, const TJoinOptions &AOptions) {
        QStringList result;
        const auto joined = TkvtDataListJoiner::Join(&items, &prices, AConditions, TJoinType::jtInner, AOptions);
        for (const TkvtDataRecord *r : joined->GetAll())
            result.append(r->GetStr(u"COST"_s));
        return result;
    };
    TJoinOptions caseSensitive;
    caseSensitive.CaseSensitive = true;
    // One condition without regard to case accepts "A", "a" and "A". Case sensitivity drops row 3,
    // and in the last check the second condition drops it for its A3 while "a4" still equals "A4".
    EXPECT_EQ(costs(one, TJoinOptions::Default()), (QStringList{u"1"_s, u"3"_s, u"4"_s}));
    EXPECT_EQ(costs(one, caseSensitive), (QStringList{u"1"_s, u"4"_s}));
    EXPECT_EQ(costs(two, TJoinOptions::Default()), (QStringList{u"1"_s, u"4"_s}));
}

// With a hash index on the right key the candidates come from it; the result is the same.
TEST_F(JoinerTest, RightIndex_GivesTheSameRows)
{
    const auto plain = TkvtDataListJoiner::Join(&Orders, &Customers, u"CUSTOMER_ID"_s, u"ID"_s, TJoinType::jtFull);
    // The index is created only after the plain join has run, so the first result comes from the
    // path without an index.
    Customers.CreateIndex(u"id"_s);
    const auto indexed = TkvtDataListJoiner::Join(&Orders, &Customers, u"CUSTOMER_ID"_s, u"ID"_s, TJoinType::jtFull);
    EXPECT_EQ(Rows(*indexed), Rows(*plain));
    // Three matched orders, two without a customer and one customer without an order make 6. The
    // fixed number also rules out two equal but empty results.
    EXPECT_EQ(indexed->Count(), 6);
}

// Many rows, so that the copied cells span several chunks of the cell store, of every kind: long
// and short texts, integers past 32 bits in a column of small ones, floats, flags, dates, nulls.
// The result keeps its texts after the sources are gone.
TEST(JoinerLargeTest, FullJoin_CopiesEveryKindAcrossChunksAndOutlivesItsSources)
{
    constexpr int kLefts = 10'000;
    constexpr int kRights = 3'000;
    auto lefts = std::make_unique<TkvtDataList>();
    auto rights = std::make_unique<TkvtDataList>();
    const auto longText = [](int i) { return u"Описание заказа номер %1, напечатать на мелованной бумаге 300 г/м²"_s.arg(i); };
    for (int i = 0; i < kLefts; ++i) {
        TkvtDataRecord *r = lefts->Add();
        r->SetField(u"ID"_s, i);
        // Every seventh key is null and the others run up to 3499, so keys from 3000 on have no
        // partner. Keys repeat after 3500 rows: lefts 1, 3501 and 7001 all meet right row 1. As
        // 3500 is a multiple of 7, right keys divisible by 7 are never matched, which leaves 429
        // right-only rows, 0 to 2996.
        r->SetField(u"KEY"_s, i % 7 == 0 ? TFieldValue() : TFieldValue(i % (kRights + 500)));
        // Ten rows, 999, 1999 and so on, hold values above 2^40 among small ones, so a copy that
        // assumed 32 bits for the column would damage them.
        r->SetField(u"BIG"_s, i % 1000 == 999 ? (qint64(1) << 40) + i : qint64(i));
        r->SetField(u"NOTE"_s, i % 3 == 0 ? TFieldValue() : TFieldValue(longText(i)));
        r->SetField(u"SHORT"_s, u"П%1"_s.arg(i % 10));
    }
    for (int i = 0; i < kRights; ++i) {
        TkvtDataRecord *r = rights->Add();
        r->SetField(u"KEY"_s, i);
        r->SetField(u"NAME"_s, u"Клиент %1"_s.arg(i));
        r->SetField(u"PAID"_s, i % 2 == 0);
        r->SetField(u"RATE"_s, i * 0.5);
        r->SetField(u"WHEN"_s, Rtl::TDateTime(45000.0 + i));
    }
    const auto result = TkvtDataListJoiner::Join(lefts.get(), rights.get(), u"KEY"_s, u"KEY"_s, TJoinType::jtFull);

    // Expected rows from the sources: each left in order with its match, then the unmatched rights.
    QStringList expected;
    std::vector<bool> matched(kRights, false);
    // The type number goes in front of the text, so an integer 5 and a string "5" do not pass as
    // equal. A missing record and a null cell both give a dash.
    const auto cell = [](const TkvtDataRecord *ARecord, const QString &AName) {
        if (!ARecord)
            return u"-"_s;
        const TFieldValue value = ARecord->GetField(AName);
        return value.IsNull() ? u"-"_s : QString::number(int(value.FieldType())) + u':' + value.AsString();
    };
    // KEY is read from the left record alone. A right-only row therefore shows a dash there, just
    // as the join leaves out the right key.
    const auto row = [&](const TkvtDataRecord *ALeft, const TkvtDataRecord *ARight) {
        QStringList cells;
        for (const QString &name : {u"ID"_s, u"KEY"_s, u"BIG"_s, u"NOTE"_s, u"SHORT"_s})
            cells.append(cell(ALeft, name));
        for (const QString &name : {u"NAME"_s, u"PAID"_s, u"RATE"_s, u"WHEN"_s})
            cells.append(cell(ARight, name));
        return cells.join(u'|');
    };
    for (const TkvtDataRecord *left : lefts->GetAll()) {
        const TFieldValue key = left->GetField(u"KEY"_s);
        // Right row i has the key i, so a key below kRights is also the position of its match, and
        // each left row has one match at most.
        const bool found = !key.IsNull() && key.AsInteger() < kRights;
        if (found)
            matched[size_t(key.AsInteger())] = true;
        expected.append(row(left, found ? rights->GetItem(key.AsInteger()) : nullptr));
    }
    for (int i = 0; i < kRights; ++i)
        if (!matched[size_t(i)])
            expected.append(row(nullptr, rights->GetItem(i)));
    // The expected rows are already plain strings, so both sources can go before the result is
    // read. A result that merely pointed into their text storage would fail from here on.
    lefts.reset();
    rights.reset();

    ASSERT_EQ(result->GetAllFieldNames(), (QStringList{u"id"_s, u"key"_s, u"big"_s, u"note"_s, u"short"_s, u"name"_s,
                                                       u"paid"_s, u"rate"_s, u"when"_s}));
    QStringList actual;
    for (const TkvtDataRecord *r : result->GetAll()) {
        QStringList cells;
        // The result's own column order is used, and the assert above has shown it to equal the
        // order in which row() lists the cells.
        for (const QString &name : result->GetAllFieldNames())
            cells.append(cell(r, name));
        actual.append(cells.join(u'|'));
    }
    ASSERT_EQ(actual.size(), expected.size());
    // The assert ends the test at the first differing row instead of reporting thousands.
    for (qsizetype i = 0; i < actual.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "row " << i;
}

TEST_F(JoinerTest, Keys_IntegersMeetTheTextsThatSpellThem)
{
    TkvtDataList codes;
    AddRow(codes, {u"ID"_s, u"LABEL"_s}, {"10", "text ten"});
    AddRow(codes, {u"ID"_s, u"LABEL"_s}, {"020", "padded twenty"});
    AddRow(codes, {u"ID"_s, u"LABEL"_s}, {5.5, "float"});
    const auto result = TkvtDataListJoiner::Join(&Orders, &codes, u"CUSTOMER_ID"_s, u"ID"_s, TJoinType::jtInner);
    QStringList labels;
    for (const TkvtDataRecord *r : result->GetAll())
        labels.append(r->GetStr(u"LABEL"_s));
    // Customer 10 matches the text "10" for orders 1 and 5. "020" does not match 20: the text has
    // to be the usual spelling of the integer, not just have the same value.
    EXPECT_EQ(labels, (QStringList{u"text ten"_s, u"text ten"_s}));
}

TEST_F(JoinerTest, Filter_SeesAliasedNamesAndAppliesToUnmatchedRows)
{
    TJoinOptions options;
    // Only the left alias is set; the R used in the filters below is the default for the right
    // side.
    options.LeftAlias = u"L"_s;
    const TJoinCondition on[] = {TJoinCondition::Create(u"CUSTOMER_ID"_s, u"ID"_s)};
    const auto ids = [&](const QString &AWhere, TJoinType AType, const TJoinOptions &AOptions) {
        QStringList result;
        const auto joined = TkvtDataListJoiner::JoinWhere(&Orders, &Customers, on, AWhere, AType, AOptions);
        for (const TkvtDataRecord *r : joined->GetAll())
            result.append(r->GetField(u"ID"_s).IsNull() ? u"-"_s : r->GetStr(u"ID"_s));
        return result;
    };
    EXPECT_EQ(ids(u"L.QTY > 2 AND R.PRICE < 10"_s, TJoinType::jtInner, options), (QStringList{u"1"_s, u"5"_s}));
    // The right key is visible as R_ID; a left-only row has it null.
    // A pair that fails is no match, and the left row alone must pass to be kept.
    EXPECT_EQ(ids(u"r.id = 20 or qty = 3"_s, TJoinType::jtLeft, options), (QStringList{u"2"_s, u"3"_s}));
    // Just the customer without an order has a name that starts with this letter, so the one
    // remaining row has no order ID.
    EXPECT_EQ(ids(u"R_NAME startswith 'Г'"_s, TJoinType::jtFull, options), (QStringList{u"-"_s}));
    TJoinOptions aliased;
    aliased.RightAlias = u"C"_s;
    aliased.IncludeAllRightFields = false;
    // The filter can use C.PRICE although no right fields are requested for the result. C_NAME
    // then reads as null, while the left columns are there as usual.
    const auto result = TkvtDataListJoiner::JoinWhere(&Orders, &Customers, on, u"C.PRICE > 10"_s,
                                                      TJoinType::jtInner, aliased);
    ASSERT_EQ(result->Count(), 1);
    EXPECT_TRUE(result->GetItem(0)->GetField(u"C_NAME"_s).IsNull());
    EXPECT_EQ(result->GetItem(0)->GetStr(u"NAME"_s), u"буклеты"_s);
}

TEST_F(JoinerTest, Failures_RaiseAndLeaveNoLockBehind)
{
    try {
        TkvtDataListJoiner::Join(&Orders, &Customers, {}, TJoinType::jtInner, TJoinOptions::Default());
        // Reached only if the call does not raise; without this line the test would pass silently,
        // because the message check sits in the handler.
        ADD_FAILURE() << "no exception";
    } catch (const EkvtDataList &e) {
        EXPECT_EQ(e.Message(), u"Join requires at least one condition"_s);
    }
    const TJoinCondition on[] = {TJoinCondition::Create(u"CUSTOMER_ID"_s, u"ID"_s)};
    EXPECT_THROW(TkvtDataListJoiner::JoinWhere(&Orders, &Customers, on, u"QTY >"_s, TJoinType::jtInner,
                                               TJoinOptions::Default()),
                 Rtl::Exception);
    // Both source tables must be free again after an exception, or the thread would keep holding a
    // read lock it no longer knows of.
    EXPECT_FALSE(Orders.Lock().IsReadHeldByCurrentThread());
    EXPECT_FALSE(Customers.Lock().IsReadHeldByCurrentThread());
}

TEST_F(JoinerTest, CrossJoin_EveryPairWithPrefixedRightFields)
{
    TkvtDataList sizes;
    for (const QString &size : {u"A3"_s, u"A4"_s, u"A5"_s, u"A6"_s})
        AddRow(sizes, {u"NAME"_s}, {size});
    Orders.Delete(4);
    Orders.Delete(5);
    const auto result = TkvtDataListJoiner::CrossJoin(&Orders, &sizes, u"ignored"_s, QString());
    // Three orders remain, and 3 * 4 sizes make 12 rows.
    EXPECT_EQ(result->Count(), 12);
    EXPECT_EQ(result->GetAllFieldNames().last(), u"r_name"_s);
    // The left table is the outer loop: row 5 is order 5 / 4 = 1, the second, with size 5 % 4 = 1,
    // also the second.
    EXPECT_EQ(result->GetItem(5)->GetStr(u"ID"_s), u"2"_s);
    EXPECT_EQ(result->GetItem(5)->GetStr(u"R_NAME"_s), u"A4"_s);
    EXPECT_EQ(TkvtDataListJoiner::CrossJoin(&Orders, &sizes, {}, u"S"_s)->GetAllFieldNames().last(), u"s_name"_s);
}

TEST_F(JoinerTest, SetOperations_ByLowerCasedKeyText)
{
    TkvtDataList first;
    TkvtDataList second;
    // Keys are compared as lower-cased text, so the integer 5 equals "5", and the null key equals
    // the empty text of the second table.
    AddRow(first, {u"K"_s, u"V"_s}, {5, "first five"});
    AddRow(first, {u"K"_s, u"V"_s}, {"Ab", "first ab"});
    AddRow(first, {u"K"_s, u"V"_s}, {nullptr, "first null"});
    AddRow(second, {u"K"_s, u"W"_s}, {"5", "second five"});
    AddRow(second, {u"K"_s, u"W"_s}, {"", "second empty"});
    AddRow(second, {u"K"_s, u"W"_s}, {7, "second seven"});
    AddRow(second, {u"K"_s, u"W"_s}, {7, "second seven again"});
    // A row has either V or W filled, and the other reads as empty, so joining the two names the
    // source row.
    const auto texts = [](const std::unique_ptr<TkvtDataList> &ATable) {
        QStringList result;
        for (const TkvtDataRecord *r : ATable->GetAll())
            result.append(r->GetStr(u"V"_s) + r->GetStr(u"W"_s));
        return result;
    };
    // The first row for a key wins: "second five" and "second empty" lose to rows of the first
    // table, and the repeated 7 loses to the one before it.
    EXPECT_EQ(texts(TkvtDataListJoiner::Union(&first, &second, u"K"_s, TUnionType::utUnion)),
              (QStringList{u"first five"_s, u"first ab"_s, u"first null"_s, u"second seven"_s}));
    EXPECT_EQ(TkvtDataListJoiner::Union(&first, &second, u"K"_s, TUnionType::utUnionAll)->Count(), 7);
    // The rows come from the second table, limited to keys that the first one has.
    EXPECT_EQ(texts(TkvtDataListJoiner::Intersect(&first, &second, u"k"_s)),
              (QStringList{u"second five"_s, u"second empty"_s}));
    // The null row is missing here because its key equals the empty text in the second table.
    EXPECT_EQ(texts(TkvtDataListJoiner::Except_(&first, &second, u"K"_s)), (QStringList{u"first ab"_s}));
    EXPECT_EQ(TkvtDataListJoiner::Union(&first, &second, u"K"_s, TUnionType::utUnion)->GetAllFieldNames(),
              (QStringList{u"k"_s, u"v"_s, u"w"_s}));

    TkvtDataList *all[] = {&first, nullptr, &second, &first};
    // Null entries are passed over and a table listed twice is copied twice: 3 + 4 + 3 = 10.
    EXPECT_EQ(TkvtDataListJoiner::UnionAll(all)->Count(), 10);
}

TEST(JoinerTextTests, PrepareWhereExpression)
{
    const struct {
        const char *Name;
        QString Text, Left, Right, Expected;
    } cases[] = {
        {"both aliases", u"L.QTY > 2 AND R.PRICE < 10"_s, u"L"_s, u"R"_s, u"QTY > 2 AND R_PRICE < 10"_s},
        {"case-insensitive alias", u"l.qty=r.qty"_s, u"L"_s, u"R"_s, u"qty=R_qty"_s},
        {"other words stay", u"X.A = 2.5 and R.B"_s, u"L"_s, u"R"_s, u"X.A = 2.5 and R_B"_s},
        {"cyrillic words", u"Л.Цена > 0"_s, u"Л"_s, u"R"_s, u"Цена > 0"_s},
        {"longer word is no alias", u"RL.A"_s, u"L"_s, u"R"_s, u"RL.A"_s},
        {"no aliases", u"L.A"_s, QString(), QString(), u"L.A"_s},
        {"empty", QString(), u"L"_s, u"R"_s, QString()},
        {"right alias only", u"L.A + C.B"_s, QString(), u"C"_s, u"L.A + C_B"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TkvtDataListJoiner::PrepareWhereExpression(c.Text, c.Left, c.Right), c.Expected);
    }
    QString alias, field;
    // The split is at the first dot, and the blanks around both parts are trimmed, so later dots
    // stay in the field name.
    EXPECT_TRUE(TkvtDataListJoiner::ParseAliasedField(u" l . Name.x "_s, alias, field));
    EXPECT_EQ(alias, u"l"_s);
    EXPECT_EQ(field, u"Name.x"_s);
    EXPECT_FALSE(TkvtDataListJoiner::ParseAliasedField(u" NAME "_s, alias, field));
    // Without a dot the alias is cleared, so the "l" from the call before does not linger.
    EXPECT_EQ(alias, QString());
    EXPECT_EQ(field, u"NAME"_s);
}

TEST(JoinerTextTests, CopyFieldsWithAlias)
{
    TkvtDataList source;
    TkvtDataRecord *from = source.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {1, "a", 3});
    TkvtDataList target;
    TkvtDataRecord *to = target.Add();
    TkvtDataListJoiner::CopyFieldsWithAlias(from, to, u"S"_s, false, {u"qty"_s});
    // This variant prefixes every field it copies, clash or no clash. The exclusion list ignores
    // case: "qty" keeps QTY out.
    EXPECT_EQ(target.GetAllFieldNames(), (QStringList{u"s_id"_s, u"s_name"_s}));
    EXPECT_EQ(to->GetStr(u"S_NAME"_s), u"a"_s);

    TkvtDataList fast;
    TkvtDataRecord *into = fast.Add();
    QStringList existing = {u"name"_s};
    // The fast variant prefixes only names already in the existing list: NAME is there and becomes
    // s_name, QTY is not and stays bare.
    TkvtDataListJoiner::CopyFieldsWithAliasFast(from, into, u"S"_s, false, {u"ID"_s}, nullptr, &existing);
    EXPECT_EQ(fast.GetAllFieldNames(), (QStringList{u"s_name"_s, u"qty"_s}));
    // The call adds the new names to the caller's list at their sorted places, not at the end; qty
    // was copied after s_name but stands before it.
    EXPECT_EQ(existing, (QStringList{u"name"_s, u"qty"_s, u"s_name"_s}));
    const QStringList cached = {u"QTY"_s};
    // The cached list limits the copy to QTY. Since the call before put qty on the existing list,
    // the same field now clashes and gets the prefix.
    TkvtDataListJoiner::CopyFieldsWithAliasFast(from, into, u"S"_s, false, {}, &cached, &existing);
    EXPECT_EQ(into->GetInt(u"S_QTY"_s), 3);
}

} // namespace
