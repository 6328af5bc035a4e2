// The workspace's top-menu commands on a real workspace with a test frame: the print forms in
// their modes, the bill (a toast while the server makes it), and the sale receipt: refused for an
// order with any payment, its positions as the items have them with the delivery, adding up to the
// order's sum, a priced order's sum by its payment type, the payment types both ways, and what OK
// writes and saves.

#include "OrderModulesTest.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include "support/WidgetInput.h"

#include <gtest/gtest.h>

#include <QMap>

#include <cmath>

using namespace ModelTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Clicks the top-menu buttons of a real TFrORDERS and checks what its commands ask of their
// surroundings. SetUp hands the workspace a test frame for its single tab and puts recorders in
// place of the dialogs, the tasks, the print forms and the receipt window. A test fills the tab's
// lists, makes order 17 current and clicks; the queue is then drained, so the calls a command has
// posted are done before the checks. The receipt window is made anew for each command: it notes
// how it was filled, lets the test edit the header and answers OK or cancel.
void Pump()
{
    while (Threading::ProcessPendingCalls()) {
    }
}

// A frame of the workspace over the model's test tab.
class TTestFrame final : public IOrdersTabFrame {
public:
    // The two panels are children of the widget and are freed with it, so Card and Menu are plain
    // pointers that own nothing. The grid gets just an ID column, enough to select an order by.
    TTestFrame() : FWidget(std::make_unique<QWidget>())
    {
        Tab.AttachGrid({QStringLiteral("ID")});
        Card = new Html::THtmlPanel(FWidget.get());
        Menu = new Html::THtmlPanel(FWidget.get());
    }
    // Commands reach the order's data through this one tab, so what a test puts into Tab is what
    // they work on.
    IFrORDER &Order() override { return Tab; }
    QWidget *Widget() override { return FWidget.get(); }
    void SetNavLevel(int AValue) override { Tab.Level = AValue; }
    bool FWarmingUp() const override { return false; }
    void SetFWarmingUp(bool) override {}
    bool FSaveInProgress() const override { return false; }
    bool FCloneInProgress() const override { return false; }
    qint64 FNewLocOrderID() const override { return 0; }
    void SetFNewLocOrderID(qint64) override {}
    void SyncTopMenuButtons() override {}
    void ApplyPendingRefresh() override {}
    void UpdateOrderParams() override {}
    // No save ever runs in this frame, so the callback is answered at once with success; a command
    // that waits for the end of a save goes straight on.
    void WhenSaveEnds(TWOSaveCompleteProc AOnEnd) override
    {
        if (AOnEnd)
            AOnEnd(true, QString());
    }
    void SetActiveCard(const QString &, const QString &) override {}
    QString ActiveCard(const QString &) const override { return {}; }
    Html::THtmlPanel *paORDER_CARD() override { return Card; }
    Html::THtmlPanel *paORD_MENU() override { return Menu; }
    void FocusOrdersGrid() override {}
    void FocusItemList() override {}

    TTestOrderTab Tab;
    Html::THtmlPanel *Card = nullptr;
    Html::THtmlPanel *Menu = nullptr;

private:
    std::unique_ptr<QWidget> FWidget;
};

// The receipt dialog with its header list; ShowModal notes what it was given and answers Result
// after OnShow had its say.
class TFakeFiscCheck final : public IfrmFiscCheck {
public:
    // The header list starts empty and is filled by the workspace through the navigator. The
    // positions are not the window's own: the adapter shows the data module's list, so DMM has to
    // exist before a window is made.
    TFakeFiscCheck() : FWindow(std::make_unique<QWidget>())
    {
        Check = std::make_unique<TkvtDataList>();
        Nav = std::make_unique<TkvtDataNavigator>();
        Nav->SetDataList(Check.get());
        Label = new TkvtLabel(FWindow.get());
        Types = new TkvtLookupComboBox(FWindow.get());
        Positions = std::make_unique<TkvtVTAdapter>();
        Positions->SetDataList(DMM->kvtFISC_CHECK_POS);
    }
    // The positions list lives on after the window, so the adapter is taken off it before it is
    // destroyed.
    ~TFakeFiscCheck() override
    {
        Positions->SetDataList(nullptr);
        Nav->SetDataList(nullptr);
    }
    bool ShowModal() override
    {
        ++Shown;
        // The caption and the type are noted before OnShow runs, so they are what the workspace
        // set and not what the test then changed. Edits that OnShow makes to the header stay in
        // the list for the caller to read after a true result.
        ShownCaption = Label->Caption();
        ShownType = Types->KeyValue().AsInteger();
        if (OnShow)
            OnShow(*this);
        return Result;
    }
    void SetOrderCaption(const QString &ACaption) override { Label->SetCaption(ACaption); }
    TkvtDataNavigator *CheckNavigator() const override { return Nav.get(); }
    TkvtVTAdapter *PositionsAdapter() const override { return Positions.get(); }
    // Comes after the lists are filled: the adapter and the navigator take in the new rows, the
    // navigator goes to the header, and the type is set as a receipt type, not as an order's.
    void AfterFill(int APaymentTypeID) override
    {
        Positions->ReloadFromList();
        Nav->RefreshBindings();
        Nav->First();
        Types->SetKeyValue(TFieldValue(APaymentTypeID));
    }

