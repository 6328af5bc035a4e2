/*
 * Converts, compares and stores the tagged values that fill data cells, and adds small helpers for
 * filters, sort requests, ISO dates, JSON integers and SHA-256 digests. A text cell holds a handle
 * from kvtText: a QString object placed inside the character buffer it refers to, counted by Qt's
 * own reference count. The constructors take one reference and RetainText and ReleaseText adjust
 * it, while the As... readers switch on the tag and fall back to a zero, false or empty value
 * instead of reporting failure. CompareTo builds on the same readers and number parsers, trying
 * exact integers first, then numbers, then a rule picked by the left operand's tag.
 */
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types_p.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// Text handle, integer and double have to share the eight bytes, so a member may be read only
// under the tag that wrote it.
static_assert(sizeof(TFieldValue) == 16, "a cell is a tag and eight bytes");

namespace {

constexpr QChar kNoBreakSpace(0x00A0);

// Number text as SQL and JSON write it: "." and no grouping.
const Rtl::TFormatSettings &PointSettings()
{
    static const Rtl::TFormatSettings settings = [] {
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Invariant();
        // A null separator switches grouping off; callers strip blanks themselves before parsing
        // with these settings.
        s.ThousandSeparator = QChar();
        return s;
    }();
    return settings;
}

// Removes blanks anywhere in the text, not just at its ends: "1 234" becomes "1234", with an
// ordinary or a no-break space.
QString WithoutBlanks(const QString &AText)
{
    QString result = AText;
    result.remove(u' ');
    result.remove(kNoBreakSpace);
    return result;
}

// Accepts whole decimal numbers within the 64-bit range; "1.5" and "1 234" fail. AValue keeps its
// old content on failure.
bool TryParseDecimalInt64(const QString &AText, qint64 &AValue)
{
    bool ok = false;
    const qint64 value = AText.toLongLong(&ok, 10);
    if (ok)
        AValue = value;
    return ok;
}

// Blanks inside the number are grouping, in either convention; the decimal separator may be the
// point of machine text or the client's own.
double TextToDouble(const QString &AText)
{
    const QString text = WithoutBlanks(AText);
    double value = 0.0;
    // The point reading goes first, so machine text means the same under any client settings. With
    // a comma as the client's separator, "1 234,5" fails here and the second attempt gives 1234.5.
    if (Rtl::TryStrToFloat(text, value, PointSettings()))
        return value;
    if (Rtl::TryStrToFloat(text, value))
        return value;
    return 0.0;
}

// A value that TryRound refuses gives 0, not a clamped limit.
qint64 RoundedOrZero(double AValue)
{
    qint64 result = 0;
    return Rtl::TryRound(AValue, result) ? result : 0;
}

// Keeps the low 32 bits and reads them as signed, so larger values wrap: 4294967301 (2^32 + 5)
// gives 5.
qint32 Low32(qint64 AValue) { return qint32(quint32(quint64(AValue))); }

// The numeric reading of CompareTo: machine text only, no fallback to the client's separator.
bool ReadsAsNumber(const TFieldValue &AValue, double &ANumber)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftInteger:
        ANumber = double(AValue.IntValue());
        return true;
    case TThSafeFieldType::tftFloat:
        ANumber = AValue.FloatValue();
        return true;
    case TThSafeFieldType::tftString: {
        const QString text = WithoutBlanks(Rtl::Trim(AValue.StringValue()));
        // Blank text is not a number here, so it is never compared as if it were 0.
        return !text.isEmpty() && Rtl::TryStrToFloat(text, ANumber, PointSettings());
    }
    default:
        return false;
    }
}

bool IsNumericTag(TThSafeFieldType AType)
{
    return AType == TThSafeFieldType::tftInteger || AType == TThSafeFieldType::tftFloat;
}

// A NaN on either side compares equal to everything.
int CompareDoubles(double A, double B)
{
    if (A < B)
        return -1;
    if (A > B)
        return 1;
    return 0;
}

int CompareTexts(const TFieldValue &A, const TFieldValue &B)
{
    const QString a = A.AsString();
    // A text on the right is read in place, which saves the QString copy AsString would make.
    if (B.FieldType() == TThSafeFieldType::tftString)
        return Rtl::CompareText(a, B.StringValue());
    return Rtl::CompareText(a, B.AsString());
}

