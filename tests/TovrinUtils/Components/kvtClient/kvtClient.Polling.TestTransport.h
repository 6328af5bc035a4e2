/*
 * Stands in for the server and the clock so that a test decides when each thing happens. Code
 * under test sends requests through the transport, which stores them in order; the test then picks
 * one by its index and replies, running the stored callback on the spot. The timer runs nothing by
 * itself: the test fires it by hand, and the handler may start it again. Nothing here waits or
 * uses threads, so replies can be given late or out of order and the outcome stays repeatable.
 */
#pragma once

// A scripted transport and a hand-driven timer for the polling and save-chain state machines.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace PollingTest {

// Kind tells which fields are filled: SQL for Query, SQL and Params for Params, Statements and
// BatchId for Batch. A batch leaves SQL empty, so a search by SQL prefix does not find it.
struct TRequest {
    enum class TKind { Query, Params, Batch };
    TKind Kind = TKind::Query;
    QString SQL;
    std::vector<Rtl::TVariant> Params;
    QStringList Statements;
    QString BatchId;
    TkvtSQLResultProc Callback;
    bool Answered = false;
};

// Every request is kept. A responder, when set, may answer a request at once; the others wait
// for Answer or Fail.
class TFakeTransport final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    using TResponder = std::function<std::optional<Json::Value>(const TRequest &ARequest)>;

    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override
    {
        TRequest request;
        request.SQL = ASQL;
        request.Callback = std::move(ACallback);
        Push(std::move(request));
    }
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override
    {
        TRequest request;
        request.Kind = TRequest::TKind::Params;
        request.SQL = ASQL;
        request.Params = AParams;
        request.Callback = std::move(ACallback);
        Push(std::move(request));
    }
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TkvtSQLResultProc ACallback) override
    {
        TRequest request;
        request.Kind = TRequest::TKind::Batch;
        request.Statements = AStatements;
        request.BatchId = ABatchId;
        request.Callback = std::move(ACallback);
        Push(std::move(request));
    }

    // An index stays valid for the whole test, because answered requests are marked and not
    // removed.
    std::deque<TRequest> Requests;
    TResponder Responder;

    // Requests not answered yet, oldest first.
    std::vector<size_t> Open() const
    {
        std::vector<size_t> open;
        for (size_t i = 0; i < Requests.size(); ++i) {
            if (!Requests[i].Answered)
                open.push_back(i);
        }
        return open;
    }
    const TRequest &Last() const { return Requests.back(); }

    void Answer(size_t AIndex, const Json::Value &AReply)
    {
        // Take marks the request before the callback runs, so a callback that sends new requests
        // or looks at Open no longer sees this one as waiting.
        TkvtSQLResultProc callback = Take(AIndex);
        if (callback)
            callback(&AReply, QString());
    }
    void Answer(size_t AIndex, const char *AJson) { Answer(AIndex, Json::Parse(QByteArray(AJson))); }
    // The transport's own failure: no reply object.
    void Fail(size_t AIndex, const QString &AError)
    {
        TkvtSQLResultProc callback = Take(AIndex);
        if (callback)
            callback(nullptr, AError);
    }

private:
    void Push(TRequest ARequest)
    {
        Requests.push_back(std::move(ARequest));
        // The request is stored before the responder is asked, since Answer finds it by index.
        const size_t index = Requests.size() - 1;
        if (Responder) {
            if (std::optional<Json::Value> reply = Responder(Requests[index]))
                Answer(index, *reply);
        }
    }
    TkvtSQLResultProc Take(size_t AIndex)
    {
        // An index out of range throws std::out_of_range here.
        TRequest &request = Requests.at(AIndex);
        if (request.Answered)
            throw std::logic_error("request answered twice");
        request.Answered = true;
        return std::move(request.Callback);
    }
};

class TFakeTimer final : public IkvtPollingTimer {
public:
    void SetOnTimer(std::function<void()> AHandler) override { FHandler = std::move(AHandler); }
    void Start(int AIntervalMs) override
    {
        FActive = true;
        FInterval = AIntervalMs;
        ++Starts;
    }
    void Stop() override { FActive = false; }
    bool Active() const override { return FActive; }
    int Interval() const override { return FInterval; }

    // What the event loop would do when the interval has passed.
    void Fire()
    {
        if (!FActive)
            throw std::logic_error("timer fired while stopped");
        // Cleared before the handler runs, so that a Start made inside the handler is still in
        // force afterwards.
        FActive = false;
        FHandler();
    }
    // Counts calls to Start, restarts of a running timer included.
    int Starts = 0;

private:
    std::function<void()> FHandler;
    bool FActive = false;
    int FInterval = 0;
};

inline Json::Value Reply(const char *AJson) { return Json::Parse(QByteArray(AJson)); }

} // namespace PollingTest
