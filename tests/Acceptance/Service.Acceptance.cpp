// The service section's production templates as the administrator edits them: the template
// tree, a new component of a template and the popup it is picked from.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTest>

namespace Acceptance {
namespace {

using ServiceTemplates = TScenario;

const QString kTemplates = QStringLiteral("vtaHB_PRODUCTION");
const QString kTemplateTools = QStringLiteral("paTOOLS_crdHB_TEMPLATES");
const QString kNewComp = QStringLiteral("lbNEW_COMP");
const QString kBusinessCards = QStringLiteral("Визитки");

// The service section from the left bar, then its templates page.
void OpenTemplatesPage(TUser &AUser)
{
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("hteTEMPLATES"));
    AUser.WaitUntilIdle();
}

// A template picked in the tree, and its parameter page built with the tab of AComponent.
void PickTemplate(TUser &AUser, const QString &AName, const QString &AComponent)
{
    AUser.ClickCell(kTemplates, QStringLiteral("NAME"), AName);
    AUser.WaitForElement(kItemParams, AComponent);
}

// The texts of a shown list box, top to bottom.
QStringList ListTexts(const QString &AName)
{
    QStringList texts;
    if (auto *list = qobject_cast<QListWidget *>(TUser::Widget(AName)))
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
    return texts;
}

// A click on the item of a shown list box whose text is AText.
void ClickListItem(TUser &AUser, const QString &AName, const QString &AText)
{
    if (!AUser.WaitFor(QStringLiteral("\"%1\" in %2").arg(AText, AName), [&](QString &ASeen) {
            ASeen = ListTexts(AName).join(QStringLiteral(", "));
            return ListTexts(AName).contains(AText);
        }))
        return;
    AUser.ClickOn(AText, [AName, AText] { return TUser::AtListItem(AName, AText); });
}

// The image the tree gives the row whose name is AText, -1 for none.
int RowImage(TkvtVTAdapter *ATree, const QString &AText)
{
    TreeGrid::TTreeNode *node = TUser::RowWithText(ATree, QStringLiteral("NAME"), AText);
    TreeGrid::TVirtualTreeGrid *tree = ATree->Tree();
    if (!node || !tree->Images() || !tree->OnGetImageIndex)
        return -1;
    bool ghosted = false;
    int index = -1;
    tree->OnGetImageIndex(node, TreeGrid::TImageKind::Normal, 0, ghosted, index);
    return index;
}

TEST_F(ServiceTemplates, AnAdministratorAddsACoverToTheBusinessCardsAndFindsItAgainAfterComingBack)
{
    const qint64 templateId = ServerCount(QStringLiteral("SELECT ID FROM HB_PRODUCTION WHERE NAME = 'Визитки'"));
    const qint64 coverType = ServerCount(QStringLiteral("SELECT ID FROM HB_ST_COMPONENT_TYPES WHERE NAME = 'Обложка'"));
    const qint64 components =
        ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(templateId));
    QStringList kinds;
    const Json::Value rows = ServerRows(QStringLiteral("SELECT NAME FROM HB_ST_COMPONENT_TYPES WHERE DELETED = FALSE ORDER BY ID"));
    for (qsizetype i = 0; i < rows.Count(); ++i)
        kinds << rows.At(i).At(0).AsString();
    ASSERT_FALSE(kinds.isEmpty());
    const QString newComponent = QStringLiteral(
        "SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND COMP_TYPE_ID = %2 AND NAME = 'Обложка' "
        "AND INTERNAL_INDEX = %3").arg(templateId).arg(coverType).arg(components + 1);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("hteADD_NEW_COMP"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the component kinds listed"), [&](QString &ASeen) {
            ASeen = ListTexts(kNewComp).join(QStringLiteral(", "));
            return ListTexts(kNewComp) == kinds;
        }));
        ClickListItem(user, kNewComp, QStringLiteral("Обложка"));
        EXPECT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Обложка"))) << "the new component's tab";
        user.Click(QStringLiteral("btnSave"));
        EXPECT_TRUE(Eventually(QStringLiteral("the cover on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(newComponent);
            ASeen = QStringLiteral("%1 such components").arg(count);
            return count == 1;
        }));
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COMP_COUNTER FROM HB_PRODUCTION WHERE ID = %1").arg(templateId)),
                  components + 1);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("nothing left to save"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(QStringLiteral("btnSave"));
            ASeen = !save ? QStringLiteral("no Save button") : save->isEnabled() ? QStringLiteral("enabled") : QString();
            return save && !save->isEnabled();
        }, 5000));
        // Away to the orders and back.
        user.ClickElement(QStringLiteral("paLEFTBAR"), QString::number(kSectionOrders));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the orders journal"), [](QString &ASeen) {
            ASeen = QStringLiteral("not shown");
            return TUser::Grid(QStringLiteral("vtaWO_ORDERS")) != nullptr;
        }));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        EXPECT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Обложка"))) << "the cover after coming back";
    });
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(templateId)),
              components + 1)
        << "one pick, one component";
}

