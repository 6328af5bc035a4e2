// The list window of the lookup combo box: its settings, geometry, keys the combo passes on,
// mouse, outside presses and painting.
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

using Widgets::ColorToQColor;

namespace {

// Rows a wheel notch scrolls.
constexpr int kWheelRows = 3;
// Qt reports wheel turns in eighths of a degree, and a usual step is 15 degrees: 15 * 8 = 120.
// Finer devices send smaller parts, which wheelEvent adds up.
constexpr int kWheelNotch = 120;
// Inset of the drawn thumb within the track.
constexpr int kThumbInset = 2;
// The no-match row's and the cells' text inset.
constexpr int kTextInset = 6;
constexpr int kColumnInset = 4;
// The first column's text starts at 2 + 4 = 6, the same x as kTextInset, so lists with and without
// columns begin at the same place.
constexpr int kColumnStart = 2;

const TColor kTrackColor = TColor(0xF0F0F0);
const TColor kThumbHotColor = TColor(0xA0A0A0);
const TColor kMatchSelectedColor = TColor(0x3CA0B4);
const TColor kMatchColor = TColor(0x80FFFF);

int AlignmentFlags(TkvtTextAlignment AAlignment)
{
    // Gives the horizontal part only; callers add the vertical flag. dtaLeft leaves the switch, so
    // the last return also serves as the fallback.
    switch (AAlignment) {
    case TkvtTextAlignment::dtaCenter: return Qt::AlignHCenter;
    case TkvtTextAlignment::dtaRight: return Qt::AlignRight;
    case TkvtTextAlignment::dtaLeft: break;
    }
    return Qt::AlignLeft;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

TkvtDropDownSettings::TkvtDropDownSettings()
{
    // The fonts are edited in place, so their own change events are passed on as a change of these
    // settings. The handlers capture this, which is sound as the fonts are members and end with
    // it.
    FHeaderFont.OnChange = [this] { Changed(); };
    FItemFont.OnChange = [this] { Changed(); };
    FItemFontSelected.OnChange = [this] { Changed(); };
}

void TkvtDropDownSettings::Assign(const TkvtSettings &ASource)
{
    // A source of another type is left to the base class, and nothing here is touched.
    const auto *source = dynamic_cast<const TkvtDropDownSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    FHeaderFont.Assign(source->FHeaderFont);
    FItemFont.Assign(source->FItemFont);
    FItemFontSelected.Assign(source->FItemFontSelected);
    // Copying F raises no event, so this call reports the new values even when the fonts were
    // already equal.
    Changed();
}

TkvtNoMatchSettings::TkvtNoMatchSettings()
{
    FFont.OnChange = [this] { Changed(); };
    FIconFont.OnChange = [this] { Changed(); };
}

QString TkvtNoMatchSettings::GetDisplayText(const QString &ASearchText) const
{
    // Text without the placeholder skips Format, so a lone percent sign in it is harmless. With
    // it, "No match for %s" and the search text "abc" give "No match for abc".
    if (!F.Text.contains(QLatin1String("%s")))
        return F.Text;
    try {
        return Rtl::Format(F.Text, {ASearchText});
    } catch (const Rtl::Exception &) {
        // A template with other placeholders than "%s": the text shows as it is written.
        return F.Text;
    }
}

void TkvtNoMatchSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtNoMatchSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    FFont.Assign(source->FFont);
    FIconFont.Assign(source->FIconFont);
    Changed();
}

// ---------------------------------------------------------------------------------------------
// Geometry

QRect TkvtLookupListGeometry::RowArea() const
{
    // Rows give up the bar's width only while the bar is needed. The -1 below is there because a
    // QRect built from two points includes both corners: width 200 without a bar ends at column
    // 199.
    const int right = Client.width() - (ScrollBarNeeded() ? kScrollBarWidth : 0);
    return QRect(QPoint(0, ListTop()), QPoint(right - 1, Client.height() - 1));
}

QRect TkvtLookupListGeometry::RowRect(int AIndex) const
{
    // The position counts from the first scrolled row. With the list top at 22, rows 20 high and
    // offset 3, row 5 starts at 22 + 2 * 20 = 62. Rows before the offset land above the list top;
    // nothing is clipped here.
    const QRect area = RowArea();
    return QRect(area.left(), area.top() + (AIndex - ScrollOffset) * ItemHeight, area.width(), ItemHeight);
}

int TkvtLookupListGeometry::RowAt(int AY) const
{
    // Only the vertical position is looked at, so callers must rule out the scroll bar themselves.
    // The height test also keeps the division below from dividing by zero.
    const QRect area = RowArea();
    if (ItemHeight <= 0 || AY < area.top() || AY > area.bottom())
        return -1;
    // The reverse of RowRect: with list top 22, height 20 and offset 3, y 70 gives 48 / 20 = 2,
    // plus 3 is row 5. Space below the last row gives -1.
    const int index = (AY - area.top()) / ItemHeight + ScrollOffset;
    return index < Rows ? index : -1;
}

QRect TkvtLookupListGeometry::Track() const
{
    // Ends at width - 2, which leaves the rightmost pixel column to the window's border.
    return QRect(QPoint(Client.width() - kScrollBarWidth - 1, ListTop()), QPoint(Client.width() - 2, Client.height() - 1));
}

QRect TkvtLookupListGeometry::Thumb() const
{
    const QRect track = Track();
    const int trackHeight = track.height();
    // The thumb takes the visible share of the track: 10 of 40 rows on a track of 200 pixels give
    // 50, unless kMinThumbHeight is larger. Without rows it fills the track.
    int height = Rows > 0 ? qRound(double(trackHeight) * VisibleRows() / Rows) : trackHeight;
    height = qMax(height, kMinThumbHeight);
    const int maximum = MaxScrollOffset();
    // Uses the height after the minimum is applied, so at the largest offset the thumb ends
    // exactly at the track's end. With 150 pixels of room, offset 15 of 30 puts it 75 pixels down.
    const int top = maximum > 0 ? track.top() + qRound(double(trackHeight - height) * ScrollOffset / maximum)
                                : track.top();
    return QRect(track.left(), top, track.width(), height);
}

// ---------------------------------------------------------------------------------------------
// The window

TkvtLookupDropDownForm::TkvtLookupDropDownForm(TkvtLookupComboBox *AOwner)
    : QWidget(nullptr, Widgets::kFloatingWindowFlags), FOwnerCombo(AOwner)
{
    // Showing the list must not take activation from the combo's window, as the combo keeps the
    // keyboard and passes keys on.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // paintEvent copies a full-size buffer over the window, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events come only while a button is held, and rows would not light up
    // under the pointer.
    setMouseTracking(true);
    setObjectName(QStringLiteral("LookupDropDownForm"));
}

TkvtLookupDropDownForm::~TkvtLookupDropDownForm()
{
    // Set first, so that OutsidePress and CloseDropDown return at once if something reaches them
    // during destruction.
    FClosing = true;
    TkvtDropDownForm::UnregisterInsideWindow(this);
    FOwnerCombo = nullptr;
}

TkvtLookupListGeometry TkvtLookupDropDownForm::Geometry() const
{
    // Built anew on each call from the current size, rows, settings and offset, so hit tests and
    // painting work from the same numbers. A copy held across a change of one of these is out of
    // date.
    TkvtLookupListGeometry geometry;
    geometry.Client = size();
    geometry.Rows = int(FFilteredRecords.size());
    if (FOwnerCombo) {
        const TkvtDropDownSettings &settings = FOwnerCombo->FDropDownSettings;
        geometry.ItemHeight = settings.ItemHeight();
        // A hidden header counts as height 0, whatever HeaderHeight says.
        geometry.HeaderHeight = settings.ShowHeader() ? settings.HeaderHeight() : 0;
    }
    geometry.ScrollOffset = FScrollOffset;
    return geometry;
}

void TkvtLookupDropDownForm::ClampScroll()
{
    // Has to run after a change of offset, row count or window size, since each can leave the
    // offset past the new maximum.
    FScrollOffset = qBound(0, FScrollOffset, Geometry().MaxScrollOffset());
}

bool TkvtLookupDropDownForm::NoMatchShown() const
{
    // An empty list alone is not enough: with no search text there is nothing to report as
    // unmatched.
    return FOwnerCombo && FFilteredRecords.empty() && !FSearchText.isEmpty() && FOwnerCombo->FNoMatchSettings.Visible();
}

QRect TkvtLookupDropDownForm::NoMatchRect() const
{
    const int top = Geometry().ListTop();
    // Stays one pixel inside the left and right border and is one row high: top 22 and height 20
    // cover y 22 to 41.
    return QRect(QPoint(1, top), QPoint(width() - 2, top + Geometry().ItemHeight - 1));
}

void TkvtLookupDropDownForm::UpdateFilter(const QString &ASearchText)
{
    // Kept as typed, because the no-match message shows it. The search itself gets a trimmed,
    // lower-case copy.
    FSearchText = ASearchText;
    if (!FOwnerCombo)
        return;
    if (!FOwnerCombo->FLookup.DataList())
        FFilteredRecords.clear();
    else
        FFilteredRecords = FOwnerCombo->MatchingRecords(ASearchText.trimmed().toLower());
    FScrollOffset = 0;
    // The first match is highlighted right away, so GetSelectedRecord has a result without an
    // arrow key being pressed; -1 means no highlight.
    FSelectedIndex = FFilteredRecords.empty() ? -1 : 0;
    FHotIndex = -1;
    FNoMatchHot = false;
    // The row count decides the height, so a visible list is placed again. A hidden one is not,
    // and ShowDropDown does no placing either: PositionDropDown has to be called before it.
    if (isVisible())
        PositionDropDown();
    update();
}

void TkvtLookupDropDownForm::PositionDropDown()
{
    TkvtLookupComboBox *combo = FOwnerCombo;
    if (!combo || !combo->parentWidget())
        return;
    const TkvtDropDownSettings &settings = combo->FDropDownSettings;
    const QRect box = combo->GetEditRect();
    const QPoint boxTopLeft = combo->mapToGlobal(box.topLeft());
    // The point just below the edit box, in screen coordinates, since the list is a window of its
    // own.
    const QPoint anchor(boxTopLeft.x(), boxTopLeft.y() + box.height());

    int width = qMax(box.width(), settings.MinWidth());
    if (settings.AutoWidth())
        width = qMax(width, combo->FColumns.VisibleWidth() + 4);
    const int header = settings.ShowHeader() ? settings.HeaderHeight() : 0;
    const int rows = int(FFilteredRecords.size());
    // Five rows of 20 with a header of 22 give 100 + 22 + 2 = 124. With no rows, the no-match row
    // counts as one.
    int height = (rows > 0 ? rows * settings.ItemHeight() : NoMatchShown() ? settings.ItemHeight() : 0) + header + 2;
    height = qMin(height, settings.MaxHeight());
    // Applied after the maximum, so it wins: with MaxHeight 30, rows of 20 and a header of 22 the
    // list is still 46 high and keeps room for a row.
    height = qMax(height, settings.ItemHeight() + 4 + header);

    const QRect area = Widgets::WorkAreaAt(anchor);
    int y = anchor.y();
    // Opens upward when the bottom would leave the work area. Box top 1000, box height 24, list
    // height 124 and an area ending at 1080: 1148 is too low, so the list starts at 1000 - 124 =
    // 876.
    if (y + height > area.top() + area.height())
        y = boxTopLeft.y() - height;
    setGeometry(anchor.x(), y, width, height);
    // A new height changes how many rows fit, so the offset is checked once the size is set.
    ClampScroll();
}

void TkvtLookupDropDownForm::ShowDropDown()
{
    // Presses anywhere outside the list and outside its combo close the list after the event.
    if (!FPressFilter)
        FPressFilter = new TkvtPressHook(this, [this](const QPoint &AGlobalPos) { OutsidePress(AGlobalPos); });
    // Paired with the unregister calls in CloseDropDown and in the destructor.
    TkvtDropDownForm::RegisterInsideWindow(this);
    // A modal window blocks every window that is not its own: the list of a combo on a modal
    // window belongs to that window.
    if (QWidget *window = FOwnerCombo ? FOwnerCombo->window() : nullptr;
        window && window->isModal() && parentWidget() != window) {
        // setParent hides the widget and moves it, so the geometry is saved and put back, and
        // show() must come afterwards. Passing the window flags keeps the list a separate window
        // instead of a child drawn inside the parent.
        const QRect geometry = this->geometry();
        setParent(window, windowFlags());
        setGeometry(geometry);
    }
    show();
    raise();
}

void TkvtLookupDropDownForm::CloseDropDown()
{
    // Hiding can trigger events that lead back here; the flag ends such a nested call and also
    // keeps changeEvent from queuing another close.
    if (FClosing)
        return;
    FClosing = true;
    // The hook lives only while the list is open; ShowDropDown creates a new one when the pointer
    // is null.
    delete FPressFilter;
    FPressFilter = nullptr;
    TkvtDropDownForm::UnregisterInsideWindow(this);
    hide();
    FClosing = false;
}

void TkvtLookupDropDownForm::OutsidePress(const QPoint &AGlobalPos)
{
    if (FClosing || !isVisible() || !FOwnerCombo)
        return;
    const QRect comboRect(FOwnerCombo->mapToGlobal(QPoint(0, 0)), FOwnerCombo->size());
    // Presses on the combo are left to the combo, and presses on the list to its own mouse
    // handlers.
    if (frameGeometry().contains(AGlobalPos) || comboRect.contains(AGlobalPos))
        return;
    // Closing deletes the hook whose callback is running now, so it waits in the queue. The state
    // is tested again inside because it may have changed by then.
    Threading::ForceQueue(this, [this] {
        if (!FClosing && FOwnerCombo)
            FOwnerCombo->CloseUp();
    });
}

void TkvtLookupDropDownForm::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    // Activated anyway (a window manager's doing): leaving it again closes the list, after the
    // event, so the window is not freed under its own message.
    if (AEvent->type() == QEvent::ActivationChange && !isActiveWindow() && !FClosing && FOwnerCombo &&
        FOwnerCombo->DroppedDown())
        Threading::ForceQueue(this, [this] {
            if (!FClosing && FOwnerCombo)
                FOwnerCombo->CloseUp();
        });
}

