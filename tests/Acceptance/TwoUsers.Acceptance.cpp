// Two users at once, each in a client of their own: what one of them saves reaches the other's
// journal and open order through polling, the later of two saves of one field is what both of
// them end up seeing, and a message one writes in an order's chat is what the other reads there.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ChromeTabs.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"

#include <cmath>
#include <optional>

namespace Acceptance {
namespace {

// After the first change, which comes within one slow polling cycle, the others come within a
// few quick ones.
constexpr int kFewCyclesMs = 30000;

// The journal's row of the order, or what the journal shows instead in ASeen.
TreeGrid::TTreeNode *JournalRow(qint64 AOrderId, QString &ASeen)
{
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    if (!journal) {
        ASeen = QStringLiteral("no journal shown");
        return nullptr;
    }
    if (TreeGrid::TTreeNode *node = RowOfRecord(journal, AOrderId))
        return node;
    TreeGrid::TTreeNode *first = journal->Tree()->GetFirstVisible();
    ASeen = first ? QStringLiteral("no row of the order; the first row shows \"%1\" of %2 rows")
                        .arg(TUser::CellText(journal, first, QStringLiteral("ORDER_SHORT")))
                        .arg(TUser::RowCount(journal))
                  : QStringLiteral("no rows");
    return nullptr;
}

QString JournalCell(qint64 AOrderId, const QString &AField, QString &ASeen)
{
    TreeGrid::TTreeNode *node = JournalRow(AOrderId, ASeen);
    if (!node)
        return {};
    ASeen = TUser::CellText(TUser::Grid(kJournal), node, AField).trimmed();
    return ASeen;
}

class TwoUsers : public TOrderScenario {
protected:
    qint64 Newest(const QString &ATable) { return ServerCount(QStringLiteral("SELECT MAX(ID) FROM %1").arg(ATable)); }

    // The item and its order as the server holds them: run, item total, order total.
    Json::Value Saved(qint64 AItemId)
    {
        const Json::Value rows = ServerRows(
            QStringLiteral("SELECT p.QUANTITY, p.RET_TOTAL_COST, o.RETAIL_SUM FROM WO_PRODUCTION p "
                           "JOIN WO_ORDERS o ON o.ID = p.PARENT_ID WHERE p.ID = %1")
                .arg(AItemId));
        return rows.IsArray() && rows.Count() == 1 ? rows.At(0) : Json::Value::Object();
    }

    // The item saved with the run ARun; its totals then.
    bool SavedWithRun(qint64 AItemId, qint64 ARun, Json::Value &ARow)
    {
        return Eventually(QStringLiteral("the item saved with a run of %1").arg(ARun), [&](QString &ASeen) {
            ARow = Saved(AItemId);
            ASeen = QString::fromUtf8(Json::Write(ARow));
            return std::llround(Number(ARow, "QUANTITY")) == ARun && Number(ARow, "RET_TOTAL_COST") > 0;
        });
    }

