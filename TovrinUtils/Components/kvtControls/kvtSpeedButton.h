/*
 * Declares the button together with the setting groups it owns for state colours, badge, icon and
 * animation. Each group keeps its values in one struct and reports changes through OnChange, which
 * the button connects to a repaint or, for colours, to ColorsChanged(). Callers edit the groups
 * through the references the button returns and receive input through the On... callbacks. Hover,
 * press, down and checked flags together decide the state shown, and the animation and ripple
 * fields hold the progress of the effects that one timer drives.
 */
#pragma once

#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.ImageList.h"

#include <QPointer>
#include <QWidget>

#include <memory>

// The client's push button: a preset colour theme or free colours per state, five shapes, a
// gradient fill, an icon from an image list, a counter badge, a toggle mode with a check mark,
// grouped "down" buttons, a click ripple and animated colour changes. It never takes Qt's focus:
// clicking it leaves the focus where it is. Colour tables are written #RRGGBB. Main thread only.

// The paginator declares enumerations of the same names.
namespace kvtSpeedButton {
enum class TGradientDirection { gdHorizontal, gdVertical, gdDiagonalDown, gdDiagonalUp };
// bsSquare and bsRect are painted alike, as a plain rectangle. bsPill rounds by half the shorter
// side and ignores the border radius.
enum class TButtonStyle { bsRoundedRect, bsSquare, bsRect, bsCircle, bsPill };
} // namespace kvtSpeedButton

// The values index the preset table in the .cpp file, so a new theme needs a row at the same
// position, and sbtCustom has to stay last because it has none.
enum class TSpeedButtonTheme {
    sbtLight, sbtDark, sbtBlue, sbtGreen, sbtRed, sbtPurple, sbtOrange, sbtTeal, sbtFlat, sbtGlass, sbtCustom
};
// Only bmToggle makes use of Checked; switching to bmNormal clears it.
enum class TButtonMode { bmNormal, bmToggle };
// The sides take space away from the caption, while ipCenter shares it.
enum class TIconPosition { ipLeft, ipRight, ipTop, ipBottom, ipCenter };
// Names the corner of the button's shape on which the badge is centred before its offsets are
// added.
enum class TBadgePosition { bpTopRight, bpTopLeft, bpBottomRight, bpBottomLeft };
// The state whose colours a button shows, in the order they are decided.
enum class TSpeedButtonState { Disabled, Checked, Pressed, Hover, Focused, Normal };

// The colours of one state.
class TButtonStateColors final : public TkvtSettings {
    // Kept in one struct so that a whole set can be compared and replaced in one step. SetColors()
    // fills it by position, so the member order matters.
    struct TValues {
        TColor StartColor = Widgets::RGBColor(0xFFFFFF);
        TColor EndColor = Widgets::RGBColor(0xF0F0F0);
        TColor BorderColor = Widgets::RGBColor(0xC0C0C0);
        TColor TextColor = Widgets::RGBColor(0x000000);
        TColor IconColor = Widgets::RGBColor(0x000000);
        bool operator==(const TValues &) const = default;
    } F;

public:
    KVT_SETTING(TColor, StartColor)
    KVT_SETTING(TColor, EndColor)
    KVT_SETTING(TColor, BorderColor)
    KVT_SETTING(TColor, TextColor)
    KVT_SETTING(TColor, IconColor)
    // All five, with one OnChange.
    void SetColors(TColor AStart, TColor AEnd, TColor ABorder, TColor AText, TColor AIcon);
    // Compares the five colours only; the change handler plays no part.
    bool SameColors(const TButtonStateColors &AOther) const { return F == AOther.F; }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TButtonStateColors"; }
};

