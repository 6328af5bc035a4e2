// The edit's input rules: the mask, the number mode and the validation.
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.RegularExpressions.h"
#include "Platform/Rtl/Rtl.Strings.h"

namespace {

// Compares against the ASCII range, so digits of other scripts, which QChar::isDigit would take,
// do not count here.
bool IsAsciiDigit(QChar AChar) { return AChar >= u'0' && AChar <= u'9'; }

// Latin and Russian letters count. Ё and ё are listed on their own because they lie outside the
// code range from А to я.
bool IsMaskLetter(QChar AChar)
{
    const char16_t c = AChar.unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'А' && c <= u'я') || c == u'Ё' ||
           c == u'ё';
}

QChar DecimalSeparator() { return Rtl::FormatSettings().DecimalSeparator; }

// Every "." and "," becomes the process's decimal separator.
QString UnifySeparators(QString AText)
{
    // The text came in by value, so the caller's string keeps its own separators while this copy
    // is changed.
    const QChar separator = DecimalSeparator();
    for (QChar &ch : AText)
        if (ch == u'.' || ch == u',')
            ch = separator;
    return AText;
}

// "1.5" and "1,5" both read as the same number, whichever of the two the process uses as its
// decimal separator.
bool TryNumber(const QString &AText, double &AValue) { return Rtl::TryStrToFloat(UnifySeparators(AText), AValue); }

// "0" or "0." followed by the decimals.
QString FixedPattern(int ADecimalPlaces)
{
    // Two places give "0.00", so 2.5 is formatted with two decimals. The point in the pattern
    // stands for the decimal separator and is not copied literally into the result.
    return ADecimalPlaces <= 0 ? QStringLiteral("0") : QStringLiteral("0.") + QString(ADecimalPlaces, u'0');
}

const QString &EmailPattern()
{
    static const QString pattern = QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$");
    return pattern;
}