    // "+ Заказ", the new order opened, "+ Изделие" of the shop's A5 leaflets; then the item opened.
    // Returns the item's id once the server has it, 0 on a failure.
    qint64 NewOrderWithLeaflets(TUser &AUser)
    {
        if (OpenNewOrder(AUser) == 0)
            return 0;
        return AddItemFromBaseTemplate(AUser, IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'")));
    }

    // One of the run buttons of the opened item ("1000").
    void ChooseRun(TUser &AUser, qint64 ARun)
    {
        AUser.ClickElement(kItemParams, QString::number(ARun));
        AUser.WaitUntilIdle();
    }

    // The opened item's card names the run ("…, 1000 шт.").
    bool ItemCardShowsRun(TUser &AUser, qint64 ARun, int ATimeoutMs)
    {
        const QString run = QStringLiteral(", %1 шт.").arg(ARun);
        return AUser.WaitForElementText(
            kItemCard, QStringLiteral("item_name"), [&](const QString &AText) { return AText.contains(run); },
            QStringLiteral("the item card with the run \"%1\"").arg(run), ATimeoutMs);
    }

    // The manager logs in and, once the administrator watches, makes an order of leaflets, saved
    // with its item's run; then says so.
    void MakeLeafletsOnceWatched(TUser &AManager, qint64 &AItemId)
    {
        ASSERT_NO_FATAL_FAILURE(LogIn(AManager, kManager));
        ASSERT_TRUE(WaitForSignal(QStringLiteral("watching")));
        AItemId = NewOrderWithLeaflets(AManager);
        ASSERT_GT(AItemId, 0);
        Json::Value saved;
        ASSERT_TRUE(SavedWithRun(AItemId, std::llround(Number(Saved(AItemId), "QUANTITY")), saved));
        Signal(QStringLiteral("made"));
    }

    // The administrator logs in, says so, and waits for the manager's new item and its order.
    void WatchForTheManagersLeaflets(TUser &AAdministrator, qint64 &AItemId, qint64 &AOrderId)
    {
        ASSERT_NO_FATAL_FAILURE(LogIn(AAdministrator, kAdministrator));
        Signal(QStringLiteral("watching"));
        ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 3 * kSlowCycleMs));
        AItemId = Newest(QStringLiteral("WO_PRODUCTION"));
        AOrderId = ServerCount(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1").arg(AItemId));
    }

    // The administrator's journal shows the order, which the administrator then clicks.
    bool FocusOrderOnceShown(TUser &AUser, qint64 AOrderId)
    {
        if (!AUser.WaitFor(QStringLiteral("the manager's order %1 in the journal").arg(AOrderId),
                           [&](QString &ASeen) { return JournalRow(AOrderId, ASeen) != nullptr; }, kSlowCycleMs))
            return false;
        AUser.ClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(AOrderId));
        return AUser.WaitFor(QStringLiteral("the order focused"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == AOrderId;
        });
    }
};

// The manager changes the run of an item; the administrator, watching the order in the journal,
// sees its new total in the journal and the item's new cost on the order card.
TEST_F(TwoUsers, ARunChangedByTheManagerReachesTheAdministratorsJournalAndOrderCard)
{
    PlayTogether(
        [&](TUser &manager) {
            qint64 item = 0;
            ASSERT_NO_FATAL_FAILURE(MakeLeafletsOnceWatched(manager, item));
            Json::Value saved;
            ASSERT_TRUE(WaitForSignal(QStringLiteral("looking")));
            ChooseRun(manager, 1000);
            ASSERT_TRUE(ItemCardShowsRun(manager, 1000, kDefaultWaitMs));
            ASSERT_TRUE(SavedWithRun(item, 1000, saved));
            Signal(QStringLiteral("changed"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), 2 * kFewCyclesMs));
        },
        [&](TUser &administrator) {
            qint64 item = 0, order = 0;
            ASSERT_NO_FATAL_FAILURE(WatchForTheManagersLeaflets(administrator, item, order));
            const double before = Number(Saved(item), "RET_TOTAL_COST");
            ASSERT_TRUE(FocusOrderOnceShown(administrator, order));
            const QString cost = QStringLiteral("cost_item_%1").arg(item);
            EXPECT_TRUE(administrator.WaitFor(QStringLiteral("the item at %1 on the order card").arg(before), [&](QString &ASeen) {
                ASeen = PlainText(kOrderCard, cost);
                return ShowsMoney(ASeen, before);
            }, kFewCyclesMs));
            Signal(QStringLiteral("looking"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("changed")));
            const Json::Value after = Saved(item);
            const double itemTotal = Number(after, "RET_TOTAL_COST");
            const double orderTotal = Number(after, "RETAIL_SUM");
            ASSERT_NE(itemTotal, before) << "a new run, a new cost";
            EXPECT_TRUE(administrator.WaitFor(QStringLiteral("the order's new total %1 in the journal").arg(orderTotal),
                                              [&](QString &ASeen) {
                                                  return ShowsMoney(JournalCell(order, QStringLiteral("RETAIL_SUM"), ASeen), orderTotal);
                                              }, kFewCyclesMs));
            EXPECT_TRUE(administrator.WaitFor(QStringLiteral("the item's new cost %1 on the order card").arg(itemTotal),
                                              [&](QString &ASeen) {
                                                  ASeen = PlainText(kOrderCard, cost) + QStringLiteral(", total ") +
                                                          PlainText(kOrderCard, QStringLiteral("ret_order_total"));
                                                  return ShowsMoney(PlainText(kOrderCard, cost), itemTotal) &&
                                                         ShowsMoney(PlainText(kOrderCard, QStringLiteral("ret_order_total")), orderTotal);
                                              }, kFewCyclesMs));
            Signal(QStringLiteral("seen"));
        });
}

