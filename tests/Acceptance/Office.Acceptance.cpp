// The office's own roads: the audit journal formed for a period, its rows and totals against the
// orders the server holds; the administrator's broadcast and personal messages reaching the
// right users; and each demo role's sections, with what the role may not do refused.

#include "Acceptance.Orders.h"
#include "Acceptance.Setup.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QDate>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace Acceptance {
namespace {

// ---- The audit journal ----

const QString kAuditFilters = QStringLiteral("pafsSEARCH_FILTER");
const QString kAuditJournal = QStringLiteral("vtaREPORTS");

// The audit journal's rows as shown: order id to its row's record.
std::map<qint64, const TkvtDataRecord *> AuditRows()
{
    std::map<qint64, const TkvtDataRecord *> rows;
    TkvtVTAdapter *grid = TUser::Grid(kAuditJournal);
    if (!grid)
        return rows;
    TreeGrid::TVirtualTreeGrid *tree = grid->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
        if (const TkvtDataRecord *record = grid->GetRecordFromNode(node))
            rows[record->GetInt64(QStringLiteral("ID"))] = record;
    return rows;
}

// What the journal's footer shows under the column of AField; empty without it.
QString AuditFooter(const QString &AField)
{
    TkvtVTAdapter *grid = TUser::Grid(kAuditJournal);
    if (!grid)
        return {};
    const TkvtColumnFooters &footers = grid->Footer().Columns();
    for (int index = 0; index < footers.Count(); ++index)
        if (footers.Items(index).FieldName().compare(AField, Qt::CaseInsensitive) == 0)
            return Plain(footers.Items(index).CachedText());
    return {};
}

using Audit = TOrderScenario;

// The administrator sets last month with the period button's preset, forms the journal, and
// finds in it exactly the orders (not the drafts) the server holds from that month, each with
// its sum, and under them their count and the sums of the four money columns.
TEST_F(Audit, TheJournalFormedForLastMonthListsThatMonthsOrdersWithTheirTotals)
{
    const QDate today = QDate::currentDate();
    const QDate start = QDate(today.year(), today.month(), 1).addMonths(-1);
    const QDate end = start.addMonths(1).addDays(-1);
    const Json::Value orders = ServerRows(
        QStringLiteral("SELECT o.ID, o.RETAIL_SUM, o.BALANCE_SUM, o.PAYMENT_SUM, o.INCOME_SUM FROM WO_ORDERS o "
                       "JOIN HB_ST_ORDERS_STATUSES st ON st.ID = o.STATUS_ID "
                       "WHERE st.TABLE_ID = 1 AND o.DELETED = FALSE AND o.ADDED >= '%1' AND o.ADDED < '%2'")
            .arg(start.toString(Qt::ISODate), end.addDays(1).toString(Qt::ISODate)));
    ASSERT_TRUE(orders.IsArray());
    ASSERT_GT(orders.Count(), 1) << "the demo shop has orders last month";
    std::map<qint64, Json::Value> expected;
    std::map<QString, double> totals;
    const char *const sums[] = {"RETAIL_SUM", "BALANCE_SUM", "PAYMENT_SUM", "INCOME_SUM"};
    for (int index = 0; index < orders.Count(); ++index) {
        const Json::Value &row = orders.At(index);
        expected[Integer(row, "ID")] = row;
        for (const char *field : sums)
            totals[QLatin1String(field)] += Number(row, field);
    }

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionAudit);
        user.ClickElementById(kAuditFilters, QStringLiteral("htecbPERIOD"));
        user.ClickElement(QStringLiteral("pafsBOTTOM"), QStringLiteral("Прошлый месяц"));
        user.ClickElement(QStringLiteral("pafsBOTTOM"), QStringLiteral("ОК"));
        const QString period = start.toString(QStringLiteral("dd.MM.yy")) + QStringLiteral(" - ") +
                               end.toString(QStringLiteral("dd.MM.yy"));
        EXPECT_TRUE(user.WaitForElementText(
            kAuditFilters, QStringLiteral("htecbPERIOD"), [&](const QString &AText) { return Plain(AText) == period; },
            QStringLiteral("the period button showing %1").arg(period)));
        user.ClickElement(kAuditFilters, QStringLiteral("Сформировать"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("journal of last month"));

        EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal with the month's %1 orders").arg(expected.size()),
                                 [&](QString &ASeen) {
                                     const auto rows = AuditRows();
                                     QStringList extra, missing;
                                     for (const auto &[id, record] : rows)
                                         if (!expected.count(id))
                                             extra << QString::number(id);
                                     for (const auto &[id, row] : expected)
                                         if (!rows.count(id))
                                             missing << QString::number(id);
                                     ASeen = QStringLiteral("%1 rows; not of the month: %2; missing: %3")
                                                 .arg(rows.size())
                                                 .arg(extra.join(u' '), missing.join(u' '));
                                     return extra.isEmpty() && missing.isEmpty();
                                 }));
        user.Look([&] {
            TkvtVTAdapter *grid = TUser::Grid(kAuditJournal);
            ASSERT_TRUE(grid);
            TreeGrid::TVirtualTreeGrid *tree = grid->Tree();
            for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
                const TkvtDataRecord *record = grid->GetRecordFromNode(node);
                const auto row = expected.find(record ? record->GetInt64(QStringLiteral("ID")) : 0);
                if (row == expected.end())
                    continue;
                for (const char *field : sums)
                    EXPECT_TRUE(
                        ShowsMoney(TUser::CellText(grid, node, QLatin1String(field)), Number(row->second, field)))
                        << "order " << row->first << " " << field << " shows \""
                        << TUser::CellText(grid, node, QLatin1String(field)).toStdString() << "\", the server holds "
                        << Number(row->second, field);
            }
        });
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the footer's count and sums"), [&](QString &ASeen) {
            const QString count = AuditFooter(QStringLiteral("ID"));
            bool same = count == QStringLiteral("Всего: %1").arg(expected.size());
            ASeen = QStringLiteral("count \"%1\"").arg(count);
            for (const char *field : sums) {
                const QString shown = AuditFooter(QLatin1String(field));
                ASeen += QStringLiteral(", %1 \"%2\" (server %3)")
                             .arg(QLatin1String(field), shown)
                             .arg(totals[QLatin1String(field)], 0, 'f', 2);
                same = same && ShowsMoney(shown, totals[QLatin1String(field)]);
            }
            return same;
        }));
        CloseProgram(user);
    });
}