// ---------------------------------------------------------------------------------------------
// Highlight

void TkvtLookupDropDownForm::SetSelectedIndex(int AValue)
{
    // Does not scroll: the mouse handlers use it for a row already under the pointer. Keys go
    // through MoveHighlight, which brings the row into view.
    if (AValue == FSelectedIndex)
        return;
    FSelectedIndex = AValue;
    update();
}

void TkvtLookupDropDownForm::MoveHighlight(int AIndex)
{
    FSelectedIndex = AIndex;
    // The index must be set by the caller within the list's range; this call only adjusts the
    // scroll position to it.
    EnsureVisible(AIndex);
    update();
}

void TkvtLookupDropDownForm::SelectNext()
{
    const int rows = int(FFilteredRecords.size());
    // Stops at the last row without wrapping. With no highlight yet (-1) it goes to row 0.
    if (rows > 0 && FSelectedIndex < rows - 1)
        MoveHighlight(FSelectedIndex < 0 ? 0 : FSelectedIndex + 1);
}

void TkvtLookupDropDownForm::SelectPrev()
{
    // Does nothing at row 0 or when no row is highlighted.
    if (!FFilteredRecords.empty() && FSelectedIndex > 0)
        MoveHighlight(FSelectedIndex - 1);
}

void TkvtLookupDropDownForm::SelectFirst()
{
    if (!FFilteredRecords.empty())
        MoveHighlight(0);
}

