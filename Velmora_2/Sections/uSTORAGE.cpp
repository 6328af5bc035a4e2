// The storage section.

#include "Velmora_2/Sections/uSTORAGE.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umGridColumnMenu.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Color.h"

#include <QHash>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

using Widgets::TColor;

namespace {

// Builds and runs a three-pane screen for stored materials: folder and device trees on the left,
// the materials grid in the centre, and an edit card or a set of device buttons on the right.
// Focusing a tree node turns into a filter on the grid, and focusing a grid row lights the buttons
// of the devices bound to it. Edits go into data lists reached through DMM, which several sections
// of code share, and DMA performs the saves. The widgets are built in the constructor; FrINIT,
// InitStorageGrid and InitDevicesTree then attach lookups, lists and buttons, and FrSHOW prepares
// the screen for display.
const QString kFSHOW = QStringLiteral("FSHOW");
// A binding row joins a material, in ST_ITEM_PAR_ID, to a record of another table, in
// EXTERNAL_PAR_ID. TABLE_ID tells which table that is, so an external id means nothing until
// TABLE_ID has been checked.
const QString kTABLE_ID = QStringLiteral("TABLE_ID");
const QString kST_ITEM_PAR_ID = QStringLiteral("ST_ITEM_PAR_ID");
const QString kEXTERNAL_PAR_ID = QStringLiteral("EXTERNAL_PAR_ID");
const QString kSecondLevelNeeded = QStringLiteral("Выберите папку 2-го уровня");
// This is the CSS class that marks a device button as bound. It has to match the .checked rules in
// the style sheets and the class removed by ClearAll, or the buttons stop showing their state.
const QString kChecked = QStringLiteral("checked");

const char kSelectorCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.bar{padding:8px 6px;white-space:nowrap;}"
    "a.item{display:inline-block;padding:5px 10px;margin-right:2px;background:#e4e6ec;}"
    "a.item.checked{background:#6495ed;color:white;}"
    "a.btn{display:inline-block;padding:5px 8px;margin-left:4px;border-radius:4px;background:#e4e6ec;}";

// The element ids are the command names that paTreeSelectorElementClickEx compares against, so an
// id changed here must be changed there too. The item marked checked is page1, matching the page
// at index 0 that the stack shows first.
const char kSelectorHtml[] =
    "<div class=\"bar\">"
    "<a class=\"item checked\" id=\"page1\">Типы</a>"
    "<a class=\"item\" id=\"page2\">Устройства</a>"
    "<a class=\"btn\" id=\"new_folder\" title=\"Создать новую папку\">+</a>"
    "<a class=\"btn\" id=\"new_folder_2\" title=\"Создать новую папку 2-го уровня\">++</a>"
    "<a class=\"btn\" id=\"delete_folder\" title=\"Удалить папку\">&#128465;</a>"
    "</div>";

const char kToolsCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:8px;white-space:nowrap;}"
    "a.btn{display:inline-block;padding:5px 12px;margin-right:6px;border-radius:4px;background:#e4e6ec;}"
    "a.btn.green{background:#85BA38;color:white;}";

// These ids go to the same click handler as those of the selector bar, so no id may appear in both
// bars with two meanings.
const char kToolsHtml[] =
    "<div class=\"bar\">"
    "<a class=\"btn green\" id=\"new_item\" title=\"Создать новый материал\\товар\">+ Материал\\Товар</a>"
    "<a class=\"btn\" id=\"clone_records\" title=\"Клонировать позицию\">&#10697;</a>"
    "<a class=\"btn\" id=\"delete_records\" title=\"Удалить позицию\">&#128465;</a>"
    "</div>";

const char kDevicesMenuHtml[] =
    "<div class=\"bar\"><a class=\"item checked\" id=\"params\">ПАРАМЕТРЫ</a>"
    "<a class=\"item\" id=\"tags\" style=\"display: none\">ТЕГИ</a></div>";

const char kDevicesCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.bar{padding:8px;white-space:nowrap;}"
    "a.item{display:inline-block;padding:5px 10px;background:#e4e6ec;}"
    "a.item.checked{background:#6495ed;color:white;}"
    "div.btn_mode{display:inline-block;padding:6px 10px;margin:4px;border-radius:4px;background:#f0f1f4;}"
    "div.btn_mode.checked{background:#85BA38;color:white;}";

// One column of the materials grid. Position in the table matters as well as the values:
// InitStorageGrid gives the first entry the sort mark and the flexible width, and draws the last
// one as an image.
struct TColumnDef {
    const char16_t *Caption;
    const char *Field;
    // InitStorageGrid also reads the width as a format switch: a column exactly 120 wide gets the
    // two-decimal number format. Changing the width of a price column to 130 would therefore also
    // drop its format.
    int Width;
    TkvtTextAlignment Align;
    // The fixed shares add up to 12 + 7 + 7 + 7 + 10 + 7 + 10 + 4 = 64, which leaves 36 for the
    // name column. A wider share for one column comes out of the name.
    int Percent;  // 0: takes the rest
};

const TColumnDef kColumns[] = {
    {u"Наименование", "NAME", 420, TkvtTextAlignment::dtaLeft, 0},
    {u"Формат устр-ва", "FORMAT_NAME", 150, TkvtTextAlignment::dtaLeft, 12},
    {u"Ширина", "WIDTH", 90, TkvtTextAlignment::dtaLeft, 7},
    {u"Высота", "HEIGHT", 90, TkvtTextAlignment::dtaLeft, 7},
    {u"Граммаж", "DENSITY", 90, TkvtTextAlignment::dtaCenter, 7},
    {u"Цена (С)", "FIRST_PRICE", 120, TkvtTextAlignment::dtaRight, 10},
    {u"Наценка", "RETAIL_MARGIN", 90, TkvtTextAlignment::dtaRight, 7},
    {u"Цена (Р)", "RET_PRICE", 120, TkvtTextAlignment::dtaRight, 10},
    {u"Валюта", "CURRENCY_ID", 50, TkvtTextAlignment::dtaLeft, 4},
};

// What a cloned material takes over from its source, where the source has a value.
const char *const kClonedFields[] = {"PARENT_ID", "NAME",        "DEVICE_FORMAT_ID", "WIDTH",         "HEIGHT",
                                     "UNITS_ID",  "DENSITY",     "CURRENCY_ID",      "MIN_BALANCE",   "PROVIDER_ID",
                                     "VENDOR_CODE", "INTERNAL_CODE", "FIRST_PRICE",  "RETAIL_MARGIN", "RET_PRICE"};

TkvtEdit *NewSearchEdit(QWidget *AParent, Widgets::TComponent *AOwner, const char *AName)
{
    auto *edit = new TkvtEdit(AParent, AOwner);
    edit->setObjectName(QLatin1String(AName));
    edit->setMinimumHeight(30);
    edit->Label().SetCaption(QStringLiteral("Поиск ..."));
    edit->Label().SetPosition(TkvtLabelPosition::lpInside);
    return edit;
}

Html::THtmlPanel *NewPanel(QWidget *AParent, const char *AName, const char *ACss, const QString &AHtml)
{
    auto *panel = new Html::THtmlPanel(AParent);
    panel->setObjectName(QLatin1String(AName));
    panel->setFrameShape(QFrame::NoFrame);
    panel->SetStyleSheet(QString::fromUtf8(ACss));
    panel->SetHtml(AHtml);
    return panel;
}

// Gives null when there is no data module, and each caller tests for that before reading bindings.
TkvtDataList *BindingsList() { return DMM ? DMM->kvtHB_COMMON_BIND : nullptr; }

