#pragma once

// What a scenario's user can do and see. A scenario runs on a thread of its own while the
// program runs its start-up, message loop and shutdown on the main thread, as main runs them;
// every look is handed to the main thread and runs between the program's own events, inside
// whatever window is modal at the moment; keys and clicks go in through the platform.

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <Qt>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QAbstractScrollArea;
class TkvtVTAdapter;
namespace Html {
class THtmlPanel;
class THtmlElement;
} // namespace Html
namespace TreeGrid {
class TTreeNode;
} // namespace TreeGrid

namespace Acceptance {

// A time-out fails the scenario with what was awaited and what was seen last.
inline constexpr int kDefaultWaitMs = 30000;

// A toast as the user saw it.
struct TToastSeen {
    QString Title;
    QString Message;
    int Type = 0;
    // Taken by a WaitForToast: awaited once, and, an error or warning, expected.
    bool Awaited = false;
};

// A message window as the user saw it: a notice (information, warning, error), which fails the
// scenario unless a wait takes it, or a question, which the scenario takes by answering it.
struct TMessageSeen {
    // "information box", "warning box", "error box" or "question".
    QString Kind;
    QString Text;
    bool Question = false;
    bool Taken = false;
    QPointer<QWidget> Window = {};
};

// What a person aims at: a widget and a point in it, or why there is none to aim at. A target
// out of view names the scroll area whose wheel a person turns to bring it in, and which way
// (+1: down or right, -1: up or left).
struct TTarget {
    QPointer<QWidget> Widget;
    QPoint Point;
    QString Missing;
    QPointer<QAbstractScrollArea> ScrollArea = {};
    int ScrollY = 0;
    int ScrollX = 0;
    // Found by its object name although it reads a caption (Missing says which): not clicked.
    bool Refused = false;
};
// Finds the target on the main thread, each time it is looked for.
using TTargetFinder = std::function<TTarget()>;

// Keystrokes a second: an ordinary typist's, and the quick one of the fast-typing scenarios.
inline constexpr int kTypistPace = 12;
inline constexpr int kFastTypistPace = 30;

class TUser {
public:
    explicit TUser(QString AName);

    // ---- On the main thread (only inside Look, Act and the conditions of WaitFor) ----
    // The shown widget of that object name, in the topmost window that has one; nullptr if none.
    static QWidget *Widget(const QString &AName);
    static Html::THtmlPanel *Panel(const QString &AName);
    static TkvtVTAdapter *Grid(const QString &AName);
    // What a button, check box or radio button reads (its caption, the mnemonic's mark dropped,
    // line breaks read as blanks); empty for other widgets.
    static QString CaptionOf(const QWidget *AWidget);
    // The shown button (push, tool, check or radio button) reading ACaption, in the topmost window that has one (an enabled one
    // first); nullptr if none.
    static QWidget *Button(const QString &ACaption);
    // The element of that id in the panel, or the innermost shown element whose own text is
    // ATextOrId (trimmed), or a null element.
    static Html::THtmlElement Element(Html::THtmlPanel *APanel, const QString &AIdOrText);
    // What a grid's cell shows as painted now (nothing for a row out of view, a hidden or
    // too narrow column), and the row in view whose cell in the field's column shows AText.
    static QString CellText(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField);
    static TreeGrid::TTreeNode *RowWithText(TkvtVTAdapter *AGrid, const QString &AField, const QString &AText);
    static int RowCount(TkvtVTAdapter *AGrid);
    // The top-level windows shown now, by their titles or object names.
    static QStringList ShownWindows();
    // The widget the pointer would meet at a point of the screen, topmost window first.
    static QWidget *WidgetAt(const QPoint &AGlobal);
    // Why a click at APoint of AWidget would not reach it (covered, clipped, disabled, behind a
    // modal window); empty when it would.
    static QString Obstacle(QWidget *AWidget, const QPoint &APoint);
    // Targets: the centre of a widget, an element of an HTML panel, a grid's cell, a menu's item.
    static TTarget AtWidget(QWidget *AWidget, const QString &AName);
    static TTarget AtWidget(QWidget *AWidget, const QPoint &APoint);
    // The centre of a widget, or, when it lies out of view of the scroll area it sits in (a
    // card's), the way to scroll there.
    static TTarget AtScrolled(QWidget *AWidget, const QString &AName);
    static TTarget AtElement(const QString &APanel, const QString &AIdOrText);
    static TTarget AtCell(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField);
    // APoint of AWidget, lying at ARect of AArea's viewport: the target when the rect is in view,
    // else the way to scroll AArea to bring it in.
    static TTarget InView(QAbstractScrollArea *AArea, const QRect &ARect, QWidget *AWidget, const QPoint &APoint,
                          const QString &AWhat);
    // A row of a grid, at its second column.
    static TTarget AtRow(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode);
    // The item of that text in the shown list box AList.
    static TTarget AtListItem(const QString &AList, const QString &AText);
    // The enabled item ACaption of the menu open now.
    static TTarget AtMenuItem(const QString &ACaption);

