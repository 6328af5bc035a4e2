#pragma once

#include "Platform/Threading/Threading.Clock.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <map>
#include <mutex>

// What the data server's log takes of what peers do: a bounded prefix of what a peer sent, and
// repeated lines of one source written a few at a time, the rest told as one line with their
// count, so that no peer grows the log faster than a few lines a second.
namespace DataServer {

// What a log line quotes of what a peer sent, at most.
inline constexpr qsizetype kMaxLoggedPeerChars = 120;
// Lines of one source and kind written in a window; further ones are counted only.
inline constexpr int kLogLinesPerWindow = 5;
inline constexpr qint64 kLogWindowMs = 10000;
// Sources and kinds remembered at most; past that every new one shares one budget.
inline constexpr int kMaxLogKeys = 10000;

// The text as a log line quotes it: control characters as "?", at most kMaxLoggedPeerChars
// characters, a longer text cut with its full length told.
QString PeerText(QStringView text);
QString PeerText(QByteArrayView bytes);

struct TLogLimits {
    int LinesPerWindow = kLogLinesPerWindow;
    qint64 WindowMs = kLogWindowMs;
};

// Counts lines per key (a source and the kind of line). Safe from several threads.
class TLogLimiter {
public:
    explicit TLogLimiter(TLogLimits limits = {}, const Threading::IClock &clock = Threading::DefaultClock());

    // True when a line of this key may be written now; otherwise it is counted.
    bool Admit(const QString &key, const QString &line);

    struct THeldBack {
        // The first line held back of that key in its window.
        QString FirstLine;
        int Count = 0;
    };
    // The lines held back in the windows that have ended (all when flush), and forgets them.
    QList<THeldBack> TakeHeldBack(bool flush = false);

private:
    struct TState {
        qint64 WindowStartMs = 0;
        int Written = 0;
        THeldBack Held;
    };

    const TLogLimits FLimits;
    const Threading::IClock &FClock;
    std::mutex FMutex;
    std::map<QString, TState> FKeys;
};

} // namespace DataServer
