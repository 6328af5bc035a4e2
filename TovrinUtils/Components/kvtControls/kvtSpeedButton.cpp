/*
 * Draws a push button and turns mouse input into state, colours and callbacks. State() picks one
 * state from the flags, StateColors() maps it to a colour set, and paintEvent() paints with
 * whatever DisplayColors() returns. Hover and press changes go through ChangeState(), which starts
 * a fade that Tick() advances; the click ripple runs on the same timer, which stops once both are
 * done. Preset themes fill the six colour sets from a table, and a colour edited outside a preset
 * turns the theme into sbtCustom. The setters store first and then call update(), so the painting
 * happens later, in the next paint event.
 */
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"

#include "TovrinUtils/Components/kvtControls/kvtManager.h"

#include "Platform/Widgets/Widgets.Scale.h"
#include "Platform/Widgets/Widgets.Text.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using Widgets::ColorToQColor;
using Widgets::RGBColor;

namespace {

// One state of a preset, as the table writes it: start / end / text / border (#RRGGBB); the icon
// takes the text colour.
struct TPresetCell {
    // Order differs from SetColors(), which takes the border before the text, so
    // ApplyPresetTheme() passes the members by name.
    quint32 Start, End, Text, Border;
};
// Normal, Hover, Pressed, Disabled, Focused, Checked.
using TPreset = TPresetCell[6];

// Indexed by the numeric value of TSpeedButtonTheme, so the rows must stay in the order of that
// enumeration. sbtCustom comes after the last row and has no entry here; ApplyPresetTheme() tests
// for it before indexing.
const TPreset kPresets[] = {
    // sbtLight
    {{0xFFFFFF, 0xF0F0F0, 0x333333, 0xC0C0C0}, {0xFAFAFA, 0xE8E8E8, 0x222222, 0xA0A0A0},
     {0xE0E0E0, 0xD0D0D0, 0x111111, 0x909090}, {0xF5F5F5, 0xECECEC, 0xA0A0A0, 0xD0D0D0},
     {0xFFFFFF, 0xF0F0F0, 0x333333, 0x008CFF}, {0xB0E0FF, 0x90D0FF, 0x333333, 0x008CFF}},
    // sbtDark
    {{0x404040, 0x303030, 0xFFFFFF, 0x505050}, {0x505050, 0x404040, 0xFFFFFF, 0x606060},
     {0x353535, 0x252525, 0xE0E0E0, 0x454545}, {0x383838, 0x303030, 0x707070, 0x404040},
     {0x404040, 0x303030, 0xFFFFFF, 0x008CFF}, {0x505050, 0x404040, 0xFFFFFF, 0x008CFF}},
    // sbtBlue
    {{0x3399FF, 0x0080FF, 0xFFFFFF, 0x0070E0}, {0x4DA8FF, 0x2090FF, 0xFFFFFF, 0x1080F0},
     {0x0070E0, 0x0066CC, 0xFFFFFF, 0x005AB0}, {0x99CCFF, 0x70B8FF, 0xD0E0F0, 0x60A0E0},
     {0x3399FF, 0x0080FF, 0xFFFFFF, 0x00B0FF}, {0x40A0FF, 0x2090FF, 0xFFFFFF, 0x1080E0}},
    // sbtGreen
    {{0x60C060, 0x50A850, 0xFFFFFF, 0x409040}, {0x70D070, 0x60B860, 0xFFFFFF, 0x50A050},
     {0x409840, 0x308830, 0xFFFFFF, 0x207820}, {0xA0D8A0, 0x90C890, 0xE0F0E0, 0x80B880},
     {0x60C060, 0x50A850, 0xFFFFFF, 0x00B0FF}, {0x70D070, 0x60B860, 0xFFFFFF, 0x50A050}},
    // sbtRed
    {{0xF06060, 0xD85050, 0xFFFFFF, 0xC04040}, {0xFF7070, 0xE86060, 0xFFFFFF, 0xD05050},
     {0xC04848, 0xA83838, 0xFFFFFF, 0xA02828}, {0xF0B0B0, 0xE0A0A0, 0xFFE0E0, 0xD09090},
     {0xF06060, 0xD85050, 0xFFFFFF, 0x00B0FF}, {0xFF7070, 0xE86060, 0xFFFFFF, 0xD05050}},
    // sbtPurple
    {{0x9060D0, 0x8050B8, 0xFFFFFF, 0x7040A0}, {0xA070E0, 0x9060C8, 0xFFFFFF, 0x8050B0},
     {0x7848A0, 0x683890, 0xFFFFFF, 0x582880}, {0xC0A0E0, 0xB090D0, 0xF0E0F0, 0xA080C0},
     {0x9060D0, 0x8050B8, 0xFFFFFF, 0x00B0FF}, {0xA070E0, 0x9060C8, 0xFFFFFF, 0x8050B0}},
    // sbtOrange
    {{0xFFB840, 0xF0A030, 0xFFFFFF, 0xD88820}, {0xFFC850, 0xFFB040, 0xFFFFFF, 0xE89830},
     {0xE09820, 0xC88010, 0xFFFFFF, 0xB06800}, {0xFFD890, 0xFFC880, 0xFFF0E0, 0xF0B870},
     {0xFFB840, 0xF0A030, 0xFFFFFF, 0x00B0FF}, {0xFFC850, 0xFFB040, 0xFFFFFF, 0xE89830}},
    // sbtTeal
    {{0x00A0C0, 0x0088A8, 0xFFFFFF, 0x007090}, {0x10B0D0, 0x1098B8, 0xFFFFFF, 0x0080A0},
     {0x008098, 0x007080, 0xFFFFFF, 0x006068}, {0x80D0E0, 0x70C0D0, 0xE0F0F0, 0x60B0C0},
     {0x00A0C0, 0x0088A8, 0xFFFFFF, 0x00B0FF}, {0x10B0D0, 0x1098B8, 0xFFFFFF, 0x0080A0}},
    // sbtFlat
    {{0xFFFFFF, 0xFFFFFF, 0x555555, 0xFFFFFF}, {0xF0F0F0, 0xF0F0F0, 0x333333, 0xE0E0E0},
     {0xE0E0E0, 0xE0E0E0, 0x222222, 0xD0D0D0}, {0xFFFFFF, 0xFFFFFF, 0xB0B0B0, 0xFFFFFF},
     {0xFFFFFF, 0xFFFFFF, 0x555555, 0x008CFF}, {0xD0E8FF, 0xD0E8FF, 0x333333, 0x008CFF}},
    // sbtGlass
    {{0xF8F8F8, 0xF0F0F0, 0x333333, 0xE8E8E8}, {0xFFFFFF, 0xF8F8F8, 0x222222, 0xE0E0E0},
     {0xE8E8E8, 0xE0E0E0, 0x111111, 0xD8D8D8}, {0xF4F4F4, 0xEEEEEE, 0xB0B0B0, 0xE8E8E8},
     {0xF8F8F8, 0xF0F0F0, 0x333333, 0x008CFF}, {0xFFFFFF, 0xF8F8F8, 0x222222, 0xE0E0E0}},
};

// Blends red, green and blue separately. AT 0 gives AFrom and 1 gives ATo; Tick() keeps it within
// that range.
TColor Interpolate(TColor AFrom, TColor ATo, float AT)
{
    const QColor from = ColorToQColor(AFrom), to = ColorToQColor(ATo);
    // Rounds to the nearest step instead of cutting off. Going from 0x33 (51) to 0x4D (77) at 0.5
    // gives 51 + 26 * 0.5 = 64.
    auto channel = [AT](int a, int b) { return int(std::lround(a + (b - a) * AT)); };
    return Widgets::RGB(channel(from.red(), to.red()), channel(from.green(), to.green()),
                        channel(from.blue(), to.blue()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void TButtonStateColors::SetColors(TColor AStart, TColor AEnd, TColor ABorder, TColor AText, TColor AIcon)
{
    // The braces fill TValues by position, so this order must match the member order in the
    // struct: start, end, border, text, icon.
    const TValues values{AStart, AEnd, ABorder, AText, AIcon};
    // Equal colours raise no change, so setting the same values again neither repaints nor turns
    // the theme into sbtCustom.
    if (values == F)
        return;
    // All five are replaced before Changed() runs, so a listener never sees a half-written set.
    F = values;
    Changed();
}

KVT_ASSIGN_VALUES(TButtonStateColors)
KVT_ASSIGN_VALUES(TBadgeSettings)
KVT_ASSIGN_VALUES(TIconSettings)
KVT_ASSIGN_VALUES(TButtonAnimationSettings)

QString TBadgeSettings::DisplayText() const
{
    // A set text wins over the number, even when Value is 0.
    if (!F.Text.isEmpty())
        return F.Text;
    // Two digits are the longest number shown: 99 gives "99" and 100 gives "99+".
    if (F.Value >= 100)
        return QStringLiteral("99+");
    // An empty result makes PaintBadge() draw nothing, so a counter that falls to 0 hides its
    // badge even while Visible is true.
    if (F.Value <= 0)
        return QString();
    return QString::number(F.Value);
}

void TIconSettings::SetImageList(Widgets::TImageList *AValue)
{
    // Compares the list pointer, not its contents: putting the same list in again raises no
    // change.
    if (F.ImageList == AValue)
        return;
    F.ImageList = AValue;
    Changed();
}

// ---------------------------------------------------------------------------------------------
// TkvtSpeedButton

TkvtSpeedButton::TkvtSpeedButton(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner), FAnimationTimer(Widgets::CreateTimer())
{
    // Keeps clicks and the Tab key from moving the keyboard focus to the button.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    resize(160, 40);
    // Only the six state sets are hooked to ColorsChanged(). The three sets used for a transition
    // have no handler here, so writing them on every tick leaves the theme name alone.
    for (TButtonStateColors *colors :
         {&FNormalColors, &FHoverColors, &FPressedColors, &FDisabledColors, &FFocusedColors, &FCheckedColors})
        colors->OnChange = [this](TkvtSettings *) { ColorsChanged(); };
    // Badge, icon and font changes only need a repaint; unlike colours, they do not affect the
    // theme.
    FBadge.OnChange = [this](TkvtSettings *) { update(); };
    FIcon.OnChange = [this](TkvtSettings *) { update(); };
    FFont.OnChange = [this] { update(); };
    // Called directly because FTheme already starts as sbtLight, and SetTheme() would return early
    // without filling the colour sets.
    ApplyPresetTheme(TSpeedButtonTheme::sbtLight);
}

// The timer callback holds a plain this pointer, so the timer is stopped before the members go
// away.
TkvtSpeedButton::~TkvtSpeedButton() { FAnimationTimer->Stop(); }

void TkvtSpeedButton::SetCaption(const QString &AValue)
{
    if (FCaption == AValue)
        return;
    FCaption = AValue;
    update();
}

void TkvtSpeedButton::SetButtonStyle(TButtonStyle AValue)
{
    FButtonStyle = AValue;
    update();
}

void TkvtSpeedButton::SetButtonMode(TButtonMode AValue)
{
    // Leaving toggle mode drops the check, so a later return to bmToggle starts unchecked.
    FButtonMode = AValue;
    if (AValue == TButtonMode::bmNormal)
        FChecked = false;
    update();
}

void TkvtSpeedButton::SetTheme(TSpeedButtonTheme AValue)
{
    if (FTheme == AValue)
        return;
    FTheme = AValue;
    // While the component is loading, only the theme value is stored and the colour sets stay as
    // they are.
    if (!IsLoading())
        ApplyPresetTheme(AValue);
}

void TkvtSpeedButton::SetBorderWidth(float AValue)
{
    FBorderWidth = AValue;
    update();
}

void TkvtSpeedButton::SetBorderRadius(int AValue)
{
    // A negative radius becomes 0, which gives square corners. The upper limit depends on the
    // button's size and is applied in paintEvent().
    FBorderRadius = qMax(0, AValue);
    update();
}

void TkvtSpeedButton::SetGradientDirection(TGradientDirection AValue)
{
    FGradientDirection = AValue;
    update();
}

void TkvtSpeedButton::SetFlat(bool AValue)
{
    FFlat = AValue;
    update();
}

void TkvtSpeedButton::SetTransparent(bool AValue)
{
    FTransparent = AValue;
    update();
}

void TkvtSpeedButton::SetCheckMarkSize(int AValue)
{
    // The limits are in unscaled units; paintEvent() applies the scale factor. A value of 50 is
    // stored as 32, and 3 as 8.
    FCheckMarkSize = qBound(8, AValue, 32);
    update();
}

void TkvtSpeedButton::SetCheckMarkWidth(int AValue)
{
    FCheckMarkWidth = qBound(1, AValue, 5);
    update();
}

void TkvtSpeedButton::SetCheckMarkMargin(int AValue)
{
    FCheckMarkMargin = qBound(0, AValue, 20);
    update();
}

void TkvtSpeedButton::SetUseGlobalSettings(bool AValue)
{
    if (FUseGlobalSettings == AValue)
        return;
    FUseGlobalSettings = AValue;
    // Turning the option on takes the manager's choices at once, or in DoLoaded() when still
    // loading. Turning it off keeps the ripple and drawing values last taken.
    if (AValue && !IsLoading())
        RefreshColors();
}

// Does not look at the mode. Outside bmToggle the flag has no visible effect, because State() and
// the check mark both test the mode as well. OnClick is not raised.
void TkvtSpeedButton::SetChecked(bool AValue)
{
    FChecked = AValue;
    update();
}

void TkvtSpeedButton::SetDown(bool AValue)
{
    FDown = AValue;
    // Group index 0 or below means no group, and then the button goes up and down independently of
    // its siblings.
    if (FGroupIndex > 0)
        ReleaseGroup();
    update();
}

void TkvtSpeedButton::SetGroupIndex(int AValue)
{
    FGroupIndex = AValue;
    // Joining a group raises the members already in it, whether or not this button is down itself.
    if (AValue > 0)
        ReleaseGroup();
}

void TkvtSpeedButton::SetRippleEnabled(bool AValue)
{
    FRippleEnabled = AValue;
    // Switching off also ends a ripple in progress. The timer is left to Tick(), which stops it on
    // its next run if no transition needs it.
    if (!AValue) {
        FRippleActive = false;
        FRippleAlpha = 0;
    }
    update();
}

void TkvtSpeedButton::SetRippleColor(TColor AValue)
{
    FRippleColor = AValue;
    update();
}

void TkvtSpeedButton::SetRippleOpacity(quint8 AValue)
{
    FRippleOpacity = AValue;
    update();
}

void TkvtSpeedButton::SetUseD2D(bool AValue)
{
    FUseD2D = AValue;
    update();
}

// The first match wins, so the order of the tests is the priority. A checked toggle button shows
// its checked colours even while hovered or pressed, and a disabled one shows its disabled colours
// whatever the other flags say.
TSpeedButtonState TkvtSpeedButton::State() const
{
    if (!isEnabled())
        return TSpeedButtonState::Disabled;
    if (FButtonMode == TButtonMode::bmToggle && FChecked)
        return TSpeedButtonState::Checked;
    if (FIsPressed || FDown)
        return TSpeedButtonState::Pressed;
    if (FIsHovered)
        return TSpeedButtonState::Hover;
    if (hasFocus())
        return TSpeedButtonState::Focused;
    return TSpeedButtonState::Normal;
}

TButtonStateColors &TkvtSpeedButton::StateColors(TSpeedButtonState AState)
{
    switch (AState) {
    case TSpeedButtonState::Disabled: return FDisabledColors;
    case TSpeedButtonState::Checked: return FCheckedColors;
    case TSpeedButtonState::Pressed: return FPressedColors;
    case TSpeedButtonState::Hover: return FHoverColors;
    case TSpeedButtonState::Focused: return FFocusedColors;
    case TSpeedButtonState::Normal: break;
    }
    return FNormalColors;
}

const TButtonStateColors &TkvtSpeedButton::DisplayColors() const
{
    // Progress below 1 means a fade is running, and its blended colours are shown. At exactly 1
    // the live set of the current state is returned, so edits to that set show up on the next
    // paint.
    if (FAnimationProgress < 1)
        return FAnimationCurrentColors;
    // StateColors() is not const because it hands out a set that can be edited; the cast reuses
    // its switch, and the result is given out as const again.
    return const_cast<TkvtSpeedButton *>(this)->StateColors(State());
}

void TkvtSpeedButton::ColorsChanged()
{
    // A colour edited from outside no longer matches a preset, so the theme becomes sbtCustom.
    // ApplyPresetTheme() raises the flag while it writes, or its own first change would rename the
    // theme.
    if (!FApplyingTheme)
        FTheme = TSpeedButtonTheme::sbtCustom;
    update();
}

void TkvtSpeedButton::ApplyPresetTheme(TSpeedButtonTheme ATheme)
{
    FTheme = ATheme;
    // sbtCustom keeps the present colours and only changes the theme name; it would also index
    // past the end of the table.
    if (ATheme != TSpeedButtonTheme::sbtCustom) {
        FApplyingTheme = true;
        const TPreset &preset = kPresets[int(ATheme)];
        // Must follow the column order of TPreset: normal, hover, pressed, disabled, focused,
        // checked.
        TButtonStateColors *sets[] = {&FNormalColors,   &FHoverColors,   &FPressedColors,
                                      &FDisabledColors, &FFocusedColors, &FCheckedColors};
        for (int i = 0; i < 6; ++i) {
            const TPresetCell &cell = preset[i];
            // The cell's text colour is passed twice, for the text and for the icon.
            sets[i]->SetColors(RGBColor(cell.Start), RGBColor(cell.End), RGBColor(cell.Border), RGBColor(cell.Text),
                               RGBColor(cell.Text));
        }
        FApplyingTheme = false;
    }
    update();
}

void TkvtSpeedButton::RefreshColors()
{
    if (FUseGlobalSettings) {
        const TkvtManager &manager = TkvtManager::Default();
        // Goes through the setter so that a running ripple ends when the manager has ripples
        // switched off.
        SetRippleEnabled(manager.IsRippleEnabled());
        FUseD2D = manager.ShouldUseD2D();
    }
    update();
}

void TkvtSpeedButton::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // Applies only to calls made through this method; a plain setGeometry() or resize() can still
    // give a circle unequal sides, and it is then painted as an ellipse.
    if (FButtonStyle == TButtonStyle::bsCircle)
        AHeight = AWidth;
    setGeometry(ALeft, ATop, AWidth, AHeight);
}

void TkvtSpeedButton::DoLoaded()
{
    // The scale factor is read here and stays at 1 until loading is done. It is set before the
    // refresh so that the following repaint uses it.
    FScaleFactor = float(Widgets::ScaleFactor());
    if (FUseGlobalSettings)
        RefreshColors();
}

void TkvtSpeedButton::Click()
{
    // The toggle and group steps are independent, so a grouped toggle button does both. Both come
    // before OnClick, so the handler reads the new Checked and Down values.
    if (FButtonMode == TButtonMode::bmToggle)
        SetChecked(!FChecked);
    // An up button goes down. A down button stays down when AllowAllUp is false, since !(true &&
    // false) is true, and comes up when it is true.
    if (FGroupIndex > 0)
        SetDown(!(FDown && FAllowAllUp));
    if (OnClick)
        OnClick(this);
}

void TkvtSpeedButton::Toggle()
{
    if (FButtonMode == TButtonMode::bmToggle)
        SetChecked(!FChecked);
}

// Raises the other buttons with the same group index. A group spans only direct children of one
// parent widget, so equal indexes under different parents do not affect each other, and a button
// with no parent has no group to release.
void TkvtSpeedButton::ReleaseGroup()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    for (TkvtSpeedButton *other : parent->findChildren<TkvtSpeedButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != this && other->FGroupIndex == FGroupIndex) {
            // Writes the field directly. Calling SetDown(false) on the sibling would make it
            // release the group in turn, which would raise this button and never end.
            other->FDown = false;
            other->update();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Transitions and ripple

void TkvtSpeedButton::ChangeState(bool &AFlag, bool AValue)
{
    // Without this, a repeated value would restart the fade from its beginning.
    if (AFlag == AValue)
        return;
    // Must come before the flag changes, because DisplayColors() depends on State(). During a fade
    // it returns the blended colours, so a button left halfway through its hover fade turns back
    // from the colour on screen without a jump.
    FAnimationStartColors.Assign(DisplayColors());
    AFlag = AValue;
    if (!FAnimation.Enabled()) {
        // Also ends a fade that was running when animation was switched off, so DisplayColors()
        // goes straight to the state's own set.
        FAnimationProgress = 1;
        update();
        return;
    }
    // Read after the flag has changed, so State() already names the target state. The colours are
    // taken once here; later edits to that set show only when the fade has ended.
    FAnimationEndColors.Assign(StateColors(State()));
    // Until the first tick, a repaint shows progress 0 and needs the starting colours here instead
    // of those left by the previous fade.
    FAnimationCurrentColors.Assign(FAnimationStartColors);
    FAnimationProgress = 0;
    StartTimer();
}

void TkvtSpeedButton::StartTimer()
{
    // The fade and the ripple share one timer. If one of them already runs it, the other joins in
    // without restarting the interval.
    if (!FAnimationTimer->IsActive())
        FAnimationTimer->Start(kTickMs, [this] { Tick(); });
}

void TkvtSpeedButton::Tick()
{
    bool transition = false;
    if (FAnimationProgress < 1) {
        // The step is the tick length over the duration: 16 / 150 is about 0.107, so a default
        // fade takes ten ticks. The cap makes the last one land on exactly 1, which
        // DisplayColors() and the stop test rely on.
        FAnimationProgress = qMin(FAnimationProgress + float(kTickMs) / float(FAnimation.Duration()), 1.0f);
        // Quadratic ease-out: fast at first, slow at the end. Progress 0.5 gives 1 - 0.5 * 0.5 =
        // 0.75 of the way.
        const float eased = 1 - (1 - FAnimationProgress) * (1 - FAnimationProgress);
        const TButtonStateColors &a = FAnimationStartColors, &b = FAnimationEndColors;
        FAnimationCurrentColors.SetColors(Interpolate(a.StartColor(), b.StartColor(), eased),
                                          Interpolate(a.EndColor(), b.EndColor(), eased),
                                          Interpolate(a.BorderColor(), b.BorderColor(), eased),
                                          Interpolate(a.TextColor(), b.TextColor(), eased),
                                          Interpolate(a.IconColor(), b.IconColor(), eased));
        transition = FAnimationProgress < 1;
    }
    if (FRippleActive) {
        FRippleRadius += FRippleSpeed;
        FRippleAlpha -= 2;
        // Ends at whichever limit comes first. On a 160 by 40 button the largest radius is about
        // 164.9; at 12 per tick, tick 14 reaches 168 and ends the ripple while the alpha is still
        // 80 - 28 = 52. On a large button the alpha runs out first, after 40 ticks.
        if (FRippleRadius > FRippleMaxRadius || FRippleAlpha <= 0) {
            FRippleAlpha = 0;
            FRippleActive = false;
        }
    }
    update();
    // Stops only when neither effect needs another tick; the next StartTimer() call starts it
    // again.
    if (!transition && !FRippleActive)
        FAnimationTimer->Stop();
}

void TkvtSpeedButton::enterEvent(QEnterEvent *AEvent)
{
    QWidget::enterEvent(AEvent);
    // A disabled button does not become hovered, yet OnMouseEnter is still raised.
    if (isEnabled())
        ChangeState(FIsHovered, true);
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TkvtSpeedButton::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    // Cleared without testing isEnabled(), so a button disabled under the cursor does not stay
    // hovered after the cursor leaves.
    ChangeState(FIsHovered, false);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TkvtSpeedButton::mousePressEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (AEvent->button() == Qt::LeftButton) {
        // Every ordinary left press can become a click; mouseDoubleClickEvent() sets the flag
        // again after calling this method.
        FDoubleClickPress = false;
        ChangeState(FIsPressed, true);
        if (FRippleEnabled) {
            // The ripple grows from the point of the press. A new press overwrites all its values,
            // so a ripple still running starts over at radius 0.
            FRippleX = float(pos.x());
            FRippleY = float(pos.y());
            FRippleRadius = 0;
            FRippleAlpha = FRippleOpacity;
            // The diagonal is the greatest distance between two points of the button, so the
            // circle covers it from wherever it was pressed.
            FRippleMaxRadius = std::sqrt(float(width() * width() + height() * height()));
            FRippleActive = true;
            StartTimer();
        }
    }
    if (OnMouseDown)
        OnMouseDown(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
}

// Qt sends this event in place of the second press. OnDblClick is raised first, then the normal
// press handling runs, so the pressed colours, the ripple and OnMouseDown also happen for the
// second press.
void TkvtSpeedButton::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    mousePressEvent(AEvent);
    // The second press of a double click is no click of its own.
    FDoubleClickPress = AEvent->button() == Qt::LeftButton;
}

void TkvtSpeedButton::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (AEvent->button() == Qt::LeftButton && FIsPressed) {
        // Letting go outside the button cancels the click. The flag is read before it is cleared
        // on the next line.
        const bool click = !FDoubleClickPress && rect().contains(pos);
        FDoubleClickPress = false;
        // OnClick may destroy this button. The guarded pointer then becomes null, and the method
        // returns before touching any member.
        const QPointer<TkvtSpeedButton> self(this);
        if (click)
            Click();
        if (!self)
            return;
        // Comes after Click(), so the handler still sees IsPressed() as true, and the target
        // colours of the fade take in the Checked and Down values that the click has just changed.
        ChangeState(FIsPressed, false);
    }
    if (OnMouseUp)
        OnMouseUp(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
}

void TkvtSpeedButton::mouseMoveEvent(QMouseEvent *AEvent)
{
    if (OnMouseMove) {
        const QPoint pos = AEvent->position().toPoint();
        OnMouseMove(this, AEvent->modifiers(), pos.x(), pos.y());
    }
}

void TkvtSpeedButton::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    // The enabled flag belongs to Qt and does not pass through ChangeState(), so this change only
    // asks for a repaint and starts no fade.
    if (AEvent->type() == QEvent::EnabledChange)
        update();
}

// ---------------------------------------------------------------------------------------------
// Painting

bool TkvtSpeedButton::DrawsRippleWithD2D() const
{
    // With global settings on, the manager is asked on each call, so a change there shows on the
    // next paint without RefreshColors(), and the button's own UseD2D value is not used.
    return FUseGlobalSettings ? TkvtManager::Default().ShouldUseD2D() : FUseD2D;
}

void TkvtSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const float s = FScaleFactor;
    const bool rounded = FButtonStyle == TButtonStyle::bsRoundedRect || FButtonStyle == TButtonStyle::bsCircle ||
                         FButtonStyle == TButtonStyle::bsPill;
    // Rounded shapes leave corners uncovered, and a transparent button may leave its whole area
    // unfilled, so the parent's colour goes in first.
    if (FTransparent || rounded)
        painter.fillRect(rect(), Widgets::ParentColor(this));

    const qreal b = FBorderWidth * s;
    // The pen is centred on the outline, so the shape is moved in by half the border to keep the
    // line within the widget. A 160 by 40 button with border 1 gets a 159 by 39 shape at (0.5,
    // 0.5).
    const QRectF shape(b / 2, b / 2, width() - b, height() - b);
    QPainterPath path;
    switch (FButtonStyle) {
    case TButtonStyle::bsRoundedRect: {
        // The corner diameter is limited to the button's sides. At scale 1 on a 160 by 40 button,
        // radius 10 gives d = 20, while radius 30 would give 60 and is cut to 40, a corner radius
        // of 20.
        const qreal d = qMin<qreal>(qMin<qreal>(2 * FBorderRadius * s, width()), height());
        path.addRoundedRect(shape, d / 2, d / 2);
        break;
    }
    case TButtonStyle::bsSquare:
    case TButtonStyle::bsRect: path.addRect(shape); break;
    case TButtonStyle::bsCircle: path.addEllipse(shape); break;
    case TButtonStyle::bsPill: {
        // Half the shorter side as the radius makes the two short ends full half circles.
        const qreal d = qMin(shape.width(), shape.height());
        path.addRoundedRect(shape, d / 2, d / 2);
        break;
    }
    }

    const TButtonStateColors &colors = DisplayColors();
    // A flat or transparent button shows no fill while idle. Being checked or focused does not
    // count as active here.
    const bool idle = !FIsHovered && !FIsPressed && !FDown;
    if (!((FTransparent || FFlat) && idle)) {
        if (colors.StartColor() == colors.EndColor()) {
            painter.fillPath(path, ColorToQColor(colors.StartColor()));
        } else {
            const QRectF r = path.boundingRect().adjusted(0, 0, 1, 1);
            QLinearGradient gradient;
            switch (FGradientDirection) {
            case TGradientDirection::gdHorizontal: gradient = QLinearGradient(r.topLeft(), r.topRight()); break;
            case TGradientDirection::gdVertical: gradient = QLinearGradient(r.topLeft(), r.bottomLeft()); break;
            case TGradientDirection::gdDiagonalDown: gradient = QLinearGradient(r.topLeft(), r.bottomRight()); break;
            case TGradientDirection::gdDiagonalUp: gradient = QLinearGradient(r.topRight(), r.bottomLeft()); break;
            }
            gradient.setColorAt(0, ColorToQColor(colors.StartColor()));
            gradient.setColorAt(1, ColorToQColor(colors.EndColor()));
            painter.fillPath(path, gradient);
        }
    }
    // Flat hides the border while idle, but Transparent alone keeps it. The test for 0 is needed
    // because Qt draws a pen of width 0 as a one-pixel line.
    if (b > 0 && !(FFlat && idle)) {
        painter.setPen(QPen(ColorToQColor(colors.BorderColor()), b));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    // Both modes paint the same circle with QPainter and differ in order. Without D2D it lies
    // under the check mark, icon, caption and badge and is clipped to the shape; with D2D it is
    // painted last, over them, without that clip.
    const bool d2dRipple = DrawsRippleWithD2D();
    const QColor ripple = ColorToQColor(FRippleColor, int(std::lround(qBound(0.0f, FRippleAlpha, 255.0f))));
    const QRectF rippleCircle(FRippleX - FRippleRadius, FRippleY - FRippleRadius, 2 * FRippleRadius, 2 * FRippleRadius);
    if (FRippleActive && !d2dRipple) {
        painter.save();
        painter.setClipPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ripple);
        painter.drawEllipse(rippleCircle);
        painter.restore();
    }

    // The rectangle still free for content. The check mark and then the icon each take their part
    // from it, and the caption is centred in what remains, so these steps must keep their order.
    QRectF content = shape.adjusted(Widgets::ScaleInt(4, s), 0, -Widgets::ScaleInt(4, s), 0);
    if (FButtonMode == TButtonMode::bmToggle && FChecked) {
        // Half the mark's size, the unit for its three points. At scale 1 with size 16 and margin
        // 8, e is 8; content starting at 4.5 puts x at 20.5, so the mark runs from 16.5 to 24.5
        // and the content then starts at 28.5.
        const qreal e = Widgets::ScaleInt(FCheckMarkSize, s) / 2.0;
        const qreal x = content.left() + Widgets::ScaleInt(FCheckMarkMargin, s) + e;
        const qreal y = content.center().y();
        painter.setPen(QPen(ColorToQColor(colors.TextColor()), FCheckMarkWidth * s, Qt::SolidLine, Qt::RoundCap));
        const QPointF mark[] = {{x - 0.5 * e, y}, {x - 0.1 * e, y + 0.4 * e}, {x + 0.5 * e, y - 0.4 * e}};
        painter.drawPolyline(mark, 3);
        content.setLeft(content.left() + Widgets::ScaleInt(FCheckMarkMargin + FCheckMarkSize, s));
    }
    PaintIcon(painter, content);
    if (!FCaption.isEmpty()) {
        // The sign of the font height is ignored, and a height of 0 falls back to 12 scaled units.
        int pixels = qAbs(FFont.Height());
        if (pixels == 0)
            pixels = Widgets::ScaleInt(12, s);
        const QFont font = Widgets::MakeFont(FFont.Name(), pixels, FFont.Style());
        painter.setPen(ColorToQColor(colors.TextColor()));
        const Widgets::TTextFormat format{Qt::AlignCenter, true, Widgets::TTextTrimming::EllipsisChar};
        // The caption is moved down by 8 percent of its pixel size, about 1 pixel at size 12.
        Widgets::DrawText(painter, content.translated(0, pixels * 0.08), FCaption, font, format);
    }
    PaintBadge(painter, shape);
    if (FRippleActive && d2dRipple) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ripple);
        painter.drawEllipse(rippleCircle);
    }
}

