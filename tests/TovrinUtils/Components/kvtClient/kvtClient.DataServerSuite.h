#pragma once

#include "kvtClient.IndyHttp.TestServer.h"

#include <gtest/gtest.h>

namespace IndyHttpTest {

inline constexpr char kDataServerNotBuilt[] =
    "the dataserver program is not built yet (expected in this build's Platform/DataServer; build the target "
    "dataserver)";

// A test suite whose tests share one data server, started for the suite and stopped after it.
// Tests are skipped when the program is not built and fail when it would not start.
class TDataServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (DataServerPath().isEmpty())
            return;
        FServer = new TDataServerProcess;
        if (!FServer->Start())
            FStartError = FServer->Error();
    }

    static void TearDownTestSuite()
    {
        delete FServer;
        FServer = nullptr;
        FStartError.clear();
    }

    void SetUp() override
    {
        if (DataServerPath().isEmpty())
            GTEST_SKIP() << kDataServerNotBuilt;
        ASSERT_TRUE(FStartError.isEmpty()) << FStartError.toStdString();
    }

    static inline TDataServerProcess *FServer = nullptr;
    static inline QString FStartError;
};

} // namespace IndyHttpTest
