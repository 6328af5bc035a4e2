#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDeploymentSettings.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/EventPump.h"
#include "support/ProcessTimes.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/DataProtection/DataProtection.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>

// The login against the real data server: from making the data modules to the user choice filled
// by the first handbook wave (demo shop), and from the accepted password to all data loaded with
// the final initialisation done, on a shop of 20,000 customers, 40,000 contacts and about as many
// bills as customers (the demo shop at scale 100), indexes built.
namespace {

constexpr int kBigShopScale = 100;
constexpr int kWaitMs = 120000;

// The main form as far as the final initialisation asks: shown.
class TShownMainForm final : public IfrmMAIN_FORM {
public:
    void SetUpdateProgress(double) override {}
    void SetUpdateState(TUpdateState, const QString &, int) override {}
    bool IsShownOnce() const override { return true; }
};

// One server per demo scale for the program, the client's configuration in a folder of its own.
class TLoginEnvironment {
public:
    bool Start(benchmark::State &AState, int AScale)
    {
        if (IndyHttpTest::DataServerPath().isEmpty()) {
            AState.SkipWithError("the dataserver program is not built");
            return false;
        }
        std::unique_ptr<IndyHttpTest::TDataServerProcess> &server = Servers()[AScale];
        if (!server) {
            server = std::make_unique<IndyHttpTest::TDataServerProcess>();
            IndyHttpTest::TDataServerOptions options;
            options.DemoScale = AScale;
            if (!server->Start(options)) {
                AState.SkipWithError(server->Error().toStdString().c_str());
                server.reset();
                return false;
            }
        }
        qputenv("XDG_CONFIG_HOME", FDir.filePath(QStringLiteral("config")).toUtf8());
        qputenv(DeploymentSettings::kSecretVariable.toLatin1(), server->CredentialsSecret().toLatin1());
        qputenv(DeploymentSettings::kSaltVariable.toLatin1(), server->LoginSalt().toLatin1());
        std::vector<std::unique_ptr<DataProtection::IKeyStore>> stores;
        stores.push_back(std::make_unique<DataProtection::TKeyFileStore>(FDir.filePath(QStringLiteral("config/authcode.key"))));
        SettingsFile::SetAuthCodeProtector(std::make_unique<DataProtection::TDataProtector>(std::move(stores)));
        Ini::TIniFile ini = SettingsFile::Open();
        ini.WriteBool(SettingsFile::kSetupSection, QStringLiteral("LastSessionIsLocal"), false);
        for (const char *key : {"Common_Server", "ERP_Server", "CRM_Server"})
            ini.WriteString(SettingsFile::kSetupSection, QLatin1String(key), server->Url());
        ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("AuthCode"), QStringLiteral("1111-2222"));
        SettingsFile::Save(ini);
        gShell.MainForm = &FMainForm;
        FServerPid = server->Pid();
        return true;
    }
    ~TLoginEnvironment()
    {
        gShell = TShellServices();
        SettingsFile::SetAuthCodeProtector(nullptr);
    }

    // The modules and the login window up to the filled user choice.
    bool OpenToUsers()
    {
        gPrimary = TgPrimary();
        SettingsFile::ResetReadState();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        FDMA = std::make_unique<TDMA>();
        DMA = FDMA.get();
        FForm = std::make_unique<TfrmAUTH>();
        return PumpUntil([this] { return gPrimary.BaseHandbooksLoaded && FForm->cbbLOGIN->count() > 0; });
    }
    // The password of the administrator accepted, the special wave loaded, the frames made. The
    // phases are added to APhases in ms: the password check, the second wave's lists, their
    // search indexes, the final initialisation; then the processor time of the client and of the
    // server over the whole login.
    bool LoginToMainReady(std::vector<double> &APhases)
    {
        FForm->cbbLOGIN->setCurrentIndex(FForm->cbbLOGIN->findText(IndyHttpTest::kDemoAdministrator.Name));
        FForm->edtPASS->setText(IndyHttpTest::kDemoAdministrator.Password);
        const double clientCpu = bench::CpuSeconds(QCoreApplication::applicationPid());
        const double serverCpu = bench::CpuSeconds(FServerPid);
        QElapsedTimer clock;
        clock.start();
        FForm->OkButtonClick();
        if (!PumpUntil([this] { return FForm->result() == QDialog::Accepted; }))
            return false;
        APhases[0] += double(clock.elapsed());
        DMM->LoadSpecialHandbooks();
        DMM->OnFramesCreated();
        if (!PumpUntil([] { return gPrimary.AllDataLoaded; }))
            return false;
        const TDMM::TStartupTimes &times = DMM->StartupTimes();
        APhases[1] += double(times.ListsLoadedMs);
        APhases[2] += double(times.IndexesBuiltMs - times.ListsLoadedMs);
        APhases[3] += double(times.FinalInitDoneMs - times.IndexesBuiltMs);
        APhases[4] += 1000.0 * (bench::CpuSeconds(QCoreApplication::applicationPid()) - clientCpu);
        APhases[5] += 1000.0 * (bench::CpuSeconds(FServerPid) - serverCpu);
        return true;
    }
    void Close()
    {
        FForm.reset();
        FDMA.reset();
        DMA = nullptr;
        FDMM.reset();
        DMM = nullptr;
    }

private:
    static std::map<int, std::unique_ptr<IndyHttpTest::TDataServerProcess>> &Servers()
    {
        static std::map<int, std::unique_ptr<IndyHttpTest::TDataServerProcess>> servers;
        return servers;
    }
    static bool PumpUntil(const std::function<bool()> &ADone) { return bench::PumpUntil(ADone, kWaitMs); }

    QTemporaryDir FDir;
    TShownMainForm FMainForm;
    qint64 FServerPid = 0;
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TDMA> FDMA;
    std::unique_ptr<TfrmAUTH> FForm;
};

void BM_StartupLoginReady(benchmark::State &AState)
{
    TLoginEnvironment environment;
    if (!environment.Start(AState, 1))
        return;
    for (auto _ : AState) {
        if (!environment.OpenToUsers()) {
            AState.SkipWithError("the user choice was not filled");
            break;
        }
        AState.PauseTiming();
        environment.Close();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_StartupLoginReady)->Unit(benchmark::kMillisecond);

void BM_LoginMainReady(benchmark::State &AState)
{
    TLoginEnvironment environment;
    if (!environment.Start(AState, kBigShopScale))
        return;
    std::vector<double> phases(6, 0.0);
    int runs = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        if (!environment.OpenToUsers()) {
            AState.SkipWithError("the user choice was not filled");
            break;
        }
        AState.ResumeTiming();
        if (!environment.LoginToMainReady(phases)) {
            AState.SkipWithError("the data did not load");
            break;
        }
        ++runs;
        AState.PauseTiming();
        environment.Close();
        AState.ResumeTiming();
    }
    if (runs > 0)
        bench::ReportFigures("login_main_ready_phases", {{"password_ms", phases[0] / runs},
                                                         {"handbooks_ms", phases[1] / runs},
                                                         {"indexes_ms", phases[2] / runs},
                                                         {"final_init_ms", phases[3] / runs},
                                                         {"client_cpu_ms", phases[4] / runs},
                                                         {"server_cpu_ms", phases[5] / runs}});
}
BENCHMARK(BM_LoginMainReady)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("startup_login_ready", "BM_StartupLoginReady", "", "");
VELMORA_BENCH_COMPARE("login_main_ready", "BM_LoginMainReady", "", "");
VELMORA_BENCH_FIGURES("login_main_ready_phases", "BM_LoginMainReady");

} // namespace
