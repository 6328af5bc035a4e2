// The tasks manager over a host of its own: real lists, real HTML panels, the data module's
// users, works and performer rows.

#include "Velmora_2/Sections/ucTASKS.h"

#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/ucCHAT.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QTextEdit>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace {

using ModelTest::AddRow;

// Six lists, four panels in a window, and what was asked of the host.
class TTestTasksHost final : public ITasksHost {
public:
    // Builds the lists first, then the panels as children of Window. The raw pointers in Panels
    // are never deleted here: Window owns the panels through their Qt parent and destroys them
    // with itself.
    TTestTasksHost()
    {
        for (auto &list : Lists)
            list = std::make_unique<TkvtDataList>();
        Window.resize(800, 600);
        for (auto *&panel : Panels)
            panel = new Html::THtmlPanel(&Window);
        Tasks()->setGeometry(0, 0, 400, 600);
        // Check() later runs the panel's "update" function on a card, so the scripts are
        // registered before any test renders or chooses one.
        RegisterTaskCardScripts(Tasks());
    }
    void GetTasksContext(TTasksHostContext &Ctx) override
    {
        // Filled by position, so the order must follow the fields of TTasksHostContext: six lists,
        // four panels, then the current order and item. A field added in the middle of that struct
        // would silently shift the rest wherever the types still match.
        Ctx = TTasksHostContext{Orders(), Items(), Comps(), PrePress(), PostPress(), Messages(),
                                Panels[0],  Panels[1], WithPerformers ? Panels[2] : nullptr, Panels[3],
                                OrderID,    ItemID};
    }
    // The two counters let a test check that each suspend has its resume, also when an edit throws
    // in between.
    void WO_SuspendEvents() override { ++Suspended; }
    void WO_ResumeEvents() override { ++Resumed; }

    // These accessors give the slots of Lists and Panels their meaning. GetTasksContext uses the
    // same slots, so renumbering one side means renumbering the other.
    TkvtDataList *Orders() const { return Lists[0].get(); }
    TkvtDataList *Items() const { return Lists[1].get(); }
    TkvtDataList *Comps() const { return Lists[2].get(); }
    TkvtDataList *PrePress() const { return Lists[3].get(); }
    TkvtDataList *PostPress() const { return Lists[4].get(); }
    TkvtDataList *Messages() const { return Lists[5].get(); }
    Html::THtmlPanel *ItemsPanel() const { return Panels[0]; }
    Html::THtmlPanel *Tasks() const { return Panels[1]; }
    Html::THtmlPanel *Performers() const { return Panels[2]; }
    Html::THtmlPanel *Chat() const { return Panels[3]; }

    std::array<std::unique_ptr<TkvtDataList>, 6> Lists;
    QWidget Window;
    std::array<Html::THtmlPanel *, 4> Panels{};
    bool WithPerformers = true;
    // These match the ids of the rows added in TasksTest::SetUp. A test moves ItemID to another
    // value to make item 10 no longer the current one.
    qint64 OrderID = 1;
    qint64 ItemID = 10;
    int Suspended = 0;
    int Resumed = 0;
};

// Order 1 with item 10 "Буклет" (100 pieces, index 1); users 5 "Анна", 6 "Анна Петрова" and 7, the
// one logged in.
class TasksTest : public ::testing::Test {
protected:
    // The data module comes first because the user rows go into its lists, and the host next
    // because the order and item rows go into its lists. Every test starts with one order, one
    // item and no components.
    void SetUp() override
    {
        gPrimary = TgPrimary();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        DMM->USER_ID = 7;
        FHost = std::make_unique<TTestTasksHost>();
        // The lambda looks at FHost at each call and captures the fixture, so it must be taken out
        // of the registry before the fixture goes. TearDown does that before it resets FHost.
        gTasksRegistry.OrdersHost = [this] { return static_cast<ITasksHost *>(FHost.get()); };
        AddRow(DMM->kvtHB_USERS, {{"ID", 5}, {"NAME", "Анна"}, {"SEX", 1}});
        // The name of user 6 contains the whole name of user 5. A match by text instead of by id
        // would take one for the other, which several cases below would show.
        AddRow(DMM->kvtHB_USERS, {{"ID", 6}, {"NAME", "Анна Петрова"}, {"SEX", 1}});
        AddRow(DMM->kvtHB_USERS, {{"ID", 7}, {"NAME", "Олег"}, {"SEX", 2}});
        AddRow(FHost->Orders(), {{"ID", 1}, {"PAYMENT_SUM", 0.0}, {"POSTPAY_FL", false}});
        AddRow(FHost->Items(), {{"ID", 10}, {"PARENT_ID", 1}, {"INTERNAL_INDEX", 1}, {"NAME", "Буклет"}, {"QUANTITY", 100},
                                {"QUANTITY_CUSTOM_FL", false}, {"COMPLETION_PERCENTAGE", 40}});
        // Section 2 with performer -1 shows cards whoever performs them, so tests that don't care
        // about visibility need no performer rows.
        gPrimary.P = 2;
        gPrimary.CurPerformerID = -1;
    }
    // The manager and the registry are global and outlive each test. The renderer is dropped
    // first, then the host callbacks, then the host they read, and DMM is cleared before the
    // module it points to is freed. Another order would leave a global pointing at a destroyed
    // object.
    void TearDown() override
    {
        ::Tasks().InitChatProducer(nullptr);
        gTasksRegistry.OrdersHost = nullptr;
        gTasksRegistry.TasksFrameHost = nullptr;
        FHost.reset();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }

