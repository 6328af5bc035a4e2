#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

class QObject;
class QWidget;
class TkvtDataList;
class TkvtDataNavigator;
class TkvtFormOverlay;
class TkvtLookupComboBox;
class TkvtVTAdapter;
class ITemplateEngine;
namespace Html {
class THtmlPanel;
}

// What the data model asks of the orders workspace, the order tab, the service section and the
// price calculation. The frames implement these; the data model finds them in gOrders, where an
// empty slot means the frame does not exist.

using TWOSaveCompleteProc = std::function<void(bool ASuccess, const QString &AError)>;

// What the price calculation needs of an order tab: its ten work-order lists, the open order,
// the suspension of the lists' change events, the busy state and the refresh of its order grid.
class ICalcOrderTab {
public:
    virtual ~ICalcOrderTab() = default;

    // The ten work-order lists.
    virtual TkvtDataList *kvtWO_ORDERS() const = 0;
    virtual TkvtDataList *kvtWO_PROD() const = 0;
    virtual TkvtDataList *kvtWO_PROD_FORM() const = 0;
    virtual TkvtDataList *kvtWO_PROD_COMP() const = 0;
    virtual TkvtDataList *kvtWO_PROD_COMP_MAT() const = 0;
    virtual TkvtDataList *kvtWO_PROD_COMP_PREPR() const = 0;
    virtual TkvtDataList *kvtWO_PROD_COMP_POSTP() const = 0;
    virtual TkvtDataList *kvtWO_PROD_COMP_SUBCO() const = 0;
    virtual TkvtDataList *kvtWO_MESSAGES() const = 0;
    virtual TkvtDataList *kvtWO_PAYMENTS() const = 0;

    virtual qint64 CurOrderID() const = 0;
    virtual void WO_SuspendEvents() = 0;
    virtual void WO_ResumeEvents() = 0;
    // The data module's busy state (TDMA::BeginBusy and EndBusy).
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    // The order grid shows what was written into the lists behind its back.
    virtual void RefreshOrdersGrid() = 0;
};

// A frame's work-order events held for a scope, also through exceptions: WO_SuspendEvents at the
// start, WO_ResumeEvents at the end; the frames' holds nest. THost is a pointer to the frame, or a
// QPointer to it when the frame may be gone by the end (then nothing is resumed).
template <class THost>
class TWOEventsHold {
public:
    explicit TWOEventsHold(THost AHost) : FHost(AHost)
    {
        if (FHost)
            FHost->WO_SuspendEvents();
    }
    ~TWOEventsHold()
    {
        if (FHost)
            FHost->WO_ResumeEvents();
    }
    TWOEventsHold(const TWOEventsHold &) = delete;
    TWOEventsHold &operator=(const TWOEventsHold &) = delete;

private:
    THost FHost;
};

// A frame that holds work-order lists (an order tab, the tasks section); the data model finds
// them by component name.
class IWOListsFrame {
public:
    virtual ~IWOListsFrame() = default;
    // nullptr when the frame has no list of that name.
    virtual TkvtDataList *FindList(const QString &AName) const = 0;
};

// One open order tab.
class IFrORDER : public ICalcOrderTab, public IWOListsFrame {
public:
    // The ten lists by their component names.
    TkvtDataList *FindList(const QString &AName) const override
    {
        const std::pair<const char16_t *, TkvtDataList *> lists[] = {
            {u"kvtWO_ORDERS", kvtWO_ORDERS()},
            {u"kvtWO_PROD", kvtWO_PROD()},
            {u"kvtWO_PROD_FORM", kvtWO_PROD_FORM()},
            {u"kvtWO_PROD_COMP", kvtWO_PROD_COMP()},
            {u"kvtWO_PROD_COMP_MAT", kvtWO_PROD_COMP_MAT()},
            {u"kvtWO_PROD_COMP_PREPR", kvtWO_PROD_COMP_PREPR()},
            {u"kvtWO_PROD_COMP_POSTP", kvtWO_PROD_COMP_POSTP()},
            {u"kvtWO_PROD_COMP_SUBCO", kvtWO_PROD_COMP_SUBCO()},
            {u"kvtWO_MESSAGES", kvtWO_MESSAGES()},
            {u"kvtWO_PAYMENTS", kvtWO_PAYMENTS()},
        };
        for (const auto &[name, list] : lists)
            if (AName == QStringView(name))
                return list;
        return nullptr;
    }
    virtual TkvtVTAdapter *vtaWO_ORDERS() const = 0;
    virtual int NavLevel() const = 0;
    virtual Rtl::TDateTime StartOrdersPeriod() const = 0;
    virtual Rtl::TDateTime EndOrdersPeriod() const = 0;
    virtual int CurOrderStatusFilterID() const = 0;
    virtual int CurPayTypeFilterId() const = 0;
    virtual int CurPaySizeFilterId() const = 0;
    virtual int CurManagerFilterId() const = 0;
    virtual int CurWarehouseFilterId() const = 0;
    virtual int CurTagsFilterId() const = 0;
    virtual QString CurOrderSearchText() const = 0;
    virtual bool FDataLoaded() const = 0;
    virtual void SetFDataLoaded(bool AValue) = 0;
    virtual qint64 FPendingCustomerNegID() const = 0;
    virtual void SetFPendingCustomerNegID(qint64 AValue) = 0;
    virtual qint64 FPendingContactNegID() const = 0;
    virtual void SetFPendingContactNegID(qint64 AValue) = 0;
    virtual TkvtLookupComboBox *cbbCUSTOMER() const = 0;
    virtual TkvtLookupComboBox *cbbCONTACT() const = 0;
    virtual TkvtDataNavigator *dnavWO_PROD_COMP() const = 0;
    virtual QWidget *paITEM_PARAMS() const = 0;
    virtual Html::THtmlPanel *hlvORD_ITEMS() const = 0;
    // The number of entries selected in the item list.
    virtual int SelectedItemCount() const = 0;

