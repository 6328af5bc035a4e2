// The sale receipt dialog on the register simulator: the payment kept consistent while typing,
// the validation of the amounts, the confirmation of kinds other than a sale, and the receipt
// the register refuses.

#include "Velmora_2/Sections/uFiscCheck.h"

#include "tests/Platform/Fiscal/Fiscal.TestSupport.h"
#include "tests/Velmora_2/Model/ModelTestSupport.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/ucFISCAL.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Fiscal/Fiscal.Simulator.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using Fiscal::TFiscalSimulator;
using Rtl::TVariant;

namespace {

class TRecordingDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override { Infos << ACaption + u'|' + AText; }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override { Infos << ACaption + u'|' + AText; }
    int ShowConfirmMessage(const QString &ACaption, const QString &AText) override
    {
        Confirms << ACaption + u'|' + AText;
        return Answer;
    }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Infos, Confirms;
    int Answer = 1;
};

struct TPosition {
    QString Name;
    double Price;
    int Quantity;
};

const QStringList kHeaderFields = {
    QStringLiteral("ID"),         QStringLiteral("PRIZN_RASCH_ID"), QStringLiteral("PRIZN_SPOS_RASCH_ID"),
    QStringLiteral("PAYMENT_TYPE_ID"), QStringLiteral("CHECK_TYPE_ID"), QStringLiteral("CHECK_SUM"),
    QStringLiteral("CACHE_SUM"),  QStringLiteral("ELECTR_SUM"),     QStringLiteral("CHANGE_SUM"),
    QStringLiteral("CONT_EMAIL"), QStringLiteral("CONT_PHONE")};

class FiscCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FOldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", FDir.filePath(QStringLiteral("cache")).toUtf8());
        FOldFormat = Rtl::FormatSettings();
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
        FOldDialogs = std::exchange(gShell.Dialogs, &Dialogs);
        RegisterFolder = FDir.filePath(QStringLiteral("register"));
        SetFiscalDriverFactory([this]() -> std::unique_ptr<Fiscal::IFiscalDriver> {
            auto simulator = std::make_unique<TFiscalSimulator>(RegisterFolder, Clock);
            Sim = simulator.get();
            return simulator;
        });
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        DMM->USER_ID = 5;
        ModelTest::Load(DMM->kvtHB_USERS, R"([{"ID":5,"OPT_FR_CASHIER_LASTNAME":"Иванова"}])");
        DMM->CreateListIndexes(DMM->kvtHB_USERS);
        ToastEngine().CloseAll();
        Dialog = std::make_unique<TfrmFiscCheck>();
    }
    void TearDown() override
    {
        Dialog.reset();
        TFormHelper::ReleaseInstance();
        ToastEngine().CloseAll();
        FrReleaseDriver();
        SetFiscalDriverFactory({});
        gShell.Dialogs = FOldDialogs;
        DMM = nullptr;
        FDMM.reset();
        Rtl::FormatSettings() = FOldFormat;
        qputenv("XDG_CACHE_HOME", FOldCache);
    }

    // What the workspace's sale-receipt command fills: the header row and the positions.
    void Fill(double ASum, int APaymentType, const QList<TPosition> &APositions, int AKind = 0)
    {
        TkvtDataList *header = Dialog->CheckNavigator()->GetDataList();
        header->SuspendEvents();
        header->Clear();
        header->Add(kHeaderFields, QList<TVariant>{1, AKind, 4, APaymentType, 0, ASum, APaymentType == 0 ? ASum : 0.0,
                                                   APaymentType == 1 ? ASum : 0.0, 0.0, QString(),
                                                   QStringLiteral("+79001234567")});
        header->ResumeEvents();
        TkvtDataList *positions = DMM->kvtFISC_CHECK_POS;
        positions->Clear();
        int id = 0;
        for (const TPosition &p : APositions)
            positions->Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
                            QStringLiteral("RET_ITEM_PRICE"), QStringLiteral("RET_TOTAL_COST"), QStringLiteral("VAT"),
                            QStringLiteral("VAT_STR"), QStringLiteral("PRIZN_PREDM_RASCH_ID")},
                           QList<TVariant>{++id, p.Name, p.Quantity, p.Price, p.Price * p.Quantity, 6,
                                           QStringLiteral("Без НДС"), 1});
        Dialog->SetOrderCaption(QStringLiteral("Заказ 123"));
        Dialog->AfterFill(APaymentType);
        Dialog->cbbPRIZN_RASCH->SetKeyValue(TFieldValue(AKind));
    }
    TkvtDataRecord *Header() const { return Dialog->CheckNavigator()->CurrentRecord(); }
    double F(const char *AField) const { return Header()->GetField(QLatin1String(AField)).AsFloat(); }
    int I(const char *AField) const { return Header()->GetField(QLatin1String(AField)).AsInteger(); }
    QStringList Toasts() const
    {
        QStringList texts;
        for (const TkvtToastWindow *toast : ToastEngine().Toasts())
            texts << toast->Message();
        return texts;
    }
    // The payments the register was sent, as "LIBFPTR_PT_CASH 100".
    QStringList Payments() const
    {
        const std::vector<Json::Value> journal = FiscalTest::ReadJournal(RegisterFolder + QStringLiteral("/journal.jsonl"));
        QStringList types, sums;
        for (const Json::Value &line : journal) {
            if (FiscalTest::Text(line, "call") != QLatin1String("setParam"))
                continue;
            const Json::Value &param = *line.Find("param");
            if (!param.IsString())
                continue;
            if (param.AsString() == QLatin1String("LIBFPTR_PARAM_PAYMENT_TYPE"))
                types << FiscalTest::Text(line, "name");
            else if (param.AsString() == QLatin1String("LIBFPTR_PARAM_PAYMENT_SUM"))
                sums << QString::number(line.Find("value")->AsDouble());
        }
        QStringList payments;
        for (qsizetype i = 0; i < types.size() && i < sums.size(); ++i)
            payments << types[i] + u' ' + sums[i];
        return payments;
    }

    QTemporaryDir FDir;
    QByteArray FOldCache;
    Rtl::TFormatSettings FOldFormat;
    IMessageDialogs *FOldDialogs = nullptr;
    TRecordingDialogs Dialogs;
    Threading::ManualClock Clock{0, QDateTime(QDate(2026, 12, 14), QTime(9, 0))};
    QString RegisterFolder;
    TFiscalSimulator *Sim = nullptr;
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TfrmFiscCheck> Dialog;
};

