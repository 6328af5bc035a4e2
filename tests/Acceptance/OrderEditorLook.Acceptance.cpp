// The orders journal and the order editor as a manager sees them on a full-HD screen: what is
// drawn where, in which colours and at which size.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QColor>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cmath>

namespace Acceptance {
namespace {

using OrderEditorLook = TScenario;

// ---- Looking at painted pixels ----

double Luminance(QRgb AColor)
{
    // Turns an sRGB channel of 0 to 255 into linear light as WCAG defines relative luminance: dark
    // values are divided, the rest go through the power curve. 8 becomes about 0.031, under the
    // threshold, and ends as 0.0024; 255 ends as 1.
    const auto channel = [](int AValue) {
        const double c = AValue / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so black gives 0 and white gives 1. Green counts most, which
    // makes two colours of equal channel sums differ in luminance.
    return 0.2126 * channel(qRed(AColor)) + 0.7152 * channel(qGreen(AColor)) + 0.0722 * channel(qBlue(AColor));
}

double ContrastRatio(QRgb A, QRgb B)
{
    const double a = Luminance(A), b = Luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// What a cell shows: its ground (the commonest colour) and how far its ink stands out from it
// (the contrast ratio of the pixel that differs most; 1 for a blank cell).
struct TInk {
    // Both colours stay invalid until InkOf fills them. Ink is still invalid for a cell of one
    // colour, so Describe then prints a plain black name for it; the contrast of 1.00 tells such a
    // cell from real black ink.
    QColor Ground;
    QColor Ink;
    double Contrast = 1;
    QString Describe() const
    {
        return QStringLiteral("ink %1 on %2, contrast %3").arg(Ink.name(), Ground.name()).arg(Contrast, 0, 'f', 2);
    }
};

// ARect is in the coordinates of AImage. Two pixels are cut from each side so that borders and
// grid lines do not count as ink, and the rest is clipped to the image. A rectangle that is
// outside the image or too small leaves nothing to count, and the result is the default TInk with
// contrast 1, which fails the readability checks below.
TInk InkOf(const QImage &AImage, const QRect &ARect)
{
    QHash<QRgb, int> counts;
    const QRect area = ARect.adjusted(2, 2, -2, -2).intersected(AImage.rect());
    // The alpha byte is forced to opaque, so that pixels of the same red, green and blue share one
    // entry whatever alpha the picture holds.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[AImage.pixel(x, y) | 0xff000000];
    TInk ink;
    int most = 0;
    // The ground must be settled in a pass of its own, because the contrast of a colour can be
    // measured only once the ground is known. On equal counts the colour met first stays, and a
    // hash promises no order.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ink.Ground = QColor(it.key());
        }
    // Takes the strongest colour and not an average: the blended pixels at the edges of letters
    // lie between ink and ground and would pull an average down. The comparison starts at 1 and is
    // strict, so the ground never becomes its own ink. A single pixel is enough to set the result.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (const double ratio = ContrastRatio(it.key(), ink.Ground.rgb()); ratio > ink.Contrast) {
            ink.Contrast = ratio;
            ink.Ink = QColor(it.key());
        }
    return ink;
}

// The focused row of the journal and what one of its cells shows, as painted now.
TInk FocusedCellInk(const QString &AField)
{
    // Any missing link, from the grid to the focused node and the column, ends in the default
    // TInk. Its contrast of 1 is below kReadableContrast, so a caller that polls this goes on
    // waiting instead of reading a null pointer.
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    TreeGrid::TVirtualTreeGrid *tree = journal ? journal->Tree() : nullptr;
    TreeGrid::TTreeNode *node = tree ? tree->FocusedNode() : nullptr;
    const TDataListVTreeColumn *column = journal ? journal->GetColumnByFieldName(AField) : nullptr;
    if (!node || !column)
        return {};
    // grab() renders the viewport afresh, so another window lying over the grid does not spoil the
    // picture. The cell's rectangle is used on that picture without any shift, so it has to be
    // counted from the viewport's top left corner.
    const QImage picture = tree->viewport()->grab().toImage();
    return InkOf(picture, tree->GetDisplayRect(node, column->Index()));
}

// What an element of a shown panel looks like now, and where it lies in the panel's view.
struct TElementLook {
    // The other fields mean something only when this is true; otherwise they keep their defaults
    // and Describe says just "not shown".
    bool Found = false;
    QRect Rect;
    bool Whole = false; // the whole element lies in the view, nothing cut or scrolled away
    TInk Ink;
    QString Describe() const
    {
        return Found ? QStringLiteral("at %1,%2 %3x%4%5, %6")
                           .arg(Rect.x()).arg(Rect.y()).arg(Rect.width()).arg(Rect.height())
                           .arg(Whole ? QString() : QStringLiteral(" (not whole in view)"), Ink.Describe())
                     : QStringLiteral("not shown");
    }
};

// Must run where widgets may be touched, as the callers do from inside WaitFor. A missing element
// and a hidden one give the same answer, Found false, and the panel is dereferenced only after the
// element was found.
TElementLook LookAt(const QString &APanel, const QString &AId)
{
    Html::THtmlPanel *panel = TUser::Panel(APanel);
    const Html::THtmlElement element = TUser::Element(panel, AId);
    TElementLook look;
    if (!element || !element.IsShown())
        return look;
    look.Found = true;
    look.Rect = panel->ViewRect(element);
    // Whole is judged on the full rectangle, while InkOf clips it to the picture. An element half
    // scrolled away can therefore have readable ink and still not be whole, which is why the
    // checks below ask for both.
    look.Whole = panel->viewport()->rect().contains(look.Rect);
    look.Ink = InkOf(panel->viewport()->grab().toImage(), look.Rect);
    return look;
}

// The number the journal shows for its first order that AIs picks, empty without one.
QString JournalOrderWhere(const std::function<bool(const TkvtDataRecord &)> &AIs)
{
    // Returns the text of the cell and not the record's id, because ClickCell and DoubleClickCell
    // find their row by the text shown. Callers treat an empty text as no such order and stop the
    // test there.
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    TreeGrid::TTreeNode *node = RowWhere(journal, AIs);
    return node ? TUser::CellText(journal, node, QStringLiteral("ORDER_SHORT")).trimmed() : QString();
}

// Ink that a user reads without effort on its ground.
constexpr double kReadableContrast = 2.5;

// ---- The journal ----

TEST_F(OrderEditorLook, AManagerReadsTheSumsAndTheStatusOfTheSelectedOrder)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // A paid order: all three sums are there to read.
        const QString paid = user.Get<QString>([] {
            // Both sums must be above zero, which leaves out orders not paid at all and those with
            // no balance, so that the cells checked below hold real figures.
            return JournalOrderWhere([](const TkvtDataRecord &AOrder) {
                return AOrder.GetFloat(QStringLiteral("PAYMENT_SUM")) > 0 && AOrder.GetFloat(QStringLiteral("BALANCE_SUM")) > 0;
            });
        });
        ASSERT_FALSE(paid.isEmpty()) << "the demo shop's first page has a partly paid order";
        // The click moves the grid's focus to this row, and FocusedCellInk reads whichever row has
        // the focus. Without it the waits below would measure another order.
        user.ClickCell(kJournal, QStringLiteral("ORDER_SHORT"), paid);
        user.Shot(QStringLiteral("a paid order selected"));
        for (const QString &field : {QStringLiteral("RETAIL_SUM"), QStringLiteral("BALANCE_SUM"), QStringLiteral("PAYMENT_SUM"),
                                    QStringLiteral("STATUS_EX"), QStringLiteral("ADDED")})
            user.WaitFor(QStringLiteral("%1 of the selected order %2 readable").arg(field, paid), [&](QString &ASeen) {
                // Painted again on each poll, so a selection colour that arrives a moment after
                // the click still passes within the three seconds given to each field.
                const TInk ink = FocusedCellInk(field);
                ASeen = ink.Describe();
                return ink.Contrast >= kReadableContrast;
            }, 3000);

