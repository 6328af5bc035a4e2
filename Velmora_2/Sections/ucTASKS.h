#pragma once

#include "Velmora_2/Model/uaTasksHost.h"

#include "Platform/Html/Html.Panel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TChatProducer;
class TkvtDataRecord;

// The tasks of an order as HTML cards with performers and statuses, their status changes with
// the matching chat line, the performers strip, and the order chat. Every operation asks
// GetTasksHost for the host of the moment and does nothing without one. Main thread only.

// Working records of the card renderer.
struct TProductInfo {
    qint64 Id = 0;
    qint32 IntIndex = 0;
    qint32 Quantity = 0;
    QString Name;
    QString Comment;
    // The order is neither paid nor on post-payment: its stopped tasks wait for the payment.
    bool AwaitsPayment = false;
};

struct TComponentInfo {
    qint64 Id = 0;
    qint32 IntIndex = 0;
    qint32 CompTypeId = 0;
    qint32 MilestQuant = 0;
    QString Name;
    QString SubcoComment;
    bool Active = false;
    qint32 ColorsId = 0;
    qint32 MaterialId = 0;
    qint32 LayWidth = 0;
    qint32 LayHeight = 0;
    QString Colors;
    QString Material;
};

struct TTaskInfo {
    qint64 Id = 0;
    qint32 Status = 0;
    qint32 Section = 0;
    qint32 CompTypeId = 0;
    QString Comment;
    QString OperName;
    QString PerformersNames;
    bool Active = false;
    bool IsHidden = false;
    bool IsAccountOper = false;
    bool AwaitsPayment = false;
    QString Quant;
};

// The current order tab, else the tasks section, else nullptr.
ITasksHost *GetTasksHost();

class TTasksManager final : public ITasksService {
public:
    inline static const QString kNoChatProducerMessage = QStringLiteral(
        "TTasksManager.ChatProducer не инициализирован. Вызовите Tasks.InitChatProducer(HtmlEditor) до использования.");

    TTasksManager();
    ~TTasksManager() override;
    TTasksManager(const TTasksManager &) = delete;
    TTasksManager &operator=(const TTasksManager &) = delete;

    TChatProducer *ChatProducer() const override { return FChatProducer.get(); }

    // A renderer over the composer with the smile folder of the data folder and the map settings
    // of settings.ini; nullptr leaves the manager without renderer.
    void InitChatProducer(QTextEdit *AHtmlEditor) override;
    void PerformersListRefresh() override;
    // The raw performer text of a task: "..." without performer rows, empty when none names a
    // known user, else "name_id_sex" entries joined by ", ".
    QString GetPerformers(qint64 par_id, int table_id) const;
    // ATasksFilter selects the host's items ("PARENT_ID = 5", "ID = 7").
    void UpdateTasks(const QString &ATasksFilter) override;
    void SetOperationsHTML(const TTasksHostContext &Ctx, TkvtDataRecord *ARec_prod, QString &ABuilder, bool IgnoreTasks);
    void SetAllTasksStatusStart() override;
    void ExtendTasksAfterPayment() override;
    void SetTaskStatus(int AStatus_id) override;
    void DeleteSelTaskPerformers() override;
    bool TaskCardChosen(Html::THtmlPanel *APanel, const QString &ATool) override;
    void UpdateTasksChat() override;

    // The names of a raw performer text: each entry up to its first "_".
    static QString PerformerNames(const QString &ARaw);
    // Whether a card with this raw performer text and status shows in the section on screen.
    static bool CardVisible(const QString &ARawPerformers, int AStatus);
    // Whether a task card of the panel is chosen (checked), so that the status tools act on it.
    static bool HasCheckedCards(Html::THtmlPanel *APanel);
    // Whether a status passes the tasks section's filter.
    static bool StatusPassesFilter(int AStatus, int AFilter);

private:
    class TRenderRows;
    void EmitCard(QString &ABuilder, const TTaskInfo &ATask, const TComponentInfo &AComp, const QString &AWord) const;
    void OperationCard(const TTasksHostContext &Ctx, TRenderRows &ARows, TkvtDataRecord *AWork, int AKind,
                       const QString &AWord, const TProductInfo &AItem, const TComponentInfo &AComp, QString &ABuilder,
                       bool IgnoreTasks);
    void ComponentCard(const TTasksHostContext &Ctx, TRenderRows &ARows, TTaskInfo &ATask, const TProductInfo &AItem,
                       const TComponentInfo &AComp, QString &ABuilder, bool IgnoreTasks);
    QString RawPerformers(TRenderRows &ARows, qint64 par_id, int table_id) const;
    // The host of the moment with its context; nullptr without host.
    static ITasksHost *HostContext(TTasksHostContext &ACtx);
    // Each item of the current order in id order with its components, the host's events suspended;
    // then the task panel is refreshed.
    using TItemVisit = std::function<void(TRenderRows &ARows, const std::vector<TkvtDataRecord *> &AComponents)>;
    static void WalkOrderItems(ITasksHost *AHost, const TTasksHostContext &Ctx, const TItemVisit &AVisit);
    // The pre-press works of a component, then its post-press works.
    static void ForEachWork(TRenderRows &ARows, qint64 AComponentID, const std::function<void(TkvtDataRecord *)> &AVisit);

    // Brings the panel's cards to AMarkup (one text per item) by replacing only the items whose
    // markup changed; false, and nothing touched, when the panel no longer shows what the last
    // update left there.
    bool KeepShownCards(Html::THtmlPanel *APanel, const QStringList &AMarkup);
    void NoteShownCards(Html::THtmlPanel *APanel, QStringList &&AMarkup);

    // What the last update left in its panel: each item's markup, its title and timeline, and
    // the panel's revision then.
    struct TShownCards {
        QPointer<Html::THtmlPanel> Panel;
        quint64 Revision = 0;
        QStringList Markup;
        QList<Html::THtmlElement> Entries;
    };

    std::unique_ptr<TChatProducer> FChatProducer;
    TShownCards FShown;
    // Set only while UpdateTasks renders: the rows it reads, indexed once.
    TRenderRows *FRows = nullptr;
};

// The manager of the process, made on the first call; the program's end frees it.
TTasksManager &Tasks();
