/*
 * Plays the order editor, the journal and the handbooks as a user would, and reads back what the
 * screen shows and what the server holds. The readers look their widgets up by name at the time of
 * the call and give 0, -1, an empty value or nullptr while the widget is absent, so the waiting
 * steps can poll them until the expected state appears. The TOrderScenario methods combine such
 * steps with statements sent through ServerRows. Steps on an item need an opened order first, as
 * OpenNewOrder and OpenOrderFromJournal leave it.
 */
#include "Acceptance.Orders.h"

#include "Platform/Widgets/Widgets.ChromeTabs.h"

#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Acceptance {

// ---- Server rows ----

double Number(const Json::Value &ARow, const char *AField)
{
    // A field that is absent and a field that holds a real 0 give the same answer, so a check that
    // expects 0 does not prove that the column was in the row.
    const Json::Value *value = ARow.Find(QLatin1String(AField));
    return value && value->IsNumber() ? value->AsDouble() : 0.0;
}

// The value passes through a double and is rounded to the nearest whole number, halves away from
// zero: 2.5 becomes 3. Whole numbers stay exact up to 2^53.
qint64 Integer(const Json::Value &ARow, const char *AField) { return qint64(std::llround(Number(ARow, AField))); }

bool Flag(const Json::Value &ARow, const char *AField)
{
    const Json::Value *value = ARow.Find(QLatin1String(AField));
    return value && value->IsBool() && value->AsBool();
}

QString Text(const Json::Value &ARow, const char *AField)
{
    const Json::Value *value = ARow.Find(QLatin1String(AField));
    return value && value->IsString() ? value->AsString() : QString();
}

QString BillableOrdersStatement(const QString &ACondition)
{
    // ACondition goes in with its own AND in front and a blank behind, which keeps it apart from
    // the next AND: "o.ID > 5" gives "... = FALSE AND o.ID > 5 AND NOT EXISTS ...". A condition
    // with an OR in it has to bring its own parentheses, since AND binds tighter.
    return QStringLiteral("SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE %1"
                          "AND NOT EXISTS (SELECT 1 FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) "
                          "AND EXISTS (SELECT 1 FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE)")
        .arg(ACondition.isEmpty() ? QString() : QStringLiteral("AND %1 ").arg(ACondition));
}

// Takes the column by its position, so the statement must select the id first. A result that is no
// array gives an empty list and no failure.
QList<qint64> FirstColumnIds(const Json::Value &ARows)
{
    QList<qint64> ids;
    for (qsizetype i = 0; ARows.IsArray() && i < ARows.Count(); ++i)
        ids << ARows.At(i).At(0).AsInt64();
    return ids;
}

// ---- Money ----

double Kopecks(double AValue) { return std::round(AValue * 100.0) / 100.0; }

// Half a kopeck is the tolerance: it absorbs the rounding noise of doubles, while sums one kopeck
// apart, such as 10.00 and 10.01, still differ.
bool SameMoney(double AValue, double AExpected) { return std::abs(AValue - AExpected) < 0.005; }

bool HoldsMoney(const Json::Value &ARow, const char *AField, double AExpected)
{
    return SameMoney(Number(ARow, AField), AExpected);
}

