// The login window against the real data server and the splash, in real windows on a real X
// server (xvfb-run), with screenshots of each.
// Usage: xvfb_Velmora_2 [SCREENSHOT.png] (the login's steps go beside it as SCREENSHOT-steps.png,
// the splash as SCREENSHOT-splash.png, the main window as SCREENSHOT-main.png, the sections and
// the position editor as SCREENSHOT-orders.png, SCREENSHOT-docs*.png, SCREENSHOT-position.png). The main window is
// compared with the reference picture in references/; VELMORA_REMAKE_SHELL_REFERENCES=1 remakes
// it, and a remade picture is checked by eye before it is committed.
#include "Velmora_2/Model/StartupTestSupport.h"

#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Sections/uBkkDocEdit.h"
#include "Velmora_2/Sections/uDOCS.h"
#include "Velmora_2/Shell/Velmora_2.h"
#include "Velmora_2/Shell/uMAIN_FORM.h"
#include "Velmora_2/Shell/uSplash.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"
#include "Velmora_2/Shell/ucMENUS.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace {

QRect ScreenRect(const QWidget *AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

class Xvfb : public ModelTest::TStartupSuite {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(Widgets::RegisterApplicationFonts());
        TStartupSuite::SetUp();
    }
    // The demo administrator logged in with both handbook waves: the program opens its sections
    // once the second wave (customers and contacts among its lists) has arrived.
    void LoadTheDemoShop()
    {
        ConnectFirm();
        BindUser(IndyHttpTest::kDemoAdministrator, 0);
        LoadBaseWave();
        ASSERT_NO_FATAL_FAILURE(LoadSecondWave());
        gPrimary.AllDataLoaded = true;
    }
};

TEST_F(Xvfb, LoginShowsItsStepsThenTheUsersWithASmallCloseButtonInTheTitle)
{
    TfrmAUTH form;
    form.show();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return form.pvAUTH->currentWidget() == form.pg1 && form.paProgressInfo->ElementById(QStringLiteral("st_2"));
    }));
    QApplication::processEvents();
    const QImage steps = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(steps, QStringLiteral("-steps"));
    // The step lines get the page's width and most of its height, under the progress bar.
    const QRect panel = ScreenRect(form.paProgressInfo);
    EXPECT_GE(panel.width(), form.pg1->width() - 40);
    EXPECT_GE(panel.height(), form.pg1->height() / 2);
    EXPECT_GT(panel.top(), ScreenRect(form.prbPOGR_BAR).top());

    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return form.pvAUTH->currentWidget() == form.pg2 && form.cbbLOGIN->count() > 0;
    }));
    QApplication::processEvents();
    const QImage users = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(users);
    // A glyph button at the title's right end, not a push button across it.
    const QRect close = ScreenRect(form.CloseButton);
    const QRect title = ScreenRect(form.CloseButton->parentWidget());
    EXPECT_LE(close.width(), 32);
    EXPECT_LE(close.height(), 32);
    EXPECT_GE(close.right(), title.right() - 16);
    EXPECT_TRUE(users.rect().contains(close));
}

TEST_F(Xvfb, SplashFillsItsFixedSizeWithTheProgressAlongTheBottom)
{
    TfrmSPLASH splash(nullptr);
    QApplication::processEvents();
    ASSERT_TRUE(splash.isVisible());
    const QImage shot = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-splash"));
    const QRect window = ScreenRect(&splash);
    EXPECT_EQ(window.size(), QSize(TfrmSPLASH::kClientWidth, TfrmSPLASH::kClientHeight));
    EXPECT_EQ(window.center(), shot.rect().center());
    const QRect progress = ScreenRect(splash.prbPROGRESS);
    EXPECT_EQ(progress.height(), 7);
    EXPECT_EQ(progress.width(), window.width());
    EXPECT_EQ(progress.bottom(), window.bottom());
    EXPECT_EQ(ScreenRect(splash.lblAPP_VERSION).height(), 65);
}

