#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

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
