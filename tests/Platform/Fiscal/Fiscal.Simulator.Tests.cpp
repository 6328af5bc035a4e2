/*
 * Drives a simulated fiscal register the way a caller of its driver does: look up a constant by
 * name, set parameters, call an operation, then read the error code or the result parameters. The
 * simulators of a test share one temporary folder and one hand-moved clock, so an open shift and
 * the journal carry over from one simulator to the next. Outcomes are checked both through return
 * codes and through the journal read back from that folder. A receipt goes through open,
 * registration, total, payment and close in that order, and the helpers wrap these steps. The
 * settings dialog is tested apart, without a register.
 */
#include "Platform/Fiscal/Fiscal.Simulator.h"

#include "Platform/Fiscal/Fiscal.SettingsDialog.h"
#include "tests/Platform/Fiscal/Fiscal.TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Fiscal::TFiscalSimulator;
using Fiscal::TSimulatorError;
using Fiscal::TSimulatorSettings;
using Rtl::TVariant;

namespace {

// A fixed starting moment keeps the shift's age independent of the real time; tests move on from
// it with Clock.Advance.
const QDateTime kMonday(QDate(2026, 12, 14), QTime(9, 0));

// googletest builds a new fixture for each test, so a test starts with an empty folder, no shift
// and the clock at kMonday.
class FiscalSimulator : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, as the journal and the shift would
    // have nowhere to be stored.
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }

    // Opens the simulator at once, so open is counted call 1 and the first journal line; tests
    // that count calls or lines start from there. When the result is assigned over an older
    // simulator, the new one is already open on the folder before the old one is destroyed.
    std::unique_ptr<TFiscalSimulator> Make(const TSimulatorSettings &ASettings = {})
    {
        auto simulator = std::make_unique<TFiscalSimulator>(Folder.path(), Clock, ASettings);
        // ASSERT_EQ cannot be used here: it returns without a value, and this function returns a
        // pointer.
        EXPECT_EQ(simulator->open(), 0);
        return simulator;
    }
    // Constants are looked up by name rather than written as numbers. The lookup leaves a "get"
    // line in the journal, without a call number, and throws for an unknown name.
    static TVariant P(TFiscalSimulator &S, const char *AName) { return S.Property(QLatin1String(AName)); }
    // A query takes three steps: choose the kind of data, run queryData, read the answer from a
    // parameter. The answer is a snapshot, so after the clock moves the state must be queried
    // again.
    static int ShiftState(TFiscalSimulator &S)
    {
        S.setParam(P(S, "LIBFPTR_PARAM_DATA_TYPE"), P(S, "LIBFPTR_DT_SHIFT_STATE"));
        EXPECT_EQ(S.queryData(), 0);
        return S.getParamInt(P(S, "LIBFPTR_PARAM_SHIFT_STATE"));
    }
    // Returns the code of registration alone; the codes of the setParam calls before it are
    // dropped. The receipt must already be open.
    static int Register(TFiscalSimulator &S, const QString &AName, double APrice, int AQuantity)
    {
        S.setParam(P(S, "LIBFPTR_PARAM_COMMODITY_NAME"), AName);
        S.setParam(P(S, "LIBFPTR_PARAM_PRICE"), APrice);
        S.setParam(P(S, "LIBFPTR_PARAM_QUANTITY"), AQuantity);
        S.setParam(P(S, "LIBFPTR_PARAM_TAX_TYPE"), 1.0);
        return S.registration();
    }
    // The receipt type has to be set before openReceipt, which refuses to open without one.
    static int OpenSale(TFiscalSimulator &S)
    {
        S.setParam(P(S, "LIBFPTR_PARAM_RECEIPT_TYPE"), P(S, "LIBFPTR_RT_SELL"));
        return S.openReceipt();
    }
    // Payments are refused until a total has been accepted, so this comes after the last
    // registration and before the first Pay.
    static int Total(TFiscalSimulator &S, double ASum)
    {
        S.setParam(P(S, "LIBFPTR_PARAM_SUM"), ASum);
        return S.receiptTotal();
    }
    // AType is the name of a payment constant, not its value. It may be called several times for
    // one receipt, and the sums add up.
    static int Pay(TFiscalSimulator &S, const char *AType, double ASum)
    {
        S.setParam(P(S, "LIBFPTR_PARAM_PAYMENT_TYPE"), P(S, AType));
        S.setParam(P(S, "LIBFPTR_PARAM_PAYMENT_SUM"), ASum);
        return S.payment();
    }
    // Reads the file anew at each call, often while the simulator is still alive, so it relies on
    // lines being written out by the time a call returns. A file that cannot be opened gives an
    // empty journal.
    std::vector<Json::Value> Journal() const
    {
        return FiscalTest::ReadJournal(Folder.path() + QStringLiteral("/journal.jsonl"));
    }

    // The fixture outlives the local variables of the test body, so simulators are gone before the
    // folder is deleted and the clock destroyed.
    QTemporaryDir Folder;
    Threading::ManualClock Clock{0, kMonday};
};

