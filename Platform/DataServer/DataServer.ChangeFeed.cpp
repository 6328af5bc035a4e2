/*
 * Keeps the recent end of each table's change log in memory, along with rows and marks already
 * read, so that repeated polls can be answered without the database. NoteCommitted and Restart
 * call Refresh, which reads the versions, then the log rows past each copy, then the changed rows,
 * and applies them together. Answer serves the log and version polls, while Rows and Marks fill
 * the kept replies that KeptRows and KeptMarks give out again. FRefreshMutex lets one refresh run
 * at a time and is taken before FMutex, which guards the copies and is not held during a database
 * read. An empty result means that the caller has to ask the database.
 */
#include "Platform/DataServer/DataServer.ChangeFeed.h"

#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace DataServer {

namespace {

Q_LOGGING_CATEGORY(lcChangeFeed, "velmora.dataserver.changefeed")

// One read of the log brings at most this many rows; tables that moved further start their copy
// afresh where they stand.
constexpr int kMaxRowsPerRead = 5000;

// The polling client's two statements (its versions, then a table's log past a version), with
// names of plain identifiers only; keywords in any case.
const QRegularExpression &VersionsStatement()
{
    // The pattern covers the whole statement, so one with any further condition does not match and
    // is left to the database. Group 1 is the full list of quoted names, which Answer takes apart.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*SELECT\s+TABLE_NAME\s*,\s*LAST_VERSION\s+FROM\s+LOG_TABLE_VERSION\s+WHERE\s+TABLE_NAME\s+IN\s*)"
                       R"(\(\s*('[A-Za-z0-9_$]*'(?:\s*,\s*'[A-Za-z0-9_$]*')*)\s*\)\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &LogStatement()
{
    // Group 1 is the table and group 2 the position. Eighteen digits at most fit a 64-bit integer.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*SELECT\s+\*\s+FROM\s+LOG_SQL\s+WHERE\s+TABLEID\s*=\s*'([A-Za-z0-9_$]*)'\s+AND\s+ID\s*>\s*)"
                       R"((-?\d{1,18})\s+ORDER\s+BY\s+ID\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The polling client's read of the served marks.
const QRegularExpression &MarksStatement()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*SELECT\s+MARK\s*,\s*LOG_POSITION\s*,\s*MARKED_AT\s+FROM\s+SERVED_MARKS\s+ORDER\s+BY\s+ID\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Rows read ahead for one table in one refresh at most.
constexpr int kMaxRowsPerPrefetch = 500;

// Names that pass are put into a statement without quotes, so nothing but a plain identifier may
// match.
const QRegularExpression &TableName()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9_$]*$)"));
    return pattern;
}

// The polling client's fetch of rows by id.
const QRegularExpression &RowStatement()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*SELECT\s+\*\s+FROM\s+([A-Za-z0-9_$]+)\s+WHERE\s+ID\s+IN\s*\(\s*(-?\d{1,18}(?:\s*,\s*-?\d{1,18})*)\s*\)\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A fetch of rows by id: its table, upper case, and its ids without repeats, in their order.
struct TRowFetch {
    QString Table;
    std::vector<qint64> Ids;
};

// The table name is raised to upper case because it stands unquoted in the statement, where case
// does not count, while the copies are found by exact name. For "in (5, 7,5)" the ids are 5 and 7,
// as IN gives a row once however often its id is listed.
std::optional<TRowFetch> RowFetchOf(const QString &sql)
{
    const QRegularExpressionMatch match = RowStatement().match(sql);
    if (!match.hasMatch())
        return std::nullopt;
    TRowFetch fetch{match.captured(1).toUpper(), {}};
    for (const QStringView part : QStringView(match.capturedView(2)).split(u',')) {
        const qint64 id = part.trimmed().toLongLong();
        if (std::find(fetch.Ids.begin(), fetch.Ids.end(), id) == fetch.Ids.end())
            fetch.Ids.push_back(id);
    }
    return fetch;
}

