// The orders workspace's top menu commands: the print forms and the bill of the current order,
// and its sale receipt with the receipt's positions and payment types.

#include "Velmora_2/Orders/uORDERS.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umVatRates.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <algorithm>

namespace {

// Opens print forms and bills for the order selected in the current tab, and runs its receipt from
// the opening sums through to the booked payment. The receipt path works out what is owed and what
// went through the register, picks sale or refund, fills a header row and the positions, and shows
// a modal dialog. After confirmation it reads the header back, adds a payment row, updates the
// order's sums, saves, and refreshes the order card. Payment types are translated on the way in
// and back on the way out, because orders and receipts number them differently. The order is taken
// from the grid's current record, and without one every command returns at once.
const QString kQuantity = QStringLiteral("QUANTITY");
const QString kItemPrice = QStringLiteral("RET_ITEM_PRICE");
const QString kTotal = QStringLiteral("RET_TOTAL_COST");
const QString kCheckSum = QStringLiteral("CHECK_SUM");
const QString kPaymentTypeID = QStringLiteral("PAYMENT_TYPE_ID");
const QString kPaymentSum = QStringLiteral("PAYMENT_SUM");
const QString kCashSum = QStringLiteral("CACHE_SUM");
const QString kCardSum = QStringLiteral("ELECTR_SUM");

// Sign of the subject of settlement: goods and services 1, the delivery 4; method of
// settlement 4, full payment; the tax type of positions without VAT.
constexpr int kSubjectGoods = 1;
constexpr int kSubjectDelivery = 4;
constexpr int kFullSettlement = 4;
constexpr int kNoVatTaxType = 6;

Rtl::TDateTime Now() { return Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()); }

// Returns null when the tab has no grid, the grid has no data list, or no record is current. The
// list is tested first, so the grid is not asked for a record before it has data.
TkvtDataRecord *CurrentOrder(IOrdersTabFrame &AFrame)
{
    TkvtVTAdapter *grid = AFrame.Order().vtaWO_ORDERS();
    return grid && grid->DataList() ? grid->CurrentRecord() : nullptr;
}

// Takes the receipt's numbering of payment types, not the order's: 0 is cash, 1 card, 2 both. Any
// other value gets the general wording without a payment method.
QString PaymentComment(int AReceiptType, bool ARefund)
{
    if (ARefund)
        switch (AReceiptType) {
        case 0: return QStringLiteral("Возврат по чеку наличными");
        case 1: return QStringLiteral("Возврат по чеку на карту");
        case 2: return QStringLiteral("Возврат по чеку наличными и на карту");
        default: return QStringLiteral("Возврат по чеку");
        }
    switch (AReceiptType) {
    case 0: return QStringLiteral("Оплата чека наличными");
    case 1: return QStringLiteral("Оплата чека картой");
    case 2: return QStringLiteral("Оплата чека наличными и картой");
    default: return QStringLiteral("Оплата чека");
    }
}

} // namespace

// Folds order types 1, 2 and 4 into receipt type 1 (card), and 3 into 2 (cash and card).
// Everything else, including an unset 0, becomes cash.
int TFrORDERS::ReceiptPaymentType(int AOrderPaymentType)
{
    switch (AOrderPaymentType) {
    case 1:
    case 2:
    case 4: return 1;
    case 3: return 2;
    default: return 0;
    }
}

// Not a full inverse of ReceiptPaymentType: an order of type 4 opens a receipt of type 1, and that
// comes back as order type 1. Types 0, 1 and 3 survive the round trip.
int TFrORDERS::OrderPaymentType(int AReceiptPaymentType)
{
    switch (AReceiptPaymentType) {
    case 1: return 1;
    case 2: return 3;
    default: return 0;
    }
}

void TFrORDERS::ShowOrderBlank(TBlankMode AMode)
{
    IOrdersTabFrame *frame = CurrentTabFrame();
    if (!frame || !CurrentOrder(*frame) || !gSections.ShowBlank)
        return;
    gSections.ShowBlank(AMode);
}

// Shows the order's bill if there is one and starts creating it otherwise.
void TFrORDERS::ShowOrderBill(IOrdersTabFrame &AFrame)
{
    if (!CurrentOrder(AFrame) || !DMM || !DMM->kvtBK_DOCS_1_SCH)
        return;
    const TkvtDataRecord *bill =
        DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ORDER_ID"), AFrame.Order().CurOrderID());
    // A negative ID marks a bill row that does not have its server ID yet, so the user is asked to
    // repeat the command instead of getting a form or a second bill.
    if (bill && bill->GetInt64(fID) < 0) {
        ShowToast(QStringLiteral("Счёт ещё формируется на сервере...\r\nПовторите через пару секунд"),
                  TkvtToastType::ttWarning);
        return;
    }
    if (!bill)
        KeyCreateBill();
    else if (gSections.ShowBlank)
        gSections.ShowBlank(TBlankMode::bmBILL);
}

