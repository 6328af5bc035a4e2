// The login window against the real data server and the splash, in real windows on a real X
// server (xvfb-run), with screenshots of each.
// Usage: xvfb_Velmora_2 [SCREENSHOT.png] (the login's steps go beside it as SCREENSHOT-steps.png,
// the splash as SCREENSHOT-splash.png)
#include "Velmora_2/Model/StartupTestSupport.h"

#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Shell/uSplash.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

QRect ScreenRect(const QWidget *AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

class Xvfb : public ModelTest::TStartupSuite {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(Widgets::RegisterApplicationFonts());
        TStartupSuite::SetUp();
    }
};

TEST_F(Xvfb, LoginShowsItsStepsThenTheUsersWithASmallCloseButtonInTheTitle)
{
    TfrmAUTH form;
    form.show();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return form.pvAUTH->currentWidget() == form.pg1 && form.paProgressInfo->ElementById(QStringLiteral("st_2"));
    }));
    QApplication::processEvents();
    const QImage steps = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(steps, QStringLiteral("-steps"));
    // The step lines get the page's width and most of its height, under the progress bar.
    const QRect panel = ScreenRect(form.paProgressInfo);
    EXPECT_GE(panel.width(), form.pg1->width() - 40);
    EXPECT_GE(panel.height(), form.pg1->height() / 2);
    EXPECT_GT(panel.top(), ScreenRect(form.prbPOGR_BAR).top());

    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return form.pvAUTH->currentWidget() == form.pg2 && form.cbbLOGIN->count() > 0;
    }));
    QApplication::processEvents();
    const QImage users = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(users);
    // A glyph button at the title's right end, not a push button across it.
    const QRect close = ScreenRect(form.CloseButton);
    const QRect title = ScreenRect(form.CloseButton->parentWidget());
    EXPECT_LE(close.width(), 32);
    EXPECT_LE(close.height(), 32);
    EXPECT_GE(close.right(), title.right() - 16);
    EXPECT_TRUE(users.rect().contains(close));
}

TEST_F(Xvfb, SplashFillsItsFixedSizeWithTheProgressAlongTheBottom)
{
    TfrmSPLASH splash(nullptr);
    QApplication::processEvents();
    ASSERT_TRUE(splash.isVisible());
    const QImage shot = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(shot, QStringLiteral("-splash"));
    const QRect window = ScreenRect(&splash);
    EXPECT_EQ(window.size(), QSize(TfrmSPLASH::kClientWidth, TfrmSPLASH::kClientHeight));
    EXPECT_EQ(window.center(), shot.rect().center());
    const QRect progress = ScreenRect(splash.prbPROGRESS);
    EXPECT_EQ(progress.height(), 7);
    EXPECT_EQ(progress.width(), window.width());
    EXPECT_EQ(progress.bottom(), window.bottom());
    EXPECT_EQ(ScreenRect(splash.lblAPP_VERSION).height(), 65);
}

} // namespace
