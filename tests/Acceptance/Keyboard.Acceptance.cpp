// The keyboard as a clerk uses it: in a card Tab goes from field to field in the order the card
// shows them, and the field that has the keyboard is always on screen and shows it; Insert adds an
// item to the open order and Ctrl+D makes a new order from the journal's focused one.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace Acceptance {
namespace {

class Keyboard : public TOrderScenario {
protected:
    // Logged in as the manager, the journal's newest order that is not blocked opened by a double
    // click on its row; its id, 0 (with a failure) on none.
    qint64 OpenUnblockedOrder(TUser &AUser);
    // Ctrl+D on an order of the journal's page APage.
    void DuplicateWithCtrlD(int APage);
};

// The control that has the keyboard: the library's focused input, else the platform's.
QWidget *KeyboardControl()
{
    if (IkvtFocusableInput *input = FocusedInput())
        return input->GetInputControl();
    return QApplication::focusWidget();
}

QString Describe(const QWidget *AControl)
{
    if (!AControl)
        return QStringLiteral("nothing");
    return AControl->objectName().isEmpty() ? QString::fromLatin1(AControl->metaObject()->className())
                                            : AControl->objectName();
}

// Whether the control draws itself as the one with the keyboard.
bool ShowsFocus(const QWidget *AControl)
{
    if (auto *edit = qobject_cast<const TkvtEdit *>(AControl))
        return edit->Focused();
    if (auto *memo = qobject_cast<const TkvtMemo *>(AControl))
        return memo->Focused();
    return false;
}

// The fields of the shown card ACard a person can type into, in the order the card shows them:
// top to bottom, left to right.
std::vector<QPointer<QWidget>> FieldsInShownOrder(const QString &ACard)
{
    std::vector<QPointer<QWidget>> fields;
    QWidget *card = TUser::Widget(ACard);
    if (!card)
        return fields;
    for (QWidget *child : card->findChildren<QWidget *>()) {
        auto *input = dynamic_cast<IkvtFocusableInput *>(child);
        if (input && child->isVisible() && child->isEnabled() && input->GetInputTabStop() && input->CanAcceptFocus())
            fields.emplace_back(child);
    }
    std::stable_sort(fields.begin(), fields.end(), [card](const QPointer<QWidget> &a, const QPointer<QWidget> &b) {
        const QPoint pa = a->mapTo(card, QPoint(0, 0));
        const QPoint pb = b->mapTo(card, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return fields;
}

// A click into the first field of the shown card ACard, then Tab from field to field: each Tab
// hands the keyboard to the next field the card shows, and that field is on screen and shows it.
void TabThroughCard(TUser &AUser, const QString &ACard)
{
    const std::vector<QPointer<QWidget>> fields =
        AUser.Get<std::vector<QPointer<QWidget>>>([&] { return FieldsInShownOrder(ACard); });
    ASSERT_GE(fields.size(), 3u) << ACard.toStdString() << ": the card's fields";
    QStringList order;
    for (const QPointer<QWidget> &field : fields)
        order << AUser.Get<QString>([&] { return Describe(field); });
    AUser.ClickOn(order.first(), [field = fields.front()] {
        return field ? TUser::AtWidget(field, QPoint(field->width() - 8, field->height() / 2))
                     : TTarget{nullptr, {}, QStringLiteral("gone")};
    });
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            AUser.Key(Qt::Key_Tab);
        const QPointer<QWidget> expected = fields[i];
        EXPECT_TRUE(AUser.WaitFor(order[int(i)] + QStringLiteral(" with the keyboard"), [&](QString &ASeen) {
            QWidget *now = KeyboardControl();
            ASeen = Describe(now);
            return now && now == expected.data();
        }, 3000)) << ACard.toStdString() << ": Tab " << i << " of " << order.join(QStringLiteral(" → ")).toStdString();
        const QString shown = AUser.Get<QString>([&] {
            QWidget *now = KeyboardControl();
            if (!now)
                return QStringLiteral("no control has the keyboard");
            const QString obstacle = TUser::Obstacle(now, now->rect().center());
            if (!obstacle.isEmpty())
                return Describe(now) + QStringLiteral(": ") + obstacle;
            return ShowsFocus(now) ? QString() : Describe(now) + QStringLiteral(" does not show the focus");
        });
        EXPECT_TRUE(shown.isEmpty()) << ACard.toStdString() << ": Tab " << i << ": " << shown.toStdString();
        if (::testing::Test::HasFailure()) {
            AUser.Shot(QStringLiteral("Tab ") + QString::number(i) + QStringLiteral(" in ") + ACard);
            return;
        }
    }
}

// Opens the journal's order AOrder by a double click on its row.
void OpenJournalOrder(TUser &AUser, qint64 AOrder)
{
    AUser.DoubleClickOn(QStringLiteral("the order %1").arg(AOrder), [AOrder] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, journal ? RowOfRecord(journal, AOrder) : nullptr);
    });
}

} // namespace

