// The global hot keys: the key table, the service section's delete targets, parameter ids, and
// the order tab's commands through the dispatcher (delete, copy, paste, duplicate, Esc).

#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uSERVICE.h"
#include "Velmora_2/Shell/ucKEYBOARD.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <stdexcept>

namespace {

using enum THotKeyAction;

// The hot keys are tested at two depths. The table tests hand a key and a place to the deciding
// functions and compare the answer, while the fixtures send keys through
// TKeyboardHandler::gmKEYB_HANDLER and look at the lists, questions, toasts and copy buffer it
// leaves. FConfirm replaces the question dialog, so a test scripts the answer and records the
// text. The place, the services, the data module and the copy buffer are globals, so they are set
// before a key is sent and put back afterwards, or one test would change the next.
struct TKeyCase {
    const char *Name;
    QKeySequence Key;
    int Section;
    int Page;
    const char *Control;
    // Part of the decision: Ctrl+R restores when it comes from a menu and does nothing from the
    // keyboard.
    bool FromMenu;
    // Copied to gCopyBufferFilled before the row is tried, since HotKeyContextOf() does not take
    // it as an argument.
    bool Filled;
    THotKeyAction Action;
};

TEST(HotKeyTable, FirstMatchingRowWins)
{
    const QKeySequence del(Qt::Key_Delete), ctrlC(Qt::CTRL | Qt::Key_C), ctrlV(Qt::CTRL | Qt::Key_V);
    // The rows fix which modifiers are ignored: Shift+Insert acts as Insert, Ctrl+Del as Del and
    // Ctrl+Shift+C as Ctrl+C, while a bare C or S does nothing. They also fix how the place
    // changes a key: Del removes files, orders, items or parameters depending on the control, and
    // nothing from edtSearchEdit. Pasting a template needs a filled buffer, but pasting files does
    // not: its row expects hkaFilesPaste with Filled false.
    const TKeyCase cases[] = {
        {"Esc in the orders", QKeySequence(Qt::Key_Escape), 2, 0, "", false, false, hkaLevelBack},
        {"Esc elsewhere", QKeySequence(Qt::Key_Escape), 11, 6, "", false, false, hkaNone},
        {"Ctrl+Insert bill", QKeySequence(Qt::CTRL | Qt::Key_Insert), 2, 0, "", false, false, hkaCreateBill},
        {"Insert selection", QKeySequence(Qt::Key_Insert), 2, 1, "", false, false, hkaToggleSelection},
        {"Shift+Insert is Insert", QKeySequence(Qt::SHIFT | Qt::Key_Insert), 2, 1, "", false, false, hkaToggleSelection},
        {"Insert in the documents", QKeySequence(Qt::Key_Insert), 5, 1, "", false, false, hkaNone},
        {"Del files", del, 2, 0, "JamShellList", false, false, hkaFilesDelete},
        {"Del order", del, 2, 0, "vtWO_ORDERS", false, false, hkaDeleteOrder},
        {"Ctrl+Del is Del", QKeySequence(Qt::CTRL | Qt::Key_Delete), 2, 0, "vtWO_ORDERS", false, false, hkaDeleteOrder},
        {"Del items", del, 2, 1, "hlvORD_ITEMS", false, false, hkaDeleteItems},
        {"Del in the order card", del, 2, 1, "paORDER_CARD", false, false, hkaDeleteItems},
        {"Del parameter", del, 2, 2, "paITEM_PARAMS", false, false, hkaDeleteOrderParam},
        {"Del in a search edit", del, 2, 0, "edtSearchEdit", false, false, hkaNone},
        {"Del documents", del, 5, 1, "anything", false, false, hkaDeleteDocs},
        {"Del template parameter", del, 11, 6, "paITEM_PARAMS", false, false, hkaDeleteTemplParam},
        {"Del service grid", del, 11, 4, "vtaHANDBOOKS", false, false, hkaServiceDelete},
        {"Del in storage", del, 6, 0, "vtHB_STORAGE", false, false, hkaNone},
        {"Ctrl+C template", ctrlC, 11, 6, "", false, false, hkaCopyTemplate},
        {"Ctrl+Shift+C is Ctrl+C", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), 11, 6, "", false, false, hkaCopyTemplate},
        {"Ctrl+C work", ctrlC, 11, 5, "", false, false, hkaCopyAddWork},
        {"Ctrl+C files", ctrlC, 2, 0, "JamShellList", false, false, hkaFilesCopy},
        {"Ctrl+C items", ctrlC, 2, 1, "hlvORD_ITEMS", false, false, hkaCopyItems},
        {"Ctrl+Shift+C items", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), 2, 1, "hlvORD_ITEMS", false, false, hkaCopyItems},
        {"C without Ctrl", QKeySequence(Qt::Key_C), 2, 1, "hlvORD_ITEMS", false, false, hkaNone},
        {"Ctrl+C on the grid", ctrlC, 2, 0, "vtWO_ORDERS", false, false, hkaNone},
        {"Ctrl+D", QKeySequence(Qt::CTRL | Qt::Key_D), 2, 0, "vtWO_ORDERS", false, false, hkaDuplicateOrder},
        {"Ctrl+D in the service", QKeySequence(Qt::CTRL | Qt::Key_D), 11, 6, "", false, false, hkaNone},
        {"Ctrl+M items", QKeySequence(Qt::CTRL | Qt::Key_M), 2, 1, "hlvORD_ITEMS", false, false, hkaMarkBadQuality},
        {"Ctrl+M grid", QKeySequence(Qt::CTRL | Qt::Key_M), 2, 0, "vtWO_ORDERS", false, false, hkaNone},
        {"Ctrl+O", QKeySequence(Qt::CTRL | Qt::Key_O), 2, 0, "vtWO_ORDERS", false, false, hkaSetStatusOpen},
        {"Ctrl+R from a menu", QKeySequence(Qt::CTRL | Qt::Key_R), 4, 0, "", true, false, hkaRestore},
        {"Ctrl+R from the keyboard", QKeySequence(Qt::CTRL | Qt::Key_R), 4, 0, "", false, false, hkaNone},
        {"Ctrl+S in the customers", QKeySequence(Qt::CTRL | Qt::Key_S), 4, 0, "edORG_PHONE", false, false, hkaSave},
        {"Ctrl+S in the storage", QKeySequence(Qt::CTRL | Qt::Key_S), 6, 0, "edtDENSITY", false, false, hkaSave},
        {"Ctrl+S in the price lists", QKeySequence(Qt::CTRL | Qt::Key_S), 11, 4, "vtaHANDBOOKS", false, false, hkaSave},
        {"Ctrl+S in the orders", QKeySequence(Qt::CTRL | Qt::Key_S), 2, 1, "hlvORD_ITEMS", false, false, hkaSave},
        {"S without Ctrl", QKeySequence(Qt::Key_S), 4, 0, "edORG_PHONE", false, false, hkaNone},
        {"Ctrl+V template", ctrlV, 11, 6, "", false, true, hkaPasteTemplate},
        {"Ctrl+V template, empty buffer", ctrlV, 11, 6, "", false, false, hkaNone},
        {"Ctrl+V work", ctrlV, 11, 5, "", false, true, hkaPasteAddWork},
        {"Ctrl+V files", ctrlV, 2, 0, "JamShellList", false, false, hkaFilesPaste},
        {"Ctrl+V items", ctrlV, 2, 1, "hlvORD_ITEMS", false, true, hkaPasteItems},
        {"Ctrl+X files", QKeySequence(Qt::CTRL | Qt::Key_X), 2, 0, "JamShellList", false, false, hkaFilesCut},
        {"Ctrl+X items", QKeySequence(Qt::CTRL | Qt::Key_X), 2, 1, "hlvORD_ITEMS", false, false, hkaNone},
        {"F2 files", QKeySequence(Qt::Key_F2), 2, 0, "JamShellList", false, false, hkaFilesRename},
        {"F2 storage", QKeySequence(Qt::Key_F2), 6, 0, "", false, false, hkaRenameStorageFolder},
        {"F2 works", QKeySequence(Qt::Key_F2), 11, 5, "", false, false, hkaRenameServiceFolder},
        {"F2 handbooks", QKeySequence(Qt::Key_F2), 11, 4, "", false, false, hkaNone},
        {"F5 documents", QKeySequence(Qt::Key_F5), 5, 1, "", false, false, hkaRefreshDocs},
        {"F5 orders", QKeySequence(Qt::Key_F5), 2, 0, "", false, false, hkaNone},
    };
    for (const TKeyCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Must be set before the context is built in the next line. Writing it for each row also
        // clears the true left by the row before.
        gCopyBufferFilled = c.Filled;
        EXPECT_EQ(DecideHotKey(HotKeyContextOf(c.Key, c.Section, c.Page, QLatin1String(c.Control), c.FromMenu)), c.Action);
    }
    gCopyBufferFilled = false;
}