    // Adds a component to an item. INTERNAL_INDEX repeats the id, so components with growing ids
    // also have growing indexes. The -1 in COLOR_ID and MATERIAL_ID matches no row, and
    // MILEST_QUANTITY 30 is the "30" of the quantity sticker "30 из 100".
    TkvtDataRecord *Comp(qint64 AID, int AType, int AStatus = 0, bool AActive = true, qint64 AItem = 10,
                         const char *AName = "Листы")
    {
        return AddRow(FHost->Comps(), {{"ID", AID}, {"PARENT_ID", AItem}, {"COMP_TYPE_ID", AType}, {"STATUS_ID", AStatus},
                                       {"ACTIVE_FL", AActive}, {"INTERNAL_INDEX", int(AID)}, {"NAME", AName},
                                       {"COLOR_ID", -1}, {"MATERIAL_ID", -1}, {"MILEST_QUANTITY", 30}});
    }
    // The parent is a component, not an item. The row looks the same for both kinds of work: the
    // list passed in decides whether it is prepress or postpress. The default AAddwork of 0
    // matches no row of kvtHB_ADDWORKS.
    TkvtDataRecord *Work(TkvtDataList *AList, qint64 AID, qint64 AComp, int AStatus = 0, qint64 AAddwork = 0,
                         const char *AName = "Фальцовка")
    {
        return AddRow(AList, {{"ID", AID}, {"PARENT_ID", AComp}, {"STATUS_ID", AStatus}, {"ADDWORK_ID", AAddwork},
                              {"NAME", AName}, {"COMMENT", ""}});
    }
    // AKind must be 1 to 3: it picks the parent column as fields[AKind - 1] and is stored as
    // TABLE_ID. Performer(2, 100, 5) writes PARENT_ID_COMP = 100 and TABLE_ID = 2, and leaves the
    // other two parent columns unset.
    void Performer(int AKind, qint64 ATask, qint64 AUser)
    {
        static const std::array<const char *, 3> fields = {"PARENT_ID_PREPR", "PARENT_ID_COMP", "PARENT_ID_POSTP"};
        AddRow(DMM->kvtWO_PROD_COMP_PERFO, {{"ID", ++FPerformerRows}, {fields[size_t(AKind - 1)], ATask},
                                            {"TABLE_ID", AKind}, {"PERFORMER_ID", AUser}});
    }
    // The text is a filter over the items list: this one takes all items of order 1, while "ID =
    // 10" in another test takes a single item.
    void Render() { ::Tasks().UpdateTasks(QStringLiteral("PARENT_ID = 1")); }
    // Gives an empty element, which converts to false, when no card was made. The tests use that
    // to check that a card is absent.
    Html::THtmlElement Card(qint64 AID) const { return FHost->Tasks()->ElementById(QStringLiteral("task_%1").arg(AID)); }
    // Chooses a card through the panel's own script, which sets the class "checked" on it. The
    // card has to be rendered first, and a later full load of the panel loses the choice.
    void Check(qint64 AID) const { FHost->Tasks()->RunFunction(QStringLiteral("update"), {}, Card(AID)); }
    // Reads the list and not the card. The found row is used without a check, so AID must exist in
    // AList.
    int Status(TkvtDataList *AList, qint64 AID) const
    {
        return AList->FindByField(QStringLiteral("ID"), TFieldValue(AID))->GetField(QStringLiteral("STATUS_ID")).AsInteger();
    }

    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TTestTasksHost> FHost;
    qint64 FPerformerRows = 0;
};

// ---- Visibility ----

struct TVisibilityCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *Name;
    int Section;
    // A user id, or -1 for all performers. 0 depends on the section: in section 3 it stands for
    // the logged-in user, in section 2 it matches nobody.
    int SelectedID;
    const char *SelectedName;
    // Matters in section 3 for the user's own tasks. With -1 a task of status 1 passes and one of
    // status 6 does not; with 1 the status 6 passes. When all performers are selected, status 6
    // shows even with -1.
    int TasksFilter;
    int Status;
    std::vector<int> Performers; // user ids; 99 is unknown
    bool Visible;
};

class TasksVisibility : public TasksTest, public ::testing::WithParamInterface<TVisibilityCase> {};

TEST_P(TasksVisibility, CardShowsForTheSelectedPerformerByIdNotByName)
{
    const TVisibilityCase &c = GetParam();
    gPrimary.P = c.Section;
    gPrimary.CurPerformerID = c.SelectedID;
    gPrimary.CurPerformerName = QString::fromUtf8(c.SelectedName);
    gPrimary.CurTasksFilterId = c.TasksFilter;
    // User 5 replaces the 7 from SetUp, so that "my tasks" can be told apart from those of user 6,
    // whose name begins with the same word.
    DMM->USER_ID = 5;
    Comp(100, 1, c.Status);
    for (const int user : c.Performers)
        Performer(2, 100, user);
    // Rendered last: the selection, the filter and the performer rows must all be in place when
    // the cards are built.
    Render();
    EXPECT_EQ(bool(Card(100)), c.Visible);
}

// The columns are name, section, selected id, selected name, filter, status, performers and
// expected result. Compare two rows with selected id 0 and performer 5 among the task's users: in
// section 2 the card is hidden, in section 3 it shows because 5 is logged in. In section 4 a named
// performer hides even his own task, and only -1 shows it.
const TVisibilityCase kVisibilityCases[] = {
    {"Orders_AllPerformers", 2, -1, "", 0, 1, {}, true},
    {"Orders_StartValueShowsNothing", 2, 0, "", 0, 1, {5}, false},
    {"Orders_NamedPerformerOfTheTask", 2, 5, "Анна", 0, 1, {6, 5}, true},
    {"Orders_ANameInsideAnotherIsNotThePerformer", 2, 5, "Анна", 0, 1, {6}, false},
    {"Orders_NoPerformerRows", 2, 5, "Анна", 0, 1, {}, false},
    {"Orders_OnlyUnknownUsers", 2, 5, "Анна", 0, 1, {99, 0}, false},
    {"Tasks_AllPerformers", 3, -1, "", -1, 6, {}, true},
    {"Tasks_MyTaskInWork", 3, 0, "", -1, 1, {6, 5}, true},
    {"Tasks_ANameInsideAnotherIsNotMe", 3, 0, "", -1, 1, {6}, false},
    {"Tasks_MyDoneTaskIsNotInWork", 3, 0, "", -1, 6, {5}, false},
    {"Tasks_MyDoneTaskIsClosed", 3, 0, "", 1, 6, {5}, true},
    {"Tasks_NotStartedPassesNoListedFilter", 3, 0, "", -2, 0, {5}, false},
    {"Tasks_AnUnknownFilterPassesEveryStatus", 3, 0, "", 7, 0, {5}, true},
    {"Tasks_WithoutPerformers", 3, 0, "", -2, 1, {}, false},
    {"OtherSection_Named", 4, 5, "Анна", 0, 1, {5}, false},
    {"OtherSection_AllPerformers", 4, -1, "", 0, 1, {5}, true},
};

// Without this lambda the cases would be numbered, and a failure would not tell which row of the
// table it came from.
INSTANTIATE_TEST_SUITE_P(Cases, TasksVisibility, ::testing::ValuesIn(kVisibilityCases),
                         [](const ::testing::TestParamInfo<TVisibilityCase> &AInfo) { return std::string(AInfo.param.Name); });

