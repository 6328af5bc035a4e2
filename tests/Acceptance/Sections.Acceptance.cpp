// The handbooks of the office sections as a new user edits them: a customer and its contact, a
// material of the storage and a row of a price list. Every edit lights "Сохранить" at once, the
// button and Ctrl+S save it, and the program started again shows it.

#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QWidget>

namespace Acceptance {
namespace {

using SectionsEdits = TScenario;

// These names select the grids in TUser::Grid and ClickCell, while ClickElement takes the names of
// panels instead. The vtaHANDBOOKS grid is checked by its data list as well as by its name, see
// OpenDigitalPrices.
const QString kCustomers = QStringLiteral("vtaContragents");
const QString kContacts = QStringLiteral("vtaContacts");
const QString kMaterials = QStringLiteral("vtaHB_STORAGE");
const QString kHandbooks = QStringLiteral("vtaHANDBOOKS");
const QString kSave = QStringLiteral("btnSave");

// Polls the button for up to 3000 ms, because the edit may reach it a moment after the typing.
// AAfter goes into the description of the wait, so a failure tells which field did not light the
// button.
bool SaveLit(TUser &AUser, const QString &AAfter)
{
    return AUser.WaitFor(QStringLiteral("\"Сохранить\" lit after ") + AAfter, [](QString &ASeen) {
        // The button is looked up again on each poll and tested for null first, so a window that
        // has not built it yet is waited for rather than dereferenced.
        QWidget *save = TUser::Widget(kSave);
        ASeen = !save ? QStringLiteral("no Save button") : save->isEnabled() ? QString() : QStringLiteral("grey");
        return save && save->isEnabled();
    }, 3000);
}

// The counterpart of SaveLit, to be called after a save was asked for. It waits up to 10000 ms,
// longer than SaveLit, since the save has to go through the server before the button can go grey.
bool NothingToSave(TUser &AUser)
{
    return AUser.WaitFor(QStringLiteral("\"Сохранить\" grey after the save"), [](QString &ASeen) {
        QWidget *save = TUser::Widget(kSave);
        ASeen = !save ? QStringLiteral("no Save button") : save->isEnabled() ? QStringLiteral("lit") : QString();
        // A missing button does not count as saved: it has to exist and be disabled.
        return save && !save->isEnabled();
    }, 10000);
}

// A value the server gave, as text.
QString ServerText(const Json::Value &AValue)
{
    if (AValue.IsString())
        return AValue.AsString();
    // The digits are taken as the server wrote them, without a trip through double, so a 64-bit id
    // keeps its full precision until toLongLong reads it.
    if (AValue.IsNumber())
        return QString::fromUtf8(AValue.NumberText().toByteArray());
    // A null becomes an empty string and so looks the same as an empty text to the callers. What
    // is neither text, number nor null comes out as its JSON, a true as "true".
    return AValue.IsNull() ? QString() : QString::fromUtf8(Json::Write(AValue));
}

// The first row of the statement as texts, one per column.
QStringList FirstRow(const Json::Value &ARows)
{
    // The result stays empty when the statement gave no rows, so callers that index into it check
    // the size first. The texts are told apart by position alone, which ties each caller to the
    // column order of its SELECT.
    QStringList texts;
    // Count is checked before At(0) is touched, and a row may be either an array or an object.
    if (ARows.IsArray() && ARows.Count() > 0 && (ARows.At(0).IsArray() || ARows.At(0).IsObject()))
        for (qsizetype i = 0; i < ARows.At(0).Count(); ++i)
            texts << ServerText(ARows.At(0).At(i));
    return texts;
}

// ---- Customers ----

struct TCustomer {
    // Zero stands for "no customer found"; the tests assert on it before they start the program.
    qint64 Id = 0;
    QString ShortName;
    // The part of the short name between « and », which is typed into the search box.
    QString SearchText;
    qint64 ContactId = 0;
    QString ContactName;
};

// What the user types into each field, per run.
struct TCustomerEdit {
    QString Site;
    QString Phone;
    QString Director;
    // This one is stored with the contact, the three fields above with the customer, so a single
    // save has to reach two tables.
    QString ContactNote;
};

// The steps the customer tests share. PickCustomer reads its subject straight from the server; the
// names it brings are used to find the rows in the window, the ids to read the same records back
// after the save. The editing and the look after a restart run in separate Play calls, so the
// second one can show only what was really stored.
class CustomersEdits : public TScenario {
protected:
    // A customer of the demo shop named like "ООО «Вектор-30»" and its first contact.
    TCustomer PickCustomer()
    {
        TCustomer customer;
        // The inner join leaves out customers without a contact that is not deleted, and the order
        // by both ids makes FIRST 1 pick the same pair each time the data is the same.
        const QStringList row = FirstRow(ServerRows(QStringLiteral(
            "SELECT FIRST 1 C.ID, C.ORG_SHORT_NAME, K.ID, K.FULLNAME FROM HB_CUSTOMERS C JOIN HB_CONTACTS K ON K.PARENT_ID = C.ID "
            "WHERE C.DELETED = FALSE AND K.DELETED = FALSE AND C.ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY C.ID, K.ID")));
        // With no matching row the list is empty; returning here keeps Id at 0 and the indexing
        // below within bounds.
        if (row.size() < 4)
            return customer;
        customer.Id = row[0].toLongLong();
        customer.ShortName = row[1];
        // For "ООО «Вектор-30»" the first section gives "Вектор-30»", all that follows the opening
        // quote, and the second cuts it at the closing quote to "Вектор-30".
        customer.SearchText = row[1].section(u'«', 1).section(u'»', 0, 0);
        customer.ContactId = row[2].toLongLong();
        customer.ContactName = row[3];
        return customer;
    }

