#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Timer.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TkvtVTAdapter;
namespace Widgets {
class TChromeTab;
class TChromeTabs;
} // namespace Widgets

// What the orders workspace asks of one order frame beside the data model's view of it: the
// widget, the state the workspace reads and sets, the cards it switches and the panels it writes.
// Runs AThen once the page load of the journal that runs now has ended, while AContext lives; a
// load that never ends is given up with the load's own watchdog.
void AfterPageLoad(QObject *AContext, std::function<void()> AThen);

class IOrdersTabFrame {
public:
    virtual ~IOrdersTabFrame() = default;

    virtual IFrORDER &Order() = 0;
    virtual QWidget *Widget() = 0;
    virtual void SetNavLevel(int AValue) = 0;
    virtual bool FWarmingUp() const = 0;
    virtual void SetFWarmingUp(bool AValue) = 0;
    // A batch save, or the copying of a cloned order's items, of this frame runs.
    virtual bool FSaveInProgress() const = 0;
    virtual bool FCloneInProgress() const = 0;
    virtual qint64 FNewLocOrderID() const = 0;
    virtual void SetFNewLocOrderID(qint64 AValue) = 0;
    virtual void SyncTopMenuButtons() = 0;
    virtual void ApplyPendingRefresh() = 0;
    virtual void UpdateOrderParams() = 0;
    // The running save or clone has ended: AOnEnd runs once with its outcome, on the main thread.
    virtual void WhenSaveEnds(TWOSaveCompleteProc AOnEnd) = 0;

    // Card panels by component name ("CenterCards", "RightCards", "ItemCards", "SelectionCards")
    // and the component name of the card to show.
    virtual void SetActiveCard(const QString &APanel, const QString &ACard) = 0;
    virtual QString ActiveCard(const QString &APanel) const = 0;
    virtual Html::THtmlPanel *paORDER_CARD() = 0;
    virtual Html::THtmlPanel *paORD_MENU() = 0;
    virtual void FocusOrdersGrid() = 0;
    virtual void FocusItemList() = 0;
};

// The orders section: a tab strip whose every tab shows one order frame, beginning as the order
// journal; a hidden spare frame prepared when the application is idle; the load overlay; the
// journal's grid layout shared by all tabs and kept on the server; and the top menu.
class TFrORDERS : public QWidget, public IFrORDERS {
    Q_OBJECT

public:
    // A layout change is stored this long after the last one of a burst.
    static constexpr int kSettingsSaveDelayMs = 500;
    inline static const QString kCloseQuestion = QStringLiteral("Сохранить изменения перед закрытием вкладки?");

    using TFrameFactory = std::function<std::unique_ptr<IOrdersTabFrame>()>;
    // The save question: TfrmMessages::mrOk saves, mrDiscard drops the changes, anything else
    // keeps the tab.
    using TSaveQuestion = std::function<int(const QString &ACaption, const QString &AText)>;

    // Registers itself in gOrders; AFactory makes the order frames (the real TFrORDER when empty).
    explicit TFrORDERS(QWidget *AParent = nullptr, TFrameFactory AFactory = {});
    ~TFrORDERS() override;

    // The tab strip's font size at a screen density: 96 dpi 14, 120 12, 144 9, 168 8, 192 9, else 12.
    static int TabFontSize(int APixelsPerInch);

    // ---- IFrORDERS ----
    IFrORDER *GetCurrentFrame() const override;
    void DoCreateNewTab(QObject *ASender, bool &AHandled) override;
    void ShowLoadOverlay(const QString &ACaption) override;
    void UpdateLoadOverlay(const QString &ACaption) override;
    void HideLoadOverlay() override;
    TkvtFormOverlay *FLoadOverlay() const override { return FLoadOverlayPtr; }
    void WarmUpSpareFrame() override;
    void SetActiveTabSpinnerState(TTabSpinnerState AState) override;
    QList<IFrORDER *> frlWO_ORDERS() const override;
    void HandleLoadCancel() override;
    // Every tab back at its journal with its lists emptied, the one on screen reading its first
    // page at once and the others when they are shown.
    void ReadAgainAfterRestore(QStringList &ADropped) override;

    // ---- Top menu commands ----
    // The print-forms window on the current order in AMode, shown when hidden and rebuilt.
    void ShowOrderBlank(TBlankMode AMode);
    // The current order's bill: its print form once the server has made it, a toast before.
    void ShowOrderBill(IOrdersTabFrame &AFrame);
    // The sale receipt of the frame's current order through the receipt dialog; an order with any
    // payment is refused. On OK the payment row and the order's sums are written and saved.
    void PrintFiscCheck(IOrdersTabFrame &AFrame);
    // The receipt's positions of AOrder in APositions: one per item of AItems with a quantity and
    // a name, with the item's total as the bill has it, and one "Доставка" for a delivery cost; the
    // last one takes what the lines hold above the order's RETAIL_SUM (the kopecks a cash or card
    // order drops), so that they add up to it. Every line takes ATaxType, the register's tax type
    // of the order's VAT; below 0 an item keeps its own VAT, and lines without one go without VAT.
    static void FillFiscCheckPositions(TkvtDataList *APositions, const TkvtDataList *AItems,
                                       const TkvtDataRecord &AOrder, int ATaxType = -1);
    // The register's tax type of the order's VAT as its bill has it; without a bill that of the
    // order's legal entity; -1 without either.
    static int OrderReceiptTaxType(const TkvtDataRecord &AOrder);
    // The receipt's payment type (0 cash, 1 card, 2 both) of an order's, and back.
    static int ReceiptPaymentType(int AOrderPaymentType);
    static int OrderPaymentType(int AReceiptPaymentType);

