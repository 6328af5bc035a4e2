/*
 * Holds and edits a tree of JSON values in which numbers and strings stay as text and are
 * converted when read. Text is either owned on the heap or borrowed from a pool that the
 * containers carry with them; a value that is copied or moved out on its own gets its own bytes.
 * Public calls check the kind and index first, then work on the array's or object's slots. Large
 * objects find names through a hash index kept in a reference-counted shape, built on the first
 * lookup and possibly shared between objects. Any change to an object's names or member positions
 * must therefore be followed by Changed().
 */
#include "Platform/Json/Json.Value.h"

#include "Platform/Json/Json.Value_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QStringEncoder>
#include <QVarLengthArray>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Json {

namespace {

// Pool blocks grow from the first size to the last, so small texts stay small and large ones
// need few blocks.
constexpr qsizetype kFirstPoolBlockBytes = 16 * 1024;
constexpr qsizetype kLastPoolBlockBytes = 1024 * 1024;

QString KindWithArticle(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Null: return QStringLiteral("null");
    case ValueKind::Bool: return QStringLiteral("a boolean");
    case ValueKind::Number: return QStringLiteral("a number");
    case ValueKind::String: return QStringLiteral("a string");
    case ValueKind::Array: return QStringLiteral("an array");
    case ValueKind::Object: return QStringLiteral("an object");
    }
    return {};
}

// Calling AsBool() on a string, for example, gives "Expected a JSON boolean, but the value is a
// string".
[[noreturn]] void ThrowWrongKind(const char *expected, ValueKind actual)
{
    throw Rtl::EInvalidCast(QStringLiteral("Expected a JSON %1, but the value is %2")
                                .arg(QLatin1StringView(expected), KindWithArticle(actual)));
}

void RequireKind(const Value &v, ValueKind kind, const char *expected)
{
    if (v.Kind() != kind)
        ThrowWrongKind(expected, v.Kind());
}

void RequireContainer(const Value &v)
{
    if (!v.IsArray() && !v.IsObject())
        ThrowWrongKind("array or object", v.Kind());
}

// Hostile inputs may carry megabytes of digits; messages quote only the start.
QString QuotedNumber(QByteArrayView text)
{
    constexpr qsizetype kShown = 40;
    if (text.size() <= kShown)
        return QString::fromLatin1(text);
    return QString::fromLatin1(text.first(kShown)) + QStringLiteral("...");
}

// With a count of 3, indexes 0 to 2 pass and -1 throws. Index 3 passes only with inclusiveEnd,
// which the insertions use to allow appending.
void CheckIndex(qsizetype index, qsizetype count, bool inclusiveEnd, ValueKind kind)
{
    if (index >= 0 && (index < count || (inclusiveEnd && index == count)))
        return;
    throw Rtl::EArgumentOutOfRangeException(
        QStringLiteral("Index %1 is out of range for a JSON %2 of %3 %4")
            .arg(index)
            .arg(kind == ValueKind::Array ? QStringLiteral("array") : QStringLiteral("object"))
            .arg(count)
            .arg(kind == ValueKind::Array ? QStringLiteral("items") : QStringLiteral("members")));
}

// The whole text must be consumed: "1.0" and "1e3" stop at the '.' or 'e' and fail, as does a
// value too large for Integer. On failure `result` is left as it was.
template <typename Integer>
bool ParseWhole(QByteArrayView text, Integer &result)
{
    Integer value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    result = value;
    return true;
}

