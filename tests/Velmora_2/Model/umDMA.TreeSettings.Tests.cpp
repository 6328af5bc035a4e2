// Each user's grid layouts kept on the real data server: saved for the current user (or shared),
// loaded for a section's main grid and applied.

#include "DMAServerSupport.h"
#include "TestOrderTab.h"

#include "Velmora_2/Model/uaOrdersServices.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Saves grid layouts on the server, changes what is on screen, loads them back and compares column
// positions, widths, visibility and sort. A layout is kept by grid name and user, and user 0
// stands for the shared one, stored under NULL. Saving gives no callback, so SaveAs polls the
// server through Stored, while Load waits for its completion. The field order here matters: Layout
// and Positions both work by index into this list. TearDown deletes both stored layouts, so that
// each test starts without them.
const QStringList kJournalFields{QStringLiteral("ID"), QStringLiteral("CUSTOMER"), QStringLiteral("STATUS"),
                                 QStringLiteral("MANAGER"), QStringLiteral("RETAIL_SUM")};

// The customers section with its companies grid only.
class TTestCustomers final : public IFrCUSTOMERS {
public:
    explicit TTestCustomers(TkvtVTAdapter *AGrid) : FGrid(AGrid) {}
    TkvtVTAdapter *vtaContragents() const override { return FGrid; }
    TkvtVTAdapter *vtaContacts() const override { return nullptr; }
    void UpdateNewContactButton(TkvtDataRecord *) override {}
    void RefilterContacts() override {}
    void InitCustomers() override {}

private:
    // Not owned: the grid must outlive this object, so a test declares the grid first.
    TkvtVTAdapter *FGrid;
};

class DMATreeSettings : public TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FFirst.AttachGrid(kJournalFields);
        // Both tabs get the same columns, so one load can be checked in the current tab and in
        // another open one.
        FSecond.AttachGrid(kJournalFields);
        FOrders.Current = &FFirst;
        FOrders.Others = {&FSecond};
        gOrders.FrORDERS = &FOrders;
        // The orders section. Load(-1) names no section itself and relies on this value.
        gPrimary.P = 2;
    }
    void TearDown() override
    {
        // The client is null after the test that removes it, and the module may be missing when
        // SetUp was skipped. The deletes must come before the base TearDown, while the module
        // still exists.
        if (FDMA && FDMA->FRestClient()) {
            // The user is passed as text because NULL has to reach the SQL as a keyword, without
            // quotes.
            for (const char *user : {"1", "NULL"})
                FDMA->FRestClient()->ExecuteSQL(
                    QStringLiteral("EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vtaWO_ORDERS', %1)").arg(QLatin1String(user)));
        }
        TDMAModuleTest::TearDown();
    }

    // Entry i of APositions is the display position of field i, so {3, 0, 4, 1, 2} shows CUSTOMER
    // first and ID fourth. Widths run from 60 to 100 in steps of 10, and column 2 (STATUS) is
    // hidden. There may be no more positions than there are fields in kJournalFields.
    static TTreeSettings Layout(const std::vector<int> &APositions, const QString &ASortField, TSortDirection ADirection)
    {
        TTreeSettings settings;
        for (int i = 0; i < int(APositions.size()); ++i)
            settings.Columns.push_back({kJournalFields[i], APositions[size_t(i)], 60 + 10 * i, i != 2});
        settings.SortFieldName = ASortField;
        settings.SortDirection = ADirection;
        return settings;
    }
    // Read in column order and not in display order, so the result can be compared directly with
    // the list given to Layout.
    static std::vector<int> Positions(const TkvtVTAdapter *AGrid)
    {
        std::vector<int> positions;
        const TreeGrid::TTreeColumns &columns = AGrid->Tree()->Header().Columns();
        for (int i = 0; i < columns.Count(); ++i)
            positions.push_back(columns[i].Position());
        return positions;
    }
    // The first column's field and the sort of what the server keeps for a user ("NULL": shared).
    QString Stored(const char *AUser)
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT FIELD_NAME, SORT_FIELD FROM US_TREE_LOAD('vtaWO_ORDERS', %1)")
                                          .arg(QLatin1String(AUser)));
        // Nothing stored gives an empty string, which cannot be mistaken for a layout because
        // those contain a slash.
        if (rows.Count() == 0)
            return QString();
        // A layout without a sort may have the field missing or null; both give "ID/" with nothing
        // after the slash.
        const Json::Value *sort = rows.At(0).Find("SORT_FIELD");
        return rows.At(0).Find("FIELD_NAME")->AsString() + u'/' + (sort && sort->IsString() ? sort->AsString() : QString());
    }
    // AUserID and AUser must name the same owner: 1 with "1", 0 with "NULL". AExpected has to
    // differ from what was stored before, or the wait would end before the save has reached the
    // server.
    void SaveAs(int AUserID, const TTreeSettings &ALayout, const char *AUser, const QString &AExpected)
    {
        DMM->USER_ID = AUserID;
        FFirst.vtaWO_ORDERS()->ApplyTreeSettings(ALayout);
        FDMA->SaveSettingsFor(FFirst.vtaWO_ORDERS());
        // An ASSERT leaves only this helper; the test that called it carries on.
        ASSERT_TRUE(PumpMainUntil([&] { return Stored(AUser) == AExpected; })) << Stored(AUser).toStdString();
    }
    void Load(int APart)
    {
        bool done = false;
        FDMA->LoadSettings(APart, [&done] { done = true; });
        EXPECT_FALSE(done) << "the completion is queued";
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    }

    TTestOrderTab FFirst;
    TTestOrderTab FSecond;
    TTestOrders FOrders;
};

