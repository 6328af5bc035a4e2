// The order editor frame on its own: lists, computed fields, the firm-template tree, template
// buttons, parent ids, the journal's filters and the popup window's bindings across two tabs.

#include "OrdersTestSupport.h"

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QStackedWidget>

namespace {

using namespace OrdersTest;

// Runs a real TFrORDER without a server, over an in-memory TDMM and rows the tests add themselves.
// The base fixture puts a manual clock and fresh globals in place before it builds the frame,
// since the frame's default period and the temporary ids come from them. The derived fixtures add
// rows for the computed fields, or a second tab with the shared popup window, while the pricing
// tests put the same frame on the calculation fixture. Tests fill the lists, let the frame compute
// or bind, and read the result back from lists, grids and HTML panels.
class OrderFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh TgPrimary also starts the temporary ids over, which is why NextTempId can expect
        // exactly -1 and -2.
        gPrimary = TgPrimary();
        // The clock has to be in place before the frame is built: the constructor takes the
        // default period from the current year.
        FPreviousClock = Threading::SetDefaultClock(&FClock);
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        // The services go first, so nothing reaches the frame through gOrders while it is being
        // destroyed; the frame then goes before the data module whose lists it reads.
        gOrders = TOrdersServices();
        FFrame.reset();
        DMM = nullptr;
        FDMM.reset();
        Threading::SetDefaultClock(FPreviousClock);
        gPrimary = TgPrimary();
    }

    // Values come in the list's own order, so a comparison checks the sorting as well as the
    // contents.
    static QStringList Column(const TkvtDataList *AList, const char *AField)
    {
        QStringList values;
        for (const TkvtDataRecord *row : AList->GetAll())
            values << row->GetField(QString::fromLatin1(AField)).AsString();
        return values;
    }

    // The year is what counts: 10 May 2026 gives the default period 01.01.2026 to 31.12.2026.
    Threading::ManualClock FClock{0, QDateTime(QDate(2026, 5, 10), QTime(14, 30))};
    Threading::IClock *FPreviousClock = nullptr;
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
};

TEST_F(OrderFrame, Construction_TenListsWithTheirTablesAndThreeWithout)
{
    const std::pair<const char *, const char *> lists[] = {
        {"kvtWO_ORDERS", "WO_ORDERS"},
        {"kvtWO_PROD", "WO_PRODUCTION"},
        {"kvtWO_PROD_FORM", "WO_PRODUCTION_FORM"},
        {"kvtWO_PROD_COMP", "WO_PRODUCTION_COMP"},
        {"kvtWO_PROD_COMP_MAT", "WO_PRODUCTION_COMP_MAT"},
        {"kvtWO_PROD_COMP_PREPR", "WO_PRODUCTION_COMP_PREPR"},
        {"kvtWO_PROD_COMP_POSTP", "WO_PRODUCTION_COMP_POSTP"},
        {"kvtWO_PROD_COMP_SUBCO", "WO_PRODUCTION_COMP_SUBCO"},
        {"kvtWO_MESSAGES", "WO_MESSAGES"},
        {"kvtWO_PAYMENTS", "WO_PAYMENTS"},
        {"kvtVIRT_TECH_CARD_MAT", ""},
        {"kvtVIRT_HT_LIST_ITEMS", ""},
        {"kvtVIRT_PRODUCTION", ""},
    };
    for (const auto &[name, table] : lists) {
        SCOPED_TRACE(name);
        // The lists have to be direct children of the frame under these exact object names; one
        // nested deeper would not be found here.
        auto *list = FFrame->findChild<TkvtDataList *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->TableName(), QLatin1String(table));
        EXPECT_EQ(list->KeyFieldName(), u"ID");
        EXPECT_FALSE(list->AutoIncKeyField());
        EXPECT_TRUE(list->IsChangeTrackingEnabled());
        // An empty table name marks a virtual list. FindList is checked for the lists with a
        // table, the ones that PropagateParentIDs and its test address by name.
        if (*table)
            EXPECT_EQ(FFrame->FindList(QLatin1String(name)), list);
    }
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->objectName(), u"vtaWO_ORDERS");
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->DataList(), FFrame->kvtWO_ORDERS());
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->Columns().Count(), 13);
    EXPECT_EQ(FFrame->GetNavProd()->objectName(), u"dnavWO_PROD");
    EXPECT_EQ(FFrame->CenterCards()->currentWidget(), FFrame->crdLEV_0_ORDERS());
}

