#pragma once

// The lock of a blocked order (BLOCK_RECALC_FL true): the rights triggers of the order tables
// refuse every change of such an order and of its items, formats, components and the
// components' materials, works and sub-contracting, but for the fields the client's field rules
// leave open; messages, payments and performers stay free. Clearing the flag needs an
// administrator or a director (role 0 or 10); the statement that clears it may change other
// fields too.

#include <QString>
#include <QStringList>

namespace DataServer::Provisioning {

// The error a refused change raises, with the order's id in place of %1.
inline constexpr QStringView kOrderLockedText = u"Заказ %1 заблокирован на изменения";

// Roles that may clear an order's lock.
bool MayUnlockOrders(int roleId);

// A column that a change of a blocked order's row may write (names in upper case): the client's
// field rules for blocked orders (Velmora_2/Model/umBlockedOrder.h), mirrored here.
bool IsAllowedOnBlockedOrder(const QString &table, const QString &column);

// Tables the lock guards.
bool IsOrderLockTable(const QString &table);

// The declarations and the statements the table's rights trigger runs for the lock; both empty
// for a table the lock does not guard. columns are the table's stored columns.
struct TOrderLockPart {
    QString Declarations;
    QString Body;
};
TOrderLockPart OrderLockPart(const QString &table, const QStringList &columns);

} // namespace DataServer::Provisioning
