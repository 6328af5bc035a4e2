// The two hierarchies of the service section: the reference edit and columns a work's algorithm
// leaves open, the work card and formula on a work and on a folder, new works and price rows in
// the right folder, the component's device list from its work type, and one hierarchy batch
// that saves a new work with its price row on the real data server.

#include "ServiceTestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

const QString kID = QStringLiteral("ID");

// The click goes to the viewport at the centre of the element's rectangle, read after a refresh so
// that the layout is current. An element with an empty rectangle fails the assertion, but that
// returns only from this helper: the calling test goes on, and its next failures may be mere
// consequences of the missed click.
void ClickElement(Html::THtmlPanel *APanel, const QString &AId)
{
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
}

// Copies the messages of the toasts now held by the shared engine. Equal messages stay as separate
// entries, so a test can count how often one was shown.
QStringList Toasts()
{
    QStringList texts;
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        texts << toast->Message();
    return texts;
}

// Looks the panel up by its object name, "paTOOLS_" followed by the card's name, so renaming
// either in the frame breaks the lookup. The result is nullptr when the frame has no such child.
Html::THtmlPanel *Tools(TFrSERVICE *AFrame, const char *ACard)
{
    return AFrame->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_") + QLatin1String(ACard));
}

// The cells of the first row of a grid, column by column.
QStringList FirstRowTexts(TkvtVTAdapter *AGrid)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    TreeGrid::TTreeNode *node = tree->GetFirstChild(nullptr);
    QStringList texts;
    // A grid without rows gives an empty list, not a list of empty cells, so a check of the list's
    // size tells the two apart.
    if (!node)
        return texts;
    for (int column = 0; column < AGrid->ColumnCount(); ++column) {
        QString text;
        // The cell text is taken straight from the grid's text handler, so nothing has to be
        // painted first. The string is new for each column: a cell the handler leaves alone reads
        // as empty instead of repeating its neighbour.
        tree->OnGetText(node, column, text);
        texts << text;
    }
    return texts;
}

// The frame over a small shop: two pre-press folders, works of eight algorithms in the second
// one, each with a price row, and a template folder with one template.
class ServiceHierarchies : public ::testing::Test {
protected:
    // The order matters: the globals and the lists are set up first, then the frame is built over
    // them, and it gets a size and is shown before FrSHOW. The tests click at real coordinates and
    // ask for visibility, and both need a frame on show.
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        DMM = &Module;
        Module.USER_ROLE_ID = 0;
        using ModelTest::AddRow;
        // Folder 1 gets no works, so a work that turns up under it can only have been put there by
        // the code under test.
        AddRow(Module.kvtHB_ADDWORKS_FOLDERS, {{"ID", 1}, {"NAME", "Дизайн"}, {"TYPE_ID", 1}, {"DELETED", false}});
        AddRow(Module.kvtHB_ADDWORKS_FOLDERS, {{"ID", 2}, {"NAME", "Сканирование"}, {"TYPE_ID", 1}, {"DELETED", false}});
        // Algorithm id, its reference column.
        for (const auto &[algorithm, reference] : {std::pair{2, 0}, {3, 2}, {4, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 9}, {22, 0}, {1, 7}}) {
            // Ids are derived from the algorithm: algorithm 3 has reference column 2, work 203 and
            // price row 503. The paragraph with the id "formula" is what the tests look for in the
            // algorithm panel.
            AddRow(Module.kvtHB_ST_ALGORITHMS, {{"ID", algorithm},
                                                {"NAME", TFieldValue(QStringLiteral("Алгоритм %1").arg(algorithm))},
                                                {"REF_COLUMN_ID", reference},
                                                {"HTML", TFieldValue(QStringLiteral("<p id=\"formula\">формула %1</p>").arg(algorithm))}});
            AddRow(Module.kvtHB_ADDWORKS, {{"ID", 200 + algorithm},
                                           {"PARENT_ID", 2},
                                           {"NAME", TFieldValue(QStringLiteral("Работа %1").arg(algorithm))},
                                           {"ALG_ID", algorithm},
                                           {"DELETED", false}});
            // Each value from 1 to 8 belongs to one field, so the text in a grid cell tells which
            // field it came from: 4 is the percent, 8 the retail price.
            AddRow(Module.kvtHB_ADDWORKS_PRICE, {{"ID", 500 + algorithm}, {"PARENT_ID", 200 + algorithm}, {"LISTING", 1}, {"ARBITRARY_NUMBER", 2},
                                                 {"QUANTITY_ITEMS", 3}, {"PERCENT", 4}, {"FIXED_COST", 5}, {"FIRST_PRICE", 6},
                                                 {"RETAIL_MARGIN", 7}, {"RET_PRICE", 8}, {"DELETED", false}});
        }
        AddRow(Module.kvtHB_PRODUCTION_FO, {{"ID", 1}, {"NAME", "Визитки"}, {"TYPE_ID", 1}, {"DELETED", false}});
        AddRow(Module.kvtHB_PRODUCTION, {{"ID", 10}, {"PARENT_ID", 1}, {"NAME", "Визитка"}, {"DELETED", false}});
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->FrSHOW();
    }
    void TearDown() override
    {
        // The frame goes first, while the module and the globals it was built over are still in
        // place. Only then are the pointer to the module and the shared state put back for the
        // next test.
        Frame.reset();
        DMM = nullptr;
        gShell = TShellServices();
        gPrimary = TgPrimary();
        delete &TkvtManager::Default();
        TFormHelper::ReleaseInstance();
    }

    // Declared before the frame, so it is destroyed after it: members go in reverse order, and the
    // frame works on this module's lists.
    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
};

