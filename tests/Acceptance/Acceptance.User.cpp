/*
 * Drives a running Qt program as a person would, so that an acceptance scenario on its own thread
 * can click, type and read the screen. Look queues a closure to the main thread and blocks until
 * it has run; there, finders turn a name, caption or cell into a TTarget. Aim polls such a finder,
 * turning the wheel when needed, and the click and drag calls then build timed steps that Deliver
 * queues in turn. Events go in at Qt's platform level, or through xdotool on an X server. Toasts,
 * messages and window raises are shared records under GRecordsLock, and an untaken notice fails a
 * running wait.
 */
#include "Acceptance.User.h"

#include "Acceptance.Painted.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtMarkControl.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Shell/uMAIN_FORM.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QApplication>
#include <QCursor>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHash>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>
#include <QMutex>
#include <QProcess>
#include <QPointer>
#include <QScreen>
#include <QScopeGuard>
#include <QDateTime>
#include <QSaveFile>
#include <QTest>
#include <QStyleHints>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Acceptance {

namespace {

// A main-thread call that does not come back within this is a hung program.
constexpr int kMainThreadLimitMs = 120000;
// Pause between two looks while waiting. A look is a round trip through the program's main queue,
// so a much shorter pause would load the very thread being watched.
constexpr int kPollMs = 40;
// How long Aim puts up with something lying over a target it has already found. Half of it, 750
// ms, is also the point at which a foreign X window is put behind ours.
constexpr int kGlanceMs = 1500;
// A long list is scrolled through this many notches of the wheel at most.
constexpr int kMaxWheelTurns = 400;

// Guards the toast, error window, message, expected error and raise records below. It is not
// recursive, so a helper that runs under it, such as HoldsExpectedPart, must not lock it again.
QMutex GRecordsLock;
// In the order shown. A wait that matches a toast sets its Awaited flag, which keeps it from
// serving a second wait and from counting as an unexpected error.
std::vector<TToastSeen> GToasts;
// Error windows as "kind: text".
QStringList GErrorWindows;
// Message windows with their Window, so that Answer can match a record to the active modal window
// and UntakenNotice can tell whether the notice is still on the screen.
std::vector<TMessageSeen> GMessages;
// Parts of texts, not whole ones: a text is expected when it contains one of them.
QStringList GExpectedErrors;
// The stacking order the offscreen platform does not keep: the stamp of each window's last raise.
QHash<QWidget *, quint64> GRaised;
// Incremented before use, so the first raise gets 1 and stays above the 0 that GRaised.value gives
// for a window with no raise on record.
quint64 GRaiseStamp = 0;

// Accepts null and answers false, so the result of a lookup can be passed in unchecked.
bool IsShown(const QWidget *AWidget) { return AWidget && AWidget->isVisible() && AWidget->window()->isVisible(); }

// Top-level windows front to back as far as Qt knows: the modal one, the active one, the rest.
QList<QWidget *> WindowsFrontFirst()
{
    QList<QWidget *> result;
    // Keeps a window at the first place it is added: a modal dialog that is also the active window
    // appears once, in front.
    const auto add = [&result](QWidget *AWindow) {
        if (AWindow && AWindow->isVisible() && !result.contains(AWindow))
            result << AWindow;
    };
    add(QApplication::activePopupWidget());
    add(QApplication::activeModalWidget());
    add(QApplication::activeWindow());
    // Qt gives these in no stacking order, so the tail of the list serves for lookups by name. A
    // hit under the pointer is decided in WidgetAt by the recorded raises instead.
    const QWidgetList all = QApplication::topLevelWidgets();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        add(*it);
    return result;
}

// Searches the windows front to back and returns the first shown match, so a name used both in an
// open dialog and in the form behind it means the dialog's. The window itself is tested apart
// because findChildren returns descendants without it. Main thread only, as it walks live widgets.
template <typename T>
T *FindShown(const QString &AName)
{
    for (QWidget *window : WindowsFrontFirst()) {
        if (auto *self = qobject_cast<T *>(window); self && self->objectName() == AName)
            return self;
        for (T *child : window->findChildren<T *>(AName))
            if (IsShown(child))
                return child;
    }
    return nullptr;
}

// Empty when the variable is not set, which makes Shot return without taking a picture.
QString ScreensFolder() { return qEnvironmentVariable("VELMORA_ACCEPTANCE_SCREENS"); }

// Guards the three values below and is held through the write of the file, so two reports cannot
// mix the step of one with the time of the other.
QMutex GProgressLock;
QString GProgressFile;
QString GProgressStep;
// Running since the last report. An unforced report of the same step within a second of it is
// dropped.
QElapsedTimer GProgressWritten;

} // namespace

TUser::TUser(QString AName) : FName(std::move(AName)) {}

// ---- Looking on the main thread ----

QWidget *TUser::Widget(const QString &AName) { return FindShown<QWidget>(AName); }

Html::THtmlPanel *TUser::Panel(const QString &AName) { return FindShown<Html::THtmlPanel>(AName); }

// Visibility is judged by the tree the adapter serves; an adapter without a tree yet counts as not
// shown.
TkvtVTAdapter *TUser::Grid(const QString &AName)
{
    for (QWidget *window : WindowsFrontFirst())
        for (TkvtVTAdapter *adapter : window->findChildren<TkvtVTAdapter *>(AName))
            if (adapter->Tree() && IsShown(adapter->Tree()))
                return adapter;
    return nullptr;
}

// An id wins over a text. A match by id is returned even when hidden, so callers that need it on
// the screen test IsShown themselves; a match by text considers shown elements alone.
Html::THtmlElement TUser::Element(Html::THtmlPanel *APanel, const QString &AIdOrText)
{
    if (!APanel)
        return {};
    if (Html::THtmlElement byId = APanel->ElementById(AIdOrText))
        return byId;
    // The innermost shown element with that text: the last match in document order whose
    // children do not match too.
    Html::THtmlElement found;
    // For a div holding a span that reads "Save", both have that text; the div comes first and the
    // span then overwrites it in found. When two separate elements read the same, the later one is
    // returned.
    for (const Html::THtmlElement &element : APanel->SelectAll(QStringLiteral("*"))) {
        if (!element.IsShown() || element.Text().trimmed() != AIdOrText)
            continue;
        found = element;
    }
    return found;
}

namespace {

// What the grid's data gives a cell: only to know where a row lies, never what it shows.
QString DataText(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    const TDataListVTreeColumn *column = AGrid->GetColumnByFieldName(AField);
    QString text;
    // An unknown field, or a tree without a text handler, leaves the text empty.
    if (column && tree->OnGetText)
        tree->OnGetText(ANode, column->Index(), text);
    return text;
}

// In viewport coordinates. An unknown field gives a null rectangle, which CellText turns into an
// empty text and AtCell into a missing column.
QRect CellRect(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField)
{
    const TDataListVTreeColumn *column = AGrid->GetColumnByFieldName(AField);
    return column ? AGrid->Tree()->GetDisplayRect(ANode, column->Index()) : QRect();
}

} // namespace

// Reads the cell from what the viewport painted rather than from the data, so a test compares with
// what a person sees. A row scrolled out of view therefore does not read as its data.
QString TUser::CellText(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField)
{
    if (!AGrid || !ANode)
        return QString();
    const QRect cell = CellRect(AGrid, ANode, AField);
    if (cell.isEmpty())
        return QString();
    // With "Invo…" painted and "Invoice 12" in the data, the painted text less its last character
    // begins the data, so the cell reads "Invoice 12".
    const QString painted = TextsIn(PaintedBy(AGrid->Tree()->viewport()), cell);
    // A text cut with an ellipsis reads as the text it begins, as its tooltip or a wider column
    // shows it.
    if (painted.size() > 1 && painted.endsWith(u'…'))
        if (const QString whole = DataText(AGrid, ANode, AField); whole.startsWith(painted.chopped(1)))
            return whole;
    // Also reached by a lone ellipsis and by a cut text whose data begins differently: then the
    // painted text stands, and the mismatch stays visible to the test.
    return painted;
}

// Finds the first row in view whose painted cell equals AText after trimming. Null means that no
// row in view shows it, not that the grid lacks it: CellFinder goes on to search the data. AGrid
// must not be null.
TreeGrid::TTreeNode *TUser::RowWithText(TkvtVTAdapter *AGrid, const QString &AField, const QString &AText)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    const QRect view = tree->viewport()->rect();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
        const QRect row = tree->GetDisplayRect(node, -1);
        // Rows come from top to bottom, so the first one that starts below the viewport ends the
        // walk. Rows scrolled off above are passed over by the intersects test.
        if (row.top() > view.bottom())
            break;
        if (row.intersects(view) && CellText(AGrid, node, AField).trimmed() == AText)
            return node;
    }
    return nullptr;
}

int TUser::RowCount(TkvtVTAdapter *AGrid) { return AGrid ? AGrid->Tree()->VisibleCount() : 0; }

// Made for failure messages: a window without a title is listed by class and object name, as in
// "QDialog:dlgAsk".
QStringList TUser::ShownWindows()
{
    QStringList result;
    for (QWidget *window : WindowsFrontFirst())
        result << (window->windowTitle().isEmpty() ? QString::fromLatin1(window->metaObject()->className()) + u':'
                                                         + window->objectName()
                                                   : window->windowTitle());
    return result;
}

// ---- Aiming ----

namespace {

// This platform has no window manager, so activation on a press has to be imitated, see
// WindowToActivate.
bool IsOffscreen() { return QGuiApplication::platformName() == u"offscreen"; }

// The window a window stands over: its parent's, else the one the platform made it transient for
// (a dialog without a parent is made so for the window active when it opens).
const QWidget *TransientParent(const QWidget *AWindow)
{
    // The parent may be a widget deep inside a form; what matters for stacking is the window it
    // belongs to.
    if (AWindow->parentWidget())
        return AWindow->parentWidget()->window();
    const QWindow *handle = AWindow->windowHandle();
    const QWindow *parent = handle ? handle->transientParent() : nullptr;
    if (!parent)
        return nullptr;
    // The transient parent is known as a QWindow, while the callers compare widgets, so it is
    // matched back by handle. One that belongs to no widget window gives null.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->windowHandle() == parent)
            return top;
    return nullptr;
}

// Windows stack as a desktop stacks them: popups, then windows kept on top, then the rest; each
// layer by its last raise.
int Layer(const QWidget *AWindow)
{
    // Tested first, so a popup that also carries the stay-on-top flag still belongs to the popup
    // layer. The numbers serve for comparison, ahead of the raise stamp, in WidgetAt.
    if (AWindow->windowType() == Qt::Popup)
        return 3;
    if (AWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint) || AWindow->windowType() == Qt::ToolTip ||
        AWindow->windowType() == Qt::SplashScreen)
        return 2;
    return 1;
}

