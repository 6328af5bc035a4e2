// The order tab's status step saved through the real data server: "Производство" for an order
// in "Оплата" stores status 7 and the lock; the draft conversion stores status 5.

#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

#include "support/WidgetInput.h"

#include <QStackedWidget>
#include <QUuid>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

class OrderCommandsSaved : public TDMAPollingTest {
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
        FFrame->resize(1400, 900);
        FFrame->show();
    }
    void TearDown() override
    {
        FFrame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        TDMAPollingTest::TearDown();
    }

    // A new order in AStatus, saved, current in the grid, its parameter card on screen.
    qint64 SavedOrder(int AStatus)
    {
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
        EXPECT_TRUE(PumpMainUntil([&] { return done; }));
        EXPECT_TRUE(success);
        Settle();
        const qint64 id = order->GetInt64(QStringLiteral("ID"));
        EXPECT_GT(id, 0);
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
        EXPECT_TRUE(PumpMainUntil([&] {
            while (Threading::ProcessPendingCalls()) {
            }
            return !FFrame->SaveRunning() && !FDMA->SaveGuardActive();
        }));
    }
    void Click(const QString &AId)
    {
        Html::THtmlPanel *panel = FFrame->paORD_PARAMS();
        panel->Refresh();
        const QRect rect = panel->ViewRect(panel->ElementById(AId));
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

    std::unique_ptr<TFrORDER> FFrame;
    TTestOrders FOrders;
};

TEST_F(OrderCommandsSaved, ProductionStoresStatusSevenAndTheLock_TheConversionStatusFive)
{
    const qint64 order = SavedOrder(6);
    Click(QStringLiteral("hteORD_ST_IN_PROGRESS"));
    Settle();
    EXPECT_FALSE(FFrame->HasWOChanges());
    EXPECT_EQ(Stored(order), u"7 true");

    const qint64 draft = SavedOrder(4);
    Click(QStringLiteral("hteDRAFT_CONV"));
    Settle();
    EXPECT_FALSE(FFrame->HasWOChanges());
    EXPECT_TRUE(Stored(draft).startsWith(u"5 ")) << Stored(draft).toStdString();
}

} // namespace
