// The audit section: the journal of orders.

#include "Velmora_2/Orders/uAUDIT.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Color.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

using Widgets::TColor;

namespace {

// Builds the orders journal section and runs its one query. The filter state lives in the global
// gPrimary, not in the frame: FrInit and the reset button fill it with defaults, popup choices and
// the search box change single values, and JournalParams reads it at the moment a load is sent.
// Clicks arrive as HTML element ids, are turned into THtElements values and dispatched by
// switches. A load runs asynchronously, and its reply fills the DMM->kvtAU_ORDERS list that the
// grid adapter shows. FrInit has to run before the first load, since it sets the filters and the
// grid columns.
const QString kFilterMarker = QStringLiteral("<img src=\"113\"/>&nbsp;");
const QString kChevron =
    QStringLiteral("<i class=\"fa fa-solid fa-chevron-down\" style=\"font-size: 12; margin: 0 0 0 10\"></i>");

// Holds the single callback shared by all frames of the process. As a local static it is created
// on first use, so it can be set before any frame exists and regardless of the initialisation
// order of other globals.
TFrAUDIT::TShowJournalFormProc &ShowJournalFormProc()
{
    static TFrAUDIT::TShowJournalFormProc proc;
    return proc;
}

// Used by the top bar and by both left cards, so a change here shows in three panels. The checked
// and disabled classes only change colours in this sheet.
const char kMenuCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:10px 8px;white-space:nowrap;}"
    "div.list{padding:8px;}"
    "div.list a.item{display:block;margin-bottom:4px;}"
    "a.item{display:inline-block;padding:5px 12px;margin-right:2px;background:#e4e6ec;}"
    "a.item.checked{background:#6495ed;color:white;}"
    "a.item.disabled{color:#a0a0a0;}"
    "span.divider{display:inline-block;width:1px;height:22px;margin:0 10px;background:#c0c4cc;vertical-align:middle;}"
    "a.btn{display:inline-block;padding:5px 12px;border-radius:4px;background:#e4e6ec;}";

// The ids are the contract with paTOPElementClickEx, which picks its branch by them; renaming one
// here without changing the enum lookup leaves the item dead. An id with no case there, such as
// b3, does nothing beyond the selection change.
const char kTopHtml[] =
    "<div class=\"bar\">"
    "<a class=\"item checked\" id=\"hteAUDIT_OPEN_JOURNALS\">ЖУРНАЛЫ</a>"
    "<a class=\"item disabled\" id=\"hteAUDIT_OPEN_REPORTS\">ОТЧЕТЫ</a>"
    "<a class=\"item disabled\" id=\"b3\">ЛОГИСТИКА</a>"
    "<span class=\"divider\"></span>"
    "<a class=\"btn\" id=\"hteSHOW_AUDIT_JOURNALS_FORM\">Бланк Журнала\\Отчета</a>"
    "</div>";

const char kJournalsHtml[] =
    "<div class=\"list\">"
    "<a class=\"item checked\" id=\"j1\">ЖУРНАЛ ЗАКАЗОВ</a>"
    "<a class=\"item disabled\" id=\"j2\">ЖУРНАЛ ОПЛАТЫ</a>"
    "</div>";

const char kReportsHtml[] =
    "<div class=\"list\">"
    "<a class=\"item checked\" id=\"r1\">ОТЧЕТ: ПРОДАЖИ</a>"
    "</div>";

// The green rule must follow the plain span.btn rule only by habit: its two class selectors are
// more specific, so it wins for the button that starts the load.
const char kFilterCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.filters{padding:8px 6px;}"
    "span.btn{display:inline-block;padding:4px 10px;margin:0 6px 6px 0;border-radius:4px;background:#f0f1f4;"
    "white-space:nowrap;}"
    "span.btn.green{background:#85BA38;color:white;}";

