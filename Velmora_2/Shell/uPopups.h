#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QString>
#include <QWidget>

#include <memory>

class IFrORDER;
class TkvtDataNavigator;
class TkvtDataRecord;

// What the shared popup window asks of the frame that opened it. Implemented by the order tab,
// the service, audit and documents sections and the print-forms window; the window never owns
// its host.
class IPopupHost {
public:
    virtual ~IPopupHost() = default;

    // The command element whose popup is open: set before the popup is prepared, read in the
    // select callback.
    virtual THtElements GetActiveFilterElement() const = 0;
    virtual void SetActiveFilterElement(THtElements AElement) = 0;
    // The host's period filter.
    virtual Rtl::TDateTime GetStartPeriod() const = 0;
    virtual Rtl::TDateTime GetEndPeriod() const = 0;
    virtual void SetStartPeriod(Rtl::TDateTime AValue) = 0;
    virtual void SetEndPeriod(Rtl::TDateTime AValue) = 0;
    // The order-list mode; also the TABLE_ID of the statuses that apply to the host.
    virtual quint8 GetOrderListMode() const = 0;
    // The current order or document; -1 or 0 when there is none.
    virtual qint64 GetCurOrderID() const = 0;
    // The current row of the host's order list, or nullptr.
    virtual TkvtDataRecord *GetCurrentOrderRecord() const = 0;
    // Navigators of the current component, item, and the component's pre- and post-press works;
    // nullptr where the host has none.
    virtual TkvtDataNavigator *GetNavProdComp() const = 0;
    virtual TkvtDataNavigator *GetNavProd() const = 0;
    virtual TkvtDataNavigator *GetNavProdCompPrepr() const = 0;
    virtual TkvtDataNavigator *GetNavProdCompPostp() const = 0;
};

class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class TkvtCheckBox;
class TkvtDataList;
class TkvtEdit;
class TkvtDateEdit;
class TkvtLabel;
class TkvtLookupComboBox;
class TkvtMemo;
class TkvtMonthCalendar;
class TkvtRadioButton;
class TkvtSmartPanel;
class TkvtVTAdapter;
namespace Html {
class THtmlPanel;
}
namespace TreeGrid {
class TVirtualTreeGrid;
class TTreeNode;
}

// ---- Additional-work card ----

// The values the additional-work card's breakdown shows, read from the work, its component and
// its product; the card computes nothing of the price itself.
struct TAddwAlgParams {
    qint64 alg_id = 0;
    QString alg_short_str;
    double listing = 0;
    // The component's lay-out with margins: square metres and metres.
    double comp_laysquare = 0;
    double comp_layperimeter = 0;
    double arbitrary_number = 0;
    qint64 number_per_item = 0;
    double eyelets_dist = 0;
    qint64 quantity = 0;
    // The work's first price row's PERCENT: the share of the print or material cost charged.
    qint64 percent = 0;
    qint64 lay_width = 0;
    qint64 lay_height = 0;
    double first_price = 0;
    double ret_price = 0;
    double first_cost = 0;
    double ret_cost = 0;
    double first_mat_cost = 0;
    double first_pr_cost = 0;
    double ret_mat_cost = 0;
    double ret_pr_cost = 0;
    qint64 comp_sum_colors = 0;
    qint64 comp_cnt_print_forms = 0;
};

// The number of inks of the colour AColorID of the colours handbook (ID, NAME): 0 without the
// row; ids 1 to 99 by their name "digit, sign, digit" (a name of another form counts 0 and is
// logged); other ids by the fixed table.
qint64 ColorInkCount(TkvtDataList *AColors, qint64 AColorID);

// The cost block (class "calc first") or the retail block of the breakdown: the cells of the
// algorithm's short formula over AParams, "=" unless the algorithm is 1 or 22, the sum and the
// rouble sign. Each block opens its own container and closes it.
QString AddworkBreakdownBlock(const TAddwAlgParams &AParams, bool ACost);