// ---- The administrator's messages ----

using Messages = TScenario;

const QString kBroadcastTitle = QStringLiteral("Сообщение от администратора:");
const QString kPersonalTitle = QStringLiteral("Персональное сообщение");

// The toasts of a title that hold a text.
int ToastsWith(const TUser &AUser, const QString &ATitle, const QString &AText)
{
    const std::vector<TToastSeen> toasts = AUser.Toasts();
    return int(std::count_if(toasts.begin(), toasts.end(), [&](const TToastSeen &AToast) {
        return AToast.Title == ATitle && AToast.Message.contains(AText);
    }));
}

// The administrator adds a broadcast and a personal message for each of two users at work, then a
// second personal message for each: both see the broadcast once, each sees the own messages,
// signed by the administrator, and never the other's; the server delivers every message once.
TEST_F(Messages, ABroadcastReachesEveryoneAndAPersonalMessageOnlyItsAddressee)
{
    const QString broadcast = QStringLiteral("Сервер перезапустится в 18:00, сохраните заказы");
    const QString toManager = QStringLiteral("Менеджеру: перезвоните заказчику по заказу");
    const QString toPrinter = QStringLiteral("Печатнику: бумага для листовок на складе");
    // A second personal message for each, added once both have read the first: it comes with a
    // later heartbeat, which brings the broadcast again.
    const QString later = QStringLiteral("Второе сообщение для %1");
    // The administrator sends them with the data server's message command (the client has no
    // window for it); the sender's part plays in the test's own process, beside the server.
    const auto send = [&](const QString &AUser, const QString &AText) {
        ASSERT_TRUE(DataServer());
        const QStringList whom = AUser.isEmpty() ? QStringList{QStringLiteral("--all")}
                                                 : QStringList{QStringLiteral("--to"), AUser};
        EXPECT_EQ(RunDataServer(*DataServer(), QStringLiteral("message"), whom + QStringList{AText}).toStdString(), "");
    };
    // Each user: waits for the other to log in (the manager then sends), shows what came, says so,
    // and once the next message has come too looks for what must not be there.
    const auto receive = [&](TUser &AUser, const TDemoLogin &ALogin, const QString &AOwn, const QString &AOthers) {
        const bool sender = ALogin.Name == kManager.Name;
        const TDemoLogin &other = sender ? kPrinter : kManager;
        ASSERT_NO_FATAL_FAILURE(LogIn(AUser, ALogin));
        Signal(ALogin.Name + QStringLiteral(" in"));
        ASSERT_TRUE(WaitForSignal(other.Name + QStringLiteral(" in")));
        if (sender) {
            send(QString(), broadcast);
            send(kManager.Name, toManager);
            send(kPrinter.Name, toPrinter);
            Signal(QStringLiteral("sent"));
        }
        ASSERT_TRUE(WaitForSignal(QStringLiteral("sent")));
        EXPECT_TRUE(AUser.WaitForToast(broadcast));
        EXPECT_TRUE(AUser.WaitForToast(QStringLiteral("Администратор: ") + AOwn));
        AUser.Shot(QStringLiteral("messages of %1").arg(ALogin.Name));
        Signal(ALogin.Name + QStringLiteral(" read"));
        ASSERT_TRUE(WaitForSignal(other.Name + QStringLiteral(" read")));
        if (sender) {
            send(kManager.Name, later.arg(kManager.Name));
            send(kPrinter.Name, later.arg(kPrinter.Name));
            Signal(QStringLiteral("sent again"));
        }
        ASSERT_TRUE(WaitForSignal(QStringLiteral("sent again")));
        EXPECT_TRUE(AUser.WaitForToast(QStringLiteral("Администратор: ") + later.arg(ALogin.Name)));
        Signal(ALogin.Name + QStringLiteral(" read again"));
        ASSERT_TRUE(WaitForSignal(other.Name + QStringLiteral(" read again")));
        EXPECT_EQ(ToastsWith(AUser, kPersonalTitle, QStringLiteral("Администратор: ") + AOwn), 1);
        EXPECT_EQ(ToastsWith(AUser, kPersonalTitle, AOthers), 0) << "another user's personal message shown";
        EXPECT_EQ(ToastsWith(AUser, kPersonalTitle, later.arg(other.Name)), 0)
            << "another user's personal message shown";
        EXPECT_EQ(ToastsWith(AUser, kBroadcastTitle, broadcast), 1) << "the broadcast shown once";
        CloseProgram(AUser);
    };
    PlayTogether([&](TUser &manager) { receive(manager, kManager, toManager, toPrinter); },
                 [&](TUser &printer) { receive(printer, kPrinter, toPrinter, toManager); });
    // Every message delivered, once.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM SERVER_MESSAGES WHERE DELIVERED_AT IS NOT NULL")), 4);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM SERVER_MESSAGES")), 4);
}

