// The editor window driven through its paint-box input: tools, numbers, selection, resize,
// crop and undo, rotation, saving, Esc and the clipboard.

#include "Velmora_2/Sections/uScreenCaptureEditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <numbers>

namespace {

// Drives the editor window through its own input methods: Drag and direct PaintMouse calls supply
// picture coordinates, and Key sends key presses, after which a test reads the items, selection,
// tool and picture. A finished shape returns the tool to the pointer, so tests choose a tool again
// before the next shape; number markers keep theirs. Picture computes its pixels from the
// position, so a fresh call serves as the untouched original after a blur or crop. The last test
// goes through the modal ShowScreenshotEditor and steers the dialog from a timer.
QImage Picture(int w = 300, int h = 200)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 5) % 256, (y * 3) % 256, 90));
    return img;
}

void Drag(TScreenEditor &e, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The modifiers go with all four calls, so Shift counts as held for the whole drag. The extra
    // move to the midpoint makes the shape pass through an intermediate state before its end.
    e.PaintMouseDown(from, Qt::LeftButton, mods);
    e.PaintMouseMove((from + to) / 2, mods);
    e.PaintMouseMove(to, mods);
    e.PaintMouseUp(to, Qt::LeftButton, mods);
}

void Key(TScreenEditor &e, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&e, &event);
}

TEST(ScreenEditor, TooSmallShapesAreDroppedAndAddedOnesReturnToThePointer)
{
    TScreenEditor e(nullptr, Picture());
    e.SetTool(tmRect);
    // A press and release on one point leaves no item and keeps the rectangle tool, so the next
    // drag needs no SetTool. A 3 x 3 shape is already large enough to stay.
    Drag(e, {50, 50}, {50, 50});
    EXPECT_TRUE(e.Items().isEmpty());
    EXPECT_EQ(e.ToolMode(), tmRect);
    Drag(e, {50, 50}, {53, 53});
    ASSERT_EQ(e.Items().size(), 1);
    EXPECT_EQ(e.Items()[0].R, (TEdgeRect{50, 50, 53, 53}));
    EXPECT_EQ(e.ToolMode(), tmPointer);
    EXPECT_EQ(e.SelectedIndex(), 0);
    // Dragged up-left: stored normalised.
    e.SetTool(tmEllipse);
    Drag(e, {120, 90}, {80, 40});
    EXPECT_EQ(e.Items()[1].R, (TEdgeRect{80, 40, 120, 90}));
}

TEST(ScreenEditor, ShiftMakesASteepLineExactlyVertical)
{
    TScreenEditor e(nullptr, Picture());
    e.SetTool(tmLine);
    // The line runs 7 px across and 70 px down: the end takes the start's x and keeps its own y.
    Drag(e, {100, 20}, {107, 90}, Qt::ShiftModifier);
    ASSERT_EQ(e.Items().size(), 1);
    EXPECT_EQ(e.Items()[0].R, (TEdgeRect{100, 20, 100, 90}));
}

