// dataserver_workstations: the real data server with the demo shop, and N workstations working on
// it at once as the client does, each logged in as a staff member on a connection of its own: the
// heartbeat every 10 s, change polling of every table the client registers (6 s, slowing to 60 s
// while nothing changes) and, on average every 30 s at random, the order tab's save of a new order
// of a few items. Per N it prints the 50th and 99th percentile of a poll (one request of the
// polling engine, to its reply; and to its callback on the main thread, which all the workstations
// here share) and of a save (one SP_WO_BATCH_SAVE call), the errors, and the server's CPU
// seconds and peak memory over the run, and the CPU seconds of the workstations themselves (this
// program). The server runs on the last two processors the benchmark may use, the workstations on
// the others.

#include "Velmora_2/Model/umDMA.Batch.h"
#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kRunSeconds = 60;
constexpr int kSmokeRunSeconds = 3;
constexpr int kMeanSaveIntervalMs = 30000;
constexpr int kItemsPerSave = 3;
constexpr int kServerCores = 2;
// What one workstation may have open at once: a connection per request, the pool's workers and
// the heartbeat.
constexpr int kConnectionsPerWorkstation = TSQLRestClient::kMaxWorkers + 1;
// The most the data server takes (--connections-per-address allows no more).
constexpr int kServerConnections = 1024;
constexpr int kSettleLimitMs = 60000;
const QString kStaffPassword = QStringLiteral("1234");
// The most workstations one member of the staff is logged in at.
constexpr int kWorkstationsPerUser = 40;

// What all workstations of a run measured, on the main thread.
struct TRunStats {
    std::vector<double> PollMs;
    std::vector<double> PollDeliveredMs;
    std::vector<double> SaveMs;
    int Errors = 0;
    QString FirstError;
    int InFlight = 0;

    void Fail(const QString &AError)
    {
        if (++Errors == 1)
            FirstError = AError;
    }
};

bool ReplySucceeded(const Json::Value *AReply, const QString &AError)
{
    const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
    return AError.isEmpty() && success && success->AsBool();
}

QString ReplyError(const Json::Value *AReply, const QString &AError)
{
    if (!AError.isEmpty())
        return AError;
    const Json::Value *error = AReply ? AReply->Find("error") : nullptr;
    return error ? error->AsString() : QStringLiteral("no reply");
}

// The polling engine's requests, sent as the client's transport sends them (on a worker, to
// "/api/poll" without parameters) and timed from the call to the reply's arrival. Their callbacks
// then run on this program's main thread, which all workstations share: how late they get there
// is timed apart, since a shop's workstations each have a main thread of their own.
class TTimedTransport final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    TTimedTransport(TSQLRestClient *AClient, TRunStats *AStats) : FInner(AClient), FClient(AClient), FStats(AStats) {}

    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override
    {
        Send([ASQL](TIndySQLClient &AClient) { return AClient.ExecuteSQLAsJSON(ASQL, {}, QStringLiteral("/api/poll")); },
             std::move(ACallback));
    }
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override
    {
        Send([ASQL, params = TSQLParams(AParams.begin(), AParams.end())](TIndySQLClient &AClient) {
            return AClient.ExecuteSQLAsJSON(ASQL, params);
        }, std::move(ACallback));
    }
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TkvtSQLResultProc ACallback) override
    {
        FInner.ExecuteSQLAsyncBatch(AStatements, ABatchId, std::move(ACallback));
    }

