#pragma once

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

// Rows from JSON text, as a load from the server gives them.
inline void Load(TkvtDataList *AList, const char *AJsonArray)
{
    const Json::Value rows = Json::Parse(QByteArray(AJsonArray));
    AList->LoadFromJSONArray(&rows);
}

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
        std::vector<std::unique_ptr<DataProtection::IKeyStore>> stores;
        stores.push_back(std::make_unique<DataProtection::TKeyFileStore>(AKeyFile));
        return std::make_unique<DataProtection::TDataProtector>(std::move(stores));
    }

    QTemporaryDir FDir;
    QByteArray FOldConfig;
};

// An order tab with its ten work-order lists and nothing else.
class TRecordingOrderTab final : public IFrORDER {
public:
    TRecordingOrderTab()
    {
        for (auto &list : FLists)
            list = std::make_unique<TkvtDataList>();
    }
    TkvtDataList *List(int AIndex) const { return FLists[size_t(AIndex)].get(); }

    TkvtVTAdapter *vtaWO_ORDERS() const override { return nullptr; }
    TkvtDataList *kvtWO_ORDERS() const override { return List(0); }
    TkvtDataList *kvtWO_PROD() const override { return List(1); }
    TkvtDataList *kvtWO_PROD_FORM() const override { return List(2); }
    TkvtDataList *kvtWO_PROD_COMP() const override { return List(3); }
    TkvtDataList *kvtWO_PROD_COMP_MAT() const override { return List(4); }
    TkvtDataList *kvtWO_PROD_COMP_PREPR() const override { return List(5); }
    TkvtDataList *kvtWO_PROD_COMP_POSTP() const override { return List(6); }
    TkvtDataList *kvtWO_PROD_COMP_SUBCO() const override { return List(7); }
    TkvtDataList *kvtWO_MESSAGES() const override { return List(8); }
    TkvtDataList *kvtWO_PAYMENTS() const override { return List(9); }
    qint64 CurOrderID() const override { return 0; }
    int NavLevel() const override { return 0; }
    Rtl::TDateTime StartOrdersPeriod() const override { return {}; }
    Rtl::TDateTime EndOrdersPeriod() const override { return {}; }
    int CurOrderStatusFilterID() const override { return 0; }
    int CurPayTypeFilterId() const override { return 0; }
    int CurPaySizeFilterId() const override { return 0; }
    int CurManagerFilterId() const override { return 0; }
    int CurWarehouseFilterId() const override { return 0; }
    int CurTagsFilterId() const override { return 0; }
    QString CurOrderSearchText() const override { return {}; }
    bool FDataLoaded() const override { return false; }
    void SetFDataLoaded(bool) override {}
    qint64 FPendingCustomerNegID() const override { return 0; }
    void SetFPendingCustomerNegID(qint64) override {}
    qint64 FPendingContactNegID() const override { return 0; }
    void SetFPendingContactNegID(qint64) override {}
    TkvtLookupComboBox *cbbCUSTOMER() const override { return nullptr; }
    TkvtLookupComboBox *cbbCONTACT() const override { return nullptr; }
    TkvtDataNavigator *dnavWO_PROD_COMP() const override { return nullptr; }
    QWidget *paITEM_PARAMS() const override { return nullptr; }
    Html::THtmlPanel *hlvORD_ITEMS() const override { return nullptr; }
    void WO_SuspendEvents() override {}
    void WO_ResumeEvents() override {}
    void UpdateOrderCard() override {}
    void UpdateItemCard() override {}
    void UpdateOrderItemsAndCard() override {}
    void CommitPendingEdits() override {}
    bool HasWOChanges() const override { return false; }
    void SaveWO_Start(TWOSaveCompleteProc) override {}
    bool HasDirtyTables() const override { return false; }
    void FlushDirtyTables() override {}
    void ActivateFrameBindings() override {}
    void SetupDropDownBindings() override {}

private:
    std::array<std::unique_ptr<TkvtDataList>, 10> FLists;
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
