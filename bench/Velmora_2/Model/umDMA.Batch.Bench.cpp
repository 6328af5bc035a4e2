// The batch save:
// - batch_text_200: the batch text of a new order of 200 items (about 2,000 rows over eight
//   lists), against the table services' SQL generator writing the same rows' INSERT statements;
// - batch_reply_apply: an answer of 1,000 id pairs applied to lists of 100,000 rows;
// - hierarchy_save: 1,000 new template rows saved through SP_WO_BATCH_SAVE, against the polling
//   save chain saving the same rows to the same data server (started here with the demo shop).

#include "Velmora_2/Model/umDMA.Batch.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kItems = 200;
constexpr int kReplyPairs = 1000;
constexpr int kReplyRows = 100'000;
constexpr int kHierarchyRows = 1000;
constexpr int kSaveLimitMs = 60000;

// A new row: ID, PARENT_ID and ten cells of every kind the order tables hold.
void NewRow(TkvtDataList &AList, qint64 AID, qint64 AParentID, int ASeed)
{
    // The cells are written with SetField, not LoadField, so they count as changes still to be
    // saved. ASeed varies the contents, and equal arguments give equal rows.
    TkvtDataRecord *row = AList.Add();
    row->SetField(QStringLiteral("ID"), TFieldValue(AID));
    row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
    row->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Буклет А4; 4+4 | тираж %1").arg(ASeed)));
    // The line break inside the text tests the format: BM_BatchText200_Ours expects one line per
    // row, so a break within a cell must not start a new line. NAME likewise carries a semicolon
    // and a bar.
    row->SetField(QStringLiteral("COMMENT"), TFieldValue(QStringLiteral("Согласовать макет\r\nс заказчиком #%1").arg(ASeed)));
    row->SetField(QStringLiteral("QUANTITY"), TFieldValue(qint64(100 + ASeed)));
    row->SetField(QStringLiteral("ITEM_PRICE"), TFieldValue(12.5 + ASeed / 7.0));
    row->SetField(QStringLiteral("TOTAL_COST"), TFieldValue(1250.75 * (ASeed % 13 + 1)));
    row->SetField(QStringLiteral("ACTIVE_FL"), TFieldValue(ASeed % 3 != 0));
    // One minute later per seed, since 1/1440 of a day is a minute; the .5 starts at noon.
    row->SetField(QStringLiteral("ADDED"), TFieldValue(Rtl::TDateTime(46000.5 + ASeed / 1440.0)));
    row->SetField(QStringLiteral("INTERNAL_INDEX"), TFieldValue(qint64(ASeed % 10)));
    row->SetField(QStringLiteral("VENDOR_CODE"), TFieldValue(QStringLiteral("A-%1").arg(ASeed)));
    // An empty value, so that the writers also meet a cell without contents.
    row->SetField(QStringLiteral("NOTES"), TFieldValue());
}

// The eight lists of a new order of kItems items: order, items, formats, components (two per
// item), materials, pre-press (two per item), post-press and sub-contracting.
struct TNewOrder {
    // Defs is built from the addresses of these lists, so a copied or moved TNewOrder would hold
    // definitions that still point into the old object.
    std::array<TkvtDataList, 8> Lists;
    std::vector<TBatchTableDef> Defs;
    int Rows = 0;

    TNewOrder()
    {
        // The position of a name is the list index that add() takes below, so the two must stay in
        // step. Parents come before their children: items (1) before components (3), components
        // before materials (4) and pre-press (5).
        static const char *const tables[] = {"WO_ORDERS", "WO_PRODUCTION", "WO_PRODUCTION_FORM", "WO_PRODUCTION_COMP",
                                             "WO_PRODUCTION_COMP_MAT", "WO_PRODUCTION_COMP_PREPR",
                                             "WO_PRODUCTION_COMP_POSTP", "WO_PRODUCTION_COMP_SUBCO"};
        qint64 id = 0;
        int seed = 0;
        // Adds a row under the next temporary id and returns that id, so the caller can use it as
        // the parent of further rows. The ids run downwards through all eight lists together:
        // order -1, first item -2, its format -3, its first component -4, and the second item -12.
        auto add = [&](int AList, qint64 AParent) {
            NewRow(Lists[AList], --id, AParent, ++seed);
            ++Rows;
            return id;
        };
        const qint64 order = add(0, 0);
        // Each item makes 10 rows: itself, a format, two components with a material and a
        // pre-press row each, a post-press and a sub-contracting row. With the order that is 200 *
        // 10 + 1 = 2001.
        for (int i = 0; i < kItems; ++i) {
            const qint64 item = add(1, order);
            add(2, item);
            for (int c = 0; c < 2; ++c) {
                const qint64 comp = add(3, item);
                add(4, comp);
                add(5, comp);
            }
            add(6, item);
            add(7, item);
        }
        for (size_t i = 0; i < Lists.size(); ++i)
            Defs.push_back(MakeBatchDef(&Lists[i], QString::fromLatin1(tables[i])));
    }
};