qint64 Keyboard::OpenUnblockedOrder(TUser &AUser)
{
    const QList<qint64> orders = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT ID FROM WO_ORDERS WHERE DELETED = FALSE AND BLOCK_RECALC_FL = FALSE ORDER BY ID DESC")));
    EXPECT_FALSE(orders.isEmpty()) << "the demo shop has open orders";
    LogIn(AUser, kManager);
    const qint64 order = orders.isEmpty() || ::testing::Test::HasFatalFailure() ? 0 : FocusJournalOrderOf(AUser, orders);
    if (order <= 0)
        return 0;
    OpenJournalOrder(AUser, order);
    return WaitForOpenedOrder(AUser) ? order : 0;
}

namespace {

// Tab through the customer's main card and through its requisites, which are longer than the
// card's height.
TEST_F(Keyboard, TabGoesThroughTheCustomerCardsInTheirOrderAndShowsEachField)
{
    const Json::Value customer = OneRow(QStringLiteral(
        "SELECT FIRST 1 ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ORG_SHORT_NAME LIKE '%«Вектор-%' "
        "ORDER BY ID"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionCustomers);
        user.ClickCell(QStringLiteral("vtaContragents"), QStringLiteral("ORG_SHORT_NAME"), Text(customer, "ORG_SHORT_NAME"));
        user.WaitUntilIdle();
        ASSERT_NO_FATAL_FAILURE(TabThroughCard(user, QStringLiteral("crdCUSTOMER_0")));
        user.ClickElement(QStringLiteral("paCON_RIGHT_CUSTOMERS_T"), QStringLiteral("РЕКВИЗИТЫ"));
        user.WaitUntilIdle();
        ASSERT_NO_FATAL_FAILURE(TabThroughCard(user, QStringLiteral("crdCUSTOMER_1")));
        user.Shot(QStringLiteral("the requisites after Tab"));
    });
}

// Tab through the parameters of an order opened from the journal.
TEST_F(Keyboard, TabGoesThroughTheOrdersParametersInTheirOrderAndShowsEachField)
{
    Play([&](TUser &user) {
        ASSERT_GT(OpenUnblockedOrder(user), 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("crd_0_PARAMS")));
        user.WaitUntilIdle();
        ASSERT_NO_FATAL_FAILURE(TabThroughCard(user, QStringLiteral("crd_0_PARAMS")));
        user.Shot(QStringLiteral("the order's parameters after Tab"));
    });
}

