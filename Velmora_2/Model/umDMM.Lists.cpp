// The catalogue of the data module's lists: names, table names, declared fields, lookup fields,
// change events, indexes, the constant lists and the proxies.

#include "Velmora_2/Model/umDMM.h"

#include "Velmora_2/Model/uaOrdersServices.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include <initializer_list>
#include <iterator>
#include <utility>

namespace {

using TListField = TkvtDataList *TDMM::*;

// One row of the catalogue. The pointer to member lets CreateLists create a list and store it in
// its TDMM field in a single loop, so adding a list means adding a row here and the field in the
// class.
struct TListDef {
    TListField Field;
    // Must be spelled like the field beside it, since nothing ties the two together: the list is
    // named by this string, and its table name is derived from it when TableName is empty.
    const char *Name;
    // Empty: the name without its "kvt".
    const char *TableName;
};

// In creation order.
const TListDef kCatalogue[] = {
    {&TDMM::kvtHB_ST_ALGORITHMS, "kvtHB_ST_ALGORITHMS", ""},
    {&TDMM::kvtHB_ST_USERS_ROLES, "kvtHB_ST_USERS_ROLES", ""},
    {&TDMM::kvtHB_ST_UNITS, "kvtHB_ST_UNITS", ""},
    {&TDMM::kvtHB_ST_ORDERS_STATUSES, "kvtHB_ST_ORDERS_STATUSES", ""},
    {&TDMM::kvtHB_ST_VAT_VALUES, "kvtHB_ST_VAT_VALUES", ""},
    {&TDMM::kvtHB_ST_WORK_TYPES, "kvtHB_ST_WORK_TYPES", ""},
    {&TDMM::kvtHB_ST_COMP_TYPES, "kvtHB_ST_COMP_TYPES", ""},
    {&TDMM::kvtHB_ST_ICONS, "kvtHB_ST_ICONS", ""},
    {&TDMM::kvtHB_COMMON_SETTINGS, "kvtHB_COMMON_SETTINGS", ""},
    {&TDMM::kvtHB_MAIL_HTML_TEMPL, "kvtHB_MAIL_HTML_TEMPL", ""},
    {&TDMM::kvtHB_ST_CURRENCIES, "kvtHB_ST_CURRENCIES", ""},
    {&TDMM::kvtHB_DELIVERY, "kvtHB_DELIVERY", ""},
    {&TDMM::kvtHB_PRINTAREA, "kvtHB_PRINTAREA", ""},
    {&TDMM::kvtHB_LAYOUTS, "kvtHB_LAYOUTS", ""},
    {&TDMM::kvtHB_DEVICES_FO, "kvtHB_DEVICES_FO", ""},
    {&TDMM::kvtHB_ST_COLORS, "kvtHB_ST_COLORS", ""},
    {&TDMM::kvtHB_STORAGE_FO, "kvtHB_STORAGE_FO", ""},
    {&TDMM::kvtHB_STORAGE, "kvtHB_STORAGE", ""},
    {&TDMM::kvtDEF_HB_PRODUCTION_FO, "kvtDEF_HB_PRODUCTION_FO", ""},
    {&TDMM::kvtHB_PRODUCTION_FO, "kvtHB_PRODUCTION_FO", ""},
    {&TDMM::kvtHB_PRODUCTION, "kvtHB_PRODUCTION", ""},
    {&TDMM::kvtHB_PROD_FORM, "kvtHB_PROD_FORM", "HB_PRODUCTION_FORM"},
    {&TDMM::kvtHB_PROD_COMP, "kvtHB_PROD_COMP", "HB_PRODUCTION_COMP"},
    {&TDMM::kvtHB_PROD_COMP_MAT, "kvtHB_PROD_COMP_MAT", "HB_PRODUCTION_COMP_MAT"},
    {&TDMM::kvtHB_PROD_COMP_PREPR, "kvtHB_PROD_COMP_PREPR", "HB_PRODUCTION_COMP_PREPR"},
    {&TDMM::kvtHB_PROD_COMP_POSTP, "kvtHB_PROD_COMP_POSTP", "HB_PRODUCTION_COMP_POSTP"},
    {&TDMM::kvtHB_PROD_COMP_SUBCO, "kvtHB_PROD_COMP_SUBCO", "HB_PRODUCTION_COMP_SUBCO"},
    {&TDMM::kvtHB_FORMATS, "kvtHB_FORMATS", ""},
    {&TDMM::kvtHB_DEVICES, "kvtHB_DEVICES", ""},
    {&TDMM::kvtHB_ADDWORKS_FOLDERS, "kvtHB_ADDWORKS_FOLDERS", ""},
    {&TDMM::kvtHB_ADDWORKS, "kvtHB_ADDWORKS", ""},
    {&TDMM::kvtHB_COMMON_BIND, "kvtHB_COMMON_BIND", ""},
    {&TDMM::kvtHB_USERS, "kvtHB_USERS", ""},
    {&TDMM::kvtHB_WAREHOUSES, "kvtHB_WAREHOUSES", ""},
    {&TDMM::kvtHB_TAGS, "kvtHB_TAGS", ""},
    {&TDMM::kvtHB_DISCOUNTS, "kvtHB_DISCOUNTS", ""},
    {&TDMM::kvtHB_ADDWORKS_PRICE, "kvtHB_ADDWORKS_PRICE", ""},
    {&TDMM::kvtHB_PRICE_1_DIGITAL, "kvtHB_PRICE_1_DIGITAL", ""},
    {&TDMM::kvtHB_PRICE_2_WIDE, "kvtHB_PRICE_2_WIDE", ""},
    {&TDMM::kvtHB_PRICE_3_SILK, "kvtHB_PRICE_3_SILK", ""},
    {&TDMM::kvtHB_PRICE_4_TAMPO, "kvtHB_PRICE_4_TAMPO", ""},
    {&TDMM::kvtHB_PRICE_6_RISO, "kvtHB_PRICE_6_RISO", ""},
    {&TDMM::kvtHB_PRICE_7_UV, "kvtHB_PRICE_7_UV", ""},
    {&TDMM::kvtHB_PRICE_8_SUBLIM, "kvtHB_PRICE_8_SUBLIM", ""},
    {&TDMM::kvtHB_PRICE_9_GRAVER, "kvtHB_PRICE_9_GRAVER", ""},
    {&TDMM::kvtHB_PRICE_10_EMBOSS, "kvtHB_PRICE_10_EMBOSS", ""},
    {&TDMM::kvtHB_PRICE_11_CUTTER, "kvtHB_PRICE_11_CUTTER", ""},
    {&TDMM::kvtHB_PRICE_12_CRUCIBLE, "kvtHB_PRICE_12_CRUCIBLE", ""},
    {&TDMM::kvtHB_PRICE_13_LAMIN, "kvtHB_PRICE_13_LAMIN", ""},
    {&TDMM::kvtHB_PRICE_14_TPRESS, "kvtHB_PRICE_14_TPRESS", ""},
    {&TDMM::kvtHB_OUR_COMPANIES, "kvtHB_OUR_COMPANIES", ""},
    {&TDMM::kvtHB_CUSTOMERS, "kvtHB_CUSTOMERS", ""},
    {&TDMM::kvtHB_CONTACTS, "kvtHB_CONTACTS", ""},
    {&TDMM::kvtBK_DOCS_1_SCH, "kvtBK_DOCS_1_SCH", ""},
    {&TDMM::kvtBK_DOCS_1_SCH_ITEMS, "kvtBK_DOCS_1_SCH_ITEMS", ""},
    {&TDMM::kvtWO_PROD_COMP_PERFO, "kvtWO_PROD_COMP_PERFO", ""},
    {&TDMM::kvtWO_LABELS, "kvtWO_LABELS", ""},
    {&TDMM::kvtWO_PROD_PRIOR, "kvtWO_PROD_PRIOR", ""},
    {&TDMM::kvtBK_DOCS_2_ACT, "kvtBK_DOCS_2_ACT", ""},
    {&TDMM::kvtBK_DOCS_2_ACT_ITEMS, "kvtBK_DOCS_2_ACT_ITEMS", ""},
    {&TDMM::kvtBK_DOCS_3_NAK, "kvtBK_DOCS_3_NAK", ""},
    {&TDMM::kvtBK_DOCS_3_NAK_ITEMS, "kvtBK_DOCS_3_NAK_ITEMS", ""},
    {&TDMM::kvtBK_DOCS_4_FAC, "kvtBK_DOCS_4_FAC", ""},
    {&TDMM::kvtBK_DOCS_4_FAC_ITEMS, "kvtBK_DOCS_4_FAC_ITEMS", ""},
    {&TDMM::kvtAU_ORDERS, "kvtAU_ORDERS", ""},
    {&TDMM::kvtHB_DEVICES_TREE, "kvtHB_DEVICES_TREE", ""},
    {&TDMM::kvtFISC_CHECK_POS, "kvtFISC_CHECK_POS", ""},
    {&TDMM::kvtHB_ST_DOCS_STATUSES, "kvtHB_ST_DOCS_STATUSES", ""},
    {&TDMM::kvtHB_ST_DOCS_STATUSES_2, "kvtHB_ST_DOCS_STATUSES_2", ""},
    {&TDMM::kvtHB_PAYMENT_TYPES, "kvtHB_PAYMENT_TYPES", ""},
    {&TDMM::kvtHB_PAYMENT_TYPES_2, "kvtHB_PAYMENT_TYPES_2", ""},
    {&TDMM::kvtHB_PAYMENT_SIZES, "kvtHB_PAYMENT_SIZES", ""},
    {&TDMM::kvtHB_FILTER_TAGS, "kvtHB_FILTER_TAGS", ""},
    {&TDMM::kvtHB_CUST_TYPES, "kvtHB_CUST_TYPES", ""},
    {&TDMM::kvtHB_CUST_CATEGORIES, "kvtHB_CUST_CATEGORIES", ""},
    {&TDMM::kvtHB_DIR_TYPES, "kvtHB_DIR_TYPES", ""},
    {&TDMM::kvtHB_SCH_STATUSES, "kvtHB_SCH_STATUSES", ""},
    {&TDMM::kvtHB_DOC_STATUSES, "kvtHB_DOC_STATUSES", ""},
    {&TDMM::kvtFI_TASKS_TYPES, "kvtFI_TASKS_TYPES", ""},
    {&TDMM::kvtUSER_SEX, "kvtUSER_SEX", ""},
    {&TDMM::kvtPRICE_BASE, "kvtPRICE_BASE", ""},
    {&TDMM::kvtCOLOURS_BASE, "kvtCOLOURS_BASE", ""},
    {&TDMM::kvtCALC_METHODS, "kvtCALC_METHODS", ""},
    {&TDMM::kvtORG_TYPES, "kvtORG_TYPES", ""},
    {&TDMM::kvtTAX_SYSTEMS, "kvtTAX_SYSTEMS", ""},
    {&TDMM::kvtVAT_VALUES, "kvtVAT_VALUES", ""},
    {&TDMM::kvtDIRECTOR_FUNCS, "kvtDIRECTOR_FUNCS", ""},
    {&TDMM::kvtADDW_REF_COLUMNS, "kvtADDW_REF_COLUMNS", ""},
    {&TDMM::kvtCOMMUNIC_TYPES, "kvtCOMMUNIC_TYPES", ""},
    {&TDMM::kvtDEFAULT_CUSTOMERS, "kvtDEFAULT_CUSTOMERS", ""},
    {&TDMM::kvtPAYMENT_TYPES, "kvtPAYMENT_TYPES", ""},
    {&TDMM::kvtDELIVERY_DATE_DELTAS, "kvtDELIVERY_DATE_DELTAS", ""},
    {&TDMM::kvtSTAT_FILT_TYPES, "kvtSTAT_FILT_TYPES", ""},
    {&TDMM::kvtLINE_INTERP_KINDS, "kvtLINE_INTERP_KINDS", ""},
    {&TDMM::kvtROUND_ORDERS, "kvtROUND_ORDERS", ""},
    {&TDMM::kvtROUND_ITEMS, "kvtROUND_ITEMS", ""},
    {&TDMM::kvtACT_NOTIFIC_SOUNDS, "kvtACT_NOTIFIC_SOUNDS", ""},
    {&TDMM::kvtACT_AFTER_CREATE_ORDER, "kvtACT_AFTER_CREATE_ORDER", ""},
    {&TDMM::kvtACT_SELECT_PRODUCT, "kvtACT_SELECT_PRODUCT", ""},
    {&TDMM::kvtACT_NOTIFIC_WINDOW, "kvtACT_NOTIFIC_WINDOW", ""},
    {&TDMM::kvtFR_VENDORS, "kvtFR_VENDORS", ""},
    {&TDMM::kvtFR_FFD_VERSIONS, "kvtFR_FFD_VERSIONS", ""},
    {&TDMM::kvtFR_RECEIPT_FORMATS, "kvtFR_RECEIPT_FORMATS", ""},
    {&TDMM::kvtPRIZN_PREDM_RASCH, "kvtPRIZN_PREDM_RASCH", ""},
    {&TDMM::kvtPRIZN_RASCH, "kvtPRIZN_RASCH", ""},
    {&TDMM::kvtPRIZN_SPOS_RASCH, "kvtPRIZN_SPOS_RASCH", ""},
    {&TDMM::kvtCHECK_TYPES, "kvtCHECK_TYPES", ""},
};

// The proxies of the ten work-order tables, in the order of the order tab's lists.
const TListField kProxies[] = {
    &TDMM::kvtWO_ORDERS_Proxy,
    &TDMM::kvtWO_PROD_Proxy,
    &TDMM::kvtWO_PROD_FORM_Proxy,
    &TDMM::kvtWO_PROD_COMP_Proxy,
    &TDMM::kvtWO_PROD_COMP_MAT_Proxy,
    &TDMM::kvtWO_PROD_COMP_PREPR_Proxy,
    &TDMM::kvtWO_PROD_COMP_POSTP_Proxy,
    &TDMM::kvtWO_PROD_COMP_SUBCO_Proxy,
    &TDMM::kvtWO_MESSAGES_Proxy,
    &TDMM::kvtWO_PAYMENTS_Proxy,
};

// One lookup field: AField of AList reads AResult of the row of ATarget whose AKey equals the
// row's ASource.
struct TLookupDef {
    // The list that gains the field. All entries of one list have to stand next to each other,
    // because AddVirtualFields clears a list's virtual fields whenever the list differs from that
    // of the previous entry.
    TListField List;
    // The name by which the rest of the program reads the looked-up value from a row. The XML
    // export, for one, reads OUR_DIRECTOR and OUR_ACCOUNTANT of a bill this way.
    const char *Field;
    // A field of the same row, mostly a reference such as MANAGER_ID. It can also be the row's own
    // ID: TABLE_ID of kvtHB_PRODUCTION searches kvtHB_COMMON_BIND for the row whose ST_ITEM_PAR_ID
    // is that ID.
    const char *Source;
    // Read when AddVirtualFields runs, so the target list must have been created by then. Rates
    // come from two different lists: documents look up kvtHB_ST_VAT_VALUES, receipt positions the
    // constant kvtVAT_VALUES.
    TListField Target;
    // CreateIndexes makes a hash index on this field of the target, so a new entry here needs no
    // row of its own in kIndexes.
    const char *Key;
    // The target's column that is handed back. A bill with STATUS_ID 3 finds the row with ID 3 in
    // kvtHB_SCH_STATUSES and shows its NAME, "Оплачен".
    const char *Result;
};

// Per list in this order; each list's fields in the order they are added.
const TLookupDef kLookups[] = {
    {&TDMM::kvtFISC_CHECK_POS, "PRIZN_PREDM_RASCH", "PRIZN_PREDM_RASCH_ID", &TDMM::kvtPRIZN_PREDM_RASCH, "ID", "NAME"},
    {&TDMM::kvtFISC_CHECK_POS, "VAT_STR", "VAT", &TDMM::kvtVAT_VALUES, "ID", "NAME"},
    {&TDMM::kvtHB_ST_ALGORITHMS, "REF_COLUMN", "REF_COLUMN_ID", &TDMM::kvtADDW_REF_COLUMNS, "ID", "NAME"},
    {&TDMM::kvtHB_ADDWORKS, "TYPE_ID", "PARENT_ID", &TDMM::kvtHB_ADDWORKS_FOLDERS, "ID", "TYPE_ID"},
    {&TDMM::kvtHB_PRODUCTION, "TYPE_ID", "PARENT_ID", &TDMM::kvtHB_PRODUCTION_FO, "ID", "TYPE_ID"},
    {&TDMM::kvtHB_PRODUCTION, "FO_NAME", "PARENT_ID", &TDMM::kvtHB_PRODUCTION_FO, "ID", "NAME"},
    {&TDMM::kvtHB_PRODUCTION, "TABLE_ID", "ID", &TDMM::kvtHB_COMMON_BIND, "ST_ITEM_PAR_ID", "TABLE_ID"},
    {&TDMM::kvtHB_PRODUCTION, "EXTERNAL_PAR_ID", "ID", &TDMM::kvtHB_COMMON_BIND, "ST_ITEM_PAR_ID", "EXTERNAL_PAR_ID"},
    {&TDMM::kvtHB_PROD_FORM, "NAME", "FORMAT_ID", &TDMM::kvtHB_LAYOUTS, "ID", "NAME"},
    {&TDMM::kvtHB_PROD_COMP, "DEVICE_TYPE_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "ID", "PARENT_ID"},
    {&TDMM::kvtHB_PROD_COMP, "DEVICE_NAME", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "ID", "NAME"},
    {&TDMM::kvtHB_PROD_COMP, "WORK_TYPES_IDS", "COMP_TYPE_ID", &TDMM::kvtHB_ST_COMP_TYPES, "ID", "WORK_TYPES"},
    {&TDMM::kvtHB_PROD_COMP, "DEVICE_TYPES_IDS", "WORK_TYPE_ID", &TDMM::kvtHB_ST_WORK_TYPES, "ID", "DEVICE_TYPES"},
    {&TDMM::kvtHB_PROD_COMP, "MATUNITS_ID", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "ID", "UNITS_ID"},
    {&TDMM::kvtHB_PROD_COMP_MAT, "NAME", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "ID", "NAME"},
    {&TDMM::kvtHB_PROD_COMP_PREPR, "ALG_ID", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ID", "ALG_ID"},
    {&TDMM::kvtHB_PROD_COMP_PREPR, "NAME", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ID", "NAME"},
    {&TDMM::kvtHB_PROD_COMP_POSTP, "ALG_ID", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ID", "ALG_ID"},
    {&TDMM::kvtHB_PROD_COMP_POSTP, "NAME", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ID", "NAME"},
    {&TDMM::kvtHB_DEVICES, "DEVICE_TYPE", "PARENT_ID", &TDMM::kvtHB_DEVICES_FO, "ID", "NAME"},
    {&TDMM::kvtHB_DEVICES, "UNITS_NAME", "UNITS_ID", &TDMM::kvtHB_ST_UNITS, "ID", "NAME"},
    {&TDMM::kvtHB_DEVICES, "DEF_PERFORMER", "PRINTMAN_ID", &TDMM::kvtHB_USERS, "ID", "NAME"},
    {&TDMM::kvtHB_DEVICES, "CALC_METHOD", "CALC_METHOD_ID", &TDMM::kvtCALC_METHODS, "ID", "NAME"},
    {&TDMM::kvtHB_PRINTAREA, "DEVICE_NAME", "DEVICE_PAR_ID", &TDMM::kvtHB_DEVICES, "ID", "NAME"},
    {&TDMM::kvtHB_PRINTAREA, "FORMAT_NAME", "FORMAT_PAR_ID", &TDMM::kvtHB_FORMATS, "ID", "NAME"},
    {&TDMM::kvtHB_STORAGE, "FORMAT_NAME", "DEVICE_FORMAT_ID", &TDMM::kvtHB_FORMATS, "ID", "NAME"},
    {&TDMM::kvtHB_USERS, "ROLE", "ROLE_ID", &TDMM::kvtHB_ST_USERS_ROLES, "ID", "NAME"},
    {&TDMM::kvtHB_USERS, "WAREHOUSE", "WAREHOUSE_PARENT_ID", &TDMM::kvtHB_WAREHOUSES, "ID", "NAME"},
    {&TDMM::kvtHB_COMMON_SETTINGS, "DEF_OUR_COMPANY", "DEF_OUR_COMP_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "NAME"},
    {&TDMM::kvtBK_DOCS_1_SCH, "MANAGER", "MANAGER_ID", &TDMM::kvtHB_USERS, "ID", "NAME"},
    {&TDMM::kvtBK_DOCS_1_SCH, "STATUS", "STATUS_ID", &TDMM::kvtHB_SCH_STATUSES, "ID", "NAME"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_COMPANY_NAME", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "NAME"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_COMPANY_BANK", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "BANK"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_COMPANY_REQ", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "REQUISITES"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_DIRECTOR_FUNC_ID", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID",
     "DIRECTOR_FUNC_ID"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_DIRECTOR", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "DIRECTOR"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_ACCOUNTANT", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "ACCOUNTANT"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_ORG_PHONE", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "ORG_PHONE"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_ORG_EMAIL", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "ORG_EMAIL"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_COMPANY_LOGO", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "FIRM_LOGO"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_DIRECTOR_SIGN", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID",
     "DIRECTOR_SIGN"},
    {&TDMM::kvtBK_DOCS_1_SCH, "OUR_COMPANY_STAMP", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "FIRM_STAMP"},
    {&TDMM::kvtBK_DOCS_1_SCH, "VAT_NAME", "VAT_VALUE_ID", &TDMM::kvtHB_ST_VAT_VALUES, "ID", "NAME"},
    {&TDMM::kvtBK_DOCS_1_SCH, "VAT_LONGNAME", "VAT_VALUE_ID", &TDMM::kvtHB_ST_VAT_VALUES, "ID", "LONGNAME"},
    {&TDMM::kvtBK_DOCS_1_SCH, "VAT_PERCENT", "VAT_VALUE_ID", &TDMM::kvtHB_ST_VAT_VALUES, "ID", "VAT_PERCENT"},
    {&TDMM::kvtBK_DOCS_1_SCH, "CONTRA_ORG_PHONE", "CONTRACTOR_ID", &TDMM::kvtHB_CUSTOMERS, "ID", "ORG_PHONE"},
    {&TDMM::kvtBK_DOCS_1_SCH, "CONTRA_ORG_EMAIL", "CONTRACTOR_ID", &TDMM::kvtHB_CUSTOMERS, "ID", "ORG_EMAIL"},
#define VELMORA_DOC_LOOKUPS(LIST)                                                                  \
    {LIST, "MANAGER", "MANAGER_ID", &TDMM::kvtHB_USERS, "ID", "NAME"},                             \
        {LIST, "STATUS", "STATUS_ID", &TDMM::kvtHB_DOC_STATUSES, "ID", "NAME"},                    \
        {LIST, "SCH_NUM", "PARENT_ID", &TDMM::kvtBK_DOCS_1_SCH, "ID", "NUM"},                      \
        {LIST, "VAT_NAME", "VAT_VALUE_ID", &TDMM::kvtHB_ST_VAT_VALUES, "ID", "NAME"},              \
        {LIST, "VAT_LONGNAME", "VAT_VALUE_ID", &TDMM::kvtHB_ST_VAT_VALUES, "ID", "LONGNAME"}
// The document card names our legal entity and its bank on acts and waybills too.
#define VELMORA_DOC_OUR_COMPANY(LIST)                                                              \
    {LIST, "OUR_COMPANY_NAME", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "NAME"},        \
        {LIST, "OUR_COMPANY_BANK", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "BANK"}
    VELMORA_DOC_LOOKUPS(&TDMM::kvtBK_DOCS_2_ACT),
    VELMORA_DOC_OUR_COMPANY(&TDMM::kvtBK_DOCS_2_ACT),
    VELMORA_DOC_LOOKUPS(&TDMM::kvtBK_DOCS_3_NAK),
    VELMORA_DOC_OUR_COMPANY(&TDMM::kvtBK_DOCS_3_NAK),
    VELMORA_DOC_LOOKUPS(&TDMM::kvtBK_DOCS_4_FAC),
#undef VELMORA_DOC_OUR_COMPANY
#undef VELMORA_DOC_LOOKUPS
    {&TDMM::kvtBK_DOCS_4_FAC, "OUR_COMPANY_NAME", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "NAME"},
    {&TDMM::kvtBK_DOCS_4_FAC, "OUR_COMPANY_ADDRESS_JUR", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID",
     "ADDRESS_JUR"},
    {&TDMM::kvtBK_DOCS_4_FAC, "OUR_COMPANY_INN", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "TIN_INN"},
    {&TDMM::kvtBK_DOCS_4_FAC, "OUR_COMPANY_KPP", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "TRRC_KPP"},
    {&TDMM::kvtBK_DOCS_4_FAC, "OUR_DIRECTOR", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "DIRECTOR"},
    {&TDMM::kvtBK_DOCS_4_FAC, "OUR_ACCOUNTANT", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "ID", "ACCOUNTANT"},
#define VELMORA_PRICE_DEVICE(LIST) {LIST, "DEVICE", "DEVICE_PAR_ID", &TDMM::kvtHB_DEVICES, "ID", "NAME"}
#define VELMORA_PRICE_FORMAT(LIST) {LIST, "FORMAT", "FORMAT_PAR_ID", &TDMM::kvtHB_FORMATS, "ID", "NAME"}
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_1_DIGITAL),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_1_DIGITAL),
    {&TDMM::kvtHB_PRICE_1_DIGITAL, "COLOURS", "BASE_COLORF_ID", &TDMM::kvtCOLOURS_BASE, "ID", "NAME"},
    {&TDMM::kvtHB_PRICE_1_DIGITAL, "CURRENCY", "CURRENCY_ID", &TDMM::kvtHB_ST_CURRENCIES, "ID", "NAME"},
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_2_WIDE),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_7_UV),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_12_CRUCIBLE),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_3_SILK),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_3_SILK),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_4_TAMPO),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_4_TAMPO),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_6_RISO),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_6_RISO),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_8_SUBLIM),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_8_SUBLIM),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_9_GRAVER),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_9_GRAVER),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_10_EMBOSS),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_10_EMBOSS),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_13_LAMIN),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_13_LAMIN),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_14_TPRESS),
    VELMORA_PRICE_FORMAT(&TDMM::kvtHB_PRICE_14_TPRESS),
    VELMORA_PRICE_DEVICE(&TDMM::kvtHB_PRICE_11_CUTTER),
    {&TDMM::kvtHB_PRICE_11_CUTTER, "MATERIAL", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "ID", "NAME"},