// ---- Performers ----

TEST_F(TasksTest, GetPerformers_RawTextOfTheTaskKind)
{
    Comp(100, 1);
    Comp(101, 1);
    Comp(102, 1);
    // User 5 is entered twice for task 100 and must be listed once, at the place of the first row.
    Performer(2, 100, 5);
    Performer(2, 100, 6);
    Performer(2, 100, 5);
    // Neither 99 nor 0 is in kvtHB_USERS. Task 101 therefore has rows but no names, which gives an
    // empty text, unlike a task with no rows at all, which gives "...".
    Performer(2, 101, 99);
    Performer(2, 101, 0);
    // The same task id under another kind: asking for 102 as kind 2 must not find this row, asking
    // as kind 1 must.
    Performer(1, 102, 5);
    TTasksManager &tasks = ::Tasks();
    // Each entry is name, user id and SEX joined by underscores, so user 5 becomes "Анна_5_1".
    EXPECT_EQ(tasks.GetPerformers(100, 2), QStringLiteral("Анна_5_1, Анна Петрова_6_1"));
    EXPECT_EQ(tasks.GetPerformers(101, 2), QString());
    EXPECT_EQ(tasks.GetPerformers(102, 2), QStringLiteral("..."));
    EXPECT_EQ(tasks.GetPerformers(102, 1), QStringLiteral("Анна_5_1"));
    // Kind 4 has no parent column and is answered like a task without performers.
    EXPECT_EQ(tasks.GetPerformers(100, 4), QStringLiteral("..."));
}

// Turns the raw text of GetPerformers into what a card shows. "..." has no underscore and stays
// whole. The result has two spaces after the comma, and the author texts on the cards are compared
// with the same spacing.
TEST(TasksPerformerNames, EachEntryUpToItsFirstUnderscore)
{
    EXPECT_EQ(TTasksManager::PerformerNames(QStringLiteral("...")), QStringLiteral("..."));
    EXPECT_EQ(TTasksManager::PerformerNames(QString()), QString());
    EXPECT_EQ(TTasksManager::PerformerNames(QStringLiteral("Анна_5_1")), QStringLiteral("Анна"));
    EXPECT_EQ(TTasksManager::PerformerNames(QStringLiteral("Анна_5_1, Олег_7_2")), QStringLiteral("Анна,  Олег"));
}

TEST_F(TasksTest, PerformersStrip_OnePerDistinctPerformerEscaped)
{
    // Markup in a name shows whether the strip escapes it: the tags must come back as text and
    // must not create a b element.
    AddRow(DMM->kvtHB_USERS, {{"ID", 8}, {"NAME", "<b>Ира</b>"}, {"SEX", 2}});
    Comp(100, 1);
    Work(FHost->PrePress(), 200, 100);
    // User 8 performs both a prepress work and a component but gets one entry. With user 5 and the
    // leading entry for all performers that makes three.
    Performer(1, 200, 8);
    Performer(2, 100, 5);
    Performer(2, 100, 8);
    ::Tasks().PerformersListRefresh();
    const QList<Html::THtmlElement> entries = FHost->Performers()->SelectAll(QStringLiteral(".item"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].Id(), QStringLiteral("-1"));
    // The entry -1 is checked because SetUp left CurPerformerID at -1.
    EXPECT_TRUE(entries[0].HasClass(QStringLiteral("checked")));
    EXPECT_EQ(entries[1].Id(), QStringLiteral("8"));
    EXPECT_EQ(entries[1].Text(), QStringLiteral("<b>Ира</b>"));
    // An element found here would mean that the name was parsed as HTML.
    EXPECT_FALSE(FHost->Performers()->SelectOne(QStringLiteral("b")));
    EXPECT_EQ(entries[2].Id(), QStringLiteral("5"));
}

TEST_F(TasksTest, DeleteSelTaskPerformers_RemovesTheRowsOfCheckedCardsOnly)
{
    Comp(100, 1);
    Comp(101, 7);
    Performer(2, 100, 5);
    Performer(2, 101, 6);
    Render();
    // Only task 100 is chosen. Task 101 is rendered too, so its kept performer shows that being on
    // the panel is not enough to lose the rows.
    Check(100);
    ::Tasks().DeleteSelTaskPerformers();
    EXPECT_EQ(::Tasks().GetPerformers(100, 2), QStringLiteral("..."));
    EXPECT_EQ(::Tasks().GetPerformers(101, 2), QStringLiteral("Анна Петрова_6_1"));
    // There was no Render after the deletion, so the call itself has to update the card's text.
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("author_100")).Text(), QStringLiteral("..."));
    // The entry for all performers and user 6 are left. User 5 had no other task, so the strip was
    // rebuilt by the same call.
    EXPECT_EQ(FHost->Performers()->SelectAll(QStringLiteral(".item")).size(), 2);
}

// ---- Cards ----