    // The customers section, the customer found by the search box and clicked.
    void FindCustomer(TUser &AUser, const TCustomer &ACustomer)
    {
        OpenSection(AUser, kSectionCustomers);
        AUser.Click(QStringLiteral("edSearch"));
        AUser.Type(ACustomer.SearchText);
        // The typed filter takes a while to act, so the wait ends when exactly one row is left and
        // it is the wanted customer. A search that leaves a second row as well fails here, before
        // a wrong card can be edited.
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("only ") + ACustomer.ShortName + QStringLiteral(" found"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kCustomers);
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no grid");
            return grid && TUser::RowCount(grid) == 1 && TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), ACustomer.ShortName);
        }));
        // The customer is clicked before the contact because the contact is a record under it
        // (PARENT_ID), and its row is looked for in the second grid.
        AUser.ClickCell(kCustomers, QStringLiteral("ORG_SHORT_NAME"), ACustomer.ShortName);
        AUser.ClickCell(kContacts, QStringLiteral("FULLNAME"), ACustomer.ContactName);
    }

    // Three fields of the customer card and the note of the contact card, Save lit after each.
    void EditCustomer(TUser &AUser, const TCustomerEdit &AEdit)
    {
        const std::pair<QString, QString> edits[] = {{QStringLiteral("edWEB_SITE"), AEdit.Site},
                                                     {QStringLiteral("edORG_PHONE"), AEdit.Phone},
                                                     {QStringLiteral("edDIRECTOR"), AEdit.Director},
                                                     {QStringLiteral("edEXT_COMMENT"), AEdit.ContactNote}};
        for (const auto &[edit, text] : edits) {
            Retype(AUser, edit, text);
            // Nothing is saved between the fields, so the first pass shows the button lighting up
            // and the later ones that it stays lit while more is typed.
            EXPECT_TRUE(SaveLit(AUser, edit));
        }
        AUser.Shot(QStringLiteral("customer edited"));
    }

    // Polls the database, since the save is still on its way when the click or the key press
    // returns. A match needs all four fields, so a save that stored the customer but not the
    // contact's note does not pass.
    void ExpectOnServer(const TCustomer &ACustomer, const TCustomerEdit &AEdit)
    {
        const QStringList expected = {AEdit.Site, AEdit.Phone, AEdit.Director, AEdit.ContactNote};
        EXPECT_TRUE(Eventually(QStringLiteral("every edited field on the server"), [&](QString &ASeen) {
            // The two tables have no join condition; each id picks one record, so the product is a
            // single row. The columns must stay in the order of the expected list, as the lists
            // are compared position by position.
            const QStringList row = FirstRow(ServerRows(QStringLiteral(
                "SELECT C.WEB_SITE, C.ORG_PHONE, C.DIRECTOR, K.EXT_COMMENT FROM HB_CUSTOMERS C, HB_CONTACTS K "
                "WHERE C.ID = %1 AND K.ID = %2").arg(ACustomer.Id).arg(ACustomer.ContactId)));
            ASeen = row.join(QStringLiteral(" | "));
            return row == expected;
        }));
    }

    // Away to the orders and back: what the search box says, the grid shows.
    void LeaveAndComeBack(TUser &AUser, qint64 ACustomers)
    {
        OpenSection(AUser, kSectionOrders);
        OpenSection(AUser, kSectionCustomers);
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the search box and the grid agree"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kCustomers);
            const QString search = EditText(QStringLiteral("edSearch")).trimmed();
            const int rows = grid ? TUser::RowCount(grid) : -1;
            ASeen = QStringLiteral("box \"%1\", %2 rows of %3").arg(search).arg(rows).arg(ACustomers);
            // An empty box must come with the full list and a filled one with a shorter list. With
            // 40 customers, an empty box needs 40 rows and a box that still holds a search needs
            // 39 or fewer; a cleared box above a list still filtered to 1 row fails.
            return search.isEmpty() ? rows == ACustomers : rows < ACustomers;
        }, 5000));
        AUser.Shot(QStringLiteral("customers after coming back"));
    }

    // The program started again: the card shows what was saved.
    void ExpectShownAfterRestart(const TCustomer &ACustomer, const TCustomerEdit &AEdit)
    {
        Play([&](TUser &user) {
            ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
            FindCustomer(user, ACustomer);
            const std::pair<QString, QString> shown[] = {{QStringLiteral("edWEB_SITE"), AEdit.Site},
                                                         {QStringLiteral("edORG_PHONE"), AEdit.Phone},
                                                         {QStringLiteral("edDIRECTOR"), AEdit.Director},
                                                         {QStringLiteral("edEXT_COMMENT"), AEdit.ContactNote}};
            // The texts are compared whole, so a site or phone number that comes back reformatted
            // fails even if it means the same.
            for (const auto &[edit, text] : shown)
                EXPECT_TRUE(user.WaitFor(edit + QStringLiteral(" shows ") + text, [&](QString &ASeen) {
                    ASeen = EditText(edit);
                    return ASeen == text;
                }, 5000));
            user.Shot(QStringLiteral("customer after a restart"));
        });
    }
};

