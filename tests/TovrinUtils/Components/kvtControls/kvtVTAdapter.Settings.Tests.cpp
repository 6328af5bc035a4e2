/*
 * Checks how an adapter's column layout and sort go out to storage and come back. The saving side
 * turns the header's state into SQL, once as finished text and once with parameters; the loading
 * side parses rows into a TTreeSettings and applies it to the header, the adapter's columns and
 * the sort. A shared fixture counts the user-change event, which lets a test tell an applied
 * layout from a change made by the user. The last test plays apply and collect against each other
 * over many column orders, on grids of its own.
 */
#include "kvtVTAdapterTestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <algorithm>
#include <numeric>

namespace {

using namespace VTAdapterTest;

// A grid with the columns NAME, PRICE and ID over five rows.
class VTAdapterSettings : public TAdapterTest {
protected:
    // ID is added after Bind, so it also shows that a column reaches a header already in use. The
    // event is hooked last: nothing done during the set-up may count as a change.
    void SetUp() override
    {
        TAdapterTest::SetUp();
        AddRows(5);
        Bind();
        Adapter->AddColumn(QStringLiteral("Id"), QStringLiteral("ID"));
        Adapter->OnUserSettingsChanged = [this](TkvtVTAdapter *) { ++Changes; };
    }
    TreeGrid::TTreeColumns &Header() const { return Tree->Header().Columns(); }
    // Indexed by column, not by place on screen: {2, 0, 1} means NAME stands last, PRICE first and
    // ID in the middle.
    std::vector<int> Positions() const
    {
        std::vector<int> positions;
        for (int i = 0; i < Header().Count(); ++i)
            positions.push_back(Header()[i].Position());
        return positions;
    }
    // Leaving out the last two arguments gives settings without a sort, so a test can restore
    // columns alone.
    static TTreeSettings Settings(std::vector<TTreeColumnSetting> AColumns, const QString &ASortField = QString(),
                                  TSortDirection ADirection = TSortDirection::asdNone)
    {
        TTreeSettings settings;
        settings.SettingKey = QStringLiteral("vtaTEST");
        settings.SortFieldName = ASortField;
        settings.SortDirection = ADirection;
        settings.Columns = std::move(AColumns);
        return settings;
    }
    // Starts at 0 in each test, because the test framework builds a new fixture object for each
    // one.
    int Changes = 0;
};

// ---- The statements ----

struct TSqlCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores.
    const char *Name;
    const char *Key;
    // An integer is written as it is; a null and an unassigned variant both come out as NULL.
    Rtl::TVariant UserID;
    const char *SortField;
    TSortDirection Direction;
    const char *Save;
    const char *Load;
    const char *Delete;
};

class VTAdapterSettingsSql : public VTAdapterSettings, public ::testing::WithParamInterface<TSqlCase> {};

// The column part is the same in the four cases. The header starts as NAME 0, PRICE 1, ID 2;
// moving ID to 0 pushes NAME to 1 and PRICE to 2, though the lines keep the column order. PRICE
// carries its new width 80 and ID a 0 for hidden, giving 'NAME|1|100|1', 'PRICE|2|80|1' and
// 'ID|0|100|0'.
TEST_P(VTAdapterSettingsSql, TextsCarryTheKeyUserSortAndColumnLines)
{
    const TSqlCase &c = GetParam();
    Adapter->setObjectName(QString::fromUtf8(c.Key));
    // Without a list there are no rows to sort, so a case may use a sort field such as O'F that
    // belongs to no column here.
    Adapter->SetDataList(nullptr);
    Adapter->SetSort(QString::fromUtf8(c.SortField), c.Direction);
    Header()[1].SetWidth(80);
    Header()[2].SetVisible(false);
    Header()[2].SetPosition(0);
    // The result is a list, and it must hold exactly one statement.
    EXPECT_EQ(Adapter->GenerateSaveSettingsSQL(c.UserID), QStringList{QString::fromUtf8(c.Save)});
    EXPECT_EQ(Adapter->GenerateLoadSettingsSQL(c.UserID), QString::fromUtf8(c.Load));
    EXPECT_EQ(Adapter->GenerateDeleteSettingsSQL(c.UserID), QString::fromUtf8(c.Delete));
}

