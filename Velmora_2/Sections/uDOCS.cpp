// The accounting documents section.

#include "Velmora_2/Sections/uDOCS.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDocPositions.h"
#include "Velmora_2/Model/umGridColumnMenu.h"
#include "Velmora_2/Model/umVatRates.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Color.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

using Widgets::TColor;

namespace {

// Follows the caller's caption in ShowLoadOverlay and UpdateLoadOverlay, so callers pass just the
// first line. The leading line break puts the request to wait on a line of its own.
const QString kWait = QStringLiteral("\r\nПожалуйста подождите...");
// SetFilterButton puts this markup before a filter's caption. The image source is a bare name: the
// filter panel's resolver adds the resource folder, and the marker must stay unescaped to be read
// as HTML.
const QString kFilterMarker = QStringLiteral("<img src=\"113\"/>&nbsp;");
// The filter bar opened by its details button.
constexpr int kFilterOpenHeight = 100;

// The callback lives in a function-local static, so it is constructed on first use and does not
// depend on the order in which statics are initialised. It is shared by the frames of the process
// and stays empty until SetShowDocBlankProc stores something, so test it before calling it.
TFrDOCS::TShowDocBlankProc &ShowDocBlankProc()
{
    static TFrDOCS::TShowDocBlankProc proc;
    return proc;
}

// What the frame binds per kind.
struct TKindDef {
    // Pointers to members instead of pointers to lists: the table can be constant although DMM may
    // not exist yet. The real list is reached at the moment of use with DMM->*, which needs a
    // non-null DMM.
    TkvtDataList *TDMM::*Header;
    TkvtDataList *TDMM::*Items;
    // Object name of the grid adapter. BuildJournal derives the tree's name from it by turning
    // "vta" into "vt", so vtaBK_DOCS_1_SCH gives vtBK_DOCS_1_SCH.
    const char *Grid;
    // Starts the title of the document card, before the number, and names the document in the
    // question NewDocument asks.
    const char16_t *Word;
    const char16_t *ClientPrefix;
    // Header field whose value follows ClientPrefix on the card. Its name differs between kinds:
    // bills and acts use CONTRACTOR_F1_NAME, the third kind PAYER_F1_NAME and the fourth
    // BUYER_F1_NAME.
    const char *ClientField;
    // Semicolon-separated list given to the grid in SetupGrid. The section's own search box does
    // not read it; it searches the visible columns instead.
    const char *SearchFields;
    const char *Card;
};

// Indexed by kind minus one. The row order has to agree with the tab ids 1 to 4, gPrimary.Ch, the
// pages of both card stacks, FGrids, and the TBKDocKind value NewDocument casts from the same
// index. Moving a row here means moving it in all of these.
const TKindDef kKinds[TFrDOCS::kKindCount] = {
    {&TDMM::kvtBK_DOCS_1_SCH, &TDMM::kvtBK_DOCS_1_SCH_ITEMS, "vtaBK_DOCS_1_SCH", u"Счет", u"Плательщик: ",
     "CONTRACTOR_F1_NAME",
     "NUM;ORDER_ID;CONTRACTOR_F1_NAME;CONTRACTOR_F3_INN;RECIPIENT_F3_INN;RECIPIENT_F1_NAME;MANAGER;SCH_NUM;",
     "crdBK_DOCS_1_SCH"},
    {&TDMM::kvtBK_DOCS_2_ACT, &TDMM::kvtBK_DOCS_2_ACT_ITEMS, "vtaBK_DOCS_2_ACT", u"Акт", u"Заказчик: ",
     "CONTRACTOR_F1_NAME",
     "NUM;CONTRACTOR_F1_NAME;CONTRACTOR_F2_REQ;PERFORMER_F2_REQ;PERFORMER_F1_NAME;MANAGER;SCH_NUM;", "crdBK_DOCS_2_ACT"},
    {&TDMM::kvtBK_DOCS_3_NAK, &TDMM::kvtBK_DOCS_3_NAK_ITEMS, "vtaBK_DOCS_3_NAK", u"Накладная", u"Плательщик: ",
     "PAYER_F1_NAME", "NUM;PAYER_F1_NAME;VENDOR_F1_NAME;MANAGER;SCH_NUM;", "crdBK_DOCS_3_NAK"},
    {&TDMM::kvtBK_DOCS_4_FAC, &TDMM::kvtBK_DOCS_4_FAC_ITEMS, "vtaBK_DOCS_4_FAC", u"Счет-Фактура\\УПД",
     u"Покупатель: ", "BUYER_F1_NAME", "NUM;BUYER_F1_NAME;RECIPIENT_F1_NAME;MANAGER;SCH_NUM;", "crdBK_DOCS_4_FAC"},
};

// One journal column. Field is passed to AddColumn twice, and SetupGrid, GridDrawText and the
// search recognise a column by position or by this name, not by its caption.
struct TColumnDef {
    const char16_t *Caption;
    const char *Field;
    int Width;
};

// Columns 3 to 5 differ per kind; the others are shared.
const TColumnDef kKindColumns[TFrDOCS::kKindCount][3] = {
    {{u"Заказ", "ORDER_ID", 80}, {u"Плательщик", "CONTRACTOR_F1_NAME", 200}, {u"Получатель", "RECIPIENT_F1_NAME", 200}},
    {{u"Счет", "SCH_NUM", 80}, {u"Плательщик", "CONTRACTOR_F1_NAME", 200}, {u"Получатель", "PERFORMER_F1_NAME", 200}},
    {{u"Счет", "SCH_NUM", 80}, {u"Поставщик", "VENDOR_F1_NAME", 200}, {u"Плательщик", "PAYER_F1_NAME", 200}},
    {{u"Счет", "SCH_NUM", 80}, {u"Покупатель", "BUYER_F1_NAME", 200}, {u"Продавец", "SELLER_F1_NAME", 200}},
};

// Shares of columns 0 to 7 in the order SetupGrid adds them; they add up to 84. The ninth column,
// MANAGER, has no entry because SetupGrid makes it the flexible one. A column added or removed
// there needs the same change here.
constexpr int kFlexPercents[] = {8, 10, 10, 6, 16, 16, 10, 8};

const char kTopCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:10px 8px;white-space:nowrap;}"
    // The button blocks are switched by "display: block"; floated, they keep the tabs on their row.
    "span.group{float:left;}"
    "a.btn{display:inline-block;padding:5px 12px;margin-right:6px;border-radius:4px;background:#e4e6ec;}"
    "a.btn.green{background:#85BA38;color:white;}"
    "a.btn.disabled{background:#b4b4b4;color:#f0f0f0;}"
    "a.item{display:inline-block;padding:5px 12px;margin-right:2px;background:#e4e6ec;}"
    "a.item.checked{background:#6495ed;color:white;}"
    "a.item.disabled{color:#a0a0a0;}";

// The ids are what paDOCS_TOPElementClickEx dispatches on. Numeric ids are document kinds passed
// to ShowKind, while the "hte" ids are looked up as THtElements. Tabs 5 and 6 carry the "disabled"
// class, which makes the handler drop the click; it is a state as well as a look. The groups
// newBUTS and arBUT are swapped by SetTopButtonsMode.
const char kTopHtml[] =
    "<div class=\"bar\">"
    "<span class=\"group\" id=\"newBUTS\" style=\"display: block\">"
    "<a class=\"btn green\" id=\"hteNEW_DOC\">+ Документ</a>"
    "<a class=\"btn\" id=\"hteDELETE_DOC\">&#128465;</a>"
    "</span>"
    "<span class=\"group\" id=\"arBUT\" style=\"display: none\">"
    "<a class=\"btn\" id=\"hteBACK\">← В ЖУРНАЛ</a>"
    "</span>"
    "<a class=\"item checked\" id=\"1\">СЧЕТА</a>"
    "<a class=\"item\" id=\"2\">АКТЫ</a>"
    "<a class=\"item\" id=\"3\">НАКЛАДНЫЕ</a>"
    "<a class=\"item\" id=\"4\">СЧЕТА-ФАКТУРЫ\\УПД</a>"
    "<a class=\"item disabled\" id=\"5\">ПРИХОДНИКИ</a>"
    "<a class=\"item disabled\" id=\"6\">ДОГОВОРЫ</a>"
    "<a class=\"btn\" id=\"hteSHOW_DOC_FORM\">Бланк документа</a>"
    "</div>";

const char kCardCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.card{padding:12px;}"
    "div.title{font-size:20px;font-weight:bold;margin-bottom:6px;}"
    "div.line{margin-bottom:4px;}"
    "div.stop{display:inline-block;}"
    "div.items{margin:10px 0;}"
    "div.spacefill{white-space:nowrap;}"
    "a.link{color:#3b6fd4;}"
    "span.cost{float:right;}"
    "a.btn{display:inline-block;padding:5px 12px;border-radius:4px;background:#85BA38;color:white;}"
    "div.total{margin-top:8px;font-weight:bold;}"
    "span.sum{float:right;}";

