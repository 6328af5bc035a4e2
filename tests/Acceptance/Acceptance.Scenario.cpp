#include "Acceptance.Scenario.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDeploymentSettings.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Shell/Velmora_2.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "Velmora_2/Shell/uMessages.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestCa.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScrollArea>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace Acceptance {

namespace {

// How long a scenario of the local address waits for another run to give the address up.
constexpr qint64 kLocalAddressWaitMs = 180000;

const QString kFirm = QStringLiteral("0001");
// The shop's data server's account: a bare user id, as the README's steps are tested with.
constexpr uid_t kShopAccount = 64123;
constexpr char kSetpriv[] = "/usr/bin/setpriv";
const QString kAuthCode = QStringLiteral("1111-2222");

// What a parent process tells the child that plays one part of its test.
constexpr char kPartVariable[] = "VELMORA_ACCEPTANCE_PART";
constexpr char kServerVariable[] = "VELMORA_ACCEPTANCE_SERVER";
constexpr char kRootVariable[] = "VELMORA_ACCEPTANCE_ROOT";
constexpr int kChildLimitMs = 280000;
// A part's process may take this long to set its test up and start its program.
constexpr int kChildStartMs = 120000;

// The program's run: set on the main thread when RunProgram has returned.
std::atomic<bool> GProgramEnded{false};
// The program runs once in a process; further clients of this process's tests are children.
bool GClientRan = false;

// A window shown without activating (a drop-down list) leaves the keyboard where it was on a
// desktop; the offscreen platform activates every window it shows but a tooltip. The show event
// comes before the platform shows the window: for that moment the window is a tooltip to it.
void ShowWithoutActivatingAsADesktopDoes(QWidget *AWindow)
{
    QWindow *handle = AWindow->windowHandle();
    if (!handle || !AWindow->testAttribute(Qt::WA_ShowWithoutActivating) || QGuiApplication::platformName() != u"offscreen")
        return;
    const Qt::WindowFlags flags = handle->flags();
    if ((flags & Qt::WindowType_Mask) == Qt::ToolTip)
        return;
    handle->setFlags((flags & ~Qt::WindowType_Mask) | Qt::ToolTip);
    QTimer::singleShot(0, handle, [handle, flags] { handle->setFlags(flags); });
}

// Records every toast and error window as it is shown, and the order windows are raised in.
class TWindowRecorder final : public QObject {
public:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        const QEvent::Type type = AEvent->type();
        // The login window writes its errors in red into its message line.
        if (type == QEvent::StyleChange) {
            if (auto *line = qobject_cast<QLabel *>(AWatched); line && line->objectName() == u"scGPLabel1" &&
                                                               line->styleSheet().contains(QLatin1String("red")))
                TUser::RecordErrorWindow(QStringLiteral("login window's error"), line->text());
            return false;
        }
        if (type != QEvent::Show && type != QEvent::WindowActivate)
            return false;
        auto *window = qobject_cast<QWidget *>(AWatched);
        if (!window || !window->isWindow())
            return false;
        if (type == QEvent::Show)
            ShowWithoutActivatingAsADesktopDoes(window);
        TUser::RecordRaised(window);
        if (type != QEvent::Show)
            return false;
        if (auto *toast = qobject_cast<TkvtToastWindow *>(window))
            TUser::RecordToast({toast->Title(), toast->Message(), int(toast->ToastType())});
        if (auto *message = dynamic_cast<TfrmMessages *>(window)) {
            const int glyph = message->MessageICON ? message->MessageICON->Glyph() : -1;
            const bool question = glyph == TfrmMessages::kGlyphQuestion || glyph == TfrmMessages::kGlyphInput;
            TUser::RecordMessage({question                             ? QStringLiteral("question")
                                  : glyph == TfrmMessages::kGlyphWarning ? QStringLiteral("warning box")
                                                                         : QStringLiteral("information box"),
                                  message->CaptionLabel->text() + QStringLiteral(": ") + message->MessageLabel->text(), question,
                                  false, window});
        }
        if (auto *box = qobject_cast<QMessageBox *>(window)) {
            const QMessageBox::Icon icon = box->icon();
            TUser::RecordMessage({icon == QMessageBox::Question  ? QStringLiteral("question")
                                  : icon == QMessageBox::Critical ? QStringLiteral("error box")
                                  : icon == QMessageBox::Warning  ? QStringLiteral("warning box")
                                                                  : QStringLiteral("information box"),
                                  box->windowTitle() + QStringLiteral(": ") + box->text(), icon == QMessageBox::Question, false,
                                  window});
        }
        return false;
    }
};

