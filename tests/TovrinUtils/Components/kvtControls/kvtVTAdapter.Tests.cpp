/*
 * Checks the adapter that shows the records of a data list in a virtual tree grid. Most tests fill
 * the list, bind it to the grid and then change the list, the sort, the filter or the adapter's
 * properties, and read back what the grid shows. Others cover columns made from field definitions,
 * cell texts and formats, lookup columns with their cache, footer scopes and mouse events. Several
 * take away the grid, the list, the lookup table or the adapter in different orders, because these
 * objects refer to one another and each may go first.
 */
#include "kvtVTAdapterTestSupport.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observable.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Widgets/Widgets.Text.h"

#include <QHelpEvent>
#include <QToolTip>

namespace {

using namespace VTAdapterTest;
using kvtDataListTest::TClientFormatScope;

// Adds nothing to the shared fixture; it gives the tests below a suite name of their own.
class VTAdapter : public TAdapterTest {};

// Uses a bare adapter and not the fixture's, so no set-up can have touched the values. The page
// numbers and page counts start at 1 even with nothing to show, so callers need no case for zero
// pages.
TEST_F(VTAdapter, NewAdapter_HasThePartsInitialValues)
{
    TkvtVTAdapter adapter;
    EXPECT_EQ(adapter.KeyFieldName(), QStringLiteral("ID"));
    EXPECT_EQ(adapter.MinSearchLength(), 1);
    EXPECT_EQ(adapter.SearchDelay(), 300);
    EXPECT_EQ(adapter.SearchHighlightColor(), Widgets::RGBColor(0xFFFF96));
    EXPECT_TRUE(adapter.SearchHighlight());
    EXPECT_FALSE(adapter.NewRecords().Enabled());
    EXPECT_EQ(adapter.DeletedRecords().FieldName(), QStringLiteral("DELETED"));
    EXPECT_FALSE(adapter.DeletedRecords().Enabled());
    EXPECT_EQ(adapter.RowHeight(), 18);
    EXPECT_EQ(adapter.ServerPageSize(), 50);
    EXPECT_EQ(adapter.HotTrackColor(), Widgets::RGBColor(0xE0F0FF));
    EXPECT_EQ(adapter.Header().Height(), 20);
    EXPECT_EQ(adapter.Header().SortGlyphColor(), Widgets::RGBColor(0x808080));
    EXPECT_EQ(adapter.CurrentPage(), 1);
    EXPECT_EQ(adapter.TotalPages(), 1);
    EXPECT_EQ(adapter.ServerCurrentPage(), 1);
    EXPECT_EQ(adapter.ServerTotalPages(), 1);
    EXPECT_EQ(adapter.View(), nullptr);
    EXPECT_EQ(adapter.CurrentRecord(), nullptr) << "an adapter without grid or list is inert";
}

TEST_F(VTAdapter, BoundTable_ShowsOneNodePerRowWithTextsReadLive)
{
    AddRow(1, QStringLiteral("alpha"), 1.5);
    // Kept so that the record can be edited directly further down.
    TkvtDataRecord *beta = AddRow(2, QStringLiteral("beta"), 2);
    AddRow(3, QStringLiteral("gamma"), 3);
    Bind();
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Tree->NodeDataSize(), TkvtVTAdapter::kNodeDataSize);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("beta"));

    // No rebuild: the same node shows the new value at its next paint.
    TTreeNode *node = NodeOfRow(1);
    // The edit stands between BeginUpdate and EndUpdate so that the nodes are not rebuilt. An
    // unchanged node with a new text shows that the text is fetched from the record and not stored
    // in the node.
    Adapter->BeginUpdate();
    beta->SetField(QStringLiteral("NAME"), QStringLiteral("BETA"));
    Adapter->EndUpdate();
    Render(*Window);
    EXPECT_EQ(NodeOfRow(1), node);
    EXPECT_EQ(Cell(1, 0), QStringLiteral("BETA"));

    // A change the grid hears of rebuilds it with the new row.
    AddRow(4, QStringLiteral("delta"));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3, 4}));
}

// Hooking a grid when the list is already there does not fill it. The header and the rows are
// brought up by two separate calls, and RebuildTreeColumns comes first so that the rows have a
// column to show.
TEST_F(VTAdapter, TreeHookedAfterTheList_ShowsTheRowsFromTheNextRebuild)
{
    AddRows(3);
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    Adapter->SetDataList(&List);
    Adapter->SetTree(Tree);
    EXPECT_EQ(Rows(), 0);
    Adapter->RebuildTreeColumns();
    Adapter->RefreshTree();
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(2, 0), QStringLiteral("row 3"));
}

