/*
 * Supplies doubles for the updater, the data model and the section frames, and a fixture that
 * joins them with a helper for message boxes. The doubles answer from public fields that a test
 * sets beforehand, and note calls in counters or lists that it checks afterwards. The main form
 * keeps its frame factories in static state and works on globals such as gPrimary and gShell, so
 * the fixture resets these around a test. Message boxes are answered from a timer, so that a click
 * can arrive while a box is open.
 */
#pragma once

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uMAIN_FORM.h"
#include "Velmora_2/Shell/uMessages.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "support/WidgetTest.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace MainFormTest {

// An update manager that records what the main form asks of it.
class TUpdaterDouble final : public IMainFormUpdater {
public:
    TUpdateState State() const override { return StateValue; }
    QString VersionText() const override { return QStringLiteral("2.1.0"); }
    int Build() const override { return 77; }
    void Stop() override { ++Stops; }
    // OnRun is called after the count goes up and before Starts is read, so a hook can look at the
    // form in the middle of the call or still change the result. AError is written on failure and
    // otherwise left as the caller passed it.
    bool RunInstaller(QString &AError) override
    {
        ++Runs;
        if (OnRun)
            OnRun();
        if (!Starts)
            AError = QStringLiteral("Установщик не запустился. Программа продолжает работу.");
        return Starts;
    }
    TUpdateState StateValue = TUpdateState::usReady;
    bool Starts = true;
    int Stops = 0;
    int Runs = 0;
    std::function<void()> OnRun;
};

// A data model that records what the main window asks of it.
class TModelDouble final : public IMainFormModel {
public:
    QString UserName() const override { return Name; }
    int UserID() const override { return User; }
    int UserRoleID() const override { return Role; }
    bool AppOnFullScreen() const override { return false; }
    bool UserBlocked() const override { return Blocked; }
    void OnFramesCreated() override
    {
        Calls << QStringLiteral("OnFramesCreated");
        // Raised here and dropped by DoFinalInit, so the form sees a pending final step between
        // the two calls.
        Pending = true;
    }
    bool FinalInitPending() const override { return Pending; }
    void DoFinalInit() override
    {
        Calls << QStringLiteral("DoFinalInit");
        Pending = false;
    }
    bool LoadingInProgress() const override { return Loading; }
    void LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason) override
    {
        // For example ("0001", 5, "app_close") is logged as "LogUserLogout(0001,5,app_close)".
        Calls << QStringLiteral("LogUserLogout(%1,%2,%3)").arg(ADbCode).arg(AUserID).arg(AReason);
    }
    // A level, not a flag: nested pairs add up, and balanced calls bring it back to 0.
    void BeginBusy() override { ++Busy; }
    void EndBusy() override { --Busy; }
    QImage FormsImage(const QString &) const override { return {}; }
    bool HasUnsavedChanges() const override { return Unsaved; }
    bool SaveInProgress() const override { return Saving; }
    int WaitingMails() const override { return Mails; }
    void SaveAllChanges(TMainFormSaveProc AOnComplete) override
    {
        Calls << QStringLiteral("SaveAllChanges");
        // The completion is parked, not called, so the save stays open until FinishSave. Saving is
        // not touched here; a test that needs SaveInProgress sets it itself.
        PendingSave = std::move(AOnComplete);
    }
    IMainFormUpdater *UpdateManager() override { return HasUpdater ? &Updater : nullptr; }
    QString RatesBaseUrl() const override { return RatesUrl; }
    QString RatesCAFile() const override { return RatesCA; }

    // Ends the save the form started.
    void FinishSave(bool ASuccess, const QString &AError = {})
    {
        // Settled before the completion runs, so a form that asks HasUnsavedChanges from inside it
        // already sees the outcome.
        Unsaved = !ASuccess;
        // Taken out before the call, because the completion may start another save and park a new
        // one here.
        const TMainFormSaveProc done = std::exchange(PendingSave, {});
        ASSERT_TRUE(done) << "no save was started";
        done(ASuccess, AError);
    }

    QStringList Calls;
    QString Name = QStringLiteral("Администратор");
    bool Pending = false;
    bool Loading = false;
    bool Blocked = false;
    bool Unsaved = false;
    bool Saving = false;
    int Mails = 0;
    bool HasUpdater = false;
    int User = 5;
    int Role = 0;
    int Busy = 0;
    QString RatesUrl;
    QString RatesCA;
    TMainFormSaveProc PendingSave;
    TUpdaterDouble Updater;
};