        // A new order is selected at once; the grid no longer holds the keyboard focus.
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
        // The focused record must have an id above zero and status 5. A focused row that has no
        // such id yet keeps the wait going, so the colours are not measured before that.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new order saved and selected"), [](QString &ASeen) {
            const TkvtDataRecord *order = FocusedOrder();
            ASeen = order ? QStringLiteral("focused order %1").arg(order->GetInt64(QStringLiteral("ID"))) : QStringLiteral("none");
            return order && order->GetInt64(QStringLiteral("ID")) > 0 &&
                   order->GetInt64(QStringLiteral("STATUS_ID")) == 5;
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the new order selected"));
        for (const QString &field : {QStringLiteral("STATUS_EX"), QStringLiteral("RETAIL_SUM"), QStringLiteral("ORDER_SHORT")})
            user.WaitFor(QStringLiteral("%1 of the new order readable").arg(field), [&](QString &ASeen) {
                const TInk ink = FocusedCellInk(field);
                ASeen = ink.Describe();
                return ink.Contrast >= kReadableContrast;
            }, 3000);
    });
}

// The number the order card shows, empty when it shows none.
QString CardOrderNumber()
{
    // A hidden number counts as no number, so a card that keeps old text in an element it does not
    // show reads as empty.
    const Html::THtmlElement number = TUser::Element(TUser::Panel(kOrderCard), QStringLiteral("hteORDER_NUM"));
    return number && number.IsShown() ? number.Text().trimmed() : QString();
}

