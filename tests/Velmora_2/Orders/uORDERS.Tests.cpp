// The orders workspace: its tabs through the real tab strip, the spare frame, the close rule, new
// orders, the navigation levels, and the journal's pages and layouts against the real data server.

#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "Platform/Widgets/Widgets.ChromeTabs.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include "support/WidgetTest.h"

#include <QLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <map>
#include <stdexcept>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Opens, switches and closes tabs of TFrORDERS by clicks on its real strip and top menu, then
// reads back what the workspace did to its frames. Work moves in three ways a test must drive
// itself: queued steps run in ProcessPendingCalls, server answers arrive inside PumpMainUntil, and
// delays pass when the manual clock is advanced and the manual timers are fired. The fixture hands
// the workspace a factory for recording frames, and two tests rebuild it with real ones. Opening a
// tab therefore means click, queued frame, loaded page, then a spare frame behind it. The closing
// table of font sizes needs none of this.
const QStringList kJournalFields{QStringLiteral("ID"), QStringLiteral("CUSTOMER_ID"), QStringLiteral("STATUS_ID"),
                                 QStringLiteral("RETAIL_SUM")};

// An order frame of the workspace: the model's test tab, a widget, the cards it was told to show
// and the two panels the workspace writes into.
class TTestFrame final : public IOrdersTabFrame {
public:
    TTestFrame() : FWidget(std::make_unique<QWidget>())
    {
        // These four fields become the journal's columns, and the layout test depends on their
        // order: its third column is STATUS_ID.
        Tab.AttachGrid(kJournalFields);
        Card = new Html::THtmlPanel(FWidget.get());
        // The panel holds just the two elements that the level test looks up by id, so their style
        // and text show what the workspace wrote.
        Card->SetHtml(QStringLiteral("<div id=\"mail_notifications\">m</div><div id=\"hteNEW_ITEM\">n</div>"));
        Menu = new Html::THtmlPanel(FWidget.get());
        Menu->SetHtml(QStringLiteral("<div id=\"m\"></div>"));
        // Takes the place of the menu's script function: each call from the workspace leaves its
        // first argument in MenuSelected as text, so a test can check both the value and how many
        // calls were made.
        Menu->RegisterFunction(QStringLiteral("setselected_elem"), [this](const Html::THtmlCall &ACall) {
            MenuSelected << ACall.Args.value(0).toString();
            return QVariant();
        });
    }

    IFrORDER &Order() override { return Tab; }
    QWidget *Widget() override { return FWidget.get(); }
    // Stores the level and does nothing more. A test that writes Tab.Level itself must therefore
    // have the workspace redraw the tab.
    void SetNavLevel(int AValue) override { Tab.Level = AValue; }
    bool FWarmingUp() const override { return WarmingUp; }
    void SetFWarmingUp(bool AValue) override { WarmingUp = AValue; }
    bool FSaveInProgress() const override { return Saving; }
    // Cloning never blocks anything here, so the refusals and delayed closes seen in the tests
    // come from the save flags, the temporary order or the load state.
    bool FCloneInProgress() const override { return false; }
    qint64 FNewLocOrderID() const override { return NewLocOrderID; }
    void SetFNewLocOrderID(qint64 AValue) override { NewLocOrderID = AValue; }
    // Goes into the same list as the calls that the tab itself records, so tests look for one
    // entry by its text and do not compare the whole list.
    void SyncTopMenuButtons() override { Tab.Calls << QStringLiteral("sync top menu"); }
    void ApplyPendingRefresh() override { Tab.Calls << QStringLiteral("pending refresh"); }
    void UpdateOrderParams() override { Tab.Calls << QStringLiteral("order params"); }
    // One slot, without a queue: a later callback replaces an earlier one. Nothing here calls it;
    // the test takes it out and plays the end of the save with the result it wants.
    void WhenSaveEnds(TWOSaveCompleteProc AOnEnd) override { SaveEnds = std::move(AOnEnd); }
    void SetActiveCard(const QString &APanel, const QString &ACard) override { Cards[APanel] = ACard; }
    QString ActiveCard(const QString &APanel) const override
    {
        // Looks up with find, so asking for a panel that was never given a card returns an empty
        // string and adds no entry.
        const auto found = Cards.find(APanel);
        return found == Cards.end() ? QString() : found->second;
    }
    Html::THtmlPanel *paORDER_CARD() override { return Card; }
    Html::THtmlPanel *paORD_MENU() override { return Menu; }
    void FocusOrdersGrid() override { Tab.Calls << QStringLiteral("focus grid"); }
    void FocusItemList() override { Tab.Calls << QStringLiteral("focus items"); }

    TTestOrderTab Tab;
    bool WarmingUp = false;
    // Whether FWarmingUp was set while the bindings ran.
    bool WarmingUpAtBindings = false;
    bool Saving = false;
    qint64 NewLocOrderID = 0;
    TWOSaveCompleteProc SaveEnds;
    std::map<QString, QString> Cards;
    // Both panels are children of FWidget, which frees them; these are plain pointers for the
    // tests to read.
    Html::THtmlPanel *Card = nullptr;
    Html::THtmlPanel *Menu = nullptr;
    QStringList MenuSelected;

private:
    // Declared last and so destroyed first: the panels go while the tab and the MenuSelected list,
    // which the menu's function writes to, still exist.
    std::unique_ptr<QWidget> FWidget;
};

