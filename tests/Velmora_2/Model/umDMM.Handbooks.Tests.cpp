// The two handbook waves and the final initialisation against the real data server with the
// demo shop.

#include "StartupTestSupport.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Waiter.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"

#include "support/ManualTimers.h"

#include "Platform/Threading/Threading.Clock.h"

#include <QCoreApplication>

using ModelTest::TStartupSuite;
using ThreadingTest::PumpMainUntil;

namespace {

// Takes the data module through start-up: the base wave, the special wave, the final
// initialisation, the warm-up and the indexing. Busy levels tie the steps together: connecting
// leaves one open for the base wave to end, and the special wave holds its own until the final
// initialisation. That step needs the data, the frames and the main form's first showing, in
// whichever order they come. The shell double records calls as text, so both sequence and number
// can be checked. Time-outs are produced with a manual clock, without real waiting.
const QString kTimeoutDialog = QStringLiteral("dialog:Таймаут загрузки данных");

// The login window as the first wave sees it.
class TRecordingAuth final : public IfrmAUTH {
public:
    QStringList Calls;
    // The flag's value at this moment goes into the record: "SetUsers:0" proves that the users
    // were offered before the wave was marked as loaded.
    void SetUsers() override { Calls << QStringLiteral("SetUsers:%1").arg(gPrimary.BaseHandbooksLoaded); }
    void SetStepCounter(int AStep) override { Calls << QStringLiteral("step:%1").arg(AStep); }
};

// The waiter's time and timer in the test's hands while it lives.
class TWaiterInHand {
public:
    // The hooks are static, so they apply to every waiter until the destructor puts the previous
    // ones back. FPrevious must stay declared after the clock and the timers, because its
    // initialiser hands both of them over.
    TWaiterInHand() : FPrevious(TDataListWaiter::SetHooks({&FClock, FTimers.Factory()})) {}
    ~TWaiterInHand() { TDataListWaiter::SetHooks(FPrevious); }
    void PassTimeOut(qint64 AMs)
    {
        // The clock moves first: a timer's handler looks at the time when it fires, and in the
        // other order it would still see the old one.
        FClock.Advance(AMs);
        FTimers.FireAll();
    }
    // Lets the replies in and the waiters look, until APredicate holds.
    bool RunUntil(const std::function<bool()> &APredicate)
    {
        // The timers fire only by hand here. Without FireAll in the predicate the replies would
        // arrive but no waiter would look at them.
        return PumpMainUntil([&] {
            FTimers.FireAll();
            return APredicate();
        });
    }

private:
    Threading::ManualClock FClock;
    TestSupport::TManualTimers FTimers;
    TDataListWaiter::THooks FPrevious;
};

class Handbooks : public TStartupSuite {
protected:
    // Gives null when no row has the ID, so callers assert on the result before reading fields.
    TkvtDataRecord *Row(TkvtDataList *AList, qint64 AID) const { return AList->FindByField(QStringLiteral("ID"), TFieldValue(AID)); }
};

TEST_F(Handbooks, BaseWave_OffersTheUsersThenAddsTheFilterRows)
{
    TRecordingAuth auth;
    gShell.AuthForm = &auth;
    ConnectFirm();
    // Connecting has left one busy level open, and the base wave has to end it.
    ASSERT_EQ(DMA->BusyCount(), 1);
    LoadBaseWave();
    EXPECT_EQ(auth.Calls, (QStringList{"SetUsers:0", "step:1"})) << "users first, then the flag";
    EXPECT_EQ(DMA->BusyCount(), 0) << "the login's busy level ended";

    const TkvtDataRecord *all = Row(DMM->kvtHB_USERS, -2);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->GetStr(QStringLiteral("NAME")), QStringLiteral("ВСЕ ПРИЕМЩИКИ"));
    // The added rows exist only on the client. An entry in the change tracker would make them look
    // like edits to be sent to the server.
    EXPECT_TRUE(DMM->kvtHB_USERS->ChangeTracker().GetChangeOperationsInOrder().isEmpty()) << "never saved";
    // A user from the server is still there beside the added row.
    EXPECT_NE(Row(DMM->kvtHB_USERS, 1), nullptr);
    for (const auto &[id, name] : {std::pair{-2, "Быстрый подбор"}, std::pair{-1, "Фирменные шаблоны"}, std::pair{0, "ВСЕ БАЗОВЫЕ"}}) {
        const TkvtDataRecord *folder = Row(DMM->kvtDEF_HB_PRODUCTION_FO, id);
        ASSERT_NE(folder, nullptr) << id;
        EXPECT_EQ(folder->GetStr(QStringLiteral("NAME")), QString::fromUtf8(name));
        EXPECT_EQ(folder->GetInt(QStringLiteral("TYPE_ID")), 1);
    }
    EXPECT_GT(DMM->kvtHB_ST_ORDERS_STATUSES->Count(), 0);
    EXPECT_TRUE(FShell.Calls.isEmpty()) << FShell.Calls.join(u',').toStdString();
}