// A shared menu of the data module, open in the shell's style: dark, item by item as measured.
TEST_F(Xvfb, SharedCopyPasteMenuOpensInTheShellsStyle)
{
    InstallMenuStyle();
    QWidget owner;
    owner.setGeometry(0, 0, 640, 480);
    owner.show();
    QMenu *menu = DMM->Menus().pmCOPY_PASTE;
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return menu->isVisible(); }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage shot = XvfbTest::GrabScreen().convertToFormat(QImage::Format_RGB32);
    const QRect area = ScreenRect(menu);
    XvfbTest::KeepScreenshot(shot.copy(area.adjusted(-20, -20, 20, 20)), QStringLiteral("-menu"));
    EXPECT_EQ(menu->style(), MenuStyle());
    // Each command 27 high; the rows between the items and the panel's frame in the dark back.
    const QRect cut = menu->actionGeometry(DMM->Menus().mniCUT);
    EXPECT_EQ(cut.height(), 27);
    EXPECT_EQ(shot.pixelColor(area.left() + 1, area.top() + 1), QColor(38, 48, 66));
    EXPECT_EQ(shot.pixelColor(area.left() + cut.left() + 2, area.top() + cut.center().y()), QColor(38, 48, 66));
    int white = 0;
    for (int x = cut.left() + 24; x < cut.right(); ++x)
        for (int y = cut.top(); y <= cut.bottom(); ++y)
            white += shot.pixelColor(area.topLeft() + QPoint(x, y)) == QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(white, 20) << "the caption in white";
    menu->hide();
}

// The main window of the demo administrator as the program builds it, over the two data modules.
class TXvfbMainModel final : public IMainFormModel {
public:
    QString UserName() const override { return DMM->USER_NAME; }
    int UserID() const override { return DMM->USER_ID; }
    int UserRoleID() const override { return DMM->USER_ROLE_ID; }
    bool AppOnFullScreen() const override { return false; }
    bool UserBlocked() const override { return false; }
    void OnFramesCreated() override {}
    bool FinalInitPending() const override { return false; }
    void DoFinalInit() override {}
    bool LoadingInProgress() const override { return false; }
    void LogUserLogout(const QString &, int, const QString &) override {}
    void BeginBusy() override { DMA->BeginBusy(); }
    void EndBusy() override { DMA->EndBusy(); }
    QImage FormsImage(const QString &APath) const override { return DMM->Resources().FormsImage(APath); }
    bool HasUnsavedChanges() const override { return false; }
    bool SaveInProgress() const override { return false; }
    int WaitingMails() const override { return 0; }
    void SaveAllChanges(TMainFormSaveProc AOnComplete) override { AOnComplete(true, {}); }
    IMainFormUpdater *UpdateManager() override { return nullptr; }
    QString RatesBaseUrl() const override { return {}; }
    QString RatesCAFile() const override { return {}; }
};

// The demo administrator's main window with the sections the program has, shown at 1280 x 800.
std::unique_ptr<TfrmMAIN_FORM> ShowMainForm(TXvfbMainModel &AModel)
{
    RegisterSectionFrames();
    auto form = std::make_unique<TfrmMAIN_FORM>(AModel);
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionOrders, {});
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionDocs, {});
    form->setGeometry(0, 0, 1280, 800);
    form->show();
    return form;
}

// A pixel differs when a channel is further off than this; the window passes while few do.
constexpr int kChannelTolerance = 48;
constexpr double kMaxDifferingShare = 0.01;

