// The audit journal against the real data server: the first load's period and filters, texts
// with quotes as parameters, the filter popups' answers and the reset, the reply outcomes and
// overlapping loads.

#include "tests/Velmora_2/Sections/SectionsTestSupport.h"

#include "Velmora_2/Orders/uAUDIT.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Parser.h"

#include <QDate>
#include <QStackedWidget>

#include <functional>
#include <vector>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// One statement the frame sent, with its parameters and the way to answer it.
struct TSentLoad {
    // Always the frame's own text, never changed by the fixture, so a test can compare it with
    // TFrAUDIT::kJournalSQL directly.
    QString SQL;
    TSQLParams Params;
    // A copy of the callback the frame passed. Calling it plays the server's reply: a parsed
    // document or null, and an error text that is empty when the transport had no complaint.
    TOnSQLResult Answer;
};

// The fixture puts a recorder in place of the frame's query function. With Forward off a statement
// goes no further than Sent and the test answers it by hand, which lets it choose the reply and
// its moment; with Forward on the statement is recorded and also sent to the data server.
class AuditJournal : public TSectionFrameTest<TFrAUDIT> {
protected:
    void SetUp() override
    {
        TSectionFrameTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so this one
        // has to look for it before it builds a frame on a half-prepared environment.
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = kSectionAudit;
        Frame = std::make_unique<TFrAUDIT>();
        Frame->resize(1400, 800);
        Frame->show();
        // The recorder goes in before FrInit, so a statement sent during initialisation would be
        // caught too. None is expected: the first-load test counts exactly one statement after its
        // click.
        Frame->FRunQuery = [this](const QString &ASQL, const TSQLParams &AParams, TOnSQLResult AOnResult) {
            // The callback is copied here before the forwarding call moves it away; in the
            // opposite order Sent would keep an empty function.
            Sent.push_back({ASQL, AParams, AOnResult});
            if (Forward)
                FDMA->FRestClient()->ExecuteSQLAsync(ASQL, AParams, std::move(AOnResult));
        };
        Frame->FrInit();
    }

    QString Button(const char *AId) const
    {
        return Frame->pafsSEARCH_FILTER->ElementById(QLatin1String(AId)).Text().trimmed();
    }
    // Calls the frame's click handler directly, without mouse events. A missing element fails the
    // assertion, but that ends only this helper and the test body goes on.
    void ClickSearch(const char *AId, bool ADoubleClick = false)
    {
        const Html::THtmlElement element = Frame->pafsSEARCH_FILTER->ElementById(QLatin1String(AId));
        ASSERT_TRUE(bool(element)) << AId;
        Frame->paSearchPanelElementClickEx(element, Qt::LeftButton, {}, ADoubleClick);
    }
    // Loads through the real server and waits for the reply.
    void LoadFromServer()
    {
        // Forward stays on for the rest of the test, so later loads go to the server as well.
        Forward = true;
        Frame->LoadAuditOrders();
        // Both conditions are needed: rows in the list, and no load still counted as busy. A
        // recorded load left unanswered keeps the count above zero and this wait would fail, so
        // answer it first.
        ASSERT_TRUE(PumpMainUntil([&] { return DMM->kvtAU_ORDERS->IsLoaded() && FDMA->BusyCount() == 0; }));
    }
    // The ids come in list order, so comparing them with ServerIds checks the sorting as well as
    // the set of rows.
    QList<qint64> LoadedIds() const
    {
        QList<qint64> ids;
        for (const TkvtDataRecord *row : DMM->kvtAU_ORDERS->GetAll())
            ids << row->GetInt64(QStringLiteral("ID"));
        return ids;
    }
    // Runs the journal statement without the frame, which gives an expected result that does not
    // depend on the code being tested.
    QList<qint64> ServerIds(const TSQLParams &AParams) const
    {
        QList<qint64> ids;
        const Json::Value rows = Rows(TFrAUDIT::kJournalSQL, AParams);
        for (qsizetype i = 0; i < rows.Count(); ++i)
            ids << rows[i].Find("ID")->AsInt64();
        return ids;
    }
    static Json::Value Reply(const char *AText) { return Json::Parse(QByteArray(AText)); }

    bool Forward = false;
    std::vector<TSentLoad> Sent;
};

// Turns numbers and strings alike into text so that one QStringList can describe the whole
// parameter list. The type is lost: a number -1 and a text "-1" look the same here.
QStringList ParamTexts(const TSQLParams &AParams)
{
    QStringList texts;
    for (const Rtl::TVariant &value : AParams)
        texts << value.ToString();
    return texts;
}

