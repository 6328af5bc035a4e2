/*
 * Runs a workspace of order tabs, where a tab finds its editor frame through the frame's address
 * kept in the tab's tag. A new tab is built in queued steps: the bare tab and an overlay, then a
 * new or spare frame, then the layouts and the first journal page. The frame that is not hidden
 * counts as the current one, and its navigation level decides the menu, the cards and the caption.
 * Menu commands, tab switches and closes are refused while a server load runs. Saves and loads end
 * later, so their callbacks check again what still exists.
 */
#include "Velmora_2/Orders/uORDERS.h"

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.ChromeTabs.h"
#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Scale.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// Starts with a line break, so it stands on its own line below the caption the overlay methods put
// before it.
const QString kWait = QStringLiteral("\r\nПожалуйста подождите...");
const QString kJournal = QStringLiteral("Журнал");

// Whether the focus is inside the widget: Qt's focus widget, or the input of our controls that
// holds the focus (it takes Qt's focus from the window's widgets).
bool HoldsFocus(const QWidget *AWidget)
{
    const QWidget *focused = QApplication::focusWidget();
    if (focused && AWidget->isAncestorOf(focused))
        return true;
    // Asked second, for the case where Qt's focus widget is outside AWidget or there is none while
    // one of our inputs inside it holds the focus.
    const IkvtFocusableInput *input = FocusedInput();
    const QWidget *control = input ? input->GetInputControl() : nullptr;
    return control && AWidget->isAncestorOf(control);
}

// The top menu: the journal buttons, the back button, the print forms, bill and receipt.
const char kTopMenuCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:14px;}"
    "div.bar{padding:6px 8px;white-space:nowrap;}"
    "span.group{display:inline;}"
    "a.btn{display:inline-block;padding:5px 12px;margin-right:6px;border-radius:4px;background:#e4e6ec;color:#263042;}"
    "a.btn.green{background:#85BA38;color:white;}"
    "a.btn.disabled{background:#b4b4b4;color:#f0f0f0;}"
    "a.btn.hidden{display:none;}";

// The ids are a contract with the code: DoSetCurrentTabInfo shows and hides the groups newBUTS and
// arBUT and rewrites the text of hteBACK, and a click is turned into a command by its element id.
// A button with the class disabled, as hteNEW_DRAFT has here, is still drawn, but its clicks are
// dropped until the class is taken off.
const char kTopMenuHtml[] =
    "<div class=\"bar\">"
    "<span class=\"group\" id=\"newBUTS\">"
    "<a class=\"btn green\" id=\"hteNEW_ORDER\">+ Заказ</a>"
    "<a class=\"btn green disabled\" id=\"hteNEW_DRAFT\">+ Заявка</a>"
    "<a class=\"btn green hidden\" id=\"hteCLONE_ORDER\">+ Клон</a>"
    "<a class=\"btn\" id=\"hteDELETE_ORDER\">&#128465;</a>"
    "</span>"
    "<span class=\"group\" id=\"arBUT\" style=\"display:none\">"
    "<a class=\"btn\" id=\"hteBACK\">← В ЖУРНАЛ</a>"
    "</span>"
    "<a class=\"btn\" id=\"hteSHOW_ORDER_FORM\">Бланк Заказа</a>"
    "<a class=\"btn\" id=\"hteSHOW_TECH_CARD\">Техкарта</a>"
    "<a class=\"btn\" id=\"hteSHOW_DELIV_FORM\">Бланк доставки</a>"
    "<a class=\"btn\" id=\"hteSHOW_BILL\">Счет</a>"
    "<a class=\"btn\" id=\"htePrintFiscCheck\">Чек ККМ</a>"
    "<a class=\"btn\" id=\"hteSHOW_LABELS\">Этикетки</a>"
    "</div>";

// The common gate of the workspace: without DMA there can be no load, so the answer is false and
// the callers go on.
bool LoadRunning() { return DMA && DMA->FServerLoadingInProgress(); }

// Redrawing of a widget off for a scope, on again in every case.
struct TRedrawOff {
    explicit TRedrawOff(QWidget *AWidget) : Widget(AWidget) { TovrinUtils::SetControlRedraw(Widget, true); }
    ~TRedrawOff() { TovrinUtils::SetControlRedraw(Widget, false); }
    QWidget *Widget;
};

// Rethrows the stored exception to get its type back, so AError must hold one; the caller passes
// std::current_exception() from inside its catch block. The last catch takes what is not a
// std::exception, so nothing thrown there escapes to the caller.
void LogSwallowed(const char *AWhere, std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception &E) {
        qWarning("TFrORDERS.%s: %s", AWhere, E.what());
    } catch (...) {
        qWarning("TFrORDERS.%s: an unknown error", AWhere);
    }
}

// Uses inline rather than block because the groups it shows are spans that have to stay on the one
// line of the menu bar.
QString ShowCss(bool AShown) { return AShown ? QStringLiteral("display:inline") : QStringLiteral("display:none"); }

// The order editor frame as the workspace sees it.
class TOrderTabFrame final : public IOrdersTabFrame {
public:
    TOrderTabFrame() : FFrame(std::make_unique<TFrORDER>()) {}

