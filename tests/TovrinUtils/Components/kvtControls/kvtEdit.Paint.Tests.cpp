/*
 * Checks where the edit places its box, text and right button, and what colours its painting
 * leaves in a rendered image. The layout tests run once for each scale factor and compute the
 * expected pixels from the same scaling function and from the metrics of the fonts in use, so they
 * do not depend on the fonts of a machine. The painting tests share one edit created in SetUp and
 * judge the image by single pixels or by the extent of what differs from the background.
 */
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "kvtControlsTestSupport.h"

#include <QFontMetrics>

#include <memory>

namespace {

using namespace ControlsTest;

// The edit's layout at the scale factors 1 and 1.5, and what its painting shows.
class EditLayout : public TControlsTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        // The factor is set before the window and the edit exist, so both are laid out under it
        // from the start.
        Widgets::SetScaleFactor(GetParam());
        Window = std::make_unique<QWidget>();
        Window->resize(400, 200);
        Window->show();
    }
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }
    TkvtEdit *Make(const QString &AText = QString())
    {
        auto *edit = new TkvtEdit(Window.get(), &Owner);
        edit->SetBounds(10, 10, 200, 60);
        edit->show();
        edit->SetText(AText);
        return edit;
    }
    // Expected distances go through the library's own rounding. At 1.5 a distance of 4 becomes 6
    // and one of 6 becomes 9.
    int Scaled(int AValue) const { return Widgets::ScaleInt(AValue, GetParam()); }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
};

TEST_P(EditLayout, LabelTakesItsSideOfTheBox_WithScaledSpacing)
{
    TkvtEdit *edit = Make();
    edit->Label().SetCaption(QStringLiteral("Имя:"));
    edit->Label().SetSpacing(4);
    const int lineHeight = QFontMetrics(edit->Label().Font().ToQFont()).height();
    const int captionWidth = QFontMetrics(edit->Label().Font().ToQFont()).horizontalAdvance(QStringLiteral("Имя:"));
    struct TCase {
        const char *Name;
        TkvtLabelPosition Position;
        int FixedWidth;
        QRect Expected;
    };
    const int sp = Scaled(4);
    // The rectangles are given by their corners, and a QRect corner is inclusive, so a control of
    // 200 by 60 ends at 199 and 59. SetBounds takes final pixels, and only the spacing and the
    // fixed width scale: at 1.5 LeftFixed starts at 75 + 6 = 81. A fixed width of 0 means the
    // measured width of the caption.
    const TCase cases[] = {
        {"Top", TkvtLabelPosition::lpTop, 0, QRect(QPoint(0, lineHeight + sp), QPoint(199, 59))},
        {"Bottom", TkvtLabelPosition::lpBottom, 0, QRect(QPoint(0, 0), QPoint(199, 59 - lineHeight - sp))},
        {"Left", TkvtLabelPosition::lpLeft, 0, QRect(QPoint(captionWidth + sp, 0), QPoint(199, 59))},
        {"LeftFixed", TkvtLabelPosition::lpLeft, 50, QRect(QPoint(Scaled(50) + sp, 0), QPoint(199, 59))},
        {"Right", TkvtLabelPosition::lpRight, 0, QRect(QPoint(0, 0), QPoint(199 - captionWidth - sp, 59))},
        {"InsideKeepsTheWholeControl", TkvtLabelPosition::lpInside, 0, QRect(0, 0, 200, 60)},
        {"NoneKeepsTheWholeControl", TkvtLabelPosition::lpNone, 0, QRect(0, 0, 200, 60)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // One edit serves all rows, so both settings are written each time; otherwise the fixed
        // width of one row would carry over into the next.
        edit->Label().SetPosition(c.Position);
        edit->Label().SetFixedWidth(c.FixedWidth);
        EXPECT_EQ(edit->GetEditRect(), c.Expected);
    }
}

TEST_P(EditLayout, PaddingsAndTheRightButtonScale)
{
    TkvtEdit *edit = Make(QStringLiteral("abc"));
    const QRect box = edit->GetEditRect();
    // The edge is the first pixel behind the text area. It is built from left and width because
    // QRect::right() is one less.
    EXPECT_EQ(edit->GetTextRightEdge(), box.left() + box.width() - Scaled(6));
    EXPECT_EQ(edit->TextStartX(), box.left() + Scaled(6));

    // Counted from the right: padding, button, gap, text. For a box 200 wide at 1.5 the button
    // ends at 191, starts at 179, and the text ends at 173.
    edit->RightButton().SetVisible(true);
    const QRect square = edit->RightButtonRect();
    EXPECT_EQ(square.width(), Scaled(8));
    EXPECT_EQ(square.left() + square.width(), box.left() + box.width() - Scaled(6));
    EXPECT_EQ(edit->GetTextRightEdge(), square.left() - Scaled(4));
    edit->setEnabled(false);
    EXPECT_FALSE(edit->IsRightButtonShown());
    // A hidden button gives its room back to the text, so the edge returns to where it was without
    // one.
    EXPECT_EQ(edit->GetTextRightEdge(), box.left() + box.width() - Scaled(6));
}

TEST_P(EditLayout, LongTextOffset_NeverPassesTheTextBeyondTheBox)
{
    TkvtEdit *edit = Make();
    edit->SetFocus();
    // Typing keeps the caret at the end of the text, which forces the edit to scroll.
    for (int i = 0; i < 80; ++i)
        edit->HandleKeyPress(u'm');
    const int left = edit->GetEditRect().left() + Scaled(6);
    const int available = edit->GetTextRightEdge() - left;
    const QFontMetrics metrics(edit->Font().ToQFont());
    const int textWidth = metrics.horizontalAdvance(edit->Text());
    EXPECT_GT(edit->TextOffset(), 0);
    // The offset may exceed the overflow of the text by one pixel at most; a larger one would
    // leave a gap behind the last character.
    EXPECT_LE(edit->TextOffset(), textWidth - available + 1);
    EXPECT_EQ(edit->TextStartX(), left - edit->TextOffset());
}

// GoogleTest allows only letters, digits and underscores in these names, hence Factor1_5 instead
// of a decimal point.
INSTANTIATE_TEST_SUITE_P(Factors, EditLayout, ::testing::Values(1.0, 1.5),
                         [](const auto &AInfo) { return AInfo.param == 1.0 ? "Factor1" : "Factor1_5"; });

class EditPaint : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 200);
        Window->show();
        Edit = new TkvtEdit(Window.get(), &Owner);
        Edit->SetBounds(10, 10, 200, 40);
        Edit->show();
    }
    void TearDown() override
    {
        // Edit is a child of the window and is deleted with it.
        Window.reset();
        TControlsTest::TearDown();
    }
    // The colour of the border's left edge, halfway down.
    QColor BorderPixel()
    {
        const QImage image = Render(*Edit);
        return QColor(image.pixel(0, image.height() / 2));
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TkvtEdit *Edit = nullptr;
};

