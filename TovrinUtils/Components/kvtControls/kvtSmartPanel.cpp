/*
 * Turns a tree of column and control definitions into geometry for the panel's child widgets. A
 * changed property travels upward, from margins or definition through the control list, column and
 * column list, to InvalidateLayout, which runs Build unless the panel is loading, being destroyed,
 * already building or inside BeginUpdate/EndUpdate. Build first fixes the column widths, then lets
 * LayoutColumn measure and stack each column. The panel is also the event filter of its defined
 * controls, so outside moves, resizes, shows and hides reach the same InvalidateLayout. FBuilding
 * keeps the events raised by a layout from starting another, and FPlaced identifies those that Qt
 * delivers later.
 */
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"

#include "Platform/Widgets/Widgets.Updates.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

constexpr int kMinFlexColumnWidth = 20;
// A diameter: paintEvent halves it, giving corner radii of 4.
constexpr int kRoundedCorner = 8;

// Restores a flag when the scope ends, an exception included.
class TFlagScope {
public:
    // The previous value is kept rather than assumed false, so a scope nested in another leaves
    // the flag set when it ends.
    explicit TFlagScope(bool &AFlag) : FFlag(AFlag), FPrevious(AFlag) { FFlag = true; }
    ~TFlagScope() { FFlag = FPrevious; }
    TFlagScope(const TFlagScope &) = delete;
    TFlagScope &operator=(const TFlagScope &) = delete;

private:
    bool &FFlag;
    bool FPrevious;
};

} // namespace

// --- TkvtControlMargins ---

void TkvtControlMargins::Store(int &AField, int AValue)
{
    if (AField == AValue)
        return;
    AField = AValue;
    if (FOwner)
        FOwner->Changed();
}

// FOwner is not copied, so later changes still notify this object's own definition. Unlike Store,
// this notifies even when the values are equal.
void TkvtControlMargins::Assign(const TkvtControlMargins &ASource)
{
    FLeft = ASource.FLeft;
    FTop = ASource.FTop;
    FRight = ASource.FRight;
    FBottom = ASource.FBottom;
    if (FOwner)
        FOwner->Changed();
}

// --- TkvtControlDef ---

TkvtControlDef::TkvtControlDef(TkvtControlDefs *ACollection) : FCollection(ACollection) {}

// Deleting a definition from a live panel must take the filter off its control. While the panel is
// being destroyed, its destructor has already done so.
TkvtControlDef::~TkvtControlDef()
{
    TkvtSmartPanel *panel = GetSmartPanel();
    if (panel && !panel->Destroying())
        Unhook();
}

// Walks up the links from control list to column to column list to panel. A break at any link
// gives nullptr, so definitions held outside a panel work as plain data and their changes go
// nowhere.
TkvtSmartPanel *TkvtControlDef::GetSmartPanel() const
{
    TkvtColumnDef *column = FCollection ? FCollection->Owner() : nullptr;
    TkvtColumnDefs *columns = column ? column->Collection() : nullptr;
    return columns ? columns->Panel() : nullptr;
}

void TkvtControlDef::Changed()
{
    if (FCollection)
        FCollection->Changed();
}

// Needs FControl to hold the old control still, so it must run before the pointer is replaced or
// cleared.
void TkvtControlDef::Unhook()
{
    TkvtSmartPanel *panel = GetSmartPanel();
    if (FControl && FHookActive && panel)
        panel->UnhookControl(FControl);
    FHookActive = false;
}

void TkvtControlDef::Forget()
{
    Unhook();
    FControl = nullptr;
    FPlaced = QRect();
}

// Swaps the control in a fixed order: unhook the old one, store the new one, hook it, adopt it as
// a child, then lay out. Passing nullptr also ends in a layout, so the controls below close the
// gap.
void TkvtControlDef::SetControl(QWidget *AValue)
{
    if (FControl == AValue)
        return;
    TkvtSmartPanel *panel = GetSmartPanel();
    const bool live = panel && !panel->Destroying();
    if (live)
        Unhook();
    FControl = AValue;
    // An empty rectangle matches no earlier layout, so the new control's geometry is not mistaken
    // for one the panel gave.
    FPlaced = QRect();
    if (live && AValue) {
        // A loading panel hooks its controls when it is loaded.
        if (!panel->IsLoading()) {
            panel->HookControl(AValue);
            FHookActive = true;
        }
        if (!panel->Building() && AValue->parentWidget() != panel) {
            // No layout may run while the control changes parent.
            bool &building = panel->FBuilding;
            TFlagScope scope(building);
            // Qt hides a widget when its parent changes; the show() in LayoutColumn brings it back
            // if the definition is visible.
            AValue->setParent(panel);
        }
    }
    if (live && !panel->Building() && !panel->IsLoading())
        panel->Build();
}