// The card shows the journal's selected order, or no order when nothing is selected.
bool CardFollowsTheSelection(QString &ASeen)
{
    // Compares the two as they stand at one moment, within a single poll, and so can be handed to
    // WaitFor as it is. A journal without a current record asks for an empty card.
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    const TkvtDataRecord *selected = journal ? journal->CurrentRecord() : nullptr;
    const QString card = CardOrderNumber();
    ASeen = QStringLiteral("selected %1, card \"%2\"")
                .arg(selected ? QString::number(selected->GetInt64(QStringLiteral("ID"))) : QStringLiteral("none"), card);
    // The id is compared with the start of the text, since the card may print more after it: with
    // order 417 selected, a card that reads "417 / 2" matches and an empty one does not.
    return selected ? card.startsWith(QString::number(selected->GetInt64(QStringLiteral("ID")))) : card.isEmpty();
}

TEST_F(OrderEditorLook, AManagerSeesNoCardOfAnOrderGoneFromTheJournal)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // An order open to changes (a locked one cannot be deleted).
        const auto [shortName, id] = user.Get<std::pair<QString, qint64>>([] {
            // The name and the id are read in one Get, so that both come from the same row even if
            // the journal reloads between two steps. The current record is left out by its
            // address: clicking the chosen row then changes the selection for certain, and the
            // wait for its card proves that the card followed.
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            TreeGrid::TTreeNode *node = RowWhere(journal, [journal](const TkvtDataRecord &AOrder) {
                return !AOrder.GetBool(QStringLiteral("BLOCK_RECALC_FL")) && &AOrder != journal->CurrentRecord();
            });
            // An id of 0 stands for no such row and is caught by the assertion right after, before
            // anything is clicked or deleted.
            if (!node)
                return std::pair{QString(), qint64(0)};
            return std::pair{TUser::CellText(journal, node, QStringLiteral("ORDER_SHORT")).trimmed(),
                             journal->GetRecordFromNode(node)->GetInt64(QStringLiteral("ID"))};
        });
        ASSERT_GT(id, 0) << "the first page of the journal has an order open to changes";
        user.ClickCell(kJournal, QStringLiteral("ORDER_SHORT"), shortName);
        // Del must not be pressed before this: the card with the chosen id confirms that the click
        // has selected the order meant to be deleted.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the card of order %1").arg(id), [&](QString &ASeen) {
            ASeen = CardOrderNumber();
            return ASeen.startsWith(QString::number(id));
        }));

        // Deleted: the journal drops it, and so does the card.
        user.Key(Qt::Key_Delete);
        user.Answer(QStringLiteral("Да"));
        // A deleted order keeps its row with DELETED set, so the count goes from 0 to 1 and not
        // from 1 to 0. The server is asked first; the waits on the journal and the card come after
        // it, so a failure there points at the display.
        ASSERT_TRUE(Eventually(QStringLiteral("order %1 deleted on the server").arg(id), [&](QString &ASeen) {
            const qint64 deleted = ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = %1 AND DELETED").arg(id));
            ASeen = QStringLiteral("%1 rows").arg(deleted);
            return deleted == 1;
        }));
        user.WaitFor(QStringLiteral("order %1 gone from the journal").arg(id), [&](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(journal));
            return journal && !TUser::RowWithText(journal, QStringLiteral("ORDER_SHORT"), shortName);
        });
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the order deleted"));
        // After the delete the journal may select a neighbour or nothing, and this check accepts
        // both. It compares the card with the selection alone, so the next line makes sure that
        // the card does not show the deleted order itself.
        user.WaitFor(QStringLiteral("the card to follow the journal after the delete"), CardFollowsTheSelection, 5000);
        EXPECT_FALSE(user.Get<QString>(CardOrderNumber).startsWith(QString::number(id)));

        // A search that finds nothing leaves nothing selected, and no card.
        user.Click(QStringLiteral("edtSearchEdit"));
        user.Type(QStringLiteral("Нет такого заказчика"));
        user.Key(Qt::Key_Return);
        // The journal has to be empty before the card is looked at. With no record selected,
        // CardFollowsTheSelection takes its other branch and passes only on an empty card.
        user.WaitFor(QStringLiteral("an empty journal"), [](QString &ASeen) {
            const int rows = TUser::RowCount(TUser::Grid(kJournal));
            ASeen = QStringLiteral("%1 rows").arg(rows);
            return rows == 0;
        });
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("nothing found"));
        user.WaitFor(QStringLiteral("no card with nothing found"), CardFollowsTheSelection, 5000);
    });
}

