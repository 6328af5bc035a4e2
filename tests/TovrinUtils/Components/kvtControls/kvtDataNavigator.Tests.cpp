/*
 * Tests a navigator that keeps one current row over a data list, shows that row in bound controls
 * and writes their edits back to the record. Most tests fill the list, call Bind, act on the
 * navigator or the list, and then compare the current ID, the edit's text and the event log. The
 * log matters for order as well as content, since deleting and moving promise a fixed sequence of
 * callbacks. Later tests cover posting on focus changes, external updates, smart panels, and lists
 * or panels that are destroyed while still attached.
 */
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtControlsTestSupport.h"

#include <QWidget>

#include <memory>

namespace {

using namespace ControlsTest;

// A navigator over ID, NAME and GROUP_ID rows with an edit bound to NAME; the delete question is
// answered by the test and every question, scroll and delete is recorded in order.
class DataNavigator : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        // The dialog is shared by all navigators and the handler captures the fixture, so the
        // previous one is kept here and put back in TearDown.
        FOldDialog = TkvtDataNavigator::SetConfirmDialog([this](QWidget *, const QString &AText) {
            Events << QStringLiteral("ask ") + AText;
            return Answer;
        });
        Window = std::make_unique<QWidget>();
        Window->resize(400, 300);
        Name = MakeEdit();
        Nav = std::make_unique<TkvtDataNavigator>();
        Nav->OnAfterScroll = [this](QObject *, TkvtDataRecord *ARecord) {
            // A scroll to no record is logged as "scroll 0"; the IDs made by AddRows start at 1,
            // so the two cannot be confused.
            Events << QStringLiteral("scroll %1").arg(ARecord ? ARecord->GetField(QStringLiteral("ID")).AsInt64() : 0);
        };
        Nav->OnBeforeDelete = [this](QObject *, TkvtDataRecord *, bool &AAllow) {
            Events << QStringLiteral("before delete");
            AAllow = AllowDelete;
        };
        Nav->OnAfterDelete = [this](QObject *, qint32 ARecNo) { Events << QStringLiteral("deleted %1").arg(ARecNo); };
    }
    void TearDown() override
    {
        // The navigator goes first, while the controls and the list it is attached to still exist.
        Nav.reset();
        Window.reset();
        TkvtDataNavigator::SetConfirmDialog(FOldDialog);
        TControlsTest::TearDown();
    }
    TkvtEdit *MakeEdit()
    {
        auto *edit = new TkvtEdit(Window.get(), &Form);
        edit->show();
        return edit;
    }
    void AddRows(int ACount, int AGroup = 1)
    {
        for (int i = 0; i < ACount; ++i) {
            // IDs continue from the row count: AddRows(2, 1) and then AddRows(2, 2) give IDs 1 to
            // 4. After deleting a row in the middle of the list the next ID could repeat one still
            // in use.
            const qint64 id = List.Count() + 1;
            List.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID")},
                     {id, QStringLiteral("row %1").arg(id), qint64(AGroup)});
        }
    }
    // The bound edit, then the table.
    void Bind()
    {
        Nav->AddBinding(Name, QStringLiteral("NAME"));
        Nav->SetDataList(&List);
        // Drops whatever attaching the table logged, so tests start from an empty log with the
        // first row current.
        Events.clear();
    }
    // Returns 0 when there is no current row, which no row from AddRows has as its ID.
    qint64 CurrentID() const
    {
        const TkvtDataRecord *record = Nav->CurrentRecord();
        return record ? record->GetField(QStringLiteral("ID")).AsInt64() : 0;
    }

    TkvtConfirmDialog FOldDialog;
    Widgets::TComponent Form;
    std::unique_ptr<QWidget> Window;
    TkvtEdit *Name = nullptr;
    TkvtDataList List;
    std::unique_ptr<TkvtDataNavigator> Nav;
    QStringList Events;
    // Read when the question is asked, not when the handler is installed, so a test may change it
    // after SetUp. AllowDelete works the same way.
    bool Answer = true;
    bool AllowDelete = true;
};

