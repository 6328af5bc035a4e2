// The shared popup menus of the data module: their commands, how they adapt to the focused
// control and the order in focus, the document positions' VAT and the performers' priorities
// (the latter against the real data server).

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umGridColumnMenu.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Widgets/Widgets.ActionTag.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Stands in for the shell's key handler and keeps each call as a pair of sender and key, in the
// order they came.
class TRecordingHotKeys final : public IHotKeyHandler {
public:
    void gmKEYB_HANDLER(QObject *ASender, const QKeySequence &AShortCut) override { Calls.push_back({ASender, AShortCut}); }
    std::vector<std::pair<QObject *, QKeySequence>> Calls;
};

// Answers the dialogs without showing a window and keeps their texts in one list, so tests can
// check both what was said and that nothing was.
class TRecordingDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &, const QString &AText) override { Calls << AText; }
    // The prefix tells a warning from an information message, which is stored as bare text.
    void ShowWarningMessage(const QString &, const QString &AText) override { Calls << QStringLiteral("warning: ") + AText; }
    int ShowConfirmMessage(const QString &ACaption, const QString &AText) override
    {
        Calls << ACaption + QStringLiteral(": ") + AText;
        return ConfirmAnswer;
    }
    // Answers 0 and leaves no trace in Calls, so a test cannot tell from the list that it was
    // asked.
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Calls;
    // 1 stands for yes and 0 for no, as the deletion test uses them.
    int ConfirmAnswer = 1;
};

class TFilesPanel final : public IFrShell {
public:
    bool HasSelected() const override { return Selected; }
    bool Selected = false;
};

// The position dialog with real edits and navigator; OK when the test says so.
class TTestBkkDocEdit final : public IfrmBkkDocEdit {
public:
    TTestBkkDocEdit() : Navigator(nullptr), Caption(&Window), Name(&Window), Quantity(&Window), Units(&Window), Price(&Window), Total(&Window) {}
    // The interface hands out mutable widgets from const methods, hence the cast here and in the
    // accessors below.
    TkvtDataNavigator *DataNavigator() const override { return const_cast<TkvtDataNavigator *>(&Navigator); }
    void SetMode(TEditModes AMode) override { Mode = AMode; }
    TkvtLabel *CaptionLabel() const override { return const_cast<TkvtLabel *>(&Caption); }
    TkvtEdit *edNAME() const override { return const_cast<TkvtEdit *>(&Name); }
    TkvtEdit *edQUANTITY() const override { return const_cast<TkvtEdit *>(&Quantity); }
    TkvtEdit *edUNITS() const override { return const_cast<TkvtEdit *>(&Units); }
    TkvtEdit *edITEM_PRICE() const override { return const_cast<TkvtEdit *>(&Price); }
    TkvtEdit *edTOTAL_COST() const override { return const_cast<TkvtEdit *>(&Total); }
    // Returns at once, without an event loop: it notes that it was shown, lets OnShow type into
    // the edits, and gives the prepared answer.
    bool ShowModal() override
    {
        Shown = true;
        if (OnShow)
            OnShow(*this);
        return Answer;
    }

    // Declared first, so it is built before the label and edits that take it as parent and
    // destroyed after them. Were it destroyed earlier, it would try to delete its children, which
    // are members and not heap objects.
    QWidget Window;
    TkvtDataNavigator Navigator;
    TkvtLabel Caption;
    TkvtEdit Name, Quantity, Units, Price, Total;
    TEditModes Mode = TEditModes::temNew;
    bool Shown = false;
    bool Answer = true;
    // The user's typing.
    std::function<void(TTestBkkDocEdit &)> OnShow;
};

// The grid's row that shows ARecord becomes the focused one.
void Focus(TTestGrid &AGrid, const TkvtDataRecord *ARecord)
{
    // The tree is rebuilt first, so that a record added just before has a node to focus. A null
    // record clears the focus.
    AGrid.Adapter.RefreshTree();
    AGrid.Tree->SetFocusedNode(ARecord ? AGrid.Adapter.GetNodeFromRecord(ARecord) : nullptr);
}

// Lists every action in menu order. Hidden items and separators are included, since QMenu::actions
// returns them too.
QStringList Captions(const QMenu *AMenu)
{
    QStringList captions;
    for (const QAction *action : AMenu->actions())
        captions << action->text();
    return captions;
}

// Sets up the global services the menu commands work through: the hot keys, dialogs, files panel,
// current order tab and copy buffer. They hold plain pointers to members of this fixture, so
// TearDown has to reset them before those members go.
class Menus : public TModelFixture {
protected:
    void SetUp() override
    {
        TModelFixture::SetUp();
        FDMM = std::make_unique<TDMM>();
        // The global pointer that M() and the menu code go through. It does not own the module;
        // FDMM does.
        DMM = FDMM.get();
        gShell.HotKeys = &FHotKeys;
        gShell.Dialogs = &FDialogs;
        gShell.FilesPanel = &FFiles;
        FOrders.Current = &FTab;
        gOrders.FrORDERS = &FOrders;
        // The copy buffer is global as well, so it is emptied on both sides of a test. Otherwise
        // the state of the paste item would depend on which test ran before.
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gCopyBufferKind = TCopyBufferKind::cbkNone;
    }
    void TearDown() override
    {
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gCopyBufferKind = TCopyBufferKind::cbkNone;
        // The clipboard belongs to the application and outlives the fixture.
        QGuiApplication::clipboard()->clear();
        gShell = TShellServices();
        gOrders = TOrdersServices();
        gSections = TSectionsServices();
        // Cleared before the module is destroyed, so that nothing reached during the destruction
        // finds a half-dead module through the global.
        DMM = nullptr;
        FDMM.reset();
        TModelFixture::TearDown();
    }
    // Reads through the global, so it must not be called while DMM is null.
    TDMMMenus &M() { return DMM->Menus(); }