// The cells of a column whose text the grid cuts short: "row: text (needs N of M px)".
QStringList CutCells(const QString &AField)
{
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    const TDataListVTreeColumn *column = journal ? journal->GetColumnByFieldName(AField) : nullptr;
    // A missing column is reported as an entry of the list. An empty list means that all the text
    // fits, so returning one here would let the caller pass without having measured anything.
    if (!column)
        return {QStringLiteral("no column ") + AField};
    TreeGrid::TVirtualTreeGrid *tree = journal->Tree();
    // The space left for text is the column's width without both margins on both sides. A column
    // of 100 px with margins of 4 and 4 leaves 100 - 2 * 8 = 84 px.
    const int room = tree->Header().Columns()[column->Index()].Width() - 2 * (tree->Margin() + tree->TextMargin());
    const QFontMetrics metrics(journal->Font().ToQFont());
    QStringList cut;
    int row = 0;
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node), ++row) {
        const QString text = TUser::CellText(journal, node, AField);
        // Text exactly as wide as the room still fits. The widths come from the grid's own font,
        // so the measure holds as long as the column paints its cells in that font. The row number
        // in the report counts from 0.
        if (const int needs = metrics.horizontalAdvance(text); needs > room)
            cut << QStringLiteral("%1: %2 (needs %3 of %4 px)").arg(row).arg(text).arg(needs).arg(room);
    }
    return cut;
}

TEST_F(OrderEditorLook, AManagerReadsWholeDatesInTheJournal)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        for (const QString &field : {QStringLiteral("ADDED"), QStringLiteral("DATI_MODIFIED"), QStringLiteral("DELIVERY_DATI")})
            user.WaitFor(QStringLiteral("every date of %1 shown whole").arg(field), [&](QString &ASeen) {
                const QStringList cut = CutCells(field);
                // The report names at most three cut cells to keep the message short; the verdict
                // is still taken from the whole list.
                ASeen = cut.mid(0, 3).join(QStringLiteral("; "));
                return cut.isEmpty();
            }, 3000);
    });
}

// ---- The main window ----

TEST_F(OrderEditorLook, AManagerSeesTheirOwnNameInTheWindowTitle)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.WaitFor(QStringLiteral("the main window titled with the manager's name"), [](QString &ASeen) {
            // The main window is reached through its close button, by asking the button for the
            // window it lies in. Before the button exists the wait simply goes on.
            QWidget *close = TUser::Widget(QStringLiteral("btnClose"));
            ASeen = close ? close->window()->windowTitle() : QStringLiteral("no main window");
            return close && ASeen == QStringLiteral("Velmora: ") + kManager.Name;
        }, 3000);
    });
}

// ---- The order editor ----

// The journal's order that the manager opens: the first one with more than one item.
void OpenAnOrder(TUser &AUser)
{
    // The assertions here leave just this function, not the test that called it. Callers wrap it
    // in ASSERT_NO_FATAL_FAILURE so that they stop too when no order was opened.
    const QString order = AUser.Get<QString>([] {
        return JournalOrderWhere(
            [](const TkvtDataRecord &AOrder) { return AOrder.GetInt64(QStringLiteral("PROD_COUNTER_REAL")) > 1; });
    });
    ASSERT_FALSE(order.isEmpty()) << "an order of several items on the journal's first page";
    AUser.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), order);
    // The menu's entry "1" is the sign that the editor has opened. Waiting for idle alone could
    // end before the double click has had its effect.
    ASSERT_TRUE(AUser.WaitForElement(QStringLiteral("paORD_MENU"), QStringLiteral("1")));
    AUser.WaitUntilIdle();
}

