/*
 * Drives a TkvtEdit through its key handlers and setters and compares the resulting text, caret,
 * change count or validation state with expected values. The fixture gives each test a shown
 * window; the tests create edits in it, configure the mask, number settings or validation, and
 * then type characters or put text in. Number formatting follows the process-wide
 * Rtl::FormatSettings, so the fixture saves that before the test body and restores it afterwards.
 * Tests whose outcome depends on the decimal separator set it themselves before they create an
 * edit. Table rows create and delete their own edit, so no state passes from one row to the next.
 */
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "kvtControlsTestSupport.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <memory>

namespace {

using namespace ControlsTest;

// Masks, number input and validation of the edit, under both decimal separators where the
// separator matters.
class EditInput : public TControlsTest {
protected:
    // The settings are copied after the base set-up and before the test body, so TearDown can undo
    // any separator a test chooses.
    void SetUp() override
    {
        TControlsTest::SetUp();
        FSavedSettings = Rtl::FormatSettings();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 200);
        Window->show();
    }
    void TearDown() override
    {
        // The window goes first: as the parent it deletes the edits a test left alive, while
        // Owner, a member of the fixture, still exists. The rest follows in the reverse order of
        // SetUp.
        Window.reset();
        Rtl::FormatSettings() = FSavedSettings;
        TControlsTest::TearDown();
    }
    // This writes settings shared by the whole process, so the separator stays in force for edits
    // made earlier as well, until TearDown.
    static void SetSeparator(QChar ASeparator) { Rtl::FormatSettings().DecimalSeparator = ASeparator; }

