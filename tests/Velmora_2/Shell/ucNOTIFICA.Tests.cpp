// New-message notifications: who is notified, the show time, messages ignored while pasting or
// loading, and the window's text kept as text.

#include "Velmora_2/Shell/ucNOTIFICA.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Parser.h"

#include "support/WidgetTest.h"

#include <gtest/gtest.h>

namespace {

// Fills gShell.MainForm without a real window: it reports that it was shown and swallows progress
// and state updates.
class TFakeMainForm final : public IfrmMAIN_FORM {
public:
    void SetUpdateProgress(double) override {}
    void SetUpdateState(TUpdateState, const QString &, int) override {}
    bool IsShownOnce() const override { return true; }
};

// Runs the manager as user 7 against a data module of its own, with user 12 as the usual author.
// Message only adds a row to FMessages; nothing happens until Arrive hands its id to the manager's
// handler. That call bypasses the entity bus, so Start is needed only where the bus itself is
// tested.
class Notifications : public TestSupport::TWidgetTest {
protected:
    void SetUp() override
    {
        TestSupport::TWidgetTest::SetUp();
        FSaved = gPrimary;
        FDMM = std::make_unique<TDMM>();
        FSavedDMM = std::exchange(DMM, FDMM.get());
        FSavedMainForm = std::exchange(gShell.MainForm, &FMainForm);
        // Both users have option 2, which gives 20000 ms. The markup in user 12's name is there to
        // show that it reaches the window as plain text.
        const Json::Value users = Json::Parse(QByteArray(R"([{"ID":7,"NAME":"Ольга","SEX":1,"OPT_NOTIFIC_WINDOW_ID":2},
                                                             {"ID":12,"NAME":"<i>Пётр</i>","SEX":0,"OPT_NOTIFIC_WINDOW_ID":2}])"));
        FDMM->kvtHB_USERS->LoadFromJSONArray(&users);
        FDMM->CreateListIndexes(FDMM->kvtHB_USERS);
        FDMM->USER_ID = 7;
        gPrimary.AllDataLoaded = true;
        // The fixture owns the queue and deletes it in TearDown; the manager only borrows it.
        FQueue = new TNotifyQueue;
        FManager.SetQueue(FQueue);
    }
    void TearDown() override
    {
        // Stop comes first, while the data module and its bus still exist for the manager to
        // leave. It also runs after tests that never called Start or have already stopped, so it
        // must cope with both.
        FManager.Stop();
        delete FQueue;
        gShell.MainForm = FSavedMainForm;
        // Put back before FDMM.reset(), so that the global never points at a destroyed module.
        DMM = FSavedDMM;
        FDMM.reset();
        gPrimary = FSaved;
        TestSupport::TWidgetTest::TearDown();
    }
    TkvtDataRecord *Message(qint64 AID, qint64 AAuthor, const QString &APerformers, qint64 AManager,
                            const QString &AText = QStringLiteral("Макет готов"))
    {
        // PARENT_ID is the order, 555 for each message made here, and the key by which WindowOf
        // finds the window.
        return FMessages.Add({"ID", "PARENT_ID", "AUTHOR_ID", "PERFORMERS", "MANAGER_ID", "STR_MESSAGE"},
                             {AID, qint64(555), AAuthor, APerformers, AManager, AText});
    }
    void Arrive(qint64 AID, TkvtChangeAction AAction = TkvtChangeAction::caInsert)
    {
        FManager.HandleEntityChanged({QStringLiteral("WO_MESSAGES"), AID, AAction, nullptr, &FMessages});
    }
    void SetOption(const QVariant &AValue)
    {
        // Changes the record of user 7, whom USER_ID names, so the option has to be set before the
        // message arrives.
        FDMM->kvtHB_USERS->FindByField(QStringLiteral("ID"), TFieldValue(qint64(7)))
            ->SetField(QStringLiteral("OPT_NOTIFIC_WINDOW_ID"), TFieldValue(AValue.toInt()));
    }