TEST(HotKeyTable, ServiceDeleteTargetsByPage)
{
    using enum TServiceDeleteTarget;
    using enum THtElements;
    // Grid and Last are two ways to the same target: on page 5 both the grid vtaHB_ADDWORKS and
    // the element hteDELETE_RECORD give sdtAddWorks. The page still decides, as the same element
    // on page 7 gives sdtNothing. Card varies only on page 3, where 1 means companies, 2 mail
    // templates and 0 nothing.
    const struct {
        int Page;
        const char *Grid;
        THtElements Last;
        int Card;
        TServiceDeleteTarget Target;
        // UTF-16 text, read by QString::fromUtf16() up to its closing zero. The sdtNothing rows
        // expect an empty name.
        const char16_t *Names;
    } cases[] = {
        {1, "", hteNone, 0, sdtNothing, u""},
        {2, "vtaACCOUNTS", hteNone, 0, sdtAccounts, u"текущий аккаунт"},
        {3, "", hteNone, 1, sdtCompanies, u"выбранную организацию"},
        {3, "", hteNone, 2, sdtMailTemplates, u"выбранный шаблон"},
        {3, "", hteNone, 0, sdtNothing, u""},
        {4, "", hteNone, 0, sdtHandbookRows, u"текущую запись"},
        {5, "vtaHB_ADDWORKS", hteNone, 0, sdtAddWorks, u"выбранную допработу"},
        {5, "", hteDELETE_RECORD, 0, sdtAddWorks, u"выбранную допработу"},
        {5, "vtaHB_ADDWORKS_PRICE", hteNone, 0, sdtPriceRows, u"позицию в прайсе"},
        {5, "", hteDELETE_PRICE_RECORD, 0, sdtPriceRows, u"позицию в прайсе"},
        {5, "", hteDELETE_FOLDER, 0, sdtAddWorkFolders, u"выбранную папку"},
        {5, "edtSEARCH", hteNone, 0, sdtNothing, u""},
        {6, "vtaHB_PRODUCTION", hteNone, 0, sdtTemplates, u"выбранный шаблон"},
        {6, "", hteDELETE_COMP, 0, sdtTemplateComp, u"выбранный компонент"},
        {6, "", hteDELETE_FOLDER, 0, sdtTemplateFolders, u"выбранную папку"},
        {6, "", hteNone, 0, sdtNothing, u""},
        {7, "", hteDELETE_RECORD, 0, sdtNothing, u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("page %1 %2").arg(c.Page).arg(QLatin1String(c.Grid)).toStdString());
        const TServiceDeleteTarget target = ServiceDeleteTarget(c.Page, QLatin1String(c.Grid), c.Last, c.Card);
        EXPECT_EQ(target, c.Target);
        EXPECT_EQ(ServiceDeleteObjectName(target), QString::fromUtf16(c.Names));
    }
}

