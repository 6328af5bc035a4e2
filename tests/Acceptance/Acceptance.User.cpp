#include "Acceptance.User.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QRegularExpression>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace Acceptance {

namespace {

// A main-thread call that does not come back within this is a hung program.
constexpr int kMainThreadLimitMs = 120000;
constexpr int kPollMs = 40;

QMutex GToastsLock;
std::vector<TToastSeen> GToasts;

bool IsShown(const QWidget *AWidget) { return AWidget && AWidget->isVisible() && AWidget->window()->isVisible(); }

// Top-level windows front to back as far as Qt knows: the modal one, the active one, the rest.
QList<QWidget *> WindowsFrontFirst()
{
    QList<QWidget *> result;
    const auto add = [&result](QWidget *AWindow) {
        if (AWindow && AWindow->isVisible() && !result.contains(AWindow))
            result << AWindow;
    };
    add(QApplication::activePopupWidget());
    add(QApplication::activeModalWidget());
    add(QApplication::activeWindow());
    const QWidgetList all = QApplication::topLevelWidgets();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        add(*it);
    return result;
}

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

// The element's centre in its panel's viewport, scrolled into view first.
QPoint ElementPoint(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement)
{
    APanel->ScrollIntoView(AElement);
    return APanel->ViewRect(AElement).center();
}

QPoint CellPoint(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    tree->ScrollIntoView(ANode, false);
    const TDataListVTreeColumn *column = AGrid->GetColumnByFieldName(AField);
    return tree->GetDisplayRect(ANode, column ? column->Index() : 0).center();
}

QString ScreensFolder() { return qEnvironmentVariable("VELMORA_ACCEPTANCE_SCREENS"); }

} // namespace

TUser::TUser(QString AName) : FName(std::move(AName)) {}

// ---- Looking on the main thread ----

QWidget *TUser::Widget(const QString &AName) { return FindShown<QWidget>(AName); }

Html::THtmlPanel *TUser::Panel(const QString &AName) { return FindShown<Html::THtmlPanel>(AName); }

TkvtVTAdapter *TUser::Grid(const QString &AName)
{
    for (QWidget *window : WindowsFrontFirst())
        for (TkvtVTAdapter *adapter : window->findChildren<TkvtVTAdapter *>(AName))
            if (adapter->Tree() && IsShown(adapter->Tree()))
                return adapter;
    return nullptr;
}

Html::THtmlElement TUser::Element(Html::THtmlPanel *APanel, const QString &AIdOrText)
{
    if (!APanel)
        return {};
    if (Html::THtmlElement byId = APanel->ElementById(AIdOrText))
        return byId;
    // The innermost shown element with that text: the last match in document order whose
    // children do not match too.
    Html::THtmlElement found;
    for (const Html::THtmlElement &element : APanel->SelectAll(QStringLiteral("*"))) {
        if (!element.IsShown() || element.Text().trimmed() != AIdOrText)
            continue;
        found = element;
    }
    return found;
}

QString TUser::CellText(TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode, const QString &AField)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    const TDataListVTreeColumn *column = AGrid->GetColumnByFieldName(AField);
    QString text;
    if (column && tree->OnGetText)
        tree->OnGetText(ANode, column->Index(), text);
    return text;
}

TreeGrid::TTreeNode *TUser::RowWithText(TkvtVTAdapter *AGrid, const QString &AField, const QString &AText)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
        if (CellText(AGrid, node, AField).trimmed() == AText)
            return node;
    return nullptr;
}

int TUser::RowCount(TkvtVTAdapter *AGrid) { return AGrid ? AGrid->Tree()->VisibleCount() : 0; }

void TUser::DoubleClickAt(QWidget *ATarget, const QPoint &APoint)
{
    QTest::mousePress(ATarget, Qt::LeftButton, Qt::NoModifier, APoint);
    QTest::mouseRelease(ATarget, Qt::LeftButton, Qt::NoModifier, APoint);
    QTest::mouseDClick(ATarget, Qt::LeftButton, Qt::NoModifier, APoint);
    QTest::mouseRelease(ATarget, Qt::LeftButton, Qt::NoModifier, APoint);
}

QStringList TUser::ShownWindows()
{
    QStringList result;
    for (QWidget *window : WindowsFrontFirst())
        result << (window->windowTitle().isEmpty() ? QString::fromLatin1(window->metaObject()->className()) + u':'
                                                         + window->objectName()
                                                   : window->windowTitle());
    return result;
}

// ---- The scenario's thread ----

void TUser::Look(const std::function<void()> &AStep)
{
    Q_ASSERT(QThread::currentThread() != qApp->thread());
    struct TState {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
    };
    auto state = std::make_shared<TState>();
    Threading::Queue(nullptr, [state, AStep] {
        AStep();
        std::lock_guard lock(state->Lock);
        state->Finished = true;
        state->Done.notify_all();
    });
    std::unique_lock lock(state->Lock);
    if (!state->Done.wait_for(lock, std::chrono::milliseconds(kMainThreadLimitMs), [&] { return state->Finished; }))
        ADD_FAILURE() << "the program did not answer for " << kMainThreadLimitMs / 1000 << " s";
}

