// Roads a manager walks end to end: an order's statuses through to issued, a draft converted
// into an order, a new order's customer picked in the order, a wrong password at the login
// window, and the local HTTPS server as scripts/run sets it up.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ChromeTabs.h"

#include <QLabel>
#include <QLineEdit>

namespace Acceptance {
namespace {

using Roads = TOrderScenario;

// One panel serves drafts and orders alike: it holds the hteDRF_ST_ elements as well as the
// hteORD_ST_ ones. It is both clicked to change a status and read to see which one is marked.
const QString kStatusStrip = QStringLiteral("paORD_PARAMS");
// The box stands on the order's parameter page, and its appearance is taken as the sign that the
// page is open.
const QString kCustomerBox = QStringLiteral("cbbCUSTOMER");

// The ids of the status strip's marked elements.
QStringList MarkedStatuses()
{
    // A missing panel gives an empty list and two marks give a list of two, so comparing with a
    // list of one id proves that this status is marked and no other is.
    QStringList marked;
    if (Html::THtmlPanel *strip = TUser::Panel(kStatusStrip))
        for (const Html::THtmlElement &element : strip->SelectAll(QStringLiteral(".t-menu-name.checked")))
            marked << element.Id();
    return marked;
}

// Back from the opened order to the journal, as the top menu's button takes the user.
void BackToJournal(TUser &AUser)
{
    // Needs an opened order's top menu on screen. The wait lets the callers look up journal rows
    // straight afterwards.
    AUser.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
    AUser.WaitFor(QStringLiteral("the journal"), [](QString &ASeen) {
        ASeen = TUser::Grid(kJournal) ? QString() : QStringLiteral("no journal shown");
        return TUser::Grid(kJournal) != nullptr;
    });
}

// The order of the journal's row opened by a double click, on its parameter page.
bool OpenOrderParameters(TUser &AUser, qint64 AOrder)
{
    // The row is found by the order's id inside the lambda, so a journal that was sorted or filled
    // anew still gives the right row. The journal must be on screen before the call.
    AUser.DoubleClickOn(QStringLiteral("the order %1").arg(AOrder), [AOrder] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, RowOfRecord(journal, AOrder));
    });
    // The parameter button sits in the opened order's own menu, so the click has to wait for the
    // order. False means the page was not reached, and the callers stop on it.
    if (!WaitForOpenedOrder(AUser))
        return false;
    AUser.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
    return AUser.WaitForWidget(kCustomerBox);
}

