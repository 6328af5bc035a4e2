// The parcel labels as a manager keeps them: the labels window from the orders journal, the
// current order added with "+ Текущий заказ", every label cleared with the broom.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QGuiApplication>
#include <QTemporaryDir>

namespace Acceptance {
namespace {

const QString kLabelsBar = QStringLiteral("paORDERS_TOP");

class Labels : public TScenario {
protected:
    // The manager logged in, an order of the journal without a label of theirs focused, and the
    // labels window opened from the journal. AUserId and AOrder are 0 on a failure.
    void OpenLabelsOnAnOrderWithoutOne(TUser &AUser, qint64 &AUserId, qint64 &AOrder)
    {
        AUserId = AOrder = 0;
        ASSERT_NO_FATAL_FAILURE(LogIn(AUser, kManager));
        const qint64 userId = AUser.Get<qint64>([] { return DMM ? qint64(DMM->USER_ID) : 0; });
        ASSERT_GT(userId, 0);
        const QList<qint64> orders = FirstColumnIds(ServerRows(
            QStringLiteral(
                "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND NOT EXISTS (SELECT 1 FROM WO_LABELS l "
                "WHERE l.ORDER_ID = o.ID AND l.PARENT_USER_ID = %1) ORDER BY o.ID DESC")
                .arg(userId)));
        const qint64 order = FocusJournalOrderOf(AUser, orders);
        ASSERT_GT(order, 0);
        AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Этикетки"));
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the labels window"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() && PrintFormsWindow()->windowTitle() == QStringLiteral("Этикетки");
        }));
        ASSERT_TRUE(AUser.WaitForElement(kLabelsBar, QStringLiteral("append_cur_order")));
        AUser.WaitUntilIdle();
        AUserId = userId;
        AOrder = order;
    }

    // Waits until the server holds one label of the user's for the order.
    bool LabelOnServer(qint64 AUserId, qint64 AOrder)
    {
        return Eventually(QStringLiteral("the order's label on the server"), [&](QString &ASeen) {
            const qint64 count =
                ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = %1 AND ORDER_ID = %2")
                                .arg(AUserId)
                                .arg(AOrder));
            ASeen = QString::number(count);
            return count == 1;
        });
    }
};

int PreviewPages()
{
    TfrmBLANKS *window = PrintFormsWindow();
    auto *preview = window ? window->findChild<Report::TPreviewWidget *>() : nullptr;
    return preview ? preview->PageCount() : -1;
}

// The page the preview shows at its top, from 0.
int PreviewPage()
{
    TfrmBLANKS *window = PrintFormsWindow();
    auto *preview = window ? window->findChild<Report::TPreviewWidget *>() : nullptr;
    return preview ? preview->CurrentPage() : -1;
}

