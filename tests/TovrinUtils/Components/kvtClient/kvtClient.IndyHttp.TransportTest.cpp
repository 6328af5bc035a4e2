/*
 * Tests the kvtClient SQL client over real loopback sockets, from address checks through requests,
 * login state, retries, time-outs and aborts to reply decoding, the health probe and TLS. A
 * typical test scripts a peer with a handler, points a client at the peer's Url(), makes a call,
 * and then compares the call's result or error text with the requests the peer recorded. Handlers
 * run on the peer's own thread, so state they share with a running test has to be atomic or left
 * unchanged. Time is kept out of most results through the client's hooks: back-off waits are
 * recorded instead of slept, random draws are fixed, and token expiry is read from a manual clock.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp_p.h"

#include "kvtClient.IndyHttp.TestCa.h"
#include "kvtClient.IndyHttp.TestPeer.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace kvtClient::IndyHttp;
using namespace IndyHttpTest;

namespace {

// The smallest successful reply these tests use. Its size is compared as well, in the plain-body
// test, so an edit here must keep it valid JSON, but its length is free.
const QByteArray kOk = R"({"success":true,"rowsAffected":1,"onlineUsers":[],"data":[]})";

// Cuts the target at the first question mark, so "/api/online?db=0007" gives "/api/online"; a
// target without a query comes back whole.
QByteArray PathOf(const QByteArray &ATarget)
{
    const qsizetype query = ATarget.indexOf('?');
    return query < 0 ? ATarget : ATarget.left(query);
}

// Answers by path; the health probe answers 200 unless a route says otherwise.
TScriptedPeer::THandler Routes(std::map<QByteArray, QByteArray> AReplies, QByteArray ADefault = HttpReply(200, kOk))
{
    // The handler is called on the peer's thread after Routes has returned, so it owns the reply
    // table and the fallback instead of referring to the parameters.
    return [replies = std::move(AReplies), fallback = std::move(ADefault)](TPeerConnection &c) {
        // The table is searched before the built-in health answer, which lets a test script a
        // failing probe by giving "/api/health" a route of its own.
        const auto it = replies.find(PathOf(c.Request().Target));
        if (it != replies.end())
            c.Write(it->second);
        else if (PathOf(c.Request().Target) == "/api/health")
            c.Write(HttpReply(200, R"({"status":"ok"})"));
        else
            c.Write(fallback);
    };
}

// The token and expiry are pasted between the quotes unescaped, so they must hold no quote or
// backslash. The user is fixed: id 17, login ivan, role admin, which the authentication tests
// expect back.
QByteArray LoginReply(const char *AToken, const char *AExpiresAt = "")
{
    return HttpReply(200, QByteArray(R"({"success":true,"token":")") + AToken + R"(","expiresAt":")" + AExpiresAt
                              + R"(","user":{"userId":17,"login":"ivan","roles":"admin"}})");
}

// Records the back-off waits instead of sleeping them.
struct TSleepLog {
    // Guards the writes to Waits in the Sleep hook. The tests read Waits without it, after the
    // client call that could write has returned.
    std::mutex Lock;
    std::vector<int> Waits;
    // The hooks keep a pointer to this log, so it must outlive the client's use of them; the tests
    // declare the log before the client.
    TTransportHooks Hooks(std::function<int(int)> ARandom = {})
    {
        TTransportHooks hooks;
        hooks.Sleep = [this](int ms) {
            std::lock_guard guard(Lock);
            Waits.push_back(ms);
        };
        // A draw of 0 gives the shortest delay of the window, so the recorded waits are exact:
        // attempt 1 with base 500 records 375.
        hooks.Random = ARandom ? std::move(ARandom) : [](int) { return 0; };
        return hooks;
    }
};

// The requested paths in the order the peer recorded them, health probes included, with query
// texts cut off so a test can compare the whole sequence.
std::vector<QByteArray> Paths(const TScriptedPeer &APeer)
{
    std::vector<QByteArray> paths;
    for (const TPeerRequest &r : APeer.Requests())
        paths.push_back(PathOf(r.Target));
    return paths;
}

// ---- Address and URL ----

struct TAddressCase {
    const char *Name;
    const char *Address;
    const char *Stored;    // nullptr: refused with Error
    const char *Error;
};

class AddressCheck : public ::testing::TestWithParam<TAddressCase> {};

// A row with a Stored address must construct and report exactly that address; a row without one
// must throw, and the message is compared in full, including the address as it was typed.
TEST_P(AddressCheck, StoresOrRefuses)
{
    const TAddressCase &c = GetParam();
    if (c.Stored) {
        TIndySQLClient client(QString::fromUtf8(c.Address), QString(), QString());
        EXPECT_EQ(client.BaseUrl(), QString::fromUtf8(c.Stored));
        return;
    }
    try {
        TIndySQLClient client(QString::fromUtf8(c.Address), QString(), QString());
        // Reached when the constructor did not throw. FAIL() records the failure and returns from
        // the test, so it does not end up in the catch below.
        FAIL() << "accepted " << c.Address;
    } catch (const Rtl::EArgumentException &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(c.Error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AddressCheck,
    ::testing::Values(
        TAddressCase{"OneTrailingSlashRemoved", "https://data.example.com/", "https://data.example.com", ""},
        TAddressCase{"OnlyOneSlashRemoved", "https://data.example.com//", "https://data.example.com/", ""},
        TAddressCase{"LoopbackHttp", "http://127.0.0.1:8085", "http://127.0.0.1:8085", ""},
        TAddressCase{"LoopbackRange", "http://127.3.4.5", "http://127.3.4.5", ""},
        TAddressCase{"Localhost", "http://localhost:8085/", "http://localhost:8085", ""},
        TAddressCase{"Ipv6Loopback", "http://[::1]:8085", "http://[::1]:8085", ""},
        TAddressCase{"Empty", "", nullptr, "BaseUrl cannot be empty"},
        TAddressCase{"CapitalScheme", "HTTPS://data.example.com", nullptr,
                     "Invalid BaseUrl: HTTPS://data.example.com. Must start with http:// or https://"},
        TAddressCase{"OtherScheme", "ftp://x", nullptr, "Invalid BaseUrl: ftp://x. Must start with http:// or https://"},
        TAddressCase{"PlainHttpToNetwork", "http://data.example.com", nullptr,
                     "Invalid BaseUrl: http://data.example.com. Plain http:// is allowed only for a loopback address"},
        TAddressCase{"LoopbackLookalike", "http://127.0.0.1.example.com", nullptr,
                     "Invalid BaseUrl: http://127.0.0.1.example.com. Plain http:// is allowed only for a loopback address"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(Address, SetBaseUrlChecksAsConstructionDoes)
{
    TIndySQLClient client(QStringLiteral("http://127.0.0.1:1"), QString(), QString());
    EXPECT_THROW(client.SetBaseUrl(QStringLiteral("http://10.0.0.1")), Rtl::EArgumentException);
    // The refused address must leave the earlier one in place, so a caller that catches the
    // exception still has a usable client.
    EXPECT_EQ(client.BaseUrl(), QStringLiteral("http://127.0.0.1:1"));
    client.SetBaseUrl(QStringLiteral("https://h/"));
    EXPECT_EQ(client.BaseUrl(), QStringLiteral("https://h"));
}

// A stored base may still end in a slash, because construction removes just one. Bases with none,
// one or two trailing slashes, joined with an endpoint with or without a leading slash, must all
// give a single slash between them.
TEST(Address, UrlJoinsEndpointWithOneSlash)
{
    for (const char *base : {"http://h:1", "http://h:1/", "http://h:1//"}) {
        EXPECT_EQ(BuildUrl(QString::fromLatin1(base), QStringLiteral("api/query"), QString()), "http://h:1/api/query");
        EXPECT_EQ(BuildUrl(QString::fromLatin1(base), QStringLiteral("/api/poll"), QString()), "http://h:1/api/poll");
    }
}

TEST(Address, QueryTextIsPercentEncodedKeepingSeparators)
{
    EXPECT_EQ(BuildUrl(QStringLiteral("http://h"), QStringLiteral("api/online"), QStringLiteral("db=0007")),
              "http://h/api/online?db=0007");
    // "=" and "&" stay because they separate the parameters. The space, "#", "+" and "%" are
    // encoded, since a bare "#" would start a fragment and a bare "+" is often read as a space.
    // The Cyrillic letter is encoded from its two UTF-8 bytes, D0 AF.
    EXPECT_EQ(BuildUrl(QStringLiteral("http://h"), QStringLiteral("api/x"), QStringLiteral("q=a b#&n=Я+1%")),
              "http://h/api/x?q=a%20b%23&n=%D0%AF%2B1%25");
}

// ---- What goes on the wire ----

struct TWireCase {
    const char *Name;
    std::function<void(TIndySQLClient &)> Call;
    const char *Method;
    const char *Target;
    // Whether the request must carry the token from the login; with false the header must be
    // missing or empty.
    bool Token;
};

class Wire : public ::testing::TestWithParam<TWireCase> {};

// Logs in first so that the token exists, then makes the row's call and checks the last request
// the peer saw. The last one matters because some calls, such as the disconnect and the refresh,
// send a health probe before their own request.
TEST_P(Wire, EndpointHeadersAndToken)
{
    const TWireCase &c = GetParam();
    // The refresh route answers with a login reply too: the default reply holds no token. Both
    // give the same token, so the expected header value does not depend on the row.
    TScriptedPeer peer(Routes({{"/api/auth/login", LoginReply("tok-1")}, {"/api/auth/refresh", LoginReply("tok-1")}}));
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0007"));
    ASSERT_TRUE(client.Login(QStringLiteral("ivan"), QStringLiteral("secret")).Success);
    // The login has already left its probe and its own request in the record. Comparing against
    // this count proves that the call sent something, so that back() is not the login request.
    const std::size_t before = peer.Requests().size();
    c.Call(client);
    const std::vector<TPeerRequest> requests = peer.Requests();
    ASSERT_GT(requests.size(), before);
    const TPeerRequest &r = requests.back();
    EXPECT_EQ(r.Method, c.Method);
    EXPECT_EQ(r.Target, c.Target);
    EXPECT_EQ(r.Header("X-Auth-Token"), c.Token ? QByteArray("tok-1") : QByteArray());
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Accept-Encoding"), "deflate, identity");
    // With "Expect: 100-continue" a client holds back its body until an interim answer arrives,
    // which would add a round trip or a wait to a request.
    EXPECT_FALSE(r.HasHeader("Expect"));
    if (r.Method == "POST") {
        EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
        Json::Value body;
        EXPECT_FALSE(Json::TryParse(r.Body, body)) << r.Body.constData();
    } else {
        // The rows that are not POST are GET requests; their parameters travel in the target, so a
        // body would be a mistake.
        EXPECT_TRUE(r.Body.isEmpty());
    }
}

// ExecuteSQL takes its endpoint as an optional third argument, with "/api/query" as the default.
// The rows write endpoints with and without a leading slash, and the expected targets show that
// both reach the wire with one.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, Wire,
    ::testing::Values(
        TWireCase{"Query", [](TIndySQLClient &c) { c.ExecuteSQL(QStringLiteral("SELECT 1")); }, "POST", "/api/query", true},
        TWireCase{"SilentQuery", [](TIndySQLClient &c) { c.ExecuteSQL(QStringLiteral("S"), {}, QStringLiteral("/api/poll")); },
                  "POST", "/api/poll", true},
        TWireCase{"PagedQuery", [](TIndySQLClient &c) { c.ExecutePagedSQL(QStringLiteral("S"), 1, 10); }, "POST",
                  "/api/query/paged", true},
        TWireCase{"Batch", [](TIndySQLClient &c) { c.ExecuteBatch({QStringLiteral("S")}); }, "POST", "/api/batch", true},
        TWireCase{"OrderBundle", [](TIndySQLClient &c) { c.ExecuteOrderBundle(QStringLiteral("1"), QStringLiteral("ASC")); },
                  "POST", "/api/order-bundle", true},
        TWireCase{"BkDocsBundle",
                  [](TIndySQLClient &c) { c.ExecuteBkDocsBundle(Rtl::TDateTime(45000), Rtl::TDateTime(45001), 1, 2, 3, QString()); },
                  "POST", "/api/bkdocs-bundle", true},
        TWireCase{"Refresh", [](TIndySQLClient &c) { c.RefreshToken(); }, "POST", "/api/auth/refresh", true},
        TWireCase{"Heartbeat", [](TIndySQLClient &c) { c.SendHeartbeat(QString()); }, "POST", "/api/heartbeat", true},
        TWireCase{"Disconnect", [](TIndySQLClient &c) { c.SendDisconnect(); }, "POST", "/api/disconnect", true},
        TWireCase{"OnlineUsers", [](TIndySQLClient &c) { c.GetOnlineUsers(QStringLiteral("0007")); }, "GET",
                  "/api/online?db=0007", true},
        TWireCase{"GetQuery", [](TIndySQLClient &c) { c.ExecuteGetQuery(QStringLiteral("api/version"), QStringLiteral("b=1")); },
                  "GET", "/api/version?b=1", true},
        TWireCase{"Logout", [](TIndySQLClient &c) { c.Logout(); }, "POST", "/api/auth/logout", true}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(WireDetails, LoginProbesHealthFirstAndSendsNoToken)
{
    TScriptedPeer peer(Routes({{"/api/auth/login", LoginReply("tok-1")}}));
    TIndySQLClient client(peer.Url(), QString(), QStringLiteral("COMM"));
    client.Login(QStringLiteral("dbCOMM"), QStringLiteral("pw"));
    const std::vector<TPeerRequest> requests = peer.Requests();
    // Exactly two requests: the probe and then the login. A retry or a second probe would change
    // the count.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Target, "/api/health");
    EXPECT_EQ(requests[1].Target, "/api/auth/login");
    EXPECT_FALSE(requests[1].HasHeader("X-Auth-Token"));
    // The body is compared as text, so the order of the keys and the absence of spaces are fixed
    // by this test along with the values.
    EXPECT_EQ(requests[1].Body, R"({"login":"dbCOMM","password":"pw"})");
}

TEST(WireDetails, WithoutTokenNoTokenHeader)
{
    TScriptedPeer peer(Routes({}));
    TIndySQLClient client(peer.Url(), QString(), QString());
    client.ExecuteSQL(QStringLiteral("S"));
    client.SendHeartbeat(QString());
    for (const TPeerRequest &r : peer.Requests())
        EXPECT_FALSE(r.HasHeader("X-Auth-Token")) << r.Target.constData();
}

TEST(WireDetails, WithoutCompressionNoAcceptEncoding)
{
    TScriptedPeer peer(Routes({}));
    TIndySQLClient client(peer.Url(), QString(), QString());
    // With compression off the header is left out altogether, rather than sent with "identity"
    // alone.
    client.SetUseCompression(false);
    client.ExecuteSQL(QStringLiteral("S"));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_FALSE(peer.Requests()[0].HasHeader("Accept-Encoding"));
}

// These calls are decided in the client. The empty request list at the end shows that not even a
// health probe goes out, and that a logout without a token sends nothing.
TEST(WireDetails, NothingSentForEmptyBatchOrRefreshWithoutLogin)
{
    TScriptedPeer peer(Routes({}));
    TIndySQLClient client(peer.Url(), QString(), QString());
    EXPECT_EQ(client.ExecuteBatch({}).ErrorMessage, QStringLiteral("No statements to execute"));
    EXPECT_EQ(client.RefreshToken().ErrorMessage, QStringLiteral("Not authenticated"));
    client.Logout();
    EXPECT_TRUE(peer.Requests().empty());
}

// Settings written while exchanges run reach each request whole, old or new.
TEST(WireDetails, SettingsChangedDuringExchangesAreNeverTorn)
{
    TScriptedPeer peer(Routes({}));
    // The starting name has the same shape as the names the writer sets, 200 equal letters, so a
    // request sent before the first write passes as well. A name mixed from two writes would hold
    // both letters and fail.
    TIndySQLClient client(peer.Url(), QString(200, u'a'), QStringLiteral("0007"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            client.SetUserName(QString(200, i % 2 ? u'a' : u'b'));
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                client.ExecuteSQL(QStringLiteral("S"));
        });
    // The workers are joined before the writer is told to stop, so names keep changing for as long
    // as exchanges run.
    for (std::thread &t : workers)
        t.join();
    stop = true;
    writer.join();
    const std::vector<TPeerRequest> requests = peer.Requests();
    // Four workers with ten queries each. The exact count also shows that no query was retried or
    // preceded by a probe.
    ASSERT_EQ(requests.size(), 40u);
    for (const TPeerRequest &r : requests) {
        const QString user = Json::Parse(r.Body).Find("user")->AsString();
        EXPECT_TRUE(user == QString(200, u'a') || user == QString(200, u'b'));
    }
}

// ---- Authentication state ----

TEST(Authentication, LoginStoresTokenUserAndFillsEmptyUserName)
{
    TScriptedPeer peer(Routes({{"/api/auth/login", LoginReply("tok-1", "2030-01-01T00:00:00")}}));
    TIndySQLClient client(peer.Url(), QString(), QStringLiteral("0007"));
    const TAuthResult result = client.Login(QStringLiteral("ivan"), QStringLiteral("pw"));
    ASSERT_TRUE(result.Success);
    EXPECT_TRUE(client.IsAuthenticated());
    EXPECT_EQ(client.AuthToken(), QStringLiteral("tok-1"));
    EXPECT_EQ(client.UserID(), 17);
    // The client was made with an empty user name, so the login name fills it; the next test gives
    // a name at construction and expects it to stay.
    EXPECT_EQ(client.UserName(), QStringLiteral("ivan"));
    EXPECT_TRUE(client.AuthUser().IsAdmin());
    EXPECT_EQ(client.GetCurrentUser().Login, QStringLiteral("ivan"));
}

TEST(Authentication, LoginKeepsAGivenUserName)
{
    TScriptedPeer peer(Routes({{"/api/auth/login", LoginReply("tok-1")}}));
    TIndySQLClient client(peer.Url(), QStringLiteral("Connecting..."), QStringLiteral("0007"));
    client.Login(QStringLiteral("ivan"), QStringLiteral("pw"));
    EXPECT_EQ(client.UserName(), QStringLiteral("Connecting..."));
}

// The server answers 200 here, so the refusal is carried by the "success" field alone, and its
// "error" text becomes the result's message unchanged.
TEST(Authentication, RefusedLoginStoresNothing)
{
    TScriptedPeer peer(Routes({{"/api/auth/login", HttpReply(200, R"({"success":false,"error":"Wrong password"})")}}));
    TIndySQLClient client(peer.Url(), QString(), QString());
    const TAuthResult result = client.Login(QStringLiteral("ivan"), QStringLiteral("pw"));
    EXPECT_EQ(result.ErrorMessage, QStringLiteral("Wrong password"));
    EXPECT_FALSE(client.IsAuthenticated());
}

// Two outcomes that must stay apart. A server that answers "success": false has rejected the
// session, so token and user id are dropped. A 500 says nothing about the token, so it is kept and
// a later refresh can still use it.
TEST(Authentication, RefusedRefreshClearsButFailedExchangeKeeps)
{
    TScriptedPeer refusing(Routes({{"/api/auth/refresh", HttpReply(200, R"({"success":false})")}}));
    TIndySQLClient client(refusing.Url(), QString(), QString());
    client.SetAuthToken(QStringLiteral("old"), Rtl::TDateTime());
    client.SetUserID(4);
    // The reply carries no "error" field, so the client's own wording is expected.
    EXPECT_EQ(client.RefreshToken().ErrorMessage, QStringLiteral("Refresh failed"));
    EXPECT_FALSE(client.IsAuthenticated());
    EXPECT_EQ(client.UserID(), 0);

    TSleepLog sleeps;
    TScriptedPeer failing(Routes({{"/api/auth/refresh", HttpReply(500, "")}}));
    TIndySQLClient kept(failing.Url(), QString(), QString());
    kept.SetHooks(sleeps.Hooks());
    kept.SetAuthToken(QStringLiteral("old"), Rtl::TDateTime());
    EXPECT_EQ(kept.RefreshToken().ErrorMessage, QStringLiteral("HTTP Error: HTTP/1.1 500 Scripted"));
    EXPECT_EQ(kept.AuthToken(), QStringLiteral("old"));
}

TEST(Authentication, LogoutClearsEvenWhenTheServerFails)
{
    TScriptedPeer peer(Routes({{"/api/auth/logout", HttpReply(500, "")}}));
    TIndySQLClient client(peer.Url(), QString(), QString());
    client.SetAuthToken(QStringLiteral("tok"), Rtl::TDateTime());
    client.Logout();
    EXPECT_FALSE(client.IsAuthenticated());
    EXPECT_TRUE(client.AuthToken().isEmpty());
    // The logout request was really sent and answered 500; the cleared state is therefore not the
    // result of skipping the exchange.
    EXPECT_EQ(Paths(peer).back(), "/api/auth/logout");
}

// Runs a query with a chosen token expiry against a clock that stands still, and reports which
// requests went out with which token. Differences of one second around the refresh limit are exact
// because no real time enters.
class TokenFreshness : public ::testing::Test {
protected:
    Threading::ManualClock FClock{0, QDateTime(QDate(2025, 6, 1), QTime(12, 0))};

    // Counts from the manual clock, not from the real time, so the expiry is relative to the same
    // "now" the client reads through its hooks.
    Rtl::TDateTime Ahead(int ASeconds) const { return Rtl::TDateTime::FromQDateTime(FClock.Now().addSecs(ASeconds)); }

    // Gives one entry per request, the path, a space and the token sent. A request without a token
    // therefore ends in a space, as in "/api/health ".
    std::vector<QByteArray> QueryWithExpiry(Rtl::TDateTime AExpiry, bool AAutoRefresh = true)
    {
        TScriptedPeer peer(Routes({{"/api/auth/refresh", LoginReply("tok-2", "2031-01-01T00:00:00")}}));
        TIndySQLClient client(peer.Url(), QString(), QString());
        TTransportHooks hooks;
        // The hooks hold a pointer to the fixture's clock, which outlives the client made here.
        hooks.Clock = &FClock;
        client.SetHooks(hooks);
        client.SetAutoRefreshToken(AAutoRefresh);
        client.SetAuthToken(QStringLiteral("tok-1"), AExpiry);
        client.ExecuteSQL(QStringLiteral("S"));
        std::vector<QByteArray> seen;
        for (const TPeerRequest &r : peer.Requests())
            seen.push_back(PathOf(r.Target) + " " + r.Header("X-Auth-Token"));
        return seen;
    }
};

// 299 seconds is just under the limit of 300. The client probes, refreshes with the old token, and
// sends the waiting query with the new one.
TEST_F(TokenFreshness, RefreshesWhenFewerThanFiveMinutesLeft)
{
    EXPECT_EQ(QueryWithExpiry(Ahead(299)), (std::vector<QByteArray>{"/api/health ", "/api/auth/refresh tok-1", "/api/query tok-2"}));
}

// 301 seconds is just over the limit, so the query goes out alone: no refresh and no probe.
TEST_F(TokenFreshness, KeepsTokenWithMoreThanFiveMinutesLeft)
{
    EXPECT_EQ(QueryWithExpiry(Ahead(301)), (std::vector<QByteArray>{"/api/query tok-1"}));
}

// An empty date stands for an unknown expiry and must not count as long past. The second case has
// just ten seconds left, yet the switched-off refresh wins.
TEST_F(TokenFreshness, UnknownExpiryOrNoAutoRefreshNeverRefreshes)
{
    EXPECT_EQ(QueryWithExpiry(Rtl::TDateTime()), (std::vector<QByteArray>{"/api/query tok-1"}));
    EXPECT_EQ(QueryWithExpiry(Ahead(10), false), (std::vector<QByteArray>{"/api/query tok-1"}));
}

TEST_F(TokenFreshness, ValidityFollowsExpiry)
{
    TIndySQLClient client(QStringLiteral("http://127.0.0.1:1"), QString(), QString());
    TTransportHooks hooks;
    hooks.Clock = &FClock;
    client.SetHooks(hooks);
    EXPECT_FALSE(client.IsTokenValid());
    client.SetAuthToken(QStringLiteral("t"), Rtl::TDateTime());
    EXPECT_TRUE(client.IsTokenValid());
    client.SetAuthToken(QStringLiteral("t"), Ahead(1));
    EXPECT_TRUE(client.IsTokenValid());
    // Moves the clock past the one second the token had left. No client call comes in between, so
    // validity must be worked out from the clock at the time of asking.
    FClock.Advance(2000);
    EXPECT_FALSE(client.IsTokenValid());
    // An empty token means not logged in, whatever the expiry.
    client.SetAuthToken(QString(), Rtl::TDateTime());
    EXPECT_FALSE(client.IsAuthenticated());
}

// ---- Retries and back-off ----

TEST(Backoff, DelaysStayInTheirWindows)
{
    struct TCase {
        // Min is the delay for a draw of 0 and Max the one for the largest draw.
        int Attempt, Base, Min, Max;
    };
    // The delay doubles with each attempt and spreads a quarter to either side. Attempt 2 with
    // base 500 centres on 1000 and gives 750 to 1250, so its largest jitter is 500; attempt 1 with
    // base 300 gives 225 to 375.
    for (const TCase &c : {TCase{1, 500, 375, 625}, TCase{2, 500, 750, 1250}, TCase{1, 300, 225, 375}, TCase{2, 300, 450, 750}}) {
        const int jitter = BackoffMaxJitter(c.Attempt, c.Base);
        EXPECT_EQ(BackoffDelay(c.Attempt, c.Base, 0), c.Min) << c.Attempt << "/" << c.Base;
        EXPECT_EQ(BackoffDelay(c.Attempt, c.Base, jitter), c.Max) << c.Attempt << "/" << c.Base;
    }
}

// Doubling 2^30 gives 2^31, one more than an int can hold. The delay must then be the base itself
// with no jitter, not a negative or wrapped value.
TEST(Backoff, OverflowFallsBackToBase)
{
    EXPECT_EQ(BackoffDelay(2, 1 << 30, 0), 1 << 30);
    EXPECT_EQ(BackoffMaxJitter(2, 1 << 30), 0);
}

TEST(Backoff, SleepUsesInjectedDrawAndSleep)
{
    TSleepLog sleeps;
    std::vector<int> maxima;
    TIndySQLClient client(QStringLiteral("http://127.0.0.1:1"), QString(), QString());
    // The client passes the largest allowed jitter to the draw. Returning it unchanged gives the
    // longest delay and records the bound at the same time.
    client.SetHooks(sleeps.Hooks([&](int max) {
        maxima.push_back(max);
        return max;
    }));
    client.BackoffSleep(1, 500);
    client.BackoffSleep(2, 300);
    // Attempt 1 with base 500 has a window 250 wide that ends at 625; attempt 2 with base 300
    // centres on 600, has a window 300 wide and ends at 750.
    EXPECT_EQ(maxima, (std::vector<int>{250, 300}));
    EXPECT_EQ(sleeps.Waits, (std::vector<int>{625, 750}));
}

// One error and the answer expected for it. Raise throws the error, so the classifier gets it the
// way a retry loop does, as a caught exception.
struct TRetriableCase {
    const char *Name;
    std::function<void()> Raise;
    bool Idempotent;
    bool Retriable;
};

class Retriable : public ::testing::TestWithParam<TRetriableCase> {};

TEST_P(Retriable, Classifies)
{
    try {
        GetParam().Raise();
    } catch (const std::exception &e) {
        // The error arrives as a plain std::exception reference, so the decision has to look at
        // its real type: the text "read timeout" in a status error must not count, while the same
        // words in a transport error do.
        EXPECT_EQ(TIndySQLClient::IsRetriableError(e, GetParam().Idempotent), GetParam().Retriable);
    }
}

// Returns a function that throws later, inside the test; throwing here would happen while the
// table of rows is being built.
auto Status(int ACode) { return [ACode] { throw EHttpStatusError(ACode, QStringLiteral("HTTP/1.1 x")); }; }
// The lambda keeps the pointer and not the text, so AText must be a string literal or something
// else that lives until the test runs.
auto Transport(const char *AText) { return [AText] { throw EHttpTransportError(QString::fromLatin1(AText)); }; }

// A 503 and a failed connect are retried for every request, as the server did not take the work
// on. After a 502, a read time-out or a broken connection the work may have been done, so a retry
// needs an idempotent request. Statuses 500 and 404 and a TLS failure would just repeat and are
// not retried.
INSTANTIATE_TEST_SUITE_P(
    Rows, Retriable,
    ::testing::Values(
        TRetriableCase{"Status503", Status(503), false, true},
        TRetriableCase{"Status502", Status(502), false, false},
        TRetriableCase{"Status502Idempotent", Status(502), true, true},
        TRetriableCase{"Status504Idempotent", Status(504), true, true},
        TRetriableCase{"Status500Idempotent", Status(500), true, false},
        TRetriableCase{"Status404Idempotent", Status(404), true, false},
        TRetriableCase{"StatusTextNeverDecides", [] { throw EHttpStatusError(400, QStringLiteral("read timeout")); }, true, false},
        TRetriableCase{"Refused", Transport("Could not connect to the server: x"), false, true},
        TRetriableCase{"RefusedText", Transport("Connection Refused"), false, true},
        TRetriableCase{"ConnectTimeout", Transport("Connect timeout: x"), false, true},
        TRetriableCase{"ReadTimeout", Transport("Read timeout"), false, false},
        TRetriableCase{"ReadTimeoutIdempotent", Transport("Read timeout"), true, true},
        TRetriableCase{"ClosedIdempotent", Transport("Connection closed gracefully: x"), true, true},
        TRetriableCase{"Closed", Transport("Connection closed gracefully: x"), false, false},
        TRetriableCase{"SocketErrorIdempotent", Transport("Socket error: reset"), true, true},
        TRetriableCase{"Tls", Transport("TLS error: certificate verify failed"), true, false},
        TRetriableCase{"Other", [] { throw std::runtime_error("connection refused"); }, false, true}),
    [](const auto &info) { return std::string(info.param.Name); });

// A fault the peer repeats, the client call that meets it, and what must come of it. Fault sees
// the connections other than health probes; Call returns the final error text.
struct TRetryCase {
    const char *Name;
    std::function<void(TPeerConnection &)> Fault;
    std::function<QString(TIndySQLClient &)> Call;
    // Requests that reached the peer, not counting health probes: the first try plus its retries.
    int Attempts;
    const char *Error;
};

class Retry : public ::testing::TestWithParam<TRetryCase> {};

// Every attempt meets the fault; the count of attempts and the final text tell the rule.
TEST_P(Retry, AttemptsAndFinalError)
{
    const TRetryCase &c = GetParam();
    TSleepLog sleeps;
    TScriptedPeer peer([&](TPeerConnection &conn) {
        // The probe is answered well, because a failing one would end calls such as Login before
        // they reach the fault under test.
        if (PathOf(conn.Request().Target) == "/api/health")
            conn.Write(HttpReply(200, "{}"));
        else
            c.Fault(conn);
    });
    TIndySQLClient client(peer.Url(), QString(), QString());
    // Short enough for the stalled rows to end quickly; those rows have to run into this time-out
    // once per attempt.
    client.SetReadTimeout(300);
    client.SetHooks(sleeps.Hooks());
    const QString error = c.Call(client);
    int attempts = 0;
    for (const QByteArray &path : Paths(peer))
        attempts += path != "/api/health";
    EXPECT_EQ(attempts, c.Attempts);
    // There is one wait between two attempts and none after the last, so three attempts leave two
    // waits.
    EXPECT_EQ(static_cast<int>(sleeps.Waits.size()), c.Attempts - 1);
    // Only the beginning is compared, since transport errors may go on with details after the
    // fixed words.
    EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.Error))) << error.toStdString();
    // A reply with a status reached the server; the rest did not get an answer from it.
    EXPECT_EQ(IsTransportErrorText(error), !error.contains(QStringLiteral("HTTP/1.1"))) << error.toStdString();
}

auto Reply(int AStatus) { return [AStatus](TPeerConnection &c) { c.Write(HttpReply(AStatus, "")); }; }
// Keeps the connection open without an answer, so the client has to run into its own read
// time-out; returning at once would look like a closed connection instead.
void Stall(TPeerConnection &c) { c.WaitForClientClose(); }
// The Content-Length still promises the full body while the last ten bytes are missing, so the
// client can tell the close from a normal end.
void CloseMidBody(TPeerConnection &c) { c.Write(HttpReply(200, kOk).chopped(10)); }
// Writes nothing and returns, after which the peer closes the connection without so much as a
// status line.
void CloseWithoutReply(TPeerConnection &) {}

QString Query(TIndySQLClient &c) { return c.ExecuteSQL(QStringLiteral("S")).ErrorMessage; }
QString Paged(TIndySQLClient &c) { return c.ExecutePagedSQL(QStringLiteral("S"), 1, 10).ErrorMessage; }
QString Batch(TIndySQLClient &c) { return c.ExecuteBatch({QStringLiteral("S")}).ErrorMessage; }
QString Heartbeat(TIndySQLClient &c) { return c.SendHeartbeat(QString()).ErrorMessage; }
// The heartbeat's rule (idempotent, one retry) under the test's short read time-out.
QString IdempotentOnce(TIndySQLClient &c)
{
    TRequestOptions options;
    options.Verb = THttpVerb::hvPost;
    options.Endpoint = QStringLiteral("api/heartbeat");
    options.MaxRetries = 1;
    options.RetryBaseDelayMs = 300;
    options.Idempotent = true;
    // ExecuteRequest throws instead of returning a result, so the text comes straight from the
    // exception, without the "HTTP Error: " that the other calls put in front.
    try {
        c.ExecuteRequest(options);
    } catch (const Rtl::Exception &e) {
        return e.Message();
    }
    return QString();
}
QString Login(TIndySQLClient &c) { return c.Login(QStringLiteral("u"), QStringLiteral("p")).ErrorMessage; }

// Queries and paged queries both allow two retries, but just the paged ones count as idempotent: a
// 502 gives one attempt for Query and three for Paged. Heartbeat and Login allow one retry. A
// redirect is treated as a failed request and not followed, unlike in the health probe.
INSTANTIATE_TEST_SUITE_P(
    Rows, Retry,
    ::testing::Values(
        TRetryCase{"Status503OnQueryIsRetried", Reply(503), Query, 3, "HTTP Error: HTTP/1.1 503 Scripted"},
        TRetryCase{"Status502OnQueryIsNot", Reply(502), Query, 1, "HTTP Error: HTTP/1.1 502 Scripted"},
        TRetryCase{"Status502OnPagedIs", Reply(502), Paged, 3, "HTTP Error: HTTP/1.1 502 Scripted"},
        TRetryCase{"Status500OnPagedIsNot", Reply(500), Paged, 1, "HTTP Error: HTTP/1.1 500 Scripted"},
        TRetryCase{"RedirectIsAFailure", Reply(302), Query, 1, "HTTP Error: HTTP/1.1 302 Scripted"},
        TRetryCase{"ReadTimeoutOnBatchRaisesAtOnce", Stall, Batch, 1, "HTTP Error: Read timeout"},
        TRetryCase{"ReadTimeoutWhenIdempotentIsRetried", Stall, IdempotentOnce, 2, "Read timeout"},
        TRetryCase{"Status502OnHeartbeatRetriesOnce", Reply(502), Heartbeat, 2, "HTTP Error: HTTP/1.1 502 Scripted"},
        TRetryCase{"ClosedMidBodyOnQueryIsNot", CloseMidBody, Query, 1, "HTTP Error: Connection closed gracefully"},
        TRetryCase{"ClosedMidBodyOnPagedIs", CloseMidBody, Paged, 3, "HTTP Error: Connection closed gracefully"},
        TRetryCase{"ClosedWithoutReplyOnPagedIs", CloseWithoutReply, Paged, 3, "HTTP Error: Connection closed gracefully"},
        TRetryCase{"LoginRetriesOnce", Reply(503), Login, 2, "HTTP Error: HTTP/1.1 503 Scripted"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(RetryRule, RefusedConnectionIsRetriedEvenWhenNotIdempotent)
{
    TSleepLog sleeps;
    TIndySQLClient client(QStringLiteral("http://127.0.0.1:%1").arg(RefusingPort()), QString(), QString());
    client.SetHooks(sleeps.Hooks());
    const QString error = client.ExecuteSQL(QStringLiteral("S")).ErrorMessage;
    EXPECT_TRUE(error.startsWith(QStringLiteral("HTTP Error: Could not connect to the server: "))) << error.toStdString();
    // Two waits mean three attempts. The query is not idempotent, but a refused connection cannot
    // have carried it to the server.
    EXPECT_EQ(sleeps.Waits.size(), 2u);
    EXPECT_TRUE(IsTransportErrorText(error));
}

// Uses a 503, which is retried without the request being idempotent. MaxRetries comes on top of
// the first attempt, and a negative value counts as 0: -1 and 0 both give one request, 2 gives
// three.
TEST(RetryRule, MaxRetriesCountsExtraAttempts)
{
    for (int retries : {-1, 0, 1, 2}) {
        TSleepLog sleeps;
        TScriptedPeer peer(Reply(503));
        TIndySQLClient client(peer.Url(), QString(), QString());
        client.SetHooks(sleeps.Hooks());
        TRequestOptions options;
        options.Endpoint = QStringLiteral("api/x");
        options.MaxRetries = retries;
        options.RetryBaseDelayMs = 100;
        EXPECT_THROW(client.ExecuteRequest(options), EHttpStatusError);
        EXPECT_EQ(static_cast<int>(peer.Requests().size()), std::max(retries, 0) + 1) << retries;
    }
}

TEST(RetryRule, RecoversWhenALaterAttemptSucceeds)
{
    TSleepLog sleeps;
    // Each attempt arrives on a connection of its own, so the index tells the first attempt from
    // the retry.
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(c.Index() == 0 ? HttpReply(503, "") : HttpReply(200, kOk)); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    client.SetHooks(sleeps.Hooks());
    const TSQLClientResult result = client.ExecuteSQL(QStringLiteral("S"));
    EXPECT_TRUE(result.Success) << result.ErrorMessage.toStdString();
    // One wait, for attempt 1 with the query's base of 500 and a draw of 0: 500 less a quarter.
    EXPECT_EQ(sleeps.Waits, (std::vector<int>{375}));
}

// Unlike ExecuteSQL, this call has no result to hold an error and lets the exception through.
// Three requests for a 504 show that a GET query is treated as idempotent.
TEST(RetryRule, GetQueryRaisesTheLastFailure)
{
    TSleepLog sleeps;
    TScriptedPeer peer(Reply(504));
    TIndySQLClient client(peer.Url(), QString(), QString());
    client.SetHooks(sleeps.Hooks());
    try {
        client.ExecuteGetQuery(QStringLiteral("api/x"), QString());
        FAIL() << "no exception";
    } catch (const EHttpStatusError &e) {
        EXPECT_EQ(e.ErrorCode(), 504);
    }
    EXPECT_EQ(peer.Requests().size(), 3u);
}

// ---- Time-outs and slow peers ----

TEST(Timeouts, SlowButSteadyReplyIsNoTimeout)
{
    // The 2000 spaces sit inside the empty array, where JSON allows white space, so the reply is
    // long yet still parses.
    const QByteArray body = R"({"success":true,"data":[)" + QByteArray(2000, ' ') + "]}";
    // Eight parts with 100 ms between them take under a second, so the pauses stay well within the
    // read time-out of 1500 ms.
    TScriptedPeer peer([&](TPeerConnection &c) { c.WriteSlowly(HttpReply(200, body), 8, std::chrono::milliseconds(100)); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    client.SetReadTimeout(1500);
    const TSQLClientResult result = client.ExecuteSQL(QStringLiteral("S"));
    EXPECT_TRUE(result.Success) << result.ErrorMessage.toStdString();
}

// A loopback listener whose backlog is full, so that a new connection hangs in its connect.
class TFullListener {
public:
    TFullListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address leaves the port at 0, so the system picks a free one, and getsockname then
        // writes it back into the same structure. The chain stops at the first failure, which
        // Listening() reports.
        FListening = ::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                     && ::listen(FSocket, 0) == 0
                     && ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0;
        FPort = ntohs(address.sin_port);
        // Fills the queue with connections that nobody accepts. They are non-blocking because a
        // blocking connect would hang right here once the queue is full.
        for (int i = 0; FListening && i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            // The descriptors are kept open until destruction so that the fillers hold their
            // places in the queue while a test connects.
            FFillers.push_back(fd);
        }
    }
    ~TFullListener()
    {
        for (int fd : FFillers)
            ::close(fd);
        ::close(FSocket);
    }
    // The destructor closes the descriptors, so a copy would close them a second time.
    TFullListener(const TFullListener &) = delete;
    TFullListener &operator=(const TFullListener &) = delete;

    // False when the socket could not be bound, put to listen or asked for its port. Tests assert
    // it first, as the URL means nothing otherwise.
    bool Listening() const { return FListening; }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

private:
    int FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    int FPort = 0;
    bool FListening = false;
    std::vector<int> FFillers;
};

// Connecting to a listener whose queue is full hangs until the connect time-out.
TEST(Timeouts, ConnectTimeoutIsRetriedAndNamed)
{
    const TFullListener listener;
    ASSERT_TRUE(listener.Listening());
    TSleepLog sleeps;
    TIndySQLClient client(listener.Url(), QString(), QString());
    client.SetConnectTimeout(300);
    client.SetHooks(sleeps.Hooks());
    const QString error = client.ExecuteSQL(QStringLiteral("S")).ErrorMessage;
    EXPECT_TRUE(error.startsWith(QStringLiteral("HTTP Error: Connect timeout"))) << error.toStdString();
    // Three attempts, each ending at the 300 ms connect time-out. A connect that did not finish is
    // retried even for a plain query.
    EXPECT_EQ(sleeps.Waits.size(), 2u);
}

// ---- Aborts from another thread ----

constexpr int kHourMs = 3600 * 1000;

// A time limit ends a stalled exchange long before its read time-out, and no retry follows.
TEST(TransferAbort, TimeLimitEndsAStalledExchangeWithoutRetry)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.WaitForClientClose(); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    // An hour, so that the call can end in time only through the abort.
    client.SetReadTimeout(kHourMs);
    TTransferAbort abort;
    abort.SetTimeLimit(100);
    // Ties the abort to the transfers of this thread until the end of the block. It is declared
    // after the abort and so goes first.
    TTransferAbortScope scope(abort);
    const THeartbeatResult result = client.SendHeartbeat(QString());
    EXPECT_EQ(result.ErrorMessage, QStringLiteral("HTTP Error: Transfer aborted"));
    // The heartbeat is idempotent and would be sent again after a read time-out; a single request
    // shows that an abort is not taken for one.
    EXPECT_EQ(peer.Requests().size(), 1u);
}

// Connecting to a listener whose queue is full hangs; the time limit ends that too, as it ends
// the heartbeat's disconnect at a stop.
TEST(TransferAbort, TimeLimitEndsAHangingConnect)
{
    const TFullListener listener;
    ASSERT_TRUE(listener.Listening());
    TIndySQLClient client(listener.Url(), QString(), QString());
    client.SetConnectTimeout(kHourMs);
    TTransferAbort abort;
    abort.SetTimeLimit(100);
    TTransferAbortScope scope(abort);
    // The disconnect's health probe connects with the hour-long time-out.
    const bool disconnected = client.SendDisconnect();
    EXPECT_FALSE(disconnected);
    // SendDisconnect reports no reason for its false, so the abort's own state is what shows that
    // the time limit fired.
    EXPECT_TRUE(abort.IsAborted());
}

TEST(TransferAbort, AbortedThreadSendsNothingAndDoesNotWait)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(HttpReply(200, kOk)); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    TTransferAbort abort;
    // The abort is over before the scope begins, so it must last: a transfer started later has to
    // see it as well.
    std::thread([&] { abort.Abort(); }).join();
    TTransferAbortScope scope(abort);
    EXPECT_EQ(client.ExecuteSQL(QStringLiteral("S")).ErrorMessage, QStringLiteral("HTTP Error: Transfer aborted"));
    EXPECT_TRUE(peer.Requests().empty());
    // True means the sleep was cut short by the abort; a sleep that runs its full time returns
    // false.
    EXPECT_TRUE(abort.Sleep(kHourMs));
    // The back-off of an aborted thread returns at once too.
    client.BackoffSleep(30, 1000);
}

// The abort may come before the sleep starts or during it, depending on the threads. Both orders
// must end the sleep and return true.
TEST(TransferAbort, AbortFromAnotherThreadEndsASleep)
{
    TTransferAbort abort;
    std::thread aborter([&] { abort.Abort(); });
    EXPECT_TRUE(abort.Sleep(kHourMs));
    aborter.join();
    TTransferAbort idle;
    EXPECT_FALSE(idle.Sleep(1));
}

// Leaving an inner scope brings back the outer one, and leaving the last brings back none. The
// current abort belongs to a thread, so another thread sees nothing of it.
TEST(TransferAbort, ScopesNestPerThread)
{
    TTransferAbort outer;
    TTransferAbort inner;
    EXPECT_EQ(TTransferAbortScope::Current(), nullptr);
    {
        TTransferAbortScope first(outer);
        {
            TTransferAbortScope second(inner);
            EXPECT_EQ(TTransferAbortScope::Current(), &inner);
            // Starts as a non-null pointer, so the null checked below must have been read by the
            // other thread.
            TTransferAbort *elsewhere = &inner;
            std::thread([&] { elsewhere = TTransferAbortScope::Current(); }).join();
            EXPECT_EQ(elsewhere, nullptr);
        }
        EXPECT_EQ(TTransferAbortScope::Current(), &outer);
    }
    EXPECT_EQ(TTransferAbortScope::Current(), nullptr);
}

// ---- Replies: compression, sizes, limits ----

TEST(Replies, ZlibBodyIsInflatedWithBothSizes)
{
    // The repeated element ends in a comma, so a last "1" closes the array validly. Five hundred
    // equal elements also make the packed size clearly smaller than the original.
    const QByteArray json = R"({"success":true,"data":[)" + QByteArray("\"Привет\",").repeated(500) + "1]}";
    const QByteArray packed = ZlibCompress(json);
    // The client knows a packed body by its first two bytes. Checking the second one here
    // separates a change in the helper from a fault in the client.
    ASSERT_EQ(static_cast<unsigned char>(packed[1]), 0x9C);
    TScriptedPeer peer([&](TPeerConnection &c) { c.Write(HttpReply(200, packed)); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    const TSQLClientResult result = client.ExecuteSQL(QStringLiteral("S"));
    ASSERT_TRUE(result.Success) << result.ErrorMessage.toStdString();
    EXPECT_TRUE(result.WasCompressed);
    EXPECT_EQ(result.CompressedSize, packed.size());
    EXPECT_EQ(result.OriginalSize, json.size());
    EXPECT_EQ(result.Data->At(0).AsString(), QStringLiteral("Привет"));
}

TEST(Replies, PlainBodyHasEqualSizes)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(HttpReply(200, kOk)); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    const TSQLClientResult result = client.ExecuteSQL(QStringLiteral("S"));
    EXPECT_FALSE(result.WasCompressed);
    EXPECT_EQ(result.CompressedSize, kOk.size());
    EXPECT_EQ(result.OriginalSize, kOk.size());
}

// The letter "x" is the byte 0x78, the first byte of the zlib header used here, so "xy" and "xyz"
// match on the first byte and must be turned down on the second. A single byte is too short to
// decide and counts as plain text.
TEST(Replies, ZlibIsRecognisedByItsFirstTwoBytes)
{
    // The second bytes zlib writes after 0x78 at its different compression levels.
    for (const char *second : {"\x01", "\x5E", "\x9C", "\xDA"})
        EXPECT_TRUE(IsZlibData(QByteArray("\x78") + second)) << int(static_cast<unsigned char>(second[0]));
    EXPECT_FALSE(IsZlibData("xy"));
    EXPECT_FALSE(IsZlibData("x"));
    EXPECT_FALSE(IsZlibData(QByteArray("\x78\x9B", 2)));
    const TRawResponse text = DecodeReply("xyz", 100);
    EXPECT_FALSE(text.WasCompressed);
    EXPECT_EQ(text.Body, QByteArray("xyz"));
}

TEST(Replies, BrokenZlibIsATransportError)
{
    const QByteArray packed = ZlibCompress(QByteArray(5000, 'a'));
    struct TCase {
        const char *Name;
        QByteArray Bytes;
        const char *Error;
    };
    // The first row cuts a valid stream in half. The second has a valid header followed by FF,
    // whose low bits name a block type that the deflate format reserves, so inflating fails at
    // once.
    for (const TCase &c : {TCase{"Truncated", packed.left(packed.size() / 2), "Invalid compressed response: truncated data"},
                           TCase{"Garbage", QByteArray("\x78\x9C\xFF\xFF\xFF\xFF", 6), "Invalid compressed response: "}}) {
        try {
            DecodeReply(c.Bytes, TIndySQLClient::kDefaultMaxReplySize);
            ADD_FAILURE() << c.Name << ": no exception";
        } catch (const EHttpTransportError &e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromLatin1(c.Error))) << c.Name << ": " << e.Message().toStdString();
        }
    }
}

TEST(Replies, BodyLimitHoldsAtTheLimitAndFailsOnePast)
{
    constexpr int kLimit = 4096;
    for (const bool chunked : {false, true}) {
        for (const int size : {kLimit, kLimit + 1}) {
            const QByteArray body(size, ' ');
            TScriptedPeer peer([&](TPeerConnection &c) {
                if (!chunked) {
                    c.Write(HttpReply(200, body));
                    return;
                }
                // A chunked reply announces no total length, so the limit has to hold by counting
                // the bytes as they come in.
                c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                // The chunk size is written in hexadecimal, 4096 as 1000 and 4097 as 1001, and a
                // chunk of size zero ends the body.
                c.Write(QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n");
            });
            TIndySQLClient client(peer.Url(), QString(), QString());
            client.SetMaxReplySize(kLimit);
            const QString error = client.ExecuteSQL(QStringLiteral("S")).ErrorMessage;
            // The body is nothing but spaces. At the limit it gets through the size check and
            // fails later as JSON, and that error is the sign that it was accepted whole.
            if (size == kLimit)
                EXPECT_EQ(error, QStringLiteral("Invalid JSON response")) << "chunked " << chunked;
            else
                EXPECT_EQ(error, QStringLiteral("HTTP Error: Response too large: more than 4096 bytes")) << "chunked " << chunked;
        }
    }
}

TEST(Replies, InflatedLimitHoldsAtTheLimitAndFailsOnePast)
{
    constexpr int kLimit = 100000;
    EXPECT_EQ(InflateZlib(ZlibCompress(QByteArray(kLimit, 'a')), kLimit).size(), kLimit);
    // A run of equal letters packs to a small part of the limit, so what must stop it is the size
    // after inflating, one byte too many.
    EXPECT_THROW(InflateZlib(ZlibCompress(QByteArray(kLimit + 1, 'a')), kLimit), EHttpTransportError);
}

// The texts range from empty to three million equal characters. They cover output that is much
// larger than its packed form as well as output of about the same size, so the way the output
// buffer grows must not show in the result.
TEST(Replies, InflatingGivesTheTextWhateverItPacksTo)
{
    QByteArray rows;
    for (int i = 0; rows.size() < 200000; ++i)
        rows += "{\"ID\":" + QByteArray::number(i * 7919 % 100003) + ",\"NAME\":\"Заказ " + QByteArray::number(i) + "\"},";
    QByteArray mixed;
    // The values run through 0 to 250 in a pattern that seldom repeats, so packing gains little.
    for (int i = 0; i < 50000; ++i)
        mixed += char((i * 131 + i / 7) % 251);
    const struct {
        const char *Name;
        QByteArray Text;
    } cases[] = {{"empty", QByteArray()}, {"rows", rows}, {"hardly packs", mixed}, {"packs a thousand to one", QByteArray(3 << 20, '0')}};
    for (const auto &c : cases) {
        const QByteArray inflated = InflateZlib(ZlibCompress(c.Text), TIndySQLClient::kDefaultMaxReplySize);
        EXPECT_EQ(inflated.size(), c.Text.size()) << c.Name;
        // Compared inside EXPECT_TRUE, because a failed EXPECT_EQ would print both texts, which
        // reach three megabytes.
        EXPECT_TRUE(inflated == c.Text) << c.Name;
    }
}

// ---- Health probe ----

struct TProbeCase {
    const char *Name;
    int Status;
    const char *Error;   // nullptr: available
};

class Probe : public ::testing::TestWithParam<TProbeCase> {};

// A row without an error text expects the probe to return true; the others expect
// EServerNotAvailable with exactly that message.
TEST_P(Probe, MapsStatus)
{
    TScriptedPeer peer(Reply(GetParam().Status));
    TIndySQLClient client(peer.Url(), QString(), QString());
    if (!GetParam().Error) {
        EXPECT_TRUE(client.CheckServerAvailable(2000));
        return;
    }
    try {
        client.CheckServerAvailable(2000);
        FAIL() << "no exception";
    } catch (const EServerNotAvailable &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(GetParam().Error));
    }
}

// Of these statuses just 200 counts as available; 204 is refused although it is a success status.
// The replies have empty bodies, and a 503 without a reason is reported as a shutdown; a 503 that
// gives a reason is tested below.
INSTANTIATE_TEST_SUITE_P(
    Rows, Probe,
    ::testing::Values(TProbeCase{"Ok", 200, nullptr},
                      TProbeCase{"NoContent", 204, "Server is not available: Server error (204)"},
                      TProbeCase{"NotFound", 404, "Server is not available (connection error)"},
                      TProbeCase{"ServerError", 500, "Server error (500)"},
                      TProbeCase{"BadGateway", 502, "Server error (502)"},
                      TProbeCase{"ShuttingDown", 503, "Server is shutting down. Please try again later."},
                      TProbeCase{"GatewayTimeout", 504, "Server error (504)"}),
    [](const auto &info) { return std::string(info.param.Name); });

// The probe goes after a redirect, here to a path on the same server, whereas an ordinary request
// reports a 302 as an error.
TEST(ProbeRule, FollowsRedirects)
{
    TScriptedPeer peer([](TPeerConnection &c) {
        if (c.Request().Target == "/api/health")
            c.Write(HttpReply(302, "", "Location: /moved/health\r\n"));
        else
            c.Write(HttpReply(200, "{}"));
    });
    TIndySQLClient client(peer.Url(), QString(), QString());
    EXPECT_TRUE(client.CheckServerAvailable(2000));
    EXPECT_EQ(Paths(peer), (std::vector<QByteArray>{"/api/health", "/moved/health"}));
}

// The probe's address redirects `chain` times: to /r/<chain-1>, ..., /r/0, which answers.
TEST(ProbeRule, RedirectLimitHoldsAtTheLimitAndFailsOnePast)
{
    // Atomic because the test changes it while the peer's thread reads it in the handler.
    std::atomic<int> chain{0};
    TScriptedPeer peer([&](TPeerConnection &c) {
        const QByteArray target = c.Request().Target;
        // The number of redirects still to come: read from the path once the chain is under way,
        // and from chain for the first request. With chain at 2 the probe visits /api/health, /r/1
        // and /r/0, which are two redirects.
        const int left = target.startsWith("/r/") ? target.mid(3).toInt() : chain.load();
        if (left == 0)
            c.Write(HttpReply(200, "{}"));
        else
            c.Write(HttpReply(302, "", "Location: /r/" + QByteArray::number(left - 1) + "\r\n"));
    });
    TIndySQLClient client(peer.Url(), QString(), QString());
    // The largest chain allowed must succeed and one more redirect must fail, so the limit counts
    // redirects and not requests.
    chain = kHealthProbeMaxRedirects;
    EXPECT_TRUE(client.CheckServerAvailable(2000));
    chain = kHealthProbeMaxRedirects + 1;
    EXPECT_THROW(client.CheckServerAvailable(2000), EServerNotAvailable);
}

TEST(ProbeRule, DownServerNamesTheConnectionError)
{
    TIndySQLClient client(QStringLiteral("http://127.0.0.1:%1").arg(RefusingPort()), QString(), QString());
    const QString error = client.Login(QStringLiteral("u"), QStringLiteral("secret-pw")).ErrorMessage;
    EXPECT_TRUE(error.startsWith(QStringLiteral("HTTP Error: Server is not available: Could not connect to the server: ")))
        << error.toStdString();
    EXPECT_TRUE(IsTransportErrorText(error));
    // The message may end up in front of a user or in a log, so the password given to Login must
    // not appear in it.
    EXPECT_FALSE(error.contains(QStringLiteral("secret-pw")));
}

// A failed query's and a failed probe's message (after their retries) from a server that answers
// every request 503 with the reason.
std::pair<QString, QString> FailuresOf503(const char *AReason)
{
    const QByteArray body = R"({"success":false,"error":")" + QByteArray(AReason) + R"("})";
    TScriptedPeer peer([&](TPeerConnection &c) { c.Write(HttpReply(503, body, "Retry-After: 1\r\n")); });
    TIndySQLClient client(peer.Url(), QString(), QString());
    TTransportHooks hooks;
    // Both calls meet 503 replies, and the query is retried; without this the test would really
    // wait between attempts.
    hooks.Sleep = [](int) {};
    client.SetHooks(hooks);
    // The query's message comes first and the login's second. The login sends its probe first, so
    // its text is the probe's.
    return {client.ExecuteSQL(QStringLiteral("S")).ErrorMessage, client.Login(QStringLiteral("u"), QStringLiteral("p")).ErrorMessage};
}

// The data server answers but cannot reach its database: its words follow the status, in a failed
// request and in the probe, which then names no shutdown.
TEST(ProbeRule, AServerThatCannotReachItsDatabaseSaysSoInsteadOfAShutdown)
{
    const auto [query, login] = FailuresOf503("the database server cannot be reached");
    // The query keeps the status line and adds the server's reason after it; the probe's message
    // below leaves the status out.
    EXPECT_EQ(query, QStringLiteral("HTTP Error: HTTP/1.1 503 Scripted: the database server cannot be reached"));
    EXPECT_EQ(login, QStringLiteral("HTTP Error: Server is not available: the database server cannot be reached"));
    for (const QString &error : {query, login})
        EXPECT_TRUE(IsDatabaseUnreachableText(error)) << error.toStdString();
    EXPECT_FALSE(IsDatabaseUnreachableText(QStringLiteral("HTTP Error: Server is shutting down. Please try again later.")));
}

// A server short of memory answers 503 in its own words: the request and the probe both pass them
// on and name no shutdown.
TEST(ProbeRule, ABusyServerSaysSoInsteadOfAShutdown)
{
    const auto [query, login] = FailuresOf503("the server is short of memory for this request; send again later");
    EXPECT_EQ(query, QStringLiteral("HTTP Error: HTTP/1.1 503 Scripted: the server is short of memory for this request; send again later"));
    // The wording differs from that for an unreachable database, "Server is not available",
    // because this server is up and asks for a later try.
    EXPECT_EQ(login, QStringLiteral("HTTP Error: Server cannot take the request now: the server is short of memory for this request; "
                                    "send again later"));
    for (const QString &error : {query, login}) {
        // The three tests of the text must not overlap here: a busy server is neither a broken
        // connection nor a missing database.
        EXPECT_TRUE(IsServerBusyText(error)) << error.toStdString();
        EXPECT_FALSE(IsTransportErrorText(error)) << error.toStdString();
        EXPECT_FALSE(IsDatabaseUnreachableText(error)) << error.toStdString();
    }
    EXPECT_FALSE(IsServerBusyText(QStringLiteral("HTTP Error: Server is shutting down. Please try again later.")));
}

TEST(ProbeRule, FailedProbeSendsNoRequest)
{
    TScriptedPeer peer(Routes({{"/api/health", HttpReply(503, "")}}));
    TIndySQLClient client(peer.Url(), QString(), QString());
    EXPECT_EQ(client.Login(QStringLiteral("u"), QStringLiteral("p")).ErrorMessage,
              QStringLiteral("HTTP Error: Server is shutting down. Please try again later."));
    EXPECT_FALSE(client.SendDisconnect());
    // One probe for the login and one for the disconnect, with nothing after either. It also shows
    // that a probe answered 503 is not repeated.
    EXPECT_EQ(Paths(peer), (std::vector<QByteArray>{"/api/health", "/api/health"}));
}

// ---- TLS ----

class Tls : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the certificates are made a single time and shared. The
    // first two sets name the same address but come from separate calls, each with a CA file of
    // its own; the third names another host.
    static void SetUpTestSuite()
    {
        FDir = new QTemporaryDir;
        FTrusted = MakeTestCertificates(FDir->path(), QStringLiteral("trusted"), {QStringLiteral("IP:127.0.0.1")});
        FStranger = MakeTestCertificates(FDir->path(), QStringLiteral("stranger"), {QStringLiteral("IP:127.0.0.1")});
        FOtherHost = MakeTestCertificates(FDir->path(), QStringLiteral("otherhost"), {QStringLiteral("DNS:data.example.com")});
    }
    static void TearDownTestSuite() { delete FDir; }

    // Starts a TLS peer with the given certificate and protocol range, makes one query or one
    // probe, and returns "ok" or the error text. A version of 0 leaves that end of the range at
    // OpenSSL's default.
    static QString Outcome(const TTestCertificates &AServer, const QString &ACAFile, int AMinVersion = 0, int AMaxVersion = 0,
                           bool AProbe = false)
    {
        TPeerTls tls{AServer.ServerCertFile, AServer.ServerKeyFile, AMinVersion, AMaxVersion};
        TScriptedPeer peer([](TPeerConnection &c) { c.Write(HttpReply(200, kOk)); }, &tls);
        TIndySQLClient client(peer.Url(), QString(), QString());
        client.SetCAFile(ACAFile);
        if (AProbe) {
            try {
                return client.CheckServerAvailable(3000) ? QStringLiteral("ok") : QStringLiteral("false");
            } catch (const Rtl::Exception &e) {
                return e.Message();
            }
        }
        const TSQLClientResult result = client.ExecuteSQL(QStringLiteral("S"));
        return result.Success ? QStringLiteral("ok") : result.ErrorMessage;
    }

    // Static because gtest calls SetUpTestSuite before it makes a fixture object.
    static inline QTemporaryDir *FDir = nullptr;
    static inline TTestCertificates FTrusted, FStranger, FOtherHost;
};

TEST_F(Tls, TrustedChainAndHostConnect)
{
    EXPECT_EQ(Outcome(FTrusted, FTrusted.CAFile), QStringLiteral("ok"));
}

TEST_F(Tls, UntrustedOrMismatchedCertificatesAreRefused)
{
    // Three separate reasons to refuse: a certificate from a CA other than the configured one, no
    // CA file, so that the system's store is used and does not know the test CA, and a good chain
    // whose name does not match 127.0.0.1.
    for (const auto &[name, server, ca] : {std::tuple{"UnknownCA", FStranger, FTrusted.CAFile},
                                           std::tuple{"SystemStore", FTrusted, QString()},
                                           std::tuple{"OtherHostName", FOtherHost, FOtherHost.CAFile}}) {
        const QString outcome = Outcome(server, ca);
        EXPECT_TRUE(outcome.startsWith(QStringLiteral("HTTP Error: TLS error: "))) << name << ": " << outcome.toStdString();
        EXPECT_TRUE(IsTransportErrorText(outcome)) << name;
    }
}

TEST_F(Tls, RequestsNeedTls12AndTheProbeAcceptsIt)
{
    EXPECT_EQ(Outcome(FTrusted, FTrusted.CAFile, TLS1_2_VERSION, TLS1_2_VERSION), QStringLiteral("ok"));
    EXPECT_EQ(Outcome(FTrusted, FTrusted.CAFile, TLS1_2_VERSION, TLS1_2_VERSION, true), QStringLiteral("ok"));
    // A peer that speaks nothing but TLS 1.3 is refused, so 1.2 is the highest version a request
    // offers as well as one it accepts.
    EXPECT_TRUE(Outcome(FTrusted, FTrusted.CAFile, TLS1_3_VERSION, TLS1_3_VERSION).startsWith(QStringLiteral("HTTP Error: TLS error: ")));
}

} // namespace