// The windows a scenario left open: every shown one but the main window and those that go by
// themselves (toasts, notifications, tooltips).
QList<QWidget *> WindowsLeftOpen()
{
    QList<QWidget *> open;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() != u"frmMAIN_FORM" && window->windowType() != Qt::ToolTip &&
            !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
            open << window;
    return open;
}

QString Describe(const QList<QWidget *> &AWindows)
{
    QStringList names;
    for (const QWidget *window : AWindows)
        names << QStringLiteral("%1 %2 \"%3\"").arg(QLatin1String(window->metaObject()->className()), window->objectName(),
                                                    window->windowTitle());
    return names.join(QStringLiteral(" | "));
}

// The reports of a piece of the error log, each from its opening rule to its closing one; text
// outside a report is a report of its own.
QStringList LogReports(const QString &AText)
{
    const QString rule(TExceptionHandler::kRuleWidth, u'=');
    QStringList reports;
    QString current;
    bool inside = false;
    for (const QString &line : AText.split(u'\n')) {
        const QString bare = line.trimmed();
        if (bare == rule) {
            current += line + u'\n';
            if (inside) {
                reports << current;
                current.clear();
            }
            inside = !inside;
            continue;
        }
        if (!inside && bare.isEmpty())
            continue;
        current += line + u'\n';
    }
    if (!current.trimmed().isEmpty())
        reports << current;
    return reports;
}

QString ErrorLogPath()
{
    return QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(QStringLiteral("Velmora_2/logs/errors.log"));
}

} // namespace

namespace {

QString ProgressFile(const QString &ARoot, int APart)
{
    return QDir(ARoot).filePath(QStringLiteral("progress-%1").arg(APart));
}

// The processes a process started, theirs included, deepest last.
QList<pid_t> Descendants(pid_t AParent)
{
    QList<pid_t> found;
    QList<pid_t> parents{AParent};
    while (!parents.isEmpty()) {
        const pid_t parent = parents.takeFirst();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks and brackets.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1).toInt() == parent) {
                found << pid;
                parents << pid;
            }
        }
    }
    return found;
}

} // namespace

struct TScenario::TChild {
    int Part = 0;
    TestSupport::TChildProcess Process;
    QString Progress;
    qint64 StartedAt = 0;

    // Why the part's process counts as hung: its last step is overdue; empty while it is not.
    QString Overdue() const
    {
        QFile file(Progress);
        qint64 reported = StartedAt;
        qint64 due = StartedAt + kChildStartMs;
        QString step = QStringLiteral("its start (no step reported)");
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = file.readAll().split('\t');
            if (fields.size() >= 3) {
                reported = fields.at(0).toLongLong();
                due = fields.at(1).toLongLong();
                step = QString::fromUtf8(fields.mid(2).join('\t'));
            }
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now <= due)
            return QString();
        return QStringLiteral("the client of part %1 has made no progress for %2 s (its step allows %3 s): %4")
            .arg(Part)
            .arg((now - reported) / 1000)
            .arg((due - reported) / 1000)
            .arg(step);
    }

    // The process and whatever it started, so that nothing is left behind.
    void Kill()
    {
        if (const pid_t pid = Process.Pid(); pid > 0) {
            const QList<pid_t> started = Descendants(pid);
            ::kill(pid, SIGSTOP);
            for (const pid_t descendant : started)
                ::kill(descendant, SIGKILL);
        }
        Process.Kill(5000);
    }
};

TScenario::TScenario() = default;
TScenario::~TScenario() = default;

