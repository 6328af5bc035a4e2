#pragma once

#include "Platform/Html/Html.Panel.h"

#include <QKeySequence>
#include <QRect>
#include <QString>

class QAction;
class QObject;
class QPainter;
class TkvtDataRecord;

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
class IFrShell {
public:
    virtual ~IFrShell() = default;
    virtual bool HasSelected() const = 0;
};

class INotificManager {
public:
    virtual ~INotificManager() = default;
    // New-message notifications on (subscribes to the entity bus).
    virtual void Start() = 0;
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
