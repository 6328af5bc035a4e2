/*
 * Runs the same six jobs on the table class and on SQLite and registers each pair for comparison.
 * TSource and TLongTextSource generate the data from fixed seeds; the tables and databases are
 * filled from them once, on first use, and then shared by the benchmarks. A Check function, or
 * OursSearchResult for the full-text search, runs before the timed loop and aborts the process
 * when the answers differ. Because the data is shared, each timed loop must undo what it changed,
 * by sorting back to ID order or dropping its index, with the clock paused. Only the range indexes
 * stay in place, since that job times queries alone.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QHash>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Queries and indexes against SQLite's in-memory database. One million order rows (an id, a
// Cyrillic city among 500, a quantity and a unique amount) serve the sort, the hash lookups, the
// range queries and the grouping on both sides; the full-text comparison has its own 200,000
// Cyrillic customer names. Each side checks that it gives the other's answer before it is timed.
namespace {

constexpr int kRows = 1'000'000;
constexpr int kCities = 500;
constexpr int kLookups = 100'000;
constexpr int kRangeQueries = 100;
constexpr int kRangeWidth = kRows / 100;   // 1% of the rows per query
constexpr int kNameRows = 200'000;
constexpr int kSearches = 1'000;

using kvtDataListBench::CheckSqlite;

void Exec(sqlite3 *ADb, const char *ASql) { CheckSqlite(sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr), ADb); }

void Mismatch(const char *AName)
{
    std::fprintf(stderr, "%s: ours and SQLite's answers differ\n", AName);
    std::abort();
}

// A linear congruential generator: unsigned arithmetic wraps modulo 2^32, and the shift drops the
// low eight bits, which repeat with short periods. Results lie between 0 and 16,777,215, enough to
// reach every row number when reduced by % kRows.
quint32 NextRandom(quint32 &ASeed)
{
    ASeed = ASeed * 1664525u + 1013904223u;
    return ASeed >> 8;
}

// Cyrillic words from syllables: a capital first letter, lower case after it.
QString Word(quint32 ANumber, const std::array<const char16_t *, 16> &AStarts,
             const std::array<const char16_t *, 16> &AMiddles, const char16_t *AEnding)
{
    // The low four bits pick the start and the next four the middle, so there are 256 stems and
    // numbers 256 apart share one. For 37, the start is entry 5 (Зар) and the middle entry 2 (а);
    // with the ending ск the word is Зараск.
    return QString::fromUtf16(AStarts[ANumber % 16]) + QString::fromUtf16(AMiddles[ANumber / 16 % 16]) +
           QString::fromUtf16(AEnding);
}

const std::array<const char16_t *, 16> kStarts = {u"Бел", u"Вер", u"Гор", u"Дуб", u"Жел", u"Зар", u"Кам", u"Лес",
                                                  u"Мир", u"Нов", u"Озер", u"Пес", u"Рож", u"Сос", u"Твер", u"Яр"};
const std::array<const char16_t *, 16> kMiddles = {u"о",   u"ё",   u"а",   u"ин",  u"ов",  u"ел",  u"ис",  u"ор",
                                                   u"ушк", u"ян",  u"ен",  u"ич",  u"ал",  u"ест", u"ум",  u"ыш"};

struct TOrderRow {
    qint64 Id;
    QString City;
    qint64 Qty;
    qint64 Amount;
};

// Input for both sides, kept as QString for the table and as UTF-8 for SQLite, so that no
// conversion is needed while a database is filled. The UTF-8 strings are bound without copying, so
// they must stay unchanged for as long as a statement uses them.
struct TSource {
    std::vector<TOrderRow> Rows;
    std::vector<std::string> Cities8;   // by row
    std::vector<QString> Names;          // the full-text rows
    std::vector<std::string> Names8;
    std::vector<std::string> LowerNames8;
    std::vector<qint64> LookupIds;
    std::vector<qint64> RangeStarts;
    std::vector<QString> Tokens;

    TSource()
    {
        std::vector<QString> cities;
        // Word repeats after 256 numbers, so later cities get a suffix to stay distinct: city 37
        // is Зараск and city 293 is Зараск-1. CheckGroups depends on there being exactly kCities
        // different names.
        for (int c = 0; c < kCities; ++c)
            cities.push_back(Word(quint32(c), kStarts, kMiddles, c % 2 ? u"ск" : u"горье") +
                             (c >= 256 ? QStringLiteral("-%1").arg(c / 256) : QString()));
        Rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            // 37 and 500 share no factor, so every 500 consecutive rows visit each city once,
            // which gives 2,000 rows per city.
            const QString &city = cities[size_t(i * 37 % kCities)];
            // Building the string from pointer and length makes a deep copy, so rows of one city
            // do not share a buffer. City and quantity both follow from i % 1000, so each of the
            // 1,000 key pairs occurs in 1,000 rows. 7919 has no common factor with kRows, so the
            // amounts are a permutation of 0 to 999,999; the multiplication is done in 64 bits
            // because it reaches about 7.9 billion.
            Rows.push_back(TOrderRow{i + 1, QString(city.constData(), city.size()), i * 7 % 1000,
                                     qint64(i) * 7919 % kRows});
            Cities8.push_back(city.toStdString());
        }
        // One sequence feeds the lookups, the ranges, the names and the tokens in turn, so adding
        // or removing a draw changes everything generated after it.
        quint32 seed = 2024;
        // Ids run from 1 to kRows, so every lookup finds a row. The same id may be drawn more than
        // once.
        for (int i = 0; i < kLookups; ++i)
            LookupIds.push_back(qint64(NextRandom(seed) % kRows) + 1);
        // The largest start is 989,999, whose range ends at 999,998. No range runs past the last
        // amount, so each one holds exactly kRangeWidth rows.
        for (int i = 0; i < kRangeQueries; ++i)
            RangeStarts.push_back(qint64(NextRandom(seed) % (kRows - kRangeWidth)));

        static const char16_t *const firstNames[] = {u"Анна", u"Борис", u"Вера", u"Глеб", u"Дарья", u"Егор",
                                                     u"Жанна", u"Зиновий", u"Ирина", u"Кирилл", u"Лидия", u"Максим"};
        static const char16_t *const patronymics[] = {u"Петровна", u"Ильич", u"Сергеевна", u"Олегович",
                                                      u"Андреевна", u"Фёдорович", u"Юрьевна", u"Павлович"};
        for (int i = 0; i < kNameRows; ++i) {
            // One draw supplies all the parts through different divisors. For n = 37 the surname
            // is Зар + а + ов with the middle а added again, followed by entry 0 of both lists:
            // Зараова Анна Петровна.
            const quint32 n = NextRandom(seed);
            const QString name = Word(n % 4096, kStarts, kMiddles, n / 4096 % 3 == 0 ? u"ов" : u"ина") +
                                 QString::fromUtf16(kMiddles[n / 16 % 16]) + u' ' +
                                 QString::fromUtf16(firstNames[n / 256 % 12]) + u' ' +
                                 QString::fromUtf16(patronymics[n / 4096 % 8]);
            Names.push_back(name);
            Names8.push_back(name.toStdString());
            LowerNames8.push_back(name.toLower().toStdString());
        }
        // Tokens of 2 to 4 letters from inside the words, so that no side's case folding matters.
        for (int i = 0; i < kSearches; ++i) {
            const QStringList words = Names[size_t(NextRandom(seed) % kNameRows)].split(u' ');
            const QString &word = words[qsizetype(NextRandom(seed) % words.size())];
            // Lengths cycle through 2, 3 and 4, so 334 of the 1,000 searches are too short for
            // SQLite's trigram index.
            const qsizetype length = 2 + i % 3;
            // Starting at 1 skips the capital letter. An eight-letter word and length 3 give
            // starts 1 to 5, and 5 in Петровна yields вна. When the token is as long as the word,
            // the max avoids a remainder by zero and the min on the next line moves the start back
            // to 0, so that mid still returns the full length.
            const qsizetype from = 1 + qsizetype(NextRandom(seed) % quint32(std::max<qsizetype>(1, word.size() - length)));
            Tokens.push_back(word.mid(std::min(from, word.size() - length), length));
        }
    }
};

const TSource &Source()
{
    // Built on the first call. The benchmarks reach it through their checks or table builders,
    // before their loops start.
    static const TSource source;
    return source;
}

// Shared by the sort, lookup, range and grouping jobs and kept until the process ends. Whoever
// reorders it or adds a temporary index has to put it back, or the next job starts from a
// different state.
TkvtDataList &OrderTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        const int id = t->EnsureField(QStringLiteral("ID"));
        const int city = t->EnsureField(QStringLiteral("CITY"));
        const int qty = t->EnsureField(QStringLiteral("QTY"));
        const int amount = t->EnsureField(QStringLiteral("AMOUNT"));
        t->BeginBatchInsert();
        for (const TOrderRow &row : Source().Rows) {
            TkvtDataRecord *record = t->AddFast();
            record->SetFieldByIndex(id, row.Id);
            // Another deep copy, so the table's text does not share buffers with the source rows.
            record->SetFieldByIndex(city, QString(row.City.constData(), row.City.size()));
            record->SetFieldByIndex(qty, row.Qty);
            record->SetFieldByIndex(amount, row.Amount);
        }
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

sqlite3 *OrderDb()
{
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        CheckSqlite(sqlite3_open(":memory:", &d), d);
        // ID is not declared a primary key, so SQLite numbers the rows itself from 1 in insertion
        // order. The checks rely on this: rowid r stands for source.Rows[r - 1].
        Exec(d, "CREATE TABLE t(ID INTEGER, CITY TEXT, QTY INTEGER, AMOUNT INTEGER)");
        // One transaction around all the inserts saves a commit for each row.
        Exec(d, "BEGIN");
        sqlite3_stmt *insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), d);
        const TSource &source = Source();
        for (size_t i = 0; i < source.Rows.size(); ++i) {
            const TOrderRow &row = source.Rows[i];
            sqlite3_bind_int64(insert, 1, row.Id);
            sqlite3_bind_text(insert, 2, source.Cities8[i].data(), int(source.Cities8[i].size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 3, row.Qty);
            sqlite3_bind_int64(insert, 4, row.Amount);
            CheckSqlite(sqlite3_step(insert), d, SQLITE_DONE);
            // A statement must be reset before it can be bound and run for the next row.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(d, "COMMIT");
        return d;
    }();
    return db;
}

// The caller owns the statement and must finalize it.
sqlite3_stmt *Prepare(sqlite3 *ADb, const char *ASql)
{
    sqlite3_stmt *statement = nullptr;
    CheckSqlite(sqlite3_prepare_v2(ADb, ASql, -1, &statement, nullptr), ADb);
    return statement;
}

// Reads the result to its end, so SQLite has to produce every row, and then resets the statement
// so that the caller can bind new values and run it again.
std::vector<sqlite3_int64> Rowids(sqlite3_stmt *AStatement)
{
    std::vector<sqlite3_int64> result;
    while (sqlite3_step(AStatement) == SQLITE_ROW)
        result.push_back(sqlite3_column_int64(AStatement, 0));
    sqlite3_reset(AStatement);
    return result;
}

// ---- sort_two_keys ----

const char *const kSortSql = "SELECT rowid FROM t ORDER BY CITY, QTY";

// Compares the two orders key by key: SQLite's rowids are mapped back to source rows, whose city
// and quantity must equal those of our record at the same position.
void CheckSort()
{
    static const bool checked = [] {
        TkvtDataList &table = OrderTable();
        table.Sort(QStringLiteral("CITY, QTY"));
        sqlite3_stmt *select = Prepare(OrderDb(), kSortSql);
        const std::vector<sqlite3_int64> theirs = Rowids(select);
        sqlite3_finalize(select);
        const std::vector<TkvtDataRecord *> ours = table.GetAll();
        const TSource &source = Source();
        // Equal keys may come in any order: compare the key sequences.
        bool same = ours.size() == theirs.size();
        for (size_t i = 0; same && i < ours.size(); ++i) {
            const TOrderRow &row = source.Rows[size_t(theirs[i] - 1)];
            same = ours[i]->GetStr(QStringLiteral("CITY")) == row.City && ours[i]->GetInt64(QStringLiteral("QTY")) == row.Qty;
        }
        if (!same)
            Mismatch("sort_two_keys");
        // Back to ID order, so the first timed sort starts from the same arrangement as the later
        // ones.
        table.Sort(QStringLiteral("ID"));
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_SortTwoKeys_Ours(benchmark::State &state)
{
    CheckSort();
    TkvtDataList &table = OrderTable();
    // Both expressions are parsed before the loop, so the measured time is the sort alone.
    const QList<TSortCondition> byCityAndQty = TkvtDataList::ParseSortExpression(QStringLiteral("CITY, QTY"));
    const QList<TSortCondition> byId = TkvtDataList::ParseSortExpression(QStringLiteral("ID"));
    for (auto _ : state) {
        table.Sort(byCityAndQty);
        state.PauseTiming();
        // Without this, every iteration after the first would sort rows already in order.
        table.Sort(byId);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortTwoKeys_Ours)->Unit(benchmark::kMillisecond);

void BM_SortTwoKeys_Sqlite(benchmark::State &state)
{
    CheckSort();
    sqlite3_stmt *select = Prepare(OrderDb(), kSortSql);
    for (auto _ : state) {
        // No index covers CITY and QTY, so SQLite sorts on each run. The time includes fetching
        // the million rowids.
        std::vector<sqlite3_int64> rowids = Rowids(select);
        benchmark::DoNotOptimize(rowids.data());
    }
    sqlite3_finalize(select);
}
BENCHMARK(BM_SortTwoKeys_Sqlite)->Unit(benchmark::kMillisecond);

// ---- sort_long_text ----

// 200,000 rows whose sort key is one of 100,000 Cyrillic descriptions of 80 to 300 characters
// (eight shared openings, then words), and a quantity.
constexpr int kLongRows = 200'000;
// Half as many texts as rows, drawn at random, so a text used by several rows leaves the order to
// QTY.
constexpr int kLongTexts = 100'000;

struct TLongTextSource {
    std::vector<QString> Texts;          // by row
    std::vector<std::string> Texts8;
    std::vector<qint64> Qty;

    TLongTextSource()
    {
        static const char16_t *const openings[] = {
            u"Визитки двусторонние, мелованная бумага", u"Листовки на офсетной бумаге, полноцвет",
            u"Буклеты с фальцовкой в два сложения", u"Наклейки на самоклеящейся плёнке",
            u"Каталог на скрепке, обложка с ламинацией", u"Плакаты на фотобумаге, широкий формат",
            u"Календари настенные перекидные", u"Папки с клапаном и вырубкой"};
        std::vector<QString> texts;
        quint32 seed = 77;
        for (int t = 0; t < kLongTexts; ++t) {
            QString text = QString::fromUtf16(openings[NextRandom(seed) % 8]);
            // Target length from 80 to 300: the remainder is 0 to 220.
            const qsizetype length = 80 + qsizetype(NextRandom(seed) % 221);
            while (text.size() < length)
                text += u' ' + Word(NextRandom(seed), kStarts, kMiddles, NextRandom(seed) % 2 ? u"ой" : u"ами");
            // The loop stops at or beyond the target, and the cut makes the length exact, even in
            // the middle of a word.
            text.truncate(length);
            texts.push_back(text);
        }
        for (int i = 0; i < kLongRows; ++i) {
            const QString &text = texts[size_t(NextRandom(seed) % kLongTexts)];
            // A deep copy, so rows holding equal texts have separate buffers and a comparison
            // cannot be settled by a shared pointer.
            Texts.push_back(QString(text.constData(), text.size()));
            Texts8.push_back(text.toStdString());
            Qty.push_back(NextRandom(seed) % 1000);
        }
    }
};

const TLongTextSource &LongTextSource()
{
    static const TLongTextSource source;
    return source;
}

TkvtDataList &LongTextTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        const int id = t->EnsureField(QStringLiteral("ID"));
        const int text = t->EnsureField(QStringLiteral("DESCRIPTION"));
        const int qty = t->EnsureField(QStringLiteral("QTY"));
        const TLongTextSource &source = LongTextSource();
        t->BeginBatchInsert();
        for (int i = 0; i < kLongRows; ++i) {
            TkvtDataRecord *record = t->AddFast();
            record->SetFieldByIndex(id, i + 1);
            record->SetFieldByIndex(text, source.Texts[size_t(i)]);
            record->SetFieldByIndex(qty, source.Qty[size_t(i)]);
        }
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

sqlite3 *LongTextDb()
{
    // The callback binds the row with zero-based number i, so i = 0 gives ID 1 and the first text.
    // The text is bound in place, which the static source allows.
    static sqlite3 *db = kvtDataListBench::MemoryDb(
        "CREATE TABLE t(ID INTEGER, DESCRIPTION TEXT, QTY INTEGER)", "INSERT INTO t VALUES (?, ?, ?)", kLongRows,
        [](sqlite3_stmt *AInsert, int i) {
            const TLongTextSource &source = LongTextSource();
            sqlite3_bind_int64(AInsert, 1, i + 1);
            sqlite3_bind_text(AInsert, 2, source.Texts8[size_t(i)].data(), int(source.Texts8[size_t(i)].size()),
                              SQLITE_STATIC);
            sqlite3_bind_int64(AInsert, 3, source.Qty[size_t(i)]);
        });
    return db;
}

// Without a COLLATE clause SQLite compares the UTF-8 bytes, which orders text by code point.
// CheckLongSort requires the table's own sort to produce the same sequence of keys.
const char *const kLongSortSql = "SELECT rowid FROM t ORDER BY DESCRIPTION, QTY";

void CheckLongSort()
{
    static const bool checked = [] {
        TkvtDataList &table = LongTextTable();
        table.Sort(QStringLiteral("DESCRIPTION, QTY"));
        sqlite3_stmt *select = Prepare(LongTextDb(), kLongSortSql);
        const std::vector<sqlite3_int64> theirs = Rowids(select);
        sqlite3_finalize(select);
        const std::vector<TkvtDataRecord *> ours = table.GetAll();
        const TLongTextSource &source = LongTextSource();
        bool same = ours.size() == theirs.size();
        for (size_t i = 0; same && i < ours.size(); ++i) {
            // Rowids start at 1 and follow insertion order, so one less is the source index.
            const size_t row = size_t(theirs[i] - 1);
            same = ours[i]->GetStr(QStringLiteral("DESCRIPTION")) == source.Texts[row] &&
                   ours[i]->GetInt64(QStringLiteral("QTY")) == source.Qty[row];
        }
        if (!same)
            Mismatch("sort_long_text");
        // Leaves the table in the order from which each timed sort begins.
        table.Sort(QStringLiteral("ID"));
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_SortLongText_Ours(benchmark::State &state)
{
    CheckLongSort();
    TkvtDataList &table = LongTextTable();
    const QList<TSortCondition> byText = TkvtDataList::ParseSortExpression(QStringLiteral("DESCRIPTION, QTY"));
    const QList<TSortCondition> byId = TkvtDataList::ParseSortExpression(QStringLiteral("ID"));
    for (auto _ : state) {
        table.Sort(byText);
        // Restoring ID order is a full sort of its own, so it is kept off the clock.
        state.PauseTiming();
        table.Sort(byId);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortLongText_Ours)->Unit(benchmark::kMillisecond);

void BM_SortLongText_Sqlite(benchmark::State &state)
{
    CheckLongSort();
    sqlite3_stmt *select = Prepare(LongTextDb(), kLongSortSql);
    for (auto _ : state) {
        std::vector<sqlite3_int64> rowids = Rowids(select);
        benchmark::DoNotOptimize(rowids.data());
    }
    sqlite3_finalize(select);
}
BENCHMARK(BM_SortLongText_Sqlite)->Unit(benchmark::kMillisecond);

// ---- hash_lookup ----

// The matched rows' ids summed, one lookup per source id.
qint64 LookupOurs(TkvtDataList &ATable)
{
    // Building the index is part of the measured work, as it is in LookupSqlite. The caller drops
    // it afterwards, so that the next call builds it again.
    ATable.CreateIndex(QStringLiteral("ID"));
    qint64 sum = 0;
    const QString field = QStringLiteral("ID");
    for (const qint64 id : Source().LookupIds)
        if (const TkvtDataRecord *record = ATable.FindByFieldFast(field, id))
            sum += record->GetInt64(field);
    return sum;
}

qint64 LookupSqlite(sqlite3 *ADb)
{
    // This statement fails if t_id already exists, so each call must be followed by DROP INDEX.
    Exec(ADb, "CREATE INDEX t_id ON t(ID)");
    sqlite3_stmt *select = Prepare(ADb, "SELECT rowid FROM t WHERE ID = ?");
    qint64 sum = 0;
    for (const qint64 id : Source().LookupIds) {
        sqlite3_bind_int64(select, 1, id);
        // Ids are unique, so one step gets the only match. The rowid leads back to the source row,
        // whose id is added as on our side.
        if (sqlite3_step(select) == SQLITE_ROW)
            sum += Source().Rows[size_t(sqlite3_column_int64(select, 0) - 1)].Id;
        // Without the reset, binding the next id to a statement still in progress would be
        // refused.
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
}

void CheckLookup()
{
    static const bool checked = [] {
        const qint64 ours = LookupOurs(OrderTable());
        // Both indexes are removed again, so the timed runs start without them.
        OrderTable().DropIndex(QStringLiteral("ID"));
        const qint64 theirs = LookupSqlite(OrderDb());
        Exec(OrderDb(), "DROP INDEX t_id");
        // Every id looked up is at least 1, so a sum of zero means that nothing was found, even if
        // both sides agree.
        if (ours != theirs || ours == 0)
            Mismatch("hash_lookup");
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_HashLookup_Ours(benchmark::State &state)
{
    CheckLookup();
    TkvtDataList &table = OrderTable();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupOurs(table));
        state.PauseTiming();
        table.DropIndex(QStringLiteral("ID"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HashLookup_Ours)->Unit(benchmark::kMillisecond);

void BM_HashLookup_Sqlite(benchmark::State &state)
{
    CheckLookup();
    sqlite3 *db = OrderDb();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupSqlite(db));
        state.PauseTiming();
        Exec(db, "DROP INDEX t_id");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HashLookup_Sqlite)->Unit(benchmark::kMillisecond);

// ---- btree_range ----

TkvtDataList &RangeTable()
{
    // The index is added to the shared order table once and stays there, so the timed loop covers
    // only the queries, unlike the lookup job, which also times the build.
    static TkvtDataList &table = [] () -> TkvtDataList & {
        OrderTable().CreateBTreeIndex(QStringLiteral("AMOUNT"));
        return OrderTable();
    }();
    return table;
}

sqlite3 *RangeDb()
{
    static sqlite3 *db = [] {
        // The matching index in the shared order database, likewise created once and kept.
        Exec(OrderDb(), "CREATE INDEX t_amount ON t(AMOUNT)");
        return OrderDb();
    }();
    return db;
}

// Adds up the rows returned by all the ranges. Both bounds are inclusive, hence the - 1: start 500
// asks for 500 to 10,499, which is 10,000 amounts.
qint64 RangeOurs(const TkvtDataList &ATable)
{
    qint64 rows = 0;
    const QString field = QStringLiteral("AMOUNT");
    for (const qint64 start : Source().RangeStarts)
        rows += qint64(ATable.FindRange(field, Rtl::TVariant(start), Rtl::TVariant(start + kRangeWidth - 1)).size());
    return rows;
}

qint64 RangeSqlite(sqlite3_stmt *ASelect)
{
    qint64 rows = 0;
    for (const qint64 start : Source().RangeStarts) {
        sqlite3_bind_int64(ASelect, 1, start);
        sqlite3_bind_int64(ASelect, 2, start + kRangeWidth - 1);
        // Rowids resets the statement, which allows the next pair of bounds to be bound.
        rows += qint64(Rowids(ASelect).size());
    }
    return rows;
}

const char *const kRangeSql = "SELECT rowid FROM t WHERE AMOUNT BETWEEN ? AND ?";

void CheckRange()
{
    static const bool checked = [] {
        sqlite3_stmt *select = Prepare(RangeDb(), kRangeSql);
        const qint64 theirs = RangeSqlite(select);
        sqlite3_finalize(select);
        // Amounts are unique and without gaps, so the total is known beforehand: 100 ranges of
        // 10,000 rows make 1,000,000. This catches an error that both sides share.
        if (RangeOurs(RangeTable()) != theirs || theirs != qint64(kRangeQueries) * kRangeWidth)
            Mismatch("btree_range");
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_BTreeRange_Ours(benchmark::State &state)
{
    CheckRange();
    const TkvtDataList &table = RangeTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(RangeOurs(table));
}
BENCHMARK(BM_BTreeRange_Ours)->Unit(benchmark::kMillisecond);

void BM_BTreeRange_Sqlite(benchmark::State &state)
{
    CheckRange();
    // Prepared once before the loop, so parsing and planning the SQL are not timed.
    sqlite3_stmt *select = Prepare(RangeDb(), kRangeSql);
    for (auto _ : state)
        benchmark::DoNotOptimize(RangeSqlite(select));
    sqlite3_finalize(select);
}
BENCHMARK(BM_BTreeRange_Sqlite)->Unit(benchmark::kMillisecond);

// ---- group_count ----

const char *const kGroupSql = "SELECT CITY, COUNT(*) FROM t GROUP BY CITY COLLATE NOCASE";

// Looks up each of SQLite's groups in our counts and then compares the number of groups, which
// also catches extra groups on our side. NOCASE folds only ASCII letters, but each city has a
// single spelling, so the groups do not depend on it.
void CheckGroups()
{
    static const bool checked = [] {
        const std::unique_ptr<TkvtGroupCounts> ours = OrderTable().GroupByCount(QStringLiteral("CITY"));
        sqlite3_stmt *select = Prepare(OrderDb(), kGroupSql);
        qsizetype groups = 0;
        bool same = true;
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++groups;
            const QString city = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
            // Our counts are looked up by the lower-cased city, while SQLite returns the name as
            // stored.
            same = same && ours->value(city.toLower()) == sqlite3_column_int(select, 1);
        }
        sqlite3_finalize(select);
        if (!same || groups != ours->size() || groups != kCities)
            Mismatch("group_count");
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_GroupCount_Ours(benchmark::State &state)
{
    CheckGroups();
    const TkvtDataList &table = OrderTable();
    for (auto _ : state) {
        std::unique_ptr<TkvtGroupCounts> counts = table.GroupByCount(QStringLiteral("CITY"));
        // The counts are released at the end of the iteration, so freeing them is timed as well.
        benchmark::DoNotOptimize(counts.get());
    }
}
BENCHMARK(BM_GroupCount_Ours)->Unit(benchmark::kMillisecond);

void BM_GroupCount_Sqlite(benchmark::State &state)
{
    CheckGroups();
    sqlite3_stmt *select = Prepare(OrderDb(), kGroupSql);
    for (auto _ : state) {
        // SQLite's rows are collected into a hash so that both sides end with counts that can be
        // looked up by city. Converting the names from UTF-8 is part of its time.
        QHash<QString, int> counts;
        while (sqlite3_step(select) == SQLITE_ROW)
            counts.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0))),
                          sqlite3_column_int(select, 1));
        sqlite3_reset(select);
        benchmark::DoNotOptimize(counts.size());
    }
    sqlite3_finalize(select);
}
BENCHMARK(BM_GroupCount_Sqlite)->Unit(benchmark::kMillisecond);

// ---- fts_search ----

TkvtDataList &NameTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        const int name = t->EnsureField(QStringLiteral("NAME"));
        t->BeginBatchInsert();
        // A deep copy for each name, as in OrderTable.
        for (const QString &text : Source().Names)
            t->AddFast()->SetFieldByIndex(name, QString(text.constData(), text.size()));
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

// The names as an ordinary table, as the rows exist before any index is built. SQLite has no
// Unicode lower case of its own, so the table also keeps each name lower-cased for the scans.
sqlite3 *NameDb()
{
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        CheckSqlite(sqlite3_open(":memory:", &d), d);
        // An INTEGER PRIMARY KEY is the rowid itself, which is what lets the full-text index in
        // SearchSqlite refer to these rows through id.
        Exec(d, "CREATE TABLE n(id INTEGER PRIMARY KEY, name TEXT, lname TEXT)");
        Exec(d, "BEGIN");
        sqlite3_stmt *insert = Prepare(d, "INSERT INTO n VALUES (?, ?, ?)");
        const TSource &source = Source();
        for (size_t i = 0; i < source.Names8.size(); ++i) {
            sqlite3_bind_int64(insert, 1, sqlite3_int64(i + 1));
            sqlite3_bind_text(insert, 2, source.Names8[i].data(), int(source.Names8[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, source.LowerNames8[i].data(), int(source.LowerNames8[i].size()),
                              SQLITE_STATIC);
            CheckSqlite(sqlite3_step(insert), d, SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(d, "COMMIT");
        return d;
    }();
    return db;
}

// The rows found by every search, summed.
qint64 SearchOurs(TkvtDataList &ATable)
{
    // The index is built inside the measured call, so the caller has to drop it before calling
    // again.
    ATable.CreateFTSIndex(QStringLiteral("NAME"), 2, QString());
    qint64 found = 0;
    const QString field = QStringLiteral("NAME");
    for (const QString &token : Source().Tokens)
        found += qint64(ATable.SearchFTS(field, token).size());
    return found;
}

// A trigram index over the table answers tokens of three letters and more; a shorter token is a
// scan of the names.
qint64 SearchSqlite(sqlite3 *ADb)
{
    Exec(ADb, "CREATE VIRTUAL TABLE f USING fts5(name, content='n', content_rowid='id', tokenize='trigram')");
    // With external content, creating the virtual table indexes nothing; rebuild reads the names
    // from n and fills the index.
    Exec(ADb, "INSERT INTO f(f) VALUES('rebuild')");
    sqlite3_stmt *match = Prepare(ADb, "SELECT rowid FROM f WHERE f MATCH ?");
    // Scans the lower-cased copy, since instr compares exactly.
    sqlite3_stmt *scan = Prepare(ADb, "SELECT id FROM n WHERE instr(lname, ?) > 0");
    qint64 found = 0;
    for (const QString &token : Source().Tokens) {
        const bool shortToken = token.size() < 3;
        // The double quotes make the token an FTS5 string instead of query syntax. Tokens are cut
        // from words made of letters, so there is no quote inside to escape.
        const std::string text = (shortToken ? token : u'"' + token + u'"').toStdString();
        sqlite3_stmt *select = shortToken ? scan : match;
        // The text is local to this iteration, so SQLite is told to make its own copy.
        sqlite3_bind_text(select, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
        found += qint64(Rowids(select).size());
    }
    sqlite3_finalize(match);
    sqlite3_finalize(scan);
    return found;
}

// SQLite's searches take seconds, so its one timed run is also the check against ours.
qint64 OursSearchResult()
{
    // Runs our search once and drops its index, so the first timed iteration builds it anew. Both
    // benchmarks compare against this total.
    static const qint64 found = [] {
        const qint64 result = SearchOurs(NameTable());
        NameTable().DropFTSIndex(QStringLiteral("NAME"));
        return result;
    }();
    return found;
}

void BM_FtsSearch_Ours(benchmark::State &state)
{
    const qint64 expected = OursSearchResult();
    TkvtDataList &table = NameTable();
    for (auto _ : state) {
        const qint64 found = SearchOurs(table);
        state.PauseTiming();
        // Checked on every iteration with the clock paused; zero is refused because it would mean
        // that no search worked.
        if (found != expected || found == 0)
            Mismatch("fts_search");
        table.DropFTSIndex(QStringLiteral("NAME"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FtsSearch_Ours)->Unit(benchmark::kMillisecond);

void BM_FtsSearch_Sqlite(benchmark::State &state)
{
    const qint64 expected = OursSearchResult();
    sqlite3 *db = NameDb();
    for (auto _ : state) {
        const qint64 found = SearchSqlite(db);
        state.PauseTiming();
        if (found != expected)
            Mismatch("fts_search");
        // Dropping f lets the next iteration create it again, while the names in n stay loaded.
        Exec(db, "DROP TABLE f");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FtsSearch_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

// These strings repeat the benchmark function names, so renaming a function means changing its
// entry here as well.
VELMORA_BENCH_COMPARE("sort_two_keys", "BM_SortTwoKeys_Ours", "sqlite", "BM_SortTwoKeys_Sqlite",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("sort_long_text", "BM_SortLongText_Ours", "sqlite", "BM_SortLongText_Sqlite",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("hash_lookup", "BM_HashLookup_Ours", "sqlite", "BM_HashLookup_Sqlite", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("btree_range", "BM_BTreeRange_Ours", "sqlite", "BM_BTreeRange_Sqlite", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("group_count", "BM_GroupCount_Ours", "sqlite", "BM_GroupCount_Sqlite", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("fts_search", "BM_FtsSearch_Ours", "sqlite", "BM_FtsSearch_Sqlite", bench::Unit::Milliseconds);