// ---- Role rights ----

// The items of the left bar a user can open: shown and not greyed, in the bar's order.
QList<int> OpenableSections()
{
    QList<int> sections;
    Html::THtmlPanel *bar = TUser::Panel(QStringLiteral("paLEFTBAR"));
    if (!bar)
        return sections;
    for (const Html::THtmlElement &item : bar->SelectAll(QStringLiteral("a.item")))
        if (item.IsShown() && !item.HasClass(QStringLiteral("disabled")))
            sections << item.Id().toInt();
    return sections;
}

QString SectionsText(const QList<int> &ASections)
{
    QStringList texts;
    for (const int section : ASections)
        texts << QString::number(section);
    return texts.join(u' ');
}

// The top pages of the service section a user is shown, in the panel's order.
QStringList ServicePages()
{
    QStringList pages;
    if (Html::THtmlPanel *top = TUser::Panel(QStringLiteral("paTOP")))
        for (const Html::THtmlElement &item : top->SelectAll(QStringLiteral("a.item")))
            if (item.IsShown())
                pages << item.Id();
    return pages;
}

const QString kOrderBlockedText = QStringLiteral("Заказ заблокирован на изменения !\r\nОбратитесь к администратору...");

// The first blocked order of the journal opened by a double click, its details shown; its id, 0
// on a failure.
qint64 OpenABlockedOrder(TUser &AUser)
{
    qint64 order = 0;
    if (!AUser.WaitFor(QStringLiteral("a blocked order in the journal"), [&](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            const auto blocked = [](const TkvtDataRecord &ARecord) {
                return ARecord.GetBool(QStringLiteral("BLOCK_RECALC_FL"));
            };
            TreeGrid::TTreeNode *node = journal ? RowWhere(journal, blocked) : nullptr;
            const TkvtDataRecord *record = node ? journal->GetRecordFromNode(node) : nullptr;
            order = record ? record->GetInt64(QStringLiteral("ID")) : 0;
            ASeen = QStringLiteral("%1 rows, none blocked").arg(JournalOrders().size());
            return order > 0;
        }))
        return 0;
    AUser.DoubleClickOn(QStringLiteral("the blocked order %1").arg(order), [order] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, journal ? RowOfRecord(journal, order) : nullptr);
    });
    if (!WaitForOpenedOrder(AUser))
        return 0;
    AUser.ClickElement(kOrderCard, QStringLiteral("..."));
    return AUser.WaitForWidget(QStringLiteral("kvtchbBLOCK_RECALC_FL")) ? order : 0;
}

