// The two bundles over the demo print shop: each array as the equivalent plain query reads it.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.Bundles.h"
#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

// Posts requests to two bundle endpoints and checks each array in a successful reply against the
// rows that a plain SQL query returns for the same ids or dates. Requests and control queries go
// through one session shared by the tests, so both read the same database as the same user. Tables
// of array keys and SQL templates drive the comparisons, and a failure names the key it happened
// at. The refusal tests send one unacceptable value and look for the reason in the error text.
// Each test first asserts that the session is open, since nothing after that could work without
// it.
TFirmSession &Admin()
{
    // Built at the first call, not at program start, so registering the tests does not create a
    // session.
    static TFirmSession session;
    return session;
}

// The ids travel as one string, passed on exactly as given, which lets the refusal cases send
// lists that are not lists of integers.
TResponse OrderBundle(const QString &ids, const QString &direction)
{
    Json::Value body = Json::Value::Object();
    body.Add("orderIds", ids);
    body.Add("sortDir", direction);
    return Admin().Post("/api/order-bundle", std::move(body));
}

TResponse DocumentsBundle(const QString &start, const QString &end)
{
    Json::Value body = Json::Value::Object();
    body.Add("stDate", start);
    body.Add("endDate", end);
    // The period test compares the reply with queries that filter by date alone, so the -2 in
    // these three fields must not narrow the result.
    body.Add("statusId", -2);
    body.Add("managerId", -2);
    body.Add("ourCompId", -2);
    body.Add("search", "");
    return Admin().Post("/api/bkdocs-bundle", std::move(body));
}

// A query's rows as JSON text.
QByteArray RowsText(const QString &sql)
{
    // Comparing text makes row order count: the same rows in another order fail the test.
    return Json::Write(Admin().Rows(sql));
}

struct TBundlePart {
    const char *Key;
    // The rows of the array for the id list %1, ordered by ID in direction %2.
    const char *Sql;
};

// Takes the place of @ITEMS. It carries its own %1, so it has to be inserted before the id list is
// filled in.
constexpr char kItems[] = "SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID IN (%1)";
// Takes the place of @COMPONENTS and goes one level deeper: from orders to their production rows,
// then to the components of those rows.
constexpr char kComponents[] = "SELECT ID FROM WO_PRODUCTION_COMP WHERE PARENT_ID IN (SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID IN (%1))";

// Arrays are looked up by key, so the order here is free, but the number of entries must equal the
// number of arrays in the reply.
const TBundlePart kOrderParts[] = {
    {"production", "SELECT * FROM WO_PRODUCTION WHERE PARENT_ID IN (%1) ORDER BY ID %2"},
    {"components", "SELECT * FROM WO_PRODUCTION_COMP WHERE PARENT_ID IN (@ITEMS) ORDER BY ID %2"},
    {"formats", "SELECT * FROM WO_PRODUCTION_FORM WHERE PARENT_ID IN (@ITEMS) ORDER BY ID %2"},
    {"mat", "SELECT * FROM WO_PRODUCTION_COMP_MAT WHERE PARENT_ID IN (@COMPONENTS) ORDER BY ID %2"},
    {"subco", "SELECT * FROM WO_PRODUCTION_COMP_SUBCO WHERE PARENT_ID IN (@COMPONENTS) ORDER BY ID %2"},
    {"prepr", "SELECT * FROM WO_PRODUCTION_COMP_PREPR WHERE PARENT_ID IN (@COMPONENTS) ORDER BY ID %2"},
    {"postp", "SELECT * FROM WO_PRODUCTION_COMP_POSTP WHERE PARENT_ID IN (@COMPONENTS) ORDER BY ID %2"},
    {"messages", "SELECT * FROM WO_MESSAGES WHERE PARENT_ID IN (%1) ORDER BY ID %2"},
    {"payments", "SELECT * FROM WO_PAYMENTS WHERE PARENT_ID IN (%1) ORDER BY ID %2"},
};

struct TOrderBundleCase {
    const char *Name;
    const char *Direction;
};

class OrderBundleTest : public ::testing::TestWithParam<TOrderBundleCase> {};