    std::unique_ptr<TDMM> FDMM;
    TRecordingHotKeys FHotKeys;
    TRecordingDialogs FDialogs;
    TFilesPanel FFiles;
    TTestOrderTab FTab;
    TTestOrders FOrders;
};

// Each item passes itself and its key to the one shared handler. Delete and F2 each belong to two
// items, so the sender is needed to tell those commands apart.
TEST_F(Menus, ShortcutItems_CallTheHotKeyHandlerWithTheItemAndTheKeyOfItsTag)
{
    const std::vector<std::pair<QAction *, QKeySequence>> cases = {
        {M().MenuItem1, QKeySequence(Qt::CTRL | Qt::Key_R)},       {M().mniCUT, QKeySequence(Qt::CTRL | Qt::Key_X)},
        {M().mniCOPY, QKeySequence(Qt::CTRL | Qt::Key_C)},         {M().mniPASTE, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {M().mniDELETE, QKeySequence(Qt::Key_Delete)},             {M().mniRENAME, QKeySequence(Qt::Key_F2)},
        {M().mniBAD_QUALITY, QKeySequence(Qt::CTRL | Qt::Key_M)},  {M().mniORD_CLONE, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {M().mniCONVERT_TO_DRAFT, QKeySequence(Qt::CTRL | Qt::Key_O)}, {M().mniORD_DELETE, QKeySequence(Qt::Key_Delete)},
        {M().mniRENAME_FOLDER, QKeySequence(Qt::Key_F2)},
    };
    for (const auto &[item, key] : cases) {
        SCOPED_TRACE(item->objectName().toStdString());
        // Cleared for each item, so exactly one call is expected and index 0 is the call of this
        // item.
        FHotKeys.Calls.clear();
        item->trigger();
        ASSERT_EQ(FHotKeys.Calls.size(), 1u);
        EXPECT_EQ(FHotKeys.Calls[0].first, item);
        EXPECT_EQ(FHotKeys.Calls[0].second, key);
    }
    // Another Tag, and the warehouse item without a command, call nothing.
    FHotKeys.Calls.clear();
    // Calls the click slot directly with a foreign action. Tag 9 matches no command, so the slot
    // has to ignore it and not fall back to a default key.
    QAction other(QStringLiteral("Прочее"));
    Widgets::SetActionTag(&other, 9);
    DMM->mniCUTClick(&other);
    M().mniRESET_WAREHOUSE->trigger();
    EXPECT_TRUE(FHotKeys.Calls.empty());
    EXPECT_EQ(M().mniBAD_QUALITY->text(), QStringLiteral("Брак  (CTRL + M)"));
    // The submenu holds exactly this one command.
    EXPECT_EQ(M().mniRESET_SPECIAL->menu()->actions(), QList<QAction *>{M().mniBAD_QUALITY});
    EXPECT_FALSE(M().MenuItem2->isVisible());
    EXPECT_TRUE(M().MenuItem2->isSeparator());
}

// The five commands ("X", "C", "D", "V", "R" when enabled, "-" when not), then "Особые пометки"
// ("S" shown and enabled, "s" shown and disabled, "-" hidden) and its separator ("|" or "-").
QString CopyPasteState(const TDMMMenus &AMenus)
{
    // Eight characters in all. "XCDV- S|" reads: cut, copy, delete and paste enabled, rename not,
    // special marks shown and enabled, separator shown.
    QString state;
    const std::pair<QAction *, char> commands[] = {
        {AMenus.mniCUT, 'X'}, {AMenus.mniCOPY, 'C'}, {AMenus.mniDELETE, 'D'}, {AMenus.mniPASTE, 'V'}, {AMenus.mniRENAME, 'R'}};
    for (const auto &[item, letter] : commands)
        state += item->isEnabled() ? QChar::fromLatin1(letter) : u'-';
    state += u' ';
    state += !AMenus.mniRESET_SPECIAL->isVisible() ? u'-' : AMenus.mniRESET_SPECIAL->isEnabled() ? u'S' : u's';
    state += AMenus.mniDIVIDER_2->isVisible() ? u'|' : u'-';
    return state;
}

// The menu reads the object name of the focused widget when it is about to show, and sets its
// items by that name, the selection, the clipboard and the copy buffer.
TEST_F(Menus, CopyPaste_AdaptsToTheFocusedControlsName)
{
    QWidget window;
    window.resize(300, 300);
    std::map<QString, QWidget *> controls;
    // The first five names are ones the menu knows. edtOTHER stands for any control it does not.
    for (const char *name : {"JamShellList", "hlvORD_ITEMS", "paITEM_PARAMS", "vtHB_ADDWORKS_LEFT", "vtHB_TEMPLATES_LEFT", "edtOTHER"}) {
        auto *control = new QWidget(&window);
        control->setObjectName(QLatin1String(name));
        control->setFocusPolicy(Qt::StrongFocus);
        controls[QLatin1String(name)] = control;
    }
    window.show();
    window.activateWindow();
    // setFocus makes a widget the application's focus widget only in the active window, and the
    // cases below depend on that.
    QApplication::setActiveWindow(&window);

    const auto fileUrls = [] {
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/макет.pdf"))});
        return data;
    };
    // The clipboard format of GNOME's file manager: the operation on the first line, then the
    // URLs. It has to enable paste just as a URL list does.
    const auto copiedFiles = [] {
        auto *data = new QMimeData;
        data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///tmp/a.pdf");
        return data;
    };
    // A file URL as plain text is not a copied file, so paste must stay off in the files list.
    const auto text = [] {
        auto *data = new QMimeData;
        data->setText(QStringLiteral("file:///tmp/a.pdf"));
        return data;
    };
    struct TCase {
        const char *Focused; // nullptr: no control has the focus
        bool FilesSelected;
        // A factory and not an object, because the clipboard takes ownership of the data it is
        // given and each case needs a fresh one.
        std::function<QMimeData *()> Clipboard;
        int SelectedItems;
        TCopyBufferKind Buffer;
        const char *Expected;
    };
    // The order of the cases matters, since the menu keeps its state between them: the last two
    // expect exactly what the hlvORD_ITEMS case before them left. In the files list, paste follows
    // the clipboard; in the others it needs a buffer of the matching kind, so a copied template
    // does not enable it over the additional works.
    const TCase cases[] = {
        {"JamShellList", true, fileUrls, 0, TCopyBufferKind::cbkNone, "XCDVR --"},
        {"JamShellList", false, copiedFiles, 0, TCopyBufferKind::cbkNone, "---V- --"},
        {"JamShellList", true, text, 0, TCopyBufferKind::cbkNone, "XCD-R --"},
        // After the files list the order items show the special marks and their separator again.
        {"hlvORD_ITEMS", false, text, 2, TCopyBufferKind::cbkOrderItems, "XCDV- S|"},
        {"hlvORD_ITEMS", false, text, 0, TCopyBufferKind::cbkNone, "----- s|"},
        {"paITEM_PARAMS", false, text, 0, TCopyBufferKind::cbkOrderItems, "--D-- --"},
        {"vtHB_ADDWORKS_LEFT", false, text, 0, TCopyBufferKind::cbkAddWork, "-CDV- --"},
        {"vtHB_ADDWORKS_LEFT", false, text, 0, TCopyBufferKind::cbkTemplate, "-CD-- --"},
        {"vtHB_TEMPLATES_LEFT", false, text, 0, TCopyBufferKind::cbkTemplate, "-CDV- --"},
        {"vtHB_TEMPLATES_LEFT", false, text, 0, TCopyBufferKind::cbkNone, "-CD-- --"},
        // Another control, or none, leaves the items as they were.
        {"hlvORD_ITEMS", false, text, 1, TCopyBufferKind::cbkNone, "XCD-- S|"},
        {"edtOTHER", true, fileUrls, 0, TCopyBufferKind::cbkAddWork, "XCD-- S|"},
        {nullptr, true, fileUrls, 0, TCopyBufferKind::cbkAddWork, "XCD-- S|"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Focused ? c.Focused : "no focus") + " " + c.Expected);
        FFiles.Selected = c.FilesSelected;
        QGuiApplication::clipboard()->setMimeData(c.Clipboard());
        FTab.SelectedItems = c.SelectedItems;
        gCopyBufferKind = c.Buffer;
        // The two globals are kept in step, as a kind without the filled flag would not be a state
        // to test.
        gCopyBufferFilled = c.Buffer != TCopyBufferKind::cbkNone;
        if (c.Focused) {
            QWidget *control = controls[QLatin1String(c.Focused)];
            control->setFocus();
            // Without this check a window that failed to become active would make the case test
            // the "no focus" path instead.
            ASSERT_EQ(QApplication::focusWidget(), control);
        } else {
            if (QWidget *focused = QApplication::focusWidget())
                focused->clearFocus();
            ASSERT_EQ(QApplication::focusWidget(), nullptr);
        }
        // Emitted by hand, so the items adapt without a popup being opened.
        Q_EMIT M().pmCOPY_PASTE->aboutToShow();
        EXPECT_EQ(CopyPasteState(M()), QLatin1String(c.Expected));
    }
}

// The submenu is filled from the users when the order list menu is about to show. Each item
// carries its user's ID as the tag, and the click writes that ID into the focused order.
TEST_F(Menus, Managers_OnlyOfficeUsersNotDeleted_NeverThePseudoUser_TheClickSetsTheFocusedOrdersManager)
{
    // Roles 0, 1 and 10 stay in. Role 6, the deleted user and the entry with ID -2 are left out,
    // the last although its role is 0.
    for (const TCells &user : std::vector<TCells>{
             {{"ID", -2}, {"NAME", "Все менеджеры"}, {"ROLE_ID", 0}, {"DELETED", false}},
             {{"ID", 1}, {"NAME", "Анна"}, {"ROLE_ID", 0}, {"DELETED", false}},
             {{"ID", 2}, {"NAME", "Бывший"}, {"ROLE_ID", 1}, {"DELETED", true}},
             {{"ID", 3}, {"NAME", "Борис"}, {"ROLE_ID", 10}, {"DELETED", false}},
             {{"ID", 4}, {"NAME", "Печатник"}, {"ROLE_ID", 6}, {"DELETED", false}},
             {{"ID", 5}, {"NAME", "Вера & Co"}, {"ROLE_ID", 1}, {"DELETED", false}},
         })
        AddRow(DMM->kvtHB_USERS, user);
    QMenu *managers = M().mniRESET_MANAGER->menu();
    // Two popups in a row: the submenu has to be rebuilt, not appended to, or the names would
    // appear twice.
    for (int popup = 0; popup < 2; ++popup) {
        Q_EMIT M().pmORDER_LIST->aboutToShow();
        // A single & in a menu text marks the shortcut letter and is not drawn, so it has to be
        // doubled to be seen.
        EXPECT_EQ(Captions(managers), (QStringList{QStringLiteral("Анна"), QStringLiteral("Борис"), QStringLiteral("Вера && Co")}));
    }
    QList<qintptr> tags;
    for (const QAction *item : managers->actions())
        tags << Widgets::ActionTag(item);
    EXPECT_EQ(tags, (QList<qintptr>{1, 3, 5}));

    FTab.AttachGrid();
    TkvtDataRecord *order = AddRow(FTab.kvtWO_ORDERS(), {{"ID", 70}, {"MANAGER_ID", 1}});
    FTab.vtaWO_ORDERS()->RefreshTree();
    // The order exists and is in the grid but is not focused, so the click must leave its manager
    // alone.
    managers->actions()[1]->trigger();
    EXPECT_EQ(order->GetInt(QStringLiteral("MANAGER_ID")), 1) << "no focused order: nothing";
    FTab.Tree()->SetFocusedNode(FTab.vtaWO_ORDERS()->GetNodeFromRecord(order));
    // Item 1 is the second name, Борис, whose tag is 3. The tag and not the position gives the new
    // MANAGER_ID.
    managers->actions()[1]->trigger();
    EXPECT_EQ(order->GetInt(QStringLiteral("MANAGER_ID")), 3);
}

// Adds the documents section to the menu fixture: grids, a scripted position dialog and an HTML
// panel whose elements stand for the positions under the mouse.
class DocumentPositions : public Menus {
protected:
    void SetUp() override
    {
        Menus::SetUp();
        FDocs = std::make_unique<TTestDocsGrids>();
        gSections.FrDOCS = FDocs.get();
        // The menu code receives the dialog as its owner, and FDialog merely observes it. The
        // answer and the typing are copied when the dialog is made, so a test has to set them
        // before it triggers the command.
        gSections.CreateBkkDocEdit = [this] {
            auto dialog = std::make_unique<TTestBkkDocEdit>();
            FDialog = dialog.get();
            dialog->Answer = FAnswer;
            dialog->OnShow = FTyping;
            return dialog;
        };
        gPrimary.P = 5;
        gPrimary.Ch = 1;
        // The number after the underscore is the position's ID, so quantspan_11 means position 11.
        // quantspan_x has no number and serves as the bad case.
        FPanel.SetHtml(QStringLiteral("<div><span id=\"quantspan_11\">, 3 шт.</span><span id=\"quantspan_x\"></span></div>"));
    }
    void TearDown() override
    {
        // The global refers to an element of FPanel and must let go of it before the panel is
        // destroyed with the fixture.
        gPrimary.CurElement = Html::THtmlElement();
        // The grids show lists of the data module, so they go before the base TearDown destroys
        // it.
        FDocs.reset();
        Menus::TearDown();
    }
    // A bill with two positions, 11 and 12, and a position of another bill.
    TkvtDataRecord *Bill(int AVatValueID)
    {
        // Both sums start at 7, a value no case computes, so a sum that was not recalculated
        // stands out.
        TkvtDataRecord *bill = AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 500}, {"VAT_VALUE_ID", AVatValueID}, {"VAT_SUM", 7}, {"RETAIL_SUM", 7}});
        AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 12}, {"PARENT_ID", 500}, {"NAME", "Буклеты"}, {"TOTAL_COST", 2400}});
        AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 11}, {"PARENT_ID", 500}, {"NAME", "Визитки"}, {"QUANTITY", 3}, {"TOTAL_COST", 100}});
        // Belongs to bill 501. Its total of 10 and its VAT of 1 must stay out of the sums of bill
        // 500 and must not be changed.
        AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 13}, {"PARENT_ID", 501}, {"NAME", "Чужая"}, {"TOTAL_COST", 10}, {"VAT_COST", 1}});
        Focus(FDocs->Bills, bill);
        return bill;
    }
    // Null when there is no such position, which the deletion test relies on.
    TkvtDataRecord *Position(qint64 AID) const
    {
        return DMM->kvtBK_DOCS_1_SCH_ITEMS->FindByField(QStringLiteral("ID"), TFieldValue(AID));
    }
    // Runs the whole command as a user would: it prepares the typing, puts the mouse over position
    // 11 and triggers the menu item.
    void Edit(const QString &ATotal, const QString &AQuantity = QStringLiteral("4"))
    {
        // Captures the texts by copy, because the function is stored in the fixture and outlives
        // the arguments of this call.
        FTyping = [=](TTestBkkDocEdit &ADialog) {
            ADialog.Name.SetText(QStringLiteral("Визитки 90×50"));
            ADialog.Quantity.SetText(AQuantity);
            ADialog.Units.SetText(QStringLiteral("шт."));
            // The price is typed with a decimal comma, while the first test types its total with a
            // point. Both have to be read as numbers.
            ADialog.Price.SetText(QStringLiteral("275,25"));
            ADialog.Total.SetText(ATotal);
        };
        gPrimary.CurElement = FPanel.ElementById(QStringLiteral("quantspan_11"));
        M().mniDOCS_RENAME->trigger();
    }

    std::unique_ptr<TTestDocsGrids> FDocs;
    TTestBkkDocEdit *FDialog = nullptr;
    bool FAnswer = true;
    std::function<void(TTestBkkDocEdit &)> FTyping;
    Html::THtmlPanel FPanel;
};