TEST_F(Handbooks, BaseWave_ATimeOutEndsItsBusyLevelAndIssuesTheWaveAgain)
{
    TWaiterInHand waiter;
    ConnectFirm();
    DMM->LoadBaseHandbooks();
    // Nothing has answered yet: the wave runs out of time.
    waiter.PassTimeOut(TDMM::kBaseHandbooksTimeoutMs + 1);
    // One millisecond past the limit is enough, and the user is told once.
    EXPECT_EQ(FShell.Calls, QStringList{kTimeoutDialog});
    EXPECT_FALSE(gPrimary.BaseHandbooksLoaded);
    EXPECT_EQ(DMA->BusyCount(), 1) << "the login's level ended, the new wave's began";

    // From here the replies are let in and the second wave can finish.
    ASSERT_TRUE(waiter.RunUntil([] { return gPrimary.BaseHandbooksLoaded; }));
    EXPECT_EQ(DMA->BusyCount(), 0);
    // Still one dialog: the late replies did not make the wait that had timed out report again.
    EXPECT_EQ(FShell.Count(kTimeoutDialog), 1);
}

TEST_F(Handbooks, BaseWave_AWaitThatOutlivesTheModuleDoesNothing)
{
    TWaiterInHand waiter;
    ConnectFirm();
    DMM->LoadBaseHandbooks();
    // The module goes while its wait is still pending, and a new one takes its place in the
    // global. The old wait has to notice that its owner is gone and must not act on the newcomer.
    delete DMM;
    DMM = new TDMM;
    waiter.PassTimeOut(TDMM::kBaseHandbooksTimeoutMs + 1);
    EXPECT_TRUE(FShell.Calls.isEmpty()) << FShell.Calls.join(u',').toStdString();
    // The level opened by connecting stays, since the abandoned wait has ended nothing.
    EXPECT_EQ(DMA->BusyCount(), 1);
}

TEST_F(Handbooks, SpecialWave_MarksBillsAndStatusesCopiesTheCompanyAndIndexes)
{
    ConnectFirm();
    BindUser(IndyHttpTest::kDemoAdministrator, 0);
    // The folders are Windows paths in the company settings.
    const QString saved = DMA->FRestClient()
                              ->ExecuteSQL(QStringLiteral("SELECT ORDERS_PATH FROM HB_COMMON_SETTINGS WHERE ID = 1"))
                              .Find("data")->At(0).Find("ORDERS_PATH")->AsString();
    // The base wave must run between this update and the next, because it brings the company
    // settings to the client.
    DMA->FRestClient()->ExecuteSQL(QStringLiteral("UPDATE HB_COMMON_SETTINGS SET ORDERS_PATH = ? WHERE ID = 1"),
                                   {Rtl::TVariant(QStringLiteral("\\\\server\\orders\\2024"))});
    LoadBaseWave();
    // Restored as soon as the settings have been read, so a failed check further down cannot leave
    // the changed path on the server.
    DMA->FRestClient()->ExecuteSQL(QStringLiteral("UPDATE HB_COMMON_SETTINGS SET ORDERS_PATH = ? WHERE ID = 1"),
                                   {Rtl::TVariant(saved)});
    Ini::TIniFile ini = SettingsFile::Open();
    // Maps the Windows prefix to a local folder. It has to be read into gPrimary before the
    // special wave, which is where the orders path is taken over.
    ini.WriteString(SettingsFile::kPathsSection, QStringLiteral("\\\\server\\"), QStringLiteral("/mnt/server/"));
    SettingsFile::ReadLoginSettings(ini, gPrimary);

    // The base wave brought the count back to 0. This level makes it 1 and the special wave's own
    // makes it 2, the number checked below.
    DMA->BeginBusy();
    DMM->LoadSpecialHandbooks();
    EXPECT_FALSE(gPrimary.AllDataLoaded);
    ASSERT_TRUE(PumpMainUntil([] { return DMM->FDataReady; }));
    EXPECT_EQ(DMA->BusyCount(), 2) << "the wave's level lasts until the final initialisation";

    ASSERT_GT(DMM->kvtBK_DOCS_1_SCH->Count(), 0);
    // The default is true, so a bill without the field would fail: the wave must really have
    // written false into each one.
    for (const TkvtDataRecord *bill : DMM->kvtBK_DOCS_1_SCH->GetAll())
        ASSERT_FALSE(bill->GetBool(QStringLiteral("IN_SCOPE"), true));
    EXPECT_TRUE(DMM->kvtBK_DOCS_1_SCH->ChangeTracker().GetChangeOperationsInOrder().isEmpty());
    // The "all" entry exists twice, once for TABLE_ID 0 and once for 1, while the "in work" entry
    // belongs to 1 only.
    for (const auto &[id, table, name] : {std::tuple{-2, 0, "ВСЕ СТАТУСЫ"}, std::tuple{-1, 1, "ВСЕ СТАТУСЫ"}, std::tuple{0, 1, "В РАБОТЕ"}}) {
        const TkvtDataRecord *status = Row(DMM->kvtHB_ST_ORDERS_STATUSES, id);
        ASSERT_NE(status, nullptr) << id;
        EXPECT_EQ(status->GetInt(QStringLiteral("TABLE_ID")), table);
        EXPECT_EQ(status->GetStr(QStringLiteral("NAME")), QString::fromUtf8(name));
    }
    // The mapped prefix gives /mnt/server/, and the backslash left in orders\2024 becomes a
    // forward slash.
    EXPECT_EQ(gPrimary.OrdersPath, QStringLiteral("/mnt/server/orders/2024"));
    EXPECT_GT(DMM->kvtHB_CUSTOMERS->Count(), 0);
    EXPECT_TRUE(DMM->kvtHB_CUSTOMERS->HasFTSIndex(QStringLiteral("ORG_SHORT_NAME")));
    EXPECT_TRUE(DMM->kvtHB_CUSTOMERS->HasBTreeIndex(QStringLiteral("PARENT_ID")));
    EXPECT_TRUE(DMM->kvtHB_CONTACTS->HasFTSIndex(QStringLiteral("EMAIL")));
    EXPECT_EQ(DMM->kvtWO_LABELS->TableName().isEmpty(), false);
}

