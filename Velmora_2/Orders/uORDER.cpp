/*
 * Builds an order tab and takes it down again: the constructor creates the widgets, then the data
 * lists, then binds lists, grid, cards and chat to one another, and the destructor cuts those
 * links before Qt deletes the child widgets. The lists in FLists are the state the rest shares:
 * the grid shows the orders list, HasWOChanges looks for edits in all ten, and the save turns
 * those edits into one batch. The two progress flags and FSaveWaiters tie this code to the save,
 * which calls SaveEnded when it finishes or fails. DMM and DMA may be null, and the calls to them
 * here are guarded for that.
 */
#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.DockLayout.h"

#include <QFontMetrics>
#include <QStackedWidget>
#include <QTextEdit>

using Widgets::TAlign;

namespace {

// The ten work-order lists by batch index, then the three without a server table.
struct TListName {
    // The name the list is created under, not its server table: kvtWO_PROD, for one, belongs to
    // WO_PRODUCTION.
    const char *Name;
    const char *Table;
};
// An entry's position becomes its index in FLists, and the save pairs FLists[i] with a table array
// of its own and picks the excluded columns by the same index: NAME for 2 and 4 to 7,
// IMG_MESSAGE_THUMB for 8. Reordering the entries here alone would write one list's rows under
// another table's name.
constexpr TListName kWOLists[10] = {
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
};
// These lists go into FVirtLists, so neither HasWOChanges nor the batch save looks at them.
// kvtVIRT_PRODUCTION, for example, is cleared and refilled by BuildFirmTemplateTree.
constexpr const char *kVirtLists[3] = {"kvtVIRT_TECH_CARD_MAT", "kvtVIRT_HT_LIST_ITEMS", "kvtVIRT_PRODUCTION"};

// ATable may be null; the list then gets no table name but is otherwise set up like the others.
TkvtDataList *NewFrameList(QObject *AOwner, const char *AName, const char *ATable)
{
    TkvtDataList *list = TkvtDataList::CreateNamed(AOwner, QLatin1String(AName));
    // Keys are not numbered by the list: a new order carries a negative local ID until the save's
    // answer maps it to the server's positive one.
    list->SetAutoIncKeyField(false);
    list->SetKeyFieldName(QStringLiteral("ID"));
    // HasWOChanges depends on this: it asks the lists for recorded changes, and the save builds no
    // batch when there are none.
    list->EnableChangeTracking();
    if (ATable)
        list->SetTableName(QLatin1String(ATable));
    return list;
}

// A widget named as its component, docked in its parent.
template <class T>
T *Named(T *AWidget, const char *AName, TAlign AAlign)
{
    AWidget->setObjectName(QLatin1String(AName));
    Widgets::SetAlign(AWidget, AAlign);
    return AWidget;
}

// Qt shows the first page added to a stack until told otherwise, so the order of NewCard calls
// matters wherever no setCurrentWidget follows.
QWidget *NewCard(QStackedWidget *ACards, const char *AName)
{
    auto *card = new QWidget(ACards);
    card->setObjectName(QLatin1String(AName));
    ACards->addWidget(card);
    return card;
}

QStackedWidget *NewCards(QWidget *AParent, const char *AName)
{
    return Named(new QStackedWidget(AParent), AName, TAlign::alClient);
}

// What a column of dates in AFormat needs to show them whole in the grid's font: the widest
// digit in every place of the format, and the cell's margins on both sides.
int DateColumnWidth(TkvtVTAdapter &AGrid, const QString &AFormat)
{
    const QFontMetrics metrics(AGrid.Font().ToQFont());
    // Digits may differ in width in a proportional font, so the widest one is measured rather than
    // assumed to be 0.
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    // Only the format's letters are replaced. If 0 is the widest digit, "dd.mm.yy - hh:nn" becomes
    // "00.00.00 - 00:00", and the dots, dash, colon and spaces keep their own widths.
    QString sample = AFormat;
    for (QChar &ch : sample)
        if (QStringView(u"dmyhns").contains(ch.toLower()))
            ch = widest;
    // The margins come from the tree, so the grid must have its tree before its width is asked
    // for; without one they count as 0.
    const TreeGrid::TVirtualTreeGrid *tree = AGrid.Tree();
    const int margins = tree ? 2 * (tree->Margin() + tree->TextMargin()) : 0;
    return metrics.horizontalAdvance(sample) + margins + 1;
}

} // namespace