// Without rows the index is -1 and the navigator is at both ends at once. Attaching an empty table
// must also clear text left in a bound control.
TEST_F(DataNavigator, EmptyTable_HasNoRowAndShowsEmptyControls)
{
    Name->SetText(QStringLiteral("left over"));
    Bind();
    EXPECT_EQ(Nav->CurrentIndex(), -1);
    EXPECT_EQ(Nav->CurrentRecord(), nullptr);
    EXPECT_TRUE(Nav->IsBOF());
    EXPECT_TRUE(Nav->IsEOF());
    EXPECT_TRUE(Nav->IsEmpty());
    EXPECT_EQ(Name->Text(), QString());
    Nav->Next();
    Nav->MoveTo(3);
    EXPECT_EQ(Nav->CurrentIndex(), -1);
    EXPECT_FALSE(Nav->CanDelete());
    // Refused before the question is asked, as the empty log below shows.
    EXPECT_FALSE(Nav->Delete());
    EXPECT_TRUE(Events.isEmpty());
}

TEST_F(DataNavigator, Moving_StopsAtTheEndsClampsAndShowsTheRow)
{
    AddRows(3);
    Bind();
    EXPECT_EQ(Nav->CurrentIndex(), 0);
    EXPECT_EQ(Name->Text(), QStringLiteral("row 1"));
    EXPECT_TRUE(Nav->IsBOF());
    Nav->Prior();
    EXPECT_TRUE(Events.isEmpty()) << "Prior at row 0 does nothing";
    // A target past the end is limited to the last row, here from 10 to index 2; a negative one
    // goes to index 0.
    Nav->MoveTo(10);
    EXPECT_EQ(Nav->CurrentIndex(), 2);
    EXPECT_TRUE(Nav->IsEOF());
    EXPECT_EQ(Name->Text(), QStringLiteral("row 3"));
    Nav->Next();
    Nav->MoveTo(-4);
    Nav->Next();
    // Three entries for five calls: MoveTo(10) gives 3, Next at the end gives nothing, MoveTo(-4)
    // gives 1 and the last Next gives 2. The first Prior logged nothing either.
    EXPECT_EQ(Events, (QStringList{QStringLiteral("scroll 3"), QStringLiteral("scroll 1"), QStringLiteral("scroll 2")}));
    EXPECT_FALSE(Nav->IsBOF());
    EXPECT_FALSE(Nav->IsEOF());
}

TEST_F(DataNavigator, MoveTo_RefusedByOnBeforeScrollStaysAndPostsNothing)
{
    AddRows(2);
    Bind();
    // A refused move keeps the current row and raises no OnAfterScroll.
    Nav->OnBeforeScroll = [](QObject *, bool &AAllow) { AAllow = false; };
    Name->SetText(QStringLiteral("typed"));
    Nav->Last();
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_TRUE(Events.isEmpty());
    Nav->OnBeforeScroll = nullptr;
    // The same call goes through once the handler is removed, and record 1 must hold the typed
    // text by then.
    Nav->Last();
    EXPECT_EQ(CurrentID(), 2);
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("typed"))
        << "the first row's edit was posted before the move";
}