// The two failing methods have different counts and one of the three flags stays off, so values
// swapped or lost on the way through JSON show up.
TEST_F(FiscalSimulator, Settings_RoundTripThroughJson)
{
    TSimulatorSettings settings;
    settings.Model = QStringLiteral("Касса 2");
    settings.Faults.ErrorOnCall = 7;
    settings.Faults.FailMethods = {{QStringLiteral("continuePrint"), 3}, {QStringLiteral("checkDocumentClosed"), 12}};
    settings.Faults.DocumentNotClosed = true;
    settings.Faults.ShiftExpired = true;
    TSimulatorSettings read;
    QString error;
    // Stops the test on failure, since the comparisons below would otherwise run on settings that
    // were never read.
    ASSERT_TRUE(Fiscal::SimulatorSettingsFromJson(Fiscal::SimulatorSettingsToJson(settings), read, error)) << error.toStdString();
    EXPECT_EQ(read.Model, settings.Model);
    EXPECT_EQ(read.Faults.ErrorOnCall, 7);
    EXPECT_EQ(read.Faults.FailMethods, settings.Faults.FailMethods);
    EXPECT_TRUE(read.Faults.DocumentNotClosed);
    EXPECT_FALSE(read.Faults.DocumentNotPrinted);
    EXPECT_TRUE(read.Faults.ShiftExpired);
}

// A refused text must leave no half-applied settings: the text returned by getSettings is compared
// before and after.
TEST_F(FiscalSimulator, Settings_MalformedTextIsRefusedAndKeepsTheOldOnes)
{
    struct Case {
        const char *Name;
        QString Text;
        QString Error;
    };
    // Counts must be whole and not negative, so -1 and 1.5 fail alike. A flag must be a real
    // boolean, so 1 does not pass for true. errorCode exists on the simulator but is not among the
    // methods that can be made to fail.
    const Case cases[] = {
        {"not JSON", QStringLiteral("{\"Model\": "), QStringLiteral("Настройки не в формате JSON")},
        {"not an object", QStringLiteral("[1]"), QStringLiteral("Настройки должны быть объектом JSON")},
        {"model of the wrong kind", QStringLiteral("{\"Model\": 5}"), QStringLiteral("Параметр Model должен быть строкой")},
        {"negative count", QStringLiteral("{\"Faults\": {\"ErrorOnCall\": -1}}"), QStringLiteral("Параметр ErrorOnCall")},
        {"fractional count", QStringLiteral("{\"Faults\": {\"ErrorOnCall\": 1.5}}"), QStringLiteral("Параметр ErrorOnCall")},
        {"unknown method", QStringLiteral("{\"Faults\": {\"FailMethods\": {\"errorCode\": 1}}}"),
         QStringLiteral("Неизвестный метод в FailMethods: errorCode")},
        {"flag of the wrong kind", QStringLiteral("{\"Faults\": {\"ShiftExpired\": 1}}"), QStringLiteral("Параметр ShiftExpired")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto simulator = Make();
        const QString before = simulator->getSettings();
        EXPECT_NE(simulator->setSettings(c.Text), 0);
        EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seBadSettings));
        // The expected text is only the beginning of the description, which may go on with
        // details.
        EXPECT_TRUE(simulator->errorDescription().startsWith(c.Error)) << simulator->errorDescription().toStdString();
        EXPECT_EQ(simulator->getSettings(), before);
    }
}

