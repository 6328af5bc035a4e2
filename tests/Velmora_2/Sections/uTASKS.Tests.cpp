// The tasks section against the real data server, logged in as a demo performer: the task list
// and its orders from the server, the unread marking on the manual clock, the filter bar, the
// item header and component panels, the chat's save, the batch text and the remote changes.

#include "tests/Velmora_2/Model/TestOrderTab.h"
#include "tests/Velmora_2/Sections/SectionsTestSupport.h"

#include "Velmora_2/Orders/ucCHAT.h"
#include "Velmora_2/Sections/uTASKS.h"
#include "Velmora_2/Sections/ucTASKS.h"
#include "Velmora_2/Shell/uFrShell.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include "support/ManualTimers.h"
#include "support/WidgetInput.h"

#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Runs the tasks section as one performer against the server and checks both its lists and panels
// and what reaches the database. SetUp installs the manual clock and timers, the globals and the
// reference lists before it creates the frame; Load then fetches tasks with their orders, and
// Focus picks a row. Requests finish asynchronously, so tests pump the main loop until the work is
// done before they read a list or query the server. Tests about panels, failed batches and bus
// messages skip Load and work on rows they make up.
class TasksFrame : public TSectionFrameTest<TFrTASKS> {
protected:
    void SetUp() override
    {
        TSectionFrameTest::SetUp();
        // A skip or failure in the base leaves this fixture untouched: the saved clock and factory
        // stay empty, which TearDown uses to know there is nothing to restore.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Both are replaced before the frame exists, so the timers it creates come from the manual
        // factory and follow the manual clock.
        FPreviousClock = Threading::SetDefaultClock(&Clock);
        FPreviousFactory = Widgets::SetTimerFactory(Timers.Factory());
        gPrimary.P = kSectionTasks;
        gPrimary.CurTasksFilterId = -2;
        // The performer with the most unread items.
        Performer = Scalar(QStringLiteral(
            "SELECT FIRST 1 PERFORMER_ID FROM WO_PRODUCTION_UNREAD WHERE UNREAD_FL = TRUE GROUP BY PERFORMER_ID "
            "ORDER BY COUNT(*) DESC, PERFORMER_ID"));
        // The unread test needs a performer with at least one unread item, so a database without
        // any stops here.
        ASSERT_GT(Performer, 0);
        // The section builds its task query for this user, so it must be set before anything
        // loads.
        DMM->USER_ID = int(Performer);
        for (TkvtDataList *list : {DMM->kvtHB_USERS, DMM->kvtHB_ST_COLORS, DMM->kvtHB_DEVICES, DMM->kvtHB_STORAGE,
                                   DMM->kvtHB_FORMATS, DMM->kvtHB_ADDWORKS}) {
            // The panels turn ids into names through these lists, for example a colour or a
            // material, so they are filled whole from the tables they name.
            const Json::Value rows = Rows(QStringLiteral("SELECT * FROM ") + list->TableName());
            list->LoadFromJSONArray(&rows);
        }
        ::Tasks();
        Frame = std::make_unique<TFrTASKS>();
        Frame->resize(1400, 900);
        Frame->show();
        bool done = false;
        QStringList tables;
        for (const TWOTable &table : kWOTables)
            tables << QLatin1String(table.TableName);
        // The callback sets a local variable, so the wait for it belongs here, before SetUp
        // returns.
        FDMA->FPolling()->AdvanceVersions(tables, [&] { done = true; });
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    }
    void TearDown() override
    {
        // The frame goes first, while the clock and timers it was created with are still in place.
        // Those are members of this fixture, so the defaults must be put back before it is
        // destroyed.
        Frame.reset();
        ::Tasks().InitChatProducer(nullptr);
        if (FPreviousClock || FPreviousFactory) {
            Widgets::SetTimerFactory(FPreviousFactory);
            Threading::SetDefaultClock(FPreviousClock);
        }
        TSectionFrameTest::TearDown();
    }

