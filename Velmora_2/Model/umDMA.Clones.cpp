// Copies made by the server (order items, production templates, additional works) and read back
// into the lists, and the production staff's priority and read marks.

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QPointer>

namespace {

// Reported when FRestClientPtr is null. Each caller checks this before it takes a guard or sends
// anything, so the early exit has no guard to release.
const QString kNoConnection = QStringLiteral("Нет соединения с сервером");

// The texts that differ between the two clones. RunClone takes these four as plain pointers and
// shares all the rest of the flow.
struct TCloneKind {
    const char16_t *Procedure;
    const char16_t *BadSource;
    const char16_t *NoNewId;
    const char16_t *ServerError;
};

const TCloneKind kTemplateClone = {u"PRC_CLONE_TEMPLATE", u"Некорректный ID шаблона", u"Не получен ID нового шаблона",
                                   u"Сервер вернул ошибку клонирования шаблона"};
const TCloneKind kAddWorkClone = {u"PRC_CLONE_ADDWORK", u"Некорректный ID работы", u"Не получен ID новой работы",
                                  u"Сервер вернул ошибку клонирования работы"};

} // namespace

// Builds the reads that bring a cloned template back, parents before children: the template, its
// forms, its components, then the four tables below the components. Each step pairs a statement
// with the list its rows are merged into. The list is null when DMM is gone.
std::vector<TDMA::TMergeStep> TDMA::TemplateReadBackSteps(qint64 ANewID)
{
    const QString id = QString::number(ANewID);
    // Rows of these tables know only their component, so the template id is reached through a
    // join. For "m", HB_PRODUCTION_COMP_MAT and id 57 it gives "SELECT m.* FROM
    // HB_PRODUCTION_COMP_MAT m JOIN HB_PRODUCTION_COMP c ON c.ID = m.PARENT_ID WHERE c.PARENT_ID =
    // 57". The alias "c" is taken by the join, so no caller may pass it.
    const auto joined = [&](const char *AAlias, const char *ATable) {
        return QStringLiteral("SELECT %1.* FROM %2 %1 JOIN HB_PRODUCTION_COMP c ON c.ID = %1.PARENT_ID WHERE c.PARENT_ID = ")
                   .arg(QLatin1String(AAlias), QLatin1String(ATable)) +
               id;
    };
    return {
        {QStringLiteral("SELECT * FROM HB_PRODUCTION WHERE ID = ") + id, DMM ? DMM->kvtHB_PRODUCTION : nullptr},
        {QStringLiteral("SELECT * FROM HB_PRODUCTION_FORM WHERE PARENT_ID = ") + id, DMM ? DMM->kvtHB_PROD_FORM : nullptr},
        {QStringLiteral("SELECT c.* FROM HB_PRODUCTION_COMP c WHERE c.PARENT_ID = ") + id, DMM ? DMM->kvtHB_PROD_COMP : nullptr},
        {joined("m", "HB_PRODUCTION_COMP_MAT"), DMM ? DMM->kvtHB_PROD_COMP_MAT : nullptr},
        {joined("s", "HB_PRODUCTION_COMP_SUBCO"), DMM ? DMM->kvtHB_PROD_COMP_SUBCO : nullptr},
        {joined("pr", "HB_PRODUCTION_COMP_PREPR"), DMM ? DMM->kvtHB_PROD_COMP_PREPR : nullptr},
        {joined("pp", "HB_PRODUCTION_COMP_POSTP"), DMM ? DMM->kvtHB_PROD_COMP_POSTP : nullptr},
    };
}

// Two steps are enough here because the prices hang directly on the work. The prices are asked for
// in order of ADDED, with ID deciding between equal values.
std::vector<TDMA::TMergeStep> TDMA::AddWorkReadBackSteps(qint64 ANewID)
{
    const QString id = QString::number(ANewID);
    return {
        {QStringLiteral("SELECT * FROM HB_ADDWORKS WHERE ID = ") + id, DMM ? DMM->kvtHB_ADDWORKS : nullptr},
        {QStringLiteral("SELECT * FROM HB_ADDWORKS_PRICE WHERE PARENT_ID = ") + id + QStringLiteral(" ORDER BY ADDED ASC, ID ASC"),
         DMM ? DMM->kvtHB_ADDWORKS_PRICE : nullptr},
    };
}

