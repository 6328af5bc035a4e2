#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// An order tab and the workspace that shows it, for the tests and benchmarks of the data model
// and the orders: ten lists built in memory, and a record of what was asked of the tab.
namespace ModelTest {

using TCells = std::vector<std::pair<const char *, TFieldValue>>;

// A row stored as a load gives it: untracked, then announced once, as a load announces it.
inline TkvtDataRecord *AddRow(TkvtDataList *AList, const TCells &ACells)
{
    AList->BeginBatchInsert();
    TkvtDataRecord *row = AList->AddFast();
    for (const auto &[name, value] : ACells)
        row->LoadField(QString::fromLatin1(name), value);
    AList->EndBatchInsert();
    return row;
}

// Every cell of every row, to tell that nothing changed.
inline QStringList Snapshot(const TkvtDataList *AList)
{
    QStringList rows;
    for (const TkvtDataRecord *row : AList->GetAll()) {
        QStringList cells;
        for (const QString &name : AList->GetAllFieldNames())
            cells << name + u'=' + row->GetField(name).AsString();
        rows << cells.join(u';');
    }
    return rows;
}

// A grid in a window of its own, bound to a list, with an ID column.
struct TTestGrid {
    explicit TTestGrid(TkvtDataList *AList)
    {
        Window.resize(600, 400);
        Tree = new TreeGrid::TVirtualTreeGrid(&Window);
        Tree->setGeometry(0, 0, 600, 400);
        Adapter.SetTree(Tree);
        Adapter.AddColumn(QStringLiteral("ID"), QStringLiteral("ID"));
        Adapter.SetDataList(AList);
    }
    ~TTestGrid() { Adapter.SetDataList(nullptr); }
    QWidget Window;
    TreeGrid::TVirtualTreeGrid *Tree = nullptr;
    TkvtVTAdapter Adapter;
};

// The documents section: a real grid per kind over the data module's lists (DMM must exist).
class TTestDocsGrids final : public IFrDOCS {
public:
    TTestDocsGrids() : Bills(DMM->kvtBK_DOCS_1_SCH), Acts(DMM->kvtBK_DOCS_2_ACT), Waybills(DMM->kvtBK_DOCS_3_NAK), Upds(DMM->kvtBK_DOCS_4_FAC) {}
    TkvtVTAdapter *vtaBK_DOCS_1_SCH() const override { return &Bills.Adapter; }
    TkvtVTAdapter *vtaBK_DOCS_2_ACT() const override { return &Acts.Adapter; }
    TkvtVTAdapter *vtaBK_DOCS_3_NAK() const override { return &Waybills.Adapter; }
    TkvtVTAdapter *vtaBK_DOCS_4_FAC() const override { return &Upds.Adapter; }
    void RefreshAllGrids() override {}
    void UpdateHtComps() override {}
    void ShowLoadOverlay(const QString &) override {}
    void HideLoadOverlay() override {}
    void UpdateDocCard(TkvtDataRecord *) override {}
    Rtl::TDateTime StartDocsPeriod() const override { return {}; }
    Rtl::TDateTime EndDocsPeriod() const override { return {}; }
    int CurDocsStatusFilterID() const override { return -1; }
    int CurOurFirmFilterId() const override { return -1; }
    QString CurOrderSearchText() const override { return {}; }
    void InitDocsGrid() override {}
    void ShowKind(int) override {}

    mutable TTestGrid Bills;
    mutable TTestGrid Acts;
    mutable TTestGrid Waybills;
    mutable TTestGrid Upds;
};

// An order tab with its ten lists and a record of what was asked of it.
class TTestOrderTab : public IFrORDER {
public:
    TTestOrderTab() { Reset(); }
    // Empty lists and nothing asked yet; an attached grid shows the new orders list.
    void Reset()
    {
        if (FGrid)
            FGrid->SetDataList(nullptr);
        for (auto &list : FLists)
            list = std::make_unique<TkvtDataList>();
        OrderID = 0;
        Calls.clear();
        BusyLevel = 0;
        BusyAtRefresh = -1;
        DataLoaded = false;
        if (FGrid)
            FGrid->SetDataList(kvtWO_ORDERS());
    }
    // The orders grid vtaWO_ORDERS in a window of its own, bound to the orders list, with a column
    // per AFields.
    void AttachGrid(const QStringList &AFields = {QStringLiteral("ID")})
    {
        FWindow = std::make_unique<QWidget>();
        FWindow->resize(800, 600);
        FTree = new TreeGrid::TVirtualTreeGrid(FWindow.get());
        FTree->setGeometry(0, 0, 800, 600);
        FGrid = std::make_unique<TkvtVTAdapter>();
        FGrid->setObjectName(QStringLiteral("vtaWO_ORDERS"));
        FGrid->SetTree(FTree);
        for (const QString &field : AFields)
            FGrid->AddColumn(field, field);
        FGrid->SetUseServerPagination(true);
        FGrid->SetDataList(kvtWO_ORDERS());
    }
    TreeGrid::TVirtualTreeGrid *Tree() const { return FTree; }
    TkvtDataList *List(int AIndex) const { return FLists[size_t(AIndex)].get(); }

