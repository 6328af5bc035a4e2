// The customers section.

#include "Velmora_2/Sections/uCUSTOMERS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umGridColumnMenu.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Sections/ucRequisites.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Ini/Ini.File.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Color.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <span>
#include <unordered_set>

using Widgets::TColor;

namespace {

// The "disabled" class is more than a look: the tool bars' click handler ignores elements that
// carry it.
const char kToolsCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:10px 8px;white-space:nowrap;}"
    "a.btn{display:inline-block;padding:5px 12px;margin-right:6px;border-radius:4px;background:#e4e6ec;}"
    "a.btn.green{background:#85BA38;color:white;}"
    "a.btn.disabled{background:#b4b4b4;color:#f0f0f0;}";

// The ids are the commands paTOP_ITEM_TOOLSElementClickEx compares with, so an id changed here
// must change there. Import and export carry "disabled", so their clicks are dropped.
const char kTopToolsHtml[] =
    "<div class=\"bar\">"
    "<a class=\"btn green\" id=\"new_customer\">+ Контрагент</a>"
    "<a class=\"btn\" id=\"delete_customer\">&#128465;</a>"
    "<a class=\"btn disabled\" id=\"import\">Импорт</a>"
    "<a class=\"btn disabled\" id=\"export\">Печать\\Экспорт</a>"
    "</div>";

// The new-contact button starts disabled; UpdateNewContactButton enables it when a customer with a
// positive id is current.
const char kContactToolsHtml[] =
    "<div class=\"bar\">"
    "<a class=\"btn green disabled\" id=\"new_contact\">+ Контакт</a>"
    "<a class=\"btn\" id=\"delete_contact\">&#128465;</a>"
    "</div>";

const char kSearchCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.head{position:relative;padding:4px 44px 4px 6px;}"
    "div.btn{position:absolute;top:6px;right:6px;padding:5px 10px;border-radius:4px;background:#e4e6ec;}"
    "div.filters{padding:2px 6px;}"
    "span.btn{display:inline-block;padding:4px 10px;margin:0 6px 4px 0;border-radius:4px;background:#f0f1f4;"
    "white-space:nowrap;}";

// The control element is a placeholder: the factory registered in BuildSearchPanel makes the real
// edit for it. The image sources are plain names that FormsImage completes to a resource path.
const char kSearchHtml[] =
    "<div class=\"head\">"
    "<control type=\"TkvtEdit\" id=\"edSearch\" style=\"width:100%;height:30px\"></control>"
    "<div id=\"details\" class=\"btn\">...</div>"
    "</div>"
    "<div class=\"filters\">"
    "<span id=\"filter\" class=\"btn\" title=\"Показать удаленные записи\"><img src=\"113\"/></span>"
    "<span id=\"multi_check\" class=\"btn\" title=\"Групповое выделение записей\"><img src=\"104\"/></span>"
    "<span id=\"all_types\" class=\"btn\">ВСЕ ТИПЫ КОНТРАГЕНТОВ</span>"
    "<span id=\"all_classes\" class=\"btn\">ВСЕ КЛАССИФИКАЦИИ</span>"
    "</div>";

const char kSwitcherCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.bar{padding:8px;white-space:nowrap;}"
    "a.item{display:inline-block;padding:5px 12px;margin-right:2px;background:#e4e6ec;}"
    "a.item.checked{background:#6495ed;color:white;}";

// The ids are numbers with a meaning: the bar's id 1 selects the customer cards, and an item's id
// is the page index. The items must keep the order of kCustomerCardFields.
const char kCustomerSwitcherHtml[] =
    "<div class=\"bar\" id=\"1\">"
    "<a class=\"item checked\" id=\"0\" onclick=\"setselected()\">ОСНОВНЫЕ</a>"
    "<a class=\"item\" id=\"1\" onclick=\"setselected()\">РЕКВИЗИТЫ</a>"
    "<a class=\"item\" id=\"2\" onclick=\"setselected()\">ЦЕНЫ</a>"
    "<a class=\"item\" id=\"3\" onclick=\"setselected()\">ДОПОЛНИТЕЛЬНО</a>"
    "</div>";

// The bar's id 2 sends the same click handler to the contact cards; the item ids are page indexes
// again.
const char kContactSwitcherHtml[] =
    "<div class=\"bar\" id=\"2\">"
    "<a class=\"item checked\" id=\"0\" onclick=\"setselected()\">КОНТАКТ</a>"
    "<a class=\"item\" id=\"1\" onclick=\"setselected()\">СОЦСЕТИ</a>"
    "</div>";

const QString kDisabled = QStringLiteral("disabled");
const QStringList kCustomerSearchFields = {QStringLiteral("ORG_NAME"), QStringLiteral("ORG_SHORT_NAME"),
                                           QStringLiteral("ORG_PHONE"), QStringLiteral("ORG_EMAIL")};
const QStringList kContactSearchFields = {QStringLiteral("FULLNAME"), QStringLiteral("JOB_TITLE"),
                                          QStringLiteral("STAT_PHONE"), QStringLiteral("MOB_PHONE"),
                                          QStringLiteral("EMAIL")};

enum class TControlKind { ckEdit, ckMemo, ckLookup };
// One labelled control of a card and the record field it is bound to. Kind falls back to an edit,
// so rows for plain text give just a caption and a field name.
struct TCardField {
    const char16_t *Caption;
    const char *Field;
    TControlKind Kind = TControlKind::ckEdit;
};

// The outer index is the card number, the page index and the switcher's item id at once. The third
// list is empty but still makes a page, which keeps the last card at index 3. The CLASSIFIC_ID row
// must stay a lookup, because BuildCustomerCards uses its box without a null check.
const std::vector<TCardField> kCustomerCardFields[TFrCUSTOMERS::kCustomerCards] = {
    {{u"Краткое наименование:", "ORG_SHORT_NAME"},
     {u"Полное наименование:", "ORG_NAME"},
     {u"Телефон:", "ORG_PHONE"},
     {u"E-mail:", "ORG_EMAIL"},
     {u"ФИО руководителя:", "DIRECTOR"},
     {u"Тип:", "CUSTOMER_TYPE_ID", TControlKind::ckLookup},
     {u"Категория:", "OWNERSHIP_TYPE_ID", TControlKind::ckLookup},
     {u"Должность руководителя:", "DIRECTOR_FUNC_ID", TControlKind::ckLookup},
     {u"Сайт:", "WEB_SITE"}},
    {{u"Форма собственности:", "CLASSIFIC_ID", TControlKind::ckLookup},
     {u"ИНН:", "TIN_INN"},
     {u"КПП:", "TRRC_KPP"},
     {u"ОГРН:", "OGRN"},
     {u"ОКПО:", "OKPO"},
     {u"Расчетный счет:", "CURR_ACCOUNT"},
     {u"Идентификатор ЭДО:", "EDO_IDENTIFIC"},
     {u"Банк:", "BANK"},
     {u"Корреспондентский счет:", "CORR_ACCOUNT"},
     {u"БИК:", "BIC_BIK"},
     {u"Юридический адрес:", "ADDRESS_JUR"},
     {u"Фактический адрес:", "ADDRESS_REAL"},
     {u"Код региона:", "ADDR_REGION_CODE"},
     {u"Индекс региона:", "ADDR_REGION_INDEX"},
     {u"Наим. региона:", "ADDR_REGION_NAME"},
     {u"Город:", "ADDR_CITY"},
     {u"Район:", "ADDR_DISTRICT"},
     {u"Улица:", "ADDR_STREET"},
     {u"Дом:", "ADDR_HOUSE"},
     {u"Корпус:", "ADDR_BLOCK"},
     {u"Квартира\\Офис:", "ADDR_FLAT"}},
    {},
    {{u"Индивидуальный код контрагента:", "UID"},
     {u"Папка заказчика:", "CUST_FOLDER"},
     {u"Адрес доставки\\Схема доставки:", "DELIVERY_ADDRESS", TControlKind::ckMemo}},
};