// The order of the steps matters. Widgets come first because the later setup works on them, and
// CreateLists must run before the schemas, the defaults, the extra fields and SetupOrderGrid, all
// of which need the lists.
TFrORDER::TFrORDER(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FrORDER"));
    CreateComponents();
    SetupSearchFilter();
    SetupMenuPanels();
    // Flags, ids and filters start as declared; the journal filter starts at its defaults.
    ResetOrdersFilter();
    CreateLists();
    if (DMM)
        DMM->InitWOSchemas(this);
    if (DMA)
        DMA->LoadOrdersDefaults(this);
    AddLookupFields();
    AddComputedFields();
    SetupOrderGrid();
    CreateTemplateEngine();
    SetupCards();
    SetupTasksAndChat();
    SetupEditorCommands();
    SetupFieldRules();
    // Comes last, so that a notice from the bus meets a tab whose lists, grid and cards are
    // already built. The destructor unsubscribes before it takes them apart.
    SubscribeEntityBus();
}

QWidget *TFrORDER::paITEM_PARAMS() const { return FpaITEM_PARAMS; }

// Gives 0 or 1, since the focused row is what counts as selected. A missing list view, or a widget
// of another type, fails the cast and gives 0.
int TFrORDER::SelectedItemCount() const
{
    const auto *list = qobject_cast<const Html::THtmlListView *>(FhlvORD_ITEMS);
    return list && list->FocusedIndex() >= 0 ? 1 : 0;
}

// Qt deletes the child widgets only after this body has run, so links between objects that will go
// in an order not chosen here are cut by hand. Each step relies on the later ones not having run
// yet.
TFrORDER::~TFrORDER()
{
    // What tears down below may run the pending calls: the frame's own (a queued follow-up save)
    // go now.
    Threading::RemoveQueuedCalls(this);
    // ---- Files ----
    if (gShell.FilesPanel)
        gShell.FilesPanel->ReleaseFrom(this);
    UnsubscribeEntityBus();
    DetachPopupBindings();
    // The engine's sources hold the navigators; it goes first.
    FFTemplateEngine.reset();
    // The adapters and navigators let go of the lists before the lists go.
    if (FvtaWO_ORDERS)
        FvtaWO_ORDERS->SetDataList(nullptr);
    if (FvtaFIRM_SELECTION)
        FvtaFIRM_SELECTION->SetDataList(nullptr);
    for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP_POSTP})
        if (nav)
            nav->SetDataList(nullptr);
    // Repeated because the steps above may themselves have queued calls for this tab, which would
    // otherwise run on a destroyed object.
    Threading::RemoveQueuedCalls(this);
}