// A wrong name is raised as an exception, whereas a failed operation returns a nonzero code and
// keeps the reason in errorCode.
TEST_F(FiscalSimulator, Property_UnknownNameRaisesAsALateBoundCallDoes)
{
    auto simulator = Make();
    EXPECT_THROW(simulator->Property(QStringLiteral("LIBFPTR_PARAM_NOTHING")), Fiscal::EFiscalMemberMissing);
    EXPECT_NE(P(*simulator, "LIBFPTR_PT_CASH"), P(*simulator, "LIBFPTR_PT_ELECTRONICALLY"));
}

TEST_F(FiscalSimulator, CallsBeforeOpenFailWithoutConnection)
{
    // Built without Make, which would already have opened it.
    TFiscalSimulator simulator(Folder.path(), Clock);
    EXPECT_NE(simulator.openShift(), 0);
    EXPECT_EQ(simulator.errorCode(), int(TSimulatorError::seNoConnection));
    EXPECT_EQ(simulator.open(), 0);
    EXPECT_EQ(simulator.openShift(), 0);
    // A successful call clears the error left by the earlier failure.
    EXPECT_EQ(simulator.errorCode(), 0);
}

// Closed, opened, expired after 24 hours on the clock, closed again by the Z report; the state
// outlives the simulator.
TEST_F(FiscalSimulator, Shift_FollowsTheClockAndOutlivesTheSimulator)
{
    auto simulator = Make();
    const int closed = P(*simulator, "LIBFPTR_SS_CLOSED").ToInt64();
    const int opened = P(*simulator, "LIBFPTR_SS_OPENED").ToInt64();
    const int expired = P(*simulator, "LIBFPTR_SS_EXPIRED").ToInt64();
    EXPECT_EQ(ShiftState(*simulator), closed);
    EXPECT_EQ(simulator->openShift(), 0);
    EXPECT_EQ(ShiftState(*simulator), opened);
    // A second opening is refused while the shift runs, and the shift stays open.
    EXPECT_NE(simulator->openShift(), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seShiftOpened));

    // With a 24-hour shift this is 86,400,000 - 1,000 = 86,399,000 ms, one second short of the
    // limit, so the shift is still open. The next step of 1,000 ms lands exactly on the limit and
    // already counts as expired.
    Clock.Advance(Fiscal::kShiftHours * 3600 * 1000 - 1000);
    // The replacement knows of the shift only through the folder, including the time it was
    // opened.
    simulator = Make();
    EXPECT_EQ(ShiftState(*simulator), opened);
    Clock.Advance(1000);
    EXPECT_EQ(ShiftState(*simulator), expired);
    EXPECT_NE(OpenSale(*simulator), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seShiftExpired));
    // On an expired shift the error is seShiftExpired, not the seShiftOpened seen above, which
    // tells the caller that a Z report is needed first.
    EXPECT_NE(simulator->openShift(), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seShiftExpired));

    simulator->setParam(P(*simulator, "LIBFPTR_PARAM_REPORT_TYPE"), P(*simulator, "LIBFPTR_RT_CLOSE_SHIFT"));
    EXPECT_EQ(simulator->report(), 0);
    EXPECT_EQ(ShiftState(*simulator), closed);
    // The second Z report finds no shift to close and must fail without printing.
    simulator->setParam(P(*simulator, "LIBFPTR_PARAM_REPORT_TYPE"), P(*simulator, "LIBFPTR_RT_CLOSE_SHIFT"));
    EXPECT_NE(simulator->report(), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seShiftClosed));
    // The journal covers both simulators. The refused openings, the refused sale and the second Z
    // report have left no document in it.
    EXPECT_EQ(FiscalTest::Documents(Journal()), (QStringList{QStringLiteral("shift opened"), QStringLiteral("Z report")}));

    TSimulatorSettings settings;
    settings.Faults.ShiftExpired = true;
    // The fault reports an expired shift although the Z report has just closed the real one.
    EXPECT_EQ(ShiftState(*Make(settings)), expired);
}

