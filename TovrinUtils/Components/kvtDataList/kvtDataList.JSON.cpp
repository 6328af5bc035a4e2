/*
 * Converts between a data list and JSON text or Json::Value trees. Text export runs through
 * TJsonText, which reads the cells under the list's read lock and appends characters straight to
 * one growing buffer; Finish then indents the result if asked. The same template yields UTF-16 for
 * the string results and UTF-8 for files. ToJSONArray and RecordToJSON build a Json::Value tree
 * instead, so JsonOf and TJsonText::Value have to agree on how a cell is represented. Import works
 * from a Json::Value: FromJSONArray hands object elements to RecordFromJSON, and CellOf picks the
 * cell type from the JSON kind and, for strings and numbers, from the text itself.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.JSON.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Files_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// RecordToJSON writes this member and RecordFromJSON skips it. TJsonText::Records spells the same
// name inside a literal, so a change here has to be made there too, or an exported record number
// would come back as an ordinary field.
constexpr char kRecNoMember[] = "_recno";
constexpr int kPrettyIndent = 2;

[[noreturn]] void Fail(const char *AMessage) { throw EkvtDataList(QString::fromUtf8(AMessage)); }

// These words end up in the "schema" part of the exported document, unescaped, so they must stay
// plain ASCII without quotes. The string type leaves the switch and takes the final return, as
// would a value outside the enumeration.
const char *TypeName(TThSafeFieldType AType)
{
    switch (AType) {
    case TThSafeFieldType::tftNull: return "null";
    case TThSafeFieldType::tftInteger: return "integer";
    case TThSafeFieldType::tftFloat: return "float";
    case TThSafeFieldType::tftBoolean: return "boolean";
    case TThSafeFieldType::tftDateTime: return "datetime";
    case TThSafeFieldType::tftString: break;
    }
    return "string";
}

// Writes "yyyy-mm-ddThh:nn:ss" (no fraction, no zone) into ATarget: 19 characters.
void FormatISODateTime(Rtl::TDateTime AValue, char *ATarget)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    Rtl::DecodeDate(AValue, year, month, day);
    Rtl::DecodeTime(AValue, hour, minute, second, msec);
    // Writes exactly two digits with a leading zero, so AValue must lie in 0 to 99: 7 gives "07".
    // The year goes through it in two halves, 2024 as 20 and 24.
    const auto two = [](int AValue, char *AAt) {
        AAt[0] = char('0' + AValue / 10);
        AAt[1] = char('0' + AValue % 10);
    };
    two(year / 100, ATarget);
    two(year % 100, ATarget + 2);
    ATarget[4] = '-';
    two(month, ATarget + 5);
    ATarget[7] = '-';
    two(day, ATarget + 8);
    ATarget[10] = 'T';
    two(hour, ATarget + 11);
    ATarget[13] = ':';
    two(minute, ATarget + 14);
    ATarget[16] = ':';
    two(second, ATarget + 17);
}

constexpr qsizetype kISODateTimeLength = 19;

QByteArray FormatISODateTime(Rtl::TDateTime AValue)
{
    QByteArray text(kISODateTimeLength, Qt::Uninitialized);
    FormatISODateTime(AValue, text.data());
    return text;
}

// A float's number text: the platform's shortest form that reads back as the same double, with
// ".0" after a whole number so that it reads back as a float, not an integer. Returns the end.
char *FloatText(double AValue, char *ATarget, char *ALimit)
{
    // Two characters are held back from to_chars so that ".0" always fits behind the number.
    // AValue must be finite, as both users of this text check first; an infinity has no point or
    // exponent and would come out as "inf.0".
    auto [end, ec] = std::to_chars(ATarget, ALimit - 2, AValue);
    Q_ASSERT(ec == std::errc());
    // A point or an exponent already marks the text as a float for NumberCell. So 3.0, written by
    // to_chars as "3", becomes "3.0", while 0.5 and 1e+300 stay as they are.
    if (std::find_if(ATarget, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

QByteArray FloatText(double AValue)
{
    char text[40];
    return QByteArray(text, FloatText(AValue, text, text + sizeof text) - text);
}

// The text buffer of each output: UTF-8 bytes for files, UTF-16 for the string results.
template <typename TChar>
struct TBufferOf;
template <>
struct TBufferOf<char> {
    using Type = QByteArray;
};
template <>
struct TBufferOf<char16_t> {
    using Type = QString;
};

// The compact text of the documents, written straight from the cells.
template <typename TChar>
class TJsonText {
public:
    using TBuffer = typename TBufferOf<TChar>::Type;

    void Raw(char AChar) { *Room(1) = TChar(AChar); }
    // ASCII text.
    void Raw(QByteArrayView AText)
    {
        // Each byte is widened on its own, which is right only below 0x80; for UTF-16 output, the
        // bytes of a multi-byte UTF-8 sequence would turn into separate wrong characters. Text
        // that may hold anything else goes through String.
        TChar *out = Room(AText.size());
        for (const char c : AText)
            *out++ = TChar(c);
    }
    // Text written by another TJsonText of the same kind.
    void Same(const TBuffer &AText)
    {
        // The copy counts bytes while Room counts characters, hence the multiplication by the
        // character size. AText must not be this object's own buffer, since Room may reallocate
        // it.
        if (!AText.isEmpty())
            std::memcpy(Room(AText.size()), AText.constData(), size_t(AText.size()) * sizeof(TChar));
    }

    // Double quote, slash and backslash escaped with a backslash; backspace, tab, line feed, form
    // feed and carriage return as \b \t \n \f \r; other control characters as \u00XX; everything
    // else as it is (an unpaired surrogate, which UTF-8 cannot hold, as "?").
    void String(QStringView AText)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        // The worst case is reserved once, so the loop can write through a bare pointer without
        // checking for space. Other units need less than six: at most three UTF-8 bytes for a
        // single unit, and four for a surrogate pair, which uses up two units.
        const qsizetype n = AText.size();
        // Six is the most one code unit takes (\u001F).
        TChar *out = Room(n * 6 + 2);
        *out++ = TChar('"');
        const char16_t *in = AText.utf16();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t unit = in[i];
            if (unit >= 0x20 && unit < 0x80) {
                if (unit == u'"' || unit == u'\\' || unit == u'/')
                    *out++ = TChar('\\');
                *out++ = TChar(unit);
            } else if (unit < 0x20) {
                *out++ = TChar('\\');
                switch (unit) {
                case u'\b': *out++ = TChar('b'); break;
                case u'\t': *out++ = TChar('t'); break;
                case u'\n': *out++ = TChar('n'); break;
                case u'\f': *out++ = TChar('f'); break;
                case u'\r': *out++ = TChar('r'); break;
                default:
                    *out++ = TChar('u');
                    *out++ = TChar('0');
                    *out++ = TChar('0');
                    *out++ = TChar(kHex[unit >> 4]);
                    *out++ = TChar(kHex[unit & 0xF]);
                }
            } else if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
                // The increment inside the call consumes the low half, so the loop does not meet
                // it again and write it as a lone surrogate.
                out = Pair(unit, in[++i], out);
            } else if (QChar::isSurrogate(unit)) {
                *out++ = TChar('?');
            } else {
                out = Unit(unit, out);
            }
        }
        *out++ = TChar('"');
        // Gives back the unused part of the worst-case reservation. Without it the next write
        // would land after a stretch of leftover characters: "ab" reserves 14 characters but uses
        // only 4, quotes included.
        FSize = out - Data();
    }

    // Writes one cell as a JSON value. The choices mirror JsonOf, which does the same for the tree
    // export; a change to one needs the same change in the other.
    void Value(const TFieldValue &AValue)
    {
        switch (AValue.FieldType()) {
        case TThSafeFieldType::tftNull: Raw("null"); break;
        case TThSafeFieldType::tftString: String(AValue.StringValue()); break;
        case TThSafeFieldType::tftInteger: {
            char text[24];
            Raw(QByteArrayView(text, std::to_chars(text, text + sizeof text, AValue.IntValue()).ptr - text));
            break;
        }
        case TThSafeFieldType::tftFloat:
            // JSON has no notation for infinity or NaN, so these are written as null and come back
            // from an import as null cells, not floats.
            if (std::isfinite(AValue.FloatValue())) {
                char text[40];
                Raw(QByteArrayView(text, FloatText(AValue.FloatValue(), text, text + sizeof text) - text));
            } else {
                Raw("null");
            }
            break;
        case TThSafeFieldType::tftBoolean: Raw(AValue.BoolValue() ? "true" : "false"); break;
        case TThSafeFieldType::tftDateTime: {
            // The 19 characters of the date and time plus a quote at each end, with no terminating
            // zero; that is why the view below is given its length explicitly.
            char text[kISODateTimeLength + 2];
            text[0] = '"';
            FormatISODateTime(AValue.DateTimeValue(), text + 1);
            text[kISODateTimeLength + 1] = '"';
            Raw(QByteArrayView(text, sizeof text));
            break;
        }
        }
    }

    // The records array: one object per live record, in list order, under the read lock.
    void Records(TkvtDataList &ATable, TJSONExportOptions AOptions)
    {
        const bool nulls = AOptions.Contains(TJSONExportOption::jeoIncludeNulls);
        const bool recNo = AOptions.Contains(TJSONExportOption::jeoIncludeRecNo);
        // Held until the closing bracket is written, because GetAll hands out plain pointers to
        // the records and their cells are read throughout the loop.
        const Threading::TReadGuard read(ATable.Lock());
        const std::vector<TkvtDataRecord *> records = ATable.GetAll();
        QStringList names;
        std::vector<TBuffer> quotedNames;
        Raw('[');
        for (size_t r = 0; r < records.size(); ++r) {
            const TkvtDataRecord *record = records[r];
            const QStringList recordNames = record->GetFieldNames();
            // The escaped names, each with its quotes and colon, are kept from one record to the
            // next and rebuilt only when the field list differs. Records that share their fields
            // in the same order thus pay for the escaping once, while mixed records still get
            // their own names.
            if (recordNames != names || quotedNames.size() != size_t(names.size())) {
                names = recordNames;
                quotedNames.clear();
                for (const QString &name : names) {
                    TJsonText quoted;
                    quoted.String(name);
                    quoted.Raw(':');
                    quotedNames.push_back(quoted.Take());
                }
            }
            if (r > 0)
                Raw(',');
            Raw('{');
            bool first = true;
            if (recNo) {
                Raw("\"_recno\":");
                Raw(QByteArray::number(record->RecNo()));
                first = false;
            }
            for (qsizetype c = 0; c < names.size(); ++c) {
                const TFieldValue value = record->GetField(names[c]);
                // Skipped cells leave no member at all, so the comma depends on whether something
                // was written before, not on the column index: a=1, b=null, c=2 gives
                // {"a":1,"c":2} without jeoIncludeNulls.
                if (value.IsNull() && !nulls)
                    continue;
                if (!first)
                    Raw(',');
                first = false;
                // Entry c of quotedNames belongs to names[c]; the two lists are always refilled
                // together above.
                Same(quotedNames[size_t(c)]);
                Value(value);
            }
            Raw('}');
        }
        Raw(']');
    }

    // Cuts the buffer to the characters really written and moves it out. FSize goes back to zero
    // so that it does not point past the end of the moved-from buffer.
    TBuffer Take()
    {
        FText.resize(FSize);
        FSize = 0;
        return std::move(FText);
    }

private:
    TChar *Data() { return reinterpret_cast<TChar *>(FText.data()); }
    // Room for ASize more characters at the end; the caller writes them (or fewer, then sets FSize).
    TChar *Room(qsizetype ASize)
    {
        // Grows to at least double the size, so that many small writes do not each reallocate. The
        // first one-character write, for instance, makes room for 257. The pointer returned is
        // valid only until the next call of Room, as a resize may move the buffer.
        if (FSize + ASize > FText.size())
            FText.resize(std::max<qsizetype>(FText.size() * 2, FSize + ASize + 256));
        TChar *at = Data() + FSize;
        FSize += ASize;
        return at;
    }
    // Writes one unit from 0x80 up that is not a surrogate, and returns the new end. UTF-16 takes
    // it unchanged; UTF-8 needs two bytes below 0x800 and three from there on: U+00E9 becomes C3
    // A9, U+20AC becomes E2 82 AC.
    static TChar *Unit(char16_t AUnit, TChar *AOut)
    {
        if constexpr (sizeof(TChar) == 2) {
            *AOut++ = AUnit;
        } else if (AUnit < 0x800) {
            *AOut++ = char(0xC0 | (AUnit >> 6));
            *AOut++ = char(0x80 | (AUnit & 0x3F));
        } else {
            *AOut++ = char(0xE0 | (AUnit >> 12));
            *AOut++ = char(0x80 | ((AUnit >> 6) & 0x3F));
            *AOut++ = char(0x80 | (AUnit & 0x3F));
        }
        return AOut;
    }
    // Writes a valid surrogate pair: both units for UTF-16, or the combined code point as four
    // UTF-8 bytes. D83D DE00 is U+1F600 and becomes F0 9F 98 80.
    static TChar *Pair(char16_t AHigh, char16_t ALow, TChar *AOut)
    {
        if constexpr (sizeof(TChar) == 2) {
            *AOut++ = AHigh;
            *AOut++ = ALow;
        } else {
            const char32_t code = QChar::surrogateToUcs4(AHigh, ALow);
            *AOut++ = char(0xF0 | (code >> 18));
            *AOut++ = char(0x80 | ((code >> 12) & 0x3F));
            *AOut++ = char(0x80 | ((code >> 6) & 0x3F));
            *AOut++ = char(0x80 | (code & 0x3F));
        }
        return AOut;
    }

    // The size of FText is the space available, while FSize counts the characters written.
    // Whatever lies beyond FSize is meaningless until Take cuts it off.
    TBuffer FText;
    qsizetype FSize = 0;
};

// Indents a compact text by two spaces per level, lines ended by CR LF. Whitespace outside
// strings is dropped; strings are copied as they are, a backslash escaping the next character.
template <typename TBuffer>
TBuffer JsonPrettyPrint(const TBuffer &ACompact)
{
    TBuffer out;
    out.reserve(ACompact.size() * 2);
    int level = 0;
    bool inString = false;
    bool escaped = false;
    const auto lineBreak = [&] {
        out.append(u'\r');
        out.append(u'\n');
        for (int i = 0; i < level * kPrettyIndent; ++i)
            out.append(u' ');
    };
    for (const auto ch : ACompact) {
        // For UTF-8 the byte goes through uchar, so that bytes from 0x80 up do not turn into large
        // sign-extended values. They match none of the cases below and are copied as they are,
        // which keeps multi-byte sequences whole.
        char16_t c;
        if constexpr (std::is_same_v<std::decay_t<decltype(ch)>, QChar>)
            c = ch.unicode();
        else
            c = char16_t(uchar(ch));
        if (inString) {
            out.append(ch);
            // The escaped state lasts for one character only. In "a\\" the second backslash is
            // consumed as escaped, so the quote after it ends the string; in "a\"" the quote is
            // consumed and the string goes on.
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        switch (c) {
        case u'\t':
        case u'\n':
        case u'\r':
        case u' ': break;
        case u'"':
            out.append(ch);
            inString = true;
            break;
        case u',':
            out.append(ch);
            lineBreak();
            break;
        case u':':
            out.append(ch);
            out.append(u' ');
            break;
        case u'[':
        case u'{':
            out.append(ch);
            // The level changes before the line break here and likewise before the one for a
            // closing bracket, so contents sit one level deeper and the closing bracket lines up
            // with its opening line. An empty array gets no special case: it becomes "[", a line
            // of two spaces, and "]".
            ++level;
            lineBreak();
            break;
        case u']':
        case u'}':
            --level;
            lineBreak();
            out.append(ch);
            break;
        default: out.append(ch);
        }
    }
    return out;
}

template <typename TBuffer>
TBuffer Finish(TBuffer ACompact, TJSONExportOptions AOptions)
{
    // ACompact is taken by value, so without pretty printing the finished text is moved through
    // rather than copied.
    return AOptions.Contains(TJSONExportOption::jeoPrettyPrint) ? JsonPrettyPrint(ACompact) : std::move(ACompact);
}

template <typename TChar>
typename TBufferOf<TChar>::Type RecordsText(TkvtDataList &ATable, TJSONExportOptions AOptions)
{
    TJsonText<TChar> text;
    text.Records(ATable, AOptions);
    return Finish(text.Take(), AOptions);
}

template <typename TChar>
typename TBufferOf<TChar>::Type SchemaDocumentText(TkvtDataList &ATable, TJSONExportOptions AOptions)
{
    TJsonText<TChar> text;
    text.Raw('{');
    // Without jeoIncludeMetadata the document is still an object, holding only "data".
    // FromJSONWithSchema accepts that form, since it never looks at "schema".
    if (AOptions.Contains(TJSONExportOption::jeoIncludeMetadata)) {
        text.Raw("\"schema\":[");
        const QList<TFieldInfo> infos = ATable.GetFieldInfos();
        for (qsizetype i = 0; i < infos.size(); ++i) {
            if (i > 0)
                text.Raw(',');
            text.Raw("{\"name\":");
            text.String(infos[i].FieldName);
            text.Raw(",\"type\":\"");
            text.Raw(TypeName(infos[i].FieldType));
            text.Raw("\",\"maxLength\":");
            text.Raw(QByteArray::number(infos[i].MaxLength));
            text.Raw('}');
        }
        text.Raw("],");
    }
    text.Raw("\"data\":");
    text.Records(ATable, AOptions);
    text.Raw('}');
    return Finish(text.Take(), AOptions);
}

// Reads ACount decimal digits starting at AFrom, which the caller must know to lie within AText.
// On false AValue may hold the digits read so far and is not to be used.
bool TakeDigits(QStringView AText, qsizetype AFrom, qsizetype ACount, int &AValue)
{
    AValue = 0;
    for (qsizetype i = AFrom; i < AFrom + ACount; ++i) {
        const char16_t c = AText[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        AValue = AValue * 10 + (c - u'0');
    }
    return true;
}

// What may follow the seconds: a fraction (a point or comma and digits), then a zone (Z, or a
// sign, two digits and optionally two more after an optional colon).
bool IsFractionAndZone(QStringView ATail)
{
    qsizetype i = 0;
    const qsizetype n = ATail.size();
    // Moves i past a run of digits and returns its length, so each call both checks and consumes.
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < n && ATail[i] >= u'0' && ATail[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < n && (ATail[i] == u'.' || ATail[i] == u',')) {
        ++i;
        if (digits() == 0)
            return false;
    }
    if (i == n)
        return true;
    if (ATail[i] == u'Z' || ATail[i] == u'z')
        return i + 1 == n;
    if (ATail[i] != u'+' && ATail[i] != u'-')
        return false;
    ++i;
    // The length of the first run tells the forms apart: "+0200" gives 4 and must end there, while
    // "+02" and "+02:00" give 2. Other lengths are refused.
    const qsizetype hours = digits();
    if (hours == 4)
        return i == n;
    if (hours != 2)
        return false;
    if (i < n && ATail[i] == u':')
        ++i;
    return i == n || (digits() == 2 && i == n);
}

// A date ("yyyy-mm-dd") or a date and time ("yyyy-mm-ddThh:nn:ss" with an optional fraction and
// zone, both ignored). The separators are not examined; every digit position must hold a digit.
bool TryParseJsonDateTime(QStringView AText, Rtl::TDateTime &AValue)
{
    const qsizetype n = AText.size();
    // Lengths from 11 to 18 are neither form and are turned down here, which also keeps the fixed
    // positions read below inside the text.
    if (n != 10 && n < 19)
        return false;
    int year = 0, month = 0, day = 0;
    if (!TakeDigits(AText, 0, 4, year) || !TakeDigits(AText, 5, 2, month) || !TakeDigits(AText, 8, 2, day))
        return false;
    Rtl::TDateTime date;
    if (n == 10)
        return Rtl::TryEncodeDate(year, month, day, AValue);
    int hour = 0, minute = 0, second = 0;
    if (!TakeDigits(AText, 11, 2, hour) || !TakeDigits(AText, 14, 2, minute) || !TakeDigits(AText, 17, 2, second))
        return false;
    // The tail is checked for its form but has no effect on the value: "2024-05-17T10:00:00+02:00"
    // gives 10:00, not a converted time.
    if (n > 19 && !IsFractionAndZone(AText.sliced(19)))
        return false;
    Rtl::TDateTime time;
    if (!Rtl::TryEncodeDate(year, month, day, date) || !Rtl::TryEncodeTime(hour, minute, second, 0, time))
        return false;
    // Before 1899-12-30 the time of day still counts forward from midnight.
    AValue = Rtl::TDateTime(date.Value() < 0 ? date.Value() - time.Value() : date.Value() + time.Value());
    return true;
}

// The way the number is written decides the type: "3" becomes an integer cell, while "3.0" and
// "3e2" become floats. This is what the ".0" from FloatText relies on. A whole number that
// TryGetInt64 does not accept is tried as a double next.
TFieldValue NumberCell(const Json::Value &AValue)
{
    const QByteArrayView text = AValue.NumberText();
    const bool fraction = std::any_of(text.begin(), text.end(),
                                      [](char c) { return c == '.' || c == ',' || c == 'e' || c == 'E'; });
    if (!fraction) {
        std::int64_t integer = 0;
        if (AValue.TryGetInt64(integer))
            return TFieldValue(qint64(integer));
    }
    double number = 0;
    if (AValue.TryGetDouble(number))
        return TFieldValue(number);
    // Too large for a double: the text is kept rather than lost.
    return TFieldValue(QString::fromLatin1(text));
}

TFieldValue CellOf(const Json::Value &AValue)
{
    switch (AValue.Kind()) {
    case Json::ValueKind::Null: return TFieldValue();
    case Json::ValueKind::Bool: return TFieldValue(AValue.AsBool());
    case Json::ValueKind::Number: return NumberCell(AValue);
    case Json::ValueKind::String: {
        QString text = AValue.AsString();
        Rtl::TDateTime date;
        // JSON has no date type, so a string in date form becomes a datetime cell, whatever field
        // it stands in. A text field that holds "2024-05-17" is therefore imported as a date, and
        // exported again as "2024-05-17T00:00:00".
        if (TryParseJsonDateTime(text, date))
            return TFieldValue(date);
        return TFieldValue(std::move(text));
    }
    // Nested values have no cell type of their own; their contents are not carried into the
    // record.
    case Json::ValueKind::Array:
    case Json::ValueKind::Object: break;
    }
    return TFieldValue(QString());
}

Json::Value JsonOf(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: break;
    case TThSafeFieldType::tftString: return Json::Value(AValue.StringValue());
    case TThSafeFieldType::tftInteger: return Json::Value(AValue.IntValue());
    case TThSafeFieldType::tftFloat:
        // Passed as ready number text rather than as a double, so that the ".0" of whole floats is
        // kept and both exports show the same digits.
        if (std::isfinite(AValue.FloatValue()))
            return Json::Value::Number(FloatText(AValue.FloatValue()));
        break;
    case TThSafeFieldType::tftBoolean: return Json::Value(AValue.BoolValue());
    case TThSafeFieldType::tftDateTime: return Json::Value(FormatISODateTime(AValue.DateTimeValue()).constData());
    }
    return Json::Value();
}

Json::Value ParseOrFail(const QString &AJSON)
{
    Json::Value root;
    if (Json::TryParse(QStringView(AJSON), root))
        Fail("Invalid JSON");
    return root;
}

// Tracking switched off for the scope when asked, and back on afterwards if it was on.
class TTrackingScope {
public:
    TTrackingScope(TkvtDataList &ATable, bool ADisable)
        : FTable(ATable), FRestore(ADisable && ATable.IsChangeTrackingEnabled())
    {
        if (ADisable)
            FTable.DisableChangeTracking();
    }
    ~TTrackingScope()
    {
        if (FRestore)
            FTable.EnableChangeTracking();
    }
    // A copy would switch tracking back on a second time, possibly while the original scope is
    // still running.
    TTrackingScope(const TTrackingScope &) = delete;
    TTrackingScope &operator=(const TTrackingScope &) = delete;

private:
    TkvtDataList &FTable;
    bool FRestore;
};

} // namespace

// Builds one record's object as TJsonText::Records does in text form, leaving out null cells
// unless jeoIncludeNulls is set. It takes no lock itself: ToJSONArray holds the read lock around
// its calls, and other callers must see to it that the record is not changed meanwhile. ARecord
// must not be null.
Json::Value TkvtDataListJSON::RecordToJSON(const TkvtDataRecord *ARecord, TJSONExportOptions AOptions) const
{
    Json::Value object = Json::Value::Object();
    if (AOptions.Contains(TJSONExportOption::jeoIncludeRecNo))
        object.Add(kRecNoMember, ARecord->RecNo());
    const bool nulls = AOptions.Contains(TJSONExportOption::jeoIncludeNulls);
    for (const QString &name : ARecord->GetFieldNames()) {
        const TFieldValue value = ARecord->GetField(name);
        if (!value.IsNull() || nulls)
            object.Add(name, JsonOf(value));
    }
    return object;
}

// Of the export options only those for nulls and record numbers matter here, as a tree has no
// layout to indent.
Json::Value TkvtDataListJSON::ToJSONArray(TJSONExportOptions AOptions) const
{
    const Threading::TReadGuard read(FDataList->Lock());
    Json::Value array = Json::Value::Array();
    for (const TkvtDataRecord *record : FDataList->GetAll())
        array.Add(RecordToJSON(record, AOptions));
    return array;
}

QString TkvtDataListJSON::ToJSON(TJSONExportOptions AOptions) const
{
    return RecordsText<char16_t>(*FDataList, AOptions);
}

QString TkvtDataListJSON::ToJSONWithSchema(TJSONExportOptions AOptions) const
{
    return SchemaDocumentText<char16_t>(*FDataList, AOptions);
}

void TkvtDataListJSON::SaveToFile(const QString &AFileName, TJSONExportOptions AOptions) const
{
    // The whole text is built before writing starts, so the read lock taken in Records is already
    // released during the file access.
    kvtFiles::WriteWholeFile(AFileName, RecordsText<char>(*FDataList, AOptions));
}

void TkvtDataListJSON::SaveToFileWithSchema(const QString &AFileName, TJSONExportOptions AOptions) const
{
    kvtFiles::WriteWholeFile(AFileName, SchemaDocumentText<char>(*FDataList, AOptions));
}

// Appends one record to the list and fills it from the members of the object. It takes no lock
// itself; FromJSONArray calls it with the write lock held. The object check comes before Add, so a
// wrong kind of value does not leave a blank record behind.
TkvtDataRecord *TkvtDataListJSON::RecordFromJSON(const Json::Value &AJSONObject)
{
    if (!AJSONObject.IsObject())
        Fail("Expected JSON object");
    TkvtDataRecord *record = FDataList->Add();
    const qsizetype members = AJSONObject.Count();
    for (qsizetype m = 0; m < members; ++m) {
        const QString &name = AJSONObject.NameAt(m);
        // The record keeps the number it has in this list; the one in the document is not taken
        // over.
        if (name == QLatin1String(kRecNoMember))
            continue;
        record->SetField(name, CellOf(AJSONObject.At(m)));
    }
    return record;
}

void TkvtDataListJSON::FromJSONArray(const Json::Value &AJSONArray, TJSONImportOptions AOptions)
{
    // Checked before anything is cleared, so a value of the wrong kind leaves the existing records
    // in place.
    if (!AJSONArray.IsArray())
        Fail("Expected JSON array");
    if (AOptions.Contains(TJSONImportOption::jioClearExisting))
        FDataList->Clear();
    // Declared before the write guard and so destroyed after it: tracking comes back on once the
    // lock has been released, also when an exception leaves the loop.
    const TTrackingScope tracking(*FDataList, AOptions.Contains(TJSONImportOption::jioDisableTracking));
    const Threading::TWriteGuard write(FDataList->Lock());
    const qsizetype count = AJSONArray.Count();
    for (qsizetype i = 0; i < count; ++i) {
        const Json::Value &element = AJSONArray.At(i);
        // Elements that are not objects are passed over without an error: [1,{"a":2}] adds a
        // single record.
        if (element.IsObject())
            RecordFromJSON(element);
    }
}

void TkvtDataListJSON::FromJSON(const QString &AJSON, TJSONImportOptions AOptions)
{
    const Json::Value root = ParseOrFail(AJSON);
    FromJSONArray(root, AOptions);
}

void TkvtDataListJSON::FromJSONWithSchema(const QString &AJSON, TJSONImportOptions AOptions)
{
    const Json::Value root = ParseOrFail(AJSON);
    if (!root.IsObject())
        Fail("Expected JSON object with schema and data");
    // Only "data" is looked up, so field types come from the values themselves and not from
    // "schema". The pointer leads into root, which has to outlive the FromJSONArray call. The
    // checks here precede that call, so a document without a usable "data" member does not clear
    // the list.
    const Json::Value *data = root.Find(u"data");
    if (!data)
        Fail("Missing \"data\" array in JSON");
    if (!data->IsArray())
        Fail("Expected \"data\" to be a JSON array");
    FromJSONArray(*data, AOptions);
}

void TkvtDataListJSON::LoadFromFile(const QString &AFileName, TJSONImportOptions AOptions)
{
    FromJSON(QString::fromUtf8(kvtFiles::ReadWholeFile(AFileName)), AOptions);
}

void TkvtDataListJSON::LoadFromFileWithSchema(const QString &AFileName, TJSONImportOptions AOptions)
{
    FromJSONWithSchema(QString::fromUtf8(kvtFiles::ReadWholeFile(AFileName)), AOptions);
}

TkvtDataListJSON *GetDataListJSON(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListJSON>().Get(ADataList); }
