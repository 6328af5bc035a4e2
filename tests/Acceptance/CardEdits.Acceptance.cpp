// Every bound edit and check box of the customer, contact, material and price-list cards, one at a
// time: the edit lights "Сохранить" at once, Ctrl+S saves it and the button goes grey again. With
// a search active the customer grid keeps showing what the search found while the cards are
// edited.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QPointer>
#include <QTest>

namespace Acceptance {
namespace {

using CardEdits = TScenario;

const QString kSave = QStringLiteral("btnSave");

// A button that is not found counts as grey, so waiting for grey does not prove that the button is
// shown.
bool SaveEnabled()
{
    QWidget *save = TUser::Widget(kSave);
    return save && save->isEnabled();
}

// The shown controls a user can change that the grid's card binds: edits and check boxes.
std::vector<QPointer<QWidget>> EditableBoundControls(const QString &AGrid)
{
    // Guarded pointers, because a control may be destroyed while the list is being worked through;
    // it then reads as null instead of dangling.
    std::vector<QPointer<QWidget>> controls;
    // Without the grid the list stays empty, and the caller's check on the number of controls
    // reports it.
    TkvtVTAdapter *grid = TUser::Grid(AGrid);
    if (!grid)
        return controls;
    for (int i = 0; i < grid->Bindings().Count(); ++i) {
        QWidget *control = grid->Bindings()[i].Control();
        // Visibility and enabled state are judged once, when the list is made, not again before
        // each edit.
        if (!control || !control->isVisible() || !control->isEnabled())
            continue;
        // A lookup box takes a choice from its list, not a typed digit.
        if (qobject_cast<TkvtLookupComboBox *>(control))
            continue;
        // A read-only edit falls through to the check box test, fails it too and is left out.
        if (auto *edit = qobject_cast<TkvtEdit *>(control); edit && !edit->ReadOnly())
            controls.push_back(control);
        else if (qobject_cast<TkvtCheckBox *>(control))
            controls.push_back(control);
    }
    return controls;
}

QString Describe(const QPointer<QWidget> &AControl)
{
    // A control without an object name is told by its class, so a failure message still points at
    // something.
    return AControl ? (AControl->objectName().isEmpty() ? QString::fromLatin1(AControl->metaObject()->className())
                                                        : AControl->objectName())
                    : QStringLiteral("<gone>");
}

// Each control edited in turn: a digit typed at the end of an edit, a check box clicked.
void EditEachBoundControl(TUser &AUser, const QString &AGrid)
{
    // The list is taken once for the record now selected, and the loop keeps to it even if saving
    // changes the card.
    const std::vector<QPointer<QWidget>> controls =
        AUser.Get<std::vector<QPointer<QWidget>>>([&] { return EditableBoundControls(AGrid); });
    // Without a lower bound, a card that bound nothing would pass by looping over an empty list.
    EXPECT_GE(controls.size(), 3u) << AGrid.toStdString() << ": the card's controls";
    for (const QPointer<QWidget> &control : controls) {
        const QString name = AUser.Get<QString>([&] { return Describe(control); });
        // The save begun for the previous control must finish first; otherwise a button still lit
        // from that edit would be taken as this control's doing.
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("\"Сохранить\" grey before ") + name, [](QString &ASeen) {
            ASeen = SaveEnabled() ? QStringLiteral("lit") : QString();
            return !SaveEnabled();
        }, 15000));
        // The click lands 8 pixels from the right edge at half height: (92, 10) in a control of
        // 100 by 20. The pointer is captured by value and checked again, since the control may
        // have gone since the list was made.
        AUser.ClickOn(name, [control] {
            return control ? TUser::AtWidget(control, QPoint(control->width() - 8, control->height() / 2))
                           : TTarget{nullptr, {}, QStringLiteral("gone")};
        });
        // Only edits need typing, as the click has already toggled a check box. End puts the
        // cursor after the text, so "12" becomes "121" and the value differs from the saved one.
        if (AUser.Get<bool>([&] { return qobject_cast<TkvtEdit *>(control.data()) != nullptr; })) {
            AUser.Key(Qt::Key_End);
            AUser.Type(QStringLiteral("1"));
        }
        // The limit is 2 seconds against 15 for a save, because the button should light from the
        // edit itself. A failure here is recorded and the remaining controls are still tried.
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("\"Сохранить\" lit after ") + name, [](QString &ASeen) {
            ASeen = SaveEnabled() ? QString() : QStringLiteral("grey");
            return SaveEnabled();
        }, 2000)) << AGrid.toStdString() << " / " << name.toStdString();
        // The result of this save is awaited at the top of the next pass, or after the loop for
        // the last control.
        AUser.Key(Qt::Key_S, Qt::ControlModifier);
    }
    EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the last edit saved"), [](QString &ASeen) {
        ASeen = SaveEnabled() ? QStringLiteral("lit") : QString();
        return !SaveEnabled();
    }, 15000));
}