    // The window owns the edit as its Qt parent. A test may still delete it sooner, because a
    // destroyed QWidget takes itself off its parent's list of children and is not deleted a second
    // time.
    TkvtEdit *Make()
    {
        auto *edit = new TkvtEdit(Window.get(), &Owner);
        edit->SetBounds(10, 10, 200, 30);
        edit->show();
        return edit;
    }
    // The mask is in place before the edit takes the focus, so the entering of the field and the
    // typing after it both meet the finished mask.
    TkvtEdit *MakeMasked(const QString &AMask)
    {
        TkvtEdit *edit = Make();
        edit->EditMask().SetMask(AMask);
        edit->SetFocus();
        return edit;
    }
    // Sets only the input mode. Limits and the permission for negatives keep their initial values
    // unless the caller sets them before typing.
    TkvtEdit *MakeNumber(TkvtInputMode AMode)
    {
        TkvtEdit *edit = Make();
        edit->NumberSettings().SetInputMode(AMode);
        edit->SetFocus();
        return edit;
    }
    // Calls the character handler directly, without HandleKeyDown, so keys such as Backspace and
    // Delete have to go through Down. The characters go in one at a time, and a refused one does
    // not stop those after it.
    static void Type(TkvtEdit *AEdit, const QString &AText)
    {
        for (const QChar ch : AText)
            AEdit->HandleKeyPress(ch);
    }
    // HandleKeyDown takes the key by reference and may rewrite it, hence the local copy. The tests
    // here look at the text and ignore whether the key was consumed.
    static void Down(TkvtEdit *AEdit, TkvtKey AKey)
    {
        TkvtKey key = AKey;
        AEdit->HandleKeyDown(key, Qt::NoModifier);
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;

private:
    Rtl::TFormatSettings FSavedSettings;
};

// Raw text is laid into the slots from left to right, and literals are added around it. With
// ###-## and 1234 the digits 123 fill the first three slots, the hyphen is stepped over, 4 takes
// the next slot and the last one shows an underscore.
TEST_F(EditInput, MaskTable)
{
    struct TCase {
        const char *Name;
        QString Mask;
        QString Raw;
        bool SaveLiterals;
        // The display text always has the full shape of the mask here, with underscores for empty
        // slots, while the raw text holds only what was filled in, plus literals when SaveLiterals
        // is on. So (12_) on the screen is (12) as a saved raw value.
        QString ExpectedMasked;
        QString ExpectedRaw;
    };
    const TCase cases[] = {
        {"DigitsAndHyphen", "###-##", "1234", false, "123-4_", "1234"},
        {"LettersLatinAndRussian", "@@", u"aЁ"_qs, false, u"aЁ"_qs, u"aЁ"_qs},
        {"ADigitInALetterSlotBlocksTheRest", "@@", "a1", false, "a_", "a"},
        {"AnySlotTakesAnything", "**", "1z", false, "1z", "1z"},
        {"SavedLiteralsComeBackWhereTheyStand", "(###)", "(12)", true, "(12_)", "(12)"},
        {"EmptyValueShowsPlaceholdersAndLiterals", "+7 ###", "", false, "+7 ___", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtEdit *edit = Make();
        edit->EditMask().SetMask(c.Mask);
        edit->EditMask().SetSaveLiterals(c.SaveLiterals);
        // The raw text comes last, so that it is read with this row's mask and literal setting
        // already in force.
        edit->SetRawText(c.Raw);
        EXPECT_EQ(edit->GetDisplayText(), c.ExpectedMasked);
        EXPECT_EQ(edit->RawText(), c.ExpectedRaw);
        delete edit;
    }
}

TEST_F(EditInput, Mask_TypingStartsInTheFirstSlotAndSkipsLiterals)
{
    TkvtEdit *edit = MakeMasked(QStringLiteral("(###) ##"));
    // Index 0 is the opening bracket, which is no slot, so the first digit has to move on to index
    // 1.
    edit->SetCaretPos(0);
    Type(edit, QStringLiteral("123"));
    EXPECT_EQ(edit->GetDisplayText(), QStringLiteral("(123) __"));
    // The digits take indexes 1 to 3; the closing bracket is 4 and the blank is 5, which makes 6
    // the next slot.
    EXPECT_EQ(edit->CaretPos(), 6) << "past the literals to the next slot";
    Type(edit, QStringLiteral("45"));
    // Both remaining slots, 6 and 7, are filled, so the caret stands at the length of the mask.
    EXPECT_EQ(edit->CaretPos(), 8);
    EXPECT_EQ(edit->RawText(), QStringLiteral("12345"));

    // This mask has no literal after its last slot, so the caret stops right behind the digit
    // instead of looking for another slot.
    TkvtEdit *code = MakeMasked(QStringLiteral("(###"));
    code->SetCaretPos(0);
    Type(code, QStringLiteral("987"));
    EXPECT_EQ(code->GetDisplayText(), QStringLiteral("(987"));
    EXPECT_EQ(code->CaretPos(), 4) << "after the third digit: the end";

    TkvtEdit *letters = MakeMasked(QStringLiteral("@@"));
    // The refused 5 neither fills the second slot nor moves the caret, so the letter typed after
    // it lands there.
    Type(letters, u"Ж5ё"_qs);
    EXPECT_EQ(letters->GetDisplayText(), u"Жё"_qs) << "the digit is refused";
}

TEST_F(EditInput, Mask_RefusedCharacterChangesNothing_AndBackspaceSparesLiterals)
{
    TkvtEdit *edit = MakeMasked(QStringLiteral("#"));
    int changes = 0;
    edit->OnChange = [&](QObject *) { ++changes; };
    Type(edit, QStringLiteral("x"));
    EXPECT_EQ(edit->GetDisplayText(), QStringLiteral("_"));
    EXPECT_EQ(changes, 0);
    // CanUndo therefore tells that a step was recorded, not that the text differs from what it was
    // before the key.
    EXPECT_TRUE(edit->CanUndo()) << "the refused key still records its undo step";

    TkvtEdit *phone = MakeMasked(QStringLiteral("##-##"));
    Type(phone, QStringLiteral("1234"));
    // The first two Backspaces empty the slots at indexes 4 and 3. The third one meets the hyphen
    // at index 2, passes over it and empties index 1, where the caret stays.
    Down(phone, TkvtKey::Back);
    Down(phone, TkvtKey::Back);
    EXPECT_EQ(phone->GetDisplayText(), QStringLiteral("12-__"));
    Down(phone, TkvtKey::Back);
    EXPECT_EQ(phone->GetDisplayText(), QStringLiteral("1_-__")) << "the hyphen stays, the digit before it goes";
    EXPECT_EQ(phone->CaretPos(), 1);
}

// The raw text has no way to express a gap in the middle. Deleting the 2 shows 1_3 but yields 13,
// and writing 13 back fills the slots from the left. Assigning RawText to itself can therefore
// move characters to other slots.
TEST_F(EditInput, Mask_EmptySlotCollapsesWhenTheTextIsRebuilt)
{
    TkvtEdit *edit = MakeMasked(QStringLiteral("###"));
    Type(edit, QStringLiteral("123"));
    edit->SetCaretPos(1);
    Down(edit, TkvtKey::Delete);
    EXPECT_EQ(edit->GetDisplayText(), QStringLiteral("1_3"));
    EXPECT_EQ(edit->RawText(), QStringLiteral("13"));
    edit->SetRawText(edit->RawText());
    EXPECT_EQ(edit->GetDisplayText(), QStringLiteral("13_"));
}

// The filter judges a character by what the text holds at that moment. In -12-3 the second minus
// arrives at index 3 and is dropped, while the 3 after it is accepted. In 1,2.3 the point counts
// as a second separator, so only the digits go on and the text ends in 23.
TEST_F(EditInput, NumberTyping_Table)
{
    struct TCase {
        const char *Name;
        TkvtInputMode Mode;
        bool AllowNegative;
        QString Typed;
        QString Expected;
    };
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        SetSeparator(separator);
        const QString s(separator);
        // The table is built inside the loop because the expected float texts contain the
        // separator of the current pass.
        const TCase cases[] = {
            {"IntegerTakesDigitsAndOneLeadingMinus", TkvtInputMode::imInteger, true, "-12-3", "-123"},
            {"IntegerRefusesSeparatorsAndLetters", TkvtInputMode::imInteger, true, "1.2,a3", "123"},
            {"MinusOnlyAtTheStart", TkvtInputMode::imInteger, true, "5-", "5"},
            {"NoMinusWhenNegativesAreOff", TkvtInputMode::imInteger, false, "-7", "7"},
            {"FloatTurnsPointAndCommaIntoTheSeparator", TkvtInputMode::imFloat, true, "3.5", "3" + s + "5"},
            {"FloatRefusesASecondSeparator", TkvtInputMode::imFloat, true, "1,2.3", "1" + s + "23"},
        };
        for (const TCase &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " with " + QString(separator).toStdString());
            TkvtEdit *edit = MakeNumber(c.Mode);
            // The permission is set before typing, since the filter works on each key as it
            // arrives.
            edit->NumberSettings().SetAllowNegative(c.AllowNegative);
            Type(edit, c.Typed);
            EXPECT_EQ(edit->Text(), c.Expected);
            delete edit;
        }
    }
}