// A receipt on a closed shift opens the shift first, as a register does.
TEST_F(FiscalSimulator, Receipt_SaleOnAClosedShiftOpensItAndPrints)
{
    auto simulator = Make();
    ASSERT_EQ(OpenSale(*simulator), 0);
    ASSERT_EQ(Register(*simulator, QStringLiteral("Визитки"), 1.5, 100), 0);
    ASSERT_EQ(Register(*simulator, QStringLiteral("Буклет"), 33.333, 3), 0);
    // The positions make 1.50 * 100 + 33.33 * 3 = 249.99, so a total of 250.00 is one kopeck above
    // them and still accepted.
    ASSERT_EQ(Total(*simulator, 250.0), 0);
    ASSERT_EQ(Pay(*simulator, "LIBFPTR_PT_ELECTRONICALLY", 50), 0);
    // 50 by card and 300 in cash make 350 against 250; the 100 over is given back as change.
    ASSERT_EQ(Pay(*simulator, "LIBFPTR_PT_CASH", 300), 0);
    ASSERT_EQ(simulator->closeReceipt(), 0);
    // The call returns its own success, while the state of the document goes into the two
    // parameters read next.
    ASSERT_EQ(simulator->checkDocumentClosed(), 0);
    EXPECT_TRUE(simulator->getParamBool(P(*simulator, "LIBFPTR_PARAM_DOCUMENT_CLOSED")));
    EXPECT_TRUE(simulator->getParamBool(P(*simulator, "LIBFPTR_PARAM_DOCUMENT_PRINTED")));
    EXPECT_EQ(simulator->ClosedReceipts(), 1);

    const auto journal = Journal();
    EXPECT_EQ(FiscalTest::Documents(journal), (QStringList{QStringLiteral("shift opened"), QStringLiteral("receipt")}));
    const Json::Value &receipt = *std::find_if(journal.begin(), journal.end(), [](const Json::Value &ALine) {
        return FiscalTest::Text(ALine, "document") == QLatin1String("receipt");
    });
    EXPECT_EQ(FiscalTest::Text(receipt, "type"), QStringLiteral("LIBFPTR_RT_SELL"));
    EXPECT_DOUBLE_EQ(receipt.Find("total")->AsDouble(), 250.0);
    EXPECT_DOUBLE_EQ(receipt.Find("change")->AsDouble(), 100.0);
}

// The printed receipt in the journal: each line with its price, quantity and its sum rounded
// once to the kopeck, then the total, the payments and the change.
TEST_F(FiscalSimulator, Receipt_JournalHoldsItsLinesAndSum)
{
    auto simulator = Make();
    ASSERT_EQ(OpenSale(*simulator), 0);
    // The division gives 12.11 as closely as a double can, and the line's sum must still come out
    // as 9082.50 for 750 pieces.
    ASSERT_EQ(Register(*simulator, QStringLiteral("Листовки A5"), 9082.5 / 750, 750), 0);
    ASSERT_EQ(Register(*simulator, QStringLiteral("Скрепка"), 0.125, 1), 0);
    // 9082.50 and 0.13 make 9082.63, which leaves 917.37 of the 10000 paid as change.
    ASSERT_EQ(Total(*simulator, 9082.63), 0);
    ASSERT_EQ(Pay(*simulator, "LIBFPTR_PT_CASH", 10000), 0);
    ASSERT_EQ(simulator->closeReceipt(), 0);

    const auto journal = Journal();
    const auto receipt = std::find_if(journal.begin(), journal.end(), [](const Json::Value &ALine) {
        return FiscalTest::Text(ALine, "document") == QLatin1String("receipt");
    });
    ASSERT_NE(receipt, journal.end());
    const Json::Value *lines = receipt->Find("lines");
    // Both checks stop the test, because At(i) below needs an array with two lines.
    ASSERT_TRUE(lines && lines->IsArray());
    ASSERT_EQ(lines->Count(), 2);
    struct TLine {
        const char *Name;
        double Price;
        double Quantity;
        double Sum;
    };
    // The price is kept in kopecks: 0.125, half a kopeck over 0.12, goes away from zero.
    const TLine expected[] = {{"Листовки A5", 12.11, 750, 9082.50}, {"Скрепка", 0.13, 1, 0.13}};
    for (qsizetype i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].Name);
        const Json::Value &line = lines->At(i);
        EXPECT_EQ(FiscalTest::Text(line, "name"), QString::fromUtf8(expected[i].Name));
        // Compared with a tolerance far below a kopeck, as this price started from a division.
        EXPECT_NEAR(line.Find("price")->AsDouble(), expected[i].Price, 1e-9);
        EXPECT_DOUBLE_EQ(line.Find("quantity")->AsDouble(), expected[i].Quantity);
        EXPECT_DOUBLE_EQ(line.Find("sum")->AsDouble(), expected[i].Sum);
    }
    EXPECT_DOUBLE_EQ(receipt->Find("total")->AsDouble(), 9082.63);
    EXPECT_DOUBLE_EQ(receipt->Find("cash")->AsDouble(), 10000);
    EXPECT_DOUBLE_EQ(receipt->Find("change")->AsDouble(), 917.37);
}