// The order starts at status 5 and is taken through 6, 7, 8, 9 and 10. After each click the strip,
// card, tab and server are checked with the order open, then the journal, and the order is opened
// again for the next click.
TEST_F(Roads, AnOrdersStatusGoesStepByStepToIssuedOnTheCardTheJournalAndTheServer)
{
    // The demo shop's names of the statuses, by the strip's elements.
    const Json::Value names = ServerRows(QStringLiteral("SELECT ID, NAME FROM HB_ST_ORDERS_STATUSES ORDER BY ID"));
    // Looks the name up in the rows read once at the start; an id the table lacks gives an empty
    // name.
    const auto name = [&](qint64 AStatus) {
        for (int i = 0; i < names.Count(); ++i)
            if (Integer(names.At(i), "ID") == AStatus)
                return Text(names.At(i), "NAME");
        return QString();
    };
    // Status ids paired with the strip elements that must be marked for them. The order of the
    // rows matters, since each click may go one status ahead at most; 5 is left out because a new
    // order already has it.
    const std::pair<qint64, QString> steps[] = {
        {6, QStringLiteral("hteORD_ST_IN_PAYMENT")}, {7, QStringLiteral("hteORD_ST_IN_PROGRESS")},
        {8, QStringLiteral("hteORD_ST_DONE")},       {9, QStringLiteral("hteORD_ST_DELIVERY")},
        {10, QStringLiteral("hteORD_ST_ARCHIVE")},
    };
    // The refused jump below clicks this caption by its literal text, so the demo data must still
    // call status 10 by it.
    ASSERT_EQ(name(10), QStringLiteral("Выдан"));
    // Asks the database anew at each call, so the answer does not depend on what the client shows
    // or holds.
    const auto serverStatus = [this](qint64 AOrder) {
        return Integer(OneRow(QStringLiteral("SELECT STATUS_ID FROM WO_ORDERS WHERE ID = %1").arg(AOrder)), "STATUS_ID");
    };
    Play([&](TUser &user) {
        // A failed ASSERT returns from this lambda alone, so every later step may rely on the ones
        // before it.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        ASSERT_EQ(serverStatus(order), 5) << "a new order is accepted";
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("\"Принят\" marked on the strip"), [](QString &ASeen) {
            ASeen = MarkedStatuses().join(u',');
            return MarkedStatuses() == QStringList{QStringLiteral("hteORD_ST_ACCEPTED")};
        }));
        // A jump over the next status is refused: the strip keeps the current one.
        user.ClickElement(kStatusStrip, QStringLiteral("Выдан"));
        // The refusal is a check that nothing changed. Without this wait it could pass merely
        // because the click had not been handled yet.
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_EQ(user.Get<QStringList>([] { return MarkedStatuses(); }), QStringList{QStringLiteral("hteORD_ST_ACCEPTED")});
        EXPECT_EQ(serverStatus(order), 5);
        // Each pass begins on the parameter page with the previous status marked and ends in the
        // journal or, before the last status, back on that page.
        for (const auto &[status, element] : steps) {
            // The name from the database is both the caption to click and the text expected on the
            // card and in the journal.
            const QString shown = name(status);
            SCOPED_TRACE(shown.toStdString());
            user.ClickElement(kStatusStrip, shown);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("\"%1\" alone marked on the strip").arg(shown), [&](QString &ASeen) {
                ASeen = MarkedStatuses().join(u',');
                // The old mark must be gone as well as the new one set; a strip showing both would
                // not match.
                return MarkedStatuses() == QStringList{element};
            }));
            EXPECT_TRUE(user.WaitForElementText(kOrderCard, QStringLiteral("order_status"),
                                                [&](const QString &AText) { return AText.trimmed() == shown; },
                                                QStringLiteral("the card's status \"%1\"").arg(shown)));
            // The tab's picture is the order's status.
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the tab's picture of \"%1\"").arg(shown), [&](QString &ASeen) {
                Widgets::TChromeTab *tab = ActiveTab();
                ASeen = tab ? QStringLiteral("picture %1").arg(tab->ImageIndex()) : QStringLiteral("no tab");
                // The picture's index equals the status id itself: 6 after the first step, 10
                // after the last.
                return tab && tab->ImageIndex() == status;
            }));
            // The screen may change before the save reaches the database, so the server is polled
            // instead of read once.
            EXPECT_TRUE(Eventually(QStringLiteral("status %1 on the server").arg(status), [&](QString &ASeen) {
                const qint64 held = serverStatus(order);
                ASeen = QString::number(held);
                return held == status;
            }));
            // The work started by the click is let finish before the order is left for the
            // journal.
            ASSERT_TRUE(user.WaitUntilIdle());
            // The journal's row and the card beside it show it.
            BackToJournal(user);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's row showing \"%1\"").arg(shown), [&](QString &ASeen) {
                ASeen = JournalCell(order, QStringLiteral("STATUS_EX"));
                // The cell may carry more after the status, parted by " | ". The first section is
                // the status: "A | B" gives "A", and a cell without the separator gives its whole
                // text.
                return ASeen.section(QStringLiteral(" | "), 0, 0) == shown;
            }));
            EXPECT_EQ(user.Get<QString>([] { return PlainText(kOrderCard, QStringLiteral("order_status")); }), shown);
            // For 6 to 9 the order is opened again, as the next click needs its strip. After 10
            // there is no next step, and the journal stays on screen for the picture.
            if (status < 10) {
                ASSERT_TRUE(OpenOrderParameters(user, order));
            }
        }
        user.Shot(QStringLiteral("issued"));
        // Read after the last step, so it also shows that nothing done since, the return to the
        // journal included, moved the status back.
        const Json::Value row = OneRow(QStringLiteral("SELECT STATUS_ID, BLOCK_RECALC_FL FROM WO_ORDERS WHERE ID = %1").arg(order));
        EXPECT_EQ(Integer(row, "STATUS_ID"), 10);
        EXPECT_TRUE(Flag(row, "BLOCK_RECALC_FL")) << "an order in production and after is locked against changes";
    });
}

