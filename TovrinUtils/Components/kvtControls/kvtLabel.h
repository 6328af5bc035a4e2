/*
 * Declares a label widget together with three settings groups it owns by value: shadow, marquee
 * and border. Each group keeps its values in a private struct F, and the hand-written setters
 * clamp a number before passing it to Store. The label hands the groups out by reference, so
 * callers change them in place. Text measurements, the animation's progress and the shadow images
 * are held in the label as separate state, each with its own start value. A notice from the
 * settings manager enters through SettingsChanged and goes on to RefreshFromManager.
 */
#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QImage>
#include <QWidget>

#include <memory>

// A text label painted by itself: a filled, optionally rounded and bordered background, padding,
// alignment, word wrap with an end ellipsis, auto-size, a blurred drop shadow under the text and
// four animations (scrolling, bouncing, typewriter, fading). It can take its font and shadow from
// the look settings manager. The caption is plain text. It never takes Qt's focus. Main thread
// only.

enum class TkvtTextAlign { taLeft, taCenter, taRight };
enum class TMarqueeStyle { msNone, msContinuous, msBounce, msTypewriter, msFadeInOut };
enum class TMarqueeDirection { mdLeft, mdRight, mdUp, mdDown };
enum class TkvtBorderStyle { dbsSolid, dbsDash, dbsDot, dbsDashDot, dbsDashDotDot };

class TkvtTextShadow final : public TkvtSettings {
    // Grouping the values lets a whole set be copied with one assignment of F.
    struct TValues {
        bool Enabled = false;
        TColor Color = Widgets::clBlack;
        int Blur = 3;
        int OffsetX = 2;
        int OffsetY = 2;
        // A byte, so the range is 0 to 255 and the default 128 is about half of it.
        quint8 Opacity = 128;
    } F;
    // The label may read F directly, without going through the getters.
    friend class TkvtLabel;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, Color)
    int Blur() const { return F.Blur; }
    // Out-of-range values are clamped, not refused: 25 is stored as 20 and -3 as 0. The label's
    // shadow cache relies on a blur never being negative.
    void SetBlur(int AValue) { Store(F.Blur, qBound(0, AValue, 20)); }
    KVT_SETTING(int, OffsetX)
    KVT_SETTING(int, OffsetY)
    KVT_SETTING(quint8, Opacity)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtTextShadow"; }
};

class TkvtMarquee final : public TkvtSettings {
    struct TValues {
        bool Active = false;
        TMarqueeStyle Style = TMarqueeStyle::msNone;
        TMarqueeDirection Direction = TMarqueeDirection::mdLeft;
        int Speed = 50;
        bool PauseOnHover = true;
        int Delay = 1000;
        int Gap = 50;
    } F;

public:
    KVT_SETTING(bool, Active)
    KVT_SETTING(TMarqueeStyle, Style)
    KVT_SETTING(TMarqueeDirection, Direction)
    int Speed() const { return F.Speed; }
    // The lower limit is 1, so Speed never returns 0 or a negative number. Stopping the animation
    // is done through Active, not through the speed.
    void SetSpeed(int AValue) { Store(F.Speed, qBound(1, AValue, 200)); }
    KVT_SETTING(bool, PauseOnHover)
    // Milliseconds.
    int Delay() const { return F.Delay; }
    // A negative delay becomes 0; there is no upper limit.
    void SetDelay(int AValue) { Store(F.Delay, qMax(0, AValue)); }
    // Pixels between two copies of a scrolling text.
    int Gap() const { return F.Gap; }
    // A gap of 0 is allowed and leaves no space between the copies; 800 is stored as 500.
    void SetGap(int AValue) { Store(F.Gap, qBound(0, AValue, 500)); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtMarquee"; }
};

class TkvtBorder final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        TColor Color = Widgets::clBlack;
        int Width = 1;
        TkvtBorderStyle Style = TkvtBorderStyle::dbsSolid;
        int Inset = 0;
        int CornerRadius = 0;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, Color)
    int Width() const { return F.Width; }
    // Width 0 is stored as 1, so a border cannot be switched off through its width; Enabled is
    // there for that.
    void SetWidth(int AValue) { Store(F.Width, qBound(1, AValue, 20)); }
    // Kept; every border is drawn solid.
    KVT_SETTING(TkvtBorderStyle, Style)
    // Kept; not used in painting.
    int Inset() const { return F.Inset; }
    void SetInset(int AValue) { Store(F.Inset, qMax(0, AValue)); }
    int CornerRadius() const { return F.CornerRadius; }
    // Only the lower end is limited here, so a stored radius can be larger than the label itself.
    void SetCornerRadius(int AValue) { Store(F.CornerRadius, qMax(0, AValue)); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtBorder"; }
};