// A pattern that does not compile, or a match that runs past the matcher's step limit, counts as
// no match.
bool MatchesSafely(const QString &APattern, const QString &AText)
{
    try {
        return Rtl::TRegEx(APattern).IsMatch(AText);
    } catch (const Rtl::ERegularExpressionError &) {
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sub-objects

TkvtEditLabel::TkvtEditLabel()
{
    // The handler captures this object, so it must stay bound to the label that owns the font.
    // Assign therefore copies the values and the font separately.
    FFont.OnChange = [this] { Changed(); };
}

void TkvtEditLabel::SetFont(const Widgets::TFont &AValue)
{
    AssignFontQuietly(FFont, AValue);
    Changed();
}

void TkvtEditLabel::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtEditLabel *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    // The plain values go in before the font, because SetFont ends in Changed and whoever reacts
    // to that must already find the new caption, position and the rest.
    F = source->F;
    SetFont(source->FFont);
}

KVT_ASSIGN_VALUES(TkvtEditMask)
KVT_ASSIGN_VALUES(TkvtNumberSettings)
KVT_ASSIGN_VALUES(TkvtValidation)

bool TkvtEditMask::IsMaskSlot(QChar AMaskChar) { return AMaskChar == u'#' || AMaskChar == u'@' || AMaskChar == u'*'; }

// Tells whether a character may stand at a mask position. An index outside the mask and a literal
// position both refuse everything, so callers have to move to a slot first, as InsertMaskedChar
// does with NextEditable.
bool TkvtEditMask::CharFitsSlot(QChar AChar, int AIndex) const
{
    if (AIndex < 0 || AIndex >= F.Mask.size())
        return false;
    switch (F.Mask[AIndex].unicode()) {
    case u'#': return IsAsciiDigit(AChar);
    case u'@': return IsMaskLetter(AChar);
    case u'*': return true;
    default: return false;
    }
}

// Lays raw text over the mask and returns a string exactly as long as the mask. With mask "##-##"
// and placeholder "_", "1234" gives "12-34" and "12" gives "12-__". Raw text beyond the last slot
// is dropped.
QString TkvtEditMask::ApplyMask(const QString &ARaw) const
{
    QString masked(F.Mask.size(), F.Placeholder);
    qsizetype read = 0;
    for (int i = 0; i < F.Mask.size(); ++i) {
        if (!IsMaskSlot(F.Mask[i])) {
            masked[i] = F.Mask[i];
            // A saved literal stands where the mask has it; without this a raw value with its
            // literals would stop at the first one and lose the rest.
            if (F.SaveLiterals && read < ARaw.size() && ARaw[read] == F.Mask[i])
                ++read;
            continue;
        }
        // A character that does not fit leaves the placeholder and is not consumed, so it is tried
        // again at the next slot: mask "#@" with raw "a1" gives "_a", and the "1" finds no slot
        // left.
        if (read < ARaw.size() && CharFitsSlot(ARaw[read], i))
            masked[i] = ARaw[read++];
    }
    return masked;
}

// The reverse of ApplyMask for filled slots. A slot holding the placeholder counts as empty and
// leaves no trace, so gaps are lost: "12-_4" under "##-##" becomes "124" without SaveLiterals,
// which ApplyMask would lay out as "12-4_".
QString TkvtEditMask::StripMask(const QString &AMasked) const
{
    QString raw;
    const qsizetype count = qMin(AMasked.size(), F.Mask.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (IsMaskSlot(F.Mask[i])) {
            if (AMasked[i] != F.Placeholder)
                raw += AMasked[i];
        } else if (F.SaveLiterals) {
            raw += AMasked[i];
        }
    }
    return raw;
}

// Finds the first slot at or after the index; a negative index starts at 0. The mask's length
// means there is none, which callers test before they write. In "(###)" index 0 gives 1 and index
// 4 gives 5.
int TkvtEditMask::NextEditable(int AIndex) const
{
    for (int i = qMax(0, AIndex); i < F.Mask.size(); ++i)
        if (IsMaskSlot(F.Mask[i]))
            return i;
    return int(F.Mask.size());
}

// Looks strictly before the index, unlike NextEditable. In "(###)" index 4 gives 3. Without a slot
// to the left the result is 0, which may itself be a literal, so 0 does not prove that a slot was
// found.
int TkvtEditMask::PrevEditable(int AIndex) const
{
    for (int i = qMin(AIndex, int(F.Mask.size())) - 1; i >= 0; --i)
        if (IsMaskSlot(F.Mask[i]))
            return i;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Masked editing

void TkvtEdit::EditMaskChanged()
{
    if (HasMask()) {
        // The masked text is rebuilt from FText, so FText must hold the raw value when the mask
        // changes.
        FMaskText = FEditMask.ApplyMask(FText);
        FCaretPos = FSelStart = FEditMask.NextEditable(0);
        FSelLength = 0;
    } else {
        FMaskText.clear();
        // The masked text could be longer than the raw one: a caret at 5 in "12-34" has to come
        // back to 4 in "1234".
        FCaretPos = qMin(FCaretPos, int(FText.size()));
    }
    // Must precede UpdateTextOffset, which measures through Layout and would otherwise reuse the
    // old layout when the text happens to be equal.
    FLayoutValid = false;
    UpdateTextOffset();
    update();
}

void TkvtEdit::RestripMask() { FText = FEditMask.StripMask(FMaskText); }

// Overwrites the next slot at or after the caret instead of shifting text, so the masked length
// never changes. A character that does not fit is dropped and neither text nor caret moves.
void TkvtEdit::InsertMaskedChar(QChar AChar)
{
    GetDisplayText();
    const int slot = FEditMask.NextEditable(FCaretPos);
    if (slot >= FMaskText.size() || !FEditMask.CharFitsSlot(AChar, slot))
        return;
    FMaskText[slot] = AChar;
    RestripMask();
    // Jumps over literals: after the second digit of "##-##" the caret goes from slot 1 to 3.
    // After the last slot it lands at the end of the mask.
    FCaretPos = FSelStart = FEditMask.NextEditable(slot + 1);
    FSelLength = 0;
    TextChanged();
}

void TkvtEdit::MaskedBackspace()
{
    GetDisplayText();
    // Walks left over literals to the nearest slot, empties it and puts the caret there. With
    // "12-34" and the caret at 3, the dash at 2 is skipped, the "2" at 1 is cleared and the caret
    // becomes 1. Nothing happens when no slot lies to the left.
    for (int i = qMin(FCaretPos, int(FMaskText.size())) - 1; i >= 0; --i) {
        if (TkvtEditMask::IsMaskSlot(FEditMask.Mask()[i])) {
            FMaskText[i] = FEditMask.Placeholder();
            RestripMask();
            FCaretPos = FSelStart = i;
            return;
        }
    }
}

void TkvtEdit::MaskedDelete()
{
    GetDisplayText();
    const int slot = FEditMask.NextEditable(FCaretPos);
    if (slot >= FMaskText.size())
        return;
    // The slot is emptied in place and the caret stays: at caret 2, "12-34" becomes "12-_4". The
    // characters after it do not move up.
    FMaskText[slot] = FEditMask.Placeholder();
    RestripMask();
}

void TkvtEdit::ClearMaskedSelection()
{
    if (!HasSelection())
        return;
    GetDisplayText();
    const auto [from, to] = SelectionRange();
    // Literals inside the selection survive; slots go back to the placeholder, and FText is then
    // derived once from the result.
    for (int i = from; i < to && i < FMaskText.size(); ++i)
        if (TkvtEditMask::IsMaskSlot(FEditMask.Mask()[i]))
            FMaskText[i] = FEditMask.Placeholder();
    RestripMask();
    FCaretPos = FSelStart = from;
    FSelLength = 0;
}

void TkvtEdit::RemoveSelection()
{
    if (HasMask())
        ClearMaskedSelection();
    else
        DeleteSelection();
}

// ---------------------------------------------------------------------------------------------
// Raw text and numbers

QString TkvtEdit::RawText() const { return HasMask() ? FEditMask.StripMask(GetDisplayText()) : FText; }

void TkvtEdit::SetRawText(const QString &AValue)
{
    if (!HasMask()) {
        SetText(AValue);
        return;
    }
    FText = AValue;
    FMaskText = FEditMask.ApplyMask(AValue);
    FCaretPos = int(FMaskText.size());
    TextChanged();
}

qint64 TkvtEdit::AsInteger() const
{
    qint64 value = 0;
    return Rtl::TryStrToInt64(RawText(), value) ? value : 0;
}

void TkvtEdit::SetAsInteger(qint64 AValue) { SetText(Rtl::IntToStr(AValue)); }

// Empty or unreadable text gives 0, which the caller cannot tell from a typed 0; CheckNumber makes
// that distinction.
double TkvtEdit::AsFloat() const
{
    double value = 0;
    return TryNumber(RawText(), value) ? value : 0;
}

void TkvtEdit::SetAsFloat(double AValue)
{
    const int places = FNumberSettings.DecimalPlaces();
    // Without decimal places the number keeps the decimals it has; with two places 2.5 is written
    // with two.
    SetText(places <= 0 ? Rtl::FloatToStr(AValue) : Rtl::FormatFloat(FixedPattern(places), AValue));
}

// Decides whether a typed character may enter a number field. It may also change the character:
// "." and "," become the decimal separator, so the caller must insert AChar as it stands after the
// call.
bool TkvtEdit::AcceptNumberChar(QChar &AChar) const
{
    const QChar separator = DecimalSeparator();
    if (AChar == u'.' || AChar == u',')
        AChar = separator;
    if (IsAsciiDigit(AChar))
        return true;
    // A typed character replaces the selection: what stays is the text around it.
    QString kept = FText;
    int at = FCaretPos;
    if (HasSelection()) {
        const auto [from, to] = SelectionRange();
        kept.remove(from, to - from);
        at = from;
    }
    if (AChar == u'-')
        return FNumberSettings.AllowNegative() && !kept.contains(u'-') && at == 0;
    if (AChar == separator)
        return FNumberSettings.InputMode() == TkvtInputMode::imFloat && !kept.contains(separator);
    return false;
}

QString TkvtEdit::FilterNumberPaste(const QString &AText)
{
    const QChar separator = DecimalSeparator();
    QString text = AText;
    // Runs from the end so that removing a character does not shift those still to be looked at.
    // "1 234,5" loses its space and gets the process's separator. Signs and separators are kept
    // wherever they stand; CheckNumber judges the result.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text[i] == u'.' || text[i] == u',')
            text[i] = separator;
        else if (text[i] != u'-' && !IsAsciiDigit(text[i]) && text[i] != separator)
            text.remove(i, 1);
    }
    return text;
}

void TkvtEdit::NormalizeNumber()
{
    const TkvtInputMode mode = FNumberSettings.InputMode();
    if (mode == TkvtInputMode::imText || FText.isEmpty())
        return;
    // Writes and notifies only on a real change, so normalizing an already normal text raises no
    // change event. The caret goes to the end because the length may differ.
    const auto replace = [this](const QString &AValue) {
        if (AValue == FText)
            return;
        FText = AValue;
        FCaretPos = int(GetDisplayText().size());
        UpdateTextOffset();
        DoChange();
    };
    const int places = FNumberSettings.DecimalPlaces();
    double value = 0;
    if (mode == TkvtInputMode::imFloat) {
        if (!Rtl::Trim(FText).isEmpty() && TryNumber(FText, value))
            replace(Rtl::FormatFloat(FixedPattern(places), value));
    } else {
        // Text that is no integer stays as typed, for validation to report, rather than
        // becoming a 0 that a binding would store.
        qint64 integer = 0;
        if (Rtl::TryStrToInt64(FText, integer))
            replace(Rtl::IntToStr(integer));
    }
    // Read again from FText, since the limits apply to the formatted text: with two places "3.999"
    // has become 4.00, and that is what gets compared. Empty or unreadable text is not limited.
    if (FText.isEmpty() || !TryNumber(FText, value))
        return;
    const auto limitText = [&](double ALimit) {
        return mode == TkvtInputMode::imFloat ? Rtl::FormatFloat(FixedPattern(places), ALimit)
                                              : Rtl::IntToStr(Rtl::Round(ALimit));
    };
    if (FNumberSettings.UseMinValue() && FNumberSettings.MinValue() > value)
        replace(limitText(FNumberSettings.MinValue()));
    else if (FNumberSettings.UseMaxValue() && value > FNumberSettings.MaxValue())
        replace(limitText(FNumberSettings.MaxValue()));
}

// ---------------------------------------------------------------------------------------------
// Validation

bool TkvtEdit::CheckNumber(QString &AError) const
{
    const TkvtInputMode mode = FNumberSettings.InputMode();
    if (mode == TkvtInputMode::imText || FText.isEmpty())
        return true;
    double value = 0;
    qint64 integer = 0;
    // An integer field takes integers only: "12,5" there is as wrong as "12-3".
    const bool isNumber = mode == TkvtInputMode::imInteger ? Rtl::TryStrToInt64(FText, integer) : TryNumber(FText, value);
    if (!isNumber) {
        AError = QStringLiteral("Некорректное число");
        return false;
    }
    if (mode == TkvtInputMode::imInteger)
        value = double(integer);
    if (FNumberSettings.UseMinValue() && FNumberSettings.MinValue() > value) {
        AError = Rtl::Format(QStringLiteral("Минимум: %g"), {FNumberSettings.MinValue()});
        return false;
    }
    if (FNumberSettings.UseMaxValue() && value > FNumberSettings.MaxValue()) {
        AError = Rtl::Format(QStringLiteral("Максимум: %g"), {FNumberSettings.MaxValue()});
        return false;
    }
    return true;
}

bool TkvtEdit::CheckKind(QString &AError)
{
    bool valid = true;
    switch (FValidation.Kind()) {
    case TkvtValidationKind::vkNone:
    // Nothing is checked for these kinds here, so they pass.
    case TkvtValidationKind::vkDataList: break;
    case TkvtValidationKind::vkRequired: valid = !Rtl::Trim(FText).isEmpty(); break;
    case TkvtValidationKind::vkEmail: valid = FText.isEmpty() || MatchesSafely(EmailPattern(), FText); break;
    case TkvtValidationKind::vkPhone: {
        int digits = 0;
        for (const QChar ch : FText)
            digits += IsAsciiDigit(ch) ? 1 : 0;
        // Only the number of digits counts; spaces, brackets, a plus sign and other characters are
        // ignored. Empty text passes, as it does for vkEmail and vkRegex.
        valid = FText.isEmpty() || (digits >= 10 && digits <= 15);
        break;
    }
    case TkvtValidationKind::vkRegex:
        valid = FText.isEmpty() || FValidation.Regex().isEmpty() || MatchesSafely(FValidation.Regex(), FText);
        break;
    case TkvtValidationKind::vkCustom:
        if (OnValidate) {
            QString error;
            OnValidate(this, FText, valid, error);
            if (!valid)
                AError = error;
        }
        // Returns past the common ending, so the handler's own message is kept and ErrorText does
        // not replace it. Without a handler the value is valid.
        return valid;
    }
    if (!valid)
        AError = FValidation.ErrorText();
    return valid;
}

bool TkvtEdit::Validate()
{
    FValidation.SetLastError(QString());
    QString error;
    const bool number = CheckNumber(error);
    // Both checks run even if the first fails, so OnValidate is called either way. They share one
    // error string: a failed kind check replaces the number's message, while a passed one leaves
    // it.
    const bool kind = CheckKind(error);
    FValidation.SetLastError(error);
    FValidation.SetState(number && kind ? TkvtValidationState::vsValid : TkvtValidationState::vsInvalid);
    update();
    return number && kind;
}

void TkvtEdit::ResetValidation()
{
    // Neither valid nor invalid: paintEvent shows the error border for vsInvalid alone, so the
    // normal border colours return.
    FValidation.SetState(TkvtValidationState::vsNone);
    FValidation.SetLastError(QString());
    update();
}
