// The documents section as a manager uses it: the kind tabs, the card of the focused document,
// deleting a document from the top bar and restoring it, the bills' XML export.

#include "Acceptance.Scenario.h"
#include "Acceptance.PrintForms.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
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
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <optional>

namespace Acceptance {
namespace {

using Documents = TScenario;

// The section's top bar. The tests click the kind tabs, "Бланк документа", the trash button, "+
// Документ" and "← В ЖУРНАЛ" in this panel.
const QString kTop = QStringLiteral("paDOCS_TOP");
// The card beside the grids. Its title (hteDOC_NUM), legal entity (order_our_org) and position
// list (full_items_list) are read from this panel.
const QString kCard = QStringLiteral("paDOC_CARD");

// One document kind as the tests meet it on screen and on the server. Tab and Word hold Russian
// text and are read with QString::fromUtf8; Grid and Table go through QLatin1String and so have to
// stay plain ASCII.
struct TKindSeen {
    const char *Tab;
    const char *Grid;
    // The server table of the kind. Its positions are queried from the same name with "_ITEMS"
    // appended.
    const char *Table;
    // The word the card's title puts before the number, with one space between: "Акт" and 15 give
    // "Акт 15".
    const char *Word;
};

// The tests pick kinds by literal index: 0 bills, 1 acts, 2 waybills, 3 invoices and transfer
// documents. TMadeFromBill::Kind holds such an index too, so reordering the rows silently points
// the tests at other kinds.
const TKindSeen kKinds[] = {
    {"СЧЕТА", "vtaBK_DOCS_1_SCH", "BK_DOCS_1_SCH", "Счет"},
    {"АКТЫ", "vtaBK_DOCS_2_ACT", "BK_DOCS_2_ACT", "Акт"},
    {"НАКЛАДНЫЕ", "vtaBK_DOCS_3_NAK", "BK_DOCS_3_NAK", "Накладная"},
    {"СЧЕТА-ФАКТУРЫ\\УПД", "vtaBK_DOCS_4_FAC", "BK_DOCS_4_FAC", "Счет-Фактура\\УПД"},
};

// The number of the document the kind's grid has focused; empty without one.
QString FocusedNumber(const char *AGrid)
{
    // A grid that is not there and a grid without a current record both end as an empty string, so
    // the waiting callers can simply poll until the number is not empty.
    TkvtVTAdapter *grid = TUser::Grid(QLatin1String(AGrid));
    const TkvtDataRecord *document = grid ? grid->CurrentRecord() : nullptr;
    return document ? QString::number(document->GetInt64(QStringLiteral("NUM"))) : QString();
}

// The card's title without surrounding blanks, or an empty string while the panel does not exist,
// which lets the waits call it at any moment.
QString CardTitle()
{
    Html::THtmlPanel *card = TUser::Panel(kCard);
    return card ? TUser::Element(card, QStringLiteral("hteDOC_NUM")).Text().trimmed() : QString();
}

// Left menu "ДОКУМЕНТЫ", once the documents are loaded and the bills grid has its first row.
void OpenDocuments(TUser &AUser)
{
    OpenSection(AUser, kSectionDocs);
    // Only the focused bill decides when the wait ends; the card's title is merely recorded as
    // what was seen. A failed ASSERT leaves just this function, which is why callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the bills loaded and one focused"), [](QString &ASeen) {
        ASeen = CardTitle();
        return !FocusedNumber(kKinds[0].Grid).isEmpty();
    }));
}

// The kind's tab, until its grid has a focused document and the card names that document.
bool ShowKind(TUser &AUser, const TKindSeen &AKind)
{
    AUser.ClickElement(kTop, QString::fromUtf8(AKind.Tab));
    // The grid and the card are read together on each poll, because right after the click the card
    // may still name the previous tab's document. With act 15 focused, the wait ends once the card
    // reads "Акт 15"; without a focused document it runs out after 5 seconds and gives false.
    return AUser.WaitFor(QStringLiteral("the card of the focused ") + QString::fromUtf8(AKind.Word), [&](QString &ASeen) {
        const QString number = FocusedNumber(AKind.Grid);
        ASeen = QStringLiteral("card \"%1\", focused \"%2\"").arg(CardTitle(), number);
        return !number.isEmpty() && CardTitle() == QString::fromUtf8(AKind.Word) + u' ' + number;
    }, 5000);
}

// "Бланк документа" for the card's document: the print form names every position of it.
void PrintsWhole(TUser &AUser, const QString &AFolder, const QStringList &APositions)
{
    AUser.ClickElement(kTop, QStringLiteral("Бланк документа"));
    AUser.WaitUntilIdle();
    // The preview is polled as text until all the names are in it. While there is no text, the
    // titles of the shown windows are recorded instead, which tells a missing print form from an
    // incomplete one.
    EXPECT_TRUE(AUser.WaitFor(QStringLiteral("every position on the print form"), [&](QString &ASeen) {
        const QString text = PreviewText(AFolder);
        ASeen = text.isEmpty() ? TUser::ShownWindows().join(QStringLiteral(", ")) : text;
        // Each name is sought with its runs of whitespace collapsed to single blanks, so a name
        // stored with a double blank is looked for with one.
        for (const QString &position : APositions)
            if (!text.contains(position.simplified()))
                return false;
        // An empty list of positions passes the loop untested, so some text is still demanded
        // before the form counts as printed.
        return !text.isEmpty();
    }));
    AUser.Shot(QStringLiteral("the print form"));
    // The form is closed and seen gone before returning, since the caller goes on to click the
    // section's tabs for its next document.
    AUser.Click(QStringLiteral("sbuCLOSE"));
    EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the print form closed"), [](QString &) { return !PrintFormsWindow(); }, 5000));
}

