#pragma once

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

// A busy overlay: it dims a widget (a form, or the part of it below its caption bar), shows a
// white card with a turning spinner (or a ring that fills with a percentage) and a caption, fades
// in and out, swallows the mouse over the covered area and can offer cancellation by a click.
// It is a child widget raised over the covered widget's children (below the caption control), so
// it follows the widget by itself; a spinner step repaints only its card. Texts are plain.
// Main thread only.
class TkvtFormOverlay : public QObject, public Widgets::TComponent {
    Q_OBJECT

public:
    static constexpr int kSpinnerTickMs = 16;
    static constexpr int kFadeTickMs = 15;
    static constexpr int kFadeStep = 28;
    static constexpr int kCardRadius = 14;

    // AOwner (may be nullptr) owns the overlay, as the Qt parent and as its component owner.
    explicit TkvtFormOverlay(QObject *AOwner = nullptr);
    ~TkvtFormOverlay() override;

    // An overlay owned by AParent, shown on it.
    static TkvtFormOverlay *ShowOn(QWidget *AParent, const QString &ACaption);

    const QString &Caption() const { return FCaption; }
    // Repaints when shown.
    void SetCaption(const QString &ACaption);
    QString FontName = QStringLiteral("Segoe UI");
    int FontSize = 13;
    int PercentFontSize = 15;
    Widgets::TColor TextColor = 0x463C3C;
    Widgets::TColor DimColor = 0x000000;
    double DimAlpha = 0.45;
    Widgets::TColor CardColor = 0xFFFFFF;
    Widgets::TColor SpinnerColor = 0xB5513F;
    Widgets::TColor SpinnerBackColor = 0xECE6E4;
    double SpinnerRadius = 24;
    double SpinnerThickness = 5;
    double SpinnerDiameter() const { return 2 * SpinnerRadius; }
    void SetSpinnerDiameter(double AValue) { SpinnerRadius = AValue / 2; }
    // Seconds the ring takes to fill; 0 for a spinner that only turns.
    int DurationSec = 0;
    // Pixels left uncovered at the top (the caption control's bottom wins when lower).
    int ExcludeTop = 0;
    bool CancelEnabled() const { return FCancelEnabled; }
    void SetCancelEnabled(bool AValue) { FCancelEnabled = AValue; }
    // A left click on the overlay, while CancelEnabled.
    Widgets::TNotifyEvent OnCancelClick;

    // Covers AParent (nothing when nullptr) and fades in; an empty caption keeps the last one.
    void ShowOverlay(QWidget *AParent, const QString &ACaption = QString());
    // The same with a ring that fills in ADurationSec seconds.
    void ShowOverlayProgress(QWidget *AParent, int ADurationSec, const QString &ACaption = QString());
    // Fades out and then forgets the covered widget; at once when not shown.
    void HideOverlay();
    // The control whose bottom edge limits the covered area from above.
    void SetCaptionExclusion(QWidget *ACaptionCtrl);
    // Stored clamped to 0..1, shown at the next step.
    void SetProgress(double AValue);
    // Font name when not empty, font size when above 0, the percentage size (font size + 2 when
    // below 1), both spinner colours, and radius and thickness when above 0.
    void Configure(const QString &AFontName, int AFontSize, Widgets::TColor ASpinnerColor,
                   Widgets::TColor ASpinnerBackColor, int APercentFontSize, double ASpinnerRadius,
                   double ASpinnerThickness);

    // What is on screen.
    bool IsShowing() const { return FVisible; }
    QWidget *CoveredWidget() const { return FParent; }
    // The overlay's own widget, while it exists.
    QWidget *OverlayWidget() const;
    int Alpha() const { return FAlpha; }
    double Progress() const { return FProgress; }
    double SpinnerAngle() const { return FAngle; }
    // The arc drawn in colour, in degrees: the progress (at most 359.999) or the turning 290.
    double SpinnerSweep() const;
    // The percentage shown ("42%"), empty when none is.
    QString PercentText() const;
    // The covered area in the covered widget's coordinates, and the card in the overlay's.
    QRect CoveredRect() const;
    QRectF CardRect() const;

private:
    class TOverlayWidget;
    friend class TOverlayWidget;

    void Place();
    void AnimationTick();
    void FadeTo(int ATarget);
    void FadeTick();
    void Forget();
    bool HasProgress() const { return DurationSec > 0 || FProgress > 0; }
    QSizeF CaptionSize() const;
    void Paint(QPainter &APainter);
    void RepaintCard();
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

    QString FCaption;
    bool FCancelEnabled = false;
    QPointer<QWidget> FParent;
    QPointer<QWidget> FCaptionCtrl;
    QPointer<TOverlayWidget> FWidget;
    qint64 FStartMs = 0;
    double FProgress = 0;
    double FAngle = 0;
    int FAlpha = 0;
    int FFadeTarget = 0;
    int FFadeStep = 0;
    bool FHideWhenFaded = false;
    bool FVisible = false;
    std::unique_ptr<Threading::ITimer> FAnimationTimer;
    std::unique_ptr<Threading::ITimer> FFadeTimer;
};
