/*
 * Exercises the bindings that carry values between controls and the fields of a data record, in
 * both directions. TTestOwner plays the owner: its handlers receive the controls' events, look up
 * the binding by sender and ask it to post, enter or exit. The ControlBindings fixture supplies
 * the list, the record, a shown window and the helpers Make, Bind, Show and Value. A typical test
 * loads a value, lets UpdateAll push it to the control, then edits the control and reads the
 * record back. Edits reach the record at once, while the owner's DoFieldPost comes when the
 * control is left, so tests of posts must call DoEnter and DoExit around the edit.
 */
#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtImage.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtControlsTestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QLineEdit>

#include <memory>
#include <type_traits>

namespace {

using namespace ControlsTest;

// An owner of bindings over one record of a table, with the handlers a real owner installs:
// change posts and commits, enter and exit tell the binding, then the control's own handler runs.
class TTestOwner final : public IkvtBindingOwner, public Widgets::TComponent {
public:
    // One DoFieldPost call as received, kept so that tests can check both the number of posts and
    // the old and new values they carried.
    struct TPost {
        QString FieldName;
        TFieldValue OldValue;
        TFieldValue NewValue;
    };

    // Record, Updating and Navigating are plain members read at the moment of the call, so a test
    // can switch them between two edits of a bound control; the queries that return a constant
    // take no part in these tests.
    TkvtDataRecord *GetCurrentRecord() const override { return Record; }
    TkvtDataList *GetDataList() const override { return List; }
    // The interface asks for a mutable component from a const method, hence the cast.
    Widgets::TComponent *GetOwnerComponent() const override { return const_cast<TTestOwner *>(this); }
    bool IsUpdatingBindings() const override { return Updating; }
    bool IsRefreshing() const override { return false; }
    bool IsIgnoringDataChanged() const override { return false; }
    bool IsNavigating() const override { return Navigating; }
    bool IsHandlingDataChanged() const override { return false; }
    bool GetAutoPostChanges() const override { return true; }
    void DoFieldPost(TkvtDataRecord *, const QString &AFieldName, const TFieldValue &AOldValue,
                     const TFieldValue &ANewValue) override
    {
        Posts.push_back({AFieldName, AOldValue, ANewValue});
    }
    Widgets::TNotifyEvent GetControlChangeHandler() override
    {
        // The binding is looked up when the event fires, not when the handler is made, so one
        // handler serves whichever control sends it and a sender without a binding is ignored.
        return [this](QObject *Sender) {
            if (TkvtControlBinding *binding = Bindings.FindByControl(Sender)) {
                // Posting comes before the backup handler, so the control's own OnChange finds the
                // record already written.
                binding->PostControlValue();
                if (binding->OnChangeBackup())
                    binding->OnChangeBackup()(Sender);
            }
        };
    }
    Widgets::TNotifyEvent GetControlEnterHandler() override
    {
        return [this](QObject *Sender) {
            if (TkvtControlBinding *binding = Bindings.FindByControl(Sender)) {
                // Tells the binding that editing begins; CommitValue tests rely on this call to
                // fix the old value that a later post reports.
                binding->ControlEntered();
                if (binding->OnEnterBackup())
                    binding->OnEnterBackup()(Sender);
            }
        };
    }
    Widgets::TNotifyEvent GetControlExitHandler() override
    {
        return [this](QObject *Sender) {
            if (TkvtControlBinding *binding = Bindings.FindByControl(Sender)) {
                // Leaving does not call PostControlValue: the text was written on each change, and
                // a field changed by other code meanwhile must not be overwritten with the old
                // text.
                binding->ControlExited();
                if (binding->OnExitBackup())
                    binding->OnExitBackup()(Sender);
            }
        };
    }
    TkvtCalendarDateEvent GetDateChangeHandler() override
    {
        // The date passed by the event is not used, because PostControlValue takes no argument and
        // reads the control itself.
        return [this](QObject *Sender, Rtl::TDateTime) {
            if (TkvtControlBinding *binding = Bindings.FindByControl(Sender))
                binding->PostControlValue();
        };
    }
    // The first function encodes by adding a prefix, the second decodes: "secret" is stored as
    // "enc:secret", and mid(4) cuts off the four characters of "enc:". Text without the prefix
    // decodes to itself, so unencoded fields still show.
    void ApplyCryptoToBinding(TkvtControlBinding *ABinding) override
    {
        if (Crypto)
            ABinding->SetTransform([](const QString &A) { return QStringLiteral("enc:") + A; },
                                   [](const QString &A) { return A.startsWith(u"enc:") ? A.mid(4) : A; });
    }