// A shown drop-down menu's item, clicked where it is drawn.
bool ClickMenuItem(TUser &AUser, const QString &ACaption)
{
    // The menu opens some time after the click that asks for it, so the item is awaited first and
    // chosen only once it has a widget to click. After 5 seconds without it the result is false
    // and nothing is clicked.
    if (!AUser.WaitFor(QStringLiteral("the menu item \"") + ACaption + u'"', [&](QString &ASeen) {
            const TTarget item = TUser::AtMenuItem(ACaption);
            ASeen = item.Missing;
            return item.Widget != nullptr;
        }, 5000))
        return false;
    AUser.ChooseMenuItem(ACaption);
    return true;
}

// Bills, acts, bills again, waybills, invoices and back: each tab's card names its own document,
// also when the grid's focus did not move since the tab was last shown.
TEST_F(Documents, AManagerSwitchesKindTabsAndTheCardFollowsTheFocusedDocument)
{
    // Checked on the server before the program is played: ShowKind needs a focused document on
    // each tab, so a kind without live documents would otherwise show up only as a wait that ran
    // out.
    for (const TKindSeen &kind : kKinds)
        ASSERT_GT(ServerCount(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE DELETED = FALSE").arg(QLatin1String(kind.Table))), 0)
            << kind.Table << " has documents in the demo shop";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        // Bills come up three times and acts twice, each time after another tab, so the card has
        // to return to a document whose grid kept its focus. The first step clicks the bills tab
        // while it is already the one shown.
        for (const int kind : {0, 1, 0, 2, 3, 1, 0}) {
            ASSERT_TRUE(ShowKind(user, kKinds[kind])) << "tab " << kKinds[kind].Tab;
            user.Shot(QStringLiteral("tab ") + QString::fromUtf8(kKinds[kind].Tab));
            // The card names our legal entity of the document, on every kind.
            const char *grid = kKinds[kind].Grid;
            // The record is looked up and read inside Get, which hands back a plain number, so no
            // pointer into the grid is kept past the call. 0 stands for no focused document.
            const qint64 company = user.Get<qint64>([grid] {
                TkvtVTAdapter *documents = TUser::Grid(QLatin1String(grid));
                const TkvtDataRecord *document = documents ? documents->CurrentRecord() : nullptr;
                return document ? document->GetInt64(QStringLiteral("OUR_COMPANY_ID")) : 0;
            });
            // The name is taken from the server by the document's company ID, so the card is
            // compared with the stored name and not with another text on the screen.
            const Json::Value names = ServerRows(QStringLiteral("SELECT NAME FROM HB_OUR_COMPANIES WHERE ID = %1").arg(company));
            ASSERT_EQ(names.Count(), 1) << "the legal entity " << company;
            const QString name = names.At(0).At(0).AsString();
            // Both sides are compared as std::string, which GoogleTest prints as readable text
            // when they differ.
            EXPECT_EQ(user.Get<QString>([] {
                          return TUser::Element(TUser::Panel(kCard), QStringLiteral("order_our_org")).Text().trimmed();
                      }).toStdString(),
                      name.toStdString())
                << "tab " << kKinds[kind].Tab;
        }
    });
}

// Whether the kind's grid shows the document of that number, and drawn as deleted.
struct TRowSeen {
    bool Shown = false;
    bool Deleted = false;
};
// Finds the row by the text of its NUM column, then the record behind it. A missing grid, row or
// record gives {false, false}, so Deleted is true only together with Shown, and "not shown" can be
// told from "live".
TRowSeen RowSeen(const char *AGrid, const QString &ANumber)
{
    TkvtVTAdapter *grid = TUser::Grid(QLatin1String(AGrid));
    TreeGrid::TTreeNode *node = grid ? TUser::RowWithText(grid, QStringLiteral("NUM"), ANumber) : nullptr;
    const TkvtDataRecord *document = node ? grid->GetRecordFromNode(node) : nullptr;
    return {document != nullptr, document && grid->DeletedRecords().IsDeleted(document)};
}

// A right click on the row of that number; the platform asks for the context menu.
void RightClickRow(TUser &AUser, const char *AGrid, const QString &ANumber)
{
    // The row is looked up inside the callable, not before it, so the click goes to where the row
    // is when the target is asked for. The number is captured as a copy and the grid's name as a
    // pointer to a string literal, which lives as long as the program.
    AUser.ClickOn(QStringLiteral("the row ") + ANumber, [AGrid, ANumber] {
        TkvtVTAdapter *grid = TUser::Grid(QLatin1String(AGrid));
        return TUser::AtRow(grid, grid ? TUser::RowWithText(grid, QStringLiteral("NUM"), ANumber) : nullptr);
    }, Qt::RightButton);
}

