// TkvtDataList and JSON: loading and merging the server's row arrays, cells as JSON values, and
// JSON files.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Cells_p.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// How much of an unparsable file the error shows.
constexpr qsizetype kParseErrorPreviewChars = 100;
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

QString KindName(Json::ValueKind AKind)
{
    switch (AKind) {
    case Json::ValueKind::Null: return QStringLiteral("null");
    case Json::ValueKind::Bool: return QStringLiteral("a boolean");
    case Json::ValueKind::Number: return QStringLiteral("a number");
    case Json::ValueKind::String: return QStringLiteral("a string");
    case Json::ValueKind::Array: return QStringLiteral("an array");
    case Json::ValueKind::Object: return QStringLiteral("an object");
    }
    return QString();
}

// Worded as the DOM's own wrong-kind error.
void RequireArray(const Json::Value &AValue)
{
    if (!AValue.IsArray())
        throw Rtl::EInvalidCast(
            QStringLiteral("Expected a JSON array, but the value is %1").arg(KindName(AValue.Kind())));
}

bool IsTrimmed(QChar AChar) { return AChar.unicode() <= 0x20; }

QStringView Trimmed(QStringView AText)
{
    while (!AText.isEmpty() && IsTrimmed(AText.front()))
        AText = AText.sliced(1);
    while (!AText.isEmpty() && IsTrimmed(AText.back()))
        AText.chop(1);
    return AText;
}

const Rtl::TFormatSettings &DottedDateSettings()
{
    static const Rtl::TFormatSettings settings = [] {
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Russian();
        s.DateSeparator = u'.';
        s.TimeSeparator = u':';
        s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
        s.LongTimeFormat = QStringLiteral("hh:nn:ss");
        return s;
    }();
    return settings;
}

