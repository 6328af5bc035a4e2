#include "Velmora_2/Model/uaTasksHost.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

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
        return QVariant();
    });
    APanel->BindClick(QStringLiteral(".content"), [](Html::THtmlClickEvent &AEvent) {
        if (AEvent.DoubleClick)
            return;
        AEvent.Panel.RunFunction(QStringLiteral("update"), {}, AEvent.Current);
        AEvent.StopPropagation();
    });
}