// Stacks are nested: the centre stack holds the orders, items, components and selection pages, the
// items page holds FItemCards, the selection page holds FSelectionCards, and the right pane has a
// stack of its own. No list exists yet at this point, so nothing here may touch data.
void TFrORDER::CreateComponents()
{
    // Centre card panel.
    FCenterCards = NewCards(this, "CenterCards");
    FcrdLEV_0_ORDERS = NewCard(FCenterCards, "crdLEV_0_ORDERS");
    FpafsSEARCH_FILTER = Named(new Html::THtmlPanel(FcrdLEV_0_ORDERS), "pafsSEARCH_FILTER", TAlign::alTop);
    FtvVTPaginator = Named(new TkvtPaginator(FcrdLEV_0_ORDERS, this), "tvVTPaginator", TAlign::alBottom);
    FvtWO_ORDERS = Named(new TreeGrid::TVirtualTreeGrid(FcrdLEV_0_ORDERS), "vtWO_ORDERS", TAlign::alClient);
    // Stays without tree and list until SetupOrderGrid, as the orders list is created later. The
    // firm-template adapter below gets its tree right away.
    FvtaWO_ORDERS = new TkvtVTAdapter(this, this);
    FvtaWO_ORDERS->setObjectName(QStringLiteral("vtaWO_ORDERS"));

    FcrdLEV_1_ITEMS = NewCard(FCenterCards, "crdLEV_1_ITEMS");
    FpaORD_MENU = Named(new Html::THtmlPanel(FcrdLEV_1_ITEMS), "paORD_MENU", TAlign::alTop);
    FpaORD_MENU->setFixedHeight(40);
    FItemCards = NewCards(FcrdLEV_1_ITEMS, "ItemCards");
    Fcrd_0_PARAMS = NewCard(FItemCards, "crd_0_PARAMS");
    FpaORD_PARAMS = Named(new Html::THtmlPanel(Fcrd_0_PARAMS), "paORD_PARAMS", TAlign::alTop);
    FpaORD_PARAMS->setFixedHeight(120);
    FsmpORDER = Named(new TkvtSmartPanel(Fcrd_0_PARAMS, this), "smpORDER", TAlign::alClient);
    const auto lookup = [this](const char *AName, const QString &ACaption) {
        auto *box = new TkvtLookupComboBox(FsmpORDER, this);
        box->setObjectName(QLatin1String(AName));
        box->Label().SetCaption(ACaption);
        return box;
    };
    const auto edit = [this](const char *AName, const QString &ACaption) {
        auto *box = new TkvtEdit(FsmpORDER, this);
        box->setObjectName(QLatin1String(AName));
        box->Label().SetCaption(ACaption);
        return box;
    };
    FcbbOUR_COMPANY = lookup("cbbOUR_COMPANY", QStringLiteral("Юридическое лицо:"));
    FcbbCUSTOMER = lookup("cbbCUSTOMER", QStringLiteral("Заказчик:"));
    FcbbCONTACT = lookup("cbbCONTACT", QStringLiteral("Контакт:"));
    FcbbPAYMENT_TYPE = lookup("cbbPAYMENT_TYPE", QStringLiteral("Тип оплаты:"));
    FcbbDELIVERY_TYPE = lookup("cbbDELIVERY_TYPE", QStringLiteral("Тип доставки:"));
    FedtPAYMENT_SUM = edit("edtPAYMENT_SUM", QStringLiteral("Сумма оплаты:"));
    // What the order has paid is the sum of its payments: the box shows it and opens them.
    FedtPAYMENT_SUM->SetReadOnly(true);
    FedtDELIVERY_COST = edit("edtDELIVERY_COST", QStringLiteral("Стоимость доставки:"));
    FedtDELIVERY_DATI = new TkvtDateEdit(FsmpORDER, this);
    FedtDELIVERY_DATI->setObjectName(QStringLiteral("edtDELIVERY_DATI"));
    FedtDELIVERY_DATI->Label().SetCaption(QStringLiteral("Дата выдачи:"));
    // In these formats mm is the month, so the minutes are written nn.
    FedtDELIVERY_DATI->SetDisplayFormat(QStringLiteral("dd.mm.yy - hh:nn"));
    FmmoDELIVERY_ADDRESS = new TkvtMemo(FsmpORDER, this);
    FmmoDELIVERY_ADDRESS->setObjectName(QStringLiteral("mmoDELIVERY_ADDRESS"));
    FmmoDELIVERY_ADDRESS->Label().SetCaption(QStringLiteral("Адрес доставки \\ Схема проезда:"));
    // The panel lays its controls out in one column and names the order field of each.
    TkvtControlDefs &defs = FsmpORDER->Columns().Add().Controls();
    // A new box needs an entry here as well: creating it on the panel gives it neither a control
    // definition nor an order field.
    const std::pair<QWidget *, const char *> fields[] = {
        {FcbbOUR_COMPANY, "OUR_COMPANY_ID"},     {FcbbCUSTOMER, "CUSTOMER_ID"},
        {FcbbCONTACT, "CONTACT_ID"},             {FcbbPAYMENT_TYPE, "PAYMENT_TYPE_ID"},
        {FcbbDELIVERY_TYPE, "DELIVERY_TYPE_ID"}, {FedtPAYMENT_SUM, "PAYMENT_SUM"},
        {FedtDELIVERY_COST, "DELIVERY_COST"},    {FedtDELIVERY_DATI, "DELIVERY_DATI"},
        {FmmoDELIVERY_ADDRESS, "DELIVERY_ADDRESS"},
    };
    for (const auto &[control, field] : fields) {
        TkvtControlDef &def = defs.Add();
        def.SetControl(control);
        def.SetFieldName(QLatin1String(field));
    }

    Fcrd_1_CONTENT = NewCard(FItemCards, "crd_1_CONTENT");
    FhlvORD_ITEMS = Named(new Html::THtmlListView(Fcrd_1_CONTENT), "hlvORD_ITEMS", TAlign::alClient);

    Fcrd_2_OPERATIONS = NewCard(FItemCards, "crd_2_OPERATIONS");
    FpaORD_PERFORMERS = Named(new Html::THtmlPanel(Fcrd_2_OPERATIONS), "paORD_PERFORMERS", TAlign::alTop);
    FpaORD_PERFORMERS->setFixedHeight(60);
    FpaORD_TASKS_TMENU = Named(new Html::THtmlPanel(Fcrd_2_OPERATIONS), "paORD_TASKS_TMENU", TAlign::alTop);
    FpaORD_TASKS_TMENU->setFixedHeight(40);
    FpaTASKS = Named(new Html::THtmlPanel(Fcrd_2_OPERATIONS), "paTASKS", TAlign::alLeft);
    FpaTASKS->setFixedWidth(400);
    FpaCHAT_PANEL = Named(new QWidget(Fcrd_2_OPERATIONS), "paCHAT_PANEL", TAlign::alClient);
    FedtCHAT_SEARCH = Named(new TkvtEdit(FpaCHAT_PANEL, this), "edtCHAT_SEARCH", TAlign::alTop);
    FedtCHAT_SEARCH->Label().SetCaption(QStringLiteral("Поиск ..."));
    FpaSEND = Named(new Html::THtmlPanel(FpaCHAT_PANEL), "paSEND", TAlign::alBottom);
    FpaSEND->setFixedHeight(40);
    // This is the chat's message editor: the chat producer is attached to it, and a click on the
    // send button composes the message from its content.
    FHtmlEditor1 = Named(new QTextEdit(FpaCHAT_PANEL), "HtmlEditor1", TAlign::alBottom);
    FHtmlEditor1->setFixedHeight(100);
    FpaORD_CHAT = Named(new Html::THtmlPanel(FpaCHAT_PANEL), "paORD_CHAT", TAlign::alClient);

    Fcrd_3_FILES = NewCard(FItemCards, "crd_3_FILES");
    FlblFOLDER_PATH = Named(new TkvtLabel(Fcrd_3_FILES, this), "lblFOLDER_PATH", TAlign::alTop);
    FpaFILES_MENU = Named(new Html::THtmlPanel(Fcrd_3_FILES), "paFILES_MENU", TAlign::alTop);
    FpaFILES_MENU->setFixedHeight(40);
    // Needed because the parameters page was added first and would otherwise be the one shown.
    FItemCards->setCurrentWidget(Fcrd_1_CONTENT);

    FcrdLEV_2_COMPS = NewCard(FCenterCards, "crdLEV_2_COMPS");
    FedtCOMMENT = Named(new TkvtEdit(FcrdLEV_2_COMPS, this), "edtCOMMENT", TAlign::alTop);
    FedtCOMMENT->Label().SetCaption(QStringLiteral("Примечание к изделию\\услуге:"));
    FpaITEM_MENU = Named(new Html::THtmlPanel(FcrdLEV_2_COMPS), "paITEM_MENU", TAlign::alTop);
    FpaITEM_MENU->setFixedHeight(40);
    FpaITEM_PARAMS = Named(new Html::THtmlPanel(FcrdLEV_2_COMPS), "paITEM_PARAMS", TAlign::alClient);

    FcrdSELECTION = NewCard(FCenterCards, "crdSELECTION");
    FpaSEL_LEFT = Named(new Html::THtmlPanel(FcrdSELECTION), "paSEL_LEFT", TAlign::alLeft);
    FpaSEL_LEFT->setFixedWidth(260);
    // Its text narrows the template buttons through BaseTemplatesFilter and is also highlighted in
    // the panel that FillBaseTemplates fills.
    FedtSEARCH_SELECTION = Named(new TkvtEdit(FcrdSELECTION, this), "edtSEARCH_SELECTION", TAlign::alTop);
    FedtSEARCH_SELECTION->Label().SetCaption(QStringLiteral("Поиск..."));
    FSelectionCards = NewCards(FcrdSELECTION, "SelectionCards");
    FcrdBASE_SELECTION = NewCard(FSelectionCards, "crdBASE_SELECTION");
    FpaBASE_TEMPLATES = Named(new Html::THtmlPanel(FcrdBASE_SELECTION), "paBASE_TEMPLATES", TAlign::alClient);
    FcrdFAST_SELECTION = NewCard(FSelectionCards, "crdFAST_SELECTION");
    FpaFAST_BASE_TEMPLATES_TITLE =
        Named(new Html::THtmlPanel(FcrdFAST_SELECTION), "paFAST_BASE_TEMPLATES_TITLE", TAlign::alTop);
    FpaFAST_BASE_TEMPLATES_TITLE->setFixedHeight(60);
    FpaFAST_BASE_TEMPLATES =
        Named(new Html::THtmlPanel(FcrdFAST_SELECTION), "paFAST_BASE_TEMPLATES", TAlign::alClient);
    FcrdFIRM_SELECTION = NewCard(FSelectionCards, "crdFIRM_SELECTION");
    FvtFIRM_SELECTION =
        Named(new TreeGrid::TVirtualTreeGrid(FcrdFIRM_SELECTION), "vtFIRM_SELECTION", TAlign::alClient);
    // TemplatesChanged rebuilds the firm's template tree and then reloads this adapter, selecting
    // the formerly focused template again.
    FvtaFIRM_SELECTION = new TkvtVTAdapter(this, this);
    FvtaFIRM_SELECTION->setObjectName(QStringLiteral("vtaFIRM_SELECTION"));
    FvtaFIRM_SELECTION->SetTree(FvtFIRM_SELECTION);
    FCenterCards->setCurrentWidget(FcrdLEV_0_ORDERS);

    // Right pane.
    FpaRIGHT_PAGER = Named(new QWidget(this), "paRIGHT_PAGER", TAlign::alRight);
    FpaRIGHT_PAGER->setFixedWidth(380);
    FpaRIGHT_TOP_MENU = Named(new Html::THtmlPanel(FpaRIGHT_PAGER), "paRIGHT_TOP_MENU", TAlign::alTop);
    FpaRIGHT_TOP_MENU->setFixedHeight(40);
    FRightCards = NewCards(FpaRIGHT_PAGER, "RightCards");
    FcrdLEV_0_ORDER_CARD = NewCard(FRightCards, "crdLEV_0_ORDER_CARD");
    FpaORDER_CARD = Named(new Html::THtmlPanel(FcrdLEV_0_ORDER_CARD), "paORDER_CARD", TAlign::alClient);
    FcrdLEV_1_ITEM_CARD = NewCard(FRightCards, "crdLEV_1_ITEM_CARD");
    FpaITEM_CARD = Named(new Html::THtmlPanel(FcrdLEV_1_ITEM_CARD), "paITEM_CARD", TAlign::alClient);
    FRightCards->setCurrentWidget(FcrdLEV_0_ORDER_CARD);

    // Navigators.
    const auto navigator = [this](const char *AName) {
        auto *nav = new TkvtDataNavigator(this, this);
        nav->setObjectName(QLatin1String(AName));
        nav->SetConfirmDelete(true);
        nav->SetDeleteConfirmMessage(QStringLiteral("Удалить текущую запись?"));
        return nav;
    };
    // These four are also named one by one in CommitPendingEdits, in ShowUndoneChanges and in the
    // destructor; a further navigator has to be added to each of those loops.
    FdnavWO_PROD = navigator("dnavWO_PROD");
    FdnavWO_PROD_COMP = navigator("dnavWO_PROD_COMP");
    FdnavWO_PROD_COMP_PREPR = navigator("dnavWO_PROD_COMP_PREPR");
    FdnavWO_PROD_COMP_POSTP = navigator("dnavWO_PROD_COMP_POSTP");
}

