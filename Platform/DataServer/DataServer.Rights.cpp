// The rights trigger of each table: no write without a logged-in user; the company settings, the
// staff accounts (one's own personal options aside) and the administrator's messages only by an
// administrator; the order lock.

#include "Platform/DataServer/DataServer.Rights_p.h"

#include "Platform/DataServer/DataServer.OrderLock_p.h"
#include "Platform/DataServer/DataServer.Provisioning_p.h"

namespace DataServer::Provisioning {

namespace {

constexpr int kLockTimeoutSeconds = 10;
// Before the change-log trigger (position 0 logs inserts), so that nothing of a refused write
// happens.
constexpr int kTriggerPosition = 0;

// The column that names who wrote a row.
const QString kAuthorColumn = QStringLiteral("AUTHOR_ID");

const QString kNoUserText = QStringLiteral("Изменения не приняты: пользователь не вошел в систему");
const QString kSettingsText = QStringLiteral("Изменять общие настройки может только администратор");
const QString kNewUserText = QStringLiteral("Добавлять и удалять сотрудников может только администратор");
const QString kOtherUserText = QStringLiteral("Изменять учетные записи сотрудников может только администратор");
const QString kBroadcastText = QStringLiteral("Объявления для всех дает только администратор");
const QString kMessageText = QStringLiteral("Личные сообщения отправляет только администратор");
const QString kChatText = QStringLiteral("Чужое сообщение в чате заказа удалять и менять нельзя");

// Columns a user may change in the own row of HB_USERS.
bool IsPersonalOption(const QString &column)
{
    return column.startsWith(u"OPT_") || column == u"MAIL_SENDER_SIGN";
}

QString Refuse(const QString &text)
{
    return QStringLiteral("EXCEPTION E_REFUSED %1;").arg(QuotedText(text));
}

} // namespace

QStringList RightsStatements(const QString &table, const QStringList &columns)
{
    const QString trigger = QStringLiteral("RG_%1").arg(table);
    if (trigger.toUtf8().size() > kMaxNameBytes)
        throw Rtl::Exception(QStringLiteral("rights: the name %1 is longer than %2 bytes").arg(trigger).arg(kMaxNameBytes));
    const QString notAdmin = QStringLiteral("COALESCE(%1, '') <> '%2'").arg(Context(kRoleIdContext)).arg(kAdministratorRole);
    QString body = QStringLiteral("    IF (%1 IS NULL) THEN\n        %2\n").arg(Context(kUserIdContext), Refuse(kNoUserText));
    if (table == u"HB_COMMON_SETTINGS") {
        body += QStringLiteral("    IF (%1) THEN\n        %2\n").arg(notAdmin, Refuse(kSettingsText));
    } else if (table == u"HB_USERS") {
        QStringList changed{QStringLiteral("OLD.\"ID\" <> CAST(%1 AS INTEGER)").arg(Context(kUserIdContext))};
        for (const QString &column : columns) {
            if (!IsPersonalOption(column))
                changed << QStringLiteral("NEW.%1 IS DISTINCT FROM OLD.%1").arg(QuotedName(column));
        }
        body += QStringLiteral("    IF (%1) THEN\n    BEGIN\n"
                               "        IF (INSERTING OR DELETING) THEN\n            %2\n"
                               "        IF (%3) THEN\n            %4\n"
                               "    END\n")
                    .arg(notAdmin, Refuse(kNewUserText), changed.join(QStringLiteral("\n            OR ")),
                         Refuse(kOtherUserText));
    }
    // The administrator's channel: written by an administrator (or `dataserver message`, which
    // writes as one); a user's heartbeat only marks that user's own message delivered.
    if (table == u"SERVER_BROADCASTS") {
        body += QStringLiteral("    IF (%1) THEN\n        %2\n").arg(notAdmin, Refuse(kBroadcastText));
    } else if (table == u"SERVER_MESSAGES") {
        QStringList kept;
        for (const QString &column : columns) {
            if (column != u"DELIVERED_AT")
                kept << QStringLiteral("NEW.%1 IS NOT DISTINCT FROM OLD.%1").arg(QuotedName(column));
        }
        body += QStringLiteral("    IF (%1 AND NOT (UPDATING AND OLD.DELIVERED_AT IS NULL AND %2\n"
                               "            AND OLD.USER_NAME = (SELECT NAME FROM HB_USERS WHERE ID = CAST(%3 AS INTEGER)))) THEN\n"
                               "        %4\n")
                    .arg(notAdmin, kept.join(QStringLiteral(" AND ")), Context(kUserIdContext), Refuse(kMessageText));
    }
    // A message of the order chat is deleted or changed by its author (or an administrator); a
    // new order's id reaches it as it reaches the author's own.
    if (table == u"WO_MESSAGES") {
        QStringList changed;
        for (const QString &column : columns) {
            if (column != u"PARENT_ID")
                changed << QStringLiteral("NEW.%1 IS DISTINCT FROM OLD.%1").arg(QuotedName(column));
        }
        body += QStringLiteral("    IF (%1 AND OLD.%2 IS DISTINCT FROM CAST(%3 AS INTEGER)\n"
                               "        AND (DELETING OR (UPDATING AND (%4)))) THEN\n        %5\n")
                    .arg(notAdmin, QuotedName(kAuthorColumn), Context(kUserIdContext),
                         changed.join(QStringLiteral(" OR ")), Refuse(kChatText));
    }
    // A row names its author as the server knows the session's user, whatever the client sent.
    if (columns.contains(kAuthorColumn)) {
        body += QStringLiteral("    IF (INSERTING) THEN\n        NEW.%1 = CAST(%2 AS INTEGER);\n"
                               "    ELSE IF (UPDATING) THEN\n        NEW.%1 = OLD.%1;\n")
                    .arg(QuotedName(kAuthorColumn), Context(kUserIdContext));
    }
    const TOrderLockPart lock = OrderLockPart(table, columns);
    body += lock.Body;
    return {QStringLiteral("CREATE TRIGGER %1 FOR %2 ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION %3 AS\n%4BEGIN\n%5END")
                .arg(QuotedName(trigger), QuotedName(table))
                .arg(kTriggerPosition)
                .arg(lock.Declarations, body)};
}

void InstallRights(Fb::IAttachment *attachment)
{
    Fb::TTransaction transaction(attachment, Fb::TIsolation::ReadCommitted, kLockTimeoutSeconds);
    Fb::TStatement tables(attachment, transaction.Get(), QStringLiteral(
        "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY RDB$RELATION_NAME"));
    const Json::Value rows = tables.Run(nullptr, {}).Rows;
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        const QString table = rows[i][0].AsString();
        if (IsReadOnlyTable(table) || IsPrivateTable(table))
            continue;
        for (const QString &sql : RightsStatements(table, StoredColumns(attachment, transaction.Get(), table))) {
            try {
                Fb::TStatement statement(attachment, transaction.Get(), sql);
                statement.RunScriptStatement();
            } catch (const Rtl::Exception &e) {
                throw Rtl::Exception(QStringLiteral("rights of %1: %2").arg(table, e.Message()));
            }
        }
    }
    transaction.Commit();
}

} // namespace DataServer::Provisioning