    TgPrimary FSaved;
    std::unique_ptr<TDMM> FDMM;
    TDMM *FSavedDMM = nullptr;
    TFakeMainForm FMainForm;
    IfrmMAIN_FORM *FSavedMainForm = nullptr;
    TNotifyQueue *FQueue = nullptr;
    TNotificManager FManager;
    TkvtDataList FMessages;
};

TEST(NotificRules, WhoIsConcerned)
{
    TkvtDataList list;
    // An own message does not concern its author even when he is also performer and manager.
    // PERFORMERS is compared by whole elements between commas, without trimming: "12, 7" gives
    // "12" and " 7", which is not "7", and "17,70" contains a 7 but no such element. The manager's
    // id is a separate field, so the blank does not matter there.
    struct TCase {
        const char *Name;
        qint64 Author;
        const char *Performers;
        qint64 Manager;
        bool Concerns;
    } cases[] = {
        {"own message, even as a performer", 7, "12,7", 7, false},
        {"a performer", 12, "12,7", 0, true},
        {"a blank before the id is another element", 12, "12, 7", 0, false},
        {"the manager with the blank", 12, "12, 7", 7, true},
        {"a longer id is not a match", 12, "17,70", 0, false},
        {"the only performer", 12, "7", 0, true},
        {"nobody", 12, "", 3, false},
    };
    for (const TCase &c : cases) {
        TkvtDataRecord *row = list.Add({"AUTHOR_ID", "PERFORMERS", "MANAGER_ID"},
                                       {c.Author, QString::fromLatin1(c.Performers), c.Manager});
        EXPECT_EQ(TNotificManager::ConcernsUser(*row, 7), c.Concerns) << c.Name;
    }
}

TEST(NotificRules, ShowTimeByTheUsersOption)
{
    // Options 1 to 3 give that many times ten seconds. 4 and 9 give 24 × 60 × 60 × 1000 = 86400000
    // ms, a whole day. Zero, a negative number, an empty option and one that is not a number give
    // 0, which means no window.
    const std::pair<const char *, int> cases[] = {{"1", 10000}, {"2", 20000}, {"3", 30000}, {"4", 86400000},
                                                  {"9", 86400000}, {"0", 0}, {"-1", 0}, {"", 0}, {"x", 0}};
    for (const auto &[option, ms] : cases)
        EXPECT_EQ(TNotificManager::ShowTimeMs(QString::fromLatin1(option)), ms) << option;
}

TEST(NotificRules, MarkupInTextAndNameStaysText)
{
    EXPECT_EQ(TNotificManager::PlainMessageText(QStringLiteral("<p>Макет <b>готов</b></p>")), QStringLiteral("Макет готов"));
    // Entity-encoded markup decodes to text and is escaped again on its way into the window.
    const QString text = TNotificManager::PlainMessageText(QStringLiteral("&lt;b&gt;"));
    EXPECT_EQ(text, QStringLiteral("<b>"));
    // PlainMessageText has just turned the entities into real angle brackets, so the escaping has
    // to happen here, for the name as well as the text. The 1 becomes the end of the avatar's
    // path.
    const QString html = TNotificManager::NotificationHtml(555, QStringLiteral("<img src=\"http://x/y\">"), 1, text);
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img src=\"http")));
    EXPECT_TRUE(html.contains(QStringLiteral("Заказ 555. &lt;img")));
    EXPECT_TRUE(html.contains(QStringLiteral("_forms/DMM/ilAVATAR_ICONS/1")));
}

TEST_F(Notifications, APerformersMessageShowsOneWindowForItsOrder)
{
    Message(100, 12, QStringLiteral("12,7"), 0, QStringLiteral("&lt;b&gt;"));
    Arrive(100);
    ASSERT_EQ(FQueue->Count(), 1);
    TNotifyWindow *window = FQueue->WindowOf(555);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->ShowTimeMs(), 20000);
    EXPECT_EQ(window->size(), QSize(500, 134));
    const Html::THtmlElement text = window->Panel()->SelectOne(QStringLiteral(".block-with-text"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text.Text().contains(QStringLiteral("<b>"))) << "shown literally";
    EXPECT_FALSE(window->Panel()->SelectOne(QStringLiteral("b")));
    EXPECT_TRUE(window->Panel()->SelectOne(QStringLiteral(".title")).Text().contains(QStringLiteral("<i>Пётр</i>")));
    // The same message never shows twice.
    Arrive(100);
    EXPECT_EQ(FQueue->Count(), 1);
    // The count alone would also hold if a new window had replaced the first.
    EXPECT_EQ(FQueue->WindowOf(555), window);
}

TEST_F(Notifications, OwnAndUnconcernedMessagesAreDecidedAndNeverShown)
{
    Message(101, 7, QStringLiteral("12,7"), 7);
    Message(102, 12, QStringLiteral("12, 7"), 0);
    Arrive(101);
    Arrive(102);
    EXPECT_EQ(FQueue->Count(), 0);
    EXPECT_TRUE(FManager.WasDecided(101));
    EXPECT_TRUE(FManager.WasDecided(102));
    // Made the manager later: a decided message stays unshown.
    FMessages.FindByField(QStringLiteral("ID"), TFieldValue(qint64(102)))->SetField(QStringLiteral("MANAGER_ID"), TFieldValue(qint64(7)));
    // User 7 is now the manager of 102, which would make it concern him, but a message is decided
    // once per id and the recorded decision stands.
    Arrive(102);
    EXPECT_EQ(FQueue->Count(), 0);
}