// A character typed over a selection replaces it: a minus over the whole text is at the start,
// a separator over the one selected is the only one.
TEST_F(EditInput, NumberTypingOverASelection_Table)
{
    struct TCase {
        const char *Name;
        TkvtInputMode Mode;
        QString Before;
        int SelStart, SelLength;
        QString Typed;
        QString Expected;
    };
    SetSeparator(u',');
    // In 1,5 the comma at index 1 is selected, so the typed comma replaces it and the 7 follows
    // it, giving 1,75. In 12 only the 2 is selected, so a minus would land at index 1; it is
    // refused and the selected character survives.
    const TCase cases[] = {
        {"MinusOverTheWholeText", TkvtInputMode::imInteger, "500", 0, 3, "-5", "-5"},
        {"MinusOverAMinus", TkvtInputMode::imInteger, "-12", 0, 3, "-7", "-7"},
        {"MinusOverTheTailIsRefused", TkvtInputMode::imInteger, "12", 1, 1, "-", "12"},
        {"SeparatorOverTheSeparator", TkvtInputMode::imFloat, "1,5", 1, 1, ",7", "1,75"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtEdit *edit = MakeNumber(c.Mode);
        edit->SetText(c.Before);
        // The selection is set after the text, as its start and length count characters of that
        // text.
        edit->SetSelStart(c.SelStart);
        edit->SetSelLength(c.SelLength);
        Type(edit, c.Typed);
        EXPECT_EQ(edit->Text(), c.Expected);
        delete edit;
    }
}

// Leaving the field rewrites a readable number: it is brought within the limits and formatted,
// floats with two decimals. For example 5 with a minimum of 10 becomes 10,00. For integers the
// limit itself is rounded, with halves going to the even neighbour, so a minimum of 2.5 turns 1
// into 2. Text that cannot be read as a number stays as it is and raises no OnChange.
TEST_F(EditInput, NumberExit_Table)
{
    struct TCase {
        const char *Name;
        TkvtInputMode Mode;
        QString Text;
        std::optional<double> Min, Max;
        QString Expected;
        bool Changes;
    };
    SetSeparator(u',');
    const TCase cases[] = {
        {"LeadingZerosVanish", TkvtInputMode::imInteger, "007", {}, {}, "7", true},
        {"FloatGetsItsDecimals", TkvtInputMode::imFloat, "3,5", {}, {}, "3,50", true},
        {"FloatWithAPointIsUnified", TkvtInputMode::imFloat, "3.5", {}, {}, "3,50", true},
        {"BelowTheMinimumBecomesIt", TkvtInputMode::imFloat, "5", 10.0, {}, "10,00", true},
        {"AboveTheMaximumBecomesIt", TkvtInputMode::imInteger, "12", {}, 10.0, "10", true},
        {"IntegerLimitRoundsHalvesToEven", TkvtInputMode::imInteger, "1", 2.5, {}, "2", true},
        {"WithinTheRangeStays", TkvtInputMode::imFloat, "10,00", 10.0, 20.0, "10,00", false},
        // Not integers: left for validation to report instead of becoming 0.
        {"IntegerWithAnInnerMinusStays", TkvtInputMode::imInteger, "12-3", {}, {}, "12-3", false},
        {"LoneMinusStays", TkvtInputMode::imInteger, "-", {}, {}, "-", false},
        {"FloatThatIsNoNumberStays", TkvtInputMode::imFloat, "1,2,3", {}, {}, "1,2,3", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtEdit *edit = MakeNumber(c.Mode);
        // A limit takes two settings, its switch and its value. An empty optional leaves both
        // untouched.
        if (c.Min) {
            edit->NumberSettings().SetUseMinValue(true);
            edit->NumberSettings().SetMinValue(*c.Min);
        }
        if (c.Max) {
            edit->NumberSettings().SetUseMaxValue(true);
            edit->NumberSettings().SetMaxValue(*c.Max);
        }
        edit->SetText(c.Text);
        int changes = 0;
        // Hooked up after SetText, so that only a change made by DoExit is counted.
        edit->OnChange = [&](QObject *) { ++changes; };
        edit->DoExit();
        EXPECT_EQ(edit->Text(), c.Expected);
        // Only whether a change was reported matters here, not how often.
        EXPECT_EQ(changes > 0, c.Changes);
        delete edit;
    }
}

// Validation covers two things, the number with its limits and the chosen kind, and one message
// remains. For a lone minus under the pattern ^z$ both fail, and the message of the kind replaces
// the one about the number.
TEST_F(EditInput, ValidationTable)
{
    struct TCase {
        const char *Name;
        TkvtInputMode Mode;
        TkvtValidationKind Kind;
        QString Regex;
        QString Text;
        bool Valid;
        QString Error;
    };
    const QString kindError = QStringLiteral("Ошибка поля");
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        SetSeparator(separator);
        // The message writes the limit 10.5 with the separator in force, so the expected text
        // changes with the loop.
        const QString ten = separator == u',' ? QStringLiteral("Максимум: 10,5") : QStringLiteral("Максимум: 10.5");
        // A phone is judged by its digits, not its punctuation: the passing one has 11, the
        // failing one 9. An empty email passes, so a field that must be filled needs vkRequired. A
        // pattern that does not compile makes the text invalid instead of letting it through.
        const TCase cases[] = {
            {"RequiredBlankFails", TkvtInputMode::imText, TkvtValidationKind::vkRequired, "", "  ", false, kindError},
            {"RequiredTextPasses", TkvtInputMode::imText, TkvtValidationKind::vkRequired, "", "a", true, ""},
            {"EmailEmptyPasses", TkvtInputMode::imText, TkvtValidationKind::vkEmail, "", "", true, ""},
            {"EmailGoodPasses", TkvtInputMode::imText, TkvtValidationKind::vkEmail, "", "a.b@c.ru", true, ""},
            {"EmailWithoutDomainFails", TkvtInputMode::imText, TkvtValidationKind::vkEmail, "", "a@b", false, kindError},
            {"PhoneElevenDigitsPasses", TkvtInputMode::imText, TkvtValidationKind::vkPhone, "", "+7 (912) 345-67-89", true, ""},
            {"PhoneNineDigitsFails", TkvtInputMode::imText, TkvtValidationKind::vkPhone, "", "912-345-67-8", false, kindError},
            {"RegexMatchPasses", TkvtInputMode::imText, TkvtValidationKind::vkRegex, "^[0-9]{3}$", "123", true, ""},
            {"RegexMismatchFails", TkvtInputMode::imText, TkvtValidationKind::vkRegex, "^[0-9]{3}$", "12", false, kindError},
            {"BadPatternFails", TkvtInputMode::imText, TkvtValidationKind::vkRegex, "([", "x", false, kindError},
            {"AboveTheMaximumIsReported", TkvtInputMode::imFloat, TkvtValidationKind::vkNone, "", "12", false, ten},
            {"IntegerWithInnerMinusIsReported", TkvtInputMode::imInteger, TkvtValidationKind::vkNone, "", "12-3", false,
             "Некорректное число"},
            {"KindMessageOverwritesTheNumberOne", TkvtInputMode::imInteger, TkvtValidationKind::vkRegex, "^z$", "-", false,
             kindError},
        };
        for (const TCase &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " with " + QString(separator).toStdString());
            TkvtEdit *edit = Make();
            edit->NumberSettings().SetInputMode(c.Mode);
            // The maximum is switched on for all rows, including those in text mode. There it has
            // no effect: 123 passes its pattern although it is above 10.5.
            edit->NumberSettings().SetUseMaxValue(true);
            edit->NumberSettings().SetMaxValue(10.5);
            edit->Validation().SetKind(c.Kind);
            edit->Validation().SetRegex(c.Regex);
            edit->Validation().SetErrorText(kindError);
            edit->SetText(c.Text);
            EXPECT_EQ(edit->Validate(), c.Valid);
            EXPECT_EQ(edit->Validation().State(), c.Valid ? TkvtValidationState::vsValid : TkvtValidationState::vsInvalid);
            // A successful validation leaves the message empty.
            EXPECT_EQ(edit->Validation().LastError(), c.Error);
            delete edit;
        }
    }
}