// std::from_chars reports overflow and underflow alike; a number that is out of range and has a
// negative decimal magnitude is a tiny one and reads as zero.
bool IsTinyNumber(QByteArrayView text)
{
    // Expects a valid, non-empty JSON number, as the first byte is read without a length check.
    const char *p = text.data();
    const char *end = p + text.size();
    if (*p == '-')
        ++p;
    // Magnitude is the power of ten in 0.ddd * 10^magnitude: the count of integer digits, or minus
    // the count of zeros right after "0.". So "123" gives 3 and "0.001" gives -2.
    qint64 magnitude = 0;
    if (*p != '0') {
        while (p < end && unsigned(*p - '0') <= 9) {
            ++p;
            ++magnitude;
        }
    } else {
        ++p;
        if (p < end && *p == '.') {
            ++p;
            while (p < end && *p == '0') {
                ++p;
                --magnitude;
            }
        }
    }
    // The remaining fraction digits cannot change the magnitude, so they are skipped.
    while (p < end && *p != 'e' && *p != 'E')
        ++p;
    qint64 exponent = 0;
    if (p < end) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        // Digits beyond this bound are dropped, so a very long exponent cannot overflow qint64.
        // The bound exceeds any digit count a 32-bit text size allows, so a saturated exponent
        // still decides the sign of the sum.
        constexpr qint64 kSaturated = qint64(1) << 40;
        for (; p < end; ++p)
            if (exponent < kSaturated)
                exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    // "0.001e-400" gives -2 - 400 = -402, so it is tiny; "123e400" gives 403, so it is an
    // overflow. Zero is a sufficient dividing line because the limits of double lie hundreds of
    // powers of ten away on either side.
    return magnitude + exponent <= 0;
}

// Each kind of view is compared in its own encoding, so a lookup in a small object converts
// nothing. The size test comes first because memcmp needs equal lengths.
template <typename View>
bool NameEquals(const NameEntry &entry, View name)
{
    if constexpr (std::is_same_v<View, QStringView>)
        return QStringView(entry.text) == name;
    else if constexpr (std::is_same_v<View, QLatin1StringView>)
        return entry.text == name;
    else
        return entry.utf8.size() == name.size()
            && std::memcmp(entry.utf8.constData(), name.data(), size_t(name.size())) == 0;
}

} // namespace

// ---- Pool, names, slots ---------------------------------------------------------------------

Pool::Pool(QByteArray source) : FSource(std::move(source)), FNextBlockBytes(kFirstPoolBlockBytes) {}

// Hands out memory by moving FFree forward through the current block. What is left of a block is
// given up when a request does not fit.
void *Pool::Allocate(qsizetype size, qsizetype alignment)
{
    Q_ASSERT(size >= 0 && alignment > 0 && (alignment & (alignment - 1)) == 0);
    // Rounds up to the next multiple of the alignment, which must be a power of two: with 8,
    // address 13 becomes (13 + 7) & ~7 = 16.
    const auto alignUp = [alignment](char *p) {
        const auto mask = std::uintptr_t(alignment - 1);
        return reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(p) + mask) & ~mask);
    };
    char *p = alignUp(FFree);
    // Aligning can move `p` past the end of the block; the signed difference is then negative and
    // also leads to a new block.
    if (!FFree || FFreeEnd - p < size) {
        // The added alignment leaves room for the bytes lost to rounding up. A request larger than
        // the planned block gets a block of its own size.
        const qsizetype blockSize = std::max(size + alignment, FNextBlockBytes);
        // Blocks double from 16 KiB, so the seventh is the first of 1 MiB, unless a single request
        // needs more.
        FNextBlockBytes = std::min(2 * FNextBlockBytes, kLastPoolBlockBytes);
        FBlocks.emplace_back(new char[size_t(blockSize)]);
        FFree = FBlocks.back().get();
        FFreeEnd = FFree + blockSize;
        p = alignUp(FFree);
    }
    FFree = p + size;
    return p;
}

// The UTF-8 form is not copied, so the bytes at `utf8` must outlive the entry. Callers keep the
// returned address, so FNames must not move its elements when it grows.
const NameEntry *Pool::AddName(const char *utf8, qsizetype size, bool plain)
{
    FNames.push_back({QString::fromUtf8(utf8, size), QByteArray::fromRawData(utf8, size), plain});
    return &FNames.back();
}