    TkvtDataList *List = nullptr;
    TkvtDataRecord *Record = nullptr;
    bool Updating = false;
    bool Navigating = false;
    bool Crypto = false;
    std::vector<TPost> Posts;
    // Declared last, so it is destroyed first, while the list of posts and the flags that the
    // handlers and queries use still exist.
    TkvtControlBindings Bindings{this};
};

class ControlBindings : public TControlsTest {
protected:
    // The base class goes first because it makes the process-wide manager afresh before controls
    // are created. The record starts with just an ID, so VALUE has no content until a test loads
    // it.
    void SetUp() override
    {
        TControlsTest::SetUp();
        // These settings are shared by the whole process, and several tests change the separator
        // or replace them completely, so a copy is kept for TearDown.
        FSavedSettings = Rtl::FormatSettings();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 300);
        Window->show();
        Record = List.Add({QStringLiteral("ID")}, {qint64(1)});
        Owner.List = &List;
        Owner.Record = Record;
    }
    // The order matters: bindings let go of the controls first, then the window deletes its child
    // controls, and the base class resets the manager last, when no control is left in the window.
    void TearDown() override
    {
        Owner.Bindings.Clear();
        Window.reset();
        Rtl::FormatSettings() = FSavedSettings;
        TControlsTest::TearDown();
    }
    static void SetSeparator(QChar ASeparator) { Rtl::FormatSettings().DecimalSeparator = ASeparator; }

    // Creates a shown control inside Window, which deletes its children in TearDown, so tests must
    // not free the result unless deletion is what they test. The compile-time branch is needed
    // because QLineEdit has no constructor taking a widget and a component.
    template <class T>
    T *Make()
    {
        T *control = nullptr;
        if constexpr (std::is_same_v<T, QLineEdit>)
            control = new QLineEdit(Window.get());
        else
            control = new T(Window.get(), &Form);
        control->show();
        return control;
    }
    // The mode is set here, before binding, because the tests bind the edit afterwards and expect
    // values to be shown by that mode's rules. ADecimals matters for the float tests: with 2, the
    // value 12.5 is shown with two decimals.
    TkvtEdit *MakeEdit(TkvtInputMode AMode, int ADecimals = 2)
    {
        auto *edit = Make<TkvtEdit>();
        edit->NumberSettings().SetInputMode(AMode);
        edit->NumberSettings().SetDecimalPlaces(ADecimals);
        return edit;
    }
    // Automatic use of field definitions is switched off so that the input mode chosen by the test
    // stays in force. Tests about those definitions call AddBinding directly instead. Binding
    // already shows the current field value, without a call of UpdateAll.
    TkvtControlBinding *Bind(QWidget *AControl, const QString &AField = QStringLiteral("VALUE"))
    {
        TkvtControlBinding *binding = Owner.Bindings.AddBinding(AControl, AField);
        binding->SetAutoApplyFieldDef(false);
        return binding;
    }
    // Stored as it is, whatever the cell held before.
    void Show(const TFieldValue &AValue)
    {
        // Call this before DoEnter when the control is an edit: UpdateAll leaves a focused edit's
        // text alone, so the loaded value would not appear.
        Record->LoadField(QStringLiteral("VALUE"), AValue);
        Owner.Bindings.UpdateAll();
    }
    // Returns what the record stores, without decoding: with Crypto on, this is the text including
    // its "enc:" prefix.
    TFieldValue Value() const { return Record->GetField(QStringLiteral("VALUE")); }

    Rtl::TFormatSettings FSavedSettings;
    std::unique_ptr<QWidget> Window;
    Widgets::TComponent Form;
    TkvtDataList List;
    TkvtDataRecord *Record = nullptr;
    // Holds plain pointers to List and Record, so it stands after them and is destroyed before the
    // list.
    TTestOwner Owner;
};

// ---- showing values ----

TEST_F(ControlBindings, UpdateControlValue_CheckBoxReadsTextNumbersAndBooleans)
{
    struct TCase {
        const char *Name;
        TFieldValue Value;
        bool Checked;
    };
    // Text counts as unchecked when it is empty, "0", or "false" or "n" in either case, and
    // numbers when they are zero. Thus 5 and 2.5 check the box, although neither equals 1.
    const TCase cases[] = {
        {"zero text", TFieldValue("0"), false},   {"empty text", TFieldValue(""), false},
        {"false", TFieldValue("false"), false},   {"FALSE", TFieldValue("FALSE"), false},
        {"N", TFieldValue("N"), false},           {"n", TFieldValue("n"), false},
        {"one text", TFieldValue("1"), true},     {"Y", TFieldValue("Y"), true},
        {"true", TFieldValue("true"), true},      {"integer 0", TFieldValue(0), false},
        {"integer 5", TFieldValue(5), true},      {"boolean true", TFieldValue(true), true},
        {"boolean false", TFieldValue(false), false}, {"float 0", TFieldValue(0.0), false},
        {"float 2.5", TFieldValue(2.5), true},
    };
    auto *box = Make<TkvtCheckBox>();
    Bind(box);
    for (const TCase &c : cases) {
        // Starting from the opposite state makes an update that does nothing fail the test. The
        // change may also write to the record, which is harmless because Show then replaces the
        // field.
        box->SetChecked(!c.Checked);
        Show(c.Value);
        EXPECT_EQ(box->Checked(), c.Checked) << c.Name;
    }
}

