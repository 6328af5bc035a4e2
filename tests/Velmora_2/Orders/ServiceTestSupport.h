#pragma once

#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include <QStringList>

#include <memory>

namespace ServiceTest {

// The toasts' texts on screen, oldest first.
inline QStringList ToastTexts()
{
    QStringList texts;
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        texts << toast->Message();
    return texts;
}

// Clears what a frame over in-memory lists leaves set: the data module, the section, the toasts,
// the controls' manager and the form helper.
inline void ReleaseMemoryFrame()
{
    DMM = nullptr;
    gPrimary = TgPrimary();
    ToastEngine().CloseAll();
    delete &TkvtManager::Default();
    TFormHelper::ReleaseInstance();
}

// The service frame over the demo shop's lists on the real data server, acting for the demo
// administrator.
class TServiceServerTest : public ModelTest::TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = kSectionService;
        for (auto &pages : gSectionPages)
            pages = {1, 1, 1};
        DMM->USER_ROLE_ID = 0;
        DMM->LoadBaseHandbooks();
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([] { return gPrimary.BaseHandbooksLoaded; }));
        FDMA->BeginBusy();
        DMM->LoadSpecialHandbooks();
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([] { return DMM->FDataReady; }));
        // The start-up's busy level ends with the main form's final initialisation.
        while (FDMA->BusyCount() > 0)
            FDMA->EndBusy();
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->FrSHOW();
    }
    void TearDown() override
    {
        Frame.reset();
        TDMAPollingTest::TearDown();
        delete &TkvtManager::Default();
        TFormHelper::ReleaseInstance();
    }

    std::unique_ptr<TFrSERVICE> Frame;
};

} // namespace ServiceTest
