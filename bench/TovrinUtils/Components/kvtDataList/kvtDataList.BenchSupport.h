#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QString>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Helpers shared by the table core's benches.
namespace kvtDataListBench {

// Stops the bench with SQLite's message when a call does not give the expected code.
inline void CheckSqlite(int AResult, sqlite3 *ADb, int AExpected = SQLITE_OK)
{
    if (AResult != AExpected) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(ADb));
        std::abort();
    }
}

// An in-memory database whose table ACreateSql makes, filled in one transaction by ARows runs of
// AInsertSql; ABind(insert, row) binds the parameters of one row.
template <typename TBind>
sqlite3 *MemoryDb(const char *ACreateSql, const char *AInsertSql, int ARows, TBind ABind)
{
    sqlite3 *d = nullptr;
    CheckSqlite(sqlite3_open(":memory:", &d), d);
    CheckSqlite(sqlite3_exec(d, ACreateSql, nullptr, nullptr, nullptr), d);
    CheckSqlite(sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr), d);
    sqlite3_stmt *insert = nullptr;
    CheckSqlite(sqlite3_prepare_v2(d, AInsertSql, -1, &insert, nullptr), d);
    for (int i = 0; i < ARows; ++i) {
        ABind(insert, i);
        CheckSqlite(sqlite3_step(insert), d, SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    CheckSqlite(sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr), d);
    return d;
}

// The cities of the order rows, by row number modulo 10.
inline const std::array<QString, 10> kCities = {
    QStringLiteral("Москва"), QStringLiteral("Тверь"),  QStringLiteral("Омск"),  QStringLiteral("Казань"),
    QStringLiteral("Пермь"),  QStringLiteral("Самара"), QStringLiteral("Тула"),  QStringLiteral("Курск"),
    QStringLiteral("Псков"),  QStringLiteral("Орёл")};

// The texts and the timestamp of row ARow of the ten-column order table.
inline QString OrderName(int ARow) { return QStringLiteral("Заказ №%1 — визитки").arg(ARow + 1); }
inline QString OrderCustomer(int ARow) { return QStringLiteral("ООО \"Печатный двор %1\"").arg(ARow % 50'000); }
inline QString OrderNote(int ARow) { return QStringLiteral("Срочно, доставка до %1:00").arg(9 + ARow % 10); }
inline double OrderCreated(int ARow) { return 45292.0 + ARow / 1440.0; }

// ARows orders of ten columns: integers, floats, texts with a third of the notes null, a
// timestamp and a flag.
inline std::unique_ptr<TkvtDataList> MakeOrderTable(int ARows)
{
    auto t = std::make_unique<TkvtDataList>();
    t->BeginBatchInsert();
    for (int i = 0; i < ARows; ++i) {
        TkvtDataRecord *r = t->AddFast();
        r->LoadField(QStringLiteral("ID"), i + 1);
        r->LoadField(QStringLiteral("QTY"), i % 1000);
        r->LoadField(QStringLiteral("STATUS"), i % 7);
        r->LoadField(QStringLiteral("PRICE"), 10 + (i % 500) / 100.0);
        r->LoadField(QStringLiteral("AMOUNT"), i / 4 + (i % 4) * 0.25);
        r->LoadField(QStringLiteral("NAME"), OrderName(i));
        r->LoadField(QStringLiteral("CUSTOMER"), OrderCustomer(i));
        r->LoadField(QStringLiteral("NOTE"), i % 3 == 0 ? TFieldValue() : TFieldValue(OrderNote(i)));
        r->LoadField(QStringLiteral("CREATED"), Rtl::TDateTime(OrderCreated(i)));
        r->LoadField(QStringLiteral("PAID"), i % 2 == 0);
    }
    t->EndBatchInsert();
    return t;
}

} // namespace kvtDataListBench
