// The documents bundle against the real data server, and the scope marks of the documents filter.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

Rtl::TDateTime Day(int AYear, int AMonth, int ADay, int AHour = 0)
{
    return Rtl::TDateTime::FromQDateTime(QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, 0)));
}

// The documents section: its filter and a record of what was asked of it.
class TTestDocs final : public IFrDOCS {
public:
    // No grids are attached in these tests, so a repaint shows up just as the "refresh" line in
    // Calls.
    TkvtVTAdapter *vtaBK_DOCS_1_SCH() const override { return nullptr; }
    TkvtVTAdapter *vtaBK_DOCS_2_ACT() const override { return nullptr; }
    TkvtVTAdapter *vtaBK_DOCS_3_NAK() const override { return nullptr; }
    TkvtVTAdapter *vtaBK_DOCS_4_FAC() const override { return nullptr; }
    void RefreshAllGrids() override { Calls << QStringLiteral("refresh"); }
    void UpdateHtComps() override { Calls << QStringLiteral("html"); }
    void ShowLoadOverlay(const QString &ACaption) override { Calls << QStringLiteral("overlay ") + ACaption; }
    void HideLoadOverlay() override { Calls << QStringLiteral("hide overlay"); }
    void UpdateDocCard(TkvtDataRecord *) override {}
    Rtl::TDateTime StartDocsPeriod() const override { return Start; }
    Rtl::TDateTime EndDocsPeriod() const override { return End; }
    int CurDocsStatusFilterID() const override { return Status; }
    int CurOurFirmFilterId() const override { return OurFirm; }
    QString CurOrderSearchText() const override { return Search; }
    void InitDocsGrid() override {}
    void ShowKind(int) override {}

    Rtl::TDateTime Start;
    Rtl::TDateTime End;
    // The cases below show the values: -1 takes statuses 1 to 4, 0 takes 1 and 2, and another
    // number, such as 3, takes that status alone.
    int Status = -1;
    int OurFirm = -1;
    QString Search;
    // Kept in the order of the calls, because the bundle tests compare the whole sequence.
    QStringList Calls;
};

// One row of a list and a filter, and whether the row is in scope.
struct TScopeCase {
    const char *Name;
    // One JSON object, which the test wraps in brackets to load it as a list of one row. The text
    // is not copied, so it must outlive the case.
    const char *Row;
    TDMA::TScopeParams Params;
    bool InScope;
};

// The base of the other two helpers. With the defaults it takes the active statuses, has no search
// text, and sets neither a period nor an owner.
TDMA::TScopeParams Filter(int AStatus = -1, const QString &ASearch = QString())
{
    TDMA::TScopeParams params;
    params.StatusID = AStatus;
    // NormaliseScopeSearch also sets IsNumericSearch through its second argument, so the text and
    // the flag always come from the same input.
    params.Search = TDMA::NormaliseScopeSearch(ASearch, params.IsNumericSearch);
    params.SearchFields = {QStringLiteral("CONTRACTOR_F1_NAME"), QStringLiteral("PERFORMER_F1_NAME")};
    return params;
}

// Built on Filter(), so the status rule applies too: a row meant to test the period needs a status
// from 1 to 4 or no status field at all.
TDMA::TScopeParams Period(Rtl::TDateTime AStart, Rtl::TDateTime AEnd)
{
    TDMA::TScopeParams params = Filter();
    params.StDate = AStart;
    params.EndDate = AEnd;
    return params;
}

// Pass -1 for the side that should not filter, as Owners(5, -1) does to test the manager alone.
TDMA::TScopeParams Owners(int AManager, int AOurCompany)
{
    TDMA::TScopeParams params = Filter();
    params.ManagerID = AManager;
    params.OurCompID = AOurCompany;
    return params;
}

