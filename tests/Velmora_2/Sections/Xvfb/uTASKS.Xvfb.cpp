// The tasks section in a real window (xvfb-run) with a demo performer's tasks from the real data
// server: the grid, the focused item's header, components and cards, and the order chat.
// Usage: xvfb_TasksSection [SCREENSHOT.png]
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uTASKS.h"
#include "Velmora_2/Sections/ucTASKS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Xvfb, TasksSectionOfADemoPerformer)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    // An empty path means there is no server program to start; stopping here gives that reason in
    // place of a failed start.
    ASSERT_FALSE(IndyHttpTest::DataServerPath().isEmpty()) << "the dataserver program is not built";
    // Declared before the client and the data modules, so it is destroyed after them and they
    // never outlive the server they talk to.
    IndyHttpTest::TDataServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    const QString firm = QStringLiteral("0001");
    auto client = std::make_unique<TSQLRestClient>(server.Url(), QString(), firm);
    // The login name is built from the firm number: "db" and "0001" give "db0001".
    ASSERT_TRUE(client->Login(QStringLiteral("db") + firm, server.Password(firm)).Success);
    ASSERT_EQ(IndyHttpTest::UserCheckResult(client->ExecuteSQL(server.UserCheckSql())), u"OK");
    // Takes the user of role 2 with the most component rows, so the section has something to show
    // whatever ids the demo data uses. The query yields at most one row with one column, the id
    // read from At(0).At(0) below.
    const Json::Value performer = client->ExecuteSQL(QStringLiteral(
        "SELECT FIRST 1 f.PERFORMER_ID FROM WO_PRODUCTION_COMP_PERFO f JOIN HB_USERS u ON u.ID = f.PERFORMER_ID "
        "WHERE u.ROLE_ID = 2 GROUP BY f.PERFORMER_ID ORDER BY COUNT(*) DESC"));
    const Json::Value *rows = performer.Find("data");
    ASSERT_TRUE(rows && rows->Count() == 1);

    // Numbers and dates are formatted through process-wide settings, which are set before the
    // frame renders them.
    Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    gPrimary = TgPrimary();
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    // The data module starts in the orders section; a performer's main form shows the tasks.
    gPrimary.P = kSectionTasks;
    gPrimary.CurTasksFilterId = -2;
    DMM->USER_ID = int(rows->At(0).At(0).AsInt64());
    // The handbooks are read one after another through the client while this test still owns it;
    // it is moved into TDMA further down and cannot be used here after that.
    for (TkvtDataList *list : {DMM->kvtHB_USERS, DMM->kvtHB_ST_COLORS, DMM->kvtHB_DEVICES, DMM->kvtHB_STORAGE,
                               DMM->kvtHB_FORMATS, DMM->kvtHB_ADDWORKS, DMM->kvtHB_CUSTOMERS, DMM->kvtHB_CONTACTS}) {
        const Json::Value reply = client->ExecuteSQL(QStringLiteral("SELECT * FROM ") + list->TableName());
        list->LoadFromJSONArray(reply.Find("data"));
    }
    DMM->kvtWO_PROD_COMP_PERFO->LoadFromJSONArray(
        client->ExecuteSQL(QStringLiteral("SELECT * FROM WO_PRODUCTION_COMP_PERFO")).Find("data"));
    auto dma = std::make_unique<TDMA>();
    dma->SetRestClient(std::move(client));
    // The global is set before the frame is built, because showing the section loads its tasks
    // through DMA.
    DMA = dma.get();
    Tasks();
    {
        TFrTASKS frame;
        frame.setGeometry(0, 0, 1280, 800);
        frame.show();
        frame.FrSHOW();
        // The tasks arrive in the background. An idle module alone would not prove that rows came,
        // so the wait asks for both no running work and at least one item.
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return DMA->BusyCount() == 0 && frame.kvtWO_PROD()->Count() > 0; }));
        ASSERT_GT(frame.vtTASKS()->RootNodeCount(), 0u);
        // The header and the cards below describe the focused task, so a current record must exist
        // first.
        ASSERT_NE(frame.vtaTASKS()->CurrentRecord(), nullptr);
        QApplication::processEvents();
        // The texts depend on the demo data, so the test asks only that each panel has content.
        EXPECT_TRUE(frame.paORD_ITEMS()->SelectOne(QStringLiteral("h3")));
        EXPECT_FALSE(frame.paTASKS_COMPS()->Body().Text().trimmed().isEmpty());
        EXPECT_TRUE(frame.paTASKS()->SelectOne(QStringLiteral(".content")));
        XvfbTest::KeepScreenshot(XvfbTest::GrabScreen());
    }
    // The chat producer is detached before the module behind it goes away.
    Tasks().InitChatProducer(nullptr);
    DMA = nullptr;
    dma.reset();
    // Calls already queued for the main thread are run out while DMM still points at a live
    // module, since a queued call may use it.
    while (Threading::ProcessPendingCalls()) {
    }
    DMM = nullptr;
}

} // namespace
