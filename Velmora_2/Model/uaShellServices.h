#pragma once

#include "Platform/Html/Html.Panel.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include <QKeySequence>
#include <QRect>
#include <QString>

#include <functional>

class QAction;
class QObject;
class QPainter;
class TkvtDataRecord;
class TkvtLabel;
class QWidget;

// What the data model asks of the application shell: the main form, the message dialogs, the
// hot-key handler, HTML panel routines, menu drawing and a few shared windows. The shell
// implements these; the data model finds them in gShell, where an empty slot means that part of
// the shell does not exist (yet, or any more).

// The update manager's state.
enum class TUpdateState : int { usIdle, usChecking, usDownloading, usReady, usFailed };

class IfrmMAIN_FORM {
public:
    virtual ~IfrmMAIN_FORM() = default;
    // The update button's text "Загрузка… %d%%".
    virtual void SetUpdateProgress(double AFraction) = 0;
    // Shows the update button in the ready state, hides it otherwise.
    virtual void SetUpdateState(TUpdateState AState, const QString &AVersion, int ABuild) = 0;
    // Its FShownOnce: set on the first showing, which then queues TDMM::DoFinalInit.
    virtual bool IsShownOnce() const = 0;
    // The notice that the data server or its database cannot be reached, shown while ANotice is
    // not empty.
    virtual void SetServerNotice(const QString &ANotice) { (void)ANotice; }
};

// The login window while it is open: what the first handbook wave tells it.
class IfrmAUTH {
public:
    virtual ~IfrmAUTH() = default;
    // Fills the user choice from kvtHB_USERS.
    virtual void SetUsers() = 0;
    // The next step of its start-up step machine.
    virtual void SetStepCounter(int AStep) = 0;
};

class IMessageDialogs {
public:
    virtual ~IMessageDialogs() = default;
    virtual void ShowInfoMessage(const QString &ACaption, const QString &AText) = 0;
    virtual void ShowWarningMessage(const QString &ACaption, const QString &AText) = 0;
    // 1 (the OK result) for yes.
    virtual int ShowConfirmMessage(const QString &ACaption, const QString &AText) = 0;
    // The same with a "Подробности" button that shows the offered update's release notes.
    virtual int ShowUpdateConfirmMessage(const QString &ACaption, const QString &AText) = 0;
};

// The global hot-key handler; menu commands call it with the menu item and the command's key.
class IHotKeyHandler {
public:
    virtual ~IHotKeyHandler() = default;
    virtual void gmKEYB_HANDLER(QObject *ASender, const QKeySequence &AShortCut) = 0;
};

class IHtmlPanelRoutines {
public:
    virtual ~IHtmlPanelRoutines() = default;
    virtual void HtAddClass(Html::THtmlPanel *APanel, const QString &AElementId, const QString &AClassName,
                            bool ARefresh) = 0;
    virtual void HtRemoveClass(Html::THtmlPanel *APanel, const QString &AElementId, const QString &AClassName,
                               bool ARefresh) = 0;
};

// The shell's drawing of popup-menu items.
class IMenuItemPainter {
public:
    virtual ~IMenuItemPainter() = default;
    virtual void MenuItemDraw(QAction *AItem, QPainter *ACanvas, const QRect &ARect, bool ASelected) = 0;
    virtual void MenuItemMeasure(QAction *AItem, QPainter *ACanvas, int &AWidth, int &AHeight) = 0;
};

// The order-files panel.
// ---- Files panel ----
// The shell commands of the panel's file view.
enum class TInvCommand { incCut, incCopy, incPaste, incDelete, incRename };
// A folder creation's attempt (from 1) and its end.
using TFolderCreateProgress = std::function<void(int AAttempt, const QString &APath)>;
using TFolderCreateResult = std::function<void(bool ASuccess, const QString &APath)>;
// The three folders of an order: all made, else the failed paths joined by "; ".
using TFolderBatchResult = std::function<void(bool AAllOK, const QString &AFailedPaths)>;
// The current order of a section (2 orders, 3 tasks) and its files tab (1-4); false for none.
using TCurrentOrderSource = std::function<bool(qint64 &AOrderID, int &AFilesTab)>;

class IFrShell {
public:
    virtual ~IFrShell() = default;
    virtual bool HasSelected() const = 0;
    // Reacts to a command element of a files menu; the caption label shows the folder's state.
    virtual void FilesPanelReact(TkvtDataRecord *AOrder, THtElements AElement, TkvtLabel *ACaption)
    {
        (void)AOrder, (void)AElement, (void)ACaption;
    }
    // Creates the three folders of the order; progress is passed on for the folder of ATargetTab.
    virtual void DoCreateOrderFolders(qint64 AOrderID, int ATargetTab, TFolderBatchResult AOnDone,
                                      TFolderCreateProgress AOnProgress)
    {
        (void)AOrderID, (void)ATargetTab, (void)AOnDone, (void)AOnProgress;
    }
    // The folder of the current order's files tab, with a trailing delimiter; empty for none.
    virtual QString GetCurOrderDir() const { return {}; }
    virtual void NavigateTo(const QString &APath) { (void)APath; }
    virtual void ClearItems() {}
    virtual void CancelPendingView() {}
    virtual void StartInvokeCommand(TInvCommand ACommand) { (void)ACommand; }
    // Puts the panel on a card, filling it (nullptr takes it off); the card it is on.
    virtual void PlaceOn(QWidget *ACard) { (void)ACard; }
    virtual QWidget *PlacedOn() const { return nullptr; }
    // Takes the panel off its card when the card lies inside AContainer (a frame about to go).
    virtual void ReleaseFrom(QWidget *AContainer) { (void)AContainer; }
    virtual void SetCurrentOrderSource(int ASection, TCurrentOrderSource ASource) { (void)ASection, (void)ASource; }
};

class INotificManager {
public:
    virtual ~INotificManager() = default;
    // New-message notifications on (subscribes to the entity bus).
    virtual void Start() = 0;
    // ---- Notifications ----
    // While suspended no new message is looked at.
    virtual void Suspend() {}
    virtual void Resume() {}
};

// The service section's template view.
class ITemplateEngine {
public:
    virtual ~ITemplateEngine() = default;
    virtual void BuildTemplate(TkvtDataRecord *ATemplate, qint64 ACompID) = 0;
    virtual qint64 CurrentCompID() const = 0;
};

struct TShellServices {
    IfrmMAIN_FORM *MainForm = nullptr;
    IfrmAUTH *AuthForm = nullptr;
    IMessageDialogs *Dialogs = nullptr;
    IHotKeyHandler *HotKeys = nullptr;
    IHtmlPanelRoutines *HtmlPanels = nullptr;
    IMenuItemPainter *MenuPainter = nullptr;
    IFrShell *FilesPanel = nullptr;
    INotificManager *NotificManager = nullptr;
};

inline TShellServices gShell;