// Every read of the bindings has to pass this test first. Ids are unique within their own table at
// best, so device 7 and record 7 of another table would otherwise be taken for the same thing.
bool IsDeviceBinding(const TkvtDataRecord *ABinding)
{
    return ABinding->GetInt(kTABLE_ID) == TFrSTORAGE::kDeviceBindTable;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TFrSTORAGE::TFrSTORAGE(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("FrSTORAGE"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(1);
    layout->addWidget(splitter);
    BuildLeft(splitter);
    BuildCentre(splitter);
    BuildRight(splitter);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 900, 380});
    gSections.FrSTORAGE = this;
    FrSTORAGE = this;
}

// The child adapters are still alive in this body, since Qt deletes children after it has run.
// They are detached here from the card and from lists that this section did not create, so the
// lists keep no tie to an adapter about to go.
TFrSTORAGE::~TFrSTORAGE()
{
    // The globals are cleared only if they still point at this object. If a second section was
    // created before this one is destroyed, its registration stays in place.
    if (gSections.FrSTORAGE == this)
        gSections.FrSTORAGE = nullptr;
    if (FrSTORAGE == this)
        FrSTORAGE = nullptr;
    // FrSHOW lends the save button to the data module. It is taken back here because the button
    // dies with this section and the pointer would dangle.
    if (DMM && DMM->FActPOST_TOOL == btnSave)
        DMM->FActPOST_TOOL = nullptr;
    FvtaHB_STORAGE->SetSmartPanel(nullptr);
    for (TkvtVTAdapter *adapter : {FvtaHB_STORAGE, FvtaHB_STORAGE_FO, FvtaHB_DEVICES_FO})
        adapter->SetDataList(nullptr);
}

void TFrSTORAGE::BuildLeft(QWidget *AParent)
{
    auto *left = new QWidget(AParent);
    left->setObjectName(QStringLiteral("paLEFT"));
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    paTreeSelector = NewPanel(left, "paTreeSelector", kSelectorCss, QString::fromUtf8(kSelectorHtml));
    paTreeSelector->setFixedHeight(46);
    paTreeSelector->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTreeSelector->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HtRegisterSelectionScripts(paTreeSelector, QStringLiteral("a.item"));
    paTreeSelector->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paTreeSelectorElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    column->addWidget(paTreeSelector);

    PageControl1 = new QStackedWidget(left);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Builds one page of the left stack and fills in the members passed by reference. Pages are
    // numbered by the order of the calls below: folders become 0 and devices 1, the numbers that
    // ShowPage and the focus handler test.
    const auto card = [this](const char *ASearch, TkvtEdit *&AEdit, const char *ATree,
                             TreeGrid::TVirtualTreeGrid *&ATreeGrid, const char *AAdapter, TkvtVTAdapter *&AAdapterOut) {
        auto *page = new QWidget(PageControl1);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        AEdit = NewSearchEdit(page, this, ASearch);
        pageLayout->addWidget(AEdit);
        ATreeGrid = new TreeGrid::TVirtualTreeGrid(page);
        ATreeGrid->setObjectName(QLatin1String(ATree));
        pageLayout->addWidget(ATreeGrid, 1);
        AAdapterOut = new TkvtVTAdapter(this, this);
        AAdapterOut->setObjectName(QLatin1String(AAdapter));
        AAdapterOut->SetTree(ATreeGrid);
        AAdapterOut->SetSearchEdit(AEdit);
        PageControl1->addWidget(page);
    };
    card("edtFO_SEARCH", edtFO_SEARCH, "vtHB_STORAGE_FO", vtHB_STORAGE_FO, "vtaHB_STORAGE_FO", FvtaHB_STORAGE_FO);
    card("edtDEVICES_SEARCH", edtDEVICES_SEARCH, "vtHB_DEVICES_FO", vtHB_DEVICES_FO, "vtaHB_DEVICES_FO",
         FvtaHB_DEVICES_FO);
    column->addWidget(PageControl1, 1);
    static_cast<QSplitter *>(AParent)->addWidget(left);

    // Both trees share one focus handler, which tells them apart by the sender. The loop must come
    // after the two card calls, since those create the adapters.
    for (TkvtVTAdapter *tree : {FvtaHB_STORAGE_FO, FvtaHB_DEVICES_FO}) {
        tree->OnFocusChanged = [this](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode, int,
                                      bool &) { VT_FO_AdapterOnFocusChanged(ASender, ARecord, ANode); };
    }
    // Materials are dropped onto folders; the folder tree handles every drop itself.
    FvtaHB_STORAGE_FO->SetDragEnabled(true);
    FvtaHB_STORAGE_FO->SetDropEnabled(true);
    FvtaHB_STORAGE_FO->OnDragDrop = [this](TkvtVTAdapter *, const TkvtDragInfo &AInfo, bool &AHandled) {
        // Setting this before the work means that even a drop FolderTreeDragDrop turns down counts
        // as dealt with, and the adapter does not apply a move of its own.
        AHandled = true;
        FolderTreeDragDrop(AInfo);
    };
    // Folders with subfolders in bold; deleted ones keep the adapter's struck-out look.
    FvtaHB_STORAGE_FO->OnPaintText = [this](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas,
                                            TreeGrid::TTreeNode *ANode, int, bool &AHandled) {
        if (!ARecord || ARecord->GetBool(fDELETED) || !vtHB_STORAGE_FO->HasChildren(ANode))
            return;
        QFont font = ACanvas.font();
        font.setBold(true);
        ACanvas.setFont(font);
        // As the handler reports the text as handled, it also has to choose the colour. A selected
        // row uses one of two selection colours, depending on whether the tree has the focus; any
        // other row keeps the adapter's font colour.
        TColor color = ASender->Font().Color();
        if (vtHB_STORAGE_FO->Selected(ANode))
            color = vtHB_STORAGE_FO->hasFocus() ? ASender->SelectionTextColor() : ASender->UnfocusedSelectionTextColor();
        ACanvas.setPen(Widgets::ColorToQColor(color, vtHB_STORAGE_FO->palette()));
        AHandled = true;
    };
    vtHB_STORAGE_FO->OnContextPopup = [this](const QPoint &APos, bool &AHandled) {
        if (!DMM)
            return;
        TreeGrid::TTreeNode *node = vtHB_STORAGE_FO->GetFirstSelected();
        if (node && !FvtaHB_STORAGE_FO->GetRecordFromNode(node)) {
            TDMM::SetPopupComponent(DMM->Menus().pmFOLDER, FvtaHB_STORAGE_FO);
            DMM->Menus().pmFOLDER->popup(vtHB_STORAGE_FO->viewport()->mapToGlobal(APos));
            AHandled = true;
        }
    };
}

