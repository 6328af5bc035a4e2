/*
 * Draws the task cards of an order's items as HTML and writes the user's actions on them back to
 * the data lists. UpdateTasks indexes the rows once in TRenderRows, builds markup for each item
 * through SetOperationsHTML, ComponentCard or OperationCard, and EmitCard, then patches or reloads
 * the panel. The id and type attributes EmitCard writes are what CheckedCards later reads to find
 * the records to change. The section, performer and filter in gPrimary decide which cards appear.
 * The same manager fills the performer list and the chat and sets starting statuses for an order.
 */
#include "Velmora_2/Sections/ucTASKS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Orders/ucCHAT.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

namespace {

const QString fSTATUS_ID = QStringLiteral("STATUS_ID");
const QString fCOMP_TYPE_ID = QStringLiteral("COMP_TYPE_ID");
const QString fACTIVE_FL = QStringLiteral("ACTIVE_FL");
const QString fINTERNAL_INDEX = QStringLiteral("INTERNAL_INDEX");
const QString fTABLE_ID = QStringLiteral("TABLE_ID");
const QString fPERFORMER_ID = QStringLiteral("PERFORMER_ID");

constexpr int kDesignType = 13;
// Components of this type are left out of the card list in SetOperationsHTML and refused again in
// ComponentCard.
constexpr int kNoCardType = 6;
constexpr int kDoneStatus = 6;
constexpr int kStartedStatus = 1;
// Stopped; the start status of the tasks of an order that waits for its payment.
constexpr int kStoppedStatus = 2;
const QString kAwaitsPaymentMark = QStringLiteral("Ждёт оплаты");
// A first reservation for the full page, not a limit: the string grows past it when needed.
constexpr int kBuilderCapacity = 65536;
// Stands for "nobody assigned". PerformerNames passes it through unchanged, and PerformerIDs finds
// no id in it, so such a task matches no performer filter.
const QString kNoPerformers = QStringLiteral("...");

// Orders and tasks sections of the main form.

// What a task status means, as the card's icon and the tools tell it.
QString StatusName(int AStatus)
{
    static const std::array<QString, 6> names = {
        QStringLiteral("В работе"),        QStringLiteral("Остановлена"),        QStringLiteral("Приостановлена"),
        QStringLiteral("На согласовании"), QStringLiteral("Частично завершена"), QStringLiteral("Завершена"),
    };
    // Statuses count from 1, so status 6 reads names[5]. Anything outside 1 to 6, such as the 0
    // set for tasks waiting on a design, gives an empty text, and SetTaskStatus then shows no
    // toast.
    return AStatus >= 1 && AStatus <= 6 ? names[size_t(AStatus - 1)] : QString();
}

// Returns ready markup that must go into the page unescaped. EmitCard uses it for a new card and
// SetTaskStatus for a changed one, so both show the same icon. The order of entries has to match
// StatusName.
QString StatusIcon(int AStatus)
{
    // The panels have no icon font: each icon carries a sign of its own and says what it means.
    static const std::array<QString, 6> icons = {
        QStringLiteral("<i class=\"fa fa-solid fa-play-circle\" title=\"В работе\" style=\"color:#2563eb\">▶</i>"),
        QStringLiteral("<i class=\"fa fa-solid fa-stop-circle\" title=\"Остановлена\" style=\"color:#c2410c\">■</i>"),
        QStringLiteral("<i class=\"fa fa-solid fa-pause-circle\" title=\"Приостановлена\" style=\"color:#b45309\">❚❚</i>"),
        QStringLiteral("<i class=\"fa fa-solid fa-mug-hot\" title=\"На согласовании\" style=\"color:#7c3aed\">☕</i>"),
        QStringLiteral("<i class=\"fa fa-regular fa-check-circle\" title=\"Частично завершена\" style=\"color:#15803d\">◐</i>"),
        QStringLiteral("<i class=\"fa fa-solid fa-check-circle\" title=\"Завершена\" style=\"color:#15803d\">✔</i>"),
    };
    return AStatus >= 1 && AStatus <= 6 ? icons[size_t(AStatus - 1)] : QString();
}

// The verb that opens the chat message of SetTaskStatus; the words of ChatWord follow as its
// object.
QString StatusVerb(int AStatus)
{
    static const std::array<QString, 6> verbs = {
        QStringLiteral("Активировал"),  QStringLiteral("Отменил"),           QStringLiteral("Приостановил"),
        QStringLiteral("Согласую"),     QStringLiteral("Частично завершил"), QStringLiteral("Завершил"),
    };
    return AStatus >= 1 && AStatus <= 6 ? verbs[size_t(AStatus - 1)] : QString();
}

// The corner label of a component's card. Types 1 to 4 share one word, and a type with an empty
// entry gets a card with an empty label.
QString CardName(int AType)
{
    static const std::array<QString, 13> names = {
        QStringLiteral("Печать"),  QStringLiteral("Печать"),     QStringLiteral("Печать"),    QStringLiteral("Печать"),
        QString(),                 QString(),                    QStringLiteral("Резка"),     QStringLiteral("Вырубка"),
        QStringLiteral("Термопресс"), QStringLiteral("Ламинация"), QString(),                 QString(),
        QStringLiteral("Дизайн"),
    };
    return AType >= 1 && AType <= 13 ? names[size_t(AType - 1)] : QString();
}

// The same types as in CardName but in the accusative, to follow a verb: type 7 is "Резка" on the
// card and "Резку" in "Завершил Резку".
QString ChatWord(int AType)
{
    static const std::array<QString, 13> words = {
        QStringLiteral("Печать"),     QStringLiteral("Печать"),    QStringLiteral("Печать"),     QStringLiteral("Печать"),
        QString(),                    QString(),                   QStringLiteral("Резку"),      QStringLiteral("Вырубку"),
        QStringLiteral("Термопресс"), QStringLiteral("Ламинацию"), QStringLiteral("Гравировку"), QStringLiteral("Тиснение"),
        QStringLiteral("Дизайн"),
    };
    return AType >= 1 && AType <= 13 ? words[size_t(AType - 1)] : QString();
}

// The performer rows of a task kind name their task in a field of their own.
QString PerformerParentField(int AKind)
{
    // Kinds are 1 for prepress works, 2 for components and 3 for postpress works. The same numbers
    // appear in TABLE_ID, in KindList and in the "sect_" part of a card's type, so they can only
    // change together.
    switch (AKind) {
    case 1:
        return QStringLiteral("PARENT_ID_PREPR");
    case 2:
        return QStringLiteral("PARENT_ID_COMP");
    case 3:
        return QStringLiteral("PARENT_ID_POSTP");
    default:
        return QString();
    }
}

int Int(const TkvtDataRecord *ARecord, const QString &AField)
{
    return ARecord->GetField(AField).AsInteger();
}

qint64 Int64(const TkvtDataRecord *ARecord, const QString &AField)
{
    return ARecord->GetField(AField).AsInt64();
}

QString Text(const TkvtDataRecord *ARecord, const QString &AField)
{
    return ARecord->GetField(AField).AsString();
}

// A null field counts as false and is never converted.
bool Flag(const TkvtDataRecord *ARecord, const QString &AField)
{
    const TFieldValue value = ARecord->GetField(AField);
    return !value.IsNull() && value.AsBoolean();
}

// With QUANTITY 500, QUANTITY_CUSTOM 650 and the custom flag set the result is 650; with the flag
// clear or null it is 500.
qint32 ItemQuantity(const TkvtDataRecord *AItem)
{
    return Flag(AItem, QStringLiteral("QUANTITY_CUSTOM_FL")) ? Int(AItem, QStringLiteral("QUANTITY_CUSTOM"))
                                                             : Int(AItem, QStringLiteral("QUANTITY"));
}

// The result is HTML: the name is escaped here, so callers insert the title as it is. Both the
// item headings and the chat message of SetTaskStatus use it.
QString ItemTitle(const TkvtDataRecord *AItem)
{
    return QStringLiteral("%1. %2, %3 шт.")
        .arg(QString::number(Int(AItem, fINTERNAL_INDEX)), Html::Escape(Text(AItem, fNAME)), QString::number(ItemQuantity(AItem)));
}

std::vector<TkvtDataRecord *> ByField(TkvtDataList *AList, const QString &AField, qint64 AValue)
{
    // A missing list or a list without the column yields no rows, so callers can loop over the
    // result without a test of their own.
    if (!AList || AList->GetFieldIndex(AField.toLower()) < 0)
        return {};
    return AList->Filter({TFilterCondition::Create(AField, TFilterOperator::foEqual, TFieldValue(AValue))}, true);
}

// Compares the field as a 64-bit number, not as text, so 9 comes before 10. Rows with equal values
// keep their earlier order.
void SortBy(std::vector<TkvtDataRecord *> &ARows, const QString &AField)
{
    std::stable_sort(ARows.begin(), ARows.end(),
                     [&AField](const TkvtDataRecord *A, const TkvtDataRecord *B) { return Int64(A, AField) < Int64(B, AField); });
}

// Null stands for a missing list, a list without an id column and an unknown id alike, so the
// result has to be tested before use.
TkvtDataRecord *FindByID(TkvtDataList *AList, qint64 AID)
{
    return AList && AList->GetFieldIndex(QStringLiteral("id")) >= 0 ? AList->FindByFieldFast(fID, TFieldValue(AID)) : nullptr;
}

// The ids a raw performer text names: each entry ends in "_" + id + "_" + sex.
QSet<qint64> PerformerIDs(const QString &ARaw)
{
    // Anchored to the end of an entry so that a name with underscores and digits does not mislead
    // it: in "A_5_B_7_F" the "_5_B" is followed by another underscore and fails, and 7 is the id
    // found.
    static const QRegularExpression entryEnd(QStringLiteral("_(\\d+)_[^,_]*(?=,|$)"));
    QSet<qint64> ids;
    for (const QRegularExpressionMatch &match : entryEnd.globalMatch(ARaw))
        ids.insert(match.captured(1).toLongLong());
    return ids;
}

// The kind and id of a checked card: "task_" + id, "sect_" + kind.
struct TCheckedCard {
    // Kept beside the id so that SetTaskStatus can walk from the card to its status icon.
    Html::THtmlElement Element;
    qint64 Id = 0;
    int Kind = 0;
};

std::vector<TCheckedCard> CheckedCards(Html::THtmlPanel *APanel)
{
    std::vector<TCheckedCard> cards;
    if (!APanel)
        return cards;
    for (const Html::THtmlElement &element : APanel->SelectAll(QStringLiteral(".content.checked"))) {
        // Position 5 follows the five characters of "sect_", so "sect_2" gives 2. A missing or
        // unreadable attribute converts to 0 and is dropped by the range test below. The id is cut
        // from "task_" in the same way.
        const int kind = element.Attribute(QStringLiteral("type")).mid(5, 1).toInt();
        if (kind >= 1 && kind <= 3)
            cards.push_back({element, element.Id().mid(5).toLongLong(), kind});
    }
    return cards;
}

TkvtDataList *KindList(const TTasksHostContext &Ctx, int AKind)
{
    switch (AKind) {
    case 1:
        return Ctx.kvtWO_PROD_COMP_PREPR;
    case 2:
        return Ctx.kvtWO_PROD_COMP;
    case 3:
        return Ctx.kvtWO_PROD_COMP_POSTP;
    default:
        return nullptr;
    }
}

int CurrentUserID()
{
    // Without the data module the user is 0. RawPerformers leaves out ids of 0 and below, so this
    // user matches no card's performers.
    return DMM ? DMM->USER_ID : 0;
}

} // namespace