    // The task list and its orders, as the section's showing loads them.
    void Load()
    {
        Frame->ReloadTasks();
        // Both conditions are needed: the task list is one request, and the loading of its orders
        // is tracked separately. More than one task is required so that tests can move the focus
        // between rows.
        ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0 && !FDMA->FServerLoadingInProgress(); }));
        ASSERT_GT(Frame->kvtTASKS()->Count(), 1);
    }
    void Focus(qint64 AProductionID)
    {
        // Selecting through the grid adapter makes the frame itself take over the row, which the
        // next line confirms.
        Frame->vtaTASKS()->SelectByID(AProductionID);
        ASSERT_EQ(Frame->CurItemID(), AProductionID);
    }
    // Gives the first row with the wanted read state, or null. The row belongs to the task list,
    // and a reload may replace it, so keep its id rather than the pointer across a save.
    TkvtDataRecord *Task(bool AUnread) const
    {
        for (TkvtDataRecord *row : Frame->kvtTASKS()->GetAll())
            if (row->GetField(QStringLiteral("UNREAD_FL")).AsBoolean() == AUnread)
                return row;
        return nullptr;
    }
    // Asks the server's table, not the section's copy, so it tells whether a mark was really
    // stored.
    bool UnreadOnServer(qint64 AProductionID) const
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_UNREAD WHERE PARENT_ID = ? AND PERFORMER_ID = ? AND "
                                     "UNREAD_FL = TRUE"),
                      {Rtl::TVariant(AProductionID), Rtl::TVariant(Performer)})
               > 0;
    }
    void Wait(int AMs)
    {
        // The clock moves before the timers fire, so a handler that compares times sees the new
        // one. No real time passes.
        Clock.Advance(AMs);
        Timers.FireAll();
    }
    void Click(Html::THtmlPanel *APanel, const QString &AId)
    {
        // The refresh comes first so that the rectangle belongs to the current content. An element
        // that is missing or has no area fails here instead of sending a click to some other
        // place.
        APanel->Refresh();
        const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(APanel->viewport(), rect.center());
    }
    // A task row of an item this test makes up, for the panels alone.
    TkvtDataRecord *FakeTask(const TCells &ACells)
    {
        TCells cells = {{"PRODUCTION_ID", 990001}, {"ORDER_ID", 990000}, {"PROD_INT_INDEX", 1}, {"PRODUCTION", "Буклет"},
                        {"FORMAT_ID", 3},          {"PROD_FORMAT", "A4"},  {"CUSTOMER", "ООО Ромашка"},
                        {"CONTACT", "Иванов"},     {"NOTES", "-"},         {"UNREAD_FL", false},
                        {"ICON_ID", 5}};
        // Overrides replace defaults by column name; a name that is not among the defaults is
        // dropped without notice, so add new columns to the list above.
        for (const auto &cell : ACells)
            for (auto &own : cells)
                if (QLatin1String(own.first) == QLatin1String(cell.first))
                    own.second = cell.second;
        return AddRow(&FFakeTasks, cells);
    }

    // The order a row of list AList (orders, items, components) belongs to.
    qint64 OrderOf(int AList, const TkvtDataRecord *ARow) const
    {
        // An order is its own id and an item names its order as parent. A component names its
        // item, so the order is found through list 1, with 0 when that item is not loaded.
        const qint64 parent = ARow->GetInt64(QStringLiteral("PARENT_ID"));
        if (AList == 0)
            return ARow->GetInt64(QStringLiteral("ID"));
        if (AList == 1)
            return parent;
        const TkvtDataRecord *item = Frame->GetWOList(1)->FindByField(QStringLiteral("ID"), TFieldValue(parent));
        return item ? item->GetInt64(QStringLiteral("PARENT_ID")) : 0;
    }
    // An order that is not in the list counts as not open, which also covers the 0 that OrderOf
    // can return.
    bool IsOpen(qint64 AOrder) const
    {
        const TkvtDataRecord *order = Frame->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(AOrder));
        return order && !order->GetField(QStringLiteral("BLOCK_RECALC_FL")).AsBoolean();
    }

    Threading::ManualClock Clock{100000};
    TestSupport::TManualTimers Timers;
    qint64 Performer = 0;
    // Holds the rows of FakeTask apart from the section's task list, and keeps them alive for as
    // long as the fixture.
    TkvtDataList FFakeTasks;
    Threading::IClock *FPreviousClock = nullptr;
    Threading::TTimerFactory FPreviousFactory;
};