void TFrSTORAGE::BuildCentre(QWidget *AParent)
{
    auto *centre = new QWidget(AParent);
    centre->setObjectName(QStringLiteral("paCENTER"));
    auto *column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    edtSTORAGE_SEARCH = NewSearchEdit(centre, this, "edtSTORAGE_SEARCH");
    column->addWidget(edtSTORAGE_SEARCH);
    vtHB_STORAGE = new TreeGrid::TVirtualTreeGrid(centre);
    vtHB_STORAGE->setObjectName(QStringLiteral("vtHB_STORAGE"));
    column->addWidget(vtHB_STORAGE, 1);
    static_cast<QSplitter *>(AParent)->addWidget(centre);

    FvtaHB_STORAGE = new TkvtVTAdapter(this, this);
    FvtaHB_STORAGE->setObjectName(QStringLiteral("vtaHB_STORAGE"));
    FvtaHB_STORAGE->SetTree(vtHB_STORAGE);
    FvtaHB_STORAGE->SetSearchEdit(edtSTORAGE_SEARCH);
    FvtaHB_STORAGE->SetMultiSelect(true);
    FvtaHB_STORAGE->SetDragEnabled(true);
    FvtaHB_STORAGE->SetDropEnabled(true);
    // Dropping onto the materials grid does nothing.
    FvtaHB_STORAGE->OnDragDrop = [](TkvtVTAdapter *, const TkvtDragInfo &, bool &AHandled) { AHandled = true; };
    // Checks the row being left and reverts it if it does not pass, so that invalid edits do not
    // stay behind in a row the user no longer sees in the card. The two flags are left untouched,
    // so the handler itself never blocks the move. Nothing is checked while the data is still
    // loading.
    FvtaHB_STORAGE->OnFocusChanging = [this](TkvtVTAdapter *ASender, TkvtDataRecord *AOld, TkvtDataRecord *,
                                             TreeGrid::TTreeNode *, TreeGrid::TTreeNode *, bool &, bool &) {
        if (!AOld || !gPrimary.AllDataLoaded || !ASender->DataList())
            return;
        QString errors;
        if (!ASender->ValidateRecordAndHighlight(AOld, errors))
            ASender->RevertRecord(AOld->RecNo());
    };
    FvtaHB_STORAGE->OnFocusChanged = [this](TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *,
                                            int, bool &) {
        // The undo history belongs to the record just left. Without this, an undo in the card
        // could bring values of the previous material into the new one.
        ASender->ClearBindingsUndoHistory();
        SelectDevices(ARecord);
    };
    FvtaHB_STORAGE->OnDblClick = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int, bool &) {
        if (ARecord)
            PlainMessage(ARecord->GetField(fNAME).AsString());
    };
    FvtaHB_STORAGE->OnHeaderClick = [](TkvtVTAdapter *ASender, const TreeGrid::THeaderHitInfo &AHit, bool &AHandled) {
        GridColumnMenuHeaderClick(ASender, AHit.Button, AHandled);
    };
    vtHB_STORAGE->OnContextPopup = [this](const QPoint &APos, bool &AHandled) {
        TkvtDataRecord *material = FvtaHB_STORAGE->CurrentRecord();
        if (!DMM || !material || !material->GetBool(fDELETED))
            return;
        TDMM::SetPopupComponent(DMM->Menus().pmRestore, FvtaHB_STORAGE);
        DMM->Menus().pmRestore->popup(vtHB_STORAGE->viewport()->mapToGlobal(APos));
        AHandled = true;
    };
}

void TFrSTORAGE::BuildRight(QWidget *AParent)
{
    auto *right = new QWidget(AParent);
    right->setObjectName(QStringLiteral("paRIGHT"));
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageControl2 = new QStackedWidget(right);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));

    auto *cardPage = new QWidget(PageControl2);
    auto *cardLayout = new QVBoxLayout(cardPage);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    paTOP_ITEM_TOOLS = NewPanel(cardPage, "paTOP_ITEM_TOOLS", kToolsCss, QString::fromUtf8(kToolsHtml));
    paTOP_ITEM_TOOLS->setFixedHeight(46);
    paTOP_ITEM_TOOLS->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTOP_ITEM_TOOLS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The tools bar uses the selector's click handler, which works on element ids and does not
    // care which panel sent them. Double-click events are dropped so that they cannot run a
    // command of their own.
    paTOP_ITEM_TOOLS->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paTreeSelectorElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    cardLayout->addWidget(paTOP_ITEM_TOOLS);
    smpSTORAGE = new TkvtSmartPanel(cardPage, this);
    smpSTORAGE->setObjectName(QStringLiteral("smpSTORAGE"));
    cardLayout->addWidget(smpSTORAGE, 1);
    // The page order mirrors the left stack: the card is 0 beside the folder tree and the device
    // buttons are 1 beside the device tree. ShowPage passes one index to both stacks.
    PageControl2->addWidget(cardPage);

    auto *devicesPage = new QWidget(PageControl2);
    auto *devicesLayout = new QVBoxLayout(devicesPage);
    devicesLayout->setContentsMargins(0, 0, 0, 0);
    paST_DEVICES_MENU = NewPanel(devicesPage, "paST_DEVICES_MENU", kDevicesCss, QString::fromUtf8(kDevicesMenuHtml));
    paST_DEVICES_MENU->setFixedHeight(46);
    paST_DEVICES_MENU->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paST_DEVICES_MENU->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    devicesLayout->addWidget(paST_DEVICES_MENU);
    paST_DEVICES = NewPanel(devicesPage, "paST_DEVICES", kDevicesCss, QString());
    // SelectDevices calls this by name to unmark every button before it marks the bound ones. The
    // name registered here and the one used there must agree.
    paST_DEVICES->RegisterFunction(QStringLiteral("ClearAll"), [](const Html::THtmlCall &ACall) {
        for (Html::THtmlElement button : ACall.Panel.SelectAll(QStringLiteral(".btn_mode")))
            button.RemoveClass(kChecked);
        return QVariant();
    });
    paST_DEVICES->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paST_DEVICESElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    devicesLayout->addWidget(paST_DEVICES, 1);
    PageControl2->addWidget(devicesPage);
    column->addWidget(PageControl2, 1);

    btnSave = new TkvtSpeedButton(right, this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->SetCaption(QStringLiteral("Сохранить"));
    btnSave->setFixedHeight(40);
    btnSave->OnClick = [this](QObject *) { btnSaveClick(); };
    column->addWidget(btnSave);
    static_cast<QSplitter *>(AParent)->addWidget(right);
    // This comes last because the controls of the card are created inside smpSTORAGE, which must
    // already exist.
    BuildCard();
}

// Creates the edit controls and ties each to a field name through the smart panel's control
// definitions. The four lookups are also kept in members because FrINIT has to attach their lists
// later; the plain edits are reached through the panel alone. The order of the table is the order
// in which the definitions are added.
void TFrSTORAGE::BuildCard()
{
    const auto edit = [this](const char *AName, const QString &ACaption) -> QWidget * {
        auto *control = new TkvtEdit(smpSTORAGE, this);
        control->setObjectName(QLatin1String(AName));
        control->Label().SetCaption(ACaption);
        return control;
    };
    const auto lookup = [this](const char *AName, const QString &ACaption) {
        auto *control = new TkvtLookupComboBox(smpSTORAGE, this);
        control->setObjectName(QLatin1String(AName));
        control->Label().SetCaption(ACaption);
        return control;
    };
    cbbDEVICE_FORMAT_ID = lookup("cbbDEVICE_FORMAT_ID", QStringLiteral("Формат:"));
    cbbUNITS_ID = lookup("cbbUNITS_ID", QStringLiteral("Ед. измерения:"));
    cbbCURRENCY_ID = lookup("cbbCURRENCY_ID", QStringLiteral("Валюта:"));
    cbbPROVIDER_ID = lookup("cbbPROVIDER_ID", QStringLiteral("Поставщик:"));
    const std::pair<QWidget *, const char *> fields[] = {
        {edit("edtNAME", QStringLiteral("Наименование:")), "NAME"},
        {cbbDEVICE_FORMAT_ID, "DEVICE_FORMAT_ID"},
        {edit("edtWIDTH", QStringLiteral("Ширина, мм:")), "WIDTH"},
        {edit("edtHEIGHT", QStringLiteral("Высота, мм:")), "HEIGHT"},
        {edit("edtDENSITY", QStringLiteral("Граммаж:")), "DENSITY"},
        {cbbUNITS_ID, "UNITS_ID"},
        {edit("edtFIRST_PRICE", QStringLiteral("Цена (С):")), "FIRST_PRICE"},
        {edit("edtRETAIL_MARGIN", QStringLiteral("Наценка:")), "RETAIL_MARGIN"},
        {edit("edtRET_PRICE", QStringLiteral("Цена (Р):")), "RET_PRICE"},
        {cbbCURRENCY_ID, "CURRENCY_ID"},
        {edit("edtMIN_BALANCE", QStringLiteral("Мин. остаток:")), "MIN_BALANCE"},
        {edit("edtVENDOR_CODE", QStringLiteral("Артикул:")), "VENDOR_CODE"},
        {cbbPROVIDER_ID, "PROVIDER_ID"},
    };
    TkvtControlDefs &defs = smpSTORAGE->Columns().Add().Controls();
    for (const auto &[control, field] : fields) {
        TkvtControlDef &def = defs.Add();
        def.SetControl(control);
        def.SetFieldName(QLatin1String(field));
        // Lookups are excluded explicitly, because a lookup may also pass the cast to TkvtEdit.
        // The name captured here merely points at the characters, which stays valid because each
        // field in the table is a string literal.
        if (auto *number = qobject_cast<TkvtEdit *>(control); number && !qobject_cast<TkvtLookupComboBox *>(control))
            number->OnKeyPress = [this, number, name = QLatin1String(field)](QObject *, QChar &AKey) {
                RefuseMinusBelowFloor(number, name, AKey);
            };
    }
}

