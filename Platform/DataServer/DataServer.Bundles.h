#pragma once

#include "Platform/DataServer/DataServer.Database.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// The two bundles: everything below a page of orders, and the accounting documents of a period,
// each read in one transaction and answered as one JSON object of arrays.
namespace DataServer {

// An order bundle covers at most this many orders (a page is 50).
inline constexpr qsizetype kMaxBundleOrderIds = 1000;

// "1,2, 3" → 1, 2, 3; anything but integers separated by commas, an empty list or more than
// maxCount ids is refused with a reason.
std::optional<QList<qint64>> ParseIdList(const QString &text, qsizetype maxCount, QString &error);

// {"production", "components", "formats", "mat", "subco", "prepr", "postp", "messages",
// "payments"} of the orders, each array ordered by ID, ascending or descending (the default).
QByteArray OrderBundle(TDatabase &database, const TUserContext &user, const QList<qint64> &orderIds, bool ascending);

// {"sch", "sch_items", "act", "act_items", "nak", "nak_items", "fac", "fac_items"}: the
// document headers created in the period (both days included) and their positions. Status,
// manager, legal entity and search text are the client's to filter.
QByteArray DocumentsBundle(TDatabase &database, const TUserContext &user, const QDate &start, const QDate &end);

} // namespace DataServer