// Fixture that owns the workspace and swaps the default clock and timer factory for manual ones
// while a test runs. It relies on the polling base for the data server and FDMA, and on TearDown
// to put everything back.
class OrdersWorkspace : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // When the base skips or fails, nothing below is set up, yet GoogleTest still calls
        // TearDown; this is why TearDown tests its pointers before using them.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The clock and the timers are replaced before the workspace is built, so whatever it
        // creates from here on runs on test time. The previous ones are kept for TearDown.
        FPreviousClock = Threading::SetDefaultClock(&Clock);
        FPreviousFactory = Widgets::SetTimerFactory(Timers.Factory());
        gPrimary.P = 2;
        gPrimary.DeliveryTypeID = -2;
        gPrimary.AllDataLoaded = true;
        FDMA->SetStartupPhase(false);
        // The factory serves tabs and spares alike. The raw pointer is good for as long as the
        // hook can run, because the hook is stored in the frame it points to.
        Workspace = std::make_unique<TFrORDERS>(nullptr, [this] {
            ++Made;
            auto frame = std::make_unique<TTestFrame>();
            TTestFrame *raw = frame.get();
            raw->Tab.OnBindings = [this, raw] {
                raw->WarmingUpAtBindings = raw->WarmingUp;
                // Fails for a frame being warmed up and not for one that binds with its own page,
                // so a test can break the spare while the tab on screen still loads.
                if (FailBindings && raw->WarmingUp)
                    throw std::runtime_error("no bindings");
            };
            // The period runs from 2000 to tomorrow's midnight, which takes in all of today, so
            // the first page can be full whatever day the tests run.
            raw->Tab.PeriodStart = Rtl::TDateTime::FromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
            raw->Tab.PeriodEnd = Rtl::TDateTime::FromQDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
            raw->Tab.StatusFilter = -2;
            return frame;
        });
        Workspace->resize(1000, 700);
        Workspace->show();
        // Replaces the question to the user: the text is recorded as caption/text and the answer
        // is whatever the test put in Answer beforehand.
        Workspace->FAskSaveChanges = [this](const QString &ACaption, const QString &AText) {
            Asked << ACaption + u'/' + AText;
            return Answer;
        };
    }
    void TearDown() override
    {
        // The workspace goes before the popup window because real frames bind to that window, and
        // the global pointer is cleared before the object behind it is freed.
        Workspace.reset();
        frmPopups = nullptr;
        Popups.reset();
        // The layout test stores grid settings on the real server. They are deleted here for user
        // 1 and for the NULL user, or the next test would open its journal with a changed layout.
        if (FDMA && FDMA->FRestClient())
            for (const char *user : {"1", "NULL"})
                FDMA->FRestClient()->ExecuteSQL(
                    QStringLiteral("EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vtaWO_ORDERS', %1)").arg(QLatin1String(user)));
        // Both stay empty when SetUp stopped early, and then nothing was replaced and nothing must
        // be put back. This comes after the workspace is freed, so its timers end under the manual
        // factory.
        if (FPreviousClock || FPreviousFactory) {
            Widgets::SetTimerFactory(FPreviousFactory);
            Threading::SetDefaultClock(FPreviousClock);
        }
        TDMAPollingTest::TearDown();
    }

    Widgets::TChromeTabs &Strip() const { return *Workspace->ChromeTabs1; }
    void ClickAdd() { TestSupport::Click(Strip().AddButton(), Strip().AddButton()->rect().center()); }
    void ClickClose(Widgets::TChromeTab *ATab)
    {
        QWidget *button = Strip().CloseButton(ATab);
        // An ASSERT in a helper leaves the helper and not the test, so after a failure here the
        // test goes on without the click.
        ASSERT_NE(button, nullptr);
        TestSupport::Click(button, button->rect().center());
    }
    void ClickTab(Widgets::TChromeTab *ATab)
    {
        // A tab just added or closed may still await its layout; activating it first makes tabRect
        // return the current place, and the click lands on the intended tab.
        Strip().layout()->activate();
        TestSupport::Click(Strip().TabBar(), Strip().TabBar()->tabRect(ATab->Index()).center());
    }
    void ClickMenu(const QString &AId)
    {
        Html::THtmlPanel *menu = Workspace->paTOP_MENU;
        // The workspace may have changed styles or texts since the last layout, so the panel is
        // refreshed before the element's place is read. A hidden element has an empty rectangle
        // and fails below instead of sending a click to a wrong point.
        menu->Refresh();
        const QRect rect = menu->ViewRect(menu->ElementById(AId));
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(menu->viewport(), rect.center());
    }
    // A tab with its frame and its first page: the queued steps, the settings and the page.
    Widgets::TChromeTab *OpenTab()
    {
        ClickAdd();
        Widgets::TChromeTab *tab = Strip().ActiveTab();
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // If the wait times out the tab is returned all the same and the caller's checks go on.
        EXPECT_TRUE(PumpMainUntil([&] {
            // The queue is emptied on every poll, because the frame is attached by a queued step
            // and one step may queue the next.
            while (Threading::ProcessPendingCalls()) {
            }
            const TTestFrame *frame = FrameOf(tab);
            return frame && frame->Tab.DataLoaded && !FDMA->FServerLoadingInProgress();
        }));
        // Runs what the end of the load has queued, so a test starts with an empty queue; the test
        // of adding during a load relies on that.
        while (Threading::ProcessPendingCalls()) {
        }
        return tab;
    }
    TTestFrame *FrameOf(Widgets::TChromeTab *ATab) const
    {
        // An unchecked cast, right for frames from the fixture's factory. After UseRealFrames
        // neither this nor Spare may be used; go through FrameOfTab instead. A tab without a frame
        // gives null.
        return static_cast<TTestFrame *>(Workspace->FrameOfTab(ATab));
    }
    TTestFrame *Spare() const { return static_cast<TTestFrame *>(Workspace->FPreCreatedFrame()); }
    // The workspace made again with real order frames, beside the shared popup window.
    void UseRealFrames()
    {
        // The old workspace is freed first, so two never exist together, and the popup window is
        // made before the frames that bind to it. The new workspace has neither the recording
        // factory nor the recorded question, so Made, Asked and Answer no longer follow it.
        Workspace.reset();
        Popups = std::make_unique<TfrmPopups>();
        frmPopups = Popups.get();
        // The frames' journal starts with the current year.
        Clock.SetNow(QDateTime::currentDateTime());
        Workspace = std::make_unique<TFrORDERS>();
        Workspace->resize(1200, 800);
        Workspace->show();
    }
    // Waits for the tab's real frame and its first page.
    bool RealTabLoaded(Widgets::TChromeTab *ATab)
    {
        // Looks the frame up again on each poll, since it is absent until its queued step has run.
        // Returns false on a timeout and leaves the failure to the caller.
        return PumpMainUntil([&] {
            while (Threading::ProcessPendingCalls()) {
            }
            IOrdersTabFrame *frame = Workspace->FrameOfTab(ATab);
            return frame && frame->Order().FDataLoaded() && !FDMA->FServerLoadingInProgress();
        });
    }
    // The overlay may not have been created yet; that counts as not shown.
    bool OverlayShown() const { return Workspace->FLoadOverlay() && Workspace->FLoadOverlay()->IsShowing(); }
    void FadeOverlay()
    {
        // Advances 40 steps of 16 ms, 640 ms in all, and fires the timers after each step. A fade
        // moves by timer ticks, so it gets its steps in between and not one large jump.
        for (int i = 0; i < 40; ++i) {
            Clock.Advance(16);
            Timers.FireAll();
        }
    }

    // Time stands still until a test advances it. The clock and the timers are declared before the
    // workspace, so they would outlive it even without the reset in TearDown.
    Threading::ManualClock Clock{100000};
    TestSupport::TManualTimers Timers;
    std::unique_ptr<TFrORDERS> Workspace;
    std::unique_ptr<TfrmPopups> Popups;
    // Counts calls of the recording factory, for tab frames and spares together. A tab that takes
    // the spare adds nothing itself; the spare that replaces it adds one.
    int Made = 0;
    bool FailBindings = false;
    // Cancel by default, so a question that a test did not expect keeps the tab open and shows up
    // in the tab count.
    int Answer = TfrmMessages::mrCancel;
    QStringList Asked;

