// The transports polling sends its SQL through: the adapter over the asynchronous SQL client, and
// the wrapper that tells of replies refused for want of a session.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling_p.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

namespace {

const QString kClientGone = QStringLiteral("TkvtSQLTransportAdapter: the TSQLRestClient was destroyed");

} // namespace

TkvtSQLTransportAdapter::TkvtSQLTransportAdapter(TSQLRestClient *AClient) : FClient(AClient)
{
    // A null client is refused here with an exception, so a null FClient met later in the execute
    // methods means that the client has gone since construction.
    if (!AClient)
        throw Rtl::Exception(QStringLiteral("TkvtSQLTransportAdapter: expected TSQLRestClient"));
}

TkvtSQLTransportAdapter::~TkvtSQLTransportAdapter() = default;

TSQLRestClient *TkvtSQLTransportAdapter::Client() const { return FClient.data(); }

void TkvtSQLTransportAdapter::ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback)
{
    // With the client gone, the callback runs at once, inside this call, with no reply and
    // kClientGone as its error. Callers must therefore be ready for an answer before the call
    // returns; the two methods below behave alike.
    if (!FClient) {
        if (ACallback)
            ACallback(nullptr, kClientGone);
        return;
    }
    FClient->ExecuteSQLSilentAsync(ASQL, std::move(ACallback));
}

void TkvtSQLTransportAdapter::ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                                                    TkvtSQLResultProc ACallback)
{
    if (!FClient) {
        if (ACallback)
            ACallback(nullptr, kClientGone);
        return;
    }
    FClient->ExecuteSQLAsync(ASQL, TSQLParams(AParams.begin(), AParams.end()), std::move(ACallback));
}

void TkvtSQLTransportAdapter::ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId,
                                                   TkvtSQLResultProc ACallback)
{
    if (!FClient) {
        if (ACallback)
            ACallback(nullptr, kClientGone);
        return;
    }
    FClient->ExecuteSQLAsyncBatch(AStatements, ABatchId, std::move(ACallback));
}

namespace kvtClient::Polling {

TSessionWatchTransport::TSessionWatchTransport(std::shared_ptr<IkvtSQLTransport> ATransport,
                                               std::shared_ptr<IkvtSQLBatchTransport> ABatch,
                                               std::function<void()> AOnSessionRefused)
    : FTransport(std::move(ATransport)), FBatch(std::move(ABatch)), FOnSessionRefused(std::move(AOnSessionRefused))
{
}

TkvtSQLResultProc TSessionWatchTransport::Watched(TkvtSQLResultProc ACallback) const
{
    // The closure holds its own copies of the refusal handler and of the caller's callback and
    // does not touch this, so a reply may still come after the wrapper is destroyed.
    return [onRefused = FOnSessionRefused, ACallback = std::move(ACallback)](const Json::Value *AResult, const QString &AError) {
        // The handler is called without a test: an empty one would throw on the first refused
        // reply. It runs before the caller's callback, so that code already finds the session
        // marked as lost and does not start the timer again.
        if (SessionRefused(AResult, AError))
            onRefused();
        if (ACallback)
            ACallback(AResult, AError);
    };
}

void TSessionWatchTransport::ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback)
{
    FTransport->ExecuteSQLAsync(ASQL, Watched(std::move(ACallback)));
}

void TSessionWatchTransport::ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                                                   TkvtSQLResultProc ACallback)
{
    FTransport->ExecuteSQLParamsAsync(ASQL, AParams, Watched(std::move(ACallback)));
}

void TSessionWatchTransport::ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId,
                                                  TkvtSQLResultProc ACallback)
{
    // FBatch is null when the wrapped transport cannot send batches, and it is not tested here.
    // SetupProvider keeps to that rule by leaving FBatchTransport null in that case, although this
    // class always offers the method.
    FBatch->ExecuteSQLAsyncBatch(AStatements, ABatchId, Watched(std::move(ACallback)));
}

} // namespace kvtClient::Polling