const Rtl::TFormatSettings &ISOSettings()
{
    static const Rtl::TFormatSettings settings = [] {
        // The Russian settings supply whatever is not overwritten below. In these patterns "mm" is
        // the month and "nn" the minutes.
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Russian();
        s.DateSeparator = u'-';
        s.TimeSeparator = u':';
        s.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        s.LongTimeFormat = QStringLiteral("hh:nn:ss");
        return s;
    }();
    return settings;
}

} // namespace

// ---- Text buffers ----

namespace kvtText {
namespace {

using TData = QTypedArrayData<char16_t>;

// Where the QString object sits behind the characters and their terminator.
qsizetype ObjectOffset(qsizetype ALength)
{
    // Counted in bytes from the first character, not from the header, and rounded up to QString's
    // alignment. With 8-byte alignment, 5 characters take 12 bytes with the terminator, so the
    // object sits at 16; 3 characters take exactly 8.
    const qsizetype bytes = (ALength + 1) * qsizetype(sizeof(char16_t));
    return (bytes + qsizetype(alignof(QString)) - 1) / qsizetype(alignof(QString)) * qsizetype(alignof(QString));
}

QArrayData *HeaderOf(const QString *AText) noexcept
{
    // Null for a QString over raw or literal data, which has no counted buffer. Going through
    // data_ptr does not detach, so the header found is the shared one.
    return const_cast<QString *>(AText)->data_ptr().d_ptr();
}

// Where Qt puts the characters behind the header.
constexpr qsizetype kCharsOffset = (qsizetype(sizeof(QArrayData)) + qsizetype(alignof(TData::AlignmentDummy)) - 1) &
                                   ~(qsizetype(alignof(TData::AlignmentDummy)) - 1);

QArrayData *HeaderAt(const char16_t *AChars) noexcept
{
    // Valid only for characters lying exactly kCharsOffset behind their header, as in the blocks
    // that both New overloads hand out; the characters of Empty have no header.
    return reinterpret_cast<QArrayData *>(reinterpret_cast<char *>(const_cast<char16_t *>(AChars)) - kCharsOffset);
}

} // namespace

// Builds one block of header, characters, terminator, padding and QString object, and returns the
// address of that object. With a 16-byte header and a 24-byte QString, 5 characters take 16 + 16 +
// 24 = 56 bytes. The caller owns one reference and gives it back through Release.
const QString *New(QStringView AText)
{
    const qsizetype length = AText.size();
    if (length == 0)
        return Empty();
    const qsizetype offset = ObjectOffset(length);
    // Allocated as Qt allocates a string's buffer (and frees it, with free), but exactly as large
    // as the header, the characters and the object: Qt's own allocation adds room for a
    // terminator that the object's room already holds, which often takes the block into the
    // allocator's next size.
    auto *header = static_cast<QArrayData *>(std::malloc(size_t(kCharsOffset + offset + qsizetype(sizeof(QString)))));
    Q_CHECK_PTR(header);
    header->ref_.storeRelaxed(1);
    header->flags = QArrayData::ArrayOptionDefault;
    // The capacity covers the characters alone. A QString sharing this buffer therefore sees no
    // spare room and does not grow into the object behind the terminator.
    header->alloc = length;
    auto *data = reinterpret_cast<char16_t *>(reinterpret_cast<char *>(header) + kCharsOffset);
    std::memcpy(data, AText.utf16(), size_t(length) * sizeof(char16_t));
    // A view need not be terminated, so the terminator is written here and not copied.
    data[length] = u'\0';
    void *object = reinterpret_cast<char *>(data) + offset;
    // The one reference the header counts belongs to the handle that is returned.
    return new (object) QString(QString::DataPointer(static_cast<TData *>(header), data, length));
}

// Shares the caller's buffer when the handle object fits into its spare capacity, and copies the
// text otherwise. Either way the caller owns one reference to the result.
const QString *New(const QString &AText)
{
    const qsizetype length = AText.size();
    QArrayData *header = HeaderOf(&AText);
    const auto *chars = reinterpret_cast<const char16_t *>(AText.constData());
    const qsizetype offset = ObjectOffset(length);
    const qsizetype needed = offset + qsizetype(sizeof(QString));
    // In bytes, like needed. For 20 characters the object starts at 48 and needed is 72, so a
    // capacity from 72 to 136 bytes qualifies. The exchange of the count must stay the last test,
    // because its success already takes the handle's reference.
    const qsizetype room = header ? header->alloc * qsizetype(sizeof(char16_t)) : 0;
    // The characters from the start of the allocation, the terminator in place and the object's room
    // inside the capacity, which must not be much larger than the text needs (a buffer reserved
    // for much more would stay that large in the cell); then only the one QString may hold the
    // buffer, which the exchange makes two (a second thread lending the same QString at once finds
    // two and copies).
    if (length > 0 && header && reinterpret_cast<const char *>(chars) - reinterpret_cast<const char *>(header) == kCharsOffset &&
        room >= needed && room <= needed + std::max<qsizetype>(needed / 2, 64) && chars[length] == u'\0' &&
        header->ref_.testAndSetAcquire(1, 2)) {
        // The object goes into unused capacity behind the terminator. With the count at 2, the
        // lending QString has to detach before it writes, so it cannot overwrite the object while
        // the handle lives.
        void *object = const_cast<char *>(reinterpret_cast<const char *>(chars)) + offset;
        return new (object) QString(QString::DataPointer(static_cast<TData *>(header), const_cast<char16_t *>(chars), length));
    }
    return New(QStringView(AText));
}

const QString *Empty() noexcept
{
    // Raw static data: copies refer to it and nothing counts.
    static constexpr char16_t nothing = u'\0';
    // Having no header, this text is passed over by Retain and Release, and IsSoleReference
    // answers false for it. Its characters must not go to HandleAt, RetainAt, ReleaseAt or
    // IsSoleReferenceAt, which compute addresses around a real block.
    static const QString empty = QString::fromRawData(reinterpret_cast<const QChar *>(&nothing), 0);
    return &empty;
}

void Retain(const QString *AText) noexcept
{
    if (QArrayData *header = HeaderOf(AText))
        header->ref();
}

// The handle lies inside the block it releases, so after the last reference is gone AText itself
// points to freed memory.
void Release(const QString *AText) noexcept
{
    QArrayData *header = HeaderOf(AText);
    // The object inside the buffer is never destroyed: it holds no reference of its own.
    if (header && !header->deref())
        TData::deallocate(header);
}

// QString copies of the text count too, so a string still held from AsString makes this false.
bool IsSoleReference(const QString *AText) noexcept
{
    const QArrayData *header = HeaderOf(AText);
    return header && !header->isShared();
}

const char16_t *CharsOf(const QString *AText) noexcept { return reinterpret_cast<const char16_t *>(AText->constData()); }

// Recovers the handle from the characters alone. ALength must be the length the block was made
// with: taking 3 for 5 would look at offset 8 instead of 16.
const QString *HandleAt(const char16_t *AChars, qsizetype ALength) noexcept
{
    return reinterpret_cast<const QString *>(reinterpret_cast<const char *>(AChars) + ObjectOffset(ALength));
}

void RetainAt(const char16_t *AChars) noexcept { HeaderAt(AChars)->ref(); }

void ReleaseAt(const char16_t *AChars) noexcept
{
    QArrayData *header = HeaderAt(AChars);
    if (!header->deref())
        TData::deallocate(header);
}

bool IsSoleReferenceAt(const char16_t *AChars) noexcept { return !HeaderAt(AChars)->isShared(); }

// Returns the number of UTF-16 units written and adds no terminator. The caller provides the room,
// as the size of ABuffer is not checked; the loop writes at most one unit per input byte.
qsizetype DecodeUtf8(QByteArrayView AUtf8, char16_t *ABuffer) noexcept
{
    // Well-formed one- to three-byte sequences here; anything else (four bytes, a fault, a byte
    // order mark, which Qt drops) goes to Qt's decoder for exactly its result.
    const auto *in = reinterpret_cast<const unsigned char *>(AUtf8.data());
    const unsigned char *const end = in + AUtf8.size();
    char16_t *out = ABuffer;
    const bool bom = AUtf8.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF;
    while (!bom && in < end) {
        // The bytes D0 90 give 0x10 << 6 | 0x10 = 0x0410. The bounds on the bytes keep out what is
        // not well formed: leads C0 and C1 and E0 below A0 are overlong, ED from A0 up would
        // encode surrogates.
        const unsigned char lead = *in;
        if (lead < 0x80) {
            *out++ = lead;
            ++in;
        } else if (lead >= 0xC2 && lead < 0xE0 && end - in >= 2 && (in[1] & 0xC0) == 0x80) {
            *out++ = char16_t((lead & 0x1F) << 6 | (in[1] & 0x3F));
            in += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && end - in >= 3 && (in[1] & 0xC0) == 0x80 &&
                   (in[2] & 0xC0) == 0x80 && (lead != 0xE0 || in[1] >= 0xA0) && (lead != 0xED || in[1] < 0xA0)) {
            *out++ = char16_t((lead & 0x0F) << 12 | (in[1] & 0x3F) << 6 | (in[2] & 0x3F));
            in += 3;
        } else {
            // A sequence cut off by the end of the input lands here as well.
            break;
        }
    }
    if (in == end && !bom)
        return out - ABuffer;
    // Decodes the whole input again from its start, overwriting the units the loop has written.
    // Being stateless, the decoder does not hold back an incomplete tail for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QChar *start = reinterpret_cast<QChar *>(ABuffer);
    return decoder.appendToBuffer(start, AUtf8) - start;
}

} // namespace kvtText