// The trash button of the top bar asks for the focused act and marks it deleted on the server;
// the act stays in the grid struck out, and its menu "Восстановить запись" brings it back.
TEST_F(Documents, AManagerDeletesAnActWithTheTrashButtonAndRestoresIt)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        ASSERT_TRUE(ShowKind(user, kKinds[1]));
        // The number is taken once, before anything is deleted. The rest of the test follows this
        // act by its number, wherever the grid's focus goes afterwards.
        const QString number = user.Get<QString>([] { return FocusedNumber(kKinds[1].Grid); });
        const QString rowsOfAct = QStringLiteral("SELECT DELETED FROM BK_DOCS_2_ACT WHERE NUM = %1").arg(number);
        // Three answers: deleted, live, or nullopt when the server does not give exactly one row.
        // A missing act or a second one with the same number therefore equals neither expected
        // value, and ASeen keeps the raw rows for the failure text.
        const auto deletedOnServer = [&](QString &ASeen) {
            const Json::Value rows = ServerRows(rowsOfAct);
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.IsArray() && rows.Count() == 1 ? std::optional<bool>(rows.At(0).At(0).AsBool()) : std::nullopt;
        };
        QString seen;
        // The act has to start live; otherwise the later "deleted on the server" would hold
        // without the trash button having done anything.
        ASSERT_EQ(deletedOnServer(seen), std::optional<bool>(false)) << qPrintable(seen);
        EXPECT_FALSE(user.ElementHasClass(kTop, QStringLiteral("hteDELETE_DOC"), QStringLiteral("disabled")));
        user.ClickElement(kTop, QStringLiteral("🗑"));
        user.Answer(QStringLiteral("Да"));
        // The server and the grid are awaited separately, because the mark in the table and the
        // struck-out row are two results of the same click and may arrive at different moments.
        EXPECT_TRUE(Eventually(QStringLiteral("the act marked deleted on the server"),
                               [&](QString &ASeen) { return deletedOnServer(ASeen) == std::optional<bool>(true); }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the act struck out in the grid"), [&](QString &ASeen) {
            const TRowSeen row = RowSeen(kKinds[1].Grid, number);
            // Keeps a row that has vanished apart from one still drawn live: the deleted act is
            // expected to remain in the grid, so "not shown" is a failure of its own.
            ASeen = !row.Shown    ? QStringLiteral("not shown")
                    : row.Deleted ? QStringLiteral("deleted")
                                  : QStringLiteral("live");
            return row.Shown && row.Deleted;
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the act deleted"));

        // A plain click first puts the focus on the act's row, wherever the deletion left it, and
        // only then is the menu asked for on that same row.
        user.ClickCell(QLatin1String(kKinds[1].Grid), QStringLiteral("NUM"), number);
        RightClickRow(user, kKinds[1].Grid, number);
        ASSERT_TRUE(ClickMenuItem(user, QStringLiteral("Восстановить запись")));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Запись восстановлена!")));
        EXPECT_TRUE(Eventually(QStringLiteral("the act live again on the server"),
                               [&](QString &ASeen) { return deletedOnServer(ASeen) == std::optional<bool>(false); }));
        // The same two sources as after the deletion, now the other way round: the row must still
        // be there and no longer be drawn as deleted.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the act drawn live in the grid"), [&](QString &ASeen) {
            const TRowSeen row = RowSeen(kKinds[1].Grid, number);
            ASeen = !row.Shown    ? QStringLiteral("not shown")
                    : row.Deleted ? QStringLiteral("deleted")
                                  : QStringLiteral("live");
            return row.Shown && !row.Deleted;
        }));
        user.Shot(QStringLiteral("the act restored"));
    });
}

// The text of an XML file in windows-1251, as xmllint reads it (well-formed or it fails) and
// writes it again in UTF-8.
QString XmlAsUtf8(const QString &AFile)
{
    // Runs the external xmllint, which has to be installed where the tests run. The caller gets
    // decoded text, so QXmlStreamReader never has to deal with windows-1251 itself.
    return ToolOutput(QStringLiteral("xmllint"), {QStringLiteral("--encode"), QStringLiteral("UTF-8"), AFile});
}

// The bills grid's menu "Экспорт счетов в XML" for the focused bill: the file the save dialog
// names holds the bill, its requisites, positions and totals, in windows-1251.
TEST_F(Documents, AManagerExportsABillToXmlFromTheBillsMenu)
{
    // Picks the live bill with the highest number that has at least one position. The checks below
    // read the columns by index: 0 number, 1 recipient's INN, 2 payer's name, 3 sum, 4 count of
    // positions; a column added in the middle shifts them.
    const Json::Value bills = ServerRows(QStringLiteral(
        "SELECT FIRST 1 b.NUM, b.RECIPIENT_F3_INN, b.CONTRACTOR_F1_NAME, b.RETAIL_SUM, "
        "(SELECT COUNT(*) FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) FROM BK_DOCS_1_SCH b "
        "WHERE b.DELETED = FALSE AND EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) ORDER BY b.NUM DESC"));
    ASSERT_TRUE(bills.IsArray() && bills.Count() == 1);
    const QString number = QString::number(bills.At(0).At(0).AsInt64());
    // Declared outside Play, because the file is read after the program has been played; the
    // folder and the file are removed when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("bills.xml"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        user.ClickCell(QLatin1String(kKinds[0].Grid), QStringLiteral("NUM"), number);
        // The export is for the focused bill, so the menu is not opened before the grid reports
        // this number as focused.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bill focused"), [&](QString &ASeen) {
            ASeen = FocusedNumber(kKinds[0].Grid);
            return ASeen == number;
        }));
        RightClickRow(user, kKinds[0].Grid, number);
        user.Shot(QStringLiteral("the bills menu"));
        ASSERT_TRUE(ClickMenuItem(user, QStringLiteral("Экспорт счетов в XML")));
        ASSERT_NO_FATAL_FAILURE(SaveThroughDialog(user, file, QStringLiteral("the save dialog of the XML export")));
        EXPECT_TRUE(user.WaitForMessage(QStringLiteral("Файл сохранен по адресу: ")));
        // Another modal window may still be the active one when polling starts. Such a window has
        // no label with the expected words, so the answer is false and the wait goes on until the
        // notice itself is active.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the notice naming the file"), [&](QString &ASeen) {
            QWidget *modal = QApplication::activeModalWidget();
            ASeen = modal ? modal->windowTitle() : QStringLiteral("no notice");
            if (!modal)
                return false;
            for (const QLabel *label : modal->findChildren<QLabel *>())
                if (label->text().contains(QStringLiteral("Файл сохранен по адресу: "))) {
                    ASeen = label->text();
                    // The text has to end with the very path given to the save dialog, so a notice
                    // that names another file does not pass.
                    return label->text().endsWith(file);
                }
            return false;
        }));
        user.Shot(QStringLiteral("the notice"));
        user.Answer(QStringLiteral("Ок"));
    });
    QFile written(file);
    // On failure the names of the files in the folder are printed, which shows whether the export
    // wrote under another name or wrote nothing.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly))
        << "no XML written; the folder holds " << qPrintable(QDir(folder.path()).entryList(QDir::Files).join(u' '));
    // Read from the raw file, since xmllint writes a declaration of its own when it converts. The
    // expected line is pure ASCII, so its bytes are the same in windows-1251 and can be compared
    // directly.
    EXPECT_TRUE(written.readLine().startsWith(R"(<?xml version="1.0" encoding="windows-1251"?>)"));
    QXmlStreamReader xml(XmlAsUtf8(file));
    QStringList documents;
    QMap<QString, QString> texts;
    int positions = 0;
    // One flat pass over the start tags. "Документы", "Документ", "Номенклатура" and
    // "НоменклатураКонтент" are containers: the loop steps into them and meets their children by
    // itself. Another element is read whole into the map by its name, and a repeated name keeps
    // the last value, so fields repeated for each position cannot be checked through the map.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == u"Документ")
            documents << xml.attributes().value(QStringLiteral("id")).toString();
        else if (name == u"Номенклатура")
            ++positions;
        else if (name != u"Документы" && name != u"НоменклатураКонтент")
            texts.insert(name, xml.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    // atEnd() is also true after a parse error, so the loop ends the same way for broken XML; only
    // this check tells the two apart, and it has to come before the collected values are used.
    ASSERT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
    // A single "Документ" is expected: the grid holds other bills too, but just the focused one is
    // exported.
    EXPECT_EQ(documents, QStringList{QStringLiteral("1")});
    EXPECT_EQ(texts.value(QStringLiteral("НомерДокументавУЦ")), number);
    EXPECT_EQ(texts.value(QStringLiteral("ПолучательИНН")), bills.At(0).At(1).AsString());
    EXPECT_EQ(texts.value(QStringLiteral("ПлательщикИмя")), bills.At(0).At(2).AsString());
    // The sums may differ by up to 0.5: 1000.40 in the file passes against 1000.00 on the server,
    // 1001.00 does not. A missing element reads as 0 and fails for a bill above that margin.
    EXPECT_NEAR(texts.value(QStringLiteral("ИтогCНДС")).toDouble(), bills.At(0).At(3).AsDouble(), 0.5);
    EXPECT_EQ(positions, bills.At(0).At(4).AsInt64());
}

