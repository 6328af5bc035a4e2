/*
 * Tests the master-detail links that GetDataListRelations keeps for a table. A master holds a
 * current record; moving it hands the record to the linked details, which select the rows whose
 * key equals the master's and announce them before the master reports its own move. Searching runs
 * the other way, from matching detail rows through their keys back to master records. The fixture
 * shares FLog between handlers and checks, and TakeLog empties it, so the order of calls inside a
 * test matters.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Relations.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

QString Describe(const TkvtDataRecord *ARecord) { return ARecord ? ARecord->GetStr(u"NAME"_s) : u"none"_s; }

std::vector<qint32> Sorted(std::vector<qint32> ARecNos)
{
    std::sort(ARecNos.begin(), ARecNos.end());
    return ARecNos;
}

std::vector<qint32> RecNos(const std::vector<TkvtDataRecord *> &ARecords)
{
    std::vector<qint32> result;
    for (const TkvtDataRecord *record : ARecords)
        result.push_back(record->RecNo());
    return Sorted(result);
}

// Orders 10, 20 and 30 (RecNos 1 to 3) with products and payments; the tables are made per test
// so that the relations registry starts clean for each.
class RelationsTest : public ::testing::Test {
protected:
    // RecNos follow the order of adding. Products 1 and 2 belong to order 10 and product 3 to
    // order 20, while products 4 and 5 carry the keys 0 and -5, which match no order. Payment 1
    // belongs to order 10, payments 2 and 3 to order 30, so order 20 has no payment and order 30
    // no product.
    void SetUp() override
    {
        for (const auto &[id, name] : std::vector<std::pair<int, QString>>{
                 {10, u"Иванов визитки"_s}, {20, u"Петров буклеты"_s}, {30, u"Сидоров плакаты"_s}})
            FOrders->Add({u"ID"_s, u"NAME"_s}, {id, name});
        for (const auto &[order, title] : std::vector<std::pair<int, QString>>{
                 {10, u"бумага мелованная"_s}, {10, u"ламинация"_s}, {20, u"бумага офсетная"_s},
                 {0, u"бумага новая"_s}, {-5, u"бумага черновик"_s}})
            FProducts->Add({u"ORDER_ID"_s, u"TITLE"_s}, {order, title});
        for (const auto &[order, sum] : std::vector<std::pair<int, double>>{{10, 100.0}, {30, 50.0}, {30, 25.0}})
            FPayments->Add({u"ORDER_ID"_s, u"SUM"_s}, {order, sum});
        FMaster = GetDataListRelations(FOrders.get())->AsMaster();
    }

    // Every announcement as "table:count" and every master move as "old>new".
    void Record(TDetailRelation *ARelation, const QString &ATableName)
    {
        ARelation->SetOnAfterFilter([this, ATableName](TDetailRelation *, TkvtDataList *,
                                                       const std::vector<TkvtDataRecord *> &ARecords) {
            FLog.append(ATableName + u':' + QString::number(ARecords.size()));
        });
    }
    void RecordMaster()
    {
        FMaster->SetOnMasterChange([this](TMasterRelation *, TkvtDataRecord *AOld, TkvtDataRecord *ANew) {
            FLog.append(Describe(AOld) + u'>' + Describe(ANew));
        });
    }
    // Returns the entries gathered since the last call and leaves the log empty, so a check sees
    // just the steps after the previous one.
    QStringList TakeLog() { return std::exchange(FLog, {}); }

    // Held by pointer so that a test can destroy one table halfway and look at what the others
    // keep.
    std::unique_ptr<TkvtDataList> FOrders = std::make_unique<TkvtDataList>();
    std::unique_ptr<TkvtDataList> FProducts = std::make_unique<TkvtDataList>();
    std::unique_ptr<TkvtDataList> FPayments = std::make_unique<TkvtDataList>();
    TMasterRelation *FMaster = nullptr;
    QStringList FLog;
};

TEST_F(RelationsTest, Navigation_HandsTheMasterToEveryDetail)
{
    Record(FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s), u"products"_s);
    Record(FMaster->AddDetail(FPayments.get(), u"ID"_s, u"ORDER_ID"_s), u"payments"_s);
    RecordMaster();
    EXPECT_EQ(FMaster->MasterKeyField(), u"ID"_s);
    EXPECT_TRUE(FMaster->Eof());
    EXPECT_TRUE(FMaster->Bof());

    FMaster->First();
    // Details announce in the order they were added and the master's own event comes last, so its
    // handler finds the selections already updated.
    EXPECT_EQ(TakeLog(), QStringList({u"products:2"_s, u"payments:1"_s, u"none>Иванов визитки"_s}));
    EXPECT_TRUE(FMaster->Bof());
    EXPECT_FALSE(FMaster->Eof());
    FMaster->Prior();
    EXPECT_TRUE(TakeLog().isEmpty());

    FMaster->Next();
    // Order 20 has no payment. The empty selection is announced as well, or a listener would go on
    // showing the rows of order 10.
    EXPECT_EQ(TakeLog(), QStringList({u"products:1"_s, u"payments:0"_s, u"Иванов визитки>Петров буклеты"_s}));
    FMaster->Last();
    EXPECT_EQ(TakeLog(), QStringList({u"products:0"_s, u"payments:2"_s, u"Петров буклеты>Сидоров плакаты"_s}));
    EXPECT_TRUE(FMaster->Eof());
    // Next at the last record, setting record 3 again and a refresh leave the master and its
    // details where they are, so nothing is announced.
    FMaster->Next();
    FMaster->SetCurrentRecord(3);
    FMaster->RefreshAllDetails();
    EXPECT_TRUE(TakeLog().isEmpty());
    EXPECT_EQ(Describe(FMaster->CurrentRecord()), u"Сидоров плакаты"_s);

    TDetailRelation *payments = FMaster->Details(1);
    EXPECT_EQ(payments->GetDetailCount(), 2);
    EXPECT_EQ(Describe(payments->CurrentMasterRecord()), u"Сидоров плакаты"_s);
    EXPECT_THROW(FMaster->Details(2), Rtl::EArgumentOutOfRangeException);

    FMaster->SetCurrentRecord(nullptr);
    EXPECT_EQ(TakeLog(), QStringList({u"products:0"_s, u"payments:0"_s, u"Сидоров плакаты>none"_s}));
    // With no current record Next does not start at the first one; the number stays 0, meaning
    // none.
    FMaster->Next();
    EXPECT_EQ(FMaster->CurrentRecNo(), 0);
}

TEST_F(RelationsTest, EmptyMaster_FirstAnnouncesEmptySelections)
{
    Record(FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s), u"products"_s);
    FMaster->First();
    RecordMaster();
    TakeLog();
    FOrders->Clear();
    // Clear and First together bring one empty selection and a move from none to none. The record
    // that was current before is reported as null, since it no longer exists.
    FMaster->First();
    EXPECT_EQ(FMaster->CurrentRecNo(), 0);
    EXPECT_EQ(TakeLog(), QStringList({u"products:0"_s, u"none>none"_s}));
    EXPECT_TRUE(FMaster->Eof());
    EXPECT_TRUE(FMaster->Bof());
}

TEST_F(RelationsTest, DetailRelation_SelectsByKeyAndPrefillsNewRecords)
{
    TDetailRelation *products = FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    QString filterText;
    products->SetOnBeforeFilter([&](TDetailRelation *, TkvtDataRecord *, QString &AFilter) { filterText = AFilter; });
    Record(products, u"products"_s);

    // The key is looked up in the master table: 20 belongs to the order with RecNo 2. The
    // selection holds product 3 alone, and the filter text is built from the detail field and that
    // key.
    products->SetMasterByKey(20);
    EXPECT_EQ(products->CurrentMasterRecNo(), 2);
    EXPECT_EQ(filterText, u"ORDER_ID = 20"_s);
    EXPECT_EQ(TakeLog(), QStringList({u"products:1"_s}));
    products->SetMasterRecord(2);
    EXPECT_TRUE(TakeLog().isEmpty()) << "same master twice announces once";

    // AddDetail fills in the link field from the current master, so the new row with key 20 joins
    // the selection at once: 1 + 1 = 2.
    TkvtDataRecord *added = products->AddDetail();
    EXPECT_EQ(added->GetInt64(u"order_id"_s), 20);
    EXPECT_EQ(products->GetDetailCount(), 2);

    products->SetMasterByKey(99);
    EXPECT_EQ(products->CurrentMasterRecNo(), 0);
    EXPECT_TRUE(TakeLog().isEmpty());

    FOrders->Add({u"NAME"_s}, {u"без номера"_s});
    products->SetMasterRecord(4);
    EXPECT_EQ(TakeLog(), QStringList({u"products:0"_s})) << "a null master key selects nothing";

    // Without the automatic filter a master change announces nothing, though asking for the count
    // still selects by the new master: order 10 has 2 products.
    products->SetAutoFilter(false);
    products->SetMasterRecord(1);
    EXPECT_TRUE(TakeLog().isEmpty());
    EXPECT_EQ(products->GetDetailCount(), 2);

    // The relation object stays usable after Unlink. It selects nothing, and AddDetail still adds
    // a row, with the key left Null.
    products->Unlink();
    EXPECT_FALSE(products->IsLinked());
    EXPECT_TRUE(products->GetDetailRecords().empty());
    EXPECT_TRUE(products->AddDetail()->GetField(u"order_id"_s).IsNull());
    EXPECT_EQ(FMaster->DetailCount(), 0);
}

TEST_F(RelationsTest, HashIndexedDetailKey_GivesTheSameSelection)
{
    // An index must not change which rows are found: 1 and 2 for order 10. The later index on ID
    // covers the way back, from product 3 through key 20 to order RecNo 2.
    FProducts->CreateIndex(u"ORDER_ID"_s);
    TDetailRelation *products = FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    FMaster->First();
    EXPECT_EQ(RecNos(products->GetDetailRecords()), (std::vector<qint32>{1, 2}));
    FOrders->CreateIndex(u"ID"_s);
    products->SetSearchFields({u"TITLE"_s});
    EXPECT_EQ(RecNos(products->FindMasterRecordsByDetailSearch(u"офсет"_s)), (std::vector<qint32>{2}));
}

TEST_F(RelationsTest, LinkTo_RejectsMissingArgumentsChangingNothing)
{
    TDetailRelation *products = FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    FMaster->First();
    struct TCase {
        TkvtDataList *Master;
        QString MasterKey;
        QString DetailKey;
        QString Message;
    };
    // The rows also fix the order of the checks. The first has three bad arguments and must
    // complain about the list; the second has two and must complain about the master key.
    const std::vector<TCase> cases = {
        {nullptr, u""_s, u""_s, u"Master list cannot be nil"_s},
        {FPayments.get(), u""_s, u""_s, u"Master key field cannot be empty"_s},
        {FPayments.get(), u"ID"_s, u""_s, u"Detail key field cannot be empty"_s},
    };
    for (const TCase &c : cases) {
        try {
            products->LinkTo(c.Master, c.MasterKey, c.DetailKey);
            ADD_FAILURE() << c.Message.toStdString();
        } catch (const EkvtDataList &error) {
            EXPECT_EQ(error.Message(), c.Message);
        }
    }
    EXPECT_THROW(FMaster->AddDetail(FPayments.get(), u"ID"_s, u""_s), EkvtDataList);
    // A refused link must leave no half-made state: payments is not a detail, and products keeps
    // its master, its current record and its place in the list.
    EXPECT_FALSE(GetDataListRelations(FPayments.get())->IsDetail());
    EXPECT_EQ(products->MasterList(), FOrders.get());
    EXPECT_EQ(products->CurrentMasterRecNo(), 1);
    EXPECT_EQ(FMaster->DetailCount(), 1);
    EXPECT_THROW(FMaster->AddDetail(nullptr, u"ID"_s, u"ORDER_ID"_s), EkvtDataList);
}

TEST_F(RelationsTest, DeleteWithDetails_CascadesOneLevelWhereAsked)
{
    TkvtDataList notes;
    notes.Add({u"ORDER_ID"_s}, {10});
    TDetailRelation *products = FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    TDetailRelation *payments = FMaster->AddDetail(FPayments.get(), u"ID"_s, u"ORDER_ID"_s);
    FMaster->AddDetail(&notes, u"ID"_s, u"ORDER_ID"_s);
    products->SetCascadeDelete(true);
    payments->SetCascadeDelete(true);
    Record(products, u"products"_s);
    RecordMaster();
    FMaster->First();
    TakeLog();

    // Products 1 and 2 and payment 1 go with the order, leaving 5 - 2 = 3 and 3 - 1 = 2. The next
    // order becomes current and products announces once, for the final state; the deleted record
    // is passed as none.
    FMaster->DeleteCurrentWithDetails();
    EXPECT_EQ(FProducts->Count(), 3);
    EXPECT_EQ(FProducts->FindAllByField(u"ORDER_ID"_s, 10).size(), 0u);
    EXPECT_EQ(FPayments->Count(), 2);
    EXPECT_EQ(notes.Count(), 1) << "no cascade asked";
    EXPECT_EQ(FOrders->FindByRecNo(1), nullptr);
    EXPECT_EQ(FMaster->CurrentRecNo(), 2);
    EXPECT_EQ(TakeLog(), QStringList({u"products:1"_s, u"none>Петров буклеты"_s}));

    FMaster->DeleteWithDetails(3);
    EXPECT_EQ(FPayments->Count(), 0);
    EXPECT_EQ(FMaster->CurrentRecNo(), 2) << "another record stays current";
    FMaster->DeleteWithDetails(99);
    EXPECT_EQ(FOrders->Count(), 1);
    EXPECT_TRUE(TakeLog().isEmpty());
}

TEST_F(RelationsTest, Search_MapsDetailHitsToMasters)
{
    TDetailRelation *products = FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    TDetailRelation *payments = FMaster->AddDetail(FPayments.get(), u"ID"_s, u"ORDER_ID"_s);
    products->SetSearchFields({u"TITLE"_s});
    FMaster->SetSearchFields({u"NAME"_s});

    // The hits come in no particular order, and so do their keys.
    for (const QString &text : {u"бумага"_s, u"а"_s}) {
        // The first text hits products 1, 3, 4 and 5. The single letter also hits product 2, so
        // key 10 turns up twice and has to be merged.
        std::vector<qint64> keys = products->FindMasterKeysByDetailSearch(text);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<qint64>{10, 20})) << "keys 0 and -5 are left out, each key once";
    }
    EXPECT_EQ(RecNos(products->FindMasterRecordsByDetailSearch(u"ламин"_s)), (std::vector<qint32>{1}));
    EXPECT_TRUE(payments->SearchInDetail(u"100"_s).empty()) << "no search fields";
    EXPECT_TRUE(products->SearchInDetail(u"  "_s).empty());

    EXPECT_EQ(Sorted(FMaster->SearchInMaster(u"сидоров"_s)), (std::vector<qint32>{3}));
    EXPECT_EQ(Sorted(FMaster->SearchAcrossAll(u" бумага "_s)), (std::vector<qint32>{1, 2}));
    EXPECT_EQ(Sorted(FMaster->SearchAcrossAll(u"плакаты"_s)), (std::vector<qint32>{3}));
    // Order 1 matches by its name and again through the title of product 1, and must still be
    // listed once.
    EXPECT_EQ(Sorted(FMaster->SearchAcrossAll(u"ов"_s)), (std::vector<qint32>{1, 2, 3}));
    EXPECT_TRUE(FMaster->SearchAcrossAll(u"   "_s).empty());
    EXPECT_EQ(RecNos(FMaster->SearchAcrossAllRecords(u"ламинация"_s)), (std::vector<qint32>{1}));
}

TEST_F(RelationsTest, Search_DetailsLinkedThroughDifferentMasterFields)
{
    FOrders->GetItem(0)->SetField(u"CUSTOMER_ID"_s, 7);
    TkvtDataList customers;
    customers.Add({u"ORDER_CUSTOMER"_s, u"CITY"_s}, {7, u"Тверь"_s});
    FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s)->SetSearchFields({u"TITLE"_s});
    FMaster->AddDetail(&customers, u"CUSTOMER_ID"_s, u"ORDER_CUSTOMER"_s)->SetSearchFields({u"CITY"_s});
    // This hit gives key 7, which has to be looked up in CUSTOMER_ID, while the product hit below
    // gives 20, which belongs to ID. Using one master field for both details would lose a match.
    EXPECT_EQ(FMaster->SearchAcrossAll(u"тверь"_s), (std::vector<qint32>{1}));
    EXPECT_EQ(FMaster->SearchAcrossAll(u"офсетная"_s), (std::vector<qint32>{2}));
}

TEST_F(RelationsTest, RelationSearch_KeepsTheLastResults)
{
    FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s)->SetSearchFields({u"TITLE"_s});
    FMaster->AddDetail(FPayments.get(), u"ID"_s, u"ORDER_ID"_s);
    TkvtRelationSearch *search = FMaster->Search();
    EXPECT_EQ(search, FMaster->Search());
    int searches = 0;
    int clears = 0;
    std::vector<std::vector<qint32>> detailRecNos;
    search->SetOnSearch([&](TkvtRelationSearch *, const QString &AText, const std::vector<qint32> &,
                            const std::vector<std::vector<qint32>> &ADetails) {
        ++searches;
        EXPECT_EQ(AText, u"бумага"_s);
        detailRecNos = ADetails;
    });
    search->SetOnClear([&](TkvtRelationSearch *) { ++clears; });

    search->Execute(u"  бумага "_s);
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(search->IsActive());
    EXPECT_EQ(Sorted(search->GetLastMasterRecNos()), (std::vector<qint32>{1, 2}));
    ASSERT_EQ(detailRecNos.size(), 2u);
    // Detail results keep rows 4 and 5, whose keys lead to no order, while the master results
    // leave them out. Payments has no search fields but keeps its place as an empty list, so
    // positions match those of the details.
    EXPECT_EQ(Sorted(detailRecNos[0]), (std::vector<qint32>{1, 3, 4, 5}));
    EXPECT_TRUE(detailRecNos[1].empty());
    EXPECT_EQ(search->FoundMasterCount(), 2);
    EXPECT_EQ(search->FoundDetailCount(0), 4);
    EXPECT_EQ(search->FoundDetailCount(2), 0);
    EXPECT_EQ(RecNos(search->GetLastDetailRecords(0)), (std::vector<qint32>{1, 3, 4, 5}));
    EXPECT_TRUE(search->GetLastDetailRecords(5).empty());

    // One letter is too short for Execute, though FindMasterKeysByDetailSearch accepts it. Such a
    // text neither searches nor clears; the blank one below does clear.
    search->Execute(u"б"_s);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(search->FoundMasterCount(), 2) << "a short text keeps the results";

    search->Execute(u"   "_s);
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(search->IsActive());
    EXPECT_EQ(search->FoundMasterCount(), 0);
    EXPECT_EQ(search->FoundDetailCount(0), 0);
    EXPECT_TRUE(search->GetLastDetailRecords(0).empty());
}

TEST_F(RelationsTest, Lifetime_MastersNeverKeepGoneOrMovedDetails)
{
    TDetailRelation *products = FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    FMaster->AddDetail(FPayments.get(), u"ID"_s, u"ORDER_ID"_s);
    TkvtDataListRelations *orderRelations = GetDataListRelations(FOrders.get());
    EXPECT_TRUE(orderRelations->IsMaster());
    EXPECT_TRUE(GetDataListRelations(FProducts.get())->IsDetail());
    EXPECT_TRUE(GetDataListRelations(FProducts.get())->HasRelations());
    EXPECT_EQ(FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s), products);
    EXPECT_EQ(FMaster->DetailCount(), 2) << "listed once";

    FPayments.reset();
    ASSERT_EQ(FMaster->DetailCount(), 1);
    EXPECT_EQ(FMaster->Details(0), products);
    FMaster->First();
    FMaster->Next();

    TkvtDataList otherOrders;
    otherOrders.Add({u"ID"_s}, {10});
    TMasterRelation *other = GetDataListRelations(&otherOrders)->AsMaster();
    // A table has one detail relation and so one master at a time: linking it to another master
    // takes it off the first one's list, and a master left without details no longer counts as
    // one.
    EXPECT_EQ(other->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s), products);
    EXPECT_EQ(FMaster->DetailCount(), 0) << "relinked elsewhere";
    EXPECT_FALSE(orderRelations->IsMaster());
    other->First();
    EXPECT_EQ(products->GetDetailCount(), 2);
    FMaster->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    EXPECT_EQ(other->DetailCount(), 0);

    // From here on FMaster must not be used, as it was obtained through FOrders. The surviving
    // detail has to forget its master rather than keep a pointer to it.
    FOrders.reset();
    EXPECT_FALSE(products->IsLinked()) << "the master's table is gone";
    EXPECT_EQ(products->MasterList(), nullptr);
    other->AddDetail(FProducts.get(), u"ID"_s, u"ORDER_ID"_s);
    GetDataListRelations(&otherOrders)->ClearAll();
    EXPECT_FALSE(products->IsLinked());
    EXPECT_FALSE(GetDataListRelations(FProducts.get())->IsDetail());
}

TEST(RelationsRegistryTests, OneObjectPerTable)
{
    TkvtDataList table;
    TkvtDataListRelations *relations = GetDataListRelations(&table);
    EXPECT_EQ(relations, GetDataListRelations(&table));
    EXPECT_EQ(relations->DataList(), &table);
    EXPECT_FALSE(relations->HasRelations());
    EXPECT_EQ(relations->AsMaster(), relations->AsMaster());
    EXPECT_EQ(relations->AsDetail()->DetailList(), &table);
    EXPECT_TRUE(relations->AsDetail()->AutoFilter());
    EXPECT_FALSE(relations->AsDetail()->CascadeDelete());
    // Asking for the master side does not make the table a master; that takes a linked detail, so
    // IsMaster is still false here.
    EXPECT_FALSE(relations->IsMaster());
}

} // namespace