TEST_F(OrderFrame, Construction_StartsAtTheJournalWithTheDefaultFilters)
{
    EXPECT_EQ(FFrame->NavLevel(), 0);
    EXPECT_EQ(FFrame->CurOrderID(), 0);
    EXPECT_EQ(FFrame->CurFilesTabID(), 1);
    EXPECT_EQ(FFrame->GetOrderListMode(), 1);
    EXPECT_EQ(FFrame->FSelectionModeID(), 3);
    EXPECT_EQ(FFrame->CurOrderStatusFilterID(), -1);
    // These five filters start at -2, unlike the status filter above, which starts at -1.
    for (const int filter : {FFrame->CurPayTypeFilterId(), FFrame->CurPaySizeFilterId(), FFrame->CurManagerFilterId(),
                             FFrame->CurWarehouseFilterId(), FFrame->CurTagsFilterId()})
        EXPECT_EQ(filter, -2);
    EXPECT_FALSE(FFrame->FDataLoaded());
    EXPECT_FALSE(FFrame->FWarmingUp());
    EXPECT_EQ(Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), FFrame->GetStartPeriod()),
              u"01.01.2026 00:00:00.000");
    // The period's end is inclusive down to the last millisecond, so an order of 31 December at
    // any hour falls inside.
    EXPECT_EQ(Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), FFrame->GetEndPeriod()),
              u"31.12.2026 23:59:59.999");
    Html::THtmlPanel *filters = FFrame->pafsSEARCH_FILTER();
    // The caption writes the start with a two-digit year and the end with a four-digit one, after
    // a leading no-break space.
    EXPECT_EQ(filters->ElementById(QStringLiteral("htecbPERIOD")).Text(), u"\u00a001.01.26 - 31.12.2026");
    EXPECT_EQ(filters->ElementById(QStringLiteral("htecbFILTER_TAGS")).Text(), u"\u00a0БЕЗ ПОМЕТОК");
    EXPECT_EQ(filters->ElementById(QStringLiteral("htecbPERIOD")).SelectOne(QStringLiteral("img")).Attribute(
                  QStringLiteral("src")),
              u"113");
    // The markup's search box became the grid's search edit.
    ASSERT_NE(FFrame->edtSearchEdit(), nullptr);
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->SearchEdit(), FFrame->edtSearchEdit());
}

TEST_F(OrderFrame, ResetOrdersFilter_RestoresEveryFilter)
{
    FFrame->SetCurOrderStatusFilterID(7);
    FFrame->SetStartPeriod(Rtl::EncodeDate(2020, 3, 1));
    // The reset reads the clock anew instead of returning to the period of construction: moved on
    // to 2 January 2027, it gives 01.01.2027 and not 01.01.2026.
    FClock.SetNow(QDateTime(QDate(2027, 1, 2), QTime(0, 5)));
    FFrame->ResetOrdersFilter();
    EXPECT_EQ(FFrame->CurOrderStatusFilterID(), -1);
    EXPECT_EQ(FFrame->GetStartPeriod(), Rtl::EncodeDate(2027, 1, 1));
    EXPECT_EQ(FFrame->pafsSEARCH_FILTER()->ElementById(QStringLiteral("htecbPERIOD")).Text(),
              u"\u00a001.01.27 - 31.12.2027");
}

// Order rows, the bill of order 17 and two statuses for the computed fields.
class OrderFrameComputed : public OrderFrame {
protected:
    void SetUp() override
    {
        OrderFrame::SetUp();
        AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 900}, {"ORDER_ID", 17}, {"NUM", 305}});
        AddRow(DMM->kvtHB_ST_ORDERS_STATUSES, {{"ID", 3}, {"NAME", "В работе"}});
        AddRow(DMM->kvtHB_ST_ORDERS_STATUSES, {{"ID", 4}, {"NAME", ""}});
        // Items 100 and 102 have the same name once the spaces are trimmed, so order 17 must list
        // it once; item 103 is blank and must leave no gap between separators.
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 100}, {"PARENT_ID", 17}, {"NAME", " Визитки "}});
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 101}, {"PARENT_ID", 17}, {"NAME", "буклет"}});
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 102}, {"PARENT_ID", 17}, {"NAME", "Визитки"}});
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 103}, {"PARENT_ID", 17}, {"NAME", "  "}});
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 104}, {"PARENT_ID", 18}, {"NAME", "Баннер"}});
        // An item with parent 0 must not turn up as the content of the order whose ID is 0, which
        // the table below adds.
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 105}, {"PARENT_ID", 0}, {"NAME", "Шаблон"}});
    }
    QString Field(qint64 AOrderID, const char *AField) const
    {
        const TkvtDataRecord *row = FFrame->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), AOrderID);
        // The marker tells a missing order from one whose computed field is empty.
        return row ? row->GetField(QLatin1String(AField)).AsString() : QStringLiteral("<no row>");
    }
};

TEST_F(OrderFrameComputed, Fields_AsATable)
{
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 17}, {"POSTPAY_FL", true}, {"STATUS_ID", 3}, {"PROD_COUNTER_REAL", 2}});
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 18}, {"POSTPAY_FL", false}, {"STATUS_ID", 4}});
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", -3}, {"STATUS_ID", 99}});
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 0}});
    // Order 17 has a bill and is postpaid, so its short text is id, bill number and mark; order 18
    // has neither and gets the bare id with no separators. Ids of zero or below show dots. A
    // status with an empty name, as for 18, or an unknown one, as 99 for -3, gives an empty text.
    // The content is sorted without regard to case: with it, the capital of the second name would
    // come before the small letter of the first.
    struct TCase {
        qint64 ID;
        const char16_t *Short;
        const char16_t *Status;
        const char16_t *Content;
    } const cases[] = {
        {17, u"17 | 305 | П", u"В работе | 2", u"буклет | Визитки"},
        {18, u"18", u"", u"Баннер"},
        {-3, u".........", u"", u""},
        {0, u".........", u"", u""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.ID);
        EXPECT_EQ(Field(c.ID, "ORDER_SHORT"), QString::fromUtf16(c.Short));
        EXPECT_EQ(Field(c.ID, "STATUS_EX"), QString::fromUtf16(c.Status));
        EXPECT_EQ(Field(c.ID, "ORDER_CONTENT"), QString::fromUtf16(c.Content));
    }
}