// Names a widget for failure messages, for example "QPushButton btnOk in QDialog Settings". Null
// is allowed, so that Obstacle can pass on a hit test that found nothing.
QString Describe(const QWidget *AWidget)
{
    if (!AWidget)
        return QStringLiteral("nothing (no window there)");
    QString text = QString::fromLatin1(AWidget->metaObject()->className());
    if (!AWidget->objectName().isEmpty())
        text += u' ' + AWidget->objectName();
    const QWidget *window = AWidget->window();
    if (window != AWidget)
        text += QStringLiteral(" in ") + QString::fromLatin1(window->metaObject()->className()) + u' ' +
                (window->windowTitle().isEmpty() ? window->objectName() : window->windowTitle());
    return text;
}

// The modal window that keeps input from AWindow, if any: Qt blocks every window but the modal
// one, its own windows and popups.
QWidget *BlockingModal(QWidget *AWindow)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || AWindow == modal || AWindow->windowType() == Qt::Popup)
        return nullptr;
    // A window opened from the modal one has it among its parents and keeps getting input. A
    // window outside that chain is blocked.
    for (QWidget *parent = AWindow->parentWidget(); parent; parent = parent->parentWidget())
        if (parent == modal)
            return nullptr;
    return modal;
}

// One clock for event timestamps and for GLastReleaseAt, so that ClickOn and TakeFirstKeyDelayMs
// can subtract one from the other. Main-thread steps and the scenario thread both read it.
qint64 MouseTime()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    // Past Qt's double-click interval from the start, so the first click is a single one.
    return timer.elapsed() + 10000;
}

// A window that never takes the activation (a toast, a lookup list) never gets the keyboard on a
// desktop; the offscreen platform still makes it the active window when it shows.
bool TakesKeys(const QWidget *AWindow)
{
    // Null gives false, so KeyWindow can test the popup, modal and active windows without checking
    // each for existence.
    return AWindow && !AWindow->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) && AWindow->windowType() != Qt::ToolTip;
}

// The window under the pointer when the press went down keeps the mouse until the release.
QPointer<QWindow> GMouseGrab;
// The buttons held down at the moment, sent along with each mouse event so that a move during a
// drag carries the pressed button.
Qt::MouseButtons GButtons;
// Where and when the last button went up, for telling a new click from the second of a double one.
std::atomic<qint64> GLastReleaseAt{-1000000};
// Atomic because SendMouse writes them on the main thread and ClickOn reads them on the
// scenario's. Before the first click the place may happen to lie near the target, but the release
// time far in the past still leaves nothing to wait for.
std::atomic<int> GLastReleaseX{-1}, GLastReleaseY{-1};

// On this platform the mouse, wheel and key senders go through xdotool, and WidgetAt asks the
// server instead of the recorded stacking.
bool IsXcb() { return QGuiApplication::platformName() == u"xcb"; }

// On a real X server input goes in through the server itself (XTest, by xdotool), so the window
// manager sees each press as a person's and activates and raises windows its own way.
void Xdotool(const QStringList &AArgs)
{
    // Blocks the calling thread until the tool ends. For queued input that is the program's main
    // thread; for the raise in Aim it is the scenario's.
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), AArgs);
    // A tool that cannot be started also ends here, since waitForFinished then returns false. The
    // failure is recorded without stopping the scenario, which goes on to its next check.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        ADD_FAILURE() << "xdotool " << AArgs.join(u' ').toStdString() << " failed: " << tool.readAllStandardError().toStdString();
}

// X numbers the buttons 1 left, 2 middle and 3 right; other buttons are sent as the left one.
QString XButton(Qt::MouseButton AButton)
{
    return AButton == Qt::RightButton ? QStringLiteral("3") : AButton == Qt::MiddleButton ? QStringLiteral("2") : QStringLiteral("1");
}

// The X names of the modifier keys held with a click.
QStringList XModifiers(Qt::KeyboardModifiers AModifiers)
{
    QStringList names;
    if (AModifiers & Qt::ShiftModifier)
        names << QStringLiteral("Shift_L");
    if (AModifiers & Qt::ControlModifier)
        names << QStringLiteral("Control_L");
    if (AModifiers & Qt::AltModifier)
        names << QStringLiteral("Alt_L");
    return names;
}

// Builds a single xdotool call, so that a modifier and its button arrive together. A Control click
// becomes "keydown Control_L mousedown 1" and later "mouseup 1 keyup Control_L": the modifier goes
// down before the button and up after it.
void SendXMouse(QEvent::Type AType, const QPoint &AGlobal, Qt::MouseButton AButton, Qt::KeyboardModifiers AModifiers)
{
    QStringList args;
    if (AType == QEvent::MouseMove) {
        args << QStringLiteral("mousemove") << QString::number(AGlobal.x()) << QString::number(AGlobal.y());
    } else if (AType == QEvent::MouseButtonPress) {
        for (const QString &modifier : XModifiers(AModifiers))
            args << QStringLiteral("keydown") << modifier;
        // Neither press nor release carries a position: the pointer must have been brought there
        // by a MouseMove before, as ClickOn and Drag do.
        args << QStringLiteral("mousedown") << XButton(AButton);
    } else {
        args << QStringLiteral("mouseup") << XButton(AButton);
        for (const QString &modifier : XModifiers(AModifiers))
            args << QStringLiteral("keyup") << modifier;
    }
    Xdotool(args);
}

// Sends one mouse event at a global point. It belongs on the main thread, as a step run by
// Deliver, and depends on the order move, press, release, because the grab and the held buttons
// are carried from call to call.
void SendMouse(QEvent::Type AType, const QPoint &AGlobal, Qt::MouseButton AButton, Qt::KeyboardModifiers AModifiers)
{
    if (IsXcb()) {
        if (AType == QEvent::MouseButtonRelease) {
            // Taken before the tool runs, so the time the tool needs counts as time passed since
            // the release.
            GLastReleaseAt = MouseTime();
            GLastReleaseX = AGlobal.x();
            GLastReleaseY = AGlobal.y();
        }
        SendXMouse(AType, AGlobal, AButton, AModifiers);
        return;
    }
    QWindow *window = nullptr;
    // Moves and the release go to the window that got the press even when the pointer has left it,
    // as in a drag. If that window has been destroyed the pointer is null and the window under the
    // point is used.
    if (AType != QEvent::MouseButtonPress && GMouseGrab) {
        window = GMouseGrab;
    } else if (QWidget *under = TUser::WidgetAt(AGlobal)) {
        window = under->window()->windowHandle();
    }
    // Updated before sending, because Qt expects the state after the change: a press includes its
    // own button, a release no longer does.
    if (AType == QEvent::MouseButtonPress)
        GButtons |= AButton;
    else if (AType == QEvent::MouseButtonRelease)
        GButtons &= ~AButton;
    // Over no window the event is dropped, but the button state above has been kept, so a later
    // event does not carry a button already let go.
    if (!window)
        return;
    // The grab and the release record are set before the event is handed on: its handler may open
    // a dialog and run further steps before the call returns.
    if (AType == QEvent::MouseButtonPress) {
        GMouseGrab = window;
    } else if (AType == QEvent::MouseButtonRelease) {
        GMouseGrab = nullptr;
        GLastReleaseAt = MouseTime();
        GLastReleaseX = AGlobal.x();
        GLastReleaseY = AGlobal.y();
    }
    // The platform call wants both positions, the local one relative to the window and not to the
    // widget; Qt finds the widget inside it.
    const QPointF local = window->mapFromGlobal(QPointF(AGlobal));
    // A move changes no button, so it reports none as its cause, while GButtons still tells which
    // are held.
    qt_handleMouseEvent(window, local, QPointF(AGlobal), GButtons, AType == QEvent::MouseMove ? Qt::NoButton : AButton,
                        AType, AModifiers, int(MouseTime()));
}


// The window a press at AGlobal makes active, as a desktop's window manager does before the
// program sees the press; null when none changes (the offscreen platform has no manager).
QWindow *WindowToActivate(const QPoint &AGlobal)
{
    if (!IsOffscreen())
        return nullptr;
    QWidget *under = TUser::WidgetAt(AGlobal);
    QWidget *top = under ? under->window() : nullptr;
    // A window already focused needs no activation. A popup, a toast or a window behind a modal
    // one gets the press without it, so the keyboard stays where it was.
    if (!top || !top->windowHandle() || top->windowHandle() == QGuiApplication::focusWindow() || !TakesKeys(top) ||
        top->windowType() == Qt::Popup || BlockingModal(top))
        return nullptr;
    return top->windowHandle();
}

// Where a desktop sends keys: the open popup, the modal window, the active window, else the
// front window; never one that does not take them.
QWindow *KeyWindow()
{
    QWidget *window = nullptr;
    // The first candidate that takes keys wins, as later ones fail the null test. With a list that
    // refuses focus open over a modal dialog, the list is passed over and the dialog gets the
    // keys.
    for (QWidget *candidate : {QApplication::activePopupWidget(), QApplication::activeModalWidget(), QApplication::activeWindow()})
        if (!window && TakesKeys(candidate))
            window = candidate;
    for (QWidget *shown : WindowsFrontFirst())
        if (!window && TakesKeys(shown))
            window = shown;
    return window ? window->windowHandle() : nullptr;
}