// An element of a parsed XML file: its name, attributes, own text and children.
struct TXmlNode {
    QString Name;
    QMap<QString, QString> Attributes;
    // All character pieces directly inside the element joined together, with the blanks at both
    // ends cut off; text of child elements is not included.
    QString Text;
    std::vector<TXmlNode> Children;
    // Looks at direct children only and gives the first of that name. This matters where an
    // element contains another of the same name, as "СумНал" does: each call goes down exactly one
    // level.
    const TXmlNode *Child(const QString &AName) const
    {
        for (const TXmlNode &child : Children)
            if (child.Name == AName)
                return &child;
        return nullptr;
    }
    // The first element of that name anywhere below, or nullptr.
    const TXmlNode *Find(const QString &AName) const
    {
        // Depth first: a child's whole subtree is searched before its next sibling. A match deep
        // inside the first child therefore wins over a direct child that comes second.
        for (const TXmlNode &child : Children) {
            if (child.Name == AName)
                return &child;
            if (const TXmlNode *below = child.Find(AName))
                return below;
        }
        return nullptr;
    }
    // Adds every element of that name in document order, also those nested in a match. AFound is
    // appended to and not cleared, so the caller starts with an empty vector.
    void All(const QString &AName, std::vector<const TXmlNode *> &AFound) const
    {
        for (const TXmlNode &child : Children) {
            if (child.Name == AName)
                AFound.push_back(&child);
            child.All(AName, AFound);
        }
    }
    // "Element@Attribute" of every attribute that is empty, below and at this element.
    void EmptyAttributes(QStringList &AFound) const
    {
        // A value of blanks alone counts as empty. An attribute that is absent is not reported
        // here, so required ones need a check of their own. An entry looks like "Файл@ВерсФорм".
        for (auto it = Attributes.begin(); it != Attributes.end(); ++it)
            if (it.value().trimmed().isEmpty())
                AFound << Name + u'@' + it.key();
        for (const TXmlNode &child : Children)
            child.EmptyAttributes(AFound);
    }
};

// Expects the reader on a start tag and leaves it on the matching end tag. Each nested call
// consumes its child's end tag, so the end tag this loop sees is the element's own.
TXmlNode ReadXmlNode(QXmlStreamReader &AXml)
{
    TXmlNode node;
    node.Name = AXml.name().toString();
    // Attributes belong to the current token, so they have to be copied before the loop below
    // moves the reader on.
    for (const QXmlStreamAttribute &attribute : AXml.attributes())
        node.Attributes.insert(attribute.name().toString(), attribute.value().toString());
    // A parse error also makes atEnd() true, and the part read so far is returned without a sign
    // of it. ReadXmlFile asks the reader for the error afterwards.
    while (!AXml.atEnd()) {
        const QXmlStreamReader::TokenType token = AXml.readNext();
        if (token == QXmlStreamReader::StartElement)
            node.Children.push_back(ReadXmlNode(AXml));
        else if (token == QXmlStreamReader::Characters)
            node.Text += AXml.text();
        else if (token == QXmlStreamReader::EndElement)
            break;
    }
    node.Text = node.Text.trimmed();
    return node;
}

// The file's root element as xmllint reads it; AError names what failed.
TXmlNode ReadXmlFile(const QString &AFile, QString &AError)
{
    QXmlStreamReader xml(XmlAsUtf8(AFile));
    // Skips the declaration and whatever else stands before the first element. If there is none,
    // the reader does not end on a start tag and an empty node is taken as the root.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {}
    TXmlNode root = xml.isStartElement() ? ReadXmlNode(xml) : TXmlNode();
    // A parse error takes precedence over a missing root; an empty AError means the returned tree
    // was read through to the root's end tag.
    AError = xml.hasError() ? xml.errorString() : root.Name.isEmpty() ? QStringLiteral("no root element") : QString();
    return root;
}

// The form in which the file writes sums: 12.5 becomes "12.50". QString::number uses a decimal
// point whatever the locale is.
QString TwoDecimals(double AValue) { return QString::number(AValue, 'f', 2); }

