/*
 * Exercises TkvtDataList cell storage through writes, bulk loading, deletion, undo and moves
 * between owners, then checks readers and writers that remember where a column is. Cells are
 * addressed by column index or by name, and several tests use both to see which cell a name
 * reaches. CreateSchema drops the column names but leaves the cells, so names added afterwards
 * take the indexes in a new order; the generation, expression, filter and writer tests depend on
 * this. The parameterised fixture runs one list of writes through SetField and through
 * TkvtFieldWriter on separate tables and compares the outcomes.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TEventLog;

// The records' cells as the table stores them column by column, the field writer, and the schema
// generation that lets readers keep a resolved column.
namespace {

// More records than one chunk of a column holds.
constexpr int kManyRecords = 10'000;

// Computes a cell purely from its row and column, so the reading loop can call it again for the
// expected value instead of keeping a copy. The kind shifts by one per row and per column, so each
// column mixes kinds: row 10, column 3 gives 13 % 8 = 5, the text "текст 10".
TFieldValue CellOfRow(int ARow, int AColumn)
{
    switch ((ARow + AColumn) % 8) {
    case 0: return TFieldValue();
    // Integers this close to the qint64 limits would be rounded if stored through a double, whose
    // neighbouring values here are 1024 apart, so min + 1 would not read back exactly.
    case 1: return TFieldValue(std::numeric_limits<qint64>::min() + ARow);
    case 2: return TFieldValue(ARow % 2 == 0 ? -0.0 : ARow * 0.5);
    case 3: return TFieldValue(ARow % 3 == 0);
    case 4: return TFieldValue(Rtl::TDateTime(45000.25 + ARow));
    case 5: return TFieldValue(u"текст %1"_s.arg(ARow % 37));
    case 6: return TFieldValue(u""_s);
    default: return TFieldValue(std::numeric_limits<qint64>::max() - ARow);
    }
}

// Compares through every typed accessor, whatever kind the cell holds, so a leftover from another
// kind would show as well. The ASSERT on the type leaves only this helper; the caller's loop goes
// on to the next cell.
void ExpectSameCell(const TFieldValue &AActual, const TFieldValue &AExpected, int ARow, int AColumn)
{
    ASSERT_EQ(AActual.FieldType(), AExpected.FieldType()) << "row " << ARow << ", column " << AColumn;
    EXPECT_EQ(AActual.IntValue(), AExpected.IntValue()) << "row " << ARow;
    // Negative zero compares equal to positive zero, so the equality check below can't notice a
    // lost sign; the sign bit is compared separately.
    EXPECT_EQ(std::signbit(AActual.FloatValue()), std::signbit(AExpected.FloatValue())) << "row " << ARow;
    EXPECT_EQ(AActual.FloatValue(), AExpected.FloatValue()) << "row " << ARow;
    EXPECT_EQ(AActual.BoolValue(), AExpected.BoolValue()) << "row " << ARow;
    EXPECT_EQ(AActual.DateTimeValue().Value(), AExpected.DateTimeValue().Value()) << "row " << ARow;
    EXPECT_EQ(AActual.StringValue(), AExpected.StringValue()) << "row " << ARow;
}

TEST(CellStore, EveryKindReadsBackExactlyAcrossChunks)
{
    TkvtDataList table;
    constexpr int columns = 5;
    table.BeginBatchInsert();
    for (int r = 0; r < kManyRecords; ++r) {
        TkvtDataRecord *record = table.AddFast();
        // Written in reverse column order, with a late column that only the last rows fill.
        for (int c = columns - 1; c >= 0; --c)
            record->SetFieldByIndex(c, CellOfRow(r, c));
        // Writes index 7 without ever touching 5 or 6, and only in rows 9990 to 9999. The column
        // therefore first appears when thousands of records already exist, and those earlier rows
        // must read it as null.
        if (r >= kManyRecords - 10)
            record->SetFieldByIndex(columns + 2, r);
    }
    table.EndBatchInsert();
    for (int r = 0; r < kManyRecords; ++r) {
        const TkvtDataRecord *record = table.GetItem(r);
        for (int c = 0; c < columns; ++c)
            ExpectSameCell(record->GetFieldByIndex(c), CellOfRow(r, c), r, c);
        // Index 5 lies between the written columns and the late one, so it has to read as null in
        // every row although a higher index was written.
        EXPECT_TRUE(record->GetFieldByIndex(columns).IsNull());
        EXPECT_EQ(record->GetFieldByIndex(columns + 2).IsNull(), r < kManyRecords - 10);
    }
}

TEST(CellStore, OverwritingATextWithItselfOrAnotherKindKeepsItRight)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->SetFieldByIndex(0, u"первый"_s);
    // The value written comes from the very cell being overwritten, so releasing the old text
    // before taking hold of the new one would destroy the source.
    record->SetFieldByIndex(0, record->GetFieldByIndex(0));
    EXPECT_EQ(record->GetFieldByIndex(0).StringValue(), u"первый"_s);
    // Takes a QString copy before the cell changes kind. The copy holds its own reference to the
    // characters, so it must outlive the cell's release of the text.
    const QString kept = record->GetFieldByIndex(0).StringValue();
    record->SetFieldByIndex(0, 12);
    EXPECT_EQ(record->GetFieldByIndex(0).IntValue(), 12);
    EXPECT_EQ(kept, u"первый"_s) << "a text read before stays whole";
    record->SetFieldByIndex(0, true);
    EXPECT_TRUE(record->GetFieldByIndex(0).BoolValue());
    record->SetFieldByIndex(0, TFieldValue());
    EXPECT_TRUE(record->GetFieldByIndex(0).IsNull());
}

TEST(CellStore, RepeatedTextsOfAColumnShareOneBuffer)
{
    TkvtDataList table;
    TkvtDataRecord *first = table.Add();
    TkvtDataRecord *second = table.Add();
    // Two separate strings of the same text.
    first->SetField(u"CITY"_s, QString(u"Омск"_s.constData(), 4));
    second->SetField(u"CITY"_s, QString(u"Омск"_s.constData(), 4));
    // Compares the addresses of the QString objects, not their characters: equal addresses mean
    // both cells refer to one stored text.
    EXPECT_EQ(&first->GetField(u"CITY"_s).StringValue(), &second->GetField(u"CITY"_s).StringValue());
    // Rewriting one of two sharing cells must leave the other alone, so the shared text can't be
    // edited in place.
    second->SetField(u"CITY"_s, u"омск"_s);
    EXPECT_EQ(second->GetField(u"CITY"_s).StringValue(), u"омск"_s) << "a change of case is a different text";
    EXPECT_EQ(first->GetField(u"CITY"_s).StringValue(), u"Омск"_s);
}

// A reply's column of distinct texts (names, phones) is stored without looking its texts up; one
// of a few repeated texts keeps sharing them. Either way every cell reads back and can be rewritten.
TEST(CellStore, DistinctAndRepeatedTextColumnsLoadExactly)
{
    constexpr int rows = 20'000;
    QByteArray text = "[";
    for (int r = 0; r < rows; ++r)
        text += (r ? "," : "") + u"{\"NAME\":\"Клиент №%1\",\"CITY\":\"Город %2\"}"_s.arg(r).arg(r % 5).toUtf8();
    text += "]";
    const Json::Value array = Json::Parse(text);
    TkvtDataList table;
    table.LoadFromJSONArray(&array);
    ASSERT_EQ(table.Count(), rows);
    for (int r = 0; r < rows; ++r) {
        const TkvtDataRecord *record = table.GetItem(r);
        ASSERT_EQ(record->GetField(u"NAME"_s).StringValue(), u"Клиент №%1"_s.arg(r)) << "row " << r;
        ASSERT_EQ(record->GetField(u"CITY"_s).StringValue(), u"Город %1"_s.arg(r % 5)) << "row " << r;
    }
    // Row 19999 has 19999 % 5 = 4, the same city as row 4, so the two cells should refer to one
    // stored text.
    EXPECT_EQ(&table.GetItem(rows - 1)->GetField(u"CITY"_s).StringValue(),
              &table.GetItem(4)->GetField(u"CITY"_s).StringValue());
    // Texts stored before and after the lookups stopped are each released once.
    for (const int r : {0, 1, rows / 2, rows - 1}) {
        // Row 0 comes first and gets its own name back; the other rows then take that name from
        // it. CITY receives a text that was loaded under NAME in row 1, so the same characters
        // pass through two columns.
        TkvtDataRecord *record = table.GetItem(r);
        record->SetField(u"NAME"_s, table.GetItem(0)->GetField(u"NAME"_s).StringValue());
        record->SetField(u"CITY"_s, u"Клиент №1"_s);
    }
    // Row 0 was the source of the name given to the other three rows. Replacing it here shows that
    // they keep "Клиент №0" after the source cell lets go of it.
    table.GetItem(0)->SetField(u"NAME"_s, u"Новый"_s);
    EXPECT_EQ(table.GetItem(0)->GetField(u"NAME"_s).StringValue(), u"Новый"_s);
    for (const int r : {1, rows / 2, rows - 1}) {
        EXPECT_EQ(table.GetItem(r)->GetField(u"NAME"_s).StringValue(), u"Клиент №0"_s);
        EXPECT_EQ(table.GetItem(r)->GetField(u"CITY"_s).StringValue(), u"Клиент №1"_s);
    }
    // Row 2 was not rewritten, so it still has to hold the text it was loaded with.
    EXPECT_EQ(table.GetItem(2)->GetField(u"NAME"_s).StringValue(), u"Клиент №2"_s);
}

// Texts that are all distinct for many rows and then come again, and texts that repeat with the
// period of a stride, are still seen to repeat: their cells share one buffer.
TEST(CellStore, LateAndPeriodicRepeatsOfAReplyStillShare)
{
    // LATE has 20,000 distinct texts before the first repeat, so row 25,000 matches row 5,000.
    // PERIODIC steps by 7 modulo 10,000; as 7 and 10,000 share no factor, all 10,000 codes appear
    // before one recurs, and row 10,000 gives 70,000 % 10,000 = 0, as row 0 does.
    constexpr int rows = 40'000;
    QByteArray text = "[";
    for (int r = 0; r < rows; ++r)
        text += (r ? "," : "") +
                u"{\"LATE\":\"Заказчик %1\",\"PERIODIC\":\"Код %2\"}"_s.arg(r % 20'000).arg(r * 7 % 10'000).toUtf8();
    text += "]";
    const Json::Value array = Json::Parse(text);
    TkvtDataList table;
    table.LoadFromJSONArray(&array);
    ASSERT_EQ(table.Count(), rows);
    EXPECT_EQ(table.GetItem(25'000)->GetField(u"LATE"_s).StringValue(), u"Заказчик 5000"_s);
    EXPECT_EQ(&table.GetItem(25'000)->GetField(u"LATE"_s).StringValue(),
              &table.GetItem(5'000)->GetField(u"LATE"_s).StringValue());
    EXPECT_EQ(table.GetItem(10'000)->GetField(u"PERIODIC"_s).StringValue(), u"Код 0"_s);
    EXPECT_EQ(&table.GetItem(10'000)->GetField(u"PERIODIC"_s).StringValue(),
              &table.GetItem(0)->GetField(u"PERIODIC"_s).StringValue());
}

TEST(CellStore, AFreedRecordsSlotComesBackEmpty)
{
    TkvtDataList table;
    table.EnableChangeTracking();
    TkvtDataRecord *gone = table.Add();
    gone->SetField(u"A"_s, u"старое"_s);
    gone->SetField(u"B"_s, 5);
    // With change tracking on, the deleted record stays alive until the changes are accepted.
    // After that call the pointer dangles, so the test uses only the new record from there on.
    table.Delete(gone->RecNo());
    table.AcceptAllChanges();   // frees the deleted record
    TkvtDataRecord *fresh = table.Add();
    EXPECT_TRUE(fresh->GetField(u"A"_s).IsNull());
    EXPECT_TRUE(fresh->GetField(u"B"_s).IsNull());
}

TEST(CellStore, DeletedRecordKeepsItsCellsUntilUndone)
{
    TkvtDataList table;
    table.EnableChangeTracking();
    TkvtDataRecord *record = table.Add();
    record->SetField(u"NAME"_s, u"Вера"_s);
    // Accepts the insertion first, so that the later undo has just the deletion to reverse. The
    // record number is saved as well, since the lookups after the deletion go by number.
    table.AcceptAllChanges();
    const qint32 recNo = record->RecNo();
    table.Delete(recNo);
    EXPECT_EQ(table.FindDeletedByRecNo(recNo)->GetStr(u"NAME"_s), u"Вера"_s);
    table.UndoAllChanges();
    EXPECT_EQ(table.FindByRecNo(recNo)->GetStr(u"NAME"_s), u"Вера"_s);
}

TEST(CellStore, SetOwnerMovesTheCellsByColumnIndex)
{
    TkvtDataList from;
    TkvtDataList to;
    TkvtDataRecord *record = from.Add();
    record->SetField(u"A"_s, u"текст"_s);
    record->SetField(u"B"_s, 2.5);
    // Declared after both tables, so it is destroyed before them and never outlives an owner it
    // may still point to.
    auto loose = std::make_unique<TkvtDataRecord>(7, &from);
    loose->CopyFieldsFrom(record);
    // Without an owner there is no table to resolve names, so the cells are read by index. The
    // same holds after the move: the new owner has no columns named A or B, yet indexes 0 and 1
    // must keep their values.
    loose->SetOwner(nullptr);
    EXPECT_EQ(loose->GetFieldByIndex(0).StringValue(), u"текст"_s);
    EXPECT_EQ(loose->GetFieldByIndex(1).FloatValue(), 2.5);
    loose->SetOwner(&to);
    EXPECT_EQ(loose->GetFieldByIndex(0).StringValue(), u"текст"_s);
    EXPECT_EQ(loose->GetFieldByIndex(1).FloatValue(), 2.5);
    EXPECT_EQ(record->GetField(u"A"_s).StringValue(), u"текст"_s) << "the source record keeps its own";
}

TEST(CellStore, CreateSchemaReadsTheSameCellsThroughNewNames)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add({u"A"_s, u"B"_s}, {1, u"два"_s});
    // Names are handed out again from index 0 in the order of the EnsureField calls: X reaches the
    // cell written as A, and Y the one written as B.
    table.CreateSchema();
    table.EnsureField(u"X"_s);
    table.EnsureField(u"Y"_s);
    EXPECT_EQ(record->GetField(u"X"_s).IntValue(), 1);
    EXPECT_EQ(record->GetField(u"Y"_s).StringValue(), u"два"_s);
}

TEST(CellStore, ClearAndReloadStartWithEmptyCells)
{
    TkvtDataList table;
    table.Add({u"A"_s}, {u"до"_s});
    table.Clear();
    // The new record may occupy the place of the cleared one, so index 0 must not show the old
    // text.
    EXPECT_TRUE(table.Add()->GetFieldByIndex(0).IsNull());
    const Json::Value rows = Json::Parse(QByteArray(R"([{"B":1},{"B":"два"}])"));
    table.LoadFromJSONArray(&rows);
    // Column B holds a number in the first row and a text in the second. Index 1 being the second
    // JSON row also shows that loading replaced the record added above.
    EXPECT_EQ(table.GetItem(1)->GetField(u"B"_s).StringValue(), u"два"_s);
    EXPECT_TRUE(table.GetItem(0)->GetField(u"A"_s).IsNull());
}

// ---- Schema generation ----

TEST(SchemaGeneration, ChangesWithTheColumnsOnly)
{
    TkvtDataList table;
    TkvtDataList other;
    EXPECT_NE(table.SchemaGeneration(), other.SchemaGeneration()) << "no two tables share one";
    quint64 last = table.SchemaGeneration();
    // Compares the generation with the last one seen and then remembers the current one, so each
    // call reports only what happened since the previous call.
    const auto changed = [&] {
        const bool result = table.SchemaGeneration() != last;
        last = table.SchemaGeneration();
        return result;
    };
    table.EnsureField(u"A"_s);
    EXPECT_TRUE(changed()) << "a new column";
    // The name differs only in case from the existing A, so it must find that column and not
    // create another.
    table.EnsureField(u"a"_s);
    table.Add()->SetField(u"A"_s, 1);
    EXPECT_FALSE(changed()) << "a known column and a cell write";
    table.CreateSchema();
    EXPECT_TRUE(changed());
    table.EnsureField(u"B"_s);
    // The result is dropped on purpose: the call absorbs the change made by adding B, so the next
    // check measures Clear alone.
    changed();
    table.Clear();
    EXPECT_TRUE(changed());
    const Json::Value rows = Json::Parse(QByteArray(R"([{"C":1}])"));
    table.LoadFromJSONArray(&rows);
    EXPECT_TRUE(changed());
}

TEST(SchemaGeneration, CompiledExpressionFollowsColumnsThatMove)
{
    TkvtDataList first;
    TkvtDataRecord *a = first.Add({u"X"_s, u"Y"_s}, {1, 10});
    TkvtDataList second;
    TkvtDataRecord *b = second.Add({u"Y"_s, u"X"_s}, {20, 2});
    TkvtExpressionEngine &engine = *GetExpressionEngine(&first);
    // Compiled with the first table's engine but evaluated on records of both. The first gives 10
    // * 100 + 1 = 1001, the second 20 * 100 + 2 = 2002; using the first table's indexes on the
    // second record would give 2 * 100 + 20 = 220.
    const std::unique_ptr<TCompiledExpression> expression = engine.Compile(u"[Y] * 100 + [X]"_s);
    // Records of two tables with the columns in different order, one after the other.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(expression->Evaluate(a).AsInt64(), 1001);
        EXPECT_EQ(expression->Evaluate(b).AsInt64(), 2002);
    }
    // The same table's columns renumbered.
    first.CreateSchema();
    // Y now takes index 0, which holds 1, and X index 1, which holds 10, so the result is 1 * 100
    // + 10 = 110. Remembered indexes would still give 1001.
    first.EnsureField(u"Y"_s);
    first.EnsureField(u"X"_s);
    EXPECT_EQ(expression->Evaluate(a).AsInt64(), 110) << "Y now names the first cell, X the second";
}

TEST(SchemaGeneration, FilterBindingReadsByNameAfterTheSchemaChanged)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add({u"A"_s, u"B"_s}, {1, 2});
    const TFilterExpression expression(u"A = 2"_s);
    // The binding is made once and used again after the columns are renumbered. A is 1 at first,
    // so the filter fails; later A names the cell holding 2, so the same binding must pass.
    const TFilterBinding binding = expression.Bind(table);
    EXPECT_FALSE(expression.Evaluate(*record, binding));
    table.CreateSchema();
    table.EnsureField(u"B"_s);
    table.EnsureField(u"A"_s);
    EXPECT_TRUE(expression.Evaluate(*record, binding)) << "A is the second cell now";
}

// ---- Field writer ----

// The same writes once through SetField and once through a field writer, on twin tables.
struct TWriteScript {
    // Becomes the test's name suffix, so it must be unique within the suite and a valid GoogleTest
    // name: letters and digits only.
    const char *Name;
    // Runs on the empty table before the record is added, to install handlers or field definitions
    // that the writes will meet.
    std::function<void(TkvtDataList &)> Setup;
    std::vector<TFieldValue> Values;
};

class FieldWriterTest : public ::testing::TestWithParam<TWriteScript> {
protected:
    struct TRun {
        QStringList Events;
        QList<TFieldValue> Cells;
        QStringList Modified;
        QString Error;
    };

    // Performs the script on a fresh table and gathers all that a caller could observe: events,
    // the cell after each write, modified fields and the error text.
    static TRun Run(bool AWriter)
    {
        TkvtDataList table;
        table.EnableChangeTracking();
        GetParam().Setup(table);
        TkvtDataRecord *record = table.Add();
        // Accepting the new record and attaching the log only afterwards keeps the insertion out
        // of the results, so the modified fields and events come from the scripted writes.
        table.AcceptAllChanges();
        TEventLog log(table);
        TRun run;
        std::optional<TkvtFieldWriter> writer;
        if (AWriter)
            writer.emplace(table, u"Price"_s);
        try {
            for (const TFieldValue &value : GetParam().Values) {
                if (!AWriter)
                    record->SetField(u"Price"_s, value);
                else if (value.FieldType() == TThSafeFieldType::tftString)
                    writer->WriteText(*record, value.StringValue());
                else
                    writer->Write(*record, value);
                // Read back under a different case than the one written, after every value, so a
                // refused or unchanged write is recorded too.
                run.Cells.append(record->GetField(u"PRICE"_s));
            }
        } catch (const Rtl::Exception &e) {
            run.Error = e.Message();
        }
        run.Events = log.Entries;
        run.Modified = table.GetModifiedFields(record->RecNo());
        return run;
    }
};

// SetField serves as the reference; the test expects equality between the two runs and spells out
// no events or messages itself.
TEST_P(FieldWriterTest, WritesExactlyAsSetFieldDoes)
{
    const TRun bySetField = Run(false);
    const TRun byWriter = Run(true);
    EXPECT_EQ(byWriter.Events, bySetField.Events);
    EXPECT_EQ(byWriter.Modified, bySetField.Modified);
    EXPECT_EQ(byWriter.Error, bySetField.Error);
    // Has to be an ASSERT, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(byWriter.Cells.size(), bySetField.Cells.size());
    for (qsizetype i = 0; i < byWriter.Cells.size(); ++i) {
        EXPECT_EQ(byWriter.Cells[i].FieldType(), bySetField.Cells[i].FieldType()) << i;
        EXPECT_EQ(byWriter.Cells[i].AsString(), bySetField.Cells[i].AsString()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FieldWriterTest,
    ::testing::Values(
        TWriteScript{"NewValues", [](TkvtDataList &) {}, {TFieldValue(5), TFieldValue(u"7,5"_s), TFieldValue()}},
        TWriteScript{"SameValueIsNoWrite", [](TkvtDataList &) {}, {TFieldValue(5), TFieldValue(u"5"_s), TFieldValue(5.0)}},
        TWriteScript{"TextChangingCaseOnly", [](TkvtDataList &) {}, {TFieldValue(u"abc"_s), TFieldValue(u"ABC"_s)}},
        TWriteScript{"Vetoed",
                     [](TkvtDataList &ATable) {
                         ATable.SetOnFieldChanging([](TkvtDataList *, TkvtDataRecord *, const QString &,
                                                      const Rtl::TVariant &, const Rtl::TVariant &ANew, bool &Allow) {
                             // Refuses only the text "нет", so the first value goes in and the
                             // second meets a veto while the cell already holds "да".
                             Allow = ANew.ToString() != u"нет"_s;
                         });
                     },
                     {TFieldValue(u"да"_s), TFieldValue(u"нет"_s)}},
        TWriteScript{"InvalidValue",
                     [](TkvtDataList &ATable) {
                         // The limit of 3 lets "abc" through, while "abcd" is one character too
                         // long; the short "x" follows to show whether the script carries on after
                         // it.
                         ATable.FieldDefs().Add(u"PRICE"_s).SetMaxLength(3);
                         ATable.SetValidateOnModify(true);
                     },
                     {TFieldValue(u"abc"_s), TFieldValue(u"abcd"_s), TFieldValue(u"x"_s)}}),
    [](const ::testing::TestParamInfo<TWriteScript> &AInfo) { return std::string(AInfo.param.Name); });

TEST(FieldWriter, ResolvesAgainAfterTheSchemaChanged)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add({u"A"_s, u"B"_s}, {1, 2});
    TkvtFieldWriter writer(table, u"b"_s);
    writer.Write(*record, 20);
    EXPECT_EQ(record->GetFieldByIndex(1).IntValue(), 20);
    table.CreateSchema();
    // The schema is empty at this point, so the writer has to create its column again, spelled "b"
    // as it was given. It lands at index 0, over the cell that held A's 1, not at the remembered
    // index 1.
    writer.Write(*record, 30);
    EXPECT_EQ(table.GetAllFieldNames(), QStringList{u"b"_s});
    EXPECT_EQ(record->GetFieldByIndex(0).IntValue(), 30) << "B is the first column now";
}

TEST(FieldWriter, RecordOfAnotherTableIsWrittenBySetField)
{
    TkvtDataList table;
    TkvtDataList other;
    TkvtDataRecord *foreign = other.Add();
    // The record belongs to the other table, so column X has to be created there. The writer's own
    // table must end with no columns, which means that constructing a writer doesn't add one
    // either.
    TkvtFieldWriter(table, u"X"_s).WriteText(*foreign, u"чужой"_s);
    EXPECT_EQ(foreign->GetStr(u"X"_s), u"чужой"_s);
    EXPECT_EQ(table.FieldCount(), 0);
}

} // namespace