    // Null unless there is exactly one row, so a missing header and a doubled one both show up as
    // no header.
    TkvtDataRecord *Header() const { return Check->Count() == 1 ? Check->GetAll().front() : nullptr; }

    std::unique_ptr<TkvtDataList> Check;
    std::unique_ptr<TkvtDataNavigator> Nav;
    std::unique_ptr<TkvtVTAdapter> Positions;
    TkvtLabel *Label = nullptr;
    TkvtLookupComboBox *Types = nullptr;
    bool Result = false;
    int Shown = 0;
    QString ShownCaption;
    // A value outside the receipt types, so a window that was not shown cannot pass for one with
    // type 0.
    int ShownType = -1;
    std::function<void(TFakeFiscCheck &)> OnShow;

private:
    std::unique_ptr<QWidget> FWindow;
};

class TRecordingDialogs final : public IMessageDialogs {
public:
    // Caption and text are joined with a slash, so one string compares both; the two kinds of
    // message go into the same list.
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override { Shown << ACaption + u'/' + AText; }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override { Shown << ACaption + u'/' + AText; }
    int ShowConfirmMessage(const QString &, const QString &) override { return 1; }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Shown;
};

class TExtendingTasks final : public ITasksService {
public:
    void UpdateTasks(const QString &) override {}
    void UpdateTasksChat() override {}
    void InitChatProducer(QTextEdit *) override {}
    TChatProducer *ChatProducer() const override { return nullptr; }
    void PerformersListRefresh() override {}
    void SetAllTasksStatusStart() override {}
    // The one call of interest here: the count shows that a payment extended the tasks once and
    // that a refund did not.
    void ExtendTasksAfterPayment() override { ++Extended; }
    void SetTaskStatus(int) override {}
    void DeleteSelTaskPerformers() override {}
    bool TaskCardChosen(Html::THtmlPanel *, const QString &) override { return true; }
    int Extended = 0;
};

class WorkspaceCommands : public OrdersTest::TOrderModulesTest {
protected:
    void SetUp() override
    {
        StartModules();
        // This id must come back as the MANAGER_ID of a payment made by the receipt.
        DMM->USER_ID = 4;
        gShell.Dialogs = &FDialogs;
        gTasksRegistry.Manager = &FTasks;
        gSections.ShowBlank = [this](TBlankMode AMode) { Blanks << int(AMode); };
        gSections.CreateFiscCheck = [this]() -> std::unique_ptr<IfrmFiscCheck> {
            auto dialog = std::make_unique<TFakeFiscCheck>();
            // Accept is read when the window is made, so a test has to set it before the click.
            dialog->Result = Accept;
            dialog->OnShow = [this](TFakeFiscCheck &ADialog) {
                // The header is copied as text because the window and its list are gone when the
                // click returns. It is copied before the test's own OnShow, so ShownHeader holds
                // the values as the workspace filled them; the names are put in upper case to give
                // the lookups one spelling.
                ShownHeader.clear();
                if (const TkvtDataRecord *header = ADialog.Header())
                    for (const QString &name : header->FieldNames())
                        ShownHeader[name.toUpper()] = header->GetField(name).AsString();
                ShownCaption = ADialog.ShownCaption;
                ShownType = ADialog.ShownType;
                if (OnShow)
                    OnShow(ADialog);
            };
            ++Dialogs;
            return dialog;
        };
        // The workspace owns the frame that the factory returns; Frame is just a view of it and is
        // valid as long as the workspace is.
        Workspace = std::make_unique<TFrORDERS>(nullptr, [this] {
            auto frame = std::make_unique<TTestFrame>();
            Frame = frame.get();
            return frame;
        });
        Workspace->resize(1200, 700);
        Workspace->show();
        // The tab without its first page: there is no server to load it from.
        DMA = nullptr;
        bool handled = false;
        Workspace->DoCreateNewTab(nullptr, handled);
        // The queue is drained while DMA is still null, so the calls posted by the new tab find no
        // server either; restored earlier, they could start the load that the check below rules
        // out.
        Pump();
        DMA = FDMA.get();
        ASSERT_FALSE(FDMA->FServerLoadingInProgress());
        // The data module's start-up is over.
        gPrimary.AllDataLoaded = true;
        ASSERT_NE(Frame, nullptr);
        ASSERT_EQ(Workspace->CurrentTabFrame(), Frame);
    }
    void TearDown() override
    {
        // Posted calls may still refer to the workspace, so they run first; the services are reset
        // after it is gone, and the modules stop last.
        Pump();
        ToastEngine().CloseAll();
        Workspace.reset();
        gOrders = TOrdersServices();
        gSections = TSectionsServices();
        gTasksRegistry.Manager = nullptr;
        gShell.Dialogs = nullptr;
        StopModules();
    }

