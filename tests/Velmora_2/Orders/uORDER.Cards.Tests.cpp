// The order tab's item list, order card, item card and status strip, read back as golden fragments
// of the panels' documents: an element's text followed by its pictures.

#include "OrdersTestSupport.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"

// GoogleTest finds this overload through the argument's namespace. QString lives in the global
// one, so the function has to stand here and not in the unnamed namespace below; with it a failed
// comparison prints readable text.
inline void PrintTo(const QString &AText, std::ostream *AStream) { *AStream << '"' << AText.toStdString() << '"'; }

namespace {

using namespace OrdersTest;

// Works without a server. Each test gets a fresh data module with a few directory rows and a fresh
// frame; it adds its order, items and components, calls the frame's update methods and reads the
// panels back. The frame reaches its data through globals, so SetUp and TearDown have to replace
// and restore them in step.
class OrderCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        FSavedFormat = Rtl::FormatSettings();
        // The expected texts, such as "1 234,50 ₽" or "10.05.2026 14:30", depend on these
        // separators and patterns. The settings are global, so the earlier ones are kept for
        // TearDown.
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
        FDMM = std::make_unique<TDMM>();
        // DMM only points at the module; FDMM owns it. It has to be set before the rows below,
        // which are added through it.
        DMM = FDMM.get();
        AddRow(DMM->kvtHB_ST_ORDERS_STATUSES, {{"ID", 3}, {"NAME", "Расчет"}});
        AddRow(DMM->kvtHB_DELIVERY, {{"ID", 1}, {"NAME", "Самовывоз"}});
        AddRow(DMM->kvtHB_USERS, {{"ID", 5}, {"NAME", "Петров"}});
        // The name contains a tag and an ampersand, so a panel that inserted it without escaping
        // would lose the literal "<b>" from its text.
        AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 3}, {"ORG_SHORT_NAME", "<b>Рога & Копыта</b>"}});
        AddRow(DMM->kvtHB_CONTACTS, {{"ID", 4}, {"FULLNAME", "Иван"}});
        AddRow(DMM->kvtHB_OUR_COMPANIES, {{"ID", 1}, {"NAME", "Типография"}, {"BANK", "Банк"}});
        AddRow(DMM->kvtHB_DEVICES, {{"ID", 1}, {"PARENT_ID", 1}, {"NAME", "Xerox"}});
        AddRow(DMM->kvtHB_DEVICES, {{"ID", 17}, {"PARENT_ID", 17}, {"NAME", "Резак"}});
        // Formats and layouts are separate directories. A component's PRINTFORMAT_ID 10 is looked
        // up here and gives "SRA3", while an item's FORMAT_ID 7 is looked up in kvtHB_LAYOUTS and
        // gives "A4".
        AddRow(DMM->kvtHB_FORMATS, {{"ID", 10}, {"NAME", "SRA3"}});
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 201}, {"NAME", "Макет"}});
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 202}, {"NAME", "Проверка"}});
        AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 7}, {"NAME", "A4"}});
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 4}, {"NAME", "4+4"}});
        AddRow(DMM->kvtHB_STORAGE, {{"ID", 100}, {"NAME", "Мелованная 130"}});
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
    }
    // The order matters: first the services that point at the frame are dropped, then the frame is
    // destroyed while DMM is still valid, and only then does the data module go.
    void TearDown() override
    {
        gOrders = TOrdersServices();
        FFrame.reset();
        DMM = nullptr;
        FDMM.reset();
        Rtl::FormatSettings() = FSavedFormat;
        gPrimary = TgPrimary();
    }

    // Defaults, then the cells that replace them.
    static TCells With(TCells ADefaults, const TCells &ACells)
    {
        // Appending is enough because the cells are applied in order and a repeated name keeps its
        // last value: FORMAT_ID 7 followed by FORMAT_ID 99 leaves 99.
        ADefaults.insert(ADefaults.end(), ACells.begin(), ACells.end());
        return ADefaults;
    }
    // The order as the grid's current record, with the navigators over the tab's lists.
    TkvtDataRecord *Order(qint64 AID, const TCells &ACells = {})
    {
        // The default sums agree with each other: 1234.5 to pay less 1000 paid leaves the balance
        // of 234.5. A test that overrides one of them has to look after the others itself.
        TkvtDataRecord *order = AddRow(FFrame->kvtWO_ORDERS(),
                                       With({{"ID", AID}, {"STATUS_ID", 3}, {"DELIVERY_TYPE_ID", 1}, {"PAYMENT_TYPE_ID", 0},
                                             {"RETAIL_SUM", 1234.5}, {"FIRST_SUM", 800.0}, {"PAYMENT_SUM", 1000.0},
                                             {"BALANCE_SUM", 234.5}, {"DELETED", false}},
                                            ACells));
        // The grid is filled from the list before the selection, since SelectByID can find the new
        // row only once the grid has it.
        FFrame->SetCurOrderID(AID);
        FFrame->vtaWO_ORDERS()->ReloadFromList();
        FFrame->vtaWO_ORDERS()->SelectByID(AID);
        FFrame->dnavWO_PROD()->SetDataList(FFrame->kvtWO_PROD());
        FFrame->dnavWO_PROD_COMP()->SetDataList(FFrame->kvtWO_PROD_COMP());
        return order;
    }
    // AOrderID ties the item to its order and AIndex sets its place in the list, whatever the
    // order of adding.
    TkvtDataRecord *Item(qint64 AID, qint64 AOrderID, int AIndex, const TCells &ACells = {})
    {
        return AddRow(FFrame->kvtWO_PROD(), With({{"ID", AID}, {"PARENT_ID", AOrderID}, {"INTERNAL_INDEX", AIndex},
                                                  {"NAME", "Визитки"}, {"QUANTITY", 100}, {"FORMAT_ID", 7},
                                                  {"RET_TOTAL_COST", 1500.0}},
                                                 ACells));
    }
    // A component is active and first in its item unless ACells says otherwise. Tests that give
    // one item several components set INTERNAL_INDEX where the order counts.
    TkvtDataRecord *Comp(qint64 AID, qint64 AItemID, const TCells &ACells)
    {
        return AddRow(FFrame->kvtWO_PROD_COMP(), With({{"ID", AID}, {"PARENT_ID", AItemID}, {"INTERNAL_INDEX", 1},
                                                       {"ACTIVE_FL", true}, {"NAME", "Печать"}},
                                                      ACells));
    }
    // Opens the item and its component the way the item list and the template engine do.
    void Select(qint64 AItemID, qint64 ACompID)
    {
        // The navigators and the frame's current ids are moved to the same records, so that
        // neither still refers to an earlier item. Nothing is redrawn here; the caller runs
        // UpdateItemCard afterwards.
        FFrame->dnavWO_PROD()->Locate(QStringLiteral("ID"), AItemID);
        FFrame->dnavWO_PROD_COMP()->Locate(QStringLiteral("ID"), ACompID);
        FFrame->SetCurItemID(AItemID);
        FFrame->SetCurCompID(ACompID);
    }

    // The cast is unchecked and relies on the frame's list panel really being a THtmlListView.
    Html::THtmlListView *Items() const { return static_cast<Html::THtmlListView *>(FFrame->hlvORD_ITEMS()); }

    // The element's text, blanks collapsed, then its pictures with their titles.
    static QString Fragment(Html::THtmlPanel *APanel, const QString &AId)
    {
        const Html::THtmlElement element = APanel->ElementById(AId);
        // A missing element gets a text of its own, so a test can tell it from an element that
        // exists and is empty.
        if (!element)
            return QStringLiteral("<missing>");
        // Non-breaking blanks count as whitespace for simplified() and become plain ones, so the
        // expected sums can be written with an ordinary space.
        QString out = element.Text().simplified();
        // Each picture adds its source in brackets, and its title in quotes if it has one: "1234
        // [svg_vil_32_32/120] [svg_vil_32_32/118]" is a number with two untitled pictures.
        for (const Html::THtmlElement &img : element.SelectAll(QStringLiteral("img"))) {
            out += QStringLiteral(" [") + img.Attribute(QStringLiteral("src"));
            if (img.HasAttribute(QStringLiteral("title")))
                out += QStringLiteral(" \"") + img.Attribute(QStringLiteral("title")) + u'"';
            out += u']';
        }
        return out;
    }
    static bool Shown(Html::THtmlPanel *APanel, const QString &AId)
    {
        // The panel is refreshed first, so that visibility is judged with the latest changes
        // applied.
        APanel->Refresh();
        return APanel->ElementById(AId).IsShown();
    }

    Rtl::TFormatSettings FSavedFormat;
    std::unique_ptr<TDMM> FDMM;
    // Declared after FDMM, so it is also destroyed before it if TearDown has not already released
    // both.
    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
};

