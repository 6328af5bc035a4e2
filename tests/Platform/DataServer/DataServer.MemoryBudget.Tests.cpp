// One memory budget over every connection: its rules, and a hostile client's floods against the
// real server (bodies from many addresses, one user's trickled bodies and parallel batches) with
// the budget set small, so that each runs in seconds.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.MemoryBudget.h"
#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace DataServerTests::Memory {
namespace {

using namespace Qt::StringLiterals;
using DataServer::TMemoryBudget;

const QString kFirm = QStringLiteral("0001");
constexpr qsizetype kMiB = 1024 * 1024;

// ---- The rules ----

// A party books at most an eighth; heavy parties leave the last eighth to parties holding little;
// what is given back is free again.
TEST(MemoryBudget, APartyTakesItsShareAndTheLastPartIsKeptForLightOnes)
{
    TMemoryBudget budget(800);
    EXPECT_TRUE(budget.TryBook(u"a"_s, 100));
    EXPECT_FALSE(budget.TryBook(u"a"_s, 1)) << "past the party's share";
    for (const QString &party : {u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s})
        EXPECT_TRUE(budget.TryBook(party, 100));
    EXPECT_EQ(budget.Used(), 700);
    EXPECT_FALSE(budget.TryBook(u"h"_s, 50)) << "a heavy party in the reserve";
    EXPECT_FALSE(budget.Admits(u"a"_s));
    EXPECT_TRUE(budget.Admits(u"h"_s));
    EXPECT_TRUE(budget.TryBook(u"h"_s, 12)) << "a light party in the reserve";
    budget.Book(u"i"_s, 200);
    EXPECT_EQ(budget.Used(), 912);
    EXPECT_FALSE(budget.Admits(u"j"_s)) << "a reply made past the budget keeps others out";
    budget.Release(u"i"_s, 200);
    budget.Release(u"a"_s, 100);
    EXPECT_EQ(budget.UsedBy(u"a"_s), 0);
    EXPECT_TRUE(budget.TryBook(u"a"_s, 88));
}

// A meter books a request's memory on its own thread and gives it all back at its end.
TEST(MemoryBudget, AMeterGivesBackWhatItBooked)
{
    TMemoryBudget budget(800);
    EXPECT_TRUE(DataServer::TMemoryMeter::Grow(1000)) << "no meter runs";
    {
        const DataServer::TMemoryMeter meter(budget, u"a"_s);
        EXPECT_TRUE(DataServer::TMemoryMeter::Grow(60));
        EXPECT_TRUE(DataServer::TMemoryMeter::Grow(40));
        EXPECT_FALSE(DataServer::TMemoryMeter::Grow(1));
        EXPECT_EQ(budget.UsedBy(u"a"_s), 100);
    }
    EXPECT_EQ(budget.Used(), 0);
}

// ---- Floods against the server ----

// The resident memory of this process (the server runs in it), in bytes.
qsizetype ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// The highest resident memory while it lives, sampled every few milliseconds.
class TPeakMemory {
public:
    TPeakMemory() : FThread([this] {
        while (!FStop) {
            FPeak = std::max(FPeak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }) {}
    ~TPeakMemory() { Stop(); }
    qsizetype Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        return FPeak;
    }

private:
    std::atomic<bool> FStop{false};
    std::atomic<qsizetype> FPeak{0};
    std::thread FThread;
};

// A server with the address body budget of a real one, and connections holding bodies of the
// largest size: all of each sent but its last byte.
class HeldBodies : public ::testing::Test {
protected:
    // False when the body was not taken.
    bool Hold(const QHostAddress &from, const QByteArray &token = {})
    {
        const QByteArray head = "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                + (token.isEmpty() ? QByteArray() : "X-Auth-Token: " + token + "\r\n")
                                + "Content-Length: " + QByteArray::number(Filler.size() + 1) + "\r\n\r\n";
        Held.push_back(OpenConnection(Server.Port(), from));
        return Held.back() && WriteAll(*Held.back(), head) && WriteAll(*Held.back(), Filler);
    }

