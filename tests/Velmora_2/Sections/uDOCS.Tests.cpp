// The accounting documents section against the real data server: the first showing's load, the
// scope of the filter in the grids, the card, new bill positions through the save chain, and a
// status click, with the frame's panels clicked through their viewports.

#include "tests/Velmora_2/Sections/SectionsTestSupport.h"

#include "Velmora_2/Sections/uBkkDocEdit.h"
#include "Velmora_2/Sections/uDOCS.h"
#include "Velmora_2/Model/umVatRates.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/ManualTimers.h"
#include "support/WidgetInput.h"
#include "support/WidgetTest.h"

#include <QApplication>
#include <QClipboard>
#include <QStackedWidget>

#include <functional>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// The real dialog, answered without a modal loop: its own show step, then the typing. The frame
// frees it once answered, so what the test asks of it is noted while it is shown.
class TAnsweredBkkDocEdit final : public TfrmBkkDocEdit {
public:
    // Runs synchronously inside the frame's click handler, so by the time a test's click returns
    // the dialog has been shown, filled in and answered.
    bool ShowModal() override
    {
        // The override replaces the modal show, so the form's show step has to be called by hand.
        // It comes before both callbacks, so they see the caption and fields as that step leaves
        // them.
        FormShow();
        Shown = true;
        // Both callbacks are optional, and calling an empty std::function would throw. OnShown
        // goes first, so it sees the dialog before anything is typed.
        if (OnShown)
            OnShown(*this);
        if (Typing)
            Typing(*this);
        return Answer;
    }
    // The value ShowModal returns: true accepts the dialog, false cancels it.
    bool Answer = true;
    bool Shown = false;
    std::function<void(TAnsweredBkkDocEdit &)> OnShown;
    std::function<void(TAnsweredBkkDocEdit &)> Typing;
};

class DocsSection : public TSectionFrameTest<TFrDOCS> {
protected:
    // Builds a visible frame whose dialogs answer themselves, then waits for the polling versions
    // to advance. No documents are loaded yet; each test does that through ShowLoaded.
    void SetUp() override
    {
        TSectionFrameTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the frame is built.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The section and its stored sub-pages are globals that outlive a test. Without the reset,
        // a test that switched the kind tab could decide which grid the next one opens on.
        gPrimary.P = kSectionDocs;
        for (auto &pages : gSectionPages)
            pages = {1, 1, 1};
        // The tests click at real pixel positions and grab the grid's image, so the frame needs a
        // definite size and must be shown.
        Frame = std::make_unique<TFrDOCS>();
        Frame->resize(1400, 800);
        Frame->show();
        // The frame calls this factory for each dialog it needs. Answer and Typing are copied from
        // the fixture at that moment, so a test must set them before the click that opens the
        // dialog.
        Frame->FCreateBkkDocEdit = [this] {
            auto dialog = std::make_unique<TAnsweredBkkDocEdit>();
            dialog->Answer = Answer;
            dialog->Typing = Typing;
            // What the test wants to know is copied into the fixture, because the dialog no longer
            // exists when the click returns.
            dialog->OnShown = [this](TAnsweredBkkDocEdit &ADialog) {
                DialogShown = true;
                DialogCaption = ADialog.CaptionLabel()->Caption();
            };
            ++DialogsMade;
            return dialog;
        };
        Frame->InitDocsGrid();
        // The callback writes to this local, so SetUp waits for it here instead of letting the
        // request finish during the test body.
        bool done = false;
        FDMA->FPolling()->AdvanceVersions({QStringLiteral("BK_DOCS_1_SCH"), QStringLiteral("BK_DOCS_1_SCH_ITEMS")},
                                          [&] { done = true; });
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    }

