// The hot keys' paste and delete of order items against the real data server: one paste per
// copy, the busy state and the progress toast ended on success and on failure, and a deleted
// item gone from the database with the order's item counter.

#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Shell/ucKEYBOARD.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.ListView.h"

#include <QUuid>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// The fixture puts an order tab and the key dispatcher on top of the polling server fixture. A
// test builds an order in the tab's own lists, saves it, presses keys and compares the result with
// counts read by SQL. Saves and clones finish through calls queued for the main thread, so
// Settle() has to stand between a key press and a look at the database. The copy buffer and its
// flags are globals shared with the dispatcher, hence the reset both before and after a test.
class HotKeysServer : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or a fatal failure in the base SetUp() does not leave this function, so it is
        // checked here before a tab is built. TearDown() still runs then, and resetting the empty
        // pointers does nothing.
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = 2;
        gPrimary.Ch = 1;
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gPasteInProgress = false;
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        FKeys = std::make_unique<TKeyboardHandler>();
        // Answers 1, the confirming answer, to whatever is asked, so a delete runs through without
        // a dialog.
        FKeys->FConfirm = [](const QString &, const QString &) { return 1; };
        FTag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    }
    void TearDown() override
    {
        FKeys.reset();
        FFrame.reset();
        // Drains the queue until it is empty, so that no call queued by this test is left to run
        // after the base TearDown().
        while (Threading::ProcessPendingCalls()) {
        }
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gPasteInProgress = false;
        TDMAPollingTest::TearDown();
    }

    TkvtDataRecord *NewRow(TkvtDataList *AList, qint64 AParentID, const QString &AName)
    {
        TkvtDataRecord *row = AList->Add();
        row->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
        row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
        row->SetField(QStringLiteral("NAME"), TFieldValue(AName));
        return row;
    }
    // A saved order of this tab with two items; returns its server id.
    qint64 SavedOrderWithTwoItems()
    {
        TkvtDataRecord *order = FFrame->kvtWO_ORDERS()->Add();
        order->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
        order->SetField(QStringLiteral("COMMENT"), TFieldValue(FTag));
        order->SetField(QStringLiteral("STATUS_ID"), TFieldValue(6));
        // The items must carry the same temporary id as their order. The save replaces it in the
        // order's row, which is why the return reads the field again instead of using localID.
        const qint64 localID = order->GetInt64(QStringLiteral("ID"), 0);
        FFrame->SetFNewLocOrderID(localID);
        FFrame->SetCurOrderID(localID);
        NewRow(FFrame->kvtWO_PROD(), localID, QStringLiteral("Первое"));
        NewRow(FFrame->kvtWO_PROD(), localID, QStringLiteral("Второе"));
        bool done = false, success = false;
        // The callback writes to locals by reference, so this scope must wait for it, as the pump
        // below does. It also calls EndBusy(), which matters to the tests that later expect
        // BusyCount() to be 0.
        FFrame->SaveWO_Start([&](bool ASuccess, const QString &) {
            done = true;
            success = ASuccess;
            FDMA->EndBusy();
        });
        EXPECT_TRUE(PumpMainUntil([&] { return done; }));
        EXPECT_TRUE(success);
        Settle();
        FFrame->UpdateOrderItemsAndCard();
        return order->GetInt64(QStringLiteral("ID"), 0);
    }
    // Each poll first runs the queued calls and only then looks at the paste, the save and the
    // save guard, because those calls may change the flags. A timeout is reported by EXPECT and
    // the test goes on.
    void Settle()
    {
        EXPECT_TRUE(PumpMainUntil([&] {
            while (Threading::ProcessPendingCalls()) {
            }
            return !gPasteInProgress && !FFrame->SaveRunning() && !FDMA->SaveGuardActive();
        }));
    }
    // Asks the database and not the tab's lists, so an item counts only once it has reached the
    // server.
    qint64 ItemsOnServer(qint64 AOrderID)
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ?"), {Rtl::TVariant(AOrderID)});
    }
    // The item commands work on the focused item. A failed ASSERT here leaves only this helper,
    // not the test that called it.
    void FocusFirstItem()
    {
        auto *items = qobject_cast<Html::THtmlListView *>(FFrame->hlvORD_ITEMS());
        ASSERT_GT(items->Count(), 0);
        items->SetFocusedIndex(0);
    }
    void Press(const QKeySequence &AKey) { FKeys->gmKEYB_HANDLER(FFrame->hlvORD_ITEMS(), AKey); }

    std::unique_ptr<TFrORDER> FFrame;
    std::unique_ptr<TKeyboardHandler> FKeys;
    TTestOrders FOrders;
    QString FTag;
};

