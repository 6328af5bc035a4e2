#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One HTTP(S) exchange over libcurl, as the data-server transport and the application's other
// HTTPS clients run it: TLS verified against the system's roots or a CA file, connect and idle
// time-outs, a reply size bound, and the calling thread's TTransferAbort
// (kvtClient.IndyHttp.h) checked at least once a second.
namespace kvtClient::IndyHttp {

enum class TTlsRange { Tls12Only, Tls10To12 };

// One HTTP exchange, fully described; nothing of it is shared with another exchange.
struct THttpExchange {
    QByteArray Url;
    bool Post = false;
    QByteArray Body;
    QList<QByteArray> Headers;
    int ConnectTimeoutMs = 0;
    int ReadTimeoutMs = 0;
    TTlsRange TlsRange = TTlsRange::Tls12Only;
    bool FollowRedirects = false;
    QString CAFile;
    int MaxReplySize = 0;
};

struct THttpReply {
    int StatusCode = 0;
    QString StatusLine;
    QByteArray Body;
};

// Runs the exchange; any status comes back, only transport failures raise EHttpTransportError.
THttpReply PerformExchange(const THttpExchange &AExchange);

} // namespace kvtClient::IndyHttp
