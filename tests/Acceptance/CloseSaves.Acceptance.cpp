// Closing the program with unsaved changes in several sections: the question covers all of them,
// "Сохранить" sends each to the server, the service section's template hierarchy included, and a
// save the server refuses never keeps the program open.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

namespace Acceptance {
namespace {

using CloseSaves = TScenario;

const QString kCoatedPaper = QStringLiteral("Бумага мелованная 130 г/м2, SRA3");
const QString kBusinessCards = QStringLiteral("Визитки");

// The customer "ООО «Вектор-…»" found by the search box, its site retyped.
void EditACustomersSite(TUser &AUser, const QString &AShortName, const QString &ASite)
{
    OpenSection(AUser, kSectionCustomers);
    AUser.Click(QStringLiteral("edSearch"));
    AUser.Type(AShortName.section(u'«', 1).section(u'»', 0, 0));
    AUser.ClickCell(QStringLiteral("vtaContragents"), QStringLiteral("ORG_SHORT_NAME"), AShortName);
    Retype(AUser, QStringLiteral("edWEB_SITE"), ASite);
    // Leaving the edit for the next section takes the value.
    AUser.Key(Qt::Key_Tab);
}

void EditThePapersGrammage(TUser &AUser, const QString &AGrammage)
{
    OpenSection(AUser, kSectionStorage);
    AUser.ClickCell(QStringLiteral("vtaHB_STORAGE"), QStringLiteral("NAME"), kCoatedPaper);
    AUser.WaitFor(QStringLiteral("the card of ") + kCoatedPaper, [](QString &ASeen) {
        ASeen = EditText(QStringLiteral("edtNAME"));
        return ASeen == kCoatedPaper;
    });
    Retype(AUser, QStringLiteral("edtDENSITY"), AGrammage);
    AUser.Key(Qt::Key_Tab);
}

// The service section's templates page: the business cards get a cover, not saved.
void AddACoverToTheBusinessCards(TUser &AUser)
{
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("hteTEMPLATES"));
    AUser.WaitUntilIdle();
    AUser.ClickCell(QStringLiteral("vtaHB_PRODUCTION"), QStringLiteral("NAME"), kBusinessCards);
    AUser.WaitForElement(kItemParams, QStringLiteral("Печать"));
    AUser.ClickElement(QStringLiteral("paTOOLS_crdHB_TEMPLATES"), QStringLiteral("hteADD_NEW_COMP"));
    const QString list = QStringLiteral("lbNEW_COMP");
    AUser.WaitFor(QStringLiteral("the component kinds"), [&](QString &ASeen) {
        auto *box = qobject_cast<QListWidget *>(TUser::Widget(list));
        ASeen = box ? QString::number(box->count()) : QStringLiteral("no list");
        return box && !box->findItems(QStringLiteral("Обложка"), Qt::MatchExactly).isEmpty();
    });
    AUser.Act(QStringLiteral("click Обложка"), [list] {
        auto *box = qobject_cast<QListWidget *>(TUser::Widget(list));
        const QList<QListWidgetItem *> found = box ? box->findItems(QStringLiteral("Обложка"), Qt::MatchExactly)
                                                   : QList<QListWidgetItem *>();
        if (found.isEmpty())
            return;
        box->scrollToItem(found.first());
        QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, box->visualItemRect(found.first()).center());
    });
    AUser.WaitForElement(kItemParams, QStringLiteral("Обложка"));
}