TEST_F(CustomersEdits, AManagerEditsACustomerAndItsContactSavesWithTheButtonAndFindsThemAfterARestart)
{
    const TCustomer customer = PickCustomer();
    ASSERT_GT(customer.Id, 0) << "a customer named «Вектор-N» in the demo shop";
    // Counted before the program starts and without the name filter, because it is compared with
    // the unfiltered grid. The edits neither add nor delete customers, so the number still holds
    // when LeaveAndComeBack uses it.
    const qint64 customers = ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_CUSTOMERS WHERE DELETED = FALSE"));
    const TCustomerEdit edit{QStringLiteral("vector.example.ru"), QStringLiteral("+7 (495) 111-22-33"),
                             QStringLiteral("Орлов Павел"), QStringLiteral("Звонить после обеда")};
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        FindCustomer(user, customer);
        EditCustomer(user, edit);
        user.ClickButton(QStringLiteral("Сохранить"));
        // The server is asked first and the button afterwards: a grey button alone would not prove
        // that the fields were stored.
        ExpectOnServer(customer, edit);
        EXPECT_TRUE(NothingToSave(user));
        LeaveAndComeBack(user, customers);
    });
    ExpectShownAfterRestart(customer, edit);
}

TEST_F(CustomersEdits, AManagerSavesACustomersSiteWithCtrlS)
{
    const TCustomer customer = PickCustomer();
    ASSERT_GT(customer.Id, 0) << "a customer named «Вектор-N» in the demo shop";
    // The site carries a scheme and the phone is grouped differently from the other test, so both
    // ways of writing them have to survive the save unchanged.
    const TCustomerEdit edit{QStringLiteral("https://vector-print.example"), QStringLiteral("8 800 555-35-35"),
                             QStringLiteral("Белова Анна"), QStringLiteral("Только e-mail")};
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        FindCustomer(user, customer);
        EditCustomer(user, edit);
        // The key comes after the last field was typed with no click in between, so the shortcut
        // has to save that field too.
        user.Key(Qt::Key_S, Qt::ControlModifier);
        ExpectOnServer(customer, edit);
        EXPECT_TRUE(NothingToSave(user));
    });
    ExpectShownAfterRestart(customer, edit);
}

