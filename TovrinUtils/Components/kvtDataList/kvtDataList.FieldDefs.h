#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TkvtFieldDefs;

// Declared fields of a table: type, size, display name, static or dynamic default and validation
// limits. Declarations become columns, give new records their defaults and validate records and
// values when the table asks for it.

enum class TDynamicDefault : quint8 { ddNone, ddCurrentTimestamp, ddCurrentDate, ddCurrentTime };

// Now by the process clock (Threading::DefaultClock), which tests can set: dynamic defaults,
// expressions, validation and change events read it.
Rtl::TDateTime ClockNow();

struct TValidationError {
    QString FieldName;
    QString ErrorMessage;

    static TValidationError Create(const QString &AFieldName, const QString &AMessage);
};

struct TValidationResult {
    bool IsValid = true;
    QList<TValidationError> Errors;

    static TValidationResult Success();
    static TValidationResult Failure(const QList<TValidationError> &AErrors);
    // "FIELD: message" per error, each line ended by CR LF, the last one too.
    QString GetErrorMessages() const;
    // "FIELD: message" of the first error, without a line break; empty without errors.
    QString GetFirstError() const;
    // Field names compare ignoring ASCII case.
    bool HasError(const QString &AFieldName) const;
};

class EkvtValidationError : public Rtl::Exception {
public:
    EkvtValidationError(const QString &AFieldName, TkvtDataRecord *ARecord, const QString &AMessage);

    const QString &FieldName() const { return FFieldName; }
    // Not owned: the record that failed, still in its table.
    TkvtDataRecord *Rec() const { return FRecord; }

private:
    QString FFieldName;
    TkvtDataRecord *FRecord;
};

// A column as the values describe it; the file formats write these.
struct TFieldInfo {
    QString FieldName;
    TThSafeFieldType FieldType = TThSafeFieldType::tftNull;
    qint32 MaxLength = 0;

    static TFieldInfo Create(const QString &AFieldName, TThSafeFieldType AFieldType, qint32 AMaxLength);
};

// One declared field. Changing the name or the type through its setter tells the collection;
// every other setter, the fluent ones included, only writes the field.
class TkvtFieldDef {
public:
    TkvtFieldDef() = default;
    TkvtFieldDef(const TkvtFieldDef &) = delete;
    TkvtFieldDef &operator=(const TkvtFieldDef &) = delete;

    TkvtFieldDefs *Collection() const { return FCollection; }
    // Position in the collection; -1 outside one.
    int Index() const;

    // Copies everything but DisplayName. A nil source raises Rtl::EConvertError.
    void Assign(const TkvtFieldDef *ASource);
    // "NAME: String(50) = "abc" *"; the class name for a definition without a name.
    QString GetDisplayName() const;

    const QString &FieldName() const { return FFieldName; }
    void SetFieldName(const QString &AValue);
    const QString &DisplayName() const { return FDisplayName; }
    void SetDisplayName(const QString &AValue) { FDisplayName = AValue; }
    TThSafeFieldType FieldType() const { return FFieldType; }
    void SetFieldType(TThSafeFieldType AValue);
    qint32 Size() const { return FSize; }
    void SetSize(qint32 AValue) { FSize = AValue; }
    bool Required() const { return FRequired; }
    bool HasDefault() const { return FHasDefault; }
    void SetHasDefault(bool AValue) { FHasDefault = AValue; }
    const QString &DefaultString() const { return FDefaultString; }
    void SetDefaultString(const QString &AValue) { FDefaultString = AValue; }
    qint64 DefaultInt() const { return FDefaultInt; }
    void SetDefaultInt(qint64 AValue) { FDefaultInt = AValue; }
    double DefaultFloat() const { return FDefaultFloat; }
    void SetDefaultFloat(double AValue) { FDefaultFloat = AValue; }
    bool DefaultBool() const { return FDefaultBool; }
    void SetDefaultBool(bool AValue) { FDefaultBool = AValue; }
    Rtl::TDateTime DefaultDateTime() const { return FDefaultDateTime; }
    void SetDefaultDateTime(Rtl::TDateTime AValue) { FDefaultDateTime = AValue; }
    TDynamicDefault DynamicDefault() const { return FDynamicDefault; }
    void SetDynamicDefault(TDynamicDefault AValue) { FDynamicDefault = AValue; }
    // Limits bound numbers and, read as date-times, dates. Setting a limit switches it on.
    double MinValue() const { return FMinValue; }
    double MaxValue() const { return FMaxValue; }
    qint32 MinLength() const { return FMinLength; }
    qint32 MaxLength() const { return FMaxLength; }
    bool UseMinValue() const { return FUseMinValue; }
    void SetUseMinValue(bool AValue) { FUseMinValue = AValue; }
    bool UseMaxValue() const { return FUseMaxValue; }
    void SetUseMaxValue(bool AValue) { FUseMaxValue = AValue; }
    bool UseMinLength() const { return FUseMinLength; }
    void SetUseMinLength(bool AValue) { FUseMinLength = AValue; }
    bool UseMaxLength() const { return FUseMaxLength; }
    void SetUseMaxLength(bool AValue) { FUseMaxLength = AValue; }
    // Replaces every validation message when not empty.
    const QString &CustomErrorMessage() const { return FCustomErrorMessage; }
    void SetCustomErrorMessage(const QString &AValue) { FCustomErrorMessage = AValue; }

