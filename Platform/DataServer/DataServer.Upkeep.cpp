/*
 * Prunes the firm databases one after another and then has the pass recorded. The reachability
 * check comes first and can end the pass early, in which case nothing is pruned or recorded. An
 * Rtl::Exception in one database stays inside its own turn of the loop.
 */
#include "Platform/DataServer/DataServer.Upkeep.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.BatchReplies.h"
#include "Platform/DataServer/DataServer.Database.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpkeep, "velmora.dataserver.upkeep")

namespace DataServer {

// Compared in 64-bit milliseconds: 3600 s become 3,600,000 ms, and a reply lifetime equal to or
// above that stops the build.
static_assert(kLogPruneGraceSeconds * qint64(1000) > kBatchReplyLifetimeMs,
              "a batch whose reply is kept must still find the log rows of its new ids");

qint64 PruneChangeLog(TDatabase &database, int graceSeconds, int readerLifetimeSeconds)
{
    // Both values are plain numbers bound by position, so the grace must stay ahead of the reader
    // lifetime.
    Json::Value params = Json::Value::Array();
    params.Add(graceSeconds);
    params.Add(readerLifetimeSeconds);
    const TQueryResult pruned = database.Maintain(QStringLiteral("SELECT PRUNED FROM LOG_PRUNE(?, ?)"), &params);
    return pruned.Rows.Count() > 0 ? pruned.Rows[0].Find("PRUNED")->AsInt64() : 0;
}

void RunUpkeep(TDatabases &databases)
{
    // Also renews the data server's presence on a Firebird server that restarted.
    if (!databases.Reachable()) {
        qCWarning(lcUpkeep) << "the database server cannot be reached; upkeep waits for its next turn";
        return;
    }
    for (const QString &code : databases.Codes()) {
        if (code == kSystemDbCode)
            continue;
        TDatabase *database = databases.Find(code);
        try {
            // An exception here also skips this database's replies until a later pass.
            const qint64 logRows = PruneChangeLog(*database);
            const qint64 replies = PruneKeptReplies(*database);
            if (logRows > 0 || replies > 0)
                qCInfo(lcUpkeep).noquote() << "database" << code << ": pruned" << logRows << "log rows and" << replies
                                           << "batch replies";
        } catch (const Rtl::Exception &e) {
            qCWarning(lcUpkeep).noquote() << "database" << code << ": upkeep failed:" << e.Message();
        }
    }
    databases.RecordServed();
}

} // namespace DataServer
