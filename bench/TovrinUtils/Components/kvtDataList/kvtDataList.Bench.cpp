#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The table against SQLite's in-memory database on the same million rows of sixteen columns: four
// integers, three doubles, three Cyrillic texts (one of them null in every third row), two
// date-times (REAL days in SQLite), two booleans (0/1) and two columns that are always null.
namespace {

constexpr int kRows = 1'000'000;
constexpr int kColumns = 16;
constexpr int kInts = 4;
constexpr int kDoubles = 3;
constexpr int kDates = 2;
constexpr int kBools = 2;

// Column order, shared by both sides.
const std::array<const char *, kColumns> kNames = {"ID",      "QTY",   "STATUS",   "CLIENT_ID", "AMOUNT",  "PRICE",
                                                   "DISCOUNT", "NAME",  "CUSTOMER", "NOTE",      "CREATED", "UPDATED",
                                                   "PAID",    "ARCHIVED", "RESERVED1", "RESERVED2"};
constexpr int kFirstDouble = kInts;
constexpr int kName = 7;
constexpr int kCustomer = 8;
constexpr int kNote = 9;
constexpr int kFirstDate = 10;
constexpr int kFirstBool = 12;

struct TRow {
    std::array<qint64, kInts> Ints;
    std::array<double, kDoubles> Doubles;
    std::array<double, kDates> Dates;
    std::array<bool, kBools> Bools;
};

// The values, made once: texts as QString for the table and as UTF-8 for SQLite.
struct TSource {
    std::vector<TRow> Rows;
    std::vector<QString> Names, Customers, Notes;   // a null QString is a null note
    std::vector<std::string> Names8, Customers8, Notes8;

