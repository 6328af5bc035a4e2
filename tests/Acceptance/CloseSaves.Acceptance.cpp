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
        PickTheBusinessCards(user);
        AddAComponent(user, QStringLiteral("Обложка"));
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

// A template made in the service section has only a temporary id, and its new component names it
// by that: closing with "Сохранить" sends both in one batch and they arrive under the server's ids.
TEST_F(CloseSaves, ANewTemplateWithANewComponentIsSavedWhenTheProgramClosesWithSaving)
{
    const QString name = QStringLiteral("Листовка при закрытии");
    const QString templateOf = QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION WHERE NAME = '%1'").arg(name);
    ASSERT_EQ(ServerCount(templateOf), 0);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        // The new template goes into the business cards' folder.
        PickTheBusinessCards(user);
        user.ClickElement(QStringLiteral("paTOOLS_crdHB_TEMPLATES"), QStringLiteral("+ Шаблон"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new template chosen"), [](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaHB_PRODUCTION"));
            const TkvtDataRecord *row = grid ? grid->CurrentRecord() : nullptr;
            ASeen = row ? QStringLiteral("row %1").arg(row->GetInt64(QStringLiteral("ID"))) : QStringLiteral("no row");
            return row && row->GetInt64(QStringLiteral("ID")) < 0;
        }));
        Retype(user, QStringLiteral("edtTEMPL_NAME"), name);
        user.Key(Qt::Key_Tab);
        AddAComponent(user, QStringLiteral("Обложка"));
        user.Shot(QStringLiteral("a new template with its component"));
        CloseProgram(user, true);
    });
    const Json::Value saved = ServerRows(QStringLiteral("SELECT ID, PARENT_ID FROM HB_PRODUCTION WHERE NAME = '%1'").arg(name));
    ASSERT_EQ(saved.Count(), 1) << "the new template on the server";
    const qint64 id = Integer(saved.At(0), "ID");
    EXPECT_GT(id, 0);
    EXPECT_GT(Integer(saved.At(0), "PARENT_ID"), 0) << "in the business cards' folder";
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND NAME = 'Обложка'").arg(id)), 1)
        << "its component under its server id";
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID <= 0")), 0)
        << "no component under a temporary id";
}

// A customer's site longer than the server keeps and the paper's grammage retyped: Ctrl+S saves
// the grammage and names the customer; closing with saving saves the next grammage and, the
// customer still refused, asks whether to close without it.
TEST_F(CloseSaves, ARowTheServerRefusesIsNamedAndNeitherHoldsBackTheOtherEditsNorTheExit)
{
    const Json::Value customer = ServerRows(QStringLiteral(
        "SELECT FIRST 1 ID, ORG_SHORT_NAME, WEB_SITE FROM HB_CUSTOMERS WHERE DELETED = FALSE AND ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY ID"));
    ASSERT_EQ(customer.Count(), 1);
    const qint64 customerId = Integer(customer.At(0), "ID");
    const QString shortName = Text(customer.At(0), "ORG_SHORT_NAME");
    const QString siteBefore = Text(customer.At(0), "WEB_SITE");
    const QString site = QStringLiteral("SELECT WEB_SITE FROM HB_CUSTOMERS WHERE ID = %1").arg(customerId);
    const QString density = QStringLiteral("SELECT DENSITY FROM HB_STORAGE WHERE NAME = '%1'").arg(kCoatedPaper);
    const QString refused = QStringLiteral("Не сохранено: клиент %1 — ").arg(shortName);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        // The server keeps 200 characters of a site.
        EditACustomersSite(user, shortName, QString(210, u'w') + QStringLiteral(".ru"));
        EditThePapersGrammage(user, QStringLiteral("128"));
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(refused));
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_FALSE(toast.Message.contains(u"truncation")) << "the server's own text stays in the log";
        EXPECT_TRUE(Eventually(QStringLiteral("the grammage on the server"), [&](QString &ASeen) {
            ASeen = QString::number(ServerCount(density));
            return ASeen == u"128";
        }));
        user.Shot(QStringLiteral("the customer named, the grammage saved"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Сохранить\" lit by the customer kept"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(QStringLiteral("btnSave"));
            ASeen = save && save->isEnabled() ? QString() : QStringLiteral("grey");
            return save && save->isEnabled();
        }, 5000));

        Retype(user, QStringLiteral("edtDENSITY"), QStringLiteral("127"));
        user.Key(Qt::Key_Tab);
        user.Click(QStringLiteral("btnClose"));
        user.Answer(QStringLiteral("Да"));
        user.Answer(QStringLiteral("Сохранить"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the question to close without the customer"), [&](QString &ASeen) {
            QWidget *modal = QApplication::activeModalWidget();
            ASeen = modal ? modal->windowTitle() : QStringLiteral("no question");
            for (QWidget *child : modal ? modal->findChildren<QWidget *>() : QList<QWidget *>())
                if (child->property("text").toString().contains(refused))
                    return true;
            return false;
        }));
        user.Shot(QStringLiteral("close without the customer?"));
        user.Answer(QStringLiteral("Да"));
    });
    EXPECT_EQ(ServerCount(density), 127) << "saved on the way out";
    EXPECT_EQ(Text(ServerRows(site).At(0), "WEB_SITE"), siteBefore);
}

} // namespace
} // namespace Acceptance
