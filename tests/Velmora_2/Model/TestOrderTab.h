#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QStringList>

#include <array>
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

// An order tab with its ten lists and a record of what was asked of it.
class TTestOrderTab final : public IFrORDER {
public:
    TTestOrderTab() { Reset(); }
    // Empty lists and nothing asked yet.
    void Reset()
    {
        for (auto &list : FLists)
            list = std::make_unique<TkvtDataList>();
        OrderID = 0;
        Calls.clear();
        BusyLevel = 0;
        BusyAtRefresh = -1;
    }
    TkvtDataList *List(int AIndex) const { return FLists[size_t(AIndex)].get(); }

    qint64 OrderID = 0;
    // "suspend", "busy", "refresh", "idle", "resume" in the order asked.
    QStringList Calls;
    int BusyLevel = 0;
    // A busy level seen by the grid refresh.
    int BusyAtRefresh = -1;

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

    TkvtVTAdapter *vtaWO_ORDERS() const override { return nullptr; }
    int NavLevel() const override { return 0; }
    Rtl::TDateTime StartOrdersPeriod() const override { return {}; }
    Rtl::TDateTime EndOrdersPeriod() const override { return {}; }
    int CurOrderStatusFilterID() const override { return 0; }
    int CurPayTypeFilterId() const override { return 0; }
    int CurPaySizeFilterId() const override { return 0; }
    int CurManagerFilterId() const override { return 0; }
    int CurWarehouseFilterId() const override { return 0; }
    int CurTagsFilterId() const override { return 0; }
    QString CurOrderSearchText() const override { return {}; }
    bool FDataLoaded() const override { return true; }
    void SetFDataLoaded(bool) override {}
    qint64 FPendingCustomerNegID() const override { return 0; }
    void SetFPendingCustomerNegID(qint64) override {}
    qint64 FPendingContactNegID() const override { return 0; }
    void SetFPendingContactNegID(qint64) override {}
    TkvtLookupComboBox *cbbCUSTOMER() const override { return nullptr; }
    TkvtLookupComboBox *cbbCONTACT() const override { return nullptr; }
    TkvtDataNavigator *dnavWO_PROD_COMP() const override { return nullptr; }
    QWidget *paITEM_PARAMS() const override { return nullptr; }
    Html::THtmlPanel *hlvORD_ITEMS() const override { return nullptr; }
    void UpdateOrderCard() override {}
    void UpdateItemCard() override {}
    void UpdateOrderItemsAndCard() override {}
    void CommitPendingEdits() override {}
    bool HasWOChanges() const override { return false; }
    void SaveWO_Start(TWOSaveCompleteProc) override {}
    bool HasDirtyTables() const override { return false; }
    void FlushDirtyTables() override {}
    void ActivateFrameBindings() override {}
    void SetupDropDownBindings() override {}

private:
    std::array<std::unique_ptr<TkvtDataList>, 10> FLists;
};

// The orders workspace with one visible tab, or none.
class TTestOrders final : public IFrORDERS {
public:
    IFrORDER *Current = nullptr;

    IFrORDER *GetCurrentFrame() const override { return Current; }
    void DoCreateNewTab(QObject *, bool &) override {}
    void ShowLoadOverlay(const QString &) override {}
    void UpdateLoadOverlay(const QString &) override {}
    void HideLoadOverlay() override {}
    TkvtFormOverlay *FLoadOverlay() const override { return nullptr; }
    void WarmUpSpareFrame() override {}
    void SetActiveTabSpinnerState(TTabSpinnerState) override {}
    QList<IFrORDER *> frlWO_ORDERS() const override { return {}; }
    void HandleLoadCancel() override {}
};

} // namespace ModelTest