TEST_F(TasksFrame, Load_ListsThePerformersTasksAndTheirOrders)
{
    Load();
    // The server counts with the same performer and filter, so the test holds for whatever data
    // the shop contains.
    EXPECT_EQ(qint64(Frame->kvtTASKS()->Count()),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM PRC_GET_TASKS_ITEMS (?, -2)"), {Rtl::TVariant(Performer)}));
    // Every order of the list came with its items.
    for (const TkvtDataRecord *task : Frame->kvtTASKS()->GetAll()) {
        const qint64 item = task->GetInt64(QStringLiteral("PRODUCTION_ID"));
        ASSERT_NE(Frame->kvtWO_PROD()->FindByField(QStringLiteral("ID"), item), nullptr) << item;
    }
    EXPECT_NE(Frame->kvtWO_ORDERS()->Count(), 0);
    // The performer in the text comes from the user id and the -2 from the filter set in SetUp.
    EXPECT_EQ(TFrTASKS::GetTasksSQL(), QStringLiteral("SELECT * FROM PRC_GET_TASKS_ITEMS (%1, -2)").arg(Performer));
}

TEST_F(TasksFrame, DemoShop_EveryPerformerWhoCanLogInHasTasks)
{
    const Json::Value performers =
        Rows(QStringLiteral("SELECT ID FROM HB_USERS WHERE ROLE_ID BETWEEN 2 AND 5 AND USER_BLOCKED = FALSE ORDER BY ID"));
    // Without this check an empty answer would let the loop pass without testing anyone.
    ASSERT_GT(performers.Count(), 0);
    for (qsizetype i = 0; i < performers.Count(); ++i) {
        const qint64 user = performers.At(i).At(0).AsInt64();
        EXPECT_GT(Scalar(QStringLiteral("SELECT COUNT(*) FROM PRC_GET_TASKS_ITEMS (?, -2)"), {Rtl::TVariant(user)}), 0) << user;
    }
}

TEST_F(TasksFrame, Unread_StayingMarksOnce_LeavingEarlierSendsNothing)
{
    Load();
    // One row of each state: moving to a row already read ends the wait for the unread one without
    // starting another.
    TkvtDataRecord *unread = Task(true);
    TkvtDataRecord *read = Task(false);
    ASSERT_TRUE(unread && read);
    const qint64 id = unread->GetInt64(QStringLiteral("PRODUCTION_ID"));
    ASSERT_TRUE(UnreadOnServer(id));

    // Left after 1999 ms: nothing is sent, the row stays unread.
    Focus(id);
    Wait(TFrTASKS::kUnreadDelayMs - 1);
    Focus(read->GetInt64(QStringLiteral("PRODUCTION_ID")));
    EXPECT_FALSE(Frame->UnreadTimerActive());
    // A full delay more, to show that leaving cancelled the mark and did not merely postpone it.
    Wait(TFrTASKS::kUnreadDelayMs);
    EXPECT_TRUE(unread->GetField(QStringLiteral("UNREAD_FL")).AsBoolean());
    EXPECT_TRUE(UnreadOnServer(id));

    // Staying 2000 ms marks it, once: the timer stops and nothing is pending.
    Focus(id);
    Wait(TFrTASKS::kUnreadDelayMs - 1);
    EXPECT_TRUE(unread->GetField(QStringLiteral("UNREAD_FL")).AsBoolean());
    // 1999 ms + 1 ms reaches the 2000 ms limit exactly, so the limit itself already counts.
    Wait(1);
    EXPECT_FALSE(unread->GetField(QStringLiteral("UNREAD_FL")).AsBoolean());
    EXPECT_FALSE(Frame->UnreadTimerActive());
    EXPECT_EQ(Frame->FUnreadPendingID, 0);
    // The row changes at once, but the server's update arrives later and has to be waited for.
    ASSERT_TRUE(PumpMainUntil([&] { return !UnreadOnServer(id); }));
    // The mark travels by its own request, so it must not leave an edit behind that the next save
    // would send again.
    EXPECT_FALSE(Frame->kvtTASKS()->HasChanges());
}

TEST_F(TasksFrame, FilterBar_IgnoredBeforeFinalInit_PopupAnswerDropsTheChevron_ShowRestoresIt)
{
    Html::THtmlPanel *bar = Frame->paTASKS_FILTER();
    // The first showing loads the grid settings, then the task list.
    Frame->FrSHOW();
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0 && Frame->kvtTASKS()->Count() > 0; }));
    // Until the start-up is flagged as finished a click on the bar has no effect; the same click
    // works once the flag is set.
    DMM->FInitDone = false;
    Click(bar, QStringLiteral("htecbTASKS"));
    EXPECT_EQ(Frame->GetActiveFilterElement(), THtElements::hteNone);

    DMM->FInitDone = true;
    Click(bar, QStringLiteral("htecbTASKS"));
    EXPECT_EQ(Frame->GetActiveFilterElement(), THtElements::htecbTASKS);

    TkvtDataRecord *closed = DMM->kvtFI_TASKS_TYPES->FindByField(QStringLiteral("ID"), 1);
    ASSERT_NE(closed, nullptr);
    // Called directly with the chosen row, as the popup would answer. It stores the filter,
    // rewrites the button's caption without the chevron and starts a reload.
    Frame->ProcessPopupFilterCallback(closed);
    EXPECT_EQ(gPrimary.CurTasksFilterId, 1);
    EXPECT_FALSE(bar->ElementById(QStringLiteral("htecbTASKS")).SelectOne(QStringLiteral(".fa-chevron-down")));
    EXPECT_EQ(bar->ElementById(QStringLiteral("htecbTASKS")).Text().trimmed(), QStringLiteral("ЗАДАЧИ ЗАКРЫТЫЕ"));
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0; }));
    // The list must now match the server's count for filter 1 instead of -2.
    EXPECT_EQ(qint64(Frame->kvtTASKS()->Count()),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM PRC_GET_TASKS_ITEMS (?, 1)"), {Rtl::TVariant(Performer)}));

    Frame->FrSHOW();
    const Html::THtmlElement button = bar->ElementById(QStringLiteral("htecbTASKS"));
    // Showing the section again brings the chevron back while the caption keeps the chosen filter.
    EXPECT_TRUE(button.SelectOne(QStringLiteral(".fa-chevron-down")));
    EXPECT_EQ(button.Text().trimmed(), QStringLiteral("ЗАДАЧИ ЗАКРЫТЫЕ"));
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0; }));
}