    IFrORDER &Order() override { return *FFrame; }
    QWidget *Widget() override { return FFrame.get(); }
    void SetNavLevel(int AValue) override { FFrame->SetNavLevel(AValue); }
    bool FWarmingUp() const override { return FFrame->FWarmingUp(); }
    void SetFWarmingUp(bool AValue) override { FFrame->SetFWarmingUp(AValue); }
    bool FSaveInProgress() const override { return FFrame->FSaveInProgress(); }
    bool FCloneInProgress() const override { return FFrame->FCloneInProgress(); }
    qint64 FNewLocOrderID() const override { return FFrame->FNewLocOrderID(); }
    void SetFNewLocOrderID(qint64 AValue) override { FFrame->SetFNewLocOrderID(AValue); }
    void SyncTopMenuButtons() override { FFrame->SyncTopMenuButtons(); }
    // Changes of other users that arrived while the tab was hidden.
    void ApplyPendingRefresh() override
    {
        if (FFrame->HasDirtyTables())
            FFrame->FlushDirtyTables();
    }
    void UpdateOrderParams() override { FFrame->UpdateOrderParams(); }
    void WhenSaveEnds(TWOSaveCompleteProc AOnEnd) override { FFrame->WhenSaveEnds(std::move(AOnEnd)); }
    void SetActiveCard(const QString &APanel, const QString &ACard) override
    {
        // Looks among the direct children only, so a card of the same name in a stack nested
        // deeper is not picked by mistake. An unknown panel or card name leaves the shown card as
        // it is.
        if (QStackedWidget *cards = Cards(APanel))
            if (QWidget *card = cards->findChild<QWidget *>(ACard, Qt::FindDirectChildrenOnly))
                cards->setCurrentWidget(card);
    }
    QString ActiveCard(const QString &APanel) const override
    {
        // An unknown panel or a stack without a current card gives an empty string, which equals
        // no card name a caller compares it with.
        const QStackedWidget *cards = Cards(APanel);
        return cards && cards->currentWidget() ? cards->currentWidget()->objectName() : QString();
    }
    Html::THtmlPanel *paORDER_CARD() override { return FFrame->paORDER_CARD(); }
    Html::THtmlPanel *paORD_MENU() override { return FFrame->paORD_MENU(); }
    void FocusOrdersGrid() override
    {
        if (QWidget *grid = FFrame->vtWO_ORDERS())
            grid->setFocus();
    }
    void FocusItemList() override
    {
        if (Html::THtmlPanel *items = FFrame->hlvORD_ITEMS())
            items->setFocus();
    }

private:
    // The single place where panel names become stacks. A new panel must be added here, or
    // SetActiveCard does nothing for it.
    QStackedWidget *Cards(const QString &APanel) const
    {
        if (APanel == u"CenterCards")
            return FFrame->CenterCards();
        if (APanel == u"RightCards")
            return FFrame->RightCards();
        if (APanel == u"ItemCards")
            return FFrame->ItemCards();
        if (APanel == u"SelectionCards")
            return FFrame->SelectionCards();
        return nullptr;
    }

    // Owns the frame although its widget is also a child of the workspace's placeholder. The
    // wrapper therefore has to go before the placeholder does; otherwise Qt would delete the
    // widget first and this pointer would delete it a second time.
    std::unique_ptr<TFrORDER> FFrame;
};

} // namespace

// Returns at once and calls AThen from a later timer tick, when no load runs any more. If the load
// outlasts kOrdersPageTimeoutMs, the wait ends and AThen is dropped. The timer is a child of
// AContext, so destroying AContext ends the wait as well.
void AfterPageLoad(QObject *AContext, std::function<void()> AThen)
{
    constexpr int kPollMs = 50;
    auto *timer = new QTimer(AContext);
    timer->setInterval(kPollMs);
    QElapsedTimer waited;
    waited.start();
    // The elapsed timer is captured by value, but the copy keeps the original start time, so the
    // timeout counts from the call of AfterPageLoad. With ticks 50 ms apart, AThen may come up to
    // about 50 ms after the load's end, or later if the event loop is busy.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, AThen = std::move(AThen)] {
        if (LoadRunning() && waited.elapsed() < TDMA::kOrdersPageTimeoutMs)
            return;
        // Deletion is put off because the running lambda belongs to this timer's connection. The
        // timer is stopped before AThen runs, so that an event loop started inside AThen cannot
        // make it fire a second time.
        timer->deleteLater();
        timer->stop();
        if (!LoadRunning())
            AThen();
    });
    timer->start();
}

TFrORDERS::TFrORDERS(QWidget *AParent, TFrameFactory AFactory)
    : QWidget(AParent), FFactory(std::move(AFactory)), FSettingsSaveTimer(Widgets::CreateTimer())
{
    // A caller may hand in its own factory and so its own kind of frame. This is why code that
    // needs the real TFrORDER asks for it with dynamic_cast and accepts a null result.
    if (!FFactory)
        FFactory = [] { return std::make_unique<TOrderTabFrame>(); };
    setObjectName(QStringLiteral("FrORDERS"));
    FAskSaveChanges = [](const QString &ACaption, const QString &AText) { return ShowSaveChangesMessage(ACaption, AText); };
    // Kept as a replaceable function like the save question above. DMA is looked up at the time of
    // the call, so a layout change without DMA is simply not stored.
    FStoreLayout = [](TkvtVTAdapter *AAdapter) {
        if (DMA)
            DMA->SaveSettingsFor(AAdapter);
    };
    Widgets::DockLayoutOf(this);

    paTOP_TABS = new QWidget(this);
    paTOP_TABS->setObjectName(QStringLiteral("paTOP_TABS"));
    paTOP_TABS->setFixedHeight(36);
    Widgets::SetAlign(paTOP_TABS, Widgets::TAlign::alTop);
    ChromeTabs1 = new Widgets::TChromeTabs(paTOP_TABS);
    ChromeTabs1->setObjectName(QStringLiteral("ChromeTabs1"));
    Widgets::DockLayoutOf(paTOP_TABS);
    Widgets::SetAlign(ChromeTabs1, Widgets::TAlign::alClient);
    // TabFontSize gives points while the font is made from pixels, hence the conversion. The size
    // is chosen once, from the pixel density at the time of construction.
    ChromeTabs1->setFont(Widgets::MakeFont(QStringLiteral("Segoe UI"),
                                           Widgets::PointsToPixels(TabFontSize(Widgets::PixelsPerInch()))));
    if (DMM)
        ChromeTabs1->SetImages(DMM->Resources().ImageList(QStringLiteral("svgs_vil_order_statuses")));
    ChromeTabs1->OnActiveTabChanging = [this](QObject *ASender, Widgets::TChromeTab *ANewTab, bool &AAllow) {
        ChromeTabs1ActiveTabChanging(ASender, ANewTab, AAllow);
    };
    ChromeTabs1->OnActiveTabChanged = [this](QObject *ASender, Widgets::TChromeTab *ATab) {
        DoActiveTabChanged(ASender, ATab);
    };
    ChromeTabs1->OnButtonAddClick = [this](QObject *ASender, bool &AHandled) { DoCreateNewTab(ASender, AHandled); };
    ChromeTabs1->OnButtonCloseTabClick = [this](QObject *ASender, Widgets::TChromeTab *ATab, bool &AClose) {
        DoCloseTab(ASender, ATab, AClose);
    };

    BuildTopMenu();

    paOR_PLACEHOLDER = new QWidget(this);
    paOR_PLACEHOLDER->setObjectName(QStringLiteral("paOR_PLACEHOLDER"));
    Widgets::SetAlign(paOR_PLACEHOLDER, Widgets::TAlign::alClient);
    Widgets::DockLayoutOf(paOR_PLACEHOLDER);

    // Published last, so that whoever reaches the workspace through gOrders finds the tab strip,
    // the menu and the placeholder already built.
    gOrders.FrORDERS = this;
}

