/*
 * Checks text measuring, drawing with trimming, the per-font measurer and the tool-tip escaping.
 * Measured sizes are compared with Qt's own metrics for the same font, while drawn text is judged
 * by the rightmost dark pixel or by comparing whole images. The measurer's additive widths matter
 * most to callers that wrap text piece by piece.
 */
#include "Platform/Widgets/Widgets.Text.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Widgets;

QFont TestFont()
{
    // A pixel size keeps the font independent of the screen's resolution, so the fixed widths in
    // the tests keep their meaning.
    QFont font = QApplication::font();
    font.setPixelSize(14);
    return font;
}

// Columns of the image that hold any dark pixel.
int InkRight(const QImage &AImage)
{
    // The result is the rightmost dark column, or -1 when the image has none. The threshold of 128
    // skips the lighter edge pixels of smoothed glyphs.
    int right = -1;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            if (qGray(AImage.pixel(x, y)) < 128)
                right = qMax(right, x);
    return right;
}

TEST(WidgetsText, MeasureText_WrapsAtWordsAndLineBreaks)
{
    const QFont font = TestFont();
    const qreal line = QFontMetricsF(font).height();
    // Empty text is still one line high, though it has no width.
    EXPECT_DOUBLE_EQ(MeasureText(font, QString(), 100).height(), line);
    EXPECT_DOUBLE_EQ(MeasureText(font, QString(), 100).width(), 0);
    const QString text = QStringLiteral("Заказ сохранён на сервере");
    EXPECT_DOUBLE_EQ(MeasureText(font, text, 0).height(), line);
    // At 60 pixels each of the four words gets a line of its own, while width 0 above turns
    // wrapping off.
    EXPECT_DOUBLE_EQ(MeasureText(font, text, 60).height(), 4 * line);
    EXPECT_DOUBLE_EQ(MeasureText(font, QStringLiteral("a\nb"), 300).height(), 2 * line);
    // Width 0 also keeps a line break from starting a second line, unlike the 300 pixels above.
    EXPECT_DOUBLE_EQ(MeasureText(font, QStringLiteral("a\nb"), 0).height(), line);
    EXPECT_LE(MeasureText(font, text, 60).width(), 60);
}

TEST(WidgetsText, DrawText_TrimsTheLastLineThatFitsAndKeepsMarkupAsText)
{
    const QFont font = TestFont();
    const qreal line = QFontMetricsF(font).height();
    const QString text = QStringLiteral("one two three four five six seven eight nine ten");
    auto draw = [&](TTextTrimming ATrimming) {
        // The image is 40 pixels wider than the 80 pixel text rectangle, so text that ran over the
        // right edge would leave ink there to be found.
        QImage image(120, int(2 * line), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        DrawText(painter, QRectF(0, 0, 80, 2 * line), text, font, {Qt::AlignLeft | Qt::AlignTop, true, ATrimming});
        return image;
    };
    EXPECT_LE(InkRight(draw(TTextTrimming::None)), 80);
    EXPECT_LE(InkRight(draw(TTextTrimming::EllipsisWord)), 80);
    EXPECT_NE(draw(TTextTrimming::EllipsisWord), draw(TTextTrimming::None)) << "the ellipsis shows";

    // "<b>" is drawn, not taken as markup: the bold word is as wide as its plain twin plus the tags.
    QImage tagged(300, int(line), QImage::Format_RGB32), plain(300, int(line), QImage::Format_RGB32);
    // Both strings go through the same call without wrapping or trimming, so the only difference
    // in width comes from the tags.
    for (auto [image, s] : {std::pair{&tagged, QStringLiteral("<b>x</b>")}, std::pair{&plain, QStringLiteral("x")}}) {
        image->fill(Qt::white);
        QPainter painter(image);
        painter.setPen(Qt::black);
        DrawText(painter, QRectF(0, 0, 300, line), s, font, {Qt::AlignLeft, false, TTextTrimming::None});
    }
    EXPECT_GT(InkRight(tagged), InkRight(plain) + 20);
}

TEST(WidgetsText, FontMeasurer_AgreesWithTheFontAndMeasuresTabsAndBreaksAsBlanks)
{
    const QFont font = TestFont();
    const QFontMetricsF metrics(font);
    const TFontMeasurer measurer(font);
    EXPECT_EQ(measurer.TextWidth(QString()), 0);
    EXPECT_EQ(measurer.LineHeight(), int(std::ceil(metrics.height())));
    for (const QString &text : {QStringLiteral("Hello world"), QStringLiteral("Заказ сохранён на сервере"),
                                QStringLiteral("0123456789"), QStringLiteral("x")}) {
        const qreal advance = metrics.horizontalAdvance(text);
        // The small tolerance allows for rounding when single advances are added up.
        EXPECT_NEAR(measurer.TextAdvance(text), advance, 0.01) << qPrintable(text);
        // Whole widths are rounded up, so text given that many pixels isn't cut, and the two
        // bounds below keep the excess under one pixel.
        EXPECT_EQ(measurer.TextWidth(text), int(std::ceil(measurer.TextAdvance(text)))) << qPrintable(text);
        EXPECT_GE(measurer.TextWidth(text), advance - 0.01) << qPrintable(text);
        EXPECT_LT(measurer.TextWidth(text), advance + 1) << qPrintable(text);
    }
    // Characters of different pages share low bytes: each keeps its own advance, asked again too.
    const QString kinds = QStringLiteral("A\u0441\u20AC\u4E41\u0141");
    // The second round asks for characters that have already been measured, and must get the same
    // answers.
    for (int round = 0; round < 2; ++round)
        for (const QChar c : kinds)
            EXPECT_DOUBLE_EQ(measurer.TextAdvance(QStringView(&c, 1)), metrics.horizontalAdvance(c)) << int(c.unicode());
    // Pieces add up, which wrapping layouts rely on.
    EXPECT_DOUBLE_EQ(measurer.TextAdvance(u"Заказ сохранён"),
                     measurer.TextAdvance(u"Заказ ") + measurer.TextAdvance(u"сохранён"));
    // A tab, a carriage return and a line feed each count as one space, not as a tab stop or a new
    // line.
    for (const QString &blank : {QStringLiteral("a\tb"), QStringLiteral("a\rb"), QStringLiteral("a\nb")})
        EXPECT_DOUBLE_EQ(measurer.TextAdvance(blank), measurer.TextAdvance(u"a b")) << qPrintable(blank);
}

} // namespace

TEST(WidgetsText, PlainToolTip_ShowsMarkupAndEntitiesAsTheyStand)
{
    for (const QString &text : {QStringLiteral("<b>bold</b> &amp; <img src=x>"), QStringLiteral("a  b\n<i>c</i>"),
                                QStringLiteral("plain")}) {
        const QString tip = PlainToolTip(text);
        // Qt decides by this test whether a tool-tip is rich text, so even "plain" has to pass it;
        // otherwise the escapes would be shown literally.
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << "the tool-tip reads it as the escaped form, never guesses";
        QTextDocument shown;
        shown.setHtml(tip);
        // Reading the HTML back must return the exact input, including the double blank and the
        // line break.
        EXPECT_EQ(shown.toPlainText(), text);
    }
}