// The tabs of the customer's and the contact's cards: the one clicked is marked, the others not,
// and the card shows its page.
TEST_F(CustomersEdits, TheCardsTabClickedIsTheOneMarked)
{
    const TCustomer customer = PickCustomer();
    ASSERT_GT(customer.Id, 0) << "a customer named «Вектор-N» in the demo shop";
    struct TTab {
        QString Bar;
        QString Caption;
        // Left empty for a tab where the mark alone is checked.
        QString EditShown;
    };
    const QString customerTabs = QStringLiteral("paCON_RIGHT_CUSTOMERS_T");
    const QString contactTabs = QStringLiteral("paCONTACTS_CTRLS_MENU");
    // The list gives both the order of the clicks and the captions looked at for a mark, so a tab
    // added to either bar belongs here to be covered.
    const std::vector<TTab> tabs = {
        {customerTabs, QStringLiteral("РЕКВИЗИТЫ"), QStringLiteral("edBANK")},
        {customerTabs, QStringLiteral("ЦЕНЫ"), {}},
        {customerTabs, QStringLiteral("ДОПОЛНИТЕЛЬНО"), QStringLiteral("edCUST_FOLDER")},
        {customerTabs, QStringLiteral("ОСНОВНЫЕ"), QStringLiteral("edORG_SHORT_NAME")},
        {contactTabs, QStringLiteral("СОЦСЕТИ"), {}},
        {contactTabs, QStringLiteral("КОНТАКТ"), QStringLiteral("edFULLNAME")},
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        FindCustomer(user, customer);
        for (const TTab &tab : tabs) {
            user.ClickElement(tab.Bar, tab.Caption);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("only \"%1\" marked").arg(tab.Caption), [&](QString &ASeen) {
                QStringList marked;
                for (const TTab &other : tabs) {
                    // Tabs of the other bar are skipped, because each card keeps a marked tab of
                    // its own.
                    const bool mine = other.Bar == tab.Bar;
                    if (mine && TUser::Element(TUser::Panel(other.Bar), other.Caption).HasClass(QStringLiteral("checked")))
                        marked << other.Caption;
                }
                ASeen = QStringLiteral("marked: ") + marked.join(QStringLiteral(", "));
                // Comparing with a list of one rejects both no mark and two. After a click on
                // "ЦЕНЫ", a result of "РЕКВИЗИТЫ, ЦЕНЫ" keeps the wait going until the old tab
                // loses its mark.
                return marked == QStringList{tab.Caption};
            }, 3000));
            if (!tab.EditShown.isEmpty()) {
                EXPECT_TRUE(user.WaitFor(tab.EditShown + QStringLiteral(" shown"), [&](QString &) {
                    QWidget *edit = TUser::Widget(tab.EditShown);
                    // In Qt a widget on a hidden page is not visible even if it was never hidden
                    // itself, so this tells whether the page was really switched.
                    return edit && edit->isVisible();
                }, 3000));
            }
        }
        user.Shot(QStringLiteral("customer card tabs"));
    });
}

// ---- Storage ----

const QString kCoatedPaper = QStringLiteral("Бумага мелованная 130 г/м2, SRA3");

