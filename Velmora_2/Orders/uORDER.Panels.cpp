#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

namespace {

// The order's card menu: the ids are the indexes of the item cards.
const QString kOrderMenuHtml = QStringLiteral(
    "<div class=\"item\" id=\"0\">ПАРАМЕТРЫ</div><div class=\"item checked\" id=\"1\">СОСТАВ</div>"
    "<div class=\"item\" id=\"2\">ОПЕРАЦИИ\\ЧАТ</div><div class=\"item\" id=\"3\">ФАЙЛЫ</div>");

const QString kTasksMenuHtml = QStringLiteral(
    "<div class=\"btn\" id=\"hteSET_TASK_PERFORMER\">+ Исполнитель</div>"
    "<div class=\"btn\" id=\"hteDEL_TASK_PERFORMERS\">Открепить исполнителей</div>"
    "<div class=\"btn\" id=\"hteSTOP_TASK\" title=\"Остановить\"></div>"
    "<div class=\"btn\" id=\"hteSTART_TASK\" title=\"Активировать\"></div>"
    "<div class=\"btn\" id=\"hteAGREEM_TASK\" title=\"Согласовать\"></div>");

const QString kSendHtml = QStringLiteral("<div class=\"btn\" id=\"sendmess\">Отправить</div>");

// The template selection's left pane: the three ways of choosing and the work topics.
QString SelectionPaneHtml()
{
    QString html = QStringLiteral(
        "<div class=\"btn_mode\" id=\"hteFIRM_SELECTION\">Шаблоны пользователя: Поиск по названию</div>"
        "<div class=\"btn_mode checked\" id=\"hteFAST_SELECTION\">Шаблоны пользователя: Быстрый подбор</div>"
        "<div class=\"btn_mode\" id=\"hteBASE_SELECTION\">Базовые шаблоны</div>");
    const std::pair<int, const char16_t *> topics[] = {
        {1, u"Листовая печать"},
        {2, u"Многостраничная<br>печать"},
        {3, u"Рулонная, интерьерная,<br>ШФ-печать"},
        {4, u"УФ-печать на сувенирах"},
        {6, u"Шелкотрафаретная,<br>тампо-печать"},
        {7, u"Плоттерная резка"},
        {8, u"Гравировка"},
        {9, u"Фрезеровка"},
        {10, u"Реализация листовой<br>номенклатуры"},
        {11, u"Реализация услуги"},
        {12, u"Субподрядные работы"},
    };
    for (const auto &[id, caption] : topics)
        html += QStringLiteral("<div class=\"btn_mode\" id=\"hteWORK_TOPIC_%1\">%2</div>")
                    .arg(id)
                    .arg(QString::fromUtf16(caption));
    return html;
}

// A click of one of the panel's items marks it, as the panel's own script does.
void SelectOnClick(Html::THtmlPanel *APanel, const QString &AItemSelector)
{
    APanel->BindClick(AItemSelector, [](Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            AEvent.Panel.RunFunction(QStringLiteral("setselected"), {}, AEvent.Current);
    });
}

} // namespace

void TFrORDER::SetupMenuPanels()
{
    const QString item = QStringLiteral(".item");
    for (Html::THtmlPanel *panel : {FpaORD_MENU, FpaFILES_MENU, FpaFAST_BASE_TEMPLATES_TITLE, FpaORD_PERFORMERS}) {
        HtRegisterSelectionScripts(panel, item);
        SelectOnClick(panel, item);
    }
    const QString mode = QStringLiteral(".btn_mode");
    HtRegisterSelectionScripts(FpaSEL_LEFT, mode, QStringLiteral("SetSelectedHtItems_elem"));
    SelectOnClick(FpaSEL_LEFT, mode);
    FpaORD_MENU->SetHtml(kOrderMenuHtml);
    FpaFILES_MENU->SetHtml(FilesMenuItemsHtml());
    FpaORD_TASKS_TMENU->SetHtml(kTasksMenuHtml);
    FpaSEND->SetHtml(kSendHtml);
    FpaSEL_LEFT->SetHtml(SelectionPaneHtml());
}
