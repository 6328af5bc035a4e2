/*
 * Turns a batch text into inserts, updates and deletes that run in one transaction. ParseBatchText
 * checks the form of the lines and their table names without the database and stops at the first
 * bad line. RunBatchSave hands the parsed lines to a TBatchRun, which checks the fields against
 * the real columns and executes the lines in their order. The lines share a map from temporary ids
 * to the ids the database gave, so a row must be inserted before the lines that refer to it. The
 * answer holds the line counts and those id pairs.
 */
#include "Platform/DataServer/DataServer.BatchSave.h"

#include "Platform/DataServer/DataServer.Database_p.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace DataServer {

namespace {

// The tables a batch may write. A table name becomes part of the SQL text and cannot be a bound
// parameter, so ParseBatchText admits only names from this list. They stand in upper case because
// the parser raises the name before it compares.
constexpr QStringView kBatchTables[] = {
    u"HB_ADDWORKS_FOLDERS", u"HB_ADDWORKS", u"HB_ADDWORKS_PRICE",
    u"HB_PRODUCTION_FOLDERS", u"HB_PRODUCTION", u"HB_PRODUCTION_FORM", u"HB_PRODUCTION_COMP",
    u"HB_PRODUCTION_COMP_MAT", u"HB_PRODUCTION_COMP_PREPR", u"HB_PRODUCTION_COMP_POSTP", u"HB_PRODUCTION_COMP_SUBCO",
    u"WO_ORDERS", u"WO_PRODUCTION", u"WO_PRODUCTION_FORM", u"WO_PRODUCTION_COMP", u"WO_PRODUCTION_COMP_MAT",
    u"WO_PRODUCTION_COMP_PREPR", u"WO_PRODUCTION_COMP_POSTP", u"WO_PRODUCTION_COMP_SUBCO", u"WO_MESSAGES",
    u"WO_PAYMENTS",
};

// The orders whose search rows wait for the end of the batch (",id,id,"), kept by
// PRC_ORDER_SEARCH_TOUCH.
constexpr QStringView kSearchPendingContext = u"VELMORA_SEARCH_PENDING";

// Characters that would end a field, a part or a line of the batch travel as codes; "#" has a code
// too, since it opens each of them.
struct TEscape {
    QStringView Code;
    QStringView Text;
};

// Longer codes first, so "#CRLF#" is not read as "#CR#".
constexpr TEscape kEscapes[] = {
    {u"#CRLF#", u"\r\n"}, {u"#HS#", u"#"}, {u"#SC#", u";"}, {u"#PP#", u"|"}, {u"#LF#", u"\n"}, {u"#CR#", u"\r"},
};

// [A-Za-z_][A-Za-z0-9_$]*, at most 63 characters; checked by hand, as every field name of a
// batch passes here.
bool IsIdentifier(QStringView text)
{
    if (text.isEmpty() || text.size() > 63)
        return false;
    // ASCII letters only, where QChar::isLetter would let in other alphabets: the names go into
    // the SQL text without quotes.
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    if (!letter(text[0].unicode()))
        return false;
    return std::all_of(text.begin() + 1, text.end(), [&](QChar c) {
        const char16_t u = c.unicode();
        return letter(u) || (u >= u'0' && u <= u'9') || u == u'$';
    });
}

// Blanks around the number are ignored; empty text, "12a" and a number beyond 64 bits give none.
std::optional<qint64> ParseId(QStringView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Column kinds by RDB$FIELD_TYPE, as values are bound to them.
enum class TColumnKind { Integer, Exact, Float, Boolean, Date, Time, Timestamp, Text };

struct TColumn {
    TColumnKind Kind = TColumnKind::Text;
};

// Firebird stores NUMERIC and DECIMAL in integer types with a negative scale: NUMERIC(9,2) is type
// 8 with scale -2 and so becomes Exact, while a plain INTEGER has scale 0. Types without a case
// here are bound as text.
TColumnKind KindOf(qint64 type, qint64 scale)
{
    switch (type) {
    case 7:
    case 8:
    case 16: return scale < 0 ? TColumnKind::Exact : TColumnKind::Integer;
    case 10:
    case 27: return TColumnKind::Float;
    case 23: return TColumnKind::Boolean;
    case 12: return TColumnKind::Date;
    case 13: return TColumnKind::Time;
    case 35: return TColumnKind::Timestamp;
    default: return TColumnKind::Text;
    }
}

// Being noreturn, it may end a case in Bind without a break or a return. The number is the line's
// place in the batch text, blank lines included.
[[noreturn]] void Refuse(const TBatchLine &line, const QString &message)
{
    throw EStatementError(QStringLiteral("line %1: %2").arg(line.Number).arg(message));
}

// A number as the batch writes it: "." or one decimal comma, "E" exponents.
std::optional<double> ParseNumber(QString text)
{
    text = text.trimmed();
    if (!text.contains(u'.'))
        text.replace(u',', u'.');
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The value as the column takes it; refuses what the column cannot hold.
Json::Value Bind(const TBatchLine &line, const QString &name, const TColumn &column, const TBatchValue &value)
{
    using TKind = TBatchValue::TKind;
    const QString shown = value.Text.left(40);
    switch (value.Kind) {
    // Null is passed on for each kind of column; whether the column allows it is left to the
    // database.
    case TKind::Null: return {};
    case TKind::Bool:
        if (column.Kind == TColumnKind::Boolean || column.Kind == TColumnKind::Text)
            return value.Bool;
        if (column.Kind == TColumnKind::Integer)
            return value.Bool ? 1 : 0;
        Refuse(line, QStringLiteral("column %1 does not take a Boolean").arg(name));
    case TKind::DateTime:
        // The text has the form "2024-05-01 08:30:00", with the time optional: the first 10
        // characters are the date, and from position 11 comes the time. A date alone has 10
        // characters and gives a Time column midnight.
        switch (column.Kind) {
        case TColumnKind::Date: return value.Text.left(10);
        case TColumnKind::Time: return value.Text.size() > 11 ? value.Text.mid(11) : QStringLiteral("00:00:00");
        case TColumnKind::Timestamp:
        case TColumnKind::Text: return value.Text;
        default: Refuse(line, QStringLiteral("column %1 does not take a date").arg(name));
        }
    case TKind::Text: break;
    }
    switch (column.Kind) {
    case TColumnKind::Integer: {
        // Empty text means null in a number column, whereas a text column gets the empty string.
        if (value.Text.trimmed().isEmpty())
            return {};
        bool ok = false;
        // Tried as an integer first, so that large ids keep all their digits; a double holds whole
        // numbers exactly only up to 2^53, about 9.007e15.
        const qint64 integer = value.Text.trimmed().toLongLong(&ok);
        if (ok)
            return integer;
        const std::optional<double> number = ParseNumber(value.Text);
        // Takes whole numbers written in another way: "3,0" gives 3 and "1E3" gives 1000, but
        // "3,5" is refused. The limit stays below 2^53, where the double is still exact.
        if (number && *number == std::floor(*number) && std::fabs(*number) < 9.0e15)
            return static_cast<qint64>(*number);
        Refuse(line, QStringLiteral("column %1 takes an integer, not \"%2\"").arg(name, shown));
    }
    case TColumnKind::Exact:
    case TColumnKind::Float: {
        if (value.Text.trimmed().isEmpty())
            return {};
        const std::optional<double> number = ParseNumber(value.Text);
        if (!number)
            Refuse(line, QStringLiteral("column %1 takes a number, not \"%2\"").arg(name, shown));
        // Exact columns take the digits as written, so no binary rounding creeps in.
        if (column.Kind == TColumnKind::Exact) {
            // ParseNumber has only checked the text; what is bound is the text itself, so "12,50"
            // goes in as "12.50".
            QString text = value.Text.trimmed();
            if (!text.contains(u'.'))
                text.replace(u',', u'.');
            return text;
        }
        return *number;
    }
    case TColumnKind::Boolean: {
        // Empty text is refused here, unlike in number columns, where it means null.
        const QString text = value.Text.trimmed().toLower();
        if (text == u"1" || text == u"true")
            return true;
        if (text == u"0" || text == u"false")
            return false;
        Refuse(line, QStringLiteral("column %1 takes a Boolean, not \"%2\"").arg(name, shown));
    }
    default: return value.Text;
    }
}

// The run of one batch: column lists of the tables met, prepared statements, the id map.
class TBatchRun {
public:
    explicit TBatchRun(Detail::TTransactionScope &scope) : FScope(scope) {}

    // Runs the lines one after another and builds the answer. Two inserts and one update, with -1
    // stored as 501 and -2 as 502, give "OK|2|1|0|-1=501;-2=502". The counts are of lines, so an
    // update or delete skipped for want of a real id is counted too.
    QString Run(const TBatchText &batch)
    {
        int inserts = 0;
        int updates = 0;
        int deletes = 0;
        // Must come before the first line, as the triggers go by the variable it sets.
        DeferSearchRows();
        for (const TBatchLine &line : batch.Lines) {
            try {
                switch (line.Kind) {
                case TBatchLine::TKind::Insert: Insert(line); ++inserts; break;
                case TBatchLine::TKind::Update: Update(line); ++updates; break;
                case TBatchLine::TKind::Delete: Delete(line); ++deletes; break;
                }
            } catch (const Fb::EFirebirdError &e) {
                // A conflict with another writer is the caller's to run again.
                if (e.UpdateConflict())
                    throw;
                Refuse(line, e.Message());
            }
        }
        // After the last line, when the items are final, but still in the batch's transaction, so
        // the search rows are committed or rolled back with the rows they describe.
        WriteSearchRows();
        QStringList pairs;
        for (const auto &[oldId, newId] : FOrder)
            pairs << QStringLiteral("%1=%2").arg(oldId).arg(newId);
        return QStringLiteral("OK|%1|%2|%3|%4").arg(inserts).arg(updates).arg(deletes).arg(pairs.join(u';'));
    }

private:
    // The journal's search row of an order is made of all its items: the triggers only note the
    // orders the batch changes, and each is written once at the end.
    void DeferSearchRows()
    {
        // A USER_TRANSACTION variable is seen by this transaction alone and ends with it. The lone
        // comma is the empty form of the list ",id,id,". RDB$DATABASE has exactly one row, so the
        // function is called once.
        FScope.Execute(QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', '%1', ',') FROM RDB$DATABASE")
                           .arg(kSearchPendingContext), nullptr);
    }

    void WriteSearchRows()
    {
        try {
            const Json::Value rows =
                FScope.Execute(QStringLiteral("SELECT RDB$GET_CONTEXT('USER_TRANSACTION', '%1') FROM RDB$DATABASE")
                                   .arg(kSearchPendingContext), nullptr)
                    .Rows;
            // The list has been read, so the variable is cleared before the refresh calls; they
            // would otherwise run with the deferral still switched on.
            FScope.Execute(QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', '%1', NULL) FROM RDB$DATABASE")
                               .arg(kSearchPendingContext), nullptr);
            // A null or missing value counts as an empty list.
            const QString pending = rows.Count() == 1 && rows[0][0].IsString() ? rows[0][0].AsString() : QString();
            // ",12,15," splits into 12 and 15; the empty parts at both ends are skipped.
            for (const QStringView id : QStringView(pending).split(u',', Qt::SkipEmptyParts)) {
                const std::optional<qint64> orderId = ParseId(id);
                if (!orderId)
                    continue;
                Json::Value params = Json::Value::Array();
                params.Add(*orderId);
                Prepared(QStringLiteral("EXECUTE PROCEDURE PRC_ORDER_SEARCH_REFRESH(?)")).Run(&params, {});
            }
        } catch (const Fb::EFirebirdError &e) {
            if (e.UpdateConflict())
                throw;
            throw EStatementError(QStringLiteral("the orders' search rows: %1").arg(e.Message()));
        }
    }

    // Reads a table's columns once per batch. The reference stays valid when other tables are
    // added, because std::map does not move its elements; Insert relies on this, holding it while
    // BindFields asks again.
    const std::map<QString, TColumn> &ColumnsOf(const TBatchLine &line)
    {
        const auto found = FColumns.find(line.Table);
        if (found != FColumns.end())
            return found->second;
        // System names are padded with blanks, hence the TRIM. Computed columns are left out, so a
        // field that names one is refused like an unknown column.
        Fb::TStatement statement(FScope.Attachment(), FScope.Transaction(), QStringLiteral(
            "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, COALESCE(f.RDB$FIELD_SCALE, 0) "
            "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
            "WHERE rf.RDB$RELATION_NAME = ? AND f.RDB$COMPUTED_BLR IS NULL"));
        Json::Value params = Json::Value::Array();
        params.Add(line.Table);
        const Json::Value rows = statement.Run(&params, {}).Rows;
        std::map<QString, TColumn> columns;
        for (qsizetype i = 0; i < rows.Count(); ++i)
            columns[rows[i][0].AsString()] = {KindOf(rows[i][1].AsInt64(), rows[i][2].AsInt64())};
        // The query gives no rows for an unknown table. The list of batch tables is fixed, so a
        // database that lacks one of them is noticed here.
        if (columns.empty())
            Refuse(line, QStringLiteral("table %1 does not exist").arg(line.Table));
        return FColumns.emplace(line.Table, std::move(columns)).first->second;
    }

    // The values of a line's fields, each checked against the table's columns.
    QStringList BindFields(const TBatchLine &line, Json::Value &params)
    {
        // Adds one parameter for each name returned, in the same order. Callers build their SQL
        // from the names and must put their own parameters at the matching places: Insert before
        // these, Update after them.
        const std::map<QString, TColumn> &columns = ColumnsOf(line);
        QStringList names;
        std::set<QString> seen;
        for (const auto &[name, value] : line.Fields) {
            // The row is named by the line's own id part, so a field may not set it.
            if (name == u"ID" || name == u"RID")
                Refuse(line, QStringLiteral("column %1 cannot be written").arg(name));
            const auto column = columns.find(name);
            if (column == columns.end())
                Refuse(line, QStringLiteral("table %1 has no column %2").arg(line.Table, name));
            // Catches "A=1;A=2" before the statement is built.
            if (!seen.insert(name).second)
                Refuse(line, QStringLiteral("column %1 is written twice").arg(name));
            names << name;
            params.Add(Bind(line, name, column->second, value));
        }
        return names;
    }

    // Lines with the same table and the same fields in the same order give the same SQL text and
    // share one prepared statement, which saves preparing it for each row. The statements sit
    // behind pointers, so a returned reference stays good while others are added.
    Fb::TStatement &Prepared(const QString &sql)
    {
        auto &statement = FStatements[sql];
        if (!statement)
            statement = std::make_unique<Fb::TStatement>(FScope.Attachment(), FScope.Transaction(), sql);
        return *statement;
    }

    // A temporary id that an earlier insert of this batch replaced; the id itself otherwise.
    qint64 Resolved(qint64 id) const
    {
        // After an insert stored -1 as 501, this turns -1 into 501. An id the map does not know
        // comes back unchanged, and so may still be negative.
        const auto found = FMap.find(id);
        return found == FMap.end() ? id : found->second;
    }

    void Insert(const TBatchLine &line)
    {
        const std::map<QString, TColumn> &columns = ColumnsOf(line);
        // Tables without this column are written without the line's parent id.
        const bool hasParent = columns.contains(QStringLiteral("PARENT_ID"));
        Json::Value params = Json::Value::Array();
        // A negative id goes in as it is: the table's trigger gives the row its sequence id and logs
        // the temporary one for the clients that poll.
        params.Add(line.Id < 0 ? Json::Value(line.Id) : Json::Value());
        // An id of 0 or more was bound as null above, so an insert cannot choose its lasting id.
        // From here on names and params must grow in step.
        QStringList names{QStringLiteral("ID")};
        if (hasParent) {
            names << QStringLiteral("PARENT_ID");
            // A negative parent is one inserted earlier in this batch under a temporary id; 0 and
            // positive ids go in as written.
            params.Add(line.ParentId < 0 ? Resolved(line.ParentId) : line.ParentId);
        }
        for (const QString &name : BindFields(line, params)) {
            // BindFields lets this field pass when the table has the column. Here it would be a
            // second value for a column already filled from the line.
            if (name == u"PARENT_ID")
                Refuse(line, QStringLiteral("column PARENT_ID is given by the line"));
            names << name;
        }
        Fb::TStatement &statement = Prepared(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING ID")
                                                 .arg(line.Table, names.join(u','),
                                                      QStringList(names.size(), QStringLiteral("?")).join(u',')));
        const Json::Value rows = statement.Run(&params, {}).Rows;
        // RETURNING gives the id as it stands after the table's triggers, which is the one later
        // lines need.
        const qint64 newId = rows[0][0].AsInt64();
        // Id 0 asks for no pair. emplace does not overwrite: if a temporary id is inserted twice,
        // later lines go on meaning the first row, and the answer lists only that pair. One map
        // serves all tables, so a temporary id should stand for one row in the whole batch.
        if (line.Id != 0 && line.Id != newId && FMap.emplace(line.Id, newId).second)
            FOrder.emplace_back(line.Id, newId);
    }

    void Update(const TBatchLine &line)
    {
        const qint64 id = Resolved(line.Id);
        // An id still negative after Resolved belongs to no row inserted so far, so the line
        // changes nothing and raises no error. The same goes for a line without fields, which
        // would give an UPDATE with an empty SET.
        if (id <= 0 || line.Fields.isEmpty())
            return;
        Json::Value params = Json::Value::Array();
        QStringList assignments;
        for (const QString &name : BindFields(line, params))
            assignments << name + QStringLiteral(" = ?");
        // An item edited at the front desk was changed now, as its task list shows. A locked
        // order's item keeps its time: the lock of a database made before refuses the stamp.
        if (line.Table == u"WO_PRODUCTION" && !assignments.contains(QStringLiteral("DATI_MODIFIED = ?")))
            assignments << QStringLiteral(
                "DATI_MODIFIED = IIF(EXISTS (SELECT 1 FROM WO_ORDERS o WHERE o.ID = WO_PRODUCTION.PARENT_ID "
                "AND o.BLOCK_RECALC_FL), DATI_MODIFIED, CURRENT_TIMESTAMP)");
        // Last, because the placeholder of WHERE follows those of SET.
        params.Add(id);
        Prepared(QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?").arg(line.Table, assignments.join(u','))).Run(&params, {});
    }

    void Delete(const TBatchLine &line)
    {
        // Called for its check alone: a table the database lacks is refused with the same message
        // as for the other kinds of line.
        ColumnsOf(line);
        const qint64 id = Resolved(line.Id);
        if (id <= 0)
            return;
        Json::Value params = Json::Value::Array();
        params.Add(id);
        Prepared(QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(line.Table)).Run(&params, {});
    }

    Detail::TTransactionScope &FScope;
    std::map<QString, std::map<QString, TColumn>> FColumns;
    std::map<QString, std::unique_ptr<Fb::TStatement>> FStatements;
    // Temporary id to real id, for Resolved.
    std::map<qint64, qint64> FMap;
    // The same pairs in the order of the inserts; the map would list -2 before -1.
    std::vector<std::pair<qint64, qint64>> FOrder;
};

} // namespace

// Goes through the text once from left to right and does not decode its own output: "#HS#LF#"
// becomes the text "#LF#" and not a line break.
QString DecodeBatchText(QStringView text)
{
    if (!text.contains(u'#'))
        return text.toString();
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'#') {
            const TEscape *match = nullptr;
            for (const TEscape &escape : kEscapes) {
                if (text.mid(i).startsWith(escape.Code)) {
                    match = &escape;
                    break;
                }
            }
            if (match) {
                result += match->Text;
                i += match->Code.size();
                continue;
            }
        }
        // A "#" that opens no known code is kept, so "No #5" stays as it is.
        result += text[i++];
    }
    return result;
}

// The markers for null and Booleans count only when they are the whole value, in exactly this
// spelling; with a blank after it, "#TRUE#" is plain text. A text that really reads "#NULL#" is
// sent as "#HS#NULL#HS#".
TBatchValue DecodeBatchValue(QStringView text)
{
    TBatchValue value;
    if (text == u"#NULL#")
        return value;
    if (text == u"#TRUE#" || text == u"#FALSE#") {
        value.Kind = TBatchValue::TKind::Bool;
        value.Bool = text == u"#TRUE#";
        return value;
    }
    if (text.startsWith(u"#DT#")) {
        value.Kind = TBatchValue::TKind::DateTime;
        // Only the prefix is removed here; ParseBatchText checks the form of the date.
        value.Text = text.mid(4).toString();
        return value;
    }
    value.Kind = TBatchValue::TKind::Text;
    value.Text = DecodeBatchText(text);
    return value;
}

// Reads the whole text before a single line is run, so an error of form is found before the
// database is touched. A failure fills error and returns none.
std::optional<TBatchText> ParseBatchText(const QString &text, QString &error)
{
    // Checks the form only; whether the day exists is left to the database.
    static const QRegularExpression dateTime(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?$)"));
    TBatchText batch;
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView raw = lines[n];
        // Lets texts with Windows line ends through.
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty())
            continue;
        const int number = static_cast<int>(n + 1);
        auto fail = [&](const QString &reason) {
            error = QStringLiteral("line %1: %2").arg(number).arg(reason);
            return std::nullopt;
        };
        // A "|" inside a value travels as "#PP#", so splitting here cannot cut a value.
        const QList<QStringView> parts = raw.split(u'|');
        const QStringView kind = parts.first();
        if (kind == u"B") {
            if (!batch.Lines.isEmpty() || !batch.BatchId.isEmpty())
                return fail(QStringLiteral("the batch id line must come first"));
            // Taken from the raw line and not from the parts, so an id may contain "|": "B|a|b"
            // has the id "a|b".
            const QString id = raw.mid(2).toString();
            if (parts.size() < 2 || id.isEmpty() || id.size() > kMaxBatchSaveIdLength)
                return fail(QStringLiteral("a batch id has 1 to %1 characters").arg(kMaxBatchSaveIdLength));
            batch.BatchId = id;
            continue;
        }
        TBatchLine line;
        line.Number = number;
        // The parts an insert, update or delete must have, its kind included. An insert without
        // fields still needs its last bar: "I|WO_ORDERS|-1|0|" splits into five parts, the fifth
        // empty.
        qsizetype expected = 0;
        if (kind == u"I") {
            line.Kind = TBatchLine::TKind::Insert;
            expected = 5;
        } else if (kind == u"U") {
            line.Kind = TBatchLine::TKind::Update;
            expected = 4;
        } else if (kind == u"D") {
            line.Kind = TBatchLine::TKind::Delete;
            expected = 3;
        } else {
            return fail(QStringLiteral("unknown line kind \"%1\"").arg(kind.left(10)));
        }
        if (parts.size() != expected)
            return fail(QStringLiteral("a %1 line has %2 parts, not %3").arg(kind).arg(expected).arg(parts.size()));
        line.Table = parts[1].trimmed().toString().toUpper();
        if (!IsIdentifier(line.Table) || !IsBatchSaveTable(line.Table))
            return fail(QStringLiteral("table %1 cannot be written by a batch").arg(parts[1].left(63)));
        const std::optional<qint64> id = ParseId(parts[2]);
        if (!id)
            return fail(QStringLiteral("the row id \"%1\" is not an integer").arg(parts[2].left(20)));
        line.Id = *id;
        if (line.Kind == TBatchLine::TKind::Insert) {
            const std::optional<qint64> parent = ParseId(parts[3]);
            if (!parent)
                return fail(QStringLiteral("the parent id \"%1\" is not an integer").arg(parts[3].left(20)));
            line.ParentId = *parent;
        }
        if (line.Kind != TBatchLine::TKind::Delete) {
            const QStringView fields = parts.last();
            for (const QStringView item : fields.split(u';', Qt::SkipEmptyParts)) {
                // Only the first "=" divides name and value: "NOTE=a=b" has the value "a=b".
                // "NOTE=" gives an empty text, not null.
                const qsizetype equals = item.indexOf(u'=');
                const QString name = (equals < 0 ? item : item.left(equals)).trimmed().toString().toUpper();
                if (equals < 0 || !IsIdentifier(name))
                    return fail(QStringLiteral("\"%1\" is no NAME=value field").arg(item.left(40)));
                // The value keeps its outer blanks, while the name was trimmed.
                TBatchValue value = DecodeBatchValue(item.mid(equals + 1));
                if (value.Kind == TBatchValue::TKind::DateTime && !dateTime.match(value.Text).hasMatch())
                    return fail(QStringLiteral("\"%1\" is no date (yyyy-mm-dd hh:nn:ss)").arg(value.Text.left(40)));
                line.Fields.append({name, std::move(value)});
            }
        }
        batch.Lines.append(std::move(line));
    }
    return batch;
}

bool IsBatchSaveTable(const QString &table)
{
    // The comparison is by case, so the caller passes the name in upper case.
    return std::any_of(std::begin(kBatchTables), std::end(kBatchTables), [&](QStringView name) { return name == table; });
}

// Gives back the answer TBatchRun built. beforeCommit receives that answer while the scope is
// still open, so what it writes through the transaction, such as a kept reply, belongs to the same
// transaction as the rows.
QString RunBatchSave(TDatabase &database, const TUserContext &user, const TBatchText &batch,
                     const std::function<void(TBatchTransaction &transaction, const QString &answer)> &beforeCommit)
{
    return QString::fromUtf8(database
                                 .Run(user,
                                      [&](Detail::TTransactionScope &scope) {
                                          // A new TBatchRun for each call of the function: were it
                                          // called again after a conflict, it would start without
                                          // the ids and statements of the earlier attempt.
                                          const QString answer = TBatchRun(scope).Run(batch);
                                          if (beforeCommit)
                                              beforeCommit(scope, answer);
                                          return TQueryText{answer.toUtf8(), 0};
                                      })
                                 .Rows);
}

} // namespace DataServer
