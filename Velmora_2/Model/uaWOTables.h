#pragma once

#include <QLatin1StringView>

// The ten work-order tables of an order in batch order (parents first), with the component
// names of the lists a frame keeps them in. Writers, change tests and id remapping go by this
// index; a frame without a list of one of them (the tasks section has no payments) skips it.
struct TWOTable {
    const char *TableName;
    const char *ListName;
};

inline constexpr int kWOTableCount = 10;
inline constexpr int kWOPaymentsIndex = 9;

inline constexpr TWOTable kWOTables[kWOTableCount] = {
    {"WO_ORDERS", "kvtWO_ORDERS"},
    {"WO_PRODUCTION", "kvtWO_PROD"},
    {"WO_PRODUCTION_FORM", "kvtWO_PROD_FORM"},
    {"WO_PRODUCTION_COMP", "kvtWO_PROD_COMP"},
    {"WO_PRODUCTION_COMP_MAT", "kvtWO_PROD_COMP_MAT"},
    {"WO_PRODUCTION_COMP_PREPR", "kvtWO_PROD_COMP_PREPR"},
    {"WO_PRODUCTION_COMP_POSTP", "kvtWO_PROD_COMP_POSTP"},
    {"WO_PRODUCTION_COMP_SUBCO", "kvtWO_PROD_COMP_SUBCO"},
    {"WO_MESSAGES", "kvtWO_MESSAGES"},
    {"WO_PAYMENTS", "kvtWO_PAYMENTS"},
};