// Editing one position recalculates the VAT of every position of the bill and then the bill's own
// sums.
TEST_F(DocumentPositions, Edit_WritesThePosition_AndTheVatOfEveryPositionByTheBillsRate)
{
    struct TCase {
        int VatValueID;
        // The VAT is the part contained in the total. For rate 6 that is 1101 * 20 / 120 = 183.5,
        // and for the other position 2400 * 20 / 120 = 400. For rate 4 it is 1101 * 10 / 110,
        // about 100.09.
        double Edited;  // VAT of the edited position, 1101
        double Other;   // of the other one, 2400
    };
    // 4 and 6 are the calculated rates 10/110 and 20/120, not 9.09% and 16.67%.
    const TCase cases[] = {{1, 0, 0}, {4, 100.090909090909, 218.181818181818}, {6, 183.5, 400}, {7, 183.5, 400}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.VatValueID);
        // Each case builds the same IDs anew, so the rows of the previous case must go first or
        // lookups could find the old ones.
        DMM->kvtBK_DOCS_1_SCH->Clear();
        DMM->kvtBK_DOCS_1_SCH_ITEMS->Clear();
        TkvtDataRecord *bill = Bill(c.VatValueID);
        Edit(QStringLiteral("1101.0"));
        ASSERT_TRUE(FDialog && FDialog->Shown);
        // The test dialog starts out as temNew, so temEdit proves that the command set the mode.
        EXPECT_EQ(FDialog->Mode, TEditModes::temEdit);
        EXPECT_EQ(FDialog->Caption.Caption(), QStringLiteral("Редактирование позиции"));
        const TkvtDataRecord *edited = Position(11);
        EXPECT_EQ(edited->GetStr(QStringLiteral("NAME")), QStringLiteral("Визитки 90×50"));
        EXPECT_EQ(edited->GetInt(QStringLiteral("QUANTITY")), 4);
        EXPECT_EQ(edited->GetStr(QStringLiteral("UNITS")), QStringLiteral("шт."));
        EXPECT_DOUBLE_EQ(edited->GetFloat(QStringLiteral("ITEM_PRICE")), 275.25);
        EXPECT_DOUBLE_EQ(edited->GetFloat(QStringLiteral("TOTAL_COST")), 1101);
        // A tolerance is needed because the expected values are themselves rounded to twelve
        // decimals.
        EXPECT_NEAR(edited->GetFloat(QStringLiteral("VAT_COST")), c.Edited, 1e-9);
        // Position 12 was not edited and had no VAT before, so its value shows that the whole bill
        // is gone through.
        EXPECT_NEAR(Position(12)->GetFloat(QStringLiteral("VAT_COST")), c.Other, 1e-9);
        EXPECT_NEAR(bill->GetFloat(QStringLiteral("VAT_SUM")), c.Edited + c.Other, 1e-9);
        // 1101 + 2400 = 3501. Counting the position of the other bill would make it 3511.
        EXPECT_DOUBLE_EQ(bill->GetFloat(QStringLiteral("RETAIL_SUM")), 3501);
        EXPECT_DOUBLE_EQ(Position(13)->GetFloat(QStringLiteral("VAT_COST")), 1) << "another bill's position";
    }
}

