// The service section.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Color.h"

#include <QCursor>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using Widgets::TColor;

namespace {

// The class that makes a link inert. SyncDeleteTools puts it on the delete icons and takes it off,
// the style sheets grey it, and Clickable turns down an element that carries it, so both the look
// and the behaviour depend on this one word.
const QString kDisabled = QStringLiteral("disabled");

// What the server requires of an account, and what a new one starts with.
void FillNewAccount(TkvtDataRecord *ARow)
{
    // A real name is filled in because the handler that BuildGrids sets on the users list refuses
    // a blank one.
    ARow->SetField(fNAME, TFieldValue(QStringLiteral("Новый сотрудник")));
    // Role 1 is the one the hteMANAGERS filter selects, so a fresh account is listed there and
    // under hteALL_WORKERS, but not under hteADMINS (roles 0 and 10) or htePERFORMERS (roles 2 to
    // 9).
    ARow->SetField(QStringLiteral("ROLE_ID"), TFieldValue(1));
    ARow->SetField(QStringLiteral("SEX"), TFieldValue(0));
    ARow->SetField(QStringLiteral("USER_BLOCKED"), TFieldValue(false));
    ARow->SetField(fDELETED, TFieldValue(false));
    // Read from the same clock as GetStartPeriod and AddUnique, so the dates stored here and the
    // dates worked out there come from one source.
    ARow->SetField(fADDED, TFieldValue(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())));
}

// Keeps one set of routines for the whole process, made at the first call. Because it lives
// outside the frame, SetFiscalRoutines can fill it before a TFrSERVICE exists, and the set
// outlasts each frame. A routine may be empty, so FRActionClick tests it before the call.
TFrSERVICE::TFiscalRoutines &FiscalRoutines()
{
    static TFrSERVICE::TFiscalRoutines routines;
    return routines;
}

// Ties a link of the top bar to the object names of the cards its page shows. The right cards are
// not named here because BuildRightCards lets two pages share one.
struct TTopItem {
    const char *Id;
    const char16_t *Caption;
    const char *Center;
    const char *Left;
};

// The order is a contract: row n - 1 belongs to page n. paTOPElementClickEx finds the page from
// the distance of the clicked element to hteMY_SETTINGS, so these rows, those THtElements values
// and the FPages slots have to run in the same order. hteHANDBOOKS, for example, is the fourth row
// and lies 3 past hteMY_SETTINGS, which gives page 4.
const TTopItem kTopItems[TFrSERVICE::kPageCount] = {
    {"hteMY_SETTINGS", u"ПЕРСОНАЛЬНЫЕ НАСТРОЙКИ", "crd1C_PERS_SETT", "crd1L_PERS_SETT"},
    {"hteACCOUNTS", u"УЧЕТНЫЕ ЗАПИСИ", "crd2C_ACCOUNTS", "crd2L_ACCOUNTS"},
    {"hteCOMMON_SETTINGS", u"ОБЩИЕ НАСТРОЙКИ", "crd3C_COMM_SETT", "crd3L_COMM_SETT"},
    {"hteHANDBOOKS", u"СПРАВОЧНИКИ", "crd4C_HANDBOOKS", "crd4L_HANDBOOKS"},
    {"hteADD_WORKS", u"ДОПРАБОТЫ", "crd5C_ADDWORKS", "crd5L_ADD_WORKS"},
    {"hteTEMPLATES", u"ШАБЛОНЫ", "crd6C_TEMPLATES", "crd6L_TEMPLATES"},
};

// One sheet serves both menu shapes: an a.item sits inline in a div.bar and becomes a block of its
// own inside a div.menu, where the more specific rule wins.
const char kMenuCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:12px 8px;white-space:nowrap;}"
    "div.menu{padding:8px;}"
    "div.group{padding:10px 8px 4px 8px;color:#8a93a3;font-size:12px;}"
    "a.item{display:inline-block;padding:6px 12px;margin-right:2px;background:#e4e6ec;}"
    "div.menu a.item{display:block;margin:0 0 2px 0;padding:4px 12px;}"
    "a.item.checked{background:#6495ed;color:white;}"
    "a.item.disabled{color:#a0a0a0;}";

// Has no rules for the icons. NewRightCard appends kIconCss to it, and BuildLeftCards appends the
// same kIconCss to kMenuCss, so the icons look alike in both places.
const char kToolsCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.tools{padding:8px;white-space:nowrap;}"
    "a.btn{display:inline-block;padding:5px 12px;margin-right:6px;border-radius:4px;background:#85BA38;color:white;}";

// The icons of the tool rows and the folder commands; a disabled one is greyed.
const char kIconCss[] =
    "a.icon{display:inline-block;padding:5px 10px;margin-right:6px;border-radius:4px;background:#e4e6ec;}"
    "a.disabled{background:#b4b4b4;color:#f0f0f0;}";

// A tool row: the add buttons (id, caption) and the delete icon of each, and the clone icon.
QString ToolsHtml(std::initializer_list<std::pair<const char *, const char16_t *>> AAdds,
                  std::initializer_list<const char *> ADeletes)
{
    // The id is all that paTOP_ITEM_TOOLSElementClickEx has to tell one button from another.
    // Captions go into the markup as they stand, so they have to be valid HTML already.
    QString html = QStringLiteral("<div class=\"tools\">");
    for (const auto &[id, caption] : AAdds)
        html += QStringLiteral("<a class=\"btn\" id=\"%1\">%2</a>").arg(QLatin1String(id), QString::fromUtf16(caption));
    // A delete icon gets no disabled class here. SyncDeleteTools sets that state later, and it
    // looks for hteDELETE_RECORD, hteDELETE_COMP and hteDELETE_PRICE_RECORD, so a delete id
    // outside those three would not follow the global keys.
    for (const char *id : ADeletes)
        html += QStringLiteral("<a class=\"icon\" id=\"%1\" title=\"Удалить\">&#128465;</a>").arg(QLatin1String(id));
    html += QStringLiteral("<a class=\"icon\" id=\"clone_records\" title=\"Копировать\">&#10697;</a></div>");
    return html;
}

// A vertical menu of items; a group caption starts with "#".
QString MenuHtml(std::initializer_list<std::pair<const char *, const char16_t *>> AItems)
{
    QString html = QStringLiteral("<div class=\"menu\">");
    for (const auto &[id, caption] : AItems) {
        // Just the first character is tested, and the id of a group is not written to the markup.
        // A group therefore has nothing that Clickable would accept.
        if (id[0] == '#')
            html += QStringLiteral("<div class=\"group\">%1</div>").arg(QString::fromUtf16(caption));
        else
            html += QStringLiteral("<a class=\"item\" id=\"%1\">%2</a>").arg(QLatin1String(id), QString::fromUtf16(caption));
    }
    return html + QStringLiteral("</div>");
}

// One handbook of page 4: its list, columns (caption, field, share) and header height.
struct THandbookColumn {
    // The caption may hold a "|" or a line break. Both are handed to AddColumn unchanged.
    const char16_t *Caption;
    const char *Field;
    // The column's percentage of the grid width, given to FlexColumns by position.
    int Share;
};
struct THandbook {
    // Identifies the handbook in the menu and in OpenHandbook, which searches the table for it.
    THtElements Element;
    const char16_t *Caption;
    // A pointer to a member of TDMM and not to a list, so the table can be built while DMM is
    // still null. OpenHandbook applies it to DMM at the moment the handbook is opened.
    TkvtDataList *TDMM::*List;
    // Zero means that the grid keeps the header height it has at that moment, which comes from the
    // handbook opened before.
    int HeaderHeight;
    // Empty for the price lists that share one layout. OpenHandbook then takes the columns from
    // EightPriceColumns.
    std::vector<THandbookColumn> Columns;
};

// Feeds two places: BuildLeftCards writes the menu from it in this order, and OpenHandbook looks
// up the clicked entry. A new row thus appears in the menu and can be opened without further
// wiring, as long as its element lies between hteHANDBOOK_1 and hteHANDBOOK_22, the range
// paSUB_MENUElementClickEx lets through.
const std::vector<THandbook> &Handbooks()
{
    using enum THtElements;
    // Built once, at the first call, and kept for the life of the process, so references into it
    // stay valid.
    static const std::vector<THandbook> handbooks = {
        {hteHANDBOOK_1, u"УСТРОЙСТВА", &TDMM::kvtHB_DEVICES, 30,
         {{u"Наименование устройства", "NAME", 20}, {u"Тип устройства", "DEVICE_TYPE", 20},
          {u"Метод расчета", "CALC_METHOD", 20}, {u"Единицы измерения", "UNITS_NAME", 20},
          {u"Минимальный листаж", "MIN_LISTING", 20}}},
        {hteHANDBOOK_2, u"ФОРМАТЫ ПЕЧАТИ", &TDMM::kvtHB_FORMATS, 30,
         {{u"Наименование формата печатных листов, ролика плоттера", "NAME", 60}, {u"Ширина", "WIDTH", 20},
          {u"Высота", "HEIGHT", 20}}},
        {hteHANDBOOK_3, u"ПЕЧАТНЫЕ ОБЛАСТИ", &TDMM::kvtHB_PRINTAREA, 30,
         {{u"Устройство", "DEVICE_NAME", 30}, {u"Формат", "FORMAT_NAME", 30}, {u"Ширина", "WIDTH", 20},
          {u"Высота", "HEIGHT", 20}}},
        {hteHANDBOOK_4, u"ФОРМАТ ИЗДЕЛИЙ", &TDMM::kvtHB_LAYOUTS, 30,
         {{u"Наименование макета", "NAME", 60}, {u"Ширина", "WIDTH", 20}, {u"Высота", "HEIGHT", 20}}},
        {hteHANDBOOK_5, u"ДИСКОНТ-РЕЙТИНГИ", &TDMM::kvtHB_DISCOUNTS, 30,
         {{u"Наименование дисконта", "NAME", 60}, {u"Процент скидки", "DISCOUNT", 20},
          {u"Автолимит", "AUTO_LIMIT", 20}}},
        {hteHANDBOOK_6, u"ТЕГИ", &TDMM::kvtHB_TAGS, 30, {{u"Наименование тега (метки)", "NAME", 100}}},
        {hteHANDBOOK_7, u"ДОСТАВКА", &TDMM::kvtHB_DELIVERY, 30, {{u"Наименование вида доставки", "NAME", 100}}},
        {hteHANDBOOK_9, u"ЦИФРА", &TDMM::kvtHB_PRICE_1_DIGITAL, 30,
         {{u"Наименование устройства", "DEVICE", 20}, {u"Формат", "FORMAT", 10},
          {u"Базовая \r\n цветность", "COLOURS", 10}, {u"Листаж\\Прогоны", "LISTING", 10},
          {u"Цена (С)", "FIRST_PRICE", 10}, {u"Наценка (%)", "RETAIL_MARGIN", 10}, {u"Цена (Р)", "RET_PRICE", 10},
          {u"Коэфф. дуплекса", "RET_PRICE_DSIDE", 10}, {u"Валюта", "CURRENCY", 10}}},
        {hteHANDBOOK_10, u"ШИРОКИЙ ФОРМАТ", &TDMM::kvtHB_PRICE_2_WIDE, 30,
         {{u"Наименование устройства", "DEVICE", 40}, {u"Метраж", "PRINT_SQUARE", 15}, {u"Цена (С)", "FIRST_PRICE", 15},
          {u"Наценка (%)", "RETAIL_MARGIN", 15}, {u"Цена (Р)", "RET_PRICE", 15}}},
        {hteHANDBOOK_11, u"ШЕЛКОГРАФИЯ", &TDMM::kvtHB_PRICE_3_SILK, 50, {}},
        {hteHANDBOOK_12, u"ТАМПО", &TDMM::kvtHB_PRICE_4_TAMPO, 50, {}},
        {hteHANDBOOK_14, u"РИЗОГРАФИЯ", &TDMM::kvtHB_PRICE_6_RISO, 50,
         {{u"Устройство", "DEVICE", 20}, {u"Формат", "FORMAT", 10}, {u"Листаж", "LISTING", 10},
          {u"Черно-белая|Цена (С)", "FIRST_PRICE_BW", 10}, {u"Черно-белая|Цена (Р)", "RET_PRICE_BW", 10},
          {u"Цветная|Цена (С)", "FIRST_PRICE_COLOR", 10}, {u"Цветная|Цена (Р)", "RET_PRICE_COLOR", 10},
          {u"Наценка (%)", "RETAIL_MARGIN", 10}, {u"Приладка", "ADJUSTMENT", 10}}},
        {hteHANDBOOK_15, u"УФ\\DTF-ПЕЧАТЬ", &TDMM::kvtHB_PRICE_7_UV, 30,
         {{u"Устройство", "DEVICE", 20}, {u"Листаж", "PRINT_SQUARE", 10}, {u"CMYK. Цена (С)", "FIRST_PRICE", 10},
          {u"Белый. Цена (С)", "FIRST_PRICE_WHITE", 10}, {u"Лак. Цена (С)", "FIRST_PRICE_GLOSSY", 10},
          {u"Наценка (%)", "RETAIL_MARGIN", 10}, {u"CMYK. Цена (Р)", "RET_PRICE", 10},
          {u"Белый. Цена (Р)", "RET_PRICE_WHITE", 10}, {u"Лак. Цена (Р)", "RET_PRICE_GLOSSY", 10}}},
        {hteHANDBOOK_16, u"СУБЛИМАЦИЯ", &TDMM::kvtHB_PRICE_8_SUBLIM, 30,
         {{u"Устройство", "DEVICE", 40}, {u"Формат", "PRINT_SQUARE", 15}, {u"CMYK. Цена (С)", "FIRST_PRICE", 15},
          {u"Наценка (%)", "RETAIL_MARGIN", 15}, {u"CMYK. Цена (Р)", "RET_PRICE", 15}}},
        {hteHANDBOOK_17, u"ГРАВИРОВКА", &TDMM::kvtHB_PRICE_9_GRAVER, 30,
         {{u"Устройство", "DEVICE", 40}, {u"Площадь (кв. см.)", "AREA_SQUARE", 15}, {u"Цена (С)", "FIRST_PRICE", 15},
          {u"Наценка (%)", "RETAIL_MARGIN", 15}, {u"Цена (Р)", "RET_PRICE", 15}}},
        {hteHANDBOOK_18, u"ТИСНЕНИЕ", &TDMM::kvtHB_PRICE_10_EMBOSS, 50, {}},
        {hteHANDBOOK_19, u"РЕЗКА\\ФРЕЗЕРОВКА", &TDMM::kvtHB_PRICE_11_CUTTER, 0,
         {{u"Устройство", "DEVICE", 20}, {u"Длина реза\\Площадь реза", "CUT_LENGTH", 20}, {u"Материал", "MATERIAL", 30},
          {u"Цена (С)", "FIRST_PRICE", 15}, {u"Наценка (%)", "RETAIL_MARGIN", 15}, {u"Цена (Р)", "RET_PRICE", 15}}},
        {hteHANDBOOK_20, u"ВЫРУБКА", &TDMM::kvtHB_PRICE_12_CRUCIBLE, 30,
         {{u"Устройство", "DEVICE", 20}, {u"Листаж", "LISTING", 20}, {u"Цена (С)", "FIRST_PRICE", 20},
          {u"Наценка (%)", "RETAIL_MARGIN", 20}, {u"Цена (Р)", "RET_PRICE", 20}}},
        {hteHANDBOOK_21, u"ЛАМИНАЦИЯ РУЛОННАЯ", &TDMM::kvtHB_PRICE_13_LAMIN, 50,
         {{u"Устройство", "DEVICE", 20}, {u"Формат", "FORMAT", 15}, {u"Листаж", "LISTING", 15},
          {u"Односторонняя|Цена (С)", "FIRST_PRICE_1", 10}, {u"Односторонняя|Цена (Р)", "RET_PRICE_1", 10},
          {u"Двухсторонняя|Цена (С)", "FIRST_PRICE_2", 10}, {u"Двухсторонняя|Цена (Р)", "RET_PRICE_2", 10},
          {u"Наценка (%)", "RETAIL_MARGIN", 10}}},
        {hteHANDBOOK_22, u"ТЕРМОПРЕСС", &TDMM::kvtHB_PRICE_14_TPRESS, 30,
         {{u"Устройство", "DEVICE", 20}, {u"Формат", "FORMAT", 20}, {u"Метраж", "LISTING", 15},
          {u"Цена (С)", "FIRST_PRICE_1", 15}, {u"Наценка (%)", "RETAIL_MARGIN", 15}, {u"Цена (Р)", "RET_PRICE_1", 15}}},
    };
    return handbooks;
}