TEST_F(ControlBindings, UpdateControlValue_NullChecksBoxGrayedOnlyWhenAllowed)
{
    auto *box = Make<TkvtCheckBox>();
    Bind(box);
    // Showing true first means that the null has to change the state; a box that was unchecked
    // from the start would prove nothing.
    Show(TFieldValue(true));
    Show(TFieldValue());
    EXPECT_EQ(box->CheckState(), TkvtCheckState::kcsUnchecked);
    box->SetAllowGrayed(true);
    Show(TFieldValue(true));
    Show(TFieldValue());
    EXPECT_EQ(box->CheckState(), TkvtCheckState::kcsGrayed);
}

TEST_F(ControlBindings, UpdateControlValue_IntegerEditRoundsHalfToEven)
{
    struct TCase {
        const char *Name;
        TFieldValue Value;
        const char *Text;
    };
    // The halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where rounding half up
    // would give 3 and 4. Text that reads as an integer is normalised, so " 17" loses its blank,
    // and other text is shown unchanged.
    const TCase cases[] = {
        {"null", TFieldValue(), ""},           {"integer", TFieldValue(42), "42"},
        {"2.5 to even", TFieldValue(2.5), "2"}, {"3.5 to even", TFieldValue(3.5), "4"},
        {"-2.5 to even", TFieldValue(-2.5), "-2"}, {"integer text", TFieldValue(" 17"), "17"},
        {"other text", TFieldValue("abc"), "abc"},
    };
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imInteger);
    Bind(edit);
    for (const TCase &c : cases) {
        // A leftover "x" would reveal a null that fails to clear the edit, since an empty edit
        // could not be told from one that was skipped.
        edit->SetText(QStringLiteral("x"));
        Show(c.Value);
        EXPECT_EQ(edit->Text(), QString::fromUtf8(c.Text)) << c.Name;
    }
}

TEST_F(ControlBindings, UpdateControlValue_FloatEditWritesTheProcessSeparator)
{
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        SetSeparator(separator);
        // The expected texts carry "#" where the separator belongs, so one table serves both runs:
        // "12#50" becomes "12,50" or "12.50".
        const auto expect = [&](const char *AText) { return QString::fromUtf8(AText).replace(u'#', separator); };
        struct TCase {
            const char *Name;
            TFieldValue Value;
            const char *Text;
        };
        // Built with the current separator so that the text reads as a number in both runs and is
        // formatted like one.
        const QString typed = QStringLiteral("3") + separator + QStringLiteral("25");
        const TCase cases[] = {
            {"null", TFieldValue(), ""},
            {"float", TFieldValue(12.5), "12#50"},
            {"integer", TFieldValue(7), "7#00"},
            {"number text", TFieldValue(typed), "3#25"},
            {"other text", TFieldValue("n/a"), "n/a"},
        };
        TkvtEdit *edit = MakeEdit(TkvtInputMode::imFloat, 2);
        Bind(edit);
        for (const TCase &c : cases) {
            edit->SetText(QStringLiteral("x"));
            Show(c.Value);
            EXPECT_EQ(edit->Text(), expect(c.Text)) << c.Name << " with " << char(separator.unicode());
        }
        // Unbinds this run's edit, which stays alive in the window; otherwise the next run's
        // updates would go to it as well, since both are bound to VALUE.
        Owner.Bindings.Clear();
    }
}

TEST_F(ControlBindings, UpdateControlValue_FocusedEditIsNeverOverwritten)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    Bind(edit);
    Show(TFieldValue("first"));
    // Marks the edit as focused for the binding by calling the event method directly, so the test
    // does not depend on the window system giving it the focus.
    edit->DoEnter();
    edit->SetText(QStringLiteral("typing"));
    // Typing has already written "typing" to the record, so this silent write creates a real
    // difference between record and edit. A refresh that ignored the focus would show at once.
    Record->SetFieldSilent(QStringLiteral("VALUE"), TFieldValue("from elsewhere"));
    Owner.Bindings.UpdateAll();
    // The second argument asks to ignore the focus, and even then the text being typed in a plain
    // edit has to survive. A lookup behaves differently under the same call.
    Owner.Bindings.Items(0).UpdateControlValue(nullptr, true);
    EXPECT_EQ(edit->Text(), u"typing");
    edit->DoExit();
    // After leaving, the record wins: the edit takes over the foreign value instead of writing its
    // own old text back.
    Owner.Bindings.UpdateAll();
    EXPECT_EQ(edit->Text(), u"from elsewhere");
}

