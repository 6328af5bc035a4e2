#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QString>

// A variant with the run-time library's kinds and conversions. Null (a database NULL) and Empty
// (never assigned) are distinct: both read as "" but only Empty converts to 0.
namespace Rtl {

enum class TVarType {
    varEmpty,
    varNull,
    varSmallint,
    varInteger,
    varSingle,
    varDouble,
    varCurrency,
    varDate,
    varUString,
    varBoolean,
    varShortInt,
    varByte,
    varWord,
    varLongWord,
    varInt64,
    varUInt64
};

// "Empty", "Null", "Integer", "UnicodeString", ... as conversion errors name them.
QString VarTypeAsText(TVarType type);

// Currency values are integers scaled by this.
inline constexpr qint64 kCurrencyScale = 10000;

class TVariant {
public:
    TVariant() = default;
    TVariant(int value);
    TVariant(long value);
    TVariant(qint64 value);
    TVariant(double value);
    TVariant(bool value);
    TVariant(const QString &value);
    TVariant(const char *utf8);
    TVariant(TDateTime value);
    // Other pointers would silently become booleans.
    TVariant(const void *) = delete;

    static TVariant Null();
    static TVariant Empty();
    static TVariant Smallint(qint16 value);
    static TVariant ShortInt(qint8 value);
    static TVariant Byte(quint8 value);
    static TVariant Word(quint16 value);
    static TVariant LongWord(quint32 value);
    static TVariant UInt64(quint64 value);
    static TVariant Single(float value);
    static TVariant Currency(qint64 scaledValue); // 12.5 is Currency(125000)

    TVarType VarType() const { return FType; }
    bool IsNull() const { return FType == TVarType::varNull; }
    bool IsEmpty() const { return FType == TVarType::varEmpty; }
    // Integer kinds, floats and currency; dates, booleans and text are not numbers here.
    bool IsNumeric() const;
    // An integer kind whose value ToInt64 gives exactly (booleans are not integers here).
    bool IsInteger() const;

    // Null and Empty give "", booleans "True"/"False", floats FloatToStr, dates DateTimeToStr.
    QString ToString() const;
    QString ToString(const TFormatSettings &settings) const;
    // The others raise EVariantTypeCastError for Null and for text that does not convert;
    // floats become integers by Round.
    qint64 ToInt64() const;
    qint64 ToInt64(const TFormatSettings &settings) const;
    double ToDouble() const;
    double ToDouble(const TFormatSettings &settings) const;
    bool ToBool() const;
    bool ToBool(const TFormatSettings &settings) const;
    TDateTime ToDateTime() const;
    TDateTime ToDateTime(const TFormatSettings &settings) const;

    // Numeric kinds (dates and booleans among them) compare by value, text by code units;
    // text never equals a number, Null equals only Null and Empty only Empty.
    friend bool operator==(const TVariant &a, const TVariant &b);
    // Agrees with ==: equal numbers of any kinds hash alike.
    friend size_t qHash(const TVariant &value, size_t seed);

private:
    static TVariant OfInteger(TVarType type, qint64 value);
    bool IsText() const { return FType == TVarType::varUString; }
    bool IsExactInteger() const;
    [[noreturn]] void RaiseCast(TVarType target) const;

    TVarType FType = TVarType::varEmpty;
    union {
        qint64 FInt = 0; // every integer kind but varUInt64; booleans as -1/0; currency scaled
        quint64 FUInt;
        double FDouble; // varDouble, varDate
        float FSingle;
    };
    QString FText;
};

} // namespace Rtl