TEST_F(Xvfb, MainWindowAfterTheDemoLogin_CaptionLeftBarAndStatusBar)
{
    ConnectFirm();
    BindUser(IndyHttpTest::kDemoAdministrator, 0);
    LoadBaseWave();
    gPrimary.LastSessionIsLocal = true;
    gPrimary.AppVersion = QStringLiteral("2.0.0");
    gPrimary.AppBuild = 1;
    TXvfbMainModel model;
    // The orders workspace is there, without a tab yet.
    const std::unique_ptr<TfrmMAIN_FORM> shown = ShowMainForm(model);
    TfrmMAIN_FORM &form = *shown;
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return form.isVisible() && form.paLEFTBAR->isVisible(); }));
    EXPECT_FALSE(form.paLEFTBAR->ElementById(QStringLiteral("2")).HasClass(QStringLiteral("disabled")));
    form.UpdateMainStatusBar(nullptr, QStringLiteral("Данные загружены"), TMessStatusKind::mskGoodInfo,
                             TIndexImage::imGreenCheck);
    // The status bar's time changes from run to run; the reference has none.
    form.stbMAIN_STBAR->ElementById(QStringLiteral("p0")).SetInnerText(QString());
    form.stbMAIN_STBAR->Refresh();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage shot = XvfbTest::GrabScreen().copy(QRect(0, 0, 1280, 800)).convertToFormat(QImage::Format_RGB32);
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-main"));
    EXPECT_EQ(ScreenRect(form.pnlCaption).height(), 40);
    EXPECT_EQ(ScreenRect(form.paLEFTBAR).width(), 92);
    EXPECT_EQ(ScreenRect(form.paSTATUS).height(), 26);
    EXPECT_EQ(shot.pixelColor(ScreenRect(form.paLEFTBAR).center().x(), 780 - 40), QColor(0x26, 0x30, 0x42));

    const QString reference = QStringLiteral(VELMORA_TEST_SOURCE_DIR "/Xvfb/references/main-form.png");
    if (qEnvironmentVariableIsSet("VELMORA_REMAKE_SHELL_REFERENCES")) {
        ASSERT_TRUE(shot.save(reference));
        return;
    }
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << "missing reference " << qPrintable(reference);
    ASSERT_EQ(expected.size(), shot.size());
    qint64 differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb a = shot.pixel(x, y), b = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > kChannelTolerance || std::abs(qGreen(a) - qGreen(b)) > kChannelTolerance ||
                std::abs(qBlue(a) - qBlue(b)) > kChannelTolerance)
                ++differing;
        }
    EXPECT_LT(double(differing) / (double(shot.width()) * shot.height()), kMaxDifferingShare)
        << differing << " pixels differ from the reference";
}

TEST_F(Xvfb, OrdersSection_AJournalTabOfTheDemoShop)
{
    ASSERT_NO_FATAL_FAILURE(LoadTheDemoShop());
    TXvfbMainModel model;
    const std::unique_ptr<TfrmMAIN_FORM> shown = ShowMainForm(model);
    TfrmMAIN_FORM &form = *shown;
    ASSERT_NE(gOrders.FrORDERS, nullptr);
    bool handled = false;
    gOrders.FrORDERS->DoCreateNewTab(nullptr, handled);
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        const IFrORDER *tab = gOrders.FrORDERS->GetCurrentFrame();
        return tab && tab->FDataLoaded() && !DMA->FServerLoadingInProgress();
    }));
    // The overlay fades out.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return !gOrders.FrORDERS->FLoadOverlay() || !gOrders.FrORDERS->FLoadOverlay()->IsShowing();
    }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage shot = XvfbTest::GrabScreen().copy(QRect(0, 0, 1280, 800)).convertToFormat(QImage::Format_RGB32);
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-orders"));
    IFrORDER *tab = gOrders.FrORDERS->GetCurrentFrame();
    EXPECT_GT(tab->kvtWO_ORDERS()->Count(), 0);
    // The customer and contact columns show the names of the first rows' customer and contact.
    TkvtVTAdapter *grid = tab->vtaWO_ORDERS();
    TreeGrid::TVirtualTreeGrid *tree = grid->Tree();
    for (int row = 0; row < 3; ++row) {
        TreeGrid::TTreeNode *node = tree->GetChild(nullptr, quint32(grid->RootNodes().Count() + row));
        const TkvtDataRecord *order = grid->GetRecordFromNode(node);
        ASSERT_NE(order, nullptr) << row;
        const TkvtDataRecord *customer =
            DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"), order->GetField(QStringLiteral("CUSTOMER_ID")));
        const TkvtDataRecord *contact =
            DMM->kvtHB_CONTACTS->FindByField(QStringLiteral("ID"), order->GetField(QStringLiteral("CONTACT_ID")));
        ASSERT_TRUE(customer && contact) << row;
        const auto cell = [&](const char *AField) {
            QString text;
            tree->OnGetText(node, grid->GetColumnByFieldName(QLatin1String(AField))->Index(), text);
            return text;
        };
        EXPECT_EQ(cell("CUSTOMER_NAME"), customer->GetStr(QStringLiteral("ORG_SHORT_NAME"))) << row;
        EXPECT_EQ(cell("CONTACT_NAME"), contact->GetStr(QStringLiteral("FULLNAME"))) << row;
        EXPECT_FALSE(cell("CUSTOMER_NAME").isEmpty()) << row;
    }
    QWidget *workspace = dynamic_cast<QWidget *>(gOrders.FrORDERS);
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(workspace->isVisible());
    EXPECT_EQ(ScreenRect(workspace).left(), ScreenRect(form.paLEFTBAR).right() + 1) << "the section fills the frame area";
}

