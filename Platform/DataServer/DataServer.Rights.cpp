// The rights trigger of each table: no write without a logged-in user; the company settings, the
// staff accounts (one's own personal options aside) and the administrator's messages only by an
// administrator; the order lock.

#include "Platform/DataServer/DataServer.Rights_p.h"

#include "Platform/DataServer/DataServer.OrderLock_p.h"
#include "Platform/DataServer/DataServer.Provisioning_p.h"

#include <initializer_list>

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
const QString kRoleText = QStringLiteral("Ваша роль не позволяет изменять %1");
const QString kChatText = QStringLiteral("Чужое сообщение в чате заказа удалять и менять нельзя");

// What each role may write, as the client's sections let it: a table of a group below is written
// only by the roles named there (and by an administrator); any other table by every logged-in
// user, within the row rules of RightsStatements. A table name ending in '*' stands for every table
// with that prefix. Production roles (2 to 9, or a role not listed) work in the tasks section and
// write orders' work, the chat and their own options only. The staff table (HB_USERS) is the
// administrator's but for one's own personal options, below.
struct TWriteGroup {
    std::initializer_list<QLatin1StringView> Tables;
    std::initializer_list<int> Roles;
    // What the refusal names.
    const char16_t *What;
};

using namespace Qt::StringLiterals;

constexpr int kManagerRole = 1;
constexpr int kAccountantRole = 6;
constexpr int kDirectorRole = 10;

const TWriteGroup kWriteGroups[] = {
    // The company settings page: our legal entities, algorithms and mail templates.
    {{"HB_COMMON_SETTINGS"_L1, "HB_OUR_COMPANIES"_L1, "HB_ST_*"_L1, "HB_MAIL_HTML_TEMPL"_L1}, {}, u"общие настройки"},
    // The service section's handbooks, price lists, additional works and product templates.
    {{"HB_DEVICES"_L1, "HB_FORMATS"_L1, "HB_PRINTAREA"_L1, "HB_LAYOUTS"_L1, "HB_DISCOUNTS"_L1, "HB_TAGS"_L1,
      "HB_DELIVERY"_L1, "HB_WAREHOUSES"_L1},
     {kDirectorRole}, u"справочники"},
    {{"HB_PRICE_*"_L1, "HB_ADDWORKS*"_L1}, {kDirectorRole}, u"прайс-листы и дополнительные работы"},
    {{"HB_PRODUCTION*"_L1}, {kDirectorRole}, u"шаблоны изделий"},
    // The storage section.
    {{"HB_STORAGE*"_L1, "HB_COMMON_BIND"_L1}, {kAccountantRole, kDirectorRole}, u"склад"},
    // The customers and documents sections and the orders' bills.
    {{"HB_CUSTOMERS"_L1, "HB_CONTACTS"_L1}, {kManagerRole, kAccountantRole, kDirectorRole}, u"контрагентов"},
    {{"BK_*"_L1}, {kManagerRole, kAccountantRole, kDirectorRole}, u"бухгалтерские документы"},
};

const TWriteGroup *WriteGroup(const QString &table)
{
    for (const TWriteGroup &group : kWriteGroups) {
        for (QLatin1StringView name : group.Tables) {
            if (name.endsWith(u'*') ? table.startsWith(name.chopped(1)) : table == name)
                return &group;
        }
    }
    return nullptr;
}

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
    } else if (const TWriteGroup *group = WriteGroup(table)) {
        QStringList roles{QStringLiteral("'%1'").arg(kAdministratorRole)};
        for (int role : group->Roles)
            roles << QStringLiteral("'%1'").arg(role);
        body += QStringLiteral("    IF (COALESCE(%1, '') NOT IN (%2)) THEN\n        %3\n")
                    .arg(Context(kRoleIdContext), roles.join(u", "),
                         Refuse(kRoleText.arg(QString::fromUtf16(group->What))));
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