// The sanitizer build reads what a destroyed grid's footer and column hooks would touch.
TEST_F(VTAdapter, ATreeDestroyedBeforeItsAdapterIsLetGoUntouched)
{
    AddRows(3);
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    // The footer and the flexible columns are switched on so that the adapter has more to let go
    // of than its rows when the grid dies.
    Adapter->Footer().SetEnabled(true);
    Adapter->FlexColumns().SetEnabled(true);
    Adapter->SetDataList(&List);
    Adapter->SetTree(Tree);
    Adapter->RefreshTree();
    ASSERT_EQ(Rows(), 3);
    delete Tree;
    // The fixture's own pointer is cleared too, since it would otherwise point to the deleted
    // grid.
    Tree = nullptr;
    EXPECT_EQ(Adapter->Tree(), nullptr);
    // A refresh without a grid must do nothing, and the adapter must then be destroyed without
    // reaching for the grid it once had.
    Adapter->RefreshTree();
    Adapter.reset();
}

// The row is found again by its key, not by its place. ID 2 moves from index 1 to index 3 when the
// prices run downwards, then to index 1 again among {3, 2, 1}, and stays current throughout.
TEST_F(VTAdapter, RefreshAfterSortOrFilter_KeepsTheCurrentRowByKey)
{
    AddRows(5);
    Bind();
    Adapter->SelectByID(2);
    ASSERT_EQ(CurrentID(), 2);

    Adapter->SetSort(QStringLiteral("PRICE"), TSortDirection::asdDescending);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{5, 4, 3, 2, 1}));
    EXPECT_EQ(CurrentID(), 2);
    EXPECT_TRUE(Tree->Selected(NodeOfRow(3)));
    EXPECT_EQ(Tree->FocusedNode(), NodeOfRow(3));

    Adapter->ApplyFilter(QStringLiteral("PRICE <= 3"));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{3, 2, 1}));
    EXPECT_EQ(CurrentID(), 2);

    // The helper's 0 means that there is no current record. The selection does not jump to a
    // neighbour when its row disappears.
    Adapter->ApplyFilter(QStringLiteral("PRICE > 2"));
    EXPECT_EQ(CurrentID(), 0) << "a row filtered away is current no more";
}

// A key of 0 counts as no key, so rows carrying it cannot be looked up.
TEST_F(VTAdapter, KeyZero_IsNeverSelected)
{
    AddRow(0, QStringLiteral("no key"));
    AddRow(7, QStringLiteral("seven"));
    Bind();
    Adapter->SelectByID(0);
    EXPECT_EQ(Tree->SelectedCount(), 0);

    // Such a row can still be selected directly in the grid, but that lasts only until the next
    // rebuild, which has no key to restore it by.
    Tree->SetSelected(NodeOfRow(0), true);
    Tree->SetFocusedNode(NodeOfRow(0));
    ASSERT_NE(Adapter->CurrentRecord(), nullptr);
    Adapter->RefreshTree();
    EXPECT_EQ(Adapter->CurrentRecord(), nullptr);
    EXPECT_EQ(Tree->SelectedCount(), 0);
}

// With ids counted from 1, the row at index 10 has ID 11 and the one at index 40 has ID 41. The
// focus is put on ID 41, yet after the change ID 11 is current: both rows come back selected, but
// the current one becomes the first of them and not the row that had the focus.
TEST_F(VTAdapter, ListChange_KeepsTheSelectedRowsTheCurrentRowAndTheScrollPosition)
{
    AddRows(60);
    Adapter->SetMultiSelect(true);
    Bind();
    Tree->SetSelected(NodeOfRow(10), true);
    Tree->SetSelected(NodeOfRow(40), true);
    Tree->SetFocusedNode(NodeOfRow(40));
    Tree->SetOffsetY(300);
    // Read back from the grid and not assumed to be 300, so the comparison holds even if the grid
    // settles on another offset.
    const int offset = Tree->OffsetY();

    List.FindByField(QStringLiteral("ID"), 11)->SetField(QStringLiteral("NAME"), QStringLiteral("changed"));
    EXPECT_EQ(Adapter->GetSelectedIDs(), (QList<qint64>{11, 41}));
    EXPECT_EQ(CurrentID(), 11) << "the first selected row";
    EXPECT_EQ(Tree->OffsetY(), offset);
    EXPECT_EQ(Cell(10, 0), QStringLiteral("changed"));

    // A deleted record drops out of the selection and leaves the other selected row alone.
    List.Delete(List.FindByField(QStringLiteral("ID"), 41)->RecNo());
    EXPECT_EQ(Adapter->GetSelectedIDs(), (QList<qint64>{11}));
}