private:
    Threading::IClock *FPreviousClock = nullptr;
    Threading::TTimerFactory FPreviousFactory;
};

TEST_F(OrdersWorkspace, FirstTab_LoadsAPageOfTheJournalFromTheServerAndPreparesASpare)
{
    EXPECT_EQ(gOrders.FrORDERS, Workspace.get());
    Widgets::TChromeTab *tab = OpenTab();
    ASSERT_NE(tab, nullptr);
    TTestFrame *frame = FrameOf(tab);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Workspace->GetCurrentFrame(), &frame->Tab);
    EXPECT_EQ(tab->Caption(), QStringLiteral("Журнал"));
    EXPECT_TRUE(Workspace->FSettingsLoaded());
    EXPECT_EQ(frame->Tab.kvtWO_ORDERS()->Count(), TDMA::kOrdersPageSize);
    EXPECT_GT(frame->Tab.kvtWO_PROD()->Count(), 0);
    EXPECT_TRUE(frame->Tab.DataLoaded);
    EXPECT_EQ(tab->SpinnerState(), Widgets::TChromeTabSpinnerState::tssNone);
    // The load has ended, but the overlay fades on test time and would stay without these ticks.
    FadeOverlay();
    EXPECT_FALSE(OverlayShown());
    ASSERT_NE(Spare(), nullptr) << "a spare frame is prepared after the tab";
    // One frame for the tab and one for the spare. The list below counts the spare too, although
    // it belongs to no tab yet.
    EXPECT_EQ(Made, 2);
    EXPECT_EQ(Workspace->frlWO_ORDERS().size(), 2);

    // The next tab takes the spare and builds no frame of its own.
    TTestFrame *spare = Spare();
    Widgets::TChromeTab *second = OpenTab();
    EXPECT_EQ(FrameOf(second), spare);
    EXPECT_EQ(second->Index(), 1);
    EXPECT_EQ(spare->Tab.kvtWO_ORDERS()->Count(), TDMA::kOrdersPageSize);
    EXPECT_TRUE(frame->Widget()->isHidden()) << "one frame is visible at a time";
    // 2 + 1: the second tab took the existing spare, so the only new frame is the spare after it.
    EXPECT_EQ(Made, 3) << "and a new spare follows";
}

TEST_F(OrdersWorkspace, AddDuringALoad_DoesNothingButCountsAsHandled)
{
    OpenTab();
    // The flag is set by hand with no request behind it, so the test decides exactly when the load
    // begins and ends.
    FDMA->SetServerLoadingInProgress(true);
    ClickAdd();
    EXPECT_EQ(Strip().Count(), 1) << "neither the workspace nor the strip adds a tab";
    // An accepted click would have queued the step that attaches a frame. An empty queue shows
    // that nothing was put off until after the load either.
    EXPECT_EQ(Threading::ProcessPendingCalls(), false);
    FDMA->SetServerLoadingInProgress(false);
}

TEST_F(OrdersWorkspace, Switching_RefusedDuringALoad_AllowedAfterItWithTheTabsFrame)
{
    Widgets::TChromeTab *first = OpenTab();
    Widgets::TChromeTab *second = OpenTab();
    FDMA->SetServerLoadingInProgress(true);
    // The same click is made twice, with the load flag as the only difference, so the refusal can
    // come from nothing else.
    ClickTab(first);
    EXPECT_EQ(Strip().ActiveTab(), second);
    FDMA->SetServerLoadingInProgress(false);
    ClickTab(first);
    EXPECT_EQ(Strip().ActiveTab(), first);
    EXPECT_EQ(Workspace->GetCurrentFrame(), &FrameOf(first)->Tab);
    EXPECT_TRUE(FrameOf(first)->Tab.Calls.contains(QStringLiteral("sync top menu")));
}