// The filter buttons are empty here on purpose: ResetAuditFilters writes their captions by these
// same ids. An id is used in three places, namely this markup, the switch on a click and the
// switch on the popup's answer, and they have to agree.
const char kFilterHtml[] =
    "<div class=\"filters\">"
    "<span id=\"hteDEF_FILTER\" class=\"btn\" title=\"Восстановить фильтры по умолчанию\">*</span>"
    "<span id=\"htecbPERIOD\" class=\"btn\"></span>"
    "<span id=\"htecbSTATUSES\" class=\"btn\"></span>"
    "<span id=\"htecbMANAGERS\" class=\"btn\"></span>"
    "<span id=\"htecbPAY_TYPES\" class=\"btn\"></span>"
    "<span id=\"htecbPAY_SIZES\" class=\"btn\"></span>"
    "<span id=\"htecbWAREHOUSES\" class=\"btn\"></span>"
    "<span id=\"htecbFILTER_TAGS\" class=\"btn\"></span>"
    "<span id=\"hteGENERATE_AU_JO_1\" class=\"btn green\">Сформировать</span>"
    "</div>";

// Describes one grid column. Format may be nullptr, in which case SetupJournalGrid sets no format
// on the column. Caption is UTF-16 and Field is Latin-1, and each is converted accordingly.
struct TColumnDef {
    const char16_t *Caption;
    const char *Field;
    TkvtTextAlignment Align;
    int Width;
    const char *Format;
};

// The order here is the order on screen, and the first entry is special: it is given ID as its
// second field and carries the row count in the footer. The sums are tied to columns by field
// name, so the other entries can be moved without touching the footer code.
const TColumnDef kColumns[] = {
    {u"Заказ\\Счет", "ORDER_SHORT", TkvtTextAlignment::dtaLeft, 140, nullptr},
    {u"Статус", "STATUS_LKP", TkvtTextAlignment::dtaLeft, 180, nullptr},
    {u"Изделия\\услуги", "CONTENT_LKP", TkvtTextAlignment::dtaLeft, 200, nullptr},
    {u"Заказчик", "CUSTOMER_LKP", TkvtTextAlignment::dtaLeft, 120, nullptr},
    {u"Контакт", "CONTACT_LKP", TkvtTextAlignment::dtaLeft, 120, nullptr},
    {u"Приемщик", "MANAGER_LKP", TkvtTextAlignment::dtaLeft, 120, nullptr},
    {u"ВСЕГО (Р)", "RETAIL_SUM", TkvtTextAlignment::dtaRight, 120, "#,##0.00"},
    {u"ОСТАТОК", "BALANCE_SUM", TkvtTextAlignment::dtaRight, 120, "#,##0.00"},
    {u"ОПЛАТА", "PAYMENT_SUM", TkvtTextAlignment::dtaRight, 120, "#,##0.00"},
    {u"ПРИБЫЛЬ", "INCOME_SUM", TkvtTextAlignment::dtaRight, 120, "#,##0.00"},
    {u"Склад", "WAREHOUSE_LKP", TkvtTextAlignment::dtaCenter, 120, nullptr},
    {u"Дата (ПРИНЯТ)", "DATE_ACCEPTED", TkvtTextAlignment::dtaCenter, 100, "dd.mm.yy"},
    {u"Дата (ВЫПОЛНЕН)", "DATE_COMPLETED", TkvtTextAlignment::dtaCenter, 100, "dd.mm.yy"},
    {u"Дата (ВЫДАН)", "DATE_ARCHIVED", TkvtTextAlignment::dtaCenter, 110, "dd.mm.yy hh:nn"},
};

// Each name should also stand in kColumns, because a sum is placed under the column showing that
// field; a name without a column is skipped silently.
const char *const kSummedFields[] = {"RETAIL_SUM", "PAYMENT_SUM", "BALANCE_SUM", "INCOME_SUM"};

// For captions only, with a two-digit year: 5 March 2025 becomes 05.03.25. Statement parameters go
// through DayParam instead.
QString ShortDate(Rtl::TDateTime AValue) { return Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), AValue); }

// A date parameter of the statement: the server takes the day, the stand-in's end day is whole.
QString DayParam(Rtl::TDateTime AValue) { return Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), AValue); }