TEST_F(ControlBindings, UpdateControlValue_FocusedLookupOnlyWithIgnoreFocus)
{
    TkvtDataList items;
    items.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(1), QStringLiteral("one")});
    items.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(2), QStringLiteral("two")});
    auto *box = Make<TkvtLookupComboBox>();
    // The box displays NAME while the bound field holds ID, so a field value of 2 appears as the
    // text "two".
    box->SetupLookup(&items, QStringLiteral("NAME"), QStringLiteral("ID"));
    Bind(box);
    Show(TFieldValue(1));
    EXPECT_EQ(box->KeyValue().AsInt64(), 1);
    box->DoEnter();
    Record->SetFieldSilent(QStringLiteral("VALUE"), TFieldValue(2));
    Owner.Bindings.UpdateAll();
    EXPECT_EQ(box->KeyValue().AsInt64(), 1);
    // Unlike a plain edit, a focused lookup does follow the record when the caller asks to ignore
    // the focus; the ordinary UpdateAll just before left key 1 in place.
    Owner.Bindings.Items(0).UpdateControlValue(nullptr, true);
    EXPECT_EQ(box->KeyValue().AsInt64(), 2);
    EXPECT_EQ(box->Text(), u"two");
}

TEST_F(ControlBindings, BindingValueAsDate_ReadsIsoLocalFormatsAndDays)
{
    // Fixes the local date format for the cases below, where "05.03.2024" has to be read day first
    // as the fifth of March.
    Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    struct TCase {
        const char *Name;
        TFieldValue Value;
        Rtl::TDateTime Date;
    };
    const Rtl::TDateTime march5 = Rtl::EncodeDate(2024, 3, 5);
    // Dates are counted in days with the time as a fraction, so 14:30 adds 14.5 / 24, about 0.604,
    // to the day number.
    const Rtl::TDateTime march5At1430 = Rtl::TDateTime(march5.Value() + Rtl::EncodeTime(14, 30, 0, 0).Value());
    // Numbers are taken as day counts, integers without a time and floats with one. Null, a
    // boolean and text that is no date all give the empty date, not an error.
    const TCase cases[] = {
        {"null", TFieldValue(), Rtl::TDateTime()},
        {"ISO with T", TFieldValue("2024-03-05T14:30:00"), march5At1430},
        {"ISO with blank", TFieldValue("2024-03-05 14:30:00"), march5At1430},
        {"local date", TFieldValue("05.03.2024"), march5},
        {"local date-time", TFieldValue("05.03.2024 14:30:00"), march5At1430},
        {"no date", TFieldValue("soon"), Rtl::TDateTime()},
        {"integer days", TFieldValue(qint64(march5.Value())), march5},
        {"float", TFieldValue(march5At1430.Value()), march5At1430},
        {"date-time", TFieldValue(march5), march5},
        {"boolean", TFieldValue(true), Rtl::TDateTime()},
    };
    for (const TCase &c : cases)
        EXPECT_NEAR(BindingValueAsDate(c.Value).Value(), c.Date.Value(), 1e-9) << c.Name;
}

TEST_F(ControlBindings, UpdateControlValue_DateEditShowsIsoTextAndClearsOnNoDate)
{
    auto *edit = Make<TkvtDateEdit>();
    Bind(edit);
    Show(TFieldValue("2024-03-05T14:30:00"));
    // Date() gives the day alone, so the 14:30 in the text does not disturb the comparison. The
    // valid date also comes first so that the clearing below has something to clear.
    EXPECT_EQ(edit->Date(), Rtl::EncodeDate(2024, 3, 5));
    Show(TFieldValue("no date at all"));
    EXPECT_EQ(edit->DateTime().Value(), 0);
}

TEST_F(ControlBindings, UpdateControlValue_CalendarKeepsItsDateOnNull)
{
    auto *calendar = Make<TkvtMonthCalendar>();
    // Set before binding, so this date is not written to the record. It must then survive two
    // updates with a null: the one made by Bind and the one made by Show.
    calendar->SetDate(Rtl::EncodeDate(2023, 1, 2));
    Bind(calendar);
    Show(TFieldValue());
    EXPECT_EQ(calendar->Date(), Rtl::EncodeDate(2023, 1, 2));
    Show(TFieldValue("2024-03-05"));
    EXPECT_EQ(calendar->Date(), Rtl::EncodeDate(2024, 3, 5));
}

TEST_F(ControlBindings, UpdateControlValue_RadioMatchesValueWithoutItsChangeEvent)
{
    auto *button = Make<TkvtRadioButton>();
    button->SetValue(QStringLiteral("abc"));
    int changes = 0;
    // Installed before Bind, so the binding keeps it as the backup handler. A count of zero shows
    // that checking and unchecking from the record does not reach it.
    button->OnChange = [&](QObject *) { ++changes; };
    Bind(button);
    // Differs from the button's "abc" in case alone, so the match has to ignore case.
    Show(TFieldValue("ABC"));
    EXPECT_TRUE(button->Checked());
    Show(TFieldValue("other"));
    EXPECT_FALSE(button->Checked());
    EXPECT_EQ(changes, 0);
}

