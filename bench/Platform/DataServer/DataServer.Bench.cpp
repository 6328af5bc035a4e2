// The data server's own work, against a server the benchmark starts over a demo print shop of
// 20,000 orders:
// - wo_batch_apply: a new order of 200 items (2,001 insert lines) through SP_WO_BATCH_SAVE, against
//   the same rows as INSERT statements through api/batch;
// - orders_page_query: the journal's first page for a search text (PRC_GET_ORDER_IDS_PAGED), then
//   that page's orders (PRC_GET_BY_IDS_ORDERS).
// Both go through HTTP on loopback as a client's calls do.

#include "support/BenchReport.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Server.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.LoopThread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

// Used three ways that must agree: as "db" in each query and batch, as the login "db0001", and as
// input to the generated password.
const QString kFirm = QStringLiteral("0001");
// 67 times the small shop's 300 orders; the smoke run takes the small shop, which is made in seconds.
constexpr int kDemoScale = 67;
// With two components per item the order has 1 + 200 * (1 item + 1 format + 2 * (1 component + 1
// material + 2 works)) = 2,001 rows.
constexpr int kItems = 200;
constexpr int kComponentsPerItem = 2;
constexpr int kPageSize = 50;
const QString kSearch = QStringLiteral("автомир");
// Ten minutes, applied to each single wait on the socket and not to a whole request.
constexpr int kWaitMs = 600000;

// Stays the same between runs, like the demo's seed; 23 characters as the server wants.
const QString kSecret = QStringLiteral("Bench-secret_0123456789");
// The server gets this salt in its options and LogIn hashes with it; with two different values the
// administrator's check would not match.
const QString kSalt = QStringLiteral("0123456789abcdef0123456789abcdef");

// The server on a thread of its own with its own event loop, over a fresh data folder.
class TBenchServer {
public:
    ~TBenchServer()
    {
        // The server is destroyed on the thread that created it, and only then is the database
        // engine shut down. After a failed Start the pointer is already empty and the reset does
        // nothing.
        FThread.Call([this] { FServer.reset(); });
        DataServer::ShutdownDatabaseEngine();
    }

    bool Start(QString &error)
    {
        DataServer::TServerOptions options;
        options.DataDir = FFolder.path();
        // Zero leaves the choice of a free port to the system, so the real number is known only
        // after the start and is read back into FPort.
        options.Port = 0;
        options.ShutdownGraceMs = 0;
        options.DemoScale = bench::SmokeRun() ? 1 : kDemoScale;
        options.Credentials.CredentialsSecret = kSecret;
        options.Credentials.LoginSalt = kSalt;
        bool started = false;
        // The lambda fills started, error and FPort by reference, and started is returned right
        // after, so this relies on Call coming back only when the lambda has run.
        FThread.Call([&] {
            FServer = std::make_unique<DataServer::TServer>(options);
            started = FServer->Start(error);
            if (started)
                FPort = FServer->Port();
            else
                FServer.reset();
        });
        return started;
    }

    quint16 Port() const { return FPort; }

private:
    // Declared first, so destroyed last: the data folder is removed only after the server and its
    // thread are gone.
    QTemporaryDir FFolder;
    Threading::TLoopThread FThread;
    std::unique_ptr<DataServer::TServer> FServer;
    quint16 FPort = 0;
};

// One kept-alive connection, blocking; replies uncompressed.
class TClient {
public:
    // Only begins connecting; the first Post waits for the connection to be made. This is the one
    // place that connects, so all requests share the connection.
    explicit TClient(quint16 port) { FSocket.connectToHost(QHostAddress::LocalHost, port); }