TFrORDERS::~TFrORDERS()
{
    // Set before anything is torn down, since WarmUpSpareFrame refuses to build a frame once it is
    // on.
    FDestroying = true;
    FSettingsSaveTimer->Stop();
    // The queued steps of a new tab capture a plain this pointer, so those still waiting must be
    // taken out of the queue before the object goes.
    Threading::RemoveQueuedCalls(this);
    // Cleared only while it still names this object, so that a workspace created later keeps its
    // own entry.
    if (gOrders.FrORDERS == this)
        gOrders.FrORDERS = nullptr;
    FPreCreated = nullptr;
    // The frames go before their placeholder; the strip's tabs no longer name any.
    while (!FFrames.empty())
        FFrames.pop_back();
}

int TFrORDERS::TabFontSize(int APixelsPerInch)
{
    // The point size is picked per density rather than calculated: 96 gives 14, 144 gives 9, and a
    // density not listed, such as 110, gets 12.
    switch (APixelsPerInch) {
    case 96: return 14;
    case 120: return 12;
    case 144: return 9;
    case 168: return 8;
    case 192: return 9;
    default: return 12;
    }
}

void TFrORDERS::BuildTopMenu()
{
    paTOP_MENU = new Html::THtmlPanel(this);
    paTOP_MENU->setObjectName(QStringLiteral("paTOP_MENU"));
    paTOP_MENU->setFixedHeight(44);
    paTOP_MENU->setFrameShape(QFrame::NoFrame);
    paTOP_MENU->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTOP_MENU->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Widgets::SetAlign(paTOP_MENU, Widgets::TAlign::alTop);
    paTOP_MENU->SetStyleSheet(QString::fromUtf8(kTopMenuCss));
    paTOP_MENU->SetHtml(QString::fromUtf8(kTopMenuHtml));
    paTOP_MENU->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        // Drops the double click event, so that a quick second click does not start a command such
        // as a new order again.
        if (!AEvent.DoubleClick)
            paTOP_MENUElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
}

// ---- Frames ----

IOrdersTabFrame *TFrORDERS::CurrentTabFrame() const
{
    // Tests isHidden() and not isVisible(): the first looks at the frame's own state, so the
    // current frame is found even while the whole workspace is off screen. It relies on
    // ActivateFrame leaving one frame shown; with two shown, the earlier one in FFrames would win.
    // The spare stays hidden and is never taken for the current frame.
    for (const auto &frame : FFrames)
        if (!frame->Widget()->isHidden())
            return frame.get();
    return nullptr;
}

IFrORDER *TFrORDERS::GetCurrentFrame() const
{
    IOrdersTabFrame *frame = CurrentTabFrame();
    return frame ? &frame->Order() : nullptr;
}

QList<IFrORDER *> TFrORDERS::frlWO_ORDERS() const
{
    QList<IFrORDER *> frames;
    for (const auto &frame : FFrames)
        frames << &frame->Order();
    return frames;
}

IOrdersTabFrame *TFrORDERS::FrameOfTab(const Widgets::TChromeTab *ATab) const
{
    // Tag 0 marks a tab whose frame is not attached yet or has been freed already.
    if (!ATab || ATab->Tag() == 0)
        return nullptr;
    // The tag is only compared, never followed, so a stale one finds nothing.
    for (const auto &frame : FFrames)
        if (reinterpret_cast<qintptr>(frame.get()) == ATab->Tag())
            return frame.get();
    return nullptr;
}

bool TFrORDERS::FrameAlive(const QPointer<QWidget> &AWidget) const
{
    // The QPointer turns null when the widget is destroyed, and the search in FFrames also rules
    // out a frame that FreeTabFrame has taken out but not yet destroyed. Delayed callbacks use
    // this before they touch a frame.
    return AWidget && std::any_of(FFrames.begin(), FFrames.end(),
                                  [&](const auto &AFrame) { return AFrame->Widget() == AWidget.data(); });
}

IOrdersTabFrame *TFrORDERS::CreateOrderFrame()
{
    // Asked before the new frame joins the list, so it tells whether there is another frame to
    // copy a grid layout from.
    const bool others = !FFrames.empty();
    std::unique_ptr<IOrdersTabFrame> made = FFactory();
    IOrdersTabFrame *frame = made.get();
    QWidget *widget = frame->Widget();
    // Hidden before it joins the placeholder, because a frame that is not hidden would count as
    // the current one. ActivateFrame shows it when its turn comes.
    widget->hide();
    widget->setParent(paOR_PLACEHOLDER);
    Widgets::SetAlign(widget, Widgets::TAlign::alClient);
    // From here FFrames owns the frame; the pointer returned to the caller is only borrowed and
    // ends with FreeTabFrame or the destructor.
    FFrames.push_back(std::move(made));
    if (TkvtVTAdapter *grid = frame->Order().vtaWO_ORDERS())
        grid->OnUserSettingsChanged = [this](TkvtVTAdapter *ASender) { HandleUserSettingsChanged(ASender); };
    if (others)
        ApplyCurrentTreeSettingsTo(frame);
    return frame;
}

// ATab may be null, as for a spare that belongs to no tab. A frame that is not in FFrames is left
// untouched.
void TFrORDERS::FreeTabFrame(Widgets::TChromeTab *ATab, IOrdersTabFrame *AFrame)
{
    // The link is cut first, so that FrameOfTab finds nothing for this tab during the rest of the
    // teardown.
    if (ATab)
        ATab->SetTag(0);
    const auto found = std::find_if(FFrames.begin(), FFrames.end(), [&](const auto &F) { return F.get() == AFrame; });
    if (found == FFrames.end())
        return;
    if (FPreCreated == AFrame)
        FPreCreated = nullptr;
    // The frame leaves the list before its widget is hidden, so whatever the hiding sets off no
    // longer meets it in FFrames. The local pointer keeps it alive until the end of the method and
    // destroys it there, after it has left the placeholder.
    std::unique_ptr<IOrdersTabFrame> frame = std::move(*found);
    FFrames.erase(found);
    frame->Widget()->hide();
    frame->Widget()->setParent(nullptr);
}

// ---- Tabs ----