TEST_F(TasksTest, Cards_KindsTemplatesAndWhatGetsNone)
{
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 1}, {"IS_HIDDEN_OPERATION", false}, {"IS_ACCOUNT_OPERATION", true}, {"ALG_ID", 10}});
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 2}, {"IS_HIDDEN_OPERATION", true}, {"IS_ACCOUNT_OPERATION", false}, {"ALG_ID", 0}});
    // Type 13 is the design: its card carries the sticker "Дизайн" and no quantity.
    Comp(90, 13, 1, true, 10, "Макет");
    Comp(100, 1, 1, true, 10, "<i>Листы</i>");
    // Type 6 gets no card, and neither does work 310 below it. Component 102 does the same for an
    // inactive parent with work 320.
    Comp(101, 6);
    Comp(102, 7, 0, false);
    Work(FHost->PrePress(), 200, 100, 3, 0, "Спуск");
    // Status 6 is done, so the sticker counts the whole run of 100. The distance 1234.5 appears on
    // the card as "1 234,50", with grouped thousands and two decimals.
    Work(FHost->PostPress(), 300, 100, 6, 1, "Люверсы")->SetField(QStringLiteral("EYELETS_DIST"), 1234.5);
    Work(FHost->PostPress(), 301, 100, 1, 2, "Скрытая");
    // Status 1 is under way, which gives "0 из 100" although the parent component has
    // MILEST_QUANTITY 30.
    Work(FHost->PostPress(), 302, 100, 1, 1, "Ламинация");
    Work(FHost->PostPress(), 310, 101, 1);
    Work(FHost->PostPress(), 320, 102, 1);
    AddRow(DMM->kvtHB_USERS, {{"ID", 8}, {"NAME", "<b>Ира</b>"}, {"SEX", 2}});
    Performer(2, 100, 8);
    Performer(2, 100, 5);
    Render();

    const Html::THtmlElement design = Card(90);
    ASSERT_TRUE(design);
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("sticker_right_90")).Text(), QStringLiteral("Дизайн"));
    EXPECT_FALSE(FHost->Tasks()->ElementById(QStringLiteral("sticker_quantity_90")));
    // The number after "sect_" is the task kind that Performer() also uses: 2 for a component
    // here, 1 for the prepress work 200 further down.
    EXPECT_EQ(design.Attribute(QStringLiteral("type")), QStringLiteral("sect_2"));

    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("taskname_100")).Text(), QStringLiteral("<i>Листы</i>"));
    EXPECT_FALSE(FHost->Tasks()->SelectOne(QStringLiteral(".content i")));
    // 30 is the component's MILEST_QUANTITY and 100 the QUANTITY of item 10.
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("sticker_quantity_100")).Text(), QStringLiteral("30 из 100"));
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("author_100")).Text(), QStringLiteral("<b>Ира</b>,  Анна"));
    EXPECT_FALSE(FHost->Tasks()->SelectOne(QStringLiteral(".content b")));
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("author_200")).Text(), QStringLiteral("..."));

    // An ordinary operation: the kind's word, a smaller heading, no quantity.
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("sticker_right_200")).Text(), QStringLiteral("<i>Листы</i>. Препресс"));
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("taskname_200")).TagName(), QStringLiteral("h3"));
    EXPECT_EQ(Card(200).Attribute(QStringLiteral("type")), QStringLiteral("sect_1"));
    // An account operation with the eyelet distance: done, its run made; one under way has made
    // nothing yet, whatever the component's print has.
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("sticker_quantity_300")).Text(), QStringLiteral("100 из 100"));
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("sticker_quantity_302")).Text(), QStringLiteral("0 из 100"));
    EXPECT_EQ(Card(300).SelectOne(QStringLiteral("p")).Text(), QStringLiteral("РЛ: 1 234,50 м."));
    // The status icon is not inside the card but beside it, under the same parent, hence the step
    // through Parent().
    EXPECT_EQ(Card(300).Parent().SelectOne(QStringLiteral(".status i")).ClassName(), QStringLiteral("fa fa-solid fa-check-circle"));

    EXPECT_FALSE(Card(301)) << "a hidden operation";
    EXPECT_FALSE(Card(101)) << "type 6";
    EXPECT_FALSE(Card(310)) << "a work of a type 6 component";
    EXPECT_FALSE(Card(102)) << "an inactive component";
    EXPECT_FALSE(Card(320)) << "a work of an inactive component";
    EXPECT_EQ(FHost->Tasks()->ElementById(QStringLiteral("item_10")).Text(), QStringLiteral("1. Буклет, 100 шт."));
}

TEST_F(TasksTest, Cards_OperationsTextOfTheCurrentItemInTheTasksSection)
{
    AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 4}, {"NAME", "4+0"}});
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 50}, {"NAME", "Бумага 130"}});
    // The operations text is checked in section 3, and only for the item that the host names as
    // current.
    gPrimary.P = 3;
    TkvtDataRecord *comp = Comp(100, 1);
    // Both numbers are ids looked up in the data module: 4 gives "4+0" and 50 gives "Бумага 130".
    // With the layout size 210 by 297 they make up the first two lines of the expected text.
    comp->SetField(QStringLiteral("COLOR_ID"), 4);
    comp->SetField(QStringLiteral("MATERIAL_ID"), 50);
    comp->SetField(QStringLiteral("LAY_WIDTH"), 210);
    comp->SetField(QStringLiteral("LAY_HEIGHT"), 297);
    Work(FHost->PostPress(), 300, 100, 1, 0, "Фальцовка");
    ::Tasks().UpdateTasks(QStringLiteral("ID = 10"));
    EXPECT_EQ(gPrimary.CurMarkerOperations, QStringLiteral("Листы, 4+0, Бумага 130\nФормат: 210 мм x 297 мм\n - Фальцовка\n\n"));
    // Item 10 is still the one rendered, but it is no longer current, so its components leave
    // nothing in the text except a line break.
    FHost->ItemID = 11;
    ::Tasks().UpdateTasks(QStringLiteral("ID = 10"));
    EXPECT_EQ(gPrimary.CurMarkerOperations, QStringLiteral("\n"));
}

TEST_F(TasksTest, UpdateTasks_ProgressOfDoneItemsInTheOrdersSection)
{
    AddRow(FHost->Items(), {{"ID", 11}, {"PARENT_ID", 1}, {"INTERNAL_INDEX", 2}, {"NAME", "Визитки"}, {"QUANTITY", 5},
                            {"COMPLETION_PERCENTAGE", 100}});
    // Both marks start out wrong: item 10 is "ready" at 40 percent and item 11 is not at 100. The
    // test thus sees the class being removed as well as added.
    FHost->ItemsPanel()->SetHtml(QStringLiteral("<div id=\"progress_10\" class=\"ready\">0</div><div id=\"progress_11\">0</div>"));
    Render();
    const Html::THtmlPanel *items = FHost->ItemsPanel();
    EXPECT_FALSE(items->ElementById(QStringLiteral("progress_10")).HasClass(QStringLiteral("ready")));
    EXPECT_EQ(items->ElementById(QStringLiteral("progress_10")).Text(), QStringLiteral("40"));
    EXPECT_TRUE(items->ElementById(QStringLiteral("progress_11")).HasClass(QStringLiteral("ready")));
    EXPECT_EQ(items->ElementById(QStringLiteral("progress_11")).Text(), QStringLiteral("100"));
    EXPECT_TRUE(FHost->Tasks()->ElementById(QStringLiteral("item_11")).HasClass(QStringLiteral("ready")));
    // The items come in their index order.
    const QList<Html::THtmlElement> titles = FHost->Tasks()->SelectAll(QStringLiteral(".mtitle"));
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0].Id(), QStringLiteral("item_10"));
}

