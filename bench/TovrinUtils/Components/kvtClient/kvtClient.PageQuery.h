#pragma once

// The 50,000-row page of 16 columns that the page benchmarks read, by the data server and by
// the database's own client.

#include <QString>

#include <cstdio>
#include <string>

constexpr int kPageRows = 50000;

// Each side reads pages untimed for this long first: a fresh data server's first queries and a
// process's first large buffers cost page faults that later pages do not.
constexpr double kPageWarmUpSeconds = 1.0;

// The run's name as the benchmark library reports a benchmark with a warm-up.
inline std::string PageRunName(const char *ABenchmark)
{
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "/min_warmup_time:%0.3f", kPageWarmUpSeconds);
    return ABenchmark + std::string(suffix);
}

// 250 x 200 rows; every value kind the server sends: integers, scaled numbers, doubles, texts,
// dates, time stamps, Booleans and nulls.
const QString kPageQuery = QStringLiteral(
    "WITH RECURSIVE A (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM A WHERE N < 249), "
    "B (M) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT M + 1 FROM B WHERE M < 199) "
    "SELECT A.N * 200 + B.M + 1 AS ID, A.N AS GROUP_ID, B.M AS ITEM_NO, "
    "CAST(A.N * 200 + B.M AS BIGINT) * 1000003 AS CODE, "
    "'Заказ ' || (A.N * 200 + B.M) AS NAME, 'Клиент ' || A.N AS CUSTOMER, "
    "CASE WHEN MOD(B.M, 3) = 0 THEN NULL ELSE 'примечание ' || B.M END AS NOTE, "
    "CAST((A.N * 200 + B.M) * 1.25 AS NUMERIC(15,2)) AS PRICE, CAST(B.M AS DOUBLE PRECISION) / 7 AS QTY, "
    "CAST(A.N AS DOUBLE PRECISION) / 3 AS RATE, DATEADD(B.M DAY TO DATE '2024-01-01') AS CREATED, "
    "DATEADD(A.N * 200 + B.M SECOND TO TIMESTAMP '2024-01-01 08:00:00') AS UPDATED, "
    "MOD(B.M, 2) = 0 AS PAID, 'ул. Ленина, ' || B.M AS ADDRESS, MOD(A.N, 7) AS STATUS, "
    "CAST(B.M * 0.5 AS NUMERIC(15,2)) AS DISCOUNT FROM A CROSS JOIN B");