// The rows one rendering reads, indexed once: children by parent, performer rows by task.
class TTasksManager::TRenderRows {
public:
    // Takes a snapshot of record pointers: rows added later are missing from it and deleted rows
    // would dangle, so an instance should live no longer than one pass. Null lists simply leave
    // their index empty.
    explicit TRenderRows(const TTasksHostContext &Ctx)
    {
        Index(Ctx.kvtWO_PROD_COMP, FComponents);
        Index(Ctx.kvtWO_PROD_COMP_PREPR, FPrePress);
        Index(Ctx.kvtWO_PROD_COMP_POSTP, FPostPress);
        // Works are sorted by id here, once for every reader. Components stay in list order,
        // because SetOperationsHTML sorts its own selection by INTERNAL_INDEX.
        for (auto *rows : {&FPrePress, &FPostPress})
            for (auto &children : *rows)
                SortBy(children, fID);
        TkvtDataList *performers = DMM ? DMM->kvtWO_PROD_COMP_PERFO : nullptr;
        if (!performers)
            return;
        for (TkvtDataRecord *row : performers->GetAll()) {
            // A row counts only if TABLE_ID names one of the three kinds; that kind also tells
            // which field holds the task id.
            const int kind = Int(row, fTABLE_ID);
            const QString field = PerformerParentField(kind);
            if (!field.isEmpty())
                FPerformers[{kind, Int64(row, field)}].push_back(row);
        }
    }

    const std::vector<TkvtDataRecord *> &Components(qint64 AItemID) const { return Children(FComponents, AItemID); }
    const std::vector<TkvtDataRecord *> &PrePress(qint64 AComponentID) const { return Children(FPrePress, AComponentID); }
    const std::vector<TkvtDataRecord *> &PostPress(qint64 AComponentID) const { return Children(FPostPress, AComponentID); }
    // The key joins kind and id, so a prepress work and a component with the same number keep
    // separate performers. The reference returned belongs to this object, or to a shared empty
    // vector, and must not outlive the object.
    const std::vector<TkvtDataRecord *> &Performers(int AKind, qint64 ATaskID) const
    {
        static const std::vector<TkvtDataRecord *> none;
        const auto found = FPerformers.find({AKind, ATaskID});
        return found == FPerformers.end() ? none : found->second;
    }

private:
    using TByParent = QHash<qint64, std::vector<TkvtDataRecord *>>;

    static void Index(TkvtDataList *AList, TByParent &AByParent)
    {
        if (AList)
            for (TkvtDataRecord *row : AList->GetAll())
                AByParent[Int64(row, fPARENT_ID)].push_back(row);
    }
    static const std::vector<TkvtDataRecord *> &Children(const TByParent &AByParent, qint64 AParentID)
    {
        // One shared empty vector lets a parent without children be answered by reference, without
        // adding an entry to the index.
        static const std::vector<TkvtDataRecord *> none;
        const auto found = AByParent.constFind(AParentID);
        return found == AByParent.cend() ? none : *found;
    }

