#pragma once

// The inner parts of the asynchronous client that tests and benchmarks reach: the state the
// workers share with the client, and the hand-off of a result to the main thread.

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kvtClient::Rest::Detail {

// The error text of a call that still waited for a worker when its client was destroyed.
inline constexpr char kClientDestroyedText[] = "The SQL client was destroyed before the call ran";

// What the workers share with the client: the settings the transport is made from, the
// transport itself, and whether the client is going away.
struct TCore {
    mutable std::mutex Lock;
    QString BaseUrl;
    QString UserName;
    QString DBIndex;
    QString Workstation;
    QString AppVersion;
    QString CAFile;
    std::unique_ptr<TIndySQLClient> Client;
    std::atomic<bool> Closing{false};

    // Makes the transport on first use; concurrent first uses wait and share it. Raises the
    // address errors of TIndySQLClient.
    TIndySQLClient &EnsureClient();
    TIndySQLClient *ClientOrNull() const;
};

// From any thread: queues the completion that calls AOnResult on the main thread with the reply
// and frees the reply when AOnResult returns or raises.
void QueueCompletion(TOnSQLResult AOnResult, std::optional<Json::Value> AReply, const QString &AError);

// Reply objects on their way to a callback and not yet freed.
int LiveReplyCount();

// A call posted to a pool; its completion ends it.
void CountCallPosted();
int CallsInFlightCount();

} // namespace kvtClient::Rest::Detail
