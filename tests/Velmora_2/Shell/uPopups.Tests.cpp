// The shared popup window: its cards as PreparePopup fills them, the period presets, the pickers,
// payments and what hiding the window does, over the data module's real lists and an order tab
// with real navigators.

#include "Velmora_2/Shell/uPopups.h"

#include "NullServiceFrame.h"
#include "PopupTestHost.h"

#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetTest.h"

#include <QListWidget>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using ModelTest::AddRow;

namespace {

// Builds a moment in time from its parts; the time defaults to midnight.
Rtl::TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMin = 0, int ASec = 0, int AMSec = 0)
{
    // A date counts whole days and a time is a fraction of a day, so their sum is the moment
    // wanted.
    return Rtl::EncodeDate(AYear, AMonth, ADay) + Rtl::EncodeTime(AHour, AMin, ASec, AMSec).Value();
}

// Compares and prints times to the millisecond, which hides rounding differences in the last bits
// of the underlying number.
QString Text(Rtl::TDateTime AValue) { return Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), AValue); }

// An order tab that is its own popup host; its period is the tab's journal period.
class TPopupTestTab final : public ModelTest::TTestOrderTab, public PopupTest::TPopupTestHost {
public:
    // The order tab is the first base and so is constructed first; only therefore can its lists be
    // passed on to the host base here.
    TPopupTestTab() : TPopupTestHost(kvtWO_PROD(), kvtWO_PROD_COMP()) {}
};

// Stands in for the print forms. It is a real widget because hiding the popup asks whether the
// print forms are showing before it has them rebuilt.
class TBlanksDouble final : public QWidget, public IfrmBLANKS {
public:
    void RebuildReport() override { ++Rebuilds; }
    int Rebuilds = 0;
};

class PopupsTest : public TestSupport::TWidgetTest {
protected:
    // The globals are pointed at this fixture's data module and orders before the form is made, so
    // the form finds them from the start.
    void SetUp() override
    {
        TWidgetTest::SetUp();
        gPrimary = TgPrimary();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        Tab.AttachGrid({QStringLiteral("ID")});
        Tab.OrderGrid = Tab.vtaWO_ORDERS();
        Orders.Current = &Tab;
        gOrders.FrORDERS = &Orders;
        Form = std::make_unique<TfrmPopups>();
        frmPopups = Form.get();
    }
    void TearDown() override
    {
        // An open drop-down is closed while the form, the tab and the services still exist,
        // because closing it hides the form and runs the code for that.
        TkvtDropDownForm::CloseActive();
        Form.reset();
        // These structures hold pointers to members of this fixture, so they must be emptied
        // before the members go.
        gOrders = TOrdersServices();
        gSections = TSectionsServices();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
        TWidgetTest::TearDown();
    }
    // The window as a drop-down; what it answers lands in Chosen.
    void Open()
    {
        // Emptied first, so that an answer from an earlier opening can't be taken for one from
        // this opening.
        Chosen.reset();
        // A new anchor each time: reopening at the anchor that just closed is refused for a moment.
        TkvtDropDownForm::ShowAtRect(QRect(10, 10, 100, 20), Form.get(),
                                     [this](TkvtDataRecord *ARecord) { Chosen = ARecord; }, ++FAnchor,
                                     TkvtDropDownOptions::Default());
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(TkvtDropDownForm::IsActive());
    }
    static QStringList Names(TkvtVTAdapter *AAdapter, const QString &AField = QStringLiteral("NAME"))
    {
        QStringList names;
        // Reads the view, not the table, so the names come filtered and in the order shown.
        for (const TkvtDataRecord *row : AAdapter->View()->ToArray())
            names << row->GetStr(AField);
        return names;
    }
    void Prepare(QWidget *ACard, THtElements AElement, TkvtDataList *ATable = nullptr, int AParam = 0)
    {
        // The element comes first because PreparePopup picks the filter and the layout by what the
        // host says was clicked.
        Tab.Element = AElement;
        Form->PreparePopup(&Tab, ACard, ATable, AParam);
    }
    // Sets the clock to a local time.
    void SetNow(Rtl::TDateTime AValue) { Clock.SetNow(AValue.ToQDateTime()); }

    std::unique_ptr<TDMM> FDMM;
    TPopupTestTab Tab;
    ModelTest::TTestOrders Orders;
    std::unique_ptr<TfrmPopups> Form;
    // Has three states: empty while nothing was answered, null when the answer carries no row,
    // otherwise the chosen row. Tests check has_value before they look at the pointer.
    std::optional<TkvtDataRecord *> Chosen;
    // Anchors stay unique across tests: the clock stands still, so a reopen guard would hold.
    static inline quintptr FAnchor = 0;
};

// ---- Cards ----

TEST_F(PopupsTest, PreparePopup_MakesEveryCardActive)
{
    // One form goes through all the cards in turn, without a table and mostly without rows, so
    // preparing a card must cope with missing data as well.
    for (QWidget *card : {Form->crdPERIOD, Form->crdSIMPLE_LISTBOX, Form->crdTREE_AND_LISTBOX, Form->crdORDER_DETAILS,
                          Form->crdITEM_DETAILS, Form->crdCOMP_DETAILS, Form->crdADDWORKS, Form->crdPAYMENT,
                          Form->crdEMPLOYEE_LIST, Form->crdTEMPL_ICONS, Form->crdNEW_COMP, Form->crdBLANC_MENU}) {
        Prepare(card, THtElements::hteNone);
        EXPECT_EQ(Form->ActiveCard(), card) << card->objectName().toStdString();
        EXPECT_EQ(Form->PopupCards->currentWidget(), card);
    }
}

TEST_F(PopupsTest, Cards_TheWindowTakesTheSizeAskedUnlessItsCardNeedsMore)
{
    // The period card's calendars need more than asked; the new-component list does not.
    TkvtDropDownOptions options;
    options.Width = 180;
    options.Height = 300;
    Prepare(Form->crdPERIOD, THtElements::htecbPERIOD);
    // Measured while the period card is the current one, since the smallest size depends on the
    // card.
    const QSize period = Form->minimumSizeHint();
    // The test rests on the calendars needing more than 180 pixels; if they did not, the last
    // checks would prove nothing.
    ASSERT_GT(period.width(), options.Width);
    Prepare(Form->crdNEW_COMP, THtElements::hteADD_NEW_COMP);
    TkvtDropDownForm::ShowAtRect(QRect(10, 10, 100, 20), Form.get(), nullptr, ++FAnchor, options);
    // The exact size shows that the wide period card prepared just before no longer holds the
    // window open.
    EXPECT_EQ(Form->size(), QSize(180, 300));
    TkvtDropDownForm::CloseActive();

    Prepare(Form->crdPERIOD, THtElements::htecbPERIOD);
    TkvtDropDownForm::ShowAtRect(QRect(10, 10, 100, 20), Form.get(), nullptr, ++FAnchor, options);
    // Now the card's own minimum wins over the 180 pixels asked for.
    EXPECT_GE(Form->width(), period.width());
    EXPECT_GE(Form->height(), options.Height);
}

TEST_F(PopupsTest, PeriodCard_CalendarsTakeTheHostsPeriod)
{
    Tab.Start = At(2026, 3, 2);
    Tab.End = At(2026, 4, 15);
    Prepare(Form->crdPERIOD, THtElements::htecbPERIOD);
    EXPECT_EQ(Form->mcaSTART_PERIOD->Date(), At(2026, 3, 2));
    EXPECT_EQ(Form->mcaEND_PERIOD->Date(), At(2026, 4, 15));
}

TEST_F(PopupsTest, OrderDetails_MakesTheTabsDropDownBindings)
{
    Prepare(Form->crdORDER_DETAILS, THtElements::hteSHOW_ORDER_DETAILS);
    // The tab double records what it is asked to do in Calls; this entry stands for making the
    // drop-down bindings.
    EXPECT_TRUE(Tab.Calls.contains(QStringLiteral("drop-downs")));
}

// ---- Period presets ----