// Mostly empty placeholders that UpdateDocCard fills by id, so an id changed here has to change
// there too. The id ret_doc_total is also tested in the card's click handler, where a click on it
// copies the sum.
const char kCardHtml[] =
    "<div class=\"card\">"
    "<div class=\"title\" id=\"hteDOC_NUM\"></div>"
    "<div class=\"line\" id=\"order_our_org\"></div>"
    "<div class=\"line\" id=\"doc_client\"></div>"
    "<div class=\"line\" id=\"doc_status\"></div>"
    "<div class=\"items\" id=\"full_items_list\"></div>"
    "<a class=\"btn\" id=\"hteNEW_ITEM\">+ Изделие | Услуга | Товар</a>"
    "<div class=\"total\"><span>Итого:</span><span class=\"sum\" id=\"ret_doc_total\"></span></div>"
    "<div class=\"line\"><span id=\"order_payment_sum_title\"></span><span class=\"sum\" id=\"vat_doc_total\"></span></div>"
    "</div>";

const char kFilterCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.head{position:relative;padding:4px 44px 4px 6px;}"
    "div.btn{position:absolute;top:6px;right:6px;padding:5px 10px;border-radius:4px;background:#e4e6ec;}"
    "div.filters{padding:2px 6px;}"
    "span.btn{display:inline-block;padding:4px 10px;margin:0 6px 4px 0;border-radius:4px;background:#f0f1f4;"
    "white-space:nowrap;}";

// The control element is replaced by a real TkvtEdit through the widget kind BuildJournal
// registers. The three "htecb" buttons start empty and get their captions from ResetDocsFilters,
// which the constructor calls once the panel exists.
const QString kFilterHtml = QStringLiteral(
    "<div class=\"head\">"
    "<control type=\"TkvtEdit\" id=\"edtDocsSearch\" style=\"width:100%;height:30px\"></control>"
    "<div id=\"details\" class=\"btn\">...</div>"
    "</div>"
    "<div class=\"filters\">"
    "<span id=\"hteDEF_FILTER\" class=\"btn\" title=\"Восстановить фильтры по умолчанию\"><img src=\"113\"/></span>"
    "<span id=\"multi_check\" class=\"btn\" title=\"Групповое выделение записей\"><img src=\"104\"/></span>"
    "<span id=\"htecbPERIOD\" class=\"btn\"></span>"
    "<span id=\"htecbDOCS_STATUSES\" class=\"btn\"></span>"
    "<span id=\"htecbOUR_FIRMS\" class=\"btn\"></span>"
    "</div>");

const char kStatusCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:8px;white-space:nowrap;}"
    "a.st{display:inline-block;padding:5px 12px;background:#e4e6ec;}"
    "a.st.checked{background:#6495ed;color:white;}"
    "span.arrow{padding:0 6px;}"
    "span.alt{display:inline-block;vertical-align:middle;}";

// The four links stand for STATUS_ID 1 to 4 from left to right. The ids are the same as in
// kOtherStatusHtml, so one click handler and one kStatusIds table serve both bars.
const char kBillStatusHtml[] =
    "<div class=\"bar\">"
    "<a class=\"st\" id=\"hteDOC_ST_CREATED\">Создан</a><span class=\"arrow\">→</span>"
    "<a class=\"st\" id=\"hteDOC_ST_SENT\">Отправлен</a><span class=\"arrow\">→</span>"
    "<a class=\"st\" id=\"hteDOC_ST_PAID\">Оплачен</a><span class=\"arrow\">→</span>"
    "<a class=\"st\" id=\"hteDOC_ST_ARCH\">В архиве</a>"
    "</div>";

// Statuses 2 and 3 keep the ids used for bills but have other captions. They are stacked in one
// block by the line break, which is why BuildHeaderCards gives this bar 76 pixels of height and
// the bill's bar 46.
const char kOtherStatusHtml[] =
    "<div class=\"bar\">"
    "<a class=\"st\" id=\"hteDOC_ST_CREATED\">Создан</a><span class=\"arrow\">→</span>"
    "<span class=\"alt\"><a class=\"st\" id=\"hteDOC_ST_SENT\">У заказчика</a><br/>"
    "<a class=\"st\" id=\"hteDOC_ST_PAID\">в ЭДО</a></span><span class=\"arrow\">→</span>"
    "<a class=\"st\" id=\"hteDOC_ST_ARCH\">В архиве</a>"
    "</div>";

// Indexed by STATUS_ID minus one, so status 3 selects hteDOC_ST_PAID. UpdateDocParams goes from
// status to id with this table; the click handler goes the other way by subtracting enum values.
// Both orders must agree, or a clicked status would be stored as one and marked as another.
const char *const kStatusIds[] = {"hteDOC_ST_CREATED", "hteDOC_ST_SENT", "hteDOC_ST_PAID", "hteDOC_ST_ARCH"};

// One control of a header card: its caption, the field and what kind of control it is.
enum class TFieldKind { fkEdit, fkDate, fkMemo };
// Field serves twice in BuildHeaderCards: it is the record field the control is tied to and the
// middle part of the control's object name.
struct THeaderField {
    const char16_t *Caption;
    const char *Field;
    TFieldKind Kind;
};

// Returns the controls of a header card in display order: the four common fields first, then those
// of the kind. For kind 2 that makes 4 + 7 = 11. AKind must be between 1 and kKindCount, since it
// indexes the arrays unchecked. The reference points into a static and stays valid after the call.
const std::vector<THeaderField> &HeaderFields(int AKind)
{
    using enum TFieldKind;
    static const std::vector<THeaderField> common = {
        {u"Номер:", "NUM", fkEdit}, {u"Префикс:", "PREFIX", fkEdit}, {u"Постфикс:", "POSTFIX", fkEdit},
        {u"Дата:", "CREATED", fkDate}};
    static const std::vector<THeaderField> kinds[TFrDOCS::kKindCount] = {
        {{u"Номер П\\П:", "PAYMENT_DOC_NUM", fkEdit},
         {u"Дата оплаты:", "PAYMENT_DATE", fkDate},
         {u"Получатель:", "RECIPIENT_F1_NAME", fkEdit},
         {u"Адрес получателя:", "RECIPIENT_F2_ADDRESS", fkEdit},
         {u"ИНН получателя:", "RECIPIENT_F3_INN", fkEdit},
         {u"КПП получателя:", "RECIPIENT_F4_KPP", fkEdit},
         {u"Р\\С получателя:", "RECIPIENT_F5_RA_SCHET", fkEdit},
         {u"К\\С получателя:", "RECIPIENT_F6_KO_SCHET", fkEdit},
         {u"БИК получателя:", "RECIPIENT_F7_BIK", fkEdit},
         {u"Банк получателя:", "RECIPIENT_F8_BANK", fkEdit},
         {u"ОГРН получателя:", "RECIPIENT_F9_OGRN", fkEdit},
         {u"Плательщик:", "CONTRACTOR_F1_NAME", fkEdit},
         {u"Адрес плательщика:", "CONTRACTOR_F2_ADDRESS", fkEdit},
         {u"ИНН плательщика:", "CONTRACTOR_F3_INN", fkEdit},
         {u"КПП плательщика:", "CONTRACTOR_F4_KPP", fkEdit},
         {u"Р\\С плательщика:", "CONTRACTOR_F5_RA_SCHET", fkEdit},
         {u"К\\С плательщика:", "CONTRACTOR_F6_KO_SCHET", fkEdit},
         {u"БИК плательщика:", "CONTRACTOR_F7_BIK", fkEdit},
         {u"Банк плательщика:", "CONTRACTOR_F8_BANK", fkEdit},
         {u"ОГРН плательщика:", "CONTRACTOR_F9_OGRN", fkEdit},
         {u"Верхнее текстовое поле:", "NOTES_TOP_TEMPL", fkMemo},
         {u"Среднее текстовое поле:", "NOTES_CENTER_TEMPL", fkMemo}},
        {{u"Основание:", "BASED_ON", fkEdit},
         {u"Заказчик:", "CONTRACTOR_F1_NAME", fkEdit},
         {u"Исполнитель:", "PERFORMER_F1_NAME", fkEdit},
         {u"Реквизиты исполнителя:", "PERFORMER_F2_REQ", fkMemo},
         {u"Реквизиты заказчика:", "CONTRACTOR_F2_REQ", fkMemo},
         {u"Верхнее текстовое поле:", "NOTES_TOP_TEMPL", fkMemo},
         {u"Среднее текстовое поле:", "NOTES_CENTER_TEMPL", fkMemo}},
        {{u"Основание:", "BASED_ON", fkEdit},
         {u"Поставщик:", "VENDOR_F3_COMM", fkMemo},
         {u"Плательщик:", "PAYER_F3_COMM", fkMemo},
         {u"Грузополучатель:", "RECIPIENT_F3_COMM", fkMemo},
         {u"Грузоотправитель:", "SHIPPER_F3_COMM", fkMemo},
         {u"Отпуск груза произвел (должность):", "CARGO_RES_DOLJNOST", fkEdit},
         {u"Отпуск груза произвел (ФИО):", "CARGO_RES_FIO", fkEdit},
         {u"Отпуск разрешил (ФИО):", "CARGO_PERF_FIO", fkEdit},
         {u"Отпуск разрешил (должность):", "CARGO_PERF_DOLJNOST", fkEdit}},
        {{u"К платежно - расчетному\nдокументу №:", "BASED_ON", fkEdit},
         {u"Грузоотправитель:", "SHIPPER_F1_NAME", fkEdit},
         {u"Адрес грузоотправителя:", "SHIPPER_F2_ADRESS", fkEdit},
         {u"Грузополучатель:", "RECIPIENT_F1_NAME", fkEdit},
         {u"Адрес грузополучателя:", "RECIPIENT_F2_ADRESS", fkEdit},
         {u"Продавец:", "SELLER_F1_NAME", fkEdit},
         {u"Адрес продавца:", "SELLER_F2_ADRESS", fkEdit},
         {u"ИНН продавца:", "SELLER_F3_INN", fkEdit},
         {u"КПП продавца:", "SELLER_F4_KPP", fkEdit},
         {u"Покупатель:", "BUYER_F1_NAME", fkEdit},
         {u"Адрес покупателя:", "BUYER_F2_ADRESS", fkEdit},
         {u"ИНН покупателя:", "BUYER_F3_INN", fkEdit},
         {u"КПП покупателя:", "BUYER_F4_KPP", fkEdit},
         {u"УПД. Документ об отгрузке. Наименование:", "DOC_SHIP_NAME", fkEdit},
         {u"№:", "DOC_SHIP_NUM", fkEdit},
         {u"от:", "DOC_SHIP_DATE", fkDate},
         {u"УПД. Основание передачи-получения. Наименование:", "DOC_BASE_NAME", fkEdit},
         {u"№:", "DOC_BASE_NUM", fkEdit},
         {u"от:", "DOC_BASE_DATE", fkDate}},
    };
    static std::vector<THeaderField> all[TFrDOCS::kKindCount];
    std::vector<THeaderField> &result = all[AKind - 1];
    // Emptiness means "not built yet". The common part has four entries, so a built list is not
    // empty and later calls return it unchanged, without invalidating references handed out
    // earlier.
    if (result.empty()) {
        result = common;
        result.insert(result.end(), kinds[AKind - 1].begin(), kinds[AKind - 1].end());
    }
    return result;
}

