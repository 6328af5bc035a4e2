/*
 * Times how fast TkvtDataListSQL turns the pending edits of one table into statements. EditedTable
 * builds that table on its first call and hands out the same one afterwards, so the build stays
 * outside the timed loop. BM_GenerateAllSQL checks one result before the clock starts, aborts on a
 * wrong count, and then repeats the call on the same table.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

// The save of a large edit: 10,000 records of 30 columns (texts, integers, floats, dates and
// flags), every column but the key edited, turned into Firebird UPDATE statements as the save
// chain asks for them. Reported per record.
namespace {

constexpr int kSqlRows = 10'000;
constexpr int kSqlColumns = 30;

TkvtDataList &EditedTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        // Room for 300,000 entries, above the 10,000 * 29 = 290,000 edits made below.
        t->ChangeTracker().SetMaxHistorySize(kSqlRows * kSqlColumns);
        QStringList names{QStringLiteral("ID")};
        for (int c = 1; c < kSqlColumns; ++c)
            names.append(QStringLiteral("COL_%1").arg(c, 2, 10, QChar(u'0')));
        const double day = Rtl::EncodeDate(2024, 3, 5).Value();
        // AEdit shifts every kind of value, so an edit never equals what was loaded: in row 0 the
        // flag of column 4 turns from true (4 is even) to false (5 is odd), and the date of column
        // 3 moves by 1/48 day, half an hour.
        const auto value = [&](int ARow, int AColumn, int AEdit) -> TFieldValue {
            switch (AColumn % 5) {
            case 0: return TFieldValue(qint64(ARow) * 1000 + AColumn + AEdit);
            case 1: return TFieldValue(QStringLiteral("Заказ №%1 — буклеты 'A%2'").arg(ARow).arg(AColumn + AEdit));
            case 2: return TFieldValue((ARow % 977) * 1.25 + AColumn + AEdit);
            case 3: return TFieldValue(Rtl::TDateTime(day + ARow % 400 + (AColumn + AEdit) / 48.0));
            default: return TFieldValue((ARow + AColumn + AEdit) % 2 == 0);
            }
        };
        for (int r = 0; r < kSqlRows; ++r) {
            TkvtDataRecord *record = t->Add();
            record->LoadField(names[0], TFieldValue(qint64(r + 1)));
            for (int c = 1; c < kSqlColumns; ++c)
                record->LoadField(names[c], value(r, c, 0));
        }
        // Makes the loaded values the accepted state, so that the edits after it are changes to
        // existing records.
        t->AcceptAllChanges();
        for (TkvtDataRecord *record : t->GetAll())
            for (int c = 1; c < kSqlColumns; ++c)
                record->SetField(names[c], value(record->RecNo() - 1, c, 1));
        return t;
    }();
    return *table;
}

void BM_GenerateAllSQL(benchmark::State &state)
{
    TkvtDataList &table = EditedTable();
    TkvtDataListSQL sql(&table);
    sql.SetTableName(QStringLiteral("WO_ORDERS"));
    sql.SetKeyField(QStringLiteral("ID"));
    sql.SetSQLDialect(TSQLDialect::sdFirebird);
    sql.SetGenerateTransaction(false);
    const QStringList check = sql.GenerateAllSQL();
    // The first statement must hold " = " 30 times: 29 edited columns and the key's condition. The
    // generated texts contain no " = " that would spoil the count.
    if (check.size() != kSqlRows || check.first().count(QStringLiteral(" = ")) != kSqlColumns) {
        std::fprintf(stderr, "sql_generate: %lld statements, the first with %lld assignments\n",
                     static_cast<long long>(check.size()), static_cast<long long>(check.first().count(QStringLiteral(" = "))));
        std::abort();
    }
    for (auto _ : state) {
        QStringList statements = sql.GenerateAllSQL();
        benchmark::DoNotOptimize(statements.data());
    }
}
BENCHMARK(BM_GenerateAllSQL)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_PER_ITEM("sql_generate", "BM_GenerateAllSQL", kSqlRows, bench::Unit::Microseconds);