// The columns of the silk-screen, pad and embossing price lists: device, format, run, eight cost
// prices, margin and make-ready.
std::vector<std::pair<QString, QString>> EightPriceColumns(THtElements AElement, std::vector<int> &AShares)
{
    // Embossing differs from the other two in its third column and in its price fields: it reads
    // QUANTITY and FIRST_PRICE_HIT_n where they read LISTING and FIRST_PRICE_COLOR_n.
    const bool emboss = AElement == THtElements::hteHANDBOOK_18;
    std::vector<std::pair<QString, QString>> columns = {
        {QStringLiteral("Устройство"), QStringLiteral("DEVICE")},
        {QStringLiteral("Формат"), QStringLiteral("FORMAT")},
        {emboss ? QStringLiteral("Тираж") : QStringLiteral("Листаж"), emboss ? QStringLiteral("QUANTITY") : QStringLiteral("LISTING")}};
    // AShares is overwritten and has to end up with one entry for each column, in the same order,
    // because OpenHandbook applies the shares by index. Here that is 3 + 8 + 2 = 13 entries, and
    // 20 + 10 + 10 + 8 * 5 + 10 + 10 gives 100 percent.
    AShares = {20, 10, 10};
    for (int n = 1; n <= 8; ++n) {
        // For n = 3 the silk-screen list gets the caption "Цена (С)|3 Кр." over the field
        // FIRST_PRICE_COLOR_3, and embossing gets "Цена (С)|3 уд." over FIRST_PRICE_HIT_3.
        columns.emplace_back(QStringLiteral("Цена (С)|%1 %2").arg(n).arg(emboss ? QStringLiteral("уд.") : QStringLiteral("Кр.")),
                             QStringLiteral("%1%2").arg(emboss ? QStringLiteral("FIRST_PRICE_HIT_") : QStringLiteral("FIRST_PRICE_COLOR_")).arg(n));
        AShares.push_back(5);
    }
    columns.emplace_back(QStringLiteral("Наценка (%)"), QStringLiteral("RETAIL_MARGIN"));
    columns.emplace_back(QStringLiteral("Приладка"), QStringLiteral("ADJUSTMENT"));
    AShares.push_back(10);
    AShares.push_back(10);
    return columns;
}

// The shared look of the frame's grids.
void StyleGrid(TkvtVTAdapter *AGrid, int AHeaderHeight = 32)
{
    // Run again each time a grid is set up, so a look set by hand on one grid has to be applied
    // after this call. BuildGrids does so with the taller header of the price grid.
    AGrid->SetHeaderColor(TColor(15790320));
    AGrid->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(4337702)));
    AGrid->SetHeaderBorderColor(Widgets::clSilver);
    AGrid->SetHeaderBorderWidth(1);
    AGrid->SetHeaderHeight(AHeaderHeight);
    // Changes the size on a copy and hands the copy back, which keeps the family and the other
    // attributes of the grid's own font.
    Widgets::TFont font = AGrid->Font();
    font.SetSize(12);
    AGrid->SetFont(font);
    // The key and the deleted mark are set along with the look because each grid here works on
    // lists with the same two fields. Selecting by id after a refresh rests on the key.
    AGrid->SetKeyFieldName(fID);
    AGrid->DeletedRecords().SetEnabled(true);
    AGrid->DeletedRecords().SetFieldName(fDELETED);
    AGrid->SetRowHeight(30);
}

// Lets the constructor bind its navigators without testing DMM: with no data module the result is
// a null list.
TkvtDataList *List(TkvtDataList *TDMM::*AMember) { return DMM ? DMM->*AMember : nullptr; }

// Turns the HTML id back into the enumeration that the click handlers switch on, so an id in the
// markup and the name of its THtElements value must agree.
THtElements ElementOf(const Html::THtmlElement &AElement) { return THtElements(HtElementFromId(AElement.Id())); }

