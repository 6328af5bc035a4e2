#pragma once

#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

// A popup host with real navigators over the lists it is given and a period, element and
// order-list mode that the tests set and read.
namespace PopupTest {

class TPopupTestHost : public IPopupHost {
public:
    TPopupTestHost(TkvtDataList *AItems, TkvtDataList *AComponents)
    {
        Items.SetDataList(AItems);
        Components.SetDataList(AComponents);
    }
    ~TPopupTestHost() override
    {
        Items.SetDataList(nullptr);
        Components.SetDataList(nullptr);
    }
    THtElements GetActiveFilterElement() const override { return Element; }
    void SetActiveFilterElement(THtElements AElement) override { Element = AElement; }
    Rtl::TDateTime GetStartPeriod() const override { return Start; }
    Rtl::TDateTime GetEndPeriod() const override { return End; }
    void SetStartPeriod(Rtl::TDateTime AValue) override { Start = AValue; }
    void SetEndPeriod(Rtl::TDateTime AValue) override { End = AValue; }
    quint8 GetOrderListMode() const override { return ListMode; }
    // The window never asks for it.
    qint64 GetCurOrderID() const override { return 0; }
    TkvtDataRecord *GetCurrentOrderRecord() const override { return OrderGrid ? OrderGrid->CurrentRecord() : nullptr; }
    TkvtDataNavigator *GetNavProdComp() const override { return &Components; }
    TkvtDataNavigator *GetNavProd() const override { return &Items; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return nullptr; }

    THtElements Element = THtElements::hteNone;
    Rtl::TDateTime Start;
    Rtl::TDateTime End;
    quint8 ListMode = 1;
    // The grid whose current row is the host's current order.
    TkvtVTAdapter *OrderGrid = nullptr;
    mutable TkvtDataNavigator Items;
    mutable TkvtDataNavigator Components;
};

} // namespace PopupTest