NameRef NameRef::Pooled(const NameEntry *entry) noexcept
{
    NameRef ref;
    ref.FBits = reinterpret_cast<std::uintptr_t>(entry);
    // The lowest bit marks an owned entry, so a pooled entry has to sit at an even address.
    Q_ASSERT(!(ref.FBits & 1));
    return ref;
}

NameRef NameRef::Owned(QAnyStringView name)
{
    auto entry = std::make_unique<NameEntry>();
    entry->text = name.toString();
    entry->utf8 = entry->text.toUtf8();
    NameRef ref;
    // The reference takes over the entry from the unique_ptr, and the set low bit records that it
    // has to free it.
    ref.FBits = reinterpret_cast<std::uintptr_t>(entry.release()) | 1;
    return ref;
}

NameRef NameRef::Clone() const
{
    // An owned entry is duplicated, while a pooled one is shared by address. The clone of a pooled
    // name therefore depends on the same pool staying alive.
    return IsOwned() ? Owned(Entry()->text) : Pooled(Entry());
}

// ---- containers -------------------------------------------------------------------------------

ArrayData::ArrayData(const ArrayData &other) : pool(other.pool)
{
    // The copy holds the same pool as the original, which is what allows CopyWithinPool to keep
    // borrowed text as plain pointers. Nested containers are copied recursively.
    items.reserve(other.items.size());
    for (const Item &item : other.items)
        ValueAccess::CopyWithinPool(items.emplace_back().value, item.value);
}

ObjectData::ObjectData(const ObjectData &other) : pool(other.pool)
{
    // The shape is not carried over, so the copy builds its own index when a lookup first needs
    // one.
    members.reserve(other.members.size());
    for (const Member &member : other.members) {
        Member &copy = members.emplace_back();
        copy.name = member.name.Clone();
        ValueAccess::CopyWithinPool(copy.value, member.value);
    }
}

// Gives back this object's reference to its shape.
ObjectData::~ObjectData() { Changed(); }

// Must follow every change to the names or their positions; otherwise IndexOf would answer from an
// outdated index. Replacing just a member's value does not need it. The object lets go of its own
// reference, so others sharing the shape keep theirs.
void ObjectData::Changed() noexcept
{
    if (const Shape *shape = FShape.exchange(nullptr, std::memory_order_relaxed))
        shape->Release();
}

// Lets objects with the same names in the same order use one index. The assertion compares only
// the counts, so the caller must ensure that the names match.
void ObjectData::ShareShape(const ObjectData &sameNames)
{
    Q_ASSERT(members.size() == sameNames.members.size());
    const Shape &shape = sameNames.GetShape();
    // Retaining before Changed() keeps the shape alive even if `sameNames` is this very object and
    // holds the last reference.
    shape.Retain();
    Changed();
    FShape.store(&shape, std::memory_order_release);
}

