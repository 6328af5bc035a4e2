/*
 * Checks which window each top-level window is placed over. OwnerOf gives the choice, and the
 * native transient parent shows that it was applied when the window appeared. The choice depends
 * on the registered main form, its visibility and the active window, so the steps of the test must
 * keep their order.
 */
#include "Platform/Widgets/Widgets.WindowOwners.h"

#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace Widgets;

bool PumpUntil(const std::function<bool()> &ADone)
{
    // Up to 200 rounds of event handling, after which the condition is tested once more, so a
    // timeout returns false instead of hanging.
    for (int i = 0; i < 200 && !ADone(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return ADone();
}

const QWindow *OwnerWindow(const QWidget &AWindow)
{
    // A widget has no window handle until its native window exists.
    return AWindow.windowHandle() ? AWindow.windowHandle()->transientParent() : nullptr;
}

// Each window, as it shows, stands over its owner: a window of its own over the main form, a
// question over the window that asks it, and over the main form when none of ours is active.
TEST(WidgetsWindowOwners, WindowsOfTheirOwnStandOverTheMainFormAndQuestionsOverTheirAsker)
{
    KeepWindowsOverTheirOwners();
    // A repeated call must not disturb the results below.
    KeepWindowsOverTheirOwners();
    auto main = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    SetMainForm(main.get());
    main->setGeometry(0, 0, 800, 600);
    main->show();
    auto labels = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    labels->setGeometry(100, 100, 300, 200);
    EXPECT_EQ(OwnerOf(labels.get()), main.get());
    labels->show();
    EXPECT_EQ(OwnerWindow(*labels), main->windowHandle());
    EXPECT_EQ(OwnerWindow(*main), nullptr) << "the main form stands over nothing";

    labels->activateWindow();
    // Activation arrives through events, so the question may only be shown once labels is really
    // active.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == labels.get(); }));
    QDialog question(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    question.show();
    EXPECT_EQ(OwnerWindow(question), labels->windowHandle()) << "asked from the labels window";
    question.hide();

    main->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == main.get(); }));
    // The same dialog gets a new owner, so the choice is made at each showing, not once per
    // window.
    question.show();
    EXPECT_EQ(OwnerWindow(question), main->windowHandle()) << "shown again, from the main form";
    question.hide();

    QWidget toast(nullptr, kFloatingWindowFlags);
    EXPECT_EQ(OwnerOf(&toast), nullptr) << "a floating window is kept over everything by its own flag";
    QWidget popup(nullptr, Qt::Popup);
    EXPECT_EQ(OwnerOf(&popup), nullptr);
    labels->hide();
    main->hide();
    EXPECT_EQ(OwnerOf(labels.get()), nullptr) << "no owner while the main form is off screen";
    // Unregisters the form before main is destroyed at the end of the test.
    SetMainForm(nullptr);
}

} // namespace
