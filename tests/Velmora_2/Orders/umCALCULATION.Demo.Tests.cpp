// The calculation over the demo shop's own handbooks and price lists, loaded by the data module
// from the real data server: every device type the shop has prices a component above zero.

#include "tests/Velmora_2/Model/StartupTestSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/umCALCULATION.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

using ModelTest::AddRow;

// One component of the demo shop's devices: what an order of it holds.
struct TDemoComponent {
    const char *Name;
    int Device;
    int DeviceType;
    int WorkType;
    int Material;
    int Format;
    int Color;
    double Width;
    double Height;
    double Margins;
    int Quantity;
    // Index of the component in the same item that this one follows; -1 none.
    int Parent = -1;
};

// Device, format, material and colour ids as the demo shop has them; the colour ids are those of
// the page markup's buttons: colors_3 "4+0", colors_7 "1+0", colors_11 "2+0",
// colors_20 "2+1", riso_colors_0100 (colour face, 264), wide_colors_000001 (CMYK, 129), hit_301
// (one strike); -1 where the device's page has no colour row. The work types are those whose rows
// the device's page needs: 10 laminating, 14 crucible, 15 thermo-press, 16 embossing.
const TDemoComponent kComponents[] = {
    {"digital colour", 1, 1, 1, 2, 65, 3, 90, 50, 2, 1000},
    {"digital black", 2, 2, 1, 1, 65, 7, 148, 210, 2, 500},
    {"small wide roll job", 3, 3, 3, 4, 70, 129, 300, 200, 0, 3},
    {"silk screen", 4, 4, 1, 0, 62, 11, 200, 150, 5, 100},
    {"pad printing", 5, 5, 1, 0, 72, 20, 40, 40, 2, 300},
    {"riso", 6, 7, 1, 1, 62, 264, 148, 210, 2, 1000},
    {"uv sheet", 7, 8, 1, 3, 72, 129, 210, 297, 0, 5},
    {"uv roll", 8, 9, 3, 4, 70, 129, 500, 500, 2, 20},
    {"sublimation sheet", 9, 10, 1, 10, 62, 129, 200, 90, 2, 10},
    {"sublimation roll", 10, 11, 3, 5, 71, 129, 400, 500, 2, 10},
    {"engraving", 11, 12, 8, 9, 72, -1, 210, 297, 0, 5},
    {"plotter cutting", 12, 16, 7, 5, 70, -1, 50, 50, 2, 200},
    {"milling", 13, 17, 7, 9, 72, -1, 210, 297, 0, 5},
    {"crucible", 14, 18, 14, 2, 65, -1, 90, 50, 2, 1000},
    {"thermo-press over sublimation", 15, 19, 15, 10, 62, -1, 200, 90, 2, 10, 8},
    {"one-sided laminating over digital", 16, 20, 10, 6, 65, 7, 90, 50, 2, 1000, 0},
    {"embossing", 17, 21, 16, 2, 62, 301, 90, 50, 2, 500},
};

class DemoPrices : public ModelTest::TStartupSuite {
protected:
    void SetUp() override
    {
        TStartupSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConnectFirm();
        BindUser(IndyHttpTest::kDemoAdministrator, 0);
        LoadBaseWave();
        LoadSecondWave();
        if (HasFatalFailure())
            return;
        FreeCalcCache();
        FOrders.Current = &FTab;
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        FreeCalcCache();
        TStartupSuite::TearDown();
    }

    ModelTest::TTestOrderTab FTab;
    ModelTest::TTestOrders FOrders;
};

