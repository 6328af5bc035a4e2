// The firm database's procedures as the clients call them, over the demo print shop. Each
// expectation comes from a plain query over the tables, never from the procedure under test.
#include "TestServer.h"

#include "Platform/Json/Json.Writer.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>

namespace DataServerTests {
namespace {

// The session is a function-local static, so it is built at the first call and the same one serves
// the tests that follow in this process. Rows that one test adds or changes can therefore be met
// by a later one, which is why the tests pick their data by query and read counts before they
// write. Each test checks IsOpen() first, so a failed start ends it before any query is made.
TFirmSession &Admin()
{
    static TFirmSession session;
    return session;
}

// Turns one column of a result into a list that can be compared with == in a single check, order
// included. The pointer from Find is used directly, so the column must be present in the rows
// under exactly this name. No rows give an empty list.
QList<qint64> Column(const Json::Value &rows, const char *name)
{
    QList<qint64> values;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        values << rows[i].Find(name)->AsInt64();
    return values;
}

// A null value becomes a null QString before AsString is reached, so a missing text shows up as a
// failed comparison with the expected one.
QString Text(const Json::Value &value)
{
    return value.IsNull() ? QString() : value.AsString();
}

// The day on which the demo added the most orders in work, as "yyyy-mm-dd".
QString BusyDay()
{
    // Grouping and the second sort key both refer to the first selected column, the date. When two
    // days have equally many orders the earlier one wins, so repeated calls agree as long as the
    // orders stay the same.
    const Json::Value rows = Admin().Rows(QStringLiteral(
        "SELECT FIRST 1 CAST(ADDED AS DATE) AS D FROM WO_ORDERS WHERE DELETED = FALSE AND STATUS_ID BETWEEN 5 AND 10 "
        "GROUP BY 1 ORDER BY COUNT(*) DESC, 1"));
    // Only the first ten characters are kept, which drops a time part if the date comes with one.
    // Without any order in work the day is an empty string.
    return rows.Count() == 1 ? rows[0].Find("D")->AsString().left(10) : QString();
}

// The journal's filters, as the client passes them.
struct TOrderFilter {
    // A null start or end leaves that side of the period open. A text may hold %DAY%, which
    // Substituted fills in before the call.
    Json::Value Start;
    Json::Value End;
    // The "no filter" value differs here: -1 stands for the orders in work, statuses 5 to 10,
    // while -2 selects the drafts, statuses 2 to 4. In the number fields below, -2 switches the
    // filter off, and PayType also knows -1 for orders with POSTPAY_FL set.
    int Status = -1;
    int Manager = -2;
    int PayType = -2;
    int PaySize = -2;
    int Warehouse = -2;
    int Tag = -2;
    int Delivery = -2;
    QString Search;
};

// Pairs a filter as the procedure receives it with the same selection written as plain SQL. The
// two sides are written independently, so a changed rule in the procedure has to be repeated by
// hand in Where.
struct TOrderFilterCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and made of
    // letters, digits and underscores, as GoogleTest demands of parameter names.
    const char *Name;
    TOrderFilter Filter;
    // The same selection as a condition on WO_ORDERS o joined with its customer cu and contact ct;
    // %DAY% stands for BusyDay().
    QString Where;
    // Set for cases whose point is that nothing is found. The test then demands an empty
    // expectation, where it otherwise demands a filled one.
    bool MatchesNone = false;
};

// Null has to pass through untouched, because it means an open period and turning it into text
// would make it a date value. Any other value is read as text and its marker replaced by the day.
Json::Value Substituted(const Json::Value &date, const QString &day)
{
    return date.IsNull() ? date : Json::Value(date.AsString().replace(QStringLiteral("%DAY%"), day));
}

// Builds the values for kPagedCall. They are bound by position: nine filters, then page and page
// size, then the search text, and the sort last. A change of the procedure's signature has to be
// made both here and in the placeholders of that call.
Json::Value PagedParams(const TOrderFilter &f, const QString &day, int page, int pageSize, const QString &sortField,
                        const QString &sortDir)
{
    return JsonArray({Substituted(f.Start, day), Substituted(f.End, day), f.Status, f.Manager, f.PayType, f.PaySize,
                      f.Warehouse, f.Tag, f.Delivery, page, pageSize, f.Search, sortField, sortDir});
}

// The fourteen placeholders match the fourteen values from PagedParams one to one.
const QString kPagedCall = QStringLiteral("SELECT * FROM PRC_GET_ORDER_IDS_PAGED(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// Gives the ids that a plain query finds for a condition, in the wanted order. The condition and
// the sort may use the aliases o, cu, ct, us and st. Left joins keep orders that lack a customer,
// contact, manager or status, and the brackets around the condition keep an OR inside it from
// undoing the DELETED check.
QList<qint64> ExpectedOrders(const QString &where, const QString &orderBy = QStringLiteral("o.ID"))
{
    // Both markers are filled by one arg call, in a single pass. A percent sign inside the
    // condition, as in a LIKE pattern, is thus not read as another marker.
    return Column(Admin().Rows(QStringLiteral(
                      "SELECT o.ID FROM WO_ORDERS o LEFT JOIN HB_CUSTOMERS cu ON cu.ID = o.CUSTOMER_ID "
                      "LEFT JOIN HB_CONTACTS ct ON ct.ID = o.CONTACT_ID LEFT JOIN HB_USERS us ON us.ID = o.MANAGER_ID "
                      "LEFT JOIN HB_ST_ORDERS_STATUSES st ON st.ID = o.STATUS_ID "
                      "WHERE o.DELETED = FALSE AND (%1) ORDER BY %2")
                      .arg(where, orderBy)),
                  "ID");
}

class OrderFilterTest : public ::testing::TestWithParam<TOrderFilterCase> {};

TEST_P(OrderFilterTest, PagedIdsAreTheMatchingOrders)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString day = BusyDay();
    // The parameter is const, so the marker is replaced in a copy of its condition.
    const QList<qint64> expected = ExpectedOrders(QString(GetParam().Where).replace(QStringLiteral("%DAY%"), day));
    // Checks the demo data before the procedure: if the plain query and the procedure both
    // returned nothing, the comparison would pass without having tested the filter.
    if (GetParam().MatchesNone)
        ASSERT_TRUE(expected.isEmpty());
    else
        ASSERT_FALSE(expected.isEmpty()) << "a case that matches nothing proves little";
    // One page of 1000 is asked for, so the whole selection arrives at once. The page count of 1
    // checked below holds only while a case matches no more than 1000 orders.
    const Json::Value rows =
        Admin().Rows(kPagedCall, PagedParams(GetParam().Filter, day, 1, 1000, QStringLiteral("ID"), QStringLiteral("ASC")));
    // A row is required even when nothing matches, since the totals travel in the rows themselves.
    ASSERT_GE(rows.Count(), 1);
    EXPECT_EQ(rows[0].Find("RTOTAL_COUNT")->AsInt64(), expected.size());
    EXPECT_EQ(rows[0].Find("RPAGE_COUNT")->AsInt64(), expected.isEmpty() ? 0 : 1);
    // An empty selection comes back as a single row whose RORDER_ID reads 0 and whose totals are
    // 0, not as an empty result. Callers have to treat the id 0 as "no order".
    if (expected.isEmpty())
        EXPECT_EQ(Column(rows, "RORDER_ID"), QList<qint64>{0});
    else
        EXPECT_EQ(Column(rows, "RORDER_ID"), expected);
}

// Starts from the defaults and lets the callback change some fields, so that a case in the table
// below can be written as one expression naming only what differs from the unfiltered journal.
TOrderFilter Filter(std::function<void(TOrderFilter &)> set)
{
    TOrderFilter filter;
    set(filter);
    return filter;
}

// A filter other than Status keeps the default range of statuses, so most conditions repeat 5 to
// 10. The payment sizes overlap: with a total of 1000, a payment of 400 passes 1 and 2, a payment
// of 1000 passes 2 and 3, and no payment passes 0. An end date includes its whole day, so equal
// start and end dates select that day. Search ignores letter case, also in Cyrillic, and quotes or
// SQL in it are plain text to look for.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderFilterTest,
    ::testing::Values(
        TOrderFilterCase{"InWork", {}, "o.STATUS_ID BETWEEN 5 AND 10"},
        TOrderFilterCase{"Drafts", Filter([](auto &f) { f.Status = -2; }), "o.STATUS_ID BETWEEN 2 AND 4"},
        TOrderFilterCase{"NotHandedOver", Filter([](auto &f) { f.Status = 0; }), "o.STATUS_ID BETWEEN 5 AND 9"},
        TOrderFilterCase{"OneStatus", Filter([](auto &f) { f.Status = 7; }), "o.STATUS_ID = 7"},
        TOrderFilterCase{"Manager", Filter([](auto &f) { f.Manager = 2; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.MANAGER_ID = 2"},
        TOrderFilterCase{"PostPayment", Filter([](auto &f) { f.Status = -2; f.PayType = -1; }) , "o.STATUS_ID BETWEEN 2 AND 4 AND o.POSTPAY_FL"},
        TOrderFilterCase{"PaymentType", Filter([](auto &f) { f.PayType = 3; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.PAYMENT_TYPE_ID = 3"},
        TOrderFilterCase{"Unpaid", Filter([](auto &f) { f.PaySize = 0; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.PAYMENT_SUM <= 0"},
        TOrderFilterCase{"PartlyPaid", Filter([](auto &f) { f.PaySize = 1; }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND o.PAYMENT_SUM > 0 AND o.PAYMENT_SUM < o.RETAIL_SUM"},
        TOrderFilterCase{"PaidAtAll", Filter([](auto &f) { f.PaySize = 2; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.PAYMENT_SUM > 0"},
        TOrderFilterCase{"FullyPaid", Filter([](auto &f) { f.PaySize = 3; }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND o.PAYMENT_SUM > 0 AND o.PAYMENT_SUM >= o.RETAIL_SUM"},
        TOrderFilterCase{"Warehouse", Filter([](auto &f) { f.Warehouse = 2; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.STORAGE_ID = 2"},
        TOrderFilterCase{"BadQuality", Filter([](auto &f) { f.Tag = 1; }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND EXISTS (SELECT 1 FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.BAD_QUALITY_FL)"},
        TOrderFilterCase{"Delivery", Filter([](auto &f) { f.Delivery = 2; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.DELIVERY_TYPE_ID = 2"},
        TOrderFilterCase{"OneWholeDay", Filter([](auto &f) { f.Start = "%DAY%"; f.End = "%DAY%"; }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND CAST(o.ADDED AS DATE) = '%DAY%'"},
        TOrderFilterCase{"FromADay", Filter([](auto &f) { f.Start = "%DAY%"; }), "o.STATUS_ID BETWEEN 5 AND 10 AND o.ADDED >= '%DAY%'"},
        TOrderFilterCase{"UpToADay", Filter([](auto &f) { f.End = "%DAY%"; }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND CAST(o.ADDED AS DATE) <= '%DAY%'"},
        TOrderFilterCase{"CustomerInOtherCase", Filter([](auto &f) { f.Search = QStringLiteral("автомир"); }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND cu.ORG_SHORT_NAME LIKE '%Автомир%'"},
        TOrderFilterCase{"QuoteInTheSearch", Filter([](auto &f) { f.Search = QStringLiteral("д'арт"); }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND cu.ORG_SHORT_NAME LIKE '%Д''Арт%'"},
        TOrderFilterCase{"ItemName", Filter([](auto &f) { f.Search = QStringLiteral("КРУЖКА"); }),
                         "o.STATUS_ID BETWEEN 5 AND 10 AND EXISTS (SELECT 1 FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.NAME LIKE 'Кружка%')"},
        TOrderFilterCase{"NothingMatches", Filter([](auto &f) { f.Search = QStringLiteral("такого текста нет ни в одном заказе"); }),
                         "1 = 0", true},
        TOrderFilterCase{"SqlInTheSearch", Filter([](auto &f) { f.Search = QStringLiteral("' OR 1=1 --"); }), "1 = 0", true}),
    [](const auto &info) { return info.param.Name; });

// An item's "changed" time moves with an edit of the item saved from an order tab.
TEST(ItemChangedTime, MovesWithAnEditOfTheItemSavedFromAnOrderTab)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The item must belong to an order that is not locked against recalculation, and neither may
    // the item be deleted. Sorting by ID makes the choice repeatable.
    const qint64 item = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 p.ID FROM WO_PRODUCTION p JOIN WO_ORDERS o ON o.ID = p.PARENT_ID "
        "WHERE p.DELETED = FALSE AND o.BLOCK_RECALC_FL = FALSE ORDER BY p.ID"));
    ASSERT_GT(item, 0);
    // The age is worked out inside the database from its own clock, so a difference between that
    // clock and the test machine's cannot disturb the limits below.
    const QString age = QStringLiteral("SELECT DATEDIFF(SECOND FROM DATI_MODIFIED TO CURRENT_TIMESTAMP) FROM WO_PRODUCTION WHERE ID = ?");
    // The time is first set three days back. Without that, an item touched moments ago would look
    // freshly changed whether or not the save moved its time. RETURNING makes the update yield a
    // row, and the count of 1 proves that it hit the item.
    ASSERT_EQ(Admin().Rows(QStringLiteral("UPDATE WO_PRODUCTION SET DATI_MODIFIED = DATEADD(-3 DAY TO CURRENT_TIMESTAMP) "
                                          "WHERE ID = ? RETURNING ID"), JsonArray({item})).Count(), 1);
    // Makes sure that the set-back time was really stored. Three days are 259200 seconds, and a
    // minute of slack leaves 259140 as the lower limit.
    EXPECT_GE(Admin().Number(age, JsonArray({item})), 3 * 86400 - 60);
    // A batch line holds the operation, the table, the row's id and the fields to set, parted by
    // bars and closed by CR LF. Here U updates just the comment, and DATI_MODIFIED is not among
    // the fields sent.
    const Json::Value rows = Admin().Rows(QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)"),
                                          JsonArray({QStringLiteral("U|WO_PRODUCTION|%1|COMMENT=правка\r\n").arg(item)}));
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_TRUE(rows[0].Find("O_RESULT")->AsString().startsWith(u"OK"));
    // The age drops from about three days to under a minute only if the save itself renewed the
    // time.
    EXPECT_LT(Admin().Number(age, JsonArray({item})), 60);
}

// The search finds an order by what it is made of at the moment: its customer's new name, its
// items' new names and its number; a removed item or order is no longer found.
TEST(OrderSearch, FollowsTheOrdersCustomerAndItems)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The tag makes the names of this run findable apart from the demo's and from those of earlier
    // runs. It takes the clock's milliseconds modulo 100000000, a value that repeats only after
    // some 28 hours. Each name adds its own last letter, so a hit tells which of the names was
    // found.
    const QString tag = QStringLiteral("Пф%1").arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
    // The id is given explicitly and lies between 900000000 and 900999999; the clock's part keeps
    // runs at different moments from asking for the same one.
    const qint64 customer = 900000000 + QDateTime::currentMSecsSinceEpoch() % 1000000;
    ASSERT_TRUE(Admin().Query(QStringLiteral("INSERT INTO HB_CUSTOMERS (ID, ORG_SHORT_NAME) VALUES (?, ?)"),
                              JsonArray({customer, QStringLiteral("Фирма %1а").arg(tag)})).Success());
    // Sends a batch and returns its answer. Anything other than exactly one row gives an empty
    // string, which then fails the checks for "OK" or for the number of parts.
    auto save = [](const QString &lines) {
        const Json::Value rows = Admin().Rows(QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)"), JsonArray({lines}));
        return rows.Count() == 1 ? rows[0].Find("O_RESULT")->AsString() : QString();
    };
    // Both rows are new, so they carry temporary negative ids, and the item names -1 as its parent
    // to hang below the order of the same batch. The order gets status 5 because the search below
    // runs with the default filter, which shows statuses 5 to 10 only.
    const QStringList reply = save(QStringLiteral("I|WO_ORDERS|-1|0|STATUS_ID=5;CUSTOMER_ID=%1\r\n"
                                                  "I|WO_PRODUCTION|-2|-1|NAME=Кружка %2б\r\n").arg(customer).arg(tag)).split(u'|');
    // The answer must split into five parts, since the fifth is read next: it lists which real id
    // each temporary one received.
    ASSERT_EQ(reply.size(), 5);
    qint64 order = 0, item = 0;
    // A pair that begins with "-1=" belongs to the order and the other one to the item. For
    // example "-1=501;-2=902" gives order 501 and item 902. An id that is missing or not a number
    // stays or becomes 0 and is caught by the two checks after the loop.
    for (const QString &pair : reply[4].split(u';'))
        (pair.startsWith(QStringLiteral("-1=")) ? order : item) = pair.section(u'=', 1).toLongLong();
    ASSERT_GT(order, 0);
    ASSERT_GT(item, 0);
    // Searches as the journal does, with no period and the default status, and returns the ids
    // found. It queries afresh at each call, so it sees the state after the step just made.
    auto found = [](const QString &search) {
        return Column(Admin().Rows(kPagedCall, PagedParams(Filter([&](auto &f) { f.Search = search; }), {}, 1, 1000,
                                                           QStringLiteral("ID"), QStringLiteral("ASC"))),
                      "RORDER_ID");
    };
    // The paged procedure answers an empty selection with one row of id 0, so "not found" is a
    // list holding 0 and not an empty list.
    const QList<qint64> none{0};
    // The case is changed on purpose: first word and tag in small letters, last letter as a
    // capital. The stored name has them the other way round.
    EXPECT_EQ(found(QStringLiteral("фирма %1А").arg(tag.toLower())), QList<qint64>{order});
    EXPECT_EQ(found(QStringLiteral("кружка %1б").arg(tag)), QList<qint64>{order});
    // Only membership is asked for here, because the digits of the number may also occur in the
    // texts of other orders.
    EXPECT_TRUE(found(QString::number(order)).contains(order));

    // The customer is renamed directly in its own table, without touching the order. The old name
    // must stop leading to the order and the new one must start to, so a search text stored with
    // the order would have to follow this change as well.
    ASSERT_TRUE(Admin().Query(QStringLiteral("UPDATE HB_CUSTOMERS SET ORG_SHORT_NAME = ? WHERE ID = ?"),
                              JsonArray({QStringLiteral("Фирма %1в").arg(tag), customer})).Success());
    EXPECT_EQ(found(tag + u'а'), none);
    EXPECT_EQ(found(tag + u'в'), QList<qint64>{order});

    // The item's name changes through the batch save this time, the way an order tab does it. The
    // old and the new ending are then both searched, as for the customer.
    EXPECT_TRUE(save(QStringLiteral("U|WO_PRODUCTION|%1|NAME=Блокнот %2г\r\n").arg(item).arg(tag)).startsWith(u"OK"));
    EXPECT_EQ(found(tag + u'б'), none);
    EXPECT_EQ(found(tag + u'г'), QList<qint64>{order});
    // After the removal the item's last name must find nothing, although the order itself still
    // exists and is still found by its customer.
    EXPECT_TRUE(save(QStringLiteral("D|WO_PRODUCTION|%1\r\n").arg(item)).startsWith(u"OK"));
    EXPECT_EQ(found(tag + u'г'), none);

    // The customer's current name did find the order a few steps earlier, so an empty answer now
    // can only come from the order's removal.
    EXPECT_TRUE(save(QStringLiteral("D|WO_ORDERS|%1\r\n").arg(order)).startsWith(u"OK"));
    EXPECT_EQ(found(tag + u'в'), none);
}

// Field and Direction are what the client passes, while OrderBy is the same order written out for
// ExpectedOrders, using the aliases of its joins.
struct TSortCase {
    const char *Name;
    QString Field;
    QString Direction;
    QString OrderBy;
};

class OrderSortTest : public ::testing::TestWithParam<TSortCase> {};

// The journal's pages and the orders of a page come in the same order: a white-listed field,
// else the newest change first.
TEST_P(OrderSortTest, PagesAndOrdersFollowTheSort)
{
    ASSERT_TRUE(Admin().IsOpen());
    // Counted before any call and compared at the end, because some cases put a DELETE or DROP
    // into the sort arguments. The number of orders has to come out unchanged.
    const qint64 orderCount = Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS"));
    const QList<qint64> expected = ExpectedOrders(QStringLiteral("o.STATUS_ID BETWEEN 5 AND 10"), GetParam().OrderBy);
    // More than 20 orders make sure that the second page of seven, positions 8 to 14, is a full
    // one.
    ASSERT_GT(expected.size(), 20);
    const Json::Value all = Admin().Rows(kPagedCall, PagedParams({}, {}, 1, 1000, GetParam().Field, GetParam().Direction));
    EXPECT_EQ(Column(all, "RORDER_ID"), expected);

    // Page numbers start at 1, so page 2 of size 7 skips the first seven ids. This must be a slice
    // of the same order that the single large page showed.
    const Json::Value page = Admin().Rows(kPagedCall, PagedParams({}, {}, 2, 7, GetParam().Field, GetParam().Direction));
    EXPECT_EQ(Column(page, "RORDER_ID"), expected.mid(7, 7));
    // The page count is rounded up in whole numbers: 21 orders give 27 / 7 = 3 pages, 22 give 28 /
    // 7 = 4.
    EXPECT_EQ(page[0].Find("RPAGE_COUNT")->AsInt64(), (expected.size() + 6) / 7);

    QStringList ids;
    for (qint64 id : expected.mid(0, 30))
        ids << QString::number(id);
    // The ids are handed over in reverse. If the procedure merely kept the order of the list, the
    // result would come out backwards and the comparison would fail.
    std::reverse(ids.begin(), ids.end());
    const Json::Value orders = Admin().Rows(QStringLiteral("SELECT * FROM PRC_GET_BY_IDS_ORDERS(?, ?, ?)"),
                                            JsonArray({ids.join(u','), GetParam().Field, GetParam().Direction}));
    EXPECT_EQ(Column(orders, "ID"), expected.mid(0, 30));
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS")), orderCount);
}

// ID breaks ties in the same direction as the field, so the order is complete and pages cannot
// overlap. Empty values come last in both directions. A field that is not on the list drops the
// requested direction as well: "NO_SUCH_FIELD" with ASC still sorts by DATI_MODIFIED descending. A
// known field with a direction that is not plain ASC, such as "ASC;DROP X", sorts descending.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderSortTest,
    ::testing::Values(
        TSortCase{"IdAscending", "ID", "ASC", "o.ID ASC"},
        TSortCase{"SumDescending", "RETAIL_SUM", "desc", "o.RETAIL_SUM DESC NULLS LAST, o.ID DESC"},
        TSortCase{"Customer", "CUSTOMER", "ASC", "cu.ORG_SHORT_NAME ASC NULLS LAST, o.ID ASC"},
        TSortCase{"Manager", "MANAGER", "DESC", "us.NAME DESC NULLS LAST, o.ID DESC"},
        TSortCase{"Status", "STATUS", "ASC", "st.NAME ASC NULLS LAST, o.ID ASC"},
        TSortCase{"Delivery", "DELIVERY_DATI", "ASC", "o.DELIVERY_DATI ASC NULLS LAST, o.ID ASC"},
        TSortCase{"UnknownField", "NO_SUCH_FIELD", "ASC", "o.DATI_MODIFIED DESC NULLS LAST, o.ID DESC"},
        TSortCase{"SqlAsField", "ID; DELETE FROM WO_ORDERS", "ASC", "o.DATI_MODIFIED DESC NULLS LAST, o.ID DESC"},
        TSortCase{"SqlAsDirection", "ID", "ASC;DROP X", "o.ID DESC"},
        TSortCase{"NoSort", "", "", "o.DATI_MODIFIED DESC NULLS LAST, o.ID DESC"}),
    [](const auto &info) { return info.param.Name; });

TEST(OrdersByIds, GiveEveryOrderColumnAndTheNamesTheJournalShows)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The list is unsorted, has a blank and names 5 twice. The answer must hold each order once,
    // sorted by the field asked for and not by the list.
    const Json::Value rows = Admin().Rows(QStringLiteral("SELECT * FROM PRC_GET_BY_IDS_ORDERS('5, 3,5', 'ID', 'ASC')"));
    ASSERT_EQ(Column(rows, "ID"), (QList<qint64>{3, 5}));
    // The column names come from Firebird's own system table, so a column added to WO_ORDERS later
    // is demanded from the procedure without a change here. TRIM takes off the padding with which
    // Firebird stores these names.
    const Json::Value columns = Admin().Rows(QStringLiteral(
        "SELECT TRIM(RDB$FIELD_NAME) AS NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'WO_ORDERS' "
        "AND RDB$VIEW_CONTEXT IS NULL ORDER BY RDB$FIELD_POSITION"));
    // Guards the loop below, which would pass without a single check if the system table gave no
    // names.
    ASSERT_GT(columns.Count(), 30);
    for (qsizetype i = 0; i < columns.Count(); ++i)
        EXPECT_TRUE(rows[0].Contains(columns[i].Find("NAME")->AsString())) << columns[i].Find("NAME")->AsString().toStdString();
    const Json::Value names = Admin().Rows(QStringLiteral(
        "SELECT st.NAME AS STATUS, cu.ORG_SHORT_NAME AS CUSTOMER, ct.FULLNAME AS CONTACT, us.NAME AS MANAGER, "
        "wh.NAME AS STORAGE, o.RETAIL_SUM FROM WO_ORDERS o "
        "LEFT JOIN HB_ST_ORDERS_STATUSES st ON st.ID = o.STATUS_ID LEFT JOIN HB_CUSTOMERS cu ON cu.ID = o.CUSTOMER_ID "
        "LEFT JOIN HB_CONTACTS ct ON ct.ID = o.CONTACT_ID LEFT JOIN HB_USERS us ON us.ID = o.MANAGER_ID "
        "LEFT JOIN HB_WAREHOUSES wh ON wh.ID = o.STORAGE_ID WHERE o.ID IN (3, 5) ORDER BY o.ID"));
    ASSERT_EQ(names.Count(), 2);
    // Both results are sorted by ID and hold orders 3 and 5, so row i is the same order in each.
    for (qsizetype i = 0; i < 2; ++i) {
        for (const char *name : {"STATUS", "CUSTOMER", "CONTACT", "MANAGER", "STORAGE", "RETAIL_SUM"}) {
            // The values are compared as written JSON, which tells a null, a number and a text
            // apart and works for names and the sum alike.
            EXPECT_EQ(Json::Write(*rows[i].Find(name)), Json::Write(*names[i].Find(name))) << name;
            // Two nulls would count as equal, so the demo's orders 3 and 5 must really have each
            // of these values.
            EXPECT_FALSE(names[i].Find(name)->IsNull()) << name;
        }
    }
}

// A case either lists the ids that must be found or is marked as refused; for a refused one Found
// is not looked at.
struct TIdListCase {
    const char *Name;
    QString Ids;
    QList<qint64> Found;
    bool Refused = false;
};

class OrderIdListTest : public ::testing::TestWithParam<TIdListCase> {};

TEST_P(OrderIdListTest, OnlyIntegerListsSelectOrders)
{
    ASSERT_TRUE(Admin().IsOpen());
    // Query is used here and not Rows, because the whole response is needed: some cases expect an
    // error and check its text.
    const TResponse response = Admin().Query(QStringLiteral("SELECT ID FROM PRC_GET_BY_IDS_ORDERS(?, 'ID', 'ASC')"),
                                             JsonArray({GetParam().Ids}));
    if (GetParam().Refused) {
        EXPECT_FALSE(response.Success());
        EXPECT_TRUE(response.Error().contains(u"Список идентификаторов содержит не число")) << response.Error().toStdString();
        // A refused call has no rows to compare, so the test ends here.
        return;
    }
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    EXPECT_EQ(Column(*response.Json().Find("data"), "ID"), GetParam().Found);
}

// A list of whole numbers is accepted even if no order has them, so "999999,-5,0" gives no rows
// and no error, and so does an empty list. An empty entry between commas is an error, as are a
// fraction, a bracketed condition and an eleven-digit number, which is beyond the 32-bit range.
// One bad entry refuses the whole list, even when valid ids stand beside it.
INSTANTIATE_TEST_SUITE_P(Cases, OrderIdListTest,
                         ::testing::Values(TIdListCase{"Spaces", " 2 ,1 ", {1, 2}},
                                           TIdListCase{"UnknownIds", "999999,-5,0", {}},
                                           TIdListCase{"Empty", "", {}},
                                           TIdListCase{"Condition", "1) OR (1=1", {}, true},
                                           TIdListCase{"Subselect", "1,(SELECT MAX(ID) FROM WO_ORDERS)", {}, true},
                                           TIdListCase{"Fraction", "1.5", {}, true},
                                           TIdListCase{"TooLong", "12345678901", {}, true},
                                           TIdListCase{"EmptyItem", "1,,2", {}, true}),
                         [](const auto &info) { return info.param.Name; });

const QString kAuditCall = QStringLiteral("SELECT * FROM PRC_GET_AU_ORDERS(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// Fills the twelve placeholders of kAuditCall. The period is led by the first row and the number
// of rows, not by a page and its size as in the paged call. The six values of -2 leave the filters
// between status and search switched off.
Json::Value AuditParams(int first, int count, const Json::Value &start, const Json::Value &end, int status, const QString &search)
{
    return JsonArray({first, count, start, end, status, -2, -2, -2, -2, -2, -2, search});
}

// The end date of the audit journal's period covers its whole day.
TEST(AuditOrders, ThePeriodCoversBothWholeDays)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QString day = BusyDay();
    const QList<qint64> expected =
        ExpectedOrders(QStringLiteral("o.STATUS_ID BETWEEN 5 AND 10 AND CAST(o.ADDED AS DATE) = '%1'").arg(day),
                       QStringLiteral("o.ADDED DESC, o.ID DESC"));
    ASSERT_FALSE(expected.isEmpty());
    // Checks that the demo data can tell the two readings of the end date apart. If the day's
    // orders all stood at midnight, a period ending at the very start of the day would find them
    // too and the test would prove nothing.
    EXPECT_GT(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE CAST(ADDED AS DATE) = ? AND ADDED > ?"),
                             JsonArray({day, day})),
              0)
        << "the day's orders carry times of day";
    // The same day is passed as start and end, so the result is empty or too short unless the end
    // reaches to the last moment of that day.
    EXPECT_EQ(Column(Admin().Rows(kAuditCall, AuditParams(1, 1000, day, day, -1, {})), "ID"), expected);
}

TEST(AuditOrders, RowsComeNewestFirstFromTheFirstRowAsked)
{
    ASSERT_TRUE(Admin().IsOpen());
    const QList<qint64> expected = ExpectedOrders(QStringLiteral("o.STATUS_ID BETWEEN 2 AND 4"), QStringLiteral("o.ADDED DESC, o.ID DESC"));
    // More than ten drafts make sure that rows 4 to 8, asked for next, exist.
    ASSERT_GT(expected.size(), 10);
    // The first row counts from 1: asking for 5 rows from row 4 gives the list positions 3 to 7
    // counted from 0, hence mid(3, 5).
    EXPECT_EQ(Column(Admin().Rows(kAuditCall, AuditParams(4, 5, {}, {}, -2, {})), "ID"), expected.mid(3, 5));
    // A count of 0 means no rows; it does not lift the limit.
    EXPECT_TRUE(Admin().Rows(kAuditCall, AuditParams(1, 0, {}, {}, -2, {})).Count() == 0);
    // The search is written in small letters and holds an apostrophe, which the plain query has to
    // double inside its SQL text while the procedure gets it as a bound value.
    EXPECT_EQ(Column(Admin().Rows(kAuditCall, AuditParams(1, 1000, {}, {}, -2, QStringLiteral("д'арт"))), "ID"),
              ExpectedOrders(QStringLiteral("o.STATUS_ID BETWEEN 2 AND 4 AND cu.ORG_SHORT_NAME LIKE '%Д''Арт%'"),
                             QStringLiteral("o.ADDED DESC, o.ID DESC")));
}

TEST(AuditOrders, ARowCarriesTheTextsTheJournalShows)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The order needs at least two different item names, otherwise the separator between them
    // would not appear in the text checked below. Status 7 lets the audit call that follows narrow
    // its rows to the same status.
    const qint64 id = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 o.ID FROM WO_ORDERS o WHERE o.STATUS_ID = 7 AND o.DELETED = FALSE "
        "AND (SELECT COUNT(DISTINCT NAME) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) > 1 ORDER BY o.ID"));
    ASSERT_GT(id, 0);
    const Json::Value rows = Admin().Rows(kAuditCall, AuditParams(1, 1000, {}, {}, 7, {}));
    const Json::Value *row = nullptr;
    // Keeps the pointer to the matching row and otherwise leaves it as it was. It points into
    // rows, which therefore has to live as long as it is used.
    for (qsizetype i = 0; i < rows.Count(); ++i)
        row = rows[i].Find("ID")->AsInt64() == id ? &rows[i] : row;
    ASSERT_NE(row, nullptr);
    // The expected text is made of the names of the items that are not deleted, each once, trimmed
    // and in alphabetical order.
    const Json::Value names = Admin().Rows(
        QStringLiteral("SELECT DISTINCT TRIM(NAME) AS NAME FROM WO_PRODUCTION WHERE PARENT_ID = ? AND DELETED = FALSE ORDER BY 1"),
        JsonArray({id}));
    QStringList content;
    for (qsizetype i = 0; i < names.Count(); ++i)
        content << names[i].Find("NAME")->AsString();
    EXPECT_EQ(row->Find("CONTENT_LKP")->AsString(), content.join(QStringLiteral(" | ")));
    EXPECT_EQ(row->Find("ITEMS_COUNT")->AsInt64(),
              Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ?"), JsonArray({id})));
    // Inner joins are used here, so an order without a status, customer, manager or own company
    // gives no row and stops the test at the count, before empty names could be compared.
    const Json::Value joined = Admin().Rows(QStringLiteral(
        "SELECT st.NAME AS S, cu.ORG_SHORT_NAME AS C, us.NAME AS M, oc.NAME AS O FROM WO_ORDERS o "
        "JOIN HB_ST_ORDERS_STATUSES st ON st.ID = o.STATUS_ID JOIN HB_CUSTOMERS cu ON cu.ID = o.CUSTOMER_ID "
        "JOIN HB_USERS us ON us.ID = o.MANAGER_ID JOIN HB_OUR_COMPANIES oc ON oc.ID = o.OUR_COMPANY_ID WHERE o.ID = ?"),
        JsonArray({id}));
    ASSERT_EQ(joined.Count(), 1);
    EXPECT_EQ(row->Find("STATUS_LKP")->AsString(), joined[0].Find("S")->AsString());
    EXPECT_EQ(row->Find("CUSTOMER_LKP")->AsString(), joined[0].Find("C")->AsString());
    EXPECT_EQ(row->Find("MANAGER_LKP")->AsString(), joined[0].Find("M")->AsString());
    EXPECT_EQ(row->Find("OUR_COMPANY_NAME")->AsString(), joined[0].Find("O")->AsString());
}

// The filter number is what the client passes; Statuses is put as it stands into an SQL IN list,
// so it has to be a comma-separated list of numbers.
struct TTaskFilterCase {
    const char *Name;
    int Filter;
    // The task statuses that pass.
    QString Statuses;
};

class TaskFilterTest : public ::testing::TestWithParam<TTaskFilterCase> {};

// One row per item in which the performer has a passing task, with the lowest passing status.
TEST_P(TaskFilterTest, ListsTheItemsOfThePerformersPassingTasks)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The performer with the most assignments gives the filters the best chance of a match; on a
    // tie the lowest id is taken.
    const qint64 performer = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 PERFORMER_ID FROM WO_PRODUCTION_COMP_PERFO GROUP BY 1 ORDER BY COUNT(*) DESC, 1"));
    ASSERT_GT(performer, 0);
    // An assignment points to one of three tables, told by TABLE_ID: 2 to the component itself, 1
    // and 3 to the works in its PREPR and POSTP tables. The works lead to the item through their
    // component, so the three branches all yield an item id and a status. Grouping then leaves one
    // row per item with the lowest status that passed the filter.
    const Json::Value expected = Admin().Rows(QStringLiteral(
        "SELECT t.ITEM_ID AS ID, MIN(t.STATUS_ID) AS STATUS_ID FROM ("
        "  SELECT c.PARENT_ID AS ITEM_ID, c.STATUS_ID FROM WO_PRODUCTION_COMP_PERFO f "
        "    JOIN WO_PRODUCTION_COMP c ON c.ID = f.PARENT_ID_COMP WHERE f.TABLE_ID = 2 AND f.PERFORMER_ID = :P "
        "  UNION ALL SELECT c.PARENT_ID, w.STATUS_ID FROM WO_PRODUCTION_COMP_PERFO f "
        "    JOIN WO_PRODUCTION_COMP_PREPR w ON w.ID = f.PARENT_ID_PREPR JOIN WO_PRODUCTION_COMP c ON c.ID = w.PARENT_ID "
        "    WHERE f.TABLE_ID = 1 AND f.PERFORMER_ID = :P "
        "  UNION ALL SELECT c.PARENT_ID, w.STATUS_ID FROM WO_PRODUCTION_COMP_PERFO f "
        "    JOIN WO_PRODUCTION_COMP_POSTP w ON w.ID = f.PARENT_ID_POSTP JOIN WO_PRODUCTION_COMP c ON c.ID = w.PARENT_ID "
        "    WHERE f.TABLE_ID = 3 AND f.PERFORMER_ID = :P) t "
        "JOIN WO_PRODUCTION p ON p.ID = t.ITEM_ID JOIN WO_ORDERS o ON o.ID = p.PARENT_ID "
        "WHERE t.STATUS_ID IN (%1) AND o.DELETED = FALSE AND p.DELETED = FALSE "
        // An issued order is listed only among the closed tasks.
        "AND (COALESCE(o.STATUS_ID, 0) <> 10 OR %2 = 1) GROUP BY t.ITEM_ID ORDER BY 1")
                                                   .arg(GetParam().Statuses)
                                                   .arg(GetParam().Filter)
                                                   .replace(QStringLiteral(":P"), QString::number(performer)));
    ASSERT_GT(expected.Count(), 0);
    // Sorted by ID like the expected rows, so the two columns can be compared position by
    // position. The status is renamed to match the plain query's column.
    Json::Value rows = Admin().Rows(QStringLiteral("SELECT ID, PROD_STATUS_ID AS STATUS_ID, ORDER_REF, ORDER_ID FROM "
                                                   "PRC_GET_TASKS_ITEMS(?, ?) ORDER BY ID"),
                                    JsonArray({performer, GetParam().Filter}));
    EXPECT_EQ(Column(rows, "ID"), Column(expected, "ID"));
    EXPECT_EQ(Column(rows, "STATUS_ID"), Column(expected, "STATUS_ID"));
    // The checks above let the test run on after a mismatch, so the result may be empty here and
    // its first row must not be read blindly.
    if (rows.Count() > 0)
        EXPECT_EQ(rows[0].Find("ORDER_REF")->AsString(), QStringLiteral("№ %1").arg(rows[0].Find("ORDER_ID")->AsInt64()));
}

// The groups overlap, and status 5 is in both InWork and Closed. An item with tasks in statuses 3
// and 5 shows 3 under InWork and 5 under Closed, since the lowest status is taken only among those
// that pass. Status 2 is seen under All alone.
INSTANTIATE_TEST_SUITE_P(Cases, TaskFilterTest,
                         ::testing::Values(TTaskFilterCase{"All", -2, "1, 2, 3, 4, 5, 6"}, TTaskFilterCase{"InWork", -1, "1, 3, 4, 5"},
                                           TTaskFilterCase{"Closed", 1, "5, 6"}, TTaskFilterCase{"OnAgreement", 2, "4"},
                                           TTaskFilterCase{"Postponed", 3, "3"}),
                         [](const auto &info) { return info.param.Name; });

// The rows below an item, a template or a work, counted per table.
QList<qint64> ChildCounts(const QString &prefix, qint64 id)
{
    // The prefix selects the family of tables, WO_PRODUCTION for items of orders or HB_PRODUCTION
    // for templates. The six counts come in a fixed order, so the lists of a source and its copy
    // can be compared directly.
    QList<qint64> counts;
    const QString comps = QStringLiteral("(SELECT ID FROM %1_COMP WHERE PARENT_ID = %2)").arg(prefix).arg(id);
    counts << Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1_FORM WHERE PARENT_ID = %2").arg(prefix).arg(id))
           << Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1_COMP WHERE PARENT_ID = %2").arg(prefix).arg(id));
    // The rows of these four tables hang below a component and not below the item, so they are
    // reached through the ids of its components. Without components the subquery is empty and the
    // counts are 0.
    for (const char *table : {"_COMP_MAT", "_COMP_PREPR", "_COMP_POSTP", "_COMP_SUBCO"})
        counts << Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1%2 WHERE PARENT_ID IN %3").arg(prefix, table, comps));
    return counts;
}

TEST(CloneItems, CopiesTheItemsWithEverythingBelowIntoTheNextIndexes)
{
    ASSERT_TRUE(Admin().IsOpen());
    // Each source has several components and at least one work in the POSTP table, so a copy that
    // stopped at the first component or left out the works would show different counts.
    const Json::Value sources = Admin().Rows(QStringLiteral(
        "SELECT FIRST 2 p.ID FROM WO_PRODUCTION p WHERE (SELECT COUNT(*) FROM WO_PRODUCTION_COMP c WHERE c.PARENT_ID = p.ID) > 1 "
        "AND EXISTS (SELECT 1 FROM WO_PRODUCTION_COMP c JOIN WO_PRODUCTION_COMP_POSTP w ON w.PARENT_ID = c.ID WHERE c.PARENT_ID = p.ID) "
        "ORDER BY p.ID"));
    ASSERT_EQ(sources.Count(), 2);
    const qint64 target = Admin().Number(QStringLiteral("SELECT FIRST 1 ID FROM WO_ORDERS WHERE DELETED = FALSE AND STATUS_ID = 3 ORDER BY ID"));
    // Read before the cloning, as the indexes of the copies and the final counter are both worked
    // out from this value.
    const qint64 counter = Admin().Number(QStringLiteral("SELECT PROD_COUNTER FROM WO_ORDERS WHERE ID = ?"), JsonArray({target}));
    const QList<qint64> sourceIds = Column(sources, "ID");
    // The third id belongs to no item. It must be passed over without an error, leaving a result
    // row for each of the two real sources in the order of the list.
    const Json::Value copies = Admin().Rows(QStringLiteral("SELECT * FROM PRC_CLONE_ITEMS(?, ?)"),
                                            JsonArray({target, QStringLiteral("%1,%2,999999").arg(sourceIds[0]).arg(sourceIds[1])}));
    ASSERT_EQ(Column(copies, "O_SOURCE_ID"), sourceIds);
    for (qsizetype i = 0; i < copies.Count(); ++i) {
        const qint64 copy = copies[i].Find("O_NEW_ID")->AsInt64();
        EXPECT_EQ(ChildCounts(QStringLiteral("WO_PRODUCTION"), copy), ChildCounts(QStringLiteral("WO_PRODUCTION"), sourceIds[i]));
        // Sorting by ID puts the source first and its copy second, because the copy was inserted
        // later and got the higher id.
        const Json::Value row = Admin().Rows(QStringLiteral("SELECT PARENT_ID, INTERNAL_INDEX, NAME, RET_TOTAL_COST FROM WO_PRODUCTION WHERE ID IN (?, ?) ORDER BY ID"),
                                             JsonArray({sourceIds[i], copy}));
        ASSERT_EQ(row.Count(), 2);
        EXPECT_EQ(row[1].Find("PARENT_ID")->AsInt64(), target);
        // The copies take the numbers after the order's counter: with a counter of 4 they get 5
        // and 6, and the counter ends at 6, as the check after the loop demands.
        EXPECT_EQ(row[1].Find("INTERNAL_INDEX")->AsInt64(), counter + 1 + i);
        EXPECT_EQ(row[1].Find("NAME")->AsString(), row[0].Find("NAME")->AsString());
        EXPECT_EQ(row[1].Find("RET_TOTAL_COST")->AsDouble(), row[0].Find("RET_TOTAL_COST")->AsDouble());
    }
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT PROD_COUNTER FROM WO_ORDERS WHERE ID = ?"), JsonArray({target})), counter + 2);
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_CLONE_ITEMS(?, '1')"), JsonArray({999999})).contains(u"не найден"));
    // Only commas separate the ids, so "1;2" is refused as not being a number.
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_CLONE_ITEMS(?, '1;2')"), JsonArray({target})).contains(u"не число"));
}

TEST(CloneTemplate, CopiesATemplateWithItsComponentsIntoAFolder)
{
    ASSERT_TRUE(Admin().IsOpen());
    // A template with several components is needed for the counts to show that more than the first
    // one was copied.
    const qint64 source = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 p.ID FROM HB_PRODUCTION p WHERE (SELECT COUNT(*) FROM HB_PRODUCTION_COMP c WHERE c.PARENT_ID = p.ID) > 1 ORDER BY p.ID"));
    const qint64 folder = Admin().Number(QStringLiteral("SELECT MAX(ID) FROM HB_PRODUCTION_FOLDERS"));
    ASSERT_GT(source, 0);
    const qint64 copy = Admin().Number(QStringLiteral("SELECT O_NEW_ID FROM PRC_CLONE_TEMPLATE(?, ?)"), JsonArray({source, folder}));
    ASSERT_GT(copy, source);
    EXPECT_EQ(ChildCounts(QStringLiteral("HB_PRODUCTION"), copy), ChildCounts(QStringLiteral("HB_PRODUCTION"), source));
    // The copy must lie in the folder asked for, whichever folder its source is in.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT PARENT_ID FROM HB_PRODUCTION WHERE ID = ?"), JsonArray({copy})), folder);
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_CLONE_TEMPLATE(?, ?)"), JsonArray({source, 999999})).contains(u"не найдена"));
}

// Links between a template's components, to an earlier component and to a later one, are links
// between the copies in the copy.
TEST(CloneTemplate, LinksTheCopiedComponentsToEachOthersCopies)
{
    ASSERT_TRUE(Admin().IsOpen());
    const qint64 source = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 p.ID FROM HB_PRODUCTION p WHERE (SELECT COUNT(*) FROM HB_PRODUCTION_COMP c WHERE c.PARENT_ID = p.ID) > 1 ORDER BY p.ID"));
    ASSERT_GT(source, 0);
    // A third component is added so that the template has links in both directions. The updates
    // that follow address the components by INTERNAL_INDEX, so the two it already has must be
    // numbered 1 and 2.
    const qint64 third = Admin().Number(QStringLiteral(
        "INSERT INTO HB_PRODUCTION_COMP (PARENT_ID, NAME, COMP_TYPE_ID, INTERNAL_INDEX) VALUES (?, 'Ламинация', 10, 3) RETURNING ID"),
        JsonArray({source}));
    // The first links forward to the new one, the new one back to the second.
    Admin().Rows(QStringLiteral("UPDATE HB_PRODUCTION_COMP SET PARENTCOMP_ID = ? WHERE PARENT_ID = ? AND INTERNAL_INDEX = 1"),
                 JsonArray({third, source}));
    Admin().Rows(QStringLiteral("UPDATE HB_PRODUCTION_COMP SET PARENTCOMP_ID = (SELECT ID FROM HB_PRODUCTION_COMP WHERE PARENT_ID = ? "
                                "AND INTERNAL_INDEX = 2) WHERE ID = ?"),
                 JsonArray({source, third}));
    const qint64 folder = Admin().Number(QStringLiteral("SELECT MAX(ID) FROM HB_PRODUCTION_FOLDERS"));
    const qint64 copy = Admin().Number(QStringLiteral("SELECT O_NEW_ID FROM PRC_CLONE_TEMPLATE(?, ?)"), JsonArray({source, folder}));
    // Writes the links as index pairs, which makes source and copy comparable although their ids
    // differ. The join accepts a linked component only within the same template, so a copy that
    // still pointed to a component of its source would show 0.
    const QString links = QStringLiteral(
        "SELECT LIST(c.INTERNAL_INDEX || '>' || COALESCE(l.INTERNAL_INDEX, 0), ',') FROM (SELECT * FROM HB_PRODUCTION_COMP "
        "WHERE PARENT_ID = ? ORDER BY INTERNAL_INDEX) c LEFT JOIN HB_PRODUCTION_COMP l ON l.ID = c.PARENTCOMP_ID AND l.PARENT_ID = c.PARENT_ID");
    EXPECT_EQ(Json::Write(Admin().Rows(links, JsonArray({source}))), Json::Write(Admin().Rows(links, JsonArray({copy}))));
    // The comparison before this would also pass if both sides were equally wrong, so the exact
    // text is demanded too: 1 leads forward to 3, 2 has no link and 3 leads back to 2.
    EXPECT_EQ(Admin().Rows(links, JsonArray({copy}))[0][0].AsString(), QStringLiteral("1>3,2>0,3>2"));
    // The template is shared with the other tests through the one session, so the added component
    // is removed and the links are set to 0 again. The links go as well because the first
    // component would otherwise point to a deleted row.
    Admin().Rows(QStringLiteral("DELETE FROM HB_PRODUCTION_COMP WHERE ID = ?"), JsonArray({third}));
    Admin().Rows(QStringLiteral("UPDATE HB_PRODUCTION_COMP SET PARENTCOMP_ID = 0 WHERE PARENT_ID = ?"), JsonArray({source}));
}

TEST(CloneAddWork, CopiesAWorkWithItsPricesIntoAFolder)
{
    ASSERT_TRUE(Admin().IsOpen());
    const qint64 source = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 w.ID FROM HB_ADDWORKS w WHERE (SELECT COUNT(*) FROM HB_ADDWORKS_PRICE x WHERE x.PARENT_ID = w.ID) > 1 ORDER BY w.ID"));
    const qint64 folder = Admin().Number(QStringLiteral("SELECT MIN(ID) FROM HB_ADDWORKS_FOLDERS"));
    ASSERT_GT(source, 0);
    const qint64 copy = Admin().Number(QStringLiteral("SELECT O_NEW_ID FROM PRC_CLONE_ADDWORK(?, ?)"), JsonArray({source, folder}));
    // Joins the price rows into one text in the order of their ids, so a missing row, a changed
    // price and a different order would each show up. Without prices the text is null, which
    // cannot equal that of the source, as it has more than one.
    const QString prices = QStringLiteral("SELECT LIST(LISTING || ':' || QUANTITY_ITEMS || ':' || RET_PRICE, ';') FROM ("
                                          "SELECT LISTING, QUANTITY_ITEMS, RET_PRICE FROM HB_ADDWORKS_PRICE WHERE PARENT_ID = ? ORDER BY ID)");
    const Json::Value sourcePrices = Admin().Rows(prices, JsonArray({source}));
    const Json::Value copyPrices = Admin().Rows(prices, JsonArray({copy}));
    ASSERT_EQ(copyPrices.Count(), 1);
    EXPECT_EQ(Json::Write(copyPrices), Json::Write(sourcePrices));
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_CLONE_ADDWORK(?, ?)"), JsonArray({999999, folder})).contains(u"не найдена"));
}

// An order that drops the kopecks of its lines (a cash or card one) is billed at its own sum: the
// last position gives them up. An order whose sum is a rouble or more below its lines (one not
// priced anew) is billed at its lines.
TEST(DocumentPositionProcedures, ABillAsksForTheSumOfAnOrderThatDropsItsKopecks)
{
    ASSERT_TRUE(Admin().IsOpen());
    // Two orders are needed because each case changes its order's sum and adds a bill to it. They
    // have no delivery, which would be a position of its own, and no earlier bill, and each has at
    // least two items that cost more than 5.
    const QList<qint64> orders = [] {
        QList<qint64> ids;
        const Json::Value rows = Admin().Rows(QStringLiteral(
            "SELECT FIRST 2 o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.BLOCK_RECALC_FL = FALSE AND o.DELIVERY_COST = 0 "
            "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) "
            "AND (SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE "
            "AND p.RET_TOTAL_COST > 5) > 1 ORDER BY o.ID DESC"));
        for (int i = 0; i < rows.Count(); ++i)
            ids << rows[i].Find("ID")->AsInt64();
        return ids;
    }();
    ASSERT_EQ(orders.size(), 2);
    // Below is how far the order's sum is put under its lines, and Cut tells whether the bill is
    // expected to follow the lowered sum.
    struct TCase {
        const char *What;
        double Below;
        bool Cut;
    } const cases[] = {{"kopecks dropped", 0.37, true}, {"a rouble below", 1.0, false}};
    for (int i = 0; i < 2; ++i) {
        const TCase &c = cases[i];
        SCOPED_TRACE(c.What);
        const qint64 order = orders[i];
        const double lines = Admin().Rows(QStringLiteral("SELECT SUM(RET_TOTAL_COST) AS S FROM WO_PRODUCTION "
                                                         "WHERE PARENT_ID = ? AND DELETED = FALSE"),
                                          JsonArray({order}))[0].Find("S")->AsDouble();
        // Rounding to two places removes the residue of binary fractions, so that lines of 1250.40
        // less 0.37 are stored as 1250.03.
        const double sum = std::round((lines - c.Below) * 100) / 100;
        // The order's sum has to be lowered before the bill's positions are made, since the
        // procedure compares the two at that moment.
        Admin().Rows(QStringLiteral("UPDATE WO_ORDERS SET RETAIL_SUM = ? WHERE ID = ? RETURNING ID"), JsonArray({sum, order}));
        const qint64 bill = Admin().Number(QStringLiteral(
            "INSERT INTO BK_DOCS_1_SCH (ORDER_ID, OUR_COMPANY_ID, VAT_VALUE_ID, STATUS_ID) VALUES (?, 1, 0, 1) RETURNING ID"),
            JsonArray({order}));
        ASSERT_EQ(Admin().Rows(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(1, ?)"), JsonArray({bill})).Count(), 1);
        // Each position is read beside the item it came from, in the order of creation, so that
        // the last row is the one that may have been lowered.
        const Json::Value positions = Admin().Rows(QStringLiteral(
            "SELECT i.QUANTITY, i.ITEM_PRICE, i.TOTAL_COST, p.RET_TOTAL_COST FROM BK_DOCS_1_SCH_ITEMS i "
            "JOIN WO_PRODUCTION p ON p.ID = i.PRODUCTION_ID WHERE i.PARENT_ID = ? ORDER BY i.ID"), JsonArray({bill}));
        ASSERT_GT(positions.Count(), 1);
        double billed = 0;
        for (int n = 0; n < positions.Count(); ++n) {
            const Json::Value &row = positions[n];
            const double total = row.Find("TOTAL_COST")->AsDouble();
            billed += total;
            const bool last = n == positions.Count() - 1;
            // The whole difference sits in the last position; the earlier ones keep their item's
            // cost to the kopeck. In the second case no position may differ at all.
            EXPECT_NEAR(total, row.Find("RET_TOTAL_COST")->AsDouble() - (last && c.Cut ? c.Below : 0), 1e-9) << n;
            // The unit price has to follow the lowered total, or quantity times price would no
            // longer give the position's cost.
            if (last && c.Cut)
                EXPECT_NEAR(row.Find("ITEM_PRICE")->AsDouble() * row.Find("QUANTITY")->AsDouble(), total, 1e-6);
        }
        const double asked = Admin().Rows(QStringLiteral("SELECT RETAIL_SUM FROM BK_DOCS_1_SCH WHERE ID = ?"),
                                          JsonArray({bill}))[0].Find("RETAIL_SUM")->AsDouble();
        // With lines of 1250.40 the first case asks for 1250.03. In the second the order says
        // 1249.40, but the bill still asks for 1250.40.
        EXPECT_NEAR(asked, c.Cut ? sum : lines, 1e-9);
        EXPECT_NEAR(billed, asked, 1e-6);
    }
}

// An order "o" whose total is its items and delivery: no kopecks of it are dropped.
const QString kKeepsItsKopecks = QStringLiteral(
    "ABS(o.RETAIL_SUM - COALESCE(o.DELIVERY_COST, 0) - (SELECT SUM(p.RET_TOTAL_COST) FROM WO_PRODUCTION p "
    "WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE)) < 0.005");

// A new bill takes its order's items once; an act takes the bill's positions; the headers get
// their sums, numbers and dates.
TEST(DocumentPositionProcedures, AreCreatedOnceFromTheSourceWithTheHeaderSums)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The order must keep its kopecks, as otherwise the last position would be lowered and the
    // bill would not equal the sum of the items. It has no delivery either, so positions and items
    // are equally many.
    const qint64 order = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.STATUS_ID = 6 AND o.DELIVERY_COST = 0 "
        "AND (SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) > 1 AND %1 ORDER BY o.ID").arg(kKeepsItsKopecks));
    ASSERT_GT(order, 0);
    // Only the order, company, VAT and status are given. The number, the dates, the sums and the
    // contractor must be filled in by the database, and the header is checked for them below.
    const qint64 bill = Admin().Number(QStringLiteral(
        "INSERT INTO BK_DOCS_1_SCH (ORDER_ID, OUR_COMPANY_ID, VAT_VALUE_ID, STATUS_ID) VALUES (?, 1, 6, 1) RETURNING ID"),
        JsonArray({order}));
    ASSERT_GT(bill, 0);
    const Json::Value made = Admin().Rows(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(1, ?)"), JsonArray({bill}));
    const qint64 items = Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ? AND DELETED = FALSE"),
                                        JsonArray({order}));
    ASSERT_EQ(made.Count(), 1);
    EXPECT_EQ(made[0].Find("O_RESULT")->AsString(), u"OK");
    EXPECT_EQ(made[0].Find("O_COUNT")->AsInt64(), items);
    const Json::Value header = Admin().Rows(QStringLiteral(
        "SELECT d.NUM, d.CREATED, d.ADDED, d.RETAIL_SUM, d.VAT_SUM, d.CONTRACTOR_ID, "
        "(SELECT SUM(RET_TOTAL_COST) FROM WO_PRODUCTION WHERE PARENT_ID = d.ORDER_ID) AS TOTAL, "
        "(SELECT CUSTOMER_ID FROM WO_ORDERS WHERE ID = d.ORDER_ID) AS CUSTOMER FROM BK_DOCS_1_SCH d WHERE d.ID = ?"),
        JsonArray({bill}));
    ASSERT_EQ(header.Count(), 1);
    EXPECT_GT(header[0].Find("NUM")->AsInt64(), 0);
    EXPECT_FALSE(header[0].Find("CREATED")->IsNull());
    EXPECT_FALSE(header[0].Find("ADDED")->IsNull());
    const double total = header[0].Find("TOTAL")->AsDouble();
    EXPECT_DOUBLE_EQ(header[0].Find("RETAIL_SUM")->AsDouble(), total);
    // The tax is contained in the price, not added to it: at 20 percent it is 20/120 of the total,
    // so 1200 holds 200. The result is rounded to kopecks.
    EXPECT_DOUBLE_EQ(header[0].Find("VAT_SUM")->AsDouble(), std::round(total * 20 / 120 * 100) / 100);
    EXPECT_EQ(header[0].Find("CONTRACTOR_ID")->AsInt64(), header[0].Find("CUSTOMER")->AsInt64());
    // A second call for the same bill has to fail and leave the positions alone, which the count
    // after it confirms.
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(1, ?)"), JsonArray({bill})).contains(u"уже созданы"));
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_1_SCH_ITEMS WHERE PARENT_ID = ?"), JsonArray({bill})), items);

    // The act names only the bill as its parent. Its order is not given, so the check of ORDER_ID
    // further down shows that it was taken over from the bill.
    const qint64 act = Admin().Number(QStringLiteral(
        "INSERT INTO BK_DOCS_2_ACT (PARENT_ID, OUR_COMPANY_ID, STATUS_ID) VALUES (?, 1, 1) RETURNING ID"), JsonArray({bill}));
    const Json::Value actMade = Admin().Rows(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(2, ?)"), JsonArray({act}));
    ASSERT_EQ(actMade.Count(), 1);
    EXPECT_EQ(actMade[0].Find("O_COUNT")->AsInt64(), items);
    // The table name is left open so that the same query reads the positions of both documents.
    // Equal texts mean equal names and costs in the same order.
    const QString positions = QStringLiteral("SELECT LIST(NAME || '=' || TOTAL_COST, ';') FROM (SELECT NAME, TOTAL_COST FROM %1 "
                                             "WHERE PARENT_ID = ? ORDER BY ID)");
    EXPECT_EQ(Json::Write(Admin().Rows(positions.arg(u"BK_DOCS_2_ACT_ITEMS"), JsonArray({act}))),
              Json::Write(Admin().Rows(positions.arg(u"BK_DOCS_1_SCH_ITEMS"), JsonArray({bill}))));
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT ORDER_ID FROM BK_DOCS_2_ACT WHERE ID = ?"), JsonArray({act})), order);
    EXPECT_DOUBLE_EQ(Admin().Rows(QStringLiteral("SELECT RETAIL_SUM FROM BK_DOCS_2_ACT WHERE ID = ?"), JsonArray({act}))[0]
                         .Find("RETAIL_SUM")->AsDouble(),
                     total);
    // Kind 9 does not exist, while 3 in the next call is a valid kind with an unknown document.
    // The two mistakes have to be told apart by their messages.
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(9, ?)"), JsonArray({act})).contains(u"Неизвестный вид"));
    EXPECT_TRUE(Admin().Refusal(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(3, 999999)")).contains(u"не найден"));
}

// A paid delivery is a position of the bill after the order's items, and of the act made from it.
TEST(DocumentPositionProcedures, ABillCarriesItsOrdersDeliveryAfterTheItems)
{
    ASSERT_TRUE(Admin().IsOpen());
    // The order needs a paid delivery, at least one item and no bill yet. Its total must also
    // match items plus delivery, so that no position is lowered for dropped kopecks.
    const qint64 order = Admin().Number(QStringLiteral(
        "SELECT FIRST 1 o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.DELIVERY_COST > 0 "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) "
        "AND EXISTS (SELECT 1 FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) AND %1 ORDER BY o.ID DESC")
        .arg(kKeepsItsKopecks));
    ASSERT_GT(order, 0);
    const Json::Value source = Admin().Rows(QStringLiteral(
        "SELECT o.DELIVERY_COST, (SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) AS ITEMS, "
        "(SELECT SUM(p.RET_TOTAL_COST) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) AS TOTAL "
        "FROM WO_ORDERS o WHERE o.ID = ?"), JsonArray({order}));
    ASSERT_EQ(source.Count(), 1);
    const double delivery = source[0].Find("DELIVERY_COST")->AsDouble();
    const qint64 items = source[0].Find("ITEMS")->AsInt64();
    // The expected total is built from the items and the delivery, not read from the order's own
    // sum.
    const double total = source[0].Find("TOTAL")->AsDouble() + delivery;
    const qint64 bill = Admin().Number(QStringLiteral(
        "INSERT INTO BK_DOCS_1_SCH (ORDER_ID, OUR_COMPANY_ID, VAT_VALUE_ID, STATUS_ID) VALUES (?, 1, 6, 1) RETURNING ID"),
        JsonArray({order}));
    const Json::Value made = Admin().Rows(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(1, ?)"), JsonArray({bill}));
    ASSERT_EQ(made.Count(), 1);
    EXPECT_EQ(made[0].Find("O_COUNT")->AsInt64(), items + 1);
    // The delivery is written after the items, so the position with the highest id has to be it.
    const Json::Value last = Admin().Rows(QStringLiteral(
        "SELECT FIRST 1 NAME, QUANTITY, UNITS, ITEM_PRICE, TOTAL_COST, VAT_COST, PRODUCTION_ID FROM BK_DOCS_1_SCH_ITEMS "
        "WHERE PARENT_ID = ? ORDER BY ID DESC"), JsonArray({bill}));
    ASSERT_EQ(last.Count(), 1);
    EXPECT_EQ(Text(*last[0].Find("NAME")).toStdString(), "Доставка");
    EXPECT_EQ(last[0].Find("QUANTITY")->AsInt64(), 1);
    EXPECT_EQ(Text(*last[0].Find("UNITS")).toStdString(), "шт.");
    EXPECT_DOUBLE_EQ(last[0].Find("ITEM_PRICE")->AsDouble(), delivery);
    EXPECT_DOUBLE_EQ(last[0].Find("TOTAL_COST")->AsDouble(), delivery);
    // The delivery is taxed like any other position, with the tax inside its price: 600 holds 100.
    EXPECT_DOUBLE_EQ(last[0].Find("VAT_COST")->AsDouble(), std::round(delivery * 20 / 120 * 100) / 100);
    EXPECT_EQ(last[0].Find("PRODUCTION_ID")->AsInt64(), 0) << "no item of the order";
    const Json::Value header =
        Admin().Rows(QStringLiteral("SELECT RETAIL_SUM, VAT_SUM FROM BK_DOCS_1_SCH WHERE ID = ?"), JsonArray({bill}));
    ASSERT_EQ(header.Count(), 1);
    // Half a kopeck is allowed, because both sides are sums of binary fractions.
    EXPECT_NEAR(header[0].Find("RETAIL_SUM")->AsDouble(), total, 0.005);
    EXPECT_NEAR(header[0].Find("VAT_SUM")->AsDouble(), std::round(total * 20 / 120 * 100) / 100, 0.005);

    const qint64 act = Admin().Number(QStringLiteral(
        "INSERT INTO BK_DOCS_2_ACT (PARENT_ID, OUR_COMPANY_ID, STATUS_ID) VALUES (?, 1, 1) RETURNING ID"), JsonArray({bill}));
    Admin().Rows(QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(2, ?)"), JsonArray({act}));
    // The act is made from the bill and must take over its delivery exactly once, neither losing
    // it nor adding it again from the order.
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_2_ACT_ITEMS WHERE PARENT_ID = ? AND NAME = 'Доставка'"),
                             JsonArray({act})),
              1);
    EXPECT_NEAR(Admin().Rows(QStringLiteral("SELECT RETAIL_SUM FROM BK_DOCS_2_ACT WHERE ID = ?"), JsonArray({act}))[0]
                    .Find("RETAIL_SUM")->AsDouble(),
                total, 0.005);
}

// Numbers count per kind and legal entity.
TEST(DocumentPositionProcedures, NumbersFollowOnPerKindAndCompany)
{
    ASSERT_TRUE(Admin().IsOpen());
    // COALESCE makes the highest number 0 for a company without documents of that kind, so the
    // first one is expected to get 1.
    const QString last = QStringLiteral("SELECT COALESCE(MAX(NUM), 0) FROM %1 WHERE OUR_COMPANY_ID = 2");
    const qint64 bills = Admin().Number(last.arg(u"BK_DOCS_1_SCH"));
    const qint64 acts = Admin().Number(last.arg(u"BK_DOCS_2_ACT"));
    // No number is passed, so RETURNING gives back the one that the database assigned during the
    // insert.
    const qint64 first = Admin().Number(QStringLiteral("INSERT INTO BK_DOCS_1_SCH (OUR_COMPANY_ID) VALUES (2) RETURNING NUM"));
    const qint64 second = Admin().Number(QStringLiteral("INSERT INTO BK_DOCS_1_SCH (OUR_COMPANY_ID) VALUES (2) RETURNING NUM"));
    const qint64 act = Admin().Number(QStringLiteral("INSERT INTO BK_DOCS_2_ACT (OUR_COMPANY_ID) VALUES (2) RETURNING NUM"));
    EXPECT_EQ(first, bills + 1);
    EXPECT_EQ(second, first + 1);
    // The two bills in between must not move the count of the acts. With last numbers of 7 for
    // bills and 3 for acts, the three inserts give 8, 9 and 4.
    EXPECT_EQ(act, acts + 1);
}

} // namespace
} // namespace DataServerTests
