#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include "Platform/Threading/Threading.Timer.h"

#include <QDialog>
#include <QString>

#include <functional>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
namespace Html {
class THtmlPanel;
}

// The login window, shown before anything else of the client is built: the system login, the
// account lookup of the firm's authorization code, the firm login and the first handbook wave
// behind a line of start-up steps, then the user's choice and password, checked on the server.
// A user who is let in starts polling, the login log and the per-user settings.
//
// The entry routine for the program:
//
//     bool ExecuteLogin();
//
// makes the window (its creation logs in to the system database and raises Rtl::Exception with
// the reason when that fails for any reason but an outage), shows it modally and returns true
// when a user was let in, false when the window was left (close button, "Выйти из программы").
// While the server or its database cannot be reached the window says so and tries again by
// itself. DMM and DMA must exist.
bool ExecuteLogin();

class TSQLRestClient;
// The user's password checked on the firm connection (PRC_GET_ACC_INFO_2), which binds the user
// to its session on success. ADone gets the reason for the user, empty when the server let the
// user in. Stops the connection's heartbeat; the caller starts it again.
void CheckUserPassword(TSQLRestClient *AFirm, int AUserID, const QString &APassword, std::function<void(const QString &AError)> ADone);

// The window that logs the user in again after the server lost the session (a restart, an ended
// login): it says so and what is kept, logs the firm connection in again and checks the user's
// password. True when the user is in again; false when the window was left ("Позже").
bool ExecuteRelogin();

class TfrmRELOGIN : public QDialog {
public:
    explicit TfrmRELOGIN(QWidget *AParent = nullptr);
    ~TfrmRELOGIN() override;

    void LoginClick();

    QLabel *lblRELOGIN_INFO = nullptr;
    QLabel *lblRELOGIN_ERROR = nullptr;
    QLineEdit *edtRELOGIN_PASS = nullptr;
    QPushButton *btnRELOGIN = nullptr;
    QPushButton *btnRELOGIN_LATER = nullptr;

private:
    void ShowError(const QString &AText);
    bool FDestroying = false;
};

class TfrmAUTH : public QDialog, public IfrmAUTH {
public:
    static constexpr int kStepIntervalMs = 100;
    static constexpr int kErrorDisplayMs = 1500;
    // A lookup that got no answer is sent again this often.
    static constexpr int kLookupRetryMs = 3000;
    // The progress colour, $BBGGRR.
    static constexpr unsigned kProgressColor = 0x0038BA85;
    static constexpr unsigned kErrorColor = 0x000000FF;
    inline static const QString kSupportPhone = QStringLiteral("8 800 000-00-00");
    inline static const QString kServerErrorText = QStringLiteral("Ошибка выполнения запроса на сервере!");

    // One user of the user choice.
    struct TPopupData {
        int ID = 0;
        int FUNC_ID = 0;
        QString NAME;
        int SEX = 0;
    };

    // FormCreate: reads settings.ini, logs in to the system database (Rtl::Exception when that
    // fails, unless the server cannot reach its database, which is waited out) and starts the
    // account lookup. Registers itself as gShell.AuthForm while it lives.
    explicit TfrmAUTH(QWidget *AParent = nullptr);
    ~TfrmAUTH() override;

    // IfrmAUTH, for the first handbook wave.
    void SetUsers() override;
    void SetStepCounter(int AStep) override { fCOUNTER = AStep; }

    void GetFirmInfo();
    void ConnectToFirmDB();
    // One step of the start-up step machine.
    void tmrPRELOADTimer();
    void OkButtonClick();
    void sbuSAVEClick();
    void CloseButtonClick();
    void sbuHALTClick();
    // True when the chosen user is online; false on any failure.
    bool isUserAlreadyConnected();
    void ShowAuthError(const QString &AText);
    void tmrHideIncorrectPassLabelTimer();

    int fCOUNTER = 1;
    // The parts tests and the program look at.
    QLabel *CaptionLabel = nullptr;
    QPushButton *CloseButton = nullptr;
    QLabel *scGPLabel1 = nullptr;
    QStackedWidget *pvAUTH = nullptr;
    QWidget *pg1 = nullptr;
    QWidget *pg2 = nullptr;
    QWidget *pg3 = nullptr;
    QWidget *pg5 = nullptr;
    QProgressBar *prbPOGR_BAR = nullptr;
    int FProgressAngle = 0;
    Html::THtmlPanel *paProgressInfo = nullptr;
    QComboBox *cbbLOGIN = nullptr;
    QLineEdit *edtPASS = nullptr;
    QPushButton *OkButton = nullptr;
    QLabel *MessageImage = nullptr;
    QComboBox *cbbTIME_ZONES = nullptr;
    QLineEdit *edtAUTH_CODE = nullptr;
    QPushButton *sbuSAVE = nullptr;
    QLabel *AuthImage = nullptr;
    // On the first page while the server or its database cannot be reached: what is waited for.
    QLabel *lblSERVER_WAIT = nullptr;
    Html::THtmlPanel *paFileCorrInfo = nullptr;
    QPushButton *sbuHALT = nullptr;
    std::unique_ptr<Threading::ITimer> tmrPRELOAD;
    std::unique_ptr<Threading::ITimer> tmrHideIncorrectPassLabel;
    std::unique_ptr<Threading::ITimer> tmrLOOKUP_RETRY;
    std::unique_ptr<Threading::ITimer> tmrCLEAR_STEPS;
    // The 46 lines of the time-zone choice: "city  (±hh.mm GMT); offset".
    static const QStringList &TimeZoneLines();
    // The line chosen first for a machine in the zone AZoneId with AStandardHours: the last line of
    // that offset, the first line when none has it. A machine left on UTC tells nothing of where
    // the shop is: it gets Moscow, the shop's own.
    static int PresetTimeZoneLine(const QByteArray &AZoneId, int AStandardHours);

protected:
    void showEvent(QShowEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void BuildForm();
    void FillTimeZones();
    void ResetSteps();
    void AddStep(int ANumber, const QString &AText);
    void MarkStep(int ANumber, bool AOk);
    void SetProgress(int AValue, int AAngle, unsigned AColor);
    void FailAuthCode();
    // The system login: true once it stands. A database the server cannot reach is told and the
    // login tried again; any other failure raises.
    bool ConnectToSystemDB();
    void RetrySystemLogin();
    // AError is the server's word that its database cannot be reached: it is told on the first
    // page and AAgain runs after kLookupRetryMs; true. Any other failure: false, and the notice goes.
    bool WaitForServer(const QString &AError, std::function<void()> AAgain);
    void PasswordChecked(const TPopupData &AUser, const QString &ACheckError);
    void LetIn(const TPopupData &AUser);
    const TPopupData *SelectedUser() const;

    std::vector<TPopupData> FUsers;
    bool FDestroying = false;
    // The firm login waits for the server's database to answer.
    bool FWaitingForFirm = false;
};
