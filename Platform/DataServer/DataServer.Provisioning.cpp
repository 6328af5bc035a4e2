// Creating a database: its scripts run in name order with their macros expanded, then for a firm
// database the demo shop, the change log, the rights triggers and the account's grants.

#include "Platform/DataServer/DataServer.Provisioning_p.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.ChangeLog_p.h"
#include "Platform/DataServer/DataServer.DemoData_p.h"
#include "Platform/DataServer/DataServer.Rights_p.h"
#include "Platform/DataServer/DataServer.ServedMark.h"
#include "Platform/DataServer/DataServer.SqlText.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcProvisioning, "velmora.dataserver.provisioning")

namespace DataServer::Provisioning {

namespace {

// Scripts run while nothing else uses the new database, so no lock is waited for long.
constexpr int kScriptLockTimeoutSeconds = 10;

// Runs in the caller's transaction and leaves the commit to the caller, as Execute does.
Json::Value Select(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &sql)
{
    Fb::TStatement statement(attachment, transaction, sql);
    return statement.Run(nullptr, {}).Rows;
}

void Execute(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &sql)
{
    Fb::TStatement statement(attachment, transaction, sql);
    statement.RunScriptStatement();
}

// A database holds this comment from its first step to its last.
const QString kUnfinishedComment = QStringLiteral("unfinished: its creation did not end");

// Works in a transaction of its own, so the mark is committed before the first script starts. The
// text is quoted into the statement because COMMENT takes no parameters; Firebird keeps it in
// RDB$DATABASE.RDB$DESCRIPTION, where IsUnfinished looks for it.
void MarkUnfinished(Fb::IAttachment *attachment, bool unfinished)
{
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    Execute(attachment, transaction.Get(),
            unfinished ? QStringLiteral("COMMENT ON DATABASE IS %1").arg(QuotedText(kUnfinishedComment))
                       : QStringLiteral("COMMENT ON DATABASE IS NULL"));
    transaction.Commit();
}

// One transaction serves all files, but it is committed along the way, so a failure leaves the
// earlier statements in the database. There is no undo here: CreateDatabase drops the whole
// database instead.
void RunScripts(Fb::IAttachment *attachment, const TDatabaseSetup &setup)
{
    const QDir folder(setup.ScriptFolder);
    // The order is by text, not by number: 10_a.sql would run before 2_a.sql, so numbered scripts
    // need leading zeros.
    const QStringList files = folder.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    // A wrong folder gives an empty list too; without this error the result would be a database
    // with no schema.
    if (files.isEmpty())
        throw Rtl::Exception(QStringLiteral("no *.sql scripts in %1").arg(setup.ScriptFolder));

    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    for (const QString &fileName : files) {
        QFile file(folder.filePath(fileName));
        if (!file.open(QIODevice::ReadOnly))
            throw Rtl::Exception(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // Hashes are expanded before the account name, so an @ACCOUNT_USER inside a hashed text is
        // hashed as written.
        const QString script =
            ExpandAccountUser(ExpandSaltedMd5(QString::fromUtf8(file.readAll()), setup.Salt), setup.AccountUser);
        TScriptError scriptError;
        const auto statements = SplitScript(script, scriptError);
        // The whole file is split before its first statement runs, so a file that cannot be split
        // runs none of its statements.
        if (!statements)
            throw Rtl::Exception(QStringLiteral("%1, line %2: %3").arg(file.fileName()).arg(scriptError.Line).arg(scriptError.Reason));
        for (const TScriptStatement &statement : *statements) {
            try {
                // A COMMIT in a script is carried out through the transaction object. Retaining
                // keeps the same transaction usable for the statements that follow.
                if (IsCommitStatement(statement.Text)) {
                    transaction.CommitRetaining();
                    continue;
                }
                // Column macros are expanded one statement at a time, just before it runs, because
                // the table may have been created by an earlier statement of the same script.
                const QString text = ExpandColumnMacros(statement.Text, [&](const QString &table) {
                    return StoredColumns(attachment, transaction.Get(), table);
                });
                Fb::TStatement prepared(attachment, transaction.Get(), text);
                prepared.RunScriptStatement();
                // New tables and procedures become usable by later statements once committed.
                if (prepared.Kind() == Fb::TStatementKind::Ddl)
                    transaction.CommitRetaining();
            } catch (const Rtl::Exception &e) {
                // Adds the file and the statement's line to the message; this covers a failed
                // column macro as well as a failed statement.
                throw Rtl::Exception(
                    QStringLiteral("%1, line %2: %3").arg(file.fileName()).arg(statement.Line).arg(e.Message()));
            }
        }
    }
    // Commits the data written since the last DDL statement or COMMIT.
    transaction.Commit();
}

// Leaves user 1 as the one account that can log in. It has to run before InstallRights, whose
// triggers want a logged-in user for every write, and there is none here.
void StartAsNewFirm(Fb::IAttachment *attachment, const TDatabaseSetup &setup)
{
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    // The values fill the question marks in order; a statement without any gets a null pointer
    // instead of an empty array.
    const auto run = [&](const QString &sql, std::initializer_list<QString> values) {
        Json::Value params = Json::Value::Array();
        for (const QString &value : values)
            params.Add(value);
        Fb::TStatement statement(attachment, transaction.Get(), sql);
        statement.Run(values.size() > 0 ? &params : nullptr, {});
    };
    run(QStringLiteral("DELETE FROM HB_USERS_PASS WHERE USER_ID <> 1"), {});
    // Works whether or not the scripts gave user 1 a password row: it is updated when found by
    // USER_ID and inserted otherwise.
    run(QStringLiteral("UPDATE OR INSERT INTO HB_USERS_PASS (USER_ID, PASS_HASH) VALUES (1, ?) MATCHING (USER_ID)"),
        {setup.AdministratorPasswordHash});
    // The rows themselves stay, so data that names these users still finds them.
    run(QStringLiteral("UPDATE HB_USERS SET DELETED = TRUE, USER_BLOCKED = TRUE WHERE ID <> 1"), {});
    run(QStringLiteral("UPDATE HB_COMMON_SETTINGS SET MAIL_FROM = ?"), {setup.FirmName});
    transaction.Commit();
}

// Reads the catalogue for everything that is not a system object and issues one GRANT for each
// entry the account may use. It sees just what exists at that moment, so it must follow every step
// that creates tables, sequences or exceptions.
void GrantAccountRights(Fb::IAttachment *attachment, const QByteArray &accountUser)
{
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    // The system flag may be NULL, which counts as a user's object. Procedures and functions
    // inside a package are left out because EXECUTE is granted on the package as a whole. Views
    // are relations too and so come along as TABLE.
    const Json::Value objects = Select(attachment, transaction.Get(), QStringLiteral(
        "SELECT 'TABLE', TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
        "UNION ALL SELECT 'PROCEDURE', TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES "
        "  WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL "
        "UNION ALL SELECT 'FUNCTION', TRIM(RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS "
        "  WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL AND RDB$MODULE_NAME IS NULL "
        "UNION ALL SELECT 'PACKAGE', TRIM(RDB$PACKAGE_NAME) FROM RDB$PACKAGES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
        "UNION ALL SELECT 'SEQUENCE', TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
        "UNION ALL SELECT 'EXCEPTION', TRIM(RDB$EXCEPTION_NAME) FROM RDB$EXCEPTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
    const QString grantee = QString::fromUtf8(accountUser);
    for (qsizetype i = 0; i < objects.Count(); ++i) {
        // Literals of different length in a UNION may come back padded to the longest, so TABLE
        // could arrive with blanks behind it and match none of the comparisons below.
        const QString kind = objects[i][0].AsString().trimmed();
        const QString bareName = objects[i][1].AsString();
        const QString name = QuotedName(bareName);
        QString grant;
        // Must come before the grants: the branches below would otherwise give a private table
        // full rights and a server procedure EXECUTE.
        if (IsServerObject(kind, bareName))
            continue;
        // The narrow cases stand before the general one. If the plain TABLE branch came first, the
        // inbox and the read-only tables would get every right.
        if (kind == u"TABLE" && bareName == kBatchReplyInbox)
            grant = QStringLiteral("GRANT INSERT ON %1 TO USER %2").arg(name, grantee);
        else if (kind == u"TABLE" && IsReadOnlyTable(bareName))
            grant = QStringLiteral("GRANT SELECT ON %1 TO USER %2").arg(name, grantee);
        else if (kind == u"TABLE")
            grant = QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE, REFERENCES ON %1 TO USER %2").arg(name, grantee);
        else if (kind == u"SEQUENCE" && bareName == kChangeLogSequence)
            continue;
        else if (kind == u"SEQUENCE" || kind == u"EXCEPTION")
            grant = QStringLiteral("GRANT USAGE ON %1 %2 TO USER %3").arg(kind, name, grantee);
        else
            grant = QStringLiteral("GRANT EXECUTE ON %1 %2 TO USER %3").arg(kind, name, grantee);
        Execute(attachment, transaction.Get(), grant);
    }
    transaction.Commit();
}

} // namespace

bool IsPrivateTable(const QString &name)
{
    return name == u"HB_USERS_PASS" || name == u"BK_DOCS_COUNTERS" || name == u"WO_ORDERS_SEARCH"
        || name == u"LOG_READERS" || name == u"BATCH_REPLIES" || name == u"SERVER_KEYS" || name == u"KVT_TREE_SETTINGS"
        || name == u"KVT_TREE_SETTINGS_COLS";
}

bool IsReadOnlyTable(const QString &name)
{
    return IsChangeLogTable(name) || name == kServedMarksTable;
}

// Kinds other than tables and procedures are never the server's own here. kind is compared as the
// catalogue query of GrantAccountRights writes it, in upper case and without blanks.
bool IsServerObject(const QString &kind, const QString &name)
{
    if (kind == u"TABLE")
        return IsPrivateTable(name);
    if (kind == u"PROCEDURE")
        return name == u"LOG_PRUNE" || name == u"BATCH_REPLY_PRUNE" || name == u"BATCH_REPLY_FIND"
            || name == u"BATCH_REPLY_KEEP";
    return false;
}

// Quoting keeps the letter case, so the name must be spelled as in the catalogue. The name a"b
// becomes "a""b".
QString QuotedName(const QString &name)
{
    return u'"' + QString(name).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

// The text it's becomes 'it''s'. Used where a statement takes no parameters, as in COMMENT or
// CREATE USER.
QString QuotedText(const QString &text)
{
    return u'\'' + QString(text).replace(QStringLiteral("'"), QStringLiteral("''")) + u'\'';
}

// Returns an SQL expression, not the value. It yields NULL when the variable was not set in the
// transaction, so a comparison needs a COALESCE, as in OrderLockPart.
QString Context(QStringView name)
{
    return QStringLiteral("RDB$GET_CONTEXT('USER_TRANSACTION', '%1')").arg(name);
}

QString ExpandSaltedMd5(const QString &script, const QString &salt)
{
    // The text runs to the first single quote that is not doubled, so it may hold brackets and
    // commas.
    static const QRegularExpression macro(QStringLiteral(R"(@SALTED_MD5\('((?:[^']|'')*)'\))"));
    QString result;
    // Marks the end of the last macro taken over; the script between two macros is copied
    // unchanged.
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &match : macro.globalMatch(script)) {
        result += QStringView(script).mid(copied, match.capturedStart() - copied);
        // Doubled quotes are undone before hashing, so 'it''s' is hashed as it's, the text a user
        // would type.
        const QString text = match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
        result += QuotedText(SaltedMd5(text, salt));
        copied = match.capturedEnd();
    }
    // Copies what follows the last macro, or the whole script when it has none.
    result += QStringView(script).mid(copied);
    return result;
}

QString ExpandAccountUser(const QString &script, const QByteArray &accountUser)
{
    return QString(script).replace(QStringLiteral("@ACCOUNT_USER"), QuotedName(QString::fromUtf8(accountUser)));
}

// For a table with the columns ID, NAME and SUM, @COLUMNS(T, NEW.$, ID) becomes NEW.NAME, NEW.SUM.
QString ExpandColumnMacros(const QString &statement, const std::function<QStringList(const QString &)> &columnsOf)
{
    // The pattern ends at a comma or a closing bracket, so it can hold neither; a function call
    // cannot serve as a pattern. The third group is empty when no columns are skipped.
    static const QRegularExpression macro(QStringLiteral(R"(@COLUMNS\(\s*(\w+)\s*,\s*([^,)]*?)\s*(?:,\s*([^)]*?)\s*)?\))"));
    QString result;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &match : macro.globalMatch(statement)) {
        // Table and skipped names are put in upper case because they are compared exactly with the
        // catalogue's names.
        const QString table = match.captured(1).toUpper();
        const QString pattern = match.captured(2);
        const QStringList skipped = match.captured(3).toUpper().split(u' ', Qt::SkipEmptyParts);
        const QStringList columns = columnsOf(table);
        if (columns.isEmpty())
            throw Rtl::Exception(QStringLiteral("@COLUMNS: no table %1").arg(table));
        QStringList items;
        for (const QString &column : columns) {
            if (!skipped.contains(column))
                items << QString(pattern).replace(u'$', column);
        }
        // An empty list would leave a statement that fails later with a less telling syntax error.
        if (items.isEmpty())
            throw Rtl::Exception(QStringLiteral("@COLUMNS: every column of %1 is skipped").arg(table));
        result += QStringView(statement).mid(copied, match.capturedStart() - copied);
        result += items.join(QStringLiteral(", "));
        copied = match.capturedEnd();
    }
    result += QStringView(statement).mid(copied);
    return result;
}

// Whether a column is computed is noted on its field source in RDB$FIELDS, hence the join. The
// table name is compared exactly, so it must be given in upper case.
QStringList StoredColumns(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &table)
{
    Fb::TStatement statement(attachment, transaction, QStringLiteral(
        "SELECT TRIM(rf.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
        "WHERE rf.RDB$RELATION_NAME = ? AND f.RDB$COMPUTED_BLR IS NULL ORDER BY rf.RDB$FIELD_POSITION"));
    Json::Value params = Json::Value::Array();
    params.Add(table);
    const Json::Value rows = statement.Run(&params, {}).Rows;
    QStringList columns;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        columns << rows[i][0].AsString();
    return columns;
}

// The order of the steps matters: the mark first, then the schema, then the firm's data, and the
// triggers and grants last. Any Rtl::Exception up to the grants drops the database and is passed
// on.
void CreateDatabase(const QByteArray &path, const Fb::TLogin &admin, const TDatabaseSetup &setup)
{
    Fb::TAttachment attachment = Fb::TAttachment::Create(path, admin);
    try {
        MarkUnfinished(attachment.Get(), true);
        RunScripts(attachment.Get(), setup);
        if (setup.Kind == TDatabaseKind::Firm && !setup.AdministratorPasswordHash.isEmpty())
            StartAsNewFirm(attachment.Get(), setup);
        if (setup.Kind == TDatabaseKind::Firm) {
            // Demo data is written before the change log and the rights triggers exist, so the
            // rows are not logged and need no logged-in user.
            if (setup.DemoScale > 0)
                Demo::FillDemoFirm(attachment.Get(), setup.DemoSeed, setup.DemoScale, setup.Salt);
            const QStringList notLogged = InstallChangeLog(attachment.Get());
            if (!notLogged.isEmpty())
                qCInfo(lcProvisioning).noquote() << "change log: no such tables, not logged:" << notLogged.join(u", ");
            InstallRights(attachment.Get());
            // Comes last so that the catalogue already holds what the steps before it created.
            GrantAccountRights(attachment.Get(), setup.AccountUser);
        }
    } catch (const Rtl::Exception &) {
        // A database that did not get its whole schema must not look like one that did.
        try {
            attachment.Drop();
        } catch (const Rtl::Exception &) {
            // The original failure says more than the failed clean-up.
        }
        // Passes on the original error, since the inner handler has already dealt with its own.
        throw;
    }
    // From here on a failure no longer drops the database. It keeps its mark, because the mark is
    // removed through a new attachment after forced writes are on, so IsUnfinished still reports
    // it.
    attachment.Detach();
    Fb::TAttachment::EnableForcedWrites(path, admin);
    Fb::TAttachment finished = Fb::TAttachment::Attach(path, admin);
    MarkUnfinished(finished.Get(), false);
    finished.Detach();
}

bool IsUnfinished(Fb::IAttachment *attachment)
{
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    // A database made before its first step committed holds no table of its own yet.
    const Json::Value rows = Select(attachment, transaction.Get(), QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM RDB$DATABASE WHERE RDB$DESCRIPTION = %1), "
        "(SELECT COUNT(*) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0) FROM RDB$DATABASE")
        .arg(QuotedText(kUnfinishedComment)));
    transaction.Commit();
    // Either sign is enough: counts of 1 and 40 mean a marked database, 0 and 0 one that stopped
    // before the mark was committed, and 0 and 40 a finished one.
    return rows[0][0].AsInt64() > 0 || rows[0][1].AsInt64() == 0;
}

QList<qint64> AccountIds(const QByteArray &path, const Fb::TLogin &admin)
{
    Fb::TAttachment attachment = Fb::TAttachment::Attach(path, admin);
    Fb::TTransaction transaction(attachment.Get(), Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    const Json::Value rows = Select(attachment.Get(), transaction.Get(), QStringLiteral("SELECT ID FROM ACCOUNTS ORDER BY ID"));
    QList<qint64> ids;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        ids << rows[i][0].AsInt64();
    transaction.Commit();
    return ids;
}

// Firebird takes no parameters in CREATE USER, so the password is quoted into the text. The user
// name goes in bare and is folded to upper case, the same way GrantAccountRights names it.
void ProvisionServerAccount(const QByteArray &path, const Fb::TLogin &admin, const QByteArray &user,
                            const QByteArray &password)
{
    Fb::TAttachment attachment = Fb::TAttachment::Attach(path, admin);
    Fb::TTransaction transaction(attachment.Get(), Fb::TIsolation::ReadCommitted, kScriptLockTimeoutSeconds);
    Execute(attachment.Get(), transaction.Get(),
            QStringLiteral("CREATE OR ALTER USER %1 PASSWORD %2")
                .arg(QString::fromUtf8(user), QuotedText(QString::fromUtf8(password))));
    transaction.Commit();
}

} // namespace DataServer::Provisioning