    // Order 17, current in the frame's grid.
    TkvtDataRecord *OpenOrder(std::initializer_list<std::pair<const char *, TFieldValue>> ACells)
    {
        TkvtDataList *orders = Frame->Tab.kvtWO_ORDERS();
        // The ID is fixed at 17, so a test that opens an order again has to clear the list before,
        // or it would hold two rows with the same ID.
        TkvtDataRecord *order = AddRow(orders, {{"ID", 17}, {"DELETED", false}});
        for (const auto &[name, value] : ACells)
            order->SetField(QString::fromLatin1(name), value);
        // Makes the row count as saved, so what a command writes afterwards is the only change to
        // it.
        orders->AcceptAllChanges();
        TkvtVTAdapter *grid = Frame->Tab.vtaWO_ORDERS();
        grid->RefreshFromList();
        Pump();
        grid->SelectByID(17);
        // Set by hand to agree with the row selected in the grid; commands may ask for either.
        Frame->Tab.OrderID = 17;
        EXPECT_EQ(grid->CurrentRecord(), order);
        // Drops what opening the order has logged, so a later check for a save sees just the
        // command's own calls.
        Frame->Tab.Calls.clear();
        return order;
    }
    TkvtDataRecord *Item(qint64 AID, std::initializer_list<std::pair<const char *, TFieldValue>> ACells)
    {
        // The parent is fixed too: the item belongs to the order that OpenOrder makes, whichever
        // of the two is added first.
        TkvtDataRecord *item = AddRow(Frame->Tab.kvtWO_PROD(), {{"ID", AID}, {"PARENT_ID", 17}});
        for (const auto &[name, value] : ACells)
            item->SetField(QString::fromLatin1(name), value);
        return item;
    }
    void ClickMenu(const QString &AId)
    {
        Html::THtmlPanel *menu = Workspace->paTOP_MENU;
        // The buttons' state and places depend on the current order, so the panel is brought up to
        // date before the rectangle is asked for.
        menu->Refresh();
        const QRect rect = menu->ViewRect(menu->ElementById(AId));
        // An empty rectangle means that the button is missing or not shown. The assertion ends
        // just this helper, so the caller's own checks still run and report too.
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(menu->viewport(), rect.center());
        Pump();
    }
    static QStringList ToastTexts()
    {
        QStringList texts;
        for (const TkvtToastWindow *toast : ToastEngine().Toasts())
            texts << toast->Message();
        return texts;
    }
    // The positions as "name|quantity|price|total|vat|subject".
    static QStringList Positions()
    {
        // The price is printed with four places though the stored one can have more: 9082 / 750
        // shows as 12.1093.
        QStringList rows;
        for (const TkvtDataRecord *row : DMM->kvtFISC_CHECK_POS->GetAll())
            rows << QStringLiteral("%1|%2|%3|%4|%5|%6")
                        .arg(row->GetStr(QStringLiteral("NAME")))
                        .arg(row->GetInt(QStringLiteral("QUANTITY")))
                        .arg(row->GetFloat(QStringLiteral("RET_ITEM_PRICE")), 0, 'f', 4)
                        .arg(row->GetFloat(QStringLiteral("RET_TOTAL_COST")), 0, 'f', 2)
                        .arg(row->GetFloat(QStringLiteral("VAT")))
                        .arg(row->GetInt(QStringLiteral("PRIZN_PREDM_RASCH_ID")));
        return rows;
    }
    // What the register makes of the positions: each price times quantity in kopecks.
    static qint64 RegisterKopecks()
    {
        // Rounds line by line and uses the stored price, not the printed one: 9082 / 750 times 750
        // gives back 908200 kopecks, while 12.1093 times 750 is 9081.975 roubles and would miss
        // the sum.
        qint64 kopecks = 0;
        for (const TkvtDataRecord *row : DMM->kvtFISC_CHECK_POS->GetAll())
            kopecks += std::llround(row->GetFloat(QStringLiteral("RET_ITEM_PRICE")) * row->GetInt(QStringLiteral("QUANTITY")) * 100);
        return kopecks;
    }