// A minus typed into a field with a floor of 0 is refused aloud rather than dropped unseen.
void TFrSTORAGE::RefuseMinusBelowFloor(TkvtEdit *AEdit, const QString &AField, QChar &AKey)
{
    if (AKey != u'-' || !DMM)
        return;
    const TkvtFieldDef *def = DMM->kvtHB_STORAGE->FieldDefs().FindField(AField);
    if (!def || !def->UseMinValue() || def->MinValue() < 0)
        return;
    // An empty character replaces the key, so the minus does not reach the edit. The caption then
    // loses its colon to read properly inside the message: «Ширина, мм:» becomes «Ширина, мм».
    AKey = QChar();
    QString caption = AEdit->Label().Caption();
    if (caption.endsWith(u':'))
        caption.chop(1);
    ShowToastTitled(QStringLiteral("Ошибка"),
                    QStringLiteral("Значение поля «%1» не может быть отрицательным.").arg(caption), TkvtToastType::ttError);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TFrSTORAGE::FrINIT()
{
    if (DMM) {
        cbbUNITS_ID->SetupLookup(DMM->kvtHB_ST_UNITS, fNAME, fID);
        cbbCURRENCY_ID->SetupLookup(DMM->kvtHB_ST_CURRENCIES, fNAME, fID);
        cbbDEVICE_FORMAT_ID->SetupLookup(DMM->kvtHB_FORMATS, fNAME, fID);
        // Providers are not a list of their own: they are the customers that pass this filter,
        // shown by their short organisation name and stored by id.
        cbbPROVIDER_ID->SetupLookup(DMM->kvtHB_CUSTOMERS, QStringLiteral("ORG_SHORT_NAME"), fID, QString(),
                                    TSortDirection::asdNone, QStringLiteral("CUSTOMER_TYPE_ID = 2"));
    }
    // Sees each field posted through the grid adapter; UpdateRetailPrice ignores all but the two
    // fields that the retail price is made from.
    FvtaHB_STORAGE->OnFieldPost = [this](QObject *, TkvtDataRecord *ARecord, const QString &AFieldName,
                                         const TFieldValue &, const TFieldValue &ANewValue) {
        UpdateRetailPrice(ARecord, AFieldName, ANewValue);
    };
}

// Shared set-up for the folder and device trees, which both link rows through the parent id. The
// list is attached last, when the key, the parent field and the column are already known. Callers
// add their root nodes before calling this and reload the tree afterwards.
void TFrSTORAGE::SetupTree(TkvtVTAdapter *AAdapter, TkvtDataList *AList)
{
    AAdapter->SetKeyFieldName(fID);
    AAdapter->SetUseTreeMode(true);
    AAdapter->SetParentIDFieldName(fPARENT_ID);
    AAdapter->SetAutoExpandAll(true);
    AAdapter->SetSearchFields(fNAME);
    AAdapter->DeletedRecords().SetEnabled(true);
    AAdapter->DeletedRecords().SetFieldName(fDELETED);
    AAdapter->SetRowHeight(26);
    if (DMM)
        AAdapter->SetImages(DMM->Resources().ImageList(QStringLiteral("svg_vil_24_24")));
    AAdapter->ClearColumns();
    AAdapter->AddColumn(fNAME, fNAME, fNAME, 140);
    AAdapter->SetDataList(AList);
}

// Can be run again: root nodes and columns are cleared before they are added, so they do not pile
// up. The folder tree is prepared first and the materials grid second. Without a data module both
// get a null list.
void TFrSTORAGE::InitStorageGrid()
{
    TkvtVTAdapter *folders = FvtaHB_STORAGE_FO;
    folders->RootNodes().Clear();
    TRootNode &all = folders->RootNodes().Add();
    all.SetCaption(QStringLiteral("Все позиции"));
    // The focus handler compares the tag with kUnboundTag alone, so this root leads to an empty
    // filter, which shows all materials that pass the base filter.
    all.SetTag(kAllItemsTag);
    folders->SetBaseFilter(QStringLiteral("DELETED = False"));
    SetupTree(folders, DMM ? DMM->kvtHB_STORAGE_FO : nullptr);
    folders->SetSort(fID, TSortDirection::asdDescending);
    folders->ReloadFromList();
    folders->SelectFirstRootNode();

    TkvtVTAdapter *grid = FvtaHB_STORAGE;
    grid->SetKeyFieldName(fID);
    grid->DeletedRecords().SetEnabled(true);
    grid->DeletedRecords().SetFieldName(fDELETED);
    grid->SetBaseFilter(QStringLiteral("DELETED = False"));
    grid->SetSearchFields(QStringLiteral("NAME;FORMAT_NAME"));
    grid->SetRowHeight(30);
    grid->SetHotTrackColor(TColor(16771296));
    grid->SetSearchHighlight(true);
    grid->SetHeaderColor(TColor(15790320));
    grid->SetHeaderHeight(32);
    grid->Header().SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, TColor(4337702)));
    grid->SetHeaderBorderColor(Widgets::clSilver);
    grid->SetHeaderBorderWidth(1);
    grid->ClearColumns();
    for (const TColumnDef &def : kColumns) {
        TDataListVTreeColumn &column = grid->AddColumn(QString::fromUtf16(def.Caption), QLatin1String(def.Field),
                                                       QLatin1String(def.Field), def.Width, def.Align);
        // The width picks out the two price columns, FIRST_PRICE and RET_PRICE, which are the
        // entries 120 wide in kColumns.
        if (def.Width == 120)
            column.SetFormat(QStringLiteral("#,##0.00"));
        if (&def == &kColumns[0])
            column.SetSortUp();
        // The last column, the currency, shows an image chosen by the field's value, and its text
        // is hidden. An entry appended to kColumns would take over this treatment.
        if (&def == &kColumns[std::size(kColumns) - 1]) {
            column.SetImage(QLatin1String(def.Field));
            if (DMM)
                column.SetImageList(DMM->Resources().ImageList(QStringLiteral("ilFLAGS")));
            column.SetHideText();
        }
    }
    grid->SetDataList(DMM ? DMM->kvtHB_STORAGE : nullptr);
    grid->ReloadFromList();
    grid->SetSort(fNAME, TSortDirection::asdAscending);
    grid->FlexColumns().SetEnabled(true);
    // Starts at 1 because column 0 has a percentage of 0 and is made flexible after the loop, so
    // it fills whatever the others leave.
    for (int index = 1; index < int(std::size(kColumns)); ++index)
        grid->FlexColumns().SetColumnPercent(index, kColumns[index].Percent);
    grid->FlexColumns().SetColumnFlex(0);
    grid->SetSmartPanel(smpSTORAGE);
    // The first row is selected here just when this section is the current one; otherwise the card
    // is not filled for a screen that is not on display.
    if (gPrimary.P == kSectionStorage)
        grid->SelectFirstDataRecord();
}

