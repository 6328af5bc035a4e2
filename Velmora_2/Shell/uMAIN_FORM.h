#pragma once

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Timer.h"

#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class TkvtSpeedButton;

// The update manager as the main form's button needs it.
class IMainFormUpdater {
public:
    virtual ~IMainFormUpdater() = default;
    virtual TUpdateState State() const = 0;
    virtual QString VersionText() const = 0;
    virtual int Build() const = 0;
    // Stops the checks and the download.
    virtual void Stop() = 0;
    // Verifies the downloaded package and starts it; false when starting failed, with AError
    // telling the user why.
    virtual bool RunInstaller(QString &AError) = 0;
};

// The end of a save: success, or the reason it failed.
using TMainFormSaveProc = std::function<void(bool ASuccess, const QString &AError)>;

// What the main window asks of the data model.
class IMainFormModel {
public:
    virtual ~IMainFormModel() = default;
    virtual QString UserName() const = 0;
    // Negative while nobody is logged in.
    virtual int UserID() const = 0;
    virtual int UserRoleID() const = 0;
    virtual bool AppOnFullScreen() const = 0;
    // USER_BLOCKED of the current user, read anew at every call.
    virtual bool UserBlocked() const = 0;
    virtual void OnFramesCreated() = 0;
    virtual bool FinalInitPending() const = 0;
    virtual void DoFinalInit() = 0;
    virtual bool LoadingInProgress() const = 0;
    virtual void LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason) = 0;
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    // "_forms/DMM/..." pictures for the panels; a null image when unknown.
    virtual QImage FormsImage(const QString &APath) const = 0;
    // Unsaved changes anywhere: the polled lists, every order tab, the tasks section.
    virtual bool HasUnsavedChanges() const = 0;
    virtual bool SaveInProgress() const = 0;
    // Mails not gone out yet: queued, being sent or waiting for another attempt.
    virtual int WaitingMails() const = 0;
    // Saves every change of every section; AOnComplete runs once on the main thread.
    virtual void SaveAllChanges(TMainFormSaveProc AOnComplete) = 0;
    // None while the program has no update manager.
    virtual IMainFormUpdater *UpdateManager() = 0;
    // The currency-rates feed ("https://host/"); empty: no rates are fetched. The CA file names
    // the roots trusted for it, empty for the system's.
    virtual QString RatesBaseUrl() const = 0;
    virtual QString RatesCAFile() const = 0;
};

// One frame of a section, as the main form shows it.
class ISectionFrame {
public:
    virtual ~ISectionFrame() = default;
    virtual QWidget *Widget() = 0;
    // Told every time its section is shown (gPrimary.P, Ch, SCh and SChTab are set by then).
    virtual void FrSHOW() = 0;
};
// Makes the frame of a section on the main form's placeholder; runs while the splash is shown.
using TSectionFrameFactory = std::function<std::unique_ptr<ISectionFrame>(QWidget *APlaceholder)>;

// A day's rate of one currency.
struct TCurrencyRate {
    QString CharCode;
    QString Name;
    int Nominal = 0;
    double Value = 0;
    double Previous = 0;
};
using TCurrencyRates = std::map<QString, TCurrencyRate>;

// The screen capture of another unit: captured, cancelled by the user, or not possible here.
enum class TScreenshotResult { srCaptured, srCancelled, srUnavailable };
using TScreenshotProc = std::function<TScreenshotResult()>;

// The client's main window: the caption bar with the window, screenshot, show-deleted, update
// and currency buttons, the left bar of the role's sections, the frame of the section on screen
// and the status bar. Sections switch from the left bar and each keeps its pages (gSectionPages).
class TfrmMAIN_FORM : public TBaseCustomForm, public IfrmMAIN_FORM {
    Q_OBJECT

public:
    // A full save that has not ended by then counts as failed.
    static constexpr int kFullSaveTimeoutMs = 60000;
    static constexpr int kRatesConnectTimeoutMs = 5000;
    static constexpr int kRatesTotalTimeoutMs = 10000;

    // Sections register their frames before the main form is built; a section without one keeps
    // its left-bar item disabled. An empty factory removes the registration.
    static void RegisterSectionFrame(int ASection, TSectionFrameFactory AFactory);
    // The screen capture; none until a unit sets it.
    static void SetScreenshotProc(TScreenshotProc AProc);

    // FormCreate; AModel must outlive the window.
    explicit TfrmMAIN_FORM(IMainFormModel &AModel);
    ~TfrmMAIN_FORM() override;

    void SetUpdateProgress(double AFraction) override;
    void SetUpdateState(TUpdateState AState, const QString &AVersion, int ABuild) override;
    bool IsShownOnce() const override { return FShownOnce; }
    void SetServerNotice(const QString &ANotice) override;