// Used both to fill a new contact and to recognise the untouched default when the name edit is
// clicked, so the two places have to share it.
const QString kNewContactName = QStringLiteral("Новый контакт");

// The rows follow the contact switcher: item 0 opens the first list and item 1 the links. FULLNAME
// is looked up by name in BuildContactCards.
const std::vector<TCardField> kContactCardFields[TFrCUSTOMERS::kContactCards] = {
    {{u"ФИО контакта:", "FULLNAME"},
     {u"Должность:", "JOB_TITLE"},
     {u"Мобильный телефон:", "MOB_PHONE"},
     {u"Стационарный телефон:", "STAT_PHONE"},
     {u"E-mail:", "EMAIL"},
     {u"Примечание:", "EXT_COMMENT"}},
    {{u"Ссылка #1:", "SOC_NET_1"}, {u"Ссылка #2:", "SOC_NET_2"}, {u"Ссылка #3:", "SOC_NET_3"}, {u"Ссылка #4:", "SOC_NET_4"}},
};

// Describes a grid column: Width goes to AddColumn, and Percent then sets how the flexible layout
// shares the grid's width.
struct TColumnDef {
    const char16_t *Caption;
    const char *Field;
    int Width;
    int Percent;   // 0: the column that takes what is left
};

// The percentages add up to 72, so the full name takes the remaining 28. SetupGrid puts the sort
// mark on the first row, so that row has to be the field it sorts by.
const TColumnDef kCustomerColumns[] = {
    {u"Краткое наименование", "ORG_SHORT_NAME", 300, 27},
    {u"Полное наименование", "ORG_NAME", 300, 0},
    {u"Телефон", "ORG_PHONE", 200, 18},
    {u"Е-мейл", "ORG_EMAIL", 300, 27},
};

// Here 73 percent is fixed and the contact's name takes the other 27.
const TColumnDef kContactColumns[] = {
    {u"ФИО", "FULLNAME", 300, 0},
    {u"Должность", "JOB_TITLE", 200, 18},
    {u"Ст. телефон", "STAT_PHONE", 150, 14},
    {u"Моб. телефон", "MOB_PHONE", 150, 14},
    {u"Email", "EMAIL", 300, 27},
};

Rtl::TDateTime Now() { return Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()); }

// What the show-deleted button of the main form leaves in the grids' base filters.
QString DeletedBaseFilter() { return gPrimary.DelShowing ? QString() : QStringLiteral("DELETED = False"); }

// Makes a bar of fixed height without scroll bars, owned by AParent. Content that does not fit the
// height is therefore cut off, not scrolled.
Html::THtmlPanel *MakeBar(QWidget *AParent, const char *AName, int AHeight, const char *ACss, const char *AHtml)
{
    auto *panel = new Html::THtmlPanel(AParent);
    panel->setObjectName(QLatin1String(AName));
    panel->setFixedHeight(AHeight);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel->SetStyleSheet(QString::fromUtf8(ACss));
    panel->SetHtml(QString::fromUtf8(AHtml));
    return panel;
}

// Without DMM there are no resources, and the null image returned leaves the button without its
// picture. A source of "113" becomes "_forms/DMM/svg_vil_16_16/113".
QImage FormsImage(const QString &ASource)
{
    return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_16_16/") + ASource) : QImage();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TFrCUSTOMERS::TFrCUSTOMERS(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("FrCUSTOMERS"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Creates both tool bars. The contacts' bar starts as a child of the frame and moves into the
    // lower pane further down.
    BuildToolBars();
    layout->addWidget(paTOP_ITEM_TOOLS);

    auto *horizontal = new QSplitter(Qt::Horizontal, this);
    horizontal->setHandleWidth(1);
    layout->addWidget(horizontal, 1);

    auto *left = new QSplitter(Qt::Vertical, horizontal);
    left->setHandleWidth(1);
    auto *upper = new QWidget(left);
    auto *upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    vtContragents = new TreeGrid::TVirtualTreeGrid(upper);
    vtContragents->setObjectName(QStringLiteral("vtContragents"));
    upperLayout->addWidget(vtContragents, 1);
    BuildSearchPanel();
    // BuildSearchPanel creates the panel as a child of the frame; here it moves under the
    // customers grid.
    paFilterSearch->setParent(upper);
    upperLayout->addWidget(paFilterSearch);

    auto *lower = new QWidget(left);
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(0);
    paCONTACT_TOOLS->setParent(lower);
    lowerLayout->addWidget(paCONTACT_TOOLS);
    vtContacts = new TreeGrid::TVirtualTreeGrid(lower);
    vtContacts->setObjectName(QStringLiteral("vtContacts"));
    lowerLayout->addWidget(vtContacts, 1);
    left->addWidget(upper);
    left->addWidget(lower);
    left->setSizes({500, 300});

    auto *right = new QWidget(horizontal);
    right->setObjectName(QStringLiteral("paCUSTOMER_CARDS"));
    right->setMinimumWidth(360);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    paCON_RIGHT_CUSTOMERS_T = MakeBar(right, "paCON_RIGHT_CUSTOMERS_T", 46, kSwitcherCss, kCustomerSwitcherHtml);
    cpaCUSTOMERS = new QStackedWidget(right);
    cpaCUSTOMERS->setObjectName(QStringLiteral("cpaCUSTOMERS"));
    paCONTACTS_CTRLS_MENU = MakeBar(right, "paCONTACTS_CTRLS_MENU", 46, kSwitcherCss, kContactSwitcherHtml);
    cpaCONTACTS = new QStackedWidget(right);
    cpaCONTACTS->setObjectName(QStringLiteral("cpaCONTACTS"));
    btnSave = new TkvtSpeedButton(right, this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->SetCaption(QStringLiteral("Сохранить"));
    btnSave->setFixedHeight(40);
    btnSave->OnClick = [this](QObject *) { btnSaveClick(); };
    // Both switchers share one handler, which tells them apart by the id of the bar around the
    // clicked item.
    for (Html::THtmlPanel *switcher : {paCON_RIGHT_CUSTOMERS_T, paCONTACTS_CTRLS_MENU}) {
        HtRegisterSelectionScripts(switcher, QStringLiteral("a.item"));
        HtSelectOnClick(switcher, QStringLiteral("a.item"));
        // The double-click event is dropped, so a quick second click does not run the handler an
        // extra time.
        switcher->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
            if (!AEvent.DoubleClick)
                paCON_RIGHT_CUSTOMERS_TElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
        };
    }
    // The cards have to exist before FrINIT, which gives the lookup boxes their lists, and before
    // InitCustomers, which binds the panels to the grids.
    BuildCustomerCards();
    BuildContactCards();
    rightLayout->addWidget(paCON_RIGHT_CUSTOMERS_T);
    rightLayout->addWidget(cpaCUSTOMERS, 3);
    rightLayout->addWidget(paCONTACTS_CTRLS_MENU);
    rightLayout->addWidget(cpaCONTACTS, 2);
    rightLayout->addWidget(btnSave);
    horizontal->addWidget(left);
    horizontal->addWidget(right);
    // Index 0 is the pane with the grids, so extra window width goes there and the cards keep
    // theirs.
    horizontal->setStretchFactor(0, 1);
    horizontal->setSizes({900, 460});

    FvtaContragents = new TkvtVTAdapter(this, this);
    FvtaContragents->setObjectName(QStringLiteral("vtaContragents"));
    FvtaContragents->SetTree(vtContragents);
    FvtaContacts = new TkvtVTAdapter(this, this);
    FvtaContacts->setObjectName(QStringLiteral("vtaContacts"));
    FvtaContacts->SetTree(vtContacts);

    // The frame makes itself reachable through two globals; the destructor takes both back.
    gSections.FrCUSTOMERS = this;
    FrCUSTOMERS = this;
    FrINIT();
}