// The sizes tie in with the widths: 10 gives 70 and 5 gives 35, which is 7 per character, while 40
// would give 280 and gets 250. A string without a size gets 120, and the numeric, Boolean and date
// types have fixed widths.
TEST_F(VTAdapter, CreateColumnsFromFieldDefs_SizesAlignsAndFormatsByType)
{
    struct TCase {
        const char *Field;
        TThSafeFieldType Type;
        int Size;
        int Width;
        TkvtTextAlignment Alignment;
        const char *Format;
    };
    // The order matters, because a column's index is its index in this table; below, 4 stands for
    // NAME and 5 for CODE.
    const TCase cases[] = {
        {"QTY", TThSafeFieldType::tftInteger, 0, 80, TkvtTextAlignment::dtaRight, ""},
        {"PRICE", TThSafeFieldType::tftFloat, 0, 100, TkvtTextAlignment::dtaRight, ""},
        {"PAID", TThSafeFieldType::tftBoolean, 0, 60, TkvtTextAlignment::dtaCenter, ""},
        {"CREATED", TThSafeFieldType::tftDateTime, 0, 130, TkvtTextAlignment::dtaCenter, "dd.mm.yyyy hh:nn"},
        {"NAME", TThSafeFieldType::tftString, 40, 250, TkvtTextAlignment::dtaLeft, ""},
        {"CODE", TThSafeFieldType::tftString, 10, 70, TkvtTextAlignment::dtaLeft, ""},
        {"NOTE", TThSafeFieldType::tftString, 0, 120, TkvtTextAlignment::dtaLeft, ""},
        {"ANY", TThSafeFieldType::tftNull, 5, 35, TkvtTextAlignment::dtaLeft, ""},
    };
    for (const TCase &c : cases)
        List.FieldDefs().Add(QString::fromLatin1(c.Field), c.Type, c.Size);
    // Only NAME gets a display name, so one column shows it as caption and CODE shows the
    // fallback, the field name.
    List.FieldDefs().Items(4).SetDisplayName(QStringLiteral("Наименование"));
    Adapter->SetTree(Tree);
    Adapter->SetDataList(&List);
    Adapter->CreateColumnsFromFieldDefs();

    // Both counts are checked with ASSERT, because the loop indexes the columns and the header by
    // them.
    ASSERT_EQ(Adapter->ColumnCount(), int(std::size(cases)));
    ASSERT_EQ(Tree->Header().Columns().Count(), int(std::size(cases)));
    for (int i = 0; i < Adapter->ColumnCount(); ++i) {
        const TCase &c = cases[i];
        SCOPED_TRACE(c.Field);
        const TDataListVTreeColumn &column = Adapter->Columns()[i];
        EXPECT_EQ(column.FieldName(), QString::fromLatin1(c.Field));
        EXPECT_EQ(column.Width(), c.Width);
        EXPECT_EQ(column.Alignment(), c.Alignment);
        EXPECT_EQ(column.Format(), QString::fromLatin1(c.Format));
        // The sort field stays empty; it is a column's optional override and is not filled in from
        // the field name.
        EXPECT_TRUE(column.SortField().isEmpty());
        EXPECT_EQ(Tree->Header().Columns()[i].Width(), c.Width);
    }
    EXPECT_EQ(Adapter->Columns()[4].Caption(), QStringLiteral("Наименование"));
    EXPECT_EQ(Adapter->Columns()[5].Caption(), QStringLiteral("CODE"));
    EXPECT_EQ(Tree->Header().Columns()[0].Alignment(), TreeGrid::TAlignment::Right);
    EXPECT_EQ(Tree->Header().Columns()[2].Alignment(), TreeGrid::TAlignment::Center);
}

// Only the first bar divides group from column: "Сумма|Без НДС|x" keeps "Без НДС|x", with its
// second bar. A caption without a bar is shown whole.
TEST_F(VTAdapter, GroupCaption_ShowsTheColumnPartInTheHeader)
{
    Adapter->SetTree(Tree);
    Adapter->AddColumn(QStringLiteral("Сумма|С НДС"), QStringLiteral("PRICE"));
    Adapter->AddColumn(QStringLiteral("Сумма|Без НДС|x"), QStringLiteral("NET"));
    Adapter->AddColumn(QStringLiteral("Наименование"), QStringLiteral("NAME"));
    EXPECT_EQ(Tree->Header().Columns()[0].Text(), QStringLiteral("С НДС"));
    EXPECT_EQ(Tree->Header().Columns()[1].Text(), QStringLiteral("Без НДС|x"));
    EXPECT_EQ(Tree->Header().Columns()[2].Text(), QStringLiteral("Наименование"));
    EXPECT_EQ(Tree->Header().Columns()[2].CaptionAlignment(), TreeGrid::TAlignment::Center);
}

// The root node takes up a grid row ahead of the records and is counted, so the first record is
// numbered 2 and the second 3. The root node's caption goes into the first column, here the one
// for the row numbers, and its other cells stay empty.
TEST_F(VTAdapter, RowNumberColumn_CountsTheRootNodeRows)
{
    AddRows(2);
    Adapter->RootNodes().Add().SetCaption(QStringLiteral("Все"));
    Adapter->SetTree(Tree);
    Adapter->AddRowNumberColumn(QStringLiteral("№"));
    EXPECT_EQ(Tree->Header().Columns().Count(), 0) << "a row-number column alone leaves the header as it is";
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    Adapter->SetDataList(&List);

    // One root node and two records.
    ASSERT_EQ(Tree->RootNodeCount(), 3u);
    TTreeNode *rootRow = Tree->GetChild(nullptr, 0);
    EXPECT_EQ(Adapter->RootNodes().Items(0).Node(), rootRow);
    EXPECT_TRUE(Adapter->IsRootNodeNode(rootRow));
    // Code that walks the nodes has to expect a null here, since a root node stands for no record.
    EXPECT_EQ(Adapter->GetRecordFromNode(rootRow), nullptr);
    EXPECT_EQ(CellOf(rootRow, 0), QStringLiteral("Все"));
    EXPECT_EQ(CellOf(rootRow, 1), QString());
    EXPECT_EQ(Cell(0, 0), QStringLiteral("2"));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("3"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("row 2"));
    // The search ignores case, in Cyrillic text too.
    EXPECT_EQ(Adapter->RootNodes().FindByCaption(QStringLiteral("все")), &Adapter->RootNodes().Items(0));

    // The node is fetched again from the grid and not through rootRow, which the rebuild may have
    // replaced.
    Adapter->RootNodes().Items(0).SetCaption(QStringLiteral("Все записи"));
    EXPECT_EQ(CellOf(Tree->GetChild(nullptr, 0), 0), QStringLiteral("Все записи")) << "a root node change rebuilds";
}

