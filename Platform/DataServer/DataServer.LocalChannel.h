#pragma once

#include "Platform/Json/Json.Value.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// A socket in the data folder through which a command-line tool asks the data server running on
// the folder: one request, one answer, each a line of compact JSON. Only the account the server
// runs as may open the socket, and a peer of another user is refused.
namespace DataServer {

// The server's end; lives on the server's thread.
class TLocalChannel : public QObject {
public:
    // Sends the answer; called once, at once or later, on the channel's thread.
    using TAnswer = std::function<void(const Json::Value &AReply)>;
    using THandler = std::function<void(const Json::Value &ARequest, TAnswer AAnswer)>;
    // A request line longer than AMaxRequestBytes is refused unread.
    TLocalChannel(qint64 AMaxRequestBytes, THandler AHandler, QObject *AParent = nullptr);
    ~TLocalChannel() override;
    // Replaces a socket file a server that died left behind; false with AError when it cannot listen.
    bool Listen(const QString &APath, QString &AError);

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Runs AWork off the channel's thread, then AThen on it: for requests whose work takes a while.
using TChannelRunner = std::function<void(std::function<void()> AWork, std::function<void()> AThen)>;

// An answer: an empty object when AError is empty, else one that carries the error.
Json::Value LocalReply(const QString &AError);

enum class TLocalCall {
    // Nobody listens on the socket (AError says why); nothing was sent.
    NoServer,
    // The exchange broke off, or the server refused the request; AError says which.
    Failed,
    Answered,
};

// Sends ARequest to the server listening on APath and waits for its answer, AConnectWaitMs for the
// connection and AAnswerWaitMs for each step after it.
TLocalCall CallLocalChannel(const QString &APath, const Json::Value &ARequest, int AConnectWaitMs, int AAnswerWaitMs,
                            Json::Value &AReply, QString &AError);

// The string member AName of AObject; empty when it is missing or not a string.
QString TextMember(const Json::Value &AObject, const char *AName);
// The boolean member AName of AObject; false when it is missing or not a boolean.
bool FlagMember(const Json::Value &AObject, const char *AName);

} // namespace DataServer
