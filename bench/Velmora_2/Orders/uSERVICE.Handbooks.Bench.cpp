// pricelist_open_10k: the digital price list of 10,000 rows opened from the handbooks menu — its
// columns made anew, the grid filled from the list, the first row selected into its card.
// templates_tree_2k: the template tree of 2,000 templates in 100 folders refreshed from its lists.

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kPriceRows = 10000;
constexpr int kFolders = 100;
constexpr int kTemplates = 2000;

// Appends ACount rows and hands each to ARow with its number, counted from 1 and not from 0, so
// the number can serve as an ID. One batch encloses all the inserts of a list.
void Fill(TkvtDataList *AList, int ACount, const std::function<void(TkvtDataRecord *, int)> &ARow)
{
    AList->BeginBatchInsert();
    for (int i = 1; i <= ACount; ++i)
        ARow(AList->AddFast(), i);
    AList->EndBatchInsert();
}

// The lists are filled in memory, with no data server and no login, so Start has no failing step
// and Error stays empty.
struct THandbooksBench {
    bool Start()
    {
        DMM = &Module;
        Module.USER_ROLE_ID = 0;
        Fill(Module.kvtHB_DEVICES, 20, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("ID"), TFieldValue(AId));
            ARow->LoadField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Устройство %1").arg(AId)));
            ARow->LoadField(QStringLiteral("DELETED"), TFieldValue(false));
        });
        Fill(Module.kvtHB_PRICE_1_DIGITAL, kPriceRows, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("ID"), TFieldValue(AId));
            // Spreads the rows evenly over the device IDs 1 to 20 filled above, 500 rows each: row
            // 19 goes to device 20, row 20 to device 1.
            ARow->LoadField(QStringLiteral("DEVICE_PAR_ID"), TFieldValue(AId % 20 + 1));
            // Since 20 divides 500, one device meets only 25 different LISTING values, each in 20
            // rows: rows 1, 501 and 1001 all have device 2 and LISTING 1.
            ARow->LoadField(QStringLiteral("LISTING"), TFieldValue(AId % 500));
            ARow->LoadField(QStringLiteral("FIRST_PRICE"), TFieldValue(10.0 + AId % 97));
            ARow->LoadField(QStringLiteral("RETAIL_MARGIN"), TFieldValue(25.0));
            // Repeats the FIRST_PRICE expression with the 25 percent margin added, so the three
            // price fields agree: row 1 has 11.00 and 13.75. A change to one of them has to be
            // made in the others too.
            ARow->LoadField(QStringLiteral("RET_PRICE"), TFieldValue((10.0 + AId % 97) * 1.25));
            ARow->LoadField(QStringLiteral("RET_PRICE_DSIDE"), TFieldValue(1.5));
            ARow->LoadField(QStringLiteral("DELETED"), TFieldValue(false));
        });
        Fill(Module.kvtHB_PRODUCTION_FO, kFolders, [](TkvtDataRecord *ARow, int AId) {
            ARow->LoadField(QStringLiteral("ID"), TFieldValue(AId));
            ARow->LoadField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Папка %1").arg(AId)));
            ARow->LoadField(QStringLiteral("TYPE_ID"), TFieldValue(1));
            ARow->LoadField(QStringLiteral("DELETED"), TFieldValue(false));
        });
        Fill(Module.kvtHB_PRODUCTION, kTemplates, [](TkvtDataRecord *ARow, int AId) {
            // The offset gives templates the IDs 1001 to 3000, apart from the folder IDs 1 to 100,
            // as both kinds of row are shown in one tree.
            ARow->LoadField(QStringLiteral("ID"), TFieldValue(1000 + AId));
            // Gives each folder 20 templates: template 99 goes to folder 100, template 100 to
            // folder 1.
            ARow->LoadField(QStringLiteral("PARENT_ID"), TFieldValue(AId % kFolders + 1));
            ARow->LoadField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Шаблон %1").arg(AId)));
            ARow->LoadField(QStringLiteral("DELETED"), TFieldValue(false));
        });
        gPrimary.P = kSectionService;
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->FrSHOW();
        return true;
    }
    ~THandbooksBench()
    {
        // The frame is destroyed while DMM still points to the module; calls left in the queue run
        // before the global is cleared.
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        DMM = nullptr;
    }

    QString Error;
    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
};

// Calls the frame's click handler directly with the element found by its ID, so no mouse event or
// hit test is part of the time. ATop chooses the handler and has to match APanel: true with paTOP,
// false with paHANDBOOKS.
void Click(TFrSERVICE *AFrame, Html::THtmlPanel *APanel, const char *AId, bool ATop)
{
    const Html::THtmlElement element = APanel->ElementById(QLatin1String(AId));
    if (ATop)
        AFrame->paTOPElementClickEx(element, Qt::LeftButton, {});
    else
        AFrame->paHANDBOOKSElementClickEx(element, Qt::LeftButton, {});
}

void BM_PricelistOpen10k(benchmark::State &AState)
{
    THandbooksBench *bench = BenchSupport::SharedFixture<THandbooksBench>(AState);
    if (!bench)
        return;
    TFrSERVICE *frame = bench->Frame.get();
    // The handbooks section is opened once, untimed; the loop then times just the click on the
    // price list.
    Click(frame, frame->paTOP, "hteHANDBOOKS", true);
    for (auto _ : AState)
        Click(frame, frame->paHANDBOOKS, "hteHANDBOOK_9", false);
    // Checked after the loop, so the count belongs to the last opening; a list shown in part would
    // otherwise pass as a fast one.
    if (frame->vtaHANDBOOKS->Tree()->RootNodeCount() != kPriceRows)
        AState.SkipWithError("the price list shows another number of rows");
}
BENCHMARK(BM_PricelistOpen10k)->Unit(benchmark::kMillisecond);

void BM_TemplatesTree2k(benchmark::State &AState)
{
    THandbooksBench *bench = BenchSupport::SharedFixture<THandbooksBench>(AState);
    if (!bench)
        return;
    TFrSERVICE *frame = bench->Frame.get();
    // Opens the templates section before the adapter is taken and timed.
    Click(frame, frame->paTOP, "hteTEMPLATES", true);
    TkvtVTAdapter *tree = frame->vtaHB_PRODUCTION();
    for (auto _ : AState)
        tree->RefreshTree();
    // Only folders are root nodes, the templates hang below them, so the expected count is 100 and
    // not 2,100.
    if (tree->Tree()->RootNodeCount() != kFolders)
        AState.SkipWithError("the template tree shows another number of folders");
}
BENCHMARK(BM_TemplatesTree2k)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("pricelist_open_10k", "BM_PricelistOpen10k", "", "");
VELMORA_BENCH_COMPARE("templates_tree_2k", "BM_TemplatesTree2k", "", "");

} // namespace