void TkvtControlDef::SetFieldName(const QString &AValue)
{
    if (FFieldName == AValue)
        return;
    FFieldName = AValue;
    Changed();
}

void TkvtControlDef::SetHeightMode(TkvtHeightMode AValue)
{
    if (FHeightMode == AValue)
        return;
    FHeightMode = AValue;
    Changed();
}

void TkvtControlDef::SetControlHeight(int AValue)
{
    if (FControlHeight == AValue)
        return;
    FControlHeight = AValue;
    Changed();
}

// Visible belongs to the definition and decides over the control's own state: each layout shows or
// hides the control to match it.
void TkvtControlDef::SetVisible(bool AValue)
{
    if (FVisible == AValue)
        return;
    FVisible = AValue;
    TkvtSmartPanel *panel = GetSmartPanel();
    if (panel && panel->Destroying())
        return Changed();
    // The control's own show or hide and the change lay the panel out once.
    if (panel)
        panel->BeginUpdate();
    if (FControl)
        FControl->setVisible(AValue);
    Changed();
    if (panel)
        panel->EndUpdate();
}

void TkvtControlDef::SetDisplayFormat(const QString &AValue)
{
    if (FDisplayFormat == AValue)
        return;
    FDisplayFormat = AValue;
    Changed();
}

// Called for each definition at the start of a column's layout. A definition without a control
// counts as valid, so the caller must still test Control().
bool TkvtControlDef::ValidateOwnership()
{
    TkvtSmartPanel *panel = GetSmartPanel();
    if (!FControl || !panel || panel->Destroying() || FControl->parentWidget() == panel)
        return true;
    Forget();
    return false;
}

QString TkvtControlDef::DisplayName() const
{
    if (!FFieldName.isEmpty())
        return FFieldName;
    if (FControl && !FControl->objectName().isEmpty())
        return FControl->objectName();
    if (FControl)
        return QString::fromLatin1(FControl->metaObject()->className());
    return QStringLiteral("(empty)");
}

// Copied controls that are not children of this panel are forgotten by its next layout, while
// field name, heights, margins and format stay.
void TkvtControlDef::Assign(const TkvtControlDef &ASource)
{
    FControl = ASource.FControl;
    FFieldName = ASource.FFieldName;
    FHeightMode = ASource.FHeightMode;
    FControlHeight = ASource.FControlHeight;
    FVisible = ASource.FVisible;
    // The margin fields are written directly, because FMargins.Assign would raise a change of its
    // own before the single one at the end.
    FMargins.FLeft = ASource.FMargins.FLeft;
    FMargins.FTop = ASource.FMargins.FTop;
    FMargins.FRight = ASource.FMargins.FRight;
    FMargins.FBottom = ASource.FMargins.FBottom;
    FDisplayFormat = ASource.FDisplayFormat;
    Changed();
}

// --- TkvtControlDefs ---

void TkvtControlDefs::Assign(const TkvtControlDefs &ASource)
{
    // CopyItems empties the target first, so assigning a list to itself would lose its items.
    if (&ASource == this)
        return;
    CopyItems(ASource);
    Changed();
}

void TkvtControlDefs::Changed()
{
    if (FOwner)
        FOwner->Changed();
}

// --- TkvtColumnDef ---

void TkvtColumnDef::SetWidthPercent(int AValue)
{
    if (FWidthPercent == AValue)
        return;
    FWidthPercent = AValue;
    Changed();
}

void TkvtColumnDef::SetWidthPx(int AValue)
{
    if (FWidthPx == AValue)
        return;
    FWidthPx = AValue;
    Changed();
}

int TkvtColumnDef::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