// The server makes the copies, then the whole current order is read again, repriced and saved. The
// save guard is held from the request until the reload has finished or failed. gPasteInProgress is
// cleared here but never set, so the caller must set it beforehand.
void TDMA::CloneOrderItems(IFrORDER *AFrame, int ATargetOrderID, const QString &AItemIDs, int AItemCount,
                           TProgressProc AOnProgress, std::function<void()> AOnComplete,
                           std::function<void(const QString &AError)> AOnError)
{
    Q_UNUSED(AItemCount);
    if (!AFrame)
        return;
    // The item ids go to the server as one text parameter, never into the statement.
    if (!FRestClientPtr) {
        gPasteInProgress = false;
        if (AOnError)
            AOnError(kNoConnection);
        return;
    }
    BeginSaveGuard();
    if (AOnProgress)
        AOnProgress(QStringLiteral("Клонирование на сервере..."), 0.05);
    QPointer<TDMA> self(this);
    // The one way out after a failed request: the guard and the paste flag are released before
    // AOnError runs, so the handler finds the model ready for another attempt. If the model is
    // destroyed meanwhile, neither callback is called.
    auto fail = [self, AOnError](const QString &AText) {
        if (!self)
            return;
        self->EndSaveGuard();
        gPasteInProgress = false;
        if (AOnError)
            AOnError(AText);
    };
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM PRC_CLONE_ITEMS(%1, ?)").arg(ATargetOrderID), {Rtl::TVariant(AItemIDs)},
        [self, AFrame, AOnProgress, AOnComplete, fail](const Json::Value *AReply, const QString &AError) {
            if (!self)
                return;
            // A transport error comes with its own text. A reply that arrived but reports failure
            // gets the fixed text below.
            if (!AError.isEmpty()) {
                fail(AError);
                return;
            }
            if (!DMAReply::Succeeded(AReply, AError)) {
                fail(QStringLiteral("Сервер вернул ошибку клонирования"));
                return;
            }
            if (AOnProgress)
                AOnProgress(QStringLiteral("Загрузка данных заказа..."), 0.1);
            // The reply's rows are not merged; the copies reach the lists through this reload.
            // AOnProgress goes along, so the progress can continue from 0.1.
            self->ReloadCurrentOrderDetails(
                AFrame,
                [self, AFrame, AOnComplete] {
                    if (!self)
                        return;
                    // Repricing comes before DoSaveAll, so that the amounts it changes are already
                    // in the lists when the save starts.
                    if (gOrders.Pricing)
                        gOrders.Pricing->RecalcCurrentOrder(true);
                    self->DoSaveAll();
                    // The order is taken from the frame at this moment, not from ATargetOrderID.
                    if (DMM)
                        DMM->NotifyEntityBusAfterClone(AFrame, int(AFrame->CurOrderID()));
                    self->EndSaveGuard();
                    gPasteInProgress = false;
                    if (AOnComplete)
                        AOnComplete();
                },
                AOnProgress);
        });
}

// The table list names the same seven tables as TemplateReadBackSteps. A table added to one
// belongs in the other too, since RunClone passes this list to AdvanceVersions after those reads.
// The order of the names does not have to match.
void TDMA::CloneTemplate(qint64 ASourceID, qint64 ATargetFolderID, TCloneTemplateProc AOnComplete)
{
    static const QStringList tables = {QStringLiteral("HB_PRODUCTION"),          QStringLiteral("HB_PRODUCTION_FORM"),
                                       QStringLiteral("HB_PRODUCTION_COMP"),     QStringLiteral("HB_PRODUCTION_COMP_MAT"),
                                       QStringLiteral("HB_PRODUCTION_COMP_PREPR"), QStringLiteral("HB_PRODUCTION_COMP_POSTP"),
                                       QStringLiteral("HB_PRODUCTION_COMP_SUBCO")};
    RunClone(kTemplateClone.Procedure, kTemplateClone.BadSource, kTemplateClone.NoNewId, kTemplateClone.ServerError,
             ASourceID, ATargetFolderID, &TDMA::TemplateReadBackSteps, tables, std::move(AOnComplete));
}