TEST_F(DataNavigator, Filters_HidingTheCurrentRowGoToRowZeroKeepingItKeepsIt)
{
    AddRows(2, 1);
    AddRows(2, 2);
    Bind();
    Nav->MoveToID(4, QStringLiteral("ID"));
    Events.clear();
    // Leaves rows 3 and 4. ID 4 was current and still passes, so it stays current at its new index
    // 1.
    Nav->ApplyFilter(QStringLiteral("GROUP_ID = 2"));
    EXPECT_EQ(CurrentID(), 4) << "the filter keeps the record";
    EXPECT_EQ(Nav->CurrentIndex(), 1);
    // Leaves rows 1 and 2. ID 4 is hidden, so the navigator falls back to index 0.
    Nav->ApplyFilter(QStringLiteral("GROUP_ID = 1"));
    EXPECT_EQ(Nav->CurrentIndex(), 0);
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_EQ(Name->Text(), QStringLiteral("row 1"));
    // The base filter is combined with the expression in force: ID > 1 and GROUP_ID = 1 leave just
    // ID 2.
    Nav->SetBaseFilter(QStringLiteral("ID > 1"));
    EXPECT_EQ(Nav->RecordCount(), 1) << "(base) AND (expression)";
    EXPECT_TRUE(Nav->FilterActive());
    // Removes the expression but not the base filter, so IDs 2, 3 and 4 remain. TotalCount ignores
    // both and stays at 4.
    Nav->ClearFilter();
    EXPECT_EQ(Nav->RecordCount(), 3);
    EXPECT_EQ(Nav->TotalCount(), 4);
    EXPECT_TRUE(Events.isEmpty()) << "filters raise no scroll events";
}

TEST_F(DataNavigator, Sort_OrdersTheRowsAndKeepsTheRecord)
{
    AddRows(3);
    Bind();
    Nav->MoveToID(2, QStringLiteral("ID"));
    // False sorts in descending order: the rows become 3, 2, 1. The current record is kept by
    // identity, and First then reaches ID 3.
    Nav->SetSort(QStringLiteral("ID"), false);
    EXPECT_EQ(CurrentID(), 2);
    Nav->First();
    EXPECT_EQ(CurrentID(), 3);
    Nav->ClearSort();
    Nav->First();
    EXPECT_EQ(CurrentID(), 1);
}

// One run of the delete test. ViaDelete picks Delete or DeleteCurrent, Confirm turns the question
// on, and Answer and Allow are the replies of the user and of OnBeforeDelete. CurrentAfter is 3 if
// the row went and 2 if it stayed.
struct TDeleteCase {
    const char *Name;
    bool ViaDelete;
    bool Confirm;
    bool Answer;
    bool Allow;
    QStringList Events;
    qint64 CurrentAfter;
};

class DataNavigatorDelete : public DataNavigator, public ::testing::WithParamInterface<TDeleteCase> {};

// Delete asks first and then raises OnBeforeDelete; DeleteCurrent raises it first and asks
// afterwards, and raises no scroll event.
TEST_P(DataNavigatorDelete, AsksAndRaisesInItsOrder)
{
    const TDeleteCase &c = GetParam();
    AddRows(3);
    Bind();
    // The middle row has a successor that can take its place. The move logs "scroll 2", which is
    // cleared so that the log holds the delete alone.
    Nav->MoveTo(1);
    Events.clear();
    Nav->SetConfirmDelete(c.Confirm);
    Nav->SetDeleteConfirmMessage(QStringLiteral("Удалить?"));
    Answer = c.Answer;
    AllowDelete = c.Allow;
    if (c.ViaDelete)
        Nav->Delete();
    else
        Nav->DeleteCurrent();
    EXPECT_EQ(Events, c.Events);
    EXPECT_EQ(CurrentID(), c.CurrentAfter);
}

// Either refusal ends the log at that point and leaves ID 2 current. The number in "deleted 2" is
// the record number given to OnAfterDelete, not the row index, which was 1. GoogleTest builds test
// names from the Name field, so it must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataNavigatorDelete,
    ::testing::Values(
        TDeleteCase{"DeleteAsksFirst", true, true, true, true,
                    {"ask Удалить?", "before delete", "scroll 3", "deleted 2"}, 3},
        TDeleteCase{"DeleteAnsweredNo", true, true, false, true, {"ask Удалить?"}, 2},
        TDeleteCase{"DeleteRefused", true, true, true, false, {"ask Удалить?", "before delete"}, 2},
        TDeleteCase{"DeleteWithoutQuestion", true, false, false, true, {"before delete", "scroll 3", "deleted 2"}, 3},
        TDeleteCase{"CurrentRaisesFirst", false, true, true, true, {"before delete", "ask Удалить?", "deleted 2"}, 3},
        TDeleteCase{"CurrentRefusedAsksNothing", false, true, true, false, {"before delete"}, 2},
        TDeleteCase{"CurrentAnsweredNo", false, true, false, true, {"before delete", "ask Удалить?"}, 2},
        TDeleteCase{"CurrentWithoutQuestion", false, false, false, true, {"before delete", "deleted 2"}, 3}),
    [](const auto &info) { return info.param.Name; });

