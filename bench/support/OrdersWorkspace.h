#pragma once

// The orders workspace of the benchmarks that run against a data server they start with the demo
// shop: the data modules over a session of the administrator, the workspace shown, its first
// journal tab with its page and the spare frame a new tab takes.

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ChromeTabs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QToolButton>

#include <functional>
#include <memory>

namespace bench {

// Runs the main thread's queue and events until ADone holds; false after ALimitMs.
inline bool WaitOnMainThread(const std::function<bool()> &ADone, int ALimitMs)
{
    QDeadlineTimer deadline(ALimitMs);
    while (!ADone()) {
        if (deadline.hasExpired())
            return false;
        while (Threading::ProcessPendingCalls()) {
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct TOrdersWorkspace {
    // The workspace goes first, then the data modules stop being the program's.
    ~TOrdersWorkspace()
    {
        Workspace.reset();
        DMA = nullptr;
        DMM = nullptr;
    }

    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TDMM> Module;
    std::unique_ptr<TDMA> Access;
    std::unique_ptr<TFrORDERS> Workspace;
    QString Error;
    int WaitLimitMs = 30000;

    // A statement of AClient that must succeed; its rows in ARows when asked for.
    bool Exec(TSQLRestClient &AClient, const QString &ASQL, Json::Value *ARows = nullptr)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *success = reply.Find("success");
        if (!success || !success->IsBool() || !success->AsBool()) {
            const Json::Value *error = reply.Find("error");
            Error = ASQL.left(60) + QStringLiteral(": ") + (error && error->IsString() ? error->AsString() : QString());
            return false;
        }
        if (const Json::Value *data = ARows ? reply.Find("data") : nullptr)
            *ARows = *data;
        return true;
    }

    // The server, the administrator's session, the data modules (ABeforeTabs may set up more of
    // them), the workspace and its first tab with its page.
    bool StartWorkspace(const std::function<bool(TDMA &)> &ABeforeTabs = {})
    {
        auto client = BenchServer::StartWithAdministrator(Server, Error);
        if (!client)
            return false;
        Module = std::make_unique<TDMM>();
        DMM = Module.get();
        Access = std::make_unique<TDMA>();
        Access->SetRestClient(std::move(client));
        Access->SetStartupPhase(false);
        DMA = Access.get();
        gPrimary.P = 2;
        gPrimary.DeliveryTypeID = -2;
        gPrimary.AllDataLoaded = true;
        if (ABeforeTabs && !ABeforeTabs(*Access))
            return false;
        Workspace = std::make_unique<TFrORDERS>();
        Workspace->resize(1600, 900);
        Workspace->show();
        ClickAdd();
        return Settled();
    }

    void ClickAdd()
    {
        QToolButton *add = Workspace->ChromeTabs1->AddButton();
        const QPointF at = QRectF(add->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, add->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(add, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, add->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(add, &release);
    }

    TFrORDER *Current() const { return dynamic_cast<TFrORDER *>(Workspace->GetCurrentFrame()); }

    // The tab on screen has its page and a spare is ready.
    bool Settled()
    {
        if (!WaitOnMainThread([this] {
                const TFrORDER *frame = Current();
                return frame && frame->FDataLoaded() && !DMA->FServerLoadingInProgress() && Workspace->FPreCreatedFrame();
            }, WaitLimitMs)) {
            const TFrORDER *frame = Current();
            Error = QStringLiteral("the tab did not get its page (frame %1, loaded %2, loading %3, spare %4)")
                        .arg(frame != nullptr)
                        .arg(frame && frame->FDataLoaded())
                        .arg(DMA->FServerLoadingInProgress())
                        .arg(Workspace->FPreCreatedFrame() != nullptr);
            return false;
        }
        return true;
    }

    // The new tab: the click, its page, its grid painted; true when the page is full.
    bool OpenTab()
    {
        ClickAdd();
        Widgets::TChromeTab *tab = Workspace->ChromeTabs1->ActiveTab();
        TFrORDER *frame = nullptr;
        if (!WaitOnMainThread([&] {
                IOrdersTabFrame *attached = Workspace->FrameOfTab(tab);
                frame = attached ? dynamic_cast<TFrORDER *>(&attached->Order()) : nullptr;
                return frame && frame->FDataLoaded() && !DMA->FServerLoadingInProgress();
            }, WaitLimitMs))
            return false;
        frame->vtWO_ORDERS()->repaint();
        return frame->kvtWO_ORDERS()->Count() == TDMA::kOrdersPageSize;
    }

    // Closes the tab on screen and waits for the next spare.
    bool CloseTab()
    {
        Widgets::TChromeTab *tab = Workspace->ChromeTabs1->ActiveTab();
        bool close = false;
        Workspace->DoCloseTab(nullptr, tab, close);
        if (close)
            Workspace->ChromeTabs1->DeleteTab(tab);
        return Settled();
    }
};

} // namespace bench