bool Clickable(const Html::THtmlElement &AElement)
{
    // The order matters: the element is tested first, so a null one, such as a failed ElementById
    // lookup, is turned down before its id or class is read. The click handlers repeat this test
    // because FrSHOW and ApplyShowDeleted call them directly with looked-up elements.
    return AElement && !AElement.Id().isEmpty() && !AElement.HasClass(kDisabled);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

void TFrSERVICE::SetFiscalRoutines(TFiscalRoutines ARoutines) { FiscalRoutines() = std::move(ARoutines); }

// Builds the widgets in order of dependence. The left and center cards make the grids and
// paITEM_PARAMS, the navigators follow, and just then can CreateTemplateEngine wrap them. The
// grids get their lists later, in BuildGrids, each time the section is shown.
TFrSERVICE::TFrSERVICE(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("FrSERVICE"));
    if (DMA)
        DMA->LoadServiceFullDefaults();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    paTOP = new Html::THtmlPanel(this);
    BuildTopPanel();
    layout->addWidget(paTOP);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(1);
    layout->addWidget(splitter, 1);
    Cards_LEFT = new QStackedWidget(splitter);
    Cards_LEFT->setObjectName(QStringLiteral("Cards_LEFT"));
    Cards_CENTER = new QStackedWidget(splitter);
    Cards_CENTER->setObjectName(QStringLiteral("Cards_CENTER"));
    auto *right = new QWidget(splitter);
    right->setObjectName(QStringLiteral("paRIGHT"));
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    Cards_RIGHT = new QStackedWidget(right);
    Cards_RIGHT->setObjectName(QStringLiteral("Cards_RIGHT"));
    rightLayout->addWidget(Cards_RIGHT, 1);
    // The button sits below the stack of right cards and not inside a card, so it stays in view
    // whichever card is shown. FrSHOW also registers it with DMM as the active save tool.
    btnSave = new TkvtSpeedButton(right, this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->SetCaption(QStringLiteral("Сохранить"));
    btnSave->setFixedHeight(40);
    btnSave->OnClick = [this](QObject *) { btnSaveClick(); };
    rightLayout->addWidget(btnSave);
    splitter->addWidget(Cards_LEFT);
    splitter->addWidget(Cards_CENTER);
    splitter->addWidget(right);
    // Index 1 is the center stack: extra width goes to it, while the side columns keep to the
    // sizes set on the next line as far as they can.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 700, kRightWidth});

    BuildLeftCards();
    BuildCenterCards();
    BuildRightCards();

    // The two settings navigators get their lists in BuildGrids, which also places them on a
    // record. The three component navigators below are bound at once, since the template engine is
    // built over them in this constructor.
    dnavHB_USERS_SETTINGS = new TkvtDataNavigator(this, this);
    dnavHB_USERS_SETTINGS->setObjectName(QStringLiteral("dnavHB_USERS_SETTINGS"));
    dnavHB_COMMON_SETTINGS = new TkvtDataNavigator(this, this);
    dnavHB_COMMON_SETTINGS->setObjectName(QStringLiteral("dnavHB_COMMON_SETTINGS"));
    dnavHB_PROD_COMP = new TkvtDataNavigator(this, this);
    dnavHB_PROD_COMP->setObjectName(QStringLiteral("dnavHB_PROD_COMP"));
    dnavHB_PROD_COMP->SetDataList(List(&TDMM::kvtHB_PROD_COMP));
    dnavHB_PROD_COMP_PREPR = new TkvtDataNavigator(this, this);
    dnavHB_PROD_COMP_PREPR->setObjectName(QStringLiteral("dnavHB_PROD_COMP_PREPR"));
    dnavHB_PROD_COMP_PREPR->SetDataList(List(&TDMM::kvtHB_PROD_COMP_PREPR));
    dnavHB_PROD_COMP_POSTP = new TkvtDataNavigator(this, this);
    dnavHB_PROD_COMP_POSTP->setObjectName(QStringLiteral("dnavHB_PROD_COMP_POSTP"));
    dnavHB_PROD_COMP_POSTP->SetDataList(List(&TDMM::kvtHB_PROD_COMP_POSTP));
    BuildPriceMetaMap();
    BuildHandbookCards();
    BuildHierarchyCards();
    BuildSettingsEditors();
    BuildMailEditors();
    CreateTemplateEngine();
    // Has to come after the cards are built, because it walks FToolRows and both hierarchy
    // selectors.
    SyncDeleteTools();
    // The frame makes itself known at the very end, so code that reaches it through these pointers
    // finds its widgets in place.
    gOrders.FrSERVICE = this;
    FrSERVICE = this;
}

TFrSERVICE::~TFrSERVICE()
{
    // Each shared pointer is cleared on condition that it still points here. If another frame has
    // registered itself in the meantime, its registration is left alone.
    if (gOrders.FrSERVICE == this)
        gOrders.FrSERVICE = nullptr;
    if (FrSERVICE == this)
        FrSERVICE = nullptr;
    if (DMM && DMM->FActPOST_TOOL == btnSave)
        DMM->FActPOST_TOOL = nullptr;
    // The engine goes before the grids are detached: its hosts wrap FvtaHB_PRODUCTION and the
    // component navigators, so it must not be left working on a tree that is losing its lists.
    FFTemplateEngine.reset();
    // The lists belong to DMM and not to this frame, so the grids let go of them here. The
    // constructor makes all eight grids whether or not DMM is present, which is why none is tested
    // for null.
    for (TkvtVTAdapter *grid : {vtaACCOUNTS, vtaHANDBOOKS, vtaOUR_FIRMS, vtaALGORITHMS, vtaMAIL_TEMPLATES,
                                FvtaHB_ADDWORKS, FvtaHB_ADDWORKS_PRICE, FvtaHB_PRODUCTION}) {
        grid->SetParentDataList(nullptr);
        grid->SetDataList(nullptr);
    }
}

Html::THtmlPanel *TFrSERVICE::NewMenuPanel(QWidget *AParent, const QString &AName, const QString &AHtml)
{
    auto *panel = new Html::THtmlPanel(AParent);
    panel->setObjectName(AName);
    panel->setFrameShape(QFrame::NoFrame);
    panel->SetStyleSheet(QString::fromUtf8(kMenuCss));
    panel->SetHtml(AHtml);
    // Provides the functions that the click handlers and MarkSelected run on the panel to
    // highlight one a.item. A menu built without this call would have no "setselected" to run.
    HtRegisterSelectionScripts(panel, QStringLiteral("a.item"));
    return panel;
}

void TFrSERVICE::BuildTopPanel()
{
    QString html = QStringLiteral("<div class=\"bar\">");
    for (const TTopItem &item : kTopItems)
        html += QStringLiteral("<a class=\"item\" id=\"%1\">%2</a>").arg(QLatin1String(item.Id), QString::fromUtf16(item.Caption));
    html += QStringLiteral("</div>");
    paTOP->setObjectName(QStringLiteral("paTOP"));
    paTOP->setFixedHeight(kTopHeight);
    paTOP->setFrameShape(QFrame::NoFrame);
    paTOP->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTOP->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTOP->SetStyleSheet(QString::fromUtf8(kMenuCss));
    paTOP->SetHtml(html);
    HtRegisterSelectionScripts(paTOP, QStringLiteral("a.item"));
    // Highlighting and acting are two steps: the panel marks the link, then paTOPElementClickEx
    // switches the page. A double click is dropped so that the page is not switched again for it.
    paTOP->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (AEvent.DoubleClick || !Clickable(AEvent.Element))
            return;
        paTOP->RunFunction(QStringLiteral("setselected"), {}, AEvent.Element);
        paTOPElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
}

TkvtVTAdapter *TFrSERVICE::NewGrid(QWidget *ACard, const QString &AName, const QString &ATreeName)
{
    auto *tree = new TreeGrid::TVirtualTreeGrid(ACard);
    // With no tree name given, the first three characters of the adapter's name are replaced by
    // "vt": vtaACCOUNTS gives vtACCOUNTS. The adapter's name therefore has to start with a
    // three-letter prefix.
    tree->setObjectName(ATreeName.isEmpty() ? QString(AName).replace(0, 3, QStringLiteral("vt")) : ATreeName);
    ACard->layout()->addWidget(tree);
    // The tree is a child of the card, while the adapter belongs to the frame. The card must
    // already have a layout, which NewCard provides.
    auto *grid = new TkvtVTAdapter(this, this);
    grid->setObjectName(AName);
    grid->SetTree(tree);
    tree->OnContextPopup = [this, grid](const QPoint &APos, bool &AHandled) { GridContextPopup(grid, APos, AHandled); };
    return grid;
}

namespace {

// Makes an empty named page with a vertical layout. BuildCenterCards and NewRightCard cast that
// layout to QVBoxLayout to set stretches, so its type must not change without them.
QWidget *NewCard(QStackedWidget *AStack, const QString &AName)
{
    auto *card = new QWidget(AStack);
    card->setObjectName(AName);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    AStack->addWidget(card);
    return card;
}

} // namespace

// Fills the left side of each page: a plain menu for the first four, and a type selector over a
// folder tree for the last two. Both helpers also store the card in FPages, where ShowPage finds
// it.
void TFrSERVICE::BuildLeftCards()
{
    // APage counts from 1, so both kTopItems and FPages are read at APage - 1. The panel is
    // captured by value as a pointer, and since the handler is stored in that same panel, it does
    // not outlive it.
    const auto subMenu = [this](int APage, const QString &AName, const QString &AHtml) {
        QWidget *card = NewCard(Cards_LEFT, QLatin1String(kTopItems[APage - 1].Left));
        Html::THtmlPanel *panel = NewMenuPanel(card, AName, AHtml);
        panel->OnElementClick = [this, panel](const Html::THtmlClickEvent &AEvent) {
            if (AEvent.DoubleClick || !Clickable(AEvent.Element))
                return;
            panel->RunFunction(QStringLiteral("setselected"), {}, AEvent.Element);
            paSUB_MENUElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
        };
        card->layout()->addWidget(panel);
        FPages[size_t(APage - 1)].Left = card;
        return panel;
    };
    paPERS_SETT_MENU = subMenu(pgMySettings, QStringLiteral("paPERS_SETT_MENU"),
                               MenuHtml({{"htePERS_SETT_1", u"ОСНОВНЫЕ"}, {"htePERS_SETT_2", u"КАССА"},
                                         {"htePERS_SETT_3", u"ПОЧТА"}}));
    paACCOUNTS = subMenu(pgAccounts, QStringLiteral("paACCOUNTS"),
                         MenuHtml({{"hteALL_WORKERS", u"ВСЕ СОТРУДНИКИ"}, {"hteADMINS", u"РУКОВОДСТВО"},
                                   {"hteMANAGERS", u"МЕНЕДЖЕРЫ"}, {"htePERFORMERS", u"ИСПОЛНИТЕЛИ"}}));
    paCOMM_SETT = subMenu(pgCommonSettings, QStringLiteral("paCOMM_SETT"),
                          MenuHtml({{"hteCOMM_SETT_1", u"ОСНОВНЫЕ"},
                                    {"hteCOMM_SETT_2", u"НАСТРОЙКИ ЗАКАЗОВ"},
                                    {"hteCOMM_SETT_3", u"НАСТРОЙКИ ДОКУМЕНТОВ"},
                                    {"hteCOMM_SETT_4", u"РЕКВИЗИТЫ ЮР. ЛИЦ"},
                                    {"hteCOMM_SETT_5", u"АЛГОРИТМЫ ДОПРАБОТ"},
                                    {"hteCOMM_SETT_6", u"ШАБЛОНЫ ПОЧТЫ"},
                                    {"hteCOMM_SETT_7", u"НАСТРОЙКИ ПОЧТЫ"}}));
    // Written by hand and not through MenuHtml, because the entries come from Handbooks() and a
    // group caption and a disabled entry are slipped in between them.
    QString handbooks = QStringLiteral("<div class=\"menu\"><div class=\"group\">ТЕХНИЧЕСКИЕ СПРАВОЧНИКИ</div>");
    for (const THandbook &handbook : Handbooks()) {
        if (handbook.Element == THtElements::hteHANDBOOK_9)
            handbooks += QStringLiteral("<div class=\"group\">ПРАЙС-ЛИСТЫ</div>");
        // The number in the id is worked out from the enumeration: hteHANDBOOK_9 lies 8 past
        // hteHANDBOOK_1, which gives 9. This holds as long as the values follow one another
        // without gaps, including numbers such as 13 that have no row in the table.
        handbooks += QStringLiteral("<a class=\"item\" id=\"hteHANDBOOK_%1\">%2</a>")
                         .arg(int(handbook.Element) - int(THtElements::hteHANDBOOK_1) + 1)
                         .arg(QString::fromUtf16(handbook.Caption));
        // Entry 8 is shown after entry 7 but cannot be opened: its class makes Clickable refuse
        // it, and it has no row in Handbooks() either.
        if (handbook.Element == THtElements::hteHANDBOOK_7)
            handbooks += QStringLiteral("<a class=\"item disabled\" id=\"hteHANDBOOK_8\">СКЛАДЫ\\ТОРГ. ТОЧКИ</a>");
    }
    paHANDBOOKS = subMenu(pgHandbooks, QStringLiteral("paHANDBOOKS"), handbooks + QStringLiteral("</div>"));

    // The hierarchies: the type selector with the folder commands over the tree.
    const auto hierarchy = [this](int APage, const QString &AName, const QString &AHtml, const QString &AGrid,
                                  const QString &ATree) {
        QWidget *card = NewCard(Cards_LEFT, QLatin1String(kTopItems[APage - 1].Left));
        Html::THtmlPanel *selector = NewMenuPanel(card, AName, AHtml);
        selector->setFixedHeight(kTopHeight);
        selector->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        selector->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        selector->OnElementClick = [this, selector](const Html::THtmlClickEvent &AEvent) {
            if (AEvent.DoubleClick || !Clickable(AEvent.Element))
                return;
            const THtElements element = ElementOf(AEvent.Element);
            // The folder icons are commands and not choices. Marking them would take the highlight
            // off the type whose folders the tree is showing.
            if (element != THtElements::hteNEW_FOLDER && element != THtElements::hteDELETE_FOLDER)
                selector->RunFunction(QStringLiteral("setselected"), {}, AEvent.Element);
            paADDW_TYPE_SELECTORElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
        };
        card->layout()->addWidget(selector);
        FPages[size_t(APage - 1)].Left = card;
        return std::pair{selector, NewGrid(card, AGrid, ATree)};
    };
    const QString folderTools = QStringLiteral("<a class=\"icon\" id=\"hteNEW_FOLDER\" title=\"Новая папка\">+</a>"
                                               "<a class=\"icon\" id=\"hteDELETE_FOLDER\" title=\"Удалить\">&#128465;</a>");
    std::tie(paADDW_TYPE_SELECTOR, FvtaHB_ADDWORKS) = hierarchy(
        pgAddWorks, QStringLiteral("paADDW_TYPE_SELECTOR"),
        QStringLiteral("<div class=\"bar\"><a class=\"item\" id=\"htePREPRESS\">Препресс</a>"
                       "<a class=\"item\" id=\"htePOSTPRESS\">Постпресс</a>%1</div>").arg(folderTools),
        QStringLiteral("vtaHB_ADDWORKS"), QStringLiteral("vtHB_ADDWORKS_LEFT"));
    std::tie(paTEMPLTYPE_SELECTOR, FvtaHB_PRODUCTION) = hierarchy(
        pgTemplates, QStringLiteral("paTEMPLTYPE_SELECTOR"),
        QStringLiteral("<div class=\"bar\"><a class=\"item\" id=\"hteTEMPL_BASE\">Базовые</a>"
                       "<a class=\"item\" id=\"hteTEMPL_FIRM\">Фирма</a>%1</div>").arg(folderTools),
        QStringLiteral("vtaHB_PRODUCTION"), QStringLiteral("vtHB_TEMPLATES_LEFT"));
    // Setting a sheet replaces the one from NewMenuPanel, so kMenuCss is given again along with
    // the icon rules.
    for (Html::THtmlPanel *selector : {paADDW_TYPE_SELECTOR, paTEMPLTYPE_SELECTOR})
        selector->SetStyleSheet(QString::fromUtf8(kMenuCss) + QString::fromUtf8(kIconCss));
}

// Fills the center of each page. The personal and common settings hold a second stack inside their
// card, which ShowPersonalCard and ShowCommonCard switch without touching the page itself.
void TFrSERVICE::BuildCenterCards()
{
    // Personal settings: the three cards of its sub-menu.
    QWidget *personal = NewCard(Cards_CENTER, QLatin1String(kTopItems[0].Center));
    Cards_PERS_SETT = new QStackedWidget(personal);
    Cards_PERS_SETT->setObjectName(QStringLiteral("Cards_PERS_SETT"));
    personal->layout()->addWidget(Cards_PERS_SETT);
    // Card n is kept at index n - 1, and n is also the number in htePERS_SETT_n, so the sub-menu
    // can turn a click into a card by subtraction.
    for (int n = 1; n <= kPersonalCards; ++n)
        FPersonalCards[size_t(n - 1)] = NewCard(Cards_PERS_SETT, QStringLiteral("crdPS_%1").arg(n));
    // The cash register's service functions.
    QWidget *register_ = FPersonalCards[1];
    const std::pair<const char16_t *, int> actions[] = {
        {u"Открыть опции драйвера", 0},
        {u"Снять отчет об открытии смены", 1},
        {u"Снять X-отчет (без гашения)", 2},
        {u"Снять Z-отчет (с гашением)", 3},
        {u"Получить регистрационные данные ККМ", 0},
        {u"Получить состояние связи с ФН", 0},
        {u"Получить количество неотправленных доументов", 0},
        {u"Снять отчет о диагностике связи с ОФД", 0},
        {u"Снять отчет о состоянии расчетов", 0},
    };
    for (const auto &[caption, tag] : actions) {
        auto *button = new TkvtSpeedButton(register_, this);
        button->SetCaption(QString::fromUtf16(caption));
        button->setFixedHeight(32);
        button->setProperty("Tag", tag);
        // The tag is captured by value, since the loop variable is gone by the time of the click.
        // The same number is kept as the button's "Tag" property.
        button->OnClick = [this, tag](QObject *) { FRActionClick(tag); };
        register_->layout()->addWidget(button);
    }
    // Takes up the free height, which keeps the fixed-height buttons together at the top.
    static_cast<QVBoxLayout *>(register_->layout())->addStretch(1);
    FPages[0].Center = personal;

    QWidget *accounts = NewCard(Cards_CENTER, QLatin1String(kTopItems[1].Center));
    vtaACCOUNTS = NewGrid(accounts, QStringLiteral("vtaACCOUNTS"));
    FPages[1].Center = accounts;

    QWidget *common = NewCard(Cards_CENTER, QLatin1String(kTopItems[2].Center));
    Cards_COMM_SETT = new QStackedWidget(common);
    Cards_COMM_SETT->setObjectName(QStringLiteral("Cards_COMM_SETT"));
    common->layout()->addWidget(Cards_COMM_SETT);
    for (int n = 1; n <= kCommonCards; ++n)
        FCommonCards[size_t(n - 1)] = NewCard(Cards_COMM_SETT, QStringLiteral("crdCS_%1").arg(n));
    // Indexes 3, 4 and 5 are cards 4, 5 and 6. The same numbers appear in ShowCommonCard, which
    // pairs these cards with their right-hand cards, and in GridOfShownPage, so all three have to
    // change together.
    vtaOUR_FIRMS = NewGrid(FCommonCards[3], QStringLiteral("vtaOUR_FIRMS"));
    vtaALGORITHMS = NewGrid(FCommonCards[4], QStringLiteral("vtaALGORITHMS"));
    vtaMAIL_TEMPLATES = NewGrid(FCommonCards[5], QStringLiteral("vtaMAIL_TEMPLATES"));
    FPages[2].Center = common;

    QWidget *handbooks = NewCard(Cards_CENTER, QLatin1String(kTopItems[3].Center));
    // One grid serves the whole handbook page. OpenHandbook gives it new columns and a new list
    // for each handbook.
    vtaHANDBOOKS = NewGrid(handbooks, QStringLiteral("vtaHANDBOOKS"));
    FPages[3].Center = handbooks;

    QWidget *works = NewCard(Cards_CENTER, QLatin1String(kTopItems[4].Center));
    FvtaHB_ADDWORKS_PRICE = NewGrid(works, QStringLiteral("vtaHB_ADDWORKS_PRICE"));
    FPages[4].Center = works;

    QWidget *templates = NewCard(Cards_CENTER, QLatin1String(kTopItems[5].Center));
    paITEM_PARAMS = new Html::THtmlPanel(templates);
    paITEM_PARAMS->setObjectName(QStringLiteral("paITEM_PARAMS"));
    paITEM_PARAMS->setFrameShape(QFrame::NoFrame);
    templates->layout()->addWidget(paITEM_PARAMS);
    FPages[5].Center = templates;
}

// Makes a right-hand card with an empty editor area and, if AToolsHtml is not empty, a tool row
// under it. Tool rows are collected in FToolRows for SyncDeleteTools.
QWidget *TFrSERVICE::NewRightCard(const QString &AName, const QString &AToolsHtml)
{
    QWidget *card = NewCard(Cards_RIGHT, AName);
    // The record editor of the card, filled by the page's editor.
    auto *editor = new QWidget(card);
    // The name is "smp" followed by what comes after the first underscore: crd_ACCOUNTS gives
    // smpACCOUNTS and crdHB_ADDWORKS gives smpADDWORKS. Without an underscore indexOf returns -1,
    // so the whole name is kept and crdREQUIS gives smpcrdREQUIS. Code that finds editors by name
    // relies on this.
    editor->setObjectName(QStringLiteral("smp") + AName.mid(AName.indexOf(u'_') + 1));
    card->layout()->addWidget(editor);
    // The editor takes the spare height, so the tool row added later stays at the bottom.
    static_cast<QVBoxLayout *>(card->layout())->setStretch(0, 1);
    if (AToolsHtml.isEmpty())
        return card;
    auto *tools = new Html::THtmlPanel(card);
    tools->setObjectName(QStringLiteral("paTOOLS_") + AName);
    tools->setFixedHeight(kTopHeight);
    tools->setFrameShape(QFrame::NoFrame);
    tools->SetStyleSheet(QString::fromUtf8(kToolsCss) + QString::fromUtf8(kIconCss));
    tools->SetHtml(AToolsHtml);
    // The handler gets the panel itself as well as the element, because a popup opened from a tool
    // row is placed against that panel.
    tools->OnElementClick = [this, tools](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick && Clickable(AEvent.Element))
            paTOP_ITEM_TOOLSElementClickEx(tools, AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    card->layout()->addWidget(tools);
    FToolRows.push_back(tools);
    return card;
}

void TFrSERVICE::BuildRightCards()
{
    // An empty card for pages and sub-pages that have nothing to edit on the right. It is made
    // first because the next two lines share it between pages 1 and 3.
    crd_DUMMY = NewRightCard(QStringLiteral("crd_DUMMY"), QString());
    FPages[0].Right = crd_DUMMY;
    FPages[2].Right = crd_DUMMY;
    FPages[1].Right = NewRightCard(QStringLiteral("crd_ACCOUNTS"),
                                   ToolsHtml({{"hteADD_NEW_RECORD", u"+ Сотрудник"}}, {"hteDELETE_RECORD"}));
    FPages[3].Right = NewRightCard(QStringLiteral("crd_HB_DEVICES"),
                                   ToolsHtml({{"hteADD_NEW_RECORD", u"+ Запись"}}, {"hteDELETE_RECORD"}));
    crdHB_ADDWORKS = NewRightCard(
        QStringLiteral("crdHB_ADDWORKS"),
        ToolsHtml({{"hteADD_NEW_RECORD", u"+ Работа"}, {"hteADD_PRICE_RECORD", u"+ Запись"}},
                  {"hteDELETE_RECORD", "hteDELETE_PRICE_RECORD"}));
    FPages[4].Right = crdHB_ADDWORKS;
    FPages[5].Right = NewRightCard(QStringLiteral("crdHB_TEMPLATES"),
                                   ToolsHtml({{"hteADD_NEW_RECORD", u"+ Шаблон"}, {"hteADD_NEW_COMP", u"+ Компонент"}},
                                             {"hteDELETE_RECORD", "hteDELETE_COMP"}));
    // These three cards are not in FPages: they belong to cards 4, 5 and 6 of the common settings,
    // and ShowCommonCard brings them forward.
    crdREQUIS = NewRightCard(QStringLiteral("crdREQUIS"),
                             ToolsHtml({{"hteADD_NEW_RECORD", u"+ Организация"}}, {"hteDELETE_RECORD"}));
    crdALGORITHMS = NewRightCard(QStringLiteral("crdALGORITHMS"), QString());
    crdMAIL_TEMPL = NewRightCard(QStringLiteral("crdMAIL_TEMPL"),
                                 ToolsHtml({{"hteADD_NEW_RECORD", u"+ Шаблон"}}, {"hteDELETE_RECORD"}));
}

// Joins the template panel to the data. The engine draws into paITEM_PARAMS and reads the tree and
// the navigators through host wrappers, while this frame answers its requests for popups and for
// saving.
void TFrSERVICE::CreateTemplateEngine()
{
    // Without DMM there are no lists to give, so the engine stays null and the panel gets no
    // handlers. That is why the handlers below may use the engine untested, while Rebuild has to
    // test it.
    if (!DMM)
        return;
    FFTemplateEngine = std::make_unique<TTemplateEngine>(
        paITEM_PARAMS, std::make_unique<TVTAdapterHost>(FvtaHB_PRODUCTION),
        std::make_unique<TDataNavigatorHost>(dnavHB_PROD_COMP), nullptr,
        std::make_unique<TDataNavigatorHost>(dnavHB_PROD_COMP_PREPR),
        std::make_unique<TDataNavigatorHost>(dnavHB_PROD_COMP_POSTP), DMM->kvtHB_PROD_COMP_SUBCO, DMM->kvtHB_PROD_FORM,
        DMM->kvtHB_PROD_COMP_MAT, DMM->kvtHB_LAYOUTS, DMM->kvtHB_STORAGE, DMM->kvtHB_ADDWORKS, DMM->kvtHB_PRINTAREA);
    FFTemplateEngine->OnPopupRequest = [this](QObject *, TPopupRequestType AType, const Html::THtmlElement &AElement,
                                              TkvtDataRecord *ARecord, int) { DoPopupRequest(AType, AElement, ARecord); };
    // The custom run size: entering it marks the template's quantity custom, leaving it saves.
    FFTemplateEngine->OnQuantCustomEnter = [this](QObject *, QObject *AControl) {
        // The event comes with the control that was entered, and just the custom run size box
        // counts. Entering another one must not turn the template's quantity into a custom one.
        if (!AControl || AControl->objectName() != QLatin1String("edtQuantCustom"))
            return;
        QVariant ignored;
        // Selects the option quant_0 in group_quantity on the page itself, so the panel shows the
        // custom choice at once without a rebuild that would replace the box being typed in.
        HtRunFunction(paITEM_PARAMS, QStringLiteral("set_group_value"),
                      {QStringLiteral("quant_0"), QStringLiteral("group_quantity")}, ignored);
        if (TkvtDataRecord *templ = FvtaHB_PRODUCTION->CurrentRecord())
            templ->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(true));
    };
    FFTemplateEngine->OnQuantCustomExit = [](QObject *, QObject *) {
        if (DMA)
            DMA->DoSaveAll();
    };
    paITEM_PARAMS->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (AEvent.DoubleClick || !Clickable(AEvent.Element))
            return;
        FFTemplateEngine->HandleElementClick(AEvent);
        // Copies the engine's current component after each click. Rebuild hands this id back to
        // BuildTemplate, which is how the chosen component survives a redraw.
        FCurCompID = FFTemplateEngine->CurrentCompID();
    };
    paITEM_PARAMS->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
        FFTemplateEngine->AfterControlCreated(AElement, AControl);
    };
}

