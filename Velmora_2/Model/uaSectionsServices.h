#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QString>
#include <qnamespace.h>

#include <functional>
#include <memory>

class QWidget;
class TkvtDataList;
class TkvtDataNavigator;
class TkvtDataRecord;
class TkvtEdit;
class TkvtLabel;
class TkvtVTAdapter;
namespace Html {
class THtmlElement;
class THtmlPanel;
}

// What the data model asks of the sections for storage, customers, tasks, accounting documents
// and print forms. The sections implement these; the data model finds them in gSections, where
// an empty slot means the section does not exist.

// The customers section.
class IFrCUSTOMERS {
public:
    virtual ~IFrCUSTOMERS() = default;
    // Companies and their contacts.
    virtual TkvtVTAdapter *vtaContragents() const = 0;
    virtual TkvtVTAdapter *vtaContacts() const = 0;
    // The new-contact button for the company row (nullptr: none chosen).
    virtual void UpdateNewContactButton(TkvtDataRecord *ACompany) = 0;
    // After a save: the contacts grid shows the current customer's contacts again, under the id
    // the server gave a new customer.
    virtual void RefilterContacts() = 0;
    // First-time set-up of the grids.
    virtual void InitCustomers() = 0;
};

// The accounting documents section: one grid per document kind, showing the rows in scope.
class IFrDOCS {
public:
    virtual ~IFrDOCS() = default;
    virtual TkvtVTAdapter *vtaBK_DOCS_1_SCH() const = 0;
    virtual TkvtVTAdapter *vtaBK_DOCS_2_ACT() const = 0;
    virtual TkvtVTAdapter *vtaBK_DOCS_3_NAK() const = 0;
    virtual TkvtVTAdapter *vtaBK_DOCS_4_FAC() const = 0;
    virtual void RefreshAllGrids() = 0;
    virtual void UpdateHtComps() = 0;
    virtual void ShowLoadOverlay(const QString &ACaption) = 0;
    virtual void HideLoadOverlay() = 0;
    // Renders the document card of the row.
    virtual void UpdateDocCard(TkvtDataRecord *ADocument) = 0;
    // The filter.
    virtual Rtl::TDateTime StartDocsPeriod() const = 0;
    virtual Rtl::TDateTime EndDocsPeriod() const = 0;
    virtual int CurDocsStatusFilterID() const = 0;
    virtual int CurOurFirmFilterId() const = 0;
    virtual QString CurOrderSearchText() const = 0;
    // First-time set-up of the grids; adds the lookup field MANAGER_LKP to the bills.
    virtual void InitDocsGrid() = 0;
};

// The position dialog of an accounting document.
class IfrmBkkDocEdit {
public:
    virtual ~IfrmBkkDocEdit() = default;
    virtual TkvtDataNavigator *DataNavigator() const = 0;
    virtual void SetMode(TEditModes AMode) = 0;
    virtual TkvtLabel *CaptionLabel() const = 0;
    virtual TkvtEdit *edNAME() const = 0;
    virtual TkvtEdit *edQUANTITY() const = 0;
    virtual TkvtEdit *edUNITS() const = 0;
    virtual TkvtEdit *edITEM_PRICE() const = 0;
    virtual TkvtEdit *edTOTAL_COST() const = 0;
    // True for OK.
    virtual bool ShowModal() = 0;
};

// The print-forms window.
class IfrmBLANKS {
public:
    virtual ~IfrmBLANKS() = default;
    virtual void RebuildReport() = 0;
};

// Receipt kinds (PRIZN_RASCH_ID of the receipt header): a sale, and the refund of a sale and its
// correction, which give money back and lower what the order has been paid.
inline constexpr int kReceiptKindSale = 0;
inline constexpr int kReceiptKindSaleRefund = 1;
inline constexpr int kReceiptKindSaleRefundCorrection = 5;
inline bool IsRefundReceiptKind(int AKind)
{
    return AKind == kReceiptKindSaleRefund || AKind == kReceiptKindSaleRefundCorrection;
}

// Methods of settlement (PRIZN_SPOS_RASCH_ID) in which the customer pays a part now, before the
// order is done: the prepayment and the advance. The rest is for a later receipt.
inline constexpr int kSettlementPrepayment = 2;
inline constexpr int kSettlementAdvance = 3;
inline bool IsPartPaymentSettlement(int AMethod)
{
    return AMethod == kSettlementPrepayment || AMethod == kSettlementAdvance;
}