void BM_BatchText200_Ours(benchmark::State &AState)
{
    // Static, because the library may call this function several times while it looks for an
    // iteration count; the order is then built only once.
    static TNewOrder order;
    const TBatchText check = BuildBatchText(order.Defs);
    // Checked once before the clock starts: the text must have one line for each of the 2001 rows.
    if (check.LineCount() != order.Rows) {
        std::fprintf(stderr, "batch_text_200: %d lines for %d rows\n", check.LineCount(), order.Rows);
        std::abort();
    }
    for (auto _ : AState) {
        TBatchText text = BuildBatchText(order.Defs);
        benchmark::DoNotOptimize(text.Text().data());
    }
    AState.counters["rows"] = order.Rows;
}
BENCHMARK(BM_BatchText200_Ours)->Unit(benchmark::kMillisecond);

void BM_BatchText200_SqlGen(benchmark::State &AState)
{
    // An order of its own, but equal to the one in BM_BatchText200_Ours, since the constructor
    // uses fixed seeds.
    static TNewOrder order;
    std::vector<std::unique_ptr<TkvtDataListSQL>> generators;
    for (const TBatchTableDef &def : order.Defs) {
        // The generators are set up before the loop, so only the writing of the statements is
        // timed.
        auto sql = std::make_unique<TkvtDataListSQL>(def.DataList);
        sql->SetTableName(def.SQLTableName);
        sql->SetKeyField(QStringLiteral("ID"));
        sql->SetSQLDialect(TSQLDialect::sdFirebird);
        generators.push_back(std::move(sql));
    }
    for (auto _ : AState) {
        qsizetype statements = 0;
        for (const auto &sql : generators)
            statements += sql->GenerateInsertsSQL().size();
        benchmark::DoNotOptimize(statements);
    }
}
BENCHMARK(BM_BatchText200_SqlGen)->Unit(benchmark::kMillisecond);

// Two lists of kReplyRows rows together, kReplyPairs of them new (half parents, half their
// children), the batch written and its answer ready.
struct TReplyLists {
    TkvtDataList Parents;
    TkvtDataList Children;
    TBatchText Sent;
    Json::Value Reply;

    TReplyLists()
    {
        for (TkvtDataList *list : {&Parents, &Children}) {
            list->BeginBatchInsert();
            // 50,000 - 500 = 49,500 loaded rows per list with ids from 1 up; the 500 new rows
            // added to each list below bring both together to 100,000.
            for (int i = 0; i < kReplyRows / 2 - kReplyPairs / 2; ++i) {
                TkvtDataRecord *row = list->AddFast();
                row->LoadField(QStringLiteral("ID"), TFieldValue(qint64(i + 1)));
                row->LoadField(QStringLiteral("PARENT_ID"), TFieldValue(qint64(i % 97)));
                row->LoadField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Строка %1").arg(i)));
            }
            list->EndBatchInsert();
        }
        QStringList pairs;
        for (int i = 0; i < kReplyPairs / 2; ++i) {
            // Parents take -1 to -500 and children -100000 to -100499, so the temporary ids of the
            // two lists never meet in the one id map. Child i names parent i by its temporary id.
            NewRow(Parents, -1 - i, 0, i);
            NewRow(Children, -100000 - i, -1 - i, i);
            // For i = 0 the pairs are -1=900000 and -100000=800000. The new ids lie far above the
            // loaded ones, which end at 49,500, so no row takes an id already in use.
            pairs << QStringLiteral("%1=%2").arg(-1 - i).arg(900000 + i) << QStringLiteral("%1=%2").arg(-100000 - i).arg(800000 + i);
        }
        // Must come after the new rows are added, as it is their batch that the answer belongs to.
        // ApplyBatchReply gets this text and not the lists, so the lists have to live as long as
        // it is used.
        Sent = BuildBatchText({MakeBatchDef(&Parents, QStringLiteral("HB_ADDWORKS_FOLDERS")),
                               MakeBatchDef(&Children, QStringLiteral("HB_ADDWORKS"))});
        // Imitates the server's answer: one row whose O_RESULT holds the status, the number of
        // pairs and, after the last bar, the 1,000 pairs joined by semicolons.
        Reply = Json::Parse(QStringLiteral(R"({"success":true,"data":[{"O_RESULT":"OK|%1|0|0|%2"}]})")
                                .arg(kReplyPairs)
                                .arg(pairs.join(u';'))
                                .toUtf8());
    }
};