TEST_F(ControlBindings, UpdateControlValue_MemoPlatformEditAndImage)
{
    auto *memo = Make<TkvtMemo>();
    auto *line = Make<QLineEdit>();
    auto *image = Make<TkvtImage>();
    // The three controls share one field, so a single Show has to update them together, each in
    // its own way.
    Bind(memo);
    Bind(line);
    Bind(image);
    Show(TFieldValue("text"));
    EXPECT_EQ(memo->Text(), u"text");
    EXPECT_EQ(line->text(), u"text");
    // Text that is no picture shows none and raises nothing.
    EXPECT_TRUE(image->IsEmpty());
    // A small picture of uneven sides, encoded by a separate image control, gives the field valid
    // Base64 text; the size 4 by 3 then proves that it was decoded and not turned.
    QImage picture(4, 3, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    TkvtImage source;
    source.SetPicture(picture);
    Show(TFieldValue(source.SaveToBase64(TkvtImageFormat::ifPNG)));
    EXPECT_EQ(image->Picture().size(), QSize(4, 3));
    Show(TFieldValue());
    EXPECT_TRUE(image->IsEmpty());
}

// ---- writing values ----

TEST_F(ControlBindings, PostControlValue_FloatEditWritesOnlyFinishedNumbers)
{
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        SetSeparator(separator);
        struct TCase {
            const char *Name;
            const char *Text;
            TFieldValue Written;
        };
        // Both comma and point are accepted as decimal signs whatever the process separator is,
        // and blanks between digits are dropped: "1 234,5" becomes 1234.5. Text such as "12," or
        // "-" is unfinished and must not leave a number in the field.
        const TCase cases[] = {
            {"trailing comma", "12,", TFieldValue()},
            {"trailing point", "12.", TFieldValue()},
            {"lone minus", "-", TFieldValue()},
            {"empty", "", TFieldValue()},
            {"comma decimals", "12,5", TFieldValue(12.5)},
            {"point decimals", "12.5", TFieldValue(12.5)},
            {"blank grouping", "1 234,5", TFieldValue(1234.5)},
            {"negative", "-0,25", TFieldValue(-0.25)},
        };
        TkvtEdit *edit = MakeEdit(TkvtInputMode::imFloat);
        Bind(edit);
        for (const TCase &c : cases) {
            // Back to null before each case, so that a number left by the previous one cannot pass
            // for the result, and unfinished text is seen to have written nothing.
            Record->SetFieldSilent(QStringLiteral("VALUE"), TFieldValue());
            edit->DoEnter();
            edit->SetText(QString::fromUtf8(c.Text));
            // The type is compared as well as the value, so a field holding the typed characters
            // as text would fail.
            EXPECT_EQ(Value().FieldType(), c.Written.FieldType()) << c.Name;
            EXPECT_EQ(Value().CompareTo(c.Written), 0) << c.Name << " with " << char(separator.unicode());
            edit->DoExit();
        }
        Owner.Bindings.Clear();
    }
}