void TkvtLookupDropDownForm::SelectLast()
{
    if (!FFilteredRecords.empty())
        MoveHighlight(int(FFilteredRecords.size()) - 1);
}

void TkvtLookupDropDownForm::PageDown()
{
    // Moves by a full page and stops at the end: with 10 visible rows of 40, row 4 goes to 14 and
    // row 35 to 39.
    if (!FFilteredRecords.empty())
        MoveHighlight(qMin(FSelectedIndex + Geometry().VisibleRows(), int(FFilteredRecords.size()) - 1));
}

void TkvtLookupDropDownForm::PageUp()
{
    if (!FFilteredRecords.empty())
        MoveHighlight(qMax(FSelectedIndex - Geometry().VisibleRows(), 0));
}

void TkvtLookupDropDownForm::EnsureVisible(int AIndex)
{
    if (AIndex < 0)
        return;
    const int visible = Geometry().VisibleRows();
    // Scrolls no further than needed. With 10 rows visible from offset 0, row 12 gives 12 - 10 + 1
    // = 3, so rows 3 to 12 show; a row already in view changes nothing.
    if (AIndex < FScrollOffset)
        FScrollOffset = AIndex;
    else if (AIndex >= FScrollOffset + visible)
        FScrollOffset = AIndex - visible + 1;
    ClampScroll();
}