TEST_F(TasksFrame, Components_ShowTheBlocksOfTheirType)
{
    TkvtDataList *comps = Frame->kvtWO_PROD_COMP();
    // Taken from the loaded list, so the test depends on no particular colour id.
    const qint64 colour = DMM->kvtHB_ST_COLORS->GetItem(0)->GetInt64(QStringLiteral("ID"));
    const QString colourName = DMM->kvtHB_ST_COLORS->GetItem(0)->GetField(QStringLiteral("NAME")).AsString();
    // Extra is added to the cells common to all cases. Every text in Shown must appear in the
    // panel, and none of those in Hidden.
    struct TCase {
        const char *Name;
        int Type;
        TCells Extra;
        QStringList Shown;
        QStringList Hidden;
    };
    // The type decides which lines appear, and the values decide the rest. Cutting shows a dash
    // for its colour although one is set, while print shows the colour's name. Print without
    // extras has colour -1, shown as a dash, no listing, shown as 0, and no margins, so that line
    // is missing. A listing of 12.5 appears with a decimal comma.
    const std::vector<TCase> cases = {
        {"design", 13, {}, {QStringLiteral("Оборудование:")}, {QStringLiteral("Материал:"), QStringLiteral("Формат")}},
        {"material only", 5, {}, {QStringLiteral("Материал:")}, {QStringLiteral("Формат"), QStringLiteral("Цветность")}},
        {"cutting", 7, {{"COLOR_ID", colour}}, {QStringLiteral("Формат резки:"), QStringLiteral("Цветность:  —")},
         {QStringLiteral("Формат печати"), QStringLiteral("Вылеты")}},
        {"engraving", 11, {}, {QStringLiteral("Формат гравировки:"), QStringLiteral("Цветность:  —")}, {}},
        {"print", 1,
         {{"COLOR_ID", colour}, {"LAY_MARGINS", 2}, {"IMPOS_ID", 1}, {"IMPOS_PAGE_CNT", 8}, {"OWN_TURNOVER_FL", true},
          {"LISTING", 12.5}, {"ADJUST_LISTING_TH", 3}},
         {QStringLiteral("Формат печати:"), QStringLiteral("Цветность: ") + colourName, QStringLiteral("Размеры макета: 90 х 50 мм"),
          QStringLiteral("Вылеты: по 2 мм"), QStringLiteral("Тип спуска:"), QStringLiteral("Количество полос: 8"),
          QStringLiteral("Свой оборот: Да"), QStringLiteral("Листаж\\Метраж: 12,5"), QStringLiteral("Приладка (Т): 3")},
         {}},
        {"print without extras", 2, {{"COLOR_ID", -1}}, {QStringLiteral("Цветность:  —"), QStringLiteral("Листаж\\Метраж: 0")},
         {QStringLiteral("Вылеты"), QStringLiteral("Тип спуска"), QStringLiteral("Свой оборот")}},
    };
    qint64 id = 990100;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Empties the list so that the component of the previous case cannot supply a text this
        // one lacks.
        comps->Clear();
        // The parent id equals the production id of FakeTask, which is how the panel finds the
        // component.
        TCells cells = {{"ID", ++id}, {"PARENT_ID", 990001}, {"COMP_TYPE_ID", c.Type}, {"ACTIVE_FL", true},
                        {"INTERNAL_INDEX", 1}, {"NAME", "Блок"}, {"LAY_WIDTH", 90}, {"LAY_HEIGHT", 50}};
        cells.insert(cells.end(), c.Extra.begin(), c.Extra.end());
        AddRow(comps, cells);
        // An inactive one never shows.
        AddRow(comps, {{"ID", ++id}, {"PARENT_ID", 990001}, {"COMP_TYPE_ID", 1}, {"ACTIVE_FL", false}, {"INTERNAL_INDEX", 2},
                       {"NAME", "Скрытый"}});
        // The row is not in the grid, so the focus handler is called directly with it.
        Frame->vtaTASKSFocusChanged(FakeTask({}));
        const QString text = Frame->paTASKS_COMPS()->Body().Text();
        EXPECT_TRUE(text.contains(QStringLiteral("Блок")));
        EXPECT_FALSE(text.contains(QStringLiteral("Скрытый")));
        for (const QString &shown : c.Shown)
            EXPECT_TRUE(text.contains(shown)) << shown.toStdString() << " in " << text.toStdString();
        for (const QString &hidden : c.Hidden)
            EXPECT_FALSE(text.contains(hidden)) << hidden.toStdString();
    }
    // The current order and item come from the focused row itself, so they are set even though no
    // order was loaded.
    EXPECT_EQ(Frame->CurOrderID(), 990000);
    EXPECT_EQ(Frame->CurItemID(), 990001);
}

