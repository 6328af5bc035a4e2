#pragma once

#include "Platform/Report/Report.Pages.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QMainWindow>

class QLabel;

// The preview of prepared pages: a silver ground with the pages one under another, zoom to the
// width, to the whole page or by percent. Only pages in view are drawn, each once per zoom.
namespace Report {

class TReport;

enum class TZoomMode { zmPageWidth, zmWholePage, zmPercent };

class TPreviewWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TPreviewWidget(QWidget *AParent = nullptr);

    // The pages are not copied; they must outlive the widget or be replaced first.
    void SetPages(const TPreparedReport *APages);
    int PageCount() const;
    // Counted from 0; the page whose top is nearest to the top of the view.
    int CurrentPage() const;
    void SetCurrentPage(int APage);
    void NextPage() { SetCurrentPage(CurrentPage() + 1); }
    void PriorPage() { SetCurrentPage(CurrentPage() - 1); }

    TZoomMode ZoomMode() const { return FZoomMode; }
    void SetZoomMode(TZoomMode AMode);
    // Percent of the page's real size at 96 dpi.
    double Zoom() const;
    void SetZoomPercent(double APercent);

    // How many page images have been drawn since the pages were set; for tests.
    int RenderedCount() const { return FRenderedCount; }

    static constexpr double kMinZoom = 10;
    static constexpr double kMaxZoom = 800;

signals:
    void CurrentPageChanged(int APage);
    void ZoomChanged(double APercent);

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;
    void scrollContentsBy(int ADx, int ADy) override;

private:
    double PxPerMm() const;
    QRect PageRect(int APage) const;
    const QImage &PageImage(int APage);
    void UpdateScrollBars();
    void ClearCache();

    const TPreparedReport *FPages = nullptr;
    TZoomMode FZoomMode = TZoomMode::zmPageWidth;
    double FZoomPercent = 100;
    QHash<int, QImage> FCache;
    int FRenderedCount = 0;
    int FLastPage = -1;
    QPoint FWheelRemainder;
};

// A window with the preview and its tool bar: navigation, zoom, printing and export to PDF.
class TPreviewWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TPreviewWindow(TReport *AReport, QWidget *AParent = nullptr);
    TPreviewWidget *Preview() const { return FPreview; }

private:
    void UpdateStatus();
    void PrintReport();
    void SavePdf();

    TReport *FReport;
    TPreviewWidget *FPreview;
    QLabel *FStatus;
};

} // namespace Report