// Reads NAME for a button caption. A null value gives an empty string; the text is returned
// unescaped, so a caller that puts it into HTML has to escape it. ARecord must not be null.
QString RecordName(const TkvtDataRecord *ARecord)
{
    const TFieldValue value = ARecord->GetField(QStringLiteral("NAME"));
    return value.IsNull() ? QString() : value.AsString();
}

// Common setup of the section's HTML panels; AParent owns the result. The texts are taken as
// UTF-8, which the Cyrillic captions need.
Html::THtmlPanel *NewPanel(QWidget *AParent, const QString &AName, const char *ACss, const char *AHtml)
{
    auto *panel = new Html::THtmlPanel(AParent);
    panel->setObjectName(AName);
    panel->setFrameShape(QFrame::NoFrame);
    panel->SetStyleSheet(QString::fromUtf8(ACss));
    panel->SetHtml(QString::fromUtf8(AHtml));
    // Turns the src of an img tag into a resource name: 113 in the filter marker becomes
    // _forms/DMM/svg_vil_16_16/113. DMM is looked up on each request, not captured, so without a
    // data module the image is merely empty.
    panel->SetImageResolver([](const QString &ASource) {
        return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_16_16/") + ASource) : QImage();
    });
    return panel;
}

} // namespace

// Builds the widgets and the adapter but neither sets filters nor attaches the grid; that is left
// to FrInit. The layout is the top bar above a row made of the left cards and the centre, where
// the filter panel sits over the grid.
TFrAUDIT::TFrAUDIT(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("FrAUDIT"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    paTOP = NewPanel(this, QStringLiteral("paTOP"), kMenuCss, kTopHtml);
    paTOP->setFixedHeight(kTopHeight);
    paTOP->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTOP->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HtRegisterSelectionScripts(paTOP, QStringLiteral("a.item"));
    // The second click of a double click is dropped, so that a menu action does not run twice. The
    // highlight moves before the action runs.
    paTOP->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (AEvent.DoubleClick)
            return;
        paTOP->RunFunction(QStringLiteral("setselected"), {}, AEvent.Element);
        paTOPElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    outer->addWidget(paTOP);

    auto *body = new QWidget(this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    CardsLEFT = new QStackedWidget(body);
    CardsLEFT->setObjectName(QStringLiteral("CardsLEFT"));
    CardsLEFT->setFixedWidth(kLeftWidth);
    // APanel is a reference to the member to fill, so one call creates the card, stores its panel
    // and adds the page. The stacked widget shows the page added first, which makes the journals
    // card the initial one.
    const auto card = [this](const QString &AName, Html::THtmlPanel *&APanel, const QString &APanelName,
                             const char *AHtml) {
        auto *result = new QWidget(CardsLEFT);
        result->setObjectName(AName);
        auto *layout = new QVBoxLayout(result);
        layout->setContentsMargins(0, 0, 0, 0);
        APanel = NewPanel(result, APanelName, kMenuCss, AHtml);
        layout->addWidget(APanel);
        CardsLEFT->addWidget(result);
        return result;
    };
    crdLFT_JOURNALS = card(QStringLiteral("crdLFT_JOURNALS"), paJOURNALS, QStringLiteral("paJOURNALS"), kJournalsHtml);
    crdLFT_REPORTS = card(QStringLiteral("crdLFT_REPORTS"), paREPORTS, QStringLiteral("paREPORTS"), kReportsHtml);
    row->addWidget(CardsLEFT);

    paCENTER = new QWidget(body);
    paCENTER->setObjectName(QStringLiteral("paCENTER"));
    auto *center = new QVBoxLayout(paCENTER);
    center->setContentsMargins(0, 0, 0, 0);
    center->setSpacing(0);
    pafsSEARCH_FILTER = NewPanel(paCENTER, QStringLiteral("pafsSEARCH_FILTER"), kFilterCss, kFilterHtml);
    pafsSEARCH_FILTER->setFixedHeight(kSearchHeight);
    pafsSEARCH_FILTER->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        paSearchPanelElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers, AEvent.DoubleClick);
    };
    center->addWidget(pafsSEARCH_FILTER);
    vtCTR_JOURNALS = new TreeGrid::TVirtualTreeGrid(paCENTER);
    vtCTR_JOURNALS->setObjectName(QStringLiteral("vtCTR_JOURNALS"));
    center->addWidget(vtCTR_JOURNALS, 1);
    row->addWidget(paCENTER, 1);
    outer->addWidget(body, 1);

    // The adapter is a child of the frame, yet the destructor deletes it by hand: Qt would destroy
    // the children only after the destructor's body, in an order that does not put the adapter
    // before the grid on purpose.
    vtaREPORTS = new TkvtVTAdapter(this, this);
    vtaREPORTS->setObjectName(QStringLiteral("vtaREPORTS"));
    vtaREPORTS->SetKeyFieldName(QStringLiteral("ID"));
    vtaREPORTS->SetParentIDFieldName(QStringLiteral("ParentID"));
    vtaREPORTS->SetSearchFields(QStringLiteral("CONTACT_NAME;CONTACT_MOB_PHONE;CONTACT_ST_PHONE;CONTACT_EMAIL;"
                                               "CUSTOMER_NAME;CUSTOMER_ORG_PHONE;CUSTOMER_ORG_EMAIL;"
                                               "OUR_COMPANY_NAME;ORDER_SHORT;"));
    vtaREPORTS->DeletedRecords().SetEnabled(true);
    vtaREPORTS->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
}