// The style sheet of the card's information panel.
QString AddworkInfoCss();

// ---- end of the additional-work card ----

// The period presets of the period card, by the id of their button (1 "Сегодня" .. 9 "Прошлый
// квартал"), for the moment ANow. False for an unknown id, which leaves both untouched.
bool PeriodPresetRange(int APresetID, Rtl::TDateTime ANow, Rtl::TDateTime &AStart, Rtl::TDateTime &AEnd);

// The one window behind every small popup of the frames: a card panel whose card a host fills
// through PreparePopup and then shows as a drop-down under one of its HTML elements. Choices come
// back through TkvtDropDownForm::AcceptAndClose to the host's own select callback. The window owns
// its controls (radio groups follow the owner). Created once at start-up, main thread only.
class TfrmPopups : public QWidget, public Widgets::TComponent {
public:
    // The preset buttons of the period card and the share buttons of the payments card.
    static constexpr int kPeriodPresetCount = 9;
    static constexpr int kGridFontSize = 12;
    // The item card's spacer and manual prices: one of them open, the other collapsed.
    static constexpr int kItemSpacerOpenHeight = 50;
    static constexpr int kItemCollapsedHeight = 1;

    // FormCreate.
    TfrmPopups();
    // FormDestroy.
    ~TfrmPopups() override;

    // Makes ACard active and fills it for AHost; ATable and AParam as the card needs them.
    void PreparePopup(IPopupHost *AHost, QWidget *ACard, TkvtDataList *ATable, int AParam);
    // The tasks frame's filters: ACard active, the table in the simple list without search edit,
    // filter or selection, sorted by ID.
    void PrepareTasksFilterPopup(QWidget *ACard, TkvtDataList *ATable);
    // The card PreparePopup made active last.
    QWidget *ActiveCard() const;
    // The open card's green action button ("Сохранить", "Применить", "ОК") pressed, as Ctrl+S
    // presses it; false while no card with one is open.
    bool PressApplyOfOpenCard();

    // Element and list handlers; AElementId is the clicked element's id.
    void pafsBOTTOMElementClickEx(const QString &AElementId);
    void paPAY_TOPElementClickEx(const QString &AElementId);
    void paPAY_PERCElementClickEx(const QString &AElementId);
    // A new payment of ATab's order, chosen in the grid; nil without the payments list.
    TkvtDataRecord *AddPayment(IFrORDER &ATab);
    void paTEMPL_ICONSElementClickEx(const QString &AElementId);
    void vtaLEFT_TREEFocusChanged();
    // A click on a row of the simple list or the centre list.
    void vtaListBoxClick(TkvtVTAdapter *ASender);
    // A click on a list-box item, or Enter in a list box.
    void scListBoxClick(QListWidget *ASender);
    void scListBoxKeyDown(QListWidget *ASender, int AKey);
    // Both price radio buttons: tag 1 opens the spacer, tag 2 the manual prices.
    void rbITEM_PRICE_1Change(TkvtRadioButton *ASender);
    // Every time the drop-down closes.
    void FormHide();

    // The detach procedures of the bindings the order editor made to this window's controls.
    TkvtBindingTracker &BindingTracker() { return FBindingTracker; }
    bool AddworksBindingsDetached() const { return FAddworksBindingsDetached; }

    // The folder tree of the materials picker: ID, PARENT_ID, NAME.
    TkvtDataList *kvtVIRT_HB_STORAGE_FO() const { return FVirtStorageFolders.get(); }

    // Cards.
    QStackedWidget *PopupCards = nullptr;
    QWidget *crdPERIOD = nullptr;
    QWidget *crdSIMPLE_LISTBOX = nullptr;
    QWidget *crdTREE_AND_LISTBOX = nullptr;
    QWidget *crdORDER_DETAILS = nullptr;
    QWidget *crdITEM_DETAILS = nullptr;
    QWidget *crdCOMP_DETAILS = nullptr;
    QWidget *crdADDWORKS = nullptr;
    QWidget *crdPAYMENT = nullptr;
    QWidget *crdEMPLOYEE_LIST = nullptr;
    QWidget *crdTEMPL_ICONS = nullptr;
    QWidget *crdNEW_COMP = nullptr;
    QWidget *crdBLANC_MENU = nullptr;