// The X key a key or its text is typed with; empty for one the X keyboard does not hold (the rig
// would remap a key for it, and then reorder clicks and keys).
QString XKeyName(int AKey, const QString &AText)
{
    // Tab and Backtab are the same X key; the Shift held with it tells them apart.
    static const QHash<int, QString> named{
        {Qt::Key_Return, QStringLiteral("Return")}, {Qt::Key_Enter, QStringLiteral("KP_Enter")},
        {Qt::Key_Tab, QStringLiteral("Tab")}, {Qt::Key_Backtab, QStringLiteral("Tab")},
        {Qt::Key_Backspace, QStringLiteral("BackSpace")}, {Qt::Key_Escape, QStringLiteral("Escape")},
        {Qt::Key_Delete, QStringLiteral("Delete")}, {Qt::Key_Insert, QStringLiteral("Insert")},
        {Qt::Key_Space, QStringLiteral("space")}, {Qt::Key_Up, QStringLiteral("Up")}, {Qt::Key_Down, QStringLiteral("Down")},
        {Qt::Key_Left, QStringLiteral("Left")}, {Qt::Key_Right, QStringLiteral("Right")},
        {Qt::Key_Home, QStringLiteral("Home")}, {Qt::Key_End, QStringLiteral("End")},
        {Qt::Key_PageUp, QStringLiteral("Prior")}, {Qt::Key_PageDown, QStringLiteral("Next")},
        {Qt::Key_Shift, QStringLiteral("Shift_L")}, {Qt::Key_Control, QStringLiteral("Control_L")},
        {Qt::Key_Alt, QStringLiteral("Alt_L")}, {Qt::Key_Meta, QStringLiteral("Super_L")}};
    // Looked up before the character rule below, so that a space goes out as "space" and Return by
    // its name, whatever text comes with them.
    if (const auto it = named.constFind(AKey); it != named.constEnd())
        return *it;
    // The function key codes follow one another: Key_F5 less Key_F1 is 4, plus 1 gives "F5".
    if (AKey >= Qt::Key_F1 && AKey <= Qt::Key_F12)
        return QStringLiteral("F%1").arg(AKey - Qt::Key_F1 + 1);
    // Printable Latin: the key of the character typed (its X name is its code).
    const QChar ch = AText.size() == 1 && AText.at(0).isPrint() ? AText.at(0) : (AKey >= 0x20 && AKey < 0x7F ? QChar(AKey).toLower() : QChar());
    // Characters past ASCII end here with an empty name, which SendKey reports as a failure.
    if (ch.isNull() || ch.unicode() >= 0x7F)
        return QString();
    // A letter or digit is its own X name, "a" for a. Other signs go by code in hexadecimal: "-"
    // is 45, sent as "0x2d".
    return ch.isLetterOrNumber() ? QString(ch) : QStringLiteral("0x%1").arg(ch.unicode(), 0, 16);
}

// Sends one key event, down or up. The receiving window is looked up anew for each event, so if a
// press opens a dialog the release already goes to that dialog.
void SendKey(QEvent::Type AType, int AKey, Qt::KeyboardModifiers AModifiers, const QString &AText)
{
    if (IsXcb()) {
        const QString name = XKeyName(AKey, AText);
        // Reported rather than skipped: a character silently left out would surface later as a
        // puzzling wrong text.
        if (name.isEmpty()) {
            ADD_FAILURE() << "the X keyboard has no key for " << QKeySequence(AKey).toString().toStdString() << " \""
                          << AText.toStdString() << "\"";
            return;
        }
        // The modifiers are not passed on here. Key has already pressed them as keys of their own,
        // and Type hands over a capital as its character, so that the name "A" carries the case.
        Xdotool({AType == QEvent::KeyPress ? QStringLiteral("keydown") : QStringLiteral("keyup"), name});
        return;
    }
    if (QWindow *window = KeyWindow())
        qt_handleKeyEvent(window, AType, AKey, AModifiers, AText);
}

// The text a keyboard gives with a key: what Qt's xcb platform reports.
QString KeyText(int AKey, Qt::KeyboardModifiers AModifiers)
{
    if (AModifiers & (Qt::AltModifier | Qt::MetaModifier))
        return QString();
    // Control with a letter gives the control character: C is the third letter, so Control+C gives
    // the character with code 3. Control with another key gives no text.
    if (AModifiers & Qt::ControlModifier)
        return AKey >= Qt::Key_A && AKey <= Qt::Key_Z ? QString(QChar(AKey - Qt::Key_A + 1)) : QString();
    // Keys whose text is fixed whatever Shift does. Those outside the printable range, like
    // Return, would otherwise end up with no text at all.
    switch (AKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Backspace: return QStringLiteral("\b");
    case Qt::Key_Escape: return QStringLiteral("\x1b");
    case Qt::Key_Delete: return QStringLiteral("\x7f");
    case Qt::Key_Space: return QStringLiteral(" ");
    default: break;
    }
    // Qt's code for a letter key is the capital's, so without Shift it is lowered: Key_A gives
    // "a", with Shift "A".
    if (AKey >= 0x20 && AKey < 0x7F) {
        const QChar ch(AKey);
        return QString(AModifiers & Qt::ShiftModifier ? ch : ch.toLower());
    }
    return QString();
}

// Key presses the modifiers in this order and releases them in the reverse one.
constexpr std::pair<Qt::KeyboardModifier, Qt::Key> kModifierKeys[] = {
    {Qt::ShiftModifier, Qt::Key_Shift}, {Qt::ControlModifier, Qt::Key_Control},
    {Qt::AltModifier, Qt::Key_Alt}, {Qt::MetaModifier, Qt::Key_Meta}};

} // namespace

// Finds the widget that input at a global point would reach, or null where none of the program's
// windows lies. It takes GRecordsLock on its way, so a caller must not hold it.
QWidget *TUser::WidgetAt(const QPoint &AGlobal)
{
    // On a real X server the server knows what lies under the point, stacking included.
    if (IsXcb())
        return QApplication::widgetAt(AGlobal);
    // Input goes in at the platform's level with Qt's own idea of where windows are, so the hit
    // is found in that idea too (a window manager may place a frameless dialog without Qt
    // learning of it); the stacking is the one recorded.
    QWidget *top = nullptr;
    // The highest pair of layer and raise stamp wins, the layer being compared first: a popup (3,
    // stamp 4) lies over an ordinary window (1, stamp 9), and of two ordinary windows the later
    // raised one is on top.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // A window transparent for input lets the press through to what lies below, so it cannot
        // be the hit.
        if (!window->isVisible() || window->windowFlags().testFlag(Qt::WindowTransparentForInput) ||
            !QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(AGlobal))
            continue;
        QMutexLocker lock(&GRecordsLock);
        if (!top || std::pair(Layer(window), GRaised.value(window)) > std::pair(Layer(top), GRaised.value(top)))
            top = window;
    }
    if (!top)
        return nullptr;
    // childAt gives null over a bare part of the window; the window itself is then the hit.
    QWidget *child = top->childAt(top->mapFromGlobal(AGlobal));
    return child ? child : top;
}

// Tells why a press at APoint, in the widget's own coordinates, would not reach the widget; an
// empty text means it would. The tests go from the widget's own state outwards, and the first that
// fails is the reason reported.
QString TUser::Obstacle(QWidget *AWidget, const QPoint &APoint)
{
    if (!AWidget || !IsShown(AWidget))
        return QStringLiteral("not shown");
    if (!AWidget->isEnabled())
        return QStringLiteral("disabled");
    // The point is shown if the widget, or its own child that lies there, is not cut off there.
    QWidget *own = AWidget->childAt(APoint);
    if (!own)
        own = AWidget;
    if (!own->visibleRegion().contains(own->mapFrom(AWidget, APoint)))
        return QStringLiteral("the point (%1, %2) is outside what is shown of it").arg(APoint.x()).arg(APoint.y());
    // Asked before the hit test, as a blocked window can lie in front at that point and still get
    // no input.
    if (QWidget *modal = BlockingModal(AWidget->window()))
        return QStringLiteral("behind the modal window ") + Describe(modal);
    QWidget *under = WidgetAt(AWidget->mapToGlobal(APoint));
    // A hit on a descendant counts as a hit on the widget, such as a label lying on a panel that
    // is to be clicked.
    if (under != AWidget && !AWidget->isAncestorOf(under))
        return QStringLiteral("covered by ") + Describe(under);
    return QString();
}

// Aims at the centre. A null widget becomes a target without a widget but with a text: Aim keeps
// polling on it and shows the text if time runs out.
TTarget TUser::AtWidget(QWidget *AWidget, const QString &AName)
{
    if (!AWidget)
        return {nullptr, {}, AName + QStringLiteral(" is not shown")};
    return {AWidget, AWidget->rect().center(), {}};
}

TTarget TUser::AtWidget(QWidget *AWidget, const QPoint &APoint)
{
    if (!AWidget)
        return {nullptr, {}, QStringLiteral("not shown")};
    return {AWidget, APoint, {}};
}

TTarget TUser::AtScrolled(QWidget *AWidget, const QString &AName)
{
    // The nearest scroll area around the widget decides; one further out is not considered.
    // Outside a scroll area the widget is aimed at where it stands.
    for (QWidget *parent = AWidget ? AWidget->parentWidget() : nullptr; parent; parent = parent->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(parent)) {
            // Relative to the viewport, so a widget scrolled off above has a negative top, which
            // InView reads as the way to turn the wheel.
            const QRect rect(AWidget->mapTo(scroll->viewport(), QPoint(0, 0)), AWidget->size());
            return InView(scroll, rect, AWidget, AWidget->rect().center(), AName);
        }
    return AtWidget(AWidget, AName);
}

// Elements are not widgets: the target is the panel's viewport, with the centre of the element as
// the point in it.
TTarget TUser::AtElement(const QString &APanel, const QString &AIdOrText)
{
    Html::THtmlPanel *panel = Panel(APanel);
    if (!panel)
        return {nullptr, {}, QStringLiteral("the panel %1 is not shown").arg(APanel)};
    const Html::THtmlElement element = Element(panel, AIdOrText);
    if (!element || !element.IsShown())
        return {nullptr, {}, element ? QStringLiteral("hidden") : QStringLiteral("no such element")};
    const QRect rect = panel->ViewRect(element);
    return InView(panel, rect, panel->viewport(), rect.center(), QStringLiteral("\"%1\"").arg(AIdOrText));
}

// Decides whether ARect lies well enough in view to be clicked. If so the target is AWidget at
// APoint; if not, the target names the area and the way to scroll. ARect and APoint are in
// viewport coordinates.
TTarget TUser::InView(QAbstractScrollArea *AArea, const QRect &ARect, QWidget *AWidget, const QPoint &APoint,
                      const QString &AWhat)
{
    const QRect view = AArea->viewport()->rect();
    TTarget target{AWidget, APoint, {}};
    // Wholly in view when it fits, else its middle.
    const auto way = [](int ALow, int AHigh, int AMid, int AEnd) {
        // In a view 200 high, a row from 190 to 210 fits but sticks out below, so the way is 1,
        // down; one from -10 to 10 gives -1, up.
        if (AHigh - ALow <= AEnd)
            return ALow < 0 ? -1 : AHigh > AEnd ? 1 : 0;
        // What is larger than the view can never be wholly in it. From -50 to 400 in a view of 200
        // the middle is 175, which lies in view, so the way is 0.
        return AMid < 0 ? -1 : AMid >= AEnd ? 1 : 0;
    };
    // QRect's bottom is its last row inside, so one is added to get the end the helper compares
    // with.
    target.ScrollY = way(ARect.top(), ARect.bottom() + 1, APoint.y(), view.height());
    // One direction at a time: sideways is considered once the height is right. It asks for a
    // strip of 16 pixels round the point instead of the whole width, so a wide row does not get
    // scrolled sideways for nothing.
    target.ScrollX = target.ScrollY ? 0 : way(APoint.x() - 8, APoint.x() + 8, APoint.x(), view.width());
    if (target.ScrollY || target.ScrollX) {
        // No widget but a scroll area is how Aim tells "turn the wheel" from "not there yet". The
        // text is used when the wheel moves the area no further.
        target.Widget = nullptr;
        target.ScrollArea = AArea;
        target.Missing = AWhat + QStringLiteral(" lies out of view of ") + Describe(AArea);
    }
    return target;
}