    // The reply's JSON, or none with the reason.
    std::optional<Json::Value> Post(const QByteArray &path, const Json::Value &body, QString &error)
    {
        const QByteArray text = Json::Write(body);
        QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        // Empty until LogIn has stored the token, so the login request itself goes without the
        // header.
        if (!FToken.isEmpty())
            request += "X-Auth-Token: " + FToken + "\r\n";
        request += "Content-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text;
        if (FSocket.state() != QAbstractSocket::ConnectedState && !FSocket.waitForConnected(kWaitMs)) {
            error = FSocket.errorString();
            return std::nullopt;
        }
        FSocket.write(request);
        // write only queues the bytes. No event loop serves this socket while Post runs, so the
        // waits are what pushes them out.
        while (FSocket.bytesToWrite() > 0) {
            if (!FSocket.waitForBytesWritten(kWaitMs)) {
                error = FSocket.errorString();
                return std::nullopt;
            }
        }
        QByteArray buffer;
        qsizetype headEnd = -1;
        qsizetype length = -1;
        for (;;) {
            // The search stops once the end of the head is found, so the header lines are read a
            // single time. Splitting at '\n' leaves a '\r' on each line, which trimmed removes;
            // "content-length:" is 15 characters, hence mid(15). Without that header length stays
            // -1 and the loop runs until a wait fails.
            if (headEnd < 0 && (headEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
            }
            // The 4 is the blank line's "\r\n\r\n". With headEnd 120 and a length of 30 the reply
            // is complete at 154 bytes. Testing before waiting matters: once everything has
            // arrived, another wait would block for data that does not come.
            if (headEnd >= 0 && length >= 0 && buffer.size() >= headEnd + 4 + length)
                break;
            if (!FSocket.waitForReadyRead(kWaitMs)) {
                error = QStringLiteral("no reply: ") + FSocket.errorString();
                return std::nullopt;
            }
            buffer += FSocket.readAll();
        }
        Json::Value reply = Json::Parse(buffer.mid(headEnd + 4, length));
        // The HTTP status is not looked at; the "success" field alone decides. A failure without
        // an "error" field is reported by the first 300 bytes received, head included.
        const Json::Value *success = reply.IsObject() ? reply.Find("success") : nullptr;
        if (!success || !success->AsBool()) {
            const Json::Value *text = reply.IsObject() ? reply.Find("error") : nullptr;
            error = text ? text->AsString() : QString::fromUtf8(buffer.left(300));
            return std::nullopt;
        }
        return reply;
    }

    // The rows of a query, or none with the reason.
    std::optional<Json::Value> Rows(const QString &sql, Json::Value params, QString &error)
    {
        Json::Value body = Json::Value::Object();
        body.Add("db", kFirm);
        body.Add("sql", sql);
        body.Add("params", std::move(params));
        std::optional<Json::Value> reply = Post("/api/query", body, error);
        if (!reply)
            return std::nullopt;
        // Rows relies on a successful query reply carrying "data", which holds the rows.
        return *reply->Find("data");
    }

    // Logs in for the firm and checks the administrator's password, so the session may write.
    bool LogIn(QString &error)
    {
        Json::Value body = Json::Value::Object();
        body.Add("login", QStringLiteral("db") + kFirm);
        // Derived from the same secret the server was started with, so no password has to be
        // stored or passed around.
        body.Add("password", DataServer::GeneratePassword(kFirm, kSecret));
        const std::optional<Json::Value> reply = Post("/api/auth/login", body, error);
        if (!reply)
            return false;
        // Must be stored before the query below, since Post sends the token from this field.
        FToken = reply->Find("token")->AsString().toLatin1();
        const std::optional<Json::Value> rows = Rows(
            QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('%1', 1)").arg(DataServer::SaltedMd5(QStringLiteral("admin"), kSalt)),
            Json::Value::Array(), error);
        if (!rows)
            return false;
        // Exactly one row with RESULT "OK" is accepted; a query that merely succeeds does not
        // count as a login.
        if (rows->Count() != 1 || rows->At(0).Find("RESULT")->AsString() != u"OK") {
            error = QStringLiteral("the administrator's password was not accepted");
            return false;
        }
        return true;
    }

private:
    QTcpSocket FSocket;
    QByteArray FToken;
};

// Reads every table the benchmarks use once, so that neither side of a comparison pays for the
// cold cache or for cleaning up after the demo's generation.
bool WarmUp(TClient &client, QString &error)
{
    for (const char *table : {"WO_ORDERS", "WO_PRODUCTION", "WO_PRODUCTION_FORM", "WO_PRODUCTION_COMP", "WO_PRODUCTION_COMP_MAT",
                              "WO_PRODUCTION_COMP_PREPR", "WO_PRODUCTION_COMP_POSTP", "HB_CUSTOMERS", "HB_CONTACTS", "LOG_SQL"}) {
        if (!client.Rows(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)), Json::Value::Array(), error))
            return false;
    }
    return true;
}

// Client is declared after Server and so destroyed before it: the connection closes while the
// server still exists.
struct TShared {
    TBenchServer Server;
    std::unique_ptr<TClient> Client;
};