// Creates the shape on demand, even from concurrent readers. Each may build one, but a single
// exchange succeeds; the others release theirs and use the winner's.
const Shape &ObjectData::GetShape() const
{
    if (const Shape *shape = FShape.load(std::memory_order_acquire))
        return *shape;
    const Shape *fresh = new Shape;
    // This reference belongs to FShape once the exchange succeeds.
    fresh->Retain();
    const Shape *expected = nullptr;
    if (FShape.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return *fresh;
    fresh->Release();
    return *expected;
}

// Built once and published like the shape itself; a thread that loses the exchange frees its copy
// through the unique_ptr. For the names a, b, a the index ends with a at 0 and b at 1, the same
// answer as a linear scan.
const NameIndex &Shape::Index(const Slots<Member> &members) const
{
    if (const NameIndex *index = FIndex.load(std::memory_order_acquire))
        return *index;
    auto fresh = std::make_unique<NameIndex>();
    fresh->reserve(members.size());
    // Inserting from the back leaves the first of duplicate names in the index.
    for (qsizetype i = members.size() - 1; i >= 0; --i)
        fresh->insert(QByteArrayView(members[i].name->utf8), i);
    const NameIndex *expected = nullptr;
    if (FIndex.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return *fresh.release();
    return *expected;
}

// Returns the position of the first member with that name, or -1. Small objects are scanned
// directly, which saves building an index for them.
qsizetype ObjectData::IndexOf(QAnyStringView name) const
{
    const qsizetype count = members.size();
    if (count <= kLinearLookupMembers) {
        return name.visit([&](auto view) -> qsizetype {
            for (qsizetype i = 0; i < count; ++i)
                if (NameEquals(*members[i].name, view))
                    return i;
            return -1;
        });
    }
    // The index is keyed by UTF-8 bytes.
    QVarLengthArray<char, 256> utf8;
    // The returned view points into `utf8`, so that buffer is declared outside the lambda and
    // lives until the lookup is done. requiredSpace() is an upper bound; the real length comes
    // from the end pointer.
    auto encode = [&utf8](QStringView text) {
        QStringEncoder encoder(QStringEncoder::Utf8);
        utf8.resize(encoder.requiredSpace(text.size()));
        const char *end = encoder.appendToBuffer(utf8.data(), text);
        return QByteArrayView(utf8.data(), end - utf8.data());
    };
    const QByteArrayView key = name.visit([&](auto view) -> QByteArrayView {
        using View = decltype(view);
        // Latin-1 has to be encoded too, since its bytes from 0x80 up take two bytes in UTF-8:
        // 0xE9 becomes 0xC3 0xA9. A UTF-8 view is used as it is.
        if constexpr (std::is_same_v<View, QStringView>)
            return encode(view);
        else if constexpr (std::is_same_v<View, QLatin1StringView>)
            return encode(view.toString());
        else
            return QByteArrayView(reinterpret_cast<const char *>(view.data()), view.size());
    });
    const NameIndex &index = GetShape().Index(members);
    auto it = index.constFind(key);
    return it == index.cend() ? -1 : *it;
}

// ---- storage access -----------------------------------------------------------------------------

void ValueAccess::SetOwned(Value &to, ValueKind kind, QByteArrayView text)
{
    Q_ASSERT(to.IsNull() && !to.FHeap);
    // FSize has 32 bits, so a longer text would be cut without this test.
    if (text.size() > qsizetype(std::numeric_limits<std::uint32_t>::max()))
        throw Rtl::EArgumentOutOfRangeException(
            QStringLiteral("A JSON text value may hold at most 4 GiB"));
    to.FKind = kind;
    // An empty text keeps FHeap false and has no buffer, so readers must go by FSize and not by
    // the pointer.
    if (text.isEmpty())
        return;
    char *copy = new char[size_t(text.size())];
    std::memcpy(copy, text.data(), size_t(text.size()));
    // Set only after the allocation, so that if `new` throws, the value does not claim a buffer it
    // lacks.
    to.FHeap = true;
    to.FSize = std::uint32_t(text.size());
    to.FPayload.text = copy;
}

void ValueAccess::MakeOwned(Value &v)
{
    if (IsBorrowed(v)) {
        const ValueKind kind = v.FKind;
        // Clear() resets the value's fields, so kind and text are saved first. The borrowed bytes
        // belong to someone else and stay readable for the copy.
        const QByteArrayView text = Text(v);
        Clear(v);
        SetOwned(v, kind, text);
    }
}

// Owned text and containers are duplicated, but borrowed text is copied as a pointer. The target
// must therefore keep the same pool alive or call MakeOwned() next, as the copy constructor does.
void ValueAccess::CopyWithinPool(Value &to, const Value &from)
{
    Q_ASSERT(to.IsNull() && !to.FHeap);
    switch (from.FKind) {
    case ValueKind::Null:
    case ValueKind::Bool:
        to.FKind = from.FKind;
        // A boolean has no payload; its value is kept in FSize.
        to.FSize = from.FSize;
        break;
    case ValueKind::Number:
    case ValueKind::String:
        if (from.FHeap) {
            SetOwned(to, from.FKind, Text(from));
        } else {
            to.FKind = from.FKind;
            to.FSize = from.FSize;
            to.FPayload = from.FPayload;
        }
        break;
    case ValueKind::Array: SetArray(to, new ArrayData(*from.FPayload.array)); break;
    case ValueKind::Object: SetObject(to, new ObjectData(*from.FPayload.object)); break;
    }
}

// Releases what the payload points to but leaves the kind and the pointer in place, so the caller
// has to reset or overwrite them.
void Value::FreeHeap() noexcept
{
    Q_ASSERT(FHeap);
    switch (FKind) {
    case ValueKind::Number:
    case ValueKind::String: delete[] FPayload.text; break;
    case ValueKind::Array: ArrayData::Destroy(FPayload.array); break;
    case ValueKind::Object: ObjectData::Destroy(FPayload.object); break;
    case ValueKind::Null:
    case ValueKind::Bool: Q_UNREACHABLE();
    }
    FHeap = false;
}

// ---- Value ----------------------------------------------------------------------------------------

Value::Value(double value) : Value()
{
    if (!std::isfinite(value))
        throw Rtl::EConvertError(QStringLiteral("NaN and infinite numbers have no JSON form"));
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters.
    // 1.0 is stored as "1", so AsInt64() can read it.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_ASSERT(ec == std::errc());
    ValueAccess::SetOwned(*this, ValueKind::Number, QByteArrayView(buffer, end - buffer));
}

void Value::SetInteger(std::int64_t value)
{
    // The longest text, -9223372036854775808, has 20 characters.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_ASSERT(ec == std::errc());
    ValueAccess::SetOwned(*this, ValueKind::Number, QByteArrayView(buffer, end - buffer));
}

void Value::SetUnsigned(std::uint64_t value)
{
    // Values above 9223372036854775807 are stored exactly, but AsInt64() will refuse them.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_ASSERT(ec == std::errc());
    ValueAccess::SetOwned(*this, ValueKind::Number, QByteArrayView(buffer, end - buffer));
}

Value::Value(const QString &text) : Value(QStringView(text)) {}

Value::Value(const char16_t *text) : Value(QStringView(text)) {}

Value::Value(QStringView text) : Value()
{
    // The temporary UTF-8 array lives until SetOwned() has copied its bytes.
    ValueAccess::SetOwned(*this, ValueKind::String, text.toUtf8());
}

// Decoding and encoding again replaces malformed UTF-8, so every stored string is valid.
Value::Value(const char *utf8) : Value(QString::fromUtf8(utf8)) {}

Value Value::Array()
{
    Value v;
    ValueAccess::SetArray(v, new ArrayData);
    return v;
}

Value Value::Object()
{
    Value v;
    ValueAccess::SetObject(v, new ObjectData);
    return v;
}

// The text is kept exactly as given, so digits and notation survive; "1.0" does not become "1".
Value Value::Number(QByteArrayView text)
{
    NumberFault fault;
    const char *end = text.data() + text.size();
    // The scan must reach the end of the text, so trailing characters, as in "12abc", are refused.
    if (text.isEmpty() || ScanNumber(text.data(), end, fault) != end)
        throw Rtl::EConvertError(QStringLiteral("'%1' is not a JSON number").arg(QuotedNumber(text)));
    Value v;
    ValueAccess::SetOwned(v, ValueKind::Number, text);
    return v;
}

Value::Value(const Value &other) : Value()
{
    // The first step may leave a borrowed scalar, which the second gives its own bytes, as a lone
    // value does not keep the pool alive. Containers carry their pool themselves.
    ValueAccess::CopyWithinPool(*this, other);
    ValueAccess::MakeOwned(*this);
}

// Only a borrowed scalar copies its bytes here; failing to allocate those few bytes ends the
// program, as it does everywhere in Qt.
Value::Value(Value &&other) noexcept : Value()
{
    ValueAccess::Steal(*this, other);
    ValueAccess::MakeOwned(*this);
}

Value &Value::operator=(const Value &other)
{
    if (this != &other) {
        // Copying first means that an exception leaves this value unchanged, and that `other` may
        // be part of this value's own tree.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// `other` may live inside this value's tree, so it leaves before the old content is freed.
Value &Value::operator=(Value &&other) noexcept
{
    if (this != &other) {
        Value moved(std::move(other));
        ValueAccess::Reset(*this);
        // The move constructor has already given `moved` its own text, so no MakeOwned() is needed
        // here.
        ValueAccess::Steal(*this, moved);
    }
    return *this;
}

bool Value::AsBool() const
{
    RequireKind(*this, ValueKind::Bool, "boolean");
    return FSize != 0;
}

// The view refers to the value's own storage, so it must not be used after the value is changed or
// destroyed.
QByteArrayView Value::NumberText() const
{
    RequireKind(*this, ValueKind::Number, "number");
    return ValueAccess::Text(*this);
}

// Returns false for "1.0", "1e3" or 9223372036854775808, but throws if the value is not a number.
bool Value::TryGetInt64(std::int64_t &result) const
{
    return ParseWhole(NumberText(), result);
}

std::int64_t Value::AsInt64() const
{
    std::int64_t result;
    if (!TryGetInt64(result))
        throw Rtl::EConvertError(QStringLiteral("JSON number %1 is not an exact 64-bit integer")
                                     .arg(QuotedNumber(NumberText())));
    return result;
}

bool Value::TryGetDouble(double &result) const
{
    const QByteArrayView text = NumberText();
    double value;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    Q_ASSERT(end == text.data() + text.size());
    if (ec == std::errc()) {
        result = value;
        return true;
    }
    // "1e-400" reads as 0.0 and "-1e-400" as -0.0, while "1e400" returns false and leaves `result`
    // alone.
    if (ec == std::errc::result_out_of_range && IsTinyNumber(text)) {
        result = text.startsWith('-') ? -0.0 : 0.0;
        return true;
    }
    return false;
}

double Value::AsDouble() const
{
    double result;
    if (!TryGetDouble(result))
        throw Rtl::EConvertError(QStringLiteral("JSON number %1 does not fit in a double")
                                     .arg(QuotedNumber(NumberText())));
    return result;
}

QString Value::AsString() const
{
    RequireKind(*this, ValueKind::String, "string");
    // An empty string comes back as a null QString, which still compares equal to "".
    return FSize == 0 ? QString() : QString::fromUtf8(FPayload.text, FSize);
}

QByteArrayView Value::StringUtf8() const
{
    RequireKind(*this, ValueKind::String, "string");
    return QByteArrayView(FPayload.text, FSize);
}

// Throws for scalars; At() and Delete() rely on this as their kind check.
qsizetype Value::Count() const
{
    RequireContainer(*this);
    return IsArray() ? FPayload.array->items.size() : FPayload.object->members.size();
}

const Value &Value::At(qsizetype index) const
{
    CheckIndex(index, Count(), false, FKind);
    return IsArray() ? FPayload.array->items[index].value : FPayload.object->members[index].value;
}

Value &Value::At(qsizetype index)
{
    return const_cast<Value &>(std::as_const(*this).At(index));
}

void Value::Delete(qsizetype index)
{
    CheckIndex(index, Count(), false, FKind);
    if (IsArray()) {
        FPayload.array->items.erase(index);
    } else {
        FPayload.object->members.erase(index);
        // Later members have moved down by one, so the positions in the index no longer hold.
        // Arrays have no index to drop.
        FPayload.object->Changed();
    }
}

Value Value::Take(qsizetype index)
{
    // The value is moved out first because Delete() destroys its slot. A bad index throws in At()
    // before anything changes.
    Value taken(std::move(At(index)));
    Delete(index);
    return taken;
}

// The item arrives by value, so adding a copy of one of this array's own elements is complete
// before the slots grow.
Value &Value::Add(Value item)
{
    RequireKind(*this, ValueKind::Array, "array");
    return FPayload.array->items.emplace_back(std::move(item)).value;
}

Value &Value::Insert(qsizetype index, Value item)
{
    RequireKind(*this, ValueKind::Array, "array");
    auto &items = FPayload.array->items;
    CheckIndex(index, items.size(), true, FKind);
    return items.emplace(index, std::move(item)).value;
}

const QString &Value::NameAt(qsizetype index) const
{
    RequireKind(*this, ValueKind::Object, "object");
    CheckIndex(index, FPayload.object->members.size(), false, FKind);
    return FPayload.object->members[index].name->text;
}

// Returns nullptr if the name is absent, and the first match if it occurs more than once.
const Value *Value::Find(QAnyStringView name) const
{
    RequireKind(*this, ValueKind::Object, "object");
    const qsizetype index = FPayload.object->IndexOf(name);
    return index < 0 ? nullptr : &FPayload.object->members[index].value;
}

Value *Value::Find(QAnyStringView name)
{
    return const_cast<Value *>(std::as_const(*this).Find(name));
}

// Does not look for an existing member of that name, so duplicates are possible and Find() keeps
// returning the earlier one. Set() replaces instead.
Value &Value::Add(QAnyStringView name, Value value)
{
    RequireKind(*this, ValueKind::Object, "object");
    Member &added = FPayload.object->members.emplace_back(NameRef::Owned(name), std::move(value));
    FPayload.object->Changed();
    return added.value;
}

Value &Value::Insert(qsizetype index, QAnyStringView name, Value value)
{
    RequireKind(*this, ValueKind::Object, "object");
    auto &members = FPayload.object->members;
    CheckIndex(index, members.size(), true, FKind);
    Member &inserted = members.emplace(index, NameRef::Owned(name), std::move(value));
    // Members behind the new one have moved up by one, which makes an existing index wrong.
    FPayload.object->Changed();
    return inserted.value;
}

Value &Value::Set(QAnyStringView name, Value value)
{
    // Overwriting in place keeps the name and position, so the shape stays valid and Changed() is
    // not called. Later duplicates keep their values.
    if (Value *existing = Find(name)) {
        *existing = std::move(value);
        return *existing;
    }
    return Add(name, std::move(value));
}

// Removes the first match only: from a, b, a, removing a leaves b, a, and Find() then returns the
// second one.
bool Value::Remove(QAnyStringView name)
{
    RequireKind(*this, ValueKind::Object, "object");
    const qsizetype index = FPayload.object->IndexOf(name);
    if (index < 0)
        return false;
    Delete(index);
    return true;
}

// Numbers are equal only if their text is, so 1 and 1.0 differ.
bool Value::operator==(const Value &other) const
{
    if (FKind != other.FKind)
        return false;
    switch (FKind) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return FSize == other.FSize;
    case ValueKind::Number:
    case ValueKind::String: return ValueAccess::Text(*this) == ValueAccess::Text(other);
    case ValueKind::Array: {
        const auto &a = FPayload.array->items;
        const auto &b = other.FPayload.array->items;
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (!(a[i].value == b[i].value))
                return false;
        return true;
    }
    case ValueKind::Object: {
        const auto &a = FPayload.object->members;
        const auto &b = other.FPayload.object->members;
        if (a.size() != b.size())
            return false;
        // Members are compared by position, so two objects with the same members in a different
        // order are not equal.
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].name->utf8 != b[i].name->utf8 || !(a[i].value == b[i].value))
                return false;
        return true;
    }
    }
    return false;
}

} // namespace Json