    // Left-bar click: only integer ids of items that are not disabled count.
    void paLEFTBARElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                 Qt::KeyboardModifiers AShift);
    void NavigateToSection(int ASection);
    // Positive values are taken; -1 leaves a value. With an element, ShowSection follows.
    void SetSectionState(const Html::THtmlElement *AElement, int AShowMode, int ASubPage, int ASecondPage,
                         int AFilesTab);
    void ShowSection(const Html::THtmlElement *AElement, int AShowMode);
    // AMessage is HTML whose data the caller escaped; of its markup only formatting is kept.
    void UpdateMainStatusBar(QObject *ASender, const QString &AMessage, TMessStatusKind AKind, TIndexImage AIndicator);
    void btnUPDATEClick();
    void btnSHOW_DELETEDClick();
    void btnMAKE_SCREENSHOTClick(Qt::KeyboardModifiers AShift);

    // The rates of the feed at ABaseUrl ("daily_json.js" under it); nullopt with AError set when
    // the transfer or the reply failed. Blocking; the abort ends it early.
    static std::optional<TCurrencyRates> FetchCurrencyRates(const QString &ABaseUrl, const QString &ACAFile,
                                                            TTransferAbort &AAbort, QString &AError);
    // The rates of a reply's text; nullopt for anything but the feed's layout.
    static std::optional<TCurrencyRates> ReadCurrencyRates(const QByteArray &AReply, QString &AError);
    void FetchRatesAsync();
    // The rates thread has ended its work (its result may still wait in the main thread's queue).
    bool RatesFetchDone() const { return FRatesDone; }
    // A save of everything runs, for a close or an update that waits for it.
    bool FullSaveRunning() const { return FSaveTimer && FSaveTimer->IsActive(); }
    // The base filter of the grids for the show-deleted state on a page.
    static QString ShowDeletedBaseFilter(bool AShowDeleted, int ASection, int APage);

    // The frame of a section, if the role has one.
    ISectionFrame *SectionFrame(int ASection) const;

    bool FShownOnce = false;
    std::atomic<bool> FClosing{false};

    Html::THtmlPanel *pnlCaption = nullptr;
    TkvtSpeedButton *btnClose = nullptr;
    TkvtSpeedButton *btnMaximize = nullptr;
    TkvtSpeedButton *btnMinimize = nullptr;
    TkvtSpeedButton *btnEUR = nullptr;
    TkvtSpeedButton *btnUSD = nullptr;
    TkvtSpeedButton *btnSHOW_DELETED = nullptr;
    TkvtSpeedButton *btnMAKE_SCREENSHOT = nullptr;
    TkvtSpeedButton *btnUPDATE = nullptr;
    Html::THtmlPanel *paLEFTBAR = nullptr;
    QWidget *paFR_PLACEHOLDER = nullptr;
    QWidget *paSTATUS = nullptr;
    QLabel *stbiINDICATOR = nullptr;
    Html::THtmlPanel *stbMAIN_STBAR = nullptr;
    // "Нет связи с сервером…" in the status bar while the heartbeat cannot reach the server.
    QLabel *lblSERVER_STATE = nullptr;

    // The indicator as set last: glyph 88 (check) or 272 (loader), colour, rotating.
    int IndicatorGlyph() const { return FIndicatorGlyph; }
    QColor IndicatorColor() const { return FIndicatorColor; }
    bool IndicatorRotating() const { return FIndicatorRotating; }

signals:
    // The rates were put on the buttons (tests wait for it).
    void RatesShown();

protected:
    void showEvent(QShowEvent *AEvent) override;
    // FormCloseQuery.
    void closeEvent(QCloseEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void BuildCaption();
    void BuildLeftBar();
    void BuildStatusBar();
    void CreateFrames();
    void ApplyRole();
    void ShowRates(std::optional<double> AUsd, std::optional<double> AEur);
    void DrawIndicator();
    // Waits for a save that runs, then, unless ASaveTheRest is false, saves what is left (with
    // its time-out); tells the outcome once.
    void RunFullSave(TMainFormSaveProc AOnComplete, bool ASaveTheRest = true);
    // The full save, then AOnSaved; a failure is shown as ACaption / AFailure and the reason.
    void SaveAllThen(const QString &ACaption, const QString &AFailure, std::function<void()> AOnSaved);
    void StartInstaller();
    // Closes without the questions (after a save, for the installer, for a blocked user).
    void CloseConfirmed(const QString &AReason);
    void StopRatesThread();
    void EndSession(const QString &AReason);

    IMainFormModel &FModel;
    std::map<int, std::unique_ptr<ISectionFrame>> FFrames;
    std::thread FRatesThread;
    TTransferAbort FRatesAbort;
    std::atomic<bool> FRatesDone{false};
    std::unique_ptr<Threading::ITimer> FSaveTimer;
    std::unique_ptr<Threading::ITimer> FIndicatorTimer;
    std::unique_ptr<Threading::ITimer> FScreenshotTimer;
    quint64 FSaveGeneration = 0;
    bool FCloseConfirmed = false;
    QString FCloseReason = QStringLiteral("app_close");
    bool FSessionEnded = false;
    int FIndicatorGlyph = 0;
    QColor FIndicatorColor;
    bool FIndicatorRotating = false;
    int FIndicatorAngle = 0;
    QPointer<QWindow> FKeyWindow;
    QSet<int> FKeysPressedHere;
};

// The one instance; freed by the shutdown only.
inline TfrmMAIN_FORM *frmMAIN_FORM = nullptr;

