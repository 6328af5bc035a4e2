#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace Json {
class Value;
}

// The value types that the whole table library and its callers share: the typed cell, filter and
// sort conditions, server deltas, the library's exception and a few pure helper routines.

enum class TThSafeFieldType : quint8 {
    tftNull = 0,
    tftString = 1,
    tftInteger = 2,
    tftFloat = 3,
    tftBoolean = 4,
    tftDateTime = 5
};

// One cell: a tag and eight bytes, 16 in all. A text lives out of line in one immutable buffer
// shared by every copy, which also holds the QString that StringValue() hands out; copying a cell
// never copies characters. A slot other than the tag's reads as cleared (0, 0.0, false, "").
class TFieldValue {
public:
    TFieldValue() noexcept : FIntValue(0), FFieldType(TThSafeFieldType::tftNull) {}
    TFieldValue(const QString &AValue);
    TFieldValue(QString &&AValue);
    TFieldValue(const char *AUtf8);
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
                 !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
    TFieldValue(T AValue) noexcept : FIntValue(qint64(AValue)), FFieldType(TThSafeFieldType::tftInteger)
    {
    }
    TFieldValue(double AValue) noexcept : FFloatValue(AValue), FFieldType(TThSafeFieldType::tftFloat) {}
    TFieldValue(long double AValue) noexcept : TFieldValue(double(AValue)) {}
    TFieldValue(bool AValue) noexcept : FIntValue(AValue ? 1 : 0), FFieldType(TThSafeFieldType::tftBoolean) {}
    TFieldValue(Rtl::TDateTime AValue) noexcept
        : FFloatValue(AValue.Value()), FFieldType(TThSafeFieldType::tftDateTime)
    {
    }
    // Any other pointer would silently become a boolean.
    template <typename T>
    TFieldValue(T *) = delete;
    TFieldValue(std::nullptr_t) = delete;

    TFieldValue(const TFieldValue &AOther) noexcept : FIntValue(AOther.FIntValue), FFieldType(AOther.FFieldType)
    {
        if (FFieldType == TThSafeFieldType::tftString)
            RetainText();
    }
    TFieldValue(TFieldValue &&AOther) noexcept : FIntValue(AOther.FIntValue), FFieldType(AOther.FFieldType)
    {
        AOther.FFieldType = TThSafeFieldType::tftNull;
        AOther.FIntValue = 0;
    }
    TFieldValue &operator=(const TFieldValue &AOther) noexcept
    {
        TFieldValue copy(AOther);
        Swap(copy);
        return *this;
    }
    TFieldValue &operator=(TFieldValue &&AOther) noexcept
    {
        TFieldValue moved(std::move(AOther));
        Swap(moved);
        return *this;
    }
    ~TFieldValue()
    {
        if (FFieldType == TThSafeFieldType::tftString)
            ReleaseText();
    }

    static TFieldValue Null() noexcept { return TFieldValue(); }

    TThSafeFieldType FieldType() const noexcept { return FFieldType; }
    bool IsNull() const noexcept { return FFieldType == TThSafeFieldType::tftNull; }

    // Valid while any copy of this text lives, in a cell or elsewhere.
    const QString &StringValue() const noexcept { return Is(TThSafeFieldType::tftString) ? *FText : FNoText; }
    qint64 IntValue() const noexcept { return Is(TThSafeFieldType::tftInteger) ? FIntValue : 0; }
    double FloatValue() const noexcept { return Is(TThSafeFieldType::tftFloat) ? FFloatValue : 0.0; }
    bool BoolValue() const noexcept { return Is(TThSafeFieldType::tftBoolean) && FIntValue != 0; }
    Rtl::TDateTime DateTimeValue() const noexcept
    {
        return Rtl::TDateTime(Is(TThSafeFieldType::tftDateTime) ? FFloatValue : 0.0);
    }

    // Conversions out of a cell; they never raise. Floats become integers rounded ties-to-even,
    // and a float that has no integer (NaN, an infinity, out of range) becomes 0.
    QString AsString() const;
    qint32 AsInteger() const;
    qint64 AsInt64() const;
    double AsFloat() const;
    bool AsBoolean() const;
    Rtl::TDateTime AsDateTime() const;

    Rtl::TVariant AsVariant() const;
    static TFieldValue FromVariant(const Rtl::TVariant &AValue);

    // Negative, zero or positive. Nulls sort first; a text that reads as a number compares
    // numerically with numbers; texts compare with a..z folded to A..Z and give the difference of
    // the first differing code units, so callers look at the sign only.
    int CompareTo(const TFieldValue &AOther) const;

private:
    // The table's cell storage keeps a cell as its tag and payload, a text as its buffer.
    friend class TkvtCellStore;

    static const QString FNoText;

    bool Is(TThSafeFieldType AType) const noexcept { return FFieldType == AType; }
    void Swap(TFieldValue &AOther) noexcept
    {
        std::swap(FIntValue, AOther.FIntValue);
        std::swap(FFieldType, AOther.FFieldType);
    }
    void RetainText() const noexcept;
    void ReleaseText() noexcept;