    // The first showing and its load of every document.
    void ShowLoaded()
    {
        Frame->FrSHOW();
        // Both conditions are needed: the bills being loaded says nothing about the other lists,
        // and a zero busy count alone could also hold before a load has begun. A failed assertion
        // leaves only this helper, so tests still check the records they use.
        ASSERT_TRUE(PumpMainUntil([&] { return DMM->kvtBK_DOCS_1_SCH->IsLoaded() && FDMA->BusyCount() == 0; }));
    }
    // Clicks an element by its id through the panel's viewport, so the test goes through the same
    // mouse handling as a user.
    void Click(Html::THtmlPanel *APanel, const QString &AId, Qt::MouseButton AButton = Qt::LeftButton)
    {
        // Earlier steps may have changed the panel's content, so it is refreshed before the
        // element's rectangle is read.
        APanel->Refresh();
        const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
        // An empty rectangle gives no point to click. Failing with the id is clearer than a click
        // that lands elsewhere and does nothing.
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(APanel->viewport(), rect.center(), AButton);
    }
    // Asks for a save of everything and pumps the main loop until none is in progress, so the
    // queries that follow read what the server has stored.
    void Save()
    {
        FDMA->DoSaveAll();
        ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }));
    }
    // The focused row of the bills grid, whichever tab is showing; null when the grid has no
    // current record.
    TkvtDataRecord *Bill() const { return Frame->vtaBK_DOCS_1_SCH()->CurrentRecord(); }
    // Returns pointers to the list's own records, which lets a test tell new rows from old ones by
    // address.
    std::vector<TkvtDataRecord *> Positions(qint64 ABillID) const
    {
        return DMM->kvtBK_DOCS_1_SCH_ITEMS->Filter(QStringLiteral("PARENT_ID = %1").arg(ABillID));
    }
    QString Text(const QString &AId) const { return Frame->paDOC_CARD->ElementById(AId).Text(); }
    // AKind runs from 1 to 4 in the order of the tabs and is not range checked. The count comes
    // from the tree itself, so it tests what the grid shows and not what the list holds.
    int ShownRows(int AKind) const
    {
        TkvtVTAdapter *grids[] = {Frame->vtaBK_DOCS_1_SCH(), Frame->vtaBK_DOCS_2_ACT(), Frame->vtaBK_DOCS_3_NAK(),
                                  Frame->vtaBK_DOCS_4_FAC()};
        return int(grids[AKind - 1]->Tree()->RootNodeCount());
    }

    // Answer and Typing are inputs for the next dialog. The three members after them are results
    // that accumulate over the test and are not reset between clicks.
    bool Answer = true;
    std::function<void(TAnsweredBkkDocEdit &)> Typing;
    int DialogsMade = 0;
    bool DialogShown = false;
    QString DialogCaption;
};

TEST(DocsTexts, VatTitlesMoneyAndClipboard)
{
    // The format settings are global, so they are saved here and put back at the end. The checks
    // between are EXPECTs, which do not return early, so the restore is still reached when one
    // fails.
    const Rtl::TFormatSettings saved = Rtl::FormatSettings();
    Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    // The argument is a VAT value id, not a percentage: 0 stands for no VAT, 1 for a rate of 0%
    // and 7 for 20%.
    EXPECT_EQ(TFrDOCS::VatTitle(0), QStringLiteral("Без НДС:"));
    EXPECT_EQ(TFrDOCS::VatTitle(1), QStringLiteral("в т.ч. НДС 0%:"));
    EXPECT_EQ(TFrDOCS::VatTitle(7), QStringLiteral("в т.ч. НДС 20%:"));
    EXPECT_EQ(TFrDOCS::MoneyText(1234.5), QStringLiteral("1 234,50"));
    struct TCase {
        const char *Inner;
        bool Cost;
        const char *Copied;
    };
    // A name loses its outer spaces. A cost loses the currency sign with one space before it, so
    // of the two spaces in "1 234,50  ₽" one stays in the copy, while "1 234,50 ₽" leaves none. A
    // cost without the sign is copied as it is.
    for (const TCase &c : {TCase{"  Визитки, 3 шт. ", false, "Визитки, 3 шт."},
                           TCase{"1 234,50  ₽", true, "1 234,50 "}, TCase{"1 234,50 ₽", true, "1 234,50"},
                           TCase{"12,00", true, "12,00"}}) {
        EXPECT_EQ(TFrDOCS::ClipboardText(QString::fromUtf8(c.Inner), c.Cost), QString::fromUtf8(c.Copied)) << c.Inner;
    }
    Rtl::FormatSettings() = saved;
}

TEST_F(DocsSection, FirstShow_LoadsOnce_LaterShowsOnlyRemark)
{
    ShowLoaded();
    EXPECT_TRUE(Frame->FIsVisited);
    ASSERT_GT(DMM->kvtBK_DOCS_1_SCH->Count(), 0);
    ASSERT_NE(Bill(), nullptr) << "the first row is selected after the load";
    const int loaded = DMM->kvtBK_DOCS_1_SCH->Count();
    // A bill another user adds is not fetched by showing the section again.
    std::unique_ptr<TSQLRestClient> writer = Connect();
    // The row goes in over a second connection, so the client's own list has no part in it. An id
    // 1000 above the highest stays clear of the rows already there.
    writer->ExecuteSQL(QStringLiteral("INSERT INTO BK_DOCS_1_SCH (ID, NUM, STATUS_ID, OUR_COMPANY_ID) "
                                      "VALUES ((SELECT MAX(ID) + 1000 FROM BK_DOCS_1_SCH), 9999, 1, 1)"));
    Frame->FrSHOW();
    // Checked without pumping the main loop first, so a load started by the second showing would
    // still count as busy.
    EXPECT_EQ(FDMA->BusyCount(), 0) << "no load is running";
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH->Count(), loaded);
    // The grid holds exactly the bills marked in scope, which need not be all the loaded ones.
    EXPECT_EQ(ShownRows(1), int(DMM->kvtBK_DOCS_1_SCH->Filter(QStringLiteral("IN_SCOPE = TRUE")).size()));
}

