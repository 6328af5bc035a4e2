// What the main window saves before it closes or updates: every order tab, the tasks section and
// the polled lists, one after the other, against the real save chain and data server.

#include "Velmora_2/Shell/Velmora_2.h"

#include "Velmora_2/Model/uaSectionsServices.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "Velmora_2/Model/DMAServerSupport.h"
#include "Velmora_2/Model/TestOrderTab.h"

#include <optional>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

class SaveAllWork_ : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gOrders.FrORDERS = &FOrders;
        FOrders.Current = &FFirst;
        FOrders.Others = {&FSecond};
        gSections.FrTASKS = &FTasks;
    }
    // A handbook row that only the polled lists' chain sends.
    TkvtDataRecord *NewDelivery(const QString &AName)
    {
        gPrimary.NegID -= 1;
        TkvtDataRecord *row = DMM->kvtHB_DELIVERY->Add();
        row->SetField(QStringLiteral("ID"), TFieldValue(qint64(gPrimary.NegID)));
        row->SetField(QStringLiteral("NAME"), TFieldValue(AName));
        return row;
    }
    qint64 Deliveries(const QString &AName) const
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_DELIVERY WHERE NAME = ?"), {Rtl::TVariant(AName)});
    }
    // Starts the save and records its one outcome.
    void Start()
    {
        SaveAllWork([this](bool ASuccess, const QString &AError) {
            ++FOutcomes;
            FOutcome = std::make_pair(ASuccess, AError);
        });
    }
    // A tab's real save takes a busy level of the data module that its end gives back.
    static void FinishTabSave(TTestOrderTab &ATab, bool ASuccess, const QString &AError = QString())
    {
        ASSERT_TRUE(ATab.WOSaveComplete);
        DMA->BeginBusy();
        std::exchange(ATab.WOSaveComplete, {})(ASuccess, AError);
    }

    TTestOrders FOrders;
    TTestOrderTab FFirst;
    TTestOrderTab FSecond;
    TTestTasks FTasks;
    int FOutcomes = 0;
    std::optional<std::pair<bool, QString>> FOutcome;
};

TEST_F(SaveAllWork_, EveryPartWithChangesIsSavedInTurnAndTheChainReachesTheServer)
{
    EXPECT_FALSE(HasUnsavedWork());
    Start();
    ASSERT_EQ(FOutcomes, 1) << "nothing to save completes at once";
    EXPECT_EQ(FOutcome, std::make_pair(true, QString()));

    FOutcomes = 0;
    FFirst.WOChanges = true;
    FTasks.WOChanges = true;
    NewDelivery(QStringLiteral("Доставка перед закрытием"));
    EXPECT_TRUE(HasUnsavedWork());
    FFirst.Calls.clear();
    Start();
    // One part at a time: the tab without changes is left alone, the tasks wait for the tab.
    EXPECT_EQ(FFirst.Calls, QStringList{QStringLiteral("save wo")});
    EXPECT_TRUE(FSecond.Calls.isEmpty());
    EXPECT_EQ(FTasks.Saves, 0);
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());

    FinishTabSave(FFirst, true);
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_EQ(FTasks.Saves, 1);
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());
    std::exchange(FTasks.Complete, {})(true, QString());

    ASSERT_TRUE(PumpMainUntil([&] { return FOutcomes > 0; }));
    EXPECT_EQ(FOutcomes, 1);
    EXPECT_EQ(FOutcome, std::make_pair(true, QString()));
    EXPECT_EQ(Deliveries(QStringLiteral("Доставка перед закрытием")), 1);
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
}

TEST_F(SaveAllWork_, AFailureEndsTheSaveWithItsReasonAndLeavesTheRestUnsaved)
{
    FFirst.WOChanges = true;
    FTasks.WOChanges = true;
    NewDelivery(QStringLiteral("Доставка после отказа"));
    Start();
    FinishTabSave(FFirst, false, QStringLiteral("заказ занят"));
    EXPECT_EQ(FOutcomes, 1);
    EXPECT_EQ(FOutcome, std::make_pair(false, QStringLiteral("заказ занят")));
    EXPECT_EQ(FTasks.Saves, 0);
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());
    EXPECT_TRUE(HasUnsavedWork());
    EXPECT_EQ(Deliveries(QStringLiteral("Доставка после отказа")), 0);
}

TEST_F(SaveAllWork_, ATabClosedBeforeItsTurnIsSkipped)
{
    FFirst.WOChanges = true;
    FSecond.WOChanges = true;
    Start();
    // The second tab closes while the first one saves.
    FOrders.Others.clear();
    FinishTabSave(FFirst, true);
    EXPECT_EQ(FOutcomes, 1);
    EXPECT_EQ(FOutcome, std::make_pair(true, QString()));
    EXPECT_TRUE(FSecond.Calls.isEmpty());
}

} // namespace