    // ---- From the scenario's thread ----
    // Runs AStep on the main thread and waits for its end: for looking, never for input.
    void Look(const std::function<void()> &AStep);
    template <typename T>
    T Get(const std::function<T()> &AStep)
    {
        T value{};
        Look([&] { value = AStep(); });
        return value;
    }
    // Waits until ACondition holds on the main thread; ASeen tells what was there instead. A
    // time-out adds a failure and returns false.
    bool WaitFor(const QString &AWhat, const std::function<bool(QString &ASeen)> &ACondition, int ATimeoutMs = kDefaultWaitMs);

    // ---- A user's input ----
    // Input reaches the program through the platform as a person's does, one event after the
    // other at the person's pace, whatever the program is doing meanwhile; none waits for the
    // program to finish the one before. Each returns once its last event was delivered, or once
    // an event opened a window that now holds the input (a modal dialog, a popup).
    //
    // A click: the pointer moves onto the target, the button goes down and up. The target is
    // waited for (shown, enabled, no busy overlay and no toast over it); then the widget under
    // the point must be the target or inside it, else the scenario fails naming what is there
    // instead. A click activates its window, as a window manager does.
    void ClickOn(const QString &AWhat, const TTargetFinder &AFind, Qt::MouseButton AButton = Qt::LeftButton,
                 int AClicks = 1, Qt::KeyboardModifiers AModifiers = Qt::NoModifier);
    void DoubleClickOn(const QString &AWhat, const TTargetFinder &AFind) { ClickOn(AWhat, AFind, Qt::LeftButton, 2); }
    // The target brought into view and in reach, as before a click, without clicking it (what a
    // person reads there); false, a failure added, when it cannot be.
    bool Reach(const QString &AWhat, const TTargetFinder &AFind, int ATimeoutMs = kDefaultWaitMs);
    // The row of the grid whose cell in AField shows AText, scrolled to.
    bool ReachRow(const QString &AGrid, const QString &AField, const QString &AText, int ATimeoutMs = kDefaultWaitMs);
    // The button goes down on the target, the pointer moves by ABy in steps, the button goes up.
    void Drag(const QString &AWhat, const TTargetFinder &AFrom, const QPoint &ABy);
    // A widget by its object name: only for what reads no caption (an edit, an icon); one that
    // reads a caption is refused, the scenario failing with what it reads.
    void Click(const QString &AWidget);
    // A button (push, tool, check or radio button) by what it reads, scrolled to in its card.
    void ClickButton(const QString &ACaption);
    // An element by what it reads (the innermost shown element of that text), or by its id
    // where it reads nothing; one found by its id that reads a short caption is refused.
    void ClickElement(const QString &APanel, const QString &AIdOrText);
    // An element by its id whatever it reads: for one whose text is data that changes (a task's
    // card, a chosen period), not a caption.
    void ClickElementById(const QString &APanel, const QString &AId);
    void DoubleClickElement(const QString &APanel, const QString &AIdOrText);
    void ClickCell(const QString &AGrid, const QString &AField, const QString &AText);
    // An item of the menu open now, once it shows it.
    void ChooseMenuItem(const QString &ACaption);
    void DoubleClickCell(const QString &AGrid, const QString &AField, const QString &AText);
    // Keys go to the window that has the keyboard, as the platform delivers them: modifiers
    // down first, the key down and up, modifiers up.
    void Key(int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier);
    // Character by character at the typing pace (Shift held for capitals).
    void Type(const QString &AText);
    void SetTypingPace(int AKeysPerSecond) { FKeysPerSecond = AKeysPerSecond; }
    // The first key after a click comes this long after the button went up, as a hand moves from
    // the mouse to the keyboard; 0 (the default): at once.
    void SetPauseAfterClick(int AMs) { FPauseAfterClickMs = AMs; }
    // A button of the modal window by its caption. Answering a question takes it; a notice is
    // answered only once a WaitForMessage has taken it, else the scenario fails with its text.
    void Answer(const QString &AButtonCaption);
    // The close button of the title bar of the shown window of that object name: the platform's
    // close request, as a window manager sends it.
    void CloseWindow(const QString &AWindow);

