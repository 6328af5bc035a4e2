// The service section: the editor cards of the two hierarchies — a work with its price rows and
// the formula of its algorithm, a template with its component — and what follows a focus change
// in either tree.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDeviceTypes.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {

const QString kALG_ID = QStringLiteral("ALG_ID");
const QString kDisplayNone = QStringLiteral("display:none");
const QString kDisplayBlock = QStringLiteral("display:block");

// The reference columns of the price grid, in the order of their REF_COLUMN_ID.
const char *const kRefFields[] = {"LISTING", "ARBITRARY_NUMBER", "QUANTITY_ITEMS", "PERCENT", "FIXED_COST"};

// The formula panel: a hint while no work is selected, else the algorithm's formula.
const char kAlgorithmCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.blank_doc{padding:24px;color:#8a93a3;font-size:16px;text-align:center;}"
    "div.full_doc{padding:8px 12px;}"
    "div.title{font-weight:bold;padding-bottom:6px;}";

// Ids for which the price grid blanks FIRST_PRICE. The RET_PRICE test in
// vtaHB_ADDWORKS_PRICEGetCellText lists the same ids except 1, so a change here has to be weighed
// there too.
bool IsAlgorithmWithoutCost(int AAlgorithm)
{
    return AAlgorithm == 1 || AAlgorithm == 5 || AAlgorithm == 6 || AAlgorithm == 16 || AAlgorithm == 22 || AAlgorithm == 23;
}

TkvtEdit *NewEdit(TkvtSmartPanel *APanel, Widgets::TComponent *AOwner, const QString &AName, const QString &ACaption)
{
    auto *edit = new TkvtEdit(APanel, AOwner);
    edit->setObjectName(AName);
    edit->Label().SetCaption(ACaption);
    return edit;
}

TkvtLookupComboBox *NewLookup(TkvtSmartPanel *APanel, Widgets::TComponent *AOwner, const QString &AName, const QString &ACaption)
{
    auto *box = new TkvtLookupComboBox(APanel, AOwner);
    box->setObjectName(AName);
    box->Label().SetCaption(ACaption);
    box->SetSelectOnly(true);
    return box;
}

TkvtSmartPanel *NewPanel(QWidget *AParent, Widgets::TComponent *AOwner, const QString &AName)
{
    auto *panel = new TkvtSmartPanel(AParent, AOwner);
    panel->setObjectName(AName);
    AParent->layout()->addWidget(panel);
    return panel;
}

// Puts the controls into the panel's first column in the order of the list, adding that column if
// the panel has none. An empty field name means that the panel binds nothing for that control.
void AddDefs(TkvtSmartPanel *APanel, std::initializer_list<std::pair<QWidget *, const char *>> AControls)
{
    TkvtControlDefs &defs = APanel->Columns().Count() > 0 ? APanel->Columns().GetItem(0).Controls() : APanel->Columns().Add().Controls();
    for (const auto &[control, field] : AControls) {
        TkvtControlDef &def = defs.Add();
        def.SetControl(control);
        def.SetFieldName(QLatin1String(field));
    }
}

// The editor widget of a right card, with a vertical layout of its own.
QWidget *EditorOf(QWidget *ACard, const QString &AName)
{
    // Only direct children are looked at, so an equally named widget deeper in the card is not
    // picked up. With no such child the card itself serves as the editor.
    QWidget *editor = ACard->findChild<QWidget *>(AName, Qt::FindDirectChildrenOnly);
    if (!editor)
        editor = ACard;
    // A layout that is already there stays as it is. The callers cast it to QVBoxLayout without a
    // check, so a layout set earlier must be of that type.
    if (!editor->layout()) {
        auto *layout = new QVBoxLayout(editor);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(6);
    }
    return editor;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The cards

void TFrSERVICE::BuildHierarchyCards()
{
    // The work and its price rows.
    QWidget *works = EditorOf(crdHB_ADDWORKS, QStringLiteral("smpADDWORKS"));
    smpHB_ADDWORKS = NewPanel(works, this, QStringLiteral("smpHB_ADDWORKS"));
    cbbALG_ID = NewLookup(smpHB_ADDWORKS, this, QStringLiteral("cbbALG_ID"), QStringLiteral("Алгоритм:"));
    TkvtLookupComboBox *method = NewLookup(smpHB_ADDWORKS, this, QStringLiteral("cbbCALC_METHOD_ID"), QStringLiteral("Метод расчета:"));
    TkvtLookupComboBox *performer =
        NewLookup(smpHB_ADDWORKS, this, QStringLiteral("cbbPERFORMER_ID_DEF"), QStringLiteral("Исполнитель по умолчанию:"));
    auto *hidden = new TkvtCheckBox(smpHB_ADDWORKS, this);
    hidden->setObjectName(QStringLiteral("chbIS_HIDDEN_OPERATION"));
    hidden->Label().SetCaption(QStringLiteral("Скрытая операция"));
    hidden->setMinimumHeight(24);
    auto *account = new TkvtCheckBox(smpHB_ADDWORKS, this);
    account->setObjectName(QStringLiteral("chbIS_ACCOUNT_OPERATION"));
    account->Label().SetCaption(QStringLiteral("Учетная операция"));
    account->setMinimumHeight(24);
    AddDefs(smpHB_ADDWORKS,
            {{NewEdit(smpHB_ADDWORKS, this, QStringLiteral("edtADDW_NAME"), QStringLiteral("Наименование:")), "NAME"},
             {NewEdit(smpHB_ADDWORKS, this, QStringLiteral("edtADDW_NAME_MU"),
                      QStringLiteral("Наименование μ (мин. ед. изм. работы):")),
              "NAME_MU"},
             {cbbALG_ID, "ALG_ID"},
             {method, "CALC_METHOD_ID"},
             {performer, "PERFORMER_ID_DEF"},
             {NewEdit(smpHB_ADDWORKS, this, QStringLiteral("edtADDW_COMMENT"), QStringLiteral("Примечание:")), "COMMENT"},
             {NewEdit(smpHB_ADDWORKS, this, QStringLiteral("edtADDW_MIN_SUM"), QStringLiteral("Минимальная сумма:")), "MIN_SUM"},
             {hidden, "IS_HIDDEN_OPERATION"},
             {account, "IS_ACCOUNT_OPERATION"}});

    smpHB_ADDWORKS_PRICE = NewPanel(works, this, QStringLiteral("smpHB_ADDWORKS_PRICE"));
    // The five edits kept as members are the ones that EnableRefEdits turns on and off by
    // algorithm. The price and margin edits are created inside the list below, and that method
    // does not touch them.
    edtADDW_LISTING = NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_LISTING"),
                              QStringLiteral("Листаж \\ Метраж \\ Периметр \\ Площадь:"));
    edtADDW_FIXED_COST = NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_FIXED_COST"), QStringLiteral("Фикс. сумма:"));
    edtADDW_QUANTITY_ITEMS = NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_QUANTITY_ITEMS"), QStringLiteral("Тираж:"));
    edtADDW_ARBITRARY_NUMBER =
        NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_ARBITRARY_NUMBER"), QStringLiteral("Пр. кол-во:"));
    edtADDW_PERCENT = NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_PERCENT"), QStringLiteral("Процент:"));
    AddDefs(smpHB_ADDWORKS_PRICE,
            {{edtADDW_LISTING, "LISTING"},
             {edtADDW_FIXED_COST, "FIXED_COST"},
             {NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_FIRST_PRICE"), QStringLiteral("Цена (С):")), "FIRST_PRICE"},
             {NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_RETAIL_MARGIN"), QStringLiteral("Наценка (%):")),
              "RETAIL_MARGIN"},
             {NewEdit(smpHB_ADDWORKS_PRICE, this, QStringLiteral("edtADDW_RET_PRICE"), QStringLiteral("Цена (Р):")), "RET_PRICE"},
             {edtADDW_QUANTITY_ITEMS, "QUANTITY_ITEMS"},
             {edtADDW_ARBITRARY_NUMBER, "ARBITRARY_NUMBER"},
             {edtADDW_PERCENT, "PERCENT"}});
    static_cast<QVBoxLayout *>(works->layout())->addStretch(1);

    // The formula over the price grid.
    QWidget *center = FPages[size_t(pgAddWorks - 1)].Center;
    paALGORITHM = new Html::THtmlPanel(center);
    paALGORITHM->setObjectName(QStringLiteral("paALGORITHM"));
    paALGORITHM->setFrameShape(QFrame::NoFrame);
    paALGORITHM->setMinimumHeight(160);
    paALGORITHM->SetStyleSheet(QString::fromUtf8(kAlgorithmCss));
    // Shows exactly one of the two blocks: true as the first argument brings up the hint, false or
    // no argument the formula. Both ids must exist in the HTML that ShowAlgorithm writes.
    paALGORITHM->RegisterFunction(QStringLiteral("set_def_view"), [](const Html::THtmlCall &ACall) {
        const bool blank = !ACall.Args.isEmpty() && ACall.Args.first().toBool();
        HtSetCSS(&ACall.Panel, QStringLiteral("blank_doc"), blank ? kDisplayBlock : kDisplayNone);
        HtSetCSS(&ACall.Panel, QStringLiteral("full_doc"), blank ? kDisplayNone : kDisplayBlock);
        ACall.Panel.Refresh();
        return QVariant();
    });
    static_cast<QVBoxLayout *>(center->layout())->insertWidget(0, paALGORITHM);
    // Has to come after the registration above, as ShowAlgorithm runs set_def_view by name; with
    // null it starts the panel on the hint.
    ShowAlgorithm(nullptr);

    // The template and its component.
    QWidget *templates = EditorOf(FPages[size_t(pgTemplates - 1)].Right, QStringLiteral("smpTEMPLATES"));
    smpHB_TEMPLATES = NewPanel(templates, this, QStringLiteral("smpHB_TEMPLATES"));
    TkvtLookupComboBox *vat = NewLookup(smpHB_TEMPLATES, this, QStringLiteral("cbbVAT"), QStringLiteral("НДС (значение в чеках):"));
    AddDefs(smpHB_TEMPLATES,
            {{NewEdit(smpHB_TEMPLATES, this, QStringLiteral("edtTEMPL_NAME"), QStringLiteral("Наименование:")), "NAME"},
             {NewEdit(smpHB_TEMPLATES, this, QStringLiteral("edtTEMPL_PRINT_NAME"), QStringLiteral("Наименование в документе:")),
              "PRINT_NAME"},
             {vat, "VAT"},
             {NewEdit(smpHB_TEMPLATES, this, QStringLiteral("edtTEMPL_VENDOR_CODE"), QStringLiteral("Артикул:")), "VENDOR_CODE"},
             {NewEdit(smpHB_TEMPLATES, this, QStringLiteral("edtTEMPL_INTERNAL_CODE"), QStringLiteral("Артикул EAN13:")),
              "INTERNAL_CODE"},
             {NewEdit(smpHB_TEMPLATES, this, QStringLiteral("edtTEMPL_COMMENT"), QStringLiteral("Примечание:")), "COMMENT"}});
    smpHB_PROD_COMP = NewPanel(templates, this, QStringLiteral("smpHB_PROD_COMP"));
    TkvtEdit *componentName =
        NewEdit(smpHB_PROD_COMP, this, QStringLiteral("edtCOMP_NAME"), QStringLiteral("Наименование компонента:"));
    cbbWORK_TYPE_ID = NewLookup(smpHB_PROD_COMP, this, QStringLiteral("cbbWORK_TYPE_ID"), QStringLiteral("Направление\\технология:"));
    cbbDEVICE_ID = NewLookup(smpHB_PROD_COMP, this, QStringLiteral("cbbDEVICE_ID"), QStringLiteral("Устройство компонента:"));
    // The navigator binds these itself: the panel only places them.
    AddDefs(smpHB_PROD_COMP, {{componentName, ""}, {cbbWORK_TYPE_ID, ""}, {cbbDEVICE_ID, ""}});
    static_cast<QVBoxLayout *>(templates->layout())->addStretch(1);

    if (DMM) {
        cbbALG_ID->SetupLookup(DMM->kvtHB_ST_ALGORITHMS, fNAME, fID, fNAME, TSortDirection::asdAscending);
        method->SetupLookup(DMM->kvtCALC_METHODS, fNAME, fID, fID, TSortDirection::asdAscending, QStringLiteral("ID < 3"));
        // The filter leaves users with ROLE_ID 2 to 5 who are not marked deleted; 1 and 6 already
        // fall outside.
        performer->SetupLookup(DMM->kvtHB_USERS, fNAME, fID, fNAME, TSortDirection::asdAscending,
                               QStringLiteral("ROLE_ID > 1 AND ROLE_ID < 6 AND DELETED = FALSE"));
        vat->SetupLookup(DMM->kvtVAT_VALUES, fNAME, fID, QStringLiteral("FID"), TSortDirection::asdAscending);
        cbbWORK_TYPE_ID->SetupLookup(DMM->kvtHB_ST_WORK_TYPES, fNAME, fID, fNAME, TSortDirection::asdAscending);
        cbbDEVICE_ID->SetupLookup(DMM->kvtHB_DEVICES, fNAME, fID, fNAME, TSortDirection::asdAscending,
                                  QStringLiteral("DELETED = FALSE"));
    }
    dnavHB_PROD_COMP->AddBinding(componentName, fNAME);
    dnavHB_PROD_COMP->AddBinding(cbbWORK_TYPE_ID, QStringLiteral("WORK_TYPE_ID"));
    dnavHB_PROD_COMP->AddBinding(cbbDEVICE_ID, QStringLiteral("DEVICE_ID"));
    cbbALG_ID->OnCloseUp = [this](QObject *) { cbbALG_IDCloseUp(); };
    cbbWORK_TYPE_ID->OnCloseUp = [this](QObject *) { cbbWORK_TYPE_IDCloseUp(); };
    cbbDEVICE_ID->OnCloseUp = [this](QObject *) { cbbDEVICE_IDCloseUp(); };
    // Nothing is focused yet, so both cards start with their editors hidden. This call and the
    // next reach into the panels made above and cannot be moved ahead of them.
    ShowWorkEditors(false);
    vtaHB_PRODUCTIONFocusChanged(nullptr, nullptr);

    // Incremental search over the names, between the type selector and the tree.
    for (const auto &[page, tree, edit, name] :
         {std::tuple{pgAddWorks, FvtaHB_ADDWORKS, &edtADDW_Search, "edtADDW_Search"},
          std::tuple{pgTemplates, FvtaHB_PRODUCTION, &edtTEMPL_Search, "edtTEMPL_Search"}}) {
        QWidget *left = FPages[size_t(page - 1)].Left;
        auto *search = new TkvtEdit(left, this);
        search->setObjectName(QLatin1String(name));
        search->setMinimumHeight(30);
        search->Label().SetCaption(QStringLiteral("Поиск ..."));
        search->Label().SetPosition(TkvtLabelPosition::lpInside);
        static_cast<QVBoxLayout *>(left->layout())->insertWidget(1, search);
        tree->SetSearchFields(fNAME);
        tree->SetSearchEdit(search);
        *edit = search;
    }
}

// Run after BuildHierarchyCards, which creates the three panels handed over here. Each tree
// adapter is joined with the panel that edits its records; the price grid also gets two handlers,
// one for posted fields and one for cell texts.
void TFrSERVICE::AttachHierarchyHandlers()
{
    FvtaHB_ADDWORKS->SetSmartPanel(smpHB_ADDWORKS);
    FvtaHB_ADDWORKS_PRICE->SetSmartPanel(smpHB_ADDWORKS_PRICE);
    FvtaHB_PRODUCTION->SetSmartPanel(smpHB_TEMPLATES);
    FvtaHB_ADDWORKS_PRICE->OnFieldPost = [this](QObject *ASender, TkvtDataRecord *ARecord, const QString &AFieldName,
                                                const TFieldValue &AOldValue, const TFieldValue &ANewValue) {
        DoPriceFieldPost(ASender, ARecord, AFieldName, AOldValue, ANewValue);
    };
    FvtaHB_ADDWORKS_PRICE->OnGetCellText = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int AColumn,
                                                  QString &AText, bool &AHandled) {
        vtaHB_ADDWORKS_PRICEGetCellText(ARecord, AColumn, AText, AHandled);
    };
}

// ---------------------------------------------------------------------------------------------
// The works

QString TFrSERVICE::RefFieldOfColumn(int ARefColumnID)
{
    // Ids 1 to 3 share the LISTING column. From 4 on the id less 3 is the index: 4 gives 1
    // (ARBITRARY_NUMBER), 6 gives 3 (PERCENT), 7 gives 4 (FIXED_COST). Changing the order of
    // kRefFields shifts this mapping.
    if (ARefColumnID >= 1 && ARefColumnID <= 3)
        return QLatin1String(kRefFields[0]);
    if (ARefColumnID >= 4 && ARefColumnID <= 7)
        return QLatin1String(kRefFields[ARefColumnID - 3]);
    // Zero and unknown ids yield an empty name, which the callers read as no reference column.
    return QString();
}

// The focused node comes first, and the first selected one stands in when nothing has focus. The
// result is null without a tree, without such a node, or when the node is not a work.
TkvtDataRecord *TFrSERVICE::CurrentWork() const
{
    TreeGrid::TVirtualTreeGrid *tree = FvtaHB_ADDWORKS->Tree();
    TreeGrid::TTreeNode *node = tree ? tree->FocusedNode() : nullptr;
    if (!node && tree)
        node = tree->GetFirstSelected();
    return WorkOfNode(node);
}

// Works are the top-level nodes: a node that has a parent record is turned down, and so is a null
// node, before the adapter is asked for anything.
TkvtDataRecord *TFrSERVICE::WorkOfNode(TreeGrid::TTreeNode *ANode) const
{
    if (!ANode || FvtaHB_ADDWORKS->GetParentRecordFromNode(ANode))
        return nullptr;
    return FvtaHB_ADDWORKS->GetRecordFromNode(ANode);
}

namespace {

// Joins the work to its algorithm through ALG_ID. Null covers a missing work, data module or list,
// and the callers then go on with REF_COLUMN_ID 0 and an empty formula.
const TkvtDataRecord *AlgorithmOf(const TkvtDataRecord *AWork)
{
    if (!AWork || !DMM || !DMM->kvtHB_ST_ALGORITHMS)
        return nullptr;
    return DMM->kvtHB_ST_ALGORITHMS->FindByField(fID, AWork->GetField(kALG_ID));
}

} // namespace

// One switch for what makes sense only with a work in focus: both editor panels, the price grid
// and the two toolbar buttons for price rows. A missing grid or toolbar is passed over.
void TFrSERVICE::ShowWorkEditors(bool AShown)
{
    smpHB_ADDWORKS->setVisible(AShown);
    smpHB_ADDWORKS_PRICE->setVisible(AShown);
    if (FvtaHB_ADDWORKS_PRICE->Tree())
        FvtaHB_ADDWORKS_PRICE->Tree()->setVisible(AShown);
    if (auto *tools = crdHB_ADDWORKS->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_crdHB_ADDWORKS"))) {
        for (const char *id : {"hteADD_PRICE_RECORD", "hteDELETE_PRICE_RECORD"})
            HtSetCSS(tools, QLatin1String(id), AShown ? QStringLiteral("display:inline-block") : kDisplayNone);
        tools->Refresh();
    }
}

// Rewrites the panel's HTML with both blocks in it, then lets set_def_view choose one. Null brings
// the hint. A work without an algorithm, or with a null HTML field, still gets the titled formula
// block, only empty.
void TFrSERVICE::ShowAlgorithm(const TkvtDataRecord *AWork)
{
    const TkvtDataRecord *algorithm = AlgorithmOf(AWork);
    const QString formula = algorithm && !algorithm->GetField(QStringLiteral("HTML")).IsNull()
                                ? algorithm->GetStr(QStringLiteral("HTML"))
                                : QString();
    paALGORITHM->SetHtml(QStringLiteral("<div class=\"blank_doc\" id=\"blank_doc\" style=\"display:none\">"
                                        "Выберите работу<br> \r\nили создайте новую...</div>"
                                        "<div class=\"full_doc\" id=\"full_doc\" style=\"display:block\">"
                                        "<div class=\"title\">Формула в расчете заказа</div>%1</div>")
                             .arg(formula));
    QVariant ignored;
    // The negated pointer is the blank flag: true with no work. The call must follow SetHtml, as
    // the ids it styles belong to the HTML just set.
    HtRunFunction(paALGORITHM, QStringLiteral("set_def_view"), {!AWork}, ignored);
    if (AWork && FvtaHB_ADDWORKS_PRICE->Tree())
        FvtaHB_ADDWORKS_PRICE->Tree()->setVisible(true);
}

// Of the five reference edits at most one stays enabled, the one whose column the algorithm uses.
// REF_COLUMN_ID 5 gives QUANTITY_ITEMS, so only edtADDW_QUANTITY_ITEMS is on; 0 turns off the
// five.
void TFrSERVICE::EnableRefEdits(int ARefColumnID)
{
    // Paired with kRefFields by index, so both arrays must keep the same order and length.
    TkvtEdit *const edits[] = {edtADDW_LISTING, edtADDW_ARBITRARY_NUMBER, edtADDW_QUANTITY_ITEMS, edtADDW_PERCENT,
                               edtADDW_FIXED_COST};
    const QString field = RefFieldOfColumn(ARefColumnID);
    for (size_t i = 0; i < std::size(edits); ++i)
        edits[i]->setEnabled(!field.isEmpty() && field == QLatin1String(kRefFields[i]));
}

// Only the node is used, since it tells a work from a node below one. Focus drives the whole card:
// editors and formula first, then the price rows of the work, then the edits its algorithm allows.
void TFrSERVICE::vtaHB_ADDWORKSFocusChanged(TkvtDataRecord *, TreeGrid::TTreeNode *ANode)
{
    TkvtDataRecord *work = WorkOfNode(ANode);
    if (!work) {
        ShowWorkEditors(false);
        // Here -1 serves as the id of no work, so the rows of the work shown before leave the
        // grid.
        FvtaHB_ADDWORKS_PRICE->SetBaseFilter(QStringLiteral("PARENT_ID = -1"));
        FvtaHB_ADDWORKS_PRICE->RefreshFromList();
        ShowAlgorithm(nullptr);
        return;
    }
    ShowWorkEditors(true);
    ShowAlgorithm(work);
    const TkvtDataRecord *algorithm = AlgorithmOf(work);
    FvtaHB_ADDWORKS_PRICE->SetBaseFilter(QStringLiteral("PARENT_ID = %1").arg(work->GetInt64(fID)));
    // The refresh brings in the rows of the new filter. Selecting comes after it, so that the
    // first row picked belongs to this work and not to the former one.
    FvtaHB_ADDWORKS_PRICE->RefreshFromList();
    FvtaHB_ADDWORKS_PRICE->SelectFirstDataRecord();
    EnableRefEdits(algorithm ? algorithm->GetInt(QStringLiteral("REF_COLUMN_ID")) : 0);
}

// Repeats for a newly picked algorithm what a focus change does, except for the price rows, which
// stay the same. It reads ALG_ID from the work's record and not from the box, so the choice has to
// be in the record by now.
void TFrSERVICE::cbbALG_IDCloseUp()
{
    TkvtDataRecord *work = CurrentWork();
    if (!work)
        return;
    ShowAlgorithm(work);
    const TkvtDataRecord *algorithm = AlgorithmOf(work);
    EnableRefEdits(algorithm ? algorithm->GetInt(QStringLiteral("REF_COLUMN_ID")) : 0);
    // Which cells are blank depends on the algorithm, though no price row has changed here;
    // without a repaint the grid could keep its old look.
    FvtaHB_ADDWORKS_PRICE->Tree()->update();
    FvtaHB_ADDWORKS_PRICE->Tree()->viewport()->update();
}

// Blanks cells that the work's algorithm does not use; the stored values stay. Where nothing is to
// be hidden, AText and AHandled are left alone, so the grid's own text stands.
void TFrSERVICE::vtaHB_ADDWORKS_PRICEGetCellText(TkvtDataRecord *, int AColumn, QString &AText, bool &AHandled)
{
    const std::vector<TDataListVTreeColumn *> columns = FvtaHB_ADDWORKS_PRICE->GetColumnsArray();
    if (AColumn < 0 || size_t(AColumn) >= columns.size())
        return;
    const QString field = columns[size_t(AColumn)]->FieldName().toUpper();
    const TkvtDataRecord *work = CurrentWork();
    const int algorithm = work ? work->GetInt(kALG_ID) : 0;
    const TkvtDataRecord *algorithmRow = AlgorithmOf(work);
    // With REF_COLUMN_ID 6 the reference is PERCENT: that column shows, and LISTING,
    // ARBITRARY_NUMBER, QUANTITY_ITEMS and FIXED_COST go blank. Without an algorithm the name is
    // empty and the five are blank.
    const QString reference = RefFieldOfColumn(algorithmRow ? algorithmRow->GetInt(QStringLiteral("REF_COLUMN_ID")) : 0);
    bool blank = false;
    // Algorithm 1 blanks FIRST_PRICE but not RET_PRICE, 5 blanks both, and 22 blanks RETAIL_MARGIN
    // as well. The field name was put in upper case above, as these comparisons are case
    // sensitive.
    if (std::find_if(std::begin(kRefFields), std::end(kRefFields), [&](const char *AField) { return field == QLatin1String(AField); }) !=
        std::end(kRefFields))
        blank = field != reference;
    else if (field == u"FIRST_PRICE")
        blank = IsAlgorithmWithoutCost(algorithm);
    else if (field == u"RET_PRICE")
        blank = algorithm == 5 || algorithm == 6 || algorithm == 16 || algorithm == 22 || algorithm == 23;
    else if (field == u"RETAIL_MARGIN")
        blank = algorithm == 22 || algorithm == 23;
    if (blank) {
        AText.clear();
        AHandled = true;
    }
}

// ---------------------------------------------------------------------------------------------
// The templates

void TFrSERVICE::vtaHB_PRODUCTIONFocusChanged(TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ANode)
{
    // An item is a top-level node with a record. Anything else, including the two nulls passed by
    // BuildHierarchyCards, hides the panels and the component buttons.
    const bool item = ARecord && ANode && !FvtaHB_PRODUCTION->GetParentRecordFromNode(ANode);
    smpHB_TEMPLATES->setVisible(item);
    smpHB_PROD_COMP->setVisible(item);
    if (auto *tools = FPages[size_t(pgTemplates - 1)].Right->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_crdHB_TEMPLATES"))) {
        for (const char *id : {"hteADD_NEW_COMP", "hteDELETE_COMP"})
            HtSetCSS(tools, QLatin1String(id), item ? QStringLiteral("display:inline-block") : kDisplayNone);
        tools->Refresh();
    }
    if (!FFTemplateEngine)
        return;
    if (item) {
        // A component id of the template shown before must not survive, or cbbDEVICE_IDCloseUp
        // would later rebuild this template with it.
        FCurCompID = 0;
        FFTemplateEngine->BuildTemplate(ARecord, 0);
    } else {
        paITEM_PARAMS->SetHtml(QStringLiteral("<div class=\"blank_doc\" id=\"blank_doc\" style=\"display: block\">"
                                              "Выберите шаблон<br/>или создайте новый...</div>"));
    }
}

// Narrows the device list to the types named in the component's DEVICE_TYPES_IDS and then sets the
// component's device again. Both are read from the navigator's current record, so without one the
// user gets a message and nothing changes.
void TFrSERVICE::cbbWORK_TYPE_IDCloseUp()
{
    TkvtDataRecord *component = dnavHB_PROD_COMP->CurrentRecord();
    if (!component) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Компонент отсутствует!"), TkvtToastType::ttError);
        return;
    }
    // The stored list goes into the filter as integers only; anything else offers no device.
    const QString filter =
        DeviceTypes::DevicesFilter(DeviceTypes::ParseDeviceTypeIDs(component->GetStr(QStringLiteral("DEVICE_TYPES_IDS"))));
    if (DMM)
        cbbDEVICE_ID->SetupLookup(DMM->kvtHB_DEVICES, fNAME, fID, fNAME, TSortDirection::asdAscending,
                                  filter + QStringLiteral(" AND DELETED = FALSE"));
    // The list has just been replaced, so the device goes in afresh. A DEVICE_ID of 0 or below
    // means none and empties the box.
    if (component->GetInt64(QStringLiteral("DEVICE_ID")) <= 0)
        cbbDEVICE_ID->Clear();
    else
        cbbDEVICE_ID->SetKeyValue(component->GetField(QStringLiteral("DEVICE_ID")));
}

// Rebuilds the selected template after a device was picked, passing FCurCompID on where a focus
// change passes 0. A selected node below the top level is no template and rebuilds nothing.
void TFrSERVICE::cbbDEVICE_IDCloseUp()
{
    if (!dnavHB_PROD_COMP->CurrentRecord()) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Компонент отсутствует!"), TkvtToastType::ttError);
        return;
    }
    TreeGrid::TVirtualTreeGrid *tree = FvtaHB_PRODUCTION->Tree();
    TreeGrid::TTreeNode *node = tree ? tree->GetFirstSelected() : nullptr;
    TkvtDataRecord *templ = node && !FvtaHB_PRODUCTION->GetParentRecordFromNode(node) ? FvtaHB_PRODUCTION->GetRecordFromNode(node) : nullptr;
    if (templ && FFTemplateEngine)
        FFTemplateEngine->BuildTemplate(templ, FCurCompID);
}
