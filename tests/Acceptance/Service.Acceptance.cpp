// The service section's production templates as the administrator edits them: the template
// tree, a new component of a template and the popup it is picked from.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QListWidget>
#include <QScreen>
#include <QTest>

#include <tuple>

namespace Acceptance {
namespace {

using ServiceTemplates = TScenario;

// These names are looked up at run time through TUser::Grid, TUser::Widget and ClickElement, so a
// control renamed in the program breaks the tests without breaking the build. The SQL in several
// tests spells the template name 'Визитки' out again instead of using kBusinessCards, so the two
// must be changed together.
const QString kTemplates = QStringLiteral("vtaHB_PRODUCTION");
const QString kTemplateTools = QStringLiteral("paTOOLS_crdHB_TEMPLATES");
const QString kNewComp = QStringLiteral("lbNEW_COMP");
const QString kBusinessCards = QStringLiteral("Визитки");

// The service section from the left bar, then its templates page.
void OpenTemplatesPage(TUser &AUser)
{
    // The section is opened before the click on paTOP because the page strip has to be the service
    // section's. The idle wait at the end lets callers turn to the tree at once.
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ШАБЛОНЫ"));
    AUser.WaitUntilIdle();
}

// A template picked in the tree, and its parameter page built with the tab of AComponent.
void PickTemplate(TUser &AUser, const QString &AName, const QString &AComponent)
{
    // AComponent has to be a component the template already has: its caption is what the wait
    // looks for in the parameter page, and finding it tells that the page now shows the picked
    // template.
    AUser.ClickCell(kTemplates, QStringLiteral("NAME"), AName);
    AUser.WaitForElement(kItemParams, AComponent);
}

// The texts of a shown list box, top to bottom.
QStringList ListTexts(const QString &AName)
{
    // A widget that is missing, or that is not a QListWidget, gives an empty list, just as a list
    // box without items does. That lets callers poll this function while the popup is still
    // opening, but it also means that an empty result does not prove the list is there.
    QStringList texts;
    if (auto *list = qobject_cast<QListWidget *>(TUser::Widget(AName)))
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
    return texts;
}

// A click on the item of a shown list box whose text is AText.
void ClickListItem(TUser &AUser, const QString &AName, const QString &AText)
{
    // The list is read afresh at each poll and no pointer to it is kept, since the popup may still
    // be opening or filling. When the text does not turn up, the function returns without
    // clicking, and ASeen holds the texts that were listed instead.
    if (!AUser.WaitFor(QStringLiteral("\"%1\" in %2").arg(AText, AName), [&](QString &ASeen) {
            ASeen = ListTexts(AName).join(QStringLiteral(", "));
            return ListTexts(AName).contains(AText);
        }))
        return;
    // The place is passed as a function, not as a point, so the item is found by its text when the
    // click needs it. Both strings are captured by value and do not depend on the caller's.
    AUser.ClickOn(AText, [AName, AText] { return TUser::AtListItem(AName, AText); });
}

// The image the tree gives the row whose name is AText, -1 for none.
int RowImage(TkvtVTAdapter *ATree, const QString &AText)
{
    TreeGrid::TTreeNode *node = TUser::RowWithText(ATree, QStringLiteral("NAME"), AText);
    TreeGrid::TVirtualTreeGrid *tree = ATree->Tree();
    // A row that is not found, a tree without an image list and a tree without an image handler
    // all count as having no icon. ATree itself must not be null, because its Tree() has already
    // been called by this point.
    if (!node || !tree->Images() || !tree->OnGetImageIndex)
        return -1;
    bool ghosted = false;
    int index = -1;
    // The icon is not read from the pixels: the tree's own handler is asked for it. The index
    // starts at -1, so a handler that leaves it untouched reads as no image.
    tree->OnGetImageIndex(node, TreeGrid::TImageKind::Normal, 0, ghosted, index);
    return index;
}

// The server's state is read first and the expectations are built from it, then the cover is added
// through the page and looked for twice: on the server after the save, and in the page after a
// visit to the orders. Expecting "what was there plus one" keeps the test free of a fixed number
// of components.
TEST_F(ServiceTemplates, AnAdministratorAddsACoverToTheBusinessCardsAndFindsItAgainAfterComingBack)
{
    const qint64 templateId = ServerCount(QStringLiteral("SELECT ID FROM HB_PRODUCTION WHERE NAME = 'Визитки'"));
    const qint64 coverType = ServerCount(QStringLiteral("SELECT ID FROM HB_ST_COMPONENT_TYPES WHERE NAME = 'Обложка'"));
    // The count has to be taken before Play, since the expected index, the expected counter and
    // the closing total are all computed from it.
    const qint64 components =
        ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(templateId));
    QStringList kinds;
    // The popup is expected to offer exactly the component types not marked deleted, in the order
    // of their IDs, so the query's filter and ordering are part of what is tested.
    const Json::Value rows = ServerRows(QStringLiteral("SELECT NAME FROM HB_ST_COMPONENT_TYPES WHERE DELETED = FALSE ORDER BY ID"));
    for (qsizetype i = 0; i < rows.Count(); ++i)
        kinds << rows.At(i).At(0).AsString();
    // Without this check an empty kinds would equal the empty list that ListTexts returns for a
    // popup that never opened, and the wait below would pass with nothing on the screen.
    ASSERT_FALSE(kinds.isEmpty());
    // The query pins the new row down by template, type, name and position. With one component
    // beforehand the cover must have INTERNAL_INDEX 2; a cover saved at any other position is not
    // counted.
    const QString newComponent = QStringLiteral(
        "SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND COMP_TYPE_ID = %2 AND NAME = 'Обложка' "
        "AND INTERNAL_INDEX = %3").arg(templateId).arg(coverType).arg(components + 1);
    Play([&](TUser &user) {
        // A failed ASSERT leaves only the lambda given to Play, so the remaining steps of the user
        // are skipped while the code after Play still runs. The same holds for the other ASSERT
        // checks inside these lambdas.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("+ Компонент"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the component kinds listed"), [&](QString &ASeen) {
            ASeen = ListTexts(kNewComp).join(QStringLiteral(", "));
            // The whole lists are compared, so a missing kind, an extra one or a different order
            // keeps the wait from succeeding.
            return ListTexts(kNewComp) == kinds;
        }));
        ClickListItem(user, kNewComp, QStringLiteral("Обложка"));
        EXPECT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Обложка"))) << "the new component's tab";
        user.ClickButton(QStringLiteral("Сохранить"));
        // The click on the Save button does not tell when the row has arrived, so the server is
        // polled until the query finds exactly one such component.
        EXPECT_TRUE(Eventually(QStringLiteral("the cover on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(newComponent);
            ASeen = QStringLiteral("%1 such components").arg(count);
            return count == 1;
        }));
        // The counter on the template's row has to move along with its component rows. The
        // comparison with components + 1 presumes that the two agreed before the test: a template
        // with one row and a counter of 1 must end at 2.
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COMP_COUNTER FROM HB_PRODUCTION WHERE ID = %1").arg(templateId)),
                  components + 1);
        // A missing button must not pass for a disabled one, so the condition asks for both the
        // widget and its disabled state. ASeen tells the two failures apart and is empty only on
        // success.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("nothing left to save"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(QStringLiteral("btnSave"));
            ASeen = !save ? QStringLiteral("no Save button") : save->isEnabled() ? QStringLiteral("enabled") : QString();
            return save && !save->isEnabled();
        }, 5000));
        // Away to the orders and back.
        user.ClickElement(QStringLiteral("paLEFTBAR"), SectionCaption(kSectionOrders));
        // This is an ASSERT because coming back proves something only if the templates page was
        // really left. The orders grid being there is the sign of that.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the orders journal"), [](QString &ASeen) {
            ASeen = QStringLiteral("not shown");
            return TUser::Grid(QStringLiteral("vtaWO_ORDERS")) != nullptr;
        }));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        EXPECT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Обложка"))) << "the cover after coming back";
    });
    // The query used after the save counts only a cover at position components + 1, so a second
    // one saved at components + 2 would go unnoticed there. The total over the template catches
    // it.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(templateId)),
              components + 1)
        << "one pick, one component";
}