// The sale-receipt form, which binds and fills kvtFISC_CHECK_POS.
class IfrmFiscCheck {
public:
    virtual ~IfrmFiscCheck() = default;
    virtual bool ShowModal() = 0;
    // ---- Receipt ----
    // What the caller fills before ShowModal: the order label ("Заказ " + id), the one header
    // record of the check list behind the navigator, and kvtFISC_CHECK_POS behind the adapter
    // with the order's lines, one per item, adding up to the order's sum; then AfterFill. The
    // header's DUE_SUM is what the order still owes, PAID_SUM what went through the register for
    // it, PAID_CASH and PAID_CARD that sum by kind: a sale receipt is for the first (a part of it
    // for a prepayment or an advance), a refund for the second, and the lines follow the
    // receipt's sum. After true it reads PRIZN_RASCH_ID, PAYMENT_TYPE_ID, CACHE_SUM, ELECTR_SUM
    // and CHECK_SUM of the navigator's record.
    virtual void SetOrderCaption(const QString &ACaption) = 0;
    virtual TkvtDataNavigator *CheckNavigator() const = 0;
    virtual TkvtVTAdapter *PositionsAdapter() const = 0;
    // The positions reloaded, the bindings refreshed on the first record, and the payment-type
    // box showing APaymentTypeID.
    virtual void AfterFill(int APaymentTypeID) = 0;
};

// The storage section.
class IFrSTORAGE {
public:
    virtual ~IFrSTORAGE() = default;
    // The card on screen of PageControl1: 0 the goods, 1 the devices.
    virtual int PageControl1ActivePageIndex() const = 0;
    virtual TkvtVTAdapter *vtaHB_STORAGE() const = 0;
    virtual TkvtVTAdapter *vtaHB_STORAGE_FO() const = 0;
    virtual qint64 FPendingFolderID() const = 0;
    virtual void SetFPendingFolderID(qint64 AValue) = 0;
    // Shows the devices of a goods row (nullptr: none).
    virtual void SelectDevices(TkvtDataRecord *AGoods) = 0;
    virtual void InitDevicesTree() = 0;
    virtual void InitStorageGrid() = 0;
    // F2: asks for the selected folder's new name and saves it.
    virtual void RenameFolder() {}
};

// The tasks manager of the tasks section.
class ITasksManager {
public:
    virtual ~ITasksManager() = default;
    virtual void UpdateTasks(const QString &AFilter) = 0;
    virtual void UpdateTasksChat() = 0;
};

// The tasks section; it holds work-order lists of the order tab's names.
class IFrTASKS : public IWOListsFrame {
public:
    virtual bool HasWOChanges() const = 0;
    // AOnComplete may be empty.
    virtual void SaveWO_Start(TWOSaveCompleteProc AOnComplete) = 0;
    virtual bool HasDirtyTables() const = 0;
    virtual void FlushDirtyTables() = 0;
    virtual TkvtVTAdapter *vtaTASKS() const = 0;
    virtual qint64 CurItemID() const = 0;
    virtual void SetCurItemID(qint64 AValue) = 0;
    virtual Html::THtmlPanel *paISP_TASKS() const = 0;
    virtual Html::THtmlPanel *paISP_TASKS_TOOLS() const = 0;
    virtual void paISP_TASKS_TOOLSElementClickEx(Html::THtmlElement *AElement, Qt::MouseButton AButton,
                                                 Qt::KeyboardModifiers AShift) = 0;
    virtual ITasksManager *TasksManager() const = 0;
    // The task list read again from the server.
    virtual void ReloadTasks() {}
};

struct TSectionsServices {
    IFrCUSTOMERS *FrCUSTOMERS = nullptr;
    IFrDOCS *FrDOCS = nullptr;
    IFrSTORAGE *FrSTORAGE = nullptr;
    IFrTASKS *FrTASKS = nullptr;
    IfrmBLANKS *frmBLANKS = nullptr;
    // Makes the modal dialogs when they are needed.
    std::function<std::unique_ptr<IfrmBkkDocEdit>()> CreateBkkDocEdit;
    std::function<std::unique_ptr<IfrmFiscCheck>()> CreateFiscCheck;
    // ---- Service section ----
    // ---- Mail ----
    // The automatic mail of an order status: the mail form fills the mail tagged ATag
    // ("MAIL_NOTIF_ST_<status>_ERRCODE") for the print-forms window's mode and, when it found a
    // recipient, queues it for background sending.
    std::function<void(const QString &ATag)> SendStatusMail;
    // ---- Order print forms ----
    // The print-forms window's mode alone, and the mode with the window shown and its form rebuilt.
    std::function<void(TBlankMode AMode)> SetBlankMode;
    std::function<void(TBlankMode AMode)> ShowBlank;
    // ---- Fiscal register ----
};

inline TSectionsServices gSections;