// Fills every slot of both arrays. HasWOChanges dereferences the entries of FLists without a null
// check, so this must have run before it is called.
void TFrORDER::CreateLists()
{
    for (int i = 0; i < 10; ++i)
        FLists[i] = NewFrameList(this, kWOLists[i].Name, kWOLists[i].Table);
    for (int i = 0; i < 3; ++i)
        FVirtLists[i] = NewFrameList(this, kVirtLists[i], nullptr);
}

void TFrORDER::StyleAdapter(TkvtVTAdapter *AAdapter)
{
    AAdapter->SetSortGlyphColor(TColor(0xED9564));
    AAdapter->SetHeaderColor(TColor(0xF0F0F0));
    AAdapter->SetHeaderHeight(30);
    AAdapter->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(0x423026)));
    AAdapter->SetHeaderBorderColor(Widgets::clSilver);
    AAdapter->SetHeaderBorderWidth(1);
    AAdapter->SetHotTrackColor(TColor(0xFFE8E0));
    AAdapter->SetHotTrackTextColor(Widgets::clBlack);
    // The current order stays marked as it is when the focus moves to the card or a menu: the
    // status and warning colours of a selected row are chosen for the selection's blue.
    AAdapter->SetUnfocusedSelectionColor(AAdapter->SelectionColor());
    AAdapter->SetUnfocusedSelectionTextColor(AAdapter->SelectionTextColor());
    // The font is changed in a copy and handed back, which keeps its name and colour and alters
    // the size alone.
    Widgets::TFont font = AAdapter->Font();
    font.SetSize(12);
    AAdapter->SetFont(font);
    AAdapter->SetRowHeight(30);
}