    TRecordingDialogs FDialogs;
    TExtendingTasks FTasks;
    std::unique_ptr<TFrORDERS> Workspace;
    TTestFrame *Frame = nullptr;
    QList<int> Blanks;
    bool Accept = false;
    int Dialogs = 0;
    // The header, caption and payment type the dialog was shown with.
    QMap<QString, QString> ShownHeader;
    QString ShownCaption;
    int ShownType = -1;
    std::function<void(TFakeFiscCheck &)> OnShow;
};

TEST_F(WorkspaceCommands, PrintForms_EachButtonShowsItsModeOnlyWithACurrentOrder)
{
    // The same button is clicked again below with an order, so the empty result here comes from
    // the missing order and not from a dead button.
    ClickMenu(QStringLiteral("hteSHOW_ORDER_FORM"));
    EXPECT_TRUE(Blanks.isEmpty()) << "no current order";
    OpenOrder({});
    const std::pair<const char *, TBlankMode> cases[] = {
        {"hteSHOW_LABELS", TBlankMode::bmLABELS},
        {"hteSHOW_DELIV_FORM", TBlankMode::bmORDER_DELIVERY},
        {"hteSHOW_ORDER_FORM", TBlankMode::bmORDER_FORM},
        {"hteSHOW_TECH_CARD", TBlankMode::bmTECH_CARD},
    };
    for (const auto &[id, mode] : cases) {
        SCOPED_TRACE(id);
        // Emptied before each click, so the comparison also catches a button that asks for two
        // forms.
        Blanks.clear();
        ClickMenu(QLatin1String(id));
        EXPECT_EQ(Blanks, QList<int>{int(mode)});
    }
}

TEST_F(WorkspaceCommands, Bill_ANegativeIdGivesItsToast_ASavedOneItsForm)
{
    OpenOrder({});
    ClickMenu(QStringLiteral("hteSHOW_BILL"));
    EXPECT_TRUE(Blanks.isEmpty()) << "no bill yet: the hot-key dispatcher's Ctrl+Insert makes one";
    // The bill is tied to the order by ORDER_ID; its negative ID means that the server has not
    // given it a real one yet.
    TkvtDataRecord *bill = AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", -5}, {"ORDER_ID", 17}});
    ClickMenu(QStringLiteral("hteSHOW_BILL"));
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Счёт ещё формируется на сервере...\r\nПовторите через пару секунд")});
    EXPECT_TRUE(Blanks.isEmpty());
    // The same row gets its real ID, and now the form opens instead of the toast.
    bill->SetField(QStringLiteral("ID"), TFieldValue(812));
    ClickMenu(QStringLiteral("hteSHOW_BILL"));
    EXPECT_EQ(Blanks, QList<int>{int(TBlankMode::bmBILL)});
}

TEST_F(WorkspaceCommands, Receipt_PaymentTypesMapBothWays)
{
    // Order types 1, 2 and 4 all become receipt type 1, and 3 becomes 2. Types without a
    // counterpart, here 5 and -1, fall to 0.
    const std::pair<int, int> toReceipt[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 0}, {-1, 0}};
    for (const auto &[order, receipt] : toReceipt)
        EXPECT_EQ(TFrORDERS::ReceiptPaymentType(order), receipt) << order;
    // Not a true inverse: an order of type 2 gives receipt type 1, which comes back as order type
    // 1. An unknown receipt type such as 7 gives 0.
    const std::pair<int, int> toOrder[] = {{0, 0}, {1, 1}, {2, 3}, {7, 0}};
    for (const auto &[receipt, order] : toOrder)
        EXPECT_EQ(TFrORDERS::OrderPaymentType(receipt), order) << receipt;
}