// Between them the cases fix the encoding: descending is 1, while ascending and unsorted are both
// 0 and differ only in the sort field, which is NULL when empty. The last case has a quote in the
// key and in the sort field, and each must come out doubled exactly once.
INSTANTIATE_TEST_SUITE_P(
    Cases, VTAdapterSettingsSql,
    ::testing::Values(
        TSqlCase{"DescendingForAUser", "vtaWO_ORDERS", Rtl::TVariant(7), "PRICE", TSortDirection::asdDescending,
                 "SELECT SETTING_ID FROM US_TREE_SAVE('vtaWO_ORDERS', 7, 'PRICE', 1, 'NAME|1|100|1\nPRICE|2|80|1\nID|0|100|0')",
                 "SELECT SORT_FIELD, SORT_DIRECTION, FIELD_NAME, COL_POSITION, COL_WIDTH, COL_VISIBLE FROM "
                 "US_TREE_LOAD('vtaWO_ORDERS', 7)",
                 "EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vtaWO_ORDERS', 7)"},
        TSqlCase{"UnsortedNullUser", "vtaTEST", Rtl::TVariant::Null(), "", TSortDirection::asdNone,
                 "SELECT SETTING_ID FROM US_TREE_SAVE('vtaTEST', NULL, NULL, 0, 'NAME|1|100|1\nPRICE|2|80|1\nID|0|100|0')",
                 "SELECT SORT_FIELD, SORT_DIRECTION, FIELD_NAME, COL_POSITION, COL_WIDTH, COL_VISIBLE FROM "
                 "US_TREE_LOAD('vtaTEST', NULL)",
                 "EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vtaTEST', NULL)"},
        TSqlCase{"AscendingUnassignedUser", "vtaTEST", Rtl::TVariant(), "NAME", TSortDirection::asdAscending,
                 "SELECT SETTING_ID FROM US_TREE_SAVE('vtaTEST', NULL, 'NAME', 0, 'NAME|1|100|1\nPRICE|2|80|1\nID|0|100|0')",
                 "SELECT SORT_FIELD, SORT_DIRECTION, FIELD_NAME, COL_POSITION, COL_WIDTH, COL_VISIBLE FROM "
                 "US_TREE_LOAD('vtaTEST', NULL)",
                 "EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vtaTEST', NULL)"},
        TSqlCase{"QuotesDoubledOnce", "vta'X", Rtl::TVariant(qint64(12)), "O'F", TSortDirection::asdDescending,
                 "SELECT SETTING_ID FROM US_TREE_SAVE('vta''X', 12, 'O''F', 1, 'NAME|1|100|1\nPRICE|2|80|1\nID|0|100|0')",
                 "SELECT SORT_FIELD, SORT_DIRECTION, FIELD_NAME, COL_POSITION, COL_WIDTH, COL_VISIBLE FROM "
                 "US_TREE_LOAD('vta''X', 12)",
                 "EXECUTE PROCEDURE KVT_TREE_SETTINGS_DELETE('vta''X', 12)"}),
    [](const auto &info) { return info.param.Name; });

// With parameters the values travel as they are: the key keeps its single quote instead of the
// doubled one the text form needs. The order is key, user, sort field, direction, column lines,
// matching the five question marks.
TEST_F(VTAdapterSettings, SaveStatement_CarriesEveryValueAsAParameter)
{
    Adapter->setObjectName(QStringLiteral("vta'X"));
    Adapter->SetSort(QStringLiteral("PRICE"), TSortDirection::asdDescending);
    const TTreeSettingsStatement statement = Adapter->GenerateSaveSettingsStatement(Rtl::TVariant(3));
    EXPECT_EQ(statement.SQL, QStringLiteral("SELECT SETTING_ID FROM US_TREE_SAVE(?, ?, ?, ?, ?)"));
    EXPECT_EQ(statement.Params, (std::vector<Rtl::TVariant>{Rtl::TVariant(QStringLiteral("vta'X")), Rtl::TVariant(3),
                                                            Rtl::TVariant(QStringLiteral("PRICE")), Rtl::TVariant(1),
                                                            Rtl::TVariant(QStringLiteral("NAME|0|100|1\nPRICE|1|100|1\nID|2|100|1"))}));

    // Missing values keep their places as nulls, so the number of parameters still fits the
    // statement.
    Adapter->ClearSort();
    const TTreeSettingsStatement shared = Adapter->GenerateSaveSettingsStatement(Rtl::TVariant::Null());
    EXPECT_TRUE(shared.Params[1].IsNull());
    EXPECT_TRUE(shared.Params[2].IsNull()) << "no sort field";
    EXPECT_EQ(shared.Params[3], Rtl::TVariant(0));
}