// Finds one tax type for the whole receipt. An undeleted bill of the order decides first, then the
// order's own company. The result -1 means neither was found, and FillFiscCheckPositions then uses
// each item's own VAT.
int TFrORDERS::OrderReceiptTaxType(const TkvtDataRecord &AOrder)
{
    if (!DMM)
        return -1;
    if (const TkvtDataRecord *bill =
            DMM->kvtBK_DOCS_1_SCH ? DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ORDER_ID"), AOrder.GetInt64(fID)) : nullptr;
        bill && !bill->GetBool(fDELETED))
        return VatRates::ReceiptTaxType(bill->GetInt(QStringLiteral("VAT_VALUE_ID")));
    if (const TkvtDataRecord *company = DMM->kvtHB_OUR_COMPANIES
                                            ? DMM->kvtHB_OUR_COMPANIES->FindByField(fID, AOrder.GetInt64(QStringLiteral("OUR_COMPANY_ID")))
                                            : nullptr)
        return VatRates::ReceiptTaxType(company->GetInt(QStringLiteral("VAT_VALUE")));
    return -1;
}

// Rebuilds the positions from the order's items plus a delivery line, then corrects the last line
// so the total matches RETAIL_SUM. A null AItems still allows a delivery line, and a null
// APositions does nothing.
void TFrORDERS::FillFiscCheckPositions(TkvtDataList *APositions, const TkvtDataList *AItems,
                                       const TkvtDataRecord &AOrder, int ATaxType)
{
    if (!APositions)
        return;
    // Held to the end of the method, so the correction of the last line falls under the same lock
    // as the filling.
    const Threading::TWriteGuard write(APositions->Lock());
    APositions->Clear();
    const auto add = [APositions](const QString &AName, int AQuantity, double ATotal, double AVat, int ASubject) {
        // Counted before the row is added, so numbering starts at 1 in the freshly cleared list.
        const int number = APositions->Count() + 1;
        TkvtDataRecord *row = APositions->Add();
        row->SetField(fID, TFieldValue(number));
        row->SetField(fNAME, TFieldValue(AName));
        row->SetField(kQuantity, TFieldValue(AQuantity));
        // The price is derived from the total, so AQuantity must not be zero: items with zero
        // quantity are skipped below, and delivery passes 1.
        row->SetField(kItemPrice, TFieldValue(ATotal / AQuantity));
        row->SetField(kTotal, TFieldValue(ATotal));
        row->SetField(QStringLiteral("VAT"), TFieldValue(AVat));
        row->SetField(QStringLiteral("PRIZN_PREDM_RASCH_ID"), TFieldValue(ASubject));
        row->SetField(QStringLiteral("PRIZN_SPOS_RASCH_ID"), TFieldValue(kFullSettlement));
    };
    if (AItems) {
        const Threading::TReadGuard read(AItems->Lock());
        std::vector<TkvtDataRecord *> items = AItems->FindAllByField(fPARENT_ID, AOrder.GetInt64(fID));
        // Ordering by ID keeps the numbering repeatable and settles which item comes last, which
        // matters for the correction below.
        std::sort(items.begin(), items.end(),
                  [](const TkvtDataRecord *A, const TkvtDataRecord *B) { return A->GetInt64(fID) < B->GetInt64(fID); });
        for (const TkvtDataRecord *item : items) {
            // A custom quantity replaces the ordinary one only when its flag is set, even if the
            // custom value is zero, in which case the item is left out.
            const int quantity = int(item->GetBool(QStringLiteral("QUANTITY_CUSTOM_FL"))
                                         ? item->GetInt64(QStringLiteral("QUANTITY_CUSTOM"))
                                         : item->GetInt64(kQuantity));
            const QString name = item->GetStr(fNAME).trimmed();
            if (quantity == 0 || name.isEmpty())
                continue;
            const double vat = item->GetFloat(QStringLiteral("VAT"));
            // A receipt-wide tax type of 0 or more wins. Otherwise the item's own nonzero VAT
            // value is used, and zero becomes the type for no VAT.
            add(item->GetStr(fNAME), quantity, item->GetFloat(kTotal),
                ATaxType >= 0 ? ATaxType : vat != 0 ? vat : kNoVatTaxType, kSubjectGoods);
        }
    }
    const double delivery = AOrder.GetFloat(QStringLiteral("DELIVERY_COST"));
    if (delivery > 0)
        add(QStringLiteral("Доставка"), 1, delivery, ATaxType >= 0 ? ATaxType : kNoVatTaxType, kSubjectDelivery);
    // A cash or card order drops the kopecks of its lines: the last line gives them up, so the
    // receipt's lines add up to the order's sum.
    double sum = 0;
    for (const TkvtDataRecord *row : APositions->GetAll())
        sum += row->GetFloat(kTotal);
    // Rounding removes floating-point residue, so the comparison with zero below is meaningful.
    // Lines of 100.40 and 50.30 against a RETAIL_SUM of 150.00 give 0.70.
    const double difference = Rtl::RoundMoney(sum - AOrder.GetFloat(QStringLiteral("RETAIL_SUM")));
    if (APositions->Count() == 0 || difference == 0)
        return;
    // The last row is the delivery line when there is one. With a difference of 0.70, a last line
    // of 50.30 for 2 pieces becomes 49.60 at 24.80 each; a negative difference raises the line
    // instead.
    TkvtDataRecord *last = APositions->GetAll().back();
    const double total = Rtl::RoundMoney(last->GetFloat(kTotal) - difference);
    last->SetField(kTotal, TFieldValue(total));
    last->SetField(kItemPrice, TFieldValue(total / last->GetInt(kQuantity)));
}