TEST_F(OrderCards, UnsavedOrder_StarsWithItsPicturesOnTheOrderCardAndTheIdOnTheItemCard)
{
    // A negative id marks an order that is not saved yet. The order card hides it behind stars,
    // while the item card shows the raw -5. Both flags are set, so both pictures carry a title.
    Order(-5, {{"BLOCK_RECALC_FL", true}, {"POSTPAY_FL", true}, {"MANAGER_ID", 5}});
    Item(-6, -5, 1);
    Comp(-7, -6, {{"WORK_TYPE_ID", 1}, {"COLOR_ID", 4}, {"MATERIAL_ID", 100}});
    FFrame->UpdateOrderItemsAndCard();
    // Comes after the list has been built and before the item card is drawn, because the card
    // shows the current item and component.
    Select(-6, -7);
    FFrame->UpdateItemCard();

    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("hteORDER_NUM")),
              u"****** [svg_vil_32_32/121 \"Заказ заблокирован на изменения\"] [svg_vil_32_32/119 \"Постоплата\"]");
    EXPECT_EQ(Fragment(FFrame->paITEM_CARD(), QStringLiteral("hteORDER_NUM")),
              u"-5 [svg_vil_32_32/121 \"Заказ заблокирован на изменения\"] [svg_vil_32_32/119 \"Постоплата\"]");
    EXPECT_EQ(Fragment(FFrame->paITEM_CARD(), QStringLiteral("manager_name")), u"Петров");
    EXPECT_EQ(Items()->Count(), 1);
    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("sel_item_-6")), u"1500,00 ₽Визитки: 100 шт. [svg_vil_16_16/77]");
}