// The total may differ from the positions' sum (each rounded to kopecks) by one kopeck.
TEST_F(FiscalSimulator, Receipt_TotalMoreThanAKopeckOffIsRefused)
{
    struct Case {
        const char *Name;
        double Total;
        bool Accepted;
    };
    // 33.333 is kept as 33.33: the positions make 99.99, not 100.00.
    const Case cases[] = {
        {"exact", 99.99, true},    {"a kopeck above", 100.00, true}, {"a kopeck below", 99.98, true},
        {"two kopecks above", 100.01, false}, {"two kopecks below", 99.97, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share the folder, so a shift opened by the first receipt is still there for
        // the later ones.
        auto simulator = Make();
        ASSERT_EQ(OpenSale(*simulator), 0);
        ASSERT_EQ(Register(*simulator, QStringLiteral("Буклет"), 33.333, 3), 0);
        // Compares two booleans: whether the total was accepted and whether it should have been.
        EXPECT_EQ(Total(*simulator, c.Total) == 0, c.Accepted);
        EXPECT_EQ(simulator->errorCode(), c.Accepted ? 0 : int(TSimulatorError::seTotalMismatch));
        // Cancelling must work after an accepted total as well as after a refused one.
        EXPECT_EQ(simulator->cancelReceipt(), 0);
    }
}

// Walks one receipt through its refusals. A refused payment must neither count towards the total
// nor close the receipt, so the steps after it go on from the same sum.
TEST_F(FiscalSimulator, Receipt_PaymentsMustCoverTheTotalAndCardNeverExceedsIt)
{
    auto simulator = Make();
    ASSERT_EQ(OpenSale(*simulator), 0);
    ASSERT_EQ(Register(*simulator, QStringLiteral("Плакат"), 100, 1), 0);
    // Cash is offered before any total has been set, so it is refused whatever its amount.
    EXPECT_NE(Pay(*simulator, "LIBFPTR_PT_CASH", 10), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seNotTotalled));
    ASSERT_EQ(Total(*simulator, 100), 0);
    // A card payment one kopeck over the total is refused, since change is given from cash alone.
    EXPECT_NE(Pay(*simulator, "LIBFPTR_PT_ELECTRONICALLY", 100.01), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seOverpaidElectronically));
    // 99.994 is 99.99 on the register.
    ASSERT_EQ(Pay(*simulator, "LIBFPTR_PT_CASH", 99.994), 0);
    // 99.99 is paid against 100.00. The close fails but the receipt stays open, so the missing
    // kopeck can still be added and the close repeated: 99.99 + 0.01 = 100.00.
    EXPECT_NE(simulator->closeReceipt(), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seShortPayment));
    EXPECT_TRUE(simulator->ReceiptOpen());
    ASSERT_EQ(Pay(*simulator, "LIBFPTR_PT_CASH", 0.01), 0);
    EXPECT_EQ(simulator->closeReceipt(), 0);
    EXPECT_FALSE(simulator->ReceiptOpen());
}