// 9 is refused and not raised to 10: the height stays at 18, in the adapter and in the grid. 10 is
// the smallest value taken.
TEST_F(VTAdapter, RowHeight_BelowTenIsIgnored)
{
    Adapter->SetTree(Tree);
    Adapter->SetRowHeight(9);
    EXPECT_EQ(Adapter->RowHeight(), 18);
    EXPECT_EQ(Tree->DefaultNodeHeight(), 18);
    Adapter->SetRowHeight(10);
    EXPECT_EQ(Adapter->RowHeight(), 10);
    EXPECT_EQ(Tree->DefaultNodeHeight(), 10);
}

TEST_F(VTAdapter, CellFormats_FollowTheRunTimeLibraryAndTheProcessSeparators)
{
    TkvtDataRecord *record = List.Add({QStringLiteral("ID"), QStringLiteral("SUM"), QStringLiteral("ISO"),
                                       QStringLiteral("TEXT"), QStringLiteral("FLAG")},
                                      {1, 1234.5, QStringLiteral("2024-03-05T09:07:00"), QStringLiteral("05/03/2024"), true});
    // Loaded as a real date-time value, to stand beside the two fields that hold dates as text.
    record->LoadField(QStringLiteral("WHEN"),
                      TFieldValue(Rtl::EncodeDate(2024, 3, 5) + Rtl::EncodeTime(14, 30, 0, 0).Value()));
    // This record has nothing but its ID, so its cells in the five columns are null.
    List.Add({QStringLiteral("ID")}, {2});
    Adapter->SetTree(Tree);
    Adapter->AddColumn(QStringLiteral("Sum"), QStringLiteral("SUM")).SetFormat(QStringLiteral("#,##0.00"));
    // One date format over three kinds of value: a date-time, a text in ISO form and a text in
    // another form. The last must come out unchanged and not be guessed at.
    for (const char *field : {"WHEN", "ISO", "TEXT"})
        Adapter->AddColumn(QString::fromLatin1(field), QString::fromLatin1(field))
            .SetFormat(QStringLiteral("dd.mm.yyyy hh:nn"));
    Adapter->AddColumn(QStringLiteral("Flag"), QStringLiteral("FLAG")).SetFormat(QStringLiteral("0"));
    Adapter->SetDataList(&List);

    // Nothing is bound again between the two rounds, so a right answer in both means that the
    // separator is looked up when the text is made. 1234.5 becomes 1 234,50 and then 1 234.50.
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        const TClientFormatScope format(separator);
        SCOPED_TRACE(QString(separator).toStdString());
        EXPECT_EQ(Cell(0, 0), QStringLiteral("1 234") + separator + QStringLiteral("50"));
        EXPECT_EQ(Cell(0, 1), QStringLiteral("05.03.2024 14:30"));
        EXPECT_EQ(Cell(0, 2), QStringLiteral("05.03.2024 09:07")) << "an ISO text reads as a date-time";
        EXPECT_EQ(Cell(0, 3), QStringLiteral("05/03/2024")) << "another text stays as it is";
        EXPECT_EQ(Cell(0, 4), TFieldValue(true).AsString()) << "a Boolean is no number";
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(Cell(1, column), QString()) << "null gives no text";
    }
}