TEST_F(OrderCards, SavedOrder_NumberWithTheOpenPictures)
{
    // Neither flag is set here, so the pictures are 120 and 118, without titles, in place of the
    // titled 121 and 119.
    Order(1234);
    FFrame->UpdateOrderItemsAndCard();
    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("hteORDER_NUM")),
              u"1234 [svg_vil_32_32/120] [svg_vil_32_32/118]");
}

TEST_F(OrderCards, OrderCard_MoneyLookupsAndTheCustomerCopyButtons)
{
    Order(1, {{"CUSTOMER_ID", 3}, {"CONTACT_ID", 4}, {"OUR_COMPANY_ID", 1}});
    FFrame->UpdateOrderItemsAndCard();
    Html::THtmlPanel *card = FFrame->paORDER_CARD();
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_order_total")), u"1 234,50 ₽");
    // The first sum is the one shown without a currency sign; the retail, payment and balance sums
    // have it.
    EXPECT_EQ(Fragment(card, QStringLiteral("first_order_total")), u"800,00");
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_payment_sum")), u"1 000,00 ₽");
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_balance_sum")), u"234,50 ₽");
    EXPECT_EQ(Fragment(card, QStringLiteral("order_status")), u"Расчет");
    EXPECT_EQ(Fragment(card, QStringLiteral("order_delivery_1")), u"Самовывоз");
    EXPECT_EQ(Fragment(card, QStringLiteral("order_payment_sum_title")), u"Оплата [Наличные]:");
    // The literal tag in the text shows that the name was escaped on its way into the document.
    // The picture after it belongs to the customer's copy button.
    EXPECT_EQ(Fragment(card, QStringLiteral("order_client")), u"Заказчик: <b>Рога & Копыта</b> [103]");
    EXPECT_TRUE(card->ElementById(QStringLiteral("hteCopyCustomer")));
    EXPECT_EQ(Fragment(card, QStringLiteral("order_contact")), u"Контакт: Иван [103]");
    EXPECT_EQ(Fragment(card, QStringLiteral("order_our_org")), u"Типография");
    EXPECT_EQ(Fragment(FFrame->paITEM_CARD(), QStringLiteral("order_our_bank")), u"Банк");
    EXPECT_EQ(FFrame->CurCustomer, u"<b>Рога & Копыта</b>");
    // The order has no discount or mark-up type, so the whole row is hidden. An unknown type is
    // different: the next but one test expects its row visible and empty.
    EXPECT_FALSE(Shown(card, QStringLiteral("discount_info_title")));
}