void TFrORDERS::DoCreateNewTab(QObject *, bool &AHandled)
{
    // Claimed before the load check, so a click during a load counts as handled too and adds no
    // tab.
    AHandled = true;
    if (LoadRunning())
        return;
    Widgets::TChromeTab *tab = ChromeTabs1->AddTab(kJournal);
    tab->SetTag(0);
    tab->SetSpinnerState(Widgets::TChromeTabSpinnerState::tssRenderedDownload);
    // From now on ChromeTabs1ActiveTabChanging may refuse changes; the first tab is added without
    // that check.
    FTabsStarted = true;
    ShowLoadOverlay(QStringLiteral("Подготовка журнала"));
    QPointer<Widgets::TChromeTab> guard(tab);
    // Building the frame is left to a later turn of the event loop, after this click has been
    // handled. The tab can be closed in between, which is why it travels in a QPointer.
    Threading::ForceQueue(this, [this, guard] { AttachTabFrame(guard); });
}

void TFrORDERS::AttachTabFrame(QPointer<Widgets::TChromeTab> ATab)
{
    if (!ATab || !ChromeTabs1->Contains(ATab)) {
        HideLoadOverlay();
        return;
    }
    IOrdersTabFrame *frame = nullptr;
    {
        TRedrawOff redraw(paOR_PLACEHOLDER);
        // A spare prepared by WarmUpSpareFrame is used up here. Clearing FPreCreated keeps the
        // next tab from getting the same frame and allows another spare to be built.
        frame = FPreCreated ? FPreCreated : CreateOrderFrame();
        FPreCreated = nullptr;
        // The tag has to be the IOrdersTabFrame address, since FrameOfTab compares it with exactly
        // that pointer.
        ATab->SetTag(reinterpret_cast<qintptr>(frame));
        ActivateFrame(frame);
        // Comes after ActivateFrame, because it works on the frame that is shown.
        DoSetCurrentTabInfo(1);
    }
    // Queued ahead of LoadFirstPage on purpose: WarmUpSpareFrame gives up when a load is running,
    // so after the page request it would have no chance. In the startup phase no spare is prepared
    // here.
    if (!DMA || !DMA->FStartupPhase())
        Threading::ForceQueue(this, [this] { WarmUpSpareFrame(); });
    Threading::ForceQueue(this, [this, ATab] { LoadFirstPage(ATab); });
}

void TFrORDERS::LoadFirstPage(QPointer<Widgets::TChromeTab> ATab)
{
    // Checked anew, because the tab may have been closed or have lost its frame since
    // AttachTabFrame queued this step.
    IOrdersTabFrame *frame = ATab && ChromeTabs1->Contains(ATab) ? FrameOfTab(ATab) : nullptr;
    if (!frame || !DMA) {
        HideLoadOverlay();
        return;
    }
    // Takes back a cancel left over from an earlier load, so that it does not count against this
    // one.
    DMA->SetLoadCancelRequested(false);
    if (FSettingsLoadedFlag) {
        LoadPageOne(frame);
        return;
    }
    // Set before the request and not in its callback, so a second tab opened meanwhile goes
    // straight to its page and does not ask for the layouts again.
    FSettingsLoadedFlag = true;
    QPointer<TFrORDERS> self(this);
    QPointer<QWidget> widget(frame->Widget());
    DMA->LoadSettings(2, [self, ATab, widget] {
        if (!self)
            return;
        // The workspace, the tab and the frame can each be gone when the layouts arrive. The page
        // is read only if all three are left and the tab still leads to a frame.
        IOrdersTabFrame *frame = ATab && self->FrameAlive(widget) ? self->FrameOfTab(ATab) : nullptr;
        if (!frame) {
            self->HideLoadOverlay();
            return;
        }
        self->LoadPageOne(frame);
    });
}

void TFrORDERS::LoadPageOne(IOrdersTabFrame *AFrame)
{
    DMA->LoadOrdersPage(AFrame->Order().vtaWO_ORDERS(), 1, true);
    // A page that could not start (another load runs, no connection, the frame not on screen)
    // hides what would else wait for it forever.
    if (!DMA->FServerLoadingInProgress()) {
        HideLoadOverlay();
        SetActiveTabSpinnerState(TTabSpinnerState::tssNone);
    }
}

void TFrORDERS::WarmUpSpareFrame()
{
    // At most one spare is kept. It is built only when all data are loaded and no load runs.
    if (FPreCreated || !gPrimary.AllDataLoaded || LoadRunning() || FDestroying)
        return;
    FWarmingUpSpare = true;
    IOrdersTabFrame *frame = nullptr;
    try {
        frame = CreateOrderFrame();
        // Registered before the preparation, so that FreeTabFrame in the catch block also clears
        // FPreCreated if a later step throws.
        FPreCreated = frame;
        if (DMM)
            DMM->InitWOSchemas(&frame->Order());
        frame->SetFWarmingUp(true);
        try {
            // The bindings run with the warming flag on. It is taken off on both ways out, and the
            // inner catch rethrows so that the outer one can log the error and drop the frame.
            frame->Order().ActivateFrameBindings();
            frame->Order().SetupDropDownBindings();
        } catch (...) {
            frame->SetFWarmingUp(false);
            throw;
        }
        frame->SetFWarmingUp(false);
        // Marks the spare as having no rows, so FrSHOW, ActivateFrame and ReadAgainAfterRestore
        // pass over it where they ask for loaded data.
        frame->Order().SetFDataLoaded(false);
        // Styles and sizes are settled now, so that showing the spare later costs little.
        frame->Widget()->setGeometry(paOR_PLACEHOLDER->rect());
        frame->Widget()->ensurePolished();
    } catch (...) {
        LogSwallowed("WarmUpSpareFrame", std::current_exception());
        // A half-prepared frame is no spare: the next tab builds its own.
        if (frame)
            FreeTabFrame(nullptr, frame);
    }
    FWarmingUpSpare = false;
}