    TByParent FComponents;
    TByParent FPrePress;
    TByParent FPostPress;
    std::map<std::pair<int, qint64>, std::vector<TkvtDataRecord *>> FPerformers;
};

ITasksHost *GetTasksHost()
{
    // The orders host has priority. The tasks frame is asked when no orders callback is registered
    // or when that callback returns null, and the result may still be null.
    if (gTasksRegistry.OrdersHost)
        if (ITasksHost *host = gTasksRegistry.OrdersHost())
            return host;
    if (gTasksRegistry.TasksFrameHost)
        return gTasksRegistry.TasksFrameHost();
    return nullptr;
}

TTasksManager::TTasksManager() = default;

TTasksManager::~TTasksManager()
{
    // Clears the registration only if it is this object's own, so destroying one manager does not
    // unregister another.
    if (gTasksRegistry.Manager == this)
        gTasksRegistry.Manager = nullptr;
}

// The manager is created at the first call and lives until the program ends. Each call also
// registers it again in gTasksRegistry.
TTasksManager &Tasks()
{
    static TTasksManager manager;
    gTasksRegistry.Manager = &manager;
    return manager;
}

void TTasksManager::InitChatProducer(QTextEdit *AHtmlEditor)
{
    // The old producer goes first, so a null editor leaves the manager with none, and
    // UpdateTasksChat throws until this is called with an editor.
    FChatProducer.reset();
    if (AHtmlEditor)
        FChatProducer = std::make_unique<TChatProducer>(ChatImageFolder(), AHtmlEditor, ReadChatMapSettings(SettingsFile::Open()));
}

// Cuts each comma-separated entry at its first underscore: "Анна_7_Ж" becomes "Анна". The names
// come back unescaped, and EmitCard escapes them.
QString TTasksManager::PerformerNames(const QString &ARaw)
{
    if (ARaw.isEmpty() || ARaw == kNoPerformers)
        return ARaw;
    QStringList names;
    for (const QString &entry : ARaw.split(u','))
        names << entry.section(u'_', 0, 0);
    return names.join(QStringLiteral(", "));
}

// Filter -2 accepts every known status, 1 to 6, while an unlisted filter accepts anything, status
// 0 included. Filter -1 leaves out stopped and finished tasks. Status 5, partly finished, passes
// both -1 and 1, so those two lists overlap.
bool TTasksManager::StatusPassesFilter(int AStatus, int AFilter)
{
    switch (AFilter) {
    case -2:
        return AStatus >= 1 && AStatus <= 6;
    case -1:
        return AStatus == 1 || (AStatus >= 3 && AStatus <= 5);
    case 1:
        return AStatus == 5 || AStatus == 6;
    case 2:
        return AStatus == 4;
    case 3:
        return AStatus == 3;
    default:
        return true;
    }
}

bool TTasksManager::CardVisible(const QString &ARawPerformers, int AStatus)
{
    // Performers are told apart by id: a name may hold another ("Анна" in "Анна Петрова").
    if (gPrimary.CurPerformerID < 0)
        return true;
    // Reached only when a performer is chosen; a negative id returned above and so skips the
    // status filter as well. The orders section then compares with the chosen performer, the tasks
    // section with the logged-in user, and any other section shows no card.
    switch (gPrimary.P) {
    case kSectionOrders:
        return !gPrimary.CurPerformerName.isEmpty() && PerformerIDs(ARawPerformers).contains(gPrimary.CurPerformerID);
    case kSectionTasks:
        return StatusPassesFilter(AStatus, gPrimary.CurTasksFilterId) && PerformerIDs(ARawPerformers).contains(CurrentUserID());
    default:
        return false;
    }
}

// Builds the text that PerformerIDs and PerformerNames take apart, for example "Анна_7_Ж,
// Иван_12_М". A performer listed twice appears once, and ids without a user record are skipped.
// The "..." is cleared at the first row, so a task whose rows name no known user gives an empty
// text instead.
QString TTasksManager::RawPerformers(TRenderRows &ARows, qint64 par_id, int table_id) const
{
    QString text = kNoPerformers;
    if (PerformerParentField(table_id).isEmpty() || !DMM)
        return text;
    QSet<qint64> seen;
    for (const TkvtDataRecord *row : ARows.Performers(table_id, par_id)) {
        if (text == kNoPerformers)
            text.clear();
        const qint64 id = Int64(row, fPERFORMER_ID);
        if (id <= 0 || seen.contains(id))
            continue;
        const TkvtDataRecord *user = FindByID(DMM->kvtHB_USERS, id);
        if (!user)
            continue;
        seen.insert(id);
        text += Text(user, fNAME) + u'_' + QString::number(id) + u'_' + Text(user, QStringLiteral("SEX")) + QStringLiteral(", ");
    }
    if (text.endsWith(QLatin1String(", ")))
        text.chop(2);
    return text;
}

QString TTasksManager::GetPerformers(qint64 par_id, int table_id) const
{
    // During UpdateTasks the shared index answers. At other times each call indexes all the lists
    // for a single task, which is costly in a loop.
    if (FRows)
        return RawPerformers(*FRows, par_id, table_id);
    TTasksHostContext ctx;
    HostContext(ctx);
    TRenderRows rows(ctx);
    return RawPerformers(rows, par_id, table_id);
}