void BM_BatchReplyApply(benchmark::State &AState)
{
    for (auto _ : AState) {
        AState.PauseTiming();
        // Applying the answer changes the lists, so each pass needs fresh ones. Building, checking
        // and freeing them all happen while the clock is stopped.
        auto lists = std::make_unique<TReplyLists>();
        AState.ResumeTiming();
        const TBatchOutcome outcome = ApplyBatchReply(&lists->Reply, QString(), lists->Sent);
        AState.PauseTiming();
        // All 1,000 ids must be in the map and the children must have nothing left to save;
        // otherwise the time would belong to an incomplete run.
        if (!outcome.Success || outcome.IdMap.size() != kReplyPairs || lists->Children.HasChanges()) {
            std::fprintf(stderr, "batch_reply_apply: %s, %lld ids\n", qPrintable(outcome.Error),
                         static_cast<long long>(outcome.IdMap.size()));
            std::abort();
        }
        lists.reset();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_BatchReplyApply)->Unit(benchmark::kMillisecond)->Iterations(5);

// The data server with the demo shop and one logged-in firm connection.
struct THierarchyBench {
    // Declared before Client, so on destruction the client goes first, while its server object
    // still exists.
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TSQLRestClient> Client;
    qint64 FolderID = 0;
    qint64 TemplateID = 0;
    QString Error;

    // Returns false with the reason in Error if the server does not start, the login fails or the
    // shop lacks a folder or a template. The two ids found here are the real parents that Fill
    // hangs its new rows on.
    bool Start()
    {
        Error = BenchServer::StartServer(Server);
        if (!Error.isEmpty())
            return false;
        Client = BenchServer::LoginAdministrator(Server);
        if (!Client) {
            Error = QStringLiteral("login failed");
            return false;
        }
        FolderID = First(QStringLiteral("SELECT FIRST 1 ID FROM HB_PRODUCTION_FOLDERS ORDER BY ID"));
        TemplateID = First(QStringLiteral("SELECT FIRST 1 ID FROM HB_PRODUCTION ORDER BY ID"));
        if (FolderID <= 0 || TemplateID <= 0) {
            Error = QStringLiteral("the demo shop has no template");
            return false;
        }
        return true;
    }
    // Returns the first cell of a one-row answer, or 0 if there is no data or another number of
    // rows; Start treats 0 as not found.
    qint64 First(const QString &ASQL) const
    {
        const Json::Value reply = Client->ExecuteSQL(ASQL);
        const Json::Value *data = reply.Find("data");
        return data && data->Count() == 1 ? data->At(0).At(0).AsInt64() : 0;
    }
    // A quarter templates in a folder, the rest components of a template, all new.
    void Fill(TkvtDataList &ATemplates, TkvtDataList &AComponents) const
    {
        // i from 0 to 249 gives templates with ids -1 to -250, the rest 750 components with ids
        // -251 to -1000. One counter serves both lists, so no temporary id occurs twice in a
        // batch.
        for (int i = 0; i < kHierarchyRows; ++i) {
            const bool product = i < kHierarchyRows / 4;
            TkvtDataRecord *row = (product ? ATemplates : AComponents).Add();
            row->SetField(QStringLiteral("ID"), TFieldValue(qint64(-1 - i)));
            row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(product ? FolderID : TemplateID));
            row->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Шаблон замера; %1").arg(i)));
        }
    }
    // ADone has to be a reference: the save's callback sets the caller's variable while events are
    // processed here, and a copy would stay false until the limit of 60 seconds. Returns whether
    // the save finished, not whether it succeeded.
    static bool Wait(const bool &ADone)
    {
        QDeadlineTimer deadline(kSaveLimitMs);
        while (!ADone && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return ADone;
    }
};

void BM_HierarchySave_Batch(benchmark::State &AState)
{
    THierarchyBench *bench = BenchSupport::SharedFixture<THierarchyBench>(AState);
    if (!bench)
        return;
    // The saver knows nothing of the connection; it hands over the batch text and a callback, and
    // this function sends the text as the single parameter of the save statement.
    TBatchSaver saver([bench](const QString &AText, TBatchSaver::TOnResult AOnResult) {
        bench->Client->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)}, std::move(AOnResult));
    });
    for (auto _ : AState) {
        AState.PauseTiming();
        TkvtDataList templates;
        TkvtDataList components;
        // New rows for each pass, since a saved list has no changes left and would give the next
        // pass nothing to do.
        bench->Fill(templates, components);
        bool done = false;
        bool success = false;
        QString error;
        AState.ResumeTiming();
        saver.Save({MakeBatchDef(&templates, QStringLiteral("HB_PRODUCTION")),
                    MakeBatchDef(&components, QStringLiteral("HB_PRODUCTION_COMP"))},
                   [&](bool ASuccess, const QString &AError, TBatchIdMap) {
                       done = true;
                       success = ASuccess;
                       error = AError;
                   });
        // Three conditions make a good pass: the callback came in time, it reported success, and
        // the components have no changes left. The first failure ends the benchmark.
        if (!THierarchyBench::Wait(done) || !success || components.HasChanges()) {
            AState.SkipWithError(("the batch did not save: " + error.toStdString()).c_str());
            return;
        }
    }
}
BENCHMARK(BM_HierarchySave_Batch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HierarchySave_Chain(benchmark::State &AState)
{
    THierarchyBench *bench = BenchSupport::SharedFixture<THierarchyBench>(AState);
    if (!bench)
        return;
    for (auto _ : AState) {
        AState.PauseTiming();
        TkvtDataList templates;
        TkvtDataList components;
        bench->Fill(templates, components);
        // The lists are declared before the polling object that gets their addresses, so they
        // outlive it on every way out of the pass. Registration is done with the clock stopped,
        // which leaves SaveAll and the wait for its callback as the measured work.
        TkvtPolling polling;
        polling.SetupProvider(std::make_shared<TkvtSQLTransportAdapter>(bench->Client.get()));
        polling.RegisterTable(QStringLiteral("HB_PRODUCTION"), QStringLiteral("HB_PRODUCTION"), QStringLiteral("ID"),
                              &templates, 10);
        polling.RegisterTable(QStringLiteral("HB_PRODUCTION_COMP"), QStringLiteral("HB_PRODUCTION_COMP"),
                              QStringLiteral("ID"), &components, 20);
        polling.SetEnabled(false);
        bool done = false;
        bool success = false;
        QString error;
        AState.ResumeTiming();
        polling.SaveAll([&](bool ASuccess, const QString &AError) {
            done = true;
            success = ASuccess;
            error = AError;
        });
        if (!THierarchyBench::Wait(done) || !success || components.HasChanges()) {
            AState.SkipWithError(("the chain did not save: " + error.toStdString()).c_str());
            return;
        }
        AState.PauseTiming();
        polling.UnregisterAll();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_HierarchySave_Chain)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VELMORA_BENCH_COMPARE("batch_text_200", "BM_BatchText200_Ours", "sqlgen", "BM_BatchText200_SqlGen");
// The library appends "/iterations:5" to the name of a benchmark with a fixed iteration count, so
// the names here must carry it and change together with Iterations(5). The batch text pair sets no
// count and goes by its plain names.
VELMORA_BENCH_COMPARE("batch_reply_apply", "BM_BatchReplyApply/iterations:5", "", "");
VELMORA_BENCH_COMPARE("hierarchy_save", "BM_HierarchySave_Batch/iterations:5", "savechain",
                      "BM_HierarchySave_Chain/iterations:5");