TEST_F(OrdersWorkspace, LastTab_CannotClose)
{
    Widgets::TChromeTab *tab = OpenTab();
    ClickClose(tab);
    EXPECT_EQ(Strip().Count(), 1);
    EXPECT_NE(FrameOf(tab), nullptr);
    EXPECT_TRUE(Asked.isEmpty());
}

TEST_F(OrdersWorkspace, TabClosedBeforeItsQueuedStep_LeavesNoFrameAndHidesTheOverlay)
{
    OpenTab();
    // Two at this point: the first tab's frame and the spare.
    const int frames = int(Workspace->frlWO_ORDERS().size());
    // No queued step is run between this click and the close, so the tab exists on the strip while
    // its frame is still waiting to be attached.
    ClickAdd();
    ASSERT_EQ(Strip().Count(), 2);
    EXPECT_TRUE(OverlayShown());
    ClickClose(Strip().Tab(1));
    EXPECT_EQ(Strip().Count(), 1);
    // The queued step runs now and must find its tab gone: it may neither take the spare nor leave
    // the overlay showing.
    while (Threading::ProcessPendingCalls()) {
    }
    FadeOverlay();
    EXPECT_FALSE(OverlayShown());
    EXPECT_EQ(int(Workspace->frlWO_ORDERS().size()), frames) << "the spare stays, no frame was attached";
    EXPECT_NE(Spare(), nullptr);
}

TEST_F(OrdersWorkspace, Close_CancelKeepsTabAndChanges_DiscardDropsThem_SaveClosesWhenItEndsWell)
{
    Widgets::TChromeTab *first = OpenTab();
    Widgets::TChromeTab *second = OpenTab();
    TTestFrame *frame = FrameOf(second);
    frame->Tab.WOChanges = true;

    Answer = TfrmMessages::mrCancel;
    ClickClose(second);
    EXPECT_EQ(Asked, QStringList{QStringLiteral("Подтверждение/Сохранить изменения перед закрытием вкладки?")});
    EXPECT_EQ(Strip().Count(), 2);
    EXPECT_EQ(FrameOf(second), frame);
    EXPECT_TRUE(frame->Tab.WOChanges);

    // Save: the tab waits for the save; a failed one leaves it open, a good one closes it.
    Answer = TfrmMessages::mrOk;
    ClickClose(second);
    // The close has only left a callback with the tab's save; the tab stays until that callback is
    // called.
    ASSERT_TRUE(frame->Tab.WOSaveComplete);
    EXPECT_EQ(Strip().Count(), 2);
    // The test frame starts no real save, so the busy level that the save would hold is raised
    // here, ahead of its end.
    FDMA->BeginBusy();
    // The callback is moved out of the frame before it is called: a good end closes the tab and
    // may free the frame that held it, and a failed one leaves the slot empty for the next try.
    std::exchange(frame->Tab.WOSaveComplete, {})(false, QStringLiteral("нет связи"));
    EXPECT_EQ(Strip().Count(), 2);
    ClickClose(second);
    FDMA->BeginBusy();
    // A good save would have cleared the changes; the test does it by hand before reporting
    // success.
    frame->Tab.WOChanges = false;
    // Read just before the end of the save, so the check measures this one callback and does not
    // depend on what the failed try left.
    const int busy = FDMA->BusyCount();
    std::exchange(frame->Tab.WOSaveComplete, {})(true, QString());
    EXPECT_EQ(FDMA->BusyCount(), busy - 1) << "the save's busy level is given back";
    EXPECT_EQ(Strip().Count(), 1);
    EXPECT_FALSE(Workspace->frlWO_ORDERS().contains(&frame->Tab));

    // Discard drops the tab with its changes at once.
    Widgets::TChromeTab *third = OpenTab();
    TTestFrame *dropped = FrameOf(third);
    dropped->Tab.WOChanges = true;
    Answer = TfrmMessages::mrDiscard;
    ClickClose(third);
    EXPECT_EQ(Strip().Count(), 1);
    EXPECT_FALSE(Workspace->frlWO_ORDERS().contains(&dropped->Tab));
    EXPECT_EQ(Strip().ActiveTab(), first);
}

TEST_F(OrdersWorkspace, Close_WhileASaveRuns_ClosesWhenItEndsAndStaysWhenItFails)
{
    OpenTab();
    Widgets::TChromeTab *second = OpenTab();
    TTestFrame *frame = FrameOf(second);
    // A save is already running and there are no other changes, so the close waits through
    // WhenSaveEnds instead of asking and starting a save of its own.
    frame->Saving = true;
    ClickClose(second);
    EXPECT_TRUE(Asked.isEmpty()) << "nothing is asked while the save runs";
    ASSERT_TRUE(frame->SaveEnds);
    EXPECT_EQ(Strip().Count(), 2);
    std::exchange(frame->SaveEnds, {})(false, QStringLiteral("нет связи"));
    EXPECT_EQ(Strip().Count(), 2);
    ClickClose(second);
    frame->Saving = false;
    // QPointer becomes null when the tab object is deleted, which proves more than the count of
    // tabs does.
    QPointer<Widgets::TChromeTab> guard(second);
    std::exchange(frame->SaveEnds, {})(true, QString());
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(Strip().Count(), 1);

    // A reply for a workspace that is gone finds nothing to touch.
    Widgets::TChromeTab *third = OpenTab();
    TTestFrame *late = FrameOf(third);
    late->Saving = true;
    ClickClose(third);
    // Taken out before the reset, because the slot is freed with its frame while a late reply from
    // the server could still arrive.
    TWOSaveCompleteProc reply = std::exchange(late->SaveEnds, {});
    Workspace.reset();
    reply(true, QString());
}

