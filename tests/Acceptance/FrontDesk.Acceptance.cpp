// The front desk's day: a new customer with its contact, taken into an order; an order's customer
// typed, chosen and replaced in the order itself.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <functional>
#include <optional>

namespace Acceptance {
namespace {

using FrontDesk = TOrderScenario;

const QString kCustomers = QStringLiteral("vtaContragents");
const QString kContacts = QStringLiteral("vtaContacts");
const QString kContactTools = QStringLiteral("paCONTACT_TOOLS");

// One typed value of a card. The same list drives the typing, the column list of the SELECT and
// the comparison with the server's row, so a field added to a list is entered and checked without
// further changes.
struct TCardText {
    // Name of the edit widget that the text is typed into.
    QString Edit;
    // Column that should hold the text on the server.
    QString Field;
    QString Text;
};

// The fields of one row of ATable on the server that differ from what was typed.
QStringList Differences(const Json::Value &ARow, const std::vector<TCardText> &AFields)
{
    // An empty result means that each field matches. A mismatch is listed with the value the
    // server holds, not the typed one, for example ORG_PHONE = "" when the phone was not saved.
    QStringList wrong;
    for (const TCardText &field : AFields) {
        const QByteArray name = field.Field.toLatin1();
        if (Text(ARow, name.constData()) != field.Text)
            wrong << QStringLiteral("%1 = \"%2\"").arg(field.Field, Text(ARow, name.constData()));
    }
    return wrong;
}

// Joins the column names for a SELECT with no comma at either end, so callers write their own
// columns first: "SELECT ID, %1" becomes "SELECT ID, ORG_SHORT_NAME, ORG_NAME, ORG_PHONE,
// ORG_EMAIL".
QString Columns(const std::vector<TCardText> &AFields)
{
    QStringList columns;
    for (const TCardText &field : AFields)
        columns << field.Field;
    return columns.join(QStringLiteral(", "));
}

// The button is an element of an HTML panel, so its state is read from the CSS class "disabled"
// and not from a widget property. An element that is not found counts as not enabled.
bool NewContactEnabled()
{
    const Html::THtmlElement button = TUser::Element(TUser::Panel(kContactTools), QStringLiteral("new_contact"));
    return button && !button.HasClass(QStringLiteral("disabled"));
}

// "+ Контакт" clicked once it is enabled.
void ClickNewContact(TUser &AUser)
{
    // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop their own steps as well.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("\"+ Контакт\" enabled"), [](QString &ASeen) {
        ASeen = NewContactEnabled() ? QString() : QStringLiteral("disabled");
        return NewContactEnabled();
    }, 5000));
    AUser.ClickElement(kContactTools, QStringLiteral("+ Контакт"));
}

