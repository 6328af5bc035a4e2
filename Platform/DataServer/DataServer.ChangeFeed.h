#pragma once

#include "Platform/Json/Json.Value.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The newest part of a firm database's change log, kept in memory so that the workstations'
// polls (the versions of their tables and the log rows past a version) are answered without the
// engine, where they would wait behind the pages every save writes at its commit.
namespace DataServer {

// Rows of a reply as one JSON array text.
struct TFeedRows {
    QByteArray Text;
    qint64 Count = 0;
};

class TChangeFeed {
public:
    // Runs a query of the server's own in a read-only transaction that sees every commit so far;
    // raises on failure.
    using TReader = std::function<Json::Value(const QString &sql, const Json::Value *params)>;

    // At most this many log rows are kept of one table; a poll from further back goes to the
    // database.
    static constexpr int kDefaultRowsPerTable = 2000;

    explicit TChangeFeed(TReader reader, int rowsPerTable = kDefaultRowsPerTable);

    // After a transaction that may have written committed: brings the copy up to what is
    // committed, once for all the commits that came while another caller was at it. A failure is
    // logged and leaves the copy unused until a later call succeeds.
    void NoteCommitted();
    // Forgets the copy and reads it again: the database is another copy now, whose log may stand
    // below the one kept.
    void Restart();

    // The reply rows (a JSON array text) of a poll's statement when it is one of the two the
    // polling client sends and the copy holds what it asks for; nothing otherwise, and the
    // statement goes to the database.
    std::optional<TFeedRows> Answer(const QString &sql) const;

    // The rows of a poll's fetch of a logged table's rows by id ("SELECT * FROM T WHERE ID IN
    // (...)"), for a user whose own read of that table the database once answered: the rows kept
    // from earlier reads, and those not kept read (by the caller's read of a statement of the same
    // form, in the user's own transaction) and kept, unless their log moved while they were read.
    // A kept row is dropped as soon as a log row of it is read. Nothing for any other statement.
    using TRowRead = std::function<Json::Value(const QString &sql)>;
    std::optional<TFeedRows> Rows(const QString &sql, qint64 userId, const TRowRead &read);
    // The same reply when the kept rows alone give it, without a read; nothing otherwise.
    std::optional<TFeedRows> KeptRows(const QString &sql, qint64 userId) const;

    // At most this many rows are kept of one table.
    static constexpr int kMaxKeptRowsPerTable = 5000;

    // The rows of the polling client's read of the served marks ("SELECT MARK, LOG_POSITION,
    // MARKED_AT FROM SERVED_MARKS ORDER BY ID", DataServer.ServedMark.h): a user's first read goes
    // to the database (the caller's read, in the user's own transaction), and what it gave is
    // kept for the users whose own read succeeded until ForgetMarks. Nothing for any other
    // statement.
    std::optional<TFeedRows> Marks(const QString &sql, qint64 userId, const TRowRead &read);
    // The same reply when the kept marks give it, without a read; nothing otherwise.
    std::optional<TFeedRows> KeptMarks(const QString &sql, qint64 userId) const;
    // The marks may have changed (the server wrote one, or the database may be another copy):
    // the kept ones go, and so does what a read running now gives.
    void ForgetMarks();

private:
    struct TTable {
        QString Name;
        // Every committed log row of the table with an id in (Low, High] is in Rows, oldest first.
        qint64 Low = 0;
        qint64 High = 0;
        std::deque<std::pair<qint64, Json::Value>> Rows;
        // The newest log row's id of each record in Rows.
        std::unordered_map<qint64, qint64> LastLogOf;
        // Rows read by id, as reply text, and the users whose own read of the table succeeded.
        std::unordered_map<qint64, QByteArray> Kept;
        std::unordered_set<qint64> Readers;
    };

    void Refresh();
    // The rows just logged (by id) of the tables whose rows polls fetch, read from the database
    // once for all the polls that will ask for them: per table, each row's id and reply text.
    std::map<QString, std::vector<std::pair<qint64, QByteArray>>> ReadAhead(const Json::Value &logRows) const;

    TReader FReader;
    int FRowsPerTable;
    std::atomic<std::uint64_t> FCommits{0};
    std::mutex FRefreshMutex;
    // The count of commits before the last refresh began: those are in the copy.
    std::uint64_t FRefreshedCommits = 0;
    mutable std::shared_mutex FMutex;
    bool FValid = false;
    std::map<QString, TTable> FTables;
    // The served marks as the last read gave them, and the users whose own read succeeded;
    // FMarksGeneration counts ForgetMarks.
    std::optional<TFeedRows> FMarks;
    std::unordered_set<qint64> FMarkReaders;
    std::uint64_t FMarksGeneration = 0;
};

} // namespace DataServer