TEST_F(OrderCards, OrderCard_MailNotificationPictures)
{
    const struct {
        qint64 Code;
        const char *Picture;
    } cases[] = {{-1, "115"}, {0, "116"}, {3, "117"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Code);
        // Each pass adds an order with id 1 again; without clearing, the list would hold several
        // rows with the same id.
        FFrame->kvtWO_ORDERS()->Clear();
        Order(1, {{"MAIL_NOTIF_ST_7_ERRCODE", c.Code}});
        FFrame->UpdateOrderItemsAndCard();
        EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("mail_notif_st_7_errcode")),
                  QStringLiteral("Производство: [") + QString::fromLatin1(c.Picture) + u']');
    }
    // The box shows in the journal only; the add button elsewhere.
    EXPECT_TRUE(Shown(FFrame->paORDER_CARD(), QStringLiteral("mail_notifications")));
    EXPECT_FALSE(Shown(FFrame->paORDER_CARD(), QStringLiteral("hteNEW_ITEM")));
    // Setting the level alone changes nothing on the card, so the update has to run again before
    // the visibility is read.
    FFrame->SetNavLevel(-1);
    FFrame->UpdateOrderItemsAndCard();
    EXPECT_FALSE(Shown(FFrame->paORDER_CARD(), QStringLiteral("mail_notifications")));
    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("hteNEW_ITEM")), u"✓ Завершить подбор");
}

