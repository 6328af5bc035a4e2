/*
 * Keeps in memory who is logged in and who is online. TSessions maps tokens to sessions: Open
 * makes both, Find and Refresh keep a session in use, BindUser attaches the user, and Close,
 * idleness or lack of room ends it with its tokens. TPresence keeps one entry for each database,
 * user and workstation, renewed by heartbeats. Each class has its own mutex, taken by the public
 * methods; the private helpers lock nothing and expect it to be held. Ages are measured on the
 * monotonic clock, so setting the system time ends no session.
 */
#include "Platform/DataServer/DataServer.Sessions.h"

#include "Platform/DataServer/DataServer.Accounts.h"

#include <algorithm>

namespace DataServer {

namespace {

// 256 bits: a token cannot be guessed.
constexpr int kTokenBytes = 32;

// 128 bits: a session's key is unique across the server's runs too.
constexpr int kSessionKeyBytes = 16;

} // namespace

// Returns the new session's token, or an empty text when the limits are reached and no session may
// be ended for it. The session has no user until BindUser.
QString TSessions::Open(const QString &login, const QString &dbCode, TSession *opened)
{
    std::lock_guard lock(FMutex);
    const qint64 nowMs = FClock.MonotonicMs();
    ForgetExpired(nowMs);
    const auto ofDatabase = std::count_if(FSessions.begin(), FSessions.end(),
                                          [&](const auto &item) { return item.second.Session.DbCode == dbCode; });
    if (ofDatabase >= FLimits.MaxSessionsPerDatabase) {
        // A full database makes room among its own sessions, so it takes none from the others.
        if (!MakeRoom(dbCode, nowMs))
            return {};
    } else if (static_cast<int>(FSessions.size()) >= FLimits.MaxSessions) {
        // When the whole server is full, a database that has sessions gives up one of its own. One
        // that has none may take the place of a session of any database, which the empty code
        // stands for; otherwise nobody could log in to it.
        if (!MakeRoom(ofDatabase > 0 ? dbCode : QString(), nowMs))
            return {};
    }
    const quint64 id = ++FLastSessionId;
    TEntry &entry = FSessions[id];
    entry.Session.Id = id;
    entry.Session.DbCode = dbCode;
    entry.Session.Login = login;
    entry.Session.User.SessionKey = RandomHex(kSessionKeyBytes);
    entry.LastUsedMs = nowMs;
    QString token = NewToken();
    // The 0 marks the token as the session's current one; Refresh puts the time of its replacement
    // there.
    FTokens[token] = {id, 0};
    if (opened)
        *opened = entry.Session;
    return token;
}

std::optional<TSession> TSessions::Find(const QString &token)
{
    std::lock_guard lock(FMutex);
    const qint64 nowMs = FClock.MonotonicMs();
    ForgetExpired(nowMs);
    const auto found = FTokens.find(token);
    // The sweep may be up to a second behind, so the token is tested itself. IsLive also makes
    // sure that the session exists, which the lookup below relies on.
    if (found == FTokens.end() || !IsLive(found->second, nowMs))
        return std::nullopt;
    TEntry &entry = FSessions.at(found->second.SessionId);
    entry.LastUsedMs = nowMs;
    // From now on MakeRoom spares the session while its last use is recent.
    entry.Used = true;
    return entry.Session;
}

// Gives the session a new token. The old one still works for kReplacedTokenGraceMs, so requests
// already sent with it are not turned away.
std::optional<QString> TSessions::Refresh(const QString &token)
{
    std::lock_guard lock(FMutex);
    const qint64 nowMs = FClock.MonotonicMs();
    ForgetExpired(nowMs);
    const auto found = FTokens.find(token);
    if (found == FTokens.end() || !IsLive(found->second, nowMs))
        return std::nullopt;
    const quint64 id = found->second.SessionId;
    FSessions.at(id).LastUsedMs = nowMs;
    FSessions.at(id).Used = true;
    for (auto &[text, item] : FTokens) {
        // Tokens replaced earlier keep their time. If A gave way to B at 1000 and B is replaced at
        // 5000, A still counts from 1000; else each refresh would prolong it.
        if (item.SessionId == id && item.ReplacedAtMs == 0)
            item.ReplacedAtMs = nowMs;
    }
    QString fresh = NewToken();
    // Added after the loop, which would otherwise mark the new token as replaced too.
    FTokens[fresh] = {id, 0};
    return fresh;
}

// Ends one session of the database, or of any when dbCode is empty, and returns false when none
// may be ended.
bool TSessions::MakeRoom(const QString &dbCode, qint64 nowMs)
{
    // Unused for longest, a session without a logged-in user before any with one; never one in use.
    const auto rank = [](const TEntry &entry) { return std::pair(entry.Session.User.Bound, entry.LastUsedMs); };
    auto victim = FSessions.end();
    for (auto it = FSessions.begin(); it != FSessions.end(); ++it) {
        if ((!dbCode.isEmpty() && it->second.Session.DbCode != dbCode)
            || (it->second.Used && nowMs - it->second.LastUsedMs < kSessionInUseMs))
            continue;
        if (victim == FSessions.end() || rank(it->second) < rank(victim->second))
            victim = it;
    }
    if (victim == FSessions.end())
        return false;
    End(victim->first);
    return true;
}

// Ends the session with all its tokens. Liveness is not tested, so a replaced token still known
// here closes the session as well.
bool TSessions::Close(const QString &token)
{
    std::lock_guard lock(FMutex);
    const auto found = FTokens.find(token);
    if (found == FTokens.end())
        return false;
    End(found->second.SessionId);
    return true;
}

bool TSessions::BindUser(const QString &token, const TUserContext &user, const QString &userName, const QString &onlineName)
{
    std::lock_guard lock(FMutex);
    const auto found = FTokens.find(token);
    if (found == FTokens.end())
        return false;
    TSession &session = FSessions.at(found->second.SessionId).Session;
    // These two belong to the session, not to the user, and the assignment below would overwrite
    // them.
    const QString key = session.User.SessionKey;
    const qint64 epoch = session.User.EpochTold;
    session.User = user;
    session.User.SessionKey = key;
    session.User.EpochTold = epoch;
    session.UserName = userName;
    session.OnlineName = onlineName.isEmpty() ? userName : onlineName;
    // A user's flood of logins ends their own oldest sessions, never another user's.
    const quint64 id = session.Id;
    const auto sameUser = [&](const TEntry &entry) {
        return entry.Session.Id != id && entry.Session.User.Bound && entry.Session.User.UserId == user.UserId
            && entry.Session.DbCode == session.DbCode;
    };
    for (;;) {
        auto oldest = FSessions.end();
        // Starts at 1 for the session being bound, which sameUser leaves out, so that it is never
        // the one ended.
        int count = 1;
        for (auto it = FSessions.begin(); it != FSessions.end(); ++it) {
            if (!sameUser(it->second))
                continue;
            ++count;
            if (oldest == FSessions.end() || it->second.LastUsedMs < oldest->second.LastUsedMs)
                oldest = it;
        }
        // With a limit of 3 and 5 sessions, two rounds end the two unused for longest. When no
        // other session is left the loop ends, whatever the limit.
        if (count <= FLimits.MaxSessionsPerUser || oldest == FSessions.end())
            break;
        End(oldest->first);
    }
    return true;
}

void TSessions::TellEpoch(quint64 sessionId, qint64 epoch)
{
    std::lock_guard lock(FMutex);
    // The session may have ended since the caller read its id; then there is nothing to note.
    if (const auto found = FSessions.find(sessionId); found != FSessions.end())
        found->second.Session.User.EpochTold = epoch;
}

int TSessions::Count()
{
    std::lock_guard lock(FMutex);
    ForgetExpired(FClock.MonotonicMs());
    return static_cast<int>(FSessions.size());
}

void TSessions::End(quint64 sessionId)
{
    // The tokens go with the session, so none is left pointing to an id that no longer exists.
    std::erase_if(FTokens, [sessionId](const auto &item) { return item.second.SessionId == sessionId; });
    FSessions.erase(sessionId);
}

// A token lives while its session has not been idle too long and, if it was replaced, while its
// grace lasts. Both limits are inclusive.
bool TSessions::IsLive(const TToken &token, qint64 nowMs) const
{
    if (token.ReplacedAtMs != 0 && nowMs - token.ReplacedAtMs > kReplacedTokenGraceMs)
        return false;
    const auto session = FSessions.find(token.SessionId);
    return session != FSessions.end() && nowMs - session->second.LastUsedMs <= kSessionIdleTimeoutMs;
}

void TSessions::ForgetExpired(qint64 nowMs)
{
    // A sweep passes over every token: once a second at most; IsLive answers in between.
    if (nowMs - FLastSweepMs < 1000)
        return;
    FLastSweepMs = nowMs;
    // Ids are collected first, because End erases from the map this loop walks over.
    std::vector<quint64> idle;
    for (const auto &[id, entry] : FSessions) {
        if (nowMs - entry.LastUsedMs > kSessionIdleTimeoutMs)
            idle.push_back(id);
    }
    for (quint64 id : idle)
        End(id);
    // Takes the replaced tokens whose grace is over; their sessions stay.
    std::erase_if(FTokens, [&](const auto &item) { return !IsLive(item.second, nowMs); });
}

QString TSessions::NewToken()
{
    return RandomHex(kTokenBytes);
}

// Adds or renews the entry of a user at a workstation. Only a new entry can push out an old one,
// the one unseen for longest, so renewing costs nobody their place.
void TPresence::Beat(quint64 sessionId, const QString &dbCode, const QString &userName, const QString &workstation,
                     const QString &appVersion, const QString &ipAddress)
{
    std::lock_guard lock(FMutex);
    ForgetExpired();
    const qint64 nowMs = FClock.MonotonicMs();
    const QDateTime now = FClock.Now();
    const TKey key{dbCode, userName, workstation};
    if (!FEntries.contains(key)) {
        // A session, or a user, that fills the list makes room in their own entries only.
        const auto makeRoom = [&](int most, const std::function<bool(const TKey &, const TEntry &)> &owns) {
            std::vector<std::map<TKey, TEntry>::iterator> own;
            for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
                if (owns(it->first, it->second))
                    own.push_back(it);
            }
            // Stops below the limit, not at it, as one entry is about to be added: with a limit of
            // 4 and 4 entries, the oldest goes and the new one makes 4 again.
            if (static_cast<int>(own.size()) < most)
                return;
            const auto oldest = std::min_element(own.begin(), own.end(), [](const auto &a, const auto &b) {
                return a->second.LastSeenMs < b->second.LastSeenMs;
            });
            FEntries.erase(*oldest);
        };
        makeRoom(kMaxPresencePerSession, [&](const TKey &, const TEntry &entry) { return entry.SessionId == sessionId; });
        makeRoom(kMaxPresencePerUser,
                 [&](const TKey &other, const TEntry &) { return other.DbCode == dbCode && other.UserName == userName; });
    }
    auto [entry, added] = FEntries.try_emplace(key);
    TEntry &item = entry->second;
    // Set at each beat: after a new login the new session takes the entry over, and Leave from the
    // former session no longer removes it.
    item.SessionId = sessionId;
    // The time of connecting and the place in the list stay as first set; the lines below the
    // block are renewed at each beat.
    if (added) {
        item.User.UserName = userName;
        item.User.DbCode = dbCode;
        item.User.Workstation = workstation;
        item.User.ConnectedAt = now;
        item.ConnectedMs = nowMs;
        item.Order = ++FLastOrder;
    }
    item.User.IpAddress = ipAddress;
    item.User.AppVersion = appVersion;
    item.User.LastSeen = now;
    item.LastSeenMs = nowMs;
}