// Selects one work after another on the same frame, so an edit or a column left over from the
// previous algorithm fails the next case as surely as a missing one.
TEST_F(ServiceHierarchies, AlgorithmsReferenceColumnEnablesOnlyItsEditAndShowsOnlyItsColumn)
{
    struct TCase {
        int Algorithm;
        const char *Edit; // the one reference edit enabled; nullptr: none
        int Column;       // the one reference column shown; -1: none
    };
    // The number in each remark is the algorithm's reference column from SetUp. Algorithm 3 has 2,
    // which falls in the range 1 to 3 and so means the listing; algorithm 10 has 9, past the last
    // known column, and so gets no reference edit at all.
    const TCase cases[] = {
        {2, nullptr, -1},                       // 0: none
        {3, "edtADDW_LISTING", 0},              // 1 to 3: the listing
        {4, "edtADDW_ARBITRARY_NUMBER", 1},     // 4
        {7, "edtADDW_QUANTITY_ITEMS", 2},       // 5
        {8, "edtADDW_PERCENT", 3},              // 6
        {9, "edtADDW_FIXED_COST", 4},           // 7
        {10, nullptr, -1},                      // above 7: none
    };
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    TkvtVTAdapter *tree = Frame->vtaHB_ADDWORKS();
    TkvtEdit *const edits[] = {Frame->edtADDW_LISTING, Frame->edtADDW_ARBITRARY_NUMBER, Frame->edtADDW_QUANTITY_ITEMS,
                               Frame->edtADDW_PERCENT, Frame->edtADDW_FIXED_COST};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Algorithm);
        tree->SelectByID(200 + c.Algorithm);
        ASSERT_EQ(Frame->CurrentWork()->GetInt64(kID), 200 + c.Algorithm);
        // With a null edit name the condition stops at its left side, so the comparison is not
        // reached and the edits are all expected to be disabled.
        for (TkvtEdit *edit : edits)
            EXPECT_EQ(edit->isEnabled(), c.Edit && edit->objectName() == QLatin1String(c.Edit)) << edit->objectName().toStdString();
        EXPECT_TRUE(Frame->findChild<TkvtEdit *>(QStringLiteral("edtADDW_FIRST_PRICE"))->isEnabled());
        const QStringList texts = FirstRowTexts(Frame->vtaHB_ADDWORKS_PRICE());
        // Five reference columns come first and three price columns after them. The index checks
        // below rely on this count, hence the assertion before them.
        ASSERT_EQ(texts.size(), 8);
        // Exactly the expected column may hold text. For algorithm 7 that is column 2 with the
        // quantity, while columns 0, 1, 3 and 4 must be blank; with -1 every one of the five
        // differs from it and must be blank.
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(texts[column].isEmpty(), column != c.Column) << column;
        EXPECT_EQ(texts.mid(5), (QStringList{QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}));
    }
    // The prices an algorithm has no use for are blank.
    tree->SelectByID(222);
    // Work 222 has algorithm 22, which shows none of the three prices although its row holds 6, 7
    // and 8: the blanks come from the algorithm, not from missing data.
    EXPECT_EQ(FirstRowTexts(Frame->vtaHB_ADDWORKS_PRICE()).mid(5), (QStringList{QString(), QString(), QString()}));
    tree->SelectByID(201);
    // Algorithm 1 blanks the first price alone and keeps the margin and the retail price.
    EXPECT_EQ(FirstRowTexts(Frame->vtaHB_ADDWORKS_PRICE()).mid(5), (QStringList{QString(), QStringLiteral("7"), QStringLiteral("8")}));
    // The algorithm chosen anew: its column and edit at once.
    TkvtDataRecord *work = Frame->CurrentWork();
    // Work 201 is still selected, and its algorithm 1 refers to the fixed cost through column 7.
    // Algorithm 8 refers to the percent through column 6, so one edit has to go off as the other
    // comes on. Setting the field does not close the combo box, so the handler is called by hand.
    work->SetField(QStringLiteral("ALG_ID"), TFieldValue(8));
    Frame->cbbALG_IDCloseUp();
    EXPECT_TRUE(Frame->edtADDW_PERCENT->isEnabled());
    EXPECT_FALSE(Frame->edtADDW_FIXED_COST->isEnabled());
    EXPECT_TRUE(Frame->paALGORITHM->ElementById(QStringLiteral("formula")).IsShown());
}