TEST_F(OrderCards, OrderCard_DiscountOrMarkUpAndItsColours)
{
    // First is the order's FIRST_SUM, compared with a RETAIL_SUM of 1200 that is the same in every
    // case. Only 1500 exceeds it, and only that case expects the red background; the two cases
    // with 800 expect the grey one.
    const struct {
        const char *Name;
        int Type;
        double First;
        const char *Text;
        const char *Background;
    } cases[] = {
        {"mark-up, cost above price", 2, 1500, "Наценка на заказ: 150,00 ₽", "#ffa5a5"},
        {"discount", 1, 800, "Скидка на заказ: 150,00 ₽", "#eee"},
        {"other type: shown empty", 3, 800, "", "#eee"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        FFrame->kvtWO_ORDERS()->Clear();
        Order(1, {{"ORD_DISC_MARKUP_TYPE_ID", c.Type}, {"ORD_DISC_MARKUP_REAL", 150.0}, {"FIRST_SUM", c.First},
                  {"RETAIL_SUM", 1200.0}});
        FFrame->UpdateOrderItemsAndCard();
        Html::THtmlPanel *card = FFrame->paORDER_CARD();
        EXPECT_EQ(Fragment(card, QStringLiteral("discount_info_title")), QString::fromUtf8(c.Text));
        EXPECT_TRUE(Shown(card, QStringLiteral("discount_info_title")));
        EXPECT_TRUE(card->ElementById(QStringLiteral("discount_info_title")).Style().contains(QLatin1String(c.Background)));
    }
}

TEST_F(OrderCards, ItemList_EntriesWithTheirComponentLines)
{
    Order(1);
    // The items are added against their order: item 10 has index 2 and item 11 index 1, so the
    // list must sort by INTERNAL_INDEX. The custom quantity flag makes 250 replace the default
    // 100.
    Item(10, 1, 2, {{"NAME", "<b>Рога & Копыта</b>"}, {"QUANTITY_CUSTOM_FL", true}, {"QUANTITY_CUSTOM", 250},
                    {"BAD_QUALITY_FL", true}, {"COMMENT", "срочно"}});
    // No layout has the id 99, so this item's format has to come out as an empty text.
    Item(11, 1, 1, {{"FORMAT_ID", 99}});
    Item(12, 2, 1); // another order's item
    // A line's element id is built from the component's id and its INTERNAL_INDEX, here
    // compinfo_20_1. Customer material replaces the directory name, so no MATERIAL_ID is needed.
    Comp(20, 10, {{"WORK_TYPE_ID", 2}, {"IMPOS_PAGE_CNT", 8}, {"COLOR_ID", 4}, {"MATERIAL_CONTRA_FL", true},
                  {"NAME", "Блок"}});
    // Colour -1 and no material at all: the line has to say that both are unset instead of leaving
    // gaps.
    Comp(21, 10, {{"INTERNAL_INDEX", 2}, {"WORK_TYPE_ID", 1}, {"COLOR_ID", -1}});
    // An inactive component gets no line in the list, though the item card can still show one.
    Comp(22, 10, {{"INTERNAL_INDEX", 3}, {"WORK_TYPE_ID", 1}, {"ACTIVE_FL", false}});
    // The work type decides what follows the name: 12 takes the subcontractor's comment, 11 adds
    // the sales quantity to the material, and 8 names only the material the work is done on.
    Comp(23, 11, {{"WORK_TYPE_ID", 12}, {"NAME", "Субподряд"}, {"SUBCO_COMMENT", "<i>ООО \"Пресс\"</i>"}});
    Comp(24, 11, {{"INTERNAL_INDEX", 2}, {"WORK_TYPE_ID", 11}, {"MATERIAL_ID", 100}, {"NAME", "Товар"},
                  {"SALES_QUANTITY", 2.5}});
    Comp(25, 11, {{"INTERNAL_INDEX", 3}, {"WORK_TYPE_ID", 8}, {"MATERIAL_ID", 100}, {"NAME", "Ламинат"}});
    FFrame->UpdateOrderItemsAndCard();

    Html::THtmlListView *items = Items();
    // Item 12 belongs to order 2 and must not be counted.
    ASSERT_EQ(items->Count(), 2);
    EXPECT_EQ(items->EntryId(0), u"item_11");
    EXPECT_EQ(items->EntryId(1), u"item_10");
    EXPECT_EQ(Fragment(items, QStringLiteral("compinfo_20_1")), u"• Блок (8 полос): 4+4, Материал заказчика");
    EXPECT_EQ(Fragment(items, QStringLiteral("compinfo_21_2")), u"• Печать: Цветность н\\д, Материал не выбран");
    EXPECT_EQ(Fragment(items, QStringLiteral("compinfo_22_3")), u"<missing>");
    EXPECT_EQ(Fragment(items, QStringLiteral("compinfo_23_1")), u"• Субподряд: <i>ООО \"Пресс\"</i>");
    EXPECT_EQ(Fragment(items, QStringLiteral("compinfo_24_2")), u"• Товар: Мелованная 130, 2,5 шт.");
    EXPECT_EQ(Fragment(items, QStringLiteral("compinfo_25_3")), u"• Ламинат: на \"Мелованная 130\"");
    EXPECT_EQ(Fragment(items, QStringLiteral("itemname_10")), u"<b>Рога & Копыта</b>, 250 шт. (брак) [svg_vil_20_20/]");
    EXPECT_TRUE(items->ElementById(QStringLiteral("itemname_10")).HasClass(QStringLiteral("bad")));
    EXPECT_TRUE(items->ElementById(QStringLiteral("itemname_11")).HasClass(QStringLiteral("good")));
    EXPECT_EQ(Fragment(items, QStringLiteral("formatspan_10")), u"A4");
    EXPECT_EQ(Fragment(items, QStringLiteral("formatspan_11")), u"");
    EXPECT_EQ(Fragment(items, QStringLiteral("int_item_index_2")), u"2");
    // The red marks became coloured spans.
    EXPECT_TRUE(items->ElementById(QStringLiteral("compinfo_21_2")).SelectOne(QStringLiteral("span")).Style().contains(u"#ff6868"));
    // One cost row per item of the order, in item order.
    QStringList rows;
    // Reads the row ids in document order, so the comparison checks both their number and their
    // sequence.
    for (const Html::THtmlElement &row : FFrame->paORDER_CARD()->SelectAll(QStringLiteral(".item-row")))
        rows << row.Id();
    EXPECT_EQ(rows, (QStringList{u"sel_item_11"_qs, u"sel_item_10"_qs}));
    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("quantspan_10")), u"<b>Рога & Копыта</b>: 250 шт.");
}