// The IDs read back from the server tie the steps together: the customer's ID checks the contact's
// links and picks the customer in the order, and the contact's ID picks the contact there.
TEST_F(FrontDesk, ANewCustomersContactIsSavedListedUnderItAndOfferedInAnOrder)
{
    const std::vector<TCardText> customerFields = {
        {QStringLiteral("edORG_SHORT_NAME"), QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("Лотос-Принт")},
        {QStringLiteral("edORG_NAME"), QStringLiteral("ORG_NAME"), QStringLiteral("ООО «Лотос-Принт»")},
        {QStringLiteral("edORG_PHONE"), QStringLiteral("ORG_PHONE"), QStringLiteral("+7 (495) 700-11-22")},
        {QStringLiteral("edORG_EMAIL"), QStringLiteral("ORG_EMAIL"), QStringLiteral("office@lotos-print.example")},
    };
    const std::vector<TCardText> contactFields = {
        {QStringLiteral("edFULLNAME"), QStringLiteral("FULLNAME"), QStringLiteral("Соколова Ирина Павловна")},
        {QStringLiteral("edJOB_TITLE"), QStringLiteral("JOB_TITLE"), QStringLiteral("Менеджер по закупкам")},
        {QStringLiteral("edMOB_PHONE"), QStringLiteral("MOB_PHONE"), QStringLiteral("+7 916 321-54-76")},
        {QStringLiteral("edSTAT_PHONE"), QStringLiteral("STAT_PHONE"), QStringLiteral("8 (495) 700-11-23")},
        {QStringLiteral("edEMAIL"), QStringLiteral("EMAIL"), QStringLiteral("sokolova@lotos-print.example")},
        {QStringLiteral("edEXT_COMMENT"), QStringLiteral("EXT_COMMENT"), QStringLiteral("Звонить до обеда")},
    };
    // The first entry of each list has to stay the name, since front() supplies the text used to
    // find the records on the server, in the grid and in the order's boxes.
    const QString shortName = customerFields.front().Text;
    const QString fullName = contactFields.front().Text;
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionCustomers);
        user.ClickElement(QStringLiteral("paTOP_ITEM_TOOLS"), QStringLiteral("+ Контрагент"));
        // The default name shows that the card has switched to the new record. Typing before that
        // could go into the card shown earlier.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new customer's card"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edORG_SHORT_NAME"));
            return ASeen == QStringLiteral("Новый клиент");
        }));
        for (const TCardText &field : customerFields)
            Retype(user, field.Edit, field.Text);
        user.ClickButton(QStringLiteral("Сохранить"));
        qint64 customer = 0;
        // The row is looked up by its short name and must be the only one, so both an unsaved
        // customer and a duplicate fail. The ID is taken only after the typed fields match.
        ASSERT_TRUE(Eventually(QStringLiteral("the customer on the server"), [&](QString &ASeen) {
            // The two-argument arg() fills both places in one pass, so a percent sign inside a
            // typed value would not be taken for another placeholder.
            const Json::Value rows = ServerRows(QStringLiteral("SELECT ID, %1 FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME = '%2'")
                                                    .arg(Columns(customerFields), shortName));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (rows.Count() != 1 || !Differences(rows.At(0), customerFields).isEmpty())
                return false;
            customer = Integer(rows.At(0), "ID");
            return customer > 0;
        }));
        // The saved customer stays on the card and in the grid.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the card still showing the saved customer"), [&](QString &ASeen) {
            // Compares the card by its name and the grid by the record's ID, so a grid that jumped
            // to another row after saving is noticed even if the card looks right. The text shows
            // row 0 when there is no current record.
            TkvtVTAdapter *grid = TUser::Grid(kCustomers);
            const TkvtDataRecord *current = grid ? grid->CurrentRecord() : nullptr;
            ASeen = QStringLiteral("card \"%1\", current row %2")
                        .arg(EditText(QStringLiteral("edORG_SHORT_NAME")))
                        .arg(current ? current->GetInt64(QStringLiteral("ID")) : 0);
            return EditText(QStringLiteral("edORG_SHORT_NAME")) == shortName && current &&
                   current->GetInt64(QStringLiteral("ID")) == customer;
        }, 5000));
        ASSERT_NO_FATAL_FAILURE(ClickNewContact(user));
        // A customer just created has no contacts, so exactly one row is expected. The edit must
        // show the default name too, which proves that the card has moved to that row before
        // anything is typed.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("one new contact in the grid, on the card"), [](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kContacts);
            const int rows = grid ? TUser::RowCount(grid) : -1;
            ASeen = QStringLiteral("%1 rows, card \"%2\"").arg(rows).arg(EditText(QStringLiteral("edFULLNAME")));
            return rows == 1 && TUser::RowWithText(grid, QStringLiteral("FULLNAME"), QStringLiteral("Новый контакт")) &&
                   EditText(QStringLiteral("edFULLNAME")) == QStringLiteral("Новый контакт");
        }, 5000));
        for (const TCardText &field : contactFields)
            Retype(user, field.Edit, field.Text);
        user.ClickButton(QStringLiteral("Сохранить"));
        qint64 contact = 0;
        EXPECT_TRUE(Eventually(QStringLiteral("the one contact of the customer on the server, every field"), [&](QString &ASeen) {
            // The conditions are wide on purpose: a contact linked through either column, one
            // still under the default name, or one with the typed name under another customer
            // would all be returned. As exactly one row is accepted, a stray second record fails
            // the test.
            const Json::Value rows = ServerRows(
                QStringLiteral("SELECT ID, PARENT_ID, CONTRAGENT_ID, %1 FROM HB_CONTACTS WHERE PARENT_ID = %2 OR CONTRAGENT_ID = %2 "
                               "OR FULLNAME = 'Новый контакт' OR FULLNAME = '%3'")
                    .arg(Columns(contactFields))
                    .arg(customer)
                    .arg(fullName));
            ASeen = QString::fromUtf8(Json::Write(rows));
            // Both link columns must hold the customer's ID; one of them alone is not enough.
            if (rows.Count() != 1 || Integer(rows.At(0), "PARENT_ID") != customer ||
                Integer(rows.At(0), "CONTRAGENT_ID") != customer || !Differences(rows.At(0), contactFields).isEmpty())
                return false;
            contact = Integer(rows.At(0), "ID");
            return contact > 0;
        }));
        // The wait above only records its failure, but the steps in the order need a real contact
        // ID, so the test stops here without one.
        ASSERT_GT(contact, 0);
        // After saving, the list must still hold a single row and show it under the typed name,
        // not the default one.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the contact listed under its customer"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kContacts);
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no grid");
            return grid && TUser::RowCount(grid) == 1 && TUser::RowWithText(grid, QStringLiteral("FULLNAME"), fullName);
        }, 5000));
        user.Shot(QStringLiteral("the new customer's contact"));

        // The order's "Контакт" offers the new contact once the new customer is chosen.
        OpenSection(user, kSectionOrders);
        const qint64 order = OpenNewOrder(user);
        // The order's ID goes into the queries below, so nothing further makes sense without a
        // positive one.
        ASSERT_GT(order, 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        const QString customerBox = QStringLiteral("cbbCUSTOMER");
        const QString contactBox = QStringLiteral("cbbCONTACT");
        ASSERT_TRUE(user.WaitForWidget(customerBox));
        user.Click(customerBox);
        // Types only the beginning, "Лотос" out of "Лотос-Принт", so the customer has to be found
        // from part of its name.
        user.Type(shortName.left(5));
        // The click is aimed through the customer's ID as well as its caption, which ties the
        // choice to the record created above.
        user.ClickOn(shortName, [customer, customerBox] { return AtOfferedRecord(customerBox, customer); });
        // The customer must have reached the server's order before the contact box is opened,
        // because the list checked next depends on which customer is chosen.
        ASSERT_TRUE(Eventually(QStringLiteral("the customer on the server's order"), [&](QString &ASeen) {
            const Json::Value row = ServerRows(QStringLiteral("SELECT CUSTOMER_ID FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(row));
            return row.Count() == 1 && Integer(row.At(0), "CUSTOMER_ID") == customer;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        user.Click(contactBox);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Контакт\" offering only the new contact"), [&](QString &ASeen) {
            auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(contactBox));
            // The list is asked for only while the box is dropped down; otherwise it is null and
            // the wait reports that no list is open.
            TkvtLookupDropDownForm *list = box && box->DroppedDown() ? box->DropDownForm() : nullptr;
            if (!list) {
                ASeen = QStringLiteral("no list open");
                return false;
            }
            QStringList offered;
            for (const TkvtDataRecord *record : list->FilteredRecords())
                offered << record->GetStr(QStringLiteral("FULLNAME"));
            ASeen = offered.join(QStringLiteral(" | "));
            // The whole list is compared, so another customer's contact, a duplicate or an empty
            // list fails, not just the absence of the new one.
            return offered == QStringList{fullName};
        }, 5000));
        user.ClickOn(fullName, [contact, contactBox] { return AtOfferedRecord(contactBox, contact); });
        EXPECT_TRUE(Eventually(QStringLiteral("the contact on the server's order"), [&](QString &ASeen) {
            const Json::Value row = ServerRows(QStringLiteral("SELECT CONTACT_ID FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(row));
            return row.Count() == 1 && Integer(row.At(0), "CONTACT_ID") == contact;
        }));
        // The server's value alone does not prove what the user sees: the box must also show the
        // full name and have closed its list.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the box showing the contact"), [&](QString &ASeen) {
            auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(contactBox));
            ASeen = box ? box->Text() : QStringLiteral("<no box>");
            return box && box->Text() == fullName && !box->DroppedDown();
        }));
        user.Shot(QStringLiteral("the contact in the order"));
    });
}

