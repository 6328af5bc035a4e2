#pragma once

#include <QLatin1StringView>

// The ten work-order tables of an order in batch order (parents first), with the component
// names of the lists a frame keeps them in. Writers, change tests and id remapping go by this
// index; a frame without a list of one of them (the tasks section has no payments) skips it.
struct TWOTable {
    const char *TableName;
    const char *ListName;
    // The index of the table a row belongs under by its PARENT_ID; -1 for the orders.
    int Parent;
};

inline constexpr int kWOTableCount = 10;
inline constexpr int kWOPaymentsIndex = 9;

inline constexpr TWOTable kWOTables[kWOTableCount] = {
    {"WO_ORDERS", "kvtWO_ORDERS", -1},
    {"WO_PRODUCTION", "kvtWO_PROD", 0},
    {"WO_PRODUCTION_FORM", "kvtWO_PROD_FORM", 1},
    {"WO_PRODUCTION_COMP", "kvtWO_PROD_COMP", 1},
    {"WO_PRODUCTION_COMP_MAT", "kvtWO_PROD_COMP_MAT", 3},
    {"WO_PRODUCTION_COMP_PREPR", "kvtWO_PROD_COMP_PREPR", 3},
    {"WO_PRODUCTION_COMP_POSTP", "kvtWO_PROD_COMP_POSTP", 3},
    {"WO_PRODUCTION_COMP_SUBCO", "kvtWO_PROD_COMP_SUBCO", 3},
    {"WO_MESSAGES", "kvtWO_MESSAGES", 0},
    {"WO_PAYMENTS", "kvtWO_PAYMENTS", 0},
};