// Makes AFrame the one shown frame and brings its item list and card up to date. Callers set the
// menu and cards afterwards with DoSetCurrentTabInfo, which finds the frame by its being shown.
void TFrORDERS::ActivateFrame(IOrdersTabFrame *AFrame)
{
    if (!AFrame)
        return;
    // The focus is moved while the old frame is still shown, because Qt hands the focus on by
    // itself when the widget that has it is hidden. A frame that takes no focus is not given it.
    QWidget *focused = QApplication::focusWidget();
    for (const auto &frame : FFrames)
        if (frame.get() != AFrame && !frame->Widget()->isHidden() && focused && frame->Widget()->isAncestorOf(focused)
            && AFrame->Widget()->focusPolicy() != Qt::NoFocus)
            AFrame->Widget()->setFocus();
    if (DMM && IsOfficeRole(DMM->USER_ROLE_ID)) {
        // The show-deleted switch of the main form, as it sets the order grids.
        const QString filter = gPrimary.DelShowing ? QString() : QStringLiteral("DELETED = False");
        // Goes to the grids of all frames and not just the one being shown, so hidden tabs and the
        // spare follow the same switch. An empty filter lets deleted orders through.
        for (const auto &frame : FFrames)
            if (TkvtVTAdapter *grid = frame->Order().vtaWO_ORDERS())
                grid->SetBaseFilter(filter);
    }
    // The others are hidden before the new one is shown, so that CurrentTabFrame never sees two
    // shown frames at once.
    for (const auto &frame : FFrames)
        if (frame.get() != AFrame)
            frame->Widget()->hide();
    AFrame->Widget()->show();
    if (auto *tab = dynamic_cast<TFrORDER *>(&AFrame->Order()))
        tab->BindChatProducer();
    // ---- Files ----
    if (auto *tab = dynamic_cast<TFrORDER *>(&AFrame->Order()))
        tab->PlaceFilesPanel();
    struct TPendingRefresh {
        IOrdersTabFrame *Frame;
        // Applies the waiting changes in a destructor, so they come last, after the item update
        // and the bindings below, and also when one of those throws.
        ~TPendingRefresh() { Frame->ApplyPendingRefresh(); }
    } pending{AFrame};
    AFrame->Order().UpdateOrderItemsAndCard();
    if (AFrame->Order().FDataLoaded())
        AFrame->Order().SetupDropDownBindings();
}

void TFrORDERS::ChromeTabs1ActiveTabChanging(QObject *, Widgets::TChromeTab *ANewTab, bool &AAllow)
{
    // Once the first tab has been added, a change is refused during a load or when it would leave
    // the strip with no active tab.
    if (FTabsStarted && (LoadRunning() || !ANewTab))
        AAllow = false;
}

void TFrORDERS::DoActiveTabChanged(QObject *, Widgets::TChromeTab *ATab)
{
    if (LoadRunning())
        return;
    // A tab just added has no frame yet and ends here; AttachTabFrame does the activation for it
    // later.
    IOrdersTabFrame *frame = FrameOfTab(ATab);
    if (!frame)
        return;
    // The frame being left is still the shown one, so this has to be read before ActivateFrame
    // hides it.
    IOrdersTabFrame *left = CurrentTabFrame();
    if (left && left != frame) {
        if (HoldsFocus(left->Widget())) {
            // An edit still open in a cell is not a change yet. Without the commit, HasWOChanges
            // could miss it and the save would be skipped.
            left->Order().CommitPendingEdits();
            const bool polledChanges = DMA && DMA->FPolling() && DMA->FPolling()->HasUnsavedChanges();
            if ((left->Order().HasWOChanges() || polledChanges) && DMA)
                DMA->DoSaveAll();
        }
    }
    TRedrawOff redraw(paOR_PLACEHOLDER);
    ActivateFrame(frame);
    frame->SyncTopMenuButtons();
    ATab->SetSpinnerState(Widgets::TChromeTabSpinnerState::tssNone);
    DoSetCurrentTabInfo(1);
    // The erase both asks and clears: a frame marked by ReadTabAgain while hidden gives a count
    // above 0 and is read once, and the next switch to it finds no mark.
    if (std::erase(FReadWhenShown, QPointer<QWidget>(frame->Widget())) > 0)
        LoadPageOne(frame);
}

// Makes the tabs with loaded data drop their rows and read them again. ADropped collects the
// orders whose unsaved changes are lost by it, but only for tabs handled during this call.
void TFrORDERS::ReadAgainAfterRestore(QStringList &ADropped)
{
    for (const auto &owned : FFrames) {
        IOrdersTabFrame *frame = owned.get();
        if (!frame->Order().FDataLoaded())
            continue;
        if (!frame->FSaveInProgress() && !frame->FCloneInProgress()) {
            ReadTabAgain(frame, &ADropped);
            continue;
        }
        // A running save ends first, on whichever copy it reached.
        QPointer<TFrORDERS> self(this);
        QPointer<QWidget> widget(frame->Widget());
        // The callback may run after the caller is done, so it keeps no reference to ADropped and
        // passes null instead. The frame is looked up again by its widget, as the tab can be
        // closed before the save ends.
        frame->WhenSaveEnds([self, widget](bool, const QString &) {
            if (!self || !self->FrameAlive(widget))
                return;
            for (const auto &alive : self->FFrames)
                if (alive->Widget() == widget.data())
                    self->ReadTabAgain(alive.get(), nullptr);
        });
    }
}

void TFrORDERS::ReadTabAgain(IOrdersTabFrame *AFrame, QStringList *ADropped)
{
    IFrORDER &order = AFrame->Order();
    // Open edits are committed first so that they count as changes; the order is noted before the
    // lists are cleared, while its id can still be read.
    order.CommitPendingEdits();
    if (ADropped && order.HasWOChanges())
        *ADropped << QStringLiteral("заказ %1").arg(order.CurOrderID());
    // Rows of the other copy: an order it lacks, items whose ids it gave anew.
    for (const char16_t *name : {u"kvtWO_ORDERS", u"kvtWO_PROD", u"kvtWO_PROD_FORM", u"kvtWO_PROD_COMP", u"kvtWO_PROD_COMP_MAT",
                                 u"kvtWO_PROD_COMP_PREPR", u"kvtWO_PROD_COMP_POSTP", u"kvtWO_PROD_COMP_SUBCO", u"kvtWO_MESSAGES",
                                 u"kvtWO_PAYMENTS"})
        if (TkvtDataList *list = order.FindList(QString::fromUtf16(name)))
            list->Clear();
    // With the lists empty there is no order to stay in, so the tab returns to the journal level.
    AFrame->SetNavLevel(0);
    if (AFrame != CurrentTabFrame()) {
        // Only the frame on screen is read now. A hidden one is remembered and read by
        // DoActiveTabChanged when its tab is next shown.
        FReadWhenShown.emplace_back(AFrame->Widget());
        return;
    }
    DoSetCurrentTabInfo(1);
    // A load running now reads the restored copy already and fills the lists again.
    if (DMA && !DMA->FServerLoadingInProgress())
        LoadPageOne(AFrame);
}

