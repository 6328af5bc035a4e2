/*
 * Checks that a registry makes one service object per table on the first Get, returns that same
 * object afterwards, and destroys it when its table dies, when Free is called, or when the
 * registry itself ends. A static count of live probes makes each creation and destruction visible.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TProbeService {
    explicit TProbeService(TkvtDataList *ADataList) : DataList(ADataList) { ++Alive; }
    ~TProbeService() { --Alive; }
    TkvtDataList *DataList;
    static inline int Alive = 0;
};

TEST(ServiceRegistryTests, OneObjectPerTableFreedWithItsTable)
{
    TkvtServiceRegistry<TProbeService> registry;
    auto first = std::make_unique<TkvtDataList>();
    TkvtDataList second;
    TProbeService *service = registry.Get(first.get());
    EXPECT_EQ(service, registry.Get(first.get()));
    EXPECT_EQ(service->DataList, first.get());
    EXPECT_NE(service, registry.Get(&second));
    EXPECT_EQ(TProbeService::Alive, 2);

    // The pointer is null after reset, so the address is kept apart; Find takes it only as a key.
    const TkvtDataList *address = first.get();
    first.reset();
    EXPECT_EQ(TProbeService::Alive, 1);
    EXPECT_EQ(registry.Find(address), nullptr);

    registry.Free(&second);
    registry.Free(&second);
    EXPECT_EQ(TProbeService::Alive, 0);
}

TEST(ServiceRegistryTests, RegistryEndFreesWhatIsLeft)
{
    TkvtDataList table;
    {
        TkvtServiceRegistry<TProbeService> registry;
        registry.Get(&table);
        EXPECT_EQ(TProbeService::Alive, 1);
    }
    EXPECT_EQ(TProbeService::Alive, 0);
}

} // namespace