// The folder is selected first and a work after it, so the test sees the editors hidden and then
// brought back on the same frame.
TEST_F(ServiceHierarchies, AFolderHidesTheWorkEditorsAndAWorkShowsItsFormula)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    TkvtVTAdapter *tree = Frame->vtaHB_ADDWORKS();
    Html::THtmlPanel *tools = Tools(Frame.get(), "crdHB_ADDWORKS");
    ASSERT_NE(tools, nullptr);
    // Selects the folder's own row, not a work in it. There is then no current work, but the
    // folder is remembered in FLastFolderID.
    tree->SelectParentByID(2);
    EXPECT_EQ(Frame->CurrentWork(), nullptr);
    EXPECT_EQ(Frame->FLastFolderID, 2);
    // Qt reports a widget as visible only when its ancestors are visible too, so these checks, and
    // above all the positive ones further down, depend on the frame being shown in SetUp.
    EXPECT_FALSE(Frame->smpHB_ADDWORKS->isVisible());
    EXPECT_FALSE(Frame->smpHB_ADDWORKS_PRICE->isVisible());
    EXPECT_FALSE(Frame->vtaHB_ADDWORKS_PRICE()->Tree()->isVisible());
    EXPECT_FALSE(tools->ElementById(QStringLiteral("hteADD_PRICE_RECORD")).IsShown());
    EXPECT_TRUE(tools->ElementById(QStringLiteral("hteADD_NEW_RECORD")).IsShown());
    EXPECT_TRUE(Frame->paALGORITHM->ElementById(QStringLiteral("blank_doc")).IsShown());
    EXPECT_FALSE(Frame->paALGORITHM->ElementById(QStringLiteral("full_doc")).IsShown());

    tree->SelectByID(208);
    EXPECT_TRUE(Frame->smpHB_ADDWORKS->isVisible());
    EXPECT_TRUE(Frame->vtaHB_ADDWORKS_PRICE()->Tree()->isVisible());
    EXPECT_TRUE(tools->ElementById(QStringLiteral("hteADD_PRICE_RECORD")).IsShown());
    EXPECT_FALSE(Frame->paALGORITHM->ElementById(QStringLiteral("blank_doc")).IsShown());
    EXPECT_TRUE(Frame->paALGORITHM->ElementById(QStringLiteral("formula")).IsShown());
    // The card shows the work.
    EXPECT_EQ(Frame->smpHB_ADDWORKS->findChild<TkvtEdit *>(QStringLiteral("edtADDW_NAME"))->Text(), u"Работа 8");
    // The module holds a price row for every work, so a single row in the grid means that the list
    // was narrowed to the selected work.
    EXPECT_EQ(Frame->vtaHB_ADDWORKS_PRICE()->Tree()->RootNodeCount(), 1u);
}

