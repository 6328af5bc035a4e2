// The screenshot button of the main window: the user marks a part of the screen and the editor
// of the picture opens whole inside the screen it was taken on.

#include "Acceptance.Scenario.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace Acceptance {
namespace {

const QString kEditorTitle = QStringLiteral("Velmora: Редактор скриншота");

// The shown top-level window of that title.
QWidget *ShownWindow(const QString &ATitle)
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == ATitle)
            return window;
    return nullptr;
}

// The capture layer over the whole desktop: the modal window the button opens.
QWidget *CaptureLayer()
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal && modal->windowTitle() != kEditorTitle && modal->isVisible() ? modal : nullptr;
}

struct TShotCase {
    const char *Name;
    // The marked part, in parts of the screen: left, top, right, bottom.
    double Left, Top, Right, Bottom;
};

class ScreenshotEditor : public TScenario {
protected:
    // The button pressed, the part marked, the editor looked at and finished.
    void TakeAndEdit(const TShotCase &shot);
};

void ScreenshotEditor::TakeAndEdit(const TShotCase &shot)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        user.ClickButton(QStringLiteral("⛶ Скриншот"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the capture layer"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return CaptureLayer() != nullptr;
        }));
        // The part marked with the mouse, as a user drags it.
        const QSize area = user.Get<QSize>([] { return CaptureLayer() ? CaptureLayer()->size() : QSize(); });
        const QPoint from(int(area.width() * shot.Left), int(area.height() * shot.Top));
        const QPoint to(int(area.width() * shot.Right), int(area.height() * shot.Bottom));
        user.Drag(QStringLiteral("over a part of the screen"), [from] { return TUser::AtWidget(CaptureLayer(), from); }, to - from);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the screenshot editor"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return ShownWindow(kEditorTitle) != nullptr;
        }));
        // The window manager places and frames it before it maps it and gives it the keys.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the editor mapped and active"), [](QString &ASeen) {
            QWidget *editor = ShownWindow(kEditorTitle);
            ASeen = !editor ? QStringLiteral("no editor")
                    : !editor->windowHandle() || !editor->windowHandle()->isExposed() ? QStringLiteral("not exposed")
                                                                                      : QStringLiteral("not active");
            return editor && editor->windowHandle() && editor->windowHandle()->isExposed() && editor->isActiveWindow();
        }));
        user.Shot(QStringLiteral("editor of ") + QLatin1String(shot.Name));
        EXPECT_TRUE(user.WaitFor(
            QStringLiteral("the editor with its frame inside the screen"),
            [](QString &ASeen) {
                QWidget *editor = ShownWindow(kEditorTitle);
                if (!editor)
                    return false;
                QScreen *screen = editor->screen() ? editor->screen() : QGuiApplication::primaryScreen();
                const QRect work = screen->availableGeometry();
                const QRect frame = editor->frameGeometry();
                ASeen = QStringLiteral("frame %1,%2 %3x%4 on the screen's %5,%6 %7x%8")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(work.x())
                            .arg(work.y())
                            .arg(work.width())
                            .arg(work.height());
                return work.contains(frame);
            },
            5000));
        // "Завершить" puts the picture on the clipboard.
        user.ClickOn(QStringLiteral("\"Завершить\""), []() -> TTarget {
            if (QWidget *editor = ShownWindow(kEditorTitle))
                for (QPushButton *button : editor->findChildren<QPushButton *>())
                    if (button->text() == QStringLiteral("Завершить"))
                        return TUser::AtWidget(button, QStringLiteral("\"Завершить\""));
            return {nullptr, {}, QStringLiteral("no editor with it")};
        });
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Скриншот сохранен")));
    });
}

TEST_F(ScreenshotEditor, ASmallPartOpensInsideTheScreen) { TakeAndEdit({"small", 0.40, 0.40, 0.55, 0.55}); }

TEST_F(ScreenshotEditor, NearlyTheWholeScreenOpensInsideTheScreen)
{
    TakeAndEdit({"nearly all", 0.02, 0.02, 0.98, 0.98});
}

TEST_F(ScreenshotEditor, ATallStripOpensInsideTheScreen) { TakeAndEdit({"tall strip", 0.30, 0.01, 0.45, 0.99}); }

} // namespace
} // namespace Acceptance