// Drops the blanks and the currency sign and turns a decimal comma into a point, so "1 140,60 ₽"
// becomes "1140.60" and reads as 1140.6. The text must hold a single sum with one separator: a
// second one, as in "1.140,60", leaves "1.140.60", which does not parse and gives nothing. A text
// without digits ends the same way.
std::optional<double> ShownMoney(const QString &AText)
{
    QString digits;
    for (const QChar ch : AText)
        if (ch.isDigit() || ch == u'-')
            digits += ch;
        else if (ch == u',' || ch == u'.')
            digits += u'.';
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

bool ShowsMoney(const QString &AText, double AExpected)
{
    const std::optional<double> shown = ShownMoney(AText);
    return shown && SameMoney(*shown, AExpected);
}

QString MoneyText(double AValue)
{
    // The Russian locale may put a no-break or a narrow no-break blank between thousands. Both
    // become plain blanks, so the result compares equal to a text read through Plain: 1140.6 gives
    // "1 140,60".
    QString text = QLocale(QLocale::Russian).toString(AValue, 'f', 2);
    text.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ');
    return text;
}

// ---- What the user reads ----

QString Plain(QString AText)
{
    AText.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ');
    // Besides squeezing inner runs of blanks, this trims both ends and turns line breaks and tabs
    // into single blanks, so an element's text compares as one line.
    return AText.simplified();
}

QString PlainText(Html::THtmlPanel *APanel, const QString &AId)
{
    const Html::THtmlElement element = TUser::Element(APanel, AId);
    return element ? Plain(element.Text()) : QString();
}

QString PlainText(const QString &APanel, const QString &AId) { return PlainText(TUser::Panel(APanel), AId); }

const TkvtDataRecord *FocusedOrder()
{
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    // A journal that is not there and a journal without a focused row both end as nullptr, so
    // callers can ask before the section has been built.
    TreeGrid::TTreeNode *node = journal ? journal->Tree()->FocusedNode() : nullptr;
    return node ? journal->GetRecordFromNode(node) : nullptr;
}

qint64 FocusedOrderId()
{
    const TkvtDataRecord *order = FocusedOrder();
    return order ? order->GetInt64(QStringLiteral("ID")) : 0;
}

QList<qint64> JournalOrders()
{
    // The ids follow the tree's walk over its visible nodes, so they reflect the sorting on
    // screen. A node without a record is passed over and does not yield a 0.
    QList<qint64> ids;
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    if (!journal)
        return ids;
    TreeGrid::TVirtualTreeGrid *tree = journal->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
        if (const TkvtDataRecord *order = journal->GetRecordFromNode(node))
            ids << order->GetInt64(QStringLiteral("ID"));
    return ids;
}

qint64 FirstJournalOrderOf(const QList<qint64> &AOrders)
{
    // The journal's order decides, not that of AOrders: with rows 30, 20, 10 and AOrders {10, 20}
    // the answer is 20.
    for (const qint64 id : JournalOrders())
        if (AOrders.contains(id))
            return id;
    return 0;
}

TreeGrid::TTreeNode *RowWhere(TkvtVTAdapter *AGrid, const std::function<bool(const TkvtDataRecord &)> &AIs)
{
    // Accepting a null grid here lets RowOfRecord and JournalCell hand over the result of a grid
    // lookup unchecked.
    if (!AGrid)
        return nullptr;
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
        if (const TkvtDataRecord *record = AGrid->GetRecordFromNode(node); record && AIs(*record))
            return node;
    return nullptr;
}

TreeGrid::TTreeNode *RowOfRecord(TkvtVTAdapter *AGrid, qint64 AId)
{
    return RowWhere(AGrid,
                    [AId](const TkvtDataRecord &ARecord) { return ARecord.GetInt64(QStringLiteral("ID")) == AId; });
}

QString JournalCell(qint64 AOrderId, const QString &AField)
{
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    TreeGrid::TTreeNode *node = RowOfRecord(journal, AOrderId);
    return node ? TUser::CellText(journal, node, AField).trimmed() : QString();
}

Widgets::TChromeTab *ActiveTab()
{
    // The cast gives nullptr both when no such widget exists and when the widget is of another
    // class, so ActiveTabCaption needs no check of its own beyond the tab.
    auto *tabs = qobject_cast<Widgets::TChromeTabs *>(TUser::Widget(QStringLiteral("ChromeTabs1")));
    return tabs ? tabs->ActiveTab() : nullptr;
}

QString ActiveTabCaption()
{
    Widgets::TChromeTab *tab = ActiveTab();
    return tab ? tab->Caption() : QStringLiteral("<no tab>");
}

QStringList ItemEntries()
{
    QStringList entries;
    // While the panel is missing the list stays empty and nothing fails. The waits in OpenItem and
    // AddItemFromBaseTemplate rely on this when they poll before the order's items are shown.
    if (auto *list = qobject_cast<Html::THtmlListView *>(TUser::Panel(kItemList)))
        for (int i = 0; i < list->Count(); ++i)
            entries << list->EntryId(i);
    return entries;
}

// value(0) gives an empty string for an empty list, where indexing would be out of range.
QString FirstItemEntry() { return ItemEntries().value(0); }

QString ComponentLine(const QString &AName)
{
    Html::THtmlPanel *list = TUser::Panel(kItemList);
    if (!list)
        return {};
    // The colon after the name keeps "Печать" from matching a line such as "Печать 2:". The name
    // may still be the tail of a longer one, and the first matching line wins. The search runs
    // over the text as the element holds it; just the returned line goes through Plain.
    for (const Html::THtmlElement &line : list->SelectAll(QStringLiteral("h4")))
        if (line.Text().contains(AName + u':'))
            return Plain(line.Text());
    return {};
}

// ---- Steps of the order editor ----

bool WaitForNothingToSave(TUser &AUser)
{
    // Three waits in a row, and a timeout in one of them skips the rest and gives false. The
    // program comes to rest first so that pending input has been handled, then the polling object
    // must report no unsaved changes, then the program must rest again after that. A missing DMA
    // or polling object counts as not ready, not as nothing to save.
    return AUser.WaitUntilIdle() && AUser.WaitFor(QStringLiteral("no edit left to save"), [&](QString &ASeen) {
        const TkvtPolling *polling = DMA ? DMA->FPolling() : nullptr;
        ASeen = !polling ? QStringLiteral("no polling") : polling->HasUnsavedChanges() ? QStringLiteral("edits not saved yet") : QString();
        return polling && !polling->HasUnsavedChanges();
    }) && AUser.WaitUntilIdle();
}

bool WaitForOpenedOrder(TUser &AUser)
{
    // The button's text is checked, not just its presence: the order counts as open once the
    // button offers to add an item.
    return AUser.WaitForElementText(
        kOrderCard, QStringLiteral("hteNEW_ITEM"),
        [](const QString &AText) { return AText.contains(QStringLiteral("Изделие")); },
        QStringLiteral("the add button of an opened order"));
}

TTarget AtItemEntry(const QString &AEntry)
{
    Html::THtmlPanel *list = TUser::Panel(kItemList);
    const Html::THtmlElement element = TUser::Element(list, AEntry);
    // A target without a widget carries the reason instead, so the step that asked for it can say
    // why there was nothing to click.
    if (!element)
        return {nullptr, {}, QStringLiteral("no such entry")};
    const QRect rect = list->ViewRect(element);
    // The point is counted from the entry's top left corner, 120 to the right and 10 down, not
    // from its centre: an entry at (0, 200) is aimed at in (120, 210). An entry narrower or lower
    // than that would be missed.
    return TUser::InView(list, rect, list->viewport(), rect.topLeft() + QPoint(120, 10), AEntry);
}

bool OpenItem(TUser &AUser, qint64 AItemId, int AShownWithinMs)
{
    const QString entry = QStringLiteral("item_%1").arg(AItemId);
    if (!AUser.WaitFor(QStringLiteral("\"%1\" on %2").arg(entry, kItemList), [&](QString &ASeen) {
            // The level's visibility goes into the report alone. What ends the wait is the entry's
            // presence in the list.
            QWidget *level = TUser::Widget(QStringLiteral("crdLEV_1_ITEMS"));
            ASeen = QStringLiteral("order %1 %2; entries: %3")
                        .arg(FocusedOrderId())
                        .arg(level && level->isVisible() ? QStringLiteral("open") : QStringLiteral("not open"),
                             ItemEntries().join(QStringLiteral(", ")));
            return ItemEntries().contains(entry);
        }, AShownWithinMs))
        return false;
    // The target is passed as a function, so the entry's place is worked out when the click asks
    // for it and not from a position taken before the list moved.
    AUser.DoubleClickOn(entry, [entry] { return AtItemEntry(entry); });
    // The page of the item's first component: its section, or only its tab where the component
    // is goods, which have no section.
    if (!AUser.WaitFor(QStringLiteral("the parameter page of ") + entry, [](QString &ASeen) {
            Html::THtmlPanel *page = TUser::Panel(kItemParams);
            ASeen = page ? QStringLiteral("no component shown") : QStringLiteral("no parameter page");
            return page && (TUser::Element(page, QStringLiteral("comp_section")) ||
                            page->SelectOne(QStringLiteral("#comp_titles .checked")));
        }))
        return false;
    return AUser.WaitUntilIdle();
}

// ---- The fixture ----

void PriceItemByHand(TUser &AUser, qint64 AQuantity, const QString &ATypedPrice)
{
    AUser.Click(QStringLiteral("edtQuantCustom"));
    AUser.Type(QString::number(AQuantity));
    AUser.Key(Qt::Key_Return);
    // The comma and blank in front make the match exact at its start: for a run of 500 the text ",
    // 500 шт." is not found in ", 1500 шт.".
    const QString run = QStringLiteral(", %1 шт.").arg(AQuantity);
    // Waiting for the run in the item's name makes sure the program has taken the quantity before
    // the details are opened. A failed assertion leaves this function alone; the caller goes on
    // unless it checks for failures itself.
    ASSERT_TRUE(AUser.WaitForElementText(
        kItemCard, QStringLiteral("item_name"), [&](const QString &AText) { return AText.contains(run); }, run));
    AUser.WaitUntilIdle();
    AUser.ClickElement(kItemCard, QStringLiteral("hteSHOW_ITEM_DETAILS"));
    AUser.ClickButton(QStringLiteral("Цена вручную"));
    AUser.Click(QStringLiteral("edtRET_MANUAL_PRICE"));
    // Selects the price already in the box, so the typed one replaces it and is not added to it.
    AUser.Key(Qt::Key_A, Qt::ControlModifier);
    AUser.Type(ATypedPrice);
    AUser.ClickElement(QStringLiteral("paITEM_DET_BOTTOM"), QStringLiteral("Применить"));
    AUser.WaitUntilIdle();
}

Json::Value TOrderScenario::OneRow(const QString &ASQL)
{
    const Json::Value rows = ServerRows(ASQL);
    // The failure is recorded but does not stop the scenario. The empty object returned makes the
    // field readers give 0 or an empty text, so a caller that goes on works with an id of 0.
    if (!rows.IsArray() || rows.Count() < 1) {
        ADD_FAILURE() << "no row for " << ASQL.toStdString();
        return Json::Value::Object();
    }
    return rows.At(0);
}

qint64 TOrderScenario::IdWhere(const QString &ATable, const QString &ACondition)
{
    // The condition goes into the statement as written and must quote its own texts. When it
    // matches several rows, the first one the server returns is taken, so it should pick a single
    // row.
    return Integer(OneRow(QStringLiteral("SELECT ID FROM %1 WHERE %2").arg(ATable, ACondition)), "ID");
}

QString TOrderScenario::NameOfRow(const QString &ATable, qint64 AId)
{
    return Text(OneRow(QStringLiteral("SELECT NAME FROM %1 WHERE ID = %2").arg(ATable).arg(AId)), "NAME").trimmed();
}

// Counts how many pieces with margins on both sides fit along each side of the print area and
// multiplies the two. With a piece of 90 x 50, margins of 2 and an area of 300 x 470, upright
// gives 300/94 = 3 by 470/54 = 8, so 24; turned gives 300/54 = 5 by 470/94 = 5, so 25, and with
// ATurn the answer is 25.
qint64 TOrderScenario::PiecesOnSheet(const Json::Value &AComp, bool ATurn)
{
    const Json::Value area = OneRow(QStringLiteral("SELECT * FROM HB_PRINTAREA WHERE DEVICE_PAR_ID = %1 AND "
                                                   "FORMAT_PAR_ID = %2 AND DELETED = FALSE")
                                        .arg(Integer(AComp, "DEVICE_ID"))
                                        .arg(Integer(AComp, "PRINTFORMAT_ID")));
    double W = Number(AComp, "LAY_WIDTH"), H = Number(AComp, "LAY_HEIGHT");
    const double M = Number(AComp, "LAY_MARGINS");
    const double PW = Number(area, "WIDTH"), PH = Number(area, "HEIGHT");
    // A part of a piece does not count, hence the truncation. A piece size of zero or less gives 0
    // and avoids a division by zero.
    const auto fit = [](double ASide, double APiece) { return APiece > 0 ? qint64(std::trunc(ASide / APiece)) : 0; };
    qint64 cols = fit(PW, W + 2 * M), rows = fit(PH, H + 2 * M);
    // The comparison is strict, so a tie keeps the piece as it lies. Swapping W and H carries the
    // turn into the edge checks below as well.
    if (ATurn && cols * rows < fit(PH, W + 2 * M) * fit(PW, H + 2 * M)) {
        std::swap(W, H);
        cols = fit(PW, W + 2 * M);
        rows = fit(PH, H + 2 * M);
    }
    // Checks the block of pieces with one margin at its outer edges. With no piece fitting and the
    // two margins alone wider than the area, the count drops from 0 to -1.
    if (cols * W + 2 * M > PW)
        --cols;
    if (rows * H + 2 * M > PH)
        --rows;
    // Each count is raised to 0 before the product. Without a print area PW and PH read as 0, and
    // with margins above 0 both counts arrive here as -1, whose plain product would be one piece.
    return std::max<qint64>(cols, 0) * std::max<qint64>(rows, 0);
}

qint64 TOrderScenario::AddTemplateComponent(qint64 ATemplate, const QString &AColumns, const QString &AValues,
                                            qint64 AMaterial)
{
    // The new id is one above the largest in the table. AColumns and AValues must match in number
    // and order and leave out ID and PARENT_ID, which the statement fills itself. AValues is put
    // in last, so a percent sign in it is not taken for a placeholder.
    const Json::Value added = ServerRows(QStringLiteral("INSERT INTO HB_PRODUCTION_COMP (ID, PARENT_ID, %1) VALUES ("
                                                        "(SELECT MAX(ID) + 1 FROM HB_PRODUCTION_COMP), %2, %3) RETURNING ID")
                                             .arg(AColumns)
                                             .arg(ATemplate)
                                             .arg(AValues));
    if (!added.IsArray() || added.Count() != 1) {
        ADD_FAILURE() << "the template's component was not added";
        return 0;
    }
    const qint64 id = Integer(added.At(0), "ID");
    if (AMaterial > 0)
        ServerRows(QStringLiteral("INSERT INTO HB_PRODUCTION_COMP_MAT (ID, PARENT_ID, MATERIAL_ID) VALUES ("
                                  "(SELECT MAX(ID) + 1 FROM HB_PRODUCTION_COMP_MAT), %1, %2) RETURNING ID")
                       .arg(id)
                       .arg(AMaterial));
    // The template's counter is counted afresh from its component rows, not raised by one, so it
    // agrees with the table whatever it held before. The single argument fills both places of %1.
    ServerRows(QStringLiteral("UPDATE HB_PRODUCTION SET COMP_COUNTER = (SELECT COUNT(*) FROM HB_PRODUCTION_COMP "
                              "WHERE PARENT_ID = %1) WHERE ID = %1 RETURNING ID")
                   .arg(ATemplate));
    return id;
}

qint64 TOrderScenario::AddTemplateComponent(TUser &AUser, const TTemplateComponent &AComponent)
{
    const QString name = AComponent.Name.isEmpty() ? AComponent.Kind : AComponent.Name;
    // The picker is searched by name while the caller gives an id, so the name is read from the
    // server up front. An id without a row records a failure and leaves the name empty, which
    // skips the material step below.
    const QString material =
        AComponent.Material > 0
            ? Text(OneRow(QStringLiteral("SELECT NAME FROM HB_STORAGE WHERE ID = %1").arg(AComponent.Material)), "NAME")
            : QString();
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ШАБЛОНЫ"));
    AUser.WaitUntilIdle();
    AUser.ClickCell(QStringLiteral("vtaHB_PRODUCTION"), QStringLiteral("NAME"), AComponent.Template);
    if (!AUser.WaitForElement(kItemParams, QStringLiteral("comp_titles")))
        return 0;
    AddAComponent(AUser, AComponent.Kind);
    AUser.WaitUntilIdle();
    // A component of the kind's own name keeps what the program gave it. Otherwise Tab leaves the
    // edit, so the new name is taken before the next box is touched.
    if (name != AComponent.Kind) {
        Retype(AUser, QStringLiteral("edtCOMP_NAME"), name);
        AUser.Key(Qt::Key_Tab);
        AUser.WaitUntilIdle();
    }
    for (const auto &[box, id] : {std::pair{QStringLiteral("cbbWORK_TYPE_ID"), AComponent.WorkType},
                                  std::pair{QStringLiteral("cbbDEVICE_ID"), AComponent.Device}}) {
        // The first click opens the drop-down, which AtOfferedRecord needs in order to find a row.
        // The row is chosen by the record's id, so two entries of the same name cannot be
        // confused.
        AUser.Click(box);
        AUser.ClickOn(box, [box, id] { return AtOfferedRecord(box, id); });
        AUser.WaitUntilIdle();
    }
    for (const QString &button : AComponent.Buttons) {
        // Waiting before the click allows a button that appears on the page after an earlier one
        // was pressed, so the order of Buttons matters.
        if (!AUser.WaitForElement(kItemParams, button))
            return 0;
        AUser.ClickElement(kItemParams, button);
        AUser.WaitUntilIdle();
    }
    const QString layout[] = {QStringLiteral("edtLayWidth"), QStringLiteral("edtLayHeight"), QStringLiteral("edtLayMargins")};
    // The values go by position: {"90", "50"} sets width and height and leaves the margins as they
    // are. Entries past the third are ignored.
    for (qsizetype i = 0; i < AComponent.Layout.size() && i < 3; ++i) {
        Retype(AUser, layout[i], AComponent.Layout[i]);
        AUser.Key(Qt::Key_Tab);
        AUser.WaitUntilIdle();
    }
    if (!material.isEmpty()) {
        AddMaterial(AUser, material);
        // The material's element on the page shows that the choice has arrived; saving before that
        // could store the component without it.
        if (!AUser.WaitForElement(kItemParams, QStringLiteral("material_%1").arg(AComponent.Material)))
            return 0;
    }
    AUser.Shot(QStringLiteral("the new component of ") + AComponent.Template);
    AUser.ClickButton(QStringLiteral("Сохранить"));
    qint64 id = 0;
    // Asks the server until exactly one row has this template and component name, so a template
    // that already holds a component of that name cannot pass. Both names stand inside quotes in
    // the statement and must not contain a quote themselves.
    Eventually(QStringLiteral("\"%1\" of \"%2\" on the server").arg(name, AComponent.Template), [&](QString &ASeen) {
        const Json::Value rows = ServerRows(QStringLiteral(
            "SELECT c.ID, c.WORK_TYPE_ID, c.DEVICE_ID, c.MATERIAL_ID FROM HB_PRODUCTION_COMP c JOIN HB_PRODUCTION p "
            "ON p.ID = c.PARENT_ID WHERE p.NAME = '%1' AND p.DELETED = FALSE AND c.NAME = '%2'").arg(AComponent.Template, name));
        ASeen = QString::fromUtf8(Json::Write(rows));
        if (rows.Count() != 1)
            return false;
        const Json::Value &row = rows.At(0);
        id = Integer(row, "ID");
        return Integer(row, "WORK_TYPE_ID") == AComponent.WorkType && Integer(row, "DEVICE_ID") == AComponent.Device &&
               (AComponent.Material <= 0 || Integer(row, "MATERIAL_ID") == AComponent.Material);
    });
    AUser.WaitUntilIdle();
    // id may come from a poll in which the technology or device did not match yet, so a recorded
    // failure turns the answer into 0. A failure from an earlier step of the same test does so
    // too.
    return HasFailure() ? 0 : id;
}

qint64 JournalCount()
{
    auto *paginator = qobject_cast<TkvtPaginator *>(TUser::Widget(QStringLiteral("tvVTPaginator")));
    const QString text = paginator && paginator->InfoLabel() ? paginator->InfoLabel()->text() : QString();
    // The last " из " is taken and its four characters are skipped: in "1-50 из 234" it starts at
    // 4, and the text from 8 on reads as 234. A text after it that is no number reads as 0, while
    // a missing label or separator gives -1.
    const qsizetype of = text.lastIndexOf(QStringLiteral(" из "));
    return of < 0 ? -1 : text.mid(of + 4).trimmed().toLongLong();
}

qint64 AwaitJournalCount(TUser &AUser)
{
    qint64 count = -1;
    AUser.WaitFor(QStringLiteral("the journal's count"), [&](QString &ASeen) {
        count = JournalCount();
        ASeen = QString::number(count);
        // A count of 0 does not end the wait, so the journal must hold at least one order. After a
        // timeout the last reading is returned.
        return count > 0;
    });
    return count;
}

bool JournalCounts(TUser &AUser, qint64 AExpected, const QString &AWhy, int ATimeoutMs)
{
    return AUser.WaitFor(QStringLiteral("\"из %1\" under the journal %2").arg(AExpected).arg(AWhy), [&](QString &ASeen) {
        ASeen = QStringLiteral("\"из %1\"").arg(JournalCount());
        return JournalCount() == AExpected;
    }, ATimeoutMs);
}

qint64 TOrderScenario::OpenNewOrder(TUser &AUser)
{
    // Read before the click, since the new order is recognised by an id above this one. Nobody
    // else may add an order in the meantime, or theirs could be taken for it.
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
    qint64 newId = 0;
    if (!Eventually(QStringLiteral("the new order on the server"), [&](QString &ASeen) {
            newId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
            ASeen = QStringLiteral("newest id %1").arg(newId);
            return newId > lastId;
        }))
        return 0;
    // The id came from the server, the focus from this client. Waiting until they agree makes sure
    // that the double click below, which aims at the focused row, opens the new order.
    if (!AUser.WaitFor(QStringLiteral("the new order focused in the journal"), [&](QString &ASeen) {
            ASeen = QStringLiteral("focused order %1").arg(FocusedOrderId());
            return FocusedOrderId() == newId;
        }))
        return 0;
    AUser.DoubleClickOn(QStringLiteral("the new order"), [] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, journal ? journal->Tree()->FocusedNode() : nullptr);
    });
    return WaitForOpenedOrder(AUser) ? newId : 0;
}

