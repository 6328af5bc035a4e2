// The order tab's menu and button panels: the card, files and tasks menus, the performers strip,
// the send button and the template selection, with their markup, styles and pictures.

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDER.Cards_p.h"

#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

#include <QFrame>

namespace {

// The order's card menu: the ids are the indexes of the item cards.
const QString kOrderMenuHtml = QStringLiteral(
    "<div class=\"item\" id=\"0\">ПАРАМЕТРЫ</div><div class=\"item checked\" id=\"1\">СОСТАВ</div>"
    "<div class=\"item\" id=\"2\">ОПЕРАЦИИ\\ЧАТ</div><div class=\"item\" id=\"3\">ФАЙЛЫ</div>");

// The task buttons show what they do: stop, start, agree (pictures of the 16-pixel symbols).
const QString kTasksMenuHtml = QStringLiteral(
    "<div class=\"btn\" id=\"hteSET_TASK_PERFORMER\">+ Исполнитель</div>"
    "<div class=\"btn\" id=\"hteDEL_TASK_PERFORMERS\">Открепить исполнителей</div>"
    "<div class=\"btn\" id=\"hteSTOP_TASK\" title=\"Остановить\"><img src=\"112\"/></div>"
    "<div class=\"btn\" id=\"hteSTART_TASK\" title=\"Активировать\"><img src=\"10\"/></div>"
    "<div class=\"btn\" id=\"hteAGREEM_TASK\" title=\"Согласовать\"><img src=\"106\"/></div>");

const QString kSendHtml = QStringLiteral("<div class=\"btn\" id=\"sendmess\">Отправить</div>");

const QString kBodyCss = QStringLiteral("body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042}");

// Rows of tabs (the item cards' and the files' menus, the topics of the fast selection): the
// current tab blue, the others grey; small buttons after them.
const QString kTabsCss = kBodyCss + QStringLiteral(
    "body{padding:6px 8px;white-space:nowrap}"
    ".item{display:inline-block;padding:5px 14px;margin:0 4px 0 0;border-radius:4px;background:#e4e6ec;cursor:pointer}"
    ".item.checked{background:#6495ed;color:white}"
    ".btn{display:inline-block;min-width:16px;height:16px;padding:5px 8px;margin-left:4px;border-radius:4px;"
    "background:#f0f1f4;cursor:pointer}"
    ".btn img{vertical-align:top}");

// The strip of the order's performers: an avatar over each name, everyone first.
const QString kPerformersCss = kBodyCss + QStringLiteral(
    "body{padding:6px 8px;white-space:nowrap}"
    ".item{display:inline-block;vertical-align:top;min-width:70px;padding:4px 8px;margin-right:4px;border-radius:4px;"
    "background:#f0f1f4;text-align:center;font-size:11px;line-height:13px;cursor:pointer}"
    ".item img{width:32px;height:32px;margin-bottom:2px}"
    ".item.checked{background:#6495ed;color:white}");

// Buttons on one line: the task commands, the chat's send button on the right.
const QString kButtonsCss = kBodyCss + QStringLiteral(
    "body{padding:6px 8px;white-space:nowrap}"
    ".btn{display:inline-block;min-height:16px;padding:5px 12px;margin-right:4px;border-radius:4px;background:#e4e6ec;"
    "cursor:pointer}"
    ".btn img{vertical-align:top}");

const QString kSendCss = kButtonsCss + QStringLiteral(
    "body{text-align:right}"
    ".btn{padding:5px 20px;margin:0;background:#6495ed;color:white}");

// The order's task cards: each item's title, then a card per task; a chosen card is marked.
const QString kTasksCss = kBodyCss + QStringLiteral(
    "body{padding:4px 8px}"
    ".mtitle{margin:10px 0 4px 0;font-weight:bold;font-size:14px}"
    ".mtitle.ready{color:#3a8a2a}"
    ".container{margin:0 0 6px 0}"
    ".content{padding:6px 8px;border:1px solid #dde1e8;border-radius:6px;background:#f5f6f8;cursor:pointer}"
    ".content.checked{border-color:#6495ed;background:#dde7fb}"
    ".sticker_right{float:right;margin-left:10px;color:#6b7280}"
    ".sticker_right.big{font-weight:bold;color:#263042}"
    ".sticker_right.wait{font-weight:bold;color:#c2410c}"
    "h2{margin:0 0 2px 0;font-size:15px}"
    "h3{margin:0 0 2px 0;font-size:14px}"
    ".author{color:#6b7280;font-size:12px}"
    "p{margin:2px 0 0 0}");

// The template selection: the ways of choosing down the left, the templates as tiles.
const QString kSelectionPaneCss = kBodyCss + QStringLiteral(
    "body{padding:8px;background:#f5f6f8}"
    ".btn_mode{padding:8px 10px;margin:0 0 4px 0;border-radius:4px;background:#e4e6ec;cursor:pointer}"
    ".btn_mode.checked{background:#6495ed;color:white}"
    ".heading{margin:10px 0 4px 0;color:#6b7280;font-size:12px;text-align:center}");

const QString kTemplateTilesCss = kBodyCss + QStringLiteral(
    "body{padding:8px}"
    ".btn_mode{display:inline-block;vertical-align:top;width:140px;height:140px;padding:8px;margin:0 8px 8px 0;"
    "border:1px solid #dde1e8;border-radius:6px;background:#f5f6f8;text-align:center;cursor:pointer}"
    ".btn_mode img{width:90px;height:90px;margin-top:6px}");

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

// A panel in its own style, without a frame; with automatic height it is as high as what it
// shows and has no scroll bars.
void Style(Html::THtmlPanel *APanel, const QString &ACss, bool AAutoHeight)
{
    APanel->setFrameShape(QFrame::NoFrame);
    APanel->SetStyleSheet(ACss);
    if (AAutoHeight) {
        APanel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        APanel->SetAutoHeight(true);
    }
}

} // namespace