QString RowsByIdStatement(const QString &table, const QStringList &ids)
{
    return QStringLiteral("SELECT * FROM %1 WHERE ID IN (%2)").arg(table, ids.join(u','));
}

// A row read, as the text kept of it and given in replies.
QByteArray RowText(const Json::Value &row)
{
    QByteArray text = Json::Write(row);
    // These texts stay in memory, so spare capacity is given back.
    text.squeeze();
    return text;
}

// Rows already written as text, as one reply.
TFeedRows JoinedRows(const std::vector<QByteArray> &rows)
{
    // With no rows the reply is "[]" and a count of 0.
    QByteArray text("[");
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += ',';
        text += rows[i];
    }
    text += ']';
    return {text, qint64(rows.size())};
}

TFeedRows RowsText(const std::vector<const Json::Value *> &rows)
{
    QByteArray text("[");
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += ',';
        text += Json::Write(*rows[i]);
    }
    text += ']';
    return {text, qint64(rows.size())};
}

} // namespace

// At least one log row per table is kept, even when zero or a negative number is asked for.
TChangeFeed::TChangeFeed(TReader reader, int rowsPerTable) : FReader(std::move(reader)), FRowsPerTable(std::max(1, rowsPerTable))
{
}

// Each call takes a number and waits its turn. If calls 5, 6 and 7 wait together, the first to get
// in sees 7 and refreshes for all three, and the other two return at once.
void TChangeFeed::NoteCommitted()
{
    const std::uint64_t mine = ++FCommits;
    std::lock_guard refreshing(FRefreshMutex);
    // A refresh that began after this commit has it.
    if (FRefreshedCommits >= mine)
        return;
    // Read before the refresh, not after: a commit counted while the refresh runs may be missing
    // from it and has to start its own.
    const std::uint64_t seen = FCommits.load();
    try {
        Refresh();
        FRefreshedCommits = seen;
    } catch (const std::exception &e) {
        {
            std::unique_lock lock(FMutex);
            // The copies stay but are not served. FRefreshedCommits is not moved either, so the
            // next commit tries again, going on from each table's High.
            FValid = false;
        }
        qCWarning(lcChangeFeed).noquote() << "the change log's copy could not be brought up to date; polls read the database:"
                                          << e.what();
    }
}

// Drops the log copies, kept rows and their readers, then starts each table again at its current
// version with an empty log. If the read fails, FValid stays false and polls go to the database
// until a later refresh succeeds. The marks are not touched.
void TChangeFeed::Restart()
{
    std::lock_guard refreshing(FRefreshMutex);
    {
        std::unique_lock lock(FMutex);
        FValid = false;
        FTables.clear();
    }
    const std::uint64_t seen = FCommits.load();
    try {
        Refresh();
        FRefreshedCommits = seen;
    } catch (const std::exception &e) {
        qCWarning(lcChangeFeed).noquote() << "the change log's copy could not be read again; polls read the database:" << e.what();
    }
}