TEST_F(EditInput, PathologicalPattern_OverALongTextIsInvalidAtOnce)
{
    TkvtEdit *edit = Make();
    edit->Validation().SetKind(TkvtValidationKind::vkRegex);
    edit->Validation().SetRegex(QStringLiteral("^(a+)+$"));
    edit->Validation().SetErrorText(QStringLiteral("Неверный формат"));
    // The nested repetition can split 40 letters into groups in 2^39 ways, and the final
    // exclamation mark makes each of them fail. A plain backtracking search would hardly finish,
    // so the match has to be given up and count as a mismatch. The test sets no time limit of its
    // own; a regression would show as a very long run.
    edit->SetText(QString(40, u'a') + u'!');
    EXPECT_FALSE(edit->Validate());
    EXPECT_EQ(edit->Validation().LastError(), QStringLiteral("Неверный формат"));
}

TEST_F(EditInput, CustomValidation_AndReset)
{
    TkvtEdit *edit = Make();
    edit->Validation().SetKind(TkvtValidationKind::vkCustom);
    // The handler returns its verdict and its message through the reference parameters. It writes
    // the message even when it accepts the text.
    edit->OnValidate = [](QObject *, const QString &AText, bool &AIsValid, QString &AError) {
        AIsValid = AText == QStringLiteral("ok");
        AError = QStringLiteral("нужно ok");
    };
    edit->SetText(QStringLiteral("no"));
    EXPECT_FALSE(edit->Validate());
    EXPECT_EQ(edit->Validation().LastError(), QStringLiteral("нужно ok"));
    // The handler would still refuse the text at this point, yet the state becomes vsNone: a reset
    // forgets the verdict and does not work out a new one.
    edit->ResetValidation();
    EXPECT_EQ(edit->Validation().State(), TkvtValidationState::vsNone);
    EXPECT_TRUE(edit->Validation().LastError().isEmpty());
    edit->SetText(QStringLiteral("ok"));
    EXPECT_TRUE(edit->Validate());
}