TEST_F(OrderCards, ItemList_NoItemsNoEntriesNoRows)
{
    Order(1);
    FFrame->UpdateOrderItemsAndCard();
    EXPECT_EQ(Items()->Count(), 0);
    EXPECT_TRUE(FFrame->paORDER_CARD()->SelectAll(QStringLiteral(".item-row")).isEmpty());
    EXPECT_EQ(FFrame->kvtVIRT_HT_LIST_ITEMS()->Count(), 0);
    EXPECT_EQ(FFrame->SelectedItemCount(), 0);
    // The total comes from the order's own record, not from adding up the items, so it is there
    // even for an empty list.
    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("ret_order_total")), u"1 234,50 ₽");
}

TEST_F(OrderCards, ItemList_NothingWithoutAnOrder)
{
    // No order has been added or selected. Each update has to cope with that by itself, and the
    // order card must stay without its number element.
    FFrame->UpdateOrderItemsAndCard();
    FFrame->UpdateOrderCard();
    FFrame->UpdateItemCard();
    FFrame->UpdateOrderParams();
    EXPECT_EQ(Fragment(FFrame->paORDER_CARD(), QStringLiteral("hteORDER_NUM")), u"<missing>");
}

TEST_F(OrderCards, ItemList_FocusFollowsTheItemAcrossRebuilds)
{
    Order(1);
    Item(10, 1, 1);
    Item(11, 1, 2);
    FFrame->UpdateOrderItemsAndCard();
    // Focusing an entry runs the frame's own handler, which makes the item current, moves the
    // navigator and sets the current component back to 0.
    Items()->FocusById(QStringLiteral("item_11"));
    EXPECT_EQ(FFrame->CurItemID(), 11);
    EXPECT_EQ(FFrame->CurCompID(), 0);
    // The menus' selected items: the focused entry.
    EXPECT_EQ(FFrame->SelectedItemCount(), 1);
    EXPECT_EQ(FFrame->dnavWO_PROD()->CurrentRecord()->GetInt64(QStringLiteral("ID")), 11);

    // No component 30 exists; the number is only a marker. A handler that took the restored focus
    // for a change of item would reset it to 0.
    FFrame->SetCurCompID(30);
    // Index 0 puts the new item in front, so item 11 moves from position 1 to 2. The focus has to
    // follow the id and not the position.
    Item(9, 1, 0);
    FFrame->UpdateOrderItemsAndCard();
    ASSERT_EQ(Items()->Count(), 3);
    EXPECT_EQ(Items()->FocusedId(), u"item_11");
    EXPECT_EQ(Items()->FocusedIndex(), 2);
    // Refocusing the same entry is no change of the current item.
    EXPECT_EQ(FFrame->CurCompID(), 30);
}

TEST_F(OrderCards, ItemList_DoubleClickOnAnEmptyListOnlySetsTheLevel)
{
    Order(1);
    FFrame->UpdateOrderItemsAndCard();
    // Remembers the text before the double click, since the check is that the card was not
    // redrawn.
    const QString before = Fragment(FFrame->paITEM_CARD(), QStringLiteral("item_name"));
    FFrame->hlvORD_ITEMSDblClick(Items());
    EXPECT_EQ(FFrame->NavLevel(), 2);
    EXPECT_EQ(Fragment(FFrame->paITEM_CARD(), QStringLiteral("item_name")), before);
    // The zeros are what the card holds before it is first filled; an update would have put the
    // order's number there.
    EXPECT_EQ(Fragment(FFrame->paITEM_CARD(), QStringLiteral("hteORDER_NUM")), u"000000");
}

