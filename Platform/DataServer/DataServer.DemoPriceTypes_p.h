#pragma once

// The shape of the demo shop's table of calculated item prices (DataServer.DemoPrices_p.h).

#include <vector>

namespace DataServer::Provisioning::Demo {

// A component's costs: material, print, pre-press and post-press, each the shop's and retail.
struct TDemoComponentPrice {
    double FirstMat, RetMat, FirstPrint, RetPrint, FirstPrepr, RetPrepr, FirstPostp, RetPostp;
};

// A pre-press or post-press work: its quantity, unit prices and costs.
struct TDemoWorkPrice {
    double Quantity, FirstPrice, RetPrice, FirstCost, RetCost;
};

// The item's totals: the shop's and retail total, retail before discount or markup, retail
// without design, and the unit prices.
struct TDemoItemTotals {
    double FirstTotal, RetTotal, RetTotalOrig, RetTotalExclDes, FirstItemPrice, RetItemPrice;
};

// One template at a multiple of its run; components in the template's order, works in the order
// of their components, pre-press before post-press.
struct TDemoItemPrice {
    int Template;
    int Multiple;
    TDemoItemTotals Totals;
    std::vector<TDemoComponentPrice> Components;
    std::vector<TDemoWorkPrice> Works;
};

} // namespace DataServer::Provisioning::Demo