TEST_F(OrderFrameComputed, Fields_ReadThroughHashIndexesThatFollowEdits)
{
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 17}, {"STATUS_ID", 3}});
    ASSERT_EQ(Field(17, "ORDER_SHORT"), u"17 | 305");
    // With PROD_COUNTER_REAL not set the separator stays and the place after it is empty.
    ASSERT_EQ(Field(17, "STATUS_EX"), u"В работе | ");
    ASSERT_EQ(Field(17, "ORDER_CONTENT"), u"буклет | Визитки");
    // Checked after the reads above, so the indexes exist by the time the fields have been
    // computed; the edits that follow then test that they are kept up to date.
    EXPECT_TRUE(FFrame->kvtWO_PROD()->HasIndex(QStringLiteral("PARENT_ID")));
    EXPECT_TRUE(DMM->kvtBK_DOCS_1_SCH->HasIndex(QStringLiteral("ORDER_ID")));
    // An item moved to another order and a new one: the index keeps up.
    FFrame->kvtWO_PROD()->FindByField(QStringLiteral("ID"), 101)->SetField(QStringLiteral("PARENT_ID"), 18);
    // The row is in the list before it has a parent, so the index has to follow the later SetField
    // and not just the Add.
    TkvtDataRecord *added = FFrame->kvtWO_PROD()->Add();
    added->SetField(QStringLiteral("ID"), -5);
    added->SetField(QStringLiteral("PARENT_ID"), 17);
    added->SetField(QStringLiteral("NAME"), QStringLiteral("Афиша"));
    // Item 101 has left for order 18 and the new one has joined, while the two equal names are
    // still merged into one.
    EXPECT_EQ(Field(17, "ORDER_CONTENT"), u"Афиша | Визитки");
}

// The first argument is a position in kNames, then come the new id and the old one. Position 0,
// the orders, changes the items and the messages (1 and 8); 1, the items, changes forms and
// components (2 and 3); 3, the components, changes their four detail lists (4 to 7). The remaining
// positions, and one out of range such as -1, change nothing.
TEST_F(OrderFrame, PropagateParentIDs_ByBatchIndex)
{
    const QStringList kNames = {"kvtWO_ORDERS",          "kvtWO_PROD",           "kvtWO_PROD_FORM",
                                "kvtWO_PROD_COMP",       "kvtWO_PROD_COMP_MAT",  "kvtWO_PROD_COMP_PREPR",
                                "kvtWO_PROD_COMP_POSTP", "kvtWO_PROD_COMP_SUBCO", "kvtWO_MESSAGES",
                                "kvtWO_PAYMENTS"};
    // Every list holds one row under the old id 5; the index names the lists that change.
    struct TCase {
        int Index;
        QList<int> Changed;
    } const cases[] = {
        {0, {1, 8}}, {1, {2, 3}}, {3, {4, 5, 6, 7}}, {2, {}}, {4, {}}, {9, {}}, {-1, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Index);
        for (int i = 0; i < 10; ++i) {
            TkvtDataList *list = FFrame->FindList(kNames[i]);
            // Filled afresh for each case, because the case before may have turned the 5 into 42.
            list->Clear();
            AddRow(list, {{"ID", 1}, {"PARENT_ID", 5}});
        }
        FFrame->PropagateParentIDs(c.Index, 42, 5);
        for (int i = 0; i < 10; ++i) {
            const TkvtDataList *list = FFrame->FindList(kNames[i]);
            EXPECT_EQ(list->GetItem(0)->GetField(QStringLiteral("PARENT_ID")).AsInt64(), c.Changed.contains(i) ? 42 : 5)
                << "list " << i;
        }
    }
    // Nothing to compare: the call just has to get past a null list.
    FFrame->UpdateChildParentIDs(nullptr, 1, 2);
}

TEST_F(OrderFrame, OrderState_WithoutACurrentOrder)
{
    EXPECT_EQ(FFrame->GetCurrentOrderRecord(), nullptr);
    EXPECT_FALSE(FFrame->isOrderBlocked());
    EXPECT_FALSE(FFrame->HasWOChanges());
    // A single new payment row counts as a change even though no order is current.
    TkvtDataRecord *row = FFrame->kvtWO_PAYMENTS()->Add();
    row->SetField(QStringLiteral("ID"), nextTempId());
    EXPECT_TRUE(FFrame->HasWOChanges());
}

TEST_F(OrderFrame, NextTempId_IsNegativeAndNewEachTime)
{
    EXPECT_EQ(nextTempId(), -1);
    EXPECT_EQ(nextTempId(), -2);
    // NegID holds the id handed out last, not the next one.
    EXPECT_EQ(gPrimary.NegID, -2);
}

