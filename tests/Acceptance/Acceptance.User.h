#pragma once

// What a scenario's user can do and see. A scenario runs on a thread of its own while the
// program runs its start-up, message loop and shutdown on the main thread, as main runs them;
// every look and every key or click is handed to the main thread and runs between the program's
// own events, inside whatever window is modal at the moment.

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QWidget;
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
};

class TUser {
public:
    explicit TUser(QString AName);

    // ---- On the main thread (only inside Look, Act and the conditions of WaitFor) ----
    // The shown widget of that object name, in the topmost window that has one; nullptr if none.
    static QWidget *Widget(const QString &AName);
    static Html::THtmlPanel *Panel(const QString &AName);
    static TkvtVTAdapter *Grid(const QString &AName);
    // The element of that id in the panel, or the innermost shown element whose own text is
    // ATextOrId (trimmed), or a null element.
    static Html::THtmlElement Element(Html::THtmlPanel *APanel, const QString &AIdOrText);
    // What a grid's cell shows, and the row whose cell in the field's column shows AText.
    static QString CellText(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField);
    static TreeGrid::TTreeNode *RowWithText(TkvtVTAdapter *AGrid, const QString &AField, const QString &AText);
    static int RowCount(TkvtVTAdapter *AGrid);
    // A double click as the platform delivers it: press, release, the double click, release.
    static void DoubleClickAt(QWidget *ATarget, const QPoint &APoint);
    // The top-level windows shown now, by their titles or object names.
    static QStringList ShownWindows();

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
    // Hands one input step to the main thread and returns once it began: a click that opens a
    // modal window stays inside it until the window closes, while the scenario goes on.
    void Act(const QString &AWhat, const std::function<void()> &AStep);
    // Waits until ACondition holds on the main thread; ASeen tells what was there instead. A
    // time-out adds a failure and returns false.
    bool WaitFor(const QString &AWhat, const std::function<bool(QString &ASeen)> &ACondition, int ATimeoutMs = kDefaultWaitMs);

    // ---- A user's input (each waits for its target first) ----
    void Click(const QString &AWidget);
    void ClickElement(const QString &APanel, const QString &AIdOrText);
    void DoubleClickElement(const QString &APanel, const QString &AIdOrText);
    void ClickCell(const QString &AGrid, const QString &AField, const QString &AText);
    void DoubleClickCell(const QString &AGrid, const QString &AField, const QString &AText);
    // Keys go to the active window as the platform delivers them.
    void Key(int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier);
    void Type(const QString &AText);
    // A button of the modal message window by its caption.
    void Answer(const QString &AButtonCaption);

    // ---- What the user sees ----
    bool WaitForWidget(const QString &AName, int ATimeoutMs = kDefaultWaitMs);
    bool WaitForElement(const QString &APanel, const QString &AIdOrText, int ATimeoutMs = kDefaultWaitMs);
    bool WaitForElementText(const QString &APanel, const QString &AId, const std::function<bool(const QString &)> &AIs,
                            const QString &AWhat, int ATimeoutMs = kDefaultWaitMs);
    bool WaitForToast(const QString &APart, int ATimeoutMs = kDefaultWaitMs);
    // Until nothing shows that the program is busy: no busy overlay, no wait cursor.
    bool WaitUntilIdle(int ATimeoutMs = 60000);
    QString ElementText(const QString &APanel, const QString &AId);
    bool ElementHasClass(const QString &APanel, const QString &AId, const QString &AClass);
    std::vector<TToastSeen> Toasts() const;

    // A numbered screenshot of the whole screen when the run keeps them (VELMORA_ACCEPTANCE_SCREENS).
    void Shot(const QString &AStep);

    // Every toast the program showed, recorded on the main thread as it appears.
    static void RecordToast(const TToastSeen &AToast);
    static void ResetToasts();

private:
    QString FName;
    int FShot = 0;
};

} // namespace Acceptance