TEST_F(AuditJournal, FirstLoad_CoversTheCurrentYearWithTheDefaultFilters)
{
    const int year = QDate::currentDate().year();
    // The default caption shortens only the first year: for 2026 it reads "01.01.26 - 31.12.2026".
    // A period chosen later is shown with two digits on both sides.
    EXPECT_EQ(Button("htecbPERIOD"), QStringLiteral("01.01.%1 - 31.12.%2").arg(year % 100, 2, 10, QChar(u'0')).arg(year));
    EXPECT_EQ(Button("htecbSTATUSES"), QStringLiteral("ВСЕ СТАТУСЫ"));
    EXPECT_EQ(Button("htecbFILTER_TAGS"), QStringLiteral("БЕЗ ПОМЕТОК"));
    EXPECT_EQ(Frame->vtaREPORTS->Columns().Count(), 14);
    EXPECT_EQ(Frame->vtaREPORTS->DataList(), DMM->kvtAU_ORDERS);

    ClickSearch("hteGENERATE_AU_JO_1");
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].SQL, TFrAUDIT::kJournalSQL);
    // The order matters because the statement takes its values by position. Indexes 2 and 3 hold
    // the period as ISO dates, 4 the status, 5 the manager, and the last one the search text.
    EXPECT_EQ(ParamTexts(Sent[0].Params),
              (QStringList{"1", "10000", QStringLiteral("%1-01-01").arg(year), QStringLiteral("%1-12-31").arg(year), "-1",
                           "-2", "-2", "-2", "-2", "-2", "-2", ""}));
    EXPECT_EQ(FDMA->BusyCount(), 1);
    // Ends the busy state of the recorded load; otherwise LoadFromServer below could never see the
    // count reach zero. Closing the toasts afterwards keeps this reply out of the final toast
    // check.
    Sent[0].Answer(nullptr, QStringLiteral("cancelled"));
    Sent.clear();
    ToastEngine().CloseAll();

    // The same statement as the server answers it: the period's orders, newest first.
    const TSQLParams wide = {1, 10000, QStringLiteral("2000-01-01"), QStringLiteral("2100-12-31"), -2, -2, -2, -2, -2,
                             -2, -2, QString()};
    // The frame reads its filters from gPrimary at the moment of loading, so they can be set here
    // without going through the buttons.
    gPrimary.FiltAudStartPeriod = Rtl::EncodeDate(2000, 1, 1);
    gPrimary.FiltAudEndPeriod = Rtl::EncodeDate(2100, 12, 31);
    gPrimary.FiltAudStatusID = -2;
    LoadFromServer();
    const QList<qint64> expected = ServerIds(wide);
    // Keeps the comparison meaningful, since two empty lists would also be equal.
    ASSERT_GT(expected.size(), 10);
    EXPECT_EQ(LoadedIds(), expected);
    EXPECT_EQ(int(Frame->vtaREPORTS->Tree()->RootNodeCount()), expected.size());
    EXPECT_TRUE(ToastTexts().isEmpty());
}

// Quotes travel as parameter values: the server sees the text as typed.
TEST_F(AuditJournal, SearchTexts_WithQuotesReachTheServerIntact)
{
    gPrimary.FiltAudStartPeriod = Rtl::EncodeDate(2000, 1, 1);
    gPrimary.FiltAudEndPeriod = Rtl::EncodeDate(2100, 12, 31);
    gPrimary.FiltAudStatusID = -2;
    // Pasted into the statement, the first two would end a string literal early, and the third
    // would also turn the rest of the line into a comment.
    for (const QString &search : {QStringLiteral("O'Neil"), QStringLiteral("д'арт"), QStringLiteral("'); --")}) {
        SCOPED_TRACE(search.toStdString());
        Sent.clear();
        gPrimary.FiltAudSearch = search;
        LoadFromServer();
        ASSERT_EQ(Sent.size(), 1u);
        EXPECT_EQ(Sent[0].Params.back().ToString(), search);
        // Repeats the query with the very parameters the frame sent. Both lists may be empty, so
        // the check is that the frame shows what the server returns, not that the text is found.
        EXPECT_EQ(LoadedIds(), ServerIds(Sent[0].Params));
        EXPECT_TRUE(ToastTexts().isEmpty());
    }
}

