#include "Platform/Widgets/Widgets.Application.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace Widgets;

TEST(WidgetsApplication, HasCompositor_AnswersOnAPlatformWithoutX11AndTakesAnOverride)
{
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(HasCompositor()) << "the offscreen platform composites its windows itself";
    const std::optional<bool> previous = SetCompositorOverride(false);
    EXPECT_FALSE(HasCompositor());
    EXPECT_EQ(SetCompositorOverride(previous), std::optional<bool>(false));
}

TEST(WidgetsApplication, WorkArea_IsTheMainFormsScreenWithoutItsPanels)
{
    EXPECT_EQ(ApplicationWorkArea(), QGuiApplication::primaryScreen()->availableGeometry());
    auto form = std::make_unique<QWidget>();
    SetMainForm(form.get());
    EXPECT_EQ(MainForm(), form.get());
    EXPECT_EQ(ApplicationWorkArea(), form->screen()->availableGeometry());
    form.reset();
    EXPECT_EQ(MainForm(), nullptr) << "held weakly";
}

} // namespace