TEST_F(DocsSection, Scope_TheGridsShowWhatTheFilterMarks)
{
    ShowLoaded();
    TkvtDataList *bills = DMM->kvtBK_DOCS_1_SCH;
    // The server's bills are dropped from the client list, so the expected ids depend only on the
    // rows added below.
    bills->Clear();
    // Dates are built from the current year because the default filter checked at the end is this
    // year; fixed dates would stop matching.
    const int year = QDate::currentDate().year();
    const auto day = [](int AYear, int AMonth, int ADay) { return Rtl::EncodeDate(AYear, AMonth, ADay); };
    struct TRow {
        int ID;
        int Status;
        int OurCompany;
        double Created;  // 0: no date
    };
    // Each row covers one edge: 2 is from last year, 3 has no date, 4 falls on the last day of the
    // year, and 5 and 6 have statuses outside 1 to 4.
    for (const TRow &row : {TRow{1, 1, 1, day(year, 3, 1).Value()}, TRow{2, 2, 2, day(year - 1, 3, 1).Value()},
                            TRow{3, 3, 1, 0}, TRow{4, 4, 2, day(year, 12, 31).Value()},
                            TRow{5, 5, 1, day(year, 6, 1).Value()}, TRow{6, 0, 1, day(year, 6, 1).Value()}}) {
        TkvtDataRecord *added = bills->Add({QStringLiteral("ID"), QStringLiteral("STATUS_ID"), QStringLiteral("OUR_COMPANY_ID")},
                                           {row.ID, row.Status, row.OurCompany});
        if (row.Created > 0)
            added->SetField(QStringLiteral("CREATED"), TFieldValue(Rtl::TDateTime(row.Created)));
    }
    // The additions are accepted as saved, so the check for changes after the loop reports only
    // what marking the scope did.
    bills->ChangeTracker().AcceptChanges();
    struct TCase {
        const char *Name;
        Rtl::TDateTime Start;
        Rtl::TDateTime End;
        int Status;
        int OurCompany;
        std::vector<int> Shown;
    };
    // A status of -1 means every ordinary status and 0 means the open ones, 1 and 2. With the year
    // as period, row 2 falls out, row 3 stays although it has no date, and row 4 stays because the
    // end day counts. Row 5 appears only when its status is picked, and row 6 in none of the
    // cases.
    const TCase cases[] = {
        {"ThisYearAllStatuses", day(year, 1, 1), day(year, 12, 31), -1, -1, {1, 3, 4}},
        {"OnlyAStartDoesNotFilter", day(year, 1, 1), Rtl::TDateTime(), -1, -1, {1, 2, 3, 4}},
        {"NoPeriod", Rtl::TDateTime(), Rtl::TDateTime(), -1, -1, {1, 2, 3, 4}},
        {"OpenStatuses", Rtl::TDateTime(), Rtl::TDateTime(), 0, -1, {1, 2}},
        {"OneStatus", Rtl::TDateTime(), Rtl::TDateTime(), 3, -1, {3}},
        {"AStatusOutsideTheSteps", Rtl::TDateTime(), Rtl::TDateTime(), 5, -1, {5}},
        {"OurCompany", Rtl::TDateTime(), Rtl::TDateTime(), -1, 2, {2, 4}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Frame->FStartDocsPeriod = c.Start;
        Frame->FEndDocsPeriod = c.End;
        Frame->FCurDocsStatusFilterID = c.Status;
        Frame->FCurOurFirmFilterId = c.OurCompany;
        // Marking comes before the refresh because the grids show rows by their mark; the other
        // way round they would show the previous case's scope.
        FDMA->MarkAllDocsScope();
        Frame->RefreshAllGrids();
        std::vector<int> shown;
        TkvtVTAdapter *grid = Frame->vtaBK_DOCS_1_SCH();
        // Walks the tree's nodes and not the list, so a row that is marked but not shown, or shown
        // but not marked, fails the case. The ids are then sorted, since the grid's order is not
        // under test.
        for (TreeGrid::TTreeNode *node = grid->Tree()->GetFirst(); node; node = grid->Tree()->GetNext(node))
            if (const TkvtDataRecord *row = grid->GetRecordFromNode(node))
                shown.push_back(row->GetInt(QStringLiteral("ID")));
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.Shown);
    }
    EXPECT_FALSE(bills->ChangeTracker().HasChanges()) << "scope marks are no changes";
    // The default filter is this year, every status, every company.
    Click(Frame->pafsSEARCH_FILTER, QStringLiteral("hteDEF_FILTER"));
    EXPECT_EQ(Frame->FCurDocsStatusFilterID, -1);
    EXPECT_EQ(Frame->FStartDocsPeriod.Value(), day(year, 1, 1).Value());
    EXPECT_EQ(ShownRows(1), 3);
    EXPECT_EQ(Frame->pafsSEARCH_FILTER->ElementById(QStringLiteral("htecbDOCS_STATUSES")).Text().trimmed(),
              QStringLiteral("ВСЕ СТАТУСЫ"));
}

