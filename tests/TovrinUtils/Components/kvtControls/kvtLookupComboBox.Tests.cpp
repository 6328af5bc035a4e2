/*
 * Checks TkvtLookupComboBox together with its drop-down list, the geometry of that list and the
 * text of its no-match row. Tests type characters and press keys through the combo's own handlers,
 * send mouse and wheel events to the list, and then read the filtered rows, the text and the key
 * value. The key and the typed text are separate state: typing filters the list, while only a
 * choice or a change of the lookup touches the key. What a click on the list does is queued, so a
 * test must call Settle before it looks at the result.
 */
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtControlsTestSupport.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QWheelEvent>

#include <memory>

namespace {

using namespace ControlsTest;

TEST(LookupListGeometry, Table)
{
    struct TCase {
        const char *Name;
        QSize Client;
        int Rows, Header, Offset;
        int VisibleRows;
        bool ScrollBar;
        int MaxOffset;
        int RowAt30;
    };
    // Rows are 22 high, so 200 / 22 shows 9 whole rows and ten rows leave an offset of 1 at most.
    // A header of 24 leaves 176 / 22 = 8 rows, and y = 30 then falls in row (30 - 24) / 22 = 0.
    // Without a header y = 30 is row 1 plus the scroll offset, or -1 when there is no such row.
    const TCase cases[] = {
        {"TenRowsInTwoHundred", {150, 200}, 10, 0, 0, 9, true, 1, 1},
        {"ScrolledByOne", {150, 200}, 10, 0, 1, 9, true, 1, 2},
        {"FewRowsNoScrollBar", {150, 200}, 3, 0, 0, 9, false, 0, 1},
        {"HeaderTakesItsPart", {150, 200}, 10, 24, 0, 8, true, 2, 0},
        {"BelowTheLastRowIsNoRow", {150, 200}, 1, 0, 0, 9, false, 0, -1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtLookupListGeometry geometry;
        geometry.Client = c.Client;
        geometry.Rows = c.Rows;
        geometry.HeaderHeight = c.Header;
        geometry.ScrollOffset = c.Offset;
        EXPECT_EQ(geometry.VisibleRows(), c.VisibleRows);
        EXPECT_EQ(geometry.ScrollBarNeeded(), c.ScrollBar);
        EXPECT_EQ(geometry.MaxScrollOffset(), c.MaxOffset);
        EXPECT_EQ(geometry.RowAt(30), c.RowAt30);
        // The scroll bar takes 16 pixels from the rows, but only when it is needed.
        EXPECT_EQ(geometry.RowArea().width(), c.Client.width() - (c.ScrollBar ? 16 : 0));
    }
}

TEST(LookupListGeometry, Thumb_NeverShorterThanTwenty_AndAtTheBottomAtTheLastOffset)
{
    TkvtLookupListGeometry geometry;
    geometry.Client = QSize(150, 200);
    geometry.Rows = 1000;
    // In proportion the thumb would be 200 * 9 / 1000, under 2 pixels, so the minimum applies. Its
    // position must allow for the raised height, or the thumb would run past the end of the track
    // at the last offset.
    EXPECT_EQ(geometry.Thumb().height(), 20);
    EXPECT_EQ(geometry.Thumb().top(), geometry.Track().top());
    geometry.ScrollOffset = geometry.MaxScrollOffset();
    EXPECT_EQ(geometry.Thumb().bottom(), geometry.Track().bottom());
    geometry.Rows = 18;
    geometry.ScrollOffset = 0;
    EXPECT_EQ(geometry.Thumb().height(), 100) << "half the rows show: half the track";
}

TEST(NoMatchSettings, TheTypedTextIsAnArgument_NeverTheTemplate)
{
    TkvtNoMatchSettings settings;
    EXPECT_EQ(settings.GetDisplayText(QStringLiteral("Бум")), QStringLiteral("+ Добавить \"Бум\""));
    // Percent signs in what the user typed must come out unchanged and not be read as
    // placeholders.
    EXPECT_EQ(settings.GetDisplayText(QStringLiteral("%d %s %n")), QStringLiteral("+ Добавить \"%d %s %n\""));
    settings.SetText(QStringLiteral("Нет"));
    // A template without a placeholder is shown as it is, and the typed text is left out.
    EXPECT_EQ(settings.GetDisplayText(QStringLiteral("x")), QStringLiteral("Нет"));
}

// A handbook of 1,000 rows: NAME "Товар N" with CODE "КОД-N", ids 1..1000, in id order.
class LookupCombo : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->setGeometry(40, 40, 500, 400);
        Other = new TkvtEdit(Window.get(), &Owner);
        Other->SetBounds(10, 300, 150, 30);
        Window->show();
        Table = std::make_unique<TkvtDataList>();
        const QStringList fields{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("CODE"),
                                 QStringLiteral("GROUP_ID")};
        // The code counts down while the id counts up, so id 1 has КОД-999 and id 1000 has КОД-0.
        // A sort by code is then clearly different from the table's order, and GROUP_ID splits the
        // rows into two halves of 500.
        for (int i = 1; i <= 1000; ++i)
            Table->Add(fields, {i, QStringLiteral("Товар %1").arg(i), QStringLiteral("КОД-%1").arg(1000 - i), i % 2});
        Combo = new TkvtLookupComboBox(Window.get(), &Owner);
        Combo->SetBounds(10, 10, 200, 30);
        // Without a label the box fills its whole bounds, which the tests on widths and edges
        // count on.
        Combo->Label().SetPosition(TkvtLabelPosition::lpNone);
        Combo->show();
        Combo->SetupLookup(Table.get(), QStringLiteral("NAME"), QStringLiteral("ID"));
    }
    void TearDown() override
    {
        // The list is closed and the queued work run while the window and the table still exist.
        // The window then goes before the table that its combo reads from.
        if (Combo)
            Combo->CloseUp();
        Settle();
        Window.reset();
        Table.reset();
        Settle();
        // The clipboard belongs to the whole process, so a paste test would otherwise leave its
        // text to the next one.
        QGuiApplication::clipboard()->clear();
        TControlsTest::TearDown();
    }
    // Runs queued calls first, since they may schedule deletions. Deferred deletes are then sent
    // by type, because Qt delivers them only on a return to the event loop, which a test never
    // reaches.
    static void Settle()
    {
        Threading::ProcessPendingCalls();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void Type(const QString &AText)
    {
        // One call per character, so the list is filtered after each of them, as with real typing.
        for (const QChar ch : AText)
            Combo->HandleKeyPress(ch);
    }
    // True when the combo used the key: the handler takes it by reference and sets it to None.
    bool Down(TkvtKey AKey, Qt::KeyboardModifiers AShift = Qt::NoModifier)
    {
        TkvtKey key = AKey;
        Combo->HandleKeyDown(key, AShift);
        return key == TkvtKey::None;
    }
    // Null whenever the list is closed, so tests can check for null without asking DroppedDown()
    // first.
    TkvtLookupDropDownForm *List() const { return Combo->DroppedDown() ? Combo->DropDownForm() : nullptr; }
    QStringList ListNames() const
    {
        QStringList names;
        if (TkvtLookupDropDownForm *list = List())
            for (const TkvtDataRecord *record : list->FilteredRecords())
                names << record->GetField(QStringLiteral("NAME")).AsString();
        return names;
    }
    // Gives -1 for a null key, which no row of the table uses as its id. Zero stays a key of its
    // own.
    qint64 Key() const { return Combo->KeyValue().IsNull() ? -1 : Combo->KeyValue().AsInt64(); }
    // A press and release on a row of the open list, and what they queue.
    void ClickRow(int ARow)
    {
        TkvtLookupDropDownForm *list = List();
        ASSERT_NE(list, nullptr);
        const QPoint at = list->Geometry().RowRect(ARow).center();
        Press(list, at);
        Release(list, at);
        Settle();
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    std::unique_ptr<TkvtDataList> Table;
    TkvtLookupComboBox *Combo = nullptr;
    TkvtEdit *Other = nullptr;
};

TEST_F(LookupCombo, NewCombo_HasThePartsInitialValues)
{
    TkvtLookupComboBox combo;
    EXPECT_EQ(combo.Lookup().KeyFieldName(), QStringLiteral("ID"));
    EXPECT_EQ(combo.Lookup().DisplayFieldName(), QStringLiteral("Name"));
    EXPECT_TRUE(combo.KeyValue().IsNull());
    EXPECT_TRUE(combo.AutoDropDown());
    EXPECT_FALSE(combo.SelectOnly());
    EXPECT_FALSE(combo.RightButton().Visible());
    EXPECT_EQ(combo.DropDownButton().Width(), 20);
    EXPECT_EQ(combo.DropDownSettings().MaxHeight(), 200);
    EXPECT_EQ(combo.DropDownSettings().ItemHeight(), 22);
    EXPECT_EQ(combo.NoMatchSettings().ColorHot(), TColor(0xE8F0FE));
    combo.DropDownButton().SetArrowWidth(9);
    // 9 is not taken as it stands; 5 is what is read back.
    EXPECT_EQ(combo.DropDownButton().ArrowWidth(), 5);
}

TEST_F(LookupCombo, SetupLookup_TakesListDisplayKeySortDirectionFilterInThisOrder)
{
    // Distinct values, so swapped arguments cannot pass.
    Combo->SetKeyValue(5);
    Combo->SetupLookup(Table.get(), QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID"),
                       TSortDirection::asdDescending, QStringLiteral("GROUP_ID = 1"));
    EXPECT_EQ(Combo->Lookup().DisplayFieldName(), QStringLiteral("CODE"));
    EXPECT_EQ(Combo->Lookup().KeyFieldName(), QStringLiteral("NAME"));
    EXPECT_EQ(Combo->Lookup().SortFieldName(), QStringLiteral("GROUP_ID"));
    EXPECT_EQ(Combo->Lookup().SortDirection(), TSortDirection::asdDescending);
    EXPECT_EQ(Combo->Lookup().Filter(), QStringLiteral("GROUP_ID = 1"));
    EXPECT_TRUE(Combo->KeyValue().IsNull()) << "new values clear the key";
    // Odd ids have GROUP_ID 1, which is half of the thousand rows.
    EXPECT_EQ(Combo->GetFilteredLookupRecords().size(), 500u);

    Combo->SetKeyValue(QStringLiteral("Товар 3"));
    // The same settings in another case are no change, so the key set just before survives. The
    // call above, with different fields, cleared it.
    Combo->SetupLookup(Table.get(), QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("group_id"),
                       TSortDirection::asdDescending, QStringLiteral("group_id = 1"));
    EXPECT_EQ(Combo->KeyValue().AsString(), QStringLiteral("Товар 3")) << "equal in any case: nothing happens";
    Combo->SetupLookup(Table.get(), QStringLiteral("NAME"), QStringLiteral("ID"), QString(), TSortDirection::asdAscending);
    EXPECT_EQ(Combo->Lookup().SortDirection(), TSortDirection::asdNone) << "no sort field, no direction";
}

TEST_F(LookupCombo, SortedOffer_LeavesTheSharedTableInItsOrder)
{
    Combo->SetupLookup(Table.get(), QStringLiteral("NAME"), QStringLiteral("ID"), QStringLiteral("CODE"),
                       TSortDirection::asdAscending);
    Combo->SetFocus();
    Type(QStringLiteral("товар 99"));
    ASSERT_NE(List(), nullptr);
    const QStringList names = ListNames();
    // "99" and "990" to "999" make 11 names. Of these ids 999 has the smallest code, 1000 - 999 =
    // 1.
    ASSERT_EQ(names.size(), 11);
    EXPECT_EQ(names.first(), QStringLiteral("Товар 999")) << "КОД-1 sorts first";
    // The combo must sort its own set of rows, since other users of the table rely on its order.
    for (int i = 0; i < Table->Count(); ++i)
        ASSERT_EQ(Table->GetItem(i)->GetField(QStringLiteral("ID")).AsInt64(), i + 1) << "the table is not reordered";
}

TEST_F(LookupCombo, Typing_FiltersByAnySearchFieldInAnyCase_EscapeRestores)
{
    Combo->SetKeyValue(7);
    ASSERT_EQ(Combo->Text(), QStringLiteral("Товар 7"));
    Combo->SetSearchFieldName(QStringLiteral("NAME; CODE"));
    Combo->SetFocus();
    // The first typed character replaces the selected text; otherwise the search would run on the
    // old name with the new letters after it.
    Combo->SelectAll();
    int changes = 0;
    Combo->OnChange = [&](QObject *) { ++changes; };
    Type(QStringLiteral("код-99"));
    ASSERT_NE(List(), nullptr);
    // One change for each of the six typed characters.
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(Combo->Text(), QStringLiteral("код-99"));
    EXPECT_EQ(Key(), 7) << "typing never clears the key";
    // КОД-99 and КОД-990..999 belong to ids 901, 10 .. 1.
    EXPECT_EQ(ListNames().size(), 11);
    EXPECT_TRUE(ListNames().contains(QStringLiteral("Товар 901")));
    // Commas separate the search fields just as semicolons do. With the added 0 only КОД-990
    // matches, which is id 1000 - 990 = 10.
    Combo->SetSearchFieldName(QStringLiteral("NAME,CODE"));
    Type(QStringLiteral("0"));
    EXPECT_EQ(ListNames(), QStringList{QStringLiteral("Товар 10")});

    EXPECT_TRUE(Down(TkvtKey::Escape));
    EXPECT_EQ(List(), nullptr);
    EXPECT_EQ(Combo->Text(), QStringLiteral("Товар 7"));
    EXPECT_EQ(Key(), 7);
    EXPECT_FALSE(Combo->IsSearching());
}

TEST_F(LookupCombo, LeavingWithoutChoosing_BringsTheChoiceBack)
{
    Combo->SetKeyValue(3);
    Combo->SetFocus();
    Combo->SelectAll();
    Type(QStringLiteral("ТОВАР 5"));
    ASSERT_NE(List(), nullptr);
    // Moving the focus closes the list at once, and the typed text gives way to the name of the
    // record that the key still points to.
    Other->SetFocus();
    EXPECT_EQ(List(), nullptr);
    EXPECT_EQ(Combo->Text(), QStringLiteral("Товар 3"));
    EXPECT_EQ(Key(), 3);

    // A key without a record shows nothing, and leaving brings back nothing, not the name shown
    // before it.
    Combo->SetKeyValue(0);
    EXPECT_EQ(Combo->Text(), QString());
    Combo->SetFocus();
    Type(QStringLiteral("нет такого"));
    ASSERT_NE(List(), nullptr);
    // Return is used up by the open list even though there is no row to choose, and the key stays
    // as it was.
    EXPECT_TRUE(Down(TkvtKey::Return));
    Other->SetFocus();
    EXPECT_EQ(Combo->Text(), QString());
    EXPECT_EQ(Key(), 0);
}

TEST_F(LookupCombo, DownOpensOnTheCurrentRecord_EnterChooses)
{
    Combo->SetKeyValue(500);
    Combo->SetFocus();
    int selected = 0;
    Combo->OnItemSelect = [&](QObject *) { ++selected; };
    // Opening with a key set ignores the text as a filter and selects the current record: id 500
    // sits at index 499.
    EXPECT_TRUE(Down(TkvtKey::Down));
    TkvtLookupDropDownForm *list = List();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->FilteredRecords().size(), 1000u) << "with a key: everything";
    EXPECT_EQ(list->SelectedIndex(), 499);
    const int visible = list->Geometry().VisibleRows();
    EXPECT_GE(499, list->ScrollOffset());
    EXPECT_LT(499, list->ScrollOffset() + visible);

    EXPECT_TRUE(Down(TkvtKey::Down));
    EXPECT_TRUE(Down(TkvtKey::Next));
    // Down moves from 499 to 500, and Next then adds one page of visible rows. Ctrl+End goes to
    // 999, and Up to index 998, whose id is 999.
    EXPECT_EQ(list->SelectedIndex(), 500 + visible);
    EXPECT_TRUE(Down(TkvtKey::End, Qt::ControlModifier));
    EXPECT_EQ(list->SelectedIndex(), 999);
    EXPECT_TRUE(Down(TkvtKey::Up));
    EXPECT_TRUE(Down(TkvtKey::Return));
    EXPECT_EQ(List(), nullptr);
    EXPECT_EQ(Key(), 999);
    EXPECT_EQ(Combo->Text(), QStringLiteral("Товар 999"));
    EXPECT_EQ(Combo->SelLength(), Combo->Text().size()) << "the whole text is selected";
    EXPECT_EQ(selected, 1);

    // After a choice a Backspace takes the selected rest, without a search.
    EXPECT_TRUE(Down(TkvtKey::Back));
    EXPECT_TRUE(Combo->Text().isEmpty());
    EXPECT_FALSE(Combo->IsSearching());
    EXPECT_EQ(Key(), 999);
}

TEST_F(LookupCombo, ClickingARow_ChoosesItAfterTheEvent_AndTheNoMatchRowOffersTheText)
{
    Combo->SetFocus();
    Type(QStringLiteral("товар 12"));
    ASSERT_NE(List(), nullptr);
    // The matches are 12 and 120 to 129 in id order, so row 1 is id 120.
    ClickRow(1);
    EXPECT_EQ(List(), nullptr);
    EXPECT_EQ(Combo->Text(), QStringLiteral("Товар 120"));
    EXPECT_EQ(Key(), 120);

    QString offered;
    Combo->OnNoMatchClick = [&](QObject *, const QString &AText) { offered = AText; };
    Combo->SelectAll();
    Type(QStringLiteral("Нет такого"));
    TkvtLookupDropDownForm *list = List();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->FilteredRecords().empty());
    EXPECT_TRUE(list->NoMatchShown());
    // One row of 22 and 2 pixels of frame above and below.
    EXPECT_EQ(list->height(), 22 + 4) << "one row high";
    const QPoint row(list->width() / 2, 11);
    Move(list, row);
    EXPECT_TRUE(list->NoMatchHot());
    Press(list, row);
    // The release only queues the offer. The handler must not run inside the list's own mouse
    // event, which is why the text is still empty until Settle.
    Release(list, row);
    EXPECT_TRUE(offered.isEmpty()) << "after the event";
    Settle();
    EXPECT_EQ(offered, QStringLiteral("Нет такого"));
    EXPECT_EQ(List(), nullptr);
}