// Every element named lies wholly inside the panel's view, at least as high as a line of text.
void ExpectWhollyShown(const Html::THtmlPanel *APanel, std::initializer_list<const char *> AIds)
{
    const QRect view = APanel->viewport()->rect();
    for (const char *id : AIds) {
        const QRect rect = APanel->ViewRect(APanel->ElementById(QLatin1String(id)));
        EXPECT_TRUE(view.contains(rect)) << qPrintable(APanel->objectName()) << " " << id << ": "
                                         << rect.top() << ".." << rect.bottom() << " in 0.." << view.bottom();
        EXPECT_GE(rect.height(), 20) << id;
    }
}

TEST_F(Xvfb, DocsSection_TheBillsOfTheDemoShopWithTheCardOfTheFocusedBill)
{
    ASSERT_NO_FATAL_FAILURE(LoadTheDemoShop());
    TXvfbMainModel model;
    const std::unique_ptr<TfrmMAIN_FORM> shown = ShowMainForm(model);
    TfrmMAIN_FORM &form = *shown;
    TFrDOCS *docs = FrDOCS;
    ASSERT_NE(docs, nullptr);
    // What the data model's final initialisation does for the office roles.
    docs->InitDocsGrid();
    form.NavigateToSection(kSectionDocs);
    TkvtVTAdapter *bills = docs->vtaBK_DOCS_1_SCH();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return bills->DataList() && bills->DataList()->Count() > 0 && !DMA->FServerLoadingInProgress();
    }));
    // The overlay fades out.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        const auto *overlay = docs->findChild<TkvtFormOverlay *>();
        return !overlay || !overlay->IsShowing();
    }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage shot = XvfbTest::GrabScreen().copy(QRect(0, 0, 1280, 800)).convertToFormat(QImage::Format_RGB32);
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-docs"));

    // The left bar marks the documents, no longer the orders.
    EXPECT_TRUE(form.paLEFTBAR->ElementById(QStringLiteral("5")).HasClass(QStringLiteral("checked")));
    EXPECT_FALSE(form.paLEFTBAR->ElementById(QStringLiteral("2")).HasClass(QStringLiteral("checked")));
    // The section fills the frame area; the kind tabs stand in one row beside the buttons.
    EXPECT_TRUE(docs->isVisible());
    EXPECT_EQ(ScreenRect(docs).left(), ScreenRect(form.paLEFTBAR).right() + 1);
    ExpectWhollyShown(docs->paDOCS_TOP, {"hteNEW_DOC", "hteDELETE_DOC", "1", "2", "3", "4", "5", "6", "hteSHOW_DOC_FORM"});
    const QRect newDoc = docs->paDOCS_TOP->ViewRect(docs->paDOCS_TOP->ElementById(QStringLiteral("hteNEW_DOC")));
    const QRect lastTab = docs->paDOCS_TOP->ViewRect(docs->paDOCS_TOP->ElementById(QStringLiteral("6")));
    EXPECT_LT(std::abs(lastTab.center().y() - newDoc.center().y()), 4);
    // The journal and the card start right under the top panel.
    EXPECT_LE(ScreenRect(docs->pgDOCS).top() - ScreenRect(docs->paDOCS_TOP).bottom(), 2);
    EXPECT_LE(ScreenRect(docs->paDOC_CARD).top() - ScreenRect(docs->paDOCS_TOP).bottom(), 2);
    // The filter bar holds its search edit and its buttons without a scroll bar.
    EXPECT_FALSE(docs->pafsSEARCH_FILTER->verticalScrollBar()->isVisible());
    EXPECT_FALSE(docs->pafsSEARCH_FILTER->horizontalScrollBar()->isVisible());
    ExpectWhollyShown(docs->pafsSEARCH_FILTER,
                      {"hteDEF_FILTER", "multi_check", "htecbPERIOD", "htecbDOCS_STATUSES", "htecbOUR_FIRMS", "details"});
    ASSERT_NE(docs->FDocsSearchEdit, nullptr);
    EXPECT_TRUE(docs->FDocsSearchEdit->isVisible());
    EXPECT_GE(docs->FDocsSearchEdit->height(), 24);
    EXPECT_TRUE(docs->pafsSEARCH_FILTER->rect().contains(docs->FDocsSearchEdit->geometry()));
    // The bills grid shows rows and its first one is focused; the card shows that bill.
    TreeGrid::TVirtualTreeGrid *tree = bills->Tree();
    EXPECT_GT(tree->VisibleCount(), 0);
    // A flat list: the numbers start at the cell's margins, with no slot for tree buttons.
    EXPECT_EQ(tree->Indent(), 0);
    EXPECT_FALSE(tree->PaintOptions().testFlag(TreeGrid::TPaintOption::ShowRoot));
    TkvtDataRecord *bill = bills->CurrentRecord();
    ASSERT_NE(bill, nullptr);
    EXPECT_EQ(docs->paDOC_CARD->ElementById(QStringLiteral("hteDOC_NUM")).Text(),
              QStringLiteral("Счет ") + bill->GetField(QStringLiteral("NUM")).AsString());
    EXPECT_FALSE(docs->paDOC_CARD->ElementById(QStringLiteral("doc_client")).Text().trimmed().isEmpty());
    EXPECT_TRUE(docs->paDOC_CARD->ElementById(QStringLiteral("ret_doc_total")).Text().contains(u'₽'));
    EXPECT_FALSE(docs->paDOC_CARD->ElementById(QStringLiteral("full_items_list")).Children().isEmpty());

    // A double click opens the bill's header card: its status bar and the edits bound to the bill.
    bool handled = false;
    bills->OnDblClick(bills, bill, tree->FocusedNode(), 0, handled);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen().copy(QRect(0, 0, 1280, 800)), QStringLiteral("-docs-header"));
    ASSERT_EQ(docs->pgDOCS->currentWidget(), docs->cpaDOCS_PARAMS);
    bill = bills->CurrentRecord();
    ASSERT_NE(bill, nullptr);
    ExpectWhollyShown(docs->FStatusBars[0], {"hteDOC_ST_CREATED", "hteDOC_ST_SENT", "hteDOC_ST_PAID", "hteDOC_ST_ARCH"});
    const int status = bill->GetInt(QStringLiteral("STATUS_ID"));
    ASSERT_TRUE(status >= 1 && status <= 4);
    const char *const statusIds[] = {"hteDOC_ST_CREATED", "hteDOC_ST_SENT", "hteDOC_ST_PAID", "hteDOC_ST_ARCH"};
    EXPECT_TRUE(docs->FStatusBars[0]->ElementById(QLatin1String(statusIds[status - 1])).HasClass(QStringLiteral("checked")));
    for (const char *field : {"NUM", "CONTRACTOR_F1_NAME", "RECIPIENT_F1_NAME"}) {
        auto *edit = docs->FHeaderPanels[0]->findChild<TkvtEdit *>(QStringLiteral("edt%1_1").arg(QLatin1String(field)));
        ASSERT_NE(edit, nullptr) << field;
        EXPECT_TRUE(edit->isVisible()) << field;
        EXPECT_GE(edit->height(), 24) << field;
        EXPECT_EQ(edit->Text(), bill->GetField(QLatin1String(field)).AsString()) << field;
    }
    ExpectWhollyShown(docs->paDOCS_TOP, {"hteBACK"});
    // The last field scrolls into reach.
    auto *last = docs->FHeaderPanels[0]->findChild<QWidget *>(QStringLiteral("edtNOTES_CENTER_TEMPL_1"));
    ASSERT_NE(last, nullptr);
    EXPECT_LE(last->geometry().bottom(), docs->FHeaderPanels[0]->height());

    // Each other kind: its tab shows its grid with every document in scope as a row of its own,
    // the first focused and on the card.
    docs->paDOCS_TOPElementClickEx(docs->paDOCS_TOP->ElementById(QStringLiteral("hteBACK")), Qt::LeftButton, {});
    const struct {
        int Kind;
        const char *Word;
        const char *Suffix;
    } kinds[] = {{2, "Акт", "-docs-acts"}, {3, "Накладная", "-docs-waybills"}, {4, "Счет-Фактура\\УПД", "-docs-invoices"}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.Suffix);
        docs->paDOCS_TOPElementClickEx(docs->paDOCS_TOP->ElementById(QString::number(k.Kind)), Qt::LeftButton, {});
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QImage kindShot = XvfbTest::GrabScreen().convertToFormat(QImage::Format_RGB32);
        XvfbTest::KeepScreenshot(kindShot.copy(QRect(0, 0, 1280, 800)), QLatin1String(k.Suffix));
        TkvtVTAdapter *grid = std::array{docs->vtaBK_DOCS_2_ACT(), docs->vtaBK_DOCS_3_NAK(), docs->vtaBK_DOCS_4_FAC()}[size_t(k.Kind - 2)];
        EXPECT_EQ(docs->cpaDOCS->currentIndex(), k.Kind - 1);
        EXPECT_TRUE(grid->Tree()->isVisible());
        int inScope = 0;
        for (const TkvtDataRecord *row : grid->DataList()->GetAll())
            inScope += row->GetField(QStringLiteral("IN_SCOPE")).AsBoolean() ? 1 : 0;
        EXPECT_GT(inScope, 0);
        EXPECT_EQ(int(grid->Tree()->RootNodeCount()), inScope);
        EXPECT_EQ(grid->Tree()->VisibleCount(), inScope);
        TkvtDataRecord *document = grid->CurrentRecord();
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(docs->paDOC_CARD->ElementById(QStringLiteral("hteDOC_NUM")).Text(),
                  QString::fromUtf8(k.Word) + u' ' + document->GetField(QStringLiteral("NUM")).AsString());
        EXPECT_FALSE(docs->paDOC_CARD->ElementById(QStringLiteral("full_items_list")).Children().isEmpty());
        // A created document's status on the pale selection of a grid without the focus is not
        // written in white.
        TreeGrid::TVirtualTreeGrid *kindTree = grid->Tree();
        if (document->GetInt(QStringLiteral("STATUS_ID")) == 1 && !kindTree->hasFocus()) {
            const QRect cell = kindTree->GetDisplayRect(kindTree->FocusedNode(), 1);
            const QRect area(kindTree->viewport()->mapToGlobal(cell.topLeft()), cell.size());
            int white = 0;
            for (int x = area.left(); x <= area.right(); ++x)
                for (int y = area.top(); y <= area.bottom(); ++y)
                    white += kindShot.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
            EXPECT_LT(white, 5);
        }
    }
}