// Each column shows one rule: a text field replaces the column's own value, so PRICE shows
// "alpha"; hidden text and a check box leave the cell empty. Index 4 lies past the last column and
// must give an empty text, not an error.
TEST_F(VTAdapter, CellText_EventTextFieldAndHiddenTextDecideWhatACellShows)
{
    AddRow(1, QStringLiteral("alpha"), 5);
    Adapter->SetTree(Tree);
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    Adapter->AddColumn(QStringLiteral("Price"), QStringLiteral("PRICE")).SetTextField(QStringLiteral("NAME"));
    Adapter->AddColumn(QStringLiteral("Hidden"), QStringLiteral("NAME")).SetHideText();
    Adapter->AddColumn(QStringLiteral("Check"), QStringLiteral("DELETED")).SetCheckBox();
    Adapter->SetDataList(&List);
    EXPECT_EQ(Cell(0, 1), QStringLiteral("alpha"));
    EXPECT_EQ(Cell(0, 2), QString());
    EXPECT_EQ(Cell(0, 3), QString());
    EXPECT_EQ(Cell(0, 4), QString()) << "a grid column without a data column";

    // The handler changes AText for every column but claims only column 0. For column 1 the
    // adapter must therefore throw away the "ALPHA" it gets back and keep its own text.
    Adapter->OnGetCellText = [](TkvtVTAdapter *, TkvtDataRecord *ARecord, TTreeNode *, int AColumn, QString &AText,
                                bool &AHandled) {
        AHandled = AColumn == 0;
        AText = ARecord->GetStr(QStringLiteral("NAME")).toUpper();
    };
    EXPECT_EQ(Cell(0, 0), QStringLiteral("ALPHA"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("alpha")) << "an unhandled call keeps the adapter's text";
}

// A list whose GROUP_ID column is shown through a second table. That table has the keys 10 and 20,
// while the three rows hold 10, 30 and 20, so the middle row has no match and falls back to the
// default text.
class VTAdapterLookup : public TAdapterTest {
protected:
    void SetUp() override
    {
        TAdapterTest::SetUp();
        Groups = std::make_unique<TkvtDataList>();
        Groups->Add({QStringLiteral("ID"), QStringLiteral("TITLE")}, {10, QStringLiteral("Бумага")});
        Groups->Add({QStringLiteral("ID"), QStringLiteral("TITLE")}, {20, QStringLiteral("Краска")});
        AddRow(1, QStringLiteral("a"), 1, 10);
        AddRow(2, QStringLiteral("b"), 2, 30);
        AddRow(3, QStringLiteral("c"), 3, 20);
        Adapter->SetTree(Tree);
        Adapter->AddColumn(QStringLiteral("Group"), QStringLiteral("GROUP_ID"))
            .SetLookup(Groups.get(), QStringLiteral("ID"), QStringLiteral("TITLE"))
            .SetLookupDefault(QStringLiteral("(нет)"));
        Adapter->SetDataList(&List);
    }
    // The base class tears down first, so the lookup table is still alive while that happens.
    void TearDown() override
    {
        TAdapterTest::TearDown();
        Groups.reset();
    }
    // Held by pointer so that a test can free the table in the middle; the reset in TearDown then
    // finds nothing to do.
    std::unique_ptr<TkvtDataList> Groups;
};

// Goes through the life of the cache: it is there once cells have been read, cleared by a change
// of the table and built again when a text is next needed.
TEST_F(VTAdapterLookup, MissingKey_ShowsTheDefaultUntilTheLookupTableHasIt)
{
    TDataListVTreeColumn &column = Adapter->Columns()[0];
    EXPECT_TRUE(column.IsLookup());
    EXPECT_EQ(Cell(0, 0), QStringLiteral("Бумага"));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("(нет)"));
    EXPECT_EQ(Cell(2, 0), QStringLiteral("Краска"));
    EXPECT_TRUE(column.LookupCacheBuilt());
    // A null key is treated like an unknown one and gives the default.
    EXPECT_EQ(column.GetLookupValue(TFieldValue()), QStringLiteral("(нет)"));

    Groups->Add({QStringLiteral("ID"), QStringLiteral("TITLE")}, {30, QStringLiteral("Плёнка")});
    EXPECT_FALSE(column.LookupCacheBuilt()) << "a change of the lookup table clears the cache";
    Render(*Window);
    EXPECT_EQ(Cell(1, 0), QStringLiteral("Плёнка"));

    // Changing a title in an existing row has to clear the cache just as adding a row does, or the
    // old title would stay.
    Groups->FindByField(QStringLiteral("ID"), 10)->SetField(QStringLiteral("TITLE"), QStringLiteral("Картон"));
    EXPECT_EQ(Cell(0, 0), QStringLiteral("Картон"));
}

// When the table goes, the column turns back into a plain one and shows the stored key 10. Neither
// the cache nor the pointer may outlive the table.
TEST_F(VTAdapterLookup, FreedLookupTable_LeavesTheColumnWithoutIt)
{
    TDataListVTreeColumn &column = Adapter->Columns()[0];
    ASSERT_EQ(Cell(0, 0), QStringLiteral("Бумага"));
    Groups.reset();
    EXPECT_EQ(column.LookupList(), nullptr);
    EXPECT_FALSE(column.IsLookup());
    EXPECT_FALSE(column.LookupCacheBuilt());
    Render(*Window);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("10")) << "the key itself";
    // ClearLookup has to work with the table already gone, and it clears the key field as well.
    column.ClearLookup();
    EXPECT_TRUE(column.LookupKeyField().isEmpty());
}

TEST_F(VTAdapterLookup, DestroyedAdapter_LeavesNoSubscriptionOnTheLookupTable)
{
    // The column's subscription is the first of the lookup table's observable.
    TkvtObservable *observable = GetDataListObservable(Groups.get());
    ASSERT_TRUE(observable->IsSubscribed(1));
    Adapter.reset();
    EXPECT_FALSE(observable->IsSubscribed(1));
    // The table notifies its subscribers on this change; one left behind by the adapter would be
    // called after its owner is gone.
    Groups->Add({QStringLiteral("ID"), QStringLiteral("TITLE")}, {40, QStringLiteral("x")});
}

