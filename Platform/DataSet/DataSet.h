#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QString>

#include <memory>
#include <vector>

// The generic tabular data set that report and grid components work on: field definitions, the
// fields made from them when the data set opens, a current row moved by First and Next, rows
// added by Append and Post, and a switch that keeps attached controls from following every move.
namespace DataSet {

class EDatabaseError : public Rtl::Exception {
public:
    using Exception::Exception;
};

enum class TFieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftWideString,
    ftFixedWideChar,
    ftMemo,
    ftWideMemo,
    ftSmallint,
    ftInteger,
    ftWord,
    ftAutoInc,
    ftLargeint,
    ftShortint,
    ftByte,
    ftLongWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftFMTBcd,
    ftExtended,
    ftSingle,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftBlob
};

struct TFieldDef {
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
    qint32 Size = 0;   // characters, for the text kinds
    bool Required = false;
};

class TFieldDefs {
public:
    void Clear() { FItems.clear(); }
    TFieldDef &Add(const QString &AName, TFieldType ADataType, qint32 ASize = 0, bool ARequired = false);
    int Count() const { return int(FItems.size()); }
    const TFieldDef &Items(int AIndex) const;
    // Names compare ignoring ASCII case; nil when absent.
    const TFieldDef *Find(const QString &AName) const;

private:
    std::vector<TFieldDef> FItems;
};

class TDataSet;

// One column of an open data set, reading and writing the current row. Writes need the insert
// state and store the value converted to the field's kind; a value that does not convert raises.
class TField {
public:
    TField(TDataSet *ADataSet, int AIndex, const TFieldDef &ADef);
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    const QString &FieldName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    qint32 Size() const { return FSize; }
    bool Required() const { return FRequired; }
    void SetRequired(bool AValue) { FRequired = AValue; }
    // The field name unless set.
    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const QString &AValue) { FDisplayLabel = AValue; }

    bool IsNull() const;
    void Clear();
    // Null reads as the empty text, 0, false and the date-time 0.
    QString AsString() const;
    void SetAsString(const QString &AValue);
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 AValue);
    double AsFloat() const;
    void SetAsFloat(double AValue);
    bool AsBoolean() const;
    void SetAsBoolean(bool AValue);
    Rtl::TDateTime AsDateTime() const;
    void SetAsDateTime(Rtl::TDateTime AValue);
    // The stored value in the variant kind of the field (Null when empty).
    Rtl::TVariant Value() const;
    void SetValue(const Rtl::TVariant &AValue);

private:
    TDataSet *FDataSet;
    int FIndex;
    QString FFieldName;
    TFieldType FDataType;
    qint32 FSize;
    bool FRequired;
    QString FDisplayLabel;
};

enum class TDataSetState { dsInactive, dsBrowse, dsInsert };

class TDataSet {
public:
    TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;
    virtual ~TDataSet();

    // Names the class in messages.
    virtual QString ClassName() const = 0;

    TDataSetState State() const { return FState; }
    bool Active() const { return FState != TDataSetState::dsInactive; }
    // Makes the fields from the field definitions.
    void Open();
    // Cancels a pending row and drops the fields.
    void Close();

    TFieldDefs &FieldDefs() { return FFieldDefs; }
    const TFieldDefs &FieldDefs() const { return FFieldDefs; }
    int FieldCount() const { return int(FFields.size()); }
    TField &Fields(int AIndex) const;
    // ASCII case ignored; nil when absent.
    TField *FindField(const QString &AName) const;

    void DisableControls() { ++FDisableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    // A new empty row in the insert state; Post stores it, Cancel drops it.
    virtual void Append() = 0;
    virtual void Post() = 0;
    virtual void Cancel() = 0;
    virtual int RecordCount() const = 0;

protected:
    friend class TField;

    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;
    // The value of field AIndex in the pending row when inserting, else in the current row.
    virtual Rtl::TVariant GetFieldData(int AIndex) const = 0;
    virtual void SetFieldData(int AIndex, const Rtl::TVariant &AValue) = 0;

    void SetState(TDataSetState AValue) { FState = AValue; }
    void CheckActive() const;

private:
    TFieldDefs FFieldDefs;
    std::vector<std::unique_ptr<TField>> FFields;
    TDataSetState FState = TDataSetState::dsInactive;
    int FDisableCount = 0;
};

// What a data set offers when it can build its own storage from its field definitions.
class ICreatableDataSet {
public:
    virtual ~ICreatableDataSet() = default;
    // Drops any rows and opens the data set with the current field definitions.
    virtual void CreateDataSet() = 0;
};

// The value converted to the variant kind a field of ADataType stores; Null and Empty give Null.
Rtl::TVariant ConvertToFieldType(const Rtl::TVariant &AValue, TFieldType ADataType);

} // namespace DataSet