// The digits at AText[AAt, AAt + ACount) as a number; -1 when any is no digit.
int DigitsAt(QStringView AText, qsizetype AAt, qsizetype ACount)
{
    int value = 0;
    for (qsizetype i = AAt; i < AAt + ACount; ++i) {
        const char16_t c = AText[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The server's own forms, "yyyy-mm-dd" and "yyyy-mm-ddThh:nn:ss", read without the general scanner;
// false for anything else, and for days before 1899-12-30, whose time counts backwards.
bool TryServerStamp(QStringView AText, Rtl::TDateTime &AValue)
{
    const bool withTime = AText.size() == 19;
    if ((AText.size() != 10 && !withTime) || AText[4] != u'-' || AText[7] != u'-')
        return false;
    if (withTime && ((AText[10] != u'T' && AText[10] != u' ') || AText[13] != u':' || AText[16] != u':'))
        return false;
    const int year = DigitsAt(AText, 0, 4), month = DigitsAt(AText, 5, 2), day = DigitsAt(AText, 8, 2);
    Rtl::TDateTime date;
    if (year < 0 || month < 0 || day < 0 || !Rtl::TryEncodeDate(year, month, day, date) || date.Value() < 0)
        return false;
    if (!withTime) {
        AValue = date;
        return true;
    }
    const int hour = DigitsAt(AText, 11, 2), minute = DigitsAt(AText, 14, 2), second = DigitsAt(AText, 17, 2);
    Rtl::TDateTime time;
    if (hour < 0 || minute < 0 || second < 0 || !Rtl::TryEncodeTime(hour, minute, second, 0, time))
        return false;
    AValue = Rtl::TDateTime(date.Value() + time.Value());
    return true;
}

// Whether a server text is a date in ISO or "dd.mm.yyyy" form.
bool ServerTextIsDate(QStringView AText, Rtl::TDateTime &AValue)
{
    if (TryServerStamp(AText, AValue))
        return true;
    QStringView s = AText;
    if (s.size() >= 6 && s[s.size() - 3] == u':' && (s[s.size() - 6] == u'+' || s[s.size() - 6] == u'-'))
        s = Trimmed(s.chopped(6));
    if (s.endsWith(u'Z'))
        s = Trimmed(s.chopped(1));
    if (s.size() < 10)
        return false;
    if (s[4] == u'-' && s[7] == u'-' && TryParseISODateTime(s.toString(), AValue))
        return true;
    return s[2] == u'.' && s[5] == u'.' && Rtl::TryStrToDateTime(s.toString(), AValue, DottedDateSettings());
}

// A server text: dates become date-times, the empty text null, everything else stays the text
// as received.
TFieldValue TextToFieldValue(QString &&AText)
{
    if (AText.isEmpty())
        return TFieldValue();
    Rtl::TDateTime value;
    if (ServerTextIsDate(AText, value))
        return TFieldValue(value);
    return TFieldValue(std::move(AText));
}

// A value of the table JSON file, read without any guessing.
TFieldValue FileValueToFieldValue(const Json::Value &AValue)
{
    switch (AValue.Kind()) {
    case Json::ValueKind::Null: return TFieldValue();
    case Json::ValueKind::Bool: return TFieldValue(AValue.AsBool());
    case Json::ValueKind::Number:
        // EConvertError for an integer with an exponent or beyond 64 bits, and for a float a
        // double cannot hold.
        if (AValue.NumberText().contains('.'))
            return TFieldValue(AValue.AsDouble());
        return TFieldValue(qint64(AValue.AsInt64()));
    case Json::ValueKind::String: return TFieldValue(AValue.AsString());
    case Json::ValueKind::Array:
    case Json::ValueKind::Object: return TFieldValue(QString::fromUtf8(Json::Write(AValue)));
    }
    return TFieldValue();
}

// A float written so that it reads back as a float: the shortest text that gives the same double,
// with a "." in the mantissa also where that text has none ("42.0", "1.0e+20").
Json::Value FloatToJson(double AValue, const QString &AFieldName)
{
    if (!std::isfinite(AValue))
        throw Rtl::Exception(Rtl::Format(QStringLiteral("Значение поля \"%s\" не является конечным числом: %s"),
                                         {AFieldName, Rtl::FloatToStr(AValue)}));
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, AValue);
    Q_ASSERT(error == std::errc());
    QByteArray text(buffer, end - buffer);
    if (!text.contains('.')) {
        const qsizetype exponent = text.indexOf('e');
        text.insert(exponent < 0 ? text.size() : exponent, ".0");
    }
    return Json::Value::Number(text);
}

Json::Value CellToJson(const TFieldValue &ACell, const QString &AFieldName)
{
    switch (ACell.FieldType()) {
    case TThSafeFieldType::tftNull: return Json::Value();
    case TThSafeFieldType::tftBoolean: return Json::Value(ACell.BoolValue());
    case TThSafeFieldType::tftInteger: return Json::Value(ACell.IntValue());
    case TThSafeFieldType::tftFloat: return FloatToJson(ACell.FloatValue(), AFieldName);
    case TThSafeFieldType::tftDateTime: return Json::Value(ACell.AsString());
    case TThSafeFieldType::tftString: return Json::Value(ACell.StringValue());
    }
    return Json::Value();
}

// The first characters of a text, without cutting a surrogate pair in two.
QString Preview(const QString &AText)
{
    qsizetype length = std::min(AText.size(), kParseErrorPreviewChars);
    if (length > 0 && length < AText.size() && AText[length - 1].isHighSurrogate())
        --length;
    return AText.left(length);
}

// The members of a reply's rows whose texts a sample of the rows shows all distinct (names,
// phones, e-mail addresses): their columns store the texts without looking each up among those
// they hold, which would find none. The sample's rows are drawn at random rather than at a stride,
// so that texts repeating with a period show their repeats; a sample with few texts decides nothing.
class TDistinctTexts {
public:
    explicit TDistinctTexts(const Json::Value &ARows)
    {
        const qsizetype count = ARows.Count();
        if (count < kMinTexts)
            return;
        std::vector<qsizetype> rows;
        if (count <= kSampleRows) {
            for (qsizetype i = 0; i < count; ++i)
                rows.push_back(i);
        } else {
            Rtl::TSplitMix64 random(kSeed);
            for (qsizetype i = 0; i < kSampleRows; ++i)
                rows.push_back(qsizetype(random.Next() % quint64(count)));
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        }
        std::vector<TMember> members;
        for (const qsizetype i : rows) {
            const Json::Value &row = ARows.At(i);
            if (!row.IsObject())
                continue;
            for (qsizetype m = 0; m < row.Count(); ++m) {
                const Json::Value &value = row.At(m);
                const QByteArrayView text = value.IsString() ? value.StringUtf8() : QByteArrayView();
                if (text.isEmpty() || text.size() > kMaxTextBytes)
                    continue;
                MemberOf(members, row.NameAt(m), m).Hashes.push_back(qHash(text, 0));
            }
        }
        for (TMember &member : members) {
            if (qsizetype(member.Hashes.size()) < kMinTexts)
                continue;
            std::sort(member.Hashes.begin(), member.Hashes.end());
            if (std::adjacent_find(member.Hashes.begin(), member.Hashes.end()) == member.Hashes.end())
                FNames.push_back(*member.Name);
        }
    }

    bool Contains(const QString &AName) const { return std::find(FNames.begin(), FNames.end(), AName) != FNames.end(); }

private:
    static constexpr qsizetype kSampleRows = 1024;
    static constexpr qsizetype kMinTexts = 256;
    // The longest texts a column looks up are 64 characters, at most three bytes each.
    static constexpr qsizetype kMaxTextBytes = 3 * 64;
    static constexpr quint64 kSeed = 0x9E3779B97F4A7C15ull;

    struct TMember {
        const QString *Name = nullptr;
        std::vector<size_t> Hashes;
    };

    // Rows repeat their names in one order and the parser keeps one copy of each name: the member
    // at the same position, then the same copy, then the same text.
    static TMember &MemberOf(std::vector<TMember> &AMembers, const QString &AName, qsizetype APosition)
    {
        if (size_t(APosition) < AMembers.size() && AMembers[size_t(APosition)].Name == &AName)
            return AMembers[size_t(APosition)];
        for (TMember &member : AMembers)
            if (member.Name == &AName || *member.Name == AName)
                return member;
        AMembers.push_back(TMember{&AName, {}});
        return AMembers.back();
    }

    std::vector<QString> FNames;
};

// Member positions of the rows to columns. The rows of one reply repeat their names in the same
// order and the parser keeps one copy of each name, so each position resolves its name once and
// afterwards recognises it by its address.
class TMemberColumns {
public:
    // AOnColumn, when given, hears of each name resolved to a column.
    TMemberColumns(TkvtDataList &ATable, bool ASkipEmptyNames,
                   std::function<void(const QString &AName, int AColumn)> AOnColumn = {})
        : FTable(ATable), FSkipEmptyNames(ASkipEmptyNames), FOnColumn(std::move(AOnColumn))
    {
    }

    // -1 for a member that is not loaded.
    int Column(const Json::Value &ARow, qsizetype AMember)
    {
        const QString &name = ARow.NameAt(AMember);
        if (size_t(AMember) >= FSlots.size())
            FSlots.resize(size_t(AMember) + 1);
        TSlot &slot = FSlots[size_t(AMember)];
        if (slot.Name != &name) {
            slot.Name = &name;
            slot.Column = Resolve(name);
        }
        Q_ASSERT(slot.Column < FTable.FieldCount());
        return slot.Column;
    }

private:
    struct TSlot {
        const QString *Name = nullptr;
        int Column = -1;
    };

    int Resolve(const QString &AName) const
    {
        if ((FSkipEmptyNames && AName.isEmpty()) || (FTable.IgnoreBlobFields() && FTable.IsBlobField(AName)))
            return -1;
        const int column = FTable.EnsureField(AName);
        if (FOnColumn)
            FOnColumn(AName, column);
        return column;
    }

    TkvtDataList &FTable;
    const bool FSkipEmptyNames;
    const std::function<void(const QString &, int)> FOnColumn;
    std::vector<TSlot> FSlots;
};

// A load holds the write lock with tracking off; both come back as they were, also on an error.
class TLoadScope {
public:
    explicit TLoadScope(TkvtDataList &ATable) : FTable(ATable)
    {
        FTable.BeginWrite();
        FWasTracking = FTable.IsChangeTrackingEnabled();
        FTable.DisableChangeTracking();
    }
    ~TLoadScope()
    {
        FTable.ChangeTracker().SetEnabled(FWasTracking);
        FTable.EndWrite();
    }
    TLoadScope(const TLoadScope &) = delete;
    TLoadScope &operator=(const TLoadScope &) = delete;

private:
    TkvtDataList &FTable;
    bool FWasTracking = false;
};

[[noreturn]] void FailFile(const QString &AMessage) { throw Rtl::Exception(AMessage); }

} // namespace

TFieldValue JsonValueToFieldValue(const Json::Value *AJsonValue)
{
    if (!AJsonValue)
        return TFieldValue();
    switch (AJsonValue->Kind()) {
    case Json::ValueKind::Null: return TFieldValue();
    case Json::ValueKind::Bool: return TFieldValue(AJsonValue->AsBool());
    case Json::ValueKind::Number: {
        std::int64_t integer;
        if (AJsonValue->TryGetInt64(integer))
            return TFieldValue(qint64(integer));
        double number;
        if (AJsonValue->TryGetDouble(number))
            return TFieldValue(number);
        return TFieldValue(QString::fromLatin1(AJsonValue->NumberText()));
    }
    case Json::ValueKind::String: return TextToFieldValue(AJsonValue->AsString());
    case Json::ValueKind::Array:
    case Json::ValueKind::Object: return TFieldValue(QString());
    }
    return TFieldValue();
}

void TkvtDataList::ResetContentForLoad()
{
    Q_ASSERT(FLock.IsWriteHeldByCurrentThread());
    DropAllRecords();
    // Also frees the deleted records.
    FChangeTracker.Reset();
    FNextRecNo = 1;
    ResetRecNos();
    FLastKeyFieldValue = 0;
    FreeAllIndexes();
}

TkvtDataRecord *TkvtDataList::AppendLoadedRecord(void *ABlock)
{
    Q_ASSERT(FLock.IsWriteHeldByCurrentThread());
    std::unique_ptr<TkvtDataRecord> made;
    if (!ABlock)
        made = std::make_unique<TkvtDataRecord>(FNextRecNo, this);
    else
        try {
            made.reset(::new (ABlock) TkvtDataRecord(FNextRecNo, this));
        } catch (...) {
            TkvtDataRecord::operator delete(ABlock, sizeof(TkvtDataRecord));
            throw;
        }
    TkvtDataRecord *record = FList.emplace_back(std::move(made)).get();
    ++FNextRecNo;
    MapRecNo(record);
    return record;
}

void TkvtDataList::LoadFromJSONArray(const Json::Value *AJsonArray)
{
    if (!AJsonArray)
        return;
    RequireArray(*AJsonArray);
    DoBeforeClear();
    {
        const TLoadScope scope(*this);
        ResetContentForLoad();
        ForgetColumns();
        if (!FFieldDefs.IsEmpty())
            ApplyFieldDefs();
        const qsizetype count = AJsonArray->Count();
        FList.reserve(size_t(count));
        const bool autoIncKey = FAutoIncKeyField && !FKeyFieldName.isEmpty();
        const TDistinctTexts distinct(*AJsonArray);
        TMemberColumns columns(*this, true, [&](const QString &AName, int AColumn) {
            if (distinct.Contains(AName))
                FCells->StopSharingTexts(AColumn);
        });
        char16_t text[kvtText::kMaxStackUtf8];
        for (qsizetype i = 0; i < count; ++i) {
            const Json::Value &row = AJsonArray->At(i);
            if (!row.IsObject())
                continue;
            TkvtDataRecord *record = AppendLoadedRecord();
            const qsizetype members = row.Count();
            for (qsizetype m = 0; m < members; ++m) {
                const int column = columns.Column(row, m);
                if (column < 0)
                    continue;
                const Json::Value &value = row.At(m);
                // Texts are decoded on the stack and stored without a copy of their own when the
                // column holds them already.
                if (value.IsString() && !value.StringUtf8().isEmpty() &&
                    value.StringUtf8().size() <= kvtText::kMaxStackUtf8) {
                    const QStringView decoded(text, kvtText::DecodeUtf8(value.StringUtf8(), text));
                    Rtl::TDateTime date;
                    if (ServerTextIsDate(decoded, date))
                        record->SetFieldByIndex(column, TFieldValue(date));
                    else
                        record->StoreText(column, decoded);
                    continue;
                }
                record->SetFieldByIndex(column, JsonValueToFieldValue(&value));
            }
            if (autoIncKey) {
                const TFieldValue key = record->GetFieldByIndex(FindColumn(FKeyFieldName));
                if (key.IsNull())
                    record->LoadField(FKeyFieldName, TFieldValue(NextKeyValue()));
                else
                    FLastKeyFieldValue = std::max(FLastKeyFieldValue, key.AsInt64());
            }
        }
        FIsLoaded = true;
    }
    DoAfterClear();
    NotifyDataChanged();
}

void TkvtDataList::MergeFromJSONArray(const Json::Value *AArray, const QString &AKeyField)
{
    if (!AArray)
        return;
    RequireArray(*AArray);
    const qsizetype count = AArray->Count();
    for (qsizetype i = 0; i < count; ++i) {
        const Json::Value &row = AArray->At(i);
        // Rtl::EInvalidCast for an element that is no object.
        const Json::Value *keyMember = row.Find(AKeyField);
        if (!keyMember)
            continue;
        const TFieldValue key(qint64(keyMember->AsInt64()));
        TkvtDataRecord *record = FindByFieldFast(AKeyField, key);
        if (!record)
            record = Add();
        const qsizetype members = row.Count();
        for (qsizetype m = 0; m < members; ++m)
            record->SetField(row.NameAt(m), JsonValueToFieldValue(&row.At(m)));
    }
}

void TkvtDataList::SaveToJSONFile(const QString &AFileName) const
{
    Json::Value root = Json::Value::Object();
    {
        const Threading::TReadGuard read(FLock);
        root.Add("version", "1.0");
        root.Add("recordCount", qint64(FList.size()));
        Json::Value &records = root.Add("records", Json::Value::Array());
        const int columns = FieldCount();
        for (const auto &record : FList) {
            Json::Value &row = records.Add(Json::Value::Object());
            for (int c = 0; c < columns; ++c)
                row.Add(ColumnName(c), CellToJson(record->GetFieldByIndex(c), ColumnName(c)));
        }
    }
    const QByteArray text = Json::Write(root, Json::WriteOption::AsciiOnly);
    // The old file stays whole until the new one is complete.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(kUtf8Bom) != kUtf8Bom.size() ||
        file.write(text) != text.size() || !file.commit())
        FailFile(Rtl::Format(QStringLiteral("Не удалось записать файл %s: %s"), {AFileName, file.errorString()}));
}