TEST_F(LookupCombo, TenMatches_TwoHundredHigh_NineRowsAndAScrollBar_WheelAndThumb)
{
    Combo->SetFocus();
    Type(QStringLiteral("товар 10"));
    TkvtLookupDropDownForm *list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->FilteredRecords().size(), 12u) << "10, 100..109, 1000";
    // Twelve rows would need 264 pixels, so the height is held at the default maximum of 200. Nine
    // rows fit, which leaves an offset of 3 at most.
    EXPECT_EQ(list->height(), 200);
    EXPECT_EQ(list->Geometry().VisibleRows(), 9);
    EXPECT_TRUE(list->Geometry().ScrollBarNeeded());
    EXPECT_GE(list->Geometry().Thumb().height(), 20);

    QWheelEvent notch(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &notch);
    // One notch of 120 units scrolls three rows, which is also the last offset here.
    EXPECT_EQ(list->ScrollOffset(), 3);
    QWheelEvent half(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 60), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &half);
    EXPECT_EQ(list->ScrollOffset(), 3) << "half a notch waits for the other half";
    // The two halves add up to a full notch upwards, so the remainder must be carried from one
    // event to the next.
    QApplication::sendEvent(list, &half);
    EXPECT_EQ(list->ScrollOffset(), 0);

    const QRect thumb = list->Geometry().Thumb();
    Press(list, thumb.center());
    // Dragging 50 pixels below the list must stop at the last offset and not run past it.
    Move(list, QPoint(thumb.center().x(), list->height() + 50), Qt::LeftButton);
    Release(list, QPoint(thumb.center().x(), list->height() + 50));
    EXPECT_EQ(list->ScrollOffset(), list->Geometry().MaxScrollOffset());
    EXPECT_EQ(list->Geometry().RowAt(list->height() - 5), 11) << "the last row shows";
}