TFrAUDIT::~TFrAUDIT()
{
    // The adapter goes before its grid: its footer strip is given back to a grid still whole.
    delete vtaREPORTS;
    vtaREPORTS = nullptr;
}

// Replaces the callback for all frames, including those already open, as it is looked up when the
// queued click runs. An empty function turns the form button off.
void TFrAUDIT::SetShowJournalFormProc(TShowJournalFormProc AProc) { ShowJournalFormProc() = std::move(AProc); }

TSQLParams TFrAUDIT::JournalParams()
{
    return {Rtl::TVariant(1),
            Rtl::TVariant(kMaxJournalRows),
            Rtl::TVariant(DayParam(gPrimary.FiltAudStartPeriod)),
            Rtl::TVariant(DayParam(gPrimary.FiltAudEndPeriod)),
            Rtl::TVariant(gPrimary.FiltAudStatusID),
            Rtl::TVariant(gPrimary.FiltAudManagerId),
            Rtl::TVariant(gPrimary.FiltAudPayTypeId),
            Rtl::TVariant(gPrimary.FiltAudPaySizeId),
            Rtl::TVariant(gPrimary.FiltAudWarehouseId),
            Rtl::TVariant(gPrimary.FiltAudTagsId),
            Rtl::TVariant(-2),
            Rtl::TVariant(gPrimary.FiltAudSearch)};
}

// Sets the filters first, because the period text below is built from them. It does not load
// anything: the grid waits for the load button or a filter choice.
void TFrAUDIT::FrInit()
{
    ResetAuditFilters();
    SetupJournalGrid();
    // The panel has no element of that id: the caption shown stays the reset's.
    HtSetInnerHTML(pafsSEARCH_FILTER, QStringLiteral("cbPERIOD"),
                   ShortDate(gPrimary.FiltAudStartPeriod) + QStringLiteral(" - ") +
                       ShortDate(gPrimary.FiltAudEndPeriod) + kChevron,
                   false);
}

// AHTML is inserted as markup after the marker image, so names coming from data must be escaped by
// the caller. The fixed captions and dates used here need no escaping.
void TFrAUDIT::SetFilterButton(const QString &AId, const QString &AHTML)
{
    HtSetInnerHTML(pafsSEARCH_FILTER, AId, kFilterMarker + AHTML, true);
}