TEST_F(Handbooks, SpecialWave_ATimeOutHidesTheOverlayAndIssuesTheWaveAgain)
{
    ConnectFirm();
    LoadBaseWave();
    BindUser(IndyHttpTest::kDemoAdministrator, 0);
    // Created after the base wave, which therefore still runs on the ordinary timers.
    TWaiterInHand waiter;
    DMM->LoadSpecialHandbooks();
    waiter.PassTimeOut(TDMM::kSpecialHandbooksTimeoutMs + 1);
    // The overlay goes before the dialog appears, so the message is not shown over a covered
    // window.
    EXPECT_EQ(FShell.Calls, (QStringList{"orders.hideOverlay", kTimeoutDialog}));
    EXPECT_EQ(DMA->BusyCount(), 1) << "one level: the timed-out wave's ended, the new one's began";
    ASSERT_TRUE(waiter.RunUntil([] { return DMM->FDataReady; }));
}

// The final initialisation runs once whichever comes first: the data, the frames or the main
// form's first showing. No server needed beyond the fixture's modules.
TEST_F(Handbooks, FinalInit_RunsOnceInEveryOrderOfEvents)
{
    struct TCase {
        const char *Name;
        bool FramesFirst;
        bool ShownBeforeReady;
        int Role;
        int NewTabs;
    };
    // The first two cases swap data and frames, the third holds back the form, and the last has a
    // role that gets no first order tab.
    const TCase cases[] = {
        {"frames, then data, form shown", true, true, 0, 1},
        {"data, then frames, form shown", false, true, 1, 1},
        {"ready before the form is shown", true, false, 10, 1},
        {"role 3 skips the office set-up", false, false, 3, 0},
    };
    for (const TCase &c : cases) {
        // The initialisation happens once in a module's life, so every case needs new modules.
        delete DMA;
        delete DMM;
        DMM = new TDMM;
        DMA = new TDMA;
        FShell.Calls.clear();
        // Set before the events, because the final step depends on whether the form has already
        // been shown.
        FShell.ShownOnce = c.ShownBeforeReady;
        DMM->USER_ROLE_ID = c.Role;
        // Stands for the level of the special wave, which is not run here. The final
        // initialisation has to end it, giving the 0 checked below.
        DMA->BeginBusy();
        if (c.FramesFirst)
            DMM->OnFramesCreated();
        DMM->OnDataLoaded();
        EXPECT_FALSE(DMM->FDataReady) << c.Name << ": the data step is queued";
        ASSERT_TRUE(PumpMainUntil([] { return DMM->FDataReady; })) << c.Name;
        if (!c.FramesFirst)
            DMM->OnFramesCreated();
        // This flag is true as soon as data and frames have met, even with the form still hidden;
        // AllDataLoaded on the next line also waits for the form.
        EXPECT_TRUE(DMM->FInitDone) << c.Name;
        EXPECT_EQ(gPrimary.AllDataLoaded, c.ShownBeforeReady) << c.Name;
        // The main form's first showing queues it; a second call changes nothing.
        FShell.ShownOnce = true;
        DMM->DoFinalInit();
        DMM->DoFinalInit();
        DMM->CheckInitReady();
        EXPECT_TRUE(gPrimary.AllDataLoaded) << c.Name;
        EXPECT_EQ(FShell.Count(QStringLiteral("orders.newTab")), c.NewTabs) << c.Name;
        if (c.NewTabs > 0) {
            // Only the first four calls have a fixed order here; later ones are checked by number.
            EXPECT_EQ(FShell.Calls.mid(0, 4), (QStringList{"storage.devices", "storage.grid", "customers.init", "orders.newTab"}))
                << c.Name;
        }
        // Notifications start for every role in the table, including the one that skips the office
        // set-up.
        EXPECT_EQ(FShell.Count(QStringLiteral("notific.start")), 1) << c.Name;
        EXPECT_EQ(DMA->BusyCount(), 0) << c.Name;
        // The warm-up is not part of the final step. It follows from the event loop, and the
        // start-up phase lasts until it has run.
        ASSERT_TRUE(PumpMainUntil([&] { return FShell.Count(QStringLiteral("orders.warmUp")) == 1; })) << c.Name;
        EXPECT_FALSE(DMA->FStartupPhase()) << c.Name;
    }
}

