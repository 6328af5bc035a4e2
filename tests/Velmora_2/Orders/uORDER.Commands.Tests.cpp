// The order tab's commands clicked through its panels: the status strip with its locks, tasks,
// print-form modes and mails, the draft conversion, the filter bar's slider and details button,
// the item rows of the order card, the template choice with and without the run size, appending
// a template's item with its component links, the firm-template tree's double click and Enter,
// runs typed into an item's page that are none, the tasks menu and the files menu.

#include "CountingOrderTab.h"
#include "OrderModulesTest.h"
#include "OrdersTestSupport.h"

#include "tests/Platform/Threading/Threading.TestSupport.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QAction>
#include <QMenu>
#include <QStackedWidget>

namespace {

using namespace OrdersTest;

// The tasks manager as a recorder of what it is asked.
class TRecordingTasks final : public ITasksService {
public:
    // What the manager changes in the tab's lists on a task command.
    std::function<void()> OnTaskChange;
    // Each call becomes one line of text, so a test compares a whole sequence at once: the filter
    // of order 17 is logged as "tasks PARENT_ID = 17".
    void UpdateTasks(const QString &AFilter) override { Calls << QStringLiteral("tasks ") + AFilter; }
    void UpdateTasksChat() override { Calls << QStringLiteral("chat"); }
    void InitChatProducer(QTextEdit *) override {}
    TChatProducer *ChatProducer() const override { return nullptr; }
    void PerformersListRefresh() override { Calls << QStringLiteral("performers"); }
    void SetAllTasksStatusStart() override { Calls << QStringLiteral("start all"); }
    void ExtendTasksAfterPayment() override { Calls << QStringLiteral("extend"); }
    // The call is logged before OnTaskChange runs, and a test that sets no callback gets the log
    // entry alone.
    void SetTaskStatus(int AStatus) override
    {
        Calls << QStringLiteral("status %1").arg(AStatus);
        if (OnTaskChange)
            OnTaskChange();
    }
    void DeleteSelTaskPerformers() override
    {
        Calls << QStringLiteral("delete performers");
        if (OnTaskChange)
            OnTaskChange();
    }
    bool TaskCardChosen(Html::THtmlPanel *, const QString &) override { return true; }
    // Grows until a test clears it, so tests clear it right before the step they look at.
    QStringList Calls;
};

// Answers without opening a window, so a command that asks for confirmation runs to its end inside
// the click.
class TRecordingDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override { Shown << ACaption + u'/' + AText; }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override { Shown << ACaption + u'/' + AText; }
    // Returns Answer, which a test may change between two clicks: in the files menu test 1 lets
    // the command through and 2 stops it.
    int ShowConfirmMessage(const QString &ACaption, const QString &AText) override
    {
        Shown << ACaption + u'/' + AText;
        return Answer;
    }
    // Neither logged nor steered by Answer.
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Shown;
    int Answer = 1;
};

// Runs queued calls until none is reported, including those queued by the calls themselves.
void Pump()
{
    while (Threading::ProcessPendingCalls()) {
    }
}

// Runs the real order frame and popups over lists filled by hand, with recorders in place of the
// tasks manager, dialogs, status mails and print-form modes. A test loads an order with OpenOrder,
// brings a card on screen with ShowOrderLevel, clicks an element by its ID and then reads the
// records and the recorders. TCountingTab stands between gOrders and the frame, so saves and
// recalculations show up as counts. The recorders are reached through global service slots, which
// TearDown has to empty again.
class OrderCommands : public TOrderModulesTest {
protected:
    void SetUp() override
    {
        StartModules();
        // The popups and the service slots are filled before the frame is constructed, so it finds
        // them in place from its first line on.
        FPopups = std::make_unique<TfrmPopups>();
        frmPopups = FPopups.get();
        gTasksRegistry.Manager = &FTasks;
        gShell.Dialogs = &FDialogs;
        // Both callbacks capture the fixture, so TearDown replaces gSections before the fixture
        // goes away.
        gSections.SendStatusMail = [this](const QString &ATag) { Mails << ATag; };
        gSections.SetBlankMode = [this](TBlankMode AMode) { Modes << int(AMode); };
        FFrame = std::make_unique<TFrORDER>();
        FTab = std::make_unique<TCountingTab>(*FFrame);
        // The counting tab is published here and not the frame; otherwise saves requested through
        // gOrders would pass the counter by.
        FOrders.Current = FTab.get();
        gOrders.FrORDERS = &FOrders;
        FFrame->SetFDataLoaded(true);
        FFrame->resize(1400, 900);
        FFrame->show();
    }
    void TearDown() override
    {
        // Queued calls run first, while the frame, the popups and the recorders still exist. After
        // that things are taken down in roughly the reverse order of SetUp.
        Pump();
        ToastEngine().CloseAll();
        gOrders = TOrdersServices();
        // The tab was built on a reference to the frame, so it has to go before the frame.
        FTab.reset();
        FFrame.reset();
        gSections = TSectionsServices();
        gShell.Dialogs = nullptr;
        gTasksRegistry.Manager = nullptr;
        frmPopups = nullptr;
        FPopups.reset();
        StopModules();
    }

