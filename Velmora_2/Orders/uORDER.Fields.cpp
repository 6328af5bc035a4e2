// The order tab's extra fields: lookup and computed fields of its lists, and new server ids
// passed on to the children's PARENT_ID.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QThread>

#include <algorithm>

namespace {

// Lookup fields of the frame's lists: field, key field, handbook of the data module, its field.
struct TLookupDef {
    // A pointer to a member getter, called on the frame at hand, so the one constant table serves
    // whichever tab runs AddLookupFields.
    TkvtDataList *(TFrORDER::*List)() const;
    const char *Field;
    const char *Key;
    // A pointer to the data member of TDMM that holds the handbook, resolved through DMM when the
    // fields are added; the table itself can therefore exist before the data module does.
    TkvtDataList *TDMM::*Source;
    const char *Result;
};

// Each row reads as "take Key from the list's record, find the Source row whose fID equals it,
// show its Result as Field". An order with CUSTOMER_ID 7 thus shows, as CUSTOMER_NAME, the
// ORG_SHORT_NAME of customer 7. Fields that share a key, such as the four contact fields, each
// need a row of their own. A field name has to be unique within its list but not across lists:
// NAME comes from layouts, storage or add-works depending on the list.
constexpr TLookupDef kLookups[] = {
    {&TFrORDER::kvtWO_ORDERS, "CONTACT_NAME", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "FULLNAME"},
    {&TFrORDER::kvtWO_ORDERS, "CONTACT_MOB_PHONE", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "MOB_PHONE"},
    {&TFrORDER::kvtWO_ORDERS, "CONTACT_ST_PHONE", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "STAT_PHONE"},
    {&TFrORDER::kvtWO_ORDERS, "CONTACT_EMAIL", "CONTACT_ID", &TDMM::kvtHB_CONTACTS, "EMAIL"},
    {&TFrORDER::kvtWO_ORDERS, "CUSTOMER_NAME", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_SHORT_NAME"},
    {&TFrORDER::kvtWO_ORDERS, "CUSTOMER_ORG_PHONE", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_PHONE"},
    {&TFrORDER::kvtWO_ORDERS, "CUSTOMER_ORG_EMAIL", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_EMAIL"},
    {&TFrORDER::kvtWO_ORDERS, "CUSTOMER_FOLDER", "CUSTOMER_ID", &TDMM::kvtHB_CUSTOMERS, "CUST_FOLDER"},
    {&TFrORDER::kvtWO_ORDERS, "MANAGER_NAME", "MANAGER_ID", &TDMM::kvtHB_USERS, "NAME"},
    {&TFrORDER::kvtWO_ORDERS, "DELIVERY_NAME", "DELIVERY_TYPE_ID", &TDMM::kvtHB_DELIVERY, "NAME"},
    {&TFrORDER::kvtWO_ORDERS, "OUR_COMPANY_NAME", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "NAME"},
    {&TFrORDER::kvtWO_ORDERS, "OUR_COMPANY_BANK", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "BANK"},
    {&TFrORDER::kvtWO_ORDERS, "OUR_COMPANY_REQ", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "REQUISITES"},
    {&TFrORDER::kvtWO_ORDERS, "OUR_COMPANY_LOGO", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "FIRM_LOGO"},
    {&TFrORDER::kvtWO_ORDERS, "OUR_DIRECTOR_SIGN", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "DIRECTOR_SIGN"},
    {&TFrORDER::kvtWO_ORDERS, "OUR_COMPANY_STAMP", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "FIRM_STAMP"},
    {&TFrORDER::kvtWO_ORDERS, "DIRECTOR", "OUR_COMPANY_ID", &TDMM::kvtHB_OUR_COMPANIES, "DIRECTOR"},
    {&TFrORDER::kvtWO_ORDERS, "STORAGE_NAME", "STORAGE_ID", &TDMM::kvtHB_WAREHOUSES, "NAME"},
    {&TFrORDER::kvtWO_PROD, "FORMAT_ITEM_NAME", "FORMAT_ID", &TDMM::kvtHB_LAYOUTS, "NAME"},
    {&TFrORDER::kvtWO_PROD_FORM, "NAME", "FORMAT_ID", &TDMM::kvtHB_LAYOUTS, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP, "DEVICE_NAME", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP, "DEVICE_TYPE_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "PARENT_ID"},
    {&TFrORDER::kvtWO_PROD_COMP, "DEVICE_UNITS_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "UNITS_ID"},
    {&TFrORDER::kvtWO_PROD_COMP, "DEVICE_CALC_METHOD_ID", "DEVICE_ID", &TDMM::kvtHB_DEVICES, "CALC_METHOD_ID"},
    {&TFrORDER::kvtWO_PROD_COMP, "MATERIAL_NAME", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP, "MATERIAL_UNITS", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "UNITS_ID"},
    {&TFrORDER::kvtWO_PROD_COMP, "MATERIAL_WIDTH", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "WIDTH"},
    {&TFrORDER::kvtWO_PROD_COMP, "MATERIAL_HEIGHT", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "HEIGHT"},
    {&TFrORDER::kvtWO_PROD_COMP, "MATERIAL_VENDOR_CODE", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "VENDOR_CODE"},
    {&TFrORDER::kvtWO_PROD_COMP, "COLORS_NAME", "COLOR_ID", &TDMM::kvtHB_ST_COLORS, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP, "DEVICE_FORMAT_NAME", "PRINTFORMAT_ID", &TDMM::kvtHB_FORMATS, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP, "DEVICE_TYPES_IDS", "WORK_TYPE_ID", &TDMM::kvtHB_ST_WORK_TYPES, "DEVICE_TYPES"},
    {&TFrORDER::kvtWO_PROD_COMP, "CONTRACTOR_NAME", "CONTRACTOR_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_SHORT_NAME"},
    {&TFrORDER::kvtWO_PROD_COMP_MAT, "NAME", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP_MAT, "MAT_DEVICE_FORMAT_ID", "MATERIAL_ID", &TDMM::kvtHB_STORAGE, "DEVICE_FORMAT_ID"},
    {&TFrORDER::kvtWO_PROD_COMP_SUBCO, "CONTRACTOR_NAME", "CONTRACTOR_ID", &TDMM::kvtHB_CUSTOMERS, "ORG_SHORT_NAME"},
    {&TFrORDER::kvtWO_PROD_COMP_PREPR, "ADDWORK_NAME_MU", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME_MU"},
    {&TFrORDER::kvtWO_PROD_COMP_PREPR, "ALG_ID", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ALG_ID"},
    {&TFrORDER::kvtWO_PROD_COMP_PREPR, "NAME", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME"},
    {&TFrORDER::kvtWO_PROD_COMP_POSTP, "ADDWORK_NAME_MU", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME_MU"},
    {&TFrORDER::kvtWO_PROD_COMP_POSTP, "ALG_ID", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "ALG_ID"},
    {&TFrORDER::kvtWO_PROD_COMP_POSTP, "NAME", "ADDWORK_ID", &TDMM::kvtHB_ADDWORKS, "NAME"},
    {&TFrORDER::kvtWO_MESSAGES, "AUTHOR", "AUTHOR_ID", &TDMM::kvtHB_USERS, "NAME"},
};


// The rows whose field equals the value, through the field's hash index. A load drops a list's
// indexes, so the index is made again on the first read after it (on the list's own thread;
// elsewhere the rows are scanned).
std::vector<TkvtDataRecord *> RowsByField(const TkvtDataList *AList, const QString &AField, const TFieldValue &AValue)
{
    // Building an index writes to the list although the caller merely reads it, hence the
    // const_cast. The thread test keeps that write on the thread the list belongs to.
    if (!AList->HasIndex(AField) && QThread::currentThread() == AList->thread())
        const_cast<TkvtDataList *>(AList)->CreateIndex(AField);
    return AList->FindAllByFieldFast(AField, AValue);
}

// Gives the first match, or null when no row has the value. Where several rows match, the order in
// which the search returns them decides, so use it for fields expected to be unique or where any
// match will do.
TkvtDataRecord *RowByField(const TkvtDataList *AList, const QString &AField, const TFieldValue &AValue)
{
    const std::vector<TkvtDataRecord *> rows = RowsByField(AList, AField, AValue);
    return rows.empty() ? nullptr : rows.front();
}

} // namespace

// Needs the data module, since the handbooks are its members; without it the method returns before
// the clearing, and the lists keep the fields they have.
void TFrORDER::AddLookupFields()
{
    if (!DMM)
        return;
    // Clearing comes first so that a repeated call replaces the definitions instead of adding them
    // a second time. It covers each list in FLists, also one with no row in kLookups.
    for (TkvtDataList *list : FLists)
        list->VirtualFields().Clear();
    for (const TLookupDef &def : kLookups)
        (this->*def.List)()->AddVirtualField(QLatin1String(def.Field), QLatin1String(def.Key), DMM->*def.Source,
                                             fID, QLatin1String(def.Result));
}

// Builds the order's short label from up to three parts. Order 1520 with bill number 88 and
// POSTPAY_FL set gives "1520 | 88 | П"; with neither it is just "1520". An id of zero or below has
// no number to show yet and gives the dots.
QString TFrORDER::OrderShortText(const TkvtDataRecord *AOrder) const
{
    const qint64 id = AOrder->GetInt64(fID);
    if (id <= 0)
        return QStringLiteral(".........");
    QString text = QString::number(id);
    // The bill is found by its ORDER_ID, and the first match supplies the number. Without the data
    // module or a bill this part is left out, and the postpay mark below is still added.
    if (DMM)
        if (const TkvtDataRecord *bill = RowByField(DMM->kvtBK_DOCS_1_SCH, QStringLiteral("ORDER_ID"), TFieldValue(id)))
            text += QStringLiteral(" | ") + bill->GetField(QStringLiteral("NUM")).AsString();
    if (AOrder->GetField(QStringLiteral("POSTPAY_FL")).AsBoolean())
        text += QStringLiteral(" | П");
    return text;
}

// Joins the status name and the order's production counter: a status named "Печать" with a counter
// of 3 gives "Печать | 3".
QString TFrORDER::StatusExText(const TkvtDataRecord *AOrder) const
{
    if (!DMM)
        return {};
    // A null STATUS_ID skips the search and takes the same way out as an unknown status: an empty
    // name.
    const TFieldValue statusID = AOrder->GetField(QStringLiteral("STATUS_ID"));
    const TkvtDataRecord *status =
        statusID.IsNull() ? nullptr : RowByField(DMM->kvtHB_ST_ORDERS_STATUSES, fID, statusID);
    const QString name = status ? status->GetField(QStringLiteral("NAME")).AsString() : QString();
    // Returning here keeps a counter from standing alone behind a separator when there is no
    // status name.
    if (name.isEmpty())
        return name;
    return name + QStringLiteral(" | ") + AOrder->GetField(QStringLiteral("PROD_COUNTER_REAL")).AsString();
}

// Lists the names of the order's items, sorted and without repeats. Items "Флаер", " флаер" and
// "Баннер" give two names, "Баннер" first.
QString TFrORDER::OrderContentText(const TkvtDataRecord *AOrder) const
{
    const qint64 id = AOrder->GetInt64(fID);
    // Zero alone is turned away here, unlike in OrderShortText: an order with a negative id can
    // already have items that point to it through PARENT_ID.
    if (id == 0)
        return {};
    QStringList names;
    for (const TkvtDataRecord *item : RowsByField(kvtWO_PROD(), fPARENT_ID, TFieldValue(id))) {
        const QString name = item->GetField(QStringLiteral("NAME")).AsString().trimmed();
        if (!name.isEmpty())
            names << name;
    }
    // std::unique drops equal neighbours only, so the sort must come first and use the same
    // case-insensitive comparison. With another comparison, repeats could stay apart and survive.
    // The sort is not stable, so which spelling of a repeated name remains is not fixed.
    std::sort(names.begin(), names.end(),
              [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) == 0; }),
                names.end());
    return names.join(QStringLiteral(" | "));
}

// Registers the three text methods as fields of the orders list. The lambdas capture the frame
// itself, so the fields must not be evaluated once the frame is gone.
void TFrORDER::AddComputedFields()
{
    TkvtDataList *orders = kvtWO_ORDERS();
    orders->AddComputedField(QStringLiteral("ORDER_SHORT"),
                             [this](const TkvtDataRecord *ARec) { return Rtl::TVariant(OrderShortText(ARec)); });
    orders->AddComputedField(QStringLiteral("STATUS_EX"),
                             [this](const TkvtDataRecord *ARec) { return Rtl::TVariant(StatusExText(ARec)); });
    orders->AddComputedField(QStringLiteral("ORDER_CONTENT"),
                             [this](const TkvtDataRecord *ARec) { return Rtl::TVariant(OrderContentText(ARec)); });
}

// Moves the child rows of one parent from its old id to its new one; a null list is skipped. The
// new id comes before the old one in the arguments, and swapping them would search for the wrong
// rows.
void TFrORDER::UpdateChildParentIDs(TkvtDataList *AChildDL, qint64 ANewID, qint64 AOldID)
{
    if (!AChildDL)
        return;
    // The matching rows are gathered in a vector of their own before the first write. That matters
    // because the loop changes the very field the search and its index go by.
    for (TkvtDataRecord *row : RowsByField(AChildDL, fPARENT_ID, TFieldValue(AOldID)))
        row->SetField(fPARENT_ID, TFieldValue(ANewID));
}

// Passes a parent's new id on to the lists directly below it. When order -5 becomes 1520, the call
// (0, 1520, -5) rewrites PARENT_ID in the items and messages that held -5. It goes one level down:
// components refer to an item's id, not the order's, so each row that gets a new id needs its own
// call with its own table index.
void TFrORDER::PropagateParentIDs(int ATableIndex, qint64 ANewID, qint64 AOldID)
{
    // The index names the parent's table, as the children show: 0 for orders, 1 for items, 3 for
    // item components. Other values, 2 among them, pass nothing on.
    switch (ATableIndex) {
    case 0:
        UpdateChildParentIDs(kvtWO_PROD(), ANewID, AOldID);
        UpdateChildParentIDs(kvtWO_MESSAGES(), ANewID, AOldID);
        break;
    case 1:
        UpdateChildParentIDs(kvtWO_PROD_FORM(), ANewID, AOldID);
        UpdateChildParentIDs(kvtWO_PROD_COMP(), ANewID, AOldID);
        break;
    case 3:
        UpdateChildParentIDs(kvtWO_PROD_COMP_MAT(), ANewID, AOldID);
        UpdateChildParentIDs(kvtWO_PROD_COMP_PREPR(), ANewID, AOldID);
        UpdateChildParentIDs(kvtWO_PROD_COMP_POSTP(), ANewID, AOldID);
        UpdateChildParentIDs(kvtWO_PROD_COMP_SUBCO(), ANewID, AOldID);
        break;
    default:
        break;
    }
}