TEST_F(ControlBindings, PostControlValue_IntegerEditWritesNullNumbersOrText)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imInteger);
    Bind(edit);
    Show(TFieldValue(5));
    edit->DoEnter();
    // The grouping blank is dropped and a true integer is stored. The three edits happen within
    // one focus, which also shows that the record follows each change before the control is left.
    edit->SetText(QStringLiteral("1 234"));
    EXPECT_EQ(Value().FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(Value().IntValue(), 1234);
    edit->SetText(QString());
    EXPECT_TRUE(Value().IsNull());
    // Text that is no integer is kept as a string instead of being dropped or cut to 12.
    edit->SetText(QStringLiteral("12a"));
    EXPECT_EQ(Value().FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(Value().StringValue(), u"12a");
}

TEST_F(ControlBindings, PostControlValue_CheckBoxAndRadioButton)
{
    auto *box = Make<TkvtCheckBox>();
    box->SetAllowGrayed(true);
    Bind(box);
    Show(TFieldValue(false));
    box->SetCheckState(TkvtCheckState::kcsChecked);
    EXPECT_TRUE(Value().BoolValue());
    // The field holds true from the step before, so a grayed state written as null or false would
    // be noticed.
    box->SetCheckState(TkvtCheckState::kcsGrayed);
    EXPECT_TRUE(Value().BoolValue()) << "a grayed box writes nothing";
    Owner.Bindings.Clear();

    struct TCase {
        const char *Name;
        const char *ButtonValue;
        TFieldValue Written;
    };
    // The button's value is trimmed before it is written: " 7 " becomes the integer 7, and a value
    // of blanks writes nothing, which leaves "untouched" in the field.
    const TCase cases[] = {
        {"integer value", " 7 ", TFieldValue(qint64(7))},
        {"text value", "abc", TFieldValue("abc")},
        {"empty value", "  ", TFieldValue("untouched")},
    };
    for (const TCase &c : cases) {
        auto *button = Make<TkvtRadioButton>();
        button->SetValue(QString::fromUtf8(c.ButtonValue));
        Bind(button);
        Show(TFieldValue("untouched"));
        button->SetChecked(true);
        EXPECT_EQ(Value().FieldType(), c.Written.FieldType()) << c.Name;
        EXPECT_EQ(Value().CompareTo(c.Written), 0) << c.Name;
        // Releases the button, so the values of the next case are shown to that case's button and
        // not to this one too.
        Owner.Bindings.Clear();
    }
}

TEST_F(ControlBindings, PostControlValue_WritesOnlyARealChange)
{
    int changes = 0;
    List.SetOnFieldChanging([&](TkvtDataList *, TkvtDataRecord *, const QString &, const Rtl::TVariant &, const Rtl::TVariant &,
                                bool &) { ++changes; });
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imFloat);
    Bind(edit);
    Show(TFieldValue(12.5));
    // Drops whatever the setup counted, so that the numbers below stand for the edits alone.
    changes = 0;
    edit->DoEnter();
    // The same number, and the same text: nothing is written.
    edit->SetText(QStringLiteral("12,50"));
    EXPECT_EQ(changes, 0);
    // A different number passes the comparison and reaches the list's changing event exactly once.
    edit->SetText(QStringLiteral("13"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Value().FloatValue(), 13.0);
}

// A value with more decimals than the edit shows is not rounded by a post of the unedited edit (a
// record left in a navigator posts its bindings); an integer edit's rounding neither.
TEST_F(ControlBindings, PostControlValue_TheShownRoundingOfAValueIsNoEdit)
{
    SetSeparator(u',');
    struct TCase {
        const char *Name;
        TkvtInputMode Mode;
        TFieldValue Value;
        const char *Shown;
    };
    // Reading the edit back would give 5.35 for 5.345 and 7 for 7.4. The post therefore has to
    // recognise the shown text as unedited, or simply leaving the record would lose decimals.
    const TCase cases[] = {
        {"float", TkvtInputMode::imFloat, TFieldValue(5.345), "5,35"},
        {"integer", TkvtInputMode::imInteger, TFieldValue(7.4), "7"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtEdit *edit = MakeEdit(c.Mode);
        TkvtControlBinding *binding = Bind(edit);
        Show(c.Value);
        // Stops the test if the text is not really rounded, because the posts below would then
        // prove nothing.
        ASSERT_EQ(edit->Text(), QString::fromUtf8(c.Shown));
        // Posts twice, through the binding itself and through the collection, since an owner may
        // use either way.
        binding->PostControlValue();
        Owner.Bindings.PostAll();
        EXPECT_EQ(Value().CompareTo(c.Value), 0);
        // Guards the integer case in particular: 7.4 must remain a float and not turn into an
        // integer.
        EXPECT_EQ(Value().FieldType(), c.Value.FieldType());
        // Another number typed is an edit.
        edit->DoEnter();
        edit->SetText(QStringLiteral("8"));
        EXPECT_EQ(Value().AsFloat(), 8.0);
        edit->DoExit();
        Owner.Bindings.Clear();
    }
}

TEST_F(ControlBindings, PostControlValue_RefusedValueIsShownBackWithoutRewriting)
{
    int attempts = 0;
    // Refuses each write and counts the attempts. The count matters as much as the result, because
    // setting the box back is itself a change that could trigger another write.
    List.SetOnFieldChanging([&](TkvtDataList *, TkvtDataRecord *, const QString &, const Rtl::TVariant &, const Rtl::TVariant &,
                                bool &AAllow) {
        ++attempts;
        AAllow = false;
    });
    auto *box = Make<TkvtCheckBox>();
    Bind(box);
    // Written silently so that the refusing handler does not take part in the setup; the final
    // count of one depends on it.
    Record->SetFieldSilent(QStringLiteral("VALUE"), TFieldValue(false));
    Owner.Bindings.UpdateAll();
    box->SetChecked(true);
    EXPECT_FALSE(Value().BoolValue());
    // The refused check mark is taken back, so the control again agrees with the record.
    EXPECT_FALSE(box->Checked());
    EXPECT_EQ(attempts, 1);
}

TEST_F(ControlBindings, PostControlValue_NothingWhileTheOwnerPushesOrNavigates)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    Bind(edit);
    Show(TFieldValue("kept"));
    // While the owner pushes values, a change of the control comes from the record and must not be
    // written back to it.
    Owner.Updating = true;
    edit->SetText(QStringLiteral("pushed"));
    Owner.Updating = false;
    Owner.Navigating = true;
    edit->SetText(QStringLiteral("moving"));
    EXPECT_EQ(Value().StringValue(), u"kept");
    Owner.Navigating = false;
    // Without a current record there is nothing to write to. Value() still works here because it
    // reads the fixture's own pointer, not the owner's.
    Owner.Record = nullptr;
    edit->SetText(QStringLiteral("no record"));
    EXPECT_EQ(Value().StringValue(), u"kept");
}

TEST_F(ControlBindings, CommitValue_LeavingAfterEditsPostsOnceWithTheValueAtFocus)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    Bind(edit);
    Show(TFieldValue("before"));
    // The value at this moment, "before", is what the post has to report as the old one, even
    // though the record changes with both edits that follow.
    edit->DoEnter();
    edit->SetText(QStringLiteral("a"));
    edit->SetText(QStringLiteral("after"));
    // The record already holds "after", but the owner hears of it on leaving, so the intermediate
    // "a" does not appear in a post.
    EXPECT_TRUE(Owner.Posts.empty());
    edit->DoExit();
    ASSERT_EQ(Owner.Posts.size(), 1u);
    EXPECT_EQ(Owner.Posts[0].FieldName, u"VALUE");
    EXPECT_EQ(Owner.Posts[0].OldValue.StringValue(), u"before");
    EXPECT_EQ(Owner.Posts[0].NewValue.StringValue(), u"after");
    // Entering and leaving again without an edit posts nothing.
    edit->DoEnter();
    edit->DoExit();
    EXPECT_EQ(Owner.Posts.size(), 1u);
}