void TFrORDERS::DoCloseTab(QObject *, Widgets::TChromeTab *ATab, bool &AClose)
{
    // Refused unless a path below allows it. The last tab cannot be closed, and when a save has to
    // end first the answer stays false and CloseAfterSave removes the tab itself.
    AClose = false;
    if (LoadRunning() || ChromeTabs1->Count() <= 1)
        return;
    IOrdersTabFrame *frame = FrameOfTab(ATab);
    if (!frame) {
        // Closed before its frame came: the queued step finds the tab gone.
        AClose = true;
        return;
    }
    // Done before the questions below, so that an edit still open in a cell is included in
    // HasWOChanges.
    frame->Order().CommitPendingEdits();
    QPointer<Widgets::TChromeTab> tab(ATab);
    QPointer<TFrORDERS> self(this);
    if (frame->FSaveInProgress() || frame->FCloneInProgress()) {
        // The tab goes when the running save has ended well; a failed one leaves it open.
        frame->WhenSaveEnds([self, tab](bool ASuccess, const QString &) {
            if (self)
                self->CloseAfterSave(tab, ASuccess);
        });
        return;
    }
    if (frame->Order().HasWOChanges()) {
        // Three outcomes: mrOk saves and closes later, mrDiscard falls through and closes now with
        // the changes lost, and any other answer keeps the tab open.
        const int answer = FAskSaveChanges(QStringLiteral("Подтверждение"), kCloseQuestion);
        if (answer == TfrmMessages::mrOk) {
            frame->Order().SaveWO_Start([self, tab](bool ASuccess, const QString &) {
                // The busy level the save began is given back whatever became of the tab.
                if (DMA)
                    DMA->EndBusy();
                if (self)
                    self->CloseAfterSave(tab, ASuccess);
            });
            return;
        }
        if (answer != TfrmMessages::mrDiscard)
            return;
    }
    FreeTabFrame(ATab, frame);
    AClose = true;
}

void TFrORDERS::CloseAfterSave(QPointer<Widgets::TChromeTab> ATab, bool ASuccess)
{
    // The conditions of DoCloseTab are tested again because time has passed: the tab may be gone,
    // another may have been closed so that this is the last one, or a load may have begun.
    if (!ASuccess || !ATab || !ChromeTabs1->Contains(ATab) || ChromeTabs1->Count() <= 1 || LoadRunning())
        return;
    if (IOrdersTabFrame *frame = FrameOfTab(ATab)) {
        // Changes made while the save ran are asked about as at any close.
        if (frame->Order().HasWOChanges() || frame->FSaveInProgress())
            return;
        // The frame goes before the tab, so any tab event raised by the deletion finds tag 0 and
        // no frame.
        FreeTabFrame(ATab, frame);
    }
    ChromeTabs1->DeleteTab(ATab);
}

void TFrORDERS::SetActiveTabSpinnerState(TTabSpinnerState AState)
{
    if (Widgets::TChromeTab *tab = ChromeTabs1->ActiveTab())
        tab->SetSpinnerState(AState == TTabSpinnerState::tssNone ? Widgets::TChromeTabSpinnerState::tssNone
                                                                 : Widgets::TChromeTabSpinnerState::tssRenderedDownload);
}

void TFrORDERS::ShowOrderOnTab()
{
    IOrdersTabFrame *frame = CurrentTabFrame();
    Widgets::TChromeTab *tab = ChromeTabs1->ActiveTab();
    if (!frame || !tab)
        return;
    IFrORDER &order = frame->Order();
    const int level = order.NavLevel();
    if (level == 0) {
        tab->SetCaption(kJournal);
        tab->SetImageIndex(-1);
        return;
    }
    // The selection level, -1, keeps the caption and image the tab already has.
    if (level != 1 && level != 2)
        return;
    // Null when the frame has no order list, no current order, or the order is not in the list.
    // The tab then shows the number with an empty customer and no image.
    const TkvtDataRecord *record =
        order.kvtWO_ORDERS() && order.CurOrderID() != 0 ? order.kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), order.CurOrderID())
                                                         : nullptr;
    QString customer;
    if (record && DMM && DMM->kvtHB_CUSTOMERS)
        if (const TkvtDataRecord *row = DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"),
                                                                            record->GetField(QStringLiteral("CUSTOMER_ID"))))
            customer = row->GetField(QStringLiteral("ORG_SHORT_NAME")).AsString();
    // Order 512 of a customer with the short name ABC reads "512: ABC". The image index is the
    // STATUS_ID itself, so the order of the image list has to match the status ids.
    tab->SetCaption(Rtl::Format(QStringLiteral("%d: %s"), {order.CurOrderID(), customer}));
    tab->SetImageIndex(record ? int(record->GetField(QStringLiteral("STATUS_ID")).AsInteger()) : -1);
}