qint64 TOrderScenario::AddItemFromBaseTemplate(TUser &AUser, qint64 ATemplateId, const QString &ASearch)
{
    // The entries before the change are the base for finding the new item. They are read through
    // Get because the item list is to be read on the main thread.
    const QStringList before = AUser.Get<QStringList>([] { return ItemEntries(); });
    AUser.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
    AUser.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
    if (!ASearch.isEmpty()) {
        AUser.Click(QStringLiteral("edtSEARCH_SELECTION"));
        AUser.Type(ASearch);
        AUser.WaitForElement(QStringLiteral("paBASE_TEMPLATES"), QStringLiteral("hteNEW_OR_ITEM_%1").arg(ATemplateId));
    }
    // The template's tile reads its name.
    const Json::Value named = ServerRows(QStringLiteral("SELECT NAME FROM HB_PRODUCTION WHERE ID = %1").arg(ATemplateId));
    AUser.ClickElement(QStringLiteral("paBASE_TEMPLATES"), named.Count() == 1 ? named.At(0).At(0).AsString().trimmed() : QString());
    AUser.WaitUntilIdle();
    // The same element that began the picking now ends it and returns to the order's items.
    AUser.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
    qint64 item = 0;
    if (!AUser.WaitFor(QStringLiteral("the new item in the item list, saved"), [&](QString &ASeen) {
            const QStringList entries = ItemEntries();
            ASeen = entries.join(u',');
            // Reset on each poll, so an entry seen earlier but gone since does not count. A new
            // entry is one that was not in the list before and whose number after "item_" is above
            // 0: "item_812" gives 812. An entry without such a number is passed over until it gets
            // one.
            item = 0;
            for (const QString &entry : entries)
                if (!before.contains(entry) && entry.startsWith(QStringLiteral("item_")) &&
                    entry.mid(5).toLongLong() > 0)
                    item = entry.mid(5).toLongLong();
            return item > 0;
        }))
        return 0;
    return OpenItem(AUser, item) ? item : 0;
}