TEST(ScreenEditor, NumberMarkersCountUndoAndDelete)
{
    TScreenEditor e(nullptr, Picture());
    e.SetTool(tmNumber);
    // The press alone places a marker, with no release needed. The first is centred on 40,60, so
    // its 32 px square starts at 24,44.
    for (int i = 0; i < 3; ++i)
        e.PaintMouseDown({40 + 50 * i, 60}, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(e.Items().size(), 3);
    EXPECT_EQ(e.Items()[0].Text, "1");
    EXPECT_EQ(e.Items()[2].Text, "3");
    EXPECT_EQ(e.Items()[0].R, (TEdgeRect{24, 44, 56, 76}));
    EXPECT_EQ(e.ToolMode(), tmNumber);
    e.Undo();
    EXPECT_EQ(e.NextNumber(), 3);
    e.PaintMouseDown({200, 60}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(e.Items().last().Text, "3");
    // Deleting the first of three makes the next marker 3 again.
    e.SetTool(tmPointer);
    e.PaintMouseDown({40, 60}, Qt::LeftButton, Qt::NoModifier);
    e.PaintMouseUp({40, 60}, Qt::LeftButton, Qt::NoModifier);
    ASSERT_GE(e.SelectedIndex(), 0);
    // Read through SelectedIndex, because selecting an item can move it within the list.
    EXPECT_EQ(e.Items()[e.SelectedIndex()].Text, "1");
    e.DeleteSelected();
    // Markers 2 and 3 are left, and the next number follows from their count, not from the highest
    // text.
    EXPECT_EQ(e.NextNumber(), 3);
    EXPECT_EQ(e.Items().size(), 2);
}

TEST(ScreenEditor, SelectingAnOlderShapeRaisesItButNotABlurArea)
{
    TScreenEditor e(nullptr, Picture());
    e.SetTool(tmBlur);
    Drag(e, {10, 10}, {60, 60});
    e.SetTool(tmRect);
    Drag(e, {100, 100}, {150, 150});
    e.SetTool(tmHighlight);
    Drag(e, {200, 20}, {250, 80});
    e.PaintMouseDown({120, 120}, Qt::LeftButton, Qt::NoModifier); // the rectangle
    e.PaintMouseUp({120, 120}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(e.Items().last().Kind, skRect);
    // The rectangle was at index 1 and moves to the end, which pushes the highlight down to 1.
    EXPECT_EQ(e.SelectedIndex(), 2);
    e.PaintMouseDown({30, 30}, Qt::LeftButton, Qt::NoModifier); // the blur area
    e.PaintMouseUp({30, 30}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(e.Items()[0].Kind, skBlur);
    // A blur area keeps its place at the bottom of the stack, so selecting it does not put it over
    // the shapes.
    EXPECT_EQ(e.SelectedIndex(), 0);
    // Blur areas show the blurred picture, not the original.
    const QImage result = e.BuildResult();
    QImage blurred = Picture();
    // Radius and passes must equal those the editor uses, since the pixels are compared exactly.
    BoxBlur(blurred, 5, 2);
    EXPECT_EQ(result.pixel(30, 30), blurred.pixel(30, 30));
    EXPECT_EQ(result.pixel(5, 190), Picture().pixel(5, 190));
}

TEST(ScreenEditor, ResizingTextFromTheCornerScalesItsFont)
{
    TScreenEditor e(nullptr, Picture(800, 400));
    // Stands in for the text prompt: returning true accepts the text.
    e.FInputText = [](const QString &, const QString &, QString &text) {
        text = QStringLiteral("Надпись");
        return true;
    };
    e.SetTool(tmText);
    e.PaintMouseDown({20, 20}, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(e.Items().size(), 1);
    const TDrawItem before = e.Items()[0];
    EXPECT_EQ(before.FontSize, 30);
    const QSize s30 = MeasureText(before.Text, 30);
    EXPECT_EQ(before.R, (TEdgeRect{20, 20, 20 + s30.width(), 20 + s30.height()}));
    const QPoint corner = HandlePoint(before, 4);
    // Dragging the corner down by the box's own height doubles it, so 30 becomes 60. The pointer's
    // x stays put, yet the box widens, because it is measured again with the new font.
    Drag(e, corner, corner + QPoint(0, before.R.Height()));
    const TDrawItem after = e.Items()[0];
    EXPECT_EQ(after.FontSize, 60);
    const QSize s60 = MeasureText(before.Text, 60);
    EXPECT_EQ(after.R, (TEdgeRect{20, 20, 20 + s60.width(), 20 + s60.height()}));
}

TEST(ScreenEditor, CropMovesItemsAndUndoRemovesItemsFirst)
{
    TScreenEditor e(nullptr, Picture());
    e.SetTool(tmRect);
    Drag(e, {100, 100}, {150, 150});
    e.SetTool(tmCrop);
    Drag(e, {50, 50}, {58, 120}); // 8 px wide: nothing happens
    EXPECT_EQ(e.Image().size(), QSize(300, 200));
    Drag(e, {50, 40}, {250, 180});
    EXPECT_EQ(e.Image().size(), QSize(200, 140));
    EXPECT_EQ(e.Image().pixel(0, 0), Picture().pixel(50, 40));
    // Items shift by the crop's corner: 100 - 50 = 50 and 100 - 40 = 60.
    EXPECT_EQ(e.Items()[0].R, (TEdgeRect{50, 60, 100, 110}));
    EXPECT_EQ(e.ToolMode(), tmPointer);
    e.SetTool(tmEllipse);
    Drag(e, {10, 10}, {30, 30});
    e.Undo();
    e.Undo();
    EXPECT_TRUE(e.Items().isEmpty());
    EXPECT_EQ(e.Image().size(), QSize(200, 140));
    // Once no items are left, undo steps back over the crop and brings back the picture together
    // with the items it had, at their old coordinates.
    e.Undo();
    EXPECT_EQ(e.Image().size(), QSize(300, 200));
    ASSERT_EQ(e.Items().size(), 1);
    EXPECT_EQ(e.Items()[0].R, (TEdgeRect{100, 100, 150, 150}));
}

TEST(ScreenEditor, HalfATurnOnTheRotationHandleFlipsTheHitArea)
{
    TScreenEditor e(nullptr, Picture(400, 400));
    e.SetTool(tmRect);
    Drag(e, {100, 150}, {300, 170}); // centre 200,160
    const QPoint handle = RotationHandlePoint(e.Items()[0]);
    const QPoint centre = ItemCenter(e.Items()[0]);
    const QPoint opposite = centre * 2 - handle;
    e.PaintMouseDown(handle, Qt::LeftButton, Qt::NoModifier);
    // The handle starts above the centre, so this point is a quarter turn and the next one a half.
    e.PaintMouseMove(centre + QPoint(60, 0), Qt::NoModifier);
    e.PaintMouseMove(opposite, Qt::NoModifier);
    e.PaintMouseUp(opposite, Qt::LeftButton, Qt::NoModifier);
    // A half turn may come out as plus or minus pi, hence the absolute value.
    EXPECT_NEAR(std::abs(e.Items()[0].Angle), std::numbers::pi, 1e-9);
    EXPECT_EQ(HitTest(e.Items(), {110, 160}), 0);
    EXPECT_EQ(HitTest(e.Items(), {200, 120}), -1);
    // The handle now sits below the shape.
    EXPECT_EQ(RotationHandlePoint(e.Items()[0]).y(), 2 * centre.y() - handle.y());
}

TEST(ScreenEditor, SaveChoosesTheFormatByExtension)
{
    QTemporaryDir dir;
    TScreenEditor e(nullptr, Picture());
    // The first bytes of the file show what was really written: the extension is matched in any
    // case, and an unknown one gives a BMP.
    const struct {
        const char *Name;
        QByteArray Magic;
    } cases[] = {
        {"shot.PNG", QByteArray("\x89PNG", 4)},
        {"shot.jpg", QByteArray("\xFF\xD8\xFF", 3)},
        {"shot.bmp", QByteArray("BM")},
        {"shot.dat", QByteArray("BM")},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.Name));
        ASSERT_TRUE(e.SaveResult(path)) << c.Name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.read(4).startsWith(c.Magic)) << c.Name;
    }
}

TEST(ScreenEditor, EscClearsTheSelectionThenClosesWithThePictureOnTheClipboard)
{
    QImage bitmap = Picture(120, 80);
    // Queued before the modal call blocks, so it runs inside the dialog's event loop, where the
    // editor is the active modal widget.
    QTimer::singleShot(0, [] {
        auto *editor = qobject_cast<TScreenEditor *>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        editor->SetTool(tmHighlight);
        Drag(*editor, {10, 10}, {60, 60});
        ASSERT_EQ(editor->SelectedIndex(), 0);
        Key(*editor, Qt::Key_Escape);
        EXPECT_EQ(editor->SelectedIndex(), -1);
        EXPECT_TRUE(editor->isVisible());
        Key(*editor, Qt::Key_Escape);
    });
    EXPECT_TRUE(ShowScreenshotEditor(bitmap));
    // The caller's bitmap receives the result: 30,30 lies in the highlight and changes, 100,70
    // lies outside and does not.
    EXPECT_NE(bitmap.pixel(30, 30), Picture(120, 80).pixel(30, 30));
    EXPECT_EQ(bitmap.pixel(100, 70), Picture(120, 80).pixel(100, 70));
    const QImage clip = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(clip, bitmap.convertToFormat(QImage::Format_RGB32));
}

} // namespace
