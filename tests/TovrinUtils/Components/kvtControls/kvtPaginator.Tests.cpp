/*
 * Drives the paging bar through its methods and simulated clicks, and checks the page buttons, the
 * info text and the page changes it reports. The fixture logs the page of each OnPageChange call,
 * and its helpers read the state back from the buttons that are not hidden. UpdatePagination() and
 * the plain setters move the bar silently, while SetPage(), NextPage() and clicks report a new
 * page. After a click that changes the page, further clicks are ignored until a queued event
 * re-arms the bar, so tests that click repeatedly run the event queue in between.
 */
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"

#include "kvtControlsTestSupport.h"

#include <QLabel>

#include <memory>
#include <stdexcept>

namespace {

using namespace ControlsTest;
using Widgets::RGBColor;

class Paginator : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(600, 60);
        // The window deletes the bar in TearDown(), while Owner is still alive. Owner is also what
        // puts components into the loading state.
        Bar = new TkvtPaginator(Window.get(), &Owner);
        Bar->OnPageChange = [this](QObject *, int APage) { Changes.push_back(APage); };
        Window->show();
    }
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }

    // The pages of the visible page buttons, and the active one.
    std::vector<int> ShownPages() const
    {
        // The filter uses isHidden(), a button's own state, because isVisible() would also depend
        // on the window being shown.
        std::vector<int> pages;
        for (TkvtPaginatorButton *button : Bar->PageButtons())
            if (!button->isHidden())
                pages.push_back(button->Page());
        return pages;
    }
    int ActivePage() const
    {
        for (TkvtPaginatorButton *button : Bar->PageButtons())
            if (!button->isHidden() && button->IsActive())
                return button->Page();
        return 0;
    }
    // Returns null when the page is outside the shown window of pages. Callers use the result
    // unchecked, so ask for a page that is on show.
    TkvtPaginatorButton *ButtonOfPage(int APage) const
    {
        for (TkvtPaginatorButton *button : Bar->PageButtons())
            if (!button->isHidden() && button->Page() == APage)
                return button;
        return nullptr;
    }
    void ClickButton(QWidget *AButton) { Click(AButton, QPoint(5, 5)); }
    // Delivers the posted events, among them the one that lets the bar accept clicks again.
    void RunQueued() { QCoreApplication::processEvents(); }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TkvtPaginator *Bar = nullptr;
    std::vector<int> Changes;
};

TEST_F(Paginator, NewPaginator_HasThePartsInitialValues)
{
    EXPECT_EQ(Bar->size(), QSize(450, 40));
    EXPECT_EQ(Bar->Theme(), TPaginatorTheme::ptLight);
    EXPECT_EQ(Bar->NormalColors().StartColor(), RGBColor(0xFFFFFF));
    EXPECT_EQ(Bar->ActiveColors().BorderColor(), RGBColor(0x008CFF));
    EXPECT_EQ(Bar->VisiblePageButtons(), 5);
    EXPECT_EQ(Bar->PageSize(), 20);
    EXPECT_TRUE(Bar->Shadow().Enabled());
    EXPECT_EQ(Bar->Shadow().Opacity(), 50);
    EXPECT_EQ(Bar->FirstButton()->Caption(), QStringLiteral("|<"));
    EXPECT_EQ(Bar->LastButton()->Caption(), QStringLiteral(">|"));
    EXPECT_EQ(Bar->FirstButton()->focusPolicy(), Qt::NoFocus);
}

TEST_F(Paginator, UpdatePagination_WithNothing_ShowsOnePageAndNoRecords)
{
    // Zero pages and page zero both become 1. Page 1 is then first and last at once, which is why
    // the four navigation buttons are disabled.
    Bar->UpdatePagination(0, 0, 0, 20);
    EXPECT_EQ(Bar->CurrentPage(), 1);
    EXPECT_EQ(Bar->TotalPages(), 1);
    EXPECT_EQ(ShownPages(), std::vector<int>{1});
    EXPECT_EQ(ActivePage(), 1);
    for (TkvtPaginatorButton *button : {Bar->FirstButton(), Bar->PrevButton(), Bar->NextButton(), Bar->LastButton()})
        EXPECT_FALSE(button->isEnabled()) << button->Caption().toStdString();
    EXPECT_EQ(Bar->InfoLabel()->text(), QStringLiteral("Нет записей"));
    EXPECT_TRUE(Changes.empty());
}