#undef VELMORA_PRICE_DEVICE
#undef VELMORA_PRICE_FORMAT
};

// Lists whose changes the Save button reflects.
const TListField kSaveButtonLists[] = {
    &TDMM::kvtHB_COMMON_SETTINGS, &TDMM::kvtHB_STORAGE_FO,      &TDMM::kvtHB_STORAGE,
    &TDMM::kvtHB_CUSTOMERS,       &TDMM::kvtHB_CONTACTS,        &TDMM::kvtHB_USERS,
    &TDMM::kvtHB_DEVICES,         &TDMM::kvtHB_FORMATS,         &TDMM::kvtHB_PRINTAREA,
    &TDMM::kvtHB_LAYOUTS,         &TDMM::kvtHB_DISCOUNTS,       &TDMM::kvtHB_DELIVERY,
    &TDMM::kvtHB_OUR_COMPANIES,   &TDMM::kvtHB_ADDWORKS,        &TDMM::kvtHB_ADDWORKS_PRICE,
    &TDMM::kvtHB_MAIL_HTML_TEMPL, &TDMM::kvtHB_PRICE_1_DIGITAL, &TDMM::kvtHB_PRICE_2_WIDE,
    &TDMM::kvtHB_PRICE_3_SILK,    &TDMM::kvtHB_PRICE_4_TAMPO,   &TDMM::kvtHB_PRICE_6_RISO,
    &TDMM::kvtHB_PRICE_7_UV,      &TDMM::kvtHB_PRICE_8_SUBLIM,  &TDMM::kvtHB_PRICE_9_GRAVER,
    &TDMM::kvtHB_PRICE_10_EMBOSS, &TDMM::kvtHB_PRICE_11_CUTTER, &TDMM::kvtHB_PRICE_12_CRUCIBLE,
    &TDMM::kvtHB_PRICE_13_LAMIN,  &TDMM::kvtHB_PRICE_14_TPRESS, &TDMM::kvtHB_ADDWORKS_FOLDERS,
    &TDMM::kvtHB_PRODUCTION_FO,   &TDMM::kvtHB_PRODUCTION,      &TDMM::kvtHB_PROD_FORM,
    &TDMM::kvtHB_PROD_COMP,       &TDMM::kvtHB_PROD_COMP_MAT,   &TDMM::kvtHB_PROD_COMP_PREPR,
    &TDMM::kvtHB_PROD_COMP_POSTP, &TDMM::kvtHB_PROD_COMP_SUBCO,
};