TEST_F(EditPaint, InvalidState_KeepsTheErrorBorderWhileFocused)
{
    Edit->SetBorderColorError(Widgets::RGBColor(0xFF0000));
    Edit->SetBorderColorFocused(Widgets::RGBColor(0x0000FF));
    Edit->SetFocus();
    EXPECT_TRUE(Near(BorderPixel(), QColor(0x0000FF)));
    // The state is set directly, so the test covers the choice of border colour without running a
    // validation.
    Edit->Validation().SetState(TkvtValidationState::vsInvalid);
    EXPECT_TRUE(Near(BorderPixel(), QColor(0xFF0000)));
    Edit->setEnabled(false);
    EXPECT_TRUE(Near(BorderPixel(), QColor(0xFF0000))) << "also when disabled";
}

TEST_F(EditPaint, InsideLabel_IsAHintOnlyWhileEmptyAndUnfocused)
{
    Edit->Label().SetCaption(QStringLiteral("WWWW"));
    Edit->Label().SetPosition(TkvtLabelPosition::lpInside);
    const QColor box = Widgets::ColorToQColor(Edit->Color());
    // The crop takes 3 pixels off each side so that the border does not count as ink. What remains
    // is measured against the box colour.
    const auto ink = [&] {
        QImage image = Render(*Edit);
        return InkBounds(image.copy(Edit->GetEditRect().adjusted(3, 3, -3, -3)), box);
    };
    EXPECT_GT(ink().width(), 20) << "the hint shows in the empty field";
    Edit->SetFocus();
    EXPECT_LT(ink().width(), 4) << "focused: the caret at most, no hint";
    // The edit is left before the dot is set, so the image holds neither a caret nor a selection,
    // and only a drawn caption could make the ink wide.
    Edit->DoExit();
    Edit->SetText(QStringLiteral("."));
    const QRect withText = ink();
    EXPECT_LT(withText.width(), 10) << "only the text, not the caption";
}

TEST_F(EditPaint, ZeroSizedControl_PaintsNothing)
{
    Edit->SetBounds(0, 0, 0, 0);
    Edit->SetText(QStringLiteral("x"));
    Edit->repaint();
    // There is nothing to compare; reaching this line after an immediate repaint is the whole
    // check.
    SUCCEED();
}

} // namespace