// One server for every benchmark, started on first use.
TClient *Client(benchmark::State &state)
{
    static std::unique_ptr<TShared> shared;
    static QString error;
    // A failed start leaves error filled, so it is tried only once and each later benchmark is
    // skipped with the same reason. The fallback text below keeps this true when the failure gave
    // no reason.
    if (!shared && error.isEmpty()) {
        auto made = std::make_unique<TShared>();
        if (made->Server.Start(error)) {
            made->Client = std::make_unique<TClient>(made->Server.Port());
            if (made->Client->LogIn(error) && WarmUp(*made->Client, error)) {
                shared = std::move(made);
                // Stopped while the application still exists.
                qAddPostRoutine([] { shared.reset(); });
            }
        }
        if (!shared && error.isEmpty())
            error = QStringLiteral("the server did not start");
    }
    // Callers have to return on null without entering their timing loop.
    if (!shared)
        state.SkipWithError(error.toStdString().c_str());
    return shared ? shared->Client.get() : nullptr;
}

// One row of the order: its table, its id and its parent's (0 for the order), and its fields as
// column and SQL literal.
struct TRow {
    QString Table;
    int Index;
    // -1 for the order itself; 0 in an item's row points to the order, which has index 0.
    int Parent;
    QList<std::pair<QString, QString>> Fields;
};

// The order, its items, each item's format and components, each component's material,
// prepress and postpress work; parents are indexes into the list.
QList<TRow> OrderRows()
{
    // A row's Index equals its position in the list, and a parent is always appended before its
    // children. The order is 0, the first item 1, its format 2, its components 3 and 7 with their
    // material and works at 4 to 6 and 8 to 10; the second item is 11. BM_ApiBatch depends on this
    // order to know a parent's id in time.
    QList<TRow> rows;
    rows.append({QStringLiteral("WO_ORDERS"), 0, -1,
                 {{QStringLiteral("COMMENT"), QStringLiteral("'Заказ на 200 изделий'")},
                  {QStringLiteral("STATUS_ID"), QStringLiteral("5")},
                  {QStringLiteral("MANAGER_ID"), QStringLiteral("1")},
                  {QStringLiteral("CUSTOMER_ID"), QStringLiteral("1")},
                  {QStringLiteral("RETAIL_SUM"), QStringLiteral("123456.75")},
                  {QStringLiteral("DELIVERY_DATI"), QStringLiteral("TIMESTAMP '2024-03-05 10:20:30'")}}});
    for (int item = 0; item < kItems; ++item) {
        const int itemIndex = static_cast<int>(rows.size());
        rows.append({QStringLiteral("WO_PRODUCTION"), itemIndex, 0,
                     {{QStringLiteral("NAME"), QStringLiteral("'Буклет %1'").arg(item)},
                      {QStringLiteral("PRINT_NAME"), QStringLiteral("'Буклет А4, тираж %1'").arg(100 + item)},
                      {QStringLiteral("FORMAT_ID"), QStringLiteral("1")},
                      {QStringLiteral("QUANTITY"), QString::number(100 + item)},
                      {QStringLiteral("FIRST_MANUAL_PRICE"), QStringLiteral("%1.5").arg(item)}}});
        rows.append({QStringLiteral("WO_PRODUCTION_FORM"), static_cast<int>(rows.size()), itemIndex,
                     {{QStringLiteral("FORMAT_ID"), QStringLiteral("1")}}});
        for (int component = 0; component < kComponentsPerItem; ++component) {
            const int componentIndex = static_cast<int>(rows.size());
            rows.append({QStringLiteral("WO_PRODUCTION_COMP"), componentIndex, itemIndex,
                         {{QStringLiteral("NAME"), QStringLiteral("'Печать %1'").arg(component + 1)},
                          {QStringLiteral("COMP_TYPE_ID"), QStringLiteral("1")},
                          {QStringLiteral("DEVICE_ID"), QStringLiteral("1")},
                          {QStringLiteral("MATERIAL_ID"), QStringLiteral("2")},
                          {QStringLiteral("LAY_WIDTH"), QStringLiteral("210.5")}}});
            rows.append({QStringLiteral("WO_PRODUCTION_COMP_MAT"), static_cast<int>(rows.size()), componentIndex,
                         {{QStringLiteral("MATERIAL_ID"), QStringLiteral("2")}}});
            for (const QString &work : {QStringLiteral("WO_PRODUCTION_COMP_PREPR"), QStringLiteral("WO_PRODUCTION_COMP_POSTP")})
                rows.append({work, static_cast<int>(rows.size()), componentIndex,
                             {{QStringLiteral("ADDWORK_ID"), QStringLiteral("1")},
                              {QStringLiteral("COMMENT"), QStringLiteral("'по макету'")},
                              {QStringLiteral("QUANTITY"), QStringLiteral("2.5")},
                              {QStringLiteral("RET_PRICE"), QStringLiteral("10.25")}}});
        }
    }
    return rows;
}