// Only this runs changes, under FRefreshMutex; readers take FMutex.
void TChangeFeed::Refresh()
{
    // A refresh has two halves: all database reads come first, without FMutex, and then the
    // changes are applied under it. Readers therefore wait only for the short second half.
    const Json::Value versionRows = FReader(QStringLiteral("SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION"), nullptr);
    std::map<QString, qint64> versions;
    for (qsizetype i = 0; i < versionRows.Count(); ++i)
        versions[versionRows[i][0].AsString()] = versionRows[i][1].AsInt64();

    // The tables whose log went on, read together from where their copies end.
    QString conditions;
    Json::Value params = Json::Value::Array();
    std::vector<QString> moved;
    for (const auto &[name, version] : versions) {
        // High changes only under FRefreshMutex, which the caller holds, so it can be read here
        // without FMutex. Tables not yet known are skipped, since their copy starts at the present
        // version and needs no log rows.
        const auto known = FTables.find(name);
        if (known == FTables.end() || version <= known->second.High)
            continue;
        // Two moved tables give "(TABLEID = ? AND ID > ?) OR (TABLEID = ? AND ID > ?)", with name
        // and High added as parameters in the same order.
        conditions += QStringLiteral("%1(TABLEID = ? AND ID > ?)").arg(conditions.isEmpty() ? QString() : QStringLiteral(" OR "));
        params.Add(Json::Value(name));
        params.Add(Json::Value(known->second.High));
        moved.push_back(name);
    }
    Json::Value logRows = Json::Value::Array();
    // Without moved tables the WHERE clause would be empty, so no statement is run.
    if (!moved.empty())
        logRows = FReader(QStringLiteral("SELECT FIRST %1 * FROM LOG_SQL WHERE %2 ORDER BY ID").arg(kMaxRowsPerRead).arg(conditions),
                          &params);
    // A read that reaches the limit exactly counts as cut short, because nothing tells whether
    // more rows followed.
    const bool whole = logRows.Count() < kMaxRowsPerRead;
    std::map<QString, std::vector<std::pair<qint64, QByteArray>>> ahead;
    // Has to run before the unique lock below, as ReadAhead takes FMutex itself and the mutex
    // cannot be taken twice by one thread.
    if (whole)
        ahead = ReadAhead(logRows);

    std::unique_lock lock(FMutex);
    for (const auto &[name, version] : versions) {
        TTable &table = FTables[name];
        if (table.Name.isEmpty()) {
            // New to the copy: it holds the table's log from here on.
            table.Name = name;
            // With version 120, a poll from 120 onwards is answered from the copy, and one from
            // 119 goes to the database.
            table.Low = table.High = version;
        }
    }
    if (whole) {
        for (qsizetype i = 0; i < logRows.Count(); ++i) {
            const Json::Value &row = logRows[i];
            const Json::Value *tableId = row.Find("TABLEID");
            const Json::Value *id = row.Find("ID");
            if (!tableId || !id)
                throw Rtl::Exception(QStringLiteral("a change log row without TABLEID or ID"));
            const auto found = FTables.find(tableId->AsString());
            // Rows at or below High are already in the copy, for instance when an earlier refresh
            // threw halfway through this loop.
            if (found == FTables.end() || id->AsInt64() <= found->second.High)
                continue;
            found->second.Rows.emplace_back(id->AsInt64(), row);
            found->second.High = id->AsInt64();
            if (const Json::Value *record = row.Find("FINDEX"); record && record->IsNumber()) {
                // Rows() compares this id with the position at which its read began. The kept text
                // is dropped because the log says the row has changed.
                found->second.LastLogOf[record->AsInt64()] = id->AsInt64();
                found->second.Kept.erase(record->AsInt64());
            } else {
                // Without a numeric record id the change could concern any row, so none of the
                // table's kept rows may stay.
                found->second.Kept.clear();
            }
        }
    }
    for (const QString &name : moved) {
        TTable &table = FTables[name];
        const qint64 version = versions[name];
        // After a cut read none of its rows were applied. With High 100 and version 9000 the copy
        // becomes empty with Low and High both 9000, and older polls go to the database.
        if (!whole) {
            table.Rows.clear();
            table.LastLogOf.clear();
            table.Low = version;
        }
        // Changes not read (a read cut short, or rows pruned first): no kept row can be trusted.
        if (table.High < version)
            table.Kept.clear();
        // Rows pruned before they were read: the database no longer gives them either.
        table.High = std::max(table.High, version);
        // Low becomes the id of the last row dropped. With a limit of 3 and log rows 11 to 14, row
        // 11 goes and Low is 11: a poll past 11 still gets 12 to 14, while one past 10 is left to
        // the database.
        while (qsizetype(table.Rows.size()) > FRowsPerTable) {
            const auto &[logId, row] = table.Rows.front();
            if (const Json::Value *record = row.Find("FINDEX"); record && record->IsNumber()) {
                // The entry goes only if it points at the dropped log row. A record changed again
                // later keeps its newer id.
                const auto last = table.LastLogOf.find(record->AsInt64());
                if (last != table.LastLogOf.end() && last->second == logId)
                    table.LastLogOf.erase(last);
            }
            // logId refers into the front element, so it must be copied before pop_front destroys
            // that element.
            table.Low = logId;
            table.Rows.pop_front();
        }
    }
    // Read after their log rows, and no later log row can have come in meanwhile: only a refresh
    // applies log rows.
    for (auto &[name, rows] : ahead) {
        TTable &table = FTables[name];
        // The limit is kept by emptying the table's kept rows and starting over. Rows replaced by
        // a new text are counted twice here, so this can happen a little early.
        if (table.Kept.size() + rows.size() > size_t(kMaxKeptRowsPerTable))
            table.Kept.clear();
        for (auto &[id, text] : rows)
            table.Kept[id] = std::move(text);
    }
    // Set last, so that an exception above does not turn a half-applied copy valid.
    FValid = true;
}

