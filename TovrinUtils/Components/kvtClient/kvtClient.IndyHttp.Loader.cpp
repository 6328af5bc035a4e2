/*
 * Fills a data list from a server in two independent ways: with one page of query rows, and with
 * column types, required flags and default values read from the database's own catalogue. For the
 * second, one query covers several tables, and its rows are matched back to the lists by
 * upper-case table name. Each matched row settles the field's type first and then its default,
 * because the default's SQL text is converted according to that type. Failed page queries raise an
 * exception, while a failed catalogue query leaves the lists as they were.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <map>
#include <optional>

// The table loader: a page of rows, and field definitions from the Firebird system tables.

namespace kvtClient::IndyHttp {

namespace {

// RDB$FIELD_TYPE codes.
constexpr int kFbSmallint = 7;
constexpr int kFbInteger = 8;
constexpr int kFbFloat = 10;
constexpr int kFbDate = 12;
constexpr int kFbTime = 13;
constexpr int kFbBigint = 16;
constexpr int kFbBoolean = 23;
constexpr int kFbDouble = 27;
constexpr int kFbTimestamp = 35;
constexpr int kFbVarchar = 37;

// Compared with upper-cased text but cut from the text itself by length, so the case of a literal
// behind it survives.
const QString kDefaultPrefix = QStringLiteral("DEFAULT ");

// Defaults the server fills in itself: a generator, a new UUID, the session's user or role. A
// literal default of that text would be wrong in every new row.
bool IsServerGenerated(const QString &AUpper)
{
    // These names must equal the whole text. A quoted 'USER' still has its quotes when it gets
    // here, so it does not match and stays an ordinary text default.
    static const QStringList contextVariables{QStringLiteral("USER"), QStringLiteral("CURRENT_USER"),
                                              QStringLiteral("CURRENT_ROLE"), QStringLiteral("CURRENT_CONNECTION"),
                                              QStringLiteral("CURRENT_TRANSACTION")};
    return AUpper == u"GEN_UUID()" || AUpper.contains(u"GEN_ID(") || AUpper.contains(u"NEXT VALUE FOR")
        || contextVariables.contains(AUpper);
}

// A character-set introducer before a literal (_UTF8 'x') is dropped; ACharset gets its name.
QString WithoutIntroducer(const QString &AText, QString &ACharset)
{
    // The lookahead demands a literal but does not consume it: _UTF8 X'41' sets ACharset to UTF8
    // and leaves X'41'. Without an introducer ACharset keeps the caller's value.
    static const QRegularExpression introducer(QStringLiteral("^_([A-Za-z0-9_$]+)\\s*(?=[Xx]?')"));
    const QRegularExpressionMatch match = introducer.match(AText);
    if (!match.hasMatch())
        return AText;
    ACharset = match.captured(1).toUpper();
    return AText.mid(match.capturedLength());
}

// Firebird keeps an introduced literal in its sources as hexadecimal bytes: _UTF8 'Привет' comes
// back as _UTF8 X'D09F...'. The bytes are read in the named character set (the connection's
// UTF8 without one); nullopt when they cannot be read.
std::optional<QString> HexLiteralText(const QString &AHexDigits, const QString &ACharset)
{
    // Checked beforehand because fromHex skips characters that are not hexadecimal instead of
    // failing. An odd number of digits is refused too; no digits at all pass and give an empty
    // text.
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2})*$"));
    if (!hex.match(AHexDigits).hasMatch())
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(AHexDigits.toLatin1());
    if (ACharset == u"ISO8859_1")
        return QString::fromLatin1(bytes);
    // ASCII is a subset of UTF-8, and NONE names no encoding, so both go through the UTF-8 decoder
    // below. Any other set would come out as wrong characters, hence no result.
    if (!ACharset.isEmpty() && ACharset != u"UTF8" && ACharset != u"UNICODE_FSS" && ACharset != u"ASCII"
        && ACharset != u"NONE")
        return std::nullopt;
    // The decoder puts replacement characters in place of invalid bytes, so only hasError tells a
    // damaged text from a good one.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The text between the opening quote and its closing one, a doubled quote standing for one;
// what follows the closing quote is dropped.
QString Unquoted(const QString &AText)
{
    // AText must begin with the opening quote, which the loop skips unseen. 'it''s' gives it's:
    // the first inner quote has a second behind it, so one is kept and both are passed. Without a
    // closing quote the text runs to the end.
    QString result;
    for (qsizetype i = 1; i < AText.size(); ++i) {
        if (AText[i] != u'\'') {
            result += AText[i];
            continue;
        }
        if (i + 1 < AText.size() && AText[i + 1] == u'\'') {
            result += u'\'';
            ++i;
            continue;
        }
        break;
    }
    return result;
}

// SQL writes 1.5 with a point whatever the user's locale, so numbers are parsed with fixed
// settings, built once on first use.
const Rtl::TFormatSettings &PointSettings()
{
    static const Rtl::TFormatSettings settings = [] {
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Invariant();
        s.DecimalSeparator = u'.';
        s.ThousandSeparator = QChar();
        return s;
    }();
    return settings;
}

// Converts AText to the field's type, which must therefore be set before the call. Text that does
// not convert returns early and leaves both the static and the dynamic default untouched: "abc"
// for an integer field changes nothing.
void SetStaticDefault(TkvtFieldDef &ADef, const QString &AText)
{
    switch (ADef.FieldType()) {
    case TThSafeFieldType::tftInteger: {
        qint64 value = 0;
        if (!Rtl::TryStrToInt64(AText, value))
            return;
        ADef.WithDefault(value);
        break;
    }
    case TThSafeFieldType::tftFloat: {
        double value = 0.0;
        if (!Rtl::TryStrToFloat(AText, value, PointSettings()))
            return;
        ADef.WithDefault(value);
        break;
    }
    case TThSafeFieldType::tftBoolean: {
        const QString upper = AText.toUpper();
        if (upper == u"TRUE" || upper == u"1" || upper == u"T")
            ADef.WithDefault(true);
        else if (upper == u"FALSE" || upper == u"0" || upper == u"F")
            ADef.WithDefault(false);
        else
            return;
        break;
    }
    // A literal date or time is not taken over; date fields get a default only through the
    // CURRENT_ keywords and NOW, handled in ApplyDefaultSource.
    case TThSafeFieldType::tftDateTime:
        return;
    default:
        ADef.WithDefault(AText);
        break;
    }
    // The new default replaces the earlier one, a dynamic one too.
    ADef.SetDynamicDefault(TDynamicDefault::ddNone);
}

// An absent member, a JSON null, a number sent as text and one that does not fit 64 bits all yield
// ADefault.
int IntMember(const Json::Value &ARow, QAnyStringView AName, int ADefault)
{
    const Json::Value *value = ARow.Find(AName);
    std::int64_t result = 0;
    if (!value || !value->IsNumber() || !value->TryGetInt64(result))
        return ADefault;
    return static_cast<int>(result);
}

QString TextMember(const Json::Value &ARow, QAnyStringView AName)
{
    const Json::Value *value = ARow.Find(AName);
    return value && value->IsString() ? value->AsString() : QString();
}

} // namespace

// Firebird stores NUMERIC and DECIMAL as scaled integers with a negative scale: 12.34 in a
// NUMERIC(9,2) is the integer 1234 with scale -2. Such columns become floats, and only those with
// scale 0 or above stay integers. Codes not listed here, blobs among them, become strings.
TThSafeFieldType FieldTypeOfColumn(int AFieldType, int AFieldScale)
{
    switch (AFieldType) {
    case kFbSmallint:
    case kFbInteger:
    case kFbBigint:
        return AFieldScale >= 0 ? TThSafeFieldType::tftInteger : TThSafeFieldType::tftFloat;
    case kFbFloat:
    case kFbDouble:
        return TThSafeFieldType::tftFloat;
    case kFbDate:
    case kFbTime:
    case kFbTimestamp:
        return TThSafeFieldType::tftDateTime;
    case kFbBoolean:
        return TThSafeFieldType::tftBoolean;
    default:
        return TThSafeFieldType::tftString;
    }
}

// Traced for DEFAULT _UTF8 X'D09F': the prefix goes, the introducer sets the charset to UTF8, and
// the bytes D0 9F decode to the single letter П. The order of the steps matters: keywords are
// compared while quotes are still in place, so 'CURRENT_DATE' in quotes remains text. The quoted
// 'NOW' is the one exception.
void ApplyDefaultSource(TkvtFieldDef &ADef, const QString &ASource)
{
    QString text = ASource.trimmed();
    if (text.toUpper().startsWith(kDefaultPrefix))
        text = text.mid(kDefaultPrefix.size()).trimmed();
    QString charset;
    text = WithoutIntroducer(text, charset);
    static const QRegularExpression hexLiteral(QStringLiteral("^[Xx]'([^']*)'"));
    if (const QRegularExpressionMatch hex = hexLiteral.match(text); hex.hasMatch()) {
        if (const std::optional<QString> literal = HexLiteralText(hex.captured(1), charset))
            SetStaticDefault(ADef, *literal);
        // Returns even when the bytes could not be read; otherwise the raw X'...' would go on as a
        // text default.
        return;
    }
    const QString upper = text.toUpper();
    if (upper == u"CURRENT_TIMESTAMP" || upper == u"'NOW'" || upper == u"NOW") {
        ADef.SetDynamicDefault(TDynamicDefault::ddCurrentTimestamp);
        return;
    }
    if (upper == u"CURRENT_DATE") {
        ADef.SetDynamicDefault(TDynamicDefault::ddCurrentDate);
        return;
    }
    if (upper == u"CURRENT_TIME") {
        ADef.SetDynamicDefault(TDynamicDefault::ddCurrentTime);
        return;
    }
    // DEFAULT NULL declares that there is none; the text "NULL" would be saved in new rows.
    if (upper == u"NULL" || IsServerGenerated(upper))
        return;
    // Unquoted text such as 0 or TRUE passes as it is. A quoted number works as well: '5' loses
    // its quotes and becomes 5 in an integer field.
    if (text.startsWith(u'\''))
        text = Unquoted(text);
    SetStaticDefault(ADef, text);
}

} // namespace kvtClient::IndyHttp

using namespace kvtClient::IndyHttp;

namespace {

// A column's own default and null flag come before those of its domain, through COALESCE. TRIM
// removes the blank padding of the system tables' names. The aliases are the member names
// ApplyColumn reads, and the list after IN is left open for the parameter markers.
const QString kFieldDefaultsSelect = QStringLiteral(
    "SELECT   TRIM(rf.RDB$RELATION_NAME) AS TABLE_NAME,   TRIM(rf.RDB$FIELD_NAME) AS FIELD_NAME,   "
    "COALESCE(rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE) AS DEFAULT_SOURCE,   f.RDB$FIELD_TYPE AS FIELD_TYPE,   "
    "COALESCE(f.RDB$FIELD_SUB_TYPE, 0) AS FIELD_SUB_TYPE,   COALESCE(f.RDB$FIELD_SCALE, 0) AS FIELD_SCALE,   "
    "COALESCE(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) AS NULL_FLAG,   f.RDB$FIELD_LENGTH AS FIELD_LENGTH "
    "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON rf.RDB$FIELD_SOURCE = f.RDB$FIELD_NAME "
    "WHERE rf.RDB$RELATION_NAME IN (");
// Closes the IN list. Sorting by position makes ApplyColumn add missing fields in the table's
// column order.
const QString kFieldDefaultsOrder = QStringLiteral(") ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION");

void RequireClient(const TIndySQLClient *AClient)
{
    if (!AClient)
        throw Rtl::EArgumentNilException(QStringLiteral("AClient cannot be nil"));
}

void RequireDataList(const TkvtDataList *ADataList)
{
    if (!ADataList)
        throw Rtl::EArgumentNilException(QStringLiteral("ADataList cannot be nil"));
}

// Merges one catalogue row into the list's definitions, adding the field when it is not there yet.
// The required flag is overwritten each time, whereas an empty default source leaves an existing
// default alone.
void ApplyColumn(TkvtDataList &ATable, const QString &AFieldName, const Json::Value &ARow)
{
    const int fieldType = IntMember(ARow, "FIELD_TYPE", kFbVarchar);
    const int fieldScale = IntMember(ARow, "FIELD_SCALE", 0);
    const int nullFlag = IntMember(ARow, "NULL_FLAG", 0);
    TkvtFieldDef *def = ATable.FieldDefs().FindField(AFieldName);
    if (!def)
        def = &ATable.FieldDefs().Add(AFieldName);
    // A type other than string counts as already decided and is kept. This must precede
    // ApplyDefaultSource, or the default would be converted for the old type.
    if (def->FieldType() == TThSafeFieldType::tftString)
        def->SetFieldType(FieldTypeOfColumn(fieldType, fieldScale));
    def->SetRequired(nullFlag != 0);
    const QString source = TextMember(ARow, "DEFAULT_SOURCE").trimmed();
    if (!source.isEmpty())
        ApplyDefaultSource(*def, source);
}

} // namespace

void TkvtDataListLoader::LoadPagedFromServer(TkvtDataList *ADataList, TIndySQLClient *AClient, const QString &ASQL,
                                             int APage, int APageSize, int &ATotalRows, int &ATotalPages)
{
    LoadPagedFromServer(ADataList, AClient, ASQL, TSQLParams(), APage, APageSize, ATotalRows, ATotalPages);
}

void TkvtDataListLoader::LoadPagedFromServer(TkvtDataList *ADataList, TIndySQLClient *AClient, const QString &ASQL,
                                             const TSQLParams &AParams, int APage, int APageSize, int &ATotalRows,
                                             int &ATotalPages)
{
    RequireDataList(ADataList);
    RequireClient(AClient);
    // Reset before the query, so that a caller who catches the server error does not see the
    // totals of an earlier page.
    ATotalRows = 0;
    ATotalPages = 0;
    TPagedQueryResult result = AClient->ExecutePagedSQL(ASQL, APage, APageSize, AParams);
    if (!result.Success)
        throw Rtl::Exception(QStringLiteral("Server error: ") + result.ErrorMessage);
    ATotalRows = result.TotalRows;
    ATotalPages = result.TotalPages;
    // A successful result without an array still sets the totals but leaves the list's rows as
    // they are.
    if (result.Data && result.Data->IsArray())
        ADataList->LoadFromJSONArray(&*result.Data);
}

void TkvtDataListLoader::LoadFieldDefaultsFromServer(TkvtDataList *ADataList, TIndySQLClient *AClient,
                                                     const QString &ATableName)
{
    RequireDataList(ADataList);
    // A name the list already has wins over ATableName, and the query then asks for that table.
    if (ADataList->TableName().isEmpty())
        ADataList->SetTableName(ATableName);
    LoadFieldDefaultsForTables(AClient, {ADataList});
}

void TkvtDataListLoader::LoadFieldDefaultsForTables(TIndySQLClient *AClient, const std::vector<TkvtDataList *> &ATables)
{
    RequireClient(AClient);
    std::map<QString, TkvtDataList *> tables;
    for (TkvtDataList *table : ATables) {
        if (!table)
            continue;
        // Firebird stores unquoted identifiers in upper case, so "orders" has to be asked for as
        // ORDERS. Of two lists with the same key the later one takes the place and alone receives
        // the definitions.
        const QString key = table->TableName().trimmed().toUpper();
        if (!key.isEmpty())
            tables[key] = table;
    }
    // Without names the statement would contain IN (), which is not valid SQL.
    if (tables.empty())
        return;
    // The names travel as parameters, one marker each.
    TSQLParams names;
    QStringList markers;
    // One pass fills both lists, which keeps the number of markers equal to the number of
    // parameters: two tables give "?, ?".
    for (const auto &[key, table] : tables) {
        names.emplace_back(key);
        markers << QStringLiteral("?");
    }
    const TSQLClientResult result =
        AClient->ExecuteSQL(kFieldDefaultsSelect + markers.join(QStringLiteral(", ")) + kFieldDefaultsOrder, names);
    // Unlike the paged load this does not raise: the definitions stay as they were and the caller
    // is not told.
    if (!result.Success || !result.Data || !result.Data->IsArray())
        return;
    const Json::Value &rows = *result.Data;
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        const Json::Value &row = rows[i];
        if (!row.IsObject())
            continue;
        // Brought to the same form as the map's keys, since the lookup below compares exactly.
        const QString key = TextMember(row, "TABLE_NAME").trimmed().toUpper();
        const QString fieldName = TextMember(row, "FIELD_NAME").trimmed();
        if (key.isEmpty() || fieldName.isEmpty())
            continue;
        const auto table = tables.find(key);
        if (table != tables.end())
            ApplyColumn(*table->second, fieldName, row);
    }
}