TEST_F(Paginator, UpdatePagination_ClampsThePageToTheLast)
{
    // Page 7 of 5 becomes 5. Its records start at (5 - 1) * 20 + 1 = 81 and would end at 100, but
    // the total cuts them off at 95.
    Bar->UpdatePagination(7, 5, 95, 20);
    EXPECT_EQ(Bar->CurrentPage(), 5);
    EXPECT_EQ(ShownPages(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ActivePage(), 5);
    EXPECT_TRUE(Bar->FirstButton()->isEnabled());
    EXPECT_TRUE(Bar->PrevButton()->isEnabled());
    EXPECT_FALSE(Bar->NextButton()->isEnabled());
    EXPECT_FALSE(Bar->LastButton()->isEnabled());
    EXPECT_EQ(Bar->InfoLabel()->text(), QStringLiteral("81-95 из 95"));
    EXPECT_TRUE(Changes.empty());
}

TEST_F(Paginator, PageWindow_FollowsTheCurrentPage)
{
    struct TCase {
        // The expected window starts (Buttons - 1) / 2 pages before the current one, then shifts
        // to stay within 1 .. Pages. With 4 buttons, page 5 gives 5 - 1 = 4, so 4 .. 7; page 10
        // would start at 9 and is moved back to 7. With fewer pages than buttons, the window is
        // simply all the pages.
        int Buttons, Pages, Current;
        std::vector<int> Expected;
    };
    const TCase cases[] = {
        {5, 3, 1, {1, 2, 3}},       {5, 10, 1, {1, 2, 3, 4, 5}},   {5, 10, 6, {4, 5, 6, 7, 8}},
        {5, 10, 10, {6, 7, 8, 9, 10}}, {5, 10, 2, {1, 2, 3, 4, 5}}, {3, 10, 5, {4, 5, 6}},
        {4, 10, 5, {4, 5, 6, 7}},   {4, 10, 10, {7, 8, 9, 10}},    {4, 10, 1, {1, 2, 3, 4}},
        {1, 10, 7, {7}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Buttons << " buttons, page " << c.Current << " of " << c.Pages);
        Bar->SetVisiblePageButtons(c.Buttons);
        Bar->UpdatePagination(c.Current, c.Pages, c.Pages * 20, 20);
        EXPECT_EQ(ShownPages(), c.Expected);
        EXPECT_EQ(ActivePage(), c.Current);
    }
}

TEST_F(Paginator, Setters_RaiseNoPageChange)
{
    Bar->UpdatePagination(1, 10, 200, 20);
    Bar->SetCurrentPage(4);
    EXPECT_EQ(ActivePage(), 4);
    // Shrinking the total pulls the current page from 4 down to 3. In contrast, SetCurrentPage(9)
    // below is dropped rather than clamped, and so is a total of 0.
    Bar->SetTotalPages(3);
    EXPECT_EQ(Bar->CurrentPage(), 3);
    Bar->SetCurrentPage(9);
    EXPECT_EQ(Bar->CurrentPage(), 3) << "beyond the last page is ignored";
    Bar->SetTotalPages(0);
    EXPECT_EQ(Bar->TotalPages(), 3);
    EXPECT_TRUE(Changes.empty());

    // SetPage() does report, but just the first call counts: the second asks for the page already
    // current, and 0 is no valid page.
    Bar->SetPage(2);
    Bar->SetPage(2);
    Bar->SetPage(0);
    EXPECT_EQ(Changes, std::vector<int>{2});
}

TEST_F(Paginator, Clicks_PickTheirPages)
{
    Bar->UpdatePagination(1, 10, 200, 20);
    ClickButton(Bar->FirstButton());
    ClickButton(ButtonOfPage(1));
    EXPECT_TRUE(Changes.empty()) << "the page on show is no change";
    // Any re-arm still queued must run first, or the click on page 3 could be ignored.
    RunQueued();
    ClickButton(ButtonOfPage(3));
    RunQueued();
    ClickButton(Bar->LastButton());
    RunQueued();
    ClickButton(Bar->PrevButton());
    EXPECT_EQ(Changes, (std::vector<int>{3, 10, 9}));
    // Page 9 starts at (9 - 1) * 20 + 1 = 161.
    EXPECT_EQ(Bar->InfoLabel()->text(), QStringLiteral("161-180 из 200"));
}

TEST_F(Paginator, ClickWhileThePageChangeRuns_IsIgnoredUntilTheRearm)
{
    Bar->UpdatePagination(1, 10, 200, 20);
    bool nested = false;
    Bar->OnPageChange = [&](QObject *, int APage) {
        Changes.push_back(APage);
        // Without this flag, a nested click that got through would call the handler again and
        // again.
        if (nested)
            return;
        nested = true;
        ClickButton(Bar->NextButton());
        // Even running the event queue inside the handler must not re-arm the bar, so the click
        // after it is ignored too.
        QCoreApplication::processEvents();
        ClickButton(Bar->NextButton());
    };
    ClickButton(Bar->NextButton());
    EXPECT_EQ(Changes, std::vector<int>{2});
    // The guard outlasts the handler: it is released by a queued event, not by the return from the
    // click.
    EXPECT_TRUE(Bar->ProcessingClick());
    ClickButton(Bar->NextButton());
    EXPECT_EQ(Changes, std::vector<int>{2}) << "not yet re-armed";
    RunQueued();
    ClickButton(Bar->NextButton());
    EXPECT_EQ(Changes, (std::vector<int>{2, 3}));
}

TEST_F(Paginator, PageChangeThatRaises_StillRearmsClicks)
{
    Bar->UpdatePagination(1, 10, 200, 20);
    Bar->OnPageChange = [&](QObject *, int APage) {
        Changes.push_back(APage);
        if (APage == 2)
            throw std::runtime_error("handler failed");
    };
    // Straight to the click handler: the exception then passes through no Qt frame.
    TkvtPaginatorButton *next = Bar->NextButton();
    // Page 2 is logged before the throw and stays current. The guard is still set afterwards, and
    // the queued re-arm has to arrive although the handler never returned normally; the next click
    // then moves on to page 3.
    EXPECT_THROW(next->OnClick(next), std::runtime_error);
    EXPECT_TRUE(Bar->ProcessingClick());
    RunQueued();
    ClickButton(Bar->NextButton());
    EXPECT_EQ(Changes, (std::vector<int>{2, 3}));
}

TEST_F(Paginator, ColourChange_SwitchesToCustom_ButNotWhileLoading)
{
    // Loading must begin before the bar is created, so that the colour set below counts as a
    // loaded value and leaves the theme alone.
    Owner.BeginLoading();
    auto *loading = new TkvtPaginator(Window.get(), &Owner);
    loading->NormalColors().SetStartColor(RGBColor(0x123456));
    EXPECT_EQ(loading->Theme(), TPaginatorTheme::ptLight);
    Owner.Loaded();
    loading->UpdatePagination(1, 10, 200, 20);
    EXPECT_EQ(loading->Theme(), TPaginatorTheme::ptLight);
    // Index 1 is page 2. Page 1 is current and would show the active colours instead of the normal
    // ones.
    EXPECT_EQ(loading->PageButtons()[1]->DisplayColors().StartColor(), RGBColor(0x123456))
        << "after loading the buttons take the colours";

    // The theme comes first because it overwrites the colours with its own; a single colour
    // changed after that makes it custom.
    Bar->SetTheme(TPaginatorTheme::ptDark);
    EXPECT_EQ(Bar->NormalColors().StartColor(), RGBColor(0x505050));
    Bar->NormalColors().SetStartColor(RGBColor(0x010203));
    EXPECT_EQ(Bar->Theme(), TPaginatorTheme::ptCustom);
}

TEST_F(Paginator, Layout_PlacesButtonsInARowThenTheInfo)
{
    Bar->Shadow().SetEnabled(false);
    Bar->UpdatePagination(1, 3, 50, 20);
    // Button width plus gap. The row is First, Prev, 1, 2, 3, Next, Last, so page 3 has index 4
    // and x = 4 + 4 * 36 = 148, and the info starts after seven steps at 4 + 252 + 4 = 260.
    const int step = 32 + 4;
    EXPECT_EQ(Bar->FirstButton()->geometry(), QRect(4, (40 - 28) / 2, 32, 28));
    EXPECT_EQ(ButtonOfPage(3)->x(), 4 + 4 * step);
    EXPECT_EQ(Bar->NextButton()->x(), 4 + 5 * step) << "Next follows the third page directly";
    EXPECT_EQ(Bar->InfoLabel()->x(), 4 + 7 * step + 4);

    Bar->SetShowInfo(false);
    EXPECT_TRUE(Bar->InfoLabel()->isHidden());
    Bar->SetShowFirstLast(false);
    EXPECT_TRUE(Bar->FirstButton()->isHidden());
    EXPECT_EQ(Bar->PrevButton()->x(), 4);

    // The shadow was off until now so that the positions above use the bare 32 x 28 button.
    Bar->Shadow().SetEnabled(true);
    EXPECT_EQ(Bar->PrevButton()->size(), QSize(32 + 5, 28 + 5)) << "the shadow adds offset and blur";
    Bar->SetButtonStyle(kvtPaginator::TButtonStyle::bsRect);
    EXPECT_EQ(Bar->PrevButton()->width(), 42 + 5);
    Bar->SetButtonHeight(10);
    EXPECT_EQ(Bar->ButtonHeight(), 28) << "below the smallest size is ignored";
}

TEST_F(Paginator, Disabled_DisablesEveryButton)
{
    // Page 3 of 10 has neighbours on both sides, so a disabled button here can come just from the
    // bar being disabled.
    Bar->UpdatePagination(3, 10, 200, 20);
    Bar->setEnabled(false);
    EXPECT_FALSE(Bar->PrevButton()->isEnabled());
    EXPECT_FALSE(ButtonOfPage(4)->isEnabled());
    // The call is dropped, not postponed: after re-enabling, the next one goes from 3 to 4.
    Bar->NextPage();
    EXPECT_TRUE(Changes.empty());
    Bar->setEnabled(true);
    EXPECT_TRUE(Bar->PrevButton()->isEnabled());
    Bar->NextPage();
    EXPECT_EQ(Changes, std::vector<int>{4});
}

TEST_F(Paginator, Buttons_PaintTheirStateColours)
{
    Bar->Shadow().SetEnabled(false);
    // Page 2 of 3 keeps Next enabled, so its glyph is drawn in the normal text colour.
    Bar->UpdatePagination(2, 3, 50, 20);
    TkvtPaginatorButton *active = ButtonOfPage(2);
    const QImage image = Render(*active);
    // Three pixels down is above the caption. The tolerance of 40 allows for the gradient having
    // moved on from its start colour.
    const QColor middle(image.pixel(active->width() / 2, 3));
    EXPECT_TRUE(Near(middle, QColor(0xA0, 0xD8, 0xFF), 40)) << "the top of the active gradient";
    Bar->SetIconStyle(TIconStyle::isTriangles);
    const QImage glyph = Render(*Bar->NextButton());
    EXPECT_TRUE(Near(QColor(glyph.pixel(glyph.width() / 2, glyph.height() / 2)), QColor(0x40, 0x40, 0x40), 40))
        << "a filled triangle in the text colour";
}

} // namespace