// ---------------------------------------------------------------------------------------------
// Grids

void TFrSERVICE::SetupFlatGrid(TkvtVTAdapter *AGrid, TkvtDataList *AList, const QString &ABaseFilter,
                               std::initializer_list<std::tuple<const char16_t *, const char *, int>> AColumns)
{
    StyleGrid(AGrid);
    AGrid->SetBaseFilter(ABaseFilter);
    AGrid->ClearColumns();
    bool first = true;
    for (const auto &[caption, field, share] : AColumns) {
        TDataListVTreeColumn &column =
            AGrid->AddColumn(QString::fromUtf16(caption), QLatin1String(field), QLatin1String(field), 100);
        if (first)
            column.SetSortUp();
        first = false;
    }
    AGrid->SetDataList(AList);
    AGrid->ReloadFromList();
    AGrid->FlexColumns().SetEnabled(true);
    // A second pass over the same list, in the same order, because the shares are set by column
    // index after the columns exist. The price list of the works, for instance, gives 20 + 15 + 10
    // + 10 + 15 + 10 + 10 + 10 = 100.
    int index = 0;
    for (const auto &column : AColumns)
        AGrid->FlexColumns().SetColumnPercent(index++, std::get<2>(column));
    // Made anew on every show of the section, the columns take their shares at once: the same
    // shares as before change no setting, and a grid of the same size gets no resize.
    AGrid->FlexColumns().Changed();
}

// Shows two lists as one tree: AFolders gives the parent nodes and AItems the leaves, joined where
// an item's PARENT_ID equals a folder's ID. It uses DMM without a test, so it may be called only
// where DMM is known to exist, as in BuildGrids.
void TFrSERVICE::SetupHierarchy(TkvtVTAdapter *ATree, TkvtDataList *AItems, TkvtDataList *AFolders)
{
    StyleGrid(ATree);
    ATree->SetUseTreeMode(true);
    ATree->SetParentIDFieldName(fPARENT_ID);
    ATree->SetParentKeyFieldName(fID);
    ATree->SetParentDisplayFieldName(fNAME);
    // Keeps a folder without items in the tree. A folder made by AddNewFolder starts out empty and
    // could not be selected otherwise.
    ATree->SetShowEmptyParents(true);
    // The folder and item icons of the 24-pixel list; an open folder keeps the folder icon.
    ATree->SetImages(DMM->Resources().ImageList(QStringLiteral("svg_vil_24_24")));
    ATree->SetNodeFolderImageIndex(38);
    ATree->SetNodeFolderOpenImageIndex(38);
    ATree->SetNodeItemImageIndex(31);
    ATree->ClearColumns();
    ATree->AddColumn(QStringLiteral("Наименование"), fNAME, fNAME, 200).SetSortUp();
    ATree->SetParentDataList(AFolders);
    ATree->SetDataList(AItems);
    ATree->FlexColumns().SetEnabled(true);
    ATree->FlexColumns().SetColumnPercent(0, 100);
    ATree->OnFocusChanged = [this, ATree](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode, int,
                                          bool &) { HierarchyFocusChanged(ATree, ARecord, ANode); };
}