// A new update replaces only the items whose cards changed while the panel still shows what the
// last one left; once the panel was changed otherwise (a card chosen), everything is loaded anew.
TEST_F(TasksTest, UpdateTasks_OnlyChangedItemsAreRenderedAnew)
{
    TkvtDataRecord *item11 = AddRow(FHost->Items(), {{"ID", 11}, {"PARENT_ID", 1}, {"INTERNAL_INDEX", 2}, {"NAME", "Визитки"},
                                                     {"QUANTITY", 5}, {"COMPLETION_PERCENTAGE", 100}});
    TkvtDataRecord *comp = Comp(100, 1, 1);
    Comp(110, 1, 1, true, 11);
    Render();
    // Element handles serve as probes: one turns false once its element is thrown away. Looking
    // the card up again by id could not tell a kept card from a rebuilt one.
    const Html::THtmlElement other = Card(110);
    const Html::THtmlElement changed = Card(100);
    ASSERT_TRUE(other && changed);
    EXPECT_TRUE(FHost->Tasks()->ElementById(QStringLiteral("item_11")).HasClass(QStringLiteral("ready")));

    // One change per item: the status alters a card of item 10, the percentage alters only the
    // title of item 11.
    comp->SetField(QStringLiteral("STATUS_ID"), TFieldValue(3));
    item11->SetField(QStringLiteral("COMPLETION_PERCENTAGE"), TFieldValue(50));
    Render();
    EXPECT_TRUE(other) << "the unchanged item stays";
    EXPECT_FALSE(changed);
    EXPECT_EQ(Card(100).Parent().SelectOne(QStringLiteral(".status i")).ClassName(), QStringLiteral("fa fa-solid fa-pause-circle"));
    // The title of item 11 lost "ready" at 50 percent while its card element lived on, so the
    // title was updated without rebuilding the cards.
    EXPECT_FALSE(FHost->Tasks()->ElementById(QStringLiteral("item_11")).HasClass(QStringLiteral("ready")));
    const QList<Html::THtmlElement> entries = FHost->Tasks()->ElementById(QStringLiteral("maincontainer")).Children();
    // Each item has two children in the container, a title and a timeline. The rebuilt item 10
    // must return to its place before item 11 and not land at the end.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].Id(), QStringLiteral("item_10"));
    EXPECT_EQ(entries[1].Id(), QStringLiteral("timeline_10"));
    EXPECT_EQ(entries[2].Id(), QStringLiteral("item_11"));

    // Choosing a card changes the panel's content, so the next update can't rely on what it
    // rendered last. It loads everything, and the choice is lost with the old elements.
    Check(110);
    ASSERT_TRUE(Card(110).HasClass(QStringLiteral("checked")));
    Render();
    EXPECT_FALSE(other) << "loaded anew";
    EXPECT_FALSE(Card(110).HasClass(QStringLiteral("checked")));
}

TEST_F(TasksTest, WithoutHost_NothingHappensAndNothingIsRaised)
{
    // TasksFrameHost is not set either, so GetTasksHost() returns null and each call has to return
    // early. UpdateTasksChat raises nothing here, although with a host and no renderer it does.
    gTasksRegistry.OrdersHost = nullptr;
    Comp(100, 1);
    Render();
    ::Tasks().SetTaskStatus(1);
    ::Tasks().UpdateTasksChat();
    EXPECT_EQ(FHost->Tasks()->SelectAll(QStringLiteral(".content")).size(), 0);
    EXPECT_EQ(FHost->Suspended, 0);
}

// ---- Statuses ----

TEST_F(TasksTest, SetTaskStatus_OneChatLineListingAnItemOnce)
{
    Comp(100, 1, 0);
    Comp(101, 7, 0);
    Work(FHost->PrePress(), 200, 100, 0);
    Render();
    Check(100);
    Check(101);
    // All three tasks get the new status, but the chat line names only the two component kinds.
    // They share item 10, which is listed once.
    Check(200);
    ::Tasks().SetTaskStatus(1);
    EXPECT_EQ(Status(FHost->Comps(), 100), 1);
    EXPECT_EQ(Status(FHost->Comps(), 101), 1);
    EXPECT_EQ(Status(FHost->PrePress(), 200), 1);
    EXPECT_EQ(FHost->Suspended, 1);
    EXPECT_EQ(FHost->Resumed, 1);
    ASSERT_EQ(FHost->Messages()->Count(), 1);
    const TkvtDataRecord *line = FHost->Messages()->GetItem(0);
    EXPECT_EQ(line->GetField(QStringLiteral("STR_MESSAGE")).AsString(),
              QStringLiteral("Активировал <u>Печать</u>, <u>Резку</u>,  в изделиях:<b><br>1. Буклет, 100 шт.</b>"));
    // New rows have a negative id until they have a real one.
    EXPECT_EQ(line->GetField(QStringLiteral("ID")).AsInteger(), -1);
    EXPECT_EQ(line->GetField(QStringLiteral("PARENT_ID")).AsInteger(), 1);
    EXPECT_EQ(line->GetField(QStringLiteral("AUTHOR_ID")).AsInteger(), 7);
    EXPECT_EQ(line->GetField(QStringLiteral("MANAGER_ID")).AsInteger(), -1);
    EXPECT_EQ(line->GetField(QStringLiteral("STATUS_ID")).AsInteger(), 1);
    // No Render came after the change, so SetTaskStatus itself replaced the icon.
    EXPECT_EQ(Card(101).Parent().SelectOne(QStringLiteral(".status i")).ClassName(), QStringLiteral("fa fa-solid fa-play-circle"));
}

TEST_F(TasksTest, SetTaskStatus_AnUnchangedStatusPostsNoLineButSetsTheIcons)
{
    // The component already has the status about to be set. Work 300 does change from 0 to 3, yet
    // that alone posts no line.
    Comp(100, 4, 3);
    Work(FHost->PostPress(), 300, 100, 0);
    Render();
    Check(100);
    Check(300);
    ::Tasks().SetTaskStatus(3);
    EXPECT_EQ(FHost->Messages()->Count(), 0);
    EXPECT_EQ(Status(FHost->PostPress(), 300), 3);
    EXPECT_EQ(Card(300).Parent().SelectOne(QStringLiteral(".status i")).ClassName(), QStringLiteral("fa fa-solid fa-pause-circle"));
}

