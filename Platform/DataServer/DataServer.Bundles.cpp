/*
 * Builds JSON objects whose members are arrays, each holding the rows text of one query.
 * OrderBundle and DocumentsBundle walk a constant table, complete each statement, run it through
 * RowsText and append the result with AddMember. The queries of one bundle share the transaction
 * scope that the database's Run hands to the lambda, and the finished text comes back through the
 * Rows field. Order ids are written into the SQL itself and so must come through ParseIdList,
 * while the document period is bound as parameters.
 */
#include "Platform/DataServer/DataServer.Bundles.h"

#include "Platform/DataServer/DataServer.Database_p.h"

#include <QStringList>

namespace DataServer {

namespace {

// The key is written into the JSON without escaping, so it must not hold quotes, backslashes or
// control characters.
struct TPart {
    const char *Key;
    // %1 is the id list, %2 the direction.
    const char *Sql;
};

// Only order ids are given, so deeper tables are joined upwards through WO_PRODUCTION_COMP and
// WO_PRODUCTION until the order id can be compared. The alias before the star keeps the joined
// parents' columns out of the rows.
constexpr TPart kOrderParts[] = {
    {"production", "SELECT * FROM WO_PRODUCTION WHERE PARENT_ID IN (%1) ORDER BY ID %2"},
    {"components", "SELECT c.* FROM WO_PRODUCTION_COMP c JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID "
                   "WHERE p.PARENT_ID IN (%1) ORDER BY c.ID %2"},
    {"formats", "SELECT f.* FROM WO_PRODUCTION_FORM f JOIN WO_PRODUCTION p ON p.ID = f.PARENT_ID "
                "WHERE p.PARENT_ID IN (%1) ORDER BY f.ID %2"},
    {"mat", "SELECT m.* FROM WO_PRODUCTION_COMP_MAT m JOIN WO_PRODUCTION_COMP c ON c.ID = m.PARENT_ID "
            "JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID WHERE p.PARENT_ID IN (%1) ORDER BY m.ID %2"},
    {"subco", "SELECT s.* FROM WO_PRODUCTION_COMP_SUBCO s JOIN WO_PRODUCTION_COMP c ON c.ID = s.PARENT_ID "
              "JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID WHERE p.PARENT_ID IN (%1) ORDER BY s.ID %2"},
    {"prepr", "SELECT w.* FROM WO_PRODUCTION_COMP_PREPR w JOIN WO_PRODUCTION_COMP c ON c.ID = w.PARENT_ID "
              "JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID WHERE p.PARENT_ID IN (%1) ORDER BY w.ID %2"},
    {"postp", "SELECT w.* FROM WO_PRODUCTION_COMP_POSTP w JOIN WO_PRODUCTION_COMP c ON c.ID = w.PARENT_ID "
              "JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID WHERE p.PARENT_ID IN (%1) ORDER BY w.ID %2"},
    {"messages", "SELECT * FROM WO_MESSAGES WHERE PARENT_ID IN (%1) ORDER BY ID %2"},
    {"payments", "SELECT * FROM WO_PAYMENTS WHERE PARENT_ID IN (%1) ORDER BY ID %2"},
};

struct TDocumentKind {
    const char *Key;
    const char *Header;
    const char *Items;
};

constexpr TDocumentKind kDocumentKinds[] = {
    {"sch", "BK_DOCS_1_SCH", "BK_DOCS_1_SCH_ITEMS"},
    {"act", "BK_DOCS_2_ACT", "BK_DOCS_2_ACT_ITEMS"},
    {"nak", "BK_DOCS_3_NAK", "BK_DOCS_3_NAK_ITEMS"},
    {"fac", "BK_DOCS_4_FAC", "BK_DOCS_4_FAC_ITEMS"},
};

// The rows of one query as a JSON array text, within the reply's limits.
QByteArray RowsText(Detail::TTransactionScope &scope, const QString &sql, const Json::Value *params)
{
    Fb::TStatement statement(scope.Attachment(), scope.Transaction(), sql);
    // The window is made anew for each call, so the row and byte limits hold for one array and not
    // for the whole bundle.
    Fb::TRowWindow window{0, -1, kMaxReplyRows, kMaxReplyBytes};
    window.AsText = true;
    return statement.Run(params, window).RowsText;
}

void AddMember(QByteArray &object, const char *key, const QByteArray &rows)
{
    // A size of 1 means the object is still the bare "{", so the first member gets no comma:
    // {"production":[...],"components":[...]
    object += object.size() == 1 ? "\"" : ",\"";
    object += key;
    object += "\":";
    object += rows;
}

} // namespace

// An empty text splits into one empty item and is refused, so a returned list has at least one id.
// Repeated ids are kept and count towards maxCount.
std::optional<QList<qint64>> ParseIdList(const QString &text, qsizetype maxCount, QString &error)
{
    QList<qint64> ids;
    const QStringList items = text.split(u',');
    for (const QString &item : items) {
        const QString trimmed = item.trimmed();
        bool ok = !trimmed.isEmpty() && trimmed.size() <= 10
            && std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isDigit() || c == u'-'; });
        // The character test lets "1-2" or a lone "-" through; the conversion refuses those. Ten
        // characters at most cannot overflow 64 bits.
        const qint64 id = ok ? trimmed.toLongLong(&ok) : 0;
        if (!ok) {
            error = QStringLiteral("the id list holds something other than an integer: \"%1\"").arg(trimmed.left(20));
            return std::nullopt;
        }
        ids << id;
    }
    if (ids.size() > maxCount) {
        error = QStringLiteral("the id list holds more than %1 ids").arg(maxCount);
        return std::nullopt;
    }
    return ids;
}