TEST_F(OrderFrame, SyncTopMenuButtons_FollowTheDraftsFilter)
{
    QWidget workspace;
    // The frame has to find this panel from its own place in the widget tree: the menu is a
    // sibling of the frame's parent, known by its object name.
    auto *menu = new Html::THtmlPanel(&workspace);
    menu->setObjectName(QStringLiteral("paTOP_MENU"));
    menu->SetHtml(QStringLiteral("<div id=\"hteNEW_ORDER\">+</div><div id=\"hteNEW_DRAFT\">+</div>"));
    auto *placeholder = new QWidget(&workspace);
    FFrame->setParent(placeholder);
    // With -2 the new-order button is disabled and the new-draft one enabled; with -1 and 3 it is
    // the other way round.
    for (const int status : {-2, -1, 3}) {
        SCOPED_TRACE(status);
        FFrame->SetCurOrderStatusFilterID(status);
        FFrame->SyncTopMenuButtons();
        EXPECT_EQ(menu->ElementById(QStringLiteral("hteNEW_ORDER")).HasClass(QStringLiteral("disabled")), status == -2);
        EXPECT_EQ(menu->ElementById(QStringLiteral("hteNEW_DRAFT")).HasClass(QStringLiteral("disabled")), status != -2);
    }
    // The workspace is a local and deletes its children on leaving the scope. Without this the
    // frame would be deleted with the placeholder and then once more by FFrame.
    FFrame->setParent(nullptr);
}

// A folder gets a row when its TYPE_ID is 2, it is not deleted and a template lies in it, so 1 and
// 2 stay, while 3 is deleted, 4 has another type and 5 is empty. Folders come first and templates
// after them, both sorted by name. Folder ids are shifted by 1000000, which keeps them apart from
// the template ids in the same list: folder 2 becomes 1000002.
TEST_F(OrderFrame, FirmTemplateTree_FoldersWithTemplatesThenTemplatesByName)
{
    const TCells folders[] = {
        {{"ID", 1}, {"NAME", "Полиграфия"}, {"TYPE_ID", 2}, {"DELETED", false}},
        {{"ID", 2}, {"NAME", "Аренда"}, {"TYPE_ID", 2}, {"DELETED", false}},
        {{"ID", 3}, {"NAME", "Удалённая"}, {"TYPE_ID", 2}, {"DELETED", true}},
        {{"ID", 4}, {"NAME", "Базовая"}, {"TYPE_ID", 1}, {"DELETED", false}},
        {{"ID", 5}, {"NAME", "Пустая"}, {"TYPE_ID", 2}, {"DELETED", false}},
    };
    for (const TCells &folder : folders)
        AddRow(DMM->kvtHB_PRODUCTION_FO, folder);
    for (const TCells &tmpl : {TCells{{"ID", 10}, {"PARENT_ID", 1}, {"NAME", "Флаер"}},
                               TCells{{"ID", 11}, {"PARENT_ID", 2}, {"NAME", "Визитка"}},
                               TCells{{"ID", 12}, {"PARENT_ID", 3}, {"NAME", "Буклет"}},
                               TCells{{"ID", 13}, {"PARENT_ID", 4}, {"NAME", "Афиша"}}})
        AddRow(DMM->kvtHB_PRODUCTION, tmpl);

    // The tree is built in this call, so the folders and templates have to be in the data module
    // before it.
    FFrame->ActivateFrameBindings();

    const TkvtDataList *tree = FFrame->kvtVIRT_PRODUCTION();
    EXPECT_EQ(Column(tree, "ID"), (QStringList{"1000002", "1000001", "13", "12", "11", "10"}));
    // Templates 13 and 12 stay in the list although their folders do not: their parents 1000004
    // and 1000003 have no row of their own.
    EXPECT_EQ(Column(tree, "PARENT_ID"), (QStringList{"0", "0", "1000004", "1000003", "1000002", "1000001"}));
    EXPECT_EQ(Column(tree, "FO_NAME"),
              (QStringList{"Аренда", "Полиграфия", "Афиша", "Буклет", "Визитка", "Флаер"}));
    EXPECT_EQ(FFrame->vtaFIRM_SELECTION()->DataList(), tree);
    EXPECT_TRUE(FFrame->vtaFIRM_SELECTION()->UseTreeMode());
    // Built again, not appended.
    FFrame->ActivateFrameBindings();
    EXPECT_EQ(tree->Count(), 6);
}