// ---- Cells ----

const QString TFieldValue::FNoText;

// A null QString becomes an empty text cell, not a Null cell, since New maps zero length to Empty.
TFieldValue::TFieldValue(const QString &AValue)
    : FText(kvtText::New(AValue)), FFieldType(TThSafeFieldType::tftString)
{
}

// The cast picks the constructor above; without the const reference this one would call itself. If
// New shares the buffer, the cell is left as its sole owner once the temporary dies.
TFieldValue::TFieldValue(QString &&AValue) : TFieldValue(static_cast<const QString &>(AValue)) {}

TFieldValue::TFieldValue(const char *AUtf8) : TFieldValue(QString::fromUtf8(AUtf8)) {}

// Const because the count lives in the buffer, not in the cell. The tag must be tftString, as
// FText means nothing under another.
void TFieldValue::RetainText() const noexcept { kvtText::Retain(FText); }

void TFieldValue::ReleaseText() noexcept { kvtText::Release(FText); }

// Null gives a null QString. A text comes back as a copy sharing the cell's buffer, while floats
// and dates are written with the default format settings, not PointSettings.
QString TFieldValue::AsString() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftNull: return QString();
    case TThSafeFieldType::tftString: return *FText;
    case TThSafeFieldType::tftInteger: return QString::number(FIntValue);
    case TThSafeFieldType::tftFloat: return Rtl::FloatToStr(FFloatValue);
    case TThSafeFieldType::tftBoolean: return FIntValue != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case TThSafeFieldType::tftDateTime: return Rtl::DateTimeToStr(Rtl::TDateTime(FFloatValue));
    }
    // The switch names every tag and has no default, so a new tag needs its own case before a cell
    // can carry it.
    Q_UNREACHABLE();
}