const QString kOrderMenu = QStringLiteral("paORD_MENU");
// The ids of the menu's entries as the panel's markup has them. The test below pairs "1" with
// СОСТАВ and "2" with ОПЕРАЦИИ\ЧАТ.
const QStringList kOrderMenuItems = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};

// The item cards' menu: its four entries whole in view, on one line, no scroll bar, and only
// AChecked marked, in a colour of its own.
bool OrderMenuShows(const QString &AChecked, QString &ASeen)
{
    Html::THtmlPanel *menu = TUser::Panel(kOrderMenu);
    if (!menu) {
        ASeen = QStringLiteral("no menu shown");
        return false;
    }
    QStringList seen;
    bool ok = !menu->verticalScrollBar()->isVisible();
    if (!ok)
        seen << QStringLiteral("a scroll bar");
    // The marked entry is the yardstick for the others, both for the line they stand on and for
    // the ground they must differ from. If it is not shown, the loop fails on it when it comes to
    // its id.
    const TElementLook current = LookAt(kOrderMenu, AChecked);
    for (const QString &id : kOrderMenuItems) {
        const TElementLook look = LookAt(kOrderMenu, id);
        const bool checked = TUser::Element(menu, id).HasClass(QStringLiteral("checked"));
        seen << QStringLiteral("%1%2 %3").arg(id, checked ? QStringLiteral("*") : QString(), look.Describe());
        // The mark must be present on AChecked and absent elsewhere, so a second marked entry
        // fails as well. Tops may differ by 2 px and still count as one line: 10 and 12 pass, 10
        // and 13 do not. The entry's description was added before this, so the report lists all
        // entries even after the first failure.
        ok = ok && look.Found && look.Whole && look.Ink.Contrast >= kReadableContrast && checked == (id == AChecked) &&
             std::abs(look.Rect.top() - current.Rect.top()) <= 2 &&
             (id == AChecked || look.Ink.Ground != current.Ink.Ground);
    }
    ASeen = seen.join(QStringLiteral("; "));
    return ok;
}

TEST_F(OrderEditorLook, AManagerSwitchesTheItemCardsOnOneRowOfTabs)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenAnOrder(user));
        user.Shot(QStringLiteral("the order open"));
        user.WaitFor(QStringLiteral("the item cards' menu with СОСТАВ marked"),
                     [](QString &ASeen) { return OrderMenuShows(QStringLiteral("1"), ASeen); }, 3000);
        user.ClickElement(kOrderMenu, QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
        user.WaitFor(QStringLiteral("the item cards' menu with ОПЕРАЦИИ\\ЧАТ marked"),
                     [](QString &ASeen) { return OrderMenuShows(QStringLiteral("2"), ASeen); }, 3000);
        // The mark in the menu shows just that the tab was pressed; this wait checks that the card
        // behind it has come up too.
        user.WaitFor(QStringLiteral("the operations card shown"), [](QString &ASeen) {
            QWidget *card = TUser::Widget(QStringLiteral("crd_2_OPERATIONS"));
            ASeen = card ? QString() : QStringLiteral("not shown");
            return card != nullptr;
        }, 3000);
    });
}