// A cancelled dialog leaves everything unchanged without a word. Input that cannot be read is
// refused as a whole with a warning, so the valid fields typed beside it are not written either.
TEST_F(DocumentPositions, Edit_CancelledOrNotANumber_LeavesThePositionAndTheSums)
{
    TkvtDataRecord *bill = Bill(7);
    // A snapshot of all positions, so a stray write to a neighbouring row is caught along with one
    // to the edited row.
    const QStringList before = Snapshot(DMM->kvtBK_DOCS_1_SCH_ITEMS);
    FAnswer = false;
    Edit(QStringLiteral("1101"));
    EXPECT_EQ(Snapshot(DMM->kvtBK_DOCS_1_SCH_ITEMS), before);
    FAnswer = true;
    // "2,5" is a number but not a whole one, which is not enough for the quantity. "много" is no
    // number at all.
    for (const auto &[total, quantity] : {std::pair{"1101", "2,5"}, std::pair{"много", "4"}}) {
        Edit(QLatin1String(total), QLatin1String(quantity));
        EXPECT_EQ(Snapshot(DMM->kvtBK_DOCS_1_SCH_ITEMS), before) << total << " " << quantity;
    }
    // Two warnings for the two bad inputs. The cancelled edit before them must not have added a
    // third.
    EXPECT_EQ(FDialogs.Calls.count(QStringLiteral("warning: Позиция не изменена: количество должно быть целым числом, "
                                                  "цена и сумма — числами")),
              2);
    EXPECT_EQ(bill->GetFloat(QStringLiteral("VAT_SUM")), 7);
    // An id that is no number finds no position; nothing is asked.
    gPrimary.CurElement = FPanel.ElementById(QStringLiteral("quantspan_x"));
    // Cleared so that the next check shows a dialog made by this command and not one left from the
    // edits above.
    FDialog = nullptr;
    M().mniDOCS_DEL->trigger();
    ASSERT_NE(FDialog, nullptr);
    EXPECT_FALSE(FDialog->Shown);
    // Still only the two warnings: an element without an ID leads to neither a question nor a
    // message.
    EXPECT_EQ(FDialogs.Calls.size(), qsizetype(2));
}