// Text outside the 32-bit range gives 0, but an integer cell wraps: "4294967301" as text gives 0,
// as an integer 5. Text with a fraction gives 0 too, while a float is rounded. Null and dates give
// 0.
qint32 TFieldValue::AsInteger() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftString: {
        qint64 value = 0;
        if (!TryParseDecimalInt64(*FText, value) || value < std::numeric_limits<qint32>::min() ||
            value > std::numeric_limits<qint32>::max())
            return 0;
        return qint32(value);
    }
    case TThSafeFieldType::tftInteger: return Low32(FIntValue);
    case TThSafeFieldType::tftFloat: return Low32(RoundedOrZero(FFloatValue));
    case TThSafeFieldType::tftBoolean: return FIntValue != 0 ? 1 : 0;
    default: return 0;
    }
}

qint64 TFieldValue::AsInt64() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftString: {
        qint64 value = 0;
        return TryParseDecimalInt64(*FText, value) ? value : 0;
    }
    case TThSafeFieldType::tftInteger: return FIntValue;
    case TThSafeFieldType::tftFloat: return RoundedOrZero(FFloatValue);
    case TThSafeFieldType::tftBoolean: return FIntValue != 0 ? 1 : 0;
    default: return 0;
    }
}

double TFieldValue::AsFloat() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftString: return TextToDouble(*FText);
    case TThSafeFieldType::tftInteger: return double(FIntValue);
    case TThSafeFieldType::tftFloat: return FFloatValue;
    case TThSafeFieldType::tftBoolean: return FIntValue != 0 ? 1.0 : 0.0;
    default: return 0.0;
    }
}

bool TFieldValue::AsBoolean() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftString:
        // Any text but an empty one, "false" or "0" is true, so "no" and "0.0" are true. SameText
        // lets the "False" that AsString writes read back as false.
        return !FText->isEmpty() && !Rtl::SameText(*FText, QStringLiteral("false")) &&
               *FText != u"0";
    case TThSafeFieldType::tftInteger:
    case TThSafeFieldType::tftBoolean: return FIntValue != 0;
    case TThSafeFieldType::tftFloat: return FFloatValue != 0.0;
    default: return false;
    }
}

