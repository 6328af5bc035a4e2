/*
 * Exercises the validation rules of TkvtDataList by registering them on a TkvtDataListValidation
 * bound to a table, loading records and comparing the error texts that come back. Rules for a
 * single record run from one list of cases, each with its own table and validator, so no rule
 * carries over into the next case. Checks over a whole table share a fixture of four records and
 * also confirm that the read lock is given back, after exceptions too. Uniqueness is worked out by
 * the whole-table pass and again record by record, and the two answers have to agree.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Validation.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::At;
using kvtDataListTest::TClockScope;
using kvtDataListTest::TClientFormatScope;

namespace {

// Half past two in the afternoon rather than midnight, so that the future and past rules show
// whether they look at the time of day.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 30, 0));

using TAdd = std::function<void(TkvtDataListValidation &)>;
using TCells = std::vector<std::pair<QString, TFieldValue>>;

struct TRuleCase {
    const char *Name;
    // Registers the rules under test on the validator it is given; called once per case, before
    // the record exists.
    TAdd Add;
    TCells Cells;            // written into one record
    QStringList Messages;    // of ValidateRecord; empty: valid
};

// Runs one case from scratch: register the rules, fill one record, return its messages. The table
// is declared before the validator because the validator is given its address; locals are
// destroyed in reverse order, so the table goes last.
QStringList ValidateOne(const TAdd &AAdd, const TCells &ACells)
{
    TkvtDataList table;
    TkvtDataListValidation validation(&table);
    AAdd(validation);
    TkvtDataRecord *record = table.Add();
    // A field missing from the cells is never loaded. That is how a case with F alone shows what a
    // two-field rule does when G is absent.
    for (const auto &[name, value] : ACells)
        record->LoadField(name, value);
    return validation.ValidateRecord(record).GetAllErrorMessages();
}

TCells F(const TFieldValue &AValue) { return {{u"F"_s, AValue}}; }
TCells FG(const TFieldValue &AF, const TFieldValue &AG) { return {{u"F"_s, AF}, {u"G"_s, AG}}; }
// C is the field whose value switches the conditional required rule on or off.
TCells FC(const TFieldValue &AF, const TFieldValue &AC) { return {{u"F"_s, AF}, {u"C"_s, AC}}; }

// Expected messages begin with "f: " although the rules are added for "F", because the field name
// is lowered on registration. A second field quoted inside a text, such as "G" or "C", keeps the
// case it was given.
TEST(ValidationTests, Builders_FailAndPassAsTheirRulesSay)
{
    // Sets the decimal comma that "Minimum value is 1,5" needs; without it the text would follow
    // the settings of the machine.
    const TClientFormatScope format(u',');
    const TClockScope clock(kNow);
    const Rtl::TDateTime now = Rtl::TDateTime::FromQDateTime(kNow);
    // Serves both as the bound of the date rules and as a cell value. Adding 0.5 to its Value()
    // gives noon of the same day as a plain float, which the date rules still read as a date.
    const Rtl::TDateTime midnight = At(2024, 3, 5);
    const TAdd required = [](auto &v) { v.AddRequiredRule(u"F"_s); };
    // Length is taken from the value's text: 123 has three characters and passes, 12 has two and
    // fails. Null passes, so a field that must be present needs a required rule as well.
    const TAdd minLength3 = [](auto &v) { v.AddMinLengthRule(u"F"_s, 3); };
    // Goes by the kind of the value, not by its size: the float 42.0 fails although it is whole,
    // and so does true, while the text "42" passes because it reads as an integer.
    const TAdd integer = [](auto &v) { v.AddIntegerRule(u"F"_s); };
    // A blank text counts as nothing to check and passes, but the text is not trimmed before
    // matching, so one leading space fails a good address. The phone rule does trim.
    const TAdd email = [](auto &v) { v.AddEmailRule(u"F"_s); };
    const TAdd phone = [](auto &v) { v.AddPhoneRule(u"F"_s); };
    const TAdd url = [](auto &v) { v.AddUrlRule(u"F"_s); };
    const TAdd ip = [](auto &v) { v.AddIPAddressRule(u"F"_s); };
    // The sample word ends in "Ёё" because those two letters lie outside the А to я block of
    // Unicode, and a plain range would miss them. An empty text passes, but a single space is a
    // character that is not a letter and fails.
    const TAdd alpha = [](auto &v) { v.AddAlphaRule(u"F"_s); };
    // Entries are matched by text with only ASCII letters folded: "OK" finds "ok", "да" does not
    // find "Да", and the integer 5 finds "5".
    const TAdd inList = [](auto &v) { v.AddInListRule(u"F"_s, {u"Да"_s, u"ok"_s, u"5"_s}); };
    // The bound itself is excluded, so a cell holding exactly this midnight fails. Cells with text
    // are skipped, which is why "01.01.2000" passes although that date is earlier.
    const TAdd after = [midnight](auto &v) { v.AddDateAfterRule(u"F"_s, midnight); };
    // The error is filed under F, the first field, and names G in its text. When G was never
    // loaded there is nothing to compare and the record passes.
    const TAdd equal = [](auto &v) { v.AddFieldsEqualRule(u"F"_s, u"G"_s); };
    const TAdd greater = [](auto &v) { v.AddFieldGreaterThanRule(u"F"_s, u"G"_s); };
    // F is demanded only while C equals "Юр", and a text of spaces counts as empty. In the variant
    // with the number 1 as the condition, a cell with the text "1" still meets it.
    const TAdd requiredIf = [](auto &v) { v.AddRequiredIfRule(u"F"_s, u"C"_s, u"Юр"_s); };

    // Bounds of values, lengths and date ranges are inclusive: 1.5 passes a minimum of 1.5, 10
    // passes 0 to 10, and four characters pass 2 to 4. The positive rule rejects 0, which the
    // non-negative one accepts. A pattern may match anywhere unless it is anchored, so "б+" is
    // found in "абба" while "^\d{3}$" rejects "1234". The steps of 1.0 / 1440 are one minute of a
    // day, giving 14:31 and 14:29 around the fixed clock.
    const std::vector<TRuleCase> cases = {
        {"RequiredNullFails", required, F(TFieldValue()), {u"f: Field is required"_s}},
        {"RequiredBlankTextFails", required, F(u" \t "_s), {u"f: Field is required"_s}},
        {"RequiredIntegerZeroPasses", required, F(0), {}},
        {"RequiredOwnMessage", [](auto &v) { v.AddRequiredRule(u"F"_s, u"Заполните"_s); }, F(TFieldValue()),
         {u"f: Заполните"_s}},
        {"MinLengthIntegerTextLong", minLength3, F(123), {}},
        {"MinLengthIntegerTextShort", minLength3, F(12), {u"f: Minimum length is 3 characters"_s}},
        {"MinLengthNullPasses", minLength3, F(TFieldValue()), {}},
        {"MaxLengthCountsCodeUnits", [](auto &v) { v.AddMaxLengthRule(u"F"_s, 3); }, F(u"абвг"_s),
         {u"f: Maximum length is 3 characters"_s}},
        {"LengthRangeBelow", [](auto &v) { v.AddLengthRangeRule(u"F"_s, 2, 4); }, F(u"a"_s),
         {u"f: Length must be between 2 and 4 characters"_s}},
        {"LengthRangeAtTop", [](auto &v) { v.AddLengthRangeRule(u"F"_s, 2, 4); }, F(u"abcd"_s), {}},
        {"MinValueBelow", [](auto &v) { v.AddMinValueRule(u"F"_s, 1.5); }, F(1), {u"f: Minimum value is 1,5"_s}},
        {"MinValueAtBound", [](auto &v) { v.AddMinValueRule(u"F"_s, 1.5); }, F(1.5), {}},
        {"MinValueIgnoresText", [](auto &v) { v.AddMinValueRule(u"F"_s, 1.5); }, F(u"0"_s), {}},
        {"MaxValueAbove", [](auto &v) { v.AddMaxValueRule(u"F"_s, 10); }, F(11), {u"f: Maximum value is 10"_s}},
        {"RangeBelow", [](auto &v) { v.AddRangeRule(u"F"_s, 0, 10); }, F(-0.5), {u"f: Value must be between 0 and 10"_s}},
        {"RangeAtTop", [](auto &v) { v.AddRangeRule(u"F"_s, 0, 10); }, F(10), {}},
        {"IntegerTextPasses", integer, F(u"42"_s), {}},
        {"IntegerFloatFails", integer, F(42.0), {u"f: Value must be an integer"_s}},
        {"IntegerBooleanFails", integer, F(true), {u"f: Value must be an integer"_s}},
        {"IntegerBadTextFails", integer, F(u"4x"_s), {u"f: Value must be an integer"_s}},
        {"PositiveZeroFails", [](auto &v) { v.AddPositiveRule(u"F"_s); }, F(0), {u"f: Value must be positive"_s}},
        {"NonNegativeBelowFails", [](auto &v) { v.AddNonNegativeRule(u"F"_s); }, F(-0.5),
         {u"f: Value must be zero or positive"_s}},
        {"NonNegativeZeroPasses", [](auto &v) { v.AddNonNegativeRule(u"F"_s); }, F(0), {}},
        {"RegExSearchesAnchoredPattern", [](auto &v) { v.AddRegExRule(u"F"_s, uR"(^\d{3}$)"_s); }, F(u"1234"_s),
         {u"f: Invalid format"_s}},
        {"RegExTestsEmptyText", [](auto &v) { v.AddRegExRule(u"F"_s, u"x"_s); }, F(u""_s), {u"f: Invalid format"_s}},
        {"RegExMatchesAnywhere", [](auto &v) { v.AddRegExRule(u"F"_s, u"б+"_s); }, F(u"абба"_s), {}},
        {"EmailBlankPasses", email, F(u"  "_s), {}},
        {"EmailValidPasses", email, F(u"a.b@mail.ru"_s), {}},
        {"EmailLeadingSpaceFails", email, F(u" a.b@mail.ru"_s), {u"f: Invalid email address"_s}},
        {"PhoneTrimmedPasses", phone, F(u"  +7 (912) 345-67-89 "_s), {}},
        {"PhoneSixDigitsFails", phone, F(u"12-34-56"_s), {u"f: Invalid phone number"_s}},
        {"PhoneLettersFail", phone, F(u"call me"_s), {u"f: Invalid phone number"_s}},
        {"UrlIgnoresCase", url, F(u"HTTPS://Example.com/x"_s), {}},
        {"UrlWithoutSchemeFails", url, F(u"example.com"_s), {u"f: Invalid URL"_s}},
        {"IPAddressPasses", ip, F(u"192.168.0.1"_s), {}},
        {"IPAddressOctetTooLarge", ip, F(u"256.1.1.1"_s), {u"f: Invalid IP address"_s}},
        {"AlphaCyrillicPasses", alpha, F(u"ПриветЁё"_s), {}},
        {"AlphaDigitFails", alpha, F(u"abc1"_s), {u"f: Only letters are allowed"_s}},
        {"AlphaBlankFails", alpha, F(u" "_s), {u"f: Only letters are allowed"_s}},
        {"AlphaEmptyPasses", alpha, F(u""_s), {}},
        {"AlphaNumericPasses", [](auto &v) { v.AddAlphaNumericRule(u"F"_s); }, F(u"Заказ123"_s), {}},
        {"AlphaNumericDashFails", [](auto &v) { v.AddAlphaNumericRule(u"F"_s); }, F(u"a-1"_s),
         {u"f: Only letters and numbers are allowed"_s}},
        {"DigitsOnlyNegativeIntegerFails", [](auto &v) { v.AddDigitsOnlyRule(u"F"_s); }, F(-1),
         {u"f: Only digits are allowed"_s}},
        {"InListAsciiCaseFolded", inList, F(u"OK"_s), {}},
        {"InListCyrillicCaseKept", inList, F(u"да"_s), {u"f: Value is not in the allowed list"_s}},
        {"InListIntegerByText", inList, F(5), {}},
        {"NotInListFails", [](auto &v) { v.AddNotInListRule(u"F"_s, {u"admin"_s}); }, F(u"ADMIN"_s),
         {u"f: Value is forbidden"_s}},
        {"DateAfterAtMidnightFails", after, F(midnight), {u"f: Date must be after 05.03.2024"_s}},
        {"DateAfterFloatCellPasses", after, F(midnight.Value() + 0.5), {}},
        {"DateAfterIgnoresText", after, F(u"01.01.2000"_s), {}},
        {"DateBeforeSameMomentFails", [midnight](auto &v) { v.AddDateBeforeRule(u"F"_s, midnight); }, F(midnight),
         {u"f: Date must be before 05.03.2024"_s}},
        {"DateRangeIncludesStart",
         [](auto &v) { v.AddDateRangeRule(u"F"_s, At(2024, 3, 1), At(2024, 3, 31)); }, F(At(2024, 3, 1)), {}},
        {"DateRangeAfterEnd", [](auto &v) { v.AddDateRangeRule(u"F"_s, At(2024, 3, 1), At(2024, 3, 31)); },
         F(At(2024, 4, 1)), {u"f: Date must be between 01.03.2024 and 31.03.2024"_s}},
        {"FutureNowFails", [](auto &v) { v.AddFutureDateRule(u"F"_s); }, F(now), {u"f: Date must be in the future"_s}},
        {"FutureLaterPasses", [](auto &v) { v.AddFutureDateRule(u"F"_s); }, F(now + 1.0 / 1440), {}},
        {"PastNowFails", [](auto &v) { v.AddPastDateRule(u"F"_s); }, F(now), {u"f: Date must be in the past"_s}},
        {"PastEarlierPasses", [](auto &v) { v.AddPastDateRule(u"F"_s); }, F(now - 1.0 / 1440), {}},
        {"FieldsEqualComparesWithSecondField", equal, FG(u"a"_s, u"b"_s), {u"f: Field must equal G"_s}},
        {"FieldsEqualTextIgnoresAsciiCase", equal, FG(u"abc"_s, u"ABC"_s), {}},
        {"FieldsEqualSecondMissingPasses", equal, F(u"abc"_s), {}},
        {"FieldsNotEqualSameNumber", [](auto &v) { v.AddFieldsNotEqualRule(u"F"_s, u"G"_s); }, FG(1, 1.0),
         {u"f: Field must not equal G"_s}},
        {"FieldsNotEqualDifferent", [](auto &v) { v.AddFieldsNotEqualRule(u"F"_s, u"G"_s); }, FG(1, 2), {}},
        {"GreaterThanPasses", greater, FG(5, 3), {}},
        {"GreaterThanEqualFails", greater, FG(5, 5), {u"f: Field must be greater than G"_s}},
        {"LessThanDates", [](auto &v) { v.AddFieldLessThanRule(u"F"_s, u"G"_s); }, FG(At(2024, 3, 2), At(2024, 3, 1)),
         {u"f: Field must be less than G"_s}},
        {"RequiredIfConditionHoldsFails", requiredIf, FC(TFieldValue(), u"Юр"_s),
         {u"f: Field is required when C = Юр"_s}},
        {"RequiredIfBlankFails", requiredIf, FC(u"  "_s, u"Юр"_s), {u"f: Field is required when C = Юр"_s}},
        {"RequiredIfFilledPasses", requiredIf, FC(u"x"_s, u"Юр"_s), {}},
        {"RequiredIfOtherConditionPasses", requiredIf, FC(TFieldValue(), u"Физ"_s), {}},
        {"RequiredIfNumericCondition", [](auto &v) { v.AddRequiredIfRule(u"F"_s, u"C"_s, 1); },
         FC(TFieldValue(), u"1"_s), {u"f: Field is required when C = 1"_s}},
        {"CustomRuleOwnTextWithoutMessage",
         [](auto &v) {
             // With no message registered, the text set by the validator is reported. It receives
             // the lowered field name, so the result is "f: плохо: f": once as the prefix, once
             // from AName.
             v.AddCustomRule(u"F"_s, [](const TFieldValue &, const QString &AName, QString &AMessage) {
                 AMessage = u"плохо: "_s + AName;
                 return false;
             });
         },
         F(1), {u"f: плохо: f"_s}},
        {"CustomRuleMessageWins",
         [](auto &v) {
             // A message passed at registration beats the one set by the validator: "своё" is
             // dropped and "общее" is reported.
             v.AddRule(u"F"_s, [](const TFieldValue &, const QString &, QString &AMessage) {
                 AMessage = u"своё"_s;
                 return false;
             }, u"общее"_s);
         },
         F(1), {u"f: общее"_s}},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after a failure, and the name tells
    // which one it was.
    for (const TRuleCase &c : cases)
        EXPECT_EQ(ValidateOne(c.Add, c.Cells), c.Messages) << c.Name;
}

TEST(ValidationTests, Result_TextsAndFieldErrors)
{
    kvtValidation::TValidationResult result;
    EXPECT_TRUE(result.IsValid());
    EXPECT_EQ(result.ToString(), u"Validation passed"_s);
    // Two errors for "email" with one for "name" between them, to show that errors stay in the
    // order they were added and are not grouped by field.
    result.AddError(u"email"_s, u"Invalid email address"_s);
    result.AddError(u"name"_s, u"Field is required"_s);
    result.AddError(u"email"_s, u"Field is required"_s);
    EXPECT_FALSE(result.IsValid());
    // The lookup ignores case and returns both errors of the field, the older one first.
    EXPECT_EQ(result.GetErrorsForField(u"EMAIL"_s), QStringList({u"Invalid email address"_s, u"Field is required"_s}));
    // Lines are joined by CR LF, with none after the last.
    EXPECT_EQ(result.ToString(),
              u"email: Invalid email address\r\nname: Field is required\r\nemail: Field is required"_s);
    result.Clear();
    EXPECT_TRUE(result.IsValid());
}

TEST(ValidationTests, Rules_RegisteredInLowerCaseAndRemovedByField)
{
    TkvtDataList table;
    TkvtDataListValidation validation(&table);
    // Three spellings of one name are used here, two for adding and a third for counting; they
    // meet because rules are stored under the lowered name.
    validation.AddRequiredRule(u"Email"_s);
    validation.AddEmailRule(u"EMAIL"_s);
    validation.AddRequiredRule(u"Name"_s);
    EXPECT_EQ(validation.GetTotalRuleCount(), 3);
    EXPECT_EQ(validation.GetRuleCountForField(u"eMail"_s), 2);
    EXPECT_EQ(validation.GetRuleCountForField(u"phone"_s), 0);
    QStringList fields = validation.GetFieldsWithRules();
    // Sorted so that the comparison does not depend on the order in which the names come back.
    fields.sort();
    EXPECT_EQ(fields, QStringList({u"email"_s, u"name"_s}));
    EXPECT_EQ(validation.Rules().front()->FieldName(), u"email"_s);

    TkvtDataRecord *record = table.Add();
    // "bad" satisfies the required rule and breaks the email rule. NAME is never loaded, so its
    // own required rule fails too.
    record->LoadField(u"EMAIL"_s, u"bad"_s);
    // Runs the two email rules only; the missing NAME must not show up in this result.
    const kvtValidation::TValidationResult emailOnly = validation.ValidateField(record, u"Email"_s);
    // ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(emailOnly.Errors().size(), 1);
    EXPECT_EQ(emailOnly.Errors().front().FieldName, u"email"_s);
    EXPECT_TRUE(validation.ValidateField(record, u"phone"_s).IsValid());
    EXPECT_EQ(validation.ValidateRecord(record).GetAllErrorMessages(),
              QStringList({u"email: Invalid email address"_s, u"name: Field is required"_s}));

    // Drops both email rules in one call, again whatever the case of the name.
    validation.RemoveRulesForField(u"EMAIL"_s);
    EXPECT_EQ(validation.GetTotalRuleCount(), 1);
    EXPECT_EQ(validation.GetRuleCountForField(u"email"_s), 0);
    EXPECT_EQ(validation.GetFieldsWithRules(), QStringList({u"name"_s}));
    validation.ClearAllRules();
    EXPECT_EQ(validation.GetTotalRuleCount(), 0);
    // The record that failed above now passes, since a validator without rules has nothing to
    // object to.
    EXPECT_TRUE(validation.IsRecordValid(record));
}

// Records with NAME and QTY; the second and fourth fail.
class ValidationTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto &[name, qty] : std::vector<std::pair<QString, int>>{
                 {u"a"_s, 1}, {QString(), 2}, {u"c"_s, 3}, {u"d"_s, -4}}) {
            TkvtDataRecord *record = FTable.Add();
            // A null name is not loaded at all, so the second record lacks the field instead of
            // holding an empty text.
            if (!name.isNull())
                record->LoadField(u"NAME"_s, name);
            record->LoadField(u"QTY"_s, qty);
        }
        // Added after the records; rules are applied when a check is called, so it does not matter
        // which came first.
        FValidation.AddRequiredRule(u"NAME"_s);
        FValidation.AddPositiveRule(u"QTY"_s);
    }

    TkvtDataList FTable;
    // Has to follow FTable: it is initialised with that member's address and is destroyed before
    // it.
    TkvtDataListValidation FValidation{&FTable};
};

TEST_F(ValidationTableTest, WholeTableChecks_ReportOnlyFailedRecords)
{
    const std::unique_ptr<TValidationResultMap> failed = FValidation.ValidateAll();
    // The map is keyed by RecNo and holds failed records only; valid ones have no entry.
    ASSERT_EQ(failed->size(), 2u);
    EXPECT_EQ(failed->at(2).GetAllErrorMessages(), QStringList({u"name: Field is required"_s}));
    EXPECT_EQ(failed->at(4).GetAllErrorMessages(), QStringList({u"qty: Value must be positive"_s}));
    EXPECT_FALSE(FValidation.IsAllValid());
    ASSERT_NE(FValidation.GetFirstInvalidRecord(), nullptr);
    // The first in table order, RecNo 2, not 4.
    EXPECT_EQ(FValidation.GetFirstInvalidRecord()->RecNo(), 2);
    EXPECT_EQ(FValidation.GetInvalidRecordCount(), 2);
    // A read lock still held by this thread after the checks above would show here, before the
    // table is changed.
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());

    // RecNos do not shift when a record goes: after 2 is deleted, 4 still names the record with
    // the negative quantity.
    FTable.Delete(2);
    FTable.Delete(4);
    EXPECT_TRUE(FValidation.ValidateAll()->empty());
    EXPECT_TRUE(FValidation.IsAllValid());
    EXPECT_EQ(FValidation.GetFirstInvalidRecord(), nullptr);
    EXPECT_EQ(FValidation.GetInvalidRecordCount(), 0);
}

TEST_F(ValidationTableTest, Errors_OfPatternsAndValidatorsReachTheCaller)
{
    // The unclosed group is accepted on registration; the error is raised when the rule runs.
    FValidation.AddRegExRule(u"NAME"_s, u"(unclosed"_s);
    EXPECT_THROW(FValidation.ValidateAll(), ERegularExpressionError);
    // The exception has left ValidateAll in the middle of its pass, and the lock must have been
    // released on the way out.
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());
    // Takes away the bad pattern together with the required rule, so the next exception can come
    // only from the validator added below.
    FValidation.RemoveRulesForField(u"name"_s);
    FValidation.AddRule(u"QTY"_s, [](const TFieldValue &, const QString &, QString &) -> bool {
        // An exception from a validator is passed on to the caller and is not turned into a failed
        // rule.
        throw EkvtDataList(u"broken"_s);
    });
    EXPECT_THROW(FValidation.GetInvalidRecordCount(), EkvtDataList);
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());
}

// The failing RecNos of a unique rule, once by the whole-table check and once record by record
// (each record scanning the table).
std::pair<QList<qint32>, QList<qint32>> UniqueFailures(const std::vector<TFieldValue> &AValues)
{
    TkvtDataList table;
    // One record per value, so the RecNo of a value is its position in the list counted from 1.
    for (const TFieldValue &value : AValues)
        table.Add()->LoadField(u"CODE"_s, value);
    TkvtDataListValidation validation(&table);
    validation.AddUniqueRule(u"Code"_s);
    QList<qint32> whole;
    const std::unique_ptr<TValidationResultMap> failed = validation.ValidateAll();
    for (const auto &[recNo, result] : *failed) {
        EXPECT_EQ(result.GetAllErrorMessages(), QStringList({u"code: Value must be unique"_s}));
        // Kept in the order the map yields; the caller compares it with a list in table order, so
        // the keys have to come out by ascending RecNo.
        whole.append(recNo);
    }
    QList<qint32> single;
    for (const TkvtDataRecord *record : table.GetAll())
        if (!validation.IsRecordValid(record))
            single.append(record->RecNo());
    // Counting is one more way to the same answer and must agree with the map.
    EXPECT_EQ(validation.GetInvalidRecordCount(), whole.size());
    return {whole, single};
}

TEST(ValidationTests, UniqueRule_CountedOnceGivesTheScansResults)
{
    struct TCase {
        const char *Name;
        std::vector<TFieldValue> Values;
        // RecNos in ascending order. Each record of an equal pair is listed, not just the later
        // one.
        QList<qint32> Failing;
    };
    // Nulls never clash with each other, and "я" and "Я" differ because only ASCII is folded.
    // Among the numbers 1 equals 1.0 and -0.0 equals 0, giving records 1, 2, 4 and 5. As integers
    // 2^53 and 2^53 + 1 differ, but the second rounds to 2^53 as a double, so one float beside
    // them makes all three fail. In the mixed case "yes" (7) fails and true (6) does not, so the
    // outcome depends on which side of the comparison a value stands.
    const std::vector<TCase> cases = {
        {"TextsFoldAsciiCase", {u"a"_s, u"A"_s, u"b"_s, u"я"_s, u"Я"_s, TFieldValue(), TFieldValue()}, {1, 2}},
        {"NumbersCompareAsDoubles", {1, 1.0, 2, -0.0, 0, 0.5}, {1, 2, 4, 5}},
        {"IntegersCompareExactly", {qint64(1) << 53, (qint64(1) << 53) + 1, 7, 7}, {3, 4}},
        // Beyond 2^53 an integer equals a float that another integer equals too.
        {"WideIntegersWithFloats", {qint64(1) << 53, (qint64(1) << 53) + 1, double(qint64(1) << 53)}, {1, 2, 3}},
        {"Dates", {At(2024, 1, 1), At(2024, 1, 1), At(2024, 1, 2)}, {1, 2}},
        {"Booleans", {true, false, true}, {1, 3}},
        // True equals every text that converts to true, but only "True" equals true.
        {"MixedKindsScan", {u"10"_s, 10, u"10.0"_s, u"abc"_s, u"ABC"_s, true, u"yes"_s}, {1, 2, 3, 4, 5, 7}},
        {"AllDifferent", {u"x"_s, u"y"_s, 3}, {}},
    };
    for (const TCase &c : cases) {
        const auto [whole, single] = UniqueFailures(c.Values);
        // The scan is held against the hand-written list first and the whole-table pass against
        // the scan next, so a failure tells which of the two went astray.
        EXPECT_EQ(single, c.Failing) << c.Name;
        EXPECT_EQ(whole, single) << c.Name;
    }
}

TEST(ValidationTests, UniqueInListRule_CountsTheOtherTable)
{
    // Declared ahead of the validator so that it outlives the rule that is given its address.
    TkvtDataList codes;
    for (const char16_t *code : {u"A1", u"A2", u"A2"})
        codes.Add()->LoadField(u"CODE"_s, QString::fromUtf16(code));
    TkvtDataList table;
    TkvtDataListValidation validation(&table);
    validation.AddUniqueInListRule(u"CODE"_s, &codes, u"Код занят"_s);
    // "a2" finds two entries in the other table once case is folded and fails. "A1" finds one and
    // "B" none, and both pass: here a value fails on the second match, not on the first.
    for (const char16_t *code : {u"a2", u"A1", u"B"})
        table.Add()->LoadField(u"CODE"_s, QString::fromUtf16(code));
    const std::unique_ptr<TValidationResultMap> failed = validation.ValidateAll();
    ASSERT_EQ(failed->size(), 1u);
    EXPECT_EQ(failed->at(1).GetAllErrorMessages(), QStringList({u"code: Код занят"_s}));
    // The rule reads a second table, whose lock has to be released as well.
    EXPECT_FALSE(codes.Lock().IsReadHeldByCurrentThread());
}

TEST(ValidationTests, Registry_OneObjectPerTable)
{
    TkvtDataList table;
    TkvtDataListValidation *validation = GetDataListValidation(&table);
    EXPECT_EQ(validation, GetDataListValidation(&table));
    EXPECT_EQ(validation->DataList(), &table);
    // Asking without a table still yields an object, so the caller gets no null pointer here.
    EXPECT_NE(GetDataListValidation(nullptr), nullptr);
}

} // namespace