// The owner moves to another record while the control has the focus: leaving it posts nothing
// for a record nobody edited, whether the control was shown the new record or not; an edit made
// after the move posts with the new record's own value as the old one.
TEST_F(ControlBindings, CommitValue_ComparesValuesOfTheCurrentRecordOnly)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    Bind(edit);
    Show(TFieldValue("first"));
    TkvtDataRecord *first = Record;
    TkvtDataRecord *second = List.Add({QStringLiteral("ID"), QStringLiteral("VALUE")}, {qint64(2), QStringLiteral("second")});
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown the new record" : "not shown it");
        Owner.Posts.clear();
        Owner.Record = first;
        Owner.Bindings.UpdateAll();
        // Entered on the first record and left on the second. Comparing the value remembered at
        // entry with the current one would see "first" against "second" and report an edit that
        // did not happen.
        edit->DoEnter();
        Owner.Record = second;
        if (shown)
            Owner.Bindings.UpdateAll();
        edit->DoExit();
        EXPECT_TRUE(Owner.Posts.empty());
    }
    // Entered on the second record and edited on the first: the old value has to be "first", taken
    // from the record being edited, and not "second" from the time of entry.
    edit->DoEnter();
    Owner.Record = first;
    Owner.Bindings.UpdateAll();
    edit->SetText(QStringLiteral("edited"));
    edit->DoExit();
    ASSERT_EQ(Owner.Posts.size(), 1u);
    EXPECT_EQ(Owner.Posts[0].OldValue.StringValue(), u"first");
    EXPECT_EQ(Owner.Posts[0].NewValue.StringValue(), u"edited");
    EXPECT_EQ(second->GetField(QStringLiteral("VALUE")).StringValue(), u"second");
}

TEST_F(ControlBindings, Transforms_DecodeOnShowAndEncodeOnWrite)
{
    // Switched on before binding, since the decoded text is checked right after Bind with no
    // further update.
    Owner.Crypto = true;
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    Record->SetFieldSilent(QStringLiteral("VALUE"), TFieldValue("enc:secret"));
    Bind(edit);
    EXPECT_EQ(edit->Text(), u"secret");
    edit->DoEnter();
    edit->SetText(QStringLiteral("other"));
    EXPECT_EQ(Value().StringValue(), u"enc:other");
    edit->DoExit();
    ASSERT_EQ(Owner.Posts.size(), 1u);
    // Posts carry the decoded values while the record stores the encoded one, so this edit stores
    // "enc:other" but reports "secret" and "other".
    EXPECT_EQ(Owner.Posts[0].OldValue.StringValue(), u"secret");
    EXPECT_EQ(Owner.Posts[0].NewValue.StringValue(), u"other");
}

// ---- hooking ----

TEST_F(ControlBindings, Hooking_TakesOverTheEventsAndGivesThemBack)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    QStringList calls;
    // The three handlers are set before Bind, so the binding takes them over as backups and the
    // owner's handlers have to call them in turn.
    edit->OnChange = [&](QObject *) { calls << QStringLiteral("change"); };
    edit->OnEnter = [&](QObject *) { calls << QStringLiteral("enter"); };
    edit->OnExit = [&](QObject *) { calls << QStringLiteral("exit"); };
    Bind(edit);
    edit->DoEnter();
    edit->SetText(QStringLiteral("bound"));
    edit->DoExit();
    EXPECT_EQ(calls, (QStringList{"enter", "change", "exit"}));
    EXPECT_EQ(Value().StringValue(), u"bound");
    // Removing the binding puts the control's own handlers back: the next edit calls OnChange once
    // and no longer reaches the record.
    Owner.Bindings.RemoveByControl(edit);
    calls.clear();
    edit->SetText(QStringLiteral("free"));
    EXPECT_EQ(calls, QStringList{"change"});
    EXPECT_EQ(Value().StringValue(), u"bound");
}