Html::THtmlImageResolver OrderPanelPictures(const QString &AList)
{
    return [AList](const QString &ASource) {
        if (!DMM)
            return QImage();
        const QString path = ASource.contains(u'/') ? ASource : AList + u'/' + ASource;
        return DMM->Resources().FormsImage(path.startsWith(QLatin1String("_forms/")) ? path
                                                                                   : QStringLiteral("_forms/DMM/") + path);
    };
}

void TFrORDER::SetupMenuPanels()
{
    const QString item = QStringLiteral(".item");
    for (Html::THtmlPanel *panel : {FpaORD_MENU, FpaFILES_MENU, FpaFAST_BASE_TEMPLATES_TITLE, FpaORD_PERFORMERS}) {
        HtRegisterSelectionScripts(panel, item);
        HtSelectOnClick(panel, item);
    }
    const QString mode = QStringLiteral(".btn_mode");
    HtRegisterSelectionScripts(FpaSEL_LEFT, mode, QStringLiteral("SetSelectedHtItems_elem"));
    HtSelectOnClick(FpaSEL_LEFT, mode);

    const QString symbols = QStringLiteral("svg_vil_16_16");
    for (Html::THtmlPanel *tabs : {FpaORD_MENU, FpaFILES_MENU, FpaFAST_BASE_TEMPLATES_TITLE}) {
        Style(tabs, kTabsCss, true);
        tabs->SetImageResolver(OrderPanelPictures(symbols));
    }
    // There may be more topics than fit on one line.
    FpaFAST_BASE_TEMPLATES_TITLE->SetStyleSheet(kTabsCss + QStringLiteral("body{white-space:normal}.item{margin-bottom:4px}"));
    Style(FpaORD_PERFORMERS, kPerformersCss, true);
    FpaORD_PERFORMERS->SetImageResolver(OrderPanelPictures(QStringLiteral("ilAVATAR_ICONS")));
    Style(FpaORD_TASKS_TMENU, kButtonsCss, true);
    FpaORD_TASKS_TMENU->SetImageResolver(OrderPanelPictures(symbols));
    Style(FpaSEND, kSendCss, true);
    Style(FpaTASKS, kTasksCss, false);
    Style(FpaSEL_LEFT, kSelectionPaneCss, false);
    // The item's parameter page names its pictures by their lists (the urgency buttons' symbols).
    FpaITEM_PARAMS->SetImageResolver(OrderPanelPictures(symbols));
    for (Html::THtmlPanel *tiles : {FpaBASE_TEMPLATES, FpaFAST_BASE_TEMPLATES}) {
        Style(tiles, kTemplateTilesCss, false);
        tiles->SetImageResolver(OrderPanelPictures(QStringLiteral("svg_vil_2_100_100")));
    }

    FpaORD_MENU->SetHtml(kOrderMenuHtml);
    FpaFILES_MENU->SetHtml(FilesMenuItemsHtml());
    FpaORD_TASKS_TMENU->SetHtml(kTasksMenuHtml);
    FpaSEND->SetHtml(kSendHtml);
    FpaSEL_LEFT->SetHtml(SelectionPaneHtml());
}