// Reads one field of the coated paper's row as the grid shows it. A missing grid or row gives "<no
// row>", which keeps it apart from an empty cell and shows up in the text of a failed wait.
QString MaterialCell(const QString &AField)
{
    TkvtVTAdapter *grid = TUser::Grid(kMaterials);
    TreeGrid::TTreeNode *node = grid ? TUser::RowWithText(grid, QStringLiteral("NAME"), kCoatedPaper) : nullptr;
    return node ? TUser::CellText(grid, node, AField).trimmed() : QStringLiteral("<no row>");
}

void PickCoatedPaper(TUser &AUser)
{
    OpenSection(AUser, kSectionStorage);
    AUser.ClickCell(kMaterials, QStringLiteral("NAME"), kCoatedPaper);
    // The card is filled some time after the click. Waiting for its name keeps the callers from
    // typing into fields that still belong to the material shown before.
    AUser.WaitFor(QStringLiteral("the card of ") + kCoatedPaper, [](QString &ASeen) {
        ASeen = EditText(QStringLiteral("edtNAME"));
        return ASeen == kCoatedPaper;
    });
}

TEST_F(SectionsEdits, AnAdministratorSetsTheGrammageOfCoatedPaperSavesWithCtrlSAndFindsItAfterARestart)
{
    // ServerCount serves here to read a single number, the grammage itself, not a count of rows.
    // The name goes between quotes as it is, which works because it holds no apostrophe.
    const QString density = QStringLiteral("SELECT DENSITY FROM HB_STORAGE WHERE NAME = '%1'").arg(kCoatedPaper);
    Play([&](TUser &user) {
        // Checks the starting value first: if the paper already had 135, the later checks would
        // pass without any save.
        EXPECT_EQ(ServerCount(density), 130) << "the demo paper's real grammage";
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        PickCoatedPaper(user);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the grid and the card show grammage 130"), [](QString &ASeen) {
            ASeen = MaterialCell(QStringLiteral("DENSITY")) + QStringLiteral(" / ") + EditText(QStringLiteral("edtDENSITY"));
            // One string holds both places, so the grid and the card must agree in the same poll;
            // "<no row> / 130" or "130 / " keeps waiting.
            return ASeen == QStringLiteral("130 / 130");
        }, 5000));
        Retype(user, QStringLiteral("edtDENSITY"), QStringLiteral("135"));
        EXPECT_TRUE(SaveLit(user, QStringLiteral("the grammage")));
        user.Shot(QStringLiteral("grammage edited"));
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(Eventually(QStringLiteral("grammage 135 on the server"), [&](QString &ASeen) {
            ASeen = QString::number(ServerCount(density));
            return ServerCount(density) == 135;
        }));
        EXPECT_TRUE(NothingToSave(user));
    });
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        PickCoatedPaper(user);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("grammage 135 after a restart"), [](QString &ASeen) {
            ASeen = MaterialCell(QStringLiteral("DENSITY")) + QStringLiteral(" / ") + EditText(QStringLiteral("edtDENSITY"));
            // In the new run both values come from the stored data, as nothing has been typed
            // since the start.
            return ASeen == QStringLiteral("135 / 135");
        }, 5000));
    });
}

TEST_F(SectionsEdits, AnAdministratorSavesAMaterialsPriceWithTheButton)
{
    const QString prices = QStringLiteral("SELECT FIRST_PRICE, RET_PRICE FROM HB_STORAGE WHERE NAME = '%1'").arg(kCoatedPaper);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        PickCoatedPaper(user);
        Retype(user, QStringLiteral("edtFIRST_PRICE"), QStringLiteral("8"));
        EXPECT_TRUE(SaveLit(user, QStringLiteral("the cost price")));
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(Eventually(QStringLiteral("the new prices on the server"), [&](QString &ASeen) {
            const QStringList row = FirstRow(ServerRows(prices));
            ASeen = row.join(QStringLiteral(" | "));
            // Only the cost price was typed, yet the retail price is expected to follow it to 16,
            // twice the 8. Comparing as numbers accepts "8" and "8.00" alike.
            return row.size() == 2 && row[0].toDouble() == 8 && row[1].toDouble() == 16;
        }));
        EXPECT_TRUE(NothingToSave(user));
    });
}

