/*
 * Turns field definitions into live fields and carries values between them and the storage of a
 * concrete data set. Opening makes one field per definition in the same order, so a field's index
 * is also its column in GetFieldData and SetFieldData. Reads go from the field to that storage,
 * while SetValue first passes the value through ConvertToFieldType, so the storage receives the
 * column's own variant kind. Open and Close frame the life of the fields and check the state, so a
 * repeated call of either does nothing.
 */
#include "Platform/DataSet/DataSet.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <cmath>

namespace DataSet {

TFieldDef &TFieldDefs::Add(const QString &AName, TFieldType ADataType, qint32 ASize, bool ARequired)
{
    // The reference points into a growing vector, so use it before the next Add, which may move
    // the items.
    return FItems.emplace_back(TFieldDef{AName, ADataType, ASize, ARequired});
}

const TFieldDef &TFieldDefs::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Rtl::EListError(Rtl::Format(QStringLiteral("List index out of bounds (%d)"), {AIndex}));
    return FItems[size_t(AIndex)];
}

const TFieldDef *TFieldDefs::Find(const QString &AName) const
{
    // With duplicate names the first definition added wins.
    for (const TFieldDef &def : FItems)
        if (Rtl::SameText(def.Name, AName))
            return &def;
    return nullptr;
}

Rtl::TVariant ConvertToFieldType(const Rtl::TVariant &AValue, TFieldType ADataType)
{
    // Tested before the switch, so an absent value is stored as Null for every kind and never
    // reaches a numeric conversion.
    if (AValue.IsNull() || AValue.IsEmpty())
        return Rtl::TVariant::Null();
    switch (ADataType) {
    case TFieldType::ftSmallint: return Rtl::TVariant::Smallint(qint16(AValue.ToInt64()));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return Rtl::TVariant(int(AValue.ToInt64()));
    case TFieldType::ftWord: return Rtl::TVariant::Word(quint16(AValue.ToInt64()));
    case TFieldType::ftLargeint: return Rtl::TVariant(AValue.ToInt64());
    case TFieldType::ftShortint: return Rtl::TVariant::ShortInt(qint8(AValue.ToInt64()));
    case TFieldType::ftByte: return Rtl::TVariant::Byte(quint8(AValue.ToInt64()));
    case TFieldType::ftLongWord: return Rtl::TVariant::LongWord(quint32(AValue.ToInt64()));
    case TFieldType::ftBoolean: return Rtl::TVariant(AValue.ToBool());
    case TFieldType::ftFloat:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftExtended: return Rtl::TVariant(AValue.ToDouble());
    case TFieldType::ftSingle: return Rtl::TVariant::Single(float(AValue.ToDouble()));
    case TFieldType::ftCurrency:
        // Currency holds a whole number of scaled units; llround takes the nearest one, halves
        // away from zero, where a plain cast would cut the fraction off.
        return Rtl::TVariant::Currency(qint64(std::llround(AValue.ToDouble() * double(Rtl::kCurrencyScale))));
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return Rtl::TVariant(AValue.ToDateTime());
    // Spelled out instead of a default, so a compiler that checks enum switches can point here
    // when a kind is added.
    case TFieldType::ftUnknown:
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo:
    case TFieldType::ftBlob: break;
    }
    return Rtl::TVariant(AValue.ToString());
}

// ---- Fields ----

TField::TField(TDataSet *ADataSet, int AIndex, const TFieldDef &ADef)
    : FDataSet(ADataSet), FIndex(AIndex), FFieldName(ADef.Name), FDataType(ADef.DataType), FSize(ADef.Size),
      FRequired(ADef.Required)
{
}

bool TField::IsNull() const
{
    const Rtl::TVariant value = FDataSet->GetFieldData(FIndex);
    return value.IsNull() || value.IsEmpty();
}

void TField::Clear() { FDataSet->SetFieldData(FIndex, Rtl::TVariant::Null()); }

QString TField::AsString() const { return IsNull() ? QString() : Value().ToString(); }

void TField::SetAsString(const QString &AValue) { SetValue(Rtl::TVariant(AValue)); }

qint64 TField::AsLargeInt() const { return IsNull() ? 0 : Value().ToInt64(); }

void TField::SetAsLargeInt(qint64 AValue) { SetValue(Rtl::TVariant(AValue)); }

double TField::AsFloat() const { return IsNull() ? 0.0 : Value().ToDouble(); }

void TField::SetAsFloat(double AValue) { SetValue(Rtl::TVariant(AValue)); }

bool TField::AsBoolean() const { return !IsNull() && Value().ToBool(); }

void TField::SetAsBoolean(bool AValue) { SetValue(Rtl::TVariant(AValue)); }

Rtl::TDateTime TField::AsDateTime() const { return IsNull() ? Rtl::TDateTime() : Value().ToDateTime(); }

void TField::SetAsDateTime(Rtl::TDateTime AValue) { SetValue(Rtl::TVariant(AValue)); }

Rtl::TVariant TField::Value() const
{
    const Rtl::TVariant value = FDataSet->GetFieldData(FIndex);
    // Empty is folded into Null, so callers meet only one form of "no value".
    return value.IsEmpty() ? Rtl::TVariant::Null() : value;
}

void TField::SetValue(const Rtl::TVariant &AValue)
{
    // The conversion runs before the store, so if it throws the row keeps its previous value.
    FDataSet->SetFieldData(FIndex, ConvertToFieldType(AValue, FDataType));
}

// ---- Data sets ----

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() = default;

void TDataSet::Open()
{
    if (Active())
        return;
    // A DoOpen that throws leaves the state inactive but the fields made; clearing here keeps the
    // next Open from adding a second set.
    FFields.clear();
    for (int i = 0; i < FFieldDefs.Count(); ++i)
        FFields.push_back(std::make_unique<TField>(this, i, FFieldDefs.Items(i)));
    DoOpen();
    // Set last, so the data set counts as active only once DoOpen has succeeded.
    FState = TDataSetState::dsBrowse;
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (FState == TDataSetState::dsInsert)
        Cancel();
    DoClose();
    // Pointers and references obtained from Fields or FindField end here.
    FFields.clear();
    FState = TDataSetState::dsInactive;
}

TField &TDataSet::Fields(int AIndex) const
{
    if (AIndex < 0 || AIndex >= FieldCount())
        throw Rtl::EListError(Rtl::Format(QStringLiteral("List index out of bounds (%d)"), {AIndex}));
    return *FFields[size_t(AIndex)];
}

TField *TDataSet::FindField(const QString &AName) const
{
    for (const auto &field : FFields)
        if (Rtl::SameText(field->FieldName(), AName))
            return field.get();
    return nullptr;
}

void TDataSet::EnableControls()
{
    // The floor at 0 keeps an extra call from reaching -1, after which the next DisableControls
    // would only return to 0 and disable nothing.
    if (FDisableCount > 0)
        --FDisableCount;
}

void TDataSet::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

} // namespace DataSet
