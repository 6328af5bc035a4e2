#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QDialog>

#include <functional>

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

// The sale receipt of an order before it goes to the fiscal register: the header (kind of
// receipt, method of settlement, payment type, delivery, buyer's phone and e-mail, amount due,
// cash, card and change) over the positions. While the cashier types, cash, card and change
// stay consistent; printing validates the payment and hands the receipt to the register. The
// dialog reports success only when the register closed the receipt.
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
    // A sale is for what the order still owes, a refund for what it has been paid.
    void cbbPRIZN_RASCHCloseUp(QObject *ASender);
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
    void BuildForm();
    // The receipt's sum for its kind (a header without DUE_SUM keeps its sum), the payment of
    // the whole sum by the payment type, and the lines as their share of the sum.
    void ApplyReceiptKind(TkvtDataRecord &AHeader);
    void ScalePositions(double ASum);
};