TTarget TUser::AtCell(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField)
{
    if (!AGrid || !ANode)
        return {nullptr, {}, AGrid ? QStringLiteral("no such row") : QStringLiteral("the grid is not shown")};
    const QRect cell = CellRect(AGrid, ANode, AField);
    // Also true for an unknown field, for which CellRect gives a null rectangle of width 0.
    if (cell.width() <= 0)
        return {nullptr, {}, QStringLiteral("the grid shows no column of ") + AField};
    return InView(AGrid->Tree(), cell, AGrid->Tree()->viewport(), cell.center(), QStringLiteral("the cell of ") + AField);
}

TTarget TUser::AtRow(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode)
{
    if (!AGrid || !ANode)
        return {nullptr, {}, AGrid ? QStringLiteral("no such row") : QStringLiteral("the grid is not shown")};
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    // A row is aimed at through its column of index 1, not through the middle of its whole width.
    const QRect cell = tree->GetDisplayRect(ANode, 1);
    return InView(tree, cell, tree->viewport(), cell.center(), QStringLiteral("the row"));
}

TTarget TUser::AtListItem(const QString &AList, const QString &AText)
{
    // A widget of that name that is not a QListWidget is reported like a missing one.
    auto *list = qobject_cast<QListWidget *>(Widget(AList));
    if (!list)
        return {nullptr, {}, QStringLiteral("the list %1 is not shown").arg(AList)};
    // The whole text has to match, case included. Of several equal items the first is taken.
    const QList<QListWidgetItem *> found = list->findItems(AText, Qt::MatchExactly);
    if (found.isEmpty())
        return {nullptr, {}, QStringLiteral("no such item")};
    const QRect rect = list->visualItemRect(found.first());
    return InView(list, rect, list->viewport(), rect.center(), QStringLiteral("the item \"%1\"").arg(AText));
}

TTarget TUser::AtMenuItem(const QString &ACaption)
{
    // Looks in the popup open at the moment, so an item of a submenu is found once that submenu is
    // the active popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible())
        return {nullptr, {}, QStringLiteral("no menu open")};
    // A disabled item counts as missing, so the wait goes on until it is enabled. The text is
    // compared as stored, with the "&" of its shortcut where it has one.
    for (QAction *action : menu->actions())
        if (action->text() == ACaption && action->isVisible() && action->isEnabled())
            return {menu, menu->actionGeometry(action).center(), {}};
    return {nullptr, {}, QStringLiteral("a menu without it")};
}

// ---- The scenario's thread ----

void TUser::SetProgressFile(const QString &APath)
{
    // Forgetting the last step lets the first report to the new file through, even if it repeats
    // that step. An empty path switches reporting off.
    QMutexLocker lock(&GProgressLock);
    GProgressFile = APath;
    GProgressStep.clear();
}

// Tells a reader outside the process what runs now and by when it should be over. AForce skips the
// limit of one write a second that spares the disk while a wait polls.
void TUser::ReportProgress(const QString &AStep, int AWithinMs, bool AForce)
{
    QMutexLocker lock(&GProgressLock);
    if (GProgressFile.isEmpty())
        return;
    if (!AForce && AStep == GProgressStep && GProgressWritten.isValid() && GProgressWritten.elapsed() < 1000)
        return;
    GProgressStep = AStep;
    GProgressWritten.start();
    // The time of the report, the due time and the step, replaced whole so that the reader never
    // sees half of it.
    QSaveFile file(GProgressFile);
    if (file.open(QIODevice::WriteOnly)) {
        // At time 1000 with 5000 ms allowed, the line holds 1000, 6000 and the step, parted by
        // tabs. The due time is absolute, so the reader need not know the limits used here.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        file.write(QByteArray::number(now) + '\t' + QByteArray::number(now + AWithinMs) + '\t' + AStep.toUtf8());
        file.commit();
    }
}

// The way to the program's state from the scenario's thread: AStep runs on the main thread while
// this call blocks, so AStep may fill in the caller's variables by reference.
void TUser::Look(const std::function<void()> &AStep)
{
    // On the main thread the call would wait for a closure that this same thread has yet to run.
    Q_ASSERT(QThread::currentThread() != qApp->thread());
    const QString step = FStep.isEmpty() ? QStringLiteral("looks at the screen") : FStep;
    // Not forced: a wait looks many times a second, and the same step is then written at most once
    // a second.
    ReportProgress(step, kMainThreadLimitMs + kStepSlackMs, false);
    struct TState {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
    };
    // Shared with the queued closure, which may still run after this call has given up waiting and
    // then locks and notifies a state that must exist.
    auto state = std::make_shared<TState>();
    Threading::Queue(nullptr, [state, AStep] {
        // What was painted before may be out of date by now, so texts are read afresh in each
        // look.
        ForgetPaintings();
        AStep();
        // Locked after the step, so the waiting thread can time out while a long step is still
        // running.
        std::lock_guard lock(state->Lock);
        state->Finished = true;
        state->Done.notify_all();
    });
    std::unique_lock lock(state->Lock);
    // The flag covers a step that finishes before the wait begins, whose notification would
    // otherwise be missed, as well as a wake-up without cause.
    if (!state->Done.wait_for(lock, std::chrono::milliseconds(kMainThreadLimitMs), [&] { return state->Finished; })) {
        ADD_FAILURE() << "the program did not answer for " << kMainThreadLimitMs / 1000 << " s";
        // A program that does not answer never ends: its process is to be ended from outside.
        ReportProgress(QStringLiteral("the program did not answer during: ") + step, kStepSlackMs);
    }
}

// Plays the steps with their pauses. The pauses are slept on the scenario's thread, so the program
// is free to paint and react between two events. It returns once the input has been handled or has
// opened or closed a modal window or popup.
void TUser::Deliver(const QString &AWhat, std::vector<TStep> ASteps)
{
    if (ASteps.empty())
        return;
    FStep = AWhat;
    // The pauses are added to the time allowed, so a long typed text is not taken for a hang: 200
    // pauses of 50 ms add 10 s.
    int delays = 0;
    for (const TStep &step : ASteps)
        delays += step.DelayMs;
    ReportProgress(AWhat, delays + kMainThreadLimitMs + kStepSlackMs);
    // Started tells whether the windows before the input are known yet. Without it, a dialog open
    // all along would differ from the empty ModalBefore and look like one just opened.
    struct TState {
        std::mutex Lock;
        bool Started = false;
        bool Finished = false;
        QPointer<QWidget> ModalBefore, PopupBefore;
    };
    auto state = std::make_shared<TState>();
    for (size_t i = 0; i < ASteps.size(); ++i) {
        if (ASteps[i].DelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ASteps[i].DelayMs));
        const bool first = i == 0;
        const bool last = i + 1 == ASteps.size();
        // Queued without waiting for it to finish: a step that opens a modal dialog does not
        // return until the dialog closes, and later steps must still reach the dialog's own event
        // loop.
        Threading::Queue(nullptr, [state, first, last, run = std::move(ASteps[i].Run)] {
            if (first) {
                std::lock_guard lock(state->Lock);
                state->Started = true;
                state->ModalBefore = QApplication::activeModalWidget();
                state->PopupBefore = QApplication::activePopupWidget();
            }
            ForgetPaintings();
            run();
            if (last) {
                std::lock_guard lock(state->Lock);
                state->Finished = true;
            }
        });
        // A step may have to take effect before the next one, as an activation before its press.
        // After 2 s the input goes on all the same, and what comes of it is judged by later
        // checks.
        if (ASteps[i].Until) {
            QElapsedTimer waited;
            waited.start();
            while (!Get<bool>(ASteps[i].Until) && waited.elapsed() < 2000)
                QThread::msleep(5);
        }
    }
    // Done when the last event has been handled, or when an event waits in a window it opened
    // (a modal dialog, a popup): the next input goes to that window.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool done = false;
        // Answered even while a step is stuck in a modal dialog, because the dialog's event loop
        // runs the main queue too.
        Look([&] {
            std::lock_guard lock(state->Lock);
            done = state->Finished ||
                   (state->Started && (QApplication::activeModalWidget() != state->ModalBefore ||
                                       QApplication::activePopupWidget() != state->PopupBefore));
        });
        if (done)
            break;
        if (timer.elapsed() > kMainThreadLimitMs) {
            ADD_FAILURE() << "the program did not take the input: " << qPrintable(AWhat);
            break;
        }
        QThread::msleep(10);
    }
    // Taken while FStep is still set, so that a hang during the picture is reported under this
    // step.
    Shot(AWhat);
    FStep.clear();
    // Between steps the scenario has its own time limit: the reader sees a due time that starts
    // when this step ended.
    ReportProgress(QStringLiteral("after: ") + AWhat, kBetweenStepsMs);
}

// Polls ACondition on the main thread until it holds, time runs out or an unexpected notice
// appears. The condition writes what it saw into its argument, and the last such text goes into
// the failure.
bool TUser::WaitFor(const QString &AWhat, const std::function<bool(QString &)> &ACondition, int ATimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Waits nest, for instance inside an aim, so the enclosing step's name is kept and put back by
    // the guard below.
    const QString outer = std::exchange(FStep, QStringLiteral("waits for: ") + AWhat);
    // Back to the enclosing step (a click's aim), else past the wait, on every way out.
    const auto done = qScopeGuard([&] {
        FStep = outer;
        if (outer.isEmpty())
            ReportProgress(QStringLiteral("after waiting for: ") + AWhat, kBetweenStepsMs);
    });
    QString seen, notice;
    for (;;) {
        bool holds = false;
        Look([&] {
            // Cleared for each look, so a failure reports the last state and not a remark left
            // from an earlier one.
            seen.clear();
            holds = ACondition(seen);
            // A notice no wait took stands in the way of whatever is awaited: a fault at once.
            notice = holds ? QString() : UntakenNotice();
        });
        if (holds)
            return true;
        // Failing here saves the full timeout and names the notice. Questions do not count as
        // notices, since Answer deals with them.
        if (!notice.isEmpty()) {
            ADD_FAILURE() << FName.toStdString() << " waited for: " << AWhat.toStdString() << "\n  and was shown " << notice.toStdString();
            Shot(QStringLiteral("shown ") + AWhat);
            return false;
        }
        // Tested after a look, so the condition is tried at least once, even with a timeout of 0.
        if (timer.elapsed() > ATimeoutMs)
            break;
        QThread::msleep(kPollMs);
    }
    ADD_FAILURE() << FName.toStdString() << " waited " << ATimeoutMs / 1000 << " s for: " << AWhat.toStdString()
                  << "\n  seen: " << seen.toStdString()
                  << "\n  windows: " << Get<QString>([] { return ShownWindows().join(QStringLiteral(" | ")); }).toStdString();
    Shot(QStringLiteral("timeout ") + AWhat);
    return false;
}

