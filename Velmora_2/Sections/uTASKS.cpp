// The tasks section: the layout, the task list and its grid, the rendering of the focused item,
// the unread marking, the status tools, the chat composer and the filter bar.

#include "Velmora_2/Sections/uTASKS.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Sections/ucTASKS.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Orders/ucCHAT.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ImageList.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const QString fPRODUCTION_ID = QStringLiteral("PRODUCTION_ID");
const QString fUNREAD_FL = QStringLiteral("UNREAD_FL");
const QString kChecked = QStringLiteral("checked");

// Lookup fields of the frame's lists: list index (9 the task list), field, key, handbook, its field.
struct TLookupDef {
    int List;
    const char *Field;
    const char *Key;
    // A pointer to member, resolved against DMM in CreateLists, so the table can be constant
    // although the handbooks exist only at run time.
    TkvtDataList *TDMM::*Source;
    const char *Result;
};

// Not an index into FLists: CreateLists tests for this value first and takes FTasks instead.
constexpr int kTasksList = 9;

// A row reads: in list List, the virtual field Field shows Result of the Source record whose ID
// equals Key. So MANAGER_NAME in list 0 is the NAME of the kvtHB_USERS record with the id in
// MANAGER_ID.
constexpr TLookupDef kLookups[] = {
    {0, "CONTACT_NAME", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "FULLNAME"},
    {0, "CONTACT_MOB_PHONE", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "MOB_PHONE"},
    {0, "CONTACT_ST_PHONE", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "STAT_PHONE"},
    {0, "CONTACT_EMAIL", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "EMAIL"},
    {0, "CUSTOMER_NAME", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_SHORT_NAME"},
    {0, "CUSTOMER_ORG_PHONE", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_PHONE"},
    {0, "CUSTOMER_ORG_EMAIL", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_EMAIL"},
    {0, "CUSTOMER_FOLDER", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "CUST_FOLDER"},
    {0, "MANAGER_NAME", "MANAGER_ID", &TDMM::kvtHB_USERS, "NAME"},
    {0, "DELIVERY_NAME", "DELIVERY_TYPE_ID", &TDMM::kvtHB_DELIVERY, "NAME"},
    {0, "OUR_COMPANY_NAME", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "NAME"},
    {0, "OUR_COMPANY_BANK", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "BANK"},
    {0, "OUR_COMPANY_REQ", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "REQUISITES"},
    {0, "OUR_COMPANY_LOGO", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "FIRM_LOGO"},
    {0, "OUR_DIRECTOR_SIGN", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "DIRECTOR_SIGN"},
    {0, "OUR_COMPANY_STAMP", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "FIRM_STAMP"},
    {0, "DIRECTOR", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "DIRECTOR"},
    {1, "FORMAT_ITEM_NAME", "FORMAT_ID", &TDMM::kvtHB_LAYOUTS, "NAME"},
    {3, "DEVICE_NAME", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "NAME"},
    {3, "DEVICE_TYPE_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "PARENT_ID"},
    {3, "DEVICE_UNITS_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "UNITS_ID"},
    {3, "DEVICE_CALC_METHOD_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "CALC_METHOD_ID"},
    {3, "MATERIAL_NAME", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "NAME"},
    {3, "MATERIAL_UNITS", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "UNITS_ID"},
    {3, "MATERIAL_WIDTH", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "WIDTH"},
    {3, "MATERIAL_HEIGHT", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "HEIGHT"},
    {3, "MATERIAL_VENDOR_CODE", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "VENDOR_CODE"},
    {3, "COLORS_NAME", "COLOR_ID", &TDMM::kvtHB_ST_COLORS, "NAME"},
    {3, "DEVICE_FORMAT_NAME", "PRINTFORMAT_ID", &TDMM::kvtHB_FORMATS, "NAME"},
    {5, "ADDWORK_NAME_MU", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME_MU"},
    {5, "ALG_ID", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ALG_ID"},
    {5, "NAME", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME"},
    {6, "ADDWORK_NAME_MU", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME_MU"},
    {6, "ALG_ID", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ALG_ID"},
    {6, "NAME", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME"},
    {8, "AUTHOR", "AUTHOR_ID", &TDMM::kvtHB_USERS, "NAME"},
    {kTasksList, "CUSTOMER_FOLDER", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "CUST_FOLDER"},
};

// The class names are shared with the code: "checked" is added and removed by the card functions
// and written by the renderers, and the click handlers ignore elements of class "disabled".
// Renaming one here means changing it there too.
const char kPanelCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.bar{padding:8px;white-space:nowrap;}"
    "div.item{display:inline-block;padding:5px 12px;white-space:nowrap;margin-right:4px;background:#e4e6ec;border-radius:4px;}"
    "div.item.checked{background:#6495ed;color:white;}"
    "div.item img{margin-right:6px;}"
    "div.item.disabled{color:#a0a0a0;}"
    "div.btn{display:inline-block;padding:5px 10px;margin-right:4px;background:#f0f1f4;border-radius:4px;}"
    "span.group{display:inline;}"
    "h3{margin:6px 8px;}h4{margin:3px 8px;font-weight:normal;}h5{margin:3px 8px;font-weight:normal;}"
    "div.comment{margin:6px 8px;padding:6px;background:#fff7d6;}"
    "div.stop{display:inline-block;}"
    "div.container{margin:6px 8px;padding:4px;border-bottom:1px solid #e4e6ec;}"
    "div.pageview{font-weight:bold;margin:2px 8px;}"
    "div.content{padding:6px;background:#f5f6f8;border-radius:4px;}"
    "div.content.checked{background:#dde7fb;}"
    "div.sticker_right{float:right;margin-left:10px;color:#6b7280;}"
    "div.sticker_right.wait{font-weight:bold;color:#c2410c;}"
    "div.status{display:inline-block;}";

// The click handler maps these ids to THtElements values, so an id is part of the dispatch and not
// mere markup. The content of htecbTASKS is replaced later with the caption of the chosen filter.
const char kFilterHtml[] =
    "<div class=\"bar\">"
    "<div class=\"item checked\" id=\"htecbTASKS\"><img src=\"113\"/>ВСЕ ЗАДАЧИ</div>"
    "<div class=\"btn\" id=\"hteSHOW_TECH_CARD\">Техкарта</div>"
    "<div class=\"btn\" id=\"hteSHOW_LABELS\">Этикетки</div>"
    "<div class=\"btn\" id=\"hteSHOW_MARKERS\">Маркеры</div>"
    "<span class=\"group\" id=\"LastOrdersGroup\"></span>"
    "</div>";

// The ids "0" and "1" are page numbers of FItemCards: the click handler converts the id to an
// integer and shows that page. The order of the pages in CreateComponents must match.
const char kCardsMenuHtml[] =
    "<div class=\"bar\"><b id=\"labORDER_ID\"></b> "
    "<div class=\"item checked\" id=\"0\">ПАРАМЕТРЫ</div><div class=\"item\" id=\"1\">ФАЙЛЫ</div></div>";

// The ids select the status to set, and the title of the clicked button is handed to
// TaskCardChosen, so the title is used by the code as well as shown as a hint.
const char kToolsHtml[] =
    "<div class=\"bar\">"
    "<div class=\"btn\" id=\"htePAUSE_TASK\" title=\"Отложить\"><i class=\"fa fa-solid fa-pause-circle\"></i> Отложить</div>"
    "<div class=\"btn\" id=\"hteSTART_TASK\" title=\"Активировать\"><i class=\"fa fa-solid fa-play-circle\"></i> Активировать</div>"
    "<div class=\"btn\" id=\"hteAGREEM_TASK\" title=\"Согласовать\"><i class=\"fa fa-solid fa-mug-hot\"></i> Согласовать</div>"
    "<div class=\"btn\" id=\"hteCLOSE_TASK\" title=\"Закрыть\"><i class=\"fa fa-solid fa-check-circle\"></i> Закрыть</div>"
    "<div class=\"btn\" id=\"hteALM_CLOSE_TASK\" title=\"Закрыть частично\"><i class=\"fa fa-regular "
    "fa-check-circle\"></i> Закрыть частично</div>"
    "</div>";

const char kChatTitleHtml[] = "<div class=\"bar\"><b id=\"labORDER_ID\">Чат по заказу</b></div>";
const char kSendHtml[] = "<div class=\"bar\"><div class=\"btn\" id=\"sendmess\">Отправить</div></div>";

// The icon columns' offsets into the 18 by 18 symbols.
struct TIconColumn {
    const char *Field;
    int Offset;
};
// The image index is the field's value plus the offset: PERF_PRIORITY_ID 2 draws image 105, and
// PROD_STATUS_ID 3 draws image 124.
constexpr TIconColumn kIconColumns[] = {{"PERF_PRIORITY_ID", 103}, {"URGENCY_ID", 108}, {"PROD_STATUS_ID", 121}};

// AOwner becomes the owner of the list. ATable may be null for a list that has no table of its
// own, as with the task list and the tech card materials; its table name then stays unset.
TkvtDataList *NewFrameList(QObject *AOwner, const QString &AName, const char *ATable)
{
    TkvtDataList *list = TkvtDataList::CreateNamed(AOwner, AName);
    list->SetAutoIncKeyField(false);
    list->SetKeyFieldName(fID);
    list->EnableChangeTracking();
    if (ATable)
        list->SetTableName(QLatin1String(ATable));
    return list;
}

// With a height of 0 the panel is left to its layout. A positive height fixes it and switches both
// scroll bars off, which suits the one-line bars.
Html::THtmlPanel *NewPanel(QWidget *AParent, const char *AName, int AHeight = 0)
{
    auto *panel = new Html::THtmlPanel(AParent);
    panel->setObjectName(QLatin1String(AName));
    panel->setFrameShape(QFrame::NoFrame);
    panel->SetStyleSheet(QString::fromUtf8(kPanelCss));
    // DMM is looked up at each call and not captured, so a panel can be created before it exists;
    // without it the image is simply empty.
    panel->SetImageResolver([](const QString &ASource) {
        return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_16_16/") + ASource) : QImage();
    });
    if (AHeight > 0) {
        panel->setFixedHeight(AHeight);
        panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        panel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    return panel;
}

// A click on one of the panel's items marks it, as the panel's own script does.
void SelectOnClick(Html::THtmlPanel *APanel)
{
    const QString items = QStringLiteral(".item");
    HtRegisterSelectionScripts(APanel, items);
    HtSelectOnClick(APanel, items);
}

// A click on a card toggles it (the cards' own handler); one on the empty body clears every card.
void RegisterCardPanelScripts(Html::THtmlPanel *APanel)
{
    RegisterTaskCardScripts(APanel);
    // The two functions are registered under names so that they can be run by name, as the click
    // handler below does. Each changes the classes of the cards first and refreshes the panel once
    // at the end.
    APanel->RegisterFunction(QStringLiteral("unselect_all"), [](const Html::THtmlCall &ACall) {
        for (Html::THtmlElement card : ACall.Panel.SelectAll(QStringLiteral(".content")))
            card.RemoveClass(kChecked);
        ACall.Panel.Refresh();
        return QVariant();
    });
    APanel->RegisterFunction(QStringLiteral("selectAll"), [](const Html::THtmlCall &ACall) {
        for (Html::THtmlElement card : ACall.Panel.SelectAll(QStringLiteral(".content")))
            card.AddClass(kChecked);
        ACall.Panel.Refresh();
        return QVariant();
    });
    // An empty element means the click landed beside the content, and that is when the cards are
    // cleared. Double clicks are left out.
    APanel->OnElementClick = [](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick && !AEvent.Element)
            AEvent.Panel.RunFunction(QStringLiteral("unselect_all"));
    };
}

// Reads a field for display: a null becomes an empty string, so the renderers need no null checks
// of their own.
QString Text(const TkvtDataRecord *ARecord, const char *AField)
{
    const TFieldValue value = ARecord->GetField(QLatin1String(AField));
    return value.IsNull() ? QString() : value.AsString();
}

// A null reads as 0. Callers test ids and optional numbers with > 0 and so treat null and 0 alike.
qint64 Int(const TkvtDataRecord *ARecord, const char *AField)
{
    const TFieldValue value = ARecord->GetField(QLatin1String(AField));
    return value.IsNull() ? 0 : value.AsInt64();
}

// A null flag counts as false.
bool Flag(const TkvtDataRecord *ARecord, const char *AField)
{
    const TFieldValue value = ARecord->GetField(QLatin1String(AField));
    return !value.IsNull() && value.AsBoolean();
}

QString Esc(const QString &AText) { return HtEscape(AText); }

// The id of a files-menu tab; empty for anything else.
QString FilesElementName(THtElements AElement)
{
    // The four values are the tabs that paFILES_MENUElementClickEx remembers in FLastFilesPanel.
    // The empty result tells vtaTASKSFocusChanged that no tab has been opened yet, and the files
    // part is then skipped.
    switch (AElement) {
    case THtElements::hteFilesSources: return QStringLiteral("hteFilesSources");
    case THtElements::hteFilesFinal: return QStringLiteral("hteFilesFinal");
    case THtElements::hteFilesImposition: return QStringLiteral("hteFilesImposition");
    case THtElements::hteCustFolder: return QStringLiteral("hteCustFolder");
    default: return {};
    }
}

// Without DMM the user is 0, and that value goes into the task query as it is.
int CurrentUserID() { return DMM ? DMM->USER_ID : 0; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TFrTASKS::TFrTASKS(QWidget *AParent)
    : QWidget(AParent), FUnreadTimer(Widgets::CreateTimer()), FSettingsSaveTimer(Widgets::CreateTimer())
{
    setObjectName(QStringLiteral("FrTASKS"));
    // The order matters: SetupPanels fills panels made by CreateComponents, and SetupGrid attaches
    // FTasks, which CreateLists makes.
    CreateComponents();
    SetupPanels();
    CreateLists();
    SetupGrid();
    gSections.FrTASKS = this;
    FrTASKS = this;
    // The function reads the global at each call instead of capturing this frame, so it returns
    // null once the global has been cleared.
    gTasksRegistry.TasksFrameHost = [] { return FrTASKS ? static_cast<ITasksHost *>(FrTASKS) : nullptr; };
    if (gTasksRegistry.Manager)
        gTasksRegistry.Manager->InitChatProducer(FHtmlEditor1);
    // Subscribed last, because the handler works on the lists, the grid and the panels, which all
    // exist by now. The destructor unsubscribes with an equal handler object.
    if (DMM && DMM->EntityBus())
        DMM->EntityBus()->Subscribe(TkvtEntityChangeHandler(this, &TFrTASKS::HandleEntityChanged));
}

TFrTASKS::~TFrTASKS()
{
    // The files panel is shared by the whole program and may sit on this frame's card, so it is
    // released while that card still exists.
    if (gShell.FilesPanel)
        gShell.FilesPanel->ReleaseFrom(this);
    // Callbacks that arrive late test this flag. A QPointer to the frame is not enough here, as it
    // is still set while this body runs.
    FDestroying = true;
    FSettingsSaveTimer->Stop();
    FUnreadTimer->Stop();
    if (DMM && DMM->EntityBus())
        DMM->EntityBus()->Unsubscribe(TkvtEntityChangeHandler(this, &TFrTASKS::HandleEntityChanged));
    // The renderer works on this frame's composer: it goes with it.
    if (gTasksRegistry.Manager && gTasksRegistry.Manager->ChatProducer()
        && gTasksRegistry.Manager->ChatProducer()->Editor() == FHtmlEditor1)
        gTasksRegistry.Manager->InitChatProducer(nullptr);
    // The globals are cleared only if they still point to this frame; another frame may have
    // registered itself since, and its entry must stay.
    if (gSections.FrTASKS == this)
        gSections.FrTASKS = nullptr;
    if (FrTASKS == this) {
        FrTASKS = nullptr;
        gTasksRegistry.TasksFrameHost = nullptr;
    }
    // Detached while both objects still exist, so the adapter holds no list while the frame's
    // children are destroyed one after another. CurrentTask() returns null from here on.
    FvtaTASKS->SetDataList(nullptr);
}

void TFrTASKS::CreateComponents()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FpaTASKS_FILTER = NewPanel(this, "paTASKS_FILTER", 48);
    layout->addWidget(FpaTASKS_FILTER);

    auto *vertical = new QSplitter(Qt::Vertical, this);
    vertical->setObjectName(QStringLiteral("spTASKS"));
    vertical->setChildrenCollapsible(true);
    layout->addWidget(vertical, 1);
    FspTASKS = vertical;
    // The filter catches the splitter's Resize and Show events, at which FitTaskList divides the
    // height anew.
    vertical->installEventFilter(this);
    // A drag by the user ends the automatic division for good. setSizes() does not emit this
    // signal, so FitTaskList does not set the flag itself.
    connect(vertical, &QSplitter::splitterMoved, this, [this] { FUserSizedTaskList = true; });
    FvtTASKS = new TreeGrid::TVirtualTreeGrid(vertical);
    FvtTASKS->setObjectName(QStringLiteral("vtTASKS"));
    FvtaTASKS = new TkvtVTAdapter(this, this);
    FvtaTASKS->setObjectName(QStringLiteral("vtaTASKS"));

    auto *bottom = new QSplitter(Qt::Horizontal, vertical);
    bottom->setChildrenCollapsible(true);
    // The explicit order makes the grid part 0 and the lower area part 1, which the stretch
    // factors and the two sizes in FitTaskList rely on.
    vertical->addWidget(FvtTASKS);
    vertical->addWidget(bottom);
    vertical->setStretchFactor(0, 1);
    vertical->setStretchFactor(1, 2);

    // The card panel in the middle.
    auto *cards = new QWidget(bottom);
    cards->setObjectName(QStringLiteral("paITEM_CARDS"));
    auto *cardsLayout = new QVBoxLayout(cards);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(0);
    FpaISP_TASKS_MENU = NewPanel(cards, "paISP_TASKS_MENU", 44);
    cardsLayout->addWidget(FpaISP_TASKS_MENU);
    FItemCards = new QStackedWidget(cards);
    FItemCards->setObjectName(QStringLiteral("ItemCards"));
    cardsLayout->addWidget(FItemCards, 1);

    auto *tasksCard = new QWidget(FItemCards);
    tasksCard->setObjectName(QStringLiteral("crd_0_TASKS"));
    auto *tasksLayout = new QVBoxLayout(tasksCard);
    tasksLayout->setContentsMargins(0, 0, 0, 0);
    tasksLayout->setSpacing(0);
    auto *head = new QHBoxLayout;
    // The item icons are the 100 by 100 main icons.
    FpaICON = NewPanel(tasksCard, "paICON", 108);
    FpaICON->setFixedWidth(108);
    FpaICON->SetHtml(QStringLiteral("<div id=\"icon\"></div>"));
    // Replaces the resolver NewPanel installed, so the same kind of src number is looked up among
    // the large icons in this panel.
    FpaICON->SetImageResolver([](const QString &ASource) {
        return DMM ? DMM->Resources().FormsImage(QStringLiteral("_forms/DMM/svg_vil_2_100_100/") + ASource) : QImage();
    });
    head->addWidget(FpaICON);
    FpaORD_ITEMS = NewPanel(tasksCard, "paORD_ITEMS");
    FpaORD_ITEMS->setFixedHeight(108);
    head->addWidget(FpaORD_ITEMS, 1);
    tasksLayout->addLayout(head);
    auto *work = new QSplitter(Qt::Horizontal, tasksCard);
    FpaTASKS_COMPS = NewPanel(work, "paTASKS_COMPS");
    auto *taskColumn = new QWidget(work);
    auto *taskColumnLayout = new QVBoxLayout(taskColumn);
    taskColumnLayout->setContentsMargins(0, 0, 0, 0);
    taskColumnLayout->setSpacing(0);
    FpaISP_TASKS_TOOLS = NewPanel(taskColumn, "paISP_TASKS_TOOLS", 44);
    taskColumnLayout->addWidget(FpaISP_TASKS_TOOLS);
    FpaTASKS = NewPanel(taskColumn, "paTASKS");
    // The panel keeps its scroll position when the cards are rendered again, so the user does not
    // lose the place after a refresh.
    FpaTASKS->SetPreservePositionOnHtmlChange(true);
    taskColumnLayout->addWidget(FpaTASKS, 1);
    work->addWidget(FpaTASKS_COMPS);
    work->addWidget(taskColumn);
    tasksLayout->addWidget(work, 1);
    // Page 0 of the stack; the files card added further down becomes page 1. The menu ids and
    // PlaceFilesPanel use these numbers.
    FItemCards->addWidget(tasksCard);

    // The files card; the order-files panel is placed on it when the section is shown.
    auto *filesCard = new QWidget(FItemCards);
    filesCard->setObjectName(QStringLiteral("crd_1_FILES"));
    auto *filesLayout = new QVBoxLayout(filesCard);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    FlblFOLDER_PATH = new TkvtLabel(filesCard, this);
    FlblFOLDER_PATH->setObjectName(QStringLiteral("lblFOLDER_PATH"));
    filesLayout->addWidget(FlblFOLDER_PATH);
    FpaFILES_MENU = NewPanel(filesCard, "paFILES_MENU", 44);
    filesLayout->addWidget(FpaFILES_MENU);
    filesLayout->addStretch(1);
    FItemCards->addWidget(filesCard);
    FItemCards->setCurrentIndex(0);

    // The chat column on the right.
    auto *chat = new QWidget(bottom);
    chat->setObjectName(QStringLiteral("paCHAT"));
    auto *chatLayout = new QVBoxLayout(chat);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    chatLayout->setSpacing(0);
    FpaCHAT_TITLE = NewPanel(chat, "paCHAT_TITLE", 40);
    chatLayout->addWidget(FpaCHAT_TITLE);
    FpaCHAT_PANEL = NewPanel(chat, "paCHAT_PANEL");
    chatLayout->addWidget(FpaCHAT_PANEL, 1);
    // The search field sits between the messages and the composer.
    FedtCHAT_SEARCH = new TkvtEdit(chat, this);
    FedtCHAT_SEARCH->setObjectName(QStringLiteral("edtCHAT_SEARCH"));
    FedtCHAT_SEARCH->Label().SetCaption(QStringLiteral("Поиск..."));
    chatLayout->addWidget(FedtCHAT_SEARCH);
    FHtmlEditor1 = new QTextEdit(chat);
    FHtmlEditor1->setObjectName(QStringLiteral("HtmlEditor1"));
    FHtmlEditor1->setFixedHeight(100);
    chatLayout->addWidget(FHtmlEditor1);
    FpaSEND = NewPanel(chat, "paSEND", 44);
    chatLayout->addWidget(FpaSEND);
    bottom->addWidget(cards);
    bottom->addWidget(chat);
    bottom->setStretchFactor(0, 2);
    bottom->setStretchFactor(1, 1);
}

bool TFrTASKS::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Once the user has moved the handle, the sizes are left alone. The event itself is passed on
    // to the base class in either case, so the splitter still handles it.
    if (AWatched == FspTASKS && !FUserSizedTaskList &&
        (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Show))
        FitTaskList();
    return QWidget::eventFilter(AWatched, AEvent);
}

void TFrTASKS::FitTaskList()
{
    // The height the item's header, its components and the task cards below need to be read.
    constexpr int kCardsHeight = 440;
    // The handle takes part of the height and is not shared out. Before the first layout the rest
    // can be zero or less, and then there is nothing to divide.
    const int total = FspTASKS->height() - FspTASKS->handleWidth();
    if (total <= 0)
        return;
    // The cards get 440 pixels at most and never more than about half. A total of 1000 gives the
    // list 560 and the cards 440; a total of 800 gives 400 each.
    const int list = std::max(total / 2, total - kCardsHeight);
    FspTASKS->setSizes({list, total - list});
}

void TFrTASKS::SetupPanels()
{
    FpaTASKS_FILTER->SetHtml(QString::fromUtf8(kFilterHtml));
    // Registers the marking of the clicked item; the handler assigned next does the actual work of
    // the click.
    SelectOnClick(FpaTASKS_FILTER);
    FpaTASKS_FILTER->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paTASKS_FILTERElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    FpaISP_TASKS_MENU->SetHtml(QString::fromUtf8(kCardsMenuHtml));
    SelectOnClick(FpaISP_TASKS_MENU);
    // The double-click flag is passed on, as the handler does that check itself; the filter bar's
    // handler has no such parameter and is filtered here.
    FpaISP_TASKS_MENU->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        paISP_TASKS_MENUElementClickEx(AEvent.Element, AEvent.DoubleClick);
    };
    FpaFILES_MENU->SetHtml(QStringLiteral("<div class=\"bar\">") + FilesMenuItemsHtml() + QStringLiteral("</div>"));
    SelectOnClick(FpaFILES_MENU);
    FpaFILES_MENU->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        paFILES_MENUElementClickEx(AEvent.Element, AEvent.DoubleClick);
    };
    FpaISP_TASKS_TOOLS->SetHtml(QString::fromUtf8(kToolsHtml));
    FpaISP_TASKS_TOOLS->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (AEvent.DoubleClick)
            return;
        // The event is constant and the handler takes a pointer to a modifiable element, hence the
        // local copy.
        Html::THtmlElement element = AEvent.Element;
        paISP_TASKS_TOOLSElementClickEx(&element, AEvent.Button, AEvent.Modifiers);
    };
    // The cards bring their own click handling, so no handler of this frame is set on the panel.
    RegisterCardPanelScripts(FpaTASKS);
    FpaORD_ITEMS->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paORD_ITEMSElementClickEx(AEvent.Element, AEvent.GlobalPosition);
    };
    FpaCHAT_TITLE->SetHtml(QString::fromUtf8(kChatTitleHtml));
    FpaSEND->SetHtml(QString::fromUtf8(kSendHtml));
    FpaSEND->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paSENDElementClickEx(AEvent.Element);
    };
}

void TFrTASKS::CreateLists()
{
    for (int i = 0; i < kListCount; ++i)
        FLists[i] = NewFrameList(this, QLatin1String(kWOTables[i].ListName), kWOTables[i].TableName);
    // These two lists are created without a table name and are not part of FLists, so the batch
    // built from FLists does not include them.
    FTechCardMat = NewFrameList(this, QStringLiteral("kvtVIRT_TECH_CARD_MAT"), nullptr);
    FTasks = NewFrameList(this, QStringLiteral("kvtTASKS"), nullptr);
    // The handbooks belong to DMM. Without it the lists exist all the same, but have no lookup
    // fields.
    if (!DMM)
        return;
    for (const TLookupDef &def : kLookups) {
        TkvtDataList *list = def.List == kTasksList ? FTasks : FLists[def.List];
        // The key field in the frame's list is matched with the ID of the handbook, and the field
        // named by Result is shown. A lookup field thus follows its key when that changes.
        list->AddVirtualField(QLatin1String(def.Field), QLatin1String(def.Key), DMM->*def.Source, fID,
                              QLatin1String(def.Result));
    }
}

void TFrTASKS::SetupGrid()
{
    TkvtVTAdapter *grid = FvtaTASKS;
    grid->SetHeaderColor(TColor(0xF0F0F0));
    grid->SetHeaderHeight(28);
    grid->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(0x423026)));
    grid->SetHeaderBorderColor(Widgets::clSilver);
    grid->SetHeaderBorderWidth(1);
    Widgets::TFont font = grid->Font();
    font.SetSize(12);
    grid->SetFont(font);
    grid->SetRowHeight(26);
    grid->SetTree(FvtTASKS);
    // Rows are identified by the production item and not by the order, since the sections below
    // work on one item at a time.
    grid->SetKeyFieldName(fPRODUCTION_ID);
    grid->SetParentIDFieldName(QStringLiteral("PARENT_ID"));
    grid->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
    // The grid works without DMM too, but then has no images, and the icon painting below returns
    // at once.
    if (DMM) {
        grid->SetImages(DMM->Resources().ImageList(QStringLiteral("svg_vil_18_18")));
        grid->SetHeaderImages(DMM->Resources().ImageList(QStringLiteral("svg_vil_18_18")));
    }
    grid->AddRowNumberColumn(QStringLiteral("№"), 60);
    // Header images for the three columns of kIconColumns, in the same order; the loop uses one
    // index for both arrays.
    const int headerIcons[] = {57, 126, 127};
    for (int i = 0; i < 3; ++i)
        grid->AddColumn(QString(), QLatin1String(kIconColumns[i].Field), QString(), 34, TkvtTextAlignment::dtaCenter)
            .SetHideText()
            .SetHeaderImage(headerIcons[i], THeaderImagePosition::hipLeft);
    struct TColumnDef {
        const char16_t *Caption;
        const char *Field;
        int Width;
        // Names another field to sort by when the shown one sorts badly as text. The order column
        // shows ORDER_REF and sorts by ORDER_ID; null passes an empty sort field.
        const char *SortField;
        const char *Format;
    };
    static constexpr TColumnDef kColumns[] = {
        {u"Изделие\\Услуга", "PRODUCTION", 220, nullptr, nullptr},
        {u"Заказ", "ORDER_REF", 80, "ORDER_ID", nullptr},
        {u"Заказчик", "CUSTOMER", 200, nullptr, nullptr},
        {u"Изменено", "DATI_MODIFIED", 160, nullptr, "dd.mm.yy - hh:nn"},
        {u"Mенеджер", "MANAGER", 180, nullptr, nullptr},
        {u"Доставка", "DELIVERY_STR", 130, nullptr, nullptr},
        {u"Выдать", "DELIVERY_DATI", 130, nullptr, nullptr},
        {u"Примечание", "NOTES", 500, nullptr, nullptr},
    };
    for (const TColumnDef &def : kColumns) {
        TDataListVTreeColumn &column = grid->AddColumn(QString::fromUtf16(def.Caption), QLatin1String(def.Field),
                                                       def.SortField ? QLatin1String(def.SortField) : QString(),
                                                       def.Width, TkvtTextAlignment::dtaLeft);
        if (def.Format)
            column.SetFormat(QLatin1String(def.Format));
    }
    // The most recently changed tasks come first until another order is chosen.
    grid->SetSort(QStringLiteral("DATI_MODIFIED"), TSortDirection::asdDescending);
    grid->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int, bool &) {
        vtaTASKSFocusChanged(ARecord);
    };
    grid->OnNodeClick = [this](TkvtVTAdapter *, Qt::MouseButton AButton, Qt::KeyboardModifiers, int, int) {
        // The right button opens the shared task menu at the mouse pointer; the menu belongs to
        // DMM, so there is none without it.
        if (AButton == Qt::RightButton && DMM)
            TDMM::Popup(DMM->Menus().pmTASK_ACTIONS, FvtaTASKS, QCursor::pos());
    };
    grid->OnUserSettingsChanged = [this](TkvtVTAdapter *) { TasksGridSettingsChanged(); };
    grid->OnPaintText = [](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas, TreeGrid::TTreeNode *ANode,
                           int AColumn, bool &AHandled) {
        // Only the PRODUCTION column of an unread row is drawn in bold. The column number is
        // tested first because a negative one cannot index Columns(). Other cells leave AHandled
        // untouched.
        if (!ARecord || AColumn < 0 || ASender->Columns()[AColumn].FieldName() != QLatin1String("PRODUCTION")
            || !Flag(ARecord, "UNREAD_FL"))
            return;
        QFont bold = ACanvas.font();
        bold.setBold(true);
        ACanvas.setFont(bold);
        // The light text only on the focused selection; the unfocused one is pale.
        const bool selected = ASender->Tree()->hasFocus() && ASender->Tree()->Selected(ANode);
        ACanvas.setPen(ASender->Tree()->palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        AHandled = true;
    };
    grid->OnAfterCellPaint = [](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas, TreeGrid::TTreeNode *,
                                int AColumn, const QRect &ACellRect, QRect &, bool &AHandled) {
        if (!ARecord || AColumn < 0 || !ASender->Images())
            return;
        const QString field = ASender->Columns()[AColumn].FieldName();
        for (const TIconColumn &icon : kIconColumns) {
            if (field != QLatin1String(icon.Field))
                continue;
            const TFieldValue value = ARecord->GetField(field);
            // Null and negative values both end as -1 and draw no icon. They must be caught before
            // the offset is added, or -1 in URGENCY_ID would become 107, a valid-looking image of
            // another kind.
            const qint64 raw = value.IsNull() ? -1 : value.AsInt64();
            const qint64 index = raw < 0 ? -1 : raw + icon.Offset;
            Widgets::TImageList *images = ASender->Images();
            if (index >= 0 && index < images->Count()) {
                // Two pixels from the left edge and centred vertically: an image 18 high in a cell
                // 26 high starts 4 pixels below the top.
                images->Draw(ACanvas, ACellRect.left() + 2, ACellRect.top() + (ACellRect.height() - images->Height()) / 2,
                             int(index));
                AHandled = true;
            }
        }
    };
    // The data is attached last, when the columns, the key field and the handlers are in place, so
    // that focus changes already reach vtaTASKSFocusChanged.
    grid->SetDataList(FTasks);
}

// ---------------------------------------------------------------------------------------------
// Lists and hosts

TkvtDataList *TFrTASKS::FindList(const QString &AName) const
{
    // Searches by object name, which NewFrameList was given at creation: first the lists of
    // FLists, then the two without a table. An unknown name gives null.
    for (TkvtDataList *list : FLists)
        if (list->objectName() == AName)
            return list;
    if (FTechCardMat->objectName() == AName)
        return FTechCardMat;
    return FTasks->objectName() == AName ? FTasks : nullptr;
}

TkvtDataList *TFrTASKS::GetWOList(int AIndex) const
{
    // An index out of range gives null instead of an error; HasWOChanges relies on this when it
    // walks the table numbers.
    return AIndex >= 0 && AIndex < kListCount ? FLists[AIndex] : nullptr;
}

void TFrTASKS::GetTasksContext(TTasksHostContext &Ctx)
{
    // The lists and panels are handed out as live pointers, while the two ids are copies. A
    // context kept across a change of focus therefore names the old order and item and must be
    // filled again.
    Ctx.kvtWO_ORDERS = kvtWO_ORDERS();
    Ctx.kvtWO_PROD = kvtWO_PROD();
    Ctx.kvtWO_PROD_COMP = kvtWO_PROD_COMP();
    Ctx.kvtWO_PROD_COMP_PREPR = kvtWO_PROD_COMP_PREPR();
    Ctx.kvtWO_PROD_COMP_POSTP = kvtWO_PROD_COMP_POSTP();
    Ctx.kvtWO_MESSAGES = kvtWO_MESSAGES();
    Ctx.paITEMS = FpaORD_ITEMS;
    Ctx.paTASKS = FpaTASKS;
    // This frame has no performers panel, so whoever uses the context has to expect null here.
    Ctx.paPERFORMERS = nullptr;
    Ctx.paCHAT_PANEL = FpaCHAT_PANEL;
    Ctx.CurOrderID = FCurOrderID;
    Ctx.CurItemID = FCurItemID;
}

// Holds the lists of FLists until WO_ResumeEvents releases them, so the two calls belong together.
// The task list is not included and goes on reporting its changes.
void TFrTASKS::WO_SuspendEvents() { FListsHold.Hold(FLists); }

void TFrTASKS::WO_ResumeEvents() { FListsHold.Release(); }

// The current order is the focused row of the task list, not a record of kvtWO_ORDERS. Its order
// number is in ORDER_ID, and its other fields are those of a task.
TkvtDataRecord *TFrTASKS::GetCurrentOrderRecord() const { return CurrentTask(); }

// Asks the adapter for its row only while a list is attached, which is no longer so after the
// destructor has detached it.
TkvtDataRecord *TFrTASKS::CurrentTask() const { return FvtaTASKS->DataList() ? FvtaTASKS->CurrentRecord() : nullptr; }

TkvtDataList *TFrTASKS::BlanksList(TBlanksListRole ARole) const
{
    // Maps each role to one of the frame's own lists. The tech card materials come from the list
    // without a table.
    switch (ARole) {
    case TBlanksListRole::blrOrders: return kvtWO_ORDERS();
    case TBlanksListRole::blrItems: return kvtWO_PROD();
    case TBlanksListRole::blrComponents: return kvtWO_PROD_COMP();
    case TBlanksListRole::blrPrepress: return kvtWO_PROD_COMP_PREPR();
    case TBlanksListRole::blrPostpress: return kvtWO_PROD_COMP_POSTP();
    case TBlanksListRole::blrTechCardMaterials: return FTechCardMat;
    }
    return nullptr;
}

bool TFrTASKS::ListLoadRunning() const { return DMA && DMA->FServerLoadingInProgress(); }

// ---------------------------------------------------------------------------------------------
// The task list

QString TFrTASKS::TasksFilterCaption(int AFilter)
{
    // Names the filter stored in gPrimary.CurTasksFilterId. For an unknown number the result is
    // empty, and FrSHOW then leaves the caption in the bar as it was.
    switch (AFilter) {
    case 1: return QStringLiteral("ЗАДАЧИ ЗАКРЫТЫЕ");
    case 2: return QStringLiteral("ЗАДАЧИ НА СОГЛАСОВАНИИ");
    case 3: return QStringLiteral("ЗАДАЧИ ОТЛОЖЕННЫЕ");
    case -2: return QStringLiteral("ВСЕ ЗАДАЧИ");
    case -1: return QStringLiteral("ЗАДАЧИ В РАБОТЕ");
    default: return {};
    }
}

QString TFrTASKS::GetTasksSQL()
{
    // Both values are integers of the program's own: nothing from outside reaches the text.
    return QStringLiteral("SELECT * FROM PRC_GET_TASKS_ITEMS (%1, %2)").arg(CurrentUserID()).arg(gPrimary.CurTasksFilterId);
}

void TFrTASKS::ReloadTasks()
{
    // Hands FTasks and the query for the current user and filter to DMA. Without DMA the list
    // keeps its content.
    if (DMA)
        DMA->LoadTasks(FTasks, GetTasksSQL());
}

void TFrTASKS::FrSHOW()
{
    const QString caption = TasksFilterCaption(gPrimary.CurTasksFilterId);
    if (!caption.isEmpty())
        HtSetInnerHTML(FpaTASKS_FILTER, QStringLiteral("htecbTASKS"),
                       QStringLiteral("<img src=\"113\"/>%1<i class=\"fa fa-solid fa-chevron-down\" style=\"font-size: "
                                      "12; margin: 0 0 0 10\"></i>")
                           .arg(caption),
                       true);
    if (!FTasksSettingsLoaded) {
        // Set before the request goes out, so showing the section again while the settings are
        // still loading does not request them twice but reloads the tasks directly.
        FTasksSettingsLoaded = true;
        if (DMA) {
            QPointer<TFrTASKS> self(this);
            // The first load of the tasks waits for the stored settings. The answer can arrive
            // after the frame has gone or while it is being destroyed, so both are tested.
            DMA->LoadSettings(kSectionTasks, [self] {
                if (self && !self->FDestroying)
                    self->ReloadTasks();
            });
        }
    } else {
        ReloadTasks();
    }
    // Repeated on each showing, as another part of the program may have taken the files panel in
    // the meantime.
    PlaceFilesPanel();
}

// ---------------------------------------------------------------------------------------------
// The focused row

void TFrTASKS::vtaTASKSFocusChanged(TkvtDataRecord *ARecord)
{
    // Without a focused row the order becomes -1. FCurItemID and the rendered panels keep their
    // last content.
    if (!ARecord) {
        FCurOrderID = -1;
        return;
    }
    // The ids come first: the manager and the files menu called below work with the order and item
    // set here.
    FCurOrderID = Int(ARecord, "ORDER_ID");
    FCurItemID = Int(ARecord, "PRODUCTION_ID");
    const QString order = QString::number(FCurOrderID);
    HtSetInnerText(FpaISP_TASKS_MENU, QStringLiteral("labORDER_ID"), QStringLiteral("Заказ ") + order, true);
    HtSetInnerText(FpaCHAT_TITLE, QStringLiteral("labORDER_ID"), QStringLiteral("Чат по заказу ") + order, true);
    HtSetInnerHTML(FpaICON, QStringLiteral("icon"), QStringLiteral("<img src=\"%1\"/>").arg(Int(ARecord, "ICON_ID")), true);
    RenderItemHeader(ARecord);
    RenderComponents(FCurItemID);
    if (ITasksService *manager = gTasksRegistry.Manager) {
        // The manager renders the task cards of this item through a filter on its id; the chat is
        // updated only if a chat producer exists.
        manager->UpdateTasks(QStringLiteral("ID = ") + QString::number(FCurItemID));
        if (manager->ChatProducer())
            manager->UpdateTasksChat();
    }

    // Moving to another row cancels the mark still pending for the previous one, so an item passed
    // over quickly stays unread.
    FUnreadTimer->Stop();
    FUnreadPendingID = 0;
    if (Flag(ARecord, "UNREAD_FL")) {
        FUnreadPendingID = Int(ARecord, "PRODUCTION_ID");
        if (FUnreadPendingID > 0) {
            FUnreadDueMs = Threading::DefaultClock().MonotonicMs() + kUnreadDelayMs;
            // The due time is compared with the clock, so a tick that comes too early does
            // nothing. With the stop above this keeps a tick of an earlier start from marking the
            // new row ahead of time.
            FUnreadTimer->Start(kUnreadDelayMs, [this] {
                if (Threading::DefaultClock().MonotonicMs() >= FUnreadDueMs)
                    UnreadTimerTick();
            });
        }
    }

    const QString files = FilesElementName(FLastFilesPanel);
    // The previous order's files are removed first, so they do not stay visible under the new
    // order.
    if (!files.isEmpty() && gShell.FilesPanel)
        gShell.FilesPanel->ClearItems();
    if (!files.isEmpty()) {
        if (Html::THtmlElement element = FpaFILES_MENU->ElementById(files)) {
            // The tab last used is marked and then opened as if by a single click, which makes the
            // files panel react to the new order. Before any tab has been opened this is skipped.
            FpaFILES_MENU->RunFunction(QStringLiteral("setselected_elem"), {files});
            paFILES_MENUElementClickEx(element, false);
        }
    }
}

// Builds the header from the task row alone, without the order lists. Texts from the data go
// through Esc(), so characters such as < are shown and not read as markup.
void TFrTASKS::RenderItemHeader(const TkvtDataRecord *ATask)
{
    const QString production = QString::number(Int(ATask, "PRODUCTION_ID"));
    QString html = QStringLiteral("<h3 id=\"itemname_%1\">%2</h3>")
                       .arg(production, Esc(Text(ATask, "PROD_INT_INDEX") + QStringLiteral(". ") + Text(ATask, "PRODUCTION")));
    html += QStringLiteral("\r\n");
    html += QStringLiteral("<h4>Формат\\Размер: <span id=\"formatspan_%1\"><b>%2</b></span></h4>\r\n")
                .arg(QString::number(Int(ATask, "FORMAT_ID")), Esc(Text(ATask, "PROD_FORMAT")));
    html += QStringLiteral("\r\n");
    // The ids hteCopyCustomer and hteCopyContact make the two small icons clickable;
    // paORD_ITEMSElementClickEx opens the copy menu for them.
    html += QStringLiteral("<h5>Заказчик: <span id=\"customerspan\"><b>%1</b><div class=\"stop\" id=\"hteCopyCustomer\"><img "
                           "src=\"103\"/></div></span> | Контакт: <span id=\"contactspan\"><b>%2</b><div class=\"stop\" "
                           "id=\"hteCopyContact\"><img src=\"103\"/></div></span></h5>\r\n")
                .arg(Esc(Text(ATask, "CUSTOMER")), Esc(Text(ATask, "CONTACT")));
    const QString notes = Text(ATask, "NOTES");
    // A note that is just a dash, with or without spaces around it, counts as no note and draws no
    // comment box.
    if (notes.trimmed() != QLatin1String("-"))
        html += QStringLiteral("</div><div class=\"comment\">%1</div></div>").arg(Esc(notes));
    else
        html += QStringLiteral("</div></div>");
    html += QStringLiteral("\r\n");
    FpaORD_ITEMS->SetHtml(html);
}

void TFrTASKS::RenderComponents(qint64 AItemID)
{
    QString html;
    // A list without fields has not been loaded yet, and the filter names fields, so the empty
    // result is used instead. The panel is then cleared and does not keep the previous item's
    // components.
    const std::vector<TkvtDataRecord *> components = kvtWO_PROD_COMP()->FieldCount() == 0
        ? std::vector<TkvtDataRecord *>()
        : kvtWO_PROD_COMP()->FilterAndSort(QStringLiteral("ACTIVE_FL = TRUE AND PARENT_ID = ") + QString::number(AItemID),
                                           QStringLiteral("INTERNAL_INDEX"));
    for (const TkvtDataRecord *comp : components) {
        // The type decides which lines appear: 13 shows name and equipment, 5 adds the material,
        // and the others add format, colours and layout figures.
        const int type = int(Int(comp, "COMP_TYPE_ID"));
        html += QStringLiteral("<div class=\"container\"><div class=\"pageview checked\">%1</div>").arg(Esc(Text(comp, "NAME")));
        html += QStringLiteral("<h4>Оборудование: <b>%1</b> </h4>").arg(Esc(Text(comp, "DEVICE_NAME")));
        if (type != 13)
            html += QStringLiteral("<h4>Материал: <b>%1</b> </h4>").arg(Esc(Text(comp, "MATERIAL_NAME")));
        if (type != 5 && type != 13) {
            // The dash stays for types 7 and 11, which do not look up a colour, and for a colour
            // id the handbook does not hold.
            QString colours = QStringLiteral(" —");
            const QString format = Esc(Text(comp, "DEVICE_FORMAT_NAME"));
            if (type == 7) {
                html += QStringLiteral("<h4>Формат резки: <b>%1</b></h4>").arg(format);
            } else if (type == 11) {
                html += QStringLiteral("<h4>Формат гравировки: <b>%1</b></h4>").arg(format);
            } else {
                if (DMM && DMM->kvtHB_ST_COLORS)
                    if (const TkvtDataRecord *colour = DMM->kvtHB_ST_COLORS->FindByField(fID, Int(comp, "COLOR_ID")))
                        colours = Text(colour, "NAME");
                html += QStringLiteral("<h4>Формат печати: <b>%1</b></h4>").arg(format);
            }
            html += QStringLiteral("<h4>Цветность: <b>%1</b> </h4>").arg(Esc(colours));
            html += QStringLiteral("<h4>Размеры макета: <b>%1 х %2 мм</b></h4>")
                        .arg(Int(comp, "LAY_WIDTH"))
                        .arg(Int(comp, "LAY_HEIGHT"));
            // Null and 0 both mean no margins, and the line is left out. The imposition type below
            // follows the same rule and takes the page count with it.
            if (const qint64 margins = Int(comp, "LAY_MARGINS"); margins > 0)
                html += QStringLiteral("<h4>Вылеты: <b>по %1 мм</b></h4>").arg(margins);
            if (const qint64 impos = Int(comp, "IMPOS_ID"); impos > 0) {
                QString name;
                TDMM::GetImpositionTypeName(int(impos), name);
                html += QStringLiteral("<h4>Тип спуска: <b>%1</b></h4>").arg(Esc(name));
                html += QStringLiteral("<h4>Количество полос: <b>%1</b></h4>").arg(Int(comp, "IMPOS_PAGE_CNT"));
            }
            if (Flag(comp, "OWN_TURNOVER_FL"))
                html += QStringLiteral("<h4>Свой оборот: <b>%1</b></h4>").arg(QStringLiteral("Да"));
            const TFieldValue listing = comp->GetField(QStringLiteral("LISTING"));
            // %g drops trailing zeros: 12.50 is shown as 12.5 and 3.0 as 3. A null is shown as 0.
            html += QStringLiteral("<h4>Листаж\\Метраж: <b>%1</b></h4>")
                        .arg(Rtl::Format(QStringLiteral("%g"), {listing.IsNull() ? 0.0 : listing.AsFloat()}));
            html += QStringLiteral("<h4>Приладка (Т): <b>%1</b></h4>").arg(Int(comp, "ADJUST_LISTING_TH"));
        }
        html += QStringLiteral("</div>");
    }
    FpaTASKS_COMPS->SetHtml(html);
}

void TFrTASKS::UnreadTimerTick()
{
    FUnreadTimer->Stop();
    // Takes the pending id and clears it in one step, so a further tick finds 0 and returns.
    const qint64 pending = std::exchange(FUnreadPendingID, 0);
    TkvtDataRecord *row = CurrentTask();
    // The mark applies only if the same item is still focused; after a reload the focus may be on
    // another row, or on none.
    if (pending <= 0 || !row || Int(row, "PRODUCTION_ID") != pending)
        return;
    // The row repaints without bold whatever the server answers.
    row->LoadField(fUNREAD_FL, TFieldValue(false));
    FvtaTASKS->InvalidateRecord(row);
    if (!DMA)
        return;
    // The callback captures nothing of the frame, so the answer may arrive after the frame has
    // gone. A failure is shown as a message, and the row stays without bold.
    DMA->MarkProductionRead(pending, [](bool ASuccess, const QString &AError) {
        if (!ASuccess)
            ShowToast(ServerErrorText(AError, QStringLiteral("Ошибка отметки прочтения")), TkvtToastType::ttError);
    });
}

// ---------------------------------------------------------------------------------------------
// Commands

void TFrTASKS::paISP_TASKS_TOOLSElementClickEx(Html::THtmlElement *AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    // Three separate cases: no pointer, an element that is empty, and one that cannot be used
    // because it has no id or is disabled.
    if (!AElement || !*AElement || AElement->Id().isEmpty() || AElement->HasClass(QStringLiteral("disabled")))
        return;
    int status = 0;
    // The id of the button is translated into the status number for the manager. Clicks on
    // anything else in the bar end in the default case without a save.
    switch (THtElements(HtElementFromId(AElement->Id()))) {
    case THtElements::hteSTART_TASK: status = 1; break;
    case THtElements::htePAUSE_TASK: status = 3; break;
    case THtElements::hteAGREEM_TASK: status = 4; break;
    case THtElements::hteALM_CLOSE_TASK: status = 5; break;
    case THtElements::hteCLOSE_TASK: status = 6; break;
    default: return;
    }
    // The tools act on the chosen cards: with none the user is told how to choose.
    if (Tasks().TaskCardChosen(FpaTASKS, AElement->Attribute(QStringLiteral("title"))) && gTasksRegistry.Manager)
        gTasksRegistry.Manager->SetTaskStatus(status);
    if (DMA)
        DMA->DoSaveAll();
}

void TFrTASKS::paSENDElementClickEx(const Html::THtmlElement &AElement)
{
    if (!AElement || AElement.Id() != QLatin1String("sendmess"))
        return;
    // The composed text is returned after sending; an empty result means there was nothing to
    // send, and neither a message nor a save follows.
    const QString message = SendComposedMessage(FHtmlEditor1, FpaCHAT_PANEL);
    if (message.isEmpty())
        return;
    // The hold lasts until the method returns, so it covers both adding the message and starting
    // the save.
    const TWOEventsHold hold(this);
    AddChatMessage(kvtWO_MESSAGES(), FCurOrderID, message);
    if (DMA)
        DMA->DoSaveAll();
}

void TFrTASKS::paISP_TASKS_MENUElementClickEx(const Html::THtmlElement &AElement, bool ADoubleClick)
{
    if (ADoubleClick || !AElement || AElement.Id().isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    bool numeric = false;
    const int card = AElement.Id().toInt(&numeric);
    // The bar also contains the order caption, whose id is not a number. It is refused here, like
    // a number without a page.
    if (!numeric || card < 0 || card >= FItemCards->count())
        return;
    FItemCards->setCurrentIndex(card);
    // The files panel is one for the whole program: an order tab may have taken it since.
    if (card == 1)
        PlaceFilesPanel();
    // Opening the files page starts on the sources tab, whichever tab was used before. The tab is
    // marked first and then opened through the same handler as a real click.
    if (card == 1)
        if (Html::THtmlElement sources = FpaFILES_MENU->ElementById(QStringLiteral("hteFilesSources"))) {
            FpaFILES_MENU->RunFunction(QStringLiteral("setselected_elem"), {QStringLiteral("hteFilesSources")});
            paFILES_MENUElementClickEx(sources, false);
        }
}

void TFrTASKS::paORD_ITEMSElementClickEx(const Html::THtmlElement &AElement, const QPoint &AGlobalPos)
{
    // The menu belongs to DMM, so without it a click on the icons has no effect.
    if (!AElement || !DMM)
        return;
    const THtElements id = THtElements(HtElementFromId(AElement.Id()));
    if (id != THtElements::hteCopyCustomer && id != THtElements::hteCopyContact)
        return;
    // One menu serves both icons, so the visibility of its seven items is set again on each click.
    // For the contact, item 3 gives false == false and is shown, while item 0 gives true == false
    // and is hidden.
    TDMMMenus &menus = DMM->Menus();
    // The first three items copy the customer's values, the last four the contact's.
    for (int i = 0; i < 7; ++i)
        menus.mniCPC[i]->setVisible((i < 3) == (id == THtElements::hteCopyCustomer));
    TDMM::Popup(menus.pmCOPY_PASTE_CONTRA, FpaORD_ITEMS, AGlobalPos);
}

void TFrTASKS::paFILES_MENUElementClickEx(const Html::THtmlElement &AElement, bool ADoubleClick)
{
    if (ADoubleClick || !AElement || AElement.Id().isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    const THtElements id = THtElements(HtElementFromId(AElement.Id()));
    IFrShell *panel = gShell.FilesPanel;
    // May be null when neither the orders nor the grid have a matching row; the panel receives it
    // as it is.
    TkvtDataRecord *order = FilesOrderRecord();
    int tab = 0;
    switch (id) {
    case THtElements::hteCopyPath:
        // The path is taken from the label, so what is copied is what the user sees.
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(FlblFOLDER_PATH->Caption());
        return;
    // These two commands concern the current tab: they go to the panel and return without changing
    // the remembered tab.
    case THtElements::hteExplorerOpen:
    case THtElements::hteView:
        if (panel)
            panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
        return;
    // The tab cases leave the switch with break and reach the common part at the end; the commands
    // return before it.
    case THtElements::hteFilesSources: tab = 1; break;
    case THtElements::hteFilesFinal: tab = 2; break;
    case THtElements::hteFilesImposition: tab = 3; break;
    case THtElements::hteCustFolder: tab = 4; break;
    case THtElements::hteFolderCreate: {
        if (!gShell.Dialogs)
            return;
        // The same button has two meanings. On tab 4 it sets the customer's folder and starts a
        // save; on the other tabs it creates the order's three folders again and saves nothing.
        // Both ask first, and an answer other than 1 stops.
        if (FCurFilesTabID == 4) {
            if (gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), QStringLiteral("Задать папку заказчика ?")) != 1)
                return;
            gPrimary.SChTab = 4;
            if (panel)
                panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
            if (DMA)
                DMA->DoSaveAll();
            return;
        }
        if (gShell.Dialogs->ShowConfirmMessage(
                QStringLiteral("Подтверждение"),
                QStringLiteral("Воссоздать папки SOURCE, FINAL, IMPOSITION для заказа %1 ?").arg(FCurOrderID))
            != 1)
            return;
        // The tab number is kept in the program-wide state as well, so it is set to this frame's
        // tab before the panel reacts.
        gPrimary.SChTab = FCurFilesTabID;
        if (panel)
            panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
        return;
    }
    default: return;
    }
    // Remembered for the next change of focus, which opens the same tab for the new order.
    // FCurFilesTabID decides what hteFolderCreate does.
    FLastFilesPanel = id;
    FCurFilesTabID = tab;
    gPrimary.SChTab = tab;
    // The hint of the button follows the tab, in line with the two branches of hteFolderCreate
    // above.
    HtSetAttr(FpaFILES_MENU, QStringLiteral("hteFolderCreate"), QStringLiteral("title"),
              Rtl::TVariant(tab == 4 ? QStringLiteral(" Задать папку заказчика")
                                     : QStringLiteral(" Воссоздать папки заказ SOURCE, FINAL, IMPOSITION ")));
    if (panel)
        panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
}

TkvtDataRecord *TFrTASKS::FilesOrderRecord() const
{
    // The order's own record is preferred. Until it is loaded, the focused task row stands in for
    // it, so callers can get records with different fields.
    if (TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(FCurOrderID)))
        return order;
    return FvtaTASKS ? FvtaTASKS->CurrentRecord() : nullptr;
}

void TFrTASKS::PlaceFilesPanel()
{
    IFrShell *panel = gShell.FilesPanel;
    QWidget *card = FItemCards ? FItemCards->widget(1) : nullptr;
    // Nothing to do until both the shared panel and the files page exist.
    if (!panel || !card)
        return;
    panel->ClearItems();
    panel->NavigateTo(panel->GetCurOrderDir());
    // Placed only when it sits elsewhere; the items are cleared and the folder is set again in
    // either case.
    if (panel->PlacedOn() != card)
        panel->PlaceOn(card);
}

void TFrTASKS::paTASKS_FILTERElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    if (!AElement || AElement.Id().isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    // The bar does not react until the start of the program is complete, nor while a list is
    // loading, so a new filter cannot start a second load on top of the first.
    if (!DMM || !DMM->FInitDone || DMM->FPendingFinalInit || ListLoadRunning())
        return;
    const THtElements id = THtElements(HtElementFromId(AElement.Id()));
    // Remembered for the popup's callback: if another button has been clicked since, the choice
    // made in the list is ignored.
    FActiveFilterElement = id;
    TBlankMode mode = TBlankMode::bmTECH_CARD;
    switch (id) {
    case THtElements::hteSHOW_TECH_CARD: mode = TBlankMode::bmTECH_CARD; break;
    case THtElements::hteSHOW_LABELS: mode = TBlankMode::bmLABELS; break;
    case THtElements::hteSHOW_MARKERS: mode = TBlankMode::bmMARKERS; break;
    case THtElements::htecbTASKS: {
        if (!frmPopups)
            return;
        frmPopups->PreparePopup(this, frmPopups->crdSIMPLE_LISTBOX, DMM->kvtFI_TASKS_TYPES, 0);
        TkvtDropDownOptions options;
        options.Width = 200;
        options.Height = 243;
        // The popup can outlive the frame, so its callback holds a guarded pointer and does
        // nothing once the frame has gone.
        QPointer<TFrTASKS> self(this);
        TkvtDropDownForm::ShowAt(
            FpaTASKS_FILTER, AElement,
            [self](TkvtDataRecord *ARecord) {
                if (self)
                    self->ProcessPopupFilterCallback(ARecord);
            },
            options, frmPopups);
        return;
    }
    default: return;
    }
    if (!frmBLANKS)
        return;
    // The mode is set before the window is shown and the report rebuilt, as both are to work with
    // the new mode.
    frmBLANKS->fMODE = mode;
    frmBLANKS->Present();
    frmBLANKS->RebuildReport();
}

void TFrTASKS::ProcessPopupFilterCallback(TkvtDataRecord *ARecord)
{
    if (FActiveFilterElement != THtElements::htecbTASKS || !ARecord)
        return;
    // GetTasksSQL reads this value, so it must be set before ReloadTasks; otherwise the old filter
    // would be loaded under the new caption.
    gPrimary.CurTasksFilterId = int(Int(ARecord, "ID"));
    HtSetInnerHTML(FpaTASKS_FILTER, QStringLiteral("htecbTASKS"),
                   QStringLiteral("<img src=\"113\"/>&nbsp;%1").arg(Esc(Text(ARecord, "NAME"))), false);
    FpaTASKS_FILTER->Refresh();
    ReloadTasks();
}

void TFrTASKS::TasksGridSettingsChanged()
{
    // Changes reported while a list is loading are not stored.
    if (ListLoadRunning())
        return;
    // Each change moves the due time and starts the delay again, so dragging a column leads to one
    // save after the last movement and not to one per step.
    FSettingsDueMs = Threading::DefaultClock().MonotonicMs() + kSettingsSaveDelayMs;
    FSettingsSaveTimer->Start(kSettingsSaveDelayMs, [this] {
        if (Threading::DefaultClock().MonotonicMs() >= FSettingsDueMs)
            SettingsSaveTimerTick();
    });
}

void TFrTASKS::SettingsSaveTimerTick()
{
    FSettingsSaveTimer->Stop();
    // The settings are read from the adapter, so the save needs a list still attached and a frame
    // not being destroyed. The timer has been stopped already, and the next change starts it
    // again.
    if (!FDestroying && FvtaTASKS->DataList() && DMA)
        DMA->SaveSettingsFor(FvtaTASKS);
}
