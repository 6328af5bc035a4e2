#include "Acceptance.Scenario.h"

#include "Velmora_2/Model/umDeploymentSettings.h"
#include "Velmora_2/Shell/Velmora_2.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <atomic>
#include <thread>

namespace Acceptance {

namespace {

const QString kFirm = QStringLiteral("0001");
const QString kAuthCode = QStringLiteral("1111-2222");

// The program's run: set on the main thread when RunProgram has returned.
std::atomic<bool> GProgramEnded{false};

// Records every toast as it is shown.
class TToastRecorder final : public QObject {
public:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Show)
            if (auto *toast = qobject_cast<TkvtToastWindow *>(AWatched))
                TUser::RecordToast({toast->Title(), toast->Message(), int(toast->ToastType())});
        return false;
    }
};

} // namespace

void TScenario::SetUp()
{
    if (IndyHttpTest::DataServerPath().isEmpty())
        GTEST_SKIP() << "the dataserver program is not built (target dataserver)";
    ASSERT_TRUE(FHome.isValid());
    FServer = std::make_unique<IndyHttpTest::TDataServerProcess>();
    ASSERT_TRUE(FServer->Start()) << FServer->Error().toStdString();

    // The client's folders and the deployment's secrets, as scripts/run gives them.
    const auto set = [this](const char *AName, const QByteArray &AValue) {
        FOldEnvironment.append({AName, qgetenv(AName)});
        qputenv(AName, AValue);
    };
    for (const char *folder : {"config", "cache", "data", "runtime"})
        QDir().mkpath(FHome.filePath(QLatin1String(folder)));
    QFile::setPermissions(FHome.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    set("XDG_CONFIG_HOME", FHome.filePath(QStringLiteral("config")).toUtf8());
    set("XDG_CACHE_HOME", FHome.filePath(QStringLiteral("cache")).toUtf8());
    set("XDG_DATA_HOME", FHome.filePath(QStringLiteral("data")).toUtf8());
    set("XDG_RUNTIME_DIR", FHome.filePath(QStringLiteral("runtime")).toUtf8());
    // No keyring: the authorization code is kept in the protected file of the config folder.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    set(DeploymentSettings::kSecretVariable.toLatin1().constData(), FServer->CredentialsSecret().toLatin1());
    set(DeploymentSettings::kSaltVariable.toLatin1().constData(), FServer->LoginSalt().toLatin1());
    WriteSettings();
    TUser::ResetToasts();
    GProgramEnded = false;
}

void TScenario::TearDown()
{
    for (auto it = FOldEnvironment.crbegin(); it != FOldEnvironment.crend(); ++it) {
        if (it->second.isNull())
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
    FOldEnvironment.clear();
    FServer.reset();
}

void TScenario::WriteSettings()
{
    const QString folder = FHome.filePath(QStringLiteral("config/Velmora_2"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/settings.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QString text = QStringLiteral("[SETUP]\r\nLastSessionIsLocal=0\r\nAuthCode=%1\r\n").arg(kAuthCode);
    for (const char *key : {"Common_Server", "ERP_Server", "CRM_Server"})
        text += QStringLiteral("%1=%2\r\n").arg(QLatin1String(key), FServer->Url());
    // The currency feed is outside this machine's reach.
    text += QStringLiteral("CurrencyRatesUrl=http://127.0.0.1:9/\r\n");
    file.write(text.toUtf8());
}

void TScenario::Play(const std::function<void(TUser &)> &AScenario)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    TToastRecorder recorder;
    qApp->installEventFilter(&recorder);
    TUser user(QStringLiteral("user"));
    std::atomic<bool> scenarioDone{false};
    std::thread scenario([&] {
        AScenario(user);
        // A program still running is closed for the user.
        if (!GProgramEnded) {
            const bool mainShown = user.Get<bool>([] { return TUser::Widget(QStringLiteral("btnClose")) != nullptr; });
            if (mainShown && !user.Get<bool>([] { return QApplication::activeModalWidget() != nullptr; }))
                CloseProgram(user, false);
        }
        // Whatever still holds the program (a window the scenario left open) is closed.
        for (int i = 0; i < 200 && !GProgramEnded; ++i) {
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    if (QWidget *modal = QApplication::activeModalWidget())
                        modal->close();
                    else
                        QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        scenarioDone = true;
    });
    {
        TVelmora2Parts parts;
        RunProgram(parts);
    }
    GProgramEnded = true;
    // The scenario may still look at what is left.
    while (!scenarioDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    scenario.join();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&recorder);
}

void TScenario::LogIn(TUser &AUser, const TDemoLogin &ALogin)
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
    // The main window with the orders journal of the first tab, loaded.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the orders journal with the demo shop's orders"), [](QString &ASeen) {
        TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
        ASeen = QStringLiteral("windows: ") + TUser::ShownWindows().join(QStringLiteral(", "));
        return journal && TUser::RowCount(journal) > 0;
    }, 120000));
    ASSERT_TRUE(AUser.WaitUntilIdle());
    AUser.Shot(QStringLiteral("journal"));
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
    TIndySQLClient client(FServer->Url(), QStringLiteral("db") + kFirm, kFirm);
    const TAuthResult login = client.Login(QStringLiteral("db") + kFirm, FServer->Password(kFirm));
    if (!login.Success) {
        ADD_FAILURE() << "the second session could not log in: " << login.ErrorMessage.toStdString();
        return Json::Value();
    }
    const TSQLClientResult result = client.ExecuteSQL(ASQL);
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
    while (!ACondition(seen)) {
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
