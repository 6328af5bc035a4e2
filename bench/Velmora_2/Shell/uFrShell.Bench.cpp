#include "support/BenchReport.h"

#include "Velmora_2/Shell/uFrShell.h"
#include "Velmora_2/Shell/uFrShell.Thumbs.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

// The files panel opening a folder of 500 files, 50 of them pictures of about 50 MB: from the
// navigation to the first paint of the whole list. Thumbnails come later from the workers, so
// the big pictures must not hold up the paint. The pictures are hard links of one file, which
// keeps the disk use at one picture. Reports the longest single main-thread step as well.
namespace {

constexpr int kFiles = 500;
constexpr int kPictures = 50;

bool HasWidgets(benchmark::State &state)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("needs a QApplication");
    return false;
}

// The folder, made once per run.
struct TFolder {
    QTemporaryDir Dir;
    bool Ready = false;

    TFolder()
    {
        // 4096 × 4096 at 24 bits: 48 MB as BMP.
        QImage picture(4096, 4096, QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y) {
            uchar *line = picture.scanLine(y);
            for (int x = 0; x < picture.width() * 3; ++x)
                line[x] = uchar((x * 7 + y * 13) & 0xFF);
        }
        const QString first = Dir.filePath(QStringLiteral("picture_000.bmp"));
        if (!picture.save(first, "BMP"))
            return;
        // Hard links, so the pictures take the disk space of one.
        for (int i = 1; i < kPictures; ++i) {
            const QString name = Dir.filePath(QStringLiteral("picture_%1.bmp").arg(i, 3, 10, QLatin1Char('0')));
            if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0)
                return;
        }
        for (int i = 0; i < kFiles - kPictures; ++i) {
            QFile file(Dir.filePath(QStringLiteral("layout_%1.pdf").arg(i, 3, 10, QLatin1Char('0'))));
            if (!file.open(QIODevice::WriteOnly))
                return;
            file.write(QByteArray(2048, 'x'));
        }
        Ready = true;
    }
};

void BM_FilesPanelOpen(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    static TFolder folder;
    if (!folder.Ready) {
        state.SkipWithError("could not make the folder");
        return;
    }
    double maxStallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto panel = std::make_unique<TFrShell>();
        panel->FrInit();
        panel->resize(1280, 800);
        panel->show();
        QCoreApplication::processEvents();
        QAbstractItemView *view = panel->JamShellList();
        state.ResumeTiming();
        QElapsedTimer total;
        total.start();
        QElapsedTimer step;
        step.start();
        panel->NavigateTo(folder.Dir.path());
        maxStallMs = std::max(maxStallMs, step.nsecsElapsed() / 1e6);
        // Until the model holds every file, then one paint of the view.
        while (view->model()->rowCount(view->rootIndex()) < kFiles) {
            step.restart();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Threading::ProcessPendingCalls();
            maxStallMs = std::max(maxStallMs, step.nsecsElapsed() / 1e6);
            if (total.elapsed() > 30000) {
                state.SkipWithError("the folder never loaded");
                return;
            }
        }
        step.restart();
        view->viewport()->repaint();
        maxStallMs = std::max(maxStallMs, step.nsecsElapsed() / 1e6);
        // The workers' thumbnails are not part of the first paint.
        state.PauseTiming();
        panel->FrClose();
        panel.reset();
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = maxStallMs;
    std::fprintf(stderr, "files_panel_open: longest main-thread step %.1f ms\n", maxStallMs);
}

} // namespace

BENCHMARK(BM_FilesPanelOpen)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("files_panel_open", "BM_FilesPanelOpen", "", "", bench::Unit::Milliseconds);
