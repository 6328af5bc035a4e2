// An order kept over a restart: what a manager made, saved and closed shows the same when the
// program starts again and the order is opened from the journal.

#include "Acceptance.Orders.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Value.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace Acceptance {
namespace {

const QString kTopMenu = QStringLiteral("paTOP_MENU");

// One item as the manager makes it: a base template, a run typed in, a colour button.
struct TItemPlan {
    QString Template;
    qint64 Run = 0;
    QString Colour;
};

// What the opened order shows: per item its name and run and component lines in the item list,
// its sum and run on the order card; then the order's total and what is left to pay.
QStringList OrderView()
{
    auto *list = qobject_cast<Html::THtmlListView *>(TUser::Panel(kItemList));
    Html::THtmlPanel *card = TUser::Panel(kOrderCard);
    if (!list || !card)
        return {};
    QStringList view;
    for (const QString &entry : ItemEntries()) {
        const QString id = entry.mid(5);
        QStringList lines;
        for (const Html::THtmlElement &line : list->SelectAll(QStringLiteral("#%1 h4").arg(entry)))
            lines << Plain(line.Text());
        view << QStringLiteral("%1 | %2 | %3 | %4")
                    .arg(PlainText(list, QStringLiteral("itemname_") + id), lines.join(QStringLiteral("; ")),
                         PlainText(card, QStringLiteral("quantspan_") + id), PlainText(card, QStringLiteral("cost_item_") + id));
    }
    view << QStringLiteral("ВСЕГО %1, остаток %2")
                .arg(PlainText(card, QStringLiteral("ret_order_total")), PlainText(card, QStringLiteral("ret_balance_sum")));
    return view;
}

// What the opened item's page shows: its name and run, its total, the lit colour button.
QString ItemView()
{
    QStringList lit;
    if (Html::THtmlPanel *page = TUser::Panel(kItemParams))
        for (const Html::THtmlElement &lamp : page->SelectAll(QStringLiteral("#full_colors .group_btn.checked")))
            lit << Plain(lamp.Text());
    Html::THtmlPanel *card = TUser::Panel(kItemCard);
    return QStringLiteral("%1 | %2 | %3")
        .arg(PlainText(card, QStringLiteral("item_name")), PlainText(card, QStringLiteral("ret_total_cost_full")),
             lit.join(u'+'));
}

// The notes the user keeps over the restart, in the folder both runs of the program share.
QString NotesPath()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("../seen-before-the-restart.txt"));
}

class ReopenRoad : public TOrderScenario {
protected:
    qint64 TemplateId(const QString &AName)
    {
        const Json::Value rows =
            ServerRows(QStringLiteral("SELECT ID FROM HB_PRODUCTION WHERE NAME = '%1' AND DELETED = FALSE").arg(AName));
        return rows.IsArray() && rows.Count() == 1 ? rows.At(0).At(0).AsInt64() : 0;
    }

    // The run typed into the custom run's edit, then the colour button; each waits for its answer.
    // Returns what the item's page shows then.
    QString PlanItem(TUser &AUser, const TItemPlan &APlan)
    {
        SCOPED_TRACE(APlan.Template.toStdString());
        AUser.Click(QStringLiteral("edtQuantCustom"));
        AUser.Type(QString::number(APlan.Run));
        AUser.Key(Qt::Key_Return);
        const QString run = QStringLiteral(", %1 шт.").arg(APlan.Run);
        EXPECT_TRUE(AUser.WaitForElementText(
            kItemCard, QStringLiteral("item_name"), [&](const QString &AText) { return AText.contains(run); }, run));
        AUser.WaitUntilIdle();
        AUser.ClickElement(kItemParams, APlan.Colour);
        const auto lit = [&](QString &ASeen) {
            ASeen = ItemView();
            return ASeen.endsWith(QStringLiteral(" | ") + APlan.Colour);
        };
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("\"%1\" lit alone").arg(APlan.Colour), lit));
        AUser.WaitUntilIdle();
        // The page is drawn anew when the save comes back, and lit again after it.
        QString view;
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("\"%1\" lit once saved").arg(APlan.Colour), [&](QString &ASeen) {
            const bool shown = lit(ASeen);
            view = ASeen;
            return shown;
        }));
        return view;
    }

    // The order's saved rows: its items' runs and colours, as the server holds them.
    QString ServerItems(qint64 AOrderId)
    {
        QStringList items;
        const Json::Value rows = ServerRows(
            QStringLiteral("SELECT p.NAME, p.QUANTITY_CUSTOM, p.RET_TOTAL_COST, s.NAME AS SCHEME FROM WO_PRODUCTION p "
                           "JOIN WO_PRODUCTION_COMP c ON c.PARENT_ID = p.ID AND c.DELETED = FALSE "
                           "LEFT JOIN HB_ST_COLORS s ON s.ID = c.COLOR_ID "
                           "WHERE p.PARENT_ID = %1 AND p.DELETED = FALSE ORDER BY p.INTERNAL_INDEX, c.INTERNAL_INDEX")
                .arg(AOrderId));
        for (qsizetype i = 0; rows.IsArray() && i < rows.Count(); ++i) {
            const Json::Value &row = rows.At(i);
            items << QStringLiteral("%1 %2 %3 %4")
                         .arg(row.At(0).AsString())
                         .arg(row.At(1).AsInt64())
                         .arg(row.At(2).AsDouble(), 0, 'f', 2)
                         .arg(row.At(3).IsNull() ? QString() : row.At(3).AsString());
        }
        return items.join(QStringLiteral("; "));
    }
};

