/*
 * Shows the start-up window and reports loading progress on it. The constructor builds the
 * picture, labels and bar, shows the window, lets it paint, and only then runs the loading
 * callback, so it returns after that callback has. Later, SplashStep moves the bar and the step
 * text through the global frmSPLASH. Both pump the event queue by hand, because the start-up work
 * runs on the same thread that has to repaint.
 */
#include "Velmora_2/Shell/uSplash.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

namespace {

// A soft light around a label's text on the dark picture.
void Glow(QLabel *ALabel)
{
    // With no offset the shadow spreads evenly around the letters and reads as a halo. The label
    // takes ownership of the effect.
    auto *glow = new QGraphicsDropShadowEffect(ALabel);
    glow->setOffset(0, 0);
    glow->setBlurRadius(12);
    glow->setColor(QColor(100, 149, 237, 200));
    ALabel->setGraphicsEffect(glow);
}

QLabel *WhiteLabel(QWidget *AParent, const QString &AName, int APixelSize)
{
    auto *label = new QLabel(AParent);
    label->setObjectName(AName);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Widgets::MakeFont(QStringLiteral("Fira Sans"), APixelSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

} // namespace

TSplashImage::TSplashImage(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("scGPImage1"));
}

void TSplashImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, width(), height());
    background.setColorAt(0, QColor(38, 48, 66));
    background.setColorAt(1, QColor(70, 78, 104));
    painter.fillRect(rect(), background);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(100, 149, 237, 60));
    // Placed by fractions of the size: at 604 x 354 the centre is about (495, 106) and the radius
    // about 195, so the top and right edges cut the circle.
    painter.drawEllipse(QPointF(width() * 0.82, height() * 0.30), height() * 0.55, height() * 0.55);
    painter.setBrush(QColor(100, 149, 237, 35));
    painter.drawEllipse(QPointF(width() * 0.12, height() * 0.95), height() * 0.45, height() * 0.45);
    painter.setPen(Qt::white);
    painter.setFont(Widgets::MakeFont(QStringLiteral("Fira Sans Bold"), 56));
    painter.drawText(rect().adjusted(0, 40, 0, -40), Qt::AlignCenter, QStringLiteral("Velmora 2.0"));
}

void TSplashImage::mouseReleaseEvent(QMouseEvent *AEvent)
{
    // Acts on release inside the picture, so a press dragged off it is cancelled.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()) && OnClick)
        OnClick();
}

TfrmSPLASH::TfrmSPLASH(const std::function<void()> &ALoadHandbooks)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSPLASH"));
    setFixedSize(kClientWidth, kClientHeight);
    scGPImage1 = new TSplashImage(this);
    scGPImage1->OnClick = [this] { Image1Click(); };
    Widgets::SetAlign(scGPImage1, Widgets::TAlign::alClient);

    lblAPP_VERSION = WhiteLabel(scGPImage1, QStringLiteral("lblAPP_VERSION"), 16);
    lblAPP_VERSION->setAlignment(Qt::AlignCenter);
    lblAPP_VERSION->setFixedHeight(65);
    Glow(lblAPP_VERSION);
    Widgets::SetAlign(lblAPP_VERSION, Widgets::TAlign::alTop);

    prbPROGRESS = new QProgressBar(scGPImage1);
    prbPROGRESS->setObjectName(QStringLiteral("prbPROGRESS"));
    prbPROGRESS->setRange(0, 100);
    prbPROGRESS->setValue(0);
    prbPROGRESS->setTextVisible(false);
    prbPROGRESS->setFixedHeight(7);
    Widgets::SetAlign(prbPROGRESS, Widgets::TAlign::alBottom);

    lblLoading = WhiteLabel(scGPImage1, QStringLiteral("lblLoading"), 12);
    lblLoading->setText(QStringLiteral("Загрузка... "));
    lblLoading->setFixedHeight(24);
    lblLoading->setContentsMargins(10, 0, 0, 0);
    Glow(lblLoading);
    Widgets::SetAlign(lblLoading, Widgets::TAlign::alBottom);

    // For a free area of 1920 x 1040 at the origin this gives (959, 519) - (301, 176), so the
    // window moves to (658, 343). Without a screen the default position stays.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();

    // Set before the events are pumped, so the first paint already has it; gPrimary must be filled
    // before the splash is created.
    lblAPP_VERSION->setText(QStringLiteral("Версия ") + gPrimary.AppVersion + QStringLiteral(" Сборка ") +
                            QString::number(gPrimary.AppBuild));
    // Without this the window could stay blank while the callback below holds the constructor.
    QCoreApplication::processEvents();
    if (ALoadHandbooks)
        ALoadHandbooks();
}

// Closing only hides the window, as delete-on-close is not set here, so later SplashStep calls can
// still write to its controls.
void TfrmSPLASH::Image1Click() { close(); }

void SplashStep(QWidget *AFrame, int APercent, const QString &AText)
{
    // A frame without a parent yet gets its alignment when a section first shows it.
    if (AFrame && AFrame->parentWidget())
        Widgets::SetAlign(AFrame, Widgets::TAlign::alClient);
    if (frmSPLASH) {
        // QProgressBar ignores a value outside its range, so a percent below 0 or above 100 leaves
        // the bar where it was.
        frmSPLASH->prbPROGRESS->setValue(APercent);
        frmSPLASH->lblLoading->setText(AText);
    }
    // Runs with or without a splash. Waiting input and timers are handled here too, so other
    // handlers may run between two steps of the caller.
    QCoreApplication::processEvents();
}
