#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary.h"
#include "support/BenchReport.h"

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

void Expect(bool ACondition, const char *AWhat)
{
    if (!ACondition) {
        std::fprintf(stderr, "binary_roundtrip: %s\n", AWhat);
        std::abort();
    }
}

QString Name(int ARow) { return QStringLiteral("Заказ №%1 — визитки").arg(ARow + 1); }
QString Customer(int ARow) { return QStringLiteral("ООО \"Печатный двор %1\"").arg(ARow % 50'000); }
QString Note(int ARow) { return QStringLiteral("Срочно, доставка до %1:00").arg(9 + ARow % 10); }
double Created(int ARow) { return 45292.0 + ARow / 1440.0; }

const TkvtDataList &Table()
{
    static const std::unique_ptr<TkvtDataList> table = [] {
        auto t = std::make_unique<TkvtDataList>();
        t->BeginBatchInsert();
        for (int i = 0; i < kRows; ++i) {
            TkvtDataRecord *r = t->AddFast();
            r->LoadField(QStringLiteral("ID"), i + 1);
            r->LoadField(QStringLiteral("QTY"), i % 1000);
            r->LoadField(QStringLiteral("STATUS"), i % 7);
            r->LoadField(QStringLiteral("PRICE"), 10 + (i % 500) / 100.0);
            r->LoadField(QStringLiteral("AMOUNT"), i / 4 + (i % 4) * 0.25);
            r->LoadField(QStringLiteral("NAME"), Name(i));
            r->LoadField(QStringLiteral("CUSTOMER"), Customer(i));
            r->LoadField(QStringLiteral("NOTE"), i % 3 == 0 ? TFieldValue() : TFieldValue(Note(i)));
            r->LoadField(QStringLiteral("CREATED"), Rtl::TDateTime(Created(i)));
            r->LoadField(QStringLiteral("PAID"), i % 2 == 0);
        }
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

const QTemporaryDir &Dir()
{
    static const QTemporaryDir dir;
    return dir;
}

void RoundTrip(benchmark::State &AState, TBinaryExportOptions AOptions)
{
    const QString path = Dir().filePath(QStringLiteral("table.kvtb"));
    TkvtDataList &source = const_cast<TkvtDataList &>(Table());
    TkvtDataListBinary saver(&source);
    for (auto _ : AState) {
        saver.SaveToFile(path, AOptions);
        auto target = std::make_unique<TkvtDataList>();
        TkvtDataListBinary loader(target.get());
        loader.LoadFromFile(path);
        AState.PauseTiming();
        Expect(target->Count() == kRows, "rows missing");
        const TkvtDataRecord *last = target->GetItem(kRows - 1);
        Expect(last->GetField(QStringLiteral("NAME")).StringValue() == Name(kRows - 1), "text lost");
        Expect(last->GetField(QStringLiteral("CREATED")).DateTimeValue().Value() == Created(kRows - 1), "date lost");
        AState.counters["file_MB"] = double(QFile(path).size()) / 1e6;
        target.reset();
        AState.ResumeTiming();
    }
}

void BM_BinaryRoundTrip_Raw(benchmark::State &AState) { RoundTrip(AState, kDefaultBinaryExportOptions); }
BENCHMARK(BM_BinaryRoundTrip_Raw)->Unit(benchmark::kMillisecond);

void BM_BinaryRoundTrip_Compressed(benchmark::State &AState)
{
    RoundTrip(AState, kDefaultBinaryExportOptions + TBinaryExportOption::beoCompress);
}
BENCHMARK(BM_BinaryRoundTrip_Compressed)->Unit(benchmark::kMillisecond);

void Check(int AResult, sqlite3 *ADb, int AExpected = SQLITE_OK)
{
    if (AResult != AExpected) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(ADb));
        std::abort();
    }
}

sqlite3 *SqliteTable()
{
    static sqlite3 *const db = [] {
        sqlite3 *d = nullptr;
        Check(sqlite3_open(":memory:", &d), d);
        Check(sqlite3_exec(d,
                           "CREATE TABLE t(ID INTEGER, QTY INTEGER, STATUS INTEGER, PRICE REAL, AMOUNT REAL, NAME TEXT, "
                           "CUSTOMER TEXT, NOTE TEXT, CREATED REAL, PAID INTEGER); BEGIN",
                           nullptr, nullptr, nullptr),
              d);
        sqlite3_stmt *insert = nullptr;
        Check(sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr), d);
        for (int i = 0; i < kRows; ++i) {
            const QByteArray name = Name(i).toUtf8();
            const QByteArray customer = Customer(i).toUtf8();
            const QByteArray note = Note(i).toUtf8();
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, i % 1000);
            sqlite3_bind_int64(insert, 3, i % 7);
            sqlite3_bind_double(insert, 4, 10 + (i % 500) / 100.0);
            sqlite3_bind_double(insert, 5, i / 4 + (i % 4) * 0.25);
            sqlite3_bind_text(insert, 6, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, customer.constData(), int(customer.size()), SQLITE_TRANSIENT);
            if (i % 3 == 0)
                sqlite3_bind_null(insert, 8);
            else
                sqlite3_bind_text(insert, 8, note.constData(), int(note.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 9, Created(i));
            sqlite3_bind_int64(insert, 10, i % 2 == 0);
            Check(sqlite3_step(insert), d, SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Check(sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr), d);
        return d;
    }();
    return db;
}

void Backup(sqlite3 *AFrom, sqlite3 *ATo)
{
    sqlite3_backup *backup = sqlite3_backup_init(ATo, "main", AFrom, "main");
    Expect(backup != nullptr, "backup not started");
    Check(sqlite3_backup_step(backup, -1), ATo, SQLITE_DONE);
    Check(sqlite3_backup_finish(backup), ATo);
}

void BM_BinaryRoundTrip_Sqlite(benchmark::State &AState)
{
    sqlite3 *source = SqliteTable();
    const std::string path = Dir().filePath(QStringLiteral("table.sqlite")).toStdString();
    for (auto _ : AState) {
        AState.PauseTiming();
        std::remove(path.c_str());
        AState.ResumeTiming();
        sqlite3 *file = nullptr;
        Check(sqlite3_open(path.c_str(), &file), file);
        Backup(source, file);
        Check(sqlite3_close(file), file);

        sqlite3 *target = nullptr;
        Check(sqlite3_open(":memory:", &target), target);
        Check(sqlite3_open(path.c_str(), &file), file);
        Backup(file, target);
        Check(sqlite3_close(file), file);

        AState.PauseTiming();
        sqlite3_stmt *count = nullptr;
        Check(sqlite3_prepare_v2(target, "SELECT count(*) FROM t", -1, &count, nullptr), target);
        Check(sqlite3_step(count), target, SQLITE_ROW);
        Expect(sqlite3_column_int(count, 0) == kRows, "sqlite rows missing");
        sqlite3_finalize(count);
        sqlite3_close(target);
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_BinaryRoundTrip_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("binary_roundtrip", "BM_BinaryRoundTrip_Raw", "sqlite", "BM_BinaryRoundTrip_Sqlite",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("binary_roundtrip_compressed", "BM_BinaryRoundTrip_Compressed", "sqlite",
                      "BM_BinaryRoundTrip_Sqlite", bench::Unit::Milliseconds);