// Two items made, priced and saved, the program closed and started again: the order opened from
// the journal shows the same items, runs, colours and sums, in the item list, on the order card
// and on each item's page.
TEST_F(ReopenRoad, AManagersSavedOrderShowsTheSameItemsRunsColoursAndSumsAfterARestart)
{
    const std::vector<TItemPlan> plans = {{QStringLiteral("Листовки A5"), 750, QStringLiteral("4+4")},
                                          {QStringLiteral("Визитки"), 300, QStringLiteral("1+1")}};
    std::vector<qint64> templates;
    for (const TItemPlan &plan : plans) {
        templates.push_back(TemplateId(plan.Template));
        ASSERT_GT(templates.back(), 0) << plan.Template.toStdString();
    }

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        QStringList ids, items;
        for (size_t i = 0; i < plans.size(); ++i) {
            const qint64 item = AddItemFromBaseTemplate(user, templates[i]);
            ASSERT_GT(item, 0) << plans[i].Template.toStdString();
            items << PlanItem(user, plans[i]);
            ids << QString::number(item);
            user.ClickElementById(kTopMenu, QStringLiteral("hteBACK"));
            ASSERT_TRUE(WaitForOpenedOrder(user));
        }
        // The order as the manager leaves it, once the item list has both runs.
        QStringList view;
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order with both items"), [&](QString &ASeen) {
            view = OrderView();
            ASeen = view.join(QStringLiteral("\n"));
            return view.size() == int(plans.size()) + 1 && view[0].contains(QStringLiteral(", 750 шт.")) &&
                   view[1].contains(QStringLiteral(", 300 шт."));
        }));
        user.WaitUntilIdle();
        view = user.Get<QStringList>([] { return OrderView(); });
        user.Shot(QStringLiteral("the order before the restart"));
        // Back to the journal, and the program closed; unsaved work is kept.
        user.ClickElementById(kTopMenu, QStringLiteral("hteBACK"));
        user.WaitUntilIdle();
        CloseProgram(user, true);

        QFile notes(NotesPath());
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QStringList lines = QStringList{QString::number(order), ids.join(u','), ServerItems(order)} + items + view;
        notes.write(lines.join(u'\n').toUtf8());
    });
    ASSERT_FALSE(HasFailure());

    Play([&](TUser &user) {
        QFile notes(NotesPath());
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly)) << NotesPath().toStdString();
        const QStringList lines = QString::fromUtf8(notes.readAll()).split(u'\n');
        ASSERT_EQ(lines.size(), 3 + int(plans.size()) + int(plans.size()) + 1);
        const qint64 order = lines[0].toLongLong();
        const QStringList ids = lines[1].split(u',');
        const QString savedItems = lines[2];
        const QStringList items = lines.mid(3, int(plans.size()));
        const QStringList view = lines.mid(3 + int(plans.size()));
        EXPECT_EQ(ServerItems(order).toStdString(), savedItems.toStdString()) << "the server keeps what was saved";

        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.DoubleClickCell(QStringLiteral("vtaWO_ORDERS"), QStringLiteral("ORDER_SHORT"), QString::number(order));
        ASSERT_TRUE(WaitForOpenedOrder(user));
        QStringList seen;
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order as it was left"), [&](QString &ASeen) {
            seen = OrderView();
            ASeen = seen.join(QStringLiteral("\n"));
            return seen == view;
        }));
        user.Shot(QStringLiteral("the order after the restart"));
        EXPECT_EQ(seen.join(u'\n').toStdString(), view.join(u'\n').toStdString());
        for (int i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("item " + ids[i].toStdString());
            ASSERT_TRUE(OpenItem(user, ids[i].toLongLong()));
            QString item;
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the item's page as it was left"), [&](QString &ASeen) {
                item = ItemView();
                ASeen = item;
                return item == items[i];
            }));
            EXPECT_EQ(item.toStdString(), items[i].toStdString());
            user.ClickElementById(kTopMenu, QStringLiteral("hteBACK"));
            ASSERT_TRUE(WaitForOpenedOrder(user));
        }
    });
}

} // namespace
} // namespace Acceptance