// The text form writes the user id without quotes, so a text must be refused before it becomes
// part of the SQL. The parameter form refuses it as well, which keeps the two alike.
TEST_F(VTAdapterSettings, UserIdThatIsNoInteger_Raises)
{
    EXPECT_THROW(Adapter->GenerateLoadSettingsSQL(Rtl::TVariant(QStringLiteral("1) OR (1=1"))), Rtl::Exception);
    EXPECT_THROW(Adapter->GenerateSaveSettingsStatement(Rtl::TVariant(QStringLiteral("x"))), Rtl::Exception);
}

// With no header to ask, the position is the column's index and the rest comes from the column
// itself: A has the width 40 it was given, B the default 100 and a 0 for hidden.
TEST_F(VTAdapterSettings, CollectWithoutAGrid_TakesTheColumnsOwnValues)
{
    TkvtVTAdapter adapter;
    adapter.setObjectName(QStringLiteral("vtaBARE"));
    adapter.AddColumn(QStringLiteral("A"), QStringLiteral("A"), QString(), 40);
    adapter.AddColumn(QStringLiteral("B"), QStringLiteral("B")).SetVisible(false);
    const TTreeSettings settings = adapter.CollectTreeSettings();
    EXPECT_EQ(settings.SettingKey, QStringLiteral("vtaBARE"));
    EXPECT_EQ(settings.ColumnLines(), QStringLiteral("A|0|40|1\nB|1|100|0"));
}

// ---- Parsing ----

TEST_F(VTAdapterSettings, Parse_NoRowsGiveEmptySettingsThatChangeNothing)
{
    TkvtDataList rows;
    const Json::Value empty = Json::Parse(QByteArray("[]"));
    rows.LoadFromJSONArray(&empty);
    const TTreeSettings settings = Adapter->ParseSettingsFromData(&rows);
    EXPECT_TRUE(settings.IsEmpty());
    // The key comes from the adapter's name, since there is no row to take it from.
    EXPECT_EQ(settings.SettingKey, QStringLiteral("vtaTEST"));
    EXPECT_EQ(settings.SortFieldName, QString());
    EXPECT_EQ(settings.SortDirection, TSortDirection::asdNone);
    const std::vector<int> before = Positions();
    Adapter->ApplyTreeSettings(settings);
    EXPECT_EQ(Positions(), before);
    EXPECT_EQ(Changes, 0);
}

// The third row shows how the defaults are counted. PRICE has no position and gets 2, its index
// among the rows read, although the blank name before it was skipped and it is only the second
// column kept. A null width becomes 100 and a null visibility becomes 1.
TEST_F(VTAdapterSettings, Parse_NullCellsTakeTheDefaultsAndBlankNamesAreSkipped)
{
    TkvtDataList rows;
    const Json::Value data = Json::Parse(QByteArray(R"([
        {"SORT_FIELD": "PRICE", "SORT_DIRECTION": null, "FIELD_NAME": "NAME", "COL_POSITION": 2, "COL_WIDTH": null, "COL_VISIBLE": 0},
        {"SORT_FIELD": "PRICE", "SORT_DIRECTION": null, "FIELD_NAME": "", "COL_POSITION": 0, "COL_WIDTH": 5, "COL_VISIBLE": 1},
        {"SORT_FIELD": "PRICE", "SORT_DIRECTION": null, "FIELD_NAME": "PRICE", "COL_POSITION": null, "COL_WIDTH": 70, "COL_VISIBLE": null},
        {"SORT_FIELD": "PRICE", "SORT_DIRECTION": null, "FIELD_NAME": null, "COL_POSITION": 1, "COL_WIDTH": 5, "COL_VISIBLE": 1}
    ])"));
    rows.LoadFromJSONArray(&data);
    const TTreeSettings settings = Adapter->ParseSettingsFromData(&rows);
    EXPECT_EQ(settings.SortFieldName, QStringLiteral("PRICE"));
    EXPECT_EQ(settings.SortDirection, TSortDirection::asdAscending) << "a null direction counts as 0";
    EXPECT_EQ(settings.ColumnLines(), QStringLiteral("NAME|2|100|0\nPRICE|2|70|1")) << "position = the row's index";
}