// Follows the temporary ids of unsaved rows: the new work takes one, and the new price row uses it
// as its parent before the server has given out a real id.
TEST_F(ServiceHierarchies, NewWorkUnderASecondLevelRowLandsInItsFolderAndItsPriceRowUnderIt)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    // New rows get DELETED false from the server's column defaults; without a server they show
    // with the deleted rows.
    gPrimary.DelShowing = true;
    Frame->ApplyShowDeleted();
    TkvtVTAdapter *tree = Frame->vtaHB_ADDWORKS();
    // Work 203 lies in folder 2, so the selected row and the remembered folder set next disagree,
    // and the parent of the new work shows which of them was used.
    tree->SelectByID(203);
    // A folder remembered from elsewhere does not win over the selected row's.
    Frame->FLastFolderID = 1;
    // Resetting the counter makes the ids predictable. Works and price rows draw on the same one:
    // the work gets -2 and the price row added after it gets -3.
    gPrimary.NegID = 0;
    Html::THtmlPanel *tools = Tools(Frame.get(), "crdHB_ADDWORKS");
    ClickElement(tools, QStringLiteral("hteADD_NEW_RECORD"));
    TkvtDataRecord *work = Module.kvtHB_ADDWORKS->FindByField(kID, TFieldValue(-2));
    ASSERT_NE(work, nullptr) << "the counter at 0 gives -2";
    EXPECT_EQ(work->GetInt64(QStringLiteral("PARENT_ID")), 2);
    EXPECT_EQ(Frame->CurrentWork(), work);
    // The pending id is that of the new work, not of a folder, despite the name; the flag checked
    // next tells the two kinds apart.
    EXPECT_EQ(Frame->FPendingFolderID(), -2);
    EXPECT_FALSE(Frame->FPendingIsFolder());

    ClickElement(tools, QStringLiteral("hteADD_PRICE_RECORD"));
    TkvtDataRecord *price = Module.kvtHB_ADDWORKS_PRICE->FindByField(kID, TFieldValue(-3));
    ASSERT_NE(price, nullptr);
    EXPECT_EQ(price->GetInt64(QStringLiteral("PARENT_ID")), -2);
    EXPECT_EQ(Frame->vtaHB_ADDWORKS_PRICE()->CurrentRecord(), price);
    // Deleted rows are showing at this point, yet the grid holds one row: the price rows of the
    // other works stay out.
    EXPECT_EQ(Frame->vtaHB_ADDWORKS_PRICE()->Tree()->RootNodeCount(), 1u);
}

TEST_F(ServiceHierarchies, BothTreesDrawFoldersAndItemsWithTheirIconsOfThe24PixelList)
{
    // Finds the first node with exactly this name and asks the grid's image handler for its icon.
    // The result is -2 when no node has the name and -1 when the handler is absent or sets no
    // index, so a failure tells a missing row from a missing icon.
    const auto imageOf = [](TkvtVTAdapter *ATree, const QString &AName) {
        TreeGrid::TVirtualTreeGrid *grid = ATree->Tree();
        for (TreeGrid::TTreeNode *node = grid->GetFirst(); node; node = grid->GetNext(node)) {
            const TkvtDataRecord *row = ATree->GetParentRecordFromNode(node);
            // A folder node is recognised by its parent record. Where there is none, the node is
            // an item and its own record supplies the name.
            if (!row)
                row = ATree->GetRecordFromNode(node);
            if (!row || row->GetStr(QStringLiteral("NAME")) != AName)
                continue;
            bool ghosted = false;
            int index = -1;
            if (grid->Images() && grid->OnGetImageIndex)
                grid->OnGetImageIndex(node, TreeGrid::TImageKind::Normal, 0, ghosted, index);
            return index;
        }
        return -2;
    };
    struct TCase {
        const char *Page;
        TkvtVTAdapter *Tree;
        qint64 Folder;
        const char16_t *FolderName;
        const char16_t *ItemName;
    };
    const TCase cases[] = {
        {"hteADD_WORKS", Frame->vtaHB_ADDWORKS(), 2, u"Сканирование", u"Работа 2"},
        {"hteTEMPLATES", Frame->vtaHB_PRODUCTION(), 1, u"Визитки", u"Визитка"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Page);
        ClickElement(Frame->paTOP, QLatin1String(c.Page));
        EXPECT_EQ(c.Tree->Images(), Module.Resources().ImageList(QStringLiteral("svg_vil_24_24")));
        TreeGrid::TVirtualTreeGrid *grid = c.Tree->Tree();
        c.Tree->SelectParentByID(c.Folder);
        TreeGrid::TTreeNode *folder = grid->GetFirstSelected();
        ASSERT_NE(folder, nullptr);
        // The same index is expected closed and open, so the folder icon must not depend on the
        // state. The loop ends with the folder expanded, and the item inside it is looked up after
        // that.
        for (const bool expanded : {false, true}) {
            grid->SetExpanded(folder, expanded);
            EXPECT_EQ(imageOf(c.Tree, QString::fromUtf16(c.FolderName)), 38) << (expanded ? "open" : "closed");
        }
        EXPECT_EQ(imageOf(c.Tree, QString::fromUtf16(c.ItemName)), 31);
    }
}

