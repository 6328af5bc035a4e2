/*
 * Gives the frames that host the tasks manager their files menu markup, new chat rows and
 * click-to-choose task cards. A click on a card runs the panel function "update", and the choice
 * is kept as a class on the card itself.
 */
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"

// The buttons show pictures of the 16-pixel symbols: an open folder, a new folder, a grid.
QString FilesMenuItemsHtml()
{
    // Each id must stay spelled as a THtElements value. The first tab starts out checked.
    return QStringLiteral(
        "<div class=\"item checked\" id=\"hteFilesSources\">ФАЙЛЫ ЗАКАЗЧИКА</div>"
        "<div class=\"item\" id=\"hteFilesFinal\">ФИНАЛЬНЫЕ ФАЙЛЫ</div>"
        "<div class=\"item\" id=\"hteFilesImposition\">ФАЙЛЫ СПУСКА</div>"
        "<div class=\"item\" id=\"hteCustFolder\">ПАПКА ЗАКАЗЧИКА</div>"
        "<div class=\"btn\" id=\"hteExplorerOpen\" title=\" Открыть папку в проводнике \"><img src=\"12\"/></div>"
        "<div class=\"btn\" id=\"hteFolderCreate\" title=\" Воссоздать папки \"><img src=\"13\"/></div>"
        "<div class=\"btn\" id=\"hteView\" title=\" Сменить вид \"><img src=\"39\"/></div>"
        "<div class=\"btn\" id=\"hteCopyPath\" title=\" Копировать путь \"><img src=\"103\"/></div>");
}

void AddChatMessage(TkvtDataList *AMessages, qint64 AOrderID, const QString &AMessage)
{
    // Names and values pair up by position, so change both lists together. AMessages must not be
    // null; without DMM the author is 0.
    AMessages->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("MANAGER_ID"),
                    QStringLiteral("AUTHOR_ID"), QStringLiteral("STR_MESSAGE"), QStringLiteral("ADDED"),
                    QStringLiteral("STATUS_ID")},
                   {nextTempId(), AOrderID, -1, DMM ? DMM->USER_ID : 0, AMessage,
                    Rtl::TVariant(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())), -1});
}

void RegisterTaskCardScripts(Html::THtmlPanel *APanel)
{
    if (!APanel)
        return;
    const QString checked = QStringLiteral("checked");
    APanel->RegisterFunction(QStringLiteral("update"), [checked](const Html::THtmlCall &ACall) {
        Html::THtmlElement card = ACall.Self;
        if (card) {
            if (card.HasClass(checked))
                card.RemoveClass(checked);
            else
                card.AddClass(checked);
        }
        // A second click on a chosen card takes the choice back; a call without an element changes
        // nothing.
        return QVariant();
    });
    APanel->BindClick(QStringLiteral(".content"), [](Html::THtmlClickEvent &AEvent) {
        // Leaves before the toggle and before StopPropagation, so a double click goes on to outer
        // handlers.
        if (AEvent.DoubleClick)
            return;
        // Current is handed over as the element the function toggles.
        AEvent.Panel.RunFunction(QStringLiteral("update"), {}, AEvent.Current);
        AEvent.StopPropagation();
    });
}