// The item's details shown, their window whole in the screen's work area.
bool ItemDetailsWholeOnTheScreen(QString &ASeen)
{
    QWidget *card = TUser::Widget(QStringLiteral("crdITEM_DETAILS"));
    if (!card || !card->isVisible()) {
        ASeen = QStringLiteral("not shown");
        return false;
    }
    QWidget *window = card->window();
    // Position and size are both taken without the window's frame, in global coordinates, to match
    // the screen's. The available geometry leaves out task bars. On a work area of 1920 px from 0,
    // a window at 1500 that is 500 px wide ends at 1999, past the last column 1919, and fails.
    const QRect shown(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect screen = window->screen()->availableGeometry();
    ASeen = QStringLiteral("%1,%2 %3x%4 on %5,%6 %7x%8")
                .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                .arg(screen.x()).arg(screen.y()).arg(screen.width()).arg(screen.height());
    return screen.contains(shown);
}

// An order opened, its first item, and the item's details by their button on the item card, once
// they are whole on the screen.
void OpenTheFirstItemsDetails(TUser &AUser)
{
    ASSERT_NO_FATAL_FAILURE(OpenAnOrder(AUser));
    // The entry's id has the form "item_42", and dropping its first five characters leaves the
    // number. No entry, or one without a number, turns into 0 and is stopped by the next line.
    const qint64 item = AUser.Get<QString>([] { return FirstItemEntry(); }).mid(5).toLongLong();
    ASSERT_GT(item, 0);
    ASSERT_TRUE(OpenItem(AUser, item));
    AUser.ClickElement(kItemCard, QStringLiteral("hteSHOW_ITEM_DETAILS"));
    // An expectation and not an assertion: details that do not fit mark the test as failed, but
    // the caller's ASSERT_NO_FATAL_FAILURE lets it go on, so its picture of the screen is still
    // taken.
    EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the item's details whole on the screen"), ItemDetailsWholeOnTheScreen, 3000));
}

// The item's details drop down whole on the screen, and no caption shows that is not the card's own.
TEST_F(OrderEditorLook, AManagerSeesTheItemsDetailsWholeOnTheScreenWithOnlyTheirOwnCaptions)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenTheFirstItemsDetails(user));
        user.Shot(QStringLiteral("the item's details"));
        const QStringList stray = user.Get<QStringList>([] {
            QStringList found;
            QWidget *card = TUser::Widget(QStringLiteral("crdITEM_DETAILS"));
            // A visible label whose caption begins with the components' class prefix shows a name
            // from the program and not a text meant for the user. Hidden labels may keep such
            // captions. The object name is put in the report so that the label can be found.
            for (const TkvtLabel *label : card ? card->findChildren<TkvtLabel *>() : QList<TkvtLabel *>())
                if (label->isVisible() && label->Caption().startsWith(QStringLiteral("Tkvt")))
                    found << label->objectName() + QStringLiteral(": ") + label->Caption();
            return found;
        });
        EXPECT_TRUE(stray.isEmpty()) << stray.join(QStringLiteral("; ")).toStdString();
        user.Key(Qt::Key_Escape);
    });
}

// On a screen smaller than the window's design size (a laptop's), the window fits the screen, and
// the item's details open from their button on the item card whole on the screen.
TEST_F(OrderEditorLook, OnASmallScreenTheWindowAndTheItemsDetailsFitTheScreen)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the main window within the screen"), [](QString &ASeen) {
            QWidget *window = TUser::Widget(QStringLiteral("frmMAIN_FORM"));
            if (!window) {
                ASeen = QStringLiteral("not shown");
                return false;
            }
            const QRect shown = window->frameGeometry();
            const QRect screen = window->screen()->availableGeometry();
            ASeen = QStringLiteral("%1,%2 %3x%4 on %5x%6").arg(shown.x()).arg(shown.y()).arg(shown.width())
                        .arg(shown.height()).arg(screen.width()).arg(screen.height());
            // The check takes the window without its frame, while the text above reports the
            // frame's numbers. A border that reaches past the edge can thus appear in the message
            // of a check that passed.
            return screen.contains(window->geometry());
        }, 10000));
        ASSERT_NO_FATAL_FAILURE(OpenTheFirstItemsDetails(user));
        user.Shot(QStringLiteral("the item's details on a small screen"));
        user.Key(Qt::Key_Escape);
    });
}

// An element drawn as a button or a card: a ground of its own on the panel's, readable, whole in view.
bool LooksLikeAButton(const QString &APanel, const QString &AId, QString &ASeen)
{
    Html::THtmlPanel *panel = TUser::Panel(APanel);
    if (!panel) {
        ASeen = APanel + QStringLiteral(" not shown");
        return false;
    }
    const TElementLook look = LookAt(APanel, AId);
    // The panel's ground is the commonest colour of its whole view, buttons included. This works
    // as long as the bare panel takes up more pixels than any one button colour; where buttons
    // cover most of it, their own colour would be taken for the panel's.
    const QColor panelGround = InkOf(panel->viewport()->grab().toImage(), panel->viewport()->rect()).Ground;
    ASeen = QStringLiteral("%1 on %2: %3 (panel %4)").arg(AId, APanel, look.Describe(), panelGround.name());
    return look.Found && look.Whole && look.Ink.Ground != panelGround && look.Ink.Contrast >= kReadableContrast;
}

