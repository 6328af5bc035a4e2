#pragma once

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

// Who is logged in (sessions and their tokens) and who is online (heartbeats). Both live in
// memory for as long as the server runs and are safe to use from several threads.
namespace DataServer {

struct TSession {
    quint64 Id = 0;
    // The database the session was opened for; its tokens open nothing else.
    QString DbCode;
    QString Login;
    // The user whose password the session checked last (PRC_GET_ACC_INFO_2), with the name
    // HB_USERS gives; the session acts for that user from then on.
    TUserContext User;
    QString UserName;
    // How the online list names that user: the name and, in brackets, the role.
    QString OnlineName;
};

// A session that no request used for this long ends with its tokens (heartbeats use it).
inline constexpr qint64 kSessionIdleTimeoutMs = 12 * 60 * 60 * 1000;
// A session that a request used after its login (a heartbeat is one) this recently is in use: a cap
// never ends it.
inline constexpr qint64 kSessionInUseMs = 60 * 1000;
// A token that a refresh replaced stays valid this long, so that two refreshes that overlap both
// leave the caller with a working token.
inline constexpr qint64 kReplacedTokenGraceMs = 60 * 1000;
// The caps of the sessions are TSessionLimits (DataServer.Settings.h).

// Logging out ends the session with all of its tokens.
class TSessions {
public:
    explicit TSessions(const Threading::IClock &clock = Threading::DefaultClock()) : FClock(clock) {}
    explicit TSessions(TSessionLimits limits, const Threading::IClock &clock = Threading::DefaultClock())
        : FLimits(limits), FClock(clock)
    {
    }

    // Opens a session and returns its first token (and the session into opened); empty when a cap
    // is reached and every session that could make room is in use.
    QString Open(const QString &login, const QString &dbCode, TSession *opened = nullptr);
    // The session of a live token; finding it counts as a use of the session.
    std::optional<TSession> Find(const QString &token);
    // A new token of the same session; none when the token is unknown.
    std::optional<QString> Refresh(const QString &token);
    // False when the token is unknown.
    bool Close(const QString &token);
    // Binds the user to the session of the token; false when the token is unknown. onlineName:
    // the name in the online list, the user name when empty. A user past their cap of sessions
    // gives up their least recently used other one.
    bool BindUser(const QString &token, const TUserContext &user, const QString &userName, const QString &onlineName = {});
    // A reply told the session the epoch of its database (TUserContext::EpochTold).
    void TellEpoch(quint64 sessionId, qint64 epoch);

    // Sessions open now.
    int Count();

private:
    struct TToken {
        quint64 SessionId = 0;
        // When a refresh replaced it; 0 while it is the session's newest.
        qint64 ReplacedAtMs = 0;
    };
    struct TEntry {
        TSession Session;
        qint64 LastUsedMs = 0;
        // A request used it after its login (a heartbeat, a query).
        bool Used = false;
    };

    QString NewToken();
    // Under the lock: whether the token still opens its session.
    bool IsLive(const TToken &token, qint64 nowMs) const;
    // Under the lock: forgets idle sessions and replaced tokens past their grace.
    void ForgetExpired(qint64 nowMs);
    void End(quint64 sessionId);

    // Under the lock: ends one session of the database (of any when empty) that is not in use, to
    // make room; false when every one is in use.
    bool MakeRoom(const QString &dbCode, qint64 nowMs);

    const TSessionLimits FLimits;
    const Threading::IClock &FClock;
    std::mutex FMutex;
    std::unordered_map<QString, TToken> FTokens;
    std::map<quint64, TEntry> FSessions;
    quint64 FLastSessionId = 0;
    qint64 FLastSweepMs = 0;
};

// A workstation that sent no heartbeat for longer than this is no longer online.
inline constexpr qint64 kPresenceTimeoutMs = 30000;
// One session keeps at most this many entries online; a newer one replaces its oldest.
inline constexpr int kMaxPresencePerSession = 4;
// One user of a database keeps at most this many entries online, over all their sessions; a newer
// one replaces their oldest.
inline constexpr int kMaxPresencePerUser = 8;

struct TOnlineUser {
    QString UserName;
    QString DbCode;
    QString Workstation;
    QString IpAddress;
    QString AppVersion;
    QDateTime ConnectedAt;
    QDateTime LastSeen;
    qint64 OnlineSeconds = 0;
};

// One entry per database, user name and workstation, kept fresh by heartbeats. Each entry belongs
// to the session that beat for it last; only that session can take it offline. A session, and a
// user over all sessions, keep a bounded number of entries.
class TPresence {
public:
    explicit TPresence(const Threading::IClock &clock = Threading::DefaultClock()) : FClock(clock) {}

    void Beat(quint64 sessionId, const QString &dbCode, const QString &userName, const QString &workstation,
              const QString &appVersion, const QString &ipAddress);
    // False when the entry is not online or belongs to another session.
    bool Leave(quint64 sessionId, const QString &dbCode, const QString &userName, const QString &workstation);
    // The users online in one database, in the order they came online.
    QList<TOnlineUser> Online(const QString &dbCode) const;
    // Users online in every database.
    int TotalOnline() const;

private:
    struct TKey {
        QString DbCode;
        QString UserName;
        QString Workstation;
        bool operator<(const TKey &other) const
        {
            return std::tie(DbCode, UserName, Workstation) < std::tie(other.DbCode, other.UserName, other.Workstation);
        }
    };
    struct TEntry {
        quint64 SessionId = 0;
        TOnlineUser User;
        qint64 ConnectedMs = 0;
        qint64 LastSeenMs = 0;
        quint64 Order = 0;
    };

    void ForgetExpired() const;

    const Threading::IClock &FClock;
    mutable std::mutex FMutex;
    mutable std::map<TKey, TEntry> FEntries;
    quint64 FLastOrder = 0;
};

} // namespace DataServer