    // Order 17 in status AStatus with item 100 "Визитки" of 100 pieces, current in the grid.
    TkvtDataRecord *OpenOrder(int AStatus, qint64 AOrderID = 17)
    {
        // The values are starting points that tests count from: the lock is off, the item counter
        // stands at 4, and the mail code of -1 means not sent yet. The lists are not cleared here,
        // so a test that opens a fresh order per case clears them first.
        LoadRow(FFrame->kvtWO_ORDERS(), {{"ID", AOrderID}, {"DELETED", false}, {"STATUS_ID", AStatus},
                                         {"BLOCK_RECALC_FL", false}, {"RETAIL_SUM", 1000.0}, {"PROD_COUNTER", 4},
                                         {"MAIL_NOTIF_ST_10_ERRCODE", -1}});
        LoadRow(FFrame->kvtWO_PROD(), {{"ID", 100}, {"PARENT_ID", AOrderID}, {"NAME", "Визитки"}, {"QUANTITY", 100},
                                       {"RET_TOTAL_COST", 1000.0}});
        TkvtVTAdapter *grid = FFrame->vtaWO_ORDERS();
        // The grid takes the rows from the list and the queue is drained before the selection, so
        // that the row to select is there.
        grid->RefreshFromList();
        Pump();
        grid->SelectByID(AOrderID);
        FFrame->SetCurOrderID(AOrderID);
        EXPECT_NE(FFrame->GetCurrentOrderRecord(), nullptr);
        // Reset last, so that saves caused by loading and selecting do not count towards the test.
        FTab->Saves = 0;
        return FFrame->GetCurrentOrderRecord();
    }
    // The company settings of the status mail of "Выдан" (template 8).
    void Settings(bool AOn, int ATemplate)
    {
        // The settings row is reused once it exists, so a table of cases changes row 1 and does
        // not add a second one.
        TkvtDataRecord *row = DMM->kvtHB_COMMON_SETTINGS->FindByField(QStringLiteral("ID"), 1);
        if (!row)
            row = AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}});
        row->SetField(QStringLiteral("MAIL_TEMPLATE_ID_8_FL"), TFieldValue(AOn));
        row->SetField(QStringLiteral("MAIL_TEMPLATE_ID_8"), TFieldValue(ATemplate));
    }
    // The order level with one of its item cards on screen.
    void ShowOrderLevel(QWidget *AItemCard)
    {
        FFrame->SetNavLevel(1);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdLEV_1_ITEMS());
        FFrame->ItemCards()->setCurrentWidget(AItemCard);
        // Both updates run whichever card is on screen, so the card and the parameter panel show
        // the current order. OpenOrder has to come first.
        FFrame->UpdateOrderItemsAndCard();
        FFrame->UpdateOrderParams();
        Pump();
    }
    static void ClickElement(Html::THtmlPanel *APanel, const QString &AId, Qt::MouseButton AButton = Qt::LeftButton)
    {
        // Refreshed before measuring, because the element may have just been given new content or
        // a new place. The assertion after it leaves only this helper, not the test.
        APanel->Refresh();
        const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(APanel->viewport(), rect.center(), AButton);
    }
    // Searches the list on each call, so it stays valid after a test has cleared and refilled the
    // orders.
    TkvtDataRecord *Order(qint64 AID = 17) const
    {
        return FFrame->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), AID);
    }
    // Returns the messages of the toasts now open. Tests that compare the full list close older
    // toasts first.
    static QStringList ToastTexts()
    {
        QStringList texts;
        for (const TkvtToastWindow *toast : ToastEngine().Toasts())
            texts << toast->Message();
        return texts;
    }

    std::unique_ptr<TfrmPopups> FPopups;
    std::unique_ptr<TFrORDER> FFrame;
    std::unique_ptr<TCountingTab> FTab;
    ModelTest::TTestOrders FOrders;
    TRecordingTasks FTasks;
    TRecordingDialogs FDialogs;
    QStringList Mails;
    // Holds the modes as numbers in the order they were set. A test reads the last one and treats
    // an empty list as "not touched".
    QList<int> Modes;
};

TEST_F(OrderCommands, StatusStrip_OneStepChangesLocksStartsAndSaves_AJumpOnlyRedraws)
{
    // The index is the status less 2: status 2 is the first entry, status 7 is entry 5,
    // "hteORD_ST_IN_PROGRESS", and status 10 the last.
    static const char *const kStatusIds[] = {"hteDRF_ST_NEW",         "hteDRF_ST_CALC",  "hteDRF_ST_AGREEM",
                                             "hteORD_ST_ACCEPTED",    "hteORD_ST_IN_PAYMENT", "hteORD_ST_IN_PROGRESS",
                                             "hteORD_ST_DONE",        "hteORD_ST_DELIVERY",   "hteORD_ST_ARCHIVE"};
    // Status, lock, tasks, saves and mode are the values expected after the click. Mode -2 means
    // that no mode was set, while -1 means that "none" was set. Going from 6 to 7 is one step and
    // takes effect; going from 5 to 7 skips payment, so the status stays 5 with no save.
    struct TCase {
        const char *What;
        int From;
        const char *Element;
        int Status;
        bool Blocked;
        const char *Tasks;
        int Saves;
        int Mode;
    } const cases[] = {
        {"payment to production", 6, "hteORD_ST_IN_PROGRESS", 7, true, "start all", 1, int(TBlankMode::bmORDER_ST_7)},
        {"accepted to production is a jump", 5, "hteORD_ST_IN_PROGRESS", 5, false, "", 0, -2},
        {"production to done", 7, "hteORD_ST_DONE", 8, true, "", 1, int(TBlankMode::bmORDER_ST_8)},
        {"payment back to accepted", 6, "hteORD_ST_ACCEPTED", 5, false, "", 1, -1},
        {"the same status", 6, "hteORD_ST_IN_PAYMENT", 6, false, "", 0, -2},
        {"draft new to calculation", 2, "hteDRF_ST_CALC", 3, false, "", 1, -1},
    };
    // Lists and recorders are emptied for each case. Modes is emptied before the order is opened,
    // so for the refused jump the opening must not set a mode either.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        FFrame->kvtWO_ORDERS()->Clear();
        FFrame->kvtWO_PROD()->Clear();
        FTasks.Calls.clear();
        Modes.clear();
        OpenOrder(c.From);
        ShowOrderLevel(FFrame->crd_0_PARAMS());
        ClickElement(FFrame->paORD_PARAMS(), QLatin1String(c.Element));
        EXPECT_EQ(Order()->GetInt(QStringLiteral("STATUS_ID")), c.Status);
        // OpenOrder loads the order unlocked, so the true expected for 7 to 8 has to come from the
        // click and is not left over from production.
        EXPECT_EQ(Order()->GetBool(QStringLiteral("BLOCK_RECALC_FL")), c.Blocked);
        // The joined text also catches extra calls: it is empty only if the tasks manager was not
        // asked for anything.
        EXPECT_EQ(FTasks.Calls.join(u','), QLatin1String(c.Tasks));
        EXPECT_EQ(FTab->Saves, c.Saves);
        EXPECT_EQ(Modes.isEmpty() ? -2 : Modes.last(), c.Mode) << "the print form of the status, -1 for none";
        // Read from the redrawn strip and not from the record, so a refused jump must show the old
        // status as checked again.
        const Html::THtmlElement checked = FFrame->paORD_PARAMS()->SelectOne(QStringLiteral(".t-menu-name.checked"));
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked.Id(), QLatin1String(kStatusIds[c.Status - 2])) << "the strip shows the order's status";
    }
}

