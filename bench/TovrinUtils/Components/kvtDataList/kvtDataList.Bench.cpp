/*
 * Measures filling, scanning and memory use of TkvtDataList against an in-memory SQLite database,
 * on three data shapes: the sixteen-column rows, wide rows with many nulls, and long texts. For
 * each shape a source object makes all values once, and a table builder and an SQL inserter read
 * from it, so neither side pays for making data. Benchmarks touch the source before their timed
 * part for that reason. The sources are function statics that live to the end of the process,
 * which the SQLite bindings need because they point straight into the source's strings. The macros
 * at the end pair the results by full benchmark name.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"
#include "support/PairedRounds.h"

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
// Positions in kNames: integers 0 to 3, doubles 4 to 6, texts 7 to 9, dates 10 and 11, booleans 12
// and 13, and the two columns without values at 14 and 15. A change of order there must be
// repeated here, in the type list of TSqliteDb and in the binding order of InsertAll.
constexpr int kFirstDouble = kInts;
constexpr int kName = 7;
constexpr int kCustomer = 8;
constexpr int kNote = 9;
constexpr int kFirstDate = 10;
constexpr int kFirstBool = 12;

// The values that are not text, grouped by type so that both sides can fill their columns in short
// loops.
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
            // Row index 1440 gives the integers 1441, 440, 5 and 2440, the doubles 1800.0, 14.4
            // and 0.0, and the dates 45001.0 and 45102.0. The dates count days, so the first moves
            // on by one minute per row and the second by two.
            Rows.push_back(TRow{{i + 1, i % 1000, i % 7, 1000 + i % 50'000},
                                {i * 1.25, 10.0 + i % 500 * 0.01, (i % 20) * 0.5},
                                {45000.0 + i / 1440.0, 45100.0 + i / 720.0},
                                {i % 2 == 0, i % 10 == 0}});
            // Names differ in every row, while customers repeat after 50,000 rows and non-null
            // notes use only the hours 9 to 18.
            Names.push_back(QStringLiteral("Заказ №%1 — визитки").arg(i + 1));
            Customers.push_back(QStringLiteral("ООО «Печатный двор %1»").arg(i % 50'000));
            Notes.push_back(i % 3 == 0 ? QString() : QStringLiteral("Срочно, доставка до %1:00").arg(9 + i % 10));
        }
        // Converted ahead of time so that SQLite's timed inserts do not include the change to
        // UTF-8.
        for (const QString &s : Names)
            Names8.push_back(s.toStdString());
        for (const QString &s : Customers)
            Customers8.push_back(s.toStdString());
        // A null note becomes an empty string here, which keeps the indexes aligned. Whether a
        // note is null can therefore be read only from Notes, as InsertAll does.
        for (const QString &s : Notes)
            Notes8.push_back(s.toStdString());
    }
};

// The first call builds the million rows, so a benchmark has to make it before its clock starts.
const TSource &Source()
{
    static const TSource source;
    return source;
}

// Building from pointer and length allocates new text, where plain assignment would share the
// buffer. Null is handled apart because the copy would otherwise come back empty but not null.
QString Copy(const QString &AText) { return AText.isNull() ? QString() : QString(AText.constData(), AText.size()); }

// The loader's way of filling a table: columns resolved once, records added in one batch. With
// AFreshTexts every cell gets its own string, as text parsed from the server would; otherwise the
// cells share the source's strings.
std::unique_ptr<TkvtDataList> BuildTable(bool AFreshTexts)
{
    // Taken before the table is created, so the source exists by the time the first record is
    // added.
    const TSource &source = Source();
    auto table = std::make_unique<TkvtDataList>();
    table->BeginBatchInsert();
    // Maps a position in kNames to the table's own field index. All sixteen fields are created,
    // including the two that no row sets.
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
        // A null note is left unset rather than stored as an empty text, to match the NULL that
        // SQLite receives.
        if (!note.isNull())
            record->SetFieldByIndex(column[kNote], AFreshTexts ? Copy(note) : note);
        // Wrapped as a date-time so that the table stores a date; SQLite gets the bare number of
        // days.
        for (int c = 0; c < kDates; ++c)
            record->SetFieldByIndex(column[kFirstDate + c], Rtl::TDateTime(row.Dates[c]));
        for (int c = 0; c < kBools; ++c)
            record->SetFieldByIndex(column[kFirstBool + c], row.Bools[c]);
    }
    table->EndBatchInsert();
    return table;
}

using kvtDataListBench::CheckSqlite;

// Owns one private in-memory database whose table t exists as soon as construction ends. Copying
// is deleted because a second owner would close the same handle again.
struct TSqliteDb {
    sqlite3 *Db = nullptr;
    TSqliteDb()
    {
        CheckSqlite(sqlite3_open(":memory:", &Db), Db);
        std::string sql = "CREATE TABLE t(";
        // Follows the order of kNames. The last two columns have no declared type, since they hold
        // nothing but NULL.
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
        // Without the explicit transaction each inserted row would be committed on its own.
        CheckSqlite(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
        CheckSqlite(sqlite3_prepare_v2(Db, sql.c_str(), -1, &insert, nullptr), Db);
        for (int i = 0; i < kRows; ++i) {
            const TRow &row = source.Rows[size_t(i)];
            // Parameters count from 1, and p++ walks them in column order, so the blocks below
            // must stay in the order of kNames.
            int p = 1;
            for (qint64 v : row.Ints)
                sqlite3_bind_int64(insert, p++, v);
            for (double v : row.Doubles)
                sqlite3_bind_double(insert, p++, v);
            // SQLITE_STATIC makes SQLite use the bytes in place; Source() keeps them for the whole
            // process, so they remain valid through every step.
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
            // The two reserved columns are bound too, which accounts for all sixteen parameters.
            sqlite3_bind_null(insert, p++);
            sqlite3_bind_null(insert, p++);
            CheckSqlite(sqlite3_step(insert), Db, SQLITE_DONE);
            // A statement must be reset before it can be stepped again. Reset keeps the old
            // bindings, which does no harm because each row binds every parameter anew.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        CheckSqlite(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    }
};

// Each insert benchmark fills one table untimed first: the side that runs first would otherwise be
// timed while the process takes its memory from the system, and the other would reuse it.
void BM_Table_AddFast(benchmark::State &state)
{
    Source();
    BuildTable(false).reset();
    for (auto _ : state) {
        // Passing false shares the source's strings, so the time covers creating fields, records
        // and cells but no copying of text.
        std::unique_ptr<TkvtDataList> table = BuildTable(false);
        state.PauseTiming();
        // Freed with the clock stopped, which leaves only the filling in the result.
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Table_AddFast)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Insert(benchmark::State &state)
{
    Source();
    TSqliteDb().InsertAll();
    for (auto _ : state) {
        state.PauseTiming();
        // Opening the database and creating the table stay outside the measurement; InsertAll,
        // with its BEGIN and COMMIT, is inside.
        auto db = std::make_unique<TSqliteDb>();
        state.ResumeTiming();
        db->InsertAll();
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Sqlite_Insert)->Unit(benchmark::kMillisecond);

// Shared by the scan by index and the scan by name, so both read the same records. The benchmarks
// fetch it before their loops, which keeps the building untimed.
TkvtDataList &ScanTable()
{
    static const std::unique_ptr<TkvtDataList> table = BuildTable(false);
    return *table;
}

// Allocated once and kept open until the process ends; it is fetched before the timed loop as
// well.
TSqliteDb &ScanDb()
{
    static TSqliteDb *db = [] {
        auto *d = new TSqliteDb;
        d->InsertAll();
        return d;
    }();
    return *db;
}

// Collects something from every value read, so that no read can be optimised away. The sums are
// not compared between the sides: NameLength counts UTF-16 units for the table but UTF-8 bytes for
// SQLite.
struct TScanTotals {
    qint64 Ids = 0;
    double Amounts = 0.0;
    qint64 NameLength = 0;
    double Dates = 0.0;
};

void BM_Table_ScanByIndex(benchmark::State &state)
{
    TkvtDataList &table = ScanTable();
    // The columns already exist from BuildTable, and the indexes are looked up once so that the
    // loop reads by number alone.
    const int id = table.EnsureField(QStringLiteral("ID"));
    const int amount = table.EnsureField(QStringLiteral("AMOUNT"));
    const int name = table.EnsureField(QStringLiteral("NAME"));
    const int created = table.EnsureField(QStringLiteral("CREATED"));
    for (auto _ : state) {
        TScanTotals totals;
        // The whole pass is one read section, and its opening and closing are part of the timed
        // work.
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
    // The names are made once outside the loop, so the difference from the scan by index is the
    // lookup by name and not the creation of strings.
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
    // Prepared once, unlike a query run from scratch, so the loop times stepping and reading only.
    CheckSqlite(sqlite3_prepare_v2(db.Db, "SELECT ID, AMOUNT, NAME, CREATED FROM t", -1, &select, nullptr), db.Db);
    for (auto _ : state) {
        TScanTotals totals;
        while (sqlite3_step(select) == SQLITE_ROW) {
            totals.Ids += sqlite3_column_int64(select, 0);
            totals.Amounts += sqlite3_column_double(select, 1);
            // The text is requested before its length because column_bytes then reports the length
            // of that UTF-8 form.
            sqlite3_column_text(select, 2);
            totals.NameLength += sqlite3_column_bytes(select, 2);
            totals.Dates += sqlite3_column_double(select, 3);
        }
        // Rewinds the finished query, so the next round reads from the first row again.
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
    // Large blocks are mapped separately by glibc and counted in hblkhd, so uordblks alone would
    // miss them.
    return double(info.uordblks + info.hblkhd);
}

void BM_Table_Memory(benchmark::State &state)
{
    // Made before the first reading, or the source's own memory would be charged to the table.
    Source();
    for (auto _ : state) {
        // Gives free heap memory back to the system, so the table starts from a trimmed heap.
        malloc_trim(0);
        const double before = HeapInUse();
        // Passing true gives each cell its own text; shared strings would already be in the first
        // reading and would not count. The table stays alive until the second reading is taken.
        std::unique_ptr<TkvtDataList> table = BuildTable(true);
        const double bytesPerRow = (HeapInUse() - before) / kRows;
        // A result of 500 bytes per row is reported as 500e-9 seconds, which prints as 500 ns.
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
        // Read after the empty database exists, so only what the rows add is counted. The counter
        // covers all of SQLite in this process, and the subtraction removes whatever other open
        // databases hold.
        const double before = double(sqlite3_memory_used());
        db.InsertAll();
        const double bytesPerRow = (double(sqlite3_memory_used()) - before) / kRows;
        state.SetIterationTime(bytesPerRow * 1e-9);
        state.counters["bytes_per_row"] = bytesPerRow;
    }
}
BENCHMARK(BM_Sqlite_Memory)->Iterations(1)->UseManualTime();

// ---- Wide rows ----

// 200,000 rows of 40 columns: six integers, five doubles, three date-times, three booleans, four
// Cyrillic descriptions of 80 to 300 characters, six short texts from small sets (statuses, cities,
// managers) and thirteen columns that are null in nine rows of ten (integers, doubles, texts).
constexpr int kWideRows = 200'000;
constexpr int kWideInts = 6, kWideDoubles = 5, kWideDates = 3, kWideBools = 3, kWideLongTexts = 4, kWideShortTexts = 6,
              kWideSparse = 13;
// Adds up to 6 + 5 + 3 + 3 + 4 + 6 + 13 = 40. The generator pushes the groups in this same order,
// and a cell's column is known only by its position.
constexpr int kWideColumns = kWideInts + kWideDoubles + kWideDates + kWideBools + kWideLongTexts + kWideShortTexts + kWideSparse;

// One cell of the wide source, as both sides take it.
struct TWideCell {
    // Kind says which field counts: Integer also carries booleans as 0 or 1, Double also carries
    // dates as days, and Null uses none of them.
    enum class TKind : quint8 { Null, Integer, Double, Date, Bool, Text } Kind = TKind::Null;

    TWideCell() = default;
    TWideCell(TKind AKind, qint64 AInteger, double ADouble = 0.0, QString AText = {})
        : Kind(AKind), Integer(AInteger), Double(ADouble), Text(std::move(AText))
    {
    }

    qint64 Integer = 0;
    double Double = 0.0;
    QString Text;
    // Filled in a last pass by TWideSource, and only for text cells; the constructor leaves it
    // empty.
    std::string Text8;
};

// Holds 200,000 * 40 = 8,000,000 cells, where the cell of row r and column c sits at r * 40 + c.
// Each step below must push exactly one cell per column, or all later cells shift.
struct TWideSource {
    std::vector<TWideCell> Cells;   // row by row
    std::vector<QString> Names;

    TWideSource()
    {
        for (int c = 0; c < kWideColumns; ++c)
            Names.push_back(QStringLiteral("COL_%1").arg(c));
        static const char16_t *const words[] = {u"бумага", u"мелованная", u"плотность", u"ламинация", u"глянцевая",
                                                u"матовая", u"тиснение", u"фольгой", u"вырубка", u"по контуру",
                                                u"доставка", u"курьером", u"в офис", u"заказчика", u"срочно", u"макет"};
        static const char16_t *const statuses[] = {u"Новый", u"В работе", u"Готов", u"Выдан", u"Отменён"};
        static const char16_t *const cities[] = {u"Москва", u"Тверь", u"Омск", u"Казань", u"Пермь", u"Самара"};
        // A fixed seed repeats the same sequence in each run. An added or removed call to next
        // changes every value generated after it.
        quint32 seed = 11;
        const auto next = [&](quint32 ABound) {
            seed = seed * 1664525u + 1013904223u;
            // Drops the lowest eight bits, which repeat in short cycles in this kind of generator,
            // and then yields 0 to ABound - 1. Unsigned overflow in the line above simply wraps.
            return (seed >> 8) % ABound;
        };
        Cells.reserve(size_t(kWideRows) * kWideColumns);
        for (int i = 0; i < kWideRows; ++i) {
            using K = TWideCell::TKind;
            // The first column is a running number and draws nothing from the generator. The
            // second cell of the first row takes the first draw: 32,085 times (1 + 1) gives
            // 64,170.
            for (int c = 0; c < kWideInts; ++c)
                Cells.push_back({K::Integer, c == 0 ? i + 1 : qint64(next(100'000)) * (c + 1)});
            for (int c = 0; c < kWideDoubles; ++c)
                Cells.push_back({K::Double, 0, next(1'000'000) / 100.0});
            for (int c = 0; c < kWideDates; ++c)
                Cells.push_back({K::Date, 0, 45000.0 + next(3650) + next(1440) / 1440.0});
            for (int c = 0; c < kWideBools; ++c)
                Cells.push_back({K::Bool, next(2)});
            for (int c = 0; c < kWideLongTexts; ++c) {
                QString text;
                // Lengths run from 80 to 300. Whole words are added until the text is long enough
                // and then cut, so it may end inside a word.
                const qsizetype length = 80 + next(221);
                while (text.size() < length)
                    text += QString::fromUtf16(words[next(16)]) + u' ';
                text.truncate(length);
                Cells.push_back({K::Text, 0, 0.0, text});
            }
            // Two columns each of statuses, cities and managers. The bounds 5 and 6 are the sizes
            // of the arrays above and must change with them.
            for (int c = 0; c < kWideShortTexts; ++c)
                Cells.push_back({K::Text, 0, 0.0,
                                 c % 3 == 0   ? QString::fromUtf16(statuses[next(5)])
                                 : c % 3 == 1 ? QString::fromUtf16(cities[next(6)])
                                              : QStringLiteral("Менеджер %1").arg(next(40))});
            for (int c = 0; c < kWideSparse; ++c) {
                // Only a draw of 0 out of ten gives a value. The empty cell is still pushed, to
                // hold the column's place.
                if (next(10) != 0) {
                    Cells.push_back({});
                    continue;
                }
                // Spreads the thirteen columns over the types: five integers, four doubles and
                // four texts.
                switch (c % 3) {
                case 0: Cells.push_back({K::Integer, qint64(next(1000))}); break;
                case 1: Cells.push_back({K::Double, 0, next(10'000) / 10.0}); break;
                default: Cells.push_back({K::Text, 0, 0.0, QStringLiteral("примечание %1").arg(next(500))}); break;
                }
            }
        }
        for (TWideCell &cell : Cells)
            if (cell.Kind == TWideCell::TKind::Text)
                cell.Text8 = cell.Text.toStdString();
    }
};

const TWideSource &WideSource()
{
    static const TWideSource source;
    return source;
}

// As BuildTable fills its table.
std::unique_ptr<TkvtDataList> BuildWideTable(bool AFreshTexts)
{
    const TWideSource &source = WideSource();
    auto table = std::make_unique<TkvtDataList>();
    table->BeginBatchInsert();
    std::array<int, kWideColumns> column{};
    for (int c = 0; c < kWideColumns; ++c)
        column[c] = table->EnsureField(source.Names[size_t(c)]);
    // The pointer moves on with c in the inner loop, nulls included, so it meets the cells in
    // exactly the order in which TWideSource pushed them.
    const TWideCell *cell = source.Cells.data();
    for (int i = 0; i < kWideRows; ++i) {
        TkvtDataRecord *record = table->AddFast();
        for (int c = 0; c < kWideColumns; ++c, ++cell) {
            using K = TWideCell::TKind;
            switch (cell->Kind) {
            // Leaves the field unset, which is how this table represents a null.
            case K::Null: break;
            case K::Integer: record->SetFieldByIndex(column[c], cell->Integer); break;
            case K::Double: record->SetFieldByIndex(column[c], cell->Double); break;
            case K::Date: record->SetFieldByIndex(column[c], Rtl::TDateTime(cell->Double)); break;
            case K::Bool: record->SetFieldByIndex(column[c], cell->Integer != 0); break;
            case K::Text: record->SetFieldByIndex(column[c], AFreshTexts ? Copy(cell->Text) : cell->Text); break;
            }
        }
    }
    table->EndBatchInsert();
    return table;
}

// Creates the table itself, so it needs a database without a table w, and the creation falls
// within the time its callers measure. The columns are declared without types, and each value
// keeps the type it was bound with.
void InsertWide(sqlite3 *ADb)
{
    std::string sql = "CREATE TABLE w(";
    for (int c = 0; c < kWideColumns; ++c)
        sql += std::string(c ? ", " : "") + WideSource().Names[size_t(c)].toStdString();
    CheckSqlite(sqlite3_exec(ADb, (sql + ")").c_str(), nullptr, nullptr, nullptr), ADb);
    std::string insert = "INSERT INTO w VALUES (?";
    for (int c = 1; c < kWideColumns; ++c)
        insert += ", ?";
    sqlite3_stmt *statement = nullptr;
    CheckSqlite(sqlite3_exec(ADb, "BEGIN", nullptr, nullptr, nullptr), ADb);
    CheckSqlite(sqlite3_prepare_v2(ADb, (insert + ")").c_str(), -1, &statement, nullptr), ADb);
    const TWideCell *cell = WideSource().Cells.data();
    for (int i = 0; i < kWideRows; ++i) {
        for (int c = 1; c <= kWideColumns; ++c, ++cell) {
            using K = TWideCell::TKind;
            switch (cell->Kind) {
            case K::Null: sqlite3_bind_null(statement, c); break;
            case K::Integer:
            // A boolean already sits in Integer as 0 or 1, so it shares the integer binding, and a
            // date likewise shares the binding for doubles.
            case K::Bool: sqlite3_bind_int64(statement, c, cell->Integer); break;
            case K::Double:
            case K::Date: sqlite3_bind_double(statement, c, cell->Double); break;
            case K::Text:
                // Points into WideSource(), whose strings stay put for the life of the process.
                sqlite3_bind_text(statement, c, cell->Text8.data(), int(cell->Text8.size()), SQLITE_STATIC);
                break;
            }
        }
        CheckSqlite(sqlite3_step(statement), ADb, SQLITE_DONE);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    CheckSqlite(sqlite3_exec(ADb, "COMMIT", nullptr, nullptr, nullptr), ADb);
}

// A table built once untimed, then each time anew; only the filling is timed.
template <class FBuild>
void RunAddFast(benchmark::State &state, FBuild ABuild)
{
    // The untimed first build lets the process obtain its memory beforehand, so the first timed
    // round is not burdened with it.
    ABuild().reset();
    for (auto _ : state) {
        std::unique_ptr<TkvtDataList> table = ABuild();
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
}

// The same rows into a new in-memory database each time; opening and closing are not timed.
template <class FInsert>
void RunSqliteInsert(benchmark::State &state, FInsert AInsert)
{
    {
        // The same warm-up for SQLite, on a database of its own, because AInsert creates its table
        // and could not run twice on one.
        sqlite3 *db = nullptr;
        CheckSqlite(sqlite3_open(":memory:", &db), db);
        AInsert(db);
        sqlite3_close(db);
    }
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *db = nullptr;
        CheckSqlite(sqlite3_open(":memory:", &db), db);
        state.ResumeTiming();
        AInsert(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

// The wide rows into a new table and into a new in-memory database in turns, so the ratio
// compares fills made under the same conditions; freeing, opening and closing are not timed.
bench::TPairedRounds &WideRounds()
{
    static bench::TPairedRounds rounds = [] {
        // Builds the source before any round is timed; otherwise the first fill would include
        // generating eight million cells.
        WideSource();
        bench::TPairedRounds paired(5, 3.0, 50);
        paired.Add("ours", [] {
            // Declared outside the timed lambda, so the table is destroyed only after Time has
            // returned its seconds.
            std::unique_ptr<TkvtDataList> table;
            return bench::TPairedRounds::Time([&] { table = BuildWideTable(false); });
        });
        paired.Add("sqlite", [] {
            // Opening before Time and closing after it leaves just table creation and inserts in
            // the figure.
            sqlite3 *db = nullptr;
            CheckSqlite(sqlite3_open(":memory:", &db), db);
            const double seconds = bench::TPairedRounds::Time([&] { InsertWide(db); });
            sqlite3_close(db);
            return seconds;
        });
        return paired;
    }();
    return rounds;
}

// Both wide benchmarks report from the same static object, and the name given here must be one of
// those passed to Add. Neither uses the benchmark's own loop for the fills.
void BM_Table_AddFastWide(benchmark::State &state) { WideRounds().Report(state, "ours"); }
BENCHMARK(BM_Table_AddFastWide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sqlite_InsertWide(benchmark::State &state) { WideRounds().Report(state, "sqlite"); }
BENCHMARK(BM_Sqlite_InsertWide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Table_MemoryWide(benchmark::State &state)
{
    WideSource();
    for (auto _ : state) {
        malloc_trim(0);
        const double before = HeapInUse();
        // Uses fresh texts for the reason given by BM_Table_Memory: each long description must
        // count towards the table.
        std::unique_ptr<TkvtDataList> table = BuildWideTable(true);
        const double bytesPerRow = (HeapInUse() - before) / kWideRows;
        state.SetIterationTime(bytesPerRow * 1e-9);
        state.counters["bytes_per_row"] = bytesPerRow;
    }
}
BENCHMARK(BM_Table_MemoryWide)->Iterations(1)->UseManualTime();

void BM_Sqlite_MemoryWide(benchmark::State &state)
{
    WideSource();
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        CheckSqlite(sqlite3_open(":memory:", &db), db);
        const double before = double(sqlite3_memory_used());
        InsertWide(db);
        const double bytesPerRow = (double(sqlite3_memory_used()) - before) / kWideRows;
        // Closed only after the second reading, since closing releases the memory being measured.
        sqlite3_close(db);
        state.SetIterationTime(bytesPerRow * 1e-9);
        state.counters["bytes_per_row"] = bytesPerRow;
    }
}
BENCHMARK(BM_Sqlite_MemoryWide)->Iterations(1)->UseManualTime();

// ---- Long texts ----

// 20,000 rows of 40 text columns: Cyrillic descriptions of 180 to 220 characters, each cell null
// in four rows of ten. The same filling as the wide rows, on both sides.
constexpr int kLongTextRows = 20'000;
constexpr int kLongTextColumns = 40;

// Cells and Cells8 run in parallel over 800,000 entries, row by row. As with the notes, null can
// be told only from Cells, because its UTF-8 partner is an empty string.
struct TLongTextSource {
    std::vector<QString> Cells;   // row by row; a null text is a null cell
    std::vector<std::string> Cells8;
    std::vector<QString> Names;

    TLongTextSource()
    {
        for (int c = 0; c < kLongTextColumns; ++c)
            Names.push_back(QStringLiteral("TEXT_%1").arg(c));
        static const char16_t *const words[] = {u"бумага", u"мелованная", u"плотность", u"ламинация", u"глянцевая",
                                                u"матовая", u"тиснение", u"фольгой", u"вырубка", u"по контуру",
                                                u"доставка", u"курьером", u"в офис", u"заказчика", u"срочно", u"макет"};
        quint32 seed = 29;
        const auto next = [&](quint32 ABound) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % ABound;
        };
        Cells.reserve(size_t(kLongTextRows) * kLongTextColumns);
        for (int i = 0; i < kLongTextRows * kLongTextColumns; ++i) {
            // Draws 0 to 3 out of ten make a null cell. The very first draw with this seed is 2,
            // so the first cell of the first row is null.
            if (next(10) < 4) {
                Cells.emplace_back();
                continue;
            }
            QString text;
            // Gives 180 to 220 characters, built and cut in the same way as the wide descriptions.
            const qsizetype length = 180 + next(41);
            while (text.size() < length)
                text += QString::fromUtf16(words[next(16)]) + u' ';
            text.truncate(length);
            Cells.push_back(text);
        }
        for (const QString &cell : Cells)
            Cells8.push_back(cell.toStdString());
    }
};

const TLongTextSource &LongTextSource()
{
    static const TLongTextSource source;
    return source;
}

std::unique_ptr<TkvtDataList> BuildLongTextTable()
{
    const TLongTextSource &source = LongTextSource();
    auto table = std::make_unique<TkvtDataList>();
    table->BeginBatchInsert();
    std::array<int, kLongTextColumns> column{};
    for (int c = 0; c < kLongTextColumns; ++c)
        column[c] = table->EnsureField(source.Names[size_t(c)]);
    // Walks the cells in step with the columns and skips nulls without setting a field. Non-null
    // texts share the source's strings here, so no text is copied.
    const QString *cell = source.Cells.data();
    for (int i = 0; i < kLongTextRows; ++i) {
        TkvtDataRecord *record = table->AddFast();
        for (int c = 0; c < kLongTextColumns; ++c, ++cell)
            if (!cell->isNull())
                record->SetFieldByIndex(column[c], *cell);
    }
    table->EndBatchInsert();
    return table;
}

void InsertLongText(sqlite3 *ADb)
{
    const TLongTextSource &source = LongTextSource();
    std::string sql = "CREATE TABLE l(";
    std::string insert = "INSERT INTO l VALUES (";
    // Builds both statements in one pass, so the number of columns and of placeholders cannot
    // differ.
    for (int c = 0; c < kLongTextColumns; ++c) {
        sql += std::string(c ? ", " : "") + source.Names[size_t(c)].toStdString();
        insert += c ? ", ?" : "?";
    }
    CheckSqlite(sqlite3_exec(ADb, (sql + ")").c_str(), nullptr, nullptr, nullptr), ADb);
    sqlite3_stmt *statement = nullptr;
    CheckSqlite(sqlite3_exec(ADb, "BEGIN", nullptr, nullptr, nullptr), ADb);
    CheckSqlite(sqlite3_prepare_v2(ADb, (insert + ")").c_str(), -1, &statement, nullptr), ADb);
    size_t cell = 0;
    for (int i = 0; i < kLongTextRows; ++i) {
        for (int c = 1; c <= kLongTextColumns; ++c, ++cell) {
            // Tests the QString because the UTF-8 string cannot tell null from empty.
            if (source.Cells[cell].isNull())
                sqlite3_bind_null(statement, c);
            else
                sqlite3_bind_text(statement, c, source.Cells8[cell].data(), int(source.Cells8[cell].size()),
                                  SQLITE_STATIC);
        }
        CheckSqlite(sqlite3_step(statement), ADb, SQLITE_DONE);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    CheckSqlite(sqlite3_exec(ADb, "COMMIT", nullptr, nullptr, nullptr), ADb);
}

void BM_Table_AddFastLongText(benchmark::State &state)
{
    // Generates the texts first, so that the untimed and timed builds alike find them ready.
    LongTextSource();
    RunAddFast(state, BuildLongTextTable);
}
BENCHMARK(BM_Table_AddFastLongText)->Unit(benchmark::kMillisecond);

void BM_Sqlite_InsertLongText(benchmark::State &state)
{
    LongTextSource();
    RunSqliteInsert(state, InsertLongText);
}
BENCHMARK(BM_Sqlite_InsertLongText)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("table_addfast", "BM_Table_AddFast", "sqlite", "BM_Sqlite_Insert", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("table_scan_index", "BM_Table_ScanByIndex", "sqlite", "BM_Sqlite_Scan",
                      bench::Unit::Milliseconds);
// Measured against our own scan by index instead of SQLite, so the ratio shows what the lookup by
// name costs.
VELMORA_BENCH_COMPARE("table_scan_name", "BM_Table_ScanByName", "byindex", "BM_Table_ScanByIndex",
                      bench::Unit::Milliseconds);
// The benchmark library adds "/iterations:1/manual_time" to the name when Iterations(1) and
// UseManualTime() are set, so the suffix has to be part of the string. Nanoseconds stand for bytes
// per row here.
VELMORA_BENCH_COMPARE("table_memory", "BM_Table_Memory/iterations:1/manual_time", "sqlite",
                      "BM_Sqlite_Memory/iterations:1/manual_time", bench::Unit::Nanoseconds);
// Carries the suffix as well, but these are real times, so the unit is milliseconds.
VELMORA_BENCH_COMPARE("table_addfast_wide", "BM_Table_AddFastWide/iterations:1/manual_time", "sqlite",
                      "BM_Sqlite_InsertWide/iterations:1/manual_time", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("table_addfast_longtext", "BM_Table_AddFastLongText", "sqlite", "BM_Sqlite_InsertLongText",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("table_memory_wide", "BM_Table_MemoryWide/iterations:1/manual_time", "sqlite",
                      "BM_Sqlite_MemoryWide/iterations:1/manual_time", bench::Unit::Nanoseconds);