// Size and position are checked together in one wait, so the popup may still be moving or resizing
// at the first polls. Only a moment at which both are right counts.
TEST_F(ServiceTemplates, TheNewComponentListOpensWhollyOnTheScreenInTheSizeTheSectionAsks)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("+ Компонент"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the component list on the screen, 180 x 458"), [](QString &ASeen) {
            QWidget *popup = TUser::Widget(QStringLiteral("frmPopups"));
            // The popup form alone is not enough: the list has to be found as well, so that the
            // size measured is that of the form with the component list shown.
            if (!popup || !TUser::Widget(kNewComp)) {
                ASeen = QStringLiteral("no component list shown");
                return false;
            }
            // The frame geometry includes the window's frame, so 180 x 458 is the outer size and a
            // frame added to the popup would change the result.
            const QRect shown = popup->frameGeometry();
            // The popup is measured against the screen it stands on, which matters with several
            // monitors; the primary screen serves when the widget reports none. The available
            // geometry leaves out areas the desktop reserves, such as a task bar.
            const QScreen *screen = popup->screen() ? popup->screen() : QGuiApplication::primaryScreen();
            const QRect area = screen->availableGeometry();
            ASeen = QStringLiteral("%1,%2 %3 x %4 on %5 x %6")
                        .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height()).arg(area.width()).arg(area.height());
            // Touching the edge is allowed. On an area 1920 wide starting at 0, a popup 180 wide
            // may start at 1740, where its last column is 1919; at 1741 it would stick out.
            return area.contains(shown) && shown.size() == QSize(180, 458);
        }));
    });
}