TEST(HotKeyTable, ParameterIdsTakeWholeNumbersOnly)
{
    using K = TParamElementRef;
    // The number must be all that follows the underscore, apart from a "_del" tail:
    // "postpress_4_del" gives 4, but "format_12 OR 1=1" is refused and not cut to 12, and
    // "format_1e3" is not read as 1000. Kind and Row are compared only when an id was parsed, so
    // in the refused rows they have no effect.
    const struct {
        const char *Id;
        bool Valid;
        K::TKind Kind;
        qint64 Row;
    } cases[] = {
        {"format_12", true, K::pekFormat, 12},
        {"material_7", true, K::pekMaterial, 7},
        {"prepress_3", true, K::pekPrePress, 3},
        {"postpress_4_del", true, K::pekPostPress, 4},
        {"format_12 OR 1=1", false, K::pekFormat, 0},
        {"material_7) OR (1=1", false, K::pekMaterial, 0},
        {"format_", false, K::pekFormat, 0},
        {"format_1e3", false, K::pekFormat, 0},
        {"comp_5", false, K::pekFormat, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Id);
        const std::optional<TParamElementRef> ref = ParseParamElementId(QLatin1String(c.Id));
        ASSERT_EQ(ref.has_value(), c.Valid);
        if (ref) {
            EXPECT_EQ(ref->Kind, c.Kind);
            EXPECT_EQ(ref->RowID, c.Row);
        }
    }
    // Entries without a whole number are dropped and the others keep their order. A negative
    // number is accepted, because rows that have no server id yet carry one.
    EXPECT_EQ(ItemIdsFromEntries({QStringLiteral("item_12"), QStringLiteral("item_x"), QStringLiteral("item_-3"),
                                  QStringLiteral("item_")}),
              (QStringList{QStringLiteral("12"), QStringLiteral("-3")}));
}

// A real order tab with one order of three items (one with a component and its rows), the
// dispatcher with a scripted question, no server (saving does nothing).
class HotKeysOnOrderTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh record also starts NegID over, so the duplicate test can expect -1 as the id of
        // its first new row.
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        gPrimary.Ch = 1;
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gCopyBufferKind = TCopyBufferKind::cbkNone;
        gPasteInProgress = false;
        // From here on, code that reads the default clock gets FClock, which moves only when told
        // to. The previous clock is kept because FClock dies with the fixture and must not stay
        // installed.
        FPreviousClock = Threading::SetDefaultClock(&FClock);
        // The module is made before the tab and freed after it, so DMM is valid for the tab's
        // whole life.
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        // The duplicate test finds this id again as the new order's MANAGER_ID.
        DMM->USER_ID = 4;
        FTab = std::make_unique<TFrORDER>();
        FOrders.Current = FTab.get();
        gOrders.FrORDERS = &FOrders;
        // The text is recorded before the throw or the answer, so a test can check what was asked
        // in either case. Answer 1 confirms and 0 declines.
        FKeys.FConfirm = [this](const QString &, const QString &AText) {
            Questions << AText;
            if (ThrowOnQuestion)
                throw std::runtime_error("dialog failed");
            return Answer;
        };
    }
    void TearDown() override
    {
        ToastEngine().CloseAll();
        // The services are emptied before the tab is freed, so gOrders no longer leads to it while
        // it is being destroyed.
        gOrders = TOrdersServices();
        FTab.reset();
        DMM = nullptr;
        FDMM.reset();
        Threading::SetDefaultClock(FPreviousClock);
        gPrimary = TgPrimary();
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gCopyBufferKind = TCopyBufferKind::cbkNone;
        gPasteInProgress = false;
    }

    // Writes only the cells given. A field left out keeps what the list gives a new row, which is
    // how the duplicate test gets its DELETED default.
    TkvtDataRecord *Add(TkvtDataList *AList, std::initializer_list<std::pair<const char *, TFieldValue>> ACells)
    {
        TkvtDataRecord *row = AList->Add();
        for (const auto &[name, value] : ACells)
            row->SetField(QString::fromLatin1(name), value);
        return row;
    }
    // Order 100 with items 1, 2, 3; item 1 has form 11 and component 21 with one row of each kind.
    void OneOrder(bool ABlocked = false)
    {
        // The counter is written by hand and must match the three items added below, since the
        // delete tests follow it from 3 down to 0.
        Add(FTab->kvtWO_ORDERS(), {{"ID", qint64(100)}, {"OUR_COMPANY_ID", qint64(1)}, {"CUSTOMER_ID", qint64(7)},
                                   {"CONTACT_ID", qint64(8)}, {"STATUS_ID", qint64(6)}, {"PROD_COUNTER_REAL", qint64(3)},
                                   {"BLOCK_RECALC_FL", ABlocked}, {"DELETED", false}});
        for (qint64 id : {1, 2, 3})
            Add(FTab->kvtWO_PROD(), {{"ID", id}, {"PARENT_ID", qint64(100)}, {"NAME", QStringLiteral("Изделие %1").arg(id)}});
        // Form 11 and component 21 hang on item 1 by PARENT_ID, and the rows added below hang on
        // component 21. Deleting item 1 therefore has to reach two levels down.
        Add(FTab->kvtWO_PROD_FORM(), {{"ID", qint64(11)}, {"PARENT_ID", qint64(1)}, {"FORMAT_ID", qint64(5)}});
        Add(FTab->kvtWO_PROD_COMP(), {{"ID", qint64(21)}, {"PARENT_ID", qint64(1)}});
        // Count() is read before the row is added to a list that is still empty, so each of the
        // four rows gets the id 31 + 0 = 31. Ids need to differ only within one list.
        for (TkvtDataList *list : {FTab->kvtWO_PROD_COMP_MAT(), FTab->kvtWO_PROD_COMP_PREPR(), FTab->kvtWO_PROD_COMP_POSTP(),
                                   FTab->kvtWO_PROD_COMP_SUBCO()})
            Add(list, {{"ID", qint64(31 + list->Count())}, {"PARENT_ID", qint64(21)}});
        // The current order is set before the items are refreshed, so the view is filled for order
        // 100 and FocusById() can find "item_1" to "item_3" in it.
        FTab->SetCurOrderID(100);
        FTab->SetNavLevel(1);
        FTab->UpdateOrderItemsAndCard();
    }
    Html::THtmlListView *Items() const { return qobject_cast<Html::THtmlListView *>(FTab->hlvORD_ITEMS()); }
    // The action depends on the sending control. The item list is the default, and a test aimed at
    // the orders grid or the parameter panel passes that control instead.
    void Press(const QKeySequence &AKey, QObject *ASender = nullptr)
    {
        FKeys.gmKEYB_HANDLER(ASender ? ASender : FTab->hlvORD_ITEMS(), AKey);
    }
    // Order 100 must still be in the list under this id, because the found row is used at once.
    // The default -1 tells a missing counter from a counter of 0.
    qint64 Counter() const
    {
        return FTab->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(qint64(100)))
            ->GetInt64(QStringLiteral("PROD_COUNTER_REAL"), -1);
    }
    static QStringList Toasts()
    {
        QStringList texts;
        for (const TkvtToastWindow *toast : ToastEngine().Toasts())
            texts << toast->Message();
        return texts;
    }

    Threading::ManualClock FClock{0, QDateTime(QDate(2026, 5, 10), QTime(14, 30))};
    Threading::IClock *FPreviousClock = nullptr;
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TFrORDER> FTab;
    ModelTest::TTestOrders FOrders;
    // Built with the fixture, so it is already registered in gShell.HotKeys before SetUp() runs.
    // FConfirm is given to it only there.
    TKeyboardHandler FKeys;
    QStringList Questions;
    int Answer = 1;
    bool ThrowOnQuestion = false;
};