// Puts both the values and the captions back, which must be changed together or the buttons would
// show a filter that is not in force. The search text is left alone and no load is started.
void TFrAUDIT::ResetAuditFilters()
{
    // The period is the whole current year by the application's clock. In 2025 it runs from
    // 01.01.2025 to 31.12.2025 23:59:59.999, and the button reads 01.01.25 - 31.12.2025.
    const QDate today = Threading::DefaultClock().Now().date();
    gPrimary.FiltAudStartPeriod = Rtl::EncodeDate(today.year(), 1, 1);
    gPrimary.FiltAudEndPeriod = Rtl::EncodeDate(today.year(), 12, 31) + Rtl::EncodeTime(23, 59, 59, 999).Value();
    gPrimary.FiltAudStatusID = -1;
    gPrimary.FiltAudManagerId = -2;
    gPrimary.FiltAudPayTypeId = -2;
    gPrimary.FiltAudPaySizeId = -2;
    gPrimary.FiltAudWarehouseId = -2;
    gPrimary.FiltAudTagsId = -2;
    SetFilterButton(QStringLiteral("htecbPERIOD"),
                    ShortDate(gPrimary.FiltAudStartPeriod) + QStringLiteral(" - ") +
                        Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), gPrimary.FiltAudEndPeriod));
    SetFilterButton(QStringLiteral("htecbSTATUSES"), QStringLiteral("ВСЕ СТАТУСЫ"));
    SetFilterButton(QStringLiteral("htecbMANAGERS"), QStringLiteral("ВСЕ ПРИЕМЩИКИ"));
    SetFilterButton(QStringLiteral("htecbPAY_TYPES"), QStringLiteral("ВСЕ ТИПЫ ОПЛАТ"));
    SetFilterButton(QStringLiteral("htecbPAY_SIZES"), QStringLiteral("ВСЕ РАЗМЕРЫ ОПЛАТ"));
    SetFilterButton(QStringLiteral("htecbWAREHOUSES"), QStringLiteral("ВСЕ СКЛАДЫ"));
    SetFilterButton(QStringLiteral("htecbFILTER_TAGS"), QStringLiteral("БЕЗ ПОМЕТОК"));
}

// Runs in FrInit and again at each click on the journals item, so it has to be repeatable: columns
// and footer cells are cleared before they are added, otherwise they would double. A repeated run
// also brings back the default sort, newest accepted orders first.
void TFrAUDIT::SetupJournalGrid()
{
    TkvtVTAdapter *grid = vtaREPORTS;
    grid->SetTree(vtCTR_JOURNALS);
    grid->SetTag(qintptr(this));
    grid->SetKeyFieldName(QStringLiteral("ID"));
    grid->SetHeaderColor(TColor(0xF0F0F0));
    grid->SetHeaderHeight(32);
    grid->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(0x423026)));
    grid->SetHeaderBorderColor(Widgets::clSilver);
    grid->SetHeaderBorderWidth(1);
    Widgets::TFont font = grid->Font();
    font.SetSize(12);
    grid->SetFont(font);
    // Without the data module the grid starts with no list; LoadAuditOrders attaches the list
    // later.
    grid->SetDataList(DMM ? DMM->kvtAU_ORDERS : nullptr);

    grid->ClearColumns();
    for (int index = 0; index < int(std::size(kColumns)); ++index) {
        const TColumnDef &def = kColumns[index];
        const QString field = QLatin1String(def.Field);
        TDataListVTreeColumn &column = grid->AddColumn(QString::fromUtf16(def.Caption), field,
                                                       index == 0 ? QStringLiteral("ID") : field, def.Width, def.Align);
        if (def.Format)
            column.SetFormat(QLatin1String(def.Format));
    }
    grid->SetSort(QStringLiteral("DATE_ACCEPTED"), TSortDirection::asdDescending);

    // The footer's cells refer to grid columns by index, so this part has to come after the
    // columns are added.
    TkvtFooterSettings &footer = grid->Footer();
    footer.Columns().Clear();
    footer.SetHeight(24);
    footer.SetScope(TkvtFooterScope::fsFiltered);
    footer.SetAutoRecalc(true);
    footer.SetShowSeparator(true);
    TkvtColumnFooter &count = footer.Columns().Add();
    count.SetColumnIndex(0);
    count.SetMode(TkvtFooterMode::fmAggregate);
    count.SetFieldName(QStringLiteral("ID"));
    count.SetAggregateType(TAggregateFunction::afCount);
    count.SetCaption(QStringLiteral("Всего:"));
    count.SetFormat(QStringLiteral("0"));
    count.SetAlignment(TkvtTextAlignment::dtaLeft);
    // Finds the column index by field name instead of fixing it. With the present table RETAIL_SUM
    // is found at 6, BALANCE_SUM at 7, PAYMENT_SUM at 8 and INCOME_SUM at 9. The loop stops at the
    // first match, so a field gets one sum even if two columns show it.
    for (const char *name : kSummedFields) {
        const QString field = QLatin1String(name);
        for (int index = 0; index < grid->Columns().Count(); ++index) {
            if (grid->Columns()[index].FieldName().compare(field, Qt::CaseInsensitive) != 0)
                continue;
            TkvtColumnFooter &sum = footer.Columns().Add();
            sum.SetColumnIndex(index);
            sum.SetMode(TkvtFooterMode::fmAggregate);
            sum.SetFieldName(field);
            sum.SetAggregateType(TAggregateFunction::afSum);
            sum.SetFormat(QStringLiteral("#,##0.00"));
            sum.SetAlignment(TkvtTextAlignment::dtaCenter);
            break;
        }
    }
    // Switched on once all cells are described, then recalculated if a manager exists, so a
    // repeated setup over loaded rows shows its totals at once.
    footer.SetEnabled(true);
    if (TkvtFooterManager *manager = footer.Manager())
        manager->Recalc();
}

