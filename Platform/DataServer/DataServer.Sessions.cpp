#include "Platform/DataServer/DataServer.Sessions.h"

#include <QRandomGenerator>

#include <algorithm>

namespace DataServer {

namespace {

// 256 bits: a token cannot be guessed.
constexpr int kTokenBytes = 32;

} // namespace

QString TSessions::Open(const QString &login, const QString &dbCode)
{
    std::lock_guard lock(FMutex);
    const quint64 id = ++FLastSessionId;
    TSession session;
    session.Id = id;
    session.DbCode = dbCode;
    session.Login = login;
    FSessions[id] = session;
    QString token = NewToken();
    FTokens[token] = id;
    return token;
}

std::optional<TSession> TSessions::Find(const QString &token) const
{
    std::lock_guard lock(FMutex);
    const auto found = FTokens.find(token);
    if (found == FTokens.end())
        return std::nullopt;
    return FSessions.at(found->second);
}

std::optional<QString> TSessions::Refresh(const QString &token)
{
    std::lock_guard lock(FMutex);
    const auto found = FTokens.find(token);
    if (found == FTokens.end())
        return std::nullopt;
    const quint64 id = found->second;
    QString fresh = NewToken();
    FTokens[fresh] = id;
    return fresh;
}

bool TSessions::Close(const QString &token)
{
    std::lock_guard lock(FMutex);
    const auto found = FTokens.find(token);
    if (found == FTokens.end())
        return false;
    const quint64 id = found->second;
    std::erase_if(FTokens, [id](const auto &item) { return item.second == id; });
    FSessions.erase(id);
    return true;
}

bool TSessions::BindUser(const QString &token, const TUserContext &user, const QString &userName)
{
    std::lock_guard lock(FMutex);
    const auto found = FTokens.find(token);
    if (found == FTokens.end())
        return false;
    TSession &session = FSessions.at(found->second);
    session.User = user;
    session.UserName = userName;
    return true;
}

QString TSessions::NewToken()
{
    quint32 words[kTokenBytes / sizeof(quint32)];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

void TPresence::Beat(quint64 sessionId, const QString &dbCode, const QString &userName, const QString &workstation,
                     const QString &appVersion, const QString &ipAddress)
{
    std::lock_guard lock(FMutex);
    ForgetExpired();
    const qint64 nowMs = FClock.MonotonicMs();
    const QDateTime now = FClock.Now();
    const TKey key{dbCode, userName, workstation};
    if (!FEntries.contains(key)) {
        // A session that fills the list with names makes room in its own entries only.
        std::vector<std::map<TKey, TEntry>::iterator> own;
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
            if (it->second.SessionId == sessionId)
                own.push_back(it);
        }
        if (static_cast<int>(own.size()) >= kMaxPresencePerSession) {
            const auto oldest = std::min_element(own.begin(), own.end(), [](const auto &a, const auto &b) {
                return a->second.LastSeenMs < b->second.LastSeenMs;
            });
            FEntries.erase(*oldest);
        }
    }
    auto [entry, added] = FEntries.try_emplace(key);
    TEntry &item = entry->second;
    item.SessionId = sessionId;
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
    std::vector<const TEntry *> entries;
    for (const auto &[key, entry] : FEntries) {
        if (key.DbCode == dbCode)
            entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry *a, const TEntry *b) { return a->Order < b->Order; });
    const qint64 nowMs = FClock.MonotonicMs();
    QList<TOnlineUser> users;
    for (const TEntry *entry : entries) {
        TOnlineUser user = entry->User;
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

void TPresence::ForgetExpired() const
{
    const qint64 nowMs = FClock.MonotonicMs();
    std::erase_if(FEntries, [nowMs](const auto &item) { return nowMs - item.second.LastSeenMs > kPresenceTimeoutMs; });
}

} // namespace DataServer