// What the order's "Заказчик" and "Контакт" boxes show, and whether a list is open under either.
QString OrderBoxes()
{
    // Gives one line such as "Лотос-Север", "" with the quotes included, and adds (open) after a
    // box whose list is down. Callers compare the whole line, so an expected text without (open)
    // also requires both lists to be closed.
    QStringList shown;
    for (const QString &name : {QStringLiteral("cbbCUSTOMER"), QStringLiteral("cbbCONTACT")}) {
        auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(name));
        shown << (box ? QStringLiteral("\"%1\"%2").arg(box->Text(), box->DroppedDown() ? QStringLiteral(" (open)") : QString())
                      : QStringLiteral("<no box>"));
    }
    return shown.join(QStringLiteral(", "));
}

// A name that matches no customer, typed into the order's "Заказчик", Enter and a click on the next
// box: the order has no customer, and the box, the card and the server agree. A demo customer and
// its contact chosen, then another demo customer: the first one's contact goes. Then the typed
// name's add-new row: the customer is created as typed, the order takes it and no longer has the
// former customer's contact, on the card, in the journal and on the server.
// A click into a new contact's name selects its default text: the typed name replaces it; a
// second click places the caret as usual.
TEST_F(FrontDesk, TheNameTypedIntoANewContactReplacesItsDefaultText)
{
    // Ordering by ID with FIRST 1 makes the choice of customer repeatable. The percent signs are
    // LIKE wildcards, and the text is passed on without arg().
    const Json::Value customer = ServerRows(QStringLiteral(
        "SELECT FIRST 1 ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY ID"));
    ASSERT_EQ(customer.Count(), 1);
    const QString fullName = QStringLiteral("Орлов Пётр Ильич");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionCustomers);
        user.ClickCell(kCustomers, QStringLiteral("ORG_SHORT_NAME"), Text(customer.At(0), "ORG_SHORT_NAME"));
        ASSERT_NO_FATAL_FAILURE(ClickNewContact(user));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new contact's card"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edFULLNAME"));
            return ASeen == QStringLiteral("Новый контакт");
        }, 5000));
        // The click should select the default text. If it only placed the caret, the typed name
        // would be mixed with "Новый контакт" and the comparison below would fail.
        user.Click(QStringLiteral("edFULLNAME"));
        user.Type(fullName);
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(user.Get<QString>([] { return EditText(QStringLiteral("edFULLNAME")); }).toStdString(), fullName.toStdString());
        // Leaves the field and comes back, so the next click enters it anew, this time with a name
        // that is no longer the default.
        user.Click(QStringLiteral("edJOB_TITLE"));
        user.Click(QStringLiteral("edFULLNAME"));
        user.Type(QStringLiteral("а"));
        const QString edited = user.Get<QString>([] { return EditText(QStringLiteral("edFULLNAME")); });
        // The letter may land anywhere in the name, so only the length is fixed: 16 characters
        // become 17. Had the click selected the name, just "а" would be left.
        EXPECT_TRUE(edited.size() == fullName.size() + 1 && edited != QStringLiteral("а")) << edited.toStdString();
        user.Key(Qt::Key_S, Qt::ControlModifier);
        // Searches for the edited text read from the card, since the position of the extra letter
        // is not known beforehand.
        EXPECT_TRUE(Eventually(QStringLiteral("the contact saved under its typed name"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT FULLNAME FROM HB_CONTACTS WHERE FULLNAME = '%1'").arg(edited));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1;
        }));
    });
}