TEST_F(LookupCombo, AutoWidth_IsTheColumnsPlusFour)
{
    Combo->Columns().AddColumn(QStringLiteral("NAME"), 180);
    Combo->Columns().AddColumn(QStringLiteral("CODE"), 120, QStringLiteral("Код"));
    Combo->Columns().AddColumn(QStringLiteral("ID"), 50).Visible = false;
    // A column added without a caption takes its field name for the header.
    EXPECT_EQ(Combo->Columns().Items(0).Caption, QStringLiteral("NAME"));
    Combo->DropDownSettings().SetShowHeader(true);
    Combo->SetFocus();
    EXPECT_TRUE(Down(TkvtKey::F4));
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(List()->width(), 200) << "without AutoWidth: the box";
    Combo->CloseUp();
    Combo->DropDownSettings().SetAutoWidth(true);
    EXPECT_TRUE(Down(TkvtKey::F4));
    ASSERT_NE(List(), nullptr);
    // 180 + 120 for the visible columns and 4 for the frame; the hidden ID column adds nothing.
    EXPECT_EQ(List()->width(), 304);
    EXPECT_EQ(List()->Geometry().VisibleRows(), (200 - 24) / 22);
    // Runs the painting of the header and the columns once; nothing is compared.
    List()->repaint();
}