void TScenario::SetUp()
{
    if (IndyHttpTest::DataServerPath().isEmpty())
        GTEST_SKIP() << "the dataserver program is not built (target dataserver)";
    bool isPart = false;
    FOwnPart = qEnvironmentVariableIntValue(kPartVariable, &isPart);
    if (!isPart)
        FOwnPart = -1;
    if (FOwnPart >= 0) {
        // A part of a parent's test: its server and its folders. It ends with the test's own
        // process, and tells it how far it has come.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        FServerUrl = qEnvironmentVariable(kServerVariable);
        FRootPath = qEnvironmentVariable(kRootVariable);
        ASSERT_FALSE(FServerUrl.isEmpty() || FRootPath.isEmpty()) << "a part without its parent's server";
        TUser::SetProgressFile(ProgressFile(FRootPath, FOwnPart));
        TUser::ReportProgress(QStringLiteral("sets the test up"), kChildStartMs);
    } else {
        FRoot = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(FRoot->isValid());
        FRootPath = FRoot->path();
        // Kept for a look at the logs when asked.
        if (qEnvironmentVariableIsSet("VELMORA_ACCEPTANCE_KEEP")) {
            FRoot->setAutoRemove(false);
            std::fprintf(stderr, "the test's folders are kept in %s\n", qPrintable(FRootPath));
        }
        IndyHttpTest::TDataServerOptions options;
        if (FShopServer) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "a shop's data server is set up by root: its account, the Firebird server's folder";
            const group *firebird = ::getgrnam("firebird");
            if (!::getpwnam("firebird") || !firebird)
                GTEST_SKIP() << "there is no firebird account (package firebird3.0-server)";
            if (!QFileInfo(QLatin1String(kSetpriv)).isExecutable())
                GTEST_SKIP() << kSetpriv << " is missing (package util-linux)";
            FOnFirebirdServer = true;
            // The account reaches the certificate's folder by its path alone.
            QFile::setPermissions(FRootPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            options.RunAs = {QLatin1String(kSetpriv), QStringLiteral("--reuid=%1").arg(kShopAccount),
                             QStringLiteral("--regid=%1").arg(kShopAccount), QStringLiteral("--groups=%1").arg(firebird->gr_gid),
                             QStringLiteral("--")};
            options.GiveToAccount = [](const QString &APath) {
                ::chown(QFile::encodeName(APath).constData(), kShopAccount, kShopAccount);
            };
        }
        if (FLocalTls || FShopServer) {
            ASSERT_TRUE(QDir().mkpath(TlsFolder()));
            QFile::setPermissions(TlsFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            const IndyHttpTest::TTestCertificates certificates =
                IndyHttpTest::MakeTestCertificates(TlsFolder(), FLocalTls ? QStringLiteral("local") : QStringLiteral("shop"),
                                                   {QStringLiteral("IP:127.0.0.1")});
            options.CertFile = certificates.ServerCertFile;
            options.KeyFile = certificates.ServerKeyFile;
        }
        if (FLocalTls) {
            // The local session's address: the client is given no other.
            options.Port = QUrl(SettingsFile::kLocalServerAddress).port();
        }
        if (FOnFirebirdServer) {
            if (const QString unavailable = TestSupport::TFirebirdInstance::Unavailable(); !unavailable.isEmpty())
                GTEST_SKIP() << unavailable.toStdString();
            FFirebird = std::make_unique<TestSupport::TFirebirdInstance>();
            QString error;
            ASSERT_TRUE(FFirebird->Create(error)) << error.toStdString();
            options.FirebirdServer = FFirebird->Address();
            options.FirebirdAdminPassword = TestSupport::TFirebirdInstance::kSysdbaPassword;
            options.FirebirdDataDir = FFirebird->NewDataFolder(QStringLiteral("shop"));
            options.GiveToServer = &TestSupport::TFirebirdInstance::GiveToServerAccount;
            // The Firebird server's folder, which its group may write into and whose files it keeps.
            if (FShopServer)
                ASSERT_EQ(::chmod(QFile::encodeName(options.FirebirdDataDir).constData(), 02770), 0);
        }
        FServer = std::make_unique<IndyHttpTest::TDataServerProcess>();
        bool started = FServer->Start(options);
        // The local address is one for the machine: another run's local server, or one of
        // scripts/run, may hold it a while, and its end is waited for.
        QElapsedTimer waited;
        waited.start();
        while (!started && FLocalTls && waited.elapsed() < kLocalAddressWaitMs) {
            QThread::msleep(1000);
            FServer = std::make_unique<IndyHttpTest::TDataServerProcess>();
            started = FServer->Start(options);
        }
        ASSERT_TRUE(started) << FServer->Error().toStdString();
        FServerUrl = FServer->Url();
        if (FLocalTls) {
            ASSERT_EQ(FServerUrl, SettingsFile::kLocalServerAddress) << "the server is not on the local session's address";
        }
    }
    const auto set = [this](const char *AName, const QByteArray &AValue) {
        FOldEnvironment.append({AName, qgetenv(AName)});
        qputenv(AName, AValue);
    };
    // No keyring: the authorization code is kept in the protected file of the config folder.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const IndyHttpTest::TDataServerProcess secrets;
    for (const QString &variable : {DeploymentSettings::kSecretVariable, DeploymentSettings::kSaltVariable}) {
        const QByteArray name = variable.toLatin1();
        FOldEnvironment.append({name, qgetenv(name.constData())});
        // A shop's workstation has them from its deployment file alone.
        if (FShopServer)
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), variable == DeploymentSettings::kSecretVariable ? secrets.CredentialsSecret().toLatin1()
                                                                                      : secrets.LoginSalt().toLatin1());
    }
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        FOldEnvironment.append({name, qgetenv(name)});
    TUser::ResetRecords();
    GProgramEnded = false;
}