// Null when there is no data module or the kind is out of range; the tests come before the table
// is indexed. Callers treat null as "no positions" or give up.
TkvtDataList *ItemsList(int AKind) { return DMM && AKind >= 1 && AKind <= 4 ? DMM->*kKinds[AKind - 1].Items : nullptr; }

// Turns a null field into an empty string so that captions can be joined without further tests.
// ARecord itself must not be null.
QString FieldText(const TkvtDataRecord *ARecord, const char *AField)
{
    const TFieldValue value = ARecord->GetField(QLatin1String(AField));
    return value.IsNull() ? QString() : value.AsString();
}

QString PeriodText(Rtl::TDateTime AStart, Rtl::TDateTime AEnd)
{
    return Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), AStart) + QStringLiteral(" - ") +
           Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), AEnd);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TFrDOCS::TFrDOCS(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("FrDOCS"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *vertical = new QSplitter(Qt::Vertical, this);
    vertical->setHandleWidth(1);
    layout->addWidget(vertical);

    // The panel and the inner splitter get their places from the addWidget calls below: the top
    // panel is index 0 and the horizontal splitter index 1. The stretch factor refers to that
    // second index, so extra height goes to the journal and card, not to the button bar.
    paDOCS_TOP = new Html::THtmlPanel(vertical);
    BuildTopPanel();
    auto *horizontal = new QSplitter(Qt::Horizontal, vertical);
    horizontal->setHandleWidth(1);
    vertical->addWidget(paDOCS_TOP);
    vertical->addWidget(horizontal);
    vertical->setStretchFactor(1, 1);
    // The splitter would give the top panel its scroll area's size hint, leaving an empty band.
    vertical->setSizes({kTopHeight, QWIDGETSIZE_MAX});

    pgDOCS = new QStackedWidget(horizontal);
    pgDOCS->setObjectName(QStringLiteral("pgDOCS"));
    paDOC_CARD = new Html::THtmlPanel(horizontal);
    BuildCardPanel();
    horizontal->addWidget(pgDOCS);
    horizontal->addWidget(paDOC_CARD);
    horizontal->setStretchFactor(0, 1);
    horizontal->setSizes({800, kCardWidth});

    // The order matters. BuildJournal creates the filter panel that ResetDocsFilters writes its
    // captions to, and it adds the first page of pgDOCS, which the stack then shows. The header
    // cards become the second page. The grids still have no columns or data here; InitDocsGrid
    // supplies them later.
    BuildJournal();
    BuildHeaderCards();
    ResetDocsFilters();
    // The frame is published last, when its panels, grids and filter fields exist, so code reached
    // through these globals does not meet a half-built frame.
    gSections.FrDOCS = this;
    FrDOCS = this;
}

TFrDOCS::~TFrDOCS()
{
    // Cleared only if they still point here. If another frame was created meanwhile and took over
    // the globals, destroying this one must not erase it.
    if (gSections.FrDOCS == this)
        gSections.FrDOCS = nullptr;
    if (FrDOCS == this)
        FrDOCS = nullptr;
    // Detaches the grids from the header panels and from the data module's lists while the child
    // widgets still exist; Qt deletes the children after this body has ended. This way no grid is
    // left tied to a panel that is destroyed before it.
    for (TkvtVTAdapter *grid : FGrids) {
        grid->SetSmartPanel(nullptr);
        grid->SetDataList(nullptr);
    }
}

// The callback is moved into the shared static, so it applies to frames created before and after
// the call. Passing an empty one turns the blank command off: the button then shows a toast
// instead.
void TFrDOCS::SetShowDocBlankProc(TShowDocBlankProc AProc) { ShowDocBlankProc() = std::move(AProc); }

void TFrDOCS::BuildTopPanel()
{
    paDOCS_TOP->setObjectName(QStringLiteral("paDOCS_TOP"));
    paDOCS_TOP->setFixedHeight(kTopHeight);
    paDOCS_TOP->setFrameShape(QFrame::NoFrame);
    paDOCS_TOP->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paDOCS_TOP->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paDOCS_TOP->SetStyleSheet(QString::fromUtf8(kTopCss));
    paDOCS_TOP->SetHtml(QString::fromUtf8(kTopHtml));
    // Registered for the tab links because FrSHOW and ShowKind later run setselected_elem on this
    // panel to move the checked mark.
    HtRegisterSelectionScripts(paDOCS_TOP, QStringLiteral("a.item"));
    // Has to follow SetHtml: the class is changed on an element that exists only once the markup
    // is loaded.
    SyncDeleteButton();
    // Double clicks are dropped so that a quick second click does not run a command again, such as
    // opening the menu or asking the confirmation twice.
    paDOCS_TOP->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paDOCS_TOPElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
}

void TFrDOCS::BuildCardPanel()
{
    paDOC_CARD->setObjectName(QStringLiteral("paDOC_CARD"));
    paDOC_CARD->setMinimumWidth(200);
    paDOC_CARD->setFrameShape(QFrame::NoFrame);
    paDOC_CARD->SetStyleSheet(QString::fromUtf8(kCardCss));
    paDOC_CARD->SetHtml(QString::fromUtf8(kCardHtml));
    // DMM is tested at each request, not at construction, so the panel can be built before the
    // data module exists. An image source such as "103" becomes "_forms/DMM/svg_vil_16_16/103";
    // without DMM an empty image is returned.
    paDOC_CARD->SetImageResolver([](const QString &ASource) {
        return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_16_16/") + ASource) : QImage();
    });
    paDOC_CARD->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paDOC_CARDElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
}

void TFrDOCS::BuildJournal()
{
    paDOCS_ALL = new QWidget(pgDOCS);
    paDOCS_ALL->setObjectName(QStringLiteral("paDOCS_ALL"));
    auto *journal = new QVBoxLayout(paDOCS_ALL);
    journal->setContentsMargins(0, 0, 0, 0);
    journal->setSpacing(0);
    pafsSEARCH_FILTER = new Html::THtmlPanel(paDOCS_ALL);
    pafsSEARCH_FILTER->setObjectName(QStringLiteral("pafsSEARCH_FILTER"));
    pafsSEARCH_FILTER->setFrameShape(QFrame::NoFrame);
    // The widget kind and the AfterControlCreated hook are both set before SetHtml, because the
    // markup already contains the control element. Registered later, they would miss the search
    // edit, and FDocsSearchEdit would stay null, leaving the search without effect.
    pafsSEARCH_FILTER->RegisterWidgetKind(QStringLiteral("control[type=TkvtEdit]"),
                                          [this](const Html::THtmlElement &, QWidget *AParent) -> QWidget * {
                                              auto *edit = new TkvtEdit(AParent, this);
                                              edit->setObjectName(QStringLiteral("edtDocsSearch"));
                                              edit->Label().SetCaption(QStringLiteral("Поиск ..."));
                                              edit->Label().SetPosition(TkvtLabelPosition::lpInside);
                                              edit->resize(AParent->width(), 30);
                                              return edit;
                                          });
    pafsSEARCH_FILTER->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
        pafsSEARCH_FILTERAfterControlCreated(AElement, AControl);
    };
    pafsSEARCH_FILTER->SetImageResolver([](const QString &ASource) {
        return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_16_16/") + ASource) : QImage();
    });
    pafsSEARCH_FILTER->SetStyleSheet(QString::fromUtf8(kFilterCss));
    // The bar is as high as its search edit and its buttons, wrapped as the width asks.
    pafsSEARCH_FILTER->SetAutoHeight(true);
    pafsSEARCH_FILTER->SetHtml(kFilterHtml);
    pafsSEARCH_FILTER->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            pafsSEARCH_FILTERElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    journal->addWidget(pafsSEARCH_FILTER);

    cpaDOCS = new QStackedWidget(paDOCS_ALL);
    cpaDOCS->setObjectName(QStringLiteral("cpaDOCS"));
    journal->addWidget(cpaDOCS, 1);
    // Creates one page, tree and adapter per kind. Pages are added in kind order because
    // ShowJournal selects them with setCurrentIndex(kind - 1), and FTrees and FGrids use the same
    // index.
    for (int kind = 1; kind <= kKindCount; ++kind) {
        auto *card = new QWidget(cpaDOCS);
        card->setObjectName(QStringLiteral("crdGRID_%1").arg(kind));
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        auto *tree = new TreeGrid::TVirtualTreeGrid(card);
        tree->setObjectName(QString::fromLatin1(kKinds[kind - 1].Grid).replace(QStringLiteral("vta"), QStringLiteral("vt")));
        cardLayout->addWidget(tree);
        cpaDOCS->addWidget(card);
        FTrees[size_t(kind - 1)] = tree;
        // The adapter stands between the tree, which draws, and a data list. The list, columns and
        // event handlers are attached in SetupGrid; until then DataList() is expected to be null
        // and the refresh and search loops skip the grid.
        auto *grid = new TkvtVTAdapter(this, this);
        grid->setObjectName(QLatin1String(kKinds[kind - 1].Grid));
        grid->SetTree(tree);
        FGrids[size_t(kind - 1)] = grid;
    }
    // The first widget added to a stack becomes its current page, so the section opens on the
    // journal.
    pgDOCS->addWidget(paDOCS_ALL);
}

