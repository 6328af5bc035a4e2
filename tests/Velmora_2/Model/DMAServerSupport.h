#pragma once

// The data module against the real data server with the demo shop: a firm connection acting for
// the demo administrator, the application state of the orders section, and plain reads of the
// firm database to compare with.

#include "ModelTestSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.DataServerSuite.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <QGuiApplication>

#include <memory>

namespace ModelTest {

class TDMAServerTest : public IndyHttpTest::TDataServerSuite {
protected:
    void SetUp() override
    {
        TDataServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary = TgPrimary();
        ToastEngine().CloseAll();
        FDMA = std::make_unique<TDMA>(nullptr, [this] {
            auto timer = std::make_unique<TManualTimer>();
            FWatchdog = timer.get();
            return timer;
        });
        FDMA->SetRestClient(Connect());
    }
    void TearDown() override
    {
        FDMA.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        ToastEngine().CloseAll();
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        gPrimary = TgPrimary();
    }

    // A firm session acting for the demo administrator.
    static std::unique_ptr<TSQLRestClient> Connect()
    {
        auto client = std::make_unique<TSQLRestClient>(FServer->Url(), QString(), kDemoFirm);
        const TAuthResult login = client->Login(QStringLiteral("db") + kDemoFirm, FServer->Password(kDemoFirm));
        EXPECT_TRUE(login.Success) << login.ErrorMessage.toStdString();
        EXPECT_EQ(IndyHttpTest::UserCheckResult(client->ExecuteSQL(FServer->UserCheckSql())), u"OK");
        return client;
    }

    // The rows of a query run on the module's connection; fails the test on an error.
    Json::Value Rows(const QString &ASQL, const TSQLParams &AParams = {}) const
    {
        Json::Value reply = FDMA->FRestClient()->ExecuteSQL(ASQL, AParams);
        const Json::Value *data = reply.Find("data");
        EXPECT_TRUE(data && data->IsArray()) << ASQL.toStdString();
        return data && data->IsArray() ? *data : Json::Value::Array();
    }
    qint64 Scalar(const QString &ASQL, const TSQLParams &AParams = {}) const
    {
        const Json::Value rows = Rows(ASQL, AParams);
        std::int64_t value = -1;
        if (rows.Count() == 1 && rows.At(0).Count() >= 1)
            rows.At(0).At(0).TryGetInt64(value);
        return value;
    }

    // The toasts' texts on screen, oldest first.
    static QStringList ToastTexts()
    {
        QStringList texts;
        for (const TkvtToastWindow *toast : ToastEngine().Toasts())
            texts << toast->Message();
        return texts;
    }

    std::unique_ptr<TDMA> FDMA;
    TManualTimer *FWatchdog = nullptr;
};

// The same with the lists' data module as DMM; the sections a test puts into gSections or
// gOrders are taken out again.
class TDMAModuleTest : public TDMAServerTest {
protected:
    void SetUp() override
    {
        TDMAServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FModule = std::make_unique<TDMM>();
        DMM = FModule.get();
    }
    void TearDown() override
    {
        gOrders = TOrdersServices();
        gSections = TSectionsServices();
        FDMA.reset();
        DMM = nullptr;
        FModule.reset();
        TDMAServerTest::TearDown();
    }

    std::unique_ptr<TDMM> FModule;
};

// The same with the module as DMA, its polling engine made (and disabled) over the lists, acting
// for user 1.
class TDMAPollingTest : public TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        DMA = FDMA.get();
        DMM->USER_ID = 1;
        FDMA->InitPolling();
        ASSERT_NE(FDMA->FPolling(), nullptr);
    }
    void TearDown() override
    {
        DMA = nullptr;
        TDMAModuleTest::TearDown();
    }
};

// h39c: a second firm session writes what another user saves; the module's polling client
// brings it in.
class TDMATwoSessionsTest : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FWriter = Connect();
        ASSERT_TRUE(CatchUp());
    }
    void TearDown() override
    {
        FWriter.reset();
        TDMAPollingTest::TearDown();
    }
    // The polling client brought up to the server's state of the work-order tables.
    bool CatchUp()
    {
        bool done = false;
        FDMA->FPolling()->AdvanceVersions(kWOTables, [&] { done = true; });
        return ThreadingTest::PumpMainUntil([&] { return done; });
    }
    void Write(const QString &ASQL, const TSQLParams &AParams = {})
    {
        const Json::Value reply = FWriter->ExecuteSQL(ASQL, AParams);
        const Json::Value *success = reply.Find("success");
        ASSERT_TRUE(success && success->AsBool()) << ASQL.toStdString();
    }

    inline static const QStringList kWOTables{
        "WO_ORDERS",           "WO_PRODUCTION",           "WO_PRODUCTION_FORM",       "WO_PRODUCTION_COMP",
        "WO_PRODUCTION_COMP_MAT", "WO_PRODUCTION_COMP_PREPR", "WO_PRODUCTION_COMP_POSTP", "WO_PRODUCTION_COMP_SUBCO",
        "WO_MESSAGES",         "WO_PAYMENTS"};
    std::unique_ptr<TSQLRestClient> FWriter;
};

} // namespace ModelTest