    // A dynamic default wins, as a date-time whatever FieldType says; then the static default of
    // FieldType when HasDefault; else null.
    TFieldValue GetDefaultValue() const;
    // HasDefault follows the value's nullness; the value goes to the slot of its own tag.
    void SetDefaultValue(const TFieldValue &AValue);
    void ClearDefault() { FHasDefault = false; }
    // Null, blank text and the date-time 0.0 are empty; 0 and false are values.
    static bool IsEmpty(const TFieldValue &AValue);
    TValidationResult Validate(const TFieldValue &AValue) const;

    // Fluent setters, for chained declarations.
    TkvtFieldDef &AsString(qint32 ASize);
    TkvtFieldDef &AsInteger();
    TkvtFieldDef &AsInt64();
    TkvtFieldDef &AsFloat();
    TkvtFieldDef &AsBoolean();
    TkvtFieldDef &AsDateTime();
    // The type stays as it is.
    TkvtFieldDef &WithDefault(const QString &AValue);
    TkvtFieldDef &WithDefault(const char *AUtf8) { return WithDefault(QString::fromUtf8(AUtf8)); }
    TkvtFieldDef &WithDefault(qint32 AValue) { return WithDefault(qint64(AValue)); }
    TkvtFieldDef &WithDefault(qint64 AValue);
    TkvtFieldDef &WithDefault(double AValue);
    TkvtFieldDef &WithDefault(bool AValue);
    TkvtFieldDef &WithDefault(Rtl::TDateTime AValue);
    TkvtFieldDef &SetRequired(bool AValue);
    TkvtFieldDef &SetMinValue(double AValue);
    TkvtFieldDef &SetMaxValue(double AValue);
    TkvtFieldDef &SetRange(double AMin, double AMax);
    TkvtFieldDef &SetMinLength(qint32 AValue);
    TkvtFieldDef &SetMaxLength(qint32 AValue);
    TkvtFieldDef &SetLengthRange(qint32 AMin, qint32 AMax);
    TkvtFieldDef &SetErrorMessage(const QString &AMessage);

private:
    friend class TkvtFieldDefs;

    void Changed();
    QString Message(const QString &AStandard) const;

    TkvtFieldDefs *FCollection = nullptr;
    QString FFieldName;
    QString FDisplayName;
    TThSafeFieldType FFieldType = TThSafeFieldType::tftString;
    qint32 FSize = 255;
    bool FRequired = false;
    bool FHasDefault = false;
    QString FDefaultString;
    qint64 FDefaultInt = 0;
    double FDefaultFloat = 0.0;
    bool FDefaultBool = false;
    Rtl::TDateTime FDefaultDateTime;
    TDynamicDefault FDynamicDefault = TDynamicDefault::ddNone;
    double FMinValue = 0.0;
    double FMaxValue = 0.0;
    qint32 FMinLength = 0;
    qint32 FMaxLength = 0;
    bool FUseMinValue = false;
    bool FUseMaxValue = false;
    bool FUseMinLength = false;
    bool FUseMaxLength = false;
    QString FCustomErrorMessage;
};

// The declared fields of one table (or of none, as a source to assign from). Every change of the
// collection, outside BeginUpdate/EndUpdate, ends in Update, which lets the table turn the
// definitions into columns.
class TkvtFieldDefs {
public:
    explicit TkvtFieldDefs(TkvtDataList *AOwner = nullptr) : FOwner(AOwner) {}
    TkvtFieldDefs(const TkvtFieldDefs &) = delete;
    TkvtFieldDefs &operator=(const TkvtFieldDefs &) = delete;
    ~TkvtFieldDefs();

    TkvtDataList *Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    TkvtFieldDef &Items(int AIndex) const;
    // Assigns into the definition already at that position.
    void SetItems(int AIndex, const TkvtFieldDef &AValue);

    // The definition is announced before its name is stored.
    TkvtFieldDef &Add(const QString &AFieldName);
    TkvtFieldDef &Add(const QString &AFieldName, TThSafeFieldType AFieldType, qint32 ASize);
    void Delete(int AIndex);
    void Clear();
    // A copy of every definition of the source, announced once at the end.
    void Assign(const TkvtFieldDefs &ASource);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    // Names compare ignoring ASCII case only.
    TkvtFieldDef *FindField(const QString &AFieldName) const;
    int IndexOf(const QString &AFieldName) const;
    void Remove(const QString &AFieldName);

    // AItem is the changed definition, or nil when the collection as a whole changed.
    void Update(TkvtFieldDef *AItem);

private:
    friend class TkvtFieldDef;

    void Changed(TkvtFieldDef *AItem);

    TkvtDataList *FOwner;
    std::vector<std::unique_ptr<TkvtFieldDef>> FItems;
    int FUpdateCount = 0;
};

// What stands in for a null in a required field: null unless the table declares the field as
// required; then its default, else the type's zero (now for a date-time, the empty text for text).
TFieldValue GetRequiredFieldFallback(const TkvtDataList *ADataList, const QString &AFieldName);