TEST_F(CardEdits, EveryBoundFieldOfTheCustomerAndContactCardsLightsSaveAtOnce)
{
    // The join picks a customer that has a contact, so both cards have a record to edit; the
    // ordering makes the choice repeatable.
    const Json::Value customer = ServerRows(QStringLiteral(
        "SELECT FIRST 1 C.ORG_SHORT_NAME, K.FULLNAME FROM HB_CUSTOMERS C JOIN HB_CONTACTS K ON K.PARENT_ID = C.ID "
        "WHERE C.DELETED = FALSE AND K.DELETED = FALSE AND C.ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY C.ID, K.ID"));
    ASSERT_EQ(customer.Count(), 1);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionCustomers);
        // Both rows are chosen before anything is edited. The edits append digits to the bound
        // fields, and a row looked up afterwards by its old name might no longer be found.
        user.ClickCell(QStringLiteral("vtaContragents"), QStringLiteral("ORG_SHORT_NAME"), Text(customer.At(0), "ORG_SHORT_NAME"));
        user.ClickCell(QStringLiteral("vtaContacts"), QStringLiteral("FULLNAME"), Text(customer.At(0), "FULLNAME"));
        EditEachBoundControl(user, QStringLiteral("vtaContragents"));
        EditEachBoundControl(user, QStringLiteral("vtaContacts"));
        user.Shot(QStringLiteral("customer cards edited"));
    });
}

TEST_F(CardEdits, EveryBoundFieldOfTheMaterialAndPriceListCardsLightsSaveAtOnce)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionStorage);
        user.ClickCell(QStringLiteral("vtaHB_STORAGE"), QStringLiteral("NAME"), QStringLiteral("Бумага мелованная 130 г/м2, SRA3"));
        EditEachBoundControl(user, QStringLiteral("vtaHB_STORAGE"));
        OpenSection(user, kSectionService);
        user.ClickElement(QStringLiteral("paTOP"), QStringLiteral("СПРАВОЧНИКИ"));
        user.WaitUntilIdle();
        user.ClickElement(QStringLiteral("paHANDBOOKS"), QStringLiteral("ЦИФРА"));
        user.WaitUntilIdle();
        // The price list must be the one loaded, with a current record, before the controls are
        // collected. The data list's name serves both as the text reported on failure and as the
        // value tested.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("a digital price row"), [](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaHANDBOOKS"));
            ASeen = grid && grid->DataList() ? grid->DataList()->objectName() : QStringLiteral("no grid");
            return grid && grid->CurrentRecord() && ASeen.contains(QStringLiteral("PRICE_1"));
        }));
        EditEachBoundControl(user, QStringLiteral("vtaHANDBOOKS"));
        user.Shot(QStringLiteral("material and price cards edited"));
    });
}