void TFrORDER::SetupOrderGrid()
{
    // Styling comes before the columns because DateColumnWidth measures with the grid's font, and
    // StyleAdapter changes its size.
    StyleAdapter(FvtaWO_ORDERS);
    StyleAdapter(FvtaFIRM_SELECTION);
    TkvtVTAdapter *grid = FvtaWO_ORDERS;
    grid->SetTree(FvtWO_ORDERS);
    // The tag holds the tab's address as an integer, so whoever reads it back may use it only
    // while the tab lives.
    grid->SetTag(qintptr(this));
    grid->SetPaginator(FtvVTPaginator);
    grid->SetKeyFieldName(QStringLiteral("ID"));
    grid->SetUseServerPagination(true);
    // Both page sizes come from one constant, so a page fetched from the server is exactly a page
    // of the grid.
    grid->SetServerPageSize(kOrdersPageSize);
    grid->SetPageSize(kOrdersPageSize);
    grid->SetPaginationEnabled(true);
    // Orders marked as deleted are kept out of the grid by this filter, whatever the search or the
    // journal filter adds.
    grid->SetBaseFilter(QStringLiteral("DELETED = False"));
    grid->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
    grid->SetSearchFields(QStringLiteral("CONTACT_NAME;CONTACT_MOB_PHONE;CONTACT_ST_PHONE;CONTACT_EMAIL;CUSTOMER_NAME;"
                                         "CUSTOMER_ORG_PHONE;CUSTOMER_ORG_EMAIL;OUR_COMPANY_NAME;ORDER_SHORT;"));
    grid->SetSort(QStringLiteral("DATI_MODIFIED"), TSortDirection::asdDescending);
    // The two handlers capture nothing and look up DMM when they run, so they hold no pointer to
    // this tab and do nothing when the data module is absent.
    grid->OnRequestServerSort = [](QObject *ASender, const TServerSortRequest &ARequest) {
        if (DMM)
            DMM->VTAdapterRequestServerSort(ASender, ARequest);
    };
    grid->OnRequestServerPage = [](QObject *ASender, int APage) {
        if (DMM)
            DMM->VTAdapterRequestServerPage(ASender, APage);
    };
    struct TColumnDef {
        const char16_t *Caption;
        const char *Field;
        // A fixed width, except for dates, where it is the least width and the measured one wins
        // if larger.
        int Width;
        // May differ from the displayed field: ORDER_SHORT is sorted by ID and CUSTOMER_NAME by
        // CUSTOMER. Null, as for ORDER_CONTENT, passes an empty sort field.
        const char *SortField;
        const char *Format;
    };
    static constexpr TColumnDef kColumns[] = {
        {u"Заказ\\Счет", "ORDER_SHORT", 140, "ID", nullptr},
        {u"Статус", "STATUS_EX", 180, "STATUS", nullptr},
        {u"Изделия\\услуги", "ORDER_CONTENT", 200, nullptr, nullptr},
        {u"Заказчик", "CUSTOMER_NAME", 160, "CUSTOMER", nullptr},
        {u"Контакт", "CONTACT_NAME", 140, "CONTACT", nullptr},
        {u"Всего", "RETAIL_SUM", 100, "RETAIL_SUM", "#,##0.00"},
        {u"Остаток", "BALANCE_SUM", 100, "BALANCE_SUM", "#,##0.00"},
        {u"Оплата", "PAYMENT_SUM", 100, "PAYMENT_SUM", "#,##0.00"},
        {u"Принят", "ADDED", 100, "ADDED", "dd.mm.yy - hh:nn"},
        {u"Изменен", "DATI_MODIFIED", 100, "DATI_MODIFIED", "dd.mm.yy - hh:nn"},
        {u"Выдача", "DELIVERY_DATI", 100, "DELIVERY_DATI", "dd.mm.yy - hh:nn"},
        {u"Склад", "STORAGE_NAME", 120, "STORAGE", nullptr},
        {u"Менеджер", "MANAGER_NAME", 140, "MANAGER", nullptr},
    };
    for (const TColumnDef &def : kColumns) {
        // The format's first character decides the kind of column. "#,##0.00" makes it money,
        // right-aligned at its given width; "dd.mm.yy - hh:nn" makes it a date, left-aligned and
        // at least 100 wide. A new format starting with another character would get neither
        // treatment.
        const bool money = def.Format && def.Format[0] == '#';
        const bool date = def.Format && def.Format[0] == 'd';
        // A date is never cut short: its column is as wide as the grid's font needs.
        const int width = date ? std::max(def.Width, DateColumnWidth(*grid, QLatin1String(def.Format))) : def.Width;
        TDataListVTreeColumn &column =
            grid->AddColumn(QString::fromUtf16(def.Caption), QLatin1String(def.Field),
                            def.SortField ? QLatin1String(def.SortField) : QString(), width,
                            money ? TkvtTextAlignment::dtaRight : TkvtTextAlignment::dtaLeft);
        if (def.Format)
            column.SetFormat(QLatin1String(def.Format));
    }
    // The list is attached last, when columns, sorting, filter and paging are already set for its
    // rows.
    grid->SetDataList(kvtWO_ORDERS());
}