private:
    void Send(std::function<Json::Value(TIndySQLClient &)> AWork, TkvtSQLResultProc ACallback)
    {
        ++FStats->InFlight;
        TIndySQLClient *client = FClient->Client();
        FPool.Run([client, stats = FStats, work = std::move(AWork), callback = std::move(ACallback), start = TClock::now()] {
            auto reply = std::make_shared<Json::Value>();
            QString error;
            try {
                *reply = work(*client);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            const auto arrived = TClock::now();
            Threading::Queue(nullptr, [stats, reply, error, callback, start, arrived] {
                --stats->InFlight;
                stats->PollMs.push_back(std::chrono::duration<double, std::milli>(arrived - start).count());
                stats->PollDeliveredMs.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
                const Json::Value *result = error.isEmpty() ? reply.get() : nullptr;
                if (!ReplySucceeded(result, error))
                    stats->Fail(QStringLiteral("poll: ") + ReplyError(result, error));
                if (callback)
                    callback(result, error);
            });
        });
    }

    TkvtSQLTransportAdapter FInner;
    TSQLRestClient *FClient;
    TRunStats *FStats;
    // As many at once as the client's own transport runs.
    Threading::TThreadPool FPool{0, TSQLRestClient::kMaxWorkers};
};

// One workstation: a firm connection with its heartbeat, the polling engine over every table the
// client registers, and the order tab's batch writer.
class TWorkstation {
public:
    TWorkstation(int ANumber, TRunStats *AStats, std::mt19937 *ARandom) : FStats(AStats), FRandom(ARandom)
    {
        FWorkstation = QStringLiteral("WS-%1").arg(ANumber, 3, 10, QLatin1Char('0'));
    }
    ~TWorkstation()
    {
        FSaveTimer.stop();
        FPolling.reset();
        if (FRest)
            FRest->StopHeartbeat();
    }

    QString LogIn(const IndyHttpTest::TDataServerProcess &AServer, const IndyHttpTest::TDemoUser &AUser)
    {
        FRest = std::make_unique<TSQLRestClient>(AServer.Url(), AUser.Name, BenchServer::kFirm);
        FRest->SetWorkstation(FWorkstation);
        FRest->SetHeartbeatInterval(TDMA::kHeartbeatIntervalMs);
        const QString error = BenchServer::LogIn(*FRest, AServer, AUser);
        if (!error.isEmpty())
            return error;
        FRest->SetUserID(int(AUser.Id));
        FRest->SetOnHeartbeatError([this](QObject *, const QString &AError) { FStats->Fail(QStringLiteral("heartbeat: ") + AError); });
        return {};
    }

    // Heartbeat, polling and saves from now on.
    void Start(qint64 ACustomerID)
    {
        FCustomerID = ACustomerID;
        FRest->StartHeartbeat();
        FPolling = std::make_unique<TkvtPolling>();
        FPolling->SetupProvider(std::make_shared<TTimedTransport>(FRest.get(), FStats));
        FPolling->SetBaseInterval(6000);
        FPolling->SetMaxInterval(60000);
        FPolling->SetSessionUser(FRest->UserID(), FRest->UserName());
        const QStringList tables = TDMA::PolledTables();
        FLists.clear();
        for (const QString &table : tables) {
            FLists.push_back(std::make_unique<TkvtDataList>());
            FPolling->RegisterTable(table, table, QStringLiteral("ID"), FLists.back().get(), 0);
        }
        FPolling->SetOnSessionLost([this](QObject *) { FStats->Fail(QStringLiteral("the session was lost")); });
        FPolling->AdvanceVersions(tables);
        FPolling->SetEnabled(true);
        FSaver = std::make_unique<TBatchSaver>([this](const QString &AText, TBatchSaver::TOnResult AOnResult) {
            FRest->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)}, std::move(AOnResult));
        });
        FSaveTimer.setSingleShot(true);
        QObject::connect(&FSaveTimer, &QTimer::timeout, [this] { Save(); });
        ScheduleSave();
    }

    // Stops saving; true once no save is in flight.
    bool StopSaving()
    {
        FSaveTimer.stop();
        FStopped = true;
        return !FSaver || !FSaver->InFlight();
    }