TEST_F(DocsSection, FilterAnswers_SetTheFilterAndItsButtonAndMarkAgain)
{
    ShowLoaded();
    const int year = QDate::currentDate().year();
    // Plays the rows a user would pick in the popup. The second name has quotes and an ampersand,
    // so it also checks that the button shows such text literally.
    TkvtDataList answers;
    answers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {2, QStringLiteral("Отправлен")});
    answers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {7, QStringLiteral("ООО «Печать & Ко»")});
    // The popup window's apply button stores the period of sections 5 and 10.
    gPrimary.FiltAudStartPeriod = Rtl::EncodeDate(year - 5, 1, 1);
    gPrimary.FiltAudEndPeriod = Rtl::EncodeDate(year + 1, 2, 3);
    struct TCase {
        const char *Button;
        TkvtDataRecord *Answer;
        const char *Shown;
    };
    const QString start = Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), gPrimary.FiltAudStartPeriod);
    const QString end = Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), gPrimary.FiltAudEndPeriod);
    // Kept in a named string because the case table holds only a pointer into it; a temporary
    // would be gone before the loop reads it.
    const std::string period = (start + QStringLiteral(" - ") + end).toStdString();
    // The period's answer has no record: its dates are taken from gPrimary, which is why they were
    // set beforehand.
    for (const TCase &c : {TCase{"htecbDOCS_STATUSES", answers.GetItem(0), "Отправлен"},
                           TCase{"htecbOUR_FIRMS", answers.GetItem(1), "ООО «Печать & Ко»"},
                           TCase{"htecbPERIOD", nullptr, period.c_str()}}) {
        SCOPED_TRACE(c.Button);
        // Without the popup window the click only records which filter asks.
        Click(Frame->pafsSEARCH_FILTER, QLatin1String(c.Button));
        EXPECT_EQ(Frame->FActiveFilterElement, THtElements(HtElementFromId(QLatin1String(c.Button))));
        // The answer does not say which filter it is for. The callback relies on the element the
        // click recorded, so the click has to come first.
        Frame->ProcessPopupFilterCallback(c.Answer);
        EXPECT_EQ(Frame->pafsSEARCH_FILTER->ElementById(QLatin1String(c.Button)).Text().trimmed(), QString::fromUtf8(c.Shown));
    }
    EXPECT_EQ(Frame->FCurDocsStatusFilterID, 2);
    EXPECT_EQ(Frame->FCurOurFirmFilterId, 7);
    EXPECT_EQ(Frame->FStartDocsPeriod.Value(), gPrimary.FiltAudStartPeriod.Value());
    // Every bill is checked, marked or not. The dates are left out of the expectation, as the
    // period runs from five years back into next year; a bill outside it would need them here.
    for (const TkvtDataRecord *row : DMM->kvtBK_DOCS_1_SCH->GetAll())
        EXPECT_EQ(row->GetField(QStringLiteral("IN_SCOPE")).AsBoolean(),
                  row->GetInt(QStringLiteral("STATUS_ID")) == 2 && row->GetInt(QStringLiteral("OUR_COMPANY_ID")) == 7);
}

