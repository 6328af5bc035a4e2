/*
 * Runs the program from process setup to exit and wires its sections, shared windows and services
 * together. RunProgram drives an IProgramParts through a fixed start-up, the message loop and a
 * shutdown that frees just what was begun; TVelmora2Parts supplies the real steps. The parts meet
 * through globals such as DMM, DMA, gShell, gOrders and gSections, so creation order matters: the
 * data modules come before the main form, which comes before the shared windows, and the shutdown
 * takes them down again with the data modules last. Saving is a separate path: SaveSteps lists
 * what is dirty, RunSaveSteps works through the list one asynchronous step at a time, and the main
 * form reaches both through TMainFormModel.
 */
#include "Velmora_2/Shell/Velmora_2.h"

#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/uUpdReleaseNotes.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Model/umUpdateManager.h"
#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Orders/uAUDIT.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/uSERVICE.h"
#include "Velmora_2/Sections/uBkkDocEdit.h"
#include "Velmora_2/Sections/uBlanks.h"
#include "Velmora_2/Sections/uCUSTOMERS.h"
#include "Velmora_2/Sections/uDOCS.h"
#include "Velmora_2/Sections/uFiscCheck.h"
#include "Velmora_2/Sections/uMail.h"
#include "Velmora_2/Sections/uSTORAGE.h"
#include "Velmora_2/Sections/uScreenCapture.h"
#include "Velmora_2/Sections/uTASKS.h"
#include "Velmora_2/Sections/ucFISCAL.h"
#include "Velmora_2/Sections/ucTASKS.h"
#include "Velmora_2/Shell/uMAIN_FORM.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/uFrShell.h"
#include "Velmora_2/Shell/uSplash.h"
#include "Velmora_2/Shell/ucNOTIFICA.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucKEYBOARD.h"
#include "Velmora_2/Shell/ucMENUS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/TovrinUtils.h"

#include <map>

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/RunMarker/RunMarker.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.WindowOwners.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QPointer>


namespace {

// Runs one step; what it raises goes to AParts and leaves the result at 1.
template <typename F>
void Guarded(IProgramParts &AParts, int &AResult, F &&AStep)
{
    try {
        AStep();
    } catch (...) {
        // Set before the error is reported and not reset by later steps: a message loop that
        // returned 0 still ends as exit code 1 when one of the Free steps throws.
        AResult = 1;
        AParts.HandleException(std::current_exception());
    }
}

// Deletes a global object and clears its pointer. The exchange nulls the pointer before the
// destructor runs, so code reached from that destructor which tests the global finds null instead
// of a half-destroyed object. A null pointer is fine, because delete then does nothing.
template <typename T>
void FreeGlobal(T *&AInstance)
{
    delete std::exchange(AInstance, nullptr);
}

} // namespace

// Returns the message loop's exit code, 0 when the login is declined, or 1 when a guarded step
// threw.
int RunProgram(IProgramParts &AParts)
{
    // Runs outside Guarded: an exception here goes straight to the caller, at a point where none
    // of the parts below exist and so none has to be freed.
    AParts.PrepareProcess();
    int result = 0;
    // What the start-up began to make, so the shutdown frees nothing else.
    bool dmm = false, dma = false, splash = false, mainForm = false, shared = false;
    // The whole start-up is one guarded step, so the first exception skips the rest of it. Each
    // flag is set before its Create call, not after, so a part that throws halfway through its
    // creation is still given to its Free call. Example: if CreateMainForm throws, mainForm is
    // true and shared is false, so the splash, the main form, DMA and DMM are freed and the result
    // is 1.
    Guarded(AParts, result, [&] {
        dmm = true;
        AParts.CreateDMM();
        dma = true;
        AParts.CreateDMA();
        // A declined login leaves only this lambda: the result stays 0, and the shutdown below
        // still frees DMA and DMM.
        if (!AParts.RunLogin())
            return;
        splash = true;
        AParts.CreateSplash();
        mainForm = true;
        AParts.CreateMainForm();
        shared = true;
        AParts.CreateSharedWindows();
        const int loop = AParts.RunMessageLoop();
        result = loop;
    });
    // Each Free call has its own guard, so a failing one does not keep the others from running.
    // The data modules go last because the main form's model dereferences DMM and DMA, mostly
    // without testing them.
    if (shared)
        Guarded(AParts, result, [&] { AParts.FreeSharedWindows(); });
    if (splash)
        Guarded(AParts, result, [&] { AParts.FreeSplash(); });
    // The release notes window is made in CreateSharedWindows, hence the same flag, but it is
    // freed in a step of its own after the splash.
    if (shared)
        Guarded(AParts, result, [&] { AParts.FreeReleaseNotes(); });
    if (mainForm)
        Guarded(AParts, result, [&] { AParts.FreeMainForm(); });
    if (dma)
        Guarded(AParts, result, [&] { AParts.FreeDMA(); });
    if (dmm)
        Guarded(AParts, result, [&] { AParts.FreeDMM(); });
    return result;
}

