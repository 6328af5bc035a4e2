// The order tab as host of the tasks manager: the lists and panels it works on, the chat's
// renderer and the chat's send button.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/ucCHAT.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

namespace {

// The tab's side of the tasks manager: a child of the tab, so it goes with it.
class TOrderTasksHost final : public QObject, public ITasksHost {
public:
    explicit TOrderTasksHost(TFrORDER *ATab) : QObject(ATab), FTab(ATab) {}
    void GetTasksContext(TTasksHostContext &Ctx) override { FTab->GetTasksContext(Ctx); }
    void WO_SuspendEvents() override { FTab->WO_SuspendEvents(); }
    void WO_ResumeEvents() override { FTab->WO_ResumeEvents(); }

private:
    TFrORDER *FTab;
};

// The orders workspace's current tab.
ITasksHost *CurrentOrderTabHost()
{
    auto *tab = dynamic_cast<TFrORDER *>(gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr);
    return tab ? tab->TasksHost() : nullptr;
}

} // namespace

ITasksHost *TFrORDER::TasksHost()
{
    // The host class has no meta-object of its own, so findChild would take any child.
    for (QObject *child : children())
        if (auto *host = dynamic_cast<TOrderTasksHost *>(child))
            return host;
    return new TOrderTasksHost(this);
}

void TFrORDER::GetTasksContext(TTasksHostContext &Ctx) const
{
    Ctx.kvtWO_ORDERS = kvtWO_ORDERS();
    Ctx.kvtWO_PROD = kvtWO_PROD();
    Ctx.kvtWO_PROD_COMP = kvtWO_PROD_COMP();
    Ctx.kvtWO_PROD_COMP_PREPR = kvtWO_PROD_COMP_PREPR();
    Ctx.kvtWO_PROD_COMP_POSTP = kvtWO_PROD_COMP_POSTP();
    Ctx.kvtWO_MESSAGES = kvtWO_MESSAGES();
    Ctx.paITEMS = FhlvORD_ITEMS;
    Ctx.paTASKS = FpaTASKS;
    Ctx.paPERFORMERS = FpaORD_PERFORMERS;
    Ctx.paCHAT_PANEL = FpaORD_CHAT;
    Ctx.CurOrderID = FCurOrderID;
    Ctx.CurItemID = FCurItemID;
}

void TFrORDER::SetupTasksAndChat()
{
    if (!gTasksRegistry.OrdersHost)
        gTasksRegistry.OrdersHost = CurrentOrderTabHost;
    RegisterTaskCardScripts(FpaTASKS);
    FpaSEND->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) { paSENDElementClickEx(AEvent); };
    if (gTasksRegistry.Manager)
        gTasksRegistry.Manager->InitChatProducer(FHtmlEditor1);
}

void TFrORDER::BindChatProducer()
{
    ITasksService *manager = gTasksRegistry.Manager;
    if (manager && (!manager->ChatProducer() || manager->ChatProducer()->Editor() != FHtmlEditor1))
        manager->InitChatProducer(FHtmlEditor1);
}

void TFrORDER::paSENDElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (!AEvent.Element || AEvent.Element.Id() != QLatin1String("sendmess"))
        return;
    const QString message = SendComposedMessage(FHtmlEditor1, FpaORD_CHAT);
    if (message.isEmpty())
        return;
    const TWOEventsHold hold(this);
    AddChatMessage(kvtWO_MESSAGES(), FCurOrderID, message);
    if (DMA)
        DMA->DoSaveAll();
}