// Reads the present state of the records named in the log rows, one statement per table, so that
// the next fetch by id finds them kept. It changes nothing itself; Refresh stores the result after
// applying the log.
std::map<QString, std::vector<std::pair<qint64, QByteArray>>> TChangeFeed::ReadAhead(const Json::Value &logRows) const
{
    std::map<QString, std::vector<qint64>> changed;
    {
        std::shared_lock lock(FMutex);
        for (qsizetype i = 0; i < logRows.Count(); ++i) {
            const Json::Value &row = logRows[i];
            const Json::Value *record = row.Find("FINDEX");
            const Json::Value *tableId = row.Find("TABLEID");
            if (!record || !record->IsNumber() || !tableId)
                continue;
            const auto found = FTables.find(tableId->AsString());
            // A table whose rows no user has fetched is not worth reading ahead. The name check
            // matters because the name goes into the statement as text.
            if (found == FTables.end() || found->second.Readers.empty() || !TableName().match(found->first).hasMatch())
                continue;
            std::vector<qint64> &ids = changed[found->first];
            // Ids beyond the limit are left out without harm: their old texts are dropped by the
            // log rows, and Rows() reads them when asked.
            if (std::find(ids.begin(), ids.end(), record->AsInt64()) == ids.end() && ids.size() < size_t(kMaxRowsPerPrefetch))
                ids.push_back(record->AsInt64());
        }
    }
    std::map<QString, std::vector<std::pair<qint64, QByteArray>>> ahead;
    for (const auto &[name, ids] : changed) {
        QStringList list;
        for (const qint64 id : ids)
            list << QString::number(id);
        Json::Value rows;
        try {
            // A failure costs only this table's prefetch; the refresh goes on. A deleted record
            // brings back no row and so is not kept.
            rows = FReader(RowsByIdStatement(name, list), nullptr);
        } catch (const std::exception &e) {
            qCDebug(lcChangeFeed).noquote() << "rows of" << name << "not read ahead:" << e.what();
            continue;
        }
        std::vector<std::pair<qint64, QByteArray>> &texts = ahead[name];
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            const Json::Value *id = rows[i].Find("ID");
            if (!id || !id->IsNumber())
                continue;
            texts.emplace_back(id->AsInt64(), RowText(rows[i]));
        }
    }
    return ahead;
}