// The nine arrays hold the rows below the given orders and nothing else, in the asked order.
TEST_P(OrderBundleTest, HoldsTheRowsBelowTheOrders)
{
    ASSERT_TRUE(Admin().IsOpen());
    // Orders with messages, payments, works and more than one item among them.
    const Json::Value picked = Admin().Rows(QStringLiteral(
        "SELECT FIRST 4 o.ID FROM WO_ORDERS o WHERE EXISTS (SELECT 1 FROM WO_MESSAGES m WHERE m.PARENT_ID = o.ID) "
        "AND EXISTS (SELECT 1 FROM WO_PAYMENTS p WHERE p.PARENT_ID = o.ID) "
        "AND (SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) > 1 ORDER BY o.ID"));
    // With fewer orders the comparison would cover less than intended, and with none the control
    // queries would end up with an empty IN list.
    ASSERT_EQ(picked.Count(), 4);
    QStringList ids;
    for (qsizetype i = 0; i < picked.Count(); ++i)
        ids << QString::number(picked[i].Find("ID")->AsInt64());
    // The control queries get the ids as "3,7" while the request sends "3 , 7", so the test also
    // shows that spaces around the commas are accepted.
    const QString idList = ids.join(u',');
    const TResponse response = OrderBundle(ids.join(QStringLiteral(" , ")), QString::fromLatin1(GetParam().Direction));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    const Json::Value reply = response.Json();
    const Json::Value *data = reply.Find("data");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->Count(), std::size(kOrderParts));
    // The expected order: "asc" counts as ASC, and an empty direction falls to DESC.
    const QString direction = QString::fromLatin1(GetParam().Direction).toUpper() == u"ASC" ? QStringLiteral("ASC")
                                                                                            : QStringLiteral("DESC");
    for (const TBundlePart &part : kOrderParts) {
        // Subselects go in first because they bring further %1 marks. For "mat" with ids 3,7
        // ascending, @COMPONENTS becomes the nested select, then its innermost list becomes (3,7)
        // and %2 becomes ASC.
        const QString sql = QString::fromLatin1(part.Sql)
                                .replace(QStringLiteral("@ITEMS"), QString::fromLatin1(kItems))
                                .replace(QStringLiteral("@COMPONENTS"), QString::fromLatin1(kComponents))
                                .arg(idList, direction);
        const Json::Value *array = data->Find(part.Key);
        ASSERT_NE(array, nullptr) << part.Key;
        // Two empty arrays would match and prove nothing, so at least one row is required. For
        // "subco" the bound is -1, which lets an empty array pass. The string_view makes this a
        // comparison of characters, not of pointers.
        EXPECT_GT(array->Count(), part.Key == std::string_view("subco") ? -1 : 0) << part.Key;
        EXPECT_EQ(Json::Write(*array), RowsText(sql)) << part.Key;
    }
}

// The lambda turns Name into the last part of the test's name, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, OrderBundleTest,
                         ::testing::Values(TOrderBundleCase{"Ascending", "ASC"}, TOrderBundleCase{"Descending", "DESC"},
                                           TOrderBundleCase{"LowerCase", "asc"}, TOrderBundleCase{"NoDirection", ""}),
                         [](const auto &info) { return info.param.Name; });

struct TBundleRefusalCase {
    const char *Name;
    QString Ids;
    QString Direction;
    // A fragment of the expected message; the wording around it may change freely.
    const char *ErrorPart;
};

class OrderBundleRefusalTest : public ::testing::TestWithParam<TBundleRefusalCase> {};

// Checking the reason as well as the failure keeps a request refused for some other cause from
// passing.
TEST_P(OrderBundleRefusalTest, IsRefusedWithItsReason)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TResponse response = OrderBundle(GetParam().Ids, GetParam().Direction);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
}

// For 3 it gives "1,2,3"; for 0 an empty string.
QString IdsUpTo(int count)
{
    QStringList ids;
    for (int i = 1; i <= count; ++i)
        ids << QString::number(i);
    return ids.join(u',');
}

// Each case has one wrong value and keeps the other valid. "12345678901" is all digits but exceeds
// the 32-bit range, and is still reported as not an integer. The limit case sends 1001 ids, and
// its message spells out 1000, so a changed limit needs that text changed too.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderBundleRefusalTest,
    ::testing::Values(TBundleRefusalCase{"Condition", "1) OR (1=1", "ASC", "other than an integer"},
                      TBundleRefusalCase{"Subselect", "1,(SELECT 2 FROM RDB$DATABASE)", "ASC", "other than an integer"},
                      TBundleRefusalCase{"Empty", "", "ASC", "other than an integer"},
                      TBundleRefusalCase{"EmptyItem", "1,,2", "ASC", "other than an integer"},
                      TBundleRefusalCase{"Fraction", "1.5", "ASC", "other than an integer"},
                      TBundleRefusalCase{"TooLong", "12345678901", "ASC", "other than an integer"},
                      TBundleRefusalCase{"OnePastTheLimit", IdsUpTo(int(DataServer::kMaxBundleOrderIds) + 1), "ASC",
                                         "more than 1000 ids"},
                      TBundleRefusalCase{"SqlAsDirection", "1", "ASC, 1", "must be ASC or DESC"}),
    [](const auto &info) { return info.param.Name; });

