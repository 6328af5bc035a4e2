/*
 * Times turning one large JSON text into a filled table in two ways and registers the pair for
 * comparison. ReplyText builds the text once in static storage, and both benchmarks fetch it
 * before their loops, so generating it is not timed. Each iteration loads into a fresh table or a
 * fresh in-memory database, while the row check and the teardown run with the clock paused.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// A server reply of 200,000 rows of sixteen columns, as the data server encodes rows: members in
// SELECT order, integers without ".", exact decimals as numbers, timestamps as
// "yyyy-mm-ddThh:nn:ss", booleans as true/false. Ours parses it and loads it into a table; the
// peer is SQLite's in-memory INSERT ... SELECT over json_each of the same text.
namespace {

constexpr int kReplyRows = 200'000;
constexpr int kReplyColumns = 16;

// The order must match the types array in BM_JsonLoad_Sqlite, which is paired with it by index,
// and the spelling must match the members written by ReplyText, since each name becomes a JSON
// path.
const std::array<const char *, kReplyColumns> kReplyNames = {
    "ID",   "QTY",      "STATUS",  "CLIENT_ID", "AMOUNT", "PRICE", "DISCOUNT",  "NAME",
    "CUSTOMER", "NOTE", "CREATED", "UPDATED",   "PAID",   "ARCHIVED", "RESERVED1", "RESERVED2"};

std::string Timestamp(int ASecondsFromStart)
{
    // Months are cut to 28 days so that no date is invalid. For 23,999,910 seconds, day is 277 and
    // second is 67,110, which gives 2024-10-26T18:38:30.
    const int day = ASecondsFromStart / 86400;
    const int second = ASecondsFromStart % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "2024-%02d-%02dT%02d:%02d:%02d", 1 + day / 28 % 12, 1 + day % 28, second / 3600,
                  second / 60 % 60, second % 60);
    return text;
}

const QByteArray &ReplyText()
{
    static const QByteArray text = [] {
        std::string s = "[";
        s.reserve(size_t(kReplyRows) * 400);
        for (int i = 0; i < kReplyRows; ++i) {
            char numbers[160];
            // Two-digit padding keeps the fraction right: i = 7 gives AMOUNT 1.75, PRICE 17.07
            // (not 17.7) and DISCOUNT 7.5.
            std::snprintf(numbers, sizeof numbers,
                          R"({"ID":%d,"QTY":%d,"STATUS":%d,"CLIENT_ID":%d,"AMOUNT":%d.%02d,"PRICE":%d.%02d,"DISCOUNT":%d.5,)",
                          i + 1, i % 1000, i % 7, 1000 + i % 50'000, i / 4, i % 4 * 25, 10 + i % 500, i % 100, i % 20);
            s += i ? "," : "";
            s += numbers;
            s += R"("NAME":"Заказ №)" + std::to_string(i + 1) + R"( — визитки",)";
            // The backslashes stay in the JSON, so a parser has to unescape the quotes in each
            // row's CUSTOMER.
            s += R"("CUSTOMER":"ООО \"Печатный двор )" + std::to_string(i % 50'000) + R"(\"",)";
            if (i % 3 == 0)
                s += R"("NOTE":null,)";
            else
                s += R"("NOTE":"Срочно, доставка до )" + std::to_string(9 + i % 10) + R"(:00",)";
            s += R"("CREATED":")" + Timestamp(i * 60) + R"(","UPDATED":")" + Timestamp(i * 120 + 30) + R"(",)";
            s += i % 2 == 0 ? R"("PAID":true,)" : R"("PAID":false,)";
            s += i % 10 == 0 ? R"("ARCHIVED":true,)" : R"("ARCHIVED":false,)";
            s += R"("RESERVED1":null,"RESERVED2":null})";
        }
        s += "]";
        return QByteArray(s.data(), qsizetype(s.size()));
    }();
    return text;
}

void Expect(bool ACondition, const char *AWhat)
{
    if (!ACondition) {
        std::fprintf(stderr, "json_load: %s\n", AWhat);
        std::abort();
    }
}

void BM_JsonLoad_Table(benchmark::State &state)
{
    const QByteArray &text = ReplyText();
    for (auto _ : state) {
        auto table = std::make_unique<TkvtDataList>();
        {
            // The inner scope destroys the parsed tree before the clock stops, so freeing it
            // counts as part of the load.
            const Json::Value rows = Json::Parse(text);
            table->LoadFromJSONArray(&rows);
        }
        state.PauseTiming();
        Expect(table->Count() == kReplyRows && table->FieldCount() == kReplyColumns, "rows or columns missing");
        // The reply carries CREATED as a string, so this type shows that the loader converted it.
        Expect(table->GetItem(1)->GetField(QStringLiteral("CREATED")).FieldType() == TThSafeFieldType::tftDateTime,
               "timestamp not recognised");
        // Freed here because the end of the iteration would destroy the table with the clock
        // running again.
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JsonLoad_Table)->Unit(benchmark::kMillisecond);

using kvtDataListBench::CheckSqlite;

void BM_JsonLoad_Sqlite(benchmark::State &state)
{
    const QByteArray &text = ReplyText();
    const std::array<const char *, kReplyColumns> types = {"INTEGER", "INTEGER", "INTEGER", "INTEGER", "REAL", "REAL",
                                                           "REAL",    "TEXT",    "TEXT",    "TEXT",    "TEXT", "TEXT",
                                                           "INTEGER", "INTEGER", "",        ""};
    std::string create = "CREATE TABLE t(";
    std::string insert = "INSERT INTO t SELECT ";
    for (int c = 0; c < kReplyColumns; ++c) {
        create += std::string(c ? ", " : "") + kReplyNames[c] + " " + types[c];
        // Each json_each row exposes one array element as value, and ->> takes a member from it as
        // an SQL value, for example value->>'$.QTY'.
        insert += std::string(c ? ", " : "") + "value->>'$." + kReplyNames[c] + "'";
    }
    create += ")";
    insert += " FROM json_each(?)";
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *db = nullptr;
        CheckSqlite(sqlite3_open(":memory:", &db), db);
        CheckSqlite(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db);
        state.ResumeTiming();

        sqlite3_stmt *statement = nullptr;
        CheckSqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        CheckSqlite(sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr), db);
        // SQLITE_STATIC makes SQLite read the buffer in place, which works because the text is
        // static and outlives the statement.
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_STATIC);
        // A single step runs the whole INSERT ... SELECT, hence SQLITE_DONE and no rows.
        CheckSqlite(sqlite3_step(statement), db, SQLITE_DONE);
        sqlite3_finalize(statement);
        CheckSqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);

        state.PauseTiming();
        // COMMIT leaves the change count alone, so this is still the count of the INSERT.
        Expect(sqlite3_changes(db) == kReplyRows, "sqlite rows missing");
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JsonLoad_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("json_load", "BM_JsonLoad_Table", "sqlite", "BM_JsonLoad_Sqlite", bench::Unit::Milliseconds);