// Sets the top menu, the visible cards and the order card for the current frame's navigation
// level, then the tab's caption. It only reads the level, so callers change it with SetNavLevel
// first. ATabID matters at level 1 alone, where 0 opens the parameters card and any other value
// the content card.
void TFrORDERS::DoSetCurrentTabInfo(int ATabID)
{
    IOrdersTabFrame *frame = CurrentTabFrame();
    if (!frame)
        return;
    IFrORDER &order = frame->Order();
    const int level = order.NavLevel();
    Html::THtmlPanel *card = frame->paORDER_CARD();
    const QString itemText = QStringLiteral("+ Изделие | Услуга | Товар");
    const auto topMenu = [this](bool AJournal, const QString &ABackText) {
        HtSetCSS(paTOP_MENU, QStringLiteral("newBUTS"), ShowCss(AJournal));
        HtSetCSS(paTOP_MENU, QStringLiteral("arBUT"), ShowCss(!AJournal));
        // The text of the back button is left alone in the journal, where its group is hidden.
        if (!AJournal)
            HtSetInnerText(paTOP_MENU, QStringLiteral("hteBACK"), ABackText, false);
        paTOP_MENU->Refresh();
    };
    const auto orderCard = [card](bool AMail, bool ANewItem, const QString &AText) {
        HtSetCSS(card, QStringLiteral("mail_notifications"), AMail ? QStringLiteral("display:block") : QStringLiteral("display:none"));
        HtSetCSS(card, QStringLiteral("hteNEW_ITEM"), ANewItem ? QStringLiteral("display:block") : QStringLiteral("display:none"));
        if (ANewItem)
            HtSetInnerText(card, QStringLiteral("hteNEW_ITEM"), AText, false);
    };
    switch (level) {
    case -1:
        topMenu(false, QStringLiteral("← В ЗАКАЗ (Esc)"));
        frame->SetActiveCard(QStringLiteral("CenterCards"), QStringLiteral("crdSELECTION"));
        frame->SetActiveCard(QStringLiteral("SelectionCards"), QStringLiteral("crdBASE_SELECTION"));
        frame->SetActiveCard(QStringLiteral("RightCards"), QStringLiteral("crdLEV_0_ORDER_CARD"));
        orderCard(false, true, QStringLiteral("✓ Завершить подбор"));
        break;
    case 0:
        topMenu(true, QString());
        frame->SetActiveCard(QStringLiteral("CenterCards"), QStringLiteral("crdLEV_0_ORDERS"));
        frame->FocusOrdersGrid();
        frame->SetActiveCard(QStringLiteral("RightCards"), QStringLiteral("crdLEV_0_ORDER_CARD"));
        orderCard(true, false, QString());
        break;
    case 1:
    case 2: {
        // Levels 1 and 2 share the menu and the new-item button. They differ in where the back
        // button leads and in the cards: level 2 shows the components with the item card, level 1
        // the items with the order card.
        const bool item = level == 2;
        topMenu(false, item ? QStringLiteral("← В ЗАКАЗ (Esc)") : QStringLiteral("← В ЖУРНАЛ (Esc)"));
        if (item) {
            frame->SetActiveCard(QStringLiteral("CenterCards"), QStringLiteral("crdLEV_2_COMPS"));
            frame->SetActiveCard(QStringLiteral("RightCards"), QStringLiteral("crdLEV_1_ITEM_CARD"));
        } else {
            frame->SetActiveCard(QStringLiteral("CenterCards"), QStringLiteral("crdLEV_1_ITEMS"));
            QVariant ignored;
            HtRunFunction(frame->paORD_MENU(), QStringLiteral("setselected_elem"), {QString::number(ATabID)}, ignored);
            frame->SetActiveCard(QStringLiteral("ItemCards"),
                                 ATabID == 0 ? QStringLiteral("crd_0_PARAMS") : QStringLiteral("crd_1_CONTENT"));
            frame->FocusItemList();
            frame->SetActiveCard(QStringLiteral("RightCards"), QStringLiteral("crdLEV_0_ORDER_CARD"));
        }
        orderCard(false, true, itemText);
        break;
    }
    default:
        break;
    }
    if (card)
        card->Refresh();
    // Runs for every level, so the caption and image follow the same level as the cards.
    ShowOrderOnTab();
}

void TFrORDERS::FrSHOW()
{
    if (IOrdersTabFrame *frame = CurrentTabFrame(); frame && frame->Order().FDataLoaded())
        frame->Order().SetupDropDownBindings();
}

// ---- Overlay ----

void TFrORDERS::ShowLoadOverlay(const QString &ACaption)
{
    // Built on first use and then kept: later calls only show it again with a new caption, so the
    // settings and the cancel handler are set once.
    if (!FLoadOverlayPtr) {
        FLoadOverlayPtr = new TkvtFormOverlay(this);
        if (QWidget *main = Widgets::MainForm())
            FLoadOverlayPtr->SetCaptionExclusion(main->findChild<QWidget *>(QStringLiteral("pnlCaption")));
        FLoadOverlayPtr->Configure(QStringLiteral("Segoe UI"), 16, 0xED9564, 0xECE6E4, 0, 28, 5);
        FLoadOverlayPtr->SetCancelEnabled(true);
        FLoadOverlayPtr->OnCancelClick = [this](QObject *) { HandleLoadCancel(); };
    }
    FLoadOverlayPtr->ShowOverlay(this, ACaption + kWait);
}

void TFrORDERS::UpdateLoadOverlay(const QString &ACaption)
{
    // Before the first ShowLoadOverlay there is no overlay, and the call does nothing.
    if (FLoadOverlayPtr)
        FLoadOverlayPtr->SetCaption(ACaption + kWait);
}

void TFrORDERS::HideLoadOverlay()
{
    if (FLoadOverlayPtr)
        FLoadOverlayPtr->HideOverlay();
}

void TFrORDERS::HandleLoadCancel()
{
    // Only leaves a request with DMA. The overlay stays up with the new caption and is not hidden
    // here.
    if (DMA)
        DMA->SetLoadCancelRequested(true);
    UpdateLoadOverlay(QStringLiteral("Отмена загрузки..."));
}

// ---- Grid layouts ----

void TFrORDERS::ApplyCurrentTreeSettingsTo(IOrdersTabFrame *AFrame)
{
    TkvtVTAdapter *target = AFrame ? AFrame->Order().vtaWO_ORDERS() : nullptr;
    if (!target)
        return;
    for (const auto &frame : FFrames) {
        TkvtVTAdapter *grid = frame->Order().vtaWO_ORDERS();
        if (frame.get() == AFrame || !grid)
            continue;
        // The first other frame that has a grid is the model, and the search ends with it. If its
        // layout is empty, the new grid keeps its own and no further frame is asked.
        const TTreeSettings settings = grid->CollectTreeSettings();
        if (!settings.IsEmpty())
            target->ApplyTreeSettings(settings);
        return;
    }
}

void TFrORDERS::HandleUserSettingsChanged(TkvtVTAdapter *AAdapter)
{
    // Layout changes reported during a load are neither stored nor passed on to the other tabs.
    if (LoadRunning())
        return;
    FSettingsChangedFrom = AAdapter;
    // Each new change moves the due time on, so a row of quick changes ends in one save of the
    // last grid's layout. A tick that comes before the due time does nothing.
    FSettingsDueMs = Threading::DefaultClock().MonotonicMs() + kSettingsSaveDelayMs;
    FSettingsSaveTimer->Start(kSettingsSaveDelayMs, [this] {
        if (Threading::DefaultClock().MonotonicMs() >= FSettingsDueMs)
            DoSaveAndBroadcastSettings();
    });
}

void TFrORDERS::DoSaveAndBroadcastSettings()
{
    FSettingsSaveTimer->Stop();
    // Taken into a local pointer and cleared at once, so the same change is not stored twice. A
    // source without a data list ends the method, with nothing stored.
    QPointer<TkvtVTAdapter> source = FSettingsChangedFrom;
    FSettingsChangedFrom = nullptr;
    if (!source || !source->DataList())
        return;
    const TTreeSettings settings = source->CollectTreeSettings();
    if (settings.IsEmpty())
        return;
    FStoreLayout(source);
    for (const auto &frame : FFrames) {
        TkvtVTAdapter *grid = frame->Order().vtaWO_ORDERS();
        // The source already has this layout. A grid without a data list is passed over as well.
        if (grid && grid != source && grid->DataList())
            grid->ApplyTreeSettings(settings);
    }
}