// Holds the events of the ten saved lists, not of the virtual ones. The tasks manager reaches this
// pair through TOrderTasksHost, and a hold must be followed by WO_ResumeEvents.
void TFrORDER::WO_SuspendEvents() { FListsHold.Hold(FLists); }

void TFrORDER::WO_ResumeEvents() { FListsHold.Release(); }

// Needs a matching EndBusy. SaveWO_Start also calls it on behalf of a caller whose completion runs
// at once or has to wait, and that caller gives the level back.
void TFrORDER::BeginBusy()
{
    if (DMA)
        DMA->BeginBusy();
}

void TFrORDER::EndBusy()
{
    if (DMA)
        DMA->EndBusy();
}

void TFrORDER::RefreshOrdersGrid() { FvtaWO_ORDERS->RefreshFromList(); }

// SaveWO_Start runs this before anything else, so that edits still open in a navigator are
// finished before the batch is built from the lists.
void TFrORDER::CommitPendingEdits()
{
    for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_POSTP})
        nav->FinishEditSort();
}

// Stops at the first list with a change. The save asks before building a batch, and asks again
// after a successful one to decide whether a follow-up save is due.
bool TFrORDER::HasWOChanges() const
{
    for (const TkvtDataList *list : FLists)
        if (list->HasChanges())
            return true;
    return false;
}