// Same flow as CloneTemplate with the two tables of AddWorkReadBackSteps.
void TDMA::CloneAddWork(qint64 ASourceID, qint64 ATargetFolderID, TCloneTemplateProc AOnComplete)
{
    static const QStringList tables = {QStringLiteral("HB_ADDWORKS"), QStringLiteral("HB_ADDWORKS_PRICE")};
    RunClone(kAddWorkClone.Procedure, kAddWorkClone.BadSource, kAddWorkClone.NoNewId, kAddWorkClone.ServerError,
             ASourceID, ATargetFolderID, &TDMA::AddWorkReadBackSteps, tables, std::move(AOnComplete));
}

// The common clone: check the arguments, call the procedure for the new id, read the new rows back
// step by step, then report. AOnComplete gets the new id on success and 0 on failure. The argument
// failures are reported at once, inside the call; the later outcomes arrive with the server's
// answers.
void TDMA::RunClone(const char16_t *AProcedure, const char16_t *ABadSource, const char16_t *ANoNewId,
                    const char16_t *AServerError, qint64 ASourceID, qint64 ATargetFolderID,
                    std::vector<TMergeStep> (*ASteps)(qint64), const QStringList &ATables, TCloneTemplateProc AOnComplete)
{
    auto complete = [AOnComplete](bool ASuccess, const QString &AError, qint64 ANewID) {
        if (AOnComplete)
            AOnComplete(ASuccess, AError, ANewID);
    };
    if (!FRestClientPtr) {
        complete(false, kNoConnection, 0);
        return;
    }
    if (ASourceID <= 0) {
        complete(false, QString::fromUtf16(ABadSource), 0);
        return;
    }
    if (ATargetFolderID <= 0) {
        complete(false, QStringLiteral("Не указана папка-назначение"), 0);
        return;
    }
    // Taken only after all the checks have passed. From here each end, fail or the final step
    // below, must release both exactly once.
    BeginBusy();
    BeginSaveGuard();
    QPointer<TDMA> self(this);
    auto fail = [self, complete](const QString &AText) {
        if (!self)
            return;
        self->EndSaveGuard();
        self->EndBusy();
        complete(false, AText, 0);
    };
    // Converted to strings now, because the lambda below needs them when the answer arrives.
    const QString noNewId = QString::fromUtf16(ANoNewId);
    const QString serverError = QString::fromUtf16(AServerError);
    // Source 12 and folder 5 with the template procedure give "SELECT O_NEW_ID FROM
    // PRC_CLONE_TEMPLATE(12, 5)". Only numbers and a constant name enter the statement.
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT O_NEW_ID FROM %1(%2, %3)").arg(QString::fromUtf16(AProcedure)).arg(ASourceID).arg(ATargetFolderID),
        [self, fail, complete, noNewId, serverError, ASteps, ATables](const Json::Value *AReply, const QString &AError) {
            if (!self)
                return;
            if (!AError.isEmpty()) {
                fail(AError);
                return;
            }
            if (!DMAReply::Succeeded(AReply, AError)) {
                fail(serverError);
                return;
            }
            // Stays 0 when the answer has no rows, its first row is not an object or the column is
            // missing. Such an answer ends as a failure even though the server reported success.
            std::int64_t newId = 0;
            const Json::Value *data = DMAReply::DataArray(AReply);
            if (data && data->Count() > 0 && data->At(0).IsObject())
                if (const Json::Value *value = data->At(0).Find("O_NEW_ID"))
                    value->TryGetInt64(newId);
            if (newId <= 0) {
                fail(noNewId);
                return;
            }
            // The steps are built only now, as they need the new id. The shared pointer keeps them
            // alive across the chain of answers.
            self->RunMergeSteps(std::make_shared<std::vector<TMergeStep>>(ASteps(newId)), 0, [self, complete, ATables, newId] {
                if (!self)
                    return;
                // The versions are advanced after all reads and before the guards are released, so
                // the copied tables are dealt with before saving is allowed again.
                if (self->FPollingPtr)
                    self->FPollingPtr->AdvanceVersions(ATables);
                self->EndSaveGuard();
                self->EndBusy();
                complete(true, QString(), newId);
            });
        });
}