TkvtDataRecord *TkvtLookupDropDownForm::GetSelectedRecord() const
{
    // Covers both the -1 of an empty list and an index beyond the current rows.
    if (FSelectedIndex < 0 || FSelectedIndex >= int(FFilteredRecords.size()))
        return nullptr;
    return FFilteredRecords[size_t(FSelectedIndex)];
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TkvtLookupDropDownForm::wheelEvent(QWheelEvent *AEvent)
{
    FWheelDelta += AEvent->angleDelta().y();
    // Small steps are collected: three deltas of 50 make 150, which is one notch with 30 left for
    // the next event. Division rounds toward zero, so turning the other way works alike.
    const int notches = FWheelDelta / kWheelNotch;
    FWheelDelta -= notches * kWheelNotch;
    if (notches != 0) {
        // Turning the wheel away from the user gives a positive delta and must lower the offset.
        FScrollOffset -= notches * kWheelRows;
        ClampScroll();
        update();
    }
    AEvent->accept();
}

void TkvtLookupDropDownForm::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    const QPoint pos = AEvent->position().toPoint();
    const TkvtLookupListGeometry geometry = Geometry();
    // Tested before the rows, because RowAt ignores x and would report a row for a press on the
    // track.
    if (geometry.ScrollBarNeeded() && geometry.Track().contains(pos)) {
        const QRect thumb = geometry.Thumb();
        if (pos.y() >= thumb.top() && pos.y() <= thumb.bottom()) {
            // Remembers where the drag began; mouseMoveEvent works out each offset from this
            // start.
            FScrollBarDragging = true;
            FScrollBarDragY = pos.y();
            FScrollBarDragOffset = FScrollOffset;
        } else if (pos.y() < thumb.top()) {
            // Paging from the track moves the highlight too, not just the view.
            PageUp();
        } else {
            PageDown();
        }
        update();
        return;
    }
    const int row = geometry.RowAt(pos.y());
    // The press only highlights; the record is taken on release.
    if (row >= 0)
        SetSelectedIndex(row);
}