TEST_F(OrderCommands, StatusStrip_TheMailGoesOnceWhenSwitchedOnAndNotSentYet)
{
    // A mail needs three things together: the switch on, a template ID other than 0 and a code of
    // -1. The first case has them all, and each of the others lacks exactly one.
    struct TCase {
        const char *What;
        bool On;
        int Template;
        int ErrCode;
        bool Mail;
    } const cases[] = {
        {"template 8 on, id 3, not sent", true, 3, -1, true},
        {"already sent", true, 3, 0, false},
        {"switched off", false, 3, -1, false},
        {"no template", true, 0, -1, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        FFrame->kvtWO_ORDERS()->Clear();
        FFrame->kvtWO_PROD()->Clear();
        Mails.clear();
        Settings(c.On, c.Template);
        TkvtDataRecord *order = OpenOrder(9);
        // Events are held back so that writing the code does not set off the tab's reaction to a
        // changed order. The click is to be the first change it sees.
        FFrame->kvtWO_ORDERS()->SuspendEvents();
        order->SetField(QStringLiteral("MAIL_NOTIF_ST_10_ERRCODE"), TFieldValue(c.ErrCode));
        FFrame->kvtWO_ORDERS()->ResumeEvents();
        ShowOrderLevel(FFrame->crd_0_PARAMS());
        ClickElement(FFrame->paORD_PARAMS(), QStringLiteral("hteORD_ST_ARCHIVE"));
        // The status changes in every case; the mail conditions decide about the mail alone.
        EXPECT_EQ(Order()->GetInt(QStringLiteral("STATUS_ID")), 10);
        // The tag passed on is the name of the field that holds the mail's result code. Comparing
        // the whole list also catches a second mail.
        EXPECT_EQ(Mails, c.Mail ? QStringList{QStringLiteral("MAIL_NOTIF_ST_10_ERRCODE")} : QStringList());
    }
}

TEST_F(OrderCommands, DraftConversion_MakesAnOrderAndSavesIt)
{
    OpenOrder(4);
    ShowOrderLevel(FFrame->crd_0_PARAMS());
    ClickElement(FFrame->paORD_PARAMS(), QStringLiteral("hteDRAFT_CONV"));
    EXPECT_EQ(Order()->GetInt(QStringLiteral("STATUS_ID")), 5);
    // Compared for equality with the fixture's clock, so the conversion has to take its time from
    // that clock and not from the system's.
    EXPECT_EQ(Order()->GetDateTime(QStringLiteral("DATI_MODIFIED")), Rtl::TDateTime::FromQDateTime(FClock.Now()));
    EXPECT_EQ(FTab->Saves, 1) << "a conversion not saved is lost when the tab closes";
    // A converted draft has to show the order's status strip without the card being opened again.
    EXPECT_TRUE(FFrame->paORD_PARAMS()->ElementById(QStringLiteral("hteORD_STATUSES")).IsShown());
}

TEST_F(OrderCommands, FilterBar_TheDraftsSliderAndTheDetailsButton)
{
    Html::THtmlPanel *bar = FFrame->pafsSEARCH_FILTER();
    bar->Refresh();
    Pump();
    // The slider's labels are picked by position, 1 for drafts and 0 for orders. value() gives an
    // empty element when the index is out of range, and the assertion stops the test there.
    const Html::THtmlElement drafts = bar->SelectAll(QStringLiteral("#hteSLIDER label")).value(1);
    ASSERT_TRUE(drafts);
    TestSupport::Click(bar->viewport(), bar->ViewRect(drafts).center());
    // The slider changes two things at once: drafts are list mode 0 with status filter -2, orders
    // are mode 1 with filter -1.
    EXPECT_EQ(FFrame->CurOrderListMode(), 0);
    EXPECT_EQ(FFrame->CurOrderStatusFilterID(), -2);
    EXPECT_FALSE(bar->ElementById(QStringLiteral("butORDERS")).IsChecked());
    const Html::THtmlElement orders = bar->SelectAll(QStringLiteral("#hteSLIDER label")).value(0);
    TestSupport::Click(bar->viewport(), bar->ViewRect(orders).center());
    EXPECT_EQ(FFrame->CurOrderListMode(), 1);
    EXPECT_EQ(FFrame->CurOrderStatusFilterID(), -1);

    ASSERT_TRUE(bar->AutoHeight());
    // The open height is kept to compare with after the second click. It must be above 50, or the
    // collapsed bar would look the same as the open one.
    const int open = bar->height();
    ASSERT_GT(open, 50);
    ClickElement(bar, QStringLiteral("hteDETAILS"));
    EXPECT_FALSE(bar->AutoHeight());
    EXPECT_EQ(bar->height(), 50);
    ClickElement(bar, QStringLiteral("hteDETAILS"));
    // The automatic height is back after the second click, and the queue is drained before the bar
    // is measured.
    Pump();
    EXPECT_TRUE(bar->AutoHeight());
    EXPECT_EQ(bar->height(), open);
}

TEST_F(OrderCommands, FilterBar_EveryFilterOpensItsCardOverItsList)
{
    // Card and list are pointers to members, resolved on the popups and the data module inside the
    // loop. The period card has no list, and its nullptr skips the list check.
    struct TCase {
        const char *Id;
        THtElements Command;
        QWidget *TfrmPopups::*Card;
        TkvtDataList *TDMM::*List;
    } const cases[] = {
        {"htecbPERIOD", THtElements::htecbPERIOD, &TfrmPopups::crdPERIOD, nullptr},
        {"htecbSTATUSES", THtElements::htecbSTATUSES, &TfrmPopups::crdSIMPLE_LISTBOX, &TDMM::kvtHB_ST_ORDERS_STATUSES},
        {"htecbMANAGERS", THtElements::htecbMANAGERS, &TfrmPopups::crdSIMPLE_LISTBOX, &TDMM::kvtHB_USERS},
        {"htecbPAY_TYPES", THtElements::htecbPAY_TYPES, &TfrmPopups::crdSIMPLE_LISTBOX, &TDMM::kvtHB_PAYMENT_TYPES},
        {"htecbPAY_SIZES", THtElements::htecbPAY_SIZES, &TfrmPopups::crdSIMPLE_LISTBOX, &TDMM::kvtHB_PAYMENT_SIZES},
        {"htecbWAREHOUSES", THtElements::htecbWAREHOUSES, &TfrmPopups::crdSIMPLE_LISTBOX, &TDMM::kvtHB_WAREHOUSES},
        {"htecbFILTER_TAGS", THtElements::htecbFILTER_TAGS, &TfrmPopups::crdSIMPLE_LISTBOX, &TDMM::kvtHB_FILTER_TAGS},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Id);
        ClickElement(FFrame->pafsSEARCH_FILTER(), QLatin1String(c.Id));
        // The active filter element is what tells the shared list card which filter it was opened
        // for: six of the seven cases use the same card with different lists.
        EXPECT_EQ(FFrame->GetActiveFilterElement(), c.Command);
        EXPECT_EQ(FPopups->ActiveCard(), FPopups.get()->*c.Card);
        if (c.List)
            EXPECT_EQ(FPopups->vtaSIM_LISTBOX->DataList(), DMM->*c.List);
        // Closed and drained before the next click, so that each case starts without an open
        // popup.
        FPopups->hide();
        Pump();
    }
}

