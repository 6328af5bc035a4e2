// The shared services of the lists' data module: copying product parts, material totals, the
// entity-bus announcement of a cloned order and the order list's server sort.

#include "ModelTestSupport.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"

using namespace ModelTest;

namespace {

// Gives each test a module and one open order tab, reachable through the globals DMM and gOrders.
// Those globals point into this object, so they are valid only between SetUp and TearDown.
class DMMServices : public TModelFixture {
protected:
    void SetUp() override
    {
        TModelFixture::SetUp();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        // The tab is made current before the orders frame is published in gOrders, so whoever
        // looks there finds a complete chain from frame to tab.
        FOrders.Current = &FTab;
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        // The globals are cleared before the module is destroyed, so none of them points at a dead
        // object, even during its destructor.
        gOrders = TOrdersServices();
        DMM = nullptr;
        FDMM.reset();
        TModelFixture::TearDown();
    }
    // A template component with two materials.
    void TemplateComponent()
    {
        // RID 77 is there to be dropped by the copy, and INTERNAL_INDEX 3 is what the product's
        // COMP_COUNTER is measured against.
        AddRow(DMM->kvtHB_PROD_COMP, {{"ID", 10}, {"PARENT_ID", 1}, {"RID", 77}, {"NAME", "Обложка"}, {"INTERNAL_INDEX", 3}});
        AddRow(DMM->kvtHB_PROD_COMP_MAT, {{"ID", 11}, {"PARENT_ID", 10}, {"MATERIAL_ID", 5}});
        AddRow(DMM->kvtHB_PROD_COMP_MAT, {{"ID", 12}, {"PARENT_ID", 10}, {"MATERIAL_ID", 6}});
        // Material 13 belongs to component 99, so a copy that ignored PARENT_ID would bring it
        // along.
        AddRow(DMM->kvtHB_PROD_COMP_MAT, {{"ID", 13}, {"PARENT_ID", 99}, {"MATERIAL_ID", 7}});
    }

