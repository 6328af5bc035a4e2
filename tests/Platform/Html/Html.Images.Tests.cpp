/*
 * Checks how a panel gets its pictures through a resolver callback, for img elements as well as
 * CSS backgrounds. The fixture's resolver logs every source asked for and answers with a small
 * plain image or a null one, so tests can compare sizes, pixels and the log.
 */
#include "HtmlPanelFixture.h"

namespace {

class HtmlImages : public HtmlPanelTest {
protected:
    void SetUp() override
    {
        HtmlPanelTest::SetUp();
        Panel->SetImageResolver([this](const QString &source) {
            Requested << source;
            // A null image is the answer for an unknown source, and the panel then gives the
            // picture no space.
            if (!source.startsWith("_forms/DMM/"))
                return QImage();
            QImage image(16, 12, QImage::Format_ARGB32);
            // The colour depends on the source's ending, so a pixel tells which picture was drawn.
            image.fill(source.endsWith("/94") ? QColor(255, 0, 0) : QColor(0, 0, 255));
            return image;
        });
    }

    QStringList Requested;
};

TEST_F(HtmlImages, PicturesComeFromTheResolverAtTheirOwnSize)
{
    // The first and third picture share a source, and the third has its own style size, so one
    // load covers natural size, scaling and reuse.
    Load("body { margin: 0 }", "<img id=a src='_forms/DMM/svg_vil_18_18/94'><img id=b src='_forms/DMM/ilAVATAR_ICONS/2'>"
                               "<img id=c src='_forms/DMM/svg_vil_18_18/94' style='width: 32px; height: 24px'>");
    EXPECT_EQ(Panel->ViewRect(Id("a")).size(), QSize(16, 12));
    EXPECT_EQ(Panel->ViewRect(Id("c")).size(), QSize(32, 24));
    EXPECT_TRUE(NearColour(ColourOf("a"), QColor(255, 0, 0)));
    EXPECT_TRUE(NearColour(ColourOf("b"), QColor(0, 0, 255)));
    EXPECT_TRUE(NearColour(ColourOf("c"), QColor(255, 0, 0)));
    // Each picture is asked for once, however often it appears or is drawn.
    EXPECT_EQ(Requested.count("_forms/DMM/svg_vil_18_18/94"), 1);
}

TEST_F(HtmlImages, BackgroundImagesAreResolvedTooAndUnknownPicturesTakeNoSpace)
{
    Load("body { margin: 0 } #bg { width: 40px; height: 20px; background: url('_forms/DMM/list/94') no-repeat }",
         "<div id=bg></div><img id=none src='113'><span id=after>x</span>");
    const QRect bg = Panel->ViewRect(Id("bg"));
    // The image is 16 by 12, so (8, 6) is inside it. At x = 30 the box goes on but the unrepeated
    // image has ended, leaving white.
    EXPECT_TRUE(NearColour(PixelAt(bg.topLeft() + QPoint(8, 6)), QColor(255, 0, 0)));
    EXPECT_TRUE(NearColour(PixelAt(bg.topLeft() + QPoint(30, 6)), Qt::white));
    EXPECT_TRUE(Requested.contains("113"));
    EXPECT_EQ(Panel->ViewRect(Id("after")).left(), 0);
}

} // namespace
