/*
 * Drives the preview widget and its window without a user: a report is prepared from ten numbered
 * rows, its pages are handed to the widget by pointer, and the widget is steered by calls or
 * synthetic wheel events. Painting is forced with grab where a test needs it, after which render
 * counts, pixels or label texts are read. The report has to be prepared before the widget gets its
 * pages.
 */
#include "ReportTestSupport.h"

#include "Platform/Report/Report.Preview.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

using namespace ReportTest;

namespace {

class ReportPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // startnewpage puts each of the ten rows on a page of its own, so page indexes run from 0
        // to 9 in the tests below.
        Rows = std::make_unique<TRowsDataSet>(QStringLiteral("D"), NumberedRows(10));
        Report.LoadFromXml(R"(<report name="frepTEST"><datasets><dataset name="D"/></datasets><page>
            <masterdata dataset="D" height="20" startnewpage="true"><text width="100" height="10">Страница [Page]</text></masterdata>
            </page></report>)",
                           QStringLiteral("preview.xml"));
        Report.EnabledDataSets = {Rows.get()};
        ASSERT_TRUE(Report.PrepareReport());
        ASSERT_EQ(Report.PreparedPages().Pages.size(), 10u);
        Preview.resize(800, 600);
        Preview.SetPages(&Report.PreparedPages());
    }

    // The pixel delta is empty, so the widget has to use the angle delta, where 120 is one notch
    // and a negative y scrolls down. sendEvent delivers at once, so the scroll bars can be read
    // right after it.
    void Wheel(QPoint ADelta, Qt::KeyboardModifiers AModifiers)
    {
        QWheelEvent e(QPointF(100, 100), QPointF(100, 100), QPoint(), ADelta, Qt::NoButton, AModifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Preview.viewport(), &e);
    }

    // Members are destroyed in reverse order: the widget goes before the report whose pages it
    // shows, and the report before the rows it points to.
    std::unique_ptr<TRowsDataSet> Rows;
    Report::TReport Report;
    Report::TPreviewWidget Preview;
};

TEST_F(ReportPreviewTest, DrawsOnlyVisiblePagesOncePerZoom)
{
    Preview.grab();
    const int first = Preview.RenderedCount();
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 2); // at page width one A4 page and perhaps the top of the next
    Preview.grab();
    EXPECT_EQ(Preview.RenderedCount(), first); // cached
    Preview.SetCurrentPage(6);
    Preview.grab();
    EXPECT_LE(Preview.RenderedCount(), first + 2);
    Preview.SetZoomPercent(50);
    Preview.grab();
    // The count runs on across the zoom change, so the limits build on first: with first = 1 the
    // total must lie from 3 to 12.
    const int afterZoom = Preview.RenderedCount();
    EXPECT_GT(afterZoom, first + 1); // a new zoom draws again, more pages fit
    EXPECT_LT(afterZoom, 10 + first + 2);
}

TEST_F(ReportPreviewTest, NavigatesAndZooms)
{
    EXPECT_EQ(Preview.PageCount(), 10);
    EXPECT_EQ(Preview.CurrentPage(), 0);
    Preview.NextPage();
    EXPECT_EQ(Preview.CurrentPage(), 1);
    Preview.SetCurrentPage(9);
    EXPECT_EQ(Preview.CurrentPage(), 9);
    Preview.SetCurrentPage(42);
    EXPECT_EQ(Preview.CurrentPage(), 9);
    Preview.PriorPage();
    EXPECT_EQ(Preview.CurrentPage(), 8);
    Preview.SetCurrentPage(-3);
    EXPECT_EQ(Preview.CurrentPage(), 0);

    // 12 pixels of silver on either side of the page.
    const QSize view = Preview.viewport()->size();
    const double screenPxPerMm = 96 / 25.4;
    // Page width is the mode at the start. A viewport 780 px wide, for example, gives (780 - 24) /
    // 793.7 = 95.25 percent.
    EXPECT_NEAR(Preview.Zoom(), (view.width() - 24.0) / (210 * screenPxPerMm) * 100, 0.01);
    Preview.SetZoomMode(Report::TZoomMode::zmWholePage);
    EXPECT_NEAR(Preview.Zoom(), (Preview.viewport()->height() - 24.0) / (297 * screenPxPerMm) * 100, 0.01);
    Preview.SetZoomPercent(100);
    EXPECT_DOUBLE_EQ(Preview.Zoom(), 100);
    Preview.SetZoomPercent(1);
    EXPECT_DOUBLE_EQ(Preview.Zoom(), Report::TPreviewWidget::kMinZoom);
    Preview.SetZoomPercent(5000);
    EXPECT_DOUBLE_EQ(Preview.Zoom(), Report::TPreviewWidget::kMaxZoom);
    Preview.SetZoomPercent(100);
    Preview.SetCurrentPage(4);
    Preview.SetZoomPercent(150);
    EXPECT_EQ(Preview.CurrentPage(), 4); // zooming keeps the page in view
}