class TBadgeSettings final : public TkvtSettings {
    // The badge is drawn only when Visible is true and DisplayText() is not empty, so both
    // conditions are needed.
    struct TValues {
        bool Visible = false;
        QString Text;
        int Value = 0;
        TColor BackColor = Widgets::RGBColor(0xFF0000);
        TColor TextColor = Widgets::RGBColor(0xFFFFFF);
        TColor BorderColor = Widgets::RGBColor(0xFFFFFF);
        TBadgePosition Position = TBadgePosition::bpTopRight;
        int Size = 18;
        int OffsetX = 0;
        int OffsetY = 0;
    } F;

public:
    KVT_SETTING(bool, Visible)
    KVT_SETTING(QString, Text)
    int Value() const { return F.Value; }
    // Negative counts are stored as 0, which shows no badge unless Text is set.
    void SetValue(int AValue) { TkvtSettings::Store(F.Value, qMax(0, AValue)); }
    KVT_SETTING(TColor, BackColor)
    KVT_SETTING(TColor, TextColor)
    KVT_SETTING(TColor, BorderColor)
    KVT_SETTING(TBadgePosition, Position)
    int Size() const { return F.Size; }
    // Limits in unscaled units: 40 is stored as 32 and 5 as 12.
    void SetSize(int AValue) { TkvtSettings::Store(F.Size, qBound(12, AValue, 32)); }
    KVT_SETTING(int, OffsetX)
    KVT_SETTING(int, OffsetY)
    // Text when set; else "99+" from 100, nothing up to 0, the value otherwise. Empty: no badge.
    QString DisplayText() const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TBadgeSettings"; }
};

class TIconSettings final : public TkvtSettings {
    struct TValues {
        QPointer<Widgets::TImageList> ImageList; // forgotten when the list is destroyed
        // Negative means no image. The three indexes below are alternatives for one state each,
        // and while they are negative this one is used.
        int ImageIndex = -1;
        int DisabledImageIndex = -1;
        int HotImageIndex = -1;
        int PressedImageIndex = -1;
        TIconPosition Position = TIconPosition::ipLeft;
        int Spacing = 4;
    } F;

public:
    Widgets::TImageList *ImageList() const { return F.ImageList; }
    // Written by hand because the field is a guarded pointer while callers pass and receive a
    // plain one.
    void SetImageList(Widgets::TImageList *AValue);
    KVT_SETTING(int, ImageIndex)
    KVT_SETTING(int, DisabledImageIndex)
    KVT_SETTING(int, HotImageIndex)
    KVT_SETTING(int, PressedImageIndex)
    KVT_SETTING(TIconPosition, Position)
    int Spacing() const { return F.Spacing; }
    // Stored unscaled and never negative, so the gap cannot pull the caption over the icon.
    void SetSpacing(int AValue) { Store(F.Spacing, qMax(0, AValue)); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TIconSettings"; }
};

// Read at the next colour change; changing it does nothing by itself.
class TButtonAnimationSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = true;
        // In milliseconds, like the tick length it is divided into.
        int Duration = 150;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    int Duration() const { return F.Duration; }
    // The lower limit also keeps the division in Tick() away from 0. A duration of 50 takes 4
    // ticks of 16 ms, and one of 1000 takes 63.
    void SetDuration(int AValue) { Store(F.Duration, qBound(50, AValue, 1000)); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TButtonAnimationSettings"; }
};

class TkvtSpeedButton : public QWidget, public Widgets::TComponent {
    Q_OBJECT

public:
    using TGradientDirection = kvtSpeedButton::TGradientDirection;
    using TButtonStyle = kvtSpeedButton::TButtonStyle;
    // Milliseconds between timer ticks. It is both the timer's interval and the step by which a
    // fade advances, so fades keep their duration if it changes; the ripple moves a fixed amount
    // per tick and would change speed.
    static constexpr int kTickMs = 16;

    explicit TkvtSpeedButton(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtSpeedButton() override;

    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    // Returned for editing in place; changes repaint the button through the font's OnChange.
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }

    TButtonStyle ButtonStyle() const { return FButtonStyle; }
    void SetButtonStyle(TButtonStyle AValue);
    TButtonMode ButtonMode() const { return FButtonMode; }
    void SetButtonMode(TButtonMode AValue);
    TSpeedButtonTheme Theme() const { return FTheme; }
    void SetTheme(TSpeedButtonTheme AValue);
    float BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(float AValue);
    int BorderRadius() const { return FBorderRadius; }
    void SetBorderRadius(int AValue);
    TGradientDirection GradientDirection() const { return FGradientDirection; }
    void SetGradientDirection(TGradientDirection AValue);
    bool Flat() const { return FFlat; }
    void SetFlat(bool AValue);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool AValue);
    int CheckMarkSize() const { return FCheckMarkSize; }
    void SetCheckMarkSize(int AValue);
    int CheckMarkWidth() const { return FCheckMarkWidth; }
    void SetCheckMarkWidth(int AValue);
    int CheckMarkMargin() const { return FCheckMarkMargin; }
    void SetCheckMarkMargin(int AValue);
    bool UseGlobalSettings() const { return FUseGlobalSettings; }
    void SetUseGlobalSettings(bool AValue);
    bool Checked() const { return FChecked; }
    void SetChecked(bool AValue);
    bool Down() const { return FDown; }
    void SetDown(bool AValue);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int AValue);
    bool AllowAllUp() const { return FAllowAllUp; }
    // Takes effect at the next click; a group already standing is left as it is.
    void SetAllowAllUp(bool AValue) { FAllowAllUp = AValue; }

    // These references give direct access to the stored sets. Changing a colour through one of
    // them turns the theme into sbtCustom.
    TButtonStateColors &NormalColors() { return FNormalColors; }
    TButtonStateColors &HoverColors() { return FHoverColors; }
    TButtonStateColors &PressedColors() { return FPressedColors; }
    TButtonStateColors &DisabledColors() { return FDisabledColors; }
    TButtonStateColors &FocusedColors() { return FFocusedColors; }
    TButtonStateColors &CheckedColors() { return FCheckedColors; }
    TBadgeSettings &Badge() { return FBadge; }
    TIconSettings &Icon() { return FIcon; }
    // Has no change handler attached by the button, so a running fade takes up a new duration on
    // its next tick, while Enabled is read at the next state change.
    TButtonAnimationSettings &Animation() { return FAnimation; }

    bool RippleEnabled() const { return FRippleEnabled; }
    void SetRippleEnabled(bool AValue);
    TColor RippleColor() const { return FRippleColor; }
    void SetRippleColor(TColor AValue);
    quint8 RippleOpacity() const { return FRippleOpacity; }
    void SetRippleOpacity(quint8 AValue);
    float RippleSpeed() const { return FRippleSpeed; }
    // Not limited and read on every tick. With 0 the circle does not grow, but the ripple still
    // ends because its alpha falls on each tick.
    void SetRippleSpeed(float AValue) { FRippleSpeed = AValue; }
    bool UseD2D() const { return FUseD2D; }
    void SetUseD2D(bool AValue);
    // Kept; it changes nothing on screen.
    float RippleBlurAmount() const { return FRippleBlurAmount; }
    void SetRippleBlurAmount(float AValue) { FRippleBlurAmount = qBound(0.0f, AValue, 10.0f); }

    // Callbacks may be left empty; each is tested before it is called. OnClick comes from a left
    // click or from calling Click().
    Widgets::TNotifyEvent OnClick;
    Widgets::TNotifyEvent OnDblClick;
    Widgets::TMouseEvent OnMouseDown;
    Widgets::TMouseMoveEvent OnMouseMove;
    Widgets::TMouseEvent OnMouseUp;
    // Raised for a disabled button as well, after the hover state has been dealt with.
    Widgets::TNotifyEvent OnMouseEnter;
    Widgets::TNotifyEvent OnMouseLeave;

    // Reports the stored flag, not the state shown: a checked toggle button under the cursor is
    // hovered while State() returns Checked.
    bool IsHovered() const { return FIsHovered; }
    bool IsPressed() const { return FIsPressed; }
    float ScaleFactor() const { return FScaleFactor; }
    TSpeedButtonState State() const;
    // The colours painted now: the state's, or those of a running transition.
    const TButtonStateColors &DisplayColors() const;
    // Linear progress from 0 to 1, before easing; 1 means that no transition is running.
    float AnimationProgress() const { return FAnimationProgress; }
    bool IsRippleActive() const { return FRippleActive; }
    float RippleRadius() const { return FRippleRadius; }
    float RippleAlpha() const { return FRippleAlpha; }

    // Toggle mode flips Checked; a grouped button goes down (up again on a second click only
    // with AllowAllUp) and releases the others; then OnClick.
    void Click();
    // Toggle mode flips Checked without OnClick.
    void Toggle();
    // Overwrites all six colour sets, except with sbtCustom, which keeps them. Unlike SetTheme(),
    // it works even when the theme is already the current one, so it can restore a preset.
    void ApplyPresetTheme(TSpeedButtonTheme ATheme);
    // With UseGlobalSettings takes the ripple and drawing choices of the default manager.
    void RefreshColors();
    // A circle's height follows its width.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