void TTasksManager::UpdateTasks(const QString &ATasksFilter)
{
    TTasksHostContext ctx;
    ITasksHost *host = HostContext(ctx);
    if (!host)
        return;
    if (!ctx.paTASKS || !ctx.kvtWO_PROD)
        return;
    Html::THtmlPanel *panel = ctx.paTASKS;
    // The new cards replace the old ones in one load.
    panel->BeginUpdate();
    if (DMA)
        DMA->BeginBusy();
    // Ends the update and the busy state on every way out, exceptions included. Ended lets the
    // method finish the update early, before it records what is shown, without the destructor
    // doing it a second time.
    struct TEnd {
        Html::THtmlPanel *Panel;
        bool Ended = false;
        void EndUpdate()
        {
            if (!Ended)
                Panel->EndUpdate();
            Ended = true;
        }
        ~TEnd()
        {
            EndUpdate();
            if (DMA)
                DMA->EndBusy();
        }
    } end{panel};

    TRenderRows rows(ctx);
    FRows = &rows;
    // Declared after rows and therefore destroyed before it: FRows is null again by the time the
    // index it points to is gone, also when an exception leaves the method.
    struct TForget {
        TRenderRows *&Rows;
        ~TForget() { Rows = nullptr; }
    } forget{FRows};

    const std::vector<TkvtDataRecord *> items = ctx.kvtWO_PROD->FilterAndSort(ATasksFilter, fINTERNAL_INDEX);
    // Each item's title and timeline, on their own so that the unchanged ones can stay.
    QStringList markup;
    markup.reserve(qsizetype(items.size()));
    // An item adds its part even if it has no visible card. Positions in markup thus match the
    // items, and KeepShownCards compares old and new parts by position.
    for (TkvtDataRecord *item : items) {
        QString part;
        SetOperationsHTML(ctx, item, part, false);
        markup << part;
    }
    // False means the panel was left untouched and needs the full page; true means the changed
    // items are already replaced in place.
    if (!KeepShownCards(panel, markup)) {
        QString html;
        html.reserve(kBuilderCapacity);
        html += QStringLiteral("<body id=\"body\"><div class=\"fa\"></div> \r\n<div id=\"maincontainer\">\r\n");
        for (const QString &part : markup)
            html += part;
        html += QStringLiteral("</div>\r\n</body>");
        panel->SetHtml(html);
    }

    // Completion marks are put on after the markup is compared. They are not part of it, so a
    // change of percentage alone does not make an item count as changed.
    if (gPrimary.P == kSectionOrders)
        for (const TkvtDataRecord *item : items) {
            const QString id = QString::number(Int64(item, fID));
            const TFieldValue percentage = item->GetField(QStringLiteral("COMPLETION_PERCENTAGE"));
            Html::THtmlElement progress = ctx.paITEMS ? ctx.paITEMS->ElementById(QStringLiteral("progress_") + id) : Html::THtmlElement();
            if (!percentage.IsNull() && percentage.AsFloat() == 100) {
                if (Html::THtmlElement title = panel->ElementById(QStringLiteral("item_") + id))
                    title.AddClass(QStringLiteral("ready"));
                if (progress) {
                    progress.AddClass(QStringLiteral("ready"));
                    progress.SetInnerText(QStringLiteral("100"));
                }
            } else if (progress) {
                // The items panel is not reloaded here, so a mark from an earlier update has to be
                // taken off explicitly.
                progress.RemoveClass(QStringLiteral("ready"));
                progress.SetInnerText(percentage.AsString());
            }
        }
    // The end of the update lays the cards out once, with their classes.
    end.EndUpdate();
    if (ctx.paITEMS)
        ctx.paITEMS->Refresh();
    // Comes after the marks and the end of the update, so that the stored revision takes in this
    // method's own changes. Any later difference then means the panel has changed since.
    NoteShownCards(panel, std::move(markup));
}

// Replaces only the items whose markup differs and returns false, with nothing changed, when that
// cannot be done. It needs the same panel at the same revision, as many items as before, and
// exactly two elements for each item, title and timeline: item 3 owns entries 6 and 7.
bool TTasksManager::KeepShownCards(Html::THtmlPanel *APanel, const QStringList &AMarkup)
{
    if (FShown.Panel != APanel || APanel->Revision() != FShown.Revision || FShown.Markup.size() != AMarkup.size() || FShown.Entries.size() != 2 * AMarkup.size())
        return false;
    std::vector<qsizetype> changed;
    for (qsizetype i = 0; i < AMarkup.size(); ++i)
        if (FShown.Markup[i] != AMarkup[i])
            changed.push_back(i);
    // Most of the cards anew: one load is cheaper than taking the old ones apart.
    if (2 * qsizetype(changed.size()) > AMarkup.size())
        return false;
    // All elements are tested before any is touched, so a missing one cannot leave the panel half
    // replaced when the full load takes over.
    for (const qsizetype i : changed)
        if (!FShown.Entries[2 * i] || !FShown.Entries[2 * i + 1])
            return false;
    for (const qsizetype i : changed) {
        // The item's title makes way for its new title and timeline; the old timeline goes.
        FShown.Entries[2 * i + 1].ReplaceWith(QString());
        FShown.Entries[2 * i].ReplaceWith(AMarkup[i]);
    }
    // As loaded anew: no title is marked done until the update marks it.
    const QString ready = QStringLiteral("ready");
    // Unchanged titles still carry the mark of the previous update, and UpdateTasks only adds
    // marks to titles. Without this step an item that fell below 100 percent would stay marked.
    for (qsizetype i = 0; i < FShown.Entries.size(); i += 2)
        if (Html::THtmlElement &title = FShown.Entries[i]; title && title.HasClass(ready))
            title.RemoveClass(ready);
    // Copies what a full load does to the view: unless the panel is set to keep its position, it
    // goes back to the top.
    if (!APanel->PreservePositionOnHtmlChange())
        APanel->SetScrollPosition(QPoint());
    return true;
}

// Reads the elements afresh, because replaced items have new ones. If the container is missing,
// the entries stay empty, their count does not fit the items, and the next update loads the whole
// page.
void TTasksManager::NoteShownCards(Html::THtmlPanel *APanel, QStringList &&AMarkup)
{
    const Html::THtmlElement container = APanel->ElementById(QStringLiteral("maincontainer"));
    FShown.Panel = APanel;
    FShown.Entries = container ? container.Children() : QList<Html::THtmlElement>();
    FShown.Markup = std::move(AMarkup);
    FShown.Revision = APanel->Revision();
}