TEST_F(DocsSection, Card_ShowsTheBillAndItsPositions_AndCopiesTheTexts)
{
    ShowLoaded();
    TkvtDataRecord *bill = Bill();
    ASSERT_NE(bill, nullptr);
    bill->SetFieldSilent(QStringLiteral("VAT_VALUE_ID"), 7);
    bill->SetFieldSilent(QStringLiteral("RETAIL_SUM"), 1234.5);
    const qint64 billID = bill->GetInt64(QStringLiteral("ID"));
    // The negative id cannot match a row from the server, and it becomes part of the card's
    // element ids, such as "cost_item_-77".
    TkvtDataRecord *position = DMM->kvtBK_DOCS_1_SCH_ITEMS->Add(
        {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
         QStringLiteral("UNITS"), QStringLiteral("TOTAL_COST")},
        {-77, billID, QStringLiteral("Визитки <90×50>"), 3, QStringLiteral("шт."), 1234.5});
    Frame->UpdateDocCard(bill);
    EXPECT_EQ(Text(QStringLiteral("hteDOC_NUM")), QStringLiteral("Счет ") + bill->GetField(QStringLiteral("NUM")).AsString());
    // The angle brackets must come back as text; if the name went into the card as markup, part of
    // it would be lost.
    EXPECT_EQ(Text(QStringLiteral("quantspan_-77")), QStringLiteral("Визитки <90×50>, 3 шт."));
    // A position's cost has two spaces before the currency sign and the total has one, which is
    // why the two copies below differ by a trailing space.
    EXPECT_EQ(Text(QStringLiteral("cost_item_-77")), QStringLiteral("1 234,50  ₽"));
    EXPECT_EQ(Text(QStringLiteral("ret_doc_total")), QStringLiteral("1 234,50 ₽"));
    EXPECT_EQ(Text(QStringLiteral("order_payment_sum_title")), QStringLiteral("в т.ч. НДС 20%:"));
    EXPECT_TRUE(Text(QStringLiteral("doc_client")).startsWith(QStringLiteral("Плательщик: ")));

    Click(Frame->paDOC_CARD, QStringLiteral("cost_item_-77"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1 234,50 "));
    Click(Frame->paDOC_CARD, QStringLiteral("ret_doc_total"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1 234,50"));
    Click(Frame->paDOC_CARD, QStringLiteral("quantspan_-77"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Визитки <90×50>, 3 шт."));
    // The test's position is taken out of the shared list again. Its record number is read only
    // now, just before the deletion.
    DMM->kvtBK_DOCS_1_SCH_ITEMS->Delete(position->RecNo());
}

TEST_F(DocsSection, NewPositions_TakeDistinctTemporaryIdsThenServerIds_WithTheirVat)
{
    ShowLoaded();
    TkvtDataRecord *bill = Bill();
    ASSERT_NE(bill, nullptr);
    const qint64 billID = bill->GetInt64(QStringLiteral("ID"));
    // The same bill is used for each VAT id, so its positions grow by two every round and the sums
    // checked below include those of earlier rounds.
    for (int vat = VatRates::kMinVatValueID; vat <= VatRates::kMaxVatValueID; ++vat) {
        SCOPED_TRACE(vat);
        bill->SetField(QStringLiteral("VAT_VALUE_ID"), TFieldValue(vat));
        const std::vector<TkvtDataRecord *> before = Positions(billID);
        int typed = 0;
        // The counter gives the two dialogs of a round different prices: 3 × 2,5 makes 7.5 and 3 ×
        // 1000 makes 3000. It is captured by reference and lives for one round, so Typing is set
        // anew each time.
        Typing = [&typed](TAnsweredBkkDocEdit &ADialog) {
            ++typed;
            ADialog.edtNAME->SetText(QStringLiteral("Позиция %1").arg(typed));
            ADialog.edtQUANTITY->SetText(QStringLiteral("3"));
            ADialog.edtITEM_PRICE->SetText(typed == 1 ? QStringLiteral("2,5") : QStringLiteral("1000"));
        };
        // Two additions before the first save has answered.
        DialogShown = false;
        Click(Frame->paDOC_CARD, QStringLiteral("hteNEW_ITEM"));
        ASSERT_TRUE(DialogShown);
        EXPECT_EQ(DialogCaption, QStringLiteral("Создание новой позиции счета"));
        Click(Frame->paDOC_CARD, QStringLiteral("hteNEW_ITEM"));
        std::vector<TkvtDataRecord *> added;
        // New rows are found by address, because their ids are temporary and change once the
        // server has answered.
        for (TkvtDataRecord *row : Positions(billID))
            if (std::find(before.begin(), before.end(), row) == before.end())
                added.push_back(row);
        ASSERT_EQ(added.size(), size_t(2));
        const qint64 first = added[0]->GetInt64(QStringLiteral("ID"));
        const qint64 second = added[1]->GetInt64(QStringLiteral("ID"));
        // Temporary ids are negative, and two rows waiting at once must not share one, or the
        // server's ids could not be matched to them.
        EXPECT_TRUE(first < 0 && second < 0 && first != second) << first << " " << second;
        EXPECT_NEAR(added[0]->GetFloat(QStringLiteral("VAT_COST")), VatRates::VatShare(7.5, vat), 1e-9);
        EXPECT_NEAR(added[1]->GetFloat(QStringLiteral("VAT_COST")), VatRates::VatShare(3000, vat), 1e-9);
        double vatSum = 0;
        double total = 0;
        // The bill's VAT and total must equal the sums over all its positions, not just the two
        // added here.
        for (const TkvtDataRecord *row : Positions(billID)) {
            vatSum += row->GetFloat(QStringLiteral("VAT_COST"));
            total += row->GetFloat(QStringLiteral("TOTAL_COST"));
        }
        EXPECT_NEAR(bill->GetFloat(QStringLiteral("VAT_SUM")), vatSum, 1e-6);
        EXPECT_NEAR(bill->GetFloat(QStringLiteral("RETAIL_SUM")), total, 1e-6);

        // A save already under way is waited for first; the explicit save then sends whatever is
        // still pending.
        ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }));
        Save();
        // The same record objects are read again: the save replaces their ids in place, so
        // pointers taken earlier stay usable. The id must be positive before it can be used in the
        // query.
        for (TkvtDataRecord *row : added) {
            const qint64 id = row->GetInt64(QStringLiteral("ID"));
            ASSERT_GT(id, 0);
            const Json::Value stored = Rows(QStringLiteral("SELECT PARENT_ID, VAT_COST, TOTAL_COST FROM BK_DOCS_1_SCH_ITEMS WHERE ID = ?"),
                                            {Rtl::TVariant(id)});
            ASSERT_EQ(stored.Count(), 1);
            // The stored parent id shows that the position reached the server attached to its bill
            // and not only to the card.
            EXPECT_EQ(stored.At(0).At(0).AsInt64(), billID);
            EXPECT_NEAR(stored.At(0).At(1).AsDouble(), row->GetFloat(QStringLiteral("VAT_COST")), 1e-6);
        }
        const Json::Value stored = Rows(QStringLiteral("SELECT VAT_SUM, VAT_VALUE_ID FROM BK_DOCS_1_SCH WHERE ID = ?"),
                                        {Rtl::TVariant(billID)});
        ASSERT_EQ(stored.Count(), 1);
        EXPECT_NEAR(stored.At(0).At(0).AsDouble(), vatSum, 1e-6);
        EXPECT_EQ(stored.At(0).At(1).AsInt64(), vat);
        EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
    }
}

// On the acts tab the card's "+" adds to the focused act, not to a bill; the server gets it.
TEST_F(DocsSection, NewPosition_OnTheActsTabGoesToTheFocusedAct)
{
    ShowLoaded();
    // A kind tab's element id is its number, so this opens the acts, and the card follows the acts
    // grid from here on.
    Click(Frame->paDOCS_TOP, QStringLiteral("2"));
    TkvtDataRecord *act = Frame->vtaBK_DOCS_2_ACT()->CurrentRecord();
    ASSERT_NE(act, nullptr);
    const qint64 actID = act->GetInt64(QStringLiteral("ID"));
    const int billPositions = DMM->kvtBK_DOCS_1_SCH_ITEMS->Count();
    Typing = [](TAnsweredBkkDocEdit &ADialog) {
        ADialog.edtNAME->SetText(QStringLiteral("Монтаж стенда"));
        ADialog.edtQUANTITY->SetText(QStringLiteral("2"));
        ADialog.edtITEM_PRICE->SetText(QStringLiteral("1500"));
    };
    Click(Frame->paDOC_CARD, QStringLiteral("hteNEW_ITEM"));
    ASSERT_TRUE(DialogShown);
    EXPECT_EQ(DialogCaption, QStringLiteral("Создание новой позиции акта"));
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH_ITEMS->Count(), billPositions);
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }));
    Save();
    // The act may have positions of its own, so the new one is found by its name. Two at 1500 each
    // must be stored as 3000.
    const Json::Value stored = Rows(QStringLiteral("SELECT QUANTITY, TOTAL_COST FROM BK_DOCS_2_ACT_ITEMS WHERE PARENT_ID = ? "
                                                   "AND NAME = 'Монтаж стенда'"),
                                    {Rtl::TVariant(actID)});
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.At(0).At(0).AsInt64(), 2);
    EXPECT_NEAR(stored.At(0).At(1).AsDouble(), 3000, 1e-6);
    // Only containment is checked, since the card lists the act's other positions too. The test
    // types no unit, so the one shown does not come from it.
    EXPECT_TRUE(Text(QStringLiteral("full_items_list")).contains(QStringLiteral("Монтаж стенда, 2 шт.")));
}