TEST_F(DemoPrices, OneComponentPerDeviceTypePricesAboveZero)
{
    std::set<int> shopTypes;
    for (const TkvtDataRecord *device : DMM->kvtHB_DEVICES->GetAll())
        shopTypes.insert(device->GetInt(QStringLiteral("PARENT_ID")));
    std::set<int> covered;
    for (const TDemoComponent &c : kComponents) {
        const TkvtDataRecord *device = DMM->kvtHB_DEVICES->FindByField(QStringLiteral("ID"), c.Device);
        ASSERT_NE(device, nullptr) << c.Name;
        ASSERT_EQ(device->GetInt(QStringLiteral("PARENT_ID")), c.DeviceType) << c.Name;
        covered.insert(c.DeviceType);
    }
    EXPECT_EQ(covered, shopTypes) << "a component for every device type of the shop";

    FTab.OrderID = 1;
    AddRow(FTab.kvtWO_ORDERS(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 1}});
    std::vector<qint64> ids;
    qint64 itemId = 100;
    qint64 compId = 1000;
    for (const TDemoComponent &c : kComponents) {
        // A follower goes into the item of the component it follows.
        const bool follower = c.Parent >= 0;
        if (!follower)
            AddRow(FTab.kvtWO_PROD(), {{"ID", ++itemId}, {"PARENT_ID", 1}, {"QUANTITY", c.Quantity}});
        const qint64 item = follower
            ? FTab.kvtWO_PROD_COMP()->FindByField(QStringLiteral("ID"), ids[size_t(c.Parent)])->GetInt64(QStringLiteral("PARENT_ID"))
            : itemId;
        ++compId;
        AddRow(FTab.kvtWO_PROD_COMP(),
               {{"ID", compId}, {"PARENT_ID", item}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", c.WorkType},
                {"DEVICE_ID", c.Device}, {"MATERIAL_ID", c.Material}, {"PRINTFORMAT_ID", c.Format}, {"COLOR_ID", c.Color},
                {"LAY_WIDTH", c.Width}, {"LAY_HEIGHT", c.Height}, {"LAY_MARGINS", c.Margins}, {"AUTO_ORIENT_FL", true},
                // Four pieces per press run of the crucible, the engraving at its plain retail price.
                {"CRUCIBLE_RATIO", 4}, {"PRICEKOEFF_ID", 1},
                {"PARENTCOMP_ID", follower ? TFieldValue(ids[size_t(c.Parent)]) : TFieldValue(qint64(0))}});
        ids.push_back(compId);
    }
    RecalcCurrentOrder(true);

    for (size_t i = 0; i < ids.size(); ++i) {
        const TkvtDataRecord *row = FTab.kvtWO_PROD_COMP()->FindByField(QStringLiteral("ID"), ids[i]);
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(kComponents[i].Name);
        EXPECT_GT(row->GetField(QStringLiteral("FIRST_PRINT_COST")).AsFloat(), 0)
            << "listing " << row->GetField(QStringLiteral("LISTING")).AsFloat() << " area "
            << row->GetField(QStringLiteral("COMP_INFO_PR_AREA")).AsFloat();
        EXPECT_GT(row->GetField(QStringLiteral("RET_PRINT_COST")).AsFloat(),
                  row->GetField(QStringLiteral("FIRST_PRINT_COST")).AsFloat())
            << "retail above cost at the shop's margin";
    }
}

