#pragma once

#include <QAnyStringView>
#include <QByteArrayView>
#include <QString>

#include <concepts>
#include <cstddef>
#include <cstdint>

// The JSON document model of the data library.
//
// Ownership: Json::Value is a value type. A value owns its whole subtree: copying makes a deep
// copy, moving is cheap, destroying frees everything. Functions take `const Json::Value *`
// (nullptr = absent) or references into a tree; whatever is handed to a caller is a Value of its
// own. References and pointers into a tree stay valid until that container is changed.
//
// A parsed tree keeps the parsed UTF-8 text alive and decodes strings on access, so AsString()
// builds a new QString on every call. Several threads may read one tree at once as long as nobody
// changes it.
//
// Wrong-kind access (members of an array, a string read as a number) raises Rtl::EInvalidCast;
// a number that does not convert raises Rtl::EConvertError; a position outside an array or object
// raises Rtl::EArgumentOutOfRangeException.
namespace Json {

enum class ValueKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class ValueAccess;
struct ArrayData;
struct ObjectData;

// Integer types that become JSON numbers; characters and bool are not among them.
template <typename T>
concept IntegerNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>
    && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t>
    && !std::same_as<T, char32_t>;

class Value {
public:
    Value() noexcept : FKind(ValueKind::Null) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool value) noexcept : FKind(ValueKind::Bool), FSize(value ? 1 : 0) {}
    template <IntegerNumber T>
    Value(T value) : Value()
    {
        if constexpr (std::is_signed_v<T>)
            SetInteger(static_cast<std::int64_t>(value));
        else
            SetUnsigned(static_cast<std::uint64_t>(value));
    }
    // The shortest text that reads back as the same double. NaN and infinities raise EConvertError.
    Value(double value);
    // Strings are kept as UTF-8; an unpaired surrogate in the text becomes '?'.
    Value(const QString &text);
    Value(QStringView text);
    Value(const char16_t *text);
    Value(const char *utf8);
    // Without this a pointer would silently become a boolean.
    Value(const void *) = delete;

    static Value Array();
    static Value Object();
    // A number written exactly as `text`, which must follow JSON's number syntax (EConvertError).
    static Value Number(QByteArrayView text);

    Value(const Value &other);
    Value(Value &&other) noexcept;
    Value &operator=(const Value &other);
    Value &operator=(Value &&other) noexcept;
    ~Value()
    {
        if (FHeap)
            FreeHeap();
    }

    ValueKind Kind() const noexcept { return FKind; }
    bool IsNull() const noexcept { return FKind == ValueKind::Null; }
    bool IsBool() const noexcept { return FKind == ValueKind::Bool; }
    bool IsNumber() const noexcept { return FKind == ValueKind::Number; }
    bool IsString() const noexcept { return FKind == ValueKind::String; }
    bool IsArray() const noexcept { return FKind == ValueKind::Array; }
    bool IsObject() const noexcept { return FKind == ValueKind::Object; }

    bool AsBool() const;

    // The number as written in the source, valid while this value lives unchanged.
    QByteArrayView NumberText() const;
    // Fails for fractions, exponents and integers outside int64.
    bool TryGetInt64(std::int64_t &result) const;
    std::int64_t AsInt64() const;
    // Fails when the number overflows a double (1e400); the text stays readable. Underflow gives 0.
    bool TryGetDouble(double &result) const;
    double AsDouble() const;

    QString AsString() const;
    // The string's UTF-8 bytes, escapes resolved, valid while this value lives unchanged.
    QByteArrayView StringUtf8() const;

    // Arrays and objects: the number of items or members, and access by position (for an
    // object, the value of the index-th member).
    qsizetype Count() const;
    const Value &At(qsizetype index) const;
    Value &At(qsizetype index);
    const Value &operator[](qsizetype index) const { return At(index); }
    Value &operator[](qsizetype index) { return At(index); }
    void Delete(qsizetype index);
    Value Take(qsizetype index);

    // Arrays.
    Value &Add(Value item);
    Value &Insert(qsizetype index, Value item);

    // Objects. Members keep their order; duplicate names are kept and lookups find the first.
    const QString &NameAt(qsizetype index) const;
    const Value *Find(QAnyStringView name) const;
    Value *Find(QAnyStringView name);
    bool Contains(QAnyStringView name) const { return Find(name) != nullptr; }
    // Appends a member, also when the name exists already.
    Value &Add(QAnyStringView name, Value value);
    Value &Insert(qsizetype index, QAnyStringView name, Value value);
    // Replaces the value of the first member of that name, or appends a member.
    Value &Set(QAnyStringView name, Value value);
    // Removes the first member of that name.
    bool Remove(QAnyStringView name);

    // Same kind and content; numbers compare by their text, objects member by member in order.
    bool operator==(const Value &other) const;

private:
    friend class ValueAccess;

    void SetInteger(std::int64_t value);
    void SetUnsigned(std::uint64_t value);
    void FreeHeap() noexcept;

    // Interpreted by Json.Value_p.h.
    union Payload {
        const char *text;
        ArrayData *array;
        ObjectData *object;
    };
    ValueKind FKind;
    bool FHeap = false; // owns a text block or a container
    std::uint32_t FSize = 0;
    Payload FPayload{nullptr};
};

} // namespace Json
