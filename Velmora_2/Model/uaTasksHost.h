#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class QTextEdit;
class TChatProducer;
class TkvtDataList;
namespace Html {
class THtmlPanel;
}

// The tasks manager works on the lists and panels of whichever frame hosts it at the moment: the
// current order tab for office roles, the tasks section for the others. The hosts live below the
// sections library, so the manager and its hosts meet here.

// What a host lends the manager, filled by the host; read-only for the manager.
struct TTasksHostContext {
    TkvtDataList *kvtWO_ORDERS = nullptr;
    TkvtDataList *kvtWO_PROD = nullptr;
    TkvtDataList *kvtWO_PROD_COMP = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_PREPR = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_POSTP = nullptr;
    TkvtDataList *kvtWO_MESSAGES = nullptr;
    // The item list with one progress element per item; may be nullptr.
    Html::THtmlPanel *paITEMS = nullptr;
    Html::THtmlPanel *paTASKS = nullptr;
    // The performers strip; nullptr in the tasks section.
    Html::THtmlPanel *paPERFORMERS = nullptr;
    Html::THtmlPanel *paCHAT_PANEL = nullptr;
    qint64 CurOrderID = -1;
    qint64 CurItemID = -1;
};

class ITasksHost {
public:
    virtual ~ITasksHost() = default;
    virtual void GetTasksContext(TTasksHostContext &Ctx) = 0;
    // Suspend and resume the change events of all the host's work-order lists.
    virtual void WO_SuspendEvents() = 0;
    virtual void WO_ResumeEvents() = 0;
};

// The manager's operations as its hosts reach them.
class ITasksService : public ITasksManager {
public:
    // Replaces the chat renderer by one over the composer (nullptr: no renderer).
    virtual void InitChatProducer(QTextEdit *AHtmlEditor) = 0;
    // The chat renderer; nullptr until InitChatProducer gave it a composer.
    virtual TChatProducer *ChatProducer() const = 0;
    virtual void PerformersListRefresh() = 0;
    virtual void SetAllTasksStatusStart() = 0;
    virtual void ExtendTasksAfterPayment() = 0;
    virtual void SetTaskStatus(int AStatus_id) = 0;
    virtual void DeleteSelTaskPerformers() = 0;
    // The status tools act on the chosen (checked) task cards of APanel. With none chosen the user
    // is told how to choose one (ATool: the pressed tool's title) and false comes back.
    virtual bool TaskCardChosen(Html::THtmlPanel *APanel, const QString &ATool) = 0;
};

// Where the manager finds its host, asked in this order: the orders workspace's source, then the
// tasks section's. Each frame kind registers its source; an empty source or a nullptr answer
// passes on. Manager is set once the manager exists.
struct TTasksRegistry {
    std::function<ITasksHost *()> OrdersHost;
    std::function<ITasksHost *()> TasksFrameHost;
    ITasksService *Manager = nullptr;
};

inline TTasksRegistry gTasksRegistry;

// The files card's menu: the four folders' tabs and the folder buttons, as both hosts show it.
QString FilesMenuItemsHtml();

// A chat message of the current user on the order, as a new row of the host's messages list.
void AddChatMessage(TkvtDataList *AMessages, qint64 AOrderID, const QString &AMessage);

// The task panel's "update" function, which the cards' click runs: it toggles the card's class
// "checked". Cards are the elements of class "content".
void RegisterTaskCardScripts(Html::THtmlPanel *APanel);