// A single order goes through each state in turn: no customer, the first demo customer, the
// second, then one created from the box. Each state starts from what the previous one left, so the
// steps cannot be reordered freely.
TEST_F(FrontDesk, AnOrdersCustomerIsTheOneChosenAndANewOneTypedInTheOrderTakesThePlaceOfTheOld)
{
    // Two demo customers, each with its first contact.
    struct TDemoCustomer {
        qint64 Id = 0;
        QString Name;
        qint64 Contact = 0;
        QString ContactName;
    };
    std::vector<TDemoCustomer> demo;
    // The subquery picks the lowest ID among a customer's contacts that are not deleted. A
    // customer without such a contact gets NULL there and drops out of the join, so both rows
    // returned have a contact to choose.
    const Json::Value rows = ServerRows(QStringLiteral(
        "SELECT FIRST 2 k.ID, k.ORG_SHORT_NAME, c.ID AS CONTACT, c.FULLNAME FROM HB_CUSTOMERS k JOIN HB_CONTACTS c "
        "ON c.ID = (SELECT MIN(x.ID) FROM HB_CONTACTS x WHERE x.PARENT_ID = k.ID AND x.DELETED = FALSE) "
        "WHERE k.DELETED = FALSE AND k.ID > 0 ORDER BY k.ID"));
    // A reply that is not an array skips the loop, leaving the list empty for the size check below
    // to catch.
    for (qsizetype i = 0; rows.IsArray() && i < rows.Count(); ++i)
        demo.push_back({Integer(rows.At(i), "ID"), Text(rows.At(i), "ORG_SHORT_NAME"), Integer(rows.At(i), "CONTACT"),
                        Text(rows.At(i), "FULLNAME")});
    ASSERT_EQ(demo.size(), 2u);
    const QString typed = QStringLiteral("Лотос-Север");
    // CONTAINING is a substring match that ignores case, so this rules out longer names around the
    // typed one as well. It also means that the single row found later can only have been created
    // during this test.
    ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME CONTAINING '%1'").arg(typed)), 0);
    const QString customerBox = QStringLiteral("cbbCUSTOMER");
    const QString contactBox = QStringLiteral("cbbCONTACT");
    // Queries the row anew on each call, so repeated checks see the server's current state.
    const auto serverOrder = [this](qint64 AOrder) {
        return OneRow(QStringLiteral("SELECT CUSTOMER_ID, CONTACT_ID FROM WO_ORDERS WHERE ID = %1").arg(AOrder));
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(customerBox));
        ASSERT_TRUE(user.WaitUntilIdle());

        // Enter on the add-new row alone chooses nothing; the click elsewhere leaves the box empty.
        user.Click(customerBox);
        user.Type(typed);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the list offering only to add \"%1\"").arg(typed), [&](QString &ASeen) {
            // Missing is empty once the add-new row can be clicked; until then it says what is
            // lacking, which also serves as the wait's text.
            ASeen = AtNoMatchRow(customerBox).Missing;
            return ASeen.isEmpty();
        }));
        user.Key(Qt::Key_Return);
        // Moves the focus out of the customer box, which is when a text that matches no customer
        // has to disappear.
        user.Click(QStringLiteral("edtDELIVERY_COST"));
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_TRUE(user.WaitFor(QStringLiteral("both boxes empty"), [](QString &ASeen) {
            ASeen = OrderBoxes();
            return ASeen == QStringLiteral("\"\", \"\"");
        }, 5000));
        // The label with nothing after it shows that the card has not kept the typed name either.
        EXPECT_EQ(user.Get<QString>([] { return PlainText(kOrderCard, QStringLiteral("order_client")); }),
                  QStringLiteral("Заказчик:"));
        // An order without a customer reads as 0. The value is read once, after the application
        // has become idle.
        EXPECT_EQ(Integer(serverOrder(order), "CUSTOMER_ID"), 0);
        user.Shot(QStringLiteral("a name that matches no customer, Enter, a click elsewhere"));

        // A demo customer and its contact; another demo customer, and the order has no contact
        // until one of that customer's is chosen.
        const auto choose = [&](const QString &ABox, const QString &AName, qint64 AId, bool ATypeName) {
            user.Click(ABox);
            // Customers are found by typing the name. For contacts the box is only clicked and the
            // row is picked from the list that opens.
            if (ATypeName)
                user.Type(AName);
            user.ClickOn(AName, [&] { return AtOfferedRecord(ABox, AId); });
            ASSERT_TRUE(user.WaitUntilIdle());
        };
        // An AContact of 0 asks for an order without a contact, and then a stored value of 0 or
        // below is accepted. A positive one must match exactly.
        const auto serverHolds = [&](qint64 ACustomer, qint64 AContact) {
            return Eventually(QStringLiteral("the server's order with customer %1, contact %2").arg(ACustomer).arg(AContact),
                              [&](QString &ASeen) {
                                  const Json::Value row = serverOrder(order);
                                  ASeen = QString::fromUtf8(Json::Write(row));
                                  return Integer(row, "CUSTOMER_ID") == ACustomer &&
                                         (AContact > 0 ? Integer(row, "CONTACT_ID") == AContact
                                                       : Integer(row, "CONTACT_ID") <= 0);
                              });
        };
        for (size_t i = 0; i < demo.size(); ++i) {
            const TDemoCustomer &customer = demo[i];
            SCOPED_TRACE(customer.Name.toStdString());
            // The ASSERT inside choose returns only from that lambda, so the wrapper is needed to
            // stop the test.
            ASSERT_NO_FATAL_FAILURE(choose(customerBox, customer.Name, customer.Id, true));
            // On the first pass there is no earlier contact to lose. On the second the order still
            // holds the first customer's contact, which must be cleared on the server, in the box
            // and on the card before a new one is chosen.
            if (i > 0) {
                EXPECT_TRUE(serverHolds(customer.Id, 0));
                EXPECT_TRUE(user.WaitFor(QStringLiteral("the other customer's contact gone"), [&](QString &ASeen) {
                    ASeen = OrderBoxes() + QStringLiteral(" | ") + PlainText(kOrderCard, QStringLiteral("order_contact"));
                    return ASeen == QStringLiteral("\"%1\", \"\" | Контакт:").arg(customer.Name);
                }));
            }
            // Choosing a contact on the last pass as well leaves the order with one, so the
            // add-new step below has something to clear.
            ASSERT_NO_FATAL_FAILURE(choose(contactBox, customer.ContactName, customer.Contact, false));
            ASSERT_TRUE(serverHolds(customer.Id, customer.Contact));
        }
        // The typed name's add-new row.
        user.Click(customerBox);
        user.Type(typed);
        // The same text as at the start, but now the add-new row is clicked instead of answered
        // with Enter, and this is what creates the customer.
        user.ClickOn(QStringLiteral("+ Добавить \"%1\"").arg(typed), [&] { return AtNoMatchRow(customerBox); });
        qint64 created = 0;
        EXPECT_TRUE(Eventually(QStringLiteral("the customer created as typed"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT ID, ORG_NAME, CUSTOMER_TYPE_ID, OWNERSHIP_TYPE_ID, ORG_TYPE_ID, UID, DISC_RATING_ID, "
                "DIRECTOR_FUNC_ID, CLASSIFIC_ID, MOST_ACTIVE_CONT_ID, DELETED FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME = '%1'")
                                                    .arg(typed));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (rows.Count() != 1)
                return false;
            const Json::Value &row = rows.At(0);
            // The ID is stored before the other columns are compared, so if one of them differs
            // the checks on the order below can still run with the created customer.
            created = Integer(row, "ID");
            return created > 0 && Text(row, "ORG_NAME") == typed && Integer(row, "CUSTOMER_TYPE_ID") == 1 &&
                   Integer(row, "OWNERSHIP_TYPE_ID") == 0 && Integer(row, "ORG_TYPE_ID") == 0 &&
                   Text(row, "UID") == QStringLiteral("0000000000000") && Integer(row, "DISC_RATING_ID") == 0 &&
                   Integer(row, "DIRECTOR_FUNC_ID") == 1 && Integer(row, "CLASSIFIC_ID") == 0 &&
                   Integer(row, "MOST_ACTIVE_CONT_ID") == 0 && !Flag(row, "DELETED");
        }));
        // Without a created customer the left side is false and the wait for the server's order is
        // skipped.
        EXPECT_TRUE(created > 0 && serverHolds(created, 0));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the boxes with the new customer and no contact"), [&](QString &ASeen) {
            ASeen = OrderBoxes();
            return ASeen == QStringLiteral("\"%1\", \"\"").arg(typed);
        }));
        // The box and the card are checked separately, since the card renders its own text for the
        // customer and the contact.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the card with the new customer and no contact"), [&](QString &ASeen) {
            const QString client = PlainText(kOrderCard, QStringLiteral("order_client"));
            const QString contact = PlainText(kOrderCard, QStringLiteral("order_contact"));
            ASeen = client + QStringLiteral(" | ") + contact;
            return client == QStringLiteral("Заказчик: %1").arg(typed) && contact == QStringLiteral("Контакт:");
        }));
        user.Shot(QStringLiteral("the new customer in the order"));
        ASSERT_TRUE(user.WaitUntilIdle());
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        // The journal must show the change as well. An empty contact cell alone would prove
        // little, so the row also has to carry the new customer's name.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's row with the new customer and no contact"), [&](QString &ASeen) {
            const QString customer = JournalCell(order, QStringLiteral("CUSTOMER_NAME"));
            const QString contact = JournalCell(order, QStringLiteral("CONTACT_NAME"));
            ASeen = customer + QStringLiteral(" | ") + contact;
            return customer == typed && contact.isEmpty();
        }));
    });
}

} // namespace
} // namespace Acceptance