TEST_F(TasksTest, SetTaskStatus_EventsAreResumedWhenAnEditFails)
{
    Comp(100, 1, 0);
    Render();
    Check(100);
    // The limit of 3 makes writing status 6 throw in the middle of SetTaskStatus, after the events
    // were suspended. The limit is added after Check() so that the setup is not affected.
    FHost->Comps()->FieldDefs().Add(QStringLiteral("STATUS_ID")).AsInteger().SetMaxValue(3);
    FHost->Comps()->SetValidateOnModify(true);
    EXPECT_ANY_THROW(::Tasks().SetTaskStatus(6));
    EXPECT_EQ(FHost->Suspended, 1);
    EXPECT_EQ(FHost->Resumed, 1);
    // The line is posted only after the edits succeed, so a failed edit leaves no message about a
    // change.
    EXPECT_EQ(FHost->Messages()->Count(), 0);
}

struct TStartCase {
    const char *Name;
    // The ACTIVE_FL of component 90, not whether it exists: the row is always there.
    bool Design;
    double Paid;
    bool PostPay;
    bool PlayAlways;
    // Expected statuses of component 90, of component 100 and of both works, which share one
    // value.
    int Design13, Print, Work;
};

class TasksStart : public TasksTest, public ::testing::WithParamInterface<TStartCase> {};

TEST_P(TasksStart, FirstStatusesOfTheOrder)
{
    const TStartCase &c = GetParam();
    FHost->Orders()->GetItem(0)->SetField(QStringLiteral("PAYMENT_SUM"), c.Paid);
    FHost->Orders()->GetItem(0)->SetField(QStringLiteral("POSTPAY_FL"), c.PostPay);
    AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"PLAY_OPER_LIST_ALWAYS", c.PlayAlways}});
    // Everything starts at 5, a status that no case expects, so a task that was skipped can't pass
    // by accident.
    Comp(90, 13, 5, c.Design);
    Comp(100, 1, 5);
    Work(FHost->PrePress(), 200, 100, 5);
    // This work hangs on the design component. It gets the common status of the works even where
    // that component is inactive.
    Work(FHost->PostPress(), 300, 90, 5);
    ::Tasks().SetAllTasksStatusStart();
    EXPECT_EQ(Status(FHost->Comps(), 90), c.Design13);
    EXPECT_EQ(Status(FHost->Comps(), 100), c.Print);
    EXPECT_EQ(Status(FHost->PrePress(), 200), c.Work);
    EXPECT_EQ(Status(FHost->PostPress(), 300), c.Work);
    EXPECT_EQ(FHost->Resumed, 1);
}

// An active design comes first: although 100 is paid, it gets 1 and the rest wait at 0. Without
// one, a payment, the postpay flag or the setting is each enough to start everything with 1. With
// none of them all tasks get 2.
const TStartCase kStartCases[] = {
    {"ActiveDesign_DesignStartsTheRestWaits", true, 100, false, false, 1, 0, 0},
    {"Paid", false, 100, false, false, 1, 1, 1},
    {"PostPay", false, 0, true, false, 1, 1, 1},
    {"PlayAlways", false, 0, false, true, 1, 1, 1},
    {"Unpaid_EverythingStopped", false, 0, false, false, 2, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, TasksStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<TStartCase> &AInfo) { return std::string(AInfo.param.Name); });

struct TExtendCase {
    const char *Name;
    bool DesignActive;
    int DesignStatus;
    // Whether the waiting tasks are expected to go to status 1.
    bool Released;
};

class TasksExtend : public TasksTest, public ::testing::WithParamInterface<TExtendCase> {};

TEST_P(TasksExtend, APaymentReleasesWaitingTasksOnceTheDesignIsDone)
{
    const TExtendCase &c = GetParam();
    Comp(90, 13, c.DesignStatus, c.DesignActive);
    // The statuses are chosen to tell waiting tasks from the others. 2 here and 0 on work 200
    // count as waiting and may become 1, while 6 and 1 on the next two components must stay.
    // Component 103 and its work wait too but are out because the component is inactive.
    Comp(100, 1, 2);
    Comp(101, 7, 6);
    Comp(102, 8, 1);
    Comp(103, 9, 2, false);
    Work(FHost->PrePress(), 200, 100, 0);
    Work(FHost->PostPress(), 300, 103, 2);
    ::Tasks().ExtendTasksAfterPayment();
    EXPECT_EQ(Status(FHost->Comps(), 100), c.Released ? 1 : 2);
    EXPECT_EQ(Status(FHost->PrePress(), 200), c.Released ? 1 : 0);
    EXPECT_EQ(Status(FHost->Comps(), 101), 6);
    EXPECT_EQ(Status(FHost->Comps(), 102), 1);
    EXPECT_EQ(Status(FHost->Comps(), 103), 2) << "inactive";
    EXPECT_EQ(Status(FHost->PostPress(), 300), 2) << "a work of an inactive component";
    EXPECT_EQ(Status(FHost->Comps(), 90), c.DesignStatus) << "the design itself";
}