void TUser::Act(const QString &AWhat, const std::function<void()> &AStep)
{
    struct TState {
        std::mutex Lock;
        bool Started = false;
        bool Finished = false;
        QPointer<QWidget> ModalBefore, PopupBefore;
    };
    auto state = std::make_shared<TState>();
    Threading::Queue(nullptr, [state, AStep] {
        {
            std::lock_guard lock(state->Lock);
            state->Started = true;
            state->ModalBefore = QApplication::activeModalWidget();
            state->PopupBefore = QApplication::activePopupWidget();
        }
        AStep();
        std::lock_guard lock(state->Lock);
        state->Finished = true;
    });
    // The step is done when it has returned, or when it waits in a window it opened (a modal
    // dialog, a popup): the next input goes to that window. Events the step pumps itself (a key
    // simulation does) run looks in between, which keep waiting.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool done = false;
        Look([&] {
            std::lock_guard lock(state->Lock);
            done = state->Finished
                   || (state->Started
                       && (QApplication::activeModalWidget() != state->ModalBefore
                           || QApplication::activePopupWidget() != state->PopupBefore));
        });
        if (done)
            break;
        if (timer.elapsed() > kMainThreadLimitMs) {
            ADD_FAILURE() << "the program did not finish the input: " << qPrintable(AWhat);
            break;
        }
        QThread::msleep(10);
    }
    Shot(AWhat);
}

bool TUser::WaitFor(const QString &AWhat, const std::function<bool(QString &)> &ACondition, int ATimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QString seen;
    for (;;) {
        bool holds = false;
        Look([&] {
            seen.clear();
            holds = ACondition(seen);
        });
        if (holds)
            return true;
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

void TUser::Click(const QString &AWidget)
{
    if (!WaitForWidget(AWidget))
        return;
    Act(QStringLiteral("click ") + AWidget, [AWidget] {
        if (QWidget *widget = Widget(AWidget))
            QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    });
}

void TUser::ClickElement(const QString &APanel, const QString &AIdOrText)
{
    if (!WaitForElement(APanel, AIdOrText))
        return;
    Act(QStringLiteral("click ") + AIdOrText, [APanel, AIdOrText] {
        Html::THtmlPanel *panel = Panel(APanel);
        const Html::THtmlElement element = Element(panel, AIdOrText);
        if (element)
            QTest::mouseClick(panel->viewport(), Qt::LeftButton, Qt::NoModifier, ElementPoint(panel, element));
    });
}

void TUser::DoubleClickElement(const QString &APanel, const QString &AIdOrText)
{
    if (!WaitForElement(APanel, AIdOrText))
        return;
    Act(QStringLiteral("double click ") + AIdOrText, [APanel, AIdOrText] {
        Html::THtmlPanel *panel = Panel(APanel);
        const Html::THtmlElement element = Element(panel, AIdOrText);
        if (element)
            TUser::DoubleClickAt(panel->viewport(), ElementPoint(panel, element));
    });
}

void TUser::ClickCell(const QString &AGrid, const QString &AField, const QString &AText)
{
    if (!WaitFor(QStringLiteral("a row of %1 showing \"%2\"").arg(AGrid, AText), [&](QString &ASeen) {
            TkvtVTAdapter *grid = Grid(AGrid);
            ASeen = grid ? QStringLiteral("%1 rows").arg(RowCount(grid)) : QStringLiteral("no such grid shown");
            return grid && RowWithText(grid, AField, AText);
        }))
        return;
    Act(QStringLiteral("click %1 in %2").arg(AText, AGrid), [AGrid, AField, AText] {
        TkvtVTAdapter *grid = Grid(AGrid);
        if (TreeGrid::TTreeNode *node = grid ? RowWithText(grid, AField, AText) : nullptr)
            QTest::mouseClick(grid->Tree()->viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(grid, node, AField));
    });
}

void TUser::DoubleClickCell(const QString &AGrid, const QString &AField, const QString &AText)
{
    ClickCell(AGrid, AField, AText);
    Act(QStringLiteral("double click %1 in %2").arg(AText, AGrid), [AGrid, AField, AText] {
        TkvtVTAdapter *grid = Grid(AGrid);
        if (TreeGrid::TTreeNode *node = grid ? RowWithText(grid, AField, AText) : nullptr)
            TUser::DoubleClickAt(grid->Tree()->viewport(), CellPoint(grid, node, AField));
    });
}

namespace {

// A window that never takes the activation (a toast, a lookup list) never gets the keyboard on a
// desktop; the offscreen platform still makes it the active window when it shows.
bool TakesKeys(const QWidget *AWindow)
{
    return AWindow && !AWindow->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) && AWindow->windowType() != Qt::ToolTip;
}

// Where a desktop sends keys: the open popup, the modal window, the active window, else the
// front window; never one that does not take them.
QWindow *KeyWindow()
{
    QWidget *window = nullptr;
    for (QWidget *candidate : {QApplication::activePopupWidget(), QApplication::activeModalWidget(), QApplication::activeWindow()})
        if (!window && TakesKeys(candidate))
            window = candidate;
    for (QWidget *shown : WindowsFrontFirst())
        if (!window && TakesKeys(shown))
            window = shown;
    return window ? window->windowHandle() : nullptr;
}

} // namespace

void TUser::Key(int AKey, Qt::KeyboardModifiers AModifiers)
{
    Act(QStringLiteral("key %1").arg(QKeySequence(AKey | int(AModifiers)).toString()), [AKey, AModifiers] {
        if (QWindow *window = KeyWindow())
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key(AKey), QString(), AModifiers);
    });
}