    // ---- What the user sees ----
    bool WaitForWidget(const QString &AName, int ATimeoutMs = kDefaultWaitMs);
    bool WaitForElement(const QString &APanel, const QString &AIdOrText, int ATimeoutMs = kDefaultWaitMs);
    bool WaitForElementText(const QString &APanel, const QString &AId, const std::function<bool(const QString &)> &AIs,
                            const QString &AWhat, int ATimeoutMs = kDefaultWaitMs);
    // Waits for a toast holding APart that no wait has taken yet, and takes it: that toast, an
    // error or warning, is expected; a second one of the same text is not, unless awaited too.
    bool WaitForToast(const QString &APart, int ATimeoutMs = kDefaultWaitMs);
    // Waits for a message window holding APart (its title or text) that no wait has taken yet,
    // and takes it: that notice is expected, a second one of the same text is not.
    bool WaitForMessage(const QString &APart, int ATimeoutMs = kDefaultWaitMs);
    // Until the program rests: no busy overlay, no wait cursor, no server call in flight, no
    // save running (saves and polling included), twice in a row.
    bool WaitUntilIdle(int ATimeoutMs = 60000);
    QString ElementText(const QString &APanel, const QString &AId);
    bool ElementHasClass(const QString &APanel, const QString &AId, const QString &AClass);
    std::vector<TToastSeen> Toasts() const;

    // ---- Progress, for the process that waits for this one ----
    // A second client's process writes down each step it takes and by when its next report is
    // due, so that the test's own process tells a hung client from a slow one; the test's own
    // process reports nothing (no file).
    static void SetProgressFile(const QString &APath);
    // The step taken now; the next report comes within AWithinMs. A report of the same step
    // sooner than a second after the last one is not written unless AForce.
    static void ReportProgress(const QString &AStep, int AWithinMs, bool AForce = true);
    // How long a scenario may go on between two steps the harness sees (its own checks, a
    // server's statement), and how long a step may overrun before it counts as hung.
    static constexpr int kBetweenStepsMs = 60000;
    static constexpr int kStepSlackMs = 15000;

    // A numbered screenshot of the whole screen when the run keeps them (VELMORA_ACCEPTANCE_SCREENS).
    void Shot(const QString &AStep);

    // ---- Errors the user is shown ----
    // Every error or warning toast and error of the login window is recorded; at the end of the
    // run each one fails the scenario unless a text of it holds an expected part. A notice (a
    // message window that tells and asks nothing: information, a warning, an error, the window of
    // an unhandled exception) is no error only when a WaitForMessage took it: one left untaken
    // fails a wait at once and the run at its end.
    static void ExpectError(const QString &APart);
    // The errors shown and not expected, one line each.
    static QStringList UnexpectedErrors();
    // Whether a text holds a part the scenario expects.
    static bool IsExpectedError(const QString &AText);

    // Every toast and error window the program showed, recorded on the main thread as it appears.
    static void RecordToast(const TToastSeen &AToast);
    static void RecordErrorWindow(const QString &AKind, const QString &AText);
    static void RecordMessage(const TMessageSeen &AMessage);
    // The notice shown now that no wait took, as "kind: text"; empty when none.
    static QString UntakenNotice();
    static void ResetRecords();
    // A window shown or raised now, for the stacking order of the offscreen platform.
    static void RecordRaised(QWidget *AWindow);

private:
    // Hands the steps to the main thread one after the other, each after its delay from the one
    // before, without waiting for the program; returns as the class comment says.
    struct TStep {
        int DelayMs = 0;
        std::function<void()> Run;
        // When set, the next step waits (a short while at most) until it holds on the main thread.
        std::function<bool()> Until = {};
    };
    // The steps that press the button at AGlobal: the window under it activated first, as a
    // window manager does, then the button down.
    static void AddPress(std::vector<TStep> &ASteps, int ADelayMs, const QPoint &AGlobal, Qt::MouseButton AButton,
                         Qt::KeyboardModifiers AModifiers);
    void Deliver(const QString &AWhat, std::vector<TStep> ASteps);
    // Waits for the target and checks it can be hit; its point on the screen in AGlobal. A
    // target out of view is scrolled to with the wheel first.
    bool Aim(const QString &AWhat, const TTargetFinder &AFind, QPoint &AGlobal, int ATimeoutMs = kDefaultWaitMs);
    // One turn of the wheel over AScroll's scroll area as it asks; false (a failure added) when
    // the area cannot be reached or scrolls no further that way.
    bool TurnWheel(const QString &AWhat, const TTarget &AScroll);
    int KeystrokeMs() const { return 1000 / qMax(1, FKeysPerSecond); }
    // The wait before the first key of a Key or Type: what is left of the pause after a click
    // when the input before was a click, else nothing.
    int TakeFirstKeyDelayMs();

    QString FName;
    int FShot = 0;
    // The step being taken, for the progress reports.
    QString FStep;
    int FKeysPerSecond = kTypistPace;
    int FPauseAfterClickMs = 0;
    bool FClickedLast = false;
};

} // namespace Acceptance