void TkvtDataList::LoadFromJSONFile(const QString &AFileName)
{
    if (!QFileInfo::exists(AFileName))
        FailFile(Rtl::Format(QStringLiteral("Файл не найден: %s"), {AFileName}));
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        FailFile(Rtl::Format(QStringLiteral("Не удалось прочитать файл %s: %s"), {AFileName, file.errorString()}));
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        FailFile(QStringLiteral("Файл пустой"));
    QByteArrayView body(bytes);
    if (bytes.size() > 2 && bytes.startsWith(kUtf8Bom))
        body = body.sliced(kUtf8Bom.size());
    // Bytes that are no UTF-8 become U+FFFD rather than failing the load.
    const QString text = Rtl::Trim(QString::fromUtf8(body));
    Json::Value root;
    if (Json::TryParse(text, root))
        FailFile(Rtl::Format(QStringLiteral("Ошибка парсинга JSON. Первые 100 символов: %s"), {Preview(text)}));
    if (!root.IsObject())
        FailFile(QStringLiteral("JSON должен быть объектом"));
    const Json::Value *records = root.Find(u"records");
    if (!records)
        FailFile(QStringLiteral("Не найден массив \"records\""));
    if (!records->IsArray())
        FailFile(QStringLiteral("\"records\" должен быть массивом"));

    {
        const TLoadScope scope(*this);
        ResetContentForLoad();
        const qsizetype count = records->Count();
        FList.reserve(size_t(count));
        TMemberColumns columns(*this, false);
        for (qsizetype i = 0; i < count; ++i) {
            const Json::Value &row = records->At(i);
            if (!row.IsObject())
                continue;
            TkvtDataRecord *record = AppendLoadedRecord();
            const qsizetype members = row.Count();
            for (qsizetype m = 0; m < members; ++m) {
                const int column = columns.Column(row, m);
                if (column >= 0)
                    record->SetFieldByIndex(column, FileValueToFieldValue(row.At(m)));
            }
            if (!FKeyFieldName.isEmpty()) {
                const TFieldValue key = record->GetField(FKeyFieldName);
                if (!key.IsNull())
                    FLastKeyFieldValue = std::max(FLastKeyFieldValue, key.AsInt64());
            }
        }
    }
    NotifyDataChanged();
}