// ---- Price lists of the service section ----

// The service section's handbooks page with the digital price list, its first row selected.
qint64 OpenDigitalPrices(TUser &AUser)
{
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("СПРАВОЧНИКИ"));
    // The inner menu belongs to the page just opened, so the program is left to settle before the
    // next click, and again before the grid is read.
    AUser.WaitUntilIdle();
    AUser.ClickElement(QStringLiteral("paHANDBOOKS"), QStringLiteral("ЦИФРА"));
    AUser.WaitUntilIdle();
    // Kept outside the wait and overwritten by each poll, so the id found last is what the caller
    // gets. It is 0 when no digital price row became current, which the tests assert against.
    qint64 id = 0;
    AUser.WaitFor(QStringLiteral("a digital price row selected"), [&](QString &ASeen) {
        TkvtVTAdapter *grid = TUser::Grid(kHandbooks);
        const TkvtDataRecord *row = grid ? grid->CurrentRecord() : nullptr;
        // The grid may still hold another list after the menu click, so a current row counts only
        // if the name of its data list contains PRICE_1.
        id = row && grid->DataList() && grid->DataList()->objectName().contains(QStringLiteral("PRICE_1"))
                 ? row->GetInt64(QStringLiteral("ID")) : 0;
        ASeen = grid && grid->DataList() ? grid->DataList()->objectName() : QStringLiteral("no grid");
        // The price field must exist too, because the caller types into it straight after.
        return id > 0 && TUser::Widget(QStringLiteral("edtFIRST_PRICE"));
    });
    return id;
}

TEST_F(SectionsEdits, AnAdministratorChangesADigitalPriceSavesWithCtrlSAndFindsItAfterARestart)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        const qint64 row = OpenDigitalPrices(user);
        ASSERT_GT(row, 0);
        // The margin goes in first so that the cost price is the last field typed and is still
        // being edited when Ctrl+S arrives. A cost of 20 with a margin of 50 percent gives 20 ×
        // 1.5 = 30 for the retail price checked below.
        Retype(user, QStringLiteral("edtRETAIL_MARGIN"), QStringLiteral("50"));
        Retype(user, QStringLiteral("edtFIRST_PRICE"), QStringLiteral("20"));
        EXPECT_TRUE(SaveLit(user, QStringLiteral("the cost price")));
        user.Shot(QStringLiteral("price edited"));
        // Saved while the cost price is still being typed: the retail price follows it first.
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the retail price following"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edtRET_PRICE"));
            // The prefix leaves room for decimals such as "30,00" in the field; the exact number
            // is checked on the server afterwards.
            return ASeen.startsWith(QStringLiteral("30"));
        }, 3000));
        EXPECT_TRUE(Eventually(QStringLiteral("the new price on the server"), [&](QString &ASeen) {
            const QStringList prices = FirstRow(ServerRows(QStringLiteral(
                "SELECT FIRST_PRICE, RETAIL_MARGIN, RET_PRICE FROM HB_PRICE_1_DIGITAL WHERE ID = %1").arg(row)));
            ASeen = prices.join(QStringLiteral(" | "));
            // The size is tested first because a missing row gives an empty list. All three values
            // have to match at once, so a retail price saved before it was recalculated does not
            // pass.
            return prices.size() == 3 && prices[0].toDouble() == 20 && prices[1].toDouble() == 50 && prices[2].toDouble() == 30;
        }));
        EXPECT_TRUE(NothingToSave(user));
    });
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        // The same first row as before the restart.
        EXPECT_GT(OpenDigitalPrices(user), 0);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the saved price after a restart"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edtFIRST_PRICE")) + QStringLiteral(" / ") + EditText(QStringLiteral("edtRET_PRICE"));
            return EditText(QStringLiteral("edtFIRST_PRICE")).startsWith(QStringLiteral("20")) &&
                   EditText(QStringLiteral("edtRET_PRICE")).startsWith(QStringLiteral("30"));
        }, 5000));
    });
}

} // namespace
} // namespace Acceptance
