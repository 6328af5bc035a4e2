// The order tab's cards: the item list with its component lines, the order card, the item card
// and the status strip, each rebuilt once however many changes asked for it.

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDER.Cards_p.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.XmlNode.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QEvent>
#include <QMetaObject>

#include <utility>

namespace {

using namespace Qt::StringLiterals;

// Item list entry: the frame's definition of hlvORD_ITEMS.
const QString kItemTemplate =
    u"<div class=\"item\" id=\"item_{{ID}}\">"
    "<span class=\"item-index\" id=\"int_item_index_{{INTERNAL_INDEX}}\">{{INTERNAL_INDEX}}</span>"
    "<span class=\"progress\" id=\"progress_{{ID}}\">{{COMPLETION_PERCENTAGE}}</span>"
    "<img class=\"item-icon\" src=\"svg_vil_2_100_100/{{ICON_ID}}\"/>"
    "<h3 class=\"{{ITEM_QUAL_CLASS}}\" id=\"itemname_{{ID}}\"><img class=\"urgency\" src=\"svg_vil_20_20/{{URGENCY_ID}}\"/>"
    "{{NAME}}<span id=\"quantspan_{{ID}}\">, {{QUANTITY}} шт.</span></h3>"
    "<div class=\"format\">Формат\\Размер: <span id=\"formatspan_{{ID}}\">{{FORMAT}}</span></div>"
    "{{{HT_PROD_COMP}}}"
    "<div class=\"comment\">{{COMMENT}}</div>"
    "</div>"_s;

// The good and bad classes are the values FillItemListRows puts into ITEM_QUAL_CLASS. The percent
// sign after the progress figure and the defect mark after a bad item's name come from the style
// sheet, so the row data holds just the number and the name.
const QString kItemListCss =
    u"body{margin:0;font-family:'Fira Sans';font-size:13px;color:#423026;background:#ffffff}"
    ".item{position:relative;padding:6px 10px 6px 92px;border-bottom:1px solid #e4e8ee;cursor:pointer}"
    ".item.focused{background:#e0e8ff}"
    ".item-index{position:absolute;left:6px;top:6px;width:30px;text-align:center;font-weight:bold;color:#808080}"
    ".progress{position:absolute;left:6px;top:24px;width:30px;text-align:center;font-size:11px;color:#808080}"
    ".progress:after{content:\" %\"}"
    ".item-icon{position:absolute;left:42px;top:6px;width:40px;height:40px}"
    "h3{margin:0 0 2px 0;font-size:14px}"
    "h3.good{color:black}"
    "h3.bad{color:red}"
    "h3.bad:after{content:\" (брак)\"}"
    ".urgency{width:20px;height:20px;vertical-align:middle;margin-right:4px}"
    ".format{color:#606060}"
    "h4{margin:1px 0;font-size:12px;font-weight:normal}"
    ".comment{color:#808080;font-style:italic}"_s;

// The order card; "%1" is the add button's caption.
const QString kOrderCardTemplate =
    u"<div class=\"ac-container\" id=\"maincontainer\">"
    "<div class=\"org\"><div id=\"order_our_org\"></div><div id=\"order_our_bank\" class=\"gray\"></div>"
    "<div class=\"spacefill\"><span class=\"gray\">Менеджер:</span> <span id=\"manager_name\"></span></div></div>"
    "<div class=\"num-line\"><span class=\"order-num\" id=\"hteORDER_NUM\">000000</span>"
    "<div class=\"button\" id=\"hteSHOW_ORDER_DETAILS\">...</div></div>"
    "<div id=\"mail_notifications\" class=\"box\">"
    "<div class=\"spacefill\" id=\"mail_notif_st_6_errcode\">Оплата: <img id=\"mail_notif_st_6_icon\" src=\"115\"/></div>"
    "<div class=\"spacefill\" id=\"mail_notif_st_7_errcode\">Производство: <img id=\"mail_notif_st_7_icon\" src=\"115\"/></div>"
    "<div class=\"spacefill\" id=\"mail_notif_st_8_errcode\">Выполнен: <img id=\"mail_notif_st_8_icon\" src=\"115\"/></div>"
    "<div class=\"spacefill\" id=\"mail_notif_st_9_errcode\">Доставка: <img id=\"mail_notif_st_9_icon\" src=\"115\"/></div>"
    "<div class=\"spacefill\" id=\"mail_notif_st_10_errcode\">Выдан: <img id=\"mail_notif_st_10_icon\" src=\"115\"/></div>"
    "</div>"
    "<div class=\"button new-item\" id=\"hteNEW_ITEM\" style=\"display:none\">%1</div>"
    "<div class=\"status\" id=\"order_status\">Статус</div>"
    "<div class=\"delivery\"><span id=\"order_delivery_1\">[Доставка]</span> <span id=\"order_delivery_2\"></span></div>"
    "<div class=\"person\" id=\"order_client\">Заказчик: – ГОСТЬ – "
    "<div class=\"stop\" id=\"hteCopyCustomer\"><img src=\"103\"/></div></div>"
    "<div class=\"person\" id=\"order_contact\">Контакт: – ГОСТЬ – "
    "<div class=\"stop\" id=\"hteCopyContact\"><img src=\"103\"/></div></div>"
    "<div class=\"spacefill total\"><span id=\"ret_order_total_title\">ВСЕГО (Р):</span> "
    "<span id=\"ret_order_total\">0,00 ₽</span> <span class=\"gray\" id=\"first_order_total\">0,00 ₽</span></div>"
    "<div class=\"spacefill\"><span id=\"order_payment_sum_title\">Оплата [Безнал]:</span> "
    "<span id=\"ret_payment_sum\">0,00 ₽</span> <span class=\"gray\" id=\"first_payment_sum\"></span></div>"
    "<div class=\"spacefill\"><span id=\"order_balance_sum_title\">Остаток:</span> "
    "<span id=\"ret_balance_sum\">0,00 ₽</span> <span class=\"gray\" id=\"first_balance_sum\"></span></div>"
    "<div class=\"discount\" id=\"discount_info_title\">Скидка на заказ: <span id=\"discount_info_val\">100 руб.</span></div>"
    "</div>"_s;

// The item card: the frame's definition of paITEM_CARD.
const QString kItemCardHtml =
    u"<div class=\"ac-container\" id=\"maincontainer\">"
    "<div class=\"org\"><div id=\"order_our_org\"></div><div id=\"order_our_bank\" class=\"gray\"></div>"
    "<div class=\"spacefill\"><span class=\"gray\">Менеджер:</span> <span id=\"manager_name\"></span></div></div>"
    "<div class=\"num-line\"><span class=\"order-num\" id=\"hteORDER_NUM\">000000</span>"
    "<div class=\"button\" id=\"hteSHOW_ORDER_DETAILS\">...</div></div>"
    "<div class=\"button new-item\" id=\"hteNEW_ITEM\">+ Изделие | Услуга | Товар</div>"
    "<div class=\"item-name\" id=\"item_name\"><span id=\"item_quant\"></span>"
    "<div class=\"button\" id=\"hteSHOW_ITEM_DETAILS\">...</div></div>"
    "<div class=\"spacefill\"><span class=\"gray\">Формат:</span> <span id=\"item_format\"></span></div>"
    "<div class=\"spacefill total\" id=\"ret_total_cost_full_title\">Стоимость ИТОГОВАЯ: "
    "<span id=\"ret_total_cost_full\"></span> <span class=\"gray\" id=\"first_total_cost_full\"></span></div>"
    "<div class=\"spacefill\" id=\"ret_total_cost_title\">Стоимость без дизайна: <span id=\"ret_total_cost\"></span></div>"
    "<div class=\"spacefill\"><span id=\"ret_item_price_title\">Цена за 1 шт.:</span> "
    "<span id=\"ret_item_price\"></span> <span class=\"gray\" id=\"first_item_price\"></span></div>"
    "<div class=\"spacefill\" id=\"ret_total_cost_excl_des_title\">Дизайн: <span id=\"ret_total_cost_excl_des\"></span></div>"
    "<div class=\"discount\" id=\"discount_info_title\">Скидка на изделие: <span id=\"discount_info_val\"></span></div>"
    "<div id=\"components\">"
    "<div class=\"comp-name\"><span id=\"comp_name\"></span><div class=\"button\" id=\"hteSHOW_COMP_DETAILS\">...</div></div>"
    "<div class=\"spacefill\"><span id=\"layout_title\"></span> <span id=\"comp_layout_info\"></span></div>"
    "<div class=\"box\" id=\"info_div\">"
    "<div id=\"comp_info_title_1\">Колонок и Рядов: <span style=\"color: black\" id=\"comp_info_1\"></span></div>"
    "<div id=\"comp_info_title_2\"><span id=\"comp_info_2\"></span></div>"
    "<div id=\"comp_info_title_3\"><span id=\"comp_info_3\"></span></div>"
    "<div id=\"comp_info_4_m\"></div>"
    "<div>Расчет: <span style=\"color: black\" id=\"comp_info_5\"></span></div>"
    "</div>"
    "<div id=\"full_print_block\"><div class=\"spacefill\"><span id=\"ret_print_title\">Печать:</span> "
    "<span id=\"ret_print_cost\"></span> <span class=\"gray\" id=\"first_print_cost\"></span></div>"
    "<div class=\"info\" id=\"comp_print_info\"></div></div>"
    "<div id=\"full_mat_block\"><div class=\"spacefill\"><span id=\"ret_mat_title\">Материал:</span> "
    "<span id=\"ret_mat_cost\"></span> <span class=\"gray\" id=\"first_mat_cost\"></span></div>"
    "<div class=\"info\" id=\"comp_material_info\"></div></div>"
    "<div id=\"full_prepress_block\"><div class=\"spacefill\"><span>Препресс:</span> "
    "<span id=\"ret_prepr_cost\"></span> <span class=\"gray\" id=\"first_prepr_cost\"></span></div>"
    "<div class=\"info\" id=\"comp_prepr_info\"></div></div>"
    "<div id=\"full_postpress_block\"><div class=\"spacefill\"><span>Постпресс:</span> "
    "<span id=\"ret_postp_cost\"></span> <span class=\"gray\" id=\"first_postp_cost\"></span></div>"
    "<div class=\"info\" id=\"comp_postp_info\"></div></div>"
    "</div></div>"_s;

// One sheet serves both the order card and the item card. The nonactive and manual classes are
// switched at run time by UpdateItemCard, and manual is also written into the order card's item
// rows by FillItemListRows, so renaming either means changing the code too.
const QString kCardCss =
    u"body{margin:0;font-family:'Fira Sans';font-size:13px;color:#423026;background:#ffffff}"
    ".ac-container{padding:10px}"
    ".org{margin-bottom:6px}"
    ".gray{color:gray}"
    ".num-line{margin:6px 0;font-size:22px;font-weight:bold}"
    ".num-line img{width:32px;height:32px;vertical-align:middle;margin-left:4px}"
    ".button{display:inline-block;padding:1px 8px;margin-left:6px;border:1px solid #c8d0dc;border-radius:4px;"
    "background:#f4f6f9;cursor:pointer;font-size:13px;font-weight:normal}"
    ".new-item{display:block;margin:6px 0;text-align:center;background:#6495ed;color:#ffffff}"
    ".box{background:#eee;color:gray;border-radius:4px;padding:4px 8px;margin:6px 0}"
    ".status{font-weight:bold;margin:4px 0}"
    ".stop{display:inline-block;cursor:pointer;vertical-align:middle}"
    ".spacefill{margin:2px 0}"
    ".total{font-weight:bold}"
    ".discount{border-radius:4px;padding:2px 6px;margin:4px 0}"
    ".item-row{border-top:1px solid #e4e8ee;padding-top:2px}"
    ".item-row img{vertical-align:middle;cursor:pointer}"
    ".item-row a{color:#1f5fbf;cursor:pointer}"
    ".middle{font-weight:bold;margin:0 6px}"
    ".manual{color:#c06000}"
    ".nonactive{color:#b0b0b0;text-decoration:line-through}"
    ".item-name{font-weight:bold;font-size:15px;margin:6px 0}"
    ".comp-name{font-weight:bold;margin-top:8px;border-bottom:2px solid #6495ed}"
    ".info{color:gray;font-size:12px}"_s;

// The order parameter panel: status strips and the lock and post-pay boxes.
const QString kOrdParamsHtml =
    u"<div class=\"title\">Статус</div>"
    "<div class=\"strip\" id=\"hteDRAFT_STATUSES\">"
    "<span class=\"t-menu-name\" id=\"hteDRF_ST_NEW\">Новая</span>"
    "<span class=\"t-menu-name\" id=\"hteDRF_ST_CALC\">Расчет</span>"
    "<span class=\"t-menu-name\" id=\"hteDRF_ST_AGREEM\">Согласование</span>"
    "<span class=\"conv\" id=\"hteDRAFT_CONV\">Конвертировать в заказ ...</span></div>"
    "<div class=\"strip\" id=\"hteORD_STATUSES\">"
    "<span class=\"t-menu-name\" id=\"hteORD_ST_ACCEPTED\">Принят</span>"
    "<span class=\"t-menu-name\" id=\"hteORD_ST_IN_PAYMENT\">Оплата</span>"
    "<span class=\"t-menu-name\" id=\"hteORD_ST_IN_PROGRESS\">Производство</span>"
    "<span class=\"t-menu-name\" id=\"hteORD_ST_DONE\">Выполнен</span>"
    "<span class=\"t-menu-name\" id=\"hteORD_ST_DELIVERY\">Доставка</span>"
    "<span class=\"t-menu-name\" id=\"hteORD_ST_ARCHIVE\">Выдан</span></div>"
    "<div class=\"box\" id=\"hteBLOCK_RECALC\" style=\"display:none\"><label>"
    "<input type=\"checkbox\" id=\"hteBLOCK_RECALC_FL\"/> Блокировать изменения в заказе</label></div>"
    "<div class=\"box\" id=\"htePOSTPAY\" style=\"display:none\"><label>"
    "<input type=\"checkbox\" id=\"htePOSTPAY_FL\"/> Постоплата</label></div>"_s;

// The checked class marks the current status. UpdateOrderParams looks for it by this name when it
// has to take the mark away.
const QString kOrdParamsCss =
    u"body{margin:0;padding:6px 10px;font-family:'Fira Sans';font-size:13px;color:#423026}"
    ".title{font-weight:bold;margin-bottom:4px}"
    ".strip{margin:4px 0}"
    ".t-menu-name,.conv{display:inline-block;padding:4px 10px;margin-right:2px;border:1px solid #c8d0dc;"
    "border-radius:4px;background:#f4f6f9;cursor:pointer}"
    ".t-menu-name.checked{background:#6495ed;color:#ffffff}"
    ".conv{background:#3cb371;color:#ffffff}"
    ".box{margin-top:4px}"_s;

// Status elements by STATUS_ID 2..10; statuses 2 to 4 are drafts.
const char *const kStatusElements[] = {"hteDRF_ST_NEW",         "hteDRF_ST_CALC",  "hteDRF_ST_AGREEM",
                                       "hteORD_ST_ACCEPTED",    "hteORD_ST_IN_PAYMENT", "hteORD_ST_IN_PROGRESS",
                                       "hteORD_ST_DONE",        "hteORD_ST_DELIVERY",   "hteORD_ST_ARCHIVE"};

QString StatusElementId(int AStatusID)
{
    // The table starts at status 2, so the index is the status less 2: status 5 reads entry 3,
    // hteORD_ST_ACCEPTED, and status 10 reads entry 8, the last. Any other status gives an empty
    // string, which UpdateOrderParams takes as nothing to mark.
    return AStatusID >= 2 && AStatusID <= 10 ? QLatin1String(kStatusElements[AStatusID - 2]) : QString();
}

// An unchecked cast: the panel passed in must really be a list view, as FhlvORD_ITEMS is used
// throughout this file.
Html::THtmlListView *ListView(Html::THtmlPanel *APanel) { return static_cast<Html::THtmlListView *>(APanel); }

// A missing handbook or a null id gives an empty string, so callers can pass an unset field
// straight in and test the result with isEmpty.
QString HandbookName(TkvtDataList *AList, const TFieldValue &AID)
{
    return AList && !AID.IsNull() ? AList->Lookup(u"ID"_s, AID, u"NAME"_s).AsString() : QString();
}

// Takes the handbook as a pointer to member, so the check for a missing data module sits here
// once. The null it may return is accepted by HandbookName.
TkvtDataList *Handbook(TkvtDataList *TDMM::*AList) { return DMM ? DMM->*AList : nullptr; }

// Money appends the rouble sign and Plain leaves it off. The cards use Money for the retail
// figures and Plain for the first-price figures printed beside them.
QString Money(double AValue) { return Rtl::Format(u"%.2n"_s, {AValue}) + u" ₽"_s; }

QString Plain(double AValue) { return Rtl::Format(u"%.2n"_s, {AValue}); }

// The run size: QUANTITY_CUSTOM when QUANTITY_CUSTOM_FL, else QUANTITY.
qint64 RunSize(const TkvtDataRecord *AItem)
{
    return AItem->GetBool(u"QUANTITY_CUSTOM_FL"_s) ? AItem->GetInt64(u"QUANTITY_CUSTOM"_s)
                                                    : AItem->GetInt64(u"QUANTITY"_s);
}

// Unit ids count from 1: 1 is sheets, 3 is square metres and 7 is millilitres. An id outside 1 to
// 7 gives no text instead of reading past the table.
QString UnitsText(int AUnitsID)
{
    static const char16_t *const kUnits[] = {u"лст.", u"пог. м.", u"кв. м.", u"кв. см.", u"шт.", u"гр.", u"мл."};
    return AUnitsID >= 1 && AUnitsID <= 7 ? QString::fromUtf16(kUnits[AUnitsID - 1]) : QString();
}

// K: the colour's name, escaped, or the red "unknown" mark for a negative colour id.
QString ColorText(const TkvtDataRecord *AComp)
{
    // The mark for a negative id is markup and the name is already escaped, so the result belongs
    // in SetHtml; SetText would show the tag as text. A null id passes this test and ends as an
    // empty name.
    const TFieldValue color = AComp->GetField(u"COLOR_ID"_s);
    if (!color.IsNull() && color.AsInt64() < 0)
        return u"<c:#ff6868>Цветность н\\д"_s;
    return HtEscape(HandbookName(Handbook(&TDMM::kvtHB_ST_COLORS), color));
}

// M: the material's name, escaped.
QString MaterialText(const TkvtDataRecord *AComp)
{
    return HtEscape(HandbookName(Handbook(&TDMM::kvtHB_STORAGE), AComp->GetField(u"MATERIAL_ID"_s)));
}

// A component's line in the item list; the item card's variant treats work types 8, 15 and 17 as
// any other, counts a sold material by the item's run size and alone writes the sub-contractor's
// comment for work type 12 only.
QString ComponentLineText(const TkvtDataRecord *AComp, bool AItemCard, qint64 ARunSize)
{
    const QString name = HtEscape(AComp->GetStr(u"NAME"_s));
    const QString material = MaterialText(AComp);
    const bool contra = AComp->GetBool(u"MATERIAL_CONTRA_FL"_s);
    // Each ending begins by closing the bold tag that its caller opened before the colour, so the
    // two halves must be changed together. The customer's own material wins over a chosen one, and
    // the red warning appears when there is neither. With a material the line reads: name:
    // <b>colour</b> на <b>"material"</b>.
    const auto ending = [&] {
        if (contra)
            return u"</b>, <b>Материал заказчика</b>"_s;
        if (!material.isEmpty())
            return u"</b> на <b>\""_s + material + u"\"</b>"_s;
        return u"</b>, <b><c:#ff6868>Материал не выбран</b>"_s;
    };
    const int work = AComp->GetInt(u"WORK_TYPE_ID"_s);
    switch (work) {
    // A multi-page component also states its page count, so with IMPOS_PAGE_CNT of 16 the name is
    // followed by "(16 полос)" before the colour and material.
    case 2:
        return name + u" ("_s + QString::number(AComp->GetInt64(u"IMPOS_PAGE_CNT"_s)) + u" полос): <b>"_s +
               ColorText(AComp) + ending();
    case 7:
    case 14:
        return name;
    case 11:
        // With no material name there is nothing to count, so the quantity is left out as well.
        // Otherwise the item card prints the run size handed in, and the list prints the
        // component's own SALES_QUANTITY.
        if (material.isEmpty())
            return name;
        return name + u": "_s + material + u", "_s +
               (AItemCard ? QString::number(ARunSize) : Rtl::FloatToStr(AComp->GetFloat(u"SALES_QUANTITY"_s))) +
               u" шт."_s;
    case 12:
        return name + u": "_s + HtEscape(AComp->GetStr(u"SUBCO_COMMENT"_s));
    default:
        break;
    }
    // These shorter forms belong to the item list. For the item card, types 8, 15 and 17 drop
    // through to the general form with colour and material below.
    if (!AItemCard) {
        if (work == 17)
            return name + u": "_s + HtEscape(AComp->GetStr(u"SUBCO_COMMENT"_s));
        if (work == 8 || work == 15) {
            if (contra)
                return name + u": <b>Материал заказчика</b>"_s;
            if (!material.isEmpty())
                return name + u": на <b>\""_s + material + u"\"</b>"_s;
            return name + u": <b><c:#ff6868>Материал не выбран</b>"_s;
        }
    }
    return name + u": <b>"_s + ColorText(AComp) + ending();
}

// Builds the id that ties a component to its line: component 57 with index 2 gives compinfo_57_2.
// ItemComponentLines writes it and UpdateItemCard searches by it, so both must go through this
// function, and a line is found only while ID and INTERNAL_INDEX are what they were when the list
// was built.
QString ComponentLineId(const TkvtDataRecord *AComp)
{
    return u"compinfo_"_s + QString::number(AComp->GetInt64(u"ID"_s)) + u'_' +
           QString::number(AComp->GetInt64(u"INTERNAL_INDEX"_s));
}

// The number with the lock and post-pay pictures.
QString OrderNumberHtml(const TkvtDataRecord *AOrder, bool AHideUnsaved)
{
    // A negative id belongs to an order not saved yet. With AHideUnsaved set, order -3 shows as
    // ****** while order 1042 shows as 1042.
    const qint64 id = AOrder->GetInt64(u"ID"_s);
    QString html = AHideUnsaved && id < 0 ? u"******"_s : QString::number(id);
    // A picture is written for both states of each flag, so lock and post-pay keep their places
    // beside the number. Just the set state carries a hint text.
    html += AOrder->GetBool(u"BLOCK_RECALC_FL"_s)
                ? u"<img src=\"svg_vil_32_32/121\" title=\"Заказ заблокирован на изменения\"/>"_s
                : u"<img src=\"svg_vil_32_32/120\"/>"_s;
    html += AOrder->GetBool(u"POSTPAY_FL"_s) ? u"<img src=\"svg_vil_32_32/119\" title=\"Постоплата\"/>"_s
                                            : u"<img src=\"svg_vil_32_32/118\"/>"_s;
    return html;
}

// An id that is not in the panel's document is passed over silently. This lets the update methods
// run against a card that is empty or lacks a block.
void Show(Html::THtmlPanel *APanel, const QString &AId, bool AShown)
{
    if (Html::THtmlElement element = APanel->ElementById(AId))
        element.SetVisible(AShown);
}

void SetText(Html::THtmlPanel *APanel, const QString &AId, const QString &AText)
{
    HtSetInnerText(APanel, AId, AText, false);
}

// The text is parsed as markup, so values from records must go through HtEscape before they are
// built into it. Plain values go through SetText instead.
void SetHtml(Html::THtmlPanel *APanel, const QString &AId, const QString &AHtml)
{
    HtSetInnerHTML(APanel, AId, AHtml, false);
}

// Takes the class away as well as adding it. The cards are refilled in place, and a class set for
// one item would otherwise stay on for the next.
void SetClass(Html::THtmlPanel *APanel, const QString &AId, const QString &AClass, bool AOn)
{
    if (Html::THtmlElement element = APanel->ElementById(AId)) {
        if (AOn)
            element.AddClass(AClass);
        else
            element.RemoveClass(AClass);
    }
}

// "%s <span style=\"color: black\">%f ₽</span>" with the title by type (1 discount, 2 mark-up).
QString DiscountHtml(int AType, const QString &ADiscount, const QString &AMarkup, double AValue)
{
    // Any other type gives an empty string, which leaves the element without a caption. For type 1
    // and a value of 150 the discount title is followed by the amount in black; type 2 uses the
    // mark-up title.
    if (AType != 1 && AType != 2)
        return {};
    return Rtl::Format(u"%s <span style=\"color: black\">%f ₽</span>"_s, {AType == 1 ? ADiscount : AMarkup, AValue});
}

// Drawing of a widget is off for the life of the guard.
class TRedrawOff {
public:
    explicit TRedrawOff(QWidget *AControl) : FControl(AControl) { TovrinUtils::SetControlRedraw(FControl, true); }
    ~TRedrawOff() { TovrinUtils::SetControlRedraw(FControl, false); }
    TRedrawOff(const TRedrawOff &) = delete;
    TRedrawOff &operator=(const TRedrawOff &) = delete;

private:
    QWidget *FControl;
};

// A panel lays its document out once, when the guard ends, however many changes it saw.
class TLayoutOnce {
public:
    // BeginUpdate and EndUpdate must pair exactly, so copying is forbidden: a copy would end the
    // update twice. The destructor also runs when an exception leaves the block, and the panel
    // must outlive the guard.
    explicit TLayoutOnce(Html::THtmlPanel *APanel) : FPanel(APanel) { FPanel->BeginUpdate(); }
    ~TLayoutOnce() { FPanel->EndUpdate(); }
    TLayoutOnce(const TLayoutOnce &) = delete;
    TLayoutOnce &operator=(const TLayoutOnce &) = delete;

private:
    Html::THtmlPanel *FPanel;
};

// In the journal the order card shows the grid's selected order, or none: also when a rebuild of
// the grid moves the selection without a focus change (the order deleted, a search, another
// page). The grid repaints after every rebuild; the check runs once after the events of the moment.
class TCardFollowsJournal final : public QObject {
public:
    // The frame is the QObject parent, so it deletes this object and the reference to it stays
    // valid meanwhile. The filter sits on the viewport because that is the widget that gets a
    // scroll area's paint events; the journal grid must therefore exist already.
    explicit TCardFollowsJournal(TFrORDER &AFrame) : QObject(&AFrame), FFrame(AFrame)
    {
        FFrame.vtWO_ORDERS()->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        // The first paint sets FDue and queues one check; further paints find it set and add none.
        // Queuing also keeps the card from being rebuilt inside the grid's paint event. Returning
        // false lets the grid go on to paint itself.
        if (AEvent->type() == QEvent::Paint && !std::exchange(FDue, true))
            QMetaObject::invokeMethod(this, [this] { Follow(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void Follow()
    {
        // Cleared before the work, so a paint caused by the update below can queue another check.
        // That one does nothing if the selection and the current order agree by then.
        FDue = false;
        // At other levels the user is inside an order, and the journal's selection must not
        // replace it.
        if (FFrame.NavLevel() != 0)
            return;
        TkvtDataRecord *selected = FFrame.GetCurrentOrderRecord();
        // No selection counts as id 0, the same value that means no current order. If order 812
        // was on the card and has been deleted with nothing selected after it, 0 differs from 812
        // and the handler is called with null.
        if ((selected ? selected->GetInt64(u"ID"_s) : 0) != FFrame.CurOrderID())
            FFrame.VTAdapterAfterFocusChanged(selected);
    }

    TFrORDER &FFrame;
    bool FDue = false;
};

} // namespace

// Prepares the parts that stay for the life of the frame: templates, styles, picture resolvers and
// handlers. It is meant to run once, since each run creates another TCardFollowsJournal. The
// update methods below then fill in the data.
void TFrORDER::SetupCards()
{
    Html::THtmlListView *items = ListView(FhlvORD_ITEMS);
    items->SetItemTemplate(kItemTemplate);
    items->SetStyleSheet(kItemListCss);
    items->SetImageResolver(OrderPanelPictures(u"svg_vil_16_16"_s));
    items->OnChange = [this](Html::THtmlListView &ASender) { hlvORD_ITEMSChange(&ASender); };
    items->OnDblClick = [this](Html::THtmlListView &ASender) { hlvORD_ITEMSDblClick(&ASender); };
    for (Html::THtmlPanel *card : {FpaORDER_CARD, FpaITEM_CARD}) {
        card->SetStyleSheet(kCardCss);
        card->SetImageResolver(OrderPanelPictures(u"svg_vil_16_16"_s));
    }
    // The item card's document is loaded here and afterwards filled in place by UpdateItemCard.
    // The order card gets no document yet, because UpdateOrderItemsAndCard loads a fresh one
    // together with its item rows.
    FpaITEM_CARD->SetHtml(kItemCardHtml);
    new TCardFollowsJournal(*this);
    FpaORD_PARAMS->SetStyleSheet(kOrdParamsCss);
    FpaORD_PARAMS->SetHtml(kOrdParamsHtml);
    // The selector covers the status captions of both strips, draft and order. The conversion
    // button has the class conv instead, so it takes no part in the selection.
    HtRegisterSelectionScripts(FpaORD_PARAMS, u".t-menu-name"_s);
    // Expects the element's id and then the new state. A call with fewer than two arguments, or
    // with an id that is not in the panel, changes nothing.
    FpaORD_PARAMS->RegisterFunction(u"set_checkbox_value"_s, [](const Html::THtmlCall &ACall) {
        if (ACall.Args.size() >= 2)
            if (Html::THtmlElement box = ACall.Panel.ElementById(ACall.Args.at(0).toString())) {
                box.SetChecked(ACall.Args.at(1).toBool());
                ACall.Panel.Refresh();
            }
        return QVariant();
    });
}

QString TFrORDER::ItemComponentLines(qint64 AItemID) const
{
    // No white space between the lines: it would only add text nodes that lay out to nothing.
    QString lines;
    // Takes the active components of this item in the order of their index. The run size passed is
    // 0 because ComponentLineText reads it just for the item card's variant.
    for (const TkvtDataRecord *comp : kvtWO_PROD_COMP()->FilterAndSort(
             u"ACTIVE_FL = TRUE AND PARENT_ID = "_s + QString::number(AItemID), u"INTERNAL_INDEX ASC"_s))
        lines += u"<h4 id=\""_s + ComponentLineId(comp) + u"\">• "_s + ComponentLineText(comp, false, 0) + u"</h4>"_s;
    return lines;
}

// One pass over the order's items feeds two places: it fills the row list behind the item list and
// returns the markup of the order card's item rows, so both show the same items in the same order.
// It appends without clearing, so the caller empties the row list first.
QString TFrORDER::FillItemListRows()
{
    TkvtDataList *rows = kvtVIRT_HT_LIST_ITEMS();
    TkvtDataList *layouts = Handbook(&TDMM::kvtHB_LAYOUTS);
    QString cardRows;
    const std::vector<TkvtDataRecord *> items =
        kvtWO_PROD()->FilterAndSort(u"PARENT_ID = "_s + QString::number(FCurOrderID), u"INTERNAL_INDEX ASC"_s);
    // The batch must be closed on every way out. The catch block below ends it before passing the
    // exception on, and without that the list would be left in batch mode.
    rows->BeginBatchInsert();
    try {
        for (const TkvtDataRecord *item : items) {
            const qint64 id = item->GetInt64(u"ID"_s);
            const qint64 runSize = RunSize(item);
            TkvtDataRecord *row = rows->AddFast();
            row->LoadField(u"ID"_s, id);
            // These fields go to the row unchanged under their own names, which are also the names
            // the item template uses between its braces.
            for (const char16_t *name : {u"INTERNAL_INDEX", u"COMPLETION_PERCENTAGE", u"NAME", u"ICON_ID", u"COMMENT",
                                         u"URGENCY_ID"}) {
                const QString field = QString::fromUtf16(name);
                row->LoadField(field, item->GetField(field));
            }
            row->LoadField(u"QUANTITY"_s, runSize);
            row->LoadField(u"ITEM_QUAL_CLASS"_s, item->GetBool(u"BAD_QUALITY_FL"_s) ? u"bad"_s : u"good"_s);
            const QString format = HandbookName(layouts, item->GetField(u"FORMAT_ID"_s));
            // A missing format is stored as null and not as an empty string.
            row->LoadField(u"FORMAT"_s, format.isEmpty() ? TFieldValue() : TFieldValue(format));
            // The template takes this field in triple braces, which insert it as raw markup. That
            // is why ComponentLineText escapes names, materials and comments itself.
            row->LoadField(u"HT_PROD_COMP"_s, ItemComponentLines(id).trimmed());

            const QString sid = QString::number(id);
            // The ids carry the item's id, so item 57 gives sel_item_57, del_item_57, cost_item_57
            // and quantspan_57. The item list also has a quantspan_57, but in another panel's
            // document, so the two do not clash. A price type of 2 adds the manual class to the
            // cost.
            cardRows += u"<div class=\"spacefill item-row\" id=\"sel_item_"_s + sid + u"\"><img id=\"del_item_"_s + sid +
                        u"\" src=\"svg_vil_16_16/77\"/><span class=\"spacefill-text middle"_s +
                        (item->GetInt(u"PRICE_TYPE_ID"_s) == 2 ? u" manual"_s : QString()) + u"\" id=\"cost_item_"_s +
                        sid + u"\">"_s + Rtl::Format(u"%.2f"_s, {item->GetFloat(u"RET_TOTAL_COST"_s)}) +
                        u" ₽</span><a id=\"quantspan_"_s + sid + u"\">"_s + HtEscape(item->GetStr(u"NAME"_s)) +
                        u": "_s + QString::number(runSize) + u" шт.</a></div>"_s;
        }
    } catch (...) {
        rows->EndBatchInsert();
        throw;
    }
    rows->EndBatchInsert();
    return cardRows;
}

namespace {

// The innermost live scope; scopes of other frames are passed over.
TOrderCardsRebuildOnce *gRebuildScope = nullptr;

} // namespace

// Links this scope in front of the ones already live, which makes a stack through FOuter. The
// scopes must therefore end in the reverse of the order they were opened, as local variables do.
TOrderCardsRebuildOnce::TOrderCardsRebuildOnce(TFrORDER &AFrame) : FFrame(&AFrame), FOuter(gRebuildScope)
{
    gRebuildScope = this;
}

// The destructor merely unlinks. A rebuild asked for inside the scope is carried out by Finish, so
// when an exception skips Finish the request is dropped and no card is rebuilt during unwinding.
TOrderCardsRebuildOnce::~TOrderCardsRebuildOnce()
{
    if (gRebuildScope == this)
        gRebuildScope = FOuter;
}

void TOrderCardsRebuildOnce::Finish()
{
    // The scope leaves the stack before the rebuild; otherwise UpdateOrderItemsAndCard would find
    // it through Deferred, mark it again and return without drawing. If an outer scope holds the
    // same frame, the request passes to that one, so nested scopes still end in one rebuild.
    if (gRebuildScope == this)
        gRebuildScope = FOuter;
    // The flag is taken and cleared in one step, so a second Finish finds nothing due.
    if (std::exchange(FDue, false))
        FFrame->UpdateOrderItemsAndCard();
}

bool TOrderCardsRebuildOnce::Deferred(const TFrORDER *AFrame)
{
    // Walks outwards and stops at the nearest scope of this frame. With a scope of frame A inside
    // one of frame B, a request from B skips A's and marks B's; a frame with no scope gets false
    // and rebuilds at once.
    for (TOrderCardsRebuildOnce *scope = gRebuildScope; scope; scope = scope->FOuter) {
        if (scope->FFrame == AFrame) {
            scope->FDue = true;
            return true;
        }
    }
    return false;
}

// The full rebuild: it refills the row list, reloads the item list and loads the order card anew
// before UpdateOrderCard writes the values. When just values of the order have changed,
// UpdateOrderCard alone is enough.
void TFrORDER::UpdateOrderItemsAndCard()
{
    // Inside a live scope of this frame nothing is touched yet; the scope remembers the request
    // and Finish makes the call again.
    if (TOrderCardsRebuildOnce::Deferred(this))
        return;
    Html::THtmlListView *items = ListView(FhlvORD_ITEMS);
    kvtVIRT_HT_LIST_ITEMS()->Clear();
    // A new order has a negative id until it is saved; only 0 means no order. Without one the
    // item list and the card are empty rather than showing the order seen last.
    if (FCurOrderID == 0 || !kvtWO_ORDERS()->FindByField(u"ID"_s, FCurOrderID)) {
        items->Clear();
        FpaORDER_CARD->SetHtml(QString());
        return;
    }
    QString cardRows;
    {
        // Covers both the filling and the loading, so the list is not drawn half built. The
        // enclosing block ends the guard before the order card is put together.
        const TRedrawOff redrawOff(items);
        cardRows = FillItemListRows();
        // Read before the reload, so the same entry can be focused again afterwards.
        const QString focused = items->FocusedId();
        if (kvtVIRT_HT_LIST_ITEMS()->Count() == 0) {
            items->Clear();
        } else {
            // Entries whose markup stayed are kept as they are.
            items->LoadFromRowData(*DataListToRowData(kvtVIRT_HT_LIST_ITEMS()));
            // The same entry again is no change of the current item.
            const auto onChange = std::move(items->OnChange);
            // With the handler in place, focusing the entry again would run hlvORD_ITEMSChange,
            // which sets FCurCompID to 0 and moves the item navigator. A rebuild would then lose
            // the component the user is on.
            items->OnChange = nullptr;
            items->FocusById(focused);
            items->OnChange = onChange;
        }
    }
    // The item rows close the card's main container; one load parses template and rows together.
    QString card = QString(kOrderCardTemplate)
                       .arg(FNavLevel == -1 ? u"✓ Завершить подбор"_s : u"+ Изделие | Услуга | Товар"_s);
    // The array of "</div>" has 7 characters with its terminator, so less 1 it gives 6, and the
    // rows go in just before the last closing tag. The template must therefore end with exactly
    // that tag and nothing after it. The rows are inserted after arg has run, so a "%1" in an
    // item's name stays as typed.
    card.insert(card.size() - int(std::size(u"</div>") - 1), cardRows);
    // Holds until the end of the method and so takes in both the new document and the values
    // UpdateOrderCard writes: the panel lays out once instead of after each change.
    const TLayoutOnce layoutOnce(FpaORDER_CARD);
    FpaORDER_CARD->SetHtml(card);
    UpdateOrderCard();
}

// Writes the current order's values into the document already loaded, leaving the item rows alone.
// With no current order, or one no longer in the list, it leaves the card as it stands; emptying
// it is the work of UpdateOrderItemsAndCard.
void TFrORDER::UpdateOrderCard()
{
    if (FCurOrderID == 0)
        return;
    const TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(u"ID"_s, FCurOrderID);
    if (!order)
        return;
    Html::THtmlPanel *card = FpaORDER_CARD;
    SetHtml(card, u"hteORDER_NUM"_s, OrderNumberHtml(order, true));
    // The item card repeats the firm, bank and manager lines under the same ids, so both cards are
    // filled in one loop.
    for (Html::THtmlPanel *panel : {FpaORDER_CARD, FpaITEM_CARD}) {
        SetText(panel, u"order_our_org"_s, order->GetStr(u"OUR_COMPANY_NAME"_s));
        SetText(panel, u"order_our_bank"_s, order->GetStr(u"OUR_COMPANY_BANK"_s));
        SetText(panel, u"manager_name"_s, order->GetStr(u"MANAGER_NAME"_s));
    }
    // The customer and contact details are kept as they come from the record. Escaping is applied
    // where they enter markup below, so the members hold the plain text.
    CurCustomer = order->GetStr(u"CUSTOMER_NAME"_s);
    CurCustomerPhone = order->GetStr(u"CUSTOMER_ORG_PHONE"_s);
    CurCustomerEmail = order->GetStr(u"CUSTOMER_ORG_EMAIL"_s);
    CurContact = order->GetStr(u"CONTACT_NAME"_s);
    CurContStatPhone = order->GetStr(u"CONTACT_ST_PHONE"_s);
    CurContMobPhone = order->GetStr(u"CONTACT_MOB_PHONE"_s);
    CurContEmail = order->GetStr(u"CONTACT_EMAIL"_s);
    // Setting the content replaces everything inside the element, the copy button included, so the
    // button has to be written again along with the name.
    SetHtml(card, u"order_client"_s,
            u"Заказчик: "_s + HtEscape(CurCustomer) +
                u" <div class=\"stop\" id=\"hteCopyCustomer\"><img src=\"103\"/></div>"_s);
    SetHtml(card, u"order_contact"_s,
            u"Контакт: "_s + HtEscape(CurContact) + u" <div class=\"stop\" id=\"hteCopyContact\"><img src=\"103\"/></div>"_s);
    SetText(card, u"order_status"_s,
            HandbookName(Handbook(&TDMM::kvtHB_ST_ORDERS_STATUSES), order->GetField(u"STATUS_ID"_s)));

    const double firstSum = order->GetFloat(u"FIRST_SUM"_s);
    const double retailSum = order->GetFloat(u"RETAIL_SUM"_s);
    Show(card, u"first_order_total"_s, true);
    SetText(card, u"first_order_total"_s, Plain(firstSum));
    SetText(card, u"ret_order_total"_s, Money(retailSum));
    SetText(card, u"ret_payment_sum"_s, Money(order->GetFloat(u"PAYMENT_SUM"_s)));
    SetText(card, u"ret_balance_sum"_s, Money(order->GetFloat(u"BALANCE_SUM"_s)));

    SetText(card, u"order_delivery_1"_s,
            HandbookName(Handbook(&TDMM::kvtHB_DELIVERY), order->GetField(u"DELIVERY_TYPE_ID"_s)));
    SetText(card, u"order_delivery_2"_s, QString());
    SetText(card, u"order_payment_sum_title"_s,
            u"Оплата ["_s + HandbookName(Handbook(&TDMM::kvtHB_PAYMENT_TYPES), order->GetField(u"PAYMENT_TYPE_ID"_s)) +
                u"]:"_s);

    const int discountType = order->GetInt(u"ORD_DISC_MARKUP_TYPE_ID"_s);
    // No discount or mark-up: the line is hidden and its old text does not matter. Otherwise it is
    // filled before it is shown.
    if (discountType <= 0) {
        Show(card, u"discount_info_title"_s, false);
    } else {
        SetHtml(card, u"discount_info_title"_s,
                DiscountHtml(discountType, u"Скидка на заказ:"_s, u"Наценка на заказ:"_s,
                             order->GetFloat(u"ORD_DISC_MARKUP_REAL"_s)));
        Show(card, u"discount_info_title"_s, true);
        // The colour follows the sums and not the type. With a first sum of 1000 and a retail sum
        // of 900 the background turns red; with equal sums, or a higher retail sum, it stays grey.
        HtSetCSS(card, u"discount_info_title"_s,
                 firstSum > retailSum ? u"background: #ffa5a5; color: black"_s : u"background: #eee; color: gray"_s);
    }

    for (int n = 6; n <= 10; ++n) {
        // Each status from 6 to 10 has its own field, such as MAIL_NOTIF_ST_6_ERRCODE, and an icon
        // whose id carries the same number. The code -1 shows picture 115 and 0 shows 116.
        // Anything else shows 117, and so does a null, which is read as 1.
        const TFieldValue code = order->GetField(u"MAIL_NOTIF_ST_%1_ERRCODE"_s.arg(n));
        const qint64 value = code.IsNull() ? 1 : code.AsInt64();
        const QString picture = value == -1 ? u"115"_s : value == 0 ? u"116"_s : u"117"_s;
        HtSetAttr(card, u"mail_notif_st_%1_icon"_s.arg(n), u"src"_s, Rtl::TVariant(picture));
    }
    // In the journal, level 0, the card shows the notifications and no add button. At any other
    // level the two change places.
    Show(card, u"mail_notifications"_s, FNavLevel == 0);
    Show(card, u"hteNEW_ITEM"_s, FNavLevel != 0);
    card->Refresh();
    // The tab shows the order's customer and status too.
    if (auto *orders = dynamic_cast<TFrORDERS *>(gOrders.FrORDERS))
        orders->ShowOrderOnTab();
}

// Fills the item card from the current order, item and component, and brings the matching entry of
// the item list up to date. It needs all three records and changes nothing when one is missing, so
// the item and component navigators must be on the right records before the call.
void TFrORDER::UpdateItemCard()
{
    const TkvtDataRecord *order = GetCurrentOrderRecord();
    const TkvtDataRecord *item = FdnavWO_PROD->CurrentRecord();
    const TkvtDataRecord *comp = FdnavWO_PROD_COMP->CurrentRecord();
    if (!order || !item || !comp)
        return;
    Html::THtmlPanel *card = FpaITEM_CARD;
    // Decides for the whole card whether first prices appear beside the retail ones. Without the
    // data module they stay hidden.
    const bool showFirst = DMM && DMM->GetCurUserOption(u"SHOW_FIRST_PRICE_FL"_s).AsBoolean();
    const qint64 itemID = item->GetInt64(u"ID"_s);
    const qint64 runSize = RunSize(item);

    // The quantity span and the details button live inside this element, so they are written again
    // with the name; setting the name alone would remove them.
    SetHtml(card, u"item_name"_s,
            Rtl::Format(u"%s,<span id=\"item_quant\"> %d шт.</span><div class=\"button\" id=\"hteSHOW_ITEM_DETAILS\">...</div>"_s,
                        {HtEscape(item->GetStr(u"NAME"_s)), runSize}));
    if (item->GetFloat(u"DISC_MARKUP_REAL"_s) > 0) {
        SetHtml(card, u"discount_info_title"_s,
                DiscountHtml(item->GetInt(u"DISC_MARKUP_TYPE_ID"_s), u"Скидка на изделие\\услугу:"_s,
                             u"Наценка на изделие\\услугу:"_s, item->GetFloat(u"DISC_MARKUP_REAL"_s)));
        Show(card, u"discount_info_title"_s, true);
    } else {
        Show(card, u"discount_info_title"_s, false);
    }
    SetHtml(card, u"hteORDER_NUM"_s, OrderNumberHtml(order, false));
    SetText(card, u"item_format"_s, item->GetStr(u"FORMAT_ITEM_NAME"_s));

    SetText(card, u"ret_item_price"_s, Money(item->GetFloat(u"RET_ITEM_PRICE"_s)));
    SetText(card, u"ret_total_cost_full"_s, Money(item->GetFloat(u"RET_TOTAL_COST"_s)));
    for (const auto &[id, field] : {std::pair{u"first_item_price"_s, u"FIRST_ITEM_PRICE"_s},
                                    std::pair{u"first_total_cost_full"_s, u"FIRST_TOTAL_COST"_s}}) {
        // The figure is written just when it will be shown. Visibility is set either way, so a
        // change of the user's option takes effect at the next update.
        if (showFirst)
            SetText(card, id, Plain(item->GetFloat(field)));
        Show(card, id, showFirst);
    }
    const bool design = item->GetBool(u"IS_EXISTS_DESIGN_FL"_s);
    // Where an item includes design work, its cost is split in two. A total of 5000 with 800 for
    // design shows 4200 without design and 800 for the design, while the line with the full total
    // still reads 5000.
    if (design) {
        const double total = item->GetFloat(u"RET_TOTAL_COST"_s);
        const double designCost = item->GetFloat(u"RET_TOTAL_COST_DES"_s);
        SetText(card, u"ret_total_cost"_s, Money(total - designCost));
        SetText(card, u"ret_total_cost_excl_des"_s, Money(designCost));
    }
    Show(card, u"ret_total_cost_title"_s, design);
    Show(card, u"ret_total_cost_excl_des_title"_s, design);
    SetText(card, u"ret_item_price_title"_s, design ? u"Цена за 1 шт. без дизайна:"_s : u"Цена за 1 шт.:"_s);

    // The current component.
    const int device = comp->GetInt(u"DEVICE_TYPE_ID"_s);
    const int work = comp->GetInt(u"WORK_TYPE_ID"_s);
    // Work type 3 with LISTING_FL set is measured in square metres, unit 3, whatever the device's
    // own unit says. Other components use the device's unit.
    const QString units = work == 3 && comp->GetBool(u"LISTING_FL"_s) ? UnitsText(3)
                                                                       : UnitsText(comp->GetInt(u"DEVICE_UNITS_ID"_s));
    const QString color = ColorText(comp);
    QString printInfo = u"› "_s + HtEscape(comp->GetStr(u"DEVICE_NAME"_s));
    // For device types 12 and 15 to 19 the print line names the device alone, without a colour.
    if (device != 12 && !(device >= 15 && device <= 19))
        printInfo += u", "_s + color;

    QString materialLine;
    QString materialInfo;
    const QString materialName = HtEscape(comp->GetStr(u"MATERIAL_NAME"_s));
    if (!materialName.isEmpty()) {
        const QString materialUnits = UnitsText(comp->GetInt(u"MATERIAL_UNITS"_s));
        const double amount = comp->GetFloat(u"COMP_INFO_MATERIAL"_s);
        // Device type 12 puts the material's name straight into the amount line and leaves
        // materialInfo empty. The other types state the size in that line and give the name
        // separately.
        if (device == 12) {
            materialLine = Rtl::Format(u" %s: <span style=\"color: black\">%g %s</span>"_s,
                                       {materialName, amount, materialUnits});
        } else {
            materialInfo = u"› "_s + materialName;
            // Roll materials are described by width alone and sheets by both sides: a width of 320
            // and a height of 450 read "Листов 320 x 450 мм", while on a roll device the text
            // would be "Рулон 320 мм".
            const bool roll = device == 3 || device == 9 || device == 11 || device == 16 || device == 19 ||
                              device == 20 || device == 21;
            const QString width = Rtl::FloatToStr(comp->GetFloat(u"MATERIAL_WIDTH"_s));
            const QString size = roll ? u"Рулон "_s + width
                                      : u"Листов "_s + width + u" x "_s +
                                            Rtl::FloatToStr(comp->GetFloat(u"MATERIAL_HEIGHT"_s));
            // Device types 3 and 16 count the material in the unit worked out above for the
            // device; the others use the material's own unit.
            materialLine = Rtl::Format(u" %s мм: <span style=\"color: black\">%g %s</span>"_s,
                                       {size, amount, device == 3 || device == 16 ? units : materialUnits});
        }
    } else {
        materialLine = comp->GetBool(u"MATERIAL_CONTRA_FL"_s) ? u"Материал заказчика"_s
                                                              : u"<c:#ff6868>Материал не выбран"_s;
    }
    SetHtml(card, u"comp_info_4_m"_s, materialLine);

    QString layoutTitle;
    QString layoutInfo;
    const QString formatName = HtEscape(comp->GetStr(u"DEVICE_FORMAT_NAME"_s));
    const QString formatLine = formatName.isEmpty() ? QString() : u"› Формат устр-ва: "_s + formatName;
    // The order of the tests matters. Types 3, 9, 11 and 16 get the wide-format title whatever the
    // work type. Type 0, types 12 to 15 and those above 16 then get no layout text, even for work
    // types 1 and 2. Only the types left over are told apart by work type.
    if (device == 3 || device == 9 || device == 11 || device == 16) {
        layoutTitle = u"Раскладка ШФ:"_s;
        layoutInfo = formatLine;
    } else if (device == 0 || (device >= 12 && device <= 15) || device > 16) {
    } else if (work == 1) {
        layoutTitle = u"Раскладка стандартная:"_s;
        layoutInfo = formatLine;
    } else if (work == 2) {
        QString imposition;
        TDMM::GetImpositionTypeName(comp->GetInt(u"IMPOS_ID"_s), imposition);
        layoutTitle = u"Раскладка многополосная:"_s;
        layoutInfo = Rtl::Format(u"› Формат устр-ва: %s, спуск %s, %s полос"_s,
                                 {formatName, HtEscape(imposition), QString::number(comp->GetInt64(u"IMPOS_PAGE_CNT"_s))});
    }

    const qint64 compID = comp->GetInt64(u"ID"_s);
    // Joins the names of the works that belong to this component, in the order of their ids. Two
    // works give "› first, second"; none gives an empty string, so the arrow does not stand alone.
    const auto workNames = [compID](TkvtDataList *AWorks) {
        QStringList names;
        for (const TkvtDataRecord *row : AWorks->FilterAndSort(u"PARENT_ID = "_s + QString::number(compID), u"ID ASC"_s))
            names << HtEscape(row->GetStr(u"NAME"_s));
        return names.isEmpty() ? QString() : u"› "_s + names.join(u", "_s);
    };

    // The current item's entry in the item list.
    Html::THtmlListView *items = ListView(FhlvORD_ITEMS);
    // The current item's entry is changed in place, which spares a rebuild of the whole list. The
    // leading comma repeats the one in the item template, so for item 57 and a run of 500 the
    // element quantspan_57 gets ", 500 шт.".
    SetText(items, u"quantspan_"_s + QString::number(itemID), u", "_s + QString::number(runSize) + u" шт."_s);
    SetText(items, u"formatspan_"_s + QString::number(itemID), item->GetStr(u"FORMAT_ITEM_NAME"_s));
    // The line takes the item card's wording here, with the run size, and replaces what
    // ItemComponentLines wrote when the list was built.
    SetHtml(items, ComponentLineId(comp), u"• "_s + ComponentLineText(comp, true, runSize));
    items->Refresh();

    SetText(card, u"comp_name"_s, comp->GetStr(u"NAME"_s));
    SetText(card, u"layout_title"_s, layoutTitle);
    SetHtml(card, u"comp_layout_info"_s, layoutInfo);
    SetHtml(card, u"comp_material_info"_s, materialInfo);
    SetHtml(card, u"comp_print_info"_s, printInfo);
    SetHtml(card, u"comp_prepr_info"_s, workNames(kvtWO_PROD_COMP_PREPR()));
    SetHtml(card, u"comp_postp_info"_s, workNames(kvtWO_PROD_COMP_POSTP()));
    SetText(card, u"comp_info_1"_s,
            Rtl::Format(u"%d x %d"_s, {comp->GetInt(u"COMP_INFO_HORCNT"_s), comp->GetInt(u"COMP_INFO_VERCNT"_s)}));
    // Device types 19 and 20 hide these lines further down. The card is reused between components,
    // so they must be shown again first or they would stay hidden for the next one.
    for (const QString &id : {u"comp_info_title_1"_s, u"comp_info_title_2"_s, u"comp_info_title_3"_s})
        Show(card, id, true);

    // The three helpers differ in the number they print: formA takes a fractional count, formC a
    // whole one, and formE a measure with its unit. Each writes the comp_info_2 span anew, because
    // the text it makes replaces the content of comp_info_title_2, span included.
    const auto formA = [](const QString &ATitle, double AValue) {
        return Rtl::Format(u"%s<span style=\"color: black\" id=\"comp_info_2\">%f шт.</span>"_s, {ATitle, AValue});
    };
    const auto formC = [](const QString &ATitle, qint64 AValue) {
        return Rtl::Format(u"%s<span style=\"color: black\" id=\"comp_info_2\">%d шт.</span>"_s, {ATitle, AValue});
    };
    const auto formE = [](const QString &ATitle, double AValue, const QString &AUnits) {
        return Rtl::Format(u"%s<span style=\"color: black\" id=\"comp_info_2\">%g %s</span>"_s, {ATitle, AValue, AUnits});
    };
    // The total of items is prepared once because most of the branches below use it as their third
    // line.
    const QString formD = Rtl::Format(u"Всего изделий: <span style=\"color: black\" id=\"comp_info_3\">%d шт.</span>"_s,
                                      {comp->GetInt64(u"COMP_INFO_TOTAL_ITEMS"_s)});
    const double printArea = comp->GetFloat(u"COMP_INFO_PR_AREA"_s);
    QString title2;
    QString title3;
    const bool sheetDevice = device == 1 || device == 2 || (device >= 4 && device <= 8) || device == 10;
    // Sheet devices describe work type 2 by signatures and printed sheets for one item. For other
    // work types they show how many pieces fit on a sheet and the total.
    if (sheetDevice && work == 2) {
        title2 = formA(u"Тетрадей на изделие: "_s, comp->GetFloat(u"COMP_INFO_MPAGE_1"_s));
        title3 = Rtl::Format(u"Печатных листов на изделие: <span style=\"color: black\" id=\"comp_info_3\">%f шт.</span>"_s,
                             {comp->GetFloat(u"COMP_INFO_MPAGE_3"_s)});
    } else if (sheetDevice) {
        title2 = formC(u"На печатном листе: "_s, comp->GetInt64(u"COMP_INFO_ON_SHEET"_s));
        title3 = formD;
    } else if (device == 3 || device == 9 || device == 11) {
        title2 = formE(u"Область печати: "_s, printArea, u"кв. м."_s);
        title3 = formD;
    } else if (device == 16 || device == 17) {
        // Cutting is measured in two ways: calculation methods 4 and 6 read the printed area field
        // as a length in metres, methods 5 and 7 as square metres.
        const int method = comp->GetInt(u"DEVICE_CALC_METHOD_ID"_s);
        if (method == 4 || method == 6)
            title2 = formE(u"Общая длина реза: "_s, printArea, u"м."_s);
        else if (method == 5 || method == 7)
            title2 = formE(u"Область реза: "_s, printArea, u"кв. м."_s);
        title3 = formD;
    } else if (device == 12) {
        title2 = formE(u"Область гравировки: "_s, printArea, units);
        title3 = formD;
    } else if (device == 19 || device == 20) {
        for (const QString &id : {u"comp_info_title_1"_s, u"comp_info_title_2"_s, u"comp_info_title_3"_s})
            Show(card, id, false);
    } else if (device == 21) {
        title2 = formC(u"На рабочем поле: "_s, comp->GetInt64(u"COMP_INFO_ON_SHEET"_s));
        title3 = formD;
    }
    if (!title2.isEmpty())
        SetHtml(card, u"comp_info_title_2"_s, title2);
    if (!title3.isEmpty())
        SetHtml(card, u"comp_info_title_3"_s, title3);

    // An order never calculated has no time (not the zero date).
    const TFieldValue calculated = order->GetField(u"DATI_MODIFIED"_s);
    SetText(card, u"comp_info_5"_s,
            calculated.IsNull() ? QString()
                                : Rtl::FormatDateTime(u"dd.mm.yyyy hh:nn"_s, order->GetDateTime(u"DATI_MODIFIED"_s)));
    // Work types 1 to 6 need a layout, so zero columns or zero rows means that none was found. A
    // result such as 0 x 4 turns the block red, while the same zeros for work type 7 leave it
    // grey.
    const bool noLayout = work >= 1 && work <= 6 &&
                          (comp->GetInt(u"COMP_INFO_HORCNT"_s) == 0 || comp->GetInt(u"COMP_INFO_VERCNT"_s) == 0);
    HtSetCSS(card, u"info_div"_s, noLayout ? u"background: #ffa5a5"_s : u"background: #eee"_s);

    const bool active = comp->GetBool(u"ACTIVE_FL"_s);
    // Element ids and field names are made from the same part name: "mat" gives the element
    // ret_mat_cost and, in upper case, the field RET_MAT_COST. Renaming an element in the template
    // would therefore also change which field is read.
    for (const char *part : {"print", "mat", "prepr", "postp"}) {
        const QString name = QLatin1String(part);
        const QString ret = u"ret_"_s + name + u"_cost"_s;
        const QString first = u"first_"_s + name + u"_cost"_s;
        // The costs of an inactive component stay visible but are greyed and struck through.
        SetClass(card, ret, u"nonactive"_s, !active);
        SetClass(card, first, u"nonactive"_s, !active);
        // This check concerns printing alone. When the print has no price, a red note takes the
        // place of an amount that would otherwise be shown as a sum.
        if (name == u"print" && PrintHasNoPrice(comp))
            SetHtml(card, ret, u"<c:#ff6868>нет цены в прайс-листе"_s);
        else
            SetText(card, ret, Money(comp->GetFloat(ret.toUpper())));
        if (showFirst)
            SetText(card, first, Plain(comp->GetFloat(first.toUpper())));
        Show(card, first, showFirst);
    }

    const int type = comp->GetInt(u"COMP_TYPE_ID"_s);
    // Component types 6 and 13 have a single cost, shown in the print block under a title of their
    // own. The material, prepress and postpress blocks are hidden for them, and so is the device
    // line.
    const bool printOnly = type == 6 || type == 13;
    Show(card, u"full_print_block"_s, type != 5);
    Show(card, u"comp_print_info"_s, type != 5 && !printOnly);
    for (const QString &id : {u"full_mat_block"_s, u"full_prepress_block"_s, u"full_postpress_block"_s,
                              u"comp_material_info"_s, u"comp_prepr_info"_s, u"comp_postp_info"_s})
        Show(card, id, !printOnly);
    QString printTitle;
    QString materialTitle = u"Материал:"_s;
    // The title of the first block names the work actually done, and for type 7 it depends on the
    // device too: 16 is plotter cutting, 17 cutting, 18 die-cutting. Type 5 sets just the material
    // title, because its print block has been hidden above.
    switch (type) {
    case 5: materialTitle = u"Товар\\Материал:"_s; break;
    case 6: printTitle = u"Субподрядные работы:"_s; break;
    case 13: printTitle = u"Дизайнерские работы:"_s; break;
    case 7:
        printTitle = device == 16 ? u"Плоттерная резка:"_s
                     : device == 17 ? u"Резка:"_s
                     : device == 18 ? u"Вырубка:"_s
                                    : QString();
        break;
    case 8: printTitle = u"Вырубка:"_s; break;
    case 9: printTitle = u"Термоперенос:"_s; break;
    case 10: printTitle = u"Ламинирование:"_s; break;
    case 11: printTitle = u"Гравировка:"_s; break;
    default: printTitle = u"Печать:"_s; break;
    }
    if (!printTitle.isEmpty())
        SetText(card, u"ret_print_title"_s, printTitle);
    if (!printOnly && type != 7 && type != 8)
        SetText(card, u"ret_mat_title"_s, materialTitle);
    // Types 5, 6, 8 and 13 do not show the layout and calculation block at all, so the colour and
    // texts given to it earlier are not seen for them.
    Show(card, u"info_div"_s, !(type == 5 || type == 6 || type == 13 || type == 8));

    // A price type of 2 marks the total and the unit price as entered by hand, in the same colour
    // the order card's rows use.
    const bool manual = item->GetInt(u"PRICE_TYPE_ID"_s) == 2;
    SetClass(card, u"ret_total_cost_full"_s, u"manual"_s, manual);
    SetClass(card, u"ret_item_price"_s, u"manual"_s, manual);
    card->Refresh();
}

void TFrORDER::UpdateOrderParams()
{
    const TkvtDataRecord *order = GetCurrentOrderRecord();
    if (!order)
        return;
    const int status = order->GetInt(u"STATUS_ID"_s);
    // Just one strip is visible at a time: statuses 2 to 4 show the draft strip, and any other
    // value, 0 included, shows the order strip.
    const bool draft = status >= 2 && status <= 4;
    Show(FpaORD_PARAMS, u"hteDRAFT_STATUSES"_s, draft);
    Show(FpaORD_PARAMS, u"hteORD_STATUSES"_s, !draft);
    const QString element = StatusElementId(status);
    // A status without an element, such as 1 or 11, must leave no caption marked, so the marks are
    // taken off by hand. In the other case the panel's own function is given the element to
    // select.
    if (element.isEmpty()) {
        for (Html::THtmlElement checked : FpaORD_PARAMS->SelectAll(u".t-menu-name.checked"_s))
            checked.RemoveClass(u"checked"_s);
    } else {
        QVariant result;
        HtRunFunction(FpaORD_PARAMS, u"setselected_elem"_s, {element}, result);
    }
    FpaORD_PARAMS->Refresh();
}

void TFrORDER::ResetBoldElements(Html::THtmlPanel *) {}

void TFrORDER::hlvORD_ITEMSChange(QObject *)
{
    const QString id = ListView(FhlvORD_ITEMS)->FocusedId();
    // Entries have ids such as item_57, and dropping the first 5 characters leaves 57. The sign
    // survives, so an unsaved item with the id item_-4 gives -4. With no focused entry, or an id
    // that is not a number, the current item stays as it was.
    if (!id.contains(u"item_"_s))
        return;
    bool ok = false;
    const qint64 itemID = id.mid(5).toLongLong(&ok);
    if (!ok)
        return;
    FCurItemID = itemID;
    // The old component belonged to the item just left. Zero means none chosen yet, and it is what
    // BuildTemplate is given if the item is then opened.
    FCurCompID = 0;
    // Comes after both ids are set, so whatever the navigator's move sets off already sees the new
    // item.
    FdnavWO_PROD->Locate(u"ID"_s, itemID);
}

void TFrORDER::hlvORD_ITEMSDblClick(QObject *)
{
    FNavLevel = 2;
    if (ListView(FhlvORD_ITEMS)->Count() == 0)
        return;
    if (TkvtDataRecord *item = FdnavWO_PROD->CurrentRecord(); item && FFTemplateEngine) {
        FFTemplateEngine->BuildTemplate(item, FCurCompID);
        // The engine may settle on another component than the one passed in, for instance when
        // that was 0, so its choice is read back. The component navigator is then moved to it,
        // which UpdateItemCard relies on.
        FCurCompID = FFTemplateEngine->CurrentCompID();
        if (FCurCompID != 0)
            FdnavWO_PROD_COMP->Locate(u"ID"_s, FCurCompID);
        FFTemplateEngine->QueueApplyGroupValues(FCurCompID);
    }
    // The level has changed, so the order card is updated as well: it now hides the notifications
    // and shows the add button. The item card follows once the navigators stand on the chosen item
    // and component.
    UpdateOrderCard();
    UpdateItemCard();
    // Queued so that it runs after this handler has returned and not in the middle of it. The
    // parameter panel then starts at its top instead of where the previous item was scrolled to.
    Threading::ForceQueue(this, [this] {
        FpaITEM_PARAMS->SetScrollPosition(QPoint(0, 0));
        FpaITEM_PARAMS->Refresh();
    });
    if (auto *orders = dynamic_cast<TFrORDERS *>(gOrders.FrORDERS))
        orders->DoSetCurrentTabInfo(1);
}