    std::unique_ptr<TDMM> FDMM;
    TTestOrders FOrders;
    TTestOrderTab FTab;
};

TEST_F(DMMServices, CopyDetailDS_TemplateComponentIntoTheOrderWithItsMaterials)
{
    TemplateComponent();
    AddRow(FTab.kvtWO_PROD(), {{"ID", 500}, {"PARENT_ID", 1}, {"COMP_COUNTER", 1}});
    // Copied rows take temporary negative IDs by counting NegID down. From -20 the component gets
    // -21 and its materials -22 and -23, so the order of creation can be read from the IDs.
    gPrimary.NegID = -20;
    // Copies the children of product 1 under product 500. The materials are not passed in: the
    // method finds the lists that go with the component itself.
    DMM->CopyDetailDS(TCopyVariant::covaTemplToOrder, DMM->kvtHB_PROD_COMP, FTab.kvtWO_PROD_COMP(), 1, 500);

    ASSERT_EQ(FTab.kvtWO_PROD_COMP()->Count(), 1);
    const TkvtDataRecord *comp = FTab.kvtWO_PROD_COMP()->GetItem(0);
    EXPECT_EQ(comp->GetInt64(QStringLiteral("ID")), -21);
    EXPECT_EQ(comp->GetInt64(QStringLiteral("PARENT_ID")), 500);
    EXPECT_EQ(comp->GetStr(QStringLiteral("NAME")), u"Обложка");
    // The source row has RID 77, but the copy must not claim the identity of another row.
    EXPECT_TRUE(comp->GetField(QStringLiteral("RID")).IsNull());
    QStringList materials;
    for (const TkvtDataRecord *row : FTab.kvtWO_PROD_COMP_MAT()->GetAll())
        materials << QStringLiteral("%1/%2/%3").arg(row->GetInt64(QStringLiteral("ID"))).arg(row->GetInt64(QStringLiteral("PARENT_ID")))
                         .arg(row->GetInt64(QStringLiteral("MATERIAL_ID")));
    // The middle number is the new component's ID, not the template's 10, so the materials were
    // attached to the copy.
    EXPECT_EQ(materials, (QStringList{QStringLiteral("-22/-21/5"), QStringLiteral("-23/-21/6")}));
    // The counter rises from 1 to 3, the INTERNAL_INDEX of the copied component.
    EXPECT_EQ(FTab.kvtWO_PROD()->GetItem(0)->GetInt64(QStringLiteral("COMP_COUNTER")), 3);
    // The template lists are untouched, the copies are new rows to save.
    EXPECT_EQ(DMM->kvtHB_PROD_COMP_MAT->Count(), 3);
    EXPECT_EQ(FTab.kvtWO_PROD_COMP_MAT()->GetInsertedRecords().size(), 2u);
}

TEST_F(DMMServices, CopyDetailDS_InsideTheTemplatesVisitsOnlyTheRowsThatWereThere)
{
    TemplateComponent();
    // The counter starts at 5, above the copied component's index 3, so it must stay as it is.
    AddRow(DMM->kvtHB_PRODUCTION, {{"ID", 1}, {"COMP_COUNTER", 5}});
    // Source and destination are the same list and the same parent, so each copy also matches the
    // filter. Reading the list live would copy the copies; instead one component becomes two, and
    // three materials become five.
    DMM->CopyDetailDS(TCopyVariant::covaTemplToTempl, DMM->kvtHB_PROD_COMP, DMM->kvtHB_PROD_COMP, 1, 1);
    EXPECT_EQ(DMM->kvtHB_PROD_COMP->Count(), 2);
    EXPECT_EQ(DMM->kvtHB_PROD_COMP_MAT->Count(), 5);
    // The counter only grows.
    EXPECT_EQ(DMM->kvtHB_PRODUCTION->GetItem(0)->GetInt64(QStringLiteral("COMP_COUNTER")), 5);
}

TEST_F(DMMServices, CopyDetailDS_ADestinationWithFieldDefinitionsTakesOnlyThose)
{
    TkvtDataList source;
    TkvtDataList dest;
    dest.FieldDefs().Add(QStringLiteral("ID"));
    dest.FieldDefs().Add(QStringLiteral("PARENT_ID"));
    dest.FieldDefs().Add(QStringLiteral("NAME"));
    // EXTRA is missing from the destination's definitions, and DELETED is a field the copy leaves
    // out even when there are no definitions.
    AddRow(&source, {{"ID", 3}, {"PARENT_ID", 8}, {"NAME", "Формат"}, {"EXTRA", 1}, {"DELETED", false}});
    // These lists don't belong to the module, so only the rows themselves are copied, from parent
    // 8 to parent 9.
    DMM->CopyDetailDS(TCopyVariant::covaOrderToOrder, &source, &dest, 8, 9);
    ASSERT_EQ(dest.Count(), 1);
    EXPECT_FALSE(dest.GetItem(0)->HasField(QStringLiteral("EXTRA")));
    EXPECT_EQ(dest.GetItem(0)->GetStr(QStringLiteral("NAME")), u"Формат");

    // Without definitions every field but DELETED.
    TkvtDataList open;
    DMM->CopyDetailDS(TCopyVariant::covaOrderToOrder, &source, &open, 8, 9);
    EXPECT_EQ(open.GetItem(0)->GetInt64(QStringLiteral("EXTRA")), 1);
    EXPECT_FALSE(open.GetItem(0)->HasField(QStringLiteral("DELETED")));
}

TEST_F(DMMServices, BuildMaterialsSummary_TotalsPerMaterial)
{
    struct TComp {
        int Item, Active, Material, Type;
        double Listing, Adjust, Sales;
    };
    struct TCase {
        const char *Name;
        std::vector<TComp> Comps;
        QStringList Expected;   // MATERIAL|LISTING|UNITS|FORMAT_SIZE
    };
    // Worked totals: 100 + 10 adjustment + 50 = 160 for one material. A component of type 5 counts
    // its sales quantity, 7, in place of its listing, 100. In the sorting case the components
    // arrive in the wrong order, and a plain comparison of character codes would also put the
    // capital letter first.
    const std::vector<TCase> cases = {
        {"OnlyAnInactiveComponent", {{1, 0, 5, 1, 100, 0, 0}}, {}},
        {"SameMaterialAddsUp", {{1, 1, 5, 1, 100, 10, 0}, {2, 1, 5, 1, 50, 0, 0}}, {"бумага|160|лист|320"}},
        {"SalesQuantityOfTypeFive", {{1, 1, 6, 5, 100, 0, 7}}, {"Плёнка|7|м|320,5 Х 450"}},
        {"SortedByNameIgnoringCase", {{1, 1, 6, 1, 1, 0, 0}, {1, 1, 5, 1, 2, 0, 0}}, {"бумага|2|лист|320", "Плёнка|1|м|320,5 Х 450"}},
        {"NoMaterialOrAnotherOrder", {{1, 1, 0, 1, 5, 0, 0}, {3, 1, 5, 1, 5, 0, 0}}, {}},
    };
    TkvtDataList storage;
    TkvtDataList units;
    // With a height of 0 the format is the width alone, "320"; the next material has both, written
    // with a decimal comma as "320,5 Х 450".
    AddRow(&storage, {{"ID", 5}, {"NAME", "бумага"}, {"WIDTH", 320.0}, {"HEIGHT", 0.0}, {"UNITS_ID", 1}});
    AddRow(&storage, {{"ID", 6}, {"NAME", "Плёнка"}, {"WIDTH", 320.5}, {"HEIGHT", 450.0}, {"UNITS_ID", 2}});
    AddRow(&units, {{"ID", 1}, {"NAME", "лист"}});
    AddRow(&units, {{"ID", 2}, {"NAME", "м"}});
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList items;
        TkvtDataList comps;
        // Items 1 and 2 belong to order 40 and item 3 to order 41, so a component on item 3 must
        // not be counted. Components reach their order only through the item.
        AddRow(&items, {{"ID", 1}, {"PARENT_ID", 40}});
        AddRow(&items, {{"ID", 2}, {"PARENT_ID", 40}});
        AddRow(&items, {{"ID", 3}, {"PARENT_ID", 41}});
        for (const TComp &comp : c.Comps)
            AddRow(&comps, {{"PARENT_ID", comp.Item}, {"ACTIVE_FL", comp.Active}, {"MATERIAL_ID", comp.Material},
                            {"COMP_TYPE_ID", comp.Type}, {"LISTING", comp.Listing}, {"ADJUST_LISTING_TH", comp.Adjust},
                            {"SALES_QUANTITY", comp.Sales}});
        // The result starts empty and without field definitions; the method supplies the fields
        // itself.
        TkvtDataList result;
        DMM->BuildMaterialsSummary(&items, &comps, &storage, &units, 40, &result);
        QStringList rows;
        for (const TkvtDataRecord *row : result.GetAll())
            rows << QStringLiteral("%1|%2|%3|%4").arg(row->GetStr(QStringLiteral("MATERIAL")))
                        .arg(row->GetFloat(QStringLiteral("LISTING")))
                        .arg(row->GetStr(QStringLiteral("UNITS")), row->GetStr(QStringLiteral("FORMAT_SIZE")));
        // A case expecting no rows gets an empty list, not a row of zeros.
        EXPECT_EQ(rows, c.Expected);
    }
}