TEST_F(TasksFrame, Header_NotesDashGivesNoComment_DataTextsAreEscaped)
{
    struct TCase {
        const char *Notes;
        bool Comment;
    };
    // A lone dash stands for no notes, also with spaces around it, so the value is trimmed before
    // it is compared.
    for (const TCase c : {TCase{"-", false}, TCase{"  -  ", false}, TCase{"Срочно", true}}) {
        SCOPED_TRACE(c.Notes);
        Frame->vtaTASKSFocusChanged(FakeTask({{"NOTES", c.Notes}}));
        EXPECT_EQ(bool(Frame->paORD_ITEMS()->SelectOne(QStringLiteral(".comment"))), c.Comment);
    }

    // Texts from the data show as text: no element of theirs reaches the panels.
    const qint64 storage = 990500;
    // The material's name reaches the component panel through the storage list, so markup in a
    // reference table is covered as well as markup in the row.
    AddRow(DMM->kvtHB_STORAGE, {{"ID", storage}, {"NAME", "<i id=\"m\">Мел</i>"}});
    AddRow(Frame->kvtWO_PROD_COMP(), {{"ID", 990600}, {"PARENT_ID", 990001}, {"COMP_TYPE_ID", 1}, {"ACTIVE_FL", true},
                                      {"INTERNAL_INDEX", 1}, {"NAME", "<i id=\"c\">Блок</i>"}, {"MATERIAL_ID", storage}});
    Frame->vtaTASKSFocusChanged(FakeTask({{"NOTES", "<b id=\"n\">x</b>"},
                                          {"CUSTOMER", "<i id=\"cu\">A&B</i>"},
                                          {"CONTACT", "<i id=\"co\">C</i>"}}));
    Html::THtmlPanel *header = Frame->paORD_ITEMS();
    for (const char *id : {"n", "cu", "co"})
        EXPECT_FALSE(header->ElementById(QLatin1String(id))) << id;
    // Both halves matter: no element with such an id shows that the markup was not parsed, and the
    // literal tags in the text show that it was not simply dropped.
    EXPECT_TRUE(header->Body().Text().contains(QStringLiteral("<b id=\"n\">x</b>")));
    EXPECT_TRUE(header->Body().Text().contains(QStringLiteral("<i id=\"cu\">A&B</i>")));
    Html::THtmlPanel *comps = Frame->paTASKS_COMPS();
    EXPECT_FALSE(comps->ElementById(QStringLiteral("c")));
    EXPECT_FALSE(comps->ElementById(QStringLiteral("m")));
    EXPECT_TRUE(comps->Body().Text().contains(QStringLiteral("<i id=\"m\">Мел</i>")));
}

TEST_F(TasksFrame, ChatMessage_AddsOneMessageRowAndOneSave)
{
    Load();
    // A task already read, so focusing it starts no unread timer beside the save.
    TkvtDataRecord *task = Task(false);
    ASSERT_NE(task, nullptr);
    Focus(task->GetInt64(QStringLiteral("PRODUCTION_ID")));
    const qint64 order = Frame->CurOrderID();
    const auto count = [&] {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_MESSAGES WHERE PARENT_ID = ?"), {Rtl::TVariant(order)});
    };
    const qint64 before = count();
    const int localBefore = Frame->kvtWO_MESSAGES()->Count();
    int sends = 0;
    // Counts the sends but still passes the batch to the server, so the row really is stored.
    Frame->BatchSend = [&](const QString &AText, TBatchSaver::TOnResult AOnResult) {
        ++sends;
        FDMA->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)}, std::move(AOnResult));
    };
    Frame->HtmlEditor1()->setPlainText(QStringLiteral("Готово к печати"));
    Click(Frame->paSEND(), QStringLiteral("sendmess"));
    // The message shows locally at once, before any answer. While the save runs the polling is
    // off, and it comes back only afterwards, which the end of the test waits for.
    EXPECT_EQ(Frame->kvtWO_MESSAGES()->Count(), localBefore + 1);
    EXPECT_TRUE(Frame->SaveInProgress());
    EXPECT_FALSE(FDMA->FPolling()->Enabled());
    ASSERT_TRUE(PumpMainUntil([&] { return !Frame->SaveInProgress() && FDMA->BusyCount() == 0; }));
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(count(), before + 1);
    EXPECT_FALSE(Frame->HasWOChanges());
    // The new row took its server id.
    for (const TkvtDataRecord *message : Frame->kvtWO_MESSAGES()->GetAll())
        EXPECT_GT(message->GetInt64(QStringLiteral("ID")), 0);
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->FPolling()->Enabled(); }));
}