TEST_F(OrderCommands, ItemRow_ALeftClickCopiesUpToThePieces_ARightClickNothing)
{
    OpenOrder(5);
    ShowOrderLevel(FFrame->crd_1_CONTENT());
    // The clipboard outlives a single test, so a known text is put there before the right click is
    // shown to leave it alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ClickElement(FFrame->paORDER_CARD(), QStringLiteral("quantspan_100"), Qt::RightButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"before");
    // Set to 0 so that the 100 expected below can only come from the click. The copied text is
    // built from name and quantity: "Визитки" and 100 give "Визитки: 100 шт.".
    FFrame->SetCurItemID(0);
    ClickElement(FFrame->paORDER_CARD(), QStringLiteral("quantspan_100"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Визитки: 100 шт.");
    EXPECT_EQ(FFrame->CurItemID(), 100);
}

// The production template 50 "Листовки" with components A (position 1), B linked to A and C
// linked to a component the template no longer has.
class OrderCommandsTemplates : public OrderCommands {
protected:
    void SetUp() override
    {
        OrderCommands::SetUp();
        // Custom and standard run are both 500, so an item appended without asking for a run has
        // to arrive with 500.
        AddRow(DMM->kvtHB_PRODUCTION, {{"ID", 50}, {"NAME", "Листовки"}, {"QUANTITY", 500}, {"QUANTITY_CUSTOM", 500},
                                       {"TYPE_ID", 1}, {"DELETED", false}, {"PARENT_ID", 3}});
        // INTERNAL_INDEX is the position that links are translated through: 502 points at 501,
        // which sits at position 1, while 503 points at 999, which has no row.
        AddRow(DMM->kvtHB_PROD_COMP, {{"ID", 501}, {"PARENT_ID", 50}, {"INTERNAL_INDEX", 1}, {"PARENTCOMP_ID", 0}});
        AddRow(DMM->kvtHB_PROD_COMP, {{"ID", 502}, {"PARENT_ID", 50}, {"INTERNAL_INDEX", 2}, {"PARENTCOMP_ID", 501}});
        AddRow(DMM->kvtHB_PROD_COMP, {{"ID", 503}, {"PARENT_ID", 50}, {"INTERNAL_INDEX", 3}, {"PARENTCOMP_ID", 999}});
        AddRow(DMM->kvtHB_PROD_FORM, {{"ID", 601}, {"PARENT_ID", 50}, {"FORMAT_ID", 10}});
        // The tab's lists take the templates' columns.
        DMM->InitWOSchemas(FTab.get());
    }
    // The template selection of base templates of work topic 3, with the button of template 50.
    void ShowTemplates()
    {
        // Selection works at navigation level -1. The click on topic 3 fills the panel of base
        // templates, so the template buttons can be clicked after this call.
        FFrame->SetNavLevel(-1);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdSELECTION());
        ClickElement(FFrame->paSEL_LEFT(), QStringLiteral("hteWORK_TOPIC_3"));
        Pump();
    }
    std::vector<TkvtDataRecord *> NewItems() const
    {
        // Returns all items of the current order, including item 100 from OpenOrder. One appended
        // template therefore gives 2, and a refused one leaves 1.
        return FFrame->kvtWO_PROD()->FindAllByField(QStringLiteral("PARENT_ID"), FFrame->CurOrderID());
    }
};

TEST_F(OrderCommandsTemplates, Choice_AppendsTheTemplatesItemWithItsLinksByPosition)
{
    OpenOrder(5);
    ShowTemplates();
    // The topic button sets both values: the selection mode, and the topic taken from the button's
    // ID.
    EXPECT_EQ(FFrame->FSelectionModeID(), 3);
    EXPECT_EQ(FFrame->FSelectionTopicID(), 3);
    EXPECT_EQ(FFrame->SelectionCards()->currentWidget(), FFrame->crdBASE_SELECTION());
    ClickElement(FFrame->paBASE_TEMPLATES(), QStringLiteral("hteNEW_OR_ITEM_50"));
    // Batch mode must be off again once the append is over, or the lists would stay in their bulk
    // state.
    EXPECT_FALSE(FFrame->FBatchInsertMode());
    ASSERT_EQ(NewItems().size(), 2u);
    const TkvtDataRecord *item = FFrame->kvtWO_PROD()->FindByField(QStringLiteral("NAME"), QStringLiteral("Листовки"));
    ASSERT_NE(item, nullptr);
    const qint64 id = item->GetInt64(QStringLiteral("ID"));
    // New items carry a negative ID until they are saved, and their forms and components refer to
    // that ID as their parent.
    EXPECT_LT(id, 0);
    EXPECT_EQ(item->GetInt(QStringLiteral("QUANTITY")), 500);
    // The order's counter stood at 4, so the new item takes number 5 and the counter follows.
    // PROD_COUNTER_REAL is the real number of items, here 2.
    EXPECT_EQ(item->GetInt(QStringLiteral("INTERNAL_INDEX")), 5);
    EXPECT_EQ(Order()->GetInt(QStringLiteral("PROD_COUNTER")), 5);
    EXPECT_EQ(Order()->GetInt(QStringLiteral("PROD_COUNTER_REAL")), 2);
    EXPECT_EQ(FFrame->kvtWO_PROD_FORM()->FindAllByField(QStringLiteral("PARENT_ID"), id).size(), 1u);
    std::vector<TkvtDataRecord *> comps = FFrame->kvtWO_PROD_COMP()->FindAllByField(QStringLiteral("PARENT_ID"), id);
    ASSERT_EQ(comps.size(), 3u);
    // Sorted by position, because the order in which the search returns the components is not
    // something to rely on.
    std::sort(comps.begin(), comps.end(), [](const TkvtDataRecord *A, const TkvtDataRecord *B) {
        return A->GetInt(QStringLiteral("INTERNAL_INDEX")) < B->GetInt(QStringLiteral("INTERNAL_INDEX"));
    });
    EXPECT_EQ(comps[0]->GetInt64(QStringLiteral("PARENTCOMP_ID")), 0);
    // A link between unsaved components is stored as the negative position of its target.
    // Component 502 pointed at 501, at position 1, so its copy holds -1 and not the template's ID.
    EXPECT_EQ(comps[1]->GetInt64(QStringLiteral("PARENTCOMP_ID")), -1) << "linked to the component at position 1";
    EXPECT_EQ(comps[2]->GetInt64(QStringLiteral("PARENTCOMP_ID")), 0) << "the template has no component 999";
}

TEST_F(OrderCommandsTemplates, Choice_WithTheRunSizeAskedOnlyAnIntegerOfOneOrMoreAppends)
{
    // Switches on the question for the run size; in the test above the template is appended
    // without one.
    gPrimary.PERSSET_Add_sel_prod_opt = 1;
    // Quantity 0 stands for "nothing appended". Spaces around a number are accepted, so " 7 "
    // gives 7; zero, negatives, "12,5" and plain text are refused. A good number counts for
    // nothing if the question was cancelled.
    struct TCase {
        const char *Answer;
        bool Ok;
        int Quantity;
    } const cases[] = {
        {"250", true, 250}, {" 7 ", true, 7}, {"0", true, 0}, {"-3", true, 0}, {"12,5", true, 0}, {"abc", true, 0},
        {"250", false, 0},
    };
    OpenOrder(5);
    ShowTemplates();
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Answer) + (c.Ok ? " ok" : " cancelled"));
        QStringList asked;
        // Takes the place of the input dialog: it notes the value offered, writes the answer into
        // the same variable and returns whether it was confirmed. It refers to locals of this pass
        // and is replaced on the next one.
        FFrame->FAskRunSize = [&](QString &AValue) {
            asked << AValue;
            AValue = QString::fromUtf8(c.Answer);
            return c.Ok;
        };
        const size_t before = NewItems().size();
        ClickElement(FFrame->paBASE_TEMPLATES(), QStringLiteral("hteNEW_OR_ITEM_50"));
        // One question per click, even for a refused answer: the template choice does not ask
        // again.
        EXPECT_EQ(asked.size(), 1);
        // The order stays open over all cases and collects items, so the count is compared with
        // the one just before the click.
        ASSERT_EQ(NewItems().size(), before + (c.Quantity > 0 ? 1 : 0));
        if (c.Quantity > 0) {
            const TkvtDataRecord *item = NewItems().back();
            EXPECT_EQ(item->GetInt(QStringLiteral("QUANTITY")), c.Quantity);
            // The run typed in goes into both fields, in place of the template's 500.
            EXPECT_EQ(item->GetInt(QStringLiteral("QUANTITY_CUSTOM")), c.Quantity);
        }
    }
}