TEST_F(DataNavigator, Delete_OfTheLastRowTakesThePreviousOfTheOnlyRowLeavesNone)
{
    AddRows(2);
    Bind();
    // The last row has no successor, so its predecessor becomes current. Deleting that one too
    // leaves index -1 and a blank edit.
    Nav->Last();
    ASSERT_TRUE(Nav->Delete());
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_EQ(Name->Text(), QStringLiteral("row 1"));
    ASSERT_TRUE(Nav->Delete());
    EXPECT_EQ(Nav->CurrentIndex(), -1);
    EXPECT_EQ(Name->Text(), QString());
    EXPECT_EQ(List.Count(), 0);

    // Repeats the end of the test for DeleteCurrent, which must leave the same empty state. The
    // list is empty here, so the new row gets ID 1 again.
    AddRows(1);
    Nav->Refresh();
    Nav->DeleteCurrent();
    EXPECT_EQ(Nav->CurrentIndex(), -1);
    EXPECT_EQ(Name->Text(), QString());
}

TEST_F(DataNavigator, Delete_KeepsTheBaseFiltersRowsHidden)
{
    AddRows(2, 1);
    AddRows(2, 2);
    // Set before the table is attached, so the filter must be applied when the list arrives. Rows
    // 3 and 4 show, and 3 is current.
    Nav->SetBaseFilter(QStringLiteral("GROUP_ID = 2"));
    Bind();
    ASSERT_EQ(Nav->RecordCount(), 2);
    ASSERT_TRUE(Nav->Delete());
    // Three records are left in the list. A count of 3 here would mean that deleting had rebuilt
    // the rows without the base filter.
    EXPECT_EQ(Nav->RecordCount(), 1);
    EXPECT_EQ(CurrentID(), 4);
}

// GROUP_ID serves as the parent field: record 2 points to 1, so deleting 1 takes both, and record
// 3 with parent 0 stays.
TEST_F(DataNavigator, DeleteWithChildren_TakesTheSubtree)
{
    List.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID")}, {qint64(1), "root", qint64(0)});
    List.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID")}, {qint64(2), "child", qint64(1)});
    List.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID")}, {qint64(3), "other", qint64(0)});
    Bind();
    // A parent field name is required; without one the call returns false.
    EXPECT_FALSE(Nav->DeleteWithChildren(QStringLiteral("ID"), QString()));
    ASSERT_TRUE(Nav->DeleteWithChildren(QStringLiteral("ID"), QStringLiteral("GROUP_ID")));
    EXPECT_EQ(List.Count(), 1);
    EXPECT_EQ(CurrentID(), 3);
}

// A new row's key is null until it is set; the first temporary id is -1. A null key is no id.
TEST_F(DataNavigator, Locate_ANullKeyMatchesNoID)
{
    List.Add({QStringLiteral("NAME")}, {"no key yet"});
    List.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(-1), "new row"});
    List.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(7), "saved"});
    Bind();
    // Starts from the last row, so the search must find a row before the current one.
    Nav->Last();
    EXPECT_TRUE(Nav->Locate(qint64(-1)));
    EXPECT_EQ(Name->Text(), QStringLiteral("new row"));
    // The row without a key must not be taken for ID 0.
    EXPECT_FALSE(Nav->Locate(qint64(0)));
    EXPECT_TRUE(Nav->Locate(QStringLiteral("NAME"), TFieldValue(QStringLiteral("saved"))));
    EXPECT_EQ(CurrentID(), 7);
    // Names and values are matched in pairs, so one name with no value finds nothing.
    EXPECT_FALSE(Nav->Locate(QStringList{QStringLiteral("ID")}, QList<TFieldValue>{}));
    EXPECT_TRUE(Nav->Locate(QStringList{QStringLiteral("ID"), QStringLiteral("NAME")},
                            QList<TFieldValue>{TFieldValue(qint64(-1)), TFieldValue(QStringLiteral("new row"))}));
    // The form of Locate that takes a single value looks in the list's key field. With that name
    // cleared it fails, although a row with ID 7 exists.
    List.SetKeyFieldName(QString());
    EXPECT_FALSE(Nav->Locate(qint64(7))) << "no key field";
}