void SetHighlightColor()
{
    QPalette palette = QApplication::palette();
    const QColor blue(100, 149, 237);
    // All three groups are set, so a selection keeps its colour when its window loses the focus or
    // its control is disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Highlight, blue);
    QApplication::setPalette(palette);
}

void SetNumberFormat()
{
    // The settings come by reference, so the change holds for all code that formats through them:
    // with grouping, 1234567.5 reads 1 234 567,5.
    Rtl::TFormatSettings &settings = Rtl::FormatSettings();
    settings.ThousandSeparator = u' ';
    settings.DecimalSeparator = u',';
}

bool RegisterFonts()
{
    // Missing fonts are no reason to stop: PrepareProcess ignores the result and the start-up goes
    // on after the warning.
    if (Widgets::RegisterApplicationFonts())
        return true;
    qWarning("the forms' fonts are missing; Qt's default font stands in");
    return false;
}

void InstallExceptionHandler()
{
    // Install comes first because the log path is set on the instance. "logs" is joined directly
    // to the cache folder's path, which therefore has to end with a separator. mkpath also creates
    // missing parent folders and accepts a folder that already exists.
    TExceptionHandler::Install();
    const QString folder = TovrinUtils::GetAppCacheFolder() + QStringLiteral("logs");
    QDir().mkpath(folder);
    TExceptionHandler::Instance()->SetLogPath(folder + QStringLiteral("/errors.log"));
}

namespace {

using TSaveStep = std::function<void(TMainFormSaveProc ANext)>;
// What waits to be saved, one step each: every order tab's batch, the tasks section's batch,
// the service section's hierarchies' batches (new rows there refer to each other by their
// temporary ids, which only their batch resolves), then the polled lists' chain.
std::vector<TSaveStep> SaveSteps()
{
    std::vector<TSaveStep> steps;
    if (gOrders.FrORDERS)
        for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS()) {
            if (!tab)
                continue;
            // Comes before the test so that an edit still pending in the tab counts as a change;
            // otherwise the tab could be passed over and that edit left out of the save.
            tab->CommitPendingEdits();
            if (!tab->HasWOChanges())
                continue;
            // The step may run long after the list was built, since earlier steps finish
            // asynchronously. It therefore looks the tab up in the current list by its address
            // before calling anything on it.
            steps.push_back([tab](TMainFormSaveProc ANext) {
                // A tab closed meanwhile has nothing left to save.
                if (!gOrders.FrORDERS || !gOrders.FrORDERS->frlWO_ORDERS().contains(tab))
                    return ANext(true, QString());
                // The tab's save takes a busy level that its end gives back.
                tab->SaveWO_Start([ANext](bool ASuccess, const QString &AError) {
                    if (DMA)
                        DMA->EndBusy();
                    ANext(ASuccess, AError);
                });
            });
        }
    // A tasks section that has gone by the time its turn comes counts as success, like a closed
    // tab, and lets the following steps run.
    if (gSections.FrTASKS && gSections.FrTASKS->HasWOChanges())
        steps.push_back([](TMainFormSaveProc ANext) {
            if (!gSections.FrTASKS)
                return ANext(true, QString());
            gSections.FrTASKS->SaveWO_Start(std::move(ANext));
        });
    // Here a missing DMA is a failure, unlike a closed tab or section: the changes cannot reach
    // the server, so the chain must stop and say so.
    if (DMA && DMA->HierarchiesChanged())
        steps.push_back([](TMainFormSaveProc ANext) {
            if (!DMA)
                return ANext(false, QStringLiteral("Нет соединения с сервером"));
            DMA->SaveChangedHierarchies(std::move(ANext));
        });
    if (DMA && DMA->FPolling() && DMA->FPolling()->HasUnsavedChanges())
        steps.push_back([](TMainFormSaveProc ANext) {
            if (!DMA || !DMA->FPolling())
                return ANext(false, QStringLiteral("Нет соединения с сервером"));
            // Opens an update bracket that the completion callback closes, on success and on
            // failure alike. Both ends test DMM, which may have gone before the answer arrives.
            if (DMM)
                DMM->BeginUpdateAll();
            DMA->FPolling()->SaveAll([ANext](bool ASuccess, const QString &AError) {
                if (DMM)
                    DMM->EndUpdateAll();
                if (DMA)
                    DMA->RefreshSaveButtonState();
                // The user is told in Russian what stays unsaved (rows another user deleted were
                // named by their own warning).
                const QString text = !ASuccess && DMA ? DMA->SaveFailureText(AError) : AError;
                // When no Russian text could be made for a failure, the raw error is passed on, so
                // the caller still gets what is known.
                ANext(ASuccess, text.isEmpty() ? AError : text);
            });
        });
    // A password typed on the accounts page goes last: a new account has its server id by then.
    if (gOrders.FrSERVICE && gOrders.FrSERVICE->HasPendingPassword())
        steps.push_back([](TMainFormSaveProc ANext) {
            if (!gOrders.FrSERVICE)
                return ANext(true, QString());
            gOrders.FrSERVICE->SavePendingPassword(std::move(ANext));
        });
    return steps;
}