    virtual void UpdateOrderCard() = 0;
    virtual void UpdateItemCard() = 0;
    virtual void UpdateOrderItemsAndCard() = 0;
    virtual void CommitPendingEdits() = 0;
    virtual bool HasWOChanges() const = 0;
    // The batch save of the ten work-order lists, inside a save guard.
    virtual void SaveWO_Start(TWOSaveCompleteProc AOnComplete) = 0;
    virtual bool HasDirtyTables() const = 0;
    virtual void FlushDirtyTables() = 0;
    virtual void ActivateFrameBindings() = 0;
    virtual void SetupDropDownBindings() = 0;
    // The shop's templates or their folders changed on the server: the template choice shows them.
    virtual void TemplatesChanged() {}
};

// The state of the active tab's spinner in the tab bar.
enum class TTabSpinnerState { tssNone, tssDownload };

// The orders workspace.
class IFrORDERS {
public:
    virtual ~IFrORDERS() = default;

    // The tab on screen; nullptr when none.
    virtual IFrORDER *GetCurrentFrame() const = 0;
    virtual void DoCreateNewTab(QObject *ASender, bool &AHandled) = 0;
    virtual void ShowLoadOverlay(const QString &ACaption) = 0;
    virtual void UpdateLoadOverlay(const QString &ACaption) = 0;
    virtual void HideLoadOverlay() = 0;
    virtual TkvtFormOverlay *FLoadOverlay() const = 0;
    virtual void WarmUpSpareFrame() = 0;
    virtual void SetActiveTabSpinnerState(TTabSpinnerState AState) = 0;
    // The open order tabs in creation order.
    virtual QList<IFrORDER *> frlWO_ORDERS() const = 0;
    // Asks the data module to cancel the running load and says so on the overlay.
    virtual void HandleLoadCancel() = 0;
    // The server serves another copy of the database: every tab forgets its rows and reads its
    // journal again; the orders whose unsaved changes went with them are added to ADropped.
    virtual void ReadAgainAfterRestore(QStringList &ADropped) { Q_UNUSED(ADropped); }
};

// The service section.
class IFrSERVICE {
public:
    virtual ~IFrSERVICE() = default;

    virtual TkvtVTAdapter *vtaHB_ADDWORKS() const = 0;
    virtual TkvtVTAdapter *vtaHB_ADDWORKS_PRICE() const = 0;
    virtual TkvtVTAdapter *vtaHB_PRODUCTION() const = 0;
    virtual qint64 FPendingFolderID() const = 0;
    virtual void SetFPendingFolderID(qint64 AValue) = 0;
    virtual bool FPendingIsFolder() const = 0;
    virtual void SetFPendingIsFolder(bool AValue) = 0;
    virtual qint64 CurCompID() const = 0;
    virtual void SetCurCompID(qint64 AValue) = 0;
    virtual ITemplateEngine *FTemplateEngine() const = 0;
    // The template components.
    virtual TkvtDataNavigator *dnavTEMPL_COMP() const = 0;
    // Applies the main form's show-deleted switch to the page on screen.
    virtual void ApplyShowDeleted() {}
    // ---- Settings and accounts ----
    // A password typed on the accounts page on screen: Save has something to do.
    virtual bool HasPendingPassword() const { return false; }
    // The same password typed twice for that account, on screen: a save may create it.
    virtual bool PasswordPendingFor(qint64 /*AAccountID*/) const { return false; }
    // What the section's Save button does (the keyboard's Save runs it too).
    virtual void SaveCommand() {}
    // Sends the typed password of the accounts page, after the lists were saved; AOnDone (may be
    // empty) gets whether the server took it and, when not, why in Russian.
    virtual void SavePendingPassword(std::function<void(bool ASuccess, const QString &AError)> AOnDone)
    {
        if (AOnDone)
            AOnDone(true, QString());
    }
};

class IPriceCalculation {
public:
    virtual ~IPriceCalculation() = default;
    virtual void RecalcCurrentOrder(bool AForce) = 0;
};

struct TOrdersServices {
    IFrORDERS *FrORDERS = nullptr;
    IFrSERVICE *FrSERVICE = nullptr;
    IPriceCalculation *Pricing = nullptr;
    // The customer of the order focused last in an order tab; -1 for none.
    qint64 CurrentCustomerID = -1;
};

inline TOrdersServices gOrders;