TEST_F(CloseSaves, AnAdministratorEditsThreeSectionsClosesTheProgramAndSavesEveryEditOnTheWayOut)
{
    const Json::Value customer = ServerRows(QStringLiteral(
        "SELECT FIRST 1 ID, ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY ID"));
    ASSERT_EQ(customer.Count(), 1);
    const qint64 customerId = Integer(customer.At(0), "ID");
    const QString shortName = Text(customer.At(0), "ORG_SHORT_NAME");
    const qint64 templateId = ServerCount(QStringLiteral("SELECT ID FROM HB_PRODUCTION WHERE NAME = 'Визитки'"));
    const QString covers = QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND NAME = 'Обложка'")
                               .arg(templateId);
    const qint64 coversBefore = ServerCount(covers);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        EditACustomersSite(user, shortName, QStringLiteral("close.example.ru"));
        EditThePapersGrammage(user, QStringLiteral("128"));
        AddACoverToTheBusinessCards(user);
        user.Shot(QStringLiteral("three sections edited"));
        // The question covers the edits of every section; "Сохранить" saves them all.
        CloseProgram(user, true);
    });
    EXPECT_EQ(Text(ServerRows(QStringLiteral("SELECT WEB_SITE FROM HB_CUSTOMERS WHERE ID = %1").arg(customerId)).At(0), "WEB_SITE"),
              QStringLiteral("close.example.ru"));
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT DENSITY FROM HB_STORAGE WHERE NAME = '%1'").arg(kCoatedPaper)), 128);
    EXPECT_EQ(ServerCount(covers), coversBefore + 1) << "the template's new component";
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID <= 0")), 0)
        << "no component under a temporary id";
}

// The paper's grammage emptied (the server requires one) and a customer's site retyped: Ctrl+S
// saves the site and names the paper; closing with saving saves the next site and, the paper
// still refused, asks whether to close without it.
TEST_F(CloseSaves, ARowTheServerRefusesIsNamedAndNeitherHoldsBackTheOtherEditsNorTheExit)
{
    const Json::Value customer = ServerRows(QStringLiteral(
        "SELECT FIRST 1 ID, ORG_SHORT_NAME FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY ID"));
    ASSERT_EQ(customer.Count(), 1);
    const qint64 customerId = Integer(customer.At(0), "ID");
    const QString shortName = Text(customer.At(0), "ORG_SHORT_NAME");
    const QString site = QStringLiteral("SELECT WEB_SITE FROM HB_CUSTOMERS WHERE ID = %1").arg(customerId);
    const QString density = QStringLiteral("SELECT DENSITY FROM HB_STORAGE WHERE NAME = '%1'").arg(kCoatedPaper);
    const qint64 densityBefore = ServerCount(density);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        EditThePapersGrammage(user, QString());
        EditACustomersSite(user, shortName, QStringLiteral("refused.example.ru"));
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Не сохранено: материал «%1» — не заполнено обязательное поле DENSITY").arg(kCoatedPaper)));
        EXPECT_TRUE(Eventually(QStringLiteral("the site on the server"), [&](QString &ASeen) {
            ASeen = Text(ServerRows(site).At(0), "WEB_SITE");
            return ASeen == u"refused.example.ru";
        }));
        user.Shot(QStringLiteral("the paper named, the site saved"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Сохранить\" lit by the paper kept"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(QStringLiteral("btnSave"));
            ASeen = save && save->isEnabled() ? QString() : QStringLiteral("grey");
            return save && save->isEnabled();
        }, 5000));

        Retype(user, QStringLiteral("edWEB_SITE"), QStringLiteral("exit.example.ru"));
        user.Key(Qt::Key_Tab);
        user.Click(QStringLiteral("btnClose"));
        user.Answer(QStringLiteral("Да"));
        user.Answer(QStringLiteral("Сохранить"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the question to close without the paper"), [](QString &ASeen) {
            QWidget *modal = QApplication::activeModalWidget();
            ASeen = modal ? modal->windowTitle() : QStringLiteral("no question");
            for (QWidget *child : modal ? modal->findChildren<QWidget *>() : QList<QWidget *>())
                if (const QVariant text = child->property("text"); text.toString().contains(u"Не сохранено: материал"))
                    return true;
            return false;
        }));
        user.Shot(QStringLiteral("close without the paper?"));
        user.Answer(QStringLiteral("Да"));
    });
    EXPECT_EQ(Text(ServerRows(site).At(0), "WEB_SITE"), QStringLiteral("exit.example.ru")) << "saved on the way out";
    EXPECT_EQ(ServerCount(density), densityBefore);
}

} // namespace
} // namespace Acceptance