TEST_F(HotKeysOnOrderTab, TheHandlerIsTheProgramsWhileItLives)
{
    EXPECT_EQ(gShell.HotKeys, &FKeys);
    {
        // A newer handler takes the registration over from the fixture's own.
        TKeyboardHandler second;
        EXPECT_EQ(gShell.HotKeys, &second);
    }
    EXPECT_EQ(gShell.HotKeys, nullptr);
    // The end of the second handler cleared the pointer and did not give it back to the first, so
    // the fixture's handler is registered again by hand.
    gShell.HotKeys = &FKeys;
}

TEST_F(HotKeysOnOrderTab, DeletingAnItemTakesItsRowsAndTheLastOneLeavesCounterZero)
{
    OneOrder();
    ASSERT_EQ(Items()->Count(), 3);
    ASSERT_TRUE(Items()->FocusById(QStringLiteral("item_1")));
    Press(QKeySequence(Qt::Key_Delete));
    ASSERT_EQ(Questions.size(), 1);
    // Only the start and the end of the question are compared, so whatever follows the name inside
    // the quotes is left open.
    EXPECT_TRUE(Questions[0].startsWith(u"Удалить позицию \"Изделие 1")) << Questions[0].toStdString();
    EXPECT_TRUE(Questions[0].endsWith(u"\" ?"));
    EXPECT_EQ(FTab->kvtWO_PROD()->FindByField(QStringLiteral("ID"), TFieldValue(qint64(1))), nullptr);
    // Only item 1 had rows below it, so all six lists must be empty now, the four below the
    // component included.
    for (TkvtDataList *list : {FTab->kvtWO_PROD_FORM(), FTab->kvtWO_PROD_COMP(), FTab->kvtWO_PROD_COMP_MAT(),
                               FTab->kvtWO_PROD_COMP_PREPR(), FTab->kvtWO_PROD_COMP_POSTP(), FTab->kvtWO_PROD_COMP_SUBCO()})
        EXPECT_EQ(list->Count(), 0) << list->objectName().toStdString();
    EXPECT_EQ(Counter(), 2);
    // A list left with its events suspended would stop telling its views about later changes.
    EXPECT_FALSE(FTab->kvtWO_PROD()->EventsSuspended());

    // Two more deletes take the counter from 2 to 0. The last one must store a zero, although no
    // item is left to count.
    for (const char *id : {"item_2", "item_3"}) {
        ASSERT_TRUE(Items()->FocusById(QLatin1String(id)));
        Press(QKeySequence(Qt::Key_Delete));
    }
    EXPECT_EQ(FTab->kvtWO_PROD()->Count(), 0);
    EXPECT_EQ(Counter(), 0);
    EXPECT_EQ(Items()->Count(), 0);
}

