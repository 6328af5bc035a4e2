// The documents section as a manager uses it: the kind tabs, the card of the focused document,
// deleting a document from the top bar.

#include "Acceptance.Scenario.h"
#include "Acceptance.PrintForms.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace Acceptance {
namespace {

using Documents = TScenario;

const QString kTop = QStringLiteral("paDOCS_TOP");
const QString kCard = QStringLiteral("paDOC_CARD");

struct TKindSeen {
    const char *Tab;
    const char *Grid;
    const char *Table;
    const char *Word;
};

const TKindSeen kKinds[] = {
    {"1", "vtaBK_DOCS_1_SCH", "BK_DOCS_1_SCH", "Счет"},
    {"2", "vtaBK_DOCS_2_ACT", "BK_DOCS_2_ACT", "Акт"},
    {"3", "vtaBK_DOCS_3_NAK", "BK_DOCS_3_NAK", "Накладная"},
    {"4", "vtaBK_DOCS_4_FAC", "BK_DOCS_4_FAC", "Счет-Фактура\\УПД"},
};

// The number of the document the kind's grid has focused; empty without one.
QString FocusedNumber(const char *AGrid)
{
    TkvtVTAdapter *grid = TUser::Grid(QLatin1String(AGrid));
    const TkvtDataRecord *document = grid ? grid->CurrentRecord() : nullptr;
    return document ? QString::number(document->GetInt64(QStringLiteral("NUM"))) : QString();
}

QString CardTitle()
{
    Html::THtmlPanel *card = TUser::Panel(kCard);
    return card ? TUser::Element(card, QStringLiteral("hteDOC_NUM")).Text().trimmed() : QString();
}

// Left menu "ДОКУМЕНТЫ", once the documents are loaded and the bills grid has its first row.
void OpenDocuments(TUser &AUser)
{
    OpenSection(AUser, kSectionDocs);
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the bills loaded and one focused"), [](QString &ASeen) {
        ASeen = CardTitle();
        return !FocusedNumber(kKinds[0].Grid).isEmpty();
    }));
}

// The kind's tab, until its grid has a focused document and the card names that document.
bool ShowKind(TUser &AUser, const TKindSeen &AKind)
{
    AUser.ClickElement(kTop, QLatin1String(AKind.Tab));
    return AUser.WaitFor(QStringLiteral("the card of the focused ") + QString::fromUtf8(AKind.Word), [&](QString &ASeen) {
        const QString number = FocusedNumber(AKind.Grid);
        ASeen = QStringLiteral("card \"%1\", focused \"%2\"").arg(CardTitle(), number);
        return !number.isEmpty() && CardTitle() == QString::fromUtf8(AKind.Word) + u' ' + number;
    }, 5000);
}

// "Бланк документа" for the card's document: the print form names every position of it.
void PrintsWhole(TUser &AUser, const QString &AFolder, const QStringList &APositions)
{
    AUser.ClickElement(kTop, QStringLiteral("hteSHOW_DOC_FORM"));
    AUser.WaitUntilIdle();
    EXPECT_TRUE(AUser.WaitFor(QStringLiteral("every position on the print form"), [&](QString &ASeen) {
        const QString text = PreviewText(AFolder);
        ASeen = text.isEmpty() ? TUser::ShownWindows().join(QStringLiteral(", ")) : text;
        for (const QString &position : APositions)
            if (!text.contains(position.simplified()))
                return false;
        return !text.isEmpty();
    }));
    AUser.Shot(QStringLiteral("the print form"));
    AUser.Click(QStringLiteral("sbuCLOSE"));
    EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the print form closed"), [](QString &) { return !PrintFormsWindow(); }, 5000));
}