// ---- Top menu ----

void TFrORDERS::paTOP_MENUElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    const QString id = AElement ? AElement.Id().trimmed() : QString();
    if (id.isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    // The command methods below use the current frame without a test of their own, so the check
    // for one here must stay.
    if (!gPrimary.AllDataLoaded || LoadRunning() || !CurrentTabFrame())
        return;
    switch (THtElements(HtElementFromId(id))) {
    case THtElements::hteNEW_ORDER: NewOrder(false); break;
    case THtElements::hteNEW_DRAFT: NewOrder(true); break;
    case THtElements::hteBACK: Back(); break;
    // ---- Top menu commands ----
    case THtElements::hteSHOW_LABELS: ShowOrderBlank(TBlankMode::bmLABELS); break;
    case THtElements::hteSHOW_DELIV_FORM: ShowOrderBlank(TBlankMode::bmORDER_DELIVERY); break;
    case THtElements::hteSHOW_ORDER_FORM: ShowOrderBlank(TBlankMode::bmORDER_FORM); break;
    case THtElements::hteSHOW_TECH_CARD: ShowOrderBlank(TBlankMode::bmTECH_CARD); break;
    case THtElements::hteSHOW_BILL: ShowOrderBill(*CurrentTabFrame()); break;
    case THtElements::htePrintFiscCheck: PrintFiscCheck(*CurrentTabFrame()); break;
    case THtElements::hteDELETE_ORDER: KeyDeleteOrder(); break;
    default: break;
    }
}

// True means the caller can go on at once. False means either that a load was already running, and
// AWhenLoaded is dropped, or that this call started one, and AWhenLoaded runs after it through
// AfterPageLoad.
bool TFrORDERS::JournalOnFirstPage(QObject *AContext, TkvtVTAdapter *AGrid, std::function<void()> AWhenLoaded)
{
    if (LoadRunning())
        return false;
    if (!AGrid->UseServerPagination() || AGrid->ServerCurrentPage() > 1)
        AGrid->FirstPage();
    // FirstPage may or may not have started a load. If none runs now, there is nothing to wait
    // for.
    if (!LoadRunning())
        return true;
    AfterPageLoad(AContext, std::move(AWhenLoaded));
    return false;
}

// Adds a row with default values to the journal, selects it and starts a save. If the journal
// first has to load page one, the method leaves and is called again from the start when the page
// is there.
void TFrORDERS::NewOrder(bool ADraft)
{
    IOrdersTabFrame *frame = CurrentTabFrame();
    // One new order at a time: besides a running save, a negative FNewLocOrderID also blocks the
    // command.
    if (frame->FSaveInProgress() || (DMA && DMA->FPolling() && DMA->FPolling()->SaveInProgress())
        || frame->FNewLocOrderID() < 0)
        return;
    // Gives the busy level back on every way out, including the early returns and an exception.
    struct TBusy {
        TBusy() { if (DMA) DMA->BeginBusy(); }
        ~TBusy() { if (DMA) DMA->EndBusy(); }
    } busy;
    IFrORDER &order = frame->Order();
    TkvtVTAdapter *grid = order.vtaWO_ORDERS();
    if (!grid)
        return;
    if (!JournalOnFirstPage(this, grid, [this, ADraft] { NewOrder(ADraft); }))
        return;
    if (!grid->DataList())
        grid->SetDataList(order.kvtWO_ORDERS());
    const qint64 id = nextTempId();
    grid->BeginUpdate();
    try {
        TkvtDataRecord *record = grid->AddRecord();
        const auto option = [](const char *AName) {
            return DMM ? DMM->GetCommonOption(QString::fromLatin1(AName)) : TFieldValue();
        };
        record->SetField(QStringLiteral("ID"), id);
        record->SetField(QStringLiteral("OUR_COMPANY_ID"), option("DEF_OUR_COMP_ID"));
        record->SetField(QStringLiteral("MANAGER_ID"), DMM ? DMM->USER_ID : 0);
        record->SetField(QStringLiteral("DELIVERY_TYPE_ID"), option("DEF_DELIVERY_TYPE_ID"));
        record->SetField(QStringLiteral("PAYMENT_TYPE_ID"), option("DEF_PAYMENT_TYPE_ID"));
        // A draft starts with status 2, an ordinary order with 5.
        record->SetField(QStringLiteral("STATUS_ID"), ADraft ? 2 : 5);
        // The journal lists what is not deleted: the new order is in it from the start.
        record->SetField(QStringLiteral("DELETED"), TFieldValue(false));
        // Remembers the new row's temporary id in the frame; the check at the top of this method
        // reads it on the next call.
        frame->SetFNewLocOrderID(id);
    } catch (...) {
        // BeginUpdate has to be matched even when filling the row fails, or the grid would be left
        // in its update state.
        grid->EndUpdate();
        throw;
    }
    grid->EndUpdate();
    // The grid takes up the new row first; only then can SelectByID find it.
    grid->RefreshFromList();
    grid->SelectByID(id);
    frame->UpdateOrderParams();
    if (DMA)
        DMA->DoSaveAll();
}

void TFrORDERS::Back()
{
    IOrdersTabFrame *frame = CurrentTabFrame();
    IFrORDER &order = frame->Order();
    // Leaving the selection card goes to level 1 whatever the level was, and starts no save.
    if (frame->ActiveCard(QStringLiteral("CenterCards")) == QStringLiteral("crdSELECTION")) {
        frame->SetNavLevel(1);
        DoSetCurrentTabInfo(1);
        return;
    }
    const int level = order.NavLevel();
    if (level != 1 && level != 2)
        return;
    // One step at a time: from 2 to 1, or from 1 to 0. The level is set before
    // DoSetCurrentTabInfo, which reads it.
    frame->SetNavLevel(level - 1);
    DoSetCurrentTabInfo(1);
    if (level - 1 == 0)
        if (TkvtVTAdapter *grid = order.vtaWO_ORDERS())
            grid->SelectByID(order.CurOrderID());
    if (DMA)
        DMA->DoSaveAll();
}
