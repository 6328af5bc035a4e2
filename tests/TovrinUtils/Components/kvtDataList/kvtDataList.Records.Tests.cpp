/*
 * Checks how a record of a TkvtDataList reads and writes its cells. Columns belong to the table
 * and are found by lower-cased name, while a record holds its own cells, so a cell can be missing
 * where the column exists. The write paths differ in tracking and events: SetField does both,
 * SetFieldSilent tracks without events, LoadField and SetFieldRaw do neither. Several tests call
 * AcceptAllChanges first, to drop the insert left by Add, and create the TEventLog after the
 * setup, to record what follows it.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TEventLog;

namespace {

// The scope with ',' is declared before the table, so it is built first and destroyed last. The
// typed getter test relies on it for the text 2,5.
class RecordTest : public ::testing::Test {
protected:
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

TEST_F(RecordTest, GetField_NamesAreCaseInsensitiveCyrillicIncluded)
{
    TkvtDataRecord *record = FTable.Add();
    record->SetField(u"Name"_s, u"Иван"_s);
    record->SetField(u"Город"_s, u"Омск"_s);
    EXPECT_EQ(record->GetField(u"NAME"_s).AsString(), u"Иван"_s);
    EXPECT_EQ(record->GetField(u"name"_s).AsString(), u"Иван"_s);
    EXPECT_EQ(record->GetField(u"ГОРОД"_s).AsString(), u"Омск"_s);
    EXPECT_EQ(record->GetFieldDirect(u"город"_s).AsString(), u"Омск"_s);
    EXPECT_TRUE(record->GetFieldDirect(u"Город"_s).IsNull()) << "the direct form expects a lower-cased name";
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"name"_s, u"город"_s}));
}

TEST_F(RecordTest, GetField_MissingColumnOrCellReadsAsNull)
{
    TkvtDataRecord *first = FTable.Add();
    TkvtDataRecord *second = FTable.Add();
    // This write creates the column after the first record was made and gives a cell to the second
    // record alone, so the first must read Null there.
    second->SetField(u"LATE"_s, 1);
    EXPECT_TRUE(first->GetField(u"LATE"_s).IsNull()) << "the first record's cells end before the new column";
    EXPECT_TRUE(first->GetField(u"NOWHERE"_s).IsNull());
    EXPECT_FALSE(first->HasField(u"LATE"_s));
    EXPECT_TRUE(second->HasField(u"late"_s));
    EXPECT_TRUE(first->GetFieldByIndex(-1).IsNull());
    EXPECT_TRUE(first->GetFieldByIndex(100).IsNull());
}

// Int is the expected result of both GetInt and GetInt64. The loop passes the defaults -1, def,
// -1.0 and true, so 12abc giving 0 shows a conversion, not a default. For the bool, just the EMPTY
// row, with false, tells a converted value from the default.
struct TGetterCase {
    const char *Name;
    const char *Field;
    qint32 Int;
    QString Str;
    double Float;
    bool Bool;
};

TEST_F(RecordTest, TypedGetters_DefaultReplacesOnlyNull)
{
    TkvtDataRecord *record = FTable.Add({u"TEXT"_s, u"NUM"_s, u"EMPTY"_s}, {"12abc", 2.5, ""});
    record->SetField(u"NULLED"_s, TFieldValue());
    const std::vector<TGetterCase> cases = {
        {"MissingColumnGivesDefault", "MISSING", -1, u"def"_s, -1.0, true},
        {"NullCellGivesDefault", "NULLED", -1, u"def"_s, -1.0, true},
        {"UnparsableTextConvertsToZeroNotDefault", "TEXT", 0, u"12abc"_s, 0.0, true},
        {"FloatConverts", "NUM", 2, u"2,5"_s, 2.5, true},
        {"EmptyTextIsAValue", "EMPTY", 0, u""_s, 0.0, false},
    };
    for (const TGetterCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Field);
        EXPECT_EQ(record->GetInt(name, -1), c.Int);
        EXPECT_EQ(record->GetInt64(name, -1), c.Int);
        EXPECT_EQ(record->GetStr(name, u"def"_s), c.Str);
        EXPECT_EQ(record->GetFloat(name, -1.0), c.Float);
        EXPECT_EQ(record->GetBool(name, true), c.Bool);
    }
    EXPECT_EQ(record->GetDateTime(u"MISSING"_s, Rtl::TDateTime(9.0)).Value(), 9.0);
}

// The static forms accept a null record, so a caller can pass on a failed lookup unchecked. With a
// real record the cell wins: 5, not the default 7.
TEST_F(RecordTest, SafeGetters_AbsentRecordGivesDefault)
{
    EXPECT_EQ(TkvtDataRecord::SafeGetInt(nullptr, u"A"_s, 7), 7);
    EXPECT_EQ(TkvtDataRecord::SafeGetInt64(nullptr, u"A"_s, 8), 8);
    EXPECT_EQ(TkvtDataRecord::SafeGetFloat(nullptr, u"A"_s, 1.5), 1.5);
    EXPECT_TRUE(TkvtDataRecord::SafeGetBool(nullptr, u"A"_s, true));
    EXPECT_EQ(TkvtDataRecord::SafeGetStr(nullptr, u"A"_s, u"x"_s), u"x"_s);
    EXPECT_EQ(TkvtDataRecord::SafeGetDateTime(nullptr, u"A"_s, Rtl::TDateTime(2.0)).Value(), 2.0);
    TkvtDataRecord *record = FTable.Add({u"A"_s}, {5});
    EXPECT_EQ(TkvtDataRecord::SafeGetInt(record, u"a"_s, 7), 5);
}

TEST_F(RecordTest, SetField_ChangedValueFiresTheEventsInOrderWithoutTheTableLock)
{
    TkvtDataRecord *record = FTable.Add();
    // Created after Add, so whatever the insert fires stays out of the log. The two handlers set
    // below add the OnChange and FieldChanged entries themselves.
    TEventLog log(FTable);
    record->SetOnChange([&](TkvtDataRecord *) {
        log.Entries.append(u"OnChange"_s);
        log.UnderWriteLock.append(FTable.Lock().IsWriteHeldByCurrentThread());
    });
    Rtl::TVariant oldSeen;
    Rtl::TVariant newSeen;
    FTable.SetOnFieldChanged([&](TkvtDataList *, TkvtDataRecord *, const QString &AName, const Rtl::TVariant &AOld,
                                 const Rtl::TVariant &ANew) {
        log.Entries.append(u"FieldChanged:"_s + AName);
        log.UnderWriteLock.append(FTable.Lock().IsWriteHeldByCurrentThread());
        oldSeen = AOld;
        newSeen = ANew;
    });

    record->SetField(u"Qty"_s, 3);

    // FieldChanging comes first because it can still veto. The record's own OnChange precedes the
    // table's FieldChanged, and observers and the table-wide events follow. The name is passed as
    // written, Qty, not in the stored lower case.
    EXPECT_EQ(log.Entries, (QStringList{u"FieldChanging:Qty"_s, u"OnChange"_s, u"FieldChanged:Qty"_s, u"Observers"_s,
                                        u"DataChanged"_s, u"RecordChanged:Modify"_s}));
    EXPECT_FALSE(log.UnderWriteLock.contains(true));
    EXPECT_TRUE(oldSeen.IsNull()) << "a missing cell is passed as Null";
    EXPECT_EQ(newSeen.VarType(), Rtl::TVarType::varInt64);
    // A record not yet accepted stays inserted when it is modified, although the event says
    // Modify.
    EXPECT_EQ(FTable.GetRecordStatus(record->RecNo()), TRecordStatus::rsInserted);
}

struct TSameValueCase {
    const char *Name;
    TFieldValue Stored;
    TFieldValue Written;
};

TEST_F(RecordTest, SetField_ValueThatComparesEqualChangesAndFiresNothing)
{
    const std::vector<TSameValueCase> cases = {
        {"SameInteger", TFieldValue(5), TFieldValue(5)},
        {"TextFiveOverIntegerFive", TFieldValue(5), TFieldValue(u"5"_s)},
        {"IntegerFiveOverTextFive", TFieldValue(u"5"_s), TFieldValue(5)},
    };
    for (const TSameValueCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList table;
        TkvtDataRecord *record = table.Add();
        // LoadField stores the value untracked and AcceptAllChanges clears the insert, so a change
        // seen later can come from SetField alone. A table per case keeps the rows independent.
        record->LoadField(u"F"_s, c.Stored);
        table.AcceptAllChanges();
        TEventLog log(table);
        // Equality is judged across kinds: text 5 over integer 5 is no change, so SetField does
        // not turn the cell into text.
        record->SetField(u"F"_s, c.Written);
        EXPECT_TRUE(log.Entries.isEmpty());
        EXPECT_FALSE(table.HasChanges());
        EXPECT_EQ(record->GetField(u"F"_s).FieldType(), c.Stored.FieldType()) << "the stored kind stays";
    }
}

// Texts compare without case, but a write that only changes case is a change the user wants saved.
TEST_F(RecordTest, SetField_TextDifferingOnlyInCaseIsStoredAndTracked)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->LoadField(u"F"_s, TFieldValue(u"ooo romashka"_s));
    record->LoadField(u"G"_s, TFieldValue(u"abc"_s));
    table.AcceptAllChanges();
    record->SetField(u"F"_s, TFieldValue(u"OOO Romashka"_s));
    record->SetFieldSilent(u"G"_s, TFieldValue(u"ABC"_s));
    EXPECT_EQ(record->GetField(u"F"_s).StringValue(), u"OOO Romashka"_s);
    EXPECT_EQ(record->GetField(u"G"_s).StringValue(), u"ABC"_s);
    EXPECT_EQ(table.GetModifiedFields(record->RecNo()), (QStringList{u"f"_s, u"g"_s}));
}

TEST_F(RecordTest, SetField_NullOfANewNameCreatesTheColumnOnly)
{
    TkvtDataRecord *record = FTable.Add();
    FTable.AcceptAllChanges();
    TEventLog log(FTable);
    // The name is turned into a column before the values are compared. A missing cell already
    // reads as Null, so writing Null changes nothing and the write ends without an event or a
    // tracked change.
    record->SetField(u"Fresh"_s, TFieldValue());
    EXPECT_TRUE(FTable.HasFieldDef(u"FRESH"_s));
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_FALSE(FTable.HasChanges());
}

TEST_F(RecordTest, SetField_VetoLeavesTheCellAndFiresNothingElse)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s}, {1});
    FTable.AcceptAllChanges();
    TEventLog log(FTable);
    int onChange = 0;
    record->SetOnChange([&](TkvtDataRecord *) { ++onChange; });
    // This handler replaces the one set by the log, which is why the entries below lack the field
    // name. Allow is passed by reference, and false stops the write before storing, tracking and
    // the later events.
    FTable.SetOnFieldChanging([&](TkvtDataList *, TkvtDataRecord *, const QString &, const Rtl::TVariant &,
                                  const Rtl::TVariant &, bool &Allow) {
        log.Entries.append(u"FieldChanging"_s);
        Allow = false;
    });

    record->SetField(u"A"_s, 2);
    record->SetField(u"B"_s, 3);

    EXPECT_EQ(record->GetInt(u"A"_s), 1);
    EXPECT_EQ(log.Entries, (QStringList{u"FieldChanging"_s, u"FieldChanging"_s}));
    EXPECT_EQ(onChange, 0);
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_TRUE(FTable.HasFieldDef(u"B"_s)) << "the column made before the veto stays";
}

TEST_F(RecordTest, SetField_VariantFormConvertsFirst)
{
    TkvtDataRecord *record = FTable.Add();
    record->SetField(u"D"_s, Rtl::TVariant(Rtl::TDateTime(45000.5)));
    record->SetField(u"N"_s, Rtl::TVariant::Null());
    EXPECT_EQ(record->GetField(u"D"_s).FieldType(), TThSafeFieldType::tftDateTime);
    EXPECT_FALSE(record->HasField(u"N"_s));
}

TEST_F(RecordTest, BeginUpdate_CollectsTrackedChangesAndReportsOnceAtTheOutermostEnd)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s, u"B"_s, u"C"_s}, {1, 1, 1});
    FTable.AcceptAllChanges();
    TEventLog log(FTable);
    int onChange = 0;
    record->SetOnChange([&](TkvtDataRecord *) { ++onChange; });

    // Calls nest by count. The first EndUpdate takes the depth from 2 to 1 and stays silent, C is
    // written while the outer bracket is open, and the second EndUpdate reports the three writes
    // together.
    record->BeginUpdate();
    record->BeginUpdate();
    record->SetField(u"A"_s, 2);
    record->SetField(u"B"_s, 2);
    record->EndUpdate();
    EXPECT_EQ(onChange, 0) << "an inner end reports nothing";
    record->SetField(u"C"_s, 2);
    record->EndUpdate();

    EXPECT_EQ(FTable.ChangeTracker().GetChangeCount(), 3);
    EXPECT_EQ(onChange, 1);
    // No FieldChanging or FieldChanged appears here: inside a bracket the handler is not asked, so
    // it cannot veto these writes.
    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s, u"RecordChanged:Modify"_s}));
    record->EndUpdate();
    EXPECT_EQ(onChange, 1) << "an unmatched end does nothing";
}

TEST_F(RecordTest, EndUpdate_RecordChangedStillFiresWhenTheChangeHandlerRaises)
{
    TkvtDataRecord *record = FTable.Add();
    TEventLog log(FTable);
    record->SetOnChange([](TkvtDataRecord *) { throw std::runtime_error("handler failed"); });
    record->BeginUpdate();
    record->SetField(u"A"_s, 1);
    // The handler's exception reaches the caller of EndUpdate, but RecordChanged has to fire
    // before that, or its listeners would miss the stored change.
    EXPECT_THROW(record->EndUpdate(), std::runtime_error);
    EXPECT_TRUE(log.Entries.endsWith(u"RecordChanged:Modify"_s));
}

TEST_F(RecordTest, SetFieldSilent_TracksAndStoresButFiresNothing)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s}, {1});
    FTable.AcceptAllChanges();
    TEventLog log(FTable);
    int onChange = 0;
    record->SetOnChange([&](TkvtDataRecord *) { ++onChange; });
    record->SetFieldSilent(u"A"_s, 2);
    record->SetFieldSilent(u"NEW"_s, TFieldValue());
    EXPECT_EQ(record->GetInt(u"A"_s), 2);
    EXPECT_EQ(FTable.GetRecordStatus(record->RecNo()), TRecordStatus::rsModified);
    EXPECT_TRUE(FTable.HasFieldDef(u"new"_s));
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_EQ(onChange, 0);
}

TEST_F(RecordTest, LoadFieldAndSetFieldRaw_StoreWithoutTrackingOrEvents)
{
    TkvtDataRecord *record = FTable.Add();
    FTable.AcceptAllChanges();
    TEventLog log(FTable);
    int onChange = 0;
    record->SetOnChange([&](TkvtDataRecord *) { ++onChange; });
    record->LoadField(u"A"_s, 1);
    record->SetFieldRaw(u"B"_s, u"x"_s);
    EXPECT_EQ(record->GetInt(u"A"_s), 1);
    EXPECT_EQ(record->GetStr(u"B"_s), u"x"_s);
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_EQ(onChange, 0);
}

TEST_F(RecordTest, RemoveFieldAndClearFields_SignalTheRecordButAreNotTracked)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s, u"B"_s}, {1, 2});
    FTable.AcceptAllChanges();
    int onChange = 0;
    record->SetOnChange([&](TkvtDataRecord *) { ++onChange; });
    record->RemoveField(u"a"_s);
    EXPECT_FALSE(record->HasField(u"A"_s));
    EXPECT_TRUE(FTable.HasFieldDef(u"A"_s)) << "the column stays";
    record->RemoveField(u"MISSING"_s);
    EXPECT_EQ(onChange, 1);
    record->ClearFields();
    EXPECT_FALSE(record->HasField(u"B"_s));
    EXPECT_EQ(onChange, 2);
    // Removed cells raise OnChange but are unknown to the change tracker, so code that relies on
    // HasChanges does not notice them.
    EXPECT_FALSE(FTable.HasChanges());
}

TEST_F(RecordTest, CopyFieldsFrom_SameTableOnly)
{
    TkvtDataRecord *source = FTable.Add({u"A"_s}, {1});
    TkvtDataRecord *target = FTable.Add({u"A"_s, u"B"_s}, {9, 9});
    // The source was added when A was the table's one column, so it has one cell to copy: A goes
    // from 9 to 1 and B keeps its 9.
    target->CopyFieldsFrom(source);
    EXPECT_EQ(target->GetInt(u"A"_s), 1);
    EXPECT_EQ(target->GetInt(u"B"_s), 9) << "cells beyond the source's stay";

    TkvtDataList other;
    TkvtDataRecord *foreign = other.Add({u"A"_s}, {5});
    // A record of another table is ignored without an error, and so is null; A stays 1 instead of
    // taking the foreign 5.
    target->CopyFieldsFrom(foreign);
    target->CopyFieldsFrom(nullptr);
    EXPECT_EQ(target->GetInt(u"A"_s), 1);
}

TEST_F(RecordTest, GetFieldNames_ListsEveryColumnOfTheTable)
{
    TkvtDataRecord *early = FTable.Add({u"A"_s}, {1});
    FTable.Add({u"B"_s}, {2});
    EXPECT_EQ(early->GetFieldNames(), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(early->FieldNames(), early->GetFieldNames());
}

TEST_F(RecordTest, SetFieldByIndex_GrowsTheCellsAndHasNoSideEffect)
{
    TkvtDataRecord *record = FTable.Add();
    TEventLog log(FTable);
    // Index 3 on an empty record makes room for cells 0 to 3, and those before it read as Null; -1
    // is ignored.
    record->SetFieldByIndex(3, 7);
    record->SetFieldByIndex(-1, 8);
    EXPECT_EQ(record->GetFieldByIndex(3).IntValue(), 7);
    EXPECT_TRUE(record->GetFieldByIndex(2).IsNull());
    EXPECT_TRUE(log.Entries.isEmpty());
    record->EnsureCapacity(2);
    EXPECT_EQ(record->GetFieldByIndex(3).IntValue(), 7) << "capacity never shrinks";
}

TEST_F(RecordTest, RecordWithoutTable_IgnoresWritesAndReadsNull)
{
    // Without a table there are no columns to map a name to, so writes are dropped and GetInt
    // falls back on its default, 4.
    TkvtDataRecord record(1, nullptr);
    record.SetField(u"A"_s, 1);
    record.LoadField(u"A"_s, 1);
    record.SetFieldSilent(u"A"_s, 1);
    EXPECT_TRUE(record.GetField(u"A"_s).IsNull());
    EXPECT_TRUE(record.GetFieldNames().isEmpty());
    EXPECT_EQ(record.GetInt(u"A"_s, 4), 4);
}

TEST_F(RecordTest, SetRecNo_SignalsAChangeButLeavesTheTablesMapAlone)
{
    TkvtDataRecord *record = FTable.Add();
    int onChange = 0;
    record->SetOnChange([&](TkvtDataRecord *) { ++onChange; });
    record->SetRecNo(1);
    EXPECT_EQ(onChange, 0);
    record->SetRecNo(50);
    EXPECT_EQ(onChange, 1);
    // SetRecNo does not re-key the table, so the record is still found under its old number 1 and
    // not under 50.
    EXPECT_EQ(FTable.FindByRecNo(1), record);
    EXPECT_EQ(FTable.FindByRecNo(50), nullptr);
}

TEST_F(RecordTest, OnChange_CanBeReadReplacedAndRestored)
{
    TkvtDataRecord *record = FTable.Add();
    QStringList calls;
    record->SetOnChange([&](TkvtDataRecord *) { calls.append(u"first"_s); });
    // Kept as a value, so it survives the replacement below. With nullptr set, Changed calls
    // nobody and the list stays at two entries.
    const TkvtDataRecordChangeEvent saved = record->OnChange();
    record->SetOnChange([&](TkvtDataRecord *) { calls.append(u"second"_s); });
    record->Changed();
    record->SetOnChange(saved);
    record->Changed();
    record->SetOnChange(nullptr);
    record->Changed();
    EXPECT_EQ(calls, (QStringList{u"second"_s, u"first"_s}));
    EXPECT_FALSE(record->OnChange());
}

} // namespace
