#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include <QMainWindow>
#include <QString>

class QLabel;
class QPushButton;

// What the main window asks of the data model: the user, the start-up hand-over once the frames
// exist and the window is on screen, and the close query.
class IMainFormModel {
public:
    virtual ~IMainFormModel() = default;
    virtual QString UserName() const = 0;
    // Negative while nobody is logged in.
    virtual int UserID() const = 0;
    virtual int UserRoleID() const = 0;
    virtual bool AppOnFullScreen() const = 0;
    virtual void OnFramesCreated() = 0;
    virtual bool FinalInitPending() const = 0;
    virtual void DoFinalInit() = 0;
    virtual bool LoadingInProgress() const = 0;
    virtual void LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason) = 0;
};

// The client's main window as far as start-up and shutdown need it: it is built during the
// splash, hands the data model its final initialisation on its first showing and asks before
// the program closes. The sections come with the full main form.
class TfrmMAIN_FORM : public QMainWindow, public IfrmMAIN_FORM {
public:
    // FormCreate; AModel must outlive the window.
    explicit TfrmMAIN_FORM(IMainFormModel &AModel);
    ~TfrmMAIN_FORM() override;

    void SetUpdateProgress(double AFraction) override;
    void SetUpdateState(TUpdateState AState, const QString &AVersion, int ABuild) override;
    bool IsShownOnce() const override { return FShownOnce; }

    bool FShownOnce = false;
    bool FClosing = false;

    QLabel *pnlCaption = nullptr;
    QPushButton *btnUPDATE = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;
    // FormCloseQuery.
    void closeEvent(QCloseEvent *AEvent) override;

private:
    IMainFormModel &FModel;
};

// The one instance; freed by the shutdown only.
inline TfrmMAIN_FORM *frmMAIN_FORM = nullptr;

// Roles 0, 1, 6 and 10 work in the office; the others in production.
bool IsOfficeRole(int ARoleID);