void TUser::Type(const QString &AText)
{
    Act(QStringLiteral("type ") + AText, [AText] {
        QWindow *window = KeyWindow();
        if (!window)
            return;
        for (const QChar ch : AText)
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    });
}

void TUser::Answer(const QString &AButtonCaption)
{
    const auto button = [AButtonCaption]() -> QWidget * {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return nullptr;
        for (QAbstractButton *push : modal->findChildren<QAbstractButton *>())
            if (IsShown(push) && push->isEnabled() && push->text() == AButtonCaption)
                return push;
        for (TkvtSpeedButton *speed : modal->findChildren<TkvtSpeedButton *>())
            if (IsShown(speed) && speed->isEnabled() && speed->Caption() == AButtonCaption)
                return speed;
        return nullptr;
    };
    if (!WaitFor(QStringLiteral("a window asking with \"%1\"").arg(AButtonCaption), [&](QString &ASeen) {
            ASeen = QApplication::activeModalWidget() ? QApplication::activeModalWidget()->windowTitle()
                                                      : QStringLiteral("no modal window");
            return button() != nullptr;
        }))
        return;
    Act(QStringLiteral("answer ") + AButtonCaption, [button] {
        if (QWidget *target = button())
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    });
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

bool TUser::WaitForToast(const QString &APart, int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("a toast saying \"%1\"").arg(APart),
        [&](QString &ASeen) {
            QStringList texts;
            for (const TToastSeen &toast : Toasts()) {
                if (toast.Title.contains(APart) || toast.Message.contains(APart))
                    return true;
                texts << toast.Title + QStringLiteral(": ") + toast.Message;
            }
            ASeen = texts.join(QStringLiteral(" | "));
            return false;
        },
        ATimeoutMs);
}

bool TUser::WaitUntilIdle(int ATimeoutMs)
{
    return WaitFor(
        QStringLiteral("the program to be idle"),
        [](QString &ASeen) {
            if (const QCursor *cursor = QApplication::overrideCursor(); cursor && cursor->shape() == Qt::WaitCursor) {
                ASeen = QStringLiteral("the wait cursor");
                return false;
            }
            for (QWidget *window : WindowsFrontFirst())
                for (const TkvtFormOverlay *overlay : window->findChildren<TkvtFormOverlay *>())
                    if (overlay->IsShowing()) {
                        ASeen = QStringLiteral("an overlay: ") + overlay->Caption();
                        return false;
                    }
            return true;
        },
        ATimeoutMs);
}

QString TUser::ElementText(const QString &APanel, const QString &AId)
{
    return Get<QString>([&] {
        const Html::THtmlElement element = Element(Panel(APanel), AId);
        return element ? element.Text() : QString();
    });
}

bool TUser::ElementHasClass(const QString &APanel, const QString &AId, const QString &AClass)
{
    return Get<bool>([&] {
        const Html::THtmlElement element = Element(Panel(APanel), AId);
        return element && element.HasClass(AClass);
    });
}

std::vector<TToastSeen> TUser::Toasts() const
{
    QMutexLocker lock(&GToastsLock);
    return GToasts;
}

void TUser::RecordToast(const TToastSeen &AToast)
{
    QMutexLocker lock(&GToastsLock);
    GToasts.push_back(AToast);
}

void TUser::ResetToasts()
{
    QMutexLocker lock(&GToastsLock);
    GToasts.clear();
}

void TUser::Shot(const QString &AStep)
{
    const QString folder = ScreensFolder();
    if (folder.isEmpty())
        return;
    const int number = ++FShot;
    const QString test = QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QString step = AStep;
    step.replace(QRegularExpression(QStringLiteral("[^\\w+-]+")), QStringLiteral("_"));
    const QString file = QDir(folder).filePath(
        QStringLiteral("%1-%2-%3-%4.png").arg(test, FName).arg(number, 3, 10, QLatin1Char('0')).arg(step.left(60)));
    Look([file] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        if (QScreen *screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(file);
    });
}

} // namespace Acceptance