void TFrDOCS::BuildHeaderCards()
{
    cpaDOCS_PARAMS = new QStackedWidget(pgDOCS);
    cpaDOCS_PARAMS->setObjectName(QStringLiteral("cpaDOCS_PARAMS"));
    for (int kind = 1; kind <= kKindCount; ++kind) {
        auto *card = new QWidget(cpaDOCS_PARAMS);
        card->setObjectName(QLatin1String(kKinds[kind - 1].Card));
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(0);
        auto *bar = new Html::THtmlPanel(card);
        bar->setObjectName(QStringLiteral("paDOC_STATUS_%1").arg(kind));
        // The bill's bar is a single row; the other kinds stack two statuses and need the greater
        // height. The height is fixed, so a change to the status markup has to be matched here.
        bar->setFixedHeight(kind == 1 ? 46 : 76);
        bar->setFrameShape(QFrame::NoFrame);
        bar->SetStyleSheet(QString::fromUtf8(kStatusCss));
        bar->SetHtml(QString::fromUtf8(kind == 1 ? kBillStatusHtml : kOtherStatusHtml));
        HtRegisterSelectionScripts(bar, QStringLiteral("a.st"));
        // Status clicks go to the same handler as the top panel. It knows the hteDOC_ST ids, and
        // its test for the "disabled" class applies here too.
        bar->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
            if (!AEvent.DoubleClick)
                paDOCS_TOPElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
        };
        cardLayout->addWidget(bar);
        FStatusBars[size_t(kind - 1)] = bar;

        auto *scroll = new QScrollArea(card);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Created without a parent because setWidget below hands it to the scroll area, which then
        // owns it. The edits are children of the panel and are destroyed with it.
        auto *panel = new TkvtSmartPanel(nullptr, this);
        panel->setObjectName(QStringLiteral("smpDOC_%1").arg(kind));
        // The controls go into one column, in the order HeaderFields returns them.
        TkvtControlDefs &defs = panel->Columns().Add().Controls();
        for (const THeaderField &field : HeaderFields(kind)) {
            QWidget *control = nullptr;
            const QString caption = QString::fromUtf16(field.Caption);
            // The three cases cover the whole enum, so control is set when the switch ends. A new
            // field kind needs a case here, otherwise the null pointer would be used just below.
            switch (field.Kind) {
            case TFieldKind::fkEdit: {
                auto *edit = new TkvtEdit(panel, this);
                edit->Label().SetCaption(caption);
                control = edit;
                break;
            }
            case TFieldKind::fkDate: {
                auto *edit = new TkvtDateEdit(panel, this);
                edit->Label().SetCaption(caption);
                edit->SetDisplayFormat(QStringLiteral("dd.mm.yy"));
                control = edit;
                break;
            }
            case TFieldKind::fkMemo: {
                auto *memo = new TkvtMemo(panel, this);
                memo->Label().SetCaption(caption);
                control = memo;
                break;
            }
            }
            // The kind is part of the name because fields repeat between cards: NUM becomes
            // edtNUM_1 on the bill's card and edtNUM_2 on the act's.
            control->setObjectName(QStringLiteral("edt%1_%2").arg(QLatin1String(field.Field)).arg(kind));
            TkvtControlDef &def = defs.Add();
            def.SetControl(control);
            // Ties the control to a field by name. The record comes from the grid, to which
            // SetupGrid gives this panel.
            def.SetFieldName(QLatin1String(field.Field));
        }
        scroll->setWidget(panel);
        cardLayout->addWidget(scroll, 1);
        FHeaderPanels[size_t(kind - 1)] = panel;
        cpaDOCS_PARAMS->addWidget(card);
    }
    pgDOCS->addWidget(cpaDOCS_PARAMS);
}

// ---------------------------------------------------------------------------------------------
// Grids

void TFrDOCS::InitDocsGrid()
{
    // Filters and defaults are set before the grids are attached to their lists. SetupGrid clears
    // the columns before adding them, so running this again does not double them.
    ResetDocsFilters();
    if (DMA)
        DMA->LoadDocsDefaults();
    for (int kind = 1; kind <= kKindCount; ++kind)
        SetupGrid(kind);
}

// Configures one grid completely: appearance, columns, data and handlers. AKind must be 1 to
// kKindCount. It needs the trees and adapters from BuildJournal and the panels from
// BuildHeaderCards, so it cannot run before the constructor has finished with both.
void TFrDOCS::SetupGrid(int AKind)
{
    TkvtVTAdapter *grid = FGrids[size_t(AKind - 1)];
    const TKindDef &def = kKinds[AKind - 1];
    grid->SetKeyFieldName(QStringLiteral("ID"));
    grid->SetParentIDFieldName(QStringLiteral("PARENT_ID"));
    // Records flagged in the DELETED field are treated as deleted by the grid. The context menu
    // below asks the same setting, through IsDeleted, whether to offer restoring.
    grid->DeletedRecords().SetEnabled(true);
    grid->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
    grid->SetRowHeight(30);
    grid->SetHotTrackColor(TColor(16771296));
    grid->SetSearchHighlight(true);
    grid->SetSearchHighlightColor(TColor(9895935));
    grid->SetMinSearchLength(1);
    grid->SetSearchFields(QLatin1String(def.SearchFields));
    // Several rows can be selected for bills only; the other kinds work on one document at a time.
    grid->SetMultiSelect(AKind == 1);
    grid->SetHeaderColor(TColor(15790320));
    grid->SetHeaderHeight(32);
    grid->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(4337702)));
    grid->SetHeaderBorderColor(Widgets::clSilver);
    grid->SetHeaderBorderWidth(1);
    Widgets::TFont font = grid->Font();
    font.SetSize(12);
    grid->SetFont(font);
    // The section's filters do not change this expression. They are applied by
    // DMA->MarkAllDocsScope, after which the grids are refreshed and keep the records whose
    // IN_SCOPE is true. Refreshing without marking first would show the previous selection.
    grid->SetBaseFilter(QStringLiteral("IN_SCOPE = TRUE"));

    grid->ClearColumns();
    // The code below depends on these positions: 0 is the number, 2 the date, 3 the order or bill
    // number, 6 and 7 the sums, 8 the manager. Inserting a column shifts the formats, the
    // alignment and the flex shares alike.
    const TColumnDef shared[] = {{u"№", "NUM", 100},         {u"Статус", "STATUS", 120}, {u"Дата", "CREATED", 120},
                                 kKindColumns[AKind - 1][0], kKindColumns[AKind - 1][1], kKindColumns[AKind - 1][2],
                                 {u"Сумма", "RETAIL_SUM", 120}, {u"НДС", "VAT_SUM", 100},
                                 // A Latin capital M, as the users know it.
                                 {u"Mенеджер", "MANAGER", 180}};
    for (int index = 0; index < int(std::size(shared)); ++index) {
        const TColumnDef &column = shared[index];
        const bool money = index == 6 || index == 7;
        // For bills the date and the order number are centred; in the other journals both stay
        // left-aligned.
        const bool centred = AKind == 1 && (index == 2 || index == 3);
        TDataListVTreeColumn &added =
            grid->AddColumn(QString::fromUtf16(column.Caption), QLatin1String(column.Field), QLatin1String(column.Field),
                            column.Width,
                            money     ? TkvtTextAlignment::dtaRight
                            : centred ? TkvtTextAlignment::dtaCenter
                                      : TkvtTextAlignment::dtaLeft);
        if (money)
            added.SetFormat(QStringLiteral("#,##0.00"));
        // Puts the sort mark on the number column, matching the descending sort by NUM set after
        // the list is loaded.
        if (index == 0)
            added.SetSortDown();
    }
    // The list is attached after the key, filter and columns are known, so the first load already
    // uses them. Without DMM the grid stays detached, and RefreshAllGrids and the search pass over
    // it.
    grid->SetDataList(DMM ? DMM->*def.Header : nullptr);
    grid->ReloadFromList();
    grid->SetSort(QStringLiteral("NUM"), TSortDirection::asdDescending);
    grid->FlexColumns().SetEnabled(true);
    for (int index = 0; index < int(std::size(kFlexPercents)); ++index)
        grid->FlexColumns().SetColumnPercent(index, kFlexPercents[index]);
    grid->FlexColumns().SetColumnFlex(8);
    // Connects the grid with the header card of the same kind, whose controls were given their
    // field names in BuildHeaderCards.
    grid->SetSmartPanel(FHeaderPanels[size_t(AKind - 1)]);
    // Documents are a flat list: no slot for tree buttons before the numbers.
    TreeGrid::TVirtualTreeGrid *tree = FTrees[size_t(AKind - 1)];
    tree->SetIndent(0);
    tree->SetPaintOptions(tree->PaintOptions() & ~(TreeGrid::TPaintOption::ShowRoot | TreeGrid::TPaintOption::ShowButtons));

    // Moving to another row renews the card on the right and the mark on the status bar. Both
    // methods take the kind from gPrimary.Ch and not from AKind, so gPrimary.Ch has to name this
    // grid's kind when a row is selected.
    grid->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int, bool &) {
        UpdateDocCard(ARecord);
        UpdateDocParams(ARecord);
    };
    // Opens the header card of the shown kind in place of the journal and swaps the create and
    // delete buttons for the back button. hteBACK undoes both steps.
    grid->OnDblClick = [this](TkvtVTAdapter *, TkvtDataRecord *, TreeGrid::TTreeNode *, int, bool &) {
        if (gPrimary.Ch >= 1 && gPrimary.Ch <= kKindCount) {
            cpaDOCS_PARAMS->setCurrentIndex(gPrimary.Ch - 1);
            pgDOCS->setCurrentWidget(cpaDOCS_PARAMS);
        }
        SetTopButtonsMode(1);
    };
    grid->OnDrawText = [this](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas, TreeGrid::TTreeNode *,
                              int AColumn, const QString &AText, const QRect &ACellRect, bool &AHandled) {
        GridDrawText(ASender, ARecord, ACanvas, AColumn, AText, ACellRect, AHandled);
    };
    // Nothing of the frame is captured: the column menu needs just the adapter that was clicked.
    // Columns hidden there also drop out of the next search, which looks at visible columns.
    grid->OnHeaderClick = [](TkvtVTAdapter *ASender, const TreeGrid::THeaderHitInfo &AHit, bool &AHandled) {
        GridColumnMenuHeaderClick(ASender, AHit.Button, AHandled);
    };
    // A deleted document's menu restores it; a bill's makes the documents that close it and
    // exports bills to XML. Other documents have no menu.
    tree->OnContextPopup = [AKind, grid, tree](const QPoint &APos, bool &AHandled) {
        if (!DMM)
            return;
        // No record is found under a click on empty space. A bill grid still opens its main menu
        // then, while the other kinds show nothing. For a deleted record the restore menu wins,
        // whatever the kind.
        const TkvtDataRecord *clicked = grid->GetRecordFromNode(tree->GetNodeAt(APos));
        QMenu *menu = clicked && grid->DeletedRecords().IsDeleted(clicked) ? DMM->Menus().pmRestore
                      : AKind == 1                                         ? DMM->Menus().pmDOCS_MAIN
                                                                           : nullptr;
        if (!menu)
            return;
        // The menus belong to the data module and are shared, so the grid has to be named before
        // the menu opens. popup returns at once, and the chosen action runs later, when this
        // handler has ended.
        TDMM::SetPopupComponent(menu, grid);
        menu->popup(tree->viewport()->mapToGlobal(APos));
        AHandled = true;
    };
}