// Appends one item: its title, then a timeline with the design card first and the other components
// after it. With IgnoreTasks nothing is appended to the builder.
void TTasksManager::SetOperationsHTML(const TTasksHostContext &Ctx, TkvtDataRecord *ARec_prod, QString &ABuilder, bool IgnoreTasks)
{
    if (!ARec_prod)
        return;
    // Outside UpdateTasks there is no shared index, so the call makes one of its own and frees it
    // on return.
    std::unique_ptr<TRenderRows> own;
    if (!FRows)
        own = std::make_unique<TRenderRows>(Ctx);
    TRenderRows &rows = FRows ? *FRows : *own;

    TProductInfo item;
    item.Id = Int64(ARec_prod, fID);
    item.IntIndex = Int(ARec_prod, fINTERNAL_INDEX);
    item.Name = Text(ARec_prod, fNAME);
    item.Comment = Text(ARec_prod, QStringLiteral("COMMENT")).trimmed();
    item.Quantity = ItemQuantity(ARec_prod);
    // An order waits for payment when nothing has been paid and it is not postpaid. A sum of 0
    // with the postpay flag set does not count as waiting.
    if (const TkvtDataRecord *order = FindByID(Ctx.kvtWO_ORDERS, Int64(ARec_prod, fPARENT_ID)))
        item.AwaitsPayment = order->GetField(QStringLiteral("PAYMENT_SUM")).AsFloat() <= 0 && !Flag(order, QStringLiteral("POSTPAY_FL"));
    gPrimary.CurMarkerOperations.clear();

    if (!IgnoreTasks) {
        // The tasks section hides the title but still writes it. KeepShownCards counts two
        // elements for each item and would reject the page if the title were left out.
        const QString display = gPrimary.P == kSectionOrders  ? QStringLiteral("block")
                                : gPrimary.P == kSectionTasks ? QStringLiteral("none")
                                                              : QString();
        const QString id = QString::number(item.Id);
        ABuilder += QStringLiteral("<div class=\"mtitle\" style=\"display: ") + display + QStringLiteral("\" id=\"item_") + id
                    + QStringLiteral("\">") + ItemTitle(ARec_prod) + QStringLiteral("</div><div class=\"timeline\" id=\"timeline_")
                    + id + QStringLiteral("\">");
    }

    const auto fill = [](const TkvtDataRecord *ARow) {
        TComponentInfo comp;
        comp.Id = Int64(ARow, fID);
        comp.Name = Text(ARow, fNAME);
        comp.Active = Flag(ARow, fACTIVE_FL);
        comp.SubcoComment = Text(ARow, QStringLiteral("SUBCO_COMMENT"));
        comp.IntIndex = Int(ARow, fINTERNAL_INDEX);
        comp.CompTypeId = Int(ARow, fCOMP_TYPE_ID);
        comp.ColorsId = Int(ARow, QStringLiteral("COLOR_ID"));
        comp.MaterialId = Int(ARow, QStringLiteral("MATERIAL_ID"));
        comp.MilestQuant = Int(ARow, QStringLiteral("MILEST_QUANTITY"));
        comp.LayWidth = Int(ARow, QStringLiteral("LAY_WIDTH"));
        comp.LayHeight = Int(ARow, QStringLiteral("LAY_HEIGHT"));
        // Stays in place when the component has no colour id or the id is unknown. Colours go only
        // into the marker text, not into the card, so this tag never reaches the panel's HTML.
        comp.Colors = QStringLiteral("<c:#ff6868>Цветность н\\д");
        if (comp.ColorsId >= 0 && DMM)
            if (const TkvtDataRecord *colour = FindByID(DMM->kvtHB_ST_COLORS, comp.ColorsId))
                comp.Colors = Text(colour, fNAME);
        if (comp.MaterialId >= 0 && DMM)
            if (const TkvtDataRecord *material = FindByID(DMM->kvtHB_STORAGE, comp.MaterialId))
                comp.Material = Text(material, fNAME);
        return comp;
    };
    const auto componentTask = [](const TkvtDataRecord *ARow) {
        TTaskInfo task;
        task.Id = Int64(ARow, fID);
        task.Status = Int(ARow, fSTATUS_ID);
        task.IsHidden = false;
        return task;
    };

    const std::vector<TkvtDataRecord *> &components = rows.Components(item.Id);
    // The design card opens the timeline whatever its INTERNAL_INDEX is. Only the first design
    // component is drawn, and its prepress and postpress works are not.
    for (const TkvtDataRecord *row : components)
        if (Int(row, fCOMP_TYPE_ID) == kDesignType) {
            const TComponentInfo comp = fill(row);
            TTaskInfo task = componentTask(row);
            ComponentCard(Ctx, rows, task, item, comp, ABuilder, IgnoreTasks);
            break;
        }

    // A copy, because the indexed rows are shared and read-only, while the cards have to follow
    // INTERNAL_INDEX.
    std::vector<TkvtDataRecord *> others;
    for (TkvtDataRecord *row : components)
        if (const int type = Int(row, fCOMP_TYPE_ID); type != kNoCardType && type != kDesignType)
            others.push_back(row);
    SortBy(others, fINTERNAL_INDEX);
    // The cards follow the course of production: the component's prepress works, the component
    // itself, then its postpress works.
    for (TkvtDataRecord *row : others) {
        const TComponentInfo comp = fill(row);
        for (TkvtDataRecord *work : rows.PrePress(comp.Id))
            OperationCard(Ctx, rows, work, 1, QStringLiteral("Препресс"), item, comp, ABuilder, IgnoreTasks);
        TTaskInfo task = componentTask(row);
        ComponentCard(Ctx, rows, task, item, comp, ABuilder, IgnoreTasks);
        for (TkvtDataRecord *work : rows.PostPress(comp.Id))
            OperationCard(Ctx, rows, work, 3, QStringLiteral("Постпресс"), item, comp, ABuilder, IgnoreTasks);
        gPrimary.CurMarkerOperations += u'\n';
    }

    if (!IgnoreTasks)
        ABuilder += QStringLiteral("</div>");
}

// Completes the task of a component and emits its card. The comment is cleared because components
// show none, except a design, whose comment EmitCard takes from the component itself.
void TTasksManager::ComponentCard(const TTasksHostContext &Ctx, TRenderRows &ARows, TTaskInfo &ATask, const TProductInfo &AItem,
                                  const TComponentInfo &AComp, QString &ABuilder, bool IgnoreTasks)
{
    ATask.Comment.clear();
    ATask.IsAccountOper = true;
    // EmitCard writes this number into the card's type, and CheckedCards reads it back as the
    // kind. KindList finds components under 2, so the constant cannot be renumbered on its own.
    ATask.Section = kSectionOrders;
    ATask.CompTypeId = AComp.CompTypeId;
    // The number made comes from the component and the total from the item: 200 of 500 reads "200
    // из 500".
    ATask.Quant = QStringLiteral("%1 из %2").arg(AComp.MilestQuant).arg(AItem.Quantity);
    ATask.AwaitsPayment = AItem.AwaitsPayment;
    ATask.PerformersNames = RawPerformers(ARows, ATask.Id, 2);
    const bool shown = !IgnoreTasks && AComp.Active && !ATask.IsHidden;
    // Written before the performer and status filter in EmitCard, so the marker text also names
    // components whose cards are hidden by it. It covers the current item only.
    if (shown && gPrimary.P == kSectionTasks && AItem.Id == Ctx.CurItemID) {
        QString &text = gPrimary.CurMarkerOperations;
        const int type = AComp.CompTypeId;
        // These types are described by name and material alone; the others add their colours and a
        // format line.
        if (type == 5 || type == kNoCardType || type == kDesignType)
            text += AComp.Name + QStringLiteral(", ") + AComp.Material + u'\n';
        else
            text += AComp.Name + QStringLiteral(", ") + AComp.Colors + QStringLiteral(", ") + AComp.Material + u'\n'
                    + QStringLiteral("Формат: ") + QString::number(AComp.LayWidth) + QStringLiteral(" мм x ")
                    + QString::number(AComp.LayHeight) + QStringLiteral(" мм") + u'\n';
    }
    const int type = AComp.CompTypeId;
    if (shown && type >= 1 && type <= 13 && type != kNoCardType)
        EmitCard(ABuilder, ATask, AComp, QString());
}

