#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <iterator>

// What an order blocked for changes (WO_ORDERS.BLOCK_RECALC_FL true) still lets users change. The
// order tab's field rules and the data server's lock triggers read the same lists; names are upper
// case and compared in upper case.
namespace BlockedOrder {

// The lock switch itself; only the roles below may clear it.
inline constexpr const char *kLockField = "BLOCK_RECALC_FL";
inline constexpr int kUnlockRoles[] = {0, 10};

// Allowed in every work-order table.
inline constexpr const char *kCommonFields[] = {"PAYMENT_TYPE_ID", "STATUS_ID", "CUSTOMER_ID", "CONTACT_ID",
                                                "POSTPAY_FL"};
// Every field whose name contains this is allowed too (the automatic mail switches).
inline constexpr const char *kMailNotifPart = "MAIL_NOTIF_ST_";

// Allowed besides the common fields, per table.
struct TTableFields {
    const char *Table;
    const char *const *Fields;
    int Count;
};
inline constexpr const char *kOrderFields[] = {"STORAGE_ID",    "MANAGER_ID",  "DELIVERY_DATI",
                                               "DATI_MODIFIED", "PAYMENT_SUM", "BALANCE_SUM"};
inline constexpr const char *kItemFields[] = {"COMMENT", "COMPLETION_PERCENTAGE", "URGENCY_ID"};
inline constexpr TTableFields kTableFields[] = {
    {"WO_ORDERS", kOrderFields, int(std::size(kOrderFields))},
    {"WO_PRODUCTION", kItemFields, int(std::size(kItemFields))},
};

// Written by the order tab itself along with an allowed field (a new customer brings its delivery
// address): the server lets them pass, users cannot edit them on a blocked order.
inline constexpr const char *kFollowingOrderFields[] = {"DELIVERY_ADDRESS"};

// Tables a lock does not touch at all: every field, insert and delete stays free (payments, the
// order's chat, the performers of works).
inline constexpr const char *kFreeTables[] = {"WO_PAYMENTS", "WO_MESSAGES", "WO_PRODUCTION_COMP_PERFO"};

// Tables below a blocked order whose rows may be neither inserted nor deleted.
inline constexpr const char *kLockedTables[] = {"WO_PRODUCTION",           "WO_PRODUCTION_FORM",
                                                "WO_PRODUCTION_COMP",      "WO_PRODUCTION_COMP_MAT",
                                                "WO_PRODUCTION_COMP_PREPR", "WO_PRODUCTION_COMP_POSTP",
                                                "WO_PRODUCTION_COMP_SUBCO"};

inline bool IsUnlockRole(int ARoleID)
{
    for (int role : kUnlockRoles)
        if (role == ARoleID)
            return true;
    return false;
}

inline bool IsFreeTable(QStringView ATableName)
{
    for (const char *table : kFreeTables)
        if (ATableName.compare(QLatin1String(table), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// True when a user of role ARoleID may change AFieldName of a row of ATableName that belongs to a
// blocked order.
inline bool IsAllowedField(QStringView ATableName, QStringView AFieldName, int ARoleID)
{
    if (IsFreeTable(ATableName))
        return true;
    const QString field = AFieldName.toString().toUpper();
    if (field == QLatin1String(kLockField))
        return IsUnlockRole(ARoleID);
    if (field.contains(QLatin1String(kMailNotifPart)))
        return true;
    for (const char *name : kCommonFields)
        if (field == QLatin1String(name))
            return true;
    for (const TTableFields &table : kTableFields) {
        if (ATableName.compare(QLatin1String(table.Table), Qt::CaseInsensitive) != 0)
            continue;
        for (int i = 0; i < table.Count; ++i)
            if (field == QLatin1String(table.Fields[i]))
                return true;
    }
    return false;
}

// What the server accepts: the allowed fields and the ones that follow them.
inline bool IsAllowedOnServer(QStringView ATableName, QStringView AFieldName, int ARoleID)
{
    if (IsAllowedField(ATableName, AFieldName, ARoleID))
        return true;
    if (ATableName.compare(QLatin1String("WO_ORDERS"), Qt::CaseInsensitive) != 0)
        return false;
    for (const char *name : kFollowingOrderFields)
        if (AFieldName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The data server refuses a write to a blocked order naming the order: "Заказ 301 заблокирован на
// изменения". The order of such a refusal; 0 for any other text.
inline qint64 OrderOfRefusal(const QString &AReason)
{
    static const QRegularExpression refusal(QStringLiteral("Заказ (\\d+) заблокирован на изменения"));
    const QRegularExpressionMatch match = refusal.match(AReason);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

} // namespace BlockedOrder