// The server serves a copy put back from an older one: every tab forgets the rows of the other
// copy and goes back to its journal, the one on screen reading its first page at once and the
// other when it is shown; the order whose unsaved changes went is named.
TEST_F(OrdersWorkspace, Restore_EveryTabReadsItsJournalAgainAndTheUnsavedOrderIsNamed)
{
    Widgets::TChromeTab *first = OpenTab();
    Widgets::TChromeTab *second = OpenTab();
    TTestFrame *hidden = FrameOf(first);
    TTestFrame *shown = FrameOf(second);
    // Both tabs are away from the journal, but only the shown one has unsaved changes; so both
    // must return to level 0 and just one order may be named.
    shown->Tab.Level = 1;
    shown->Tab.OrderID = 4711;
    shown->Tab.WOChanges = true;
    hidden->Tab.Level = 2;

    QStringList dropped;
    Workspace->ReadAgainAfterRestore(dropped);
    EXPECT_EQ(dropped, QStringList{QStringLiteral("заказ 4711")});
    EXPECT_EQ(shown->Tab.Level, 0);
    EXPECT_EQ(hidden->Tab.Level, 0);
    // Checked with no pumping after the call: the old rows go at once and do not wait for the
    // server's answer.
    EXPECT_EQ(hidden->Tab.kvtWO_ORDERS()->Count(), 0) << "the rows of the other copy are gone";
    EXPECT_EQ(hidden->Tab.kvtWO_PROD()->Count(), 0);
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress() && shown->Tab.kvtWO_ORDERS()->Count() > 0; }));
    EXPECT_EQ(shown->Tab.kvtWO_ORDERS()->Count(), TDMA::kOrdersPageSize);
    EXPECT_EQ(shown->ActiveCard(QStringLiteral("CenterCards")), QStringLiteral("crdLEV_0_ORDERS"));

    // The hidden tab has asked for nothing so far; showing it is what starts the read of its page.
    ClickTab(first);
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress() && hidden->Tab.kvtWO_ORDERS()->Count() > 0; }));
    EXPECT_EQ(hidden->Tab.kvtWO_ORDERS()->Count(), TDMA::kOrdersPageSize);
}

TEST_F(OrdersWorkspace, WarmUp_ThatThrowsLeavesNoSpareAndTheNextTabBuildsItsOwnFrame)
{
    // Set before the first tab is opened, so the first spare is the one whose bindings throw.
    FailBindings = true;
    Widgets::TChromeTab *first = OpenTab();
    EXPECT_EQ(Spare(), nullptr);
    EXPECT_FALSE(Workspace->FWarmingUpSpare);
    EXPECT_EQ(Workspace->frlWO_ORDERS().size(), 1) << "the broken spare is freed";
    // The factory ran for the tab and for the spare that broke; no further spare was tried after
    // that.
    EXPECT_EQ(Made, 2);
    FailBindings = false;
    // The first tab's own bindings came from its page; a new tab builds a frame of its own.
    Widgets::TChromeTab *second = OpenTab();
    ASSERT_NE(FrameOf(second), nullptr);
    EXPECT_NE(FrameOf(second), FrameOf(first));
    EXPECT_EQ(FrameOf(second)->Tab.kvtWO_ORDERS()->Count(), TDMA::kOrdersPageSize);
    // 2 + 1 + 1: with no spare to take, the tab makes its own frame, and this time the warm-up
    // after it succeeds.
    EXPECT_EQ(Made, 4) << "its own frame, then a new spare";
}

TEST_F(OrdersWorkspace, WarmUp_BindsOnlyWhileWarmingUpAndLeavesTheSpareWithoutData)
{
    OpenTab();
    TTestFrame *spare = Spare();
    ASSERT_NE(spare, nullptr);
    EXPECT_TRUE(spare->WarmingUpAtBindings) << "the frame's bindings know they prepare a spare";
    EXPECT_FALSE(spare->WarmingUp);
    EXPECT_FALSE(spare->Tab.DataLoaded);
    EXPECT_TRUE(spare->Widget()->isHidden());
    EXPECT_EQ(spare->Tab.Calls.filter(QStringLiteral("drop-downs")).size(), 1);
    EXPECT_NE(Workspace->GetCurrentFrame(), &spare->Tab);
    // Nothing while one exists, during a load or before the final start-up.
    Workspace->WarmUpSpareFrame();
    EXPECT_EQ(Spare(), spare);
}