TEST_F(OrderFrame, FillBaseTemplates_PerModeTopicAndSearch)
{
    // Row 1 has a quote in its name and row 2 markup; row 3 is deleted, row 4 has TYPE_ID 2, and
    // row 2 is the one with an EXTERNAL_PAR_ID.
    const TCells templates[] = {
        {{"ID", 1}, {"TYPE_ID", 1}, {"DELETED", false}, {"PARENT_ID", 7}, {"NAME", "O'Neil"}, {"ICON_ID", 12}},
        {{"ID", 2}, {"TYPE_ID", 1}, {"DELETED", false}, {"PARENT_ID", 8}, {"NAME", "<b>&"}, {"ICON_ID", "x1"},
         {"TABLE_ID", 3}, {"EXTERNAL_PAR_ID", 5}},
        {{"ID", 3}, {"TYPE_ID", 1}, {"DELETED", true}, {"PARENT_ID", 7}, {"NAME", "Удалён"}},
        {{"ID", 4}, {"TYPE_ID", 2}, {"DELETED", false}, {"PARENT_ID", 7}, {"NAME", "Папка"}},
        {{"ID", 5}, {"TYPE_ID", 1}, {"DELETED", false}, {"PARENT_ID", 7}, {"NAME", "Визитки"}},
    };
    for (const TCells &row : templates)
        AddRow(DMM->kvtHB_PRODUCTION, row);
    // Mode 3 compares the topic with PARENT_ID and mode 1 with EXTERNAL_PAR_ID: topic 5 in mode 1
    // finds row 2 through its external parent. Topic -1 lifts that filter. Without a search just
    // the undeleted rows of TYPE_ID 1 are shown; a search ignores case and also brings in row 4,
    // of TYPE_ID 2, even in mode 1 where its topic does not match. Mode 2 lists the five rows as
    // they are, the deleted one included.
    struct TCase {
        const char *Name;
        int Mode;
        int Topic;
        const char16_t *Search;
        QStringList IDs;
    } const cases[] = {
        {"all topics", 3, -1, u"", {"1", "2", "5"}},
        {"work topic", 3, 7, u"", {"1", "5"}},
        {"fast topic", 1, 5, u"", {"2"}},
        {"search with a quote", 3, 7, u"o'nei", {"1"}},
        {"search of all topics", 1, -1, u"<B>", {"2"}},
        {"a firm template found by the search", 1, 5, u"пап", {"4"}},
        {"a firm template found in a work topic", 3, 7, u"пап", {"4"}},
        {"user templates, no filter", 2, 7, u"", {"1", "2", "3", "4", "5"}},
        {"user templates ignore the search", 2, 7, u"zzz", {"1", "2", "3", "4", "5"}},
    };
    Html::THtmlPanel *panel = FFrame->paBASE_TEMPLATES();
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        FFrame->SetFSelectionModeID(c.Mode);
        FFrame->SetFSelectionTopicID(c.Topic);
        FFrame->edtSEARCH_SELECTION()->SetText(QString::fromUtf16(c.Search));
        // The mode, the topic and the search text are read from the frame at this call, so they
        // have to be set before it.
        FFrame->FillBaseTemplates(panel);
        EXPECT_EQ(panel->SearchHighlight(), QString::fromUtf16(c.Search)) << "the search box's text is marked";
        QStringList ids;
        // The buttons are read in document order, so the ids are compared with their sequence;
        // cutting the fixed prefix leaves the template's ID.
        for (const Html::THtmlElement &button : panel->SelectAll(QStringLiteral("div.btn_mode")))
            ids << button.Id().mid(QStringLiteral("hteNEW_OR_ITEM_").size());
        EXPECT_EQ(ids, c.IDs);
    }
    // The names are text, never markup; a picture only for an integer icon id.
    FFrame->SetFSelectionModeID(3);
    FFrame->SetFSelectionTopicID(-1);
    FFrame->edtSEARCH_SELECTION()->SetText(QString());
    FFrame->FillBaseTemplates(panel);
    const Html::THtmlElement oneil = panel->ElementById(QStringLiteral("hteNEW_OR_ITEM_1"));
    EXPECT_EQ(oneil.SelectOne(QStringLiteral("span")).Text(), u"O'Neil");
    // The picture's source is the ICON_ID itself, written as text.
    EXPECT_EQ(oneil.SelectOne(QStringLiteral("img")).Attribute(QStringLiteral("src")), u"12");
    const Html::THtmlElement markup = panel->ElementById(QStringLiteral("hteNEW_OR_ITEM_2"));
    EXPECT_EQ(markup.SelectOne(QStringLiteral("span")).Text(), u"<b>&");
    EXPECT_TRUE(markup.SelectAll(QStringLiteral("b")).isEmpty());
    // The icon id of this row is x1, which is no integer, so no img element is made at all.
    EXPECT_FALSE(markup.SelectOne(QStringLiteral("img")));
    // The id still resolves to its element kind with the template's number on the end; a click
    // handler can tell the kind from it.
    EXPECT_EQ(HtElementFromId(markup.Id()), int(THtElements::hteNEW_OR_ITEM));
}