// Tests pixels before percent, the same precedence ColumnWidths uses. The first column at 50
// percent gives "Column 0 (50%)".
QString TkvtColumnDef::DisplayName() const
{
    if (FWidthPx > 0)
        return QStringLiteral("Column %1 (%2px)").arg(Index()).arg(FWidthPx);
    if (FWidthPercent > 0)
        return QStringLiteral("Column %1 (%2%)").arg(Index()).arg(FWidthPercent);
    return QStringLiteral("Column %1 (flex)").arg(Index());
}

void TkvtColumnDef::Assign(const TkvtColumnDef &ASource)
{
    FWidthPercent = ASource.FWidthPercent;
    FWidthPx = ASource.FWidthPx;
    FControls.Assign(ASource.FControls);
}

void TkvtColumnDef::Changed()
{
    if (FCollection)
        FCollection->Changed();
}

// --- TkvtColumnDefs ---

TkvtColumnDef &TkvtColumnDefs::Add()
{
    TkvtColumnDef &column = Append();
    Changed();
    return column;
}

void TkvtColumnDefs::Assign(const TkvtColumnDefs &ASource)
{
    if (&ASource == this)
        return;
    // Each copied definition raises its own change, so the update count holds them back and
    // EndUpdate lays out once.
    if (FPanel)
        FPanel->BeginUpdate();
    CopyItems(ASource);
    Changed();
    if (FPanel)
        FPanel->EndUpdate();
}

void TkvtColumnDefs::Changed()
{
    if (FPanel && !FPanel->Destroying() && !FPanel->Building())
        FPanel->InvalidateLayout();
}

// --- TkvtSmartPanel ---

TkvtSmartPanel::TkvtSmartPanel(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner)
{
    resize(400, 300);
}

TkvtSmartPanel::~TkvtSmartPanel()
{
    // Must come first: it silences the changes and events that the following steps would otherwise
    // turn into layouts.
    FDestroying = true;
    ForEachDef([this](TkvtControlDef &ADef) {
        // The filter is removed here because a definition's destructor skips Unhook once the panel
        // is being destroyed.
        if (ADef.FControl)
            UnhookControl(ADef.FControl);
        ADef.FHookActive = false;
        ADef.FControl = nullptr;
    });
    // The definitions go while the panel is whole.
    FColumns.Clear();
}

// The callback may alter a definition but must not add or delete columns, since a reference to the
// current column's list is held across the calls.
template <class F>
void TkvtSmartPanel::ForEachDef(F AFunction) const
{
    for (int c = 0; c < FColumns.Count(); ++c) {
        TkvtControlDefs &defs = FColumns.GetItem(c).Controls();
        for (int i = 0; i < defs.Count(); ++i)
            AFunction(defs.GetItem(i));
    }
}

// Returns the first match in column order when several definitions name one control, and nullptr
// for an unknown one.
TkvtControlDef *TkvtSmartPanel::DefOf(const QObject *AControl) const
{
    TkvtControlDef *found = nullptr;
    ForEachDef([&](TkvtControlDef &ADef) {
        if (!found && ADef.FControl && ADef.FControl == AControl)
            found = &ADef;
    });
    return found;
}

void TkvtSmartPanel::HookControl(QWidget *AControl)
{
    if (AControl) {
        // Once per control, however many definitions name it.
        AControl->removeEventFilter(this);
        AControl->installEventFilter(this);
    }
}

void TkvtSmartPanel::UnhookControl(QWidget *AControl)
{
    if (AControl)
        AControl->removeEventFilter(this);
}

// Shared by the padding, gap and default height setters, which pass their own field by reference.
void TkvtSmartPanel::StoreLayout(int &AField, int AValue)
{
    if (AField == AValue)
        return;
    AField = AValue;
    InvalidateLayout();
}

void TkvtSmartPanel::SetBorderKind(TkvtPanelBorderKind AValue)
{
    FBorderKind = AValue;
    update();
}

void TkvtSmartPanel::SetBorderColor(Widgets::TColor AValue)
{
    FBorderColor = AValue;
    update();
}

void TkvtSmartPanel::SetBorderWidth(int AValue)
{
    FBorderWidth = AValue;
    update();
}

