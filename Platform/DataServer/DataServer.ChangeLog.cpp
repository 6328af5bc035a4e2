// The change log installed in a firm database: the sequence, triggers and grants made for each
// logged table from its columns, and LOG_TABLE_VERSION brought in line with the tables.

#include "Platform/DataServer/DataServer.ChangeLog_p.h"

#include "Platform/DataServer/DataServer.Provisioning_p.h"

namespace DataServer::Provisioning {

namespace {

// The longest wait for a lock held by another transaction, given to the one transaction
// InstallChangeLog works in.
constexpr int kLockTimeoutSeconds = 10;
// The longest SQLS text the trigger can build: LOG_SQL.SQLS holds this many characters.
constexpr qsizetype kMaxChangedColumnsText = 8000;

// Runs any statement in the caller's transaction, a DELETE or UPDATE as well as a query, and
// commits nothing. The values of params fill the question marks of sql in their order.
Json::Value Select(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &sql,
                   std::initializer_list<Json::Value> params = {})
{
    Json::Value values = Json::Value::Array();
    for (const Json::Value &value : params)
        values.Add(value);
    Fb::TStatement statement(attachment, transaction, sql);
    return statement.Run(&values, {}).Rows;
}

// The length is measured before quoting and in UTF-8 bytes, because the engine's limit counts
// bytes and not characters.
QString CheckedName(const QString &name)
{
    if (name.toUtf8().size() > kMaxNameBytes)
        throw Rtl::Exception(QStringLiteral("change log: the name %1 is longer than %2 bytes").arg(name).arg(kMaxNameBytes));
    return QuotedName(name);
}

// Builds one statement for a trigger's body. The table goes in as a text literal, while id and
// extraValue go in as expressions that the trigger evaluates, so they must be valid there.
// extraColumn and extraValue have to be given together, or the column list and the values differ
// in number. For an update the result ends in FTYPE, SQLS) VALUES ('T', NEW."ID", 'U',
// SUBSTRING(:CHANGED FROM 2));
QString LogInsert(const QString &table, const QString &id, QChar type, const QString &extraColumn = {},
                  const QString &extraValue = {})
{
    const QString columns = extraColumn.isEmpty() ? QString() : QStringLiteral(", ") + extraColumn;
    const QString values = extraValue.isEmpty() ? QString() : QStringLiteral(", ") + extraValue;
    return QStringLiteral("INSERT INTO LOG_SQL (TABLEID, FINDEX, FTYPE%1) VALUES (%2, %3, '%4'%5);")
        .arg(columns, QuotedText(table), id, type, values);
}

// Rows of a system table query as texts of their first column.
QStringList Names(const Json::Value &rows)
{
    // Surrounding blanks are cut off, as the names are compared with catalog names and built into
    // the names of triggers and sequences.
    QStringList names;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        names << rows[i][0].AsString().trimmed();
    return names;
}

} // namespace

bool IsChangeLogTable(const QString &name)
{
    // The comparison is exact: the name must come in upper case and without quotes, so "log_sql"
    // gives false.
    return name == u"LOG_SQL" || name == u"LOG_TABLE_VERSION";
}

QStringList ChangeLogStatements(const QString &table, const QStringList &columns, bool sequenceExists)
{
    // All names are checked before a statement is built. The longest additions, GEN_ with _ID and
    // LOG_UD_, take 7 bytes each, so a table name of 24 bytes just fits the limit of 31 and one of
    // 25 raises.
    const QString quotedTable = CheckedName(table);
    const QString sequence = CheckedName(QStringLiteral("GEN_%1_ID").arg(table));
    const QString insertTrigger = CheckedName(QStringLiteral("LOG_I_%1").arg(table));
    const QString changeTrigger = CheckedName(QStringLiteral("LOG_UD_%1").arg(table));

    // Counts the worst case, an update that changes every column: each name plus its comma. ID,
    // NAME and PRICE give 3 + 5 + 6 = 14. At run time a change of NAME and PRICE collects
    // ",NAME,PRICE", and SUBSTRING from 2 drops the leading comma before the text is logged.
    qsizetype changedText = 0;
    QString comparisons;
    for (const QString &column : columns) {
        changedText += column.size() + 1;
        // IS DISTINCT FROM treats NULL as a value, so a change from NULL to 5 is noticed; with <>
        // the comparison would be unknown and the column would be left out.
        comparisons += QStringLiteral("        IF (NEW.%1 IS DISTINCT FROM OLD.%1) THEN CHANGED = CHANGED || %2;\n")
                           .arg(QuotedName(column), QuotedText(u',' + column));
    }
    if (changedText > kMaxChangedColumnsText)
        throw Rtl::Exception(QStringLiteral("change log: the column names of %1 do not fit LOG_SQL.SQLS").arg(table));

    // The sequence is advanced by the distance to the highest id, or by 0. At 5 with a highest id
    // of 20 it moves by 15, and the next row gets 21; at 30 it stays. A row inserted with the id
    // -3 is then stored as 21 and logged with FINDEX 21 and OLD_FINDEX -3, which ties the
    // temporary id to the real one. An id of 0 or more is kept, and OLD_FINDEX stays NULL.
    QStringList statements;
    if (!sequenceExists)
        statements << QStringLiteral("CREATE SEQUENCE %1").arg(sequence);
    // Rows the scripts put in keep their ids; new ones get ids above them (never lowering a
    // sequence that already went further).
    statements << QStringLiteral("SELECT GEN_ID(%1, MAXVALUE(0, (SELECT COALESCE(MAX(\"ID\"), 0) FROM %2) - GEN_ID(%1, 0))) "
                                 "FROM RDB$DATABASE")
                      .arg(sequence, quotedTable);
    // Logged before the row is stored: should the insert fail, its log row goes with it.
    statements << QStringLiteral(
                      "CREATE TRIGGER %1 FOR %2 ACTIVE BEFORE INSERT POSITION 0 AS\n"
                      "DECLARE VARIABLE TEMP_ID BIGINT;\n"
                      "BEGIN\n"
                      "    IF (NEW.\"ID\" IS NULL OR NEW.\"ID\" < 0) THEN\n"
                      "    BEGIN\n"
                      "        TEMP_ID = NEW.\"ID\";\n"
                      "        NEW.\"ID\" = NEXT VALUE FOR %3;\n"
                      "    END\n"
                      "    %4\n"
                      "END")
                      .arg(insertTrigger, quotedTable, sequence,
                           LogInsert(table, QStringLiteral("NEW.\"ID\""), u'I', QStringLiteral("OLD_FINDEX"), QStringLiteral(":TEMP_ID")));
    // A changed key is a row gone and a row come; an update that changed nothing is not a change.
    statements << QStringLiteral(
                      "CREATE TRIGGER %1 FOR %2 ACTIVE AFTER UPDATE OR DELETE POSITION 32000 AS\n"
                      "DECLARE VARIABLE CHANGED VARCHAR(%3);\n"
                      "BEGIN\n"
                      "    IF (DELETING) THEN\n"
                      "        %4\n"
                      "    ELSE IF (NEW.\"ID\" IS DISTINCT FROM OLD.\"ID\") THEN\n"
                      "    BEGIN\n"
                      "        %4\n"
                      "        %5\n"
                      "    END\n"
                      "    ELSE\n"
                      "    BEGIN\n"
                      "        CHANGED = '';\n"
                      "%6"
                      "        IF (CHANGED <> '') THEN\n"
                      "            %7\n"
                      "    END\n"
                      "END")
                      .arg(changeTrigger, quotedTable)
                      .arg(kMaxChangedColumnsText + 1)
                      .arg(LogInsert(table, QStringLiteral("OLD.\"ID\""), u'D'), LogInsert(table, QStringLiteral("NEW.\"ID\""), u'I'),
                           comparisons,
                           LogInsert(table, QStringLiteral("NEW.\"ID\""), u'U', QStringLiteral("SQLS"),
                                     QStringLiteral("SUBSTRING(:CHANGED FROM 2)")));
    // The rights go to the triggers themselves, so an account that writes the table needs none on
    // LOG_SQL. A grant names its trigger and must therefore follow its creation. The change
    // trigger takes no ids and gets no right on the sequence.
    statements << QStringLiteral("GRANT USAGE ON SEQUENCE %1 TO TRIGGER %2").arg(sequence, insertTrigger);
    statements << QStringLiteral("GRANT INSERT ON LOG_SQL TO TRIGGER %1").arg(insertTrigger);
    statements << QStringLiteral("GRANT INSERT ON LOG_SQL TO TRIGGER %1").arg(changeTrigger);
    return statements;
}

// Meant for one run per database, since CREATE TRIGGER raises when the trigger exists. The work is
// not undone as a whole: whatever a DDL statement has committed stays when a later step raises.
QStringList InstallChangeLog(Fb::IAttachment *attachment)
{
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kLockTimeoutSeconds);
    auto select = [&](const QString &sql, std::initializer_list<Json::Value> params = {}) {
        return Select(attachment, transaction.Get(), sql, params);
    };
    // A view has RDB$VIEW_BLR set, so a listed view counts as no table and is dropped from the
    // list.
    const QString isTable = QStringLiteral(
        "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ? AND RDB$VIEW_BLR IS NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    if (select(isTable, {QStringLiteral("LOG_TABLE_VERSION")}).Count() == 0 || select(isTable, {QStringLiteral("LOG_SQL")}).Count() == 0)
        return {};

    QStringList dropped;
    // The names are read into a list first, so the deletes and commits inside the loop do not
    // touch a query still being read.
    for (const QString &table : Names(select(QStringLiteral("SELECT TABLE_NAME FROM LOG_TABLE_VERSION ORDER BY TABLE_NAME")))) {
        if (select(isTable, {table}).Count() == 0) {
            // This delete is committed with the next DDL statement or by the final commit.
            select(QStringLiteral("DELETE FROM LOG_TABLE_VERSION WHERE TABLE_NAME = ?"), {table});
            dropped << table;
            continue;
        }
        // Type and scale are stored with the column's domain in RDB$FIELDS, hence the join. The
        // order by position is also the order of the names in LOG_SQL.SQLS.
        const Json::Value columnRows = select(QStringLiteral(
            "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$FIELD_SCALE FROM RDB$RELATION_FIELDS rf "
            "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
            "WHERE rf.RDB$RELATION_NAME = ? ORDER BY rf.RDB$FIELD_POSITION"), {table});
        QStringList columns;
        bool integerKey = false;
        for (qsizetype i = 0; i < columnRows.Count(); ++i) {
            const QString name = columnRows[i][0].AsString();
            columns << name;
            // SMALLINT, INTEGER or BIGINT without decimals.
            const qint64 type = columnRows[i][1].AsInt64();
            // NUMERIC columns can share these storage types and differ by a negative scale:
            // NUMERIC(9,2) is type 8 with scale -2 and is refused as a key.
            if (name == u"ID" && (type == 7 || type == 8 || type == 16) && columnRows[i][2].AsInt64() == 0)
                integerKey = true;
        }
        if (!integerKey)
            throw Rtl::Exception(QStringLiteral("change log: table %1 has no integer ID column").arg(table));
        // The name is unquoted here, as the catalog stores it, and must match the one
        // ChangeLogStatements builds.
        const bool sequenceExists = select(QStringLiteral("SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"),
                                           {QStringLiteral("GEN_%1_ID").arg(table)}).Count() > 0;
        for (const QString &sql : ChangeLogStatements(table, columns, sequenceExists)) {
            try {
                // Prepared only when its turn comes, because preparing needs the objects the
                // statements before it made.
                Fb::TStatement statement(attachment, transaction.Get(), sql);
                // The SELECT that advances the sequence is run for its effect, and its row is
                // dropped.
                if (statement.Kind() == Fb::TStatementKind::Select)
                    statement.Run(nullptr, {});
                else
                    statement.RunScriptStatement();
                // The sequence must exist before a trigger can name it.
                if (statement.Kind() == Fb::TStatementKind::Ddl)
                    transaction.CommitRetaining();
            } catch (const Rtl::Exception &e) {
                throw Rtl::Exception(QStringLiteral("change log of %1: %2").arg(table, e.Message()));
            }
        }
    }
    // Versions start where the log stands, not at 0: a client takes 0 for "not known yet" and
    // would adopt, unread, whatever version it sees next.
    const Json::Value position = select(QStringLiteral("SELECT GEN_ID(%1, 1) FROM RDB$DATABASE").arg(kChangeLogSequence));
    // Taking a number from the sequence makes the position at least 1 even for an empty log. With
    // the log at 57 the position is 58: a version of 0 becomes 58, and one of 60 stays.
    select(QStringLiteral("UPDATE LOG_TABLE_VERSION SET LAST_VERSION = MAXVALUE(LAST_VERSION, ?)"), {position[0][0]});
    transaction.Commit();
    return dropped;
}

} // namespace DataServer::Provisioning