    qint64 OrderID = 0;
    int Level = 0;
    // "suspend", "busy", "refresh", "idle", "resume" in the order asked.
    QStringList Calls;
    int BusyLevel = 0;
    // A busy level seen by the grid refresh.
    int BusyAtRefresh = -1;
    bool DataLoaded = false;
    // What the Save command finds: work-order changes, a customer or contact waiting for its id.
    bool WOChanges = false;
    qint64 PendingCustomer = 0;
    qint64 PendingContact = 0;
    // Runs inside ActivateFrameBindings (a test makes it raise).
    std::function<void()> OnBindings;
    // The completion of the last work-order save asked for.
    TWOSaveCompleteProc WOSaveComplete;
    // The filter of a page.
    Rtl::TDateTime PeriodStart;
    Rtl::TDateTime PeriodEnd;
    int StatusFilter = 0;
    // -2 lets every order through.
    int ManagerFilter = -2;
    int PayTypeFilter = -2;
    int PaySizeFilter = -2;
    int WarehouseFilter = -2;
    int TagsFilter = -2;
    QString SearchText;
    // Entries selected in the item list.
    int SelectedItems = 0;
    // The component navigator and the item card; none unless a test gives them.
    TkvtDataNavigator *CompNavigator = nullptr;
    QWidget *ItemCard = nullptr;

    TkvtDataList *kvtWO_ORDERS() const override { return List(0); }
    TkvtDataList *kvtWO_PROD() const override { return List(1); }
    TkvtDataList *kvtWO_PROD_FORM() const override { return List(2); }
    TkvtDataList *kvtWO_PROD_COMP() const override { return List(3); }
    TkvtDataList *kvtWO_PROD_COMP_MAT() const override { return List(4); }
    TkvtDataList *kvtWO_PROD_COMP_PREPR() const override { return List(5); }
    TkvtDataList *kvtWO_PROD_COMP_POSTP() const override { return List(6); }
    TkvtDataList *kvtWO_PROD_COMP_SUBCO() const override { return List(7); }
    TkvtDataList *kvtWO_MESSAGES() const override { return List(8); }
    TkvtDataList *kvtWO_PAYMENTS() const override { return List(9); }
    qint64 CurOrderID() const override { return OrderID; }
    void WO_SuspendEvents() override
    {
        Calls << QStringLiteral("suspend");
        for (auto &list : FLists)
            list->SuspendEvents();
    }
    void WO_ResumeEvents() override
    {
        Calls << QStringLiteral("resume");
        for (auto &list : FLists)
            list->ResumeEvents();
    }
    void BeginBusy() override
    {
        Calls << QStringLiteral("busy");
        ++BusyLevel;
    }
    void EndBusy() override
    {
        Calls << QStringLiteral("idle");
        --BusyLevel;
    }
    void RefreshOrdersGrid() override
    {
        Calls << QStringLiteral("refresh");
        BusyAtRefresh = BusyLevel;
    }