private:
    void ScheduleSave()
    {
        std::exponential_distribution<double> wait(1.0 / kMeanSaveIntervalMs);
        FSaveTimer.start(int(std::min(wait(*FRandom), 10.0 * kMeanSaveIntervalMs)));
    }

    // A new order of kItemsPerSave items for a customer of the demo shop.
    void Save()
    {
        if (FStopped)
            return;
        if (FSaver->InFlight()) {
            ScheduleSave();
            return;
        }
        FOrder = std::make_unique<TkvtDataList>();
        FItems = std::make_unique<TkvtDataList>();
        TkvtDataRecord *order = FOrder->Add();
        order->SetField(QStringLiteral("ID"), TFieldValue(qint64(-1)));
        order->SetField(QStringLiteral("PARENT_ID"), TFieldValue(qint64(0)));
        order->SetField(QStringLiteral("STATUS_ID"), TFieldValue(qint64(5)));
        order->SetField(QStringLiteral("CUSTOMER_ID"), TFieldValue(FCustomerID));
        order->SetField(QStringLiteral("COMMENT"), TFieldValue(QStringLiteral("Заказ с %1").arg(FWorkstation)));
        for (int i = 0; i < kItemsPerSave; ++i) {
            TkvtDataRecord *item = FItems->Add();
            item->SetField(QStringLiteral("ID"), TFieldValue(qint64(-2 - i)));
            item->SetField(QStringLiteral("PARENT_ID"), TFieldValue(qint64(-1)));
            item->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Визитки 90x50; 4+4 | позиция %1").arg(i + 1)));
            item->SetField(QStringLiteral("QUANTITY"), TFieldValue(qint64(100 * (i + 1))));
        }
        const auto start = TClock::now();
        FSaver->Save({MakeBatchDef(FOrder.get(), QStringLiteral("WO_ORDERS")), MakeBatchDef(FItems.get(), QStringLiteral("WO_PRODUCTION"))},
                     [this, start](bool ASuccess, const QString &AError, TBatchIdMap AIds) {
                         FStats->SaveMs.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
                         if (!ASuccess) {
                             FStats->Fail(QStringLiteral("save: ") + AError);
                         } else {
                             // As the order tab: its own new rows are not fetched back by polling.
                             QHash<QString, QSet<qint64>> own;
                             own[QStringLiteral("WO_ORDERS")].insert(AIds.value(-1));
                             for (int i = 0; i < kItemsPerSave; ++i)
                                 own[QStringLiteral("WO_PRODUCTION")].insert(AIds.value(-2 - i));
                             FPolling->AdvanceVersions({QStringLiteral("WO_ORDERS"), QStringLiteral("WO_PRODUCTION")}, {}, own);
                         }
                         if (!FStopped)
                             ScheduleSave();
                     });
    }

    TRunStats *FStats;
    std::mt19937 *FRandom;
    QString FWorkstation;
    qint64 FCustomerID = 0;
    bool FStopped = false;
    std::unique_ptr<TSQLRestClient> FRest;
    std::unique_ptr<TkvtPolling> FPolling;
    std::vector<std::unique_ptr<TkvtDataList>> FLists;
    std::unique_ptr<TBatchSaver> FSaver;
    std::unique_ptr<TkvtDataList> FOrder;
    std::unique_ptr<TkvtDataList> FItems;
    QTimer FSaveTimer;
};

double Percentile(std::vector<double> AValues, double AFraction)
{
    if (AValues.empty())
        return 0.0;
    std::sort(AValues.begin(), AValues.end());
    const size_t at = std::min(AValues.size() - 1, size_t(std::ceil(AFraction * double(AValues.size()))) - 1);
    return AValues[at];
}