class RoleRights : public TOrderScenario {
protected:
    // The user opens an order the shop has blocked for changes and clicks its lock in the order's
    // details: a role that may unlock clears it on the server; another is refused with the
    // program's message, and the lock stays ticked and on the server.
    void ClearAnOrdersLock(TUser &AUser, bool AAllowed);
};

struct TRoleCase {
    const TDemoLogin &Login;
    // The role HB_USERS gives the login.
    int RoleId;
    // The left bar's sections of that role, in the bar's order.
    QList<int> Sections;
    // The service section's pages the role is shown.
    QStringList ServicePages;
    // Whether the role may clear the lock of a blocked order; none for a role without orders.
    std::optional<bool> MayUnlock;
};

void RoleRights::ClearAnOrdersLock(TUser &AUser, bool AAllowed)
{
    const qint64 order = OpenABlockedOrder(AUser);
    ASSERT_GT(order, 0);
    const QString lockOnServer = QStringLiteral("SELECT BLOCK_RECALC_FL FROM WO_ORDERS WHERE ID = %1").arg(order);
    ASSERT_TRUE(Flag(OneRow(lockOnServer), "BLOCK_RECALC_FL"));
    const QString refusal = kOrderBlockedText;
    if (!AAllowed)
        TUser::ExpectError(refusal);
    AUser.ClickButton(QStringLiteral("Блокировка изменений"));
    if (!AAllowed) {
        EXPECT_TRUE(AUser.WaitForToast(refusal));
    }
    EXPECT_TRUE(AUser.WaitFor(
        AAllowed ? QStringLiteral("the lock cleared") : QStringLiteral("the lock still ticked"), [&](QString &ASeen) {
            auto *box = qobject_cast<TkvtCheckBox *>(TUser::Widget(QStringLiteral("kvtchbBLOCK_RECALC_FL")));
            ASeen = box ? (box->Checked() ? QStringLiteral("ticked") : QStringLiteral("not ticked"))
                        : QStringLiteral("not shown");
            return box && box->Checked() != AAllowed;
        }));
    AUser.Shot(QStringLiteral("the lock clicked"));
    AUser.Key(Qt::Key_Escape);
    AUser.WaitUntilIdle();
    EXPECT_TRUE(Eventually(
        QStringLiteral("the lock of order %1 %2 on the server").arg(order).arg(AAllowed ? "cleared" : "kept"),
        [&](QString &ASeen) {
            const bool locked = Flag(OneRow(lockOnServer), "BLOCK_RECALC_FL");
            ASeen = locked ? QStringLiteral("locked") : QStringLiteral("unlocked");
            return locked != AAllowed;
        }));
}