// Runs each row and filter pair through MarkScope on a fresh list and checks the mark, and also
// that marking leaves no change to save.
TEST(DMAScopeMarks, MarkScope_FollowsTheFilter)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    const Rtl::TDateTime today = Rtl::TDateTime::FromQDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
    const std::string created = "\"CREATED\": \"" + now.toStdString() + "\"";
    // A named string, because two cases keep its c_str() pointer until the loop has run.
    const std::string todayRow = R"({"ID": 1, "STATUS_ID": 1, )" + created + "}";
    // A numeric search looks for its digits anywhere in the number or the order id: "*123" becomes
    // "123" and is found in 41235. The end day of a period counts in full, so a row created this
    // afternoon is inside a period that ends today at midnight. A field absent from the row passes
    // the status and creation date checks, while a null status does not, and a missing company
    // counts as 0.
    const std::vector<TScopeCase> cases = {
        {"NumericSearchWithAsteriskMatchesTheNumber", R"({"ID": 1, "STATUS_ID": 1, "NUM": "А-123"})",
         Filter(-1, " *123 "), true},
        {"NumericSearchMatchesTheOrderId", R"({"ID": 1, "STATUS_ID": 1, "NUM": "7", "ORDER_ID": 41235})",
         Filter(-1, "*123"), true},
        {"NumericSearchIgnoresCompanyNames", R"({"ID": 1, "STATUS_ID": 1, "NUM": "7", "CONTRACTOR_F1_NAME": "ООО 123"})",
         Filter(-1, "*123"), false},
        {"TextSearchMatchesACompanyWhateverTheCase",
         R"({"ID": 1, "STATUS_ID": 1, "NUM": "7", "PERFORMER_F1_NAME": "ООО «Рога и Копыта»"})",
         Filter(-1, "РОГА и"), true},
        {"TextSearchWithoutAMatchIsOut", R"({"ID": 1, "STATUS_ID": 1, "NUM": "7", "CONTRACTOR_F1_NAME": "ИП Иванов"})",
         Filter(-1, "рога"), false},
        {"OpenStatusesLeaveStatus3Out", R"({"ID": 1, "STATUS_ID": 3})", Filter(0), false},
        {"OpenStatusesTakeStatus2", R"({"ID": 1, "STATUS_ID": 2})", Filter(0), true},
        {"ActiveStatusesTakeStatus3", R"({"ID": 1, "STATUS_ID": 3})", Filter(-1), true},
        {"ActiveStatusesLeaveStatus5Out", R"({"ID": 1, "STATUS_ID": 5})", Filter(-1), false},
        {"ActiveStatusesLeaveANullStatusOut", R"({"ID": 1, "STATUS_ID": null})", Filter(-1), false},
        {"OneStatusNeedsEquality", R"({"ID": 1, "STATUS_ID": 4})", Filter(3), false},
        {"RowWithoutAStatusFieldPasses", R"({"ID": 1})", Filter(3), true},
        {"CreatedTodayIsInAPeriodEndingTodayAtMidnight", todayRow.c_str(), Period(today - 3.0, today), true},
        {"CreatedTodayIsOutOfAPeriodEndingYesterday", todayRow.c_str(), Period(today - 3.0, today - 1.0), false},
        {"OnlyAStartDateDoesNotFilter", R"({"ID": 1, "STATUS_ID": 1, "CREATED": "2001-01-01T10:00:00"})",
         Period(today, Rtl::TDateTime()), true},
        {"RowWithoutACreationDatePasses", R"({"ID": 1, "STATUS_ID": 1})", Period(today, today), true},
        {"ManagerMustMatch", R"({"ID": 1, "STATUS_ID": 1, "MANAGER_ID": 4})", Owners(5, -1), false},
        {"OurCompanyMustMatch", R"({"ID": 1, "STATUS_ID": 1, "OUR_COMPANY_ID": 2})", Owners(-1, 2), true},
        {"AMissingOurCompanyCountsAsZero", R"({"ID": 1, "STATUS_ID": 1})", Owners(-1, 2), false},
    };
    TDMA dma;
    for (const TScopeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList list;
        Load(&list, (std::string("[") + c.Row + "]").c_str());
        // Switched off beforehand, so that the last check of the loop shows MarkScope itself
        // switching it on.
        list.ChangeTracker().SetEnabled(false);
        dma.MarkScope(&list, c.Params);
        EXPECT_EQ(list.GetItem(0)->GetField(QStringLiteral("IN_SCOPE")).AsBoolean(), c.InScope);
        EXPECT_FALSE(list.ChangeTracker().HasChanges()) << "marks are not changes";
        EXPECT_TRUE(list.ChangeTracker().Enabled()) << "tracking is on afterwards";
    }
}

// Checks the two results of the normalising together: the cleaned text and whether it counts as a
// number.
TEST(DMAScopeMarks, SearchText_IsNormalised)
{
    struct TCase {
        const char *Text;
        const char *Search;
        bool Numeric;
    };
    // "  *0042 " loses its spaces and the asterisk and becomes "0042", with its zeros kept. Just
    // one leading asterisk is taken off, so "**5" becomes "*5", which is not a number. A lone "*"
    // leaves an empty text, which is not numeric either.
    for (const TCase &c : {TCase{"  *0042 ", "0042", true}, TCase{"Рога", "рога", false}, TCase{"*", "", false},
                           TCase{"12a", "12a", false}, TCase{"**5", "*5", false}}) {
        // Starts as the opposite of the expected value, so the function has to write the flag in
        // both directions to pass.
        bool numeric = !c.Numeric;
        EXPECT_EQ(TDMA::NormaliseScopeSearch(QString::fromUtf8(c.Text), numeric), QString::fromUtf8(c.Search)) << c.Text;
        EXPECT_EQ(numeric, c.Numeric) << c.Text;
    }
}

