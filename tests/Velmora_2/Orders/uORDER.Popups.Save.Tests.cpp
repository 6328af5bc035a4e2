// Pick-list choices of the parameter page saved to the real data server: materials through the
// Save command, additional works through the tab's own save, after which the page is rebuilt.

#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

using enum THtElements;

// Builds a saved order with one item and one component, applies popup choices to that component,
// lets the saves finish, and then counts the rows on the server by SQL.
class OrderPopupSave : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = 2;
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        FFrame->SetFDataLoaded(true);
    }
    void TearDown() override
    {
        FFrame.reset();
        // Calls still queued are run until none is left, after the tab is gone and before the base
        // class tears down, so that none is carried into the next test.
        while (Threading::ProcessPendingCalls()) {
        }
        TDMAPollingTest::TearDown();
    }

    // Adds an unsaved row under a temporary ID and links it to its parent through PARENT_ID.
    // ACells is applied last, so a cell given there can replace either of those two values.
    TkvtDataRecord *NewRow(TkvtDataList *AList, qint64 AParentID, const TCells &ACells = {})
    {
        TkvtDataRecord *row = AList->Add();
        row->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
        row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
        for (const auto &[name, value] : ACells)
            row->SetField(QString::fromLatin1(name), value);
        return row;
    }
    // Reads the ID from the record on each call. Saving changes a row's ID, so a number copied
    // before the save must not be used after it.
    static qint64 ID(const TkvtDataRecord *ARow) { return ARow->GetInt64(QStringLiteral("ID"), 0); }
    // Every save that was started has ended.
    void Settle()
    {
        // The queue is emptied on each check before the flags are read, because a queued call can
        // itself belong to a save. Both the tab's save and the module's guard must be over.
        EXPECT_TRUE(PumpMainUntil([&] {
            while (Threading::ProcessPendingCalls()) {
            }
            return !FFrame->SaveRunning() && !FDMA->SaveGuardActive();
        }));
    }
    // A saved order with one item and its component, both current, the item's page shown.
    void SavedOrder()
    {
        TkvtDataRecord *order = NewRow(FFrame->kvtWO_ORDERS(), 0, {{"STATUS_ID", 2}, {"COMMENT", "popups"}});
        FFrame->SetFNewLocOrderID(ID(order));
        FFrame->SetCurOrderID(ID(order));
        // Each level takes the temporary ID of the row above it as its parent, so the order has to
        // be created first, then the item, then the component.
        FItem = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", "Баннер"}});
        FComp = NewRow(FFrame->kvtWO_PROD_COMP(), ID(FItem), {{"NAME", "Полотно"}, {"INTERNAL_INDEX", 1}});
        FFrame->SetCurItemID(ID(FItem));
        FFrame->SetCurCompID(ID(FComp));
        FDMA->DoSaveAll();
        Settle();
        // A positive ID shows that the component reached the server and received its lasting
        // number; the Locate calls below read the IDs again for the same reason.
        ASSERT_GT(ID(FComp), 0);
        ASSERT_FALSE(FFrame->HasWOChanges());
        FFrame->SetupDropDownBindings();
        ASSERT_TRUE(FFrame->dnavWO_PROD()->Locate(ID(FItem)));
        ASSERT_TRUE(FFrame->dnavWO_PROD_COMP()->Locate(ID(FComp)));
        FFrame->SetNavLevel(2);
    }
    void Choose(THtElements AElement, TkvtDataRecord *ARecord)
    {
        FFrame->SetActiveFilterElement(AElement);
        FFrame->ProcessPopupMenuCallback(ARecord);
    }
    // Counts rows under the current component. AWhere is appended as it stands, so it must begin
    // with a space and AND, as in " AND SOURCE_ID = -1".
    qint64 Count(const char *ATable, const QString &AWhere = {}) const
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PARENT_ID = ?%2").arg(QLatin1String(ATable), AWhere),
                      {Rtl::TVariant(ID(FComp))});
    }

    std::unique_ptr<TFrORDER> FFrame;
    TTestOrders FOrders;
    TkvtDataRecord *FItem = nullptr;
    TkvtDataRecord *FComp = nullptr;
};