// What the entity bus delivered, in order.
class TBusLines : public QObject {
public:
    void OnChange(const TkvtEntityChangeInfo &AInfo)
    {
        // Anything other than an insert is written as "update".
        Lines << QStringLiteral("%1 %2 %3").arg(AInfo.TableName).arg(AInfo.RecordID).arg(AInfo.Action == TkvtChangeAction::caInsert ? "insert" : "update");
    }
    QStringList Lines;
};

TEST_F(DMMServices, NotifyEntityBusAfterClone_ItemsWithTheirPartsThenMessages)
{
    TBusLines bus;
    DMM->EntityBus()->Subscribe(TkvtEntityChangeHandler(&bus, &TBusLines::OnChange));
    // Item 9 belongs to another order and must stay silent.
    AddRow(FTab.kvtWO_PROD(), {{"ID", 1}, {"PARENT_ID", 40}});
    AddRow(FTab.kvtWO_PROD(), {{"ID", 9}, {"PARENT_ID", 41}});
    AddRow(FTab.kvtWO_PROD_FORM(), {{"ID", 2}, {"PARENT_ID", 1}});
    AddRow(FTab.kvtWO_PROD_COMP(), {{"ID", 3}, {"PARENT_ID", 1}});
    // Materials and subcontract rows hang on component 3, not on the item, so they are found one
    // level further down.
    AddRow(FTab.kvtWO_PROD_COMP_MAT(), {{"ID", 4}, {"PARENT_ID", 3}});
    AddRow(FTab.kvtWO_PROD_COMP_SUBCO(), {{"ID", 5}, {"PARENT_ID", 3}});
    AddRow(FTab.kvtWO_MESSAGES(), {{"ID", 6}, {"PARENT_ID", 40}});
    // The payment belongs to order 40, yet no line is expected for it: payments are not announced.
    AddRow(FTab.kvtWO_PAYMENTS(), {{"ID", 7}, {"PARENT_ID", 40}});
    // No order row was added, so the first line rests on the ID passed in. The lines are compared
    // straight after the call, which requires the bus to deliver at once.
    DMM->NotifyEntityBusAfterClone(&FTab, 40);
    EXPECT_EQ(bus.Lines, (QStringList{"WO_ORDERS 40 update", "WO_PRODUCTION 1 insert", "WO_PRODUCTION_FORM 2 insert",
                                      "WO_PRODUCTION_COMP 3 insert", "WO_PRODUCTION_COMP_MAT 4 insert",
                                      "WO_PRODUCTION_COMP_SUBCO 5 insert", "WO_MESSAGES 6 insert"}));
}