// Merges two tables, device types and devices, into one list that a parent-id tree can show. Their
// ids may overlap, so type ids are shifted by kDeviceTypeOffset: type 3 becomes 3 + offset, and a
// device 17 of that type keeps id 17 and gets 3 + offset as its parent. ORIGINAL_ID and TABLE_NAME
// keep the way back to the source row.
void TFrSTORAGE::RebuildDevicesTreeList()
{
    TkvtDataList *tree = DMM ? DMM->kvtHB_DEVICES_TREE : nullptr;
    if (!tree)
        return;
    // The rows are derived from other lists, so filling them in must not count as edits. The hold
    // keeps list events quiet until the method ends; InitDevicesTree reloads the tree itself
    // afterwards.
    tree->DisableChangeTracking();
    const TkvtEventsHold hold(tree);
    tree->Clear();
    const QStringList typeFields{fID, fPARENT_ID, fNAME, QStringLiteral("IS_FOLDER"), QStringLiteral("ORIGINAL_ID"),
                                 QStringLiteral("TABLE_NAME")};
    for (const TkvtDataRecord *type : DMM->kvtHB_DEVICES_FO->GetAll()) {
        const qint64 id = type->GetInt64(fID);
        tree->Add(typeFields, {id + kDeviceTypeOffset, 0, type->GetField(fNAME).AsString(), true, id,
                               QStringLiteral("HB_ST_DEVICE_TYPES")});
    }
    const QStringList deviceFields{fID,          fPARENT_ID,   fNAME, QStringLiteral("IS_FOLDER"),
                                   QStringLiteral("ORIGINAL_ID"), QStringLiteral("TABLE_NAME"), fDELETED,
                                   QStringLiteral("CALC_METHOD_ID")};
    for (const TkvtDataRecord *device : DMM->kvtHB_DEVICES->GetAll()) {
        const qint64 id = device->GetInt64(fID);
        const qint64 type = device->GetInt64(fPARENT_ID);
        // A device without a type gets parent 0 and stands at the top level. Adding the offset to
        // a zero type would instead point it at a parent that does not exist.
        tree->Add(deviceFields, {id, type > 0 ? type + kDeviceTypeOffset : 0, device->GetField(fNAME).AsString(), false,
                                 id, QStringLiteral("HB_DEVICES"), device->GetBool(fDELETED),
                                 device->GetInt(QStringLiteral("CALC_METHOD_ID"))});
    }
    tree->Sort(fID);
}

// Fills both views of the devices: the buttons on the right and the tree on the left. It has to
// run again after the device lists change, since the buttons are plain HTML made from the names at
// this moment.
void TFrSTORAGE::InitDevicesTree()
{
    RebuildDevicesTreeList();
    QString buttons;
    if (DMM)
        for (const TkvtDataRecord *device : DMM->kvtHB_DEVICES->GetAll()) {
            const qint64 id = device->GetInt64(fID);
            // The button's element id is the bare device id. The click handler parses it back into
            // a number and SelectDevices uses it to find the button to mark, so no prefix may be
            // added here alone. The name is escaped because it goes into HTML, and it is inserted
            // second so that a %1 inside a name stays text.
            if (id != 0)
                buttons += QStringLiteral("<div class=\"btn_mode\" id=\"%1\">%2</div>\n")
                               .arg(id)
                               .arg(HtEscape(device->GetField(fNAME).AsString()));
        }
    paST_DEVICES->SetHtml(buttons);

    TkvtVTAdapter *devices = FvtaHB_DEVICES_FO;
    devices->RootNodes().Clear();
    TRootNode &all = devices->RootNodes().Add();
    all.SetCaption(QStringLiteral("Все позиции"));
    all.SetTag(kAllItemsTag);
    TRootNode &unbound = devices->RootNodes().Add();
    unbound.SetCaption(QStringLiteral("Не назначенные"));
    // The focus handler recognises this root by its tag and shows the materials that have no
    // device binding.
    unbound.SetTag(kUnboundTag);
    SetupTree(devices, DMM ? DMM->kvtHB_DEVICES_TREE : nullptr);
    devices->ReloadFromList();
    devices->SelectFirstRootNode();
}

// Prepares the section each time it is shown: fonts, ownership of the save button, fresh trees. It
// ends on the first root of the folder tree, so a folder focused there earlier is not kept.
void TFrSTORAGE::FrSHOW()
{
    for (TkvtVTAdapter *adapter : {FvtaHB_STORAGE_FO, FvtaHB_DEVICES_FO, FvtaHB_STORAGE}) {
        Widgets::TFont font = adapter->Font();
        font.SetSize(12);
        adapter->SetFont(font);
    }
    if (DMM) {
        // The button must be handed over before the state is refreshed, so that the refresh finds
        // this section's button and not another one's.
        DMM->FActPOST_TOOL = btnSave;
        if (DMA)
            DMA->RefreshSaveButtonState();
    }
    for (TkvtVTAdapter *adapter : {FvtaHB_STORAGE_FO, FvtaHB_DEVICES_FO, FvtaHB_STORAGE})
        if (adapter->DataList())
            adapter->RefreshTree();
    FvtaHB_STORAGE_FO->SelectFirstRootNode();
}

int TFrSTORAGE::PageControl1ActivePageIndex() const { return PageControl1->currentIndex(); }

// Switches both stacks before it selects a node. The focus handler ignores records of a tree whose
// page is not current, so selecting first could leave the grid with the filter of the old page.
void TFrSTORAGE::ShowPage(int APage)
{
    PageControl1->setCurrentIndex(APage);
    PageControl2->setCurrentIndex(APage);
    TkvtVTAdapter *tree = APage == 0 ? FvtaHB_STORAGE_FO : FvtaHB_DEVICES_FO;
    if (tree->DataList())
        tree->RefreshTree();
    tree->SelectFirstRootNode();
}

// A handler set in FShowPlainMessage takes precedence over the shell's dialogs. With neither
// present the text is dropped.
void TFrSTORAGE::PlainMessage(const QString &AText) const
{
    if (FShowPlainMessage)
        FShowPlainMessage(AText);
    else if (gShell.Dialogs)
        gShell.Dialogs->ShowInfoMessage(QString(), AText);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TFrSTORAGE::paTreeSelectorElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                              Qt::KeyboardModifiers)
{
    if (!AElement || AButton != Qt::LeftButton)
        return;
    const QString id = AElement.Id();
    if (id == QLatin1String("page1") || id == QLatin1String("page2")) {
        QVariant ignored;
        // Moves the highlight between the two tabs with the script registered in BuildLeft. Its
        // result is not used: the page changes even if the script call fails.
        HtRunFunction(paTreeSelector, QStringLiteral("setselected_elem"), {id}, ignored);
        ShowPage(id == QLatin1String("page1") ? 0 : 1);
    } else if (id == QLatin1String("new_folder")) {
        AddFolder(false);
    } else if (id == QLatin1String("new_folder_2")) {
        AddFolder(true);
    } else if (id == QLatin1String("delete_folder")) {
        MarkSelectedDeleted(FvtaHB_STORAGE_FO);
    } else if (id == QLatin1String("new_item")) {
        AddMaterial();
    } else if (id == QLatin1String("clone_records")) {
        CloneMaterials();
    } else if (id == QLatin1String("delete_records")) {
        MarkSelectedDeleted(FvtaHB_STORAGE);
    }
}