// The shift's receipts by type, cash net of the change, in every report; they outlive the
// simulator with the shift and the Z report starts the next shift from nothing.
TEST_F(FiscalSimulator, Reports_PrintTheShiftsTotalsUntilTheZReportClearsThem)
{
    // Rings up a whole receipt with one position. A failed ASSERT_EQ leaves only this lambda, so
    // the test itself goes on. A payment of zero is skipped, which allows receipts paid by one
    // kind alone.
    const auto ring = [this](TFiscalSimulator &S, const char *AType, double APrice, double ACash, double ACard) {
        S.setParam(P(S, "LIBFPTR_PARAM_RECEIPT_TYPE"), P(S, AType));
        ASSERT_EQ(S.openReceipt(), 0);
        ASSERT_EQ(Register(S, QStringLiteral("Плакат"), APrice, 1), 0);
        ASSERT_EQ(Total(S, APrice), 0);
        if (ACard > 0)
            ASSERT_EQ(Pay(S, "LIBFPTR_PT_ELECTRONICALLY", ACard), 0);
        if (ACash > 0)
            ASSERT_EQ(Pay(S, "LIBFPTR_PT_CASH", ACash), 0);
        ASSERT_EQ(S.closeReceipt(), 0);
    };
    // Prints a report and returns its journal line as a copy, because the journal read here ends
    // with the lambda.
    const auto report = [this](TFiscalSimulator &S, const char *AKind) {
        S.setParam(P(S, "LIBFPTR_PARAM_REPORT_TYPE"), P(S, AKind));
        EXPECT_EQ(S.report(), 0);
        const auto journal = Journal();
        // The document may be followed by one more line in the journal, in which case the last but
        // one is taken.
        return journal.back().Contains("document") ? journal.back() : journal[journal.size() - 2];
    };
    // Puts the totals of one receipt type into a string of count, total, cash and card, such as "2
    // 400 200 200", or "none" when the report has no entry for that type.
    const auto line = [](const Json::Value &AReport, const char *AType) {
        const Json::Value *totals = AReport.Find("receipts") ? AReport.Find("receipts")->Find(AType) : nullptr;
        return totals ? QStringLiteral("%1 %2 %3 %4")
                            .arg(totals->Find("count")->AsInt64())
                            .arg(totals->Find("total")->AsDouble())
                            .arg(totals->Find("cash")->AsDouble())
                            .arg(totals->Find("electronically")->AsDouble())
                      : QStringLiteral("none");
    };
    {
        // This simulator ends with the block, so its two sales can reach the next one only through
        // the folder.
        auto simulator = Make();
        // 150 in cash for 100 leaves 100 in the drawer after the change. The next sale adds 100 in
        // cash and 200 by card, which makes 200 in cash and 200 by card for a total of 400.
        ring(*simulator, "LIBFPTR_RT_SELL", 100, 150, 0);
        ring(*simulator, "LIBFPTR_RT_SELL", 300, 100, 200);
    }
    auto simulator = Make();
    ring(*simulator, "LIBFPTR_RT_SELL_RETURN", 80, 80, 0);
    const Json::Value x = report(*simulator, "LIBFPTR_RT_X");
    EXPECT_EQ(line(x, "LIBFPTR_RT_SELL"), QStringLiteral("2 400 200 200")) << "the change of 50 is not in the drawer";
    EXPECT_EQ(line(x, "LIBFPTR_RT_SELL_RETURN"), QStringLiteral("1 80 80 0"));
    // 200 in cash from the sales less the 80 returned.
    EXPECT_DOUBLE_EQ(x.Find("cash")->AsDouble(), 120);
    // The Z report must show the same sums, which proves that the X report before it cleared
    // nothing.
    const Json::Value z = report(*simulator, "LIBFPTR_RT_CLOSE_SHIFT");
    EXPECT_EQ(FiscalTest::Text(z, "document"), QStringLiteral("Z report"));
    EXPECT_EQ(line(z, "LIBFPTR_RT_SELL"), QStringLiteral("2 400 200 200"));
    EXPECT_DOUBLE_EQ(z.Find("cash")->AsDouble(), 120);
    // An X report succeeds on a closed shift too, here with no receipts and an empty drawer.
    const Json::Value next = report(*Make(), "LIBFPTR_RT_X");
    EXPECT_EQ(line(next, "LIBFPTR_RT_SELL"), QStringLiteral("none"));
    EXPECT_DOUBLE_EQ(next.Find("cash")->AsDouble(), 0);
}

