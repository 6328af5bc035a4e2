// The journal filters chosen in the popup window, against the real data server: each writes its
// field and its caption and loads page 1 of the journal.

#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

namespace {

using ThreadingTest::PumpMainUntil;
using enum THtElements;

// Drives the tab's popup filter callback against a live server module and watches that module's
// loading flag to learn whether a choice asked for a page.
class OrderJournalFilters : public ModelTest::TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before FDMA is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        DMA = FDMA.get();
        gPrimary.DeliveryTypeID = -2;
        FFrame = std::make_unique<TFrORDER>();
        FFrame->resize(1200, 800);
        // The period is set wide, from 2000 to 2099, so that it hardly narrows the journal while
        // another filter is under test.
        FFrame->SetStartPeriod(Rtl::EncodeDate(2000, 1, 1));
        FFrame->SetEndPeriod(Rtl::EncodeDate(2099, 12, 31));
        FFrame->SetCurOrderStatusFilterID(-2);
        FFrame->show();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        // The tab is destroyed while DMA is still set and before the base class takes its module
        // down. After a skipped SetUp the pointer is null and the reset does nothing.
        FFrame.reset();
        DMA = nullptr;
        TDMAModuleTest::TearDown();
    }

    // Whether the choice started a page load; a started one is waited for.
    bool Loads(THtElements AElement, TkvtDataRecord *ARecord)
    {
        // The callback receives only the chosen record, so the element that tells which filter is
        // meant has to be set beforehand.
        FFrame->SetActiveFilterElement(AElement);
        FFrame->ProcessPopupFilterCallback(ARecord);
        // The flag is read before anything is pumped; after the wait below it would be false for a
        // finished load as well as for one that never started.
        const bool started = FDMA->FServerLoadingInProgress();
        EXPECT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); }));
        return started;
    }
    Html::THtmlElement Caption(const char *AId) const
    {
        return FFrame->pafsSEARCH_FILTER()->ElementById(QLatin1String(AId));
    }

    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
    TkvtDataList FRows;
};

TEST_F(OrderJournalFilters, EveryFilter_WritesItsFieldAndCaptionAndLoadsPageOne)
{
    // Each case ties the popup's element to its id in the filter panel and to the getter of the
    // field it must write.
    struct TCase {
        THtElements Element;
        const char *Id;
        int (TFrORDER::*Field)() const;
    } const cases[] = {
        {htecbSTATUSES, "htecbSTATUSES", &TFrORDER::CurOrderStatusFilterID},
        {htecbMANAGERS, "htecbMANAGERS", &TFrORDER::CurManagerFilterId},
        {htecbPAY_TYPES, "htecbPAY_TYPES", &TFrORDER::CurPayTypeFilterId},
        {htecbPAY_SIZES, "htecbPAY_SIZES", &TFrORDER::CurPaySizeFilterId},
        {htecbWAREHOUSES, "htecbWAREHOUSES", &TFrORDER::CurWarehouseFilterId},
        {htecbFILTER_TAGS, "htecbFILTER_TAGS", &TFrORDER::CurTagsFilterId},
    };
    // The IDs run from 9001 to 9006, one per case, so a value left by an earlier filter or written
    // to the wrong field cannot pass for the expected one.
    int id = 9000;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Id);
        ++id;
        // The name carries markup on purpose. Inserted unescaped it would create a b element,
        // which the checks below rule out, and its text would lose the tags.
        TkvtDataRecord *row = ModelTest::AddRow(&FRows, {{"ID", id}, {"NAME", "<b>Мои & чужие</b>"}});
        ASSERT_TRUE(Loads(c.Element, row));
        EXPECT_EQ((FFrame.get()->*c.Field)(), id);
        // The name is shown as text after the filter icon and a non-breaking space.
        const Html::THtmlElement caption = Caption(c.Id);
        EXPECT_EQ(caption.SelectOne(QStringLiteral("img")).Attribute(QStringLiteral("src")), u"113");
        EXPECT_FALSE(caption.SelectOne(QStringLiteral("b")));
        EXPECT_EQ(caption.Text(), QStringLiteral("\u00A0<b>Мои & чужие</b>"));
        EXPECT_EQ(FFrame->vtaWO_ORDERS()->ServerCurrentPage(), 1);
        // No order has such a filter value.
        EXPECT_EQ(FFrame->kvtWO_ORDERS()->Count(), 0);
    }
}

TEST_F(OrderJournalFilters, Period_CaptionOfTheHostsPeriod)
{
    FFrame->SetStartPeriod(Rtl::EncodeDate(2026, 3, 1));
    // The end is the last millisecond of 31 March, yet the caption shows days only: 01.03.26 -
    // 31.03.26.
    FFrame->SetEndPeriod(Rtl::EncodeDate(2026, 3, 31) + Rtl::EncodeTime(23, 59, 59, 999).Value());
    // No record is passed, because this filter takes its dates from the two fields set above.
    ASSERT_TRUE(Loads(htecbPERIOD, nullptr));
    EXPECT_EQ(Caption("htecbPERIOD").Text(), QStringLiteral("\u00A001.03.26 - 31.03.26"));
    EXPECT_EQ(FFrame->vtaWO_ORDERS()->ServerCurrentPage(), 1);
}

TEST_F(OrderJournalFilters, ListFilterWithoutARow_ChangesAndLoadsNothing)
{
    // The earlier value is remembered instead of assuming a default, so the test checks only that
    // the null choice leaves the field alone.
    const int before = FFrame->CurManagerFilterId();
    EXPECT_FALSE(Loads(htecbMANAGERS, nullptr));
    EXPECT_EQ(FFrame->CurManagerFilterId(), before);
}

} // namespace