TFrCUSTOMERS::~TFrCUSTOMERS()
{
    // The worker holds this and the abort object, so it has to end before either goes. Abort comes
    // before the join to cut a running request short. FLookupAbort is set before the thread
    // starts, so a joinable thread implies that it exists.
    if (FLookupThread.joinable()) {
        FLookupAbort->Abort();
        FLookupThread.join();
    }
    // Cleared only if it still points here, so a newer frame that has registered itself keeps its
    // place.
    if (gSections.FrCUSTOMERS == this)
        gSections.FrCUSTOMERS = nullptr;
    if (FrCUSTOMERS == this)
        FrCUSTOMERS = nullptr;
    // The panels and lists are detached while the cards still exist, since Qt deletes the child
    // widgets after this body has run.
    for (TkvtVTAdapter *grid : {FvtaContragents, FvtaContacts}) {
        grid->ClearSmartPanels();
        grid->SetDataList(nullptr);
    }
}

// One handler serves both bars, so the element ids must be unique across the two.
void TFrCUSTOMERS::BuildToolBars()
{
    paTOP_ITEM_TOOLS = MakeBar(this, "paTOP_ITEM_TOOLS", 52, kToolsCss, kTopToolsHtml);
    paCONTACT_TOOLS = MakeBar(this, "paCONTACT_TOOLS", 52, kToolsCss, kContactToolsHtml);
    for (Html::THtmlPanel *bar : {paTOP_ITEM_TOOLS, paCONTACT_TOOLS})
        bar->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
            if (!AEvent.DoubleClick)
                paTOP_ITEM_TOOLSElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
        };
}

void TFrCUSTOMERS::BuildSearchPanel()
{
    // What the markup refers to, namely the edit's factory, the image resolver and the styles, is
    // set up before SetHtml receives it.
    paFilterSearch = new Html::THtmlPanel(this);
    paFilterSearch->setObjectName(QStringLiteral("paFilterSearch"));
    paFilterSearch->setFrameShape(QFrame::NoFrame);
    // Called for the control element of the markup. It also fills edSearch, so code that may run
    // without the edit tests that pointer first.
    paFilterSearch->RegisterWidgetKind(QStringLiteral("control[type=TkvtEdit]"),
                                       [this](const Html::THtmlElement &, QWidget *AParent) -> QWidget * {
                                           auto *edit = new TkvtEdit(AParent, this);
                                           edit->setObjectName(QStringLiteral("edSearch"));
                                           edit->Label().SetCaption(QStringLiteral("Поиск ..."));
                                           edit->Label().SetPosition(TkvtLabelPosition::lpInside);
                                           edit->resize(AParent->width(), 30);
                                           edSearch = edit;
                                           edit->OnChange = [this](QObject *ASender) { edSearchChange(ASender); };
                                           return edit;
                                       });
    paFilterSearch->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paFilterSearch->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paFilterSearch->AfterControlCreated = [](const Html::THtmlElement &AElement, QWidget *) {
        Html::THtmlElement element = AElement;
        element.MergeStyle(QStringLiteral("width:100%"));
    };
    paFilterSearch->SetImageResolver(FormsImage);
    paFilterSearch->SetStyleSheet(QString::fromUtf8(kSearchCss));
    // The panel is as high as its search edit and its buttons, wrapped as the width asks.
    paFilterSearch->SetAutoHeight(true);
    paFilterSearch->SetHtml(QString::fromUtf8(kSearchHtml));
    paFilterSearch->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paFilterSearchElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
}

namespace {

// One card: its fields as labelled controls in a smart panel inside a scroll area.
TkvtSmartPanel *BuildCard(QStackedWidget *ACards, Widgets::TComponent *AOwner, const std::vector<TCardField> &AFields,
                          const QString &AName, std::vector<std::pair<QString, QWidget *>> &AControls,
                          QWidget *AHead = nullptr)
{
    // Builds one page and adds it to the stack, so the order of the calls gives the page index.
    // The controls are appended to AControls, which lets several cards share one list, and the
    // returned panel is what a grid later binds to its current record.
    auto *card = new QWidget(ACards);
    card->setObjectName(AName);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The head goes above the scroll area and so stays in view while the fields scroll. The card
    // becomes its parent.
    if (AHead) {
        AHead->setParent(card);
        layout->addWidget(AHead);
    }
    auto *scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *panel = new TkvtSmartPanel(nullptr, AOwner);
    // Drops the three-letter prefix: "crdCUSTOMER_1" gives "smpCUSTOMER_1".
    panel->setObjectName(QStringLiteral("smp") + AName.mid(3));
    // All fields of a card go into a single column of the panel, in the order of the list.
    TkvtControlDefs &defs = panel->Columns().Add().Controls();
    for (const TCardField &field : AFields) {
        const QString caption = QString::fromUtf16(field.Caption);
        QWidget *control = nullptr;
        switch (field.Kind) {
        case TControlKind::ckEdit: {
            auto *edit = new TkvtEdit(panel, AOwner);
            edit->Label().SetCaption(caption);
            control = edit;
            break;
        }
        case TControlKind::ckMemo: {
            auto *memo = new TkvtMemo(panel, AOwner);
            memo->Label().SetCaption(caption);
            control = memo;
            break;
        }
        case TControlKind::ckLookup: {
            auto *lookup = new TkvtLookupComboBox(panel, AOwner);
            lookup->Label().SetCaption(caption);
            control = lookup;
            break;
        }
        }
        // The field name gives both the object name, such as edTIN_INN, and the binding. Memos and
        // lookups get the "ed" prefix as well.
        const QString field_name = QLatin1String(field.Field);
        control->setObjectName(QStringLiteral("ed") + field_name);
        TkvtControlDef &def = defs.Add();
        def.SetControl(control);
        def.SetFieldName(field_name);
        AControls.emplace_back(field_name, control);
    }
    scroll->setWidget(panel);
    layout->addWidget(scroll, 1);
    ACards->addWidget(card);
    return panel;
}

// Finds the control bound to a field. The result is null when the field has no control, and also
// when its control is not a T, as with an edit asked for where the field list has a lookup.
template <typename T>
T *ControlOf(const std::vector<std::pair<QString, QWidget *>> &AControls, const char *AField)
{
    for (const auto &[field, control] : AControls)
        if (field == QLatin1String(AField))
            return qobject_cast<T *>(control);
    return nullptr;
}

} // namespace