// Draws the icon and cuts the space it used out of AContent for the caption. When nothing is
// drawn, AContent stays unchanged and the caption has the full area.
void TkvtSpeedButton::PaintIcon(QPainter &APainter, QRectF &AContent)
{
    Widgets::TImageList *list = FIcon.ImageList();
    if (!list)
        return;
    int index = FIcon.ImageIndex();
    // A special image is used only when its index is 0 or more; otherwise ImageIndex stays in
    // force. The tests follow the priority disabled, pressed, hovered.
    if (!isEnabled() && FIcon.DisabledImageIndex() >= 0)
        index = FIcon.DisabledImageIndex();
    else if (FIsPressed && FIcon.PressedImageIndex() >= 0)
        index = FIcon.PressedImageIndex();
    else if (FIsHovered && FIcon.HotImageIndex() >= 0)
        index = FIcon.HotImageIndex();
    // Covers both the unset index -1 and an index past the end of the list. A special index that
    // is too large draws nothing and does not fall back to ImageIndex.
    if (index < 0 || index >= list->Count())
        return;
    QImage image = list->Image(index).toImage().convertToFormat(QImage::Format_ARGB32);
    // Asks the list's own image, because the converted copy always has an alpha channel. The
    // conversion to 32 bits is also what allows each line to be read as QRgb values below.
    if (!list->Image(index).hasAlphaChannel()) {
        // Without alpha black shows as transparent, every other colour as opaque.
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = (line[x] & 0xFFFFFF) == 0 ? 0 : (line[x] | 0xFF000000u);
        }
    }
    // Only the spacing is scaled; the image is drawn at its own pixel size.
    const qreal sp = Widgets::ScaleInt(FIcon.Spacing(), FScaleFactor);
    const qreal iw = image.width(), ih = image.height();
    const qreal X = AContent.left(), Y = AContent.top(), W = AContent.width(), H = AContent.height();
    QPointF at;
    switch (FIcon.Position()) {
    case TIconPosition::ipLeft:
        at = {X + sp, Y + (H - ih) / 2};
        // Left and right icons take a gap on both sides: a 16-pixel icon with spacing 4 uses 24
        // pixels. Top and bottom icons take a single gap, on the outer side.
        AContent.setLeft(X + iw + 2 * sp);
        break;
    case TIconPosition::ipRight:
        at = {X + W - iw - sp, Y + (H - ih) / 2};
        AContent.setWidth(W - (iw + 2 * sp));
        break;
    case TIconPosition::ipTop:
        at = {X + (W - iw) / 2, Y + sp};
        AContent.setTop(Y + ih + sp);
        break;
    case TIconPosition::ipBottom:
        at = {X + (W - iw) / 2, Y + H - ih - sp};
        AContent.setHeight(H - (ih + sp));
        break;
    // A centred icon takes no space, so the caption is drawn over it.
    case TIconPosition::ipCenter: at = {X + (W - iw) / 2, Y + (H - ih) / 2}; break;
    }
    APainter.drawImage(at, image);
}

