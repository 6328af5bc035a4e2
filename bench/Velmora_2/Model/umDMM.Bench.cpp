/*
 * Measures two things about the data module: how long constructing it takes, and how long reading
 * 18 lookup fields from each of 10,000 bills takes, set against an SQLite query. TBillSources
 * fills the module's lists and then an in-memory database from the same formulas, so both sides
 * resolve the same ids to the same values. The fixture is built once, on the first call of
 * Sources(), before either timed reading loop starts. Both loops count non-null values and abort
 * unless the count is exactly 180,000, so a broken join or lookup cannot pass as a fast result.
 */
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Creating the data module (every list, lookup, index and constant row), and reading the lookup
// fields of 10,000 bills: ours through GetField, SQLite (in memory) joining the same tables for the
// same columns and reading each one.
namespace {

// Destruction is kept out of the figure: the timer is paused around reset(), so the time is that
// of make_unique.
void BM_DmmCreate(benchmark::State &AState)
{
    for (auto _ : AState) {
        auto dmm = std::make_unique<TDMM>();
        benchmark::DoNotOptimize(dmm.get());
        AState.PauseTiming();
        dmm.reset();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_DmmCreate)->Unit(benchmark::kMillisecond);

// These counts are also the moduli of the id formulas below. A bill refers to ids from 1 up to the
// count, so each count must equal the rows filled for its list, or some lookups would find
// nothing.
constexpr int kBills = 10'000;
constexpr int kCompanies = 20;
constexpr int kUsers = 100;
constexpr int kCustomers = 5'000;
constexpr int kVatRates = 12;

// The bills' lookup fields in their order, with the table and column each one joins.
const char *const kBillFields[] = {"MANAGER",          "STATUS",          "OUR_COMPANY_NAME", "OUR_COMPANY_BANK",
                                   "OUR_COMPANY_REQ",  "OUR_DIRECTOR_FUNC_ID", "OUR_DIRECTOR", "OUR_ACCOUNTANT",
                                   "OUR_ORG_PHONE",    "OUR_ORG_EMAIL",   "OUR_COMPANY_LOGO", "OUR_DIRECTOR_SIGN",
                                   "OUR_COMPANY_STAMP", "VAT_NAME",       "VAT_LONGNAME",     "VAT_PERCENT",
                                   "CONTRA_ORG_PHONE", "CONTRA_ORG_EMAIL"};
constexpr int kFieldCount = int(std::size(kBillFields));

// The order matters twice: CompanyValue gets the index into this array, where 3 is
// DIRECTOR_FUNC_ID, and FillSqlite inserts by position, so it must match the columns of the
// companies table after ID.
const char *const kCompanyColumns[] = {"NAME",     "BANK",      "REQUISITES", "DIRECTOR_FUNC_ID", "DIRECTOR",
                                       "ACCOUNTANT", "ORG_PHONE", "ORG_EMAIL",  "FIRM_LOGO",        "DIRECTOR_SIGN",
                                       "FIRM_STAMP"};

// Column 3 gets a small number as text, the others a text that differs by company and column: for
// company 7, column 3 gives "1" (7 % 3) and column 0 gives "0 компании 7".
QString CompanyValue(int ACompany, int AColumn)
{
    return AColumn == 3 ? QString::number(ACompany % 3) : QStringLiteral("%1 компании %2").arg(AColumn).arg(ACompany);
}

// DMM is created by its initializer before the constructor body runs, which the fills rely on. The
// unique_ptr member also makes the struct non-copyable, so the destructor frees each SQLite handle
// once.
struct TBillSources {
    std::unique_ptr<TDMM> DMM = std::make_unique<TDMM>();
    sqlite3 *Db = nullptr;
    sqlite3_stmt *Select = nullptr;

    // Adding 1 moves the remainder into the 1-based ids that Fill hands out: bill 19 gets company
    // 20, bill 20 gets company 1.
    static int CompanyOf(int ABill) { return ABill % kCompanies + 1; }
    static int UserOf(int ABill) { return ABill % kUsers + 1; }
    // As 7 and 5,000 share no factor, the 10,000 bills hit each customer exactly twice, in steps
    // of 7: bill 1 gets customer 8, bill 2 gets 15, bill 5,000 gets 1.
    static int CustomerOf(int ABill) { return ABill * 7 % kCustomers + 1; }
    static int VatOf(int ABill) { return ABill % kVatRates + 1; }
    // Gives 1 to 4. Status rows are not filled here but taken as the module holds them in
    // kvtHB_SCH_STATUSES, so those four ids must exist there with a name, or the counts in the
    // benchmarks fall short.
    static int StatusOf(int ABill) { return ABill % 4 + 1; }

    TBillSources()
    {
        Fill(DMM->kvtHB_OUR_COMPANIES, kCompanies, [](TkvtDataRecord *ARow, int AId) {
            for (int c = 0; c < int(std::size(kCompanyColumns)); ++c)
                ARow->LoadField(QLatin1String(kCompanyColumns[c]), CompanyValue(AId, c));
        });
        Fill(DMM->kvtHB_USERS, kUsers, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("NAME"), QStringLiteral("Менеджер %1").arg(AId));
        });
        Fill(DMM->kvtHB_CUSTOMERS, kCustomers, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("ORG_PHONE"), QStringLiteral("+7 900 %1").arg(AId));
            ARow->LoadField(QStringLiteral("ORG_EMAIL"), QStringLiteral("client%1@example.ru").arg(AId));
        });
        Fill(DMM->kvtHB_ST_VAT_VALUES, kVatRates, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("NAME"), QStringLiteral("%1%").arg(AId));
            ARow->LoadField(QStringLiteral("LONGNAME"), QStringLiteral("НДС %1%").arg(AId));
            // Loaded as a double, not as text, in line with the REAL column of the vat table.
            ARow->LoadField(QStringLiteral("VAT_PERCENT"), double(AId));
        });
        // The bills get only their keys. The fields that the benchmark reads are not loaded here,
        // so they have to be resolved through the lists filled above and the statuses.
        Fill(DMM->kvtBK_DOCS_1_SCH, kBills, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("OUR_COMPANY_ID"), CompanyOf(AId));
            ARow->LoadField(QStringLiteral("MANAGER_ID"), UserOf(AId));
            ARow->LoadField(QStringLiteral("CONTRACTOR_ID"), CustomerOf(AId));
            ARow->LoadField(QStringLiteral("VAT_VALUE_ID"), VatOf(AId));
            ARow->LoadField(QStringLiteral("STATUS_ID"), StatusOf(AId));
        });
        FillSqlite();
    }
    ~TBillSources()
    {
        // The statement goes first, because sqlite3_close refuses to close a connection that still
        // has unfinalized statements. Both calls accept null.
        sqlite3_finalize(Select);
        sqlite3_close(Db);
    }

    // Adds rows with ids 1 to ACount inside one batch and calls NotifyDataChanged once, after the
    // batch is closed. AFillRow gets the row with its ID already set, and the same id to derive
    // the other values from.
    template <typename TFillRow>
    static void Fill(TkvtDataList *AList, int ACount, TFillRow AFillRow)
    {
        AList->BeginBatchInsert();
        for (int id = 1; id <= ACount; ++id) {
            TkvtDataRecord *row = AList->AddFast();
            row->LoadField(QStringLiteral("ID"), id);
            AFillRow(row, id);
        }
        AList->EndBatchInsert();
        AList->NotifyDataChanged();
    }

    // Aborts the whole program on an unexpected code, so a half-filled database is not measured.
    // The message is read from Db, so the check has to come before the next call on that
    // connection.
    void Check(int AResult, int AExpected = SQLITE_OK) const
    {
        if (AResult != AExpected) {
            std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
            std::abort();
        }
    }
    // The UTF-8 bytes are a temporary that lives to the end of the full expression, long enough
    // for sqlite3_exec, which runs all the statements in the text.
    void Exec(const QString &ASql) const { Check(sqlite3_exec(Db, ASql.toUtf8().constData(), nullptr, nullptr, nullptr)); }

    void FillSqlite()
    {
        Check(sqlite3_open(":memory:", &Db));
        // The script ends with BEGIN and the COMMIT follows the last insert, so the more than
        // 15,000 inserts share one transaction instead of committing one by one.
        Exec(QStringLiteral("CREATE TABLE companies(ID INTEGER PRIMARY KEY, NAME TEXT, BANK TEXT, REQUISITES TEXT, "
                            "DIRECTOR_FUNC_ID TEXT, DIRECTOR TEXT, ACCOUNTANT TEXT, ORG_PHONE TEXT, ORG_EMAIL TEXT, "
                            "FIRM_LOGO TEXT, DIRECTOR_SIGN TEXT, FIRM_STAMP TEXT);"
                            "CREATE TABLE users(ID INTEGER PRIMARY KEY, NAME TEXT);"
                            "CREATE TABLE statuses(ID INTEGER PRIMARY KEY, NAME TEXT);"
                            "CREATE TABLE customers(ID INTEGER PRIMARY KEY, ORG_PHONE TEXT, ORG_EMAIL TEXT);"
                            "CREATE TABLE vat(ID INTEGER PRIMARY KEY, NAME TEXT, LONGNAME TEXT, VAT_PERCENT REAL);"
                            "CREATE TABLE bills(ID INTEGER PRIMARY KEY, OUR_COMPANY_ID INTEGER, MANAGER_ID INTEGER, "
                            "CONTRACTOR_ID INTEGER, VAT_VALUE_ID INTEGER, STATUS_ID INTEGER);"
                            "BEGIN"));
        // The name is substituted last, so a percent sign in it cannot be taken for a place
        // marker.
        for (const TkvtDataRecord *s : DMM->kvtHB_SCH_STATUSES->GetAll())
            Exec(QStringLiteral("INSERT INTO statuses VALUES (%1, '%2')")
                     .arg(s->GetInt(QStringLiteral("ID")))
                     .arg(s->GetStr(QStringLiteral("NAME"))));
        for (int id = 1; id <= kCompanies; ++id) {
            QStringList values{QString::number(id)};
            for (int c = 0; c < int(std::size(kCompanyColumns)); ++c)
                values << u'\'' + CompanyValue(id, c) + u'\'';
            Exec(QStringLiteral("INSERT INTO companies VALUES (%1)").arg(values.join(u',')));
        }
        for (int id = 1; id <= kUsers; ++id)
            Exec(QStringLiteral("INSERT INTO users VALUES (%1, 'Менеджер %1')").arg(id));
        for (int id = 1; id <= kCustomers; ++id)
            Exec(QStringLiteral("INSERT INTO customers VALUES (%1, '+7 900 %1', 'client%1@example.ru')").arg(id));
        // arg() replaces each %1 and leaves the percent sign after it: rate 7 becomes (7, '7%',
        // 'НДС 7%', 7).
        for (int id = 1; id <= kVatRates; ++id)
            Exec(QStringLiteral("INSERT INTO vat VALUES (%1, '%1%', 'НДС %1%', %1)").arg(id));
        for (int id = 1; id <= kBills; ++id)
            Exec(QStringLiteral("INSERT INTO bills VALUES (%1, %2, %3, %4, %5, %6)")
                     .arg(id)
                     .arg(CompanyOf(id))
                     .arg(UserOf(id))
                     .arg(CustomerOf(id))
                     .arg(VatOf(id))
                     .arg(StatusOf(id)));
        Exec(QStringLiteral("COMMIT"));
        // The select list follows kBillFields item by item, so both benchmarks read the same 18
        // values. LEFT JOIN keeps a bill whose key has no match and yields NULLs for it, which the
        // count then catches. The -1 makes SQLite read the text up to its terminating zero.
        Check(sqlite3_prepare_v2(
            Db,
            "SELECT u.NAME, s.NAME, c.NAME, c.BANK, c.REQUISITES, c.DIRECTOR_FUNC_ID, c.DIRECTOR, c.ACCOUNTANT, "
            "c.ORG_PHONE, c.ORG_EMAIL, c.FIRM_LOGO, c.DIRECTOR_SIGN, c.FIRM_STAMP, v.NAME, v.LONGNAME, v.VAT_PERCENT, "
            "k.ORG_PHONE, k.ORG_EMAIL FROM bills b LEFT JOIN users u ON u.ID = b.MANAGER_ID "
            "LEFT JOIN statuses s ON s.ID = b.STATUS_ID LEFT JOIN companies c ON c.ID = b.OUR_COMPANY_ID "
            "LEFT JOIN vat v ON v.ID = b.VAT_VALUE_ID LEFT JOIN customers k ON k.ID = b.CONTRACTOR_ID ORDER BY b.ID",
            -1, &Select, nullptr));
    }
};

