// A real window on a real X server (xvfb-run): a base form dimmed below its caption by a busy
// overlay, an error toast over it, and a screenshot of the screen that shows each in place.
// Usage: xvfb_kvtControls [SCREENSHOT.png]
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "Platform/Threading/Threading.TestSupport.h"
#include "support/XvfbTest.h"

#include <QApplication>
#include <QImage>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

const QColor kCaption(32, 64, 128);
const QColor kContent(60, 160, 90);

QWidget *Filled(QWidget *AParent, const QColor &AColor)
{
    auto *widget = new QWidget(AParent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, AColor);
    widget->setPalette(palette);
    return widget;
}

bool Near(const QColor &AActual, const QColor &AExpected, int ATolerance = 4)
{
    return qAbs(AActual.red() - AExpected.red()) <= ATolerance &&
           qAbs(AActual.green() - AExpected.green()) <= ATolerance &&
           qAbs(AActual.blue() - AExpected.blue()) <= ATolerance;
}

std::string Name(const QColor &AColor) { return AColor.name().toStdString(); }

TEST(Xvfb, FormOverlayAndToastShowInPlaceAndTheFormStaysActive)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    SetClientLook(TkvtManager::Default());

    TBaseCustomForm form;
    form.setObjectName(QStringLiteral("frmXvfb"));
    form.setGeometry(0, 0, 1024, 700);
    QWidget *caption = Filled(&form, kCaption);
    caption->resize(1024, 40);
    Widgets::SetAlign(caption, Widgets::TAlign::alTop);
    QWidget *content = Filled(&form, kContent);
    Widgets::SetAlign(content, Widgets::TAlign::alClient);
    auto *title = new TkvtLabel(caption, &form);
    title->SetCaption(QStringLiteral("Заказы"));
    title->Font().SetColor(Widgets::clWhite);
    title->Font().SetSize(12);
    title->setGeometry(10, 8, 200, 24);
    auto *close = new TkvtSpeedButton(caption, &form);
    close->SetCaption(QStringLiteral("✕"));
    close->ApplyPresetTheme(TSpeedButtonTheme::sbtRed);
    close->setGeometry(980, 5, 36, 30);
    auto *maximize = new TkvtSpeedButton(caption, &form);
    maximize->SetCaption(QStringLiteral("□"));
    maximize->setGeometry(940, 5, 36, 30);
    auto *save = new TkvtSpeedButton(content, &form);
    save->SetCaption(QStringLiteral("Сохранить"));
    save->ApplyPresetTheme(TSpeedButtonTheme::sbtBlue);
    save->setGeometry(20, 20, 160, 40);
    TFormHelper::Instance().BindCaptionControls(caption, close, maximize, nullptr);
    form.Loaded();
    Widgets::SetMainForm(&form);

    form.show();
    form.activateWindow();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return form.isActiveWindow(); })) << "the form never became active";

    TkvtFormOverlay overlay(&form);
    overlay.SetCaptionExclusion(caption);
    overlay.ShowOverlay(&form, QStringLiteral("Загрузка заказов…"));
    ShowToast(QStringLiteral("Сервер ответил: <b>время ожидания истекло</b>"), TkvtToastType::ttError);
    ASSERT_EQ(ToastEngine().ToastCount(), 1);
    TkvtToastWindow *toast = ToastEngine().Toasts().front();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return overlay.Alpha() == 255 && toast->IsEntranceComplete() && toast->y() == toast->TargetTop();
    }));
    // Two more rounds so the last frames reach the server.
    for (int i = 0; i < 2; ++i)
        ThreadingTest::PumpMainUntil([] { return true; });
    QCoreApplication::processEvents();

    const QImage shot = XvfbTest::GrabScreen();
    XvfbTest::KeepScreenshot(shot);
    const QColor dimmed(int(kContent.red() * 0.55), int(kContent.green() * 0.55), int(kContent.blue() * 0.55));

    EXPECT_FALSE(Widgets::HasCompositor()) << "Xvfb has no compositing manager";
    const QRect card = toast->CardRect().translated(toast->pos());
    EXPECT_EQ(card.top(), 50);
    EXPECT_TRUE(Near(shot.pixelColor(card.right() - 12, card.bottom() - 6), QColor(255, 79, 79)))
        << "card colour " << Name(shot.pixelColor(card.right() - 12, card.bottom() - 6));
    for (const QPoint &outside : {QPoint(card.left() - 4, card.center().y()), QPoint(card.center().x(), card.bottom() + 4),
                                  QPoint(card.right() + 4, card.top() + 30)})
        EXPECT_TRUE(Near(shot.pixelColor(outside), dimmed)) << "around the card " << Name(shot.pixelColor(outside));

    EXPECT_EQ(shot.pixelColor(500, 20), kCaption) << "the caption is not dimmed";
    EXPECT_TRUE(Near(shot.pixelColor(900, 650), dimmed)) << "below it is " << Name(shot.pixelColor(900, 650));
    const QRectF overlayCard = overlay.CardRect().translated(overlay.OverlayWidget()->mapTo(&form, QPoint()));
    EXPECT_EQ(shot.pixelColor(int(overlayCard.left()) + 8, int(overlayCard.bottom()) - 14), QColor(Qt::white))
        << "the overlay's card";
    EXPECT_TRUE(form.isActiveWindow()) << "a toast never takes the activation";
    EXPECT_EQ(QGuiApplication::focusWindow(), form.windowHandle());

    ToastEngine().CloseAll();
    overlay.HideOverlay();
}

TEST(Xvfb, ComboNearTheScreenBottomOpensItsListAbove_AndTheFormKeepsTheFocus)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TkvtDataList table;
    for (int i = 1; i <= 50; ++i)
        table.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {i, QStringLiteral("Материал %1").arg(i)});
    QWidget form;
    form.setGeometry(100, 600, 400, 160);
    auto *combo = new TkvtLookupComboBox(&form);
    combo->Label().SetPosition(TkvtLabelPosition::lpNone);
    combo->SetBounds(20, 110, 300, 30);
    combo->SetupLookup(&table, QStringLiteral("NAME"), QStringLiteral("ID"));
    combo->DropDownSettings().SetItemColor(Widgets::RGBColor(0x40C0A0));
    form.show();
    form.activateWindow();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return form.isActiveWindow(); })) << "the form never became active";

    combo->SetFocus();
    combo->DropDown();
    ASSERT_TRUE(combo->DroppedDown());
    TkvtLookupDropDownForm *list = combo->DropDownForm();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return list->windowHandle() && list->windowHandle()->isExposed(); }));
    for (int i = 0; i < 2; ++i)
        ThreadingTest::PumpMainUntil([] { return true; });
    QCoreApplication::processEvents();

    const QPoint comboTop = combo->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(list->geometry().bottom() + 1, comboTop.y()) << "above the box";
    EXPECT_EQ(list->height(), 200);
    const QImage shot = XvfbTest::GrabScreen();
    const QPoint inside = list->geometry().topLeft() + QPoint(40, 22 * 2 + 11);
    EXPECT_TRUE(Near(shot.pixelColor(inside), QColor(0x40, 0xC0, 0xA0), 8)) << "the list shows: " << Name(shot.pixelColor(inside));
    EXPECT_TRUE(form.isActiveWindow()) << "the list never takes the activation";
    EXPECT_EQ(QGuiApplication::focusWindow(), form.windowHandle());
    combo->CloseUp();
}

} // namespace