// Sends the journal query with the filters of this moment; later changes to gPrimary do not affect
// a query already sent. Without a client or the data module it returns before the busy state
// begins, so no EndBusy is owed.
void TFrAUDIT::LoadAuditOrders()
{
    TSQLRestClient *client = DMA ? DMA->FRestClient() : nullptr;
    if (!client || !DMM)
        return;
    TkvtDataList *table = DMM->kvtAU_ORDERS;
    if (vtaREPORTS->DataList() != table)
        vtaREPORTS->SetDataList(table);
    // The list counts as not loaded until a good reply is applied. After a failed load it stays
    // so, although its earlier rows are not removed here.
    table->SetIsLoaded(false);
    DMA->BeginBusy();
    // Numbers the loads so that only the latest counts. If loads 1 and 2 are sent and 2 answers
    // first, the late reply to 1 finds FLoadSerial at 2 and is ignored, though it still ends its
    // own busy state.
    const quint64 serial = ++FLoadSerial;
    // The reply may come after the frame or the data module is gone. Each has its own guarded
    // pointer, so closing the section does not leave the module busy.
    QPointer<TFrAUDIT> self(this);
    QPointer<TDMA> busy(DMA);
    TOnSQLResult onResult = [self, busy, serial](const Json::Value *AReply, const QString &AError) {
        // Every load ends its own busy state, whether or not its reply still counts.
        if (self)
            self->ApplyLoadReply(serial, AReply, AError);
        if (busy)
            busy->EndBusy();
    };
    // FRunQuery, when set, takes the place of the client and gets the same statement, parameters
    // and callback. The check for a client above applies in both cases.
    if (FRunQuery)
        FRunQuery(kJournalSQL, JournalParams(), std::move(onResult));
    else
        client->ExecuteSQLAsync(kJournalSQL, JournalParams(), std::move(onResult));
}

// Checks the reply in steps and touches the list only when all have passed: current serial, no
// transport error, success, then an array in data. Each failure except an outdated reply is told
// in a toast.
void TFrAUDIT::ApplyLoadReply(quint64 ASerial, const Json::Value *AReply, const QString &AError)
{
    // An older load answering after a newer one was sent would replace the newer filter's rows.
    if (ASerial != FLoadSerial)
        return;
    // A missing reply counts as a failure even when the error text is empty.
    if (!AError.isEmpty() || !AReply) {
        ShowToast(ServerErrorText(AError, QStringLiteral("Ошибка загрузки журнала")), TkvtToastType::ttError);
        return;
    }
    // Only a JSON true passes; a missing field, a number 1 or a string "true" is reported as a
    // server error.
    const Json::Value *success = AReply->Find("success");
    if (!success || !success->IsBool() || !success->AsBool()) {
        ShowToast(QStringLiteral("Сервер вернул ошибку при загрузке журнала"), TkvtToastType::ttError);
        return;
    }
    const Json::Value *data = AReply->Find("data");
    if (!data || !data->IsArray()) {
        ShowToast(QStringLiteral("data не является массивом"), TkvtToastType::ttError);
        return;
    }
    // Checked again because the module may have gone between the request and its answer.
    if (!DMM)
        return;
    TkvtDataList *table = DMM->kvtAU_ORDERS;
    // The rows come first, then the loaded mark, and the grid is refreshed last, so it is redrawn
    // from the finished list.
    table->LoadFromJSONArray(data);
    table->SetIsLoaded(true);
    if (vtaREPORTS->DataList() != table)
        vtaREPORTS->SetDataList(table);
    vtaREPORTS->RefreshFromList();
}

