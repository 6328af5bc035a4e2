/*
 * Turns a table's pending changes into INSERT, UPDATE and DELETE text for the chosen SQL dialect.
 * The public generators take records and changed field names from the table and its change
 * tracker, then pass them to a short-lived statement writer, which picks the columns once and
 * reuses their written names for each record. Values go into the text as literals, so quoting and
 * escaping happen here; blob fields are kept apart and become parameterized updates instead. Field
 * mappings, exclusions, key and dialect must be set before generating, because the writer works
 * out its column lists when it is made.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Built once, on the first call. Numbers in SQL must not follow the user's locale: with a decimal
// comma, 1.5 would be written as 1,5 and read as two values.
const Rtl::TFormatSettings &InvariantSettings()
{
    static const Rtl::TFormatSettings settings = Rtl::TFormatSettings::Invariant();
    return settings;
}

// Only ASCII letters, digits, underscore and dollar sign pass, and the first character may be
// neither a digit nor a dollar sign. "A1$" passes; "1A", "a.b" and the empty name do not, so a
// schema-qualified name cannot be given as one piece.
bool IsPlainIdentifier(QStringView AName)
{
    if (AName.isEmpty())
        return false;
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const char16_t c = AName[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool more = (c >= u'0' && c <= u'9') || c == u'$';
        if (!letter && (i == 0 || !more))
            return false;
    }
    return true;
}

// A name that goes into the text bare must not be able to end the identifier.
void CheckPlainIdentifier(const QString &AName)
{
    if (!IsPlainIdentifier(AName))
        throw EkvtDataList(Rtl::Format(u"Invalid SQL identifier \"%s\""_s, {AName}));
}

// AText between AOpen and AClose, each AClose inside doubled.
void AppendQuoted(QString &AOut, const QString &AText, QChar AOpen, QChar AClose)
{
    // With single quotes O'Brien becomes 'O''Brien'; with brackets a]b becomes [a]]b]. Only the
    // closing character is doubled, since it alone could end the text early. The character loop is
    // entered only when there is something to double.
    AOut += AOpen;
    if (!AText.contains(AClose)) {
        AOut += AText;
    } else {
        for (const QChar c : AText) {
            if (c == AClose)
                AOut += c;
            AOut += c;
        }
    }
    AOut += AClose;
}

// Writes the last two decimal digits of a non-negative value, so 7 gives "07" and 123 gives "23".
// The caller keeps larger values out or splits them first.
void AppendTwoDigits(QString &AOut, int AValue)
{
    AOut += QChar(u'0' + AValue / 10 % 10);
    AOut += QChar(u'0' + AValue % 10);
}

// Values in 0..9999 are split into two pairs: 1234 gives 12 and 34, and 45 gives 00 and 45, so
// "0045". Outside that range the plain number is written, because splitting would lose digits or
// turn a sign into a wrong character.
void AppendFourDigits(QString &AOut, int AValue)
{
    if (AValue < 0 || AValue > 9999) {
        AOut += QString::number(AValue);
        return;
    }
    AppendTwoDigits(AOut, AValue / 100);
    AppendTwoDigits(AOut, AValue % 100);
}

// "yyyy?mm?dd", with the separator between the parts (none when null).
void AppendDate(QString &AOut, int AYear, int AMonth, int ADay, QChar ASeparator)
{
    AppendFourDigits(AOut, AYear);
    if (!ASeparator.isNull())
        AOut += ASeparator;
    AppendTwoDigits(AOut, AMonth);
    if (!ASeparator.isNull())
        AOut += ASeparator;
    AppendTwoDigits(AOut, ADay);
}

void AppendTime(QString &AOut, int AHour, int AMinute, int ASecond)
{
    AppendTwoDigits(AOut, AHour);
    AOut += u':';
    AppendTwoDigits(AOut, AMinute);
    AOut += u':';
    AppendTwoDigits(AOut, ASecond);
}

// Appends straight to AOut. When a value is refused, AOut may already hold the earlier part of a
// statement, so callers must drop that text rather than use it.
void AppendLiteral(QString &AOut, const TFieldValue &AValue, TSQLDialect ADialect)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: AOut += u"NULL"_s; return;
    case TThSafeFieldType::tftString: {
        const QString &text = AValue.StringValue();
        // MySQL by default reads a backslash inside a string as an escape. Without doubling, a
        // text ending in a backslash would swallow the closing quote. Backslashes are doubled
        // first and quotes afterwards in AppendQuoted; the two steps do not touch each other's
        // characters.
        if (ADialect == TSQLDialect::sdMySQL && text.contains(u'\\')) {
            QString doubled = text;
            doubled.replace(u"\\"_s, u"\\\\"_s);
            AppendQuoted(AOut, doubled, u'\'', u'\'');
        } else {
            AppendQuoted(AOut, text, u'\'', u'\'');
        }
        return;
    }
    case TThSafeFieldType::tftInteger: AOut += QString::number(AValue.IntValue()); return;
    case TThSafeFieldType::tftFloat: {
        const double value = AValue.FloatValue();
        // NaN and the infinities have no plain numeric literal, so the value is refused and the
        // whole statement with it, instead of sending a bare word the server would take for a
        // name.
        if (!std::isfinite(value))
            throw EkvtDataList(
                Rtl::Format(u"Float value %s cannot be written to SQL"_s, {Rtl::FloatToStr(value, InvariantSettings())}));
        AOut += Rtl::FloatToStr(value, InvariantSettings());
        return;
    }
    case TThSafeFieldType::tftBoolean: {
        const bool value = AValue.BoolValue();
        // PostgreSQL does not assign an integer literal to a boolean column, so it gets the
        // keywords, as does Firebird. The other dialects get 1 or 0.
        if (ADialect == TSQLDialect::sdPostgreSQL || ADialect == TSQLDialect::sdFirebird)
            AOut += value ? u"TRUE"_s : u"FALSE"_s;
        else
            AOut += value ? u'1' : u'0';
        return;
    }
    case TThSafeFieldType::tftDateTime: {
        const Rtl::TDateTime value = AValue.DateTimeValue();
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
        Rtl::DecodeDate(value, year, month, day);
        Rtl::DecodeTime(value, hour, minute, second, msec);
        switch (ADialect) {
        case TSQLDialect::sdFirebird:
            AOut += u'\'';
            AppendDate(AOut, year, month, day, u'-');
            // A pure date is written without a time for Firebird. Milliseconds count in this test
            // but are not written: half a second past midnight gives a time part of 00:00:00.
            if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
                AOut += u' ';
                AppendTime(AOut, hour, minute, second);
            }
            AOut += u'\'';
            return;
        case TSQLDialect::sdMSSQL:
            AOut += u'\'';
            // The date goes without separators, as in '20240305 14:07:09', because SQL Server
            // reads that form the same way under every language and date format setting.
            AppendDate(AOut, year, month, day, QChar());
            AOut += u' ';
            AppendTime(AOut, hour, minute, second);
            AOut += u'\'';
            return;
        case TSQLDialect::sdOracle:
            // The explicit mask makes the reading independent of the session's own date format.
            AOut += u"TO_DATE('"_s;
            AppendDate(AOut, year, month, day, u'-');
            AOut += u' ';
            AppendTime(AOut, hour, minute, second);
            AOut += u"', 'YYYY-MM-DD HH24:MI:SS')"_s;
            return;
        // The remaining dialects get the time part even at midnight, as in '2024-03-05 00:00:00'.
        default:
            AOut += u'\'';
            AppendDate(AOut, year, month, day, u'-');
            AOut += u' ';
            AppendTime(AOut, hour, minute, second);
            AOut += u'\'';
            return;
        }
    }
    }
}

[[noreturn]] void RaiseKeyFieldNotSpecified() { throw Rtl::Exception(u"Key field not specified"_s); }

[[noreturn]] void RaiseRecordNotFound(qint32 ARecNo)
{
    throw Rtl::Exception(Rtl::Format(u"Record with RecNo %d not found"_s, {ARecNo}));
}

} // namespace

// What one round of generation needs again and again, worked out once: the table's columns in
// both statement orders, their written names (made on first use, so a name that is never written
// is never checked) and the full table name.
class TkvtDataListSQL::TStatementWriter {
public:
    // Takes its column lists from the table and the owner's settings at this moment and keeps a
    // reference to the owner. Make a new writer after fields, mappings, key or exclusions change,
    // and do not let one outlive its owner.
    explicit TStatementWriter(const TkvtDataListSQL &AOwner) : FOwner(AOwner)
    {
        const TkvtDataList &table = *AOwner.FDataList;
        FNames = table.GetAllFieldNames();
        const int count = int(FNames.size());
        FWritten.resize(size_t(count));
        FMarks.assign(size_t(count), 0);
        FUpdatable.reserve(size_t(count));
        std::vector<int> byName(static_cast<size_t>(count));
        std::iota(byName.begin(), byName.end(), 0);
        // Sorting column indexes by field name gives statements the same column order however the
        // table's columns are arranged.
        std::sort(byName.begin(), byName.end(), [&](int a, int b) { return FNames[a] < FNames[b]; });

        int keyColumn = -1;
        // The key leads the INSERT list unless it is excluded or auto-incremented, and it stays
        // out of the UPDATE list either way. With key id and fields name, id and age, an INSERT
        // uses id, age, name and an UPDATE uses age, name.
        for (const int column : byName) {
            const QString &name = FNames[column];
            const bool isKey = !AOwner.FKeyField.isEmpty() && Rtl::AnsiSameText(name, AOwner.FKeyField);
            const bool skipped = AOwner.IsExcluded(name) || AOwner.IsAutoIncrementField(name);
            if (isKey && !skipped && keyColumn < 0)
                keyColumn = column;
            if (!isKey && !skipped) {
                FInsertColumns.push_back(column);
                FUpdatable.push_back(column);
            }
        }
        if (keyColumn >= 0)
            FInsertColumns.insert(FInsertColumns.begin(), keyColumn);
        // Lets Update test a modified field by its column index, without searching the list for
        // each name.
        FUpdatableMask.assign(size_t(count), 0);
        for (const int column : FUpdatable)
            FUpdatableMask[size_t(column)] = 1;
        // Asked once per column here, so reading a cell later costs no name lookup unless the
        // field is virtual.
        FVirtual.assign(size_t(count), 0);
        for (int column = 0; column < count; ++column)
            FVirtual[size_t(column)] = table.IsVirtualField(FNames[column]) ? 1 : 0;
    }

    // Each statement ends in ATerminator; an empty result stays empty.
    QString Insert(const TkvtDataRecord &ARecord, QStringView ATerminator = {})
    {
        FColumnsText.clear();
        FValuesText.clear();
        TFieldValue holder;
        for (const int column : FInsertColumns) {
            const TFieldValue &value = Value(ARecord, column, holder);
            if (value.IsNull())
                continue;
            if (!FColumnsText.isEmpty()) {
                FColumnsText += u", "_s;
                FValuesText += u", "_s;
            }
            FColumnsText += Column(column);
            AppendLiteral(FValuesText, value, FOwner.FSQLDialect);
        }
        if (FColumnsText.isEmpty())
            return QString();
        QString suffix;
        // The generated key is asked for in the dialect's own way: a RETURNING clause for
        // PostgreSQL and Firebird, a second SELECT for SQL Server. Other dialects get no suffix,
        // so their callers must learn the key by other means.
        if (!FOwner.FAutoIncrementField.isEmpty()) {
            if (FOwner.FSQLDialect == TSQLDialect::sdPostgreSQL || FOwner.FSQLDialect == TSQLDialect::sdFirebird)
                suffix = u" RETURNING "_s + FOwner.QuoteIdentifier(FOwner.GetColumnName(FOwner.FAutoIncrementField));
            else if (FOwner.FSQLDialect == TSQLDialect::sdMSSQL)
                suffix = u"; SELECT SCOPE_IDENTITY()"_s;
        }
        QString result;
        // The fixed words take 12 + 2 + 10 + 1 = 25 characters; the remaining 7 leave room for the
        // terminator.
        result.reserve(Table().size() + FColumnsText.size() + FValuesText.size() + suffix.size() + 32);
        result += u"INSERT INTO "_s;
        result += Table();
        result += u" ("_s;
        result += FColumnsText;
        result += u") VALUES ("_s;
        result += FValuesText;
        result += u')';
        result += suffix;
        result += ATerminator;
        return result;
    }

    // AModifiedFields as the tracker lists them for the record.
    QString Update(const TkvtDataRecord &ARecord, const QStringList &AModifiedFields, QStringView ATerminator = {})
    {
        // A non-empty list limits the statement to the fields named in it; an empty list means all
        // updatable columns that hold a value.
        const bool fromModified = !AModifiedFields.isEmpty();
        if (fromModified) {
            const TkvtDataList &table = *FOwner.FDataList;
            bool any = false;
            for (const QString &name : AModifiedFields) {
                // Names that are unknown, or that belong to the key, an excluded or an
                // auto-increment column, are passed over. If none remains, the result is empty; no
                // mark has been set by then, so leaving before the clean-up object exists is
                // harmless.
                const int column = table.GetFieldIndex(name);
                if (column >= 0 && column < int(FMarks.size()) && FUpdatableMask[size_t(column)]) {
                    FMarks[size_t(column)] = 1;
                    any = true;
                }
            }
            if (!any)
                return QString();
        }
        // Marks are cleared on the way out, also when a literal raises.
        struct TClearMarks {
            // The marks are shared by all records this writer handles. A mark left behind would
            // add a column to the next record's UPDATE that was not changed there.
            std::vector<char> &Marks;
            ~TClearMarks() { std::fill(Marks.begin(), Marks.end(), 0); }
        } clearMarks{FMarks};
        QString result;
        result.reserve(FLengthHint);
        result += u"UPDATE "_s;
        result += Table();
        result += u" SET "_s;
        // The length right after " SET " serves twice: a longer result means a comma is due before
        // the next column, and an unchanged length at the end means no column was written.
        const qsizetype head = result.size();
        TFieldValue holder;
        for (const int column : FUpdatable) {
            if (fromModified && !FMarks[size_t(column)])
                continue;
            const TFieldValue &value = Value(ARecord, column, holder);
            // A modified field that was cleared must reach the server as NULL; the all-columns
            // form cannot tell a cleared cell from one never set.
            if (!fromModified && value.IsNull())
                continue;
            if (result.size() > head)
                result += u", "_s;
            result += Column(column);
            result += u" = "_s;
            AppendLiteral(result, value, FOwner.FSQLDialect);
        }
        // Leaves before the WHERE part, so a record with nothing to set does not raise for a
        // missing key.
        if (result.size() == head)
            return QString();
        result += u" WHERE "_s;
        AppendWhere(result, ARecord);
        result += ATerminator;
        // Remembers the longest statement so far, plus a margin of 16, as the room to reserve for
        // the next one. It only grows, starting from 128.
        FLengthHint = std::max(FLengthHint, result.size() + 16);
        return result;
    }

    // Unlike Insert and Update this has no empty result: it returns a full statement or raises.
    QString Delete(const TkvtDataRecord &ARecord, QStringView ATerminator = {})
    {
        QString result = u"DELETE FROM "_s + Table() + u" WHERE "_s;
        AppendWhere(result, ARecord);
        result += ATerminator;
        return result;
    }

    // "Key field not specified" without a key.
    void AppendWhere(QString &AOut, const TkvtDataRecord &ARecord)
    {
        // The key columns are resolved once per writer. They are collected in a local list and
        // stored only when complete, so a name that is refused leaves nothing half-built and is
        // refused again on the next call.
        if (!FKeyColumns) {
            if (FOwner.FKeyFields.isEmpty() && FOwner.FKeyField.isEmpty())
                RaiseKeyFieldNotSpecified();
            // A composite key takes precedence over the single key field. With id and lang as key
            // fields, the condition reads "id" = 5 AND "lang" = 'en'.
            const QStringList keys = FOwner.FKeyFields.isEmpty() ? QStringList{FOwner.FKeyField} : FOwner.FKeyFields;
            std::vector<std::pair<QString, QString>> columns;
            for (const QString &key : keys)
                columns.emplace_back(key, FOwner.QuoteIdentifier(FOwner.GetColumnName(key)));
            FKeyColumns = std::move(columns);
        }
        bool first = true;
        for (const auto &[field, column] : *FKeyColumns) {
            if (!first)
                AOut += u" AND "_s;
            first = false;
            AOut += column;
            AOut += u" = "_s;
            AppendLiteral(AOut, ARecord.GetField(field), FOwner.FSQLDialect);
        }
    }

    const QString &Table()
    {
        if (!FTable)
            FTable = FOwner.GetFullTableName();
        return *FTable;
    }

private:
    // A virtual field of a column's name is read instead of the cell, as GetField does.
    const TFieldValue &Value(const TkvtDataRecord &ARecord, int AColumn, TFieldValue &AHolder) const
    {
        // The result refers to AHolder, so the next call with the same holder overwrites it.
        // Callers finish with one value before reading another.
        AHolder = FVirtual[size_t(AColumn)] ? ARecord.GetField(FNames[AColumn]) : ARecord.Cell(AColumn);
        return AHolder;
    }

    const QString &Column(int AColumn)
    {
        std::optional<QString> &written = FWritten[size_t(AColumn)];
        if (!written)
            written = FOwner.QuoteIdentifier(FOwner.GetColumnName(FNames[AColumn]));
        return *written;
    }

    const TkvtDataListSQL &FOwner;
    QStringList FNames;                             // by column, lower-cased
    std::vector<std::optional<QString>> FWritten;   // by column
    std::vector<int> FInsertColumns;                // the key first, then by name
    std::vector<int> FUpdatable;                    // by name; no key, excluded or auto-increment field
    std::vector<char> FUpdatableMask;               // by column
    std::vector<char> FMarks;                       // by column, the fields of the UPDATE being written
    std::vector<char> FVirtual;                     // by column
    std::optional<QString> FTable;
    std::optional<std::vector<std::pair<QString, QString>>> FKeyColumns;   // field, written column
    QString FColumnsText;   // an INSERT's two lists, kept for their capacity
    QString FValuesText;
    qsizetype FLengthHint = 128;
};

// The generators use the table through this pointer without a null check, so it must be valid
// before any of them is called.
TkvtDataListSQL::TkvtDataListSQL(TkvtDataList *ADataList) : FDataList(ADataList) {}

TkvtDataListSQL::~TkvtDataListSQL() = default;

void TkvtDataListSQL::MapField(const QString &AFieldName, const QString &AColumnName)
{
    TFieldMapping mapping;
    mapping.FieldName = AFieldName;
    mapping.ColumnName = AColumnName;
    // Keyed by the lower-cased name, so mapping the same field again, in whatever case, replaces
    // the earlier column.
    FFieldMappings.insert(Rtl::AnsiLowerCase(AFieldName), mapping);
}

void TkvtDataListSQL::ExcludeField(const QString &AFieldName)
{
    const QString name = Rtl::AnsiLowerCase(AFieldName);
    if (!FExcludedFields.contains(name))
        FExcludedFields.append(name);
}

void TkvtDataListSQL::IncludeField(const QString &AFieldName) { FExcludedFields.removeAll(Rtl::AnsiLowerCase(AFieldName)); }

// Stored lower-cased because the comparison in IsAutoIncrementField lowers only the other side. An
// empty name switches the feature off.
void TkvtDataListSQL::SetAutoIncrement(const QString &AFieldName) { FAutoIncrementField = Rtl::AnsiLowerCase(AFieldName); }

// Also lifts exclusions and forgets the auto-increment field. The blob and returning field lists
// stay as they are.
void TkvtDataListSQL::ClearMappings()
{
    FFieldMappings.clear();
    FExcludedFields.clear();
    FAutoIncrementField.clear();
}

bool TkvtDataListSQL::IsExcluded(const QString &AFieldName) const
{
    return FExcludedFields.contains(Rtl::AnsiLowerCase(AFieldName));
}

bool TkvtDataListSQL::IsAutoIncrementField(const QString &AFieldName) const
{
    return !FAutoIncrementField.isEmpty() && Rtl::AnsiLowerCase(AFieldName) == FAutoIncrementField;
}

QString TkvtDataListSQL::QuoteIdentifier(const QString &AName) const
{
    // A bare name has no closing character to double, so it must be a plain identifier or an
    // exception is raised.
    if (!FQuoteIdentifiers) {
        CheckPlainIdentifier(AName);
        return AName;
    }
    QString result;
    switch (FSQLDialect) {
    // Firebird names stay bare even with quoting on. The server folds bare names to upper case, so
    // the upper-cased text names the same column.
    case TSQLDialect::sdFirebird:
        CheckPlainIdentifier(AName);
        return AName.toUpper();
    case TSQLDialect::sdMySQL: AppendQuoted(result, AName, u'`', u'`'); break;
    case TSQLDialect::sdMSSQL: AppendQuoted(result, AName, u'[', u']'); break;
    default: AppendQuoted(result, AName, u'"', u'"'); break;
    }
    return result;
}

QString TkvtDataListSQL::GetFullTableName() const
{
    if (FSchemaName.isEmpty())
        return QuoteIdentifier(FTableName);
    // Schema and table are quoted separately, as in "s"."t". Quoted together they would name a
    // single table with a dot in its name.
    return QuoteIdentifier(FSchemaName) + u'.' + QuoteIdentifier(FTableName);
}

QString TkvtDataListSQL::GetColumnName(const QString &AFieldName) const
{
    const auto found = FFieldMappings.constFind(Rtl::AnsiLowerCase(AFieldName));
    // An unmapped field is its own column name, in the case the caller passed.
    return found != FFieldMappings.cend() ? found->ColumnName : AFieldName;
}

QString TkvtDataListSQL::ValueToSQL(const TFieldValue &AValue) const
{
    QString result;
    AppendLiteral(result, AValue, FSQLDialect);
    return result;
}

QString TkvtDataListSQL::GenerateInsertSQL(const TkvtDataRecord *ARecord) const
{
    if (!ARecord)
        return QString();
    // Single statements carry no terminator; the list generators below add a semicolon to theirs.
    return TStatementWriter(*this).Insert(*ARecord);
}

QString TkvtDataListSQL::GenerateUpdateSQL(const TkvtDataRecord *ARecord) const
{
    if (!ARecord)
        return QString();
    // If the tracker lists no fields for this record, the statement covers all updatable columns
    // that are not null.
    return TStatementWriter(*this).Update(*ARecord, FDataList->GetModifiedFields(ARecord->RecNo()));
}

QString TkvtDataListSQL::GenerateDeleteSQL(qint32 ARecNo) const
{
    // The WHERE clause needs the key values, so a record already taken out of the table is looked
    // for among the deleted ones. A RecNo found in neither place raises here, whereas
    // GenerateDeletesSQL passes over it.
    const TkvtDataRecord *record = FDataList->FindByRecNo(ARecNo);
    if (!record)
        record = FDataList->FindDeletedByRecNo(ARecNo);
    if (!record)
        RaiseRecordNotFound(ARecNo);
    return TStatementWriter(*this).Delete(*record);
}

QStringList TkvtDataListSQL::GenerateInsertsSQL() const
{
    QStringList result;
    TStatementWriter writer(*this);
    for (const TkvtDataRecord *record : FDataList->GetInsertedRecords()) {
        const QString sql = writer.Insert(*record, u";");
        // A record with nothing to insert still yields a lone semicolon, which keeps one entry for
        // each inserted record, in the same order.
        result.append(sql.isEmpty() ? u";"_s : sql);
    }
    return result;
}

QStringList TkvtDataListSQL::GenerateUpdatesSQL() const
{
    QStringList result;
    const std::vector<TkvtDataRecord *> records = FDataList->GetModifiedRecords();
    if (records.empty())
        return result;
    TStatementWriter writer(*this);
    // Fetched once for the whole table and looked up by RecNo, rather than asking the tracker
    // again for each record.
    const QHash<qint32, QStringList> modified = FDataList->ChangeTracker().GetModifiedFieldsOfAll();
    for (const TkvtDataRecord *record : records) {
        const QString sql = writer.Update(*record, modified.value(record->RecNo()), u";");
        if (!sql.isEmpty())
            result.append(sql);
    }
    return result;
}

QStringList TkvtDataListSQL::GenerateDeletesSQL() const
{
    QStringList result;
    // Without a key no DELETE can be built, and those are skipped.
    if (FKeyFields.isEmpty() && FKeyField.isEmpty())
        return result;
    TStatementWriter writer(*this);
    for (const qint32 recNo : FDataList->GetDeletedRecNos()) {
        const TkvtDataRecord *record = FDataList->FindByRecNo(recNo);
        if (!record)
            record = FDataList->FindDeletedByRecNo(recNo);
        if (record)
            result.append(writer.Delete(*record, u";"));
    }
    return result;
}

// Each returned line has its RecNo at the same index in ARecNos, with 0 for the transaction lines.
// ANegativeIDs collects the keys below 0 of the inserted records, in statement order. Both lists
// are appended to, not cleared, so pass them empty for the indexes to match.
QStringList TkvtDataListSQL::GenerateAllSQL(QList<qint64> *ANegativeIDs, QList<qint32> *ARecNos) const
{
    if (FTableName.isEmpty())
        throw Rtl::Exception(u"TableName not specified"_s);
    if (FKeyField.isEmpty() && FKeyFields.isEmpty())
        throw Rtl::Exception(u"KeyField not specified"_s);

    QStringList result;
    // The table name and key are checked before this, so a missing setting raises even when there
    // are no changes.
    const QList<TChangeOperationInfo> operations = FDataList->GetChangeOperationsInOrder();
    if (operations.isEmpty())
        return result;

    TStatementWriter writer(*this);
    QHash<qint32, QStringList> modified;
    // The tracker's field lists matter only to updates, so they are not fetched when there are
    // none.
    if (std::any_of(operations.cbegin(), operations.cend(),
                    [](const TChangeOperationInfo &op) { return op.Operation == TOperationType::sotUpdate; }))
        modified = FDataList->ChangeTracker().GetModifiedFieldsOfAll();

    // The extra 4 are the opening line, the closing line and the blank line next to each: 3
    // operations with a transaction give at most 7 lines.
    result.reserve(operations.size() + 4);
    // Lines must be added through this helper only; appending to the result directly would shift
    // ARecNos against it.
    auto append = [&](const QString &ALine, qint32 ARecNo) {
        result.append(ALine);
        if (ARecNos)
            ARecNos->append(ARecNo);
    };
    // Oracle opens a transaction implicitly with the first data change, so a comment line stands
    // where the others have a statement.
    if (FGenerateTransaction) {
        if (FSQLDialect == TSQLDialect::sdMSSQL)
            append(u"BEGIN TRANSACTION;"_s, 0);
        else if (FSQLDialect == TSQLDialect::sdOracle)
            append(u"-- Transaction started"_s, 0);
        else
            append(u"BEGIN;"_s, 0);
        append(QString(), 0);
    }

    for (const TChangeOperationInfo &operation : operations) {
        switch (operation.Operation) {
        case TOperationType::sotInsert: {
            const TkvtDataRecord *record = FDataList->FindByRecNo(operation.RecNo);
            if (!record)
                break;
            // An insert without values is left out here, unlike in GenerateInsertsSQL, and its key
            // is not collected either.
            const QString sql = writer.Insert(*record, u";");
            if (sql.isEmpty())
                break;
            append(sql, operation.RecNo);
            if (ANegativeIDs) {
                const qint64 key = record->GetInt64(FKeyField, 0);
                if (key < 0)
                    ANegativeIDs->append(key);
            }
            break;
        }
        case TOperationType::sotUpdate: {
            const TkvtDataRecord *record = FDataList->FindByRecNo(operation.RecNo);
            if (!record)
                break;
            const QString sql = writer.Update(*record, modified.value(operation.RecNo), u";");
            if (!sql.isEmpty())
                append(sql, operation.RecNo);
            break;
        }
        case TOperationType::sotDelete: {
            // A record that is gone is skipped; a name or value that cannot be written is not.
            const TkvtDataRecord *record = FDataList->FindByRecNo(operation.RecNo);
            if (!record)
                record = FDataList->FindDeletedByRecNo(operation.RecNo);
            if (record)
                append(writer.Delete(*record, u";"), operation.RecNo);
            break;
        }
        }
    }

    // The frame depends on there being operations, not statements: if each one was skipped above,
    // the four frame lines are still returned.
    if (FGenerateTransaction) {
        append(QString(), 0);
        append(FSQLDialect == TSQLDialect::sdMSSQL ? u"COMMIT TRANSACTION;"_s : u"COMMIT;"_s, 0);
    }
    return result;
}

void TkvtDataListSQL::AddReturningField(const QString &AFieldName)
{
    // Stored trimmed and upper-cased, unlike the other field lists, which are lower-cased.
    // BuildReturningSelectSQL and ApplyReturnedValues compare in upper case accordingly.
    const QString name = Rtl::AnsiUpperCase(Rtl::Trim(AFieldName));
    if (!name.isEmpty() && !FReturningFields.contains(name))
        FReturningFields.append(name);
}

QString TkvtDataListSQL::BuildReturningSelectSQL(const QList<qint64> &ARealIDs) const
{
    // Without returning fields, IDs or a table name there is nothing to read back, and the result
    // is empty. Key Id, returning field NAME and IDs 7 and 8 on Orders give SELECT Id, NAME FROM
    // Orders WHERE Id IN (7,8). Mappings and the schema name do not enter into this text.
    const QString tableName = Rtl::Trim(FTableName);
    if (!HasReturningFields() || ARealIDs.isEmpty() || tableName.isEmpty())
        return QString();
    const QString trimmedKey = Rtl::Trim(FKeyField);
    const QString keyName = trimmedKey.isEmpty() ? u"ID"_s : trimmedKey;
    // Written bare, so every name must be a plain identifier.
    CheckPlainIdentifier(tableName);
    CheckPlainIdentifier(keyName);
    // Reading back whole rows selects every column, so the loop adds nothing. Otherwise the key
    // comes first, so each row can be told apart, and is skipped in the loop to avoid listing it
    // twice.
    QString columns = FReadBackNewRows ? u"*"_s : keyName;
    const QString upperKey = Rtl::AnsiUpperCase(keyName);
    for (const QString &field : FReturningFields) {
        if (FReadBackNewRows || field == upperKey)
            continue;
        CheckPlainIdentifier(field);
        columns += u", "_s + field;
    }
    QString ids;
    for (qsizetype i = 0; i < ARealIDs.size(); ++i) {
        if (i > 0)
            ids += u',';
        ids += QString::number(ARealIDs[i]);
    }
    return u"SELECT "_s + columns + u" FROM "_s + tableName + u" WHERE "_s + keyName + u" IN ("_s + ids + u')';
}

void TkvtDataListSQL::ApplyReturnedValues(TkvtDataRecord *ARecord, const Json::Value *AReturnedData) const
{
    if (!ARecord || !AReturnedData || !FDataList || !AReturnedData->IsObject())
        return;
    for (qsizetype i = 0; i < AReturnedData->Count(); ++i) {
        const QString &name = AReturnedData->NameAt(i);
        const int index = FDataList->GetFieldIndex(Rtl::AnsiLowerCase(name));
        if (index < 0)
            continue;
        // When whole rows are read back, only the returning fields may overwrite a value the
        // record already has; other members just fill cells that are null. With NAME as returning
        // field, a returned NAME replaces the old one, a filled NOTE stays, and an empty CREATED
        // is filled.
        if (FReadBackNewRows && !FReturningFields.contains(Rtl::AnsiUpperCase(name)) && !ARecord->GetFieldByIndex(index).IsNull())
            continue;
        try {
            ARecord->SetFieldSilent(name, JsonValueToFieldValue(&AReturnedData->At(i)));
        } catch (const std::exception &) {
            // One member that cannot be taken does not stop the others.
        }
    }
}

void TkvtDataListSQL::AddBlobField(const QString &AFieldName)
{
    if (Rtl::Trim(AFieldName).isEmpty())
        return;
    // Excluding the field keeps its content out of the ordinary INSERT and UPDATE text; it travels
    // through CollectBlobUpdateTasks instead.
    ExcludeField(AFieldName);
    const QString name = Rtl::AnsiLowerCase(AFieldName);
    if (!FBlobFields.contains(name))
        FBlobFields.append(name);
}

bool TkvtDataListSQL::IsBlobField(const QString &AFieldName) const
{
    return FBlobFields.contains(Rtl::AnsiLowerCase(AFieldName));
}

std::vector<TBlobUpdateTask> TkvtDataListSQL::CollectBlobUpdateTasks() const
{
    std::vector<TBlobUpdateTask> result;
    if (FBlobFields.isEmpty())
        return result;
    // Made only when the first task is due, so the table name is not resolved or checked while
    // there is nothing to send.
    std::optional<TStatementWriter> writer;
    const auto collect = [&](const TkvtDataRecord *ARecord, const QStringList &AModifiedFields) {
        for (const QString &field : FBlobFields) {
            if (!ARecord->HasField(field))
                continue;
            // An empty list lets every blob field through, which is how inserted records are
            // passed. A modified record contributes only the blob fields it changed.
            if (!AModifiedFields.isEmpty() &&
                std::none_of(AModifiedFields.cbegin(), AModifiedFields.cend(),
                             [&](const QString &name) { return Rtl::AnsiSameText(name, field); }))
                continue;
            const TFieldValue value = ARecord->GetField(field);
            if (value.IsNull())
                continue;
            // Only a positive key can address a row. A new record still holding a negative key, or
            // none, is passed over, so real keys must be in the records before the tasks are
            // collected.
            const qint64 key = ARecord->GetInt64(FKeyField, 0);
            if (key <= 0)
                continue;
            if (!writer)
                writer.emplace(*this);
            TBlobUpdateTask task;
            // The first placeholder takes Base64Value and the second KeyValue, so parameters must
            // be bound in that order. An example is UPDATE "doc" SET "body" = ? WHERE "id" = ?.
            task.SQL = u"UPDATE "_s + writer->Table() + u" SET "_s + QuoteIdentifier(GetColumnName(field)) +
                       u" = ? WHERE "_s + QuoteIdentifier(GetColumnName(FKeyField)) + u" = ?"_s;
            // The field's text is handed on as it stands; no encoding is done here.
            task.Base64Value = value.AsString();
            task.KeyValue = key;
            task.FieldName = field;
            result.push_back(std::move(task));
        }
    };
    for (const TkvtDataRecord *record : FDataList->GetInsertedRecords())
        collect(record, QStringList());
    const std::vector<TkvtDataRecord *> modifiedRecords = FDataList->GetModifiedRecords();
    if (!modifiedRecords.empty()) {
        const QHash<qint32, QStringList> modified = FDataList->ChangeTracker().GetModifiedFieldsOfAll();
        for (const TkvtDataRecord *record : modifiedRecords)
            collect(record, modified.value(record->RecNo()));
    }
    return result;
}

bool TkvtDataListSQL::HasChanges() const { return FDataList->HasChanges(); }

std::vector<TkvtDataRecord *> TkvtDataListSQL::GetInsertedRecords() const { return FDataList->GetInsertedRecords(); }

std::vector<TkvtDataRecord *> TkvtDataListSQL::GetModifiedRecords() const { return FDataList->GetModifiedRecords(); }

QList<qint32> TkvtDataListSQL::GetDeletedRecNos() const { return FDataList->GetDeletedRecNos(); }

// The generators above read the table's pending changes, so take the SQL and the blob tasks before
// calling this.
void TkvtDataListSQL::AcceptChanges() { FDataList->AcceptAllChanges(); }

TkvtDataListSQL *GetDataListSQL(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListSQL>().Get(ADataList); }