TEST_F(LookupCombo, MatchHighlight_LiesUnderTheMatchedCharactersOfARightAlignedCell)
{
    Combo->Columns().AddColumn(QStringLiteral("CODE"), 190).Alignment = TkvtTextAlignment::dtaRight;
    Combo->SetSearchFieldName(QStringLiteral("CODE"));
    Combo->SetFocus();
    Type(QStringLiteral("-999"));
    TkvtLookupDropDownForm *list = List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->FilteredRecords().size(), 1u) << "КОД-999 of id 1";
    // Takes the selection off the row so that its colour cannot cover the highlight.
    list->SetSelectedIndex(-1);
    const QImage image = Render(*list);
    const QRect row = list->Geometry().RowRect(0);
    // $80FFFF is written blue-green-red.
    QRect highlight;
    for (int y = 0; y < row.height(); ++y)
        for (int x = 0; x < row.width(); ++x)
            if (Near(image.pixelColor(row.left() + x, row.top() + y), QColor(255, 255, 128), 2))
                highlight |= QRect(x, y, 1, 1);
    ASSERT_FALSE(highlight.isEmpty());
    const QFontMetrics metrics(Combo->DropDownSettings().ItemFont().ToQFont());
    // The frame of 2 and the column of 190, less the 4 pixels kept free at the right of the cell,
    // give 188. QRect::right() is the last pixel inside, hence the + 1 in the check.
    const int cellRight = 2 + 190 - 4;
    EXPECT_NEAR(highlight.right() + 1, cellRight, 1) << "the match ends the right-aligned text";
    EXPECT_NEAR(highlight.width(), metrics.horizontalAdvance(QStringLiteral("-999")), 1);
    EXPECT_EQ(highlight.height(), 22) << "the full cell height";
}