// The position editor of a new bill position: our caption bar over the edits, the buttons below.
TEST_F(Xvfb, BkkDocEdit_ANewBillPositionInOurFramelessDialog)
{
    TfrmBkkDocEdit dialog;
    dialog.SetMode(TEditModes::temNew);
    dialog.CaptionLabel()->SetCaption(QStringLiteral("Создание новой позиции счета"));
    dialog.show();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return dialog.isVisible(); }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage shot = XvfbTest::GrabScreen().convertToFormat(QImage::Format_RGB32);
    const QRect window = ScreenRect(&dialog);
    XvfbTest::KeepScreenshot(shot.copy(window.adjusted(-20, -20, 20, 20)), QStringLiteral("-position"));
    EXPECT_EQ(window.size(), QSize(TfrmBkkDocEdit::kClientWidth, TfrmBkkDocEdit::kClientHeight));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The caption spans the top; its close glyph sits at its right end.
    const QRect caption = ScreenRect(dialog.CaptionLabel()->parentWidget());
    EXPECT_EQ(caption.top(), window.top());
    EXPECT_GE(caption.width(), window.width() - 2);
    const QRect close = ScreenRect(dialog.CloseButton);
    EXPECT_TRUE(caption.contains(close));
    EXPECT_GE(close.right(), caption.right() - 16);
    EXPECT_TRUE(caption.contains(ScreenRect(dialog.CaptionLabel())));
    // The edits under the caption with their texts, the buttons under the edits, all inside.
    for (TkvtEdit *edit : {dialog.edtNAME, dialog.edtQUANTITY, dialog.edtUNITS, dialog.edtITEM_PRICE, dialog.edtTOTAL_COST}) {
        const QRect rect = ScreenRect(edit);
        EXPECT_TRUE(window.contains(rect)) << qPrintable(edit->objectName());
        EXPECT_GT(rect.top(), caption.bottom()) << qPrintable(edit->objectName());
        EXPECT_LT(rect.bottom(), ScreenRect(dialog.OkButton).top()) << qPrintable(edit->objectName());
    }
    EXPECT_EQ(dialog.edtNAME->Text(), QStringLiteral("Новое изделие"));
    EXPECT_TRUE(window.contains(ScreenRect(dialog.OkButton)));
    EXPECT_TRUE(window.contains(ScreenRect(dialog.CancelButton)));
    // The caption bar stands out from the body.
    const QPoint captionPoint = caption.topLeft() + QPoint(caption.width() / 2, 4);
    const QPoint bodyPoint(window.center().x(), ScreenRect(dialog.edtNAME).top() - 2);
    EXPECT_NE(shot.pixelColor(captionPoint), shot.pixelColor(bodyPoint));
    dialog.reject();
}