    // ---- Hot keys ----
    // The top menu's delete (Delete on the tab's orders grid) and the bill without one yet
    // (Ctrl+Insert) through the hot keys.
    void KeyDeleteOrder();
    void KeyCreateBill();
    // Whether the journal grid AGrid shows its first page, ready for a new row. On another page
    // the first page is asked for; when it comes from the server, AWhenLoaded runs (in AContext)
    // once it has come, since a page that arrives replaces the grid's rows. False while a page is
    // on its way.
    static bool JournalOnFirstPage(QObject *AContext, TkvtVTAdapter *AGrid, std::function<void()> AWhenLoaded);

    // The visible frame, as the workspace sees it.
    IOrdersTabFrame *CurrentTabFrame() const;
    IOrdersTabFrame *CreateOrderFrame();
    void ActivateFrame(IOrdersTabFrame *AFrame);
    void ChromeTabs1ActiveTabChanging(QObject *ASender, Widgets::TChromeTab *ANewTab, bool &AAllow);
    void DoActiveTabChanged(QObject *ASender, Widgets::TChromeTab *ATab);
    void DoCloseTab(QObject *ASender, Widgets::TChromeTab *ATab, bool &AClose);
    void DoSetCurrentTabInfo(int ATabID);
    // The active tab's caption and picture: the journal's, or at the order and item levels the
    // order's number and customer and its status; called again when those change.
    void ShowOrderOnTab();
    void ApplyCurrentTreeSettingsTo(IOrdersTabFrame *AFrame);
    void HandleUserSettingsChanged(TkvtVTAdapter *AAdapter);
    void DoSaveAndBroadcastSettings();
    // The main form shows the section.
    void FrSHOW();
    void paTOP_MENUElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                  Qt::KeyboardModifiers AShift);

    // The frame a tab shows; nullptr before its frame is attached or after it is gone.
    IOrdersTabFrame *FrameOfTab(const Widgets::TChromeTab *ATab) const;
    IOrdersTabFrame *FPreCreatedFrame() const { return FPreCreated; }
    const std::vector<std::unique_ptr<IOrdersTabFrame>> &Frames() const { return FFrames; }
    bool FSettingsLoaded() const { return FSettingsLoadedFlag; }

    // Replaceable for tests: the close question and the storing of a layout on the server.
    TSaveQuestion FAskSaveChanges;
    std::function<void(TkvtVTAdapter *AAdapter)> FStoreLayout;

    bool FWarmingUpSpare = false;
    Widgets::TChromeTabs *ChromeTabs1 = nullptr;
    QWidget *paTOP_TABS = nullptr;
    Html::THtmlPanel *paTOP_MENU = nullptr;
    QWidget *paOR_PLACEHOLDER = nullptr;

private:
    void BuildTopMenu();
    // The queued steps of a new tab.
    void AttachTabFrame(QPointer<Widgets::TChromeTab> ATab);
    void LoadFirstPage(QPointer<Widgets::TChromeTab> ATab);
    void LoadPageOne(IOrdersTabFrame *AFrame);
    // One tab after a restore: back at its journal, its lists emptied (the order whose unsaved
    // changes went is added to ADropped when given), its first page read now or when shown.
    void ReadTabAgain(IOrdersTabFrame *AFrame, QStringList *ADropped);
    // Frees the tab's frame; the tab itself is left to the strip.
    void FreeTabFrame(Widgets::TChromeTab *ATab, IOrdersTabFrame *AFrame);
    // Closes the tab after its frame's save, unless the save failed or the tab is the last one.
    void CloseAfterSave(QPointer<Widgets::TChromeTab> ATab, bool ASuccess);
    bool FrameAlive(const QPointer<QWidget> &AWidget) const;
    void NewOrder(bool ADraft);
    void Back();

    TFrameFactory FFactory;
    std::vector<std::unique_ptr<IOrdersTabFrame>> FFrames;
    IOrdersTabFrame *FPreCreated = nullptr;
    QPointer<TkvtFormOverlay> FLoadOverlayPtr;
    bool FSettingsLoadedFlag = false;
    std::unique_ptr<Threading::ITimer> FSettingsSaveTimer;
    qint64 FSettingsDueMs = 0;
    QPointer<TkvtVTAdapter> FSettingsChangedFrom;
    // The first tab was added: switching is guarded from now on.
    bool FTabsStarted = false;
    // Frames that read their first page again when they are shown (after a restore).
    std::vector<QPointer<QWidget>> FReadWhenShown;
    bool FDestroying = false;
};