// Insert in an open order starts the choice of a product and, pressed again once a template is
// chosen, ends it with the new item in the order.
TEST_F(Keyboard, InsertInAnOpenOrderAddsAnItemFromTheChosenTemplate)
{
    Play([&](TUser &user) {
        const qint64 order = OpenUnblockedOrder(user);
        ASSERT_GT(order, 0);
        user.WaitUntilIdle();
        const QStringList before = user.Get<QStringList>([] { return ItemEntries(); });
        user.Key(Qt::Key_Insert);
        ASSERT_TRUE(user.WaitForElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("hteBASE_SELECTION"), 5000))
            << "Insert opens the choice of a product";
        user.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
        user.ClickElement(QStringLiteral("paBASE_TEMPLATES"), QStringLiteral("Листовки A5"));
        user.WaitUntilIdle();
        user.Key(Qt::Key_Insert);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the new item in the item list, saved"), [&](QString &ASeen) {
            const QStringList entries = ItemEntries();
            ASeen = entries.join(u',');
            for (const QString &entry : entries)
                if (!before.contains(entry) && entry.startsWith(QStringLiteral("item_")) && entry.mid(5).toLongLong() > 0)
                    return true;
            return false;
        }));
        EXPECT_TRUE(Eventually(QStringLiteral("the order's new item on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT COUNT(*) AS N FROM WO_PRODUCTION WHERE PARENT_ID = %1 AND DELETED = FALSE").arg(order));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1 && Integer(rows.At(0), "N") == before.size() + 1;
        }));
        user.Shot(QStringLiteral("the item added with Insert"));
    });
}

// The journal's paginator button of page APage.
TTarget AtJournalPage(int APage)
{
    QWidget *paginator = TUser::Widget(QStringLiteral("tvVTPaginator"));
    if (paginator)
        for (TkvtPaginatorButton *button : paginator->findChildren<TkvtPaginatorButton *>())
            if (button->isVisible() && button->Caption() == QString::number(APage))
                return TUser::AtWidget(button, button->objectName());
    return {nullptr, {}, QStringLiteral("no button of page %1 under the journal").arg(APage)};
}

} // namespace

// Ctrl+D on an order of the journal's first or second page makes a new order with its customer,
// contact and legal entity, and the journal shows it focused on its first page.
void Keyboard::DuplicateWithCtrlD(int APage)
{
    const QList<qint64> orders = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT ID FROM WO_ORDERS WHERE DELETED = FALSE AND CUSTOMER_ID > 0 ORDER BY ID DESC")));
    ASSERT_FALSE(orders.isEmpty()) << "the demo shop has orders of its customers";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        if (APage > 1) {
            user.WaitUntilIdle();
            user.ClickOn(QStringLiteral("page %1 of the journal").arg(APage), [APage] { return AtJournalPage(APage); });
            user.WaitUntilIdle();
        }
        const qint64 source = FocusJournalOrderOf(user, orders);
        ASSERT_GT(source, 0);
        const Json::Value original = ServerRows(QStringLiteral(
            "SELECT CUSTOMER_ID, CONTACT_ID, OUR_COMPANY_ID FROM WO_ORDERS WHERE ID = %1").arg(source)).At(0);
        user.WaitUntilIdle();
        user.Key(Qt::Key_D, Qt::ControlModifier);
        qint64 copy = 0;
        ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT ID, CUSTOMER_ID, CONTACT_ID, OUR_COMPANY_ID, STATUS_ID FROM WO_ORDERS "
                "WHERE CLONE_ORIG_ID = %1 AND IS_CLONE_FL = TRUE").arg(source));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (rows.Count() != 1)
                return false;
            const Json::Value row = rows.At(0);
            copy = Integer(row, "ID");
            return Integer(row, "CUSTOMER_ID") == Integer(original, "CUSTOMER_ID") &&
                   Integer(row, "CONTACT_ID") == Integer(original, "CONTACT_ID") &&
                   Integer(row, "OUR_COMPANY_ID") == Integer(original, "OUR_COMPANY_ID") && Integer(row, "STATUS_ID") == 5;
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the new order focused in the journal"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == copy;
        }));
        user.Shot(QStringLiteral("the order made with Ctrl+D"));
    });
}

namespace {

TEST_F(Keyboard, CtrlDOnTheJournalsFirstPageMakesANewOrderForTheSameCustomer) { DuplicateWithCtrlD(1); }

TEST_F(Keyboard, CtrlDOnTheJournalsSecondPageMakesTheNewOrderOnTheFirst) { DuplicateWithCtrlD(2); }

} // namespace
} // namespace Acceptance
