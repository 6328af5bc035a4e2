// dataserver_workstations: the real data server with the demo shop, and N workstations working on
// it at once as the client does, each logged in as a staff member on a connection of its own: the
// heartbeat every 10 s, change polling of every table the client registers (6 s, slowing to 60 s
// while nothing changes) and, on average every 30 s at random, the order tab's save of a new order
// of a few items. Per N it prints the 50th and 99th percentile of a poll (one request of the
// polling engine, to its reply; and to its callback on the main thread) and of a save (one
// SP_WO_BATCH_SAVE call), the errors, and the server's CPU seconds and peak memory over the run,
// and the CPU seconds of the workstations themselves. A shop's workstations are programs of their
// own, each with its own main thread: here they run in processes of kWorkstationsPerProcess each
// (this program started again in its child role), so that no callback waits behind those of
// hundreds of other workstations. The server runs on the last two processors the benchmark may
// use, the workstations on the others.

#include "Velmora_2/Model/umDMA.Batch.h"
#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/ProcessTimes.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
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
// Workstations simulated by one process: their callbacks share its main thread.
constexpr int kWorkstationsPerProcess = 10;
// How long the workstations of a run may take to log in.
constexpr int kLoginLimitMs = 300000;
const char *const kChildRole = "workstations";

// What the workstations of one process measured, on its main thread.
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
// "/api/poll" without parameters) and timed from the call to the reply's arrival, and apart from
// that to their callback on the main thread.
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

    // AFirmPassword: the firm login's; ACheckSql: the member of the staff's password check.
    QString LogIn(const QString &AUrl, const QString &AFirmPassword, qint64 AUserId, const QString &AUserName,
                  const QString &ACheckSql)
    {
        FRest = std::make_unique<TSQLRestClient>(AUrl, AUserName, BenchServer::kFirm);
        FRest->SetWorkstation(FWorkstation);
        FRest->SetHeartbeatInterval(TDMA::kHeartbeatIntervalMs);
        if (const QString error = BenchServer::LogIn(*FRest, AFirmPassword, ACheckSql); !error.isEmpty())
            return error;
        FRest->SetUserID(int(AUserId));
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

// What the parent hands a process of workstations: where the server is, the firm login's
// password, the customer of the orders, the run's length and size, and per workstation its member
// of the staff and that member's password check.
struct TPlan {
    QString Url;
    QString FirmPassword;
    qint64 Customer = 0;
    int Seconds = 0;
    int Count = 0;
    QList<qint64> UserIds;
    QStringList UserNames;
    QStringList Checks;
};

QDataStream &operator<<(QDataStream &AStream, const TPlan &APlan)
{
    return AStream << APlan.Url << APlan.FirmPassword << APlan.Customer << APlan.Seconds << APlan.Count << APlan.UserIds
                   << APlan.UserNames << APlan.Checks;
}

QDataStream &operator>>(QDataStream &AStream, TPlan &APlan)
{
    return AStream >> APlan.Url >> APlan.FirmPassword >> APlan.Customer >> APlan.Seconds >> APlan.Count >> APlan.UserIds
           >> APlan.UserNames >> APlan.Checks;
}

// What one process measured, back to the parent.
struct TProcessResult {
    QList<double> PollMs;
    QList<double> PollDeliveredMs;
    QList<double> SaveMs;
    int Errors = 0;
    QString FirstError;
    bool Idle = false;
    double CpuSeconds = 0.0;
};

QDataStream &operator<<(QDataStream &AStream, const TProcessResult &AResult)
{
    return AStream << AResult.PollMs << AResult.PollDeliveredMs << AResult.SaveMs << AResult.Errors << AResult.FirstError
                   << AResult.Idle << AResult.CpuSeconds;
}

QDataStream &operator>>(QDataStream &AStream, TProcessResult &AResult)
{
    return AStream >> AResult.PollMs >> AResult.PollDeliveredMs >> AResult.SaveMs >> AResult.Errors >> AResult.FirstError
           >> AResult.Idle >> AResult.CpuSeconds;
}

template <typename T>
bool WriteFile(const QString &APath, const T &AValue)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream stream(&file);
    stream << AValue;
    return stream.status() == QDataStream::Ok && file.flush();
}

template <typename T>
bool ReadFile(const QString &APath, T &AValue)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&file);
    stream >> AValue;
    return stream.status() == QDataStream::Ok;
}