TEST_F(LookupCombo, SelectOnly_LetterCyclesThroughMatches_TabSkipsIt)
{
    TkvtDataList small;
    // The count is read before the row is added, so the ids run from 1 to 4.
    for (const auto &name : {u"Бумага"_qs, u"Картон"_qs, u"бланк"_qs, u"Плёнка"_qs})
        small.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {int(small.Count()) + 1, name});
    Combo->SetupLookup(&small, QStringLiteral("NAME"), QStringLiteral("ID"));
    Combo->SetSelectOnly(true);
    EXPECT_FALSE(Combo->GetInputTabStop());
    EXPECT_FALSE(Combo->CanAcceptFocus());
    Click(Combo, QPoint(20, 15));
    EXPECT_EQ(FocusedInput(), static_cast<IkvtFocusableInput *>(Combo)) << "a click gives it the keys";
    EXPECT_FALSE(Combo->Focused()) << "but no focused state";
    ASSERT_NE(List(), nullptr);
    // The search starts after the highlighted row and ignores case: from row 0 the next name with
    // this letter is "бланк" at 2, and from there it wraps back to "Бумага" at 0.
    Combo->HandleKeyPress(u'Б');
    EXPECT_EQ(List()->SelectedIndex(), 2) << "after the highlighted first row";
    Combo->HandleKeyPress(u'б');
    EXPECT_EQ(List()->SelectedIndex(), 0) << "wraps around";
    EXPECT_EQ(Combo->Text(), QString()) << "typing does not edit";
    EXPECT_TRUE(Down(TkvtKey::Return));
    EXPECT_EQ(Combo->Text(), QStringLiteral("Бумага"));

    Other->SetFocus();
    // The combo takes no part in the tab order, so the search for the next input comes round to
    // the edit itself.
    FocusNextInput(Other, true);
    EXPECT_EQ(FocusedInput(), static_cast<IkvtFocusableInput *>(Other)) << "Tab skips the combo";
    // The small table ends with this test, before TearDown runs, so the list is closed and the
    // combo is moved back to the fixture's table first.
    Combo->CloseUp();
    Combo->SetupLookup(Table.get(), QStringLiteral("NAME"), QStringLiteral("ID"));
}