QByteArray OrderBundle(TDatabase &database, const TUserContext &user, const QList<qint64> &orderIds, bool ascending)
{
    // The ids are integers read by ParseIdList, so they may stand in the text.
    QStringList idTexts;
    for (qint64 id : orderIds)
        idTexts << QString::number(id);
    // An empty list would give "IN ()", which is not valid SQL, so orderIds must not be empty.
    const QString ids = idTexts.join(u',');
    const QString direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    return database
        .Run(user,
             [&](Detail::TTransactionScope &scope) {
                 QByteArray object("{");
                 for (const TPart &part : kOrderParts)
                     AddMember(object, part.Key, RowsText(scope, QString::fromLatin1(part.Sql).arg(ids, direction), nullptr));
                 object += '}';
                 return TQueryText{object, 0};
             })
        .Rows;
}

QByteArray DocumentsBundle(TDatabase &database, const TUserContext &user, const QDate &start, const QDate &end)
{
    // The order matters: the values bind to the two question marks as start, then end, and BETWEEN
    // finds nothing when they are swapped.
    Json::Value period = Json::Value::Array();
    period.Add(start.toString(Qt::ISODate));
    period.Add(end.toString(Qt::ISODate));
    return database
        .Run(user,
             [&](Detail::TTransactionScope &scope) {
                 QByteArray object("{");
                 for (const TDocumentKind &kind : kDocumentKinds) {
                     const QString header = QString::fromLatin1(kind.Header);
                     // Headers and positions use the same condition, so the positions read belong
                     // to the headers of the period.
                     const QString inPeriod = QStringLiteral("CREATED BETWEEN CAST(? AS DATE) AND CAST(? AS DATE)");
                     AddMember(object, kind.Key,
                               RowsText(scope, QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY ID").arg(header, inPeriod), &period));
                     // The named variable keeps the joined key alive while AddMember reads its
                     // pointer.
                     const QByteArray itemsKey = QByteArray(kind.Key) + "_items";
                     AddMember(object, itemsKey.constData(),
                               RowsText(scope,
                                        QStringLiteral("SELECT i.* FROM %1 i WHERE i.PARENT_ID IN (SELECT ID FROM %2 WHERE %3) ORDER BY i.ID")
                                            .arg(QString::fromLatin1(kind.Items), header, inPeriod),
                                        &period));
                 }
                 object += '}';
                 return TQueryText{object, 0};
             })
        .Rows;
}

} // namespace DataServer