// Runs on each FrSHOW and binds grids, navigators and editors to the lists of DMM. Running it
// again has to be harmless, so each step sets a state or replaces what is there.
void TFrSERVICE::BuildGrids()
{
    if (!DMM)
        return;
    // The drop-downs get their lists before the bindings give them their values: a list bound
    // anew clears what its drop-down showed.
    BindSettingsEditors();
    SetupFlatGrid(vtaACCOUNTS, DMM->kvtHB_USERS, AccountsBaseFilter(false),
                  {{u"ФИО сотрудника", "NAME", 30}, {u"Категория\\Роль", "ROLE", 30},
                   {u"Склад\\Производство\\Офис", "WAREHOUSE", 40}});
    // A blocked account cannot log in: its row is struck through and pale.
    vtaACCOUNTS->OnPaintText = [](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas, TreeGrid::TTreeNode *ANode,
                                  int, bool &AHandled) {
        // A row without a record, or one whose flag is null, counts as not blocked and keeps the
        // ordinary painting, as AHandled is left untouched.
        const TFieldValue blocked = ARecord ? ARecord->GetField(QStringLiteral("USER_BLOCKED")) : TFieldValue();
        if (blocked.IsNull() || !blocked.AsBoolean())
            return;
        QFont font = ACanvas.font();
        font.setStrikeOut(true);
        ACanvas.setFont(font);
        // The highlighted text color is used when the row is selected and the tree has the focus,
        // since that is when it lies on the highlight background. Otherwise the pale placeholder
        // color applies.
        const bool selected = ASender->Tree()->hasFocus() && ASender->Tree()->Selected(ANode);
        ACanvas.setPen(ASender->Tree()->palette().color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        AHandled = true;
    };
    SetupFlatGrid(vtaALGORITHMS, DMM->kvtHB_ST_ALGORITHMS, QString(),
                  {{u"Алгоритм", "NAME", 60}, {u"Референсная колонка", "REF_COLUMN", 40}});
    SetupFlatGrid(vtaMAIL_TEMPLATES, DMM->kvtHB_MAIL_HTML_TEMPL, QStringLiteral("DELETED = FALSE"),
                  {{u"Наименование шаблона", "HT_TEMPL_NAME", 100}});
    SetupFlatGrid(vtaOUR_FIRMS, DMM->kvtHB_OUR_COMPANIES, QStringLiteral("DELETED = FALSE"),
                  {{u"Организация", "NAME", 100}});
    dnavHB_COMMON_SETTINGS->SetDataList(DMM->kvtHB_COMMON_SETTINGS);
    // The common settings live in the single record with id 1, and the personal settings in the
    // record of the user who is logged in. The second navigator shares kvtHB_USERS with the
    // accounts grid, so the rule set on that list below covers both.
    dnavHB_COMMON_SETTINGS->Locate(1);
    dnavHB_USERS_SETTINGS->SetDataList(DMM->kvtHB_USERS);
    dnavHB_USERS_SETTINGS->Locate(DMM->USER_ID);
    // The server refuses an account without a name, and with it the whole save: an emptied name
    // keeps the one it had.
    DMM->kvtHB_USERS->SetOnFieldChanging([self = QPointer<TFrSERVICE>(this)](TkvtDataList *, TkvtDataRecord *, const QString &AField,
                                                                             const Rtl::TVariant &, const Rtl::TVariant &ANew, bool &AAllow) {
        // Lets through each field but the name, and each name with something other than spaces in
        // it. A null value counts as blank.
        if (AField.compare(fNAME, Qt::CaseInsensitive) != 0 || !(ANew.IsNull() || ANew.ToString().trimmed().isEmpty()))
            return;
        AAllow = false;
        // The former name is taken at the first refusal alone. FNameRefused stays set until
        // KeepAccountName is done, so further refusals in between cannot overwrite what was kept.
        if (self && !self->FNameRefused) {
            // Cleared letter by letter, the row holds the last letter left: the name it had when
            // its edit was entered comes back.
            const TkvtControlBinding *binding = self->vtaACCOUNTS->Bindings().FindByFieldName(fNAME);
            const auto *edit = binding ? qobject_cast<const TkvtEdit *>(binding->Control()) : nullptr;
            const bool typing = edit && (edit->hasFocus() || edit->Focused());
            // Suppose "ABC" is deleted from the end: the row goes to "AB", then "A", and the last
            // step is refused, leaving "A". CommitOldValue still gives "ABC". If the box does not
            // have the focus, nothing is kept and the row simply stays as it is.
            self->FNameBeforeClearing =
                typing && !binding->CommitOldValue().IsNull() ? binding->CommitOldValue().AsString() : QString();
        }
        // The exchange lets one call through for each run of refusals. The call is queued because
        // this code runs in the middle of a field change, where writing to the same record and
        // showing a message would be out of place.
        if (self && !std::exchange(self->FNameRefused, true))
            Threading::ForceQueue(self.data(), [self] {
                if (self)
                    self->KeepAccountName();
            });
    });

    SetupHierarchy(FvtaHB_ADDWORKS, DMM->kvtHB_ADDWORKS, DMM->kvtHB_ADDWORKS_FOLDERS);
    // No work is chosen yet, and no row should match a parent of -1, so the price grid starts
    // empty. This is also why NextFolderTempId never hands out -1: the prices of such a work would
    // match this filter.
    SetupFlatGrid(FvtaHB_ADDWORKS_PRICE, DMM->kvtHB_ADDWORKS_PRICE, QStringLiteral("PARENT_ID = -1"),
                  {{u"Референс | Листаж\\Метраж\\Периметр\\Площадь", "LISTING", 20},
                   {u"Референс | Произв.кол-во", "ARBITRARY_NUMBER", 15},
                   {u"Референс | Тираж", "QUANTITY_ITEMS", 10},
                   {u"Референс | Процент", "PERCENT", 10},
                   {u"Референс | Фикс.сумма", "FIXED_COST", 15},
                   {u"Цена (C)", "FIRST_PRICE", 10},
                   {u"Наценка (%)", "RETAIL_MARGIN", 10},
                   {u"Цена (Р)", "RET_PRICE", 10}});
    // Has to follow SetupFlatGrid, whose StyleGrid call sets the default height of 32.
    FvtaHB_ADDWORKS_PRICE->SetHeaderHeight(60);
    SetupHierarchy(FvtaHB_PRODUCTION, DMM->kvtHB_PRODUCTION, DMM->kvtHB_PRODUCTION_FO);
    BindMailEditors();
}

// Gives the shared grid the look, filter, columns and list of one handbook, then shows its editor
// card and selects the first row. An element without a table row, such as 8 or 13, changes
// nothing.
void TFrSERVICE::OpenHandbook(THtElements AElement)
{
    const auto &all = Handbooks();
    const auto found = std::find_if(all.begin(), all.end(), [AElement](const THandbook &h) { return h.Element == AElement; });
    if (found == all.end() || !DMM)
        return;
    // A height of 0 passes the grid's present height back in, as the call would otherwise set its
    // default. Opening hteHANDBOOK_19 after a list with a height of 50 leaves the header at 50.
    StyleGrid(vtaHANDBOOKS, found->HeaderHeight > 0 ? found->HeaderHeight : vtaHANDBOOKS->HeaderHeight());
    vtaHANDBOOKS->SetParentIDFieldName(fPARENT_ID);
    // Showing deleted records lifts the whole condition, so the record with id 0 then appears as
    // well.
    vtaHANDBOOKS->SetBaseFilter(gPrimary.DelShowing ? QString() : QStringLiteral("DELETED = FALSE AND ID<>0"));
    std::vector<std::pair<QString, QString>> columns;
    std::vector<int> shares;
    if (found->Columns.empty()) {
        columns = EightPriceColumns(AElement, shares);
    } else {
        for (const THandbookColumn &column : found->Columns) {
            columns.emplace_back(QString::fromUtf16(column.Caption), QLatin1String(column.Field));
            shares.push_back(column.Share);
        }
    }
    // The old columns go before the new list is bound, because they name fields of the previous
    // handbook.
    vtaHANDBOOKS->ClearColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        TDataListVTreeColumn &column = vtaHANDBOOKS->AddColumn(columns[i].first, columns[i].second, columns[i].second, 100);
        if (i == 0)
            column.SetSortUp();
    }
    vtaHANDBOOKS->SetDataList(DMM->*found->List);
    ShowHandbookCard(AElement);
    vtaHANDBOOKS->FlexColumns().SetEnabled(true);
    for (size_t i = 0; i < shares.size(); ++i)
        vtaHANDBOOKS->FlexColumns().SetColumnPercent(int(i), shares[i]);
    // Filled after the list, filter and columns are in place, so that the row selected next is one
    // the user can see.
    vtaHANDBOOKS->ReloadFromList();
    vtaHANDBOOKS->SelectFirstDataRecord();
}

// ---------------------------------------------------------------------------------------------
// Showing

bool TFrSERVICE::PageVisibleForRole(int APage, int ARoleID)
{
    if (ARoleID == 0)
        return APage >= 1 && APage <= kPageCount;
    if (ARoleID == 10)
        return APage >= 1 && APage <= kPageCount && APage != pgAccounts && APage != pgCommonSettings;
    return APage == pgMySettings;
}

// Today at midnight, as DateOf drops the time of day.
Rtl::TDateTime TFrSERVICE::GetStartPeriod() const
{
    return Rtl::DateOf(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()));
}

// The period is a single day given by its date, so the end equals the start. It is not the last
// moment of that day.
Rtl::TDateTime TFrSERVICE::GetEndPeriod() const { return GetStartPeriod(); }

// Changes the highlight and nothing else here. A caller that wants the page or list to follow has
// to call the click handler as well, as paTOPElementClickEx does for the accounts.
void TFrSERVICE::MarkSelected(Html::THtmlPanel *APanel, const QString &AId)
{
    QVariant ignored;
    HtRunFunction(APanel, QStringLiteral("setselected_elem"), {AId}, ignored);
}

void TFrSERVICE::SyncDeleteTools()
{
    // The delete commands belong to the global keys; without them the icons stay disabled.
    const auto sync = [](Html::THtmlPanel *APanel, const QString &AId) {
        // The tool rows differ in which delete icons they carry, so an id that a panel lacks is
        // passed over.
        if (!APanel->ElementById(AId))
            return;
        if (gShell.HotKeys)
            HtRemoveClass(APanel, AId, kDisabled, false);
        else
            HtAddClass(APanel, AId, kDisabled, false);
    };
    for (Html::THtmlPanel *tools : FToolRows)
        for (const char *id : {"hteDELETE_RECORD", "hteDELETE_COMP", "hteDELETE_PRICE_RECORD"})
            sync(tools, QLatin1String(id));
    for (Html::THtmlPanel *selector : {paADDW_TYPE_SELECTOR, paTEMPLTYPE_SELECTOR})
        sync(selector, QStringLiteral("hteDELETE_FOLDER"));
}

// Runs each time the section comes into view. It brings the menu in line with the role, binds the
// lists anew and selects starting rows. The page opened last stays open, except on the first
// visit, which opens the personal settings.
void TFrSERVICE::FrSHOW()
{
    SyncDeleteTools();
    const int role = DMM ? DMM->USER_ROLE_ID : -1;
    if (!FIsVisited) {
        FIsVisited = true;
        MarkSelected(paTOP, QStringLiteral("hteMY_SETTINGS"));
        // Calls the handler directly, since marking the link does not open its page. The empty
        // modifiers and the left button stand for a plain click.
        paTOPElementClickEx(paTOP->ElementById(QStringLiteral("hteMY_SETTINGS")), Qt::LeftButton, {});
        MarkSelected(paPERS_SETT_MENU, QStringLiteral("htePERS_SETT_1"));
        ShowPersonalCard(1);
    }
    // Hides links for pages the role may not use. This needs doing on each show, because the role
    // is read anew from DMM each time.
    for (int page = 1; page <= kPageCount; ++page)
        HtSetCSS(paTOP, QLatin1String(kTopItems[page - 1].Id),
                 PageVisibleForRole(page, role) ? QStringLiteral("display:inline-block") : QStringLiteral("display:none"));
    paTOP->Refresh();
    // Must come before the selector calls below: they set filters on the two trees, refresh them
    // and select a first row, and for that the trees need their lists.
    BuildGrids();
    AttachHierarchyHandlers();
    for (const auto &[selector, id] : {std::pair{paADDW_TYPE_SELECTOR, QStringLiteral("htePREPRESS")},
                                       std::pair{paTEMPLTYPE_SELECTOR, QStringLiteral("hteTEMPL_BASE")}}) {
        // Puts both trees on their first type. The handler filters the tree, and MarkSelected then
        // makes the highlight agree with it.
        paADDW_TYPE_SELECTORElementClickEx(selector->ElementById(id), Qt::LeftButton, {});
        MarkSelected(selector, id);
    }
    vtaACCOUNTS->SelectFirstDataRecord();
    if (DMM)
        DMM->FActPOST_TOOL = btnSave;
    if (DMA)
        DMA->RefreshSaveButtonState();
}

QWidget *TFrSERVICE::ShownLeftCard() const { return Cards_LEFT->currentWidget(); }
QWidget *TFrSERVICE::ShownCenterCard() const { return Cards_CENTER->currentWidget(); }
QWidget *TFrSERVICE::ShownRightCard() const { return Cards_RIGHT->currentWidget(); }
QWidget *TFrSERVICE::ShownPersonalCard() const { return Cards_PERS_SETT->currentWidget(); }
// GridOfShownPage and the tool-row handler compare this with FCommonCards to learn which list of
// the common settings a command is meant for.
QWidget *TFrSERVICE::ShownCommonCard() const { return Cards_COMM_SETT->currentWidget(); }

// APage must lie between 1 and kPageCount, as it is used as an index untested. paTOPElementClickEx
// checks it before the call.
void TFrSERVICE::ShowPage(int APage)
{
    const TPageCards &cards = FPages[size_t(APage - 1)];
    Cards_LEFT->setCurrentWidget(cards.Left);
    Cards_CENTER->setCurrentWidget(cards.Center);
    Cards_RIGHT->setCurrentWidget(cards.Right);
    // The page is held here and in gPrimary.Ch. GridOfShownPage and ApplyShowDeleted read
    // FShownPage, while adding and saving go by gPrimary.Ch, so both have to be set together.
    FShownPage = APage;
    // The page is recorded as the section's sub-page; the second page goes back to the first.
    gPrimary.Ch = APage;
    gPrimary.SCh = 1;
    gSectionPages[kSectionService][0] = quint16(APage);
    gSectionPages[kSectionService][1] = 1;
}

void TFrSERVICE::ShowPersonalCard(int ANumber)
{
    // ANumber counts from 1. The right side always goes back to the empty card, since the personal
    // cards have no list with an editor beside it.
    Cards_PERS_SETT->setCurrentWidget(FPersonalCards[size_t(ANumber - 1)]);
    Cards_RIGHT->setCurrentWidget(crd_DUMMY);
}

void TFrSERVICE::ShowCommonCard(int ANumber)
{
    Cards_COMM_SETT->setCurrentWidget(FCommonCards[size_t(ANumber - 1)]);
    // Cards 4, 5 and 6 hold a list, so each brings its own editor card and selects the first row
    // to give that editor a record. The other cards are edited in place and get the empty one.
    switch (ANumber) {
    case 4:
        Cards_RIGHT->setCurrentWidget(crdREQUIS);
        vtaOUR_FIRMS->SelectFirstDataRecord();
        break;
    case 5:
        Cards_RIGHT->setCurrentWidget(crdALGORITHMS);
        vtaALGORITHMS->SelectFirstDataRecord();
        break;
    case 6:
        Cards_RIGHT->setCurrentWidget(crdMAIL_TEMPL);
        vtaMAIL_TEMPLATES->SelectFirstDataRecord();
        break;
    default: Cards_RIGHT->setCurrentWidget(crd_DUMMY); break;
    }
}

void TFrSERVICE::paTOPElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    if (!Clickable(AElement))
        return;
    const THtElements element = ElementOf(AElement);
    // For hteTEMPLATES the distance to hteMY_SETTINGS is 5, which gives page 6. An element from
    // outside the top bar falls beyond the limits and is ignored.
    const int page = int(element) - int(THtElements::hteMY_SETTINGS) + 1;
    if (page < 1 || page > kPageCount)
        return;
    ShowPage(page);
    if (page == pgAccounts) {
        // Entering the accounts always starts with the whole staff, so a role filter left from an
        // earlier visit does not hide people. The handbooks likewise start with the first one.
        MarkSelected(paACCOUNTS, QStringLiteral("hteALL_WORKERS"));
        paSUB_MENUElementClickEx(paACCOUNTS->ElementById(QStringLiteral("hteALL_WORKERS")), Qt::LeftButton, {});
    } else if (page == pgHandbooks) {
        MarkSelected(paHANDBOOKS, QStringLiteral("hteHANDBOOK_1"));
        OpenHandbook(THtElements::hteHANDBOOK_1);
    }
    // Comes last because it sets filters on the grids of the page just opened, and FShownPage has
    // to name that page by then.
    if (DMM && IsOfficeRole(DMM->USER_ROLE_ID))
        ApplyShowDeleted();
}

