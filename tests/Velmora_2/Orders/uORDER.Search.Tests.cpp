// The journal's search box of an order tab against the real data server: which edits load page 1.

#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QTest>

namespace {

using ThreadingTest::PumpMainUntil;

// Drives a real TFrORDER against the test data server and judges edits of its search box by
// whether they start a page load. SetUp opens the frame on a wide period, makes it the current tab
// and checks that the box exists. The tests then pass their edits to Loads, which runs one, notes
// whether the server became busy and waits until it is idle. The frame has to go before the data
// module it loads through.
class OrderFrameSearch : public ModelTest::TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        // GTest carries on after a skip or a fatal failure inside the base SetUp, so this one has
        // to return by itself before it touches FDMA.
        if (IsSkipped() || HasFatalFailure())
            return;
        DMA = FDMA.get();
        gPrimary.DeliveryTypeID = -2;
        EnsureInputHandler();
        FFrame = std::make_unique<TFrORDER>();
        FFrame->resize(1200, 800);
        FFrame->SetStartPeriod(Rtl::EncodeDate(2000, 1, 1));
        FFrame->SetEndPeriod(Rtl::TDateTime::FromQDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0))));
        FFrame->SetCurOrderStatusFilterID(-2);
        FFrame->show();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        ASSERT_NE(Search(), nullptr);
    }
    void TearDown() override
    {
        FFrame.reset();
        DMA = nullptr;
        TDMAModuleTest::TearDown();
    }

    TkvtSearchEdit *Search() const { return FFrame->edtSearchEdit(); }
    // Whether the step started a page load; a started one is waited for.
    bool Loads(const std::function<void()> &AStep)
    {
        AStep();
        // Read before the queue is pumped, so a load counts when the step itself began it, not
        // when something later did.
        const bool started = FDMA->FServerLoadingInProgress();
        EXPECT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); }));
        return started;
    }
    // Typing goes to the box, then the focus moves on to the comment edit.
    void TypeAndLeave(const QString &AText)
    {
        // The box needs the focus first: it is the move to the comment edit that submits the text.
        SetFocusedInput(Search());
        Search()->SetText(AText);
        SetFocusedInput(FFrame->edtCOMMENT());
    }
    int Orders() const { return FFrame->kvtWO_ORDERS()->Count(); }

    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
};

TEST_F(OrderFrameSearch, Leaving_LoadsPageOneOnlyForANewText)
{
    const QString nothing = QStringLiteral("нет такого заказа 4711");
    ASSERT_TRUE(Loads([&] { TypeAndLeave(nothing); }));
    EXPECT_EQ(FFrame->CurOrderSearchText(), nothing);
    EXPECT_EQ(Orders(), 0);
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->ServerCurrentPage(), 1);
    EXPECT_FALSE(Loads([&] { TypeAndLeave(nothing); }));
}

TEST_F(OrderFrameSearch, Enter_LoadsPageOneForANewText)
{
    SetFocusedInput(Search());
    Search()->SetText(QStringLiteral("нет такого заказа 4712"));
    ASSERT_TRUE(Loads([&] { QTest::keyClick(Search(), Qt::Key_Return); }));
    EXPECT_EQ(FFrame->CurOrderSearchText(), u"нет такого заказа 4712");
}

TEST_F(OrderFrameSearch, Clearing_ReloadsOnlyWhenASearchWasInForce)
{
    // Nothing in force: emptying the box is just typing.
    SetFocusedInput(Search());
    EXPECT_FALSE(Loads([&] { Search()->SetText(QStringLiteral("abc")); }));
    EXPECT_FALSE(Loads([&] { Search()->SetText(QString()); }));

    ASSERT_TRUE(Loads([&] { TypeAndLeave(QStringLiteral("нет такого заказа 4713")); }));
    // Zero rows here make the count above zero at the end proof that the list was loaded again
    // without the search.
    ASSERT_EQ(Orders(), 0);
    SetFocusedInput(Search());
    ASSERT_TRUE(Loads([&] { Search()->SetText(QString()); }));
    EXPECT_TRUE(FFrame->CurOrderSearchText().isEmpty());
    EXPECT_GT(Orders(), 0);
}

TEST_F(OrderFrameSearch, WithoutACurrentTab_NothingHappens)
{
    // The frame and its box are still alive; with no current tab even a new text is not taken over
    // as the search.
    FOrders.Current = nullptr;
    EXPECT_FALSE(Loads([&] { TypeAndLeave(QStringLiteral("текст")); }));
    EXPECT_TRUE(FFrame->CurOrderSearchText().isEmpty());
}

} // namespace