// Runs the step at AIndex and continues with the next one from its callback, so steps never
// overlap. The shared pointer, copied into each callback, keeps the list alive while a save is
// under way. With three steps of which the second fails, the first stays saved, the third is not
// started and AOnComplete gets the second's error. Each step must call its callback exactly once:
// a second call would run the remaining steps again, and no call would leave AOnComplete waiting
// forever.
void RunSaveSteps(std::shared_ptr<std::vector<TSaveStep>> ASteps, std::size_t AIndex, TMainFormSaveProc AOnComplete)
{
    // An empty list ends here at once, so saving with nothing to save reports success.
    if (AIndex >= ASteps->size())
        return AOnComplete(true, QString());
    (*ASteps)[AIndex]([ASteps, AIndex, AOnComplete](bool ASuccess, const QString &AError) {
        if (!ASuccess)
            return AOnComplete(false, AError);
        RunSaveSteps(ASteps, AIndex + 1, AOnComplete);
    });
}

} // namespace

// Builds the list of steps and throws it away without running any. The question is not free of
// effects, though: SaveSteps commits the pending edits of the order tabs on the way.
bool HasUnsavedWork() { return !SaveSteps().empty(); }

void SaveAllWork(TMainFormSaveProc AOnComplete)
{
    // The list is fixed at this moment. A tab that is first changed while the steps run has no
    // step in it and waits for the next call.
    RunSaveSteps(std::make_shared<std::vector<TSaveStep>>(SaveSteps()), 0, std::move(AOnComplete));
}