// A missing type is an error; the register does not fall back to a sale.
TEST_F(FiscalSimulator, Receipt_WithoutAReceiptTypeIsNotOpened)
{
    auto simulator = Make();
    EXPECT_NE(simulator->openReceipt(), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seNoReceiptType));
    EXPECT_FALSE(simulator->ReceiptOpen());
}

// The faults of the settings: the Nth call, the first calls of a method, a receipt that stays open
// and a paper that does not print until continuePrint.
TEST_F(FiscalSimulator, Faults_HitTheCallsTheSettingsName)
{
    TSimulatorSettings settings;
    settings.Faults.ErrorOnCall = 3;
    settings.Faults.FailMethods = {{QStringLiteral("continuePrint"), 2}};
    settings.Faults.DocumentNotPrinted = true;
    auto simulator = Make(settings); // open is call 1
    EXPECT_EQ(simulator->openShift(), 0);
    // open was call 1 and openShift call 2, so ErrorOnCall strikes here and reports a lost
    // connection. It hits that single call: the same method succeeds when repeated.
    EXPECT_NE(simulator->checkDocumentClosed(), 0);
    EXPECT_EQ(simulator->errorCode(), int(TSimulatorError::seNoConnection));
    EXPECT_EQ(simulator->checkDocumentClosed(), 0);
    EXPECT_TRUE(simulator->getParamBool(P(*simulator, "LIBFPTR_PARAM_DOCUMENT_CLOSED")));
    EXPECT_FALSE(simulator->getParamBool(P(*simulator, "LIBFPTR_PARAM_DOCUMENT_PRINTED")));
    // FailMethods makes the first two calls fail and lets the third through.
    EXPECT_NE(simulator->continuePrint(), 0);
    EXPECT_EQ(simulator->errorDescription(), QStringLiteral("Нет бумаги"));
    EXPECT_NE(simulator->continuePrint(), 0);
    EXPECT_EQ(simulator->continuePrint(), 0);
    // The parameters keep the answer of an earlier check, so the check is repeated to see that the
    // paper has now been printed.
    simulator->checkDocumentClosed();
    EXPECT_TRUE(simulator->getParamBool(P(*simulator, "LIBFPTR_PARAM_DOCUMENT_PRINTED")));

    const auto journal = Journal();
    int faults = 0;
    for (const Json::Value &line : journal)
        faults += line.Contains("fault") ? 1 : 0;
    // One fault from ErrorOnCall and two from continuePrint. The unprinted document adds no fault
    // line, because the calls themselves succeeded.
    EXPECT_EQ(faults, 3);
    EXPECT_EQ(FiscalTest::Documents(journal), (QStringList{QStringLiteral("shift opened"), QStringLiteral("printed")}));

    // Back to the defaults, so that the faults used above do not disturb the second scenario.
    settings = {};
    settings.Faults.DocumentNotClosed = true;
    simulator = Make(settings);
    ASSERT_EQ(OpenSale(*simulator), 0);
    ASSERT_EQ(Total(*simulator, 0), 0);
    // The close reports success although the receipt stays open. Only checkDocumentClosed reveals
    // it, and the receipt then has to be cancelled and is not counted as closed.
    EXPECT_EQ(simulator->closeReceipt(), 0);
    EXPECT_EQ(simulator->checkDocumentClosed(), 0);
    EXPECT_FALSE(simulator->getParamBool(P(*simulator, "LIBFPTR_PARAM_DOCUMENT_CLOSED")));
    EXPECT_EQ(simulator->cancelReceipt(), 0);
    EXPECT_EQ(simulator->ClosedReceipts(), 0);
}