struct TPresetCase {
    const char *Name;
    int Preset;
    Rtl::TDateTime Now;
    Rtl::TDateTime Start;
    Rtl::TDateTime End;
};

TEST_F(PopupsTest, PeriodPresets_OnAFixedClock)
{
    // A Wednesday in the first quarter, with a time of day, so that presets which keep the time
    // can be told from those that cut it.
    const Rtl::TDateTime feb = At(2026, 2, 11, 14, 30);
    const Rtl::TDateTime sunday = At(2026, 3, 15, 9, 5); // a Sunday
    // Whole periods run from midnight to the last millisecond of their last day. Today starts and
    // ends at the current moment, and preset 6 runs from yesterday's midnight to now. Weeks start
    // on Monday: from Saturday 3 January 2026 the current week began on 29 December, so last week
    // is 22 to 28 December. Last month seen from 31 March must be February and not slip because
    // February has no 31st.
    const TPresetCase cases[] = {
        {"today", 1, feb, feb, feb},
        {"week on a Sunday starts the Monday before", 2, sunday, At(2026, 3, 9), At(2026, 3, 15, 23, 59, 59, 999)},
        {"week on a Monday", 2, At(2026, 3, 9, 8), At(2026, 3, 9), At(2026, 3, 15, 23, 59, 59, 999)},
        {"month of a leap February", 3, At(2028, 2, 10), At(2028, 2, 1), At(2028, 2, 29, 23, 59, 59, 999)},
        {"quarter on its last day", 4, At(2026, 3, 31, 23), At(2026, 1, 1), At(2026, 3, 31, 23, 59, 59, 999)},
        {"quarter on its first day", 4, At(2026, 4, 1), At(2026, 4, 1), At(2026, 6, 30, 23, 59, 59, 999)},
        {"last quarter", 4, At(2026, 12, 31), At(2026, 10, 1), At(2026, 12, 31, 23, 59, 59, 999)},
        {"year", 5, feb, At(2026, 1, 1), At(2026, 12, 31, 23, 59, 59, 999)},
        {"yesterday to now", 6, feb, At(2026, 2, 10), feb},
        {"last week across a year", 7, At(2026, 1, 3), At(2025, 12, 22), At(2025, 12, 28, 23, 59, 59, 999)},
        {"last month in January", 8, At(2026, 1, 20), At(2025, 12, 1), At(2025, 12, 31, 23, 59, 59, 999)},
        {"last month after a long one", 8, At(2026, 3, 31), At(2026, 2, 1), At(2026, 2, 28, 23, 59, 59, 999)},
        {"last quarter in February", 9, feb, At(2025, 10, 1), At(2025, 12, 31, 23, 59, 59, 999)},
        {"last quarter in May", 9, At(2026, 5, 5), At(2026, 1, 1), At(2026, 3, 31, 23, 59, 59, 999)},
    };
    Prepare(Form->crdPERIOD, THtElements::htecbPERIOD);
    for (const TPresetCase &c : cases) {
        SetNow(c.Now);
        // The button's element id is the preset's number as text, so the click handler can be
        // called directly.
        Form->pafsBOTTOMElementClickEx(QString::number(c.Preset));
        EXPECT_EQ(Text(Form->mcaSTART_PERIOD->Date()), Text(c.Start)) << c.Name;
        EXPECT_EQ(Text(Form->mcaEND_PERIOD->Date()), Text(c.End)) << c.Name;
    }
}

TEST_F(PopupsTest, PeriodPresets_AnUnknownIdChangesNothing)
{
    Tab.Start = At(2026, 3, 2);
    Tab.End = At(2026, 4, 15);
    Prepare(Form->crdPERIOD, THtElements::htecbPERIOD);
    // Numbers just outside 1 to 9, a word and an empty id: the calendars must keep the host's
    // period.
    for (const char *id : {"0", "10", "x", ""})
        Form->pafsBOTTOMElementClickEx(QString::fromLatin1(id));
    EXPECT_EQ(Form->mcaSTART_PERIOD->Date(), At(2026, 3, 2));
    EXPECT_EQ(Form->mcaEND_PERIOD->Date(), At(2026, 4, 15));
    Rtl::TDateTime start, end;
    // The function itself reports an unknown preset by returning false, so a caller can leave its
    // dates alone.
    EXPECT_FALSE(PeriodPresetRange(10, At(2026, 1, 1), start, end));
}

TEST_F(PopupsTest, PeriodOk_SetsThePeriodOfTheSectionOnScreen)
{
    struct TCase {
        const char *Name;
        int Section;
        bool TabChanges;
        bool FilterChanges;
    };
    // Documents and audit share one pair of filter dates, orders use the period of the tab, and
    // the customers section changes neither.
    const TCase cases[] = {{"orders", 2, true, false},
                           {"documents", 5, false, true},
                           {"audit", 10, false, true},
                           {"customers", 4, false, false}};
    for (const TCase &c : cases) {
        gPrimary.P = c.Section;
        // Dates far from the chosen ones, set again for each case, so that an unwanted write to
        // the filter or to the tab is noticed.
        gPrimary.FiltAudStartPeriod = At(2000, 1, 1);
        gPrimary.FiltAudEndPeriod = At(2000, 1, 2);
        Tab.Start = At(2026, 1, 1);
        Tab.End = At(2026, 1, 31);
        Prepare(Form->crdPERIOD, THtElements::htecbPERIOD);
        // Set after Prepare, which loads the calendars with the host's period and would overwrite
        // these dates.
        Form->mcaSTART_PERIOD->SetDate(At(2026, 5, 1));
        Form->mcaEND_PERIOD->SetDate(At(2026, 5, 31));
        Open();
        Form->pafsBOTTOMElementClickEx(QStringLiteral("hteAPPLY_CHANGES"));
        EXPECT_FALSE(TkvtDropDownForm::IsActive()) << c.Name;
        ASSERT_TRUE(Chosen.has_value()) << c.Name;
        // Applying a period answers, but without a row, so the receiver must accept null.
        EXPECT_EQ(*Chosen, nullptr) << c.Name;
        EXPECT_EQ(Tab.Start, c.TabChanges ? At(2026, 5, 1) : At(2026, 1, 1)) << c.Name;
        EXPECT_EQ(Tab.End, c.TabChanges ? At(2026, 5, 31) : At(2026, 1, 31)) << c.Name;
        EXPECT_EQ(gPrimary.FiltAudStartPeriod, c.FilterChanges ? At(2026, 5, 1) : At(2000, 1, 1)) << c.Name;
        EXPECT_EQ(gPrimary.FiltAudEndPeriod, c.FilterChanges ? At(2026, 5, 31) : At(2000, 1, 2)) << c.Name;
    }
}

// ---- Simple lists ----

TEST_F(PopupsTest, Statuses_OnlyThoseOfTheHostsOrderListMode)
{
    TkvtDataList *statuses = DMM->kvtHB_ST_ORDERS_STATUSES;
    AddRow(statuses, {{"ID", 7}, {"TABLE_ID", 3}, {"NAME", "Архив"}});
    AddRow(statuses, {{"ID", 2}, {"TABLE_ID", 1}, {"NAME", "Новый"}});
    AddRow(statuses, {{"ID", 5}, {"TABLE_ID", 3}, {"NAME", "Принят"}});
    AddRow(statuses, {{"ID", 3}, {"TABLE_ID", 2}, {"NAME", "Расчет"}});
    // The mode is matched with TABLE_ID, which leaves the statuses 5 and 7. They are expected in
    // the order of their ids; by name "Архив" would come first.
    Tab.ListMode = 3;
    Prepare(Form->crdSIMPLE_LISTBOX, THtElements::htecbSTATUSES, statuses);
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX), (QStringList{QStringLiteral("Принят"), QStringLiteral("Архив")}));
    // Visibility is asked relative to the form, because the form itself is not on screen and
    // isVisible would be false anyway.
    EXPECT_FALSE(Form->edtSEARCH_SIM_LISTBOX->isVisibleTo(Form.get()));
    EXPECT_EQ(Form->vtaSIM_LISTBOX->GetSelectedCount(), 0);
}