// A new template of the business cards' folder gets two components, one pick after the other.
TEST_F(ServiceTemplates, ASecondNewComponentIsPickedRightAfterTheFirst)
{
    // The template has no server ID until it is saved, so the name typed here is what the query at
    // the end finds it by. It must not be the name of a template already on the server.
    const QString name = QStringLiteral("Две части");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("+ Шаблон"));
        // A row that was never saved carries a negative ID, which tells the new template from the
        // business cards selected just before. This has to be an ASSERT: if the business cards
        // were still current, the name typed next would go to them.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new template chosen"), [](QString &ASeen) {
            TkvtVTAdapter *tree = TUser::Grid(kTemplates);
            const TkvtDataRecord *row = tree ? tree->CurrentRecord() : nullptr;
            ASeen = row ? QStringLiteral("row %1").arg(row->GetInt64(QStringLiteral("ID"))) : QStringLiteral("no row");
            return row && row->GetInt64(QStringLiteral("ID")) < 0;
        }));
        Retype(user, QStringLiteral("edtTEMPL_NAME"), name);
        user.Key(Qt::Key_Tab);
        for (const QString &kind : {QStringLiteral("Обложка"), QStringLiteral("Товар")}) {
            // The idle wait opens each round, so the second pick begins only when the name, or the
            // first component, has been dealt with.
            user.WaitUntilIdle();
            user.ClickElement(kTemplateTools, QStringLiteral("+ Компонент"));
            ClickListItem(user, kNewComp, kind);
            EXPECT_TRUE(user.WaitForElement(kItemParams, kind)) << "the tab of the new " << kind.toStdString();
        }
        user.Shot(QStringLiteral("two new components"));
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(Eventually(QStringLiteral("both components on the server"), [&](QString &ASeen) {
            // Ordering by INTERNAL_INDEX makes the comparison check the order of the picks as well
            // as their number. "Товар, Обложка" fails, and so does a kind saved twice.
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

// Each of the two template types is chosen in turn, and the icons of the first folder and of its
// first template are read through RowImage. The pictures themselves are only recorded by the
// shots.
TEST_F(ServiceTemplates, TheTemplateTreeShowsFoldersAndTemplatesWithTheirIcons)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        for (const QString &type : {QStringLiteral("Базовые"), QStringLiteral("Фирма")}) {
            user.ClickElement(QStringLiteral("paTEMPLTYPE_SELECTOR"), type);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the folder and template icons of ") + type, [](QString &ASeen) {
                TkvtVTAdapter *tree = TUser::Grid(kTemplates);
                // The folder is taken as the first visible row, so the test relies on the tree
                // beginning with a folder that has a template in it. The nodes are fetched again
                // at each poll, because choosing a type may refill the tree.
                TreeGrid::TTreeNode *folder = tree ? tree->Tree()->GetFirstVisible() : nullptr;
                if (!folder) {
                    ASeen = QStringLiteral("no template tree");
                    return false;
                }
                const QString folderName = TUser::CellText(tree, folder, QStringLiteral("NAME"));
                TreeGrid::TTreeNode *first = tree->Tree()->GetFirstChild(folder);
                const QString templateName = first ? TUser::CellText(tree, first, QStringLiteral("NAME")) : QString();
                // RowImage finds its row by text, hence the trimmed names. A folder without
                // children gives -1 for the template, which keeps the wait going until a child
                // appears.
                const int folderImage = RowImage(tree, folderName.trimmed());
                const int templateImage = first ? RowImage(tree, templateName.trimmed()) : -1;
                ASeen = QStringLiteral("%1: %2, %3: %4").arg(folderName).arg(folderImage).arg(templateName).arg(templateImage);
                // Both numbers are indexes into the tree's image list, 38 for the folder row and
                // 31 for the template row. Reordering that list means changing them here, and the
                // -1 of a missing icon matches neither.
                return folderImage == 38 && templateImage == 31;
            }, 5000));
        }
        // The icons of the hierarchies, on the screen.
        user.Shot(QStringLiteral("template tree"));
        user.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ДОПРАБОТЫ"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("works tree"));
    });
}

