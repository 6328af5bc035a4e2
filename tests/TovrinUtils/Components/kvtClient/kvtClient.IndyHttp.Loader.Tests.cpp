/*
 * Checks how column descriptions and pages of rows from the server end up in a TkvtDataList. The
 * table-driven tests cover the two pure steps: a column's type code and scale become a field type,
 * and the text of a DEFAULT clause becomes a static or dynamic default of a definition. The later
 * tests run TkvtDataListLoader through a real TIndySQLClient against a scripted peer that gives a
 * good reply first and a failure next, so they also show what a failed load leaves behind.
 * Described turns a definition's default into a short text, and the default tests compare that
 * text.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtClient.IndyHttp.TestPeer.h"

#include <gtest/gtest.h>

using namespace kvtClient::IndyHttp;
using namespace IndyHttpTest;

namespace {

// One column type as the server describes it, with the field type it has to become. Name becomes
// part of the test's name, so it must be unique in the list and made of letters, digits and
// underscores.
struct TTypeCase {
    const char *Name;
    int FieldType;
    // A negative scale counts decimal places: at -2 the stored whole number 12345 means 123.45.
    int FieldScale;
    TThSafeFieldType Expected;
};

class FieldTypeOfColumnTest : public ::testing::TestWithParam<TTypeCase> {};

TEST_P(FieldTypeOfColumnTest, MapsTheFirebirdType)
{
    EXPECT_EQ(FieldTypeOfColumn(GetParam().FieldType, GetParam().FieldScale), GetParam().Expected);
}

// The scale decides between whole and fractional: code 16 is an integer at scale 0 and a float at
// -2, and code 7 behaves the same way. Character types and blobs both become strings.
INSTANTIATE_TEST_SUITE_P(
    Loader, FieldTypeOfColumnTest,
    ::testing::Values(TTypeCase{"Smallint", 7, 0, TThSafeFieldType::tftInteger},
                      TTypeCase{"Integer", 8, 0, TThSafeFieldType::tftInteger},
                      TTypeCase{"Bigint", 16, 0, TThSafeFieldType::tftInteger},
                      TTypeCase{"Numeric15_2", 16, -2, TThSafeFieldType::tftFloat},
                      TTypeCase{"Numeric4_1", 7, -1, TThSafeFieldType::tftFloat},
                      TTypeCase{"Float", 10, 0, TThSafeFieldType::tftFloat},
                      TTypeCase{"Double", 27, 0, TThSafeFieldType::tftFloat},
                      TTypeCase{"Date", 12, 0, TThSafeFieldType::tftDateTime},
                      TTypeCase{"Time", 13, 0, TThSafeFieldType::tftDateTime},
                      TTypeCase{"Timestamp", 35, 0, TThSafeFieldType::tftDateTime},
                      TTypeCase{"Boolean", 23, 0, TThSafeFieldType::tftBoolean},
                      TTypeCase{"Varchar", 37, 0, TThSafeFieldType::tftString},
                      TTypeCase{"Char", 14, 0, TThSafeFieldType::tftString},
                      TTypeCase{"Blob", 261, 0, TThSafeFieldType::tftString}),
    [](const auto &info) { return info.param.Name; });

// What a definition holds after a default source: "none", "dynamic <kind>", or the static
// default as "<type> <value>".
QString Described(const TkvtFieldDef &ADef)
{
    // The dynamic kind is looked at first, so a definition that still had one would show it even
    // with a static default set. The switch has no default label, which lets a compiler warn when
    // a new kind is added and not handled here.
    switch (ADef.DynamicDefault()) {
    case TDynamicDefault::ddCurrentTimestamp: return QStringLiteral("dynamic timestamp");
    case TDynamicDefault::ddCurrentDate: return QStringLiteral("dynamic date");
    case TDynamicDefault::ddCurrentTime: return QStringLiteral("dynamic time");
    case TDynamicDefault::ddNone: break;
    }
    // Has to come before the typed getters, so that a definition without a default is not
    // described by whatever value they return.
    if (!ADef.HasDefault())
        return QStringLiteral("none");
    switch (ADef.FieldType()) {
    case TThSafeFieldType::tftInteger: return QStringLiteral("int %1").arg(ADef.DefaultInt());
    case TThSafeFieldType::tftFloat: return QStringLiteral("float %1").arg(ADef.DefaultFloat());
    case TThSafeFieldType::tftBoolean: return ADef.DefaultBool() ? QStringLiteral("bool true") : QStringLiteral("bool false");
    // Takes in every type not named above, so a static default on a date field would also be
    // described as text.
    default: return QStringLiteral("text ") + ADef.DefaultString();
    }
}

// Source is the DEFAULT clause as the server stores it and Expected is what Described returns for
// the result. Both are UTF-8, since some cases contain Cyrillic.
struct TDefaultCase {
    const char *Name;
    TThSafeFieldType Type;
    const char *Source;
    const char *Expected;
};

class DefaultSourceTest : public ::testing::TestWithParam<TDefaultCase> {};

TEST_P(DefaultSourceTest, GivesTheDefaultOfTheDefinitionsType)
{
    TkvtFieldDef def;
    // The type must be set before the source is applied, because it decides how the text is read:
    // "DEFAULT 1.5" gives 1.5 on a float field and no default on an integer one.
    def.SetFieldType(GetParam().Type);
    ApplyDefaultSource(def, QString::fromUtf8(GetParam().Source));
    EXPECT_EQ(Described(def), QString::fromUtf8(GetParam().Expected));
}

constexpr TThSafeFieldType kText = TThSafeFieldType::tftString;
constexpr TThSafeFieldType kInt = TThSafeFieldType::tftInteger;
constexpr TThSafeFieldType kFloat = TThSafeFieldType::tftFloat;
constexpr TThSafeFieldType kBool = TThSafeFieldType::tftBoolean;
constexpr TThSafeFieldType kDate = TThSafeFieldType::tftDateTime;

// Hex literals go through two steps: bytes to text by the character set, then text to the field's
// type. X'3132' is the text "12" and so the integer 12. An odd number of digits, bytes that are
// not valid UTF-8 or a character set that cannot be read give no default, not a damaged one.
// Expressions the client cannot work out itself, such as CURRENT_USER or a generator, also give
// none; the current date and time forms become dynamic kinds.
INSTANTIATE_TEST_SUITE_P(
    Loader, DefaultSourceTest,
    ::testing::Values(
        TDefaultCase{"QuotedTextWithDoubledQuote", kText, "DEFAULT 'it''s'", "text it's"},
        TDefaultCase{"TextAfterTheClosingQuoteIsDropped", kText, "DEFAULT 'a' COLLATE UNICODE", "text a"},
        TDefaultCase{"UnquotedTextStaysAsItIs", kText, "DEFAULT abc", "text abc"},
        TDefaultCase{"CharsetIntroducerIsDropped", kText, "DEFAULT _UTF8 'Привет'", "text Привет"},
        TDefaultCase{"CharsetIntroducerWithoutBlank", kText, "DEFAULT _WIN1251'x'", "text x"},
        TDefaultCase{"IntroducerBeforeANumber", kInt, "DEFAULT _UTF8 '12'", "int 12"},
        TDefaultCase{"IntroducedLiteralAsTheServerKeepsIt", kText, "DEFAULT _UTF8 X'D09FD180D0B8'", "text При"},
        TDefaultCase{"IntroducedHexNumber", kInt, "DEFAULT _UTF8 X'3132'", "int 12"},
        TDefaultCase{"HexLiteralWithoutIntroducer", kText, "DEFAULT x'6162'", "text ab"},
        TDefaultCase{"Latin1HexLiteral", kText, "DEFAULT _ISO8859_1 X'E9'", "text é"},
        TDefaultCase{"HexOfAnUnreadableCharsetIsNoDefault", kText, "DEFAULT _WIN1251 X'CF'", "none"},
        TDefaultCase{"BrokenHexIsNoDefault", kText, "DEFAULT _UTF8 X'D09'", "none"},
        TDefaultCase{"InvalidUtf8IsNoDefault", kText, "DEFAULT _UTF8 X'FF'", "none"},
        TDefaultCase{"NullIsNoDefault", kText, "DEFAULT NULL", "none"},
        TDefaultCase{"NullInLowerCaseIsNoDefault", kInt, "default null", "none"},
        TDefaultCase{"CurrentUserIsFilledByTheServer", kText, "DEFAULT CURRENT_USER", "none"},
        TDefaultCase{"CurrentRoleIsFilledByTheServer", kText, "DEFAULT CURRENT_ROLE", "none"},
        TDefaultCase{"IntegerZero", kInt, "DEFAULT 0", "int 0"},
        TDefaultCase{"NegativeInteger", kInt, "DEFAULT -3", "int -3"},
        TDefaultCase{"QuotedInteger", kInt, "DEFAULT '7'", "int 7"},
        TDefaultCase{"WithoutTheKeyword", kInt, "5", "int 5"},
        TDefaultCase{"FractionOnAnIntegerIsNoDefault", kInt, "DEFAULT 1.5", "none"},
        TDefaultCase{"FractionOnAFloat", kFloat, "DEFAULT 1.5", "float 1.5"},
        TDefaultCase{"CommaIsNoDecimalSeparator", kFloat, "DEFAULT 1,5", "none"},
        TDefaultCase{"LowerCaseTimestamp", kDate, "default current_timestamp", "dynamic timestamp"},
        TDefaultCase{"QuotedNow", kDate, "DEFAULT 'NOW'", "dynamic timestamp"},
        TDefaultCase{"BareNow", kDate, "DEFAULT NOW", "dynamic timestamp"},
        TDefaultCase{"CurrentDate", kDate, "DEFAULT CURRENT_DATE", "dynamic date"},
        TDefaultCase{"CurrentTime", kDate, "DEFAULT CURRENT_TIME", "dynamic time"},
        TDefaultCase{"DateLiteralIsNoDefault", kDate, "DEFAULT '2024-01-01'", "none"},
        TDefaultCase{"GeneratorIsNoDefault", kInt, "DEFAULT GEN_ID(GEN_ORDERS, 1)", "none"},
        TDefaultCase{"NextValueIsNoDefault", kInt, "DEFAULT NEXT VALUE FOR GEN_ORDERS", "none"},
        TDefaultCase{"UuidIsNoDefault", kText, "DEFAULT GEN_UUID()", "none"},
        TDefaultCase{"BooleanTrue", kBool, "DEFAULT TRUE", "bool true"},
        TDefaultCase{"BooleanOne", kBool, "DEFAULT 1", "bool true"},
        TDefaultCase{"BooleanLetterF", kBool, "DEFAULT f", "bool false"},
        TDefaultCase{"BooleanOtherTextIsNoDefault", kBool, "DEFAULT 'maybe'", "none"}),
    [](const auto &info) { return info.param.Name; });

// Going from a dynamic to a static default has to clear the dynamic kind: Described checks that
// first and would otherwise still answer "dynamic timestamp". The last call shows the other rule,
// that an unreadable source leaves the earlier default in place.
TEST(DefaultSource, ReplacesAnEarlierDefaultOfEitherKind)
{
    TkvtFieldDef def;
    def.AsInteger();
    ApplyDefaultSource(def, QStringLiteral("DEFAULT CURRENT_TIMESTAMP"));
    ApplyDefaultSource(def, QStringLiteral("DEFAULT 4"));
    EXPECT_EQ(Described(def), QStringLiteral("int 4"));
    ApplyDefaultSource(def, QStringLiteral("DEFAULT x"));
    EXPECT_EQ(Described(def), QStringLiteral("int 4")) << "a text that does not read as the type is ignored";
}

// ---- Over a scripted server ----

QByteArray Reply(const QByteArray &ABody) { return HttpReply(200, ABody); }

TEST(LoadFieldDefaults, OneQueryWithTheTableNamesAsParametersAndAFailureChangesNothing)
{
    TScriptedPeer peer([](TPeerConnection &c) {
        // The rows are uneven on purpose: blanks around names, a table name in lower case, a table
        // that was not asked for, a bare number among the objects, and a row with neither type nor
        // flag. The loader has to trim, ignore case and skip what does not belong. Later
        // connections get a failure reply.
        c.Write(c.Index() == 0
                    ? Reply(R"({"success":true,"data":[)"
                            R"({"TABLE_NAME":"ORDERS ","FIELD_NAME":" PRICE ","DEFAULT_SOURCE":"DEFAULT 2.5","FIELD_TYPE":16,"FIELD_SCALE":-2,"NULL_FLAG":1},)"
                            R"({"TABLE_NAME":"ORDERS","FIELD_NAME":"CODE","DEFAULT_SOURCE":"DEFAULT '42'","FIELD_TYPE":37,"NULL_FLAG":0},)"
                            R"({"TABLE_NAME":"OTHER","FIELD_NAME":"X","FIELD_TYPE":8},)"
                            R"(7,{"TABLE_NAME":"orders","FIELD_NAME":"NOTE","DEFAULT_SOURCE":null}]})")
                    : Reply(R"({"success":false,"error":"no"})"));
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    TkvtDataList orders;
    // Blanks and lower case on the client's side too: the request has to carry the name as
    // "ORDERS".
    orders.SetTableName(QStringLiteral(" orders "));
    orders.FieldDefs().Add(QStringLiteral("CODE")).AsInteger();
    TkvtDataList unnamed;
    // The list without a table name and the null pointer are passed over. One name remains, hence
    // a single ? in the IN list and a single parameter.
    TkvtDataListLoader::LoadFieldDefaultsForTables(&client, {&orders, &unnamed, nullptr});
    ASSERT_EQ(peer.Requests().size(), 1u);
    const QByteArray body = peer.Requests()[0].Body;
    EXPECT_TRUE(body.contains(R"(WHERE rf.RDB$RELATION_NAME IN (?) ORDER BY)")) << body.toStdString();
    EXPECT_TRUE(body.contains(R"("params":["ORDERS"])")) << body.toStdString();

    const TkvtFieldDefs &defs = orders.FieldDefs();
    // CODE was declared above, PRICE and NOTE are added from the reply, and X of the table OTHER
    // is left out.
    ASSERT_EQ(defs.Count(), 3);
    const TkvtFieldDef *price = defs.FindField(QStringLiteral("PRICE"));
    ASSERT_TRUE(price);
    // Type 16 with scale -2 is a number with two decimals, so the new field is a float; NULL_FLAG
    // 1 makes it required.
    EXPECT_EQ(price->FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_TRUE(price->Required());
    EXPECT_EQ(Described(*price), QStringLiteral("float 2.5"));
    // Declared in code as an integer: the type stays, the flag and the default come from the server.
    const TkvtFieldDef *code = defs.FindField(QStringLiteral("code"));
    // The server describes CODE as a varchar with the default '42'. Because the declared integer
    // type stays, the quoted text is read as the number 42. The lookup by "code" also shows that
    // field names are found regardless of case.
    EXPECT_EQ(code->FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_FALSE(code->Required());
    EXPECT_EQ(Described(*code), QStringLiteral("int 42"));
    EXPECT_EQ(Described(*defs.FindField(QStringLiteral("NOTE"))), QStringLiteral("none"));
    EXPECT_TRUE(unnamed.FieldDefs().IsEmpty());

    // This second request gets the failure reply. The call does not throw: the table name is set
    // all the same, and no field is added.
    TkvtDataListLoader::LoadFieldDefaultsFromServer(&unnamed, &client, QStringLiteral("OTHER"));
    EXPECT_EQ(unnamed.TableName(), QStringLiteral("OTHER"));
    EXPECT_TRUE(unnamed.FieldDefs().IsEmpty());
}

TEST(LoadPagedFromServer, FailureRaisesAndLeavesTheTable)
{
    TScriptedPeer peer([](TPeerConnection &c) {
        c.Write(c.Index() == 0 ? Reply(R"({"success":true,"data":[{"ID":1},{"ID":2}],"pagination":{"totalRows":12,"totalPages":6}})")
                               : Reply(R"({"success":false,"error":"bad page"})"));
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    TkvtDataList table;
    // Starting at -1 shows that the loader really writes both totals.
    int rows = -1;
    int pages = -1;
    // The arguments 2, 2 are page and page size, as the request body checked below shows. The
    // totals come from the reply: 12 rows at 2 a page are 6 pages, while the table holds just the
    // 2 rows of this page.
    TkvtDataListLoader::LoadPagedFromServer(&table, &client, QStringLiteral("SELECT ID FROM T WHERE K = ?"),
                                            {Rtl::TVariant(3)}, 2, 2, rows, pages);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_TRUE(table.IsLoaded());
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(pages, 6);
    EXPECT_TRUE(peer.Requests()[0].Body.contains(R"("params":[3],"page":2,"pageSize":2)"));
    try {
        TkvtDataListLoader::LoadPagedFromServer(&table, &client, QStringLiteral("SELECT"), 1, 2, rows, pages);
        // ADD_FAILURE does not leave the test, so the checks after the catch still run when no
        // exception comes.
        ADD_FAILURE() << "no exception";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Server error: bad page"));
    }
    // A failed load sets both totals to 0 before the exception reaches the caller, so the 12 and 6
    // of the earlier page do not survive. The rows loaded earlier do stay in the table.
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(table.Count(), 2);
}

} // namespace