void TFrCUSTOMERS::BuildCustomerCards()
{
    std::vector<std::pair<QString, QWidget *>> controls;
    // Made without a parent, because the requisites card adopts it as its head below.
    sbuDADATA_SYNC = new TkvtSpeedButton(nullptr, this);
    sbuDADATA_SYNC->setObjectName(QStringLiteral("sbuDADATA_SYNC"));
    sbuDADATA_SYNC->setFixedHeight(36);
    sbuDADATA_SYNC->OnClick = [this](QObject *) { sbuDADATA_SYNCClick(); };
    UpdateFillCaption();
    // One list collects the controls of all cards, so the lookups after the loop need not know
    // which card a field is on.
    for (int card = 0; card < kCustomerCards; ++card)
        FCustomerPanels[size_t(card)] = BuildCard(cpaCUSTOMERS, this, kCustomerCardFields[card],
                                                  QStringLiteral("crdCUSTOMER_%1").arg(card), controls,
                                                  card == 1 ? sbuDADATA_SYNC : nullptr);
    edTIN_INN = ControlOf<TkvtEdit>(controls, "TIN_INN");
    edBIC_BIK = ControlOf<TkvtEdit>(controls, "BIC_BIK");
    cbbCUSTOMER_TYPE = ControlOf<TkvtLookupComboBox>(controls, "CUSTOMER_TYPE_ID");
    cbbOWNERSHIP_TYPE = ControlOf<TkvtLookupComboBox>(controls, "OWNERSHIP_TYPE_ID");
    cbbDIRECTOR_FUNC = ControlOf<TkvtLookupComboBox>(controls, "DIRECTOR_FUNC_ID");
    cbbCLASSIFIC = ControlOf<TkvtLookupComboBox>(controls, "CLASSIFIC_ID");
    // A requisite is checked when its edit is left, against the organisation type and the BIC.
    for (const QString &field : Requisites::CheckedFields())
        if (auto *edit = ControlOf<TkvtEdit>(controls, field.toLatin1().constData())) {
            // Keeps the field's name with its edit, so MarkRequisites can match a problem to the
            // control it belongs to.
            FRequisiteEdits.emplace_back(field, edit);
            // The field name is captured by value, since the handler runs long after the loop.
            edit->OnExit = [this, field](QObject *) { RequisiteLeft(field); };
        }
    // The organisation type has a box instead of an edit, so the loop above does not cover it.
    cbbCLASSIFIC->OnExit = [this](QObject *) { RequisiteLeft(QStringLiteral("CLASSIFIC_ID")); };
}

void TFrCUSTOMERS::BuildContactCards()
{
    std::vector<std::pair<QString, QWidget *>> controls;
    // The pages are added in index order, as the switcher's item ids require.
    for (int card = 0; card < kContactCards; ++card)
        FContactPanels[size_t(card)] = BuildCard(cpaCONTACTS, this, kContactCardFields[card],
                                                 QStringLiteral("crdCONTACT_%1").arg(card), controls);
    // A click into a new contact's name selects its default text, so the typed name replaces it.
    if (auto *name = ControlOf<TkvtEdit>(controls, "FULLNAME"))
        name->OnMouseDown = [name](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            // Decided anew at each mouse press: once the name has been changed, a click no longer
            // selects the whole text.
            name->SetSelectAllOnEnter(name->Text() == kNewContactName);
        };
}

void TFrCUSTOMERS::UpdateFillCaption()
{
    // Only the name is read for the caption: the token is unprotected when a fill needs it.
    const QString name = FLookupSettings ? FLookupSettings->Name
                                         : SettingsFile::Open().ReadString(CustomersLookup::kSettingsSection,
                                                                           QStringLiteral("Name"), QString());
    // Without a name in the settings, a general wording takes its place.
    sbuDADATA_SYNC->SetCaption(QStringLiteral("Заполнить из ") + (name.isEmpty() ? QStringLiteral("сервиса подсказок") : name));
}

// ---------------------------------------------------------------------------------------------
// Set-up and showing

void TFrCUSTOMERS::FrINIT()
{
    // Called at the end of the constructor. The part above the DMM test must run in any case,
    // since the search code uses these members without DMM too.
    FSearchActive = false;
    FCurrentContragentID = 0;
    // Created before the early return below: DoClearSearch, which FrSHOW calls, uses the set
    // without a null check.
    if (!FMasterMatchedIDs)
        FMasterMatchedIDs = std::make_unique<QSet<qint64>>();
    if (!DMM)
        return;
    // Pairs each box with its dictionary list. The boxes show NAME and store ID, so the customer's
    // field holds the key and not the text.
    const std::pair<TkvtLookupComboBox *, TkvtDataList *> lookups[] = {{cbbCUSTOMER_TYPE, DMM->kvtHB_CUST_TYPES},
                                                                       {cbbOWNERSHIP_TYPE, DMM->kvtHB_CUST_CATEGORIES},
                                                                       {cbbDIRECTOR_FUNC, DMM->kvtHB_DIR_TYPES},
                                                                       {cbbCLASSIFIC, DMM->kvtORG_TYPES}};
    for (const auto &[box, list] : lookups) {
        TkvtLookupSettings &lookup = box->Lookup();
        lookup.SetDataList(list);
        lookup.SetDisplayFieldName(QStringLiteral("NAME"));
        lookup.SetKeyFieldName(QStringLiteral("ID"));
    }
}

