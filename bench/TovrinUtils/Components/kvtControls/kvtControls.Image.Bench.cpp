#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtImage.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

// A firm picture as a field holds it: a 5 MB Base64 JPEG, loaded into the image control and
// painted for the first time into a 400 × 300 control (decode, scaling, paint).
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr qsizetype kBase64Size = 5 * 1024 * 1024;

// A noisy photograph-sized JPEG whose Base64 text is about kBase64Size characters.
QString PictureBase64()
{
    QImage image(2400, 1800, QImage::Format_RGB32);
    QRandomGenerator random(20240305);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(int((x + y) % 256), int(random.bounded(256)), int((x * 3) % 256));
    }
    for (int quality = 100; quality > 10; quality -= 5) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "jpeg", quality);
        const QString text = QString::fromLatin1(buffer.data().toBase64());
        if (text.size() <= kBase64Size)
            return text;
    }
    return QString();
}

void BM_ImageLoad(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    static const QString text = PictureBase64();
    QWidget window;
    window.resize(420, 320);
    auto *image = new TkvtImage(&window);
    image->setGeometry(10, 10, 400, 300);
    if (!ShowExposed(window)) {
        state.SkipWithError("the image's window was never exposed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        image->Clear();
        state.ResumeTiming();
        image->LoadFromBase64(text);
        image->repaint();
    }
    if (image->IsEmpty() || text.size() < kBase64Size * 3 / 4)
        state.SkipWithError("the picture was not loaded");
}

VELMORA_BENCH_COMPARE("image_load", "BM_ImageLoad", "", "", bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_ImageLoad)->Unit(benchmark::kMillisecond);