// Every line is JSON; a parameter is named by its constant (or its tag), with the value's kind
// and the name of an enumeration value.
TEST_F(FiscalSimulator, Journal_NamesParametersAndValues)
{
    auto simulator = Make();
    // A numeric tag without a constant is journaled as the number itself.
    simulator->setParam(1021, QStringLiteral("Кассир Петров"));
    simulator->setParam(P(*simulator, "LIBFPTR_PARAM_PAYMENT_TYPE"), P(*simulator, "LIBFPTR_PT_CASH"));
    simulator->errorCode();
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 6u); // open, setParam, two constants read, setParam, errorCode
    EXPECT_EQ(journal[1].Find("param")->AsInt64(), 1021);
    EXPECT_EQ(FiscalTest::Text(journal[1], "value"), QStringLiteral("Кассир Петров"));
    EXPECT_EQ(FiscalTest::Text(journal[1], "type"), QStringLiteral("UnicodeString"));
    // C++ does not fix the order in which the two arguments of setParam are evaluated, so the two
    // lookups may be journaled either way round and are sorted before comparing.
    QStringList gets = {FiscalTest::Text(journal[2], "get"), FiscalTest::Text(journal[3], "get")};
    gets.sort();
    EXPECT_EQ(gets, (QStringList{QStringLiteral("LIBFPTR_PARAM_PAYMENT_TYPE"), QStringLiteral("LIBFPTR_PT_CASH")}));
    EXPECT_EQ(FiscalTest::Text(journal[4], "param"), QStringLiteral("LIBFPTR_PARAM_PAYMENT_TYPE"));
    EXPECT_EQ(FiscalTest::Text(journal[4], "name"), QStringLiteral("LIBFPTR_PT_CASH"));
    // open is 1 and the setParam calls are 2 and 3; the constant lookups between them take no
    // number.
    EXPECT_EQ(journal[4].Find("n")->AsInt64(), 3);
    EXPECT_FALSE(FiscalTest::IsCountedCall(journal.back()));
}

// ShowProperties runs the dialog over the settings; accepted, they take effect.
TEST_F(FiscalSimulator, ShowProperties_AcceptedDialogReplacesTheSettings)
{
    auto simulator = Make();
    // A function stands in for the dialog, so no window opens. It edits the settings it is given
    // and returns whether they were accepted.
    simulator->SetPropertiesDialog([](QWidget *, TSimulatorSettings &ASettings) {
        ASettings.Faults.ShiftExpired = true;
        return true;
    });
    EXPECT_EQ(simulator->ShowProperties(P(*simulator, "LIBFPTR_GUI_PARENT_NATIVE"), 0), 0);
    EXPECT_TRUE(simulator->Settings().Faults.ShiftExpired);
    // The edit is made but then declined, so the flag must keep the value accepted before.
    // Declining is no error: ShowProperties still returns 0.
    simulator->SetPropertiesDialog([](QWidget *, TSimulatorSettings &ASettings) {
        ASettings.Faults.ShiftExpired = false;
        return false;
    });
    EXPECT_EQ(simulator->ShowProperties(P(*simulator, "LIBFPTR_GUI_PARENT_NATIVE"), 0), 0);
    EXPECT_TRUE(simulator->Settings().Faults.ShiftExpired);
}

TEST(FiscalSettingsDialog, ShowsAndReturnsTheSettingsKeepingOtherFaults)
{
    TSimulatorSettings settings;
    // continuePrint is shown in a field of the dialog. The payment entry is left untouched here
    // and must come back unchanged.
    settings.Faults.FailMethods = {{QStringLiteral("payment"), 2}, {QStringLiteral("continuePrint"), 4}};
    settings.Faults.DocumentNotPrinted = true;
    Fiscal::TFiscalSettingsDialog dialog(settings);
    EXPECT_EQ(dialog.spePrintFailures->value(), 4);
    EXPECT_TRUE(dialog.chkDocumentNotPrinted->isChecked());
    dialog.edtModel->setText(QStringLiteral("Касса 3"));
    dialog.speCloseCheckFailures->setValue(12);
    // A count of zero removes the method from FailMethods instead of storing a zero, so
    // continuePrint is absent from the result.
    dialog.spePrintFailures->setValue(0);
    dialog.chkShiftExpired->setChecked(true);
    const TSimulatorSettings edited = dialog.Settings();
    EXPECT_EQ(edited.Model, QStringLiteral("Касса 3"));
    EXPECT_EQ(edited.Faults.FailMethods,
              (QHash<QString, int>{{QStringLiteral("payment"), 2}, {QStringLiteral("checkDocumentClosed"), 12}}));
    EXPECT_TRUE(edited.Faults.ShiftExpired);
    EXPECT_TRUE(edited.Faults.DocumentNotPrinted);
}

} // namespace