// ---- A template's materials, linked components, copies and menus ----

const QString kThickPaper = QStringLiteral("Бумага мелованная 300 г/м2, SRA3");

// The server's components of the template named ATemplate, "NAME:COMP_TYPE_ID:PARENTCOMP_ID"
// with the linked component written by its name, in their order.
QString SavedComponents(const Json::Value &ARows)
{
    // The rows must carry the columns NAME and LINKED. The rows (Печать, 0) and (Ламинация,
    // Печать) become "Печать:0, Ламинация:Печать"; no rows give an empty string. The order is that
    // of the query, so the caller's ORDER BY decides it.
    QStringList names;
    for (qsizetype i = 0; i < ARows.Count(); ++i)
        names << Text(ARows.At(i), "NAME") + u':' + Text(ARows.At(i), "LINKED");
    return names.join(QStringLiteral(", "));
}

// The fixture of the tests from here on. It stands on the order scenario instead of the plain one
// used above, and adds the right click that opens a template's menu.
class TemplateRoad : public TOrderScenario {
protected:
    // The row of the template tree whose name is AName, right-clicked: the menu it opens.
    void RightClickTemplate(TUser &AUser, const QString &AName)
    {
        // The tree and the row are looked up again each time the place is asked for, so the second
        // click still lands on the row if the tree was rebuilt or scrolled after the first.
        const auto row = [AName] {
            TkvtVTAdapter *tree = TUser::Grid(kTemplates);
            return TUser::AtCell(tree, TUser::RowWithText(tree, QStringLiteral("NAME"), AName), QStringLiteral("NAME"));
        };
        // The left click makes the row current before the right click opens the menu on it, so the
        // menu's commands concern this template and not the one chosen earlier.
        AUser.ClickOn(QStringLiteral("the template \"%1\"").arg(AName), row);
        AUser.ClickOn(QStringLiteral("the template \"%1\"").arg(AName), row, Qt::RightButton);
    }
};