// Covers two ways to name the current folder: as the selected row, where an unsaved folder may be
// renamed, and as the remembered id alone, where it may not.
TEST_F(ServiceHierarchies, UnsavedFolderIsRenamedWhileSelectedButNotThroughTheRememberedOne)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
    ClickElement(Frame->paTEMPLTYPE_SELECTOR, QStringLiteral("hteTEMPL_FIRM"));
    ClickElement(Frame->paTEMPLTYPE_SELECTOR, QStringLiteral("hteTEMPL_BASE"));
    gPrimary.NegID = 0;
    ClickElement(Frame->paTEMPLTYPE_SELECTOR, QStringLiteral("hteNEW_FOLDER"));
    TkvtDataRecord *folder = Module.kvtHB_PRODUCTION_FO->FindByField(kID, TFieldValue(-2));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetInt(QStringLiteral("TYPE_ID")), 1) << "the base templates' folder";
    EXPECT_EQ(Frame->FLastFolderID, -2);
    int asked = 0;
    // Replaces the input dialog, so the test does not block. It counts the calls, hands back a
    // name with spaces at both ends and returns 1, upon which the rename goes through.
    Frame->FAskInput = [&](const QString &, const QString &, QString &AValue) {
        ++asked;
        AValue = QStringLiteral(" Календари ");
        return 1;
    };
    TkvtVTAdapter *tree = Frame->vtaHB_PRODUCTION();
    Frame->RenameFolder(tree);
    // The surrounding spaces are gone: " Календари " is stored as "Календари".
    EXPECT_EQ(folder->GetStr(QStringLiteral("NAME")), u"Календари");
    EXPECT_EQ(tree->CurrentNodeRecord(), folder);
    // Remembered only: a folder the server has not numbered yet is not offered.
    tree->Tree()->ClearSelection();
    ASSERT_EQ(Frame->FLastFolderID, -2);
    // The remembered id is still -2, but a negative id without a selection yields no folder.
    EXPECT_EQ(Frame->GetCurrentFolderRecord(tree), nullptr);
    Frame->RenameFolder(tree);
    // The second rename stopped before the dialog: the count is still 1, and the toast below is
    // the answer instead.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Toasts().contains(QStringLiteral("Папка не выбрана!")));
}

TEST_F(ServiceHierarchies, TemplateCardAndComponentToolsFollowTheSelection)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
    TkvtVTAdapter *tree = Frame->vtaHB_PRODUCTION();
    Html::THtmlPanel *tools = Tools(Frame.get(), "crdHB_TEMPLATES");
    ASSERT_NE(tools, nullptr);
    tree->SelectParentByID(1);
    EXPECT_FALSE(Frame->smpHB_TEMPLATES->isVisible());
    EXPECT_FALSE(Frame->smpHB_PROD_COMP->isVisible());
    EXPECT_FALSE(tools->ElementById(QStringLiteral("hteADD_NEW_COMP")).IsShown());
    EXPECT_TRUE(tools->ElementById(QStringLiteral("hteADD_NEW_RECORD")).IsShown());
    EXPECT_TRUE(Frame->paITEM_PARAMS->ElementById(QStringLiteral("blank_doc")).IsShown());

    tree->SelectByID(10);
    EXPECT_TRUE(Frame->smpHB_TEMPLATES->isVisible());
    EXPECT_TRUE(Frame->smpHB_PROD_COMP->isVisible());
    EXPECT_TRUE(tools->ElementById(QStringLiteral("hteADD_NEW_COMP")).IsShown());
    // The fixture adds no components, so the selected template has none and the current component
    // id is 0, even though the component card is visible.
    EXPECT_EQ(Frame->CurCompID(), 0);
    EXPECT_EQ(Frame->smpHB_TEMPLATES->findChild<TkvtEdit *>(QStringLiteral("edtTEMPL_NAME"))->Text(), u"Визитка");
}

