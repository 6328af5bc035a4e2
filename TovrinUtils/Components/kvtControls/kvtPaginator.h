#pragma once

#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

// A page bar: first, previous, a window of page numbers, next and last, followed by "a-b из n".
// It knows nothing of data: its owner publishes the paging state with UpdatePagination and hears
// the page the user picks through OnPageChange. Colour tables are written #RRGGBB. Its buttons
// take no Qt focus. Main thread only.

// The speed button declares enumerations of the same names.
namespace kvtPaginator {
enum class TGradientDirection { gdHorizontal, gdVertical };
enum class TButtonStyle { bsRoundedRect, bsSquare, bsRect, bsCircle, bsPill };
} // namespace kvtPaginator

enum class TPaginatorTheme {
    ptLight, ptDark, ptBlue, ptGreen, ptPurple, ptOcean, ptCornflower, ptForest, ptRose, ptMonochrome, ptCustom
};
enum class TIconStyle { isNone, isArrows, isChevrons, isTriangles, isLines };
enum class TNavigationButtonType { nbtFirst, nbtPrev, nbtPage, nbtNext, nbtLast };

using TPageChangeEvent = std::function<void(QObject *Sender, int NewPage)>;

// The four colours of one button state; a new object holds zeros until its owner sets them.
class TButtonColors final : public TkvtSettings {
    struct TValues {
        TColor StartColor = 0;
        TColor EndColor = 0;
        TColor BorderColor = 0;
        TColor TextColor = 0;
        bool operator==(const TValues &) const = default;
    } F;

public:
    KVT_SETTING(TColor, StartColor)
    KVT_SETTING(TColor, EndColor)
    KVT_SETTING(TColor, BorderColor)
    KVT_SETTING(TColor, TextColor)
    // All four, with one OnChange.
    void SetColors(TColor AStartColor, TColor AEndColor, TColor ABorderColor, TColor ATextColor);
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TButtonColors"; }
};

class TShadowSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = true;
        TColor Color = Widgets::clBlack;
        int Blur = 3;
        int OffsetX = 2;
        int OffsetY = 2;
        quint8 Opacity = 50;
    } F;

public:
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(int, Blur)
    KVT_SETTING(int, OffsetX)
    KVT_SETTING(int, OffsetY)
    KVT_SETTING(quint8, Opacity)
    // What the shadow adds to a button's width and height.
    int Extra() const { return F.Enabled ? qMax(F.OffsetX, F.OffsetY) + F.Blur : 0; }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TShadowSettings"; }
};

// One button of the bar, made and owned by the paginator.
class TkvtPaginatorButton final : public QWidget {
    Q_OBJECT

public:
    using TGradientDirection = kvtPaginator::TGradientDirection;
    using TButtonStyle = kvtPaginator::TButtonStyle;

    explicit TkvtPaginatorButton(QWidget *AParent);

    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    bool IsActive() const { return FIsActive; }
    void SetIsActive(bool AValue);
    TGradientDirection GradientDirection() const { return FGradientDirection; }
    void SetGradientDirection(TGradientDirection AValue);
    TButtonStyle ButtonStyle() const { return FButtonStyle; }
    void SetButtonStyle(TButtonStyle AValue);
    TIconStyle IconStyle() const { return FIconStyle; }
    void SetIconStyle(TIconStyle AValue);
    TNavigationButtonType ButtonType() const { return FButtonType; }
    void SetButtonType(TNavigationButtonType AValue) { FButtonType = AValue; }
    float BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(float AValue) { FBorderWidth = AValue; }
    const TShadowSettings &Shadow() const { return FShadow; }
    // The page a page button shows.
    int Page() const { return FPage; }
    void SetPage(int AValue) { FPage = AValue; }
    bool IsHovered() const { return FIsHovered; }
    bool IsPressed() const { return FIsPressed; }

    void ApplyColors(const TButtonColors &ANormal, const TButtonColors &AHover, const TButtonColors &APressed,
                     const TButtonColors &AActive, const TButtonColors &ADisabled);
    void ApplyShadow(const TShadowSettings &AShadow);
    // The colours it shows now: disabled, pressed, active, hovered, else normal.
    const TButtonColors &DisplayColors() const;

    std::function<void(TkvtPaginatorButton *Sender)> OnClick;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

private:
    void PaintGlyph(QPainter &APainter, const QRectF &AShape) const;

    QString FCaption;
    bool FIsHovered = false;
    bool FIsPressed = false;
    bool FIsActive = false;
    TGradientDirection FGradientDirection = TGradientDirection::gdVertical;
    TButtonStyle FButtonStyle = TButtonStyle::bsRoundedRect;
    float FBorderWidth = 1.0f;
    TNavigationButtonType FButtonType = TNavigationButtonType::nbtPage;
    TIconStyle FIconStyle = TIconStyle::isNone;
    int FPage = 0;
    TShadowSettings FShadow;
    TButtonColors FNormalColors, FHoverColors, FPressedColors, FActiveColors, FDisabledColors;
};

class TkvtPaginator : public QWidget, public Widgets::TComponent {
    Q_OBJECT
    // The buttons fill their corners with it.
    Q_PROPERTY(Widgets::TColor Color READ Color WRITE SetColor)

public:
    using TGradientDirection = kvtPaginator::TGradientDirection;
    using TButtonStyle = kvtPaginator::TButtonStyle;
    static constexpr int kMinButtonSize = 16;