std::pair<qint64, double> TOrderScenario::OpenNewPricedOrder(TUser &AUser, qint64 ATemplateId)
{
    const qint64 order = OpenNewOrder(AUser);
    if (order <= 0 || AddItemFromBaseTemplate(AUser, ATemplateId) <= 0)
        return {0, 0};
    // Adding the item left its own page open; this goes back to the order, where the add button is
    // waited for.
    AUser.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
    if (!WaitForOpenedOrder(AUser))
        return {0, 0};
    double retail = 0;
    if (!Eventually(QStringLiteral("the order's sum on the server"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral("SELECT RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(order));
            retail = Number(row, "RETAIL_SUM");
            ASeen = QString::number(retail);
            // The sum must exceed 100 to count as arrived, so a template whose item costs 100 or
            // less runs out the wait and gives {0, 0}.
            return retail > 100;
        }))
        return {0, 0};
    return AUser.WaitUntilIdle() ? std::pair{order, retail} : std::pair<qint64, double>{0, 0};
}

TTarget AtOfferedRecord(const QString &ABox, qint64 AId)
{
    auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(ABox));
    TkvtLookupDropDownForm *list = box && box->DroppedDown() ? box->DropDownForm() : nullptr;
    if (!list || !list->isVisible())
        return {nullptr, {}, QStringLiteral("no list open under %1").arg(ABox)};
    const std::vector<TkvtDataRecord *> &records = list->FilteredRecords();
    for (int i = 0; i < int(records.size()); ++i)
        if (records[size_t(i)]->GetInt64(QStringLiteral("ID")) == AId) {
            // The index runs over the filtered records, which are the rows on show after typing.
            // The row is brought into view before its rectangle is asked for, so that the click
            // lands inside the list.
            list->EnsureVisible(i);
            return TUser::AtWidget(list, list->Geometry().RowRect(i).center());
        }
    return {nullptr, {}, QStringLiteral("the list does not offer it")};
}

