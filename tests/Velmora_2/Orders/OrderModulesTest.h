#pragma once

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

namespace OrdersTest {

// The data modules of the orders section over in-memory lists, on a manual clock at
// 10.05.2026 14:30. A fixture starts them first in SetUp and stops them last in TearDown.
class TOrderModulesTest : public ::testing::Test {
protected:
    void StartModules()
    {
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        FPreviousClock = Threading::SetDefaultClock(&FClock);
        ToastEngine().CloseAll();
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        FDMA = std::make_unique<TDMA>();
        DMA = FDMA.get();
    }
    void StopModules()
    {
        DMA = nullptr;
        FDMA.reset();
        DMM = nullptr;
        FDMM.reset();
        Threading::SetDefaultClock(FPreviousClock);
        gPrimary = TgPrimary();
    }

    Threading::ManualClock FClock{0, QDateTime(QDate(2026, 5, 10), QTime(14, 30))};
    Threading::IClock *FPreviousClock = nullptr;
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TDMA> FDMA;
};

} // namespace OrdersTest