// One index on one field. A list searched in two ways has two rows, as kvtHB_STORAGE has for ID
// and for PARENT_ID.
struct TIndexDef {
    TListField List;
    const char *Field;
};

// The hash indexes beyond the lookup keys (the bills' ID index is made with the bills).
const TIndexDef kIndexes[] = {
    {&TDMM::kvtHB_CUSTOMERS, "ID"},
    {&TDMM::kvtHB_CONTACTS, "CONTRAGENT_ID"},
    {&TDMM::kvtHB_ST_COLORS, "ID"},
    {&TDMM::kvtHB_STORAGE, "ID"},
    {&TDMM::kvtHB_STORAGE, "PARENT_ID"},
    {&TDMM::kvtHB_STORAGE_FO, "ID"},
    {&TDMM::kvtHB_STORAGE_FO, "PARENT_ID"},
    {&TDMM::kvtHB_COMMON_BIND, "ST_ITEM_PAR_ID"},
    {&TDMM::kvtHB_COMMON_BIND, "EXTERNAL_PAR_ID"},
    // The keys the computed fields and the option accessors look up.
    {&TDMM::kvtHB_OUR_COMPANIES, "ID"},
    {&TDMM::kvtDIRECTOR_FUNCS, "ID"},
    {&TDMM::kvtHB_USERS, "ID"},
    {&TDMM::kvtHB_COMMON_SETTINGS, "ID"},
    {&TDMM::kvtHB_ST_USERS_ROLES, "ID"},
};

