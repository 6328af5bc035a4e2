/*
 * Binds edits, check boxes, a calendar and password fields to fields of the grid's current row and
 * checks the traffic both ways. A test adds rows, calls Bind(), adds bindings by field name and
 * picks a row with SelectByID, which fills the controls. Focus is played by calling DoEnter and
 * DoExit: the grid holds its order in between, and leaving an edit posts its change through
 * OnFieldPost. A sort put off in this way runs only when the pending calls are processed.
 */
#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "kvtVTAdapterTestSupport.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.MainQueue.h"

namespace {

using namespace VTAdapterTest;

// Controls bound to the grid's current row: they follow it, write into it, keep the grid still
// while they have the focus, mark what fails validation and pass password fields through the
// application's encryption.
class VTAdapterBindings : public TAdapterTest {
protected:
    void SetUp() override
    {
        TAdapterTest::SetUp();
        // The format settings are global to the process, so a copy is kept and put back in
        // TearDown. The comma makes texts such as "1,50" the same on every machine.
        FSavedSettings = Rtl::FormatSettings();
        Rtl::FormatSettings().DecimalSeparator = u',';
    }
    void TearDown() override
    {
        // The base is torn down first, so whatever it destroys still sees the comma, and the saved
        // settings return last.
        TAdapterTest::TearDown();
        Rtl::FormatSettings() = FSavedSettings;
    }
    template <class T>
    T *Make()
    {
        // The control gets Window as its parent widget and Form as its second argument. Tests hold
        // plain pointers, and some delete a control early to see the adapter forget it.
        auto *control = new T(Window.get(), &Form);
        control->show();
        return control;
    }
    TkvtEdit *MakeEdit(TkvtInputMode AMode = TkvtInputMode::imText)
    {
        auto *edit = Make<TkvtEdit>();
        edit->NumberSettings().SetInputMode(AMode);
        return edit;
    }
    // Sends the text key by key, so it goes in at the caret or replaces the selection as real
    // typing does. SetText would replace the whole text instead.
    static void Type(TkvtEdit *AEdit, const QString &AText)
    {
        for (const QChar ch : AText)
            AEdit->HandleKeyPress(ch);
    }

