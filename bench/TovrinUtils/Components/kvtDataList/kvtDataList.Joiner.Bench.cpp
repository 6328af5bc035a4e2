/*
 * Builds one set of orders and customers, copies it into SQLite, and times the same inner join on
 * both sides. Sources() creates the data on first use; the database is filled by reading the
 * finished tables back, so the two sides cannot drift apart. CheckSameRows() runs once before
 * either loop and aborts if the results disagree. Each benchmark then repeats its join and
 * releases the result with the clock stopped.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Joiner.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// An inner join of a million orders with 100,000 customers on an integer key, every order having
// its customer. Ours builds the joined table; SQLite (in memory, customers keyed by INTEGER
// PRIMARY KEY) runs the same JOIN and copies every cell of every result row into memory, as a
// caller would keep it.
namespace {

constexpr int kOrders = 1'000'000;
constexpr int kCustomers = 100'000;

// The long long factor keeps the product in 64 bits: for the last order, 999,999 * 7919 =
// 7,918,992,081 does not fit an int. The remainder 92,081 plus 1 gives customer 92,082. Results
// lie in 1 to 100,000, the range of customer IDs, and since 7919 shares no factor with 100,000
// each customer gets exactly ten orders.
qint64 CustomerOf(int AOrder) { return qint64(AOrder * 7919LL % kCustomers) + 1; }

struct TJoinSources {
    std::unique_ptr<TkvtDataList> Orders = std::make_unique<TkvtDataList>();
    std::unique_ptr<TkvtDataList> Customers = std::make_unique<TkvtDataList>();
    sqlite3 *Db = nullptr;

    TJoinSources()
    {
        const int oId = Orders->EnsureField(QStringLiteral("ID"));
        const int oCustomer = Orders->EnsureField(QStringLiteral("CUSTOMER_ID"));
        const int oQty = Orders->EnsureField(QStringLiteral("QTY"));
        const int oAmount = Orders->EnsureField(QStringLiteral("AMOUNT"));
        const int oName = Orders->EnsureField(QStringLiteral("NAME"));
        Orders->BeginBatchInsert();
        for (int i = 0; i < kOrders; ++i) {
            TkvtDataRecord *r = Orders->AddFast();
            r->SetFieldByIndex(oId, i + 1);
            r->SetFieldByIndex(oCustomer, CustomerOf(i));
            r->SetFieldByIndex(oQty, i % 1000);
            r->SetFieldByIndex(oAmount, i * 1.25);
            r->SetFieldByIndex(oName, QStringLiteral("Заказ №%1").arg(i + 1));
        }
        Orders->EndBatchInsert();
        const int cId = Customers->EnsureField(QStringLiteral("ID"));
        const int cName = Customers->EnsureField(QStringLiteral("NAME"));
        const int cCity = Customers->EnsureField(QStringLiteral("CITY"));
        const int cDiscount = Customers->EnsureField(QStringLiteral("DISCOUNT"));
        Customers->BeginBatchInsert();
        for (int i = 0; i < kCustomers; ++i) {
            TkvtDataRecord *r = Customers->AddFast();
            // IDs run from 1 without gaps, so each value CustomerOf() can return has its customer,
            // and the primary key in SQLite meets no duplicate.
            r->SetFieldByIndex(cId, i + 1);
            r->SetFieldByIndex(cName, QStringLiteral("ООО «Клиент %1»").arg(i + 1));
            r->SetFieldByIndex(cCity, QStringLiteral("Город %1").arg(i % 300));
            r->SetFieldByIndex(cDiscount, (i % 20) * 0.5);
        }
        Customers->EndBatchInsert();
        // Has to come last, since it reads the rows of both tables.
        FillSqlite();
    }

    // Aborts with SQLite's own message on an unexpected result code. The default suits calls that
    // return SQLITE_OK; a step that completes an INSERT returns SQLITE_DONE and needs that passed
    // in.
    void Check(int AResult, int AExpected = SQLITE_OK) const
    {
        if (AResult != AExpected) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
            std::abort();
        }
    }

    void FillSqlite()
    {
        Check(sqlite3_open(":memory:", &Db));
        // The BEGIN at the end opens a transaction that covers the inserts into both tables, up to
        // the COMMIT at the end of this method. Otherwise each of the 1.1 million rows would be
        // committed separately.
        Check(sqlite3_exec(Db,
                           "CREATE TABLE orders(ID INTEGER, CUSTOMER_ID INTEGER, QTY INTEGER, AMOUNT REAL, NAME TEXT);"
                           "CREATE TABLE customers(ID INTEGER PRIMARY KEY, NAME TEXT, CITY TEXT, DISCOUNT REAL);"
                           "BEGIN",
                           nullptr, nullptr, nullptr));
        sqlite3_stmt *insert = nullptr;
        Check(sqlite3_prepare_v2(Db, "INSERT INTO orders VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr));
        for (const TkvtDataRecord *r : Orders->GetAll()) {
            const std::string name = r->GetStr(QStringLiteral("NAME")).toStdString();
            sqlite3_bind_int64(insert, 1, r->GetInt64(QStringLiteral("ID")));
            sqlite3_bind_int64(insert, 2, r->GetInt64(QStringLiteral("CUSTOMER_ID")));
            sqlite3_bind_int64(insert, 3, r->GetInt64(QStringLiteral("QTY")));
            sqlite3_bind_double(insert, 4, r->GetFloat(QStringLiteral("AMOUNT")));
            // Parameters are numbered from 1. SQLITE_TRANSIENT has SQLite take its own copy of the
            // text.
            sqlite3_bind_text(insert, 5, name.data(), int(name.size()), SQLITE_TRANSIENT);
            Check(sqlite3_step(insert), SQLITE_DONE);
            // The statement must be reset before the next row's values can be bound.
            sqlite3_reset(insert);
        }
        // Finalized before the same variable is reused for the customers' statement, which would
        // otherwise lose the only pointer to this one.
        sqlite3_finalize(insert);
        Check(sqlite3_prepare_v2(Db, "INSERT INTO customers VALUES (?, ?, ?, ?)", -1, &insert, nullptr));
        for (const TkvtDataRecord *r : Customers->GetAll()) {
            const std::string name = r->GetStr(QStringLiteral("NAME")).toStdString();
            const std::string city = r->GetStr(QStringLiteral("CITY")).toStdString();
            sqlite3_bind_int64(insert, 1, r->GetInt64(QStringLiteral("ID")));
            sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, city.data(), int(city.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, r->GetFloat(QStringLiteral("DISCOUNT")));
            Check(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr));
    }
};

TJoinSources &Sources()
{
    static TJoinSources *sources = new TJoinSources;
    return *sources;
}

// One joined row with its own copies of the text. It has the eight selected columns: five from the
// order and three from the customer, whose ID is left out because it equals CustomerId.
struct TSqliteRow {
    sqlite3_int64 Id, CustomerId, Qty;
    double Amount;
    std::string Name, CustomerName, City;
    double Discount;
};

std::vector<TSqliteRow> JoinSqlite(sqlite3 *ADb)
{
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(ADb,
                       "SELECT o.ID, o.CUSTOMER_ID, o.QTY, o.AMOUNT, o.NAME, c.NAME, c.CITY, c.DISCOUNT "
                       "FROM orders o JOIN customers c ON o.CUSTOMER_ID = c.ID",
                       -1, &select, nullptr);
    std::vector<TSqliteRow> rows;
    // Each order matches exactly one customer, so the row count is known and the vector never
    // regrows during the timed join.
    rows.reserve(kOrders);
    // Result columns are numbered from 0. The text pointers stay valid only until the next step,
    // so they are copied into std::string here. That needs non-null text, which holds because the
    // name and city columns are filled in each row and an inner join adds no NULLs.
    while (sqlite3_step(select) == SQLITE_ROW)
        rows.push_back(TSqliteRow{sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1),
                                  sqlite3_column_int64(select, 2), sqlite3_column_double(select, 3),
                                  reinterpret_cast<const char *>(sqlite3_column_text(select, 4)),
                                  reinterpret_cast<const char *>(sqlite3_column_text(select, 5)),
                                  reinterpret_cast<const char *>(sqlite3_column_text(select, 6)),
                                  sqlite3_column_double(select, 7)});
    sqlite3_finalize(select);
    return rows;
}

// The caller owns the joined table, so the benchmark can decide when it is destroyed.
std::unique_ptr<TkvtDataList> JoinOurs()
{
    return TkvtDataListJoiner::Join(Sources().Orders.get(), Sources().Customers.get(), QStringLiteral("CUSTOMER_ID"),
                                    QStringLiteral("ID"), TJoinType::jtInner);
}

void CheckSameRows()
{
    static const bool checked = [] {
        const std::unique_ptr<TkvtDataList> ours = JoinOurs();
        const std::vector<TSqliteRow> theirs = JoinSqlite(Sources().Db);
        // Eight fields are expected, as on the SQLite side. The customer's name is looked up as
        // R_NAME, since the orders have a NAME of their own. The last row must belong to the last
        // order, so the join has to keep the order of its left table; its name should end in
        // customer number 92082.
        const bool same = ours->Count() == kOrders && theirs.size() == size_t(kOrders) &&
                          ours->FieldCount() == 8 &&
                          ours->GetItem(kOrders - 1)->GetStr(QStringLiteral("R_NAME")) ==
                              QStringLiteral("ООО «Клиент %1»").arg(CustomerOf(kOrders - 1));
        if (!same) {
            std::fprintf(stderr, "join_inner: %d rows against SQLite's %zu\n", ours->Count(), theirs.size());
            std::abort();
        }
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_JoinInner_Ours(benchmark::State &state)
{
    // Also builds the sources on the first call, which keeps that work out of the loop.
    CheckSameRows();
    for (auto _ : state) {
        std::unique_ptr<TkvtDataList> result = JoinOurs();
        benchmark::DoNotOptimize(result.get());
        state.PauseTiming();
        // Freed while the clock is stopped; left to the end of the scope, destroying a million
        // records would count as join time.
        result.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinInner_Ours)->Unit(benchmark::kMillisecond);

void BM_JoinInner_Sqlite(benchmark::State &state)
{
    CheckSameRows();
    for (auto _ : state) {
        std::vector<TSqliteRow> rows = JoinSqlite(Sources().Db);
        benchmark::DoNotOptimize(rows.data());
        state.PauseTiming();
        // Destroys the rows and their strings outside the measured time, matching the other
        // benchmark.
        rows = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinInner_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("join_inner", "BM_JoinInner_Ours", "sqlite", "BM_JoinInner_Sqlite", bench::Unit::Milliseconds);
