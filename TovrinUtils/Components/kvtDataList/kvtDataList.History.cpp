/*
 * Keeps a journal of changes to a table and takes them back or repeats them. The table's event
 * handlers turn each recorded change into an entry, which AddToJournal appends under the history's
 * lock while emptying the redo stack and trimming old entries. Undo reverts the newest entry and
 * moves it to the redo stack; Redo moves it back. The journal or the redo stack owns the entries,
 * and transactions list them by plain pointer, so an entry must leave its transaction before it is
 * destroyed. Whatever changes the table from here suspends recording first. The journal and its
 * options can be written to JSON and read back.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.History.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <typeinfo>

namespace {

// Tag under which a clearing's entry carries the cleared records as JSON. RevertEntry looks for
// this very name, and saved journals contain it, so another name would leave clearings in existing
// files without their records on undo.
const QString kAllRecordsTag = QStringLiteral("_AllRecords");
const QString kIDField = QStringLiteral("ID");
// A flat estimate for GetStats, not a measurement: 1000 entries are reported as 512000 bytes,
// whatever their snapshots hold.
constexpr qint64 kMemoryPerEntry = 512;

// The identity entries name a record by: its "ID" cell as text, else its RecNo.
QString RecordIdentity(const TkvtDataRecord *ARec)
{
    return ARec->HasField(kIDField) ? ARec->GetField(kIDField).AsString() : QString::number(ARec->RecNo());
}

// AValue in decimal over ATarget, in the room the text already has.
void WriteNumber(qint64 AValue, QString &ATarget)
{
    // The longest qint64, "-9223372036854775808", takes 20 characters, so to_chars has room for
    // every value. It writes no terminator, which is why the end pointer gives the length.
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, AValue).ptr;
    ATarget.resize(end - digits);
    QChar *out = ATarget.data();
    for (const char *digit = digits; digit != end; ++digit)
        *out++ = QChar(char16_t(*digit));
}

// RecordIdentity as the number it spells when it is one (an integer "ID" cell or the RecNo);
// else false, and the text is written over AText. AColumn keeps where the table's "ID" column is.
bool ReadRecordIdentity(const TkvtDataRecord *ARec, kvtHistory::TIdentityColumn &AColumn, qint64 &ANumber, QString &AText)
{
    const TkvtDataList *table = ARec->Owner();
    // Without a virtual field of that name, HasField and GetField read the same cell.
    const bool plain = !table || !table->IsVirtualField(kIDField);
    if (plain && table) {
        // The stored cell itself: no value is built for a number.
        const TkvtCellAccess::TRawCell id = TkvtCellAccess::Read(*ARec, AColumn.Of(*table));
        // A null "ID" counts as the number RecNo and an integer as itself; text is built for the
        // remaining types alone. The number lets HandleFieldChanged compare records and put off
        // writing their texts.
        switch (id.Type()) {
        case TThSafeFieldType::tftNull: ANumber = ARec->RecNo(); return true;
        case TThSafeFieldType::tftInteger: ANumber = id.Int(); return true;
        default: AText = TkvtCellStore::ValueOf(id).AsString(); return false;
        }
    }
    // The slower way, for a virtual "ID" field or a record without a table: the value comes
    // through GetField, and null or a missing field again falls back to the RecNo.
    const TFieldValue id = plain || ARec->HasField(kIDField) ? ARec->GetField(kIDField) : TFieldValue();
    if (id.IsNull()) {
        ANumber = ARec->RecNo();
        return true;
    }
    if (id.FieldType() == TThSafeFieldType::tftInteger) {
        ANumber = id.AsInt64();
        return true;
    }
    AText = id.AsString();
    return false;
}

// ATarget = ASource, left out when the two are the same characters already. isSharedWith cannot
// tell so for literals and empty texts, which have no shared block.
void AssignText(QString &ATarget, const QString &ASource)
{
    if (ATarget.data_ptr().data() != ASource.data_ptr().data() || ATarget.size() != ASource.size())
        ATarget = ASource;
}

QString ValueText(const Rtl::TVariant &AValue) { return TFieldValue::FromVariant(AValue).AsString(); }

// Lives as long as the program because EmptyAsNull hands out a reference to it. When the argument
// is not empty that function returns the argument itself, which must then outlive the reference.
const Rtl::TVariant kNullValue = Rtl::TVariant::Null();

// The value itself unless it is empty; no copy of it.
const Rtl::TVariant &EmptyAsNull(const Rtl::TVariant &AValue) { return AValue.IsEmpty() ? kNullValue : AValue; }

// APieces one after the other over ATarget, in the room it has when that is enough.
void WriteJoined(QString &ATarget, std::initializer_list<QStringView> APieces)
{
    // Two passes, so the target is sized once. "Изменено поле " (14) + "Price" (5) + " в записи "
    // (10) + "42" (2) gives 31 characters. No piece may view ATarget itself, since the resize may
    // move or cut its characters before they are copied.
    qsizetype length = 0;
    for (const QStringView piece : APieces)
        length += piece.size();
    ATarget.resize(length);
    QChar *at = ATarget.data();
    for (const QStringView piece : APieces) {
        std::copy_n(piece.data(), piece.size(), at);
        at += piece.size();
    }
}

// Rtl::SameText, answered here where the first difference is between two characters that have
// no case (the usual answer for two records' numbers); any other is left to it.
bool SameIdentity(const QString &A, const QString &B)
{
    const qsizetype n = A.size();
    if (n != B.size())
        return false;
    const auto *a = reinterpret_cast<const char16_t *>(A.constData());
    const auto *b = reinterpret_cast<const char16_t *>(B.constData());
    // ASCII characters other than letters. Setting bit 0x20 maps "A" to "a", so one range check
    // covers both cases; "[" becomes "{", which lies past "z", and stays caseless.
    const auto caseless = [](char16_t AUnit) { return AUnit < 0x80 && !(char16_t(AUnit | 0x20) >= u'a' && char16_t(AUnit | 0x20) <= u'z'); };
    // "1042" and "1043" first differ in "2" and "3", which have no case, so the answer is false at
    // once. "ab1" and "AB1" differ in letters first, and Rtl::SameText decides.
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return caseless(a[i]) && caseless(b[i]) ? false : Rtl::SameText(A, B);
    return true;
}

// The words of a one-field change's description, measured once.
constexpr QStringView kFieldChanged = u"Изменено поле ";
constexpr QStringView kInRecord = u" в записи ";

// "2024-05-01T13:45:10.250Z": the local time as it is, the Z appended all the same.
QString ToISOText(Rtl::TDateTime AValue)
{
    int year, month, day, hour, minute, second, msec;
    Rtl::DecodeDate(AValue, year, month, day);
    Rtl::DecodeTime(AValue, hour, minute, second, msec);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second, msec);
}

// The reverse of ToISOText: a trailing Z is accepted and ignored, with no shift between time
// zones, so a written stamp comes back as the same local time. The time, its seconds and its
// fraction may be left out. Any other text, the empty one included, raises EConvertError.
Rtl::TDateTime FromISOText(const QString &AText)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?Z?$)"));
    const QRegularExpressionMatch match = pattern.match(AText);
    Rtl::TDateTime date;
    Rtl::TDateTime time;
    // A group that took no part in the match is captured as empty text, and toInt makes 0 of it:
    // "2024-05-01" becomes midnight of that day. The fraction is padded or cut to three digits
    // before conversion, so ".5" is 500 ms and ".123456" is 123 ms.
    const auto part = [&match](int AIndex) { return match.captured(AIndex).toInt(); };
    if (!match.hasMatch() || !Rtl::TryEncodeDate(part(1), part(2), part(3), date) ||
        !Rtl::TryEncodeTime(part(4), part(5), part(6), match.captured(7).leftJustified(3, u'0').left(3).toInt(), time))
        throw Rtl::EConvertError(Rtl::Format(QStringLiteral("'%s' is not a valid date and time"), {AText}));
    return Rtl::TDateTime(date.Value() + time.Value());
}

// A member as text: strings as they are, numbers as written, booleans as "true"/"false"; absent
// or null gives the empty text.
QString MemberText(const Json::Value &AObject, QStringView AName)
{
    const Json::Value *member = AObject.Find(AName);
    if (!member || member->IsNull())
        return QString();
    switch (member->Kind()) {
    case Json::ValueKind::String: return member->AsString();
    case Json::ValueKind::Number: return QString::fromLatin1(member->NumberText());
    case Json::ValueKind::Bool: return member->AsBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: throw Rtl::EInvalidCast(Rtl::Format(QStringLiteral("Member \"%s\" is not a string"), {AName.toString()}));
    }
}

// Gives its argument back unchanged or raises EInvalidCast, so the callers can go on to look up
// members without testing the kind again.
const Json::Value &CheckObject(const Json::Value &AValue)
{
    if (!AValue.IsObject())
        throw Rtl::EInvalidCast(QStringLiteral("Invalid class typecast: JSON object expected"));
    return AValue;
}

// An absent or null member gives nullptr, which the callers treat as nothing to read; a member of
// another kind is an error in the text and raises.
const Json::Value *FindArray(const Json::Value &AObject, QStringView AName)
{
    const Json::Value *member = AObject.Find(AName);
    if (member && !member->IsNull() && !member->IsArray())
        throw Rtl::EInvalidCast(Rtl::Format(QStringLiteral("Member \"%s\" is not an array"), {AName.toString()}));
    return member && member->IsArray() ? member : nullptr;
}

// The default stands in for an absent member and for an explicit null alike. A member of the wrong
// kind is left to AsInt64 to deal with.
qint64 IntOption(const Json::Value &AOptions, QStringView AName, qint64 ADefault)
{
    const Json::Value *member = AOptions.Find(AName);
    return member && !member->IsNull() ? member->AsInt64() : ADefault;
}

bool BoolOption(const Json::Value &AOptions, QStringView AName, bool ADefault)
{
    const Json::Value *member = AOptions.Find(AName);
    return member && !member->IsNull() ? member->AsBool() : ADefault;
}

// The history's layout of JSON text: two spaces a level, CR LF, one space after a colon.
QString PrettyPrint(const QString &ACompact)
{
    // One pass over text that is already valid JSON; nothing is checked. {"a":1} becomes "{", a
    // new line with two spaces and "a": 1, then "}" on a line of its own. An empty {} also gets
    // its two line breaks, with the indentation of the inner level between them.
    QString out;
    out.reserve(ACompact.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const auto newLine = [&out, &depth] {
        out += QStringLiteral("\r\n");
        out += QString(depth * 2, u' ');
    };
    for (const QChar c : ACompact) {
        // Inside a string everything is copied as it is, or a brace, comma or colon in a value
        // would change the layout and the depth. The escape flag lasts for one character: in
        // "a\"b" the middle quote does not end the string, while in "a\\" the last one does.
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        switch (c.unicode()) {
        case u'"':
            inString = true;
            out += c;
            break;
        // Blanks between tokens are dropped, so the result does not depend on how the input was
        // laid out.
        case u' ':
        case u'\t':
        case u'\r':
        case u'\n': break;
        case u',':
            out += c;
            newLine();
            break;
        case u':': out += QStringLiteral(": "); break;
        case u'{':
        case u'[':
            out += c;
            ++depth;
            newLine();
            break;
        case u'}':
        case u']':
            // The depth goes down before the line break, which puts the closing bracket under the
            // line that opened it and not under the members.
            --depth;
            newLine();
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QString HistoryChangeTypeToString(THistoryChangeType AType)
{
    switch (AType) {
    case THistoryChangeType::hctAdd: return QStringLiteral("Add");
    case THistoryChangeType::hctModify: return QStringLiteral("Modify");
    case THistoryChangeType::hctDelete: return QStringLiteral("Delete");
    case THistoryChangeType::hctClear: return QStringLiteral("Clear");
    }
    // Reached by a value outside the enumeration. Read back, "Unknown" becomes hctModify.
    return QStringLiteral("Unknown");
}

// Case does not matter. Whatever is not one of the three tested words, the empty text included,
// counts as a modification.
THistoryChangeType HistoryChangeTypeFromString(const QString &AText)
{
    if (Rtl::SameText(AText, QStringLiteral("Add")))
        return THistoryChangeType::hctAdd;
    if (Rtl::SameText(AText, QStringLiteral("Delete")))
        return THistoryChangeType::hctDelete;
    if (Rtl::SameText(AText, QStringLiteral("Clear")))
        return THistoryChangeType::hctClear;
    return THistoryChangeType::hctModify;
}

// "Name (ID)" when there is a name, else the ID alone, else "<Unknown>".
QString TUserInfo::ToString() const
{
    if (!UserName.isEmpty())
        return Rtl::Format(QStringLiteral("%s (%s)"), {UserName, UserID});
    return UserID.isEmpty() ? QStringLiteral("<Unknown>") : UserID;
}

// ---- Snapshots ----

TFieldSnapshot::TFieldSnapshot(const QString &AFieldName, const Rtl::TVariant &AOldValue,
                               const Rtl::TVariant &ANewValue)
    : FFieldName(AFieldName), FOldValue(AOldValue), FNewValue(ANewValue)
{
}

// Both values are written as text, so their types do not survive: an integer 42 is read back by
// FromJSON as the string "42", and an undo after loading hands SetField that string.
Json::Value TFieldSnapshot::ToJSON() const
{
    Json::Value result = Json::Value::Object();
    result.Add(u"fieldName", FFieldName);
    result.Add(u"oldValue", ValueText(FOldValue));
    result.Add(u"newValue", ValueText(FNewValue));
    return result;
}

// Absent or null members become empty text, not a null value, because MemberText makes no
// difference between them.
void TFieldSnapshot::FromJSON(const Json::Value &AJson)
{
    CheckObject(AJson);
    FFieldName = MemberText(AJson, u"fieldName");
    FOldValue = Rtl::TVariant(MemberText(AJson, u"oldValue"));
    FNewValue = Rtl::TVariant(MemberText(AJson, u"newValue"));
}

// Overwrites the snapshot in place. SetOnlyFieldChange uses it to give a recycled entry's first
// snapshot a new change without rebuilding the list.
void TFieldSnapshot::Assign(const QString &AFieldName, const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue)
{
    // The same column's name again: no reference count to move.
    AssignText(FFieldName, AFieldName);
    FOldValue = AOldValue;
    FNewValue = ANewValue;
}

std::unique_ptr<TFieldSnapshot> TFieldSnapshot::Clone() const { return std::make_unique<TFieldSnapshot>(*this); }

namespace kvtHistory {

// The column is kept together with the generation it was looked up for; the two must be set as a
// pair, or an index could be taken for one of another schema.
int TIdentityColumn::Find(const TkvtDataList &ATable, quint64 AGeneration)
{
    FColumn = ATable.GetFieldIndex(Rtl::AnsiLowerCase(kIDField));
    FGeneration = AGeneration;
    return FColumn;
}

// The comparison is exact, so the name has to be in upper case as CaptureFrom stores it. Null is
// the answer both for a field that was not captured and for one captured as null.
Rtl::TVariant TRecordSnapshot::Value(const QString &AUpperName) const
{
    for (const auto &[name, value] : FFields)
        if (name == AUpperName)
            return value;
    return Rtl::TVariant::Null();
}

// Replaces the value of a name already held, so a name given twice keeps its first place and its
// last value.
void TRecordSnapshot::SetValue(const QString &AUpperName, const Rtl::TVariant &AValue)
{
    for (auto &[name, value] : FFields)
        if (name == AUpperName) {
            value = AValue;
            return;
        }
    FFields.emplace_back(AUpperName, AValue);
}

// Names and values are paired by position: the i-th name belongs to the i-th field. Whatever was
// held before is dropped even when there is no record. The record's identity is not taken here;
// callers set it with SetRecordID.
void TRecordSnapshot::CaptureFrom(const TkvtDataRecord *ARec)
{
    FFields.clear();
    if (!ARec)
        return;
    const QStringList names = ARec->GetFieldNames();
    FFields.reserve(size_t(names.size()));
    for (int i = 0; i < names.size(); ++i)
        FFields.emplace_back(Rtl::AnsiUpperCase(names[i]), ARec->GetFieldByIndex(i).AsVariant());
}

// Writes the fields in the order they were captured. Fields of the record that the snapshot does
// not name keep what they have.
void TRecordSnapshot::RestoreTo(TkvtDataRecord *ARec) const
{
    if (!ARec)
        return;
    for (const auto &[name, value] : FFields)
        ARec->SetField(name, TFieldValue::FromVariant(value));
}

Json::Value TRecordSnapshot::ToJSON() const
{
    Json::Value result = Json::Value::Object();
    result.Add(u"recordID", FRecordID);
    Json::Value &fields = result.Add(u"fields", Json::Value::Object());
    for (const auto &[name, value] : FFields)
        fields.Add(name, ValueText(value));
    return result;
}

// Field names are taken as they are written, which is upper case in text made by ToJSON. Numbers
// and booleans are accepted and turned into text, null becomes the empty text, and a nested object
// or array raises. The old fields are gone by the time a bad one is met.
void TRecordSnapshot::FromJSON(const Json::Value &AJson)
{
    CheckObject(AJson);
    FRecordID = MemberText(AJson, u"recordID");
    FFields.clear();
    const Json::Value *fields = AJson.Find(u"fields");
    if (!fields || fields->IsNull())
        return;
    CheckObject(*fields);
    for (qsizetype i = 0; i < fields->Count(); ++i) {
        const Json::Value &member = fields->At(i);
        QString text;
        if (member.IsString())
            text = member.AsString();
        else if (member.IsNumber())
            text = QString::fromLatin1(member.NumberText());
        else if (member.IsBool())
            text = member.AsBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (!member.IsNull())
            throw Rtl::EInvalidCast(QStringLiteral("Snapshot field is not a string"));
        SetValue(fields->NameAt(i), Rtl::TVariant(text));
    }
}

std::unique_ptr<TRecordSnapshot> TRecordSnapshot::Clone() const { return std::make_unique<TRecordSnapshot>(*this); }

} // namespace kvtHistory

// ---- Entries and transactions ----

THistoryEntry::THistoryEntry() : THistoryEntry(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())) {}

THistoryEntry::THistoryEntry(Rtl::TDateTime ATimestamp) : FTimestamp(ATimestamp) {}

THistoryEntry::~THistoryEntry() = default;

// Makes a trimmed entry usable as a new one while keeping the memory of its texts and list. With
// AKeepFieldChanges the old snapshots, description and record ID stay, since recording a field
// change overwrites all three. The user is not reset either; NewEntry assigns it.
inline void THistoryEntry::Recycle(Rtl::TDateTime ATimestamp, bool AKeepFieldChanges)
{
    FSequenceNo = 0;
    FChangeType = THistoryChangeType::hctModify;
    FTimestamp = ATimestamp;
    FRecordIndex = -1;
    // A flag left set would let WriteTexts put the previous record's number over the new ID, and
    // take the first snapshot of a list that may have just been emptied.
    FTextsPending.store(false, std::memory_order_relaxed);
    if (!AKeepFieldChanges) {
        FFieldSnapshots.clear();
        FDescription.resize(0);
        // A clearing names no record.
        FRecordID.resize(0);
    }
    FRecordSnapshot.reset();
    FTags.clear();
    FTransactionID.clear();
}

// A field appears once per entry, whatever the case of its name. A repeated change replaces the
// new value and keeps the old one: 10 to 12 and then 12 to 15 is held as 10 to 15, so an undo goes
// back to 10 in one step.
void THistoryEntry::AddFieldChange(const QString &AFieldName, const Rtl::TVariant &AOldValue,
                                   const Rtl::TVariant &ANewValue)
{
    // Delayed texts describe a change of one field. They are dealt with before the list grows, so
    // that description cannot turn up later over the one the caller sets for several fields.
    SettleTexts();
    for (TFieldSnapshot &snapshot : FFieldSnapshots)
        if (Rtl::SameText(snapshot.FieldName(), AFieldName)) {
            snapshot.SetNewValue(ANewValue);
            return;
        }
    FFieldSnapshots.emplaceBack(AFieldName, AOldValue, ANewValue);
}

// Leaves exactly one snapshot, however many a recycled entry brought along: surplus ones are
// removed and the first is overwritten, which reuses its storage.
inline void THistoryEntry::SetOnlyFieldChange(const QString &AFieldName, const Rtl::TVariant &AOldValue,
                                              const Rtl::TVariant &ANewValue)
{
    if (FFieldSnapshots.isEmpty()) {
        FFieldSnapshots.emplaceBack(AFieldName, AOldValue, ANewValue);
        return;
    }
    if (FFieldSnapshots.size() > 1)
        FFieldSnapshots.remove(1, FFieldSnapshots.size() - 1);
    FFieldSnapshots.first().Assign(AFieldName, AOldValue, ANewValue);
}

// Builds the record ID and the description that recording put off for a record identified by a
// number. Most edits are not looked at before they are trimmed, or are looked at long after, so
// the cost falls on the first reader.
void THistoryEntry::WriteTexts() const
{
    // Readers holding the history's read lock may get here together.
    static std::mutex writing;
    // One mutex serves all entries. Threads may have seen the flag set before they got here, so it
    // is tested again under the lock and the ones that come second leave the texts alone.
    const std::lock_guard lock(writing);
    if (!FTextsPending.load(std::memory_order_relaxed))
        return;
    // The ID goes first because the description quotes it.
    WriteNumber(FNumberIdentity, FRecordID);
    WriteJoined(FDescription, {kFieldChanged, FFieldSnapshots.first().FieldName(), kInRecord, FRecordID});
    // Cleared last and with release order: a thread that sees the flag off through an acquire load
    // also sees both finished texts.
    FTextsPending.store(false, std::memory_order_release);
}

// Names are compared without regard to case. The pointer leads into the entry's own list and holds
// until that list changes.
const TFieldSnapshot *THistoryEntry::FindFieldSnapshot(const QString &AFieldName) const
{
    for (const TFieldSnapshot &snapshot : FFieldSnapshots)
        if (Rtl::SameText(snapshot.FieldName(), AFieldName))
            return &snapshot;
    return nullptr;
}

void THistoryEntry::SetRecordSnapshot(std::unique_ptr<kvtHistory::TRecordSnapshot> ASnapshot)
{
    FRecordSnapshot = std::move(ASnapshot);
}

Json::Value THistoryEntry::ToJSON() const
{
    SettleTexts();
    Json::Value result = Json::Value::Object();
    result.Add(u"sequenceNo", FSequenceNo);
    result.Add(u"changeType", HistoryChangeTypeToString(FChangeType));
    result.Add(u"timestamp", ToISOText(FTimestamp));
    result.Add(u"userID", FUserInfo.UserID);
    result.Add(u"userName", FUserInfo.UserName);
    result.Add(u"recordID", FRecordID);
    result.Add(u"recordIndex", FRecordIndex);
    result.Add(u"description", FDescription);
    result.Add(u"transactionID", FTransactionID);
    Json::Value &snapshots = result.Add(u"fieldSnapshots", Json::Value::Array());
    for (const TFieldSnapshot &snapshot : FFieldSnapshots)
        snapshots.Add(snapshot.ToJSON());
    // An entry without a snapshot still gets the member, with an empty value; FromJSON takes
    // anything but an object there as no snapshot.
    result.Add(u"recordSnapshot", FRecordSnapshot ? FRecordSnapshot->ToJSON() : Json::Value());
    Json::Value &tags = result.Add(u"tags", Json::Value::Object());
    for (auto it = FTags.cbegin(); it != FTags.cend(); ++it)
        tags.Add(it.key(), it.value());
    return result;
}

// Overwrites the entry member by member, so an exception half-way leaves it partly changed. A
// missing timestamp raises, since empty text is no date. Without "fieldSnapshots" or "tags" the
// entry keeps what it had of them, while a missing "recordSnapshot" removes the snapshot.
void THistoryEntry::FromJSON(const Json::Value &AJson)
{
    CheckObject(AJson);
    // Has to come before the assignments: texts still pending from a recorded change would
    // otherwise be written over the loaded ID and description.
    SettleTexts();
    FSequenceNo = GetJSONInt64(&AJson, QStringLiteral("sequenceNo"), 0);
    FChangeType = HistoryChangeTypeFromString(MemberText(AJson, u"changeType"));
    FTimestamp = FromISOText(MemberText(AJson, u"timestamp"));
    FUserInfo = TUserInfo::Make(MemberText(AJson, u"userID"), MemberText(AJson, u"userName"));
    FRecordID = MemberText(AJson, u"recordID");
    FRecordIndex = qint32(GetJSONInt64(&AJson, QStringLiteral("recordIndex"), -1));
    FDescription = MemberText(AJson, u"description");
    FTransactionID = MemberText(AJson, u"transactionID");
    if (const Json::Value *snapshots = FindArray(AJson, u"fieldSnapshots")) {
        FFieldSnapshots.clear();
        for (qsizetype i = 0; i < snapshots->Count(); ++i) {
            TFieldSnapshot snapshot({}, {}, {});
            snapshot.FromJSON(snapshots->At(i));
            FFieldSnapshots.append(snapshot);
        }
    }
    const Json::Value *record = AJson.Find(u"recordSnapshot");
    if (record && record->IsObject()) {
        auto snapshot = std::make_unique<kvtHistory::TRecordSnapshot>();
        snapshot->FromJSON(*record);
        FRecordSnapshot = std::move(snapshot);
    } else {
        FRecordSnapshot.reset();
    }
    if (const Json::Value *tags = AJson.Find(u"tags"); tags && !tags->IsNull()) {
        CheckObject(*tags);
        FTags.clear();
        // A tag whose value is not a string is kept with an empty text.
        for (qsizetype i = 0; i < tags->Count(); ++i)
            FTags.insert(tags->NameAt(i), tags->At(i).IsString() ? tags->At(i).AsString() : QString());
    }
}

std::unique_ptr<THistoryEntry> THistoryEntry::Clone() const
{
    // The copy takes the finished texts but neither the pending flag nor the number behind them,
    // so they have to exist before copying.
    SettleTexts();
    auto copy = std::make_unique<THistoryEntry>(FTimestamp);
    copy->FSequenceNo = FSequenceNo;
    copy->FChangeType = FChangeType;
    copy->FUserInfo = FUserInfo;
    copy->FRecordID = FRecordID;
    copy->FRecordIndex = FRecordIndex;
    copy->FFieldSnapshots = FFieldSnapshots;
    // The record snapshot has a single owner and is copied in depth; the original and the copy can
    // be destroyed in either order.
    if (FRecordSnapshot)
        copy->FRecordSnapshot = FRecordSnapshot->Clone();
    copy->FDescription = FDescription;
    copy->FTags = FTags;
    copy->FTransactionID = FTransactionID;
    return copy;
}

THistoryTransaction::THistoryTransaction(const QString &ATransactionID, const TUserInfo &AUserInfo,
                                         const QString &ADescription, Rtl::TDateTime AStartTime)
    : FTransactionID(ATransactionID), FDescription(ADescription), FStartTime(AStartTime), FUserInfo(AUserInfo)
{
}

// ---- Filter ----

THistoryFilter THistoryFilter::Create(TkvtDataListHistory *AHistory)
{
    THistoryFilter filter;
    filter.FHistory = AHistory;
    return filter;
}

THistoryFilter &THistoryFilter::ByChangeType(THistoryChangeType AType) { return ByChangeTypes({AType}); }

// A second call replaces the set and does not add to it. The separate flag makes an empty set a
// condition that no entry meets, where no call at all lets every type through. The other
// conditions work the same way: ByUser with an empty text selects the entries without a user.
THistoryFilter &THistoryFilter::ByChangeTypes(const std::set<THistoryChangeType> &ATypes)
{
    FChangeTypes = ATypes;
    FHasChangeTypes = true;
    return *this;
}

THistoryFilter &THistoryFilter::ByUser(const QString &AUserID)
{
    FUserID = AUserID;
    FHasUserID = true;
    return *this;
}

THistoryFilter &THistoryFilter::ByRecord(const QString &ARecordID)
{
    FRecordID = ARecordID;
    FHasRecordID = true;
    return *this;
}

THistoryFilter &THistoryFilter::ByFieldName(const QString &AFieldName)
{
    FFieldName = AFieldName;
    FHasFieldName = true;
    return *this;
}

// Both ends belong to the range.
THistoryFilter &THistoryFilter::ByDateRange(Rtl::TDateTime AFrom, Rtl::TDateTime ATo)
{
    FDateFrom = AFrom;
    FDateTo = ATo;
    FHasDateFrom = true;
    FHasDateTo = true;
    return *this;
}

THistoryFilter &THistoryFilter::ByDate(Rtl::TDateTime ADate)
{
    // TDateTime counts days, with the time as the fraction, so cutting the fraction off gives
    // midnight. The upper end is one second (1/86400 of a day) before the next midnight: for
    // 45000.75 the range runs from 45000.0 to 23:59:59 of the same day.
    const double day = std::trunc(ADate.Value());
    return ByDateRange(Rtl::TDateTime(day), Rtl::TDateTime(day + 1.0 - 1.0 / 86400.0));
}

// Limits the search to the newest ACount entries of the journal before the other conditions are
// applied, so fewer than ACount may come out, even none.
THistoryFilter &THistoryFilter::Last(qint32 ACount)
{
    FLastN = ACount;
    FHasLastN = true;
    return *this;
}

// An entry has to meet all the conditions that were set; without any it matches. The field name
// comes last because it needs a walk through the entry's snapshots. User, record and field are
// compared without regard to case.
bool THistoryFilter::Matches(const THistoryEntry &AEntry) const
{
    if (FHasChangeTypes && !FChangeTypes.contains(AEntry.ChangeType()))
        return false;
    if (FHasUserID && !Rtl::SameText(AEntry.UserInfo().UserID, FUserID))
        return false;
    if (FHasRecordID && !Rtl::SameText(AEntry.RecordID(), FRecordID))
        return false;
    if (FHasDateFrom && AEntry.Timestamp() < FDateFrom)
        return false;
    if (FHasDateTo && AEntry.Timestamp() > FDateTo)
        return false;
    return !FHasFieldName || AEntry.FindFieldSnapshot(FFieldName) != nullptr;
}

template <class TVisit>
void THistoryFilter::Scan(TVisit AVisit) const
{
    // Calls AVisit for the matching entries, oldest first, until it returns false. Without a
    // history there is nothing to visit.
    if (!FHistory)
        return;
    const TkvtDataListHistory::TEntries &entries = FHistory->Entries();
    const qsizetype count = qsizetype(entries.size());
    // With 10 entries and Last(3) the scan starts at index 7. With fewer entries than asked for,
    // max keeps the start at 0.
    const qsizetype start = FHasLastN ? std::max<qsizetype>(0, count - FLastN) : 0;
    for (qsizetype i = start; i < count; ++i)
        if (Matches(*entries[size_t(i)]) && !AVisit(entries[size_t(i)].get()))
            return;
}

// The list holds the history's own entries, not copies. Trimming or clearing the journal can
// destroy one or reuse it for another change, so the pointers should not be kept across further
// edits.
QList<THistoryEntry *> THistoryFilter::ToList() const
{
    QList<THistoryEntry *> result;
    Scan([&result](THistoryEntry *AEntry) {
        result.append(AEntry);
        return true;
    });
    return result;
}

qint32 THistoryFilter::Count() const
{
    qint32 count = 0;
    Scan([&count](THistoryEntry *) {
        ++count;
        return true;
    });
    return count;
}

// Returning false from the visitor ends the scan at the first hit, which is the oldest matching
// entry, or the oldest within Last's range.
THistoryEntry *THistoryFilter::First() const
{
    THistoryEntry *first = nullptr;
    Scan([&first](THistoryEntry *AEntry) {
        first = AEntry;
        return false;
    });
    return first;
}

// ---- The history ----

// Recording is off while the scope lives; at its end Suspended is cleared, not put back.
class TkvtDataListHistory::TSuspendScope {
public:
    // These scopes must not be nested: the inner one would switch recording back on while the
    // outer one still needs it off. ExecuteWithoutHistory restores the earlier state and can be
    // nested.
    explicit TSuspendScope(TkvtDataListHistory &AHistory) : FHistory(AHistory) { FHistory.FSuspended = true; }
    ~TSuspendScope() { FHistory.FSuspended = false; }
    TSuspendScope(const TSuspendScope &) = delete;
    TSuspendScope &operator=(const TSuspendScope &) = delete;

private:
    TkvtDataListHistory &FHistory;
};

// The table's write lock, taken before the history's own: the table records into the history
// while it holds its lock, so whatever changes the table from the history takes the two locks in
// that same order.
class TkvtDataListHistory::TTableWriteScope {
public:
    // Without a table the scope does nothing, so Undo and Redo can use it for a history that has
    // none.
    explicit TTableWriteScope(TkvtDataList *ADataList) : FDataList(ADataList)
    {
        if (FDataList)
            FDataList->BeginWrite();
    }
    ~TTableWriteScope()
    {
        if (FDataList)
            FDataList->EndWrite();
    }
    TTableWriteScope(const TTableWriteScope &) = delete;
    TTableWriteScope &operator=(const TTableWriteScope &) = delete;

private:
    TkvtDataList *FDataList;
};

// Hooks the history into the table's events. While a record is being added, its changes of fields
// are expected between the "added" and the "after added" event; HandleFieldChanged relies on that
// order to fold them into the add entry.
TkvtDataListHistory::TkvtDataListHistory(TkvtDataList *ADataList) : FDataList(ADataList)
{
    if (!FDataList)
        return;
    FDataList->SetOnRecordAdded([this](TkvtDataList *S, TkvtDataRecord *R) { HandleRecordAdded(S, R); });
    FDataList->SetOnAfterRecordAdded([this](TkvtDataList *S, TkvtDataRecord *R) { HandleAfterRecordAdded(S, R); });
    FDataList->SetOnRecordDeleting([this](TkvtDataList *S, TkvtDataRecord *R) { HandleRecordDeleting(S, R); });
    FDataList->SetOnFieldChanged([this](TkvtDataList *S, TkvtDataRecord *R, const QString &AName,
                                        const Rtl::TVariant &AOld, const Rtl::TVariant &ANew) {
        HandleFieldChanged(S, R, AName, AOld, ANew);
    });
    FDataList->SetOnBeforeClear([this](QObject *S) { HandleBeforeClear(S); });
}

// The handlers capture this history, so they are taken off the table here; an event arriving later
// would otherwise run on a destroyed object.
TkvtDataListHistory::~TkvtDataListHistory()
{
    if (!FDataList)
        return;
    FDataList->SetOnRecordAdded(nullptr);
    FDataList->SetOnAfterRecordAdded(nullptr);
    FDataList->SetOnRecordDeleting(nullptr);
    FDataList->SetOnFieldChanged(nullptr);
    FDataList->SetOnBeforeClear(nullptr);
}

inline Rtl::TDateTime TkvtDataListHistory::Now() const
{
    const Threading::IClock &clock = FClock ? *FClock : Threading::DefaultClock();
    // The system clock's local time costs a time-zone lookup on every reading, and every edit is
    // stamped: the wall clock is read at most every 100 ms, and in between its last reading is
    // moved on by the coarse monotonic clock (a few milliseconds' resolution, but no clock read
    // of the machine, which costs more than the rest of recording a change where it traps to a
    // hypervisor). Other clocks are read every time.
    // The system clock's class is final: its type alone says whether this is it.
    if (typeid(clock) != typeid(Threading::SystemClock)) [[unlikely]]
        return Rtl::TDateTime::FromQDateTime(clock.Now());
    // This reading serves as a measure of elapsed time alone; the time of day comes from the wall
    // clock in SystemNow.
    timespec coarse{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    // Edits come many to a tick of that clock: the stamp of the last one serves them all.
    if (FNowCached && coarse.tv_nsec == FNowLastTick.tv_nsec && coarse.tv_sec == FNowLastTick.tv_sec) [[likely]]
        return FNowLast;
    // The first reading or a new tick: the stamp has to be worked out again.
    return SystemNow(clock, coarse);
}

// Answers for a new tick of the coarse clock. A wall clock reading taken at 5000 ms serves until
// 5099 ms: at 5040 the stamp is that reading plus 40 ms as a fraction of a day, and at 5100 the
// wall clock is read again. A change of the system time therefore shows in the stamps within about
// 100 ms.
Rtl::TDateTime TkvtDataListHistory::SystemNow(const Threading::IClock &AClock, const timespec &ACoarse) const
{
    constexpr qint64 kWallClockReadMs = 100;
    // 12 s and 345678901 ns give 12345 ms.
    const qint64 ms = qint64(ACoarse.tv_sec) * 1000 + ACoarse.tv_nsec / 1'000'000;
    FNowLastTick = ACoarse;
    const qint64 since = ms - FNowCachedMs;
    if (!FNowCached || since < 0 || since >= kWallClockReadMs) {
        FNowCache = Rtl::TDateTime::FromQDateTime(AClock.Now());
        FNowCachedMs = ms;
        FNowCached = true;
        FNowLast = FNowCache;
    } else {
        // Counted from the last wall clock reading and not from the last stamp, so rounding errors
        // do not add up from tick to tick.
        FNowLast = since == 0 ? FNowCache : FNowCache + double(since) / double(Rtl::kMSecsPerDay);
    }
    return FNowLast;
}

// Forgets the journal, the redo stack and the transactions, an open one included:
// CommitTransaction raises afterwards. The next entry gets number 1 again. The table itself is not
// touched.
void TkvtDataListHistory::Clear()
{
    const Threading::TWriteGuard write(FLock);
    // The pointer leads into FTransactions and is reset before its target goes. The transactions
    // go before the entries because they point to them.
    FCurrentTransaction = nullptr;
    FTransactions.clear();
    FEntries.clear();
    FRedoStack.clear();
    FNewRecordNos.clear();
    FSequenceCounter = 0;
    FUndoCount = 0;
    FRedoCount = 0;
}

// Record numbers still marked as being added are dropped as well; a leftover one would keep later
// field changes of that record from getting an entry of their own.
void TkvtDataListHistory::Resume()
{
    FSuspended = false;
    FNewRecordNos.clear();
}

// Runs AProc with recording off and then puts the previous state back, so calls may be nested or
// made while the history is suspended already. An exception from AProc passes through after the
// same clean-up.
void TkvtDataListHistory::ExecuteWithoutHistory(const std::function<void()> &AProc)
{
    const bool wasSuspended = FSuspended;
    FSuspended = true;
    try {
        AProc();
    } catch (...) {
        FSuspended = wasSuspended;
        FNewRecordNos.clear();
        throw;
    }
    FSuspended = wasSuspended;
    FNewRecordNos.clear();
}

// Applies to entries and transactions made from now on. Each of them holds the user's texts
// itself, so earlier ones keep theirs.
void TkvtDataListHistory::SetCurrentUser(const QString &AUserID, const QString &AUserName)
{
    FCurrentUser = TUserInfo::Make(AUserID, AUserName);
}

qint32 TkvtDataListHistory::EntryCount() const
{
    const Threading::TReadGuard read(FLock);
    return qint32(FEntries.size());
}

// Every entry in the journal can be undone, so this asks for nothing more than a journal that is
// not empty. Undo may still return false when the handler before it refuses.
bool TkvtDataListHistory::CanUndo() const
{
    const Threading::TReadGuard read(FLock);
    return !FEntries.empty();
}

bool TkvtDataListHistory::CanRedo() const
{
    const Threading::TReadGuard read(FLock);
    return !FRedoStack.empty();
}

QString TkvtDataListHistory::UndoDescription() const
{
    const Threading::TReadGuard read(FLock);
    return FEntries.empty() ? QString() : FEntries.back()->Description();
}

QString TkvtDataListHistory::RedoDescription() const
{
    const Threading::TReadGuard read(FLock);
    return FRedoStack.empty() ? QString() : FRedoStack.back()->Description();
}

// ---- Recording ----

std::unique_ptr<THistoryEntry> TkvtDataListHistory::NewEntry(THistoryChangeType AType, bool AForOneFieldChange)
{
    // Sets what all kinds of entries share: time, number, type, user and transaction. The callers
    // add the record and the texts and pass the entry to AddToJournal.
    std::unique_ptr<THistoryEntry> entry;
    // The entry Trim last put aside is used up first. Once the journal is full, each edit trims
    // one entry and the next edit takes it over, so steady editing needs no new entry objects.
    if (FSpareEntry) {
        entry = std::move(FSpareEntry);
        entry->Recycle(Now(), AForOneFieldChange);
    } else {
        entry = std::make_unique<THistoryEntry>(Now());
    }
    // Incremented first, so numbering starts at 1 after a Clear.
    entry->SetSequenceNo(++FSequenceCounter);
    entry->SetChangeType(AType);
    // A recycled entry mostly holds the same user's texts already.
    TUserInfo &user = entry->FUserInfo;
    AssignText(user.UserID, FCurrentUser.UserID);
    AssignText(user.UserName, FCurrentUser.UserName);
    // Only the ID is set here; AddToJournal puts the entry on the transaction's list. Both are
    // needed, since DestroyEntry finds the list to clean up by this ID.
    if (FCurrentTransaction)
        entry->SetTransactionID(FCurrentTransaction->TransactionID());
    return entry;
}

inline void TkvtDataListHistory::ClearRedoStack()
{
    // Taken off one by one, not cleared as a whole, because each entry may still be on a
    // transaction's list and DestroyEntry has to remove it there. The caller holds the write lock.
    while (!FRedoStack.empty()) {
        std::unique_ptr<THistoryEntry> entry = std::move(FRedoStack.back());
        FRedoStack.pop_back();
        DestroyEntry(std::move(entry));
    }
}

inline void TkvtDataListHistory::Trim()
{
    // The entry just added is never trimmed: the caller still hands it to OnEntryAdded.
    if (FOptions.MaxEntries > 0)
        while (FEntries.size() > size_t(FOptions.MaxEntries)) {
            // With MaxEntries at 1000 the entry that makes 1001 pushes out the oldest. Zero or a
            // negative limit means no limit.
            std::unique_ptr<THistoryEntry> oldest = std::move(FEntries.front());
            FEntries.pop_front();
            // An entry outside a transaction is not on any list and can be kept for NewEntry to
            // reuse. If several are trimmed in one go, each replaces the spare before it.
            if (oldest->TransactionID().isEmpty())
                FSpareEntry = std::move(oldest);
            else
                DestroyEntry(std::move(oldest));
        }
    if (FOptions.PurgeAfterDays > 0) {
        // TDateTime counts in days, so 30 days are simply subtracted as 30.0.
        const Rtl::TDateTime limit = Now() - double(FOptions.PurgeAfterDays);
        // Stops at the first entry that is young enough, relying on the journal being in order of
        // time. Keeping at least one entry protects the one just added.
        while (FEntries.size() > 1 && FEntries.front()->Timestamp() < limit) {
            // Ownership moves out of the front element first; pop_front then removes an empty
            // pointer.
            DestroyEntry(std::move(FEntries.front()));
            FEntries.pop_front();
        }
    }
}

// The one way a newly recorded entry enters the journal. Changes merged into an existing entry by
// HandleFieldChanged do not come through here and are not announced again.
void TkvtDataListHistory::AddToJournal(std::unique_ptr<THistoryEntry> AEntry)
{
    // Taken before the move, which leaves AEntry empty.
    THistoryEntry *entry = AEntry.get();
    {
        const Threading::TWriteGuard write(FLock);
        FEntries.push_back(std::move(AEntry));
        if (FCurrentTransaction)
            FCurrentTransaction->AddEntry(entry);
        // What was undone was based on the state before this new change, so it can no longer be
        // repeated on top of it.
        ClearRedoStack();
        Trim();
    }
    // Called after the history's lock is released, so the handler can use methods that take it.
    // The table may still hold its own lock, since recording runs within the table's change.
    if (FOnEntryAdded)
        FOnEntryAdded(this, entry);
}

// Takes the entry over and destroys it on return, whichever way it leaves. An entry with a
// transaction is first removed from that transaction's list, which would otherwise keep a dangling
// pointer. The caller holds the write lock.
void TkvtDataListHistory::DestroyEntry(std::unique_ptr<THistoryEntry> AEntry)
{
    if (!AEntry || AEntry->TransactionID().isEmpty())
        return;
    // Searched from the newest transaction backwards, where recent entries are found soonest. A
    // transaction rolled back meanwhile is not found, and nothing is left to clean up.
    for (auto it = FTransactions.rbegin(); it != FTransactions.rend(); ++it)
        if ((*it)->TransactionID() == AEntry->TransactionID()) {
            (*it)->RemoveEntry(AEntry.get());
            return;
        }
}

void TkvtDataListHistory::HandleRecordAdded(TkvtDataList *, TkvtDataRecord *ARec)
{
    if (!Recording())
        return;
    // Marks the record as still being added, until HandleAfterRecordAdded takes the number out
    // again. Field changes in between belong to the addition and get no entries of their own.
    FNewRecordNos.append(ARec->RecNo());
    const QString identity = RecordIdentity(ARec);
    std::unique_ptr<THistoryEntry> entry = NewEntry(THistoryChangeType::hctAdd);
    entry->SetRecordID(identity);
    entry->SetRecordIndex(ARec->RecNo());
    entry->SetDescription(QStringLiteral("Добавлена запись ") + identity);
    // The snapshot is what Redo fills the record with; without it ReapplyEntry adds a record and
    // sets no fields.
    if (FOptions.StoreFullSnapshots) {
        auto snapshot = std::make_unique<kvtHistory::TRecordSnapshot>();
        snapshot->CaptureFrom(ARec);
        snapshot->SetRecordID(identity);
        entry->SetRecordSnapshot(std::move(snapshot));
    }
    AddToJournal(std::move(entry));
}

void TkvtDataListHistory::HandleAfterRecordAdded(TkvtDataList *, TkvtDataRecord *ARec)
{
    // Done whether or not recording is on, so a suspension that begins during an addition does not
    // leave the number behind.
    FNewRecordNos.removeAll(ARec->RecNo());
}

// One of three things happens to a change: it goes into the add entry of a record still being
// added, it is merged into the newest entry when that is a recent change of the same record, or it
// gets an entry of its own. This runs on every edit, hence the reused texts and the avoided
// conversions.
void TkvtDataListHistory::HandleFieldChanged(TkvtDataList *, TkvtDataRecord *ARec, const QString &AFieldName,
                                             const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue)
{
    if (!Recording() || !FOptions.TrackFieldChanges)
        return;
    const qint32 recNo = ARec->RecNo();
    // Kept between changes, so its room is reused; nothing else holds this text.
    QString &identity = FIdentityScratch;
    qint64 number = 0;
    const bool byNumber = ReadRecordIdentity(ARec, FIdentityColumn, number, identity);
    // Writes the digits into the scratch text when somebody asks for them. For a numeric identity
    // the scratch text is stale until this has been called.
    const auto identityText = [&]() -> QString & {
        if (byNumber)
            WriteNumber(number, identity);
        return identity;
    };
    THistoryEntry *newest = FEntries.empty() ? nullptr : FEntries.back().get();

    if (FNewRecordNos.contains(recNo)) {
        // The record is still being added: its add entry takes the values instead.
        if (newest && newest->ChangeType() == THistoryChangeType::hctAdd && newest->RecordIndex() == recNo &&
            newest->RecordSnapshot()) {
            // The snapshot is captured anew as a whole, which also picks up the value just set. It
            // keeps the identity it was first given, while the entry takes the current one:
            // RevertEntry finds the record by the entry's ID, and an "ID" cell may have been
            // filled since the entry was made.
            auto snapshot = std::make_unique<kvtHistory::TRecordSnapshot>();
            snapshot->CaptureFrom(ARec);
            snapshot->SetRecordID(newest->RecordSnapshot()->RecordID());
            newest->SetRecordSnapshot(std::move(snapshot));
            newest->SetRecordID(identityText());
            // Reads the scratch text directly, which is current because identityText was called on
            // the line before.
            newest->SetDescription(QStringLiteral("Добавлена запись ") + identity);
        }
        return;
    }

    const Rtl::TVariant &oldValue = EmptyAsNull(AOldValue);
    const Rtl::TVariant &newValue = EmptyAsNull(ANewValue);
    if (FOptions.GroupSequentialChanges && newest && newest->ChangeType() == THistoryChangeType::hctModify) {
        // Two numbers spell the same text exactly when they are equal.
        qint64 newestNumber = 0;
        // Two numeric identities are compared as numbers, which leaves the newest entry's delayed
        // texts unwritten. In the other cases both sides are needed as text.
        const bool sameRecord = byNumber && newest->HasNumberIdentity(newestNumber)
                                    ? newestNumber == number
                                    : SameIdentity(newest->RecordID(), identityText());
        if (sameRecord) {
            // The difference is in days and is rounded to whole milliseconds first, which removes
            // floating-point noise. Whole seconds are then compared: with an interval of 2, a
            // change after 2999 ms is still merged and one after 3000 ms is not. The absolute
            // value covers a clock that was set back. Merging does not move the entry's timestamp,
            // so the time counts from the first change of the group.
            const qint64 elapsedMs = std::llround(std::abs(Now() - newest->Timestamp()) * double(Rtl::kMSecsPerDay));
            if (elapsedMs / Rtl::kMSecsPerSec <= FOptions.GroupingIntervalSec) {
                newest->AddFieldChange(AFieldName, oldValue, newValue);
                newest->SetDescription(Rtl::Format(QStringLiteral("Изменено %d полей в записи %s"),
                                                   {qint32(newest->FieldSnapshots().size()), identityText()}));
                return;
            }
        }
    }

    // The flag true lets a recycled entry keep its old snapshot and texts, all of which are
    // overwritten below.
    std::unique_ptr<THistoryEntry> entry = NewEntry(THistoryChangeType::hctModify, true);
    entry->SetRecordIndex(recNo);
    entry->SetOnlyFieldChange(AFieldName, oldValue, newValue);
    // For a number the ID and the description are not built now; WriteTexts makes them from the
    // number and the first snapshot when they are needed.
    if (byNumber) {
        entry->SetNumberIdentity(number);
    } else {
        // The entry takes the identity's buffer and leaves its own, recycled one, for the next change.
        entry->FRecordID.swap(identity);
        // Written into the room a recycled entry's text had.
        WriteJoined(entry->FDescription, {kFieldChanged, AFieldName, kInRecord, entry->FRecordID});
    }
    AddToJournal(std::move(entry));
}

// Runs while the record still exists, since the snapshot has to be read from it. It is captured
// whatever StoreFullSnapshots says: without it an undo would have nothing to rebuild the record
// from.
void TkvtDataListHistory::HandleRecordDeleting(TkvtDataList *, TkvtDataRecord *ARec)
{
    if (!Recording())
        return;
    FNewRecordNos.removeAll(ARec->RecNo());
    const QString identity = RecordIdentity(ARec);
    std::unique_ptr<THistoryEntry> entry = NewEntry(THistoryChangeType::hctDelete);
    entry->SetRecordID(identity);
    entry->SetRecordIndex(ARec->RecNo());
    entry->SetDescription(QStringLiteral("Удалена запись ") + identity);
    auto snapshot = std::make_unique<kvtHistory::TRecordSnapshot>();
    snapshot->CaptureFrom(ARec);
    snapshot->SetRecordID(identity);
    entry->SetRecordSnapshot(std::move(snapshot));
    AddToJournal(std::move(entry));
}

void TkvtDataListHistory::HandleBeforeClear(QObject *)
{
    if (!Recording() || !FDataList)
        return;
    // An empty table leaves no entry, so clearing it does not add an undo step without effect.
    const std::vector<TkvtDataRecord *> records = FDataList->GetAll();
    if (records.empty())
        return;
    FNewRecordNos.clear();
    std::unique_ptr<THistoryEntry> entry = NewEntry(THistoryChangeType::hctClear);
    entry->SetDescription(Rtl::Format(QStringLiteral("Очищен список (%d записей)"), {qint32(records.size())}));
    // All records go into one tag as a JSON array, so the clearing is a single step to undo. Their
    // values become text on the way. Without this option the entry just states that the table was
    // cleared, and RevertEntry brings nothing back.
    if (FOptions.StoreFullSnapshots) {
        Json::Value all = Json::Value::Array();
        for (const TkvtDataRecord *record : records) {
            kvtHistory::TRecordSnapshot snapshot;
            snapshot.CaptureFrom(record);
            snapshot.SetRecordID(RecordIdentity(record));
            all.Add(snapshot.ToJSON());
        }
        entry->AddTag(kAllRecordsTag, QString::fromUtf8(Json::Write(all, Json::WriteOption::AsciiOnly)));
    }
    AddToJournal(std::move(entry));
}

// ---- Undo, redo, transactions ----

TkvtDataRecord *TkvtDataListHistory::FindRecordByID(const QString &ARecordID) const
{
    if (!FDataList)
        return nullptr;
    // Goes through the table from the start and works out each identity afresh, so the cost grows
    // with the number of records. The first match wins when several records have the same ID.
    const int count = FDataList->Count();
    for (int i = 0; i < count; ++i) {
        TkvtDataRecord *record = FDataList->GetItem(i);
        // An exact comparison, unlike the history's queries, which ignore case.
        if (RecordIdentity(record) == ARecordID)
            return record;
    }
    return nullptr;
}

void TkvtDataListHistory::RevertEntry(const THistoryEntry &AEntry)
{
    // The caller holds the table's and the history's write locks and has recording suspended;
    // otherwise the changes made here would be recorded as new ones. A record that can no longer
    // be found is passed over without an error.
    if (!FDataList)
        return;
    switch (AEntry.ChangeType()) {
    case THistoryChangeType::hctAdd:
        if (TkvtDataRecord *record = FindRecordByID(AEntry.RecordID()))
            FDataList->Delete(record->RecNo());
        break;
    case THistoryChangeType::hctModify:
        if (TkvtDataRecord *record = FindRecordByID(AEntry.RecordID()))
            for (const TFieldSnapshot &snapshot : AEntry.FieldSnapshots())
                record->SetField(snapshot.FieldName(), TFieldValue::FromVariant(snapshot.OldValue()));
        break;
    case THistoryChangeType::hctDelete:
        // Deleted records come back through Add, as a new record filled from the snapshot, and not
        // as the old object.
        if (const kvtHistory::TRecordSnapshot *snapshot = AEntry.RecordSnapshot())
            snapshot->RestoreTo(FDataList->Add());
        break;
    case THistoryChangeType::hctClear: {
        // A clearing recorded without full snapshots has no records to restore.
        if (!AEntry.HasTag(kAllRecordsTag))
            break;
        const Json::Value all = Json::Parse(AEntry.GetTag(kAllRecordsTag));
        if (!all.IsArray())
            throw Rtl::EInvalidCast(QStringLiteral("Invalid class typecast: JSON array expected"));
        // Records are added in the order in which they were stored, each through a snapshot read
        // from its JSON object.
        for (qsizetype i = 0; i < all.Count(); ++i) {
            kvtHistory::TRecordSnapshot snapshot;
            snapshot.FromJSON(all.At(i));
            snapshot.RestoreTo(FDataList->Add());
        }
        break;
    }
    }
}

void TkvtDataListHistory::ReapplyEntry(const THistoryEntry &AEntry)
{
    // The counterpart of RevertEntry under the same conditions: new values in place of old ones,
    // additions repeated and deletions carried out again.
    if (!FDataList)
        return;
    switch (AEntry.ChangeType()) {
    case THistoryChangeType::hctAdd: {
        TkvtDataRecord *record = FDataList->Add();
        // Fills the added record from the snapshot, which includes the values set while the record
        // was first being added.
        if (const kvtHistory::TRecordSnapshot *snapshot = AEntry.RecordSnapshot())
            snapshot->RestoreTo(record);
        break;
    }
    case THistoryChangeType::hctModify:
        if (TkvtDataRecord *record = FindRecordByID(AEntry.RecordID()))
            for (const TFieldSnapshot &snapshot : AEntry.FieldSnapshots())
                record->SetField(snapshot.FieldName(), TFieldValue::FromVariant(snapshot.NewValue()));
        break;
    case THistoryChangeType::hctDelete:
        if (TkvtDataRecord *record = FindRecordByID(AEntry.RecordID()))
            FDataList->Delete(record->RecNo());
        break;
    case THistoryChangeType::hctClear: FDataList->Clear(); break;
    }
}

// Takes back the newest entry. False means that there was nothing to undo or that OnBeforeUndo
// refused; in both cases journal and table are as before.
bool TkvtDataListHistory::Undo()
{
    THistoryEntry *entry = nullptr;
    {
        // Table first, then history. Recording takes them in this order too, and the opposite
        // order here could leave two threads waiting for each other.
        const TTableWriteScope tableLock(FDataList);
        const Threading::TWriteGuard write(FLock);
        if (FEntries.empty())
            return false;
        entry = FEntries.back().get();
        bool allow = true;
        // Called with both locks held, before anything has changed. Setting the flag to false
        // cancels the undo.
        if (FOnBeforeUndo)
            FOnBeforeUndo(this, entry, allow);
        if (!allow)
            return false;
        {
            const TSuspendScope suspend(*this);
            RevertEntry(*entry);
        }
        // Moved after the revert has succeeded: if RevertEntry raises, the entry stays in the
        // journal and is not counted. The object itself does not move, so the plain pointer
        // remains good for OnAfterUndo.
        FRedoStack.push_back(std::move(FEntries.back()));
        FEntries.pop_back();
        ++FUndoCount;
    }
    // By now both locks have been released.
    if (FOnAfterUndo)
        FOnAfterUndo(this, entry);
    return true;
}

// The mirror of Undo, with the same locks and the same right to refuse. The entry goes straight
// back to the journal and not through AddToJournal, which would empty the redo stack and so end a
// series of redos after its first step.
bool TkvtDataListHistory::Redo()
{
    THistoryEntry *entry = nullptr;
    {
        const TTableWriteScope tableLock(FDataList);
        const Threading::TWriteGuard write(FLock);
        if (FRedoStack.empty())
            return false;
        entry = FRedoStack.back().get();
        bool allow = true;
        if (FOnBeforeRedo)
            FOnBeforeRedo(this, entry, allow);
        if (!allow)
            return false;
        {
            const TSuspendScope suspend(*this);
            ReapplyEntry(*entry);
        }
        FEntries.push_back(std::move(FRedoStack.back()));
        FRedoStack.pop_back();
        ++FRedoCount;
    }
    if (FOnAfterRedo)
        FOnAfterRedo(this, entry);
    return true;
}

// Returns how many steps were done: with 3 entries and ACount 5 it is 3. A refusal by the handler
// ends the loop, and a count of zero or less does nothing. The locks are taken anew for each step.
qint32 TkvtDataListHistory::UndoMultiple(qint32 ACount)
{
    qint32 done = 0;
    while (done < ACount && CanUndo() && Undo())
        ++done;
    return done;
}

qint32 TkvtDataListHistory::RedoMultiple(qint32 ACount)
{
    qint32 done = 0;
    while (done < ACount && CanRedo() && Redo())
        ++done;
    return done;
}

qint32 TkvtDataListHistory::UndoAll()
{
    qint32 done = 0;
    // Undo's result is part of the condition because a refused entry stays in the journal; testing
    // CanUndo alone would then loop forever.
    while (CanUndo() && Undo())
        ++done;
    return done;
}

qint32 TkvtDataListHistory::RedoAll()
{
    qint32 done = 0;
    while (CanRedo() && Redo())
        ++done;
    return done;
}

// Empties the redo stack alone. The journal stays, and with it everything that can be undone.
void TkvtDataListHistory::ClearUndoRedo()
{
    const Threading::TWriteGuard write(FLock);
    ClearRedoStack();
}

// Opens a transaction that new entries join until commit or rollback. Transactions do not nest; a
// second one raises.
void TkvtDataListHistory::BeginTransaction(const QString &ADescription)
{
    const Threading::TWriteGuard write(FLock);
    if (FCurrentTransaction)
        throw Rtl::Exception(QStringLiteral("Транзакция уже начата"));
    const QString id = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    FTransactions.push_back(std::make_unique<THistoryTransaction>(id, FCurrentUser, ADescription, Now()));
    // A plain pointer to an object the list owns. The transactions are allocated one by one, so it
    // stays good when the list grows.
    FCurrentTransaction = FTransactions.back().get();
}

// Closes the transaction and keeps it in the list with its entries. The table needs no work, since
// the changes were made as they were recorded.
void TkvtDataListHistory::CommitTransaction()
{
    const Threading::TWriteGuard write(FLock);
    if (!FCurrentTransaction)
        throw Rtl::Exception(QStringLiteral("Нет активной транзакции"));
    FCurrentTransaction->SetEndTime(Now());
    FCurrentTransaction->SetCommitted(true);
    FCurrentTransaction = nullptr;
}

// Reverts the transaction's entries and removes them from the journal; they do not go to the redo
// stack. In contrast to a commit, the transaction itself is dropped from the list at the end.
void TkvtDataListHistory::RollbackTransaction()
{
    const TTableWriteScope tableLock(FDataList);
    const Threading::TWriteGuard write(FLock);
    if (!FCurrentTransaction)
        throw Rtl::Exception(QStringLiteral("Нет активной транзакции"));
    {
        const TSuspendScope suspend(*this);
        // A copy: dropping an entry takes it out of the transaction's list.
        const QList<THistoryEntry *> entries = FCurrentTransaction->Entries();
        // Newest first, because later changes build on earlier ones: a field that went from 1 to 2
        // and then to 3 returns to 2 and then to 1. In the other order it would end at 2.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            // An entry undone meanwhile has been reverted already.
            const auto found = std::find_if(FEntries.begin(), FEntries.end(),
                                            [entry = *it](const auto &AOwned) { return AOwned.get() == entry; });
            if (found == FEntries.end())
                continue;
            RevertEntry(**found);
            // Ownership is taken out before the erase, which would otherwise destroy the entry
            // while the transaction still lists it. DestroyEntry then does both in the right
            // order.
            std::unique_ptr<THistoryEntry> owned = std::move(*found);
            FEntries.erase(found);
            DestroyEntry(std::move(owned));
        }
    }
    FCurrentTransaction->SetEndTime(Now());
    FCurrentTransaction->SetCommitted(false);
    const THistoryTransaction *closed = FCurrentTransaction;
    // Reset before the object it points to is erased; the local pointer is needed just to find
    // that object in the list.
    FCurrentTransaction = nullptr;
    std::erase_if(FTransactions, [closed](const auto &ATransaction) { return ATransaction.get() == closed; });
}

// ---- Queries ----

THistoryFilter TkvtDataListHistory::Filter() { return THistoryFilter::Create(this); }

QList<THistoryEntry *> TkvtDataListHistory::GetRecordHistory(const QString &ARecordID)
{
    return Filter().ByRecord(ARecordID).ToList();
}

QList<THistoryEntry *> TkvtDataListHistory::GetFieldHistory(const QString &ARecordID, const QString &AFieldName)
{
    return Filter().ByRecord(ARecordID).ByFieldName(AFieldName).ToList();
}

QList<THistoryEntry *> TkvtDataListHistory::GetUserHistory(const QString &AUserID)
{
    return Filter().ByUser(AUserID).ToList();
}

// The journal runs from old to new, so the first hit holds the value before the oldest change
// still kept: 5 to 7 to 9 gives 5. Trimmed changes no longer count. Null means no recorded change,
// or that the value was null before it.
Rtl::TVariant TkvtDataListHistory::GetOriginalValue(const QString &ARecordID, const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    for (const auto &entry : FEntries)
        if (Rtl::SameText(entry->RecordID(), ARecordID))
            if (const TFieldSnapshot *snapshot = entry->FindFieldSnapshot(AFieldName))
                return snapshot->OldValue();
    return Rtl::TVariant::Null();
}

// True as well for a field that was changed and later set back, as long as the entries are in the
// journal.
bool TkvtDataListHistory::WasFieldModified(const QString &ARecordID, const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return std::any_of(FEntries.begin(), FEntries.end(), [&](const auto &AEntry) {
        return Rtl::SameText(AEntry->RecordID(), ARecordID) && AEntry->FindFieldSnapshot(AFieldName);
    });
}

THistoryStats TkvtDataListHistory::GetStats() const
{
    const Threading::TReadGuard read(FLock);
    THistoryStats stats;
    stats.TotalEntries = qint32(FEntries.size());
    // Sets count each distinct user and record once. The texts are compared exactly here, so "U1"
    // and "u1" are two users. Entries without a user or a record, such as a clearing, add nothing
    // to these counts.
    QSet<QString> users;
    QSet<QString> records;
    for (const auto &entry : FEntries) {
        switch (entry->ChangeType()) {
        case THistoryChangeType::hctAdd: ++stats.AddCount; break;
        case THistoryChangeType::hctModify: ++stats.ModifyCount; break;
        case THistoryChangeType::hctDelete: ++stats.DeleteCount; break;
        case THistoryChangeType::hctClear: ++stats.ClearCount; break;
        }
        if (!entry->UserInfo().UserID.isEmpty())
            users.insert(entry->UserInfo().UserID);
        if (!entry->RecordID().isEmpty())
            records.insert(entry->RecordID());
    }
    // Numbers of undo and redo steps carried out, not the steps that are still available.
    stats.UndoCount = FUndoCount;
    stats.RedoCount = FRedoCount;
    stats.UniqueUsers = qint32(users.size());
    stats.UniqueRecords = qint32(records.size());
    if (!FEntries.empty()) {
        stats.FirstChange = FEntries.front()->Timestamp();
        stats.LastChange = FEntries.back()->Timestamp();
    }
    stats.MemoryUsage = kMemoryPerEntry * qint64(FEntries.size());
    return stats;
}

// Sets every field the journal has a change of back to its oldest recorded value. The entries stay
// in the journal, and the rollback itself is not recorded. False when the record has no field
// changes in the journal or is no longer in the table.
bool TkvtDataListHistory::RollbackRecord(const QString &ARecordID)
{
    std::vector<std::pair<QString, Rtl::TVariant>> originals;
    {
        const Threading::TReadGuard read(FLock);
        // The first snapshot of a field is the oldest, so later ones are skipped. Upper-casing
        // makes names that differ in case count as one field.
        QSet<QString> seen;
        for (const auto &entry : FEntries) {
            if (!Rtl::SameText(entry->RecordID(), ARecordID))
                continue;
            for (const TFieldSnapshot &snapshot : entry->FieldSnapshots()) {
                const QString name = Rtl::AnsiUpperCase(snapshot.FieldName());
                if (!seen.contains(name)) {
                    seen.insert(name);
                    originals.emplace_back(name, snapshot.OldValue());
                }
            }
        }
    }
    // The values were copied and the history's lock released before the table is touched, in
    // keeping with the rule that the table's lock is not taken under the history's.
    if (originals.empty())
        return false;
    TkvtDataRecord *record = FindRecordByID(ARecordID);
    if (!record)
        return false;
    const TSuspendScope suspend(*this);
    for (const auto &[name, value] : originals)
        record->SetField(name, TFieldValue::FromVariant(value));
    return true;
}

// ---- JSON ----

QString TkvtDataListHistory::ToJSON(bool APrettyPrint) const
{
    // Writes the entries from oldest to newest. The redo stack and the list of transactions are
    // left out; an entry carries no more than its transaction's ID.
    Json::Value entries = Json::Value::Array();
    {
        const Threading::TReadGuard read(FLock);
        for (const auto &entry : FEntries)
            entries.Add(entry->ToJSON());
    }
    Json::Value options = Json::Value::Object();
    options.Add(u"maxEntries", FOptions.MaxEntries);
    options.Add(u"storeFullSnapshots", FOptions.StoreFullSnapshots);
    options.Add(u"groupSequentialChanges", FOptions.GroupSequentialChanges);
    options.Add(u"groupingIntervalSec", FOptions.GroupingIntervalSec);
    options.Add(u"purgeAfterDays", FOptions.PurgeAfterDays);
    options.Add(u"trackFieldChanges", FOptions.TrackFieldChanges);
    Json::Value root = Json::Value::Object();
    // Version, export date and entry count inform whoever reads the text; FromJSON looks at
    // "options" and "entries" alone.
    root.Add(u"version", u"2.1");
    root.Add(u"exportDate", ToISOText(Now()));
    // Has to be read before the entries are moved into the root, which leaves nothing behind to
    // count.
    root.Add(u"entryCount", entries.Count());
    root.Add(u"options", std::move(options));
    root.Add(u"entries", std::move(entries));
    const QString compact = QString::fromUtf8(Json::Write(root));
    return APrettyPrint ? PrettyPrint(compact) : compact;
}

void TkvtDataListHistory::FromJSON(const QString &AJson)
{
    Json::Value root;
    if (Json::TryParse(AJson, root))
        throw Rtl::Exception(QStringLiteral("Некорректный JSON"));
    CheckObject(root);

    const Threading::TWriteGuard write(FLock);
    // One by one through DestroyEntry, so that transactions lose their pointers to the entries
    // being replaced.
    while (!FEntries.empty()) {
        DestroyEntry(std::move(FEntries.back()));
        FEntries.pop_back();
    }
    ClearRedoStack();
    FNewRecordNos.clear();

    // Without "options" the present settings stay. If the member is there, each option it lacks
    // gets the default given here and not its present value.
    if (const Json::Value *options = root.Find(u"options"); options && !options->IsNull()) {
        CheckObject(*options);
        THistoryOptions read;
        read.MaxEntries = qint32(IntOption(*options, u"maxEntries", 1000));
        read.StoreFullSnapshots = BoolOption(*options, u"storeFullSnapshots", true);
        read.GroupSequentialChanges = BoolOption(*options, u"groupSequentialChanges", true);
        read.GroupingIntervalSec = qint32(IntOption(*options, u"groupingIntervalSec", 2));
        read.PurgeAfterDays = qint32(IntOption(*options, u"purgeAfterDays", 0));
        read.TrackFieldChanges = BoolOption(*options, u"trackFieldChanges", true);
        // Assigned once all have been read, so an option of the wrong kind raises and leaves the
        // old settings whole.
        FOptions = read;
    }
    if (const Json::Value *entries = FindArray(root, u"entries"))
        for (qsizetype i = 0; i < entries->Count(); ++i) {
            // The given time spares a reading of the clock; FromJSON overwrites it with the stored
            // one.
            auto entry = std::make_unique<THistoryEntry>(Rtl::TDateTime());
            entry->FromJSON(entries->At(i));
            // Keeps new numbers above all loaded ones: with the counter at 12 and a highest loaded
            // number of 40 the next entry gets 41, with a highest of 7 it gets 13.
            FSequenceCounter = std::max(FSequenceCounter, entry->SequenceNo());
            // Loaded entries are neither trimmed nor announced through OnEntryAdded; the limits
            // apply from the next recorded change on.
            FEntries.push_back(std::move(entry));
        }
}

void TkvtDataListHistory::SaveToFile(const QString &AFileName) const
{
    const QByteArray text = ToJSON(true).toUtf8();
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Rtl::EInOutError(
            Rtl::Format(QStringLiteral("Cannot write file \"%s\": %s"), {AFileName, file.errorString()}));
}

void TkvtDataListHistory::LoadFromFile(const QString &AFileName)
{
    QFile file(AFileName);
    // Raises before FromJSON is called, so a file that cannot be opened leaves the present journal
    // alone.
    if (!file.open(QIODevice::ReadOnly))
        throw Rtl::EInOutError(
            Rtl::Format(QStringLiteral("Cannot open file \"%s\": %s"), {AFileName, file.errorString()}));
    FromJSON(QString::fromUtf8(file.readAll()));
}

TkvtDataListHistory *GetDataListHistory(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListHistory>().Get(ADataList); }
