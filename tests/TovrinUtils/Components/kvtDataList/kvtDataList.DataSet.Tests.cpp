/*
 * Tests the exchange of rows and field definitions between TkvtDataList and data sets, in both
 * directions. Export is checked through Shape, which lists the field definitions created, and
 * Rows, which walks the data set and turns its values into text. Import is checked on the table's
 * records, definitions and tracking state. Two local data set classes provoke failures: one cannot
 * create its storage, the other throws at a chosen post or move, to show what is kept and what
 * state is restored after an error.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/DataSet/DataSet.Memory.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using DataSet::TFieldType;
using DataSet::TMemoryDataSet;
using kvtDataListTest::TObserverProbe;

namespace {

// A data set that cannot build its own storage.
class TPlainDataSet : public DataSet::TDataSet {
public:
    // The expected error message in the failure test contains this name.
    QString ClassName() const override { return u"TPlainDataSet"_s; }
    void First() override {}
    void Next() override {}
    // Reports the end at once, so a loop over this data set has no passes.
    bool Eof() const override { return true; }
    void Append() override {}
    void Post() override {}
    void Cancel() override {}
    int RecordCount() const override { return 0; }

protected:
    void DoOpen() override {}
    void DoClose() override {}
    Rtl::TVariant GetFieldData(int) const override { return Rtl::TVariant::Null(); }
    void SetFieldData(int, const Rtl::TVariant &) override {}
};

// Fails the Nth post, or the move past the Nth row.
class TFailingDataSet : public TMemoryDataSet {
public:
    // Counts from 1. At 0 it never fires, because the call counter is raised before the comparison
    // and so starts at 1.
    int FailPost = 0;
    int FailNext = 0;

    void Post() override
    {
        // Throws before the base class posts, so the appended row is still pending and whoever is
        // writing has to cancel it.
        if (++FPosts == FailPost)
            throw DataSet::EDatabaseError(u"disk full"_s);
        TMemoryDataSet::Post();
    }
    void Next() override
    {
        // Throws before the base class moves, so the cursor is still on the Nth row, which the
        // caller has already read.
        if (++FNexts == FailNext)
            throw DataSet::EDatabaseError(u"connection lost"_s);
        TMemoryDataSet::Next();
    }

private:
    // The counters run for the life of the object and are not reset when the data set is created
    // again or reread. The Rows helper below raises FNexts too.
    int FPosts = 0;
    int FNexts = 0;
};

// One field definition reduced to what the tests compare. The equality and stream operators let
// whole vectors be compared and printed by the test framework.
struct TFieldShape {
    QString Name;
    TFieldType Type;
    qint32 Size;

    friend bool operator==(const TFieldShape &, const TFieldShape &) = default;
    friend std::ostream &operator<<(std::ostream &AOut, const TFieldShape &AShape)
    {
        return AOut << AShape.Name.toStdString() << ':' << int(AShape.Type) << '(' << AShape.Size << ')';
    }
};

// Reads the definitions rather than the live fields, so it also works on a data set whose creation
// failed.
std::vector<TFieldShape> Shape(const DataSet::TDataSet &AData)
{
    std::vector<TFieldShape> result;
    for (int i = 0; i < AData.FieldDefs().Count(); ++i) {
        const DataSet::TFieldDef &def = AData.FieldDefs().Items(i);
        result.push_back({def.Name, def.DataType, def.Size});
    }
    return result;
}

// Every row's values as texts, fields in order, joined by "|".
QStringList Rows(DataSet::TDataSet &AData)
{
    // Moves the cursor and leaves it at the end. Nulls get a text of their own so they can't be
    // mistaken for empty strings.
    QStringList rows;
    for (AData.First(); !AData.Eof(); AData.Next()) {
        QStringList cells;
        for (int i = 0; i < AData.FieldCount(); ++i)
            cells.append(AData.Fields(i).IsNull() ? u"<null>"_s : AData.Fields(i).AsString());
        rows.append(cells.join(u'|'));
    }
    return rows;
}

// Each case puts two values in a single column C. The first cell of each expected row is the
// record number, 1 or 2, and the column itself is exported under the lower-case name "c".
TEST(DataSetBridgeTests, ToDataSet_FieldKindsFollowTheInferredColumns)
{
    const kvtDataListTest::TClientFormatScope format(u'.');
    // Adding 0.5 to a date means half a day, hence 12:00:00 in the second text; the midnight value
    // is shown as a bare date.
    const Rtl::TDateTime day = Rtl::EncodeDate(2024, 3, 5);
    struct TCase {
        const char *Name;
        std::vector<TFieldValue> Values;
        TFieldType Type;
        qint32 Size;
        QStringList Rows;
    };
    // The column type must fit both values: integers mixed with floats become float, numbers mixed
    // with text become text, and a leading null makes the column text even when 7 follows. Text
    // columns get size 255 unless a value is longer, as with the 300 characters here.
    const std::vector<TCase> cases = {
        {"Integers", {1, qint64(1) << 40}, TFieldType::ftLargeint, 0, {u"1|1"_s, u"2|1099511627776"_s}},
        {"Floats", {1.5, 2.25}, TFieldType::ftFloat, 0, {u"1|1.5"_s, u"2|2.25"_s}},
        {"IntegersAndFloats", {1, 2.5}, TFieldType::ftFloat, 0, {u"1|1"_s, u"2|2.5"_s}},
        {"Booleans", {true, false}, TFieldType::ftBoolean, 0, {u"1|True"_s, u"2|False"_s}},
        {"DateTimes", {day, day + 0.5}, TFieldType::ftDateTime, 0, {u"1|05.03.2024"_s, u"2|05.03.2024 12:00:00"_s}},
        {"ShortTextsGetTheDefaultSize", {u"ab"_s, u"c"_s}, TFieldType::ftWideString, 255, {u"1|ab"_s, u"2|c"_s}},
        {"LongTextKeepsItsLength", {QString(300, u'я'), u"c"_s}, TFieldType::ftWideString, 300,
         {u"1|"_s + QString(300, u'я'), u"2|c"_s}},
        {"NullFirstIsUntypedText", {TFieldValue(), 7}, TFieldType::ftWideString, 255, {u"1|<null>"_s, u"2|7"_s}},
        {"NumbersAndTextsAreText", {5, u"x"_s}, TFieldType::ftWideString, 255, {u"1|5"_s, u"2|x"_s}},
    };
    // A new table per case restarts the record numbers at 1.
    for (const TCase &c : cases) {
        TkvtDataList table;
        for (const TFieldValue &value : c.Values)
            table.Add()->LoadField(u"C"_s, value);
        TMemoryDataSet data;
        table.ToDataSet(&data);
        EXPECT_EQ(Shape(data), (std::vector<TFieldShape>{{u"ID"_s, TFieldType::ftInteger, 0}, {u"c"_s, c.Type, c.Size}}))
            << c.Name;
        EXPECT_EQ(Rows(data), c.Rows) << c.Name;
    }
}

// Own IDs are 100 to 400 and the first record is deleted, so record numbers 2, 3 and 4 remain and
// can't be confused with IDs or positions. By default the exported ID column takes the place of
// the table's own ID field.
TEST(DataSetBridgeTests, ToDataSet_IDFieldHoldsRecNosNotTheOwnIDs)
{
    TkvtDataList table;
    for (const int id : {100, 200, 300, 400})
        table.Add({u"ID"_s, u"NAME"_s}, {id, u"n"_s + QString::number(id)});
    table.Delete(1);

    TMemoryDataSet data;
    table.ToDataSet(&data);
    EXPECT_EQ(Shape(data), (std::vector<TFieldShape>{{u"ID"_s, TFieldType::ftInteger, 0},
                                                     {u"name"_s, TFieldType::ftWideString, 255}}));
    EXPECT_EQ(Rows(data), QStringList({u"2|n200"_s, u"3|n300"_s, u"4|n400"_s}));

    // Without the record number column the table's own ID field is exported, as a large integer
    // under its lower-case name.
    TExportOptions noID;
    noID.IncludeIDField = false;
    noID.DefaultStringLength = 10;
    // Just the listed records are written, in the order given, so 400 comes before 200. The data
    // set still holds the previous export, whose fields and rows are replaced.
    table.ToDataSet(&data, {table.FindByRecNo(4), table.FindByRecNo(2)}, noID);
    EXPECT_EQ(Shape(data), (std::vector<TFieldShape>{{u"id"_s, TFieldType::ftLargeint, 0},
                                                     {u"name"_s, TFieldType::ftWideString, 10}}));
    EXPECT_EQ(Rows(data), QStringList({u"400|n400"_s, u"200|n200"_s}));

    TExportOptions recNo;
    // Under another name the record number no longer collides with the own ID field, so both
    // appear: "2|200|n200".
    recNo.IDFieldName = u"RECNO"_s;
    table.ToDataSet(&data, recNo);
    EXPECT_EQ(Rows(data), QStringList({u"2|200|n200"_s, u"3|300|n300"_s, u"4|400|n400"_s}));
    data.First();
    EXPECT_FALSE(data.ControlsDisabled());
}

// Shows what each failure leaves behind: field definitions when the storage can't be created, and
// the rows already posted when a later post fails.
TEST(DataSetBridgeTests, ToDataSet_Failures)
{
    TkvtDataList table;
    for (const int id : {1, 2, 3})
        table.Add({u"NAME"_s}, {u"n"_s + QString::number(id)});

    TPlainDataSet plain;
    try {
        table.ToDataSet(&plain);
        ADD_FAILURE() << "no exception";
    } catch (const Rtl::Exception &error) {
        EXPECT_EQ(error.Message(), u"Class TPlainDataSet does not support CreateDataSet method."_s);
    }
    // The definitions are filled in before creation is attempted, so they are present despite the
    // exception.
    EXPECT_EQ(Shape(plain), (std::vector<TFieldShape>{{u"ID"_s, TFieldType::ftInteger, 0},
                                                      {u"name"_s, TFieldType::ftWideString, 255}}));

    TFailingDataSet failing;
    // The second row fails. The first one stays, the pending row is cancelled, which returns the
    // state to browsing, and the controls are enabled again.
    failing.FailPost = 2;
    EXPECT_THROW(table.ToDataSet(&failing), DataSet::EDatabaseError);
    EXPECT_EQ(failing.State(), DataSet::TDataSetState::dsBrowse);
    EXPECT_FALSE(failing.ControlsDisabled());
    EXPECT_EQ(Rows(failing), QStringList({u"1|n1"_s}));
}

// A data set of every kind the client meets, two rows, the second mostly null.
class DataSetImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order of these definitions gives the indexes used by Fields(0) to Fields(5) below.
        DataSet::TFieldDefs &defs = FData.FieldDefs();
        defs.Add(u"NAME"_s, TFieldType::ftWideString, 40, true);
        defs.Add(u"QTY"_s, TFieldType::ftInteger);
        defs.Add(u"PRICE"_s, TFieldType::ftCurrency);
        defs.Add(u"PAID"_s, TFieldType::ftBoolean);
        defs.Add(u"WHEN"_s, TFieldType::ftDateTime);
        defs.Add(u"CODE"_s, TFieldType::ftLongWord);
        FData.CreateDataSet();
        // The label belongs to the field object, which is looked up after the data set has been
        // created; the import test expects it as the display name.
        FData.FindField(u"NAME"_s)->SetDisplayLabel(u"Имя"_s);
        FData.Append();
        FData.Fields(0).SetAsString(u"Визитки"_s);
        FData.Fields(1).SetAsLargeInt(500);
        FData.Fields(2).SetAsFloat(12.5);
        FData.Fields(3).SetAsBoolean(true);
        FData.Fields(4).SetAsDateTime(Rtl::EncodeDate(2024, 3, 5));
        // Larger than 2147483647, the signed 32-bit maximum, so it shows whether the unsigned
        // value survives the import.
        FData.Fields(5).SetAsLargeInt(4000000000);
        FData.Post();
        // Sets just NAME, leaving the other five fields null.
        FData.Append();
        FData.Fields(0).SetAsString(u"Буклеты"_s);
        FData.Post();
    }

    TFailingDataSet FData;
};

// The import must drop the old record, leave no tracked changes and bring the field definitions
// along. Fields are looked up in both letter cases to show that case does not matter.
TEST_F(DataSetImportTest, FromDataSet_ReplacesRowsUntrackedWithDefinitions)
{
    TkvtDataList table;
    table.Add({u"OLD"_s}, {1});
    // Subscribed after the old record was added, so the calls counted come from the import.
    TObserverProbe probe;
    table.Observers().Subscribe(probe.Handler());

    table.FromDataSet(&FData, true);

    ASSERT_EQ(table.Count(), 2);
    const TkvtDataRecord *first = table.GetItem(0);
    EXPECT_EQ(first->GetField(u"name"_s).StringValue(), u"Визитки"_s);
    EXPECT_EQ(first->GetField(u"qty"_s).FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(first->GetField(u"price"_s).FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_DOUBLE_EQ(first->GetFloat(u"price"_s), 12.5);
    EXPECT_TRUE(first->GetField(u"paid"_s).BoolValue());
    EXPECT_EQ(first->GetField(u"when"_s).DateTimeValue(), Rtl::EncodeDate(2024, 3, 5));
    // The unsigned field's definition says text while its value reads as an integer.
    EXPECT_EQ(first->GetField(u"code"_s).FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(first->GetInt64(u"code"_s), 4000000000);
    EXPECT_TRUE(table.GetItem(1)->GetField(u"qty"_s).IsNull());
    EXPECT_FALSE(table.GetItem(0)->HasField(u"old"_s));

    // Tracking is on again although the imported rows are not recorded as changes, and batch mode
    // has ended.
    EXPECT_FALSE(table.HasChanges());
    EXPECT_TRUE(table.IsChangeTrackingEnabled());
    EXPECT_FALSE(table.BatchMode());
    EXPECT_FALSE(FData.ControlsDisabled());
    EXPECT_GE(probe.Calls, 2);

    const TkvtFieldDef *name = table.FieldDefs().FindField(u"name"_s);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(name->Size(), 40);
    EXPECT_EQ(name->DisplayName(), u"Имя"_s);
    EXPECT_TRUE(name->Required());
    EXPECT_EQ(table.FieldDefs().FindField(u"CODE"_s)->FieldType(), TThSafeFieldType::tftString);
}

// The first row is copied and the move to the second throws, so one record remains. Lock, batch
// mode and controls are released on the way out.
TEST_F(DataSetImportTest, AppendFromDataSet_ErrorKeepsEarlierRowsAndEndsTheBatch)
{
    TkvtDataList table;
    // Switched off beforehand to show that the import restores the earlier setting instead of
    // turning tracking on.
    table.DisableChangeTracking();
    FData.FailNext = 1;
    EXPECT_THROW(table.AppendFromDataSet(&FData), DataSet::EDatabaseError);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_FALSE(table.BatchMode());
    EXPECT_FALSE(table.Lock().IsWriteHeldByCurrentThread());
    EXPECT_FALSE(table.IsChangeTrackingEnabled());
    EXPECT_FALSE(FData.ControlsDisabled());
    EXPECT_EQ(table.FindByRecNo(1)->GetStr(u"NAME"_s), u"Визитки"_s);
    // Adding a record still works after the failed import.
    EXPECT_NE(table.Add(), nullptr);
}

// Maps each data set field kind to a cell type and tells whether its size is taken over. The
// fields are named F0, F1 and so on by position in the list.
TEST(DataSetBridgeTests, ImportFieldDefs_CellTypeAndSizeByFieldKind)
{
    struct TCase {
        TFieldType Kind;
        TThSafeFieldType Type;
        // True for the four text kinds with a declared length; a memo or blob becomes text without
        // one.
        bool Sized;
    };
    const std::vector<TCase> cases = {
        {TFieldType::ftString, TThSafeFieldType::tftString, true},
        {TFieldType::ftFixedChar, TThSafeFieldType::tftString, true},
        {TFieldType::ftWideString, TThSafeFieldType::tftString, true},
        {TFieldType::ftFixedWideChar, TThSafeFieldType::tftString, true},
        {TFieldType::ftMemo, TThSafeFieldType::tftString, false},
        {TFieldType::ftSmallint, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftInteger, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftWord, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftAutoInc, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftLargeint, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftShortint, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftByte, TThSafeFieldType::tftInteger, false},
        {TFieldType::ftLongWord, TThSafeFieldType::tftString, false},
        {TFieldType::ftBoolean, TThSafeFieldType::tftBoolean, false},
        {TFieldType::ftFloat, TThSafeFieldType::tftFloat, false},
        {TFieldType::ftCurrency, TThSafeFieldType::tftFloat, false},
        {TFieldType::ftBCD, TThSafeFieldType::tftFloat, false},
        {TFieldType::ftFMTBcd, TThSafeFieldType::tftFloat, false},
        {TFieldType::ftExtended, TThSafeFieldType::tftFloat, false},
        {TFieldType::ftSingle, TThSafeFieldType::tftFloat, false},
        {TFieldType::ftDate, TThSafeFieldType::tftDateTime, false},
        {TFieldType::ftTime, TThSafeFieldType::tftDateTime, false},
        {TFieldType::ftDateTime, TThSafeFieldType::tftDateTime, false},
        {TFieldType::ftTimeStamp, TThSafeFieldType::tftDateTime, false},
        {TFieldType::ftBlob, TThSafeFieldType::tftString, false},
    };
    TMemoryDataSet data;
    // Every field is declared with size 33, so finding 33 in the imported definition means that
    // the size was copied.
    for (size_t i = 0; i < cases.size(); ++i)
        data.FieldDefs().Add(u"F"_s + QString::number(i), cases[i].Kind, 33);
    data.CreateDataSet();

    TkvtDataList table;
    // An existing definition for the first field, deliberately of a different type. With false as
    // second argument it is kept, and since the count matches the case list, "f0" and "F0" are
    // taken as the same field.
    table.FieldDefs().Add(u"f0"_s, TThSafeFieldType::tftInteger, 1);
    table.ImportFieldDefsFromDataSet(&data, false);
    ASSERT_EQ(table.FieldDefs().Count(), int(cases.size()));
    EXPECT_EQ(table.FieldDefs().Items(0).FieldType(), TThSafeFieldType::tftInteger) << "kept";
    // Starts at 1 because the first definition is the one that was kept.
    for (size_t i = 1; i < cases.size(); ++i) {
        const TkvtFieldDef &def = table.FieldDefs().Items(int(i));
        EXPECT_EQ(def.FieldName(), u"F"_s + QString::number(i));
        EXPECT_EQ(def.FieldType(), cases[i].Type) << "kind " << int(cases[i].Kind);
        EXPECT_EQ(def.Size() == 33, cases[i].Sized) << "kind " << int(cases[i].Kind);
    }

    // With true the existing definition is replaced and takes the text type of the first case.
    table.ImportFieldDefsFromDataSet(&data, true);
    EXPECT_EQ(table.FieldDefs().Items(0).FieldType(), TThSafeFieldType::tftString);
    // A null data set changes nothing here: the definitions stay even though replacement is asked
    // for.
    table.ImportFieldDefsFromDataSet(nullptr, true);
    EXPECT_EQ(table.FieldDefs().Count(), int(cases.size()));
}

// An empty source still clears the old record, and the definitions come from the data set's
// structure rather than from its rows.
TEST(DataSetBridgeTests, FromDataSet_NoRowsLeavesAnEmptyTableWithDefinitions)
{
    TMemoryDataSet data;
    data.FieldDefs().Add(u"NAME"_s, TFieldType::ftWideString, 20);
    data.FieldDefs().Add(u"QTY"_s, TFieldType::ftInteger);
    data.CreateDataSet();
    TkvtDataList table;
    table.Add({u"NAME"_s}, {u"old"_s});
    table.FromDataSet(&data, true);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.FieldDefs().Count(), 2);
    EXPECT_NE(table.FieldDefs().FindField(u"qty"_s), nullptr);
}

// Exports two records and imports them into a new table, then compares cell by cell.
TEST(DataSetBridgeTests, RoundTrip_KeepsValuesAndTypes)
{
    TkvtDataList source;
    source.Add({u"NAME"_s, u"QTY"_s, u"PRICE"_s}, {u"a"_s, 1, 1.5});
    source.Add({u"NAME"_s, u"QTY"_s, u"PRICE"_s}, {u"b"_s, 2, 2.5});
    TMemoryDataSet data;
    TExportOptions options;
    // Otherwise the record numbers would be exported as an additional ID column and come back as a
    // field the source never had.
    options.IncludeIDField = false;
    source.ToDataSet(&data, options);
    TkvtDataList target;
    target.FromDataSet(&data, true);
    ASSERT_EQ(target.Count(), 2);
    for (int i = 0; i < 2; ++i)
        for (const QString &name : {u"name"_s, u"qty"_s, u"price"_s}) {
            const TFieldValue a = source.GetItem(i)->GetField(name);
            const TFieldValue b = target.GetItem(i)->GetField(name);
            // The type is compared apart from the value, so a number that came back as a different
            // type would fail here even if it compared as equal.
            EXPECT_EQ(a.FieldType(), b.FieldType()) << name.toStdString();
            EXPECT_EQ(a.CompareTo(b), 0) << name.toStdString();
        }
}

} // namespace