// A cache that cannot be built must not be tried again for each cell, or one broken field would
// cost a failed build per row. The limit is one attempt per paint, and the next paint may try
// again.
TEST_F(VTAdapterLookup, FailingCacheBuild_IsTriedOncePerPaint)
{
    int builds = 0;
    // The exception ends the attempt at the first record, so the counter goes up by one per
    // attempt and not by one per record.
    Groups->AddComputedField(QStringLiteral("BROKEN"), [&builds](const TkvtDataRecord *) -> Rtl::TVariant {
        ++builds;
        throw Rtl::Exception(QStringLiteral("no title"));
    });
    // Adds 17 rows with the same key, which gives one paint many cells that ask for the lookup.
    for (int i = 4; i <= 20; ++i)
        AddRow(i, QStringLiteral("x"), 0, 10);
    TDataListVTreeColumn &column = Adapter->Columns()[0];
    // Points the column at the broken title. The default text from the set-up stays in force, as
    // the cell below shows.
    column.SetLookup(Groups.get(), QStringLiteral("ID"), QStringLiteral("BROKEN"));

    Render(*Window);
    EXPECT_EQ(builds, 1) << "one attempt for all the cells of one paint";
    EXPECT_EQ(Cell(0, 0), QStringLiteral("(нет)"));
    // Reading a cell outside a paint does not start another attempt either.
    EXPECT_EQ(builds, 1);
    Render(*Window);
    EXPECT_EQ(builds, 2);
    EXPECT_FALSE(column.LookupCacheBuilt());

    // Invalidating also forgets the failure, so a single read is enough for a new attempt, without
    // a paint.
    column.InvalidateLookupCache();
    Cell(0, 0);
    EXPECT_EQ(builds, 3) << "a cleared cache is built again at once";
}

// The missing name is reported in two places with different texts: when loading ends, and when a
// key is first needed. Plain try blocks are used because the message is compared, not just the
// type.
TEST_F(VTAdapter, EmptyKeyFieldName_RaisesTheTwoMessages)
{
    AddRows(2);
    Adapter->SetKeyFieldName(QString());
    try {
        Adapter->Loaded();
        ADD_FAILURE() << "loading without a key field raises";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TkvtVTAdapter (vtaTEST): не задано KeyFieldName."));
    }
    // Binding works without a key field; the error waits until something asks for a key.
    Bind();
    try {
        Adapter->SelectByID(1);
        ADD_FAILURE() << "the first key read raises";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TkvtVTAdapter (vtaTEST): свойство KeyFieldName не задано. Укажите "
                                              "имя ключевого поля в инспекторе объектов."));
    }
    // Asking for the selected ids while nothing is selected gives an empty list and does not raise
    // again.
    EXPECT_TRUE(Adapter->GetSelectedIDs().isEmpty());
}

// While its owner is loading, the adapter only keeps what it is given, so the properties can
// arrive in any order. The end of loading then does the binding in one go.
TEST_F(VTAdapter, Loaded_BindsWhatWasSetWhileLoading)
{
    AddRows(3);
    Widgets::TComponent form;
    // Has to come before the adapter is created, so that its owner is already loading when the
    // properties are set.
    form.BeginLoading();
    auto *adapter = new TkvtVTAdapter(Window.get(), &form);
    adapter->setObjectName(QStringLiteral("vtaLOADED"));
    adapter->SetTree(Tree);
    adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    adapter->SetDataList(&List);
    adapter->SetBaseFilter(QStringLiteral("PRICE > 1"));
    EXPECT_EQ(adapter->View(), nullptr);
    EXPECT_FALSE(static_cast<bool>(Tree->OnGetText)) << "no grid events while loading";

    form.Loaded();
    ASSERT_NE(adapter->View(), nullptr);
    // The base filter set during loading is already in force: of the prices 1, 2 and 3 only two
    // pass, and ID 2 comes first.
    EXPECT_EQ(Tree->RootNodeCount(), 2u);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("row 2"));
    // Deleted by hand while the form that owns it and the grid it is hooked to both still exist.
    delete adapter;
}

