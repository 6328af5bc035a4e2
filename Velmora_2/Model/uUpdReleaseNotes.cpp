/*
 * Builds a window with an empty read-only text box above a button; its text is set through the
 * public mmoUPDATE_INFO.
 */
#include "Velmora_2/Model/uUpdReleaseNotes.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Qt::Window keeps this a separate window even with a parent.
TfrmUpdReleaseNotes::TfrmUpdReleaseNotes(QWidget *AParent) : QWidget(AParent, Qt::Window)
{
    setObjectName(QStringLiteral("frmUpdReleaseNotes"));
    setWindowTitle(QStringLiteral("Что нового"));
    resize(520, 420);
    mmoUPDATE_INFO = new QPlainTextEdit(this);
    mmoUPDATE_INFO->setObjectName(QStringLiteral("mmoUPDATE_INFO"));
    mmoUPDATE_INFO->setReadOnly(true);
    btnCLOSE = new QPushButton(QStringLiteral("Закрыть"), this);
    btnCLOSE->setObjectName(QStringLiteral("btnCLOSE"));
    // Hiding destroys nothing, so the instance and its text can be shown again.
    connect(btnCLOSE, &QPushButton::clicked, this, &QWidget::hide);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mmoUPDATE_INFO);
    layout->addWidget(btnCLOSE, 0, Qt::AlignRight);
}
