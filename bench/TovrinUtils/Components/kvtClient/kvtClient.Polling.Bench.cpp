// The merge of a polled delta of 1,000 rows into a table of 100,000 rows with its key index: 700
// updates with two listed columns, 100 updates without a list, 100 inserts and 100 deletes.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <QHash>

#include <memory>

namespace {

// The four change counts below add up to the delta's 1,000 rows. The updates and deletes must
// together stay within kTableRows, since each takes an existing id of its own.
constexpr int kTableRows = 100'000;
constexpr int kListedUpdates = 700;
constexpr int kUnlistedUpdates = 100;
constexpr int kInserts = 100;
constexpr int kDeletes = 100;

// Fill addresses these by position, so a change of order has to be made there too.
const QStringList kColumns{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE"),
                           QStringLiteral("QTY"), QStringLiteral("NOTE"), QStringLiteral("STATUS")};

// Writes a row that depends only on its id and version: 0 for the local table, 1 for the server's
// side. Id 3 in version 1 gets PRICE 5.5, QTY 4, STATUS 1 and a null NOTE, as 3 is divisible by 3.
void Fill(TkvtDataRecord *ARecord, qint64 AId, int AVersion)
{
    ARecord->SetFieldRaw(kColumns[0], TFieldValue(AId));
    ARecord->SetFieldRaw(kColumns[1], TFieldValue(QStringLiteral("Изделие %1 / %2").arg(AId).arg(AVersion)));
    ARecord->SetFieldRaw(kColumns[2], TFieldValue(AId * 1.5 + AVersion));
    ARecord->SetFieldRaw(kColumns[3], TFieldValue(qint64(AId % 100 + AVersion)));
    ARecord->SetFieldRaw(kColumns[4], AId % 3 == 0 ? TFieldValue() : TFieldValue(QStringLiteral("примечание %1").arg(AId)));
    ARecord->SetFieldRaw(kColumns[5], TFieldValue(qint64(AVersion)));
}

std::unique_ptr<TkvtDataList> BuildLocal()
{
    auto table = std::make_unique<TkvtDataList>();
    for (const QString &column : kColumns)
        table->EnsureField(column);
    table->BeginBatchInsert();
    for (int i = 1; i <= kTableRows; ++i)
        Fill(table->AddFast(), i, 0);
    table->EndBatchInsert();
    table->CreateIndex(kColumns[0], false, kTableRows);
    table->AcceptAllChanges();
    return table;
}

// The server's rows of the changed ids and the delta naming them, spread over the table.
struct TServerSide {
    TkvtDataList Rows;
    // Points at records owned by Rows, so Rows must keep them for as long as the map is used.
    QHash<qint64, const TkvtDataRecord *> ById;
    TkvtChangeDelta Delta;

    TServerSide()
    {
        Delta.TableName = QStringLiteral("HB_GOODS");
        // Integer division gives 100,000 / 900 = 111. The ids run 1, 112, 223 and so on up to 1 +
        // 899 * 111 = 99,790, so they are distinct and all exist in the local table.
        constexpr int stride = kTableRows / (kListedUpdates + kUnlistedUpdates + kDeletes);
        qint64 id = 1;
        // Adds one change to the delta and, unless it is a delete, the server's row for it.
        auto add = [&](qint64 AId, TkvtChangeType AType, QStringList AFields) {
            if (AType != TkvtChangeType::dctDelete) {
                TkvtDataRecord *row = Rows.Add();
                Fill(row, AId, 1);
                ById.insert(AId, row);
            }
            Delta.Items.append(TkvtChangeItem{AId, AType, std::move(AFields)});
        };
        // id carries on through the three loops: unlisted updates start at 77,701 and deletes at
        // 88,801.
        for (int i = 0; i < kListedUpdates; ++i, id += stride)
            add(id, TkvtChangeType::dctUpdate, {QStringLiteral("NAME"), QStringLiteral("PRICE")});
        for (int i = 0; i < kUnlistedUpdates; ++i, id += stride)
            add(id, TkvtChangeType::dctUpdate, {});
        for (int i = 0; i < kDeletes; ++i, id += stride)
            add(id, TkvtChangeType::dctDelete, {});
        // Ids from 100,001 on lie beyond the local table, so these are new to it.
        for (int i = 0; i < kInserts; ++i)
            add(kTableRows + 1 + i, TkvtChangeType::dctInsert, {});
    }
};

void BM_DeltaMerge_Ours(benchmark::State &state)
{
    const TServerSide server;
    // Gives a null pointer for an id without a server row, such as a deleted one.
    const TkvtDeltaRecordSource source = [&](qint64 AId) { return server.ById.value(AId); };
    for (auto _ : state) {
        // The merge alters the table, so each iteration needs a fresh one, built off the clock.
        state.PauseTiming();
        std::unique_ptr<TkvtDataList> table = BuildLocal();
        state.ResumeTiming();
        ApplyDeltaToList(table.get(), server.Delta, QStringLiteral("ID"), source);
        // Checking and freeing the table stay untimed as well. The clock is started again
        // afterwards because the loop expects it to be running at the end of an iteration.
        state.PauseTiming();
        if (table->Count() != kTableRows - kDeletes + kInserts) {
            state.SkipWithError("the merge lost rows");
            break;
        }
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeltaMerge_Ours)->Unit(benchmark::kMillisecond);
VELMORA_BENCH_COMPARE("delta_merge", "BM_DeltaMerge_Ours", "", "");

} // namespace