// A section frame that counts its showings and remembers the pages it was shown with.
class TFrameDouble final : public ISectionFrame {
public:
    // The label belongs to its Qt parent; FWidget is a borrowed pointer, valid while that parent
    // lives.
    explicit TFrameDouble(QWidget *AParent) : FWidget(new QLabel(AParent)) {}
    QWidget *Widget() override { return FWidget; }
    void FrSHOW() override
    {
        ++Shows;
        // Read at the moment of showing, so the form must have set the page before it calls
        // FrSHOW. A showing that raises is counted and remembered as well.
        ShownPage = gPrimary.Ch;
        if (Raise)
            throw std::runtime_error("show hook failed");
    }
    QWidget *FWidget;
    int Shows = 0;
    int ShownPage = 0;
    bool Raise = false;
};

class TMainFormTest : public TestSupport::TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        ResetGlobals();
    }
    void TearDown() override
    {
        // The factories capture the fixture but are held by TfrmMAIN_FORM, so they must be
        // replaced before the fixture dies. A test that registers another section needs its number
        // in this list.
        for (const int section : {2, 3, 4, 5, 6, 10, 11})
            TfrmMAIN_FORM::RegisterSectionFrame(section, {});
        TfrmMAIN_FORM::SetScreenshotProc({});
        ResetGlobals();
        // Both hold timers of this test's factory.
        delete &ToastEngine();
        TFormHelper::ReleaseInstance();
        TWidgetTest::TearDown();
    }
    // What the data module sets at its start: every section on its first pages.
    static void ResetGlobals()
    {
        gPrimary = TgPrimary();
        for (auto &pages : gSectionPages)
            pages = {1, 1, 1};
        gShell = TShellServices();
    }
    // Frames for these sections; each made frame is kept in Frames by section.
    void RegisterFrames(std::initializer_list<int> ASections)
    {
        for (const int section : ASections)
            TfrmMAIN_FORM::RegisterSectionFrame(section, [this, section](QWidget *APlaceholder) {
                auto frame = std::make_unique<TFrameDouble>(APlaceholder);
                // Borrowed pointer: ownership goes to the caller with the return. A second frame
                // made for the same section replaces the entry.
                Frames[section] = frame.get();
                return frame;
            });
    }
    // Answers the next message box that opens, by the text of its button; answers queue up for
    // the boxes that follow one another.
    void Answer(const QString &AButton)
    {
        FAnswers << AButton;
        // A running timer finds the added text on a later tick. With "Да" and "Нет" queued, the
        // first box takes "Да" and the next one "Нет", after which the timer stops.
        if (FAnswerer.isActive())
            return;
        FAnswerer.setInterval(5);
        // Drops the handler of an earlier round; otherwise one tick would run two handlers and
        // could use up two answers.
        FAnswerer.disconnect();
        QObject::connect(&FAnswerer, &QTimer::timeout, [this] {
            auto *form = dynamic_cast<TfrmMessages *>(QApplication::activeModalWidget());
            // The answer stays queued until a visible message box is on top.
            if (!form || !form->isVisible() || FAnswers.isEmpty())
                return;
            const QString button = FAnswers.takeFirst();
            if (FAnswers.isEmpty())
                FAnswerer.stop();
            Asked << form->MessageLabel->text();
            // Both visibility and the exact caption count, so a hidden button is not clicked.
            for (QPushButton *candidate : {form->OkButton, form->CancelButton, form->sbuDETAILS})
                if (candidate->isVisible() && candidate->text() == button)
                    return candidate->click();
            // The box is closed even without a match, so that the code waiting for it can go on
            // and the test fails instead of hanging.
            form->CloseButton->click();
            ADD_FAILURE() << "no button " << button.toStdString();
        });
        FAnswerer.start();
    }
    void AnswerConfirmation(bool AYes) { Answer(AYes ? QStringLiteral("Да") : QStringLiteral("Нет")); }

    TModelDouble Model;
    std::map<int, TFrameDouble *> Frames;
    QStringList Asked;
    QStringList FAnswers;
    QTimer FAnswerer;
};

} // namespace MainFormTest