void TFrORDERS::PrintFiscCheck(IOrdersTabFrame &AFrame)
{
    IFrORDER &tab = AFrame.Order();
    TkvtDataRecord *order = CurrentOrder(AFrame);
    if (!order)
        return;
    const qint64 orderID = tab.CurOrderID();
    // What went through the register for the order, by kind: the payments its receipts booked,
    // refunds below zero. Payments taken outside the register are no register's to give back.
    double paidCash = 0, paidCard = 0;
    // A nonzero CHECK_SUM is what tells a register payment from the others. A cash sale of 500 and
    // a refund booked as -200 leave 300 in paidCash.
    for (const TkvtDataRecord *payment : tab.kvtWO_PAYMENTS()->FindAllByField(fPARENT_ID, orderID))
        if (!payment->GetBool(fDELETED) && payment->GetFloat(kCheckSum) != 0) {
            paidCash += payment->GetFloat(kCashSum);
            paidCard += payment->GetFloat(kCardSum);
        }
    paidCash = std::max(0.0, Rtl::RoundMoney(paidCash));
    paidCard = std::max(0.0, Rtl::RoundMoney(paidCard));
    const double paid = Rtl::RoundMoney(paidCash + paidCard);
    // A receipt is for what the order still owes; a paid order opens the refund of what the
    // register took.
    const double due =
        std::max(0.0, Rtl::RoundMoney(order->GetFloat(QStringLiteral("RETAIL_SUM")) - order->GetFloat(kPaymentSum)));
    if (due <= 0 && paid <= 0) {
        if (gShell.Dialogs)
            gShell.Dialogs->ShowWarningMessage(
                QStringLiteral("Уведомление"),
                Rtl::Format(QStringLiteral("В заказе № %d нечего оплачивать и нечего возвращать: чек не открыт"), {orderID}));
        return;
    }
    // An outstanding amount takes precedence over a refund. An order of 1000 with 400 paid opens a
    // sale for 600; a refund opens only when nothing is due and the register took something.
    const int receiptKind = due > 0 ? kReceiptKindSale : kReceiptKindSaleRefund;
    std::unique_ptr<IfrmFiscCheck> dialog = gSections.CreateFiscCheck ? gSections.CreateFiscCheck() : nullptr;
    TkvtDataNavigator *nav = dialog ? dialog->CheckNavigator() : nullptr;
    TkvtDataList *check = nav ? nav->DataList() : nullptr;
    if (!check)
        return;
    dialog->SetOrderCaption(QStringLiteral("Заказ ") + QString::number(orderID));

    const int receiptType = ReceiptPaymentType(order->GetInt(kPaymentTypeID));
    const double checkSum = receiptKind == kReceiptKindSale ? due : paid;
    {
        // Covers the filling of the header row and ends with this block, before the positions are
        // filled and the dialog is shown.
        const TkvtEventsHold hold(check);
        check->Clear();
        TkvtDataRecord *row = check->Add();
        row->SetField(QStringLiteral("PRIZN_RASCH_ID"), TFieldValue(receiptKind));
        row->SetField(QStringLiteral("PRIZN_SPOS_RASCH_ID"), TFieldValue(kFullSettlement));
        row->SetField(kPaymentTypeID, TFieldValue(receiptType));
        row->SetField(QStringLiteral("CHECK_TYPE_ID"), TFieldValue(0));
        row->SetField(kCheckSum, TFieldValue(checkSum));
        row->SetField(QStringLiteral("DUE_SUM"), TFieldValue(due));
        row->SetField(QStringLiteral("PAID_SUM"), TFieldValue(paid));
        row->SetField(QStringLiteral("PAID_CASH"), TFieldValue(paidCash));
        row->SetField(QStringLiteral("PAID_CARD"), TFieldValue(paidCard));
        row->SetField(QStringLiteral("CHANGE_SUM"), TFieldValue(0.0));
        // The whole sum goes to cash for type 0 or to card for type 1. For type 2 both start at
        // zero, as no split is known here.
        row->SetField(kCashSum, TFieldValue(receiptType == 0 ? checkSum : 0.0));
        row->SetField(kCardSum, TFieldValue(receiptType == 1 ? checkSum : 0.0));
        row->SetField(QStringLiteral("CONT_EMAIL"), order->GetField(QStringLiteral("CONTACT_EMAIL")));
        row->SetField(QStringLiteral("CONT_PHONE"), order->GetField(QStringLiteral("CONTACT_MOB_PHONE")));
    }
    TkvtVTAdapter *positions = dialog->PositionsAdapter();
    // The dialog's own position list is preferred, then the shared one in DMM. If neither exists,
    // null is passed and the filling is skipped.
    FillFiscCheckPositions(positions && positions->DataList() ? positions->DataList() : DMM ? DMM->kvtFISC_CHECK_POS : nullptr,
                           tab.kvtWO_PROD(), *order, OrderReceiptTaxType(*order));
    // Called once the header and positions are both in place, and before the dialog is shown.
    dialog->AfterFill(receiptType);

    // Leaving without confirmation returns before any payment is added or the order changed.
    if (!dialog->ShowModal())
        return;
    const TkvtDataRecord *header = nav->CurrentRecord();
    if (!header && check->Count() > 0)
        header = check->GetAll().front();
    if (!header)
        return;
    // Type, kind and sums are read back from the header, not taken from the values prepared above,
    // since the dialog may have changed them.
    const int paidType = header->GetInt(kPaymentTypeID);
    const bool refund = IsRefundReceiptKind(header->GetInt(QStringLiteral("PRIZN_RASCH_ID")));
    // A refund is booked as a payment below zero. The row keeps the receipt's kind and its split,
    // the cash net of the change.
    const double sign = refund ? -1.0 : 1.0;
    const double receiptSum = Rtl::RoundMoney(header->GetFloat(kCheckSum));
    // Capping the card part at the receipt's sum keeps the cash remainder from going below zero. A
    // receipt of 1000 with 400 by card books 600 as cash, whatever was handed over; as a refund
    // the row holds -1000, -600 and -400.
    const double card = std::min(receiptSum, Rtl::RoundMoney(header->GetFloat(kCardSum)));
    const double sum = sign * receiptSum;
    TkvtDataRecord *payment = tab.kvtWO_PAYMENTS()->Add();
    payment->SetField(fID, TFieldValue(nextTempId()));
    payment->SetField(fPARENT_ID, TFieldValue(orderID));
    payment->SetField(QStringLiteral("PAYMENT_DAY"), TFieldValue(Now()));
    payment->SetField(kPaymentSum, TFieldValue(sum));
    payment->SetField(kPaymentTypeID, TFieldValue(OrderPaymentType(paidType)));
    payment->SetField(kCashSum, TFieldValue(sign * Rtl::RoundMoney(receiptSum - card)));
    payment->SetField(kCardSum, TFieldValue(sign * card));
    // Being nonzero, this sum makes the payment count as a register payment the next time a
    // receipt is opened for the order.
    payment->SetField(kCheckSum, TFieldValue(sum));
    payment->SetField(QStringLiteral("MANAGER_ID"), TFieldValue(DMM ? DMM->USER_ID : 0));
    payment->SetField(QStringLiteral("ADDED"), TFieldValue(Now()));
    payment->SetField(QStringLiteral("PAYMENT_COMMENT"), TFieldValue(PaymentComment(paidType, refund)));

    // A refund leaves the order's payment type as it was.
    if (!refund)
        order->SetField(kPaymentTypeID, TFieldValue(OrderPaymentType(paidType)));
    // Adds the signed sum to the stored total, so a refund lowers it and what is due can rise
    // again.
    const double orderPaid = order->GetFloat(kPaymentSum) + sum;
    order->SetField(kPaymentSum, TFieldValue(orderPaid));
    // Paid over the sum leaves nothing to pay, never a negative balance.
    order->SetField(QStringLiteral("BALANCE_SUM"),
                    TFieldValue(std::max(0.0, order->GetFloat(QStringLiteral("RETAIL_SUM")) - orderPaid)));
    order->SetField(QStringLiteral("DATI_MODIFIED"), TFieldValue(Now()));
    if (order->GetInt(QStringLiteral("STATUS_ID")) == 7 && sum > 0)
        if (ITasksService *tasks = gTasksRegistry.Manager)
            tasks->ExtendTasksAfterPayment();
    // Runs after both the payment row and the order's sums are set, so the save finds them in
    // agreement.
    if (DMA)
        DMA->DoSaveAll();
    tab.UpdateOrderCard();
}
