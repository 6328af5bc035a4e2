/*
 * Creates edit controls from parsed form descriptions whose property values are still text.
 * RegisterFormControlClasses hands Html a factory, which builds a TkvtEdit and passes it with the
 * description to ApplyEditProperties. That function walks the properties in order, parses each
 * known one with an Html::Form… parser or with a helper here that answers an empty optional for
 * bad text, and gives the result to the matching setter. The first bad value stops the walk, and
 * the factory then drops the half-configured edit and returns null with the error filled in.
 */
#include "TovrinUtils/Components/kvtControls/kvtFormControls.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "Platform/Widgets/Widgets.Color.h"

#include <QHash>

#include <optional>

namespace {

// Looks a name up in a table of constants. The match is exact and case-sensitive, so "clwhite" is
// not clWhite. An unknown name gives an empty optional instead of a default, which lets callers
// tell a bad value from a real one.
template <class TEnum>
std::optional<TEnum> FromName(const QHash<QString, TEnum> &ANames, const QString &AValue)
{
    const auto found = ANames.constFind(AValue);
    if (found == ANames.constEnd())
        return std::nullopt;
    return *found;
}

// Tries the named constants first, then a number: hexadecimal after "$", otherwise decimal.
// "$0000FF" and "255" both give 255. Text that is neither a known name nor a complete number gives
// an empty optional.
std::optional<TColor> FormColor(const QString &AValue)
{
    static const QHash<QString, TColor> names = {
        {QStringLiteral("clBlack"), Widgets::clBlack},     {QStringLiteral("clMaroon"), Widgets::clMaroon},
        {QStringLiteral("clGreen"), Widgets::clGreen},     {QStringLiteral("clOlive"), Widgets::clOlive},
        {QStringLiteral("clNavy"), Widgets::clNavy},       {QStringLiteral("clPurple"), Widgets::clPurple},
        {QStringLiteral("clTeal"), Widgets::clTeal},       {QStringLiteral("clGray"), Widgets::clGray},
        {QStringLiteral("clSilver"), Widgets::clSilver},   {QStringLiteral("clRed"), Widgets::clRed},
        {QStringLiteral("clLime"), Widgets::clLime},       {QStringLiteral("clYellow"), Widgets::clYellow},
        {QStringLiteral("clBlue"), Widgets::clBlue},       {QStringLiteral("clFuchsia"), Widgets::clFuchsia},
        {QStringLiteral("clAqua"), Widgets::clAqua},       {QStringLiteral("clWhite"), Widgets::clWhite},
        {QStringLiteral("clNone"), Widgets::clNone},       {QStringLiteral("clDefault"), Widgets::clDefault},
        {QStringLiteral("clWindow"), Widgets::clWindow},   {QStringLiteral("clWindowText"), Widgets::clWindowText},
        {QStringLiteral("clBtnFace"), Widgets::clBtnFace}, {QStringLiteral("clHighlight"), Widgets::clHighlight},
    };
    if (const auto named = FromName(names, AValue))
        return named;
    bool ok = false;
    const qint64 number = AValue.startsWith(u'$') ? AValue.mid(1).toLongLong(&ok, 16) : AValue.toLongLong(&ok, 10);
    // The number is parsed as 64-bit so that this range check sees the real value: "-1" and
    // "$100000000" are refused here instead of being cut down to 32 bits by the cast below.
    if (!ok || number < 0 || number > 0xFFFFFFFFll)
        return std::nullopt;
    return TColor(number);
}

// Reads a set of style names and joins them into one flag value, so fsBold and fsItalic together
// set both flags. One unknown member refuses the whole set, and nothing is applied in part.
std::optional<Widgets::TFontStyles> FormFontStyle(const QString &AValue)
{
    static const QHash<QString, Widgets::TFontStyle> names = {
        {QStringLiteral("fsBold"), Widgets::TFontStyle::fsBold},
        {QStringLiteral("fsItalic"), Widgets::TFontStyle::fsItalic},
        {QStringLiteral("fsUnderline"), Widgets::TFontStyle::fsUnderline},
        {QStringLiteral("fsStrikeOut"), Widgets::TFontStyle::fsStrikeOut},
    };
    const std::optional<QList<QString>> members = Html::FormSet(AValue);
    if (!members)
        return std::nullopt;
    // Starts without flags, so a set that has no members succeeds with a plain style, which
    // differs from the empty optional of a failure.
    Widgets::TFontStyles style;
    for (const QString &member : *members) {
        const auto flag = FromName(names, member);
        if (!flag)
            return std::nullopt;
        style |= *flag;
    }
    return style;
}

} // namespace