TEST_F(DataNavigator, TableChanges_KeepTheRecordOrItsPlace)
{
    AddRows(3);
    Bind();
    Nav->MoveTo(1);
    List.FindByRecNo(2)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("renamed")));
    EXPECT_EQ(Name->Text(), QStringLiteral("renamed"));
    // Takes a record number. Row 1 goes, and ID 2 moves from index 1 to 0 while staying current.
    List.Delete(1);
    EXPECT_EQ(CurrentID(), 2) << "the record stays current at its new row";
    EXPECT_EQ(Nav->CurrentIndex(), 0);
    // Deletes the current record itself. Its old index 0 is kept and now holds ID 3.
    List.Delete(2);
    EXPECT_EQ(CurrentID(), 3) << "gone: the old place, limited";
    EXPECT_EQ(Name->Text(), QStringLiteral("row 3"));
}

TEST_F(DataNavigator, AddRecord_PostsMovesToItAndIsNoneWithoutATable)
{
    // No table is attached yet, so there is nowhere to add a record and the result is null.
    EXPECT_EQ(Nav->AddRecord(), nullptr);
    AddRows(1);
    Bind();
    Name->SetText(QStringLiteral("edited"));
    TkvtDataRecord *added = Nav->AddRecord();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(Nav->CurrentRecord(), added);
    // Text typed into the old row must end up in that row's record and not in the new one, whose
    // blank name the edit then shows.
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("edited"));
    EXPECT_EQ(Name->Text(), QString());
}

TEST_F(DataNavigator, LeavingAnEmptyRequiredField_WritesItsDefault)
{
    List.FieldDefs().Add(QStringLiteral("NAME")).SetRequired(true).SetDefaultValue(TFieldValue(QStringLiteral("Без имени")));
    List.Add({QStringLiteral("ID")}, {qint64(1)});
    // Sets the field to null explicitly, so the test does not depend on what Add put into a
    // required field that has a default.
    List.FindByRecNo(1)->SetField(QStringLiteral("NAME"), TFieldValue());
    Bind();
    ASSERT_EQ(Name->Text(), QString());
    std::vector<QString> posts;
    Nav->OnFieldPost = [&](QObject *, TkvtDataRecord *, const QString &AField, const TFieldValue &, const TFieldValue &ANew) {
        posts.push_back(AField + u'=' + ANew.AsString());
    };
    // Entering and leaving are called directly, so no window activation is needed. Leaving is what
    // triggers the check for an empty required field.
    Name->DoEnter();
    Name->DoExit();
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("Без имени"));
    EXPECT_EQ(Name->Text(), QStringLiteral("Без имени"));
    // Writing the default counts as a post and is reported once.
    EXPECT_EQ(posts, (std::vector<QString>{QStringLiteral("NAME=Без имени")}));
}