TEST_F(DocsSection, NewPosition_CancelledChangesNothing)
{
    ShowLoaded();
    TkvtDataRecord *bill = Bill();
    ASSERT_NE(bill, nullptr);
    const int positions = DMM->kvtBK_DOCS_1_SCH_ITEMS->Count();
    const double vatSum = bill->GetFloat(QStringLiteral("VAT_SUM"));
    // Must be set before the click, because the factory copies it when the dialog is made.
    Answer = false;
    Click(Frame->paDOC_CARD, QStringLiteral("hteNEW_ITEM"));
    // Shows that the click got as far as the dialog; otherwise the unchanged counts below would
    // prove nothing.
    ASSERT_TRUE(DialogShown);
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH_ITEMS->Count(), positions);
    EXPECT_EQ(bill->GetFloat(QStringLiteral("VAT_SUM")), vatSum);
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
}

TEST_F(DocsSection, StatusClick_RedrawsTheBadgeAndSavesOneUpdate)
{
    ShowLoaded();
    TkvtDataRecord *bill = Bill();
    ASSERT_NE(bill, nullptr);
    const qint64 billID = bill->GetInt64(QStringLiteral("ID"));
    // The new status always differs from the present one: a bill in 3 goes to 2 and any other goes
    // to 3. Clicking the current status would leave nothing to save.
    const int newStatus = bill->GetInt(QStringLiteral("STATUS_ID")) == 3 ? 2 : 3;
    const QString element = newStatus == 3 ? QStringLiteral("hteDOC_ST_PAID") : QStringLiteral("hteDOC_ST_SENT");
    const QColor badge = newStatus == 3 ? QColor(0xFB, 0xA5, 0x00) : QColor(0x64, 0x95, 0xED);
    TkvtVTAdapter *grid = Frame->vtaBK_DOCS_1_SCH();
    // The badge colour inside the bill's status cell.
    const auto badgeShown = [&] {
        TreeGrid::TTreeNode *node = grid->GetNodeFromRecord(bill);
        const QRect cell = grid->Tree()->GetDisplayRect(node, 1);
        const QImage image = grid->Tree()->viewport()->grab().toImage();
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (image.valid(x, y) && image.pixelColor(x, y) == badge)
                    return true;
        return false;
    };
    const QString updates = QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE UPPER(TABLEID) = 'BK_DOCS_1_SCH' "
                                           "AND FINDEX = ? AND FTYPE = 'U'");
    // The log may already hold updates of this bill, so the test compares against the count before
    // the click.
    const qint64 before = Scalar(updates, {Rtl::TVariant(billID)});

    // The header editor of the bill opens by a double click, then its status bar, and back.
    grid->SelectRecord(bill);
    // The pixel search and the double click both need the row inside the viewport.
    grid->Tree()->ScrollIntoView(grid->GetNodeFromRecord(bill), false);
    // The new colour must be absent beforehand, or finding it later would not show that the badge
    // was redrawn.
    EXPECT_FALSE(badgeShown());
    TestSupport::DoubleClick(grid->Tree()->viewport(), grid->Tree()->GetDisplayRect(grid->GetNodeFromRecord(bill), 0).center());
    EXPECT_EQ(Frame->pgDOCS->currentWidget(), Frame->cpaDOCS_PARAMS);
    // The header card's edits are bound to the bill.
    const auto *number = Frame->cpaDOCS_PARAMS->findChild<TkvtEdit *>(QStringLiteral("edtNUM_1"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->Text(), bill->GetField(QStringLiteral("NUM")).AsString());
    Click(Frame->FStatusBars[0], element);
    EXPECT_EQ(bill->GetInt(QStringLiteral("STATUS_ID")), newStatus);
    EXPECT_TRUE(Frame->FStatusBars[0]->ElementById(element).HasClass(QStringLiteral("checked")));
    Click(Frame->paDOCS_TOP, QStringLiteral("hteBACK"));
    EXPECT_EQ(Frame->pgDOCS->currentWidget(), Frame->paDOCS_ALL);
    EXPECT_TRUE(badgeShown());
    // No save is requested here, so the status reaches the server only if the click itself started
    // one.
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT STATUS_ID FROM BK_DOCS_1_SCH WHERE ID = ?"), {Rtl::TVariant(billID)}), newStatus);
    // Exactly one more update: a second would mean that the click, or leaving the editor, saved
    // the bill twice.
    EXPECT_EQ(Scalar(updates, {Rtl::TVariant(billID)}), before + 1);
    // The newest log entry for the bill is the one this click caused; its text is a
    // comma-separated list of column names.
    const Json::Value columns = Rows(QStringLiteral("SELECT FIRST 1 SQLS FROM LOG_SQL WHERE UPPER(TABLEID) = 'BK_DOCS_1_SCH' "
                                                    "AND FINDEX = ? AND FTYPE = 'U' ORDER BY ID DESC"),
                                     {Rtl::TVariant(billID)});
    ASSERT_EQ(columns.Count(), 1);
    // The server logs its computed STATUS_LKP beside it; nothing of the client's own is sent.
    const QStringList changed = columns.At(0).At(0).AsString().toUpper().split(u',');
    EXPECT_TRUE(changed.contains(QStringLiteral("STATUS_ID"))) << changed.join(u',').toStdString();
    for (const char *clientOnly : {"IN_SCOPE", "STATUS", "MANAGER"})
        EXPECT_FALSE(changed.contains(QLatin1String(clientOnly))) << clientOnly;
}