// Both users open the same item and choose a run for it, the manager first. The later save wins,
// and the manager's screen says so: the item card at once, the order card's line of the item
// once the manager goes back to the order.
TEST_F(TwoUsers, TheEarlierOfTwoRunsChosenForOneItemGivesWayOnItsWritersScreenToTheLaterOne)
{
    PlayTogether(
        [&](TUser &manager) {
            qint64 item = 0;
            ASSERT_NO_FATAL_FAILURE(MakeLeafletsOnceWatched(manager, item));
            Json::Value saved;
            ASSERT_TRUE(WaitForSignal(QStringLiteral("opened"), 3 * kSlowCycleMs));
            ChooseRun(manager, 1000);
            ASSERT_TRUE(SavedWithRun(item, 1000, saved));
            Signal(QStringLiteral("first"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second")));
            EXPECT_TRUE(ItemCardShowsRun(manager, 200, kFewCyclesMs)) << "the later save is what the earlier writer sees";
            // Back in the order: the item's line of the order card has the later run and its cost.
            const double cost = Number(Saved(item), "RET_TOTAL_COST");
            manager.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the item's line at 200 for %1").arg(cost), [&](QString &ASeen) {
                const QString line = PlainText(kOrderCard, QStringLiteral("quantspan_%1").arg(item));
                const QString shown = PlainText(kOrderCard, QStringLiteral("cost_item_%1").arg(item));
                ASeen = shown + u' ' + line;
                return line.endsWith(QStringLiteral(": 200 шт.")) && ShowsMoney(shown, cost);
            }));
            Signal(QStringLiteral("seen"));
        },
        [&](TUser &administrator) {
            qint64 item = 0, order = 0;
            ASSERT_NO_FATAL_FAILURE(WatchForTheManagersLeaflets(administrator, item, order));
            ASSERT_TRUE(FocusOrderOnceShown(administrator, order));
            administrator.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(order));
            ASSERT_TRUE(OpenItem(administrator, item));
            Signal(QStringLiteral("opened"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first")));
            ChooseRun(administrator, 200);
            Json::Value saved;
            ASSERT_TRUE(SavedWithRun(item, 200, saved)) << "the later save wins on the server";
            EXPECT_TRUE(ItemCardShowsRun(administrator, 200, kDefaultWaitMs));
            Signal(QStringLiteral("second"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), 2 * kFewCyclesMs));
        });
}