// Two order tabs and the shared popup window.
class OrderFramePopups : public OrderFrame {
protected:
    // The second tab and the popup window join the frame of the base fixture. The rows of the two
    // tabs differ in each value that the tests read from a shared control, so a control bound to
    // the wrong tab shows at once.
    void SetUp() override
    {
        OrderFrame::SetUp();
        FPopups = std::make_unique<TfrmPopups>();
        frmPopups = FPopups.get();
        FSecond = std::make_unique<TFrORDER>();
        for (TFrORDER *frame : {FFrame.get(), FSecond.get()}) {
            // Tab 1 gets order 1 with item 10, tab 2 order 2 with item 20; just the second order
            // is postpaid.
            const qint64 base = frame == FFrame.get() ? 1 : 2;
            AddRow(frame->kvtWO_ORDERS(), {{"ID", base}, {"POSTPAY_FL", base == 2}, {"DELETED", false}});
            AddRow(frame->kvtWO_PROD(), {{"ID", base * 10}, {"PARENT_ID", base}, {"NAME", base == 1 ? "Первый" : "Второй"}});
            // The adapter has to take in the new rows before one can be selected, and the selected
            // order is what gives the items navigator its current record.
            frame->vtaWO_ORDERS()->ReloadFromList();
            frame->vtaWO_ORDERS()->SelectFirstDataRecord();
        }
    }
    void TearDown() override
    {
        // Both tabs go while the popup window is still there, since their bindings point at its
        // controls. The base TearDown resets FFrame again, which does nothing on an empty pointer.
        FSecond.reset();
        FFrame.reset();
        frmPopups = nullptr;
        FPopups.reset();
        OrderFrame::TearDown();
    }
    static TkvtDataRecord *Item(TFrORDER *AFrame) { return AFrame->GetNavProd()->CurrentRecord(); }

    std::unique_ptr<TfrmPopups> FPopups;
    std::unique_ptr<TFrORDER> FSecond;
};

TEST_F(OrderFramePopups, TwoTabs_TheControlsFollowTheTabShownLast)
{
    FFrame->SetupDropDownBindings();
    EXPECT_EQ(FPopups->edtITEM_NAME->Text(), u"Первый");
    EXPECT_FALSE(FPopups->kvtchbPOSTPAY_FL->Checked());
    FSecond->SetupDropDownBindings();
    EXPECT_EQ(FPopups->edtITEM_NAME->Text(), u"Второй");
    EXPECT_TRUE(FPopups->kvtchbPOSTPAY_FL->Checked());
    // The hidden tab's bindings are gone: only its own comment edit is left on its items.
    EXPECT_EQ(FFrame->GetNavProd()->Bindings().Count(), 0);
    EXPECT_EQ(FFrame->GetNavProdComp()->Bindings().Count(), 0);
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->Bindings().Count(), 0);

    // Typing goes into the tab shown last.
    FPopups->edtITEM_NAME->SetText(QStringLiteral("Изменён"));
    // Posting is what carries the control's text into the current record; setting the text on the
    // control is not enough to rely on here.
    FSecond->GetNavProd()->PostBindings();
    // The edit has to land in the second tab's item while the first tab's item keeps its name,
    // although both were bound to this same control.
    EXPECT_EQ(Item(FSecond.get())->GetField(QStringLiteral("NAME")).AsString(), u"Изменён");
    EXPECT_EQ(FFrame->kvtWO_PROD()->GetItem(0)->GetField(QStringLiteral("NAME")).AsString(), u"Первый");

    // Back to the first tab.
    FFrame->SetupDropDownBindings();
    EXPECT_EQ(FPopups->edtITEM_NAME->Text(), u"Первый");
    EXPECT_EQ(FSecond->GetNavProd()->Bindings().Count(), 0);
}

TEST_F(OrderFramePopups, TwoTabs_ClosingTheHiddenTabKeepsTheShownOnesBindings)
{
    FFrame->SetupDropDownBindings();
    FSecond->SetupDropDownBindings();
    // Taken before the first tab closes, so that its clean-up can be seen not to remove bindings
    // that now belong to the second.
    const int bound = FSecond->GetNavProd()->Bindings().Count();
    FFrame.reset();
    EXPECT_EQ(FSecond->GetNavProd()->Bindings().Count(), bound);
    // Once the last tab is gone the popup window must track no binding, or it would keep pointers
    // to destroyed adapters and navigators.
    FSecond.reset();
    EXPECT_EQ(FPopups->BindingTracker().Count(), 0);
}

TEST_F(OrderFramePopups, WarmingUp_BindsNothingOfThePopupWindow)
{
    FFrame->SetupDropDownBindings();
    // While the flag is set the call binds the tab's own controls and leaves the shared window to
    // the tab that is showing.
    FSecond->SetFWarmingUp(true);
    FSecond->SetupDropDownBindings();
    FSecond->SetFWarmingUp(false);
    EXPECT_EQ(FPopups->edtITEM_NAME->Text(), u"Первый");
    // The one binding left is the tab's own comment edit, which does not depend on the popup
    // window.
    ASSERT_EQ(FSecond->GetNavProd()->Bindings().Count(), 1);
    EXPECT_EQ(FSecond->GetNavProd()->Bindings()[0].Control(), FSecond->edtCOMMENT());
    EXPECT_EQ(FSecond->vtaWO_ORDERS()->DataList(), FSecond->kvtWO_ORDERS());
    // More than one means that the first tab still holds bindings to the popup window beside its
    // own comment edit.
    EXPECT_GT(FFrame->GetNavProd()->Bindings().Count(), 1);
}