TTarget AtNoMatchRow(const QString &ABox)
{
    auto *box = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(ABox));
    TkvtLookupDropDownForm *list = box && box->DroppedDown() ? box->DropDownForm() : nullptr;
    if (!list || !list->isVisible())
        return {nullptr, {}, QStringLiteral("no list open under %1").arg(ABox)};
    // Needs a typed text that matches nothing. While the list still has matches, the first place
    // belongs to a real record, so the step gets a reason instead of a point that would pick that
    // record.
    if (!list->NoMatchShown())
        return {nullptr, {}, QStringLiteral("the list offers %1 rows").arg(list->FilteredRecords().size())};
    // The add-new row stands where the first row would.
    return TUser::AtWidget(list, list->Geometry().RowRect(0).center());
}

void PayOrder(TUser &AUser, const QString &ATyped, const QString &AShare, TPaymentsLeft ALeft)
{
    const auto shown = [] { return TUser::Widget(QStringLiteral("edtPAY_SUM")) != nullptr; };
    // Clicks the box just when the payments are closed, so PayOrder can also be called with the
    // window already open.
    if (!AUser.Get<bool>(shown))
        AUser.Click(kPaymentBox);
    ASSERT_TRUE(AUser.WaitForElement(kPaymentTools, QStringLiteral("hteADD_PAYMENT")));
    AUser.ClickElement(kPaymentTools, QStringLiteral("+ Платеж"));
    // A share takes precedence, and ATyped is then not used. The sum is typed without a click, so
    // it relies on the new payment having the focus.
    if (AShare.isEmpty())
        AUser.Type(ATyped);
    else
        AUser.ClickElement(QStringLiteral("paPAY_PERC"), AShare);
    switch (ALeft) {
    case TPaymentsLeft::BySave: AUser.ClickElement(QStringLiteral("paPAY_TOP"), QStringLiteral("Сохранить")); break;
    case TPaymentsLeft::ByCtrlS: AUser.Key(Qt::Key_S, Qt::ControlModifier); break;
    case TPaymentsLeft::ByTheNextBox: AUser.Click(QStringLiteral("edtDELIVERY_COST")); break;
    }
    // Whichever way the payments were left, the sum edit must be gone before the function ends, so
    // the caller's next click meets the order's parameters.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the payments closed"), [&](QString &ASeen) {
        ASeen = shown() ? QStringLiteral("still open") : QString();
        return !shown();
    }));
}

