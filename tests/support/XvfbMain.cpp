/*
 * Runs the Google Tests inside one QApplication, after main has stored the path that
 * KeepScreenshot reads.
 */
#include "support/XvfbTest.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

QString GShotPath;

} // namespace

namespace XvfbTest {

QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

void KeepScreenshot(const QImage &AShot, const QString &ASuffix)
{
    if (GShotPath.isEmpty())
        return;
    if (ASuffix.isEmpty()) {
        AShot.save(GShotPath);
        return;
    }
    const QFileInfo info(GShotPath);
    // Path out/a.b.png with suffix -2 gives out/a.b-2.png.
    AShot.save(info.path() + QLatin1Char('/') + info.completeBaseName() + ASuffix + QLatin1Char('.') + info.suffix());
}

} // namespace XvfbTest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // GoogleTest and Qt have already removed the options they recognise from argv, so those can't
    // be taken for the path.
    if (argc > 1)
        GShotPath = QString::fromLocal8Bit(argv[1]);
    return RUN_ALL_TESTS();
}