// ---- Input ----

bool TUser::Aim(const QString &AWhat, const TTargetFinder &AFind, QPoint &AGlobal, int ATimeoutMs)
{
    // A person waits until the thing is there, no toast lies over it and the program is not
    // showing that it is busy over it, turning the wheel while it lies out of view; then aims once.
    QPoint &global = AGlobal;
    // Filled in by the condition on the main thread and read here after WaitFor has returned, as
    // are refused and global.
    TTarget scroll;
    QString refused;
    // The target is looked up anew after each notch, because scrolling has moved it.
    for (int turns = 0;; ++turns) {
        if (!WaitFor(AWhat + QStringLiteral(" shown and enabled"), [&](QString &ASeen) {
                const TTarget target = AFind();
                // A refused target ends the wait at once: more time would not change how it was
                // looked up.
                refused = target.Refused ? target.Missing : QString();
                if (target.Refused)
                    return true;
                // Emptied when the target is in view, which is what ends the wheel loop.
                scroll = target.ScrollArea ? target : TTarget{};
                if (scroll.ScrollArea)
                    return true;
                if (!target.Widget) {
                    ASeen = target.Missing;
                    return false;
                }
                if (!IsShown(target.Widget) || !target.Widget->isEnabled()) {
                    ASeen = IsShown(target.Widget) ? QStringLiteral("disabled") : QStringLiteral("not shown");
                    return false;
                }
                // Climbs from the target to its window and looks at overlays lying directly on
                // each parent. An overlay over a neighbouring pane is not on that path and does
                // not hold the click up.
                for (QWidget *parent = target.Widget; parent; parent = parent->parentWidget())
                    for (const TkvtFormOverlay *overlay : parent->findChildren<TkvtFormOverlay *>(Qt::FindDirectChildrenOnly))
                        if (overlay->IsShowing()) {
                            ASeen = QStringLiteral("under the busy overlay: ") + overlay->Caption();
                            return false;
                        }
                global = target.Widget->mapToGlobal(target.Point);
                // A toast over it goes by itself: a person waits for it to go. A toast aimed at is clicked.
                if (auto *toast = qobject_cast<TkvtToastWindow *>(WidgetAt(global) ? WidgetAt(global)->window() : nullptr);
                    toast && toast != target.Widget->window()) {
                    ASeen = QStringLiteral("under a toast: ") + toast->Message();
                    return false;
                }
                return true;
            }, ATimeoutMs))
            return false;
        if (!refused.isEmpty()) {
            ADD_FAILURE() << FName.toStdString() << " will not click " << AWhat.toStdString() << ": " << refused.toStdString();
            return false;
        }
        if (!scroll.ScrollArea)
            break;
        // A stop for a list that keeps moving without the target coming into view; one that stops
        // moving already fails in TurnWheel.
        if (turns >= kMaxWheelTurns) {
            ADD_FAILURE() << FName.toStdString() << " cannot scroll to " << AWhat.toStdString() << ": " << kMaxWheelTurns
                          << " turns of the wheel and " << scroll.Missing.toStdString();
            return false;
        }
        if (!TurnWheel(AWhat, scroll))
            return false;
    }
    // A window still being mapped may stand over the target for a moment; what stays in the
    // way past a person's glance is a fault.
    // The clients of one scenario share its X display, where each workstation has a screen of its
    // own: a window of another client that stays in the way for half a glance is put behind ours
    // once (raised, not activated: the click itself activates ours, as a person's does).
    QString obstacle;
    QElapsedTimer glance;
    glance.start();
    bool broughtForward = false;
    for (;;) {
        WId foreign = 0;
        // The target is found once more in each round, as a layout may have moved it since; the
        // point clicked is the one from the last look.
        obstacle = Get<QString>([&] {
            const TTarget target = AFind();
            if (!target.Widget)
                return target.Missing;
            global = target.Widget->mapToGlobal(target.Point);
            const QString why = Obstacle(target.Widget, target.Point);
            // Something is in the way, yet none of this program's widgets lies at the point: on a
            // shared display that means a window of another process.
            if (IsXcb() && !why.isEmpty() && !WidgetAt(global) && IsShown(target.Widget))
                foreign = target.Widget->window()->winId();
            return why;
        });
        if (obstacle.isEmpty() || glance.elapsed() > kGlanceMs)
            break;
        // Done once, after 750 ms of the 1500, which leaves the other half for the window manager
        // to act.
        if (foreign && !broughtForward && glance.elapsed() > kGlanceMs / 2) {
            broughtForward = true;
            Xdotool({QStringLiteral("windowraise"), QString::number(foreign)});
        }
        QThread::msleep(kPollMs);
    }
    if (!obstacle.isEmpty()) {
        const QString notice = Get<QString>([] { return UntakenNotice(); });
        ADD_FAILURE() << FName.toStdString() << " cannot click " << AWhat.toStdString() << ": " << obstacle.toStdString()
                      << (notice.isEmpty() ? std::string() : "\n  shown: " + notice.toStdString())
                      << "\n  windows: " << Get<QString>([] { return ShownWindows().join(QStringLiteral(" | ")); }).toStdString();
        Shot(QStringLiteral("blocked ") + AWhat);
        return false;
    }
    return true;
}

void TUser::ClickOn(const QString &AWhat, const TTargetFinder &AFind, Qt::MouseButton AButton, int AClicks,
                    Qt::KeyboardModifiers AModifiers)
{
    QPoint global;
    if (!Aim(AWhat, AFind, global))
        return;
    // A new click where the last one was comes after the double-click time, as a person's second
    // look-and-click does; otherwise the platform makes the pair a double click.
    int settle = 0;
    // Within 4 pixels counts as the same place. With a double-click interval of 400 ms and the
    // last release 150 ms ago, 400 + 100 - 150 leaves 350 ms to wait; after more than 500 ms
    // nothing is left.
    if ((QPoint(GLastReleaseX, GLastReleaseY) - global).manhattanLength() <= 4)
        settle = int(qMax<qint64>(0, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100 -
                                         (MouseTime() - GLastReleaseAt)));
    std::vector<TStep> steps;
    // The pause sits before the move, the first event sent, so it comes ahead of the whole click.
    steps.push_back({settle, [global, AModifiers] { SendMouse(QEvent::MouseMove, global, Qt::NoButton, AModifiers); }});
    // The second press follows the first release by 70 ms, close enough for Qt to make the two a
    // double click, since settle applies before the first press alone.
    for (int click = 0; click < AClicks; ++click) {
        AddPress(steps, click == 0 ? 40 : 70, global, AButton, AModifiers);
        steps.push_back({60, [global, AButton, AModifiers] {
                             SendMouse(QEvent::MouseButtonRelease, global, AButton, AModifiers);
                         }});
    }
    Deliver((AClicks > 1 ? QStringLiteral("double click ") : QStringLiteral("click ")) + AWhat, std::move(steps));
    // Makes the next key or typed text wait out the pause after a click.
    FClickedLast = true;
}