    // Period.
    TkvtMonthCalendar *mcaSTART_PERIOD = nullptr;
    TkvtMonthCalendar *mcaEND_PERIOD = nullptr;
    Html::THtmlPanel *pafsBOTTOM = nullptr;

    // Simple list.
    TkvtEdit *edtSEARCH_SIM_LISTBOX = nullptr;
    TreeGrid::TVirtualTreeGrid *vtSIM_LISTBOX = nullptr;
    TkvtVTAdapter *vtaSIM_LISTBOX = nullptr;

    // Tree and list.
    TreeGrid::TVirtualTreeGrid *vtLEFT_TREE = nullptr;
    TkvtVTAdapter *vtaLEFT_TREE = nullptr;
    TkvtEdit *edtSEARCH_CEN_LISTBOX = nullptr;
    TreeGrid::TVirtualTreeGrid *vtCENTER_LISTBOX = nullptr;
    TkvtVTAdapter *vtaCENTER_LISTBOX = nullptr;

    // Order details.
    TkvtCheckBox *kvtchbPOSTPAY_FL = nullptr;
    TkvtRadioButton *kvtrbCOMMON_NOTHING = nullptr;
    TkvtRadioButton *kvtrbCOMMON_DISC = nullptr;
    TkvtRadioButton *kvtrbCOMMON_MARKUP = nullptr;
    TkvtCheckBox *kvtchbBLOCK_RECALC_FL = nullptr;
    TkvtEdit *kvtedtDISC_MARKUP_VAL = nullptr;
    Html::THtmlPanel *paORDER_DET_BOTTOM = nullptr;

    // Item details.
    QWidget *smpITEM_DET_1 = nullptr;
    TkvtEdit *edtITEM_NAME = nullptr;
    TkvtRadioButton *rbITEM_PRICE_1 = nullptr;
    TkvtRadioButton *rbITEM_PRICE_2 = nullptr;
    TkvtLabel *lblITEM_PRICE_SPACER = nullptr;
    QWidget *paITEM_MANUAL_PRICES = nullptr;
    TkvtEdit *edtFIRST_MANUAL_PRICE = nullptr;
    TkvtEdit *edtRET_MANUAL_PRICE = nullptr;
    TkvtRadioButton *rbITEM_DISC_1 = nullptr;
    TkvtRadioButton *rbITEM_DISC_2 = nullptr;
    TkvtRadioButton *rbITEM_DISC_3 = nullptr;
    TkvtEdit *edtITEM_DISC_PERCENT = nullptr;
    TkvtLookupComboBox *cbbITEM_PAY_METHOD = nullptr;
    TkvtLookupComboBox *cbbITEM_VAT = nullptr;
    Html::THtmlPanel *paITEM_DET_BOTTOM = nullptr;

    // Component details.
    TkvtEdit *kvtNAME_COMP = nullptr;
    TkvtLookupComboBox *cbbDEVICE_ID = nullptr;
    Html::THtmlPanel *paCOMP_DET_BOTTOM = nullptr;

    // Additional work: the edit panels of a pre-press and a post-press work, their comment
    // panels, the algorithm's information panel.
    Html::THtmlPanel *paADDWORKS_BOTTOM = nullptr;
    TkvtSmartPanel *smpPREPRESS = nullptr;
    TkvtSmartPanel *smpPOSTPRESS = nullptr;
    TkvtSmartPanel *smpCOMMENT_PR = nullptr;
    TkvtSmartPanel *smpCOMMENT_PO = nullptr;
    Html::THtmlPanel *paCALC_INFO2 = nullptr;
    // What the last preparation of the card read.
    const TAddwAlgParams &AddwAlgParams() const { return FAddwAlgParams; }
    // The information panel's body as last given to it.
    const QString &AddworksInfoHtml() const { return FAddworksInfoHtml; }

