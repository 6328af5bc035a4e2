/*
 * Keeps the radio buttons of a group exclusive and draws their circle and dot. Clicks and the
 * space bar go to SetChecked, arrow keys to MoveInGroup, which calls SetChecked on another member;
 * checking clears the siblings and then reports the change. No group list is stored: GroupMembers
 * searches the owner's components at each call, so a new group name takes effect at once.
 */
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QPainter>

#include <algorithm>

using Widgets::ColorToQColor;
using Widgets::ScaleInt;

TkvtRadioButton::TkvtRadioButton(QWidget *AParent, Widgets::TComponent *AOwner)
    : TkvtMarkControl(AParent, AOwner, std::make_unique<TkvtRadioButtonLabel>())
{
    Label().SetCaption(QStringLiteral("RadioButton"));
}

// Siblings are cleared before DoChange, so a handler finds the group settled. They are cleared
// silently, which also keeps the calls from recursing. Changing to false calls DoChange too, but
// leaves the siblings alone.
void TkvtRadioButton::SetChecked(bool AValue)
{
    if (FChecked == AValue)
        return;
    FChecked = AValue;
    if (AValue)
        UncheckGroupSiblings();
    DoChange();
    update();
}

void TkvtRadioButton::SetGroupName(const QString &AValue)
{
    FGroupName = AValue;
    if (FChecked)
        UncheckGroupSiblings();
}

// Dividing by 200 applies the percentage and halves the diameter: 16 at 50 percent gives 4.
qreal TkvtRadioButton::DotRadius() const { return ScaleInt(FCircleSize) * FDotSizePercent / 200.0; }

std::vector<TkvtRadioButton *> TkvtRadioButton::GroupMembers() const
{
    std::vector<TkvtRadioButton *> members;
    if (!Owner() || FGroupName.isEmpty())
        return members;
    for (Widgets::TComponent *component : Owner()->Components()) {
        auto *button = dynamic_cast<TkvtRadioButton *>(component);
        if (button && button->FGroupName.compare(FGroupName, Qt::CaseInsensitive) == 0)
            members.push_back(button);
    }
    return members;
}

void TkvtRadioButton::UncheckGroupSiblings()
{
    for (TkvtRadioButton *button : GroupMembers())
        if (button != this)
            button->SetCheckedSilent(false);
}

void TkvtRadioButton::MoveInGroup(bool AForward)
{
    std::vector<TkvtRadioButton *> usable;
    for (TkvtRadioButton *button : GroupMembers())
        if (button->isEnabled() && IsControlVisible(button))
            usable.push_back(button);
    const auto me = std::find(usable.begin(), usable.end(), this);
    const int n = int(usable.size());
    if (n < 2 || me == usable.end())
        return;
    const int k = int(me - usable.begin());
    // Adding n - 1 steps back without a negative remainder: among three, going back from 0 gives
    // 2.
    TkvtRadioButton *target = usable[AForward ? (k + 1) % n : (k + n - 1) % n];
    target->SetChecked(true);
    target->SetFocus();
}

void TkvtRadioButton::MarkPressed()
{
    if (!ReadOnly())
        SetChecked(true);
}

// Space and the arrow keys return true even when the button is read-only, though nothing changes
// then.
bool TkvtRadioButton::MarkKey(TkvtKey AKey)
{
    switch (AKey) {
    case TkvtKey::Space:
        if (!ReadOnly())
            SetChecked(true);
        return true;
    case TkvtKey::Left:
    case TkvtKey::Up:
    case TkvtKey::Right:
    case TkvtKey::Down:
        if (!ReadOnly())
            MoveInGroup(AKey == TkvtKey::Right || AKey == TkvtKey::Down);
        return true;
    default:
        return false;
    }
}

void TkvtRadioButton::DrawMark(QPainter &APainter, const QRect &AMark)
{
    const bool enabled = isEnabled();
    TColor fill = FColor;
    if (!enabled)
        fill = FColorDisabled;
    else if (Hot() && !ReadOnly())
        fill = FColorHot;
    TColor outline = FBorderColor;
    if (!enabled)
        outline = FBorderColorDisabled;
    else if (Focused())
        outline = FBorderColorFocused;
    const qreal p = ScaleInt(FBorderWidth);
    const QRectF circle(AMark.left() + p / 2, AMark.top() + p / 2, AMark.width() - p, AMark.height() - p);
    APainter.setBrush(ColorToQColor(fill, palette()));
    // Qt draws a pen of width 0 as a one-pixel line, so a missing border needs NoPen.
    APainter.setPen(p > 0 ? QPen(ColorToQColor(outline, palette()), p) : QPen(Qt::NoPen));
    APainter.drawEllipse(circle);
    if (!FChecked)
        return;
    const qreal d = DotRadius();
    APainter.setPen(Qt::NoPen);
    APainter.setBrush(ColorToQColor(enabled ? FDotColor : FDotColorDisabled, palette()));
    // QRectF gives the true centre, 8 for a 16 pixel mark at 0, where QRect would round to 7.
    APainter.drawEllipse(QRectF(AMark).center(), d, d);
}