// Answers a log poll or a version poll from the copies alone and reads nothing. Any other
// statement, or a copy that is not valid, gives an empty result.
std::optional<TFeedRows> TChangeFeed::Answer(const QString &sql) const
{
    if (const QRegularExpressionMatch match = LogStatement().match(sql); match.hasMatch()) {
        bool ok = false;
        const qint64 since = match.captured(2).toLongLong(&ok);
        std::shared_lock lock(FMutex);
        // The name is compared exactly as written, since here it is a quoted string and not an
        // identifier.
        const auto found = FTables.find(match.captured(1));
        // Below Low some log rows may be missing from the copy, so a partial answer would make the
        // client skip changes. At or past High the answer is an empty array.
        if (!ok || !FValid || found == FTables.end() || since < found->second.Low)
            return std::nullopt;
        const auto &rows = found->second.Rows;
        // Log rows are appended with rising ids, which the binary search relies on. With rows 11,
        // 12 and 13 and a poll past 12, it finds 13.
        auto first = std::upper_bound(rows.begin(), rows.end(), since,
                                      [](qint64 value, const auto &row) { return value < row.first; });
        // The pointers lead into the copy and hold only while the shared lock does, so the text is
        // written before returning.
        std::vector<const Json::Value *> answer;
        for (; first != rows.end(); ++first)
            answer.push_back(&first->second);
        return RowsText(answer);
    }
    if (const QRegularExpressionMatch match = VersionsStatement().match(sql); match.hasMatch()) {
        QStringList names;
        static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
        for (auto it = quoted.globalMatch(match.captured(1)); it.hasNext();)
            names << it.next().captured(1);
        // IN gives a table's row once even if its name is listed twice.
        names.removeDuplicates();
        std::shared_lock lock(FMutex);
        if (!FValid)
            return std::nullopt;
        std::vector<Json::Value> rows;
        for (const QString &name : names) {
            const auto found = FTables.find(name);
            if (found == FTables.end())
                continue;
            Json::Value row = Json::Value::Object();
            row.Set("TABLE_NAME", Json::Value(found->second.Name));
            row.Set("LAST_VERSION", Json::Value(found->second.High));
            rows.push_back(std::move(row));
        }
        // Pointers are taken only after the vector is complete, because growing it would move the
        // rows.
        std::vector<const Json::Value *> answer;
        for (const Json::Value &row : rows)
            answer.push_back(&row);
        return RowsText(answer);
    }
    return std::nullopt;
}

// All or nothing: a single id without a kept text, such as that of a deleted row, gives an empty
// result, and the caller can turn to Rows(). It serves only users whose own read of the table has
// succeeded before.
std::optional<TFeedRows> TChangeFeed::KeptRows(const QString &sql, qint64 userId) const
{
    const std::optional<TRowFetch> fetch = RowFetchOf(sql);
    if (!fetch)
        return std::nullopt;
    std::shared_lock lock(FMutex);
    const auto found = FTables.find(fetch->Table);
    if (!FValid || found == FTables.end() || !found->second.Readers.contains(userId))
        return std::nullopt;
    const TTable &table = found->second;
    std::vector<QByteArray> texts;
    for (const qint64 id : fetch->Ids) {
        const auto row = table.Kept.find(id);
        if (row == table.Kept.end())
            return std::nullopt;
        texts.push_back(row->second);
    }
    return JoinedRows(texts);
}