// The price calculation on a real order tab: the digital sheet job of the worked examples.
class OrderFrameCalc : public TCalcFixture {
protected:
    void SetUp() override
    {
        TCalcFixture::SetUp();
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
    }
    void TearDown() override
    {
        // The pointer is cleared before the frame is freed, so the calculation cannot find a
        // destroyed tab as the current one.
        FOrders.Current = nullptr;
        FFrame.reset();
        TCalcFixture::TearDown();
    }
    std::unique_ptr<TFrORDER> FFrame;
};

// One order with one item, one component and one extra work before and after printing: the
// smallest set of lists that takes a price through the levels of a job. The rows hang together by
// PARENT_ID, order 1, item 10, component 20, so changing one of these ids cuts off what lies below
// it.
class OrderFrameDigitalJob : public OrderFrameCalc {
protected:
    void SetUp() override
    {
        OrderFrameCalc::SetUp();
        Settings({{"ROUND_ITEM_ID", 2}, {"ROUND_ORDER_ID", 2}});
        DigitalHandbooks();
        // Has to be the ID of the order row added next.
        FFrame->SetCurOrderID(1);
        AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 1}, {"DELIVERY_COST", 350.5},
                                        {"PAYMENT_SUM", 1000.0}, {"ORD_DISC_MARKUP_PERCENT", 5}, {"DELETED", false}});
        AddRow(FFrame->kvtWO_PROD(), {{"ID", 10}, {"PARENT_ID", 1}, {"QUANTITY", 1000}, {"PRICE_TYPE_ID", 1},
                                      {"DISC_MARKUP_TYPE_ID", 1}, {"DISC_MARKUP_PERCENT", 10.0}});
        AddRow(FFrame->kvtWO_PROD_COMP(), {{"ID", 20}, {"PARENT_ID", 10}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 1},
                                           {"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1}, {"MATERIAL_ID", 100},
                                           {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}, {"LAY_WIDTH", 90.0},
                                           {"LAY_HEIGHT", 50.0}, {"LAY_MARGINS", 2.0}});
        // The row ids and the work ids are crossed, 200 with 201 and 201 with 200, so a lookup by
        // the row's own ID would pick the other work.
        AddRow(FFrame->kvtWO_PROD_COMP_PREPR(), {{"ID", 200}, {"PARENT_ID", 20}, {"ADDWORK_ID", 201}});
        AddRow(FFrame->kvtWO_PROD_COMP_POSTP(), {{"ID", 201}, {"PARENT_ID", 20}, {"ADDWORK_ID", 200}});
        // Without a selected row GetCurrentOrderRecord has nothing to return, and the block flag
        // of the last test could not be set.
        FFrame->vtaWO_ORDERS()->ReloadFromList();
        FFrame->vtaWO_ORDERS()->SelectFirstDataRecord();
    }
    double RetailSum() const { return F(FFrame->kvtWO_ORDERS()->GetItem(0), "RETAIL_SUM"); }
};

TEST_F(OrderFrameDigitalJob, RecalcCurrentOrder_PricesTheTabsLists)
{
    RecalcCurrentOrder(true);

    // The item's 2210 and the delivery's 350.5 make 2560.5, which the order's rounding brings to
    // 2560; less the 1000 already paid, 1560 is left.
    EXPECT_EQ(RetailSum(), 2560);
    EXPECT_EQ(F(FFrame->kvtWO_ORDERS()->GetItem(0), "BALANCE_SUM"), 1560);
    EXPECT_EQ(F(FFrame->kvtWO_PROD()->GetItem(0), "RET_TOTAL_COST"), 2210);
}

TEST_F(OrderFrameDigitalJob, ParameterPageWrite_RecalculatesUnlessTheOrderIsBlocked)
{
    ASSERT_NE(FFrame->GetCurrentOrderRecord(), nullptr);
    FFrame->GetCurrentOrderRecord()->SetField(QStringLiteral("BLOCK_RECALC_FL"), true);
    ASSERT_TRUE(FFrame->isOrderBlocked());
    // The template engine's change event is raised by hand, as a write on the parameter page would
    // raise it. With the order blocked RETAIL_SUM stays unset and reads as 0.
    FFrame->FTemplateEngine()->OnDataChanged(nullptr);
    EXPECT_EQ(RetailSum(), 0);

    FFrame->GetCurrentOrderRecord()->SetField(QStringLiteral("BLOCK_RECALC_FL"), false);
    // The same event with the flag off gives the full price, so it was the flag that held the
    // calculation back.
    FFrame->FTemplateEngine()->OnDataChanged(nullptr);
    EXPECT_EQ(RetailSum(), 2560);
}

} // namespace