void TFrSERVICE::paSUB_MENUElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    if (!Clickable(AElement))
        return;
    const THtElements element = ElementOf(AElement);
    using enum THtElements;
    switch (element) {
    case htePERS_SETT_1:
    case htePERS_SETT_2:
    // The card number comes from the distance to the first entry: htePERS_SETT_3 lies 2 past
    // htePERS_SETT_1 and opens card 3. The common settings below do the same.
    case htePERS_SETT_3: ShowPersonalCard(int(element) - int(htePERS_SETT_1) + 1); return;
    case hteCOMM_SETT_1:
    case hteCOMM_SETT_2:
    case hteCOMM_SETT_3:
    case hteCOMM_SETT_4:
    case hteCOMM_SETT_5:
    case hteCOMM_SETT_6:
    case hteCOMM_SETT_7: ShowCommonCard(int(element) - int(hteCOMM_SETT_1) + 1); return;
    case hteALL_WORKERS:
    case hteADMINS:
    case hteMANAGERS:
    case htePERFORMERS: {
        // The order has to match the enumeration from hteALL_WORKERS on: hteMANAGERS lies 2
        // further, which picks "ROLE_ID=1". The first entry sets no role condition.
        const QString filters[] = {QString(), QStringLiteral("ROLE_ID=0 OR ROLE_ID=10"), QStringLiteral("ROLE_ID=1"),
                                   QStringLiteral("ROLE_ID>=2 AND ROLE_ID<=9")};
        vtaACCOUNTS->ApplyFilter(filters[int(element) - int(hteALL_WORKERS)]);
        vtaACCOUNTS->RefreshTree();
        vtaACCOUNTS->SelectFirstDataRecord();
        return;
    }
    default: break;
    }
    // This range also takes in numbers without a handbook. OpenHandbook finds no row for them and
    // returns.
    if (element >= hteHANDBOOK_1 && element <= hteHANDBOOK_22)
        OpenHandbook(element);
}

