/*
 * Measures a text filter over a table and the equivalent SELECT over a SQLite database, both
 * loaded from one vector of generated rows. FilterRows(), FilterTable() and FilterDb() each build
 * their data on first use and keep it for the rest of the run. Both benchmarks call
 * CheckSameSelection() before their loops, which triggers that building and aborts unless the two
 * selections match row for row. Only then are FilterOurs() and FilterSqlite() timed.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A filter string of three conditions (an equality, a range and a contains) over a million order
// rows, against SQLite's in-memory database scanning the same rows without an index. Ours parses
// the text once, binds its fields to the table's columns and tests every record, collecting the
// matches, as the table's string filter does; SQLite prepares the statement and collects rowids.
namespace {

constexpr int kFilterRows = 1'000'000;
constexpr int kFilterColumns = 6;

// The order matters: it matches the fields of TFilterRow, the positions in the table's column
// array and, counted from 1, the parameters bound for SQLite. A new column has to be added in all
// of these places.
const std::array<const char *, kFilterColumns> kFilterNames = {"ID", "CITY", "AMOUNT", "NAME", "QTY", "NOTE"};
const std::array<const char *, kFilterColumns> kSqliteTypes = {"INTEGER", "TEXT", "REAL", "TEXT", "INTEGER", "TEXT"};
using kvtDataListBench::kCities;
const std::array<QString, 4> kProducts = {QStringLiteral("визитки"), QStringLiteral("буклеты"),
                                          QStringLiteral("листовки"), QStringLiteral("плакаты")};

const QString kFilter = QStringLiteral("city = 'Тверь' and amount >= 5000 and name contains 'визит'");
// LIKE with a percent sign on both sides is a substring test. SQLite folds case in it for ASCII
// letters alone, so the Cyrillic pattern has to match the lower-case product names exactly.
const char *const kSql =
    "SELECT rowid FROM t WHERE CITY = 'Тверь' AND AMOUNT >= 5000 AND NAME LIKE '%визит%'";

struct TFilterRow {
    qint64 Id;
    QString City;
    double Amount;
    QString Name;
    qint64 Qty;
    QString Note;   // null in every third row
};

// Each cell gets its own string, as text parsed from the server would.
const std::vector<TFilterRow> &FilterRows()
{
    static const std::vector<TFilterRow> rows = [] {
        std::vector<TFilterRow> result;
        result.reserve(kFilterRows);
        // Row i = 14 gets ID 15, amount 14 * 37 % 10000 + 0.5 = 518.5, product 14 / 3 % 4 = 0
        // (визитки), the count 114 in its name, quantity 14 and a note for 13:00. As 37 shares no
        // factor with 10,000, the amounts run through all 10,000 values before repeating, and half
        // of them pass the 5000 limit.
        for (int i = 0; i < kFilterRows; ++i)
            result.push_back(TFilterRow{
                i + 1, kCities[size_t(i % 10)], (i * 37 % 10'000) + 0.5,
                QStringLiteral("Заказ №%1 — %2, %3 шт.").arg(i + 1).arg(kProducts[size_t(i / 3 % 4)]).arg(100 + i % 900),
                i % 1000,
                i % 3 == 0 ? QString() : QStringLiteral("Доставка до %1:00").arg(9 + i % 10)});
        return result;
    }();
    return rows;
}

TkvtDataList &FilterTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        std::array<int, kFilterColumns> column{};
        for (int c = 0; c < kFilterColumns; ++c)
            column[c] = t->EnsureField(QString::fromLatin1(kFilterNames[c]));
        t->BeginBatchInsert();
        for (const TFilterRow &row : FilterRows()) {
            TkvtDataRecord *record = t->AddFast();
            record->SetFieldByIndex(column[0], row.Id);
            // Building the string from pointer and length makes a deep copy; passing row.City
            // itself could share its buffer through Qt's implicit sharing.
            record->SetFieldByIndex(column[1], QString(row.City.constData(), row.City.size()));
            record->SetFieldByIndex(column[2], row.Amount);
            record->SetFieldByIndex(column[3], row.Name);
            record->SetFieldByIndex(column[4], row.Qty);
            // A null note leaves the cell unset, the counterpart of the NULL bound for SQLite.
            if (!row.Note.isNull())
                record->SetFieldByIndex(column[5], row.Note);
        }
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

using kvtDataListBench::CheckSqlite;

sqlite3 *FilterDb()
{
    static sqlite3 *db = [] {
        std::string sql = "CREATE TABLE t(";
        // The separator is skipped for column 0, giving "CREATE TABLE t(ID INTEGER, CITY TEXT,
        // ...".
        for (int c = 0; c < kFilterColumns; ++c)
            sql += std::string(c ? ", " : "") + kFilterNames[c] + " " + kSqliteTypes[c];
        sql += ")";
        const std::vector<TFilterRow> &rows = FilterRows();
        return kvtDataListBench::MemoryDb(
            sql.c_str(), "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", int(rows.size()),
            [&rows](sqlite3_stmt *insert, int i) {
                const TFilterRow &row = rows[size_t(i)];
                const std::string city = row.City.toStdString();
                const std::string name = row.Name.toStdString();
                const std::string note = row.Note.toStdString();
                sqlite3_bind_int64(insert, 1, row.Id);
                // SQLITE_TRANSIENT makes SQLite copy the text at once; the local strings are gone
                // when this callback returns, before the statement can run.
                sqlite3_bind_text(insert, 2, city.data(), int(city.size()), SQLITE_TRANSIENT);
                sqlite3_bind_double(insert, 3, row.Amount);
                sqlite3_bind_text(insert, 4, name.data(), int(name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int64(insert, 5, row.Qty);
                if (row.Note.isNull())
                    sqlite3_bind_null(insert, 6);
                else
                    sqlite3_bind_text(insert, 6, note.data(), int(note.size()), SQLITE_TRANSIENT);
            });
    }();
    return db;
}

// Parses the filter on each call, so parsing is part of the measured time, as preparing the
// statement is for SQLite. The result holds pointers to the table's own records, not copies.
std::vector<TkvtDataRecord *> FilterOurs(const TkvtDataList &ATable)
{
    const TFilterExpression expression(kFilter);
    std::vector<TkvtDataRecord *> result;
    // Binding happens inside the read section, so the columns it resolves and the records scanned
    // belong to the same state of the table.
    ATable.BeginRead();
    const TFilterBinding binding = expression.Bind(ATable);
    for (TkvtDataRecord *record : ATable.GetAll())
        if (expression.Evaluate(*record, binding))
            result.push_back(record);
    ATable.EndRead();
    return result;
}

std::vector<sqlite3_int64> FilterSqlite(sqlite3 *ADb)
{
    sqlite3_stmt *select = nullptr;
    CheckSqlite(sqlite3_prepare_v2(ADb, kSql, -1, &select, nullptr), ADb);
    std::vector<sqlite3_int64> result;
    while (sqlite3_step(select) == SQLITE_ROW)
        result.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    return result;
}

// Both sides must select the same rows, or the comparison means nothing.
void CheckSameSelection()
{
    static const bool checked = [] {
        const std::vector<TkvtDataRecord *> ours = FilterOurs(FilterTable());
        const std::vector<sqlite3_int64> theirs = FilterSqlite(FilterDb());
        // An empty result counts as a failure too, since two filters that match nothing would
        // agree without proving anything. The equal sizes also keep the index into the second
        // vector in range.
        bool same = ours.size() == theirs.size() && !ours.empty();
        // ID can be compared with rowid because both count from 1 in insertion order: row i has ID
        // i + 1, and SQLite numbers the rows of this table the same way. The comparison is by
        // position, so both scans must return rows in that order.
        for (size_t i = 0; same && i < ours.size(); ++i)
            same = ours[i]->GetInt64(QStringLiteral("ID")) == theirs[i];
        if (!same) {
            std::fprintf(stderr, "filter_string: %zu rows against SQLite's %zu\n", ours.size(), theirs.size());
            std::abort();
        }
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_FilterString_Ours(benchmark::State &state)
{
    CheckSameSelection();
    const TkvtDataList &table = FilterTable();
    for (auto _ : state) {
        // The vector of matches is filled and freed inside the timed loop, here and in the SQLite
        // benchmark alike.
        std::vector<TkvtDataRecord *> matches = FilterOurs(table);
        benchmark::DoNotOptimize(matches.data());
    }
}
BENCHMARK(BM_FilterString_Ours)->Unit(benchmark::kMillisecond);

void BM_FilterString_Sqlite(benchmark::State &state)
{
    CheckSameSelection();
    sqlite3 *db = FilterDb();
    for (auto _ : state) {
        std::vector<sqlite3_int64> matches = FilterSqlite(db);
        benchmark::DoNotOptimize(matches.data());
    }
}
BENCHMARK(BM_FilterString_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

// Pairs the two registered benchmarks by name; the strings must follow any renaming of the
// functions.
VELMORA_BENCH_COMPARE("filter_string", "BM_FilterString_Ours", "sqlite", "BM_FilterString_Sqlite",
                      bench::Unit::Milliseconds);