class TkvtLabel : public QWidget, public Widgets::TComponent, public IkvtManagedComponent {
    Q_OBJECT

public:
    // The Qt parent and the component owner are separate and both optional; passing one does not
    // set the other.
    explicit TkvtLabel(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtLabel() override;

    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    // Returns the live font object, so edits through this reference bypass the label's own
    // setters.
    Widgets::TFont &Font() { return FFont; }
    // Copies into the existing font object instead of replacing it, so references taken from
    // Font() stay valid.
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    // The fill colour, shown unless Transparent.
    TColor Color() const { return FColor; }
    void SetColor(TColor AValue);

    TkvtTextAlign TextAlign() const { return FTextAlign; }
    void SetTextAlign(TkvtTextAlign AValue);
    TkvtVerticalAlign VerticalAlign() const { return FVerticalAlign; }
    void SetVerticalAlign(TkvtVerticalAlign AValue);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool AValue);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool AValue);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool AValue);
    bool Ellipsis() const { return FEllipsis; }
    void SetEllipsis(bool AValue);
    int PaddingH() const { return FPaddingH; }
    void SetPaddingH(int AValue);
    int PaddingV() const { return FPaddingV; }
    void SetPaddingV(int AValue);
    TkvtTextShadow &Shadow() { return FShadow; }
    TkvtMarquee &Marquee() { return FMarquee; }
    TkvtBorder &Border() { return FBorder; }
    bool UseManagerStyle() const { return FUseManagerStyle; }
    void SetUseManagerStyle(bool AValue);

    Widgets::TNotifyEvent OnClick;
    Widgets::TNotifyEvent OnDblClick;
    Widgets::TMouseEvent OnMouseDown;
    Widgets::TMouseMoveEvent OnMouseMove;
    Widgets::TMouseEvent OnMouseUp;
    Widgets::TNotifyEvent OnMouseEnter;
    Widgets::TNotifyEvent OnMouseLeave;

    // Switches Active alone. The style stays as it was, and it starts as msNone, so a caller
    // normally chooses a style as well.
    void StartMarquee() { FMarquee.SetActive(true); }
    void StopMarquee() { FMarquee.SetActive(false); }
    // Back to the animation's start position.
    void ResetMarquee();
    // With UseManagerStyle takes the manager's label font and shadow again.
    void RefreshFromManager();
    // The manager's notice takes the same path as a direct call to RefreshFromManager.
    void SettingsChanged() override { RefreshFromManager(); }

    // The measured text size.
    int TextWidth();
    int TextHeight();
    // What the animation has reached.
    float MarqueeOffset() const { return FMarqueeOffset; }
    int TypewriterPos() const { return FTypewriterPos; }
    float FadeAlpha() const { return FFadeAlpha; }
    int DelayCounter() const { return FDelayCounter; }
    bool IsPaused() const { return FIsPaused; }
    bool IsHovered() const { return FIsHovered; }
    // Dereferences the timer without a check, so FAnimationTimer must exist before this is called.
    bool IsAnimating() const { return FAnimationTimer->IsActive(); }
    // Milliseconds between two animation steps for the marquee's speed.
    int AnimationInterval() const;
    // The text drawn now (the typewriter shows a part of it).
    QString VisibleText() const;

protected:
    void DoLoaded() override;
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;

private:
    void Measure();
    void NeedMeasure();
    void DoAutoSize();
    void TextChanged();
    void MarqueeChanged();
    void Tick();
    void TakeManagerStyle();
    bool IsMarqueeRunning(TMarqueeStyle AStyle) const;
    QColor BackgroundColor() const;
    void PaintText(QPainter &APainter, const QString &AText, qreal AX, qreal AY, const QColor &AColor);
    void PaintShadow(QPainter &APainter, const QString &AText, qreal AX, qreal AY, qreal AOpacity);
    const QImage &ShadowMask(const QString &AText);

    QString FCaption = QStringLiteral("TkvtLabel");
    Widgets::TFont FFont;
    TColor FColor = Widgets::clBtnFace;
    TkvtTextAlign FTextAlign = TkvtTextAlign::taLeft;
    TkvtVerticalAlign FVerticalAlign = TkvtVerticalAlign::vaCenter;
    bool FWordWrap = false;
    bool FAutoSize = false;
    // On by default, so the clBtnFace fill above does not show until SetTransparent(false).
    bool FTransparent = true;
    bool FEllipsis = false;
    int FPaddingH = 2;
    int FPaddingV = 2;
    TkvtTextShadow FShadow;
    TkvtMarquee FMarquee;
    TkvtBorder FBorder;
    // Owned by the label. Members are destroyed in reverse order, so even without an earlier reset
    // the timer goes before the three settings groups declared above it.
    std::unique_ptr<Threading::ITimer> FAnimationTimer;
    float FMarqueeOffset = 0;
    int FMarqueeBounceDir = 1;
    int FTypewriterPos = 0;
    float FFadeAlpha = 1;
    int FFadeDir = 1;
    int FDelayCounter = 0;
    bool FIsHovered = false;
    bool FIsPaused = false;
    int FTextWidth = 0;
    int FTextHeight = 0;
    // Starts true because the zero width and height above are placeholders, not a measurement.
    // Code that reads them has to look at this flag first.
    bool FNeedMeasure = true;
    bool FUseManagerStyle = false;
    bool FManagerSubscribed = false;

    // The blurred coverage of the shadow text, kept while text, font, box and blur stay.
    struct TShadowCache {
        QString Text;
        QFont Font;
        QSize Box;
        // SetBlur keeps the blur between 0 and 20, so -1 matches no real setting and marks a cache
        // that was never filled.
        int Blur = -1;
        bool Wrapped = false;
        TkvtTextAlign Align = TkvtTextAlign::taLeft;
        QImage Mask;   // alpha only
        // Kept apart from Mask, so a change of colour or opacity alone needs a new tint but no new
        // blur.
        QImage Tinted; // Mask in the shadow colour at TintAlpha
        TColor TintColor = 0;
        // An alpha is never negative, so -1 means not tinted yet. TintColor cannot carry that
        // mark, since 0 is a usable colour.
        int TintAlpha = -1;
    } FShadowCache;
};