TEST_F(OrderCommandsTemplates, Choice_RefusedForABlockedOrAnUnsavedOrder_EventsStillFireAfterwards)
{
    TkvtDataRecord *order = OpenOrder(7);
    // The lock is set with events held back, so that it is just a stored value by the time the
    // template is clicked.
    FFrame->kvtWO_ORDERS()->SuspendEvents();
    order->SetField(QStringLiteral("BLOCK_RECALC_FL"), TFieldValue(true));
    FFrame->kvtWO_ORDERS()->ResumeEvents();
    ShowTemplates();
    ClickElement(FFrame->paBASE_TEMPLATES(), QStringLiteral("hteNEW_OR_ITEM_50"));
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Заказ заблокирован на изменения !\r\nОбратитесь к администратору...")});
    EXPECT_EQ(NewItems().size(), 1u);
    // Closed so that the comparison further down sees the toast of the second refusal alone.
    ToastEngine().CloseAll();

    FFrame->kvtWO_ORDERS()->Clear();
    FFrame->kvtWO_PROD()->Clear();
    // A negative ID is an order without its number from the server yet.
    OpenOrder(5, -3);
    ShowTemplates();
    ClickElement(FFrame->paBASE_TEMPLATES(), QStringLiteral("hteNEW_OR_ITEM_50"));
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral(
                                "Номер документа все еще не получен.\r\nНеобходимо дождаться соединения с сервером...")});
    EXPECT_EQ(NewItems().size(), 1u);
    // The refusal has to come before the counter is raised; otherwise a number would be used up by
    // an item that does not exist.
    EXPECT_EQ(Order(-3)->GetInt(QStringLiteral("PROD_COUNTER")), 4);
    // A list left suspended would go on taking changes without telling the tab, so each refusal
    // has to leave the events switched on.
    for (TkvtDataList *list : {FFrame->kvtWO_ORDERS(), FFrame->kvtWO_PROD(), FFrame->kvtWO_PROD_COMP(),
                               FFrame->kvtWO_PAYMENTS(), FFrame->kvtWO_MESSAGES()})
        EXPECT_FALSE(list->EventsSuspended()) << list->objectName().toStdString();
}

TEST_F(OrderCommandsTemplates, Selection_FastTopicsAndTheSearchRefillTheirPanels)
{
    AddRow(DMM->kvtHB_TAGS, {{"ID", 8}, {"NAME", "Б"}, {"TABLE_ID", 3}, {"DELETED", false}});
    // The name sorts first although its ID is higher, which tells sorting by name from sorting by
    // ID. The angle brackets have to be escaped in the panel, or the text would be read as a tag.
    AddRow(DMM->kvtHB_TAGS, {{"ID", 9}, {"NAME", "А <у>"}, {"TABLE_ID", 3}, {"DELETED", false}});
    AddRow(DMM->kvtHB_TAGS, {{"ID", 7}, {"NAME", "удалён"}, {"TABLE_ID", 3}, {"DELETED", true}});
    FFrame->SetNavLevel(-1);
    FFrame->CenterCards()->setCurrentWidget(FFrame->crdSELECTION());
    ClickElement(FFrame->paSEL_LEFT(), QStringLiteral("hteFAST_SELECTION"));
    EXPECT_EQ(FFrame->FSelectionModeID(), 1);
    EXPECT_EQ(FFrame->FSelectionTopicID(), 9) << "the first topic by name";
    EXPECT_EQ(FFrame->SelectionCards()->currentWidget(), FFrame->crdFAST_SELECTION());
    Html::THtmlPanel *topics = FFrame->paFAST_BASE_TEMPLATES_TITLE();
    const QList<Html::THtmlElement> items = topics->SelectAll(QStringLiteral(".item"));
    // Two and not three: the deleted topic is left out.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].Text(), u"А <у>");
    EXPECT_TRUE(items[0].HasClass(QStringLiteral("checked")));
    // A topic's element ID is the bare number of the tag.
    ClickElement(topics, QStringLiteral("8"));
    EXPECT_EQ(FFrame->FSelectionTopicID(), 8);

    ClickElement(FFrame->paSEL_LEFT(), QStringLiteral("hteBASE_SELECTION"));
    // Topic -1 shows base templates without narrowing them to a topic, so template 50 is listed.
    EXPECT_EQ(FFrame->FSelectionTopicID(), -1);
    EXPECT_TRUE(FFrame->paBASE_TEMPLATES()->ElementById(QStringLiteral("hteNEW_OR_ITEM_50")));
    // "Листовки" does not contain "визит", so the button goes; "листов" brings it back although
    // the name starts with a capital. The panel is read right after SetText, so refilling must not
    // wait for the queue.
    FFrame->edtSEARCH_SELECTION()->SetText(QStringLiteral("визит"));
    EXPECT_FALSE(FFrame->paBASE_TEMPLATES()->ElementById(QStringLiteral("hteNEW_OR_ITEM_50")));
    FFrame->edtSEARCH_SELECTION()->SetText(QStringLiteral("листов"));
    EXPECT_TRUE(FFrame->paBASE_TEMPLATES()->ElementById(QStringLiteral("hteNEW_OR_ITEM_50")));
}

