/*
 * Lets a test drive the two data modules through a start-up with no real window: one recording
 * object stands behind the shell, orders, storage and customers interfaces, and the modules reach
 * it through the global service tables. SetUp writes the settings and fills those tables before it
 * creates the modules, and TearDown undoes this in reverse. A test then moves the session on with
 * the helpers: the firm login creates the REST client that the user check runs on, and the two
 * load helpers process main-thread work until a ready flag is set.
 */
#pragma once

// The start-up against the real data server: both data modules, the shell's parts as recording
// doubles, and settings.ini naming the suite's server and the demo firm's code.

#include "ModelServerSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.TestSupport.h"

namespace ModelTest {

// What the shell was asked, in order: "dialog:<text>", "notific.start", "orders.newTab",
// "orders.hideOverlay", "orders.warmUp", "storage.devices", "storage.grid", "customers.init".
class TRecordingShell final : public IfrmMAIN_FORM,
                              public IMessageDialogs,
                              public INotificManager,
                              public IFrORDERS,
                              public IFrSTORAGE,
                              public IFrCUSTOMERS {
public:
    QStringList Calls;
    // The answer IsShownOnce gives; nothing here changes it, so a test that needs a shown window
    // sets it itself.
    bool ShownOnce = false;

    // Matches whole entries: after a dialog with the text "A", Count("dialog:A") is 1 and
    // Count("dialog:") is 0.
    int Count(const QString &ACall) const { return int(Calls.count(ACall)); }

    void SetUpdateProgress(double) override {}
    void SetUpdateState(TUpdateState, const QString &, int) override {}
    bool IsShownOnce() const override { return ShownOnce; }
    // The title is dropped, and a warning leaves the same entry as an information message, so
    // Calls cannot tell the two apart.
    void ShowInfoMessage(const QString &, const QString &AText) override { Calls << QStringLiteral("dialog:") + AText; }
    void ShowWarningMessage(const QString &, const QString &AText) override { Calls << QStringLiteral("dialog:") + AText; }
    // Both questions are answered at once with 1 and leave no entry in Calls.
    int ShowConfirmMessage(const QString &, const QString &) override { return 1; }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 1; }
    void Start() override { Calls << QStringLiteral("notific.start"); }
    IFrORDER *GetCurrentFrame() const override { return nullptr; }
    void DoCreateNewTab(QObject *, bool &AHandled) override
    {
        // EXPECT does not end the function, so the request is still recorded when this check
        // fails.
        EXPECT_TRUE(AHandled) << "handled comes preset";
        Calls << QStringLiteral("orders.newTab");
    }
    void ShowLoadOverlay(const QString &) override {}
    void UpdateLoadOverlay(const QString &) override {}
    void HideLoadOverlay() override { Calls << QStringLiteral("orders.hideOverlay"); }
    TkvtFormOverlay *FLoadOverlay() const override { return nullptr; }
    void WarmUpSpareFrame() override { Calls << QStringLiteral("orders.warmUp"); }
    void SetActiveTabSpinnerState(TTabSpinnerState) override {}
    QList<IFrORDER *> frlWO_ORDERS() const override { return {}; }
    void HandleLoadCancel() override {}
    int PageControl1ActivePageIndex() const override { return 0; }
    TkvtVTAdapter *vtaHB_STORAGE() const override { return nullptr; }
    TkvtVTAdapter *vtaHB_STORAGE_FO() const override { return nullptr; }
    qint64 FPendingFolderID() const override { return 0; }
    void SetFPendingFolderID(qint64) override {}
    void SelectDevices(TkvtDataRecord *) override {}
    void InitDevicesTree() override { Calls << QStringLiteral("storage.devices"); }
    void InitStorageGrid() override { Calls << QStringLiteral("storage.grid"); }
    TkvtVTAdapter *vtaContragents() const override { return nullptr; }
    TkvtVTAdapter *vtaContacts() const override { return nullptr; }
    void UpdateNewContactButton(TkvtDataRecord *) override {}
    void RefilterContacts() override {}
    void InitCustomers() override { Calls << QStringLiteral("customers.init"); }
};

class TStartupSuite : public TModelServerSuite {
protected:
    void SetUp() override
    {
        TModelServerSuite::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it is
        // tested again before FServer is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Comes after the base SetUp, which points the configuration folder at this test's own
        // directory.
        WriteSettings(kDemoAuthCode, QString());
        gShell.MainForm = &FShell;
        gShell.Dialogs = &FShell;
        gShell.NotificManager = &FShell;
        gOrders.FrORDERS = &FShell;
        gSections.FrSTORAGE = &FShell;
        gSections.FrCUSTOMERS = &FShell;
        DMM = new TDMM;
        DMA = new TDMA;
    }
    void TearDown() override
    {
        // The global keeps its value while the destructor runs and is cleared only afterwards.
        delete DMA;
        DMA = nullptr;
        delete DMM;
        DMM = nullptr;
        // FShell dies with the fixture, so the tables must drop their pointers to it. The base
        // TearDown then runs the calls still queued, with both modules already gone.
        gShell = TShellServices();
        gOrders = TOrdersServices();
        gSections = TSectionsServices();
        TModelServerSuite::TearDown();
    }

    void WriteSettings(const QString &AAuthCode, const QString &ALastUser)
    {
        Ini::TIniFile ini = SettingsFile::Open();
        ini.WriteBool(SettingsFile::kSetupSection, QStringLiteral("LastSessionIsLocal"), false);
        // One data server plays all three roles, so each key gets the same address.
        for (const char *key : {"Common_Server", "ERP_Server", "CRM_Server"})
            ini.WriteString(SettingsFile::kSetupSection, QLatin1String(key), FServer->Url());
        ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("AuthCode"), AAuthCode);
        ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("LastAuthUser"), ALastUser);
        SettingsFile::Save(ini);
    }

    // The firm login of the demo firm as the login window makes it, with its busy level.
    void ConnectFirm()
    {
        DMA->CreateSQLRestClient(FServer->Url(), QStringLiteral("Connecting..."), kDemoFirm);
        const TAuthResult login = DMA->LoginToFirmDB(kDemoFirm);
        // On failure this returns from the helper alone, before the busy level is raised; the
        // calling test goes on unless it checks HasFatalFailure.
        ASSERT_TRUE(login.Success) << login.ErrorMessage.toStdString();
        DMA->BeginBusy();
    }
    // The session acts for a demo user from now on.
    void BindUser(const IndyHttpTest::TDemoUser &AUser, int ARoleID)
    {
        // Any answer but OK returns here and leaves the user fields of DMM as they were.
        ASSERT_EQ(IndyHttpTest::UserCheckResult(DMA->FRestClient()->ExecuteSQL(FServer->UserCheckSql(AUser))), u"OK");
        DMM->USER_ID = int(AUser.Id);
        DMM->USER_NAME = AUser.Name;
        DMM->USER_ROLE_ID = ARoleID;
    }
    void LoadBaseWave()
    {
        DMM->LoadBaseHandbooks();
        // The base SetUp renews gPrimary, so a flag set by an earlier test cannot end this wait.
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([] { return gPrimary.BaseHandbooksLoaded; }));
    }
    // The second wave (price lists, customers, contacts, bills among its lists), with its busy
    // level as the login starts it.
    void LoadSecondWave()
    {
        // Adds to the level ConnectFirm began: after both helpers BeginBusy has been called twice,
        // and neither helper calls an end for it.
        DMA->BeginBusy();
        DMM->LoadSpecialHandbooks();
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([] { return DMM->FDataReady; }));
    }

    TRecordingShell FShell;
};

} // namespace ModelTest