// One row of a list whose content is fixed in the program instead of being loaded.
struct TConstantRow {
    // The value that other rows refer to, so renumbering would silently relabel existing data: a
    // bill with STATUS_ID 3 reads as paid only because ID 3 is "Оплачен". The numbers need not be
    // consecutive; the tax systems run 1, 2, 4, 8, 16, 32, and some lists put negative IDs on
    // entries such as "ВСЕ СТАТУСЫ".
    qint32 ID;
    // A UTF-16 literal, which QString::fromUtf16 reads up to its terminating zero. The NAME column
    // is declared with a length of 100, so a caption should stay within that.
    const char16_t *Name;
    // The zero default lets the rows of the other lists leave it out; it reaches the list only
    // where HasFID is set.
    qint32 FID = 0;
};

// A constant list together with its content. FillConstantLists declares the columns and adds the
// rows from it, so a new entry in a dictionary needs a change only in the table below.
struct TConstantList {
    TListField List;
    // Only the VAT list carries a display order.
    bool HasFID;
    // An initializer_list refers to its rows and does not own them. That holds here because the
    // rows live as long as the static table; a TConstantList filled from a temporary list would be
    // left pointing at nothing.
    std::initializer_list<TConstantRow> Rows;
};

// In creation order; the rows in the order they are added.
const TConstantList kConstantLists[] = {
    {&TDMM::kvtHB_ST_DOCS_STATUSES, false,
     {{-1, u"ВСЕ СТАТУСЫ"}, {1, u"Создан"}, {2, u"Отправлен"}, {3, u"Оплачен"}, {4, u"В архиве"}}},
    {&TDMM::kvtHB_ST_DOCS_STATUSES_2, false,
     {{-1, u"ВСЕ СТАТУСЫ"}, {1, u"Создан"}, {2, u"У заказчика"}, {3, u"В ЭДО"}, {4, u"В архиве"}}},
    {&TDMM::kvtHB_PAYMENT_TYPES, false,
     {{-2, u"ВСЕ ТИПЫ ОПЛАТ"}, {-1, u"ПОСТОПЛАТА"}, {0, u"Наличные"}, {1, u"Карта"}, {2, u"Безнал"},
      {3, u"Нал+Электр."}, {4, u"Онлайн"}}},
    {&TDMM::kvtHB_PAYMENT_TYPES_2, false,
     {{0, u"Наличные"}, {1, u"Электронно (карта)"}, {2, u"Смешанный (нал+эл)"}}},
    {&TDMM::kvtHB_PAYMENT_SIZES, false,
     {{-2, u"ВСЕ ОПЛАТЫ"}, {0, u"Неоплачено"}, {1, u"Частично"}, {2, u"Частично\\Полностью"},
      {3, u"Полностью"}}},
    {&TDMM::kvtHB_FILTER_TAGS, false,
     {{-2, u"БЕЗ ПОМЕТОК"}, {1, u"Брак"}}},
    {&TDMM::kvtHB_CUST_TYPES, false,
     {{1, u"Заказчик"}, {2, u"Поставщик"}, {3, u"Подрядчик"}}},
    {&TDMM::kvtHB_CUST_CATEGORIES, false,
     {{0, u"Юр. лицо"}, {1, u"Физ. лицо"}}},
    {&TDMM::kvtHB_DIR_TYPES, false,
     {{0, u"- не задано -"}, {1, u"Генеральный директор"}, {2, u"Директор"}, {3, u"Руководитель"}}},
    {&TDMM::kvtHB_SCH_STATUSES, false,
     {{1, u"Создан"}, {2, u"Отправлен"}, {3, u"Оплачен"}, {4, u"В архиве"}}},
    {&TDMM::kvtHB_DOC_STATUSES, false,
     {{1, u"Создан"}, {2, u"У заказчика"}, {3, u"В ЭДО"}, {4, u"В архиве"}}},
    {&TDMM::kvtFI_TASKS_TYPES, false,
     {{-2, u"ВСЕ ЗАДАЧИ"}, {-1, u"ЗАДАЧИ В РАБОТЕ"}, {1, u"ЗАДАЧИ ЗАКРЫТЫЕ"}, {2, u"ЗАДАЧИ НА СОГЛАСОВАНИИ"},
      {3, u"ЗАДАЧИ ОТЛОЖЕННЫЕ"}}},
    {&TDMM::kvtUSER_SEX, false,
     {{0, u"Женский"}, {1, u"Мужской"}}},
    {&TDMM::kvtPRICE_BASE, false,
     {{1, u"Листаж и коэфф. дуплекса"}, {2, u"Число прогонов (кликов)"}}},
    {&TDMM::kvtCOLOURS_BASE, false,
     {{1, u"4+0"}, {2, u"1+0"}}},
    {&TDMM::kvtCALC_METHODS, false,
     {{1, u"Стандартный"}, {2, u"Лин. интерполяция"}, {3, u"Оптим. интерполяция"},
      {4, u"По длине реза (с уч. мат.)"}, {5, u"По площади реза (с уч. мат.)"},
      {6, u"По длине реза (без уч. мат.)"}, {7, u"По площади реза (без уч. мат.)"}}},
    {&TDMM::kvtORG_TYPES, false,
     {{0, u"ООО, ОАО, ЗАО и пр."}, {1, u"ИП"}}},
    {&TDMM::kvtTAX_SYSTEMS, false,
     {{1, u"ОСН"}, {2, u"УСН: доход"}, {4, u"УСН: доход-расход"}, {8, u"ЕНВД"}, {16, u"ЕСН"},
      {32, u"ПСН (Патент)"}}},
    {&TDMM::kvtVAT_VALUES, true,
     {{6, u"Без НДС", 1}, {5, u"0%", 2}, {7, u"5%", 3}, {9, u"расч. 5/105", 4}, {8, u"7%", 5},
      {10, u"расч. 7/107", 6}, {2, u"10%", 7}, {4, u"расч. 10/110", 8}, {1, u"20%", 9},
      {3, u"расч. 20/120", 10}, {11, u"22%", 11}, {12, u"расч. 22/122", 12}}},
    {&TDMM::kvtDIRECTOR_FUNCS, false,
     {{0, u"Генеральный директор"}, {1, u"Директор"}, {2, u"Руководитель"}}},
    {&TDMM::kvtADDW_REF_COLUMNS, false,
     {{0, u"–"}, {1, u"Листаж\\Метраж (Л\\М)"}, {2, u"Периметр макета (ПРМ)"}, {3, u"Площадь макета (ПЛМ)"},
      {4, u"Произвольное кол-во µ (ПК)"}, {5, u"Тираж (Т)"}, {6, u"Процент"}, {7, u"Фикс. сумма"}}},
    {&TDMM::kvtCOMMUNIC_TYPES, false,
     {{0, u"Стандартная"}, {1, u"Продвинутая"}}},
    {&TDMM::kvtDEFAULT_CUSTOMERS, false,
     {{0, u"– ГОСТЬ –"}, {1, u"\"Пустышка\""}}},
    {&TDMM::kvtPAYMENT_TYPES, false,
     {{0, u"Наличные"}, {1, u"Карта"}, {2, u"Безнал"}, {3, u"Нал+Электр."}, {4, u"Онлайн"}}},
    {&TDMM::kvtDELIVERY_DATE_DELTAS, false,
     {{0, u"Сегодня"}, {1, u"Завтра"}, {2, u"Послезавтра"}}},
    {&TDMM::kvtSTAT_FILT_TYPES, false,
     {{0, u"В диапазоне: Принят - Производство"}, {1, u"В диапазоне: Принят - Доставка"}}},
    {&TDMM::kvtLINE_INTERP_KINDS, false,
     {{0, u"Непосредственно, в розничной цене"}, {1, u"Косвенно, через процент наценки"}}},
    {&TDMM::kvtROUND_ORDERS, false,
     {{0, u"Стоимость заказа до целых"}, {1, u"Стоимость заказа до десятых"},
      {2, u"Стоимость заказа до сотых"}}},
    {&TDMM::kvtROUND_ITEMS, false,
     {{0, u"Цена изделия до целых"}, {1, u"Цена изделия до десятых"}, {2, u"Цена изделия до сотых"},
      {3, u"Цена изделия до тысячных"}, {4, u"Цена изделия до десятитысячных"}}},
    {&TDMM::kvtACT_NOTIFIC_SOUNDS, false,
     {{0, u"Системный звук"}, {1, u"Сигнал 1"}, {2, u"Сигнал 2"}, {3, u"Сигнал 3"}, {4, u"Сигнал 4"},
      {5, u"Сигнал 5"}, {6, u"Сигнал 6"}, {7, u"Сигнал 7"}, {8, u"Сигнал 8"}, {9, u"Сигнал 9"},
      {10, u"Сигнал 10"}, {11, u"Звонок 1"}, {12, u"Звонок 2"}, {13, u"Звонок 3"}, {14, u"Звонок 4"},
      {15, u"Звонок 5"}, {16, u"Звонок 6"}, {17, u"Звонок 7"}, {18, u"Звонок 8"}, {19, u"Звонок 9"},
      {20, u"Звонок 10"}}},
    {&TDMM::kvtACT_AFTER_CREATE_ORDER, false,
     {{0, u"Оставаться в журнале заказов"}, {1, u"Перейти в Параметры заказа"},
      {2, u"Перейти в Состав заказа"}}},
    {&TDMM::kvtACT_SELECT_PRODUCT, false,
     {{0, u"Не применять"}, {1, u"Ввод тиража"}}},
    {&TDMM::kvtACT_NOTIFIC_WINDOW, false,
     {{0, u"Не показывать уведомления"}, {1, u"Показывать 10 сек."}, {2, u"Показывать 20 сек."},
      {3, u"Показывать 30 сек."}, {4, u"Показывать неограниченное время"}}},
    {&TDMM::kvtFR_VENDORS, false,
     {{0, u"Атол"}, {1, u"Штрих-М"}}},
    {&TDMM::kvtFR_FFD_VERSIONS, false,
     {{0, u"1.05"}, {1, u"1.1"}, {2, u"1.2"}}},
    {&TDMM::kvtFR_RECEIPT_FORMATS, false,
     {{0, u"Сокращенная"}, {1, u"Полная"}}},
    {&TDMM::kvtPRIZN_PREDM_RASCH, false,
     {{0, u"-"}, {1, u"ТОВАР"}, {2, u"ПОДАКЦИЗНЫЙ ТОВАР"}, {3, u"РАБОТА"}, {4, u"УСЛУГА"},
      {5, u"СТАВКА ИГРЫ"}, {6, u"ВЫИГРЫШ АЗАРТНОЙ ИГРЫ"}, {7, u"ЛОТЕРЕЙНЫЙ БИЛЕТ"}, {8, u"ВЫИГРЫШ ЛОТЕРЕИ"},
      {9, u"ПРЕДОСТАВЛЕНИЕ РИД"}, {10, u"ПЛАТЕЖ (ВЫПЛАТА) АВАНС"}, {11, u"АГЕНТСКОЕ ВОЗНАГРАЖДЕНИЕ"},
      {12, u"СОСТАВНОЙ ПРЕДМЕТ РАСЧЕТА"}, {13, u"ИНОЙ ПРЕДМЕТ РАСЧЕТА"}}},
    {&TDMM::kvtPRIZN_RASCH, false,
     {{0, u"Чек прихода"}, {1, u"Чек возврата прихода"}, {2, u"Чек расхода"}, {3, u"Чек возврата расхода"},
      {4, u"Чек коррекции прихода"}, {5, u"Чек коррекции возврата прихода"}, {6, u"Чек коррекции расхода"},
      {7, u"Чек коррекции возврата расхода"}}},
    {&TDMM::kvtPRIZN_SPOS_RASCH, false,
     {{1, u"ПРЕДОПЛАТА 100 %"}, {2, u"ПРЕДОПЛАТА"}, {3, u"АВАНС"}, {4, u"ПОЛНЫЙ РАСЧЕТ"},
      {5, u"ЧАСТ. РАСЧЕТ И КРЕДИТ"}, {6, u"ПЕРЕДАЧА В КРЕДИТ"}, {7, u"ОПЛАТА КРЕДИТА"}}},
    {&TDMM::kvtCHECK_TYPES, false,
     {{0, u"Только бумажный"}, {1, u"Бумажный и электронный (E-mail)"}, {2, u"Бумажный и электронный (SMS)"},
      {3, u"Только электронный (E-mail)"}, {4, u"Только электронный (SMS)"}}},
};

} // namespace