// "Бланк документа" of a demo transfer document, "УПД", then "XML": the file is well-formed
// windows-1251 of the transfer document format, every attribute filled, and reading it back gives
// the document's parties, positions and totals.
TEST_F(Documents, AManagerExportsADemoTransferDocumentToXmlFromItsPrintForm)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("upd.xml"));
    // Filled while the program is played and used afterwards to fetch the same document from the
    // server.
    qint64 documentID = 0;
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        ASSERT_TRUE(ShowKind(user, kKinds[3]));
        documentID = user.Get<qint64>([] {
            TkvtVTAdapter *grid = TUser::Grid(QLatin1String(kKinds[3].Grid));
            const TkvtDataRecord *document = grid ? grid->CurrentRecord() : nullptr;
            return document ? document->GetInt64(QStringLiteral("ID")) : 0;
        });
        ASSERT_GT(documentID, 0);
        user.ClickElement(kTop, QStringLiteral("Бланк документа"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the transfer document's print form"), [](QString &ASeen) {
            ASeen = PrintFormsWindow() ? PrintFormsWindow()->windowTitle()
                                       : TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() != nullptr;
        }));
        // "УПД" is pressed before "XML" because it sets the document's type on the server, which
        // is checked below as INT_DOC_TYPE_ID equal to 2.
        user.ClickButton(QStringLiteral("УПД"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the transfer document"));
        user.ClickButton(QStringLiteral("XML"));
        ASSERT_NO_FATAL_FAILURE(SaveThroughDialog(user, file, QStringLiteral("the save dialog of the XML")));
        // A new QFileInfo is made on each poll, since one object caches what it has read. The size
        // of a file that does not exist is 0, so the condition covers both an absent and a still
        // empty file.
        EXPECT_TRUE(Eventually(QStringLiteral("the XML written"), [&](QString &ASeen) {
            ASeen = QFileInfo(file).exists() ? QStringLiteral("%1 bytes").arg(QFileInfo(file).size())
                                             : QStringLiteral("no file");
            return QFileInfo(file).size() > 0;
        }));
        // The program reports trouble through toasts, so an export that wrote a file but raised an
        // error toast still fails here.
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_NE(toast.Type, int(TkvtToastType::ttError)) << qPrintable(toast.Message);
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
    // A failed ASSERT inside Play leaves only the lambda. This repeated check ends the test itself
    // when no document was read, before the queries use the ID.
    ASSERT_GT(documentID, 0);
    // The columns are read by index below: 0 printed number, 1 creation date, 2 to 4 seller, 5 and
    // 6 buyer, 7 sum, 8 VAT, 9 VAT rate, 10 shipment number, 11 and 12 grounds, 13 type. COALESCE
    // is needed because joining NULL with || makes the whole number NULL.
    const Json::Value documents = ServerRows(
        QStringLiteral(
            "SELECT COALESCE(PREFIX, '') || NUM || COALESCE(POSTFIX, ''), CREATED, SELLER_F1_NAME, SELLER_F3_INN, SELLER_F4_KPP, BUYER_F1_NAME, BUYER_F3_INN, RETAIL_SUM, VAT_SUM, "
            "VAT_VALUE_ID, DOC_SHIP_NUM, DOC_BASE_NAME, DOC_BASE_NUM, INT_DOC_TYPE_ID FROM BK_DOCS_4_FAC WHERE ID = %1")
            .arg(documentID));
    ASSERT_EQ(documents.Count(), 1);
    const Json::Value &doc = documents.At(0);
    EXPECT_EQ(doc.At(13).AsInt64(), 2) << "\"УПД\" pressed makes the document a transfer document";
    // Ordered by ID, because the lines of the file are compared with these rows one to one.
    const Json::Value items = ServerRows(
        QStringLiteral(
            "SELECT NAME, QUANTITY, TOTAL_COST, VAT_COST FROM BK_DOCS_4_FAC_ITEMS WHERE PARENT_ID = %1 ORDER BY ID")
            .arg(documentID));
    ASSERT_GT(items.Count(), 0);

    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readLine().startsWith(R"(<?xml version="1.0" encoding="windows-1251"?>)"));
    QString error;
    const TXmlNode root = ReadXmlFile(file, error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    ASSERT_EQ(root.Name.toStdString(), "Файл");
    EXPECT_EQ(root.Attributes.value(QStringLiteral("ВерсФорм")).toStdString(), "5.03");
    const TXmlNode *document = root.Child(QStringLiteral("Документ"));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->Attributes.value(QStringLiteral("КНД")).toStdString(), "1115131");
    // The expected function depends on VAT_VALUE_ID: above 0 the document is an invoice as well
    // and gives "СЧФДОП", with 0 or less it is "ДОП".
    EXPECT_EQ(document->Attributes.value(QStringLiteral("Функция")).toStdString(),
              doc.At(9).AsInt64() > 0 ? "СЧФДОП" : "ДОП");
    // Every attribute the file has holds a value.
    QStringList empty;
    root.EmptyAttributes(empty);
    EXPECT_TRUE(empty.isEmpty()) << qPrintable(empty.join(QStringLiteral(", ")));

    const TXmlNode *invoice = document->Child(QStringLiteral("СвСчФакт"));
    ASSERT_NE(invoice, nullptr);
    // The number as the document prints it, prefix and all.
    EXPECT_EQ(invoice->Attributes.value(QStringLiteral("НомерДок")), doc.At(0).AsString());
    // The first ten characters of CREATED are its date in ISO form, year first; the file writes
    // day, month and year with dots.
    EXPECT_EQ(invoice->Attributes.value(QStringLiteral("ДатаДок")),
              QDate::fromString(doc.At(1).AsString().left(10), Qt::ISODate).toString(QStringLiteral("dd.MM.yyyy")));
    // Gives nullptr both when the party is missing and when it is not a company, so the caller has
    // to test the result before reading attributes.
    const auto legalEntity = [&](const char *AParty) -> const TXmlNode * {
        const TXmlNode *party = invoice->Child(QString::fromUtf8(AParty));
        return party ? party->Find(QStringLiteral("СвЮЛУч")) : nullptr;
    };
    const TXmlNode *seller = legalEntity("СвПрод");
    ASSERT_NE(seller, nullptr) << "the demo seller is a company";
    EXPECT_EQ(seller->Attributes.value(QStringLiteral("НаимОрг")), doc.At(2).AsString());
    EXPECT_EQ(seller->Attributes.value(QStringLiteral("ИННЮЛ")), doc.At(3).AsString());
    EXPECT_EQ(seller->Attributes.value(QStringLiteral("КПП")), doc.At(4).AsString());
    // The consignee and the buyer are both expected to be the document's buyer, so both blocks are
    // compared with the same name and INN.
    for (const char *party : {"ГрузПолуч", "СвПокуп"}) {
        const TXmlNode *block = invoice->Child(QString::fromUtf8(party));
        ASSERT_NE(block, nullptr) << party;
        const TXmlNode *company = block->Find(QStringLiteral("СвЮЛУч"));
        const TXmlNode *person = block->Find(QStringLiteral("СвИП"));
        ASSERT_TRUE(company || person) << party;
        // A company and an entrepreneur keep their INN in different attributes, "ИННЮЛ" and
        // "ИННФЛ". The assertion above guarantees that person is set whenever company is not.
        EXPECT_EQ(company ? company->Attributes.value(QStringLiteral("ИННЮЛ"))
                          : person->Attributes.value(QStringLiteral("ИННФЛ")),
                  doc.At(6).AsString())
            << party;
        if (company) {
            EXPECT_EQ(company->Attributes.value(QStringLiteral("НаимОрг")), doc.At(5).AsString()) << party;
        }
        const TXmlNode *address = block->Find(QStringLiteral("АдрРФ"));
        ASSERT_NE(address, nullptr) << party;
        // value() gives an empty string for an absent attribute too, so this also catches a part
        // left out of the address, which the search for empty attributes does not see.
        for (const char *part : {"КодРегион", "НаимРегион", "Индекс", "Город", "Улица", "Дом"})
            EXPECT_FALSE(address->Attributes.value(QString::fromUtf8(part)).isEmpty()) << party << " " << part;
    }
    const TXmlNode *shipped = invoice->Child(QStringLiteral("ДокПодтвОтгрНом"));
    ASSERT_NE(shipped, nullptr);
    EXPECT_EQ(shipped->Attributes.value(QStringLiteral("РеквНомерДок")), doc.At(10).AsString());
    const TXmlNode *grounds = document->Find(QStringLiteral("ОснПер"));
    ASSERT_NE(grounds, nullptr);
    EXPECT_EQ(grounds->Attributes.value(QStringLiteral("РеквНаимДок")), doc.At(11).AsString());
    EXPECT_EQ(grounds->Attributes.value(QStringLiteral("РеквНомерДок")), doc.At(12).AsString());
    const TXmlNode *signer = document->Child(QStringLiteral("Подписант"));
    ASSERT_NE(signer, nullptr);
    // The name block is asserted first because the next line dereferences it without another test.
    ASSERT_NE(signer->Child(QStringLiteral("ФИО")), nullptr);
    EXPECT_FALSE(signer->Child(QStringLiteral("ФИО"))->Attributes.value(QStringLiteral("Фамилия")).isEmpty());

    // The positions and totals, read back.
    std::vector<const TXmlNode *> lines;
    document->All(QStringLiteral("СведТов"), lines);
    // The counts must agree before the loop, which indexes lines by the position of the server's
    // row.
    ASSERT_EQ(qsizetype(lines.size()), items.Count());
    double vat = 0;
    for (qsizetype i = 0; i < items.Count(); ++i) {
        SCOPED_TRACE(i);
        const TXmlNode &line = *lines[size_t(i)];
        const Json::Value &item = items.At(i);
        // Lines are numbered from 1, so the row at index 0 is expected as "1".
        EXPECT_EQ(line.Attributes.value(QStringLiteral("НомСтр")), QString::number(i + 1));
        EXPECT_EQ(line.Attributes.value(QStringLiteral("НаимТов")), item.At(0).AsString());
        EXPECT_EQ(line.Attributes.value(QStringLiteral("КолТов")), QString::number(item.At(1).AsInt64()));
        // TOTAL_COST includes the VAT. A position of 1200 with a VAT of 200 is expected as
        // "1200.00" with tax, "1000.00" without it and "200.00" as the tax.
        EXPECT_EQ(line.Attributes.value(QStringLiteral("СтТовУчНал")), TwoDecimals(item.At(2).AsDouble()));
        EXPECT_EQ(line.Attributes.value(QStringLiteral("СтТовБезНДС")),
                  TwoDecimals(item.At(2).AsDouble() - item.At(3).AsDouble()));
        // Two nested elements share this name: the outer one wraps, the inner one holds the sum as
        // text. Find on the line would stop at the outer one, so Child is used twice.
        const TXmlNode *tax = line.Child(QStringLiteral("СумНал"));
        ASSERT_TRUE(tax && tax->Child(QStringLiteral("СумНал")));
        EXPECT_EQ(tax->Child(QStringLiteral("СумНал"))->Text, TwoDecimals(item.At(3).AsDouble()));
        vat += item.At(3).AsDouble();
    }
    const TXmlNode *total = document->Find(QStringLiteral("ВсегоОпл"));
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->Attributes.value(QStringLiteral("СтТовУчНалВсего")), TwoDecimals(doc.At(7).AsDouble()));
    // The total without VAT is worked out from the VAT added up over the positions, not from the
    // document's VAT_SUM; the last check of the test ties the two together.
    EXPECT_EQ(total->Attributes.value(QStringLiteral("СтТовБезНДСВсего")), TwoDecimals(doc.At(7).AsDouble() - vat));
    const TXmlNode *totalTax = total->Find(QStringLiteral("СумНал"));
    ASSERT_NE(totalTax, nullptr);
    EXPECT_EQ(totalTax->Text, TwoDecimals(vat));
    // Half a kopeck of tolerance absorbs the rounding of adding doubles, while a difference of a
    // whole kopeck still fails.
    EXPECT_NEAR(vat, doc.At(8).AsDouble(), 0.005) << "the positions' VAT is the document's";
}