TEST_F(LookupCombo, FilterChange_KeepsTheKeyWhileItsRecordPasses)
{
    Combo->SetKeyValue(4);
    // Id 4 is even and passes this filter, so key and text stay. The next filter admits only odd
    // ids and clears both.
    Combo->Lookup().SetFilter(QStringLiteral("GROUP_ID = 0"));
    EXPECT_EQ(Key(), 4);
    EXPECT_EQ(Combo->Text(), QStringLiteral("Товар 4"));
    Combo->Lookup().SetFilter(QStringLiteral("GROUP_ID = 1"));
    EXPECT_EQ(Key(), -1);
    EXPECT_TRUE(Combo->Text().isEmpty());
    Combo->SetKeyValue(5);
    Combo->Lookup().SetDisplayFieldName(QStringLiteral("CODE"));
    EXPECT_EQ(Key(), -1) << "any other change clears the key";
}

TEST_F(LookupCombo, DestroyedTable_LeavesANullKeyAndEmptyText)
{
    Combo->SetKeyValue(9);
    Combo->SetFocus();
    EXPECT_TRUE(Down(TkvtKey::F4));
    ASSERT_NE(List(), nullptr);
    // The table dies while its rows are on show. The combo must close the list and drop its
    // pointer, or the next key would read freed records.
    Table.reset();
    EXPECT_EQ(List(), nullptr);
    EXPECT_EQ(Combo->Lookup().DataList(), nullptr);
    EXPECT_EQ(Key(), -1);
    EXPECT_TRUE(Combo->Text().isEmpty());
    // Holds whether or not the combo uses the key; what counts is that no list opens.
    EXPECT_FALSE(Down(TkvtKey::Down) && List()) << "nothing to open";
    EXPECT_EQ(List(), nullptr);
}

