// The storage section's device tree over 20,000 materials and 50,000 bindings: one click on a
// device marks the materials it may use and refilters the materials grid, on a shown frame.

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uSTORAGE.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <QStackedWidget>

#include <memory>

namespace {

constexpr int kMaterials = 20'000;
constexpr int kBindings = 50'000;
constexpr int kDevices = 40;
constexpr int kTypes = 8;

// Builds the device tree, the materials and the bindings between them, then brings the frame up in
// stages. What the benchmark later clicks on depends on all of these lists being full first.
struct TStorageBench {
    TStorageBench()
    {
        DMM = &Module;
        DMA = &Access;
        gPrimary.P = kSectionStorage;
        for (int type = 1; type <= kTypes; ++type)
            Module.kvtHB_DEVICES_FO->Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {type, QStringLiteral("Тип %1").arg(type)});
        // Devices are spread evenly, five to a type: device 1 goes under type 2, and device 8
        // under type 1.
        for (int device = 1; device <= kDevices; ++device)
            Module.kvtHB_DEVICES->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME")},
                                      {device, 1 + device % kTypes, QStringLiteral("Устройство %1").arg(device)});
        // Folder 1 is the root and folder 2 its child. All materials are put into folder 2.
        Module.kvtHB_STORAGE_FO->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME")},
                                     {1, 0, QStringLiteral("Материалы")});
        Module.kvtHB_STORAGE_FO->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME")},
                                     {2, 1, QStringLiteral("Бумага")});
        const QStringList materialFields = {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"),
                                            QStringLiteral("FIRST_PRICE"), QStringLiteral("RETAIL_MARGIN"),
                                            QStringLiteral("RET_PRICE")};
        // The retail price is the first price plus the 25 percent margin: material 100 costs 100
        // and sells at 125.
        for (int i = 1; i <= kMaterials; ++i)
            Module.kvtHB_STORAGE->Add(materialFields, {i, 2, QStringLiteral("Материал %1").arg(i), double(i % 500),
                                                       25.0, double(i % 500) * 1.25});
        const QStringList bindFields = {QStringLiteral("ID"), QStringLiteral("TABLE_ID"), QStringLiteral("ST_ITEM_PAR_ID"),
                                        QStringLiteral("EXTERNAL_PAR_ID")};
        // 7919 shares no factor with 20,000, so any 20,000 bindings in a row touch each material
        // once. Binding 1 ties material 7920 to device 2. A device gets 1,250 bindings, but they
        // repeat over only 500 different materials, which leaves the filter a small part of the
        // list. The largest product, about 396 million, still fits an int.
        for (int i = 1; i <= kBindings; ++i)
            Module.kvtHB_COMMON_BIND->Add(bindFields, {i, i % 7 == 0 ? 3 : 2, 1 + (i * 7919) % kMaterials,
                                                        1 + i % kDevices});
        for (TkvtDataList *list : {Module.kvtHB_DEVICES_FO, Module.kvtHB_DEVICES, Module.kvtHB_STORAGE_FO,
                                   Module.kvtHB_STORAGE, Module.kvtHB_COMMON_BIND})
            list->ChangeTracker().AcceptChanges();
        Frame = std::make_unique<TFrSTORAGE>();
        Frame->resize(1500, 900);
        Frame->show();
        Frame->FrINIT();
        Frame->InitDevicesTree();
        Frame->InitStorageGrid();
        // Set only after the lists are filled and both views initialised, and before the frame is
        // told it is shown.
        gPrimary.AllDataLoaded = true;
        Frame->FrSHOW();
        Frame->PageControl1->setCurrentIndex(1);
        Frame->PageControl2->setCurrentIndex(1);
    }
    ~TStorageBench()
    {
        // The frame is destroyed and its queued calls run before any global changes under them.
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        // Puts back the section and the loaded flag, which would otherwise carry over into
        // whatever uses this global next.
        gPrimary = TgPrimary();
        DMA = nullptr;
        DMM = nullptr;
    }

    TDMM Module;
    TDMA Access;
    std::unique_ptr<TFrSTORAGE> Frame;
};

void BM_StorageDeviceFilter(benchmark::State &AState)
{
    TStorageBench bench;
    // Both adapters are obtained from the frame and used only while the fixture is alive.
    TkvtVTAdapter *devices = bench.Frame->vtaHB_DEVICES_FO();
    TkvtVTAdapter *grid = bench.Frame->vtaHB_STORAGE();
    // Runs through device IDs 1 to 40 and then starts again, so consecutive passes never select
    // the same device.
    int device = 0;
    for (auto _ : AState) {
        // A different device every pass, as a user going down the tree.
        devices->SelectByID(1 + device++ % kDevices);
        // The loop makes no filter call of its own: selecting the device has to trigger the
        // filtering. Reading the row count keeps the result in use.
        benchmark::DoNotOptimize(grid->Tree()->RootNodeCount());
    }
    // Rejects both an empty grid and one still showing all 20,000 materials, since either means
    // the timing did not cover a working filter. It looks only at the state left by the last
    // selected device.
    if (grid->Tree()->RootNodeCount() == 0 || grid->Tree()->RootNodeCount() >= quint32(kMaterials))
        AState.SkipWithError("the device filter did not narrow the grid");
    AState.counters["materials_shown"] = double(grid->Tree()->RootNodeCount());
}
BENCHMARK(BM_StorageDeviceFilter)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("storage_device_filter", "BM_StorageDeviceFilter", "", "");

} // namespace
