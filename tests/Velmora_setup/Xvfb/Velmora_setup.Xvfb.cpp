// The installer's window in a real window on a real X server (xvfb-run), with a screenshot.
// Usage: xvfb_Velmora_setup [SCREENSHOT.png]
#include "Velmora_setup/uLicense.h"
#include "Velmora_setup/uMain.h"

#include "support/XvfbTest.h"
#include "tests/Velmora_setup/SetupTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Xvfb, TheWindowShowsItsBannerButtonsAndFolderPage)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QTemporaryDir dir;
    InstallTask::TSetupFolders folders;
    folders.Install = dir.filePath(QStringLiteral("Velmora_2/"));
    // A package carrying a stand-in client, so that the install button can be pressed.
    TovrinUtils::TResourceSource source;
    source.PackageFile = SetupTest::WriteStandInPackage(dir.path());
    TfrmLICENSE license;
    TfrmMAIN form(folders, source, &license);
    form.move(100, 60);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.sclbACCEPT_LIC->click();
    license.hide();
    QApplication::processEvents();
    QTest::qWait(200);

    const QImage shot = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(shot);
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    // The banner's blue at its top and its bottom, the folder page's light background below.
    const QColor top = shot.pixelColor(origin + QPoint(20, 20));
    const QColor bottom = shot.pixelColor(origin + QPoint(20, 330));
    EXPECT_LT(top.red(), 80) << qPrintable(top.name());
    EXPECT_GT(top.blue(), 90) << qPrintable(top.name());
    EXPECT_GT(bottom.blue(), top.blue()) << qPrintable(bottom.name());
    EXPECT_GT(shot.pixelColor(origin + QPoint(20, 460)).lightness(), 180);
    // The enabled install button differs from the banner around it.
    const QRect button(form.sbuINSTALL->mapTo(&form, QPoint(0, 0)), form.sbuINSTALL->size());
    EXPECT_TRUE(form.sbuINSTALL->isEnabled());
    EXPECT_NE(shot.pixelColor(origin + button.center()), shot.pixelColor(origin + QPoint(button.left() - 30, button.center().y())));
}

} // namespace