// The parameter page of an order item in a real window: run sizes with the custom edit, the
// urgency pictures, the formats and the component tabs, one above the other.
TEST(XvfbTemplatePage, RunSizesFormatsAndTabs)
{
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    const qint32 oldSection = gPrimary.P;
    gPrimary.P = 2;
    TkvtDataList products, components, formats, layouts;
    products.Add({"ID", "FORMAT_ID", "QUANTITY", "QUANTITY_CUSTOM_FL", "QUANTITY_CUSTOM", "URGENCY_ID"},
                 {qint64(1), qint64(6), qint64(500), false, qint64(750), qint64(2)});
    components.Add({"ID", "PARENT_ID", "INTERNAL_INDEX", "NAME", "ACTIVE_FL"}, {qint64(11), qint64(1), qint64(1), "Обложка", true});
    components.Add({"ID", "PARENT_ID", "INTERNAL_INDEX", "NAME", "ACTIVE_FL"}, {qint64(12), qint64(1), qint64(2), "Блок", true});
    components.Add({"ID", "PARENT_ID", "INTERNAL_INDEX", "NAME", "ACTIVE_FL"}, {qint64(13), qint64(1), qint64(3), "Вкладыш", false});
    formats.Add({"PARENT_ID", "FORMAT_ID", "NAME", "ADDED"}, {qint64(1), qint64(5), "A4 (210 × 297)", "2026-01-01"});
    formats.Add({"PARENT_ID", "FORMAT_ID", "NAME", "ADDED"}, {qint64(1), qint64(6), "A5 (148 × 210)", "2026-01-02"});
    TkvtDataNavigator productNav, compNav;
    productNav.SetDataList(&products);
    compNav.SetDataList(&components);
    TDMMResources resources;
    Html::THtmlPanel panel;
    panel.setGeometry(0, 0, 900, 360);
    panel.SetImageResolver([&resources](const QString &ASource) { return resources.FormsImage(ASource); });
    TTemplateEngine engine(&panel, std::make_unique<TDataNavigatorHost>(&productNav),
                           std::make_unique<TDataNavigatorHost>(&compNav), nullptr, nullptr, nullptr, nullptr, &formats,
                           nullptr, &layouts, nullptr, nullptr, nullptr);
    panel.AfterControlCreated = [&engine](const Html::THtmlElement &AElement, QWidget *AControl) {
        engine.AfterControlCreated(AElement, AControl);
    };
    panel.show();
    engine.BuildTemplate(productNav.CurrentRecord(), 0);
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return panel.isVisible(); }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QImage shot = XvfbTest::GrabScreen().copy(QRect(0, 0, 900, 360));
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-params"));
    gPrimary.P = oldSection;

    const QRect quant = panel.ViewRect(panel.ElementById(QStringLiteral("quant_500")));
    const QRect format = panel.ViewRect(panel.ElementById(QStringLiteral("format_6")));
    const QRect tab = panel.ViewRect(panel.ElementById(QStringLiteral("comp_title_11")));
    EXPECT_LT(quant.bottom(), format.top());
    EXPECT_LT(format.bottom(), tab.top());
    EXPECT_LT(tab.bottom(), 360);
    QWidget *edit = panel.WidgetOf(panel.ElementById(QStringLiteral("edtQuantCustom")));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_TRUE(panel.ViewRect(panel.ElementById(QStringLiteral("quant_0"))).contains(edit->geometry()));
}

} // namespace