std::vector<Json::Value> ReadRegisterJournal(const QString &AFileName)
{
    std::vector<Json::Value> lines;
    QFile file(AFileName);
    // A file that has no name or cannot be opened gives no lines and no failure, so a caller can
    // ask before the simulator has written its first entry.
    if (AFileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return lines;
    // A journal that ends in a line break leaves an empty last piece after the split, which the
    // check for emptiness passes over.
    for (const QByteArray &line : file.readAll().split('\n')) {
        Json::Value value;
        if (!line.isEmpty() && !Json::TryParse(line, value))
            lines.push_back(std::move(value));
    }
    return lines;
}

bool OpenOrderFromJournal(TUser &AUser, qint64 AOrderId, int AShownWithinMs)
{
    if (!AUser.WaitFor(QStringLiteral("order %1 in the journal").arg(AOrderId), [&](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(journal));
            return journal && RowOfRecord(journal, AOrderId);
        }, AShownWithinMs))
        return false;
    // The wait above finds the row by its record, the click by the text of the ORDER_SHORT cell,
    // so that column must show the bare id.
    AUser.ClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(AOrderId));
    // The double click follows once the single click has moved the focus to this order, so the two
    // are not run together.
    if (!AUser.WaitFor(QStringLiteral("the order focused"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == AOrderId;
        }))
        return false;
    AUser.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(AOrderId));
    return WaitForOpenedOrder(AUser);
}

