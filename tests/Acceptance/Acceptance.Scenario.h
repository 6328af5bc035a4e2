#pragma once

// One scenario: the real data server on a fresh copy of the demo shop, and the client started
// through the program's own start-up routine with its own configuration, cache and data folders,
// as scripts/run starts it. The scenario plays on a thread of its own (TUser); the program runs
// on the main thread until the user closes it, or until the scenario ends and the harness closes
// it for the user.

#include "Acceptance.User.h"

#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"
#include "tests/support/FirebirdInstance.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Platform/Json/Json.Value.h"

#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Acceptance {

// Polling slows to a minute between cycles while nothing changes: a change made in one client
// reaches another within one slow cycle.
inline constexpr int kSlowCycleMs = 75000;

// The demo shop's people as the login window lists them.
struct TDemoLogin {
    QString Name;
    QString Password;
};
inline const TDemoLogin kAdministrator{QStringLiteral("Администратор"), QStringLiteral("admin")};
inline const TDemoLogin kManager{QStringLiteral("Менеджер"), QStringLiteral("1234")};
// A printer of the production, who works in the tasks section.
inline const TDemoLogin kPrinter{QStringLiteral("Фролов Денис"), QStringLiteral("1234")};
// The demo shop's order folders lie on this share (its company settings name it).
inline const QString kShopShare = QStringLiteral("\\\\velmora\\orders\\");

// What the left bar's button of a section reads.
QString SectionCaption(int ASection);
// The section's button of the left bar clicked, then the program left to rest.
void OpenSection(TUser &AUser, int ASection);
// The shown texts of the question or notice the program asks now, empty without one (on the
// main thread).
QString ModalText();
// The shown widget of that name, scrolled into view in its card's scroll area first (on the main
// thread).
TTarget AtScrolledWidget(const QString &AName);
// A click into the edit (scrolled into view in its card), everything in it selected and replaced
// by AText.
void Retype(TUser &AUser, const QString &AEdit, const QString &AText);
// What the shown edit of that name holds; "<none>" when none is shown (on the main thread).
QString EditText(const QString &AName);

class TScenario : public ::testing::Test {
protected:
    TScenario();
    ~TScenario() override;
    void SetUp() override;
    void TearDown() override;

    // Runs the program with AScenario played against it; returns once the program has ended.
    // A scenario that leaves the program running has it closed for it (the close question
    // answered "Да", unsaved changes not saved). The first Play of a test runs in this process;
    // every later one starts the client again in a fresh process of this program with the same
    // configuration folders, as a user starting the program anew (code of the test outside Play
    // runs in each of those processes too).
    void Play(const std::function<void(TUser &)> &AScenario);
    // Two users at once: AFirst in a client of its own, ASecond in a second client, another
    // process with folders of its own. Signal and WaitForSignal keep their steps in order.
    void PlayTogether(const std::function<void(TUser &)> &AFirst, const std::function<void(TUser &)> &ASecond);
    void Signal(const QString &AName);
    bool WaitForSignal(const QString &AName, int ATimeoutMs = 120000);

    // ---- Steps every scenario shares ----
    // The login window: the user picks ALogin's name, types the password and presses Enter;
    // then waits for the main window with the user's first section loaded: the orders journal,
    // or the task list for a production user.
    void LogIn(TUser &AUser, const TDemoLogin &ALogin);
    // The same up to the Enter after the password, with nothing awaited after it.
    void SubmitLogin(TUser &AUser, const TDemoLogin &ALogin);
    // The main window's close button, the question answered; unsaved changes are saved or not.
    void CloseProgram(TUser &AUser, bool ASaveChanges = false);

    // ---- The server ----
    // The data server the test started, for killing and restarting it by its pid; only in the
    // test's own process (which plays the first part of PlayTogether), nullptr in another part.
    IndyHttpTest::TDataServerProcess *Server() const { return FServer.get(); }

    // ---- The server, as a second session sees it ----
    // The rows of a statement on the demo firm's database, run by a session of its own that acts
    // for the administrator (so a scenario's setup may write); a failing statement fails it.
    Json::Value ServerRows(const QString &ASQL);
    qint64 ServerCount(const QString &ASQL);
    // Waits on the scenario's thread until ACondition holds (a server state, say); a time-out
    // fails with what was awaited and what was seen.
    bool Eventually(const QString &AWhat, const std::function<bool(QString &ASeen)> &ACondition,
                    int ATimeoutMs = kDefaultWaitMs);

    // The folder the test's clients keep their homes in ("client-1", "client-2"), the same in
    // every process of the test.
    QString RootFolder() const { return FRootPath; }
    // The test's data server; null in the processes that play a later part.
    IndyHttpTest::TDataServerProcess *DataServer() const { return FServer.get(); }
    // Where every client of the test finds the demo shop's share (made when asked for).
    QString ShopShareFolder() const;

    // The Firebird server under the data server when the fixture asked for one, for stopping the
    // database and starting it again; nullptr otherwise and in the processes of a later part.
    TestSupport::TFirebirdInstance *Firebird() const { return FFirebird.get(); }

    // Set by a fixture's constructor: the data server keeps the demo shop on a Firebird server of
    // the test's own (dataserver --firebird-server) instead of its embedded engine.
    bool FOnFirebirdServer = false;

    // Set by a fixture's constructor: the road scripts/run sets up. The data server listens on
    // the local address over HTTPS with a certificate of a local certificate authority; the
    // client's last session is a local one and its deployment file trusts that authority.
    bool FLocalTls = false;

    // Set by a fixture's constructor: a shop's data server as the README sets it up, on the
    // Firebird server of the test's own (FOnFirebirdServer with it). The databases' folder
    // belongs to the Firebird server's account (2770), the data server runs as an account of its
    // own in that account's group, over HTTPS with a certificate of the shop's authority; the
    // client knows the server, the secrets and the authority from the deployment file alone.
    // Needs root and the firebird account; skipped without them.
    bool FShopServer = false;

private:
    // The authority's and the server's certificates, the same files in every process.
    QString TlsFolder() const;
    QString CaFile() const;
    void WriteSettings(const QString &AHome);
    void UseHome(const QString &AHome);
    // Runs AScenario in this process when this process plays the next part, else lets a child
    // process of this program play it; ABackground starts the child and returns.
    void PlayPart(const std::function<void(TUser &)> &AScenario, int APart, const QString &AHome, bool ABackground);
    void RunClient(const std::function<void(TUser &)> &AScenario);
    bool JoinChildren();

    std::unique_ptr<TestSupport::TFirebirdInstance> FFirebird;
    std::unique_ptr<IndyHttpTest::TDataServerProcess> FServer;
    QString FServerUrl;
    // The folder every client of the test keeps its folders in; the parent's.
    std::unique_ptr<QTemporaryDir> FRoot;
    QString FRootPath;
    // Which part this process plays: -1 the test's own process (the first part), else the part
    // a parent process gave it.
    int FOwnPart = -1;
    int FNextPart = 0;
    struct TChild;
    std::vector<std::unique_ptr<TChild>> FChildren;
    QList<QPair<QByteArray, QByteArray>> FOldEnvironment;
};

} // namespace Acceptance