    Rtl::TFormatSettings FSavedSettings;
    Widgets::TComponent Form;
};

TEST_F(VTAdapterBindings, MovingTheFocusedRowUpdatesEveryBoundControl)
{
    AddRow(1, QStringLiteral("first"), 1.5, 0, false);
    AddRow(2, QStringLiteral("second"), 2.25, 0, true);
    // Accepting the changes made by AddRow gives a clean start, so HasChanges() at the end can
    // report only what the bindings wrote.
    List.AcceptAllChanges();
    Bind();
    TkvtEdit *name = MakeEdit();
    // The float mode is what gives 1.5 its two decimals, "1,50". An edit in text mode shows the
    // plain number.
    TkvtEdit *price = MakeEdit(TkvtInputMode::imFloat);
    auto *deleted = Make<TkvtCheckBox>();
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->AddBinding(price, QStringLiteral("PRICE"));
    Adapter->AddBinding(deleted, QStringLiteral("DELETED"));
    Adapter->SelectByID(1);
    EXPECT_EQ(name->Text(), u"first");
    EXPECT_EQ(price->Text(), u"1,50");
    EXPECT_FALSE(deleted->Checked());
    // ClickRow counts from 0, so 1 is the second row, whose ID is 2.
    ClickRow(1);
    EXPECT_EQ(CurrentID(), 2);
    EXPECT_EQ(name->Text(), u"second");
    EXPECT_EQ(price->Text(), u"2,25");
    EXPECT_TRUE(deleted->Checked());
    // Showing the row wrote nothing back.
    EXPECT_FALSE(List.HasChanges());
}

TEST_F(VTAdapterBindings, TypingKeepsTheOrderAndLeavingSortsOnceKeepingTheRow)
{
    AddRow(1, QStringLiteral("b"));
    AddRow(2, QStringLiteral("c"));
    AddRow(3, QStringLiteral("d"));
    Bind();
    Adapter->SetSort(QStringLiteral("NAME"), TSortDirection::asdAscending);
    TkvtEdit *name = MakeEdit();
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->SelectByID(1);
    name->DoEnter();
    EXPECT_EQ(Adapter->FocusedBoundControls(), 1);
    // The row now belongs at the end of the order, and the next change moves row 2 to the front.
    // Neither may show while the edit has the focus.
    name->SetText(QStringLiteral("z"));
    // Another user's change arrives meanwhile.
    List.FindByRecNo(2)->SetField(QStringLiteral("NAME"), TFieldValue("a"));
    // The value "z" is already in the record although the rows have not moved, so only the sort is
    // held back, not the write.
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(List.FindByRecNo(1)->GetStr(QStringLiteral("NAME")), u"z");
    name->DoExit();
    EXPECT_EQ(Adapter->FocusedBoundControls(), 0);
    // Leaving only queues the sort, so the rows move when the pending calls run and not inside
    // DoExit.
    EXPECT_TRUE(Adapter->SortPendingAfterEdit());
    Threading::ProcessPendingCalls();
    // The names are now "a" for row 2, "d" for row 3 and "z" for row 1, hence 2, 3, 1. Row 1 moves
    // from first to last and stays the current one.
    EXPECT_EQ(ShownIDs(), (QList<qint64>{2, 3, 1}));
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_FALSE(Adapter->SortPendingAfterEdit());
}

// While the grid holds back the list's notifications (the application saves meanwhile), what the
// user types into the focused edit is written at once; an edit without the focus writes nothing.
TEST_F(VTAdapterBindings, TypingWhileTheGridHoldsTheListBackWritesTheFocusedEditOnly)
{
    TkvtDataRecord *row = AddRow(1, QStringLiteral("old"), 1.5);
    List.AcceptAllChanges();
    Bind();
    TkvtEdit *name = MakeEdit();
    TkvtEdit *price = MakeEdit(TkvtInputMode::imFloat);
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->AddBinding(price, QStringLiteral("PRICE"));
    Adapter->SelectByID(1);
    Adapter->BeginUpdate();
    // The price edit has no focus, so the text set here must not reach the record while the grid
    // holds the list back.
    price->SetText(QStringLiteral("7"));
    EXPECT_FALSE(List.HasChanges());
    name->DoEnter();
    // Selecting the old text makes the typing replace it, and the field ends as "new" and not as a
    // mix of both.
    name->SelectAll();
    Type(name, QStringLiteral("new"));
    // This is checked before EndUpdate, which shows that the write is made at once and not put off
    // until the hold ends.
    EXPECT_EQ(row->GetStr(QStringLiteral("NAME")), u"new");
    EXPECT_TRUE(List.HasChanges());
    Adapter->EndUpdate();
    name->DoExit();
}

TEST_F(VTAdapterBindings, LeavingAfterAnEditRaisesOnFieldPostOnce)
{
    AddRow(1, QStringLiteral("old"));
    Bind();
    // Each post is kept as the field name and "old->new", so one list shows the order, the number
    // and both values.
    std::vector<std::pair<QString, QString>> posts;
    Adapter->OnFieldPost = [&](QObject *Sender, TkvtDataRecord *, const QString &AFieldName, const TFieldValue &AOld,
                               const TFieldValue &ANew) {
        EXPECT_EQ(Sender, Adapter.get());
        posts.emplace_back(AFieldName, AOld.AsString() + QStringLiteral("->") + ANew.AsString());
    };
    TkvtEdit *name = MakeEdit();
    auto *deleted = Make<TkvtCheckBox>();
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->AddBinding(deleted, QStringLiteral("DELETED"));
    Adapter->SelectByID(1);
    name->DoEnter();
    // The caret goes behind the three letters of "old", and typing "er" gives "older".
    name->SetCaretPos(3);
    Type(name, QStringLiteral("er"));
    // The two key presses lead to a single post, from the value on entering to the value on
    // leaving.
    name->DoExit();
    // A check box commits at once.
    deleted->SetChecked(true);
    // ASSERT stops the test here if a post is missing, since the lines below index the list.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].first, u"NAME");
    EXPECT_EQ(posts[0].second, u"old->older");
    EXPECT_EQ(posts[1].first, u"DELETED");
}

TEST_F(VTAdapterBindings, CalendarWritesAndCommitsOnlyWithAutoPostChanges)
{
    AddRow(1, QStringLiteral("x"));
    Bind();
    auto *calendar = Make<TkvtMonthCalendar>();
    int own = 0;
    // The calendar has a handler of its own before it is bound, and the binding must go on calling
    // it.
    calendar->OnDateChange = [&](QObject *, Rtl::TDateTime) { ++own; };
    int posts = 0;
    Adapter->OnFieldPost = [&](QObject *, TkvtDataRecord *, const QString &, const TFieldValue &,
                               const TFieldValue &) { ++posts; };
    Adapter->AddBinding(calendar, QStringLiteral("DUE"));
    Adapter->SelectByID(1);
    const QString due = QStringLiteral("DUE");
    // The calendar needs no DoExit: the date is written and posted within SetDate.
    calendar->SetDate(Rtl::EncodeDate(2025, 6, 1));
    EXPECT_EQ(List.FindByRecNo(1)->GetField(due).AsDateTime(), Rtl::EncodeDate(2025, 6, 1));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(own, 1);
    // With automatic posting off, the second date does not reach the record, which keeps 1 June.
    // No post is raised, and the calendar's own handler is not called either.
    Adapter->SetAutoPostChanges(false);
    calendar->SetDate(Rtl::EncodeDate(2025, 6, 2));
    EXPECT_EQ(List.FindByRecNo(1)->GetField(due).AsDateTime(), Rtl::EncodeDate(2025, 6, 1));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(own, 1);
}

TEST_F(VTAdapterBindings, FieldPostValueRaisesOnlyForARealChange)
{
    AddRow(1, QStringLiteral("same"));
    Bind();
    TkvtEdit *name = MakeEdit();
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->SelectByID(1);
    int posts = 0;
    Adapter->OnFieldPost = [&](QObject *, TkvtDataRecord *, const QString &, const TFieldValue &,
                               const TFieldValue &) { ++posts; };
    TkvtDataRecord *record = Adapter->CurrentRecord();
    // The value equals the stored one, so it counts as no change and raises nothing.
    Adapter->FieldPostValue(record, QStringLiteral("NAME"), TFieldValue("same"));
    EXPECT_EQ(posts, 0);
    // A value written from code also reaches the bound edit, which shows "new" without the row
    // being selected again.
    Adapter->FieldPostValue(record, QStringLiteral("NAME"), TFieldValue("new"));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(name->Text(), u"new");
    // The binding commits against the value written, so leaving the edit posts nothing more.
    name->DoEnter();
    name->DoExit();
    EXPECT_EQ(posts, 1);
}

TEST_F(VTAdapterBindings, ValidateAndHighlightMarksEachErringEditAndFocusesTheFirst)
{
    // The rules belong to the list's field definitions, not to the edits: NAME must not be empty
    // and PRICE must be at least 1. GROUP_ID gets no rule.
    List.FieldDefs().Add(QStringLiteral("NAME")).AsString(50).SetRequired(true);
    List.FieldDefs().Add(QStringLiteral("PRICE")).AsFloat().SetMinValue(1);
    // Row 1 breaks both rules, with an empty name and a price of 0. Row 2 keeps both.
    AddRow(1, QString(), 0);
    AddRow(2, QStringLiteral("fine"), 5);
    Bind();
    TkvtEdit *price = MakeEdit();
    TkvtEdit *name = MakeEdit();
    TkvtEdit *other = MakeEdit();
    // PRICE is bound before NAME, but the errors come with NAME first. The two orders must differ,
    // or the focus check below could not tell which one decides.
    Adapter->AddBinding(price, QStringLiteral("PRICE"));
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->AddBinding(other, QStringLiteral("GROUP_ID"));
    Adapter->SelectByID(1);
    QString errors;
    EXPECT_FALSE(Adapter->ValidateAndHighlight(errors));
    const QStringList lines = errors.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << errors.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"NAME: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"PRICE: ")) << lines[1].toStdString();
    EXPECT_EQ(name->Validation().State(), TkvtValidationState::vsInvalid);
    // The text for the edit leaves out the field's prefix: "NAME: " is six characters long.
    EXPECT_EQ(name->Validation().LastError(), lines[0].mid(6));
    EXPECT_EQ(price->Validation().State(), TkvtValidationState::vsInvalid);
    EXPECT_EQ(other->Validation().State(), TkvtValidationState::vsNone);
    // The first in error order, not in binding order.
    EXPECT_TRUE(name->Focused());
    EXPECT_FALSE(price->Focused());
    // The focus is given up before the other row is chosen, so the edit no longer counts as being
    // edited.
    name->DoExit();

    // A valid row clears the marks.
    Adapter->SelectByID(2);
    EXPECT_TRUE(Adapter->ValidateAndHighlight(errors));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(name->Validation().State(), TkvtValidationState::vsNone);
    EXPECT_EQ(price->Validation().State(), TkvtValidationState::vsNone);
}

TEST_F(VTAdapterBindings, ValidateAndHighlightPassesWithoutAListOrACurrentRow)
{
    // Old text is put in on purpose, because a passing check has to clear the string and not leave
    // it alone.
    QString errors = QStringLiteral("stale");
    // Bind() has not been called yet, so the adapter has no list and nothing to check.
    EXPECT_TRUE(Adapter->ValidateAndHighlight(errors));
    EXPECT_TRUE(errors.isEmpty());
    List.FieldDefs().Add(QStringLiteral("NAME")).AsString(50).SetRequired(true);
    AddRow(1, QString());
    Bind();
    // The list now holds a row that breaks its rule, but with no current row there is nothing to
    // validate and the result is still a pass.
    Tree->ClearSelection();
    EXPECT_TRUE(Adapter->ValidateAndHighlight(errors));
    EXPECT_TRUE(Adapter->ValidateBindings().IsValid);
}

TEST_F(VTAdapterBindings, RevertBindingsUndoesEveryEdit)
{
    AddRow(1, QStringLiteral("name"));
    Bind();
    TkvtEdit *name = MakeEdit();
    TkvtEdit *group = MakeEdit();
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    Adapter->AddBinding(group, QStringLiteral("GROUP_ID"));
    Adapter->SelectByID(1);
    // Typing " and more" is nine separate key presses. The raised limit leaves room for all of
    // them in the edit's undo history.
    name->SetMaxUndoCount(TkvtEdit::kMaxUndoLimit);
    name->SetCaretPos(4);
    Type(name, QStringLiteral(" and more"));
    // The text is "0", so the caret at 1 makes the typed digit give "05". Reverting must bring
    // back "0".
    group->SetCaretPos(1);
    Type(group, QStringLiteral("5"));
    EXPECT_EQ(List.FindByRecNo(1)->GetStr(QStringLiteral("NAME")), u"name and more");
    Adapter->RevertBindings();
    EXPECT_EQ(name->Text(), u"name");
    EXPECT_EQ(group->Text(), u"0");
    EXPECT_FALSE(name->CanUndo());
    // Reverting restores the record as well as the text shown, and the undo history is used up
    // afterwards.
    EXPECT_EQ(List.FindByRecNo(1)->GetStr(QStringLiteral("NAME")), u"name");
}

TEST_F(VTAdapterBindings, SmartPanelsBindNestedControlsAndSkipBlankNames)
{
    AddRow(1, QStringLiteral("shown"), 3);
    auto *outer = Make<TkvtSmartPanel>();
    // The inner panel is itself listed as a control of the outer one, so the adapter has to go
    // down into it to find the PRICE edit.
    auto *inner = new TkvtSmartPanel(outer, &Form);
    auto *extra = Make<TkvtSmartPanel>();
    TkvtEdit *name = MakeEdit();
    TkvtEdit *unnamed = MakeEdit();
    TkvtEdit *price = MakeEdit();
    TkvtEdit *group = MakeEdit();
    TkvtColumnDef &outerColumn = outer->Columns().Add();
    TkvtControlDef &named = outerColumn.Controls().Add();
    named.SetControl(name);
    // The spaces around the name are trimmed, and the binding is made for "NAME". A name of spaces
    // alone, as below, gives no binding.
    named.SetFieldName(QStringLiteral(" NAME "));
    TkvtControlDef &blank = outerColumn.Controls().Add();
    blank.SetControl(unnamed);
    blank.SetFieldName(QStringLiteral("   "));
    outerColumn.Controls().Add().SetControl(inner);
    // This entry has a field name but no control, so there is nothing to bind and it is skipped.
    outerColumn.Controls().Add().SetFieldName(QStringLiteral("NO_CONTROL"));
    TkvtControlDef &innerDef = inner->Columns().Add().Controls().Add();
    innerDef.SetControl(price);
    innerDef.SetFieldName(QStringLiteral("PRICE"));
    TkvtControlDef &extraDef = extra->Columns().Add().Controls().Add();
    extraDef.SetControl(group);
    extraDef.SetFieldName(QStringLiteral("GROUP_ID"));

    // The panel is set before the grid has its list, and its bindings still work after Bind().
    Adapter->SetSmartPanel(outer);
    Bind();
    Adapter->SelectByID(1);
    // Of the five entries two are bound: NAME from the outer panel and PRICE from the inner one.
    // The blank name, the missing control and the panel itself give none.
    ASSERT_EQ(Adapter->Bindings().Count(), 2);
    EXPECT_EQ(Adapter->Bindings()[0].FieldName(), u"NAME");
    EXPECT_EQ(Adapter->Bindings()[1].FieldName(), u"PRICE");
    EXPECT_EQ(name->Text(), u"shown");
    EXPECT_EQ(price->Text(), u"3");
    EXPECT_TRUE(unnamed->Text().isEmpty());

    // Adding a panel a second time changes nothing, whether it came from AddSmartPanel or
    // SetSmartPanel. The counts stay at two panels and three bindings.
    Adapter->AddSmartPanel(extra);
    Adapter->AddSmartPanel(extra);
    Adapter->AddSmartPanel(outer);
    EXPECT_EQ(Adapter->SmartPanelCount(), 2);
    ASSERT_EQ(Adapter->Bindings().Count(), 3);
    EXPECT_EQ(group->Text(), u"0");
    Adapter->RemoveSmartPanel(extra);
    EXPECT_EQ(Adapter->SmartPanelCount(), 1);
    // Removing a panel takes away only the bindings that it brought.
    EXPECT_EQ(Adapter->Bindings().Count(), 2);
    // A panel that goes away is forgotten; its controls go with it, and their bindings.
    delete outer;
    EXPECT_EQ(Adapter->SmartPanel(), nullptr);
    EXPECT_EQ(Adapter->Bindings().Count(), 0);
}

TEST_F(VTAdapterBindings, PasswordFieldsPassThroughTheCryptEvents)
{
    // The record holds the sealed form, so the edit must show "secret" and never the prefix.
    AddRow(1, QStringLiteral("sealed:secret"));
    Bind();
    auto *password = Make<TkvtPasswordEdit>();
    // This is set before AddBinding. The last check of the test shows that an edit without it is
    // bound with no transforms.
    password->SetUseEncryption(true);
    Adapter->OnDecryptField = [](QObject *, const QString &AFieldName, const QString &AInput, QString &AOutput) {
        EXPECT_EQ(AFieldName, u"NAME");
        // The prefix is seven characters long, so mid(7) leaves what follows it. Text without the
        // prefix leaves AOutput as it was passed in.
        if (AInput.startsWith(u"sealed:"))
            AOutput = AInput.mid(7);
    };
    Adapter->OnEncryptField = [](QObject *, const QString &, const QString &AInput, QString &AOutput) {
        AOutput = QStringLiteral("sealed:") + AInput;
    };
    Adapter->AddBinding(password, QStringLiteral("NAME"));
    Adapter->SelectByID(1);
    EXPECT_EQ(password->Text(), u"secret");
    password->DoEnter();
    password->SetText(QStringLiteral("changed"));
    password->DoExit();
    // The new text is sealed on its way into the record, while the edit itself works with the
    // plain form.
    EXPECT_EQ(List.FindByRecNo(1)->GetStr(QStringLiteral("NAME")), u"sealed:changed");

    // Without the events the text passes unchanged.
    Adapter->OnDecryptField = nullptr;
    Adapter->OnEncryptField = nullptr;
    EXPECT_EQ(Adapter->DoEncryptField(QStringLiteral("NAME"), QStringLiteral("plain")), u"plain");
    password->SetText(QStringLiteral("plain"));
    // The stored text has no prefix now, since the binding looks for the event at each write and
    // finds none.
    EXPECT_EQ(List.FindByRecNo(1)->GetStr(QStringLiteral("NAME")), u"plain");
    // An edit without UseEncryption gets no transforms.
    TkvtEdit *name = MakeEdit();
    EXPECT_FALSE(Adapter->AddBinding(name, QStringLiteral("NAME"))->HasTransforms());
}

TEST_F(VTAdapterBindings, ABoundControlFreedLeavesTheBindingsAndTheAdapterGivesEventsBack)
{
    AddRow(1, QStringLiteral("x"));
    Bind();
    TkvtEdit *name = MakeEdit();
    int own = 0;
    // The handler is set before the binding is made, so the adapter has to chain it and hand it
    // back later.
    name->OnChange = [&](QObject *) { ++own; };
    Adapter->AddBinding(name, QStringLiteral("NAME"));
    TkvtEdit *gone = MakeEdit();
    Adapter->AddBinding(gone, QStringLiteral("PRICE"));
    // The binding must go with the control, or the adapter would keep a pointer to a deleted edit.
    delete gone;
    EXPECT_EQ(Adapter->Bindings().Count(), 1);
    // The adapter dies before the edit that is still bound to it, so it must detach from that
    // edit's events.
    Adapter.reset();
    // The count is cleared so that only the change below is measured. Exactly one call shows that
    // the edit's own handler is back in place.
    own = 0;
    name->SetText(QStringLiteral("after"));
    EXPECT_EQ(own, 1);
}

} // namespace