bool OpenOrderByItsRow(TUser &AUser, qint64 AOrderId)
{
    // Finds the row by its record and not by a cell's text, and looks it up again for both clicks
    // in case the journal moved between them. There is no wait for the row here: the order should
    // already be in the journal.
    const auto row = [AOrderId] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, RowOfRecord(journal, AOrderId));
    };
    AUser.ClickOn(QStringLiteral("the order %1").arg(AOrderId), row);
    AUser.DoubleClickOn(QStringLiteral("the order %1").arg(AOrderId), row);
    return WaitForOpenedOrder(AUser);
}

bool OpenOrderParameters(TUser &AUser)
{
    AUser.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
    return AUser.WaitForWidget(QStringLiteral("mmoDELIVERY_ADDRESS")) && AUser.WaitUntilIdle();
}

void EditThePapersGrammage(TUser &AUser, const QString &AGrammage)
{
    OpenSection(AUser, kSectionStorage);
    AUser.ClickCell(QStringLiteral("vtaHB_STORAGE"), QStringLiteral("NAME"), kCoatedPaper);
    // The card follows the chosen row with a delay. Typing before it shows this paper's name could
    // change the density of the record shown earlier.
    AUser.WaitFor(QStringLiteral("the card of ") + kCoatedPaper, [](QString &ASeen) {
        ASeen = EditText(QStringLiteral("edtNAME"));
        return ASeen == kCoatedPaper;
    });
    Retype(AUser, QStringLiteral("edtDENSITY"), AGrammage);
    // Tab leaves the edit so that the program takes the value. Nothing is saved here; that is left
    // to the caller.
    AUser.Key(Qt::Key_Tab);
}