void TkvtLookupDropDownForm::mouseMoveEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    const TkvtLookupListGeometry geometry = Geometry();
    // Handled before any hover test, so a drag goes on when the pointer slips off the narrow
    // track.
    if (FScrollBarDragging) {
        const QRect track = geometry.Track(), thumb = geometry.Thumb();
        const int room = track.height() - thumb.height();
        // Pixels are scaled to rows: with a track of 200, a thumb of 50 and a maximum offset of
        // 30, 10 pixels make 10 * 30 / 150 = 2 rows. Measuring from the press keeps rounding
        // errors from adding up.
        const int moved = room > 0 ? qRound(double(pos.y() - FScrollBarDragY) * geometry.MaxScrollOffset() / room) : 0;
        const int offset = qBound(0, FScrollBarDragOffset + moved, geometry.MaxScrollOffset());
        if (offset != FScrollOffset) {
            FScrollOffset = offset;
            update();
        }
        return;
    }
    const bool overTrack = geometry.ScrollBarNeeded() && geometry.Track().contains(pos);
    const bool thumbHot = overTrack && geometry.Thumb().contains(pos);
    // Repaints only when some hover state changes, since move events arrive in large numbers.
    bool repaint = thumbHot != FScrollBarHot;
    FScrollBarHot = thumbHot;
    const bool clickable = FOwnerCombo && FOwnerCombo->FNoMatchSettings.Clickable();
    const bool noMatchHot = NoMatchShown() && NoMatchRect().contains(pos);
    // The hover flag is kept even when the row is not clickable, so painting and release test
    // Clickable again.
    if (noMatchHot != FNoMatchHot) {
        FNoMatchHot = noMatchHot;
        if (noMatchHot && clickable)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        repaint = true;
    }
    // Over the scroll bar or the no-match row no list row is lit.
    const int hot = overTrack || FNoMatchHot ? -1 : geometry.RowAt(pos.y());
    if (hot != FHotIndex) {
        FHotIndex = hot;
        repaint = true;
    }
    if (repaint)
        update();
}