// Builds the task of a prepress work (kind 1) or a postpress work (kind 3). Hidden and account
// flags come from the work's reference record; without one they keep the defaults of TTaskInfo.
void TTasksManager::OperationCard(const TTasksHostContext &Ctx, TRenderRows &ARows, TkvtDataRecord *AWork, int AKind,
                                  const QString &AWord, const TProductInfo &AItem, const TComponentInfo &AComp,
                                  QString &ABuilder, bool IgnoreTasks)
{
    TTaskInfo task;
    int algorithm = 0;
    if (const TkvtDataRecord *work = DMM ? FindByID(DMM->kvtHB_ADDWORKS, Int64(AWork, QStringLiteral("ADDWORK_ID"))) : nullptr) {
        task.IsHidden = Flag(work, QStringLiteral("IS_HIDDEN_OPERATION"));
        task.IsAccountOper = Flag(work, QStringLiteral("IS_ACCOUNT_OPERATION"));
        algorithm = Int(work, QStringLiteral("ALG_ID"));
    }
    // Zero tells EmitCard that this is a work and not a component, so its heading is the
    // operation's name.
    task.CompTypeId = 0;
    task.Id = Int64(AWork, fID);
    task.Status = Int(AWork, fSTATUS_ID);
    task.Section = AKind;
    task.OperName = Text(AWork, fNAME);
    task.Comment = Text(AWork, QStringLiteral("COMMENT")).trimmed();
    // For these algorithms the eyelet distance joins the comment: after a comma if there is one,
    // alone if it is blank.
    if (algorithm == 10 || algorithm == 11 || algorithm == 18) {
        const QString eyelets = QStringLiteral("РЛ: ")
                                + Rtl::FormatFloat(QStringLiteral("# ##0.00"), AWork->GetField(QStringLiteral("EYELETS_DIST")).AsFloat())
                                + QStringLiteral(" м.");
        task.Comment = task.Comment.isEmpty() ? eyelets : task.Comment + QStringLiteral(", ") + eyelets;
    }
    // A work keeps no count of its own: the run is made once the work is done, not when the
    // component's print is.
    task.Quant = QStringLiteral("%1 из %2").arg(task.Status == kDoneStatus ? AItem.Quantity : 0).arg(AItem.Quantity);
    task.AwaitsPayment = AItem.AwaitsPayment;
    task.PerformersNames = RawPerformers(ARows, task.Id, AKind);
    const bool shown = !IgnoreTasks && AComp.Active && !task.IsHidden;
    // Adds a line under the same conditions as in ComponentCard. Since prepress works are visited
    // first, their lines stand above the component's own.
    if (shown && gPrimary.P == kSectionTasks && AItem.Id == Ctx.CurItemID)
        gPrimary.CurMarkerOperations += QStringLiteral(" - ") + task.OperName + u'\n';
    if (shown)
        EmitCard(ABuilder, task, AComp, AWord);
}

// Writes one card in one of three forms: a component, an account operation, or another operation.
// The last has a smaller heading, no quantity, and a sticker that joins the component's name with
// the kind of work.
void TTasksManager::EmitCard(QString &ABuilder, const TTaskInfo &ATask, const TComponentInfo &AComp, const QString &AWord) const
{
    if (!CardVisible(ATask.PerformersNames, ATask.Status))
        return;
    QString sticker, heading, comment;
    bool quantity = true;
    QString headingTag = QStringLiteral("h2");
    if (ATask.IsAccountOper && ATask.CompTypeId > 0) {
        sticker = CardName(ATask.CompTypeId);
        heading = AComp.Name;
        // A design shows the component's SUBCO_COMMENT; for other components ATask.Comment was
        // cleared by ComponentCard.
        comment = ATask.CompTypeId == kDesignType ? AComp.SubcoComment : ATask.Comment;
        quantity = ATask.CompTypeId != kDesignType;
    } else if (ATask.IsAccountOper) {
        sticker = AComp.Name;
        heading = ATask.OperName;
        comment = ATask.Comment;
    } else {
        sticker = AComp.Name + QStringLiteral(". ") + AWord;
        heading = ATask.OperName;
        comment = ATask.Comment;
        quantity = false;
        headingTag = QStringLiteral("h3");
    }
    const QString id = QString::number(ATask.Id);
    // No whitespace between the tags: the panel makes a node of every whitespace character, and
    // between these boxes it shows nothing.
    ABuilder += QStringLiteral("<div class=\"container\" style=\"padding-bottom: 0\"><div class=\"status\">");
    // The icon's box stands beside the content box, not inside it. SetTaskStatus looks for it
    // among the children of the card's parent, by a class that is exactly "status".
    ABuilder += StatusIcon(ATask.Status);
    // The page's side of a contract with CheckedCards, which selects by the class "content" and
    // cuts five characters off "task_" and "sect_". Changing a prefix here breaks the status and
    // performer tools.
    ABuilder += QStringLiteral("</div><div class=\"content\" id=\"task_") + id + QStringLiteral("\" type=\"sect_")
                + QString::number(ATask.Section)
                + QStringLiteral("\" onclick=\"update(); event.StopPropagation();\"><div class=\"sticker_right\" id=\"sticker_right_")
                + id + QStringLiteral("\">") + Html::Escape(sticker) + QStringLiteral("</div>");
    // Both conditions are needed: a task stopped in a paid order, or one running in an unpaid
    // order, gets no such mark.
    if (ATask.Status == kStoppedStatus && ATask.AwaitsPayment)
        ABuilder += QStringLiteral("<div class=\"sticker_right wait\" id=\"sticker_wait_") + id + QStringLiteral("\">")
                    + kAwaitsPaymentMark + QStringLiteral("</div>");
    if (quantity)
        ABuilder += QStringLiteral("<div class=\"sticker_right big\" id=\"sticker_quantity_") + id + QStringLiteral("\">")
                    + Html::Escape(ATask.Quant) + QStringLiteral("</div>");
    // Names and comments are user text, so each is escaped on its way into the markup.
    ABuilder += QStringLiteral("<") + headingTag + QStringLiteral(" id=\"taskname_") + id + QStringLiteral("\">")
                + Html::Escape(heading) + QStringLiteral("</") + headingTag + QStringLiteral("><div class=\"author\" id=\"author_")
                + id + QStringLiteral("\">") + Html::Escape(PerformerNames(ATask.PerformersNames))
                + QStringLiteral("</div><p>") + Html::Escape(comment) + QStringLiteral("</p></div></div>");
}

// Rebuilds the list of people who work on the current order, from the components of all its items
// and their works. It goes by the data and not by the cards shown, so the filters do not shorten
// it.
void TTasksManager::PerformersListRefresh()
{
    TTasksHostContext ctx;
    ITasksHost *host = HostContext(ctx);
    if (!host)
        return;
    if (!ctx.paPERFORMERS || !DMM)
        return;
    TRenderRows rows(ctx);
    // A vector keeps the people in the order they are first met, while seen drops repeats: someone
    // on three tasks is listed once.
    std::vector<std::pair<qint64, QString>> performers;
    QSet<qint64> seen;
    const auto collect = [&](int AKind, qint64 ATaskID) {
        for (const TkvtDataRecord *row : rows.Performers(AKind, ATaskID)) {
            const qint64 id = Int64(row, fPERFORMER_ID);
            if (id <= 0 || seen.contains(id))
                continue;
            if (const TkvtDataRecord *user = FindByID(DMM->kvtHB_USERS, id)) {
                seen.insert(id);
                performers.emplace_back(id, Text(user, fNAME) + u'_' + Text(user, QStringLiteral("SEX")));
            }
        }
    };
    for (const TkvtDataRecord *item : ByField(ctx.kvtWO_PROD, fPARENT_ID, ctx.CurOrderID))
        for (const TkvtDataRecord *component : rows.Components(Int64(item, fID))) {
            const qint64 componentID = Int64(component, fID);
            for (const TkvtDataRecord *work : rows.PrePress(componentID))
                collect(1, Int64(work, fID));
            collect(2, componentID);
            for (const TkvtDataRecord *work : rows.PostPress(componentID))
                collect(3, Int64(work, fID));
        }
    // The id -1 is the "everyone" entry, in line with CardVisible, which shows all cards for a
    // negative performer. A rebuilt list always has this entry checked.
    QString html = QStringLiteral("<body id=\"body\"><div class=\"item checked\" id=\"-1\" onclick=\"setselected()\"><img "
                                  "src=\"2\"/><br>ВСЕ<br>ИСПОЛНИТЕЛИ</div>");
    for (const auto &[id, nameAndSex] : performers) {
        // Splits at the last underscore, so a name containing one survives: "Анна_Б_Ж" gives the
        // name "Анна_Б" and the picture "Ж".
        const qsizetype cut = nameAndSex.lastIndexOf(u'_');
        html += QStringLiteral("<div class=\"item\" id=\"%1\" onclick=\"setselected()\"><img src=\"%2\"/><br>%3</div>")
                    .arg(QString::number(id), Html::Escape(nameAndSex.mid(cut + 1)), Html::Escape(nameAndSex.left(cut)));
    }
    ctx.paPERFORMERS->SetHtml(html + QStringLiteral("</body>"));
    ctx.paPERFORMERS->Refresh();
}