// Text is parsed with the default settings; ISO text has TryParseISODateTime. A float is taken as
// the date's raw value, but an integer gives the default date.
Rtl::TDateTime TFieldValue::AsDateTime() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftString: {
        Rtl::TDateTime value;
        return Rtl::TryStrToDateTime(*FText, value) ? value : Rtl::TDateTime();
    }
    case TThSafeFieldType::tftFloat:
    case TThSafeFieldType::tftDateTime: return Rtl::TDateTime(FFloatValue);
    default: return Rtl::TDateTime();
    }
}

Rtl::TVariant TFieldValue::AsVariant() const
{
    switch (FFieldType) {
    case TThSafeFieldType::tftNull: return Rtl::TVariant::Null();
    case TThSafeFieldType::tftString: return Rtl::TVariant(*FText);
    case TThSafeFieldType::tftInteger: return Rtl::TVariant(FIntValue);
    case TThSafeFieldType::tftFloat: return Rtl::TVariant(FFloatValue);
    // The comparison yields a bool, so the variant becomes a Boolean and not a 64-bit integer.
    case TThSafeFieldType::tftBoolean: return Rtl::TVariant(FIntValue != 0);
    case TThSafeFieldType::tftDateTime: return Rtl::TVariant(Rtl::TDateTime(FFloatValue));
    }
    Q_UNREACHABLE();
}

// Widths are not kept: the smaller integer types become a 64-bit cell, and Single and Currency a
// double, so AsVariant does not restore the original type.
TFieldValue TFieldValue::FromVariant(const Rtl::TVariant &AValue)
{
    using Rtl::TVarType;
    switch (AValue.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull: return TFieldValue();
    case TVarType::varUInt64:
        // Above the signed range the value wraps, as a 64-bit integer cell holds it.
        return TFieldValue(qint64(AValue.ToString().toULongLong()));
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varShortInt:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64: return TFieldValue(AValue.ToInt64());
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varCurrency: return TFieldValue(AValue.ToDouble());
    case TVarType::varDate: return TFieldValue(AValue.ToDateTime());
    case TVarType::varBoolean: return TFieldValue(AValue.ToBool());
    case TVarType::varUString: return TFieldValue(AValue.ToString());
    }
    Q_UNREACHABLE();
}

// Returns -1, 0 or 1 for the Null, numeric and Boolean rules. Once those numeric attempts fail,
// the left tag picks the rule, so swapping operands can change it: a date against a float compares
// values, a float against a date compares texts.
int TFieldValue::CompareTo(const TFieldValue &AOther) const
{
    using enum TThSafeFieldType;
    const TThSafeFieldType a = FFieldType;
    const TThSafeFieldType b = AOther.FFieldType;
    // Null sorts before any value, and two Nulls are equal.
    if (a == tftNull || b == tftNull)
        return a == b ? 0 : (a == tftNull ? -1 : 1);

    // Two integers compare exactly: as doubles, distinct keys beyond 2^53 would compare equal and
    // a write of one over the other would be skipped.
    if (a == tftInteger && b == tftInteger)
        return FIntValue < AOther.FIntValue ? -1 : (FIntValue > AOther.FIntValue ? 1 : 0);

    const auto excluded = [](TThSafeFieldType t) { return t == tftBoolean || t == tftDateTime; };
    // One numeric side is enough: integer 10 against text "9" gives 1, though as text "10" would
    // come first. Two texts skip this, and 5 against "abc" falls through to a text comparison.
    if ((IsNumericTag(a) || IsNumericTag(b)) && !excluded(a) && !excluded(b)) {
        double x = 0.0;
        double y = 0.0;
        if (ReadsAsNumber(*this, x) && ReadsAsNumber(AOther, y))
            return CompareDoubles(x, y);
    }

    switch (a) {
    case tftString:
        return b == tftString ? Rtl::CompareText(*FText, *AOther.FText)
                              : Rtl::CompareText(*FText, AOther.AsString());
    case tftInteger:
    case tftFloat:
        // Against another number the numeric reading has decided already.
        return CompareTexts(*this, AOther);
    case tftBoolean: {
        const bool x = FIntValue != 0;
        // AsBoolean converts the right side, so False equals 0, an empty text and a date, and the
        // text "no" equals True.
        const bool y = AOther.AsBoolean();
        return x == y ? 0 : (x ? 1 : -1);
    }
    case tftDateTime:
        if (b == tftFloat || b == tftDateTime)
            return CompareDoubles(FFloatValue, AOther.AsDateTime().Value());
        return CompareTexts(*this, AOther);
    case tftNull: break;
    }
    Q_UNREACHABLE();
}