// A sale is for what is due; a paid order's receipt is the refund of what went through the
// register, by kind; payments taken outside the register are not given back by it.
TEST_F(WorkspaceCommands, Receipt_ASaleForWhatIsDue_ARefundOfWhatTheRegisterTook_NothingOtherwise)
{
    struct TCase {
        // The three kinds of money decide the outcome: something due gives a sale, nothing due but
        // money in the register gives a refund, and neither gives the notice.
        const char *Name;
        double Retail;
        // Paid outside the register, and through it in cash and by card.
        double Outside, Cash, Card;
        // The dialog's kind and sum; kind -1: no dialog, the notice instead.
        int Kind;
        double Sum;
    };
    // In the fourth case 7320 + 1000 + 3680 covers the 12000, so nothing is due and the refund is
    // the register's 1000 + 3680 = 4680, not the whole sum. In the second 1000 - 400 leaves a sale
    // of 600.
    const TCase cases[] = {
        {"unpaid", 1000, 0, 0, 0, 0, 1000},
        {"part paid outside the register", 1000, 400, 0, 0, 0, 600},
        {"paid through the register", 1000, 0, 700, 300, 1, 1000},
        {"part outside, the rest through the register", 12000, 7320, 1000, 3680, 1, 4680},
        {"paid outside the register", 1000, 1000, 0, 0, -1, 0},
        {"empty", 0, 0, 0, 0, -1, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // OpenOrder adds order 17 each time, so the row of the last case has to go first, and its
        // payments with it.
        Frame->Tab.kvtWO_ORDERS()->Clear();
        Frame->Tab.kvtWO_PAYMENTS()->Clear();
        FDialogs.Shown.clear();
        Dialogs = 0;
        ShownHeader.clear();
        const double paid = c.Outside + c.Cash + c.Card;
        OpenOrder({{"RETAIL_SUM", TFieldValue(c.Retail)}, {"PAYMENT_SUM", TFieldValue(paid)}});
        // This payment has no CHECK_SUM, and that is what marks it as taken outside the register,
        // although its ELECTR_SUM is filled.
        if (c.Outside > 0)
            AddRow(Frame->Tab.kvtWO_PAYMENTS(), {{"ID", 3}, {"PARENT_ID", 17}, {"PAYMENT_SUM", c.Outside}, {"ELECTR_SUM", c.Outside}});
        // The CHECK_SUM makes this row the register's; its cash and card parts have to reach the
        // header separately.
        if (c.Cash + c.Card > 0)
            AddRow(Frame->Tab.kvtWO_PAYMENTS(), {{"ID", 4}, {"PARENT_ID", 17}, {"PAYMENT_SUM", c.Cash + c.Card},
                                                 {"CACHE_SUM", c.Cash}, {"ELECTR_SUM", c.Card}, {"CHECK_SUM", c.Cash + c.Card}});
        ClickMenu(QStringLiteral("htePrintFiscCheck"));
        if (c.Kind < 0) {
            EXPECT_EQ(Dialogs, 0);
            EXPECT_EQ(FDialogs.Shown, QStringList{QStringLiteral(
                                          "Уведомление/В заказе № 17 нечего оплачивать и нечего возвращать: чек не открыт")});
            // No window was made, so there is no header to compare.
            continue;
        }
        ASSERT_EQ(Dialogs, 1);
        EXPECT_TRUE(FDialogs.Shown.isEmpty()) << FDialogs.Shown.join(u'\n').toStdString();
        EXPECT_EQ(ShownHeader.value(QStringLiteral("PRIZN_RASCH_ID")).toInt(), c.Kind);
        EXPECT_EQ(ShownHeader.value(QStringLiteral("CHECK_SUM")).toDouble(), c.Sum);
        // What is due cannot go below zero, and it counts payments of both sorts, while PAID_SUM
        // counts those through the register.
        EXPECT_EQ(ShownHeader.value(QStringLiteral("DUE_SUM")).toDouble(), std::max(0.0, c.Retail - paid));
        EXPECT_EQ(ShownHeader.value(QStringLiteral("PAID_SUM")).toDouble(), c.Cash + c.Card);
        EXPECT_EQ(ShownHeader.value(QStringLiteral("PAID_CASH")).toDouble(), c.Cash);
        EXPECT_EQ(ShownHeader.value(QStringLiteral("PAID_CARD")).toDouble(), c.Card);
    }
}

TEST_F(WorkspaceCommands, Receipt_PositionsSkipEmptyItemsAndAddUpToTheOrdersSumWithDeliveryAndTheCut)
{
    // The items make 1234.00 + 0.56, and with the delivery's 10.50 the lines reach 1245.06. When
    // the order's sum is 1245.00, the 0.06 comes off the delivery, which drops to 10.44. Without a
    // delivery the 0.56 above 1234.00 comes off the last item, which stays in the list at zero.
    struct TCase {
        const char *What;
        double Delivery;
        double Sum;
        QStringList Positions;
    } const cases[] = {
        {"items and delivery, kopecks kept", 10.50, 1245.06,
         {u"Визитки|100|12.3400|1234.00|6|1"_s, u"Листовки|3|0.1867|0.56|20|1"_s, u"Доставка|1|10.5000|10.50|6|4"_s}},
        {"no delivery, kopecks kept", 0, 1234.56, {u"Визитки|100|12.3400|1234.00|6|1"_s, u"Листовки|3|0.1867|0.56|20|1"_s}},
        {"items and delivery, the kopecks off the delivery", 10.50, 1245.0,
         {u"Визитки|100|12.3400|1234.00|6|1"_s, u"Листовки|3|0.1867|0.56|20|1"_s, u"Доставка|1|10.4400|10.44|6|4"_s}},
        {"no delivery, the kopecks off the last item", 0, 1234.0,
         {u"Визитки|100|12.3400|1234.00|6|1"_s, u"Листовки|3|0.0000|0.00|20|1"_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        Frame->Tab.kvtWO_PROD()->Clear();
        Frame->Tab.kvtWO_ORDERS()->Clear();
        const double sum = c.Sum;
        TkvtDataRecord *order = OpenOrder({{"RETAIL_SUM", TFieldValue(sum)}, {"DELIVERY_COST", TFieldValue(c.Delivery)}});
        // Added before item 100, yet expected after it: the positions do not follow the order of
        // adding.
        Item(101, {{"NAME", TFieldValue(u"Листовки"_s)}, {"QUANTITY", TFieldValue(3)}, {"RET_TOTAL_COST", TFieldValue(0.56)},
                   {"VAT", TFieldValue(20)}});
        // With the flag set the custom quantity of 100 counts and not the 50, so the price is 1234
        // / 100 = 12.34. The VAT of 0 is expected as 6 in the position.
        Item(100, {{"NAME", TFieldValue(u"Визитки"_s)}, {"QUANTITY", TFieldValue(50)}, {"QUANTITY_CUSTOM", TFieldValue(100)},
                   {"QUANTITY_CUSTOM_FL", TFieldValue(true)}, {"RET_TOTAL_COST", TFieldValue(1234.0)}, {"VAT", TFieldValue(0)}});
        // This item and the next cost 5.0 each but must be left out, one for its zero quantity and
        // one for its blank name; had they been counted, the lines would no longer add up to the
        // order's sum.
        Item(102, {{"NAME", TFieldValue(u"Ноль"_s)}, {"QUANTITY", TFieldValue(0)}, {"RET_TOTAL_COST", TFieldValue(5.0)}});
        Item(103, {{"NAME", TFieldValue(u"   "_s)}, {"QUANTITY", TFieldValue(2)}, {"RET_TOTAL_COST", TFieldValue(5.0)}});
        // The positions list is not cleared between the cases, so the filling has to start by
        // emptying it.
        TFrORDERS::FillFiscCheckPositions(DMM->kvtFISC_CHECK_POS, Frame->Tab.kvtWO_PROD(), *order);
        EXPECT_EQ(Positions(), c.Positions);
        EXPECT_EQ(RegisterKopecks(), std::llround(sum * 100)) << "the register's sum is the order's";
    }
}

// An order priced by the calculation, paid by its receipt: the receipt asks for the order's sum,
// in whole roubles for cash and card, its lines add up to it, and once it is paid the order owes
// nothing.
TEST_F(WorkspaceCommands, Receipt_APricedOrderOnHalfARoubleIsPaidAsTheOrderAsks)
{
    // 12.11 x 750 is 9082.5 and 10.99 x 50 is 549.5. Cash and card drop the half, giving 9082 and
    // 549, and the unit price follows the rounded sum: 549 / 50 = 10.98. A transfer keeps the
    // 549.5 and with it the price of 10.99.
    struct TCase {
        const char *What;
        double Price;
        int Quantity;
        int PaymentType;
        QString Position;
        double Sum;
    } const cases[] = {
        {"12,11 x 750 in cash", 12.11, 750, 0, u"Листовки|750|12.1093|9082.00|6|1"_s, 9082},
        {"10,99 x 50 by card, a half on an odd rouble", 10.99, 50, 1, u"Листовки|50|10.9800|549.00|6|1"_s, 549},
        {"10,99 x 50 by transfer, the half kept", 10.99, 50, 2, u"Листовки|50|10.9900|549.50|6|1"_s, 549.5},
    };
    // The calculation's cache is the process's: it goes with this test's data module.
    FreeCalcCache();
    // A guard object and not a call at the end, because a failed ASSERT returns from the middle of
    // the test and the cache would then outlive the data module.
    const struct TFreeCache {
        ~TFreeCache() { FreeCalcCache(); }
    } freeCache;
    // The rounding settings have to be there before the first calculation, which may keep what it
    // reads in the cache.
    AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}});
    Accept = true;
    double asked = -1;
    OnShow = [&asked](TFakeFiscCheck &ADialog) { asked = ADialog.Header()->GetFloat(QStringLiteral("CHECK_SUM")); };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        Frame->Tab.kvtWO_PROD()->Clear();
        Frame->Tab.kvtWO_ORDERS()->Clear();
        Frame->Tab.kvtWO_PAYMENTS()->Clear();
        TkvtDataRecord *order = OpenOrder({{"PAYMENT_TYPE_ID", TFieldValue(c.PaymentType)}, {"PAYMENT_SUM", TFieldValue(0.0)}});
        Item(100, {{"NAME", TFieldValue(u"Листовки"_s)}, {"QUANTITY", TFieldValue(c.Quantity)},
                   {"PRICE_TYPE_ID", TFieldValue(2)}, {"RET_MANUAL_PRICE", TFieldValue(c.Price)}});
        // The items come first: the order's sum is made of the item totals written here.
        CalcItemTotals(&Frame->Tab, 100);
        CalcOrderTotals(&Frame->Tab);

        ClickMenu(QStringLiteral("htePrintFiscCheck"));
        EXPECT_EQ(asked, c.Sum) << "the receipt asks for the order's sum";
        EXPECT_EQ(Positions(), QStringList{c.Position});
        EXPECT_EQ(RegisterKopecks(), std::llround(c.Sum * 100));
        ASSERT_EQ(Frame->Tab.kvtWO_PAYMENTS()->Count(), 1);
        EXPECT_EQ(Frame->Tab.kvtWO_PAYMENTS()->GetAll().front()->GetFloat(QStringLiteral("PAYMENT_SUM")), c.Sum);
        // The payment made by OK is added to the order itself, so the sum paid equals the rounded
        // sum and the balance ends at exactly 0, with no half rouble left over.
        EXPECT_EQ(order->GetFloat(QStringLiteral("PAYMENT_SUM")), c.Sum);
        EXPECT_EQ(order->GetFloat(QStringLiteral("BALANCE_SUM")), 0);
    }
    // The callback holds a reference to the local variable asked, so it is removed before that
    // goes out of scope.
    OnShow = nullptr;
}