void TkvtSmartPanel::SetColor(Widgets::TColor AValue)
{
    FColor = AValue;
    update();
}

// The gate for automatic layouts. Build itself tests just FDestroying and FBuilding, so code
// calling it directly is not held back by the update count or by loading.
void TkvtSmartPanel::InvalidateLayout()
{
    if (FDestroying || FBuilding || FUpdateCount > 0 || IsLoading())
        return;
    FBuilt = false;
    Build();
}

// Calls nest: only the outermost one lays out. The count is reset to 0 if it falls below, so an
// extra EndUpdate cannot upset later pairs.
void TkvtSmartPanel::EndUpdate()
{
    if (--FUpdateCount <= 0) {
        FUpdateCount = 0;
        InvalidateLayout();
    }
}

// GetItem does not check its index, so both ranges are tested here.
TkvtControlDef *TkvtSmartPanel::ControlDefAt(int AColumnIndex, int AControlIndex) const
{
    if (AColumnIndex < 0 || AColumnIndex >= FColumns.Count())
        return nullptr;
    const TkvtControlDefs &defs = FColumns.GetItem(AColumnIndex).Controls();
    if (AControlIndex < 0 || AControlIndex >= defs.Count())
        return nullptr;
    return &defs.GetItem(AControlIndex);
}

void TkvtSmartPanel::SetControlVisible(int AColumnIndex, int AControlIndex, bool AVisible)
{
    TkvtControlDef *def = ControlDefAt(AColumnIndex, AControlIndex);
    if (!def || !def->Control() || def->Visible() == AVisible)
        return;
    BeginUpdate();
    def->SetVisible(AVisible);
    EndUpdate();
}

// Blank names are dropped, and a list with none left changes nothing rather than everything. "
// Name ,,City" from the text overload becomes "Name" and "City".
void TkvtSmartPanel::SetControlsVisible(bool AVisible, const QStringList &AFieldNames)
{
    if (FDestroying)
        return;
    QStringList names;
    for (const QString &name : AFieldNames)
        if (!name.trimmed().isEmpty())
            names.append(name.trimmed());
    if (names.isEmpty())
        return;
    BeginUpdate();
    ForEachDef([&](TkvtControlDef &ADef) {
        if (ADef.Control() && names.contains(ADef.FieldName(), Qt::CaseInsensitive))
            ADef.SetVisible(AVisible);
    });
    EndUpdate();
}

void TkvtSmartPanel::SetControlsVisible(bool AVisible, const QString &AFieldNames)
{
    if (AFieldNames.trimmed().isEmpty())
        return;
    SetControlsVisible(AVisible, AFieldNames.split(QLatin1Char(',')));
}

// Percentages apply to the width left after paddings and gaps. With a client width of 400,
// paddings of 10 and two columns 10 apart, 370 is available: a 50 percent column gets 185, and a
// flexible one beside a 100 pixel column gets 270. Widths are not scaled down to fit, so their sum
// can exceed the panel.
std::vector<int> TkvtSmartPanel::ColumnWidths(int AClientWidth) const
{
    const int count = FColumns.Count();
    const int available = AClientWidth - FPaddingLeft - FPaddingRight - (count - 1) * FColumnGap;
    std::vector<int> widths(size_t(count), 0);
    int taken = 0, flexible = 0;
    for (int i = 0; i < count; ++i) {
        const TkvtColumnDef &column = FColumns.GetItem(i);
        if (column.WidthPx() > 0)
            widths[size_t(i)] = column.WidthPx();
        else if (column.WidthPercent() > 0)
            widths[size_t(i)] = int(std::lround(double(available) * column.WidthPercent() / 100.0));
        else {
            // Marks a flexible column until the share is known; 0 would not do, as a small
            // percentage can round to it.
            widths[size_t(i)] = -1;
            ++flexible;
            continue;
        }
        taken += widths[size_t(i)];
    }
    if (flexible > 0) {
        // Integer division leaves a remainder of a few pixels unused at the right. The minimum
        // keeps flexible columns usable when the others have taken all the space.
        const int share = qMax(kMinFlexColumnWidth, (available - taken) / flexible);
        for (int &width : widths)
            if (width < 0)
                width = share;
    }
    return widths;
}