TFilterCondition TFilterCondition::Create(const QString &AFieldName, TFilterOperator AOperator,
                                          const TFieldValue &AValue)
{
    return TFilterCondition{AFieldName, AOperator, AValue, {}};
}

// The operands go into the list and the single value stays Null, the reverse of Create. An empty
// list is passed on as it is.
TFilterCondition TFilterCondition::CreateIn(const QString &AFieldName, const QList<TFieldValue> &AValues,
                                            bool ANegated)
{
    return TFilterCondition{AFieldName, ANegated ? TFilterOperator::foNotIn : TFilterOperator::foIn,
                            TFieldValue(), AValues};
}

TSortCondition TSortCondition::Create(const QString &AFieldName, TSortDirection ADirection)
{
    return TSortCondition{AFieldName, ADirection};
}

void TServerSortRequest::Clear()
{
    FieldName.clear();
    SortExpression.clear();
    Direction = TSortDirection::asdNone;
}

// With no direction the result is a null string, so a caller adding it to SQL has to allow for a
// missing keyword.
QString TServerSortRequest::DirectionStr() const
{
    switch (Direction) {
    case TSortDirection::asdAscending: return QStringLiteral("ASC");
    case TSortDirection::asdDescending: return QStringLiteral("DESC");
    case TSortDirection::asdNone: break;
    }
    return QString();
}

// Stops at the first insert or delete; an empty delta, or one with other change types only, gives
// false.
bool TkvtChangeDelta::HasStructuralChanges() const
{
    for (const TkvtChangeItem &item : Items)
        if (item.ChangeType == TkvtChangeType::dctInsert || item.ChangeType == TkvtChangeType::dctDelete)
            return true;
    return false;
}

bool TryParseISODateTime(const QString &AText, Rtl::TDateTime &AValue)
{
    QString text = Rtl::Trim(AText);
    if (text.isEmpty())
        return false;
    // The parser gets a blank between date and time, so "yyyy-mm-ddThh:nn:ss" is turned into
    // "yyyy-mm-dd hh:nn:ss". Just the first capital T is replaced; a zone suffix reaches the
    // parser unchanged.
    const qsizetype t = text.indexOf(u'T');
    if (t >= 0)
        text[t] = u' ';
    return Rtl::TryStrToDateTime(text, AValue, ISOSettings());
}

bool TryISOStrToDateTime(const QString &AText, Rtl::TDateTime &AValue)
{
    return TryParseISODateTime(AText, AValue);
}

// Reads the member through its text, so integers beyond 2^53 keep all digits, which a double would
// lose. A quoted "42" counts as 42; a missing member, a null, a Boolean, 1.5 or an overflowing
// number gives ADefault.
qint64 GetJSONInt64(const Json::Value *AObject, const QString &AName, qint64 ADefault)
{
    if (!AObject || !AObject->IsObject())
        return ADefault;
    const Json::Value *member = AObject->Find(AName);
    if (!member)
        return ADefault;
    QString text;
    switch (member->Kind()) {
    case Json::ValueKind::Number: text = QString::fromLatin1(member->NumberText()); break;
    case Json::ValueKind::String: text = member->AsString(); break;
    case Json::ValueKind::Bool: text = member->AsBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
    default: return ADefault;
    }
    qint64 value = 0;
    return TryParseDecimalInt64(text, value) ? value : ADefault;
}

std::array<quint8, kSHA256Size> StringToSHA256Bytes(const QString &AText)
{
    QByteArray ascii(AText.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const char16_t unit = AText[i].unicode();
        // One byte per UTF-16 unit, with "?" for anything beyond ASCII, so a surrogate pair
        // becomes two. Switching to UTF-8 would change the digest of such texts.
        ascii[i] = unit > 0x7F ? '?' : char(unit);
    }
    const QByteArray digest = QCryptographicHash::hash(ascii, QCryptographicHash::Sha256);
    std::array<quint8, kSHA256Size> result{};
    Q_ASSERT(digest.size() == kSHA256Size);
    std::memcpy(result.data(), digest.constData(), result.size());
    return result;
}