    explicit TkvtPaginator(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtPaginator() override;

    // Publishes the owner's paging state: pages below 1 become 1 of at least one page. No event.
    void UpdatePagination(int ACurrentPage, int ATotalPages, int ATotalRecords, int APageSize);
    // Moves to APage and raises OnPageChange; a page outside 1 .. TotalPages or the current one
    // is ignored.
    void SetPage(int APage);
    void NextPage();
    void PrevPage();
    void FirstPage();
    void LastPage();
    // Hands the colour sets and the gradient to every button again.
    void RefreshColors();

    int CurrentPage() const { return FCurrentPage; }
    // Accepts 1 .. TotalPages; no event.
    void SetCurrentPage(int AValue);
    int TotalPages() const { return FTotalPages; }
    // Accepts values above 0, lowering CurrentPage to it; no event.
    void SetTotalPages(int AValue);
    int TotalRecords() const { return FTotalRecords; }
    int PageSize() const { return FPageSize; }
    void SetPageSize(int AValue) { FPageSize = AValue; }
    int VisiblePageButtons() const { return FVisiblePageButtons; }
    void SetVisiblePageButtons(int AValue);
    int ButtonWidth() const { return FButtonWidth; }
    void SetButtonWidth(int AValue);
    int ButtonHeight() const { return FButtonHeight; }
    void SetButtonHeight(int AValue);
    int ButtonSpacing() const { return FButtonSpacing; }
    void SetButtonSpacing(int AValue);
    bool ShowFirstLast() const { return FShowFirstLast; }
    void SetShowFirstLast(bool AValue);
    bool ShowPrevNext() const { return FShowPrevNext; }
    void SetShowPrevNext(bool AValue);
    bool ShowInfo() const { return FShowInfo; }
    void SetShowInfo(bool AValue);
    TGradientDirection GradientDirection() const { return FGradientDirection; }
    void SetGradientDirection(TGradientDirection AValue);
    TPaginatorTheme Theme() const { return FTheme; }
    void SetTheme(TPaginatorTheme AValue);
    TButtonStyle ButtonStyle() const { return FButtonStyle; }
    void SetButtonStyle(TButtonStyle AValue);
    float BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(float AValue);
    TIconStyle IconStyle() const { return FIconStyle; }
    void SetIconStyle(TIconStyle AValue);
    TShadowSettings &Shadow() { return FShadow; }
    void SetShadow(const TShadowSettings &AValue) { FShadow.Assign(AValue); }
    TButtonColors &NormalColors() { return FNormalColors; }
    TButtonColors &HoverColors() { return FHoverColors; }
    TButtonColors &PressedColors() { return FPressedColors; }
    TButtonColors &ActiveColors() { return FActiveColors; }
    TButtonColors &DisabledColors() { return FDisabledColors; }
    // The background: the parent's colour while ParentColor; setting Color ends that.
    TColor Color() const;
    void SetColor(TColor AValue);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool AValue);

    TkvtPaginatorButton *FirstButton() const { return FBtnFirst; }
    TkvtPaginatorButton *PrevButton() const { return FBtnPrev; }
    TkvtPaginatorButton *NextButton() const { return FBtnNext; }
    TkvtPaginatorButton *LastButton() const { return FBtnLast; }
    const std::vector<TkvtPaginatorButton *> &PageButtons() const { return FPageButtons; }
    QLabel *InfoLabel() const { return FInfoLabel; }
    // A button click is being handled; clicks are ignored until the queued re-arm runs.
    bool ProcessingClick() const { return FProcessingClick; }

    TPageChangeEvent OnPageChange;

protected:
    void DoLoaded() override;
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

private:
    TkvtPaginatorButton *MakeButton(TNavigationButtonType AType, const QString &ACaption);
    void CreatePageButtons();
    void ApplyLookTo(TkvtPaginatorButton *AButton);
    void ColorsChanged();
    void ShadowChanged();
    void RefreshPages();
    void UpdateInfo();
    void UpdateNavigationStates();
    void Relayout();
    QSize ButtonSize() const;
    void ButtonClicked(TkvtPaginatorButton *AButton);

    int FCurrentPage = 1;
    int FTotalPages = 1;
    int FTotalRecords = 0;
    int FPageSize = 20;
    int FVisiblePageButtons = 5;
    int FButtonWidth = 32;
    int FButtonHeight = 28;
    int FButtonSpacing = 4;
    bool FShowFirstLast = true;
    bool FShowPrevNext = true;
    bool FShowInfo = true;
    TGradientDirection FGradientDirection = TGradientDirection::gdVertical;
    TPaginatorTheme FTheme = TPaginatorTheme::ptLight;
    TButtonStyle FButtonStyle = TButtonStyle::bsRoundedRect;
    float FBorderWidth = 1.0f;
    TIconStyle FIconStyle = TIconStyle::isNone;
    TColor FColor = Widgets::clWindow;
    bool FParentColor = true;
    TShadowSettings FShadow;
    TkvtPaginatorButton *FBtnFirst = nullptr;
    TkvtPaginatorButton *FBtnPrev = nullptr;
    TkvtPaginatorButton *FBtnNext = nullptr;
    TkvtPaginatorButton *FBtnLast = nullptr;
    std::vector<TkvtPaginatorButton *> FPageButtons;
    QLabel *FInfoLabel = nullptr;
    TButtonColors FNormalColors, FHoverColors, FPressedColors, FActiveColors, FDisabledColors;
    bool FUpdating = false;
    bool FProcessingClick = false;
};
