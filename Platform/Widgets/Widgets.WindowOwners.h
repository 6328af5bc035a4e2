#pragma once

class QWidget;

// Which window each window of the application stands over, told to the window manager so that it
// keeps it there: a window of its own (labels, print forms, mail) over the main form, whichever
// window is clicked; a dialog or message over the window that asks it.
namespace Widgets {

// The window AWindow is kept over: its parent's window; for a window of its own the main form; for
// a dialog without a parent the active window, else the main form. nullptr for the main form,
// popups, floating windows and while there is no such window on screen.
QWidget *OwnerOf(const QWidget *AWindow);

// From now on every window of the application, as it shows, is made transient for its owner; on
// X11 a window of its own gets WM_TRANSIENT_FOR too, which Qt writes only for dialogs. Once per
// application; later calls do nothing.
void KeepWindowsOverTheirOwners();

} // namespace Widgets