void TFrDOCS::RefreshAllGrids()
{
    // Grids without a list are skipped: before InitDocsGrid, or without a data module, there is
    // nothing to refresh.
    for (TkvtVTAdapter *grid : FGrids)
        if (grid->DataList())
            grid->RefreshFromList();
}

// Prepares the canvas and paints the badge but leaves AHandled alone, so the text itself is still
// to be drawn with the font and pen set here. Columns other than NUM and STATUS are left as they
// are.
void TFrDOCS::GridDrawText(TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas, int AColumn,
                           const QString &AText, const QRect &ACellRect, bool &AHandled)
{
    if (!ARecord || AColumn < 0 || AColumn >= ASender->Columns().Count())
        return;
    const TDataListVTreeColumn &column = ASender->Columns()[AColumn];
    // White on the selection only where the tree draws it in its focused colour; the unfocused
    // selection is pale.
    const TreeGrid::TVirtualTreeGrid *tree = ASender->Tree();
    const bool selected = tree && tree->hasFocus() && tree->Selected(ASender->GetNodeFromRecord(ARecord));
    if (column.FieldName() == QLatin1String("NUM")) {
        QFont font = ACanvas.font();
        // The size is in pixels, so the number keeps its height within the 30-pixel row whatever
        // the screen's resolution. On a focused selection the pen is left to the tree.
        font.setPixelSize(20);
        font.setBold(true);
        ACanvas.setFont(font);
        if (!selected)
            ACanvas.setPen(Widgets::ColorToQColor(TColor(4337702)));
        return;
    }
    if (column.FieldName() != QLatin1String("STATUS"))
        return;
    QFont font = ACanvas.font();
    font.setBold(true);
    ACanvas.setFont(font);
    TColor badge = Widgets::clNone;
    // Status 1 and unknown values have no badge; 2, 3 and 4 each have a colour. clNone marks the
    // missing badge and is tested twice below, for the text colour and for the early return.
    switch (ARecord->GetInt(QStringLiteral("STATUS_ID"))) {
    case 1: break;
    case 2: badge = TColor(15570276); break;
    case 3: badge = TColor(42491); break;
    case 4: badge = Widgets::clSilver; break;
    default: break;
    }
    // Text on a coloured badge is white. Without a badge it is grey, except for status 1 on a
    // focused selection, where grey would be hard to read on the dark row.
    const bool whiteText = badge != Widgets::clNone || (ARecord->GetInt(QStringLiteral("STATUS_ID")) == 1 && selected);
    ACanvas.setPen(whiteText ? QColor(Qt::white) : QColor(Qt::gray));
    if (badge == Widgets::clNone || column.Alignment() == TkvtTextAlignment::dtaCenter) {
        ACanvas.setBackgroundMode(Qt::TransparentMode);
        return;
    }
    // The badge spans the trimmed text with 4 px either side, 2 px inside the cell's height.
    const QString trimmed = AText.trimmed();
    // Leading spaces are measured and added to the left edge, so the badge starts at the first
    // visible character and not at the padding.
    const qsizetype at = AText.indexOf(trimmed);
    const QFontMetrics metrics(ACanvas.font());
    const int before = metrics.horizontalAdvance(AText.left(at));
    const int width = metrics.horizontalAdvance(trimmed);
    // For a left-aligned cell starting at 100, with no leading spaces and text 60 wide, left is
    // 102. The badge then begins at 98 and is 68 wide, reaching 166, which is 4 pixels beyond the
    // text's end at 162. In a 30-pixel row it is 26 high.
    int left = column.Alignment() == TkvtTextAlignment::dtaRight ? ACellRect.right() - width - 2 : ACellRect.left() + 2 + before;
    const QRect rect(left - 4, ACellRect.top() + 2, width + 8, ACellRect.height() - 4);
    const Qt::BGMode previous = ACanvas.backgroundMode();
    // Saved after the white pen and bold font were chosen, so restore brings those back for the
    // text. Otherwise the text would be drawn with NoPen and the badge's brush would stay on the
    // canvas.
    ACanvas.save();
    ACanvas.setRenderHint(QPainter::Antialiasing, true);
    ACanvas.setPen(Qt::NoPen);
    ACanvas.setBrush(Widgets::ColorToQColor(badge));
    // A corner of 8 is an ellipse 8 wide: radius 4.
    ACanvas.drawRoundedRect(rect, 4, 4);
    ACanvas.restore();
    ACanvas.setBackgroundMode(previous);
}

// ---------------------------------------------------------------------------------------------
// Showing

void TFrDOCS::SyncDeleteButton()
{
    // The delete command belongs to the global keys; without them the button stays disabled.
    if (gShell.HotKeys)
        HtRemoveClass(paDOCS_TOP, QStringLiteral("hteDELETE_DOC"), QStringLiteral("disabled"), false);
    else
        HtAddClass(paDOCS_TOP, QStringLiteral("hteDELETE_DOC"), QStringLiteral("disabled"), false);
}

// The entry point when the section is shown. The first visit acts as a click on the first tab and
// then requests the documents; later visits return to the stored kind and do not request the
// bundle again. The delete button is checked on both paths, as the key handler may appear after
// construction.
void TFrDOCS::FrSHOW()
{
    SyncDeleteButton();
    if (!FIsVisited) {
        // Set before the work starts, so that a nested call made meanwhile takes the later path
        // and does not load the bundle twice.
        FIsVisited = true;
        QVariant ignored;
        HtRunFunction(paDOCS_TOP, QStringLiteral("setselected_elem"), {QStringLiteral("1")}, ignored);
        // Goes through the click handler to ShowKind, which sets gPrimary.Ch, the stored page, the
        // buttons and the journal page. The first visit therefore opens bills whatever page was
        // stored before.
        paDOCS_TOPElementClickEx(paDOCS_TOP->ElementById(QStringLiteral("1")), Qt::LeftButton, {});
        if (DMA)
            DMA->LoadAllBkDocsBundle(true);
        return;
    }
    ShowLaterPath();
}