// A whole page in view shows the silver above and below it and nothing of its neighbours, the
// last page too.
TEST_F(ReportPreviewTest, AWholePageStandsAloneInTheView)
{
    Preview.SetZoomMode(Report::TZoomMode::zmWholePage);
    for (int page : {0, 5, 9}) {
        Preview.SetCurrentPage(page);
        // RGB32 reads back with full alpha, so a pixel can equal qRgb white. Paper of a
        // neighbouring page would show as white in the top or bottom row.
        const QImage view = Preview.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y : {0, view.height() - 1}) {
            int white = 0;
            for (int x = 0; x < view.width(); ++x)
                white += view.pixel(x, y) == qRgb(0xFF, 0xFF, 0xFF);
            EXPECT_EQ(white, 0) << "page " << page << ", row " << y << " of the view";
        }
    }
}

TEST_F(ReportPreviewTest, WheelScrollsZoomsAndAltGoesSideways)
{
    // At 200 percent an A4 page is about 1587 px wide against a widget of 800, so it can scroll
    // sideways too.
    Preview.SetZoomPercent(200);
    QScrollBar *v = Preview.verticalScrollBar();
    QScrollBar *h = Preview.horizontalScrollBar();
    ASSERT_GT(h->maximum(), 0);
    Wheel(QPoint(0, -120), Qt::NoModifier);
    const int down = v->value();
    EXPECT_GT(down, 0);
    EXPECT_EQ(h->value(), 0);
    Wheel(QPoint(0, -120), Qt::AltModifier);
    EXPECT_GT(h->value(), 0);
    EXPECT_EQ(v->value(), down);
    // Touchpad deltas add up: two halves of a third of a notch make one step.
    Wheel(QPoint(0, -20), Qt::NoModifier);
    EXPECT_EQ(v->value(), down);
    // A third of a notch is 40 units: the first 20 are kept, the second 20 complete the step. The
    // full notches before are multiples of 40 and leave no remainder.
    Wheel(QPoint(0, -20), Qt::NoModifier);
    EXPECT_EQ(v->value(), down + v->singleStep());
    Wheel(QPoint(0, 120), Qt::ControlModifier);
    EXPECT_NEAR(Preview.Zoom(), 220, 0.01);
}

TEST_F(ReportPreviewTest, WindowSpeaksRussian)
{
    Report::TPreviewWindow window(&Report);
    window.resize(900, 700);
    QStringList texts;
    for (QAction *a : window.findChild<QToolBar *>()->actions())
        if (!a->text().isEmpty())
            texts.append(a->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Печать")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Сохранить в PDF")));
    EXPECT_TRUE(texts.contains(QStringLiteral("По ширине")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Страница целиком")));
    window.grab();
    // The label is kept and read again after the page change, so the window has to update it in
    // place. Pages count from 0 in calls and from 1 in the text: SetCurrentPage(3) reads as page
    // 4.
    const auto *status = window.statusBar()->findChild<QLabel *>();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Страница 1 из 10"))) << qPrintable(status->text());
    window.Preview()->SetCurrentPage(3);
    window.grab();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Страница 4 из 10")));
}

TEST_F(ReportPreviewTest, ShowReportOpensAPreviewOrNothing)
{
    ASSERT_TRUE(Report.ShowReport());
    ASSERT_NE(Report.PreviewWindow(), nullptr);
    EXPECT_TRUE(Report.PreviewWindow()->isVisible());
    EXPECT_EQ(Report.PreviewWindow()->Preview()->PageCount(), 10);
    Report.PreviewWindow()->close();
    QApplication::processEvents();
    // processEvents leaves out deletions posted outside a running event loop, so they are sent by
    // hand; after that the report must no longer hold the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Report.PreviewWindow(), nullptr);

    Report::TReport broken;
    // [1/0] is sound syntax, so loading succeeds and the failure comes when ShowReport has the
    // expression evaluated.
    broken.LoadFromXml(R"(<report><page><title height="5"><text width="5" height="5">[1/0]</text></title></page></report>)",
                       QStringLiteral("broken.xml"));
    EXPECT_FALSE(broken.ShowReport());
    EXPECT_EQ(broken.PreviewWindow(), nullptr);
}

} // namespace