// The business cards' print has its papers taken away and then gets one in the service section:
// an item made of it prints on that paper and is priced with it.
TEST_F(TemplateRoad, AMaterialAddedToATemplateIsTheOneItsItemsPrintOn)
{
    const qint64 templateId = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Визитки'"));
    // Only the template is given, not the component's name, so this relies on the print being the
    // one component of the business cards. The check for exactly one component row in the order's
    // item relies on it too.
    const qint64 print = IdWhere(QStringLiteral("HB_PRODUCTION_COMP"), QStringLiteral("PARENT_ID = %1").arg(templateId));
    const qint64 paper = IdWhere(QStringLiteral("HB_STORAGE"), QStringLiteral("NAME = '%1'").arg(kThickPaper));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        // The print's papers taken away first: "Удалить все", "Да", "Сохранить".
        user.ClickElement(kItemParams, QStringLiteral("del_all_mat"));
        user.Answer(QStringLiteral("Да"));
        user.WaitUntilIdle();
        user.ClickButton(QStringLiteral("Сохранить"));
        // The empty state is confirmed on the server before a paper is added. Otherwise a paper
        // left from before could satisfy the later checks without the new one having been saved.
        EXPECT_TRUE(Eventually(QStringLiteral("the print without a paper on the server"), [&](QString &ASeen) {
            const qint64 listed =
                ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP_MAT WHERE PARENT_ID = %1").arg(print));
            ASeen = QStringLiteral("%1 papers").arg(listed);
            return listed == 0;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        ASSERT_NO_FATAL_FAILURE(AddMaterial(user, kThickPaper));
        // The page marks each material with an element named after its ID in HB_STORAGE, so this
        // finds the paper itself and not merely a text that looks like it.
        EXPECT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("material_%1").arg(paper)));
        user.Shot(QStringLiteral("the paper of the business cards"));
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(Eventually(QStringLiteral("the paper on the server's template"), [&](QString &ASeen) {
            // One row brings two facts about the print: the material chosen on the component, and
            // how often the paper stands in its list of materials. Both are needed, as a paper can
            // be listed without being the chosen one, and LISTED must be 1, so a paper saved twice
            // fails.
            const Json::Value rows = ServerRows(
                QStringLiteral("SELECT c.MATERIAL_ID, (SELECT COUNT(*) FROM HB_PRODUCTION_COMP_MAT m WHERE m.PARENT_ID = c.ID "
                               "AND m.MATERIAL_ID = %1) AS LISTED FROM HB_PRODUCTION_COMP c WHERE c.ID = %2")
                    .arg(paper).arg(print));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1 && Integer(rows.At(0), "LISTED") == 1 && Integer(rows.At(0), "MATERIAL_ID") == paper;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());

        // The item of the template, in a new order.
        OpenSection(user, kSectionOrders);
        // The order and then the item must exist before anything is read from them, so an ID that
        // is not positive ends the user's steps here.
        ASSERT_GT(OpenNewOrder(user), 0);
        const qint64 item = AddItemFromBaseTemplate(user, templateId);
        ASSERT_GT(item, 0);
        // The item has component rows of its own in WO_PRODUCTION_COMP. The material shows that
        // the template's paper was carried over, and a cost above zero shows that it entered the
        // price; the amount itself is not checked.
        EXPECT_TRUE(Eventually(QStringLiteral("the item's print on the paper, priced with it"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT MATERIAL_ID, RET_MAT_COST FROM WO_PRODUCTION_COMP "
                                                               "WHERE PARENT_ID = %1").arg(item));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1 && Integer(rows.At(0), "MATERIAL_ID") == paper && Number(rows.At(0), "RET_MAT_COST") > 0;
        }));
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the item list naming the paper"), [&](QString &ASeen) {
            ASeen = ComponentLine(QStringLiteral("Печать"));
            // The absence of "Материал не выбран" is asked for separately, because a line could
            // name the paper and still carry that notice.
            return ASeen.contains(kThickPaper) && !ASeen.contains(QStringLiteral("Материал не выбран"));
        }));
    });
}

