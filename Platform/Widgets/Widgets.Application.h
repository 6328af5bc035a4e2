#pragma once

#include <QPoint>
#include <QRect>
#include <Qt>

#include <optional>

class QTranslator;
class QWidget;
struct xcb_connection_t;

// What the controls ask of the application and the desktop: its main form, the work area of a
// screen, and whether windows can be translucent.
namespace Widgets {

// The application's main window (nullptr until set); held weakly.
QWidget *MainForm();
void SetMainForm(QWidget *AForm);

// The screen without its panels, for the screen nearest the main form's centre (or the active
// window's); the primary screen's without either.
QRect ApplicationWorkArea();

// The work area of the screen nearest to APoint (the primary screen's when none is near).
QRect WorkAreaAt(const QPoint &APoint);

// A top-level window that floats over the application at screen coordinates and never takes the
// activation (toasts, drop-downs, lookup lists).
inline constexpr Qt::WindowFlags kFloatingWindowFlags = Qt::Tool | Qt::FramelessWindowHint |
                                                        Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                                                        Qt::X11BypassWindowManagerHint;

// Qt's own texts (file and print dialogs, standard buttons) in Russian: the translation of Qt's
// base module from the system's Qt translations, owned by the application. nullptr, and Qt's
// English stays, when it is missing.
QTranslator *InstallRussianQtTexts();

// The application's connection to its X server; nullptr on other platforms.
xcb_connection_t *X11Connection();

// Whether top-level windows can show per-pixel alpha: on X11 whether a compositing manager runs
// (asked each time); other platforms composite windows themselves.
bool HasCompositor();
// Tests decide the answer; nullopt asks the desktop again. Returns the previous setting.
std::optional<bool> SetCompositorOverride(std::optional<bool> AValue);

} // namespace Widgets