// Sets up either grid. The adapter itself decides the rest: the customers grid gets its own
// columns and a sort, and any other adapter gets the contact columns.
void TFrCUSTOMERS::SetupGrid(TkvtVTAdapter *AGrid, TkvtDataList *AList)
{
    AGrid->SetKeyFieldName(QStringLiteral("ID"));
    AGrid->DeletedRecords().SetEnabled(true);
    AGrid->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
    AGrid->SetRowHeight(30);
    AGrid->SetHeaderColor(TColor(0xF0F0F0));
    AGrid->SetHeaderHeight(32);
    AGrid->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(0x423026)));
    AGrid->SetHeaderBorderColor(Widgets::clSilver);
    AGrid->SetHeaderBorderWidth(1);
    // Taken from the show-deleted state at this moment: empty while deleted rows are shown,
    // otherwise a condition that hides them.
    AGrid->SetBaseFilter(DeletedBaseFilter());
    const bool customers = AGrid == FvtaContragents;
    const std::span<const TColumnDef> columns =
        customers ? std::span<const TColumnDef>(kCustomerColumns) : std::span<const TColumnDef>(kContactColumns);
    // Makes the set-up repeatable: without it a second InitCustomers would add the columns again.
    AGrid->ClearColumns();
    for (const TColumnDef &column : columns) {
        TDataListVTreeColumn &added = AGrid->AddColumn(QString::fromUtf16(column.Caption), QLatin1String(column.Field),
                                                       QLatin1String(column.Field), column.Width);
        // Only the header's mark; the sorting itself is set below and must name the same column.
        if (customers && &column == &columns.front())
            added.SetSortUp();
    }
    AGrid->SetDataList(AList);
    AGrid->ReloadFromList();
    if (customers)
        AGrid->SetSort(QStringLiteral("ORG_SHORT_NAME"), TSortDirection::asdAscending);
    AGrid->FlexColumns().SetEnabled(true);
    for (int index = 0; index < int(columns.size()); ++index) {
        // A column with a percentage gets that share of the width, and one with 0 takes what is
        // left. For customers, columns 0, 2 and 3 have 27, 18 and 27, and column 1 flexes.
        if (columns[size_t(index)].Percent > 0)
            AGrid->FlexColumns().SetColumnPercent(index, columns[size_t(index)].Percent);
        else
            AGrid->FlexColumns().SetColumnFlex(index);
    }
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    // The adapter is captured, so the shared handler knows which grid was clicked.
    tree->OnContextPopup = [this, AGrid](const QPoint &APos, bool &AHandled) { GridContextPopup(AGrid, APos, AHandled); };
}

// Connects both grids to DMM's lists, binds the cards and shows the first customer with its
// contacts. Without DMM there are no lists and nothing is done.
void TFrCUSTOMERS::InitCustomers()
{
    if (!DMM)
        return;
    SetupGrid(FvtaContragents, DMM->kvtHB_CUSTOMERS);
    SetupGrid(FvtaContacts, DMM->kvtHB_CONTACTS);
    // Cleared first, so that calling this again does not bind a panel twice.
    FvtaContragents->ClearSmartPanels();
    for (TkvtSmartPanel *panel : FCustomerPanels)
        FvtaContragents->AddSmartPanel(panel);
    FvtaContacts->ClearSmartPanels();
    for (TkvtSmartPanel *panel : FContactPanels)
        FvtaContacts->AddSmartPanel(panel);
    // Set after the grids are loaded. From here on, a change of the current customer refilters the
    // contacts.
    FvtaContragents->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int,
                                             bool &) { OnContragentFocusChanged(ARecord); };
    FvtaContragents->OnHeaderClick = [](TkvtVTAdapter *ASender, const TreeGrid::THeaderHitInfo &AHit, bool &AHandled) {
        GridColumnMenuHeaderClick(ASender, AHit.Button, AHandled);
    };
    DoClearSearch();
    FvtaContragents->SelectFirstDataRecord();
    // Called directly as well, so the contacts and the new-contact button are right even if the
    // selection raised no focus event, for example with an empty list.
    OnContragentFocusChanged(FvtaContragents->CurrentRecord());
}

void TFrCUSTOMERS::FrSHOW()
{
    for (TkvtVTAdapter *grid : {FvtaContragents, FvtaContacts}) {
        Widgets::TFont font = grid->Font();
        font.SetSize(12);
        grid->SetFont(font);
        grid->Header().Font().SetSize(12);
    }
    // The search ends with the box emptied: the box never names a search the grid does not show.
    if (edSearch)
        edSearch->SetText(QString());
    // Emptying the box does not suffice: edSearchChange returns early without DMA or while its
    // FPolling is false.
    DoClearSearch();
    // The save state is shown on the button registered here, so this section's button is
    // registered before the refresh.
    if (DMM)
        DMM->FActPOST_TOOL = btnSave;
    if (DMA)
        DMA->RefreshSaveButtonState();
    // Opens on the customer of the focused order if the grid can find it; otherwise the first row
    // is selected below.
    if (gFocusedOrderCustomerID > 0 && FvtaContragents->Locate(gFocusedOrderCustomerID))
        return;
    FvtaContragents->SelectFirstDataRecord();
}

// Follows the same rule as AddNewContact: the current customer needs a positive id. No record at
// all also disables the button.
void TFrCUSTOMERS::UpdateNewContactButton(TkvtDataRecord *ACompany)
{
    if (ACompany && ACompany->GetInt64(QStringLiteral("ID")) > 0)
        HtRemoveClass(paCONTACT_TOOLS, QStringLiteral("new_contact"), kDisabled, false);
    else
        HtAddClass(paCONTACT_TOOLS, QStringLiteral("new_contact"), kDisabled, false);
    paCONTACT_TOOLS->Refresh();
}

// Brings the contacts side in line with the current customer. A null record means no customer and
// gives id 0.
void TFrCUSTOMERS::OnContragentFocusChanged(TkvtDataRecord *ARecord)
{
    FCurrentContragentID = ARecord ? ARecord->GetInt64(QStringLiteral("ID")) : 0;
    UpdateNewContactButton(ARecord);
    // During a search the contacts may be narrowed to the matching ones; otherwise the customer's
    // whole list is shown.
    if (FSearchActive)
        FilterContactsBySearch(FSearchText, FCurrentContragentID);
    else
        ShowContactsOf(FCurrentContragentID);
    // Comes after the filtering, since the contact that was current may no longer be in the view.
    FvtaContacts->SelectFirstDataRecord();
}

void TFrCUSTOMERS::RefilterContacts()
{
    // A new customer was current under its temporary id; the contact the user works on stays current.
    TkvtDataRecord *customer = FvtaContragents->CurrentRecord();
    // Taken before the grid is filtered, because filtering can change which contact is current.
    const TkvtDataRecord *contact = FvtaContacts->CurrentRecord();
    FCurrentContragentID = customer ? customer->GetInt64(QStringLiteral("ID")) : 0;
    UpdateNewContactButton(customer);
    if (FSearchActive)
        FilterContactsBySearch(FSearchText, FCurrentContragentID);
    else
        ShowContactsOf(FCurrentContragentID);
    // The contact is kept if its PARENT_ID already holds the customer's present id; otherwise the
    // first row is selected.
    if (contact && contact->GetInt64(QStringLiteral("PARENT_ID")) == FCurrentContragentID)
        FvtaContacts->SelectRecord(contact);
    else
        FvtaContacts->SelectFirstDataRecord();
}

