#pragma once

// The demo print shop of a new firm database, made by a deterministic generator.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include <QDate>
#include <QString>

namespace DataServer::Provisioning::Demo {

// Customers and orders at scale 1; both grow with the scale, the handbooks do not.
inline constexpr int kCustomersPerScale = 200;
inline constexpr int kOrdersPerScale = 300;

// The password of every generated member of staff (users 1 to 3 keep theirs).
inline constexpr QStringView kStaffPassword = u"1234";

// Fills the shop on top of the fixed handbooks of the scripts: legal entities, staff of every
// role, warehouses, delivery kinds, tags, discounts, formats, layouts, devices and their print
// areas, materials, the thirteen price lists (every device is priced above zero), additional
// works with prices, production templates, customers with contacts, orders with items,
// components, works, performers' tasks, messages and payments, and bills, acts, waybills and
// transfer documents with their positions. The same seed, scale and base date give the same
// rows; dates lie in the year before the base date. Runs as the database's administrator before
// the change log is installed; ids are given here, so the sequences start above them.
void FillDemoFirm(Fb::IAttachment *attachment, quint32 seed, int scale, const QString &salt,
                  const QDate &baseDate = QDate::currentDate());

} // namespace DataServer::Provisioning::Demo
