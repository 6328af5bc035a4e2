/*
 * Exercises the table core through its public calls: columns and record numbers, change tracking,
 * events, batches, locking and destruction. Tests that use the fixture start from an empty table
 * and a fixed client format. TEventLog notes each event name together with the write-lock state at
 * that moment, so one expected list can pin both order and locking. The log takes over the table's
 * handlers when it is built, so a test that needs its own handler sets it after the log and, where
 * the entry still matters, calls the logged handler from inside it.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TEventLog;
using kvtDataListTest::RecNos;
using kvtDataListTest::TObserverProbe;

namespace {

class DataListTest : public ::testing::Test {
protected:
    // Declared before the table, so the comma is in force when the table is built and until it is
    // destroyed. Expected texts such as "2,5" depend on it.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

TEST_F(DataListTest, RecNos_StartAtOneAreNeverReusedAndRestartAfterClear)
{
    EXPECT_EQ(FTable.Add()->RecNo(), 1);
    FTable.Add();
    FTable.Add();
    FTable.Delete(2);
    // With 1 and 3 left, the next number is 4: neither the freed 2 nor Count() + 1, which would be
    // 3. Only Clear starts again from 1.
    EXPECT_EQ(FTable.Add()->RecNo(), 4);
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 3, 4}));
    EXPECT_EQ(FTable.FindByRecNo(3)->RecNo(), 3);
    EXPECT_EQ(FTable.FindByRecNo(2), nullptr);
    FTable.Clear();
    EXPECT_EQ(FTable.Add()->RecNo(), 1);
}

TEST_F(DataListTest, EnsureField_AnySpellingGivesOneLowerCasedColumn)
{
    const int index = FTable.EnsureField(u"Name"_s);
    EXPECT_EQ(FTable.EnsureField(u"NAME"_s), index);
    EXPECT_EQ(FTable.EnsureField(u"name"_s), index);
    EXPECT_EQ(FTable.GetAllFieldNames(), QStringList{u"name"_s});
    EXPECT_EQ(FTable.GetFieldIndex(u"name"_s), index);
    EXPECT_EQ(FTable.GetFieldIndex(u"Name"_s), -1) << "GetFieldIndex takes a lower-cased name";
    EXPECT_TRUE(FTable.HasFieldDef(u"nAmE"_s));
    EXPECT_FALSE(FTable.HasFieldDef(u"other"_s));
}

TEST_F(DataListTest, EnsureField_ColumnIndexesStayDensePastTheNamesArrayStep)
{
    // The loop includes kFieldNamesGrowth itself and so makes one column more than the step, which
    // puts the last index just past it.
    for (int i = 0; i <= kFieldNamesGrowth; ++i)
        EXPECT_EQ(FTable.EnsureField(u"F%1"_s.arg(i)), i);
    EXPECT_EQ(FTable.FieldCount(), kFieldNamesGrowth + 1);
    EXPECT_EQ(FTable.GetAllFieldNames().last(), u"f%1"_s.arg(kFieldNamesGrowth));
}

TEST_F(DataListTest, EnsureField_LookAlikeNamesStayApart)
{
    const QStringList names = {u"DOC_A_SUM"_s, u"DOC_B_SUM"_s, u"DOC_C_SUM"_s, u"DOCxASUM"_s, u"D"_s, u""_s};
    for (const QString &name : names)
        FTable.Add({name}, {name});
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FTable.GetItem(int(names.indexOf(name)))->GetStr(name), name);
    }
    // Each name went into a record of its own, so two names sharing a column could still read back
    // correctly row by row. The count of six, empty name included, is what proves them separate.
    EXPECT_EQ(FTable.FieldCount(), names.size());
}

TEST_F(DataListTest, CreateSchema_ForgetsColumnsWhileRecordsKeepTheirCells)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s, u"B"_s}, {1, 2});
    FTable.CreateSchema();
    EXPECT_EQ(FTable.FieldCount(), 0);
    EXPECT_TRUE(record->GetField(u"A"_s).IsNull());
    // Z gets index 0, which A had before, so the 1 once stored under A now reads as Z. Records
    // that must keep their meaning cannot outlive a schema reset.
    FTable.EnsureField(u"Z"_s);
    EXPECT_EQ(record->GetInt(u"Z"_s), 1) << "cells are read through the new column indexes";
}

TEST_F(DataListTest, CopySchemaFrom_AddsTheSourcesColumnsInItsOrder)
{
    TkvtDataList source;
    source.EnsureField(u"Second"_s);
    source.EnsureField(u"First"_s);
    FTable.EnsureField(u"first"_s);
    // "first" is already column 0 and stays there, so only "second" is appended, although the
    // source lists it first. A null source changes nothing.
    FTable.CopySchemaFrom(&source);
    FTable.CopySchemaFrom(nullptr);
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"first"_s, u"second"_s}));
}

TEST_F(DataListTest, Add_FiresItsEventsInOrderUnderTheWriteLock)
{
    TEventLog log(FTable);
    FTable.Add();
    EXPECT_EQ(log.Entries, (QStringList{u"RecordAdded"_s, u"Observers"_s, u"DataChanged"_s, u"RecordChanged:Add"_s,
                                        u"AfterRecordAdded"_s}));
    // Other threads are shut out during all five events, so a handler that waited for a thread
    // needing this table would never return.
    EXPECT_FALSE(log.UnderWriteLock.contains(false));
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());
}

TEST_F(DataListTest, Delete_FiresItsEventsInOrderUnderTheWriteLock)
{
    FTable.Add();
    TkvtDataRecord *seenDeleting = nullptr;
    TEventLog log(FTable);
    // The log's handler is fetched before it is replaced and then called from the new one; without
    // that the RecordDeleting entry would be lost from the list.
    const TRecordEvent logged = FTable.OnRecordDeleting();
    FTable.SetOnRecordDeleting([&](TkvtDataList *ASender, TkvtDataRecord *ARec) {
        seenDeleting = ASender->FindByRecNo(ARec->RecNo());
        logged(ASender, ARec);
    });
    FTable.Delete(1);
    EXPECT_EQ(log.Entries,
              (QStringList{u"RecordDeleting"_s, u"Observers"_s, u"DataChanged"_s, u"RecordChanged:Delete"_s}));
    EXPECT_FALSE(log.UnderWriteLock.contains(false));
    EXPECT_NE(seenDeleting, nullptr) << "the record is still in the table while it is being deleted";
    EXPECT_EQ(FTable.Count(), 0);
}

TEST_F(DataListTest, Delete_UnknownRecNoFiresNothing)
{
    FTable.Add();
    TEventLog log(FTable);
    // Neither number belongs to a record: only 1 has been given out so far, and numbering starts
    // at 1, so 0 cannot match.
    FTable.Delete(5);
    FTable.Delete(0);
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_EQ(FTable.Count(), 1);
}

TEST_F(DataListTest, Delete_KeepsTheRecordFindableAsDeletedUntilChangesAreAccepted)
{
    FTable.Add();
    FTable.AcceptAllChanges();
    FTable.Delete(1);
    ASSERT_NE(FTable.FindDeletedByRecNo(1), nullptr);
    EXPECT_EQ(FTable.FindDeletedByRecNo(1)->RecNo(), 1);
    // Accepting ends the lookup of deleted records. Until then the record is found by its old
    // number, although it has left the live list.
    FTable.AcceptAllChanges();
    EXPECT_EQ(FTable.FindDeletedByRecNo(1), nullptr);
}

TEST_F(DataListTest, Clear_FiresBeforeClearUnderTheLockAndTheRestAfterIt)
{
    FTable.Add();
    TEventLog log(FTable);
    FTable.Clear();
    EXPECT_EQ(log.Entries, (QStringList{u"BeforeClear"_s, u"AfterClear"_s, u"Observers"_s, u"DataChanged"_s}));
    // The flags match the entries by position: only BeforeClear runs under the write lock. By the
    // time the other three run, another thread may already have got in, so their handlers cannot
    // count on the table still being empty.
    EXPECT_EQ(log.UnderWriteLock, (QList<bool>{true, false, false, false}));
}

TEST_F(DataListTest, Clear_DropsRecordsChangesAndColumnsButKeepsTheSettings)
{
    FTable.SetTableName(u"ORDERS"_s);
    FTable.SetKeyFieldName(u"ORDER_ID"_s);
    FTable.AddBlobFieldName(u"PHOTO"_s);
    TObserverProbe probe;
    FTable.Observers().Subscribe(probe.Handler());
    // One record added and deleted and another still live leave Clear with records, a column and
    // pending changes to drop all at once.
    FTable.Add({u"A"_s}, {1});
    FTable.Delete(1);
    FTable.Add({u"A"_s}, {2});

    FTable.Clear();

    EXPECT_EQ(FTable.Count(), 0);
    EXPECT_EQ(FTable.FindDeletedByRecNo(1), nullptr);
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_EQ(FTable.ChangeTracker().GetChangeCount(), 0);
    EXPECT_EQ(FTable.FieldCount(), 0);
    EXPECT_EQ(FTable.TableName(), u"ORDERS"_s);
    EXPECT_EQ(FTable.KeyFieldName(), u"ORDER_ID"_s);
    EXPECT_TRUE(FTable.IsBlobField(u"photo"_s));
    EXPECT_EQ(FTable.Observers().SubscriberCount(), 1);
    // The probe is a local and dies before the fixture's table, and Clear keeps subscriptions, so
    // the table would be left with a handler into a dead object.
    FTable.Observers().Unsubscribe(probe.Handler());
}

TEST_F(DataListTest, AutoIncKey_StartsAboveTheHighestPositiveKey)
{
    FTable.Add({u"ID"_s}, {5});
    FTable.Add({u"ID"_s}, {-3});
    FTable.SetAutoIncKeyField(true);
    // Of the keys 5 and -3 the highest positive one is 5, which gives 6. An empty table and one
    // holding only -7 both begin at 1. No key name is set here, so the default "ID" applies, in
    // whatever case it is read.
    EXPECT_EQ(FTable.Add()->GetInt64(u"ID"_s), 6);

    TkvtDataList empty;
    empty.SetAutoIncKeyField(true);
    EXPECT_EQ(empty.Add()->GetInt64(u"id"_s), 1);

    TkvtDataList negativeOnly;
    negativeOnly.Add({u"ID"_s}, {-7});
    negativeOnly.SetAutoIncKeyField(true);
    EXPECT_EQ(negativeOnly.Add()->GetInt64(u"ID"_s), 1);
}

TEST_F(DataListTest, AutoIncKey_KeysWrittenLaterDoNotMoveTheCounter)
{
    FTable.SetAutoIncKeyField(true);
    TkvtDataRecord *first = FTable.Add();
    ASSERT_EQ(first->GetInt64(u"ID"_s), 1);
    first->SetField(u"ID"_s, 5);
    // The counter follows the keys it has given out, not what the cells hold: it gave 1, so the
    // next is 2 in spite of the 5 just written. Writing to a new record also leaves it rsInserted.
    EXPECT_EQ(FTable.Add()->GetInt64(u"ID"_s), 2);
    EXPECT_EQ(FTable.GetRecordStatus(first->RecNo()), TRecordStatus::rsInserted)
        << "the key is given before the record is tracked";
}

TEST_F(DataListTest, AutoIncKey_NotGivenWithoutAKeyName)
{
    FTable.SetAutoIncKeyField(true);
    FTable.SetKeyFieldName(QString());
    // An empty key name switches the key off even with auto-increment on, so the new record has no
    // cells at all.
    EXPECT_EQ(FTable.Add()->GetFieldNames(), QStringList());
}

TEST_F(DataListTest, AddWithValues_StoresEachElementaryKindAsItsCell)
{
    TkvtDataRecord *record = FTable.Add(
        {u"I"_s, u"L"_s, u"B"_s, u"C"_s, u"F"_s, u"M"_s, u"S"_s, u"U"_s, u"V"_s, u"P"_s},
        {42, qint64(1) << 40, true, 'x', 2.5, TkvtValueArg::Currency(125000), "текст", QByteArray("utf8"),
         Rtl::TVariant(Rtl::TDateTime(3.0)), nullptr});
    struct TExpected {
        const char *Field;
        TThSafeFieldType Type;
        QString Text;
    };
    // A few texts need working out. Currency is a whole number of ten-thousandths, so 125000 is
    // 12.5. Date 3.0 is three days after 30.12.1899, that is 02.01.1900, and a zero time is not
    // printed. The shifted value is 2 to the power 40, beyond 32 bits yet still tftInteger. A null
    // pointer becomes a null cell with an empty text.
    const std::vector<TExpected> expected = {
        {"I", TThSafeFieldType::tftInteger, u"42"_s},       {"L", TThSafeFieldType::tftInteger, u"1099511627776"_s},
        {"B", TThSafeFieldType::tftBoolean, u"True"_s},     {"C", TThSafeFieldType::tftString, u"x"_s},
        {"F", TThSafeFieldType::tftFloat, u"2,5"_s},        {"M", TThSafeFieldType::tftFloat, u"12,5"_s},
        {"S", TThSafeFieldType::tftString, u"текст"_s},     {"U", TThSafeFieldType::tftString, u"utf8"_s},
        {"V", TThSafeFieldType::tftDateTime, u"02.01.1900"_s}, {"P", TThSafeFieldType::tftNull, u""_s},
    };
    for (const TExpected &e : expected) {
        SCOPED_TRACE(e.Field);
        const TFieldValue value = record->GetField(QString::fromLatin1(e.Field));
        EXPECT_EQ(value.FieldType(), e.Type);
        EXPECT_EQ(value.AsString(), e.Text);
    }
}

TEST_F(DataListTest, AddWithValues_EventsAndTrackingSeeTheRecordWithoutTheValues)
{
    // Starts as true so that the test also fails if the handler is never called.
    bool hadValueWhenAdded = true;
    FTable.SetOnRecordAdded([&](TkvtDataList *, TkvtDataRecord *ARec) { hadValueWhenAdded = ARec->HasField(u"A"_s); });
    // The values are written after the record has been added and tracked, so an OnRecordAdded
    // handler cannot read them yet. The writes do not count as a change of their own.
    TkvtDataRecord *record = FTable.Add({u"A"_s}, {1});
    EXPECT_FALSE(hadValueWhenAdded);
    EXPECT_EQ(record->GetInt(u"A"_s), 1);
    EXPECT_EQ(FTable.ChangeTracker().GetChangeCount(), 1) << "only the insert is tracked";
}

TEST_F(DataListTest, AddWithValues_LengthMismatchRaisesBeforeAdding)
{
    try {
        FTable.Add({u"A"_s, u"B"_s}, {1, 2, 3});
        FAIL() << "no exception";
    } catch (const EkvtDataList &e) {
        EXPECT_EQ(e.Message(), u"Field count (2) does not match value count (3)"_s);
    }
    // The variant overload makes the same length check, here one name against no values. Both
    // calls must fail before a record exists, which the zero count confirms.
    EXPECT_THROW(FTable.Add({u"A"_s}, QList<Rtl::TVariant>{}), EkvtDataList);
    EXPECT_EQ(FTable.Count(), 0);
}

TEST_F(DataListTest, AddWithVariants_ConvertsEachValue)
{
    TkvtDataRecord *record =
        FTable.Add({u"A"_s, u"B"_s}, QList<Rtl::TVariant>{Rtl::TVariant(7), Rtl::TVariant::Null()});
    EXPECT_EQ(record->GetField(u"A"_s).FieldType(), TThSafeFieldType::tftInteger);
    // A null variant leaves no cell behind, so HasField says false, just as for a field that was
    // never written.
    EXPECT_FALSE(record->HasField(u"B"_s));
}

struct TBadValueCase {
    const char *Name;
    TkvtValueArg Value;
    QString Message;
};

TEST_F(DataListTest, AddWithValues_UnsupportedKindRaisesAfterTheRecordWasAdded)
{
    static int someInt = 0;
    static const char16_t wide[] = u"w";
    const char *narrow = "n";
    const QObject object;
    const std::vector<TBadValueCase> cases = {
        {"Pointer", TkvtValueArg(&someInt), u"Unsupported pointer value for field \"BAD\""_s},
        {"Object", TkvtValueArg(&object), u"Object values not supported for field \"BAD\""_s},
        {"Class", TkvtValueArg(&QObject::staticMetaObject), u"Class values not supported for field \"BAD\""_s},
        {"CharPointer", TkvtValueArg(narrow), u"Unsupported value type (6) for field \"BAD\""_s},
        {"WideCharPointer", TkvtValueArg(static_cast<const char16_t *>(wide)),
         u"Unsupported value type (10) for field \"BAD\""_s},
    };
    for (const TBadValueCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList table;
        try {
            // The bad value stands between two good ones to show where the work stops. Unlike a
            // length mismatch, this error comes when the record is already in the table: GOOD is
            // 1, LATER was never reached, and a caller that catches the exception still has a
            // half-filled record.
            table.Add({u"GOOD"_s, u"BAD"_s, u"LATER"_s}, {1, c.Value, 3});
            ADD_FAILURE() << "no exception";
        } catch (const EkvtDataList &e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        ASSERT_EQ(table.Count(), 1);
        EXPECT_EQ(table.GetItem(0)->GetInt(u"GOOD"_s), 1) << "values before the bad one stay";
        EXPECT_FALSE(table.GetItem(0)->HasField(u"LATER"_s));
    }
}

TEST_F(DataListTest, GetItem_OutsideTheListRaisesArgumentOutOfRange)
{
    TkvtDataRecord *record = FTable.Add();
    EXPECT_EQ(FTable.GetItem(0), record);
    EXPECT_THROW(FTable.GetItem(1), Rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(FTable.GetItem(-1), Rtl::EArgumentOutOfRangeException);
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread()) << "the lock is released when the error passes";
}

TEST_F(DataListTest, GetFieldValue_NullOutsideTheListElseTheCellAsVariant)
{
    FTable.Add({u"A"_s}, {u"x"_s});
    EXPECT_EQ(FTable.GetFieldValue(0, u"a"_s).ToString(), u"x"_s);
    // Row 1 is past the only record. Where GetItem would raise, this call returns null, the same
    // answer as for an unknown column, so a caller cannot tell the two cases apart.
    EXPECT_TRUE(FTable.GetFieldValue(1, u"a"_s).IsNull());
    EXPECT_TRUE(FTable.GetFieldValue(0, u"missing"_s).IsNull());
}

TEST_F(DataListTest, CreateNamed_NameMustBeFreeAmongTheOwnersDirectChildren)
{
    QObject owner;
    QObject *holder = new QObject(&owner);
    (new QObject(holder))->setObjectName(u"tblDeep"_s);
    TkvtDataList *first = TkvtDataList::CreateNamed(&owner, u"tblOrders"_s);
    // A taken name is not an error: the table is still created and returned, only without a name,
    // so code that later looks it up by name finds the first one.
    TkvtDataList *duplicate = TkvtDataList::CreateNamed(&owner, u"tblOrders"_s);
    TkvtDataList *deepName = TkvtDataList::CreateNamed(&owner, u"tblDeep"_s);
    TkvtDataList *unnamed = TkvtDataList::CreateNamed(&owner, QString());
    // With no owner nothing else would delete this table, hence the unique_ptr; the others are
    // children and go with the owner.
    const std::unique_ptr<TkvtDataList> ownerless(TkvtDataList::CreateNamed(nullptr, u"tblFree"_s));
    EXPECT_EQ(first->objectName(), u"tblOrders"_s);
    EXPECT_EQ(duplicate->objectName(), QString());
    EXPECT_EQ(deepName->objectName(), u"tblDeep"_s) << "only direct children count";
    EXPECT_EQ(unnamed->objectName(), QString());
    EXPECT_EQ(ownerless->objectName(), u"tblFree"_s);
    EXPECT_EQ(first->parent(), &owner);
}

TEST_F(DataListTest, BatchInsert_SkipsPerRecordWorkAndNotifiesOnceAtTheEnd)
{
    FTable.Add({u"N"_s}, {0});
    FTable.AcceptAllChanges();
    TEventLog log(FTable);
    // Begin takes the write lock and End gives it back, so the two must be paired on the same
    // thread, and everyone else waits in between.
    FTable.BeginBatchInsert();
    EXPECT_TRUE(FTable.BatchMode());
    EXPECT_TRUE(FTable.Lock().IsWriteHeldByCurrentThread());
    for (int i = 1; i <= 3; ++i)
        FTable.AddFast()->LoadField(u"N"_s, i);
    EXPECT_TRUE(log.Entries.isEmpty());
    FTable.EndBatchInsert();

    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s}));
    EXPECT_FALSE(FTable.BatchMode());
    EXPECT_FALSE(FTable.Lock().IsWriteHeldByCurrentThread());
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_EQ(FTable.Count(), 4);
    // The record added before the batch has number 1, so the batch gets 2 to 4, and number 4
    // carries the last value, 3. Batch rows also leave HasChanges false, as if they had been
    // loaded and not edited.
    EXPECT_EQ(FTable.FindByRecNo(4)->GetInt(u"N"_s), 3);
}

TEST_F(DataListTest, EndBatchInsert_WithoutABatchDoesNothing)
{
    TEventLog log(FTable);
    // With no batch open there is no lock to give back and nothing to announce, so a stray call
    // must leave both alone.
    FTable.EndBatchInsert();
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_FALSE(FTable.Lock().IsWriteHeldByCurrentThread());
}

TEST_F(DataListTest, AddFast_GivesAKeyEvenWithoutALock)
{
    FTable.Add({u"ID"_s}, {10});
    FTable.SetAutoIncKeyField(true);
    EXPECT_EQ(FTable.AddFast()->GetInt64(u"ID"_s), 11);
    EXPECT_EQ(FTable.FindByRecNo(2)->GetInt64(u"ID"_s), 11);
}

TEST_F(DataListTest, SuspendEvents_SuppressesEverythingAndResumeNotifiesOnce)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s}, {1});
    TEventLog log(FTable);
    // This handler takes the place of the logged one and refuses every write. The 2 that is stored
    // below therefore proves that it was not asked while events were suspended.
    FTable.SetOnFieldChanging([&](TkvtDataList *, TkvtDataRecord *, const QString &, const Rtl::TVariant &,
                                  const Rtl::TVariant &, bool &Allow) {
        log.Entries.append(u"FieldChanging"_s);
        Allow = false;
    });
    FTable.SuspendEvents();
    FTable.SuspendEvents();
    record->SetField(u"A"_s, 2);
    FTable.Add();
    FTable.Delete(2);
    EXPECT_TRUE(log.Entries.isEmpty());
    EXPECT_EQ(record->GetInt(u"A"_s), 2) << "writes are allowed while suspended";
    EXPECT_TRUE(FTable.EventsSuspended());
    FTable.ResumeEvents();
    EXPECT_FALSE(FTable.EventsSuspended()) << "suspensions do not nest";
    // Two suspends are undone by one resume, and the write, the add and the delete together give a
    // single pair of notifications. The details of what changed are not replayed, so listeners
    // have to read the table again.
    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s}));
}

TEST_F(DataListTest, ResumeEvents_NothingSuppressedNotifiesNothing)
{
    TEventLog log(FTable);
    FTable.SuspendEvents();
    FTable.ResumeEvents();
    EXPECT_TRUE(log.Entries.isEmpty());
}

TEST_F(DataListTest, RecordChangedHandler_WritingItsOwnTableReachesOnlyTheObservers)
{
    TkvtDataRecord *record = FTable.Add({u"A"_s, u"B"_s}, {1, 1});
    TEventLog log(FTable);
    const TkvtRecordChangeEvent logged = FTable.OnRecordChanged();
    FTable.SetOnRecordChanged([&](TkvtDataList *ASender, TkvtDataRecord *ARec, TChangeType AType) {
        logged(ASender, ARec, AType);
        // This nested write reaches the observers only, which gives the lone last "Observers"
        // entry. If RecordChanged fired again here, the handler would call itself without end; B
        // moving just from 1 to 2 shows one pass.
        ARec->SetField(u"B"_s, ARec->GetInt(u"B"_s) + 1);
    });
    record->SetField(u"A"_s, 2);
    EXPECT_EQ(log.Entries, (QStringList{u"FieldChanging:A"_s, u"FieldChanged:A"_s, u"Observers"_s, u"DataChanged"_s,
                                        u"RecordChanged:Modify"_s, u"Observers"_s}));
    EXPECT_EQ(record->GetInt(u"B"_s), 2);
}

TEST_F(DataListTest, AddedHandlers_FireAtAnyDepth)
{
    int added = 0;
    FTable.SetOnRecordAdded([&](TkvtDataList *ASender, TkvtDataRecord *) {
        // Unlike RecordChanged, this event does fire for changes made inside its own handler, so
        // the handler must stop itself. Without the check each Add would start another.
        if (++added == 1)
            ASender->Add();
    });
    FTable.Add();
    EXPECT_EQ(added, 2);
    EXPECT_EQ(FTable.Count(), 2);
}

TEST_F(DataListTest, HandlerThatRaises_LeavesTheLockAndTheEventDepthClean)
{
    FTable.SetOnRecordAdded([](TkvtDataList *, TkvtDataRecord *) { throw std::runtime_error("refused"); });
    EXPECT_THROW(FTable.Add(), std::runtime_error);
    EXPECT_FALSE(FTable.Lock().IsWriteHeldByCurrentThread());
    // The exception does not undo the add: the record was already in the list when its handler
    // ran, and it stays there.
    EXPECT_EQ(FTable.Count(), 1);
    FTable.SetOnRecordAdded(nullptr);
    TEventLog log(FTable);
    // A change made inside another event would reach the observers only, so a depth left above 0
    // by the exception would show as a missing RecordChanged.
    FTable.GetItem(0)->SetField(u"A"_s, 1);
    EXPECT_TRUE(log.Entries.contains(u"RecordChanged:Modify"_s)) << "the depth went back to 0";
}

TEST_F(DataListTest, Lock_HandlersUnderTheWriteLockMayReadAndAddColumns)
{
    int countSeen = -1;
    // The handler runs while its thread holds the write lock, so the reads and the new column have
    // to go through on the lock already held; otherwise the handler would wait for itself.
    FTable.SetOnAfterRecordAdded([&](TkvtDataList *ASender, TkvtDataRecord *ARec) {
        countSeen = ASender->Count();
        ASender->GetItem(0);
        ASender->GetAllFieldNames();
        ARec->SetField(u"Made_In_Handler"_s, 1);
    });
    FTable.Add();
    EXPECT_EQ(countSeen, 1);
    EXPECT_TRUE(FTable.HasFieldDef(u"made_in_handler"_s));
}

TEST_F(DataListTest, Lock_MainThreadReaderMayAddAColumn)
{
    TkvtDataRecord *record = FTable.Add();
    FTable.BeginRead();
    // Writing to an unknown field adds a column, which needs the write lock while this thread
    // still holds a read lock. The main thread may step up like this; the next test shows that
    // another thread is refused.
    record->SetField(u"NEW"_s, 1);
    FTable.BeginWrite();
    FTable.EndWrite();
    FTable.EndRead();
    EXPECT_EQ(record->GetInt(u"NEW"_s), 1);
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());
}

TEST_F(DataListTest, Lock_OtherThreadReaderReadsExistingColumnsButCannotAddOne)
{
    FTable.Add({u"A"_s}, {1});
    int read = 0;
    bool refused = false;
    {
        ThreadingTest::TTestThread worker([&] {
            FTable.BeginRead();
            read = FTable.GetItem(0)->GetInt(u"a"_s);
            // An existing column is only looked up, so a read lock is enough. A missing one would
            // change the schema, and a reader on another thread gets an exception instead of
            // waiting for a lock that its own read may be blocking.
            FTable.EnsureField(u"A"_s);
            try {
                FTable.EnsureField(u"B"_s);
            } catch (const Rtl::EInvalidOperation &) {
                refused = true;
            }
            FTable.EndRead();
        });
    }
    EXPECT_EQ(read, 1);
    EXPECT_TRUE(refused);
    // Would hang if the refused attempt had left the worker's lock in place.
    FTable.BeginWrite();
    FTable.EndWrite();
    EXPECT_FALSE(FTable.HasFieldDef(u"B"_s));
}

TEST_F(DataListTest, BatchInsert_ReadersOfOtherThreadsWaitForTheEnd)
{
    FTable.BeginBatchInsert();
    ThreadingTest::TGate started;
    std::atomic<int> countSeen{-1};
    ThreadingTest::TTestThread reader([&] {
        started.Open();
        countSeen = FTable.Count();
    });
    ASSERT_TRUE(started.Wait());
    for (int i = 0; i < 100; ++i)
        FTable.AddFast();
    EXPECT_EQ(countSeen.load(), -1) << "the reader cannot get in during the batch";
    FTable.EndBatchInsert();
    ASSERT_TRUE(reader.WaitFinished());
    // The reader sees all 100 records and no number in between, because it gets in only after the
    // lock of the whole batch is released.
    EXPECT_EQ(countSeen.load(), 100);
}

TEST_F(DataListTest, Concurrency_ReadersSeeWholeRecordsWhileTheMainThreadAdds)
{
    constexpr int kRecords = 2000;
    constexpr int kReaders = 3;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::atomic<int> passes{0};
    std::atomic<int> running{0};
    FTable.EnsureField(u"N"_s);
    {
        std::vector<std::unique_ptr<ThreadingTest::TTestThread>> readers;
        for (int r = 0; r < kReaders; ++r)
            readers.push_back(std::make_unique<ThreadingTest::TTestThread>([&] {
                ++running;
                // At least one pass each, however late the thread gets a core.
                do {
                    // One read lock covers the count and the loop, so no record can come in
                    // between. N was given the values 1, 2, 3 and so on in step with the record
                    // numbers, so both must agree in every record; the default -1 exposes one
                    // without its value.
                    FTable.BeginRead();
                    const int count = FTable.Count();
                    if (count < 0 || count > kRecords)
                        ++badReads;
                    for (int i = 0; i < count; ++i) {
                        const TkvtDataRecord *record = FTable.GetItem(i);
                        if (record->GetInt(u"N"_s, -1) != record->RecNo())
                            ++badReads;
                    }
                    FTable.EndRead();
                    ++passes;
                } while (!done.load());
            }));
        // The adds start once every reader runs, so that reads and adds overlap.
        while (running.load() < kReaders)
            std::this_thread::yield();
        for (int i = 1; i <= kRecords; ++i) {
            // Add puts the record in the list first and fills in its values afterwards. The outer
            // lock joins both steps, so no reader can meet a record whose N is still missing.
            FTable.BeginWrite();
            FTable.Add({u"N"_s}, {i});
            FTable.EndWrite();
        }
        // Set only after the last add; each reader checks it at the end of a pass and then leaves.
        // The counters are declared outside the scope so that they outlive the readers.
        done = true;
    }
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GE(passes.load(), kReaders);
    EXPECT_EQ(FTable.Count(), kRecords);
    EXPECT_EQ(FTable.GetItem(kRecords - 1)->GetInt(u"N"_s), kRecords);
}

TEST_F(DataListTest, BlobFieldNames_AreCaseInsensitive)
{
    FTable.AddBlobFieldName(u"Photo"_s);
    EXPECT_TRUE(FTable.IsBlobField(u"PHOTO"_s));
    // Added as "Photo", asked for as "PHOTO" and removed as "photo", all of which must meet the
    // same entry.
    FTable.RemoveBlobFieldName(u"photo"_s);
    EXPECT_FALSE(FTable.IsBlobField(u"Photo"_s));
    FTable.AddBlobFieldName(u"A"_s);
    FTable.ClearBlobFieldNames();
    EXPECT_FALSE(FTable.IsBlobField(u"a"_s));
}

TEST(DataListDestruction, ListenersHearOfTheTableWhileItIsStillWhole)
{
    QStringList heard;
    const int id = TkvtDataList::AddDestroyListener([&](TkvtDataList *ADataList) {
        heard.append(u"%1:%2"_s.arg(ADataList->objectName()).arg(ADataList->Count()));
    });
    {
        TkvtDataList table;
        table.setObjectName(u"tblA"_s);
        table.Add();
    }
    // The listener serves every table in the process and refers to the local list, so it must go
    // before the test ends. The table deleted next adds no entry, which shows that the removal
    // works.
    TkvtDataList::RemoveDestroyListener(id);
    delete new TkvtDataList;
    EXPECT_EQ(heard, QStringList{u"tblA:1"_s});
}

TEST(DataListDestruction, ListenerMayRemoveItselfWhileBeingCalled)
{
    int calls = 0;
    int id = 0;
    // The id is captured by reference because it is known only once this call has returned. The
    // listener removes itself while it is being called, so the destructor must cope with the list
    // changing, and the second table then finds nobody to call.
    id = TkvtDataList::AddDestroyListener([&](TkvtDataList *) {
        ++calls;
        TkvtDataList::RemoveDestroyListener(id);
    });
    delete new TkvtDataList;
    delete new TkvtDataList;
    EXPECT_EQ(calls, 1);
}

TEST(DataListDestruction, CallsQueuedForTheTableRunBeforeItGoes)
{
    auto *table = new TkvtDataList;
    int countSeen = -1;
    {
        // The call is queued before the record is added, yet it sees a count of 1. So it ran
        // during the delete, with the table still usable: running at once would have given 0, and
        // being dropped would have left -1.
        ThreadingTest::TTestThread worker([&] { Threading::Queue(table, [&] { countSeen = table->Count(); }); });
    }
    table->Add();
    delete table;
    EXPECT_EQ(countSeen, 1);
}

TEST_F(DataListTest, Events_CanBeReadSavedReplacedAndRestored)
{
    QStringList calls;
    FTable.SetOnDataChanged([&](QObject *) { calls.append(u"original"_s); });
    // Held as a copy, so setting the replacement does not alter it. The event has room for one
    // handler, and a new one does not pass calls on to the old one by itself.
    const TNotifyEvent saved = FTable.OnDataChanged();
    FTable.SetOnDataChanged([&](QObject *) { calls.append(u"replacement"_s); });
    FTable.NotifyDataChanged();
    FTable.SetOnDataChanged(saved);
    FTable.NotifyDataChanged();
    EXPECT_EQ(calls, (QStringList{u"replacement"_s, u"original"_s}));
}

} // namespace
