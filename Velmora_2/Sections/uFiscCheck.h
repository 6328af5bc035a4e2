#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TkvtDataList;
class TkvtDataNavigator;
class TkvtDataRecord;
class TkvtEdit;
class TkvtLabel;
class TkvtLookupComboBox;
class TkvtSpeedButton;
class TkvtVTAdapter;
class QPushButton;
namespace TreeGrid {
class TVirtualTreeGrid;
}

// A line as a register takes it: a price in kopecks that times the quantity makes the line's
// total.
struct TRegisterLine {
    int Quantity = 0;
    double Price = 0;
    double Total = 0;
};
// The lines of one position of ATotal for AQuantity pieces: one line when the quantity divides
// the total into kopecks, else all pieces but one at the price rounded down to the kopeck and
// one piece at what is left.
std::vector<TRegisterLine> RegisterLines(double ATotal, int AQuantity);

// The sale receipt of an order before it goes to the fiscal register: the header (kind of
// receipt, method of settlement, payment type, delivery, buyer's phone and e-mail, amount due,
// cash, card and change) over the positions. While the cashier types, cash, card and change
// stay consistent; for a prepayment or an advance the cashier types the amount due. Printing
// validates the payment and hands the receipt to the register. The dialog reports success only
// when the register closed the receipt.
class TfrmFiscCheck : public QDialog, public Widgets::TComponent, public IfrmFiscCheck {
public:
    static constexpr int kClientWidth = 1078;
    static constexpr int kClientHeight = 608;
    // Amounts closer than this count as equal.
    static constexpr double kPaymentThreshold = 0.005;
    enum TModalResult { mrCancel = QDialog::Rejected, mrOk = QDialog::Accepted };
    inline static const QString kCaption = QStringLiteral("Регистрация чека продажи");

    // The register's receipt operation; FrPrintReceipt by default.
    using TPrintReceiptProc = std::function<int(TkvtDataNavigator *ACheck, TkvtVTAdapter *APositions)>;

    TfrmFiscCheck();
    ~TfrmFiscCheck() override;

    // ---- IfrmFiscCheck ----
    bool ShowModal() override;
    void SetOrderCaption(const QString &ACaption) override;
    TkvtDataNavigator *CheckNavigator() const override { return dnavCUR_CHECK; }
    TkvtVTAdapter *PositionsAdapter() const override { return vtaFISC_CHECK_POS; }
    void AfterFill(int APaymentTypeID) override;

    // Event handlers.
    void FormCreate();
    // OnChange of both payment edits; the sender's Tag tells which (0 cash, 1 card).
    void edtCACHE_SUMChange(QObject *ASender);
    void cbbPAYMENT_TYPECloseUp(QObject *ASender);
    // A sale is for what the order still owes, a refund for what went through the register.
    void cbbPRIZN_RASCHCloseUp(QObject *ASender);
    // A prepayment or an advance lets the cashier type the amount due; another method is for
    // all that is owed.
    void cbbPRIZN_SPOS_RASCHCloseUp(QObject *ASender);
    // OnChange of the amount due, typed for a prepayment or an advance.
    void edtCHECK_SUMChange(QObject *ASender);
    void btnPRINT_CHECKClick();
    // Derives the payment type from the amounts and checks that they pay the sum.
    bool ValidatePaymentSums();

    // Keeps the two payment handlers from re-entering each other.
    bool FInPaymentChange = false;
    TPrintReceiptProc FPrintReceipt;

    QWidget *pnlCaption = nullptr;
    TkvtLabel *labCaption = nullptr;
    TkvtSpeedButton *btnClose = nullptr;
    TkvtLookupComboBox *cbbPRIZN_RASCH = nullptr;
    TkvtLookupComboBox *cbbPAYMENT_TYPE = nullptr;
    TkvtEdit *edtCONT_PHONE = nullptr;
    TkvtLookupComboBox *cbbPRIZN_SPOS_RASCH = nullptr;
    TkvtLookupComboBox *cbbCHECK_TYPE = nullptr;
    TkvtEdit *edtCONT_EMAIL = nullptr;
    TkvtLabel *labORDER_ID = nullptr;
    TkvtEdit *edtCHECK_SUM = nullptr;
    TkvtEdit *edtCACHE_SUM = nullptr;
    TkvtEdit *edtCHANGE_SUM = nullptr;
    TkvtEdit *edtELECTR_SUM = nullptr;
    TreeGrid::TVirtualTreeGrid *vtFISC_CHECK_POS = nullptr;
    TkvtVTAdapter *vtaFISC_CHECK_POS = nullptr;
    QPushButton *btnPRINT_CHECK = nullptr;
    TkvtDataList *kvtCUR_CHECK = nullptr;
    TkvtDataNavigator *dnavCUR_CHECK = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    using TLineFields = std::vector<std::pair<QString, TFieldValue>>;

    void BuildForm();
    // The receipt's sum for its kind (a header without DUE_SUM keeps its sum), its payment, and
    // the lines for that sum.
    void ApplyReceiptKind(TkvtDataRecord &AHeader);
    // The payment of ASum: by the payment type for a sale, as the register took it for a refund.
    void ApplyPayment(TkvtDataRecord &AHeader, double ASum);
    // The positions for ASum: each order line its share to the kopeck (the last taking what the
    // shares round off), each share in lines the register takes; without ASum the order's lines
    // as they are.
    void BuildPositions(std::optional<double> ASum);
    // "К оплате" takes typing only for a sale paid in part now.
    void UpdateSumEditable();

    // The order's lines as the caller filled them.
    std::vector<TLineFields> FOrderLines;
};