// Brings the shown page in line with gPrimary.DelShowing. Other pages are left alone, since
// paTOPElementClickEx calls this again for office roles when one of them is opened.
void TFrSERVICE::ApplyShowDeleted()
{
    const bool shown = gPrimary.DelShowing;
    const QString plain = shown ? QString() : QStringLiteral("DELETED = False");
    switch (FShownPage) {
    case pgAccounts:
        // Just the base filter changes. Reapplying the current filter afterwards keeps the role
        // chosen in the sub-menu.
        vtaACCOUNTS->SetBaseFilter(AccountsBaseFilter(shown));
        vtaACCOUNTS->ReapplyCurrentFilter();
        break;
    case pgCommonSettings:
        // The algorithms are left out on purpose of the loop: BuildGrids gives their grid no
        // condition on DELETED.
        for (TkvtVTAdapter *grid : {vtaOUR_FIRMS, vtaMAIL_TEMPLATES}) {
            grid->SetBaseFilter(plain);
            grid->ReapplyCurrentFilter();
        }
        break;
    case pgHandbooks:
        vtaHANDBOOKS->SetBaseFilter(shown ? QString() : QStringLiteral("DELETED = FALSE AND ID<>0"));
        vtaHANDBOOKS->ReapplyCurrentFilter();
        break;
    case pgAddWorks:
    case pgTemplates: {
        Html::THtmlPanel *selector = FShownPage == pgAddWorks ? paADDW_TYPE_SELECTOR : paTEMPLTYPE_SELECTOR;
        const int type = FShownPage == pgAddWorks ? FAddwTypeID : FTemplatesTypeID;
        const QString id = FShownPage == pgAddWorks ? (type == 2 ? QStringLiteral("htePOSTPRESS") : QStringLiteral("htePREPRESS"))
                                                    : (type == 2 ? QStringLiteral("hteTEMPL_FIRM") : QStringLiteral("hteTEMPL_BASE"));
        // The handler of the type selector works out the folder and item filters from
        // gPrimary.DelShowing itself, so pressing the current type again is enough to apply the
        // change.
        paADDW_TYPE_SELECTORElementClickEx(selector->ElementById(id), Qt::LeftButton, {});
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// The hierarchies

TkvtDataList *TFrSERVICE::FolderListOf(TkvtVTAdapter *ATree) const { return ATree ? ATree->ParentDataList() : nullptr; }

// Gives the folder for either kind of node: a folder node yields its own record, and an item
// yields the folder its PARENT_ID points to. The result is null for no node, or when no folder has
// that id.
TkvtDataRecord *TFrSERVICE::FolderOfNode(TkvtVTAdapter *ATree, TreeGrid::TTreeNode *ANode) const
{
    if (!ANode)
        return nullptr;
    if (TkvtDataRecord *folder = ATree->GetParentRecordFromNode(ANode))
        return folder;
    const TkvtDataRecord *row = ATree->GetRecordFromNode(ANode);
    TkvtDataList *folders = FolderListOf(ATree);
    return row && folders ? folders->FindByField(fID, TFieldValue(row->GetInt64(fPARENT_ID))) : nullptr;
}

void TFrSERVICE::RememberFolder(TkvtVTAdapter *ATree, TreeGrid::TTreeNode *ANode)
{
    // A node without a folder leaves the earlier id in place, so the last folder used remains
    // known for AddNewRecord and GetCurrentFolderRecord.
    if (const TkvtDataRecord *folder = FolderOfNode(ATree, ANode))
        FLastFolderID = folder->GetInt64(fID);
}

void TFrSERVICE::HierarchyFocusChanged(TkvtVTAdapter *ATree, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode)
{
    // The folder is noted before the page's own handler runs, so that handler already finds
    // FLastFolderID up to date.
    RememberFolder(ATree, ANode);
    if (ATree == FvtaHB_ADDWORKS)
        vtaHB_ADDWORKSFocusChanged(ARecord, ANode);
    else
        vtaHB_PRODUCTIONFocusChanged(ARecord, ANode);
}

TkvtDataRecord *TFrSERVICE::GetCurrentFolderRecord(TkvtVTAdapter *AGrid) const
{
    if (!AGrid || !AGrid->Tree())
        return nullptr;
    // The selection comes first. If it gives no folder, the last one used is looked up again by
    // id, which yields null if the list no longer has it.
    if (TkvtDataRecord *folder = FolderOfNode(AGrid, AGrid->Tree()->GetFirstSelected()))
        return folder;
    TkvtDataList *folders = FolderListOf(AGrid);
    return FLastFolderID > 0 && folders ? folders->FindByField(fID, TFieldValue(FLastFolderID)) : nullptr;
}

// Asks for a name and saves it at once, without waiting for the Save button. A cancelled question,
// a blank name or a missing folder leaves the data untouched.
void TFrSERVICE::RenameFolder(TkvtVTAdapter *AGrid)
{
    TkvtDataRecord *folder = GetCurrentFolderRecord(AGrid);
    if (!folder) {
        ShowToastTitled(QStringLiteral("Переименование"), QStringLiteral("Папка не выбрана!"), TkvtToastType::ttWarning);
        return;
    }
    QString name = folder->GetStr(fNAME);
    // FAskInput takes the place of the input dialog when it is set. Either way the text goes in as
    // the present name and comes back through the same variable.
    const int answer = FAskInput ? FAskInput(QStringLiteral("Переименование папки"), QStringLiteral("Новое имя:"), name)
                                 : ShowInputMessage(QStringLiteral("Переименование папки"), QStringLiteral("Новое имя:"), name);
    if (answer != TfrmMessages::mrOk)
        return;
    name = name.trimmed();
    if (name.isEmpty()) {
        ShowToastTitled(QStringLiteral("Переименование"), QStringLiteral("Имя не может быть пустым!"), TkvtToastType::ttWarning);
        return;
    }
    // The id is read before saving and refreshing, and the folder is selected again by that id, so
    // the record pointer is not needed afterwards.
    const qint64 id = folder->GetInt64(fID);
    AGrid->BeginUpdate();
    folder->SetField(fNAME, TFieldValue(name));
    AGrid->EndUpdate();
    if (DMA)
        DMA->DoSaveAll();
    AGrid->RefreshTree();
    AGrid->SelectParentByID(id);
    FLastFolderID = id;
    ShowToastTitled(QStringLiteral("Готово"), QStringLiteral("Папка переименована"), TkvtToastType::ttSuccess);
}

void TFrSERVICE::paADDW_TYPE_SELECTORElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton,
                                                    Qt::KeyboardModifiers)
{
    if (!Clickable(AElement))
        return;
    const THtElements element = ElementOf(AElement);
    // Recorded before acting, because GridOfShownPage reads it. A press on hteDELETE_FOLDER after
    // a deleted price row thus points back to the tree of works.
    gPrimary.LastHTElement = element;
    using enum THtElements;
    switch (element) {
    case htePREPRESS:
    case htePOSTPRESS:
    case hteTEMPL_BASE:
    case hteTEMPL_FIRM: {
        // Both selectors use the same two type numbers. hteTEMPL_FIRM gives type 2 on the template
        // tree, so its folders are filtered by "TYPE_ID = 2", with " AND DELETED = FALSE" added
        // while deleted records are hidden.
        const int type = element == htePREPRESS || element == hteTEMPL_BASE ? 1 : 2;
        const bool works = element == htePREPRESS || element == htePOSTPRESS;
        QString folders = QStringLiteral("TYPE_ID = %1").arg(type);
        QString items;
        if (!gPrimary.DelShowing) {
            folders += QStringLiteral(" AND DELETED = FALSE");
            items = QStringLiteral("DELETED = FALSE");
            (works ? FAddwTypeID : FTemplatesTypeID) = type;
        }
        TkvtVTAdapter *tree = works ? FvtaHB_ADDWORKS : FvtaHB_PRODUCTION;
        // The folders carry the type and the items do not, so the type goes into the parent filter
        // alone.
        tree->SetBaseParentFilter(folders);
        tree->SetBaseFilter(items);
        tree->RefreshTree();
        tree->SelectFirstDataRecord();
        break;
    }
    // Both selectors carry the same folder ids, so the element cannot tell which tree is meant.
    // The left card in view decides.
    case hteNEW_FOLDER: AddNewFolder(Cards_LEFT->currentWidget() == FPages[4].Left ? FvtaHB_ADDWORKS : FvtaHB_PRODUCTION); break;
    case hteDELETE_FOLDER: DeleteKeyFromTools(); break;
    default: break;
    }
}

namespace {

// The temporary ids of the hierarchies skip -1, those of the accounts also the entry for all staff.
qint64 NextFolderTempId(bool AAccount = false)
{
    qint64 id = nextTempId();
    // Draws again until the id is free to use. A reserved id would be taken for something else: -1
    // is the "no work" value of the price filter, and kAllStaffUserID already stands for an entry
    // of its own.
    while (id == -1 || (AAccount && id == kAllStaffUserID))
        id = nextTempId();
    return id;
}

} // namespace

// Adds a folder of the type on show and selects it. Nothing is saved here, so the folder lives
// under a temporary id for now.
void TFrSERVICE::AddNewFolder(TkvtVTAdapter *AGrid)
{
    // Needs a tree with a folder list, and one of the two hierarchy pages, because TYPE_ID is
    // taken from the page further down.
    if (!AGrid || !AGrid->IsParentListMode() || (gPrimary.Ch != pgAddWorks && gPrimary.Ch != pgTemplates))
        return;
    TkvtDataRecord *folder = AGrid->AddParentRecord();
    if (!folder)
        return;
    const qint64 id = NextFolderTempId();
    folder->SetField(fID, TFieldValue(id));
    folder->SetField(fNAME, TFieldValue(QStringLiteral("Новая папка")));
    folder->SetField(QStringLiteral("TYPE_ID"), TFieldValue(gPrimary.Ch == pgAddWorks ? FAddwTypeID : FTemplatesTypeID));
    folder->SetField(fDELETED, TFieldValue(false));
    // The folder becomes the last one used, so a record added next goes into it even if no node is
    // selected.
    FFPendingFolderID = FLastFolderID = id;
    FFPendingIsFolder = true;
    // The fields have to be filled before the refresh: the parent filter tests TYPE_ID and
    // DELETED, and a folder that fails it could not be selected.
    AGrid->RefreshTree();
    AGrid->SelectParentByID(id);
}

// Finishes what the refused blank name started. It waits until the name box is left, then either
// accepts that a name was typed after all or puts the former one back with a warning.
void TFrSERVICE::KeepAccountName()
{
    const TkvtControlBinding *binding = vtaACCOUNTS->Bindings().FindByFieldName(fNAME);
    auto *edit = binding ? qobject_cast<TkvtEdit *>(binding->Control()) : nullptr;
    if (edit && (edit->hasFocus() || edit->Focused())) {
        // Still being typed: the name may come yet.
        QTimer::singleShot(200, this, [this] { KeepAccountName(); });
        return;
    }
    // Cleared before the early returns, so the next blank name is caught again whichever way this
    // call ends.
    FNameRefused = false;
    if (edit && !edit->Text().trimmed().isEmpty())
        return;
    ShowToastTitled(QStringLiteral("Учетные записи"), QStringLiteral("ФИО сотрудника не может быть пустым"),
                    TkvtToastType::ttWarning);
    TkvtDataRecord *account = vtaACCOUNTS->CurrentRecord();
    if (!account)
        return;
    // The exchange empties the kept name, so it cannot be put back a second time later. The row is
    // written only if the kept name is not blank and differs from what the row holds.
    if (const QString before = std::exchange(FNameBeforeClearing, QString()).trimmed();
        !before.isEmpty() && before != account->GetStr(fNAME))
        account->SetField(fNAME, TFieldValue(before));
    // The box may still be empty even when the row kept its name, so its text is set from the row
    // in both cases.
    if (edit)
        edit->SetText(account->GetStr(fNAME));
}

// Adds a row to the grid's list, gives it a temporary id and its parent, and selects it. Nothing
// is saved here. The parent is a folder in the trees and a work in the price list.
void TFrSERVICE::AddNewRecord(TkvtVTAdapter *AGrid)
{
    if (!AGrid || !AGrid->DataList())
        return;
    const bool hierarchyPage = gPrimary.Ch == pgAddWorks || gPrimary.Ch == pgTemplates;
    qint64 folderId = 0;
    if (AGrid->UseTreeMode()) {
        // The folder is looked for in three places: the selected node, then the last folder used,
        // then the first node of the tree. If none gives one, the id stays 0.
        if (const TkvtDataRecord *folder = FolderOfNode(AGrid, AGrid->Tree()->GetFirstSelected()))
            folderId = folder->GetInt64(fID);
        else if (FLastFolderID != 0)
            folderId = FLastFolderID;
        else if (const TkvtDataRecord *first = FolderOfNode(AGrid, AGrid->Tree()->GetFirstChild(nullptr)))
            folderId = first->GetInt64(fID);
    }
    qint64 workId = 0;
    if (AGrid == FvtaHB_ADDWORKS_PRICE) {
        const TkvtDataRecord *work = FvtaHB_ADDWORKS->CurrentRecord();
        // A price belongs to a work, so there has to be a current one and the selection must not
        // be a folder. This is tested before a row is added, so giving up leaves nothing behind.
        if (!work || !FvtaHB_ADDWORKS->Tree() || FvtaHB_ADDWORKS->GetParentRecordFromNode(FvtaHB_ADDWORKS->Tree()->GetFirstSelected()))
            return;
        workId = work->GetInt64(fID);
    }
    const qint64 id = NextFolderTempId(AGrid == vtaACCOUNTS);
    // The row is empty right after Add. Holding the grid back until the fields are set keeps it
    // from showing or filtering a half-filled row.
    AGrid->BeginUpdate();
    TkvtDataRecord *row = AGrid->DataList()->Add();
    row->SetField(fID, TFieldValue(id));
    if (AGrid == vtaACCOUNTS)
        FillNewAccount(row);
    if (AGrid->UseTreeMode() && hierarchyPage)
        row->SetField(fPARENT_ID, TFieldValue(folderId));
    if (AGrid == FvtaHB_ADDWORKS_PRICE && hierarchyPage)
        row->SetField(fPARENT_ID, TFieldValue(workId));
    AGrid->EndUpdate();
    if (AGrid->UseTreeMode()) {
        FFPendingFolderID = id;
        FFPendingIsFolder = false;
    }
    // The grid may still be filtered to another parent, and the new row would then be hidden. The
    // filter is set to this work before the refresh that brings the row in.
    if (AGrid == FvtaHB_ADDWORKS_PRICE)
        AGrid->SetBaseFilter(QStringLiteral("PARENT_ID = %1").arg(workId));
    // The row came in while the grid ignored the list: filter and sort it in.
    AGrid->RefreshAfterExternalChange();
    AGrid->SelectByID(id);
}

// ---------------------------------------------------------------------------------------------
// Tool rows and deleting

TkvtVTAdapter *TFrSERVICE::GridOfShownPage() const
{
    switch (FShownPage) {
    case pgAccounts: return vtaACCOUNTS;
    case pgCommonSettings:
        if (ShownCommonCard() == FCommonCards[3])
            return vtaOUR_FIRMS;
        if (ShownCommonCard() == FCommonCards[5])
            return vtaMAIL_TEMPLATES;
        return nullptr;
    case pgHandbooks: return vtaHANDBOOKS;
    case pgAddWorks:
        // This page has two grids, and the last element pressed decides between them. Any element
        // other than hteDELETE_PRICE_RECORD means the tree.
        return gPrimary.LastHTElement == THtElements::hteDELETE_PRICE_RECORD ? FvtaHB_ADDWORKS_PRICE : FvtaHB_ADDWORKS;
    case pgTemplates: return FvtaHB_PRODUCTION;
    default: return nullptr;
    }
}

void TFrSERVICE::DeleteKeyFromTools()
{
    // The key handler asks for confirmation and calls SoftDeleteSelected.
    if (gShell.HotKeys)
        gShell.HotKeys->gmKEYB_HANDLER(this, QKeySequence(Qt::Key_Delete));
}

void TFrSERVICE::paTOP_ITEM_TOOLSElementClickEx(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement,
                                                Qt::MouseButton AButton, Qt::KeyboardModifiers)
{
    if (AButton != Qt::LeftButton || !Clickable(AElement))
        return;
    const THtElements element = ElementOf(AElement);
    // Has to be set before the delete branch runs, since it is what makes GridOfShownPage tell a
    // price row from a work.
    gPrimary.LastHTElement = element;
    using enum THtElements;
    switch (element) {
    case hteADD_NEW_RECORD:
    case hteADD_NEW_COMP:
    case hteADD_PRICE_RECORD:
        // All tool rows share this handler and most of them use the same hteADD_NEW_RECORD, so the
        // page decides which grid gets the row.
        switch (gPrimary.Ch) {
        case pgAccounts: AddNewRecord(vtaACCOUNTS); break;
        case pgCommonSettings:
            if (ShownCommonCard() == FCommonCards[3])
                AddNewRecord(vtaOUR_FIRMS);
            else if (ShownCommonCard() == FCommonCards[5])
                AddNewRecord(vtaMAIL_TEMPLATES);
            break;
        case pgHandbooks: AddNewRecord(vtaHANDBOOKS); break;
        case pgAddWorks:
            if (element == hteADD_NEW_RECORD) {
                AddNewRecord(FvtaHB_ADDWORKS);
            } else if (element == hteADD_PRICE_RECORD) {
                // A price row is not a tree node, so the pending id left by an earlier folder or
                // work is cleared. AddNewRecord sets a new one for trees alone.
                FFPendingFolderID = 0;
                AddNewRecord(FvtaHB_ADDWORKS_PRICE);
            }
            break;
        case pgTemplates:
            if (element == hteADD_NEW_RECORD)
                AddNewRecord(FvtaHB_PRODUCTION);
            else if (element == hteADD_NEW_COMP && frmPopups && DMM)
                OpenPopup(APanel, AElement, hteADD_NEW_COMP, frmPopups->crdNEW_COMP, DMM->kvtHB_LAYOUTS, 0, 180, 458);
            break;
        default: break;
        }
        break;
    case hteDELETE_RECORD:
    case hteDELETE_COMP:
    case hteDELETE_PRICE_RECORD: DeleteKeyFromTools(); break;
    default: break;
    }
}

// Marks records as deleted and leaves them in their lists. The two kinds of grid differ in timing:
// a tree saves at once, a flat grid leaves the change for the Save button.
void TFrSERVICE::SoftDeleteSelected(TkvtVTAdapter *AGrid)
{
    if (!AGrid || !AGrid->Tree() || !AGrid->DataList())
        return;
    if (AGrid->UseTreeMode()) {
        SoftDeleteInTree(AGrid);
        return;
    }
    // A flat grid: the change waits for Save.
    const std::vector<TkvtDataRecord *> rows = AGrid->CurrentRecords();
    if (rows.empty())
        return;
    qint32 last = 0;
    for (TkvtDataRecord *row : rows) {
        row->SetField(fDELETED, TFieldValue(true));
        // Ends up as the record number of the last marked row, so that the selection lands near
        // the place of the deleted rows after the refresh.
        last = row->RecNo();
    }
    AGrid->RefreshAndSelect(last);
    if (DMA)
        DMA->RefreshSaveButtonState();
}

// Handles a folder or a set of items, depending on the first selected node. In both cases the node
// to select afterwards is found first and remembered by id, because the refresh rebuilds the tree
// and node pointers may not survive it.
void TFrSERVICE::SoftDeleteInTree(TkvtVTAdapter *ATree)
{
    TreeGrid::TVirtualTreeGrid *tree = ATree->Tree();
    TreeGrid::TTreeNode *node = tree->GetFirstSelected();
    if (!node)
        return;
    if (TkvtDataRecord *folder = ATree->GetParentRecordFromNode(node)) {
        // The next folder is preferred, and the previous one is taken for the last folder in the
        // tree. With no neighbor the id stays 0 and nothing is selected.
        TreeGrid::TTreeNode *sibling = tree->GetNextSibling(node);
        if (!sibling)
            sibling = tree->GetPreviousSibling(node);
        const TkvtDataRecord *next = sibling ? ATree->GetParentRecordFromNode(sibling) : nullptr;
        const qint64 nextId = next ? next->GetInt64(fID) : 0;
        folder->SetField(fDELETED, TFieldValue(true));
        // Forgotten so that AddNewRecord does not put a new item into a deleted folder.
        if (FLastFolderID == folder->GetInt64(fID))
            FLastFolderID = 0;
        if (DMA)
            DMA->DoSaveAll();
        ATree->RefreshTree();
        tree->ClearSelection();
        if (nextId != 0) {
            ATree->SelectParentByID(nextId);
            FLastFolderID = nextId;
        }
        return;
    }
    const std::vector<TreeGrid::TTreeNode *> selected = tree->SelectedNodes();
    const auto isSelected = [&](TreeGrid::TTreeNode *ANode) {
        return std::find(selected.begin(), selected.end(), ANode) != selected.end();
    };
    // Skips neighbors that are about to be deleted too. With A, B, C, D and a selection of B and
    // C, the search goes past C and keeps D. With C and D selected there is nothing after them, so
    // it turns back and keeps B.
    TreeGrid::TTreeNode *keep = tree->GetNextSibling(node);
    while (keep && isSelected(keep))
        keep = tree->GetNextSibling(keep);
    if (!keep) {
        keep = tree->GetPreviousSibling(node);
        while (keep && isSelected(keep))
            keep = tree->GetPreviousSibling(keep);
    }
    const TkvtDataRecord *keepRow = keep ? ATree->GetRecordFromNode(keep) : nullptr;
    const qint64 keepId = keepRow ? keepRow->GetInt64(fID) : 0;
    const TkvtDataRecord *folder = FolderOfNode(ATree, node);
    const qint64 folderId = folder ? folder->GetInt64(fID) : 0;
    // Folder nodes caught in a mixed selection are passed over, so this branch deletes items
    // alone.
    for (TreeGrid::TTreeNode *selectedNode : selected)
        if (TkvtDataRecord *row = ATree->GetParentRecordFromNode(selectedNode) ? nullptr : ATree->GetRecordFromNode(selectedNode))
            row->SetField(fDELETED, TFieldValue(true));
    if (DMA)
        DMA->DoSaveAll();
    ATree->RefreshTree();
    if (keepId != 0) {
        ATree->SelectByID(keepId);
    } else if (folderId != 0) {
        ATree->SelectParentByID(folderId);
        FLastFolderID = folderId;
    }
}

// Chooses a menu by what lies under the pointer. In the trees that is a folder, a deleted item or
// a live item. In the flat grids only a deleted row has a menu. Without a menu AHandled is left as
// it was.
void TFrSERVICE::GridContextPopup(TkvtVTAdapter *AGrid, const QPoint &APos, bool &AHandled)
{
    if (!DMM)
        return;
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    TreeGrid::TTreeNode *node = tree->GetNodeAt(APos);
    if (!node)
        return;
    QMenu *menu = nullptr;
    const bool hierarchy = AGrid == FvtaHB_ADDWORKS || AGrid == FvtaHB_PRODUCTION;
    if (hierarchy) {
        tree->setFocus();
        // A node outside the selection becomes the whole selection, so the menu acts on what was
        // pressed. A node inside it leaves a multiple selection as it is.
        if (!tree->Selected(node)) {
            tree->ClearSelection();
            tree->SetSelected(node, true);
        }
        const TkvtDataRecord *folder = AGrid->GetParentRecordFromNode(node);
        const TkvtDataRecord *row = folder ? nullptr : AGrid->GetRecordFromNode(node);
        if (folder)
            menu = DMM->Menus().pmFOLDER;
        else if (row && row->GetBool(fDELETED))
            menu = DMM->Menus().pmRestore;
        else if (row)
            menu = DMM->Menus().pmCOPY_PASTE;
    } else if (const TkvtDataRecord *row = AGrid->GetRecordFromNode(node); row && row->GetBool(fDELETED)) {
        menu = DMM->Menus().pmRestore;
    }
    if (!menu)
        return;
    // The menus are shared through DMM, so the grid has to be attached before the menu opens.
    // popup() returns at once, and the chosen command runs later.
    TDMM::SetPopupComponent(menu, AGrid);
    menu->popup(QCursor::pos());
    AHandled = true;
}

// ---------------------------------------------------------------------------------------------
// Popups

void TFrSERVICE::OpenPopup(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, THtElements AActive,
                           QWidget *ACard, TkvtDataList *AList, int AParam, int AWidth, int AHeight)
{
    // Remembers what the popup was opened for. The choice comes back as a bare record, and
    // ProcessPopupMenuCallback has nothing but this value to tell a format from a material.
    FActiveFilterElement = AActive;
    frmPopups->PreparePopup(this, ACard, AList, AParam);
    TkvtDropDownOptions options;
    options.Width = AWidth;
    options.Height = AHeight;
    // The popup can stay open longer than the frame lives. The QPointer turns a late choice into
    // nothing instead of a call on a destroyed frame.
    QPointer<TFrSERVICE> self(this);
    TkvtDropDownForm::ShowAt(
        APanel, AElement,
        [self](TkvtDataRecord *ARecord) {
            if (self)
                self->ProcessPopupMenuCallback(ARecord);
        },
        options, frmPopups);
}

void TFrSERVICE::DoPopupRequest(TPopupRequestType ARequestType, const Html::THtmlElement &AElement, TkvtDataRecord *ARecord)
{
    if (!frmPopups || !DMM)
        return;
    using enum THtElements;
    switch (ARequestType) {
    case TPopupRequestType::prAddFormat:
        OpenPopup(paITEM_PARAMS, AElement, hteADD_FORMAT, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtHB_LAYOUTS, 0, 250, 400);
        break;
    case TPopupRequestType::prAddMaterial:
        OpenPopup(paITEM_PARAMS, AElement, hteADD_MATERIAL, frmPopups->crdTREE_AND_LISTBOX, DMM->kvtHB_STORAGE, 0, 750, 450);
        break;
    // The parameter 1 or 2 is the same type number that the folder filter uses for htePREPRESS and
    // htePOSTPRESS.
    case TPopupRequestType::prAddPrepress:
        OpenPopup(paITEM_PARAMS, AElement, hteAPPEND_PREPRESS, frmPopups->crdTREE_AND_LISTBOX, DMM->kvtHB_ADDWORKS, 1, 750,
                  450);
        break;
    case TPopupRequestType::prAddPostpress:
        OpenPopup(paITEM_PARAMS, AElement, hteAPPEND_POSTPRESS, frmPopups->crdTREE_AND_LISTBOX, DMM->kvtHB_ADDWORKS, 2,
                  750, 450);
        break;
    case TPopupRequestType::prShowPrepress:
    case TPopupRequestType::prShowPostpress: {
        // The list of works is opened for one record, whose id is passed as the parameter, so the
        // request means nothing without it.
        if (!ARecord)
            return;
        const bool pre = ARequestType == TPopupRequestType::prShowPrepress;
        OpenPopup(paITEM_PARAMS, AElement, pre ? hteSHOW_PREPRESS : hteSHOW_POSTPRESS, frmPopups->crdADDWORKS,
                  pre ? DMM->kvtHB_PROD_COMP_PREPR : DMM->kvtHB_PROD_COMP_POSTP, int(ARecord->GetInt64(fID)), 750, 280);
        break;
    }
    case TPopupRequestType::prChangeIcon:
        OpenPopup(paITEM_PARAMS, AElement, hteCHANGE_ICON, frmPopups->crdTEMPL_ICONS, DMM->kvtHB_PRODUCTION, 0, 505, 605);
        break;
    case TPopupRequestType::prAddContractor: break;
    }
}

// Redraws the current template and keeps the component in FCurCompID open. It does nothing while
// no engine exists or no template is current.
void TFrSERVICE::Rebuild()
{
    if (!FFTemplateEngine)
        return;
    if (TkvtDataRecord *templ = FvtaHB_PRODUCTION->CurrentRecord())
        FFTemplateEngine->BuildTemplate(templ, FCurCompID);
}

namespace {

// Adds the row unless the list has one of the parent with that chosen id already; true when added.
bool AddUnique(TkvtDataList *AList, const QString &AField, qint64 AParentID, qint64 AChosenID,
               const std::function<void(TkvtDataRecord *)> &AFill)
{
    // For format 3 of template 12 the condition reads "PARENT_ID = 12 AND FORMAT_ID = 3". A null
    // list also gives false, so the callers skip their rebuild in both cases.
    if (!AList || !AList->Filter(QStringLiteral("PARENT_ID = %1 AND %2 = %3").arg(AParentID).arg(AField).arg(AChosenID)).empty())
        return false;
    // Lasts to the end of the function, so the events of the list are held while the row is still
    // incomplete and are free again before the caller rebuilds.
    const TkvtEventsHold hold(AList);
    TkvtDataRecord *row = AList->Add();
    row->SetField(fID, TFieldValue(nextTempId()));
    row->SetField(fPARENT_ID, TFieldValue(AParentID));
    row->SetField(AField, TFieldValue(AChosenID));
    AFill(row);
    row->SetField(fADDED, TFieldValue(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())));
    return true;
}

} // namespace

// Carries out the choice made in a popup, according to FActiveFilterElement. Formats, icons and
// new components go to the template. Materials and works go to the current component. Each branch
// that changes something ends in Rebuild.
void TFrSERVICE::ProcessPopupMenuCallback(TkvtDataRecord *ARecord)
{
    if (!ARecord || !DMM)
        return;
    // A selected folder gives no template, even if the tree still reports a current record. The
    // branches below test for that null.
    TkvtDataRecord *templ = FvtaHB_PRODUCTION->Tree() && FvtaHB_PRODUCTION->GetParentRecordFromNode(
                                                              FvtaHB_PRODUCTION->Tree()->GetFirstSelected())
                                ? nullptr
                                : FvtaHB_PRODUCTION->CurrentRecord();
    TkvtDataRecord *component = dnavHB_PROD_COMP->CurrentRecord();
    const qint64 chosen = ARecord->GetInt64(fID);
    using enum THtElements;
    switch (FActiveFilterElement) {
    case hteSHOW_PREPRESS:
    // The popup worked on the component's own list, so there is nothing to add and a redraw is
    // enough.
    case hteSHOW_POSTPRESS: Rebuild(); break;
    case hteCHANGE_ICON:
        if (!templ)
            return;
        templ->SetField(QStringLiteral("ICON_ID"), TFieldValue(chosen));
        Rebuild();
        break;
    case hteADD_FORMAT:
        if (templ && AddUnique(DMM->kvtHB_PROD_FORM, QStringLiteral("FORMAT_ID"), templ->GetInt64(fID), chosen, [](TkvtDataRecord *) {}))
            Rebuild();
        break;
    case hteADD_MATERIAL:
        if (component && AddUnique(DMM->kvtHB_PROD_COMP_MAT, QStringLiteral("MATERIAL_ID"), component->GetInt64(fID), chosen,
                                   [](TkvtDataRecord *ARow) { ARow->SetField(QStringLiteral("SOURCE_ID"), TFieldValue(-1)); })) {
            // A component that prints on none of its listed materials prints on the one it is
            // given: an item made of the template takes it.
            const qint64 current = component->GetInt64(QStringLiteral("MATERIAL_ID"));
            // If the component prints on material 5 and 5 is among its rows, it keeps 5. If the
            // value is 0 or below, or 5 is not listed, it takes the material just added.
            if (current <= 0 || DMM->kvtHB_PROD_COMP_MAT->Filter(QStringLiteral("PARENT_ID = %1 AND MATERIAL_ID = %2")
                                                                     .arg(component->GetInt64(fID))
                                                                     .arg(current))
                                    .empty())
                component->SetField(QStringLiteral("MATERIAL_ID"), TFieldValue(chosen));
            Rebuild();
        }
        break;
    case hteAPPEND_PREPRESS:
    case hteAPPEND_POSTPRESS: {
        // Both kinds of work have the same fields and differ only in the list they go to. The
        // comment is read before the row is added and copied from the chosen work.
        TkvtDataList *works = FActiveFilterElement == hteAPPEND_PREPRESS ? DMM->kvtHB_PROD_COMP_PREPR : DMM->kvtHB_PROD_COMP_POSTP;
        const TFieldValue comment = ARecord->GetField(QStringLiteral("COMMENT"));
        if (component && AddUnique(works, QStringLiteral("ADDWORK_ID"), component->GetInt64(fID), chosen, [&](TkvtDataRecord *ARow) {
                ARow->SetField(QStringLiteral("SOURCE_ID"), TFieldValue(-1));
                ARow->SetField(QStringLiteral("COMMENT"), comment);
                ARow->SetField(QStringLiteral("NUMBER_PER_ITEM"), TFieldValue(1));
                ARow->SetField(QStringLiteral("ARBITRARY_NUMBER"), TFieldValue(1));
                ARow->SetField(QStringLiteral("EYELETS_DIST"), TFieldValue(0));
            }))
            Rebuild();
        break;
    }
    case hteADD_NEW_COMP: {
        if (!templ || !DMM->kvtHB_PROD_COMP)
            return;
        // The index comes from a counter kept on the template and not from the number of rows.
        // With the counter at 2 the new component gets index 3, and 3 is written back to the
        // template below.
        const int counter = templ->GetInt(QStringLiteral("COMP_COUNTER")) + 1;
        const TkvtDataRecord *type = DMM->kvtHB_ST_COMP_TYPES ? DMM->kvtHB_ST_COMP_TYPES->FindByField(fID, TFieldValue(chosen)) : nullptr;
        const QString typeName = type ? type->GetStr(fNAME) : QString();
        TkvtDataList *list = DMM->kvtHB_PROD_COMP;
        const qint64 id = nextTempId();
        {
        // The inner block ends the hold before the template is changed and rebuilt, so Rebuild
        // works with a list whose events flow again.
        const TkvtEventsHold hold(list);
        TkvtDataRecord *row = list->Add();
        row->SetField(fID, TFieldValue(id));
        row->SetField(QStringLiteral("ACTIVE_FL"), TFieldValue(true));
        row->SetField(fPARENT_ID, TFieldValue(templ->GetInt64(fID)));
        row->SetField(QStringLiteral("COMP_TYPE_ID"), TFieldValue(chosen));
        row->SetField(QStringLiteral("WORK_TYPE_ID"), TFieldValue(-1));
        row->SetField(QStringLiteral("DEVICE_ID"), TFieldValue(-1));
        row->SetField(QStringLiteral("INTERNAL_INDEX"), TFieldValue(counter));
        row->SetField(fNAME, TFieldValue(typeName.isEmpty() ? QStringLiteral("Компонент") : typeName));
        row->SetField(fADDED, TFieldValue(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())));
        }
        templ->SetField(QStringLiteral("COMP_COUNTER"), TFieldValue(counter));
        // Makes the new component the open one, so the rebuild shows it straight away.
        FCurCompID = id;
        Rebuild();
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Saving and the cash register

void TFrSERVICE::btnSaveClick()
{
    if (!DMA)
        return;
    // The accounts have a save of their own, and the steps below, the message about the settings
    // among them, do not apply to them.
    if (gPrimary.Ch == pgAccounts) {
        SaveAccounts();
        return;
    }
    // The company settings (the mailbox among them) say when the server holds them: nothing else
    // on their cards shows it. Said only of the save that carries them.
    CommitFocusedEdit();
    // Three things must hold for the message: the settings page is open, its list has changes, and
    // no save is running. A running save was started without these changes, so its success would
    // say nothing about them.
    const TkvtPolling *polling = DMA->FPolling();
    if (gPrimary.Ch == pgCommonSettings && DMM && DMM->kvtHB_COMMON_SETTINGS && DMM->kvtHB_COMMON_SETTINGS->HasChanges() &&
        polling && !polling->SaveInProgress())
        DMA->WhenPollingSaved([](bool ASuccess) {
            if (ASuccess)
                ShowToast(QStringLiteral("Настройки сохранены"), TkvtToastType::ttSuccess);
        });
    DMA->DoSaveAll();
}

// Runs a cash register function by the number on its button. Number 0 opens the driver options and
// exports them to a file, and 1 to 3 call one report routine each. A routine that was not supplied
// gives a warning.
void TFrSERVICE::FRActionClick(int ATag)
{
    const TFiscalRoutines &routines = FiscalRoutines();
    const auto unavailable = [] {
        ShowToast(QStringLiteral("Касса недоступна: драйвер ФР не подключен"), TkvtToastType::ttWarning);
    };
    switch (ATag) {
    case 0: {
        // All three routines are needed, so they are tested together before the options open. The
        // user then does not change settings that could not be exported.
        if (!routines.FrShowProperties || !routines.DriverSettings || !routines.SettingsFileName)
            return unavailable();
        // A result other than 0 ends the action without a file and without a message.
        if (routines.FrShowProperties() != 0)
            return;
        const QString fileName = routines.SettingsFileName();
        const QByteArray text = (routines.DriverSettings() + QStringLiteral("\n")).toUtf8();
        QFile file(fileName);
        bool written = false;
        // Counts as written when the file opened, write took every byte of the UTF-8 text and the
        // buffer was flushed. The size is compared in bytes because a Cyrillic letter takes two of
        // them, so the length of the string would not match.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            written = file.write(text) == text.size() && file.flush();
        file.close();
        // The file is written by this point. Without the dialogs there is only no message about
        // it.
        if (!gShell.Dialogs)
            return;
        if (written && QFile::exists(fileName))
            gShell.Dialogs->ShowInfoMessage(QStringLiteral("Уведомление"), QStringLiteral("Настройки ФР экспортированы успешно!"));
        else
            gShell.Dialogs->ShowWarningMessage(QStringLiteral("Уведомление"), QStringLiteral("Не удалось экспортировать настройки!"));
        return;
    }
    // Both sides of the choice return nothing, so the whole expression can stand after return in a
    // void method.
    case 1: return routines.FrOpenShift ? routines.FrOpenShift() : unavailable();
    case 2: return routines.FrXReport ? routines.FrXReport() : unavailable();
    case 3: return routines.FrZReport ? routines.FrZReport() : unavailable();
    default: return;
    }
}
