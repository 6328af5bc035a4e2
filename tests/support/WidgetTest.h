#pragma once

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Scale.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include "support/ManualTimers.h"
#include "support/WidgetInput.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <optional>

// The ground every widget test stands on: the offscreen platform and the bundled test font (the
// GUI test main), a fixed palette, a clock and timers that move only when the test says, scale
// factor 1, translucent windows, and the forms' font names resolving to the test font.
namespace TestSupport {

// A palette that does not depend on the desktop; system colours resolve through it.
inline QPalette FixedPalette()
{
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, QRgb rgb) {
        palette.setColor(QPalette::Active, role, QColor(rgb));
        palette.setColor(QPalette::Inactive, role, QColor(rgb));
        palette.setColor(QPalette::Disabled, role, QColor(rgb));
    };
    set(QPalette::Window, 0xF0F0F0);
    set(QPalette::WindowText, 0x000000);
    set(QPalette::Base, 0xFFFFFF);
    set(QPalette::AlternateBase, 0xF7F7F7);
    set(QPalette::Text, 0x000000);
    set(QPalette::Button, 0xF0F0F0);
    set(QPalette::ButtonText, 0x000000);
    set(QPalette::Highlight, 0x0078D7);
    set(QPalette::HighlightedText, 0xFFFFFF);
    set(QPalette::Light, 0xFFFFFF);
    set(QPalette::Midlight, 0xE3E3E3);
    set(QPalette::Mid, 0xA0A0A0);
    set(QPalette::Dark, 0x696969);
    set(QPalette::Shadow, 0x000000);
    set(QPalette::ToolTipBase, 0xFFFFE1);
    set(QPalette::ToolTipText, 0x000000);
    set(QPalette::Link, 0x0066CC);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6D6D6D));
    return palette;
}

class TWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FPreviousClock = Threading::SetDefaultClock(&Clock);
        FPreviousFactory = Widgets::SetTimerFactory(Timers.Factory());
        FPreviousScale = Widgets::SetScaleFactor(1.0);
        FPreviousCompositor = Widgets::SetCompositorOverride(true);
        FPreviousPalette = QApplication::palette();
        QApplication::setPalette(FixedPalette());
        Widgets::SubstituteNamedFamilies(QApplication::font().family());
    }

    void TearDown() override
    {
        QApplication::setPalette(FPreviousPalette);
        Widgets::SetCompositorOverride(FPreviousCompositor);
        Widgets::SetScaleFactor(FPreviousScale);
        Widgets::SetTimerFactory(FPreviousFactory);
        Threading::SetDefaultClock(FPreviousClock);
    }

    // Moves the clock by AMs, then lets every running timer tick once.
    void Tick(qint64 AMs = 16)
    {
        Clock.Advance(AMs);
        Timers.FireAll();
    }
    void Ticks(int ACount, qint64 AMs = 16)
    {
        for (int i = 0; i < ACount; ++i)
            Tick(AMs);
    }

    Threading::ManualClock Clock{100000};
    TManualTimers Timers;

private:
    Threading::IClock *FPreviousClock = nullptr;
    Threading::TTimerFactory FPreviousFactory;
    double FPreviousScale = 1.0;
    std::optional<bool> FPreviousCompositor;
    QPalette FPreviousPalette;
};

} // namespace TestSupport