// Reading accepts both comma and point whichever of them is in force, while writing uses the
// current separator and two decimals, so 1.5 becomes 1,50 or 1.50.
TEST_F(EditInput, AsFloatAndAsInteger_ReadAndWriteUnderTheProcessSeparator)
{
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        SetSeparator(separator);
        SCOPED_TRACE(QString(separator).toStdString());
        TkvtEdit *edit = Make();
        edit->SetText(QStringLiteral("2.25"));
        EXPECT_DOUBLE_EQ(edit->AsFloat(), 2.25);
        edit->SetText(QStringLiteral("2,25"));
        EXPECT_DOUBLE_EQ(edit->AsFloat(), 2.25);
        edit->SetText(QStringLiteral("x"));
        // Unreadable text gives 0, so the result alone does not tell it from a real zero.
        EXPECT_EQ(edit->AsFloat(), 0);
        edit->SetAsFloat(1.5);
        EXPECT_EQ(edit->Text(), QStringLiteral("1") + separator + QStringLiteral("50"));
        edit->SetAsInteger(-42);
        EXPECT_EQ(edit->AsInteger(), -42);
        edit->SetText(QStringLiteral("4x"));
        // The whole text has to be an integer; the leading 4 is not taken on its own.
        EXPECT_EQ(edit->AsInteger(), 0);
        delete edit;
    }
}

} // namespace