// The data server's table of what the calculation gives the items of its demo orders
// (Platform/DataServer/DataServer.DemoPrices_p.h), written anew from the recalculated orders of
// ATab: one entry per template and multiple of its run. False when two items of one template and
// run came out differently.
bool WriteDemoPrices(const QString &APath, ModelTest::TTestOrderTab &ATab)
{
    const auto money = [](const TkvtDataRecord *ARow, const char *AField) {
        return QString::number(ARow->GetField(QLatin1String(AField)).AsFloat(), 'g', 17);
    };
    const auto children = [](TkvtDataList *AList, qint64 AParent) {
        std::vector<TkvtDataRecord *> rows = AList->FindAllByField(QStringLiteral("PARENT_ID"), TFieldValue(AParent));
        std::sort(rows.begin(), rows.end(), [](const TkvtDataRecord *A, const TkvtDataRecord *B) {
            return A->GetInt64(QStringLiteral("ID")) < B->GetInt64(QStringLiteral("ID"));
        });
        return rows;
    };
    std::map<std::pair<int, int>, QString> entries;
    for (const TkvtDataRecord *item : ATab.kvtWO_PROD()->GetAll()) {
        const int templateId = item->GetField(QStringLiteral("VENDOR_CODE")).AsString().mid(4).toInt();
        const TkvtDataRecord *plan = DMM->kvtHB_PRODUCTION->FindByField(QStringLiteral("ID"), templateId);
        const int run = plan ? plan->GetInt(QStringLiteral("QUANTITY")) : 0;
        if (run <= 0)
            return false;
        const int multiple = item->GetInt(QStringLiteral("QUANTITY")) / run;
        QStringList components, works;
        for (const TkvtDataRecord *comp : children(ATab.kvtWO_PROD_COMP(), item->GetInt64(QStringLiteral("ID")))) {
            QStringList costs;
            for (const char *field : {"FIRST_MAT_COST", "RET_MAT_COST", "FIRST_PRINT_COST", "RET_PRINT_COST", "FIRST_PREPR_COST",
                                      "RET_PREPR_COST", "FIRST_POSTP_COST", "RET_POSTP_COST"})
                costs << money(comp, field);
            components << QStringLiteral("{%1}").arg(costs.join(QStringLiteral(", ")));
            for (TkvtDataList *list : {ATab.kvtWO_PROD_COMP_PREPR(), ATab.kvtWO_PROD_COMP_POSTP()})
                for (const TkvtDataRecord *work : children(list, comp->GetInt64(QStringLiteral("ID")))) {
                    QStringList values;
                    for (const char *field : {"QUANTITY", "FIRST_PRICE", "RET_PRICE", "FIRST_COST", "RET_COST"})
                        values << money(work, field);
                    works << QStringLiteral("{%1}").arg(values.join(QStringLiteral(", ")));
                }
        }
        QStringList totals;
        for (const char *field : {"FIRST_TOTAL_COST", "RET_TOTAL_COST", "RET_TOTAL_COST_ORIG", "RET_TOTAL_COST_EXCL_DES",
                                  "FIRST_ITEM_PRICE", "RET_ITEM_PRICE"})
            totals << money(item, field);
        const QString entry = QStringLiteral("    {%1, %2, {%3},\n     {%4},\n     {%5}},\n")
                                  .arg(templateId)
                                  .arg(multiple)
                                  .arg(totals.join(QStringLiteral(", ")), components.join(QStringLiteral(", ")),
                                       works.join(QStringLiteral(", ")));
        const auto [at, added] = entries.try_emplace({templateId, multiple}, entry);
        if (!added && at->second != entry)
            return false;
    }
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString text = QStringLiteral(
        "#pragma once\n\n"
        "// What the client's price calculation gives the items of the demo orders, by template and multiple\n"
        "// of the template's run: the item's totals, each component's costs and each of its works (pre-press,\n"
        "// then post-press). The calculation's own test of the demo shop writes this file anew\n"
        "// (VELMORA_WRITE_DEMO_PRICES=<this file>) and fails while it and the calculation differ.\n\n"
        "#include \"Platform/DataServer/DataServer.DemoPriceTypes_p.h\"\n\n"
        "namespace DataServer::Provisioning::Demo {\n\n"
        "inline const std::vector<TDemoItemPrice> kDemoItemPrices = {\n");
    for (const auto &[key, entry] : entries)
        text += entry;
    text += QStringLiteral("};\n\n} // namespace DataServer::Provisioning::Demo\n");
    file.write(text.toUtf8());
    return true;
}