TEST_F(OrderPopupSave, ThreeMaterials_ReachTheServer)
{
    // The assertions inside SavedOrder return only from that helper; this wrapper stops the test
    // as well when one of them fails.
    ASSERT_NO_FATAL_FAILURE(SavedOrder());
    // The IDs come from the server's own table, so the saved rows refer to materials that exist
    // there. The test needs at least three of them.
    const Json::Value ids = Rows(QStringLiteral("SELECT FIRST 3 ID FROM HB_STORAGE ORDER BY ID"));
    ASSERT_EQ(ids.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        TkvtDataRecord *material = AddRow(DMM->kvtHB_STORAGE, {{"ID", ids[i][0].AsInt64()}, {"DELETED", false}});
        Choose(hteADD_MATERIAL, material);
    }
    // The three rows are in the local list before Settle is called. The counts after it show that
    // each was stored exactly once, although the choices came without a wait between them.
    EXPECT_EQ(FFrame->kvtWO_PROD_COMP_MAT()->Count(), 3);
    Settle();
    EXPECT_FALSE(FFrame->HasWOChanges());
    EXPECT_EQ(Count("WO_PRODUCTION_COMP_MAT"), 3);
    EXPECT_EQ(Count("WO_PRODUCTION_COMP_MAT", QStringLiteral(" AND SOURCE_ID = -1")), 3);
}

TEST_F(OrderPopupSave, AppendedWork_SavedTwiceOverAndThePageRebuilt)
{
    ASSERT_NO_FATAL_FAILURE(SavedOrder());
    const qint64 workID = Scalar(QStringLiteral("SELECT MIN(ID) FROM HB_ADDWORKS"));
    // MIN over an empty table gives NULL, so this stops the test when the server has no additional
    // work to choose.
    ASSERT_GT(workID, 0);
    TkvtDataRecord *work = AddRow(DMM->kvtHB_ADDWORKS, {{"ID", workID}, {"COMMENT", "по периметру"}});
    Html::THtmlPanel *page = FFrame->paITEM_PARAMS_Panel();
    // A marker element is planted in the page. It can only disappear if the page's content is
    // replaced, which is how the rebuild after the save is detected.
    page->SetHtml(QStringLiteral("<div id=\"stale\"></div>"));
    Choose(hteAPPEND_PREPRESS, work);
    Settle();
    EXPECT_FALSE(page->ElementById(QStringLiteral("stale")));
    // These two choices follow each other with no Settle between them, so the second can arrive
    // while the first is still being saved. With the earlier prepress choice, the totals must be 2
    // and 1.
    Choose(hteAPPEND_PREPRESS, work);
    Choose(hteAPPEND_POSTPRESS, work);
    Settle();
    EXPECT_FALSE(FFrame->HasWOChanges());
    EXPECT_EQ(Count("WO_PRODUCTION_COMP_PREPR"), 2);
    EXPECT_EQ(Count("WO_PRODUCTION_COMP_POSTP"), 1);
    // The checks below address the columns by position in this list: 0 is ADDWORK_ID, 3 is
    // NUMBER_PER_ITEM and 5 is EYELETS_DIST. Reordering the query means renumbering them.
    const Json::Value rows = Rows(QStringLiteral("SELECT ADDWORK_ID, SOURCE_ID, COMMENT, NUMBER_PER_ITEM, ARBITRARY_NUMBER, "
                                                 "EYELETS_DIST FROM WO_PRODUCTION_COMP_POSTP WHERE PARENT_ID = ?"),
                                  {Rtl::TVariant(ID(FComp))});
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0][0].AsInt64(), workID);
    EXPECT_DOUBLE_EQ(rows[0][1].AsDouble(), -1.0);
    EXPECT_EQ(rows[0][2].AsString(), u"по периметру");
    EXPECT_DOUBLE_EQ(rows[0][3].AsDouble(), 1.0);
    EXPECT_DOUBLE_EQ(rows[0][4].AsDouble(), 1.0);
    EXPECT_DOUBLE_EQ(rows[0][5].AsDouble(), 0.0);
    // Once everything has settled the busy counter must be back at zero, which shows that each
    // raise during the saves was matched by a release.
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

} // namespace
