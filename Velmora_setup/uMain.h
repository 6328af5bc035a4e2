#pragma once

#include "Velmora_setup/uInstallTask.h"

#include "Platform/Threading/Threading.ThreadPool.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class TfrmLICENSE;

// The installer's window: borderless, 600 x 480, a banner with the agreement, the install button
// and the version, and two pages below it: the install folder, then the outcome. The install
// runs on the thread pool; the window looks at it every 100 ms and changes its controls itself.
class TfrmMAIN : public QWidget {
public:
    // AFolders: where to install (the folder edit starts with AFolders.Install); ASource: where
    // the client program comes from.
    TfrmMAIN(const InstallTask::TSetupFolders &AFolders, const TovrinUtils::TResourceSource &ASource,
             TfrmLICENSE *ALicense, QWidget *AParent = nullptr);
    ~TfrmMAIN() override;

    // How the window asks and tells the user; tests record it instead of a modal box.
    using TMessageProc = std::function<void(const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon)>;
    void SetOnMessage(TMessageProc AValue) { FOnMessage = std::move(AValue); }

    void FormShow();
    void FormButtonClick(QObject *ASender);
    void sbuINSTALLClick();
    void tmrTASK_CHECKERTimer();
    void sclbACCEPT_LICClick();
    void chkACCEPT_LICClick();
    void scGPButton2Click();
    // Chooses the deployment file the installation takes.
    void sbuDEPLOYMENTClick();

    QLineEdit *scGPEdit1 = nullptr;
    QLabel *scGPLabel1 = nullptr;
    QWidget *paMAIN = nullptr;
    QLabel *scGPLabel2 = nullptr;
    QComboBox *scGPComboBox1 = nullptr;
    QLabel *scGPImage1 = nullptr;
    QToolButton *MinButton = nullptr;
    QToolButton *CloseButton = nullptr;
    QPushButton *sbuINSTALL = nullptr;
    QCheckBox *chkACCEPT_LIC = nullptr;
    QPushButton *scGPButton2 = nullptr;
    QStackedWidget *scGPPageViewer1 = nullptr;
    QWidget *pg1 = nullptr;
    QWidget *pg2 = nullptr;
    QWidget *pa1 = nullptr;
    QLabel *scGPLabel3 = nullptr;
    QPushButton *sclbACCEPT_LIC = nullptr;
    QTimer *tmrTASK_CHECKER = nullptr;
    QProgressBar *prb1 = nullptr;
    QPushButton *sbuBUILD = nullptr;
    QWidget *paDEPLOYMENT = nullptr;
    QLineEdit *edtDEPLOYMENT = nullptr;
    QPushButton *sbuDEPLOYMENT = nullptr;
    std::optional<Threading::TTask> task;

protected:
    void showEvent(QShowEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void CreateTasks(const QString &APath, const QString &AWtable);
    // An installer without a client: the window says so and offers nothing to press.
    void ShowNoProgram();
    void ShowMessage(const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon);
    void RestoreCursor();

    InstallTask::TSetupFolders FFolders;
    TovrinUtils::TResourceSource FSource;
    QPointer<TfrmLICENSE> FLicense;
    TMessageProc FOnMessage;
    // Filled by the install task when it fails, read once the poll sees it ended.
    std::shared_ptr<QString> FFailure;
    bool FShownOnce = false;
    bool FCursorSet = false;
};
