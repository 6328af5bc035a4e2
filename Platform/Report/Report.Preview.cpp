/*
 * Shows prepared pages as one scrolling column and drives that view from a window with a tool bar.
 * Pages are placed in a column measured in pixels at the current scale, and the scroll bar values
 * are the offset from that column to the viewport. Each change of pages, mode or percent drops the
 * cached page images, sets the scroll ranges anew and then repaints, in that order. Painting fills
 * the cache on demand and announces the current page, and the window turns the widget's signals
 * into status text.
 */
#include "Platform/Report/Report.Preview.h"

#include "Platform/Report/Report.Painter.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Report.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

namespace Report {

namespace {

constexpr int kPageGap = 12;
// At 96 dpi a millimetre is about 3.78 pixels, so a page 210 mm wide takes 794 pixels at 100 %.
constexpr double kScreenPxPerMm = 96.0 / 25.4;
constexpr double kWheelZoomStep = 1.1;
const QColor kSilver(0xC0, 0xC0, 0xC0);

} // namespace

TPreviewWidget::TPreviewWidget(QWidget *AParent) : QAbstractScrollArea(AParent)
{
    viewport()->setAutoFillBackground(false);
    setFrameShape(QFrame::NoFrame);
}

void TPreviewWidget::SetPages(const TPreparedReport *APages)
{
    FPages = APages;
    FRenderedCount = 0;
    // No page has this index, so the next paint announces the current page even when it is page 0
    // again.
    FLastPage = -1;
    ClearCache();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

int TPreviewWidget::PageCount() const { return FPages ? int(FPages->Pages.size()) : 0; }

// Scale of the page column. The fit modes measure the first page alone: a viewport 900 wide and a
// page of 210 mm give (900 - 24) / 210 = 4.17, a zoom of 110 %. The floor of 1.0 keeps the scale
// positive when the viewport is smaller than its gaps.
double TPreviewWidget::PxPerMm() const
{
    if (!FPages || FPages->Pages.empty())
        return kScreenPxPerMm;
    const TPreparedPage &first = FPages->Pages.front();
    const QSize area = viewport()->size();
    switch (FZoomMode) {
    case TZoomMode::zmPageWidth:
        return std::max(1.0, (area.width() - 2.0 * kPageGap) / first.Width);
    case TZoomMode::zmWholePage:
        return std::max(1.0, std::min((area.width() - 2.0 * kPageGap) / first.Width, (area.height() - 2.0 * kPageGap) / first.Height));
    case TZoomMode::zmPercent:
        break;
    }
    return kScreenPxPerMm * FZoomPercent / 100.0;
}

double TPreviewWidget::Zoom() const { return PxPerMm() / kScreenPxPerMm * 100.0; }

void TPreviewWidget::SetZoomMode(TZoomMode AMode)
{
    // Taken while the old mode still holds, so that switching from a fit mode to percent keeps the
    // size on screen.
    if (AMode == TZoomMode::zmPercent)
        FZoomPercent = Zoom();
    // Remembered before the scale changes, because the scroll value then points at another place
    // in the column.
    const int page = CurrentPage();
    FZoomMode = AMode;
    ClearCache();
    UpdateScrollBars();
    SetCurrentPage(page);
    viewport()->update();
    emit ZoomChanged(Zoom());
}

void TPreviewWidget::SetZoomPercent(double APercent)
{
    const int page = CurrentPage();
    FZoomMode = TZoomMode::zmPercent;
    FZoomPercent = std::clamp(APercent, kMinZoom, kMaxZoom);
    ClearCache();
    // The range must fit the new scale before the page is restored, since a scroll bar clamps what
    // it is given.
    UpdateScrollBars();
    SetCurrentPage(page);
    viewport()->update();
    emit ZoomChanged(Zoom());
}

// Place of a page in the column, not in the viewport. Two pages of 297 mm at 100 % are 1123 pixels
// high, so the second starts at 12 + 1123 + 12 = 1147. Needs pages to be set and an index within
// them; each call walks the pages again.
QRect TPreviewWidget::PageRect(int APage) const
{
    const double k = PxPerMm();
    int y = kPageGap;
    int maxWidth = 0;
    for (const auto &p : FPages->Pages)
        maxWidth = std::max(maxWidth, int(std::lround(p.Width * k)));
    for (int i = 0; i < APage; ++i)
        y += int(std::lround(FPages->Pages[size_t(i)].Height * k)) + kPageGap;
    const TPreparedPage &page = FPages->Pages[size_t(APage)];
    const int w = int(std::lround(page.Width * k));
    const int h = int(std::lround(page.Height * k));
    const int contentWidth = std::max(maxWidth + 2 * kPageGap, viewport()->width());
    return QRect((contentWidth - w) / 2, y, w, h);
}

void TPreviewWidget::UpdateScrollBars()
{
    if (PageCount() == 0) {
        verticalScrollBar()->setRange(0, 0);
        horizontalScrollBar()->setRange(0, 0);
        return;
    }
    const QRect last = PageRect(PageCount() - 1);
    int maxWidth = 0;
    for (int i = 0; i < PageCount(); ++i)
        maxWidth = std::max(maxWidth, PageRect(i).width());
    const int contentHeight = last.top() + last.height() + kPageGap;
    const int contentWidth = maxWidth + 2 * kPageGap;
    verticalScrollBar()->setRange(0, std::max(0, contentHeight - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(40);
}

// Finds the last page whose top, less the gap, is at or above the scroll position. With the second
// page at 1147 it is current from 1135 on, which is just where SetCurrentPage scrolls to. Without
// pages the result is 0.
int TPreviewWidget::CurrentPage() const
{
    const int top = verticalScrollBar()->value();
    int best = 0;
    for (int i = 0; i < PageCount(); ++i) {
        if (PageRect(i).top() - kPageGap <= top)
            best = i;
        else
            break;
    }
    return best;
}

void TPreviewWidget::SetCurrentPage(int APage)
{
    if (PageCount() == 0)
        return;
    APage = std::clamp(APage, 0, PageCount() - 1);
    verticalScrollBar()->setValue(PageRect(APage).top() - kPageGap);
    viewport()->update();
}

void TPreviewWidget::ClearCache()
{
    FCache.clear();
}

// The reference points into FCache and holds only until the cache changes, so use it at once.
const QImage &TPreviewWidget::PageImage(int APage)
{
    auto it = FCache.find(APage);
    if (it != FCache.end())
        return *it;
    const QRect r = PageRect(APage);
    // Sized in device pixels: at a ratio of 2 a page of 794 by 1123 becomes 1588 by 2246, while
    // DrawPage goes on working in logical pixels.
    QImage image(r.size() * devicePixelRatioF(), QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        DrawPage(painter, FPages->Pages[size_t(APage)], PxPerMm());
    }
    ++FRenderedCount;
    return *FCache.insert(APage, image);
}

void TPreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kSilver);
    if (PageCount() == 0)
        return;
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect view(offset, viewport()->size());
    for (int i = 0; i < PageCount(); ++i) {
        const QRect r = PageRect(i);
        if (r.top() > view.bottom())
            break;
        if (!r.intersects(view)) {
            // Pages far out of view give their images back.
            if (std::abs(i - CurrentPage()) > 2)
                FCache.remove(i);
            continue;
        }
        const QRect target = r.translated(-offset);
        painter.fillRect(target.translated(3, 3), QColor(0x80, 0x80, 0x80));
        painter.drawImage(target.topLeft(), PageImage(i));
    }
    // Announced from painting, so scrolling, zooming and resizing share one place; FLastPage holds
    // back repeats.
    const int page = CurrentPage();
    if (page != FLastPage) {
        FLastPage = page;
        emit CurrentPageChanged(page);
    }
}

void TPreviewWidget::resizeEvent(QResizeEvent *AEvent)
{
    QAbstractScrollArea::resizeEvent(AEvent);
    // A fixed percent does not depend on the viewport, so its images stay good; the fit modes
    // change scale with it.
    if (FZoomMode != TZoomMode::zmPercent)
        ClearCache();
    UpdateScrollBars();
}

void TPreviewWidget::scrollContentsBy(int, int)
{
    viewport()->update();
}

// Ctrl zooms, Shift or Alt alone scrolls sideways, the plain wheel scrolls down the pages;
// partial deltas of touchpads add up to whole notches.
void TPreviewWidget::wheelEvent(QWheelEvent *AEvent)
{
    const Qt::KeyboardModifiers mods = AEvent->modifiers();
    QPoint delta = AEvent->angleDelta();
    if (mods == Qt::ControlModifier) {
        // Zooming gathers in y and scrolling in x, so the two do not mix. Four touchpad deltas of
        // 30 make one notch of 120.
        FWheelRemainder.ry() += delta.y();
        while (std::abs(FWheelRemainder.y()) >= QWheelEvent::DefaultDeltasPerStep) {
            const bool in = FWheelRemainder.y() > 0;
            FWheelRemainder.ry() -= in ? QWheelEvent::DefaultDeltasPerStep : -QWheelEvent::DefaultDeltasPerStep;
            SetZoomPercent(in ? Zoom() * kWheelZoomStep : Zoom() / kWheelZoomStep);
        }
        AEvent->accept();
        return;
    }
    // Qt turns Alt + wheel into a horizontal delta already on some platforms.
    const bool horizontal = mods == Qt::AltModifier || mods == Qt::ShiftModifier;
    const int amount = delta.y() != 0 ? delta.y() : delta.x();
    QScrollBar *bar = horizontal || delta.y() == 0 ? horizontalScrollBar() : verticalScrollBar();
    FWheelRemainder.rx() += amount;
    // A third of a notch, 40, is one step: a full notch moves 3 steps of 40 pixels. A delta of 50
    // gives one step and leaves 10; -50 gives -1 and leaves -10, as division rounds toward zero.
    const int steps = FWheelRemainder.x() / (QWheelEvent::DefaultDeltasPerStep / 3);
    FWheelRemainder.rx() -= steps * (QWheelEvent::DefaultDeltasPerStep / 3);
    bar->setValue(bar->value() - steps * bar->singleStep());
    AEvent->accept();
}

// AReport is not owned and must outlive the window, which shows the report's own pages.
TPreviewWindow::TPreviewWindow(TReport *AReport, QWidget *AParent)
    : QMainWindow(AParent), FReport(AReport), FPreview(new TPreviewWidget(this)), FStatus(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    setCentralWidget(FPreview);
    QToolBar *bar = addToolBar(QStringLiteral("Просмотр"));
    bar->setMovable(false);
    bar->addAction(QStringLiteral("Печать"), this, &TPreviewWindow::PrintReport);
    bar->addAction(QStringLiteral("Сохранить в PDF"), this, &TPreviewWindow::SavePdf);
    bar->addSeparator();
    bar->addAction(QStringLiteral("Первая"), this, [this] { FPreview->SetCurrentPage(0); });
    bar->addAction(QStringLiteral("Предыдущая"), this, [this] { FPreview->PriorPage(); });
    bar->addAction(QStringLiteral("Следующая"), this, [this] { FPreview->NextPage(); });
    bar->addAction(QStringLiteral("Последняя"), this, [this] { FPreview->SetCurrentPage(FPreview->PageCount() - 1); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("По ширине"), this, [this] { FPreview->SetZoomMode(TZoomMode::zmPageWidth); });
    bar->addAction(QStringLiteral("Страница целиком"), this, [this] { FPreview->SetZoomMode(TZoomMode::zmWholePage); });
    auto *zoom = new QComboBox(bar);
    zoom->setObjectName(QStringLiteral("cbZoom"));
    for (int percent : {50, 75, 100, 150, 200})
        zoom->addItem(QStringLiteral("%1 %").arg(percent), percent);
    zoom->setCurrentIndex(-1);
    zoom->setPlaceholderText(QStringLiteral("Масштаб"));
    // activated also fires when the same entry is picked again, so a preset works after the wheel
    // has changed the zoom.
    connect(zoom, &QComboBox::activated, this, [this, zoom](int AIndex) { FPreview->SetZoomPercent(zoom->itemData(AIndex).toInt()); });
    bar->addWidget(zoom);
    statusBar()->addWidget(FStatus);
    connect(FPreview, &TPreviewWidget::CurrentPageChanged, this, &TPreviewWindow::UpdateStatus);
    connect(FPreview, &TPreviewWidget::ZoomChanged, this, &TPreviewWindow::UpdateStatus);
    FPreview->SetPages(&FReport->PreparedPages());
    resize(900, 1000);
    UpdateStatus();
}

// Asks the preview for everything instead of using the signals' arguments, so one method serves
// both signals. Pages count from 1 here, and 0 of 0 stands for none.
void TPreviewWindow::UpdateStatus()
{
    FStatus->setText(QStringLiteral("Страница %1 из %2    Масштаб %3 %")
                         .arg(FPreview->PageCount() ? FPreview->CurrentPage() + 1 : 0)
                         .arg(FPreview->PageCount())
                         .arg(qRound(FPreview->Zoom())));
}

void TPreviewWindow::PrintReport()
{
    QPrinter printer(QPrinter::HighResolution);
    if (!FReport->PrinterName.isEmpty())
        printer.setPrinterName(FReport->PrinterName);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Печать"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!FReport->Print(printer))
        QMessageBox::warning(this, QStringLiteral("Печать"), QStringLiteral("Не удалось начать печать на принтере «%1».")
                                                                 .arg(printer.printerName()));
}

void TPreviewWindow::SavePdf()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить в PDF"), FReport->Name + QStringLiteral(".pdf"),
                                                      QStringLiteral("Документ PDF (*.pdf)"));
    if (file.isEmpty())
        return;
    try {
        // A copy, so the title filled in below does not stay in the report.
        TPdfOptions options = FReport->PdfExport;
        if (options.Title.isEmpty())
            options.Title = FReport->Name;
        ExportToPdf(FReport->PreparedPages(), file, options);
    } catch (const Rtl::Exception &e) {
        QMessageBox::warning(this, QStringLiteral("Сохранить в PDF"), QStringLiteral("Файл не сохранён: %1").arg(e.Message()));
    }
}

} // namespace Report