namespace {

// The marking is done by a script function in each panel's own markup, called by name. The table
// pairs a panel with its function, the item marked from the start and the one to choose; comparing
// the whole list of marked ids also shows that the old mark was taken off.
TEST_F(OrderFrame, MenuPanels_MarkOneItemByTheirScripts)
{
    struct TCase {
        Html::THtmlPanel *Panel;
        const char *Function;
        const char *First;
        const char *Chosen;
    } const cases[] = {
        {FFrame->paORD_MENU(), "setselected_elem", "1", "2"},
        {FFrame->paFILES_MENU(), "setselected_elem", "hteFilesSources", "hteCustFolder"},
        {FFrame->paSEL_LEFT(), "SetSelectedHtItems_elem", "hteFAST_SELECTION", "hteWORK_TOPIC_12"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Function);
        const auto checked = [&] {
            QStringList ids;
            for (const Html::THtmlElement &e : c.Panel->SelectAll(QStringLiteral(".checked")))
                ids << e.Id();
            return ids;
        };
        EXPECT_EQ(checked(), QStringList{QLatin1String(c.First)});
        c.Panel->RunFunction(QLatin1String(c.Function), {QLatin1String(c.Chosen)});
        EXPECT_EQ(checked(), QStringList{QLatin1String(c.Chosen)});
        // An unknown id must leave the mark where it was instead of clearing it.
        c.Panel->RunFunction(QLatin1String(c.Function), {QStringLiteral("no such id")});
        EXPECT_EQ(checked(), QStringList{QLatin1String(c.Chosen)});
    }
    EXPECT_EQ(FFrame->paORD_MENU()->ElementById(QStringLiteral("2")).Text(), u"ОПЕРАЦИИ\\ЧАТ");
    EXPECT_EQ(HtElementFromId(QStringLiteral("hteWORK_TOPIC_12")), int(THtElements::hteWORK_TOPIC));
}

} // namespace

namespace {

TEST_F(OrderFrame, WhenSaveEnds_WaitsForTheRunningSaveOnly)
{
    QStringList calls;
    const auto waiter = [&](const char *AName) {
        // AName is copied into the inner lambda, because that one is called after waiter has
        // returned; calls outlives them both and can be held by reference.
        return [&calls, AName](bool ASuccess, const QString &AError) {
            calls << QStringLiteral("%1 %2 %3").arg(QLatin1String(AName)).arg(ASuccess).arg(AError);
        };
    };
    // With nothing running the waiter is called on the spot, with success and an empty error,
    // hence the space at the end of the expected text.
    FFrame->WhenSaveEnds(waiter("idle"));
    EXPECT_EQ(calls, QStringList{"idle 1 "});
    calls.clear();

    FFrame->SetFSaveInProgress(true);
    FFrame->WhenSaveEnds(waiter("first"));
    FFrame->WhenSaveEnds(waiter("second"));
    EXPECT_TRUE(calls.isEmpty());
    // The waiters run in the order they were added, each with the same result and error text, and
    // the save flag is off afterwards.
    FFrame->SaveEnded(false, QStringLiteral("нет связи"));
    EXPECT_EQ(calls, (QStringList{"first 0 нет связи", "second 0 нет связи"}));
    EXPECT_FALSE(FFrame->FSaveInProgress());
    // Each waiter ran once.
    FFrame->SaveEnded(true, QString());
    EXPECT_EQ(calls.size(), 2);

    // A waiter that frees the tab ends the loop safely.
    FFrame->SetFCloneInProgress(true);
    FFrame->WhenSaveEnds([&](bool, const QString &) {
        // The frame is destroyed inside its own SaveEnded, so from here on that method may not
        // touch a member; the list of waiters has to be out of the frame by then.
        FOrders.Current = nullptr;
        FFrame.reset();
    });
    FFrame->SaveEnded(true, QString());
    EXPECT_EQ(FFrame, nullptr);
}

} // namespace

namespace {

TEST_F(OrderFrame, OrderParameters_TheSmartPanelShowsTheCurrentOrder)
{
    AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 7}, {"ORG_SHORT_NAME", "ООО Ромашка"}, {"DELETED", false}});
    AddRow(FFrame->kvtWO_ORDERS(), {{"ID", 1}, {"CUSTOMER_ID", 7}, {"DELIVERY_ADDRESS", "ул. Садовая, 1"},
                                    {"DELETED", false}});
    FFrame->ActivateFrameBindings();
    FFrame->SetupDropDownBindings();
    // The adapter is filled and a row selected after the bindings are made, so the refresh below
    // is what brings the chosen order's values into the controls.
    FFrame->vtaWO_ORDERS()->ReloadFromList();
    FFrame->vtaWO_ORDERS()->SelectFirstDataRecord();
    FFrame->vtaWO_ORDERS()->RefreshBindings();
    TkvtControlBindings &bindings = FFrame->vtaWO_ORDERS()->Bindings();
    // The next line goes through this pointer, so a missing binding has to end the test here.
    ASSERT_NE(bindings.FindByFieldName(QStringLiteral("CUSTOMER_ID")), nullptr);
    EXPECT_EQ(bindings.FindByFieldName(QStringLiteral("CUSTOMER_ID"))->Control(), FFrame->cbbCUSTOMER());
    // The order stores just the customer's ID, 7; the combo box has to look up the name in the
    // customers list.
    EXPECT_EQ(FFrame->cbbCUSTOMER()->Text(), u"ООО Ромашка");
    EXPECT_EQ(bindings.FindByFieldName(QStringLiteral("DELIVERY_ADDRESS"))->Control(),
              static_cast<QWidget *>(FFrame->mmoDELIVERY_ADDRESS()));
}

} // namespace