const QList<TPosition> kThousand = {{QStringLiteral("Визитки"), 4, 200}, {QStringLiteral("Плакат А2"), 100, 2}};

// A position goes to the register as lines whose kopeck price times the quantity is the line:
// one line when the quantity divides the total, else the pieces but one at the price rounded
// down and one piece taking the rest.
TEST(RegisterLinesTest, EachLineMultipliesOutAndTheLinesMakeThePosition)
{
    struct TCase {
        const char *Name;
        double Total;
        int Quantity;
        QStringList Lines;
    };
    const TCase cases[] = {
        {"divides", 1000, 200, {QStringLiteral("200 x 5.00 = 1000.00")}},
        {"one piece", 110.92, 1, {QStringLiteral("1 x 110.92 = 110.92")}},
        {"a share of 60 pieces", 6655, 60, {QStringLiteral("59 x 110.91 = 6543.69"), QStringLiteral("1 x 111.31 = 111.31")}},
        {"under a kopeck a piece", 0.05, 10, {QStringLiteral("9 x 0.00 = 0.00"), QStringLiteral("1 x 0.05 = 0.05")}},
        {"rounded down, not up", 1.5, 100, {QStringLiteral("99 x 0.01 = 0.99"), QStringLiteral("1 x 0.51 = 0.51")}},
        {"a fraction of a kopeck in the total", 2368.004, 400, {QStringLiteral("400 x 5.92 = 2368.00")}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList lines;
        for (const TRegisterLine &line : RegisterLines(c.Total, c.Quantity))
            lines << QStringLiteral("%1 x %2 = %3").arg(line.Quantity).arg(line.Price, 0, 'f', 2).arg(line.Total, 0, 'f', 2);
        EXPECT_EQ(lines, c.Lines);
    }
}

// Typing into the payment edits keeps change, the other amount and the payment type in step;
// printing then sends exactly the amounts shown and tells the cashier the receipt is printed.
TEST_F(FiscCheck, Typing_KeepsThePaymentConsistentAndPrintsIt)
{
    const QString kPrinted = QStringLiteral("Чек пробит на сумму 1000,00");
    struct TCase {
        const char *Name;
        bool Card;
        const char *Typed;
        double Cash, Card_, Change;
        int PaymentType;
        int Result;
        QStringList Payments;
        QString Toast;
    };
    const TCase cases[] = {
        {"cash 1500", false, "1500", 1500, 0, 500, 0, TfrmFiscCheck::mrOk, {QStringLiteral("LIBFPTR_PT_CASH 1500")},
         QStringLiteral("Чек пробит на сумму 1000,00, сдача 500,00")},
        {"cash 400", false, "400", 400, 600, 0, 2, TfrmFiscCheck::mrOk,
         {QStringLiteral("LIBFPTR_PT_CASH 400"), QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 600")}, kPrinted},
        {"card 1200", true, "1200", 0, 1200, 0, 1, -1, {},
         QStringLiteral("Сумма по карте 1200,00 не равна сумме чека 1000,00")},
        {"card 250,5", true, "250,5", 749.5, 250.5, 0, 2, TfrmFiscCheck::mrOk,
         {QStringLiteral("LIBFPTR_PT_CASH 749.5"), QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 250.5")}, kPrinted},
        {"not a number", false, "abc", 0, 1000, 0, 2, TfrmFiscCheck::mrOk,
         {QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 1000")}, kPrinted},
    };
    // The shift is open: no receipt here opens one.
    FrOpenShift();
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ToastEngine().CloseAll();
        FrReleaseDriver();
        QFile::remove(RegisterFolder + QStringLiteral("/journal.jsonl"));
        Dialog->setResult(-1);
        Fill(1000, 0, kThousand);
        (c.Card ? Dialog->edtELECTR_SUM : Dialog->edtCACHE_SUM)->SetText(QString::fromUtf8(c.Typed));
        EXPECT_DOUBLE_EQ(F("CACHE_SUM"), c.Cash);
        EXPECT_DOUBLE_EQ(F("ELECTR_SUM"), c.Card_);
        EXPECT_DOUBLE_EQ(F("CHANGE_SUM"), c.Change);
        EXPECT_EQ(I("PAYMENT_TYPE_ID"), c.PaymentType);
        EXPECT_EQ(Dialog->cbbPAYMENT_TYPE->KeyValue().AsInteger(), c.PaymentType);
        EXPECT_FALSE(Dialog->FInPaymentChange);

        Dialog->btnPRINT_CHECKClick();
        EXPECT_EQ(Dialog->result(), c.Result) << Dialogs.Infos.join(u'\n').toStdString();
        EXPECT_EQ(Payments(), c.Payments);
        EXPECT_EQ(Toasts(), c.Toast.isEmpty() ? QStringList() : QStringList{c.Toast});
    }
}

// The amounts as they stand when printing: the derived payment type and the refusals with their
// figures in the process format.
TEST_F(FiscCheck, Validation_DerivesThePaymentTypeAndRefusesShortOrUnequalAmounts)
{
    struct TCase {
        const char *Name;
        double Sum, Cash, Card;
        bool Passes;
        int PaymentType;
        QString Toast;
    };
    const TCase cases[] = {
        {"cash short by less than the threshold", 1000, 999.996, 0, true, 0, {}},
        {"cash short by a kopeck", 1000, 999.99, 0, false, 0, QStringLiteral("Внесено наличными 999,99, требуется 1000,00")},
        {"cash over", 1000, 1500, 0, true, 0, {}},
        {"nothing entered", 1000, 0, 0, false, 0, QStringLiteral("Внесено наличными 0,00, требуется 1000,00")},
        {"nothing due", 0.004, 0, 0, true, 0, {}},
        {"card equal", 1000, 0, 1000.004, true, 1, {}},
        {"card over", 1000, 0, 1200, false, 1, QStringLiteral("Сумма по карте 1200,00 не равна сумме чека 1000,00")},
        {"card under", 1000, 0.004, 800, false, 1, QStringLiteral("Сумма по карте 800,00 не равна сумме чека 1000,00")},
        {"mixed equal", 1000, 400, 600, true, 2, {}},
        {"mixed under", 1000, 400, 500, false, 2,
         QStringLiteral("Нал (400,00) + Карта (500,00) = 900,00, а сумма чека 1000,00")},
        {"mixed over", 1000, 600, 500, false, 2,
         QStringLiteral("Нал (600,00) + Карта (500,00) = 1100,00, а сумма чека 1000,00")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ToastEngine().CloseAll();
        Fill(c.Sum, 2, {});
        Header()->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(c.Cash));
        Header()->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(c.Card));
        EXPECT_EQ(Dialog->ValidatePaymentSums(), c.Passes);
        EXPECT_EQ(I("PAYMENT_TYPE_ID"), c.PaymentType);
        EXPECT_EQ(Toasts(), c.Toast.isEmpty() ? QStringList() : QStringList{c.Toast});
    }
    // Without a header record nothing can be validated.
    ToastEngine().CloseAll();
    Dialog->CheckNavigator()->GetDataList()->Clear();
    EXPECT_FALSE(Dialog->ValidatePaymentSums());
    EXPECT_EQ(Toasts(), QStringList{QStringLiteral("Нет данных чека")});
}

// "Смешанный" clears both amounts for the cashier to type; printing with both still 0 fails as
// cash with the cash message.
TEST_F(FiscCheck, MixedPaymentType_ClearsBothAmounts)
{
    Fill(1000, 0, kThousand);
    Dialog->cbbPAYMENT_TYPE->SetKeyValue(TFieldValue(2));
    Dialog->cbbPAYMENT_TYPECloseUp(Dialog->cbbPAYMENT_TYPE);
    EXPECT_DOUBLE_EQ(F("CACHE_SUM"), 0);
    EXPECT_DOUBLE_EQ(F("ELECTR_SUM"), 0);
    EXPECT_EQ(Dialog->edtCACHE_SUM->AsFloat(), 0);
    int printed = 0;
    Dialog->FPrintReceipt = [&](TkvtDataNavigator *, TkvtVTAdapter *) { return ++printed, 0; };
    Dialog->setResult(-1);
    Dialog->btnPRINT_CHECKClick();
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(Dialog->result(), -1) << "the dialog stays open";
    EXPECT_EQ(Toasts(), QStringList{QStringLiteral("Внесено наличными 0,00, требуется 1000,00")});

    Dialog->cbbPAYMENT_TYPE->SetKeyValue(TFieldValue(1));
    Dialog->cbbPAYMENT_TYPECloseUp(Dialog->cbbPAYMENT_TYPE);
    EXPECT_DOUBLE_EQ(F("ELECTR_SUM"), 1000);
    EXPECT_DOUBLE_EQ(F("CACHE_SUM"), 0);
    EXPECT_EQ(Dialog->edtELECTR_SUM->AsFloat(), 1000);
}

// Only kinds other than a sale ask first; "no" keeps the dialog open and prints nothing.
TEST_F(FiscCheck, Confirmation_OnlyForKindsAboveZero)
{
    struct TCase {
        int Kind;
        int Answer;
        bool Asked;
        bool Printed;
    };
    const TCase cases[] = {{0, 0, false, true}, {1, 1, true, true}, {1, 0, true, false}, {3, 0, true, false}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Kind * 10 + c.Answer);
        Dialogs.Confirms.clear();
        Dialogs.Answer = c.Answer;
        Fill(1000, 0, kThousand, c.Kind);
        int printed = 0;
        Dialog->FPrintReceipt = [&](TkvtDataNavigator *, TkvtVTAdapter *) { return ++printed, kFrReceiptClosed; };
        Dialog->setResult(-1);
        Dialog->btnPRINT_CHECKClick();
        EXPECT_EQ(printed, c.Printed ? 1 : 0);
        EXPECT_EQ(Dialog->result(), c.Printed ? TfrmFiscCheck::mrOk : -1);
        const QString kindName = DMM->kvtPRIZN_RASCH->FindByField(QStringLiteral("ID"), c.Kind)->GetStr(QStringLiteral("NAME"));
        EXPECT_EQ(Dialogs.Confirms, c.Asked ? QStringList{QStringLiteral("Подтверждение|Вы хотите распечатать \"%1\" ? ").arg(kindName)}
                                            : QStringList());
    }
}

// Positions that do not add up to the sum are refused by the register: the dialog ends with
// mrCancel and the register records no payment.
TEST_F(FiscCheck, PositionsThatDoNotAddUp_EndWithCancelAndNoPayment)
{
    Fill(1000, 0, {{QStringLiteral("Визитки"), 4, 200}});
    Dialog->setResult(-1);
    Dialog->btnPRINT_CHECKClick();
    EXPECT_EQ(Dialog->result(), TfrmFiscCheck::mrCancel);
    EXPECT_TRUE(Payments().isEmpty());
    ASSERT_NE(Sim, nullptr);
    EXPECT_EQ(Sim->ClosedReceipts(), 0);
    EXPECT_FALSE(Sim->ReceiptOpen());
}

// A change event arriving while a payment handler runs (a field write echoing into an edit)
// changes nothing; without a header record the handlers do nothing.
TEST_F(FiscCheck, ReentrantChangeEvents_ChangeNothing)
{
    Fill(1000, 0, kThousand);
    Dialog->FInPaymentChange = true;
    Dialog->edtCACHE_SUM->SetText(QStringLiteral("400"));
    Dialog->edtCACHE_SUMChange(Dialog->edtCACHE_SUM);
    Dialog->cbbPAYMENT_TYPE->SetKeyValue(TFieldValue(1));
    Dialog->cbbPAYMENT_TYPECloseUp(Dialog->cbbPAYMENT_TYPE);
    EXPECT_DOUBLE_EQ(F("ELECTR_SUM"), 0);
    EXPECT_DOUBLE_EQ(F("CHANGE_SUM"), 0);
    EXPECT_EQ(I("PAYMENT_TYPE_ID"), 0);
    EXPECT_TRUE(Dialog->FInPaymentChange);
    Dialog->FInPaymentChange = false;

    Dialog->CheckNavigator()->GetDataList()->Clear();
    Dialog->edtCACHE_SUMChange(Dialog->edtCACHE_SUM);
    Dialog->cbbPAYMENT_TYPECloseUp(Dialog->cbbPAYMENT_TYPE);
    EXPECT_FALSE(Dialog->FInPaymentChange);
}

} // namespace