// Puts the recording section in place of the real one, so that LoadAllBkDocsBundle and
// MarkAllDocsScope take their filter from FDocs and report to it.
class DMADocuments : public TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gSections.FrDOCS = &FDocs;
    }

    TTestDocs FDocs;
};

TEST_F(DMADocuments, Bundle_LoadsEveryKindAndMarksTheScope)
{
    FDocs.Status = -1;
    FDMA->LoadAllBkDocsBundle(true);
    // The load is only started by the call, so nothing may be marked as loaded when it returns.
    EXPECT_FALSE(DMM->kvtBK_DOCS_2_ACT->IsLoaded());
    // Waits for the bills alone. The checks below therefore also need the other seven lists to be
    // filled by the time the bills count as loaded.
    ASSERT_TRUE(PumpMainUntil([&] { return DMM->kvtBK_DOCS_1_SCH->IsLoaded(); }));

    const std::pair<TkvtDataList *, const char *> kinds[] = {
        {DMM->kvtBK_DOCS_1_SCH, "BK_DOCS_1_SCH"},           {DMM->kvtBK_DOCS_1_SCH_ITEMS, "BK_DOCS_1_SCH_ITEMS"},
        {DMM->kvtBK_DOCS_2_ACT, "BK_DOCS_2_ACT"},           {DMM->kvtBK_DOCS_2_ACT_ITEMS, "BK_DOCS_2_ACT_ITEMS"},
        {DMM->kvtBK_DOCS_3_NAK, "BK_DOCS_3_NAK"},           {DMM->kvtBK_DOCS_3_NAK_ITEMS, "BK_DOCS_3_NAK_ITEMS"},
        {DMM->kvtBK_DOCS_4_FAC, "BK_DOCS_4_FAC"},           {DMM->kvtBK_DOCS_4_FAC_ITEMS, "BK_DOCS_4_FAC_ITEMS"},
    };
    for (const auto &[list, table] : kinds) {
        SCOPED_TRACE(table);
        // Compared with the whole table: the filter does not narrow what is loaded, it just marks
        // the rows.
        EXPECT_EQ(list->Count(), Scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))));
    }
    ASSERT_GT(DMM->kvtBK_DOCS_1_SCH->Count(), 0) << "the demo shop has bills";
    for (TkvtDataList *header : {DMM->kvtBK_DOCS_1_SCH, DMM->kvtBK_DOCS_2_ACT, DMM->kvtBK_DOCS_3_NAK, DMM->kvtBK_DOCS_4_FAC}) {
        EXPECT_TRUE(header->IsLoaded());
        for (const TkvtDataRecord *row : header->GetAll()) {
            const qint64 status = row->GetField(QStringLiteral("STATUS_ID")).AsInt64();
            // Status -1 takes 1 to 4. A status outside that range stays in the list with the mark
            // off.
            EXPECT_EQ(row->GetField(QStringLiteral("IN_SCOPE")).AsBoolean(), status >= 1 && status <= 4);
        }
        // The marks are set on loaded rows and must not turn them into edits waiting to be saved.
        EXPECT_FALSE(header->ChangeTracker().HasChanges());
    }
    // The grids are refreshed while the overlay still covers them, and the overlay goes last.
    EXPECT_EQ(FDocs.Calls, (QStringList{"overlay Загрузка документов", "refresh", "hide overlay"}));
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_TRUE(ToastTexts().isEmpty());

    // A narrower filter marks again without a load.
    FDocs.Status = 0;
    // Works on the rows already in memory, so the marks can be checked right after the call
    // without pumping.
    FDMA->MarkAllDocsScope();
    for (const TkvtDataRecord *row : DMM->kvtBK_DOCS_1_SCH->GetAll()) {
        const qint64 status = row->GetField(QStringLiteral("STATUS_ID")).AsInt64();
        // A bill with status 3 was in scope a moment ago and must now be out, so marking has to
        // clear old marks as well as set new ones.
        EXPECT_EQ(row->GetField(QStringLiteral("IN_SCOPE")).AsBoolean(), status == 1 || status == 2);
    }
}

TEST_F(DMADocuments, Bundle_FailingLeavesTheListsNotLoadedWithAToast)
{
    // Without a session the request fails although the server is running, which is a quick way to
    // get an error reply.
    FDMA->FRestClient()->Logout();
    FDMA->LoadAllBkDocsBundle(false);
    // The lists never become loaded here, so the end of the busy state is what can be waited for.
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0; }));
    EXPECT_FALSE(DMM->kvtBK_DOCS_1_SCH->IsLoaded());
    // The overlay is taken away after a failure too, but there is no refresh, as there is nothing
    // new to show.
    EXPECT_EQ(FDocs.Calls, (QStringList{"overlay Загрузка документов", "hide overlay"}));
    EXPECT_EQ(ToastTexts().size(), 1);
}

} // namespace
