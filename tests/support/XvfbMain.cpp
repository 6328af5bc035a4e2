#include "support/XvfbTest.h"

#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

QString GShotPath;

} // namespace

namespace XvfbTest {

QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

void KeepScreenshot(const QImage &AShot)
{
    if (!GShotPath.isEmpty())
        AShot.save(GShotPath);
}

} // namespace XvfbTest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (argc > 1)
        GShotPath = QString::fromLocal8Bit(argv[1]);
    return RUN_ALL_TESTS();
}