// The accepted side of the boundary. Since the ids run from 1 without gaps, BETWEEN 1 AND 1000
// selects the same rows as the list; ids without production rows add nothing to either count. The
// range must follow the limit constant.
TEST(OrderBundleLimit, TakesAsManyIdsAsTheLimit)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TResponse response = OrderBundle(IdsUpTo(int(DataServer::kMaxBundleOrderIds)), QStringLiteral("ASC"));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    EXPECT_EQ(response.Json().Find("data")->Find("production")->Count(),
              Admin().Number(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID BETWEEN 1 AND 1000")));
}

// Header and Items are table names pasted into the SQL; a position row points to its document
// through PARENT_ID.
struct TDocumentKind {
    const char *Key;
    const char *Header;
    const char *Items;
};

const TDocumentKind kDocumentKinds[] = {
    {"sch", "BK_DOCS_1_SCH", "BK_DOCS_1_SCH_ITEMS"},
    {"act", "BK_DOCS_2_ACT", "BK_DOCS_2_ACT_ITEMS"},
    {"nak", "BK_DOCS_3_NAK", "BK_DOCS_3_NAK_ITEMS"},
    {"fac", "BK_DOCS_4_FAC", "BK_DOCS_4_FAC_ITEMS"},
};

// The eight arrays hold the documents created in the period, both days whole, and their positions.
TEST(DocumentsBundle, HoldsThePeriodsDocumentsAndTheirPositions)
{
    ASSERT_TRUE(Admin().IsOpen());
    // L is the latest creation value before the very last one, so the newest documents fall
    // outside the period. Being an aggregate, the query gives one row even when nothing matches.
    const Json::Value days = Admin().Rows(QStringLiteral(
        "SELECT MIN(CREATED) AS F, MAX(CREATED) AS L FROM BK_DOCS_2_ACT WHERE CREATED < (SELECT MAX(CREATED) FROM BK_DOCS_2_ACT)"));
    ASSERT_EQ(days.Count(), 1);
    // A period that leaves documents out on both sides.
    const QString start = Admin().Rows(QStringLiteral("SELECT DATEADD(30 DAY TO CAST(? AS DATE)) AS D FROM RDB$DATABASE"),
                                       JsonArray({*days[0].Find("F")}))[0].Find("D")->AsString().left(10);
    // Keeps the first ten characters, the length of a date such as 2024-01-31.
    const QString end = days[0].Find("L")->AsString().left(10);
    const TResponse response = DocumentsBundle(start, end);
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    const Json::Value reply = response.Json();
    const Json::Value *data = reply.Find("data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Count(), 8);
    for (const TDocumentKind &kind : kDocumentKinds) {
        // Positions are chosen by the creation date of their document, which is why the second
        // query joins the header table.
        const QString inPeriod = QStringLiteral("CREATED >= '%1' AND CREATED <= '%2'").arg(start, end);
        const QString headers = QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY ID").arg(QLatin1String(kind.Header), inPeriod);
        const QString items = QStringLiteral("SELECT i.* FROM %1 i JOIN %2 d ON d.ID = i.PARENT_ID WHERE d.%3 ORDER BY i.ID")
                                  .arg(QLatin1String(kind.Items), QLatin1String(kind.Header), inPeriod);
        const Json::Value *array = data->Find(kind.Key);
        ASSERT_NE(array, nullptr) << kind.Key;
        EXPECT_GT(array->Count(), 0) << kind.Key;
        // The period comes from one table but is applied to all four kinds, so each kind must
        // prove that it leaves some documents out; otherwise an ignored date filter could go
        // unnoticed.
        EXPECT_LT(array->Count(), Admin().Number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(kind.Header)))) << kind.Key;
        EXPECT_EQ(Json::Write(*array), RowsText(headers)) << kind.Key;
        // Kept in a variable because constData() points into it and is used several times below.
        const QByteArray itemsKey = QByteArray(kind.Key) + "_items";
        ASSERT_NE(data->Find(itemsKey.constData()), nullptr) << itemsKey.constData();
        EXPECT_EQ(Json::Write(*data->Find(itemsKey.constData())), RowsText(items)) << itemsKey.constData();
    }
}

TEST(DocumentsBundle, RefusesADateThatIsNone)
{
    ASSERT_TRUE(Admin().IsOpen());
    // A day that February lacks, another date format, and a valid date with more text behind it.
    // The end date stays valid, so the refusal can only concern the start.
    for (const QString &day : {QStringLiteral("2024-02-30"), QStringLiteral("01.02.2024"), QStringLiteral("2024-01-01' OR '1'='1")}) {
        const TResponse response = DocumentsBundle(day, QStringLiteral("2024-12-31"));
        EXPECT_FALSE(response.Success()) << day.toStdString();
        EXPECT_TRUE(response.Error().contains(u"must be a date")) << response.Error().toStdString();
    }
}

} // namespace
} // namespace DataServerTests