    // Payments.
    TreeGrid::TVirtualTreeGrid *vtPAYMENT = nullptr;
    TkvtVTAdapter *vtaPAYMENT = nullptr;
    Html::THtmlPanel *paPAY_TOOLS = nullptr;
    TkvtDateEdit *edtPAY_DATE = nullptr;
    TkvtEdit *edtPAY_SUM = nullptr;
    Html::THtmlPanel *paPAY_PERC = nullptr;
    TkvtMemo *memPAY_COMMENT = nullptr;
    Html::THtmlPanel *paPAY_TOP = nullptr;

    // Performers, icons, new component, print options.
    QListWidget *lbEmployeeList = nullptr;
    Html::THtmlPanel *paTEMPL_ICONS = nullptr;
    QListWidget *lbNEW_COMP = nullptr;
    TkvtCheckBox *chbOPT_SHOW_LOGO = nullptr;
    TkvtCheckBox *chbOPT_SHOW_REQ = nullptr;
    TkvtCheckBox *chbOPT_SHOW_BARQR_CODE = nullptr;
    TkvtCheckBox *chbOPT_SHOW_STAMP = nullptr;
    TkvtCheckBox *chbOPT_SHOW_SIGNATURE = nullptr;

    // The list-box item roles: the tag (a user or component-type id) and the detail line.
    static constexpr int kItemTagRole = Qt::UserRole;
    static constexpr int kItemDetailRole = Qt::UserRole + 1;

protected:
    void hideEvent(QHideEvent *AEvent) override;

private:
    void CreatePeriodCard();
    void CreateSimpleListCard();
    void CreateTreeAndListCard();
    void CreateOrderDetailsCard();
    void CreateItemDetailsCard();
    void CreateCompDetailsCard();
    void CreateAddworksCard();
    void CreatePaymentCard();
    void CreateListCards();
    void CreateBlancMenuCard();
    QWidget *AddCard(const QString &AName);

    void PrepareSimpleList(IPopupHost *AHost, TkvtDataList *ATable, int AParam);
    void PrepareMaterialsPicker(IPopupHost *AHost);
    void PrepareWorksPicker(TkvtDataList *ATable, int AParam);
    void PrepareAddworks(IPopupHost *AHost, TkvtDataList *ATable, int AWorkID);
    void PrepareItemDetails(IPopupHost *AHost);
    void PrepareCompDetails(IPopupHost *AHost);
    void PrepareTemplIcons();
    void PreparePayments();
    void PrepareEmployeeList();
    // The component types, not deleted, by ID: caption NAME, tag ID.
    void PrepareNewCompList();
    void SetItemPriceLayout(int ATag);
    void AcceptListBoxItem(QListWidget *AListBox);

    TkvtBindingTracker FBindingTracker;
    bool FAddworksBindingsDetached = false;
    TAddwAlgParams FAddwAlgParams;
    QString FAddworksInfoHtml;
    std::unique_ptr<TkvtDataList> FVirtStorageFolders;
    // The materials picker is on the tree-and-list card (else the works picker).
    bool FMaterialsPicker = false;
};

// The program-wide instance made at start-up.
inline TfrmPopups *frmPopups = nullptr;

// Prepares ACard of the program's popup window for AHost (over ATable) and shows it as a drop-down
// under AElement of APanel; AChosen gets the picked row. Nothing without the window or the card.
// AChosen outlives the call: a host that may be destroyed first guards it (e.g. with a QPointer).
void ShowHostPopup(IPopupHost *AHost, Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, QWidget *ACard,
                   TkvtDataList *ATable, int AWidth, int AHeight, TkvtDropDownSelectProc AChosen);