// The administrator has the manager's new order open on its parameters; the manager changes the
// customer, the delivery address and cost there and saves. The administrator's open page and
// tab show them within a polling cycle, not only after the page is left.
TEST_F(TwoUsers, ACustomerAndDeliveryChangedByTheManagerReachTheAdministratorsOpenOrder)
{
    const QString address = QStringLiteral("Москва, ул. Новая, д. 5, вход со двора");
    const Json::Value chosen = ServerRows(QStringLiteral(
        "SELECT FIRST 1 SKIP 7 ID, ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ID > 1 ORDER BY ID"));
    ASSERT_EQ(chosen.Count(), 1);
    const qint64 customer = chosen.At(0).At(0).AsInt64();
    const QString customerName = chosen.At(0).At(1).AsString();
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("watching")));
            const qint64 order = OpenNewOrder(manager);
            ASSERT_GT(order, 0);
            ASSERT_TRUE(OpenOrderParameters(manager));
            Signal(QStringLiteral("made"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("opened"), 3 * kSlowCycleMs));
            manager.Click(QStringLiteral("cbbCUSTOMER"));
            manager.Type(customerName.left(6));
            manager.ClickOn(customerName, [customer] { return AtOfferedRecord(QStringLiteral("cbbCUSTOMER"), customer); });
            ASSERT_TRUE(manager.WaitUntilIdle());
            Retype(manager, QStringLiteral("edtDELIVERY_COST"), QStringLiteral("780"));
            Retype(manager, QStringLiteral("mmoDELIVERY_ADDRESS"), address);
            manager.Key(Qt::Key_S, Qt::ControlModifier);
            ASSERT_TRUE(Eventually(QStringLiteral("the customer and delivery on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(
                    QStringLiteral("SELECT DELIVERY_ADDRESS, DELIVERY_COST, CUSTOMER_ID FROM WO_ORDERS WHERE ID = %1").arg(order));
                ASeen = QString::fromUtf8(Json::Write(rows));
                return rows.Count() == 1 && rows.At(0).At(0).AsString() == address && Number(rows.At(0), "DELIVERY_COST") == 780 &&
                       Integer(rows.At(0), "CUSTOMER_ID") == customer;
            }));
            Signal(QStringLiteral("changed"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), 3 * kSlowCycleMs));
        },
        [&](TUser &administrator) {
            ASSERT_NO_FATAL_FAILURE(LogIn(administrator, kAdministrator));
            Signal(QStringLiteral("watching"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 3 * kSlowCycleMs));
            const qint64 order = Newest(QStringLiteral("WO_ORDERS"));
            ASSERT_TRUE(FocusOrderOnceShown(administrator, order));
            administrator.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(order));
            ASSERT_TRUE(administrator.WaitForWidget(QStringLiteral("hlvORD_ITEMS")));
            ASSERT_TRUE(OpenOrderParameters(administrator));
            Signal(QStringLiteral("opened"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("changed")));
            const auto shownAddress = [] {
                auto *memo = qobject_cast<TkvtMemo *>(TUser::Widget(QStringLiteral("mmoDELIVERY_ADDRESS")));
                return memo ? memo->Text() : QStringLiteral("<none>");
            };
            const auto shownCustomer = [] {
                auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(QStringLiteral("cbbCUSTOMER")));
                return box ? box->Text() : QStringLiteral("<none>");
            };
            const auto tabCaption = [] {
                auto *tabs = qobject_cast<Widgets::TChromeTabs *>(TUser::Widget(QStringLiteral("ChromeTabs1")));
                return tabs && tabs->ActiveTab() ? tabs->ActiveTab()->Caption() : QStringLiteral("<no tab>");
            };
            EXPECT_TRUE(administrator.WaitFor(QStringLiteral("the new customer, address and cost on the open order"), [&](QString &ASeen) {
                ASeen = QStringLiteral("customer \"%1\", address \"%2\", cost \"%3\", tab \"%4\"")
                            .arg(shownCustomer(), shownAddress(), EditText(QStringLiteral("edtDELIVERY_COST")), tabCaption());
                return shownCustomer() == customerName && shownAddress() == address &&
                       EditText(QStringLiteral("edtDELIVERY_COST")).startsWith(QStringLiteral("780")) &&
                       tabCaption() == QStringLiteral("%1: %2").arg(order).arg(customerName);
            }, kSlowCycleMs));
            administrator.Shot(QStringLiteral("the manager's delivery on the administrator's page"));
            Signal(QStringLiteral("seen"));
        });
}

