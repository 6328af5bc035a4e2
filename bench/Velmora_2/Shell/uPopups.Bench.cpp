/*
 * Times one popup preparation plus one offscreen paint per iteration, over synthetic lists that
 * are built once before the timed loop. The benchmark fills the global data module, puts a single
 * component behind a small popup host, then calls PreparePopup on the same form again and again
 * and renders its card into an image. The generated keys link the lists to each other, so the
 * constants and the modulo formulas have to change together. Teardown runs in the reverse order of
 * setup, because the form and the host work on the lists.
 */
#include "support/BenchReport.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QStackedWidget>

#include <functional>
#include <memory>

// Opening the materials picker of a component: the storage's display flags from the device's
// bindings, the folder tree up to the roots, both grids filtered and painted. 10,000 materials in
// 2,000 folders of three levels and 50,000 bindings over 25 devices.
namespace {

constexpr int kMaterials = 10000;
constexpr int kFolders = 2000;
constexpr int kBindings = 50000;
constexpr int kDevices = 25;
constexpr int kRoots = 20;
constexpr int kSecondLevel = 200;

bool HasWidgets(benchmark::State &state)
{
    // With only a QCoreApplication the cast gives null. Creating a widget without a QApplication
    // aborts the process, so the benchmark is skipped with an error instead.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("needs a QApplication");
    return false;
}

// Rows stored as a load stores them.
void Fill(TkvtDataList *AList, int ACount, const std::function<void(TkvtDataRecord *, int)> &AFill)
{
    AList->BeginBatchInsert();
    for (int i = 0; i < ACount; ++i)
        AFill(AList->AddFast(), i);
    AList->EndBatchInsert();
}

// Answers the popup with fixed values and one real navigator, the one over the components. The
// destructor detaches that navigator, so the component list must outlive the host.
class TBenchHost final : public IPopupHost {
public:
    explicit TBenchHost(TkvtDataList *AComponents) { FComponents.SetDataList(AComponents); }
    ~TBenchHost() override { FComponents.SetDataList(nullptr); }
    THtElements GetActiveFilterElement() const override { return THtElements::hteADD_MATERIAL; }
    void SetActiveFilterElement(THtElements) override {}
    Rtl::TDateTime GetStartPeriod() const override { return {}; }
    Rtl::TDateTime GetEndPeriod() const override { return {}; }
    void SetStartPeriod(Rtl::TDateTime) override {}
    void SetEndPeriod(Rtl::TDateTime) override {}
    quint8 GetOrderListMode() const override { return 1; }
    qint64 GetCurOrderID() const override { return 0; }
    TkvtDataRecord *GetCurrentOrderRecord() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdComp() const override { return &FComponents; }
    TkvtDataNavigator *GetNavProd() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return nullptr; }

private:
    // Mutable because the const getter GetNavProdComp hands out a non-const pointer to it.
    mutable TkvtDataNavigator FComponents;
};

void BM_MaterialsPickerOpen(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    gPrimary = TgPrimary();
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    Fill(DMM->kvtHB_STORAGE_FO, kFolders, [](TkvtDataRecord *ARow, int AIndex) {
        // Indexes 0 to 19 are roots with parent 0, 20 to 199 hang under IDs 1 to 20, and the rest
        // under IDs 21 to 200. Index 200, for example, gets parent 21 + 200 % 180 = 41.
        const int parent = AIndex < kRoots ? 0 : AIndex < kSecondLevel ? 1 + AIndex % kRoots : 1 + kRoots + AIndex % (kSecondLevel - kRoots);
        ARow->LoadField(QStringLiteral("ID"), TFieldValue(AIndex + 1));
        ARow->LoadField(QStringLiteral("PARENT_ID"), TFieldValue(parent));
        ARow->LoadField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Папка %1").arg(AIndex + 1)));
        ARow->LoadField(QStringLiteral("DELETED"), TFieldValue(AIndex % 97 == 0));
    });
    Fill(DMM->kvtHB_STORAGE, kMaterials, [](TkvtDataRecord *ARow, int AIndex) {
        ARow->LoadField(QStringLiteral("ID"), TFieldValue(AIndex + 1));
        // Puts materials only in third-level folders, IDs 201 to 2000, so reaching a root takes
        // two steps up from the material's folder.
        ARow->LoadField(QStringLiteral("PARENT_ID"), TFieldValue(kSecondLevel + 1 + AIndex % (kFolders - kSecondLevel)));
        ARow->LoadField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Бумага мелованная %1 г/м²").arg(AIndex)));
        ARow->LoadField(QStringLiteral("DELETED"), TFieldValue(AIndex % 50 == 0));
        ARow->LoadField(QStringLiteral("FSHOW"), TFieldValue(true));
    });
    Fill(DMM->kvtHB_COMMON_BIND, kBindings, [](TkvtDataRecord *ARow, int AIndex) {
        ARow->LoadField(QStringLiteral("ID"), TFieldValue(AIndex + 1));
        ARow->LoadField(QStringLiteral("EXTERNAL_PAR_ID"), TFieldValue(1 + AIndex % kDevices));
        ARow->LoadField(QStringLiteral("TABLE_ID"), TFieldValue(AIndex % 10 == 0 ? 1 : 2));
        // Device 3 owns indexes 25k + 2, which makes 2,000 rows. For k = 1 the material is 1 +
        // (7919 + 26) % 10000 = 7946. Since 7919 shares no factor with 10000, the rows of one
        // device name different materials.
        ARow->LoadField(QStringLiteral("ST_ITEM_PAR_ID"), TFieldValue(1 + (AIndex / kDevices * 7919 + AIndex % kDevices * 13) % kMaterials));
    });
    TkvtDataList components;
    Fill(&components, 1, [](TkvtDataRecord *ARow, int) {
        ARow->LoadField(QStringLiteral("ID"), TFieldValue(1));
        // Selects the device whose 2,000 bindings are used. Its indexes end in 2 or 7, so all of
        // these rows have TABLE_ID 2.
        ARow->LoadField(QStringLiteral("DEVICE_ID"), TFieldValue(3));
    });
    {
        // The inner scope destroys the form and then the host while the component list and DMM
        // still exist.
        TBenchHost host(&components);
        host.GetNavProdComp()->First();
        TfrmPopups form;
        form.resize(750, 450);
        form.show();
        QImage frame(form.size(), QImage::Format_ARGB32_Premultiplied);
        for (auto _ : state) {
            form.PreparePopup(&host, form.crdTREE_AND_LISTBOX, DMM->kvtHB_STORAGE, 0);
            form.crdTREE_AND_LISTBOX->render(&frame);
        }
        // Read after the last iteration; a value of 0 would show that the timed work ran on an
        // empty tree.
        state.counters["folders"] = double(form.kvtVIRT_HB_STORAGE_FO()->Count());
    }
    DMM = nullptr;
    dmm.reset();
    gPrimary = TgPrimary();
}

} // namespace

BENCHMARK(BM_MaterialsPickerOpen)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("materials_picker_open", "BM_MaterialsPickerOpen", "", "", bench::Unit::Milliseconds);