// Each demo role: the left bar offers exactly its sections and the service section its pages;
// in an order the shop has blocked, the lock gives way to the roles that may clear it only.
TEST_F(RoleRights, EachDemoRoleSeesItsOwnSectionsAndOnlyTheUnlockingRolesClearAnOrdersLock)
{
    const QString mine = QStringLiteral("hteMY_SETTINGS");
    const std::vector<TRoleCase> roles = {
        {kAdministrator,
         0,
         {kSectionOrders, kSectionDocs, kSectionCustomers, kSectionStorage, kSectionAudit, kSectionService},
         {mine, QStringLiteral("hteACCOUNTS"), QStringLiteral("hteCOMMON_SETTINGS"), QStringLiteral("hteHANDBOOKS"),
          QStringLiteral("hteADD_WORKS"), QStringLiteral("hteTEMPLATES")},
         true},
        {kManager, 1, {kSectionOrders, kSectionDocs, kSectionCustomers, kSectionAudit, kSectionService}, {mine}, false},
        {kPrinter, 2, {kSectionTasks, kSectionService}, {mine}, std::nullopt},
    };
    for (const TRoleCase &role : roles) {
        SCOPED_TRACE(role.Login.Name.toStdString());
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT ROLE_ID FROM HB_USERS WHERE NAME = '%1'").arg(role.Login.Name)),
                  role.RoleId);
        Play([&](TUser &user) {
            ASSERT_NO_FATAL_FAILURE(LogIn(user, role.Login));
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the sections %1 in the left bar").arg(SectionsText(role.Sections)),
                                     [&](QString &ASeen) {
                                         ASeen = SectionsText(OpenableSections());
                                         return OpenableSections() == role.Sections;
                                     }));
            user.Shot(QStringLiteral("left bar of %1").arg(role.Login.Name));
            OpenSection(user, kSectionService);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the service pages %1").arg(role.ServicePages.join(u' ')),
                                     [&](QString &ASeen) {
                                         ASeen = ServicePages().join(u' ');
                                         return ServicePages() == role.ServicePages;
                                     }));
            if (role.MayUnlock) {
                OpenSection(user, kSectionOrders);
                ClearAnOrdersLock(user, *role.MayUnlock);
            }
            CloseProgram(user);
        });
    }
}