// With no save running, AOnEnd is called before this returns, and reports success; callers must be
// ready for both timings. An empty AOnEnd is ignored.
void TFrORDER::WhenSaveEnds(TWOSaveCompleteProc AOnEnd)
{
    if (!AOnEnd)
        return;
    // Both flags are needed: StartClone lowers the save flag and raises the clone flag, yet the
    // save has not ended until the items are copied.
    if (FFSaveInProgress || FFCloneInProgress)
        FSaveWaiters.push_back(std::move(AOnEnd));
    else
        AOnEnd(true, QString());
}

void TFrORDER::SaveEnded(bool ASuccess, const QString &AError)
{
    // The flags go down before the waiters are called, so a waiter may start a new save instead of
    // being told that one is still running.
    FFSaveInProgress = false;
    FFCloneInProgress = false;
    RereadSkippedChanges();
    // A waiter may close this tab: the list is taken first and the frame not touched afterwards.
    const std::vector<TWOSaveCompleteProc> waiters = std::move(FSaveWaiters);
    // A waiter that starts another save and waits for it adds to an emptied list, so it is called
    // when that save ends and not in the loop below.
    FSaveWaiters.clear();
    for (const TWOSaveCompleteProc &waiter : waiters)
        waiter(ASuccess, AError);
}

