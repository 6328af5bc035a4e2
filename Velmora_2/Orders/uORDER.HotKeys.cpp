// What the hot keys ask of the order tab: the item list's selected and focused entries, the
// template selection pane rebuilt, and Insert and Delete on the items.

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"

#include <QKeySequence>
#include <QStringList>

// Reads the item list through its focused entry: the selected ids are that one entry's, and no
// focus gives an empty result. The selection pane is written anew from the production folders,
// then its default entry is marked and its click handler run, as if the user had chosen it. Insert
// and Delete go to the shell's hot key handler as key presses on the item list.
QStringList TFrORDER::SelectedItemEntryIds() const
{
    const auto *list = qobject_cast<const Html::THtmlListView *>(FhlvORD_ITEMS);
    if (!list || list->FocusedIndex() < 0)
        return {};
    return {list->FocusedId()};
}

// The title is the text of the entry's first h3, so the entries' markup must keep that heading;
// without it the result is empty.
QString TFrORDER::FocusedItemTitle() const
{
    const auto *list = qobject_cast<const Html::THtmlListView *>(FhlvORD_ITEMS);
    if (!list || list->FocusedIndex() < 0)
        return {};
    const Html::THtmlElement title = list->Entry(list->FocusedIndex()).SelectOne(QStringLiteral("h3"));
    return title ? title.Text().trimmed() : QString();
}

void TFrORDER::RebuildSelectionPanel()
{
    QString html = QStringLiteral(
        "<div class=\"btn_mode checked\" id=\"hteFAST_SELECTION\">Быстрый подбор</div>"
        "<div class=\"btn_mode\" id=\"hteFIRM_SELECTION\">Фирменные шаблоны</div>"
        "<div class=\"heading\">&ndash; Базовые шаблоны &ndash;</div>"
        "<div class=\"btn_mode\" id=\"hteBASE_SELECTION\">ВСЕ БАЗОВЫЕ</div>");
    if (TkvtDataList *folders = DMM ? DMM->kvtHB_PRODUCTION_FO : nullptr)
        for (int i = 0; i < folders->Count(); ++i) {
            const TkvtDataRecord *folder = folders->GetItem(i);
            // Leaves out deleted folders and those whose TYPE_ID is not 1.
            if (folder->GetBool(QStringLiteral("DELETED")) || folder->GetInt64(QStringLiteral("TYPE_ID"), 0) != 1)
                continue;
            // The name is escaped because it goes into markup, and the id must keep the form that
            // the default folder's id is built in below.
            html += QStringLiteral("<div class=\"btn_mode\" id=\"hteWORK_TOPIC_%1\">%2</div>")
                        .arg(folder->GetInt64(QStringLiteral("ID"), 0))
                        .arg(folder->GetStr(QStringLiteral("NAME")).toHtmlEscaped());
        }
    FpaSEL_LEFT->BeginUpdate();
    FpaSEL_LEFT->SetHtml(html);
    FpaSEL_LEFT->EndUpdate();
    FpaSEL_LEFT->Refresh();

    // The company's default folder: -2 quick, -1 firm, 0 all base templates, else a folder.
    const qint64 folder = DMM ? DMM->GetCommonOption(QStringLiteral("DEF_PRODUCTION_FOLDER_ID")).AsInteger() : -2;
    // A default folder of 12, for example, gives hteWORK_TOPIC_12.
    const QString id = folder == -2  ? QStringLiteral("hteFAST_SELECTION")
                       : folder == -1 ? QStringLiteral("hteFIRM_SELECTION")
                       : folder == 0  ? QStringLiteral("hteBASE_SELECTION")
                                      : QStringLiteral("hteWORK_TOPIC_%1").arg(folder);
    QVariant ignored;
    HtRunFunction(FpaSEL_LEFT, QStringLiteral("SetSelectedHtItems_elem"), {id}, ignored);
    // A default folder that was skipped above has no element, and then no click is run.
    if (const Html::THtmlElement element = FpaSEL_LEFT->ElementById(id)) {
        Html::THtmlClickEvent click(*FpaSEL_LEFT);
        // The handler is called directly, so the event's elements have to be filled in by hand.
        click.Target = click.Element = click.Current = element;
        paSEL_LEFTElementClickEx(click);
    }
}

void TFrORDER::KeyNewItem()
{
    if (gShell.HotKeys)
        gShell.HotKeys->gmKEYB_HANDLER(FhlvORD_ITEMS, QKeySequence(Qt::Key_Insert));
}

void TFrORDER::KeyDeleteItems()
{
    if (gShell.HotKeys)
        gShell.HotKeys->gmKEYB_HANDLER(FhlvORD_ITEMS, QKeySequence(Qt::Key_Delete));
}