// Except in fixed mode the control must not be null. A height of 0 or less, such as a fixed mode
// with no height set, falls back to the default.
int TkvtSmartPanel::MeasuredHeight(const TkvtControlDef &ADef) const
{
    const int height = ADef.HeightMode() == TkvtHeightMode::hmFixed ? ADef.ControlHeight() : ADef.Control()->height();
    return height > 0 ? height : FDefaultControlHeight;
}

// Must count the same controls, margins and gaps as LayoutColumn. Two automatic controls of 24
// with a gap of 4 and paddings of 4 give 60. Stretched controls count at the default height, since
// their current height depends on the panel's and would keep it from shrinking.
int TkvtSmartPanel::ContentHeight() const
{
    int tallest = 0;
    for (int c = 0; c < FColumns.Count(); ++c) {
        const TkvtControlDefs &defs = FColumns.GetItem(c).Controls();
        int used = 0, counted = 0;
        for (int i = 0; i < defs.Count(); ++i) {
            const TkvtControlDef &def = defs.GetItem(i);
            if (!def.Control() || !def.Visible() || def.Control()->parentWidget() != this)
                continue;
            ++counted;
            used += def.Margins().Top() + def.Margins().Bottom() +
                    (def.HeightMode() == TkvtHeightMode::hmStretched ? FDefaultControlHeight : MeasuredHeight(def));
        }
        if (counted > 1)
            used += FRowGap * (counted - 1);
        tallest = qMax(tallest, used);
    }
    return FPaddingTop + tallest + FPaddingBottom;
}

QSize TkvtSmartPanel::minimumSizeHint() const { return QSize(0, ContentHeight()); }

// Works in two passes, because the stretched height is known only once all other heights are
// summed. In a panel 300 high with paddings of 4, two controls of 24 and one stretched, used is 48
// plus two gaps of 4, or 56; the stretched one gets 292 - 56 = 236, and the tops fall at 4, 32 and
// 60 when stretched comes last.
void TkvtSmartPanel::LayoutColumn(TkvtColumnDef &AColumn, int ALeft, int AWidth)
{
    const int top = FPaddingTop;
    const int bottom = height() - FPaddingBottom;
    TkvtControlDefs &defs = AColumn.Controls();

    int used = 0, counted = 0, stretched = 0;
    for (int i = 0; i < defs.Count(); ++i) {
        TkvtControlDef &def = defs.GetItem(i);
        if (!def.ValidateOwnership() || !def.Control() || !def.Visible())
            continue;
        ++counted;
        used += def.Margins().Top() + def.Margins().Bottom();
        if (def.HeightMode() == TkvtHeightMode::hmStretched)
            ++stretched;
        else
            used += MeasuredHeight(def);
    }
    if (counted > 1)
        used += FRowGap * (counted - 1);
    // When space runs out, stretched controls keep the default height and the column runs past the
    // bottom edge.
    const int stretchedHeight = stretched > 0 ? qMax(FDefaultControlHeight, (bottom - top - used) / stretched) : 0;

    int y = top;
    for (int i = 0; i < defs.Count(); ++i) {
        TkvtControlDef &def = defs.GetItem(i);
        QWidget *control = def.Control();
        if (!control)
            continue;
        if (control->parentWidget() != this) {
            def.Forget();
            continue;
        }
        if (!def.Visible()) {
            control->hide();
            continue;
        }
        const TkvtControlMargins &m = def.Margins();
        const int h = def.HeightMode() == TkvtHeightMode::hmStretched ? stretchedHeight : MeasuredHeight(def);
        // Margins wider than the column would give a negative width: 20 less 12 and 12 is -4,
        // which becomes 1.
        def.FPlaced = QRect(ALeft + m.Left(), y + m.Top(), qMax(1, AWidth - m.Left() - m.Right()), h);
        control->setGeometry(def.FPlaced);
        control->show();
        // A nested panel that is not yet shown gets its resize event later, so it is laid out now.
        // That event then finds the size already handled.
        if (auto *nested = qobject_cast<TkvtSmartPanel *>(control); nested && !nested->Building())
            nested->Build();
        y += m.Top() + h + m.Bottom() + FRowGap;
    }
}