// Only stores the text, exactly as typed; the query is not sent on each keystroke, and the text
// takes effect with the next load. The button at the right of the box is shown only while there is
// text.
void TFrAUDIT::edtSEARCH_EDITChange(TkvtEdit *ASender)
{
    if (!ASender)
        return;
    const QString text = ASender->Text();
    ASender->RightButton().SetVisible(!text.isEmpty());
    gPrimary.FiltAudSearch = text;
}

// Gives the text the button shows now, without markup or outer spaces, or an empty string if the
// panel has no element with that id.
QString TFrAUDIT::FilterCaption(const QString &AButton) const
{
    const Html::THtmlElement button = pafsSEARCH_FILTER->ElementById(AButton);
    return button ? button.Text().trimmed() : QString();
}

void TFrAUDIT::paSearchPanelElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers,
                                           bool ADoubleClick)
{
    if (!AElement || ADoubleClick)
        return;
    const QString id = AElement.Id();
    if (id.isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    const int value = HtElementFromId(id);
    // Remembered because the popup's callback receives only a record and must learn from this
    // field which filter it belongs to. It is therefore set before any popup opens. An unknown id
    // gives a negative number and is stored as hteNone.
    FActiveFilterElement = value < 0 ? THtElements::hteNone : THtElements(value);
    switch (FActiveFilterElement) {
    case THtElements::hteGENERATE_AU_JO_1: LoadAuditOrders(); break;
    case THtElements::hteDEF_FILTER: ResetAuditFilters(); break;
    // The period card gets no list, unlike the other filters, which share one list card and differ
    // in the table and the popup size. The data module is therefore not needed here.
    case THtElements::htecbPERIOD:
        if (frmPopups)
            OpenFilterPopup(AElement, frmPopups->crdPERIOD, nullptr, 620, 520);
        break;
    case THtElements::htecbSTATUSES:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_ST_ORDERS_STATUSES, 200, 243);
        break;
    case THtElements::htecbMANAGERS:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_USERS, 250, 243);
        break;
    case THtElements::htecbPAY_TYPES:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_PAYMENT_TYPES, 200, 183);
        break;
    case THtElements::htecbPAY_SIZES:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_PAYMENT_SIZES, 250, 153);
        break;
    case THtElements::htecbWAREHOUSES:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_WAREHOUSES, 250, 63);
        break;
    case THtElements::htecbFILTER_TAGS:
        if (frmPopups && DMM)
            OpenFilterPopup(AElement, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_FILTER_TAGS, 250, 63);
        break;
    default: break;
    }
}

// The callback holds a guarded pointer, since the popup can answer after the frame has been
// destroyed.
void TFrAUDIT::OpenFilterPopup(const Html::THtmlElement &AElement, QWidget *ACard, TkvtDataList *ATable, int AWidth,
                               int AHeight)
{
    QPointer<TFrAUDIT> self(this);
    ShowHostPopup(this, pafsSEARCH_FILTER, AElement, ACard, ATable, AWidth, AHeight, [self](TkvtDataRecord *ARecord) {
        if (self)
            self->ProcessPopupFilterCallback(ARecord);
    });
}