TEST_F(Handbooks, WarmUp_WaitsWhileAListLoadRuns)
{
    // A running list load holds the warm-up back, so that the two do not compete.
    DMA->SetServerLoadingInProgress(true);
    DMM->ScheduleWarmUp();
    DMM->ScheduleWarmUp();
    // Starts as true, so the false below shows that the call wrote it, meaning that it wants to be
    // called again.
    bool done = true;
    DMM->WarmUpOnIdle(done);
    EXPECT_FALSE(done);
    EXPECT_TRUE(DMA->FStartupPhase());
    DMA->SetServerLoadingInProgress(false);
    ASSERT_TRUE(PumpMainUntil([&] { return FShell.Count(QStringLiteral("orders.warmUp")) == 1; }));
    EXPECT_FALSE(DMA->FStartupPhase());
    // One more turn of the event loop gives a second warm-up, left over from the double
    // scheduling, the chance to show itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(FShell.Count(QStringLiteral("orders.warmUp")), 1) << "scheduled once, done once";
}

} // namespace

namespace {

TEST_F(Handbooks, InitialIndexing_BuildsTheUsedColumnsUnderTheOverlay)
{
    // One row with text in each of the columns that are indexed; the data is put in directly,
    // without a server.
    ModelTest::Load(DMM->kvtHB_CUSTOMERS,
                    R"([{"ID":1,"PARENT_ID":0,"ORG_SHORT_NAME":"Альфа-Принт","ORG_NAME":"ООО Альфа","ORG_PHONE":"+7 (495) 1","ORG_EMAIL":"a@b.ru"}])");
    ModelTest::Load(DMM->kvtHB_CONTACTS,
                    R"([{"ID":1,"PARENT_ID":1,"FULLNAME":"Иванов Иван","JOB_TITLE":"Директор","STAT_PHONE":"1","MOB_PHONE":"2","EMAIL":"i@b.ru"}])");
    QWidget host;
    host.resize(400, 300);
    DMM->StartInitialIndexing(&host);
    ASSERT_NE(DMM->FIndexOverlay(), nullptr);
    EXPECT_EQ(DMM->FIndexOverlay()->CoveredWidget(), &host);
    // The indexing advances while the main thread is pumped, and the final caption is the sign of
    // its end. The overlay has to exist until then, since the predicate reads it each time.
    ASSERT_TRUE(PumpMainUntil([] { return DMM->FIndexOverlay()->Caption() == QStringLiteral("Готово"); }));
    EXPECT_EQ(DMM->FIndexOverlay()->Progress(), 1.0);
    for (const char *field : {"ORG_SHORT_NAME", "ORG_NAME", "ORG_PHONE", "ORG_EMAIL"})
        EXPECT_TRUE(DMM->kvtHB_CUSTOMERS->HasFTSIndex(QLatin1String(field))) << field;
    for (const char *field : {"FULLNAME", "JOB_TITLE", "STAT_PHONE", "MOB_PHONE", "EMAIL"})
        EXPECT_TRUE(DMM->kvtHB_CONTACTS->HasFTSIndex(QLatin1String(field))) << field;
    EXPECT_TRUE(DMM->kvtHB_CONTACTS->HasBTreeIndex(QStringLiteral("PARENT_ID")));
    // Shows that the index has content and does not merely exist: the word finds the one company
    // whose name starts with it.
    EXPECT_EQ(DMM->kvtHB_CUSTOMERS->SearchFTS(QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("Альфа")).size(), 1u);
}

} // namespace