// The direction is read on its own: it stays descending even though there is no field to sort by.
TEST_F(VTAdapterSettings, Parse_DirectionOneIsDescendingAndANullSortFieldIsNone)
{
    TkvtDataList rows;
    const Json::Value data = Json::Parse(QByteArray(
        R"([{"SORT_FIELD": null, "SORT_DIRECTION": 1, "FIELD_NAME": "ID", "COL_POSITION": 0, "COL_WIDTH": 30, "COL_VISIBLE": 1}])"));
    rows.LoadFromJSONArray(&data);
    const TTreeSettings settings = Adapter->ParseSettingsFromData(&rows);
    EXPECT_EQ(settings.SortFieldName, QString());
    EXPECT_EQ(settings.SortDirection, TSortDirection::asdDescending);
    EXPECT_EQ(settings.ColumnLines(), QStringLiteral("ID|0|30|1"));
}

// ---- Applying ----

TEST_F(VTAdapterSettings, Apply_SetsWidthsPositionsVisibilityAndSortWithoutTheEvent)
{
    // Names match without regard to case, so "price" finds PRICE. The unknown field is passed over
    // together with its position 1, which leaves that place to ID: PRICE 0, ID 1, NAME 2, or {2,
    // 0, 1} by column.
    Adapter->ApplyTreeSettings(Settings({{QStringLiteral("price"), 0, 70, true},
                                         {QStringLiteral("NAME"), 2, 150, false},
                                         {QStringLiteral("NO_SUCH_FIELD"), 1, 10, false}},
                                        QStringLiteral("PRICE"), TSortDirection::asdDescending));
    EXPECT_EQ(Header()[1].Width(), 70);
    EXPECT_EQ(Header()[0].Width(), 150);
    EXPECT_EQ(Positions(), (std::vector<int>{2, 0, 1}));
    EXPECT_FALSE(Header()[0].Visible());
    // Visibility must land in the header and in the adapter's own column, or the two would
    // disagree from here on.
    EXPECT_FALSE(Adapter->Columns()[0].Visible());
    EXPECT_TRUE(Header()[2].Visible()) << "a column without a setting keeps its state";
    EXPECT_EQ(Adapter->SortFieldName(), QStringLiteral("PRICE"));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Tree->Header().SortColumn(), 1);
    EXPECT_FALSE(Adapter->ApplyingSettings());
    EXPECT_EQ(Changes, 0) << "hiding, moving and sorting while applying raise nothing";

    // The header has no accessor here, so its widget is found one pixel above the viewport's top
    // left corner.
    QWidget *strip = Tree->childAt(Tree->viewport()->geometry().left() + 1, Tree->viewport()->geometry().top() - 1);
    ASSERT_NE(strip, nullptr);
    const int y = Tree->Header().Height() / 2;
    // PRICE is now 70 wide with ID, 100 wide, to its right and NAME hidden. Counted from PRICE's
    // left edge the press is at 20 and the moves go to 40, still inside PRICE, then to 140 and
    // 168, inside ID. The points are worked out before the first move, so a header that shifts
    // during the drag does not change them.
    const int from = Header()[1].Left() + 20;
    Press(strip, QPoint(from, y));
    for (int x : {from + 20, from + 120, Header()[2].Left() + Header()[2].Width() - 2})
        Move(strip, QPoint(x, y), Qt::LeftButton);
    Release(strip, QPoint(Header()[2].Left() + Header()[2].Width() - 2, y));
    EXPECT_NE(Header()[1].Position(), 0) << "the drag moved the column";
    EXPECT_EQ(Changes, 1) << "the user's drag raises the event once";
}

// Three columns allow the positions 0 to 2, so 3 and -1 lie just outside at either end. Only the
// position is dropped; the rest of the same setting still counts.
TEST_F(VTAdapterSettings, Apply_PositionOutsideTheHeaderIsIgnoredButWidthAndVisibilityApply)
{
    Adapter->ApplyTreeSettings(Settings({{QStringLiteral("ID"), 3, 44, false}, {QStringLiteral("NAME"), -1, 55, true}}));
    EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Header()[2].Width(), 44);
    EXPECT_FALSE(Header()[2].Visible());
    EXPECT_EQ(Header()[0].Width(), 55);
}