TEST_F(AuditJournal, StatusAnswer_SetsTheButtonAndReloads_StarResetsWithoutReloading)
{
    TkvtDataList answers;
    // The name contains markup characters on purpose: the button must show them as text, not read
    // them as a tag or an entity.
    TkvtDataRecord *status = answers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {7, QStringLiteral("Выдан <&>")});
    TkvtDataRecord *manager = answers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {3, QStringLiteral("Петрова")});
    // Without the popup window a click only records which filter asks.
    ClickSearch("htecbSTATUSES");
    EXPECT_EQ(Frame->FActiveFilterElement, THtElements::htecbSTATUSES);
    // A chosen record does three things: NAME becomes the caption, ID becomes the filter value,
    // and a load starts at once.
    Frame->ProcessPopupFilterCallback(status);
    EXPECT_EQ(Button("htecbSTATUSES"), QStringLiteral("Выдан <&>"));
    EXPECT_EQ(gPrimary.FiltAudStatusID, 7);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Params[4].ToInt64(), 7);

    ClickSearch("htecbMANAGERS");
    Frame->ProcessPopupFilterCallback(manager);
    EXPECT_EQ(Button("htecbMANAGERS"), QStringLiteral("Петрова"));
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[1].Params[5].ToInt64(), 3);
    // A list closed without a choice keeps the filter and sends nothing.
    ClickSearch("htecbMANAGERS");
    Frame->ProcessPopupFilterCallback(nullptr);
    EXPECT_EQ(Sent.size(), 2u);

    // For the period a null record is the normal answer, because the dates travel through
    // gPrimary. The same null given for the managers above meant that nothing was chosen, so the
    // handler has to tell them apart by the active filter element.
    ClickSearch("htecbPERIOD");
    gPrimary.FiltAudStartPeriod = Rtl::EncodeDate(2025, 3, 1);
    gPrimary.FiltAudEndPeriod = Rtl::EncodeDate(2025, 3, 31);
    Frame->ProcessPopupFilterCallback(nullptr);
    EXPECT_EQ(Button("htecbPERIOD"), QStringLiteral("01.03.25 - 31.03.25"));
    ASSERT_EQ(Sent.size(), 3u);
    EXPECT_EQ(Sent[2].Params[2].ToString(), QStringLiteral("2025-03-01"));
    EXPECT_EQ(Sent[2].Params[3].ToString(), QStringLiteral("2025-03-31"));

    // A double click does nothing; "*" restores every caption and sends nothing.
    ClickSearch("hteDEF_FILTER", true);
    EXPECT_EQ(gPrimary.FiltAudStatusID, 7);
    ClickSearch("hteDEF_FILTER");
    EXPECT_EQ(gPrimary.FiltAudStatusID, -1);
    EXPECT_EQ(gPrimary.FiltAudManagerId, -2);
    EXPECT_EQ(Button("htecbSTATUSES"), QStringLiteral("ВСЕ СТАТУСЫ"));
    EXPECT_EQ(Button("htecbMANAGERS"), QStringLiteral("ВСЕ ПРИЕМЩИКИ"));
    EXPECT_EQ(Sent.size(), 3u);
    // Three loads were left open, and each reply has to end its own busy state, the two outdated
    // ones included.
    for (TSentLoad &load : Sent)
        load.Answer(nullptr, QStringLiteral("cancelled"));
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

// Every failed reply shows its toast, ends the busy state once and keeps the rows of the last load.
TEST_F(AuditJournal, FailedReplies_ToastEndBusyAndKeepThePreviousRows)
{
    // A null Reply means the callback receives a null document; Error is then the only information
    // it gets.
    struct TCase {
        const char *Name;
        const char *Reply;
        const char *Error;
        const char *Toast;
    };
    // With neither document nor error text the toast is just its prefix. The server's own "boom"
    // does not appear in the toast.
    const TCase cases[] = {
        {"transport", nullptr, "HTTP Error: Could not connect to the server: Connection refused",
         "Ошибка загрузки журнала: нет связи с сервером, повторите позже. Подробности записаны в журнал ошибок."},
        {"no reply", nullptr, "", "Ошибка загрузки журнала: "},
        {"success false", R"({"success":false,"error":"boom"})", "", "Сервер вернул ошибку при загрузке журнала"},
        {"no success", R"({"data":[]})", "", "Сервер вернул ошибку при загрузке журнала"},
        {"data not an array", R"({"success":true,"data":{"ID":1}})", "", "data не является массивом"},
    };
    // Gives the list two known rows, 5 and 6, that no failed reply may remove.
    const Json::Value good = Reply(R"({"success":true,"data":[{"ID":5,"RETAIL_SUM":10.5},{"ID":6,"RETAIL_SUM":2}]})");
    Frame->LoadAuditOrders();
    ASSERT_EQ(Sent.size(), 1u);
    Sent[0].Answer(&good, QString());
    ASSERT_EQ(LoadedIds(), (QList<qint64>{5, 6}));
    EXPECT_TRUE(DMM->kvtAU_ORDERS->IsLoaded());
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ToastEngine().CloseAll();
        Sent.clear();
        Frame->LoadAuditOrders();
        ASSERT_EQ(Sent.size(), 1u);
        // The flag drops as soon as a load starts, while the old rows stay. After a failure it
        // remains false, so "not loaded" does not mean "empty".
        EXPECT_FALSE(DMM->kvtAU_ORDERS->IsLoaded());
        const Json::Value reply = c.Reply ? Reply(c.Reply) : Json::Value();
        Sent[0].Answer(c.Reply ? &reply : nullptr, QString::fromUtf8(c.Error));
        // Compares the whole list of toasts, so a second message for the same failure would be
        // caught too.
        EXPECT_EQ(ToastTexts(), QStringList{QString::fromUtf8(c.Toast)});
        EXPECT_EQ(FDMA->BusyCount(), 0);
        EXPECT_EQ(LoadedIds(), (QList<qint64>{5, 6}));
        EXPECT_FALSE(DMM->kvtAU_ORDERS->IsLoaded());
    }
}