// A demo transfer document for an entrepreneur whose director has no patronymic, its shipment
// document's date cleared on the card, exported as "УПД" then "XML": no attribute of the file is
// empty; the patronymic is left out, the shipment document is this one with its own date.
TEST_F(Documents, AManagerClearsAShipmentDateAndExportsAnEntrepreneursTransferDocumentWithNoEmptyAttribute)
{
    // The shipment date has to be set beforehand, otherwise clearing it on the card would change
    // nothing. CLASSIFIC_ID = 1 selects the entrepreneurs.
    const Json::Value found = ServerRows(QStringLiteral(
        "SELECT FIRST 1 d.ID, d.NUM, d.CREATED, c.DIRECTOR FROM BK_DOCS_4_FAC d JOIN HB_CUSTOMERS c ON c.ID = d.CONTRACTOR_ID "
        "WHERE d.DELETED = FALSE AND c.CLASSIFIC_ID = 1 AND d.DOC_SHIP_DATE IS NOT NULL ORDER BY d.NUM DESC"));
    ASSERT_EQ(found.Count(), 1) << "the demo shop has a transfer document for an entrepreneur";
    const QString number = QString::number(found.At(0).At(1).AsInt64());
    const QString created =
        QDate::fromString(found.At(0).At(2).AsString().left(10), Qt::ISODate).toString(QStringLiteral("dd.MM.yyyy"));
    // Exactly two words, surname and given name. With a third one the later check that "Отчество"
    // is absent would have no ground.
    ASSERT_EQ(found.At(0).At(3).AsString().split(u' ', Qt::SkipEmptyParts).size(), 2) << "a director without a patronymic";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("upd.xml"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        ASSERT_TRUE(ShowKind(user, kKinds[3]));
        user.ClickOn(QStringLiteral("the transfer document ") + number, [&] {
            TkvtVTAdapter *grid = TUser::Grid(QLatin1String(kKinds[3].Grid));
            return TUser::AtRow(grid, grid ? TUser::RowWithText(grid, QStringLiteral("NUM"), number) : nullptr);
        });
        // Both the grid's focus and the card have to name the document, so the double click and
        // the later "Бланк документа" do not work on the one focused before.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the document on the card"), [&](QString &ASeen) {
            ASeen = CardTitle();
            return FocusedNumber(kKinds[3].Grid) == number && CardTitle() == QString::fromUtf8(kKinds[3].Word) + u' ' + number;
        }));
        // A double click opens the document's fields.
        user.DoubleClickCell(QLatin1String(kKinds[3].Grid), QStringLiteral("NUM"), number);
        const QString shipDate = QStringLiteral("edtDOC_SHIP_DATE_4");
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the document's fields"), [&](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return TUser::Widget(shipDate) != nullptr;
        }));
        // The edit is emptied and then left with Tab, so its text is read after the focus has
        // moved on; the wait below accepts nothing but blanks.
        Retype(user, shipDate, QString());
        user.Key(Qt::Key_Backspace);
        user.Key(Qt::Key_Tab);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the shipment date cleared"), [&](QString &ASeen) {
            ASeen = EditText(shipDate);
            return ASeen.trimmed().isEmpty();
        }));
        user.Shot(QStringLiteral("the shipment date cleared"));
        user.ClickElement(kTop, QStringLiteral("← В ЖУРНАЛ"));
        // Back in the journal the grid's own record must have lost the date, not only the edit.
        // The focused number is checked as well, so another document without a date cannot pass
        // for this one; a date value of 0 means none is set.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the document without a shipment date"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QLatin1String(kKinds[3].Grid));
            const TkvtDataRecord *document = grid ? grid->CurrentRecord() : nullptr;
            ASeen = document ? document->GetField(QStringLiteral("DOC_SHIP_DATE")).AsString() : QStringLiteral("no document");
            return document && FocusedNumber(kKinds[3].Grid) == number &&
                   document->GetDateTime(QStringLiteral("DOC_SHIP_DATE")).Value() == 0;
        }));
        user.ClickElement(kTop, QStringLiteral("Бланк документа"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the transfer document's print form"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() != nullptr;
        }));
        user.ClickButton(QStringLiteral("УПД"));
        user.WaitUntilIdle();
        user.ClickButton(QStringLiteral("XML"));
        ASSERT_NO_FATAL_FAILURE(SaveThroughDialog(user, file, QStringLiteral("the save dialog of the XML")));
        EXPECT_TRUE(Eventually(QStringLiteral("the XML written"), [&](QString &) { return QFileInfo(file).size() > 0; }));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
    QString error;
    const TXmlNode root = ReadXmlFile(file, error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    // With the shipment date gone, an attribute written without a value would be listed here by
    // element and name.
    QStringList empty;
    root.EmptyAttributes(empty);
    EXPECT_TRUE(empty.isEmpty()) << qPrintable(empty.join(QStringLiteral(", ")));
    const TXmlNode *invoice = root.Find(QStringLiteral("СвСчФакт"));
    ASSERT_NE(invoice, nullptr);
    const TXmlNode *buyer = invoice->Child(QStringLiteral("СвПокуп"));
    const TXmlNode *person = buyer ? buyer->Find(QStringLiteral("ФИО")) : nullptr;
    ASSERT_NE(person, nullptr) << "the buyer is an entrepreneur";
    // Tests presence and not the value, because value() gives the same empty string for an absent
    // attribute and an empty one.
    EXPECT_FALSE(person->Attributes.contains(QStringLiteral("Отчество")));
    // Surname and given name are joined in the order DIRECTOR stores them, with its blanks
    // collapsed to single ones before the comparison.
    EXPECT_EQ((person->Attributes.value(QStringLiteral("Фамилия")) + u' ' + person->Attributes.value(QStringLiteral("Имя"))).toStdString(),
              found.At(0).At(3).AsString().simplified().toStdString());
    const TXmlNode *shipped = invoice->Child(QStringLiteral("ДокПодтвОтгрНом"));
    ASSERT_NE(shipped, nullptr);
    // The card no longer has a shipment date, so the file is expected to carry the document's
    // creation date in its place.
    EXPECT_EQ(shipped->Attributes.value(QStringLiteral("РеквДатаДок")).toStdString(), created.toStdString());
}