// Deletion asks first, naming the position. When the last one goes, the bill's sums have to drop
// to zero and not keep the values of the deleted row.
TEST_F(DocumentPositions, Delete_AsksByName_TheLastPositionLeavesZeroSums)
{
    TkvtDataRecord *bill = AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 500}, {"VAT_VALUE_ID", 6}, {"VAT_SUM", 20}, {"RETAIL_SUM", 120}});
    AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 11}, {"PARENT_ID", 500}, {"NAME", "Визитки"}, {"TOTAL_COST", 120}, {"VAT_COST", 20}});
    Focus(FDocs->Bills, bill);
    gPrimary.CurElement = FPanel.ElementById(QStringLiteral("quantspan_11"));

    // The first pass answers no. The position has to survive it, since the second pass deletes the
    // same one.
    FDialogs.ConfirmAnswer = 0;
    M().mniDOCS_DEL->trigger();
    EXPECT_EQ(FDialogs.Calls, QStringList{QStringLiteral("Подтверждение: Удалить позицию \"Визитки\" ?")});
    EXPECT_NE(Position(11), nullptr) << "answered no";

    FDialogs.ConfirmAnswer = 1;
    M().mniDOCS_DEL->trigger();
    EXPECT_EQ(Position(11), nullptr);
    // The bill started with 20 and 120, so zeros here mean that the sums are recalculated even
    // with no positions left.
    EXPECT_EQ(bill->GetFloat(QStringLiteral("VAT_SUM")), 0);
    EXPECT_EQ(bill->GetFloat(QStringLiteral("RETAIL_SUM")), 0);
}