// Worked through with numbers: the filter leaves the IDs 3 to 7, pages of two make {3, 4}, {5, 6}
// and {7}, so page 2 shows 5 and 6. ID 6 is then selected and ID 5 checked, on different rows so
// that the two scopes cannot be mistaken for each other.
TEST_F(VTAdapter, FooterScopes_AnswerTheContract)
{
    AddRows(7);
    Bind();
    Adapter->ApplyFilter(QStringLiteral("PRICE >= 3"));
    Adapter->EnablePagination(2);
    Adapter->SetPage(2);
    ASSERT_EQ(ShownIDs(), (QList<qint64>{5, 6}));
    Tree->SetSelected(NodeOfRow(1), true);
    Tree->SetCheckState(NodeOfRow(0), TreeGrid::TCheckState::CheckedNormal);

    // Reduces a scope's records to their ids, in the order in which the adapter gives them.
    const auto ids = [&](TkvtFooterScope AScope) {
        QList<qint64> result;
        for (const TkvtDataRecord *record : Adapter->GetRecordsForScope(AScope))
            result.append(record->GetInt64(QStringLiteral("ID")));
        return result;
    };
    EXPECT_EQ(ids(TkvtFooterScope::fsAll), (QList<qint64>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ids(TkvtFooterScope::fsFiltered), (QList<qint64>{1, 2, 3, 4, 5, 6, 7})) << "the whole list, unfiltered";
    EXPECT_EQ(ids(TkvtFooterScope::fsPage), (QList<qint64>{5, 6}));
    EXPECT_EQ(ids(TkvtFooterScope::fsSelected), (QList<qint64>{6}));
    EXPECT_EQ(ids(TkvtFooterScope::fsChecked), (QList<qint64>{5}));
    // Inherit names no set of records itself, so asking the adapter for it gives none.
    EXPECT_TRUE(ids(TkvtFooterScope::fsInherit).isEmpty());

    Adapter->ApplyFilter(QString());
    EXPECT_EQ(ids(TkvtFooterScope::fsFiltered).size(), 7);
    EXPECT_EQ(Adapter->GetOwnerComponent(), Adapter.get());
}

// The total is worked out when the footer is painted, which is why each read of the cached value
// follows a Render. Of six rows the filter leaves 5 and 6, so the count is 6 in the default scope
// and 2 in the page scope. Without paging, the page is simply the rows shown.
TEST_F(VTAdapter, FooterOnTheGrid_CountsTheWholeListByDefaultAndThePageOnRequest)
{
    AddRows(6);
    TkvtColumnFooter &footer = Adapter->Footer().Columns().Add();
    footer.SetColumnIndex(1);
    footer.SetFieldName(QStringLiteral("PRICE"));
    footer.SetAggregateType(TAggregateFunction::afCount);
    Adapter->Footer().SetEnabled(true);
    Bind();
    EXPECT_GT(Tree->FooterRect().height(), 0);
    Render(*Window);
    EXPECT_EQ(footer.CachedValue().AsInteger(), 6);
    Adapter->ApplyFilter(QStringLiteral("PRICE > 4"));
    Render(*Window);
    EXPECT_EQ(footer.CachedValue().AsInteger(), 6) << "the default scope totals the whole list";
    footer.SetScope(TkvtFooterScope::fsPage);
    Render(*Window);
    EXPECT_EQ(footer.CachedValue().AsInteger(), 2);
}

TEST_F(VTAdapter, MouseOnRows_RaisesFocusClickAndNodeClickWithRecordsAndDataColumns)
{
    AddRows(3);
    int previousMouseUps = 0;
    // Installed before Bind, so the adapter finds a handler in place and has to chain to it
    // instead of replacing it.
    Tree->OnMouseUp = [&](Qt::MouseButton, Qt::KeyboardModifiers, const QPoint &) { ++previousMouseUps; };
    Bind();
    std::vector<std::pair<qint64, qint64>> changing;
    std::vector<qint64> changed, clicked;
    std::vector<int> clickedColumns;
    int nodeClicks = 0;
    // Turns a missing record into 0, so that "no old row" can be compared as a number.
    const auto id = [](const TkvtDataRecord *ARecord) { return ARecord ? ARecord->GetInt64(QStringLiteral("ID")) : 0; };
    Adapter->OnFocusChanging = [&](TkvtVTAdapter *, TkvtDataRecord *AOld, TkvtDataRecord *ANew, TTreeNode *,
                                   TTreeNode *, bool &, bool &) { changing.emplace_back(id(AOld), id(ANew)); };
    Adapter->OnFocusChanged = [&](TkvtVTAdapter *, TkvtDataRecord *ARecord, TTreeNode *, int, bool &) {
        changed.push_back(id(ARecord));
    };
    Adapter->OnClick = [&](TkvtVTAdapter *, TkvtDataRecord *ARecord, TTreeNode *, int AColumn, bool &) {
        clicked.push_back(id(ARecord));
        clickedColumns.push_back(AColumn);
    };
    Adapter->OnNodeClick = [&](TkvtVTAdapter *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++nodeClicks; };

    ClickRow(1);
    ClickRow(2);
    // The first click comes from no row at all, hence {0, 2}; the second leaves ID 2 for ID 3.
    EXPECT_EQ(changing, (std::vector<std::pair<qint64, qint64>>{{0, 2}, {2, 3}}));
    EXPECT_EQ(changed, (std::vector<qint64>{2, 3}));
    EXPECT_EQ(clicked, (std::vector<qint64>{2, 3}));
    EXPECT_EQ(clickedColumns, (std::vector<int>{0, 0}));
    EXPECT_EQ(nodeClicks, 2);
    EXPECT_EQ(previousMouseUps, 2) << "the grid's own mouse-up handler still runs first";

    // Cleared so that only events from the rebuild could show up. Sorting moves the focused row,
    // but the focused record is still the same one.
    changed.clear();
    Adapter->SetSort(QStringLiteral("PRICE"), TSortDirection::asdDescending);
    EXPECT_TRUE(changed.empty()) << "a rebuild restores the focus without telling";
    EXPECT_EQ(CurrentID(), 3);

    Adapter->SetTree(nullptr);
    EXPECT_FALSE(static_cast<bool>(Tree->OnGetText));
    // Called directly, without a click: if the count goes up, the handler now in place is the one
    // from before Bind.
    Tree->OnMouseUp(Qt::LeftButton, {}, QPoint());
    EXPECT_EQ(previousMouseUps, 3) << "unhooking puts the grid's handler back";
}

// The lookup from grid to adapter must follow three changes: moving to another grid, the adapter
// dying and the grid dying. A stale entry would hand out an adapter for the wrong grid, or one
// that no longer exists.
TEST_F(VTAdapter, Registry_FollowsHookingAndEitherSideGoingAway)
{
    Bind();
    EXPECT_EQ(TkvtVTAdapter::GetAdapterForTree(Tree), Adapter.get());
    TVirtualTreeGrid other;
    Adapter->SetTree(&other);
    EXPECT_EQ(TkvtVTAdapter::GetAdapterForTree(Tree), nullptr);
    EXPECT_EQ(TkvtVTAdapter::GetAdapterForTree(&other), Adapter.get());
    Adapter.reset();
    EXPECT_EQ(TkvtVTAdapter::GetAdapterForTree(&other), nullptr);

    auto adapter = std::make_unique<TkvtVTAdapter>();
    auto tree = std::make_unique<TVirtualTreeGrid>();
    adapter->SetTree(tree.get());
    // Only the address is kept, as a key for the lookup; the grid behind it is gone by then.
    const TVirtualTreeGrid *gone = tree.get();
    tree.reset();
    EXPECT_EQ(adapter->Tree(), nullptr);
    EXPECT_EQ(TkvtVTAdapter::GetAdapterForTree(gone), nullptr);
    adapter->RefreshTree();
    EXPECT_EQ(adapter->CurrentRecord(), nullptr);
}

// Frees the list while it is bound. The calls that follow each ask for something that came from
// the list: a record, a cell text, a paint, a new filter and the footer's records. They must come
// back empty without reading it.
TEST_F(VTAdapter, FreedListOrGrid_LeavesTheAdapterInert)
{
    // A list of its own and not the fixture's, so that it can be destroyed in the middle of the
    // test.
    auto list = std::make_unique<TkvtDataList>();
    list->Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {1, QStringLiteral("a")});
    Adapter->SetTree(Tree);
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    Adapter->SetDataList(list.get());
    ASSERT_EQ(Rows(), 1);
    list.reset();
    EXPECT_EQ(Adapter->DataList(), nullptr);
    EXPECT_EQ(Adapter->View(), nullptr);
    EXPECT_EQ(Adapter->GetRecordFromNode(NodeOfRow(0)), nullptr);
    EXPECT_EQ(Cell(0, 0), QString());
    Render(*Window);
    Adapter->ApplyFilter(QStringLiteral("NAME = 'a'"));
    EXPECT_TRUE(Adapter->GetRecordsForScope(TkvtFooterScope::fsAll).empty());
}