// The order AOrderId of the journal opened by a click and a double click on its row, then its
// chat: the page "2" of the order's menu with its editor.
void OpenOrdersChat(TUser &AUser, qint64 AOrderId)
{
    ASSERT_TRUE(OpenOrderByItsRow(AUser, AOrderId));
    AUser.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
    ASSERT_TRUE(AUser.WaitForWidget(QStringLiteral("HtmlEditor1")));
    ASSERT_TRUE(AUser.WaitUntilIdle());
}

// What the order's chat shows, blanks squeezed.
QString ChatText()
{
    Html::THtmlPanel *chat = TUser::Panel(QStringLiteral("paORD_CHAT"));
    return chat ? Plain(chat->Body().Text()) : QStringLiteral("<no chat>");
}

// The manager and the administrator have one order's chat open; the manager writes, the
// administrator reads it there without leaving the chat and answers, and the manager reads the
// answer. Each message once on the server, under its order and writer.
TEST_F(TwoUsers, AChatMessageOneUserWritesInAnOrderIsReadByTheOtherOnScreenAndAnswered)
{
    const QString question = QStringLiteral("Макет визиток утвердили, можно печатать?");
    const QString answer = QStringLiteral("Да, ставлю в печать на завтра");
    // The accepted order the journals show first; a chat changes no order, so every part finds the same.
    const qint64 order = ServerCount(QStringLiteral(
        "SELECT FIRST 1 ID FROM WO_ORDERS WHERE DELETED = FALSE AND STATUS_ID = 5 ORDER BY DATI_MODIFIED DESC, ID DESC"));
    ASSERT_GT(order, 0);
    const auto onServer = [this](const QString &AMessage, qint64 AOrder, qint64 AUserId) {
        return Eventually(QStringLiteral("\"%1\" once on the server").arg(AMessage), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(
                QStringLiteral("SELECT PARENT_ID, AUTHOR_ID FROM WO_MESSAGES WHERE STR_MESSAGE CONTAINING '%1'").arg(AMessage));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1 && Integer(rows.At(0), "PARENT_ID") == AOrder && Integer(rows.At(0), "AUTHOR_ID") == AUserId;
        });
    };
    const auto reads = [](TUser &AUser, const QString &AMessage, int ATimeoutMs) {
        return AUser.WaitFor(QStringLiteral("\"%1\" in the order's chat").arg(AMessage), [&](QString &ASeen) {
            ASeen = ChatText().right(300);
            return ASeen.contains(AMessage);
        }, ATimeoutMs);
    };
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_NO_FATAL_FAILURE(OpenOrdersChat(manager, order));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("reading")));
            manager.Click(QStringLiteral("HtmlEditor1"));
            manager.Type(question);
            manager.ClickElement(QStringLiteral("paSEND"), QStringLiteral("Отправить"));
            EXPECT_TRUE(onServer(question, order, 2));
            EXPECT_TRUE(reads(manager, question, 10000));
            manager.Shot(QStringLiteral("the question sent"));
            Signal(QStringLiteral("sent"));
            EXPECT_TRUE(reads(manager, answer, 2 * kSlowCycleMs));
            manager.Shot(QStringLiteral("the answer read"));
        },
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            ASSERT_NO_FATAL_FAILURE(OpenOrdersChat(admin, order));
            Signal(QStringLiteral("reading"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("sent")));
            EXPECT_TRUE(reads(admin, question, 2 * kSlowCycleMs));
            admin.Shot(QStringLiteral("the question read"));
            admin.Click(QStringLiteral("HtmlEditor1"));
            admin.Type(answer);
            admin.ClickElement(QStringLiteral("paSEND"), QStringLiteral("Отправить"));
            EXPECT_TRUE(onServer(answer, order, 1));
            EXPECT_TRUE(reads(admin, answer, 10000));
        });
}

} // namespace
} // namespace Acceptance
