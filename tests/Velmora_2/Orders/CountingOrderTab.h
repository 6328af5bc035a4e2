/*
 * Wraps a real order frame so that a test can hand it to code expecting the order tab's interface,
 * then read how often that code recalculated or saved. Calls pass to the frame, which holds the
 * state, except that busy marks are dropped and a save is only counted. Only calls that come
 * through the wrapper are counted; what the frame calls on itself goes past it. The frame must
 * outlive the wrapper, which keeps a reference and owns nothing.
 */
#pragma once

#include "Velmora_2/Orders/uORDER.h"

namespace OrdersTest {

// The data model's view of the frame, counting the recalculations (each suspends the lists'
// events once) and the saves the Save command starts.
class TCountingTab final : public IFrORDER {
public:
    // Binds to an existing frame without taking it over; explicit keeps a frame from being
    // converted to a counting tab silently.
    explicit TCountingTab(TFrORDER &AFrame) : F(AFrame) {}

    TkvtDataList *kvtWO_ORDERS() const override { return F.kvtWO_ORDERS(); }
    TkvtDataList *kvtWO_PROD() const override { return F.kvtWO_PROD(); }
    TkvtDataList *kvtWO_PROD_FORM() const override { return F.kvtWO_PROD_FORM(); }
    TkvtDataList *kvtWO_PROD_COMP() const override { return F.kvtWO_PROD_COMP(); }
    TkvtDataList *kvtWO_PROD_COMP_MAT() const override { return F.kvtWO_PROD_COMP_MAT(); }
    TkvtDataList *kvtWO_PROD_COMP_PREPR() const override { return F.kvtWO_PROD_COMP_PREPR(); }
    TkvtDataList *kvtWO_PROD_COMP_POSTP() const override { return F.kvtWO_PROD_COMP_POSTP(); }
    TkvtDataList *kvtWO_PROD_COMP_SUBCO() const override { return F.kvtWO_PROD_COMP_SUBCO(); }
    TkvtDataList *kvtWO_MESSAGES() const override { return F.kvtWO_MESSAGES(); }
    TkvtDataList *kvtWO_PAYMENTS() const override { return F.kvtWO_PAYMENTS(); }
    qint64 CurOrderID() const override { return F.CurOrderID(); }
    // Counts the call and still forwards it, so that the matching resume finds a suspension to
    // undo. Nested calls count separately: two suspends before the first resume add 2 to Recalcs.
    void WO_SuspendEvents() override
    {
        ++Recalcs;
        F.WO_SuspendEvents();
    }
    void WO_ResumeEvents() override { F.WO_ResumeEvents(); }
    // Both busy calls end here, so the frame's own busy handling does not run for them.
    void BeginBusy() override {}
    void EndBusy() override {}
    void RefreshOrdersGrid() override { F.RefreshOrdersGrid(); }
    TkvtVTAdapter *vtaWO_ORDERS() const override { return F.vtaWO_ORDERS(); }
    int NavLevel() const override { return F.NavLevel(); }
    Rtl::TDateTime StartOrdersPeriod() const override { return F.StartOrdersPeriod(); }
    Rtl::TDateTime EndOrdersPeriod() const override { return F.EndOrdersPeriod(); }
    int CurOrderStatusFilterID() const override { return F.CurOrderStatusFilterID(); }
    int CurPayTypeFilterId() const override { return F.CurPayTypeFilterId(); }
    int CurPaySizeFilterId() const override { return F.CurPaySizeFilterId(); }
    int CurManagerFilterId() const override { return F.CurManagerFilterId(); }
    int CurWarehouseFilterId() const override { return F.CurWarehouseFilterId(); }
    int CurTagsFilterId() const override { return F.CurTagsFilterId(); }
    QString CurOrderSearchText() const override { return F.CurOrderSearchText(); }
    bool FDataLoaded() const override { return F.FDataLoaded(); }
    void SetFDataLoaded(bool AValue) override { F.SetFDataLoaded(AValue); }
    qint64 FPendingCustomerNegID() const override { return F.FPendingCustomerNegID(); }
    void SetFPendingCustomerNegID(qint64 AValue) override { F.SetFPendingCustomerNegID(AValue); }
    qint64 FPendingContactNegID() const override { return F.FPendingContactNegID(); }
    void SetFPendingContactNegID(qint64 AValue) override { F.SetFPendingContactNegID(AValue); }
    TkvtLookupComboBox *cbbCUSTOMER() const override { return F.cbbCUSTOMER(); }
    TkvtLookupComboBox *cbbCONTACT() const override { return F.cbbCONTACT(); }
    TkvtDataNavigator *dnavWO_PROD_COMP() const override { return F.dnavWO_PROD_COMP(); }
    QWidget *paITEM_PARAMS() const override { return F.paITEM_PARAMS(); }
    Html::THtmlPanel *hlvORD_ITEMS() const override { return F.hlvORD_ITEMS(); }
    int SelectedItemCount() const override { return F.SelectedItemCount(); }
    void UpdateOrderCard() override { F.UpdateOrderCard(); }
    void UpdateItemCard() override { F.UpdateItemCard(); }
    void UpdateOrderItemsAndCard() override { F.UpdateOrderItemsAndCard(); }
    void CommitPendingEdits() override { F.CommitPendingEdits(); }
    bool HasWOChanges() const override { return F.HasWOChanges(); }
    // Drops the completion callback: nothing is written, the callback does not run, and the
    // frame's changes stay as they were. Code that continues only from that callback goes no
    // further in a test.
    void SaveWO_Start(TWOSaveCompleteProc) override { ++Saves; }
    bool HasDirtyTables() const override { return F.HasDirtyTables(); }
    void FlushDirtyTables() override { F.FlushDirtyTables(); }
    void ActivateFrameBindings() override { F.ActivateFrameBindings(); }
    void SetupDropDownBindings() override { F.SetupDropDownBindings(); }

    TFrORDER &F;
    // The counters only grow in this class. They are public, so a test can zero them between two
    // steps or compare them with an earlier reading.
    int Recalcs = 0;
    int Saves = 0;
};

} // namespace OrdersTest