// Removes all performers of the checked tasks from the data, then corrects those cards in place
// without building the page again.
void TTasksManager::DeleteSelTaskPerformers()
{
    TTasksHostContext ctx;
    if (!HostContext(ctx) || !DMM || !DMM->kvtWO_PROD_COMP_PERFO)
        return;
    if (!ctx.paTASKS)
        return;
    TkvtDataList *performers = DMM->kvtWO_PROD_COMP_PERFO;
    for (const TCheckedCard &card : CheckedCards(ctx.paTASKS)) {
        // Filters by kind as well as by task id, so a task of another kind with the same number
        // keeps its performers.
        std::vector<TkvtDataRecord *> rows = performers->Filter(
            {TFilterCondition::Create(PerformerParentField(card.Kind), TFilterOperator::foEqual, TFieldValue(card.Id)),
             TFilterCondition::Create(fTABLE_ID, TFilterOperator::foEqual, TFieldValue(card.Kind))},
            true);
        SortBy(rows, fID);
        // The record number is asked for just before each deletion, so a number read before an
        // earlier deletion is never used.
        for (const TkvtDataRecord *row : rows)
            performers->Delete(row->RecNo());
        if (Html::THtmlElement author = ctx.paTASKS->ElementById(QStringLiteral("author_") + QString::number(card.Id)))
            author.SetInnerText(kNoPerformers);
    }
    ctx.paTASKS->Refresh();
    // A person may have lost their last task in the order, so the list of people is built again
    // from the rows left.
    PerformersListRefresh();
}

// Goes through CheckedCards, so a checked card whose type is not 1 to 3 does not count: it would
// give the tools nothing to work on.
bool TTasksManager::HasCheckedCards(Html::THtmlPanel *APanel) { return !CheckedCards(APanel).empty(); }

bool TTasksManager::TaskCardChosen(Html::THtmlPanel *APanel, const QString &ATool)
{
    if (HasCheckedCards(APanel))
        return true;
    // Two hints for two situations: with cards in the panel the user is told to click one, and
    // with no cards, or no panel, to pick another item.
    ShowToast(APanel && APanel->SelectOne(QStringLiteral(".content"))
                  ? QStringLiteral("Выберите задачу: щёлкните по её карточке, затем нажмите «%1».").arg(ATool)
                  : QStringLiteral("У выбранного изделия нет ваших задач: выберите в списке изделие с карточкой задачи."),
              TkvtToastType::ttWarning);
    return false;
}

// Sets the status on the records behind the checked cards, swaps their icons in place, and posts a
// chat message if a component has changed status.
void TTasksManager::SetTaskStatus(int AStatus_id)
{
    TTasksHostContext ctx;
    ITasksHost *host = HostContext(ctx);
    if (!host)
        return;
    if (!ctx.paTASKS)
        return;
    {
        // Holds the host's events while many records change. The block ends before the final
        // Refresh, so the hold is released by then.
        const TWOEventsHold suspended(host);
        QString changed;
        QString items;
        QSet<qint64> itemsSeen;
        bool moved = false;
        for (const TCheckedCard &card : CheckedCards(ctx.paTASKS)) {
            TkvtDataList *list = KindList(ctx, card.Kind);
            for (TkvtDataRecord *row : ByField(list, fID, card.Id)) {
                const int old = Int(row, fSTATUS_ID);
                // One task with a different status is enough to suppress the "nothing changed"
                // toast for the whole selection.
                moved = moved || old != AStatus_id;
                row->SetField(fSTATUS_ID, TFieldValue(AStatus_id));
                qint64 itemID = -1;
                // A component's parent is the item. A work's parent is a component, so the item is
                // one step further up; if that component is not found, -1 remains.
                if (card.Kind == 2) {
                    itemID = Int64(row, fPARENT_ID);
                } else if (const TkvtDataRecord *component = FindByID(ctx.kvtWO_PROD_COMP, Int64(row, fPARENT_ID))) {
                    itemID = Int64(component, fPARENT_ID);
                }
                // Only components get into the message. If works alone changed, the text stays
                // empty and nothing is posted.
                if (card.Kind == 2 && old != AStatus_id)
                    changed += QStringLiteral("<u>") + ChatWord(Int(row, fCOMP_TYPE_ID)) + QStringLiteral("</u>, ");
                // Several cards of one item name that item once in the message.
                if (!itemsSeen.contains(itemID)) {
                    itemsSeen.insert(itemID);
                    if (const TkvtDataRecord *item = FindByID(ctx.kvtWO_PROD, itemID))
                        items += QStringLiteral("<br>") + ItemTitle(item);
                }
                if (const Html::THtmlElement parent = card.Element.Parent())
                    for (Html::THtmlElement child : parent.Children())
                        if (child.Attribute(QStringLiteral("class")) == QLatin1String("status"))
                            child.SetInnerHtml(StatusIcon(AStatus_id));
            }
        }
        if (!changed.isEmpty() && ctx.kvtWO_MESSAGES) {
            const QString message = StatusVerb(AStatus_id) + QStringLiteral(" ") + changed + QStringLiteral(" в изделиях:<b>") + items
                                    + QStringLiteral("</b>");
            // Names and values are matched by position, so a field has to be added to both lists
            // at the same place. The author is the current user, which makes UpdateTasksChat show
            // the message as the user's own.
            ctx.kvtWO_MESSAGES->Add({fID, fPARENT_ID, QStringLiteral("AUTHOR_ID"), QStringLiteral("MANAGER_ID"),
                                     QStringLiteral("STR_MESSAGE"), QStringLiteral("ADDED"), fSTATUS_ID},
                                    {nextTempId(), ctx.CurOrderID, CurrentUserID(), -1, message,
                                     Rtl::TVariant(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())), AStatus_id});
        }
        // Pressing the tool of the state a task is in changes nothing: the user is told so.
        if (!moved && !StatusName(AStatus_id).isEmpty())
            ShowToast(QStringLiteral("Задача уже в состоянии «%1»: ничего не изменено.").arg(StatusName(AStatus_id)),
                      TkvtToastType::ttInfo);
    }
    ctx.paTASKS->Refresh();
}

// Fills the context only if there is a host. On null the context is as the caller left it, so
// callers that change data return at once.
ITasksHost *TTasksManager::HostContext(TTasksHostContext &ACtx)
{
    ITasksHost *host = GetTasksHost();
    if (host)
        host->GetTasksContext(ACtx);
    return host;
}

