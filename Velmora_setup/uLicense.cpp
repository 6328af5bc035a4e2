/*
 * Builds a fixed-size window without a system frame: a coloured strip with the caption and a close
 * button stands in for the title bar, above a read-only view of the licence text from the
 * program's resources.
 */
#include "Velmora_setup/uLicense.h"

#include "Velmora_setup/TovrinUtils.Setup.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TfrmLICENSE::TfrmLICENSE(QWidget *AParent) : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmLICENSE"));
    setWindowTitle(QStringLiteral("Лицензионное соглашение"));
    setFixedSize(600, 480);

    paTITLE = new QWidget(this);
    paTITLE->setObjectName(QStringLiteral("paTITLE"));
    // A plain child widget does not paint its palette's background by itself; without this the
    // strip's colour would not show.
    paTITLE->setAutoFillBackground(true);
    QPalette title = paTITLE->palette();
    title.setColor(QPalette::Window, QColor(0x2b, 0x57, 0x9a));
    title.setColor(QPalette::WindowText, Qt::white);
    paTITLE->setPalette(title);
    lbCAPTION = new QLabel(QStringLiteral("Лицензионное соглашение"), paTITLE);
    CloseButton = new QToolButton(paTITLE);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    CloseButton->setAutoRaise(true);
    auto *titleLayout = new QHBoxLayout(paTITLE);
    titleLayout->setContentsMargins(12, 4, 4, 4);
    titleLayout->addWidget(lbCAPTION, 1);
    titleLayout->addWidget(CloseButton);

    mmLICENSE = new QPlainTextEdit(this);
    mmLICENSE->setObjectName(QStringLiteral("mmLICENSE"));
    mmLICENSE->setReadOnly(true);
    QFile text(QStringLiteral(":/setup/LICENSE"));
    // If the resource cannot be opened, the window still appears, with an empty text.
    if (text.open(QIODevice::ReadOnly))
        mmLICENSE->setPlainText(QString::fromUtf8(text.readAll()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(paTITLE);
    layout->addWidget(mmLICENSE, 1);

    connect(CloseButton, &QToolButton::clicked, this, [this]() { CloseButtonClick(); });
    TovrinUtils::CentreOnScreen(this);
}

void TfrmLICENSE::CloseButtonClick()
{
    // Closing only hides the window, as it is not set to delete itself, so TfrmMAIN can show the
    // same object again.
    close();
}
