#pragma once

#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <memory>

// A section's frame over the data server's lists, in the client's number format. The frame goes
// first at the end, then the server and the module, then the controls' shared instances.
template <class TFrame>
class TSectionFrameTest : public ModelTest::TDMAPollingTest {
protected:
    void SetUp() override
    {
        ModelTest::TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FSaved = Rtl::FormatSettings();
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    }
    void TearDown() override
    {
        Frame.reset();
        if (!FSaved.DecimalSeparator.isNull())
            Rtl::FormatSettings() = FSaved;
        ModelTest::TDMAPollingTest::TearDown();
        delete &TkvtManager::Default();
        TFormHelper::ReleaseInstance();
    }

    std::unique_ptr<TFrame> Frame;

private:
    Rtl::TFormatSettings FSaved;
};
