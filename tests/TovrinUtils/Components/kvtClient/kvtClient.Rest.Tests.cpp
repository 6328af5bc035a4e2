/*
 * Runs TSQLRestClient against HTTP servers living inside the test process and checks what is sent,
 * what is delivered and on which thread. The scripted peers answer at once, while the holding peer
 * keeps requests until the test releases them, which makes order and concurrency visible.
 * Asynchronous results wait in the main queue, so a test sees nothing until it pumps that queue
 * through TDeliveries::WaitFor, PumpMainUntil or ProcessPendingCalls. The fixture expects the live
 * reply count to be zero before and after a test, so each test must leave its replies deliverable.
 * Handlers installed globally have to be removed by the test that set them.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest_p.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "kvtClient.IndyHttp.TestPeer.h"
#include "kvtClient.Rest.TestPeer.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace IndyHttpTest;
using RestTest::THoldingPeer;
using ThreadingTest::PumpMainUntil;
using ThreadingTest::TGate;

namespace {

using kvtClient::Rest::Detail::LiveReplyCount;

// One hour, 3,600,000 ms: after the first beat no second one falls due while a test runs, so
// events and requests can be counted exactly.
constexpr int kHourMs = 3600 * 1000;

// Makes a successful reply with a single row; Rows(7) carries "data":[{"N":7}], the number that
// FirstN reads back at the other end.
QByteArray Rows(int AValue)
{
    return HttpReply(200, QByteArray(R"({"success":true,"rowsAffected":1,"data":[{"N":)") + QByteArray::number(AValue)
                              + "}]}");
}

// The "N" of the first row, or -1.
int FirstN(const Json::Value *AReply)
{
    // A null reply, a reply without "data", "data":null and an empty array all end in -1, so
    // failures and row-less answers can go through the same collector.
    const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
    if (!data || !data->IsArray() || data->Count() == 0)
        return -1;
    return static_cast<int>(data->At(0).Find("N")->AsInt64());
}

// The "N" bound as the query's first parameter, which the holding peer echoes.
QByteArray EchoFirstParam(const TPeerRequest &ARequest, int)
{
    // Ties an answer to its call: a query bound with 2 comes back as N = 2 on whichever connection
    // carried it. A body without parameters is answered with -1.
    Json::Value body;
    Json::TryParse(ARequest.Body, body);
    const Json::Value *params = body.Find("params");
    return Rows(params && params->Count() > 0 ? static_cast<int>(params->At(0).AsInt64()) : -1);
}

// What one run of a callback received. It is copied out because the reply object is freed once the
// callback has returned.
struct TDelivery {
    bool HadReply = false;
    // Stays -1 when the reply held no row, the same value FirstN gives.
    int N = -1;
    QString Error;
    // The delivered object written out again as JSON, so a test can compare all of it with one
    // text; empty when the reply was null.
    QByteArray Text;
    bool OnMainThread = false;
};

// Collects what the callbacks receive.
class TDeliveries {
public:
    // The returned function holds a pointer to this collector, which must therefore outlive the
    // calls it was passed to. One collector can serve many calls, each run adding one item. There
    // is no lock, since callbacks are expected on the main thread, which also reads Items.
    TOnSQLResult Callback()
    {
        return [this](const Json::Value *AReply, const QString &AError) {
            TDelivery d;
            d.HadReply = AReply != nullptr;
            d.N = FirstN(AReply);
            d.Error = AError;
            d.Text = AReply ? Json::Write(*AReply) : QByteArray();
            // Asked inside the callback, because only the thread running at this moment tells
            // where the client delivers.
            d.OnMainThread = Threading::IsMainThread();
            Items.push_back(d);
        };
    }
    // Pumps the main queue until at least ACount items are there and returns false if that does
    // not happen. ACount is a total since the collector was made, so a caller waiting for one more
    // passes the present size plus one.
    bool WaitFor(size_t ACount)
    {
        return PumpMainUntil([&] { return Items.size() >= ACount; });
    }

    // Kept in the order in which the callbacks ran, which the ordering tests rely on.
    std::vector<TDelivery> Items;
};

// Guards each test against replies that leak. The count is shared by all clients in the process,
// so it also covers replies whose client is already gone.
class RestClient : public ::testing::Test {
protected:
    // A reply left over from before would otherwise be blamed on the test about to run.
    void SetUp() override { ASSERT_EQ(LiveReplyCount(), 0); }
    void TearDown() override
    {
        // Completions still in the queue own their replies, so the queue is emptied before
        // counting. The loop goes on until nothing was processed, which also takes in calls queued
        // by the ones just run.
        while (Threading::ProcessPendingCalls()) {
        }
        EXPECT_EQ(LiveReplyCount(), 0) << "a reply object outlived its callback";
    }
};

// Follows one call from the request body to the callback, with the bound value 7 passing both
// ways.
TEST_F(RestClient, CallbackRunsOnTheMainThreadAndTheReplyIsFreedAfterIt)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(Rows(7)); });
    TSQLRestClient rest(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    TDeliveries deliveries;
    int liveDuringCallback = 0;
    // The count is taken inside the callback: 1 here and 0 after the wait shows that the reply
    // lives through the callback and no longer.
    rest.ExecuteSQLAsync(QStringLiteral("SELECT ?"), {Rtl::TVariant(7)}, [&](const Json::Value *AReply, const QString &AError) {
        liveDuringCallback = LiveReplyCount();
        deliveries.Callback()(AReply, AError);
    });
    ASSERT_TRUE(deliveries.WaitFor(1));
    const TDelivery &d = deliveries.Items[0];
    EXPECT_TRUE(d.OnMainThread);
    EXPECT_EQ(d.N, 7);
    EXPECT_TRUE(d.Error.isEmpty());
    EXPECT_EQ(liveDuringCallback, 1);
    EXPECT_EQ(LiveReplyCount(), 0);
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The value travels as a JSON number in "params" and is not pasted into the SQL text.
    EXPECT_TRUE(peer.Requests()[0].Body.contains(R"("params":[7])"));
}

// The completion outlives its client: destroying the client waits for the running call, whose
// completion is then queued and frees its reply when it runs.
TEST_F(RestClient, CallWithoutCallbackStillRunsAndFreesItsReply)
{
    // Opened by the peer when the request has arrived, so the client is destroyed with a call that
    // has really begun and not with one still waiting for a worker.
    TGate asked;
    TScriptedPeer peer([&](TPeerConnection &c) {
        asked.Open();
        c.Write(Rows(1));
    });
    auto rest = std::make_unique<TSQLRestClient>(peer.Url());
    rest->ExecuteSQLAsync(QStringLiteral("DELETE FROM T"), nullptr);
    // Without running the main loop, so the completion waits in the queue.
    ASSERT_TRUE(asked.Wait());
    rest.reset();
    // Still 1 although the client is gone: the queued completion holds the reply, and nothing has
    // run the queue since the call was made.
    EXPECT_EQ(LiveReplyCount(), 1);
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_EQ(LiveReplyCount(), 0);
}

// With the error log installed, what escapes a callback is written there without a box; the
// reply is freed either way.
TEST_F(RestClient, ExceptionEscapingACallbackIsLoggedAndTheReplyFreed)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("errors.log"));
    TExceptionHandler::Install();
    TExceptionHandler::Instance()->SetLogPath(logPath);
    // Counts message boxes instead of showing them; a real box would stop the run until somebody
    // closed it.
    int boxes = 0;
    TExceptionHandler::SetUserInterface({nullptr, [&](const QString &) { ++boxes; }});
    {
        // The inner block ends the client and the peer before the handler is uninstalled below.
        TScriptedPeer peer([](TPeerConnection &c) { c.Write(Rows(1)); });
        TSQLRestClient rest(peer.Url());
        bool called = false;
        rest.ExecuteSQLAsync(QStringLiteral("SELECT 1"), [&](const Json::Value *, const QString &) {
            called = true;
            throw std::runtime_error("callback fault");
        });
        // Both conditions are needed: the live count is also 0 before the answer has arrived, and
        // called alone is set before the exception has left the callback.
        ASSERT_TRUE(PumpMainUntil([&] { return called && LiveReplyCount() == 0; }));
    }
    // The user interface, the handler and the queue's exception handler are global. They are reset
    // here because the function set above refers to boxes, a local of this test.
    TExceptionHandler::SetUserInterface({});
    TExceptionHandler::Uninstall();
    Threading::SetQueuedExceptionHandler({});
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log is read only after the handler is uninstalled; the expected text is the label of the
    // message field followed by what the exception said.
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Сообщение:    callback fault")));
    EXPECT_EQ(boxes, 0);
}

TEST_F(RestClient, ExceptionEscapingACallbackWithoutTheLogReachesTheQueuesHandler)
{
    QStringList seen;
    // Receives the exception as a pointer and must rethrow it to reach its type and text.
    Threading::SetQueuedExceptionHandler([&](std::exception_ptr E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception &e) {
            seen << QString::fromUtf8(e.what());
        }
    });
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(Rows(1)); });
    TSQLRestClient rest(peer.Url());
    rest.ExecuteSQLAsync(QStringLiteral("SELECT 1"), [](const Json::Value *, const QString &) {
        throw std::runtime_error("callback fault");
    });
    ASSERT_TRUE(PumpMainUntil([&] { return !seen.isEmpty(); }));
    // Cleared before seen goes out of scope, since the handler refers to it.
    Threading::SetQueuedExceptionHandler({});
    // Comparing the whole list also shows that the exception was reported once and not twice.
    EXPECT_EQ(seen, QStringList{"callback fault"});
    EXPECT_EQ(LiveReplyCount(), 0);
}

TEST_F(RestClient, InvalidAddressReachesTheCallbackAndRaisesFromLogin)
{
    // The constructor takes an address without a scheme, and the defect shows only on use, in
    // three ways: an asynchronous call hands its callback a null reply and the text, Login throws,
    // and ExecuteTestSQL returns false.
    TSQLRestClient rest(QStringLiteral("localhost:8085"));
    TDeliveries deliveries;
    rest.ExecuteSQLAsync(QStringLiteral("SELECT 1"), deliveries.Callback());
    ASSERT_TRUE(deliveries.WaitFor(1));
    EXPECT_FALSE(deliveries.Items[0].HadReply);
    EXPECT_EQ(deliveries.Items[0].Error,
              QStringLiteral("Invalid BaseUrl: localhost:8085. Must start with http:// or https://"));
    EXPECT_THROW(rest.Login(QStringLiteral("db0001"), QStringLiteral("x")), Rtl::EArgumentException);
    EXPECT_FALSE(rest.ExecuteTestSQL());
}

// What each asynchronous call sends and what its callback receives.
struct TAsyncCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char *Name;
    // Starts one asynchronous operation on the given client and passes it the collector's
    // callback.
    std::function<void(TSQLRestClient &, TOnSQLResult)> Call;
    // The body the peer sends back with status 200, also in the failure cases: there the failure
    // is told by "success":false alone.
    QByteArray Reply;
    QByteArray Target;
    // Needs only to occur somewhere in the request body, so other fields may be added without
    // breaking the case.
    QByteArray BodyPart;
    // Compared with the whole delivered text, so field order and filled-in defaults count as well.
    QByteArray Delivered;
    // The callback's second argument. It can be empty although the call failed, when the failure
    // is told only in the object.
    QString Error;
};

// Deriving from RestClient applies the live reply check to each case too.
class RestClientCalls : public RestClient, public ::testing::WithParamInterface<TAsyncCase> {};

// Runs one row of the table below: one call, one request, one delivery.
TEST_P(RestClientCalls, SendsAndDeliversAsTheProtocolSays)
{
    const TAsyncCase &c = GetParam();
    TScriptedPeer peer([&](TPeerConnection &connection) { connection.Write(HttpReply(200, c.Reply)); });
    TSQLRestClient rest(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    TDeliveries deliveries;
    c.Call(rest, deliveries.Callback());
    ASSERT_TRUE(deliveries.WaitFor(1));
    // Exactly one request, so the client neither repeats a call nor sends another request beside
    // it.
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].Target, c.Target);
    EXPECT_TRUE(peer.Requests()[0].Body.contains(c.BodyPart)) << peer.Requests()[0].Body.toStdString();
    EXPECT_EQ(deliveries.Items[0].Text.toStdString(), c.Delivered.toStdString());
    EXPECT_EQ(deliveries.Items[0].Error, c.Error);
}

// Compare Reply with Delivered to see what the client changes. Missing numbers become 0, and
// missing "data" becomes null for a query but an empty array for a paged one. A failed query
// leaves the error argument empty, while a failed paged query fills both the object and the
// argument.
INSTANTIATE_TEST_SUITE_P(
    Async, RestClientCalls,
    ::testing::Values(
        TAsyncCase{"QueryWithoutDataPassesNull",
                   [](TSQLRestClient &r, TOnSQLResult f) { r.ExecuteSQLAsync(QStringLiteral("UPDATE T SET A = 1"), f); },
                   R"({"success":true,"rowsAffected":3,"executionTimeMs":4})", "/api/query", R"("sql":"UPDATE T SET A = 1")",
                   R"({"success":true,"rowsAffected":3,"executionTimeMs":4,"data":null})", ""},
        TAsyncCase{"ServerFailureArrivesInTheObject",
                   [](TSQLRestClient &r, TOnSQLResult f) { r.ExecuteSQLAsync(QStringLiteral("SELECT"), f); },
                   R"({"success":false,"error":"bad sql"})", "/api/query", R"("sql":"SELECT")",
                   R"({"success":false,"error":"bad sql"})", ""},
        TAsyncCase{"SilentGoesToPoll",
                   [](TSQLRestClient &r, TOnSQLResult f) {
                       // The silent form differs from the plain one by its path, /api/poll. The
                       // reply names no counts, so the callback gets zeros for them.
                       r.ExecuteSQLSilentAsync(QStringLiteral("SELECT V FROM W WHERE ID > ?"), {Rtl::TVariant(5)}, f);
                   },
                   R"({"success":true,"data":[]})", "/api/poll", R"("params":[5])",
                   R"({"success":true,"rowsAffected":0,"executionTimeMs":0,"data":[]})", ""},
        TAsyncCase{"BatchSendsTheStatementsInOrder",
                   [](TSQLRestClient &r, TOnSQLResult f) {
                       // The totals change their names on the way: "totalStatements":2 is
                       // delivered as "rowsAffected":2, and "totalTimeMs":1 as
                       // "executionTimeMs":1.
                       r.ExecuteSQLAsyncBatch({QStringLiteral("INSERT A"), QStringLiteral("INSERT B")}, f);
                   },
                   R"({"success":true,"totalStatements":2,"totalTimeMs":1,"results":[]})", "/api/batch",
                   R"("statements":["INSERT A","INSERT B"])",
                   R"({"success":true,"rowsAffected":2,"executionTimeMs":1,"data":[]})", ""},
        TAsyncCase{"PagedWithoutDataPassesAnEmptyArray",
                   [](TSQLRestClient &r, TOnSQLResult f) {
                       // Page 3 of 20 rows each. The reply leaves out "hasNext", which is
                       // delivered as false, while "hasPrev" keeps the value the server gave.
                       r.ExecutePagedSQLAsync(QStringLiteral("SELECT N FROM R WHERE K = ?"), {Rtl::TVariant(2)}, 3, 20, f);
                   },
                   R"({"success":true,"pagination":{"page":3,"pageSize":20,"totalRows":41,"totalPages":3,"hasPrev":true}})",
                   "/api/query/paged", R"("params":[2],"page":3,"pageSize":20)",
                   R"({"success":true,"rowsAffected":0,"executionTimeMs":0,"pagination":{"page":3,"pageSize":20,)"
                   R"("totalRows":41,"totalPages":3,"hasNext":false,"hasPrev":true},"data":[]})",
                   ""},
        TAsyncCase{"PagedFailureComesInBothForms",
                   [](TSQLRestClient &r, TOnSQLResult f) { r.ExecutePagedSQLAsync(QStringLiteral("SELECT"), 1, 50, f); },
                   R"({"success":false,"error":"no"})", "/api/query/paged", R"("page":1,"pageSize":50)",
                   R"({"success":false,"error":"no"})", "no"},
        TAsyncCase{"OrderBundlePassesTheWholeReply",
                   [](TSQLRestClient &r, TOnSQLResult f) {
                       // Unlike the queries above, this reply is delivered unchanged, with no
                       // fields added or renamed.
                       r.ExecuteOrderBundleAsync(QStringLiteral("1,2"), QStringLiteral("DESC"), f);
                   },
                   R"({"success":true,"orders":[1]})", "/api/order-bundle", R"("orderIds":"1,2","sortDir":"DESC")",
                   R"({"success":true,"orders":[1]})", ""}),
    [](const auto &info) { return info.param.Name; });

// Of seventeen calls started together, sixteen run at once and the last one starts only when
// a worker is free again.
TEST_F(RestClient, SeventeenthConcurrentCallWaitsForAFreeWorker)
{
    THoldingPeer peer(&EchoFirstParam);
    TSQLRestClient rest(peer.Url());
    TDeliveries deliveries;
    // One call more than there are workers, the smallest number that makes a call wait.
    constexpr int kCalls = TSQLRestClient::kMaxWorkers + 1;
    for (int i = 0; i < kCalls; ++i)
        rest.ExecuteSQLAsync(QStringLiteral("SELECT ?"), {Rtl::TVariant(i)}, deliveries.Callback());
    // From here all workers are busy with held requests, and the last call has none to run on.
    ASSERT_TRUE(peer.WaitForHeld(TSQLRestClient::kMaxWorkers));
    peer.Release(0);
    ASSERT_TRUE(peer.WaitForRequests(kCalls));
    EXPECT_EQ(peer.PeakHeld(), TSQLRestClient::kMaxWorkers);
    // The last request came in after exactly one answer: 0 would mean it did not wait, more than 1
    // that it missed the first free worker.
    EXPECT_EQ(peer.AnsweredBefore(kCalls - 1), 1);
    peer.ReleaseAll();
    ASSERT_TRUE(deliveries.WaitFor(kCalls));
    // The calls may finish in any order here, so only what holds for each delivery is checked.
    for (const TDelivery &d : deliveries.Items)
        EXPECT_TRUE(d.OnMainThread && d.HadReply && d.Error.isEmpty());
}

// Callbacks run in the order the exchanges end, not the order of the calls.
TEST_F(RestClient, CallbacksRunInTheOrderTheCallsFinish)
{
    THoldingPeer peer(&EchoFirstParam);
    TSQLRestClient rest(peer.Url());
    TDeliveries deliveries;
    for (int i = 0; i < 3; ++i) {
        rest.ExecuteSQLAsync(QStringLiteral("SELECT ?"), {Rtl::TVariant(i)}, deliveries.Callback());
        // One at a time, so that connection i carries call i.
        ASSERT_TRUE(peer.WaitForRequests(i + 1));
    }
    // Releases in an order unlike that of the calls, so that delivery in call order would be
    // noticed.
    for (const int index : {2, 0, 1}) {
        peer.Release(index);
        // Waits for the answer and then for its delivery before the next release; two exchanges
        // ending close together would leave the order to chance.
        ASSERT_TRUE(peer.WaitForAnswered(int(deliveries.Items.size()) + 1));
        ASSERT_TRUE(deliveries.WaitFor(deliveries.Items.size() + 1));
    }
    std::vector<int> order;
    for (const TDelivery &d : deliveries.Items)
        order.push_back(d.N);
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
}

// A sequence sends each statement once the one before is answered, and each answer, a failure
// too, reaches its own callback while the next statement is still on the server.
TEST_F(RestClient, SequenceSendsItsStatementsInTurnAndDeliversEachAnswerAtOnce)
{
    // Answers the second statement with a failure and the others with their index as "N", so the
    // test also covers a sequence going on after an error.
    THoldingPeer peer([](const TPeerRequest &, int AIndex) {
        return AIndex == 1 ? HttpReply(200, R"({"success":false,"error":"no such table"})") : Rows(AIndex);
    });
    TSQLRestClient rest(peer.Url());
    TDeliveries first, second, third;
    // Statement i belongs to callback i; three separate collectors show an answer that went to the
    // wrong one.
    rest.ExecuteSQLSequenceAsync({QStringLiteral("SELECT A"), QStringLiteral("SELECT B"), QStringLiteral("SELECT C")},
                                 {first.Callback(), second.Callback(), third.Callback()});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.WaitForHeld(1));
        peer.Release(i);
        // The peer holds the following statement until the next turn of the loop, so an answer
        // delivered now did not wait for the whole sequence.
        ASSERT_TRUE((std::vector<TDeliveries *>{&first, &second, &third})[size_t(i)]->WaitFor(1));
        if (i < 2) {
            ASSERT_TRUE(peer.WaitForRequests(i + 2));
            // Request 1 must have come after one answer and request 2 after two; a lower number
            // would mean statements sent ahead.
            EXPECT_EQ(peer.AnsweredBefore(i + 1), i + 1);
        }
    }
    EXPECT_EQ(peer.PeakHeld(), 1);
    const std::vector<TPeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // 'A' + i gives SELECT A, SELECT B and SELECT C, so request order is checked against statement
    // order.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(requests[size_t(i)].Body.contains(QByteArray("SELECT ") + char('A' + i))) << requests[size_t(i)].Body.constData();
    EXPECT_EQ(first.Items.at(0).N, 0);
    EXPECT_TRUE(second.Items.at(0).Text.contains("no such table")) << second.Items.at(0).Text.constData();
    EXPECT_EQ(third.Items.at(0).N, 2);
    for (const TDeliveries *d : {&first, &second, &third})
        EXPECT_TRUE(d->Items.size() == 1 && d->Items[0].OnMainThread);
}

// Destroying the client lets the running calls finish; calls still waiting for a worker end
// without going to the server. Every call gets its callback.
TEST_F(RestClient, DestroyFinishesRunningCallsAndEndsWaitingOnes)
{
    THoldingPeer peer(&EchoFirstParam);
    TDeliveries deliveries;
    // Three calls more than there are workers, and those three are waiting when the client goes.
    constexpr int kCalls = TSQLRestClient::kMaxWorkers + 3;
    {
        auto rest = std::make_unique<TSQLRestClient>(peer.Url());
        for (int i = 0; i < kCalls; ++i)
            rest->ExecuteSQLAsync(QStringLiteral("SELECT ?"), {Rtl::TVariant(i)}, deliveries.Callback());
        ASSERT_TRUE(peer.WaitForHeld(TSQLRestClient::kMaxWorkers));
        // Must come before the reset: the destructor waits for running calls, and these end only
        // when the peer answers.
        peer.ReleaseAll();
        rest.reset();
    }
    ASSERT_TRUE(deliveries.WaitFor(kCalls));
    int ended = 0;
    for (const TDelivery &d : deliveries.Items)
        ended += d.Error == QLatin1String(kvtClient::Rest::Detail::kClientDestroyedText) ? 1 : 0;
    // Only the sum is fixed. A waiting call may still get a freed worker before the destructor
    // stops it, so of the three extra calls any number from 0 to 3 can reach the server, and the
    // others must end with the destroyed text.
    EXPECT_EQ(int(peer.Requests().size()) + ended, kCalls);
}

// ---- Synchronous operations and authentication events ----

QByteArray LoginOk()
{
    // Holds the token "t1" and user 17, which the tests read back through AuthToken and UserID.
    return HttpReply(200, R"({"success":true,"token":"t1","user":{"userId":17,"login":"db0001"}})");
}

TEST_F(RestClient, SecondSuccessfulLoginRaisesNoSecondEvent)
{
    TScriptedPeer peer([](TPeerConnection &c) {
        // Health requests get their own answer; all other paths get the successful login.
        c.Write(c.Request().Target == "/api/health" ? HttpReply(200, R"({"status":"ok"})") : LoginOk());
    });
    TSQLRestClient rest(peer.Url(), QString(), QStringLiteral("0001"));
    std::vector<bool> events;
    rest.SetOnAuthStatusChanged([&](QObject *ASender, bool AAuthenticated) {
        // The sender must be the client the application knows, not an object inside it.
        EXPECT_EQ(ASender, &rest);
        events.push_back(AAuthenticated);
    });
    EXPECT_TRUE(rest.Login(QStringLiteral("db0001"), QStringLiteral("p")).Success);
    EXPECT_TRUE(rest.Login(QStringLiteral("db0001"), QStringLiteral("p")).Success);
    // One event for two logins: the second finds the client authenticated already, and only a
    // change is reported.
    EXPECT_EQ(events, std::vector<bool>{true});
    EXPECT_TRUE(rest.IsAuthenticated());
    EXPECT_EQ(rest.UserID(), 17);
    EXPECT_EQ(rest.AuthToken(), QStringLiteral("t1"));
    rest.Logout();
    EXPECT_EQ(events, (std::vector<bool>{true, false}));
    EXPECT_FALSE(rest.IsAuthenticated());
}

TEST_F(RestClient, LogoutWithoutAnyOperationDoesNothing)
{
    // Logging out first must not make a transport just to drop it, hence Client() is still null at
    // the end and no server is needed.
    TSQLRestClient rest(QStringLiteral("http://127.0.0.1:1"));
    bool raised = false;
    rest.SetOnAuthStatusChanged([&](QObject *, bool) { raised = true; });
    rest.Logout();
    EXPECT_FALSE(raised);
    EXPECT_EQ(rest.Client(), nullptr);
}

// A refresh whose exchange fails keeps the old token but still reports the loss.
TEST_F(RestClient, FailedRefreshExchangeRaisesTheEventAndKeepsTheToken)
{
    // Atomic because the test sets it while the peer's handler reads it on another thread.
    std::atomic<bool> serverDown{false};
    TScriptedPeer peer([&](TPeerConnection &c) {
        if (serverDown)
            c.Write(HttpReply(500, "{}"));
        else
            c.Write(c.Request().Target == "/api/health" ? HttpReply(200, R"({"status":"ok"})") : LoginOk());
    });
    TSQLRestClient rest(peer.Url(), QString(), QStringLiteral("0001"));
    ASSERT_TRUE(rest.Login(QStringLiteral("db0001"), QStringLiteral("p")).Success);
    std::vector<bool> events;
    // Set only after the login, so that the first event recorded is the one from the refresh.
    rest.SetOnAuthStatusChanged([&](QObject *, bool AAuthenticated) { events.push_back(AAuthenticated); });
    serverDown = true;
    const TAuthResult refresh = rest.RefreshToken();
    EXPECT_FALSE(refresh.Success);
    EXPECT_EQ(refresh.ErrorMessage, QStringLiteral("HTTP Error: Server error (500)"));
    EXPECT_EQ(events, std::vector<bool>{false});
    EXPECT_EQ(rest.AuthToken(), QStringLiteral("t1"));
}

TEST_F(RestClient, SettingsReachTheTransportWhenItIsMade)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(Rows(1)); });
    // The extra slash at the end must be gone from the transport's BaseUrl.
    TSQLRestClient rest(peer.Url() + u'/', QStringLiteral("ivan"), QStringLiteral("0007"));
    // Workstation and version are given before there is a transport; the client has to keep them
    // and hand them over when it makes one.
    rest.SetWorkstation(QStringLiteral("WS-1"));
    rest.SetAppVersion(QStringLiteral("2.4"));
    EXPECT_EQ(rest.UserID(), 0);
    rest.SetUserID(5);
    ASSERT_TRUE(rest.Client());
    EXPECT_EQ(rest.Client()->BaseUrl(), peer.Url());
    EXPECT_EQ(rest.Client()->Workstation(), QStringLiteral("WS-1"));
    EXPECT_EQ(rest.Client()->AppVersion(), QStringLiteral("2.4"));
    EXPECT_EQ(rest.UserID(), 5);
    // Now the transport exists, and a change has to reach it directly.
    rest.SetUserName(QStringLiteral("olga"));
    EXPECT_EQ(rest.Client()->UserName(), QStringLiteral("olga"));
    const Json::Value reply = rest.ExecuteSQL(QStringLiteral("SELECT 1"));
    EXPECT_TRUE(reply.Find("success")->AsBool());
    // The request carries the values as last set: the later user name, the leading zeros of the
    // database code and user 5.
    EXPECT_TRUE(peer.Requests()[0].Body.contains(R"("user":"olga","db":"0007","userId":5)"));
}

// ---- Heartbeat through the client ----

QByteArray BeatReply(const char *AExtra = "")
{
    // AExtra is pasted between two fields, so it must be empty or end with a comma to keep the
    // JSON valid.
    return HttpReply(200, QByteArray(R"({"success":true,"onlineCount":1,"totalOnline":1,)") + AExtra
                              + R"("onlineUsers":[{"userName":"Ivan","workstation":"WS"}]})");
}

TEST_F(RestClient, HeartbeatEventsReachTheClientsEventsWithItAsSender)
{
    TScriptedPeer peer([](TPeerConnection &c) {
        if (c.Request().Target == "/api/heartbeat")
            c.Write(BeatReply(R"("serverShuttingDown":true,"serverMessage":"bye","broadcastMessage":"b","personalMessage":"p",)"));
        else
            c.Write(HttpReply(200, R"({"success":true})"));
    });
    TSQLRestClient rest(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    rest.SetHeartbeatInterval(kHourMs);
    QStringList log;
    bool otherSender = false;
    // Gathers a wrong sender from any of the six events into one flag, checked once at the end.
    const auto sender = [&](QObject *ASender) { otherSender |= ASender != &rest; };
    rest.SetOnHeartbeatStatusChanged([&](QObject *s, bool on) { sender(s); log << QStringLiteral("status %1").arg(on); });
    rest.SetOnOnlineUsersChanged([&](QObject *s, const TOnlineUserList &u) { sender(s); log << QStringLiteral("users %1").arg(u.size()); });
    rest.SetOnHeartbeatTick([&](QObject *s) { sender(s); log << QStringLiteral("tick"); });
    rest.SetOnServerShutdown([&](QObject *s, const QString &t) { sender(s); log << "shutdown " + t; });
    rest.SetOnBroadcastMessage([&](QObject *s, const QString &t) { sender(s); log << "broadcast " + t; });
    rest.SetOnPersonalMessage([&](QObject *s, const QString &t) { sender(s); log << "personal " + t; });

    rest.StopHeartbeat();
    EXPECT_TRUE(log.isEmpty()) << "stopping a heartbeat that does not run raises nothing";
    rest.StartHeartbeat();
    // The repeated start must do nothing; the request count at the end of the test proves it.
    rest.StartHeartbeat();
    ASSERT_TRUE(PumpMainUntil([&] { return log.size() >= 6; }));
    // One beat raises its events in a fixed order: status, users and tick first, then the messages
    // the server attached.
    EXPECT_EQ(log, (QStringList{"status 1", "users 1", "tick", "shutdown bye", "broadcast b", "personal p"}));
    EXPECT_TRUE(rest.HeartbeatEnabled());
    EXPECT_TRUE(rest.IsHeartbeatActive());
    EXPECT_TRUE(rest.IsConnected());
    // The server reported "Ivan"; looking users up ignores letter case.
    EXPECT_TRUE(rest.IsUserOnline(QStringLiteral("IVAN")));
    EXPECT_EQ(rest.GetUserInfo(QStringLiteral("ivan")).Workstation, QStringLiteral("WS"));
    // An unknown user gives an entry with an empty name, not an error.
    EXPECT_TRUE(rest.GetUserInfo(QStringLiteral("nobody")).UserName.isEmpty());
    EXPECT_EQ(rest.OnlineCount(), 1);

    log.clear();
    // The events are raised before StopHeartbeat returns, so the log is checked without pumping
    // the queue.
    rest.StopHeartbeat();
    // The manager's own empty list, then the client's two final events.
    EXPECT_EQ(log, (QStringList{"users 0", "users 0", "status 0"}));
    EXPECT_FALSE(otherSender);
    EXPECT_FALSE(rest.HeartbeatEnabled());
    EXPECT_FALSE(rest.IsConnected());
    EXPECT_TRUE(rest.GetOnlineUsers().empty());
    int heartbeats = 0;
    for (const TPeerRequest &r : peer.Requests())
        heartbeats += r.Target == "/api/heartbeat" ? 1 : 0;
    EXPECT_EQ(heartbeats, 1) << "a second start made a second heartbeat";
}

// A beat answered with status 200 but "success":false counts as failed: the error event carries
// the server's text, and no tick is raised.
TEST_F(RestClient, FailedHeartbeatIsNoTickButAnError)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(HttpReply(200, R"({"success":false,"error":"nope"})")); });
    TSQLRestClient rest(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    rest.SetHeartbeatInterval(kHourMs);
    QStringList log;
    rest.SetOnHeartbeatTick([&](QObject *) { log << QStringLiteral("tick"); });
    rest.SetOnHeartbeatError([&](QObject *, const QString &t) { log << "error " + t; });
    rest.StartHeartbeat();
    ASSERT_TRUE(PumpMainUntil([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{"error nope"});
}

} // namespace