// Typing writes to the record key by key, but OnFieldPost waits for the exit. It then reports one
// change, from the value at DoEnter to the final one, however many keys came between.
TEST_F(DataNavigator, LeavingAfterTyping_PostsOnceWithTheValueAtFocusTime)
{
    AddRows(1);
    Bind();
    std::vector<QString> posts;
    Nav->OnFieldPost = [&](QObject *, TkvtDataRecord *, const QString &, const TFieldValue &AOld, const TFieldValue &ANew) {
        posts.push_back(AOld.AsString() + QStringLiteral("->") + ANew.AsString());
    };
    Name->DoEnter();
    // Puts the caret at the end, so the characters are appended to "row 1".
    Name->SetCaretPos(Name->Text().size());
    Name->HandleKeyPress(u'!');
    Name->HandleKeyPress(u'!');
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("row 1!!"));
    EXPECT_EQ(Name->Text(), QStringLiteral("row 1!!")) << "the focused edit keeps what is typed";
    Name->DoExit();
    EXPECT_EQ(posts, (std::vector<QString>{QStringLiteral("row 1->row 1!!")}));
}

TEST_F(DataNavigator, ExternalUpdate_PostsNothingAndTheCounterStaysAtZero)
{
    AddRows(1);
    Bind();
    Nav->BeginExternalUpdate();
    Name->SetText(QStringLiteral("outside"));
    List.FindByRecNo(1)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("row 1")));
    Nav->PostBindings();
    Nav->EndExternalUpdate();
    // One end more than there were begins. If the counter fell to -1, the next begin would bring
    // it to 0 and its update would go unprotected.
    Nav->EndExternalUpdate();
    EXPECT_EQ(Nav->ExternalUpdateCount(), 0);
    Nav->BeginExternalUpdate();
    EXPECT_EQ(Nav->ExternalUpdateCount(), 1) << "an extra end did not go below 0";
    Nav->EndExternalUpdate();
    // With the counter back at 0, posting must work as usual again.
    Name->SetText(QStringLiteral("posted"));
    Nav->PostBindings();
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("posted"));
}

TEST_F(DataNavigator, PasswordEdit_StoresThroughTheTransformsOrUnchangedWithoutThem)
{
    List.Add({QStringLiteral("ID"), QStringLiteral("PASS")}, {qint64(1), "stored"});
    auto *password = new TkvtPasswordEdit(Window.get(), &Form);
    password->SetUseEncryption(true);
    Nav->AddBinding(password, QStringLiteral("PASS"));
    Nav->SetDataList(&List);
    EXPECT_EQ(password->Text(), QStringLiteral("stored"));
    // Encryption is switched on for the edit, but without a handler on the navigator the text is
    // stored as it is.
    password->SetText(QStringLiteral("plain"));
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("PASS")).AsString(), QStringLiteral("plain"));

    Nav->OnEncryptField = [](QObject *, const QString &, const QString &AInput, QString &AOutput) {
        AOutput = QStringLiteral("enc:") + AInput;
    };
    Nav->OnDecryptField = [](QObject *, const QString &, const QString &AInput, QString &AOutput) {
        // Drops the four characters of "enc:" that the encrypt handler puts in front.
        AOutput = AInput.mid(4);
    };
    password->SetText(QStringLiteral("secret"));
    EXPECT_EQ(List.FindByRecNo(1)->GetField(QStringLiteral("PASS")).AsString(), QStringLiteral("enc:secret"));
    // Reads the record again, so the text shown has been through the decrypt handler: "enc:secret"
    // becomes "secret".
    Nav->RefreshBindings();
    EXPECT_EQ(password->Text(), QStringLiteral("secret"));
}