TEST_F(OrderCards, ItemCard_PricesLayoutAndMaterialOfTheCurrentComponent)
{
    Order(1, {{"DATI_MODIFIED", Rtl::TDateTime::FromQDateTime(QDateTime(QDate(2026, 5, 10), QTime(14, 30)))}});
    // The prices are worked out from these: 1500 in full, 500 of it for design, which leaves 1000.
    // On the card ret_total_cost shows the 1000, and ret_total_cost_excl_des shows the 500. The
    // price type 2 gives the unit price its "manual" class.
    Item(10, 1, 1, {{"RET_ITEM_PRICE", 15.0}, {"PRICE_TYPE_ID", 2},
                    {"IS_EXISTS_DESIGN_FL", true}, {"RET_TOTAL_COST_DES", 500.0}});
    // The component is inactive but selected, so the card still shows it in full, with a red
    // information block and the "nonactive" class on its print cost.
    Comp(20, 10, {{"WORK_TYPE_ID", 2}, {"DEVICE_ID", 1}, {"COMP_TYPE_ID", 1}, {"IMPOS_PAGE_CNT", 8},
                  {"IMPOS_ID", 1}, {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}, {"MATERIAL_CONTRA_FL", true},
                  {"NAME", "Блок"}, {"COMP_INFO_HORCNT", 2}, {"COMP_INFO_VERCNT", 0},
                  {"COMP_INFO_MPAGE_1", 2.0}, {"COMP_INFO_MPAGE_3", 4.0}, {"RET_PRINT_COST", 1234.5},
                  {"ACTIVE_FL", false}});
    // Added with the higher id first. The card lists "Проверка" (30) before "Макет" (31), so the
    // works follow their ids and not the order of adding.
    AddRow(FFrame->kvtWO_PROD_COMP_PREPR(), {{"ID", 31}, {"PARENT_ID", 20}, {"ADDWORK_ID", 201}});
    AddRow(FFrame->kvtWO_PROD_COMP_PREPR(), {{"ID", 30}, {"PARENT_ID", 20}, {"ADDWORK_ID", 202}});
    FFrame->UpdateOrderItemsAndCard();
    Select(10, 20);
    FFrame->UpdateItemCard();

    Html::THtmlPanel *card = FFrame->paITEM_CARD();
    EXPECT_EQ(Fragment(card, QStringLiteral("item_name")), u"Визитки, 100 шт....");
    EXPECT_EQ(Fragment(card, QStringLiteral("item_format")), u"A4");
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_total_cost_full")), u"1 500,00 ₽");
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_total_cost")), u"1 000,00 ₽");
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_total_cost_excl_des")), u"500,00 ₽");
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_item_price_title")), u"Цена за 1 шт. без дизайна:");
    EXPECT_TRUE(card->ElementById(QStringLiteral("ret_item_price")).HasClass(QStringLiteral("manual")));
    EXPECT_FALSE(Shown(card, QStringLiteral("first_item_price")));
    EXPECT_EQ(Fragment(card, QStringLiteral("layout_title")), u"Раскладка многополосная:");
    // Only the start and the end are fixed; the imposition's own wording between them is left
    // open.
    EXPECT_TRUE(Fragment(card, QStringLiteral("comp_layout_info")).startsWith(u"› Формат устр-ва: SRA3, спуск "));
    EXPECT_TRUE(Fragment(card, QStringLiteral("comp_layout_info")).endsWith(u", 8 полос"));
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_info_4_m")), u"Материал заказчика");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_print_info")), u"› Xerox, 4+4");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_prepr_info")), u"› Проверка, Макет");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_postp_info")), u"");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_info_1")), u"2 x 0");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_info_title_2")), u"Тетрадей на изделие: 2,00 шт.");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_info_title_3")), u"Печатных листов на изделие: 4,00 шт.");
    EXPECT_EQ(Fragment(card, QStringLiteral("comp_info_5")), u"10.05.2026 14:30");
    EXPECT_TRUE(card->ElementById(QStringLiteral("info_div")).Style().contains(u"#ffa5a5"));
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_print_cost")), u"1 234,50 ₽");
    EXPECT_TRUE(card->ElementById(QStringLiteral("ret_print_cost")).HasClass(QStringLiteral("nonactive")));
    EXPECT_EQ(Fragment(card, QStringLiteral("ret_print_title")), u"Печать:");
    // The list entry of the item follows the card.
    EXPECT_EQ(Fragment(FFrame->hlvORD_ITEMS(), QStringLiteral("formatspan_10")), u"A4");
    // The order card uses the same element id for a different text, "name: quantity", so the panel
    // passed to Fragment matters.
    EXPECT_EQ(Fragment(FFrame->hlvORD_ITEMS(), QStringLiteral("quantspan_10")), u", 100 шт.");
}