// A shown drop-down menu's item, clicked where it is drawn.
bool ClickMenuItem(TUser &AUser, const QString &ACaption)
{
    const auto item = [ACaption]() -> std::pair<QMenu *, QAction *> {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return {nullptr, nullptr};
        for (QAction *action : menu->actions())
            if (action->text() == ACaption && action->isEnabled())
                return {menu, action};
        return {menu, nullptr};
    };
    if (!AUser.WaitFor(QStringLiteral("the menu item \"") + ACaption + u'"', [&](QString &ASeen) {
            const auto [menu, action] = item();
            ASeen = menu ? QStringLiteral("a menu without it") : QStringLiteral("no menu");
            return action != nullptr;
        }, 5000))
        return false;
    AUser.Act(QStringLiteral("click ") + ACaption, [item] {
        const auto [menu, action] = item();
        if (menu && action)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    return true;
}

// Bills, acts, bills again, waybills, invoices and back: each tab's card names its own document,
// also when the grid's focus did not move since the tab was last shown.
TEST_F(Documents, AManagerSwitchesKindTabsAndTheCardFollowsTheFocusedDocument)
{
    for (const TKindSeen &kind : kKinds)
        ASSERT_GT(ServerCount(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE DELETED = FALSE").arg(QLatin1String(kind.Table))), 0)
            << kind.Table << " has documents in the demo shop";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        for (const int kind : {0, 1, 0, 2, 3, 1, 0}) {
            ASSERT_TRUE(ShowKind(user, kKinds[kind])) << "tab " << kKinds[kind].Tab;
            user.Shot(QStringLiteral("tab ") + QLatin1String(kKinds[kind].Tab));
            // The card names our legal entity of the document, on every kind.
            const char *grid = kKinds[kind].Grid;
            const qint64 company = user.Get<qint64>([grid] {
                TkvtVTAdapter *documents = TUser::Grid(QLatin1String(grid));
                const TkvtDataRecord *document = documents ? documents->CurrentRecord() : nullptr;
                return document ? document->GetInt64(QStringLiteral("OUR_COMPANY_ID")) : 0;
            });
            const Json::Value names = ServerRows(QStringLiteral("SELECT NAME FROM HB_OUR_COMPANIES WHERE ID = %1").arg(company));
            ASSERT_EQ(names.Count(), 1) << "the legal entity " << company;
            const QString name = names.At(0).At(0).AsString();
            EXPECT_EQ(user.Get<QString>([] {
                          return TUser::Element(TUser::Panel(kCard), QStringLiteral("order_our_org")).Text().trimmed();
                      }).toStdString(),
                      name.toStdString())
                << "tab " << kKinds[kind].Tab;
        }
    });
}

// The trash button of the top bar asks for the focused act and deletes it on the server.
TEST_F(Documents, AManagerDeletesAnActWithTheTrashButton)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        ASSERT_TRUE(ShowKind(user, kKinds[1]));
        const QString number = user.Get<QString>([] { return FocusedNumber(kKinds[1].Grid); });
        const QString live = QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_2_ACT WHERE NUM = %1 AND DELETED = FALSE").arg(number);
        ASSERT_EQ(ServerCount(live), 1);
        EXPECT_FALSE(user.ElementHasClass(kTop, QStringLiteral("hteDELETE_DOC"), QStringLiteral("disabled")));
        user.ClickElement(kTop, QStringLiteral("hteDELETE_DOC"));
        user.Answer(QStringLiteral("Да"));
        EXPECT_TRUE(Eventually(QStringLiteral("the act gone on the server"), [&](QString &ASeen) {
            const int count = ServerCount(live);
            ASeen = QString::number(count);
            return count == 0;
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the act gone from the grid"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QLatin1String(kKinds[1].Grid));
            ASeen = grid && TUser::RowWithText(grid, QStringLiteral("NUM"), number) ? QStringLiteral("still there") : QString();
            return grid && !TUser::RowWithText(grid, QStringLiteral("NUM"), number);
        }));
    });
}

// The card's "+ Изделие | Услуга | Товар" on the acts tab: the editor opens for the focused act,
// a position typed there is saved under that act and listed on its card.
TEST_F(Documents, AManagerAddsAPositionToAnActFromItsCard)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        ASSERT_TRUE(ShowKind(user, kKinds[1]));
        const QString number = user.Get<QString>([] { return FocusedNumber(kKinds[1].Grid); });
        user.ClickElement(kCard, QStringLiteral("hteNEW_ITEM"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("edtNAME"), 5000)) << "the position editor";
        user.Shot(QStringLiteral("the position editor"));
        user.Click(QStringLiteral("edtNAME"));
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(QStringLiteral("Монтаж стенда"));
        user.Click(QStringLiteral("OkButton"));
        EXPECT_TRUE(Eventually(QStringLiteral("the position under the act on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT i.QUANTITY, i.UNITS FROM BK_DOCS_2_ACT_ITEMS i "
                                                               "JOIN BK_DOCS_2_ACT d ON d.ID = i.PARENT_ID "
                                                               "WHERE d.NUM = %1 AND i.NAME = 'Монтаж стенда'")
                                                    .arg(number));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.IsArray() && rows.Count() == 1;
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the position on the act's card"), [](QString &ASeen) {
            Html::THtmlPanel *card = TUser::Panel(kCard);
            ASeen = card ? TUser::Element(card, QStringLiteral("full_items_list")).Text() : QString();
            return ASeen.contains(QStringLiteral("Монтаж стенда, 1 шт."));
        }, 5000));
    });
}

struct TMadeFromBill {
    int Kind;             // index into kKinds
    const char16_t *Menu; // the bills tab's "+ Документ" menu item; none: the kind's own tab
    const char16_t *Done;
};