TEST_F(Notifications, OptionZeroRecordsTheMessageButShowsNothing)
{
    SetOption(0);
    Message(103, 12, QStringLiteral("7"), 0);
    Arrive(103);
    EXPECT_EQ(FQueue->Count(), 0);
    EXPECT_TRUE(FManager.WasDecided(103));
}

TEST_F(Notifications, IgnoredWhilePastingLoadingOrSuspended_ExaminedWhenItComesAgain)
{
    Message(104, 12, QStringLiteral("7"), 0);
    bool pasting = true;
    // The callback is asked again at each change, so flipping the local variable flips the answer.
    FManager.CloneInProgress = [&] { return pasting; };
    Arrive(104);
    EXPECT_FALSE(FManager.WasDecided(104)) << "not recorded during a paste";
    pasting = false;
    gPrimary.AllDataLoaded = false;
    Arrive(104);
    EXPECT_FALSE(FManager.WasDecided(104));
    gPrimary.AllDataLoaded = true;
    // Suspensions nest: two Suspend calls and one Resume leave one open, so 104 is still ignored.
    // Further down, the second Resume ends it and a third, surplus one must do no harm.
    FManager.Suspend();
    FManager.Suspend();
    FManager.Resume();
    Arrive(104);
    EXPECT_FALSE(FManager.WasDecided(104));
    FManager.Resume();
    FManager.Resume();
    Arrive(104);
    EXPECT_TRUE(FManager.WasDecided(104));
    EXPECT_EQ(FQueue->Count(), 1);
}

TEST_F(Notifications, OnlyInsertedRowsOfTheMessagesTableThatExist)
{
    Message(105, 12, QStringLiteral("7"), 0);
    // Five deliveries that must be passed over: an update, another table, no list, an id without a
    // row, and id 0.
    Arrive(105, TkvtChangeAction::caUpdate);
    FManager.HandleEntityChanged({QStringLiteral("WO_ORDERS"), 105, TkvtChangeAction::caInsert, nullptr, &FMessages});
    FManager.HandleEntityChanged({QStringLiteral("WO_MESSAGES"), 105, TkvtChangeAction::caInsert, nullptr, nullptr});
    Arrive(999);
    Arrive(0);
    EXPECT_FALSE(FManager.WasDecided(105));
    EXPECT_FALSE(FManager.WasDecided(999));
    EXPECT_EQ(FQueue->Count(), 0);
}

TEST_F(Notifications, UnknownAuthorShowsNothing_ANewMessageOfTheOrderReplacesItsWindow)
{
    // There is no user 44 to take a name from, so no window opens although user 7 is a performer.
    Message(106, 44, QStringLiteral("7"), 0);
    Arrive(106);
    EXPECT_EQ(FQueue->Count(), 0);
    Message(107, 12, QStringLiteral("7"), 0, QStringLiteral("первое"));
    Message(108, 12, QStringLiteral("7"), 0, QStringLiteral("второе"));
    Arrive(107);
    Arrive(108);
    ASSERT_EQ(FQueue->Count(), 1);
    EXPECT_TRUE(FQueue->WindowOf(555)->Panel()->SelectOne(QStringLiteral(".block-with-text")).Text().contains(QStringLiteral("второе")));
}

TEST_F(Notifications, StartListensOnTheEntityBusOnce_StopLetsGo)
{
    // Counted first, because the data module may have listeners of its own.
    const int before = FDMM->EntityBus()->ListenerCount();
    FManager.Start();
    FManager.Start();
    EXPECT_TRUE(FManager.Started());
    EXPECT_EQ(FDMM->EntityBus()->ListenerCount(), before + 1);
    Message(109, 12, QStringLiteral("7"), 0);
    // Sent through the bus instead of Arrive, to prove that Start connected the manager. The count
    // is checked straight after, so Notify has to deliver before it returns.
    FDMM->EntityBus()->Notify(QStringLiteral("WO_MESSAGES"), 109, TkvtChangeAction::caInsert, nullptr, &FMessages);
    EXPECT_EQ(FQueue->Count(), 1);
    FManager.Stop();
    EXPECT_FALSE(FManager.Started());
    EXPECT_EQ(FDMM->EntityBus()->ListenerCount(), before);
}

} // namespace
