/*
 * Describes the fields of a table: name, type, default and limits of each, the check of a value
 * against them, and the collection that holds the definitions. The collection owns its
 * definitions, and each one points back to it. A change announced by a definition or by the
 * collection runs through Changed and Update into the owner's ApplyFieldDefs, unless an update
 * block is open; the chained setters announce nothing. Defaults and fallbacks that depend on the
 * current time read it from the shared clock.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <algorithm>

namespace {

Rtl::TDateTime CurrentDate() { return Rtl::TDateTime::FromQDate(Threading::DefaultClock().Now().date()); }

// Encoded from its parts rather than cut from the timestamp, which would leave rounding noise.
Rtl::TDateTime CurrentTime()
{
    // The clock is read once, so hour, minute, second and millisecond belong to the same moment.
    const QTime time = Threading::DefaultClock().Now().time();
    return Rtl::EncodeTime(time.hour(), time.minute(), time.second(), time.msec());
}

QString TypeName(TThSafeFieldType AType)
{
    switch (AType) {
    case TThSafeFieldType::tftNull: return QStringLiteral("Null");
    case TThSafeFieldType::tftString: return QStringLiteral("String");
    case TThSafeFieldType::tftInteger: return QStringLiteral("Integer");
    case TThSafeFieldType::tftFloat: return QStringLiteral("Float");
    case TThSafeFieldType::tftBoolean: return QStringLiteral("Boolean");
    case TThSafeFieldType::tftDateTime: return QStringLiteral("DateTime");
    }
    // Reached only by a value outside the enumeration, since the switch names each kind.
    return QString();
}

const QString kLineBreak = QStringLiteral("\r\n");

} // namespace

// The single source of the current moment for timestamp defaults and for the date fallback at the
// end.
Rtl::TDateTime ClockNow() { return Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()); }

// ---- Validation results ----

TValidationError TValidationError::Create(const QString &AFieldName, const QString &AMessage)
{
    return TValidationError{AFieldName, AMessage};
}

// A pass is the value-initialised result, so the default values of its members have to describe
// success.
TValidationResult TValidationResult::Success() { return TValidationResult{}; }

TValidationResult TValidationResult::Failure(const QList<TValidationError> &AErrors)
{
    return TValidationResult{false, AErrors};
}

// Gives one "field: message" line per error in the order they were found. The last line ends with
// a break as well, and no errors give an empty text.
QString TValidationResult::GetErrorMessages() const
{
    QString result;
    for (const TValidationError &error : Errors)
        result += error.FieldName + QStringLiteral(": ") + error.ErrorMessage + kLineBreak;
    return result;
}

// The same form as a line of GetErrorMessages but without the line break. Validate checks the
// lower limit before the upper one, so a lower-limit error comes first.
QString TValidationResult::GetFirstError() const
{
    if (Errors.isEmpty())
        return QString();
    return Errors.first().FieldName + QStringLiteral(": ") + Errors.first().ErrorMessage;
}

// Field names are compared without regard to case, as in IndexOf.
bool TValidationResult::HasError(const QString &AFieldName) const
{
    return std::any_of(Errors.begin(), Errors.end(),
                       [&](const TValidationError &error) { return Rtl::SameText(error.FieldName, AFieldName); });
}

EkvtValidationError::EkvtValidationError(const QString &AFieldName, TkvtDataRecord *ARecord, const QString &AMessage)
    : Exception(AMessage), FFieldName(AFieldName), FRecord(ARecord)
{
}

TFieldInfo TFieldInfo::Create(const QString &AFieldName, TThSafeFieldType AFieldType, qint32 AMaxLength)
{
    return TFieldInfo{AFieldName, AFieldType, AMaxLength};
}

// ---- One definition ----

int TkvtFieldDef::Index() const
{
    // A definition that belongs to no collection has no position. Otherwise it is searched by
    // address and not by name, so definitions with equal names are still told apart; the cost
    // grows with the length of the list.
    if (!FCollection)
        return -1;
    const auto &items = FCollection->FItems;
    const auto it = std::find_if(items.begin(), items.end(), [this](const auto &item) { return item.get() == this; });
    return it == items.end() ? -1 : int(it - items.begin());
}

// A definition on its own has nobody to tell, so its setters work without a collection.
void TkvtFieldDef::Changed()
{
    if (FCollection)
        FCollection->Changed(this);
}

void TkvtFieldDef::SetFieldName(const QString &AValue)
{
    // The comparison is exact, so going from "Id" to "ID" counts as a change and is announced,
    // although lookups treat the two names as equal.
    if (AValue == FFieldName)
        return;
    // Stored before the announcement, because the owner applies the definitions during that call
    // and has to find the new name.
    FFieldName = AValue;
    Changed();
}

// Setting the same type again is silent. The stored defaults and limits are left alone; only which
// of them apply changes with the type.
void TkvtFieldDef::SetFieldType(TThSafeFieldType AValue)
{
    if (AValue == FFieldType)
        return;
    FFieldType = AValue;
    Changed();
}

// Copies the settings but not FCollection, so the target stays in its own list at its own place.
// Nothing is announced from here; the collection's Assign does that once for the whole list. A
// setting added to the class has to be added here too, or copies will lose it.
void TkvtFieldDef::Assign(const TkvtFieldDef *ASource)
{
    if (!ASource)
        throw Rtl::EConvertError(QStringLiteral("Cannot assign a nil to a TkvtFieldDef"));
    if (ASource == this)
        return;
    FFieldName = ASource->FFieldName;
    FFieldType = ASource->FFieldType;
    FSize = ASource->FSize;
    FRequired = ASource->FRequired;
    FHasDefault = ASource->FHasDefault;
    FDefaultString = ASource->FDefaultString;
    FDefaultInt = ASource->FDefaultInt;
    FDefaultFloat = ASource->FDefaultFloat;
    FDefaultBool = ASource->FDefaultBool;
    FDefaultDateTime = ASource->FDefaultDateTime;
    FDynamicDefault = ASource->FDynamicDefault;
    FMinValue = ASource->FMinValue;
    FMaxValue = ASource->FMaxValue;
    FMinLength = ASource->FMinLength;
    FMaxLength = ASource->FMaxLength;
    FUseMinValue = ASource->FUseMinValue;
    FUseMaxValue = ASource->FUseMaxValue;
    FUseMinLength = ASource->FUseMinLength;
    FUseMaxLength = ASource->FUseMaxLength;
    FCustomErrorMessage = ASource->FCustomErrorMessage;
}

// Builds a one-line summary. A required string field Code of size 20 with the default x reads:
// Code: String(20) = "x" *. An unnamed definition shows the class name instead.
QString TkvtFieldDef::GetDisplayName() const
{
    if (FFieldName.isEmpty())
        return QStringLiteral("TkvtFieldDef");
    QString result = FFieldName + QStringLiteral(": ") + TypeName(FFieldType);
    if (FFieldType == TThSafeFieldType::tftString)
        result += u'(' + Rtl::IntToStr(FSize) + u')';
    // Only the fixed default is printed; FDynamicDefault plays no part in the summary.
    if (FHasDefault) {
        switch (FFieldType) {
        case TThSafeFieldType::tftString: result += QStringLiteral(" = \"") + FDefaultString + u'"'; break;
        case TThSafeFieldType::tftInteger: result += QStringLiteral(" = ") + Rtl::IntToStr(FDefaultInt); break;
        case TThSafeFieldType::tftFloat: result += QStringLiteral(" = ") + Rtl::FloatToStr(FDefaultFloat); break;
        case TThSafeFieldType::tftBoolean:
            result += QStringLiteral(" = ") + (FDefaultBool ? QStringLiteral("True") : QStringLiteral("False"));
            break;
        case TThSafeFieldType::tftDateTime:
            result += QStringLiteral(" = ") + Rtl::DateTimeToStr(FDefaultDateTime);
            break;
        // A field without a type has no default to show.
        case TThSafeFieldType::tftNull: break;
        }
    }
    if (FRequired)
        result += QStringLiteral(" *");
    return result;
}

// A dynamic default wins over a fixed one and is worked out anew on each call, so two calls can
// give different moments.
TFieldValue TkvtFieldDef::GetDefaultValue() const
{
    switch (FDynamicDefault) {
    case TDynamicDefault::ddCurrentTimestamp: return TFieldValue(ClockNow());
    case TDynamicDefault::ddCurrentDate: return TFieldValue(CurrentDate());
    case TDynamicDefault::ddCurrentTime: return TFieldValue(CurrentTime());
    case TDynamicDefault::ddNone: break;
    }
    if (!FHasDefault)
        return TFieldValue();
    // There is one stored default per type, and the field's own type chooses which of them is
    // read.
    switch (FFieldType) {
    case TThSafeFieldType::tftString: return TFieldValue(FDefaultString);
    case TThSafeFieldType::tftInteger: return TFieldValue(FDefaultInt);
    case TThSafeFieldType::tftFloat: return TFieldValue(FDefaultFloat);
    case TThSafeFieldType::tftBoolean: return TFieldValue(FDefaultBool);
    case TThSafeFieldType::tftDateTime: return TFieldValue(FDefaultDateTime);
    case TThSafeFieldType::tftNull: break;
    }
    return TFieldValue();
}

void TkvtFieldDef::SetDefaultValue(const TFieldValue &AValue)
{
    // A null value removes the default by clearing this flag alone; the stored values stay but are
    // no longer read by GetDefaultValue.
    FHasDefault = !AValue.IsNull();
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftString: FDefaultString = AValue.AsString(); break;
    case TThSafeFieldType::tftInteger: FDefaultInt = AValue.IntValue(); break;
    case TThSafeFieldType::tftFloat: FDefaultFloat = AValue.FloatValue(); break;
    case TThSafeFieldType::tftBoolean: FDefaultBool = AValue.BoolValue(); break;
    case TThSafeFieldType::tftDateTime: FDefaultDateTime = AValue.DateTimeValue(); break;
    case TThSafeFieldType::tftNull: break;
    }
}

// Decides what counts as not filled in: null, a string of nothing but blanks, and the zero date.
// The number 0 and false are real values, so a required integer field accepts 0.
bool TkvtFieldDef::IsEmpty(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return true;
    case TThSafeFieldType::tftString: return Rtl::Trim(AValue.StringValue()).isEmpty();
    case TThSafeFieldType::tftDateTime: return AValue.DateTimeValue().Value() == 0.0;
    case TThSafeFieldType::tftInteger:
    case TThSafeFieldType::tftFloat:
    case TThSafeFieldType::tftBoolean: return false;
    }
    return false;
}

// A custom message replaces each standard text, so a missing value and a broken limit then read
// the same.
QString TkvtFieldDef::Message(const QString &AStandard) const
{
    return FCustomErrorMessage.isEmpty() ? AStandard : FCustomErrorMessage;
}

// Checks run in two stages: first whether there is a value at all, then the limits that belong to
// the field's type. Both limits are tested, so the result can hold more than one error.
TValidationResult TkvtFieldDef::Validate(const TFieldValue &AValue) const
{
    QList<TValidationError> errors;
    const auto fail = [&](const QString &AMessage) {
        errors.append(TValidationError::Create(FFieldName, Message(AMessage)));
    };
    const bool empty = IsEmpty(AValue);
    // A missing required value is reported alone, because the limits have nothing to measure.
    if (FRequired && empty) {
        fail(QStringLiteral("Поле обязательно для заполнения"));
        return TValidationResult::Failure(errors);
    }
    // An optional field may stay empty whatever its limits are: with a minimum length of 3, an
    // empty string passes while "ab" does not.
    if (empty)
        return TValidationResult::Success();

    switch (FFieldType) {
    case TThSafeFieldType::tftString: {
        // Counts UTF-16 units of the untrimmed text, so surrounding blanks add to the length and a
        // character outside the basic plane counts as two. The limits are inclusive: with a
        // maximum of 5, five units pass and six fail.
        const qsizetype length = AValue.AsString().size();
        if (FUseMinLength && length < FMinLength)
            fail(Rtl::Format(QStringLiteral("Минимальная длина: %d символов"), {FMinLength}));
        if (FUseMaxLength && length > FMaxLength)
            fail(Rtl::Format(QStringLiteral("Максимальная длина: %d символов"), {FMaxLength}));
        break;
    }
    case TThSafeFieldType::tftInteger:
    case TThSafeFieldType::tftFloat: {
        // The limits are doubles, so an integer is compared as a double; whole numbers are exact
        // there up to 2 to the power of 53. A value equal to a limit passes.
        const double value =
            FFieldType == TThSafeFieldType::tftInteger ? double(AValue.AsInt64()) : AValue.AsFloat();
        if (FUseMinValue && value < FMinValue)
            fail(Rtl::Format(QStringLiteral("Минимальное значение: %g"), {FMinValue}));
        if (FUseMaxValue && value > FMaxValue)
            fail(Rtl::Format(QStringLiteral("Максимальное значение: %g"), {FMaxValue}));
        break;
    }
    case TThSafeFieldType::tftDateTime: {
        // Dates share FMinValue and FMaxValue with the numbers, held as the numeric value of a
        // TDateTime. This is why the messages turn the limit back into a date before printing it.
        const double value = AValue.AsDateTime().Value();
        if (FUseMinValue && value < FMinValue)
            fail(Rtl::Format(QStringLiteral("Минимальная дата: %s"),
                             {Rtl::DateTimeToStr(Rtl::TDateTime(FMinValue))}));
        if (FUseMaxValue && value > FMaxValue)
            fail(Rtl::Format(QStringLiteral("Максимальная дата: %s"),
                             {Rtl::DateTimeToStr(Rtl::TDateTime(FMaxValue))}));
        break;
    }
    // These types have no limits; only the required check above applies to them.
    case TThSafeFieldType::tftBoolean:
    case TThSafeFieldType::tftNull: break;
    }
    return errors.isEmpty() ? TValidationResult::Success() : TValidationResult::Failure(errors);
}

// First of the chained setters, which return the definition itself so that calls can be strung
// together. They write the type directly and, unlike SetFieldType, do not call Changed. ASize is
// kept for the definition, but Validate does not look at it; a length check needs SetMaxLength.
TkvtFieldDef &TkvtFieldDef::AsString(qint32 ASize)
{
    FFieldType = TThSafeFieldType::tftString;
    FSize = ASize;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::AsInteger()
{
    FFieldType = TThSafeFieldType::tftInteger;
    return *this;
}

// Has the same effect as AsInteger: there is one integer type, and its default is taken as a
// 64-bit value.
TkvtFieldDef &TkvtFieldDef::AsInt64()
{
    FFieldType = TThSafeFieldType::tftInteger;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::AsFloat()
{
    FFieldType = TThSafeFieldType::tftFloat;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::AsBoolean()
{
    FFieldType = TThSafeFieldType::tftBoolean;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::AsDateTime()
{
    FFieldType = TThSafeFieldType::tftDateTime;
    return *this;
}

// Each overload fills the stored default of its own type and does not look at FFieldType. The call
// may therefore come before or after the one that sets the type; what counts is that the two agree
// when the default is read.
TkvtFieldDef &TkvtFieldDef::WithDefault(const QString &AValue)
{
    FHasDefault = true;
    FDefaultString = AValue;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::WithDefault(qint64 AValue)
{
    FHasDefault = true;
    FDefaultInt = AValue;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::WithDefault(double AValue)
{
    FHasDefault = true;
    FDefaultFloat = AValue;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::WithDefault(bool AValue)
{
    FHasDefault = true;
    FDefaultBool = AValue;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::WithDefault(Rtl::TDateTime AValue)
{
    FHasDefault = true;
    FDefaultDateTime = AValue;
    return *this;
}

// With true, Validate rejects what IsEmpty calls empty, and GetRequiredFieldFallback starts to
// supply a value for the field.
TkvtFieldDef &TkvtFieldDef::SetRequired(bool AValue)
{
    FRequired = AValue;
    return *this;
}

// The flag records that a limit was set, so 0 works as a real limit and not as "none". For a date
// field the number is the numeric value of the date.
TkvtFieldDef &TkvtFieldDef::SetMinValue(double AValue)
{
    FMinValue = AValue;
    FUseMinValue = true;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::SetMaxValue(double AValue)
{
    FMaxValue = AValue;
    FUseMaxValue = true;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::SetRange(double AMin, double AMax)
{
    SetMinValue(AMin);
    return SetMaxValue(AMax);
}

// Applies to string fields only; as with the numeric limits, a flag and not the value switches the
// check on.
TkvtFieldDef &TkvtFieldDef::SetMinLength(qint32 AValue)
{
    FMinLength = AValue;
    FUseMinLength = true;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::SetMaxLength(qint32 AValue)
{
    FMaxLength = AValue;
    FUseMaxLength = true;
    return *this;
}

TkvtFieldDef &TkvtFieldDef::SetLengthRange(qint32 AMin, qint32 AMax)
{
    SetMinLength(AMin);
    return SetMaxLength(AMax);
}

// An empty text brings the standard messages back, because Message tests for emptiness.
TkvtFieldDef &TkvtFieldDef::SetErrorMessage(const QString &AMessage)
{
    FCustomErrorMessage = AMessage;
    return *this;
}

// ---- The collection ----

TkvtFieldDefs::~TkvtFieldDefs() = default;

// The reference points into a definition the collection owns. It stays good while others are
// added, since the vector moves only the owning pointers, and ends when this definition is
// deleted.
TkvtFieldDef &TkvtFieldDefs::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Rtl::EListError(Rtl::Format(QStringLiteral("List index out of bounds (%d)"), {AIndex}));
    return *FItems[size_t(AIndex)];
}

// Copies the settings into the definition already at that place, so references to it stay good. An
// index outside the list raises.
void TkvtFieldDefs::SetItems(int AIndex, const TkvtFieldDef &AValue) { Items(AIndex).Assign(&AValue); }

TkvtFieldDef &TkvtFieldDefs::Add(const QString &AFieldName)
{
    TkvtFieldDef &item = *FItems.emplace_back(std::make_unique<TkvtFieldDef>());
    // Links the definition to its collection, so that its later setters can announce changes and
    // Index can find it.
    item.FCollection = this;
    // The table hears of the new definition while it has no name yet, so an applied schema gets
    // no column for it until the schema is reset.
    Changed(nullptr);
    // Written straight to the member and not through SetFieldName, so the name brings no second
    // announcement.
    item.FFieldName = AFieldName;
    return item;
}

TkvtFieldDef &TkvtFieldDefs::Add(const QString &AFieldName, TThSafeFieldType AFieldType, qint32 ASize)
{
    TkvtFieldDef &item = Add(AFieldName);
    // The name is already in place here. The setter announces only if the type differs from the
    // one a new definition starts with.
    item.SetFieldType(AFieldType);
    item.SetSize(ASize);
    return item;
}

void TkvtFieldDefs::Delete(int AIndex)
{
    Items(AIndex); // raises outside the list
    // Destroys the definition, so references to it end here, and the ones behind it move down by
    // one index.
    FItems.erase(FItems.begin() + AIndex);
    Changed(nullptr);
}

void TkvtFieldDefs::Clear()
{
    // Clearing an empty list changes nothing, so the owner is not made to apply it again.
    if (FItems.empty())
        return;
    FItems.clear();
    Changed(nullptr);
}

void TkvtFieldDefs::Assign(const TkvtFieldDefs &ASource)
{
    // Needed for more than speed: Clear below would destroy the definitions that are about to be
    // copied.
    if (&ASource == this)
        return;
    BeginUpdate();
    // EndUpdate announces the result once, also when a copy fails half-way.
    struct TUpdateEnd {
        TkvtFieldDefs &Defs;
        ~TUpdateEnd() { Defs.EndUpdate(); }
    } end{*this};
    Clear();
    // Clear and Add both announce, but the open update block holds that back. The empty name is a
    // placeholder that the copy overwrites along with the other settings.
    for (const auto &source : ASource.FItems)
        Add(QString()).Assign(source.get());
}

void TkvtFieldDefs::EndUpdate()
{
    Q_ASSERT(FUpdateCount > 0);
    // Only the outermost block announces. With two blocks open, the first EndUpdate takes the
    // count from 2 to 1 in silence and the second takes it to 0 and reports. It reports even if
    // nothing was changed in between.
    if (--FUpdateCount == 0)
        Changed(nullptr);
}

// The pointer is borrowed from the collection; null means that no definition has this name.
TkvtFieldDef *TkvtFieldDefs::FindField(const QString &AFieldName) const
{
    const int index = IndexOf(AFieldName);
    return index < 0 ? nullptr : FItems[size_t(index)].get();
}

// Ignores case and returns the first match. Add does not refuse a name already in use, so a later
// duplicate stays hidden behind the earlier one.
int TkvtFieldDefs::IndexOf(const QString &AFieldName) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (Rtl::SameText(FItems[i]->FFieldName, AFieldName))
            return int(i);
    return -1;
}

// An unknown name is ignored, unlike a bad index in Delete. With duplicate names only the first
// one goes.
void TkvtFieldDefs::Remove(const QString &AFieldName)
{
    const int index = IndexOf(AFieldName);
    if (index >= 0)
        Delete(index);
}

void TkvtFieldDefs::Changed(TkvtFieldDef *AItem)
{
    // Changes made inside an update block are not queued one by one; the closing EndUpdate stands
    // for them all.
    if (FUpdateCount == 0)
        Update(AItem);
}

// Tables are built in code and have no loading or design state, so every announced change may
// turn the definitions into columns.
void TkvtFieldDefs::Update(TkvtFieldDef *)
{
    // A collection without an owner can still be filled and searched; its changes just lead
    // nowhere.
    if (FOwner)
        FOwner->ApplyFieldDefs();
}

// ---- Required-field fallback ----

TFieldValue GetRequiredFieldFallback(const TkvtDataList *ADataList, const QString &AFieldName)
{
    // With no table, an unknown field or a field that is not required there is nothing to
    // substitute, so an empty value is returned and the caller's value question stays open.
    if (!ADataList)
        return TFieldValue();
    const TkvtFieldDef *def = ADataList->FieldDefs().FindField(AFieldName);
    if (!def || !def->Required())
        return TFieldValue();
    // A default set on the field comes before the general value for its type.
    if (def->HasDefault())
        return def->GetDefaultValue();
    // Zero and false count as filled in by IsEmpty, so they satisfy a required field. The cast to
    // qint64 and the literal 0.0 choose between an integer and a float value.
    switch (def->FieldType()) {
    case TThSafeFieldType::tftInteger: return TFieldValue(qint64(0));
    case TThSafeFieldType::tftFloat: return TFieldValue(0.0);
    case TThSafeFieldType::tftBoolean: return TFieldValue(false);
    case TThSafeFieldType::tftDateTime: return TFieldValue(ClockNow());
    case TThSafeFieldType::tftString:
    case TThSafeFieldType::tftNull: return TFieldValue(QString());
    }
    return TFieldValue();
}