void TkvtSpeedButton::PaintBadge(QPainter &APainter, const QRectF &AShape)
{
    const QString text = FBadge.DisplayText();
    if (!FBadge.Visible() || text.isEmpty())
        return;
    // The circle's centre lies on the chosen corner of the shape, which is why half of d is
    // subtracted from both coordinates below.
    const qreal d = Widgets::ScaleInt(FBadge.Size(), FScaleFactor);
    const qreal X = AShape.left(), Y = AShape.top(), W = AShape.width(), H = AShape.height();
    QPointF corner;
    switch (FBadge.Position()) {
    case TBadgePosition::bpTopRight: corner = {X + W - d / 2, Y - d / 2}; break;
    case TBadgePosition::bpTopLeft: corner = {X - d / 2, Y - d / 2}; break;
    case TBadgePosition::bpBottomRight: corner = {X + W - d / 2, Y + H - d / 2}; break;
    case TBadgePosition::bpBottomLeft: corner = {X - d / 2, Y + H - d / 2}; break;
    }
    // The offsets are added as plain pixels, without the scale factor. Positive values move the
    // badge right and down at whichever corner it sits.
    const QRectF circle(corner + QPointF(FBadge.OffsetX(), FBadge.OffsetY()), QSizeF(d, d));
    APainter.setPen(QPen(ColorToQColor(FBadge.BorderColor()), 1.5 * FScaleFactor));
    APainter.setBrush(ColorToQColor(FBadge.BackColor()));
    APainter.drawEllipse(circle);
    APainter.setPen(ColorToQColor(FBadge.TextColor()));
    // The text height follows the badge: 0.45 * 18 is 8.1, so an 18-pixel badge gets an 8-pixel
    // font.
    const QFont font = Widgets::MakeFont(QStringLiteral("Segoe UI"), int(std::lround(0.45 * d)), Widgets::TFontStyle::fsBold);
    Widgets::DrawText(APainter, circle, text, font, {Qt::AlignCenter, false, Widgets::TTextTrimming::None});
}