TEST_F(PopupsTest, SimpleList_FormatsAndContractorsWithTheirSearch)
{
    AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 1}, {"NAME", "SRA3"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 2}, {"NAME", "A4"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 3}, {"NAME", "A3"}, {"DELETED", true}});
    // Formats come by name and without deleted ones: "A4" has the higher id but is listed first.
    Prepare(Form->crdSIMPLE_LISTBOX, THtElements::hteADD_FORMAT, DMM->kvtHB_LAYOUTS);
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX), (QStringList{QStringLiteral("A4"), QStringLiteral("SRA3")}));
    EXPECT_TRUE(Form->edtSEARCH_SIM_LISTBOX->isVisibleTo(Form.get()));

    TkvtDataList *customers = DMM->kvtHB_CUSTOMERS;
    AddRow(customers, {{"ID", 1}, {"ORG_SHORT_NAME", "Типография"}, {"CUSTOMER_TYPE_ID", 3}, {"DELETED", false}});
    AddRow(customers, {{"ID", 2}, {"ORG_SHORT_NAME", "Бумага"}, {"CUSTOMER_TYPE_ID", 3}, {"DELETED", false}});
    AddRow(customers, {{"ID", 3}, {"ORG_SHORT_NAME", "Заказчик"}, {"CUSTOMER_TYPE_ID", 1}, {"DELETED", false}});
    AddRow(customers, {{"ID", 4}, {"ORG_SHORT_NAME", "Удален"}, {"CUSTOMER_TYPE_ID", 3}, {"DELETED", true}});
    // The parameter is the customer type. Only type 3 is listed, without the deleted row, and
    // sorted by the short name of the organisation.
    Prepare(Form->crdSIMPLE_LISTBOX, THtElements::hteADD_CONTRACTOR, customers, 3);
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX, QStringLiteral("ORG_SHORT_NAME")),
              (QStringList{QStringLiteral("Бумага"), QStringLiteral("Типография")}));
    // The same list serves several tables, so its column must be pointed at this table's name
    // field, or the rows would have no text.
    EXPECT_EQ(Form->vtaSIM_LISTBOX->Columns()[0].FieldName(), u"ORG_SHORT_NAME");
}

TEST_F(PopupsTest, SimpleList_ManagersAndUnfilteredElements)
{
    TkvtDataList *users = DMM->kvtHB_USERS;
    AddRow(users, {{"ID", -1}, {"NAME", "Система"}, {"ROLE_ID", 0}, {"USER_BLOCKED", false}, {"DELETED", false}});
    AddRow(users, {{"ID", 4}, {"NAME", "Менеджер"}, {"ROLE_ID", 1}, {"USER_BLOCKED", false}, {"DELETED", false}});
    AddRow(users, {{"ID", 2}, {"NAME", "Админ"}, {"ROLE_ID", 10}, {"USER_BLOCKED", false}, {"DELETED", false}});
    AddRow(users, {{"ID", 3}, {"NAME", "Печатник"}, {"ROLE_ID", 4}, {"USER_BLOCKED", false}, {"DELETED", false}});
    AddRow(users, {{"ID", 5}, {"NAME", "Уволен"}, {"ROLE_ID", 1}, {"USER_BLOCKED", true}, {"DELETED", false}});
    // Of these users only roles 1 and 10 remain; the system user, the printer and the blocked
    // manager are left out.
    Prepare(Form->crdSIMPLE_LISTBOX, THtElements::htecbMANAGERS, users);
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX), (QStringList{QStringLiteral("Админ"), QStringLiteral("Менеджер")}));

    // The tasks filter is prepared by its own routine: everything, by id, no search.
    Form->PrepareTasksFilterPopup(Form->crdSIMPLE_LISTBOX, users);
    // All five users are here, the blocked one too, which also shows that the managers' filter was
    // removed. The first is the one with id -1.
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX).size(), 5);
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX).first(), u"Система");
    EXPECT_FALSE(Form->edtSEARCH_SIM_LISTBOX->isVisibleTo(Form.get()));
}

TEST_F(PopupsTest, SimpleList_ARowClickAnswersThatRow)
{
    // A list of the test's own, which shows that the card takes any table it is handed, not only
    // those of the data module.
    TkvtDataList payTypes;
    TkvtDataList *types = &payTypes;
    AddRow(types, {{"ID", 2}, {"NAME", "Безнал"}});
    AddRow(types, {{"ID", 1}, {"NAME", "Нал"}});
    Prepare(Form->crdSIMPLE_LISTBOX, THtElements::htecbPAY_TYPES, types);
    EXPECT_EQ(Names(Form->vtaSIM_LISTBOX), (QStringList{QStringLiteral("Нал"), QStringLiteral("Безнал")}));
    Open();
    // A click with no row selected must neither answer nor close the window.
    Form->vtaListBoxClick(Form->vtaSIM_LISTBOX);
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "no row selected";
    Form->vtaSIM_LISTBOX->SelectByID(2);
    Form->vtaListBoxClick(Form->vtaSIM_LISTBOX);
    ASSERT_TRUE(Chosen.has_value());
    EXPECT_EQ((*Chosen)->GetStr(QStringLiteral("NAME")), u"Безнал");
}

// ---- Materials picker ----