// Three bills without closing documents: an act and a waybill with "+ Документ" on their own
// tabs (the question names the bill), a transfer document from the menu "+ Документ" opens on the
// bills tab. Each arrives on the server with the bill's positions and is the card's document.
TEST_F(Documents, AManagerMakesAnActAWaybillAndAUpdFromBillsWithTheNewDocumentButton)
{
    const TMadeFromBill cases[] = {
        {1, nullptr, u"Акт успешно создан"},
        {2, nullptr, u"Накладная успешно создан"},
        {3, u"Создать СЧЕТ-ФАКТУРУ\\УПД", u"УПД успешно создан"},
    };
    const Json::Value bills = ServerRows(QStringLiteral(
        "SELECT b.ID, b.NUM, (SELECT COUNT(*) FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) FROM BK_DOCS_1_SCH b "
        "WHERE b.DELETED = FALSE AND EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_2_ACT d WHERE d.PARENT_ID = b.ID) "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_3_NAK d WHERE d.PARENT_ID = b.ID) "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_4_FAC d WHERE d.PARENT_ID = b.ID) ORDER BY b.NUM DESC"));
    ASSERT_TRUE(bills.IsArray());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_GE(bills.Count(), qsizetype(std::size(cases))) << "bills without closing documents in the demo shop";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        qsizetype next = 0;
        for (const TMadeFromBill &made : cases) {
            const TKindSeen &kind = kKinds[made.Kind];
            // The next bill the grid shows.
            qint64 billID = 0;
            QString billNum;
            qint64 positions = 0;
            ASSERT_TRUE(ShowKind(user, kKinds[0]));
            for (; next < bills.Count() && !billID; ++next) {
                const QString num = QString::number(bills.At(next).At(1).AsInt64());
                if (user.Get<bool>([&] {
                        TkvtVTAdapter *grid = TUser::Grid(QLatin1String(kKinds[0].Grid));
                        return grid && TUser::RowWithText(grid, QStringLiteral("NUM"), num);
                    })) {
                    billID = bills.At(next).At(0).AsInt64();
                    billNum = num;
                    positions = bills.At(next).At(2).AsInt64();
                }
            }
            ASSERT_GT(billID, 0) << "a bill without closing documents on the bills tab";
            user.ClickCell(QLatin1String(kKinds[0].Grid), QStringLiteral("NUM"), billNum);
            ASSERT_TRUE(user.WaitFor(QStringLiteral("the bill focused"), [&](QString &ASeen) {
                ASeen = FocusedNumber(kKinds[0].Grid);
                return ASeen == billNum;
            }));
            if (made.Menu) {
                user.ClickElement(kTop, QStringLiteral("hteNEW_DOC"));
                ASSERT_TRUE(ClickMenuItem(user, QString::fromUtf16(made.Menu)));
                ASSERT_TRUE(ShowKind(user, kind));
            } else {
                ASSERT_TRUE(ShowKind(user, kind));
                user.ClickElement(kTop, QStringLiteral("hteNEW_DOC"));
                user.Answer(QStringLiteral("Да"));
            }
            ASSERT_TRUE(user.WaitForToast(QString::fromUtf16(made.Done))) << kind.Table;
            user.WaitUntilIdle();
            const QString made_sql = QStringLiteral("SELECT d.NUM, (SELECT COUNT(*) FROM %1_ITEMS i WHERE i.PARENT_ID = d.ID) "
                                                    "FROM %1 d WHERE d.PARENT_ID = %2")
                                         .arg(QLatin1String(kind.Table))
                                         .arg(billID);
            QString number;
            EXPECT_TRUE(Eventually(QStringLiteral("the document with the bill's positions on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(made_sql);
                ASeen = QString::fromUtf8(Json::Write(rows));
                if (!rows.IsArray() || rows.Count() != 1 || rows.At(0).At(1).AsInt64() != positions)
                    return false;
                number = QString::number(rows.At(0).At(0).AsInt64());
                return true;
            })) << kind.Table;
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the card of the new document"), [&](QString &ASeen) {
                ASeen = CardTitle();
                return !number.isEmpty() && ASeen == QString::fromUtf8(kind.Word) + u' ' + number;
            }, 5000)) << kind.Table;
            user.Shot(QStringLiteral("made ") + QLatin1String(kind.Table));
            const Json::Value names = ServerRows(QStringLiteral("SELECT i.NAME FROM %1_ITEMS i JOIN %1 d ON d.ID = i.PARENT_ID "
                                                                "WHERE d.PARENT_ID = %2")
                                                     .arg(QLatin1String(kind.Table))
                                                     .arg(billID));
            QStringList positionNames;
            for (qsizetype i = 0; names.IsArray() && i < names.Count(); ++i)
                positionNames << names.At(i).At(0).AsString();
            ASSERT_FALSE(positionNames.isEmpty());
            PrintsWhole(user, folder.path(), positionNames);
        }
    });
}

} // namespace
} // namespace Acceptance