void PickTheBusinessCards(TUser &AUser)
{
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ШАБЛОНЫ"));
    AUser.WaitUntilIdle();
    AUser.ClickCell(QStringLiteral("vtaHB_PRODUCTION"), QStringLiteral("NAME"), kBusinessCards);
    // The element on the parameter page shows that the template's components are loaded, which the
    // steps that follow need.
    AUser.WaitForElement(kItemParams, QStringLiteral("Печать"));
}

void AddAComponent(TUser &AUser, const QString &AKind)
{
    AUser.WaitUntilIdle();
    AUser.ClickElement(QStringLiteral("paTOOLS_crdHB_TEMPLATES"), QStringLiteral("+ Компонент"));
    const QString list = QStringLiteral("lbNEW_COMP");
    AUser.WaitFor(QStringLiteral("the component kinds"), [&](QString &ASeen) {
        auto *box = qobject_cast<QListWidget *>(TUser::Widget(list));
        ASeen = box ? QString::number(box->count()) : QStringLiteral("no list");
        // An exact match is asked for, so a longer kind that contains the name of this one does
        // not end the wait early.
        return box && !box->findItems(AKind, Qt::MatchExactly).isEmpty();
    });
    AUser.ClickOn(AKind, [list, AKind] { return TUser::AtListItem(list, AKind); });
    AUser.WaitForElement(kItemParams, AKind);
}

void AddMaterial(TUser &AUser, const QString &AName)
{
    const QString picker = QStringLiteral("vtaCENTER_LISTBOX");
    AUser.ClickElement(kItemParams, QStringLiteral("+ материал"));
    // The picker fills after it opens, so the row itself is waited for. Without it the function
    // returns here and picks nothing; AddTemplateComponent notices that when it waits for the
    // material's element.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the material picker offering ") + AName, [&](QString &ASeen) {
        TkvtVTAdapter *list = TUser::Grid(picker);
        ASeen = list ? QStringLiteral("%1 rows").arg(TUser::RowCount(list)) : QStringLiteral("no picker");
        return list && TUser::RowWithText(list, QStringLiteral("NAME"), AName);
    }));
    AUser.ClickCell(picker, QStringLiteral("NAME"), AName);
}

} // namespace Acceptance