// The card's "+ Изделие | Услуга | Товар" on the acts tab: the editor opens for the focused act,
// a position typed there is saved under that act and listed on its card.
TEST_F(Documents, AManagerAddsAPositionToAnActFromItsCard)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        ASSERT_TRUE(ShowKind(user, kKinds[1]));
        // Read before the editor opens, so the server is asked about the act that was focused when
        // the button was clicked.
        const QString number = user.Get<QString>([] { return FocusedNumber(kKinds[1].Grid); });
        user.ClickElement(kCard, QStringLiteral("+ Изделие | Услуга | Товар"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("edtNAME"), 5000)) << "the position editor";
        user.Shot(QStringLiteral("the position editor"));
        user.Click(QStringLiteral("edtNAME"));
        // Selecting everything first makes the typed name replace whatever the editor put into the
        // field.
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(QStringLiteral("Монтаж стенда"));
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(Eventually(QStringLiteral("the position under the act on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT i.QUANTITY, i.UNITS FROM BK_DOCS_2_ACT_ITEMS i "
                                                               "JOIN BK_DOCS_2_ACT d ON d.ID = i.PARENT_ID "
                                                               "WHERE d.NUM = %1 AND i.NAME = 'Монтаж стенда'")
                                                    .arg(number));
            ASeen = QString::fromUtf8(Json::Write(rows));
            // Exactly one row: none means the position was not saved or went to another act, two
            // would mean it was saved twice.
            return rows.IsArray() && rows.Count() == 1;
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the position on the act's card"), [](QString &ASeen) {
            Html::THtmlPanel *card = TUser::Panel(kCard);
            ASeen = card ? TUser::Element(card, QStringLiteral("full_items_list")).Text() : QString();
            // Only the name was typed, so "1 шт." on the card shows the quantity and unit the
            // position gets without being given any.
            return ASeen.contains(QStringLiteral("Монтаж стенда, 1 шт."));
        }, 5000));
    });
}