// Shows one customer's contacts and undoes any narrowing by a search. FilterContactsBySearch
// builds on this by calling it first.
void TFrCUSTOMERS::ShowContactsOf(qint64 ACustomerID)
{
    if (!FvtaContacts->DataList())
        return;
    // The base filter is only the deleted rows' part: a customer's filter left there by someone
    // else would hide the contacts of the next one.
    FvtaContacts->SetBaseFilter(DeletedBaseFilter());
    // Filtering every contact again is the costly part of a keystroke; the view follows the
    // list's changes by itself, so an unchanged filter over an untouched view stays as it is.
    const QString filter = CustomerContactsFilter(ACustomerID);
    // A narrowed view still has the same filter expression but fewer rows, so comparing the
    // expressions is not enough; FContactsNarrowed makes the filter run again.
    if (!FContactsNarrowed && FvtaContacts->FilterExpression() == filter && FvtaContacts->View())
        return;
    FContactsNarrowed = false;
    FvtaContacts->ApplyFilter(filter);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TFrCUSTOMERS::paTOP_ITEM_TOOLSElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton,
                                                  Qt::KeyboardModifiers)
{
    // Import and export stop here, as does the new-contact button while no saved customer is
    // current.
    if (!AElement || AElement.HasClass(kDisabled))
        return;
    const QString id = AElement.Id();
    if (id == u"new_customer")
        AddNewCustomer();
    else if (id == u"delete_customer")
        MarkSelectedDeleted(FvtaContragents);
    else if (id == u"new_contact")
        AddNewContact(nullptr);
    else if (id == u"delete_contact")
        MarkSelectedDeleted(FvtaContacts);
}

// Adds a customer with default values, selects it and shows its still empty contacts. A null
// record from the grid ends the command without a change.
void TFrCUSTOMERS::AddNewCustomer()
{
    TkvtDataList *list = FvtaContragents->DataList();
    if (!list)
        return;
    TkvtDataRecord *record = FvtaContragents->AddRecord();
    if (!record)
        return;
    // Groups the field writes between BeginUpdate and EndUpdate, so the grid is updated for them
    // together.
    FvtaContragents->BeginUpdate();
    // A temporary id until the server gives the real one. AddNewContact and the search pass over
    // ids that are not positive.
    const qint64 id = nextTempId();
    // DELETED is set explicitly, because the grid's base filter asks for DELETED = False.
    // CLASSIFIC_ID and the other ids get start values, so the lookup boxes have a key to look up.
    const std::pair<const char *, TFieldValue> values[] = {
        {"ID", TFieldValue(id)},
        {"CUSTOMER_TYPE_ID", TFieldValue(1)},
        {"OWNERSHIP_TYPE_ID", TFieldValue(0)},
        {"ORG_TYPE_ID", TFieldValue(0)},
        {"ORG_SHORT_NAME", TFieldValue(QStringLiteral("Новый клиент"))},
        {"ORG_NAME", TFieldValue(QStringLiteral("Новый клиент"))},
        {"UID", TFieldValue(QStringLiteral("0000000000000"))},
        {"DISC_RATING_ID", TFieldValue(0)},
        {"DIRECTOR_FUNC_ID", TFieldValue(1)},
        {"CLASSIFIC_ID", TFieldValue(0)},
        {"ADDED", TFieldValue(Now())},
        {"MOST_ACTIVE_CONT_ID", TFieldValue(0)},
        {"DELETED", TFieldValue(false)},
    };
    for (const auto &[field, value] : values)
        record->SetField(QLatin1String(field), value);
    FvtaContragents->EndUpdate();
    // Selected by record number, which does not depend on the row's place under the current sort.
    FvtaContragents->RefreshAndSelect(record->RecNo());
    FvtaContragents->RefreshBindings();
    // Refilters the contacts and updates the new-contact button without relying on a focus event.
    OnContragentFocusChanged(FvtaContragents->CurrentRecord());
}

// With a customer given, that row is selected first, which also switches the contacts grid to it.
// The tool bar passes null and so means the current customer.
void TFrCUSTOMERS::AddNewContact(TkvtDataRecord *ACustomer)
{
    if (ACustomer)
        FvtaContragents->SelectRecord(ACustomer);
    TkvtDataRecord *customer = FvtaContragents->CurrentRecord();
    TkvtDataList *contacts = FvtaContacts->DataList();
    if (!customer || !contacts)
        return;
    const qint64 customerID = customer->GetInt64(QStringLiteral("ID"));
    // A customer gets contacts once it has its server id.
    if (customerID <= 0)
        return;
    // Names and values are matched by position, so the two lists must keep the same order.
    // PARENT_ID ties the contact to its customer and lets it pass the filter of the contacts grid.
    TkvtDataRecord *contact = contacts->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("FULLNAME"),
                                             QStringLiteral("ADDED"), QStringLiteral("DELETED")},
                                            {nextTempId(), customerID, kNewContactName, Now(), false});
    // The refresh brings the new row into the grid before it is selected.
    FvtaContacts->RefreshFromList();
    FvtaContacts->SelectRecord(contact);
    FvtaContacts->RefreshBindings();
}

void TFrCUSTOMERS::MarkSelectedDeleted(TkvtVTAdapter *AGrid)
{
    // The grid keeps the rows, drawn struck out, until its view is rebuilt.
    const std::vector<TkvtDataRecord *> selected = AGrid->CurrentRecords();
    AGrid->BeginUpdate();
    // Only a flag is set: the record stays in the list, and the restore menu of GridContextPopup
    // can be opened on it.
    for (TkvtDataRecord *record : selected)
        record->SetField(QStringLiteral("DELETED"), TFieldValue(true));
    AGrid->EndUpdate();
    // The rows are repainted one by one, because the tree itself is not refreshed here.
    for (const TkvtDataRecord *record : selected)
        AGrid->InvalidateRecord(record);
}

void TFrCUSTOMERS::GridContextPopup(TkvtVTAdapter *AGrid, const QPoint &APos, bool &AHandled)
{
    // Takes the row under the pointer, which need not be the current one.
    const TkvtDataRecord *record = AGrid->GetRecordFromNode(AGrid->Tree()->GetNodeAt(APos));
    // Only deleted rows get the menu. For other rows AHandled stays as it came in, and the grid
    // goes on with the event.
    if (!DMM || !record || !record->GetBool(QStringLiteral("DELETED")))
        return;
    QMenu *menu = DMM->Menus().pmRestore;
    // Both grids use the same menu, so it is told which one it acts for before it opens.
    TDMM::SetPopupComponent(menu, AGrid);
    menu->popup(AGrid->Tree()->viewport()->mapToGlobal(APos));
    AHandled = true;
}

void TFrCUSTOMERS::btnSaveClick()
{
    if (DMA)
        DMA->DoSaveAll();
}

