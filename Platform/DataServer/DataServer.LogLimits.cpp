/*
 * Bounds what peers can add to the log, in length and in number of lines. PeerText quotes a short
 * prefix of peer data, and TLogLimiter keeps a time window per key, in which Admit grants the
 * first lines and counts the rest. TakeHeldBack has to be called regularly: it hands over those
 * counts, and it alone erases keys whose window has ended.
 */
#include "Platform/DataServer/DataServer.LogLimits.h"

namespace DataServer {

QString PeerText(QStringView text)
{
    QString quoted = text.left(kMaxLoggedPeerChars).toString();
    for (QChar &c : quoted) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = u'?';
    }
    if (text.size() > kMaxLoggedPeerChars)
        quoted += QStringLiteral("... (%1 characters)").arg(text.size());
    return quoted;
}

QString PeerText(QByteArrayView bytes)
{
    // Only the prefix is decoded; a character cut at its end reads as a replacement character.
    const qsizetype prefixBytes = kMaxLoggedPeerChars * 4;
    const QString decoded = QString::fromUtf8(bytes.first(std::min(bytes.size(), prefixBytes)));
    // Cut before the call, so that the other overload does not add its own length note and the one
    // below can tell the size in bytes.
    QString quoted = PeerText(QStringView(decoded).left(kMaxLoggedPeerChars));
    if (decoded.size() > kMaxLoggedPeerChars || bytes.size() > prefixBytes)
        quoted += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    return quoted;
}

TLogLimiter::TLogLimiter(TLogLimits limits, const Threading::IClock &clock) : FLimits(limits), FClock(clock) {}

bool TLogLimiter::Admit(const QString &key, const QString &line)
{
    std::lock_guard lock(FMutex);
    const qint64 now = FClock.MonotonicMs();
    auto found = FKeys.find(key);
    if (found == FKeys.end()) {
        const QString shared = QStringLiteral("\n(others)");
        // Once the map is full, new keys fall together under one shared entry; emplace returns
        // that entry if it exists already.
        found = FKeys.emplace(static_cast<int>(FKeys.size()) >= kMaxLogKeys ? shared : key, TState{now, 0, {}}).first;
    }
    TState &state = found->second;
    // A window with held lines does not restart here, as that would mix two windows in one count;
    // its key stays shut until TakeHeldBack has collected them.
    if (now - state.WindowStartMs >= FLimits.WindowMs && state.Held.Count == 0) {
        state.WindowStartMs = now;
        state.Written = 0;
    }
    if (state.Written < FLimits.LinesPerWindow) {
        ++state.Written;
        return true;
    }
    if (state.Held.Count++ == 0)
        state.Held.FirstLine = line;
    return false;
}

QList<TLogLimiter::THeldBack> TLogLimiter::TakeHeldBack(bool flush)
{
    std::lock_guard lock(FMutex);
    const qint64 now = FClock.MonotonicMs();
    QList<THeldBack> held;
    for (auto it = FKeys.begin(); it != FKeys.end();) {
        TState &state = it->second;
        const bool ended = now - state.WindowStartMs >= FLimits.WindowMs;
        if (state.Held.Count > 0 && (ended || flush)) {
            held.append(state.Held);
            state.Held = {};
        }
        // A flush empties a running window's count but keeps its entry, so the lines already
        // written still count against its limit.
        if (ended) {
            it = FKeys.erase(it);
            continue;
        }
        ++it;
    }
    return held;
}

} // namespace DataServer