// One way of making a closing document from a bill. Menu decides the path: nullptr means the
// button on the kind's own tab followed by a question, a caption means choosing from the menu on
// the bills tab.
struct TMadeFromBill {
    int Kind;             // index into kKinds
    const char16_t *Menu; // the bills tab's "+ Документ" menu item; none: the kind's own tab
    // The toast awaited after the document is made; UTF-16 text, turned into a QString with
    // fromUtf16.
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
    // A bill with a child in any of the three tables is left out, even when that child is marked
    // deleted. The later check relies on this: it expects exactly one document with the bill as
    // its parent.
    const Json::Value bills = ServerRows(QStringLiteral(
        "SELECT b.ID, b.NUM, (SELECT COUNT(*) FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) FROM BK_DOCS_1_SCH b "
        "WHERE b.DELETED = FALSE AND EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_2_ACT d WHERE d.PARENT_ID = b.ID) "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_3_NAK d WHERE d.PARENT_ID = b.ID) "
        "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_4_FAC d WHERE d.PARENT_ID = b.ID) ORDER BY b.NUM DESC"));
    ASSERT_TRUE(bills.IsArray());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Each case uses up one bill, so at least as many are needed as there are cases.
    ASSERT_GE(bills.Count(), qsizetype(std::size(cases))) << "bills without closing documents in the demo shop";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenDocuments(user));
        // Kept outside the loop over the cases, so a bill used or passed over in one round is not
        // tried again in the next.
        qsizetype next = 0;
        for (const TMadeFromBill &made : cases) {
            const TKindSeen &kind = kKinds[made.Kind];
            // The next bill the grid shows.
            qint64 billID = 0;
            QString billNum;
            qint64 positions = 0;
            // The previous round ended on another kind's tab, while the bill has to be looked up
            // and focused in the bills grid.
            ASSERT_TRUE(ShowKind(user, kKinds[0]));
            // The step to the next index also runs after a match. If bill 0 is not in the grid and
            // bill 1 is, the loop ends with billID set and next at 2, where the following case
            // starts.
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
            // The two paths differ in order. From the menu the document is made while the bills
            // tab is shown, and its tab is opened afterwards; otherwise the kind's tab comes
            // first, and the button there asks a question that must be answered with "Да".
            if (made.Menu) {
                user.ClickElement(kTop, QStringLiteral("+ Документ"));
                ASSERT_TRUE(ClickMenuItem(user, QString::fromUtf16(made.Menu)));
                ASSERT_TRUE(ShowKind(user, kind));
            } else {
                ASSERT_TRUE(ShowKind(user, kind));
                user.ClickElement(kTop, QStringLiteral("+ Документ"));
                user.Answer(QStringLiteral("Да"));
            }
            ASSERT_TRUE(user.WaitForToast(QString::fromUtf16(made.Done))) << kind.Table;
            user.WaitUntilIdle();
            // %1 occurs twice and the first arg fills both places, giving the kind's table and its
            // _ITEMS table; the second arg fills in the bill.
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
                // Set only when one document with as many positions as the bill was found. If that
                // never happens the number stays empty, and the card's check below fails too and
                // cannot match by chance.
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
            // With no names PrintsWhole would accept a form with any text at all, so an empty list
            // stops the test here.
            ASSERT_FALSE(positionNames.isEmpty());
            // The print form is opened for the card's document, which the wait above has shown to
            // be the new one. PrintsWhole closes the window again, leaving the tabs free for the
            // next round.
            PrintsWhole(user, folder.path(), positionNames);
        }
    });
}

} // namespace
} // namespace Acceptance