// Applies the popup's answer to the filter whose button was clicked last, then reloads the
// journal. Nothing is reloaded when no record was chosen from a list.
void TFrAUDIT::ProcessPopupFilterCallback(TkvtDataRecord *ARecord)
{
    // Sets the value and the caption together. A chosen manager with ID 7 puts 7 into
    // FiltAudManagerId and the escaped NAME on the button.
    const auto choose = [&](const QString &AId, qint32 &AFilter) {
        // Closing the list without a choice keeps the filter.
        if (!ARecord)
            return false;
        AFilter = ARecord->GetInt(QStringLiteral("ID"));
        SetFilterButton(AId, HtEscape(RecordName(ARecord)));
        return true;
    };
    bool chosen = false;
    switch (FActiveFilterElement) {
    // The record is not looked at here: the dates are taken from gPrimary as they stand, and any
    // answer for the period leads to a reload.
    case THtElements::htecbPERIOD:
        SetFilterButton(QStringLiteral("htecbPERIOD"), ShortDate(gPrimary.FiltAudStartPeriod) + QStringLiteral(" - ") +
                                                           ShortDate(gPrimary.FiltAudEndPeriod));
        chosen = true;
        break;
    case THtElements::htecbSTATUSES: chosen = choose(QStringLiteral("htecbSTATUSES"), gPrimary.FiltAudStatusID); break;
    case THtElements::htecbMANAGERS: chosen = choose(QStringLiteral("htecbMANAGERS"), gPrimary.FiltAudManagerId); break;
    case THtElements::htecbPAY_TYPES: chosen = choose(QStringLiteral("htecbPAY_TYPES"), gPrimary.FiltAudPayTypeId); break;
    case THtElements::htecbPAY_SIZES: chosen = choose(QStringLiteral("htecbPAY_SIZES"), gPrimary.FiltAudPaySizeId); break;
    case THtElements::htecbWAREHOUSES:
        chosen = choose(QStringLiteral("htecbWAREHOUSES"), gPrimary.FiltAudWarehouseId);
        break;
    case THtElements::htecbFILTER_TAGS: chosen = choose(QStringLiteral("htecbFILTER_TAGS"), gPrimary.FiltAudTagsId); break;
    default: break;
    }
    if (!chosen)
        return;
    pafsSEARCH_FILTER->Refresh();
    LoadAuditOrders();
}

// Switches the section's page or opens the form. The selection mark has already been moved by the
// caller.
void TFrAUDIT::paTOPElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    if (!AElement)
        return;
    const QString id = AElement.Id().trimmed();
    if (id.isEmpty())
        return;
    // Keeps the current page in gPrimary and the audit section's entry in gSectionPages equal;
    // both are written in one place so that they do not drift apart. Journals are page 1 and
    // reports page 2, each with subpage 1.
    const auto setPages = [](int ASubPage) {
        gPrimary.Ch = ASubPage;
        gPrimary.SCh = 1;
        gSectionPages[kSectionAudit][0] = quint16(ASubPage);
        gSectionPages[kSectionAudit][1] = 1;
    };
    switch (THtElements(HtElementFromId(id))) {
    case THtElements::hteAUDIT_OPEN_JOURNALS:
        setPages(1);
        CardsLEFT->setCurrentWidget(crdLFT_JOURNALS);
        SetupJournalGrid();
        break;
    case THtElements::hteAUDIT_OPEN_REPORTS:
        setPages(2);
        CardsLEFT->setCurrentWidget(crdLFT_REPORTS);
        break;
    case THtElements::hteSHOW_AUDIT_JOURNALS_FORM:
    case THtElements::hteSHOW_AUDIT_REPORTS_FORM: {
        // Both form buttons share this branch, and the id tells which was clicked: true for the
        // journals form, false for the reports form. It is worked out now and copied into the
        // queued call.
        const bool journal = id == QLatin1String("hteSHOW_AUDIT_JOURNALS_FORM");
        // After the click has been handled, so the window opens over the finished section.
        Threading::ForceQueue(this, [this, journal] {
            // Looked up when the queued call runs; with no callback set the click has no effect.
            if (ShowJournalFormProc())
                ShowJournalFormProc()(*this, journal);
        });
        break;
    }
    default: break;
    }
}