void TkvtLookupDropDownForm::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    // The end of a drag returns here, so letting go over a row does not choose it.
    if (FScrollBarDragging) {
        FScrollBarDragging = false;
        update();
        return;
    }
    if (!FOwnerCombo)
        return;
    if (NoMatchShown() && FNoMatchHot && FOwnerCombo->FNoMatchSettings.Clickable()) {
        // Queued so that the handler runs after this mouse event has finished; the combo pointer
        // is tested again by then.
        Threading::ForceQueue(this, [this] {
            if (FOwnerCombo)
                FOwnerCombo->NoMatchClicked();
        });
        return;
    }
    const int row = Geometry().RowAt(AEvent->position().toPoint().y());
    if (row < 0)
        return;
    SetSelectedIndex(row);
    // The record is captured, not the row number, because after a new filter the same number could
    // mean another record. The queued code compares the pointer with the current rows before
    // passing it on.
    TkvtDataRecord *record = FFilteredRecords[size_t(row)];
    Threading::ForceQueue(this, [this, record] {
        TkvtLookupComboBox *combo = FOwnerCombo;
        if (!combo)
            return;
        // The rows may have changed meanwhile: only a record still shown is taken.
        if (std::find(FFilteredRecords.begin(), FFilteredRecords.end(), record) != FFilteredRecords.end())
            combo->SelectRecord(record);
        // Closes even when the record has gone from the list and nothing was selected.
        combo->CloseUp();
    });
}

