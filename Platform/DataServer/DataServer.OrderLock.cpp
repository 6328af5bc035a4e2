// The order lock's part of a table's rights trigger: how a row of each guarded table reaches its
// order, which fields stay open on a blocked order and who may clear the flag.

#include "Platform/DataServer/DataServer.OrderLock_p.h"

#include "Platform/DataServer/DataServer.Provisioning_p.h"
#include "Platform/DataServer/DataServer.Rights_p.h"

#include <algorithm>

namespace DataServer::Provisioning {

namespace {

// How a row of each guarded table reaches its order: the query that gives the id of the blocked
// order of the parent :P, by the row's PARENT_ID.
struct TLockedTable {
    QStringView Table;
    // Holds one %1, which OrderLockPart fills with an SQL expression for the parent's id. The
    // query tests the flag itself, so an open order yields no row and the trigger's variable stays
    // NULL.
    QStringView OrderOfParent;
};

// An item's PARENT_ID is the order's own ID, so no join is needed.
constexpr QStringView kOrderOfItem = u"SELECT o.ID FROM WO_ORDERS o WHERE o.ID = %1 AND o.BLOCK_RECALC_FL";
// Here PARENT_ID names a row of WO_PRODUCTION, whose own PARENT_ID is the order: one step further
// up than for an item.
constexpr QStringView kOrderOfItemChild =
    u"SELECT o.ID FROM WO_PRODUCTION p JOIN WO_ORDERS o ON o.ID = p.PARENT_ID WHERE p.ID = %1 AND o.BLOCK_RECALC_FL";
constexpr QStringView kOrderOfComponentChild =
    u"SELECT o.ID FROM WO_PRODUCTION_COMP c JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID "
    u"JOIN WO_ORDERS o ON o.ID = p.PARENT_ID WHERE c.ID = %1 AND o.BLOCK_RECALC_FL";

// A table added here is picked up by both IsOrderLockTable and OrderLockPart; it needs a PARENT_ID
// column and the query that fits its depth. WO_ORDERS is left out because its rows carry the flag
// themselves.
constexpr TLockedTable kLockedTables[] = {
    {u"WO_PRODUCTION", kOrderOfItem},
    {u"WO_PRODUCTION_FORM", kOrderOfItemChild},
    {u"WO_PRODUCTION_COMP", kOrderOfItemChild},
    {u"WO_PRODUCTION_COMP_MAT", kOrderOfComponentChild},
    {u"WO_PRODUCTION_COMP_PREPR", kOrderOfComponentChild},
    {u"WO_PRODUCTION_COMP_POSTP", kOrderOfComponentChild},
    {u"WO_PRODUCTION_COMP_SUBCO", kOrderOfComponentChild},
};

constexpr QStringView kOrders = u"WO_ORDERS";
// The server's own stamp of a change of an item or of its tasks, never the client's field.
constexpr QStringView kItemStamp = u"DATI_MODIFIED";
constexpr QStringView kLockFlag = u"BLOCK_RECALC_FL";
constexpr QStringView kVariable = u"VELMORA_LOCKED_ORDER";
// Administrators and directors.
constexpr int kUnlockRoles[] = {0, 10};

// orderId is an SQL expression, not a number, because the id is known only when the trigger runs.
// The text is cut at %1 and joined again in SQL: OLD."ID" gives 'Заказ ' || OLD."ID" || '
// заблокирован на изменения'.
QString RefuseLocked(const QString &orderId)
{
    const QString text = kOrderLockedText.toString();
    const qsizetype at = text.indexOf(u"%1");
    return QStringLiteral("EXCEPTION E_REFUSED %1 || %2 || %3;")
        .arg(QuotedText(text.left(at)), orderId, QuotedText(text.mid(at + 2)));
}

// A change of any column outside the allowed ones; empty when every column is allowed.
QString ChangedOutsideAllowed(const QString &table, const QStringList &columns)
{
    // IS DISTINCT FROM counts NULL as a value: NULL to 5 is a change, NULL to NULL is not, while
    // <> would give NULL for both and miss the first. The lock flag is left out because
    // OrderLockPart tests it in a branch of its own.
    QStringList changed;
    for (const QString &column : columns)
        if (column != u"ID" && column != kLockFlag && !IsAllowedOnBlockedOrder(table, column) &&
            !(table == u"WO_PRODUCTION" && column == kItemStamp))
            changed << QStringLiteral("NEW.%1 IS DISTINCT FROM OLD.%1").arg(QuotedName(column));
    return changed.join(QStringLiteral("\n                OR "));
}

} // namespace

bool MayUnlockOrders(int roleId)
{
    // Searches the same array that OrderLockPart writes into the trigger, so this answer and the
    // database's agree.
    return std::find(std::begin(kUnlockRoles), std::end(kUnlockRoles), roleId) != std::end(kUnlockRoles);
}

bool IsAllowedOnBlockedOrder(const QString &table, const QString &column)
{
    static const QStringList everywhere = {QStringLiteral("PAYMENT_TYPE_ID"), QStringLiteral("STATUS_ID"),
                                           QStringLiteral("CUSTOMER_ID"), QStringLiteral("CONTACT_ID"),
                                           QStringLiteral("POSTPAY_FL")};
    // DELIVERY_ADDRESS follows a new customer, which the client writes along with CUSTOMER_ID.
    static const QStringList orders = {QStringLiteral("STORAGE_ID"),    QStringLiteral("MANAGER_ID"),
                                       QStringLiteral("DELIVERY_DATI"), QStringLiteral("DATI_MODIFIED"),
                                       QStringLiteral("PAYMENT_SUM"),   QStringLiteral("BALANCE_SUM"),
                                       QStringLiteral("DELIVERY_ADDRESS")};
    static const QStringList items = {QStringLiteral("COMMENT"), QStringLiteral("COMPLETION_PERCENTAGE"),
                                      QStringLiteral("URGENCY_ID")};
    const QString name = column.toUpper();
    // These two tests come before any look at the table, so they hold for whatever table is asked
    // about. MAIL_NOTIF_ST_ may stand anywhere in the name.
    if (everywhere.contains(name) || name.contains(u"MAIL_NOTIF_ST_"))
        return true;
    if (table == kOrders)
        return orders.contains(name);
    if (table == u"WO_PRODUCTION")
        return items.contains(name);
    // The tables of formats, components and their details also end here and get false, so nothing
    // but the common fields is open on them.
    return table == u"WO_PAYMENTS";
}

bool IsOrderLockTable(const QString &table)
{
    return table == kOrders || std::any_of(std::begin(kLockedTables), std::end(kLockedTables),
                                           [&](const TLockedTable &locked) { return locked.Table == table; });
}

TOrderLockPart OrderLockPart(const QString &table, const QStringList &columns)
{
    TOrderLockPart part;
    // Without a role in the transaction the context gives NULL, and NULL NOT IN (...) is NULL,
    // which IF takes as false: the refusal would be skipped. COALESCE turns it into an empty text,
    // which is in no role list.
    const QString role = QStringLiteral("COALESCE(%1, '')").arg(Context(kRoleIdContext));
    QStringList unlockRoles;
    // Context variables are text, so the roles are compared as '0' and '10'.
    for (const int roleId : kUnlockRoles)
        unlockRoles << QuotedText(QString::number(roleId));
    if (table == kOrders) {
        const QString changed = ChangedOutsideAllowed(table, columns);
        // The old flag decides, so an open order may be changed and blocked by this part without a
        // role check. On a blocked one a delete is refused before NEW is read. If the flag
        // changes, only the role counts and other fields may change along: role 5 is refused, role
        // 10 passes. If it stays, a change of any closed field is refused.
        part.Body = QStringLiteral(
                        "    IF (NOT INSERTING) THEN\n"
                        "        IF (OLD.%1) THEN\n"
                        "        BEGIN\n"
                        "            IF (DELETING) THEN\n"
                        "                %2\n"
                        "            IF (NEW.%1 IS DISTINCT FROM OLD.%1) THEN\n"
                        "            BEGIN\n"
                        "                IF (%3 NOT IN (%5)) THEN\n"
                        "                    %2\n"
                        "            END\n"
                        "            ELSE IF (%4) THEN\n"
                        "                %2\n"
                        "        END\n")
                        .arg(QuotedName(kLockFlag.toString()), RefuseLocked(QStringLiteral("OLD.\"ID\"")), role,
                             changed.isEmpty() ? QStringLiteral("FALSE") : changed, unlockRoles.join(QStringLiteral(", ")));
        return part;
    }
    const auto locked = std::find_if(std::begin(kLockedTables), std::end(kLockedTables),
                                     [&](const TLockedTable &entry) { return entry.Table == table; });
    if (locked == std::end(kLockedTables))
        return part;
    const QString variable = kVariable.toString();
    const QString orderOf = locked->OrderOfParent.toString();
    const QString changed = ChangedOutsideAllowed(table, columns);
    // Kept apart from the body because a trigger's variables are declared before its BEGIN.
    part.Declarations = QStringLiteral("DECLARE VARIABLE %1 INTEGER;\n").arg(variable);
    // SELECT INTO leaves the variable as it was when no row is found, hence the NULL before each
    // query. The first check looks at the old parent, or the new one on insert; the second catches
    // a row moved into a blocked order. An item moved from open order 3 to blocked order 9 passes
    // the first check and is refused by the second, naming 9.
    part.Body = QStringLiteral(
                    "    %1 = NULL;\n"
                    "    %2 INTO :%1;\n"
                    "    IF (%1 IS NOT NULL AND (INSERTING OR DELETING OR %3)) THEN\n"
                    "        %4\n"
                    "    IF (UPDATING AND NEW.\"PARENT_ID\" IS DISTINCT FROM OLD.\"PARENT_ID\") THEN\n"
                    "    BEGIN\n"
                    "        %1 = NULL;\n"
                    "        %5 INTO :%1;\n"
                    "        IF (%1 IS NOT NULL) THEN\n"
                    "            %4\n"
                    "    END\n")
                    .arg(variable, orderOf.arg(QStringLiteral("IIF(INSERTING, NEW.\"PARENT_ID\", OLD.\"PARENT_ID\")")),
                         changed.isEmpty() ? QStringLiteral("FALSE") : QStringLiteral("(%1)").arg(changed),
                         RefuseLocked(QStringLiteral(":") + variable), orderOf.arg(QStringLiteral("NEW.\"PARENT_ID\"")));
    return part;
}

} // namespace DataServer::Provisioning