// The design holds the others back only while it is active and not at status 6. An inactive one
// with status 1 does not block the release.
const TExtendCase kExtendCases[] = {
    {"DesignNotDone_KeepsWaiting", true, 1, false},
    {"DesignDone_Releases", true, 6, true},
    {"InactiveDesign_Releases", false, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TasksExtend, ::testing::ValuesIn(kExtendCases),
                         [](const ::testing::TestParamInfo<TExtendCase> &AInfo) { return std::string(AInfo.param.Name); });

// ---- Chat ----

TEST_F(TasksTest, UpdateTasksChat_WithoutRendererRaisesThePartMessage)
{
    // There is a host here but InitChatProducer was not called, which is the case that must raise.
    try {
        ::Tasks().UpdateTasksChat();
        FAIL() << "no exception";
    } catch (const Rtl::Exception &AError) {
        EXPECT_EQ(AError.Message(), TTasksManager::kNoChatProducerMessage);
    }
}

TEST_F(TasksTest, UpdateTasksChat_TheOrdersMessagesAsBalloonsInIdOrder)
{
    QTextEdit composer;
    ::Tasks().InitChatProducer(&composer);
    ASSERT_TRUE(::Tasks().ChatProducer());
    EXPECT_EQ(::Tasks().ChatProducer()->Editor(), &composer);
    // A date plus 0.5 of a day, that is noon.
    const Rtl::TDateTime added = Rtl::EncodeDate(2026, 3, 5) + 0.5;
    // The rows are added with ids 3, 2 and 1 to show that the chat sorts by id. This one is by the
    // logged-in user 7, so it becomes a right-hand balloon signed "Вы" instead of the author's
    // name.
    AddRow(FHost->Messages(), {{"ID", 3}, {"PARENT_ID", 1}, {"AUTHOR_ID", 7}, {"AUTHOR", "Олег"}, {"STR_MESSAGE", "мой"},
                               {"ADDED", added}, {"STATUS_ID", -1}});
    // Author and message are treated differently: the name is shown as text with its tags, the
    // message keeps its bold but loses the script. STATUS_ID 6 becomes the class
    // "border-status-6", while the -1 above adds no such class.
    AddRow(FHost->Messages(), {{"ID", 2}, {"PARENT_ID", 1}, {"AUTHOR_ID", 5}, {"AUTHOR", "<b>Анна</b>"},
                               {"STR_MESSAGE", "<b>готово</b><script>x()</script>"}, {"ADDED", added}, {"STATUS_ID", 6}});
    // Belongs to order 2 and must not appear, so two balloons are left of three rows.
    AddRow(FHost->Messages(), {{"ID", 1}, {"PARENT_ID", 2}, {"AUTHOR_ID", 5}, {"STR_MESSAGE", "чужой заказ"}, {"ADDED", added}});
    ::Tasks().UpdateTasksChat();
    const QList<Html::THtmlElement> names = FHost->Chat()->SelectAll(QStringLiteral(".personName"));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].Text(), QStringLiteral("<b>Анна</b>"));
    EXPECT_EQ(names[0].Parent().ClassName(), QStringLiteral("talk-bubble-left tri-right round left-in border-status-6"));
    EXPECT_EQ(names[1].Text(), QStringLiteral("Вы"));
    EXPECT_EQ(names[1].Parent().ClassName(), QStringLiteral("talk-bubble-right tri-right round right-in"));
    EXPECT_EQ(FHost->Chat()->SelectAll(QStringLiteral("script")).size(), 0);
    EXPECT_EQ(FHost->Chat()->SelectOne(QStringLiteral(".personSay b")).Text(), QStringLiteral("готово"));
    EXPECT_EQ(::Tasks().ChatProducer()->ChatList.size(), 2u);
}

// ---- The order tab as host ----

class TasksOrderTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        gPrimary.CurPerformerID = -1;
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        DMM->USER_ID = 7;
        ::Tasks();
        // The manager is called once before this line because a new tab binds the chat renderer to
        // its composer while it is being made. The data module must exist by then as well.
        FFrame = std::make_unique<TFrORDER>();
        FFrame->SetCurOrderID(1);
        // GetTasksHost() finds its host through gOrders and the current tab, so both links are
        // needed before a test asks for it.
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
    }
    // The renderer holds the tab's composer, so it is dropped while the tab still lives. gOrders
    // is reset next because FOrders keeps a plain pointer to the tab.
    void TearDown() override
    {
        ::Tasks().InitChatProducer(nullptr);
        gOrders = TOrdersServices();
        FFrame.reset();
        gTasksRegistry.OrdersHost = nullptr;
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }

    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
};

TEST_F(TasksOrderTab, TheCurrentTabIsTheHostAndLendsItsListsAndPanels)
{
    ASSERT_EQ(GetTasksHost(), FFrame->TasksHost());
    TTasksHostContext ctx;
    GetTasksHost()->GetTasksContext(ctx);
    EXPECT_EQ(ctx.kvtWO_ORDERS, FFrame->kvtWO_ORDERS());
    EXPECT_EQ(ctx.kvtWO_PROD_COMP_POSTP, FFrame->kvtWO_PROD_COMP_POSTP());
    EXPECT_EQ(ctx.kvtWO_MESSAGES, FFrame->kvtWO_MESSAGES());
    EXPECT_EQ(ctx.paITEMS, FFrame->hlvORD_ITEMS());
    EXPECT_EQ(ctx.paTASKS, FFrame->paTASKS());
    EXPECT_EQ(ctx.paPERFORMERS, FFrame->paORD_PERFORMERS());
    EXPECT_EQ(ctx.paCHAT_PANEL, FFrame->paORD_CHAT());
    EXPECT_EQ(ctx.CurOrderID, 1);
    // The chat renderer was bound to the tab's composer when the tab was made.
    ASSERT_TRUE(::Tasks().ChatProducer());
    EXPECT_EQ(::Tasks().ChatProducer()->Editor(), FFrame->HtmlEditor1());

    // The host is worked out at each call and not remembered: with no current tab there is none.
    FOrders.Current = nullptr;
    EXPECT_EQ(GetTasksHost(), nullptr);
}

TEST_F(TasksOrderTab, CardsAndStatusesGoThroughTheTabsLists)
{
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 1}});
    AddRow(FFrame->kvtWO_PROD(), {{"ID", 10}, {"PARENT_ID", 1}, {"INTERNAL_INDEX", 1}, {"NAME", "Буклет"}, {"QUANTITY", 5}});
    AddRow(FFrame->kvtWO_PROD_COMP(), {{"ID", 100}, {"PARENT_ID", 10}, {"COMP_TYPE_ID", 7}, {"STATUS_ID", 0},
                                       {"ACTIVE_FL", true}, {"NAME", "Листы"}, {"COLOR_ID", -1}, {"MATERIAL_ID", -1}});
    ::Tasks().UpdateTasks(QStringLiteral("PARENT_ID = 1"));
    const Html::THtmlElement card = FFrame->paTASKS()->ElementById(QStringLiteral("task_100"));
    ASSERT_TRUE(card);
    // The fixture registers no scripts for this panel, so the tab must have done it itself for the
    // card to become checked.
    FFrame->paTASKS()->RunFunction(QStringLiteral("update"), {}, card);
    EXPECT_TRUE(card.HasClass(QStringLiteral("checked")));
    ::Tasks().SetTaskStatus(4);
    EXPECT_EQ(FFrame->kvtWO_PROD_COMP()->GetItem(0)->GetField(QStringLiteral("STATUS_ID")).AsInteger(), 4);
    ASSERT_EQ(FFrame->kvtWO_MESSAGES()->Count(), 1);
    EXPECT_EQ(FFrame->kvtWO_MESSAGES()->GetItem(0)->GetField(QStringLiteral("STR_MESSAGE")).AsString(),
              QStringLiteral("Согласую <u>Резку</u>,  в изделиях:<b><br>1. Буклет, 5 шт.</b>"));
    // The tab's own suspend and resume are at work here, not the counters of the test host, so the
    // list itself is asked.
    EXPECT_FALSE(FFrame->kvtWO_ORDERS()->EventsSuspended());
}