namespace {

// Sends one notch of the wheel at a global point, with AAngle in Qt's units: positive y is up,
// positive x is left.
void SendWheel(const QPoint &AGlobal, const QPoint &AAngle)
{
    if (IsXcb()) {
        // The X server's wheel is buttons 4 to 7: up, down, left, right.
        const QString button = AAngle.y() > 0 ? QStringLiteral("4") : AAngle.y() < 0 ? QStringLiteral("5")
                               : AAngle.x() > 0 ? QStringLiteral("6") : QStringLiteral("7");
        Xdotool({QStringLiteral("mousemove"), QString::number(AGlobal.x()), QString::number(AGlobal.y()),
                 QStringLiteral("click"), button});
        return;
    }
    // As Qt hands a wheel from the platform on: to the widget under the pointer, then up its
    // parents until one takes it.
    for (QWidget *widget = TUser::WidgetAt(AGlobal); widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        // A disabled widget does not take the wheel, so it goes on to the parent.
        if (!widget->isEnabled())
            continue;
        // Built anew for each widget, as the position is relative to the receiver and acceptance
        // has to start fresh.
        QWheelEvent wheel(QPointF(widget->mapFromGlobal(AGlobal)), QPointF(AGlobal), QPoint(), AAngle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(ulong(MouseTime()));
        QApplication::sendEvent(widget, &wheel);
        if (wheel.isAccepted())
            return;
    }
}

} // namespace

// Turns the wheel by one notch and checks that the area has moved. False means a failure has been
// recorded, so Aim stops; after true Aim looks at the target again.
bool TUser::TurnWheel(const QString &AWhat, const TTarget &AScroll)
{
    QPoint global, before;
    QString wheeledOver;
    const QString obstacle = Get<QString>([&] {
        QAbstractScrollArea *area = AScroll.ScrollArea;
        // The area may have been destroyed between the look that found it and this one.
        if (!area)
            return QStringLiteral("the scroll area is gone");
        QWidget *viewport = area->viewport();
        // Both bar values are kept, so a move in either direction can be told afterwards.
        before = {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
        // A person turns the wheel over the scroll bar of that way when it shows, else over a
        // bare spot of the area, not over a field or a list that would take the wheel itself.
        QScrollBar *bar = AScroll.ScrollY ? area->verticalScrollBar() : area->horizontalScrollBar();
        QWidget *over = viewport;
        QPoint spot = viewport->rect().center();
        if (IsShown(bar)) {
            over = bar;
            spot = bar->rect().center();
        } else {
            // A spot is bare when neither the widget there nor a parent below the viewport takes
            // the wheel for itself. A spin box would change its value instead of scrolling the
            // area.
            const auto bare = [&](const QPoint &APoint) {
                QWidget *under = WidgetAt(viewport->mapToGlobal(APoint));
                if (under != viewport && !viewport->isAncestorOf(under))
                    return false;
                for (QWidget *w = under; w && w != viewport; w = w->parentWidget())
                    if ((w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus || qobject_cast<QAbstractScrollArea *>(w))
                        return false;
                return true;
            };
            const QRect rect = viewport->rect();
            // Tries the centre first, then a grid of 7 by 7 points at the eighths of the viewport:
            // for 800 pixels the columns lie at 100, 200 and so on to 700. If none is bare, the
            // centre stays the spot.
            for (int row = 1; row < 8 && !bare(spot); ++row)
                for (int column = 1; column < 8; ++column)
                    if (const QPoint p(rect.left() + rect.width() * column / 8, rect.top() + rect.height() * row / 8); bare(p)) {
                        spot = p;
                        break;
                    }
        }
        global = over->mapToGlobal(spot);
        // Written down before the wheel turns, to explain a wheel that then moves nothing.
        wheeledOver = Describe(WidgetAt(global)) + QStringLiteral(", scroll range %1..%2 at %3")
                                                       .arg(bar->minimum())
                                                       .arg(bar->maximum())
                                                       .arg(bar->value());
        return Obstacle(over, spot);
    });
    if (!obstacle.isEmpty()) {
        ADD_FAILURE() << FName.toStdString() << " cannot scroll to " << AWhat.toStdString() << ": " << obstacle.toStdString();
        return false;
    }
    // One notch, the way the target lies: turning the wheel towards oneself scrolls down.
    const QPoint angle(-120 * AScroll.ScrollX, -120 * AScroll.ScrollY);
    std::vector<TStep> steps;
    steps.push_back({0, [global] { SendMouse(QEvent::MouseMove, global, Qt::NoButton, Qt::NoModifier); }});
    steps.push_back({60, [global, angle] { SendWheel(global, angle); }});
    Deliver(QStringLiteral("wheel over ") + AWhat, std::move(steps));
    // The X server hands the wheel on a moment later.
    bool moved = false;
    QElapsedTimer waited;
    waited.start();
    // Elsewhere the wheel has been handled by the time Deliver returns, so one look is enough.
    // With X the look is repeated for up to a second.
    do {
        moved = Get<bool>([&] {
            QAbstractScrollArea *area = AScroll.ScrollArea;
            return area && QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()) != before;
        });
    } while (!moved && IsXcb() && waited.elapsed() < 1000 && (QThread::msleep(kPollMs), true));
    // The area is at its end or something else took the wheel. Failing now spares the remaining
    // turns and tells which way was blocked.
    if (!moved) {
        ADD_FAILURE() << FName.toStdString() << " cannot scroll to " << AWhat.toStdString() << ": the wheel scrolls "
                      << (AScroll.ScrollY ? (AScroll.ScrollY > 0 ? "down" : "up") : (AScroll.ScrollX > 0 ? "right" : "left"))
                      << " no further and " << AScroll.Missing.toStdString() << " (the wheel over "
                      << wheeledOver.toStdString() << ")";
        return false;
    }
    return true;
}

// Brings a target into view and checks that it could be clicked, without clicking it.
bool TUser::Reach(const QString &AWhat, const TTargetFinder &AFind, int ATimeoutMs)
{
    QPoint global;
    return Aim(AWhat, AFind, global, ATimeoutMs);
}

// What is left of the pause after a click, for the first key that follows it. With a pause of 300
// ms and a release 120 ms ago it is 180. The flag is cleared on reading, so later keys are not
// held up.
int TUser::TakeFirstKeyDelayMs()
{
    if (!std::exchange(FClickedLast, false))
        return 0;
    return int(qMax<qint64>(0, FPauseAfterClickMs - (MouseTime() - GLastReleaseAt)));
}

// Adds two steps, activation and then the press, so the program has dealt with the change of focus
// before the button goes down.
void TUser::AddPress(std::vector<TStep> &ASteps, int ADelayMs, const QPoint &AGlobal, Qt::MouseButton AButton,
                     Qt::KeyboardModifiers AModifiers)
{
    // Shared by the step that picks the window and the test that waits for its focus. If that
    // window is destroyed meanwhile, the pointer turns null and the wait ends.
    auto activated = std::make_shared<QPointer<QWindow>>();
    ASteps.push_back({ADelayMs,
                      [AGlobal, activated] {
                          *activated = WindowToActivate(AGlobal);
                          if (*activated)
                              (*activated)->requestActivate();
                      },
                      [activated] { return !*activated || QGuiApplication::focusWindow() == *activated; }});
    ASteps.push_back({0, [AGlobal, AButton, AModifiers] { SendMouse(QEvent::MouseButtonPress, AGlobal, AButton, AModifiers); }});
}

void TUser::Drag(const QString &AWhat, const TTargetFinder &AFrom, const QPoint &ABy)
{
    QPoint from;
    if (!Aim(AWhat, AFrom, from))
        return;
    std::vector<TStep> steps;
    steps.push_back({0, [from] { SendMouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoModifier); }});
    AddPress(steps, 40, from, Qt::LeftButton, Qt::NoModifier);
    constexpr int kSteps = 8;
    // A single jump would not look like a drag to code that waits for a start distance and follows
    // the moves. For 80 pixels the steps are 10 each, the last landing exactly on the release
    // point.
    for (int i = 1; i <= kSteps; ++i) {
        const QPoint at = from + ABy * i / kSteps;
        steps.push_back({25, [at] { SendMouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoModifier); }});
    }
    const QPoint to = from + ABy;
    steps.push_back({40, [to] { SendMouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoModifier); }});
    Deliver(QStringLiteral("drag ") + AWhat, std::move(steps));
}

namespace {

// Where the captions of the targets found by name are written down instead of refusing them
// (a run that lists what to find them by).
QString CaptionsFile() { return qEnvironmentVariable("VELMORA_ACCEPTANCE_CAPTIONS"); }

// Appends one line of tab-separated fields, opening the file for each note, so that notes already
// there are kept.
void NoteCaption(const QStringList &AFields)
{
    QFile file(CaptionsFile());
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((AFields.join(u'\t') + u'\n').toUtf8());
}

// A caption is what reads as words or numbers; a glyph alone ("✕", "…", "+") is an icon.
bool IsCaption(const QString &AText)
{
    // True for "OK" or "3", false for a lone "✕".
    static const QRegularExpression readable(QStringLiteral("[\\p{L}\\p{N}]"));
    return AText.contains(readable);
}

// A target found by its object name although it reads a caption: refused, the caption named.
TTarget Refused(const QString &AWhat, const QString &ACaption, const QStringList &ANote, const TTarget &ATarget)
{
    if (!IsCaption(ACaption))
        return ATarget;
    // When captions are being collected the click goes ahead. The finder runs more than once for a
    // click, so the same line can be noted several times.
    if (!CaptionsFile().isEmpty()) {
        NoteCaption(ANote);
        return ATarget;
    }
    TTarget refused;
    // Stops Aim at its next look instead of letting it wait for a timeout.
    refused.Refused = true;
    refused.Missing = QStringLiteral("%1 is found by its object name, but it reads \"%2\": find it by what it reads").arg(AWhat, ACaption);
    return refused;
}

// An element's text short enough to be read as its caption; a card's or a list's text is not.
constexpr int kCaptionLength = 60;

} // namespace

// What a person reads on a button of one of three kinds; other widgets, and null, give an empty
// text.
QString TUser::CaptionOf(const QWidget *AWidget)
{
    // Drops an ampersand not followed by another: "&Save" becomes "Save", and "A && B" becomes "A
    // & B", as the button draws them.
    if (const auto *button = qobject_cast<const QAbstractButton *>(AWidget))
        return QString(button->text()).replace(QRegularExpression(QStringLiteral("&(?!&)")), QString()).simplified();
    if (const auto *speed = qobject_cast<const TkvtSpeedButton *>(AWidget))
        return speed->Caption().simplified();
    if (const auto *mark = qobject_cast<const TkvtMarkControl *>(AWidget))
        return mark->Label().Caption().simplified();
    return QString();
}

// Finds a button by the caption it shows. An enabled one is preferred within a window, a disabled
// one serves as a stand-by, so Aim can report it as disabled and wait for it.
QWidget *TUser::Button(const QString &ACaption)
{
    QWidget *disabled = nullptr;
    for (QWidget *window : WindowsFrontFirst()) {
        QWidgetList candidates = window->findChildren<QWidget *>();
        // findChildren leaves out the window itself, which may be a button in its own right.
        candidates.prepend(window);
        for (QWidget *widget : std::as_const(candidates))
            if ((qobject_cast<QAbstractButton *>(widget) || qobject_cast<TkvtSpeedButton *>(widget) ||
                 qobject_cast<TkvtMarkControl *>(widget)) &&
                IsShown(widget) &&
                CaptionOf(widget) == ACaption) {
                if (widget->isEnabled())
                    return widget;
                if (!disabled)
                    disabled = widget;
            }
        // Settled for before going on to the next window: otherwise a disabled "OK" in a dialog
        // would send the click to an "OK" in a window behind it.
        if (disabled)
            return disabled;
    }
    return nullptr;
}

void TUser::Click(const QString &AWidget)
{
    ClickOn(AWidget, [AWidget] {
        QWidget *widget = Widget(AWidget);
        const TTarget target = AtWidget(widget, AWidget);
        const QString caption = CaptionOf(widget);
        if (caption.isEmpty())
            return target;
        // The last field of the note tells whether the caption would lead to this same widget: "1"
        // if so, "0" if Button finds another one or none.
        return Refused(AWidget, caption,
                       {QStringLiteral("WIDGET"), AWidget, caption, Button(caption) == widget ? QStringLiteral("1") : QStringLiteral("0")},
                       target);
    });
}

void TUser::ClickButton(const QString &ACaption)
{
    ClickOn(QStringLiteral("the button \"%1\"").arg(ACaption), [ACaption] {
        return AtScrolled(Button(ACaption), QStringLiteral("a button reading \"%1\"").arg(ACaption));
    });
}

namespace {

// The element by its id or text; one found by its id that reads a caption is refused.
TTarget ElementByCaption(const QString &APanel, const QString &AIdOrText)
{
    const TTarget target = TUser::AtElement(APanel, AIdOrText);
    Html::THtmlPanel *panel = TUser::Panel(APanel);
    const Html::THtmlElement byId = panel ? panel->ElementById(AIdOrText) : Html::THtmlElement();
    const QString caption = byId ? byId.Text().simplified() : QString();
    // The target passes when nothing has that id, when its text is empty or longer than a caption,
    // when it is hidden, or when the id and the caption are the same.
    if (caption.isEmpty() || caption.size() > kCaptionLength || !byId.IsShown() || caption == AIdOrText)
        return target;
    // The element a person finds by that caption: this one, or one inside it.
    bool same = false;
    // The lookup by text gives the innermost element, often a span inside the one wanted. Climbing
    // its parents until byId is met tells whether a click on the text would land inside it.
    for (Html::THtmlElement e = TUser::Element(panel, byId.Text().trimmed()); e && !same; e = e.Parent())
        same = e == byId;
    return Refused(QStringLiteral("\"%1\" on %2").arg(AIdOrText, APanel), caption,
                   {QStringLiteral("ELEMENT"), APanel, AIdOrText, byId.Text().trimmed(), same ? QStringLiteral("1") : QStringLiteral("0")},
                   target);
}

} // namespace