void TFrDOCS::ShowLaterPath()
{
    // The stored page is accepted only from 1 to 4; an unset 0 or a value such as 7 falls back to
    // bills. gPrimary.Ch is set first because the selection and the card below read it.
    const quint16 stored = gSectionPages[kSectionDocs][0];
    gPrimary.Ch = stored >= 1 && stored <= kKindCount ? int(stored) : 1;
    // Three steps in fixed order: the records are marked for the current filters, the grids reload
    // by that mark, and then the first row is selected. Selecting before the reload could pick a
    // row that the filter is about to hide.
    if (DMA)
        DMA->MarkAllDocsScope();
    RefreshAllGrids();
    SelectFirstRowOfShownKind();
    // The grid keeps its focus across tab switches, so no focus change renews the card.
    UpdateHtComps();
}

void TFrDOCS::SelectFirstRowOfShownKind()
{
    if (gPrimary.Ch >= 1 && gPrimary.Ch <= kKindCount)
        FGrids[size_t(gPrimary.Ch - 1)]->SelectFirstDataRecord();
}

// The document the commands work on: the current row of the shown kind's grid. Null when
// gPrimary.Ch is no document kind or the grid has no current row. A non-null result thus proves
// that gPrimary.Ch is a valid index, which the status command relies on.
TkvtDataRecord *TFrDOCS::GetCurrentDocRecord() const
{
    if (gPrimary.Ch < 1 || gPrimary.Ch > kKindCount)
        return nullptr;
    return FGrids[size_t(gPrimary.Ch - 1)]->CurrentRecord();
}

void TFrDOCS::UpdateHtComps()
{
    // Renews the card and the status mark together, as the focus handler does. Nothing is written
    // when there is no current document.
    if (TkvtDataRecord *document = GetCurrentDocRecord()) {
        UpdateDocCard(document);
        UpdateDocParams(document);
    }
}

// Mode 0 belongs to the journal and shows the create and delete buttons; mode 1 belongs to a
// header card and shows the back button. Another value hides both groups. The mode changes buttons
// only: callers switch the page themselves.
void TFrDOCS::SetTopButtonsMode(int AMode)
{
    HtSetCSS(paDOCS_TOP, QStringLiteral("newBUTS"), AMode == 0 ? QStringLiteral("display: block") : QStringLiteral("display: none"));
    HtSetCSS(paDOCS_TOP, QStringLiteral("arBUT"), AMode == 1 ? QStringLiteral("display: block") : QStringLiteral("display: none"));
    paDOCS_TOP->Refresh();
}

// Selects the kind's grid and brings the journal page to the front. The second step is what leaves
// a header card opened by a double click.
void TFrDOCS::ShowJournal()
{
    if (gPrimary.Ch >= 1 && gPrimary.Ch <= kKindCount)
        cpaDOCS->setCurrentIndex(gPrimary.Ch - 1);
    pgDOCS->setCurrentWidget(paDOCS_ALL);
}

// Switches the section to a kind: tab mark, buttons, shared state, data, page and search, in that
// order. The tab links and the first visit both come through here. AKind is range-checked by the
// caller.
void TFrDOCS::ShowKind(int AKind)
{
    QVariant ignored;
    HtRunFunction(paDOCS_TOP, QStringLiteral("setselected_elem"), {QString::number(AKind)}, ignored);
    SetTopButtonsMode(0);
    // The kind is the section's sub-page; the files tab goes back to the first.
    gPrimary.Ch = AKind;
    gPrimary.SChTab = 1;
    // Must be written before ShowLaterPath, which reads the kind back from this slot. With the old
    // value still there it would set gPrimary.Ch to the previous kind again.
    gSectionPages[kSectionDocs][0] = quint16(AKind);
    gSectionPages[kSectionDocs][2] = 1;
    ShowLaterPath();
    ShowJournal();
    // The search text is shared by the four journals, so it is applied again after the refresh.
    // The edit may be null if its control has not been created.
    if (FDocsSearchEdit)
        ApplySearchToAllGrids(FDocsSearchEdit->Text().trimmed());
}

// ---------------------------------------------------------------------------------------------
// The card

QString TFrDOCS::MoneyText(double AValue) { return Rtl::Format(QStringLiteral("%.2n"), {AValue}); }

// Values below 1, which includes the 0 of a document without a rate, mean no VAT. From 1 upwards
// the id is turned into its label by VatRates and set into the caption of the VAT line.
QString TFrDOCS::VatTitle(int AVatValueID)
{
    if (AVatValueID < 1)
        return QStringLiteral("Без НДС:");
    return QStringLiteral("в т.ч. НДС %1:").arg(VatRates::VatLabel(AVatValueID));
}

// For a cost, the currency sign and the character before it are cut off, so a number can be
// pasted: in "125,00 ₽" the sign is at index 7 and the first 6 characters, "125,00", remain. Text
// without the sign is returned whole.
QString TFrDOCS::ClipboardText(const QString &AInnerText, bool ACost)
{
    const QString text = AInnerText.trimmed();
    if (!ACost)
        return text;
    const qsizetype rouble = text.indexOf(u'₽');
    if (rouble < 0)
        return text;
    // The lower bound matters when the sign comes first: 0 - 1 is negative, and QString::left
    // returns the whole string for a negative length. With the bound the result is empty.
    return text.left(std::max<qsizetype>(rouble - 1, 0));
}

// Rewrites the whole card from one document. The kind comes from gPrimary.Ch, so ADocument must
// belong to the shown journal. With a null document or an invalid kind it returns before the
// update bracket is opened, leaving BeginUpdate and EndUpdate paired.
void TFrDOCS::UpdateDocCard(TkvtDataRecord *ADocument)
{
    const int kind = gPrimary.Ch;
    if (!ADocument || kind < 1 || kind > kKindCount)
        return;
    const TKindDef &def = kKinds[kind - 1];
    paDOC_CARD->BeginUpdate();
    HtSetInnerText(paDOC_CARD, QStringLiteral("hteDOC_NUM"),
                   QString::fromUtf16(def.Word) + u' ' + FieldText(ADocument, "NUM"), false);
    HtSetInnerText(paDOC_CARD, QStringLiteral("order_our_org"), FieldText(ADocument, "OUR_COMPANY_NAME"), false);
    // The client goes in as HTML because the copy icon is added behind it, so the name has to be
    // escaped: a company name with "&" or "<" would otherwise be read as markup. The lines set
    // with HtSetInnerText hold plain text.
    const QString client = QString::fromUtf16(def.ClientPrefix) + FieldText(ADocument, def.ClientField);
    HtSetInnerHTML(paDOC_CARD, QStringLiteral("doc_client"),
                   QStringLiteral("%1 <div class=\"stop\" id=\"hteCopyCustomer\"><img src=\"103\"/></div>").arg(HtEscape(client)),
                   false);
    HtSetInnerText(paDOC_CARD, QStringLiteral("doc_status"), FieldText(ADocument, "STATUS_LKP"), false);

    QString rows;
    if (TkvtDataList *items = ItemsList(kind)) {
        // Positions of all documents of a kind share one list. The scan picks those whose
        // PARENT_ID is this document's ID and keeps the order of the list.
        const qint64 documentID = ADocument->GetInt64(QStringLiteral("ID"));
        for (const TkvtDataRecord *position : items->GetAll()) {
            if (position->GetInt64(QStringLiteral("PARENT_ID")) != documentID)
                continue;
            const QString id = FieldText(position, "ID");
            // The id prefixes "quantspan_" and "cost_item" are what the card's click handler looks
            // for. The strings are passed to one arg call on purpose: it replaces the markers in a
            // single pass, so a name containing "%3" is shown as it is and not filled with the
            // quantity.
            rows += QStringLiteral("<div class=\"spacefill\" style=\"line-height: 20px;\" id=\"sel_item_%1\" type=\"gr_items\">"
                                   "<a class=\"link\" id=\"quantspan_%1\">%2, %3 %4</a>"
                                   "<span class=\"cost\" id=\"cost_item_%1\">%5</span></div>")
                        .arg(id, HtEscape(FieldText(position, "NAME")), HtEscape(FieldText(position, "QUANTITY")),
                             HtEscape(FieldText(position, "UNITS")),
                             MoneyText(position->GetFloat(QStringLiteral("TOTAL_COST"))) + QStringLiteral("  ₽"));
        }
    }
    // Written even when no position was found, which clears the rows of the document shown before.
    HtSetInnerHTML(paDOC_CARD, QStringLiteral("full_items_list"), rows, false);
    HtSetInnerText(paDOC_CARD, QStringLiteral("ret_doc_total"),
                   MoneyText(ADocument->GetFloat(QStringLiteral("RETAIL_SUM"))) + QStringLiteral(" ₽"), false);
    HtSetInnerText(paDOC_CARD, QStringLiteral("vat_doc_total"),
                   MoneyText(ADocument->GetFloat(QStringLiteral("VAT_SUM"))) + QStringLiteral(" ₽"), false);
    HtSetInnerText(paDOC_CARD, QStringLiteral("order_payment_sum_title"),
                   VatTitle(ADocument->GetInt(QStringLiteral("VAT_VALUE_ID"))), false);
    paDOC_CARD->EndUpdate();
}

void TFrDOCS::UpdateDocParams(TkvtDataRecord *ADocument)
{
    const int kind = gPrimary.Ch;
    if (!ADocument || kind < 1 || kind > kKindCount)
        return;
    // Shows the document's status on the bar of its kind. Status 2 selects hteDOC_ST_SENT. The
    // range test protects the table lookup from records with no status or an unknown one.
    const int status = ADocument->GetInt(QStringLiteral("STATUS_ID"));
    const QString id = status >= 1 && status <= 4 ? QLatin1String(kStatusIds[status - 1]) : QString();
    QVariant ignored;
    HtRunFunction(FStatusBars[size_t(kind - 1)], QStringLiteral("setselected_elem"), {id}, ignored);
}

