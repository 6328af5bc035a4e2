/*
 * Holds a three-valued check state together with the look of its box, and leaves layout, caption
 * and focus to TkvtMarkControl. The base asks for the box through MarkSize and MarkVerticalAlign,
 * has it painted by DrawMark, and passes input to MarkPressed and MarkKey; a press ends in
 * ToggleState, which moves FCheckState on. The inline setters hand a field and its new value to
 * the inherited Store. Validation is a separate state, set by Validate and cleared by
 * ResetValidation.
 */
#pragma once

#include "TovrinUtils/Components/kvtControls/kvtMarkControl.h"

// The client's check box: a box with a tick, or a grayed third state, and its caption. Windowless;
// the focus manager hands it Space, Enter and Tab.

enum class TkvtCheckState : quint8 { kcsUnchecked, kcsChecked, kcsGrayed };
enum class TkvtCheckBoxStyle : quint8 { cbsRect, cbsRounded };

// Q_OBJECT has to stay: the bindings recognise a check box with qobject_cast, and that needs the
// class to have a meta object of its own.
class TkvtCheckBox : public TkvtMarkControl {
    Q_OBJECT

public:
    // Limits of BoxSize in 96 dpi pixels, both ends included; SetBoxSize clamps to them rather
    // than refusing a value.
    static constexpr int kMinBoxSize = 8;
    static constexpr int kMaxBoxSize = 64;

    // AParent is the widget parent and AOwner the component owner; they are separate arguments and
    // either may be left out.
    explicit TkvtCheckBox(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);

    // Grayed counts as not checked here. Code that must tell grayed from unchecked, as the
    // bindings do before posting, has to ask CheckState instead.
    bool Checked() const { return FCheckState == TkvtCheckState::kcsChecked; }
    void SetChecked(bool AValue);
    // Any state is taken, grayed also without AllowGrayed; a change raises OnChange.
    TkvtCheckState CheckState() const { return FCheckState; }
    void SetCheckState(TkvtCheckState AValue);
    // Turning it off on a grayed box unchecks it.
    bool AllowGrayed() const { return FAllowGrayed; }
    void SetAllowGrayed(bool AValue);
    TColor Color() const { return FColor; }
    void SetColor(TColor AValue) { Store(FColor, AValue); }
    TColor ColorDisabled() const { return FColorDisabled; }
    void SetColorDisabled(TColor AValue) { Store(FColorDisabled, AValue); }
    TColor ColorHot() const { return FColorHot; }
    void SetColorHot(TColor AValue) { Store(FColorHot, AValue); }
    TColor CheckColor() const { return FCheckColor; }
    void SetCheckColor(TColor AValue) { Store(FCheckColor, AValue); }
    TColor CheckColorDisabled() const { return FCheckColorDisabled; }
    void SetCheckColorDisabled(TColor AValue) { Store(FCheckColorDisabled, AValue); }
    TColor GrayedColor() const { return FGrayedColor; }
    void SetGrayedColor(TColor AValue) { Store(FGrayedColor, AValue); }
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor AValue) { Store(FBorderColor, AValue); }
    TColor BorderColorFocused() const { return FBorderColorFocused; }
    void SetBorderColorFocused(TColor AValue) { Store(FBorderColorFocused, AValue); }
    TColor BorderColorError() const { return FBorderColorError; }
    void SetBorderColorError(TColor AValue) { Store(FBorderColorError, AValue); }
    TColor BorderColorDisabled() const { return FBorderColorDisabled; }
    void SetBorderColorDisabled(TColor AValue) { Store(FBorderColorDisabled, AValue); }
    // Pixels at 96 dpi.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue) { Store(FBorderWidth, AValue); }
    // Pixels at 96 dpi, kMinBoxSize .. kMaxBoxSize.
    int BoxSize() const { return FBoxSize; }
    // Out-of-range sizes are pulled to the nearer limit: 4 is stored as 8, 100 as 64, and 20 stays
    // 20.
    void SetBoxSize(int AValue) { Store(FBoxSize, qBound(kMinBoxSize, AValue, kMaxBoxSize)); }
    TkvtCheckBoxStyle BoxStyle() const { return FBoxStyle; }
    void SetBoxStyle(TkvtCheckBoxStyle AValue) { Store(FBoxStyle, AValue); }
    int BoxRoundRadius() const { return FBoxRoundRadius; }
    // A negative radius is stored as 0.
    void SetBoxRoundRadius(int AValue) { Store(FBoxRoundRadius, qMax(0, AValue)); }
    TkvtVerticalAlign BoxVerticalAlign() const { return FBoxVerticalAlign; }
    void SetBoxVerticalAlign(TkvtVerticalAlign AValue) { Store(FBoxVerticalAlign, AValue); }
    bool ValidationRequired() const { return FValidationRequired; }
    void SetValidationRequired(bool AValue) { Store(FValidationRequired, AValue); }
    TkvtValidationState ValidationState() const { return FValidationState; }

    // False when a check is required and the box is not checked; the outline shows the result.
    bool Validate();
    void ResetValidation();

protected:
    // Hands out the stored 96 dpi figure unscaled, so scaling to the screen is not done here.
    int MarkSize() const override { return FBoxSize; }
    TkvtVerticalAlign MarkVerticalAlign() const override { return FBoxVerticalAlign; }
    void DrawMark(QPainter &APainter, const QRect &AMark) override;
    void MarkPressed() override { ToggleState(); }
    bool MarkKey(TkvtKey AKey) override;

private:
    // Click, Enter and Space: unchecked -> checked -> grayed (with AllowGrayed) -> unchecked.
    void ToggleState();

    // The single source of the state: Checked is derived from it, so no second flag has to be kept
    // in step.
    TkvtCheckState FCheckState = TkvtCheckState::kcsUnchecked;
    // Limits what the user can reach by toggling, not what the field can hold: with it off,
    // SetCheckState can still put the box into the grayed state.
    bool FAllowGrayed = false;
    TColor FColor = Widgets::clWindow;
    TColor FColorDisabled = Widgets::clBtnFace;
    TColor FColorHot = TColor(0xF0F0F0);
    TColor FCheckColor = Widgets::clHighlight;
    TColor FCheckColorDisabled = Widgets::clGray;
    TColor FGrayedColor = Widgets::clGray;
    TColor FBorderColor = TColor(0xE1E1E1);
    TColor FBorderColorFocused = Widgets::clHighlight;
    TColor FBorderColorError = Widgets::clRed;
    TColor FBorderColorDisabled = Widgets::clGray;
    int FBorderWidth = 1;
    int FBoxSize = 16;
    TkvtCheckBoxStyle FBoxStyle = TkvtCheckBoxStyle::cbsRect;
    int FBoxRoundRadius = 3;
    TkvtVerticalAlign FBoxVerticalAlign = TkvtVerticalAlign::vaCenter;
    bool FValidationRequired = false;
    TkvtValidationState FValidationState = TkvtValidationState::vsNone;
};
