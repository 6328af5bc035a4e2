#include "Velmora_2/Shell/uMAIN_FORM.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/uSplash.h"

#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

bool IsOfficeRole(int ARoleID) { return ARoleID == 0 || ARoleID == 1 || ARoleID == 6 || ARoleID == 10; }

TfrmMAIN_FORM::TfrmMAIN_FORM(IMainFormModel &AModel) : FModel(AModel)
{
    setObjectName(QStringLiteral("frmMAIN_FORM"));
    setWindowTitle(QStringLiteral("Velmora: ") + FModel.UserName());
    setFont(Widgets::MakeFont(QStringLiteral("Fira Sans"), Widgets::PointsToPixels(10)));
    resize(1280, 800);
    if (FModel.AppOnFullScreen())
        setWindowState(Qt::WindowMaximized);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    pnlCaption = new QLabel(central);
    pnlCaption->setObjectName(QStringLiteral("pnlCaption"));
    pnlCaption->setTextFormat(Qt::PlainText);
    pnlCaption->setText(QStringLiteral("☰ Velmora %1%2 [%3]")
                            .arg(gPrimary.LastSessionIsLocal ? QStringLiteral("[Localhost] ") : QString(),
                                 QStringLiteral("Версия: ") + gPrimary.AppVersion + QStringLiteral(" Сборка: ") +
                                     QString::number(gPrimary.AppBuild),
                                 FModel.UserName()));
    pnlCaption->setFont(Widgets::MakeFont(QStringLiteral("Fira Sans"), 22));
    btnUPDATE = new QPushButton(QStringLiteral("Доступно обновление"), central);
    btnUPDATE->setObjectName(QStringLiteral("btnUPDATE"));
    btnUPDATE->hide();
    layout->addWidget(pnlCaption);
    layout->addWidget(btnUPDATE, 0, Qt::AlignLeft);
    layout->addStretch(1);
    setCentralWidget(central);

    frmMAIN_FORM = this;
    Widgets::SetMainForm(this);
    gShell.MainForm = this;

    FModel.OnFramesCreated();
    SplashStep(nullptr, 100, QStringLiteral("Подготовка к запуску ... "));
    if (frmSPLASH) {
        frmSPLASH->lblLoading->hide();
        frmSPLASH->prbPROGRESS->hide();
        frmSPLASH->close();
    }
    const bool office = IsOfficeRole(FModel.UserRoleID());
    gPrimary.P = office ? 2 : 3;
    gPrimary.Ch = 1;
}

TfrmMAIN_FORM::~TfrmMAIN_FORM()
{
    FClosing = true;
    if (gShell.MainForm == this)
        gShell.MainForm = nullptr;
    if (frmMAIN_FORM == this)
        frmMAIN_FORM = nullptr;
}

void TfrmMAIN_FORM::SetUpdateProgress(double AFraction)
{
    btnUPDATE->setText(QStringLiteral("Загрузка… %1%").arg(std::lround(AFraction * 100)));
}

void TfrmMAIN_FORM::SetUpdateState(TUpdateState AState, const QString &AVersion, int)
{
    if (AState == TUpdateState::usReady) {
        btnUPDATE->setText(QStringLiteral("Обновить до %1").arg(AVersion));
        btnUPDATE->show();
    } else
        btnUPDATE->hide();
}

void TfrmMAIN_FORM::showEvent(QShowEvent *AEvent)
{
    QMainWindow::showEvent(AEvent);
    if (FShownOnce)
        return;
    FShownOnce = true;
    // Behind the showing itself; a window freed meanwhile drops the call.
    Threading::ForceQueue(this, [this] {
        if (FClosing)
            return;
        TovrinUtils::ForceForegroundWindow(this);
        if (FModel.FinalInitPending())
            FModel.DoFinalInit();
    });
}

void TfrmMAIN_FORM::closeEvent(QCloseEvent *AEvent)
{
    if (FModel.LoadingInProgress()) {
        AEvent->ignore();
        return;
    }
    if (ShowConfirmMessage(QStringLiteral("Подтверждение"), QStringLiteral("Закрыть программу ?")) != TfrmMessages::mrOk) {
        AEvent->ignore();
        return;
    }
    FClosing = true;
    const int userID = FModel.UserID();
    if (userID >= 0)
        FModel.LogUserLogout(QStringLiteral("%1").arg(gPrimary.AccountID, 4, 10, QLatin1Char('0')), userID,
                             QStringLiteral("app_close"));
    AEvent->accept();
    // The program ends with its main window, whatever other windows are still open.
    QCoreApplication::quit();
}