// Two loads in flight: the older one's late reply neither replaces the newer rows nor shows a
// toast, and each ends its own busy state.
TEST_F(AuditJournal, OverlappingLoads_TheStaleReplyIsDropped)
{
    const Json::Value older = Reply(R"({"success":true,"data":[{"ID":1},{"ID":2},{"ID":3}]})");
    const Json::Value newer = Reply(R"({"success":true,"data":[{"ID":9}]})");
    const Json::Value failed = Reply(R"({"success":false})");
    // The first pass gives the older load good rows that must not appear, the second a failure
    // that must not raise a toast.
    for (bool staleFails : {false, true}) {
        SCOPED_TRACE(staleFails);
        Sent.clear();
        ToastEngine().CloseAll();
        Frame->LoadAuditOrders();
        gPrimary.FiltAudStatusID = 7;
        Frame->LoadAuditOrders();
        ASSERT_EQ(Sent.size(), 2u);
        EXPECT_EQ(FDMA->BusyCount(), 2);
        // The replies arrive in reverse order. The count goes 2, 1, 0, which shows that a dropped
        // reply still releases its share.
        Sent[1].Answer(&newer, QString());
        EXPECT_EQ(FDMA->BusyCount(), 1);
        Sent[0].Answer(staleFails ? &failed : &older, QString());
        EXPECT_EQ(FDMA->BusyCount(), 0);
        EXPECT_EQ(LoadedIds(), QList<qint64>{9});
        EXPECT_TRUE(DMM->kvtAU_ORDERS->IsLoaded());
        EXPECT_TRUE(ToastTexts().isEmpty());
    }
}

// A reply after the frame is gone still ends the busy state.
TEST_F(AuditJournal, ReplyAfterTheFrameIsGone_EndsTheBusyState)
{
    Frame->LoadAuditOrders();
    ASSERT_EQ(Sent.size(), 1u);
    TOnSQLResult answer = Sent[0].Answer;
    // The callback outlives the frame here, so it may not rely on the frame still existing when
    // the reply comes.
    Frame.reset();
    const Json::Value reply = Reply(R"({"success":true,"data":[{"ID":1}]})");
    answer(&reply, QString());
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

} // namespace

namespace {

// The top panel switches the left card and the section's stored pages; the journal's form opens
// only after the click has been handled, with the journal asked for.
TEST_F(AuditJournal, TopPanel_SwitchesCardsAndOpensTheJournalFormAfterTheClick)
{
    QList<bool> opened;
    // The procedure is static and captures a local list by reference, so it has to be replaced
    // before the test returns; the last line does that.
    TFrAUDIT::SetShowJournalFormProc([&](const TFrAUDIT &, bool AJournal) { opened << AJournal; });
    const auto click = [&](const char *AId) {
        const Html::THtmlElement element = Frame->paTOP->ElementById(QLatin1String(AId));
        ASSERT_TRUE(bool(element)) << AId;
        Frame->paTOPElementClickEx(element, Qt::LeftButton, {});
    };
    // The page number is kept in two places, gPrimary.Ch and the section's slot in gSectionPages:
    // 2 for the reports, 1 for the journals.
    click("hteAUDIT_OPEN_REPORTS");
    EXPECT_EQ(Frame->CardsLEFT->currentWidget(), Frame->crdLFT_REPORTS);
    EXPECT_EQ(gPrimary.Ch, 2);
    EXPECT_EQ(gSectionPages[kSectionAudit][0], 2);
    click("hteAUDIT_OPEN_JOURNALS");
    EXPECT_EQ(Frame->CardsLEFT->currentWidget(), Frame->crdLFT_JOURNALS);
    EXPECT_EQ(gPrimary.Ch, 1);
    EXPECT_EQ(gSectionPages[kSectionAudit][0], 1);
    EXPECT_EQ(Frame->vtaREPORTS->Columns().Count(), 14);

    click("hteSHOW_AUDIT_JOURNALS_FORM");
    EXPECT_TRUE(opened.isEmpty());
    // Runs the queue until it reports nothing left, so a call queued by another call is carried
    // out too.
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_EQ(opened, QList<bool>{true});
    EXPECT_TRUE(Sent.empty()) << "no page of the top panel loads the journal";
    TFrAUDIT::SetShowJournalFormProc({});
}

} // namespace