// The draft goes 2, 3, 4 and then 5 under one id: conversion changes the status of the same
// WO_ORDERS row and makes no new one, so the draft's id finds the order afterwards.
TEST_F(Roads, ADraftGoesThroughItsStatusesAndIsConvertedIntoAnAcceptedOrder)
{
    // Taken before the program adds anything. Drafts and orders share this table and its numbers,
    // so the first larger id is the new draft.
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    const auto serverStatus = [this](qint64 AOrder) {
        return Integer(OneRow(QStringLiteral("SELECT STATUS_ID FROM WO_ORDERS WHERE ID = %1").arg(AOrder)), "STATUS_ID");
    };
    // Switches the journal by the filter's caption and takes the mode's own add button, present
    // and enabled, as proof that the switch is done.
    const auto journalMode = [](TUser &AUser, const QString &AMode, const QString &AAdd) {
        AUser.ClickElement(QStringLiteral("pafsSEARCH_FILTER"), AMode);
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the journal of %1").arg(AMode), [&](QString &ASeen) {
            const Html::THtmlElement add = TUser::Element(TUser::Panel(QStringLiteral("paTOP_MENU")), AAdd);
            // Three cases: no button, a disabled button, or an empty text, which is the success
            // the next line tests. The two failures name what is being waited for.
            ASeen = !add ? QStringLiteral("no %1").arg(AAdd) : add.HasClass(QStringLiteral("disabled")) ? AAdd + QStringLiteral(" disabled") : QString();
            return ASeen.isEmpty();
        }));
        AUser.WaitUntilIdle();
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        journalMode(user, QStringLiteral("ЗАЯВКИ"), QStringLiteral("hteNEW_DRAFT"));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заявка"));
        // Declared outside the wait because each poll writes it; the last value read is the
        // draft's id for the rest of the test.
        qint64 draft = 0;
        ASSERT_TRUE(Eventually(QStringLiteral("the new draft on the server"), [&](QString &ASeen) {
            draft = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
            ASeen = QStringLiteral("newest id %1").arg(draft);
            return draft > lastId;
        }));
        ASSERT_EQ(serverStatus(draft), 2) << "a new draft is a new request";
        // The row must be in the journal before it can be double-clicked, and the draft on the
        // server does not yet prove that.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new draft focused in the journal"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == draft;
        }));
        ASSERT_TRUE(OpenOrderParameters(user, draft));
        // The tuple type is written out because a range-for cannot deduce the element type from
        // bare nested braces. The captions are literals here, not names read from the database.
        for (const auto &[status, element, caption] :
             {std::tuple<qint64, QString, QString>{3, QStringLiteral("hteDRF_ST_CALC"), QStringLiteral("Расчет")},
              std::tuple<qint64, QString, QString>{4, QStringLiteral("hteDRF_ST_AGREEM"), QStringLiteral("Согласование")}}) {
            user.ClickElement(kStatusStrip, caption);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("%1 alone marked").arg(element), [&](QString &ASeen) {
                ASeen = MarkedStatuses().join(u',');
                return MarkedStatuses() == QStringList{element};
            }));
            EXPECT_TRUE(Eventually(QStringLiteral("status %1 on the server").arg(status), [&](QString &ASeen) {
                ASeen = QString::number(serverStatus(draft));
                return serverStatus(draft) == status;
            }));
        }
        // The conversion shows the order's strip with "Принят" and saves it at once.
        user.ClickElement(kStatusStrip, QStringLiteral("Конвертировать в заказ ..."));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Принят\" marked on the order's strip"), [&](QString &ASeen) {
            ASeen = MarkedStatuses().join(u',');
            // The mark alone would not prove the conversion, since both sets of elements live in
            // one panel: the order's element must be visible and the draft's hidden.
            return MarkedStatuses() == QStringList{QStringLiteral("hteORD_ST_ACCEPTED")} &&
                   TUser::Element(TUser::Panel(kStatusStrip), QStringLiteral("hteORD_ST_ACCEPTED")).IsShown() &&
                   !TUser::Element(TUser::Panel(kStatusStrip), QStringLiteral("hteDRF_ST_NEW")).IsShown();
        }));
        EXPECT_TRUE(user.WaitForElementText(kOrderCard, QStringLiteral("order_status"),
                                            [](const QString &AText) { return AText.trimmed() == QStringLiteral("Принят"); },
                                            QStringLiteral("the card's status \"Принят\"")));
        // No save key is pressed between the click and this check, so status 5 can reach the
        // server by the conversion alone.
        EXPECT_TRUE(Eventually(QStringLiteral("the order accepted on the server"), [&](QString &ASeen) {
            ASeen = QString::number(serverStatus(draft));
            return serverStatus(draft) == 5;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        // Among the orders now, not the drafts.
        BackToJournal(user);
        // The journal is still in the drafts' mode it was left in, so it is switched before the
        // row is looked for.
        journalMode(user, QStringLiteral("ЗАКАЗЫ"), QStringLiteral("hteNEW_ORDER"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order accepted in the orders' journal"), [&](QString &ASeen) {
            ASeen = JournalCell(draft, QStringLiteral("STATUS_EX"));
            return ASeen.section(QStringLiteral(" | "), 0, 0) == QStringLiteral("Принят");
        }));
        user.Shot(QStringLiteral("converted"));
    });
}