TEST_F(OrdersWorkspace, NavLevel_ShowsCardsButtonsCaptionAndBackTextOfEachLevel)
{
    Widgets::TChromeTab *tab = OpenTab();
    TTestFrame *frame = FrameOf(tab);
    TkvtDataRecord *order = frame->Tab.kvtWO_ORDERS()->GetAll().front();
    frame->Tab.OrderID = order->GetField(QStringLiteral("ID")).AsInt64();
    const qint64 customerID = order->GetField(QStringLiteral("CUSTOMER_ID")).AsInt64();
    // The caption is the order's number and its customer's short name, so the customer of this
    // order is put into the handbook under a known name.
    AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", customerID}, {"ORG_SHORT_NAME", "Вектор"}});
    const int status = int(order->GetField(QStringLiteral("STATUS_ID")).AsInteger());
    const QString orderCaption = QStringLiteral("%1: Вектор").arg(frame->Tab.OrderID);
    // What each level must show. Journal stands for the group of new-order buttons, with the back
    // arrow shown exactly when that group is not; Image is the order's status, or -1 in the
    // journal.
    struct TCase {
        int Level;
        const char *Center, *Right, *Back;
        bool Journal, Mail, NewItem;
        QString Caption;
        int Image;
    };
    // The order matters: the selection level comes last because it keeps the caption and image of
    // the level before it, and the checks after the loop read the state it leaves.
    const TCase cases[] = {
        {0, "crdLEV_0_ORDERS", "crdLEV_0_ORDER_CARD", "", true, true, false, QStringLiteral("Журнал"), -1},
        {1, "crdLEV_1_ITEMS", "crdLEV_0_ORDER_CARD", "← В ЖУРНАЛ (Esc)", false, false, true, orderCaption, status},
        {2, "crdLEV_2_COMPS", "crdLEV_1_ITEM_CARD", "← В ЗАКАЗ (Esc)", false, false, true, orderCaption, status},
        {-1, "crdSELECTION", "crdLEV_0_ORDER_CARD", "← В ЗАКАЗ (Esc)", false, false, true, orderCaption, status},
    };
    // Visibility is read from the inline style: an element counts as shown unless the style
    // contains none, so one without a style is shown.
    const auto shown = [](Html::THtmlPanel *APanel, const char *AId) {
        return !APanel->ElementById(QString::fromLatin1(AId)).Attribute(QStringLiteral("style")).contains(u"none");
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Level);
        // The level is written past the workspace, so the call below is what makes it bring the
        // cards, menu and caption in line.
        frame->Tab.Level = c.Level;
        Workspace->DoSetCurrentTabInfo(1);
        EXPECT_EQ(frame->ActiveCard(QStringLiteral("CenterCards")), QString::fromUtf8(c.Center));
        EXPECT_EQ(frame->ActiveCard(QStringLiteral("RightCards")), QString::fromUtf8(c.Right));
        EXPECT_EQ(shown(Workspace->paTOP_MENU, "newBUTS"), c.Journal);
        EXPECT_EQ(shown(Workspace->paTOP_MENU, "arBUT"), !c.Journal);
        if (!c.Journal)
            EXPECT_EQ(Workspace->paTOP_MENU->ElementById(QStringLiteral("hteBACK")).Text(), QString::fromUtf8(c.Back));
        EXPECT_EQ(shown(frame->Card, "mail_notifications"), c.Mail);
        EXPECT_EQ(shown(frame->Card, "hteNEW_ITEM"), c.NewItem);
        EXPECT_EQ(tab->Caption(), c.Caption) << "the selection level keeps the caption";
        EXPECT_EQ(tab->ImageIndex(), c.Image);
    }
    EXPECT_EQ(frame->ActiveCard(QStringLiteral("SelectionCards")), QStringLiteral("crdBASE_SELECTION"));
    EXPECT_EQ(frame->Card->ElementById(QStringLiteral("hteNEW_ITEM")).Text(), QStringLiteral("✓ Завершить подбор"));
    // A single entry after all four levels: the menu was told to select its first item once, not
    // again on every redraw.
    EXPECT_EQ(frame->MenuSelected, QStringList{QStringLiteral("1")});
    EXPECT_EQ(frame->ActiveCard(QStringLiteral("ItemCards")), QStringLiteral("crd_1_CONTENT"));

    // Back: from the selection to the order, then to the journal, selecting the order there.
    ClickMenu(QStringLiteral("hteBACK"));
    // Back from the selection leads to the order at level 1, although the loop came to the
    // selection from level 2.
    EXPECT_EQ(frame->Tab.Level, 1);
    ClickMenu(QStringLiteral("hteBACK"));
    EXPECT_EQ(frame->Tab.Level, 0);
    EXPECT_EQ(tab->Caption(), QStringLiteral("Журнал"));
    // The journal returns to the order that was open and not to its first row.
    EXPECT_EQ(frame->Tab.vtaWO_ORDERS()->GetRecordKey(frame->Tab.vtaWO_ORDERS()->CurrentRecord()), frame->Tab.OrderID);
}

TEST_F(OrdersWorkspace, NewOrder_AddsATemporaryOrderAndRefusesASecondUntilTheFirstHasItsServerID)
{
    Widgets::TChromeTab *tab = OpenTab();
    TTestFrame *frame = FrameOf(tab);
    DMM->USER_ID = 1;
    const int rows = frame->Tab.kvtWO_ORDERS()->Count();
    // Temporary ids are taken by counting down from here: -7 gives -8 to the first order and -9 to
    // the next.
    gPrimary.NegID = -7;
    ClickMenu(QStringLiteral("hteNEW_ORDER"));
    EXPECT_EQ(frame->NewLocOrderID, -8);
    ASSERT_EQ(frame->Tab.kvtWO_ORDERS()->Count(), rows + 1);
    const TkvtDataRecord *added = frame->Tab.kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), -8);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetField(QStringLiteral("STATUS_ID")).AsInteger(), 5);
    EXPECT_EQ(added->GetField(QStringLiteral("MANAGER_ID")).AsInteger(), 1);
    EXPECT_TRUE(frame->Tab.Calls.contains(QStringLiteral("order params")));
    EXPECT_EQ(FDMA->BusyCount(), 0) << "the command's busy state ends with it";

    ClickMenu(QStringLiteral("hteNEW_ORDER"));
    EXPECT_EQ(frame->Tab.kvtWO_ORDERS()->Count(), rows + 1) << "refused while the first has no server id";
    // Clearing the temporary id stands for the server's answer to the first order. With that
    // reason gone, the next refusal can only come from the running save.
    frame->NewLocOrderID = 0;
    frame->Saving = true;
    ClickMenu(QStringLiteral("hteNEW_ORDER"));
    EXPECT_EQ(frame->Tab.kvtWO_ORDERS()->Count(), rows + 1) << "refused while the frame saves";
    frame->Saving = false;
    // Both earlier reasons are gone by now, so the disabled class alone stops this click.
    ClickMenu(QStringLiteral("hteNEW_DRAFT"));
    EXPECT_EQ(frame->Tab.kvtWO_ORDERS()->Count(), rows + 1) << "the draft button starts disabled";
    HtRemoveClass(Workspace->paTOP_MENU, QStringLiteral("hteNEW_DRAFT"), QStringLiteral("disabled"), true);
    ClickMenu(QStringLiteral("hteNEW_DRAFT"));
    ASSERT_EQ(frame->Tab.kvtWO_ORDERS()->Count(), rows + 2);
    // The id is -9, directly after -8, so the refused clicks used up no number. A draft differs
    // from a new order by its status, 2 instead of 5.
    EXPECT_EQ(frame->Tab.kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), -9)->GetField(QStringLiteral("STATUS_ID")).AsInteger(), 2);
    // Every top-menu command is on.
    for (const char *id : {"hteDELETE_ORDER", "hteSHOW_ORDER_FORM", "hteSHOW_TECH_CARD", "hteSHOW_DELIV_FORM", "hteSHOW_BILL",
                           "htePrintFiscCheck", "hteSHOW_LABELS"})
        EXPECT_FALSE(Workspace->paTOP_MENU->ElementById(QString::fromLatin1(id)).HasClass(QStringLiteral("disabled"))) << id;
}