// Two saves in a row of edits across the lists: each sends every edited row once, and after each
// the section has nothing left to save.
TEST_F(TasksFrame, Batch_AfterASaveNothingIsLeftToSave_TheNextEditsGoInTheNextSave)
{
    Load();
    // The second round would send the rows of the first again if the save had not cleared their
    // changed state.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // One or two seconds are added to the same day, since 86400 seconds make one day, so the
        // second round writes a different value.
        const TFieldValue added(Rtl::TDateTime(46000.0 + round / 86400.0));
        // Rows of open orders (the save keeps back changes of a blocked one's), and messages,
        // which an order's block leaves open.
        int changed = 0;
        // Orders, items, components and messages, with at most three rows of each, which makes
        // twelve changes at most.
        for (const int i : {0, 1, 3, 8}) {
            int taken = 0;
            for (TkvtDataRecord *row : Frame->GetWOList(i)->GetAll()) {
                if (taken == 3)
                    break;
                if (i != 8 && !IsOpen(OrderOf(i, row)))
                    continue;
                row->SetField(QStringLiteral("ADDED"), added);
                ++taken;
                ++changed;
            }
        }
        ASSERT_GT(changed, 2);
        const QString text = Frame->BuildBatchText().Text();
        // Each changed row gives exactly one update line, however many lists are involved.
        EXPECT_EQ(text.count(QStringLiteral("U|")), changed) << text.toStdString();
        bool done = false;
        bool saved = false;
        Frame->SaveWO_Start([&](bool ASuccess, const QString &) {
            done = true;
            saved = ASuccess;
        });
        // Waits past the save's own answer, because the section loads its lists again afterwards
        // and the next round reads them.
        ASSERT_TRUE(PumpMainUntil([&] { return done && FDMA->BusyCount() == 0 && !FDMA->FServerLoadingInProgress(); }));
        EXPECT_TRUE(saved);
        EXPECT_FALSE(Frame->HasWOChanges());
    }
}

// A component's date written to a blocked order stays behind, never sent, and another order's goes;
// then an order locked behind the section's back refuses its change, the user is told, and the
// other order's change is saved in the same save.
TEST_F(TasksFrame, Batch_ABlockedOrdersChangeStaysBehindAndTheOthersAreSaved)
{
    Load();
    QStringList texts;
    // Keeps the text of each batch for the checks below and then sends it as usual.
    Frame->BatchSend = [&](const QString &AText, TBatchSaver::TOnResult AOnResult) {
        texts << AText;
        FDMA->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)}, std::move(AOnResult));
    };
    // A component of each of three orders: the first blocked, the others open, on the server and
    // as the section's copy holds them.
    std::vector<qint64> orders;
    std::vector<qint64> components;
    // Takes the first component met for each new order and stops adding after three. Components
    // whose item is not loaded yield order 0 and are passed over.
    for (const TkvtDataRecord *component : Frame->GetWOList(3)->GetAll())
        if (const qint64 order = OrderOf(3, component); order > 0 && orders.size() < 3 &&
                                                         std::find(orders.begin(), orders.end(), order) == orders.end()) {
            orders.push_back(order);
            components.push_back(component->GetInt64(QStringLiteral("ID")));
        }
    ASSERT_EQ(orders.size(), 3u);
    for (size_t i = 0; i < orders.size(); ++i) {
        Rows(QStringLiteral("UPDATE WO_ORDERS SET BLOCK_RECALC_FL = %1 WHERE ID = ? RETURNING ID").arg(i == 0 ? "TRUE" : "FALSE"),
             {Rtl::TVariant(orders[i])});
        // The flag is written silently, so that setting up the section's copy does not itself
        // count as an edit to save.
        const TkvtSilentWrite silent(Frame->kvtWO_ORDERS());
        Frame->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(orders[i]))
            ->SetFieldSilent(QStringLiteral("BLOCK_RECALC_FL"), TFieldValue(i == 0));
    }
    // The rows by id: the save that follows an answer loads the task list again.
    const auto component = [&](size_t AIndex) {
        return Frame->GetWOList(3)->FindByField(QStringLiteral("ID"), TFieldValue(components[AIndex]));
    };
    ASSERT_FALSE(IsOpen(orders[0]));
    ASSERT_TRUE(IsOpen(orders[1]) && IsOpen(orders[2]));
    const QString added = QStringLiteral("ADDED");
    const auto save = [&] {
        bool done = false;
        bool saved = false;
        Frame->SaveWO_Start([&](bool ASuccess, const QString &) {
            done = true;
            saved = ASuccess;
        });
        // Success is expected even when an order is refused, and nothing may be left as changed: a
        // refused or held-back edit is given up, not kept for a later save.
        EXPECT_TRUE(PumpMainUntil([&] { return done; }));
        EXPECT_TRUE(saved);
        EXPECT_FALSE(Frame->HasWOChanges());
        EXPECT_FALSE(Frame->SaveInProgress());
    };
    // Yields 1 when the component carries exactly this date on the server, and 0 otherwise.
    const auto onServer = [&](size_t AIndex, const char *ADate) {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP WHERE ID = ? AND ADDED = '%1'").arg(QLatin1String(ADate)),
                      {Rtl::TVariant(components[AIndex])});
    };
    ASSERT_TRUE(component(0) && component(1) && component(2));
    component(0)->SetField(added, TFieldValue(Rtl::EncodeDate(2025, 6, 1)));
    component(1)->SetField(added, TFieldValue(Rtl::EncodeDate(2025, 6, 1)));
    save();
    ASSERT_EQ(texts.size(), 1);
    // A batch line has the row's id between bars, so its absence shows that the blocked order's
    // component was never sent. No message is expected either, as nothing was refused.
    EXPECT_FALSE(texts[0].contains(QStringLiteral("|%1|").arg(components[0])));
    EXPECT_EQ(onServer(0, "2025-06-01"), 0);
    EXPECT_EQ(onServer(1, "2025-06-01"), 1);
    EXPECT_TRUE(ToastTexts().isEmpty());

    // Locked behind the section's back.
    Rows(QStringLiteral("UPDATE WO_ORDERS SET BLOCK_RECALC_FL = TRUE WHERE ID = ? RETURNING ID"), {Rtl::TVariant(orders[1])});
    texts.clear();
    ASSERT_TRUE(component(1) && component(2));
    // The section's copy still says open, so this change is sent and it is the server that refuses
    // it.
    component(1)->SetField(added, TFieldValue(Rtl::EncodeDate(2025, 6, 2)));
    component(2)->SetField(added, TFieldValue(Rtl::EncodeDate(2025, 6, 1)));
    save();
    // One save, two sends: the first meets the refusal, and the change of the third order still
    // gets through.
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Заказ %1 заблокирован на изменения: изменение не сохранено").arg(orders[1])});
    // The date from the first save is still there, so the refused 2 June was not written.
    EXPECT_EQ(onServer(1, "2025-06-01"), 1);
    EXPECT_EQ(onServer(2, "2025-06-01"), 1);
    EXPECT_TRUE(PumpMainUntil([&] { return FDMA->FPolling()->Enabled(); }));
}