// Adds a folder and saves at once, unlike AddMaterial. For the second level the parent depends on
// the selection: with top folder 4 selected the new folder goes under 4, and with its subfolder 9
// selected it becomes a sibling of 9, again under 4. If no folder is selected, a second-level
// request ends without a change.
void TFrSTORAGE::AddFolder(bool ASecondLevel)
{
    TkvtDataList *folders = FvtaHB_STORAGE_FO->DataList();
    if (!folders)
        return;
    qint64 parent = 0;
    if (ASecondLevel) {
        TreeGrid::TTreeNode *node = vtHB_STORAGE_FO->GetFirstSelected();
        TkvtDataRecord *current = FvtaHB_STORAGE_FO->CurrentRecord();
        if (!node || !current)
            return;
        const int level = vtHB_STORAGE_FO->NodeLevel(node);
        if (level == 0) {
            parent = current->GetInt64(fID);
        } else if (level == 1) {
            const TkvtDataRecord *top = FvtaHB_STORAGE_FO->GetRecordFromNode(vtHB_STORAGE_FO->NodeParent(node));
            parent = top ? top->GetInt64(fID) : 0;
        }
    }
    const qint64 id = nextTempId();
    folders->Add({fID, fPARENT_ID, fADDED}, {id, parent, Rtl::TVariant(Rtl::Now())});
    // The tree has to be refreshed before the selection, because the node of the new folder does
    // not exist until then.
    FvtaHB_STORAGE_FO->RefreshFromList();
    FvtaHB_STORAGE_FO->SelectByID(id);
    // The temporary id is noted before the save starts. FLastFolderID lets GetFolderToRename find
    // the folder when no folder is selected in the tree.
    FPendingFolder = id;
    FLastFolderID = id;
    if (DMA)
        DMA->DoSaveAll();
}

// Materials live in second-level folders, so a root node, a top folder or no selection ends in the
// message. The new row is not saved here: it keeps its temporary id, and the device buttons refuse
// it until a save has replaced that id.
void TFrSTORAGE::AddMaterial()
{
    TreeGrid::TTreeNode *node = vtHB_STORAGE_FO->GetFirstSelected();
    TkvtDataRecord *folder = FvtaHB_STORAGE_FO->CurrentRecord();
    TkvtDataList *materials = FvtaHB_STORAGE->DataList();
    if (!node || !folder || vtHB_STORAGE_FO->NodeLevel(node) == 0) {
        PlainMessage(kSecondLevelNeeded);
        return;
    }
    if (!materials)
        return;
    const qint64 id = nextTempId();
    FvtaHB_STORAGE->BeginUpdate();
    materials->Add({fID, fPARENT_ID, fNAME, fADDED},
                   {id, folder->GetInt64(fID), QStringLiteral("Новая запись"), Rtl::TVariant(Rtl::Now())});
    FvtaHB_STORAGE->EndUpdate();
    FvtaHB_STORAGE->RefreshFromList();
    FvtaHB_STORAGE->SelectByID(id);
    FvtaHB_STORAGE->RefreshBindings();
}

// Copies each selected material in two passes, reading all values first and then adding the rows.
// Device bindings are not copied, so a clone starts without devices. The clones stay unsaved, and
// the last of them ends up selected.
void TFrSTORAGE::CloneMaterials()
{
    const std::vector<TkvtDataRecord *> sources = FvtaHB_STORAGE->CurrentRecords();
    TkvtDataList *materials = FvtaHB_STORAGE->DataList();
    if (sources.empty() || !materials) {
        PlainMessage(QStringLiteral("Выберите материалы для клонирования"));
        return;
    }
    // The new rows may move the sources: their values are taken first.
    std::vector<std::vector<std::pair<QString, TFieldValue>>> copies;
    for (const TkvtDataRecord *source : sources) {
        std::vector<std::pair<QString, TFieldValue>> values;
        for (const char *name : kClonedFields) {
            const QString field = QLatin1String(name);
            if (const TFieldValue value = source->GetField(field); !value.IsNull())
                values.emplace_back(field, value);
        }
        // NAME is among kClonedFields as well, so this pair has to come after the loop: values are
        // written in order and the later one wins. «Бумага» is cloned as «Бумага_копия».
        values.emplace_back(fNAME, TFieldValue(source->GetField(fNAME).AsString() + QStringLiteral("_копия")));
        copies.push_back(std::move(values));
    }
    qint64 last = 0;
    FvtaHB_STORAGE->BeginUpdate();
    for (const auto &values : copies) {
        last = nextTempId();
        TkvtDataRecord *copy = materials->Add({fID}, {last});
        for (const auto &[field, value] : values)
            copy->SetField(field, value);
        copy->SetField(fADDED, TFieldValue(Rtl::Now()));
        // With a device selected the grid is filtered by FSHOW = True. The flag keeps the copies
        // in view until the next MarkMaterials call works it out again from the bindings.
        copy->SetField(kFSHOW, TFieldValue(true));
    }
    FvtaHB_STORAGE->EndUpdate();
    FvtaHB_STORAGE->RefreshFromList();
    FvtaHB_STORAGE->SelectByID(last);
    FvtaHB_STORAGE->RefreshBindings();
}

// Deleting sets a flag and leaves the rows in the list; the base filter DELETED = False is what
// hides them. Just the selected rows are marked: the subfolders and materials of a folder are not
// touched here.
void TFrSTORAGE::MarkSelectedDeleted(TkvtVTAdapter *AAdapter)
{
    const std::vector<TkvtDataRecord *> rows = AAdapter->CurrentRecords();
    if (rows.empty())
        return;
    // The id is read before the refresh, which may rebuild the nodes and the selection.
    const qint64 last = rows.back()->GetInt64(fID);
    for (TkvtDataRecord *row : rows)
        row->SetField(fDELETED, TFieldValue(true));
    AAdapter->RefreshFromList();
    AAdapter->SelectByID(last);
}

// The margin is a percentage added to the purchase price, and the result is rounded to two
// decimals. A price of 99.99 with a margin of 10 gives 109.989, stored as 109.99; a margin of 0
// returns the rounded price itself.
double TFrSTORAGE::RetailPrice(double AFirstPrice, double AMargin)
{
    return Rtl::RoundMoney(AFirstPrice * (AMargin / 100 + 1), 2);
}

// Recalculates the retail price when one of its two sources changes. The changed value is taken
// from the argument, so it does not matter whether the record holds it yet; the other one is read
// from the record, and null counts as 0. Typing a retail price by hand changes neither source.
void TFrSTORAGE::UpdateRetailPrice(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &ANewValue)
{
    const bool first = AFieldName.compare(QLatin1String("FIRST_PRICE"), Qt::CaseInsensitive) == 0;
    const bool margin = AFieldName.compare(QLatin1String("RETAIL_MARGIN"), Qt::CaseInsensitive) == 0;
    if (!ARecord || (!first && !margin))
        return;
    const auto number = [](const TFieldValue &AValue) { return AValue.IsNull() ? 0.0 : AValue.AsFloat(); };
    const double price = first ? number(ANewValue) : number(ARecord->GetField(QStringLiteral("FIRST_PRICE")));
    const double percent = margin ? number(ANewValue) : number(ARecord->GetField(QStringLiteral("RETAIL_MARGIN")));
    // If this post comes back through OnFieldPost, the field name matches neither source and the
    // call ends at the check above, so there is no endless loop.
    FvtaHB_STORAGE->FieldPostValue(ARecord, QStringLiteral("RET_PRICE"), TFieldValue(RetailPrice(price, percent)));
}

// ---------------------------------------------------------------------------------------------
// Filtering by folder and device

