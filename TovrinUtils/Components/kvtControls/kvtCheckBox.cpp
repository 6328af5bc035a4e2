/*
 * A check box with two or three states, optional validation and its own painting of the mark. Keys
 * and program calls all change the state through SetCheckState, which notifies and repaints only
 * on a real change. Validation keeps a separate result that DrawMark turns into the outline
 * colour.
 */
#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QPainter>
#include <QPainterPath>

using Widgets::ColorToQColor;
using Widgets::ScaleInt;

TkvtCheckBox::TkvtCheckBox(QWidget *AParent, Widgets::TComponent *AOwner)
    : TkvtMarkControl(AParent, AOwner, std::make_unique<TkvtCheckBoxLabel>())
{
    Label().SetCaption(QStringLiteral("CheckBox"));
}

void TkvtCheckBox::SetChecked(bool AValue)
{
    SetCheckState(AValue ? TkvtCheckState::kcsChecked : TkvtCheckState::kcsUnchecked);
}

void TkvtCheckBox::SetCheckState(TkvtCheckState AValue)
{
    if (FCheckState == AValue)
        return;
    // Stored before DoChange, so whatever that call runs reads the new state, and setting the same
    // value again from there ends at the test above.
    FCheckState = AValue;
    DoChange();
    update();
}

void TkvtCheckBox::SetAllowGrayed(bool AValue)
{
    FAllowGrayed = AValue;
    // A grayed box cannot stay grayed once that state is disallowed; it becomes unchecked, with
    // the usual change notification.
    if (!AValue && FCheckState == TkvtCheckState::kcsGrayed)
        SetCheckState(TkvtCheckState::kcsUnchecked);
}

bool TkvtCheckBox::Validate()
{
    // When validation is required only the checked state passes; grayed fails just as unchecked
    // does.
    const bool valid = !FValidationRequired || FCheckState == TkvtCheckState::kcsChecked;
    FValidationState = valid ? TkvtValidationState::vsValid : TkvtValidationState::vsInvalid;
    update();
    return valid;
}

void TkvtCheckBox::ResetValidation()
{
    FValidationState = TkvtValidationState::vsNone;
    update();
}

void TkvtCheckBox::ToggleState()
{
    // Read-only stops toggling only; SetCheckState still works from code.
    if (ReadOnly())
        return;
    switch (FCheckState) {
    case TkvtCheckState::kcsUnchecked: SetCheckState(TkvtCheckState::kcsChecked); break;
    case TkvtCheckState::kcsChecked:
        SetCheckState(FAllowGrayed ? TkvtCheckState::kcsGrayed : TkvtCheckState::kcsUnchecked);
        break;
    case TkvtCheckState::kcsGrayed:
        // Grayed can be set from code even while disallowed, and then the next toggle gives
        // checked. When allowed, the cycle is unchecked, checked, grayed, unchecked.
        SetCheckState(FAllowGrayed ? TkvtCheckState::kcsUnchecked : TkvtCheckState::kcsChecked);
        break;
    }
}

bool TkvtCheckBox::MarkKey(TkvtKey AKey)
{
    // Return and Space count as handled even when read-only leaves the state unchanged.
    if (AKey != TkvtKey::Return && AKey != TkvtKey::Space)
        return false;
    ToggleState();
    return true;
}

void TkvtCheckBox::DrawMark(QPainter &APainter, const QRect &AMark)
{
    const bool enabled = isEnabled();
    TColor fill = FColor;
    if (!enabled)
        fill = FColorDisabled;
    else if (Hot() && !ReadOnly())
        fill = FColorHot;
    TColor outline = FBorderColor;
    // A failed validation outranks the disabled outline, and disabled outranks focus.
    if (FValidationState == TkvtValidationState::vsInvalid)
        outline = FBorderColorError;
    else if (!enabled)
        outline = FBorderColorDisabled;
    else if (Focused())
        outline = FBorderColorFocused;

    const qreal p = ScaleInt(FBorderWidth);
    // A stroke is centred on its path, so the shape is inset by half the pen to keep the border
    // within the mark. A 16 pixel mark with a 2 pixel border gives a 14 pixel shape starting at 1,
    // whose stroke covers 0 to 16.
    const QRectF shape(AMark.left() + p / 2, AMark.top() + p / 2, AMark.width() - p, AMark.height() - p);
    QPainterPath path;
    const qreal r = ScaleInt(FBoxRoundRadius);
    if (FBoxStyle == TkvtCheckBoxStyle::cbsRounded && r > 0)
        path.addRoundedRect(shape, r, r);
    else
        path.addRect(shape);
    APainter.fillPath(path, ColorToQColor(fill, palette()));
    if (p > 0)
        APainter.strokePath(path, QPen(ColorToQColor(outline, palette()), p));

    // A quarter of the mark's width sizes both symbols. For a 16 pixel mark at the origin it is 4:
    // the tick runs (4, 8), (6.7, 12), (12, 4), and the grayed square is 8 pixels wide from (4,
    // 4).
    const qreal s = AMark.width() / 4.0;
    const QPointF centre(AMark.left() + AMark.width() / 2.0, AMark.top() + AMark.height() / 2.0);
    if (FCheckState == TkvtCheckState::kcsChecked) {
        QPen pen(ColorToQColor(enabled ? FCheckColor : FCheckColorDisabled, palette()), ScaleInt(2));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        APainter.setPen(pen);
        const QPointF corner(centre.x() - s / 3, centre.y() + s);
        const QPointF tick[] = {QPointF(centre.x() - s, centre.y()), corner, QPointF(centre.x() + s, centre.y() - s)};
        APainter.drawPolyline(tick, 3);
    } else if (FCheckState == TkvtCheckState::kcsGrayed) {
        APainter.fillRect(QRectF(AMark.left() + s, AMark.top() + s, AMark.width() - 2 * s, AMark.height() - 2 * s),
                          ColorToQColor(FGrayedColor, palette()));
    }
}
