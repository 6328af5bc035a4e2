/*
 * Times the blur and the capture frame on generated noise pictures. The blur runs beside a plain
 * reference with the same radius on copies of the same picture, so the two times can be compared.
 * The source pictures are static and built once, which keeps their cost out of the measured loops.
 * The capture benchmark builds its overlay once from the screen picture and then composes frame
 * after frame into one reused image.
 */
#include "Velmora_2/Sections/uScreenCapture.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>

// The editor's blur of a 4K picture against the per-pixel box blur, and one capture frame over
// a two-monitor 4K desktop.
namespace {

// A fixed seed makes the picture the same on every run. The unsigned multiplication wraps by
// design, and the shift keeps 24 bits, so the alpha byte stays FF.
QImage Noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 state = 0x12345678u;
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    return img;
}

constexpr int kRadius = 5;

// Every pixel sums its 2r+1 neighbours afresh.
void NaivePass(const QImage &src, QImage &dst, bool horizontal)
{
    // With radius 5 the divisor is always 11. Clamping repeats the border pixel: at x = 0, six of
    // the eleven samples read column 0.
    const int w = src.width(), h = src.height(), n = 2 * kRadius + 1;
    for (int y = 0; y < h; ++y) {
        QRgb *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = -kRadius; k <= kRadius; ++k) {
                const int xx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                const int yy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                // Source and target must be different images, or pixels already averaged would
                // enter later sums.
                const QRgb c = reinterpret_cast<const QRgb *>(src.constScanLine(yy))[xx];
                r += qRed(c);
                g += qGreen(c);
                b += qBlue(c);
            }
            out[x] = qRgb(r / n, g / n, b / n);
        }
    }
}

// The shared picture is built on the first call. Callers blur a copy, never this image.
const QImage &Picture4K()
{
    static const QImage img = Noise(3840, 2160);
    return img;
}

void BM_BoxBlur(benchmark::State &AState)
{
    Picture4K();
    for (auto _ : AState) {
        AState.PauseTiming();
        // A deep copy made while the clock is stopped gives each pass an unblurred picture and
        // keeps the copying out of the time.
        QImage img = Picture4K().copy();
        AState.ResumeTiming();
        BoxBlur(img, kRadius, 1);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_BoxBlur)->Unit(benchmark::kMillisecond);

void BM_BoxBlurNaive(benchmark::State &AState)
{
    Picture4K();
    for (auto _ : AState) {
        AState.PauseTiming();
        QImage img = Picture4K().copy();
        AState.ResumeTiming();
        // Allocated with the clock running, so the scratch image counts towards the plain
        // version's time.
        QImage second(img.size(), QImage::Format_RGB32);
        // Rows first, then columns back into the picture: 22 samples per pixel instead of the 121
        // of a full square.
        NaivePass(img, second, true);
        NaivePass(second, img, false);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_BoxBlurNaive)->Unit(benchmark::kMillisecond);

void BM_CaptureCompose(benchmark::State &AState)
{
    // Two 3840-pixel screens side by side. The overlay is built from this picture, so it has to
    // come second.
    static const QImage screen = Noise(7680, 2160);
    static const QImage overlay = BuildOverlay(screen);
    QImage back;
    int phase = 0;
    // The first frame loads the label font.
    ComposeCaptureFrame(back, overlay, screen, true, {10, 10, 100, 100}, 0);
    for (auto _ : AState) {
        // The selection's left edge moves from 1000 to 1049 and starts over, so consecutive frames
        // differ.
        ComposeCaptureFrame(back, overlay, screen, true, {1000 + phase % 50, 300, 5200, 1900}, phase);
        ++phase;
        benchmark::DoNotOptimize(back.constBits());
    }
}
BENCHMARK(BM_CaptureCompose)->Unit(benchmark::kMillisecond);

// Pairs the blur with its plain reference by their registered names.
VELMORA_BENCH_COMPARE("box_blur", "BM_BoxBlur", "naive", "BM_BoxBlurNaive");
VELMORA_BENCH_COMPARE("capture_compose", "BM_CaptureCompose", "", "");

} // namespace