// A literal as a batch-save value: texts unquoted, dates as #DT#.
QString BatchValue(const QString &literal)
{
    // Drops the outer quotes and turns doubled quotes into single ones: 'it''s' becomes it's.
    if (literal.startsWith(u'\''))
        return literal.mid(1, literal.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    // The prefix with its quote is 11 characters and the closing quote one more, hence size - 12:
    // the delivery date becomes #DT#2024-03-05 10:20:30. Numbers fall through unchanged.
    if (literal.startsWith(QStringLiteral("TIMESTAMP '")))
        return QStringLiteral("#DT#") + literal.mid(11, literal.size() - 12);
    return literal;
}

// Writes one line per row: the action I, the table, the row's id, its parent's id and the fields
// joined by ';'. Nothing is escaped, which works because the texts of OrderRows contain neither
// '|' nor ';' nor line breaks.
QString BatchSaveText(const QList<TRow> &rows)
{
    QStringList lines;
    for (const TRow &row : rows) {
        QStringList fields;
        for (const auto &[name, literal] : row.Fields)
            fields << name + u'=' + BatchValue(literal);
        // Index n is written as -1 - n, so the order is -1 and the first item, index 1, is -2 with
        // parent -1. The shift by one keeps index 0 apart from the 0 that stands for no parent.
        const QString parent = row.Parent < 0 ? QStringLiteral("0") : QString::number(-1 - row.Parent);
        // Parent and fields go in with one two-argument arg call, so a percent sign and digit
        // inside a field's text would not be taken for a placeholder.
        lines << QStringLiteral("I|%1|%2|%3|%4").arg(row.Table).arg(-1 - row.Index).arg(parent, fields.join(u';'));
    }
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void BM_BatchSave(benchmark::State &state)
{
    TClient *client = Client(state);
    if (!client)
        return;
    // The rows and their text are built once, outside the timing; each iteration sends the same
    // text again.
    const QList<TRow> rows = OrderRows();
    const QString text = BatchSaveText(rows);
    for (auto _ : state) {
        QString error;
        const std::optional<Json::Value> reply =
            client->Rows(QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)"), [&] {
                Json::Value params = Json::Value::Array();
                params.Add(text);
                return params;
            }(), error);
        // The reply must begin with "OK|2001|". The bar after the number matters: without it 20010
        // would pass as well.
        if (!reply || !reply->At(0).Find("O_RESULT")->AsString().startsWith(QStringLiteral("OK|%1|").arg(rows.size()))) {
            state.SkipWithError(reply ? "the batch did not insert every row" : error.toStdString().c_str());
            return;
        }
    }
}