// Gives a list the setup shared by the whole catalogue: a name, the key field ID, change tracking
// and a table name. The caller stores the returned pointer. The proxies are not made here, as they
// need neither a table nor tracking.
TkvtDataList *TDMM::SetNewList(const QString &AName, const QString &ADBTableName, bool AAutoIncKeyField)
{
    TkvtDataList *list = TkvtDataList::CreateNamed(this, AName);
    list->SetAutoIncKeyField(AAutoIncKeyField);
    list->SetKeyFieldName(QStringLiteral("ID"));
    // Needed for lists that are edited and saved. A field that must not count as an edit is
    // excluded later, as DeclareStorageFields does with FSHOW.
    list->EnableChangeTracking();
    // Three cases. "kvtHB_PROD_FORM" comes with "HB_PRODUCTION_FORM", which is taken as it is.
    // "kvtHB_ST_UNITS" comes with an empty table name, so its first three characters are cut and
    // "HB_ST_UNITS" remains. A name without the prefix serves as the table name unchanged.
    if (!ADBTableName.isEmpty())
        list->SetTableName(ADBTableName);
    else if (AName.startsWith(QLatin1String("kvt")))
        list->SetTableName(AName.mid(3));
    else
        list->SetTableName(AName);
    return list;
}

// Has to run before the other set-up methods here that work on catalogue lists: they dereference
// the fields this loop fills, without checking them for null. The proxies are separate and come
// from CreateProxies.
void TDMM::CreateLists()
{
    for (const TListDef &def : kCatalogue) {
        // Each list is created with the auto-increment of its key switched off. The assignment
        // overwrites whatever the field held, so a second run would replace every list while older
        // pointers still led to the previous ones.
        this->*def.Field = SetNewList(QLatin1String(def.Name), QLatin1String(def.TableName), false);
        // The comparison is between pointers to members, so it picks out the catalogue row and not
        // a list object. The bills get their extra field and index at once, ahead of
        // CreateIndexes, and so have both before any rows are added.
        if (def.Field == &TDMM::kvtBK_DOCS_1_SCH) {
            // A client-side mark of the bills inside the documents filter.
            kvtBK_DOCS_1_SCH->FieldDefs().Add(QStringLiteral("IN_SCOPE")).AsBoolean().WithDefault(false);
            AddIndex(kvtBK_DOCS_1_SCH, QStringLiteral("ID"));
        }
    }
}