// Builds a panel whose column holds an edit with a blank field name and a nested panel, which in
// turn holds the edit for GROUP_ID. Collecting the bindings must descend into the nested panel.
TEST_F(DataNavigator, SmartPanels_BindNamedControlsOfNestedPanelsAndFollowTheirLife)
{
    AddRows(1);
    auto *panel = new TkvtSmartPanel(Window.get(), &Form);
    auto *inner = new TkvtSmartPanel(panel, &Form);
    auto *blank = new TkvtEdit(panel, &Form);
    auto *group = new TkvtEdit(inner, &Form);
    TkvtColumnDefs &columns = panel->Columns();
    TkvtControlDefs &controls = columns.Add().Controls();
    TkvtControlDef &blankDef = controls.Add();
    blankDef.SetControl(blank);
    blankDef.SetFieldName(QStringLiteral("  "));
    controls.Add().SetControl(inner);
    TkvtControlDef &groupDef = inner->Columns().Add().Controls().Add();
    groupDef.SetControl(group);
    // The blanks around the name must be trimmed, or the field would not be found and the edit
    // would not show "1".
    groupDef.SetFieldName(QStringLiteral(" GROUP_ID "));
    Nav->AddBinding(Name, QStringLiteral("NAME"));
    Nav->SetDataList(&List);
    // Setting the main panel rebuilds the bindings from its definitions, which drops the one added
    // by hand above.
    Nav->SetSmartPanel(panel);
    ASSERT_EQ(Nav->Bindings().Count(), 1) << "the hand-made binding went, the blank name is skipped";
    EXPECT_EQ(Nav->Bindings()[0].Control(), group);
    EXPECT_EQ(group->Text(), QStringLiteral("1"));
    EXPECT_EQ(Nav->SmartPanelCount(), 1);
    Nav->AddSmartPanel(panel);
    EXPECT_EQ(Nav->SmartPanelCount(), 1) << "the main panel is not added again";
    // The nested panel and both edits are Qt children and go with it. The navigator must forget
    // the panel and the bindings to those edits.
    delete panel;
    EXPECT_EQ(Nav->SmartPanel(), nullptr);
    EXPECT_EQ(Nav->Bindings().Count(), 0);
}

TEST_F(DataNavigator, FinishEditSort_KeepsTheEditedRecordCurrentAtItsNewRow)
{
    AddRows(3);
    Bind();
    Nav->SetSort(QStringLiteral("NAME"), true);
    Nav->MoveToID(1, QStringLiteral("ID"));
    Name->DoEnter();
    // "zzz" sorts after "row 2" and "row 3", so the record moves from index 0 to 2 and must be
    // followed there. The focus mark set by DoEnter is gone as well.
    Name->SetText(QStringLiteral("zzz"));
    Nav->FinishEditSort();
    EXPECT_FALSE(Nav->Bindings()[0].InFocus());
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_EQ(Nav->CurrentIndex(), 2);
}

TEST_F(DataNavigator, FreedTable_IsDroppedWithItsView)
{
    // Held by pointer rather than as the fixture's member, so the list can be destroyed while the
    // navigator is still attached.
    auto list = std::make_unique<TkvtDataList>();
    list->Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(1), "one"});
    Nav->AddBinding(Name, QStringLiteral("NAME"));
    Nav->SetDataList(list.get());
    ASSERT_EQ(Nav->CurrentIndex(), 0);
    list.reset();
    EXPECT_EQ(Nav->DataList(), nullptr);
    EXPECT_EQ(Nav->View(), nullptr);
    EXPECT_EQ(Nav->CurrentIndex(), -1);
    EXPECT_EQ(Nav->RecordCount(), 0);
    // Has no expectation of its own: moving without a table just has to return.
    Nav->Next();
}

TEST_F(DataNavigator, Loading_WaitsForLoadedAndThenShowsTheFirstRow)
{
    AddRows(2);
    Widgets::TComponent form;
    // While the owner is loading, the navigator takes the binding and the list but stays at index
    // -1. Loaded then selects the first row and fills the edit.
    form.BeginLoading();
    auto *nav = new TkvtDataNavigator(Window.get(), &form);
    nav->AddBinding(Name, QStringLiteral("NAME"));
    nav->SetDataList(&List);
    EXPECT_EQ(nav->CurrentIndex(), -1);
    form.Loaded();
    EXPECT_EQ(nav->CurrentIndex(), 0);
    EXPECT_EQ(Name->Text(), QStringLiteral("row 1"));
    // Deleted by hand while its owner, the bound edit and the list all still exist.
    delete nav;
}

} // namespace