TEST_F(ServiceHierarchies, ComponentDevicesComeFromItsWorkTypeAsIntegersOnly)
{
    using ModelTest::AddRow;
    // The parent of a device is its type, so types 1, 2 and 3 lead to devices 31, 32 and 33, one
    // each. The lists of types below can thus be read off the devices offered.
    for (const auto &[id, parent] : {std::pair{31, 1}, {32, 2}, {33, 3}})
        AddRow(Module.kvtHB_DEVICES, {{"ID", id}, {"PARENT_ID", parent}, {"NAME", TFieldValue(QStringLiteral("Устройство %1").arg(id))},
                                      {"DELETED", false}});
    ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
    // No component: said so, nothing changes.
    Frame->cbbWORK_TYPE_IDCloseUp();
    Frame->cbbDEVICE_IDCloseUp();
    // Each of the two handlers shows the message once, so the count is 2; a handler that passed
    // over the missing component in silence would leave it at 1.
    EXPECT_EQ(Toasts().count(QStringLiteral("Компонент отсутствует!")), 2) << Toasts().join(u'\n').toStdString();

    struct TCase {
        const char *Name;
        const char *Types;
        std::vector<qint64> Offered;
    };
    // "1, 3" offers devices 31 and 33. A text that is not a plain list of integers offers nothing,
    // not even the device of the type it starts with, and an empty text offers nothing either.
    const TCase cases[] = {
        {"an integer list", "1, 3", {31, 33}},
        {"one type", "2", {32}},
        {"text spliced into the filter", "1) OR (1=1", {}},
        {"no types", "", {}},
    };
    int workType = 0;
    // Work types get the ids 1 to 4 in the order of the cases, and the second loop counts the same
    // way, so the order of the table ties each case to its work type.
    for (const TCase &c : cases)
        AddRow(Module.kvtHB_ST_WORK_TYPES, {{"ID", ++workType}, {"NAME", TFieldValue(QLatin1String(c.Name))},
                                            {"DEVICE_TYPES", TFieldValue(QLatin1String(c.Types))}});
    TkvtDataRecord *component = AddRow(Module.kvtHB_PROD_COMP, {{"ID", 50}, {"PARENT_ID", 10}, {"DEVICE_ID", 0}, {"DELETED", false}});
    // Makes component 50 the current one of the navigator; without that the handler below would
    // again report a missing component.
    ASSERT_TRUE(Frame->dnavHB_PROD_COMP->Locate(50));
    workType = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The component's device types come with its work type.
        component->SetField(QStringLiteral("WORK_TYPE_ID"), TFieldValue(++workType));
        ASSERT_EQ(component->GetStr(QStringLiteral("DEVICE_TYPES_IDS")), QLatin1String(c.Types));
        // Puts a device into the combo box that the component does not have. Its DEVICE_ID is 0,
        // so the handler must clear the box, also in the first case, where 33 is among the devices
        // offered.
        Frame->cbbDEVICE_ID->SetKeyValue(TFieldValue(33));
        Frame->cbbWORK_TYPE_IDCloseUp();
        std::vector<qint64> offered;
        for (const TkvtDataRecord *device : Frame->cbbDEVICE_ID->GetFilteredLookupRecords())
            offered.push_back(device->GetInt64(kID));
        // The order of the devices is not part of the check, so they are sorted before the
        // comparison.
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.Offered);
        EXPECT_TRUE(Frame->cbbDEVICE_ID->KeyValue().IsNull()) << "a component without a device shows none";
    }
}

// The frame over the demo shop's lists on the real data server, acting for the administrator.
class ServiceHierarchySave : public ServiceTest::TServiceServerTest {
protected:
    // Keeps the main thread's work running until no save, neither hierarchy batch and no other
    // busy operation is left. A timeout fails the test but returns only from this helper, so the
    // caller's next lines still run.
    void WaitIdle()
    {
        ASSERT_TRUE(PumpMainUntil([&] {
            return !FDMA->FPolling()->SaveInProgress() && !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_ADDWORKS_FOLDERS")) &&
                   !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_PRODUCTION_FOLDERS")) && FDMA->BusyCount() == 0;
        }));
    }
};