// Turns kLookups into virtual fields. Each list's virtual fields are cleared before its first one
// is added, so calling this again rebuilds them instead of doubling them. The computed fields come
// last, after all the clearing, so that none of them can be wiped by it.
void TDMM::AddVirtualFields()
{
    // Remembers only the list cleared last, which is enough while the entries of a list are
    // adjacent. If they were split into two runs, the second run would clear the fields added by
    // the first.
    const TkvtDataList *cleared = nullptr;
    for (const TLookupDef &def : kLookups) {
        TkvtDataList *list = this->*def.List;
        // Traced on the start of the table: kvtFISC_CHECK_POS differs from null, so it is cleared
        // and gets PRIZN_PREDM_RASCH. The second entry names the same list, so VAT_STR is added
        // without clearing. The third names kvtHB_ST_ALGORITHMS, which is cleared in its turn.
        if (list != cleared) {
            list->VirtualFields().Clear();
            cleared = list;
        }
        // The field is tied to the target list itself, not to its present rows, so the targets may
        // still be empty at this point.
        TkvtDataList *target = this->*def.Target;
        list->AddVirtualField(QLatin1String(def.Field), QLatin1String(def.Source), target, QLatin1String(def.Key),
                              QLatin1String(def.Result));
    }
    AddComputedFields();
}