    TSource()
    {
        Rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            Rows.push_back(TRow{{i + 1, i % 1000, i % 7, 1000 + i % 50'000},
                                {i * 1.25, 10.0 + i % 500 * 0.01, (i % 20) * 0.5},
                                {45000.0 + i / 1440.0, 45100.0 + i / 720.0},
                                {i % 2 == 0, i % 10 == 0}});
            Names.push_back(QStringLiteral("Заказ №%1 — визитки").arg(i + 1));
            Customers.push_back(QStringLiteral("ООО «Печатный двор %1»").arg(i % 50'000));
            Notes.push_back(i % 3 == 0 ? QString() : QStringLiteral("Срочно, доставка до %1:00").arg(9 + i % 10));
        }
        for (const QString &s : Names)
            Names8.push_back(s.toStdString());
        for (const QString &s : Customers)
            Customers8.push_back(s.toStdString());
        for (const QString &s : Notes)
            Notes8.push_back(s.toStdString());
    }
};

const TSource &Source()
{
    static const TSource source;
    return source;
}

QString Copy(const QString &AText) { return AText.isNull() ? QString() : QString(AText.constData(), AText.size()); }

// The loader's way of filling a table: columns resolved once, records added in one batch. With
// AFreshTexts every cell gets its own string, as text parsed from the server would; otherwise the
// cells share the source's strings.
std::unique_ptr<TkvtDataList> BuildTable(bool AFreshTexts)
{
    const TSource &source = Source();
    auto table = std::make_unique<TkvtDataList>();
    table->BeginBatchInsert();
    std::array<int, kColumns> column{};
    for (int c = 0; c < kColumns; ++c)
        column[c] = table->EnsureField(QString::fromLatin1(kNames[c]));
    for (int i = 0; i < kRows; ++i) {
        const TRow &row = source.Rows[size_t(i)];
        TkvtDataRecord *record = table->AddFast();
        for (int c = 0; c < kInts; ++c)
            record->SetFieldByIndex(column[c], row.Ints[c]);
        for (int c = 0; c < kDoubles; ++c)
            record->SetFieldByIndex(column[kFirstDouble + c], row.Doubles[c]);
        const QString &note = source.Notes[size_t(i)];
        record->SetFieldByIndex(column[kName], AFreshTexts ? Copy(source.Names[size_t(i)]) : source.Names[size_t(i)]);
        record->SetFieldByIndex(column[kCustomer],
                                AFreshTexts ? Copy(source.Customers[size_t(i)]) : source.Customers[size_t(i)]);
        if (!note.isNull())
            record->SetFieldByIndex(column[kNote], AFreshTexts ? Copy(note) : note);
        for (int c = 0; c < kDates; ++c)
            record->SetFieldByIndex(column[kFirstDate + c], Rtl::TDateTime(row.Dates[c]));
        for (int c = 0; c < kBools; ++c)
            record->SetFieldByIndex(column[kFirstBool + c], row.Bools[c]);
    }
    table->EndBatchInsert();
    return table;
}

using kvtDataListBench::CheckSqlite;

struct TSqliteDb {
    sqlite3 *Db = nullptr;
    TSqliteDb()
    {
        CheckSqlite(sqlite3_open(":memory:", &Db), Db);
        std::string sql = "CREATE TABLE t(";
        const std::array<const char *, kColumns> types = {"INTEGER", "INTEGER", "INTEGER", "INTEGER", "REAL", "REAL",
                                                          "REAL",    "TEXT",    "TEXT",    "TEXT",    "REAL", "REAL",
                                                          "INTEGER", "INTEGER", "",        ""};
        for (int c = 0; c < kColumns; ++c)
            sql += std::string(c ? ", " : "") + kNames[c] + " " + types[c];
        sql += ")";
        CheckSqlite(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), Db);
    }
    ~TSqliteDb() { sqlite3_close(Db); }
    TSqliteDb(const TSqliteDb &) = delete;
    TSqliteDb &operator=(const TSqliteDb &) = delete;

    // One prepared statement in one transaction.
    void InsertAll()
    {
        const TSource &source = Source();
        std::string sql = "INSERT INTO t VALUES (?";
        for (int c = 1; c < kColumns; ++c)
            sql += ", ?";
        sql += ")";
        sqlite3_stmt *insert = nullptr;
        CheckSqlite(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
        CheckSqlite(sqlite3_prepare_v2(Db, sql.c_str(), -1, &insert, nullptr), Db);
        for (int i = 0; i < kRows; ++i) {
            const TRow &row = source.Rows[size_t(i)];
            int p = 1;
            for (qint64 v : row.Ints)
                sqlite3_bind_int64(insert, p++, v);
            for (double v : row.Doubles)
                sqlite3_bind_double(insert, p++, v);
            for (const std::string *text : {&source.Names8[size_t(i)], &source.Customers8[size_t(i)]})
                sqlite3_bind_text(insert, p++, text->data(), int(text->size()), SQLITE_STATIC);
            if (source.Notes[size_t(i)].isNull())
                sqlite3_bind_null(insert, p++);
            else
                sqlite3_bind_text(insert, p++, source.Notes8[size_t(i)].data(), int(source.Notes8[size_t(i)].size()),
                                  SQLITE_STATIC);
            for (double v : row.Dates)
                sqlite3_bind_double(insert, p++, v);
            for (bool v : row.Bools)
                sqlite3_bind_int(insert, p++, v ? 1 : 0);
            sqlite3_bind_null(insert, p++);
            sqlite3_bind_null(insert, p++);
            CheckSqlite(sqlite3_step(insert), Db, SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        CheckSqlite(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    }
};

void BM_Table_AddFast(benchmark::State &state)
{
    Source();
    for (auto _ : state) {
        std::unique_ptr<TkvtDataList> table = BuildTable(false);
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Table_AddFast)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Insert(benchmark::State &state)
{
    Source();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<TSqliteDb>();
        state.ResumeTiming();
        db->InsertAll();
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Sqlite_Insert)->Unit(benchmark::kMillisecond);

TkvtDataList &ScanTable()
{
    static const std::unique_ptr<TkvtDataList> table = BuildTable(false);
    return *table;
}

TSqliteDb &ScanDb()
{
    static TSqliteDb *db = [] {
        auto *d = new TSqliteDb;
        d->InsertAll();
        return d;
    }();
    return *db;
}

struct TScanTotals {
    qint64 Ids = 0;
    double Amounts = 0.0;
    qint64 NameLength = 0;
    double Dates = 0.0;
};

void BM_Table_ScanByIndex(benchmark::State &state)
{
    TkvtDataList &table = ScanTable();
    const int id = table.EnsureField(QStringLiteral("ID"));
    const int amount = table.EnsureField(QStringLiteral("AMOUNT"));
    const int name = table.EnsureField(QStringLiteral("NAME"));
    const int created = table.EnsureField(QStringLiteral("CREATED"));
    for (auto _ : state) {
        TScanTotals totals;
        table.BeginRead();
        for (const TkvtDataRecord *record : table.GetAll()) {
            totals.Ids += record->GetFieldByIndex(id).AsInt64();
            totals.Amounts += record->GetFieldByIndex(amount).AsFloat();
            totals.NameLength += record->GetFieldByIndex(name).StringValue().size();
            totals.Dates += record->GetFieldByIndex(created).AsDateTime().Value();
        }
        table.EndRead();
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(BM_Table_ScanByIndex)->Unit(benchmark::kMillisecond);

// Names spelled as the columns were created, as application code reads server columns.
void BM_Table_ScanByName(benchmark::State &state)
{
    TkvtDataList &table = ScanTable();
    const QString id = QStringLiteral("ID");
    const QString amount = QStringLiteral("AMOUNT");
    const QString name = QStringLiteral("NAME");
    const QString created = QStringLiteral("CREATED");
    for (auto _ : state) {
        TScanTotals totals;
        table.BeginRead();
        for (const TkvtDataRecord *record : table.GetAll()) {
            totals.Ids += record->GetField(id).AsInt64();
            totals.Amounts += record->GetField(amount).AsFloat();
            totals.NameLength += record->GetField(name).StringValue().size();
            totals.Dates += record->GetField(created).AsDateTime().Value();
        }
        table.EndRead();
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(BM_Table_ScanByName)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Scan(benchmark::State &state)
{
    TSqliteDb &db = ScanDb();
    sqlite3_stmt *select = nullptr;
    CheckSqlite(sqlite3_prepare_v2(db.Db, "SELECT ID, AMOUNT, NAME, CREATED FROM t", -1, &select, nullptr), db.Db);
    for (auto _ : state) {
        TScanTotals totals;
        while (sqlite3_step(select) == SQLITE_ROW) {
            totals.Ids += sqlite3_column_int64(select, 0);
            totals.Amounts += sqlite3_column_double(select, 1);
            sqlite3_column_text(select, 2);
            totals.NameLength += sqlite3_column_bytes(select, 2);
            totals.Dates += sqlite3_column_double(select, 3);
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(totals);
    }
    sqlite3_finalize(select);
}
BENCHMARK(BM_Sqlite_Scan)->Unit(benchmark::kMillisecond);

// The memory lines report bytes per row through the shared main, which prints times only: the
// manual time of the single iteration is bytes-per-row nanoseconds, so "ns" reads as bytes.
double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void BM_Table_Memory(benchmark::State &state)
{
    Source();
    for (auto _ : state) {
        malloc_trim(0);
        const double before = HeapInUse();
        std::unique_ptr<TkvtDataList> table = BuildTable(true);
        const double bytesPerRow = (HeapInUse() - before) / kRows;
        state.SetIterationTime(bytesPerRow * 1e-9);
        state.counters["bytes_per_row"] = bytesPerRow;
    }
}
BENCHMARK(BM_Table_Memory)->Iterations(1)->UseManualTime();

void BM_Sqlite_Memory(benchmark::State &state)
{
    Source();
    for (auto _ : state) {
        TSqliteDb db;
        const double before = double(sqlite3_memory_used());
        db.InsertAll();
        const double bytesPerRow = (double(sqlite3_memory_used()) - before) / kRows;
        state.SetIterationTime(bytesPerRow * 1e-9);
        state.counters["bytes_per_row"] = bytesPerRow;
    }
}
BENCHMARK(BM_Sqlite_Memory)->Iterations(1)->UseManualTime();

} // namespace

VELMORA_BENCH_COMPARE("table_addfast", "BM_Table_AddFast", "sqlite", "BM_Sqlite_Insert", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("table_scan_index", "BM_Table_ScanByIndex", "sqlite", "BM_Sqlite_Scan",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("table_scan_name", "BM_Table_ScanByName", "byindex", "BM_Table_ScanByIndex",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("table_memory", "BM_Table_Memory/iterations:1/manual_time", "sqlite",
                      "BM_Sqlite_Memory/iterations:1/manual_time", bench::Unit::Nanoseconds);