// Every thread of the server on the last kServerCores processors this program may use, and this
// program's own threads on the others (when there are others): a shop's workstations are machines
// of their own and take nothing from the server's processors.
void PinToServerCores(qint64 APid)
{
    // Taken once: later runs find this program on the others already.
    static const std::optional<cpu_set_t> given = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::optional(cpus) : std::nullopt;
    }();
    if (!given)
        return;
    const cpu_set_t own = *given;
    cpu_set_t server;
    CPU_ZERO(&server);
    cpu_set_t driver = own;
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < kServerCores; --cpu) {
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &server);
            CPU_CLR(cpu, &driver);
            ++taken;
        }
    }
    const auto pin = [](qint64 AProcess, const cpu_set_t &ACpus) {
        for (const QString &thread : QDir(QStringLiteral("/proc/%1/task").arg(AProcess)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(pid_t(thread.toInt()), sizeof ACpus, &ACpus);
    };
    pin(APid, server);
    if (CPU_COUNT(&driver) > 0)
        pin(QCoreApplication::applicationPid(), driver);
}

// User and system CPU seconds of a process so far.
double CpuSeconds(qint64 APid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0.0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The most resident memory the process has had, in megabytes.
double PeakMegabytes(qint64 APid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(APid));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0.0;
}

qint64 FirstNumber(const Json::Value &AReply)
{
    const Json::Value *data = AReply.Find("data");
    return data && data->Count() > 0 ? data->At(0).At(0).AsInt64() : 0;
}

// The staff who work on orders, with the demo shop's password of all but the first three users;
// more managers are taken on, with that password, until none works at more than
// kWorkstationsPerUser workstations (the server keeps a bounded count of one user's sessions).
std::vector<IndyHttpTest::TDemoUser> OfficeStaff(TSQLRestClient &AAdmin, const IndyHttpTest::TDataServerProcess &AServer,
                                                 int AWorkstations, QString &AError)
{
    const QString list = QStringLiteral("SELECT ID, NAME FROM HB_USERS WHERE ID > 3 AND ROLE_ID IN (0, 1, 6, 10) ORDER BY ID");
    const auto read = [&] {
        std::vector<IndyHttpTest::TDemoUser> staff{IndyHttpTest::kDemoManager};
        const Json::Value reply = AAdmin.ExecuteSQL(list);
        if (const Json::Value *rows = reply.Find("data"))
            for (qsizetype i = 0; i < rows->Count(); ++i)
                staff.push_back({rows->At(i).At(0).AsInt64(), rows->At(i).At(1).AsString(), kStaffPassword});
        return staff;
    };
    std::vector<IndyHttpTest::TDemoUser> staff = read();
    const int wanted = (AWorkstations + kWorkstationsPerUser - 1) / kWorkstationsPerUser;
    if (int(staff.size()) >= wanted || staff.size() < 2)
        return staff;
    const qint64 last = FirstNumber(AAdmin.ExecuteSQL(QStringLiteral("SELECT MAX(ID) FROM HB_USERS")));
    const qint64 model = staff[1].Id;
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash((kStaffPassword + AServer.LoginSalt()).toUtf8(), QCryptographicHash::Md5).toHex());
    for (int i = int(staff.size()); i < wanted && AError.isEmpty(); ++i) {
        const qint64 id = last + i;
        for (const QString &sql :
             {QStringLiteral("INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX, WAREHOUSE_PARENT_ID) "
                             "SELECT %1, 'Менеджер %1', ROLE_ID, ROLE_USER, SEX, WAREHOUSE_PARENT_ID FROM HB_USERS WHERE ID = %2")
                  .arg(id)
                  .arg(model),
              QStringLiteral("SELECT RESULT FROM PRC_SET_USER_PASSWORD(%1, '%2')").arg(id).arg(hash)}) {
            const Json::Value reply = AAdmin.ExecuteSQL(sql);
            if (!ReplySucceeded(&reply, {}) && AError.isEmpty())
                AError = QStringLiteral("a member of the staff could not be taken on: ") + ReplyError(&reply, {});
        }
    }
    return read();
}

