// The capture form: selection, size label placement, the composed frame and mouse/key handling.

#include "Velmora_2/Sections/uScreenCapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Checks the capture form on two levels: the free functions for the selection, size label and
// composed frame are called directly with fixed numbers, and the form itself receives synthetic
// mouse and key events. Pattern gives a picture whose pixels vary with their position, so a wrong
// offset shows as a wrong colour. TCaptureFixture builds a form on such a picture and puts its own
// callback in place of the editor, so a test can count the calls and compare the part handed over.
TEST(ScreenCapture, SelectionIsTheSameInAllFourDirections)
{
    const TEdgeRect expected{10, 20, 110, 70};
    EXPECT_EQ(SelectionRect({10, 20}, {110, 70}), expected);
    EXPECT_EQ(SelectionRect({110, 70}, {10, 20}), expected);
    EXPECT_EQ(SelectionRect({110, 20}, {10, 70}), expected);
    EXPECT_EQ(SelectionRect({10, 70}, {110, 20}), expected);
}

TEST(ScreenCapture, SizeLabelPlacement)
{
    // With a 60 x 18 label the expected points follow from the numbers: below is bottom + 4 (200
    // gives 204), inside is top + 4, and the right limit is 800 - 60 - 12 = 728. In the 50 px wide
    // form that limit is negative, so x becomes 0.
    const QSize text(60, 18);
    const QSize form(800, 600);
    const struct {
        const char *Name;
        TEdgeRect Selection;
        QSize Form;
        QPoint Expected;
    } cases[] = {
        {"BelowTheSelection", {100, 100, 300, 200}, form, {100, 204}},
        {"TouchingTheBottomGoesAbove", {100, 400, 300, 590}, form, {100, 374}},
        {"JustFitsBelow", {100, 400, 300, 572}, form, {100, 576}},
        {"TopAndBottomGoesInside", {100, 0, 300, 600}, form, {100, 4}},
        {"RightEdgeEnds12PxBefore", {750, 100, 800, 200}, form, {728, 204}},
        {"NeverLeftOfZero", {0, 0, 10, 10}, QSize(50, 600), {0, 14}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SizeLabelPos(c.Selection, text, c.Form), c.Expected) << c.Name;
    EXPECT_EQ(SizeLabelText(1920, 1080), QStringLiteral("1920 × 1080"));
}

QImage Pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 3) % 256));
    return img;
}

TEST(ScreenCapture, FrameShowsTheSelectionUndimmedAndTheRestDarkened)
{
    const QImage screen = Pattern(400, 300);
    const QImage overlay = BuildOverlay(screen);
    EXPECT_NE(overlay.pixel(5, 5), screen.pixel(5, 5));
    QImage back;
    // The frame starts as a null image, so composing must give it its size as well as its pixels.
    ComposeCaptureFrame(back, overlay, screen, true, {100, 50, 200, 150}, 0);
    EXPECT_EQ(back.pixel(150, 100), screen.pixel(150, 100));
    EXPECT_EQ(back.pixel(50, 100), overlay.pixel(50, 100));
    EXPECT_EQ(back.pixel(300, 20), overlay.pixel(300, 20));
    // The frame: white or black on the selection's edge.
    const QRgb edge = back.pixel(150, 50);
    EXPECT_TRUE(edge == qRgb(255, 255, 255) || edge == qRgb(0, 0, 0));
    // The same buffer is used again, so the old selection must be fully painted over by the
    // overlay.
    ComposeCaptureFrame(back, overlay, screen, false, {}, 0);
    EXPECT_EQ(back, overlay);
}

void SendMouse(QWidget &w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The button is the one that changed, while the buttons are those still held after the event,
    // hence NoButton on moves and an empty set on release.
    QMouseEvent event(type, QPointF(p), w.mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

struct TCaptureFixture {
    TCaptureFixture() : Screen(Pattern(300, 200)), Form(Screen, QPoint(-120, -40))
    {
        Form.FEditorProc = [this](QImage &part) {
            ++EditorCalls;
            Received = part;
        };
    }
    // Form is built from Screen, and members are initialised in declaration order, so Screen must
    // stay above it.
    QImage Screen;
    TScreenCaptureForm Form;
    int EditorCalls = 0;
    QImage Received;
};

TEST(ScreenCapture, DragFromBottomRightHandsThatPartToTheEditor)
{
    TCaptureFixture f;
    EXPECT_EQ(f.Form.geometry(), QRect(-120, -40, 300, 200));
    SendMouse(f.Form, QEvent::MouseButtonPress, {150, 120}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(f.Form, QEvent::MouseMove, {90, 70}, Qt::NoButton, Qt::LeftButton);
    SendMouse(f.Form, QEvent::MouseButtonRelease, {50, 30}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.EditorCalls, 1);
    // Press at 150,120 and release at 50,30 give 100 x 90 from 50,30: the release point counts,
    // not the last move, and the form's negative origin plays no part.
    EXPECT_EQ(f.Received, f.Screen.copy(50, 30, 100, 90));
    EXPECT_EQ(f.Form.result(), QDialog::Accepted);
}

TEST(ScreenCapture, EscDuringADragReachesNothing)
{
    TCaptureFixture f;
    SendMouse(f.Form, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(f.Form, QEvent::MouseMove, {90, 70}, Qt::NoButton, Qt::LeftButton);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&f.Form, &esc);
    EXPECT_EQ(f.Form.result(), QDialog::Rejected);
    SendMouse(f.Form, QEvent::MouseButtonRelease, {90, 70}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.EditorCalls, 0);
}

TEST(ScreenCapture, RightButtonIsIgnoredAndAClickEndsWithoutTheEditor)
{
    TCaptureFixture f;
    SendMouse(f.Form, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(f.Form.Selecting());
    SendMouse(f.Form, QEvent::MouseButtonRelease, {90, 70}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(f.EditorCalls, 0);
    SendMouse(f.Form, QEvent::MouseButtonPress, {40, 40}, Qt::LeftButton, Qt::LeftButton);
    // A release on the press point leaves an empty selection: the dialog ends as accepted, but no
    // image is handed over.
    SendMouse(f.Form, QEvent::MouseButtonRelease, {40, 40}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.EditorCalls, 0);
    EXPECT_EQ(f.Form.result(), QDialog::Accepted);
}

} // namespace
