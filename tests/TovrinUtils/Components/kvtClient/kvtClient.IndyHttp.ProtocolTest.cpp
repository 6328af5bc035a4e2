/*
 * Pins down the text exchanged with the server without any connection: request bodies are built
 * from an identity and parameters and compared character by character, and reply texts are read
 * into result records whose members are then checked. The request half covers member order,
 * escaping, optional members and number and date formats. The reply half goes through queries,
 * pages, batches, bundles, login and refresh, heartbeats and disconnect, with much of its weight
 * on replies that are empty, malformed or incomplete. ReadQueryReply and ReadBatchReply fill the
 * same record, which ResultToJSON then turns into the object handed to callers.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp_p.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kvtClient::IndyHttp;

namespace {

// The identity the body tests send. The user ID can be chosen because its sign decides whether
// "userId" is written to query, batch and bundle bodies.
TIdentity Ivan(int AUserID = 5)
{
    return TIdentity{QStringLiteral("ivan"), QStringLiteral("0007"), QStringLiteral("WS-1"), QStringLiteral("2.0"), AUserID};
}

// A date-time is the date plus the time of day as a fraction, so the two encoded parts are simply
// added. Without a time it means midnight.
Rtl::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return Rtl::EncodeDate(y, mo, d) + Rtl::EncodeTime(h, mi, s, 0).Value();
}

// Build is a function and not a finished body, so the body is written while the test runs and an
// exception counts against that case.
struct TBodyCase {
    const char *Name;
    std::function<QByteArray()> Build;
    const char *Expected;
};

class BodyWriter : public ::testing::TestWithParam<TBodyCase> {};

// The whole text is compared, so a changed member order fails even though JSON itself gives order
// no meaning.
TEST_P(BodyWriter, WritesMembersInOrderAsAscii)
{
    const QByteArray body = GetParam().Build();
    EXPECT_EQ(body.toStdString(), std::string(GetParam().Expected));
    for (char c : body)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) << int(c);
}

// Null and Empty both become null. Two integers exceed what a double holds exactly, 2^53 + 1 and
// 2^64 - 1, so they have to be written as integers. Currency takes its raw value in
// ten-thousandths: 125000 is sent as 12.5.
const TSQLParams kEveryKind = {
    Rtl::TVariant::Null(),
    Rtl::TVariant::Empty(),
    Rtl::TVariant(true),
    Rtl::TVariant(42),
    Rtl::TVariant(qint64(9007199254740993)),
    Rtl::TVariant::UInt64(18446744073709551615ull),
    Rtl::TVariant(1.5),
    Rtl::TVariant::Single(0.25f),
    Rtl::TVariant::Currency(125000),
    Rtl::TVariant(At(2024, 3, 5, 14, 7, 9)),
    Rtl::TVariant(QStringLiteral("x\"y")),
};

// A user ID of 0 is sent and a negative one is left out. An empty parameter list omits "params",
// whereas a single null parameter still gives [null]. Query bodies put "user" before "db"; batches
// and bundles do the reverse.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, BodyWriter,
    ::testing::Values(
        TBodyCase{"Login", [] { return LoginBody(QStringLiteral("dbCOMM"), QStringLiteral("p\"w")); },
                  R"({"login":"dbCOMM","password":"p\"w"})"},
        TBodyCase{"LogoutAndRefreshAreEmptyObjects", [] { return EmptyBody(); }, "{}"},
        TBodyCase{"QueryWithoutParamsHasNoParamsMember",
                  [] { return QueryBody(Ivan(), QStringLiteral("SELECT 1"), {}); },
                  R"({"sql":"SELECT 1","user":"ivan","db":"0007","userId":5})"},
        TBodyCase{"QueryWithOneNullParam",
                  [] { return QueryBody(Ivan(), QStringLiteral("SELECT ?"), {Rtl::TVariant::Null()}); },
                  R"({"sql":"SELECT ?","user":"ivan","db":"0007","userId":5,"params":[null]})"},
        TBodyCase{"QueryParamOfEveryKind", [] { return QueryBody(Ivan(), QStringLiteral("Q"), kEveryKind); },
                  R"({"sql":"Q","user":"ivan","db":"0007","userId":5,"params":[null,null,true,42,9007199254740993,)"
                  R"(18446744073709551615,1.5,0.25,12.5,"2024-03-05 14:07:09","x\"y"]})"},
        TBodyCase{"QueryUserIdZeroIsSent", [] { return QueryBody(Ivan(0), QStringLiteral("Q"), {}); },
                  R"({"sql":"Q","user":"ivan","db":"0007","userId":0})"},
        TBodyCase{"QueryNegativeUserIdIsLeftOut", [] { return QueryBody(Ivan(-1), QStringLiteral("Q"), {}); },
                  R"({"sql":"Q","user":"ivan","db":"0007"})"},
        TBodyCase{"QueryCyrillicTravelsAsEscapes",
                  [] { return QueryBody(Ivan(), QStringLiteral("SELECT 'Привет\t'"), {}); },
                  R"({"sql":"SELECT '\u041f\u0440\u0438\u0432\u0435\u0442\u0009'","user":"ivan","db":"0007","userId":5})"},
        TBodyCase{"PagedQueryAppendsPageAndSize",
                  [] { return PagedQueryBody(Ivan(), QStringLiteral("Q"), {Rtl::TVariant(1)}, 3, 25); },
                  R"({"sql":"Q","user":"ivan","db":"0007","userId":5,"params":[1],"page":3,"pageSize":25})"},
        TBodyCase{"Batch", [] { return BatchBody(Ivan(), {QStringLiteral("A"), QStringLiteral("B")}); },
                  R"({"db":"0007","user":"ivan","userId":5,"statements":["A","B"]})"},
        TBodyCase{"BatchNegativeUserIdIsLeftOut", [] { return BatchBody(Ivan(-3), {QStringLiteral("A")}); },
                  R"({"db":"0007","user":"ivan","statements":["A"]})"},
        TBodyCase{"OrderBundle",
                  [] { return OrderBundleBody(Ivan(), QStringLiteral("1,2,3"), QStringLiteral("DESC")); },
                  R"({"db":"0007","user":"ivan","userId":5,"orderIds":"1,2,3","sortDir":"DESC"})"},
        TBodyCase{"BkDocsBundleDatesWithoutTime",
                  [] {
                      // The time of day is cut off, not rounded: 23:59 on 31 January is still sent
                      // as 2024-01-31.
                      return BkDocsBundleBody(Ivan(-1), At(2024, 1, 31, 23, 59), At(2024, 2, 29), 1, 2, 3,
                                              QStringLiteral("ООО"));
                  },
                  R"({"db":"0007","user":"ivan","stDate":"2024-01-31","endDate":"2024-02-29","statusId":1,)"
                  R"("managerId":2,"ourCompId":3,"search":"\u041e\u041e\u041e"})"},
        TBodyCase{"HeartbeatWithVersionAndCustomData",
                  [] { return HeartbeatBody(Ivan(), QStringLiteral("{\"a\":1}")); },
                  R"({"user":"ivan","db":"0007","workstation":"WS-1","appVersion":"2.0","customData":"{\"a\":1}"})"},
        TBodyCase{"HeartbeatWithoutVersionOrCustomData",
                  [] {
                      // With no version and no custom data, both members are missing altogether
                      // and are not sent as empty strings. When custom data is given, it travels
                      // as an escaped string and not as a nested object.
                      TIdentity id = Ivan();
                      id.AppVersion.clear();
                      return HeartbeatBody(id, QString());
                  },
                  R"({"user":"ivan","db":"0007","workstation":"WS-1"})"},
        TBodyCase{"Disconnect", [] { return DisconnectBody(Ivan()); },
                  R"({"user":"ivan","db":"0007","workstation":"WS-1"})"}),
    [](const auto &info) { return std::string(info.param.Name); });

// The wire format of numbers and date-times never follows the desktop's separators.
TEST(BodyWriterFormat, ParamsIgnoreProcessSeparators)
{
    // The format settings belong to the whole process, so they are copied here and put back at the
    // end; otherwise later tests would run with the Russian ones. The checks in between are
    // EXPECTs, which do not return early and skip that step.
    Rtl::TFormatSettings saved = Rtl::FormatSettings();
    for (QChar separator : {u',', u'.'}) {
        Rtl::FormatSettings() = Rtl::TFormatSettings::Russian();
        // Set after the Russian settings, which would otherwise overwrite it. The body must be the
        // same with a comma and with a dot: 2.75 stays 2.75.
        Rtl::FormatSettings().DecimalSeparator = separator;
        const QByteArray body = QueryBody(Ivan(), QStringLiteral("Q"), {Rtl::TVariant(2.75), Rtl::TVariant(At(2024, 12, 1, 8, 30, 0))});
        EXPECT_EQ(body.toStdString(),
                  R"({"sql":"Q","user":"ivan","db":"0007","userId":5,"params":[2.75,"2024-12-01 08:30:00"]})")
            << "decimal separator " << separator.toLatin1();
    }
    Rtl::FormatSettings() = saved;
}

TEST(BodyWriterFormat, NonFiniteParamIsRefusedWithItsPosition)
{
    try {
        // JSON has no notation for infinity, so the body cannot be written. The position in the
        // message counts from 1: the first parameter is fine and the second is named.
        QueryBody(Ivan(), QStringLiteral("Q"), {Rtl::TVariant(1), Rtl::TVariant(std::numeric_limits<double>::infinity())});
        FAIL() << "no exception";
    } catch (const Rtl::EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Parameter 2 is not a finite number"));
    }
}

// ---- Query, paged query and batch replies ----

struct TQueryCase {
    // One reply text with what has to be read from it. Error is the empty string where no message
    // is expected.
    const char *Name;
    const char *Reply;
    bool Success;
    const char *Error;
    int RowsAffected;
    // 64 bits wide because one case sends 8589934592, which is 2^33 and does not fit in 32 bits.
    qint64 ExecutionTimeMs;
    const char *Data;   // JSON of Data, nullptr for none
};

class QueryReply : public ::testing::TestWithParam<TQueryCase> {};

TEST_P(QueryReply, ReadsResult)
{
    const TQueryCase &c = GetParam();
    TSQLClientResult result;
    ReadQueryReply(QString::fromUtf8(c.Reply), result);
    EXPECT_EQ(result.Success, c.Success);
    EXPECT_EQ(result.ErrorMessage, QString::fromUtf8(c.Error));
    EXPECT_EQ(result.RowsAffected, c.RowsAffected);
    EXPECT_EQ(result.ExecutionTimeMs, c.ExecutionTimeMs);
    // An ASSERT, because the next step dereferences Data. It also tells "no rows member" apart
    // from an empty array, which would still have a value.
    ASSERT_EQ(result.Data.has_value(), c.Data != nullptr);
    if (c.Data) {
        EXPECT_EQ(Json::Write(*result.Data).toStdString(), std::string(c.Data));
    }
}

// Success needs the literal true: "true" as a string, 1 and a missing member all count as failure.
// A failure without a usable text is given "Unknown error". An empty reply and one that is not a
// JSON object each have their own message, and truncated text yields no partial rows.
INSTANTIATE_TEST_SUITE_P(
    Rows, QueryReply,
    ::testing::Values(
        TQueryCase{"SuccessWithRows", R"({"success":true,"rowsAffected":2,"executionTimeMs":12,"data":[{"A":1},{"A":2}]})",
                   true, "", 2, 12, R"([{"A":1},{"A":2}])"},
        TQueryCase{"SuccessWithoutMembers", R"({"success":true})", true, "", 0, 0, nullptr},
        TQueryCase{"DataThatIsNoArrayIsLeftOut", R"({"success":true,"data":{"A":1}})", true, "", 0, 0, nullptr},
        TQueryCase{"LargeExecutionTime", R"({"success":true,"executionTimeMs":8589934592})", true, "", 0, 8589934592, nullptr},
        TQueryCase{"FailureWithError", R"({"success":false,"error":"boom"})", false, "boom", 0, 0, nullptr},
        TQueryCase{"FailureWithoutError", R"({"success":false})", false, "Unknown error", 0, 0, nullptr},
        TQueryCase{"FailureWithNullError", R"({"success":false,"error":null})", false, "Unknown error", 0, 0, nullptr},
        TQueryCase{"SuccessAsStringIsFailure", R"({"success":"true"})", false, "Unknown error", 0, 0, nullptr},
        TQueryCase{"SuccessAsNumberIsFailure", R"({"success":1,"data":[]})", false, "Unknown error", 0, 0, nullptr},
        TQueryCase{"SuccessMissing", R"({"data":[]})", false, "Unknown error", 0, 0, nullptr},
        TQueryCase{"EmptyText", "", false, "Empty response", 0, 0, nullptr},
        TQueryCase{"NotJson", "<html>", false, "Invalid JSON response", 0, 0, nullptr},
        TQueryCase{"TruncatedJson", R"({"success":true,"data":[)", false, "Invalid JSON response", 0, 0, nullptr},
        TQueryCase{"ArrayInsteadOfObject", "[1,2]", false, "Invalid JSON response", 0, 0, nullptr}),
    [](const auto &info) { return std::string(info.param.Name); });

// Replies are parsed from their bytes as received; bytes that are no UTF-8 read as U+FFFD, as
// they did when the reply was first turned into text.
TEST(QueryReplyBytes, InvalidUtf8ReadsAsReplacementCharacters)
{
    TSQLClientResult result;
    // The byte 0xFF sits in an ordinary literal between two raw ones, because raw literals do not
    // process escapes. It never occurs in valid UTF-8, so inside a string it reads as one U+FFFD
    // and the rest of the reply stays usable.
    ReadQueryReply(QByteArray(R"({"success":true,"data":[{"A":"x)" "\xFF" R"(y"}]})"), result);
    ASSERT_TRUE(result.Success);
    ASSERT_TRUE(result.Data.has_value());
    EXPECT_EQ(result.Data->At(0).Find(u"A")->AsString(), QStringLiteral("x\uFFFDy"));
    TSQLClientResult broken;
    // Here the bad byte falls into the word true and not into a string, so the replacement
    // character breaks the syntax and the whole reply is refused.
    ReadQueryReply(QByteArray("{\"success\":tr\xFF"), broken);
    EXPECT_EQ(broken.ErrorMessage, QStringLiteral("Invalid JSON response"));
}

TEST(PagedQueryReply, ReadsPagination)
{
    TPagedQueryResult result;
    ReadPagedQueryReply(QStringLiteral(R"({"success":true,"rowsAffected":1,"data":[[1]],)"
                                       R"("pagination":{"page":3,"pageSize":10,"totalRows":41,"totalPages":5,"hasNext":true,"hasPrev":true}})"),
                        result);
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Page, 3);
    EXPECT_EQ(result.PageSize, 10);
    EXPECT_EQ(result.TotalRows, 41);
    EXPECT_EQ(result.TotalPages, 5);
    EXPECT_TRUE(result.HasNext);
    EXPECT_TRUE(result.HasPrev);
    ASSERT_TRUE(result.Data.has_value());
}

// Once a pagination object is there, each missing member takes its default, page 1 and size 50,
// and the 7 and 70 set beforehand are lost. TotalPages stays 0 although totalRows is 3: the reader
// takes the server's figure and does not calculate one.
TEST(PagedQueryReply, PartialPaginationTakesDefaults)
{
    TPagedQueryResult result;
    result.Page = 7;
    result.PageSize = 70;
    ReadPagedQueryReply(QStringLiteral(R"({"success":true,"pagination":{"totalRows":3}})"), result);
    EXPECT_EQ(result.Page, 1);
    EXPECT_EQ(result.PageSize, 50);
    EXPECT_EQ(result.TotalRows, 3);
    EXPECT_EQ(result.TotalPages, 0);
    EXPECT_FALSE(result.HasNext);
}

// An array is not a pagination object and counts as none at all. The page and size that the caller
// put into the record before the call then stay, unlike with a partial object.
TEST(PagedQueryReply, WithoutPaginationKeepsRequestedPage)
{
    TPagedQueryResult result;
    result.Page = 7;
    result.PageSize = 70;
    ReadPagedQueryReply(QStringLiteral(R"({"success":true,"pagination":[1]})"), result);
    EXPECT_EQ(result.Page, 7);
    EXPECT_EQ(result.PageSize, 70);
}

// FreeData lets go of the rows and keeps the outcome; Clear resets the whole record. Clear returns
// the page to 1 and the size to 50, not to zero.
TEST(PagedQueryResultRecord, ClearAndFreeData)
{
    TPagedQueryResult result;
    result.Page = 4;
    result.Success = true;
    result.Data = Json::Value::Array();
    result.FreeData();
    EXPECT_FALSE(result.Data.has_value());
    EXPECT_TRUE(result.Success);
    result.Clear();
    EXPECT_EQ(result.Page, 1);
    EXPECT_EQ(result.PageSize, 50);
    EXPECT_FALSE(result.Success);
}

// Batches differ from queries mainly in how the failure text is found, so a case holds just the
// outcome and that text.
struct TBatchCase {
    const char *Name;
    const char *Reply;
    bool Success;
    const char *Error;
};

class BatchReply : public ::testing::TestWithParam<TBatchCase> {};

TEST_P(BatchReply, ReadsResultOrFailureText)
{
    TSQLClientResult result;
    ReadBatchReply(QString::fromUtf8(GetParam().Reply), result);
    EXPECT_EQ(result.Success, GetParam().Success);
    EXPECT_EQ(result.ErrorMessage, QString::fromUtf8(GetParam().Error));
}

// A top-level error wins over the single results. Without one, the failed results are joined: "[3]
// x" takes its number from "index", while "[2] y" has none and uses its zero-based place in the
// array. Entries count only with a literal false and an error text, so "[3] b" is all that is left
// of four entries. If nothing is found, the text stays empty, with no "Unknown error" as for
// queries.
INSTANTIATE_TEST_SUITE_P(
    Rows, BatchReply,
    ::testing::Values(
        TBatchCase{"Success", R"({"success":true,"totalStatements":2,"results":[]})", true, ""},
        TBatchCase{"TopLevelErrorWins", R"({"success":false,"error":"rolled back","results":[{"success":false,"error":"x"}]})",
                   false, "rolled back"},
        TBatchCase{"FailedResultsJoined",
                   R"({"success":false,"results":[{"success":true},{"success":false,"index":3,"error":"x"},{"success":false,"error":"y"}]})",
                   false, "[3] x; [2] y"},
        TBatchCase{"ResultsWithoutLiteralFalseAreSkipped",
                   R"({"success":false,"results":[{"success":"false","error":"a"},{"success":false},7,{"success":false,"error":"b"}]})",
                   false, "[3] b"},
        TBatchCase{"NeitherErrorNorFailedResults", R"({"success":false,"results":[{"success":true}]})", false, ""},
        TBatchCase{"NoResults", R"({"success":false})", false, ""},
        TBatchCase{"EmptyText", "", false, "Empty response"},
        TBatchCase{"NotJson", "nope", false, "Invalid JSON response"}),
    [](const auto &info) { return std::string(info.param.Name); });

// A batch fills the shared record from members of other names: totalStatements goes to
// RowsAffected, totalTimeMs to ExecutionTimeMs and results to Data. A "rowsAffected" in the reply
// is ignored, which is why 77 must not appear.
TEST(BatchReplyMembers, CountsAndResultsComeFromBatchMembers)
{
    TSQLClientResult result;
    ReadBatchReply(QStringLiteral(R"({"success":true,"totalStatements":2,"totalTimeMs":9,"rowsAffected":77,)"
                                  R"("results":[{"index":0},{"index":1}]})"),
                   result);
    EXPECT_EQ(result.RowsAffected, 2);
    EXPECT_EQ(result.ExecutionTimeMs, 9);
    ASSERT_TRUE(result.Data.has_value());
    EXPECT_EQ(result.Data->Count(), 2);
}

// ---- Objects handed to callers ----

TEST(ReplyObjects, QueryResultMovesRowsIntoObject)
{
    // ResultToJSON is given the record as an rvalue so that the rows can be moved and not copied.
    // The record should not be read after the call.
    TSQLClientResult result;
    ReadQueryReply(QStringLiteral(R"({"success":true,"rowsAffected":1,"executionTimeMs":4,"data":[[1]]})"), result);
    EXPECT_EQ(Json::Write(ResultToJSON(std::move(result))).toStdString(),
              R"({"success":true,"rowsAffected":1,"executionTimeMs":4,"data":[[1]]})");
}

// The "data" member is always written on success, as null when the reply had no rows, so callers
// find the same four members either way.
TEST(ReplyObjects, QueryWithoutDataGivesNullData)
{
    TSQLClientResult result;
    ReadQueryReply(QStringLiteral(R"({"success":true})"), result);
    EXPECT_EQ(Json::Write(ResultToJSON(std::move(result))).toStdString(),
              R"({"success":true,"rowsAffected":0,"executionTimeMs":0,"data":null})");
}

// A failure object carries just "success" and "error", and the error member is written even when
// its text is empty.
TEST(ReplyObjects, FailedBatchWithoutTextGivesEmptyError)
{
    TSQLClientResult result;
    ReadBatchReply(QStringLiteral(R"({"success":false,"results":[]})"), result);
    EXPECT_EQ(Json::Write(ResultToJSON(std::move(result))).toStdString(), R"({"success":false,"error":""})");
}

// The bundle is passed on whole: unknown members survive and the order stays as the server sent
// it.
TEST(ReplyObjects, BundleIsReturnedAsSent)
{
    EXPECT_EQ(Json::Write(ReadBundleReply(QStringLiteral(R"({"orders":[1],"success":true,"extra":{}})"))).toStdString(),
              R"({"orders":[1],"success":true,"extra":{}})");
}

// Callers get an object with success and error also when the reply could not be read, so they need
// no separate path for a broken reply.
TEST(ReplyObjects, BundleFailuresBecomeFailureObjects)
{
    EXPECT_EQ(Json::Write(ReadBundleReply(QString())).toStdString(), R"({"success":false,"error":"Empty response"})");
    EXPECT_EQ(Json::Write(ReadBundleReply(QStringLiteral("[]"))).toStdString(),
              R"({"success":false,"error":"Invalid JSON response"})");
}

// ---- Login and refresh ----

struct TAuthCase {
    const char *Name;
    // Selects the reader's mode. It decides the text used when the server gives none: "Login
    // failed" or "Refresh failed".
    bool Refresh;
    const char *Reply;
    bool Success;
    const char *Error;
    // The expected return value: true when the server answered and said no, false when it agreed
    // or when its answer could not be read.
    bool Refused;
};

class AuthReply : public ::testing::TestWithParam<TAuthCase> {};

TEST_P(AuthReply, ReadsOutcome)
{
    const TAuthCase &c = GetParam();
    TAuthResult result;
    EXPECT_EQ(ReadAuthReply(QString::fromUtf8(c.Reply), c.Refresh, result), c.Refused);
    EXPECT_EQ(result.Success, c.Success);
    EXPECT_EQ(result.ErrorMessage, QString::fromUtf8(c.Error));
}

// The last two cases are the reason for the return value. An empty or broken reply is a failure
// but no refusal, so a caller can tell a bad connection from rejected credentials. A null error
// counts as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Rows, AuthReply,
    ::testing::Values(
        TAuthCase{"LoginSuccess", false, R"({"success":true,"token":"t"})", true, "", false},
        TAuthCase{"LoginError", false, R"({"success":false,"error":"Wrong password"})", false, "Wrong password", true},
        TAuthCase{"LoginWithoutError", false, R"({"success":false})", false, "Login failed", true},
        TAuthCase{"LoginNullError", false, R"({"success":false,"error":null})", false, "Login failed", true},
        TAuthCase{"RefreshWithoutError", true, R"({"success":"yes"})", false, "Refresh failed", true},
        TAuthCase{"RefreshNullError", true, R"({"success":false,"error":null})", false, "Refresh failed", true},
        TAuthCase{"EmptyIsNoRefusal", true, "", false, "Empty response", false},
        TAuthCase{"NotJsonIsNoRefusal", true, "{", false, "Invalid JSON response", false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(AuthReplyMembers, LoginReadsTokenExpiryAndUser)
{
    TAuthResult result;
    // Roles arrive as one comma-separated string and are kept that way; HasRole searches that
    // string.
    ReadAuthReply(QStringLiteral(R"({"success":true,"token":"abc","expiresAt":"2030-12-31T23:59:59",)"
                                 R"("user":{"userId":17,"login":"ivan","displayName":"Иван","email":"i@x","roles":"admin,user","isActive":true}})"),
                  false, result);
    EXPECT_EQ(result.Token, QStringLiteral("abc"));
    EXPECT_EQ(result.ExpiresAt, At(2030, 12, 31, 23, 59, 59));
    EXPECT_EQ(result.User.UserID, 17);
    EXPECT_EQ(result.User.Login, QStringLiteral("ivan"));
    EXPECT_EQ(result.User.DisplayName, QStringLiteral("Иван"));
    EXPECT_EQ(result.User.Email, QStringLiteral("i@x"));
    EXPECT_EQ(result.User.Roles, QStringLiteral("admin,user"));
    EXPECT_TRUE(result.User.IsActive);
}

// One text read by both rules. A default TDateTime in Login or Refresh means that the text is not
// accepted there.
struct TExpiryCase {
    const char *Name;
    const char *Text;
    Rtl::TDateTime Login;
    Rtl::TDateTime Refresh;
};

class ExpiryRule : public ::testing::TestWithParam<TExpiryCase> {};

TEST_P(ExpiryRule, LoginAndRefreshReadTheirForms)
{
    EXPECT_EQ(ReadLoginExpiry(QString::fromUtf8(GetParam().Text)), GetParam().Login);
    EXPECT_EQ(ReadRefreshExpiry(QString::fromUtf8(GetParam().Text)), GetParam().Refresh);
}

// Both rules take the ISO form, with T or with a blank. Login also reads day-first with dots and
// month-first with slashes: 31.12.2030 and 12/31/2030 are the same day. Text that cannot be read
// gives the default date and no exception.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExpiryRule,
    ::testing::Values(
        TExpiryCase{"IsoWithT", "2030-12-31T23:59:59", At(2030, 12, 31, 23, 59, 59), At(2030, 12, 31, 23, 59, 59)},
        TExpiryCase{"IsoWithBlank", "2030-12-31 08:00:00", At(2030, 12, 31, 8), At(2030, 12, 31, 8)},
        TExpiryCase{"DottedOnlyAtLogin", "31.12.2030 23:59:59", At(2030, 12, 31, 23, 59, 59), Rtl::TDateTime()},
        TExpiryCase{"SlashedOnlyAtLogin", "12/31/2030 23:59:59", At(2030, 12, 31, 23, 59, 59), Rtl::TDateTime()},
        TExpiryCase{"Empty", "", Rtl::TDateTime(), Rtl::TDateTime()},
        TExpiryCase{"Garbage", "soon", Rtl::TDateTime(), Rtl::TDateTime()}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(AuthUserInfoRecord, LoadFromJSONClearsAndDefaults)
{
    TAuthUserInfo user;
    // Old values are put in first to show that loading clears the record: "userId" is missing from
    // the JSON, so the 3 has to become 0 and not stay. A null pointer also clears and is not an
    // error.
    user.UserID = 3;
    user.Login = QStringLiteral("old");
    const Json::Value partial = Json::Parse(QStringView(u"{\"login\":\"new\"}"));
    user.LoadFromJSON(&partial);
    EXPECT_EQ(user.UserID, 0);
    EXPECT_EQ(user.Login, QStringLiteral("new"));
    EXPECT_FALSE(user.IsActive);
    user.LoadFromJSON(nullptr);
    EXPECT_TRUE(user.Login.isEmpty());
}

// A role matches anywhere in the string and in any letter case, so "superadmin" also satisfies
// "Admin" and IsAdmin. Keep this in mind when a new role name contains an existing one.
TEST(AuthUserInfoRecord, RolesAreSubstringsWithoutCase)
{
    TAuthUserInfo user;
    user.Roles = QStringLiteral("superadmin,user");
    EXPECT_TRUE(user.HasRole(QStringLiteral("Admin")));
    EXPECT_TRUE(user.IsAdmin());
    EXPECT_FALSE(user.IsReadOnly());
    user.Roles = QStringLiteral("ReadOnly");
    EXPECT_TRUE(user.IsReadOnly());
    EXPECT_FALSE(user.HasRole(QStringLiteral("writer")));
}

// ---- Heartbeat, online users, disconnect ----

TEST(HeartbeatReply, ReadsEveryMember)
{
    THeartbeatResult result;
    // The two dates use different forms, one with T and one with a blank, and both have to be
    // read.
    ReadHeartbeatReply(QStringLiteral(
        R"({"success":true,"onlineCount":2,"totalOnline":9,"serverShuttingDown":true,"serverMessage":"s",)"
        R"("broadcastMessage":"b","personalMessage":"p","onlineUsers":[{"userId":17,"userName":"ivan","dbCode":"0007",)"
        R"("workstation":"WS","ipAddress":"10.0.0.1","onlineSeconds":61,"appVersion":"2.0",)"
        R"("lastSeen":"2024-03-05T14:07:09","connectedAt":"2024-03-05 13:00:00"}]})"),
        result);
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.OnlineCount, 2);
    EXPECT_EQ(result.TotalOnline, 9);
    EXPECT_TRUE(result.ServerShuttingDown);
    EXPECT_EQ(result.ServerMessage, QStringLiteral("s"));
    EXPECT_EQ(result.BroadcastMessage, QStringLiteral("b"));
    EXPECT_EQ(result.PersonalMessage, QStringLiteral("p"));
    ASSERT_EQ(result.OnlineUsers.size(), 1u);
    const TOnlineUserInfo &user = result.OnlineUsers[0];
    // The reply holds the number 17, but the record keeps user IDs as text.
    EXPECT_EQ(user.UserID, QStringLiteral("17"));
    EXPECT_EQ(user.UserName, QStringLiteral("ivan"));
    EXPECT_EQ(user.DbCode, QStringLiteral("0007"));
    EXPECT_EQ(user.Workstation, QStringLiteral("WS"));
    EXPECT_EQ(user.IPAddress, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(user.OnlineSeconds, 61);
    EXPECT_EQ(user.AppVersion, QStringLiteral("2.0"));
    EXPECT_EQ(user.LastSeen, At(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(user.ConnectedAt, At(2024, 3, 5, 13));
}

// Elements that are not objects are dropped without failing the reply. Members missing from an
// accepted entry become zero, an empty text or the default date.
TEST(HeartbeatReply, OnlineUsersSkipsNonObjects)
{
    THeartbeatResult result;
    ReadHeartbeatReply(QStringLiteral(R"({"success":true,"onlineUsers":[1,{"userName":"a"},"x"]})"), result);
    ASSERT_EQ(result.OnlineUsers.size(), 1u);
    EXPECT_EQ(result.OnlineUsers[0].UserName, QStringLiteral("a"));
    EXPECT_EQ(result.OnlineUsers[0].OnlineSeconds, 0);
    EXPECT_EQ(result.OnlineUsers[0].LastSeen, Rtl::TDateTime());
    EXPECT_TRUE(result.OnlineUsers[0].UserID.isEmpty());
}

// A successful reply has to bring the list, even an empty one. Its absence throws instead of being
// read as "nobody online", and both readers keep to this rule.
TEST(HeartbeatReply, SuccessWithoutOnlineUsersIsProtocolError)
{
    THeartbeatResult result;
    EXPECT_THROW(ReadHeartbeatReply(QStringLiteral(R"({"success":true,"onlineCount":1})"), result), EProtocolError);
    EXPECT_THROW(ReadOnlineUsersReply(QStringLiteral(R"({"success":true})"), result), EProtocolError);
}

TEST(HeartbeatReply, FailureNeedsNoOnlineUsers)
{
    THeartbeatResult result;
    ReadHeartbeatReply(QStringLiteral(R"({"success":false})"), result);
    EXPECT_EQ(result.ErrorMessage, QStringLiteral("Unknown error"));
    // The record is used again for the second reader, so the first outcome is cleared and cannot
    // pass for the new one.
    result.Clear();
    ReadOnlineUsersReply(QStringLiteral(R"({"success":false,"error":"no db"})"), result);
    EXPECT_EQ(result.ErrorMessage, QStringLiteral("no db"));
    EXPECT_FALSE(result.Success);
}

// The online users reader takes the count and the list and leaves the other members at their
// defaults, even when the reply contains them. A shutdown is therefore noticed through the
// heartbeat reader and not here.
TEST(HeartbeatReply, OnlineUsersReplyIgnoresTotals)
{
    THeartbeatResult result;
    ReadOnlineUsersReply(QStringLiteral(R"({"success":true,"onlineCount":3,"totalOnline":8,"serverShuttingDown":true,"onlineUsers":[]})"),
                         result);
    EXPECT_EQ(result.OnlineCount, 3);
    EXPECT_EQ(result.TotalOnline, 0);
    EXPECT_FALSE(result.ServerShuttingDown);
}

// An array or an empty reply simply gives false; this reader neither throws nor returns a text.
TEST(DisconnectReply, TrueOnlyForLiteralSuccess)
{
    EXPECT_TRUE(ReadDisconnectReply(QStringLiteral(R"({"success":true})")));
    EXPECT_FALSE(ReadDisconnectReply(QStringLiteral(R"({"success":"true"})")));
    EXPECT_FALSE(ReadDisconnectReply(QStringLiteral("[true]")));
    EXPECT_FALSE(ReadDisconnectReply(QString()));
}

struct TOnlineTimeCase {
    int Seconds;
    const char *Text;
};

// Below an hour the form is minutes:seconds with the minutes unpadded; from 3600 on it is
// hours:minutes:seconds with two-digit minutes. Hours do not roll over into days: 90061 is 25 *
// 3600 + 60 + 1 and so gives 25:01:01. The pairs 59/600 and 3599/3600 sit around the points where
// the form could go wrong.
TEST(OnlineUserInfoRecord, OnlineTimeStr)
{
    for (const TOnlineTimeCase &c : {TOnlineTimeCase{0, "0:00"}, TOnlineTimeCase{59, "0:59"}, TOnlineTimeCase{600, "10:00"},
                                     TOnlineTimeCase{3599, "59:59"}, TOnlineTimeCase{3600, "1:00:00"},
                                     TOnlineTimeCase{3661, "1:01:01"}, TOnlineTimeCase{90061, "25:01:01"}}) {
        TOnlineUserInfo user;
        user.OnlineSeconds = c.Seconds;
        EXPECT_EQ(user.OnlineTimeStr(), QString::fromLatin1(c.Text)) << c.Seconds;
    }
}

} // namespace