// The captions are rebuilt at each popup from the customer and the contact of the focused order.
// They show a trimmed value with & doubled, while the click copies the value as it is stored.
TEST_F(Menus, CopyCaptions_WithTheCustomersAndContactsValues_TheClickCopiesTheUntrimmedValue)
{
    gPrimary.P = 2;
    // The name has blanks on both sides and an &, and the e-mail is nothing but blanks, which has
    // to look the same as no value.
    AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 7}, {"ORG_SHORT_NAME", " Рога & Копыта "}, {"ORG_EMAIL", "  "}, {"ORG_PHONE", "+7 900 000-00-00"}});
    AddRow(DMM->kvtHB_CONTACTS, {{"ID", 9}, {"FULLNAME", "Иванов И. И."}, {"EMAIL", "ivanov@example.ru"}, {"STAT_PHONE", "123-45-67"}});
    FTab.AttachGrid();
    TkvtDataRecord *withCustomer = AddRow(FTab.kvtWO_ORDERS(), {{"ID", 1}, {"CUSTOMER_ID", 7}, {"CONTACT_ID", 9}});
    TkvtDataRecord *without = AddRow(FTab.kvtWO_ORDERS(), {{"ID", 2}});
    FTab.vtaWO_ORDERS()->RefreshTree();
    EXPECT_EQ(M().mniCPC[4]->text(), QStringLiteral("Копировать  эл. почту")) << "two blanks before the first popup";

    FTab.Tree()->SetFocusedNode(FTab.vtaWO_ORDERS()->GetNodeFromRecord(withCustomer));
    Q_EMIT M().pmCOPY_PASTE_CONTRA->aboutToShow();
    // Three items for the customer, then four for the contact. An item without a value loses the
    // brackets but stays in place, so the indexes into mniCPC do not shift.
    EXPECT_EQ(Captions(M().pmCOPY_PASTE_CONTRA),
              (QStringList{QStringLiteral("Копировать наименование (Рога && Копыта)"), QStringLiteral("Копировать эл. почту"),
                           QStringLiteral("Копировать телефон (+7 900 000-00-00)"), QStringLiteral("Копировать ФИО (Иванов И. И.)"),
                           QStringLiteral("Копировать эл. почту (ivanov@example.ru)"), QStringLiteral("Копировать моб. телефон"),
                           QStringLiteral("Копировать стац. телефон (123-45-67)")}));
    // The outer blanks and the single & are back: what is copied is the stored value, not the
    // caption.
    M().mniCPC[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" Рога & Копыта "));
    M().mniCPC[6]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("123-45-67"));

    // An order with neither customer nor contact. The values of the previous order must vanish
    // from the captions.
    FTab.Tree()->SetFocusedNode(FTab.vtaWO_ORDERS()->GetNodeFromRecord(without));
    Q_EMIT M().pmCOPY_PASTE_CONTRA->aboutToShow();
    EXPECT_EQ(Captions(M().pmCOPY_PASTE_CONTRA),
              (QStringList{QStringLiteral("Копировать наименование"), QStringLiteral("Копировать эл. почту"),
                           QStringLiteral("Копировать телефон"), QStringLiteral("Копировать ФИО"),
                           QStringLiteral("Копировать эл. почту"), QStringLiteral("Копировать моб. телефон"),
                           QStringLiteral("Копировать стац. телефон")}));
    // Copying an empty value replaces what was on the clipboard, here the phone number copied
    // above, so that an old value is not pasted by mistake.
    M().mniCPC[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << "the clipboard emptied";
}

TEST_F(Menus, ColumnItems_ToggleTheColumnOfTheGridTheMenuWasOpenedOn)
{
    // Declared before the grid that shows it, and therefore destroyed after it.
    TkvtDataList list;
    TTestGrid grid(&list);
    grid.Adapter.AddColumn(QStringLiteral("NAME"), QStringLiteral("Наименование"));
    QMenu header;
    // The item stands for column 1 and starts out checked, in step with the visible column.
    QAction *name = TDMM::AddColumnItem(&header, QStringLiteral("Наименование"), 1, true);
    // Triggering a checkable action flips its mark even when the handler finds no grid to work on.
    name->trigger();
    EXPECT_TRUE(grid.Adapter.Columns()[1].Visible()) << "not opened on a grid: nothing";
    // Puts the mark back in step with the column. setChecked does not emit triggered, so no
    // command runs.
    name->setChecked(true);

    // Ties the menu to a grid. Only from here on does the item know whose column to switch.
    TDMM::SetPopupComponent(&header, &grid.Adapter);
    name->trigger();
    EXPECT_FALSE(name->isChecked());
    EXPECT_FALSE(grid.Adapter.Columns()[1].Visible());
    name->trigger();
    EXPECT_TRUE(grid.Adapter.Columns()[1].Visible());
    EXPECT_TRUE(grid.Adapter.Columns()[0].Visible());
}