TEST_F(Roads, ANewOrdersCustomerPickedByPartOfItsNameIsShownEverywhereAndSaved)
{
    // A demo customer whose name is long enough for a part of it to pick it out.
    const Json::Value customer = OneRow(QStringLiteral(
        "SELECT FIRST 1 ID, ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ID > 0 "
        "AND CHAR_LENGTH(ORG_SHORT_NAME) >= 8 ORDER BY ID"));
    const qint64 id = Integer(customer, "ID");
    // The query promises at least 8 characters, so mid(2, 5) gets its full five and leaves at
    // least one after them: "Копияцелая" gives "пияце".
    const QString name = Text(customer, "ORG_SHORT_NAME");
    ASSERT_GT(id, 0);
    // A part from inside the name, not its start.
    const QString part = name.mid(2, 5);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(kCustomerBox));
        user.Click(kCustomerBox);
        user.Type(part);
        // The part typed may match several customers, so the click goes to the offered record with
        // this id, not to the first line of the list.
        user.ClickOn(name, [id] { return AtOfferedRecord(kCustomerBox, id); });
        // The typed part differs from the full name, so equal text means the pick was taken; the
        // list must also have closed.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the box showing \"%1\"").arg(name), [&](QString &ASeen) {
            auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(kCustomerBox));
            ASeen = box ? box->Text() : QStringLiteral("<no box>");
            return box && box->Text() == name && !box->DroppedDown();
        }));
        // Both sides go through Plain before they are compared, and the card may hold other text
        // around the name.
        EXPECT_TRUE(user.WaitForElementText(kOrderCard, QStringLiteral("order_client"),
                                            [&](const QString &AText) { return Plain(AText).contains(Plain(name)); },
                                            QStringLiteral("the card's customer \"%1\"").arg(name)));
        // The title is the order's number, a colon and the name: order 12 of "Копияцелая" reads
        // "12: Копияцелая".
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the tab titled with the customer"), [&](QString &ASeen) {
            ASeen = ActiveTabCaption();
            return ASeen == QStringLiteral("%1: %2").arg(order).arg(name);
        }));
        EXPECT_TRUE(Eventually(QStringLiteral("the customer on the server's order"), [&](QString &ASeen) {
            const Json::Value row = ServerRows(QStringLiteral("SELECT CUSTOMER_ID FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(row));
            // The row count is tested first, so that At(0) is not reached on an empty answer.
            return row.Count() == 1 && Integer(row.At(0), "CUSTOMER_ID") == id;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        BackToJournal(user);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's row with the customer"), [&](QString &ASeen) {
            ASeen = JournalCell(order, QStringLiteral("CUSTOMER_NAME"));
            return ASeen == name;
        }));
        user.Shot(QStringLiteral("customer picked"));
    });
}