void TkvtSmartPanel::Build()
{
    if (FDestroying || FBuilding)
        return;
    // With no columns the children stay where they are and no layout is counted.
    if (FColumns.Count() == 0) {
        FBuilt = true;
        return;
    }
    // Declared before the update suspension, so it is destroyed after it and the flag still holds
    // while updates resume.
    TFlagScope scope(FBuilding);
    // One repaint of the panel at the end instead of one per moved control.
    Widgets::TUpdatesSuspended suspended(this);
    ++FLayoutCount;
    // Lets resizeEvent skip a size that has already been laid out.
    FLastLayoutSize = size();
    const std::vector<int> widths = ColumnWidths(width());
    int left = FPaddingLeft;
    for (int i = 0; i < FColumns.Count(); ++i) {
        LayoutColumn(FColumns.GetItem(i), left, widths[size_t(i)]);
        left += widths[size_t(i)] + FColumnGap;
    }
    FBuilt = true;
    // minimumSizeHint depends on the content height, so a surrounding layout or scroll area has to
    // be told when it changes.
    if (ContentHeight() != FLastContentHeight) {
        FLastContentHeight = ContentHeight();
        updateGeometry();
    }
}

// Supplies the hooks that SetControl left out during loading, then calls Build directly for the
// first layout.
void TkvtSmartPanel::DoLoaded()
{
    ForEachDef([this](TkvtControlDef &ADef) {
        if (ADef.FControl) {
            HookControl(ADef.FControl);
            ADef.FHookActive = true;
        }
    });
    Build();
}

// Only observes: the base class result lets the event go on to the control. A resize from outside
// sticks for an automatic control, whose new height is measured by the layout, whereas a fixed one
// returns to its ControlHeight.
bool TkvtSmartPanel::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (FDestroying || FBuilding)
        return QWidget::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
    case QEvent::Move:
    case QEvent::Resize: {
        // Qt delivers the moves and resizes of a hidden control when it is first shown: those
        // of the panel's own layout change nothing.
        const TkvtControlDef *def = DefOf(AWatched);
        // DefOf matches only QWidget pointers, so the cast holds once def is set.
        if (def && static_cast<QWidget *>(AWatched)->geometry() != def->FPlaced)
            InvalidateLayout();
        break;
    }
    case QEvent::ShowToParent:
    case QEvent::HideToParent: InvalidateLayout(); break;
    default: break;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// Keeps hooks in step with parentage: a defined child that arrives is hooked, and one that leaves
// is forgotten by every definition naming it. Hooks are updated even during a layout; only the new
// layout is withheld then.
void TkvtSmartPanel::childEvent(QChildEvent *AEvent)
{
    QWidget::childEvent(AEvent);
    if (FDestroying || IsLoading() || !AEvent->child()->isWidgetType())
        return;
    if (AEvent->added()) {
        if (TkvtControlDef *def = DefOf(AEvent->child())) {
            HookControl(def->FControl);
            def->FHookActive = true;
        }
    } else if (AEvent->removed()) {
        ForEachDef([&](TkvtControlDef &ADef) {
            if (ADef.FControl == AEvent->child())
                ADef.Forget();
        });
    } else {
        // Qt also sends child events for polishing, which change nothing here.
        return;
    }
    if (!FBuilding && FColumns.Count() > 0)
        InvalidateLayout();
}

void TkvtSmartPanel::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    if (!FDestroying && !FBuilding && !IsLoading() && FColumns.Count() > 0 && size() != FLastLayoutSize)
        Build();
}

void TkvtSmartPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Widgets::ColorToQColor(FColor, palette()));
    if (FBorderKind == TkvtPanelBorderKind::pbkNone)
        return;
    QPen pen(Widgets::ColorToQColor(FBorderColor, palette()));
    pen.setWidth(FBorderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A one pixel outline is drawn at the rectangle's far edges plus one, so a 400 by 300 panel
    // needs 399 by 299 for its right and bottom lines to stay inside.
    const QRect edge = rect().adjusted(0, 0, -1, -1);
    if (FBorderKind == TkvtPanelBorderKind::pbkSingle) {
        painter.drawRect(edge);
    } else {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawRoundedRect(edge, kRoundedCorner / 2.0, kRoundedCorner / 2.0);
    }
}