TEST_F(DMMServices, VTAdapterRequestServerSort_OnlyWhiteListedFields)
{
    struct TCase {
        const char *Field;
        const char *ExpectedField;
        TSortDirection ExpectedDirection;
    };
    // The request always asks for ascending order. A field outside the list falls back to
    // DATI_MODIFIED descending, dropping the requested direction too. Names are trimmed and
    // matched without regard to case, so " customer " becomes CUSTOMER.
    const std::vector<TCase> cases = {
        {"NUM", "DATI_MODIFIED", TSortDirection::asdDescending},
        {"ID; DROP TABLE WO_ORDERS", "DATI_MODIFIED", TSortDirection::asdDescending},
        {" customer ", "CUSTOMER", TSortDirection::asdAscending},
        {"RETAIL_SUM", "RETAIL_SUM", TSortDirection::asdAscending},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Field);
        TTestGrid grid(FTab.kvtWO_ORDERS());
        // Where the fallback is expected, the grid starts on ID, so the change to DATI_MODIFIED
        // can be seen. For an accepted field it already has the requested sort, which must survive
        // the call. The string_view makes this a comparison of text; two plain char pointers would
        // compare addresses.
        grid.Adapter.SetSort(QString::fromUtf8(c.ExpectedField == std::string_view("DATI_MODIFIED") ? "ID" : c.ExpectedField),
                             TSortDirection::asdAscending);
        TServerSortRequest request;
        request.FieldName = QString::fromUtf8(c.Field);
        request.Direction = TSortDirection::asdAscending;
        DMM->VTAdapterRequestServerSort(&grid.Adapter, request);
        EXPECT_EQ(grid.Adapter.SortFieldName(), QString::fromUtf8(c.ExpectedField));
        EXPECT_EQ(grid.Adapter.SortDirection(), c.ExpectedDirection);
    }
}

} // namespace