void TFrDOCS::ShowLoadOverlay(const QString &ACaption)
{
    // The overlay is created on first use and then kept, so showing it again just changes the
    // caption. It is a child of the frame and is destroyed with it.
    if (!FLoadOverlay) {
        FLoadOverlay = new TkvtFormOverlay(this);
        // The main form's caption panel is looked up by name and excluded from the overlay. If
        // there is no main form yet, no exclusion is set.
        if (QWidget *main = Widgets::MainForm())
            FLoadOverlay->SetCaptionExclusion(main->findChild<QWidget *>(QStringLiteral("pnlCaption")));
        FLoadOverlay->Configure(QStringLiteral("Segoe UI"), 16, 0xED9564, 0xECE6E4, 0, 28, 5);
    }
    FLoadOverlay->ShowOverlay(this, ACaption + kWait);
}

void TFrDOCS::UpdateLoadOverlay(const QString &ACaption)
{
    // Changing the caption does not create an overlay: before the first ShowLoadOverlay the call
    // does nothing.
    if (FLoadOverlay)
        FLoadOverlay->SetCaption(ACaption + kWait);
}

void TFrDOCS::HideLoadOverlay()
{
    if (FLoadOverlay)
        FLoadOverlay->HideOverlay();
}

// ---------------------------------------------------------------------------------------------
// Commands

TBlankMode TFrDOCS::BlankModeOfKind(int AKind)
{
    switch (AKind) {
    case 1: return TBlankMode::bmBILL;
    case 2: return TBlankMode::bmACT;
    // The print forms name the waybill bmINVOICE and the tax invoice bmWAYBILL.
    case 3: return TBlankMode::bmINVOICE;
    case 4: return TBlankMode::bmWAYBILL;
    default: return TBlankMode::bmORDER_FORM;
    }
}

// Handles the top panel and the four status bars. Elements without an id and those with the
// "disabled" class are dropped first, so disabling a button in the markup is enough to stop its
// command.
void TFrDOCS::paDOCS_TOPElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    if (!AElement || AElement.Id().isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    const QString id = AElement.Id();
    bool isNumber = false;
    const int number = id.toInt(&isNumber);
    // Numeric ids are settled before the enum lookup. The return also covers numbers outside 1 to
    // 4, which are not document kinds.
    if (isNumber) {
        if (number >= 1 && number <= kKindCount)
            ShowKind(number);
        return;
    }
    switch (THtElements(HtElementFromId(id))) {
    case THtElements::hteNEW_DOC: NewDocument(AElement); break;
    case THtElements::hteDELETE_DOC:
        // The button sends a Delete key to the shared key handler, so the button and the keyboard
        // delete by the same path. Without the handler nothing happens, which is why
        // SyncDeleteButton greys the button out.
        if (gShell.HotKeys)
            gShell.HotKeys->gmKEYB_HANDLER(this, QKeySequence(Qt::Key_Delete));
        break;
    case THtElements::hteBACK:
        ShowJournal();
        SetTopButtonsMode(0);
        // Edits made on the header card are saved on leaving it, and only if polling reports
        // unsaved changes. The tests run left to right, so a missing DMA or polling object just
        // skips the save.
        if (DMA && DMA->FPolling() && DMA->FPolling()->HasUnsavedChanges())
            DMA->DoSaveAll();
        break;
    case THtElements::hteSHOW_DOC_FORM:
        if (gPrimary.Ch < 1 || gPrimary.Ch > kKindCount)
            break;
        if (!ShowDocBlankProc()) {
            ShowToast(QStringLiteral("Печатные формы недоступны"), TkvtToastType::ttWarning);
            break;
        }
        ShowDocBlankProc()(BlankModeOfKind(gPrimary.Ch));
        break;
    case THtElements::hteDOC_ST_CREATED:
    case THtElements::hteDOC_ST_SENT:
    case THtElements::hteDOC_ST_PAID:
    case THtElements::hteDOC_ST_ARCH: {
        TkvtDataRecord *document = GetCurrentDocRecord();
        if (!document)
            break;
        // Turns the clicked link into a status by its distance from the first one: PAID is two
        // after CREATED, which gives 2 + 1 = 3. This needs the four enum values to be consecutive
        // and in this order.
        const int status = HtElementFromId(id) - int(THtElements::hteDOC_ST_CREATED) + 1;
        // Sets the field in memory, repaints the grid row and moves the mark on the bar. It does
        // not save by itself; hteBACK does that when polling reports changes.
        document->SetField(QStringLiteral("STATUS_ID"), TFieldValue(status));
        FGrids[size_t(gPrimary.Ch - 1)]->InvalidateRecord(document);
        UpdateDocParams(document);
        break;
    }
    default: break;
    }
}

void TFrDOCS::NewDocument(const Html::THtmlElement &AButton)
{
    if (!DMM || gPrimary.Ch < 1 || gPrimary.Ch > kKindCount)
        return;
    // Bills are made from orders; from a bill the menu makes the documents that close it.
    if (gPrimary.Ch == 1) {
        // The menu acts on the bill grid, named before it opens, and drops down from the lower
        // left corner of the clicked button. The rectangle is relative to the panel's viewport and
        // has to be mapped to the screen.
        QMenu *menu = DMM->Menus().pmDOCS_MAIN;
        TDMM::SetPopupComponent(menu, FGrids[0]);
        menu->popup(paDOCS_TOP->viewport()->mapToGlobal(paDOCS_TOP->ViewRect(AButton).bottomLeft()));
        return;
    }
    // The source is the current row of the bills grid even while another tab is shown; grids keep
    // their rows when tabs change. So the user picks the bill on the first tab, then presses the
    // button on the tab of the wanted kind.
    const TkvtDataRecord *bill = FGrids[0]->CurrentRecord();
    if (!bill) {
        ShowToastTitled(QStringLiteral("Уведомление"), QStringLiteral("Выберите счет на вкладке \"СЧЕТА\": документ создается по счету"),
                        TkvtToastType::ttWarning);
        return;
    }
    const QString question = QStringLiteral("Создать документ \"%1\" по счету № %2 ?")
                                 .arg(QString::fromUtf16(kKinds[gPrimary.Ch - 1].Word), FieldText(bill, "NUM"));
    // Nothing is created without an explicit yes, which is the result 1. If no dialog service is
    // present the question cannot be asked, and the command ends here.
    if (!gShell.Dialogs || gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), question) != 1)
        return;
    // Document kinds count from zero in TBKDocKind but from one in gPrimary.Ch: the acts tab, 2,
    // passes 1. The new document takes its company from the bill.
    if (DMA)
        DMA->CreateDocFromParent(TBKDocKind(gPrimary.Ch - 1), bill->GetInt64(QStringLiteral("ID")), 1,
                                 bill->GetInt(QStringLiteral("OUR_COMPANY_ID")));
}

void TFrDOCS::paDOC_CARDElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                       Qt::KeyboardModifiers)
{
    if (!AElement)
        return;
    const QString id = AElement.Id();
    // Row ids end in the position's ID, such as quantspan_15, and cannot be looked up by name.
    // They are recognised by their prefix and mapped to the two shared elements; the document
    // total is treated like a row's cost.
    THtElements element = THtElements(HtElementFromId(id));
    if (id.contains(QStringLiteral("quantspan_")))
        element = THtElements::hteSEL_ITEM;
    else if (id.contains(QStringLiteral("cost_item")) || id.contains(QStringLiteral("ret_doc_total")))
        element = THtElements::hteCOST_ITEM;
    switch (element) {
    case THtElements::hteSEL_ITEM:
    case THtElements::hteCOST_ITEM:
        // A left click copies the text, without the currency sign for sums. A right click opens a
        // menu and first stores the element in gPrimary.CurElement, since the menu's action runs
        // later and has no other link to the row.
        if (AButton == Qt::LeftButton) {
            QApplication::clipboard()->setText(ClipboardText(AElement.Text(), element == THtElements::hteCOST_ITEM));
        } else if (AButton == Qt::RightButton && DMM) {
            gPrimary.CurElement = AElement;
            DMM->Menus().pmDOCS->popup(QCursor::pos());
        }
        break;
    case THtElements::hteNEW_ITEM:
        if (AButton == Qt::LeftButton)
            NewPosition();
        break;
    default: break;
    }
}