// Null when no row is current, and also before SetupOrderGrid and during teardown, when the
// adapter has no list to ask.
TkvtDataRecord *TFrORDER::GetCurrentOrderRecord() const
{
    return FvtaWO_ORDERS && FvtaWO_ORDERS->DataList() ? FvtaWO_ORDERS->CurrentRecord() : nullptr;
}

// Having no current order counts as not blocked, so a caller that needs an order must check for
// one separately.
bool TFrORDER::isOrderBlocked() const
{
    const TkvtDataRecord *order = GetCurrentOrderRecord();
    return order && order->GetField(QStringLiteral("BLOCK_RECALC_FL")).AsBoolean();
}

// Keeps FFDirtyTables sorted, in upper case and free of duplicates, which the binary search relies
// on; names must not be appended to it directly.
void TFrORDER::AddDirtyTable(const QString &ATableName)
{
    const QString name = ATableName.toUpper();
    // Finds the first name not less than the new one. With WO_MESSAGES and WO_PAYMENTS present,
    // "wo_orders" lands before WO_PAYMENTS; a second call finds WO_ORDERS itself and adds nothing.
    const auto at = std::lower_bound(FFDirtyTables.begin(), FFDirtyTables.end(), name);
    if (at == FFDirtyTables.end() || *at != name)
        FFDirtyTables.insert(at, name);
}

