/*
 * Carries one JSON request and one JSON reply per connection over a local socket, each ended by a
 * newline. The listening side gathers bytes until the line ends or outgrows the limit, then passes
 * the parsed object to the handler with a callback that writes the reply and closes the
 * connection. The calling side blocks while it connects, writes and reads, and takes a non-empty
 * "error" text in the reply as failure.
 */
#include "Platform/DataServer/DataServer.LocalChannel.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

namespace DataServer {

namespace {

Q_LOGGING_CATEGORY(lcLocalChannel, "velmora.dataserver.local")

QByteArray Line(const Json::Value &AValue) { return Json::Write(AValue) + '\n'; }

// Asks the kernel who is at the other end; a query that fails counts as another user.
bool IsOwnUser(const QLocalSocket &ASocket)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(ASocket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0
        && peer.uid == ::geteuid();
}

} // namespace

class TLocalChannel::TImpl {
public:
    qint64 MaxRequestBytes = 0;
    THandler Handler;
    QLocalServer Server;
};

TLocalChannel::TLocalChannel(qint64 AMaxRequestBytes, THandler AHandler, QObject *AParent)
    : QObject(AParent), FImpl(std::make_unique<TImpl>())
{
    FImpl->MaxRequestBytes = AMaxRequestBytes;
    FImpl->Handler = std::move(AHandler);
    // The socket file's mode keeps other accounts out.
    FImpl->Server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&FImpl->Server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket *socket = FImpl->Server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!IsOwnUser(*socket)) {
                qCWarning(lcLocalChannel).noquote() << "a peer of another user was refused on" << FImpl->Server.fullServerName();
                socket->abort();
                continue;
            }
            // The request's bytes as they come, and how far they were searched for the line's end.
            auto received = std::make_shared<QByteArray>();
            auto searched = std::make_shared<qsizetype>(0);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, received, searched] {
                QByteArray &buffer = *received;
                buffer += socket->readAll();
                // The search resumes where the last one ended, so a request that comes in many
                // pieces is not scanned from its start again.
                const qsizetype end = buffer.indexOf('\n', *searched);
                *searched = buffer.size();
                // With a limit of 10, ten bytes without a newline keep waiting and an eleventh is
                // refused; ten bytes and their newline (end is 10) pass.
                if (end < 0 && buffer.size() <= FImpl->MaxRequestBytes)
                    return;
                // A connection carries one request: whatever follows the first line is not read
                // here.
                disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
                // The handler may keep the callback after the peer has left and the socket is
                // deleted; the pointer is null then and the reply is dropped.
                const QPointer<QLocalSocket> target(socket);
                const TAnswer answer = [target](const Json::Value &AReply) {
                    if (!target)
                        return;
                    target->write(Line(AReply));
                    // Closes only once the pending reply bytes have been written.
                    target->disconnectFromServer();
                };
                Json::Value request;
                if (end < 0 || end > FImpl->MaxRequestBytes)
                    answer(LocalReply(QStringLiteral("the request is longer than %1 bytes").arg(FImpl->MaxRequestBytes)));
                else if (Json::TryParse(buffer.left(end), request) || !request.IsObject())
                    answer(LocalReply(QStringLiteral("the request cannot be read")));
                else {
                    buffer.clear();
                    buffer.squeeze();
                    FImpl->Handler(request, answer);
                }
            });
        }
    });
}

TLocalChannel::~TLocalChannel()
{
    FImpl->Server.close();
}

bool TLocalChannel::Listen(const QString &APath, QString &AError)
{
    // One data server per folder: a socket file found here is a dead server's.
    QLocalServer::removeServer(APath);
    if (FImpl->Server.listen(APath))
        return true;
    AError = QStringLiteral("cannot listen on %1: %2").arg(APath, FImpl->Server.errorString());
    return false;
}

// An empty error gives an empty object, which CallLocalChannel reports as Answered.
Json::Value LocalReply(const QString &AError)
{
    Json::Value reply = Json::Value::Object();
    if (!AError.isEmpty())
        reply.Add("error", AError);
    return reply;
}

// NoServer means only that the connection failed; a later failure, or a reply carrying an error,
// is Failed. AAnswerWaitMs bounds each single wait, not the whole call.
TLocalCall CallLocalChannel(const QString &APath, const Json::Value &ARequest, int AConnectWaitMs, int AAnswerWaitMs,
                            Json::Value &AReply, QString &AError)
{
    QLocalSocket socket;
    socket.connectToServer(APath);
    if (!socket.waitForConnected(AConnectWaitMs)) {
        AError = QStringLiteral("no data server answers on %1 (%2)").arg(APath, socket.errorString());
        return TLocalCall::NoServer;
    }
    socket.write(Line(ARequest));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(AAnswerWaitMs)) {
            AError = QStringLiteral("the data server did not take the request: %1").arg(socket.errorString());
            return TLocalCall::Failed;
        }
    QByteArray answer;
    // Reads what has already arrived before each wait, since waitForReadyRead reports only new
    // data.
    for (answer += socket.readAll(); !answer.contains('\n'); answer += socket.readAll())
        if (!socket.waitForReadyRead(AAnswerWaitMs)) {
            AError = QStringLiteral("the data server did not answer: %1").arg(socket.errorString());
            return TLocalCall::Failed;
        }
    // A true result from TryParse is taken as a failed parse.
    if (Json::TryParse(answer.left(answer.indexOf('\n')), AReply) || !AReply.IsObject()) {
        AError = QStringLiteral("the data server's answer cannot be read");
        return TLocalCall::Failed;
    }
    AError = TextMember(AReply, "error");
    return AError.isEmpty() ? TLocalCall::Answered : TLocalCall::Failed;
}

// A missing member and one that is not a string both read as empty.
QString TextMember(const Json::Value &AObject, const char *AName)
{
    const Json::Value *value = AObject.Find(AName);
    return value && value->IsString() ? value->AsString() : QString();
}

bool FlagMember(const Json::Value &AObject, const char *AName)
{
    const Json::Value *value = AObject.Find(AName);
    return value && value->IsBool() && value->AsBool();
}

} // namespace DataServer