class MaterialsPickerTest : public PopupsTest {
protected:
    // Builds folders, materials and bindings around device 9, then opens the picker once. Tests
    // that add rows later must prepare the card again to see them.
    void SetUp() override
    {
        PopupsTest::SetUp();
        // Folders: Бумага(1) > Мелованная(2) > Глянец(3); Пленки(4) without bound materials;
        // Архив(7) > Старое(6, deleted) > Остатки(5).
        TkvtDataList *folders = DMM->kvtHB_STORAGE_FO;
        AddRow(folders, {{"ID", 1}, {"PARENT_ID", 0}, {"NAME", "Бумага"}, {"DELETED", false}});
        AddRow(folders, {{"ID", 2}, {"PARENT_ID", 1}, {"NAME", "Мелованная"}, {"DELETED", false}});
        AddRow(folders, {{"ID", 3}, {"PARENT_ID", 2}, {"NAME", "Глянец"}, {"DELETED", false}});
        AddRow(folders, {{"ID", 4}, {"PARENT_ID", 0}, {"NAME", "Пленки"}, {"DELETED", false}});
        AddRow(folders, {{"ID", 7}, {"PARENT_ID", 0}, {"NAME", "Архив"}, {"DELETED", false}});
        AddRow(folders, {{"ID", 6}, {"PARENT_ID", 7}, {"NAME", "Старое"}, {"DELETED", true}});
        AddRow(folders, {{"ID", 5}, {"PARENT_ID", 6}, {"NAME", "Остатки"}, {"DELETED", false}});
        TkvtDataList *storage = DMM->kvtHB_STORAGE;
        // All the materials start with FSHOW set, so the picker has to clear the flag on those
        // that don't belong, not just set it on those that do.
        AddRow(storage, {{"ID", 101}, {"PARENT_ID", 3}, {"NAME", "Глянец 130"}, {"DELETED", false}, {"FSHOW", true}});
        AddRow(storage, {{"ID", 102}, {"PARENT_ID", 2}, {"NAME", "Мел 300"}, {"DELETED", false}, {"FSHOW", true}});
        AddRow(storage, {{"ID", 103}, {"PARENT_ID", 5}, {"NAME", "Остаток"}, {"DELETED", false}, {"FSHOW", true}});
        AddRow(storage, {{"ID", 104}, {"PARENT_ID", 3}, {"NAME", "Не связан"}, {"DELETED", false}, {"FSHOW", true}});
        AddRow(storage, {{"ID", 105}, {"PARENT_ID", 4}, {"NAME", "Удален"}, {"DELETED", true}, {"FSHOW", true}});
        AddRow(storage, {{"ID", 106}, {"PARENT_ID", 4}, {"NAME", "Чужое"}, {"DELETED", false}, {"FSHOW", true}});
        TkvtDataList *bindings = DMM->kvtHB_COMMON_BIND;
        int id = 1;
        // The four materials bound to device 9. Material 105 is bound but deleted, so it must
        // still not appear.
        for (const qint64 material : {101, 102, 103, 105})
            AddRow(bindings, {{"ID", id++}, {"EXTERNAL_PAR_ID", 9}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", material}});
        // Bound to another device, so hidden for device 9 and the only one shown for device 8.
        AddRow(bindings, {{"ID", id++}, {"EXTERNAL_PAR_ID", 8}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", 106}});
        // The right device but TABLE_ID 1 instead of 2, so this binding must not count.
        AddRow(bindings, {{"ID", id++}, {"EXTERNAL_PAR_ID", 9}, {"TABLE_ID", 1}, {"ST_ITEM_PAR_ID", 104}});
        // The current component tells the picker which device to use; First below makes it
        // current.
        AddRow(Tab.kvtWO_PROD_COMP(), {{"ID", 50}, {"PARENT_ID", 40}, {"DEVICE_ID", 9}});
        Tab.Components.First();
        Prepare(Form->crdTREE_AND_LISTBOX, THtElements::hteADD_MATERIAL, storage);
    }
    QStringList Folders() const
    {
        QStringList names;
        // Reads the picker's folder table and not the tree, so a folder that the tree can't place
        // still counts. Both this and Centre sort the names, so the tests using them do not depend
        // on row order.
        for (const TkvtDataRecord *row : Form->kvtVIRT_HB_STORAGE_FO()->GetAll())
            names << row->GetStr(QStringLiteral("NAME"));
        names.sort();
        return names;
    }
    QStringList Centre() const
    {
        QStringList names = Names(Form->vtaCENTER_LISTBOX);
        names.sort();
        return names;
    }
    void Focus(qint64 AFolderID)
    {
        // Expanded first so that a folder deep in the tree has a node to select. The focus handler
        // is then called directly, so the list is filtered whether or not selecting has already
        // triggered it.
        Form->vtLEFT_TREE->FullExpand();
        Form->vtaLEFT_TREE->SelectByID(AFolderID);
        Form->vtaLEFT_TREEFocusChanged();
    }
};

TEST_F(MaterialsPickerTest, ShowsTheDevicesLiveMaterialsAndKeepsStorageClean)
{
    QStringList shown;
    for (const TkvtDataRecord *row : DMM->kvtHB_STORAGE->GetAll())
        if (row->GetBool(QStringLiteral("FSHOW")))
            shown << row->GetStr(QStringLiteral("NAME"));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Глянец 130"), QStringLiteral("Мел 300"), QStringLiteral("Остаток")}));
    // FSHOW is only a display mark, so writing it must not leave the storage looking edited.
    EXPECT_FALSE(DMM->kvtHB_STORAGE->ChangeTracker().HasChanges());
}

TEST_F(MaterialsPickerTest, FolderTreeIsTheClosureUpToTheRootsAndADeletedParentCutsThePath)
{
    // Остатки stays in the table, but its deleted parent takes the path above it away, so the
    // tree has no place for it.
    QStringList expected{QStringLiteral("Бумага"), QStringLiteral("Глянец"), QStringLiteral("Мелованная"),
                         QStringLiteral("Остатки")};
    // Sorted in the same way as Folders. From material 101 the walk goes 3, 2, 1. From 103 it
    // takes 5 and stops at the deleted 6, so "Архив" is never reached. "Пленки" has no shown
    // material and is missing as well.
    expected.sort();
    EXPECT_EQ(Folders(), expected);
    EXPECT_EQ(Form->vtLEFT_TREE->RootNodeCount(), 1u);
    TkvtDataRecord *root = Form->vtaLEFT_TREE->GetRecordFromNode(Form->vtLEFT_TREE->GetFirstChild(nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetStr(QStringLiteral("NAME")), u"Бумага");
    // The first root is already current after Prepare, so the picker opens with a folder chosen.
    EXPECT_EQ(Form->vtaLEFT_TREE->CurrentRecord(), root);
}

TEST_F(MaterialsPickerTest, TreeFocusFiltersTheCentreListByLevel)
{
    struct TCase {
        const char *Name;
        qint64 Folder;
        QStringList Materials;
    };
    const QStringList all{QStringLiteral("Глянец 130"), QStringLiteral("Мел 300"), QStringLiteral("Остаток")};
    // Folder 1 shows the materials lying in folder 2 but not those in 3, which is two levels down.
    // Folder 2 shows just its own. From the third level on the filter by folder falls away.
    const TCase cases[] = {
        {"a root: the materials of its direct sub-folders", 1, {QStringLiteral("Мел 300")}},
        {"the second level: its own materials", 2, {QStringLiteral("Мел 300")}},
        {"deeper: every shown material, a cut-off folder's included", 3, all},
    };
    for (const TCase &c : cases) {
        Focus(c.Folder);
        EXPECT_EQ(Centre(), c.Materials) << c.Name;
    }
    // Without a focused folder there is nothing to filter by, so the list shows what the device
    // allows.
    Form->vtLEFT_TREE->SetFocusedNode(nullptr);
    Form->vtaLEFT_TREEFocusChanged();
    EXPECT_EQ(Centre(), all) << "no folder";
}

TEST_F(MaterialsPickerTest, ARootWithoutSubFoldersShowsNothing)
{
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 8}, {"PARENT_ID", 0}, {"NAME", "Картон"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 107}, {"PARENT_ID", 8}, {"NAME", "Картон 1 мм"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_COMMON_BIND, {{"ID", 90}, {"EXTERNAL_PAR_ID", 9}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", 107}});
    // The rows were added after the fixture had prepared the card, so it must be built again.
    Prepare(Form->crdTREE_AND_LISTBOX, THtElements::hteADD_MATERIAL, DMM->kvtHB_STORAGE);
    Focus(8);
    // A root looks only at its direct sub-folders. The material lies in the root itself and is
    // therefore not listed.
    EXPECT_EQ(Centre(), QStringList());
}

TEST_F(MaterialsPickerTest, FoldersThatAreTheirOwnAncestorsEndTheWalk)
{
    // Folders 20 and 21 name each other as parent, so a walk that stops only at a root would never
    // end.
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 20}, {"PARENT_ID", 21}, {"NAME", "Круг А"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 21}, {"PARENT_ID", 20}, {"NAME", "Круг Б"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 120}, {"PARENT_ID", 20}, {"NAME", "В круге"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_COMMON_BIND, {{"ID", 91}, {"EXTERNAL_PAR_ID", 9}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", 120}});
    Prepare(Form->crdTREE_AND_LISTBOX, THtElements::hteADD_MATERIAL, DMM->kvtHB_STORAGE);
    // The four folders of the fixture plus the two of the circle, each taken once.
    EXPECT_EQ(Form->kvtVIRT_HB_STORAGE_FO()->Count(), 6);
}

TEST_F(MaterialsPickerTest, ACallersSuspensionOfTheStorageEventsOutlivesThePicker)
{
    DMM->kvtHB_STORAGE->SuspendEvents();
    Prepare(Form->crdTREE_AND_LISTBOX, THtElements::hteADD_MATERIAL, DMM->kvtHB_STORAGE);
    // The picker may suspend the events for its own work, but must not lift a suspension that its
    // caller still holds.
    EXPECT_TRUE(DMM->kvtHB_STORAGE->EventsSuspended());
    DMM->kvtHB_STORAGE->ResumeEvents();
}

TEST_F(MaterialsPickerTest, AnotherDeviceRebuildsTheFlagsAndTheTree)
{
    // Changing the component's device is not enough by itself; the flags and folders are made anew
    // by the Prepare that follows.
    Tab.kvtWO_PROD_COMP()->GetItem(0)->SetField(QStringLiteral("DEVICE_ID"), TFieldValue(8));
    Prepare(Form->crdTREE_AND_LISTBOX, THtElements::hteADD_MATERIAL, DMM->kvtHB_STORAGE);
    Form->vtLEFT_TREE->SetFocusedNode(nullptr);
    Form->vtaLEFT_TREEFocusChanged();
    // The materials flagged for device 9 must be gone; a flag left over from the first Prepare
    // would add them here.
    EXPECT_EQ(Centre(), QStringList{QStringLiteral("Чужое")});
    EXPECT_EQ(Folders(), QStringList{QStringLiteral("Пленки")});
}

// ---- Works picker ----

TEST_F(PopupsTest, WorksPicker_FoldersAndWorksOfTheTypeAndTheFocusedFolder)
{
    TkvtDataList *folders = DMM->kvtHB_ADDWORKS_FOLDERS;
    AddRow(folders, {{"ID", 1}, {"PARENT_ID", 0}, {"TYPE_ID", 1}, {"NAME", "Допечать"}, {"DELETED", false}});
    AddRow(folders, {{"ID", 2}, {"PARENT_ID", 0}, {"TYPE_ID", 2}, {"NAME", "Постпечать"}, {"DELETED", false}});
    TkvtDataList *works = DMM->kvtHB_ADDWORKS;
    AddRow(works, {{"ID", 11}, {"PARENT_ID", 1}, {"TYPE_ID", 1}, {"NAME", "Макет"}, {"DELETED", false}});
    AddRow(works, {{"ID", 12}, {"PARENT_ID", 0}, {"TYPE_ID", 1}, {"NAME", "Верстка"}, {"DELETED", false}});
    AddRow(works, {{"ID", 13}, {"PARENT_ID", 2}, {"TYPE_ID", 2}, {"NAME", "Ламинация"}, {"DELETED", false}});
    AddRow(works, {{"ID", 14}, {"PARENT_ID", 1}, {"TYPE_ID", 1}, {"NAME", "Удалено"}, {"DELETED", true}});
    gPrimary.P = 2;
    // The last parameter is the work type. It limits the folders on the left as well as the works
    // in the centre.
    Prepare(Form->crdTREE_AND_LISTBOX, THtElements::hteAPPEND_PREPRESS, works, 1);
    EXPECT_EQ(Names(Form->vtaLEFT_TREE), QStringList{QStringLiteral("Допечать")});
    ASSERT_NE(Form->vtaLEFT_TREE->CurrentRecord(), nullptr);
    EXPECT_EQ(Form->vtaLEFT_TREE->CurrentRecord()->GetInt64(QStringLiteral("ID")), 1);
    Form->vtaLEFT_TREEFocusChanged();
    // The exact text is checked, and it says nothing about deleted works, yet the deleted one must
    // not be listed below. "Верстка" drops out because its parent is 0.
    EXPECT_EQ(Form->vtaCENTER_LISTBOX->FilterExpression(), u"TYPE_ID = 1 AND PARENT_ID = 1");
    EXPECT_EQ(Names(Form->vtaCENTER_LISTBOX), QStringList{QStringLiteral("Макет")});

    // Without an order tab to ask, no type: the folder alone.
    Orders.Current = nullptr;
    Form->vtaLEFT_TREEFocusChanged();
    EXPECT_EQ(Form->vtaCENTER_LISTBOX->FilterExpression(), u"PARENT_ID = 1");
}

// The service section as the works picker sees it: a popup host of its own.
class TTestService final : public TNullServiceFrame, public PopupTest::TPopupTestHost {
public:
    // This host has no items or components, so the works picker must manage without them.
    TTestService() : TPopupTestHost(nullptr, nullptr) {}
};

TEST_F(PopupsTest, WorksPicker_InTheServiceSectionTheServiceTellsTheType)
{
    AddRow(DMM->kvtHB_ADDWORKS_FOLDERS, {{"ID", 2}, {"PARENT_ID", 0}, {"TYPE_ID", 2}, {"NAME", "Постпечать"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 13}, {"PARENT_ID", 2}, {"TYPE_ID", 2}, {"NAME", "Ламинация"}, {"DELETED", false}});
    TTestService service;
    // Set on the service itself, because the fixture's Prepare would set it on the order tab,
    // which is not the host here.
    service.Element = THtElements::hteAPPEND_POSTPRESS;
    gOrders.FrSERVICE = &service;
    // In section 11 the type comes from the service and not from the current order tab, which the
    // fixture still provides.
    gPrimary.P = 11;
    Form->PreparePopup(&service, Form->crdTREE_AND_LISTBOX, DMM->kvtHB_ADDWORKS, 2);
    Form->vtaLEFT_TREEFocusChanged();
    EXPECT_EQ(Form->vtaCENTER_LISTBOX->FilterExpression(), u"TYPE_ID = 2 AND PARENT_ID = 2");
    EXPECT_EQ(Names(Form->vtaCENTER_LISTBOX), QStringList{QStringLiteral("Ламинация")});
}

// ---- Detail cards ----

TEST_F(PopupsTest, ItemDetails_PriceLayoutAndTheOrdersOwnDiscount)
{
    // The order has a discount type of its own, and as long as that is not 0 the item's discount
    // fields are disabled.
    AddRow(Tab.kvtWO_ORDERS(), {{"ID", 40}, {"ORD_DISC_MARKUP_TYPE_ID", 1}});
    Tab.vtaWO_ORDERS()->SelectByID(40);
    Prepare(Form->crdITEM_DETAILS, THtElements::hteSHOW_ITEM_DETAILS);
    // The spacer and the manual price panel swap heights: one is open while the other is
    // collapsed, depending on the price button checked.
    EXPECT_EQ(Form->lblITEM_PRICE_SPACER->height(), TfrmPopups::kItemSpacerOpenHeight);
    EXPECT_EQ(Form->paITEM_MANUAL_PRICES->height(), TfrmPopups::kItemCollapsedHeight);
    EXPECT_FALSE(Form->rbITEM_DISC_2->isEnabled());
    EXPECT_FALSE(Form->edtITEM_DISC_PERCENT->isEnabled());

    Form->rbITEM_PRICE_2->SetChecked(true);
    EXPECT_EQ(Form->lblITEM_PRICE_SPACER->height(), TfrmPopups::kItemCollapsedHeight);
    EXPECT_EQ(Form->paITEM_MANUAL_PRICES->height(), TfrmPopups::kItemSpacerOpenHeight);

    // With type 0 the order has no discount of its own, so the item's fields must be enabled again
    // by the next Prepare.
    Tab.kvtWO_ORDERS()->GetItem(0)->SetField(QStringLiteral("ORD_DISC_MARKUP_TYPE_ID"), TFieldValue(0));
    Prepare(Form->crdITEM_DETAILS, THtElements::hteSHOW_ITEM_DETAILS);
    EXPECT_TRUE(Form->rbITEM_DISC_2->isEnabled());
    EXPECT_TRUE(Form->edtITEM_DISC_PERCENT->isEnabled());
    // The second price button is still checked from before, so preparing the card again must keep
    // the manual prices open.
    EXPECT_EQ(Form->paITEM_MANUAL_PRICES->height(), TfrmPopups::kItemSpacerOpenHeight);
}

TEST_F(PopupsTest, ItemDetails_BoundPriceButtonsShowTheItemsPriceTypeAndAClickSwitchesTheLayout)
{
    AddRow(Tab.kvtWO_PROD(), {{"ID", 41}, {"PRICE_TYPE_ID", 2}});
    Tab.Items.First();
    // Both buttons are bound to one field; each stands for its own number, so the value 2 checks
    // the second.
    Tab.Items.AddBinding(Form->rbITEM_PRICE_1, QStringLiteral("PRICE_TYPE_ID"));
    Tab.Items.AddBinding(Form->rbITEM_PRICE_2, QStringLiteral("PRICE_TYPE_ID"));
    Prepare(Form->crdITEM_DETAILS, THtElements::hteSHOW_ITEM_DETAILS);
    EXPECT_TRUE(Form->rbITEM_PRICE_2->Checked());
    EXPECT_EQ(Form->paITEM_MANUAL_PRICES->height(), TfrmPopups::kItemSpacerOpenHeight);

    Form->resize(400, 600);
    Form->show();
    // A real mouse click near the left edge, which needs a shown window with a size. It tests the
    // binding as well as the layout, while SetChecked would skip the mouse handling.
    TestSupport::Click(Form->rbITEM_PRICE_1, QPoint(5, Form->rbITEM_PRICE_1->height() / 2));
    EXPECT_TRUE(Form->rbITEM_PRICE_1->Checked());
    // The click has gone through to the item's row, not only to the button.
    EXPECT_EQ(Tab.kvtWO_PROD()->GetItem(0)->GetInt(QStringLiteral("PRICE_TYPE_ID")), 1);
    EXPECT_EQ(Form->lblITEM_PRICE_SPACER->height(), TfrmPopups::kItemSpacerOpenHeight);
    EXPECT_EQ(Form->paITEM_MANUAL_PRICES->height(), TfrmPopups::kItemCollapsedHeight);
    Form->hide();
}

TEST_F(PopupsTest, CompDetails_DevicesOfTheComponentsTypesOnly)
{
    TkvtDataList *devices = DMM->kvtHB_DEVICES;
    AddRow(devices, {{"ID", 1}, {"PARENT_ID", 1}, {"NAME", "Xerox"}});
    AddRow(devices, {{"ID", 2}, {"PARENT_ID", 2}, {"NAME", "Плоттер"}});
    AddRow(devices, {{"ID", 3}, {"PARENT_ID", 3}, {"NAME", "Konica"}});
    TkvtDataRecord *component = AddRow(Tab.kvtWO_PROD_COMP(), {{"ID", 50}, {"DEVICE_TYPES_IDS", "1, 3"}});
    Tab.Components.First();
    struct TCase {
        const char *Ids;
        QStringList Devices;
    };
    // The component's type list is text. It counts only if all its parts are numbers: "1,x" gives
    // no devices at all, not those of type 1. An empty list gives none either. Devices come by
    // name, so Konica with id 3 is before Xerox with id 1.
    const TCase cases[] = {{"1, 3", {QStringLiteral("Konica"), QStringLiteral("Xerox")}},
                           {"2", {QStringLiteral("Плоттер")}},
                           {"", {}},
                           {"1,x", {}},
                           {"1) OR (1=1", {}}};
    for (const TCase &c : cases) {
        // The same component row is changed for each case, and Prepare must replace the lookup
        // filter of the previous one.
        component->SetField(QStringLiteral("DEVICE_TYPES_IDS"), TFieldValue(QString::fromUtf8(c.Ids)));
        Prepare(Form->crdCOMP_DETAILS, THtElements::hteSHOW_COMP_DETAILS);
        QStringList names;
        for (const TkvtDataRecord *row : Form->cbbDEVICE_ID->GetFilteredLookupRecords())
            names << row->GetStr(QStringLiteral("NAME"));
        EXPECT_EQ(names, c.Devices) << c.Ids;
    }
}

TEST_F(PopupsTest, DetailCards_ApplyAnswersTheCurrentRowUnderTheirElement)
{
    AddRow(Tab.kvtWO_ORDERS(), {{"ID", 40}});
    Tab.vtaWO_ORDERS()->SelectByID(40);
    AddRow(Tab.kvtWO_PROD(), {{"ID", 41}, {"PARENT_ID", 40}});
    Tab.Items.First();
    AddRow(Tab.kvtWO_PROD_COMP(), {{"ID", 42}, {"PARENT_ID", 41}});
    Tab.Components.First();
    struct TCase {
        QWidget *Card;
        THtElements Element;
        qint64 Row;
    };
    const TCase cases[] = {{Form->crdORDER_DETAILS, THtElements::hteSHOW_ORDER_DETAILS, 40},
                           {Form->crdITEM_DETAILS, THtElements::hteSHOW_ITEM_DETAILS, 41},
                           {Form->crdCOMP_DETAILS, THtElements::hteSHOW_COMP_DETAILS, 42},
                           {Form->crdPAYMENT, THtElements::hteNone, 0},
                           {Form->crdADDWORKS, THtElements::hteNone, 0}};
    for (const TCase &c : cases) {
        // Prepared with no element on purpose, so the element found afterwards can only have been
        // set by the apply click.
        Prepare(c.Card, THtElements::hteNone);
        Open();
        // One handler serves the apply button of all these cards and goes by the active card.
        Form->paPAY_TOPElementClickEx(QStringLiteral("hteAPPLY_CHANGES"));
        ASSERT_TRUE(Chosen.has_value()) << c.Card->objectName().toStdString();
        EXPECT_EQ(Tab.Element, c.Element);
        // For the payment and works cards the answer is null, which is turned into 0 here to fit
        // the table.
        EXPECT_EQ(*Chosen ? (*Chosen)->GetInt64(QStringLiteral("ID")) : 0, c.Row);
    }
}

// ---- Payments ----

class PaymentsTest : public PopupsTest {
protected:
    void SetUp() override
    {
        PopupsTest::SetUp();
        // The payments card finds its order through this id; the second payment belongs to order
        // 41 and must stay out of sight.
        Tab.OrderID = 40;
        AddRow(Tab.kvtWO_ORDERS(), {{"ID", 40}, {"RETAIL_SUM", 1250.0}});
        Tab.vtaWO_ORDERS()->SelectByID(40);
        AddRow(Tab.kvtWO_PAYMENTS(), {{"ID", 1}, {"PARENT_ID", 40}, {"PAYMENT_SUM", 100.0}});
        AddRow(Tab.kvtWO_PAYMENTS(), {{"ID", 2}, {"PARENT_ID", 41}, {"PAYMENT_SUM", 700.0}});
        DMM->USER_ID = 12;
        // A starting value other than 0, so that the temporary id can be checked: the next one
        // must be -6.
        gPrimary.NegID = -5;
        // The clock is fixed because a new payment takes its dates from it.
        SetNow(At(2026, 6, 1, 10, 30));
        Prepare(Form->crdPAYMENT, THtElements::hteADD_PAYMENT);
    }
};

TEST_F(PaymentsTest, ShowsTheOrdersPaymentsWithTheFirstSelected)
{
    EXPECT_EQ(Names(Form->vtaPAYMENT, QStringLiteral("ID")), QStringList{QStringLiteral("1")});
    ASSERT_NE(Form->vtaPAYMENT->CurrentRecord(), nullptr);
    // The first payment is selected at once, so the share and delete buttons have a row to work on
    // without a click.
    EXPECT_EQ(Form->vtaPAYMENT->CurrentRecord()->GetInt64(QStringLiteral("ID")), 1);
}

TEST_F(PaymentsTest, AddPayment_ANewRowWithATemporaryIdSelected)
{
    Form->paPAY_TOPElementClickEx(QStringLiteral("hteADD_PAYMENT"));
    TkvtDataRecord *payment = Form->vtaPAYMENT->CurrentRecord();
    ASSERT_NE(payment, nullptr);
    EXPECT_EQ(payment->GetInt64(QStringLiteral("ID")), -6);
    // The counter is lowered and the lowered value used, so the next temporary id differs from
    // this one.
    EXPECT_EQ(gPrimary.NegID, -6);
    EXPECT_EQ(payment->GetInt64(QStringLiteral("PARENT_ID")), 40);
    EXPECT_EQ(payment->GetDateTime(QStringLiteral("PAYMENT_DAY")), At(2026, 6, 1, 10, 30));
    EXPECT_EQ(payment->GetDateTime(QStringLiteral("ADDED")), At(2026, 6, 1, 10, 30));
    EXPECT_EQ(payment->GetFloat(QStringLiteral("PAYMENT_SUM")), 0.0);
    EXPECT_EQ(payment->GetStr(QStringLiteral("PAYMENT_COMMENT")), u"Оплата");
    EXPECT_EQ(payment->GetInt64(QStringLiteral("MANAGER_ID")), 12);
    // The new row stands after the existing one; in the order of ids -6 would come first.
    EXPECT_EQ(Names(Form->vtaPAYMENT, QStringLiteral("ID")), (QStringList{QStringLiteral("1"), QStringLiteral("-6")}));
}

TEST_F(PaymentsTest, ShareButtons_AShareOfTheOrdersRetailSum)
{
    struct TCase {
        const char *Id;
        double Sum;
    };
    // The shares are taken from the order's 1250, not from the payment's present sum: after 100
    // percent, the 50 percent button gives 625, and 30 percent then gives 375.
    const TCase cases[] = {{"100_perc", 1250.0}, {"50_perc", 625.0}, {"30_perc", 375.0}, {"10_perc", 125.0}};
    for (const TCase &c : cases) {
        Form->paPAY_PERCElementClickEx(QString::fromLatin1(c.Id));
        EXPECT_DOUBLE_EQ(Tab.kvtWO_PAYMENTS()->GetItem(0)->GetFloat(QStringLiteral("PAYMENT_SUM")), c.Sum) << c.Id;
    }
}

TEST_F(PaymentsTest, ShareButtons_NoCurrentPaymentMakesOneOfTheShare)
{
    // With no current payment the button has nothing to change, so it must add a payment first.
    Form->vtaPAYMENT->ClearSelection();
    ASSERT_EQ(Form->vtaPAYMENT->CurrentRecord(), nullptr);
    Form->paPAY_PERCElementClickEx(QStringLiteral("50_perc"));
    ASSERT_EQ(Tab.kvtWO_PAYMENTS()->Count(), 3);
    const TkvtDataRecord *payment = Form->vtaPAYMENT->CurrentRecord();
    ASSERT_NE(payment, nullptr);
    EXPECT_LT(payment->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_EQ(payment->GetInt64(QStringLiteral("PARENT_ID")), 40);
    EXPECT_DOUBLE_EQ(payment->GetFloat(QStringLiteral("PAYMENT_SUM")), 625.0);
    // The payment that was there before keeps its 100, so the share went to the new row only.
    EXPECT_DOUBLE_EQ(Tab.kvtWO_PAYMENTS()->GetItem(0)->GetFloat(QStringLiteral("PAYMENT_SUM")), 100.0);
}

TEST_F(PaymentsTest, DeletePayment_TheSelectedRowsGo)
{
    Form->paPAY_TOPElementClickEx(QStringLiteral("hteDELETE_PAYMENT"));
    EXPECT_EQ(Tab.kvtWO_PAYMENTS()->Count(), 1);
    // Payment 1 was selected when the card opened. The one of the other order is in the same table
    // and must survive.
    EXPECT_EQ(Tab.kvtWO_PAYMENTS()->GetItem(0)->GetInt64(QStringLiteral("ID")), 2);
}

// ---- Lists, icons ----

TEST_F(PopupsTest, EmployeeList_PerformersByNameAndTheirRowOnClickOrEnter)
{
    TkvtDataList *users = DMM->kvtHB_USERS;
    AddRow(users, {{"ID", 1}, {"NAME", "Яков"}, {"ROLE_ID", 4}, {"ROLE_USER", "Печатник"}, {"SEX", 1}, {"DELETED", false}});
    AddRow(users, {{"ID", 2}, {"NAME", "Анна"}, {"ROLE_ID", 2}, {"ROLE_USER", "Дизайнер"}, {"SEX", 2}, {"DELETED", false}});
    AddRow(users, {{"ID", 3}, {"NAME", "Борис"}, {"ROLE_ID", 1}, {"ROLE_USER", "Менеджер"}, {"DELETED", false}});
    AddRow(users, {{"ID", 4}, {"NAME", "Вера"}, {"ROLE_ID", 5}, {"ROLE_USER", "Резчик"}, {"DELETED", true}});
    Prepare(Form->crdEMPLOYEE_LIST, THtElements::hteSET_TASK_PERFORMER);
    // Two of the four users remain: "Борис" has role 1 and "Вера" is deleted. The others are
    // sorted by name.
    ASSERT_EQ(Form->lbEmployeeList->count(), 2);
    EXPECT_EQ(Form->lbEmployeeList->item(0)->text(), u"Анна");
    EXPECT_EQ(Form->lbEmployeeList->item(0)->data(TfrmPopups::kItemDetailRole).toString(), u"Дизайнер");
    // The item carries the user's id, by which a click finds the row again.
    EXPECT_EQ(Form->lbEmployeeList->item(1)->data(TfrmPopups::kItemTagRole).toLongLong(), 1);

    Open();
    Form->scListBoxClick(Form->lbEmployeeList);
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "nothing selected";
    Form->lbEmployeeList->setCurrentRow(1);
    // Key 27 is Escape and 13 is Enter; only Enter counts as a choice in this handler.
    Form->scListBoxKeyDown(Form->lbEmployeeList, 27);
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "another key";
    Form->scListBoxKeyDown(Form->lbEmployeeList, 13);
    ASSERT_TRUE(Chosen.has_value());
    EXPECT_EQ((*Chosen)->GetStr(QStringLiteral("NAME")), u"Яков");
}

TEST_F(PopupsTest, NewComp_TheComponentTypeOfTheTag)
{
    AddRow(DMM->kvtHB_ST_COMP_TYPES, {{"ID", 3}, {"NAME", "Блок"}});
    Prepare(Form->crdNEW_COMP, THtElements::hteADD_NEW_COMP);
    // Added after Prepare, which fills the list anew. The list owns its items, so the test does
    // not delete them.
    auto *missing = new QListWidgetItem(QStringLiteral("Нет такого"), Form->lbNEW_COMP);
    missing->setData(TfrmPopups::kItemTagRole, 9);
    auto *block = new QListWidgetItem(QStringLiteral("Блок"), Form->lbNEW_COMP);
    block->setData(TfrmPopups::kItemTagRole, 3);
    Open();
    Form->lbNEW_COMP->setCurrentItem(missing);
    Form->scListBoxClick(Form->lbNEW_COMP);
    // No component type has id 9, so there is no row to answer with and the window stays open.
    EXPECT_TRUE(TkvtDropDownForm::IsActive()) << "a type not found";
    Form->lbNEW_COMP->setCurrentItem(block);
    Form->scListBoxClick(Form->lbNEW_COMP);
    ASSERT_TRUE(Chosen.has_value());
    EXPECT_EQ((*Chosen)->GetInt64(QStringLiteral("ID")), 3);
}

TEST_F(PopupsTest, NewComp_ListsTheTypesByIdWithoutTheDeletedAndAnswersTheClickedOne)
{
    AddRow(DMM->kvtHB_ST_COMP_TYPES, {{"ID", 3}, {"NAME", "Блок"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_ST_COMP_TYPES, {{"ID", 1}, {"NAME", "Печать"}, {"DELETED", false}});
    AddRow(DMM->kvtHB_ST_COMP_TYPES, {{"ID", 2}, {"NAME", "Старый тип"}, {"DELETED", true}});
    // Joins the tag and the text of each item, so one comparison covers order, ids and names.
    const auto items = [this] {
        QStringList texts;
        for (int i = 0; i < Form->lbNEW_COMP->count(); ++i)
            texts << QStringLiteral("%1 %2").arg(Form->lbNEW_COMP->item(i)->data(TfrmPopups::kItemTagRole).toLongLong())
                         .arg(Form->lbNEW_COMP->item(i)->text());
        return texts;
    };
    Prepare(Form->crdNEW_COMP, THtElements::hteADD_NEW_COMP);
    // By id and without the deleted type; by name "Блок" would come before "Печать".
    EXPECT_EQ(items(), (QStringList{QStringLiteral("1 Печать"), QStringLiteral("3 Блок")}));
    Prepare(Form->crdNEW_COMP, THtElements::hteADD_NEW_COMP);
    EXPECT_EQ(items().size(), 2) << "made anew, not added to";

    Open();
    // Row 1 is "Блок" with id 3, so an answer found by position in the table, where it is row 0,
    // would be wrong.
    Form->lbNEW_COMP->setCurrentRow(1);
    Form->scListBoxKeyDown(Form->lbNEW_COMP, 13);
    ASSERT_TRUE(Chosen.has_value());
    ASSERT_NE(*Chosen, nullptr);
    EXPECT_EQ((*Chosen)->GetStr(QStringLiteral("NAME")), u"Блок");
}

TEST_F(PopupsTest, TemplIcons_EscapedNamesAndTheRowOfTheClickedIcon)
{
    // The name has characters that mean something in HTML; it must be shown as it is and not
    // become markup.
    AddRow(DMM->kvtHB_ST_ICONS, {{"ID", 5}, {"NAME", "Визитки <b>&"}});
    AddRow(DMM->kvtHB_ST_ICONS, {{"ID", 6}, {"NAME", "O'Neil"}});
    Prepare(Form->crdTEMPL_ICONS, THtElements::hteCHANGE_ICON, Tab.kvtWO_PROD());
    const QList<Html::THtmlElement> icons = Form->paTEMPL_ICONS->SelectAll(QStringLiteral(".btn_mode"));
    ASSERT_EQ(icons.size(), 2);
    EXPECT_EQ(icons[0].Id(), u"item_5");
    // The element's text gives the name back unchanged, and the next check shows that no bold
    // element came of it.
    EXPECT_EQ(Form->paTEMPL_ICONS->SelectAll(QStringLiteral(".btn_mode span")).first().Text(), u"Визитки <b>&");
    EXPECT_TRUE(Form->paTEMPL_ICONS->SelectAll(QStringLiteral("b")).isEmpty());

    Open();
    // A part that is not a number, an id without a row and a foreign prefix: none of them may
    // answer or close the window.
    for (const char *id : {"item_x", "item_99", "icon_5"})
        Form->paTEMPL_ICONSElementClickEx(QString::fromLatin1(id));
    EXPECT_TRUE(TkvtDropDownForm::IsActive());
    Form->paTEMPL_ICONSElementClickEx(QStringLiteral("item_6"));
    ASSERT_TRUE(Chosen.has_value());
    EXPECT_EQ((*Chosen)->GetStr(QStringLiteral("NAME")), u"O'Neil");
}

// ---- Hiding ----

TEST_F(PopupsTest, FormHide_PrintOptionsFollowTheCheckBoxesAndTheOpenPrintFormsRebuild)
{
    TBlanksDouble blanks;
    gSections.frmBLANKS = &blanks;
    Form->chbOPT_SHOW_LOGO->SetChecked(true);
    Form->chbOPT_SHOW_REQ->SetChecked(false);
    Form->chbOPT_SHOW_BARQR_CODE->SetChecked(true);
    Form->chbOPT_SHOW_STAMP->SetChecked(false);
    Form->chbOPT_SHOW_SIGNATURE->SetChecked(true);
    // The active card matters: the check boxes are copied to the options when this card is hidden,
    // while the next test shows that a list card leaves them alone.
    Prepare(Form->crdBLANC_MENU, THtElements::hteNone);
    Open();
    // Closing the drop-down hides the form, and that is what copies the check boxes.
    TkvtDropDownForm::CloseActive();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(gPrimary.Opt_show_logo);
    EXPECT_FALSE(gPrimary.Opt_show_req);
    EXPECT_TRUE(gPrimary.Opt_show_barqr_code);
    EXPECT_FALSE(gPrimary.Opt_show_stamp);
    EXPECT_TRUE(gPrimary.Opt_show_signature);
    // The rebuild waits for the print forms to be on screen; the options themselves are stored
    // either way.
    EXPECT_EQ(blanks.Rebuilds, 0) << "the print forms are not showing";

    blanks.show();
    Form->chbOPT_SHOW_LOGO->SetChecked(false);
    // Called directly this time, since the window is already hidden.
    Form->FormHide();
    EXPECT_FALSE(gPrimary.Opt_show_logo);
    EXPECT_EQ(blanks.Rebuilds, 1);
}

// What the print options are at exit reaches settings.ini and comes back at the next start: a
// list of another card shown and closed before any print form leaves them as they were read.
TEST_F(PopupsTest, FormHide_OtherCardsLeaveThePrintOptionsAndTheyComeBackFromTheSettingsFile)
{
    // Writes the present options to a settings object in memory and reads them into fresh ones, so
    // the result shows what the next start would get.
    const auto roundTrip = [] {
        Ini::TIniFile ini;
        SettingsFile::WriteExitKeys(ini, 0, gPrimary);
        TgPrimary next;
        SettingsFile::ReadLoginSettings(ini, next);
        return std::vector<bool>{next.Opt_show_logo, next.Opt_show_req, next.Opt_show_barqr_code, next.Opt_show_stamp,
                                 next.Opt_show_signature};
    };
    // Reading from an empty settings object sets the defaults, the state of a first start.
    SettingsFile::ReadLoginSettings(Ini::TIniFile(), gPrimary);
    AddRow(DMM->kvtHB_ST_ORDERS_STATUSES, {{"ID", 2}, {"TABLE_ID", 1}, {"NAME", "Новый"}});
    Tab.ListMode = 1;
    Prepare(Form->crdSIMPLE_LISTBOX, THtElements::htecbSTATUSES, DMM->kvtHB_ST_ORDERS_STATUSES);
    Open();
    TkvtDropDownForm::CloseActive();
    EXPECT_FALSE(Form->isVisible());
    // All five must still be on. A list card that copied its form's check boxes on closing would
    // have overwritten the options with whatever those held.
    EXPECT_EQ(roundTrip(), std::vector<bool>(5, true)) << "the defaults of a new install";

    // The user's own choice on the print options' card is what the file keeps.
    Form->chbOPT_SHOW_LOGO->SetChecked(true);
    Form->chbOPT_SHOW_REQ->SetChecked(true);
    Form->chbOPT_SHOW_BARQR_CODE->SetChecked(false);
    Form->chbOPT_SHOW_STAMP->SetChecked(true);
    Form->chbOPT_SHOW_SIGNATURE->SetChecked(false);
    Prepare(Form->crdBLANC_MENU, THtElements::hteNone);
    Open();
    TkvtDropDownForm::CloseActive();
    // A mixed pattern, in the order in which roundTrip lists the options, so two swapped settings
    // would be noticed.
    EXPECT_EQ(roundTrip(), (std::vector<bool>{true, true, false, true, false}));
}

TEST_F(PopupsTest, Addworks_DetachesTheBindingsAndHidingMakesThemAgainOnALoadedTab)
{
    int detached = 0;
    // Stands for the bindings of the detail cards: the tracker calls it once when it lets them go.
    Form->BindingTracker().TrackSource([&] { ++detached; });
    // The list has no work 7, but the bindings are detached nevertheless, so it happens whether or
    // not a work is found.
    Prepare(Form->crdADDWORKS, THtElements::hteSHOW_PREPRESS, Tab.kvtWO_PROD_COMP_PREPR(), 7);
    EXPECT_EQ(detached, 1);
    EXPECT_EQ(Form->BindingTracker().Count(), 0);
    EXPECT_TRUE(Form->AddworksBindingsDetached());

    // While the tab's data is not loaded, hiding does not make the bindings again, but it still
    // clears the detached mark.
    Tab.DataLoaded = false;
    Form->FormHide();
    EXPECT_FALSE(Tab.Calls.contains(QStringLiteral("drop-downs")));
    EXPECT_FALSE(Form->AddworksBindingsDetached());

    // Needed because the mark was cleared; without it hiding would have no reason to make the
    // bindings again.
    Prepare(Form->crdADDWORKS, THtElements::hteSHOW_PREPRESS, Tab.kvtWO_PROD_COMP_PREPR(), 7);
    Tab.DataLoaded = true;
    Form->FormHide();
    EXPECT_EQ(Tab.Calls.count(QStringLiteral("drop-downs")), 1);
    // The first hiding cleared the mark, so a second one must add no call.
    Form->FormHide();
    EXPECT_EQ(Tab.Calls.count(QStringLiteral("drop-downs")), 1) << "made again once";
}

} // namespace