    TOwnServer Server{[](DataServer::TServerOptions &options) {
        options.MaxBufferedRequestBytesPerAddress = DataServer::kMaxBufferedRequestBytesPerAddress;
    }};
    const QByteArray Filler = QByteArray(DataServer::kMaxRequestBodyBytes - 1, ' ');
    std::vector<std::unique_ptr<QTcpSocket>> Held;
};

// Bodies of 16 MB held by three connections of each of six addresses fit the server's budget
// with room to spare: another address's queries are all served.
TEST_F(HeldBodies, FromSixAddressesLeaveAnotherAddressServed)
{
    ASSERT_TRUE(Server.Started);
    for (int address = 0; address < 6; ++address) {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Hold(QHostAddress(QStringLiteral("127.0.0.%1").arg(40 + address)))) << address << ' ' << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    THttpClient other(Server.Port());
    other.ComeFrom(QHostAddress(QStringLiteral("127.0.0.60")));
    const QByteArray token = UserToken(other, kFirm, kManager);
    ASSERT_FALSE(token.isEmpty());
    const QByteArray query = Json::Write(QueryBody(kFirm, u"SELECT 7 FROM RDB$DATABASE"_s));
    int served = 0;
    for (int i = 0; i < 27; ++i)
        served += other.Post("/api/query", query, token).Success() ? 1 : 0;
    EXPECT_EQ(served, 27);
}

// Eight sessions of one user trickling bodies from the address the whole shop shares take that
// user's share only: the other users' requests from that address are all served.
TEST_F(HeldBodies, OfOneUserLeaveTheShopServed)
{
    ASSERT_TRUE(Server.Started);
    for (int i = 0; i < 8; ++i) {
        const QByteArray token = UserToken(THttpClient(Server.Port()), kFirm, kManager);
        EXPECT_FALSE(token.isEmpty()) << i;
        EXPECT_TRUE(Hold({}, token)) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TFirmSession admin(kAdministrator, Server.Port());
    ASSERT_TRUE(admin.IsOpen());
    int served = 0;
    for (int i = 0; i < 33; ++i)
        served += admin.Query(u"SELECT 7 FROM RDB$DATABASE"_s).Success() ? 1 : 0;
    EXPECT_EQ(served, 33);
}

// A connection that reads nothing of its replies, with the smallest receive window, so that a
// reply stays in the server rather than in the system's buffers.
std::unique_ptr<QTcpSocket> NonReadingConnection(quint16 port, const QHostAddress &from)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(from))
        return nullptr;
    const int window = 4096;
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// Sixty connections of one user that ask for replies of 8 MB (480 MB in all) and read none of
// them leave the process within the budget: past the user's share they are refused, and another
// user's query is served. The process's own memory (the engine's cache among it) is measured too,
// so the bound is the whole budget rather than the share.
TEST(MemoryFloods, ClientsThatReadNoRepliesPinOnlyTheirShare)
{
    constexpr qsizetype kBudget = 256 * kMiB;
    TOwnServer server([](DataServer::TServerOptions &options) { options.MemoryBudgetBytes = kBudget; });
    ASSERT_TRUE(server.Started);
    const QByteArray token = UserToken(THttpClient(server.Port()), kFirm, kManager);
    ASSERT_FALSE(token.isEmpty());
    const QByteArray request = KeptAlive(PostRequest(
        "/api/query",
        Json::Write(QueryBody(kFirm, u"SELECT LPAD('', 8000, 'x') AS T FROM RDB$RELATIONS a, RDB$RELATIONS b ROWS 1000"_s)),
        token));
    const qsizetype before = ResidentBytes();
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    for (int i = 0; i < 60; ++i) {
        readers.push_back(NonReadingConnection(server.Port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(70 + i / 10))));
        ASSERT_NE(readers.back(), nullptr) << i;
        ASSERT_TRUE(WriteAll(*readers.back(), request)) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const qsizetype pinned = ResidentBytes() - before;
    const TFirmSession admin(kAdministrator, server.Port());
    EXPECT_EQ(admin.Number(u"SELECT 7 FROM RDB$DATABASE"_s), 7);
    std::printf("pinned by the non-reading clients: %lld MB\n", qlonglong(pinned / kMiB));
    EXPECT_LT(pinned, kBudget);
}

// One user's 32 batches at once from four sessions hold no more than the budget allows: the ones
// past the user's share are answered 503 with Retry-After, another user's query is served
// meanwhile, and the memory is given back afterwards.
TEST(MemoryFloods, ParallelBatchesOfOneUserStayWithinTheBudget)
{
    constexpr qsizetype kBudget = 64 * kMiB;
    TOwnServer server([](DataServer::TServerOptions &options) { options.MemoryBudgetBytes = kBudget; });
    ASSERT_TRUE(server.Started);
    std::vector<QByteArray> tokens;
    for (int i = 0; i < 4; ++i) {
        tokens.push_back(UserToken(THttpClient(server.Port()), kFirm, kManager));
        ASSERT_FALSE(tokens.back().isEmpty());
    }
    Json::Value statements = Json::Value::Array();
    for (int i = 0; i < 2000; ++i)
        statements.Add(u"SELECT ID, NAME FROM HB_USERS WHERE ID = %1"_s.arg(i % 13));
    Json::Value body = Json::Value::Object();
    body.Add("db", kFirm);
    body.Add("statements", std::move(statements));
    const QByteArray batch = Json::Write(body);
    const qsizetype before = ResidentBytes();
    TPeakMemory peak;
    std::atomic<int> done{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 32; ++i) {
        senders.emplace_back([&, i] {
            const TResponse reply = THttpClient(server.Port()).Post("/api/batch", batch, tokens[i % 4]);
            if (reply.Status == 503 && !reply.Header("retry-after").isEmpty())
                ++refused;
            else if (reply.Success())
                ++done;
        });
    }
    const TFirmSession admin(kAdministrator, server.Port());
    other = admin.Query(u"SELECT 7 FROM RDB$DATABASE"_s).Success() ? 1 : 0;
    for (std::thread &sender : senders)
        sender.join();
    const qsizetype highest = peak.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const qsizetype after = ResidentBytes();
    std::printf("batches: %d done, %d refused; resident %lld MB before, peak %lld MB, %lld MB after\n", done.load(),
                refused.load(), qlonglong(before / kMiB), qlonglong(highest / kMiB), qlonglong(after / kMiB));
    EXPECT_EQ(done + refused, 32);
    EXPECT_GT(done, 0);
    EXPECT_EQ(other, 1);
    EXPECT_LT(highest - before, kBudget + 100 * kMiB);
    EXPECT_LT(after - before, 100 * kMiB);
}

} // namespace
} // namespace DataServerTests::Memory
