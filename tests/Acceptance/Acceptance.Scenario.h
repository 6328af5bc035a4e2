#pragma once

// One scenario: the real data server on a fresh copy of the demo shop, and the client started
// through the program's own start-up routine with its own configuration, cache and data folders,
// as scripts/run starts it. The scenario plays on a thread of its own (TUser); the program runs
// on the main thread until the user closes it, or until the scenario ends and the harness closes
// it for the user.

#include "Acceptance.User.h"

#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Acceptance {

// The demo shop's people as the login window lists them.
struct TDemoLogin {
    QString Name;
    QString Password;
};
inline const TDemoLogin kAdministrator{QStringLiteral("Администратор"), QStringLiteral("admin")};
inline const TDemoLogin kManager{QStringLiteral("Менеджер"), QStringLiteral("1234")};

class TScenario : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program with AScenario played against it; returns once the program has ended.
    // A scenario that leaves the program running has it closed for it (the close question
    // answered "Да", unsaved changes not saved).
    void Play(const std::function<void(TUser &)> &AScenario);

    // ---- Steps every scenario shares ----
    // The login window: the user picks ALogin's name, types the password and presses Enter;
    // then waits for the main window with the orders journal.
    void LogIn(TUser &AUser, const TDemoLogin &ALogin);
    // The main window's close button, the question answered; unsaved changes are saved or not.
    void CloseProgram(TUser &AUser, bool ASaveChanges = false);

    // ---- The server, as a second session sees it ----
    // The rows of a query on the demo firm's database; a failing query fails the scenario.
    Json::Value ServerRows(const QString &ASQL);
    qint64 ServerCount(const QString &ASQL);
    // Waits on the scenario's thread until ACondition holds (a server state, say); a time-out
    // fails with what was awaited and what was seen.
    bool Eventually(const QString &AWhat, const std::function<bool(QString &ASeen)> &ACondition,
                    int ATimeoutMs = kDefaultWaitMs);

    IndyHttpTest::TDataServerProcess &Server() { return *FServer; }

private:
    void WriteSettings();

    std::unique_ptr<IndyHttpTest::TDataServerProcess> FServer;
    QTemporaryDir FHome;
    QList<QPair<QByteArray, QByteArray>> FOldEnvironment;
};

} // namespace Acceptance
