/*
 * Tests field definitions on their own (limits, defaults, display text, copying), then the
 * collection that holds them, then a table that turns them into columns and checks records against
 * them. Most definition tests are tables of cases in which a Declare callback shapes a new
 * TkvtFieldDef, so no case sees the settings of another. Expected texts and dates depend on the
 * decimal separator and the current time, which scope objects hold fixed and which must stay alive
 * while the tested calls run. The tests of inferred column types compare GetFieldInfos with a
 * plain record-by-record model written here.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;
using kvtDataListTest::At;
using kvtDataListTest::TClockScope;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TEventLog;

namespace {

// Reported by Validate for a missing value in a required field, unless SetErrorMessage has put
// another text in its place.
const QString kRequired = u"Поле обязательно для заполнения"_s;

// Hour, minute and second are all non-zero, so a timestamp, a date at midnight and a time without
// a date give three different values.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 30, 15));

// Same tag and CompareTo 0.
void ExpectCell(const TFieldValue &AActual, const TFieldValue &AExpected)
{
    // The tag is checked on its own so that an integer 0 cannot pass for a float 0.0, whatever
    // CompareTo makes of the pair.
    EXPECT_EQ(AActual.FieldType(), AExpected.FieldType());
    EXPECT_EQ(AActual.CompareTo(AExpected), 0) << AActual.AsString().toStdString();
}

// Runs the cases once with each decimal separator; "{d}" in an expected text stands for it.
class FieldDefsBySeparator : public ::testing::TestWithParam<QChar> {
protected:
    // QString::replace changes the string in place, so it works on a copy of the case's text. With
    // a comma as parameter "1{d}5" becomes "1,5"; a text without "{d}" comes back as it was.
    QString Expected(const QString &AText) const { return QString(AText).replace(u"{d}"_s, GetParam()); }
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can be used in
    // this initializer and the separator is in force before the test body starts.
    TClientFormatScope FFormat{GetParam()};
};

// The lambda supplies words because GoogleTest allows only letters, digits and underscores in
// instance names, which rules out the separators themselves.
INSTANTIATE_TEST_SUITE_P(BothSeparators, FieldDefsBySeparator, ::testing::Values(QChar(u','), QChar(u'.')),
                         [](const auto &AInfo) { return AInfo.param == u',' ? "Comma" : "Point"; });

// One row of the validation table: Declare shapes the definition, Value goes through Validate, and
// Messages holds the expected texts in order, still with "{d}" in them.
struct TValidateCase {
    const char *Name;
    std::function<void(TkvtFieldDef &)> Declare;
    TFieldValue Value;
    QStringList Messages;   // empty: valid
};

// The required check comes first and ends the validation: three blanks in a required field with
// minimum length 5 report only the required message. A null or empty text in an optional field
// skips the limits. Any other value is first taken as the field's type: 12345 in a text field has
// length 5 and exceeds 2, while 10.4 in an integer field becomes 10 and passes a maximum of 10,
// 10.6 becomes 11 and fails, and a float field keeps 10.4 and fails.
TEST_P(FieldDefsBySeparator, Validate_ChecksLimitsOfTheDefinitionsType)
{
    // Zero and false satisfy a required number or boolean, but a zero date counts as missing. Text
    // that is no number is read as 0, so "abc" falls below the minimum 1 instead of getting a
    // message of its own. The reversed range 5 to 3 lets one text of length 4 break both limits,
    // which shows their order. A date limit is printed with its time only when that is not
    // midnight.
    const std::vector<TValidateCase> cases = {
        {"RequiredBlankTextReportsOnlyRequired", [](TkvtFieldDef &d) { d.SetRequired(true).SetMinLength(5); },
         u"   "_s, {kRequired}},
        {"RequiredNullFails", [](TkvtFieldDef &d) { d.SetRequired(true); }, TFieldValue(), {kRequired}},
        {"OptionalNullSkipsLimits", [](TkvtFieldDef &d) { d.SetMinLength(3); }, TFieldValue(), {}},
        {"OptionalEmptyTextSkipsLimits", [](TkvtFieldDef &d) { d.SetMinLength(3); }, u""_s, {}},
        {"TextShorterThanMinimum", [](TkvtFieldDef &d) { d.SetMinLength(3); }, u"ab"_s,
         {u"Минимальная длина: 3 символов"_s}},
        {"TextAtMinimum", [](TkvtFieldDef &d) { d.SetMinLength(3); }, u"abc"_s, {}},
        {"TextLongerThanMaximum", [](TkvtFieldDef &d) { d.SetMaxLength(2); }, u"abc"_s,
         {u"Максимальная длина: 2 символов"_s}},
        {"NumberCheckedAsItsTextInATextField", [](TkvtFieldDef &d) { d.SetMaxLength(2); }, 12345,
         {u"Максимальная длина: 2 символов"_s}},
        {"MinimumReportedBeforeMaximum", [](TkvtFieldDef &d) { d.SetLengthRange(5, 3); }, u"abcd"_s,
         {u"Минимальная длина: 5 символов"_s, u"Максимальная длина: 3 символов"_s}},
        {"RequiredIntegerAcceptsZero", [](TkvtFieldDef &d) { d.AsInteger().SetRequired(true); }, 0, {}},
        {"RequiredBooleanAcceptsFalse", [](TkvtFieldDef &d) { d.AsBoolean().SetRequired(true); }, false, {}},
        {"RequiredDateRejectsZero", [](TkvtFieldDef &d) { d.AsDateTime().SetRequired(true); },
         Rtl::TDateTime(0.0), {kRequired}},
        {"IntegerTextAboveRange", [](TkvtFieldDef &d) { d.AsInteger().SetRange(1, 10); }, u"15"_s,
         {u"Максимальное значение: 10"_s}},
        {"UnreadableTextCountsAsZero", [](TkvtFieldDef &d) { d.AsInteger().SetRange(1, 10); }, u"abc"_s,
         {u"Минимальное значение: 1"_s}},
        {"IntegerFieldRoundsAFloatDown", [](TkvtFieldDef &d) { d.AsInteger().SetMaxValue(10); }, 10.4, {}},
        {"IntegerFieldRoundsAFloatUp", [](TkvtFieldDef &d) { d.AsInteger().SetMaxValue(10); }, 10.6,
         {u"Максимальное значение: 10"_s}},
        {"FloatFieldKeepsTheFraction", [](TkvtFieldDef &d) { d.AsFloat().SetMaxValue(10); }, 10.4,
         {u"Максимальное значение: 10"_s}},
        {"FloatLimitShownWithTheDecimalSeparator", [](TkvtFieldDef &d) { d.AsFloat().SetMinValue(1.5); }, 1.25,
         {u"Минимальное значение: 1{d}5"_s}},
        {"DateBeforeMinimum", [](TkvtFieldDef &d) { d.AsDateTime().SetMinValue(At(2024, 1, 1).Value()); },
         At(2023, 12, 31), {u"Минимальная дата: 01.01.2024"_s}},
        {"DateAfterMaximum", [](TkvtFieldDef &d) { d.AsDateTime().SetMaxValue(At(2024, 1, 1, 12).Value()); },
         At(2024, 1, 2), {u"Максимальная дата: 01.01.2024 12:00:00"_s}},
        {"BooleanHasNoLimits", [](TkvtFieldDef &d) { d.AsBoolean().SetRange(5, 6); }, false, {}},
        {"CustomMessageReplacesRequired",
         [](TkvtFieldDef &d) { d.SetRequired(true).SetErrorMessage(u"Укажите имя"_s); }, u""_s,
         {u"Укажите имя"_s}},
        {"CustomMessageReplacesMinimum",
         [](TkvtFieldDef &d) { d.AsInteger().SetMinValue(5).SetErrorMessage(u"Мало"_s); }, 3, {u"Мало"_s}},
    };
    for (const TValidateCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtFieldDef def;
        // Set before Declare runs, so that each reported error can be checked for carrying the
        // name of its definition.
        def.SetFieldName(u"F"_s);
        c.Declare(def);
        const TValidationResult result = def.Validate(c.Value);
        // The flag and the error list have to agree: a case without expected messages is a valid
        // one.
        EXPECT_EQ(result.IsValid, c.Messages.isEmpty());
        QStringList messages;
        // The texts are gathered and compared as a whole list, so a missing, surplus or reordered
        // message fails the case.
        for (const TValidationError &error : result.Errors) {
            EXPECT_EQ(error.FieldName, u"F"_s);
            messages.append(error.ErrorMessage);
        }
        QStringList expected;
        for (const QString &message : c.Messages)
            expected.append(Expected(message));
        EXPECT_EQ(messages, expected);
    }
}

// The text is put together from the name, the type, the size for strings, the default after "="
// and a "*" for a required field, as in NAME: String(50) = "abc" *. The default is read from the
// slot of the field's own type: WithDefault("abc") on an integer field leaves the integer slot at
// 0, so "= 0" is shown. Without a field name the class name replaces the whole text, type
// included.
TEST_P(FieldDefsBySeparator, GetDisplayName_ShowsTypeSizeDefaultAndRequiredMark)
{
    struct TCase {
        const char *Name;
        // Sets the field name itself, unlike in the validation cases, so that one case can leave
        // it out.
        std::function<void(TkvtFieldDef &)> Declare;
        QString Expected;
    };
    const std::vector<TCase> cases = {
        {"RequiredString", [](TkvtFieldDef &d) { d.SetFieldName(u"NAME"_s); d.AsString(50).SetRequired(true); },
         u"NAME: String(50) *"_s},
        {"StringDefaultIsQuoted",
         [](TkvtFieldDef &d) { d.SetFieldName(u"NAME"_s); d.AsString(50).SetRequired(true).WithDefault("abc"); },
         u"NAME: String(50) = \"abc\" *"_s},
        {"IntegerDefault", [](TkvtFieldDef &d) { d.SetFieldName(u"AGE"_s); d.AsInteger().WithDefault(18); },
         u"AGE: Integer = 18"_s},
        {"FloatDefault", [](TkvtFieldDef &d) { d.SetFieldName(u"PRICE"_s); d.AsFloat().WithDefault(1.5); },
         u"PRICE: Float = 1{d}5"_s},
        {"BooleanDefault", [](TkvtFieldDef &d) { d.SetFieldName(u"PAID"_s); d.AsBoolean().WithDefault(true); },
         u"PAID: Boolean = True"_s},
        {"DateTimeDefault",
         [](TkvtFieldDef &d) { d.SetFieldName(u"CREATED"_s); d.AsDateTime().WithDefault(At(2024, 3, 5, 14, 30)); },
         u"CREATED: DateTime = 05.03.2024 14:30:00"_s},
        {"DefaultOfTheFieldsOwnTypeIsShown",
         [](TkvtFieldDef &d) { d.SetFieldName(u"N"_s); d.AsInteger().WithDefault("abc"); }, u"N: Integer = 0"_s},
        {"DefaultsOfANewDefinition", [](TkvtFieldDef &d) { d.SetFieldName(u"NOTE"_s); }, u"NOTE: String(255)"_s},
        {"WithoutNameTheClassName", [](TkvtFieldDef &d) { d.AsInteger(); }, u"TkvtFieldDef"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtFieldDef def;
        c.Declare(def);
        EXPECT_EQ(def.GetDisplayName(), Expected(c.Expected));
    }
}

// A dynamic default is used whenever one is set, even over a static one and against the field
// type: a String(10) field with the default "x" still yields a date-time for the current
// timestamp. Without it the static default is taken from the slot that belongs to the field type.
TEST(FieldDef, GetDefaultValue_DynamicDefaultWinsOverTheStaticOne)
{
    // Has to live until the last case has run, because the expected dates are exact to the second.
    const TClockScope clock(kNow);
    struct TCase {
        const char *Name;
        std::function<void(TkvtFieldDef &)> Declare;
        TFieldValue Expected;
    };
    // Filling a slot is not enough to have a default: SetDefaultInt(5) alone still gives null,
    // whereas WithDefault also switches the default on. A definition of the null type gives null
    // even with its default switched on. For the slot case the integer 0 is expected, not a null,
    // since the default is on but only the text slot was filled.
    const std::vector<TCase> cases = {
        {"Timestamp", [](TkvtFieldDef &d) { d.AsString(10).WithDefault("x").SetDynamicDefault(TDynamicDefault::ddCurrentTimestamp); },
         At(2024, 3, 5, 14, 30, 15)},
        {"DateAtMidnight", [](TkvtFieldDef &d) { d.SetDynamicDefault(TDynamicDefault::ddCurrentDate); },
         At(2024, 3, 5)},
        {"TimeWithoutDate", [](TkvtFieldDef &d) { d.SetDynamicDefault(TDynamicDefault::ddCurrentTime); },
         Rtl::EncodeTime(14, 30, 15, 0)},
        {"StaticText", [](TkvtFieldDef &d) { d.WithDefault("abc"); }, u"abc"_s},
        {"StaticInteger", [](TkvtFieldDef &d) { d.AsInteger().WithDefault(18); }, 18},
        {"StaticFloat", [](TkvtFieldDef &d) { d.AsFloat().WithDefault(2.5); }, 2.5},
        {"StaticBoolean", [](TkvtFieldDef &d) { d.AsBoolean().WithDefault(true); }, true},
        {"StaticDateTime", [](TkvtFieldDef &d) { d.AsDateTime().WithDefault(At(2020, 1, 2)); }, At(2020, 1, 2)},
        {"SlotOfTheFieldTypeOnly", [](TkvtFieldDef &d) { d.AsInteger().WithDefault("abc"); }, qint64(0)},
        {"NoDefaultGivesNull", [](TkvtFieldDef &d) { d.AsInteger().SetDefaultInt(5); }, TFieldValue()},
        {"NullTypeGivesNull", [](TkvtFieldDef &d) { d.SetFieldType(TThSafeFieldType::tftNull); d.WithDefault("x"); },
         TFieldValue()},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtFieldDef def;
        c.Declare(def);
        ExpectCell(def.GetDefaultValue(), c.Expected);
    }
}

// The tag of the value picks the slot and the field type plays no part: a text goes into the
// string slot of an integer field. The steps work on one definition and build on each other, so
// the text stored first is checked again after a float and a null have followed.
TEST(FieldDef, SetDefaultValue_StoresByTheValuesTagAndKeepsTheType)
{
    TkvtFieldDef def;
    def.AsInteger();
    def.SetDefaultValue(u"abc"_s);
    EXPECT_TRUE(def.HasDefault());
    EXPECT_EQ(def.DefaultString(), u"abc"_s);
    EXPECT_EQ(def.FieldType(), TThSafeFieldType::tftInteger);
    def.SetDefaultValue(2.5);
    EXPECT_EQ(def.DefaultFloat(), 2.5);
    // A null only switches the default off. Code that reads a slot directly must therefore ask
    // HasDefault first.
    def.SetDefaultValue(TFieldValue());
    EXPECT_FALSE(def.HasDefault());
    EXPECT_EQ(def.DefaultString(), u"abc"_s) << "a null default keeps the stored ones";
    def.WithDefault(7);
    // Clearing works the same way: the flag goes, the stored 7 remains.
    def.ClearDefault();
    EXPECT_FALSE(def.HasDefault());
    EXPECT_EQ(def.DefaultInt(), 7);
}

// These are the values a required field rejects. The tag decides, not the number alone: 0.0 as a
// date-time is empty, while 0.0 as a float is a real value, as are 0 and false. Blank text
// includes tabs and line breaks, but blanks around a letter do not make a text empty.
TEST(FieldDef, IsEmpty_NullBlankTextAndDateZeroOnly)
{
    EXPECT_TRUE(TkvtFieldDef::IsEmpty(TFieldValue()));
    EXPECT_TRUE(TkvtFieldDef::IsEmpty(u""_s));
    EXPECT_TRUE(TkvtFieldDef::IsEmpty(u" \t\r\n"_s));
    EXPECT_TRUE(TkvtFieldDef::IsEmpty(Rtl::TDateTime(0.0)));
    EXPECT_FALSE(TkvtFieldDef::IsEmpty(u" a "_s));
    EXPECT_FALSE(TkvtFieldDef::IsEmpty(0));
    EXPECT_FALSE(TkvtFieldDef::IsEmpty(0.0));
    EXPECT_FALSE(TkvtFieldDef::IsEmpty(false));
    EXPECT_FALSE(TkvtFieldDef::IsEmpty(Rtl::TDateTime(1.0)));
}

// The target keeps the display name it had, here "keep", and takes over the other settings checked
// below. The source differs from a new definition, for example with size 12 instead of 255, so a
// setting that was not copied would show.
TEST(FieldDef, Assign_CopiesEverythingButTheDisplayName)
{
    TkvtFieldDef source;
    source.SetFieldName(u"QTY"_s);
    source.SetDisplayName(u"Количество"_s);
    source.AsFloat().SetRequired(true).WithDefault(1.5).SetRange(1, 9).SetLengthRange(2, 3).SetErrorMessage(u"m"_s);
    source.SetSize(12);
    source.SetDynamicDefault(TDynamicDefault::ddCurrentTime);
    TkvtFieldDef target;
    target.SetDisplayName(u"keep"_s);
    target.Assign(&source);
    EXPECT_EQ(target.FieldName(), u"QTY"_s);
    EXPECT_EQ(target.DisplayName(), u"keep"_s);
    EXPECT_EQ(target.FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_EQ(target.Size(), 12);
    EXPECT_TRUE(target.Required());
    EXPECT_TRUE(target.HasDefault());
    EXPECT_EQ(target.DefaultFloat(), 1.5);
    EXPECT_EQ(target.DynamicDefault(), TDynamicDefault::ddCurrentTime);
    // The source set its limits only through the two range setters, each of which switches on a
    // pair of flags. The copy has to bring these flags along with the limit values.
    EXPECT_TRUE(target.UseMinValue() && target.UseMaxValue() && target.UseMinLength() && target.UseMaxLength());
    EXPECT_EQ(target.MaxValue(), 9);
    EXPECT_EQ(target.MinLength(), 2);
    EXPECT_EQ(target.CustomErrorMessage(), u"m"_s);
}

// Assign takes a pointer, so null is a possible argument; it raises an error and is not treated as
// an empty source.
TEST(FieldDef, Assign_NilSourceRaisesAConversionError)
{
    TkvtFieldDef def;
    EXPECT_THROW(def.Assign(nullptr), Rtl::EConvertError);
}

// Every entry is written as "field: text" and ends with CR LF, the last one too. GetFirstError
// gives the same form without the line break. HasError ignores the case of the field name, so
// "qty" finds the error of "QTY".
TEST(ValidationResult, MessagesListEveryErrorAsFieldAndText)
{
    const TValidationResult result = TValidationResult::Failure(
        {TValidationError::Create(u"NAME"_s, u"a"_s), TValidationError::Create(u"QTY"_s, u"b"_s)});
    EXPECT_FALSE(result.IsValid);
    EXPECT_EQ(result.GetErrorMessages(), u"NAME: a\r\nQTY: b\r\n"_s);
    EXPECT_EQ(result.GetFirstError(), u"NAME: a"_s);
    EXPECT_TRUE(result.HasError(u"qty"_s));
    EXPECT_FALSE(result.HasError(u"other"_s));
}

// QString equality does not tell a null string from an empty one, so these checks only ask for no
// text at all.
TEST(ValidationResult, SuccessHasNoMessages)
{
    const TValidationResult result = TValidationResult::Success();
    EXPECT_TRUE(result.IsValid);
    EXPECT_EQ(result.GetErrorMessages(), QString());
    EXPECT_EQ(result.GetFirstError(), QString());
    EXPECT_FALSE(result.HasError(u"NAME"_s));
}

// "NAME" finds "Name", but the upper-case Cyrillic form does not find its mixed-case definition. A
// name that is not there gives a null pointer or -1, and removing it changes nothing.
TEST(FieldDefs, FindField_FoldsAsciiCaseOnly)
{
    TkvtFieldDefs defs;
    defs.Add(u"Name"_s);
    defs.Add(u"Имя"_s);
    EXPECT_EQ(defs.FindField(u"NAME"_s), &defs.Items(0));
    EXPECT_EQ(defs.IndexOf(u"Имя"_s), 1);
    EXPECT_EQ(defs.FindField(u"ИМЯ"_s), nullptr);
    EXPECT_EQ(defs.IndexOf(u"other"_s), -1);
    defs.Remove(u"name"_s);
    defs.Remove(u"other"_s);
    EXPECT_EQ(defs.Count(), 1);
    // The remaining definition had index 1; its own index has to follow when the one before it
    // goes.
    EXPECT_EQ(defs.Items(0).Index(), 0);
}

// With one definition, index 1 is the first one past the end. Deleting by index raises an error
// there, whereas Remove by name passes over an unknown name.
TEST(FieldDefs, Items_OutsideTheCollectionRaisesAListError)
{
    TkvtFieldDefs defs;
    defs.Add(u"A"_s);
    EXPECT_THROW(defs.Items(1), Rtl::EListError);
    EXPECT_THROW(defs.Items(-1), Rtl::EListError);
    EXPECT_THROW(defs.Delete(1), Rtl::EListError);
}

// The settings are copied into the existing object, so a reference handed out by Add stays valid
// and the definition keeps its place in the collection. Replacing the object would break both.
TEST(FieldDefs, SetItems_AssignsIntoTheDefinitionInPlace)
{
    TkvtFieldDefs defs;
    TkvtFieldDef &item = defs.Add(u"A"_s);
    TkvtFieldDef source;
    source.SetFieldName(u"B"_s);
    source.AsInteger();
    defs.SetItems(0, source);
    EXPECT_EQ(&defs.Items(0), &item);
    EXPECT_EQ(item.FieldName(), u"B"_s);
    EXPECT_EQ(item.FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(item.Collection(), &defs);
}

// Gives every test an empty table of its own, under a decimal comma.
class TableFieldDefsTest : public ::testing::Test {
protected:
    // Declared before the table, so the separator is set before the table is constructed and
    // restored only after the table has been destroyed.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

// Columns that exist already stay and come first, here "other"; the definitions follow in their
// order. A definition without a name is kept in the collection, which therefore counts 3, but gets
// no column. Column names come back in lower case.
TEST_F(TableFieldDefsTest, SetFieldDefs_TurnsNamedDefinitionsIntoColumnsInOrder)
{
    FTable.EnsureField(u"Other"_s);
    TkvtFieldDefs source;
    source.Add(u"Name"_s).SetDisplayName(u"Имя"_s);
    source.Add(QString());
    source.Add(u"QTY"_s, TThSafeFieldType::tftInteger, 0);
    FTable.SetFieldDefs(source);
    EXPECT_EQ(FTable.FieldDefs().Count(), 3);
    EXPECT_EQ(FTable.FieldDefs().Items(2).FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(FTable.FieldDefs().Items(0).DisplayName(), QString()) << "assignment leaves display names out";
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"other"_s, u"name"_s, u"qty"_s}));
}

// Neither adding a definition nor naming it later creates a column at once. Clear and CreateSchema
// rebuild the columns from the definitions: they drop columns made by other means, here X and Y,
// and take in named definitions that had none.
TEST_F(TableFieldDefsTest, DefinitionAddedToAnAppliedSchema_BecomesAColumnAtTheNextReset)
{
    FTable.FieldDefs().Add(u"A"_s);
    EXPECT_EQ(FTable.FieldCount(), 0) << "the definition was announced before it had a name";
    FTable.FieldDefs().Items(0).SetFieldName(u"B"_s);
    EXPECT_EQ(FTable.FieldCount(), 0);
    // Creates the column X from a record, without a definition, so that Clear has something to
    // drop.
    FTable.Add({u"X"_s}, {1});
    FTable.Clear();
    EXPECT_EQ(FTable.GetAllFieldNames(), QStringList{u"b"_s});
    FTable.EnsureField(u"Y"_s);
    FTable.FieldDefs().Add(u"C"_s);
    FTable.CreateSchema();
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"b"_s, u"c"_s}));
    FTable.Loaded();
    EXPECT_EQ(FTable.FieldCount(), 2) << "an applied schema is applied once";
}

// The handler already sees status 1, so the defaults must be in the record before the event is
// raised. They do not count as changes either: the record is reported as inserted with no modified
// fields. NOTE has no default and stays null, not an empty text.
TEST_F(TableFieldDefsTest, Add_StoresDefaultsBeforeTrackingAndEventsWithoutAModification)
{
    const TClockScope clock(kNow);
    TkvtFieldDefs defs;
    defs.Add(u"STATUS"_s).AsInteger().WithDefault(1);
    defs.Add(u"NOTE"_s);
    defs.Add(u"CREATED"_s).SetDynamicDefault(TDynamicDefault::ddCurrentDate);
    FTable.SetFieldDefs(defs);
    TFieldValue statusSeen;
    FTable.SetOnRecordAdded([&](TkvtDataList *, TkvtDataRecord *ARec) { statusSeen = ARec->GetField(u"status"_s); });
    TkvtDataRecord *record = FTable.Add();
    ExpectCell(statusSeen, 1);
    ExpectCell(record->GetField(u"CREATED"_s), At(2024, 3, 5));
    EXPECT_TRUE(record->GetField(u"NOTE"_s).IsNull());
    EXPECT_EQ(FTable.GetRecordStatus(record->RecNo()), TRecordStatus::rsInserted);
    EXPECT_TRUE(FTable.GetModifiedFields(record->RecNo()).isEmpty());

    // The fast path used inside a batch has to fill in the defaults as well.
    FTable.BeginBatchInsert();
    TkvtDataRecord *fast = FTable.AddFast();
    FTable.EndBatchInsert();
    ExpectCell(fast->GetField(u"STATUS"_s), 1);
}

// The check runs after the record has joined the table and nothing is rolled back: when the
// exception arrives the table holds one record with the status inserted, and the exception points
// to it. A caller that does not want the record has to delete it.
TEST_F(TableFieldDefsTest, ValidateOnAdd_InvalidRecordRaisesAndStaysAddedAndTracked)
{
    FTable.FieldDefs().Add(u"NAME"_s).SetRequired(true);
    FTable.SetValidateOnAdd(true);
    try {
        FTable.Add();
        // FAIL records the failure and returns from the test, so the catch block below cannot take
        // it for the expected error.
        FAIL() << "no validation error";
    } catch (const EkvtValidationError &e) {
        EXPECT_EQ(e.Message(), u"NAME: "_s + kRequired + u"\r\n"_s);
        EXPECT_EQ(e.FieldName(), u"NAME"_s);
        // An ASSERT, because the next line reads item 0.
        ASSERT_EQ(FTable.Count(), 1);
        EXPECT_EQ(e.Rec(), FTable.GetItem(0));
    }
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsInserted);
    // The exception leaves through code that takes the write lock; if the thread still held it
    // here, other threads would be shut out of the table.
    EXPECT_FALSE(FTable.Lock().IsWriteHeldByCurrentThread());
}

// Works only because the default is written before the check; in the other order the field would
// still be null and the addition would fail.
TEST_F(TableFieldDefsTest, ValidateOnAdd_DefaultSatisfiesARequiredField)
{
    FTable.FieldDefs().Add(u"NAME"_s).SetRequired(true).WithDefault("x");
    FTable.SetValidateOnAdd(true);
    EXPECT_EQ(FTable.Add()->GetStr(u"NAME"_s), u"x"_s);
}

// Here the check comes before the write, unlike when adding: after the rejected 15 the cell still
// holds 5, no event was raised and the table reports no change.
TEST_F(TableFieldDefsTest, ValidateOnModify_InvalidValueRaisesBeforeAnythingChanges)
{
    FTable.FieldDefs().Add(u"QTY"_s).AsInteger().SetRange(1, 10);
    TkvtDataRecord *record = FTable.Add({u"QTY"_s}, {5});
    // Accepts the inserted record, so that HasChanges at the end can only answer for the rejected
    // write.
    FTable.AcceptAllChanges();
    FTable.SetValidateOnModify(true);
    // Created after the setup, so the log holds nothing of the events that adding the record
    // raised.
    const TEventLog log(FTable);
    try {
        record->SetField(u"qty"_s, 15);
        FAIL() << "no validation error";
    } catch (const EkvtValidationError &e) {
        // The exception repeats the caller's spelling "qty", while the message uses the
        // definition's spelling "QTY".
        EXPECT_EQ(e.FieldName(), u"qty"_s) << "the name as written";
        EXPECT_EQ(e.Message(), u"QTY: Максимальное значение: 10\r\n"_s);
        EXPECT_EQ(e.Rec(), record);
    }
    EXPECT_EQ(record->GetInt(u"QTY"_s), 5);
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_FALSE(FTable.HasChanges());
}

// OTHER has no definition and therefore no limits, so -100 is written even while the check is on.
// With the check off, 15 goes into QTY although its maximum is 10.
TEST_F(TableFieldDefsTest, ValidateOnModify_ValidValuesAndUndeclaredFieldsAreWritten)
{
    FTable.FieldDefs().Add(u"QTY"_s).AsInteger().SetRange(1, 10);
    TkvtDataRecord *record = FTable.Add();
    FTable.SetValidateOnModify(true);
    record->SetField(u"QTY"_s, 7);
    record->SetField(u"OTHER"_s, -100);
    EXPECT_EQ(record->GetInt(u"QTY"_s), 7);
    EXPECT_EQ(record->GetInt(u"OTHER"_s), -100);
    FTable.SetValidateOnModify(false);
    record->SetField(u"QTY"_s, 15);
    EXPECT_EQ(record->GetInt(u"QTY"_s), 15) << "without ValidateOnModify nothing is checked";
}

// A is missing and required, B has length 3 against a maximum of 2, and the errors come in the
// order of the definitions. ValidateField checks one cell of the record and ValidateValue a value
// that need not be in any record. Both find the definition in any letter case and call a field
// without one valid.
TEST_F(TableFieldDefsTest, ValidateRecord_CollectsTheErrorsOfEveryDefinitionInOrder)
{
    FTable.FieldDefs().Add(u"A"_s).SetRequired(true);
    FTable.FieldDefs().Add(u"B"_s).SetMaxLength(2);
    TkvtDataRecord *record = FTable.Add({u"B"_s}, {u"abc"_s});
    const TValidationResult all = FTable.ValidateRecord(record);
    ASSERT_EQ(all.Errors.size(), 2);
    EXPECT_EQ(all.Errors[0].FieldName, u"A"_s);
    EXPECT_EQ(all.Errors[1].FieldName, u"B"_s);
    const TValidationResult one = FTable.ValidateField(record, u"b"_s);
    ASSERT_EQ(one.Errors.size(), 1);
    EXPECT_EQ(one.Errors[0].ErrorMessage, u"Максимальная длина: 2 символов"_s);
    EXPECT_TRUE(FTable.ValidateField(record, u"UNDECLARED"_s).IsValid);
    EXPECT_TRUE(FTable.ValidateValue(u"UNDECLARED"_s, TFieldValue()).IsValid);
    EXPECT_FALSE(FTable.ValidateValue(u"a"_s, u" "_s).IsValid);
}

TEST_F(TableFieldDefsTest, GetFieldInfos_InfersTypeAndLengthFromTheValues)
{
    EXPECT_TRUE(FTable.GetFieldInfos().isEmpty());
    const QStringList names = {u"I"_s, u"S"_s, u"T"_s, u"N"_s, u"U"_s, u"E"_s};
    FTable.Add(names, {1, 1, u"ab"_s, TkvtValueArg(nullptr), u"abcdef"_s, TkvtValueArg(nullptr)});
    FTable.Add(names, {2, u"x"_s, TkvtValueArg(nullptr), 7, u"ab"_s, TkvtValueArg(nullptr)});
    FTable.Add(names, {2.5, 2, u"abcd"_s, 8, u"a"_s, TkvtValueArg(nullptr)});
    struct TExpected {
        QString Name;
        TThSafeFieldType Type;
        qint32 MaxLength;
    };
    const std::vector<TExpected> expected = {
        {u"i"_s, TThSafeFieldType::tftFloat, 255},  {u"s"_s, TThSafeFieldType::tftString, 255},
        {u"t"_s, TThSafeFieldType::tftString, 4},   {u"n"_s, TThSafeFieldType::tftNull, 255},
        {u"u"_s, TThSafeFieldType::tftString, 6},   {u"e"_s, TThSafeFieldType::tftNull, 255},
    };
    const QList<TFieldInfo> infos = FTable.GetFieldInfos();
    ASSERT_EQ(infos.size(), qsizetype(expected.size()));
    for (const TExpected &e : expected) {
        SCOPED_TRACE(e.Name.toStdString());
        // Looked up by name, so this test does not depend on the order of the result.
        const auto it =
            std::find_if(infos.begin(), infos.end(), [&](const TFieldInfo &AInfo) { return AInfo.FieldName == e.Name; });
        // Stops here if the column is missing, since the end iterator must not be dereferenced
        // below.
        ASSERT_NE(it, infos.end());
        EXPECT_EQ(it->FieldType, e.Type);
        EXPECT_EQ(it->MaxLength, e.MaxLength);
    }
}

// Record by record in list order: the first record's cell sets the type and the starting length
// (255 for a non-text), every other type widens it (integers and floats to a float, other mixes to
// a text, nothing once the first was null) and every text counts for the length.
QList<TFieldInfo> FieldInfosRecordByRecord(const TkvtDataList &ATable)
{
    QList<TFieldInfo> infos;
    // No records means no infos, even if the table has columns.
    if (ATable.Count() == 0)
        return infos;
    for (int c = 0; c < ATable.FieldCount(); ++c) {
        TFieldInfo info;
        for (int r = 0; r < ATable.Count(); ++r) {
            // A record too short for column c counts as null here; that is why LATE, which the
            // first record does not reach, gets the null type.
            const TFieldValue value = ATable.GetItem(r)->GetFieldByIndex(c);
            const TThSafeFieldType type = value.FieldType();
            const bool text = type == TThSafeFieldType::tftString;
            if (r == 0) {
                info = TFieldInfo::Create(ATable.GetAllFieldNames()[c], type, text ? qint32(value.StringValue().size()) : 255);
                continue;
            }
            const auto number = [](TThSafeFieldType AType) {
                return AType == TThSafeFieldType::tftInteger || AType == TThSafeFieldType::tftFloat;
            };
            // Integer followed by float gives float, and a later text makes it text. From then on
            // nothing changes it, because text is not a number type and every further mix gives
            // text again. A null cell never changes the type.
            if (type != info.FieldType && type != TThSafeFieldType::tftNull && info.FieldType != TThSafeFieldType::tftNull)
                info.FieldType = number(type) && number(info.FieldType) ? TThSafeFieldType::tftFloat
                                                                         : TThSafeFieldType::tftString;
            // Kept apart from the type rule, because a text also counts in a column whose type
            // stays null: there a text of length 300 would raise the 255 to 300.
            if (text)
                info.MaxLength = std::max(info.MaxLength, qint32(value.StringValue().size()));
        }
        infos.append(info);
    }
    return infos;
}

// Over several chunks of the cell store, columns that start null, mix number types, mix texts
// with numbers or stay of one type; records shorter than the table (columns added after them);
// deleted records, whose long texts must not count.
TEST_F(TableFieldDefsTest, GetFieldInfos_OverManyRecords_AsRecordByRecord)
{
    const QStringList names = {u"NULLFIRST"_s, u"INTFLOAT"_s, u"FLOATINT"_s, u"TEXTINT"_s, u"INTTEXT"_s,
                               u"BOOLS"_s,     u"DATEINT"_s,  u"TEXTS"_s,    u"ONLYNULL"_s};
    // Values stand in the order of the names above. Some columns hold a single odd cell deep in
    // the data: the number at row 5000 alone turns DATEINT into text, and the first text of
    // INTTEXT comes at row 999. A scan that stopped early would miss them.
    const auto row = [](int i) -> std::vector<TFieldValue> {
        // Lengths run from 1 to 37 and repeat, so 37 is the longest text a generated row can hold.
        const QString text = QString(1 + i % 37, QChar(u'а' + i % 20));
        const bool first = i == 0;
        const TFieldValue number{qint64(i)};
        // The first value is NULLFIRST: null at row 0 and at every row not divisible by 3,
        // otherwise a text, or the number where 5 divides the row as well. Row 3 gives a text of
        // four letters, row 15 the number 15.
        return {first || i % 3 ? TFieldValue() : i % 5 ? TFieldValue(text) : number,
                i % 4 ? number : TFieldValue(i / 4.0),
                first ? TFieldValue(0.5) : i % 9 == 0 ? TFieldValue(qint64(i) << 40) : TFieldValue(i * 0.25),
                first ? TFieldValue(u"abc"_s) : i == 7000 ? number : TFieldValue(text),
                i % 1000 == 999 ? TFieldValue(text) : number,
                TFieldValue(i % 2 == 0),
                i == 5000 ? number : TFieldValue(Rtl::TDateTime(45000.0 + i)),
                i % 11 != 1 ? TFieldValue(text) : TFieldValue(),
                TFieldValue()};
    };
    // Names and values are paired by position, so both lists need the same length. Fields that are
    // not named stay without a value in the new record.
    const auto add = [&](const QStringList &ANames, const std::vector<TFieldValue> &AValues) {
        TkvtDataRecord *record = FTable.Add();
        for (qsizetype k = 0; k < ANames.size(); ++k)
            record->SetField(ANames[k], AValues[size_t(k)]);
    };
    for (int i = 0; i < 9000; ++i)
        add(names, row(i));
    // A column the earlier records are too short for.
    for (int i = 0; i < 500; ++i)
        add({u"LATE"_s}, {i % 2 ? TFieldValue(u"late"_s) : TFieldValue(qint64(i))});
    // Deleted records keep their cells in the store but are not the table's any more.
    const QString longest(300, u'ж');
    // Both cells would show if deleted records still counted: the 300 letters would raise the
    // length of TEXTS, and "x" would turn INTFLOAT into text.
    for (int i = 0; i < 3; ++i)
        add({u"TEXTS"_s, u"INTFLOAT"_s}, {TFieldValue(longest), TFieldValue(u"x"_s)});
    // Takes the last record of the list three times, which removes just the ones added above.
    // Delete wants the record number, not the position in the list.
    for (int i = 0; i < 3; ++i)
        FTable.Delete(FTable.GetItem(FTable.Count() - 1)->RecNo());
    // One more from the middle, so that the records left are not simply the first part of what was
    // stored.
    FTable.Delete(FTable.GetItem(4321)->RecNo());

    const QList<TFieldInfo> expected = FieldInfosRecordByRecord(FTable);
    const QList<TFieldInfo> infos = FTable.GetFieldInfos();
    ASSERT_EQ(infos.size(), expected.size());
    // Compared by position, so the infos have to follow the order of the columns.
    for (qsizetype c = 0; c < infos.size(); ++c) {
        SCOPED_TRACE(expected[c].FieldName.toStdString());
        EXPECT_EQ(infos[c].FieldName, expected[c].FieldName);
        EXPECT_EQ(infos[c].FieldType, expected[c].FieldType);
        EXPECT_EQ(infos[c].MaxLength, expected[c].MaxLength);
    }
    // What the record-by-record rule gives here, so that the comparison above is not empty.
    const auto typeOf = [&](const QString &AName) {
        // The result is dereferenced without a check below, so the name must be that of a column,
        // in lower case as the table reports it.
        return std::find_if(infos.begin(), infos.end(), [&](const TFieldInfo &AInfo) { return AInfo.FieldName == AName; });
    };
    EXPECT_EQ(typeOf(u"nullfirst"_s)->FieldType, TThSafeFieldType::tftNull);
    // The starting length of a column whose first cell is no text; its later texts have at most 37
    // letters and cannot raise it.
    EXPECT_EQ(typeOf(u"nullfirst"_s)->MaxLength, 255);
    EXPECT_EQ(typeOf(u"intfloat"_s)->FieldType, TThSafeFieldType::tftFloat);
    EXPECT_EQ(typeOf(u"floatint"_s)->FieldType, TThSafeFieldType::tftFloat);
    EXPECT_EQ(typeOf(u"textint"_s)->FieldType, TThSafeFieldType::tftString);
    // Starts with "abc" at length 3 and grows to 37, first reached at row 36.
    EXPECT_EQ(typeOf(u"textint"_s)->MaxLength, 37);
    EXPECT_EQ(typeOf(u"inttext"_s)->FieldType, TThSafeFieldType::tftString);
    EXPECT_EQ(typeOf(u"inttext"_s)->MaxLength, 255);
    EXPECT_EQ(typeOf(u"bools"_s)->FieldType, TThSafeFieldType::tftBoolean);
    EXPECT_EQ(typeOf(u"dateint"_s)->FieldType, TThSafeFieldType::tftString);
    EXPECT_EQ(typeOf(u"texts"_s)->FieldType, TThSafeFieldType::tftString);
    EXPECT_EQ(typeOf(u"texts"_s)->MaxLength, 37);
    EXPECT_EQ(typeOf(u"onlynull"_s)->FieldType, TThSafeFieldType::tftNull);
    EXPECT_EQ(typeOf(u"late"_s)->FieldType, TThSafeFieldType::tftNull);
    EXPECT_EQ(typeOf(u"late"_s)->MaxLength, 255);
}

// A field that is undeclared or not required gives null, even one with a default of 5. For a
// required field the dynamic default comes first, then the static one, and then a neutral value of
// the type: 0, 0.0, false, an empty text, or the current date and time for a date-time.
TEST_F(TableFieldDefsTest, GetRequiredFieldFallback_StandsInOnlyForRequiredFields)
{
    const TClockScope clock(kNow);
    // The definitions alone are enough: the fallback is worked out without a single record in the
    // table.
    TkvtFieldDefs &defs = FTable.FieldDefs();
    defs.Add(u"OPTIONAL"_s).AsInteger().WithDefault(5);
    defs.Add(u"INT"_s).AsInteger().SetRequired(true);
    defs.Add(u"FLOAT"_s).AsFloat().SetRequired(true);
    defs.Add(u"BOOL"_s).AsBoolean().SetRequired(true);
    defs.Add(u"DATE"_s).AsDateTime().SetRequired(true);
    defs.Add(u"TEXT"_s).SetRequired(true);
    defs.Add(u"WITHDEFAULT"_s).AsInteger().SetRequired(true).WithDefault(42);
    defs.Add(u"DYNAMIC"_s).AsInteger().SetRequired(true).WithDefault(42).SetDynamicDefault(
        TDynamicDefault::ddCurrentDate);
    struct TCase {
        const char *Name;
        QString Field;
        TFieldValue Expected;
    };
    const std::vector<TCase> cases = {
        {"NotRequired", u"OPTIONAL"_s, TFieldValue()},
        {"Undeclared", u"NONE"_s, TFieldValue()},
        {"Integer", u"int"_s, qint64(0)},
        {"Float", u"FLOAT"_s, 0.0},
        {"Boolean", u"BOOL"_s, false},
        {"DateTimeIsNow", u"DATE"_s, At(2024, 3, 5, 14, 30, 15)},
        {"Text", u"TEXT"_s, u""_s},
        {"Default", u"WITHDEFAULT"_s, 42},
        {"DynamicDefaultFirst", u"DYNAMIC"_s, At(2024, 3, 5)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectCell(GetRequiredFieldFallback(&FTable, c.Field), c.Expected);
    }
    // Without a table there is nothing to look the field up in, and the answer is null.
    EXPECT_TRUE(GetRequiredFieldFallback(nullptr, u"INT"_s).IsNull());
}

} // namespace
