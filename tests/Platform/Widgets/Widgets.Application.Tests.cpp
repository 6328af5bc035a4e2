/*
 * Checks application-wide services: the compositor query with its override, the Russian texts for
 * Qt's own dialogs, and the work area of the main form's screen. These change state shared by the
 * process, so the tests undo what they set.
 */
#include "Platform/Widgets/Widgets.Application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace Widgets;

TEST(WidgetsApplication, HasCompositor_AnswersOnAPlatformWithoutX11AndTakesAnOverride)
{
    // Under X11 the answer would depend on the running desktop.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(HasCompositor()) << "the offscreen platform composites its windows itself";
    const std::optional<bool> previous = SetCompositorOverride(false);
    EXPECT_FALSE(HasCompositor());
    // Restores the earlier setting and checks that the replaced one is returned.
    EXPECT_EQ(SetCompositorOverride(previous), std::optional<bool>(false));
}

TEST(WidgetsApplication, QtsOwnDialogsSpeakRussian)
{
    const QString english = QCoreApplication::translate("QFileDialog", "Save As");
    QTranslator *russian = InstallRussianQtTexts();
    ASSERT_NE(russian, nullptr) << "qtbase_ru.qm of qt6-translations-l10n";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Сохранить как"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    // The caller owns the translator and removes it before deleting it.
    QCoreApplication::removeTranslator(russian);
    delete russian;
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), english);
}

TEST(WidgetsApplication, WorkArea_IsTheMainFormsScreenWithoutItsPanels)
{
    // No main form is set yet, so the primary screen counts.
    EXPECT_EQ(ApplicationWorkArea(), QGuiApplication::primaryScreen()->availableGeometry());
    auto form = std::make_unique<QWidget>();
    SetMainForm(form.get());
    EXPECT_EQ(MainForm(), form.get());
    EXPECT_EQ(ApplicationWorkArea(), form->screen()->availableGeometry());
    form.reset();
    EXPECT_EQ(MainForm(), nullptr) << "held weakly";
}

} // namespace