    union {
        qint64 FIntValue;       // tftInteger, and tftBoolean as 0 or 1
        double FFloatValue;     // tftFloat and tftDateTime
        const QString *FText;   // tftString: the QString inside the shared buffer
    };
    TThSafeFieldType FFieldType;
};

enum class TFilterOperator : quint8 {
    foEqual,
    foNotEqual,
    foGreater,
    foLess,
    foGreaterOrEqual,
    foLessOrEqual,
    foContains,
    foStartsWith,
    foEndsWith,
    foLike,
    foIsNull,
    foIsNotNull,
    foIn,
    foNotIn
};

struct TFilterCondition {
    QString FieldName;
    TFilterOperator Operator = TFilterOperator::foEqual;
    TFieldValue Value;
    QList<TFieldValue> InValues;   // foIn and foNotIn only

    static TFilterCondition Create(const QString &AFieldName, TFilterOperator AOperator, const TFieldValue &AValue);
    // The list is shared with the caller, not copied element by element.
    static TFilterCondition CreateIn(const QString &AFieldName, const QList<TFieldValue> &AValues, bool ANegated);
};

enum class TSortDirection : quint8 { asdNone = 0, asdAscending = 1, asdDescending = 2 };

struct TSortCondition {
    QString FieldName;
    TSortDirection Direction = TSortDirection::asdNone;

    static TSortCondition Create(const QString &AFieldName, TSortDirection ADirection);
};

struct TServerSortRequest {
    QString FieldName;
    TSortDirection Direction = TSortDirection::asdNone;
    QString SortExpression;

    void Clear();
    QString DirectionStr() const;   // "ASC", "DESC" or ""
};

using TOnRequestServerSortEvent = std::function<void(QObject *Sender, const TServerSortRequest &ASortRequest)>;

enum class TLogicalOperator : quint8 { loAnd, loOr };
enum class TChangeType : quint8 { ctNone, ctAdd, ctModify, ctDelete };
enum class TRecordStatus : quint8 { rsUnchanged, rsInserted, rsModified, rsDeleted };
enum class TkvtChangeType : quint8 { dctInsert, dctUpdate, dctDelete };
enum class TkvtChangeAction : quint8 { caInsert, caUpdate, caDelete };
enum class TPaginationSource : quint8 { psNone, psDS, psVT };
enum class TkvtVerticalAlign : quint8 { vaTop, vaCenter, vaBottom };
enum class TkvtLabelPosition : quint8 { lpNone, lpLeft, lpRight, lpTop, lpBottom, lpInside };
enum class TkvtLabelAlign : quint8 { laLeft, laCenter, laRight };
enum class TkvtTextAlignment : quint8 { dtaLeft, dtaCenter, dtaRight };
enum class TkvtBorderKind : quint8 { bkNone, bkRect, bkBottomLine, bkTopLine };
enum class TkvtEnterKeyAction : quint8 { ekaDefault, ekaNextControl, ekaNextControlOrPost };
enum class TkvtValidationKind : quint8 { vkNone, vkRequired, vkEmail, vkPhone, vkRegex, vkCustom, vkDataList };
enum class TkvtValidationState : quint8 { vsNone, vsValid, vsInvalid };
enum class TkvtInputMode : quint8 { imText, imInteger, imFloat };

// One row change of a polled server delta.
struct TkvtChangeItem {
    qint64 RecordID = 0;
    TkvtChangeType ChangeType = TkvtChangeType::dctInsert;
    QStringList ChangedFields;
};

// The changes of one table since a version.
struct TkvtChangeDelta {
    QString TableName;
    qint64 NewVersion = 0;
    QList<TkvtChangeItem> Items;

    bool HasChanges() const { return !Items.isEmpty(); }
    // The row set changed (an insert or a delete), not only values.
    bool HasStructuralChanges() const;
};

// The table library's general exception.
class EkvtDataList : public Rtl::Exception {
public:
    using Exception::Exception;
};

// "2024-03-05T14:30:00", "2024-03-05 14:30" and "2024-03-05"; blanks and control characters
// around are ignored.
bool TryParseISODateTime(const QString &AText, Rtl::TDateTime &AValue);
bool TryISOStrToDateTime(const QString &AText, Rtl::TDateTime &AValue);

// The member read as a 64-bit integer from its plain text (a number's digits, a string's content,
// "true"/"false"); ADefault when the object or member is absent, null, an object or an array, or
// when that text is not a decimal integer.
qint64 GetJSONInt64(const Json::Value *AObject, const QString &AName, qint64 ADefault);

inline constexpr int kSHA256Size = 32;
// SHA-256 of the text as 7-bit ASCII, every code unit above U+007F hashed as "?". The binary table
// format derives its key from this, so the encoding must stay exactly this.
std::array<quint8, kSHA256Size> StringToSHA256Bytes(const QString &AText);