// Setters run as the walk goes, so on false the edit already carries the properties listed before
// the bad one. A caller that gets false should discard the edit, as the factory below does. When a
// property is listed twice, the later value wins.
bool ApplyEditProperties(TkvtEdit &AEdit, const Html::TFormObject &AObject, QString &AError)
{
    // The lookup tables are static, so they are built on the first call and shared by later ones.
    // A new enum value needs an entry here before a form can name it.
    static const QHash<QString, TkvtTextAlignment> alignments = {
        {QStringLiteral("dtaLeft"), TkvtTextAlignment::dtaLeft},
        {QStringLiteral("dtaCenter"), TkvtTextAlignment::dtaCenter},
        {QStringLiteral("dtaRight"), TkvtTextAlignment::dtaRight},
    };
    static const QHash<QString, TkvtBorderKind> borders = {
        {QStringLiteral("bkNone"), TkvtBorderKind::bkNone},
        {QStringLiteral("bkRect"), TkvtBorderKind::bkRect},
        {QStringLiteral("bkBottomLine"), TkvtBorderKind::bkBottomLine},
        {QStringLiteral("bkTopLine"), TkvtBorderKind::bkTopLine},
    };
    static const QHash<QString, TkvtLabelPosition> positions = {
        {QStringLiteral("lpNone"), TkvtLabelPosition::lpNone},     {QStringLiteral("lpLeft"), TkvtLabelPosition::lpLeft},
        {QStringLiteral("lpRight"), TkvtLabelPosition::lpRight},   {QStringLiteral("lpTop"), TkvtLabelPosition::lpTop},
        {QStringLiteral("lpBottom"), TkvtLabelPosition::lpBottom}, {QStringLiteral("lpInside"), TkvtLabelPosition::lpInside},
    };
    static const QHash<QString, TkvtEnterKeyAction> enterActions = {
        {QStringLiteral("ekaDefault"), TkvtEnterKeyAction::ekaDefault},
        {QStringLiteral("ekaNextControl"), TkvtEnterKeyAction::ekaNextControl},
        {QStringLiteral("ekaNextControlOrPost"), TkvtEnterKeyAction::ekaNextControlOrPost},
    };

    // Position and size are gathered here and set together after the loop. A description that
    // names only Width keeps the edit's current height and is placed at 0, 0.
    int left = 0, top = 0, width = AEdit.width(), height = AEdit.height();
    for (const Html::TFormProperty &p : AObject.Properties) {
        const QString &v = p.Value;
        // Stays true for a name that matches no branch below, which is how unknown properties pass
        // without an error.
        bool ok = true;
        // Joins parsing and setting: ASet runs only when the parser returned a value, otherwise ok
        // becomes false and the edit is not touched for this property. It takes the optional
        // generically, so the same lambda serves integers, colours, enums and strings.
        const auto apply = [&ok](const auto &AParsed, const auto &ASet) {
            if (AParsed)
                ASet(*AParsed);
            else
                ok = false;
        };
        if (p.Name == QLatin1String("Left"))
            apply(Html::FormInteger(v), [&](int x) { left = x; });
        else if (p.Name == QLatin1String("Top"))
            apply(Html::FormInteger(v), [&](int x) { top = x; });
        else if (p.Name == QLatin1String("Width"))
            apply(Html::FormInteger(v), [&](int x) { width = x; });
        else if (p.Name == QLatin1String("Height"))
            apply(Html::FormInteger(v), [&](int x) { height = x; });
        else if (p.Name == QLatin1String("Alignment"))
            apply(FromName(alignments, v), [&](TkvtTextAlignment x) { AEdit.SetAlignment(x); });
        else if (p.Name == QLatin1String("Color"))
            apply(FormColor(v), [&](TColor x) { AEdit.SetColor(x); });
        else if (p.Name == QLatin1String("Font.Color"))
            apply(FormColor(v), [&](TColor x) { AEdit.Font().SetColor(x); });
        else if (p.Name == QLatin1String("Font.Name"))
            apply(Html::FormString(v), [&](const QString &x) { AEdit.Font().SetName(x); });
        else if (p.Name == QLatin1String("Font.Size"))
            apply(Html::FormInteger(v), [&](int x) { AEdit.Font().SetSize(x); });
        else if (p.Name == QLatin1String("Font.Height"))
            apply(Html::FormInteger(v), [&](int x) { AEdit.Font().SetHeight(x); });
        else if (p.Name == QLatin1String("Font.Style"))
            apply(FormFontStyle(v), [&](Widgets::TFontStyles x) { AEdit.Font().SetStyle(x); });
        else if (p.Name == QLatin1String("BorderKind"))
            apply(FromName(borders, v), [&](TkvtBorderKind x) { AEdit.SetBorderKind(x); });
        else if (p.Name == QLatin1String("RightButton.Visible"))
            apply(Html::FormBoolean(v), [&](bool x) { AEdit.RightButton().SetVisible(x); });
        else if (p.Name == QLatin1String("PaddingV"))
            apply(Html::FormInteger(v), [&](int x) { AEdit.SetPaddingV(x); });
        else if (p.Name == QLatin1String("PaddingH"))
            apply(Html::FormInteger(v), [&](int x) { AEdit.SetPaddingH(x); });
        else if (p.Name == QLatin1String("TabStop"))
            apply(Html::FormBoolean(v), [&](bool x) { AEdit.SetTabStop(x); });
        else if (p.Name == QLatin1String("Text"))
            apply(Html::FormString(v), [&](const QString &x) { AEdit.SetText(x); });
        else if (p.Name == QLatin1String("Label.Caption"))
            apply(Html::FormString(v), [&](const QString &x) { AEdit.Label().SetCaption(x); });
        else if (p.Name == QLatin1String("Label.Position"))
            apply(FromName(positions, v), [&](TkvtLabelPosition x) { AEdit.Label().SetPosition(x); });
        else if (p.Name == QLatin1String("EnterKeyAction"))
            apply(FromName(enterActions, v), [&](TkvtEnterKeyAction x) { AEdit.SetEnterKeyAction(x); });
        else if (p.Name == QLatin1String("SelectAllOnEnter"))
            apply(Html::FormBoolean(v), [&](bool x) { AEdit.SetSelectAllOnEnter(x); });
        else if (p.Name == QLatin1String("ReadOnly"))
            apply(Html::FormBoolean(v), [&](bool x) { AEdit.SetReadOnly(x); });
        else if (p.Name == QLatin1String("MaxLength"))
            apply(Html::FormInteger(v), [&](int x) { AEdit.SetMaxLength(x); });
        if (!ok) {
            AError = QStringLiteral("line %1: %2 cannot be %3").arg(p.Line).arg(p.Name, v);
            return false;
        }
    }
    // Checked after the loop because Width and Height may come in either order, and because a size
    // kept from the edit must pass as well. This error carries no line number, since it belongs to
    // no single property.
    if (width <= 0 || height <= 0) {
        AError = QStringLiteral("the size %1 x %2 is empty").arg(width).arg(height);
        return false;
    }
    AEdit.SetBounds(left, top, width, height);
    return true;
}

// The work sits in the initialiser of a static local, which the language runs once, on the first
// call; later calls find it done.
void RegisterFormControlClasses()
{
    static const bool registered = [] {
        Html::RegisterControlClass(QStringLiteral("TkvtEdit"),
                                   [](const Html::TFormObject &AObject, QWidget *AParent, QString &AError) -> QWidget * {
                                       // Held by a unique_ptr so that a failed description deletes
                                       // the edit, which also takes it out of AParent's children.
                                       auto edit = std::make_unique<TkvtEdit>(AParent);
                                       if (!ApplyEditProperties(*edit, AObject, AError))
                                           return nullptr;
                                       // Ownership passes to the caller, and to AParent through
                                       // Qt's parent-child rule when there is one.
                                       return edit.release();
                                   });
        return true;
    }();
    Q_UNUSED(registered);
}