// The same rows as INSERT statements in one api/batch call, under ids taken from the tables'
// sequences first, as a client writing explicit ids must.
void BM_ApiBatch(benchmark::State &state)
{
    TClient *client = Client(state);
    if (!client)
        return;
    const QList<TRow> rows = OrderRows();
    std::map<QString, int> perTable;
    // Counts the rows per table, which is how many ids each sequence has to give: 200 for
    // WO_PRODUCTION, 400 for WO_PRODUCTION_COMP.
    for (const TRow &row : rows)
        ++perTable[row.Table];
    QStringList reservations;
    QStringList tables;
    for (const auto &[table, count] : perTable) {
        // tables.size() is read before the table is appended, so column R0 belongs to tables[0],
        // R1 to tables[1] and so on; the loop that reads the reply relies on this pairing.
        reservations << QStringLiteral("GEN_ID(GEN_%1_ID, %2) AS R%3").arg(table).arg(count).arg(tables.size());
        tables << table;
    }
    // RDB$DATABASE is Firebird's one-row table, so each GEN_ID runs once and a single query
    // reserves the ids of all tables.
    const QString reserve = QStringLiteral("SELECT %1 FROM RDB$DATABASE").arg(reservations.join(QStringLiteral(", ")));
    for (auto _ : state) {
        QString error;
        // The reservation and the building of the statements are inside the timed loop because
        // each iteration needs fresh ids; repeated ones would collide with the rows already
        // inserted.
        const std::optional<Json::Value> last = client->Rows(reserve, Json::Value::Array(), error);
        if (!last) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        std::map<QString, qint64> next;
        for (qsizetype i = 0; i < tables.size(); ++i)
            next[tables[i]] = last->At(0).Find(QStringLiteral("R%1").arg(i))->AsInt64() - perTable[tables[i]] + 1;
        std::vector<qint64> ids(rows.size());
        Json::Value statements = Json::Value::Array();
        for (const TRow &row : rows) {
            // The real id is kept under the row's index, so children further down the list find it
            // through ids[row.Parent].
            ids[row.Index] = next[row.Table]++;
            QStringList names{QStringLiteral("ID")};
            QStringList values{QString::number(ids[row.Index])};
            if (row.Parent >= 0) {
                names << QStringLiteral("PARENT_ID");
                values << QString::number(ids[row.Parent]);
            }
            for (const auto &[name, literal] : row.Fields) {
                names << name;
                values << literal;
            }
            statements.Add(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(row.Table, names.join(u','), values.join(u',')));
        }
        Json::Value body = Json::Value::Object();
        body.Add("db", kFirm);
        body.Add("statements", std::move(statements));
        if (!client->Post("/api/batch", body, error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
}

Json::Value PagedParams()
{
    // No dates, orders in work, every other filter off, the search text, the newest change first.
    Json::Value params = Json::Value::Array();
    // The parameters are matched by position with the 14 question marks in BM_OrdersPage: 2 dates,
    // 7 filters, page, page size, search text, sort column and direction. Adding or moving one
    // means changing that statement too.
    params.Add(Json::Value());
    params.Add(Json::Value());
    for (int filter : {-1, -2, -2, -2, -2, -2, -2})
        params.Add(filter);
    params.Add(1);
    params.Add(kPageSize);
    params.Add(kSearch);
    params.Add(QStringLiteral("DATI_MODIFIED"));
    params.Add(QStringLiteral("DESC"));
    return params;
}

void BM_OrdersPage(benchmark::State &state)
{
    TClient *client = Client(state);
    if (!client)
        return;
    QString error;
    const std::optional<Json::Value> count = client->Rows(QStringLiteral("SELECT COUNT(*) AS N FROM WO_ORDERS"), Json::Value::Array(), error);
    // Refuses to measure a shop that is too small, as the time would not be comparable; 67 * 300
    // gives 20,100 orders, just above the limit. The smoke run needs only one.
    if (!count || count->At(0).Find("N")->AsInt64() < (bench::SmokeRun() ? 1 : 20000)) {
        state.SkipWithError(count ? "the demo has fewer than 20,000 orders" : error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const std::optional<Json::Value> page =
            client->Rows(QStringLiteral("SELECT * FROM PRC_GET_ORDER_IDS_PAGED(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), PagedParams(), error);
        // A first row with RORDER_ID 0 is treated like an empty page, so a search without a hit
        // cannot pass as a fast result.
        if (!page || page->Count() == 0 || page->At(0).Find("RORDER_ID")->AsInt64() == 0) {
            state.SkipWithError(page ? "the search found no order" : error.toStdString().c_str());
            return;
        }
        QStringList ids;
        for (qsizetype i = 0; i < page->Count(); ++i)
            ids << QString::number(page->At(i).Find("RORDER_ID")->AsInt64());
        Json::Value params = Json::Value::Array();
        // The ids go in as one comma-separated text, a single parameter whatever the page holds.
        params.Add(ids.join(u','));
        params.Add(QStringLiteral("DATI_MODIFIED"));
        params.Add(QStringLiteral("DESC"));
        const std::optional<Json::Value> orders = client->Rows(QStringLiteral("SELECT * FROM PRC_GET_BY_IDS_ORDERS(?, ?, ?)"), params, error);
        // Comparing the counts makes sure that the second query did the work for the whole page.
        if (!orders || orders->Count() != ids.size()) {
            state.SkipWithError(orders ? "not every order of the page came" : error.toStdString().c_str());
            return;
        }
    }
}

} // namespace

// A batch takes seconds; a few of each side even out the noise of a shared machine.
BENCHMARK(BM_BatchSave)->Iterations(3)->Unit(benchmark::kMillisecond);
// The iteration count becomes part of the benchmark's reported name, so changing it here means
// changing the name in the comparison below too.
BENCHMARK(BM_ApiBatch)->Iterations(3)->Unit(benchmark::kMillisecond);
// No fixed count: the library repeats the page query until the timing is steady enough by its own
// rules.
BENCHMARK(BM_OrdersPage)->Unit(benchmark::kMillisecond);

// The names must match the reported ones exactly: with Iterations(3) the library appends
// "/iterations:3", while BM_OrdersPage keeps its plain name.
VELMORA_BENCH_COMPARE("wo_batch_apply", "BM_BatchSave/iterations:3", "apibatch", "BM_ApiBatch/iterations:3");
VELMORA_BENCH_COMPARE("orders_page_query", "BM_OrdersPage", "", "");