void TUser::ClickElement(const QString &APanel, const QString &AIdOrText)
{
    ClickOn(QStringLiteral("\"%1\" on %2").arg(AIdOrText, APanel), [APanel, AIdOrText] { return ElementByCaption(APanel, AIdOrText); });
}

// Takes an element by its id without asking whether it reads a caption, unlike ClickElement.
void TUser::ClickElementById(const QString &APanel, const QString &AId)
{
    ClickOn(QStringLiteral("\"%1\" on %2").arg(AId, APanel), [APanel, AId] { return AtElement(APanel, AId); });
}

void TUser::DoubleClickElement(const QString &APanel, const QString &AIdOrText)
{
    DoubleClickOn(QStringLiteral("\"%1\" on %2").arg(AIdOrText, APanel),
                  [APanel, AIdOrText] { return ElementByCaption(APanel, AIdOrText); });
}

namespace {

TTargetFinder CellFinder(const QString &AGrid, const QString &AField, const QString &AText)
{
    // The texts are captured as copies, because the finder is run later and repeatedly, on the
    // main thread.
    return [AGrid, AField, AText] {
        TkvtVTAdapter *grid = TUser::Grid(AGrid);
        if (!grid)
            return TTarget{nullptr, {}, QStringLiteral("no such grid shown")};
        if (TreeGrid::TTreeNode *node = TUser::RowWithText(grid, AField, AText))
            return TUser::AtCell(grid, node, AField);
        // A person knows which way the list runs: the row the data holds out of view is scrolled to;
        // one in view that does not show the text is not the one.
        TreeGrid::TVirtualTreeGrid *tree = grid->Tree();
        // No row in view shows the text, so the data is searched for a row to scroll to. Once that
        // row is in view it has to show the text to be found above.
        for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
            if (DataText(grid, node, AField).trimmed() == AText) {
                const TTarget there = TUser::AtCell(grid, node, AField);
                // A row out of view is returned as something to scroll to. One already in view
                // that paints another text is reported with that text, and the wait goes on in
                // case it repaints.
                if (there.ScrollArea)
                    return there;
                return TTarget{nullptr, {}, QStringLiteral("%1 rows, none showing it; its row shows \"%2\" there")
                                                .arg(TUser::RowCount(grid))
                                                .arg(TUser::CellText(grid, node, AField))};
            }
        return TTarget{nullptr, {}, QStringLiteral("%1 rows, none showing it").arg(TUser::RowCount(grid))};
    };
}

} // namespace

bool TUser::ReachRow(const QString &AGrid, const QString &AField, const QString &AText, int ATimeoutMs)
{
    return Reach(QStringLiteral("the row of %1 showing \"%2\"").arg(AGrid, AText), CellFinder(AGrid, AField, AText), ATimeoutMs);
}

void TUser::ClickCell(const QString &AGrid, const QString &AField, const QString &AText)
{
    ClickOn(QStringLiteral("the row of %1 showing \"%2\"").arg(AGrid, AText), CellFinder(AGrid, AField, AText));
}

void TUser::ChooseMenuItem(const QString &ACaption)
{
    ClickOn(QStringLiteral("the menu item \"%1\"").arg(ACaption), [ACaption] { return AtMenuItem(ACaption); });
}

void TUser::DoubleClickCell(const QString &AGrid, const QString &AField, const QString &AText)
{
    DoubleClickOn(QStringLiteral("the row of %1 showing \"%2\"").arg(AGrid, AText), CellFinder(AGrid, AField, AText));
}

// Presses a key with its modifiers as a hand does. Control+Shift+S sends Shift down, Control down,
// S down, S up, Control up, Shift up.
void TUser::Key(int AKey, Qt::KeyboardModifiers AModifiers)
{
    std::vector<TStep> steps;
    // The modifiers down so far. A modifier's own press already includes it and its release no
    // longer does.
    Qt::KeyboardModifiers held;
    for (const auto &[modifier, key] : kModifierKeys)
        if (AModifiers & modifier) {
            held |= modifier;
            steps.push_back({steps.empty() ? 0 : 30, [key = key, held] { SendKey(QEvent::KeyPress, key, held, QString()); }});
        }
    const QString text = KeyText(AKey, AModifiers);
    steps.push_back({steps.empty() ? 0 : 40, [AKey, AModifiers, text] { SendKey(QEvent::KeyPress, AKey, AModifiers, text); }});
    steps.push_back({KeystrokeMs() / 2, [AKey, AModifiers, text] { SendKey(QEvent::KeyRelease, AKey, AModifiers, text); }});
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it)
        if (AModifiers & it->first) {
            held &= ~it->first;
            steps.push_back({30, [key = it->second, held] { SendKey(QEvent::KeyRelease, key, held, QString()); }});
        }
    // The first step is either a modifier or the key itself; the pause after a click belongs
    // before whichever it is.
    steps.front().DelayMs += TakeFirstKeyDelayMs();
    Deliver(QStringLiteral("key %1").arg(QKeySequence(AKey | int(AModifiers)).toString()), std::move(steps));
}

// Types the text one character at a time, with half a keystroke's time between press and release
// and again before the next press.
void TUser::Type(const QString &AText)
{
    std::vector<TStep> steps;
    const int half = KeystrokeMs() / 2;
    for (const QChar ch : AText) {
        const QChar upper = ch.toUpper();
        // A capital is a letter equal to its upper form and different from its lower one. Letters
        // of scripts without case fail the last test and get no Shift.
        const Qt::KeyboardModifiers modifiers = ch.isLetter() && ch == upper && ch != ch.toLower() ? Qt::ShiftModifier : Qt::NoModifier;
        // Qt's key codes for letters are those of the capitals: "a" gives 0x41, which is Key_A.
        // The text sent along keeps the case as typed.
        int key = upper.unicode();
        QString text(ch);
        // A line break is the Return key, whose text is a carriage return.
        if (ch == u'\n') {
            key = Qt::Key_Return;
            text = QStringLiteral("\r");
        } else if (ch == u'\t') {
            key = Qt::Key_Tab;
        } else if (ch == u' ') {
            key = Qt::Key_Space;
        }
        steps.push_back({steps.empty() ? 0 : half, [key, modifiers, text] { SendKey(QEvent::KeyPress, key, modifiers, text); }});
        steps.push_back({half, [key, modifiers, text] { SendKey(QEvent::KeyRelease, key, modifiers, text); }});
    }
    // An empty text has no first step to put the pause on, and nothing to send.
    if (steps.empty())
        return;
    steps.front().DelayMs += TakeFirstKeyDelayMs();
    Deliver(QStringLiteral("type ") + AText, std::move(steps));
}

// Clicks a button of the active modal window, by its exact text. A notice has to have been taken
// by WaitForMessage first, so that a scenario cannot click an error away without having read it; a
// question is taken by being answered.
void TUser::Answer(const QString &AButtonCaption)
{
    ClickOn(QStringLiteral("a window asking with \"%1\"").arg(AButtonCaption), [AButtonCaption]() -> TTarget {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return {nullptr, {}, QStringLiteral("no modal window")};
        {
            QMutexLocker lock(&GRecordsLock);
            for (TMessageSeen &message : GMessages) {
                if (message.Window != modal)
                    continue;
                if (message.Question) {
                    // From here on WaitForMessage passes this question over.
                    message.Taken = true;
                } else if (!message.Taken) {
                    TTarget refused;
                    refused.Refused = true;
                    refused.Missing = QStringLiteral("no wait took the %1 it answers: %2").arg(message.Kind, message.Text);
                    return refused;
                }
            }
        }
        for (QAbstractButton *push : modal->findChildren<QAbstractButton *>())
            if (IsShown(push) && push->isEnabled() && push->text() == AButtonCaption)
                return AtWidget(push, AButtonCaption);
        for (TkvtSpeedButton *speed : modal->findChildren<TkvtSpeedButton *>())
            if (IsShown(speed) && speed->isEnabled() && speed->Caption() == AButtonCaption)
                return AtWidget(speed, AButtonCaption);
        return {nullptr, {}, modal->windowTitle() + QStringLiteral(" without that button")};
    });
}

void TUser::CloseWindow(const QString &AWindow)
{
    if (!WaitFor(AWindow + QStringLiteral(" shown, not behind a modal window"), [&](QString &ASeen) {
            QWidget *window = Widget(AWindow);
            // AWindow may name any widget inside the window to be closed.
            window = window ? window->window() : nullptr;
            ASeen = !window ? QStringLiteral("not shown") : BlockingModal(window) ? QStringLiteral("behind a modal window") : QString();
            return window && ASeen.isEmpty();
        }))
        return;
    // The widget is looked up again inside the step, as it may have gone since the wait. If the
    // window asks before closing, Deliver returns when that modal question opens, and Answer can
    // follow.
    Deliver(QStringLiteral("close ") + AWindow, {{60, [AWindow] {
                                                    QWidget *window = Widget(AWindow);
                                                    // The platform window's close is the request a window manager makes.
                                                    if (window && window->window()->windowHandle())
                                                        window->window()->windowHandle()->close();
                                                }}});
}

// ---- Seeing ----

bool TUser::WaitForWidget(const QString &AName, int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("%1 shown and enabled").arg(AName),
        [&](QString &ASeen) {
            QWidget *widget = Widget(AName);
            ASeen = !widget ? QStringLiteral("not shown") : widget->isEnabled() ? QString() : QStringLiteral("disabled");
            return widget && widget->isEnabled();
        },
        ATimeoutMs);
}

bool TUser::WaitForElement(const QString &APanel, const QString &AIdOrText, int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("\"%1\" on %2").arg(AIdOrText, APanel),
        [&](QString &ASeen) {
            Html::THtmlPanel *panel = Panel(APanel);
            if (!panel) {
                ASeen = QStringLiteral("the panel is not shown");
                return false;
            }
            const Html::THtmlElement element = Element(panel, AIdOrText);
            ASeen = !element ? QStringLiteral("no such element") : element.IsShown() ? QString() : QStringLiteral("hidden");
            return element && element.IsShown();
        },
        ATimeoutMs);
}

// AIs judges the text on the main thread; AWhat puts into words what it looks for, for the
// failure. An element found by its id is judged even while hidden.
bool TUser::WaitForElementText(const QString &APanel, const QString &AId, const std::function<bool(const QString &)> &AIs,
                               const QString &AWhat, int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("%1 on %2 to show %3").arg(AId, APanel, AWhat),
        [&](QString &ASeen) {
            const Html::THtmlElement element = Element(Panel(APanel), AId);
            ASeen = element ? QStringLiteral("\"%1\"").arg(element.Text()) : QStringLiteral("no such element");
            return element && AIs(element.Text());
        },
        ATimeoutMs);
}