// The laminating of a new template follows its print: the link chosen before the template was
// ever saved is the one the server keeps, and the page shows it after the save.
TEST_F(TemplateRoad, ALinkedComponentChosenBeforeTheFirstSaveIsKept)
{
    const QString name = QStringLiteral("Листовки с ламинацией");
    const QString laminator = QStringLiteral("Ламинатор рулонный 330");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
        user.ClickElement(kTemplateTools, QStringLiteral("+ Шаблон"));
        Retype(user, QStringLiteral("edtTEMPL_NAME"), name);
        user.Key(Qt::Key_Tab);
        user.WaitUntilIdle();
        user.ClickElement(kTemplateTools, QStringLiteral("+ Компонент"));
        ClickListItem(user, kNewComp, QStringLiteral("Печать"));
        // The print has to be there before the laminating is added, since it is the component to
        // link to. Adding it first also puts it first in INTERNAL_INDEX, the order in which the
        // server's links are compared below.
        ASSERT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Печать")));
        user.WaitUntilIdle();
        user.ClickElement(kTemplateTools, QStringLiteral("+ Компонент"));
        ClickListItem(user, kNewComp, QStringLiteral("Ламинация"));
        ASSERT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Ламинация")));
        user.WaitUntilIdle();
        // The laminating's technology and device, from their lists.
        for (const auto &[box, table, offered] :
             {std::tuple{QStringLiteral("cbbWORK_TYPE_ID"), QStringLiteral("HB_ST_WORK_TYPES"), QStringLiteral("Ламинация")},
              std::tuple{QStringLiteral("cbbDEVICE_ID"), QStringLiteral("HB_DEVICES"), laminator}}) {
            // The entry in the opened list is found by its record's ID, so the name is first
            // turned into an ID through the table the box draws from: work types for the
            // technology, devices for the laminator.
            const qint64 id = IdWhere(table, QStringLiteral("NAME = '%1'").arg(offered));
            user.Click(box);
            user.ClickOn(offered, [box, id] { return AtOfferedRecord(box, id); });
            user.WaitUntilIdle();
        }
        // The list of components to link to is awaited only after the technology and the device
        // are chosen. Without it the next click would have no link to set, hence the ASSERT.
        ASSERT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("parcompList")));
        user.ClickElement(kItemParams, QStringLiteral("Печать"));
        user.Shot(QStringLiteral("the laminating linked to the print"));
        user.ClickButton(QStringLiteral("Сохранить"));
        // The components of the templates so named, each link by the name of a component of the
        // same template (its id when it names none).
        const auto links = [&](const QString &AExpected) {
            // The inner query gives a name only when the linked component belongs to the same
            // template. A link still holding an ID from before the save, or a copy pointing at the
            // original's print, shows as a bare number, "Ламинация:57" for instance, and fails the
            // comparison. A component without a link reads as 0.
            return Eventually(QStringLiteral("the links on the server: ") + AExpected, [&](QString &ASeen) {
                const Json::Value rows = ServerRows(
                    QStringLiteral("SELECT c.NAME, COALESCE((SELECT l.NAME FROM HB_PRODUCTION_COMP l WHERE l.ID = c.PARENTCOMP_ID "
                                   "AND l.PARENT_ID = c.PARENT_ID), c.PARENTCOMP_ID) AS LINKED FROM HB_PRODUCTION_COMP c "
                                   "JOIN HB_PRODUCTION p ON p.ID = c.PARENT_ID WHERE p.NAME = '%1' AND p.DELETED = FALSE "
                                   "ORDER BY p.ID, c.INTERNAL_INDEX").arg(name));
                ASeen = SavedComponents(rows);
                return ASeen == AExpected;
            });
        };
        EXPECT_TRUE(links(QStringLiteral("Печать:0, Ламинация:Печать")));
        user.WaitUntilIdle();
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the print lit as the linked component"), [](QString &ASeen) {
            Html::THtmlPanel *page = TUser::Panel(kItemParams);
            QStringList lit;
            if (page)
                for (const Html::THtmlElement &button : page->SelectAll(QStringLiteral("#parcompList .checked")))
                    lit << button.Text().trimmed();
            ASeen = lit.join(u'|');
            // Comparing with a list of one entry refuses a page with nothing checked as well as
            // one with two components checked at once.
            return lit == QStringList{QStringLiteral("Печать")};
        }));
        // Its copy, pasted beside it, laminates its own print.
        user.ClickCell(kTemplates, QStringLiteral("NAME"), name);
        // The shortcut acts on the row clicked just before. The notice of the copy is awaited
        // before the paste, so that Ctrl+V finds the template already in the buffer.
        user.Key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Шаблон скопирован в буфер")));
        user.Key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Шаблон склонирован")));
        // The templates come in the order of their IDs, so the original's two components stand
        // before the copy's. No Save is pressed after the paste: the copy has to reach the server
        // by itself, with its laminating linked to its own print.
        EXPECT_TRUE(links(QStringLiteral("Печать:0, Ламинация:Печать, Печать:0, Ламинация:Печать")));
    });
}