TEST_F(HotKeysOnOrderTab, EventsResumeAfterNoAndAfterAFailingQuestion)
{
    OneOrder();
    ASSERT_TRUE(Items()->FocusById(QStringLiteral("item_2")));
    // The declined question is the first way out of the delete without deleting: rows, counter and
    // events must be as before.
    Answer = 0;
    Press(QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(FTab->kvtWO_PROD()->Count(), 3);
    EXPECT_EQ(Counter(), 3);
    EXPECT_FALSE(FTab->kvtWO_PROD()->EventsSuspended());

    ThrowOnQuestion = true;
    // The exception passes through the handler to its caller, so the events have to be resumed
    // while the stack unwinds. Code placed after the question would not be reached.
    EXPECT_THROW(Press(QKeySequence(Qt::Key_Delete)), std::runtime_error);
    EXPECT_EQ(FTab->kvtWO_PROD()->Count(), 3);
    for (TkvtDataList *list : {FTab->kvtWO_ORDERS(), FTab->kvtWO_PROD(), FTab->kvtWO_PROD_COMP()})
        EXPECT_FALSE(list->EventsSuspended()) << list->objectName().toStdString();
}

TEST_F(HotKeysOnOrderTab, ABlockedOrderDeletesNothingAndAsksNothing)
{
    OneOrder(true);
    ASSERT_TRUE(Items()->FocusById(QStringLiteral("item_1")));
    // The grid is filled and row 100 selected before the block is checked, so that the tab has a
    // current order to judge.
    FTab->vtaWO_ORDERS()->ReloadFromList();
    FTab->vtaWO_ORDERS()->SelectByID(100);
    // Makes sure the tab sees the block, so that the missing question below can be put down to it.
    ASSERT_TRUE(FTab->isOrderBlocked());
    Press(QKeySequence(Qt::Key_Delete));
    // The refusal comes before the question, not after a confirmed one.
    EXPECT_TRUE(Questions.isEmpty());
    EXPECT_EQ(FTab->kvtWO_PROD()->Count(), 3);
}

TEST_F(HotKeysOnOrderTab, CopyFillsTheBufferAndARefusedPasteKeepsIt)
{
    OneOrder(true);
    FTab->vtaWO_ORDERS()->ReloadFromList();
    FTab->vtaWO_ORDERS()->SelectByID(100);
    ASSERT_TRUE(Items()->FocusById(QStringLiteral("item_2")));
    // Copying works although the order is blocked, since it changes nothing in it. Shift makes no
    // difference to the key.
    Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    // The buffer holds the bare number "2", not the view's "item_2". The kind beside it tells what
    // the number is an id of, which a paste compares with the place it goes to.
    EXPECT_EQ(gCopyBuffer, QStringList{QStringLiteral("2")});
    EXPECT_TRUE(gCopyBufferFilled);
    EXPECT_EQ(gCopyBufferKind, TCopyBufferKind::cbkOrderItems);
    EXPECT_TRUE(Toasts().contains(QStringLiteral("Скопировано изделий: 1")));

    // The order is locked: refused, and the buffer waits for the next paste.
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_TRUE(Toasts().contains(QStringLiteral("Заказ заблокирован на изменения !\r\nОбратитесь к администратору...")));
    EXPECT_TRUE(gCopyBufferFilled);
    EXPECT_FALSE(gPasteInProgress);

    // An order without its server id: refused the same way.
    TkvtDataRecord *order = FTab->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(qint64(100)));
    // The block is lifted first, or the paste would be refused for it again and the missing server
    // id would go untested. A negative id marks an order the server has not numbered yet.
    order->SetField(QStringLiteral("BLOCK_RECALC_FL"), TFieldValue(false));
    order->SetField(QStringLiteral("ID"), TFieldValue(qint64(-5)));
    FTab->SetCurOrderID(-5);
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_TRUE(Toasts().contains(
        QStringLiteral("Номер документа все еще не получен.\r\nНеобходимо дождаться соединения с сервером...")));
    EXPECT_TRUE(gCopyBufferFilled);
}

TEST_F(HotKeysOnOrderTab, BadQualityTogglesTheSelectedItem)
{
    OneOrder();
    ASSERT_TRUE(Items()->FocusById(QStringLiteral("item_3")));
    // OneOrder() writes no BAD_QUALITY_FL, so the first press has to take the missing value as
    // false and turn it to true.
    Press(QKeySequence(Qt::CTRL | Qt::Key_M));
    const auto flag = [this] {
        return FTab->kvtWO_PROD()->FindByField(QStringLiteral("ID"), TFieldValue(qint64(3)))->GetBool(QStringLiteral("BAD_QUALITY_FL"));
    };
    EXPECT_TRUE(flag());
    Press(QKeySequence(Qt::CTRL | Qt::Key_M));
    EXPECT_FALSE(flag());
}

TEST_F(HotKeysOnOrderTab, DeleteOrderAsksByIdAndMarksItDeleted)
{
    OneOrder();
    Answer = 0;
    // The orders grid as the sender makes Del mean the order and not its items.
    Press(QKeySequence(Qt::Key_Delete), FTab->vtWO_ORDERS());
    ASSERT_EQ(Questions, QStringList{QStringLiteral("Удалить заказ № 100 ?")});
    // The pointer is used again after the confirmed delete. That works because the order is only
    // marked and its row stays in the list.
    const TkvtDataRecord *order = FTab->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(qint64(100)));
    EXPECT_FALSE(order->GetBool(QStringLiteral("DELETED")));
    Answer = 1;
    Press(QKeySequence(Qt::Key_Delete), FTab->vtWO_ORDERS());
    EXPECT_TRUE(order->GetBool(QStringLiteral("DELETED")));
}