// ---------------------------------------------------------------------------------------------
// Requisites

namespace {

// The values are filled in by position and must follow the member order of TCustomerRequisites;
// several neighbours are strings, so a swap would still compile.
Requisites::TCustomerRequisites RequisitesOf(const TkvtDataRecord &ACustomer)
{
    const auto text = [&ACustomer](const char *AField) { return ACustomer.GetStr(QLatin1String(AField)); };
    return {int(ACustomer.GetInt64(QStringLiteral("CLASSIFIC_ID"))), text("TIN_INN"), text("TRRC_KPP"), text("OGRN"),
            text("OKPO"), text("BIC_BIK"), text("CURR_ACCOUNT"), text("CORR_ACCOUNT")};
}

// The fields whose change asks for the requisites to be checked again.
bool TouchesRequisites(const QStringList &AChangedFields)
{
    // The organisation type is not one of the checked fields but counts here, since the requisites
    // are checked against it. Letter case in the field names does not matter.
    for (const QString &field : AChangedFields)
        if (Requisites::CheckedFields().contains(field, Qt::CaseInsensitive) ||
            field.compare(QLatin1String("CLASSIFIC_ID"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// Puts the error marks on the edits and returns the full list of problems, milder ones included,
// so the caller can decide what to tell. A null customer has no problems, which clears all marks.
std::vector<Requisites::TProblem> TFrCUSTOMERS::MarkRequisites(const TkvtDataRecord *ACustomer)
{
    const std::vector<Requisites::TProblem> problems = ACustomer ? Requisites::Check(RequisitesOf(*ACustomer))
                                                                 : std::vector<Requisites::TProblem>{};
    for (const auto &[field, edit] : FRequisiteEdits) {
        // Only errors mark an edit, and when a field has several, the first one gives the text.
        const auto wrong = std::find_if(problems.begin(), problems.end(), [&field](const Requisites::TProblem &AProblem) {
            return AProblem.Field == field && AProblem.Severity == Requisites::TSeverity::sError;
        });
        if (wrong == problems.end()) {
            // Edits without an error are reset too, so a mark disappears once its cause is gone,
            // even if the cure was in another field.
            edit->ResetValidation();
        } else {
            edit->Validation().SetState(TkvtValidationState::vsInvalid);
            edit->Validation().SetLastError(wrong->Text);
            edit->update();
        }
    }
    return problems;
}

void TFrCUSTOMERS::RequisiteLeft(const QString &AField)
{
    // All fields are checked and not just the one left, because a new BIC or organisation type can
    // make another field right or wrong.
    const std::vector<Requisites::TProblem> problems = MarkRequisites(FvtaContragents->CurrentRecord());
    // The field just left is told about; the others keep their marks until they are left.
    std::vector<Requisites::TProblem> told;
    // Leaving the organisation type reports the problems of all fields but the BIC. For instance,
    // problems in TIN_INN and BIC_BIK give a toast about TIN_INN alone, while leaving BIC_BIK
    // reports the BIC.
    for (const Requisites::TProblem &problem : problems)
        if (problem.Field == AField || (AField == u"CLASSIFIC_ID" && problem.Field != u"BIC_BIK"))
            told.push_back(problem);
    // Left for another program, the edit keeps its mark: the toast waits for the next time it is left.
    if (!told.empty() && QGuiApplication::applicationState() == Qt::ApplicationActive)
        ShowToast(Requisites::ProblemLines(told), TkvtToastType::ttWarning);
}

// Checks all changed customers, not only the current one. False means that errors were found and
// shown; milder problems are reported but still give true.
bool TFrCUSTOMERS::RequisitesSavable()
{
    TkvtDataList *customers = FvtaContragents->DataList();
    if (!customers)
        return true;
    QStringList errors, warnings;
    for (const qint32 recNo : customers->ChangeTracker().GetChangedRecNos()) {
        const TkvtDataRecord *customer = customers->FindByRecNo(recNo);
        // An existing customer is checked only if one of its requisites was changed, so old faulty
        // data does not block a save after a new phone number. A new customer is checked in any
        // case, and a number without a record is skipped.
        if (!customer || (customers->ChangeTracker().GetStatus(recNo) != TRecordStatus::rsInserted &&
                          !TouchesRequisites(customers->GetModifiedFields(recNo))))
            continue;
        std::vector<Requisites::TProblem> wrong, doubtful;
        // Sorts by severity: errors stop the save, anything milder becomes a remark.
        for (const Requisites::TProblem &problem : Requisites::Check(RequisitesOf(*customer)))
            (problem.Severity == Requisites::TSeverity::sError ? wrong : doubtful).push_back(problem);
        // The name heads the customer's lines, since the message may cover customers that are not
        // the current one.
        const QString name = QStringLiteral("«%1»:\n").arg(customer->GetStr(QStringLiteral("ORG_SHORT_NAME")));
        if (!wrong.empty())
            errors << name + Requisites::ProblemLines(wrong);
        if (!doubtful.empty())
            warnings << name + Requisites::ProblemLines(doubtful);
    }
    // The marks are for the customer on the cards; the others are named in the message alone.
    MarkRequisites(FvtaContragents->CurrentRecord());
    // Errors take precedence: if one customer has an error and another a remark, only the error is
    // shown and the result is false.
    if (!errors.isEmpty()) {
        ShowToast(QStringLiteral("Не сохранено: исправьте реквизиты ") + errors.join(u'\n'), TkvtToastType::ttError);
        return false;
    }
    if (!warnings.isEmpty())
        ShowToast(QStringLiteral("Сохранено с замечаниями по реквизитам ") + warnings.join(u'\n'), TkvtToastType::ttWarning);
    return true;
}

void TFrCUSTOMERS::paFilterSearchElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton,
                                                Qt::KeyboardModifiers)
{
    if (AElement && AElement.Id() == u"details")
        HtToggleOpenHeight(paFilterSearch, 100);
}

void TFrCUSTOMERS::paCON_RIGHT_CUSTOMERS_TElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton,
                                                         Qt::KeyboardModifiers)
{
    if (!AElement)
        return;
    bool itemNumber = false, parentNumber = false;
    // Both ids must be numbers. A click on the bar beside the items, or on another element without
    // a numeric id, therefore changes nothing.
    const int item = AElement.Id().toInt(&itemNumber);
    const int parent = AElement.Parent().Id().toInt(&parentNumber);
    if (!itemNumber || !parentNumber)
        return;
    // Item 1 in bar 1 opens the requisites page, and item 1 in bar 2 the links page. The range
    // check keeps an unknown id away from the stack.
    if (parent == 1 && item >= 0 && item < kCustomerCards)
        cpaCUSTOMERS->setCurrentIndex(item);
    else if (parent == 2 && item >= 0 && item < kContactCards)
        cpaCONTACTS->setCurrentIndex(item);
}

// ---------------------------------------------------------------------------------------------
// Search

void TFrCUSTOMERS::edSearchChange(QObject *)
{
    // Changes of the text are ignored without DMA or while its FPolling is false, so a caller that
    // empties the box has to clear the search itself.
    if (!edSearch || !DMA || !DMA->FPolling())
        return;
    FSearchText = edSearch->Text().trimmed();
    // An emptied box ends the search. A text shorter than kMinSearchLength leaves the grids as
    // they are.
    if (FSearchText.isEmpty())
        DoClearSearch();
    else if (FSearchText.size() >= kMinSearchLength)
        SearchCustomers();
}

// Limits a grid to the given records. With AJustFiltered the list was taken from what the grid
// shows now, which FilterContactsBySearch relies on.
void TFrCUSTOMERS::ShowOnly(TkvtVTAdapter *AGrid, const std::vector<qint32> &ARecNos, bool AJustFiltered)
{
    // An empty view without a filter would show every row: no match is a filter that lets
    // nothing through.
    if (ARecNos.empty()) {
        // FContactsNarrowed is not needed on this path: the impossible condition differs from a
        // customer's filter, so ShowContactsOf filters again by itself.
        AGrid->ApplyFilter(QStringLiteral("ID = 0 AND ID <> 0"));
        return;
    }
    // Kept when a refresh of the list filters the grid again.
    if (AJustFiltered)
        AGrid->NarrowShownTo(ARecNos);
    else
        AGrid->NarrowTo(ARecNos);
    AGrid->RefreshTree();
    // The narrowing does not show in the filter expression, so it is noted here for
    // ShowContactsOf.
    if (AGrid == FvtaContacts)
        FContactsNarrowed = true;
}

// Shows the customers that match the text themselves or through one of their contacts. If the text
// fits customer 5 by name and a contact of customer 8, both are shown, but only 5 enters
// FMasterMatchedIDs: 5 then lists all its contacts and 8 only the matching ones.
void TFrCUSTOMERS::SearchCustomers()
{
    TkvtDataList *customers = FvtaContragents->DataList();
    TkvtDataList *contacts = FvtaContacts->DataList();
    // The results of the previous search go first; the contact matches are found anew even for the
    // same text, as the contacts may have changed.
    FMasterMatchedIDs->clear();
    FContactMatches.reset();
    // Runs on leaving the function, by the early return as well, so the selection is made when the
    // filters are final.
    const auto selectFirst = qScopeGuard([this] {
        FvtaContragents->SelectFirstDataRecord();
        // A search that hides every customer leaves none current.
        if (!FvtaContragents->CurrentRecord() && FCurrentContragentID != 0)
            OnContragentFocusChanged(nullptr);
        FvtaContacts->SelectFirstDataRecord();
    });
    // The grids may not have their lists yet; the guard above still runs.
    if (!customers || !contacts || !FvtaContragents->View())
        return;
    std::unordered_set<qint64> matched;
    // A contact's match is passed on to its customer. Parents with a temporary id are left out.
    for (const TContactMatch &contact : MatchingContacts(FSearchText))
        if (contact.ParentID > 0)
            matched.insert(contact.ParentID);
    for (const TkvtDataRecord *customer : customers->FilterMultiFTS(kCustomerSearchFields, FSearchText))
        if (const qint64 id = customer->GetInt64(QStringLiteral("ID")); id > 0) {
            matched.insert(id);
            FMasterMatchedIDs->insert(id);
        }
    // The base filter still holds during a search, so deleted customers do not appear among the
    // matches while they are hidden.
    const QString base = FvtaContragents->BaseFilter().trimmed();
    const std::vector<TkvtDataRecord *> considered = base.isEmpty() ? customers->GetAll() : customers->Filter(base);
    std::vector<qint32> recNos;
    for (const TkvtDataRecord *customer : considered) {
        const qint64 id = customer->GetInt64(QStringLiteral("ID"));
        // A customer still under its temporary id is left out, so a search hides it until it is
        // saved.
        if (id > 0 && matched.count(id))
            recNos.push_back(customer->RecNo());
    }
    ShowOnly(FvtaContragents, recNos);
    FSearchActive = true;
    // Needed when the same customer stays current, since its contacts must follow the new text
    // without a change of focus.
    if (FCurrentContragentID > 0)
        FilterContactsBySearch(FSearchText, FCurrentContragentID);
    else
        ShowContactsOf(FCurrentContragentID);
}

// Returns a reference into the cache, which holds until the cache is reset or asked for another
// text. Record numbers are kept instead of pointers to the records.
const std::vector<TFrCUSTOMERS::TContactMatch> &TFrCUSTOMERS::MatchingContacts(const QString &AText)
{
    // One keystroke asks for the same text several times (the search, then each focus change).
    if (!FContactMatches || FContactMatches->first != AText) {
        std::vector<TContactMatch> matches;
        // Without a list the empty result is cached as well.
        if (TkvtDataList *contacts = FvtaContacts->DataList()) {
            const std::vector<TkvtDataRecord *> found = contacts->FilterMultiFTS(kContactSearchFields, AText);
            matches.reserve(found.size());
            for (const TkvtDataRecord *contact : found)
                matches.push_back({contact->RecNo(), contact->GetInt64(QStringLiteral("PARENT_ID"))});
        }
        FContactMatches.emplace(AText, std::move(matches));
    }
    return FContactMatches->second;
}

void TFrCUSTOMERS::FilterContactsBySearch(const QString &AText, qint64 ACustomerID)
{
    // The full list comes first, so the returns below leave all contacts of the customer visible.
    ShowContactsOf(ACustomerID);
    const QString text = AText.trimmed();
    // A customer found by its own fields keeps all its contacts; only one found through a contact
    // is narrowed.
    if (ACustomerID <= 0 || !FvtaContacts->View() || FMasterMatchedIDs->contains(ACustomerID) || text.isEmpty())
        return;
    // The customer's contacts as the grid shows them, narrowed to those that match.
    std::unordered_set<qint32> hit;
    for (const TContactMatch &contact : MatchingContacts(text))
        if (contact.ParentID == ACustomerID)
            hit.insert(contact.RecNo);
    std::vector<qint32> recNos;
    // Goes through the rows in the grid's order and keeps the hits, so the sort survives and rows
    // hidden by the base filter stay hidden.
    for (const qint32 recNo : FvtaContacts->View()->ToRecNoArray())
        if (hit.count(recNo))
            recNos.push_back(recNo);
    // With no hit among the shown rows, the full list stays instead of an empty grid.
    if (!recNos.empty())
        ShowOnly(FvtaContacts, recNos, true);
}

// Ends the search in both grids. It can run before the grids have lists: the customers' part is
// tested here, and ShowContactsOf tests its own.
void TFrCUSTOMERS::DoClearSearch()
{
    FSearchActive = false;
    FContactMatches.reset();
    FMasterMatchedIDs->clear();
    if (FvtaContragents->DataList())
        FvtaContragents->ClearSearch();
    // If the search had narrowed the contacts, FContactsNarrowed is still set, so this filters
    // them again and brings the whole list back.
    ShowContactsOf(FCurrentContragentID);
}
