#pragma once

#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>

// A rounded card for the frames' areas: an optional border, an optional gradient fill, an optional
// header strip with a caption and a collapse button, and an animated collapse to the header's
// height (or width). It paints into an off-screen image and copies that in one step. Children are
// placed by the dock layout inside the client area, which leaves room for the header and the
// corners. Main thread only.
namespace kvtPanel {

enum class TkvtPanelStyle { psFlat, psCard, psGlass, psGradient };
enum class TkvtCollapseDirection { cdUp, cdDown, cdLeft, cdRight };

class TkvtBorderSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        TColor Color = Widgets::clGray;
        float Width = 1.0f;
        int Radius = 8;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, Color)
    float Width() const { return F.Width; }
    void SetWidth(float AValue) { Store(F.Width, qBound(1.0f, AValue, 10.0f)); }
    int Radius() const { return F.Radius; }
    void SetRadius(int AValue) { Store(F.Radius, qBound(0, AValue, 100)); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtBorderSettings"; }
};

class TkvtGradientSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        TColor ColorStart = Widgets::RGBColor(0xFFFFFF);
        TColor ColorEnd = 0xF0F0F0u;
        int Angle = 90;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, ColorStart)
    KVT_SETTING(TColor, ColorEnd)
    // Degrees; the remainder of a division by 360, sign kept.
    int Angle() const { return F.Angle; }
    void SetAngle(int AValue) { Store(F.Angle, AValue % 360); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtGradientSettings"; }
};

class TkvtHeaderSettings final : public TkvtSettings {
    struct TValues {
        bool Visible = false;
        int Height = 32;
        TColor Color = 0xE0E0E0u;
        QString Caption;
        bool ShowCollapseButton = true;
    } F;

public:
    TkvtHeaderSettings();

    KVT_SETTING(bool, Visible)
    int Height() const { return F.Height; }
    void SetHeight(int AValue) { Store(F.Height, qBound(20, AValue, 100)); }
    KVT_SETTING(TColor, Color)
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    KVT_SETTING(QString, Caption)
    KVT_SETTING(bool, ShowCollapseButton)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtHeaderSettings"; }

private:
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 10, Widgets::clWindowText, Widgets::TFontStyle::fsBold};
};

class TkvtPanel : public QWidget, public Widgets::TComponent {
    Q_OBJECT
    Q_PROPERTY(Widgets::TColor Color READ Color WRITE SetColor)

public:
    explicit TkvtPanel(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtPanel() override;

    // Stored alone; ApplyStylePreset sets the border and gradient of the style.
    TkvtPanelStyle Style() const { return FStyle; }
    void SetStyle(TkvtPanelStyle AValue);
    // The fill colour.
    Widgets::TColor Color() const { return FColor; }
    void SetColor(Widgets::TColor AValue);
    TkvtBorderSettings &Border() { return FBorder; }
    void SetBorder(const TkvtBorderSettings &AValue) { FBorder.Assign(AValue); }
    TkvtGradientSettings &Gradient() { return FGradient; }
    void SetGradient(const TkvtGradientSettings &AValue) { FGradient.Assign(AValue); }
    TkvtHeaderSettings &Header() { return FHeader; }
    void SetHeader(const TkvtHeaderSettings &AValue) { FHeader.Assign(AValue); }
    // Kept; the panel always paints with QPainter.
    bool UseD2D() const { return FUseD2D; }
    void SetUseD2D(bool AValue);
    bool Collapsible() const { return FCollapsible; }
    void SetCollapsible(bool AValue);
    // Changes only when an animation ends; setting it starts Collapse or Expand.
    bool Collapsed() const { return FCollapsed; }
    void SetCollapsed(bool AValue);
    TkvtCollapseDirection CollapseDirection() const { return FCollapseDirection; }
    void SetCollapseDirection(TkvtCollapseDirection AValue);
    // At least the collapsed size + 10.
    int ExpandedSize() const { return FExpandedSize; }
    void SetExpandedSize(int AValue);
    // Milliseconds, 50..1000; the move itself takes a quarter of it.
    int AnimationDuration() const { return FAnimationDuration; }
    void SetAnimationDuration(int AValue);

    Widgets::TNotifyEvent OnCollapse;
    Widgets::TNotifyEvent OnExpand;

    void BeginUpdate();
    void EndUpdate();
    void Collapse();
    void Expand();
    void ToggleCollapse();
    void ApplyStylePreset();

    bool IsAnimating() const { return FAnimating; }
    float AnimationProgress() const { return FAnimationProgress; }
    // The header's height (or 32) scaled.
    int CollapsedSize() const;
    // Where the children go, in the panel's coordinates.
    QRect ClientArea() const;
    // The collapse button's square; empty while it is not shown.
    QRect CollapseButtonRect() const;
    bool IsButtonHovered() const { return FButtonHovered; }
    bool IsButtonPressed() const { return FButtonPressed; }

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    void SettingsChanged();
    void UpdateClientArea();
    void Repaint();
    void Tick();
    bool ButtonActive() const;
    void PaintBitmap();

    TkvtPanelStyle FStyle = TkvtPanelStyle::psCard;
    Widgets::TColor FColor = Widgets::RGBColor(0xFFFFFF);
    TkvtBorderSettings FBorder;
    TkvtGradientSettings FGradient;
    TkvtHeaderSettings FHeader;
    bool FUseD2D = true;
    bool FCollapsible = false;
    bool FCollapsed = false;
    TkvtCollapseDirection FCollapseDirection = TkvtCollapseDirection::cdUp;
    int FExpandedSize = 200;
    int FAnimationDuration = 200;

    double FScale = 1.0;
    int FUpdateCount = 0;
    QImage FBitmap;
    std::unique_ptr<Threading::ITimer> FTimer;
    float FAnimationProgress = 0.0f;
    bool FAnimating = false;
    bool FTargetCollapsed = false;
    bool FButtonHovered = false;
    bool FButtonPressed = false;
};

} // namespace kvtPanel
