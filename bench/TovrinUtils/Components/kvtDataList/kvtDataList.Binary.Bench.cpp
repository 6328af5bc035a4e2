/*
 * Times two ways of writing a large table to disk and reading it back, and reports them through
 * Google Benchmark. Source data for both sides is built once, on first use, from the same row
 * formulas, and stays in function-local statics, so every round starts from identical rows. Each
 * round trip function returns only the seconds spent inside its timed lambda and aborts the
 * process if the result is wrong. The reporting functions at the end measure nothing themselves;
 * they read figures by name from one shared set of rounds.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"
#include "support/PairedRounds.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// A table of 1,000,000 rows of ten columns (integers, floats, texts with a third of the notes
// null, a timestamp, a flag) saved to a file in the binary format and loaded back into a new
// table, uncompressed and compressed. The peer copies the same rows from an in-memory SQLite
// database to a file with the online backup and back into a new in-memory database.
namespace {

constexpr int kRows = 1'000'000;

// Works in release builds too, unlike assert, so a round trip that loses data stops the run
// instead of yielding a time.
void Expect(bool ACondition, const char *AWhat)
{
    if (!ACondition) {
        std::fprintf(stderr, "binary_roundtrip: %s\n", AWhat);
        std::abort();
    }
}

using kvtDataListBench::OrderCreated;
using kvtDataListBench::OrderCustomer;
using kvtDataListBench::OrderName;
using kvtDataListBench::OrderNote;

const TkvtDataList &Table()
{
    static const std::unique_ptr<TkvtDataList> table = kvtDataListBench::MakeOrderTable(kRows);
    return *table;
}

// Both sides write here, so they use the same file system. The directory is removed when the
// static is destroyed at exit.
const QTemporaryDir &Dir()
{
    static const QTemporaryDir dir;
    return dir;
}

// One save and load; the checks and freeing the loaded table are not timed.
double RoundTrip(TBinaryExportOptions AOptions)
{
    const QString path = Dir().filePath(QStringLiteral("table.kvtb"));
    // The saver takes a non-const list, while the shared table is handed out as const. Fetching it
    // here also keeps its first, slow construction outside the timed lambda.
    TkvtDataList &source = const_cast<TkvtDataList &>(Table());
    TkvtDataListBinary saver(&source);
    auto target = std::make_unique<TkvtDataList>();
    const double seconds = bench::TPairedRounds::Time([&] {
        saver.SaveToFile(path, AOptions);
        TkvtDataListBinary loader(target.get());
        loader.LoadFromFile(path);
    });
    Expect(target->Count() == kRows, "rows missing");
    const TkvtDataRecord *last = target->GetItem(kRows - 1);
    // The last row shows that the load reached the end with values intact. CREATED is compared
    // exactly, so the format must keep every bit of the double: 45292 + 999999 / 1440.0.
    Expect(last->GetField(QStringLiteral("NAME")).StringValue() == OrderName(kRows - 1), "text lost");
    Expect(last->GetField(QStringLiteral("CREATED")).DateTimeValue().Value() == OrderCreated(kRows - 1), "date lost");
    return seconds;
}

using kvtDataListBench::CheckSqlite;

sqlite3 *SqliteTable()
{
    static sqlite3 *const db = kvtDataListBench::MemoryDb(
        "CREATE TABLE t(ID INTEGER, QTY INTEGER, STATUS INTEGER, PRICE REAL, AMOUNT REAL, NAME TEXT, "
        "CUSTOMER TEXT, NOTE TEXT, CREATED REAL, PAID INTEGER)",
        "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", kRows, [](sqlite3_stmt *insert, int i) {
            // These arrays die when the lambda returns, before MemoryDb steps the statement, so
            // the text binds need SQLITE_TRANSIENT to make SQLite copy the bytes.
            const QByteArray name = OrderName(i).toUtf8();
            const QByteArray customer = OrderCustomer(i).toUtf8();
            const QByteArray note = OrderNote(i).toUtf8();
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, i % 1000);
            sqlite3_bind_int64(insert, 3, i % 7);
            sqlite3_bind_double(insert, 4, 10 + (i % 500) / 100.0);
            // The first division is an integer one: row 7 gives 1 + 3 * 0.25 = 1.75. The formulas
            // must stay equal to those in MakeOrderTable, or the two sides would store different
            // data.
            sqlite3_bind_double(insert, 5, i / 4 + (i % 4) * 0.25);
            sqlite3_bind_text(insert, 6, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, customer.constData(), int(customer.size()), SQLITE_TRANSIENT);
            if (i % 3 == 0)
                sqlite3_bind_null(insert, 8);
            else
                sqlite3_bind_text(insert, 8, note.constData(), int(note.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 9, OrderCreated(i));
            sqlite3_bind_int64(insert, 10, i % 2 == 0);
        });
    return db;
}

void Backup(sqlite3 *AFrom, sqlite3 *ATo)
{
    sqlite3_backup *backup = sqlite3_backup_init(ATo, "main", AFrom, "main");
    Expect(backup != nullptr, "backup not started");
    // A page count of -1 copies all remaining pages in one call, so success is SQLITE_DONE, not
    // SQLITE_OK.
    CheckSqlite(sqlite3_backup_step(backup, -1), ATo, SQLITE_DONE);
    // Finishing frees the backup object; until then sqlite3_close on either connection would
    // return SQLITE_BUSY.
    CheckSqlite(sqlite3_backup_finish(backup), ATo);
}

double SqliteRoundTrip()
{
    sqlite3 *source = SqliteTable();
    const std::string path = Dir().filePath(QStringLiteral("table.sqlite")).toStdString();
    // Each round starts without the previous round's file. The result is ignored because on the
    // first round there is nothing to remove.
    std::remove(path.c_str());
    // Declared outside the lambda because the loaded database is counted and closed after the
    // timing ends.
    sqlite3 *target = nullptr;
    const double seconds = bench::TPairedRounds::Time([&] {
        sqlite3 *file = nullptr;
        CheckSqlite(sqlite3_open(path.c_str(), &file), file);
        Backup(source, file);
        CheckSqlite(sqlite3_close(file), file);

        CheckSqlite(sqlite3_open(":memory:", &target), target);
        CheckSqlite(sqlite3_open(path.c_str(), &file), file);
        Backup(file, target);
        CheckSqlite(sqlite3_close(file), file);
    });
    sqlite3_stmt *count = nullptr;
    CheckSqlite(sqlite3_prepare_v2(target, "SELECT count(*) FROM t", -1, &count, nullptr), target);
    CheckSqlite(sqlite3_step(count), target, SQLITE_ROW);
    Expect(sqlite3_column_int(count, 0) == kRows, "sqlite rows missing");
    sqlite3_finalize(count);
    sqlite3_close(target);
    return seconds;
}

// The three are run in turns, so both ratios compare round trips made under the same conditions
// (the disk's other writers, the memory the kernel has to hand out, the clock).
bench::TPairedRounds &Rounds()
{
    static bench::TPairedRounds rounds = [] {
        bench::TPairedRounds paired(3, 0);
        paired.Add("raw", [] { return RoundTrip(kDefaultBinaryExportOptions); });
        // Adds compression to the default options, so the two variants differ in that option
        // alone.
        paired.Add("compressed", [] { return RoundTrip(kDefaultBinaryExportOptions + TBinaryExportOption::beoCompress); });
        paired.Add("sqlite", SqliteRoundTrip);
        return paired;
    }();
    return rounds;
}

// The names passed to Report must match those given to Add in Rounds.
void BM_BinaryRoundTrip_Raw(benchmark::State &AState) { Rounds().Report(AState, "raw"); }
void BM_BinaryRoundTrip_Compressed(benchmark::State &AState) { Rounds().Report(AState, "compressed"); }
void BM_BinaryRoundTrip_Sqlite(benchmark::State &AState) { Rounds().Report(AState, "sqlite"); }
BENCHMARK(BM_BinaryRoundTrip_Raw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryRoundTrip_Compressed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryRoundTrip_Sqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// Google Benchmark appends "/iterations:1/manual_time" to the function name because of the
// registrations above; changing Iterations or UseManualTime there means changing these strings
// too.
VELMORA_BENCH_COMPARE("binary_roundtrip", "BM_BinaryRoundTrip_Raw/iterations:1/manual_time", "sqlite",
                      "BM_BinaryRoundTrip_Sqlite/iterations:1/manual_time", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("binary_roundtrip_compressed", "BM_BinaryRoundTrip_Compressed/iterations:1/manual_time", "sqlite",
                      "BM_BinaryRoundTrip_Sqlite/iterations:1/manual_time", bench::Unit::Milliseconds);