TBillSources &Sources()
{
    static TBillSources sources;
    return sources;
}

void BM_BillLookupFields_Ours(benchmark::State &AState)
{
    TkvtDataList *bills = Sources().DMM->kvtBK_DOCS_1_SCH;
    // The names become QString before the loop, so that this conversion is not timed along with
    // GetField.
    QString names[kFieldCount];
    for (int f = 0; f < kFieldCount; ++f)
        names[f] = QLatin1String(kBillFields[f]);
    for (auto _ : AState) {
        qsizetype total = 0;
        for (const TkvtDataRecord *bill : bills->GetAll())
            for (const QString &name : names)
                total += bill->GetField(name).IsNull() ? 0 : 1;
        if (total != qsizetype(kBills) * kFieldCount)
            std::abort();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_BillLookupFields_Ours)->Unit(benchmark::kMillisecond);

void BM_BillLookupFields_Sqlite(benchmark::State &AState)
{
    TBillSources &sources = Sources();
    for (auto _ : AState) {
        qsizetype total = 0;
        // Any code but SQLITE_ROW ends the loop, an error as well as SQLITE_DONE, and an early end
        // shows up as a short total. The type is asked before the text because sqlite3_column_text
        // may convert the value, as it does for the REAL VAT_PERCENT, after which the type is
        // undefined.
        while (sqlite3_step(sources.Select) == SQLITE_ROW)
            for (int f = 0; f < kFieldCount; ++f)
                total += sqlite3_column_type(sources.Select, f) == SQLITE_NULL
                             ? 0
                             : (sqlite3_column_text(sources.Select, f) != nullptr ? 1 : 0);
        // Rewinds the statement so that the next iteration runs the query from the first bill
        // again; preparing it is not part of the time.
        sqlite3_reset(sources.Select);
        if (total != qsizetype(kBills) * kFieldCount)
            std::abort();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_BillLookupFields_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

// The empty names stand where the pair below gives its SQLite rival: creation is measured on its
// own.
VELMORA_BENCH_COMPARE("dmm_create", "BM_DmmCreate", "", "", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("bill_lookup_fields", "BM_BillLookupFields_Ours", "sqlite", "BM_BillLookupFields_Sqlite",
                      bench::Unit::Milliseconds);
