// The preview window on a real X server (xvfb-run): the silver ground with a white page and its
// text on it, taken from a screenshot of the screen.
// Usage: xvfb_Report [SCREENSHOT.png]
#include "Platform/Report/Report.Preview.h"
#include "Platform/Report/Report.Report.h"
#include "support/XvfbTest.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Xvfb, PreviewShowsPagesOnSilver)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Report::TReport report;
    report.LoadFromXml(R"(<report name="frepXVFB"><page><title height="30">
        <frame width="190" height="28" linewidth="1" fill="#203060"/>
        <text left="5" top="5" width="180" height="15" size="20" bold="true" color="#FFFFFF">Бланк заказа № 157</text>
      </title></page></report>)",
                       QStringLiteral("xvfb.xml"));
    ASSERT_TRUE(report.PrepareReport()) << qPrintable(report.LastError());
    Report::TPreviewWindow window(&report);
    window.setGeometry(0, 0, 900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Report::TPreviewWidget *preview = window.Preview();
    const QPoint origin = preview->viewport()->mapTo(&window, QPoint(0, 0)) + window.geometry().topLeft();
    // The page starts 12 pixels in; the frame lies 10 mm from its corner, below the text.
    const double pxPerMm = preview->Zoom() / 100 * 96 / 25.4;
    const QPoint frameAt = origin + QPoint(12 + int(12 * pxPerMm), 12 + int(36 * pxPerMm));
    const QColor frameColour(0x20, 0x30, 0x60);
    // The window is drawn once it is exposed: wait for the frame to reach the screen.
    QImage shot;
    QTest::qWaitFor([&] {
        shot = XvfbTest::GrabScreen();
        return shot.pixelColor(frameAt) == frameColour;
    });
    XvfbTest::KeepScreenshot(shot);
    EXPECT_EQ(shot.pixelColor(origin + QPoint(4, 100)), QColor(0xC0, 0xC0, 0xC0)) << "the silver ground";
    EXPECT_EQ(shot.pixelColor(origin + QPoint(preview->viewport()->width() / 2, 400)), QColor(Qt::white)) << "the page";
    EXPECT_EQ(shot.pixelColor(frameAt), frameColour) << "the title's frame, " << shot.pixelColor(frameAt).name().toStdString();
}

} // namespace