void TScenario::TearDown()
{
    JoinChildren();
    TUser::SetProgressFile(QString());
    for (auto it = FOldEnvironment.crbegin(); it != FOldEnvironment.crend(); ++it) {
        if (it->second.isNull())
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
    FOldEnvironment.clear();
    // The data server's log goes with the kept folders.
    if (FServer && FRoot && !FRoot->autoRemove()) {
        QFile log(QDir(FRootPath).filePath(QStringLiteral("dataserver.log")));
        if (log.open(QIODevice::WriteOnly))
            log.write(FServer->Log());
    }
    FServer.reset();
    FFirebird.reset();
}

// The client's folders, as XDG gives them; settings.ini for this test's server when there is none.
void TScenario::UseHome(const QString &AHome)
{
    const QDir home(AHome);
    for (const char *folder : {"config", "cache", "data", "runtime"})
        QDir().mkpath(home.filePath(QLatin1String(folder)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toUtf8());
    WriteSettings(AHome);
}

QString TScenario::ShopShareFolder() const
{
    const QString folder = QDir(FRootPath).filePath(QStringLiteral("shop-share/orders"));
    QDir().mkpath(folder);
    return folder;
}

QString TScenario::TlsFolder() const
{
    return QDir(FRootPath).filePath(QStringLiteral("tls"));
}

QString TScenario::CaFile() const
{
    return QDir(TlsFolder()).filePath(FLocalTls ? QStringLiteral("local-ca.pem") : QStringLiteral("shop-ca.pem"));
}

void TScenario::WriteSettings(const QString &AHome)
{
    const QString folder = QDir(AHome).filePath(QStringLiteral("config/Velmora_2"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/settings.ini"));
    if (file.exists())
        return;
    if (FLocalTls || FShopServer) {
        // As scripts/run writes it, or the installer from the shop's deployment file and its
        // certificate beside it: the secrets, the authority and the shop's server, for the owner alone.
        const IndyHttpTest::TDataServerProcess secrets;
        QString authority = CaFile();
        QString text = QStringLiteral("credentials_secret=%1\nlogin_salt=%2\n").arg(secrets.CredentialsSecret(), secrets.LoginSalt());
        if (FShopServer) {
            ASSERT_TRUE(QFile::copy(CaFile(), QDir(folder).filePath(QStringLiteral("ca.pem"))));
            authority = QStringLiteral("ca.pem");
        }
        text += QStringLiteral("ca_file=%1\n").arg(authority);
        if (FShopServer)
            text += QStringLiteral("server=%1/\n").arg(FServerUrl);
        QFile deployment(QDir(folder).filePath(QLatin1String(DeploymentSettings::kFileName)));
        ASSERT_TRUE(deployment.open(QIODevice::WriteOnly));
        deployment.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        deployment.write(text.toUtf8());
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QString text = QStringLiteral("[SETUP]\r\nLastSessionIsLocal=%1\r\nAuthCode=%2\r\n").arg(FLocalTls ? 1 : 0).arg(kAuthCode);
    // A local session goes to the local address whatever the file names; a shop's workstation
    // has its server from the deployment file.
    if (!FLocalTls && !FShopServer)
        for (const char *key : {"Common_Server", "ERP_Server", "CRM_Server"})
            text += QStringLiteral("%1=%2\r\n").arg(QLatin1String(key), FServerUrl);
    // The currency feed is outside this machine's reach.
    text += QStringLiteral("CurrencyRatesUrl=http://127.0.0.1:9/\r\n");
    // Every client of the test reaches the demo shop's share in one folder, as the workstations
    // of a shop reach theirs.
    text += QStringLiteral("[PATHS]\r\n%1=%2/\r\n").arg(kShopShare, ShopShareFolder());
    file.write(text.toUtf8());
}

void TScenario::Play(const std::function<void(TUser &)> &AScenario)
{
    PlayPart(AScenario, FNextPart++, QDir(FRootPath).filePath(QStringLiteral("client-1")), false);
    JoinChildren();
}

void TScenario::PlayTogether(const std::function<void(TUser &)> &AFirst, const std::function<void(TUser &)> &ASecond)
{
    const int first = FNextPart++;
    const int second = FNextPart++;
    PlayPart(ASecond, second, QDir(FRootPath).filePath(QStringLiteral("client-2")), true);
    PlayPart(AFirst, first, QDir(FRootPath).filePath(QStringLiteral("client-1")), true);
    JoinChildren();
}

void TScenario::PlayPart(const std::function<void(TUser &)> &AScenario, int APart, const QString &AHome, bool ABackground)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const int part = APart;
    if (FOwnPart == part || (FOwnPart < 0 && part == 0 && !GClientRan)) {
        UseHome(AHome);
        RunClient(AScenario);
        return;
    }
    // Only the test's own process starts other parts; a part's process plays its own alone.
    if (FOwnPart >= 0)
        return;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter names this test alone, so a disabled one that the parent runs runs there too.
    const QStringList arguments{QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()),
                                                                            QLatin1String(test->name())),
                                QStringLiteral("--gtest_also_run_disabled_tests")};
    auto child = std::make_unique<TChild>();
    child->Part = part;
    child->Progress = ProgressFile(FRootPath, part);
    QFile::remove(child->Progress);
    child->StartedAt = QDateTime::currentMSecsSinceEpoch();
    qputenv(kPartVariable, QByteArray::number(part));
    qputenv(kServerVariable, FServerUrl.toUtf8());
    qputenv(kRootVariable, FRootPath.toUtf8());
    // Under Xvfb each client gets a screen of its own, as two users at two desks.
    const QByteArray underXvfb = qgetenv("VELMORA_ACCEPTANCE_UNDER_XVFB");
    qunsetenv("VELMORA_ACCEPTANCE_UNDER_XVFB");
    const bool started = child->Process.Start(QCoreApplication::applicationFilePath(), arguments);
    if (!underXvfb.isNull())
        qputenv("VELMORA_ACCEPTANCE_UNDER_XVFB", underXvfb);
    qunsetenv(kPartVariable);
    qunsetenv(kServerVariable);
    qunsetenv(kRootVariable);
    if (!started) {
        ADD_FAILURE() << "the client's process for part " << part << " did not start: " << child->Process.Error().toStdString();
        return;
    }
    FChildren.push_back(std::move(child));
    if (!ABackground)
        JoinChildren();
}

bool TScenario::JoinChildren()
{
    bool ok = true;
    QElapsedTimer waited;
    waited.start();
    std::vector<TChild *> running;
    for (const std::unique_ptr<TChild> &child : FChildren)
        running.push_back(child.get());
    while (!running.empty()) {
        for (auto it = running.begin(); it != running.end();) {
            TChild *child = *it;
            // The child's output is read while it runs, so its pipe never fills.
            const bool ended = child->Process.WaitForExit(100);
            // A child whose step is overdue is hung: it is ended at once, not at the overall limit.
            QString hung;
            if (!ended)
                hung = waited.elapsed() > kChildLimitMs ? QStringLiteral("the client of part %1 did not end in %2 s")
                                                              .arg(child->Part)
                                                              .arg(kChildLimitMs / 1000)
                                                        : child->Overdue();
            if (!ended && hung.isEmpty()) {
                ++it;
                continue;
            }
            if (!ended)
                child->Kill();
            const int status = child->Process.ExitStatus();
            const QByteArray output = child->Process.Output();
            if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ok = false;
                ADD_FAILURE() << (ended ? QStringLiteral("the client of part %1 failed").arg(child->Part)
                                        : hung + QStringLiteral("; it was ended"))
                                     .toStdString()
                              << ":\n" << output.right(6000).toStdString();
            }
            it = running.erase(it);
        }
    }
    FChildren.clear();
    return ok;
}

void TScenario::Signal(const QString &AName)
{
    QFile file(QDir(FRootPath).filePath(QStringLiteral("signal-") + AName));
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot signal " << AName.toStdString();
}

bool TScenario::WaitForSignal(const QString &AName, int ATimeoutMs)
{
    const QString file = QDir(FRootPath).filePath(QStringLiteral("signal-") + AName);
    bool othersEnded = false;
    QString why;
    const bool signalled = Eventually(QStringLiteral("the other client's \"%1\"").arg(AName), [&](QString &ASeen) {
        if (QFile::exists(file))
            return true;
        // A client that has ended, or hangs, signals nothing more: its own failure says why.
        for (const std::unique_ptr<TChild> &child : FChildren) {
            if (child->Process.Ended()) {
                othersEnded = true;
                ASeen = why = QStringLiteral("the client of part %1 has ended").arg(child->Part);
                return true;
            }
            if (const QString hung = child->Overdue(); !hung.isEmpty()) {
                othersEnded = true;
                ASeen = why = hung;
                return true;
            }
        }
        return false;
    }, ATimeoutMs);
    if (signalled && othersEnded && !QFile::exists(file)) {
        ADD_FAILURE() << "no \"" << AName.toStdString() << "\" from the other client: " << why.toStdString();
        return false;
    }
    return signalled;
}

void TScenario::RunClient(const std::function<void(TUser &)> &AScenario)
{
    GClientRan = true;
    TWindowRecorder recorder;
    qApp->installEventFilter(&recorder);
    // Only what this run writes to the error log counts.
    const qint64 logSize = QFileInfo(ErrorLogPath()).size();
    TUser user(FOwnPart > 0 ? QStringLiteral("user%1").arg(FOwnPart + 1) : QStringLiteral("user"));
    GProgramEnded = false;
    std::atomic<bool> scenarioDone{false};
    std::thread scenario([&] {
        AScenario(user);
        // A close the scenario confirmed may still be saving; the program then ends by itself.
        if (!GProgramEnded)
            user.WaitUntilIdle();
        if (!GProgramEnded) {
            // A window the scenario left open fails it; then it is closed, so the program can end.
            const QString left = user.Get<QString>([] { return Describe(WindowsLeftOpen()); });
            if (!left.isEmpty())
                ADD_FAILURE() << "the scenario left windows open: " << left.toStdString();
            for (int i = 0; i < 50 && !GProgramEnded && !user.Get<bool>([] { return WindowsLeftOpen().isEmpty(); }); ++i) {
                Threading::Queue(nullptr, [] {
                    if (QWidget *popup = QApplication::activePopupWidget())
                        popup->close();
                    else if (QWidget *modal = QApplication::activeModalWidget())
                        modal->close();
                    else if (!WindowsLeftOpen().isEmpty())
                        WindowsLeftOpen().constFirst()->close();
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // The program still running is closed for the user.
            if (!GProgramEnded && user.Get<bool>([] { return TUser::Widget(QStringLiteral("btnClose")) != nullptr; }))
                CloseProgram(user, false);
        }
        for (int i = 0; i < 200 && !GProgramEnded; ++i) {
            if (i == 0)
                ADD_FAILURE() << "the program did not end when closed: windows "
                              << user.Get<QString>([] { return TUser::ShownWindows().join(QStringLiteral(" | ")); }).toStdString();
            Threading::Queue(nullptr, [] {
                if (QWidget *modal = QApplication::activeModalWidget())
                    modal->close();
                else
                    QCoreApplication::exit(0);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        scenarioDone = true;
    });
    int exitCode = 0;
    {
        TVelmora2Parts parts;
        exitCode = RunProgram(parts);
    }
    GProgramEnded = true;
    // The scenario may still look at what is left.
    while (!scenarioDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    scenario.join();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&recorder);
    // Every error the user was shown, and every one the program logged, fails the scenario
    // unless the scenario expected it.
    EXPECT_EQ(exitCode, 0) << "the program's exit code";
    for (const QString &error : TUser::UnexpectedErrors())
        ADD_FAILURE() << "the user was shown " << error.toStdString();
    QFile log(ErrorLogPath());
    if (log.open(QIODevice::ReadOnly) && log.size() > logSize) {
        log.seek(logSize);
        // A report of a failure the user was told of and the scenario expects is no fault.
        QStringList unexpected;
        for (const QString &report : LogReports(QString::fromUtf8(log.readAll())))
            if (!TUser::IsExpectedError(report))
                unexpected << report;
        if (!unexpected.isEmpty())
            ADD_FAILURE() << "the program logged errors:\n" << unexpected.join(u'\n').left(6000).toStdString();
    }
}

void TScenario::SubmitLogin(TUser &AUser, const TDemoLogin &ALogin)
{
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the login window with its users"), [](QString &ASeen) {
        auto *users = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbLOGIN")));
        ASeen = users ? QStringLiteral("%1 users").arg(users->count()) : QStringLiteral("no user list shown");
        return users && users->count() > 0 && users->isEnabled();
    }, 60000));
    AUser.Shot(QStringLiteral("login"));
    // The name picked from the drop-down.
    AUser.Click(QStringLiteral("cbbLOGIN"));
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the users' drop-down"), [](QString &ASeen) {
        auto *users = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbLOGIN")));
        ASeen = users ? QString() : QStringLiteral("no user list");
        return users && users->view()->isVisible();
    }));
    // The arrow keys walk the list to the name; Enter takes it.
    const int steps = AUser.Get<int>([ALogin] {
        auto *users = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbLOGIN")));
        const int row = users ? users->findText(ALogin.Name) : -1;
        return row < 0 ? 0 : row - std::max(0, users->view()->currentIndex().row());
    });
    for (int i = 0; i < std::abs(steps); ++i)
        AUser.Key(steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    AUser.Key(Qt::Key_Return);
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("\"%1\" chosen").arg(ALogin.Name), [&](QString &ASeen) {
        auto *users = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbLOGIN")));
        ASeen = users ? users->currentText() : QString();
        return users && users->currentText() == ALogin.Name && !users->view()->isVisible();
    }));
    AUser.Click(QStringLiteral("edtPASS"));
    AUser.Type(ALogin.Password);
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the password typed"), [&](QString &ASeen) {
        auto *password = qobject_cast<QLineEdit *>(TUser::Widget(QStringLiteral("edtPASS")));
        ASeen = password ? QStringLiteral("%1 characters: %2").arg(password->text().size()).arg(password->text()) : QString();
        return password && password->text() == ALogin.Password;
    }, 5000));
    AUser.Key(Qt::Key_Return);
}

