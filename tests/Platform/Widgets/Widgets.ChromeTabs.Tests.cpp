/*
 * Drives a strip of closable tabs with synthetic clicks and checks its tab list, its active tab
 * and the events it raises. The fixture records the caption of each newly activated tab in
 * Changed, which tests clear once their tabs are set up. Handlers for adding, switching and
 * closing receive a flag by reference, and the tests flip a captured variable to try both answers.
 * Pictures are checked by pixel, and the spinner is advanced by ticking the test base's timers
 * instead of waiting.
 */
#include "Platform/Widgets/Widgets.ChromeTabs.h"
#include "Platform/Widgets/Widgets.ImageList.h"

#include "support/WidgetTest.h"

#include <QLayout>
#include <QTabBar>
#include <QToolButton>

#include <memory>

namespace {

using namespace Widgets;

class ChromeTabsTest : public TestSupport::TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        FStrip = std::make_unique<TChromeTabs>();
        FStrip->resize(800, 40);
        FStrip->show();
        // Connected before a test adds tabs, so activations caused by AddTab are recorded too.
        FStrip->OnActiveTabChanged = [this](QObject *, TChromeTab *ATab) { Changed << ATab->Caption(); };
    }
    void TearDown() override
    {
        // The strip goes first, while the base fixture it runs under is still set up.
        FStrip.reset();
        TWidgetTest::TearDown();
    }

    // A press and release in the middle of the tab, as the user switches.
    void ClickTab(const TChromeTab *ATab)
    {
        // Applies pending layout changes, otherwise the tab rectangle could be out of date just
        // after a tab was added.
        FStrip->layout()->activate();
        const QRect rect = FStrip->TabBar()->tabRect(FStrip->IndexOf(ATab));
        TestSupport::Click(FStrip->TabBar(), rect.center());
    }
    void ClickClose(const TChromeTab *ATab)
    {
        QWidget *button = FStrip->CloseButton(ATab);
        // Leaves only this helper; the calling test goes on with the failure recorded.
        ASSERT_NE(button, nullptr);
        TestSupport::Click(button, button->rect().center());
    }
    void ClickAdd() { TestSupport::Click(FStrip->AddButton(), FStrip->AddButton()->rect().center()); }

    std::unique_ptr<TChromeTabs> FStrip;
    QStringList Changed;
};

TEST_F(ChromeTabsTest, AddButton_LeftUnhandledAddsATab_HandledAddsNothing)
{
    int asked = 0;
    bool handle = true;
    FStrip->OnButtonAddClick = [&](QObject *ASender, bool &AHandled) {
        EXPECT_EQ(ASender, FStrip.get());
        // The flag arrives as false, so a handler that doesn't touch it gets the default tab.
        EXPECT_FALSE(AHandled);
        ++asked;
        AHandled = handle;
    };
    ClickAdd();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(FStrip->Count(), 0);
    handle = false;
    ClickAdd();
    ASSERT_EQ(FStrip->Count(), 1);
    EXPECT_EQ(FStrip->ActiveTab()->Caption(), QStringLiteral("Новая вкладка"));
    EXPECT_EQ(Changed, QStringList{QStringLiteral("Новая вкладка")});
}

TEST_F(ChromeTabsTest, Changing_ARefusedClickKeepsTheTab_AnAllowedOneSwitchesOnce)
{
    TChromeTab *first = FStrip->AddTab(QStringLiteral("A"));
    // The second argument keeps the new tab in the background, leaving the first one active.
    TChromeTab *second = FStrip->AddTab(QStringLiteral("B"), false);
    ASSERT_EQ(FStrip->ActiveTab(), first);
    Changed.clear();
    bool allow = false;
    QList<TChromeTab *> asked;
    FStrip->OnActiveTabChanging = [&](QObject *, TChromeTab *ANew, bool &AAllow) {
        EXPECT_TRUE(AAllow);
        asked << ANew;
        AAllow = allow;
    };
    ClickTab(second);
    EXPECT_EQ(FStrip->ActiveTab(), first);
    // Switching from code asks the handler as well and reports the refusal in its result.
    EXPECT_FALSE(FStrip->SetActiveTab(second));
    EXPECT_TRUE(Changed.isEmpty());
    allow = true;
    ClickTab(second);
    EXPECT_EQ(FStrip->ActiveTab(), second);
    EXPECT_TRUE(second->Active());
    EXPECT_EQ(Changed, QStringList{QStringLiteral("B")});
    // Asked three times: the refused click, the refused call and the allowed click.
    EXPECT_EQ(asked, (QList<TChromeTab *>{second, second, second}));
    ClickTab(second);
    EXPECT_EQ(asked.size(), 3) << "the active tab is not asked for again";
}