// Adds a position in steps that depend on each other: ask for input, add the row, write its
// values, recalculate the document, save, redraw the card. Every missing prerequisite, be it a
// valid kind, the data module, a document, a list or a dialog factory, ends it before the dialog
// opens.
void TFrDOCS::NewPosition()
{
    // A position of the shown kind's current document; each kind names its own in the caption.
    static const char16_t *const kCaptions[kKindCount] = {
        u"Создание новой позиции счета", u"Создание новой позиции акта", u"Создание новой позиции накладной",
        u"Создание новой позиции счета-фактуры\\УПД"};
    const int kind = gPrimary.Ch;
    if (kind < 1 || kind > kKindCount || !DMM)
        return;
    TkvtDataRecord *current = FGrids[size_t(kind - 1)]->CurrentRecord();
    TkvtDataList *items = ItemsList(kind);
    // A factory set on the frame takes precedence over the section-wide one. If neither is set,
    // the command does nothing.
    const TBkkDocEditFactory &factory = FCreateBkkDocEdit ? FCreateBkkDocEdit : gSections.CreateBkkDocEdit;
    if (!current || !items || !factory)
        return;
    // The ID is read before the dialog opens and is used from here on instead of the pointer,
    // which may no longer be right once the lists have changed.
    const qint64 documentID = current->GetInt64(QStringLiteral("ID"));
    const std::unique_ptr<IfrmBkkDocEdit> dialog = factory();
    const std::optional<DocPositions::TPositionInput> input =
        DocPositions::AskPosition(*dialog, TEditModes::temNew, QString::fromUtf16(kCaptions[kind - 1]),
                                  QStringLiteral("Позиция не добавлена"));
    // Without input nothing has been added yet, so there is nothing to undo.
    if (!input)
        return;
    // The list may have moved the document; it is found again by its id.
    TkvtDataRecord *position = items->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID")}, {nextTempId(), documentID});
    DocPositions::WritePosition(position, *input);
    TkvtDataRecord *document = (DMM->*kKinds[kind - 1].Header)->FindByFieldFast(QStringLiteral("ID"), TFieldValue(documentID));
    // Comes after WritePosition, because the totals are computed from the list and must include
    // the new row. The save follows, so the position and the new totals go out together.
    DocPositions::RecalcDocumentTotals(document, items);
    if (DMA)
        DMA->DoSaveAll();
    UpdateDocCard(document);
}

// ---------------------------------------------------------------------------------------------
// Filters

void TFrDOCS::pafsSEARCH_FILTERAfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl)
{
    // The hook runs for controls the panel creates from its markup; anything but the search edit
    // is ignored. For that one it sets the full width, keeps the pointer for later searches and
    // connects the change event.
    auto *edit = qobject_cast<TkvtEdit *>(AControl);
    if (!edit || edit->objectName() != QLatin1String("edtDocsSearch"))
        return;
    Html::THtmlElement element = AElement;
    element.MergeStyle(QStringLiteral("width:100%"));
    FDocsSearchEdit = edit;
    edit->OnChange = [this](QObject *ASender) { DocsSearchEditChange(ASender); };
}

void TFrDOCS::DocsSearchEditChange(QObject *)
{
    // The search runs on every change of the text, trimmed, so typing only spaces counts as an
    // empty search.
    if (FDocsSearchEdit)
        ApplySearchToAllGrids(FDocsSearchEdit->Text().trimmed());
}

namespace {

// Searches the columns the user can see at this moment, so a match does not appear because of a
// hidden field. An empty text removes the search.
void QuickSearchVisibleColumns(TkvtVTAdapter *AAdapter, const QString &AText)
{
    if (AText.isEmpty()) {
        AAdapter->ClearSearch();
        return;
    }
    QStringList fields;
    for (int index = 0; index < AAdapter->Columns().Count(); ++index) {
        const TDataListVTreeColumn &column = AAdapter->Columns()[index];
        const QString field = column.FieldName().trimmed();
        if (column.Visible() && !field.isEmpty())
            fields << field;
    }
    // With no visible column to search, the earlier search is cleared; leaving it would keep
    // results for a text that is no longer in the edit.
    if (fields.isEmpty())
        AAdapter->ClearSearch();
    else
        AAdapter->QuickSearchMulti(fields, AText);
}

} // namespace

void TFrDOCS::ApplySearchToAllGrids(const QString &AText)
{
    // The text goes to the four journals at once, not just the shown one, so they agree when the
    // user changes tabs. Grids without a list are skipped.
    for (TkvtVTAdapter *grid : FGrids)
        if (grid->DataList())
            QuickSearchVisibleColumns(grid, AText);
}

void TFrDOCS::SetFilterButton(const QString &AId, const QString &AText)
{
    // The caption is escaped because it may be a company or status name from the data; the marker
    // before it is markup and stays as it is.
    HtSetInnerHTML(pafsSEARCH_FILTER, AId, kFilterMarker + HtEscape(AText), false);
}

// Returns to the current calendar year, from 1 January to 31 December, and -1 for status and
// company, which stands for no restriction. It sets only the fields and captions. The caller has
// to mark the scope and refresh the grids, as the hteDEF_FILTER branch does.
void TFrDOCS::ResetDocsFilters()
{
    const int year = Threading::DefaultClock().Now().date().year();
    FStartDocsPeriod = Rtl::EncodeDate(year, 1, 1);
    FEndDocsPeriod = Rtl::EncodeDate(year, 12, 31);
    FCurDocsStatusFilterID = -1;
    FCurOurFirmFilterId = -1;
    SetFilterButton(QStringLiteral("htecbPERIOD"), PeriodText(FStartDocsPeriod, FEndDocsPeriod));
    SetFilterButton(QStringLiteral("htecbDOCS_STATUSES"), QStringLiteral("ВСЕ СТАТУСЫ"));
    SetFilterButton(QStringLiteral("htecbOUR_FIRMS"), QStringLiteral("ВСЕ ФИРМЫ"));
    pafsSEARCH_FILTER->Refresh();
}

void TFrDOCS::pafsSEARCH_FILTERElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton,
                                              Qt::KeyboardModifiers)
{
    if (!AElement)
        return;
    const QString id = AElement.Id();
    if (id.isEmpty() || id == QLatin1String("delete_icon") || id == QLatin1String("restore_icon") ||
        id == QLatin1String("clone_icon"))
        return;
    // Handled before the enum lookup because "details" is a plain id that opens and closes the
    // bar.
    if (id == QLatin1String("details")) {
        HtToggleOpenHeight(pafsSEARCH_FILTER, kFilterOpenHeight);
        return;
    }
    // A negative value means the id is no known element; the click ends here and the active filter
    // stays unchanged.
    const int value = HtElementFromId(id);
    if (value < 0)
        return;
    // Remembered because the popup answers later and hands back just a record.
    // ProcessPopupFilterCallback uses this field to tell which filter the answer is for.
    FActiveFilterElement = THtElements(value);
    switch (FActiveFilterElement) {
    case THtElements::hteDEF_FILTER:
        ResetDocsFilters();
        if (DMA)
            DMA->MarkAllDocsScope();
        RefreshAllGrids();
        break;
    case THtElements::htecbPERIOD:
        // The period card needs no table, so null is passed. Its result does not come as a record
        // either: the callback reads the two dates from gPrimary.
        if (frmPopups)
            OpenFilterPopup(AElement, frmPopups->crdPERIOD, nullptr, 620, 520);
        break;
    case THtElements::htecbDOCS_STATUSES:
        // Bills have their own status table; the other three kinds share the second one. This
        // matches the two status bars, whose middle captions differ.
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX,
                            gPrimary.Ch == 1 ? DMM->kvtHB_ST_DOCS_STATUSES : DMM->kvtHB_ST_DOCS_STATUSES_2, 200, 243);
        break;
    case THtElements::htecbOUR_FIRMS:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_OUR_COMPANIES, 200, 243);
        break;
    default: break;
    }
}

void TFrDOCS::OpenFilterPopup(const Html::THtmlElement &AElement, QWidget *ACard, TkvtDataList *ATable, int AWidth,
                              int AHeight)
{
    // The popup can outlive the frame. The lambda therefore holds a QPointer, which turns null
    // when the frame is destroyed, and an answer arriving after that is dropped.
    QPointer<TFrDOCS> self(this);
    ShowHostPopup(this, pafsSEARCH_FILTER, AElement, ACard, ATable, AWidth, AHeight, [self](TkvtDataRecord *ARecord) {
        if (self)
            self->ProcessPopupFilterCallback(ARecord);
    });
}

// Takes over the answer of a filter popup: it stores the value, renews the button's caption and
// then applies the filters to the four journals.
void TFrDOCS::ProcessPopupFilterCallback(TkvtDataRecord *ARecord)
{
    switch (FActiveFilterElement) {
    case THtElements::htecbPERIOD:
        // The period popup leaves its dates in gPrimary, so ARecord is not used in this branch and
        // may be null.
        FStartDocsPeriod = gPrimary.FiltAudStartPeriod;
        FEndDocsPeriod = gPrimary.FiltAudEndPeriod;
        SetFilterButton(QStringLiteral("htecbPERIOD"), PeriodText(FStartDocsPeriod, FEndDocsPeriod));
        break;
    case THtElements::htecbDOCS_STATUSES:
        // A list popup that returns no record changes nothing: the earlier filter and its caption
        // stay, and the grids are not refreshed.
        if (!ARecord)
            return;
        FCurDocsStatusFilterID = ARecord->GetInt(QStringLiteral("ID"));
        SetFilterButton(QStringLiteral("htecbDOCS_STATUSES"), FieldText(ARecord, "NAME"));
        break;
    case THtElements::htecbOUR_FIRMS:
        if (!ARecord)
            return;
        FCurOurFirmFilterId = ARecord->GetInt(QStringLiteral("ID"));
        SetFilterButton(QStringLiteral("htecbOUR_FIRMS"), FieldText(ARecord, "NAME"));
        break;
    default: return;
    }
    // Reached only when a filter was really set. The records are marked before the grids refresh,
    // as the grids show what IN_SCOPE says at that moment.
    pafsSEARCH_FILTER->Refresh();
    if (DMA)
        DMA->MarkAllDocsScope();
    RefreshAllGrids();
}
