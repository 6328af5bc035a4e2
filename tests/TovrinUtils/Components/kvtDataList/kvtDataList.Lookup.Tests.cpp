/*
 * Checks virtual fields, which are columns a table computes on reading instead of storing. A
 * lookup field takes the record's source value, finds the row of another table with that key and
 * returns one of its columns; a computed field calls a function with the record. Fields added with
 * a lookup table read through caches shared per table and key column, which fill on the first read
 * and go stale when that table notifies its observers. A field given its own provider keeps a
 * private cache instead. The later tests cover cycles, destruction of either table, and sources
 * that fail while a cache is being filled.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Lookup.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TObserverProbe;

namespace {

// Names and values pair up by position. The returned pointer stays in use while further rows are
// added, and a column left out of ANames reads as null in that row.
TkvtDataRecord *AddRow(TkvtDataList &ATable, const QStringList &ANames, std::initializer_list<TkvtValueArg> AValues)
{
    return ATable.Add(ANames, AValues);
}

// Orders reading customers: ORDERS.CUST_ID -> CUSTOMERS.ID.
class LookupTest : public ::testing::Test {
protected:
    // Order 10 points to customer 1 (Acme, Omsk) and order 11 to customer 2 (Bolt, Tver), so tests
    // can tell from the text which row a lookup found.
    LookupTest()
    {
        AddRow(FCustomers, {u"ID"_s, u"NAME"_s, u"CITY"_s}, {1, u"Acme"_s, u"Omsk"_s});
        AddRow(FCustomers, {u"ID"_s, u"NAME"_s, u"CITY"_s}, {2, u"Bolt"_s, u"Tver"_s});
        FOrder1 = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {10, 1});
        FOrder2 = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {11, 2});
    }

    // Members are destroyed in reverse order: FOrders goes before the FCustomers table its fields
    // look into, and the format scope outlives both tables.
    TClientFormatScope FFormat{u','};
    TkvtDataList FCustomers;
    TkvtDataList FOrders;
    // Rows created by FOrders, kept for direct reading; the tests do not delete them.
    TkvtDataRecord *FOrder1 = nullptr;
    TkvtDataRecord *FOrder2 = nullptr;
};

TEST_F(LookupTest, LookupField_IsReadByGetFieldGetFieldValueAndGetValue)
{
    // For FOrder1 the read takes CUST_ID 1, finds the customer with ID 1 and returns its NAME,
    // Acme. The reads below vary the case of the field name on purpose, since names match without
    // regard to it.
    FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    EXPECT_EQ(FOrder1->GetField(u"custname"_s).AsString(), u"Acme"_s);
    EXPECT_EQ(FOrder2->GetStr(u"CUSTNAME"_s), u"Bolt"_s);
    // The table methods take a zero-based position, so 1 means FOrder2 here.
    EXPECT_EQ(FOrders.GetFieldValue(1, u"CustName"_s), Rtl::TVariant(u"Bolt"_s));
    EXPECT_EQ(FOrders.GetValue(0, u"CustName"_s), Rtl::TVariant(u"Acme"_s));
    // The overload without an index reads the current record, so the position has to be set first.
    FOrders.SetCurrentRecordIndex(1);
    EXPECT_EQ(FOrders.GetValue(u"CustName"_s), Rtl::TVariant(u"Bolt"_s));
    // A position past the two rows gives null instead of throwing.
    EXPECT_TRUE(FOrders.GetValue(5, u"CustName"_s).IsNull());
    EXPECT_TRUE(FOrders.IsVirtualField(u"CUSTNAME"_s));
    EXPECT_TRUE(FOrders.IsLookupField(u"custname"_s));
    EXPECT_FALSE(FOrders.IsVirtualField(u"CUST_ID"_s));
    // The stored cells are untouched.
    EXPECT_EQ(FOrders.GetFieldIndex(u"custname"_s), -1);
}

TEST_F(LookupTest, LookupFields_OverOneKeyAndTableShareOneCache)
{
    // A cache is chosen by lookup table and key column, and each distinct result column gets the
    // next index in it. NAME becomes 0 and CITY 1; "name" folds onto 0 again, just as "id" folds
    // onto the key ID.
    TkvtVirtualField *name = FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    TkvtVirtualField *city = FOrders.AddVirtualField(u"CustCity"_s, u"CUST_ID"_s, &FCustomers, u"id"_s, u"CITY"_s);
    TkvtVirtualField *again = FOrders.AddVirtualField(u"Name2"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"name"_s);
    // Same table but keyed by NAME, so this field can't use the rows indexed by ID and needs a
    // second cache.
    TkvtVirtualField *byName = FOrders.AddVirtualField(u"CityByName"_s, u"CUST_ID"_s, &FCustomers, u"NAME"_s, u"CITY"_s);
    ASSERT_NE(name->SharedCache(), nullptr);
    EXPECT_EQ(city->SharedCache(), name->SharedCache());
    EXPECT_EQ(again->SharedCache(), name->SharedCache());
    EXPECT_NE(byName->SharedCache(), name->SharedCache());
    EXPECT_EQ(name->SharedResultIndex(), 0);
    EXPECT_EQ(city->SharedResultIndex(), 1);
    EXPECT_EQ(again->SharedResultIndex(), 0);
    EXPECT_EQ(name->SharedCache()->GetResultFieldIndex(u"city"_s), 1);
    EXPECT_EQ(FOrder2->GetStr(u"CustCity"_s), u"Tver"_s);
    EXPECT_EQ(FOrder2->GetStr(u"Name2"_s), u"Bolt"_s);
    // Only the customers' own observers know of the caches: one each.
    EXPECT_EQ(FCustomers.Observers().SubscriberCount(), 2);
}

TEST_F(LookupTest, LookupTable_WithARepeatedKeyGivesTheLaterRecord)
{
    // Customer 1 now exists twice. The row added last wins, so order 10 reads "Acme II" and not
    // "Acme".
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {1, u"Acme II"_s});
    FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme II"_s);
}

TEST_F(LookupTest, SharedCache_IsRebuiltAfterTheLookupTableNotifies)
{
    TkvtVirtualField *field = FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    // This read fills the shared cache; without it the CacheBuilt() check below would have nothing
    // to show.
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);
    EXPECT_TRUE(field->SharedCache()->CacheBuilt());

    // A raw write tells no one; invalidating the fields' own caches leaves the shared one.
    FCustomers.GetItem(0)->SetFieldRaw(u"NAME"_s, u"Acme Ltd"_s);
    FOrders.VirtualFields().InvalidateAllCaches();
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);

    FCustomers.NotifyDataChanged();
    // The notification only marks the cache stale. The rows are read again by the next GetStr,
    // which then sees "Acme Ltd".
    EXPECT_FALSE(field->SharedCache()->CacheBuilt());
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme Ltd"_s);

    // Ordinary edits, additions and deletions notify by themselves.
    FCustomers.GetItem(1)->SetField(u"NAME"_s, u"Bolt & Co"_s);
    EXPECT_EQ(FOrder2->GetStr(u"CustName"_s), u"Bolt & Co"_s);
    // Delete takes a record number, not a position, hence the detour through RecNo(). With
    // customer 2 gone, order 11 finds no key and reads null.
    FCustomers.Delete(FCustomers.GetItem(1)->RecNo());
    EXPECT_TRUE(FOrder2->GetField(u"CustName"_s).IsNull());
    // The miss just read must not stick: a new row with ID 2 makes the same order resolve again.
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {2, u"Bolt again"_s});
    EXPECT_EQ(FOrder2->GetStr(u"CustName"_s), u"Bolt again"_s);
}

TEST_F(LookupTest, DefaultValue_StandsForAMissingKeyOrANullResult)
{
    // Customer 3 has no NAME, so its key is found but the result is null. The three orders below
    // cover a missing source value, a null result and a key (99) that no customer has.
    AddRow(FCustomers, {u"ID"_s}, {3});
    TkvtDataRecord *noCustomer = AddRow(FOrders, {u"ID"_s}, {12});
    TkvtDataRecord *nullName = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {13, 3});
    TkvtDataRecord *unknown = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {14, 99});
    TkvtVirtualField *field = FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    for (TkvtDataRecord *record : {noCustomer, nullName, unknown})
        EXPECT_TRUE(record->GetField(u"CustName"_s).IsNull()) << record->RecNo();

    // The field was already read as null for these records, so the new default has to reach reads
    // that went before it. Here the default also replaces a null result, unlike in a field's own
    // cache, where a cached null is returned as it is.
    field->SetDefaultValue(Rtl::TVariant(u"?"_s));
    for (TkvtDataRecord *record : {noCustomer, nullName, unknown})
        EXPECT_EQ(record->GetStr(u"CustName"_s), u"?"_s) << record->RecNo();
    // A key that is found with a value ignores the default.
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);
}

TEST_F(LookupTest, Keys_MatchByVariantEqualityOfTheSameText)
{
    // CUST_ID 2.0 is meant to find the integer ID 2: both are equal as variants and have the same
    // text.
    TkvtDataRecord *floatKey = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {20, 2.0});
    TkvtDataRecord *textKey = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {21, u"2"_s});
    TkvtDataRecord *booleanKey = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {22, true});
    // Gives the Boolean key a row it could wrongly match. Without a customer -1 the last check
    // would pass even if keys were compared by variant equality alone.
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {-1, u"Minus"_s});
    FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    EXPECT_EQ(floatKey->GetStr(u"CustName"_s), u"Bolt"_s);
    // Text never equals a number in the platform's variant comparison.
    EXPECT_TRUE(textKey->GetField(u"CustName"_s).IsNull());
    // True equals -1 as a variant, but "True" is not "-1".
    EXPECT_TRUE(booleanKey->GetField(u"CustName"_s).IsNull());
}

TEST_F(LookupTest, ComputedField_IsComputedForTheRecordReadingIt)
{
    // The function reads CustName, which is added only afterwards. That works because the name is
    // looked up when the record is read, not when the computed field is added.
    FOrders.AddComputedField(u"Label"_s, [](const TkvtDataRecord *ARec) {
        return Rtl::TVariant(u"#"_s + ARec->GetStr(u"ID"_s) + u"/"_s + ARec->GetStr(u"CustName"_s));
    });
    FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    EXPECT_EQ(FOrder1->GetStr(u"label"_s), u"#10/Acme"_s);
    // Position 1 is order 11, so the function must be given that record: "#11/Bolt", not the text
    // of the record read before.
    EXPECT_EQ(FOrders.GetFieldValue(1, u"LABEL"_s), Rtl::TVariant(u"#11/Bolt"_s));
    EXPECT_EQ(FOrders.GetValue(1, u"Label"_s), Rtl::TVariant(u"#11/Bolt"_s));

    TkvtVirtualField *label = FOrders.VirtualFields().FindByName(u"LABEL"_s);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Kind(), TkvtVirtualFieldKind::vfkComputed);
    EXPECT_TRUE(label->SourceField().isEmpty());
    // Label has an empty source field, so the search by source finds CustName alone.
    TkvtVirtualField *lookup = FOrders.VirtualFields().FindBySourceField(u"cust_id"_s);
    ASSERT_NE(lookup, nullptr);
    // Compute() on a lookup field gives its default and does no lookup: order 10 would resolve to
    // Acme through GetStr, yet the result here is 7.
    lookup->SetDefaultValue(Rtl::TVariant(qint64(7)));
    EXPECT_EQ(lookup->Compute(FOrder1), Rtl::TVariant(qint64(7)));
}

// One rejected call: Name labels a failure in the test output, Add makes the call, and Message is
// the exact text expected from the exception.
struct TAddErrorCase {
    const char *Name;
    std::function<void(TkvtVirtualFields &)> Add;
    QString Message;
};

// The cases also fix the order of the checks, by passing arguments that are wrong in two ways. An
// empty name is reported before an empty source or a missing callable, and a missing callable
// before a name already taken.
TEST(VirtualFields, AddAndAddComputed_RejectBadArguments)
{
    TkvtDataList table;
    TkvtVirtualFields &fields = table.VirtualFields();
    fields.Add(u"Existing"_s, u"SRC"_s, QString(), QString());
    // A usable callable, needed to get past the callable check and reach the one for duplicate
    // names.
    const auto compute = [](const TkvtDataRecord *) { return Rtl::TVariant(1); };
    const std::vector<TAddErrorCase> cases = {
        {"empty name and source", [](TkvtVirtualFields &f) { f.Add({}, {}, u"K"_s, u"R"_s); },
         u"Virtual field name cannot be empty"_s},
        {"empty source", [](TkvtVirtualFields &f) { f.Add(u"V"_s, {}, u"K"_s, u"R"_s); },
         u"Source field name cannot be empty"_s},
        {"name in another case", [](TkvtVirtualFields &f) { f.Add(u"EXISTING"_s, u"S"_s, {}, {}); },
         u"Virtual field \"EXISTING\" already exists"_s},
        {"computed, empty name and no callable", [](TkvtVirtualFields &f) { f.AddComputed({}, nullptr); },
         u"Computed field name cannot be empty"_s},
        {"computed, no callable", [](TkvtVirtualFields &f) { f.AddComputed(u"existing"_s, nullptr); },
         u"Compute function cannot be nil"_s},
        {"computed, existing name", [&](TkvtVirtualFields &f) { f.AddComputed(u"existing"_s, compute); },
         u"Virtual field \"existing\" already exists"_s},
    };
    for (const TAddErrorCase &c : cases) {
        // A call that throws nothing leaves this text in place and so fails the comparison,
        // instead of passing unnoticed.
        QString message = u"<no error>"_s;
        try {
            c.Add(fields);
        } catch (const EkvtDataList &e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.Message) << c.Name;
    }
    // None of the rejected calls may leave a half-added field behind.
    EXPECT_EQ(fields.GetFieldNames(), QStringList{u"Existing"_s});
    // Key and result names may be empty; such a field reads its default.
    TkvtVirtualField *bare = fields.Add(u"Bare"_s, u"SRC"_s, QString(), QString());
    EXPECT_EQ(bare->GetValue(Rtl::TVariant(1)), Rtl::TVariant::Null());
    // Two fields exist by now, Existing and Bare, so the valid positions are 0 and 1 and both
    // neighbours of that range must throw.
    EXPECT_THROW(fields.GetItem(2), Rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(fields.GetItem(-1), Rtl::EArgumentOutOfRangeException);
    EXPECT_EQ(fields.GetItem(1), bare);
}

TEST_F(LookupTest, ClearAndRemove_DropFieldsWhileSharedCachesStayForReuse)
{
    TkvtVirtualField *first = FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    // Held separately, because first is not used again once Clear() has dropped the fields.
    TkvtSharedLookupCache *cache = first->SharedCache();
    FOrders.AddComputedField(u"One"_s, [](const TkvtDataRecord *) { return Rtl::TVariant(1); });
    FOrders.VirtualFields().Remove(u"ONE"_s);
    // Removing a name that does not exist is ignored.
    FOrders.VirtualFields().Remove(u"none"_s);
    EXPECT_EQ(FOrders.VirtualFields().GetFieldNames(), QStringList{u"CustName"_s});

    FOrders.VirtualFields().Clear();
    EXPECT_EQ(FOrders.VirtualFields().Count(), 0);
    EXPECT_TRUE(FOrders.VirtualFields().GetFieldNames().isEmpty());
    // With the field gone, its name is an unknown column and reads null.
    EXPECT_TRUE(FOrder1->GetField(u"CustName"_s).IsNull());

    // Same table and key column as before, so the kept cache is found again. NAME still holds
    // index 0 in it, which is why CITY gets 1 although it belongs to the only field left.
    TkvtVirtualField *city = FOrders.AddVirtualField(u"CustCity"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"CITY"_s);
    EXPECT_EQ(city->SharedCache(), cache);
    EXPECT_EQ(city->SharedResultIndex(), 1);
    EXPECT_EQ(FOrder1->GetStr(u"CustCity"_s), u"Omsk"_s);
    // One cache means one subscription; a second subscriber would show that a new cache had been
    // made.
    EXPECT_EQ(FCustomers.Observers().SubscriberCount(), 1);
}

TEST_F(LookupTest, Rename_MovesTheFieldToItsNewNameAfterReads)
{
    TkvtVirtualField *name = FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    TkvtVirtualField *city = FOrders.AddVirtualField(u"CustCity"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"CITY"_s);
    // Both reads come before the rename on purpose, one hit and one miss. Anything remembered
    // about either name must be dropped when the field changes its name.
    EXPECT_EQ(FOrder1->GetStr(u"CUSTNAME"_s), u"Acme"_s);
    EXPECT_TRUE(FOrder1->GetField(u"Client"_s).IsNull());

    // The rename goes through the field itself and not through the table, yet the record's next
    // read has to follow it.
    name->SetFieldName(u"Client"_s);
    EXPECT_EQ(FOrder1->GetStr(u"client"_s), u"Acme"_s);
    EXPECT_TRUE(FOrder1->GetField(u"CustName"_s).IsNull());
    EXPECT_FALSE(FOrders.IsVirtualField(u"custname"_s));

    // Two fields under one name: the earlier one is read, and the later one once that is gone.
    city->SetFieldName(u"CLIENT"_s);
    EXPECT_EQ(FOrder2->GetStr(u"Client"_s), u"Bolt"_s);
    // Removes only the earlier of the two, the one that reads NAME. The remaining field reads
    // CITY, so order 11 changes from Bolt to Tver.
    FOrders.VirtualFields().Remove(u"client"_s);
    EXPECT_EQ(FOrder2->GetStr(u"Client"_s), u"Tver"_s);
}

TEST(VirtualFields, FindByName_FoldsAsciiLettersOnlyAmongManyFields)
{
    TkvtDataList table;
    TkvtVirtualFields &fields = table.VirtualFields();
    // Keeps the pointers in the order of adding, so a search can be checked for returning exactly
    // the right field out of 40 and not just any match.
    std::vector<TkvtVirtualField *> added;
    for (int i = 0; i < 40; ++i)
        added.push_back(fields.AddComputed(u"Field_%1"_s.arg(i), [](const TkvtDataRecord *) { return Rtl::TVariant(1); }));
    // A name outside ASCII is found in its exact spelling; the upper-case spelling below is a
    // different name.
    TkvtVirtualField *cyrillic =
        fields.AddComputed(u"Имя"_s, [](const TkvtDataRecord *) { return Rtl::TVariant(2); });
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(fields.FindByName(u"FIELD_%1"_s.arg(i)), added[size_t(i)]) << i;
        EXPECT_EQ(fields.FindByName(u"field_%1"_s.arg(i)), added[size_t(i)]) << i;
    }
    EXPECT_EQ(fields.FindByName(u"Имя"_s), cyrillic);
    EXPECT_EQ(fields.FindByName(u"ИМЯ"_s), nullptr);
    // One past the last name added (Field_39), and then an empty name: both searches give null
    // rather than a neighbour.
    EXPECT_EQ(fields.FindByName(u"Field_40"_s), nullptr);
    EXPECT_EQ(fields.FindByName(QString()), nullptr);
}

TEST_F(LookupTest, KeyColumn_FollowsTheTablesColumnsAndVirtualFields)
{
    FOrders.AddVirtualField(u"CustName"_s, u"CUST_REF"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    // No such column yet.
    EXPECT_TRUE(FOrder1->GetField(u"CustName"_s).IsNull());
    // Writing an unknown name creates the column, so the lookup must notice a source it has just
    // failed to find. The lower-case spelling still matches CUST_REF.
    FOrder1->SetField(u"cust_ref"_s, 2);
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Bolt"_s);

    // A virtual field under the source's name is read in place of the stored cell.
    FOrders.AddComputedField(u"Cust_Ref"_s, [](const TkvtDataRecord *) { return Rtl::TVariant(1); });
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);
    // With the computed field removed, the stored 2 shows through again.
    FOrders.VirtualFields().Remove(u"CUST_REF"_s);
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Bolt"_s);

    // The source changes after reads: CUST_ID of this order is 1, so the field goes from Bolt to
    // Acme.
    FOrders.VirtualFields().FindByName(u"CustName"_s)->SetSourceField(u"CUST_ID"_s);
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);
    // Forgotten columns: the key column is gone, then comes back under another index.
    FOrders.CreateSchema();
    EXPECT_TRUE(FOrder1->GetField(u"CustName"_s).IsNull());
    FOrder1->SetField(u"CUST_ID"_s, 2);
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Bolt"_s);
}

TEST_F(LookupTest, IntegerKeys_ReadAgainFindWhatTheyFoundUntilTheLookupTableChanges)
{
    // 2 to the power of 40, whose lower 32 bits are all zero.
    const qint64 wide = qint64(1) << 40;
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {wide, u"Wide"_s});
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {-3, u"Minus"_s});
    // The customer's key is a float while the order below carries the integer 5, so a path for
    // integer keys must still find it.
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {5.0, u"Float"_s});
    TkvtDataRecord *wideKey = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {20, wide});
    TkvtDataRecord *minusKey = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {21, -3});
    TkvtDataRecord *floatMatch = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {22, 5});
    TkvtDataRecord *unknown = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {23, 7});
    // Cut to 32 bits the wide key would be 0, which no customer has.
    TkvtDataRecord *zero = AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {24, 0});
    TkvtVirtualField *field = FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    // The second pass repeats the same keys, misses included, and must give the same answers when
    // they come from what the first pass left behind.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(wideKey->GetStr(u"CustName"_s), u"Wide"_s) << pass;
        EXPECT_EQ(minusKey->GetStr(u"CustName"_s), u"Minus"_s) << pass;
        EXPECT_EQ(floatMatch->GetStr(u"CustName"_s), u"Float"_s) << pass;
        EXPECT_TRUE(unknown->GetField(u"CustName"_s).IsNull()) << pass;
        EXPECT_TRUE(zero->GetField(u"CustName"_s).IsNull()) << pass;
    }
    // Many unknown keys read, more than are remembered.
    std::vector<TkvtDataRecord *> strangers;
    // Adds 5000 orders with the keys 1000 to 5999, none of which has a customer yet.
    for (int id = 1000; id < 6000; ++id)
        strangers.push_back(AddRow(FOrders, {u"ID"_s, u"CUST_ID"_s}, {id, id}));
    for (const TkvtDataRecord *record : strangers)
        ASSERT_TRUE(record->GetField(u"CustName"_s).IsNull()) << record->RecNo();
    // A key found before the flood of misses must still give its own customer.
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);

    // An unknown key that gets its customer, and keys that lose theirs.
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {7, u"Seven"_s});
    // 5999 is the key missed most recently. Both it and the older miss 7 must resolve once the
    // customers have changed.
    AddRow(FCustomers, {u"ID"_s, u"NAME"_s}, {5999, u"Last"_s});
    EXPECT_EQ(unknown->GetStr(u"CustName"_s), u"Seven"_s);
    EXPECT_EQ(strangers.back()->GetStr(u"CustName"_s), u"Last"_s);
    // Moves Acme from ID 1 to ID 0. The order with key 0 gains a customer and order 10 loses the
    // one it had, so remembered hits have to be dropped as well as misses.
    FCustomers.GetItem(0)->SetField(u"ID"_s, 0);
    EXPECT_EQ(zero->GetStr(u"CustName"_s), u"Acme"_s);
    EXPECT_TRUE(FOrder1->GetField(u"CustName"_s).IsNull());
    // Changes the default without touching the customers: keys already known to be missing must
    // take it up too.
    field->SetDefaultValue(Rtl::TVariant(u"?"_s));
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"?"_s);
    EXPECT_EQ(strangers.front()->GetStr(u"CustName"_s), u"?"_s);
}

// ---- Cycles ----

TEST_F(LookupTest, Cycle_EveryFieldOfItReadsNull)
{
    // Itself as source.
    TkvtVirtualField *self = FOrders.AddVirtualField(u"Self"_s, u"Self"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    // The default is there to show that a cycle reads null even so; it does not count as a missing
    // key.
    self->SetDefaultValue(Rtl::TVariant(u"default"_s));
    // Two fields, each the other's source.
    FOrders.AddVirtualField(u"PingName"_s, u"Pong"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    FOrders.AddVirtualField(u"Pong"_s, u"PingName"_s, &FCustomers, u"NAME"_s, u"ID"_s);
    // A field whose lookup table reads it back: orders -> customers -> orders.
    FCustomers.AddVirtualField(u"OrderLabel"_s, u"ID"_s, &FOrders, u"CUST_ID"_s, u"Back"_s);
    // Reading Back needs OrderLabel from the customers, which in turn needs Back from the orders.
    // The cycle closes through two tables and two caches, so neither table can see it in its own
    // fields alone.
    FOrders.AddVirtualField(u"Back"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"OrderLabel"_s);

    for (const QString &name : {u"Self"_s, u"PingName"_s, u"Pong"_s, u"Back"_s})
        EXPECT_TRUE(FOrder1->GetField(name).IsNull()) << name.toStdString();
    // The same cycle entered from the customers' side.
    EXPECT_TRUE(FCustomers.GetItem(0)->GetField(u"OrderLabel"_s).IsNull());
    // Fields outside the cycle still read.
    FOrders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &FCustomers, u"ID"_s, u"NAME"_s);
    EXPECT_EQ(FOrder1->GetStr(u"CustName"_s), u"Acme"_s);
}

TEST(Lookup, ComputedField_MayReadItselfForAnotherRecord)
{
    TkvtDataList tree;
    AddRow(tree, {u"ID"_s, u"PARENT"_s}, {1, 0});
    AddRow(tree, {u"ID"_s, u"PARENT"_s}, {2, 1});
    TkvtDataRecord *leaf = AddRow(tree, {u"ID"_s, u"PARENT"_s}, {3, 2});
    // Walks up by reading Depth of the parent record, so the field is active for several records
    // at once. Leaf 3 goes to 2 and then to 1, whose parent 0 does not exist: depths 0, 1 and 2.
    // Only a repeat of the same field on the same record counts as a cycle.
    tree.AddComputedField(u"Depth"_s, [&tree](const TkvtDataRecord *ARec) {
        const qint64 parent = ARec->GetInt64(u"PARENT"_s);
        for (const TkvtDataRecord *record : tree.GetAll())
            if (record->GetInt64(u"ID"_s) == parent)
                return Rtl::TVariant(record->GetInt64(u"Depth"_s) + 1);
        return Rtl::TVariant(qint64(0));
    });
    TkvtDataRecord *loop = AddRow(tree, {u"ID"_s, u"PARENT"_s}, {4, 4});
    EXPECT_EQ(leaf->GetInt64(u"Depth"_s), 2);
    // Its own parent: a cycle on one record.
    EXPECT_TRUE(loop->GetField(u"Depth"_s).IsNull());
}

// ---- Detaching ----

TEST(Lookup, DestroyedLookupTable_DetachesItsFieldsWhichReadTheirDefault)
{
    TkvtDataList orders;
    TkvtDataRecord *order = AddRow(orders, {u"CUST_ID"_s}, {1});
    // On the heap so that it can be destroyed while the table reading it lives on.
    auto customers = std::make_unique<TkvtDataList>();
    AddRow(*customers, {u"ID"_s, u"NAME"_s}, {1, u"Acme"_s});
    TkvtVirtualField *name = orders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, customers.get(), u"ID"_s, u"NAME"_s);
    TkvtVirtualField *code = orders.AddVirtualField(u"CustCode"_s, u"CUST_ID"_s, customers.get(), u"ID"_s, u"ID"_s);
    code->SetDefaultValue(Rtl::TVariant(qint64(-1)));
    // Fills the cache first, so the reads after the reset show that the rows already cached are no
    // longer used.
    EXPECT_EQ(order->GetStr(u"CustName"_s), u"Acme"_s);

    customers.reset();
    EXPECT_TRUE(order->GetField(u"CustName"_s).IsNull());
    EXPECT_EQ(order->GetInt64(u"CustCode"_s), -1);
    // The field keeps its cache object after the lookup table is gone; only the link to the source
    // is cleared.
    EXPECT_EQ(name->SharedCache()->SourceObject(), nullptr);

    // A new lookup table gets a cache of its own.
    TkvtDataList others;
    AddRow(others, {u"ID"_s, u"NAME"_s}, {1, u"Other"_s});
    TkvtVirtualField *other = orders.AddVirtualField(u"OtherName"_s, u"CUST_ID"_s, &others, u"ID"_s, u"NAME"_s);
    EXPECT_NE(other->SharedCache(), name->SharedCache());
    EXPECT_EQ(order->GetStr(u"OtherName"_s), u"Other"_s);
}

TEST(Lookup, DestroyedReadingTable_LeavesTheLookupTablesObservers)
{
    TkvtDataList customers;
    TObserverProbe probe;
    customers.Observers().Subscribe(probe.Handler());
    {
        TkvtDataList orders;
        orders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &customers, u"ID"_s, u"NAME"_s);
        // Added without a lookup table, so it has no shared cache and gets its source from
        // SetLookupProvider below. That adds a subscription of its own: probe, shared cache and
        // this field make three.
        TkvtVirtualField *own = orders.VirtualFields().Add(u"Own"_s, u"CUST_ID"_s, u"ID"_s, u"NAME"_s);
        own->SetLookupProvider([] { return 0; }, [](qint32, const QString &) { return Rtl::TVariant(); },
                               &customers.Observers());
        EXPECT_EQ(customers.Observers().SubscriberCount(), 3);
    }
    EXPECT_EQ(customers.Observers().SubscriberCount(), 1);
    // Notifying after orders is gone shows that no handler of a destroyed field is left to be
    // called; only the probe answers.
    customers.NotifyDataChanged();
    EXPECT_EQ(probe.Calls, 1);
}

// ---- A field's own cache ----

class OwnCacheTest : public ::testing::Test {
protected:
    // The field is built without a collection and names only its key and result columns. Until
    // Provide() is called it has no source and reads its default.
    OwnCacheTest()
    {
        FField.SetLookupKeyField(u"K"_s);
        FField.SetLookupResultField(u"R"_s);
    }

    // Serves FRows as the lookup source. Rows are read when the cache is built, so a change to
    // FRows stays unseen until the next build. FReads counts cell reads, and FFailAt names the row
    // that throws, -1 meaning none.
    void Provide(TkvtDataListObservers *AObservers = nullptr)
    {
        FField.SetLookupProvider([this] { return qint32(FRows.size()); },
                                 [this](qint32 AIndex, const QString &AName) {
                                     ++FReads;
                                     if (FFailAt == AIndex)
                                         throw std::runtime_error("source failed");
                                     const auto &row = FRows[size_t(AIndex)];
                                     return AName == u"K"_s ? row.first : row.second;
                                 },
                                 AObservers);
    }

    // One ordinary row, one whose key is null and one whose result is null.
    std::vector<std::pair<Rtl::TVariant, Rtl::TVariant>> FRows = {
        {Rtl::TVariant(1), Rtl::TVariant(u"one"_s)},
        {Rtl::TVariant::Null(), Rtl::TVariant(u"no key"_s)},
        {Rtl::TVariant(2), Rtl::TVariant::Null()},
    };
    int FReads = 0;
    int FFailAt = -1;
    // Declared last, so it is destroyed first, while the members its provider reads through this
    // are still alive.
    TkvtVirtualField FField{nullptr};
};

TEST_F(OwnCacheTest, GetValue_BuildsOnceAndSkipsMissingKeys)
{
    EXPECT_FALSE(FField.HasProvider());
    EXPECT_TRUE(FField.GetValue(Rtl::TVariant(1)).IsNull());
    Provide();
    EXPECT_TRUE(FField.HasProvider());
    EXPECT_EQ(FField.GetValue(Rtl::TVariant(1)), Rtl::TVariant(u"one"_s));
    EXPECT_TRUE(FField.CacheBuilt());
    // Three rows give two entries: the row without a key is left out, while key 2 is kept with its
    // null result.
    EXPECT_EQ(FField.CacheCount(), 2);
    // Taken after the build, to show that hits, misses, null keys and a changed default are all
    // answered without going back to the source.
    const int reads = FReads;
    FField.SetDefaultValue(Rtl::TVariant(u"-"_s));
    EXPECT_EQ(FField.GetValue(Rtl::TVariant(3)), Rtl::TVariant(u"-"_s));
    EXPECT_EQ(FField.GetValue(Rtl::TVariant::Null()), Rtl::TVariant(u"-"_s));
    // A cached null result is the value.
    EXPECT_TRUE(FField.GetValue(Rtl::TVariant(2)).IsNull());
    EXPECT_EQ(FReads, reads);

    FRows[0].second = Rtl::TVariant(u"uno"_s);
    EXPECT_EQ(FField.GetValue(Rtl::TVariant(1)), Rtl::TVariant(u"one"_s));
    // Rebuilds at once instead of waiting for a read, so CacheBuilt() is already true on the next
    // line.
    FField.RefreshCache();
    EXPECT_TRUE(FField.CacheBuilt());
    EXPECT_EQ(FField.GetValue(Rtl::TVariant(1)), Rtl::TVariant(u"uno"_s));
}

TEST_F(OwnCacheTest, SourceFailure_LeavesTheCacheEmptyAndIsTriedAgain)
{
    Provide();
    // The last row fails after the first two have been read. Key 1 was among them, but the read
    // still throws and the partial rows are dropped, leaving a count of 0.
    FFailAt = 2;
    EXPECT_THROW(FField.GetValue(Rtl::TVariant(1)), std::runtime_error);
    EXPECT_FALSE(FField.CacheBuilt());
    EXPECT_EQ(FField.CacheCount(), 0);
    FFailAt = -1;
    EXPECT_EQ(FField.GetValue(Rtl::TVariant(1)), Rtl::TVariant(u"one"_s));
}

TEST_F(OwnCacheTest, ObserversOfTheSource_MarkTheCacheStaleAndRaiseOnLookupChanged)
{
    // Only the observers of this table are used; the rows still come from FRows.
    TkvtDataList source;
    int changes = 0;
    FField.SetOnLookupChanged([&](TkvtVirtualField *ASender) {
        EXPECT_EQ(ASender, &FField);
        ++changes;
    });
    Provide(&source.Observers());
    EXPECT_EQ(source.Observers().SubscriberCount(), 1);
    // Builds the cache, since otherwise CacheBuilt() would be false even if the notification did
    // nothing.
    FField.GetValue(Rtl::TVariant(1));
    source.NotifyDataChanged();
    EXPECT_FALSE(FField.CacheBuilt());
    EXPECT_EQ(changes, 1);

    // Dropping the provider also ends the subscription, so the notification below no longer
    // reaches the callback and the count stays 1.
    FField.ClearLookupProvider();
    EXPECT_FALSE(FField.HasProvider());
    EXPECT_EQ(source.Observers().SubscriberCount(), 0);
    source.NotifyDataChanged();
    EXPECT_EQ(changes, 1);
}

TEST(Lookup, TableIsToldWhenAFieldsOwnSourceChanges)
{
    TkvtDataList customers;
    TkvtDataList orders;
    TObserverProbe probe;
    orders.Observers().Subscribe(probe.Handler());
    TkvtVirtualField *field = orders.AddVirtualField(u"CustName"_s, u"CUST_ID"_s, &customers, u"ID"_s, u"NAME"_s);
    // The shared cache only goes stale.
    customers.NotifyDataChanged();
    EXPECT_EQ(probe.Calls, 0);
    // A provider of the field's own replaces the shared cache. A change of customers now travels
    // through the field to the observers of orders, with orders as the sender.
    field->SetLookupProvider([] { return 0; }, [](qint32, const QString &) { return Rtl::TVariant(); },
                             &customers.Observers());
    customers.NotifyDataChanged();
    EXPECT_EQ(probe.Calls, 1);
    EXPECT_EQ(probe.LastSender, &orders);

    // A table that looks itself up and is told again from its own handler does not loop.
    field->SetLookupProvider([] { return 0; }, [](qint32, const QString &) { return Rtl::TVariant(); },
                             &orders.Observers());
    // The probe is called twice, once for this notification and once for the one the field raises
    // in answer to it. The field does not answer that second one, so the total is 1 + 2 = 3.
    orders.NotifyDataChanged();
    EXPECT_EQ(probe.Calls, 3);
}

TEST(SharedLookupCache, ColumnsAndFailures)
{
    int count = 2;
    bool fail = false;
    TkvtSharedLookupCache cache(u"K"_s, nullptr);
    EXPECT_TRUE(cache.GetValue(Rtl::TVariant(1), 0).IsNull());
    // Row 0 has key 1 and row 1 key 2; a result is the column name followed by the key, as in
    // "Code2". Both functions read count and fail when called, so the test can change the source
    // later.
    cache.SetProvider([&] { return count; },
                      [&](qint32 AIndex, const QString &AName) {
                          if (fail)
                              throw std::runtime_error("source failed");
                          if (AName == u"K"_s)
                              return Rtl::TVariant(AIndex + 1);
                          return Rtl::TVariant(AName + QString::number(AIndex + 1));
                      },
                      nullptr);
    // No result column yet: nothing is built.
    EXPECT_TRUE(cache.GetValue(Rtl::TVariant(1), 0).IsNull());
    EXPECT_FALSE(cache.CacheBuilt());
    EXPECT_EQ(cache.AddResultField(u"Name"_s), 0);
    EXPECT_EQ(cache.AddResultField(u"Code"_s), 1);
    // The name is already there in another case, so its index comes back and no third column is
    // made.
    EXPECT_EQ(cache.AddResultField(u"NAME"_s), 0);
    EXPECT_EQ(cache.GetResultFieldIndex(u"missing"_s), -1);
    EXPECT_EQ(cache.GetValue(Rtl::TVariant(2), 1), Rtl::TVariant(u"Code2"_s));
    EXPECT_EQ(cache.GetValue(Rtl::TVariant(2.0), 0), Rtl::TVariant(u"Name2"_s));
    // Columns 0 and 1 exist. An index on either side of them gives null, as does an empty key.
    EXPECT_TRUE(cache.GetValue(Rtl::TVariant(2), 2).IsNull());
    EXPECT_TRUE(cache.GetValue(Rtl::TVariant(2), -1).IsNull());
    EXPECT_TRUE(cache.GetValue(Rtl::TVariant::Empty(), 0).IsNull());

    cache.Invalidate();
    fail = true;
    EXPECT_THROW(cache.GetValue(Rtl::TVariant(1), 0), std::runtime_error);
    EXPECT_FALSE(cache.CacheBuilt());
    fail = false;
    // The source grows after the failed build. Finding key 3 shows that the retry asks for the row
    // count again and does not keep the old 2.
    count = 3;
    EXPECT_EQ(cache.GetValue(Rtl::TVariant(3), 0), Rtl::TVariant(u"Name3"_s));
}

} // namespace