TEST_F(DocsSection, KindTabs_SwitchTheGridAndTheStoredSubPage_DisabledTabsDoNothing)
{
    ShowLoaded();
    Click(Frame->paDOCS_TOP, QStringLiteral("3"));
    EXPECT_EQ(gPrimary.Ch, 3);
    EXPECT_EQ(gSectionPages[kSectionDocs][0], 3);
    // Tabs count from 1 but the pages from 0, so tab 3 is page index 2.
    EXPECT_EQ(Frame->cpaDOCS->currentIndex(), 2);
    EXPECT_TRUE(Frame->paDOCS_TOP->ElementById(QStringLiteral("3")).HasClass(QStringLiteral("checked")));
    // Tab 5 is disabled, so the kind must still be 3 after the click.
    Click(Frame->paDOCS_TOP, QStringLiteral("5"));
    EXPECT_EQ(gPrimary.Ch, 3);
    // The waybill's own position, cancelled here.
    Answer = false;
    Click(Frame->paDOC_CARD, QStringLiteral("hteNEW_ITEM"));
    // The data may hold no waybill. With none focused there is nothing to add a position to, and
    // no dialog may be made.
    EXPECT_EQ(DialogsMade, Frame->vtaBK_DOCS_3_NAK()->CurrentRecord() ? 1 : 0);
    Click(Frame->paDOCS_TOP, QStringLiteral("1"));
    EXPECT_EQ(gPrimary.Ch, 1);
}

