#pragma once

// Model tests against the real data server: one server per suite, and per test a fresh
// application state, a configuration folder of its own and the server's deployment settings in
// the environment, as a deployment gives them to the client.

#include "ModelTestSupport.h"

#include "Velmora_2/Model/umDeploymentSettings.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.DataServerSuite.h"

#include "Platform/Threading/Threading.MainQueue.h"

namespace ModelTest {

inline const QString kDemoAuthCode = QStringLiteral("1111-2222");

class TModelServerSuite : public IndyHttpTest::TDataServerSuite {
protected:
    void SetUp() override
    {
        TDataServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", FDir.filePath(QStringLiteral("config")).toUtf8());
        qputenv(DeploymentSettings::kSecretVariable.toLatin1(), FServer->CredentialsSecret().toLatin1());
        qputenv(DeploymentSettings::kSaltVariable.toLatin1(), FServer->LoginSalt().toLatin1());
        gPrimary = TgPrimary();
        SettingsFile::ResetReadState();
        SettingsFile::SetAuthCodeProtector(TModelFixtureAccess::MakeProtector(
            FDir.filePath(QStringLiteral("config/Velmora_2/authcode.key"))));
    }
    void TearDown() override
    {
        while (Threading::ProcessPendingCalls()) {
        }
        SettingsFile::SetAuthCodeProtector(nullptr);
        SettingsFile::ResetReadState();
        gPrimary = TgPrimary();
        qunsetenv(DeploymentSettings::kSecretVariable.toLatin1());
        qunsetenv(DeploymentSettings::kSaltVariable.toLatin1());
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    QTemporaryDir FDir;
    QByteArray FOldConfig;
};

} // namespace ModelTest