// Connects the editable catalogues to the Save button. Documents and their positions are not in
// kSaveButtonLists, so their changes do not reach the button this way. A new catalogue that the
// user can edit has to be added to that table, or changing it will leave the button as it was.
void TDMM::BindChangeEvents()
{
    // One handler serves all the lists and ignores which of them called. It captures this, so the
    // module has to outlive any change notification from the lists.
    for (const TListField field : kSaveButtonLists)
        (this->*field)->SetOnDataChanged([this](QObject *) { UpdateSaveButton(); });
}

// Adds the indexes for direct searches first, then one for the key of each lookup. The same list
// and field come up repeatedly, for example kvtHB_USERS by ID both in kIndexes and in several
// lookups, so the code relies on AddIndex accepting a pair it has already been given.
void TDMM::CreateIndexes()
{
    // These rows cover searches that no lookup entry guarantees, such as the contacts of one
    // customer by CONTRAGENT_ID or the materials of one folder by PARENT_ID. Some also appear as
    // lookup targets; listing them here keeps them indexed even if that lookup is dropped.
    for (const TIndexDef &def : kIndexes)
        AddIndex(this->*def.List, QLatin1String(def.Field));
    // Every lookup target is read by its key: one hash index per key keeps that O(1).
    for (const TLookupDef &def : kLookups)
        AddIndex(this->*def.Target, QLatin1String(def.Key));
}

// Declares the columns of the materials and of their folders in code, with the defaults a new row
// starts from and the limits an edited one has to meet. Changing a default affects only rows
// created afterwards.
void TDMM::DeclareStorageFields()
{
    // A reference, not a copy: the definitions must change inside the list itself.
    TkvtFieldDefs &storage = kvtHB_STORAGE->FieldDefs();
    // Groups the declarations into one change of the schema. It must be matched by the EndUpdate
    // below, which is why there is no early return in between.
    storage.BeginUpdate();
    // The only column with neither a default nor a required flag besides those that differ on
    // purpose below: the list does not number its rows itself, so a new row may exist for a while
    // without an ID.
    storage.Add(QStringLiteral("ID")).AsInteger();
    storage.Add(QStringLiteral("PARENT_ID")).AsInteger().WithDefault(0);
    // Required but without a default, so a new material has to be given a name before it is valid.
    // A folder, in contrast, starts with a ready name.
    storage.Add(QStringLiteral("NAME")).AsString(50).SetRequired(true);
    // The default is the ID of a row in kvtHB_FORMATS, because the FORMAT_NAME lookup resolves
    // this field there. If the formats catalogue has no row with that ID, new materials have no
    // format name to show.
    storage.Add(QStringLiteral("DEVICE_FORMAT_ID")).AsInteger().WithDefault(65);
    // The minimum is inclusive: 0 is accepted, -1 is refused. The same goes for the height.
    storage.Add(QStringLiteral("WIDTH")).AsInteger().WithDefault(320).SetRequired(true).SetMinValue(0);
    storage.Add(QStringLiteral("HEIGHT")).AsInteger().WithDefault(450).SetRequired(true).SetMinValue(0);
    // Refers to a unit of measure by ID. The components of a product read it through their
    // MATUNITS_ID lookup, so changing a material's unit shows up there as well.
    storage.Add(QStringLiteral("UNITS_ID")).AsInteger().WithDefault(1).SetRequired(true);
    storage.Add(QStringLiteral("DENSITY")).AsInteger().WithDefault(0).SetRequired(true);
    storage.Add(QStringLiteral("CURRENCY_ID")).AsInteger().WithDefault(6).SetRequired(true);
    // A balance below nothing is no minimum: refused like a negative size.
    storage.Add(QStringLiteral("MIN_BALANCE")).AsInteger().WithDefault(1).SetRequired(true).SetMinValue(0);
    storage.Add(QStringLiteral("PROVIDER_ID")).AsInteger().WithDefault(0).SetRequired(true);
    // Kept as text, which is why the default is the string "0" and not a number. A code such as
    // 0012 keeps its leading zeros.
    storage.Add(QStringLiteral("INTERNAL_CODE")).AsString(255).WithDefault(QStringLiteral("0")).SetRequired(true);
    storage.Add(QStringLiteral("DELETED")).AsBoolean().SetRequired(true).WithDefault(false);
    // Never loaded from the server: a required flag would fail every loaded row.
    storage.Add(QStringLiteral("FSHOW")).AsBoolean().WithDefault(true);
    // The three price columns share one declaration: a new material starts at 0.0 in each, so
    // calculations meet a number and not an empty value.
    for (const char *name : {"FIRST_PRICE", "RETAIL_MARGIN", "RET_PRICE"})
        storage.Add(QLatin1String(name)).AsFloat().SetRequired(true).WithDefault(0.0);
    // Closes the group before the change tracker is set up, so that FSHOW is already a declared
    // field when it is named there.
    storage.EndUpdate();
    // A display flag: showing or hiding a material never makes its row dirty.
    kvtHB_STORAGE->ChangeTracker().SetIgnoredFields({QStringLiteral("FSHOW")});

    // The folders form a tree of their own, linked by PARENT_ID, with 0 as the default parent.
    // They have no display flag, so their tracker needs no ignored fields.
    TkvtFieldDefs &folders = kvtHB_STORAGE_FO->FieldDefs();
    folders.BeginUpdate();
    folders.Add(QStringLiteral("ID")).AsInteger();
    folders.Add(QStringLiteral("PARENT_ID")).AsInteger().WithDefault(0);
    // The default satisfies the required flag at once, so a folder can be created first and
    // renamed later. Its length limit is 255, against 50 for a material.
    folders.Add(QStringLiteral("NAME")).AsString(255).SetRequired(true).WithDefault(QStringLiteral("Новая папка"));
    folders.Add(QStringLiteral("DELETED")).AsBoolean().WithDefault(false);
    folders.EndUpdate();
}