// Visits the items of the current order by ascending id, passing each one's components in list
// order. The hold on events covers all the visits and ends before the panel is refreshed.
void TTasksManager::WalkOrderItems(ITasksHost *AHost, const TTasksHostContext &Ctx, const TItemVisit &AVisit)
{
    {
        const TWOEventsHold suspended(AHost);
        TRenderRows rows(Ctx);
        std::vector<TkvtDataRecord *> items = ByField(Ctx.kvtWO_PROD, fPARENT_ID, Ctx.CurOrderID);
        SortBy(items, fID);
        for (const TkvtDataRecord *item : items)
            AVisit(rows, rows.Components(Int64(item, fID)));
    }
    if (Ctx.paTASKS)
        Ctx.paTASKS->Refresh();
}

// Visits the prepress works of a component first, then its postpress works; the component itself
// is left to the caller.
void TTasksManager::ForEachWork(TRenderRows &ARows, qint64 AComponentID, const std::function<void(TkvtDataRecord *)> &AVisit)
{
    for (const auto *works : {&ARows.PrePress(AComponentID), &ARows.PostPress(AComponentID)})
        for (TkvtDataRecord *work : *works)
            AVisit(work);
}

// Gives every task of the order its first status, overwriting whatever was there, finished tasks
// and inactive components included.
void TTasksManager::SetAllTasksStatusStart()
{
    TTasksHostContext ctx;
    ITasksHost *host = HostContext(ctx);
    if (!host)
        return;
    const TkvtDataRecord *order = FindByID(ctx.kvtWO_ORDERS, ctx.CurOrderID);
    if (!order)
        return;
    bool playAlways = false;
    if (DMM) {
        const TFieldValue option = DMM->GetCommonOption(QStringLiteral("PLAY_OPER_LIST_ALWAYS"));
        // An option that is not set counts as off.
        playAlways = !option.IsNull() && option.AsBoolean();
    }
    WalkOrderItems(host, ctx, [&](TRenderRows &rows, const std::vector<TkvtDataRecord *> &components) {
            // Decided for each item separately: a design in one item does not hold back the tasks
            // of another.
            const bool design = std::any_of(components.begin(), components.end(), [](const TkvtDataRecord *AComp) {
                return Flag(AComp, fACTIVE_FL) && Int(AComp, fCOMP_TYPE_ID) == kDesignType;
            });
            int start = 2;
            // Any one of the three is enough to start: some payment, however small, a postpaid
            // order, or the common option. Otherwise the tasks are created stopped.
            if (order->GetField(QStringLiteral("PAYMENT_SUM")).AsFloat() > 0 || Flag(order, QStringLiteral("POSTPAY_FL")) || playAlways)
                start = 1;
            for (TkvtDataRecord *component : components) {
                // With an active design, payment plays no part: components of types 13, 1 and 7
                // get 1, 0 and 0, and all works get 0. Without one, in an unpaid order, components
                // and works alike get 2.
                const int componentStatus = !design ? start : Int(component, fCOMP_TYPE_ID) == kDesignType ? 1 : 0;
                component->SetField(fSTATUS_ID, TFieldValue(componentStatus));
                ForEachWork(rows, Int64(component, fID),
                            [&](TkvtDataRecord *AWork) { AWork->SetField(fSTATUS_ID, TFieldValue(design ? 0 : start)); });
            }
    });
}

// Starts the tasks that were waiting, item by item. It does not look at the payment itself, so it
// must be called only when the order may go ahead.
void TTasksManager::ExtendTasksAfterPayment()
{
    TTasksHostContext ctx;
    ITasksHost *host = HostContext(ctx);
    if (!host)
        return;
    if (!FindByID(ctx.kvtWO_ORDERS, ctx.CurOrderID))
        return;
    const auto start = [](TkvtDataRecord *ATask) {
        const int status = Int(ATask, fSTATUS_ID);
        // Finished tasks stay finished and running ones are not written again. Every other status
        // becomes started, so a paused task resumes too.
        if (status != kStartedStatus && status != kDoneStatus)
            ATask->SetField(fSTATUS_ID, TFieldValue(kStartedStatus));
    };
    WalkOrderItems(host, ctx, [&](TRenderRows &rows, const std::vector<TkvtDataRecord *> &components) {
            const auto activeDesign = [](const TkvtDataRecord *AComp) {
                return Int(AComp, fCOMP_TYPE_ID) == kDesignType && Flag(AComp, fACTIVE_FL);
            };
            // Also true for an item without an active design, as nothing is then left to wait for.
            const bool designDone = std::all_of(components.begin(), components.end(), [&](const TkvtDataRecord *AComp) {
                return !activeDesign(AComp) || Int(AComp, fSTATUS_ID) == kDoneStatus;
            });
            // Leaves only this item's visit; the walk goes on with the next item.
            if (!designDone)
                return;
            for (TkvtDataRecord *component : components) {
                // An active design is finished by now and needs no start. An inactive component is
                // skipped together with its works.
                if (activeDesign(component) || !Flag(component, fACTIVE_FL))
                    continue;
                start(component);
                ForEachWork(rows, Int64(component, fID), start);
            }
    });
}

void TTasksManager::UpdateTasksChat()
{
    TTasksHostContext ctx;
    ITasksHost *host = HostContext(ctx);
    if (!host)
        return;
    // Tested before the panel, so a missing InitChatProducer call shows up as an exception even
    // when there is no chat to draw.
    if (!FChatProducer)
        throw Rtl::Exception(kNoChatProducerMessage);
    if (!ctx.paCHAT_PANEL)
        return;
    // The balloons belong to the producer and are built anew each time, so the old ones are
    // dropped first and repeated calls do not double the chat.
    TChatBalloonList &list = FChatProducer->ChatList;
    list.clear();
    std::vector<TkvtDataRecord *> messages = ByField(ctx.kvtWO_MESSAGES, fPARENT_ID, ctx.CurOrderID);
    SortBy(messages, fID);
    const int me = CurrentUserID();
    for (const TkvtDataRecord *message : messages) {
        // Own messages are recognised by the author's id and not by the name; they are signed "Вы"
        // and take the other direction.
        const bool mine = Int(message, QStringLiteral("AUTHOR_ID")) == me;
        list.push_back(std::make_unique<TChatBalloon>(mine ? TChatDirection::cdFromMe : TChatDirection::cdFromSomebody,
                                                      mine ? QStringLiteral("Вы") : Text(message, QStringLiteral("AUTHOR")),
                                                      Text(message, QStringLiteral("STR_MESSAGE")),
                                                      message->GetField(QStringLiteral("ADDED")).AsDateTime(),
                                                      Int(message, fSTATUS_ID), true));
    }
    Html::THtmlPanel *panel = ctx.paCHAT_PANEL;
    FChatProducer->BindPanel(panel);
    panel->SetHtml(FChatProducer->Generate(list, 255));
    for (int pass = 0; pass < 2; ++pass) {
        // The refresh comes before the scroll in each pass, so the position is set on a panel that
        // already holds the new messages.
        panel->Refresh();
        panel->SetScrollPosition(QPoint(0, TChatProducer::kScrollToEnd));
    }
}