TEST_F(ChromeTabsTest, CloseButton_RefusedKeepsTheTab_ClosedRemovesItAndActivatesANeighbour)
{
    TChromeTab *first = FStrip->AddTab(QStringLiteral("A"));
    TChromeTab *second = FStrip->AddTab(QStringLiteral("B"));
    TChromeTab *third = FStrip->AddTab(QStringLiteral("C"));
    ASSERT_EQ(FStrip->ActiveTab(), third);
    Changed.clear();
    bool close = false;
    QList<TChromeTab *> asked;
    FStrip->OnButtonCloseTabClick = [&](QObject *, TChromeTab *ATab, bool &AClose) {
        EXPECT_TRUE(AClose);
        asked << ATab;
        AClose = close;
    };
    ClickClose(second);
    EXPECT_EQ(FStrip->Count(), 3);
    close = true;
    // Becomes null when the object is destroyed, which makes the deletion observable without
    // touching freed memory.
    QPointer<TChromeTab> gone(third);
    ClickClose(third);
    EXPECT_EQ(asked, (QList<TChromeTab *>{second, third}));
    EXPECT_TRUE(gone.isNull()) << "a closed tab is freed";
    EXPECT_EQ(FStrip->Count(), 2);
    // The closed tab was the last in the strip, so the one before it takes over.
    EXPECT_EQ(FStrip->ActiveTab(), second);
    EXPECT_EQ(Changed, QStringList{QStringLiteral("B")});
    // Removing a tab before the active one moves no tab on screen and announces nothing.
    Changed.clear();
    FStrip->DeleteTab(first);
    EXPECT_EQ(FStrip->ActiveTab(), second);
    // Its index drops from 1 to 0, although it stays active throughout.
    EXPECT_EQ(second->Index(), 0);
    EXPECT_TRUE(Changed.isEmpty());
    FStrip->DeleteTab(second);
    EXPECT_EQ(FStrip->ActiveTab(), nullptr);
    EXPECT_EQ(FStrip->Count(), 0);
}

TEST_F(ChromeTabsTest, Pictures_ImageIndexFromTheList_SpinnerTurnsWhileOnAndStopsTheTimer)
{
    TImageList images(TChromeTabs::kIconSize, TChromeTabs::kIconSize);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    FStrip->SetImages(&images);
    TChromeTab *tab = FStrip->AddTab(QStringLiteral("A"));
    tab->SetTag(4711);
    EXPECT_EQ(tab->Tag(), 4711);
    EXPECT_TRUE(FStrip->TabPicture(tab).isNull());
    tab->SetImageIndex(0);
    EXPECT_EQ(FStrip->TabPicture(tab).toImage().pixelColor(8, 8), QColor(Qt::red));
    // The list holds one picture, so 0 is its only valid index.
    tab->SetImageIndex(5);
    EXPECT_TRUE(FStrip->TabPicture(tab).isNull()) << "an index past the list shows nothing";
    tab->SetImageIndex(0);

    // The timer runs only while a tab spins, so none may be active beforehand.
    EXPECT_EQ(Timers.Active(), 0);
    tab->SetSpinnerState(TChromeTabSpinnerState::tssRenderedDownload);
    EXPECT_EQ(Timers.Active(), 1);
    EXPECT_EQ(Timers.LastIntervalMs(), TChromeTabs::kSpinnerTickMs);
    const QImage before = FStrip->TabPicture(tab).toImage();
    EXPECT_NE(before.pixelColor(8, 8), QColor(Qt::red)) << "the spinner takes the picture's place";
    // One interval moves the spinner one step, and the picture must differ from the one taken
    // before.
    Tick(TChromeTabs::kSpinnerTickMs);
    EXPECT_EQ(FStrip->SpinnerStep(), 1);
    EXPECT_NE(FStrip->TabPicture(tab).toImage(), before);
    tab->SetSpinnerState(TChromeTabSpinnerState::tssNone);
    EXPECT_EQ(Timers.Active(), 0);
    EXPECT_EQ(FStrip->TabPicture(tab).toImage().pixelColor(8, 8), QColor(Qt::red));

    // A list that goes away leaves the tabs without pictures.
    tab->SetSpinnerState(TChromeTabSpinnerState::tssRenderedDownload);
    // Deletes the tab while it is spinning, so the removal itself has to stop the timer.
    FStrip->DeleteTab(tab);
    EXPECT_EQ(Timers.Active(), 0) << "no spinning tab is left";
    TChromeTab *other = FStrip->AddTab(QStringLiteral("B"));
    other->SetImageIndex(0);
    {
        // Destroyed at the end of this block while the strip still has it set; asking for the
        // picture afterwards must give an empty one.
        TImageList shortLived(16, 16);
        shortLived.Add(red);
        FStrip->SetImages(&shortLived);
    }
    EXPECT_TRUE(FStrip->TabPicture(other).isNull());
}

} // namespace