// A manager's edits that a blocked order refuses change nothing on the server: the order keeps
// its "Изменен" time and its place in the journal.
TEST_F(RoleRights, ARefusedEditOfABlockedOrderLeavesItsModificationTime)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenABlockedOrder(user);
        ASSERT_GT(order, 0);
        const QString stamp = QStringLiteral("SELECT DATI_MODIFIED FROM WO_ORDERS WHERE ID = %1").arg(order);
        const QString before = QString::fromUtf8(Json::Write(OneRow(stamp)));
        const QString shownBefore = user.Get<QString>([order] { return JournalCell(order, QStringLiteral("DATI_MODIFIED")); });
        TUser::ExpectError(kOrderBlockedText);
        const std::vector<std::pair<QString, std::function<void()>>> edits = {
            {QStringLiteral("the lock"), [&] { user.ClickButton(QStringLiteral("Блокировка изменений")); }},
            {QStringLiteral("a discount on the order"), [&] { user.ClickButton(QStringLiteral("Скидка на заказ")); }},
            {QStringLiteral("a discount of 10 %"),
             [&] {
                 Retype(user, QStringLiteral("kvtedtDISC_MARKUP_VAL"), QStringLiteral("10"));
                 user.Key(Qt::Key_Tab);
             }},
        };
        for (const auto &[what, edit] : edits) {
            SCOPED_TRACE(what.toStdString());
            edit();
            user.WaitUntilIdle();
            EXPECT_EQ(QString::fromUtf8(Json::Write(OneRow(stamp))), before) << "order " << order << " on the server";
        }
        EXPECT_TRUE(user.WaitForToast(kOrderBlockedText));
        user.Key(Qt::Key_Escape);
        user.WaitUntilIdle();
        EXPECT_EQ(QString::fromUtf8(Json::Write(OneRow(stamp))), before) << "order " << order << " on the server";

        // A run typed for one of its items.
        const qint64 item = user.Get<QString>([] { return FirstItemEntry(); }).mid(5).toLongLong();
        ASSERT_GT(item, 0);
        ASSERT_TRUE(OpenItem(user, item));
        user.Click(QStringLiteral("edtQuantCustom"));
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(QStringLiteral("777"));
        user.Key(Qt::Key_Return);
        user.WaitUntilIdle();
        user.Key(Qt::Key_Escape);
        user.WaitUntilIdle();
        EXPECT_EQ(QString::fromUtf8(Json::Write(OneRow(stamp))), before) << "order " << order << " on the server";
        EXPECT_NE(ServerCount(QStringLiteral("SELECT QUANTITY FROM WO_PRODUCTION WHERE ID = %1").arg(item)), 777);

        // A new item of the shop's A5 leaflets.
        user.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
        user.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
        user.ClickElement(QStringLiteral("paBASE_TEMPLATES"), QStringLiteral("Листовки A5"));
        user.WaitUntilIdle();
        user.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
        user.WaitUntilIdle();
        EXPECT_EQ(QString::fromUtf8(Json::Write(OneRow(stamp))), before) << "order " << order << " on the server, a new item";
        // The order's parameters: another delivery type, a delivery cost.
        const qint64 delivery = Integer(OneRow(QStringLiteral("SELECT DELIVERY_TYPE_ID FROM WO_ORDERS WHERE ID = %1").arg(order)),
                                        "DELIVERY_TYPE_ID");
        const Json::Value other = OneRow(QStringLiteral("SELECT FIRST 1 ID, NAME FROM HB_DELIVERY WHERE ID <> %1 ORDER BY ID").arg(delivery));
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        user.Click(QStringLiteral("cbbDELIVERY_TYPE"));
        user.ClickOn(Text(other, "NAME"), [&] { return AtOfferedRecord(QStringLiteral("cbbDELIVERY_TYPE"), Integer(other, "ID")); });
        user.WaitUntilIdle();
        EXPECT_EQ(QString::fromUtf8(Json::Write(OneRow(stamp))), before) << "order " << order << " on the server, a delivery type";
        Retype(user, QStringLiteral("edtDELIVERY_COST"), QStringLiteral("500"));
        user.Key(Qt::Key_Tab);
        user.WaitUntilIdle();
        EXPECT_EQ(QString::fromUtf8(Json::Write(OneRow(stamp))), before) << "order " << order << " on the server, a delivery cost";

        EXPECT_EQ(user.Get<QString>([order] { return JournalCell(order, QStringLiteral("DATI_MODIFIED")); }), shownBefore);
    });
}

} // namespace
} // namespace Acceptance
