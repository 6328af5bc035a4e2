/*
 * Masks the text of an edit at the point where it is displayed, leaving the text itself untouched.
 * FShowingPassword lifts the mask while the eye button is held: press and release go through
 * SetShowing, and so does the pointer leaving the control, which hides the text again. The same
 * flag decides whether the eye is drawn with a slash.
 */
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"

#include "Platform/Widgets/Widgets.Scale.h"

#include <QPainter>
#include <QPainterPath>

TkvtPasswordEdit::TkvtPasswordEdit(QWidget *AParent, Widgets::TComponent *AOwner) : TkvtEdit(AParent, AOwner)
{
    // The eye is larger than the edit's clear cross.
    RightButton().SetSize(24);
    RightButton().SetMargin(8);
}

void TkvtPasswordEdit::SetPasswordChar(QChar AValue)
{
    if (FPasswordChar == AValue)
        return;
    FPasswordChar = AValue;
    UpdateTextOffset();
    update();
}

// The masked string has as many QChar units as the text, so positions in the two match: "abc"
// becomes "***".
QString TkvtPasswordEdit::GetDisplayText() const
{
    if (HasMask() || FShowingPassword || FPasswordChar.isNull())
        return TkvtEdit::GetDisplayText();
    return QString(Text().size(), FPasswordChar);
}

void TkvtPasswordEdit::SetShowing(bool AValue)
{
    if (FShowingPassword == AValue)
        return;
    FShowingPassword = AValue;
    // Mask and text can differ in width, so the offset is worked out again before the repaint.
    UpdateTextOffset();
    update();
}

void TkvtPasswordEdit::RightButtonPress() { SetShowing(true); }

void TkvtPasswordEdit::RightButtonRelease() { SetShowing(false); }

void TkvtPasswordEdit::leaveEvent(QEvent *AEvent)
{
    SetShowing(false);
    TkvtEdit::leaveEvent(AEvent);
}

void TkvtPasswordEdit::DrawRightButton(QPainter &ACanvas)
{
    const QRect square = RightButtonRect();
    if (square.isEmpty())
        return;
    const double left = square.left(), top = square.top();
    const double right = left + square.width(), bottom = top + square.height();
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    // A 24 pixel square gives w = 19.2 and h = 5.952. The control points lie h away from the
    // middle, so the lids reach three quarters of that, about 4.46.
    const double w = (right - left) * 0.8, h = w * 0.62 / 2;
    const QColor color = Widgets::ColorToQColor(RightButtonHot() ? RightButton().ColorHot() : RightButton().Color());

    ACanvas.save();
    ACanvas.setRenderHint(QPainter::Antialiasing);
    ACanvas.translate(0.5, 0.5);
    ACanvas.setPen(QPen(color, qMax(Widgets::ScaleValue(2) * 0.8, 1.4), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath outline;
    outline.moveTo(cx - w / 2, cy);
    outline.cubicTo(cx - w / 4, cy - h, cx + w / 4, cy - h, cx + w / 2, cy);
    outline.cubicTo(cx + w / 4, cy + h, cx - w / 4, cy + h, cx - w / 2, cy);
    outline.closeSubpath();
    ACanvas.drawPath(outline);
    ACanvas.save();
    ACanvas.setPen(Qt::NoPen);
    ACanvas.setBrush(color);
    ACanvas.drawEllipse(QPointF(cx, cy), w * 0.16, w * 0.16);
    // Brings back the round-capped pen, which the slash below needs.
    ACanvas.restore();
    if (!FShowingPassword)
        ACanvas.drawLine(QPointF(cx - w / 2, cy + h), QPointF(cx + w / 2, cy - h));
    ACanvas.restore();
}