TEST_F(Menus, GridColumnMenu_OnARightClickOnTheHeader_ListsTheColumnsAndTogglesThem)
{
    TkvtDataList list;
    TTestGrid grid(&list);
    grid.Adapter.AddColumn(QStringLiteral("Рога & Копыта"), QStringLiteral("NAME"));
    // Hidden beforehand, so that the menu has one checked and one unchecked item to show.
    grid.Adapter.Columns()[1].SetVisible(false);
    const QStringList before = Captions(M().pmCOPY_PASTE);

    bool handled = false;
    // A left click has to leave both the flag and the shared menu alone, so that the grid can go
    // on with its own handling.
    GridColumnMenuHeaderClick(&grid.Adapter, Qt::LeftButton, handled);
    EXPECT_FALSE(handled) << "the left button sorts";
    EXPECT_EQ(Captions(M().pmCOPY_PASTE), before);

    // The right click borrows the shared copy and paste menu: its items give way to one item per
    // column, checked where the column is visible.
    GridColumnMenuHeaderClick(&grid.Adapter, Qt::RightButton, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(Captions(M().pmCOPY_PASTE), (QStringList{QStringLiteral("ID"), QStringLiteral("Рога && Копыта")}));
    const QList<QAction *> items = M().pmCOPY_PASTE->actions();
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    items[1]->trigger();
    EXPECT_TRUE(grid.Adapter.Columns()[1].Visible());
    // The header click left the popup open, so it is closed before the next step.
    M().pmCOPY_PASTE->hide();

    // The global is taken away while FDMM keeps the module alive. It has to be put back at the
    // end, since M() and the other tests' code expect it.
    DMM = nullptr;
    handled = false;
    GridColumnMenuHeaderClick(&grid.Adapter, Qt::RightButton, handled);
    EXPECT_FALSE(handled) << "no data module, no menu";
    DMM = FDMM.get();
}

// Implements two services at once and writes to one list, so a test can check the order of class
// changes and recalculations relative to each other.
class TRecordingPanels final : public IHtmlPanelRoutines, public IPriceCalculation {
public:
    void HtAddClass(Html::THtmlPanel *APanel, const QString &AElementId, const QString &AClassName, bool) override
    {
        // A call for a panel other than the expected one is marked " elsewhere" and so fails the
        // comparison. Panel has to be set beforehand, or every call would be marked.
        Calls << QStringLiteral("add %1 %2%3").arg(AElementId, AClassName, APanel == Panel ? QString() : QStringLiteral(" elsewhere"));
    }
    void HtRemoveClass(Html::THtmlPanel *APanel, const QString &AElementId, const QString &AClassName, bool) override
    {
        Calls << QStringLiteral("remove %1 %2%3").arg(AElementId, AClassName, APanel == Panel ? QString() : QStringLiteral(" elsewhere"));
    }
    void RecalcCurrentOrder(bool AForce) override { Calls << QStringLiteral("recalc %1").arg(AForce); }
    const Html::THtmlPanel *Panel = nullptr;
    QStringList Calls;
};

// The ID in the title under the menu leads to a component of the open order. The command writes
// ACTIVE_FL, changes the class of the title and forces a recalculation.
TEST_F(Menus, ComponentActivation_OfTheTitleUnderTheMenu_InTheOpenOrder)
{
    Html::THtmlPanel card;
    // The card shows titles 42 and 43, but only component 42 is given to the order, which makes 43
    // the unknown one.
    card.SetHtml(QStringLiteral("<div id=\"comp_title_42\">Обложка</div><div id=\"comp_title_43\">Блок</div>"));
    TkvtDataNavigator components;
    components.SetDataList(FTab.kvtWO_PROD_COMP());
    TkvtDataRecord *cover = AddRow(FTab.kvtWO_PROD_COMP(), {{"ID", 42}, {"ACTIVE_FL", true}});
    FTab.CompNavigator = &components;
    FTab.ItemCard = &card;
    TRecordingPanels shell;
    shell.Panel = &card;
    gShell.HtmlPanels = &shell;
    gOrders.Pricing = &shell;
    gPrimary.P = 2;

    gPrimary.CurElement = card.ElementById(QStringLiteral("comp_title_42"));
    M().mniDEACTIVATE_COMP->trigger();
    EXPECT_FALSE(cover->GetBool(QStringLiteral("ACTIVE_FL")));
    M().mniACTIVATE_COMP->trigger();
    EXPECT_TRUE(cover->GetBool(QStringLiteral("ACTIVE_FL")));
    // In both directions the class is changed first and the recalculation follows, with force on.
    EXPECT_EQ(shell.Calls, (QStringList{QStringLiteral("add comp_title_42 nonactive"), QStringLiteral("recalc 1"),
                                        QStringLiteral("remove comp_title_42 nonactive"), QStringLiteral("recalc 1")}));

    // A component the order does not have, another section, or no element: nothing.
    shell.Calls.clear();
    gPrimary.CurElement = card.ElementById(QStringLiteral("comp_title_43"));
    M().mniDEACTIVATE_COMP->trigger();
    gPrimary.CurElement = card.ElementById(QStringLiteral("comp_title_42"));
    gPrimary.P = 5;
    M().mniDEACTIVATE_COMP->trigger();
    gPrimary.P = 2;
    gPrimary.CurElement = Html::THtmlElement();
    M().mniDEACTIVATE_COMP->trigger();
    // Every refused command was a deactivation, so a flag that is still true proves that none of
    // them got through.
    EXPECT_TRUE(cover->GetBool(QStringLiteral("ACTIVE_FL")));
    EXPECT_TRUE(shell.Calls.isEmpty());
}

TEST_F(Menus, AllTasksDone_ChecksEveryTaskCardAndRunsTheCloseCommand)
{
    TTestTasks tasks;
    // One open card, one already checked and one element of another class, which must not be
    // touched.
    tasks.TasksPanel.SetHtml(QStringLiteral("<div class=\"content\" id=\"t1\"></div><div class=\"content checked\" id=\"t2\"></div>"
                                       "<div class=\"title\" id=\"t3\"></div>"));
    gSections.FrTASKS = &tasks;
    M().mniALL_TASKS_DONE->trigger();
    // The cards are checked even though there is no close command to run. The two steps do not
    // depend on each other.
    EXPECT_TRUE(tasks.Clicks.isEmpty()) << "no close command on the tools panel";
    QStringList checked;
    for (const Html::THtmlElement &element : tasks.TasksPanel.SelectAll(QStringLiteral(".checked")))
        checked << element.Id();
    EXPECT_EQ(checked, (QStringList{QStringLiteral("t1"), QStringLiteral("t2")}));

    // With the command on the tools panel, the second run clicks it exactly once, as the left
    // button would.
    tasks.ToolsPanel.SetHtml(QStringLiteral("<div id=\"hteCLOSE_TASK\">Завершить</div>"));
    M().mniALL_TASKS_DONE->trigger();
    EXPECT_EQ(tasks.Clicks, QStringList{QStringLiteral("hteCLOSE_TASK %1 0").arg(int(Qt::LeftButton))});
}

// The performers' priorities through the real data server, acting for user 1.
class TaskPriorities : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that method. Without this
        // check the lines below would run with no working data module.
        if (IsSkipped() || HasFatalFailure())
            return;
        FGrid = std::make_unique<TTestGrid>(&FTasks);
        // The priority items act on the focused row of the grid their menu is tied to, so the tie
        // is needed before any trigger.
        TDMM::SetPopupComponent(DMM->Menus().pmTASK_ACTIONS, &FGrid->Adapter);
    }
    void TearDown() override
    {
        // After a skipped SetUp there is no grid, and resetting the empty pointer does nothing.
        FGrid.reset();
        TDMAPollingTest::TearDown();
    }
    // Reads the stored value straight from the table. MAX with COALESCE always gives one row: -1
    // means that performer 1 has no priority for this production.
    qint64 StoredPriority(qint64 AProduction) const
    {
        return Scalar(QStringLiteral("SELECT COALESCE(MAX(PERF_PRIORITY_ID), -1) FROM WO_PRODUCTION_PRIORITY WHERE "
                                     "PARENT_ID = ? AND PERFORMER_ID = 1"),
                      {Rtl::TVariant(AProduction)});
    }

    TkvtDataList FTasks;
    std::unique_ptr<TTestGrid> FGrid;
};

