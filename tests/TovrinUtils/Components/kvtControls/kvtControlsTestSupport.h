#pragma once

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Widgets/Widgets.Text.h"

#include "support/WidgetTest.h"

#include <QImage>

// A widget test that also starts every control test with the process-wide manager, toast engine
// and form helper made afresh (so they take this test's timers and defaults) and frees them after.
namespace ControlsTest {

using namespace TestSupport;

class TControlsTest : public TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        Reset();
    }
    void TearDown() override
    {
        Reset();
        TWidgetTest::TearDown();
    }

    static TkvtManager &Manager() { return TkvtManager::Default(); }

private:
    static void Reset()
    {
        delete &ToastEngine();
        TFormHelper::ReleaseInstance();
        delete &TkvtManager::Default();
    }
};

// Every character AAdvance pixels wide, lines ALineHeight high: layouts come out as exact numbers.
class TFixedMeasurer final : public Widgets::TTextMeasurer {
public:
    explicit TFixedMeasurer(int AAdvance = 10, int ALineHeight = 16) : FAdvance(AAdvance), FLineHeight(ALineHeight) {}
    int TextWidth(QStringView AText) const override { return int(AText.size()) * FAdvance; }
    int LineHeight() const override { return FLineHeight; }

private:
    int FAdvance;
    int FLineHeight;
};

// Pixel comparisons with a little room for anti-aliasing.
inline bool Near(const QColor &AActual, const QColor &AExpected, int ATolerance = 3)
{
    return qAbs(AActual.red() - AExpected.red()) <= ATolerance &&
           qAbs(AActual.green() - AExpected.green()) <= ATolerance &&
           qAbs(AActual.blue() - AExpected.blue()) <= ATolerance;
}

// The bounding box of the pixels that differ from ABackground.
inline QRect InkBounds(const QImage &AImage, const QColor &ABackground, int ATolerance = 40)
{
    QRect bounds;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            if (!Near(QColor(AImage.pixel(x, y)), ABackground, ATolerance))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace ControlsTest
