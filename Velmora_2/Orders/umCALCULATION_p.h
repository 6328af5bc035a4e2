#pragma once

#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// What the parts of the calculation share: the field names, the pending writes of a walk and the
// walk itself.
namespace Calculation {

// ---- Field names ----
// Order
inline const QString fBLOCK_RECALC_FL = QStringLiteral("BLOCK_RECALC_FL");
inline const QString fPAYMENT_TYPE_ID = QStringLiteral("PAYMENT_TYPE_ID");
inline const QString fDELIVERY_COST = QStringLiteral("DELIVERY_COST");
inline const QString fPAYMENT_SUM = QStringLiteral("PAYMENT_SUM");
inline const QString fORD_DISC_MARKUP_PERCENT = QStringLiteral("ORD_DISC_MARKUP_PERCENT");
inline const QString fFIRST_SUM = QStringLiteral("FIRST_SUM");
inline const QString fRETAIL_SUM = QStringLiteral("RETAIL_SUM");
inline const QString fBALANCE_SUM = QStringLiteral("BALANCE_SUM");
inline const QString fINCOME_SUM = QStringLiteral("INCOME_SUM");
inline const QString fORD_DISC_MARKUP_REAL = QStringLiteral("ORD_DISC_MARKUP_REAL");
// Item
inline const QString fQUANTITY = QStringLiteral("QUANTITY");
inline const QString fQUANTITY_CUSTOM = QStringLiteral("QUANTITY_CUSTOM");
inline const QString fQUANTITY_CUSTOM_FL = QStringLiteral("QUANTITY_CUSTOM_FL");
inline const QString fPRICE_FOR_COMPL_FL = QStringLiteral("PRICE_FOR_COMPL_FL");
inline const QString fQUANTITY_IN_COMPL = QStringLiteral("QUANTITY_IN_COMPL");
inline const QString fADDWORKS_INCL_FL = QStringLiteral("ADDWORKS_INCL_FL");
inline const QString fMATERIALS_INCL_FL = QStringLiteral("MATERIALS_INCL_FL");
inline const QString fPRICE_TYPE_ID = QStringLiteral("PRICE_TYPE_ID");
inline const QString fDISC_MARKUP_TYPE_ID = QStringLiteral("DISC_MARKUP_TYPE_ID");
inline const QString fDISC_MARKUP_PERCENT = QStringLiteral("DISC_MARKUP_PERCENT");
inline const QString fDISC_MARKUP_REAL = QStringLiteral("DISC_MARKUP_REAL");
inline const QString fFIRST_MANUAL_PRICE = QStringLiteral("FIRST_MANUAL_PRICE");
inline const QString fRET_MANUAL_PRICE = QStringLiteral("RET_MANUAL_PRICE");
inline const QString fFIRST_TOTAL_COST = QStringLiteral("FIRST_TOTAL_COST");
inline const QString fRET_TOTAL_COST = QStringLiteral("RET_TOTAL_COST");
inline const QString fRET_TOTAL_COST_ORIG = QStringLiteral("RET_TOTAL_COST_ORIG");
inline const QString fRET_TOTAL_COST_DES = QStringLiteral("RET_TOTAL_COST_DES");
inline const QString fRET_TOTAL_COST_EXCL_DES = QStringLiteral("RET_TOTAL_COST_EXCL_DES");
inline const QString fIS_EXISTS_DESIGN_FL = QStringLiteral("IS_EXISTS_DESIGN_FL");
inline const QString fFIRST_ITEM_PRICE = QStringLiteral("FIRST_ITEM_PRICE");
inline const QString fRET_ITEM_PRICE = QStringLiteral("RET_ITEM_PRICE");
// Component
inline const QString fACTIVE_FL = QStringLiteral("ACTIVE_FL");
inline const QString fCOMP_TYPE_ID = QStringLiteral("COMP_TYPE_ID");
inline const QString fWORK_TYPE_ID = QStringLiteral("WORK_TYPE_ID");
inline const QString fDEVICE_ID = QStringLiteral("DEVICE_ID");
inline const QString fDEVICE_TYPE_ID = QStringLiteral("DEVICE_TYPE_ID");
inline const QString fMATERIAL_ID = QStringLiteral("MATERIAL_ID");
inline const QString fPRINTFORMAT_ID = QStringLiteral("PRINTFORMAT_ID");
inline const QString fCOLOR_ID = QStringLiteral("COLOR_ID");
inline const QString fIMPOS_ID = QStringLiteral("IMPOS_ID");
inline const QString fIMPOS_PAGE_CNT = QStringLiteral("IMPOS_PAGE_CNT");
inline const QString fLAY_WIDTH = QStringLiteral("LAY_WIDTH");
inline const QString fLAY_HEIGHT = QStringLiteral("LAY_HEIGHT");
inline const QString fLAY_MARGINS = QStringLiteral("LAY_MARGINS");
inline const QString fAUTO_ORIENT_FL = QStringLiteral("AUTO_ORIENT_FL");
inline const QString fONE_LAY_FL = QStringLiteral("ONE_LAY_FL");
inline const QString fLISTING_FL = QStringLiteral("LISTING_FL");
inline const QString fLISTING = QStringLiteral("LISTING");
inline const QString fMATERIAL_CONTRA_FL = QStringLiteral("MATERIAL_CONTRA_FL");
inline const QString fDELAYED_PRINTING_FL = QStringLiteral("DELAYED_PRINTING_FL");
inline const QString fADJUST_LISTING_TH = QStringLiteral("ADJUST_LISTING_TH");
inline const QString fSALES_QUANTITY_FL = QStringLiteral("SALES_QUANTITY_FL");
inline const QString fSALES_QUANTITY = QStringLiteral("SALES_QUANTITY");
inline const QString fSALES_RATIO = QStringLiteral("SALES_RATIO");
inline const QString fCUT_CONTOUR_LENGTH_FL = QStringLiteral("CUT_CONTOUR_LENGTH_FL");
inline const QString fCUT_CONTOUR_LENGTH = QStringLiteral("CUT_CONTOUR_LENGTH");
inline const QString fCRUCIBLE_RATIO = QStringLiteral("CRUCIBLE_RATIO");
inline const QString fPARENTCOMP_ID = QStringLiteral("PARENTCOMP_ID");
inline const QString fINTERNAL_INDEX = QStringLiteral("INTERNAL_INDEX");
inline const QString fPRICEKOEFF_ID = QStringLiteral("PRICEKOEFF_ID");
inline const QString fFIRST_CONTRA_COST = QStringLiteral("FIRST_CONTRA_COST");
inline const QString fRET_CONTRA_COST = QStringLiteral("RET_CONTRA_COST");
inline const QString fFIRST_MAT_COST = QStringLiteral("FIRST_MAT_COST");
inline const QString fRET_MAT_COST = QStringLiteral("RET_MAT_COST");
inline const QString fFIRST_PRINT_COST = QStringLiteral("FIRST_PRINT_COST");
inline const QString fRET_PRINT_COST = QStringLiteral("RET_PRINT_COST");
inline const QString fFIRST_PREPR_COST = QStringLiteral("FIRST_PREPR_COST");
inline const QString fRET_PREPR_COST = QStringLiteral("RET_PREPR_COST");
inline const QString fFIRST_POSTP_COST = QStringLiteral("FIRST_POSTP_COST");
inline const QString fRET_POSTP_COST = QStringLiteral("RET_POSTP_COST");
inline const QString fCOMP_INFO_HORCNT = QStringLiteral("COMP_INFO_HORCNT");
inline const QString fCOMP_INFO_VERCNT = QStringLiteral("COMP_INFO_VERCNT");
inline const QString fCOMP_INFO_ON_SHEET = QStringLiteral("COMP_INFO_ON_SHEET");
inline const QString fCOMP_INFO_TOTAL_ITEMS = QStringLiteral("COMP_INFO_TOTAL_ITEMS");
inline const QString fCOMP_INFO_PR_AREA = QStringLiteral("COMP_INFO_PR_AREA");
inline const QString fCOMP_INFO_MPAGE_1 = QStringLiteral("COMP_INFO_MPAGE_1");
inline const QString fCOMP_INFO_MPAGE_2 = QStringLiteral("COMP_INFO_MPAGE_2");
inline const QString fCOMP_INFO_MPAGE_3 = QStringLiteral("COMP_INFO_MPAGE_3");
inline const QString fCOMP_INFO_MATERIAL = QStringLiteral("COMP_INFO_MATERIAL");
// Work
inline const QString fADDWORK_ID = QStringLiteral("ADDWORK_ID");
inline const QString fARBITRARY_NUMBER = QStringLiteral("ARBITRARY_NUMBER");
inline const QString fNUMBER_PER_ITEM = QStringLiteral("NUMBER_PER_ITEM");
inline const QString fEYELETS_DIST = QStringLiteral("EYELETS_DIST");
inline const QString fFIRST_PRICE = QStringLiteral("FIRST_PRICE");
inline const QString fRET_PRICE = QStringLiteral("RET_PRICE");
inline const QString fFIRST_COST = QStringLiteral("FIRST_COST");
inline const QString fRET_COST = QStringLiteral("RET_COST");
inline const QString fQUANTITY_ITEMS = QStringLiteral("QUANTITY_ITEMS");
inline const QString fPERCENT = QStringLiteral("PERCENT");
inline const QString fFIXED_COST = QStringLiteral("FIXED_COST");

// Rates of a currency id of the cache; 0 for roubles and unknown ids.
double CurrencyRate(const TCalcCache &ACache, int ACurrencyID);

// The routines of the public surface with the cache given.
TPrintPrice LookupPrintPriceIn(TCalcCache &ACache, int ACalcMethod, int ADeviceType, int ADeviceID, double AX,
                               int APriceBase, int ABaseColorID, int AFront, int ABack, int AFormatID);
void GetAddWorkPriceIn(const TCalcCache &ACache, int AAlgID, int AAddworkID, int ACalcMethod, TAddWorkPrice &APrice,
                       const QString &ABreakColumn, double AX);

class TCalcRun;

// The values a walk has written, not yet in the lists: per record in the order of its first write,
// each field once, in the order of its first write. A value its cell holds already, of the same
// type and bits, is not kept: the cell reads the same.
class TPendingWrites {
public:
    // Room for about that many records.
    void Reserve(qsizetype ARecords);
    // AColumn is the field's column in the record's list, below 0 for a field without one (the
    // name tells those apart).
    const TFieldValue *Find(const TkvtDataRecord *ARecord, int AColumn, const QString &AFieldName) const;
    void Set(TkvtDataRecord *ARecord, int AColumn, const QString &AFieldName, TFieldValue AValue);
    // Each value that differs from its cell through SetField, in that order.
    void Commit();

private:
    struct TFieldWrite {
        QString Name;
        int Column;
        TFieldValue Value;