TEST_F(TasksFrame, Batch_ClearedFieldsAreNeverWritten_AFailedBatchKeepsTheChanges)
{
    TkvtDataList *messages = Frame->kvtWO_MESSAGES();
    AddRow(messages, {{"ID", 5}, {"PARENT_ID", 7}, {"STR_MESSAGE", "a"}, {"STATUS_ID", 1}});
    // Clearing a field marks the row as changed but produces no batch line, so there are changes
    // and yet an empty batch.
    messages->GetItem(0)->SetField(QStringLiteral("STR_MESSAGE"), TFieldValue());
    EXPECT_TRUE(Frame->HasWOChanges());
    EXPECT_TRUE(Frame->BuildBatchText().IsEmpty());

    // A save with nothing to send leaves nothing to save.
    bool saved = false;
    // With nothing to send the callback runs before the call returns, so no pumping is needed.
    Frame->SaveWO_Start([&](bool ASuccess, const QString &) { saved = ASuccess; });
    EXPECT_TRUE(saved);
    EXPECT_FALSE(Frame->HasWOChanges());

    messages->GetItem(0)->SetField(QStringLiteral("STATUS_ID"), TFieldValue(3));
    const QString text = Frame->BuildBatchText().Text();
    // A line holds the action, table, id and field=value and ends with CR LF. The message text
    // cleared earlier does not come back as a null value.
    EXPECT_TRUE(text.contains(QStringLiteral("U|WO_MESSAGES|5|STATUS_ID=3\r\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("#NULL#")));

    int sends = 0;
    // Answers inside the send itself with a reply that reports failure, so the whole save is over
    // when SaveWO_Start returns.
    Frame->BatchSend = [&](const QString &, TBatchSaver::TOnResult AOnResult) {
        ++sends;
        Json::Value reply = Json::Value::Object();
        reply.Set("success", Json::Value(false));
        reply.Set("error", Json::Value(QStringLiteral("deadlock")));
        AOnResult(&reply, QString());
    };
    Frame->SaveWO_Start({});
    EXPECT_EQ(sends, 1);
    EXPECT_FALSE(Frame->SaveInProgress());
    // Unlike a refused order, a failed batch keeps its changes for another try. Polling and the
    // busy count must still be back to normal, or the section would stay stuck.
    EXPECT_TRUE(Frame->HasWOChanges());
    EXPECT_TRUE(FDMA->FPolling()->Enabled());
    EXPECT_EQ(FDMA->BusyCount(), 0);
    // The server's words go to the error log; the user reads Russian.
    EXPECT_TRUE(ToastTexts().contains(QStringLiteral("Запрос не выполнен. Подробности записаны в журнал ошибок.")))
        << ToastTexts().join(u'|').toStdString();
}

TEST_F(TasksFrame, Remote_MessagesCopiedForListedOrders_OtherTablesMarkAReload_OnlyInTheSection)
{
    // This task makes order 7 a listed one; order 8 has none, so its message must not be copied.
    AddRow(Frame->kvtTASKS(), {{"PRODUCTION_ID", 11}, {"ORDER_ID", 7}});
    AddRow(Frame->kvtWO_MESSAGES(), {{"ID", 1}, {"PARENT_ID", 7}, {"STR_MESSAGE", "old"}});
    TkvtDataList source;
    AddRow(&source, {{"ID", 40}, {"PARENT_ID", 7}, {"STR_MESSAGE", "новое"}, {"AUTHOR_ID", 2}});
    AddRow(&source, {{"ID", 41}, {"PARENT_ID", 8}, {"STR_MESSAGE", "чужое"}});
    AddRow(&source, {{"ID", 1}, {"PARENT_ID", 7}, {"STR_MESSAGE", "правка"}});
    TkvtEntityBus *bus = DMM->EntityBus();
    // A sender other than the frame, since the section ignores what it sent itself.
    QObject other;
    bus->Notify(QStringLiteral("WO_MESSAGES"), 40, TkvtChangeAction::caInsert, &other, &source);
    bus->Notify(QStringLiteral("WO_MESSAGES"), 41, TkvtChangeAction::caInsert, &other, &source);
    bus->Notify(QStringLiteral("WO_MESSAGES"), 1, TkvtChangeAction::caUpdate, &other, &source);
    // The update is repeated on purpose: the table may still appear just once among the dirty
    // ones.
    bus->Notify(QStringLiteral("WO_MESSAGES"), 1, TkvtChangeAction::caUpdate, &other, &source);
    TkvtDataList *messages = Frame->kvtWO_MESSAGES();
    EXPECT_NE(messages->FindByField(QStringLiteral("ID"), 40), nullptr);
    EXPECT_EQ(messages->FindByField(QStringLiteral("ID"), 41), nullptr);
    EXPECT_EQ(messages->FindByField(QStringLiteral("ID"), 1)->GetField(QStringLiteral("STR_MESSAGE")).AsString(), u"правка");
    // Copied rows must not count as edits, or the section would send another user's message back
    // to the server.
    EXPECT_FALSE(messages->HasChanges());
    EXPECT_FALSE(Frame->NeedReloadTasks());
    EXPECT_EQ(Frame->DirtyTables(), QStringList{QStringLiteral("WO_MESSAGES")});

    // Its own messages and those of another section on screen are ignored.
    bus->Notify(QStringLiteral("WO_PRODUCTION"), 11, TkvtChangeAction::caUpdate, Frame.get(), &source);
    EXPECT_FALSE(Frame->NeedReloadTasks());
    gPrimary.P = 2;
    bus->Notify(QStringLiteral("WO_PRODUCTION_COMP"), 11, TkvtChangeAction::caUpdate, &other, &source);
    EXPECT_FALSE(Frame->NeedReloadTasks());
    gPrimary.P = kSectionTasks;
    // With the tasks section current again, a change in another table cannot be copied row by row
    // and asks for a reload.
    bus->Notify(QStringLiteral("WO_PRODUCTION_COMP_PERFO"), 11, TkvtChangeAction::caDelete, &other, &source);
    EXPECT_TRUE(Frame->NeedReloadTasks());
    EXPECT_TRUE(Frame->HasDirtyTables());

    // The end of the polling cycle reloads and forgets the tables.
    Frame->FlushDirtyTables();
    EXPECT_FALSE(Frame->NeedReloadTasks());
    EXPECT_FALSE(Frame->HasDirtyTables());
    // The reload started by the flush must end before the frame is destroyed.
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0 && !FDMA->FServerLoadingInProgress(); }));
}

