// The order tab's commands saved through the real data server: "Производство" for an order
// in "Оплата" stores status 7 and the lock; the draft conversion stores status 5; an item of a
// demo template is priced at once, and the first run typed into it is kept.

#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"

#include "support/WidgetInput.h"

#include <QStackedWidget>
#include <QUuid>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Drives the order tab by mouse and keyboard against a data server and reads the rows back by SQL,
// so the stored value counts and not the one on screen. SavedOrder creates an order under a
// temporary ID, saves it and makes it current; clicks on HTML elements then change it. Settle has
// to follow before the database is read, because a save finishes through later calls on the main
// queue. OrderItemsSaved builds the same frame after loading the handbooks and adds the steps from
// a template to the opened item page.
class OrderCommandsSaved : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it is
        // asked for here. TearDown still runs in that case and finds FFrame null.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShowFrame();
    }
    void ShowFrame()
    {
        gPrimary.P = 2;
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        FFrame->SetFDataLoaded(true);
        // Clicks are aimed at laid-out element rectangles, so the frame needs a size and has to be
        // shown.
        FFrame->resize(1400, 900);
        FFrame->show();
    }
    void TearDown() override
    {
        // The frame goes first and the queue is drained after it, so that calls still queued run
        // before the base fixture is torn down.
        FFrame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        TDMAPollingTest::TearDown();
    }

    // A new order in AStatus, saved, current in the grid, its parameter card on screen.
    qint64 SavedOrder(int AStatus)
    {
        // The same record pointer is used again after the save, when its ID field must hold a
        // positive number in place of the temporary one.
        TkvtDataRecord *order = FFrame->kvtWO_ORDERS()->Add();
        const qint64 temp = nextTempId();
        order->SetField(QStringLiteral("ID"), TFieldValue(temp));
        order->SetField(QStringLiteral("STATUS_ID"), TFieldValue(AStatus));
        order->SetField(QStringLiteral("COMMENT"),
                        TFieldValue(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)));
        FFrame->SetFNewLocOrderID(temp);
        FFrame->SetCurOrderID(temp);
        bool done = false;
        bool success = false;
        FFrame->SaveWO_Start([&](bool ASuccess, const QString &) {
            done = true;
            success = ASuccess;
            FDMA->EndBusy();
        });
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function with a result. A failed save is reported and the steps below still run.
        EXPECT_TRUE(PumpMainUntil([&] { return done; }));
        EXPECT_TRUE(success);
        Settle();
        const qint64 id = order->GetInt64(QStringLiteral("ID"));
        EXPECT_GT(id, 0);
        // The save has changed the ID, so the grid is rebuilt from the list before the row is
        // selected by it, and the current order moves from the temporary ID to the stored one.
        FFrame->vtaWO_ORDERS()->RefreshFromList();
        FFrame->vtaWO_ORDERS()->SelectByID(id);
        FFrame->SetCurOrderID(id);
        FFrame->SetNavLevel(1);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdLEV_1_ITEMS());
        FFrame->ItemCards()->setCurrentWidget(FFrame->crd_0_PARAMS());
        FFrame->UpdateOrderParams();
        return id;
    }
    void Settle()
    {
        // Each poll drains the main queue before it looks at the two save flags, since a queued
        // call may itself change them.
        EXPECT_TRUE(PumpMainUntil([&] {
            while (Threading::ProcessPendingCalls()) {
            }
            return !FFrame->SaveRunning() && !FDMA->SaveGuardActive();
        }));
    }
    void Click(const QString &AId) { Click(FFrame->paORD_PARAMS(), AId); }
    static void Click(Html::THtmlPanel *panel, const QString &AId)
    {
        // The layout is brought up to date before the rectangle is measured; a stale one would
        // send the click to the wrong place.
        panel->Refresh();
        const QRect rect = panel->ViewRect(panel->ElementById(AId));
        // ASSERT leaves just this helper. The calling test is marked failed but goes on with its
        // next line.
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(panel->viewport(), rect.center());
    }
    QString Stored(qint64 AID) const
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT STATUS_ID, BLOCK_RECALC_FL FROM WO_ORDERS WHERE ID = ?"),
                                      {Rtl::TVariant(AID)});
        if (rows.Count() != 1)
            return QStringLiteral("<none>");
        return QString::number(rows[0][0].AsInt64()) + u' ' + (rows[0][1].IsNull() ? QStringLiteral("null") : rows[0][1].AsBool() ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // Released in TearDown, because a member's own destruction would come after the base fixture's
    // TearDown.
    std::unique_ptr<TFrORDER> FFrame;
    // gOrders keeps the address of this object, so it is a member and not a local of ShowFrame.
    TTestOrders FOrders;
};