// Fills the built-in dictionaries from kConstantLists. The lists must exist but need no server
// data. Nothing here empties them first, so this is meant to run once: a second call would add
// every row again. The index rebuild at the end of each pass makes the new rows findable through
// indexes made earlier.
void TDMM::FillConstantLists()
{
    // The names stand in the same order as the values in the Add calls below; the two are matched
    // by position.
    const QStringList columns{QStringLiteral("ID"), QStringLiteral("NAME")};
    const QStringList columnsWithFID{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("FID")};
    for (const TConstantList &constant : kConstantLists) {
        TkvtDataList *list = this->*constant.List;
        TkvtFieldDefs &defs = list->FieldDefs();
        // Only the two columns common to all the dictionaries are declared here, in one grouped
        // change and before the first row is added.
        defs.BeginUpdate();
        defs.Add(QStringLiteral("ID")).AsInteger();
        defs.Add(QStringLiteral("NAME")).AsString(100).SetRequired(true);
        defs.EndUpdate();
        // Lives to the end of this pass of the loop, so it covers both the added rows and the
        // index rebuild. Without it listeners could be called for each row, while the indexes are
        // still behind the data.
        const TkvtEventsHold hold(list);
        // Rows go in as the table lists them, which need not be by ID. In the VAT list ID 6 comes
        // first with FID 1, and ID 1, the 20% rate, comes ninth with FID 9, so a view sorted by ID
        // would show another order.
        for (const TConstantRow &row : constant.Rows) {
            // Copies the caption into a QString, so the list holds its own text.
            const QString name = QString::fromUtf16(row.Name);
            if (constant.HasFID)
                list->Add(columnsWithFID, {TkvtValueArg(row.ID), TkvtValueArg(name), TkvtValueArg(row.FID)});
            else
                list->Add(columns, {TkvtValueArg(row.ID), TkvtValueArg(name)});
        }
        // The rows' values are stored without index upkeep.
        list->RebuildAllIndexes();
    }
}

// Makes the proxies as bare lists: no name, no table and, until the first order tab reaches
// InitWOSchemas, no columns. That method reads the proxies without a null check, so this one has
// to run first.
void TDMM::CreateProxies()
{
    for (const TListField field : kProxies) {
        auto *proxy = new TkvtDataList(this);
        // A proxy mirrors the shape of a work-order table and is not saved as a catalogue, so rows
        // put into it are not recorded as changes.
        proxy->DisableChangeTracking();
        this->*field = proxy;
    }
}

// Called with an order tab, it first gives the tab's product lists the columns of the matching
// catalogues and then, on the first call only, gives the proxies the columns of the tab's lists.
// The order matters: the proxies must copy from lists that already have their columns. A null
// frame is ignored.
void TDMM::InitWOSchemas(IFrORDER *AFrame)
{
    if (!AFrame)
        return;
    // Each pair is a catalogue list and the order's list of the same shape, so that a product can
    // be carried from the catalogue into an order column by column. The orders, messages and
    // payments lists have no counterpart in the catalogue and are not touched here; they must
    // bring their own columns.
    const std::pair<TkvtDataList *, TkvtDataList *> templates[] = {
        {kvtHB_PRODUCTION, AFrame->kvtWO_PROD()},
        {kvtHB_PROD_FORM, AFrame->kvtWO_PROD_FORM()},
        {kvtHB_PROD_COMP, AFrame->kvtWO_PROD_COMP()},
        {kvtHB_PROD_COMP_MAT, AFrame->kvtWO_PROD_COMP_MAT()},
        {kvtHB_PROD_COMP_PREPR, AFrame->kvtWO_PROD_COMP_PREPR()},
        {kvtHB_PROD_COMP_POSTP, AFrame->kvtWO_PROD_COMP_POSTP()},
        {kvtHB_PROD_COMP_SUBCO, AFrame->kvtWO_PROD_COMP_SUBCO()},
    };
    // Runs for every tab, since each tab has lists of its own. A list the tab does not provide is
    // skipped.
    for (const auto &[source, target] : templates)
        if (target)
            target->CopySchemaFrom(source);
    // The proxies are shared by all tabs and filled together, so the first one stands for the
    // rest: once it has columns, later tabs stop here.
    if (kvtWO_ORDERS_Proxy->FieldCount() > 0)
        return;
    // The order must follow kProxies entry by entry, because the loop below pairs the two by
    // index. Index 3, for instance, joins kvtWO_PROD_COMP() with kvtWO_PROD_COMP_Proxy. All these
    // lists are expected to exist; unlike the targets above, they are not tested for null.
    TkvtDataList *const tabLists[] = {
        AFrame->kvtWO_ORDERS(),          AFrame->kvtWO_PROD(),           AFrame->kvtWO_PROD_FORM(),
        AFrame->kvtWO_PROD_COMP(),       AFrame->kvtWO_PROD_COMP_MAT(),  AFrame->kvtWO_PROD_COMP_PREPR(),
        AFrame->kvtWO_PROD_COMP_POSTP(), AFrame->kvtWO_PROD_COMP_SUBCO(), AFrame->kvtWO_MESSAGES(),
        AFrame->kvtWO_PAYMENTS(),
    };
    // Catches a list added to only one of the two tables, which would make the loop read past the
    // end. It compares lengths alone, so two swapped entries would still compile and give proxies
    // the wrong columns.
    static_assert(std::size(tabLists) == std::size(kProxies));
    // Only the schema is copied; the rows of the first tab stay out of the shared proxies.
    for (size_t i = 0; i < std::size(kProxies); ++i)
        (this->*kProxies[i])->CopySchemaFrom(tabLists[i]);
}
