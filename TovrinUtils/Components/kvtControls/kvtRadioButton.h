#pragma once

#include "TovrinUtils/Components/kvtControls/kvtMarkControl.h"

// The client's radio button. Buttons of one owner whose group names are equal ignoring case
// exclude each other, wherever they sit; a button without owner or group name is alone. Only the
// button that becomes checked raises OnChange. Windowless, like the check box.

class TkvtRadioButtonLabel final : public TkvtCheckBoxLabel {
public:
    const char *ClassName() const override { return "TkvtRadioButtonLabel"; }
};

class TkvtRadioButton : public TkvtMarkControl {
    Q_OBJECT

public:
    static constexpr int kMinCircleSize = 8;
    static constexpr int kMaxCircleSize = 64;
    static constexpr int kMinDotSizePercent = 20;
    static constexpr int kMaxDotSizePercent = 90;

    explicit TkvtRadioButton(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);

    // Checking clears the other members of the group silently, then raises OnChange.
    bool Checked() const { return FChecked; }
    void SetChecked(bool AValue);
    // Stores and repaints: no event, the group is left alone (the bindings set every member).
    void SetCheckedSilent(bool AValue) { Store(FChecked, AValue); }
    // A checked button clears the checked members of its new group.
    const QString &GroupName() const { return FGroupName; }
    void SetGroupName(const QString &AValue);
    // The field value this button stands for.
    const QString &Value() const { return FValue; }
    void SetValue(const QString &AValue) { FValue = AValue; }
    TColor Color() const { return FColor; }
    void SetColor(TColor AValue) { Store(FColor, AValue); }
    TColor ColorDisabled() const { return FColorDisabled; }
    void SetColorDisabled(TColor AValue) { Store(FColorDisabled, AValue); }
    TColor ColorHot() const { return FColorHot; }
    void SetColorHot(TColor AValue) { Store(FColorHot, AValue); }
    TColor DotColor() const { return FDotColor; }
    void SetDotColor(TColor AValue) { Store(FDotColor, AValue); }
    TColor DotColorDisabled() const { return FDotColorDisabled; }
    void SetDotColorDisabled(TColor AValue) { Store(FDotColorDisabled, AValue); }
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor AValue) { Store(FBorderColor, AValue); }
    TColor BorderColorFocused() const { return FBorderColorFocused; }
    void SetBorderColorFocused(TColor AValue) { Store(FBorderColorFocused, AValue); }
    TColor BorderColorDisabled() const { return FBorderColorDisabled; }
    void SetBorderColorDisabled(TColor AValue) { Store(FBorderColorDisabled, AValue); }
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue) { Store(FBorderWidth, AValue); }
    // Diameter, pixels at 96 dpi, kMinCircleSize .. kMaxCircleSize.
    int CircleSize() const { return FCircleSize; }
    void SetCircleSize(int AValue) { Store(FCircleSize, qBound(kMinCircleSize, AValue, kMaxCircleSize)); }
    // The dot's diameter in percent of the circle's.
    int DotSizePercent() const { return FDotSizePercent; }
    void SetDotSizePercent(int AValue) { Store(FDotSizePercent, qBound(kMinDotSizePercent, AValue, kMaxDotSizePercent)); }
    TkvtVerticalAlign CircleVerticalAlign() const { return FCircleVerticalAlign; }
    void SetCircleVerticalAlign(TkvtVerticalAlign AValue) { Store(FCircleVerticalAlign, AValue); }

    // The dot's radius in pixels.
    qreal DotRadius() const;

protected:
    int MarkSize() const override { return FCircleSize; }
    TkvtVerticalAlign MarkVerticalAlign() const override { return FCircleVerticalAlign; }
    void DrawMark(QPainter &APainter, const QRect &AMark) override;
    void MarkPressed() override;
    bool MarkKey(TkvtKey AKey) override;

private:
    // The owner's radio buttons of this one's group, in the owner's creation order.
    std::vector<TkvtRadioButton *> GroupMembers() const;
    void UncheckGroupSiblings();
    // Checks and focuses the next enabled, visible member, wrapping around.
    void MoveInGroup(bool AForward);

    bool FChecked = false;
    QString FGroupName;
    QString FValue;
    TColor FColor = Widgets::clWindow;
    TColor FColorDisabled = Widgets::clBtnFace;
    TColor FColorHot = TColor(0xF0F0F0);
    TColor FDotColor = Widgets::clHighlight;
    TColor FDotColorDisabled = Widgets::clGray;
    TColor FBorderColor = TColor(0xE1E1E1);
    TColor FBorderColorFocused = Widgets::clHighlight;
    TColor FBorderColorDisabled = Widgets::clGray;
    int FBorderWidth = 1;
    int FCircleSize = 16;
    int FDotSizePercent = 50;
    TkvtVerticalAlign FCircleVerticalAlign = TkvtVerticalAlign::vaCenter;
};