void TScenario::LogIn(TUser &AUser, const TDemoLogin &ALogin)
{
    ASSERT_NO_FATAL_FAILURE(SubmitLogin(AUser, ALogin));
    // The main window with the orders journal of the first tab, or the user's tasks, loaded.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the orders journal or the task list of the demo shop"), [](QString &ASeen) {
        ASeen = QStringLiteral("windows: ") + TUser::ShownWindows().join(QStringLiteral(", "));
        for (const QString &grid : {QStringLiteral("vtaWO_ORDERS"), QStringLiteral("vtaTASKS")}) {
            TkvtVTAdapter *rows = TUser::Grid(grid);
            if (rows && rows->Tree()->isVisible() && TUser::RowCount(rows) > 0)
                return true;
        }
        return false;
    }, 120000));
    ASSERT_TRUE(AUser.WaitUntilIdle());
    AUser.Shot(QStringLiteral("first section"));
}

QString SectionCaption(int ASection)
{
    static const QHash<int, QString> captions{
        {kSectionOrders, QStringLiteral("СДЕЛКИ")},     {kSectionTasks, QStringLiteral("ЗАДАЧИ")},
        {kSectionCustomers, QStringLiteral("КОНТРАГЕНТЫ")}, {kSectionDocs, QStringLiteral("ДОКУМЕНТЫ")},
        {kSectionStorage, QStringLiteral("СКЛАД")},     {kSectionAudit, QStringLiteral("АУДИТ")},
        {kSectionService, QStringLiteral("СЕРВИС")}};
    return captions.value(ASection, QString::number(ASection));
}

