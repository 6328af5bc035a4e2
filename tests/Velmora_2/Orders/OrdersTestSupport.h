#pragma once

#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/umCALCULATION.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace OrdersTest {

using ModelTest::AddRow;
using ModelTest::Snapshot;
using ModelTest::TCells;

// A data module with empty handbooks, one visible order tab, and a fresh calculation cache.
class TCalcFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        FreeCalcCache();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        FTab.Reset();
        FOrders.Current = &FTab;
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        gOrders.FrORDERS = nullptr;
        FreeCalcCache();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }

    TkvtDataList *Orders() const { return FTab.kvtWO_ORDERS(); }
    TkvtDataList *Items() const { return FTab.kvtWO_PROD(); }
    TkvtDataList *Comps() const { return FTab.kvtWO_PROD_COMP(); }
    TkvtDataList *PrePress() const { return FTab.kvtWO_PROD_COMP_PREPR(); }
    TkvtDataList *PostPress() const { return FTab.kvtWO_PROD_COMP_POSTP(); }

    // The company settings row (ID 1).
    TkvtDataRecord *Settings(const TCells &ACells)
    {
        TkvtDataRecord *row = DMM->kvtHB_COMMON_SETTINGS->FindByField(QStringLiteral("ID"), 1);
        if (!row)
            row = AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}});
        for (const auto &[name, value] : ACells)
            row->SetField(QString::fromLatin1(name), value);
        return row;
    }

    // The handbooks of a digital sheet job: device 1 (digital, sheets, direct lookups, price base
    // 1), format 10 (320 x 450) with a 310 x 440 print area, material 100 (sheets 640 x 900 at
    // 12.5 / 20), colour 4 "4+0", price breaks 1/20/50/100 at 30/20/15/10 and 50/35/25/18; works
    // 201 (algorithm 1: 100 / 250) and 200 (algorithm 2 by listing, linear: breaks 10/50 at 8/6 and
    // 15/12).
    void DigitalHandbooks()
    {
        AddRow(DMM->kvtHB_DEVICES,
               {{"ID", 1}, {"PARENT_ID", 1}, {"UNITS_ID", 1}, {"CALC_METHOD_ID", 1}, {"PRICE_BASE_ID", 1}});
        AddRow(DMM->kvtHB_FORMATS, {{"ID", 10}, {"WIDTH", 320}, {"HEIGHT", 450}});
        AddRow(DMM->kvtHB_PRINTAREA,
               {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"WIDTH", 310}, {"HEIGHT", 440}, {"DELETED", false}});
        AddRow(DMM->kvtHB_STORAGE, {{"ID", 100}, {"WIDTH", 640}, {"HEIGHT", 900}, {"UNITS_ID", 1},
                                    {"FIRST_PRICE", 12.5}, {"RET_PRICE", 20.0}});
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 4}, {"NAME", "4+0"}});
        const int listing[] = {1, 20, 50, 100};
        const double first[] = {30, 20, 15, 10};
        const double ret[] = {50, 35, 25, 18};
        for (int i = 0; i < 4; ++i)
            AddRow(DMM->kvtHB_PRICE_1_DIGITAL,
                   {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"BASE_COLORF_ID", 1}, {"LISTING", listing[i]},
                    {"FIRST_PRICE", first[i]}, {"RET_PRICE", ret[i]}, {"RET_PRICE_DSIDE", 1.0}, {"DELETED", false}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", 1}, {"REF_COLUMN_ID", 7}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", 2}, {"REF_COLUMN_ID", 1}});
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 201}, {"ALG_ID", 1}, {"CALC_METHOD_ID", 1}});
        AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 200}, {"ALG_ID", 2}, {"CALC_METHOD_ID", 2}});
        AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"PARENT_ID", 201}, {"FIXED_COST", 100.0}, {"RET_PRICE", 250.0}});
        AddRow(DMM->kvtHB_ADDWORKS_PRICE,
               {{"PARENT_ID", 200}, {"LISTING", 10}, {"FIRST_PRICE", 8.0}, {"RET_PRICE", 15.0}});
        AddRow(DMM->kvtHB_ADDWORKS_PRICE,
               {{"PARENT_ID", 200}, {"LISTING", 50}, {"FIRST_PRICE", 6.0}, {"RET_PRICE", 12.0}});

    }
    // A 90 x 50 piece with margin 2 of that job, with work 201 before and 200 after printing.
    TkvtDataRecord *DigitalComponent(qint64 AID, qint64 AItemID)
    {
        TkvtDataRecord *row = AddRow(Comps(), {{"ID", AID}, {"PARENT_ID", AItemID}, {"ACTIVE_FL", true},
                                               {"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1},
                                               {"MATERIAL_ID", 100}, {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4},
                                               {"LAY_WIDTH", 90.0}, {"LAY_HEIGHT", 50.0}, {"LAY_MARGINS", 2.0}});
        AddRow(PrePress(), {{"ID", AID * 10}, {"PARENT_ID", AID}, {"ADDWORK_ID", 201}});
        AddRow(PostPress(), {{"ID", AID * 10 + 1}, {"PARENT_ID", AID}, {"ADDWORK_ID", 200}});
        return row;
    }

    static double F(const TkvtDataRecord *ARow, const char *AName)
    {
        return ARow->GetField(QString::fromLatin1(AName)).AsFloat();
    }

    ModelTest::TTestOrderTab FTab;
    ModelTest::TTestOrders FOrders;
    std::unique_ptr<TDMM> FDMM;
};

// h39c: a row as the server gave it to an order tab: stored without its list's events and
// accepted, so that it is no change of the tab.
inline TkvtDataRecord *LoadRow(TkvtDataList *AList, const TCells &ACells)
{
    AList->SuspendEvents();
    TkvtDataRecord *row = AddRow(AList, ACells);
    AList->ResumeEvents();
    AList->AcceptAllChanges();
    return row;
}

} // namespace OrdersTest