TEST_F(Labels, AManagerAddsTheCurrentOrdersLabelAndClearsTheLabelsWithTheBroom)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Play([&](TUser &user) {
        qint64 userId = 0, order = 0;
        ASSERT_NO_FATAL_FAILURE(OpenLabelsOnAnOrderWithoutOne(user, userId, order));
        const QString labelsOfUser =
            QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = %1").arg(userId);
        const qint64 before = ServerCount(labelsOfUser);
        const int pagesBefore = user.Get<int>(PreviewPages);
        user.Shot(QStringLiteral("the labels"));

        user.ClickElement(kLabelsBar, QStringLiteral("+ Текущий заказ"));
        EXPECT_TRUE(LabelOnServer(userId, order));
        // The new label is on screen: one page more, with the order's number, and the preview
        // turned to it.
        const QString number = QStringLiteral("№ %1").arg(order);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order's label in the preview"), [&](QString &ASeen) {
            const QString text = PreviewText(folder.path());
            ASeen = QStringLiteral("%1 pages, page %2 shown: %3")
                        .arg(PreviewPages())
                        .arg(PreviewPage())
                        .arg(text.left(300));
            return PreviewPages() == pagesBefore + 1 && text.contains(number) && PreviewPage() == PreviewPages() - 1;
        }));
        user.Shot(QStringLiteral("the current order's label"));
        EXPECT_EQ(ServerCount(labelsOfUser), before + 1);

        // The broom is a picture, not a glyph the fonts may lack.
        EXPECT_TRUE(user.Get<bool>([] {
            Html::THtmlPanel *bar = TUser::Panel(kLabelsBar);
            const Html::THtmlElement broom =
                bar ? TUser::Element(bar, QStringLiteral("clear_all")) : Html::THtmlElement();
            return broom && broom.Text().trimmed().isEmpty() && bar->SelectOne(QStringLiteral("#clear_all img"));
        }));
        user.ClickElement(kLabelsBar, QStringLiteral("clear_all"));
        user.Answer(QStringLiteral("Да"));
        EXPECT_TRUE(Eventually(QStringLiteral("no label of the manager's on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(labelsOfUser);
            ASeen = QString::number(count);
            return count == 0;
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("no label in the preview"), [&](QString &ASeen) {
            const QString text = PreviewText(folder.path());
            ASeen = QStringLiteral("%1 pages: %2").arg(PreviewPages()).arg(text.left(300));
            return !text.contains(number);
        }));
        user.Shot(QStringLiteral("the labels cleared"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

// On a desktop the labels window stays over the main window while the journal is clicked; moved
// off the menu and called again with "Этикетки", it is in front and takes clicks.
TEST_F(Labels, TheLabelsWindowComesBackToTheFrontWhenCalledAgain)
{
    if (QGuiApplication::platformName() != u"xcb")
        GTEST_SKIP() << "the stacking is a window manager's: the scenario runs on xcb under openbox";
    Play([&](TUser &user) {
        qint64 userId = 0, order = 0;
        ASSERT_NO_FATAL_FAILURE(OpenLabelsOnAnOrderWithoutOne(user, userId, order));

        // The journal clicked where no labels window lies over it.
        user.ClickOn(QStringLiteral("the order %1 beside the labels window").arg(order), [order] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            TreeGrid::TTreeNode *row = journal ? RowOfRecord(journal, order) : nullptr;
            if (!row)
                return TTarget{nullptr, {}, QStringLiteral("no such row")};
            TreeGrid::TVirtualTreeGrid *tree = journal->Tree();
            const QRect cell = tree->GetDisplayRect(row, 1);
            const QRect labels = PrintFormsWindow() ? PrintFormsWindow()->frameGeometry() : QRect();
            for (int x = cell.left() + 4; x < tree->viewport()->width(); x += 40)
                if (const QPoint at(x, cell.center().y()); !labels.contains(tree->viewport()->mapToGlobal(at)))
                    return TUser::AtWidget(tree->viewport(), at);
            return TTarget{nullptr, {}, QStringLiteral("the row lies under the labels window all along")};
        });
        user.WaitUntilIdle();
        // Still in front, it lies over the menu's "Этикетки": moved down by its caption first.
        const auto menuItem = [] {
            const TTarget item = TUser::AtElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Этикетки"));
            return item.Widget ? item.Widget->mapToGlobal(item.Point) : QPoint();
        };
        const int down = user.Get<int>([&] {
            const TfrmBLANKS *window = PrintFormsWindow();
            return window ? menuItem().y() - window->frameGeometry().top() + 40 : 0;
        });
        ASSERT_GT(down, 0);
        user.Drag(QStringLiteral("the labels window by its caption"),
                  [] {
                      TfrmBLANKS *window = PrintFormsWindow();
                      QWidget *caption = window && window->pnlCaption ? window->pnlCaption->viewport() : nullptr;
                      // Its title, left of the mode buttons.
                      return TUser::AtWidget(caption, QPoint(100, caption ? caption->height() / 2 : 0));
                  }, QPoint(0, down));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the menu's \"Этикетки\" beside the labels window"), [&](QString &ASeen) {
            const TfrmBLANKS *window = PrintFormsWindow();
            ASeen = window ? QStringLiteral("the window at %1").arg(window->frameGeometry().top()) : QStringLiteral("no window");
            return window && !window->frameGeometry().contains(menuItem());
        }));
        user.WaitUntilIdle();
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Этикетки"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the labels called again"));
        // It is in front and usable: its button takes the click.
        user.ClickElement(kLabelsBar, QStringLiteral("+ Текущий заказ"));
        EXPECT_TRUE(LabelOnServer(userId, order));
        user.WaitUntilIdle();
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

} // namespace
} // namespace Acceptance