void OpenSection(TUser &AUser, int ASection)
{
    AUser.ClickElement(QStringLiteral("paLEFTBAR"), SectionCaption(ASection));
    AUser.WaitUntilIdle();
}

QString ModalText()
{
    QWidget *modal = QApplication::activeModalWidget();
    QStringList texts;
    for (const QLabel *label : modal ? modal->findChildren<QLabel *>() : QList<QLabel *>())
        if (label->isVisible())
            texts << label->text();
    return texts.join(u' ');
}

TTarget AtScrolledWidget(const QString &AName)
{
    // A field below what its card's scroll area shows is scrolled to first, as a person does.
    return TUser::AtScrolled(TUser::Widget(AName), AName);
}

void Retype(TUser &AUser, const QString &AEdit, const QString &AText)
{
    AUser.ClickOn(AEdit, [AEdit] { return AtScrolledWidget(AEdit); });
    AUser.Key(Qt::Key_A, Qt::ControlModifier);
    AUser.Type(AText);
}

QString EditText(const QString &AName)
{
    auto *edit = qobject_cast<TkvtEdit *>(TUser::Widget(AName));
    return edit ? edit->Text() : QStringLiteral("<none>");
}

void TScenario::CloseProgram(TUser &AUser, bool ASaveChanges)
{
    AUser.Click(QStringLiteral("btnClose"));
    AUser.Answer(QStringLiteral("Да"));
    // Unsaved changes are asked about.
    const bool asked = AUser.Get<bool>([] {
        QWidget *modal = QApplication::activeModalWidget();
        return modal && modal->findChild<QWidget *>(QStringLiteral("sbuDETAILS"))
               && modal->findChild<QWidget *>(QStringLiteral("sbuDETAILS"))->isVisible();
    });
    if (asked)
        AUser.Answer(ASaveChanges ? QStringLiteral("Сохранить") : QStringLiteral("Не сохранять"));
    AUser.WaitFor(QStringLiteral("the program to end"), [](QString &ASeen) {
        ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
        return GProgramEnded.load();
    }, 60000);
}