// ---- Files ----
TEST_F(TasksFrame, FilesCard_ThePanelSitsOnItAndFollowsTheFocusedOrder)
{
    QTemporaryDir dir;
    // The order folders are expected under this temporary directory, which is removed with its
    // content at the end.
    gPrimary.SourcePath = dir.filePath(QStringLiteral("src"));
    TFrShell panel;
    panel.FrInit();
    // The panel asks this callback for the order and tab to show, so it follows the frame's focus
    // without knowing the frame.
    panel.SetCurrentOrderSource(kSectionTasks, [this](qint64 &AID, int &ATab) {
        AID = Frame->GetCurOrderID();
        ATab = Frame->CurFilesTabID();
        return true;
    });
    gShell.FilesPanel = &panel;
    // Clears the global pointer on any way out, including a failed assertion. Declared after the
    // panel, it is destroyed before it, so the pointer does not outlive its target.
    struct TForget {
        ~TForget() { gShell.FilesPanel = nullptr; }
    } forget;
    Load();
    Frame->FrSHOW();
    EXPECT_EQ(panel.PlacedOn(), Frame->ItemCards()->widget(1));
    const TkvtDataRecord *task = Frame->kvtTASKS()->GetAll().front();
    Focus(task->GetInt64(QStringLiteral("PRODUCTION_ID")));
    const QString order = OrderFolderNumber(task->GetInt64(QStringLiteral("ORDER_ID")));
    // The folder has to exist before the menu click, so that the panel has something to open.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("src/%1/Sources").arg(order))));
    Frame->paFILES_MENUElementClickEx(Frame->paFILES_MENU()->ElementById(QStringLiteral("hteFilesSources")), false);
    // The label shows the path with a trailing slash, while the panel reports it without one.
    EXPECT_EQ(Frame->lblFOLDER_PATH()->Caption(), dir.filePath(QStringLiteral("src/%1/Sources/").arg(order)));
    EXPECT_EQ(panel.GetShellListPath(), dir.filePath(QStringLiteral("src/%1/Sources").arg(order)));
    // The frame is destroyed while the panel still lives, so the panel has to be taken off the
    // card first: a Qt parent deletes its children, and this panel is a local variable.
    Frame.reset();
    EXPECT_EQ(panel.PlacedOn(), nullptr) << "the panel leaves the section's card with it";
}

} // namespace