TEST_F(HotKeysOnOrderTab, DuplicateFromPageTwoSelectsTheNewRowOnPageOne)
{
    // The source order has no payment type. The default from the settings, 3, is listed here as a
    // payment type and must turn up in the new order.
    ModelTest::AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"DEF_PAYMENT_TYPE_ID", 3}});
    ModelTest::AddRow(DMM->kvtHB_PAYMENT_TYPES, {{"ID", 3}, {"NAME", "Безнал"}, {"DELETED", false}});
    // New rows start not deleted, as the server's field defaults say.
    FTab->kvtWO_ORDERS()->FieldDefs().Add(QStringLiteral("DELETED")).AsBoolean().WithDefault(false);
    // CUSTOMER_ID is 10 + ID, so the copy shows which row it came from: a duplicate of order 60
    // must have customer 70.
    for (qint64 id = 1; id <= 70; ++id)
        Add(FTab->kvtWO_ORDERS(), {{"ID", id}, {"OUR_COMPANY_ID", qint64(2)}, {"CUSTOMER_ID", qint64(10 + id)},
                                   {"CONTACT_ID", qint64(20)}, {"STATUS_ID", qint64(6)}, {"RETAIL_SUM", 500.0},
                                   {"DELETED", false}});
    // The list holds the server's page 2; asking for page 1 is answered at once.
    TkvtVTAdapter *grid = FTab->vtaWO_ORDERS();
    QList<int> asked;
    // Answers inside the request itself, so the page has changed by the time the key press returns
    // and nothing has to be pumped. The numbers are the page, 50 rows a page, 70 rows and 2 pages.
    grid->OnRequestServerPage = [&](QObject *, int APage) {
        asked << APage;
        grid->SetServerPagination(APage, 50, 70, 2);
    };
    // At 50 rows a page the 70 orders take two pages, and order 60 is on the second.
    grid->SetServerPagination(2, 50, 70, 2);
    grid->ReloadFromList();
    grid->SelectByID(60);
    const qint64 source = 60;
    FTab->SetCurOrderID(source);

    Press(QKeySequence(Qt::CTRL | Qt::Key_D), FTab->vtWO_ORDERS());
    // The new order has no server id yet and takes the next negative one.
    EXPECT_EQ(gPrimary.NegID, -1);
    EXPECT_EQ(FTab->CurOrderID(), -1);
    // Page 1 is asked for exactly once. The new row must be the current one there, not just
    // present in the list.
    EXPECT_EQ(asked, QList<int>{1});
    EXPECT_EQ(grid->ServerCurrentPage(), 1);
    ASSERT_TRUE(grid->CurrentRecord());
    EXPECT_EQ(grid->CurrentRecord()->GetInt64(QStringLiteral("ID"), 0), -1);
    const TkvtDataRecord *row = FTab->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(qint64(-1)));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->GetInt64(QStringLiteral("CUSTOMER_ID"), 0), 10 + source);
    EXPECT_EQ(row->GetInt64(QStringLiteral("OUR_COMPANY_ID"), 0), 2);
    EXPECT_EQ(row->GetInt64(QStringLiteral("CONTACT_ID"), 0), 20);
    // From here on the values are not all the source's. The manager is DMM->USER_ID, the status is
    // 5 although order 60 has 6, and the payment type comes from the settings.
    EXPECT_EQ(row->GetInt64(QStringLiteral("MANAGER_ID"), 0), 4);
    EXPECT_TRUE(row->GetBool(QStringLiteral("IS_CLONE_FL")));
    EXPECT_EQ(row->GetInt64(QStringLiteral("CLONE_ORIG_ID"), 0), source);
    EXPECT_EQ(row->GetInt64(QStringLiteral("STATUS_ID"), 0), 5);
    EXPECT_EQ(row->GetInt64(QStringLiteral("PAYMENT_TYPE_ID"), 0), 3);
    // The source holds 500.0. An empty text proves the field was never written, which a zero would
    // not.
    EXPECT_TRUE(row->GetField(QStringLiteral("RETAIL_SUM")).AsString().isEmpty()) << "only the named fields are copied";
}