Json::Value TScenario::ServerRows(const QString &ASQL)
{
    const IndyHttpTest::TDataServerProcess secrets;
    TIndySQLClient client(FServerUrl, QStringLiteral("db") + kFirm, kFirm);
    if (FLocalTls || FShopServer)
        client.SetCAFile(CaFile());
    const TAuthResult login = client.Login(QStringLiteral("db") + kFirm, secrets.Password(kFirm));
    if (!login.Success) {
        ADD_FAILURE() << "the second session could not log in: " << login.ErrorMessage.toStdString();
        return Json::Value();
    }
    // The session acts for the administrator, so a scenario's setup may write.
    const TSQLClientResult bound = client.ExecuteSQL(secrets.UserCheckSql(IndyHttpTest::kDemoAdministrator));
    if (!bound.Success)
        ADD_FAILURE() << "the second session could not act for the administrator: " << bound.ErrorMessage.toStdString();
    const TSQLClientResult result = client.ExecuteSQL(ASQL);
    // Its end frees its place among the administrator's logins, which the workstation shares.
    client.Logout();
    if (!result.Success || !result.Data) {
        ADD_FAILURE() << ASQL.toStdString() << ": " << result.ErrorMessage.toStdString();
        return Json::Value();
    }
    return *result.Data;
}

qint64 TScenario::ServerCount(const QString &ASQL)
{
    const Json::Value rows = ServerRows(ASQL);
    if (!rows.IsArray() || rows.Count() != 1 || rows.At(0).Count() < 1) {
        ADD_FAILURE() << ASQL.toStdString() << " gave " << Json::Write(rows).toStdString();
        return -1;
    }
    return rows.At(0).At(0).AsInt64();
}

bool TScenario::Eventually(const QString &AWhat, const std::function<bool(QString &)> &ACondition, int ATimeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    QString seen;
    const auto done = qScopeGuard([&] { TUser::ReportProgress(QStringLiteral("after waiting for: ") + AWhat, TUser::kBetweenStepsMs); });
    for (;;) {
        TUser::ReportProgress(QStringLiteral("waits for: ") + AWhat, TUser::kBetweenStepsMs, false);
        if (ACondition(seen))
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ATimeoutMs)) {
            ADD_FAILURE() << "waited " << ATimeoutMs / 1000 << " s for: " << AWhat.toStdString()
                          << "\n  seen: " << seen.toStdString();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

} // namespace Acceptance