TEST_F(ControlBindings, AddBinding_SameControlReusesTheBinding)
{
    List.Add({QStringLiteral("ID"), QStringLiteral("VALUE"), QStringLiteral("OTHER")},
             {qint64(2), QStringLiteral("v"), QStringLiteral("o")});
    // Record numbers start at 1 with the record from SetUp, so 2 is the one just added, which has
    // both fields.
    Owner.Record = List.FindByRecNo(2);
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    TkvtControlBinding *first = Owner.Bindings.AddBinding(edit, QStringLiteral("VALUE"));
    // Binding the control again moves the existing binding to the new field instead of adding a
    // second one. Two bindings on one control would both claim its events, and FindByControl could
    // return just one.
    TkvtControlBinding *second = Owner.Bindings.AddBinding(edit, QStringLiteral("OTHER"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(Owner.Bindings.Count(), 1);
    EXPECT_EQ(edit->Text(), u"o");
    // Field names are found regardless of case.
    EXPECT_EQ(Owner.Bindings.FindByFieldName(QStringLiteral("other")), first);
    EXPECT_EQ(first->DisplayName(), u"? -> OTHER");
}

TEST_F(ControlBindings, DestroyedControlLeavesTheBindings)
{
    TkvtEdit *edit = MakeEdit(TkvtInputMode::imText);
    Bind(edit);
    Bind(Make<TkvtCheckBox>());
    // The binding has to notice the deletion by itself, without a call of RemoveByControl. The
    // final UpdateAll would otherwise reach a control that no longer exists.
    delete edit;
    ASSERT_EQ(Owner.Bindings.Count(), 1);
    EXPECT_NE(qobject_cast<TkvtCheckBox *>(Owner.Bindings.Items(0).Control()), nullptr);
    Owner.Bindings.UpdateAll();
}

TEST_F(ControlBindings, ApplyFieldDefSettings_CopiesTypeRangeLengthAndRequired)
{
    // The definitions have to exist before AddBinding, which applies them. The minimum of 0 is
    // what forbids negative numbers for QTY; PRICE has no minimum and still allows them.
    List.FieldDefs().Add(QStringLiteral("QTY")).AsInteger().SetMinValue(0).SetRequired(true);
    List.FieldDefs().Add(QStringLiteral("PRICE")).AsFloat();
    List.FieldDefs().Add(QStringLiteral("NAME")).AsString(20);
    TkvtEdit *qty = MakeEdit(TkvtInputMode::imText);
    TkvtEdit *price = MakeEdit(TkvtInputMode::imText);
    // Starts in float mode so that the switch to text by a string definition is visible; the other
    // two start in text mode for the same reason.
    TkvtEdit *name = MakeEdit(TkvtInputMode::imFloat);
    Owner.Bindings.AddBinding(qty, QStringLiteral("QTY"));
    Owner.Bindings.AddBinding(price, QStringLiteral("PRICE"));
    Owner.Bindings.AddBinding(name, QStringLiteral("NAME"));
    EXPECT_EQ(qty->NumberSettings().InputMode(), TkvtInputMode::imInteger);
    EXPECT_FALSE(qty->NumberSettings().AllowNegative());
    EXPECT_TRUE(qty->NumberSettings().UseMinValue());
    EXPECT_EQ(qty->Validation().Kind(), TkvtValidationKind::vkRequired);
    EXPECT_EQ(price->NumberSettings().InputMode(), TkvtInputMode::imFloat);
    EXPECT_TRUE(price->NumberSettings().AllowNegative());
    EXPECT_EQ(name->NumberSettings().InputMode(), TkvtInputMode::imText);
    EXPECT_EQ(name->MaxLength(), 20);
    EXPECT_EQ(name->Validation().Kind(), TkvtValidationKind::vkNone);
}

// A lookup on an integer key still types its search text, a date edit on a day number its dates;
// the length limit and Required still apply.
TEST_F(ControlBindings, ApplyFieldDefSettings_LeavesLookupsAndDateEditsTheirInputMode)
{
    List.FieldDefs().Add(QStringLiteral("CUSTOMER_ID")).AsInteger().SetRequired(true);
    List.FieldDefs().Add(QStringLiteral("DAY")).AsInteger();
    auto *lookup = Make<TkvtLookupComboBox>();
    auto *date = Make<TkvtDateEdit>();
    // Both modes are read before binding, so the comparison afterwards shows whether the integer
    // definitions changed them.
    const TkvtInputMode lookupMode = lookup->NumberSettings().InputMode();
    const TkvtInputMode dateMode = date->NumberSettings().InputMode();
    Owner.Bindings.AddBinding(lookup, QStringLiteral("CUSTOMER_ID"));
    Owner.Bindings.AddBinding(date, QStringLiteral("DAY"));
    EXPECT_EQ(lookup->NumberSettings().InputMode(), lookupMode);
    EXPECT_EQ(date->NumberSettings().InputMode(), dateMode);
    // Gives the check above its meaning: had the lookup started in integer mode, an unchanged mode
    // would say nothing.
    EXPECT_NE(lookupMode, TkvtInputMode::imInteger);
    EXPECT_EQ(lookup->Validation().Kind(), TkvtValidationKind::vkRequired);
}

} // namespace