TEST_F(ServiceTemplates, TheNewComponentListOpensWhollyOnTheScreenInTheSizeTheSectionAsks)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("hteADD_NEW_COMP"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the component list on the screen, 180 x 458"), [](QString &ASeen) {
            QWidget *popup = TUser::Widget(QStringLiteral("frmPopups"));
            if (!popup || !TUser::Widget(kNewComp)) {
                ASeen = QStringLiteral("no component list shown");
                return false;
            }
            const QRect shown = popup->frameGeometry();
            const QScreen *screen = popup->screen() ? popup->screen() : QGuiApplication::primaryScreen();
            const QRect area = screen->availableGeometry();
            ASeen = QStringLiteral("%1,%2 %3 x %4 on %5 x %6")
                        .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height()).arg(area.width()).arg(area.height());
            return area.contains(shown) && shown.size() == QSize(180, 458);
        }));
    });
}

// A new template of the business cards' folder gets two components, one pick after the other.
TEST_F(ServiceTemplates, ASecondNewComponentIsPickedRightAfterTheFirst)
{
    const QString name = QStringLiteral("Две части");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("hteADD_NEW_RECORD"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new template chosen"), [](QString &ASeen) {
            TkvtVTAdapter *tree = TUser::Grid(kTemplates);
            const TkvtDataRecord *row = tree ? tree->CurrentRecord() : nullptr;
            ASeen = row ? QStringLiteral("row %1").arg(row->GetInt64(QStringLiteral("ID"))) : QStringLiteral("no row");
            return row && row->GetInt64(QStringLiteral("ID")) < 0;
        }));
        Retype(user, QStringLiteral("edtTEMPL_NAME"), name);
        user.Key(Qt::Key_Tab);
        for (const QString &kind : {QStringLiteral("Обложка"), QStringLiteral("Товар")}) {
            user.WaitUntilIdle();
            user.ClickElement(kTemplateTools, QStringLiteral("hteADD_NEW_COMP"));
            ClickListItem(user, kNewComp, kind);
            EXPECT_TRUE(user.WaitForElement(kItemParams, kind)) << "the tab of the new " << kind.toStdString();
        }
        user.Shot(QStringLiteral("two new components"));
        user.Click(QStringLiteral("btnSave"));
        EXPECT_TRUE(Eventually(QStringLiteral("both components on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT C.NAME FROM HB_PRODUCTION_COMP C JOIN HB_PRODUCTION P "
                                                               "ON P.ID = C.PARENT_ID WHERE P.NAME = '%1' ORDER BY C.INTERNAL_INDEX")
                                                    .arg(name));
            QStringList names;
            for (qsizetype i = 0; i < rows.Count(); ++i)
                names << rows.At(i).At(0).AsString();
            ASeen = names.join(QStringLiteral(", "));
            return ASeen == u"Обложка, Товар";
        }));
    });
}

TEST_F(ServiceTemplates, TheTemplateTreeShowsFoldersAndTemplatesWithTheirIcons)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        for (const QString &type : {QStringLiteral("hteTEMPL_BASE"), QStringLiteral("hteTEMPL_FIRM")}) {
            user.ClickElement(QStringLiteral("paTEMPLTYPE_SELECTOR"), type);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the folder and template icons of ") + type, [](QString &ASeen) {
                TkvtVTAdapter *tree = TUser::Grid(kTemplates);
                TreeGrid::TTreeNode *folder = tree ? tree->Tree()->GetFirstVisible() : nullptr;
                if (!folder) {
                    ASeen = QStringLiteral("no template tree");
                    return false;
                }
                const QString folderName = TUser::CellText(tree, folder, QStringLiteral("NAME"));
                TreeGrid::TTreeNode *first = tree->Tree()->GetFirstChild(folder);
                const QString templateName = first ? TUser::CellText(tree, first, QStringLiteral("NAME")) : QString();
                const int folderImage = RowImage(tree, folderName.trimmed());
                const int templateImage = first ? RowImage(tree, templateName.trimmed()) : -1;
                ASeen = QStringLiteral("%1: %2, %3: %4").arg(folderName).arg(folderImage).arg(templateName).arg(templateImage);
                return folderImage == 38 && templateImage == 31;
            }, 5000));
        }
        // The icons of the hierarchies, on the screen.
        user.Shot(QStringLiteral("template tree"));
        user.ClickElement(QStringLiteral("paTOP"), QStringLiteral("hteADD_WORKS"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("works tree"));
    });
}

} // namespace
} // namespace Acceptance