TEST_F(LookupCombo, TableChangeUnderAnOpenList_TakesTheRowsAgain)
{
    Combo->SetFocus();
    Type(QStringLiteral("товар 1000"));
    ASSERT_EQ(ListNames(), QStringList{QStringLiteral("Товар 1000")});
    // The new name still contains the typed text, so the open list picks the row up at once,
    // without another key.
    Table->GetItem(0)->SetField(QStringLiteral("NAME"), QStringLiteral("Товар 10001"));
    EXPECT_EQ(ListNames().size(), 2);
    // Added with its values: the row is told of before they are stored; the next key finds it.
    Table->Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {1002, QStringLiteral("Товар 10002")});
    Type(QStringLiteral("2"));
    EXPECT_EQ(ListNames(), QStringList{QStringLiteral("Товар 10002")});
    Table->Clear();
    EXPECT_TRUE(ListNames().isEmpty());
    // The list stays open with no records behind it, and painting it in that state must work too.
    List()->repaint();
}

TEST_F(LookupCombo, EmptyTable_DoesNotOpenOnF4)
{
    TkvtDataList empty;
    Combo->SetupLookup(&empty, QStringLiteral("NAME"), QStringLiteral("ID"));
    Combo->SetFocus();
    // The key counts as used although nothing opens.
    EXPECT_TRUE(Down(TkvtKey::F4));
    EXPECT_EQ(List(), nullptr);
    Combo->SetupLookup(Table.get(), QStringLiteral("NAME"), QStringLiteral("ID"));
}

TEST_F(LookupCombo, FormMoveOrResize_ClosesTheList)
{
    Combo->SetFocus();
    // Each lambda has its own type, so they are wrapped in std::function to fit one list. Hiding
    // comes last; the show() at the top of the loop keeps the window visible for each round.
    for (const auto &change : {std::function<void()>([&] { Window->move(60, 60); }),
                               std::function<void()>([&] { Window->resize(520, 420); }),
                               std::function<void()>([&] { Window->hide(); })}) {
        Window->show();
        EXPECT_TRUE(Down(TkvtKey::F4));
        ASSERT_NE(List(), nullptr);
        change();
        // Checked without Settle: the list closes during the change itself, not from the queue.
        EXPECT_EQ(List(), nullptr);
    }
}

