#pragma once

#include <QtGlobal>

// The server's own upkeep of the firm databases: the change log and the kept batch replies are
// pruned now and then, so neither grows for good.
namespace DataServer {

class TDatabase;
class TDatabases;

// How often the upkeep runs, first right after the start.
inline constexpr int kUpkeepIntervalMs = 10 * 60 * 1000;
// Log rows younger than this stay whatever the readers reported: a client that has just taken a
// table's version and not reported it yet misses nothing, and a batch whose reply is still kept
// finds the log rows of its new ids.
inline constexpr int kLogPruneGraceSeconds = 60 * 60;
// A reader that reported nothing for this long is forgotten; when it reports again it is told so
// and reads its tables again whole.
inline constexpr int kLogReaderLifetimeSeconds = 24 * 60 * 60;

// Removes the log rows every reader seen within readerLifetimeSeconds has read and that are older
// than graceSeconds (LOG_PRUNE). Returns how many went.
qint64 PruneChangeLog(TDatabase &database, int graceSeconds = kLogPruneGraceSeconds,
                      int readerLifetimeSeconds = kLogReaderLifetimeSeconds);

// Prunes the change log and the kept batch replies of every firm database, and records how far
// each change log has come (TDatabases::RecordServed). A failure is logged and the next database
// is taken; the upkeep is tried again next time.
void RunUpkeep(TDatabases &databases);

} // namespace DataServer