// The main form's view of the two data modules.
class TVelmora2Parts::TMainFormModel final : public IMainFormModel {
public:
    // Most of these methods dereference DMM or DMA directly, so the model may be used only while
    // both exist. RunProgram keeps to this by making them before the main form and freeing them
    // after it.
    QString UserName() const override { return DMM->USER_NAME; }
    int UserID() const override { return DMM->USER_ID; }
    int UserRoleID() const override { return DMM->USER_ROLE_ID; }
    bool AppOnFullScreen() const override
    {
        // An option that was never set reads as null and counts as off.
        const TFieldValue value = DMM->GetCurUserOption(QStringLiteral("OPT_APP_ON_FULLSCREEN"));
        return !value.IsNull() && value.AsBoolean();
    }
    bool UserBlocked() const override
    {
        const Rtl::TVariant value = DMM->GetUserRights(QStringLiteral("USER_BLOCKED"));
        return !value.IsNull() && !value.IsEmpty() && value.ToBool();
    }
    void OnFramesCreated() override { DMM->OnFramesCreated(); }
    bool FinalInitPending() const override { return DMM->FPendingFinalInit; }
    void DoFinalInit() override { DMM->DoFinalInit(); }
    bool LoadingInProgress() const override { return DMA->FServerLoadingInProgress(); }
    void LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason) override
    {
        DMA->LogUserLogout(ADbCode, AUserID, AReason);
    }
    void BeginBusy() override { DMA->BeginBusy(); }
    void EndBusy() override { DMA->EndBusy(); }
    QImage FormsImage(const QString &APath) const override { return DMM->Resources().FormsImage(APath); }
    bool HasUnsavedChanges() const override { return HasUnsavedWork(); }
    bool SaveInProgress() const override
    {
        // Two kinds of save are asked about: the one the data module guards itself and the one the
        // polling component runs. Either is enough.
        return DMA->SaveGuardActive() || (DMA->FPolling() && DMA->FPolling()->SaveInProgress());
    }
    int WaitingMails() const override { return MailQueue() ? MailQueue()->Waiting() : 0; }
    void SaveAllChanges(TMainFormSaveProc AOnComplete) override
    {
        SaveAllWork(std::move(AOnComplete));
    }
    IMainFormUpdater *UpdateManager() override
    {
        if (!DMA || !DMA->FUpdateManager())
            return nullptr;
        // The manager is looked up anew at each call and put into the one adapter the model owns.
        // The returned pointer is thus borrowed, and a null result tells the caller that there is
        // no update manager yet or any more.
        FUpdater.Manager = DMA->FUpdateManager();
        return &FUpdater;
    }
    QString RatesBaseUrl() const override
    {
        return SettingsFile::Open().ReadString(SettingsFile::kSetupSection, QStringLiteral("CurrencyRatesUrl"),
                                               QStringLiteral("https://www.cbr-xml-daily.ru/"));
    }
    QString RatesCAFile() const override { return QString(); }

private:
    // The data module's update manager as the main form's button sees it.
    struct TUpdater final : IMainFormUpdater {
        TUpdateManager *Manager = nullptr;
        TUpdateState State() const override { return Manager->State(); }
        QString VersionText() const override { return Manager->Info().VersionStr(); }
        int Build() const override { return Manager->Info().Build; }
        void Stop() override { Manager->Stop(); }
        bool RunInstaller(QString &AError) override { return Manager->RunInstaller(false, &AError); }
    };
    TUpdater FUpdater;
};

// The model is owned here and lent to the main form by reference, so this object must outlive the
// form. It does, because RunProgram frees the form before it returns to the owner of the parts.
TVelmora2Parts::TVelmora2Parts() : FMainFormModel(new TMainFormModel) {}

TVelmora2Parts::~TVelmora2Parts() { delete FMainFormModel; }

void TVelmora2Parts::PrepareProcess()
{
    // Any number of copies may run; the installer only asks whether one does.
    RunMarker::CreateMarker(RunMarker::kClientMarker);
    SetHighlightColor();
    RegisterFonts();
    if (!Widgets::InstallRussianQtTexts())
        qWarning("Qt's Russian texts (qtbase_ru.qm) are missing; its dialogs speak English");
    // Has to happen before the guarded steps begin: HandleException passes errors to this handler
    // and does nothing while there is none.
    InstallExceptionHandler();
    // The windows beside the main one stay over it, their questions over them.
    Widgets::KeepWindowsOverTheirOwners();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora 2.0"));
    SetNumberFormat();
    // Lends the dialogs to code that knows only gShell; FreeSharedWindows takes them back.
    gShell.Dialogs = &MessageDialogs();
    gShell.HtmlPanels = &HtmlPanelRoutines();
    InstallMenuStyle();
}

void TVelmora2Parts::CreateDMM() { DMM = new TDMM(qApp); }

void TVelmora2Parts::CreateDMA() { DMA = new TDMA(qApp); }

bool TVelmora2Parts::RunLogin()
{
    const bool accepted = ExecuteLogin();
    // Handles the events still queued when the login ends, before the splash is made.
    QCoreApplication::processEvents();
    return accepted;
}

void TVelmora2Parts::CreateSplash()
{
    // The loading is handed over as a callback that reads DMM when it is called, so DMM must exist
    // for as long as the splash may call it.
    frmSPLASH = new TfrmSPLASH([] { DMM->LoadSpecialHandbooks(); });
    frmSPLASH->show();
    frmSPLASH->raise();
}