TEST_F(OrderCommandsTemplates, FirmTree_ADoubleClickOrEnterOnATemplateAppendsIt_AFolderNothing)
{
    // ID 3 is the PARENT_ID of template 50, so the template hangs under this folder in the tree.
    AddRow(DMM->kvtHB_PRODUCTION_FO, {{"ID", 3}, {"NAME", "Листовая печать"}, {"TYPE_ID", 2}, {"DELETED", false}});
    FFrame->ActivateFrameBindings();
    OpenOrder(5);
    FFrame->SetNavLevel(-1);
    FFrame->CenterCards()->setCurrentWidget(FFrame->crdSELECTION());
    ClickElement(FFrame->paSEL_LEFT(), QStringLiteral("hteFIRM_SELECTION"));
    ASSERT_EQ(FFrame->SelectionCards()->currentWidget(), FFrame->crdFIRM_SELECTION());
    TreeGrid::TVirtualTreeGrid *tree = FFrame->vtFIRM_SELECTION();
    // The template needs a visible row for its rectangle, so the folder has to be open.
    tree->FullExpand();
    // Keys go to the active window.
    FFrame->activateWindow();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return FFrame->isActiveWindow(); }));
    struct TCase {
        const char *Name;
        // Folders and templates share one tree and come from two tables, so a folder's row ID is
        // its own ID plus an offset: folder 3 is not mistaken for a template 3.
        qint64 Row;
        bool Enter;
        size_t Added;
    } const cases[] = {
        {"double click on the template", 50, false, 1},
        {"Enter on the template", 50, true, 1},
        {"double click on its folder", 3 + TFrORDER::kFolderIDOffset, false, 0},
        {"Enter on its folder", 3 + TFrORDER::kFolderIDOffset, true, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t before = NewItems().size();
        // Selecting also moves the focus, and the rectangle below is taken from the focused node.
        FFrame->vtaFIRM_SELECTION()->SelectByID(c.Row);
        const QRect row = tree->GetDisplayRect(tree->FocusedNode(), 0);
        ASSERT_FALSE(row.isEmpty());
        if (c.Enter) {
            // A click as the platform delivers it gives the tree the keyboard.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
            TestSupport::PlatformKey(FFrame.get(), Qt::Key_Return);
        } else {
            TestSupport::DoubleClick(tree->viewport(), row.center());
        }
        Pump();
        EXPECT_FALSE(FFrame->FBatchInsertMode());
        // The count is relative, since the two template cases each leave an item behind. A folder
        // must add none, by mouse or by key.
        ASSERT_EQ(NewItems().size(), before + c.Added);
        if (c.Added) {
            EXPECT_EQ(NewItems().back()->GetStr(QStringLiteral("NAME")), u"Листовки");
        }
    }
}