TEST_F(OrderCommandsSaved, ProductionStoresStatusSevenAndTheLock_TheConversionStatusFive)
{
    const qint64 order = SavedOrder(6);
    Click(QStringLiteral("hteORD_ST_IN_PROGRESS"));
    Settle();
    EXPECT_FALSE(FFrame->HasWOChanges());
    EXPECT_EQ(Stored(order), u"7 true");

    // SavedOrder makes the draft the current order, so the next click on the same panel acts on it
    // and no longer on the first one.
    const qint64 draft = SavedOrder(4);
    Click(QStringLiteral("hteDRAFT_CONV"));
    Settle();
    EXPECT_FALSE(FFrame->HasWOChanges());
    // The space after the digit belongs to the check: it ends the status, and the lock behind it
    // is left open.
    EXPECT_TRUE(Stored(draft).startsWith(u"5 ")) << Stored(draft).toStdString();
}

// Items of the demo shop's templates in an order tab over its handbooks.
class OrderItemsSaved : public OrderCommandsSaved {
protected:
    void SetUp() override
    {
        // Calls the polling fixture directly and passes over OrderCommandsSaved::SetUp, which
        // would build the frame before the handbooks are there.
        TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        DMM->USER_ROLE_ID = 0;
        DMM->LoadBaseHandbooks();
        ASSERT_TRUE(PumpMainUntil([] { return gPrimary.BaseHandbooksLoaded; }));
        FDMA->BeginBusy();
        DMM->LoadSpecialHandbooks();
        ASSERT_TRUE(PumpMainUntil([] { return DMM->FDataReady; }));
        // The start-up's busy level ends with the main form's final initialisation.
        while (FDMA->BusyCount() > 0)
            FDMA->EndBusy();
        ShowFrame();
        FFrame->ActivateFrameBindings();
        FFrame->SetupDropDownBindings();
    }
    // The template's button among the base templates; back at the order afterwards.
    void ChooseTemplate(qint64 ATemplateID)
    {
        FFrame->SetNavLevel(-1);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdSELECTION());
        Click(FFrame->paSEL_LEFT(), QStringLiteral("hteBASE_SELECTION"));
        // The button's ID carries the template's: template 1 is "hteNEW_OR_ITEM_1".
        Click(FFrame->paBASE_TEMPLATES(), QStringLiteral("hteNEW_OR_ITEM_%1").arg(ATemplateID));
        FFrame->SetNavLevel(1);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdLEV_1_ITEMS());
    }
    // The page of the order's only item, opened from the item list.
    Html::THtmlPanel *OpenItem()
    {
        FFrame->ItemCards()->setCurrentWidget(FFrame->crd_1_CONTENT());
        FFrame->UpdateOrderItemsAndCard();
        auto *items = static_cast<Html::THtmlListView *>(FFrame->hlvORD_ITEMS());
        EXPECT_EQ(items->Count(), 1);
        items->Refresh();
        // Entry 0 is the right one only because the count above is one. The double click must
        // bring the tab to navigation level 2, and the queue is drained before that is checked.
        TestSupport::DoubleClick(items->viewport(), items->ViewRect(items->Entry(0)).center());
        while (Threading::ProcessPendingCalls()) {
        }
        EXPECT_EQ(FFrame->NavLevel(), 2);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdLEV_2_COMPS());
        // Typed keys need an active window, and activation comes from the window system some time
        // after the request, so it is waited for.
        FFrame->activateWindow();
        EXPECT_TRUE(PumpMainUntil([&] { return FFrame->isActiveWindow(); }));
        Html::THtmlPanel *page = FFrame->paITEM_PARAMS_Panel();
        page->Refresh();
        return page;
    }
    std::vector<TkvtDataRecord *> Items() const
    {
        // Depends on the current order ID, so SavedOrder has to run first. The rows are looked up
        // anew on each call.
        return FFrame->kvtWO_PROD()->FindAllByField(QStringLiteral("PARENT_ID"), FFrame->CurOrderID());
    }
    static double Float(const TkvtDataRecord *ARow, const char *AField) { return ARow->GetFloat(QLatin1String(AField)); }
};