// A stored sort field reaches the sort (and under server paging the server's ORDER BY): only a
// field some column sorts by is taken.
TEST_F(VTAdapterSettings, Apply_SortFieldThatNoColumnSortsByIsIgnored)
{
    // A known sort is set first, so that "ignored" can be told from "cleared". Field and direction
    // are refused together: the stored descending must not end up on NAME.
    Adapter->SetSort(QStringLiteral("NAME"), TSortDirection::asdAscending);
    Adapter->ApplyTreeSettings(Settings({{QStringLiteral("ID"), 0, 50, true}},
                                        QStringLiteral("ID; DELETE FROM WO_ORDERS"), TSortDirection::asdDescending));
    EXPECT_EQ(Adapter->SortFieldName(), QStringLiteral("NAME"));
    EXPECT_EQ(Adapter->SortDirection(), TSortDirection::asdAscending);

    // Once a column names GROUP_ID as its sort field, a stored "group_id" is accepted, but the
    // column's spelling is the one kept.
    Adapter->Columns()[0].SetSortField(QStringLiteral("GROUP_ID"));
    Adapter->ApplyTreeSettings(Settings({{QStringLiteral("ID"), 0, 50, true}}, QStringLiteral("group_id"),
                                        TSortDirection::asdDescending));
    EXPECT_EQ(Adapter->SortFieldName(), QStringLiteral("GROUP_ID")) << "a column's sort field, in its spelling";
    EXPECT_EQ(Adapter->SortDirection(), TSortDirection::asdDescending);
}

TEST_F(VTAdapterSettings, Apply_UnderServerPagingAsksTheServerOnlyWithRows)
{
    Adapter->SetUseServerPagination(true);
    std::vector<TServerSortRequest> requests;
    Adapter->OnRequestServerSort = [&](QObject *, const TServerSortRequest &ARequest) { requests.push_back(ARequest); };
    // Applied twice, first over rows and then over an empty list, so that only the rows differ
    // between the two outcomes.
    const TTreeSettings sorted = Settings({{QStringLiteral("ID"), 0, 50, true}}, QStringLiteral("PRICE"),
                                          TSortDirection::asdDescending);
    Adapter->ApplyTreeSettings(sorted);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].SortExpression, QStringLiteral("PRICE DESC"));
    EXPECT_EQ(Adapter->CurrentPage(), 1);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3, 4, 5})) << "the server sorts, not the grid";

    TkvtDataList empty;
    Adapter->SetDataList(&empty);
    // The sort is cleared so that the second apply has something to set, and the requests are
    // emptied after that, so that only those of the second apply can count.
    Adapter->ClearSort();
    requests.clear();
    Adapter->ApplyTreeSettings(sorted);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(Tree->Header().SortColumn(), 1) << "only the sort glyph";
    // The local list dies before the fixture's adapter, so it is detached first.
    Adapter->SetDataList(nullptr);
}

// Positions set one by one in Columns order would move columns placed before; every permutation
// of 2 to 6 columns comes back as it was saved.
TEST(VTAdapterSettingsPermutations, EveryPermutationUpToSixColumnsRestores)
{
    int checked = 0;
    for (int count = 2; count <= 6; ++count) {
        // The window owns the grid and is declared before the adapter, so the adapter is destroyed
        // first, while its grid still exists.
        QWidget window;
        auto *tree = new TVirtualTreeGrid(&window);
        TkvtVTAdapter adapter;
        adapter.SetTree(tree);
        for (int i = 0; i < count; ++i)
            adapter.AddColumn(QStringLiteral("C%1").arg(i), QStringLiteral("F%1").arg(i));
        std::vector<int> permutation(static_cast<size_t>(count));
        // std::next_permutation stops after the last order in sequence, so it has to start from
        // the ascending one to visit them all.
        std::iota(permutation.begin(), permutation.end(), 0);
        do {
            TTreeSettings settings;
            for (int i = 0; i < count; ++i)
                settings.Columns.push_back({QStringLiteral("F%1").arg(i), permutation[size_t(i)], 100, true});
            // The same adapter is used for a whole count, so each order is applied over the one
            // before it and not over a fresh header.
            adapter.ApplyTreeSettings(settings);
            std::vector<int> restored;
            for (int i = 0; i < count; ++i)
                restored.push_back(tree->Header().Columns()[i].Position());
            ASSERT_EQ(restored, permutation);
            // Collecting again must give the same lines, which proves the round trip and not just
            // the header's positions.
            ASSERT_EQ(adapter.CollectTreeSettings().ColumnLines(), settings.ColumnLines());
            ++checked;
        } while (std::next_permutation(permutation.begin(), permutation.end()));
    }
    // 2! + 3! + 4! + 5! + 6! = 2 + 6 + 24 + 120 + 720 = 872; a loop that ended early would show up
    // here.
    EXPECT_EQ(checked, 872);
}

} // namespace