void ExpectButtons(TUser &AUser, const QString &APanel, const QStringList &AIds)
{
    // Each id gets a wait of its own, so the report names the very element that does not look
    // right, and a slow one does not use up the time of the next.
    for (const QString &id : AIds)
        AUser.WaitFor(QStringLiteral("%1 on %2 drawn as a button").arg(id, APanel),
                      [&](QString &ASeen) { return LooksLikeAButton(APanel, id, ASeen); }, 3000);
}

// The id of the first element of a class on a shown panel.
QString FirstOfClass(TUser &AUser, const QString &APanel, const QString &AClass)
{
    AUser.WaitFor(QStringLiteral("an element of class %1 on %2").arg(AClass, APanel), [&](QString &ASeen) {
        Html::THtmlPanel *panel = TUser::Panel(APanel);
        ASeen = panel ? QStringLiteral("none") : QStringLiteral("no panel");
        return panel && panel->SelectOne(u'.' + AClass);
    });
    // The panel is looked up again and not carried over from the wait, since it may have been
    // rebuilt between the two steps. The result is empty when there is no such element or when it
    // has no id.
    return AUser.Get<QString>([&] {
        Html::THtmlPanel *panel = TUser::Panel(APanel);
        const Html::THtmlElement element = panel ? panel->SelectOne(u'.' + AClass) : Html::THtmlElement();
        return element ? element.Id() : QString();
    });
}

TEST_F(OrderEditorLook, AManagerSeesButtonsAndCardsOnTheOperationsCardAndTheTemplateChooser)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(OpenAnOrder(user));
        user.ClickElement(kOrderMenu, QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("operations and chat"));
        ExpectButtons(user, QStringLiteral("paORD_PERFORMERS"), {QStringLiteral("-1")});
        ExpectButtons(user, QStringLiteral("paORD_TASKS_TMENU"),
                      {QStringLiteral("hteSET_TASK_PERFORMER"), QStringLiteral("hteDEL_TASK_PERFORMERS"),
                       QStringLiteral("hteSTOP_TASK"), QStringLiteral("hteSTART_TASK"), QStringLiteral("hteAGREEM_TASK")});
        ExpectButtons(user, QStringLiteral("paSEND"), {QStringLiteral("sendmess")});
        // The ids of tasks, like those of template tiles further down, depend on the data, so the
        // first element of the class stands for them all.
        const QString task = FirstOfClass(user, QStringLiteral("paTASKS"), QStringLiteral("content"));
        ExpectButtons(user, QStringLiteral("paTASKS"), {task});

        // The template chooser, from the order card's add button.
        user.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
        // The chooser's left panel must be there before its buttons are measured.
        ASSERT_TRUE(user.WaitForElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("hteBASE_SELECTION")));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the template chooser"));
        ExpectButtons(user, QStringLiteral("paSEL_LEFT"),
                      {QStringLiteral("hteFAST_SELECTION"), QStringLiteral("hteFIRM_SELECTION"), QStringLiteral("hteBASE_SELECTION")});
        user.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the base templates"));
        const QString tile = FirstOfClass(user, QStringLiteral("paBASE_TEMPLATES"), QStringLiteral("btn_mode"));
        ExpectButtons(user, QStringLiteral("paBASE_TEMPLATES"), {tile});
    });
}