void TFrSTORAGE::MarkMaterials(const std::function<bool(const TkvtDataRecord *)> &ABound, bool AAll)
{
    TkvtDataList *materials = FvtaHB_STORAGE->DataList();
    TkvtDataList *bindings = BindingsList();
    if (!materials || !bindings)
        return;
    // FSHOW is a display flag the tracker ignores: nothing here makes a material dirty.
    const TkvtEventsHold hold(materials);
    // Rows added on the client are not in the list's index: the materials are found by a map.
    const std::vector<TkvtDataRecord *> all = materials->GetAll();
    QHash<qint64, TkvtDataRecord *> byID;
    byID.reserve(qsizetype(all.size()));
    for (TkvtDataRecord *material : all) {
        // Every flag is cleared first, because the loop over the bindings can only switch it on.
        // Otherwise materials of the previously selected device would stay visible.
        material->SetFieldSilent(kFSHOW, TFieldValue(false));
        byID.insert(material->GetInt64(fID), material);
    }
    for (const TkvtDataRecord *binding : bindings->GetAll()) {
        if (!IsDeviceBinding(binding) || (!AAll && !ABound(binding)))
            continue;
        // The lookup gives null for a binding whose material is not in the list, and such a
        // binding is skipped. Several bindings of one material simply set the flag again.
        if (TkvtDataRecord *material = byID.value(binding->GetInt64(kST_ITEM_PAR_ID)))
            material->SetFieldSilent(kFSHOW, TFieldValue(true));
    }
}

void TFrSTORAGE::FilterByDevices(const QList<qint64> &ADevices)
{
    const QSet<qint64> devices(ADevices.begin(), ADevices.end());
    // A type without devices shows no materials.
    MarkMaterials([&devices](const TkvtDataRecord *ABinding) { return devices.contains(ABinding->GetInt64(kEXTERNAL_PAR_ID)); },
                  false);
}

// Turns the focused node of either tree into a filter for the materials grid. Folders filter
// directly by parent id, while devices first mark the materials through the bindings and then
// filter by that mark. It does nothing while data is loading, while a tree restores its state, or
// before the grid has a list.
void TFrSTORAGE::VT_FO_AdapterOnFocusChanged(TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode)
{
    if (FUpdatingTrees || !gPrimary.AllDataLoaded || ASender->IsRestoring() || !FvtaHB_STORAGE->DataList())
        return;
    // The work below can move the focus and lead back here, and the flag stops such a nested call.
    // The guard resets it on each of the early returns too; a flag left set would stop the trees
    // from filtering for good.
    FUpdatingTrees = true;
    const auto done = qScopeGuard([this] { FUpdatingTrees = false; });
    TreeGrid::TVirtualTreeGrid *tree = ASender->Tree();
    QString filter;
    if (ARecord) {
        const int level = tree && ANode ? tree->NodeLevel(ANode) : 0;
        const qint64 id = ARecord->GetInt64(fID);
        if (ASender == FvtaHB_STORAGE_FO) {
            if (PageControl1->currentIndex() != 0)
                return;
            // A top folder shows what lies in its direct subfolders: with subfolders 8 and 9 the
            // filter is «PARENT_ID IN (8, 9)». The fixed filter for a folder without subfolders
            // avoids an empty IN list.
            if (level == 0) {
                QStringList children;
                for (const TkvtDataRecord *folder : ASender->DataList()->GetAll())
                    if (folder->GetInt64(fPARENT_ID) == id)
                        children << QString::number(folder->GetInt64(fID));
                filter = children.isEmpty() ? QStringLiteral("PARENT_ID = -1")
                                            : QStringLiteral("PARENT_ID IN (%1)").arg(children.join(QStringLiteral(", ")));
            } else {
                filter = QStringLiteral("PARENT_ID = %1").arg(id);
            }
        } else {
            if (PageControl1->currentIndex() != 1)
                return;
            QList<qint64> devices;
            // In the device tree the top level holds types, so their devices are collected by
            // parent id. The ids compared here are the shifted ones from RebuildDevicesTreeList,
            // on both sides, while the collected device ids are unshifted and match the bindings.
            if (level == 0) {
                for (const TkvtDataRecord *device : ASender->DataList()->GetAll())
                    if (device->GetInt64(fPARENT_ID) == id)
                        devices << device->GetInt64(fID);
            } else {
                devices << id;
            }
            FilterByDevices(devices);
            filter = QStringLiteral("FSHOW = True");
        }
    } else if (const TRootNode *root = ASender->GetRootNode(ANode)) {
        if (root->Tag() == kUnboundTag) {
            // Every material with a device binding is marked, so the ones left unmarked are those
            // without a device.
            MarkMaterials({}, true);
            filter = QStringLiteral("FSHOW = False");
        }
    } else {
        // The node is neither a record nor a root, so the grid keeps its present filter.
        return;
    }
    FvtaHB_STORAGE->BeginUpdate();
    FvtaHB_STORAGE->ApplyFilter(filter);
    FvtaHB_STORAGE->EndUpdate();
    // The filter may have hidden the material that had the focus. Selecting the first visible row
    // and refreshing the bindings keeps the card in step with the grid.
    FvtaHB_STORAGE->SelectFirstDataRecord();
    FvtaHB_STORAGE->RefreshBindings();
}

// ---------------------------------------------------------------------------------------------
// Devices

void TFrSTORAGE::SelectDevices(TkvtDataRecord *AGoods)
{
    QVariant ignored;
    HtRunFunction(paST_DEVICES, QStringLiteral("ClearAll"), {}, ignored);
    TkvtDataList *bindings = BindingsList();
    if (AGoods && bindings) {
        const qint64 material = AGoods->GetInt64(fID);
        for (const TkvtDataRecord *binding : bindings->GetAll())
            if (IsDeviceBinding(binding) && binding->GetInt64(kST_ITEM_PAR_ID) == material)
                HtAddClass(paST_DEVICES, QString::number(binding->GetInt64(kEXTERNAL_PAR_ID)), kChecked, false);
    }
    paST_DEVICES->Refresh();
}