    TkvtVTAdapter *vtaWO_ORDERS() const override { return FGrid.get(); }
    int NavLevel() const override { return Level; }
    Rtl::TDateTime StartOrdersPeriod() const override { return PeriodStart; }
    Rtl::TDateTime EndOrdersPeriod() const override { return PeriodEnd; }
    int CurOrderStatusFilterID() const override { return StatusFilter; }
    int CurPayTypeFilterId() const override { return PayTypeFilter; }
    int CurPaySizeFilterId() const override { return PaySizeFilter; }
    int CurManagerFilterId() const override { return ManagerFilter; }
    int CurWarehouseFilterId() const override { return WarehouseFilter; }
    int CurTagsFilterId() const override { return TagsFilter; }
    QString CurOrderSearchText() const override { return SearchText; }
    bool FDataLoaded() const override { return DataLoaded; }
    void SetFDataLoaded(bool AValue) override { DataLoaded = AValue; }
    qint64 FPendingCustomerNegID() const override { return PendingCustomer; }
    void SetFPendingCustomerNegID(qint64 AValue) override { PendingCustomer = AValue; }
    qint64 FPendingContactNegID() const override { return PendingContact; }
    void SetFPendingContactNegID(qint64 AValue) override { PendingContact = AValue; }
    TkvtLookupComboBox *cbbCUSTOMER() const override { return nullptr; }
    TkvtLookupComboBox *cbbCONTACT() const override { return nullptr; }
    TkvtDataNavigator *dnavWO_PROD_COMP() const override { return CompNavigator; }
    QWidget *paITEM_PARAMS() const override { return ItemCard; }
    Html::THtmlPanel *hlvORD_ITEMS() const override { return nullptr; }
    int SelectedItemCount() const override { return SelectedItems; }
    void UpdateOrderCard() override { Calls << QStringLiteral("order card"); }
    void UpdateItemCard() override {}
    void UpdateOrderItemsAndCard() override {}
    void CommitPendingEdits() override {}
    bool HasWOChanges() const override { return WOChanges; }
    void SaveWO_Start(TWOSaveCompleteProc AOnComplete) override
    {
        Calls << QStringLiteral("save wo");
        WOSaveComplete = std::move(AOnComplete);
    }
    bool HasDirtyTables() const override { return false; }
    void FlushDirtyTables() override {}
    void ActivateFrameBindings() override
    {
        Calls << QStringLiteral("bindings");
        if (OnBindings)
            OnBindings();
    }
    void SetupDropDownBindings() override { Calls << QStringLiteral("drop-downs"); }

private:
    std::array<std::unique_ptr<TkvtDataList>, 10> FLists;
    // The window owns the tree; the adapter lets go of it first.
    std::unique_ptr<QWidget> FWindow;
    TreeGrid::TVirtualTreeGrid *FTree = nullptr;
    std::unique_ptr<TkvtVTAdapter> FGrid;
};

// The orders workspace with one visible tab, or none, further open tabs, its load overlay and a
// record of what was asked of it.
class TTestOrders final : public IFrORDERS {
public:
    IFrORDER *Current = nullptr;
    // Open tabs besides Current.
    QList<IFrORDER *> Others;
    // "overlay <caption>", "overlay caption <caption>", "hide overlay", "spinner on", "spinner off".
    QStringList Calls;
    TkvtFormOverlay Overlay;
    // Run by HandleLoadCancel, as the workspace asks the data module to cancel.
    std::function<void()> OnCancel;

    IFrORDER *GetCurrentFrame() const override { return Current; }
    void DoCreateNewTab(QObject *, bool &) override {}
    void ShowLoadOverlay(const QString &ACaption) override { Calls << QStringLiteral("overlay ") + ACaption; }
    void UpdateLoadOverlay(const QString &ACaption) override { Calls << QStringLiteral("overlay caption ") + ACaption; }
    void HideLoadOverlay() override { Calls << QStringLiteral("hide overlay"); }
    TkvtFormOverlay *FLoadOverlay() const override { return const_cast<TkvtFormOverlay *>(&Overlay); }
    void WarmUpSpareFrame() override {}
    void SetActiveTabSpinnerState(TTabSpinnerState AState) override
    {
        Calls << (AState == TTabSpinnerState::tssNone ? QStringLiteral("spinner off") : QStringLiteral("spinner on"));
    }
    QList<IFrORDER *> frlWO_ORDERS() const override
    {
        QList<IFrORDER *> tabs;
        if (Current)
            tabs << Current;
        return tabs + Others;
    }
    void HandleLoadCancel() override
    {
        if (OnCancel)
            OnCancel();
    }
};

// The tasks section: the order tab's ten lists, a task list, its tasks and tools panels, and a
// record of the saves asked of it and of the commands run on its tools panel.
class TTestTasks final : public IFrTASKS {
public:
    TkvtDataList *FindList(const QString &AName) const override { return FLists.FindList(AName); }
    bool HasWOChanges() const override { return WOChanges; }
    void SaveWO_Start(TWOSaveCompleteProc AOnComplete) override
    {
        ++Saves;
        Complete = std::move(AOnComplete);
    }
    bool HasDirtyTables() const override { return false; }
    void FlushDirtyTables() override {}
    TkvtVTAdapter *vtaTASKS() const override { return nullptr; }
    qint64 CurItemID() const override { return 0; }
    void SetCurItemID(qint64) override {}
    Html::THtmlPanel *paISP_TASKS() const override { return &TasksPanel; }
    Html::THtmlPanel *paISP_TASKS_TOOLS() const override { return &ToolsPanel; }
    // "<element id> <button> <modifiers>".
    void paISP_TASKS_TOOLSElementClickEx(Html::THtmlElement *AElement, Qt::MouseButton AButton,
                                         Qt::KeyboardModifiers AShift) override
    {
        Clicks << QStringLiteral("%1 %2 %3").arg(AElement->Id()).arg(int(AButton)).arg(int(AShift));
    }
    ITasksManager *TasksManager() const override { return nullptr; }

    TTestOrderTab FLists;
    TkvtDataList Tasks;
    mutable Html::THtmlPanel TasksPanel;
    mutable Html::THtmlPanel ToolsPanel;
    bool WOChanges = false;
    int Saves = 0;
    TWOSaveCompleteProc Complete;
    QStringList Clicks;
};

} // namespace ModelTest