TEST_F(OrderEditorLook, AManagerSeesTheBrochuresPagesUrgencyAndChat)
{
    const QString kBrochure = QStringLiteral("Брошюра A5, 16 полос");
    // Orders with a brochure and a chat.
    const QList<qint64> wanted = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT DISTINCT P.PARENT_ID FROM WO_PRODUCTION P JOIN WO_MESSAGES M ON M.PARENT_ID = P.PARENT_ID "
        "WHERE P.NAME = '%1'").arg(kBrochure)));
    ASSERT_FALSE(wanted.isEmpty()) << "the demo shop has a brochure order with a chat";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const QString order = user.Get<QString>([&] {
            // The server names all fitting orders, but the user can double-click just one that the
            // journal shows, so the first journal row among them is taken.
            return JournalOrderWhere(
                [&](const TkvtDataRecord &AOrder) { return wanted.contains(AOrder.GetInt64(QStringLiteral("ID"))); });
        });
        ASSERT_FALSE(order.isEmpty()) << "such an order on the journal's first page";
        user.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), order);
        user.WaitUntilIdle();

        // The brochure's block with its pages in the item list.
        user.WaitFor(QStringLiteral("the brochure's block with its 16 pages"), [&](QString &ASeen) {
            Html::THtmlPanel *list = TUser::Panel(kItemList);
            QStringList lines;
            // The lines of interest are those that mention pages. The first must begin with the
            // block's line and may go on after it; no list or no such line keeps the wait going.
            for (const Html::THtmlElement &line : list ? list->SelectAll(QStringLiteral("h4")) : QList<Html::THtmlElement>())
                if (line.Text().contains(QStringLiteral("полос")))
                    lines << line.Text().trimmed();
            ASeen = lines.join(QStringLiteral(" | "));
            return !lines.isEmpty() && lines.first().startsWith(QStringLiteral("• Блок (16 полос)"));
        }, 3000);

        // The chat: each message's picture beside its time, a little apart, not touching it.
        user.ClickElement(kOrderMenu, QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the chat"));
        user.WaitFor(QStringLiteral("every message's time apart from its picture"), [](QString &ASeen) {
            Html::THtmlPanel *chat = TUser::Panel(QStringLiteral("paORD_CHAT"));
            const QList<Html::THtmlElement> times = chat ? chat->SelectAll(QStringLiteral(".time")) : QList<Html::THtmlElement>();
            QStringList seen;
            // Starts as false when there are no messages, so that an empty chat does not pass for
            // one with all its gaps in order.
            bool clear = !times.isEmpty();
            for (const Html::THtmlElement &time : times) {
                const Html::THtmlElement picture = time.Parent().SelectOne(QStringLiteral("img"));
                const QRect p = picture ? chat->ViewRect(picture) : QRect();
                const QRect t = chat->ViewRect(time);
                seen << QStringLiteral("picture %1,%2 %3x%4 time %5,%6 %7x%8").arg(p.x()).arg(p.y()).arg(p.width()).arg(p.height())
                            .arg(t.x()).arg(t.y()).arg(t.width()).arg(t.height());
                // right() is the last column inside the picture, so one is added to get the first
                // free one. A picture at 10 that is 32 px wide has right() 41: a time starting at
                // 45 leaves 45 - 42 = 3 px and passes, one at 44 does not. A message without a
                // picture, or with one of no size, fails too.
                clear = clear && picture && !p.isEmpty() && t.left() - (p.right() + 1) >= 3;
            }
            ASeen = times.isEmpty() ? QStringLiteral("no messages") : seen.join(QStringLiteral("; "));
            return clear;
        }, 3000);

        // The brochure's parameter page: the four urgency buttons show their pictures.
        user.ClickElement(kOrderMenu, QStringLiteral("СОСТАВ"));
        // The name stands in a heading inside the entry, while the double click needs the id of
        // the entry itself, so the search climbs from the heading to the enclosing item.
        const QString entry = user.Get<QString>([&] {
            Html::THtmlPanel *list = TUser::Panel(kItemList);
            for (const Html::THtmlElement &name : list ? list->SelectAll(QStringLiteral("h3")) : QList<Html::THtmlElement>())
                if (name.Text().contains(kBrochure))
                    return name.Closest(QStringLiteral(".item")).Id();
            return QString();
        });
        ASSERT_FALSE(entry.isEmpty());
        user.DoubleClickElement(kItemList, entry);
        ASSERT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("urgency_1")));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the brochure's parameters"));
        for (int i = 1; i <= 4; ++i)
            user.WaitFor(QStringLiteral("urgency_%1 with its picture").arg(i), [i](QString &ASeen) {
                // A button whose picture did not load is a patch of one colour with contrast 1 and
                // fails here, although the element itself is found and whole in view.
                const TElementLook look = LookAt(kItemParams, QStringLiteral("urgency_%1").arg(i));
                ASeen = look.Describe();
                return look.Found && look.Whole && look.Ink.Contrast >= kReadableContrast;
            }, 3000);
    });
}

} // namespace
} // namespace Acceptance