// Runs the steps one at a time: each answer starts the next index. With seven steps the indexes
// run from 0 to 6, and 7 ends the chain. An empty list or a lost client also leads to AOnDone, so
// the caller's guards are released. Only the destruction of the model stops the chain silently.
void TDMA::RunMergeSteps(std::shared_ptr<std::vector<TMergeStep>> ASteps, size_t AIndex, std::function<void()> AOnDone)
{
    if (AIndex >= ASteps->size() || !FRestClientPtr) {
        AOnDone();
        return;
    }
    QPointer<TDMA> self(this);
    const TMergeStep &step = (*ASteps)[AIndex];
    FRestClientPtr->ExecuteSQLAsync(step.SQL, [self, ASteps, AIndex, AOnDone](const Json::Value *AReply, const QString &AError) {
        if (!self)
            return;
        // A step that fails leaves its list as it was; the clone goes on.
        if (DMAReply::Succeeded(AReply, AError))
            DMAReply::MergeUntracked((*ASteps)[AIndex].DL, DMAReply::DataArray(AReply));
        self->RunMergeSteps(ASteps, AIndex + 1, AOnDone);
    });
}

// A priority belongs to a pair of production and user. Zero or less removes the pair's row; a
// positive one replaces the row's value or creates the row, so repeating the call adds no second
// row. For production 40, user 7 and priority 3 the values are (40, 7, 3).
void TDMA::SavePerfPriority(qint64 AProductionID, int APriorityID, TResultProc AOnComplete)
{
    // Without DMM the user is 0, and the statement is still sent.
    const int user = DMM ? DMM->USER_ID : 0;
    if (APriorityID <= 0)
        RunProductionWrite(AProductionID,
                           QStringLiteral("DELETE FROM WO_PRODUCTION_PRIORITY WHERE PARENT_ID = %1 AND PERFORMER_ID = %2")
                               .arg(AProductionID)
                               .arg(user),
                           QStringLiteral("Сервер вернул ошибку сохранения приоритета"), std::move(AOnComplete));
    else
        RunProductionWrite(AProductionID,
                           QStringLiteral("UPDATE OR INSERT INTO WO_PRODUCTION_PRIORITY (PARENT_ID, PERFORMER_ID, "
                                          "PERF_PRIORITY_ID) VALUES (%1, %2, %3) MATCHING (PARENT_ID, PERFORMER_ID)")
                               .arg(AProductionID)
                               .arg(user)
                               .arg(APriorityID),
                           QStringLiteral("Сервер вернул ошибку сохранения приоритета"), std::move(AOnComplete));
}

// The condition on UNREAD_FL leaves rows already read untouched, so a repeated call changes
// nothing. No row to change is no error here: the result depends only on the server's success.
void TDMA::MarkProductionRead(qint64 AProductionID, TResultProc AOnComplete)
{
    RunProductionWrite(AProductionID,
                       QStringLiteral("UPDATE WO_PRODUCTION_UNREAD SET UNREAD_FL = FALSE WHERE PARENT_ID = %1 AND "
                                      "PERFORMER_ID = %2 AND UNREAD_FL = TRUE")
                           .arg(AProductionID)
                           .arg(DMM ? DMM->USER_ID : 0),
                       QStringLiteral("Сервер вернул ошибку отметки прочтения"), std::move(AOnComplete));
}

// Sends one write whose statement the caller has already built. AProductionID is passed again only
// to be checked.
void TDMA::RunProductionWrite(qint64 AProductionID, const QString &ASQL, const QString &AServerError,
                              TResultProc AOnComplete)
{
    QPointer<TDMA> self(this);
    // Every outcome, including the two early failures, goes through the queue instead of being
    // called directly, unlike in RunClone. When the model is gone the outcome is dropped.
    auto complete = [self, AOnComplete](bool ASuccess, const QString &AError) {
        if (AOnComplete && self)
            Threading::Queue(self, [AOnComplete, ASuccess, AError] { AOnComplete(ASuccess, AError); });
    };
    if (!FRestClientPtr) {
        complete(false, kNoConnection);
        return;
    }
    if (AProductionID <= 0) {
        complete(false, QStringLiteral("Некорректный ID изделия"));
        return;
    }
    FRestClientPtr->ExecuteSQLAsync(ASQL, [complete, AServerError](const Json::Value *AReply, const QString &AError) {
        if (!AError.isEmpty())
            complete(false, AError);
        else if (DMAReply::Succeeded(AReply, AError))
            complete(true, QString());
        else
            complete(false, AServerError);
    });
}