// The shop's orders as the server holds them, each recalculated as the open order of a tab (a
// blocked one as once it is unblocked): the calculation finds every price in place, so that a
// change of one item of an order reprices no other item of it.
TEST_F(DemoPrices, EveryOrderOfTheShopRecalculatedKeepsItsPrices)
{
    const auto load = [](TkvtDataList *AList, const QString &ATable) {
        const Json::Value reply = DMA->FRestClient()->ExecuteSQL(QStringLiteral("SELECT * FROM %1 ORDER BY ID").arg(ATable));
        const Json::Value *rows = DMAReply::DataArray(&reply);
        ASSERT_NE(rows, nullptr) << ATable.toStdString();
        AList->LoadFromJSONArray(rows);
    };
    ASSERT_NO_FATAL_FAILURE(load(FTab.kvtWO_ORDERS(), QStringLiteral("WO_ORDERS")));
    ASSERT_NO_FATAL_FAILURE(load(FTab.kvtWO_PROD(), QStringLiteral("WO_PRODUCTION")));
    ASSERT_NO_FATAL_FAILURE(load(FTab.kvtWO_PROD_COMP(), QStringLiteral("WO_PRODUCTION_COMP")));
    ASSERT_NO_FATAL_FAILURE(load(FTab.kvtWO_PROD_COMP_MAT(), QStringLiteral("WO_PRODUCTION_COMP_MAT")));
    ASSERT_NO_FATAL_FAILURE(load(FTab.kvtWO_PROD_COMP_PREPR(), QStringLiteral("WO_PRODUCTION_COMP_PREPR")));
    ASSERT_NO_FATAL_FAILURE(load(FTab.kvtWO_PROD_COMP_POSTP(), QStringLiteral("WO_PRODUCTION_COMP_POSTP")));
    ASSERT_GT(FTab.kvtWO_ORDERS()->Count(), 0);

    // The money the calculation writes, per list.
    struct TPrices {
        const char *Table;
        TkvtDataList *List;
        QStringList Fields;
    };
    const TPrices prices[] = {
        {"WO_ORDERS", FTab.kvtWO_ORDERS(), {"FIRST_SUM", "RETAIL_SUM", "BALANCE_SUM", "INCOME_SUM"}},
        {"WO_PRODUCTION", FTab.kvtWO_PROD(), {"FIRST_TOTAL_COST", "RET_TOTAL_COST", "FIRST_ITEM_PRICE", "RET_ITEM_PRICE"}},
        {"WO_PRODUCTION_COMP", FTab.kvtWO_PROD_COMP(),
         {"FIRST_MAT_COST", "RET_MAT_COST", "FIRST_PRINT_COST", "RET_PRINT_COST", "FIRST_PREPR_COST", "RET_PREPR_COST",
          "FIRST_POSTP_COST", "RET_POSTP_COST"}},
        {"WO_PRODUCTION_COMP_PREPR", FTab.kvtWO_PROD_COMP_PREPR(), {"FIRST_COST", "RET_COST"}},
        {"WO_PRODUCTION_COMP_POSTP", FTab.kvtWO_PROD_COMP_POSTP(), {"FIRST_COST", "RET_COST"}},
    };
    std::vector<double> stored;
    for (const TPrices &table : prices)
        for (const TkvtDataRecord *row : table.List->GetAll())
            for (const QString &field : table.Fields)
                stored.push_back(row->GetField(field).AsFloat());

    for (TkvtDataRecord *order : FTab.kvtWO_ORDERS()->GetAll()) {
        order->SetField(QStringLiteral("BLOCK_RECALC_FL"), TFieldValue(false));
        FTab.OrderID = order->GetInt64(QStringLiteral("ID"));
        RecalcCurrentOrder(true);
    }

    if (const QByteArray path = qgetenv("VELMORA_WRITE_DEMO_PRICES"); !path.isEmpty()) {
        EXPECT_TRUE(WriteDemoPrices(QString::fromLocal8Bit(path), FTab)) << "the items of one template and run differ";
    }

    QStringList examples;
    int changed = 0;
    size_t at = 0;
    for (const TPrices &table : prices)
        for (const TkvtDataRecord *row : table.List->GetAll())
            for (const QString &field : table.Fields) {
                const double was = stored[at++];
                const double now = row->GetField(field).AsFloat();
                // The books hold kopecks; the fraction of one the calculation keeps is no change.
                if (std::abs(now - was) < 0.006)
                    continue;
                if (++changed <= 12)
                    examples << QStringLiteral("%1 %2 %3: %4 -> %5")
                                    .arg(QLatin1String(table.Table))
                                    .arg(row->GetInt64(QStringLiteral("ID")))
                                    .arg(field)
                                    .arg(was, 0, 'f', 2)
                                    .arg(now, 0, 'f', 2);
            }
    EXPECT_EQ(changed, 0) << "prices of the " << FTab.kvtWO_ORDERS()->Count() << " orders the calculation changes, "
                          << "for example:\n" << examples.join(u'\n').toStdString();
}