// Copies pasted into a folder of their own are what the tree shows: the business cards renamed
// and not yet saved, a new template never saved.
TEST_F(TemplateRoad, ACopiedTemplateIsPastedIntoAnotherFolderAsShown)
{
    const QString renamed = QStringLiteral("Визитки премиум");
    const QString created = QStringLiteral("Календари");
    const QString folder = QStringLiteral("Новая папка");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        user.ClickElement(QStringLiteral("paTEMPLTYPE_SELECTOR"), QStringLiteral("+"));
        user.WaitUntilIdle();
        user.ClickButton(QStringLiteral("Сохранить"));
        // The folder is never given a name here: "Новая папка" is the one it gets on its own.
        // Exactly one such folder is required because the later query finds the copies by that
        // name.
        ASSERT_TRUE(Eventually(QStringLiteral("the new folder on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_FOLDERS WHERE NAME = '%1'").arg(folder));
            ASeen = QString::number(count);
            return count == 1;
        }));
        user.WaitUntilIdle();
        // The tree shows the folders closed after the new one: the base folder opened again.
        user.DoubleClickCell(kTemplates, QStringLiteral("NAME"), QStringLiteral("Базовые изделия"));
        // The business cards renamed; then a template of their folder that was never saved.
        QStringList pasted;
        for (const QString &copied : {renamed, created}) {
            SCOPED_TRACE(copied.toStdString());
            // The two rounds prepare different sources: an existing template with an unsaved new
            // name, and a template the server has never seen. The second clicks the base folder
            // first, because the previous paste left the selection at the new folder and the
            // template would otherwise be made from there.
            if (copied == renamed) {
                PickTemplate(user, kBusinessCards, QStringLiteral("Печать"));
            } else {
                user.ClickCell(kTemplates, QStringLiteral("NAME"), QStringLiteral("Базовые изделия"));
                user.ClickElement(kTemplateTools, QStringLiteral("+ Шаблон"));
            }
            Retype(user, QStringLiteral("edtTEMPL_NAME"), copied);
            // Clicking the row by its new name requires the tree to show that name already, and
            // takes the focus from the name field to the tree, where Ctrl+C is meant to act. Save
            // is deliberately not pressed.
            user.ClickCell(kTemplates, QStringLiteral("NAME"), copied);
            user.Key(Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(user.WaitForToast(QStringLiteral("Шаблон скопирован в буфер")));
            // The folder is selected between the copy and the paste, since the selected row
            // decides where the copy goes.
            user.ClickCell(kTemplates, QStringLiteral("NAME"), folder);
            user.Key(Qt::Key_V, Qt::ControlModifier);
            EXPECT_TRUE(user.WaitForToast(QStringLiteral("Шаблон склонирован")));
            // The expectation grows with the rounds: "Визитки премиум" after the first, then
            // "Визитки премиум" and "Календари" after the second. Ordering by ID makes this the
            // order of pasting, so a copy lost or made twice in either round shows up.
            pasted << copied;
            EXPECT_TRUE(Eventually(QStringLiteral("the copies in the new folder"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(QStringLiteral("SELECT p.NAME FROM HB_PRODUCTION p JOIN HB_PRODUCTION_FOLDERS f "
                                                                   "ON f.ID = p.PARENT_ID WHERE f.NAME = '%1' ORDER BY p.ID").arg(folder));
                QStringList names;
                for (qsizetype i = 0; i < rows.Count(); ++i)
                    names << Text(rows.At(i), "NAME");
                ASeen = names.join(QStringLiteral(", "));
                return names == pasted;
            }));
            user.WaitUntilIdle();
        }
        user.Shot(QStringLiteral("the copy in its folder"));
    });
}