TEST_F(Roads, AWrongPasswordIsRefusedWithItsMessageAndTheRightOneLetsTheManagerIn)
{
    // Used both as the error to expect and as the exact text of the label, line break included.
    const QString refusal = QStringLiteral("Введенный пароль некорректен!\nПопробуйте еще раз...");
    Play([&](TUser &user) {
        // The expected error is announced before the login that raises it.
        TUser::ExpectError(refusal);
        // One character added to the real password makes it surely wrong. SubmitLogin is used here
        // because no main window is to follow, while LogIn below goes all the way in.
        ASSERT_NO_FATAL_FAILURE(SubmitLogin(user, {kManager.Name, kManager.Password + QStringLiteral("5")}));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the refusal under the login"), [&](QString &ASeen) {
            auto *line = qobject_cast<QLabel *>(TUser::Widget(QStringLiteral("scGPLabel1")));
            ASeen = line ? line->text() : QStringLiteral("<no message line>");
            return ASeen == refusal;
        }, 10000));
        user.Shot(QStringLiteral("refused"));
        // Still at the login window, the password emptied for the next try.
        EXPECT_EQ(user.Get<QString>([] {
            // A missing box reads as a text of its own, so the check fails too if the login window
            // has gone, instead of passing as an emptied field.
            auto *password = qobject_cast<QLineEdit *>(TUser::Widget(QStringLiteral("edtPASS")));
            return password ? password->text() : QStringLiteral("<no password box>");
        }), QString());
        EXPECT_FALSE(user.Get<bool>([] { return TUser::Widget(QStringLiteral("btnClose")) != nullptr; }))
            << "the main window opened on a wrong password";
        // The same run of the program goes on, so this also shows that a refusal does not block
        // the next try.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
    });
}

// The client as scripts/run starts it: the data server on the local address over HTTPS, its
// certificate from a local authority the deployment file trusts, the last session a local one.
class LocalTlsRoad : public TOrderScenario {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already set when the
    // scenario is prepared.
    LocalTlsRoad() { FLocalTls = true; }
};

TEST_F(LocalTlsRoad, AManagerEditsAnOrderOverTheLocalHttpsServer)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // Checked before any edit, so the steps below are known to run against the local server.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the main window marked as on the local server"), [](QString &ASeen) {
            Html::THtmlPanel *caption = TUser::Panel(QStringLiteral("pnlCaption"));
            ASeen = caption ? Plain(caption->Body().Text()) : QStringLiteral("<no caption>");
            return ASeen.contains(QStringLiteral("[Localhost]"));
        }));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        Retype(user, QStringLiteral("edtDELIVERY_COST"), QStringLiteral("750"));
        // Typing alone leaves the cursor in the field; Tab leaves it, and no save key follows
        // before the server is checked.
        user.Key(Qt::Key_Tab);
        EXPECT_TRUE(Eventually(QStringLiteral("the delivery cost on the server"), [&](QString &ASeen) {
            const Json::Value rows =
                ServerRows(QStringLiteral("SELECT DELIVERY_COST, RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(rows));
            // The new order has nothing else to pay for, so its total must equal the delivery: 0 +
            // 750 = 750. The total shows that the sum was recalculated, not just the field stored.
            return rows.Count() == 1 && HoldsMoney(rows.At(0), "DELIVERY_COST", 750) && HoldsMoney(rows.At(0), "RETAIL_SUM", 750);
        }));
        EXPECT_TRUE(user.WaitForElementText(kOrderCard, QStringLiteral("ret_order_total"),
                                            [](const QString &AText) { return ShowsMoney(AText, 750); },
                                            QStringLiteral("the card's total 750")));
    });
}

} // namespace
} // namespace Acceptance