// A value that looks like markup must appear letter for letter, both in the cell and in the
// tool-tip, where Qt would otherwise take such a text for rich text.
TEST_F(VTAdapter, CellTexts_AreDrawnAndToolTippedAsPlainText)
{
    const QString markup = QStringLiteral("<b>W</b> & <i>a long text that the narrow cell cuts off</i>");
    AddRow(1, markup);
    AddRow(2, QStringLiteral("W"));
    Adapter->SetTree(Tree);
    // Narrow enough at 120 to cut off the long text, which is the condition for a tool-tip, while
    // a single W still fits.
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"), QString(), 120);
    Adapter->SetDataList(&List);

    // Both cells are cut from one picture, so font and scaling are the same for the two widths
    // compared.
    const QImage viewport = Render(*Tree->viewport(), Qt::white);
    const QRect markupInk = InkBounds(viewport.copy(Tree->GetDisplayRect(NodeOfRow(0), 0)), Qt::white);
    const QRect plainInk = InkBounds(viewport.copy(Tree->GetDisplayRect(NodeOfRow(1), 0)), Qt::white);
    EXPECT_GT(markupInk.width(), 4 * plainInk.width()) << "the tags are drawn as characters";

    const QRect cell = Tree->GetDisplayRect(NodeOfRow(0), 0);
    // The event is sent straight to the viewport, so the test need not wait for the mouse to rest.
    // The position is passed twice, once within the viewport and once on the screen.
    QHelpEvent help(QEvent::ToolTip, cell.center(), Tree->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(Tree->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), Widgets::PlainToolTip(markup));

    const QRect shortCell = Tree->GetDisplayRect(NodeOfRow(1), 0);
    QHelpEvent noTip(QEvent::ToolTip, shortCell.center(), Tree->viewport()->mapToGlobal(shortCell.center()));
    QApplication::sendEvent(Tree->viewport(), &noTip);
    // The event itself is checked, because the text of the first tool-tip may still be set at this
    // point.
    EXPECT_FALSE(noTip.isAccepted()) << "a text that fits gets no tool-tip";
}

} // namespace