protected:
    void DoLoaded() override;
    void paintEvent(QPaintEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

private:
    // Returns the stored set itself, so it can be edited; Normal is the fallback.
    TButtonStateColors &StateColors(TSpeedButtonState AState);
    void ColorsChanged();
    void ReleaseGroup();
    // Runs a state change: remembers what is shown, changes, and starts a transition.
    void ChangeState(bool &AFlag, bool AValue);
    void Tick();
    void StartTimer();
    bool DrawsRippleWithD2D() const;
    // Reduces AContent by the space the icon takes, so it has to run before the caption is drawn.
    void PaintIcon(QPainter &APainter, QRectF &AContent);
    void PaintBadge(QPainter &APainter, const QRectF &AShape);

    QString FCaption;
    Widgets::TFont FFont;
    // This flag and FIsPressed are changed through ChangeState(), which fades the colours. FDown
    // and FChecked are written directly and only cause a repaint.
    bool FIsHovered = false;
    bool FIsPressed = false;
    bool FDown = false;
    // Only values above 0 form a group, made up of the buttons under the same parent with the same
    // index.
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
    // True only while ApplyPresetTheme() writes the colours, so that ColorsChanged() does not take
    // them for a user's edit.
    bool FApplyingTheme = false;
    TButtonMode FButtonMode = TButtonMode::bmNormal;
    bool FChecked = false;
    TButtonStyle FButtonStyle = TButtonStyle::bsRoundedRect;
    TSpeedButtonTheme FTheme = TSpeedButtonTheme::sbtLight;
    // This width, the radius and the check mark sizes are stored unscaled and multiplied by
    // FScaleFactor when painting.
    float FBorderWidth = 1.0f;
    int FBorderRadius = 10;
    TGradientDirection FGradientDirection = TGradientDirection::gdVertical;
    bool FFlat = false;
    bool FTransparent = false;
    TButtonStateColors FNormalColors, FHoverColors, FPressedColors, FDisabledColors, FFocusedColors, FCheckedColors;
    TBadgeSettings FBadge;
    TIconSettings FIcon;
    TButtonAnimationSettings FAnimation;
    int FCheckMarkSize = 16;
    int FCheckMarkWidth = 2;
    int FCheckMarkMargin = 8;
    // While true, the manager decides about the ripple when settings are refreshed and about the
    // drawing mode at each paint.
    bool FUseGlobalSettings = true;
    std::unique_ptr<Threading::ITimer> FAnimationTimer;
    // Starts at 1, so a new button shows the colours of its state and not the still unused
    // transition sets.
    float FAnimationProgress = 1.0f;
    // The colours shown when the change began, those of the target state, and the blend painted at
    // the moment.
    TButtonStateColors FAnimationStartColors, FAnimationEndColors, FAnimationCurrentColors;
    float FScaleFactor = 1.0f;
    bool FRippleEnabled = true;
    TColor FRippleColor = Widgets::RGBColor(0xFFFFFF);
    quint8 FRippleOpacity = 80;
    // The centre is in widget coordinates and stays where the press was. The alpha is a float on
    // the 0 to 255 scale; it starts at FRippleOpacity and loses 2 per tick.
    float FRippleX = 0, FRippleY = 0, FRippleRadius = 0, FRippleMaxRadius = 0, FRippleAlpha = 0;
    bool FRippleActive = false;
    // Pixels added to the radius per tick: 12 every 16 ms is 750 pixels a second.
    float FRippleSpeed = 12.0f;
    bool FUseD2D = true;
    float FRippleBlurAmount = 2.0f;
    // Set between the second press of a double click and its release, which then raises no
    // OnClick.
    bool FDoubleClickPress = false;
};