// The "0" item does not store zero: both the row and the table get 99.
TEST_F(TaskPriorities, Zero_Stores99)
{
    // Uses whichever production has the lowest ID, so the test needs at least one in the database
    // and does not depend on a particular one.
    const qint64 item = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_PRODUCTION ORDER BY ID"));
    ASSERT_GT(item, 0);
    TkvtDataRecord *task = AddRow(&FTasks, {{"ID", 1}, {"PRODUCTION_ID", item}, {"PERF_PRIORITY_ID", 2}});
    Focus(*FGrid, task);
    DMM->Menus().mniPRI_0->trigger();
    // Checked before any pumping, so the row has to change at once and not when the server
    // answers.
    EXPECT_EQ(task->GetInt(QStringLiteral("PERF_PRIORITY_ID")), 99);
    // The save runs in the background. Pumping the main thread lets its answer arrive while the
    // table is polled for the new value.
    ASSERT_TRUE(PumpMainUntil([&] { return StoredPriority(item) == 99; }));
    EXPECT_TRUE(ToastTexts().isEmpty());
    EXPECT_EQ(task->GetInt(QStringLiteral("PERF_PRIORITY_ID")), 99);
}

// The new priority is shown before the server has agreed to it, so a refusal has to bring the old
// value back and tell the user.
TEST_F(TaskPriorities, RefusedByTheServer_TheRowShowsItsOldPriorityAgain)
{
    // An id beyond the server's integer column: the statement fails there.
    const qint64 item = 3000000000LL;
    // 3000000000 is above 2147483647, the largest 32-bit integer, while the row here keeps it
    // without trouble. So the failure arises only on the server.
    TkvtDataRecord *task = AddRow(&FTasks, {{"ID", 1}, {"PRODUCTION_ID", item}, {"PERF_PRIORITY_ID", 2}});
    Focus(*FGrid, task);
    DMM->Menus().mniPRI_3->trigger();
    EXPECT_EQ(task->GetInt(QStringLiteral("PERF_PRIORITY_ID")), 3) << "shown at once";
    ASSERT_TRUE(PumpMainUntil([&] { return !ToastTexts().isEmpty(); }));
    // Stops the test before index 0 is used. A single refusal must also give a single message.
    ASSERT_EQ(ToastTexts().size(), 1);
    // Only the beginning is compared, since what follows it is not fixed by this test.
    EXPECT_TRUE(ToastTexts()[0].startsWith(QStringLiteral("Ошибка сохранения приоритета: "))) << ToastTexts()[0].toStdString();
    EXPECT_EQ(task->GetInt(QStringLiteral("PERF_PRIORITY_ID")), 2);
}

TEST_F(TaskPriorities, NoFocusedRowOrNoProduction_NothingIsSent)
{
    // PRODUCTION_ID 0 means there is nothing to store a priority for, even when the row is
    // focused.
    TkvtDataRecord *task = AddRow(&FTasks, {{"ID", 1}, {"PRODUCTION_ID", 0}, {"PERF_PRIORITY_ID", 2}});
    // First no row has the focus, then the row without a production has it. The same item is
    // triggered for both.
    Focus(*FGrid, nullptr);
    DMM->Menus().mniPRI_1->trigger();
    Focus(*FGrid, task);
    DMM->Menus().mniPRI_1->trigger();
    EXPECT_EQ(task->GetInt(QStringLiteral("PERF_PRIORITY_ID")), 2);
    // Runs whatever is already queued for the main thread, so that a late error message would show
    // up in the check below.
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_TRUE(ToastTexts().isEmpty());
}

} // namespace