TEST_F(OrdersWorkspace, Layout_ABurstIsStoredOnceAndReachesTheOtherTabsAfter500ms_AnEmptyOneNeither)
{
    Widgets::TChromeTab *first = OpenTab();
    Widgets::TChromeTab *second = OpenTab();
    int stored = 0;
    // Wraps the store to count it and still saves, because the test reads the result back from the
    // server.
    Workspace->FStoreLayout = [&](TkvtVTAdapter *AAdapter) {
        ++stored;
        FDMA->SaveSettingsFor(AAdapter);
    };
    // The layout is stored under this user, whose settings are queried below and deleted in
    // TearDown.
    DMM->USER_ID = 1;
    TkvtVTAdapter *source = FrameOf(first)->Tab.vtaWO_ORDERS();
    TkvtVTAdapter *other = FrameOf(second)->Tab.vtaWO_ORDERS();
    TTreeSettings layout = source->CollectTreeSettings();
    ASSERT_FALSE(layout.IsEmpty());
    // Changes fall at 0, 100 and 200 ms. The columns are swapped three times, which comes to one
    // swap, and the third column's width goes 90, 91, 92; only the last state may be stored.
    for (int i = 0; i < 3; ++i) {
        std::swap(layout.Columns[0].Position, layout.Columns[1].Position);
        layout.Columns[2].Width = 90 + i;
        source->ApplyTreeSettings(layout);
        Workspace->HandleUserSettingsChanged(source);
        Clock.Advance(100);
        Timers.FireAll();
    }
    EXPECT_EQ(stored, 0) << "a burst waits for its end";
    // The clock stood at 300 ms after the loop, so this makes 699, which is 499 ms after the last
    // change at 200. The next millisecond completes the 500.
    Clock.Advance(399);
    Timers.FireAll();
    EXPECT_EQ(stored, 0);
    Clock.Advance(1);
    Timers.FireAll();
    EXPECT_EQ(stored, 1);
    Clock.Advance(1000);
    Timers.FireAll();
    EXPECT_EQ(stored, 1) << "stored once";
    EXPECT_EQ(other->CollectTreeSettings().ColumnLines(), source->CollectTreeSettings().ColumnLines());
    // The save goes to the server without waiting for it, so the row is polled for before its
    // value is read.
    ASSERT_TRUE(PumpMainUntil([&] {
        return Rows(QStringLiteral("SELECT COL_WIDTH FROM US_TREE_LOAD('vtaWO_ORDERS', 1) WHERE FIELD_NAME = 'STATUS_ID'"))
                   .Count() == 1;
    }));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COL_WIDTH FROM US_TREE_LOAD('vtaWO_ORDERS', 1) WHERE FIELD_NAME = 'STATUS_ID'")),
              92);

    // A grid without columns has nothing to store or spread.
    TTestOrderTab bare;
    bare.AttachGrid({});
    Workspace->HandleUserSettingsChanged(bare.vtaWO_ORDERS());
    Clock.Advance(500);
    Timers.FireAll();
    EXPECT_EQ(stored, 1);
    // During a load a change is not even remembered.
    FDMA->SetServerLoadingInProgress(true);
    Workspace->HandleUserSettingsChanged(source);
    // The load flag is cleared before the 500 ms pass, so a change that had merely been put off
    // would be stored now and raise the count.
    FDMA->SetServerLoadingInProgress(false);
    Clock.Advance(500);
    Timers.FireAll();
    EXPECT_EQ(stored, 1);
}