TEST_F(OrderItemsSaved, ATemplatesItemIsPricedAtOnceAndCounted_ItsColourShowsAndKeepsThePrinting)
{
    SavedOrder(5);
    // "Визитки": one component printed on the digital colour press.
    ChooseTemplate(1);
    ASSERT_EQ(Items().size(), 1u);
    const TkvtDataRecord *item = Items().front();
    const std::vector<TkvtDataRecord *> comps =
        FFrame->kvtWO_PROD_COMP()->FindAllByField(QStringLiteral("PARENT_ID"), item->GetInt64(QStringLiteral("ID")));
    ASSERT_EQ(comps.size(), 1u);
    const TkvtDataRecord *comp = comps.front();
    // Kept for the exact comparison at the end. No Settle stands between the choice and these
    // checks, so the costs must be there without waiting for a save.
    const double print = Float(comp, "RET_PRINT_COST");
    EXPECT_GT(print, 0);
    EXPECT_GT(Float(comp, "RET_MAT_COST"), 0);
    EXPECT_GT(Float(item, "RET_TOTAL_COST"), 0);
    // With a single item in the order, its total and the order's sum have to agree to within 1.0.
    EXPECT_NEAR(Float(FFrame->GetCurrentOrderRecord(), "RETAIL_SUM"), Float(item, "RET_TOTAL_COST"), 1.0)
        << "counted in the order's total";

    Html::THtmlPanel *page = OpenItem();
    const qint64 color = comp->GetInt64(QStringLiteral("COLOR_ID"));
    const QString button = QStringLiteral("colors_%1").arg(color);
    ASSERT_TRUE(PumpMainUntil([&] { return page->ElementById(button).HasClass(QStringLiteral("checked")); }))
        << button.toStdString();
    // The button is already checked. Clicking it again must neither clear the colour nor change
    // the print cost, which is compared without a tolerance.
    Click(page, button);
    Settle();
    EXPECT_EQ(comp->GetInt64(QStringLiteral("COLOR_ID")), color);
    EXPECT_EQ(Float(comp, "RET_PRINT_COST"), print) << "the lit colour prints and is priced";
    EXPECT_TRUE(page->ElementById(button).HasClass(QStringLiteral("checked")));
}

TEST_F(OrderItemsSaved, TheFirstRunTypedIntoANewlyOpenedItemIsKept)
{
    SavedOrder(5);
    ChooseTemplate(1);
    // Finishing the selection saves the order with its new item.
    FDMA->DoSaveAll();
    Settle();
    // A positive ID shows that the item itself was stored, so the page below opens on a saved row.
    ASSERT_GT(Items().front()->GetInt64(QStringLiteral("ID")), 0);
    Html::THtmlPanel *page = OpenItem();
    // Looks the edit up on each use, so a page that was rebuilt in between does not leave the test
    // with an old pointer.
    const auto runEdit = [page] {
        return qobject_cast<TkvtEdit *>(page->WidgetOf(page->ElementById(QStringLiteral("edtQuantCustom"))));
    };
    ASSERT_NE(runEdit(), nullptr);
    TestSupport::Click(runEdit(), runEdit()->rect().center());
    // Entering the custom run saves it, and the server's answer comes back while the user is in the edit.
    Settle();
    // Typed with the cursor still where the click put it: an answer that refilled the edit or took
    // its focus would lose digits here.
    TestSupport::PlatformType(FFrame.get(), QStringLiteral("250"));
    TestSupport::PlatformKey(FFrame.get(), Qt::Key_Return);
    Settle();
    const qint64 id = Items().front()->GetInt64(QStringLiteral("ID"));
    // The number and its flag are read together, since the run counts as custom only with both:
    // 250 and true.
    const Json::Value stored = Rows(QStringLiteral("SELECT QUANTITY_CUSTOM, QUANTITY_CUSTOM_FL FROM WO_PRODUCTION WHERE ID = ?"),
                                    {Rtl::TVariant(id)});
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored[0][0].AsInt64(), 250);
    EXPECT_TRUE(stored[0][1].AsBool());
    ASSERT_NE(runEdit(), nullptr);
    EXPECT_EQ(runEdit()->Text(), u"250");
}

} // namespace