TEST_F(WorkspaceCommands, Receipt_TheDialogIsFilled_OkWritesThePaymentAndTheOrderAndSaves)
{
    TkvtDataRecord *order = OpenOrder({{"RETAIL_SUM", TFieldValue(1000.0)}, {"PAYMENT_SUM", TFieldValue(0.0)},
                                       {"PAYMENT_TYPE_ID", TFieldValue(2)}, {"STATUS_ID", TFieldValue(7)},
                                       {"CONTACT_EMAIL", TFieldValue(u"a@b.ru"_s)},
                                       {"CONTACT_MOB_PHONE", TFieldValue(u"+79001234567"_s)}});
    // The price of the position comes from the total and the quantity: 1000 / 100 = 10.
    Item(100, {{"NAME", TFieldValue(u"Визитки"_s)}, {"QUANTITY", TFieldValue(100)}, {"RET_TOTAL_COST", TFieldValue(1000.0)}});

    // The first round is cancelled: it shows how the window is filled and that cancelling leaves
    // the order and its payments alone.
    Accept = false;
    ClickMenu(QStringLiteral("htePrintFiscCheck"));
    ASSERT_EQ(Dialogs, 1);
    // Reads ShownHeader at the time of the call, so the same helper serves the refund further
    // down.
    const auto shown = [this](const char *AField) { return ShownHeader.value(QLatin1String(AField)); };
    EXPECT_EQ(shown("PRIZN_RASCH_ID"), u"0");
    EXPECT_EQ(shown("PRIZN_SPOS_RASCH_ID"), u"4");
    EXPECT_EQ(shown("PAYMENT_TYPE_ID"), u"1") << "order type 2 is a card receipt";
    EXPECT_EQ(shown("CHECK_TYPE_ID"), u"0");
    EXPECT_EQ(shown("CHECK_SUM").toDouble(), 1000.0);
    EXPECT_EQ(shown("CACHE_SUM").toDouble(), 0.0);
    EXPECT_EQ(shown("ELECTR_SUM").toDouble(), 1000.0);
    EXPECT_EQ(shown("CHANGE_SUM").toDouble(), 0.0);
    EXPECT_EQ(shown("CONT_EMAIL"), u"a@b.ru");
    EXPECT_EQ(shown("CONT_PHONE"), u"+79001234567");
    EXPECT_EQ(ShownCaption, u"Заказ 17");
    EXPECT_EQ(ShownType, 1);
    EXPECT_EQ(Positions(), QStringList{u"Визитки|100|10.0000|1000.00|6|1"_s});
    EXPECT_EQ(Frame->Tab.kvtWO_PAYMENTS()->Count(), 0) << "cancel records nothing";
    EXPECT_EQ(order->GetFloat(QStringLiteral("PAYMENT_SUM")), 0.0);

    Accept = true;
    // Plays a user who switches to cash with card and raises the sum to 1200 before pressing OK.
    OnShow = [](TFakeFiscCheck &ADialog) {
        ADialog.Header()->SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(2));
        ADialog.Header()->SetField(QStringLiteral("CHECK_SUM"), TFieldValue(1200.0));
    };
    Frame->Tab.WOChanges = true;
    ClickMenu(QStringLiteral("htePrintFiscCheck"));
    ASSERT_EQ(Dialogs, 2);
    ASSERT_EQ(Frame->Tab.kvtWO_PAYMENTS()->Count(), 1);
    const TkvtDataRecord *payment = Frame->Tab.kvtWO_PAYMENTS()->GetAll().front();
    // A new row carries a temporary negative ID until it is saved.
    EXPECT_LT(payment->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_EQ(payment->GetInt64(QStringLiteral("PARENT_ID")), 17);
    EXPECT_EQ(payment->GetFloat(QStringLiteral("PAYMENT_SUM")), 1200.0);
    EXPECT_EQ(payment->GetInt(QStringLiteral("MANAGER_ID")), 4);
    EXPECT_EQ(payment->GetDateTime(QStringLiteral("PAYMENT_DAY")), Rtl::TDateTime::FromQDateTime(FClock.Now()));
    EXPECT_EQ(payment->GetStr(QStringLiteral("PAYMENT_COMMENT")), u"Оплата чека наличными и картой");
    // The row keeps the receipt's kind (as the order's payment types name it) and its split.
    EXPECT_EQ(payment->GetInt(QStringLiteral("PAYMENT_TYPE_ID")), 3);
    // The card part stays at the 1000 that was filled in, and the 200 above it are taken as cash.
    EXPECT_EQ(payment->GetFloat(QStringLiteral("CACHE_SUM")), 200.0);
    EXPECT_EQ(payment->GetFloat(QStringLiteral("ELECTR_SUM")), 1000.0);
    EXPECT_EQ(payment->GetFloat(QStringLiteral("CHECK_SUM")), 1200.0);
    // The order's change time and the payment's day both come from the fixture's clock, so they
    // can be compared exactly.
    EXPECT_EQ(order->GetDateTime(QStringLiteral("DATI_MODIFIED")), Rtl::TDateTime::FromQDateTime(FClock.Now()));
    EXPECT_EQ(order->GetInt(QStringLiteral("PAYMENT_TYPE_ID")), 3);
    EXPECT_EQ(order->GetFloat(QStringLiteral("PAYMENT_SUM")), 1200.0);
    EXPECT_EQ(order->GetFloat(QStringLiteral("BALANCE_SUM")), 0.0) << "a receipt over the sum leaves no negative balance";
    EXPECT_EQ(FTasks.Extended, 1) << "status 7 extends the tasks";
    EXPECT_TRUE(Frame->Tab.Calls.contains(QStringLiteral("save wo")));
    EXPECT_TRUE(Frame->Tab.Calls.contains(QStringLiteral("order card")));

    // Paid through the register now: the refund of what it took, booked below zero.
    OnShow = {};
    ClickMenu(QStringLiteral("htePrintFiscCheck"));
    ASSERT_EQ(Dialogs, 3);
    EXPECT_EQ(shown("PRIZN_RASCH_ID"), u"1");
    EXPECT_EQ(shown("CHECK_SUM").toDouble(), 1200.0);
    ASSERT_EQ(Frame->Tab.kvtWO_PAYMENTS()->Count(), 2);
    const TkvtDataRecord *refund = Frame->Tab.kvtWO_PAYMENTS()->GetAll().back();
    // A refund is a second payment row with its sums negated, not a change to the first one.
    EXPECT_EQ(refund->GetFloat(QStringLiteral("PAYMENT_SUM")), -1200.0);
    EXPECT_EQ(refund->GetFloat(QStringLiteral("CHECK_SUM")), -1200.0);
    // The cash and card parts are checked by their total: both have to be negated for it to come
    // to -1200.
    EXPECT_EQ(refund->GetFloat(QStringLiteral("CACHE_SUM")) + refund->GetFloat(QStringLiteral("ELECTR_SUM")), -1200.0);
    EXPECT_EQ(refund->GetStr(QStringLiteral("PAYMENT_COMMENT")), u"Возврат по чеку наличными и на карту");
    // 1200 - 1200 leaves nothing paid, so the whole 1000 is owed again; the 200 paid above the sum
    // does not lower it.
    EXPECT_EQ(order->GetFloat(QStringLiteral("PAYMENT_SUM")), 0.0);
    EXPECT_EQ(order->GetFloat(QStringLiteral("BALANCE_SUM")), 1000.0);
    EXPECT_EQ(order->GetInt(QStringLiteral("PAYMENT_TYPE_ID")), 3) << "a refund keeps the order's payment type";
    EXPECT_EQ(FTasks.Extended, 1) << "a refund extends no tasks";
}

} // namespace