TEST_F(HotKeysOnOrderTab, EscStepsBackAndDoesNothingAtLevelZero)
{
    OneOrder();
    // Each press goes one level back, from 2 to 1 to 0. The third must stay at 0 and not go below
    // it.
    FTab->SetNavLevel(2);
    Press(QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(FTab->NavLevel(), 1);
    Press(QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(FTab->NavLevel(), 0);
    Press(QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(FTab->NavLevel(), 0);
}

TEST_F(HotKeysOnOrderTab, ParameterDeleteRefusesAnIdThatIsNotANumber)
{
    OneOrder();
    // The parameter belongs to the current item and component, so both are set before the key is
    // sent.
    FTab->SetCurItemID(1);
    FTab->SetCurCompID(21);
    // Both ids begin with "format_5", so a reader that stopped at the first character that is no
    // digit would take them for the same parameter. The only form row has FORMAT_ID 5 and the id
    // 11.
    FTab->paITEM_PARAMS_Panel()->SetHtml(QStringLiteral("<div id=\"format_5 OR 1=1\">a</div><div id=\"format_5\">b</div>"));
    // The command takes the parameter from gPrimary.CurElement. The sender only tells that the key
    // was pressed in the parameter panel.
    gPrimary.CurElement = FTab->paITEM_PARAMS_Panel()->ElementById(QStringLiteral("format_5 OR 1=1"));
    Press(QKeySequence(Qt::Key_Delete), FTab->paITEM_PARAMS_Panel());
    EXPECT_EQ(FTab->kvtWO_PROD_FORM()->Count(), 1);
    // The same press with a clean id removes the row, so the first one failed because of the id
    // and not for want of a row.
    gPrimary.CurElement = FTab->paITEM_PARAMS_Panel()->ElementById(QStringLiteral("format_5"));
    Press(QKeySequence(Qt::Key_Delete), FTab->paITEM_PARAMS_Panel());
    EXPECT_EQ(FTab->kvtWO_PROD_FORM()->Count(), 0);
    EXPECT_FALSE(FTab->kvtWO_PROD_FORM()->EventsSuspended());
}

// Ctrl+Insert, also behind the journal's "Счет", while the order's save runs: the bill is made
// once the save has ended well; a failed save makes none and says so.
TEST_F(HotKeysOnOrderTab, ABillAskedWhileTheOrderSavesIsMadeWhenTheSaveEnds)
{
    OneOrder();
    TDMA dma;
    DMA = &dma;
    ModelTest::TTestDocsGrids docs;
    gSections.FrDOCS = &docs;
    // Declared after dma and docs, so it runs before they are destroyed, also when an ASSERT
    // leaves the test early. Clearing gPendingDocCreation keeps a bill that is still waiting from
    // being made in a later test.
    const auto restore = qScopeGuard([] {
        DMA = nullptr;
        gSections.FrDOCS = nullptr;
        gPendingDocCreation = TPendingDocCreation();
    });
    FTab->vtaWO_ORDERS()->ReloadFromList();
    FTab->vtaWO_ORDERS()->SelectByID(100);
    // Searches the list afresh at each call, so the same lambda serves before and after the save.
    const auto bills = [] {
        return DMM->kvtBK_DOCS_1_SCH->FindAllByField(QStringLiteral("ORDER_ID"), TFieldValue(qint64(100)));
    };

    // No save really runs: the flag opens it and SaveEnded() closes it with the chosen result.
    FTab->SetFSaveInProgress(true);
    Press(QKeySequence(Qt::CTRL | Qt::Key_Insert), FTab->vtWO_ORDERS());
    EXPECT_TRUE(bills().empty()) << "not while the save runs";
    // A failed save must also forget the request. If it were kept, the successful save below would
    // make two bills instead of one.
    FTab->SaveEnded(false, QStringLiteral("нет связи"));
    EXPECT_TRUE(bills().empty());
    EXPECT_TRUE(Toasts().contains(QStringLiteral("Заказ № 100 не сохранен, счет не создан."))) << Toasts().join(u'|').toStdString();

    // SaveEnded() has finished the first save, so the flag is set again for the second round.
    FTab->SetFSaveInProgress(true);
    Press(QKeySequence(Qt::CTRL | Qt::Key_Insert), FTab->vtWO_ORDERS());
    EXPECT_TRUE(bills().empty());
    // The bill is made within this call, so it can be looked up at once.
    FTab->SaveEnded(true, QString());
    const std::vector<TkvtDataRecord *> made = bills();
    ASSERT_EQ(made.size(), 1u) << "the click was kept for the save's end";
    EXPECT_EQ(made.front()->GetInt64(QStringLiteral("OUR_COMPANY_ID"), 0), 1);
    EXPECT_LT(made.front()->GetInt64(QStringLiteral("ID"), 0), 0) << "a new header, saved by the save chain";
}

TEST_F(HotKeysOnOrderTab, ARunningCloneBlocksAPaste)
{
    OneOrder();
    gCopyBuffer = {QStringLiteral("2")};
    gCopyBufferFilled = true;
    // Set by hand, as no clone is started here. Unlike a paste refused for a block, which shows a
    // toast, this press is dropped in silence and the full buffer stays for a later one.
    gPasteInProgress = true;
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_TRUE(gCopyBufferFilled) << "ignored, not consumed";
    EXPECT_TRUE(Toasts().isEmpty());
}

} // namespace

namespace {

// Refreshes the panel first, so that the element's rectangle comes from the current layout, and
// clicks its centre. A failed ASSERT leaves only this helper, which is why the callers then assert
// that the page has changed.
void ClickElement(Html::THtmlPanel *APanel, const QString &AId)
{
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
}

// The service section over empty lists with the dispatcher and a recorded question.
class HotKeysInService : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gCopyBufferKind = TCopyBufferKind::cbkNone;
        gPasteInProgress = false;
        // Module is a member and outlives the frame, which TearDown() frees before it clears DMM.
        DMM = &Module;
        Frame = std::make_unique<TFrSERVICE>();
        // The tests click on elements of the frame's panel, so it needs a size and must be shown
        // to have a layout.
        Frame->resize(1400, 800);
        Frame->show();
        // Always declines, so a test sees whether and what was asked while nothing gets deleted.
        Keys.FConfirm = [this](const QString &, const QString &AText) {
            Questions << AText;
            return 0;
        };
        Frame->FrSHOW();
    }
    void TearDown() override
    {
        // The focus is released while the frame still exists, because the focused edit may be its
        // child and is freed with it.
        ReleaseFocusedInput(FocusedInput());
        ToastEngine().CloseAll();
        Frame.reset();
        DMM = nullptr;
        gPrimary = TgPrimary();
        gCopyBuffer.clear();
        gCopyBufferFilled = false;
        gCopyBufferKind = TCopyBufferKind::cbkNone;
        gPasteInProgress = false;
    }
    // The sender is the frame itself, so whether an edit takes the key depends on the focused
    // input.
    void Press(const QKeySequence &AKey) { Keys.gmKEYB_HANDLER(Frame.get(), AKey); }
    static QStringList Toasts()
    {
        QStringList texts;
        for (const TkvtToastWindow *toast : ToastEngine().Toasts())
            texts << toast->Message();
        return texts;
    }

    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
    TKeyboardHandler Keys;
    QStringList Questions;
};

TEST_F(HotKeysInService, DelAsksOnlyWhereSomethingCanGoAndNeverFromAnEdit)
{
    // Page 1 has nothing to delete: nothing is asked.
    Press(QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(Questions.isEmpty());

    ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
    ASSERT_EQ(gPrimary.Ch, TFrSERVICE::pgHandbooks);
    // The edit is owned by the frame and goes with it. Its name and focus are all that differs
    // between the press below and the later one that asks.
    auto *search = new TkvtEdit(Frame.get(), Frame.get());
    search->setObjectName(QStringLiteral("edtSEARCH"));
    search->SetFocus();
    Press(QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(Questions.isEmpty()) << "Del in an edit is the edit's";

    // With the focus released the same key on the same page asks its question, so only the edit
    // had held it back.
    ReleaseFocusedInput(FocusedInput());
    Press(QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(Questions, QStringList{QStringLiteral("Удалить текущую запись ?")});
}

TEST_F(HotKeysInService, CopyWithoutATemplateWarnsAndARunningCloneBlocksThePaste)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
    ASSERT_EQ(gPrimary.Ch, TFrSERVICE::pgTemplates);
    // Nothing is selected, so the copy warns and must leave the buffer's kind and flag untouched.
    Press(QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_TRUE(Toasts().contains(QStringLiteral("Выберите шаблон для копирования")));
    EXPECT_EQ(gCopyBufferKind, TCopyBufferKind::cbkNone);
    EXPECT_FALSE(gCopyBufferFilled);

    // A work in the buffer is no template.
    gCopyBuffer = {QStringLiteral("5")};
    gCopyBufferFilled = true;
    gCopyBufferKind = TCopyBufferKind::cbkAddWork;
    // The buffer is full, so the key does reach the paste command. It is the kind that does not
    // fit this page.
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_TRUE(Toasts().contains(QStringLiteral("В буфере не шаблон. Скопируйте шаблон для вставки в этот раздел.")));

    // The earlier toasts are closed so that the check for an empty list sees only the next press.
    // With the kind now right, the running clone is all that can stop the paste.
    ToastEngine().CloseAll();
    gCopyBufferKind = TCopyBufferKind::cbkTemplate;
    gPasteInProgress = true;
    Press(QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_TRUE(Toasts().isEmpty()) << "ignored while a clone runs";
}

} // namespace

namespace {

// The documents section as the dispatcher sees it: four grids over lists of documents.
class TTestDocs final : public IFrDOCS {
public:
    TTestDocs()
    {
        // List, tree and grid with the same index belong together. Multiple selection is needed
        // for the test that deletes three documents at once.
        for (int i = 0; i < 4; ++i) {
            Lists[i].SetKeyFieldName(QStringLiteral("ID"));
            Trees[i].resize(400, 300);
            Grids[i].SetTree(&Trees[i]);
            Grids[i].SetKeyFieldName(QStringLiteral("ID"));
            Grids[i].SetMultiSelect(true);
            Grids[i].AddColumn(QStringLiteral("№"), QStringLiteral("NUM"), QString(), 80, TkvtTextAlignment::dtaLeft);
            Grids[i].SetDataList(&Lists[i]);
        }
    }
    TkvtVTAdapter *vtaBK_DOCS_1_SCH() const override { return &Grids[0]; }
    TkvtVTAdapter *vtaBK_DOCS_2_ACT() const override { return &Grids[1]; }
    TkvtVTAdapter *vtaBK_DOCS_3_NAK() const override { return &Grids[2]; }
    TkvtVTAdapter *vtaBK_DOCS_4_FAC() const override { return &Grids[3]; }
    // The rest of the interface does nothing or returns empty values and zeros, as the test looks
    // only at the lists and the questions.
    void RefreshAllGrids() override {}
    void UpdateHtComps() override {}
    void ShowLoadOverlay(const QString &) override {}
    void HideLoadOverlay() override {}
    void UpdateDocCard(TkvtDataRecord *) override {}
    Rtl::TDateTime StartDocsPeriod() const override { return {}; }
    Rtl::TDateTime EndDocsPeriod() const override { return {}; }
    int CurDocsStatusFilterID() const override { return 0; }
    int CurOurFirmFilterId() const override { return 0; }
    QString CurOrderSearchText() const override { return {}; }
    void InitDocsGrid() override {}
    void ShowKind(int) override {}

    // Declared before the grids, which point to the lists and trees. Members are destroyed in
    // reverse order, so the grids go first.
    TkvtDataList Lists[4];
    mutable TreeGrid::TVirtualTreeGrid Trees[4];
    // Mutable because the const getters hand out pointers through which a grid can be changed.
    mutable TkvtVTAdapter Grids[4];
};

TEST(HotKeysInDocuments, TheQuestionNamesEveryDocumentThatGoesAndTheyAreMarkedDeleted)
{
    gPrimary = TgPrimary();
    gPrimary.P = 5;
    gPrimary.Ch = 2;
    TTestDocs docs;
    gSections.FrDOCS = &docs;
    // Ids 1 to 3 get the numbers 101 to 103, so the question shows whether it names a document by
    // NUM or by ID.
    for (qint64 id : {1, 2, 3})
        docs.Lists[1].Add({QStringLiteral("ID"), QStringLiteral("NUM"), QStringLiteral("DELETED")},
                          {id, 100 + id, false});
    TkvtVTAdapter &acts = docs.Grids[1];
    acts.ReloadFromList();
    TKeyboardHandler keys;
    QStringList questions;
    int answer = 0;
    keys.FConfirm = [&](const QString &, const QString &AText) {
        questions << AText;
        return answer;
    };
    // Nothing current: nothing asked.
    keys.gmKEYB_HANDLER(nullptr, QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(questions.isEmpty());

    acts.SelectByID(2);
    keys.gmKEYB_HANDLER(nullptr, QKeySequence(Qt::Key_Delete));
    // value() gives an empty text when nothing was asked, so the check fails cleanly instead of
    // reading past the list's end.
    EXPECT_EQ(questions.value(0), u"Удалить акт № 102 ?");
    EXPECT_EQ(docs.Lists[1].Count(), 3) << "\"Нет\" deletes nothing";

    // With several rows selected, one question names them all, the numbers joined by commas.
    acts.SelectAll();
    answer = 1;
    keys.gmKEYB_HANDLER(nullptr, QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(questions.value(1), u"Удалить акт № 101, 102, 103 ?");
    // Marked deleted, so that they can be restored.
    ASSERT_EQ(docs.Lists[1].Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(docs.Lists[1].GetItem(i)->GetBool(QStringLiteral("DELETED"))) << i;
    // docs is a local, so the global pointer to it is cleared before it goes.
    gSections.FrDOCS = nullptr;
    gPrimary = TgPrimary();
}

} // namespace