// The child role: ARGS are the plan's file, the first and the end of this process's workstations
// (numbers into the plan) and the result's file. Logs its workstations in, says "ready" and waits
// for a line on its input; then runs them as a shop's do, each starting at its place in one
// polling interval, and writes what they measured.
int RunWorkstations(const std::vector<std::string> &AArgs)
{
    TPlan plan;
    if (AArgs.size() != 4 || !ReadFile(QString::fromStdString(AArgs[0]), plan)) {
        std::printf("error: the plan could not be read\n");
        return 1;
    }
    const int first = std::stoi(AArgs[1]);
    const int end = std::min(std::stoi(AArgs[2]), int(plan.UserIds.size()));
    TRunStats stats;
    std::mt19937 random(20240305u + unsigned(plan.Count) + unsigned(first));
    std::vector<std::unique_ptr<TWorkstation>> stations;
    for (int i = first; i < end; ++i) {
        stations.push_back(std::make_unique<TWorkstation>(i + 1, &stats, &random));
        if (const QString error = stations.back()->LogIn(plan.Url, plan.FirmPassword, plan.UserIds[i], plan.UserNames[i], plan.Checks[i]);
            !error.isEmpty()) {
            std::printf("error: %s\n", error.toStdString().c_str());
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    if (!std::getline(std::cin, go))
        return 1;

    const double cpuBefore = bench::CpuSeconds(QCoreApplication::applicationPid());
    for (int i = first; i < end; ++i)
        QTimer::singleShot(6000 * i / plan.Count, [&stations, i, first, customer = plan.Customer] { stations[size_t(i - first)]->Start(customer); });
    {
        QEventLoop run;
        QTimer::singleShot(std::chrono::seconds(plan.Seconds + 6), &run, &QEventLoop::quit);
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
    TProcessResult result;
    result.CpuSeconds = bench::CpuSeconds(QCoreApplication::applicationPid()) - cpuBefore;
    stations.clear();
    result.PollMs = QList<double>(stats.PollMs.begin(), stats.PollMs.end());
    result.PollDeliveredMs = QList<double>(stats.PollDeliveredMs.begin(), stats.PollDeliveredMs.end());
    result.SaveMs = QList<double>(stats.SaveMs.begin(), stats.SaveMs.end());
    result.Errors = stats.Errors;
    result.FirstError = stats.FirstError;
    result.Idle = idle;
    return WriteFile(QString::fromStdString(AArgs[3]), result) ? 0 : 1;
}

[[maybe_unused]] const int kChildRegistered = (bench::RegisterChild(kChildRole, &RunWorkstations), 0);

// The first line a process of workstations writes, waiting up to ADeadline.
QString FirstLine(QProcess &AProcess, const QDeadlineTimer &ADeadline)
{
    while (!AProcess.canReadLine() && AProcess.state() != QProcess::NotRunning && !ADeadline.hasExpired())
        AProcess.waitForReadyRead(int(std::min<qint64>(ADeadline.remainingTime(), 1000)));
    return AProcess.canReadLine() ? QString::fromUtf8(AProcess.readLine()).trimmed() : QStringLiteral("error: no answer");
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
        TPlan plan;
        plan.Url = server.Url();
        plan.FirmPassword = server.Password(BenchServer::kFirm);
        plan.Customer = FirstNumber(admin->ExecuteSQL(QStringLiteral("SELECT FIRST 1 ID FROM HB_CUSTOMERS ORDER BY ID")));
        plan.Seconds = seconds;
        plan.Count = count;
        if (plan.Customer <= 0) {
            AState.SkipWithError("the demo shop has no customer");
            return;
        }
        for (int i = 0; i < count; ++i) {
            const IndyHttpTest::TDemoUser &user = staff[size_t(i) % staff.size()];
            plan.UserIds << user.Id;
            plan.UserNames << user.Name;
            plan.Checks << server.UserCheckSql(user);
        }
        QTemporaryDir folder;
        const QString planPath = folder.filePath(QStringLiteral("plan"));
        if (!folder.isValid() || !WriteFile(planPath, plan)) {
            AState.SkipWithError("the workstations' plan could not be written");
            return;
        }

        // The processes inherit this thread's processors: the workstations' own.
        std::vector<std::unique_ptr<QProcess>> processes;
        QStringList resultPaths;
        for (int first = 0; first < count; first += kWorkstationsPerProcess) {
            resultPaths << folder.filePath(QStringLiteral("result-%1").arg(first));
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(),
                           {QString::fromLatin1(bench::kChildFlag), QString::fromLatin1(kChildRole), planPath, QString::number(first),
                            QString::number(std::min(count, first + kWorkstationsPerProcess)), resultPaths.back()});
            processes.push_back(std::move(process));
        }
        QString startError;
        const QDeadlineTimer loggedIn(kLoginLimitMs);
        for (const auto &process : processes)
            if (const QString line = FirstLine(*process, loggedIn); line != u"ready" && startError.isEmpty())
                startError = line;
        if (!startError.isEmpty()) {
            for (const auto &process : processes) {
                process->kill();
                process->waitForFinished();
            }
            AState.SkipWithError(startError.toStdString().c_str());
            return;
        }
        const double cpuBefore = bench::CpuSeconds(server.Pid());
        for (const auto &process : processes)
            process->write("go\n");
        // Out of the buffers now, not when each process's end is waited for.
        for (const auto &process : processes)
            process->waitForBytesWritten();
        const QDeadlineTimer done(std::chrono::seconds(seconds + 6) + std::chrono::milliseconds(kSettleLimitMs + 30000));
        for (const auto &process : processes)
            if (!process->waitForFinished(int(std::max<qint64>(done.remainingTime(), 1))))
                process->kill();
        const double cpu = bench::CpuSeconds(server.Pid()) - cpuBefore;
        const double peak = PeakMegabytes(server.Pid());

        TRunStats stats;
        double driver = 0.0;
        bool idle = true;
        for (size_t i = 0; i < processes.size(); ++i) {
            processes[i]->waitForFinished();
            TProcessResult result;
            if (processes[i]->exitStatus() != QProcess::NormalExit || processes[i]->exitCode() != 0
                || !ReadFile(resultPaths[qsizetype(i)], result)) {
                stats.Fail(QStringLiteral("a process of workstations failed"));
                continue;
            }
            stats.PollMs.insert(stats.PollMs.end(), result.PollMs.begin(), result.PollMs.end());
            stats.PollDeliveredMs.insert(stats.PollDeliveredMs.end(), result.PollDeliveredMs.begin(), result.PollDeliveredMs.end());
            stats.SaveMs.insert(stats.SaveMs.end(), result.SaveMs.begin(), result.SaveMs.end());
            if (result.Errors > 0 && stats.Errors == 0)
                stats.FirstError = result.FirstError;
            stats.Errors += result.Errors;
            idle = idle && result.Idle;
            driver += result.CpuSeconds;
        }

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