// Removes the entry only for the session that beat last, and returns false for another one or when
// there is no entry.
bool TPresence::Leave(quint64 sessionId, const QString &dbCode, const QString &userName, const QString &workstation)
{
    std::lock_guard lock(FMutex);
    const auto found = FEntries.find({dbCode, userName, workstation});
    if (found == FEntries.end() || found->second.SessionId != sessionId)
        return false;
    FEntries.erase(found);
    return true;
}

QList<TOnlineUser> TPresence::Online(const QString &dbCode) const
{
    std::lock_guard lock(FMutex);
    ForgetExpired();
    // Pointers into the map are good only while the lock is held; the result is made of copies.
    std::vector<const TEntry *> entries;
    for (const auto &[key, entry] : FEntries) {
        if (key.DbCode == dbCode)
            entries.push_back(&entry);
    }
    // In the order the entries were added, so the list does not jump about with each heartbeat.
    std::sort(entries.begin(), entries.end(), [](const TEntry *a, const TEntry *b) { return a->Order < b->Order; });
    const qint64 nowMs = FClock.MonotonicMs();
    QList<TOnlineUser> users;
    for (const TEntry *entry : entries) {
        TOnlineUser user = entry->User;
        // Whole seconds, rounded down: 90500 ms gives 90.
        user.OnlineSeconds = (nowMs - entry->ConnectedMs) / 1000;
        users << user;
    }
    return users;
}

int TPresence::TotalOnline() const
{
    std::lock_guard lock(FMutex);
    ForgetExpired();
    return static_cast<int>(FEntries.size());
}

// Called by Beat, Online and TotalOnline, so none of them counts an entry whose heartbeats have
// ceased. Unlike the sessions' sweep, it runs in full at each call.
void TPresence::ForgetExpired() const
{
    const qint64 nowMs = FClock.MonotonicMs();
    std::erase_if(FEntries, [nowMs](const auto &item) { return nowMs - item.second.LastSeenMs > kPresenceTimeoutMs; });
}

} // namespace DataServer
