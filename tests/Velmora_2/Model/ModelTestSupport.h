#pragma once

#include "TestOrderTab.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Threading/Threading.Timer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ModelTest {

// The demo shop's firm database.
inline const QString kDemoFirm = QStringLiteral("0001");

// Rows from JSON text, as a load from the server gives them.
inline void Load(TkvtDataList *AList, const char *AJsonArray)
{
    const Json::Value rows = Json::Parse(QByteArray(AJsonArray));
    AList->LoadFromJSONArray(&rows);
}

// The protector the fixtures put in: a key file, never the user's own keyring.
struct TModelFixtureAccess {
    static std::unique_ptr<DataProtection::TDataProtector> MakeProtector(const QString &AKeyFile)
    {
        std::vector<std::unique_ptr<DataProtection::IKeyStore>> stores;
        stores.push_back(std::make_unique<DataProtection::TKeyFileStore>(AKeyFile));
        return std::make_unique<DataProtection::TDataProtector>(std::move(stores));
    }
};

// A fresh application state and configuration folder per test, with the authorization code
// protected over a key file there, never the user's own keyring.
class TModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", FDir.filePath(QStringLiteral("config")).toUtf8());
        gPrimary = TgPrimary();
        SettingsFile::ResetReadState();
        SettingsFile::SetAuthCodeProtector(MakeProtector(KeyFilePath()));
    }
    void TearDown() override
    {
        SettingsFile::SetAuthCodeProtector(nullptr);
        SettingsFile::ResetReadState();
        gPrimary = TgPrimary();
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    QString KeyFilePath() const { return FDir.filePath(QStringLiteral("config/Velmora_2/authcode.key")); }
    static std::unique_ptr<DataProtection::TDataProtector> MakeProtector(const QString &AKeyFile)
    {
        return TModelFixtureAccess::MakeProtector(AKeyFile);
    }

    QTemporaryDir FDir;
    QByteArray FOldConfig;
};

// A timer that ticks when the test says so.
class TManualTimer final : public Threading::ITimer {
public:
    void Start(int AIntervalMs, std::function<void()> AOnTick) override
    {
        FInterval = AIntervalMs;
        FOnTick = std::move(AOnTick);
        FActive = true;
        ++Starts;
    }
    void Stop() override { FActive = false; }
    bool IsActive() const override { return FActive; }
    int Interval() const { return FInterval; }
    // What the event loop does when the interval has passed; nothing while stopped.
    void Tick()
    {
        if (FActive) {
            const std::function<void()> tick = FOnTick;
            tick();
        }
    }
    int Starts = 0;

private:
    std::function<void()> FOnTick;
    int FInterval = 0;
    bool FActive = false;
};

} // namespace ModelTest