TEST_F(TasksOrderTab, SendButton_TheMessageBecomesARowOfTheOrder)
{
    FFrame->HtmlEditor1()->setHtml(QStringLiteral("<p>Готово, <b>забирайте</b></p>"));
    Html::THtmlClickEvent click(*FFrame->paSEND());
    // The handler goes by the clicked element, so the event needs the real "sendmess" element of
    // the panel.
    click.Element = FFrame->paSEND()->ElementById(QStringLiteral("sendmess"));
    ASSERT_TRUE(click.Element);
    FFrame->paSENDElementClickEx(click);
    ASSERT_EQ(FFrame->kvtWO_MESSAGES()->Count(), 1);
    const TkvtDataRecord *row = FFrame->kvtWO_MESSAGES()->GetItem(0);
    // Only the sign is checked: a negative id marks a row that is new.
    EXPECT_LT(row->GetField(QStringLiteral("ID")).AsInteger(), 0);
    EXPECT_EQ(row->GetField(QStringLiteral("PARENT_ID")).AsInteger(), 1);
    EXPECT_EQ(row->GetField(QStringLiteral("AUTHOR_ID")).AsInteger(), 7);
    EXPECT_EQ(row->GetField(QStringLiteral("MANAGER_ID")).AsInteger(), -1);
    EXPECT_EQ(row->GetField(QStringLiteral("STATUS_ID")).AsInteger(), -1);
    EXPECT_TRUE(row->GetField(QStringLiteral("STR_MESSAGE")).AsString().contains(u"забирайте"));
    // The balloon appears without a call to UpdateTasksChat, so the click refreshes the chat as
    // well.
    EXPECT_EQ(FFrame->paORD_CHAT()->SelectAll(QStringLiteral(".talk-bubble-right")).size(), 1);
    EXPECT_TRUE(FFrame->HtmlEditor1()->toPlainText().isEmpty());
    EXPECT_FALSE(FFrame->kvtWO_MESSAGES()->EventsSuspended());

    // An empty composer, or another element, adds nothing.
    FFrame->paSENDElementClickEx(click);
    // The first repeated click met a composer emptied by the sending. Now the composer has text
    // but the click hit no element, so each condition is tested alone.
    click.Element = Html::THtmlElement();
    FFrame->HtmlEditor1()->setHtml(QStringLiteral("ещё"));
    FFrame->paSENDElementClickEx(click);
    EXPECT_EQ(FFrame->kvtWO_MESSAGES()->Count(), 1);
}

// A manager that never has a chat renderer.
class TRendererlessManager final : public ITasksService {
public:
    void UpdateTasks(const QString &) override {}
    void UpdateTasksChat() override {}
    // Counts the request but makes nothing, so ChatProducer() is still null when the caller looks
    // again.
    void InitChatProducer(QTextEdit *) override { ++Inits; }
    TChatProducer *ChatProducer() const override { return nullptr; }
    void PerformersListRefresh() override {}
    void SetAllTasksStatusStart() override {}
    void ExtendTasksAfterPayment() override {}
    void SetTaskStatus(int) override {}
    void DeleteSelTaskPerformers() override {}
    bool TaskCardChosen(Html::THtmlPanel *, const QString &) override { return true; }
    int Inits = 0;
};

TEST_F(TasksOrderTab, SendButton_WithNoRendererBehindTheManagerDoesNothing)
{
    TRendererlessManager manager;
    ITasksService *const real = gTasksRegistry.Manager;
    // The handler reaches the manager through the registry, so swapping the pointer is enough. It
    // has to be put back before the local manager goes out of scope.
    gTasksRegistry.Manager = &manager;
    FFrame->HtmlEditor1()->setHtml(QStringLiteral("<p>Готово</p>"));
    Html::THtmlClickEvent click(*FFrame->paSEND());
    click.Element = FFrame->paSEND()->ElementById(QStringLiteral("sendmess"));
    ASSERT_TRUE(click.Element);
    FFrame->paSENDElementClickEx(click);
    gTasksRegistry.Manager = real;
    // The handler asks for a renderer, finds still none and gives up before it adds a row or
    // clears the composer.
    EXPECT_EQ(manager.Inits, 1) << "the renderer asked for once";
    EXPECT_EQ(FFrame->kvtWO_MESSAGES()->Count(), 0);
    EXPECT_EQ(FFrame->HtmlEditor1()->toPlainText(), QStringLiteral("Готово")) << "the composer keeps its text";
    EXPECT_FALSE(FFrame->kvtWO_MESSAGES()->EventsSuspended());
}

TEST_F(TasksOrderTab, ANewTabTakesTheRendererAndAnActivatedOneTakesItBack)
{
    // Making the second tab already moves the renderer to its composer, with no activation needed.
    TFrORDER second;
    EXPECT_EQ(::Tasks().ChatProducer()->Editor(), second.HtmlEditor1());
    const TChatProducer *secondsRenderer = ::Tasks().ChatProducer();
    second.BindChatProducer();
    // Compares the object and not just its editor: binding again to the same composer must not
    // replace the renderer.
    EXPECT_EQ(::Tasks().ChatProducer(), secondsRenderer) << "already bound: kept";
    // What activating the first tab does. It also means that the renderer no longer refers to the
    // second tab when that is destroyed at the end of the test.
    FFrame->BindChatProducer();
    EXPECT_EQ(::Tasks().ChatProducer()->Editor(), FFrame->HtmlEditor1());
}

TEST(TasksHost, TheOrdersWorkspaceIsAskedFirstThenTheTasksSection)
{
    TTestTasksHost orders, tasks;
    ITasksHost *current = &orders;
    // Both callbacks capture locals of this test by reference, so they are cleared again before it
    // ends. Clearing them also checks the case with no source of a host.
    gTasksRegistry.OrdersHost = [&current] { return current; };
    gTasksRegistry.TasksFrameHost = [&tasks] { return static_cast<ITasksHost *>(&tasks); };
    EXPECT_EQ(GetTasksHost(), &orders);
    // The first callback is still set but now returns null, which must lead on to the second one
    // and not end the search.
    current = nullptr;
    EXPECT_EQ(GetTasksHost(), &tasks);
    gTasksRegistry.TasksFrameHost = nullptr;
    EXPECT_EQ(GetTasksHost(), nullptr);
    gTasksRegistry.OrdersHost = nullptr;
}

} // namespace