// One button of a colour row (its element id gives the colour id) and what a component of the
// demo device priced with it costs: the run is fixed by hand, so the price row is that of the run.
struct TColourButtonCase {
    const char *Element;
    int ColorId;
    const char *Caption;
    double FirstPrintCost;
    double RetPrintCost;
};

// Prices one component of the device per button of its colour row, on SRA3 (format 65) with
// the run given by hand, and checks the scheme it is priced and named by.
class DemoColourButtons : public DemoPrices {
protected:
    void PriceEachButton(int ADevice, int AWorkType, int AMaterial, double ARun, std::initializer_list<TColourButtonCase> ACases)
    {
        FTab.OrderID = 1;
        AddRow(FTab.kvtWO_ORDERS(), {{"ID", 1}, {"PAYMENT_TYPE_ID", 1}});
        qint64 id = 0;
        for (const TColourButtonCase &c : ACases) {
            ++id;
            AddRow(FTab.kvtWO_PROD(), {{"ID", 100 + id}, {"PARENT_ID", 1}, {"QUANTITY", 100}});
            AddRow(FTab.kvtWO_PROD_COMP(),
                   {{"ID", 1000 + id}, {"PARENT_ID", 100 + id}, {"ACTIVE_FL", true}, {"COMP_TYPE_ID", 1},
                    {"WORK_TYPE_ID", AWorkType}, {"DEVICE_ID", ADevice}, {"MATERIAL_ID", AMaterial}, {"PRINTFORMAT_ID", 65},
                    {"COLOR_ID", c.ColorId}, {"LAY_WIDTH", 90.0}, {"LAY_HEIGHT", 50.0}, {"LAY_MARGINS", 2.0},
                    {"LISTING_FL", true}, {"LISTING", ARun}, {"PARENTCOMP_ID", qint64(0)}});
        }
        RecalcCurrentOrder(true);
        id = 0;
        for (const TColourButtonCase &c : ACases) {
            ++id;
            SCOPED_TRACE(c.Element);
            // The line of the component and the saved item name give the NAME of its colour row.
            const TkvtDataRecord *colour = DMM->kvtHB_ST_COLORS->FindByField(QStringLiteral("ID"), c.ColorId);
            EXPECT_EQ(colour ? colour->GetField(QStringLiteral("NAME")).AsString().toStdString() : "(none)", c.Caption);
            const TkvtDataRecord *row = FTab.kvtWO_PROD_COMP()->FindByField(QStringLiteral("ID"), 1000 + id);
            ASSERT_NE(row, nullptr);
            EXPECT_NEAR(row->GetField(QStringLiteral("FIRST_PRINT_COST")).AsFloat(), c.FirstPrintCost, 0.005);
            EXPECT_NEAR(row->GetField(QStringLiteral("RET_PRINT_COST")).AsFloat(), c.RetPrintCost, 0.005);
        }
    }
};

// 100 sheets of the colour press: its price rows of 100 sheets and up are 13,68 (cost) and 24,62
// (retail) a sheet in colour (base colour 1) and 4,56 and 8,21 in black (base colour 2), with a
// duplex factor of 1,8; "4+1" adds the colour and the black price of a sheet.
TEST_F(DemoColourButtons, TheDigitalColourPressOnSra3PricesEachButtonByItsScheme)
{
    PriceEachButton(1, 1, 2, 100,
                    {{"colors_3", 3, "4+0", 1368.00, 2462.00},
                     {"colors_4", 4, "4+4", 2462.40, 4431.60},
                     {"colors_7", 7, "1+0", 456.00, 821.00},
                     {"colors_8", 8, "1+1", 820.80, 1477.80},
                     {"colors_9", 9, "4+1", 1824.00, 3283.00}});
}

// The roll laminator, 60 sheets of SRA3 by hand: its rows of 50 sheets and up are 6,16 and 11,09
// a sheet for one side, 10,56 and 19,01 for both.
TEST_F(DemoColourButtons, TheRollLaminatorOnSra3ChargesOneSideOrBoth)
{
    PriceEachButton(16, 10, 6, 60,
                    {{"colors_7", 7, "1+0", 369.60, 665.40},
                     {"colors_8", 8, "1+1", 633.60, 1140.60}});
}

} // namespace