// Back on a tab whose grid kept its focus, the card names that grid's document, not the last kind's.
TEST_F(DocsSection, KindTabs_TheCardFollowsTheShownKindsDocument)
{
    ShowLoaded();
    TkvtVTAdapter *grids[] = {Frame->vtaBK_DOCS_1_SCH(), Frame->vtaBK_DOCS_2_ACT(), Frame->vtaBK_DOCS_3_NAK(),
                              Frame->vtaBK_DOCS_4_FAC()};
    const char16_t *words[] = {u"Счет ", u"Акт ", u"Накладная ", u"Счет-Фактура\\УПД "};
    // Kinds 1 and 2 are visited again after others, which is when a card still showing the
    // previous kind's document would be caught.
    for (const int kind : {1, 2, 1, 3, 4, 2, 1}) {
        Click(Frame->paDOCS_TOP, QString::number(kind));
        const TkvtDataRecord *document = grids[kind - 1]->CurrentRecord();
        // A kind without documents has no number to compare, so it is passed over.
        if (!document)
            continue;
        EXPECT_EQ(Text(QStringLiteral("hteDOC_NUM")),
                  QString::fromUtf16(words[kind - 1]) + document->GetField(QStringLiteral("NUM")).AsString())
            << "tab " << kind;
    }
}

TEST_F(DocsSection, ShowDocForm_CallsThePrintFormsWithTheKindsMode)
{
    ShowLoaded();
    std::vector<TBlankMode> modes;
    // The procedure is set on the class, not on this frame, and captures a local vector. It has to
    // be cleared again before the test ends, or it would be left pointing at a vector that is
    // gone.
    TFrDOCS::SetShowDocBlankProc([&](TBlankMode AMode) { modes.push_back(AMode); });
    for (const char *tab : {"1", "2", "3", "4"}) {
        Click(Frame->paDOCS_TOP, QLatin1String(tab));
        Click(Frame->paDOCS_TOP, QStringLiteral("hteSHOW_DOC_FORM"));
    }
    TFrDOCS::SetShowDocBlankProc({});
    // The order matters: tab 3 asks for the invoice mode and tab 4 for the waybill mode.
    EXPECT_EQ(modes, (std::vector<TBlankMode>{TBlankMode::bmBILL, TBlankMode::bmACT, TBlankMode::bmINVOICE,
                                              TBlankMode::bmWAYBILL}));
    // With no procedure set, the same click shows a message instead. The list must hold just this
    // one, so the four earlier clicks may not have shown any.
    Click(Frame->paDOCS_TOP, QStringLiteral("hteSHOW_DOC_FORM"));
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Печатные формы недоступны")});
}

} // namespace