TEST_F(LookupCombo, PressOutside_ClosesAfterTheEvent_PressOnTheComboDoesNot)
{
    Combo->SetFocus();
    EXPECT_TRUE(Down(TkvtKey::F4));
    ASSERT_NE(List(), nullptr);
    Click(Combo, QPoint(30, 15));
    // Gives a queued close the chance to run, so the check proves that none was queued.
    Settle();
    ASSERT_NE(List(), nullptr) << "a press on the combo keeps the list";
    Click(Combo, Combo->DropDownButtonRect().center());
    EXPECT_EQ(List(), nullptr) << "its button toggles it";

    EXPECT_TRUE(Down(TkvtKey::F4));
    // An empty spot of the window, away from the combo, its list and the other edit.
    Press(Window.get(), QPoint(400, 350));
    ASSERT_NE(List(), nullptr) << "closed after the event";
    Settle();
    EXPECT_EQ(List(), nullptr);
}

TEST_F(LookupCombo, ListInsideADropDown_KeepsTheDropDownOpenWhenClicked)
{
    auto *content = new QWidget(Window.get());
    content->setGeometry(0, 0, 260, 120);
    content->hide();
    auto *inner = new TkvtLookupComboBox(content, &Owner);
    inner->SetBounds(10, 10, 200, 30);
    inner->SetupLookup(Table.get(), QStringLiteral("NAME"), QStringLiteral("ID"));
    // The combo's list opens over a drop-down that closes on presses outside it. A click on the
    // list must count as inside, or choosing a row would close the form that holds the combo.
    TkvtDropDownForm::Show(Other, content);
    ASSERT_TRUE(TkvtDropDownForm::IsActive());
    inner->SetFocus();
    TkvtKey key = TkvtKey::F4;
    inner->HandleKeyDown(key, Qt::NoModifier);
    ASSERT_TRUE(inner->DroppedDown());
    TkvtLookupDropDownForm *list = inner->DropDownForm();
    const QPoint at = list->Geometry().RowRect(2).center();
    Press(list, at);
    Release(list, at);
    Settle();
    EXPECT_TRUE(TkvtDropDownForm::IsActive());
    EXPECT_EQ(inner->KeyValue().AsInt64(), 3);
    // Closes the form and runs what that queued while its content still exists.
    TkvtDropDownForm::CloseActive();
    Settle();
}

TEST_F(LookupCombo, ValidateRequired_TakesAMatchingTextOrReportsIt)
{
    Combo->Validation().SetKind(TkvtValidationKind::vkRequired);
    Combo->SetText(QStringLiteral("товар 42"));
    // The text was set and not chosen, so validation looks it up, in any case, and takes over the
    // key of the record it finds.
    EXPECT_TRUE(Combo->Validate());
    EXPECT_EQ(Key(), 42);
    // Drops the key found above, so the second check has only the unknown text to go by.
    Combo->Clear();
    Combo->SetText(QStringLiteral("нет"));
    EXPECT_FALSE(Combo->Validate());
    EXPECT_EQ(Combo->Validation().LastError(), QStringLiteral("Значение не найдено в справочнике"));
}

TEST_F(LookupCombo, Paste_JoinsLinesAndSearches)
{
    Combo->SetFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral(" товар\r\n77 "));
    Combo->PasteFromClipboard();
    // The outer blanks are trimmed and the line break becomes one space, which leaves eight
    // characters with the caret at their end. The search then finds 77 and 770 to 779.
    EXPECT_EQ(Combo->Text(), QStringLiteral("товар 77"));
    EXPECT_EQ(Combo->CaretPos(), 8);
    EXPECT_EQ(ListNames().size(), 11);
}

TEST_F(LookupCombo, TextRightEdge_EndsBeforeTheButton)
{
    // The box is 200x30 with a frame of 2, so a button 20 wide covers columns 178 to 197. The text
    // ends 4 pixels before it, at 174.
    EXPECT_EQ(Combo->DropDownButtonRect(), QRect(QPoint(178, 2), QPoint(197, 27)));
    EXPECT_EQ(Combo->GetTextRightEdge(), 174);
    const QImage image = Render(*Combo);
    EXPECT_FALSE(InkBounds(image.copy(Combo->DropDownButtonRect()), Widgets::ColorToQColor(Widgets::clWindow)).isEmpty())
        << "the arrow is drawn";
}

} // namespace