namespace {

// Takes the first record no wait has taken yet that holds what is awaited; ASeen lists them all.
template <typename T, typename THolds, typename TText>
bool TakeRecord(std::vector<T> &ARecords, bool T::*ATaken, THolds AHolds, TText AText, QString &ASeen)
{
    // Held from the search to the marking, so one record cannot serve two waits.
    QMutexLocker lock(&GRecordsLock);
    QStringList texts;
    for (T &record : ARecords) {
        // Marked at once: two waits for "Saved" need two toasts that say so.
        if (!(record.*ATaken) && AHolds(record)) {
            record.*ATaken = true;
            return true;
        }
        // The mark shows in a failure why a text that matches did not count: an earlier wait has
        // used it.
        texts << (record.*ATaken ? QStringLiteral("(taken) ") : QString()) + AText(record);
    }
    ASeen = texts.join(QStringLiteral(" | "));
    return false;
}

} // namespace

bool TUser::WaitForToast(const QString &APart, int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("a toast saying \"%1\"").arg(APart),
        [&](QString &ASeen) {
            return TakeRecord(
                GToasts, &TToastSeen::Awaited,
                [&](const TToastSeen &AToast) { return AToast.Title.contains(APart) || AToast.Message.contains(APart); },
                [](const TToastSeen &AToast) { return AToast.Title + QStringLiteral(": ") + AToast.Message; }, ASeen);
        },
        ATimeoutMs);
}

// The condition is tried before WaitFor looks for untaken notices, so the notice awaited here is
// taken and does not fail its own wait.
bool TUser::WaitForMessage(const QString &APart, int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("a message window saying \"%1\"").arg(APart),
        [&](QString &ASeen) {
            return TakeRecord(
                GMessages, &TMessageSeen::Taken, [&](const TMessageSeen &AMessage) { return AMessage.Text.contains(APart); },
                [](const TMessageSeen &AMessage) { return AMessage.Kind + QStringLiteral(": ") + AMessage.Text; }, ASeen);
        },
        ATimeoutMs);
}

namespace {

// What still keeps the program busy, or nothing.
QString BusyWith()
{
    // The first thing found is the answer; WaitUntilIdle shows it as the reason when time runs
    // out.
    if (const QCursor *cursor = QApplication::overrideCursor(); cursor && cursor->shape() == Qt::WaitCursor)
        return QStringLiteral("the wait cursor");
    for (QWidget *window : WindowsFrontFirst())
        for (const TkvtFormOverlay *overlay : window->findChildren<TkvtFormOverlay *>())
            if (overlay->IsShowing())
                return QStringLiteral("an overlay: ") + overlay->Caption();
    if (const int calls = TSQLRestClient::CallsInFlight())
        return QStringLiteral("%1 server calls in flight").arg(calls);
    for (QWidget *window : QApplication::topLevelWidgets())
        if (const auto *main = qobject_cast<TfrmMAIN_FORM *>(window); main && main->FullSaveRunning())
            return QStringLiteral("a save the close or the update waits for");
    // The data module may not exist, so its saves and polling are asked about only when it does.
    if (DMA) {
        if (DMA->SaveGuardActive())
            return QStringLiteral("an order's save");
        if (const TkvtPolling *polling = DMA->FPolling(); polling && (polling->SaveInProgress() || polling->CheckInProgress()))
            return polling->SaveInProgress() ? QStringLiteral("the save chain") : QStringLiteral("a polling check");
    }
    return QString();
}

} // namespace

bool TUser::WaitUntilIdle(int ATimeoutMs)
{
    // Twice in a row, so that a step the last answer queued has started too.
    int restful = 0;
    return WaitFor(
        QStringLiteral("the program to be idle"),
        [&](QString &ASeen) {
            ASeen = BusyWith();
            // Any busy look starts the count again. The two restful looks are at least kPollMs
            // apart.
            restful = ASeen.isEmpty() ? restful + 1 : 0;
            return restful >= 2;
        },
        ATimeoutMs);
}

// A single look, without waiting: a missing element reads as an empty text, so the element is best
// awaited first.
QString TUser::ElementText(const QString &APanel, const QString &AId)
{
    return Get<QString>([&] {
        const Html::THtmlElement element = Element(Panel(APanel), AId);
        return element ? element.Text() : QString();
    });
}

bool TUser::ElementHasClass(const QString &APanel, const QString &AId, const QString &AClass)
{
    // Like ElementText a single look; a missing element has no class.
    return Get<bool>([&] {
        const Html::THtmlElement element = Element(Panel(APanel), AId);
        return element && element.HasClass(AClass);
    });
}

std::vector<TToastSeen> TUser::Toasts() const
{
    // The copy is made under the lock, so the caller can go through it while new toasts arrive.
    QMutexLocker lock(&GRecordsLock);
    return GToasts;
}

void TUser::RecordToast(const TToastSeen &AToast)
{
    QMutexLocker lock(&GRecordsLock);
    GToasts.push_back(AToast);
}

void TUser::RecordErrorWindow(const QString &AKind, const QString &AText)
{
    // Kept as text alone, with no mark for being taken: an error window is excused by ExpectError
    // and not by a wait.
    QMutexLocker lock(&GRecordsLock);
    GErrorWindows << AKind + QStringLiteral(": ") + AText;
}

void TUser::RecordMessage(const TMessageSeen &AMessage)
{
    QMutexLocker lock(&GRecordsLock);
    GMessages.push_back(AMessage);
}

QString TUser::UntakenNotice()
{
    QMutexLocker lock(&GRecordsLock);
    // Questions are left out, as are notices already closed: those no longer stand in the way,
    // though UnexpectedErrors still lists them. Asks a widget for its visibility, so it belongs on
    // the main thread.
    for (const TMessageSeen &message : GMessages)
        if (!message.Question && !message.Taken && IsShown(message.Window))
            return message.Kind + QStringLiteral(": ") + message.Text;
    return QString();
}

// Excuses toasts and error windows whose text contains APart, from either before or after this
// call, until ResetRecords. Message windows are not excused by it.
void TUser::ExpectError(const QString &APart)
{
    QMutexLocker lock(&GRecordsLock);
    if (!GExpectedErrors.contains(APart))
        GExpectedErrors << APart;
}

namespace {

// Under GRecordsLock.
bool HoldsExpectedPart(const QString &AText)
{
    // An empty part is contained in any text and would excuse them all.
    for (const QString &part : std::as_const(GExpectedErrors))
        if (AText.contains(part))
            return true;
    return false;
}

} // namespace

bool TUser::IsExpectedError(const QString &AText)
{
    QMutexLocker lock(&GRecordsLock);
    return HoldsExpectedPart(AText);
}

QStringList TUser::UnexpectedErrors()
{
    QMutexLocker lock(&GRecordsLock);
    const auto expected = [](const QString &AText) { return HoldsExpectedPart(AText); };
    QStringList result;
    for (const TToastSeen &toast : GToasts) {
        const auto type = TkvtToastType(toast.Type);
        // Toasts of other kinds are no errors, and one a wait has matched was wanted by the
        // scenario.
        if (toast.Awaited || (type != TkvtToastType::ttError && type != TkvtToastType::ttWarning))
            continue;
        const QString text = toast.Title + QStringLiteral(": ") + toast.Message;
        if (!expected(text))
            result << (type == TkvtToastType::ttError ? QStringLiteral("error toast ") : QStringLiteral("warning toast ")) + text;
    }
    for (const QString &window : std::as_const(GErrorWindows))
        if (!expected(window))
            result << window;
    // A notice is excused by a wait having taken it; the expected parts are not consulted.
    for (const TMessageSeen &message : GMessages)
        if (!message.Question && !message.Taken)
            result << message.Kind + QStringLiteral(": ") + message.Text;
    return result;
}

// Forgets the raises too, since their keys are window pointers and a new window may get the
// address of an old one. The stamp goes on counting.
void TUser::ResetRecords()
{
    QMutexLocker lock(&GRecordsLock);
    GToasts.clear();
    GErrorWindows.clear();
    GMessages.clear();
    GExpectedErrors.clear();
    GRaised.clear();
}

void TUser::RecordRaised(QWidget *AWindow)
{
    // A window manager keeps a window's own windows (its dialogs) above it: they rise with it.
    const auto depthBelow = [AWindow](const QWidget *AOther) {
        // 0 for the window itself, 1 for its dialog, 2 for a dialog of that one, -1 for a window
        // not above it. The limit of 16 ends a chain of transient parents that runs in a circle.
        int depth = 0;
        for (const QWidget *w = AOther; w && depth < 16; w = TransientParent(w), ++depth)
            if (w == AWindow)
                return depth;
        return -1;
    };
    std::vector<std::pair<int, QWidget *>> risen;
    // AWindow is included even before it is visible, as the raise may come while it is being
    // shown.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (const int depth = window->isVisible() || window == AWindow ? depthBelow(window) : -1; depth >= 0)
            risen.push_back({depth, window});
    // Owners first, so that their dialogs get the higher stamps: with the last stamp at 10, a form
    // gets 11 and its dialog 12.
    std::stable_sort(risen.begin(), risen.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    // And the modal window that blocks it stays above it.
    if (QWidget *modal = BlockingModal(AWindow); modal && modal->isVisible())
        risen.push_back({int(risen.size()), modal});
    // Locked once the order is settled; the work above reads widgets and not the records.
    QMutexLocker lock(&GRecordsLock);
    for (const auto &[depth, window] : risen)
        GRaised[window] = ++GRaiseStamp;
}

// Saves a picture of the whole screen, named by test, user, running number and step, such as
// "Login-A-007-click_OK.png". It goes through Look, so it is called from the scenario's thread.
void TUser::Shot(const QString &AStep)
{
    const QString folder = ScreensFolder();
    if (folder.isEmpty())
        return;
    const int number = ++FShot;
    const QString test = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QString step = AStep;
    // Each run of characters unfit for a file name becomes one underscore: click "OK" turns into
    // click_OK_.
    step.replace(QRegularExpression(QStringLiteral("[^\\w+-]+")), QStringLiteral("_"));
    const QString file = QDir(folder).filePath(
        QStringLiteral("%1-%2-%3-%4.png").arg(test, FName).arg(number, 3, 10, QLatin1Char('0')).arg(step.left(60)));
    Look([file] {
        // Lets waiting repaints, and what they queue in turn, finish before the screen is grabbed.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        if (QScreen *screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(file);
    });
}

} // namespace Acceptance