namespace {

// A section frame of the main form: the orders workspace (2) or the accounting documents (5).
template <typename TFrame>
class TSectionFrame final : public ISectionFrame {
public:
    // The frame is created under the placeholder widget, which may destroy it first. The QPointer
    // then turns null, so the destructor deletes nothing twice, FrSHOW does nothing and Widget
    // returns null.
    explicit TSectionFrame(QWidget *APlaceholder) : FFrame(new TFrame(APlaceholder)) {}
    ~TSectionFrame() override { delete FFrame.data(); }
    QWidget *Widget() override { return FFrame; }
    void FrSHOW() override
    {
        if (FFrame)
            FFrame->FrSHOW();
    }

private:
    QPointer<TFrame> FFrame;
};

// "Бланк документа" of the documents section: the print forms window in the document's mode.
void ShowDocBlank(TBlankMode AMode)
{
    if (!frmBLANKS)
        return;
    // The mode is set before the report is rebuilt, since the rebuild works from the window's
    // current state.
    frmBLANKS->fMODE = AMode;
    frmBLANKS->Present();
    frmBLANKS->RebuildReport();
}

} // namespace

// Creates no frame itself. It stores factories that the main form calls with a placeholder, and
// each call hands ownership of a new frame to the caller. CreateMainForm must run it before the
// form is constructed, so the form finds its sections registered.
void RegisterSectionFrames()
{
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionOrders, [](QWidget *APlaceholder) {
        return std::make_unique<TSectionFrame<TFrORDERS>>(APlaceholder);
    });
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionDocs, [](QWidget *APlaceholder) {
        return std::make_unique<TSectionFrame<TFrDOCS>>(APlaceholder);
    });
    gSections.CreateBkkDocEdit = [] { return std::make_unique<TfrmBkkDocEdit>(); };
    TFrDOCS::SetShowDocBlankProc(ShowDocBlank);
    // ---- Customers ----
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionCustomers, [](QWidget *APlaceholder) {
        return std::make_unique<TSectionFrame<TFrCUSTOMERS>>(APlaceholder);
    });
    // ---- Storage ----
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionStorage, [](QWidget *APlaceholder) {
        auto frame = std::make_unique<TSectionFrame<TFrSTORAGE>>(APlaceholder);
        // This section needs an explicit initialisation after construction. The cast is sound
        // because the wrapper was made for exactly this frame type just above.
        static_cast<TFrSTORAGE *>(frame->Widget())->FrINIT();
        return frame;
    });
    // ---- Service ----
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionService, [](QWidget *APlaceholder) {
        return std::make_unique<TSectionFrame<TFrSERVICE>>(APlaceholder);
    });
    TFrSERVICE::SetFiscalRoutines(
        {FrShowProperties, FrOpenShift, FrXReport, FrZReport, FrDriverSettings, FrDriverSettingsFileName});
    // ---- Tasks ----
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionTasks, [](QWidget *APlaceholder) {
        return std::make_unique<TSectionFrame<TFrTASKS>>(APlaceholder);
    });
    // ---- Screenshot ----
    TfrmMAIN_FORM::SetScreenshotProc([] {
        // The switch has no default, so a compiler can warn when an outcome is added without a
        // case here. A value that matches no case is reported as unavailable.
        switch (MakeScreenshot()) {
        case TCaptureOutcome::coCaptured: return TScreenshotResult::srCaptured;
        case TCaptureOutcome::coCancelled: return TScreenshotResult::srCancelled;
        case TCaptureOutcome::coUnavailable: break;
        }
        return TScreenshotResult::srUnavailable;
    });
    // ---- Audit ----
    TfrmMAIN_FORM::RegisterSectionFrame(kSectionAudit, [](QWidget *APlaceholder) {
        auto frame = std::make_unique<TSectionFrame<TFrAUDIT>>(APlaceholder);
        static_cast<TFrAUDIT *>(frame->Widget())->FrInit();
        return frame;
    });
    // The journal's print form: the print forms window with the audit's mode captions.
    TFrAUDIT::SetShowJournalFormProc([](const TFrAUDIT &AFrame, bool AJournal) {
        if (!frmBLANKS)
            return;
        // The callback stays in the print forms window after the audit frame may have been closed.
        // The guarded pointer then yields an empty caption instead of reaching a destroyed frame.
        QPointer<const TFrAUDIT> audit(&AFrame);
        frmBLANKS->AuditFilterCaption = [audit](const QString &AButton) {
            return audit ? audit->FilterCaption(AButton) : QString();
        };
        frmBLANKS->sbuBL_MODE[2]->SetCaption(QStringLiteral("Расширенный"));
        frmBLANKS->sbuBL_MODE[3]->SetCaption(QStringLiteral("Основной"));
        // Without AJournal the window keeps the mode it already had.
        if (AJournal)
            frmBLANKS->fMODE = TBlankMode::bmORDERS_REP_1;
        // Follows the captions and the mode so that the report is built with them in place.
        frmBLANKS->RebuildReport();
        frmBLANKS->Present();
    });
    // ---- Receipt ----
    gSections.CreateFiscCheck = [] { return std::make_unique<TfrmFiscCheck>(); };
}