TEST_F(HotKeysServer, CtrlVTwicePastesOnceAndEndsBusy)
{
    const qint64 orderID = SavedOrderWithTwoItems();
    ASSERT_GT(orderID, 0);
    ASSERT_EQ(ItemsOnServer(orderID), 2);
    FocusFirstItem();
    Press(QKeySequence(Qt::CTRL | Qt::Key_C));
    ASSERT_EQ(gCopyBuffer.size(), 1);

    // The first press empties the flag and marks the paste as running before the server has
    // answered. The second press therefore adds nothing: 2 items and 1 copy make 3.
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_TRUE(gPasteInProgress);
    EXPECT_FALSE(gCopyBufferFilled);
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    Settle();
    EXPECT_EQ(ItemsOnServer(orderID), 3) << "one paste per copy";
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_FALSE(gPasteInProgress);

    // The buffer was pasted once: another press does nothing.
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    Settle();
    EXPECT_EQ(ItemsOnServer(orderID), 3);
}

TEST_F(HotKeysServer, AFailedPasteClosesTheToastAndEndsBusy)
{
    SavedOrderWithTwoItems();
    FocusFirstItem();
    Press(QKeySequence(Qt::CTRL | Qt::Key_C));
    // The tab's order as the server no longer has it.
    TkvtDataList *orders = FFrame->kvtWO_ORDERS();
    // The row is added with events suspended and then accepted as unchanged, so it does not count
    // as an order waiting to be saved. Its id is positive because a paste into an order with a
    // negative id is refused before the server is asked.
    orders->SuspendEvents();
    TkvtDataRecord *gone = orders->Add();
    gone->SetField(QStringLiteral("ID"), TFieldValue(qint64(2000000000)));
    orders->ResumeEvents();
    orders->AcceptAllChanges();
    FFrame->SetCurOrderID(2000000000);

    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    Settle();
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_FALSE(gPasteInProgress);
    const QStringList toasts = ToastTexts();
    EXPECT_TRUE(std::any_of(toasts.begin(), toasts.end(), [](const QString &AText) { return AText.startsWith(u"Клонирование: "); }))
        << toasts.join(u'|').toStdString();
    // A toast may stay in the engine's list while it closes, so the check is IsClosing() and not
    // its absence. If it has already gone, the loop checks nothing.
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        if (toast->Message() == u"Клонирование на сервере...")
            EXPECT_TRUE(toast->IsClosing()) << "the progress toast is closed";
}

TEST_F(HotKeysServer, DeletingAnItemSavesItAndTheCounter)
{
    const qint64 orderID = SavedOrderWithTwoItems();
    FocusFirstItem();
    Press(QKeySequence(Qt::Key_Delete));
    Settle();
    EXPECT_EQ(ItemsOnServer(orderID), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PROD_COUNTER_REAL FROM WO_ORDERS WHERE ID = ?"), {Rtl::TVariant(orderID)}), 1);
    // One item is left, so index 0 now means the other one. Deleting it takes the stored counter
    // from 1 to 0.
    FocusFirstItem();
    Press(QKeySequence(Qt::Key_Delete));
    Settle();
    EXPECT_EQ(ItemsOnServer(orderID), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PROD_COUNTER_REAL FROM WO_ORDERS WHERE ID = ?"), {Rtl::TVariant(orderID)}), 0);
}

} // namespace
