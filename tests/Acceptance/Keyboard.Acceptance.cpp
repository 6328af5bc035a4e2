// The keyboard as a clerk uses it in a card: Tab goes from field to field in the order the card
// shows them, and the field that has the keyboard is always on screen and shows it.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace Acceptance {
namespace {

using Keyboard = TOrderScenario;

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
    const QList<qint64> orders = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT ID FROM WO_ORDERS WHERE DELETED = FALSE AND BLOCK_RECALC_FL = FALSE ORDER BY ID DESC")));
    ASSERT_FALSE(orders.isEmpty()) << "the demo shop has open orders";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = FocusJournalOrderOf(user, orders);
        ASSERT_GT(order, 0);
        user.DoubleClickOn(QStringLiteral("the order %1").arg(order), [order] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, journal ? RowOfRecord(journal, order) : nullptr);
        });
        ASSERT_TRUE(WaitForOpenedOrder(user));
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("crd_0_PARAMS")));
        user.WaitUntilIdle();
        ASSERT_NO_FATAL_FAILURE(TabThroughCard(user, QStringLiteral("crd_0_PARAMS")));
        user.Shot(QStringLiteral("the order's parameters after Tab"));
    });
}

} // namespace
} // namespace Acceptance
