// The calculation over the demo shop's own handbooks and price lists, loaded by the data module
// from the real data server: every device type the shop has prices a component above zero.

#include "tests/Velmora_2/Model/StartupTestSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/umCALCULATION.h"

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

// Device, format, material and colour ids as the demo shop has them.
const TDemoComponent kComponents[] = {
    {"digital colour", 1, 1, 1, 2, 65, 1, 90, 50, 2, 1000},
    {"digital black", 2, 2, 1, 1, 65, 4, 148, 210, 2, 500},
    {"small wide roll job", 3, 3, 3, 4, 70, 129, 300, 200, 0, 3},
    {"silk screen", 4, 4, 1, 0, 62, 301, 200, 150, 5, 100},
    {"pad printing", 5, 5, 1, 0, 72, 302, 40, 40, 2, 300},
    {"riso", 6, 7, 1, 1, 62, 264, 148, 210, 2, 1000},
    {"uv sheet", 7, 8, 1, 3, 72, 129, 210, 297, 0, 5},
    {"uv roll", 8, 9, 3, 4, 70, 129, 500, 500, 2, 20},
    {"sublimation sheet", 9, 10, 1, 10, 62, 129, 200, 90, 2, 10},
    {"sublimation roll", 10, 11, 3, 5, 71, 129, 400, 500, 2, 10},
    {"engraving", 11, 12, 8, 9, 72, 1, 210, 297, 0, 5},
    {"plotter cutting", 12, 16, 7, 5, 70, 1, 50, 50, 2, 200},
    {"milling", 13, 17, 7, 9, 72, 1, 210, 297, 0, 5},
    {"crucible", 14, 18, 5, 2, 65, 1, 90, 50, 2, 1000},
    {"thermo-press over sublimation", 15, 19, 5, 10, 62, 1, 200, 90, 2, 10, 8},
    {"one-sided laminating over digital", 16, 20, 5, 6, 65, 4, 90, 50, 2, 1000, 0},
    {"embossing", 17, 21, 5, 2, 62, 301, 90, 50, 2, 500},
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

} // namespace
