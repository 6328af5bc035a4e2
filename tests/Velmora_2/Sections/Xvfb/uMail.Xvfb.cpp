// The mail form in a real window on a real X server (xvfb-run): a prepared order-blank mail with
// its attachment, then with the copy rows shown, each with a screenshot.
// Usage: xvfb_Mail [SCREENSHOT.png] (the copy rows go beside it as SCREENSHOT-copies.png).
#include "Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uBlanks.h"
#include "Velmora_2/Sections/uMail.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

using ModelTest::AddRow;

namespace {

// Screen coordinates let widgets with different parents be compared directly, and so each field
// can be tested against the form's own rectangle.
QRect ScreenRect(const QWidget *AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

// Runs the event loop until ADone holds or five seconds pass, then makes five more passes so that
// what changed gets laid out and painted. Without ADone the first loop runs once. A timeout is not
// reported, so the caller has to check its condition again afterwards.
void LetPaint(const std::function<bool()> &ADone = {})
{
    const QDeadlineTimer deadline(5000);
    do
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (ADone && !ADone() && !deadline.hasExpired());
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class Xvfb : public ::testing::Test {
protected:
    // The lists are filled before the forms are built, and the globals point at fixture members,
    // which therefore have to stay alive until TearDown clears them.
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(Widgets::RegisterApplicationFonts());
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        DMM->USER_ID = 1;
        DMM->USER_NAME = QStringLiteral("Анна Смирнова");
        AddRow(DMM->kvtHB_USERS, {{"ID", 1}, {"NAME", "Анна Смирнова"}, {"MAIL_SENDER_SIGN", "С уважением, Анна Смирнова"}});
        // Contact 5 is the CONTACT_ID of the order below; its address is the one the test expects
        // in the To field.
        AddRow(DMM->kvtHB_CONTACTS, {{"ID", 5}, {"EMAIL", "client@print.test"}});
        AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"MAIL_FROM", "Печатный двор"}, {"MAIL_TEMPLATE_ID_2", 1}});
        AddRow(DMM->kvtHB_MAIL_HTML_TEMPL,
               {{"ID", 1},
                {"HT_TEMPL_SUBJECT", "Бланк заказа № %order_num%"},
                {"HT_TEMPL_BODY", "<p>Добрый день!</p><p>Направляем бланк заказа № %order_num%. Счет: %bill_num%.</p>"
                                  "<p>%user_sign%</p>"}});
        Tab.AttachGrid();
        Tab.OrderID = 1001;
        Tab.vtaWO_ORDERS()->SelectRecord(AddRow(Tab.kvtWO_ORDERS(), {{"ID", 1001}, {"CONTACT_ID", 5}, {"CUSTOMER_NAME", "ООО Заказчик"}}));
        AddRow(Tab.kvtWO_PROD(), {{"ID", 11}, {"PARENT_ID", 1001}, {"INTERNAL_INDEX", 1}, {"NAME", "Визитки"}, {"QUANTITY", 200}});
        Orders.Current = &Tab;
        gOrders.FrORDERS = &Orders;
        Blanks = std::make_unique<TfrmBLANKS>();
        frmBLANKS = Blanks.get();
        Form = std::make_unique<TfrmMAIL>();
        // Attachments go to the temporary folder, which disappears with the fixture.
        Form->SetMailAttachPath(FDir.path());
    }
    // The mail form goes first, then the blanks form whose global pointer is cleared before it is
    // freed, and last the module that both were built on.
    void TearDown() override
    {
        Form.reset();
        frmBLANKS = nullptr;
        Blanks.reset();
        gOrders = TOrdersServices();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }
    // Declared first and so destroyed last: members go in reverse order, and the folder outlasts
    // what works with it.
    QTemporaryDir FDir;
    std::unique_ptr<TDMM> FDMM;
    ModelTest::TTestOrderTab Tab;
    ModelTest::TTestOrders Orders;
    std::unique_ptr<TfrmBLANKS> Blanks;
    std::unique_ptr<TfrmMAIL> Form;
};

TEST_F(Xvfb, PreparedMailShowsItsFieldsBodyAndAttachment)
{
    Blanks->fMODE = TBlankMode::bmORDER_FORM;
    ASSERT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    Form->show();
    // The cast holds only as long as the list view's model is a QFileSystemModel.
    const auto *model = static_cast<QFileSystemModel *>(Form->AttachListView->model());
    // QFileSystemModel reads a folder in a background thread, so the row count can be 0 at first
    // and has to be waited for.
    LetPaint([&] { return model->rowCount(Form->AttachListView->rootIndex()) == 1; });
    ASSERT_TRUE(Form->isVisible());
    EXPECT_EQ(model->rowCount(Form->AttachListView->rootIndex()), 1);
    // Taken once, before the copy rows open. The later check on the BCC field therefore asks that
    // it fit into the form's first rectangle.
    const QRect window = ScreenRect(Form.get());
    for (const QWidget *w : {static_cast<const QWidget *>(Form->edtSUBJECT), static_cast<const QWidget *>(Form->edtFROM),
                             static_cast<const QWidget *>(Form->edtTO), static_cast<const QWidget *>(Form->htedBODY),
                             static_cast<const QWidget *>(Form->AttachListView), static_cast<const QWidget *>(Form->sbuSEND_MAIL)})
        EXPECT_TRUE(window.contains(ScreenRect(w))) << w->objectName().toStdString();
    // Up to 8 pixels less than the column's nominal width are accepted.
    EXPECT_GE(Form->AttachListView->width(), TfrmMAIL::kAttachColumnWidth - 8);
    EXPECT_GT(Form->htedBODY->width(), Form->width() / 2);
    EXPECT_EQ(Form->edtTO->text(), QStringLiteral("client@print.test"));
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen());

    // The button toggles the copy rows, which push the body down and need a new layout before they
    // are measured.
    Form->btnHIDE_SHOW_COPY->click();
    LetPaint();
    EXPECT_TRUE(Form->edtCC->isVisible());
    EXPECT_TRUE(window.contains(ScreenRect(Form->edtBCC)));
    // QRect::bottom() is the last row inside the rectangle, so a strict comparison means that the
    // BCC field and the body share no pixel row.
    EXPECT_LT(ScreenRect(Form->edtBCC).bottom(), ScreenRect(Form->htedBODY).top());
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-copies"));
}

} // namespace