        bool Names(int AColumn, const QString &AFieldName) const
        {
            return AColumn >= 0 ? Column == AColumn : Column < 0 && Name == AFieldName;
        }
    };
    // Columns below this are marked in a record's mask when written, so that a read of another
    // column needs no search.
    static constexpr int kMaskedColumns = 128;
    struct TRecordWrites {
        TkvtDataRecord *Record = nullptr;
        // Its entry in FWidths.
        size_t Width = 0;
        std::vector<TFieldWrite> Fields;
        std::array<quint64, kMaskedColumns / 64> Written{};

        bool MayHold(int AColumn) const
        {
            return AColumn < 0 || AColumn >= kMaskedColumns || (Written[size_t(AColumn) / 64] >> (AColumn % 64)) & 1;
        }
        void Mark(int AColumn)
        {
            if (AColumn >= 0 && AColumn < kMaskedColumns)
                Written[size_t(AColumn) / 64] |= quint64(1) << (AColumn % 64);
        }
    };
    // The record's place in FRecords, -1 for none.
    int SlotOf(const TkvtDataRecord *ARecord) const;

    QHash<const TkvtDataRecord *, int> FSlots;
    std::vector<TRecordWrites> FRecords;
    // The most fields a record of each list got so far, the room a new record's fields get.
    std::vector<std::pair<const TkvtDataList *, size_t>> FWidths;
    mutable const TkvtDataRecord *FLastRecord = nullptr;
    mutable int FLastSlot = -1;
};

// A row of the order tab as a walk sees it: its own cells under what the walk wrote.
class TCalcRow {
public:
    TCalcRow() = default;
    TCalcRow(TkvtDataRecord *ARecord, TCalcRun *ARun) : FRecord(ARecord), FRun(ARun) {}