void TkvtLookupDropDownForm::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    // Clears the hover state only. FScrollBarDragging stays, so a drag can continue outside the
    // window.
    FHotIndex = -1;
    FScrollBarHot = false;
    FNoMatchHot = false;
    unsetCursor();
    update();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TkvtLookupDropDownForm::PaintCell(QPainter &APainter, const QRect &ARect, const QString &AText,
                                       TkvtTextAlignment AAlignment, bool ASelected) const
{
    const QFontMetrics metrics(APainter.font());
    // The match is looked up in the shortened text, so a hit in the part that was cut off gets no
    // marking.
    const QString shown = metrics.elidedText(AText, Qt::ElideRight, ARect.width());
    // Prepared the same way as in UpdateFilter; the two must stay alike, or the marking would not
    // fit the filter.
    const QString needle = FSearchText.trimmed().toLower();
    if (!needle.isEmpty() && FOwnerCombo && !FOwnerCombo->SelectOnly()) {
        // Marks just the first occurrence in the cell.
        const int at = shown.toLower().indexOf(needle);
        if (at >= 0) {
            const int shownWidth = metrics.horizontalAdvance(shown);
            // Repeats by hand the alignment drawText applies below, so the marking lies under the
            // right letters.
            int x = ARect.left();
            if (AAlignment == TkvtTextAlignment::dtaRight)
                x = ARect.left() + ARect.width() - shownWidth;
            else if (AAlignment == TkvtTextAlignment::dtaCenter)
                x = ARect.left() + (ARect.width() - shownWidth) / 2;
            // Both edges come from measured prefixes: for "Anna" and "nn" the marking runs from
            // the width of "A" to the width of "Ann". It is filled before the text is drawn, so
            // the letters stay on top.
            const int left = x + metrics.horizontalAdvance(shown.left(at));
            const int right = x + metrics.horizontalAdvance(shown.left(at + int(needle.size())));
            APainter.fillRect(QRect(left, ARect.top(), right - left, ARect.height()),
                              ColorToQColor(ASelected ? kMatchSelectedColor : kMatchColor));
        }
    }
    APainter.drawText(ARect, AlignmentFlags(AAlignment) | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void TkvtLookupDropDownForm::PaintRows(QPainter &APainter, const TkvtLookupListGeometry &AGeometry)
{
    // Needs a combo; paintEvent calls this only after testing FOwnerCombo.
    const TkvtDropDownSettings &settings = FOwnerCombo->FDropDownSettings;
    const TkvtDropDownColumns &columns = FOwnerCombo->FColumns;
    const QString displayField = FOwnerCombo->FLookup.DisplayFieldName();
    const QRect area = AGeometry.RowArea();
    for (int i = FScrollOffset; i < int(FFilteredRecords.size()); ++i) {
        const QRect row = AGeometry.RowRect(i);
        // Tests the row's top, so a last row that fits only in part is still drawn.
        if (row.top() >= FBuffer.height())
            break;
        if (row.bottom() < AGeometry.ListTop())
            continue;
        const bool selected = i == FSelectedIndex;
        TColor background = settings.ItemColor();
        // Selected wins over hot, and hot over the alternate colour. Striping goes by the row's
        // index in the list, so a row keeps its shade while scrolling.
        if (selected)
            background = settings.ItemColorSelected();
        else if (i == FHotIndex)
            background = settings.ItemColorHot();
        else if (i % 2 == 1)
            background = settings.ItemColorAlternate();
        APainter.fillRect(row, ColorToQColor(background));
        const Widgets::TFont &font = selected ? settings.ItemFontSelected() : settings.ItemFont();
        APainter.setFont(font.ToQFont());
        APainter.setPen(ColorToQColor(font.Color()));
        const TkvtDataRecord *record = FFilteredRecords[size_t(i)];
        if (columns.Count() > 0) {
            int x = kColumnStart;
            for (const TkvtDropDownColumn &column : columns.All()) {
                if (!column.Visible)
                    continue;
                // The right edge is held within the row area, so a wide column does not run under
                // the scroll bar. A first column of width 100 gets 2 + 4 = 6 to 2 + 100 - 4 - 1 =
                // 97.
                const QRect cell(QPoint(x + kColumnInset, row.top()),
                                 QPoint(qMin(x + column.Width - kColumnInset, area.right()) - 1, row.bottom()));
                PaintCell(APainter, cell, record->GetField(column.FieldName).AsString(), column.Alignment, selected);
                x += column.Width;
            }
        } else {
            const QRect cell(QPoint(kTextInset, row.top()), QPoint(area.right() - kTextInset, row.bottom()));
            PaintCell(APainter, cell, record->GetField(displayField).AsString(), TkvtTextAlignment::dtaLeft, selected);
        }
    }
}

void TkvtLookupDropDownForm::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    // The buffer is kept between paints and replaced only when the window's size changes.
    if (FBuffer.size() != size())
        FBuffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&FBuffer);
    const TkvtLookupListGeometry geometry = Geometry();
    if (FOwnerCombo) {
        const TkvtDropDownSettings &settings = FOwnerCombo->FDropDownSettings;
        const QColor border = ColorToQColor(settings.BorderColor());
        // Covers the whole buffer, as a new QImage is not initialised and a reused one still holds
        // the last picture.
        painter.fillRect(FBuffer.rect(), ColorToQColor(settings.ItemColor()));
        painter.setPen(border);
        // A one-pixel outline reaches one pixel beyond the rectangle's size, so without the -1 the
        // right and bottom lines would fall outside.
        painter.drawRect(FBuffer.rect().adjusted(0, 0, -1, -1));

        if (settings.ShowHeader()) {
            const QRect header(0, 0, width(), settings.HeaderHeight());
            painter.fillRect(header, ColorToQColor(settings.HeaderColor()));
            painter.setFont(settings.HeaderFont().ToQFont());
            painter.setPen(ColorToQColor(settings.HeaderFont().Color()));
            const QFontMetrics metrics(painter.font());
            const auto caption = [&](const QRect &ARect, const QString &AText, TkvtTextAlignment AAlignment) {
                painter.drawText(ARect, AlignmentFlags(AAlignment) | Qt::AlignVCenter | Qt::TextSingleLine,
                                 metrics.elidedText(AText, Qt::ElideRight, ARect.width()));
            };
            if (FOwnerCombo->FColumns.Count() > 0) {
                // Starts and advances exactly as PaintRows does; change both together, or the
                // captions no longer stand over their columns.
                int x = kColumnStart;
                for (const TkvtDropDownColumn &column : FOwnerCombo->FColumns.All()) {
                    if (!column.Visible)
                        continue;
                    caption(QRect(QPoint(x + kColumnInset, 2), QPoint(x + column.Width - kColumnInset - 1, header.bottom() - 2)),
                            column.DisplayName(), column.Alignment);
                    x += column.Width;
                }
            } else {
                // With no caption set, the display field's name is the heading.
                const QString text = settings.HeaderCaption().isEmpty() ? FOwnerCombo->FLookup.DisplayFieldName()
                                                                        : settings.HeaderCaption();
                caption(QRect(QPoint(kTextInset, 2), QPoint(width() - kTextInset - 1, header.bottom() - 2)), text,
                        TkvtTextAlignment::dtaLeft);
            }
            painter.setPen(border);
            painter.drawLine(0, header.bottom(), width(), header.bottom());
        }

        PaintRows(painter, geometry);

        if (NoMatchShown()) {
            const TkvtNoMatchSettings &noMatch = FOwnerCombo->FNoMatchSettings;
            const QRect row = NoMatchRect();
            painter.fillRect(row, ColorToQColor(FNoMatchHot && noMatch.Clickable() ? noMatch.ColorHot() : noMatch.Color()));
            int left = row.left() + kTextInset;
            if (!noMatch.IconText().isEmpty()) {
                painter.setFont(noMatch.IconFont().ToQFont());
                painter.setPen(ColorToQColor(noMatch.IconFont().Color()));
                // Measured after the icon font is set on the painter, since the message starts
                // where the icon ends, plus 4 pixels.
                const int iconWidth = QFontMetrics(painter.font()).horizontalAdvance(noMatch.IconText());
                painter.drawText(QRect(left, row.top(), iconWidth + 4, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                                 noMatch.IconText());
                left += iconWidth + 4;
            }
            painter.setFont(noMatch.Font().ToQFont());
            painter.setPen(ColorToQColor(noMatch.Font().Color()));
            const QRect text(QPoint(left, row.top()), QPoint(row.right() - kTextInset, row.bottom()));
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             QFontMetrics(painter.font())
                                 .elidedText(noMatch.GetDisplayText(FSearchText), Qt::ElideRight, text.width()));
        }

        // Drawn last, so the bar lies over the rows.
        if (geometry.ScrollBarNeeded()) {
            painter.fillRect(geometry.Track(), ColorToQColor(kTrackColor));
            const QRectF thumb = QRectF(geometry.Thumb()).adjusted(kThumbInset, kThumbInset, -kThumbInset, -kThumbInset);
            // A running drag decides the colour before hover does, since the pointer may have left
            // the thumb.
            const QColor color = ColorToQColor(FScrollBarDragging ? Widgets::clGray
                                               : FScrollBarHot    ? kThumbHotColor
                                                                  : Widgets::clSilver);
            // Switched on just for the rounded thumb; the straight lines before it stay sharp.
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(color);
            painter.setBrush(color);
            painter.drawRoundedRect(thumb, 4, 4);
        }
    }
    // Finishes work on the buffer before it is used as the source for the window.
    painter.end();
    QPainter(this).drawImage(0, 0, FBuffer);
}