// The custom run edit of an open item's page.
class OrderCommandsRunEdit : public OrderCommands {
protected:
    // Order 17 at the page of its item 100, a run of 100 pieces, whose sheet print has edits of
    // its own after the run's.
    Html::THtmlPanel *OpenItemPage()
    {
        OpenOrder(5);
        // The component brings edits onto the page after the run edit, which gives Enter a place
        // to move on to.
        LoadRow(FFrame->kvtWO_PROD_COMP(), {{"ID", 101}, {"PARENT_ID", 100}, {"NAME", "Печать"}, {"INTERNAL_INDEX", 1},
                                            {"ACTIVE_FL", true}, {"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1}});
        // Done before the item is opened, so that the page is built with its drop-downs bound.
        FFrame->SetupDropDownBindings();
        ShowOrderLevel(FFrame->crd_1_CONTENT());
        auto *items = static_cast<Html::THtmlListView *>(FFrame->hlvORD_ITEMS());
        items->Refresh();
        TestSupport::DoubleClick(items->viewport(), items->ViewRect(items->Entry(0)).center());
        Pump();
        EXPECT_EQ(FFrame->NavLevel(), 2);
        FFrame->CenterCards()->setCurrentWidget(FFrame->crdLEV_2_COMPS());
        // Keys go to the active window.
        FFrame->activateWindow();
        EXPECT_TRUE(ThreadingTest::PumpMainUntil([&] { return FFrame->isActiveWindow(); }));
        return FFrame->paITEM_PARAMS_Panel();
    }
    static TkvtEdit *RunEdit(Html::THtmlPanel *APage)
    {
        // Null when the element holds no widget or one of another class, so callers check before
        // using it. Looked up anew because the page may have been rebuilt.
        return qobject_cast<TkvtEdit *>(APage->WidgetOf(APage->ElementById(QStringLiteral("edtQuantCustom"))));
    }
    // Into the edit, all of its text replaced by ATyped, and on to the next edit by Enter.
    void TypeRun(Html::THtmlPanel *APage, const QString &ATyped)
    {
        TkvtEdit *edit = RunEdit(APage);
        ASSERT_NE(edit, nullptr);
        TestSupport::Click(edit, edit->rect().center());
        ASSERT_TRUE(edit->Focused());
        // Entering the edit can itself price and save the item, so the queue is drained and the
        // counters are set to 0 before the typing starts.
        Pump();
        FTab->Recalcs = 0;
        FTab->Saves = 0;
        // Typing alone would leave the old run in place for the empty case. Backspace clears the
        // text that the click selected, and the comparison after the typing confirms that nothing
        // of it is left.
        TestSupport::PlatformKey(FFrame.get(), Qt::Key_Backspace);
        TestSupport::PlatformType(FFrame.get(), ATyped);
        EXPECT_EQ(edit->Text(), ATyped);
        TestSupport::PlatformKey(FFrame.get(), Qt::Key_Return);
        // Enter has to take the focus away, since leaving the edit belongs to what is being tried
        // out here.
        EXPECT_FALSE(edit->Focused());
        Pump();
    }
    TkvtDataRecord *Item() const { return FFrame->kvtWO_PROD()->FindByField(QStringLiteral("ID"), 100); }
};

TEST_F(OrderCommandsRunEdit, ANegativeEmptyOrZeroRunIsRefusedWithAToast_TheItemKeepsItsLastRun)
{
    // Two wordings of the toast: an empty edit is "not given", while a number below 1 is quoted
    // back as it was typed.
    struct TCase {
        const char *Typed;
        const char *Toast;
    } const cases[] = {
        {"-5", "Тираж «-5» не принят: нужно целое число не меньше 1."},
        {"", "Тираж не указан: нужно целое число не меньше 1."},
        {"0", "Тираж «0» не принят: нужно целое число не меньше 1."},
    };
    // Tries one refused input after a known good run. The flag, the stored run and the text in the
    // edit must be as before, with no pricing and no save. The trace names both the input and the
    // run.
    const auto refused = [&](Html::THtmlPanel *APage, const TCase &ACase, int ARun) {
        SCOPED_TRACE(std::string(ACase.Typed) + " after a run of " + std::to_string(ARun));
        ToastEngine().CloseAll();
        TypeRun(APage, QString::fromUtf8(ACase.Typed));
        EXPECT_EQ(ToastTexts(), QStringList{QString::fromUtf8(ACase.Toast)});
        EXPECT_TRUE(Item()->GetBool(QStringLiteral("QUANTITY_CUSTOM_FL")));
        EXPECT_EQ(Item()->GetInt(QStringLiteral("QUANTITY_CUSTOM")), ARun) << "the item keeps its last run";
        EXPECT_EQ(RunEdit(APage)->Text(), QString::number(ARun));
        EXPECT_EQ(FTab->Recalcs, 0) << "nothing priced";
        EXPECT_EQ(FTab->Saves, 0) << "nothing saved";
    };
    Html::THtmlPanel *page = OpenItemPage();
    ASSERT_NE(RunEdit(page), nullptr);
    // The custom run starts from the item's run of 100, not from none.
    refused(page, cases[0], 100);

    // A good run in the middle proves that the edit still works after a refusal. It also changes
    // the value to fall back on, so the refusals below must return to 250 and not to the 100 the
    // item began with.
    ToastEngine().CloseAll();
    TypeRun(page, QStringLiteral("250"));
    EXPECT_TRUE(ToastTexts().isEmpty());
    EXPECT_EQ(Item()->GetInt(QStringLiteral("QUANTITY_CUSTOM")), 250);
    EXPECT_GT(FTab->Recalcs, 0) << "a run is priced";
    for (const TCase &c : cases)
        refused(page, c, 250);
}

TEST_F(OrderCommands, OperationsCard_TheMenuRefreshesTheTasksAndEveryTaskButtonSaves)
{
    OpenOrder(7);
    ShowOrderLevel(FFrame->crd_1_CONTENT());
    // A performer left over from before; opening the card must reset it to -1, so that the tasks
    // are not narrowed to someone chosen earlier.
    gPrimary.CurPerformerID = 12;
    ClickElement(FFrame->paORD_MENU(), QStringLiteral("2"));
    EXPECT_EQ(FFrame->ItemCards()->currentWidget(), FFrame->crd_2_OPERATIONS());
    EXPECT_EQ(gPrimary.CurPerformerID, -1);
    // The order is part of the check: performers first, then the tasks of order 17, then the chat.
    EXPECT_EQ(FTasks.Calls, (QStringList{QStringLiteral("performers"), QStringLiteral("tasks PARENT_ID = 17"),
                                         QStringLiteral("chat")}));
    // The task buttons are pictures; text gives them a size without the picture set.
    for (const char *id : {"hteSTART_TASK", "hteSTOP_TASK", "hteAGREEM_TASK"})
        HtSetInnerHTML(FFrame->paORD_TASKS_TMENU(), QLatin1String(id), QStringLiteral("[]"), true);
    struct TCase {
        const char *Id;
        const char *Call;
    } const cases[] = {
        {"hteSTART_TASK", "status 1"},
        {"hteSTOP_TASK", "status 2"},
        {"hteAGREEM_TASK", "status 4"},
        {"hteDEL_TASK_PERFORMERS", "delete performers"},
    };
    int change = 0;
    FTasks.OnTaskChange = [&] {
        // The counter gives a new name on each call. Writing the same value twice might not count
        // as a change, and then there would be nothing to save.
        FFrame->kvtWO_PROD()->GetAll().front()->SetField(QStringLiteral("NAME"), TFieldValue(QString::number(++change)));
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Id);
        FTasks.Calls.clear();
        FTab->Saves = 0;
        ClickElement(FFrame->paORD_TASKS_TMENU(), QLatin1String(c.Id));
        EXPECT_EQ(FTasks.Calls, QStringList{QLatin1String(c.Call)});
        // One save per button, although the change was made by the manager and not by the tab
        // itself.
        EXPECT_EQ(FTab->Saves, 1);
    }
    // The panel is filled by hand, with spaces around the name: the ID has to arrive as the number
    // 31 and the name without the spaces.
    FFrame->paORD_PERFORMERS()->SetHtml(QStringLiteral("<div class=\"item\" id=\"31\"> Иванов </div>"));
    FTasks.Calls.clear();
    ClickElement(FFrame->paORD_PERFORMERS(), QStringLiteral("31"));
    EXPECT_EQ(gPrimary.CurPerformerID, 31);
    EXPECT_EQ(gPrimary.CurPerformerName, u"Иванов");
    // Choosing a performer reloads the tasks alone; the chat and the list of performers are not
    // asked for again.
    EXPECT_EQ(FTasks.Calls, QStringList{QStringLiteral("tasks PARENT_ID = 17")});
    EXPECT_TRUE(FFrame->paTASKS()->PreservePositionOnHtmlChange());
}

// The files panel as the tab reaches it: the commands it was given, for the order they were given for.
class TRecordingFilesPanel final : public IFrShell {
public:
    // Puts itself into the global slot for as long as it lives, so it is created as a local of the
    // test, and not two at a time: the first to go would empty the slot for both.
    TRecordingFilesPanel() { gShell.FilesPanel = this; }
    ~TRecordingFilesPanel() override { gShell.FilesPanel = nullptr; }
    bool HasSelected() const override { return false; }
    void FilesPanelReact(TkvtDataRecord *AOrder, THtElements AElement, TkvtLabel *) override
    {
        // Order and command are added together, so the same index in both lists belongs to one
        // call.
        Orders << AOrder;
        Commands << AElement;
    }
    QList<TkvtDataRecord *> Orders;
    QList<THtElements> Commands;
};

TEST_F(OrderCommands, FilesMenu_TabsNameTheirFolderButton_CopyPathAndConfirmedCreation)
{
    OpenOrder(5);
    ShowOrderLevel(FFrame->crd_3_FILES());
    // Created after the card is on screen, so commands sent while it was being opened are not in
    // the list.
    TRecordingFilesPanel panel;
    const QList<THtElements> &reacted = panel.Commands;
    Html::THtmlPanel *menu = FFrame->paFILES_MENU();
    // The buttons are pictures; text gives them a size without the picture set.
    for (const char *id : {"hteFolderCreate", "hteCopyPath"})
        HtSetInnerHTML(menu, QLatin1String(id), QStringLiteral("[]"), true);
    ClickElement(menu, QStringLiteral("hteCustFolder"));
    EXPECT_EQ(FFrame->CurFilesTabID(), 4);
    // The folder button changes its meaning with the tab, and the title is how it tells the user:
    // the customer's folder on tab 4, the order's folders on tab 2.
    EXPECT_EQ(menu->ElementById(QStringLiteral("hteFolderCreate")).Attribute(QStringLiteral("title")),
              u" Задать папку заказчика");
    ClickElement(menu, QStringLiteral("hteFilesFinal"));
    EXPECT_EQ(FFrame->CurFilesTabID(), 2);
    EXPECT_EQ(menu->ElementById(QStringLiteral("hteFolderCreate")).Attribute(QStringLiteral("title")),
              u" Воссоздать папки заказ SOURCE, FINAL, IMPOSITION ");
    // Declined first and confirmed second. Both clicks show the question, but hteFolderCreate
    // reaches the panel once, which makes three commands with the two tab changes.
    FDialogs.Answer = 2;
    ClickElement(menu, QStringLiteral("hteFolderCreate"));
    FDialogs.Answer = 1;
    ClickElement(menu, QStringLiteral("hteFolderCreate"));
    EXPECT_EQ(FDialogs.Shown, QStringList(2, QStringLiteral("Подтверждение/Воссоздать папки SOURCE, FINAL, IMPOSITION для заказа 17 ?")));
    EXPECT_EQ(reacted, (QList<THtElements>{THtElements::hteCustFolder, THtElements::hteFilesFinal,
                                           THtElements::hteFolderCreate}));
    // The records are compared by address: the panel has to be given the order's own record from
    // the list and not a copy.
    EXPECT_EQ(panel.Orders, QList<TkvtDataRecord *>(3, Order()));
    // The copied path is the label's caption, so setting the caption is enough and no folder has
    // to exist.
    FFrame->lblFOLDER_PATH()->SetCaption(QStringLiteral("/mnt/share/17"));
    ClickElement(menu, QStringLiteral("hteCopyPath"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"/mnt/share/17");
}

} // namespace

namespace {

TEST_F(OrderCommands, FilesCard_OpensOnTheCustomersFilesAfterTheCurrentMessage)
{
    OpenOrder(5);
    ShowOrderLevel(FFrame->crd_1_CONTENT());
    TRecordingFilesPanel panel;
    const QList<THtElements> &reacted = panel.Commands;
    // Tab 4 and the removed mark are leftovers of an earlier visit. Opening the card has to put
    // both right, back to tab 1 and its checked button.
    FFrame->SetCurFilesTabID(4);
    HtRemoveClass(FFrame->paFILES_MENU(), QStringLiteral("hteFilesSources"), QStringLiteral("checked"), true);
    ClickElement(FFrame->paORD_MENU(), QStringLiteral("3"));
    EXPECT_EQ(FFrame->ItemCards()->currentWidget(), FFrame->crd_3_FILES());
    EXPECT_TRUE(FFrame->paFILES_MENU()->ElementById(QStringLiteral("hteFilesSources")).HasClass(QStringLiteral("checked")));
    EXPECT_TRUE(reacted.isEmpty()) << "queued";
    // The mark changes within the click, but the panel's command waits in the queue and arrives
    // here.
    Pump();
    EXPECT_EQ(reacted, QList<THtElements>{THtElements::hteFilesSources});
    EXPECT_EQ(FFrame->CurFilesTabID(), 1);
}

TEST_F(OrderCommands, Cards_DetailButtonsAndThePaymentSumOpenTheirCards)
{
    OpenOrder(5);
    ShowOrderLevel(FFrame->crd_1_CONTENT());
    ClickElement(FFrame->paORDER_CARD(), QStringLiteral("hteSHOW_ORDER_DETAILS"));
    EXPECT_EQ(FFrame->GetActiveFilterElement(), THtElements::hteSHOW_ORDER_DETAILS);
    EXPECT_EQ(FPopups->ActiveCard(), FPopups->crdORDER_DETAILS);
    FPopups->hide();
    Pump();
    // Called directly, in place of a click on the sum. It opens a card of its own under a filter
    // element of its own.
    FFrame->edtPAYMENT_SUMMouseDown();
    EXPECT_EQ(FFrame->GetActiveFilterElement(), THtElements::hteEDIT_PAYMENT);
    EXPECT_EQ(FPopups->ActiveCard(), FPopups->crdPAYMENT);
    FPopups->hide();
    Pump();
    FFrame->paORD_MENU()->Refresh();
    ClickElement(FFrame->paORD_MENU(), QStringLiteral("0"));
    EXPECT_EQ(FFrame->ItemCards()->currentWidget(), FFrame->crd_0_PARAMS());
}

} // namespace

namespace {

TEST_F(OrderCommands, OtherUsersChanges_TheProcessWideTasksManagerRedrawsTheTasksAndTheChat)
{
    OpenOrder(7);
    ShowOrderLevel(FFrame->crd_2_OPERATIONS());
    ASSERT_EQ(gSections.FrTASKS, nullptr) << "an office role has no tasks section";
    // Showing the operations card may have asked for the tasks already, so the log starts afresh
    // here.
    FTasks.Calls.clear();
    FFrame->AddDirtyTable(QStringLiteral("WO_PRODUCTION_COMP_PREPR"));
    FFrame->AddDirtyTable(QStringLiteral("WO_MESSAGES"));
    // Naming the dirty tables comes first and the redraw happens in this call: the changed
    // components lead to the tasks, and the messages to the chat.
    FFrame->ApplyPendingRefresh();
    EXPECT_EQ(FTasks.Calls, (QStringList{QStringLiteral("tasks PARENT_ID = 17"), QStringLiteral("chat")}));
}

} // namespace

namespace {

TEST_F(OrderCommands, CopyButtons_ShowTheCustomersOrTheContactsItems)
{
    OpenOrder(5);
    ShowOrderLevel(FFrame->crd_1_CONTENT());
    TDMMMenus &menus = DMM->Menus();
    // Both buttons open the same menu of seven entries. Running one after the other shows that the
    // second also hides what the first had made visible.
    for (const bool customer : {true, false}) {
        SCOPED_TRACE(customer ? "customer" : "contact");
        const QString id = customer ? QStringLiteral("hteCopyCustomer") : QStringLiteral("hteCopyContact");
        HtSetInnerHTML(FFrame->paORDER_CARD(), id, QStringLiteral("[]"), true);
        ClickElement(FFrame->paORDER_CARD(), id);
        // Entries 0 to 2 belong to the customer and 3 to 6 to the contact. For i = 4 the right
        // side is false, so the entry must be hidden for the customer and visible for the contact.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(menus.mniCPC[i]->isVisible(), customer == (i < 3)) << i;
        // The menu is closed and the queue drained before the other button is clicked.
        menus.pmCOPY_PASTE_CONTRA->hide();
        Pump();
    }
}

} // namespace