    explicit operator bool() const { return FRecord != nullptr; }
    TkvtDataRecord *Record() const { return FRecord; }

    TFieldValue Get(const QString &AFieldName) const;
    qint32 Int(const QString &AFieldName) const;
    qint64 Int64(const QString &AFieldName) const;
    double Float(const QString &AFieldName) const;
    bool Bool(const QString &AFieldName) const;
    void Set(const QString &AFieldName, TFieldValue AValue) const;

private:
    // The value read; null without a record. Valid until the next read.
    TFieldValue Ref(const QString &AFieldName) const;

    TkvtDataRecord *FRecord = nullptr;
    TCalcRun *FRun = nullptr;
};

// One walk over the rows of an order tab. The rows of each list are mapped by ID (the first row
// of an id) and grouped by PARENT_ID (in list order) when first asked for.
class TCalcRun {
public:
    TCalcRun(ICalcOrderTab *ATab, TCalcCache &ACache);
    TCalcRun(const TCalcRun &) = delete;
    TCalcRun &operator=(const TCalcRun &) = delete;

    TCalcCache &Cache() const { return FCache; }
    TCalcRow Row(TkvtDataRecord *ARecord) { return TCalcRow(ARecord, this); }
    // The value a walk sees: the one it wrote, else the cell (a virtual field by that name first).
    TFieldValue Read(const TkvtDataRecord *ARecord, const QString &AFieldName);
    void Write(TkvtDataRecord *ARecord, const QString &AFieldName, TFieldValue AValue);
    TCalcRow Find(TkvtDataList *AList, qint64 AID);
    const std::vector<TkvtDataRecord *> &Children(TkvtDataList *AList, qint64 AParentID);
    TkvtDataList *Orders() const { return FTab->kvtWO_ORDERS(); }
    TkvtDataList *Items() const { return FTab->kvtWO_PROD(); }
    TkvtDataList *Components() const { return FTab->kvtWO_PROD_COMP(); }
    TkvtDataList *PrePress() const { return FTab->kvtWO_PROD_COMP_PREPR(); }
    TkvtDataList *PostPress() const { return FTab->kvtWO_PROD_COMP_POSTP(); }

