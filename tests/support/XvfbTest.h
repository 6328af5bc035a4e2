#pragma once

#include <QImage>
#include <QString>

// The Xvfb check programs share one main (XvfbMain.cpp): a QApplication on the real xcb platform;
// the program's first argument, when given, names the file a screenshot is kept in.
namespace XvfbTest {

// The whole screen as the X server shows it.
QImage GrabScreen();
// Saves the picture where the first argument says, for a person to look at; a check keeping a
// second picture names it by a suffix put before the extension.
void KeepScreenshot(const QImage &AShot, const QString &ASuffix = {});

} // namespace XvfbTest