TEST_F(ServiceHierarchySave, OneBatchSavesANewWorkWithItsPriceRowAndSelectsItByItsServerId)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    TkvtVTAdapter *tree = Frame->vtaHB_ADDWORKS();
    ASSERT_TRUE(tree->SelectFirstDataRecord());
    // The expected folder is read from whichever work comes first, so the test needs no fixed ids
    // of the demo data.
    const qint64 folder = Frame->CurrentWork()->GetInt64(QStringLiteral("PARENT_ID"));
    Html::THtmlPanel *tools = Tools(Frame.get(), "crdHB_ADDWORKS");
    ClickElement(tools, QStringLiteral("hteADD_NEW_RECORD"));
    TkvtDataRecord *work = Frame->CurrentWork();
    ASSERT_NE(work, nullptr);
    // A negative id marks a row the server has not numbered yet.
    ASSERT_LT(work->GetInt64(kID), 0);
    tree->FieldPostValue(work, QStringLiteral("NAME"), TFieldValue(QStringLiteral("Фальцовка тестовая")));
    tree->FieldPostValue(work, QStringLiteral("ALG_ID"), TFieldValue(3));
    ClickElement(tools, QStringLiteral("hteADD_PRICE_RECORD"));
    TkvtVTAdapter *prices = Frame->vtaHB_ADDWORKS_PRICE();
    TkvtDataRecord *price = prices->CurrentRecord();
    ASSERT_NE(price, nullptr);
    prices->FieldPostValue(price, QStringLiteral("FIRST_PRICE"), TFieldValue(100.0));
    prices->FieldPostValue(price, QStringLiteral("RETAIL_MARGIN"), TFieldValue(25.0));
    // Posting the margin calculates the retail price: 100 plus 25 percent is 125.
    EXPECT_DOUBLE_EQ(price->GetFloat(QStringLiteral("RET_PRICE")), 125.0);

    Frame->btnSaveClick();
    WaitIdle();
    // The current work is asked for again instead of using the earlier pointer. It must be the
    // same work, now under a positive id, which shows that the selection followed the change of
    // id.
    const TkvtDataRecord *saved = Frame->CurrentWork();
    ASSERT_NE(saved, nullptr);
    const qint64 id = saved->GetInt64(kID);
    EXPECT_GT(id, 0);
    EXPECT_EQ(saved->GetStr(QStringLiteral("NAME")), u"Фальцовка тестовая");
    EXPECT_EQ(Frame->FPendingFolderID(), 0);
    const Json::Value rows = Rows(QStringLiteral("SELECT NAME, PARENT_ID, ALG_ID FROM HB_ADDWORKS WHERE ID = %1").arg(id));
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.At(0).At(0).AsString(), u"Фальцовка тестовая");
    EXPECT_EQ(rows.At(0).At(1).AsInt64(), folder);
    EXPECT_EQ(rows.At(0).At(2).AsInt64(), 3);
    // The price row is found by the work's new id, so its parent was changed from the temporary id
    // in the same save. Multiplied by 100, the price is compared as a whole number: 125 gives
    // 12500.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(RET_PRICE * 100 AS INTEGER) FROM HB_ADDWORKS_PRICE WHERE PARENT_ID = %1").arg(id)), 12500);
    // The price grid shows the saved work's row.
    EXPECT_EQ(prices->Tree()->RootNodeCount(), 1u);
}

TEST_F(ServiceHierarchySave, PriceListEditIsSavedWithTheRetailPrice)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
    ClickElement(Frame->paHANDBOOKS, QStringLiteral("hteHANDBOOK_9"));
    TkvtVTAdapter *grid = Frame->vtaHANDBOOKS;
    TkvtDataRecord *row = grid->CurrentRecord();
    if (!row)
        GTEST_SKIP() << "the demo shop has no digital price row";
    const qint64 id = row->GetInt64(kID);
    // With the margin at zero first, the last assignment is a real change whatever the demo row
    // held before.
    grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(0.0));
    grid->FieldPostValue(row, QStringLiteral("FIRST_PRICE"), TFieldValue(100.0));
    grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(33.333));
    // 100 plus 33.333 percent is 133.333, which is rounded to two decimals.
    EXPECT_DOUBLE_EQ(row->GetFloat(QStringLiteral("RET_PRICE")), 133.33);
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(RET_PRICE * 100 AS INTEGER) FROM HB_PRICE_1_DIGITAL WHERE ID = %1").arg(id)), 13333);
}

} // namespace