    // QUANTITY_CUSTOM when QUANTITY_CUSTOM_FL, else QUANTITY; 0 without an item.
    static qint32 ItemQuantity(const TCalcRow &AItem);
    // The component a laminating or thermo-press component follows: by ID, or, for a negative
    // PARENTCOMP_ID (a position while the parent has no server id), by INTERNAL_INDEX among the
    // other components of its item.
    TCalcRow ParentComponent(const TCalcRow &AComponent);

    // The whole order: components (a parent before the component that follows it), their works,
    // the items and the order.
    void RecalcOrder(const TCalcRow &AOrder);
    void CalcComponent(const TCalcRow &AComponent);
    void CalcAddWork(const TCalcRow &AWork);
    // The same with the work's component (the first of its PARENT_ID) and that component's item
    // quantity found already.
    void CalcAddWork(const TCalcRow &AWork, const TCalcRow &AComponent, double AQuantity);
    void CalcItemTotals(const TCalcRow &AItem);
    void CalcOrderTotals(const TCalcRow &AOrder);
    // Whether the component's print found its price in this walk.
    void NotePrintPrice(const TkvtDataRecord *AComponent, bool AHasPrice) { FPrintPrices[AComponent] = AHasPrice; }
    // The writes, and what the walk found of the prints' prices.
    void Commit();

private:
    static constexpr int kVirtualColumn = -2;
    struct TListRows {
        QHash<qint64, TkvtDataRecord *> ByID;
        QHash<qint64, std::vector<TkvtDataRecord *>> ByParent;
        // Column of a field name; kVirtualColumn for a virtual field, -1 for none.
        QHash<QString, int> Columns;
    };

    TListRows &RowsOf(const TkvtDataList *AList);
    // The field's column in the list, kVirtualColumn for a virtual field, -1 for none.
    int ColumnOf(const TkvtDataList *AList, const QString &AFieldName);
    // Prices the component once per walk, its parent first when the parent is priced in this walk.
    void CalcComponentInWalk(TkvtDataRecord *AComponent);

    ICalcOrderTab *FTab;
    TCalcCache &FCache;
    TPendingWrites FWrites;
    // A walk reads a few lists: a search through them costs less than hashing.
    std::vector<std::pair<const TkvtDataList *, std::unique_ptr<TListRows>>> FRows;
    const TkvtDataList *FLastList = nullptr;
    TListRows *FLastRows = nullptr;
    // The lists' Columns by the address of a name's text.
    TColumnsByName<512> FByNameText;
    // The components of the walk and how far each is priced.
    enum class TWalkState : quint8 { wsWaiting, wsPricing, wsPriced };
    std::unordered_map<const TkvtDataRecord *, TWalkState> FWalkComponents;
    std::unordered_map<const TkvtDataRecord *, bool> FPrintPrices;
};

} // namespace Calculation