TEST_F(DMATreeSettings, RoundTrip_RestoresTheUsersLayoutInEveryTabApartFromTheSharedOne)
{
    // The two layouts differ in the first column's position (3 against 4), the sort field and the
    // direction, so a mix-up between own and shared shows in the checks below.
    const TTreeSettings own = Layout({3, 0, 4, 1, 2}, QStringLiteral("CUSTOMER"), TSortDirection::asdDescending);
    const TTreeSettings shared = Layout({4, 3, 2, 1, 0}, QStringLiteral("ID"), TSortDirection::asdAscending);
    SaveAs(1, own, "1", QStringLiteral("ID/CUSTOMER"));
    SaveAs(0, shared, "NULL", QStringLiteral("ID/ID"));
    EXPECT_EQ(Stored("1"), QStringLiteral("ID/CUSTOMER")) << "the shared save left the user's row alone";
    // Puts the columns in plain order without a sort, so the positions and sort checked next can
    // only come from the load.
    FFirst.vtaWO_ORDERS()->ApplyTreeSettings(Layout({0, 1, 2, 3, 4}, QString(), TSortDirection::asdNone));

    DMM->USER_ID = 1;
    Load(-1);
    for (TTestOrderTab *tab : {&FFirst, &FSecond}) {
        TkvtVTAdapter *grid = tab->vtaWO_ORDERS();
        EXPECT_EQ(Positions(grid), (std::vector<int>{3, 0, 4, 1, 2}));
        EXPECT_EQ(grid->SortFieldName(), QStringLiteral("CUSTOMER"));
        EXPECT_EQ(grid->SortDirection(), TSortDirection::asdDescending);
        // Column 4 is 60 + 10 * 4 = 100 wide. Every Layout call already gave the first tab this
        // width and the hidden column 2, so it is the second tab, never laid out by hand, that
        // proves they are restored.
        EXPECT_EQ(grid->Tree()->Header().Columns()[4].Width(), 100);
        EXPECT_FALSE(grid->Tree()->Header().Columns()[2].Visible());
    }

    DMM->USER_ID = 0;
    Load(2);
    EXPECT_EQ(Positions(FSecond.vtaWO_ORDERS()), (std::vector<int>{4, 3, 2, 1, 0})) << "user 0 loads the shared row";
    EXPECT_EQ(FSecond.vtaWO_ORDERS()->SortFieldName(), QStringLiteral("ID"));

    // The user's own layout goes back on screen first; otherwise the first tab could still be
    // showing the shared one and the last check would prove nothing.
    FFirst.vtaWO_ORDERS()->ApplyTreeSettings(own);
    DMM->USER_ID = 1;
    FDMA->FRestClient()->ExecuteSQL(QStringLiteral("EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vtaWO_ORDERS', 1)"));
    // Once the user's row is gone, the same query for user 1 answers with the shared layout, so
    // "ID/ID" marks the delete as done.
    ASSERT_TRUE(PumpMainUntil([&] { return Stored("1") == QStringLiteral("ID/ID"); })) << Stored("1").toStdString();
    Load(2);
    EXPECT_EQ(Positions(FFirst.vtaWO_ORDERS()), (std::vector<int>{4, 3, 2, 1, 0})) << "without an own row: the shared one";
}

TEST_F(DMATreeSettings, SectionsWithoutAMainGridOnlyComplete)
{
    // These sections have no layout to fetch. The completion must still be queued and not run
    // inside the call, and a counter is used so that a second completion would be noticed.
    for (int part : {5, 11}) {
        int done = 0;
        FDMA->LoadSettings(part, [&done] { ++done; });
        EXPECT_EQ(done, 0);
        // Drains the queue completely, which would also bring up a surplus completion.
        while (Threading::ProcessPendingCalls()) {
        }
        EXPECT_EQ(done, 1) << part;
    }
}

TEST_F(DMATreeSettings, NothingStoredLeavesTheGridAndStillCompletes)
{
    TTestGrid grid(DMM->kvtHB_CUSTOMERS);
    // The object name is the key of the stored layout, and nothing is saved under this one.
    grid.Adapter.setObjectName(QStringLiteral("vtaCustomersWithoutLayout"));
    grid.Adapter.AddColumn(QStringLiteral("Name"), QStringLiteral("ORG_SHORT_NAME"));
    // Turns the default order {0, 1} into {1, 0}, so a load that reset the columns would be seen.
    grid.Tree->Header().Columns()[1].SetPosition(0);
    TTestCustomers customers(&grid.Adapter);
    gSections.FrCUSTOMERS = &customers;
    // The customers section, which Load(-1) below picks up from here.
    gPrimary.P = 4;
    DMM->USER_ID = 1;
    Load(-1);
    EXPECT_EQ(Positions(&grid.Adapter), (std::vector<int>{1, 0}));
}

TEST_F(DMATreeSettings, WithoutAFirmConnectionNothingIsSentAndTheLoadCompletes)
{
    // Both saves must return quietly, the one with a grid and the one with null. The load has
    // nobody to ask, yet its completion still arrives through the queue, as Load checks.
    FDMA->SetRestClient(nullptr);
    FDMA->SaveSettingsFor(FFirst.vtaWO_ORDERS());
    FDMA->SaveSettingsFor(nullptr);
    Load(2);
}

} // namespace