// What the menu of a template offers, and each offered command doing what it says: the copy,
// its paste beside the template, the delete.
TEST_F(TemplateRoad, TheMenuOfATemplateOffersOnlyWhatWorks)
{
    // Deleted templates stay in the table with a flag, so only rows with DELETED = FALSE count.
    // The checks below compare with the number found at the start, not with a fixed one.
    const auto copies = [this] {
        return ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION WHERE NAME = 'Визитки' AND DELETED = FALSE"));
    };
    const qint64 before = copies();
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        // Opens the menu and compares all it shows, in order. Hidden actions and separators are
        // left out, and disabled ones are marked " (недоступно)", so an action that changes its
        // state fails as surely as one that is missing. The menu stays open afterwards for the
        // command that the caller chooses next.
        const auto offered = [&](const QString &AWhat, const QStringList &AExpected) {
            RightClickTemplate(user, kBusinessCards);
            EXPECT_TRUE(user.WaitFor(AWhat, [&](QString &ASeen) {
                // The cast gives null both when no popup is open and when the popup is not a menu.
                // The list then stays empty and cannot match the expected commands, so the wait
                // goes on.
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                QStringList shown;
                if (menu)
                    for (QAction *action : menu->actions())
                        if (action->isVisible() && !action->isSeparator())
                            shown << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (недоступно)"));
                ASeen = menu ? shown.join(QStringLiteral(", ")) : QStringLiteral("no menu");
                return shown == AExpected;
            }, 5000));
        };
        offered(QStringLiteral("the menu before a copy"),
                {QStringLiteral("Вырезать (CTRL + X) (недоступно)"), QStringLiteral("Копировать (CTRL + C)"),
                 QStringLiteral("Вставить (CTRL + V) (недоступно)"), QStringLiteral("Удалить (DELETE)"),
                 QStringLiteral("Переименовать (F2) (недоступно)")});
        user.ChooseMenuItem(QStringLiteral("Копировать (CTRL + C)"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Шаблон скопирован в буфер")));
        // Compared with the first menu only the paste has changed, from disabled to enabled, since
        // there is now a template in the buffer.
        offered(QStringLiteral("the menu after the copy"),
                {QStringLiteral("Вырезать (CTRL + X) (недоступно)"), QStringLiteral("Копировать (CTRL + C)"),
                 QStringLiteral("Вставить (CTRL + V)"), QStringLiteral("Удалить (DELETE)"),
                 QStringLiteral("Переименовать (F2) (недоступно)")});
        user.ChooseMenuItem(QStringLiteral("Вставить (CTRL + V)"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Шаблон склонирован")));
        EXPECT_TRUE(Eventually(QStringLiteral("the pasted copy beside the template"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 templates so named").arg(copies());
            return copies() == before + 1;
        }));
        user.WaitUntilIdle();
        // Two templates carry this name by now, and the right click takes whichever row the search
        // by name finds. The check below therefore only counts them, and does not say which one
        // was deleted.
        RightClickTemplate(user, kBusinessCards);
        user.ChooseMenuItem(QStringLiteral("Удалить (DELETE)"));
        user.Answer(QStringLiteral("Да"));
        EXPECT_TRUE(Eventually(QStringLiteral("one of the two deleted"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 templates so named").arg(copies());
            return copies() == before;
        }));
        user.Shot(QStringLiteral("the template's menu done"));
    });
}

// Each print of the shop's templates is titled by what it prints: a plain print "Печать", the
// brochure's cover and block as such, each with its material's title.
TEST_F(TemplateRoad, EachPrintOfTheShopsTemplatesIsTitledByWhatItPrints)
{
    // One case of the table: Template and Component say what to open, Print and Material are the
    // titles expected there.
    struct TTitles {
        QString Template;
        QString Component;
        QString Print;
        QString Material;
    };
    // The banner's component is called "Широкий формат" and yet its print is titled "Печать", so
    // the title is not simply the component's name. The brochure comes twice, once for each of its
    // two parts.
    const std::vector<TTitles> cases = {
        {kBusinessCards, QStringLiteral("Печать"), QStringLiteral("Печать"), QStringLiteral("Материал")},
        {QStringLiteral("Листовки A5"), QStringLiteral("Печать"), QStringLiteral("Печать"), QStringLiteral("Материал")},
        {QStringLiteral("Баннер"), QStringLiteral("Широкий формат"), QStringLiteral("Печать"), QStringLiteral("Материал")},
        {QStringLiteral("Наклейки с контурной резкой"), QStringLiteral("Печать"), QStringLiteral("Печать"),
         QStringLiteral("Материал")},
        {QStringLiteral("Брошюра A5, 16 полос"), QStringLiteral("Обложка"), QStringLiteral("Печать обложки"),
         QStringLiteral("Материал обложки")},
        {QStringLiteral("Брошюра A5, 16 полос"), QStringLiteral("Блок"), QStringLiteral("Печать блока"),
         QStringLiteral("Материал блока")},
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenTemplatesPage(user);
        for (const TTitles &c : cases) {
            // Names the template and the component in any failure of this round; without it the
            // cases of the loop could not be told apart.
            SCOPED_TRACE((c.Template + u'/' + c.Component).toStdString());
            PickTemplate(user, c.Template, c.Component);
            // PickTemplate only waits until the component's tab exists. The click chooses it,
            // which matters for the brochure, where the cover and the block share one page and
            // only the chosen one gives the titles.
            user.ClickElement(kItemParams, c.Component);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the titles \"%1\" and \"%2\"").arg(c.Print, c.Material), [&](QString &ASeen) {
                Html::THtmlPanel *page = TUser::Panel(kItemParams);
                // A page or a title block that is not there yet gives an empty element and so an
                // empty title, which matches no case. The wait goes on until both titles are right
                // at the same poll, so titles left from the previous case do no harm.
                const Html::THtmlElement print = page ? page->SelectOne(QStringLiteral("#full_printblock .mtitle")) : Html::THtmlElement();
                const Html::THtmlElement material =
                    page ? page->SelectOne(QStringLiteral("#full_materialblock .mtitle")) : Html::THtmlElement();
                const QString printTitle = print ? Plain(print.Text()) : QString();
                const QString materialTitle = material ? Plain(material.Text()) : QString();
                ASeen = printTitle + QStringLiteral(" / ") + materialTitle;
                return printTitle == c.Print && materialTitle == c.Material;
            }, 5000));
        }
    });
}

} // namespace
} // namespace Acceptance