// A minus typed into a material's "Мин. остаток" is refused aloud: the field keeps its number
// and nothing negative, nor the number without its minus, is saved.
TEST_F(CardEdits, ANegativeMinimumBalanceOfAMaterialIsRefusedAloudAndNotSaved)
{
    const QString material = QStringLiteral("Бумага мелованная 130 г/м2, SRA3");
    // Anything but exactly one matching row gives -1000, which the check for a non-negative
    // starting balance rejects.
    const auto saved = [&] {
        const Json::Value rows = ServerRows(QStringLiteral("SELECT MIN_BALANCE FROM HB_STORAGE WHERE NAME = '%1'").arg(material));
        return rows.IsArray() && rows.Count() == 1 ? Integer(rows.At(0), "MIN_BALANCE") : qint64(-1000);
    };
    const qint64 before = saved();
    ASSERT_GE(before, 0);
    ASSERT_NE(before, 5);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionStorage);
        user.ClickCell(QStringLiteral("vtaHB_STORAGE"), QStringLiteral("NAME"), material);
        // Kept as the text on screen, so the later comparison also catches a change in how the
        // number is written.
        const QString shown = user.Get<QString>([] { return EditText(QStringLiteral("edtMIN_BALANCE")); });
        Retype(user, QStringLiteral("edtMIN_BALANCE"), QStringLiteral("-"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Значение поля «Мин. остаток» не может быть отрицательным."), 3000));
        // Compared before Escape is pressed, so the refusal itself has to bring the old text back.
        EXPECT_EQ(user.Get<QString>([] { return EditText(QStringLiteral("edtMIN_BALANCE")); }).toStdString(), shown.toStdString());
        // Leaving the field and pressing Ctrl+S give a wrongly kept value its chance to be saved.
        user.Key(Qt::Key_Escape);
        user.Key(Qt::Key_Tab);
        user.Key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(user.WaitUntilIdle());
        user.Shot(QStringLiteral("a negative minimum balance refused"));
        // The server is read only once nothing is left to save; an unchanged balance before that
        // could just mean a save still under way.
        ASSERT_TRUE(WaitForNothingToSave(user));
        EXPECT_EQ(saved(), before) << "the minimum balance saved";
    });
}

TEST_F(CardEdits, WithASearchActiveEditingTheCustomerThenTheContactKeepsTheGridToTheSearch)
{
    const Json::Value customer = ServerRows(QStringLiteral(
        "SELECT FIRST 1 C.ORG_SHORT_NAME, K.FULLNAME FROM HB_CUSTOMERS C JOIN HB_CONTACTS K ON K.PARENT_ID = C.ID "
        "WHERE C.DELETED = FALSE AND K.DELETED = FALSE AND C.ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY C.ID, K.ID"));
    ASSERT_EQ(customer.Count(), 1);
    const QString shortName = Text(customer.At(0), "ORG_SHORT_NAME");
    const auto onlyTheFound = [&](const QString &AWhen) {
        return QStringLiteral("only %1 listed %2").arg(shortName, AWhen);
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionCustomers);
        user.Click(QStringLiteral("edSearch"));
        // Only the text between the quotes is typed: «Вектор-5» with any words before it gives
        // Вектор-5.
        user.Type(shortName.section(u'«', 1).section(u'»', 0, 0));
        // One row alone is not enough: it must also be the customer searched for. The same test
        // serves after the search, after the move to the contact card and after the save.
        const auto found = [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaContragents"));
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no grid");
            return grid && TUser::RowCount(grid) == 1 && TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), shortName);
        };
        // The later steps mean nothing unless the search has narrowed the grid, so this wait ends
        // the scenario on failure while the later ones only record theirs.
        ASSERT_TRUE(user.WaitFor(onlyTheFound(QStringLiteral("by the search")), found));
        user.ClickCell(QStringLiteral("vtaContragents"), QStringLiteral("ORG_SHORT_NAME"), shortName);
        user.ClickCell(QStringLiteral("vtaContacts"), QStringLiteral("FULLNAME"), Text(customer.At(0), "FULLNAME"));
        user.Click(QStringLiteral("edDIRECTOR"));
        user.Key(Qt::Key_End);
        user.Type(QStringLiteral(" мл."));
        // The click moves to the contact card while the director's change has not been saved by
        // Ctrl+S, which is when the grid could lose its search.
        user.Click(QStringLiteral("edEXT_COMMENT"));
        // Pending work is let finish first, so that a late refresh of the grid shows up in the
        // check below.
        user.WaitUntilIdle();
        EXPECT_TRUE(user.WaitFor(onlyTheFound(QStringLiteral("after the click into the contact card")), found, 3000));
        user.Shot(QStringLiteral("search kept while editing"));
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitFor(onlyTheFound(QStringLiteral("after the save")), found, 5000));
    });
}

} // namespace
} // namespace Acceptance