void TVelmora2Parts::CreateMainForm()
{
    RegisterSectionFrames();
    // The order tabs bind the chat renderer when they are made: the manager exists before them.
    Tasks();
    // The pointer is not kept here; later steps reach the form through frmMAIN_FORM and test it
    // first.
    new TfrmMAIN_FORM(*FMainFormModel);
}

// ---- Files panel ----
namespace {

// Owns the files panel under its concrete type, which the shutdown needs to close and delete it.
// gShell.FilesPanel only borrows it.
TFrShell *FrSHELL = nullptr;

// The current order of the orders section: the current row of the tab's order grid.
bool OrdersSectionOrder(qint64 &AOrderID, int &AFilesTab)
{
    // Any missing link on the way, be it the section, the current tab, its grid or a current row,
    // ends in row being null. The function then returns false and leaves both outputs untouched.
    IFrORDER *frame = gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr;
    auto *tab = dynamic_cast<TFrORDER *>(frame);
    const TkvtDataRecord *row = tab && tab->vtaWO_ORDERS() ? tab->vtaWO_ORDERS()->CurrentRecord() : nullptr;
    if (!row)
        return false;
    AOrderID = row->GetInt64(QStringLiteral("ID"));
    AFilesTab = tab->CurFilesTabID();
    return true;
}

bool TasksSectionOrder(qint64 &AOrderID, int &AFilesTab)
{
    // Only the section itself is tested; the id is passed on just as GetCurOrderID gives it.
    const auto *tasks = dynamic_cast<TFrTASKS *>(gSections.FrTASKS);
    if (!tasks)
        return false;
    AOrderID = tasks->GetCurOrderID();
    AFilesTab = tasks->CurFilesTabID();
    return true;
}

} // namespace

void TVelmora2Parts::CreateSharedWindows()
{
    frmMessages = new TfrmMessages;
    frmBLANKS = new TfrmBLANKS;
    frmPopups = new TfrmPopups;
    frmUpdReleaseNotes = new TfrmUpdReleaseNotes;
    // "Подробности" of the update question shows the notes of the update the manager found.
    SetReleaseNotesSource([]() -> std::optional<QString> {
        // Evaluated at each request, so the notes match the manager's state at that time. No
        // manager, or one that has no update ready, gives nullopt.
        const TUpdateManager *manager = DMA ? DMA->FUpdateManager() : nullptr;
        if (!manager || manager->State() != TUpdateState::usReady)
            return std::nullopt;
        return manager->Info().Notes;
    });
    // ---- Hot keys ----
    KeyboardHandler = new TKeyboardHandler;
    // ---- Files panel ----
    FrSHELL = new TFrShell;
    FrSHELL->FrInit();
    FrSHELL->SetCurrentOrderSource(2, OrdersSectionOrder);
    FrSHELL->SetCurrentOrderSource(3, TasksSectionOrder);
    gShell.FilesPanel = FrSHELL;
    KeyboardHandler->FFilesCommand = [](THotKeyAction ACommand) {
        // Built once, on the first command. An action without an entry is ignored, as is any
        // command after the shutdown has cleared gShell.FilesPanel.
        static const std::map<THotKeyAction, TInvCommand> commands = {
            {THotKeyAction::hkaFilesDelete, TInvCommand::incDelete}, {THotKeyAction::hkaFilesCopy, TInvCommand::incCopy},
            {THotKeyAction::hkaFilesPaste, TInvCommand::incPaste},   {THotKeyAction::hkaFilesCut, TInvCommand::incCut},
            {THotKeyAction::hkaFilesRename, TInvCommand::incRename}};
        const auto it = commands.find(ACommand);
        if (it != commands.end() && gShell.FilesPanel)
            gShell.FilesPanel->StartInvokeCommand(it->second);
    };
    // ---- Notifications ----
    // The windows' queue lives as long as the main window.
    NotificManager().SetQueue(new TNotifyQueue(frmMAIN_FORM));
    gShell.NotificManager = &NotificManager();
    // Reads the flag when asked, not now, so the notification manager sees a paste that starts
    // later.
    NotificManager().CloneInProgress = [] { return gPasteInProgress; };
    // ---- Mail ----
    frmMAIL = new TfrmMAIL;
    // The firm's mails that waited when the program last ended go out now.
    if (TMailQueue *queue = MailQueue())
        queue->UseStore(TfrmMAIL::QueuedMailsFolder());
    frmMAIL->OnStatus = [](const QString &AMessage, TMessStatusKind AKind, TIndexImage AIndicator) {
        // The callback belongs to the mail window, so it tests the main form before each use and
        // drops the message when there is none.
        if (frmMAIN_FORM)
            frmMAIN_FORM->UpdateMainStatusBar(frmMAIL, AMessage, AKind, AIndicator);
    };
    gSections.SendStatusMail = [](const QString &ATag) {
        // Sending depends on the preparation: when PrepareMailForm refuses the tag, nothing is
        // sent.
        if (frmMAIL && frmMAIL->PrepareMailForm(ATag))
            frmMAIL->SendBackMail();
    };
    // ---- Order print forms ----
    gSections.SetBlankMode = [](TBlankMode AMode) {
        if (frmBLANKS)
            frmBLANKS->fMODE = AMode;
    };
    // Unlike SetBlankMode, which only stores the mode for later, this one also shows the window
    // and rebuilds its report.
    gSections.ShowBlank = ShowDocBlank;
}