// Binds the clicked device to the selected materials or unbinds it, then saves. Each material is
// looked at separately: one without a binding gets a new row, and one that has it loses every
// matching row, duplicates included.
void TFrSTORAGE::paST_DEVICESElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                           Qt::KeyboardModifiers)
{
    if (!AElement || AButton != Qt::LeftButton)
        return;
    bool number = false;
    // Device buttons have purely numeric ids, so the parse also filters out clicks on other
    // elements.
    const qint64 device = AElement.Id().toLongLong(&number);
    TkvtDataList *bindings = BindingsList();
    if (!number || !bindings)
        return;
    Html::THtmlElement button = AElement;
    if (button.HasClass(kChecked))
        button.RemoveClass(kChecked);
    else
        button.AddClass(kChecked);
    bool unsaved = false;
    for (const TkvtDataRecord *material : FvtaHB_STORAGE->CurrentRecords()) {
        const qint64 id = material->GetInt64(fID);
        // The save keeps a binding's material id as it is sent: a temporary one would be stored.
        if (id < 0) {
            unsaved = true;
            continue;
        }
        // Only this table's bindings: a row of another table with the same ids stays.
        std::vector<qint32> bound;
        for (const TkvtDataRecord *binding : bindings->GetAll())
            if (IsDeviceBinding(binding) && binding->GetInt64(kST_ITEM_PAR_ID) == id &&
                binding->GetInt64(kEXTERNAL_PAR_ID) == device)
                bound.push_back(binding->RecNo());
        if (bound.empty()) {
            bindings->Add({fID, kST_ITEM_PAR_ID, kEXTERNAL_PAR_ID, kTABLE_ID, fADDED},
                          {nextTempId(), id, device, kDeviceBindTable, Rtl::TVariant(Rtl::Now())});
        } else {
            // Sorting through reverse iterators puts the highest number first, for example 12, 7,
            // 3. Should a delete renumber the rows behind it, the smaller numbers still waiting
            // remain correct.
            std::sort(bound.rbegin(), bound.rend());
            for (const qint32 recNo : bound)
                bindings->Delete(recNo);
        }
    }
    if (unsaved)
        ShowToastTitled(QStringLiteral("Устройства"), QStringLiteral("Сначала сохраните новые материалы"),
                        TkvtToastType::ttWarning);
    // Draws the buttons again from the bindings of the current material. This replaces the quick
    // toggle above, so a button clicked for an unsaved material goes back to its real state.
    SelectDevices(FvtaHB_STORAGE->CurrentRecord());
    FvtaHB_STORAGE->RefreshBindings();
    if (DMA)
        DMA->DoSaveAll();
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

bool TFrSTORAGE::IsFolderInside(const TkvtDataList *AFolders, qint64 AFolderID, qint64 ATargetID)
{
    qint64 id = ATargetID;
    for (int step = 0; step < 1000 && id != 0; ++step) {
        if (id == AFolderID)
            return true;
        // A scan: folders made on the client are not in the index.
        const TkvtDataRecord *folder = AFolders->FindByField(fID, TFieldValue(id));
        if (!folder)
            return false;
        id = folder->GetInt64(fPARENT_ID);
    }
    return false;
}

// Handles two kinds of drop and keeps the folders two levels deep: materials go into a
// second-level folder, and second-level folders go under a top one. Anything else changes nothing.
// The new parent is written to the records, but no save is started here.
void TFrSTORAGE::FolderTreeDragDrop(const TkvtDragInfo &AInfo)
{
    TkvtDataRecord *target = AInfo.TargetRecord;
    TkvtDataList *folders = FvtaHB_STORAGE_FO->DataList();
    if (!target || !folders || !AInfo.SourceAdapter || AInfo.SourceRecords.empty())
        return;
    const qint64 targetID = target->GetInt64(fID);
    const bool targetTop = target->GetInt64(fPARENT_ID) == 0;
    if (AInfo.SourceAdapter == FvtaHB_STORAGE) {
        if (targetTop) {
            PlainMessage(kSecondLevelNeeded);
            return;
        }
        if (targetID == 0)
            return;
        for (TkvtDataRecord *material : AInfo.SourceRecords)
            material->SetField(fPARENT_ID, TFieldValue(targetID));
        for (TkvtVTAdapter *adapter : {FvtaHB_STORAGE, FvtaHB_STORAGE_FO})
            adapter->RefreshFromList();
        return;
    }
    if (AInfo.SourceAdapter != FvtaHB_STORAGE_FO)
        return;
    // A single top folder among the dragged ones cancels the whole drop. Moving it under another
    // folder would push its own subfolders down to a third level.
    for (const TkvtDataRecord *folder : AInfo.SourceRecords)
        if (folder->GetInt64(fPARENT_ID) == 0)
            return;
    if (!targetTop || targetID == 0)
        return;
    {
        // The write lock covers the parent checks and the changes together, so the tree cannot
        // change between them. The block ends it before the adapter reads the list again for the
        // refresh.
        const Threading::TWriteGuard write(folders->Lock());
        for (TkvtDataRecord *folder : AInfo.SourceRecords) {
            if (folder == target)
                continue;
            if (IsFolderInside(folders, folder->GetInt64(fID), targetID)) {
                PlainMessage(QStringLiteral("Нельзя перенести папку внутрь самой себя"));
                continue;
            }
            // A folder already under the target is left alone, so dropping it back in place does
            // not mark it as changed.
            if (folder->GetInt64(fPARENT_ID) != targetID)
                folder->SetField(fPARENT_ID, TFieldValue(targetID));
        }
    }
    const qint64 first = AInfo.SourceRecords.front()->GetInt64(fID);
    // The refresh rebuilds the tree, so the open nodes, the focus and the scroll position are
    // saved before it and restored after it. The target is then opened so that the moved folders
    // can be seen, and the first of them is selected last, overriding the restored focus.
    FvtaHB_STORAGE_FO->SaveExpandedState();
    FvtaHB_STORAGE_FO->SaveFocusAndScroll();
    FvtaHB_STORAGE_FO->RefreshFromList();
    FvtaHB_STORAGE_FO->RestoreExpandedState();
    FvtaHB_STORAGE_FO->RestoreFocusAndScroll();
    if (TreeGrid::TTreeNode *node = FvtaHB_STORAGE_FO->GetNodeFromRecord(target); node && vtHB_STORAGE_FO->HasChildren(node))
        vtHB_STORAGE_FO->SetExpanded(node, true);
    FvtaHB_STORAGE_FO->SelectByID(first);
}

// ---------------------------------------------------------------------------------------------
// Renaming and saving

TkvtDataRecord *TFrSTORAGE::GetFolderToRename() const
{
    TkvtDataList *folders = FvtaHB_STORAGE_FO->DataList();
    if (!folders)
        return nullptr;
    // The selected folder of either level; a new folder is named right after its save selects it.
    if (TreeGrid::TTreeNode *node = vtHB_STORAGE_FO->GetFirstSelected())
        if (TkvtDataRecord *folder = FvtaHB_STORAGE_FO->GetRecordFromNode(node))
            return folder;
    // Used when the selection is empty or stands on a root node, which has no record. It falls
    // back on the folder last added or renamed; 0 means there has been none.
    return FLastFolderID != 0 ? folders->FindByField(fID, TFieldValue(FLastFolderID)) : nullptr;
}

// Asks for a name, writes it and saves. A name of spaces alone is trimmed to nothing and refused,
// and a cancelled dialog changes nothing.
void TFrSTORAGE::RenameFolder()
{
    TkvtDataRecord *folder = GetFolderToRename();
    if (!folder) {
        ShowToastTitled(QStringLiteral("Переименование"), QStringLiteral("Папка не выбрана!"), TkvtToastType::ttWarning);
        return;
    }
    // The variable works in both directions: it offers the current name in the dialog and comes
    // back with the text entered.
    QString name = folder->GetField(fNAME).AsString();
    const bool confirmed =
        FAskInput ? FAskInput(QStringLiteral("Переименование папки"), QStringLiteral("Новое имя:"), name)
                  : ShowInputMessage(QStringLiteral("Переименование папки"), QStringLiteral("Новое имя:"), name) ==
                        TfrmMessages::mrOk;
    if (!confirmed)
        return;
    name = name.trimmed();
    if (name.isEmpty()) {
        ShowToastTitled(QStringLiteral("Переименование"), QStringLiteral("Имя не может быть пустым!"),
                        TkvtToastType::ttWarning);
        return;
    }
    // The id is taken before the save and the refresh, because it is needed afterwards to select
    // the folder again.
    const qint64 id = folder->GetInt64(fID);
    // A name the list refuses still ends the update, saves and refreshes; the error goes on after.
    std::exception_ptr failure;
    FvtaHB_STORAGE_FO->BeginUpdate();
    try {
        folder->SetField(fNAME, TFieldValue(name));
    } catch (...) {
        failure = std::current_exception();
    }
    FvtaHB_STORAGE_FO->EndUpdate();
    if (DMA)
        DMA->DoSaveAll();
    FvtaHB_STORAGE_FO->RefreshTree();
    FvtaHB_STORAGE_FO->SelectByID(id);
    FLastFolderID = id;
    // The error is passed on once the tree is back in order, which also skips the success message
    // below.
    if (failure)
        std::rethrow_exception(failure);
    ShowToastTitled(QStringLiteral("Готово"), QStringLiteral("Папка переименована"), TkvtToastType::ttSuccess);
}

void TFrSTORAGE::btnSaveClick()
{
    if (DMA)
        DMA->DoSaveAll();
}