void BM_DataServerWorkstations(benchmark::State &AState)
{
    const int count = int(AState.range(0));
    const int seconds = bench::SmokeRun() ? kSmokeRunSeconds : kRunSeconds;
    for (auto _ : AState) {
        // All workstations come from 127.0.0.1 here, as those of a shop behind one NAT do: the
        // address may hold what they may have open at once.
        IndyHttpTest::TDataServerOptions options;
        options.ConnectionsPerAddress = std::min(kConnectionsPerWorkstation * count, kServerConnections);
        IndyHttpTest::TDataServerProcess server;
        if (IndyHttpTest::DataServerPath().isEmpty() || !server.Start(options)) {
            AState.SkipWithError(server.Error().isEmpty() ? "the dataserver program is not built" : server.Error().toStdString().c_str());
            return;
        }
        PinToServerCores(server.Pid());
        const std::unique_ptr<TSQLRestClient> admin = BenchServer::LoginAdministrator(server);
        if (!admin) {
            AState.SkipWithError("the administrator's login failed");
            return;
        }
        QString staffError;
        const std::vector<IndyHttpTest::TDemoUser> staff = OfficeStaff(*admin, server, count, staffError);
        if (!staffError.isEmpty()) {
            AState.SkipWithError(staffError.toStdString().c_str());
            return;
        }
        const qint64 customer = FirstNumber(admin->ExecuteSQL(QStringLiteral("SELECT FIRST 1 ID FROM HB_CUSTOMERS ORDER BY ID")));
        if (customer <= 0) {
            AState.SkipWithError("the demo shop has no customer");
            return;
        }

        TRunStats stats;
        std::mt19937 random(20240305u + unsigned(count));
        std::vector<std::unique_ptr<TWorkstation>> stations;
        for (int i = 0; i < count; ++i) {
            stations.push_back(std::make_unique<TWorkstation>(i + 1, &stats, &random));
            if (const QString error = stations.back()->LogIn(server, staff[size_t(i) % staff.size()]); !error.isEmpty()) {
                AState.SkipWithError(error.toStdString().c_str());
                return;
            }
        }
        // The workstations start spread over one polling interval, as a shop's do over a morning.
        const double cpuBefore = CpuSeconds(server.Pid());
        const double driverBefore = CpuSeconds(QCoreApplication::applicationPid());
        for (int i = 0; i < count; ++i)
            QTimer::singleShot(6000 * i / count, [&stations, i, customer] { stations[size_t(i)]->Start(customer); });
        {
            QEventLoop run;
            QTimer::singleShot(std::chrono::seconds(seconds + 6), &run, &QEventLoop::quit);
            run.exec();
        }
        // Then no new save; the last answers come in.
        QDeadlineTimer settle(kSettleLimitMs);
        QTimer tick;
        tick.start(50);
        bool idle = false;
        while (!idle && !settle.hasExpired()) {
            idle = stats.InFlight == 0;
            for (const auto &station : stations)
                idle = station->StopSaving() && idle;
            if (!idle)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double cpu = CpuSeconds(server.Pid()) - cpuBefore;
        const double driver = CpuSeconds(QCoreApplication::applicationPid()) - driverBefore;
        const double peak = PeakMegabytes(server.Pid());
        stations.clear();

        bench::ReportFigures(QStringLiteral("dataserver_workstations n=%1").arg(count).toStdString(),
                             {{"poll_p50", Percentile(stats.PollMs, 0.50)},
                              {"poll_p99", Percentile(stats.PollMs, 0.99)},
                              {"poll_delivered_p99", Percentile(stats.PollDeliveredMs, 0.99)},
                              {"save_p50", Percentile(stats.SaveMs, 0.50)},
                              {"save_p99", Percentile(stats.SaveMs, 0.99)},
                              {"polls", double(stats.PollMs.size())},
                              {"saves", double(stats.SaveMs.size())},
                              {"errors", double(stats.Errors)},
                              {"server_cpu_s", cpu},
                              {"server_peak_mb", peak},
                              {"driver_cpu_s", driver}});
        if (stats.Errors > 0) {
            AState.SkipWithError(QStringLiteral("%1 errors, the first: %2").arg(stats.Errors).arg(stats.FirstError).toStdString().c_str());
            return;
        }
        if (!idle) {
            AState.SkipWithError("requests still unanswered a minute after the run");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_DataServerWorkstations)->Arg(10)->Arg(50)->Arg(200)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);
VELMORA_BENCH_FIGURES("dataserver_workstations", "BM_DataServerWorkstations/10/iterations:1",
                      "BM_DataServerWorkstations/50/iterations:1", "BM_DataServerWorkstations/200/iterations:1",
                      "BM_DataServerWorkstations/500/iterations:1");