// Gives the kept rows it may and fetches the others through the caller's read, then keeps what
// came back. An empty result means the statement is no fetch by id or the table has no valid copy;
// read has not been called then. An exception from read passes through and leaves the copies
// unchanged.
std::optional<TFeedRows> TChangeFeed::Rows(const QString &sql, qint64 userId, const TRowRead &read)
{
    const std::optional<TRowFetch> fetch = RowFetchOf(sql);
    if (!fetch)
        return std::nullopt;
    const QString &name = fetch->Table;
    const std::vector<qint64> &ids = fetch->Ids;
    qint64 readAfter = 0;
    // The reply's rows as text, the kept ones first; the statement that reads the rest.
    std::vector<QByteArray> texts;
    QString rest = sql;
    {
        std::shared_lock lock(FMutex);
        const auto found = FTables.find(name);
        if (!FValid || found == FTables.end())
            return std::nullopt;
        const TTable &table = found->second;
        // A user not yet among the readers gets nothing from the kept rows; the full statement
        // runs as his own read. For a known reader asking for 4, 5 and 6 with 5 kept, only 4 and 6
        // are read and the reply's order is 5, 4, 6.
        if (table.Readers.contains(userId)) {
            QStringList missing;
            for (const qint64 id : ids) {
                if (const auto row = table.Kept.find(id); row != table.Kept.end())
                    texts.push_back(row->second);
                else
                    missing << QString::number(id);
            }
            if (missing.isEmpty())
                return JoinedRows(texts);
            rest = RowsByIdStatement(name, missing);
        }
        // Noted before the read, under the lock, as the log position that the rows read are at
        // least as new as.
        readAfter = table.High;
    }
    const Json::Value rows = read(rest);
    // Each row read is written once, outside the lock, for the reply and for keeping.
    const size_t firstRead = texts.size();
    // Every row adds one text, even without an ID, so rows[i] stays at firstRead + i.
    for (qsizetype i = 0; i < rows.Count(); ++i)
        texts.push_back(RowText(rows[i]));
    std::unique_lock lock(FMutex);
    // Looked up again, because Restart may have cleared the tables while the lock was released.
    const auto found = FTables.find(name);
    if (FValid && found != FTables.end()) {
        TTable &table = found->second;
        table.Readers.insert(userId);
        // A row whose log moved after the read began may be older than the database holds now.
        if (table.Low <= readAfter) {
            if (table.Kept.size() + size_t(rows.Count()) > size_t(kMaxKeptRowsPerTable))
                table.Kept.clear();
            for (qsizetype i = 0; i < rows.Count(); ++i) {
                const Json::Value *id = rows[i].Find("ID");
                if (!id || !id->IsNumber())
                    continue;
                // With readAfter 120, a row last logged at 123 is not kept, while one at 118 or
                // without an entry is. The check on Low above ensures that no entry past 120 has
                // been trimmed away.
                const auto last = table.LastLogOf.find(id->AsInt64());
                if (last == table.LastLogOf.end() || last->second <= readAfter)
                    table.Kept[id->AsInt64()] = texts[firstRead + size_t(i)];
            }
        }
    }
    // The texts are local, so joining them needs no lock.
    lock.unlock();
    return JoinedRows(texts);
}

// The statement has no parameters, so one stored reply fits every user who has read the marks
// himself since they were last forgotten. FValid plays no part, as marks do not come from the log.
std::optional<TFeedRows> TChangeFeed::KeptMarks(const QString &sql, qint64 userId) const
{
    if (!MarksStatement().match(sql).hasMatch())
        return std::nullopt;
    std::shared_lock lock(FMutex);
    if (!FMarks || !FMarkReaders.contains(userId))
        return std::nullopt;
    return FMarks;
}

// A user who is not yet a reader runs his own read even when a reply is stored, and his result
// then replaces it.
std::optional<TFeedRows> TChangeFeed::Marks(const QString &sql, qint64 userId, const TRowRead &read)
{
    if (!MarksStatement().match(sql).hasMatch())
        return std::nullopt;
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(FMutex);
        if (FMarks && FMarkReaders.contains(userId))
            return FMarks;
        generation = FMarksGeneration;
    }
    const Json::Value rows = read(sql);
    std::vector<QByteArray> texts;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        texts.push_back(RowText(rows[i]));
    TFeedRows reply = JoinedRows(texts);
    std::unique_lock lock(FMutex);
    // A mark written while the read ran may be missing from it.
    if (generation == FMarksGeneration) {
        // If ForgetMarks raised the generation from 4 to 5 during the read, this caller still gets
        // his reply, but it is not stored for others.
        FMarks = reply;
        FMarkReaders.insert(userId);
    }
    return reply;
}

// Raising the generation also keeps a Marks() read already under way from storing its reply.
// Clearing the readers makes each user read once more before being served from memory.
void TChangeFeed::ForgetMarks()
{
    std::unique_lock lock(FMutex);
    ++FMarksGeneration;
    FMarks.reset();
    FMarkReaders.clear();
}

} // namespace DataServer