int TVelmora2Parts::RunMessageLoop()
{
    if (frmMAIN_FORM)
        frmMAIN_FORM->show();
    // Blocks until the application quits and returns the exit code it was given, which becomes the
    // program's result unless a later step fails.
    return QApplication::exec();
}

void TVelmora2Parts::FreeSharedWindows()
{
    // Takes the dialogs back only if they are still the ones lent in PrepareProcess; something
    // else put there meanwhile is left alone. The same test guards the other two services below.
    if (gShell.Dialogs == &MessageDialogs())
        gShell.Dialogs = nullptr;
    // ---- Notifications ----
    if (gShell.NotificManager == &NotificManager())
        gShell.NotificManager = nullptr;
    // Stopped while the main form still exists, because the notification queue lives only as long
    // as that form.
    NotificManager().Stop();
    // ---- Files panel ----
    if (gShell.FilesPanel == FrSHELL)
        gShell.FilesPanel = nullptr;
    // By now gShell no longer points at the panel, so a files hot key arriving during the close
    // finds nothing to call. The handler itself is freed after the panel for that reason without
    // harm.
    if (FrSHELL) {
        // A failing close must not stop the shutdown.
        try {
            FrSHELL->FrClose();
        } catch (...) {
        }
        FreeGlobal(FrSHELL);
    }
    // ---- Hot keys ----
    FreeGlobal(KeyboardHandler);
    FreeGlobal(frmMAIL);
    FreeGlobal(frmPopups);
    FreeGlobal(frmBLANKS);
    FreeGlobal(frmMessages);
}

void TVelmora2Parts::FreeSplash() { FreeGlobal(frmSPLASH); }

void TVelmora2Parts::FreeReleaseNotes()
{
    // The source is withdrawn before its window goes. Its function reads DMA, which the shutdown
    // frees later.
    SetReleaseNotesSource({});
    FreeGlobal(frmUpdReleaseNotes);
}

void TVelmora2Parts::FreeMainForm() { FreeGlobal(frmMAIN_FORM); }

// DMA was made as a child of qApp but is deleted here explicitly, to fix its place in the
// shutdown. Qt removes a deleted child from its parent, so qApp does not delete it a second time;
// the same holds for DMM.
void TVelmora2Parts::FreeDMA() { FreeGlobal(DMA); }

void TVelmora2Parts::FreeDMM() { FreeGlobal(DMM); }

void TVelmora2Parts::HandleException(std::exception_ptr AError)
{
    // Without an installed handler nothing is reported here, but the exit code of 1 that Guarded
    // has already set still tells of the failure.
    if (TExceptionHandler *handler = TExceptionHandler::Instance())
        handler->HandleAppException(nullptr, AError);
}