TEST_F(OrdersWorkspace, RealFrames_TheTabShowsTheJournalPage_TheSpareLeavesThePopupWindowUnbound)
{
    UseRealFrames();
    ClickAdd();
    Widgets::TChromeTab *tab = Strip().ActiveTab();
    // The spare is prepared in the queued steps, before the page's answer binds the tab on screen.
    while (!Workspace->FPreCreatedFrame() && Threading::ProcessPendingCalls()) {
    }
    ASSERT_NE(Workspace->FPreCreatedFrame(), nullptr);
    EXPECT_EQ(Popups->BindingTracker().Count(), 0) << "preparing the spare binds nothing of the popup window";
    ASSERT_TRUE(PumpMainUntil([&] {
        while (Threading::ProcessPendingCalls()) {
        }
        IOrdersTabFrame *frame = Workspace->FrameOfTab(tab);
        // Also waits for the spare, since the checks below need both frames. The text after the
        // condition tells on a timeout which part was still missing.
        return frame && frame->Order().FDataLoaded() && !FDMA->FServerLoadingInProgress() && Workspace->FPreCreatedFrame();
    })) << (Workspace->FrameOfTab(tab) != nullptr) << " loaded "
        << (Workspace->FrameOfTab(tab) && Workspace->FrameOfTab(tab)->Order().FDataLoaded()) << " loading "
        << FDMA->FServerLoadingInProgress() << " spare " << (Workspace->FPreCreatedFrame() != nullptr) << " rows "
        << (Workspace->FrameOfTab(tab) ? Workspace->FrameOfTab(tab)->Order().kvtWO_ORDERS()->Count() : -1) << " "
        << ToastTexts().join(u'|').toStdString();
    auto *frame = dynamic_cast<TFrORDER *>(&Workspace->FrameOfTab(tab)->Order());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kvtWO_ORDERS()->Count(), TDMA::kOrdersPageSize);
    EXPECT_EQ(frame->CenterCards()->currentWidget(), frame->crdLEV_0_ORDERS());
    EXPECT_EQ(frame->RightCards()->currentWidget(), frame->crdLEV_0_ORDER_CARD());
    EXPECT_EQ(tab->Caption(), QStringLiteral("Журнал"));
    auto *spare = dynamic_cast<TFrORDER *>(&Workspace->FPreCreatedFrame()->Order());
    ASSERT_NE(spare, nullptr);
    EXPECT_FALSE(spare->FDataLoaded());
    EXPECT_FALSE(spare->FWarmingUp());
    EXPECT_TRUE(spare->isHidden());
    EXPECT_GT(Popups->BindingTracker().Count(), 0) << "the tab on screen binds the popup window";

    // Closing a tab while its save runs: it goes when the save has ended well.
    ClickAdd();
    Widgets::TChromeTab *second = Strip().ActiveTab();
    ASSERT_TRUE(RealTabLoaded(second));
    auto *saving = dynamic_cast<TFrORDER *>(&Workspace->FrameOfTab(second)->Order());
    // No save really runs: the flag makes the close wait, and SaveEnded is called by hand to play
    // its end.
    saving->SetFSaveInProgress(true);
    QPointer<Widgets::TChromeTab> guard(second);
    ClickClose(second);
    EXPECT_EQ(Strip().Count(), 2);
    saving->SaveEnded(false, QStringLiteral("нет связи"));
    EXPECT_EQ(Strip().Count(), 2) << "a failed save keeps the tab";
    // The first save has ended, so a second one is marked as running; otherwise the next close
    // would have no save to wait for.
    saving->SetFSaveInProgress(true);
    ClickClose(second);
    saving->SaveEnded(true, QString());
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(Strip().Count(), 1);
}

// Switching tabs while an edit of the tab being left holds the focus and a typed value: the
// edit is committed before the other tab shows, so the item navigator posts the field (what the
// field rules recalculate and save on) and the change is tracked. Our edits hold the focus
// without Qt's focus widget.
TEST_F(OrdersWorkspace, RealFrames_LeavingATabCommitsItsPendingEdits)
{
    UseRealFrames();
    // OpenTab cannot serve here because it casts to the test frame; this does the same through
    // RealTabLoaded.
    const auto openTab = [this] {
        ClickAdd();
        Widgets::TChromeTab *tab = Strip().ActiveTab();
        EXPECT_TRUE(RealTabLoaded(tab));
        return tab;
    };
    Widgets::TChromeTab *first = openTab();
    Widgets::TChromeTab *second = openTab();
    ASSERT_EQ(Strip().ActiveTab(), second);
    auto *frame = dynamic_cast<TFrORDER *>(&Workspace->FrameOfTab(second)->Order());
    ASSERT_NE(frame, nullptr);
    // An item of the page, current in the item navigator, its comment being typed.
    frame->dnavWO_PROD()->First();
    TkvtDataRecord *item = frame->dnavWO_PROD()->CurrentRecord();
    ASSERT_NE(item, nullptr);
    const QString before = item->GetStr(QStringLiteral("COMMENT"));
    const QString typed = before + QStringLiteral(" и ещё");
    QStringList posts;
    frame->dnavWO_PROD()->OnFieldPost = [&](QObject *, TkvtDataRecord *ARec, const QString &AField, const TFieldValue &AOld,
                                           const TFieldValue &ANew) {
        // Begins with 1 if the posted record is the item being edited and 0 if it is another. The
        // texts go in by one arg call, so a percent sign and digit inside a comment would not be
        // taken for a placeholder.
        posts << QStringLiteral("%1 %2: %3 -> %4").arg(ARec == item).arg(AField, AOld.AsString(), ANew.AsString());
    };
    EnsureInputHandler();
    SetFocusedInput(frame->edtCOMMENT());
    ASSERT_EQ(FocusedInput(), frame->edtCOMMENT());
    frame->edtCOMMENT()->SetText(typed);
    ASSERT_TRUE(posts.isEmpty()) << "typing alone commits nothing";

    ClickTab(first);
    EXPECT_EQ(Strip().ActiveTab(), first);
    // Exactly one post, with the old and new text: the edit is committed when the tab is left, and
    // not a second time as its frame is hidden.
    EXPECT_EQ(posts, QStringList{QStringLiteral("1 COMMENT: %1 -> %2").arg(before, typed)});
    EXPECT_EQ(item->GetStr(QStringLiteral("COMMENT")), typed);
    EXPECT_TRUE(frame->kvtWO_PROD()->HasChanges());
    EXPECT_TRUE(frame->HasWOChanges());
    // The handler refers to local variables of this test, while the frame lives on until TearDown,
    // so it must be taken off before they go out of scope.
    frame->dnavWO_PROD()->OnFieldPost = nullptr;
    while (Threading::ProcessPendingCalls()) {
    }
}

TEST(OrdersWorkspaceTables, TabFontSize_FollowsTheScreenDensity)
{
    // The size does not simply fall as density rises: 168 gives 8 but 192 gives 9. The last two
    // pairs are densities between the steps and unknown: 110 and 0 both give 12.
    const std::pair<int, int> cases[] = {{96, 14}, {120, 12}, {144, 9}, {168, 8}, {192, 9}, {110, 12}, {0, 12}};
    for (const auto &[ppi, size] : cases)
        EXPECT_EQ(TFrORDERS::TabFontSize(ppi), size) << ppi;
    EXPECT_EQ(TFrORDERS::TabFontSize(Widgets::PixelsPerInch()), 14) << "Qt's device-independent pixels are 96 dpi";
}

} // namespace