TEST_F(OrderCards, ItemCard_BlocksByComponentType)
{
    Order(1);
    Item(10, 1, 1);
    // The four flags are the expected visibility of the print block, the line inside it, the
    // material block and the information block. Type 6 shows that the block can be visible while
    // its line is hidden.
    const struct {
        int Type;
        int Device;
        bool Print, PrintLine, Material, Info;
        const char *PrintTitle;
        const char *MaterialTitle;
    } cases[] = {
        {6, 1, true, false, false, false, "Субподрядные работы:", "Материал:"},
        {7, 17, true, true, true, true, "Резка:", "Материал:"},
        {8, 1, true, true, true, false, "Вырубка:", "Материал:"},
        {10, 1, true, true, true, true, "Ламинирование:", "Материал:"},
        {1, 1, true, true, true, true, "Печать:", "Материал:"},
        // Titles not named for a type stay as the last component left them.
        {5, 1, false, false, true, false, "Печать:", "Товар\\Материал:"},
    };
    // Every pass adds another component to item 10, with ids from 21 to 26, and selects the
    // newest. One card serves all the cases, so their order matters: type 5 expects "Печать:" only
    // because type 1 ran just before it.
    qint64 id = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Type);
        Comp(++id, 10, {{"COMP_TYPE_ID", c.Type}, {"DEVICE_ID", c.Device}, {"WORK_TYPE_ID", 1}});
        FFrame->UpdateOrderItemsAndCard();
        // The list is rebuilt before the new component is selected, and the card is drawn last,
        // from that selection.
        Select(10, id);
        FFrame->UpdateItemCard();
        Html::THtmlPanel *card = FFrame->paITEM_CARD();
        EXPECT_EQ(Shown(card, QStringLiteral("full_print_block")), c.Print);
        EXPECT_EQ(Shown(card, QStringLiteral("comp_print_info")), c.PrintLine);
        EXPECT_EQ(Shown(card, QStringLiteral("full_mat_block")), c.Material);
        EXPECT_EQ(Shown(card, QStringLiteral("info_div")), c.Info);
        EXPECT_EQ(Fragment(card, QStringLiteral("ret_print_title")), QString::fromUtf8(c.PrintTitle));
        EXPECT_EQ(Fragment(card, QStringLiteral("ret_mat_title")), QString::fromUtf8(c.MaterialTitle));
        // The order was never calculated.
        EXPECT_EQ(Fragment(card, QStringLiteral("comp_info_5")), QString());
    }
}

TEST_F(OrderCards, StatusStrip_DraftsAndOrders)
{
    // Draft says which of the two strips should be visible; exactly one of them is expected each
    // time. For status 11 the order strip is shown with nothing marked.
    const struct {
        int Status;
        bool Draft;
        const char *Checked;
    } cases[] = {{3, true, "Расчет"}, {10, false, "Выдан"}, {2, true, "Новая"}, {11, false, ""}};
    TkvtDataRecord *order = Order(1);
    Html::THtmlPanel *params = FFrame->paORD_PARAMS();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Status);
        // Changes the status on the record the grid already holds, so UpdateOrderParams alone has
        // to pick it up, without reloading the list.
        order->LoadField(QStringLiteral("STATUS_ID"), c.Status);
        FFrame->UpdateOrderParams();
        EXPECT_EQ(Shown(params, QStringLiteral("hteDRAFT_STATUSES")), c.Draft);
        EXPECT_EQ(Shown(params, QStringLiteral("hteORD_STATUSES")), !c.Draft);
        QStringList checked;
        // Searches both strips, the hidden one included. The statuses alternate between the
        // strips, so a mark left from the previous pass would show up: status 10 would then give
        // "Расчет,Выдан" instead of "Выдан".
        for (const Html::THtmlElement &e : params->SelectAll(QStringLiteral(".checked")))
            checked << e.Text();
        EXPECT_EQ(checked.join(u','), QString::fromUtf8(c.Checked));
    }
}

} // namespace
